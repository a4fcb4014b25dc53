// The options window's long work left running at the end of the program, because it did
// not give up within the bound (a test e-mail to a server that says nothing, database work
// held inside the engine): once let go, it writes only into what it owns, never into the
// frame of the call that started it, which is gone, and it shows nothing in a window.
// Under the address checker (which checks returned frames too) a write into the gone frame
// stops the test.

#include "tests/config/OptionsFixture.h"

#include "core/MaintenanceQueue.h"
#include "core/WorkLeft.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/support/SmtpRigs.h"
#include "tests/support/Waiting.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <memory>

TEST_F(OptionsFixture, WorkLeftAtTheEndWritesOnlyWhatItOwnsAndShowsNothing)
{
    SmtpServer smtp({});
    ASSERT_NE(smtp.Port(), 0) << "aiosmtpd (python3-aiosmtpd) is needed for this test: " << smtp.Errors().toStdString();
    // Every new attachment to the database waits in its connect trigger while a gate is shut.
    ASSERT_TRUE(ReportTestDb::AttachGate::Install());
    MaintenanceQueue queue;
    std::unique_ptr<ReportTestDb::AttachGate> gate;
    const auto shutGate = [&] {
        gate = std::make_unique<ReportTestDb::AttachGate>();
        return gate->Close();
    };
    const auto openGate = [&] { gate->Open(); };
    const auto pauseSmtp = [&] {
        smtp.Pause();
        return true;
    };
    const auto resumeSmtp = [&] { smtp.Resume(); };

    const struct {
        const char *what;
        bool onQueue;  // the main window's queue of database work, else a thread of its own
        std::function<bool()> hold;
        std::function<void()> release;
        std::function<QPushButton *(TAppOptions *)> button;
        int asked;  // the questions before the work
    } cases[] = {
        {"test e-mail", false, pauseSmtp, resumeSmtp, [](TAppOptions *o) { return o->btnSenTestEmail; }, 0},
        {"database test", false, shutGate, openGate, [](TAppOptions *o) { return o->RzBitBtn2; }, 0},
        {"data deletion on a thread of its own", false, shutGate, openGate, [](TAppOptions *o) { return o->BtnCleanData; }, 1},
        {"data deletion on the main window's queue", true, shutGate, openGate,
         [](TAppOptions *o) { return o->BtnCleanData; }, 1},
        {"reservation copy on the main window's queue", true, shutGate, openGate,
         [](TAppOptions *o) { return o->BtnCreateBackup; }, 0},
    };
    int left = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        options.queue = c.onQueue ? &queue : nullptr;
        TAppOptions *o = Open();
        o->eSMTP->setText(QStringLiteral("127.0.0.1"));
        o->ePort->setValue(smtp.Port());
        o->eSender->setText(QStringLiteral("zarvi@plant.example"));
        o->eRecipient->setText(QStringLiteral("duty@plant.example"));
        o->RzEditPathDB->setText(DatabasePath);
        o->RzDateTimeEditDiap->setDate(QDate(2030, 1, 1));
        const QString status = o->StatusDB->text();
        boxes.boxes.clear();
        boxes.answer = MsgBox::IdYes;
        ASSERT_TRUE(c.hold());
        // The program ends while the work is held.
        bool pressed = false;
        QTimer::singleShot(0, o, [&] {
            c.button(o)->click();
            pressed = true;
        });
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        {
            HangGuard guard("the end's wait for a held work", 120000);
            QCoreApplication::exec();
        }
        EXPECT_TRUE(pressed) << "the window's call did not return";
        EXPECT_EQ(BackgroundTask::LeftRunning(), 1);
        // The process's end names it while it runs, and only then.
        const auto named = [] { return WorkLeftRunning().filter(QStringLiteral("a window's background work (")); };
        EXPECT_EQ(named().size(), 1) << WorkLeftRunning().join('|').toStdString();
        // Let go, the work ends on its own thread; its caller's frame is long gone.
        c.release();
        EXPECT_TRUE(WaitUntil([] { return BackgroundTask::LeftRunning() == 0; }, 120000));
        EXPECT_TRUE(named().isEmpty()) << WorkLeftRunning().join('|').toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(int(boxes.boxes.size()), c.asked) << "a work left at the end shows nothing: " << Boxes().join('|').toStdString();
        EXPECT_EQ(o->StatusDB->text(), status);
        EXPECT_EQ(Log().count(QStringLiteral("; it is left running.")), ++left) << Log().toStdString();
        EXPECT_TRUE(WaitUntil([&] { return queue.Pending() == 0; }, 60000));
    }
}
