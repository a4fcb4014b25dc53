// A report prepared on a thread of its own: the same pages and numbers as prepared in
// place; the report window stays responsive meanwhile, and Cancel, closing the window and
// ending the program while a report is prepared leave nothing running and nothing shown.
// A connect trigger holds the report's own attachment back (AttachGate), so the
// preparation is sure to be running when the test acts.
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/ReporterFrm.h"
#include "shell/report/ReportPreview.h"
#include "shell/report/PreparedReport.h"
#include "shell/report/ReportJob.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace ReportTestDb;

constexpr int kJobBound = 120000;
const QDateTime kDay(QDate(2026, 3, 5), QTime(0, 0));

struct ReportJobs : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    int domain = 0, device = 0;
    std::vector<int> channels;
    int previews = 0;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        LogEvents = true;
        TheAppLog.OpenLog();
        ASSERT_TRUE(Open());
        CopyShippedTemplates();
        domain = AddDomain(QStringLiteral("Котельная"), QStringLiteral("ул. Заводская"));
        device = AddDevice(domain, QStringLiteral("Котел-1"), QStringLiteral("ТРМ-202"), QStringLiteral("Котел 1"),
                           QStringLiteral("COM3"), 16, kDay, ModelTestDb::kTypeUnknown);
        for (int c = 1; c <= 2; ++c) {
            channels.push_back(AddChannel(device, c, QStringLiteral("Канал %1").arg(c)));
            ASSERT_TRUE(AddValues(channels.back(), kDay, 1440, 60, [c](int i) { return c * 10 + std::sin(i / 30.0); }));
        }
        AddError(channels[0], kDay.addSecs(600), kDay.addSecs(900), 32753);
    }
    void TearDown() override
    {
        TheDatabase.Close();
        TheAppLog.Close();
    }
    ReportTemplate shipped(const char *name)
    {
        ReportTemplate t;
        QFile f(ReportDir + QString::fromLatin1(name) + QStringLiteral(".tpl"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ParseReportTemplate(f.readAll(), t).ok);
        return t;
    }
    ReportChoice choice() const
    {
        ReportChoice c;
        c.deviceId = device;
        c.domainId = domain;
        c.channelIds = channels;
        c.start = kDay;
        c.end = kDay.addSecs(86399);
        return c;
    }
    // The report window with the boiler, the day and a template chosen.
    std::unique_ptr<TReporter> window(const char *tpl = "Values")
    {
        auto w = std::make_unique<TReporter>();
        w->RunPreview = [this](ReportPreview &) { ++previews; };
        EXPECT_TRUE(w->Prepare());
        w->DListGrid->setCurrentCell(0, 0);
        w->DayFrom->setDate(kDay.date());
        w->DayTo->setDate(kDay.date());
        w->TimeFrom->setTime(QTime(0, 0));
        w->TimeTo->setTime(QTime(23, 59, 59));
        w->TreeViewReport->setCurrentItem(w->TreeViewReport->findItems(QString::fromLatin1(tpl), Qt::MatchExactly).value(0));
        EXPECT_EQ(w->SelectedDeviceId, device);
        return w;
    }
};

// The pages, rows, chart and PDF of a report prepared by a job are those of the same report
// prepared in place.
TEST_F(ReportJobs, AJobPreparesTheSameReportAsInPlace)
{
    for (const char *name : {"Values", "Errors"}) {
        SCOPED_TRACE(name);
        PreparedReport inPlace(shipped(name), choice(), ProgramReportSource());
        ASSERT_EQ(inPlace.Prepare(), PreparedReport::Ok) << inPlace.Error().toStdString();

        ReportJob job(std::make_unique<PreparedReport>(shipped(name), choice(), ProgramReportSource()));
        job.Start();
        ASSERT_TRUE(WaitUntil([&] { return job.Done(); }, kJobBound));
        EXPECT_EQ(job.Progress(), 1000);
        PreparedReport::Result r = PreparedReport::Failed;
        std::unique_ptr<PreparedReport> prepared = job.Take(r);
        ASSERT_EQ(r, PreparedReport::Ok) << prepared->Error().toStdString();
        EXPECT_FALSE(job.Take(r));

        EXPECT_GT(prepared->PageCount(), 0);
        EXPECT_EQ(prepared->PageCount(), inPlace.PageCount());
        EXPECT_EQ(prepared->RowsRead(), inPlace.RowsRead());
        EXPECT_EQ(prepared->Variables().values, inPlace.Variables().values);
        ASSERT_EQ(prepared->Charts().size(), inPlace.Charts().size());
        for (size_t c = 0; c < inPlace.Charts().size(); ++c)
            for (size_t s = 0; s < inPlace.Charts()[c].series.size(); ++s) {
                EXPECT_EQ(prepared->Charts()[c].series[s].values, inPlace.Charts()[c].series[s].values);
                EXPECT_EQ(prepared->Charts()[c].series[s].points, inPlace.Charts()[c].series[s].points);
            }
        const QString a = home.Root() + QStringLiteral("job.pdf"), b = home.Root() + QStringLiteral("inplace.pdf");
        ASSERT_TRUE(prepared->WritePdf(a)) << prepared->Error().toStdString();
        ASSERT_TRUE(inPlace.WritePdf(b));
        const QString text = PdfText(a);
        EXPECT_EQ(PdfPages(text), inPlace.PageCount());
        EXPECT_EQ(text, PdfText(b));
    }
}

// A template word of 30 000 characters (one froze the running program for minutes) is
// prepared and painted in a moment's work, and Cancel ends such a preparation.
TEST_F(ReportJobs, ATemplateWordOf30000CharactersIsPreparedAndCancelled)
{
    QByteArray word;
    for (int i = 0; i < 30000; ++i)
        word += char('a' + i % 26);
    ReportTemplate t;
    const TplParseResult parsed = ParseReportTemplate("[report]\ntitle = W\n[text]\ntext = " + word +
                                                          "\n[table]\ndata = frxDS\ncolumn = " + word + " | {V}\n",
                                                      t);
    ASSERT_TRUE(parsed.ok) << parsed.Message().toStdString();

    ReportJob job(std::make_unique<PreparedReport>(t, choice(), ProgramReportSource()));
    job.Start();
    ASSERT_TRUE(WaitUntil([&] { return job.Done(); }, kJobBound)) << "the preparation did not end";
    PreparedReport::Result r = PreparedReport::Failed;
    std::unique_ptr<PreparedReport> prepared = job.Take(r);
    ASSERT_EQ(r, PreparedReport::Ok) << prepared->Error().toStdString();
    EXPECT_GT(prepared->PageCount(), 1);
    const QString pdf = home.Root() + QStringLiteral("word.pdf");
    ASSERT_TRUE(prepared->WritePdf(pdf)) << prepared->Error().toStdString();
    // The word's pieces, line after line.
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QString::fromLatin1(word.left(40))));
    EXPECT_TRUE(text.contains(QString::fromLatin1(word.right(10))));

    // Cancelled while it waits to read: it ends as cancelled, nothing prepared.
    ASSERT_TRUE(AttachGate::Install());
    AttachGate gate;
    ASSERT_TRUE(gate.Close());
    ReportJob cancelled(std::make_unique<PreparedReport>(t, choice(), ProgramReportSource()));
    cancelled.Start();
    cancelled.Cancel();
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return cancelled.Done(); }, kJobBound));
    cancelled.Take(r);
    EXPECT_EQ(r, PreparedReport::Cancelled);
}

// While the report is prepared the window answers, shows the progress and Cancel and rests
// its choices; Cancel ends the preparation with nothing shown and the window as before.
TEST_F(ReportJobs, CancelEndsThePreparationAndLeavesTheWindowAsBefore)
{
    ASSERT_TRUE(AttachGate::Install());
    auto w = window();
    w->show();
    AttachGate gate;
    ASSERT_TRUE(gate.Close());
    w->BtnPreview->click();
    ASSERT_TRUE(w->Preparing());
    EXPECT_TRUE(w->ProgressReport->isVisible());
    EXPECT_TRUE(w->BtnCancelReport->isVisible());
    EXPECT_FALSE(w->Channels->isEnabled());
    EXPECT_FALSE(w->BtnPreview->isEnabled());
    EXPECT_FALSE(w->TreeViewReport->isEnabled());
    // The window's event loop goes on meanwhile.
    bool answered = false;
    QTimer::singleShot(0, w.get(), [&] { answered = true; });
    EXPECT_TRUE(WaitUntil([&] { return answered; }, kJobBound));
    EXPECT_TRUE(w->Preparing());

    w->BtnCancelReport->click();
    EXPECT_FALSE(w->BtnCancelReport->isEnabled());
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return !w->Preparing(); }, kJobBound));
    EXPECT_EQ(previews, 0);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.back().text.toStdString();
    EXPECT_FALSE(w->Prepared());
    EXPECT_FALSE(w->BtnPrint->isEnabled());
    EXPECT_FALSE(w->ProgressReport->isVisible());
    EXPECT_FALSE(w->BtnCancelReport->isVisible());
    EXPECT_TRUE(w->Channels->isEnabled());
    EXPECT_TRUE(w->BtnPreview->isEnabled());
    EXPECT_FALSE(home.ReadFile(DataDir + QStringLiteral("Log.txt")).contains("Report not made"));

    // The next preview runs to its end.
    w->BtnPreview->click();
    ASSERT_TRUE(WaitUntil([&] { return !w->Preparing(); }, kJobBound));
    EXPECT_EQ(previews, 1);
    ASSERT_TRUE(w->Prepared());
    EXPECT_GT(w->Prepared()->PageCount(), 1);
    EXPECT_TRUE(w->BtnPrint->isEnabled());
}

// Closing the report window, or its going, while a report is prepared cancels the
// preparation and waits for its thread: nothing is shown afterwards, the state is saved.
TEST_F(ReportJobs, ClosingTheWindowDuringPreparationEndsIt)
{
    ASSERT_TRUE(AttachGate::Install());
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        QFile::remove(SettingsIniPath);
        auto w = window();
        w->show();
        AttachGate gate;
        ASSERT_TRUE(gate.Close());
        w->BtnPreview->click();
        ASSERT_TRUE(w->Preparing());
        // The gate opens while the window's thread waits for the preparation to end.
        gate.OpenSoon();
        if (destroy) {
            w.reset();
        } else {
            EXPECT_TRUE(w->close());
            EXPECT_FALSE(w->Preparing());
            EXPECT_FALSE(w->Prepared());
            EXPECT_TRUE(IniFile(SettingsIniPath).ValueExists("Reporter", "DayFrom"));
        }
        // Nothing of the preparation comes later.
        QApplication::processEvents();
        EXPECT_EQ(previews, 0);
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

// The program ends (a termination signal, as its handler closes the main window) while the
// report window prepares a report: the report window goes, its preparation is cancelled
// and joined before the program's end goes on, and no preview appears.
TEST(ReportJobsInTheProgram, EndingTheProgramDuringPreparation)
{
    TestHome home;
    FakeMessageBoxes boxes;
    SetupFolders(home.ProgramDir());
    ResetMainSettings();
    ASSERT_TRUE(Open());
    CopyShippedTemplates();
    const int domain = AddDomain(QStringLiteral("Котельная"), QString());
    const int device = AddDevice(domain, QStringLiteral("Котел-1"), QStringLiteral("ТРМ-202"), QStringLiteral("Котел 1"),
                                 QStringLiteral("COM3"), 16, kDay, ModelTestDb::kTypeUnknown);
    ASSERT_TRUE(AddValues(AddChannel(device, 1, QStringLiteral("Подача")), kDay, 1440, 60, [](int i) { return i; }));
    ASSERT_TRUE(AttachGate::Install());

    MainSystem sys;
    TZARVI_MAIN *main = sys.make();
    main->FormCreate();  // the program's own end: QApplication::quit
    ASSERT_TRUE(Part<QAction>(main, "N20")->isEnabled());
    // Any preview shown on the way out would be seen here.
    struct PreviewWatch : QObject {
        int shown = 0;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Show && qobject_cast<ReportPreview *>(o))
                ++shown;
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);

    AttachGate gate;
    ASSERT_TRUE(gate.Close());
    bool preparing = false;
    QTimer::singleShot(0, main, [&] { Part<QAction>(main, "N20")->trigger(); });
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *r = qobject_cast<TReporter *>(QApplication::activeModalWidget());
        if (!r && waited.elapsed() > kJobBound) {
            ADD_FAILURE() << "the report window did not come";
            QApplication::quit();
            return;
        }
        if (!r || preparing)
            return;
        r->TreeViewReport->setCurrentItem(r->TreeViewReport->findItems(QStringLiteral("Values"), Qt::MatchExactly).value(0));
        r->DayFrom->setDate(kDay.date());
        r->DayTo->setDate(kDay.date());
        r->BtnPreview->click();
        preparing = r->Preparing();
        EXPECT_TRUE(preparing);
        poll.stop();
        // The termination signal's handler; the report waits at the gate meanwhile.
        gate.OpenSoon();
        main->FormClose();
    });
    poll.start();
    QApplication::exec();
    qApp->removeEventFilter(&watch);
    EXPECT_TRUE(preparing);
    EXPECT_EQ(watch.shown, 0);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<TReporter *>(w)) << "a report window is left";
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.back().text.toStdString();
    sys.end();
    TheDatabase.Close();
    MainWindowClosing = false;
    ResetMainSettings();
}

// The program ends (a termination signal, as its handler closes the main window) while a
// report's CSV is written: the writing stops and its thread is joined before the program's
// end goes on, the old file stays, nothing is asked or shown.
TEST(ReportJobsInTheProgram, EndingTheProgramWhileTheCsvIsWritten)
{
    TestHome home;
    FakeMessageBoxes boxes;
    SetupFolders(home.ProgramDir());
    ResetMainSettings();
    ASSERT_TRUE(Open());
    CopyShippedTemplates();
    const int domain = AddDomain(QStringLiteral("Котельная"), QString());
    const int device = AddDevice(domain, QStringLiteral("Котел-1"), QStringLiteral("ТРМ-202"), QStringLiteral("Котел 1"),
                                 QStringLiteral("COM3"), 16, kDay, ModelTestDb::kTypeUnknown);
    ASSERT_TRUE(AddValues(AddChannel(device, 1, QStringLiteral("Подача")), kDay, 1440, 60, [](int i) { return i; }));
    const QString csv = home.Root() + QStringLiteral("values.csv");
    home.WriteFile(QStringLiteral("values.csv"), "the old file");

    MainSystem sys;
    TZARVI_MAIN *main = sys.make();
    main->FormCreate();  // the program's own end: QApplication::quit
    ASSERT_TRUE(Part<QAction>(main, "N20")->isEnabled());
    bool previewed = false, exported = true;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *r = qobject_cast<TReporter *>(QApplication::activeModalWidget());
        if (!r && waited.elapsed() > kJobBound) {
            ADD_FAILURE() << "the report window did not come";
            QApplication::quit();
            return;
        }
        if (!r)
            return;
        poll.stop();
        r->TreeViewReport->setCurrentItem(r->TreeViewReport->findItems(QStringLiteral("Values"), Qt::MatchExactly).value(0));
        r->DayFrom->setDate(kDay.date());
        r->DayTo->setDate(kDay.date());
        r->AskSaveFile = [&](const QString &, const QString &, const QString &) { return csv; };
        r->RunPreview = [&, r](ReportPreview &) {
            previewed = true;
            // The termination signal's handler, as soon as the window's thread turns to
            // its events while the rows are written.
            QTimer::singleShot(0, main, [main] { main->FormClose(); });
            exported = r->ExportCsv();
        };
        r->BtnPreview->click();
    });
    QTimer::singleShot(0, main, [&] {
        poll.start();
        Part<QAction>(main, "N20")->trigger();
    });
    QApplication::exec();
    EXPECT_TRUE(previewed);
    EXPECT_FALSE(exported);
    EXPECT_EQ(home.ReadFile(csv), "the old file");
    EXPECT_EQ(QDir(home.Root()).entryList({QStringLiteral("values.csv*")}, QDir::Files), QStringList({"values.csv"}));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<TReporter *>(w)) << "a report window is left";
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.back().text.toStdString();
    sys.end();
    TheDatabase.Close();
    MainWindowClosing = false;
    ResetMainSettings();
}

}  // namespace
