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

// The facts of a drag of dragged over target (null when none); shortNameOf gives a device
// node's short name.
TreeDropCheck DropCheckFor(const QTreeWidgetItem *dragged, const QTreeWidgetItem *target,
                           const std::function<QString(const QTreeWidgetItem *)> &shortNameOf);
// Moves dragged with everything below it to just before target, as target's sibling.
// Nothing happens for a target inside the dragged branch.
void MoveNodeBefore(QTreeWidgetItem *dragged, QTreeWidgetItem *target);
