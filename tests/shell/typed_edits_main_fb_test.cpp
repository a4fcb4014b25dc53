// What a person types into the panels of the main window is kept at every way a panel
// goes: the close box, Exit, a rebuild, the options window, another language, another node,
// a view switched on. A refresh the program makes on its own leaves the edit open. Names and
// descriptions are applied when their edit ends, as numbers are; what is not stored goes
// back to the stored value. Over the real main window and real Firebird files.

#include "comm/ImportControl.h"
#include "config/OptionsFrm.h"
#include "config/PanelKit.h"
#include "core/MainSettings.h"
#include "shell/MonitorFrame.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/PanelEdits.h"
#include "tests/support/Typing.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// The channel's row as kept: its upper and lower working range and its name.
struct ChannelKept {
    double high = 0;
    double low = 0;
    QString name;
};

ChannelKept KeptChannel(int key)
{
    ChannelKept r;
    if (!ModelTestDb::EnsureOpen())
        return r;
    auto q = TheDatabase.NewQuery();
    if (q && q->Query(QStringLiteral("SELECT WORKING_RANGE_HI, WORKING_RANGE_LO, NAME FROM CHANNELS WHERE CHANNEL_IDX=?"),
                      {int32_t(key)}) &&
        q->Fetch()) {
        r.high = q->AsDouble(0);
        r.low = q->AsDouble(1);
        r.name = q->AsText(2).trimmed();
    }
    return r;
}

}  // namespace

// A number ("55,5" and on) and a channel name typed into the channel panel and not
// confirmed, and text that is no number typed into another field; then the panel goes in
// each way it can. The number and the name are stored as at Enter, and the next start shows
// them; the text that is no number stores nothing and the log names it.
TEST_F(NumbersTyped, WhatIsTypedIsStoredWhicheverWayThePanelGoes)
{
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool("Option", "ExitCommit", false);  // the close asks nothing
        ini.WriteBool("Option", "ExitOnlyAdmin", false);
        ASSERT_TRUE(ini.UpdateFile());
    }
    TheAppLog.Close();  // the model opens it in this test's folder
    const QString language = QStringLiteral("Український");
    const auto log = [this] { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); };
    struct Way {
        const char *name;
        bool ends;  // the program ends
        std::function<void(NumbersTyped &)> go;
    };
    const std::vector<Way> ways = {
        {"the close box", true, [](NumbersTyped &t) { EXPECT_TRUE(t.w->close()); }},
        {"Exit", true, [](NumbersTyped &t) { Part<QAction>(t.w, "NExitZARVI")->trigger(); }},
        {"a rebuild (Rescan, a clean-up, a restore)", false, [](NumbersTyped &t) { EXPECT_TRUE(t.w->RebuildObjectModel()); }},
        {"the options window", false,
         [](NumbersTyped &t) {
             WhenModal<TAppOptions>([](TAppOptions *o) { o->reject(); });
             t.w->ChaneOptionsExecute();
         }},
        {"another language", false,
         [](NumbersTyped &t) {
             for (QAction *a : Part<QActionGroup>(t.w, "LangGroup")->actions())
                 if (a->objectName() == QLatin1String("English"))
                     t.w->LangMenuClick(a);
             EXPECT_EQ(LanguageName, QStringLiteral("English"));
         }},
        {"another node", false, [](NumbersTyped &t) { ASSERT_TRUE(t.select(kSerial)); }},
    };
    int round = 0;
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ++round;
        startIn(language);
        TPropertyPanel *panel = select(kSupply);
        ASSERT_TRUE(panel);
        TTreeNode *node = TTreeNode::Of(TreeNodeAt(TreeOf(w), kSupply));
        ASSERT_TRUE(node && node->Channel());
        const int key = node->Channel()->ChannelIdx;
        const ChannelKept before = KeptChannel(key);
        QWidget *wrh = Control(panel, "WRH");
        QWidget *wrl = Control(panel, "WRL");
        QWidget *name = Control(panel, "ChName");
        ASSERT_TRUE(wrh && wrl && name);
        ShowTabOf(panel, wrh);
        // Typed without the focus moving between them: a move would end the edits.
        for (const auto &[field, keys] : {std::pair<QWidget *, QString>{wrl, QStringLiteral("1x")},
                                          {wrh, QStringLiteral("%1,5").arg(54 + round)}}) {
            static_cast<QAbstractSpinBox *>(field)->selectAll();
            QTest::keyClicks(field, keys);
        }
        TypeOver(name, QStringLiteral("Typed %1").arg(round));
        const ChannelKept typing = KeptChannel(key);
        EXPECT_EQ(typing.high, before.high) << "typing stored nothing";
        EXPECT_EQ(typing.name.toStdString(), before.name.toStdString()) << "typing stored nothing";

        way.go(*this);
        if (way.ends) {
            EXPECT_TRUE(MainWindowClosing.load());
            end();
            MainWindowClosing = false;
        }
        const ChannelKept kept = KeptChannel(key);
        EXPECT_EQ(kept.high, 54.5 + round);
        EXPECT_EQ(kept.name.toStdString(), QStringLiteral("Typed %1").arg(round).toStdString());
        EXPECT_EQ(kept.low, before.low) << "text that is no number was stored";
        EXPECT_TRUE(log().contains(QStringLiteral("Not stored: \"1x\" typed into WRL of ChanOptions")))
            << log().toStdString();

        // The next start shows what was typed.
        startIn(language);
        panel = select({"Boiler house", "Serial", QStringLiteral("Typed %1").arg(round)});
        ASSERT_TRUE(panel) << "the channel's node shows the name typed";
        EXPECT_EQ(FieldText(Control(panel, "WRH")).toStdString(), QStringLiteral("%1,50").arg(54 + round).toStdString());
        EXPECT_EQ(static_cast<QLineEdit *>(Control(panel, "ChName"))->text().toStdString(),
                  QStringLiteral("Typed %1").arg(round).toStdString());
        // The name as it was for the next round's path.
        TypeIn(Control(panel, "ChName"), QStringLiteral("Supply temperature"));
        ASSERT_TRUE(select(kSupply));
        end();
        TheAppLog.Close();
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
    }
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text.toStdString());
}

// Names and descriptions are applied when their edit ends, as numbers are: nothing is
// stored while a person types, Escape gives the stored text back, and the end of the edit
// stores the text typed. A domain name that another domain has (spaces at either end
// aside) or a blank one is refused at the end of the edit and leaves the stored name.
TEST_F(PanelEdits, NamesAndDescriptionsAreAppliedWhenTheirEditEnds)
{
    start();
    struct Case {
        QStringList path;
        const char *field;
        const char *row;  // the column's query by the object's key
        bool name;        // a line ended by Enter; otherwise a memo ended by leaving it
    };
    // Each object's name last: the paths use the names.
    const std::vector<Case> cases = {
        {kSupply, "ChDescr", "SELECT DESCRIPTION FROM CHANNELS WHERE CHANNEL_IDX=?", false},
        {kSupply, "ChName", "SELECT NAME FROM CHANNELS WHERE CHANNEL_IDX=?", true},
        {kSerial, "DevDscr", "SELECT DESCRIPTION FROM DEVICE WHERE DEVICE_IDX=?", false},
        {kSerial, "ShortDevName", "SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?", true},
        {kBoiler, "DomainDscr", "SELECT DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX=?", false},
        {kBoiler, "DomainName", "SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?", true},
    };
    const auto shown = [](QWidget *field) {
        if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
            return memo->toPlainText().toStdString();
        return static_cast<QLineEdit *>(field)->text().toStdString();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        TPropertyPanel *panel = select(c.path);
        ASSERT_TRUE(panel);
        TTreeNode *node = TTreeNode::Of(TreeNodeAt(TreeOf(w), c.path));
        ASSERT_TRUE(node);
        const int key = node->Channel() ? node->Channel()->ChannelIdx
                        : node->Device() ? node->Device()->DeviceIdx
                                         : node->Domain()->DomainIdx;
        const auto row = [&] { return ModelTestDb::ReadText(QString::fromLatin1(c.row), key).toStdString(); };
        QWidget *field = Control(panel, QString::fromLatin1(c.field));
        ASSERT_TRUE(field);
        const std::string stored = row();
        const QString typed = QStringLiteral("Typed %1").arg(QString::fromLatin1(c.field));

        TypeOver(field, QString());
        QTest::keyClicks(field, typed);
        EXPECT_EQ(row(), stored) << "typing stored nothing";
        if (c.name) {
            EXPECT_EQ(node->text(0).toStdString(), stored) << "the node shows the stored name while typing";
        }
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_EQ(shown(field), stored) << "Escape gives the stored text back";
        EXPECT_EQ(row(), stored);

        TypeOver(field, QString());
        QTest::keyClicks(field, typed);
        if (c.name)
            QTest::keyClick(field, Qt::Key_Return);
        else
            LeaveField(field);
        EXPECT_EQ(row(), typed.toStdString()) << "the end of the edit stores it";
        if (c.name) {
            EXPECT_EQ(node->text(0).toStdString(), typed.toStdString());
        }
        EXPECT_TRUE(panel->Status()->isHidden()) << panel->Status()->text().toStdString();
    }

    // Another domain's name, with spaces around it or without, and a blank name.
    TPropertyPanel *panel = select({"Typed DomainName"});
    ASSERT_TRUE(panel);
    KlDomain *domain = TTreeNode::Of(TreeNodeAt(TreeOf(w), {"Typed DomainName"}))->Domain();
    ASSERT_TRUE(domain);
    auto *name = static_cast<QLineEdit *>(Control(panel, "DomainName"));
    for (const QString &refused : {QStringLiteral("Pump station"), QStringLiteral(" Pump station"),
                                   QStringLiteral("Pump station  "), QString()}) {
        SCOPED_TRACE(refused.toStdString());
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, refused);
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_FALSE(panel->Status()->isHidden()) << "the refusal shows";
        EXPECT_EQ(name->text().toStdString(), "Typed DomainName") << "the stored name shows again";
        EXPECT_EQ(domain->GetName().toStdString(), "Typed DomainName");
        EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), domain->DomainIdx)
                      .toStdString(),
                  "Typed DomainName");
        EXPECT_EQ(TreeNodeAt(TreeOf(w), {"Typed DomainName"}) != nullptr, true);
    }
    // After the model is built again each stored text shows.
    w->BuildObjectModel();
    EXPECT_TRUE(TreeNodeAt(TreeOf(w), {"Typed DomainName", "Typed ShortDevName", "Typed ChName"}));
    EXPECT_TRUE(boxes.boxes.empty());
}

namespace {

// The text a field shows and where its cursor is (a spin box's in its line).
QString shownText(QWidget *field)
{
    if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
        return memo->toPlainText();
    return FieldText(field);
}

int CursorIn(QWidget *field)
{
    if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
        return memo->textCursor().position();
    auto *line = qobject_cast<QLineEdit *>(field);
    if (!line)
        line = field->findChild<QLineEdit *>();
    return line ? line->cursorPosition() : -1;
}

// A field typed into and what of its object is kept (its row or its settings), as text.
struct TypedField {
    QStringList path;
    const char *field;
    QString keys;   // typed over the stored text, the edit left open
    QString taken;  // what is kept once the edit ends
    std::function<QString(TTreeNode *)> kept;
};

QString RowText(const char *sql, int key) { return ModelTestDb::ReadText(QString::fromLatin1(sql), key).trimmed(); }

const auto kDomainName = [](TTreeNode *n) { return RowText("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?", n->Domain()->DomainIdx); };
const auto kDeviceName = [](TTreeNode *n) {
    return RowText("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?", n->Device()->DeviceIdx);
};
const auto kDeviceDscr = [](TTreeNode *n) {
    return RowText("SELECT DESCRIPTION FROM DEVICE WHERE DEVICE_IDX=?", n->Device()->DeviceIdx);
};
const auto kChannelName = [](TTreeNode *n) {
    return RowText("SELECT NAME FROM CHANNELS WHERE CHANNEL_IDX=?", n->Channel()->ChannelIdx);
};
const auto kChannelHigh = [](TTreeNode *n) { return QString::number(KeptChannel(n->Channel()->ChannelIdx).high, 'f', 2); };
const auto kChannelRange = [](TTreeNode *n) {
    return QString::number(IniFile(SettingsIniPath).ReadInteger(n->Channel()->SectionName(), QStringLiteral("Interval"), 1));
};
const auto kDeviceHigh = [](TTreeNode *n) {
    return QString::number(IniFile(SettingsIniPath).ReadFloat(n->Device()->SectionName(), QStringLiteral("WorkRangeHi"), -1), 'f', 2);
};

struct Refreshes : NumbersTyped {
    const QStringList kFileLogger{"Boiler house", "Logger file"};
    QString loggerFile;

    void SetUp() override
    {
        NumbersTyped::SetUp();
        // A file logger with a file to import, polled when polling runs.
        loggerFile = home.WriteFile(home.Root() + "data/logger.txt", "15.02.2024 10:00:00 1,5 2\n");
        ASSERT_TRUE(ModelTestDb::AddLoggerChannels());
        ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, ModelTestDb::DeviceKey("Logger file"),
                                                     {{"ConnectType", "2"}, {"File_PathData", loggerFile}, {"DoRequest", "1"}}));
    }
    // Types keys over what field shows, as a person does, and moves the cursor two places
    // back; the edit stays open.
    void type(QWidget *field, const QString &keys)
    {
        QApplication::setActiveWindow(w.get());
        field->setFocus(Qt::MouseFocusReason);
        if (auto *box = qobject_cast<QAbstractSpinBox *>(field))
            box->selectAll();
        else
            TypeOver(field, QString());
        QTest::keyClicks(field, keys);
        QTest::keyClick(field, Qt::Key_Left);
        QTest::keyClick(field, Qt::Key_Left);
    }
    // Ends the edit of field: Enter, or the focus leaving a memo.
    static void endEdit(QWidget *field)
    {
        if (qobject_cast<QPlainTextEdit *>(field))
            LeaveField(field);
        else
            QTest::keyClick(field, Qt::Key_Return);
    }
    // The stored text typed again (the next case's path has the names it had).
    void typeBack(QWidget *field, const QString &stored)
    {
        type(field, stored);
        endEdit(field);
    }
    // The monitor grid is built anew at each showing of the selected node: once it is
    // gone, the node was shown again.
    static ::testing::AssertionResult shownAgain(const QPointer<TMonitorFrm> &grid)
    {
        if (WaitUntil([&] { return grid.isNull(); }, 120000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the node was not shown again";
    }
};

}  // namespace

// A refresh the program makes on its own, with a person typing into the panel of the node
// shown: the refresh timer (a client station's, every RefreshDB seconds), the end of a file
// logger's import (by hand, and by its timer while polling runs). The field keeps its text,
// its cursor, the focus and its open edit, nothing is stored meanwhile, and the Enter that
// comes later stores what was typed.
TEST_F(Refreshes, TheProgramsOwnRefreshLeavesTheEditOpen)
{
    struct Caller {
        const char *name;
        TypedField typed;
        std::function<void(Refreshes &)> refresh;
    };
    const auto timer = [](Refreshes &t) {
        auto *refresh = Part<QTimer>(t.w, "TimerRefreshSeries");
        ASSERT_TRUE(refresh);
        QSignalSpy fired(refresh, &QTimer::timeout);
        refresh->start(1);
        ASSERT_TRUE(WaitUntil([&] { return fired.count() > 0; }, 60000));
    };
    const std::vector<Caller> callers = {
        {"the refresh timer: a domain name", {kBoiler, "DomainName", "OtherM", "OtherM", kDomainName}, timer},
        {"the refresh timer: a device name", {kSerial, "ShortDevName", "Pump 7", "Pump 7", kDeviceName}, timer},
        {"the refresh timer: a device description", {kSerial, "DevDscr", "New text", "New text", kDeviceDscr}, timer},
        {"the refresh timer: an upper alarm limit", {kSupply, "WRH", "66,6", "66.60", kChannelHigh}, timer},
        {"the refresh timer: a display range", {kSupply, "RzSpinEditlInterval", "17", "17", kChannelRange}, timer},
        {"an import's end: the logger's upper limit",
         {{"Boiler house", "Logger file"}, "WHi_edge_edit", "66,6", "66.60", kDeviceHigh},
         [](Refreshes &t) {
             const int served = t.w->Import()->Worker()->JobsServed();
             DeviceOptions->BtnImportFile->click();
             ASSERT_TRUE(WaitUntil([&] { return t.w->Import()->Worker()->JobsServed() > served; }, 120000));
         }},
        {"a timer import while polling runs: a domain name",
         {kBoiler, "DomainName", "OtherA", "OtherA", kDomainName},
         [](Refreshes &t) {
             const int served = t.w->Import()->Worker()->JobsServed();
             Part<QAction>(t.w, "StartAutoRequest")->trigger();
             ASSERT_TRUE(t.w->PollingRuns());
             ASSERT_TRUE(WaitUntil([&] { return t.w->Import()->Worker()->JobsServed() > served; }, 180000));
         }},
    };
    for (const QString &language : {QStringLiteral("Український"), QStringLiteral("English")}) {
        for (const Caller &c : callers) {
            SCOPED_TRACE(std::string(c.name) + ", " + language.toStdString());
            startIn(language);
            TPropertyPanel *panel = select(c.typed.path);
            ASSERT_TRUE(panel);
            TTreeNode *node = TTreeNode::Of(TreeNodeAt(TreeOf(w), c.typed.path));
            QWidget *field = Control(panel, QString::fromLatin1(c.typed.field));
            ASSERT_TRUE(node && field);
            ShowTabOf(panel, field);
            const QString stored = c.typed.kept(node);
            type(field, c.typed.keys);
            const int cursor = CursorIn(field);
            ASSERT_EQ(cursor, c.typed.keys.size() - 2);
            const QPointer<TMonitorFrm> grid = MonitorOf(w);
            ASSERT_TRUE(grid);

            c.refresh(*this);
            ASSERT_TRUE(shownAgain(grid));
            QApplication::processEvents();
            EXPECT_TRUE(panel->isVisible());
            EXPECT_EQ(shownText(field).toStdString(), c.typed.keys.toStdString()) << "the text typed stays";
            EXPECT_EQ(CursorIn(field), cursor);
            EXPECT_TRUE(field->hasFocus() || field->isAncestorOf(QApplication::focusWidget()));
            EXPECT_EQ(c.typed.kept(node).toStdString(), stored.toStdString()) << "nothing is stored while the edit is open";

            endEdit(field);
            EXPECT_EQ(c.typed.kept(node).toStdString(), c.typed.taken.toStdString()) << "the edit's end stores it";
            if (w->PollingRuns())
                Part<QAction>(w, "StopAutoRequest")->trigger();
            typeBack(field, stored);
        }
    }
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text.toStdString());
}

// A refresh or another view a person asks for ends the edit first, as Enter would: the
// Monitor button, the first press of the Chart button and the Scheme button, which take no
// focus from the field.
TEST_F(Refreshes, APersonsRefreshTakesTheEditFirst)
{
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool("Chart", "StartChart", false);  // the Chart button's first press feeds it
        ASSERT_TRUE(ini.UpdateFile());
    }
    struct Caller {
        const char *button;
        TypedField typed;
    };
    // The Chart button's first press in the program is the one that shows the node again.
    const std::vector<Caller> callers = {
        {"BtnViewChart", {kBoiler, "DomainName", "OtherC", "OtherC", kDomainName}},
        {"BtnViewMonitor", {kBoiler, "DomainName", "OtherM", "OtherM", kDomainName}},
        {"BtnViewMonitor", {kSupply, "ChName", "Return line", "Return line", kChannelName}},
        {"BtnViewMonitor", {kSupply, "RzSpinEditlInterval", "9", "9", kChannelRange}},
        {"BtnViewMonitor", {kSupply, "WRH", "66,6", "66.60", kChannelHigh}},
        {"BtnViewScheme", {kSerial, "ShortDevName", "Pump 7", "Pump 7", kDeviceName}},
    };
    for (const Caller &c : callers) {
        SCOPED_TRACE(std::string(c.button) + " " + c.typed.field);
        startIn(QStringLiteral("Український"));
        TPropertyPanel *panel = select(c.typed.path);
        ASSERT_TRUE(panel);
        TTreeNode *node = TTreeNode::Of(TreeNodeAt(TreeOf(w), c.typed.path));
        QWidget *field = Control(panel, QString::fromLatin1(c.typed.field));
        ASSERT_TRUE(node && field);
        ShowTabOf(panel, field);
        const QString stored = c.typed.kept(node);
        type(field, c.typed.keys);
        auto *button = Part<QToolButton>(w, c.button);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(c.typed.kept(node).toStdString(), c.typed.taken.toStdString()) << "the edit ended as at Enter";
        EXPECT_EQ(shownText(field).toStdString(), (QString::fromLatin1(c.typed.field) == QLatin1String("WRH")
                                                   ? QStringLiteral("66,60")
                                                   : c.typed.taken)
                                                  .toStdString());
        QTest::mouseClick(button, Qt::LeftButton);  // the view as it was
        ASSERT_TRUE(field->isVisible());
        typeBack(field, stored);
    }
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text.toStdString());
}

// A name, a description or a value whose write fails goes back to the stored one, in the
// field, in the object and in the tree, with the reason on the panel's status line: the
// database file removed for the rows, the settings folder unwritable for the network's.
TEST_F(PanelEdits, WhatIsNotStoredGoesBackToTheStoredValue)
{
    struct Case {
        QStringList path;
        const char *field;
        QString keys;
        bool settings;  // kept in the settings file, not in a row
        // The object's value as the program holds it.
        std::function<QString(TTreeNode *)> held;
    };
    const std::vector<Case> cases = {
        {kBoiler, "DomainName", "Renamed", false, [](TTreeNode *n) { return n->Domain()->GetName(); }},
        {kBoiler, "DomainDscr", "Described", false, [](TTreeNode *n) { return n->Domain()->Description; }},
        {kSerial, "ShortDevName", "Renamed", false, [](TTreeNode *n) { return n->Device()->NameShort; }},
        {kSerial, "DevDscr", "Described", false, [](TTreeNode *n) { return n->Device()->Description; }},
        {kSerial, "WHi_edge_edit", "66,6", false, [](TTreeNode *n) { return QString::number(n->Device()->WorkRangeHi, 'f', 2); }},
        {kSupply, "ChName", "Renamed", false, [](TTreeNode *n) { return n->Channel()->GetName(); }},
        {kSupply, "ChDescr", "Described", false, [](TTreeNode *n) { return n->Channel()->GetDescription(); }},
        {kSupply, "WRH", "66,6", false, [](TTreeNode *n) { return QString::number(n->Channel()->WorkingRangeHi, 'f', 2); }},
        {kSupply, "RzSpinEditlInterval", "9", false,
         [](TTreeNode *n) {
             return QString::number(n->Channel()->Interval) + QStringLiteral(" ")
                    + IniFile(SettingsIniPath).ReadString(n->Channel()->SectionName(), QStringLiteral("Interval"), QStringLiteral("?"));
         }},
        {{}, "NetName", "Renamed", true, [](TTreeNode *n) { return n->text(0); }},
        {{}, "NetDscr", "Described", true, [](TTreeNode *) { return NetworkDescription(IniFile(SettingsIniPath)); }},
        {{}, "RzSpinEditlInterval", "9", true, [](TTreeNode *) { return QString::number(IniFile(SettingsIniPath).ReadInteger("GLOBAL_NET", "Interval", -1)); }},
        {kBoiler, "ChartBoardHigh", "250", true,
         [](TTreeNode *n) {
             return QString::number(IniFile(SettingsIniPath).ReadFloat(n->Domain()->SectionName(), "ChartAxesYMax", -1));
         }},
    };
    start();
    const QString settingsDir = QFileInfo(SettingsIniPath).absolutePath();
    const QString away = settingsDir + QStringLiteral(".away");
    bool rowsRefused = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " of " + c.path.join('/').toStdString());
        TPropertyPanel *panel = select(c.path);
        ASSERT_TRUE(panel);
        TTreeNode *node = TTreeNode::Of(TreeNodeAt(TreeOf(w), c.path));
        QWidget *field = Control(panel, QString::fromLatin1(c.field));
        ASSERT_TRUE(node && field);
        ShowTabOf(panel, field);
        // The chart's bounds are typed once the automatic scale is off.
        if (auto *automatic = qobject_cast<QCheckBox *>(Control(panel, "ChartBoardAuto")); automatic && !field->isEnabled())
            automatic->setChecked(false);
        ASSERT_TRUE(field->isEnabled());
        const QString shown = shownText(field);
        const QString held = c.held(node);
        const QString nodeText = node->text(0);
        if (c.settings) {
            // The settings file cannot be written: its folder is a file.
            ASSERT_TRUE(QDir().rename(settingsDir, away));
            QFile blocker(settingsDir);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        } else if (!rowsRefused) {
            ASSERT_TRUE(QFile::remove(DatabasePath));
            rowsRefused = true;
        }

        if (auto *box = qobject_cast<QAbstractSpinBox *>(field))
            box->selectAll();
        else
            TypeOver(field, QString());
        QTest::keyClicks(field, c.keys);
        if (qobject_cast<QPlainTextEdit *>(field))
            LeaveField(field);
        else
            QTest::keyClick(field, Qt::Key_Return);

        EXPECT_FALSE(panel->Status()->isHidden()) << "the reason shows";
        EXPECT_FALSE(panel->Status()->text().isEmpty());
        EXPECT_TRUE(field->property("zarviSaveFailed").toBool());
        EXPECT_EQ(shownText(field).toStdString(), shown.toStdString()) << "the field shows the stored value";
        EXPECT_EQ(node->text(0).toStdString(), nodeText.toStdString()) << "the tree shows the stored name";
        if (c.settings) {
            QFile::remove(settingsDir);
            ASSERT_TRUE(QDir().rename(away, settingsDir));
        }
        EXPECT_EQ(c.held(node).toStdString(), held.toStdString()) << "the program holds the stored value";
    }
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text.toStdString());
}
