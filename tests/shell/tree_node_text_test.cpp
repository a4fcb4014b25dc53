// A tree node's text set for every stored value: read back at once, handed to the view
// without a dataChanged per text, and the last text always repainted; a channel's value
// text is built for the nodes the view shows or reads.
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "shell/TreeImages.h"
#include "shell/TreeNode.h"
#include "tests/support/Waiting.h"

#include <QEvent>
#include <QSignalSpy>
#include <QHash>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Counts the paints of a widget.
struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The texts the view paints, by row.
struct PaintedTexts : QStyledItemDelegate {
    mutable QHash<QPersistentModelIndex, QString> texts;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        texts[index] = index.data().toString();
        QStyledItemDelegate::paint(painter, option, index);
    }
};

struct NodeTextTree {
    QTreeWidget tree;
    Paints paints;
    TTreeNode *device = new TTreeNode(&tree);
    TTreeNode *channel = new TTreeNode(device);
    QSignalSpy changed{tree.model(), &QAbstractItemModel::dataChanged};

    NodeTextTree()
    {
        device->SetText(QStringLiteral("BK-1"));
        device->SetImage(2);
        channel->SetText(QStringLiteral("T1"));
        device->setExpanded(true);
        tree.viewport()->installEventFilter(&paints);
        tree.show();
    }
    // The text the view was last told about (what it paints after a repaint).
    static QString repainted(const TTreeNode *n) { return n->QTreeWidgetItem::data(0, Qt::DisplayRole).toString(); }
    int repaintsOf(const TTreeNode *n) const
    {
        const QModelIndex index = tree.indexFromItem(n);
        int count = 0;
        for (const QList<QVariant> &args : changed)
            if (args.at(0).toModelIndex() == index)
                ++count;
        return count;
    }
};

}  // namespace

TEST(TreeNodeText, ManyTextsEndInARepaintOfTheLast)
{
    NodeTextTree t;
    ASSERT_TRUE(WaitUntil([&] { return t.paints.count > 0; }));
    // The first texts of a node being built are set at once.
    EXPECT_EQ(NodeTextTree::repainted(t.channel), QStringLiteral("T1"));
    t.changed.clear();

    struct Case {
        const char *name;
        QStringList texts;  // set one after another without a turn of the event loop
        QString last;
    };
    const Case cases[] = {
        {"many values", [] {
             QStringList l;
             for (int i = 0; i < 1000; ++i)
                 l << QStringLiteral("T1: %1 °C").arg(i);
             return l;
         }(), QStringLiteral("T1: 999 °C")},
        {"into alarm", {QStringLiteral("T1: 10 °C"), QStringLiteral("T1 Above the upper limit (200 °C)")},
         QStringLiteral("T1 Above the upper limit (200 °C)")},
        {"out of alarm", {QStringLiteral("T1 Above the upper limit (201 °C)"), QStringLiteral("T1: 11 °C")},
         QStringLiteral("T1: 11 °C")},
        // Back to the text last repainted: the one in between may have been painted meanwhile.
        {"back to the repainted text", {QStringLiteral("T1: 12 °C"), QStringLiteral("T1: 11 °C")}, QStringLiteral("T1: 11 °C")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.changed.clear();
        t.paints.count = 0;  // the tree is idle: only the texts' repaint paints it
        for (const QString &text : c.texts) {
            t.channel->SetText(text);
            EXPECT_EQ(t.channel->text(0), text);  // read back at once
        }
        // Values stop: the last text still reaches the view and is painted.
        EXPECT_TRUE(WaitUntil([&] { return NodeTextTree::repainted(t.channel) == c.last && t.paints.count > 0; }));
        EXPECT_EQ(t.repaintsOf(t.channel), 0);
        EXPECT_EQ(t.tree.model()->data(t.tree.indexFromItem(t.channel)).toString(), c.last);
    }
}

TEST(TreeNodeText, ARenameWinsAndAGoneNodeIsNotRepainted)
{
    NodeTextTree t;
    // A text set directly (renaming) after one waiting for its repaint stays.
    t.device->SetText(QStringLiteral("BK-1: no answer"));
    t.device->setText(0, QStringLiteral("BK-7"));
    EXPECT_EQ(t.device->text(0), QStringLiteral("BK-7"));
    EXPECT_EQ(NodeTextTree::repainted(t.device), QStringLiteral("BK-7"));
    TTreeNode::RepaintChangedTexts();
    EXPECT_EQ(t.device->text(0), QStringLiteral("BK-7"));

    // A node deleted while its text waits leaves nothing behind (the sanitizer build
    // catches a repaint of the freed node).
    t.channel->SetText(QStringLiteral("T1: 5 °C"));
    delete t.channel;
    t.changed.clear();
    TTreeNode::RepaintChangedTexts();
    EXPECT_TRUE(t.changed.isEmpty());

    // The request's and the answer's images alternate: read back at once, handed to the
    // view without a dataChanged.
    const auto icon = [](const TTreeNode *n, bool stored) {
        return (stored ? n->QTreeWidgetItem::data(0, Qt::DecorationRole) : n->data(0, Qt::DecorationRole)).value<QIcon>().cacheKey();
    };
    EXPECT_EQ(icon(t.device, true), TreeImage(2).cacheKey());
    t.device->SetImage(3);
    t.device->SetImage(4);
    EXPECT_EQ(t.device->Image(), 4);
    EXPECT_EQ(icon(t.device, false), TreeImage(4).cacheKey());
    EXPECT_EQ(icon(t.device, true), TreeImage(2).cacheKey());
    EXPECT_TRUE(WaitUntil([&] { return icon(t.device, true) == TreeImage(4).cacheKey(); }));
    EXPECT_TRUE(t.changed.isEmpty());

    // The same text again is no change at all.
    t.device->SetText(QStringLiteral("BK-7"));
    TTreeNode::RepaintChangedTexts();
    EXPECT_TRUE(t.changed.isEmpty());

    // A text that comes after a rename, before the repaint that was due, still reaches the
    // view.
    t.device->SetText(QStringLiteral("BK-7: 6 °C"));
    t.device->setText(0, QStringLiteral("BK-8"));
    t.device->SetText(QStringLiteral("BK-8: 7 °C"));
    EXPECT_EQ(t.device->text(0), QStringLiteral("BK-8: 7 °C"));
    EXPECT_TRUE(WaitUntil([&] { return NodeTextTree::repainted(t.device) == QStringLiteral("BK-8: 7 °C"); }));
}

TEST(TreeNodeText, AValueTextIsBuiltWhereTheNodeIsShownAndWhenItComesIntoView)
{
    PaintedTexts painted;  // outlives the tree that paints with it
    NodeTextTree t;
    KlChannel ch(1, 1000, nullptr);
    ch.Name = QStringLiteral("T1");
    ch.BindNode(t.channel);
    ASSERT_TRUE(WaitUntil([&] { return t.paints.count > 0; }));
    const auto value = [&](int v) {
        ch.StatusText = QStringLiteral(": %1 °C").arg(v);
        t.channel->ValueTextDue(ch);
    };
    const auto shownText = [&] { return t.tree.model()->data(t.tree.indexFromItem(t.channel)).toString(); };

    // Shown: the newest value reaches the view with the repaint that is due, without a
    // dataChanged.
    t.changed.clear();
    for (int v = 0; v < 100; ++v)
        value(v);
    t.paints.count = 0;
    EXPECT_TRUE(WaitUntil([&] { return NodeTextTree::repainted(t.channel) == QStringLiteral("T1 ¤ : 99 °C") && t.paints.count > 0; }));
    EXPECT_EQ(t.repaintsOf(t.channel), 0);

    // Under a collapsed device the repaint leaves the text to be built; the view reading
    // the node once it comes into view gets the newest value.
    t.device->setExpanded(false);
    value(100);
    value(101);
    TTreeNode::RepaintChangedTexts();
    EXPECT_EQ(NodeTextTree::repainted(t.channel), QStringLiteral("T1 ¤ : 99 °C"));
    t.tree.setItemDelegate(&painted);
    const auto paintedText = [&](const TTreeNode *n) { return painted.texts.value(t.tree.indexFromItem(n)); };
    t.device->setExpanded(true);
    EXPECT_TRUE(WaitUntil([&] { return paintedText(t.channel) == QStringLiteral("T1 ¤ : 101 °C"); }));
    EXPECT_EQ(shownText(), QStringLiteral("T1 ¤ : 101 °C"));
    EXPECT_EQ(t.channel->text(0), QStringLiteral("T1 ¤ : 101 °C"));
    // Built on that read, the text still reaches what the view paints, and a newer one after it.
    value(102);
    EXPECT_TRUE(WaitUntil([&] { return NodeTextTree::repainted(t.channel) == QStringLiteral("T1 ¤ : 102 °C"); }));

    // Scrolled out of view the same: painted with the newest value once scrolled to.
    std::vector<std::unique_ptr<KlChannel>> others;
    TTreeNode *last = nullptr;
    for (int i = 0; i < 200; ++i) {
        last = new TTreeNode(t.device);
        others.push_back(std::make_unique<KlChannel>(int16_t(2 + i), 1001 + i, nullptr));
        others.back()->Name = QStringLiteral("T%1").arg(2 + i);
        last->SetText(others.back()->Name);
        others.back()->BindNode(last);
    }
    t.tree.resize(300, 200);
    t.tree.scrollToTop();
    KlChannel &far = *others.back();
    far.StatusText = QStringLiteral(": 7 °C");
    last->ValueTextDue(far);
    TTreeNode::RepaintChangedTexts();
    EXPECT_EQ(NodeTextTree::repainted(last), QStringLiteral("T201"));
    painted.texts.clear();
    t.tree.scrollToItem(last);
    EXPECT_TRUE(WaitUntil([&] { return paintedText(last) == QStringLiteral("T201 ¤ : 7 °C"); }));
    t.tree.scrollToTop();

    // A text given (a rename, a request's countdown) after a value wins over the value's.
    t.device->setExpanded(false);
    value(103);
    t.channel->setText(0, QStringLiteral("T2"));
    t.device->setExpanded(true);
    EXPECT_EQ(shownText(), QStringLiteral("T2"));
    value(104);
    t.channel->SetText(QStringLiteral("T2 ¤ 5"));
    EXPECT_EQ(shownText(), QStringLiteral("T2 ¤ 5"));

    // A channel gone leaves its node with the text it has.
    ch.Name = QStringLiteral("T3");
    value(105);
    ch.BindNode(nullptr);
    EXPECT_EQ(shownText(), QStringLiteral("T2 ¤ 5"));
    for (const auto &o : others)
        o->BindNode(nullptr);
}
