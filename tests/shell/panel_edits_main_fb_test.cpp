// Every edit a person can make on the network, domain, device and channel panels of the
// main window reaches its home: after the model is built again from the database and the
// settings, the panel shows each value as it was typed. And a bus address typed on the
// device panel is the one the device is polled at after a rebuild.

#include "comm/PollingControl.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NewDeviceAddForm.h"
#include "config/NetOptionsFrame.h"
#include "config/OptionsFrm.h"
#include "config/PanelKit.h"
#include "config/PropertyPanel.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/PanelEdits.h"
#include "tests/shell/TreePath.h"
#include "tests/support/Dialogs.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Typing.h"
#include "tests/support/Waiting.h"

#include <QAbstractSlider>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <map>

namespace {

// Controls that show what happens rather than a setting: times of the last request and
// store, the logger's dates and export, the import's messages, the move's target.
const QStringList kNotSettings{"LastRequest",     "LastSaveToDB",  "DateTimeEditStart", "DateTimeEditEnd",
                               "EditPathLoger",   "cbLogerSaveToFile", "DeleteDataFile",  "RzListBox_FTP",
                               "RzListBox_File",  "Errors",        "RzComboBoxDomain"};

// What a panel shows in its edit controls, by control.
std::map<QString, QString> Shown(QWidget *panel)
{
    std::map<QString, QString> r;
    for (QWidget *c : panel->findChildren<QWidget *>()) {
        QString name = c->objectName();
        if (name.isEmpty() && qobject_cast<QCheckBox *>(c) && c->parentWidget()) {
            const QList<QCheckBox *> boxes = c->parentWidget()->findChildren<QCheckBox *>(Qt::FindDirectChildrenOnly);
            name = c->parentWidget()->objectName() + QLatin1Char('/') + QString::number(boxes.indexOf(static_cast<QCheckBox *>(c)));
        }
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || kNotSettings.contains(name))
            continue;
        if (auto *e = qobject_cast<QLineEdit *>(c))
            r[name] = e->text();
        else if (auto *t = qobject_cast<QPlainTextEdit *>(c))
            r[name] = t->toPlainText();
        else if (auto *s = qobject_cast<QAbstractSpinBox *>(c))
            r[name] = s->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(c); b && b->isCheckable())
            r[name] = b->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
        else if (auto *box = qobject_cast<QComboBox *>(c))
            r[name] = QString::number(box->currentIndex()) + QLatin1Char(' ') + box->currentText();
        else if (auto *slider = qobject_cast<QAbstractSlider *>(c))
            r[name] = QString::number(slider->value());
        else if (auto *list = qobject_cast<QListWidget *>(c))
            for (int i = 0; i < list->count(); ++i)
                r[name + QLatin1Char('/') + QString::number(i)] =
                    list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? QStringLiteral(" on") : QStringLiteral(" off"));
    }
    return r;
}

// The entries of two pictures that differ, for a test's message.
QString Differences(const std::map<QString, QString> &a, const std::map<QString, QString> &b)
{
    QStringList r;
    std::map<QString, QString> all = a;
    all.insert(b.begin(), b.end());
    for (const auto &[k, v] : all) {
        const QString x = a.count(k) ? a.at(k) : QStringLiteral("<none>");
        const QString y = b.count(k) ? b.at(k) : QStringLiteral("<none>");
        if (x != y)
            r << k + QStringLiteral(": ") + x + QStringLiteral(" -> ") + y;
    }
    return r.join(QStringLiteral("; "));
}

// A person's edit of a control: the text typed, the value set, the item chosen ("#n" by
// its place), a check box or button clicked, a list item's box flipped (its row).
void Edit(QWidget *c, const QString &value)
{
    if (auto *e = qobject_cast<QLineEdit *>(c)) {
        e->setText(value);
        e->setModified(true);  // typed by the person, who leaves the field
        emit e->editingFinished();
    } else if (auto *t = qobject_cast<QPlainTextEdit *>(c))
        TypeIn(t, value);  // typed, then the focus leaves
    else if (auto *s = qobject_cast<QSpinBox *>(c))
        s->setValue(value.toInt());
    else if (auto *d = qobject_cast<QDoubleSpinBox *>(c))
        d->setValue(value.toDouble());
    else if (auto *b = qobject_cast<QAbstractButton *>(c))
        b->click();
    else if (auto *box = qobject_cast<QComboBox *>(c))
        box->setCurrentIndex(value.startsWith(QLatin1Char('#')) ? value.mid(1).toInt() : box->findText(value));
    else if (auto *slider = qobject_cast<QAbstractSlider *>(c))
        slider->setValue(value.toInt());
    else if (auto *list = qobject_cast<QListWidget *>(c)) {
        QListWidgetItem *item = list->item(value.toInt());
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    } else
        ADD_FAILURE() << "no way to edit " << c->objectName().toStdString();
}

}  // namespace

TEST_F(PanelEdits, EveryEditComesBackAfterTheModelIsBuiltAgain)
{
    start();
    // The model is built again after each step. A step edits a field of the model alone (a
    // later save of the same object would hide an edit that saves nothing), or several
    // fields that only the settings section holds.
    using Edits = std::vector<std::pair<QString, QString>>;
    struct Step {
        QStringList path;     // the node whose panel is edited
        Edits edits;          // controls and values, in order
        QStringList after{};  // the node's path after the step, when it moves
    };
    const Edits look{{"ChartBoardAuto", ""}, {"ChartBoardHigh", "95.5"}, {"ChartBoardLow", "-12.5"}, {"ComboBoxTheme", "#2"},
                     {"CheckBox3D", ""},     {"CheckBoxMarker", ""},     {"CheckBoxPoints", ""}};
    const std::vector<Step> steps = {
        // Channel (its device polls channel by channel).
        {kSupply, {{"FactoryNameChannel", "TS-100"}}},
        {kSupply, {{"RzEditSerialNumbCh", "CH-9"}}},
        {kSupply, {{"ChDescr", "Supply line\nafter the boiler"}}},
        {kSupply, {{"RzComboBoxParam", "#0"}}},  // a state: its on and off values show
        {kSupply, {{"EditStateOn", "2.5"}}},
        {kSupply, {{"EditStateOff", "3"}}},
        {kSupply, {{"RzComboBoxParam", "#3"}}},
        {kSupply, {{"RzEditUnit", "kPa"}}},
        {kSupply, {{"RqstPeriod", "25"}}},
        {kSupply, {{"WaitAnswer", "800"}}},
        {kSupply, {{"ChSaveToDB", ""}}},
        {kSupply, {{"GroupMonitor/0", ""}}},
        {kSupply, {{"GroupMonitor/1", ""}}},
        {kSupply, {{"GroupMonitor/2", ""}}},
        {kSupply, {{"GroupMonitor/3", ""}}},
        {kSupply, {{"RzSpinEditlInterval", "9"}}},
        {kSupply, {{"RzComboBoxlMeasInterval", "#1"}}},
        {kSupply, {{"GroupChart/0", ""}}},
        {kSupply, {{"GroupChart/1", ""}}},
        {kSupply, {{"GroupChart/2", ""}}},
        {kSupply, look},
        {kSupply, {{"cbColorChartCh", "#5"}, {"WidthLineChartCh", "5"}, {"ComboBoxStyle", "#3"}}},
        {kSupply, {{"WRH", "99.5"}}},
        {kSupply, {{"WRL", "-5.5"}}},
        {kSupply, {{"AlarmSoundChn", ""}}},
        {kSupply, {{"SoundHigh", SoundsDir + "high.wav"}, {"SoundLow", SoundsDir + "low.wav"}, {"SoundDamage", SoundsDir + "damage.wav"}}},
        {kSupply, {{"AlarmEmailChn", ""}}},
        {kSupply, {{"RzMaskEditAlarmEmailCh", "duty@plant.example"}}},
        {kSupply, {{"AlarmSMSChn", ""}}},
        {kSupply, {{"RzMaskEditAlarmSMSCh", "+380(44)123-4567"}}},
        {kSupply, {{"ChRequest", ""}}},
        // Device: information, polling, chart, alarm, connection.
        {kSerial, {{"DevDscr", "Boiler controller\nroom 2"}}},
        {kSerial, {{"DevSerial", "SN-77"}}},
        {kSerial, {{"GroupChDisable", "1"}}},
        {kSerial, {{"RzSpinEditlInterval", "3"}}},
        {kSerial, {{"RzComboBoxlMeasInterval", "#4"}}},
        {kSerial, look},
        {kSerial, {{"WHi_edge_edit", "120.5"}}},
        {kSerial, {{"WLo_edge_edit", "-10.25"}}},
        {kSerial, {{"AlarmSoundDev", ""}}},
        {kSerial, {{"AlarmEmailDev", ""}}},
        {kSerial, {{"RzMaskEditAlarmEmail", "boss@plant.example"}}},
        {kSerial, {{"AlarmSMSDev", ""}}},
        {kSerial, {{"RzMaskEditAlarmSMS", "+380(67)765-4321"}}},
        {kSerial, {{"AddressCOMport", "COM5"}}},
        {kSerial, {{"DevNum", "23"}}},
        {kSerial, {{"DevMassRqst", ""}}},
        {kSerial, {{"DevRqstInt", "45"}}},
        {kSerial, {{"DevWtInt", "900"}}},
        {kSerial, {{"DevRqst", ""}}},
        {kEthernet, {{"RzEdit_Eth_IP", "127.0.0.1"}, {"RzEdit_Eth_Port", "1502"}}},
        {kEthernet, {{"RzEditSpin_Eth_Net", "42"}}},
        {kDemo, {{"RzComboBoxTypeConnect", "#3"}}},
        {kDemo,
         {{"FTP_IP", "ftp.plant.example"}, {"FTP_Path", "LOGS"}, {"FTP_Login", "logger"}, {"FTP_Password", "pw-1"}, {"FTP_Port", "2121"},
          {"FTP_Passive", ""}, {"CheckBoxDelDataOnSrvr", ""}}},
        {kDemo, {{"RzComboBoxTypeConnect", "#2"}}},
        {kDemo, {{"File_PathData", ImportDir + "demo.txt"}}},
        {kDemo, {{"RzComboBoxTypeConnect", "#1"}}},
        {kDemo, {{"RzEditSpin_Eth_Net", "7"}}},
        // Domain.
        {kBoiler, {{"DomainDscr", "Two boilers"}}},
        {kBoiler, {{"RzSpinEditlInterval", "7"}}},
        {kBoiler, {{"RzComboBoxlMeasInterval", "#1"}}},
        {kBoiler, look},
        {kBoiler, {{"DomRqst", ""}}},
        // Network.
        {{}, {{"NetDscr", "Plant network\nnorth side"}}},
        {{}, {{"RzSpinEditlInterval", "5"}, {"RzComboBoxlMeasInterval", "#3"}}},
        {{}, look},
        // Names last: the paths above use them.
        {kSupply, {{"ChName", "Supply 'A'"}}, {"Boiler house", "Serial", "Supply 'A'"}},
        {kSerial, {{"ShortDevName", "Boiler PLC"}}, {"Boiler house", "Boiler PLC"}},
        {kBoiler, {{"DomainName", "Boilers"}}, {"Boilers"}},
        {{}, {{"NetName", "Plant \"North\""}}},
    };
    for (const Step &step : steps) {
        TPropertyPanel *panel = select(step.path);
        ASSERT_TRUE(panel) << step.path.join('/').toStdString();
        std::map<QString, QString> typed;  // the edited controls as the person left them
        for (const auto &[name, value] : step.edits) {
            SCOPED_TRACE((step.path.join('/') + QStringLiteral(": ") + name + QStringLiteral(" = ") + value).toStdString());
            QWidget *control = Control(panel, name);
            ASSERT_TRUE(control);
            ShowTabOf(panel, control);
            ASSERT_TRUE(control->isVisibleTo(panel) && control->isEnabled()) << "a person can edit it";
            const auto before = Shown(panel);
            Edit(control, value);
            const auto after = Shown(panel);
            EXPECT_TRUE(after != before) << "the edit shows";
            EXPECT_TRUE(panel->Status()->isHidden()) << "no failed save: " << panel->Status()->text().toStdString();
            for (const auto &[k, v] : after)
                if (k == name || k.startsWith(name + QLatin1Char('/')))
                    typed[k] = v;
        }
        SCOPED_TRACE((step.path.join('/') + QStringLiteral(": ") + step.edits.front().first).toStdString());
        const QStringList path = step.after.isEmpty() ? step.path : step.after;
        // The panel filled again from the model and the settings shows every edit as typed,
        // and so does the panel of the model built anew.
        panel = select(path, true);
        ASSERT_TRUE(panel);
        const auto shown = Shown(panel);
        for (const auto &[k, v] : typed)
            EXPECT_EQ((shown.count(k) ? shown.at(k) : QStringLiteral("<none>")).toStdString(), v.toStdString()) << k.toStdString();
        w->BuildObjectModel();
        panel = select(path, true);
        ASSERT_TRUE(panel) << "the node is there after the rebuild";
        const auto again = Shown(panel);
        EXPECT_TRUE(again == shown) << Differences(shown, again).toStdString();
    }
    // The bus address typed is the device's row.
    KlDevice *eth = device(kEthernet);
    ASSERT_TRUE(eth);
    EXPECT_EQ(ModelTestDb::ReadDeviceRow(eth->DeviceIdx).rsAddress, 42);
    EXPECT_EQ(eth->RsAddress, 42);
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString(eth->SectionName(), QStringLiteral("ETH_Net"), QString()).toStdString(), "99")
        << "an old key is left alone and means nothing";
    EXPECT_TRUE(boxes.boxes.empty());
}

// A bus address typed on the connection page, then another device moved to another
// domain (the model is built again): the device is polled at the address typed.
TEST_F(PanelEdits, ABusAddressTypedIsPolledAfterAnotherDeviceMoves)
{
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 0, std::vector<uint16_t>(200, 5));
    server.SetRegisters(42, 0, std::vector<uint16_t>(200, 7));
    ModelTestDb::WriteDeviceSettings(SettingsIniPath, ModelTestDb::DeviceKey("Ethernet"), {{"DoRequest", "1"}, {"WaitInterval", "500"}});
    start();
    // Moved to the boiler house first: the pump station polls nothing.
    QWidget *panel = select(kEthernet);
    ASSERT_TRUE(panel);
    auto *domain = static_cast<QComboBox *>(Control(panel, "RzComboBoxDomain"));
    ASSERT_TRUE(domain);
    DeviceOptions->RzComboBoxDomainDropDown();
    domain->setCurrentIndex(domain->findText(QStringLiteral("Boiler house")));
    Edit(Control(panel, "BtnMoveDevToNewDomain"), QString());
    const QStringList moved{"Boiler house", "Ethernet"};
    panel = select(moved);
    ASSERT_TRUE(device(moved));

    Edit(Control(panel, "RzEdit_Eth_IP"), QStringLiteral("127.0.0.1"));
    Edit(Control(panel, "RzEdit_Eth_Port"), QString::number(server.Port()));
    Edit(Control(panel, "RzEditSpin_Eth_Net"), QStringLiteral("42"));
    // Another device goes to the pump station.
    panel = select({"Boiler house", "Logger file"});
    ASSERT_TRUE(panel);
    domain = static_cast<QComboBox *>(Control(panel, "RzComboBoxDomain"));
    DeviceOptions->RzComboBoxDomainDropDown();
    domain->setCurrentIndex(domain->findText(QStringLiteral("Pump station")));
    Edit(Control(panel, "BtnMoveDevToNewDomain"), QString());
    ASSERT_TRUE(TreeNodeAt(TreeOf(w), {"Pump station", "Logger file"}));

    KlDevice *eth = device(moved);
    ASSERT_TRUE(eth);
    EXPECT_EQ(eth->RsAddress, 42);
    Part<QAction>(w, "StartAutoRequest")->trigger();
    ASSERT_TRUE(w->PollingRuns());
    ASSERT_TRUE(WaitUntil([&] { return server.Requests() > 0; }, 60000));
    EXPECT_EQ(server.LastSlave(), 42);
    Part<QAction>(w, "StopAutoRequest")->trigger();
    EXPECT_TRUE(boxes.boxes.empty());
}

// ---- numbers typed ------------------------------------------------------------------------

namespace {

// A number field and what is typed into it: its integer part is base in the first round
// and moves on by one each round, so that no round finds the value of the last one. A
// decimal field gets ".5" (",5"), a whole-number field ".7" (",7"), which it truncates.
struct NumberCase {
    const char *name;
    bool whole;
    int base;
};

int Round(const NumberCase &c, int round) { return c.base < 0 ? c.base - round : c.base + round; }

QString Typed(const NumberCase &c, int round, QChar point)
{
    return QString::number(Round(c, round)) + point + QLatin1Char(c.whole ? '7' : '5');
}

// What the field shows for the round's value in a language whose decimal point is point.
QString Meant(const NumberCase &c, int round, QChar point)
{
    return c.whole ? QString::number(Round(c, round)) : QString::number(Round(c, round)) + point + QStringLiteral("50");
}

QLineEdit *LineOf(QWidget *field)
{
    if (auto *e = qobject_cast<QLineEdit *>(field))
        return e;
    return field->findChild<QLineEdit *>();
}

// The text shows in red (refused).
bool ShownRefused(QWidget *field)
{
    const QColor c = LineOf(field)->palette().color(QPalette::Active, QPalette::Text);
    return c.red() > 150 && c.green() < 100 && c.blue() < 100;
}

// What the model and the settings keep: the settings file and the rows of the domains,
// devices and channels.
QString Kept()
{
    QFile settings(SettingsIniPath);
    QString r = settings.open(QIODevice::ReadOnly) ? QString::fromUtf8(settings.readAll()) : QString();
    for (const char *table : {"DOMAINS", "DEVICE", "CHANNELS"}) {
        auto q = TheDatabase.NewQuery();
        if (!q || !q->Query(QStringLiteral("SELECT * FROM ") + QLatin1String(table) + QStringLiteral(" ORDER BY 1")))
            return QStringLiteral("<unreadable>");
        while (q->Fetch())
            for (int i = 0; i < q->ColumnCount(); ++i)
                r += QLatin1Char('|') + q->AsText(i);
    }
    return r;
}

// A person types a number into a field of window: a pause after all but its last key
// keeps nothing and Escape then gives the stored value back (the window stays); text that
// is no number shows red and gives way to the stored value when the edit ends; the number
// typed in full shows as kept when it ends. The edit ends with the key end: Enter on a
// panel, Tab in a dialog (where Enter presses the default button).
void TypeAsAPersonWould(QWidget *window, QWidget *field, const QString &full, const QString &meant, Qt::Key end)
{
    const QString stored = FieldText(field);
    const QString kept = Kept();
    TypeInto(field, full.chopped(1));
    EXPECT_EQ(FieldText(field).toStdString(), full.chopped(1).toStdString()) << "every key is taken";
    EXPECT_TRUE(Kept() == kept) << "a half-typed number reached the model or the settings";
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(FieldText(field).toStdString(), stored.toStdString()) << "Escape gives the stored value back";
    EXPECT_TRUE(window->isVisible()) << "the Escape went to the field";
    TypeInto(field, QStringLiteral("1x"));
    EXPECT_TRUE(ShownRefused(field)) << "text that is no number is shown refused";
    QTest::keyClick(field, end);
    EXPECT_EQ(FieldText(field).toStdString(), stored.toStdString()) << "nothing is taken from it";
    EXPECT_FALSE(ShownRefused(field));
    EXPECT_TRUE(Kept() == kept) << "text that is no number reached the model or the settings";
    TypeInto(field, full, end);
    EXPECT_EQ(FieldText(field).toStdString(), meant.toStdString()) << "the edit ended: the number as kept";
}

const QStringList kLoggerFtp{"Boiler house", "Logger ftp"};

// Every number field of the four panels, by the node whose panel holds it (empty: the
// network). The Serial device's channel is a state (its on and off values show); the
// Ethernet device is polled as a whole (its period shows).
const std::vector<std::pair<QStringList, NumberCase>> kPanelNumbers = {
    {kSupply, {"EditStateOn", false, 1}}, {kSupply, {"EditStateOff", true, -3}},
    {kSupply, {"RqstPeriod", true, 3}}, {kSupply, {"WaitAnswer", true, 250}},
    {kSupply, {"RzSpinEditlInterval", true, 2}}, {kSupply, {"ChartBoardHigh", false, 95}},
    {kSupply, {"ChartBoardLow", false, -40}}, {kSupply, {"WRH", false, 90}},
    {kSupply, {"WRL", false, -7}}, {kEthernet, {"DevRqstInt", true, 4}},
    {kEthernet, {"DevWtInt", true, 300}}, {kSerial, {"RzSpinEditlInterval", true, 5}},
    {kSerial, {"ChartBoardHigh", false, 120}}, {kSerial, {"ChartBoardLow", false, -10}},
    {kSerial, {"WHi_edge_edit", false, 110}}, {kSerial, {"WLo_edge_edit", false, -20}},
    {kSerial, {"DevNum", true, 23}}, {kEthernet, {"RzEdit_Eth_Port", true, 1502}},
    {kEthernet, {"RzEditSpin_Eth_Net", true, 42}}, {kLoggerFtp, {"FTP_Port", true, 2121}},
    {kBoiler, {"RzSpinEditlInterval", true, 7}}, {kBoiler, {"ChartBoardHigh", false, 60}},
    {kBoiler, {"ChartBoardLow", false, -5}}, {QStringList(), {"RzSpinEditlInterval", true, 9}},
    {QStringList(), {"ChartBoardHigh", false, 70}}, {QStringList(), {"ChartBoardLow", false, -15}},
};

// Every number field a person can edit in the options window.
const std::vector<NumberCase> kOptionNumbers = {
    {"RzGlobalCountReplyAnswer", true, 4},   {"RzGlobalIntervalReplyAnswer", true, 6},
    {"EditRefreshScheme", true, 2},          {"EditRefreshDB", true, 3},
    {"ProxyPort", true, 3129},               {"ReadTimeout", true, 1500},
    {"TransferTimeout", true, 1600},         {"ConnectTimeout", true, 1700},
    {"RzCountColMonitor", true, 4},          {"MonitorFontSizeDev", true, 11},
    {"MonitorFontSizeChn", true, 12},        {"MonitorFontSizeValue", true, 13},
    {"MonitorFontSizeMeas", true, 14},       {"MonitorFontSizeParam", true, 15},
    {"MonitorFontSizeMeasTime", true, 16},   {"ChMonitorDigit", true, 2},
    {"EditPeriodReservationDB", true, 12},   {"EditCountCopiesReservationDB", true, 15},
    {"ePort", true, 587},                    {"TimeOutCOMportSMS", true, 200},
};

// The new-device dialog's number fields, by connection kind (0 serial, 1 Ethernet).
const std::vector<std::pair<int, NumberCase>> kNewDeviceNumbers = {
    {0, {"DevRqstInt", true, 20}}, {0, {"DevWtInt", true, 400}},  {0, {"DevNum", true, 11}},
    {1, {"DevRqstInt", true, 30}}, {1, {"DevWtInt", true, 410}},  {1, {"RzEdit_Eth_Port", true, 1600}},
    {1, {"RzEditSpin_Eth_Net", true, 12}},
};

QString NewDeviceName(int round, int kind) { return QStringLiteral("Typed %1-%2").arg(round).arg(kind); }

}  // namespace

// In each interface language, every number field typed with "," and then with "." holds
// the number meant after a restart (shown in the next language's form); a half-typed
// number never reaches the model, Escape gives the stored value back, text that is no
// number is refused in sight and stores nothing.
TEST_F(NumbersTyped, EveryNumberFieldTakesEitherDecimalPointInEveryLanguage)
{
    struct Run {
        const char *language;
        QChar point;  // typed
    };
    const std::vector<Run> runs = {{"Український", ','}, {"Український", '.'}, {"Русский", ','},
                                   {"Русский", '.'},     {"English", ','},     {"English", '.'}};
    const auto pointOf = [](const QString &language) { return QChar(language == QLatin1String("English") ? '.' : ','); };

    for (int round = 0; round <= int(runs.size()); ++round) {
        const QString language = QString::fromUtf8(runs[std::min<size_t>(round, runs.size() - 1)].language);
        SCOPED_TRACE(QStringLiteral("round %1, %2").arg(round).arg(language).toStdString());
        startIn(language);
        const QChar shownPoint = pointOf(language);

        // What the last round typed, shown in this language's form.
        if (round > 0) {
            const int last = round - 1;
            for (const auto &[path, c] : kPanelNumbers) {
                SCOPED_TRACE(c.name);
                TPropertyPanel *panel = select(path);
                ASSERT_TRUE(panel);
                QWidget *field = Control(panel, QString::fromLatin1(c.name));
                ASSERT_TRUE(field);
                EXPECT_EQ(FieldText(field).toStdString(), Meant(c, last, shownPoint).toStdString());
            }
            ASSERT_TRUE(withDialog<TAppOptions>(
                [&](TAppOptions *o) {
                    for (const NumberCase &c : kOptionNumbers) {
                        QWidget *field = Control(o, QString::fromLatin1(c.name));
                        ASSERT_TRUE(field) << c.name;
                        EXPECT_EQ(FieldText(field).toStdString(), Meant(c, last, shownPoint).toStdString()) << c.name;
                    }
                    o->reject();
                },
                [this] { Part<QAction>(w, "NParam")->trigger(); }));
            EXPECT_EQ(IniFile(SettingsIniPath).ReadString("Monitor", "RefreshScheme", QString()).toStdString(),
                      std::to_string(2 + last));
            for (const auto &[kind, c] : kNewDeviceNumbers) {
                SCOPED_TRACE(c.name);
                TPropertyPanel *panel = select({"Pump station", NewDeviceName(last, kind)});
                ASSERT_TRUE(panel) << "the new device is there";
                QWidget *field = Control(panel, QString::fromLatin1(c.name));
                ASSERT_TRUE(field);
                EXPECT_EQ(FieldText(field).toStdString(), Meant(c, last, shownPoint).toStdString());
            }
        }
        if (round == int(runs.size()))
            break;
        const QChar point = runs[round].point;

        if (round == 0) {
            // The state kind shows the on and off values, a device polled as a whole its
            // period; the charts' bounds are set by hand.
            Edit(Control(select(kSupply), "RzComboBoxParam"), "#0");
            if (auto *mass = qobject_cast<QCheckBox *>(Control(select(kEthernet), "DevMassRqst")); !mass->isChecked())
                Edit(mass, QString());
            for (const QStringList &path : {kSupply, kSerial, kBoiler, QStringList()}) {
                TPropertyPanel *panel = select(path);
                QWidget *automatic = Control(panel, "ChartBoardAuto");
                ShowTabOf(panel, automatic);
                Edit(automatic, QString());
            }
        }
        for (const auto &[path, c] : kPanelNumbers) {
            SCOPED_TRACE(c.name);
            TPropertyPanel *panel = select(path);
            ASSERT_TRUE(panel);
            QWidget *field = Control(panel, QString::fromLatin1(c.name));
            ASSERT_TRUE(field);
            ShowTabOf(panel, field);
            ASSERT_TRUE(field->isVisibleTo(panel) && field->isEnabled()) << "a person can edit it";
            TypeAsAPersonWould(panel, field, Typed(c, round, point), Meant(c, round, shownPoint), Qt::Key_Return);
            EXPECT_TRUE(panel->Status()->isHidden()) << panel->Status()->text().toStdString();
        }

        ASSERT_TRUE(withDialog<TAppOptions>(
            [&](TAppOptions *o) {
                QApplication::setActiveWindow(o);  // the keyboard's focus moves in it
                o->ProxyType->setCurrentIndex(1);  // the proxy's port is edited with a proxy
                for (const NumberCase &c : kOptionNumbers) {
                    SCOPED_TRACE(c.name);
                    QWidget *field = Control(o, QString::fromLatin1(c.name));
                    ASSERT_TRUE(field);
                    ShowTabOf(o, field);
                    ASSERT_TRUE(field->isVisible() && field->isEnabled()) << "a person can edit it";
                    TypeAsAPersonWould(o, field, Typed(c, round, point), Meant(c, round, shownPoint), Qt::Key_Tab);
                }
                o->BtnApply->click();
                o->reject();
            },
            [this] { Part<QAction>(w, "NParam")->trigger(); }));
        EXPECT_TRUE(AppOptions.isNull()) << "the options window closed";

        for (const int kind : {0, 1}) {
            select({"Pump station"});
            ASSERT_TRUE(withDialog<TNDAForm>(
                [&](TNDAForm *d) {
                    QApplication::setActiveWindow(d);  // the keyboard's focus moves in it
                    d->EditName->setText(NewDeviceName(round, kind));
                    d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
                    emit d->DevDscr->activated(d->DevDscr->currentIndex());
                    d->RzComboBoxTypeConnect->setCurrentIndex(kind);
                    for (const auto &[k, c] : kNewDeviceNumbers) {
                        if (k != kind)
                            continue;
                        SCOPED_TRACE(c.name);
                        QWidget *field = Control(d, QString::fromLatin1(c.name));
                        ASSERT_TRUE(field);
                        ASSERT_TRUE(field->isVisible() && field->isEnabled()) << "a person can edit it";
                        TypeAsAPersonWould(d, field, Typed(c, round, point), Meant(c, round, shownPoint), Qt::Key_Tab);
                    }
                    d->RzBitBtn1->click();
                },
                [this] { Part<QAction>(w, "NTreeAdd")->trigger(); }));
            ASSERT_TRUE(TreeNodeAt(TreeOf(w), {"Pump station", NewDeviceName(round, kind)})) << "the device was added";
        }
        EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text.toStdString());
    }
}

// A person types "90,5" into the working range of a channel being polled and pauses after
// the "9": the channel's value of 50 raises no alarm meanwhile, and "90,5" is the limit at
// Enter. The program filling the panel anew meanwhile takes nothing of what is typed. A
// step of the arrows applies the number typed and the step: a limit of 5 typed as "4" and
// stepped up, which the next value exceeds.
TEST_F(NumbersTyped, APauseInATypedLimitRaisesNoAlarm)
{
    // The channel's states with a value inside and outside its working range.
    constexpr int kInRange = 1;
    constexpr int kOutOfRange = 3;
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 0, std::vector<uint16_t>(200, 50));
    ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, ModelTestDb::DeviceKey("Ethernet"),
                                                 {{"DoRequest", "1"}, {"ETH_IP", "127.0.0.1"},
                                                  {"ETH_Port", QString::number(server.Port())}}));
    // No import ends meanwhile (its end fills the panel anew, below by hand).
    for (const char *logger : {"Logger file", "Logger ftp"})
        ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, ModelTestDb::DeviceKey(logger), {{"DoRequest", "0"}}));
    startIn(QStringLiteral("Український"));
    auto *domainPolled = qobject_cast<QCheckBox *>(Control(select({"Pump station"}), "DomRqst"));
    ASSERT_TRUE(domainPolled);
    if (!domainPolled->isChecked())
        Edit(domainPolled, QString());
    TypeInto(Control(select(kEthernet), "DevRqstInt"), QStringLiteral("1"), Qt::Key_Return);  // polled every second
    const QStringList path{"Pump station", "Ethernet", "Supply"};
    TPropertyPanel *panel = select(path);
    ASSERT_TRUE(panel);
    TTreeNode *node = TTreeNode::Of(TreeNodeAt(TreeOf(w), path));
    KlChannel *ch = node ? node->Channel() : nullptr;
    ASSERT_TRUE(ch);
    QWidget *wrh = Control(panel, "WRH");
    ShowTabOf(panel, wrh);
    const float limit = ch->WorkingRangeHi;
    ASSERT_GT(limit, 50.0f);
    const QString shown = FieldText(wrh);
    TypeInto(wrh, QStringLiteral("9"));
    w->RefreshSelectedNode();  // as an import's end and the client's refresh do
    EXPECT_EQ(ch->WorkingRangeHi, limit) << "a refresh took a half-typed number";
    EXPECT_EQ(FieldText(wrh).toStdString(), "9") << "the edit stays open";
    QTest::keyClick(wrh, Qt::Key_Escape);
    EXPECT_EQ(FieldText(wrh).toStdString(), shown.toStdString()) << "Escape gives the stored value back";
    ShowTabOf(panel, wrh);
    Part<QAction>(w, "StartAutoRequest")->trigger();
    ASSERT_TRUE(w->PollingRuns());
    // Two requests after now: the worker hands each answer over before its next request,
    // so the first one's value has met the limit of now.
    const auto twoValuesMore = [&] {
        const int requests = server.Requests();
        return WaitUntil([&] { return server.Requests() >= requests + 2; }, 60000);
    };
    ASSERT_TRUE(WaitUntil([&] { return ch->State == kInRange; }, 60000)) << "50 lies in the working range";

    TypeInto(wrh, QStringLiteral("9"));
    ASSERT_TRUE(twoValuesMore());
    EXPECT_NE(ch->State, kOutOfRange) << "a pause after the 9 raised an alarm";
    EXPECT_EQ(ch->WorkingRangeHi, limit);
    QTest::keyClicks(wrh, QStringLiteral("0,5"));
    QTest::keyClick(wrh, Qt::Key_Return);
    EXPECT_EQ(ch->WorkingRangeHi, 90.5f);
    ASSERT_TRUE(twoValuesMore());
    EXPECT_NE(ch->State, kOutOfRange);

    TypeInto(wrh, QStringLiteral("4"), Qt::Key_Up);
    EXPECT_EQ(ch->WorkingRangeHi, 5.0f);
    EXPECT_EQ(FieldText(wrh).toStdString(), "5,00");
    EXPECT_TRUE(WaitUntil([&] { return ch->State == kOutOfRange; }, 60000)) << "the next value exceeds the limit stepped to";
    Part<QAction>(w, "StopAutoRequest")->trigger();
}
