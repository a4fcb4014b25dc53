// The shipped templates rendered to PDF over a real database: page count and texts read
// back with pdftotext, the first page turned into PNG with pdftoppm.
#include "core/ShownTime.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "shell/report/PreparedReport.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using namespace ReportTestDb;

const QDateTime kPdfDay(QDate(2026, 3, 5), QTime(0, 0, 0));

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
        c.start = kPdfDay;
        c.end = kPdfDay.addSecs(86399);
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

// Rows of the values table, however many runs side by side: time, value, unit.
int valueRows(const QString &text, const QString &unit = QStringLiteral("°C"))
{
    const QRegularExpression row(QStringLiteral("\\d\\d[./]\\d\\d[./]\\d{4} \\d\\d:\\d\\d:\\d\\d +-?[\\d.]+ +") +
                                 QRegularExpression::escape(unit));
    int n = 0;
    for (auto it = row.globalMatch(text); it.hasNext(); it.next())
        ++n;
    return n;
}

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
    ASSERT_TRUE(AddValues(channels[0], kPdfDay, 1440, 60, [](int i) { return 60.0 + (i % 120) * 0.25; }));
    ASSERT_TRUE(AddValues(channels[1], kPdfDay, 1440, 60, [](int i) { return 40.0 + (i % 60) * 0.5; }));
    ASSERT_TRUE(AddValues(channels[0], kPdfDay.addSecs(-1), 1, 60, [](int) { return 999.0; }));
    ASSERT_TRUE(AddValues(channels[0], kPdfDay.addSecs(86400), 1, 60, [](int) { return 999.0; }));
    PreparedReport r(shipped("Values"), choice(), ProgramReportSource());
    ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
    ASSERT_EQ(r.Charts().size(), 1u);
    EXPECT_EQ(r.Charts()[0].series.size(), 2u);
    EXPECT_EQ(r.Charts()[0].series[0].values, 1440);
    EXPECT_LE(r.Charts()[0].series[0].points.size(), size_t(2 * kChartSlices));

    const QString text = render(r, QStringLiteral("values"));
    EXPECT_EQ(PdfPages(text), r.PageCount());
    // The table runs twice across the page: over 100 values a page.
    EXPECT_GT(r.PageCount(), 20);
    EXPECT_LE(r.PageCount(), 2 * 1440 / 100);
    EXPECT_EQ(valueRows(text), 2 * 1440);
    EXPECT_FALSE(text.contains(QStringLiteral("999")));
    const QStringList pages = text.split(QLatin1Char('\f'));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("ЗНАЧЕНИЯ ИЗМЕРЕНИЙ")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Котельная №2: Котел-1")));
    // The domain's name and its description each on a line of its own.
    for (const QString &line : pages[0].split(QLatin1Char('\n')))
        EXPECT_FALSE(line.contains(QStringLiteral("Котельная №2")) && line.contains(QStringLiteral("ул. Заводская")))
            << line.toStdString();
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("Описание домена: +ул. Заводская, 7"))));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Канал: 1 - Температура подачи")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Страница 1 из %1").arg(r.PageCount())));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("Страница %1 из %1").arg(r.PageCount())));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("05/03/2026 23:59:00")));
    // The second channel follows the first.
    EXPECT_LT(text.indexOf(QStringLiteral("Температура подачи")), text.indexOf(QStringLiteral("Канал: 2 - Температура обратки")));
}

TEST_F(ShippedPdf, ErrorsListsTheIntervalsOfThePeriodWithTheirTexts)
{
    // One interval begins before the period and ends in it, one crosses its end, one is
    // still open, one is a working-range alarm without a row in ERR_CODES; then many to
    // fill pages. Each shows its real start and end.
    AddError(channels[0], kPdfDay.addSecs(-600), kPdfDay.addSecs(600), 32753);
    AddError(channels[0], kPdfDay.addSecs(3600), kPdfDay.addSecs(3700), 32753);
    AddError(channels[1], kPdfDay.addSecs(7200), kPdfDay.addSecs(7300), 32764);
    for (int i = 0; i < 120; ++i)
        AddError(channels[i % 2], kPdfDay.addSecs(10000 + i * 300), kPdfDay.addSecs(10000 + i * 300 + 120), 32752 + i % 11);
    AddError(channels[1], kPdfDay.addSecs(80000), std::nullopt, 32762);
    AddError(channels[0], kPdfDay.addSecs(82800), kPdfDay.addSecs(90000), 32754);
    PreparedReport r(shipped("Errors"), choice(), ProgramReportSource());
    ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
    const QString text = render(r, QStringLiteral("errors"));
    EXPECT_EQ(PdfPages(text), r.PageCount());
    EXPECT_GE(r.PageCount(), 3);
    EXPECT_EQ(rowsStartingWithTime(text), 125);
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
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("04/03/2026 23:50:00 +05/03/2026 00:10:00"))));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("05/03/2026 23:00:00 +06/03/2026 01:00:00"))));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("не завершен")));
    EXPECT_TRUE(pages[r.PageCount() - 1].contains(QStringLiteral("Страница %1 из %1").arg(r.PageCount())));
}

// Two channels of one name (inputs 3 and 4, both "Температура") come out as the report
// window lists them: under two headings, as two chart series, in CSV rows told apart.
TEST_F(ShippedPdf, ChannelsOfOneNameAreToldApart)
{
    const int first = AddChannel(device, 3, QStringLiteral("Температура"));
    const int second = AddChannel(device, 4, QStringLiteral("Температура"));
    ASSERT_TRUE(AddValues(first, kPdfDay, 10, 600, [](int i) { return 30.0 + i; }));
    ASSERT_TRUE(AddValues(second, kPdfDay, 10, 600, [](int i) { return 40.0 + i; }));
    ReportChoice c = choice();
    c.channelIds = std::vector<int>{first, second};
    PreparedReport r(shipped("Values"), c, ProgramReportSource());
    ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
    ASSERT_EQ(r.Charts().size(), 1u);
    ASSERT_EQ(r.Charts()[0].series.size(), 2u);
    EXPECT_EQ(r.Charts()[0].series[0].title, QStringLiteral("3 - Температура"));
    EXPECT_EQ(r.Charts()[0].series[1].title, QStringLiteral("4 - Температура"));

    const QString text = render(r, QStringLiteral("one-name"));
    const qsizetype a = text.indexOf(QStringLiteral("Канал: 3 - Температура"));
    const qsizetype b = text.indexOf(QStringLiteral("Канал: 4 - Температура"));
    EXPECT_GE(a, 0);
    EXPECT_GT(b, a);
    // The second heading comes before the second channel's first value.
    const qsizetype value = text.indexOf(QRegularExpression(QStringLiteral("05/03/2026 00:00:00 +40 ")));
    EXPECT_GT(value, b);

    const QString csv = home.Root() + QStringLiteral("one-name.csv");
    ASSERT_TRUE(r.WriteCsv(csv)) << r.Error().toStdString();
    const QStringList lines = QString::fromUtf8(home.ReadFile(csv)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + 20);
    EXPECT_EQ(lines[0], QStringLiteral("Канал;Время;Значение;Ед. изм."));
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^3 - Температура;"))).size(), 10);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^4 - Температура;"))).size(), 10);
    EXPECT_EQ(lines[11], QStringLiteral("4 - Температура;05/03/2026 00:00:00;40;°C"));
}

// A day's report holds every value stored in the day, the one stored in its last second
// too, each with every digit it has; the next day's first value is not in it.
TEST_F(ShippedPdf, EveryValueOfTheDayAsStored)
{
    struct Stored {
        qint64 ms;  // from the day's start
        double value;
        const char *shown;  // as the page and the file write it; null: not in the report
    };
    const Stored stored[] = {
        {0, 15.25, "15.25"},
        {12 * 3600000LL, 12345678901.25, "12345678901.25"},
        {13 * 3600000LL, 987654.321, "987654.321"},
        {86399600, 42.0, "42"},
        {86400000, 999.0, nullptr},
    };
    for (const Stored &v : stored)
        ASSERT_TRUE(AddValues(channels[0], kPdfDay.addMSecs(v.ms), 1, 1, [&](int) { return v.value; }));
    PreparedReport r(shipped("Values"), choice(), ProgramReportSource());
    ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
    EXPECT_EQ(r.Charts()[0].series[0].values, 4);
    const QString text = render(r, QStringLiteral("as-stored"));
    EXPECT_EQ(valueRows(text), 4);
    EXPECT_FALSE(text.contains(QStringLiteral("…"))) << "a value was cut short";
    const QString csv = home.Root() + QStringLiteral("as-stored.csv");
    ASSERT_TRUE(r.WriteCsv(csv)) << r.Error().toStdString();
    const QString lines = QString::fromUtf8(home.ReadFile(csv));
    for (const Stored &v : stored) {
        const QString time = ShownDateTime(kPdfDay.addMSecs(v.ms));
        if (!v.shown) {
            EXPECT_FALSE(text.contains(time)) << time.toStdString();
            EXPECT_FALSE(lines.contains(time)) << time.toStdString();
            continue;
        }
        const QString shown = QString::fromLatin1(v.shown);
        EXPECT_TRUE(text.contains(QRegularExpression(QRegularExpression::escape(time) + QStringLiteral(" +") +
                                                     QRegularExpression::escape(shown) + QStringLiteral(" +°C"))))
            << shown.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral(";%1;%2;°C\r\n").arg(time, shown))) << shown.toStdString();
    }
}

// Pages write numbers with the interface language's decimal separator, in the tables and
// on the chart's value axis alike; the CSV keeps the point.
TEST_F(ShippedPdf, PagesWriteNumbersInTheInterfacesFormFilesWithThePoint)
{
    ASSERT_TRUE(AddValues(channels[0], kPdfDay, 6, 600, [](int i) { return 15.4 + 0.1 * i; }));
    struct Case {
        const char *language;
        QChar separator;
    };
    const Case cases[] = {{"Український", QLatin1Char(',')}, {"Русский", QLatin1Char(',')}, {"English", QLatin1Char('.')}};
    const QByteArray table = "[report]\ntitle = T\n[table]\ndata = frxDS\ncolumn = V | {V}\ncolumn = Two | {V:2}\n";
    const QByteArray chart = "[report]\ntitle = T\n[chart]\nheight = 120\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        SetShownLanguage(QString::fromUtf8(c.language));
        const QChar other = c.separator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
        ReportTemplate t;
        ASSERT_TRUE(ParseReportTemplate(table, t).ok);
        PreparedReport values(t, choice(), ProgramReportSource());
        ASSERT_EQ(values.Prepare(), PreparedReport::Ok) << values.Error().toStdString();
        const QString text = render(values, QStringLiteral("numbers"));
        EXPECT_TRUE(text.contains(QStringLiteral("15") + c.separator + QStringLiteral("4"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("15") + c.separator + QStringLiteral("90")));
        EXPECT_FALSE(text.contains(QStringLiteral("15") + other + QStringLiteral("4")));
        const QString csv = home.Root() + QStringLiteral("numbers.csv");
        ASSERT_TRUE(values.WriteCsv(csv));
        EXPECT_EQ(QString::fromUtf8(home.ReadFile(csv)).split(QStringLiteral("\r\n"))[1], QStringLiteral("15.4;15.40"));

        ASSERT_TRUE(ParseReportTemplate(chart, t).ok);
        PreparedReport axis(t, choice(), ProgramReportSource());
        ASSERT_EQ(axis.Prepare(), PreparedReport::Ok) << axis.Error().toStdString();
        const QString labels = render(axis, QStringLiteral("axis"));
        const QRegularExpression shown(QStringLiteral("\\b15") + QRegularExpression::escape(c.separator) + QStringLiteral("\\d"));
        const QRegularExpression notShown(QStringLiteral("\\b15") + QRegularExpression::escape(other) + QStringLiteral("\\d"));
        EXPECT_TRUE(labels.contains(shown)) << labels.toStdString();
        EXPECT_FALSE(labels.contains(notShown)) << labels.toStdString();
    }
    SetShownLanguage(QStringLiteral("English"));
}

// A logger that keeps winter time records the hour the local clock skips in spring (in
// Kyiv 03:00 to 04:00 of 31 March 2024). Such times are report times like any other:
// every row keeps its time, the chart takes every value, a period may end in that hour.
TEST_F(ShippedPdf, ValuesInTheHourTheClockSkipsKeepTheirTimes)
{
    ScopedTimeZone zone("Europe/Kyiv");
    ASSERT_EQ(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc(), 10800) << "the tzdata package (Europe/Kyiv) is missing";
    const QDateTime day(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC);  // wall clock
    // Every 10 minutes from 00:00 to 05:50.
    ASSERT_TRUE(AddValues(channels[0], day, 36, 600, [](int i) { return 10.0 + i; }));
    ReportChoice c = choice();
    c.start = day;
    c.end = QDateTime(QDate(2024, 3, 31), QTime(3, 30), Qt::UTC);
    PreparedReport r(shipped("Values"), c, ProgramReportSource());
    ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
    ASSERT_EQ(r.Charts().size(), 1u);
    const ReportChartSeries &series = r.Charts()[0].series[0];
    EXPECT_EQ(series.values, 22);  // 00:00 to 03:30
    const auto x = [](const QPointF &p) { return p.x(); };
    std::vector<double> xs;
    std::transform(series.points.begin(), series.points.end(), std::back_inserter(xs), x);
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    EXPECT_EQ(xs.back(), double(c.end.toMSecsSinceEpoch()));
    const QString text = render(r, QStringLiteral("values-spring"));
    EXPECT_EQ(valueRows(text), 22);
    const QString date = ShownDate(day.date());
    for (const char *t : {"02:50:00", "03:00:00", "03:20:00", "03:30:00"})
        EXPECT_TRUE(text.contains(date + QLatin1Char(' ') + QLatin1String(t))) << t;
    EXPECT_FALSE(text.contains(date + QStringLiteral(" 03:40:00")));
    const QString d = QRegularExpression::escape(date);
    EXPECT_TRUE(text.contains(QRegularExpression(d + QStringLiteral(" +00:00:00 - ") + d + QStringLiteral(" +03:30:00"))));
}

// The shipped templates speak the chosen language: each language file gives the PDF its
// texts, and has one for every language key the templates use.
TEST_F(ShippedPdf, ShippedTemplatesSpeakTheChosenLanguage)
{
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
    QDir().mkpath(LangDir);
    ASSERT_TRUE(AddValues(channels[0], kPdfDay, 10, 60, [](int i) { return 20.0 + i; }));
    AddError(channels[0], kPdfDay.addSecs(3600), std::nullopt, 32762);
    struct Case {
        const char *language;
        QStringList values, errors;
    };
    const Case cases[] = {
        {"English",
         {"MEASURED VALUES", "Device type:", "Domain description:", "Channel: 1 - Температура подачи", "Time", "Value", "Unit",
          "Page 1 of 1"},
         {"REPORT", "ALARM SITUATIONS", "Last activity:", "Network number:", "not ended", "Start", "Page 1 of 1"}},
        {"Русский",
         {"ЗНАЧЕНИЯ ИЗМЕРЕНИЙ", "Тип прибора:", "Описание домена:", "Канал: 1 - Температура подачи", "Время", "Значение",
          "Ед. изм.", "Страница 1 из 1"},
         {"ОТЧЕТ", "АВАРИЙНЫЕ СИТУАЦИИ", "Последняя активность:", "Сетевой номер:", "не завершен", "Начало",
          "Страница 1 из 1"}},
        {"Український",
         {"ЗНАЧЕННЯ ВИМІРЮВАНЬ", "Тип приладу:", "Опис домену:", "Канал: 1 - Температура подачи", "Час", "Значення",
          "Од. вим.", "Сторінка 1 з 1"},
         {"ЗВІТ", "АВАРІЙНІ СИТУАЦІЇ", "Остання активність:", "Мережевий номер:", "не завершено", "Початок",
          "Сторінка 1 з 1"}},
    };
    std::vector<std::pair<QString, QString>> made;  // language, both PDFs' text
    for (const Case &c : cases) {
        const QString language = QString::fromUtf8(c.language);
        SCOPED_TRACE(c.language);
        QFile::remove(LangDir + language + QStringLiteral(".lng"));
        ASSERT_TRUE(QFile::copy(built + language + QStringLiteral(".lng"), LangDir + language + QStringLiteral(".lng")));
        LanguageName = language;
        OpenLanguageFile();
        QString all;
        for (const char *name : {"Values", "Errors"}) {
            // Every key the template uses is in the language file.
            QStringList missing;
            IniFile lang(LangDir + language + QStringLiteral(".lng"));
            QFile f(ReportDir + QString::fromLatin1(name) + QStringLiteral(".tpl"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            ReportTemplate checked;
            ASSERT_TRUE(ParseReportTemplate(f.readAll(), checked, [&](const QString &key, const QString &fallback) {
                            if (!lang.ValueExists(QStringLiteral("ReportTemplate"), key))
                                missing << key;
                            return fallback;
                        }).ok);
            EXPECT_TRUE(missing.isEmpty()) << name << ": " << missing.join(QLatin1Char(' ')).toStdString();

            PreparedReport r(shipped(name), choice(), ProgramReportSource());
            ASSERT_EQ(r.Prepare(), PreparedReport::Ok) << r.Error().toStdString();
            const QString text = render(r, language + QLatin1String(name));
            for (const QString &want : QByteArray(name) == "Values" ? c.values : c.errors)
                EXPECT_TRUE(text.contains(want)) << name << ": " << want.toStdString();
            all += text;
        }
        made.push_back({language, all});
    }
    // None speaks another's language.
    for (const auto &[language, text] : made)
        for (const Case &c : cases)
            if (language != QString::fromUtf8(c.language)) {
                EXPECT_FALSE(text.contains(c.values[0])) << language.toStdString() << " has " << c.values[0].toStdString();
            }
    LanguageName = QStringLiteral("none");
    OpenLanguageFile();
}

TEST_F(ShippedPdf, ErrorsWithoutIntervalsMakesNoReport)
{
    // Intervals that ended before the period, or as it began, or that began after it.
    AddError(channels[0], kPdfDay.addSecs(-600), kPdfDay.addSecs(-300), 32753);
    AddError(channels[0], kPdfDay.addSecs(-600), kPdfDay, 32753);
    AddError(channels[0], kPdfDay.addSecs(86400), std::nullopt, 32753);
    PreparedReport r(shipped("Errors"), choice(), ProgramReportSource());
    EXPECT_EQ(r.Prepare(), PreparedReport::NoData);
}

}  // namespace
