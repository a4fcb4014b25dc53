#pragma once

#include "core/ModelViews.h"

#include <QTreeWidgetItem>

// A node of the device tree: the item the tree shows and the view the model paints.
class TTreeNode : public QTreeWidgetItem, public TreeNodeView {
public:
    explicit TTreeNode(QTreeWidget *tree) : QTreeWidgetItem(tree) {}
    explicit TTreeNode(QTreeWidgetItem *parent) : QTreeWidgetItem(parent) {}
    // A node that goes while its object lives leaves the object without a node.
    ~TTreeNode() override;

    void SetObject(const NodeObject &object) override { object_ = object; }
    void SetImage(int index) override;
    void SetText(const QString &text) override { setText(0, text); }
    void SetBold(bool bold) override;
    void SetCut(bool cut) override;

    const NodeObject &Object() const { return object_; }
    KlDomain *Domain() const;
    KlDevice *Device() const;
    KlChannel *Channel() const;
    int Image() const { return image_; }
    bool Bold() const { return font(0).bold(); }
    bool Cut() const { return cut_; }

    static TTreeNode *Of(QTreeWidgetItem *item) { return dynamic_cast<TTreeNode *>(item); }

private:
    NodeObject object_;
    int image_ = -1;
    bool cut_ = false;
};
