// The shipped templates over a month of one-second values of 4 channels (about 10 million
// LOG rows): time to prepare and to write the PDF, peak memory, pages; and the values
// report prepared by the report window while its event loop runs as in the program: the
// longest time the loop did not come back, next to the preparation's own time. Runs only
// with ZARVI_BENCH=1 (figures in docs/performance.md); it checks what the reports hold,
// not their speed.
#include "core/Db.h"
#include "core/SysVars.h"
#include "shell/ReporterFrm.h"
#include "shell/report/ReportPreview.h"
#include "shell/report/PreparedReport.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/support/TestEnv.h"

#include <QDateEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

using namespace ReportTestDb;

constexpr int kBenchChannels = 4;
// ZARVI_BENCH_DAYS shortens the month for a trial run; ZARVI_BENCH_PDF=0 leaves the PDFs out.
const int kDays = qEnvironmentVariableIsSet("ZARVI_BENCH_DAYS") ? qEnvironmentVariableIntValue("ZARVI_BENCH_DAYS") : 30;
const bool kPdf = qgetenv("ZARVI_BENCH_PDF") != "0";
const int kSeconds = kDays * 86400;

// Peak resident memory since the last reset, in MB.
double reportPeakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void resetReportPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct ReportFigures {
    double prepare = 0, pdf = 0, peak = 0, pdfMb = 0;
    int pages = 0;
    qint64 rows = 0;
};

ReportFigures measure(const char *name, const ReportChoice &choice, const QString &out)
{
    ReportFigures r;
    ReportTemplate t;
    QFile f(ReportDir + QString::fromLatin1(name) + QStringLiteral(".tpl"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ParseReportTemplate(f.readAll(), t).ok);
    resetReportPeak();
    QElapsedTimer clock;
    clock.start();
    PreparedReport rep(t, choice, ProgramReportSource());
    EXPECT_EQ(rep.Prepare(), PreparedReport::Ok) << rep.Error().toStdString();
    r.prepare = clock.elapsed() / 1000.0;
    r.pages = rep.PageCount();
    r.rows = rep.RowsRead();
    clock.restart();
    if (kPdf) {
        EXPECT_TRUE(rep.WritePdf(out)) << rep.Error().toStdString();
    }
    r.pdf = clock.elapsed() / 1000.0;
    r.peak = reportPeakMb();
    r.pdfMb = QFileInfo(out).size() / 1048576.0;
    std::printf("%-7s prepare %8.1f s  pdf %8.1f s  pages %7d  rows %9lld  pdf %7.1f MB  peak %6.0f MB\n", name,
                r.prepare, r.pdf, r.pages, (long long)r.rows, r.pdfMb, r.peak);
    return r;
}

// The report window prepares the values report of the choice; its event loop runs as in
// the program, and a 10 ms timer measures the longest gap between its turns.
void measureWindow(const ReportChoice &choice, int pages)
{
    TReporter w;
    ASSERT_TRUE(w.Prepare());
    w.DListGrid->setCurrentCell(0, 0);
    ASSERT_EQ(w.SelectedDeviceId, choice.deviceId);
    w.DayFrom->setDate(choice.start.date());
    w.TimeFrom->setTime(choice.start.time());
    w.DayTo->setDate(choice.end.date());
    w.TimeTo->setTime(choice.end.time());
    w.TreeViewReport->setCurrentItem(w.TreeViewReport->findItems(QStringLiteral("Values"), Qt::MatchExactly).value(0));
    QElapsedTimer run;
    qint64 longest = 0, last = 0;
    QTimer tick;
    tick.setInterval(10);
    qint64 at = 0;   // when the longest stall ended
    int over50 = 0;  // stalls over 50 ms
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = run.elapsed();
        if (now - last > longest) {
            longest = now - last;
            at = now;
        }
        over50 += now - last > 50;
        last = now;
    });
    // The preview follows the preparation in the same turn of the loop: that turn, from
    // the loop's last return to the preview's request, is counted apart.
    qint64 previewAfter = -1;
    w.RunPreview = [&](ReportPreview &) {
        tick.stop();
        previewAfter = run.elapsed() - last;
    };
    QEventLoop loop;
    QTimer done;
    done.setInterval(10);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!w.Preparing())
            loop.quit();
    });
    run.start();
    tick.start();
    w.BtnPreview->click();
    done.start();
    loop.exec();
    tick.stop();
    const double seconds = run.elapsed() / 1000.0;
    ASSERT_TRUE(w.Prepared());
    EXPECT_EQ(w.Prepared()->PageCount(), pages);
    EXPECT_GE(previewAfter, 0);
    std::printf("window  prepare %8.1f s  pages %7d  longest stall of the window's event loop %lld ms (ended at %.1f s), "
                "%d stalls over 50 ms; the preview requested %lld ms after the loop's last turn\n",
                seconds, w.Prepared()->PageCount(), (long long)longest, at / 1000.0, over50, (long long)previewAfter);
}

// The longest time the window's event loop did not come back while it ran, measured by a
// 10 ms timer on the window's thread.
struct Stalls {
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int over50 = 0;
    QTimer tick;
    Stalls()
    {
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            over50 += now - last > 50;
            last = now;
        });
    }
    void Start()
    {
        longest = 0;
        over50 = 0;
        clock.start();
        last = 0;
        tick.start();
    }
    void Stop() { tick.stop(); }
};

// Spins the window's event loop as the program does until cond holds.
void runUntil(const std::function<bool()> &cond)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (cond())
            loop.quit();
    });
    check.start();
    if (!cond())
        loop.exec();
}

}  // namespace

// A report of a million rows through the report window: prepared, its preview's pages laid
// out (the first 1000), written to PDF and printed to a file, each beside the window while
// its event loop runs as in the program.
TEST(ReportBenchmark, MillionRowsPreviewPdfAndPrintBesideTheWindow)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    TestHome home;
    SetupFolders(home.ProgramDir());
    ASSERT_TRUE(Open());
    CopyShippedTemplates();
    const int domain = AddDomain(QStringLiteral("Котельная"), QStringLiteral("ул. Заводская"));
    const int device = AddDevice(domain, QStringLiteral("Котел-1"));
    const int rows = qEnvironmentVariableIsSet("ZARVI_BENCH_ROWS") ? qEnvironmentVariableIntValue("ZARVI_BENCH_ROWS")
                                                                    : 1000000;
    const QDateTime start(QDate(2026, 3, 1), QTime(0, 0));
    const int channel = AddChannel(device, 1, QStringLiteral("Канал 1"));
    ASSERT_TRUE(ModelTestDb::Exec(
        ModelTestDb::Attach(),
        QStringLiteral("EXECUTE BLOCK (CH INTEGER = ?, N INTEGER = ?, T0 TIMESTAMP = ?) AS DECLARE I INTEGER = 0; "
                       "BEGIN WHILE (I < N) DO BEGIN "
                       "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (:CH, MOD(:I, 3600) / 100.0, "
                       "DATEADD(:I SECOND TO :T0)); I = I + 1; END END"),
        {int32_t(channel), int32_t(rows), start}))
        << ModelTestDb::Attach().LastError().toStdString();

    TReporter w;
    ASSERT_TRUE(w.Prepare());
    w.DListGrid->setCurrentCell(0, 0);
    ASSERT_EQ(w.SelectedDeviceId, device);
    w.DayFrom->setDate(start.date());
    w.TimeFrom->setTime(start.time());
    const QDateTime end = start.addSecs(rows - 1);
    w.DayTo->setDate(end.date());
    w.TimeTo->setTime(end.time());
    w.TreeViewReport->setCurrentItem(w.TreeViewReport->findItems(QStringLiteral("Values"), Qt::MatchExactly).value(0));
    const QString pdf = home.Root() + QStringLiteral("million.pdf");
    const QString printed = home.Root() + QStringLiteral("million-printed.pdf");
    w.AskSaveFile = [&](const QString &, const QString &, const QString &) { return pdf; };
    w.OpenFile = [](const QString &) { return true; };
    w.AskPrinter = [&](QPrinter &p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(printed);
        return true;
    };
    Stalls stalls;
    QElapsedTimer clock;
    auto report = [&](const char *what) {
        std::printf("%-34s %8.1f s  longest stall %4lld ms  stalls over 50 ms %d\n", what, clock.elapsed() / 1000.0,
                    (long long)stalls.longest, stalls.over50);
    };
    bool previewed = false;
    w.RunPreview = [&](ReportPreview &d) {
        previewed = true;
        report("prepared (the preparation's turn)");
        d.show();
        clock.start();
        stalls.Start();
        runUntil([&] { return !d.LayingOut(); });
        stalls.Stop();
        report("preview: pages laid out");
        std::printf("  %d pages laid out, %d drawn (the page shown)\n", d.PageCount(), d.PagesDrawn());
        clock.start();
        stalls.Start();
        EXPECT_TRUE(w.ExportPdf());
        stalls.Stop();
        report("PDF of every page");
        clock.start();
        stalls.Start();
        w.BtnPrintClick();
        stalls.Stop();
        report("printed to a file, every page");
        d.close();
    };
    clock.start();
    stalls.Start();
    w.BtnPreview->click();
    runUntil([&] { return !w.Preparing(); });
    stalls.Stop();
    ASSERT_TRUE(w.Prepared());
    EXPECT_TRUE(previewed);
    std::printf("rows %d  pages %d  PDF %.1f MB  printed %.1f MB\n", rows, w.Prepared()->PageCount(),
                QFileInfo(pdf).size() / 1048576.0, QFileInfo(printed).size() / 1048576.0);
    EXPECT_GT(QFileInfo(pdf).size(), 0);
    EXPECT_GT(QFileInfo(printed).size(), 0);
    TheDatabase.Close();
}

TEST(ReportBenchmark, MonthOfSecondValuesOfFourChannels)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    TestHome home;
    SetupFolders(home.ProgramDir());
    ASSERT_TRUE(Open());
    CopyShippedTemplates();
    const int domain = AddDomain(QStringLiteral("Котельная"), QStringLiteral("ул. Заводская"));
    const int device = AddDevice(domain, QStringLiteral("Котел-1"));
    std::vector<int> channels;
    const QDateTime start(QDate(2026, 3, 1), QTime(0, 0));
    QElapsedTimer clock;
    clock.start();
    for (int c = 0; c < kBenchChannels; ++c) {
        channels.push_back(AddChannel(device, c + 1, QStringLiteral("Канал %1").arg(c + 1)));
        // The engine makes the rows itself: a saw of one hour on each channel.
        ASSERT_TRUE(ModelTestDb::Exec(
            ModelTestDb::Attach(),
            QStringLiteral("EXECUTE BLOCK (CH INTEGER = ?, N INTEGER = ?, T0 TIMESTAMP = ?) AS DECLARE I INTEGER = 0; "
                           "BEGIN WHILE (I < N) DO BEGIN "
                           "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (:CH, :CH * 10 + MOD(:I, 3600) / 100.0, "
                           "DATEADD(:I SECOND TO :T0)); I = I + 1; END END"),
            {int32_t(channels.back()), int32_t(kSeconds), start}))
            << ModelTestDb::Attach().LastError().toStdString();
        // An error interval every four hours.
        for (int h = 0; h < kDays * 24; h += 4)
            AddError(channels.back(), start.addSecs(h * 3600 + c * 60), start.addSecs(h * 3600 + c * 60 + 300), 32753 + c);
    }
    std::printf("rows made in %.1f s\n", clock.elapsed() / 1000.0);
    ASSERT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG"), {}, -1), qint64(kBenchChannels) * kSeconds);

    ReportChoice choice;
    choice.deviceId = device;
    choice.domainId = domain;
    choice.channelIds = channels;
    choice.start = start;
    choice.end = start.addSecs(kSeconds - 1);
    std::printf("memory before: %.0f MB resident peak\n", reportPeakMb());
    const ReportFigures values = measure("Values", choice, home.Root() + QStringLiteral("values.pdf"));
    EXPECT_EQ(values.rows, qint64(kBenchChannels) * kSeconds + 1);  // the table's rows and the device row
    EXPECT_GT(values.pages, qint64(kBenchChannels) * kSeconds / 120);  // two runs of under 60 rows a page
    const ReportFigures errors = measure("Errors", choice, home.Root() + QStringLiteral("errors.pdf"));
    EXPECT_EQ(errors.rows, kBenchChannels * kDays * 24 / 4 + 1);
    measureWindow(choice, values.pages);
    TheDatabase.Close();
}
