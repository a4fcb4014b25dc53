#pragma once

#include "core/ModelViews.h"

#include <QTreeWidgetItem>
#include <optional>

// A node of the device tree: the item the tree shows and the view the model paints.
class TTreeNode : public QTreeWidgetItem, public TreeNodeView {
public:
    explicit TTreeNode(QTreeWidget *tree) : QTreeWidgetItem(tree) {}
    explicit TTreeNode(QTreeWidgetItem *parent) : QTreeWidgetItem(parent) {}
    // A node that goes while its object lives leaves the object without a node.
    ~TTreeNode() override;

    void SetObject(const NodeObject &object) override { object_ = object; }
    void SetImage(int index) override;  // as SetText
    // A node already shown takes a new text or image at once (text(0), data() and Image()
    // return it) but is repainted with all changed nodes at most every kTextRepaintMs,
    // however many values arrive: a view's dataChanged per stored value would keep the
    // window busy.
    void SetText(const QString &text) override;
    // The channel's value text is built when the node is repainted while the view shows
    // its row, or when its text is read (the view painting it once it comes into view).
    void ValueTextDue(const KlChannel &channel) override;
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
    static const TTreeNode *Of(const QTreeWidgetItem *item) { return dynamic_cast<const TTreeNode *>(item); }

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    static constexpr int kTextRepaintMs = 250;
    // Repaints every node whose text changed since the last repaint (the timer's work).
    static void RepaintChangedTexts();

private:
    void repaintText();

    NodeObject object_;
    int image_ = -1;
    bool cut_ = false;
    mutable std::optional<QString> pendingText_;  // set, not yet repainted
    mutable bool textDue_ = false;  // the channel's value text is to be built (ValueTextDue)
    void buildDueText() const;
    bool imagePending_ = false;           // image_ set, not yet repainted
    bool queued_ = false;                 // in the set of nodes the next repaint takes
    void queueNode();
};

// What a node stands for, kept across rebuilds and starts (the remembered selection and
// expansion): "net" for the network node, "domain:", "device:" or "channel:" and the
// object's key. Empty for a node of no object below the network node.
QString TreeNodeKey(const QTreeWidgetItem *item);
