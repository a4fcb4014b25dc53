/*
 * Tests tree helpers over a plain QTreeWidget built by WidgetsTree. They check expansion flags
 * read and written in depth-first order, node levels, which drops DropCheckFor accepts, and how
 * MoveNodeBefore reorders or moves nodes across domains.
 */
#include "shell/TreeEditingWidgets.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Network > North (BK-1, BK-2 > ch) , South (BK-3)
struct WidgetsTree {
    QTreeWidget tree;
    QTreeWidgetItem *net, *north, *south, *bk1, *bk2, *ch, *bk3;
    // Parents own their children, so pre-order is Network, North, BK-1, BK-2, T1, South, BK-3, the
    // order the expansion vectors follow.
    WidgetsTree()
    {
        net = new QTreeWidgetItem(&tree, {"Network"});
        north = new QTreeWidgetItem(net, {"North"});
        south = new QTreeWidgetItem(net, {"South"});
        bk1 = new QTreeWidgetItem(north, {"BK-1"});
        bk2 = new QTreeWidgetItem(north, {"BK-2"});
        ch = new QTreeWidgetItem(bk2, {"T1"});
        bk3 = new QTreeWidgetItem(south, {"BK-3"});
    }
};

QString name(const QTreeWidgetItem *i) { return i->text(0); }

}  // namespace

TEST(TreeWidgets, ExpansionWalksInTreeOrder)
{
    WidgetsTree t;
    EXPECT_EQ(TreeNodeCount(&t.tree), 7);
    ApplyTreeExpansion(&t.tree, {true, true, false, true});  // net, north, bk1, bk2; the rest expanded
    EXPECT_TRUE(t.net->isExpanded());
    EXPECT_TRUE(t.north->isExpanded());
    EXPECT_FALSE(t.bk1->isExpanded());
    EXPECT_TRUE(t.bk2->isExpanded());
    EXPECT_TRUE(t.south->isExpanded());
    t.south->setExpanded(false);
    // Read in that pre-order: North's branch as applied, then T1 true, South now false and BK-3
    // true.
    EXPECT_EQ(TreeExpansion(&t.tree), (std::vector<bool>{true, true, false, true, true, false, true}));
    // Levels count from the top item at 0: Network 0, North 1, BK-2 2, T1 3; null gives -1.
    EXPECT_EQ(TreeLevel(t.ch), 3);
    EXPECT_EQ(TreeLevel(nullptr), -1);
}

TEST(TreeWidgets, DropChecksAndMoves)
{
    WidgetsTree t;
    EXPECT_TRUE(AcceptTreeDrop(DropCheckFor(t.south, t.north, name)));
    // Refused: a node dropped on itself, BK-1 on its own domain North, and no target.
    EXPECT_FALSE(AcceptTreeDrop(DropCheckFor(t.north, t.north, name)));
    EXPECT_FALSE(AcceptTreeDrop(DropCheckFor(t.ch, t.ch, name)));
    EXPECT_FALSE(AcceptTreeDrop(DropCheckFor(t.bk1, t.north, name)));
    EXPECT_FALSE(AcceptTreeDrop(DropCheckFor(t.bk1, nullptr, name)));
    EXPECT_TRUE(AcceptTreeDrop(DropCheckFor(t.bk2, t.bk1, name)));
    EXPECT_TRUE(AcceptTreeDrop(DropCheckFor(t.bk3, t.bk1, name)));
    t.bk3->setText(0, "BK-2");  // North already has a BK-2
    // Each node's name comes from the name callback, so BK-3's new text clashes with North's BK-2.
    EXPECT_FALSE(AcceptTreeDrop(DropCheckFor(t.bk3, t.bk1, name)));

    MoveNodeBefore(t.south, t.north);
    EXPECT_EQ(t.net->child(0), t.south);
    EXPECT_EQ(t.net->child(1), t.north);
    MoveNodeBefore(t.bk3, t.bk2);  // to the other domain, with its place
    EXPECT_EQ(t.south->childCount(), 0);
    ASSERT_EQ(t.north->childCount(), 3);
    EXPECT_EQ(t.north->child(1), t.bk3);
    MoveNodeBefore(t.north, t.ch);  // into its own branch: refused
    EXPECT_EQ(t.net->child(1), t.north);
    EXPECT_EQ(t.bk2->child(0), t.ch);
}
