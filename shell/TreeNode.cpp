#include "shell/TreeNode.h"
#include "core/ZarviKlac.h"
#include "shell/TreeImages.h"

#include <QApplication>
#include <QHash>
#include <QPalette>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>

#include <utility>

namespace {

// Nodes whose text or image changed since the last repaint, and the one timer that
// repaints them.
QSet<TTreeNode *> &changedNodes()
{
    static QSet<TTreeNode *> nodes;
    return nodes;
}

void queueTextRepaint()
{
    static QPointer<QTimer> timer;  // goes with the application
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(TTreeNode::kTextRepaintMs);
        QObject::connect(timer, &QTimer::timeout, [] { TTreeNode::RepaintChangedTexts(); });
    }
    if (!timer->isActive())
        timer->start();
}

bool isText(int column, int role) { return column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole); }

// The rows a tree's viewport shows now (a few dozen of its thousands of nodes).
QSet<const QTreeWidgetItem *> shownRows(const QTreeWidget *tree)
{
    QSet<const QTreeWidgetItem *> rows;
    if (!tree->isVisible())
        return rows;
    const int bottom = tree->viewport()->height();
    for (QTreeWidgetItem *it = tree->itemAt(0, 0); it; it = tree->itemBelow(it)) {
        if (tree->visualItemRect(it).top() >= bottom)
            break;
        rows.insert(it);
    }
    return rows;
}

}  // namespace

void TTreeNode::SetText(const QString &text)
{
    // A text given comes after a value's text still to be built.
    textDue_ = false;
    if (pendingText_ && treeWidget()) {
        // Waiting for its repaint already: the newer text takes its place. (A value's text
        // built when the view read it waits without being queued.)
        *pendingText_ = text;
        queueNode();
        return;
    }
    const QString shown = QTreeWidgetItem::data(0, Qt::DisplayRole).toString();
    // A node being built (outside a tree, or without a text yet) has nothing to repaint.
    if (!treeWidget() || shown.isEmpty()) {
        setText(0, text);
        return;
    }
    if (text == shown)
        return;
    pendingText_ = text;
    queueNode();
}

void TTreeNode::ValueTextDue(const KlChannel &channel)
{
    if (textDue_)
        return;
    // A node being built (outside a tree, or without a text yet) takes it at once.
    if (!treeWidget() || (!pendingText_ && QTreeWidgetItem::data(0, Qt::DisplayRole).toString().isEmpty())) {
        SetText(channel.ValueNodeText());
        return;
    }
    // A text waiting meanwhile stays for a node whose channel goes before the build.
    textDue_ = true;
    queueNode();
}

void TTreeNode::buildDueText() const
{
    if (!std::exchange(textDue_, false))
        return;
    // A node whose channel has gone keeps the text it has.
    if (const KlChannel *c = Channel())
        pendingText_ = c->ValueNodeText();
}

void TTreeNode::queueNode()
{
    // Once in the set until the repaint takes it out: a node polled every second changes
    // its text and image several times in between.
    if (queued_)
        return;
    queued_ = true;
    changedNodes().insert(this);
    queueTextRepaint();
}

void TTreeNode::RepaintChangedTexts()
{
    // Texts and images go in without a dataChanged each (the view looks every node up in its
    // list of shown rows for that); one repaint of each tree's visible rows shows them.
    QSet<TTreeNode *> &nodes = changedNodes();
    const QList<TTreeNode *> batch = nodes.values();
    QSet<QTreeWidget *> trees;
    QHash<const QTreeWidget *, QSet<const QTreeWidgetItem *>> shown;
    for (TTreeNode *node : batch) {
        // From a copy: a node deleted meanwhile has left the set.
        if (!nodes.remove(node))
            continue;
        node->queued_ = false;
        // A value's text out of view waits until the view reads it (scrolled to, expanded).
        if (node->textDue_) {
            if (const QTreeWidget *tree = node->treeWidget()) {
                auto rows = shown.find(tree);
                if (rows == shown.end())
                    rows = shown.insert(tree, shownRows(tree));
                if (rows->contains(node))
                    node->buildDueText();
            }
        }
        if (!node->pendingText_ && !node->imagePending_)
            continue;
        QTreeWidget *tree = node->treeWidget();
        const QSignalBlocker quiet(tree ? tree->model() : nullptr);
        node->repaintText();
        if (tree)
            trees.insert(tree);
    }
    for (QTreeWidget *tree : trees)
        tree->viewport()->update();
}

void TTreeNode::repaintText()
{
    if (imagePending_) {
        imagePending_ = false;
        QTreeWidgetItem::setData(0, Qt::DecorationRole, TreeImage(image_));
    }
    if (!pendingText_)
        return;
    const QString text = std::move(*pendingText_);
    pendingText_.reset();
    QTreeWidgetItem::setData(0, Qt::DisplayRole, text);
}

QVariant TTreeNode::data(int column, int role) const
{
    if (isText(column, role)) {
        buildDueText();
        if (pendingText_)
            return *pendingText_;
    }
    if (imagePending_ && column == 0 && role == Qt::DecorationRole)
        return TreeImage(image_);
    return QTreeWidgetItem::data(column, role);
}

void TTreeNode::setData(int column, int role, const QVariant &value)
{
    // A text or icon set directly (a rename) comes after the one waiting for its repaint.
    if (isText(column, role))
        textDue_ = false;
    if (column == 0 && (isText(column, role) || role == Qt::DecorationRole))
        repaintText();
    QTreeWidgetItem::setData(column, role, value);
}

TTreeNode::~TTreeNode()
{
    changedNodes().remove(this);
    if (KlDomain *d = Domain(); d && d->Node == this)
        d->Node = nullptr;
    else if (KlDevice *v = Device(); v && v->Node == this)
        v->Node = nullptr;
    else if (KlChannel *c = Channel(); c && c->Node == this)
        c->Node = nullptr;
}

void TTreeNode::SetImage(int index)
{
    // Set again for every stored value (the request's state, then the answer's); icons do
    // not compare, so each set would repaint.
    if (index == image_)
        return;
    const bool shown = image_ >= 0 && treeWidget();
    image_ = index;
    if (!shown) {
        setIcon(0, TreeImage(index));
        return;
    }
    imagePending_ = true;
    queueNode();
}

void TTreeNode::SetBold(bool bold)
{
    QFont f = font(0);
    f.setBold(bold);
    setFont(0, f);
}

void TTreeNode::SetCut(bool cut)
{
    if (cut == cut_)
        return;
    cut_ = cut;
    if (cut)
        setForeground(0, QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    else
        setData(0, Qt::ForegroundRole, QVariant());
}

KlDomain *TTreeNode::Domain() const
{
    auto *p = std::get_if<KlDomain *>(&object_);
    return p ? *p : nullptr;
}

KlDevice *TTreeNode::Device() const
{
    auto *p = std::get_if<KlDevice *>(&object_);
    return p ? *p : nullptr;
}

KlChannel *TTreeNode::Channel() const
{
    auto *p = std::get_if<KlChannel *>(&object_);
    return p ? *p : nullptr;
}

QString TreeNodeKey(const QTreeWidgetItem *item)
{
    if (!item)
        return QString();
    if (!item->parent())
        return QStringLiteral("net");
    const TTreeNode *n = TTreeNode::Of(item);
    if (!n)
        return QString();
    if (const KlDomain *d = n->Domain())
        return QStringLiteral("domain:") + QString::number(d->DomainIdx);
    if (const KlDevice *d = n->Device())
        return QStringLiteral("device:") + QString::number(d->DeviceIdx);
    if (const KlChannel *c = n->Channel())
        return QStringLiteral("channel:") + QString::number(c->ChannelIdx);
    return QString();
}
