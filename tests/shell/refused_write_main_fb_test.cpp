// The window's writes that the database engine does not finish in time, through the main
// window over the installation's database files: the test hook ZARVI_TEST_WRITE_HOLD_MS
// (with ZARVI_TEST_WRITE_HOLD_STUBBORN the hold does not take the cancel) holds each
// write's commit back inside the engine's thread. A write the window was told is not
// stored never is, whenever the engine returns; one the engine keeps in the middle of its
// commit is told in the status bar when it returns. Every refusal says its reason.

#include "core/MainSettings.h"
#include "tests/shell/HeldWrites.h"
#include "tests/support/Typing.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QTest>

namespace {

struct RefusedWrite : HeldWrites {};

}  // namespace

// An added domain and a domain's name held past both bounds are refused with the reason,
// and the writes meanwhile at once with theirs; when the engine returns none of them is
// stored, an added domain tried again leaves one row, and a start shows what the database
// holds.
TEST_F(RefusedWrite, AWriteTheWindowWasToldIsNotStoredNeverIs)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const QString cancelled = reason("MsgDbWriteCancelled");
    const QString busy = reason("MsgDbWriteBusy");
    ASSERT_FALSE(cancelled.isEmpty() || busy.isEmpty());
    const QString notAdded = LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDomainNotAdded"), QString());
    ASSERT_FALSE(notAdded.isEmpty());

    hold(false, kHeldLongMs);
    {
        HangGuard guard("an added domain the engine holds", kHeldWriteBound);
        addDomain(QStringLiteral("Water tower"));
    }
    release();
    EXPECT_FALSE(TreeNodeAt(TreeOf(w), {"Water tower"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, notAdded + QStringLiteral(". ") + cancelled) << boxes.boxes[0].text.toStdString();

    // While the engine keeps that write, an edit of a panel and an added device are
    // refused at once, with why.
    const int devices = ModelTestDb::CountRows(QStringLiteral("DEVICE"));
    addDevice(kBoiler);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text,
              LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDeviceNotAdded"), QString()) + QStringLiteral(". ") + busy)
        << boxes.boxes[1].text.toStdString();
    EXPECT_FALSE(TreeNodeAt(TreeOf(w), {"Boiler house", "Meter"}));
    TPropertyPanel *panel = select(kBoiler);
    ASSERT_TRUE(panel);
    auto *name = static_cast<QLineEdit *>(Control(panel, "DomainName"));
    ASSERT_TRUE(name);
    TypeOver(name, QString());
    QTest::keyClicks(name, QStringLiteral("Boilers"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(name->text(), QStringLiteral("Boiler house"));
    EXPECT_TRUE(name->property("zarviSaveFailed").toBool());
    EXPECT_TRUE(panel->Status()->text().endsWith(QStringLiteral(". ") + busy)) << panel->Status()->text().toStdString();

    // The engine returns: the domain it kept is not stored; added again, it is, once.
    ASSERT_TRUE(engineReturned()) << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(domainsNamed(QStringLiteral("Water tower")), 0);
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("DEVICE")), devices);
    addDomain(QStringLiteral("Water tower"));
    EXPECT_TRUE(TreeNodeAt(TreeOf(w), {"Water tower"}));
    EXPECT_EQ(domainsNamed(QStringLiteral("Water tower")), 1);
    EXPECT_EQ(boxes.boxes.size(), 2u);

    // A name held past both bounds: refused as cancelled, the stored name shown, and not
    // stored when the engine returns.
    panel = select(kBoiler, true);
    name = static_cast<QLineEdit *>(Control(panel, "DomainName"));
    hold();
    TypeOver(name, QString());
    QTest::keyClicks(name, QStringLiteral("Boilers"));
    {
        HangGuard guard("a domain's name the engine holds", kHeldWriteBound);
        QTest::keyClick(name, Qt::Key_Return);
    }
    release();
    EXPECT_EQ(name->text(), QStringLiteral("Boiler house"));
    EXPECT_TRUE(TreeNodeAt(TreeOf(w), kBoiler));
    EXPECT_TRUE(panel->Status()->text().endsWith(QStringLiteral(". ") + cancelled)) << panel->Status()->text().toStdString();
    ASSERT_TRUE(engineReturned()) << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(domainsNamed(QStringLiteral("Boilers")), 0);
    EXPECT_EQ(domainsNamed(QStringLiteral("Boiler house")), 1);
    EXPECT_TRUE(Part<QLabel>(w, "RzStatusPaneLateWrite")->isHidden());

    // A start shows what the database holds.
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    EXPECT_TRUE(TreeNodeAt(TreeOf(w), kBoiler));
    EXPECT_FALSE(TreeNodeAt(TreeOf(w), {"Boilers"}));
    EXPECT_EQ(domainsNamed(QStringLiteral("Water tower")), 1);
    EXPECT_TRUE(TreeNodeAt(TreeOf(w), {"Water tower"}));
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
    EXPECT_EQ(log.count(QStringLiteral("the write is not stored (it is rolled back when the engine returns)")), 2)
        << log.toStdString();
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

// A change the engine keeps in the middle of its commit cannot be taken back: the panel
// says that the outcome is not known yet, the status bar says it when the engine returns,
// and the tree built again shows what is stored.
TEST_F(RefusedWrite, ACommitTheEngineKeepsIsToldInTheStatusBar)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const QString unsettled = reason("MsgDbWriteUnsettled");
    ASSERT_FALSE(unsettled.isEmpty());
    TPropertyPanel *panel = select(kBoiler);
    ASSERT_TRUE(panel);
    const int key = TTreeNode::Of(TreeNodeAt(TreeOf(w), kBoiler))->Domain()->DomainIdx;
    auto *description = static_cast<QPlainTextEdit *>(Control(panel, "DomainDscr"));
    ASSERT_TRUE(description);
    const QString before = description->toPlainText();
    auto *pane = Part<QLabel>(w, "RzStatusPaneLateWrite");
    ASSERT_TRUE(pane);

    hold(true);
    {
        HangGuard guard("a domain's description whose commit the engine keeps", kHeldWriteBound);
        TypeIn(description, QStringLiteral("north side"));
    }
    release();
    EXPECT_EQ(description->toPlainText(), before);
    EXPECT_TRUE(panel->Status()->text().endsWith(QStringLiteral(". ") + unsettled)) << panel->Status()->text().toStdString();
    EXPECT_TRUE(pane->isHidden());

    // Told by itself when the engine returns.
    ASSERT_TRUE(WaitUntil([&] { return !pane->isHidden(); }, kHeldWriteBound));
    EXPECT_EQ(pane->text(), LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgLateWriteStored"), QString())
                                .arg(QStringLiteral("UPDATE DOMAINS, row %1").arg(key)))
        << pane->text().toStdString();
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX=?"), key),
              QStringLiteral("north side"));
    // The log says it too, as it said that it would, whatever LogEvents says.
    ASSERT_FALSE(LogEvents.load());
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
    EXPECT_EQ(log.count(QStringLiteral("whether it is stored is said when the engine returns")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("(UPDATE DOMAINS, row %1): it is stored after all").arg(key)), 1) << log.toStdString();

    // The tree built again from the database shows it, and the pane goes.
    Part<QAction>(w, "RescanAct")->trigger();
    EXPECT_TRUE(pane->isHidden());
    panel = select(kBoiler, true);
    EXPECT_EQ(static_cast<QPlainTextEdit *>(Control(panel, "DomainDscr"))->toPlainText(), QStringLiteral("north side"));
    EXPECT_TRUE(boxes.boxes.empty());
}

// The status bar's line for a change the engine kept and stored after all sends the person
// to no command the window does not offer: none of the window's actions that no menu, tool
// bar or pop-up holds is named in it.
TEST_F(RefusedWrite, TheLateWriteLineNamesNoCommandOutOfReach)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const QString line = LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgLateWriteStored"), QString());
    ASSERT_FALSE(line.isEmpty());

    // Every action a person reaches: the menu bar's menus and their submenus, the tool bars,
    // and the menus the window pops up (the tree's, the tray's).
    QList<QAction *> reachable;
    std::function<void(const QList<QAction *> &)> walk = [&](const QList<QAction *> &actions) {
        for (QAction *a : actions) {
            reachable << a;
            if (a->menu())
                walk(a->menu()->actions());
        }
    };
    walk(w->menuBar()->actions());
    for (QToolBar *bar : w->findChildren<QToolBar *>())
        walk(bar->actions());
    for (QMenu *menu : w->findChildren<QMenu *>())
        walk(menu->actions());
    for (QAction *a : w->findChildren<QAction *>()) {
        const QString text = a->text().remove(QLatin1Char('&'));
        if (!reachable.contains(a) && text.size() > 2)
            EXPECT_FALSE(line.contains(text)) << line.toStdString() << " names \"" << text.toStdString() << "\"";
    }
}

// A domain's description whose commit the engine kept is stored after all: the panel and
// the model take it as the status bar tells it, so the next change the person makes to the
// same domain (its name, which saves the whole row) keeps it.
TEST_F(RefusedWrite, ALaterEditOfTheSameObjectKeepsTheChangeStoredLate)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    TPropertyPanel *panel = select(kBoiler);
    ASSERT_TRUE(panel);
    const int key = TTreeNode::Of(TreeNodeAt(TreeOf(w), kBoiler))->Domain()->DomainIdx;
    auto *description = static_cast<QPlainTextEdit *>(Control(panel, "DomainDscr"));
    ASSERT_TRUE(description);
    auto *pane = Part<QLabel>(w, "RzStatusPaneLateWrite");
    ASSERT_TRUE(pane);

    hold(true);
    {
        HangGuard guard("a domain's description whose commit the engine keeps", kHeldWriteBound);
        TypeIn(description, QStringLiteral("north side"));
    }
    release();
    // The person renames the domain meanwhile: what they type stays as the outcome comes.
    auto *name = static_cast<QLineEdit *>(Control(panel, "DomainName"));
    ASSERT_TRUE(name);
    TypeOver(name, QStringLiteral("Boiler house 2"));
    ASSERT_TRUE(WaitUntil([&] { return !pane->isHidden(); }, kHeldWriteBound));
    EXPECT_EQ(name->text().toStdString(), "Boiler house 2");
    const auto stored = [&] {
        return ModelTestDb::ReadText(QStringLiteral("SELECT DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX=?"), key);
    };
    ASSERT_EQ(stored().toStdString(), "north side");
    EXPECT_EQ(description->toPlainText().toStdString(), "north side");
    EXPECT_EQ(TTreeNode::Of(TreeNodeAt(TreeOf(w), kBoiler))->Domain()->Description.toStdString(), "north side");

    // The rename applies as the edit ends, and saves the whole row.
    LeaveField(name);
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), key).toStdString(),
              "Boiler house 2");
    EXPECT_EQ(stored().toStdString(), "north side") << "the change told as stored was put back by the rename";
}
