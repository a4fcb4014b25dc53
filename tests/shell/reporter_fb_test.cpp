// The report window over a real embedded database: device grid, channel list, filters
// as parameter lists, the template tree and its saved state, preview, print, export,
// the designer and the faults an operator can run into.
#include "core/ShownTime.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/MainChart.h"
#include "shell/ReportDesigner.h"
#include "shell/ReporterFrm.h"
#include "shell/report/ReportPreview.h"
#include "shell/report/PreparedReport.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <set>

namespace {

using namespace ReportTestDb;

// The fixed one-day period most tests report over, 2026-03-05 from 00:00:00 to 23:59:59 in local
// time; kEnd lies 86399000 ms after kStart.
const QDateTime kStart(QDate(2026, 3, 5), QTime(0, 0, 0));
const QDateTime kEnd(QDate(2026, 3, 5), QTime(23, 59, 59));
// The limit passed to WaitUntil for the slow background steps: preparing a report, laying out the
// preview's pages and drawing them.
constexpr int kReporterBound = 120000;

// Each test gets a fresh TestHome and recorded message boxes. The counters and strings below are
// filled by the hooks that open() puts in place of the window's dialogs, so a test can see what
// the window asked for without any dialog blocking it.
struct Reporter : ::testing::Test {
    TestHome home;
    // Records each message box instead of showing it; lastBox() reads the text of the last one,
    // and tests check its icon and count.
    FakeMessageBoxes boxes;
    // Ids set by fill(); they stay zero in tests that never call it, so no device exists there.
    int domain = 0, device = 0, second = 0;
    // Counted by the RunPreview and AskPrinter hooks: how many previews ran, the page count the
    // last one laid out, and how often a printer was asked for.
    int previews = 0, previewPages = 0, printerAsked = 0;
    QString previewTitle;
    // The path every file hook hands back, used for the save dialog and the printer's output file;
    // tests set it before each print or export.
    QString saveAs;
    // Every path the window asked to open on the desktop, in order.
    QStringList opened;

    // The folders are set up under the program directory before the database is opened and the
    // shipped templates are copied. This gives each test the Values and Errors templates, which
    // the tree lists beside any test-written ones.
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        // Event logging is on so the chart test can find the window's warning in Log.txt.
        LogEvents = true;
        TheAppLog.OpenLog();
        // The C locale makes number and date text in the expected strings independent of the
        // machine; some tests switch to German on purpose.
        QLocale::setDefault(QLocale::c());
        // An assertion in SetUp ends the test before its body runs, so no test works without an
        // open database.
        ASSERT_TRUE(Open());
        CopyShippedTemplates();
    }
    void TearDown() override
    {
        // The database is closed before the log, and the locale is reset because several tests
        // leave German as the default.
        TheDatabase.Close();
        TheAppLog.Close();
        QLocale::setDefault(QLocale::c());
    }
    // A domain with two devices; the first has the channels 12, 13 and 15.
    void fill()
    {
        domain = AddDomain(QStringLiteral("Котельная"), QStringLiteral("ул. Заводская"));
        device = AddDevice(domain, QStringLiteral("Котел-1"));
        second = AddDevice(domain, QStringLiteral("Котел-2"));
        // AddChannel returns the channel's key. The explicit keys 12, 13 and 15 leave a gap at 14,
        // so the filters compared below are real keys and not list positions.
        ASSERT_EQ(AddChannel(device, 1, QStringLiteral("Подача"), 12), 12);
        ASSERT_EQ(AddChannel(device, 2, QStringLiteral("Обратка"), 13), 13);
        ASSERT_EQ(AddChannel(device, 3, QStringLiteral("Давление 'P'; --"), 15), 15);
        // Generated keys from here on pass the explicit ones.
        ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("SET GENERATOR GEN_CHANNELS_ID TO 100")));
        // This key comes from the generator, so it is above 100 and cannot match 12, 13 or 15.
        AddChannel(second, 1, QStringLiteral("Уровень"));
    }
    // Builds the window with every outward step replaced. Preview counts itself and reads the
    // laid-out pages, the printer writes a PDF to saveAs, the save dialog answers saveAs, and
    // opening a file only records the path. Prepare() must return ok.
    std::unique_ptr<TReporter> open(bool ok = true)
    {
        auto w = std::make_unique<TReporter>();
        w->RunPreview = [this](ReportPreview &d) {
            ++previews;
            // The preview lays out its pages in the background, so PageCount is only final once
            // LayingOut() is false.
            EXPECT_TRUE(WaitUntil([&] { return !d.LayingOut(); }, 60000));
            previewPages = d.PageCount();
            previewTitle = d.windowTitle();
        };
        w->AskPrinter = [this](QPrinter &p) {
            ++printerAsked;
            // PDF output makes "printing" write a file whose pages the tests can count.
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(saveAs);
            // Returning true stands for the operator accepting the printer dialog.
            return true;
        };
        w->AskSaveFile = [this](const QString &, const QString &, const QString &) { return saveAs; };
        w->OpenFile = [this](const QString &p) {
            opened << p;
            return true;
        };
        EXPECT_EQ(w->Prepare(), ok);
        return w;
    }
    // Searches column 1, the device's short name, and returns its row, or -1 when no row has that
    // name.
    static int rowOf(TReporter &w, const QString &device)
    {
        for (int r = 0; r < w.DListGrid->rowCount(); ++r)
            if (w.DListGrid->item(r, 1)->text() == device)
                return r;
        return -1;
    }
    static void chooseDevice(TReporter &w, const QString &device)
    {
        // A name that is not in the grid fails the test here, before any cell is set.
        const int r = rowOf(w, device);
        ASSERT_GE(r, 0);
        // Setting the current cell is enough for the window to take the device, as the tests check
        // through SelectedDeviceId and the channel list.
        w.DListGrid->setCurrentCell(r, 0);
    }
    static QTreeWidgetItem *node(TReporter &w, const QString &text)
    {
        // Matches the exact text at any depth and takes the first hit; it gives nullptr when no
        // node has that text.
        QList<QTreeWidgetItem *> found = w.TreeViewReport->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    static void chooseTemplate(TReporter &w, const QString &text)
    {
        QTreeWidgetItem *n = node(w, text);
        ASSERT_TRUE(n) << text.toStdString();
        // Making a node current loads its template, as LoadedPath and DescriptionM show in the
        // tests.
        w.TreeViewReport->setCurrentItem(n);
    }
    static void setPeriod(TReporter &w, const QDateTime &s, const QDateTime &e)
    {
        // The date and time editors are set one by one, so a test can also give a period whose end
        // comes before its start.
        w.DayFrom->setDate(s.date());
        w.TimeFrom->setTime(s.time());
        w.DayTo->setDate(e.date());
        w.TimeTo->setTime(e.time());
    }
    // Gives an empty string when no box has been shown.
    QString lastBox() const { return boxes.boxes.empty() ? QString() : boxes.boxes.back().text; }
    // Previews as the button does, and waits until the report's preparation has ended.
    static void preview(TReporter &w)
    {
        w.BtnPreviewClick();
        // Without this wait, the assertions right after a preview would read a report still being
        // prepared.
        EXPECT_TRUE(WaitUntil([&] { return !w.Preparing(); }, kReporterBound));
    }
};

TEST_F(Reporter, DeviceGridChannelListAndFiltersAsParameterLists)
{
    fill();
    auto w = open();
    // The grid: the four columns, devices by domain and short name descending.
    ASSERT_EQ(w->DListGrid->rowCount(), 2);
    // Column 0 heads the domain and column 2 the activity time; column 1, which rowOf reads, holds
    // the device's name.
    EXPECT_EQ(w->DListGrid->horizontalHeaderItem(0)->text(), QStringLiteral("Домен"));
    EXPECT_EQ(w->DListGrid->horizontalHeaderItem(2)->text(), QStringLiteral("Активность"));
    // Row 0 is Котел-2 because the devices are ordered by short name descending.
    EXPECT_EQ(w->DListGrid->item(0, 1)->text(), QStringLiteral("Котел-2"));
    // The activity column shows a time as day/month/year and hours:minutes:seconds.
    EXPECT_EQ(w->DListGrid->item(0, 2)->text(), QStringLiteral("05/03/2026 23:00:00"));
    // The window selects the first row as it opens, so before any click the selection is the
    // second device.
    EXPECT_EQ(w->SelectedDeviceId, second);

    chooseDevice(*w, QStringLiteral("Котел-1"));
    EXPECT_EQ(w->SelectedDeviceId, device);
    EXPECT_EQ(w->SelectedDomainId, domain);
    ASSERT_EQ(w->Channels->count(), 3);
    // Each channel is listed as its number, " - ", then its name.
    EXPECT_EQ(w->Channels->item(0)->text(), QStringLiteral("1 - Подача"));
    EXPECT_TRUE(w->Channels->isEnabled());
    EXPECT_TRUE(w->RzGroupBox1->isEnabled());
    EXPECT_EQ(w->ChannelIds, std::vector<int>({12, 13, 15}));
    // Every channel starts checked, so the filter starts equal to all of the device's keys.
    EXPECT_EQ(*w->ChannelFilter, std::vector<int>({12, 13, 15}));
    w->Channels->item(1)->setCheckState(Qt::Unchecked);
    // Unchecking the second item (key 13) takes it out of the filter and leaves {12, 15} in list
    // order.
    EXPECT_EQ(*w->ChannelFilter, std::vector<int>({12, 15}));
    setPeriod(*w, kStart, kEnd);
    const ReportChoice c = w->Choice();
    // The choice carries the period through FbWallClock, the same conversion the expected row and
    // error times use below.
    EXPECT_EQ(c.start, FbWallClock(kStart));
    EXPECT_EQ(c.end, FbWallClock(kEnd));

    // Values at the edges of the period: the start and the end are included, the end's
    // whole second too (times are stored with milliseconds).
    for (int ch : {12, 13, 15})
        for (qint64 ms : {-1LL, 0LL, 86399000LL, 86399600LL, 86400000LL})
            ASSERT_TRUE(AddValues(ch, kStart.addMSecs(ms), 1, 1, [](int) { return 1.0; }));
    // Error intervals: every one that overlaps the period is in it, with its real start
    // and end (milliseconds from the period's start).
    struct Interval {
        // The channel the error belongs to, and its start and end in milliseconds from kStart;
        // "in" says whether the ErrorLog data set must return it.
        int channel;
        qint64 from;
        std::optional<qint64> to;  // none: still open
        bool in;
    };
    const Interval intervals[] = {
        {12, -100000, -10000, false},    // ended before the start
        {12, -10000, 0, false},          // ended as the period began
        {12, -10000, 10000, true},       // crosses the start
        {12, -3600000, std::nullopt, true},  // began before it, still open
        {12, 0, 60000, true},
        {12, 100000, 86399000, true},    // ended at the end
        {12, 82800000, 90000000, true},  // 23:00 to 01:00: crosses the end
        {12, 86399600, std::nullopt, true},  // began in the last second
        {15, 43200000, std::nullopt, true},
        {13, 500000, 600000, false},     // a channel not checked
        {12, 86400000, std::nullopt, false},  // began after the end
    };
    std::vector<std::pair<QDateTime, QDateTime>> wantErrors;
    for (const Interval &i : intervals) {
        // A missing end stays missing, so the error is stored as still open.
        const std::optional<QDateTime> to = i.to ? std::optional<QDateTime>(kStart.addMSecs(*i.to)) : std::nullopt;
        AddError(i.channel, kStart.addMSecs(i.from), to, 32753);
        if (i.in)
            wantErrors.push_back({FbWallClock(kStart.addMSecs(i.from)), to ? FbWallClock(*to) : QDateTime()});
    }
    // The data set is expected to return the errors by start: -3600000, -10000, 0, 100000,
    // 43200000 (channel 15), 82800000, 86399600. The sort is stable, so errors with equal starts
    // would keep the table's order.
    std::stable_sort(wantErrors.begin(), wantErrors.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    // The data source used outside the window, over the same choice; Begin must succeed before any
    // data set is opened.
    FbReportData data(ProgramReportSource(), c);
    QString error;
    ASSERT_TRUE(data.Begin(&error)) << error.toStdString();
    auto values = data.Open(QStringLiteral("frxDS"), &error);
    ASSERT_TRUE(values);
    std::vector<std::pair<int, QDateTime>> got;
    while (values->Next()) {
        // Column 8 holds the channel key, column 6 the time and column 3 the device's name, as the
        // checks on each row show.
        got.push_back({values->Value(8).toInt(), values->Value(6).toDateTime()});
        EXPECT_EQ(values->Value(3).toString(), QStringLiteral("Котел-1"));
    }
    // Next() returning false can mean the end or a failure, and an empty Error() separates the
    // two.
    EXPECT_TRUE(values->Error().isEmpty());
    const QDateTime start = FbWallClock(kStart), end = FbWallClock(kEnd);
    // Offsets -1, 0, 86399000, 86399600 and 86400000 ms were written for each channel. Only 0 (the
    // start), 86399000 (kEnd) and 86399600 (23:59:59.600, inside the end's second) fall in the
    // period. Channel 13 is unchecked, so 12 and 15 give three rows each, ordered by channel and
    // then time.
    const std::vector<std::pair<int, QDateTime>> want = {{12, start}, {12, end}, {12, end.addMSecs(600)},
                                                         {15, start}, {15, end}, {15, end.addMSecs(600)}};
    EXPECT_EQ(got, want);
    // The second data set of the same source: each checked channel's errors that overlap the
    // period, columns 0 and 1 being start and end.
    auto errors = data.Open(QStringLiteral("ErrorLog"), &error);
    ASSERT_TRUE(errors);
    std::vector<std::pair<QDateTime, QDateTime>> gotErrors;
    while (errors->Next())
        gotErrors.push_back({errors->Value(0).toDateTime(), errors->Value(1).toDateTime()});
    EXPECT_TRUE(errors->Error().isEmpty());
    EXPECT_EQ(gotErrors, wantErrors);
    // The chart titles select what they order by: the checked channels by CHANNEL_IDX,
    // named as the window lists them.
    std::vector<ReportChartChannel> titles;
    ASSERT_TRUE(data.ChartChannels(titles, &error));
    // Two titles, because channel 13 was unchecked; the third channel's quote, semicolon and
    // dashes stay in its name as it is listed.
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[1].name, QStringLiteral("3 - Давление 'P'; --"));
}

TEST_F(Reporter, EmptyCheckListKeepsTheLastFilter)
{
    fill();
    auto w = open();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    EXPECT_EQ(*w->ChannelFilter, std::vector<int>({12, 13, 15}));
    // Unchecking every channel leaves the last non-empty filter in place, so a report never runs
    // with no channel at all.
    w->Btn_dsallchClick();
    EXPECT_EQ(*w->ChannelFilter, std::vector<int>({12, 13, 15}));
    // Checking only the third item gives {15}. Unchecking it again empties the list, and the
    // filter (read here through Choice) keeps {15}.
    w->Channels->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(*w->ChannelFilter, std::vector<int>({15}));
    w->Channels->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(*w->Choice().channelIds, std::vector<int>({15}));
    // Checking all brings back every key in list order.
    w->Btn_sallchClick();
    EXPECT_EQ(*w->ChannelFilter, std::vector<int>({12, 13, 15}));
}

TEST_F(Reporter, HeaderRowClickChangesNothing)
{
    fill();
    auto w = open();
    // The window must be shown for the header to have the geometry that sectionViewportPosition
    // and mapToGlobal depend on.
    w->show();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    QWidget *header = w->DListGrid->horizontalHeader()->viewport();
    // A point 5 pixels inside section 1 of the header, in the header viewport's coordinates.
    const QPoint at(w->DListGrid->horizontalHeader()->sectionViewportPosition(1) + 5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Press and release are sent straight to the header's viewport, as a mouse click would reach
    // it.
    QApplication::sendEvent(header, &press);
    QApplication::sendEvent(header, &release);
    EXPECT_EQ(w->SelectedDeviceId, device);
    EXPECT_EQ(w->DListGrid->currentRow(), rowOf(*w, QStringLiteral("Котел-1")));
    EXPECT_EQ(w->Channels->count(), 3);
    // A click on row -1, the header, leaves the selected device as it was.
    w->DListGridClick(-1);
    EXPECT_EQ(w->SelectedDeviceId, device);
}

TEST_F(Reporter, NoDeviceLeavesTheListsEmptyAndMakesNoReport)
{
    auto w = open();
    // Without fill() there are no devices, but the grid still has its four columns.
    EXPECT_EQ(w->DListGrid->rowCount(), 0);
    EXPECT_EQ(w->DListGrid->columnCount(), 4);
    EXPECT_EQ(w->Channels->count(), 0);
    // With no device the channel list, its group box and the check-all button are disabled.
    EXPECT_FALSE(w->Channels->isEnabled());
    EXPECT_FALSE(w->RzGroupBox1->isEnabled());
    EXPECT_FALSE(w->Btn_sallch->isEnabled());
    chooseTemplate(*w, QStringLiteral("Values"));
    // Preview stays enabled without a device; the refusal comes as a message when it is pressed.
    EXPECT_TRUE(w->BtnPreview->isEnabled());
    preview(*w);
    EXPECT_EQ(lastBox(), QStringLiteral("Прибор не выбран. Отчет не сформирован"));
    EXPECT_EQ(previews, 0);
    EXPECT_FALSE(w->Prepared());
    EXPECT_FALSE(w->BtnPrint->isEnabled());
}

TEST_F(Reporter, TemplateTreeFromTheReportFolderAndItsSavedState)
{
    fill();
    // A minimal valid template whose description is checked after loading; the same text is
    // written to each .tpl file.
    const QByteArray tpl = "[report]\ntitle = T\ndescription = Итог за месяц\n[text]\ntext = x\n";
    // WriteFile takes a path relative to the home root, so ReportDir's root prefix is cut off.
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("Daily.tpl"), tpl);
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("Month/Total.tpl"), tpl);
    // This lies two folders deep and is expected to stay out of the tree.
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("Month/Deep/Hidden.tpl"), tpl);
    // Not a .tpl file, so it is expected not to appear in the tree.
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("notes.txt"), "x");
    {
        IniFile ini(SettingsIniPath);
        // Fewer flags than nodes: the folder node (the fourth) has none and is expanded.
        ini.WriteString("Reporter", "ListExpand", "1 0 1");
        // ListPos counts nodes in tree order: Daily 0, Errors 1, Values 2, Month 3, Total 4. So 4
        // is the template inside the folder.
        ini.WriteInteger("Reporter", "ListPos", 4);
    }
    auto w = open();
    ASSERT_EQ(w->TreeViewReport->topLevelItemCount(), 4);
    QStringList top;
    for (int i = 0; i < 4; ++i)
        top << w->TreeViewReport->topLevelItem(i)->text(0);
    // The template files come first in name order, and the folder follows them.
    EXPECT_EQ(top, QStringList({"Daily", "Errors", "Values", "Month"}));
    QTreeWidgetItem *month = w->TreeViewReport->topLevelItem(3);
    EXPECT_TRUE(month->font(0).bold());
    EXPECT_FALSE(w->TreeViewReport->topLevelItem(0)->font(0).bold());
    // A folder node carries -1 as its data, which separates it from a template node.
    EXPECT_EQ(month->data(0, Qt::UserRole).toInt(), -1);
    ASSERT_EQ(month->childCount(), 1);
    EXPECT_EQ(month->child(0)->text(0), "Total");
    EXPECT_FALSE(node(*w, "Hidden"));
    EXPECT_FALSE(node(*w, "notes"));
    EXPECT_TRUE(month->isExpanded());
    // ListPos selects the template under the folder and loads it.
    EXPECT_EQ(w->TreeViewReport->currentItem(), month->child(0));
    EXPECT_TRUE(w->LoadedPath.endsWith(QStringLiteral("/Report/Month/Total.tpl")));
    EXPECT_EQ(w->DescriptionM->toPlainText(), QStringLiteral("Итог за месяц"));
    EXPECT_TRUE(w->BtnDesign->isEnabled());
    EXPECT_TRUE(w->BtnPreview->isEnabled());
    EXPECT_FALSE(w->BtnPrint->isEnabled());

    // A folder node changes nothing; a template file that has gone leaves the last one.
    w->TreeViewReport->setCurrentItem(month);
    EXPECT_TRUE(w->LoadedPath.endsWith(QStringLiteral("/Month/Total.tpl")));
    // The file is removed after the tree was built, so its node is still there when chosen.
    QFile::remove(ReportDir + QStringLiteral("Daily.tpl"));
    chooseTemplate(*w, QStringLiteral("Daily"));
    EXPECT_TRUE(w->LoadedPath.endsWith(QStringLiteral("/Month/Total.tpl")));

    month->setExpanded(false);
    chooseTemplate(*w, QStringLiteral("Values"));
    // Closing the window writes the tree's state back to the settings file.
    w->close();
    IniFile ini(SettingsIniPath);
    const QStringList flags = ini.ReadString("Reporter", "ListExpand", "").split(' ');
    // One flag per node, five now that Total is listed. Flag 3 is Month, which was collapsed;
    // ListPos 2 is Values, the last template chosen.
    ASSERT_EQ(flags.size(), 5);
    EXPECT_EQ(flags[3], "0");
    EXPECT_EQ(ini.ReadInteger("Reporter", "ListPos", -1), 2);
}

TEST_F(Reporter, PeriodIsKeptInFixedIsoFormWhateverTheLocale)
{
    fill();
    // A locale that writes dates with dots and numbers with commas, to show the saved form does
    // not follow it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        auto w = open();
        // Before any saved state: today, 00:00:00 to 23:59:59.
        EXPECT_EQ(w->DayFrom->date(), QDate::currentDate());
        EXPECT_EQ(w->TimeFrom->time(), QTime(0, 0, 0));
        EXPECT_EQ(w->TimeTo->time(), QTime(23, 59, 59));
        setPeriod(*w, QDateTime(QDate(2026, 1, 2), QTime(1, 2, 3)), QDateTime(QDate(2026, 11, 12), QTime(21, 22, 23)));
        // FormClose writes the four period fields to the settings file.
        w->FormClose();
    }
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString("Reporter", "DayFrom", ""), "2026-01-02");
    EXPECT_EQ(ini.ReadString("Reporter", "TimeFrom", ""), "01:02:03");
    EXPECT_EQ(ini.ReadString("Reporter", "DayTo", ""), "2026-11-12");
    EXPECT_EQ(ini.ReadString("Reporter", "TimeTo", ""), "21:22:23");
    {
        auto w = open();
        // The saved wall-clock times come back in the choice with Qt::UTC as their time spec.
        EXPECT_EQ(w->Choice().start, QDateTime(QDate(2026, 1, 2), QTime(1, 2, 3), Qt::UTC));
        EXPECT_EQ(w->Choice().end, QDateTime(QDate(2026, 11, 12), QTime(21, 22, 23), Qt::UTC));
    }
    // Texts in another form are not taken.
    ini.WriteString("Reporter", "DayFrom", "02.01.2026");
    ini.WriteString("Reporter", "TimeTo", "25:00");
    // The file is written out before the next window opens, so that window reads the changed
    // texts.
    ini.UpdateFile();
    auto w = open();
    // A date not in the ISO form is dropped for today, and an impossible time for the default end
    // of day.
    EXPECT_EQ(w->DayFrom->date(), QDate::currentDate());
    EXPECT_EQ(w->TimeTo->time(), QTime(23, 59, 59));
}

TEST_F(Reporter, PreviewPrintsExportsAndPrintNeedsAPreview)
{
    fill();
    // 400 values one minute apart from midnight, so channel 12's last value is at 06:39 (400
    // minutes is 06:40).
    ASSERT_TRUE(AddValues(12, kStart, 400, 60, [](int i) { return 50.0 + i; }));
    ASSERT_TRUE(AddValues(15, kStart, 400, 60, [](int i) { return 2.0 + i * 0.01; }));
    auto w = open();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    setPeriod(*w, kStart, kEnd);
    chooseTemplate(*w, QStringLiteral("Values"));
    w->Channels->item(1)->setCheckState(Qt::Unchecked);
    // Print is disabled until a preview has prepared a report.
    EXPECT_FALSE(w->BtnPrint->isEnabled());
    saveAs = home.Root() + QStringLiteral("printed.pdf");
    w->BtnPrintClick();  // nothing previewed: nothing printed
    EXPECT_EQ(printerAsked, 0);
    EXPECT_FALSE(QFile::exists(saveAs));

    preview(*w);
    ASSERT_TRUE(boxes.boxes.empty()) << lastBox().toStdString();
    ASSERT_TRUE(w->Prepared());
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(previewPages, w->Prepared()->PageCount());
    // The values report runs over more than five pages, so the page limit set below cuts it.
    EXPECT_GT(previewPages, 5);  // more than the preview limit below
    EXPECT_TRUE(w->BtnPrint->isEnabled());

    // Print sends the previewed pages: a channel checked and values written after the
    // preview are not in them.
    ASSERT_TRUE(AddValues(13, kStart, 400, 60, [](int) { return 7.0; }));
    // Channel 12's values from 06:40 on are written after the preview, so the printed pages must
    // end at 06:39:00.
    ASSERT_TRUE(AddValues(12, kStart.addSecs(400 * 60), 400, 60, [](int) { return 7.0; }));
    w->Channels->item(1)->setCheckState(Qt::Checked);
    w->BtnPrintClick();
    EXPECT_EQ(printerAsked, 1);
    const QString printed = PdfText(saveAs);
    EXPECT_EQ(PdfPages(printed), previewPages);
    EXPECT_FALSE(printed.contains(QStringLiteral("Обратка")));
    EXPECT_TRUE(printed.contains(QStringLiteral("05/03/2026 06:39:00")));
    EXPECT_FALSE(printed.contains(QStringLiteral("05/03/2026 06:40:00")));

    saveAs = home.Root() + QStringLiteral("export.pdf");
    // The exported PDF is handed to OpenFile, which records its path.
    ASSERT_TRUE(w->ExportPdf());
    EXPECT_EQ(opened, QStringList({saveAs}));
    EXPECT_EQ(PdfPages(PdfText(saveAs)), previewPages);
    saveAs = home.Root() + QStringLiteral("export.csv");
    ASSERT_TRUE(w->ExportCsv());
    const QStringList csv = QString::fromUtf8(home.ReadFile(saveAs)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // One header line, then 400 rows for channel 12 and 400 for channel 15. Channel 13, checked
    // after the preview, is not in the prepared report.
    ASSERT_EQ(csv.size(), 1 + 800);
    EXPECT_EQ(csv[0], QStringLiteral("Канал;Время;Значение;Ед. изм."));
    EXPECT_EQ(csv[1], QStringLiteral("1 - Подача;05/03/2026 00:00:00;50;°C"));
    // Row 401 is channel 15's first. Its name holds the field separator, so it is quoted, and the
    // value 2.0 is written as "2".
    EXPECT_EQ(csv[401], QStringLiteral("\"3 - Давление 'P'; --\";05/03/2026 00:00:00;2;°C"));
    EXPECT_EQ(csv[402], QStringLiteral("\"3 - Давление 'P'; --\";05/03/2026 00:01:00;2.01;°C"));
    EXPECT_EQ(opened.size(), 1);  // CSV is not opened: the window says where it is
    ASSERT_EQ(boxes.boxes.size(), 1u) << lastBox().toStdString();
    EXPECT_EQ(boxes.boxes.back().icon, MsgBox::Information);
    EXPECT_EQ(lastBox(), QStringLiteral("Отчет сохранен в файл: ") + saveAs);
    boxes.boxes.clear();

    // Without a viewer on the desktop the window says where the PDF was written.
    w->OpenFile = [](const QString &) { return false; };
    saveAs = home.Root() + QStringLiteral("unseen.pdf");
    ASSERT_TRUE(w->ExportPdf());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes.back().icon, MsgBox::Information);
    EXPECT_EQ(lastBox(), QStringLiteral("Отчет сохранен в файл: ") + saveAs +
                             QStringLiteral(" (программа для его просмотра не найдена)"));
    EXPECT_EQ(PdfPages(PdfText(saveAs)), previewPages);

    // A long report is previewed in its first pages only; print and export give all.
    w->PreviewPageLimit = 5;
    preview(*w);
    EXPECT_EQ(previewPages, 5);
    const int all = w->Prepared()->PageCount();
    // The preview's title names the shown and total page counts, with the total taken from the
    // prepared report.
    EXPECT_TRUE(previewTitle.endsWith(QStringLiteral("(показаны первые 5 из %1 страниц; печать и экспорт выводят все)").arg(all)))
        << previewTitle.toStdString();
    saveAs = home.Root() + QStringLiteral("all.pdf");
    w->BtnPrintClick();
    // Print sends every prepared page, not only the five the preview showed.
    EXPECT_EQ(PdfPages(PdfText(saveAs)), all);

    // Another template drops the prepared report.
    chooseTemplate(*w, QStringLiteral("Errors"));
    EXPECT_FALSE(w->BtnPrint->isEnabled());
}

// A period may start and end in the hour the local clock skips in spring (in Kyiv 03:00
// to 04:00 of 31 March 2024): the window takes the wall-clock times the database holds,
// never "end before start".
TEST_F(Reporter, PeriodInTheHourTheClockSkipsIsAPeriod)
{
    ScopedTimeZone zone("Europe/Kyiv");
    // Kyiv is three hours ahead of UTC in July; any other offset means the zone data is absent and
    // the test cannot hold.
    ASSERT_EQ(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc(), 10800) << "the tzdata package (Europe/Kyiv) is missing";
    fill();
    const QDate day(2024, 3, 31);
    // Qt::UTC stands for the database's wall clock here. With 18 values ten minutes apart from
    // 02:00, value i is 1 + i, so 03:10 (i = 7) holds 8 and 03:40 (i = 10) holds 11.
    ASSERT_TRUE(AddValues(12, QDateTime(day, QTime(2, 0), Qt::UTC), 18, 600, [](int i) { return 1.0 + i; }));
    auto w = open();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    chooseTemplate(*w, QStringLiteral("Values"));
    w->DayFrom->setDate(day);
    w->TimeFrom->setTime(QTime(3, 10));
    w->DayTo->setDate(day);
    w->TimeTo->setTime(QTime(3, 40));
    // 03:10 and 03:40 do not exist on the local clock that day, yet the period is still taken as
    // start before end.
    preview(*w);
    ASSERT_TRUE(boxes.boxes.empty()) << lastBox().toStdString();
    ASSERT_TRUE(w->Prepared());
    saveAs = home.Root() + QStringLiteral("spring.csv");
    ASSERT_TRUE(w->ExportCsv());
    const QStringList csv = QString::fromUtf8(home.ReadFile(saveAs)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QString date = ShownDate(day);
    // The four values from 03:10 to 03:40 inclusive, with the date written as the window shows
    // dates.
    EXPECT_EQ(csv.mid(1), QStringList({QStringLiteral("1 - Подача;%1 03:10:00;8;°C").arg(date),
                                       QStringLiteral("1 - Подача;%1 03:20:00;9;°C").arg(date),
                                       QStringLiteral("1 - Подача;%1 03:30:00;10;°C").arg(date),
                                       QStringLiteral("1 - Подача;%1 03:40:00;11;°C").arg(date)}));
}

// A CSV of a year of values is written beside the window's thread: the window answers
// while the rows are written and shows their progress; Stop ends the writing with the
// file as it was.
TEST_F(Reporter, CsvExportRunsBesideTheWindowAndStops)
{
    fill();
    const QDateTime year(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);  // wall clock
    // 144 ten-minute steps a day over 365 days is 52560 rows.
    const int rows = 365 * 144;  // every ten minutes
    ASSERT_TRUE(AddValues(12, year, rows, 600, [](int i) { return 20.0 + (i % 1000) * 0.25; }));
    // A template with one table of the values data set, two columns T and V, so each CSV row is a
    // time and a value.
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("Rows.tpl"),
                   "[report]\ntitle = Rows\n[table]\ndata = frxDS\ncolumn = T | {T}\ncolumn = V | {V}\n");
    auto w = open();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    w->DayFrom->setDate(QDate(2025, 1, 1));
    w->TimeFrom->setTime(QTime(0, 0));
    w->DayTo->setDate(QDate(2025, 12, 31));
    w->TimeTo->setTime(QTime(23, 59, 59));
    chooseTemplate(*w, QStringLiteral("Rows"));
    preview(*w);
    ASSERT_TRUE(w->Prepared()) << lastBox().toStdString();
    ASSERT_EQ(w->Prepared()->TableRows(), rows);
    saveAs = home.Root() + QStringLiteral("year.csv");
    // An existing file at the target path; a stopped export must leave it unchanged.
    home.WriteFile(QStringLiteral("year.csv"), "the old file");

    // Stop, pressed as soon as the window's thread turns to its events.
    bool stopped = false;
    // A zero-delay timer fires only when the event loop runs, so it fires only if ExportCsv serves
    // events while writing.
    QTimer::singleShot(0, w.get(), [&] {
        auto *progress = w->findChild<QProgressDialog *>(QStringLiteral("ReportProgress"));
        ASSERT_TRUE(progress) << "no progress while the rows are written";
        // The progress dialog's range runs to 1000, whatever the number of rows.
        EXPECT_EQ(progress->maximum(), 1000);
        auto *stop = progress->findChild<QPushButton *>();
        ASSERT_TRUE(stop);
        stop->click();
        stopped = true;
    });
    // A stopped export returns false.
    EXPECT_FALSE(w->ExportCsv());
    EXPECT_TRUE(stopped);
    EXPECT_EQ(home.ReadFile(saveAs), "the old file");
    // The pattern would also match any file written beside the target during the export; only the
    // old file may remain.
    EXPECT_EQ(QDir(home.Root()).entryList({QStringLiteral("year.csv*")}, QDir::Files), QStringList({"year.csv"}));
    EXPECT_TRUE(boxes.boxes.empty()) << lastBox().toStdString();
    // Stopping the export keeps the prepared report, so it can be exported again.
    EXPECT_TRUE(w->Prepared());

    // Written to its end, the window's events served meanwhile.
    bool exporting = true, served = false;
    // The timer sets served only if it fires before ExportCsv returns and exporting is reset.
    QTimer::singleShot(0, w.get(), [&] { served = exporting; });
    ASSERT_TRUE(w->ExportCsv()) << lastBox().toStdString();
    exporting = false;
    EXPECT_TRUE(served);
    const QStringList csv = QString::fromUtf8(home.ReadFile(saveAs)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 1 + rows);
    EXPECT_EQ(csv[1], QStringLiteral("01/01/2025 00:00:00;20"));
    // The last row is index 52559, which lies 52559 × 600 s after the year's start: 31 December
    // 23:50. Its value is 20 + (52559 % 1000) × 0.25 = 20 + 559 × 0.25 = 159.75.
    EXPECT_EQ(csv[rows], QStringLiteral("31/12/2025 23:50:00;%1").arg(20.0 + ((rows - 1) % 1000) * 0.25));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(lastBox(), QStringLiteral("Отчет сохранен в файл: ") + saveAs);
}

// The preview lays out its pages beside the window and draws a page only when it shows
// it; its Stop keeps the pages laid out and leaves the report whole. The PDF and printing
// run beside the window as the CSV does: the window's events are served meanwhile, they
// show their progress, and Stop keeps the file as it was.
TEST_F(Reporter, PreviewPdfAndPrintRunBesideTheWindowAndStop)
{
    fill();
    const QDateTime month(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);  // wall clock
    // 30 days of ten-minute values, 4320 rows, which gives the Rows template more than 50 pages.
    const int rows = 30 * 144;                                         // every ten minutes
    ASSERT_TRUE(AddValues(12, month, rows, 600, [](int i) { return 20.0 + (i % 1000) * 0.25; }));
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("Rows.tpl"),
                   "[report]\ntitle = Rows\n[table]\ndata = frxDS\ncolumn = T | {T}\ncolumn = V | {V}\n");
    auto w = open();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    // The period ends one second before the 4321st slot, at 30 January 23:59:59, so every value is
    // in it.
    setPeriod(*w, month, month.addSecs(qint64(rows) * 600 - 1));
    chooseTemplate(*w, QStringLiteral("Rows"));

    // The preview: the first page is shown, every page laid out, and only the pages shown
    // are drawn.
    int laid = 0, drawn = 0, lastShown = 0;
    w->RunPreview = [&](ReportPreview &d) {
        // A fixed size, so the pages shown at one time are few and the count drawn stays small.
        d.resize(600, 700);
        d.show();
        EXPECT_TRUE(WaitUntil([&] { return !d.LayingOut(); }, kReporterBound));
        EXPECT_TRUE(d.LayoutError().isEmpty()) << d.LayoutError().toStdString();
        laid = d.PageCount();
        EXPECT_TRUE(WaitUntil([&] { return d.PagesDrawn() > 0; }, kReporterBound));
        EXPECT_EQ(d.CurrentPage(), 1);
        // Jumping to the last page shows a second page, so at least two are drawn.
        d.BtnLastPage->click();
        lastShown = d.CurrentPage();
        // Grabbing the dialog forces a paint of what is in view, which draws the page now shown.
        d.grab();
        drawn = d.PagesDrawn();
    };
    preview(*w);
    ASSERT_TRUE(w->Prepared()) << lastBox().toStdString();
    const int pages = w->Prepared()->PageCount();
    ASSERT_GT(pages, 50);
    EXPECT_EQ(laid, pages);
    EXPECT_EQ(lastShown, pages);
    EXPECT_GE(drawn, 2);
    // Only the first and last pages were shown, so a count of ten or more means pages were drawn
    // while out of view.
    EXPECT_LT(drawn, 10) << "pages drawn that were never shown";

    // Stop in the preview: the pages so far stay, and the report is whole for its outputs.
    w->RunPreview = [&](ReportPreview &d) {
        // Stop is pressed as soon as the preview opens, while pages are still being laid out.
        d.BtnStopPages->click();
        EXPECT_TRUE(WaitUntil([&] { return !d.LayingOut(); }, kReporterBound));
        EXPECT_TRUE(d.LayoutError().isEmpty()) << d.LayoutError().toStdString();
        laid = d.PageCount();
        // The last-page button is enabled only when more than one page was laid out before the
        // stop.
        EXPECT_EQ(d.BtnLastPage->isEnabled(), laid > 1);
    };
    preview(*w);
    EXPECT_LE(laid, pages);

    // Each output stopped as soon as the window's thread turns to its events keeps the old
    // file; let run, it writes every page while the window's events are served.
    struct Output {
        const char *name;
        std::function<bool()> run;
    };
    bool printed = false;
    // The same PDF printer as open() gives, without counting, since this test does not check how
    // often it is asked.
    w->AskPrinter = [&](QPrinter &p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(saveAs);
        return true;
    };
    const Output outputs[] = {
        {"pdf", [&] { return w->ExportPdf(); }},
        {"print", [&] {
             const size_t before = boxes.boxes.size();
             printed = false;
             w->BtnPrintClick();
             printed = boxes.boxes.size() == before && home.ReadFile(saveAs).startsWith("%PDF") &&
                       PdfPages(PdfText(saveAs)) == pages;
             return printed;
         }},
    };
    for (const Output &o : outputs) {
        SCOPED_TRACE(o.name);
        saveAs = home.Root() + QStringLiteral("out-%1.pdf").arg(QLatin1String(o.name));
        // The old file at each output's path must survive that output being stopped.
        home.WriteFile(QStringLiteral("out-%1.pdf").arg(QLatin1String(o.name)), "the old file");
        bool stopped = false;
        QTimer::singleShot(0, w.get(), [&] {
            auto *progress = w->findChild<QProgressDialog *>(QStringLiteral("ReportProgress"));
            ASSERT_TRUE(progress) << "no progress while the pages are written";
            EXPECT_EQ(progress->maximum(), 1000);
            auto *stop = progress->findChild<QPushButton *>();
            ASSERT_TRUE(stop);
            stop->click();
            stopped = true;
        });
        EXPECT_FALSE(o.run());
        EXPECT_TRUE(stopped);
        EXPECT_EQ(home.ReadFile(saveAs), "the old file");
        // Only the output's own file may be left in the home root; no other file starting with
        // "out-" may remain from the stopped run.
        EXPECT_EQ(QDir(home.Root()).entryList({QStringLiteral("out-*")}, QDir::Files),
                  QStringList({QFileInfo(saveAs).fileName()}));
        EXPECT_TRUE(boxes.boxes.empty()) << lastBox().toStdString();

        bool writing = true, served = false;
        QTimer::singleShot(0, w.get(), [&] { served = writing; });
        EXPECT_TRUE(o.run()) << lastBox().toStdString();
        writing = false;
        EXPECT_TRUE(served);
        EXPECT_EQ(PdfPages(PdfText(saveAs)), pages);
        EXPECT_TRUE(boxes.boxes.empty()) << lastBox().toStdString();
        // The file and any .txt beside it are removed, so the next output's check on "out-*" finds
        // only its own file.
        QFile::remove(saveAs);
        QFile::remove(saveAs + QStringLiteral(".txt"));
    }
}

// The window, its templates' descriptions and the preview's caption speak the chosen
// language, as the PDF does.
// The preview opens at the width of its page (the whole width of the first page in view,
// no zoom needed) and within the screen (here the platform's small one), with every
// control in view, in each language.
TEST_F(Reporter, ThePreviewOpensAtThePagesWidthWithinTheScreen)
{
    fill();
    const QDateTime month(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);  // wall clock
    const int rows = 30 * 144;                                         // many pages: still laid out once shown
    ASSERT_TRUE(AddValues(12, month, rows, 600, [](int i) { return 20.0 + (i % 1000) * 0.25; }));
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("Rows.tpl"),
                   "[report]\ntitle = Rows\n[table]\ndata = frxDS\ncolumn = T | {T}\ncolumn = V | {V}\n");
    // The built language files are copied into LangDir so OpenLanguageFile can load them.
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
    QDir().mkpath(LangDir);
    for (const char *language : {"English", "Український"}) {
        SCOPED_TRACE(language);
        const QString file = QString::fromUtf8(language) + QStringLiteral(".lng");
        // QFile::copy does not overwrite, so any copy already there is removed first.
        QFile::remove(LangDir + file);
        ASSERT_TRUE(QFile::copy(built + file, LangDir + file));
        // The name is set before OpenLanguageFile, which loads that language's file for the window
        // opened next.
        LanguageName = QString::fromUtf8(language);
        OpenLanguageFile();
        auto w = open();
        chooseDevice(*w, QStringLiteral("Котел-1"));
        setPeriod(*w, month, month.addSecs(qint64(rows) * 600 - 1));
        chooseTemplate(*w, QStringLiteral("Rows"));
        bool ran = false;
        w->RunPreview = [&](ReportPreview &d) {
            ran = true;
            d.show();
            // The available area excludes the platform's panels, so the dialog's frame must fit
            // inside it.
            const QRect screen = d.screen()->availableGeometry();
            // Where it lies is the window system's (a dialog is kept within the screen); its size fits.
            EXPECT_LE(d.frameGeometry().width(), screen.width());
            EXPECT_LE(d.frameGeometry().height(), screen.height());
            // Every control, Stop among them while pages are laid out, lies within the window.
            ASSERT_TRUE(d.BtnStopPages->isVisible()) << "the layout is still running when the preview opens";
            const QWidget *controls[] = {d.BtnFirstPage, d.BtnPreviousPage, d.PageNumber, d.BtnNextPage, d.BtnLastPage,
                                         d.BtnZoomOut, d.BtnZoomIn, d.BtnPrintReport,
                                         d.findChild<QToolButton *>(QStringLiteral("BtnExport")), d.BtnStopPages};
            for (const QWidget *b : controls) {
                ASSERT_TRUE(b);
                EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString() << ": hidden in the tool bar's overflow";
                EXPECT_TRUE(d.rect().contains(QRect(b->mapTo(&d, QPoint(0, 0)), b->size()))) << b->objectName().toStdString();
            }
            // The first page, at the width of its view: the whole width shows, none beyond.
            EXPECT_TRUE(WaitUntil([&] { return d.PagesDrawn() > 0; }, kReporterBound));
            const auto *area = d.findChild<QScrollArea *>(QStringLiteral("PageArea"));
            const auto *page = d.findChild<QWidget *>(QStringLiteral("PageView"));
            ASSERT_TRUE(area && page);
            // The page view is compared with the scroll area's viewport width, the room it has
            // without a horizontal scroll bar.
            const int width = area->viewport()->width();
            const QSizeF paper = ReportPaperSize(w->Prepared()->Template());
            EXPECT_GT(width, 300);
            EXPECT_EQ(page->width(), width);
            constexpr int kAround = 2 * 12;  // the gap the preview leaves about its page
            // The page keeps the paper's shape inside the 24-pixel gap. For example, a viewport
            // 624 wide with 210 by 297 paper gives (624 - 24) × 297 / 210 = 848 after truncation,
            // and a height of 872.
            EXPECT_EQ(page->height(), int((width - kAround) * paper.height() / paper.width()) + kAround);
            // A horizontal maximum of zero means the page is no wider than its view.
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
            // The wait lets the layout finish before the dialog closes.
            EXPECT_TRUE(WaitUntil([&] { return !d.LayingOut(); }, kReporterBound));
        };
        preview(*w);
        EXPECT_TRUE(ran);
    }
    // The language is set back to "none", so later tests are not run in the last language loaded.
    LanguageName = QStringLiteral("none");
    OpenLanguageFile();
}

TEST_F(Reporter, TheChosenLanguageSpeaksInTheWindowAndThePreview)
{
    fill();
    ASSERT_TRUE(AddValues(12, kStart, 5, 60, [](int) { return 3.0; }));
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
    QDir().mkpath(LangDir);
    struct Case {
        // For each language: the language file's name, then the window's caption, the Values
        // template's description, the preview's title, the cancel button's text, the template's
        // shown name and the CSV's header line.
        const char *language, *caption, *description, *preview, *cancel, *values, *csvHead;
    };
    const Case cases[] = {
        {"English", "Report generator", "Values of the chosen channels", "Report preview - Measured values", "Cancel",
         "Values", "Channel;Time;Value;Unit"},
        {"Русский", "Генератор отчетов", "Значения выбранных каналов", "Просмотр отчета - Значения измерений", "Отменить",
         "Значения", "Канал;Время;Значение;Ед. изм."},
        {"Український", "Генератор звітів", "Значення вибраних каналів", "Перегляд звіту - Значення вимірювань",
         "Скасувати", "Значення", "Канал;Час;Значення;Од. вим."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        const QString file = QString::fromUtf8(c.language) + QStringLiteral(".lng");
        // QFile::copy does not overwrite, so the destination is removed first.
        QFile::remove(LangDir + file);
        ASSERT_TRUE(QFile::copy(built + file, LangDir + file));
        LanguageName = QString::fromUtf8(c.language);
        OpenLanguageFile();
        auto w = open();
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(w->BtnCancelReport->text(), QString::fromUtf8(c.cancel));
        chooseDevice(*w, QStringLiteral("Котел-1"));
        setPeriod(*w, kStart, kEnd);
        // The shipped template by its name in the language; its file keeps its own.
        chooseTemplate(*w, QString::fromUtf8(c.values));
        EXPECT_EQ(QFileInfo(w->LoadedPath).fileName(), QStringLiteral("Values.tpl"));
        EXPECT_TRUE(w->DescriptionM->toPlainText().startsWith(QString::fromUtf8(c.description)))
            << w->DescriptionM->toPlainText().toStdString();
        preview(*w);
        EXPECT_EQ(previewTitle, QString::fromUtf8(c.preview));
        // The exports are named as the window lists the report; the CSV's columns are
        // headed as the table shows them.
        QStringList suggested;
        // Records the suggested name and answers with a file of the same name in the home root, so
        // the CSV can be read back by that name.
        w->AskSaveFile = [&](const QString &, const QString &file, const QString &) {
            suggested << file;
            return home.Root() + QFileInfo(file).fileName();
        };
        ASSERT_TRUE(w->ExportPdf());
        ASSERT_TRUE(w->ExportCsv());
        // Both exports are suggested in ExportDir under the name the tree shows for the template,
        // not under its file's name.
        const QString shown = QDir(ExportDir).filePath(QString::fromUtf8(c.values));
        EXPECT_EQ(suggested, QStringList({shown + QStringLiteral(".pdf"), shown + QStringLiteral(".csv")}));
        const QStringList csv = QString::fromUtf8(home.ReadFile(home.Root() + QString::fromUtf8(c.values) + QStringLiteral(".csv")))
                                    .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The header line, then the five values written for channel 12.
        ASSERT_EQ(csv.size(), 1 + 5);
        EXPECT_EQ(csv[0], QString::fromUtf8(c.csvHead));
        EXPECT_TRUE(csv[1].startsWith(QStringLiteral("1 - Подача;"))) << csv[1].toStdString();
    }
    LanguageName = QStringLiteral("none");
    OpenLanguageFile();
}

TEST_F(Reporter, ChartTitlesAndAxisFromTheDeviceChartSettings)
{
    fill();
    ASSERT_TRUE(AddValues(12, kStart, 10, 600, [](int i) { return 20.0 + i; }));
    auto w = open();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    setPeriod(*w, kStart, kEnd);
    chooseTemplate(*w, QStringLiteral("Values"));

    // The main chart's settings file of the device, written under a comma locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Only the left axis's limits are set; the rest of the chart's look keeps its defaults.
    ChartLook look;
    look.leftMinimum = -12.5;
    look.leftMaximum = 250.75;
    // The settings file this device's main chart would use; the report reads its axis from it.
    const QString file = SetChartDir + ChartSettingsFileName(2, domain, device, 0);
    ASSERT_TRUE(SaveChartLook(file, look));
    preview(*w);
    ASSERT_TRUE(w->Prepared()) << lastBox().toStdString();
    const ReportVariables &v = w->Prepared()->Variables();
    // The chart's axis is fixed, and its limits come out with a decimal point even though the file
    // was written under a comma locale.
    EXPECT_EQ(v.values[ReportCatalogue::ChartLeftAxisAuto], "0");
    EXPECT_EQ(v.values[ReportCatalogue::Start], "-12.5");
    EXPECT_EQ(v.values[ReportCatalogue::End], "250.75");
    EXPECT_EQ(v.values[ReportCatalogue::DID], QString::number(device));
    // The report's start time variable as its text is expected, with two spaces between the date
    // and the time.
    EXPECT_EQ(v.values[ReportCatalogue::StartReportTime], "05/03/2026  00:00:00");
    ASSERT_EQ(w->Prepared()->Charts().size(), 1u);
    const ReportChartData &c = w->Prepared()->Charts()[0];
    EXPECT_FALSE(c.leftAuto);
    EXPECT_EQ(c.leftMin, -12.5);
    EXPECT_EQ(c.leftMax, 250.75);
    QStringList titles;
    for (const auto &s : c.series)
        titles << s.title;
    EXPECT_EQ(titles, QStringList({QStringLiteral("1 - Подача"), QStringLiteral("2 - Обратка"),
                                   QStringLiteral("3 - Давление 'P'; --")}));
    // The first series' line width and the count of its values: channel 12 has 10 values in the
    // period.
    EXPECT_EQ(c.series[0].width, 2);
    EXPECT_EQ(c.series[0].values, 10);

    // Garbage in the file: the value counts as missing (0), the log says so.
    home.WriteFile(file.mid(home.Root().size()), "LeftAxis.Minimum = abc\nLeftAxis.Maximum = 80\n");
    preview(*w);
    ASSERT_TRUE(w->Prepared());
    EXPECT_FALSE(w->Prepared()->Charts()[0].leftAuto);
    EXPECT_EQ(w->Prepared()->Charts()[0].leftMin, 0);
    EXPECT_EQ(w->Prepared()->Charts()[0].leftMax, 80);
    // The log names the setting and the text it could not read.
    EXPECT_TRUE(home.ReadFile(DataDir + QStringLiteral("Log.txt")).contains("LeftAxis.Minimum = abc is no number"));

    // Without the file the axis is automatic and _Start and _End are not given.
    QFile::remove(file);
    preview(*w);
    ASSERT_TRUE(w->Prepared());
    EXPECT_EQ(w->Prepared()->Variables().values[ReportCatalogue::ChartLeftAxisAuto], "1");
    // Without the file, the Start and End variables are marked absent rather than given empty.
    EXPECT_FALSE(w->Prepared()->Variables().present[ReportCatalogue::Start]);
    EXPECT_FALSE(w->Prepared()->Variables().present[ReportCatalogue::End]);
    EXPECT_TRUE(w->Prepared()->Charts()[0].leftAuto);
}

TEST_F(Reporter, BadTemplatesGiveAClearMessageInsteadOfAReport)
{
    fill();
    struct Case {
        // The template's file name without .tpl, its text, and a part that both the description
        // and the message must contain.
        const char *file;
        QByteArray text;
        const char *says;
    };
    // A template of 10 000 charts (each would hold every series) is refused too.
    const Case cases[] = {
        {"Broken", "[report]\n[table]\ndata = frxDS\ncolumn = a\n", "line 4: \"column\" needs caption | value"},
        {"Unknown", "[report]\n[table]\ndata = Orders\ncolumn = a | b\n", "unknown data set \"Orders\""},
        {"Creds", "[report]\n[text]\ntext = {_DB_UserName} {_DB_UserPwd}\n", "no database path, user or password"},
        {"Sql", "[report]\n[table]\ndata = frxDS\nsql = DELETE FROM LOG\n", "carries no SQL"},
        {"Charts", "[report]\n" + QByteArray("[chart]\n").repeated(10000), "line 18: more than 16 charts in one template"},
    };
    for (const Case &c : cases)
        home.WriteFile(ReportDir.mid(home.Root().size()) + QLatin1String(c.file) + QStringLiteral(".tpl"), c.text);
    // The channel count taken before the bad templates run; it is compared afterwards to show that
    // none of them changed the database.
    const int64_t rows = TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS"), {}, -1);
    auto w = open();
    for (const Case &c : cases) {
        chooseTemplate(*w, QString::fromLatin1(c.file));
        // The error is shown in the description as soon as the template is chosen, before any
        // preview.
        EXPECT_TRUE(w->DescriptionM->toPlainText().contains(QString::fromUtf8(c.says))) << c.file;
        const size_t before = boxes.boxes.size();
        preview(*w);
        ASSERT_EQ(boxes.boxes.size(), before + 1) << c.file;
        // The message starts with the template's file name and goes on with the parser's text.
        EXPECT_TRUE(lastBox().startsWith(QStringLiteral("Шаблон отчета содержит ошибку: %1.tpl, ").arg(c.file)));
        EXPECT_TRUE(lastBox().contains(QString::fromUtf8(c.says))) << lastBox().toStdString();
        EXPECT_EQ(boxes.boxes.back().icon, MsgBox::Error);
        EXPECT_FALSE(w->Prepared());
    }
    // No bad template reached the preview.
    EXPECT_EQ(previews, 0);
    EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS"), {}, -1), rows);
}

TEST_F(Reporter, BadChoicesAndFailingOutputsLeaveTheWindowUsable)
{
    fill();
    const int bare = AddDevice(domain, QStringLiteral("Без каналов"));
    const int big = AddDevice(domain, QStringLiteral("Большой"));
    int last = 0;
    for (int i = 1; i <= 500; ++i)
        last = AddChannel(big, i, QStringLiteral("Канал %1").arg(i));
    // Values for the 500th channel, so its series in the chart can be checked to hold them.
    ASSERT_TRUE(AddValues(last, kStart, 5, 60, [](int) { return 3.0; }));
    ASSERT_TRUE(AddValues(12, kStart, 5, 60, [](int) { return 3.0; }));
    auto w = open();
    chooseTemplate(*w, QStringLiteral("Values"));

    // A period that ends before it starts.
    chooseDevice(*w, QStringLiteral("Котел-1"));
    // End and start are swapped, so the period ends before it begins.
    setPeriod(*w, kEnd, kStart);
    preview(*w);
    EXPECT_EQ(lastBox(), QStringLiteral("Конец отчетного периода раньше его начала. Отчет не сформирован"));
    EXPECT_FALSE(w->Prepared());
    // The period is set right again for the cases that follow.
    setPeriod(*w, kStart, kEnd);

    // A device without channels: an empty list, a values report saying so, no error report.
    chooseDevice(*w, QStringLiteral("Без каналов"));
    EXPECT_EQ(w->SelectedDeviceId, bare);
    EXPECT_EQ(w->Channels->count(), 0);
    EXPECT_FALSE(w->Btn_sallch->isEnabled());
    const size_t before = boxes.boxes.size();
    preview(*w);
    // The values report of a device without channels is still made, one page long, with no
    // message.
    EXPECT_EQ(boxes.boxes.size(), before);
    ASSERT_TRUE(w->Prepared());
    EXPECT_EQ(w->Prepared()->PageCount(), 1);
    chooseTemplate(*w, QStringLiteral("Errors"));
    preview(*w);
    // The errors report of that device has nothing to show and is refused with an error box.
    EXPECT_EQ(lastBox(), QStringLiteral("Нет данных относящихся к заданному периоду времени. Отчет не сформирован"));
    EXPECT_EQ(boxes.boxes.back().icon, MsgBox::Error);
    EXPECT_FALSE(w->Prepared());

    // 500 channels: all listed and checked, all in the filter.
    chooseDevice(*w, QStringLiteral("Большой"));
    EXPECT_EQ(w->SelectedDeviceId, big);
    ASSERT_EQ(w->Channels->count(), 500);
    // Even the 500th channel is listed and checked.
    EXPECT_EQ(w->Channels->item(499)->checkState(), Qt::Checked);
    ASSERT_EQ(w->ChannelFilter->size(), 500u);
    EXPECT_EQ(w->ChannelFilter->back(), last);
    chooseTemplate(*w, QStringLiteral("Values"));
    // The report is prepared here outside the window, from the loaded template and the current
    // choice, to read its chart series directly.
    PreparedReport values(w->Loaded, w->Choice(), ProgramReportSource());
    ASSERT_EQ(values.Prepare(), PreparedReport::Ok) << values.Error().toStdString();
    ASSERT_EQ(values.Charts()[0].series.size(), 500u);
    // The last series holds the five values written for the last channel.
    EXPECT_EQ(values.Charts()[0].series[499].values, 5);

    // A printer that fails, an export that cannot be written: a message each, and the
    // window goes on.
    chooseDevice(*w, QStringLiteral("Котел-1"));
    preview(*w);
    ASSERT_TRUE(w->Prepared()) << lastBox().toStdString();
    // A path in a folder that does not exist, so the printer and both exports fail on it.
    saveAs = home.Root() + QStringLiteral("missing/folder/out.pdf");
    w->BtnPrintClick();
    EXPECT_TRUE(lastBox().startsWith(QStringLiteral("Отчет не напечатан: the printer could not be started")))
        << lastBox().toStdString();
    // The PDF export fails with a message naming the path.
    EXPECT_FALSE(w->ExportPdf());
    EXPECT_TRUE(lastBox().startsWith(QStringLiteral("Файл не сохранен: ") + saveAs)) << lastBox().toStdString();
    EXPECT_FALSE(w->ExportCsv());
    // No failed export was handed to OpenFile.
    EXPECT_TRUE(opened.isEmpty());
    saveAs = home.Root() + QStringLiteral("out.pdf");
    // With a path that can be written, the same window prints every prepared page.
    w->BtnPrintClick();
    EXPECT_EQ(PdfPages(PdfText(saveAs)), w->Prepared()->PageCount());
}

TEST_F(Reporter, DesignerChecksPreviewsAndSavesTheTemplate)
{
    fill();
    ASSERT_TRUE(AddValues(12, kStart, 5, 60, [](int) { return 3.0; }));
    // An empty template file, which loads as not ok.
    home.WriteFile(ReportDir.mid(home.Root().size()) + QStringLiteral("Mine.tpl"), "");
    auto w = open();
    chooseDevice(*w, QStringLiteral("Котел-1"));
    setPeriod(*w, kStart, kEnd);
    chooseTemplate(*w, QStringLiteral("Mine"));
    EXPECT_FALSE(w->LoadedResult.ok);
    bool ran = false;
    // The designer is run through this hook instead of its own event loop; its return value stands
    // for the dialog's result.
    w->RunDesigner = [&](QDialog &d) {
        ran = true;
        auto &td = dynamic_cast<TReportDesigner &>(d);
        // An empty template starts from the new-template text.
        EXPECT_TRUE(td.TemplateText->toPlainText().startsWith(QStringLiteral("# A new report")));
        // The new-template text passes the check.
        EXPECT_TRUE(td.BtnCheckClick());
        td.TemplateText->setPlainText(QStringLiteral("[report]\ntitle = Мой\n\n[table]\ndata = frxDS\ncolumn = x\n"));
        EXPECT_FALSE(td.BtnCheckClick());
        EXPECT_TRUE(td.LabelState->text().contains(QStringLiteral("line 6")));
        EXPECT_EQ(td.TemplateText->textCursor().blockNumber(), 5);
        // A template that fails its check is not previewed: nothing is prepared and the preview
        // count stays 0.
        td.BtnPreviewTplClick();
        EXPECT_FALSE(w->Preparing());
        EXPECT_EQ(previews, 0);
        td.TemplateText->setPlainText(
            QStringLiteral("[report]\ntitle = Мой\ndescription = Свой\n[table]\ndata = frxDS\ncolumn = x | {V}\n"));
        td.BtnPreviewTplClick();
        // The preview from the designer is prepared in the background like the window's own.
        EXPECT_TRUE(WaitUntil([&] { return !w->Preparing(); }, kReporterBound));
        EXPECT_EQ(previews, 1);
        EXPECT_TRUE(td.BtnSaveClick());
        return 0;
    };
    w->BtnDesignClick();
    EXPECT_TRUE(ran);
    // After the designer closes, the window reloads the saved template and shows its title and
    // description.
    EXPECT_TRUE(w->LoadedResult.ok);
    EXPECT_EQ(w->Loaded.title, QStringLiteral("Мой"));
    EXPECT_EQ(w->DescriptionM->toPlainText(), QStringLiteral("Свой"));
    EXPECT_TRUE(home.ReadFile(ReportDir + QStringLiteral("Mine.tpl")).contains("column = x | {V}"));
}

TEST_F(Reporter, LauncherRunsTheWindowModallyAndSavesOnClose)
{
    fill();
    bool seen = false;
    // A zero-delay timer with no context object runs inside the modal loop that
    // ExecuteReporterWindow starts, where the reporter is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto *w = qobject_cast<TReporter *>(QApplication::activeModalWidget());
        seen = w != nullptr;
        if (w) {
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Генератор отчетов"));
            EXPECT_EQ(w->size(), QSize(977, 573));
            // Closing the window ends its modal loop, so ExecuteReporterWindow returns.
            w->close();
        }
    });
    ExecuteReporterWindow(nullptr);
    EXPECT_TRUE(seen);
    // Closing the window saved its state, as the period's start field in the settings file shows.
    EXPECT_TRUE(IniFile(SettingsIniPath).ValueExists("Reporter", "DayFrom"));
    // Without a database the window says so and is not shown.
    TheDatabase.Close();
    // With the database closed the launcher returns Rejected without showing the window, and
    // leaves a message instead.
    EXPECT_EQ(ExecuteReporterWindow(nullptr), int(QDialog::Rejected));
    EXPECT_EQ(lastBox(), QStringLiteral("База данных не открыта. Отчеты недоступны"));
}

}  // namespace
