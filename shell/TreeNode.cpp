#include "shell/TreeNode.h"
#include "core/ZarviKlac.h"
#include "shell/TreeImages.h"

#include <QApplication>
#include <QPalette>

TTreeNode::~TTreeNode()
{
    if (KlDomain *d = Domain(); d && d->Node == this)
        d->Node = nullptr;
    else if (KlDevice *v = Device(); v && v->Node == this)
        v->Node = nullptr;
    else if (KlChannel *c = Channel(); c && c->Node == this)
        c->Node = nullptr;
}

void TTreeNode::SetImage(int index)
{
    image_ = index;
    setIcon(0, TreeImage(index));
}

void TTreeNode::SetBold(bool bold)
{
    QFont f = font(0);
    f.setBold(bold);
    setFont(0, f);
}

void TTreeNode::SetCut(bool cut)
{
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
