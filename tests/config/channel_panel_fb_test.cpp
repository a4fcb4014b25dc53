// The channel property panel over a real installation: what its fill writes, its change
// handlers, the history side (display range, data tab, chart look), the store's updates,
// failed saves and bad input.

#include "core/ShownTime.h"
#include "config/ChannelOptionsFrame.h"
#include "config/ChartLookControls.h"
#include "config/HistoryTable.h"
#include "config/PanelKit.h"
#include "core/AlarmSound.h"
#include "core/StoreValue.h"
#include "tests/config/PanelFixture.h"
#include "tests/support/Typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

namespace {

// Puts a channel options panel on the fixture's host, registers it in TheModelServices, and takes
// channel 0 of the device "Serial" as the channel most tests edit.
struct ChannelPanel : PanelFixture {
    std::unique_ptr<TChanOptions> panel;
    KlDevice *serial = nullptr;
    KlChannel *supply = nullptr;

    void SetUp() override
    {
        PanelFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this check stops a
        // panel from being built over a missing database or model.
        if (HasFatalFailure())
            return;
        makePanel();
        serial = Device(QStringLiteral("Serial"));
        ASSERT_TRUE(serial);
        supply = serial->GetChannel(0);
        ASSERT_TRUE(supply);
    }
    void TearDown() override
    {
        // The panel is destroyed before the base TearDown drops the model and closes the database,
        // so it never outlives the channels it shows.
        panel.reset();
        PanelFixture::TearDown();
    }
    void makePanel()
    {
        // The previous panel is destroyed when the new one is assigned, and the service pointer is
        // moved to the new one in the next step.
        panel = std::make_unique<TChanOptions>(&host);
        TheModelServices.ChanOptions = panel.get();
    }
    void show(KlChannel *c, int page = TChanOptions::TabInfo)
    {
        // The page the host reports is preset before the panel is filled, so each test opens the
        // panel with the host reporting the tab it wants.
        host.pageChannel = page;
        panel->ShowChannel(&hostPanel, c);
    }
    QString channelRow(const char *column) const
    {
        // The column name is spliced into the SQL text while the channel index is bound as a
        // parameter; the result comes back as text.
        return ModelTestDb::ReadText(QStringLiteral("SELECT %1 FROM CHANNELS WHERE CHANNEL_IDX=?").arg(QLatin1String(column)),
                                     supply->ChannelIdx);
    }
};

// Records each file path played and reports success only if the file exists, so a missing file
// takes the panel's fallback path. Default-sound plays and stops are only counted.
struct FakeSound : SoundPlayer {
    QStringList files;
    int wavs = 0;
    int stops = 0;
    bool PlayFile(const QString &path) override
    {
        files << path;
        return QFile::exists(path);
    }
    bool PlayWav(const QByteArray &) override
    {
        ++wavs;
        return true;
    }
    void Stop() override { ++stops; }
};

}  // namespace

// Shows every channel of Serial on three tabs and checks that no settings key, in-memory field or
// database column changes. The panel's display is then checked against the keys stored beforehand.
TEST_F(ChannelPanel, FillWritesNothing)
{
    // Stored chart keys that the fill reads; the channel's own unit differs from the kind
    // list's, and the unit edit shows the channel's own.
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool(supply->SectionName(), "ChartAxesYAuto", false);
        ini.WriteFloat(supply->SectionName(), "ChartAxesYMax", 90);
        ini.WriteFloat(supply->SectionName(), "ChartAxesYMin", 10);
        ini.WriteString(supply->SectionName(), "AlarmHigh", "/x/high.wav");
        ini.UpdateFile();
    }
    // Set only in memory, not in the database row, so the edit can only show "K" if it takes the
    // channel's own unit.
    supply->MeasureUnit = QStringLiteral("K");
    // A window the edits cannot show and a kind missing from the list are shown, not taken.
    KlChannel *other = serial->GetChannel(2);
    other->Interval = 5000;
    other->IntervalMeas = 9;
    other->MeasureUnitDscr = QStringLiteral("Vibration");
    // The four columns are joined into one string, so a change to any of them makes the comparison
    // at the end fail.
    const QString rowBefore = channelRow("NAME") + channelRow("MEASURE_UNIT") + channelRow("MEASURE_UNIT_DSCR") +
                              channelRow("WORKING_RANGE_HI");
    for (int page : {int(TChanOptions::TabInfo), int(TChanOptions::TabData), int(TChanOptions::TabChart)}) {
        for (int i = 0; i < serial->ChannelCount(); ++i) {
            KlChannel *c = serial->GetChannel(i);
            // A fresh snapshot is taken for each channel on each tab, so a write by any single
            // fill shows up on that fill's own check.
            const auto before = SettingsKeys();
            const int interval = c->Interval;
            const int intervalMeas = c->IntervalMeas;
            const QString unit = c->MeasureUnit;
            const QString kind = c->MeasureUnitDscr;
            show(c, page);
            EXPECT_EQ(Changed(before, SettingsKeys()), QStringList()) << page;
            EXPECT_EQ(c->Interval, interval);
            EXPECT_EQ(c->IntervalMeas, intervalMeas);
            EXPECT_EQ(c->MeasureUnit, unit);
            EXPECT_EQ(c->MeasureUnitDscr, kind);
        }
    }
    EXPECT_EQ(channelRow("NAME") + channelRow("MEASURE_UNIT") + channelRow("MEASURE_UNIT_DSCR") + channelRow("WORKING_RANGE_HI"),
              rowBefore);
    // The panel shows what it read; once shown, its automatic-scale box reached the axis:
    // manual bounds.
    show(supply);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->Look->ChartBoardAuto->isChecked());
    EXPECT_EQ(panel->Look->ChartBoardHigh->value(), 90);
    EXPECT_FALSE(host.chart.leftAuto);
    // The stored bounds, 10..90 with automatic scaling off, reach the fake axis once the panel is
    // shown.
    EXPECT_EQ(host.chart.leftMin, 10);
    EXPECT_EQ(host.chart.leftMax, 90);
    EXPECT_EQ(panel->SoundEdits[0]->text(), QStringLiteral("/x/high.wav"));
    EXPECT_EQ(panel->ChName->text(), QStringLiteral("Supply temperature"));
    EXPECT_EQ(panel->RzComboBoxParam->currentText(), QStringLiteral("Температура"));
    EXPECT_EQ(panel->RzEditUnit->text(), QStringLiteral("K"));
    EXPECT_EQ(supply->MeasureUnit, QStringLiteral("K"));
    // A kind the list does not know keeps its unit too.
    other->MeasureUnit = QStringLiteral("mm/s");
    show(other);
    EXPECT_EQ(panel->RzEditUnit->text(), QStringLiteral("mm/s"));
    EXPECT_EQ(other->MeasureUnit, QStringLiteral("mm/s"));
    show(supply);
    // The axis title is the kind, a comma and the channel's own unit, not the unit the kind list
    // suggests.
    EXPECT_EQ(host.chart.leftTitle, QStringLiteral("Температура, K"));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ChannelPanel, WithoutHostPanelOrChannelNothingHappens)
{
    const auto before = SettingsKeys();
    // A null host panel and a null channel are both ignored: the panel stays hidden, holds no
    // channel and writes no settings.
    panel->ShowChannel(nullptr, supply);
    panel->ShowChannel(&hostPanel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->Channel(), nullptr);
    EXPECT_TRUE(Changed(before, SettingsKeys()).isEmpty());
}

TEST_F(ChannelPanel, ChannelWithoutStoredChartKeysShowsTheDefaults)
{
    show(supply, TChanOptions::TabChart);
    EXPECT_TRUE(panel->Look->ChartBoardAuto->isChecked());
    EXPECT_FALSE(panel->Look->ChartBoardHigh->isEnabled());
    // With no stored keys, the bounds shown are -50 and 500 and automatic scaling is on, so the
    // high edit is disabled.
    EXPECT_EQ(panel->Look->ChartBoardLow->value(), -50);
    EXPECT_EQ(panel->Look->ChartBoardHigh->value(), 500);
    // The colour the channel's line has on every chart.
    EXPECT_EQ(ColourBoxValue(panel->cbColorChartCh), ChannelChartColour(supply->ChannelIdx));
    EXPECT_EQ(panel->WidthLineChartCh->value(), 2);
    EXPECT_EQ(panel->ComboBoxStyle->currentIndex(), 0);
    EXPECT_FALSE(panel->Look->CheckBox3D->isChecked());
    EXPECT_EQ(panel->Look->ComboBoxTheme->currentIndex(), 0);
    EXPECT_EQ(host.chart.theme, 5);  // item 0 applies item 5
    EXPECT_FALSE(panel->Look->CheckBoxMarker->isChecked());
    EXPECT_FALSE(panel->Look->CheckBoxPoints->isChecked());
    EXPECT_TRUE(host.chart.leftAuto);
    // The chart shows the channel alone, titled by device and channel, with the panel's look.
    ASSERT_EQ(host.chart.series.size(), 1u);
    EXPECT_EQ(host.chart.series[0].channel, supply);
    EXPECT_EQ(host.chart.series[0].look.Title, QStringLiteral("Serial: Supply temperature"));
    EXPECT_EQ(host.chart.series[0].look.Colour, ChannelChartColour(supply->ChannelIdx));
}

TEST_F(ChannelPanel, ACustomColourIsLabelledAsTheColourItIs)
{
    // Stored in the platform's order (0x00BBGGRR): light cyan, red 0x85, green 0xFD, blue 0xF5.
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(supply->SectionName(), "ColorChartCh", 0xF5FD85);
    }
    show(supply, TChanOptions::TabChart);
    EXPECT_EQ(ColourBoxValue(panel->cbColorChartCh), 0xF5FD85);
    // The label reverses the stored byte order into #RRGGBB, so 0xF5FD85 reads "#85fdf5".
    EXPECT_EQ(panel->cbColorChartCh->currentText(), QStringLiteral("#85fdf5"));
    // Samples the centre pixel of the 16x12 icon to check that the swatch is painted in the same
    // colour the label names.
    EXPECT_EQ(panel->cbColorChartCh->itemIcon(panel->cbColorChartCh->currentIndex()).pixmap(16, 12).toImage().pixelColor(8, 6),
              QColor(0x85, 0xFD, 0xF5));
}

TEST_F(ChannelPanel, GarbageChartKeysGiveTheDefaults)
{
    {
        IniFile ini(SettingsIniPath);
        const QString s = supply->SectionName();
        ini.WriteString(s, "ChartAxesYMax", "zz");
        ini.WriteString(s, "ChartAxesYMin", "1e");
        ini.WriteString(s, "ThemeCh", "42");
        ini.WriteString(s, "StyleLineChartCh", "9");
        ini.WriteString(s, "WidthLineChartCh", "-3");
        ini.WriteString(s, "ColorChartCh", "blue");
        ini.WriteString(s, "MarkerChartCh", "maybe");
        ini.UpdateFile();
    }
    show(supply, TChanOptions::TabChart);
    EXPECT_EQ(panel->Look->ChartBoardHigh->value(), 500);
    EXPECT_EQ(panel->Look->ChartBoardLow->value(), -50);
    EXPECT_TRUE(panel->Look->ChartBoardAuto->isChecked());
    EXPECT_EQ(panel->Look->ComboBoxTheme->currentIndex(), 0);  // outside the list: item 0
    EXPECT_EQ(panel->ComboBoxStyle->currentIndex(), 0);
    // The stored width of -3 is shown as 1, not as the default width of 2 that a channel without
    // the key gets.
    EXPECT_EQ(panel->WidthLineChartCh->value(), 1);
    EXPECT_EQ(ColourBoxValue(panel->cbColorChartCh), ChannelChartColour(supply->ChannelIdx));
    EXPECT_FALSE(panel->Look->CheckBoxMarker->isChecked());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ChannelPanel, BoundsCases)
{
    // When the stored maximum is not above the minimum, one message is shown, automatic scaling is
    // unchecked and the axis falls back to -50..500, while the edits keep the stored numbers. In
    // the "inverted" case (max 10, min 20), the axis gets -50..500 but the high edit still shows
    // 10.
    struct Case {
        const char *name;
        double storedMax, storedMin;
        bool storedAuto;
        bool autoShown;
        int messages;
        double axisMin, axisMax;
    };
    const Case cases[] = {
        {"manual", 120, -10, false, false, 0, -10, 120},
        {"automatic", 120, -10, true, true, 0, -10, 120},
        {"inverted", 10, 20, true, false, 1, -50, 500},
        {"equal", 30, 30, true, false, 1, -50, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            IniFile ini(SettingsIniPath);
            ini.WriteFloat(supply->SectionName(), "ChartAxesYMax", c.storedMax);
            ini.WriteFloat(supply->SectionName(), "ChartAxesYMin", c.storedMin);
            ini.WriteBool(supply->SectionName(), "ChartAxesYAuto", c.storedAuto);
            ini.UpdateFile();
        }
        // The chart and the message list are reset for each case, so the bounds and message counts
        // of one case cannot carry into the next.
        host.chart = FakeChart{};
        boxes.boxes.clear();
        show(supply, TChanOptions::TabChart);
        EXPECT_EQ(panel->Look->ChartBoardAuto->isChecked(), c.autoShown);
        EXPECT_EQ(int(boxes.boxes.size()), c.messages);
        if (c.messages) {
            EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Верхняя граница графика меньше нижней. Используем значения по умолчанию"));
        }
        if (!c.autoShown) {
            EXPECT_EQ(host.chart.leftMin, c.axisMin);
            EXPECT_EQ(host.chart.leftMax, c.axisMax);
            // The edits keep the stored values.
            EXPECT_EQ(panel->Look->ChartBoardHigh->value(), c.storedMax);
            EXPECT_TRUE(panel->Look->ChartBoardHigh->isEnabled());
        }
        // Shown, not written.
        IniFile ini(SettingsIniPath);
        // The fallback is the opposite of the stored flag, so a missing key would fail the check
        // instead of passing by default.
        EXPECT_EQ(ini.ReadBool(supply->SectionName(), "ChartAxesYAuto", !c.storedAuto), c.storedAuto);
    }
    // A high bound typed below the axis minimum changes neither the chart nor the file.
    panel->Look->ChartBoardAuto->setChecked(false);
    const auto before = SettingsKeys();
    const double min = host.chart.leftMin;
    const double max = host.chart.leftMax;
    // This is five below the axis minimum, which the high-bound handler must refuse.
    panel->Look->ChartBoardHigh->setValue(min - 5);
    EXPECT_EQ(host.chart.leftMax, max);
    EXPECT_TRUE(Changed(before, SettingsKeys()).isEmpty());
    // A valid one is applied and written.
    panel->Look->ChartBoardHigh->setValue(min + 5);
    EXPECT_EQ(host.chart.leftMax, min + 5);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadFloat(supply->SectionName(), "ChartAxesYMax", 0), min + 5);
}

TEST_F(ChannelPanel, ChartLookHandlersWriteOnlyTheirOwnKey)
{
    show(supply, TChanOptions::TabChart);
    // Upper-cased because SettingsKeys upper-cases section names in the keys it builds.
    const QString s = supply->SectionName().toUpper();
    struct Step {
        const char *key;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"ColorChartCh", [&] { SetColourBoxValue(panel->cbColorChartCh, 0x0000FF); }},
        {"WidthLineChartCh", [&] { panel->WidthLineChartCh->setValue(5); }},
        {"StyleLineChartCh", [&] { panel->ComboBoxStyle->setCurrentIndex(3); }},
        {"3DChartCh", [&] { panel->Look->CheckBox3D->setChecked(true); }},
        {"ThemeCh", [&] { panel->Look->ComboBoxTheme->setCurrentIndex(2); }},
        {"MarkerChartCh", [&] { panel->Look->CheckBoxMarker->setChecked(true); }},
        {"PointsChartCh", [&] { panel->Look->CheckBoxPoints->setChecked(true); }},
        {"ChartAxesYAuto", [&] { panel->Look->ChartBoardAuto->setChecked(false); }},
        {"ChartAxesYMin", [&] { panel->Look->ChartBoardLow->setValue(-20); }},
    };
    for (const Step &step : steps) {
        const auto before = SettingsKeys();
        step.act();
        // Each step must change exactly the single key "[SECTION] key" and nothing else, so a
        // handler that writes two keys fails here.
        EXPECT_EQ(Changed(before, SettingsKeys()), QStringList{QStringLiteral("[%1] %2").arg(s, QLatin1String(step.key))});
    }
    IniFile ini(SettingsIniPath);
    // SetColourBoxValue(0x0000FF) is stored as the integer 255.
    EXPECT_EQ(ini.ReadInteger(supply->SectionName(), "ColorChartCh", 0), 0xFF);
    EXPECT_EQ(ini.ReadInteger(supply->SectionName(), "ThemeCh", 0), 2);
    ASSERT_EQ(host.chart.series.size(), 1u);
    const ChannelSeriesLook &look = host.chart.series[0].look;
    EXPECT_EQ(look.Colour, 0xFF);
    EXPECT_EQ(look.Width, 5);
    EXPECT_EQ(look.Style, 3);
    EXPECT_TRUE(look.Marks);
    EXPECT_TRUE(look.Points);
    EXPECT_EQ(host.chart.theme, 2);
    // Theme item 0 applies item 5's theme and stores 0.
    panel->Look->ComboBoxTheme->setCurrentIndex(0);
    EXPECT_EQ(host.chart.theme, 5);
    IniFile again(SettingsIniPath);
    EXPECT_EQ(again.ReadInteger(supply->SectionName(), "ThemeCh", -1), 0);
}

TEST_F(ChannelPanel, KindsAndUnits)
{
    show(supply);
    // The cases run in order on one channel, and each starts from the unit left by the one before.
    // An unknown kind keeps the current unit, so after "State" cleared it, "Unknown kind" shows an
    // empty unit.
    struct Case {
        const char *kind;
        const char *unitShown;
        bool unitEnabled;
        bool stateShown;
        const char *title;
    };
    const Case cases[] = {
        {"Давление", "Па", true, false, "Давление, Па"},
        {"Состояние", "", false, true, "Состояние"},
        {"Стан", "", false, true, "Стан"},
        {"State", "", false, true, "State"},
        {"Unknown kind", "", true, false, "Unknown kind"},
        {"", "", true, false, ""},
        {"Температура", "°С", true, false, "Температура, °С"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        panel->RzComboBoxParam->setEditText(QString::fromUtf8(c.kind));
        EXPECT_EQ(panel->RzEditUnit->text(), QString::fromUtf8(c.unitShown));
        EXPECT_EQ(panel->RzEditUnit->isEnabled(), c.unitEnabled);
        EXPECT_EQ(panel->EditStateOn->isVisibleTo(panel.get()), c.stateShown);
        EXPECT_EQ(panel->LabelOff->isVisibleTo(panel.get()), c.stateShown);
        EXPECT_EQ(host.chart.leftTitle, QString::fromUtf8(c.title));
        // The channel's fields follow the edit at once, with no separate apply step.
        EXPECT_EQ(supply->MeasureUnitDscr, QString::fromUtf8(c.kind));
        EXPECT_EQ(supply->MeasureUnit, QString::fromUtf8(c.unitShown));
        // Saved: the row holds the kind and unit as typed.
        EXPECT_EQ(channelRow("MEASURE_UNIT_DSCR"), QString::fromUtf8(c.kind));
    }
    // The monitor tile hears of the kind and unit.
    ASSERT_FALSE(host.indicators.empty());
    EXPECT_EQ(host.indicators.back().param, QStringLiteral("Температура"));
}

TEST_F(ChannelPanel, EditsAreStoredAndSavedAtOnce)
{
    show(supply);
    // The tree node of the channel is renamed as the name is typed.
    TypeIn(panel->ChName, QStringLiteral("Tank 'A'"));
    EXPECT_EQ(NodeOf(supply->Node)->text, QStringLiteral("Tank 'A'"));
    // Text with quotes and a statement separator must come back from the DESCRIPTION column
    // unchanged.
    TypeIn(panel->ChDescr, QStringLiteral("x'); DELETE FROM LOG; --"));
    panel->FactoryNameChannel->setPlainText(QString(80, QLatin1Char('f')));  // cut at 50
    panel->RzEditSerialNumbCh->setText(QStringLiteral("SN\t\"7\""));
    panel->WRH->setValue(150.25);
    // 150.25 is exactly representable as a float, so exact equality is valid here.
    EXPECT_EQ(supply->WorkingRangeHi, 150.25f);
    EXPECT_EQ(channelRow("NAME"), QStringLiteral("Tank 'A'"));
    // The factory name is stored in the NAME_SHORT column and cut from 80 characters to 50.
    EXPECT_EQ(channelRow("NAME_SHORT"), QString(50, QLatin1Char('f')));
    EXPECT_EQ(channelRow("DESCRIPTION"), QStringLiteral("x'); DELETE FROM LOG; --"));
    EXPECT_EQ(channelRow("FACTORY_NUMB"), QStringLiteral("SN\t\"7\""));
    // A name typed beyond its limit is cut at 50.
    TypeIn(panel->ChName, QString(70, QLatin1Char('n')));
    EXPECT_EQ(supply->Name.size(), 50);
    // The monitor tile's channel name follows.
    EXPECT_EQ(host.indicators.back().channel, QString(50, QLatin1Char('n')));
    // The chart's first series is retitled.
    ASSERT_FALSE(host.chart.series.empty());
    EXPECT_EQ(host.chart.series[0].look.Title, QStringLiteral("Serial: ") + QString(50, QLatin1Char('n')));
    // The period and wait of a channel polled by itself.
    ASSERT_FALSE(serial->MassRequest);
    panel->RqstPeriod->setValue(45);
    panel->WaitAnswer->setValue(900);
    EXPECT_EQ(supply->RequestInterval, 45);
    // Setting the period also restarts the channel's countdown at the new value.
    EXPECT_EQ(supply->Countdown, 45);
    EXPECT_EQ(supply->WaitInterval, 900);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadInteger(supply->SectionName(), "RequestInterval", 0), 45);
    // The status line stays hidden because every save in this test succeeded.
    EXPECT_TRUE(panel->Status()->isHidden());
}

TEST_F(ChannelPanel, ChannelOfAWholeDevicePollKeepsItsPeriod)
{
    // Set before the panel is filled, so the fill locks the per-channel polling controls.
    serial->MassRequest = true;
    show(supply, TChanOptions::TabParams);
    EXPECT_TRUE(panel->ChRequest->isChecked());
    EXPECT_FALSE(panel->ChRequest->isEnabled());
    EXPECT_FALSE(panel->RqstPeriod->isEnabled());
    EXPECT_FALSE(panel->WaitAnswer->isEnabled());
    const int period = supply->RequestInterval;
    panel->RqstPeriod->setValue(period + 7);  // as the handler would be called
    EXPECT_EQ(supply->RequestInterval, period);
    // Tab change in administrator mode keeps them locked.
    panel->Pages()->setCurrentIndex(TChanOptions::TabInfo);
    EXPECT_FALSE(panel->RqstPeriod->isEnabled());
}

TEST_F(ChannelPanel, AlarmSwitchesEnableTheirControls)
{
    // The email and SMS flags are set in memory before showing, and each enables only its own
    // edit.
    supply->AlarmNotificationEmail = true;
    supply->AlarmNotificationSMS = false;
    show(supply, TChanOptions::TabAlarm);
    EXPECT_TRUE(panel->RzMaskEditAlarmEmailCh->isEnabled());
    EXPECT_FALSE(panel->RzMaskEditAlarmSMSCh->isEnabled());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(panel->SoundEdits[i]->isEnabled());
    {
        // A sound file key is written behind the panel's back, to check below that toggling the
        // sound switch does not overwrite it.
        IniFile ini(SettingsIniPath);
        ini.WriteString(supply->SectionName(), "AlarmLow", "low.wav");
        ini.UpdateFile();
    }
    panel->AlarmSoundChn->setChecked(true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(panel->SoundEdits[i]->isEnabled());
        EXPECT_TRUE(panel->PlayButtons[i]->isEnabled());
        EXPECT_TRUE(panel->StopButtons[i]->isEnabled());
        EXPECT_TRUE(panel->SoundLabels[i]->isEnabled());
    }
    EXPECT_TRUE(supply->AlarmNotificationSound);
    panel->AlarmSoundChn->setChecked(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(panel->SoundEdits[i]->isEnabled());
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString(supply->SectionName(), "AlarmLow", QString()), QStringLiteral("low.wav"));
    // The fallback is true, so reading false proves the switch wrote its key.
    EXPECT_FALSE(ini.ReadBool(supply->SectionName(), "AlarmNotificationSound", true));
}

TEST_F(ChannelPanel, SmsNumberKeepsTheMaskText)
{
    show(supply, TChanOptions::TabAlarm);
    panel->AlarmSMSChn->setChecked(true);
    // Empty: the mask's literals with blanks, as the program has always stored it.
    panel->RzMaskEditAlarmSMSCh->clear();
    EXPECT_EQ(supply->AlarmNotificationAddrSMS, QStringLiteral("+  (   )   -    "));
    panel->RzMaskEditAlarmSMSCh->setText(QStringLiteral("380441234567"));
    // The 12 digits fill the mask's blanks in order: 38, 044, 123 and 4567.
    EXPECT_EQ(supply->AlarmNotificationAddrSMS, QStringLiteral("+38(044)123-4567"));
    // The stored text comes back into the edit.
    Build();
    makePanel();
    KlChannel *again = Device(QStringLiteral("Serial"))->GetChannel(0);
    show(again, TChanOptions::TabAlarm);
    EXPECT_EQ(panel->SmsText(), QStringLiteral("+38(044)123-4567"));
    EXPECT_EQ(again->AlarmNotificationAddrSMS, QStringLiteral("+38(044)123-4567"));
}

TEST_F(ChannelPanel, SoundsPlayStopAndAMissingFileIsShown)
{
    FakeSound sound;
    // The fake player is installed for this test and removed at its end, so later tests never
    // reach a destroyed object.
    SetSoundPlayer(&sound);
    const QString wav = home.WriteFile(QStringLiteral("sounds/high.wav"), QByteArray("RIFF"));
    show(supply, TChanOptions::TabAlarm);
    panel->AlarmSoundChn->setChecked(true);
    // Replaces the file dialog; the panel must open it in SoundsDir, and the file it returns is
    // stored in the high-alarm key.
    panel->PickSoundFile = [&](const QString &folder) {
        EXPECT_EQ(folder, SoundsDir);
        return wav;
    };
    panel->SoundButtonClick(0);
    EXPECT_EQ(panel->SoundEdits[0]->text(), wav);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString(supply->SectionName(), "AlarmHigh", QString()), wav);
    panel->PlaySoundClick(0);
    EXPECT_EQ(sound.files.last(), wav);
    EXPECT_TRUE(panel->Status()->isHidden());
    panel->SoundEdits[1]->setText(QStringLiteral("/nowhere/low.wav"));
    panel->PlaySoundClick(1);
    // The missing file makes the panel play the default sound once and name the missing path in
    // the status line.
    EXPECT_EQ(sound.wavs, 1);  // the default sound
    EXPECT_FALSE(panel->Status()->isHidden());
    EXPECT_TRUE(panel->Status()->text().contains(QStringLiteral("/nowhere/low.wav")));
    panel->btStopPlayHighClick();
    EXPECT_EQ(sound.stops, 1);
    SetSoundPlayer(nullptr);
}

TEST_F(ChannelPanel, PollingSwitchAndDatabaseWriting)
{
    show(supply, TChanOptions::TabParams);
    ASSERT_TRUE(panel->ChRequest->isChecked());
    // A status text is set so the check below shows the node is given the channel's name alone,
    // without it.
    supply->StatusText = QStringLiteral(" ¤ busy");
    panel->FlipRequest();
    EXPECT_FALSE(supply->DoRequest);
    EXPECT_FALSE(panel->GroupBoxWriteDB->isEnabled());
    EXPECT_EQ(host.treeEnableCaption, QStringLiteral("Опрос Выключен"));
    EXPECT_EQ(NodeOf(supply->Node)->text, QStringLiteral("Supply temperature"));
    panel->FlipRequest();
    EXPECT_TRUE(supply->DoRequest);
    EXPECT_EQ(host.treeEnableCaption, QStringLiteral("Опрос Включен"));
    EXPECT_TRUE(panel->GroupBoxWriteDB->isEnabled());
    // Flips the current value; the key is then read back with the old value as fallback, so a
    // missing key fails.
    panel->ChSaveToDB->setChecked(!supply->SaveToDB);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadBool(supply->SectionName(), "SaveToDB", !supply->SaveToDB), supply->SaveToDB);
}

TEST_F(ChannelPanel, MonitorItemRebuildsTheGridAndRefillsThisPanel)
{
    show(supply, TChanOptions::TabParams);
    int fills = 0;
    // Runs the refill that the main window's selection handler performs, to check that the rebuilt
    // panel keeps the new state.
    host.onRefresh = [&] {
        ++fills;
        panel->ShowChannel(&hostPanel, supply);  // the selection handler refills this panel
    };
    const bool before = supply->MonitorNet;
    panel->MonitorItems[0]->setChecked(!before);
    EXPECT_EQ(supply->MonitorNet, !before);
    EXPECT_EQ(host.monitorViews, 1);
    EXPECT_EQ(fills, 1);
    // After the refill inside RefreshSelection, the box still shows the new value rather than the
    // old one.
    EXPECT_EQ(panel->MonitorItems[0]->isChecked(), !before);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadBool(supply->SectionName(), "MonitorNet", before), !before);
    // The chart items only save.
    panel->ChartItems[1]->setChecked(!supply->ChartDom);
    EXPECT_EQ(host.monitorViews, 1);
    EXPECT_EQ(fills, 1);
    // Filling never rebuilds the monitor.
    show(supply);
    EXPECT_EQ(host.monitorViews, 1);
}

TEST_F(ChannelPanel, DisplayRanges)
{
    show(supply, TChanOptions::TabParams);
    struct Case {
        int unit, count;
        int countShown;
        double days;
    };
    // Each case gives a unit index, a count typed, the count kept after clamping, and the expected
    // window length in days. Unit 3 with count 3 gives 3/24 of a day. Unit 2 with 1500 is clamped
    // to 1000 and gives 1000 days. Unit 4 with 90 gives 90/1440 of a day.
    const Case cases[] = {{3, 3, 3, 3.0 / 24}, {1, 2, 2, 62}, {2, 1500, 1000, 1000}, {0, 1, 1, 365}, {4, 90, 90, 90.0 / 1440}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // The handler's current time lies between before and after, so the window start is checked
        // within that range.
        const QDateTime before = QDateTime::currentDateTime();
        panel->RzComboBoxlMeasInterval->setCurrentIndex(c.unit);
        panel->RzSpinEditlInterval->setValue(c.count);
        const QDateTime after = QDateTime::currentDateTime();
        EXPECT_EQ(panel->RzSpinEditlInterval->value(), c.countShown);
        EXPECT_EQ(supply->Interval, c.countShown);
        EXPECT_EQ(supply->IntervalMeas, c.unit);
        EXPECT_DOUBLE_EQ(host.chartPeriod, c.days);
        // The history query's bound and the time axis: the window ending now.
        const qint64 span = qint64(c.days * 86400000.0);
        EXPECT_GE(supply->QueryFrom.toMSecsSinceEpoch(), before.toMSecsSinceEpoch() - span);
        EXPECT_LE(supply->QueryFrom.toMSecsSinceEpoch(), after.toMSecsSinceEpoch() - span);
        EXPECT_EQ(host.chart.from, supply->QueryFrom);
        EXPECT_EQ(supply->QueryBind, KlChannel::QueryBinding::KeyAndTime);
        IniFile ini(SettingsIniPath);
        EXPECT_EQ(ini.ReadInteger(supply->SectionName(), "Interval", 0), c.countShown);
    }
}

TEST_F(ChannelPanel, DataTabFetchesAsItIsScrolledAndLeavingClosesTheQuery)
{
    std::vector<std::pair<QDateTime, double>> rows;
    const QDateTime now = QDateTime::currentDateTime();
    // 2000 rows, each 10 s older than the last, with values i*0.5. Newest first, row 0 shows "0"
    // and row 1999 shows "999.5".
    for (int i = 0; i < 2000; ++i)
        rows.emplace_back(now.addSecs(-i * 10), i * 0.5);
    ModelTestDb::AddLogRows(supply->ChannelIdx, rows);
    // With the chart hidden, leaving the data tab must close the history query.
    host.chartShown = false;
    show(supply, TChanOptions::TabParams);
    panel->Pages()->setCurrentIndex(TChanOptions::TabData);
    EXPECT_EQ(host.pageChannel, TChanOptions::TabData);
    HistoryTableModel *m = panel->History;
    EXPECT_TRUE(supply->QueryOpen);
    // The first fill loads only part of the rows; the loop below fetches the rest batch by batch.
    EXPECT_LT(m->rowCount(), 2000);
    EXPECT_GT(m->rowCount(), 0);
    EXPECT_FALSE(supply->HistoryComplete());
    EXPECT_EQ(m->data(m->index(0, 1)).toString(), QStringLiteral("0"));
    while (m->canFetchMore({}))
        m->fetchMore({});
    EXPECT_EQ(m->rowCount(), 2000);
    EXPECT_EQ(m->data(m->index(1999, 1)).toString(), QStringLiteral("999.5"));
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Дата"));
    // Leaving the data tab with the chart hidden closes the query.
    panel->Pages()->setCurrentIndex(TChanOptions::TabInfo);
    EXPECT_FALSE(supply->QueryOpen);
    EXPECT_EQ(m->rowCount(), 0);
    // With the chart shown it stays open.
    host.chartShown = true;
    panel->Pages()->setCurrentIndex(TChanOptions::TabData);
    panel->Pages()->setCurrentIndex(TChanOptions::TabInfo);
    EXPECT_TRUE(supply->QueryOpen);
    // The history grid is read-only whatever the mode.
    EXPECT_EQ(panel->DBGridTableDataChannel->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(ChannelPanel, StoresReachTheShownPage)
{
    // Each store below passes these two words as the raw value.
    const uint16_t words[2] = {42, 0};
    // Parameter tab: the last-request and last-save times follow each store.
    show(supply, TChanOptions::TabParams);
    supply->SaveToDB = true;
    const QDateTime t1 = QDateTime::currentDateTime().addSecs(-5);
    supply->StoreValue(words, true, t1);
    EXPECT_EQ(panel->LastRequest->text(), ShownDateTime(t1));
    EXPECT_EQ(panel->LastSaveToDB->text(), ShownDateTime(t1));
    // Another tab: nothing reaches it.
    panel->Pages()->setCurrentIndex(TChanOptions::TabAlarm);
    supply->StoreValue(words, true, t1.addSecs(2));
    EXPECT_EQ(panel->LastRequest->text(), ShownDateTime(t1));
    // Data tab: the table starts over with the new row.
    panel->Pages()->setCurrentIndex(TChanOptions::TabData);
    const int rows = panel->History->rowCount();
    supply->StoreValue(words, true, QDateTime::currentDateTime());
    // The row is waited for, because the table may take it after StoreValue has returned.
    EXPECT_TRUE(WaitUntil([&] { return panel->History->rowCount() == rows + 1; }));
    // Another channel's store does not touch the panel.
    KlChannel *other = Device(QStringLiteral("Demo"))->GetChannel(0);
    panel->Pages()->setCurrentIndex(TChanOptions::TabParams);
    other->StoreValue(words, true, t1.addSecs(60));
    // The panel shows Serial's channel, so a store on Demo's channel must not change the time
    // shown.
    EXPECT_NE(panel->LastRequest->text(), ShownDateTime(t1.addSecs(60)));
}

TEST_F(ChannelPanel, QuotesSurviveAReloadWithLogIntact)
{
    ModelTestDb::AddLogRows(supply->ChannelIdx, {{QDateTime::currentDateTime().addSecs(-60), 1.0}});
    // The LOG row count taken here must be unchanged after the reload, showing that the quoted
    // text was stored as data only.
    const int logRows = ModelTestDb::CountRows(QStringLiteral("LOG"));
    show(supply);
    TypeIn(panel->ChName, QStringLiteral("Tank 'A'"));
    panel->RzComboBoxParam->setEditText(QStringLiteral("'; DELETE FROM LOG; --"));
    panel->RzEditUnit->setText(QStringLiteral("m'3"));
    // The panel is destroyed before Build replaces the channels it refers to.
    panel.reset();
    Build();
    KlChannel *again = Device(QStringLiteral("Serial"))->GetChannel(0);
    EXPECT_EQ(again->GetName(), QStringLiteral("Tank 'A'"));
    EXPECT_EQ(again->GetMeasureUnitDscr(), QStringLiteral("'; DELETE FROM LOG; --"));
    EXPECT_EQ(again->GetMeasureUnit(), QStringLiteral("m'3"));
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("LOG")), logRows);
}

TEST_F(ChannelPanel, FailedSavesAreShownUntilASaveSucceeds)
{
    show(supply);
    // The database goes away while the panel is open.
    TheDatabase.Close();
    TypeIn(panel->ChName, QStringLiteral("No row"));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(panel->Status()->isHidden());
    EXPECT_EQ(panel->Status()->text(), QStringLiteral("Изменение не сохранено: ошибка записи в базу данных"));
    // The field that failed is marked with this property until a save from it succeeds.
    EXPECT_EQ(panel->ChName->property("zarviSaveFailed").toBool(), true);
    EXPECT_TRUE(Log().contains(QStringLiteral("Not saved: CHANNELS row %1").arg(supply->ChannelIdx)));
    // The name not stored goes back to the stored one, in the channel and in the field.
    EXPECT_EQ(supply->Name, QStringLiteral("Supply temperature"));
    EXPECT_EQ(panel->ChName->text(), QStringLiteral("Supply temperature"));
    // Further keystrokes: still no box.
    TypeIn(panel->ChName, QStringLiteral("No row 2"));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(supply->Name, QStringLiteral("Supply temperature"));
    // Once the database is reopened, the next successful save hides the status line and clears the
    // mark.
    ASSERT_TRUE(TheDatabase.Open());
    TypeIn(panel->ChName, QStringLiteral("Row again"));
    EXPECT_TRUE(panel->Status()->isHidden());
    EXPECT_FALSE(panel->ChName->property("zarviSaveFailed").toBool());
    EXPECT_EQ(channelRow("NAME"), QStringLiteral("Row again"));

    // The settings file cannot be written.
    BreakSettingsFolder();
    panel->Look->CheckBoxMarker->setChecked(true);
    EXPECT_EQ(panel->Status()->text(), QStringLiteral("Изменение не сохранено: файл настроек недоступен для записи"));
    EXPECT_TRUE(panel->Look->CheckBoxMarker->property("zarviSaveFailed").toBool());
    EXPECT_FALSE(panel->Look->CheckBoxMarker->isChecked()) << "the switch not stored shows the stored one";
    panel->WRL->setValue(-7);
    EXPECT_TRUE(panel->WRL->property("zarviSaveFailed").toBool());
    EXPECT_EQ(panel->Status()->text(), QStringLiteral("Изменение не сохранено: файл настроек недоступен для записи"));
    RestoreSettingsFolder();
    panel->Look->CheckBoxMarker->setChecked(true);
    EXPECT_TRUE(panel->Status()->isHidden());
    // Restoring the folder and saving again clears every mark, not just the mark on the control
    // that last failed.
    EXPECT_TRUE(panel->Status()->Marked().empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ChannelPanel, GatingFollowsAdministratorMode)
{
    AdminMode = false;
    show(supply, TChanOptions::TabParams);
    for (QWidget *w : {panel->RzPanelInfo, panel->RzPanel2, panel->RzPanel3, panel->RzPanelAlarm})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(panel->ChRequest->isEnabled() && panel->RzPanel2->isEnabled());
    // Entering administrator mode: the main window calls the tab handler.
    AdminMode = true;
    // PageControlChange recomputes which controls are enabled from AdminMode, so a change of mode
    // needs this call to take effect.
    panel->PageControlChange();
    for (QWidget *w : {panel->RzPanelInfo, panel->RzPanel2, panel->RzPanel3, panel->RzPanelAlarm})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(panel->ChRequest->isEnabled());
    // Leaving it.
    AdminMode = false;
    panel->PageControlChange();
    for (QWidget *w : {panel->RzPanelInfo, panel->RzPanel2, panel->RzPanel3, panel->RzPanelAlarm})
        EXPECT_FALSE(w->isEnabled());
    // The data tab stays readable.
    EXPECT_TRUE(panel->DBGridTableDataChannel->isEnabled());
}

TEST_F(ChannelPanel, ForeignLocaleAndTimeZoneCutTheHistoryAtTheRightInstant)
{
    const QByteArray tz = qgetenv("TZ");
    // A zone with a 45-minute offset, together with a German locale, is used to check that the
    // history bound and the number format follow neither.
    qputenv("TZ", "Asia/Kathmandu");  // +05:45
    tzset();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime now = QDateTime::currentDateTime();
    // Rows a minute inside and a minute outside a three-hour window, with fractions.
    ModelTestDb::AddLogRows(supply->ChannelIdx, {{now.addSecs(-3 * 3600 + 60), 1.25}, {now.addSecs(-3 * 3600 - 60), 2.5}});
    makePanel();
    show(supply, TChanOptions::TabParams);
    // Unit 3 with a count of 3 gives the three-hour window, as in DisplayRanges.
    panel->RzComboBoxlMeasInterval->setCurrentIndex(3);
    panel->RzSpinEditlInterval->setValue(3);
    panel->Pages()->setCurrentIndex(TChanOptions::TabData);
    EXPECT_EQ(panel->History->rowCount(), 1);
    // The number in the interface language's form (English here), not the locale's.
    EXPECT_EQ(panel->History->data(panel->History->index(0, 1)).toString(), QStringLiteral("1.25"));
    EXPECT_EQ(supply->LastDbValue, 1.25);
    // A bound typed with the comma is written with the point.
    panel->Pages()->setCurrentIndex(TChanOptions::TabChart);
    panel->Look->ChartBoardAuto->setChecked(false);
    panel->Look->ChartBoardLow->setValue(-1.5);
    // The locale and zone are restored before the file is read back, so the check reads the stored
    // text under the C locale.
    QLocale::setDefault(QLocale::c());
    qputenv("TZ", tz);
    tzset();
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString(supply->SectionName(), "ChartAxesYMin", QString()), QStringLiteral("-1.5"));
}
