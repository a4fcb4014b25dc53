// What a person types into the panels of the main window is kept at every way a panel
// goes: the close box, Exit, a rebuild, the options window, another language, another node.
// Names and descriptions are applied when their edit ends, as numbers are. Over the real
// main window and real Firebird files.

#include "config/OptionsFrm.h"
#include "config/PanelKit.h"
#include "core/MainSettings.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/PanelEdits.h"
#include "tests/support/Typing.h"

#include <QAction>
#include <QActionGroup>
#include <QPlainTextEdit>
#include <QTest>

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
