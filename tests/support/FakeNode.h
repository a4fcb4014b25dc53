#pragma once

// A tree node that remembers what the model painted on it.

#include "core/ModelViews.h"

#include <QString>
#include <QStringList>

struct FakeNode : TreeNodeView {
    NodeObject object;
    int image = -1;
    QString text;
    QStringList texts;  // every text painted, in order
    bool bold = false;
    bool cut = false;
    void SetObject(const NodeObject &o) override { object = o; }
    void SetImage(int i) override { image = i; }
    void SetText(const QString &t) override
    {
        text = t;
        texts << t;
    }
    void SetBold(bool b) override { bold = b; }
    void SetCut(bool c) override { cut = c; }
};
