// The options window from the main window: every way to it opens it; Apply after a start
// in safe mode builds the model on the database that now opens; closing ends safe mode
// only with a model; a full clean-up rebuilds the tree before polling starts again; the
// reservation period beyond a timer's range; the settings saved through the main window.

#include "config/OptionsFrm.h"
#include "core/ZarviKlac.h"
#include "scheme/SchemeFrame.h"
#include "tests/shell/MainStart.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"
#include "comm/PollingSettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <climits>

namespace {

struct OptionsMain : MainStart {
    FakeMessageBoxes boxes{MsgBox::IdYes};
    void TearDown() override
    {
        MainStart::TearDown();
        TheDatabase.Close();
    }
    // Runs act on the options window once it is up, then closes it.
    void WithOptions(const std::function<void(TAppOptions *)> &act, const std::function<void()> &open)
    {
        bool ran = false;
        WhenModal<TAppOptions>([&](TAppOptions *o) {
            act(o);
            ran = true;
            o->reject();
        });
        open();
        EXPECT_TRUE(ran);
        EXPECT_TRUE(AppOptions.isNull()) << "the window is freed when it closes";
    }
};

}  // namespace

TEST_F(OptionsMain, SafeModeStartThenApplyOnAWorkingDatabaseBuildsTheModel)
{
    const QString good = DatabasePath;
    home.WriteFile(SettingsIniPath, QByteArray("[SysVAR]\nDBFilePath=") + (home.Root() + "missing/KLDBase.fdb").toUtf8()
                                        + "\n[RestoreDB]\nRestorePointOnStart=0\n");
    AdminMode = true;  // the options are the administrator's
    TZARVI_MAIN *m = start();
    ASSERT_TRUE(SafeMode.load());
    ASSERT_TRUE(Part<QAction>(m, "NParam")->isEnabled());
    ASSERT_EQ(m->Dispatcher(), nullptr);

    // Closing without a model leaves safe mode on: polling and the tools stay refused.
    WithOptions([](TAppOptions *) {}, [m] { m->ChaneOptionsExecute(); });
    EXPECT_TRUE(SafeMode.load());
    m->StartPolling();
    EXPECT_FALSE(m->PollingRuns());

    ASSERT_TRUE(ModelTestDb::Create(good, DescriptorsPath));
    TheDatabase.Close();
    WithOptions([&](TAppOptions *o) {
        o->RzEditPathDB->setText(good);
        o->BtnApply->click();
        EXPECT_TRUE(o->DbTestOk);
    }, [m] { Part<QAction>(m, "NParam")->trigger(); });
    EXPECT_NE(m->Dispatcher(), nullptr);
    EXPECT_NE(m->RootDomain(), nullptr);
    EXPECT_FALSE(SafeMode.load());
    for (QMenu *menu : {Part<QMenu>(m, "NContr"), Part<QMenu>(m, "NDB"), Part<QMenu>(m, "NReport")})
        EXPECT_TRUE(menu->menuAction()->isEnabled()) << menu->objectName().toStdString();
    EXPECT_TRUE(Part<QToolButton>(m, "ButtonGenerat")->isEnabled());
    EXPECT_TRUE(Part<QAction>(m, "ReporterAct")->isEnabled());
    EXPECT_TRUE(Part<QAction>(m, "RescanAct")->isEnabled());
    EXPECT_FALSE(AdminMode.load()) << "administrator mode is left";
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("SysVAR", "DBFilePath", ""), good);
}

TEST_F(OptionsMain, FullCleanUpRebuildsTheTreeBeforePollingStartsAgain)
{
    ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
    ModelTestDb::FillInstallation(SettingsIniPath);
    TheDatabase.Close();
    IniFile(SettingsIniPath).WriteBool("RestoreDB", "RestorePointOnStart", false);
    TZARVI_MAIN *m = start();
    ASSERT_NE(m->Dispatcher(), nullptr);
    ASSERT_GT(TreeOf(m)->topLevelItem(0)->childCount(), 0);
    AdminMode = true;
    m->StartPolling();
    ASSERT_TRUE(m->PollingRuns());

    WithOptions([&](TAppOptions *o) {
        o->BtnClearAll->click();
        EXPECT_TRUE(m->PollingRuns()) << "polling runs again";
    }, [m] { Part<QAction>(m, "ChaneOptions")->trigger(); });
    EXPECT_TRUE(boxes.boxes.size() >= 2);
    EXPECT_EQ(boxes.boxes[1].text, LangText("TAppOptions", "MsgRestartProgram", "Операция завершена"));
    EXPECT_TRUE(m->RootDomain()->Domains.empty());
    // The tree shows what the database holds: the domains are gone.
    QTreeWidgetItem *net = TreeOf(m)->topLevelItem(0);
    ASSERT_NE(net, nullptr);
    for (int i = 0; i < net->childCount(); ++i)
        EXPECT_EQ(net->child(i)->childCount(), 0) << "no domain node is left with devices";
    EXPECT_TRUE(m->PollingRuns());
    m->StopPolling();
}

TEST_F(OptionsMain, ApplySavesThroughTheMainWindowAndSetsItsTimers)
{
    ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
    TheDatabase.Close();
    IniFile(SettingsIniPath).WriteBool("RestoreDB", "RestorePointOnStart", false);
    TZARVI_MAIN *m = start();
    // Outside administrator mode no way leads to it (it changes the administrator password).
    bool looked = false, opened = false;
    QTimer::singleShot(0, [&] {
        if (auto *o = qobject_cast<TAppOptions *>(QApplication::activeModalWidget())) {
            opened = true;
            o->reject();
        }
        looked = true;
    });
    m->ChaneOptionsExecute();
    ASSERT_TRUE(WaitUntil([&] { return looked; }));
    EXPECT_FALSE(opened);

    AdminMode = true;
    WithOptions([&](TAppOptions *o) {
        o->RzGlobalCountReplyAnswer->setValue(9);
        o->EditRefreshDB->setValue(42);
        o->EditRefreshScheme->setValue(100000);  // above what the scheme's timer takes
        o->EditPeriodReservationDB->setValue(1000);
        o->EditCountCopiesReservationDB->setValue(33);
        o->BtnApply->click();
    }, [m] { m->ChaneOptionsExecute(); });
    EXPECT_EQ(IniFile(SettingsIniPath).ReadInteger("Option", "CountReplyAnswer", -1), 9);
    EXPECT_EQ(Part<QTimer>(m, "TimerRefreshSeries")->interval(), 42000);
    EXPECT_EQ(SchemeFrame->TimerUpdate->interval(), kMaxRefreshSeconds * 1000);
    EXPECT_EQ(m->ReservationPeriodHours(), 1000);
    EXPECT_EQ(Part<QTimer>(m, "TimerReservationDB")->interval(), INT_MAX);
    EXPECT_TRUE(Part<QTimer>(m, "TimerReservationDB")->isActive());
    EXPECT_EQ(m->CountCopiesReservationDB, 33);

    // Read back at the next start, the long period holds.
    m->LoadSettings();
    EXPECT_EQ(m->ReservationPeriodHours(), 1000);
    WithOptions([&](TAppOptions *o) {
        o->EditPeriodReservationDB->setValue(0);
        o->BtnApply->click();
    }, [m] { m->ChaneOptionsExecute(); });
    EXPECT_FALSE(Part<QTimer>(m, "TimerReservationDB")->isActive());
}

TEST_F(OptionsMain, TheDatabaseCheckSaysFoundOnlyForAMeasurementDatabaseAndWhatIsWrongOtherwise)
{
    ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
    TheDatabase.Close();
    home.WriteFile(SettingsIniPath, "[RestoreDB]\nRestorePointOnStart=0\n");
    AdminMode = true;
    TZARVI_MAIN *m = start();
    ASSERT_NE(m->Dispatcher(), nullptr);
    const QString live = TheDatabase.Connection->Path();
    const QString foreign = home.Root() + QStringLiteral("foreign.fdb");
    home.WriteFile(foreign, QByteArray(16 * 1024, 'z'));
    const QString missing = home.Root() + QStringLiteral("missing/KLDBase.fdb");
    const QString notFound = LangText("TAppOptions", "MsgDbNotFound", "");
    const struct {
        const char *what;
        QString path;
        bool ok;
        QString firstLine;
        bool detail;  // the engine's words on a second line
    } cases[] = {
        {"the measurement database", live, true, LangText("TAppOptions", "MsgDbFound", ""), false},
        {"the descriptions database", DescriptorsPath, false,
         LangText("TAppOptions", "MsgFaultNotMeasurement", "").arg(DescriptorsPath), false},
        {"a file that is no database", foreign, false, notFound, true},
        {"no file", missing, false, notFound, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WithOptions([&](TAppOptions *o) {
            o->RzEditPathDB->setText(c.path);
            o->RzBitBtn2->click();
            EXPECT_EQ(o->DbTestOk, c.ok);
            EXPECT_FALSE(o->StatusDB->isHidden());
            const QStringList lines = o->StatusDB->text().split('\n');
            EXPECT_EQ(lines[0], c.firstLine);
            EXPECT_EQ(lines.size(), c.detail ? 2 : 1) << o->StatusDB->text().toStdString();
            // An Apply of a new path says the same at once.
            o->StatusDB->hide();
            if (c.path != DatabasePath) {
                o->BtnApply->click();
                EXPECT_EQ(o->DbTestOk, c.ok);
                EXPECT_FALSE(o->StatusDB->isHidden());
                EXPECT_EQ(o->StatusDB->text().split('\n')[0], c.firstLine);
            }
        }, [m] { m->ChaneOptionsExecute(); });
    }
    // The run stays on its database; the path is the next start's.
    EXPECT_NE(m->Dispatcher(), nullptr);
    EXPECT_EQ(TheDatabase.Connection->Path(), live);
}

// A verdict on a long path wraps inside the window: all of it shows, the path and what
// is wrong with the file.
TEST_F(OptionsMain, TheDatabaseChecksVerdictOnALongPathWrapsAndShowsWhole)
{
    ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
    TheDatabase.Close();
    home.WriteFile(SettingsIniPath, "[RestoreDB]\nRestorePointOnStart=0\n");
    AdminMode = true;
    TZARVI_MAIN *m = start();
    const QString deep = home.Root() + QStringLiteral("station-archive/descriptions-of-the-north-boiler-house/Descriptors.fdb");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(deep).path()));
    ASSERT_TRUE(QFile::copy(DescriptorsPath, deep));
    WithOptions([&](TAppOptions *o) {
        o->RzPageControl1->setCurrentWidget(o->TabSheet2);
        o->RzEditPathDB->setText(deep);
        o->RzBitBtn2->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        ASSERT_FALSE(o->DbTestOk);
        QLabel *said = o->StatusDB;
        ASSERT_TRUE(said->isVisible());
        const QString text = said->text();
        ASSERT_TRUE(text.contains(LangText("TAppOptions", "MsgFaultNotMeasurement", "").arg(deep)));
        const QRect area = said->contentsRect();
        ASSERT_GT(said->fontMetrics().horizontalAdvance(text), area.width()) << "the verdict fits on one line anyway";
        // Wrapped at the label's width, the text takes no more room than the label has,
        // and the label lies inside the window, which lies on the screen.
        const QRect needed = said->fontMetrics().boundingRect(QRect(0, 0, area.width(), 10000), Qt::TextWordWrap, text);
        EXPECT_LE(needed.width(), area.width());
        EXPECT_LE(needed.height(), area.height()) << text.toStdString();
        const QRect inWindow(said->mapTo(o, QPoint(0, 0)), said->size());
        EXPECT_TRUE(o->rect().contains(inWindow)) << "cut by the window's edge";
        EXPECT_LE(o->width(), o->screen()->availableGeometry().width());
    }, [m] { m->ChaneOptionsExecute(); });
}
