#pragma once

// The tree-editing rules applied to the main window's QTreeWidget.

#include "shell/TreeEditing.h"

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// Depth of a node: 0 network, 1 domain, 2 device, 3 channel.
int TreeLevel(const QTreeWidgetItem *item);
// Expansion of every node in tree order (each node, then its descendants, then its next sibling).
std::vector<bool> TreeExpansion(const QTreeWidget *tree);
// Expands or collapses the nodes in the same order; nodes beyond the flags are expanded.
void ApplyTreeExpansion(QTreeWidget *tree, const std::vector<bool> &flags);
int TreeNodeCount(const QTreeWidget *tree);

// What a node stands for across rebuilds (TreeNodeKey); empty: nothing to remember it by.
using TreeNodeKeyOf = std::function<QString(const QTreeWidgetItem *)>;
// The expansion as [StructureTree] "Expand" keeps it: "<key>=1" or "<key>=0" for every
// node that has children and a key, joined with single blanks. It follows the nodes
// wherever a move, an addition or a new order puts them.
QString KeyedTreeExpansion(const QTreeWidget *tree, const TreeNodeKeyOf &keyOf);
// Applies a stored "Expand": by key, nodes not named expanded; the flags of earlier
// builds ("1"/"0" per node in tree order) by position, as TreeExpandFlags reads them.
void ApplyStoredTreeExpansion(QTreeWidget *tree, const QString &stored, const TreeNodeKeyOf &keyOf);
// The first node in tree order with that key; null when none (or the key is empty).
QTreeWidgetItem *FindTreeNode(const QTreeWidget *tree, const QString &key, const TreeNodeKeyOf &keyOf);
// Whether item is node or lies below it (false when either is null).
bool NodeWithin(const QTreeWidgetItem *item, const QTreeWidgetItem *node);

// The facts of a drag of dragged over target (null when none); shortNameOf gives a device
// node's short name.
TreeDropCheck DropCheckFor(const QTreeWidgetItem *dragged, const QTreeWidgetItem *target,
                           const std::function<QString(const QTreeWidgetItem *)> &shortNameOf);
// Moves dragged with everything below it to just before target, as target's sibling.
// Nothing happens for a target inside the dragged branch.
void MoveNodeBefore(QTreeWidgetItem *dragged, QTreeWidgetItem *target);
