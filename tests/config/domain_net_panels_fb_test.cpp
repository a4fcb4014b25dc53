// The domain and network property panels over a real installation: their fills, the
// charts of all their channels, display ranges, the domain's polling switch, names with
// quotes, gating and failed saves.

#include "config/ChartLookControls.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "config/PanelKit.h"
#include "tests/config/PanelFixture.h"
#include "tests/support/Typing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

namespace {

struct DomainPanel : PanelFixture {
    std::unique_ptr<TDomainOptions> panel;
    KlDomain *boiler = nullptr;
    KlDevice *serial = nullptr;
    KlDevice *logger = nullptr;

    void SetUp() override
    {
        PanelFixture::SetUp();
        if (HasFatalFailure())
            return;
        boiler = Domain(QStringLiteral("Boiler house"));
        serial = Device(QStringLiteral("Serial"));
        logger = Device(QStringLiteral("Logger file"));
        ASSERT_TRUE(boiler && serial && logger);
        panel = std::make_unique<TDomainOptions>(&host);
    }
    void TearDown() override
    {
        panel.reset();
        PanelFixture::TearDown();
    }
    // Channels marked for the domain chart: the serial device's first (no colour yet),
    // its hidden second, and the logger's first (a colour of its own).
    void markChannels()
    {
        // The serial device's second channel is the hidden one, so it should never become a
        // series. The logger's first channel is marked too, so that one domain chart takes lines
        // from two devices.
        serial->GetChannel(0)->ChartDom = true;
        serial->GetChannel(1)->ChartDom = true;
        logger->GetChannel(0)->ChartDom = true;
        IniFile ini(SettingsIniPath);
        // The colour is written to the logger channel's section and flushed at once, so the
        // panel's next fill reads it as that channel's own colour (series[1] expects 255).
        ini.WriteInteger(logger->GetChannel(0)->SectionName(), "ColorChartCh", 255);
        ini.UpdateFile();
    }
};

struct NetPanel : PanelFixture {
    std::unique_ptr<TNetOptions> panel;
    void SetUp() override
    {
        PanelFixture::SetUp();
        if (HasFatalFailure())
            return;
        panel = std::make_unique<TNetOptions>(&host);
    }
    void TearDown() override
    {
        panel.reset();
        PanelFixture::TearDown();
    }
};

}  // namespace

// A fill with the chart shown must build the series and set the period without writing anything:
// no settings key and no DOMAINS row may change.
TEST_F(DomainPanel, FillWithTheChartShownWritesNothing)
{
    markChannels();
    KlChannel *first = serial->GetChannel(0);
    // A window the edits cannot show is shown, not taken.
    boiler->Interval = 5000;
    // The domain's row name is read before the fill, so the same query afterwards shows the fill
    // wrote nothing to the database.
    const QString rowBefore = ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), boiler->DomainIdx);
    const auto before = SettingsKeys();
    panel->ShowDomain(&hostPanel, boiler);
    // Changed compares two snapshots of the settings keys; an empty list means the fill added or
    // altered no key, including the out-of-range Interval.
    EXPECT_EQ(Changed(before, SettingsKeys()), QStringList());
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), boiler->DomainIdx), rowBefore);
    // 5000 is left on the domain even though the interval edit cannot hold it, so the fill only
    // shows the stored window.
    EXPECT_EQ(boiler->Interval, 5000);
    // Hidden channels are not drawn; a channel without a colour in its section keeps one of
    // its own from draw to draw.
    ASSERT_EQ(host.chart.series.size(), 2u);
    EXPECT_EQ(host.chart.series[0].channel, first);
    EXPECT_EQ(host.chart.series[0].look.Title, QStringLiteral("Serial: Supply temperature"));
    EXPECT_EQ(host.chart.series[1].look.Colour, 255);
    const int colour = host.chart.series[0].look.Colour;
    // With no ColorChartCh in its section, the serial channel's colour is derived from its channel
    // index by ChannelChartColour. Because nothing is stored, the second fill must derive the same
    // value again.
    EXPECT_EQ(colour, ChannelChartColour(first->ChannelIdx));
    panel->ShowDomain(&hostPanel, boiler);
    EXPECT_TRUE(Changed(before, SettingsKeys()).isEmpty());
    EXPECT_EQ(host.chart.series[0].look.Colour, colour);
    // With the chart hidden the series are left alone and nothing is written.
    host.chartShown = false;
    host.chart.series.clear();
    serial->GetChannel(0)->ChartDom = true;
    panel->ShowDomain(&hostPanel, boiler);
    EXPECT_TRUE(host.chart.series.empty());
    EXPECT_TRUE(panel->isVisible());
    // With the chart hidden, the panel is still shown and the host's chart period is still set
    // from the domain's HistorySpan.
    EXPECT_DOUBLE_EQ(host.chartPeriod, boiler->HistorySpan());
}

TEST_F(DomainPanel, NameAndDescriptionAreSavedWhenTheirEditEnds)
{
    // One LOG row is added and the row count is kept. At the end the count proves the quote-laden
    // name reached the database only as text.
    const int logRows = [&] {
        ModelTestDb::AddLogRows(serial->GetChannel(0)->ChannelIdx, {{QDateTime::currentDateTime(), 3.0}});
        return ModelTestDb::CountRows(QStringLiteral("LOG"));
    }();
    panel->ShowDomain(&hostPanel, boiler);
    const QString evil = QStringLiteral("'; DELETE FROM LOG; --");
    // The string is typed one prefix at a time. Each prefix shows untrimmed in the tree node,
    // while the DOMAINS row gets it trimmed; for example, the prefix "'; " is stored as "';".
    for (int i = 1; i <= evil.size(); ++i) {
        TypeIn(panel->DomainName, evil.left(i));
        EXPECT_EQ(NodeOf(boiler->Node)->text, evil.left(i));
        EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), boiler->DomainIdx),
                  evil.left(i).trimmed());
    }
    TypeIn(panel->DomainDscr, QStringLiteral("Site \"North\"\nline two"));
    // Sixty characters are typed into the name; the reloaded domain must hold only the first
    // fifty.
    TypeIn(panel->DomainName, QString(60, QLatin1Char('d')));  // cut at 50
    const int id = boiler->DomainIdx;
    // A fresh panel is built with no domain shown, so typing into its name edit has no domain to
    // save to and must change nothing.
    panel.reset();
    panel = std::make_unique<TDomainOptions>(&host);
    TypeIn(panel->DomainName, QStringLiteral("ignored"));  // no domain bound: nothing
    // Build rebuilds the model from storage, so the found domain's name and description are what
    // was saved, not what is held in memory.
    Build();
    KlDomain *again = root->FindDomain(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetName(), QString(50, QLatin1Char('d')));
    EXPECT_EQ(again->Description, QStringLiteral("Site \"North\"\nline two"));
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("LOG")), logRows);
}

// At unit index 2 the interval edit tops out at 59, so a 60 is clamped. The clamped value becomes
// the domain's Interval, the chart period and the settings value.
TEST_F(DomainPanel, DisplayRangeStopsAt59AndReloadsEveryChannel)
{
    markChannels();
    panel->ShowDomain(&hostPanel, boiler);
    KlChannel *hidden = serial->GetChannel(1);
    KlChannel *unmarked = logger->GetChannel(1);
    panel->RzComboBoxlMeasInterval->setCurrentIndex(2);
    panel->RzSpinEditlInterval->setValue(60);
    EXPECT_EQ(panel->RzSpinEditlInterval->value(), 59);
    EXPECT_EQ(boiler->Interval, 59);
    EXPECT_EQ(boiler->IntervalMeas, 2);
    EXPECT_DOUBLE_EQ(host.chartPeriod, 59);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadInteger(boiler->SectionName(), "Interval", 0), 59);
    // Every channel of the domain has the window's query; only charted ones are run.
    const QDateTime from = HistoryStart(59);
    // The unmarked logger channel is included in this list: the window's query binding is set on
    // every channel with a node, whether charted or not.
    for (KlChannel *c : {serial->GetChannel(0), unmarked, logger->GetChannel(0)}) {
        EXPECT_EQ(c->QueryBind, KlChannel::QueryBinding::KeyAndTime);
        EXPECT_LE(std::abs(c->QueryFrom.secsTo(from)), 5);
    }
    // The charted line reads the new window; an unmarked channel has no line to load.
    const int line = host.chart.find(serial->GetChannel(0)->ChannelIdx);
    ASSERT_GE(line, 0);
    EXPECT_LE(std::abs(host.chart.series[size_t(line)].loadedFrom.secsTo(from)), 5);
    EXPECT_LT(host.chart.find(unmarked->ChannelIdx), 0);
    EXPECT_NE(hidden->QueryBind, KlChannel::QueryBinding::KeyAndTime);  // hidden: no node in the tree
    EXPECT_LE(std::abs(host.chart.from.secsTo(from)), 5);
}

// Changing a bound must reload the history but keep the series objects, shown by a hand-set title
// that survives.
TEST_F(DomainPanel, ABoundChangeReloadsTheHistoryWithoutRebuildingTheSeries)
{
    markChannels();
    panel->ShowDomain(&hostPanel, boiler);
    ASSERT_EQ(host.chart.series.size(), 2u);
    host.chart.series[0].look.Title = QStringLiteral("kept");
    const int loads = host.chart.loads;
    panel->Look->ChartBoardAuto->setChecked(false);
    panel->Look->ChartBoardHigh->setValue(300);
    EXPECT_EQ(host.chart.series[0].look.Title, QStringLiteral("kept"));
    // Two loads are expected, one for unchecking the automatic bound and one for setting the high
    // bound; leftMax then carries the new 300.
    EXPECT_EQ(host.chart.loads, loads + 2);
    EXPECT_EQ(host.chart.leftMax, 300);
}

TEST_F(DomainPanel, AxisTitles)
{
    KlChannel *a = serial->GetChannel(0);
    KlChannel *b = logger->GetChannel(0);
    KlChannel *c = logger->GetChannel(1);
    // Each case gives the measure kind and unit for channels a, b and c, plus the axis title
    // expected from them.
    struct Case {
        const char *kindA, *unitA, *kindB, *unitB, *kindC, *unitC;
        const char *title;
    };
    // When all kinds and units agree, the title is "kind, unit", or the kind alone if the unit is
    // empty. A differing kind, a differing unit or an empty kind gives an empty title.
    const Case cases[] = {
        {"Температура", "°C", "Температура", "°C", "Температура", "°C", "Температура, °C"},
        {"Давление", "", "Давление", "", "Давление", "", "Давление"},
        {"Температура", "°C", "Давление", "Па", "Температура", "°C", ""},
        {"Температура", "°C", "Температура", "K", "Температура", "°C", ""},
        {"Температура", "°C", "", "", "Температура", "°C", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.title);
        // Every channel of the domain first gets A's kind and unit, so only b and c can make the
        // case differ.
        for (KlDevice *d : host.DomainDevices(boiler))
            for (KlChannel *x : host.DeviceChannels(d)) {
                x->MeasureUnitDscr = QString::fromUtf8(k.kindA);
                x->MeasureUnit = QString::fromUtf8(k.unitA);
            }
        a->MeasureUnitDscr = QString::fromUtf8(k.kindA);
        a->MeasureUnit = QString::fromUtf8(k.unitA);
        b->MeasureUnitDscr = QString::fromUtf8(k.kindB);
        b->MeasureUnit = QString::fromUtf8(k.unitB);
        c->MeasureUnitDscr = QString::fromUtf8(k.kindC);
        c->MeasureUnit = QString::fromUtf8(k.unitC);
        // Every channel counts for the history's title, charted or not.
        panel->ShowDomain(&hostPanel, boiler);
        panel->LoadDomainHistory();
        EXPECT_EQ(host.chart.leftTitle, QString::fromUtf8(k.title));
    }
}

// Three host states are tried: not polling, polling, and polling as a client. Only plain polling
// has the switch start and stop the devices itself.
TEST_F(DomainPanel, PollingSwitch)
{
    struct Case {
        const char *name;
        bool polling, client;
        bool started;  // the switch starts and stops the devices itself
    };
    const Case cases[] = {{"stopped", false, false, false}, {"running", true, false, true}, {"client", true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.polling = c.polling;
        host.client = c.client;
        // Each case resets DoRequest to true and stops the domain's devices, so every case starts
        // from the same state.
        boiler->DoRequest = true;
        for (KlDevice *d : dispatcher->DevicesOf(boiler))
            d->StopRequest();
        // A status suffix and a stale channel caption are put in place, so the test can see the
        // switch restore the node texts.
        serial->StatusText = QStringLiteral(" ¤ poll");
        NodeOf(serial->Node)->text = QStringLiteral("Serial ¤ poll");
        NodeOf(serial->GetChannel(0)->Node)->text = QStringLiteral("stale");
        panel->ShowDomain(&hostPanel, boiler);
        ASSERT_TRUE(panel->DomRqst->isChecked());
        panel->FlipRequest();  // off
        EXPECT_FALSE(boiler->DoRequest);
        EXPECT_EQ(host.treeEnableCaption, QStringLiteral("Опрос выключен"));
        // A cut node marks the domain as switched off in the tree.
        EXPECT_TRUE(NodeOf(boiler->Node)->cut);
        IniFile ini(SettingsIniPath);
        // The default of true means a missing key would fail this check, so the false really was
        // written.
        EXPECT_FALSE(ini.ReadBool(boiler->SectionName(), "DoRequest", true));
        // The domain stopped its devices in any case; the nodes follow.
        EXPECT_FALSE(serial->Requesting);
        // When the switch does not start the devices itself, the device node is cut along with the
        // domain's.
        if (!c.started) {
            EXPECT_TRUE(NodeOf(serial->Node)->cut);
        }
        EXPECT_EQ(NodeOf(serial->GetChannel(0)->Node)->text, QStringLiteral("Supply temperature"));
        if (c.started) {
            EXPECT_EQ(NodeOf(serial->Node)->text, QStringLiteral("Serial"));
        }
        panel->FlipRequest();  // on
        EXPECT_TRUE(boiler->DoRequest);
        EXPECT_EQ(host.treeEnableCaption, QStringLiteral("Опрос включен"));
        EXPECT_FALSE(NodeOf(serial->Node)->cut);
        // After switching on, the serial device is requesting only in the case where the switch
        // starts devices.
        EXPECT_EQ(serial->Requesting, c.started);
        // The device is stopped so the next case does not begin with it still requesting.
        serial->StopRequest();
    }
}

TEST_F(DomainPanel, InvertedBoundsAreAnsweredAtEveryFill)
{
    {
        IniFile ini(SettingsIniPath);
        // Max and min are both stored as 5, so the stored bounds are inverted or empty.
        ini.WriteFloat(boiler->SectionName(), "ChartAxesYMax", 5);
        ini.WriteFloat(boiler->SectionName(), "ChartAxesYMin", 5);
        ini.UpdateFile();
    }
    panel->ShowDomain(&hostPanel, boiler);
    // The box changes during the fill (its handler acts then) and the last step runs it again.
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_FALSE(panel->Look->ChartBoardAuto->isChecked());
    // Both boxes come from the same bounds. Afterwards automatic scaling is off and the axis shows
    // -50..500, while the file keeps 5 and gains no ChartAxesYAuto key.
    EXPECT_EQ(host.chart.leftMin, -50);
    EXPECT_EQ(host.chart.leftMax, 500);
    // Answered, not written.
    IniFile ini(SettingsIniPath);
    EXPECT_FALSE(ini.ValueExists(boiler->SectionName(), "ChartAxesYAuto"));
    EXPECT_EQ(ini.ReadFloat(boiler->SectionName(), "ChartAxesYMax", 0), 5);
}

TEST_F(DomainPanel, GatingAndFailedSaves)
{
    // Outside administrator mode, the fill disables both panels, the polling switch and the
    // interval edit.
    AdminMode = false;
    panel->ShowDomain(&hostPanel, boiler);
    for (QWidget *w : {panel->RzPanelParam, panel->RzPanelGraph, static_cast<QWidget *>(panel->DomRqst),
                       static_cast<QWidget *>(panel->RzSpinEditlInterval)})
        EXPECT_FALSE(w->isEnabled());
    AdminMode = true;
    // PageControlDomChange re-applies the gating without a new fill, so switching the mode back
    // enables the four widgets again.
    panel->PageControlDomChange();
    for (QWidget *w : {panel->RzPanelParam, panel->RzPanelGraph, static_cast<QWidget *>(panel->DomRqst),
                       static_cast<QWidget *>(panel->RzSpinEditlInterval)})
        EXPECT_TRUE(w->isEnabled());
    // With the database closed, the name save fails. The failure is reported three ways: the
    // status text, a property on the edit, and a log line naming the DOMAINS row.
    TheDatabase.Close();
    TypeIn(panel->DomainName, QStringLiteral("Lost"));
    EXPECT_EQ(panel->Status()->text(), QStringLiteral("Изменение не сохранено: ошибка записи в базу данных"));
    EXPECT_TRUE(panel->DomainName->property("zarviSaveFailed").toBool());
    EXPECT_TRUE(Log().contains(QStringLiteral("Not saved: DOMAINS row %1").arg(boiler->DomainIdx)));
    // This is asserted because the settings-file check below needs the database back.
    ASSERT_TRUE(TheDatabase.Open());
    // A broken settings folder makes the interval write fail, which the status reports with the
    // file message.
    BreakSettingsFolder();
    panel->RzSpinEditlInterval->setValue(7);
    EXPECT_EQ(panel->Status()->text(), QStringLiteral("Изменение не сохранено: файл настроек недоступен для записи"));
    RestoreSettingsFolder();
    TypeIn(panel->DomainName, QStringLiteral("Found"));
    // The first save that succeeds hides the status again. No message box was raised by any
    // failure.
    EXPECT_TRUE(panel->Status()->isHidden());
    EXPECT_TRUE(boxes.boxes.empty());
}

// The network fill should read its name, theme, points flag and interval from the settings and
// write nothing back.
TEST_F(NetPanel, FillReadsNetAndWritesNothing)
{
    KlDevice *serial = Device(QStringLiteral("Serial"));
    KlDevice *demo = Device(QStringLiteral("Demo"));
    serial->GetChannel(0)->ChartNet = true;
    // As with the domain panel, the hidden second serial channel is marked but must not be drawn,
    // leaving two series.
    serial->GetChannel(1)->ChartNet = true;  // hidden
    demo->GetChannel(1)->ChartNet = true;
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("Net", "NetName", "Plant 'West'");
        ini.WriteInteger("Net", "ThemeNet", 3);
        ini.WriteBool("Net", "PointsChartNet", true);
        // The interval and its unit index live in the GLOBAL_NET section, not in Net.
        ini.WriteInteger("GLOBAL_NET", "Interval", 5);
        ini.WriteInteger("GLOBAL_NET", "IntervalMeas", 3);
        ini.WriteInteger(demo->GetChannel(1)->SectionName(), "ColorChartCh", 0x00FF00);
        ini.UpdateFile();
    }
    const auto before = SettingsKeys();
    panel->ShowRootOptions(&hostPanel);
    EXPECT_EQ(Changed(before, SettingsKeys()), QStringList());
    EXPECT_EQ(panel->NetName->text(), QStringLiteral("Plant 'West'"));
    // No NetDscr key was written, so the description shown comes from the panel itself.
    EXPECT_EQ(panel->NetDscr->toPlainText(), QStringLiteral("Глобальная сеть"));
    EXPECT_EQ(host.netInterval, 5);
    EXPECT_EQ(host.netIntervalMeas, 3);
    EXPECT_EQ(panel->RzSpinEditlInterval->value(), 5);
    // The interval 5 at unit index 3 gives a chart period of 5/24.
    EXPECT_DOUBLE_EQ(host.chartPeriod, 5.0 / 24);
    EXPECT_EQ(host.chart.theme, 3);
    ASSERT_EQ(host.chart.series.size(), 2u);
    // Network series titles put the domain name before the device name and the channel name.
    EXPECT_EQ(host.chart.series[0].look.Title, QStringLiteral("Boiler house: Serial: Supply temperature"));
    EXPECT_EQ(host.chart.series[1].look.Title, QStringLiteral("Pump station: Demo: ") + demo->GetChannel(1)->GetName());
    EXPECT_EQ(host.chart.series[0].look.Colour, ChannelChartColour(serial->GetChannel(0)->ChannelIdx));
    EXPECT_EQ(host.chart.series[1].look.Colour, 0x00FF00);
    EXPECT_TRUE(host.chart.series[0].look.Points);
    // The data: every channel reached has the network's window; charted ones are bound.
    EXPECT_TRUE(host.chart.series[0].loadedFrom.isValid());
    // The Ethernet device's channel is not charted. It still gets the window's KeyAndTime binding,
    // but its query is not opened.
    EXPECT_EQ(Device(QStringLiteral("Ethernet"))->GetChannel(0)->QueryBind, KlChannel::QueryBinding::KeyAndTime);
    EXPECT_FALSE(Device(QStringLiteral("Ethernet"))->GetChannel(0)->QueryOpen);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(NetPanel, NameRangeAndGating)
{
    panel->ShowRootOptions(&hostPanel);
    // The typed name goes both to the host's network text and to [Net] NetName.
    TypeIn(panel->NetName, QStringLiteral("Ab"));
    EXPECT_EQ(host.networkText, QStringLiteral("Ab"));
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString("Net", "NetName", QString()), QStringLiteral("Ab"));
    TypeIn(panel->NetDscr, QStringLiteral("All sites"));
    panel->RzComboBoxlMeasInterval->setCurrentIndex(1);
    // At unit index 1 the interval edit stops at 1000, so 1500 is clamped. This gives a chart
    // period of 31000.
    panel->RzSpinEditlInterval->setValue(1500);
    EXPECT_EQ(panel->RzSpinEditlInterval->value(), 1000);
    EXPECT_EQ(host.netInterval, 1000);
    EXPECT_EQ(host.netIntervalMeas, 1);
    EXPECT_DOUBLE_EQ(host.chartPeriod, 31000);
    // A second IniFile reads the file as it stands after the panel's writes.
    IniFile after(SettingsIniPath);
    EXPECT_EQ(after.ReadInteger("GLOBAL_NET", "Interval", 0), 1000);
    EXPECT_EQ(after.ReadString("Net", "NetDscr", QString()), QStringLiteral("All sites"));
    // Administrator mode ends without a new fill: every tab is read-only, the information
    // tab too.
    AdminMode = false;
    panel->PageControlNetChange();
    EXPECT_FALSE(panel->RzPanelInfo->isEnabled());
    EXPECT_FALSE(panel->RzPanelParam->isEnabled());
    EXPECT_FALSE(panel->RzPanelGraph->isEnabled());
    AdminMode = true;
    panel->PageControlNetChange();
    EXPECT_TRUE(panel->RzPanelInfo->isEnabled());
    // The settings file cannot be written: the name edit says so.
    BreakSettingsFolder();
    // The save fails while the folder is broken. The failure is logged with its section and key,
    // and shown on the edit and in the status.
    TypeIn(panel->NetName, QStringLiteral("Abc"));
    EXPECT_TRUE(panel->NetName->property("zarviSaveFailed").toBool());
    EXPECT_FALSE(panel->Status()->isHidden());
    RestoreSettingsFolder();
    EXPECT_TRUE(Log().contains(QStringLiteral("Not saved: [Net] NetName")));
    // The next save that succeeds hides the status.
    TypeIn(panel->NetName, QStringLiteral("Abcd"));
    EXPECT_TRUE(panel->Status()->isHidden());
}
