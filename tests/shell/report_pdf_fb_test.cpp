// The shipped templates rendered to PDF over a real database: page count and texts read
// back with pdftotext, the first page turned into PNG with pdftoppm.
#include "core/Db.h"
#include "core/SysVars.h"
#include "shell/report/PreparedReport.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using namespace ReportTestDb;

const QDateTime kDay(QDate(2026, 3, 5), QTime(0, 0, 0));

struct ShippedPdf : ::testing::Test {
    TestHome home;
    int domain = 0, device = 0;
    std::vector<int> channels;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ASSERT_TRUE(Open());
        CopyShippedTemplates();
        domain = AddDomain(QStringLiteral("Котельная №2"), QStringLiteral("ул. Заводская, 7"));
        device = AddDevice(domain, QStringLiteral("Котел-1"));
        channels = {AddChannel(device, 1, QStringLiteral("Температура подачи")),
                    AddChannel(device, 2, QStringLiteral("Температура обратки"))};
    }
    void TearDown() override { TheDatabase.Close(); }

    ReportTemplate shipped(const char *name)
    {
        ReportTemplate t;
        QFile f(ReportDir + QString::fromLatin1(name) + QStringLiteral(".tpl"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const TplParseResult r = ParseReportTemplate(f.readAll(), t);
        EXPECT_TRUE(r.ok) << r.Message().toStdString();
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
    // Writes the PDF, reads its text back and keeps its first page as PNG.
    QString render(PreparedReport &r, const QString &name)
    {
        const QString pdf = home.Root() + name + QStringLiteral(".pdf");
        EXPECT_TRUE(r.WritePdf(pdf)) << r.Error().toStdString();
        const QString png = home.Root() + name;
        Poppler(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"),
                                             QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                             QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, png});
        QImage page(png + QStringLiteral(".png"));
        EXPECT_FALSE(page.isNull()) << "pdftoppm gave no page";
        // A4 at 70 dpi.
        EXPECT_NEAR(page.width(), 579, 2);
        EXPECT_NEAR(page.height(), 819, 2);
        const QString keep = qEnvironmentVariable("ZARVI_REPORT_PNG_DIR");
        if (!keep.isEmpty()) {
            QFile::remove(keep + QStringLiteral("/report-") + name + QStringLiteral(".png"));
            QFile::copy(png + QStringLiteral(".png"), keep + QStringLiteral("/report-") + name + QStringLiteral(".png"));
        }
        return PdfText(pdf);
    }
};

// Lines of a table that start with a timestamp followed by more cells.
int rowsStartingWithTime(const QString &text)
{
    static const QRegularExpression row(QStringLiteral("^\\s*\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\s+\\S"),
                                        QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = row.globalMatch(text); it.hasNext(); it.next())
        ++n;
    return n;
}

TEST_F(ShippedPdf, ValuesGivesEveryRowChannelAfterChannelWithTheChart)
{
    // A day of minute values on both channels, one value before and one after the period.
    ASSERT_TRUE(AddValues(channels[0], kDay, 1440, 60, [](int i) { return 60.0 + (i % 120) * 0.25; }));
    ASSERT_TRUE(AddValues(channels[1], kDay, 1440, 60, [](int i) { return 40.0 + (i % 60) * 0.5; }));
    ASSERT_TRUE(AddValues(channels[0], kDay.addSecs(-1), 1, 60, [](int) { return 999.0; }));
    ASSERT_TRUE(AddValues(channels[0], kDay.addSecs(86400), 1, 60, [](int) { return 999.0; }));
    PreparedReport r(shipped("Values"), choice(), TheDatabase, SetChartDir);
    ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
    ASSERT_EQ(r.Charts().size(), 1u);
    EXPECT_EQ(r.Charts()[0].series.size(), 2u);
    EXPECT_EQ(r.Charts()[0].series[0].values, 1440);
    EXPECT_LE(r.Charts()[0].series[0].points.size(), size_t(2 * kChartSlices));

    const QString text = render(r, QStringLiteral("values"));
    EXPECT_EQ(PdfPages(text), r.PageCount());
    EXPECT_GT(r.PageCount(), 20);
    EXPECT_EQ(rowsStartingWithTime(text), 2 * 1440);
    EXPECT_FALSE(text.contains(QStringLiteral("999")));
    const QStringList pages = text.split(QLatin1Char('\f'));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("ЗНАЧЕНИЯ ИЗМЕРЕНИЙ")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Котельная №2: Котел-1")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Канал: Температура подачи")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Страница 1 из %1").arg(r.PageCount())));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("Страница %1 из %1").arg(r.PageCount())));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("05/03/2026 23:59:00")));
    // The second channel follows the first.
    EXPECT_LT(text.indexOf(QStringLiteral("Температура подачи")), text.indexOf(QStringLiteral("Канал: Температура обратки")));
}

TEST_F(ShippedPdf, ErrorsListsTheIntervalsOfThePeriodWithTheirTexts)
{
    // One interval begins before the period (left out), one is still open, one is a
    // working-range alarm without a row in ERR_CODES; then many to fill pages.
    AddError(channels[0], kDay.addSecs(-600), kDay.addSecs(600), 32753);
    AddError(channels[0], kDay.addSecs(3600), kDay.addSecs(3700), 32753);
    AddError(channels[1], kDay.addSecs(7200), kDay.addSecs(7300), 32764);
    for (int i = 0; i < 120; ++i)
        AddError(channels[i % 2], kDay.addSecs(10000 + i * 300), kDay.addSecs(10000 + i * 300 + 120), 32752 + i % 11);
    AddError(channels[1], kDay.addSecs(80000), std::nullopt, 32762);
    PreparedReport r(shipped("Errors"), choice(), TheDatabase, SetChartDir);
    ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
    const QString text = render(r, QStringLiteral("errors"));
    EXPECT_EQ(PdfPages(text), r.PageCount());
    EXPECT_GE(r.PageCount(), 3);
    EXPECT_EQ(rowsStartingWithTime(text), 123);
    EXPECT_FALSE(text.contains(QStringLiteral("…"))) << "a cell was cut short";
    const QStringList pages = text.split(QLatin1Char('\f'));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("ОТЧЕТ")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("АВАРИЙНЫЕ СИТУАЦИИ")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Котельная №2")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("ТРМ-202")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("COM3")));
    // The period: date, two blanks, time (pdftotext may give the blanks as one).
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("с 05/03/2026 +00:00:00 по 05/03/2026 +23:59:59"))));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Обрыв цепи датчика")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Выход за верхнюю границу")));
    EXPECT_FALSE(text.contains(QStringLiteral("04/03/2026 23:50:00")));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("не завершен")));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("Страница %1 из %1").arg(r.PageCount())));
}

TEST_F(ShippedPdf, ErrorsWithoutIntervalsMakesNoReport)
{
    AddError(channels[0], kDay.addSecs(-600), kDay.addSecs(600), 32753);
    PreparedReport r(shipped("Errors"), choice(), TheDatabase, SetChartDir);
    EXPECT_EQ(r.Prepare(), PreparedReport::NoData);
}

}  // namespace
