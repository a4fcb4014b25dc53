/*
 * Applies the tree-editing rules to a QTreeWidget. Every walk is depth first (a node, then its
 * children, then its next sibling), and both the positional expansion flags and TreeNodeCount
 * depend on that order. Expansion is stored either by position or by node key. DropCheckFor
 * gathers the node levels and device short names that AcceptTreeDrop judges, and MoveNodeBefore
 * then moves the node in the widget.
 */
#include "shell/TreeEditingWidgets.h"

#include <QHash>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

// f is taken by reference so that the one callable from walkTree, with its captured counters, is
// shared by the whole recursion.
template <typename F>
void walk(QTreeWidgetItem *item, F &f)
{
    f(item);
    for (int i = 0; i < item->childCount(); ++i)
        walk(item->child(i), f);
}

template <typename F>
void walkTree(const QTreeWidget *tree, F f)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), f);
}

// Climbs to level 1: a device (level 2) gives its parent, a domain gives itself, the network node
// gives itself, and null gives null.
const QTreeWidgetItem *domainNodeOf(const QTreeWidgetItem *item)
{
    while (item && TreeLevel(item) > 1)
        item = item->parent();
    return item;
}

}  // namespace

int TreeLevel(const QTreeWidgetItem *item)
{
    int level = 0;
    // Counts ancestors, so a top-level node is 0 and its children are 1; a null item gives -1.
    for (const QTreeWidgetItem *p = item ? item->parent() : nullptr; p; p = p->parent())
        ++level;
    return item ? level : -1;
}

std::vector<bool> TreeExpansion(const QTreeWidget *tree)
{
    std::vector<bool> flags;
    walkTree(tree, [&](QTreeWidgetItem *item) { flags.push_back(item->isExpanded()); });
    return flags;
}

void ApplyTreeExpansion(QTreeWidget *tree, const std::vector<bool> &flags)
{
    size_t i = 0;
    walkTree(tree, [&](QTreeWidgetItem *item) {
        // Missing trailing flags mean expanded: with 3 flags and 5 nodes, nodes 3 and 4 open.
        item->setExpanded(i < flags.size() ? bool(flags[i]) : true);
        ++i;
    });
}

int TreeNodeCount(const QTreeWidget *tree)
{
    int n = 0;
    walkTree(tree, [&](QTreeWidgetItem *) { ++n; });
    return n;
}

QString KeyedTreeExpansion(const QTreeWidget *tree, const TreeNodeKeyOf &keyOf)
{
    QStringList tokens;
    walkTree(tree, [&](QTreeWidgetItem *item) {
        // Leaves are left out because their expansion has no visible effect, which keeps the
        // stored text to branch nodes only.
        if (item->childCount() == 0)
            return;
        const QString key = keyOf(item);
        if (!key.isEmpty())
            tokens << key + (item->isExpanded() ? QStringLiteral("=1") : QStringLiteral("=0"));
    });
    return tokens.join(QLatin1Char(' '));
}

void ApplyStoredTreeExpansion(QTreeWidget *tree, const QString &stored, const TreeNodeKeyOf &keyOf)
{
    const QStringList tokens = stored.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The positional format has no '=', so a single keyed token makes the whole text read by key.
    const bool keyed = std::any_of(tokens.begin(), tokens.end(), [](const QString &t) { return t.contains(QLatin1Char('=')); });
    if (!keyed) {
        ApplyTreeExpansion(tree, TreeExpandFlags(stored, TreeNodeCount(tree)));
        return;
    }
    QHash<QString, bool> expanded;
    for (const QString &t : tokens) {
        // The split is at the last '=', and tokens that begin with '=' are dropped. For
        // "domain:5=0" the key is "domain:5" and the value false; any value other than "1" reads
        // as collapsed.
        const qsizetype eq = t.lastIndexOf(QLatin1Char('='));
        if (eq > 0)
            expanded.insert(t.left(eq), QStringView(t).mid(eq + 1) == QLatin1String("1"));
    }
    walkTree(tree, [&](QTreeWidgetItem *item) {
        const QString key = keyOf(item);
        // Nodes without a key, or not named in the text, are expanded, so nodes added since the
        // save open.
        item->setExpanded(key.isEmpty() ? true : expanded.value(key, true));
    });
}

QTreeWidgetItem *FindTreeNode(const QTreeWidget *tree, const QString &key, const TreeNodeKeyOf &keyOf)
{
    QTreeWidgetItem *found = nullptr;
    if (key.isEmpty())
        return found;
    walkTree(tree, [&](QTreeWidgetItem *item) {
        // !found keeps the first match in tree order; the walk still visits the rest of the tree.
        if (!found && keyOf(item) == key)
            found = item;
    });
    return found;
}

bool NodeWithin(const QTreeWidgetItem *item, const QTreeWidgetItem *node)
{
    // Checks item itself, then each of its ancestors in turn.
    for (; item && node; item = item->parent())
        if (item == node)
            return true;
    return false;
}

TreeDropCheck DropCheckFor(const QTreeWidgetItem *dragged, const QTreeWidgetItem *target,
                           const std::function<QString(const QTreeWidgetItem *)> &shortNameOf)
{
    TreeDropCheck c;
    c.targetExists = dragged && target;
    if (!c.targetExists)
        return c;
    c.sameNode = dragged == target;
    c.draggedLevel = TreeLevel(dragged);
    c.targetLevel = TreeLevel(target);
    // Short names are gathered only for a device dropped on a device; for other levels the check
    // keeps empty names. When both devices are in the same domain, the list includes the dragged
    // device itself.
    if (c.draggedLevel == 2 && c.targetLevel == 2) {
        const QTreeWidgetItem *targetDomain = domainNodeOf(target);
        c.sameDomainNode = domainNodeOf(dragged) == targetDomain;
        c.draggedShortName = shortNameOf ? shortNameOf(dragged) : QString();
        for (int i = 0; targetDomain && i < targetDomain->childCount(); ++i)
            c.targetDomainShortNames << (shortNameOf ? shortNameOf(targetDomain->child(i)) : QString());
    }
    return c;
}

void MoveNodeBefore(QTreeWidgetItem *dragged, QTreeWidgetItem *target)
{
    // A target equal to dragged or lying below it is refused; otherwise the target would leave the
    // tree together with dragged.
    if (!dragged || !target || NodeWithin(target, dragged))
        return;
    // The expansion is read before the item is taken out and set again after insertion.
    const bool expanded = dragged->isExpanded();
    QTreeWidget *tree = dragged->treeWidget();
    QTreeWidgetItem *oldParent = dragged->parent();
    if (oldParent)
        oldParent->removeChild(dragged);
    else if (tree)
        tree->takeTopLevelItem(tree->indexOfTopLevelItem(dragged));
    QTreeWidgetItem *newParent = target->parent();
    if (newParent) {
        // The target's index is read after the removal, so moving an earlier sibling works out.
        // For siblings A, B, C with A dropped on C: removal leaves B, C, C sits at 1, and A goes
        // to 1, giving B, A, C.
        newParent->insertChild(newParent->indexOfChild(target), dragged);
    } else if (QTreeWidget *t = target->treeWidget()) {
        t->insertTopLevelItem(t->indexOfTopLevelItem(target), dragged);
    }
    dragged->setExpanded(expanded);
}
