#pragma once

#include <QStringList>
#include <QTreeWidget>

// The node reached from the tree's first top-level node by the children's texts in path,
// or null when a step is missing.
inline QTreeWidgetItem *TreeNodeAt(const QTreeWidget *tree, const QStringList &path)
{
    QTreeWidgetItem *n = tree->topLevelItem(0);
    for (const QString &t : path) {
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; n && i < n->childCount(); ++i)
            if (n->child(i)->text(0) == t)
                next = n->child(i);
        n = next;
    }
    return n;
}
