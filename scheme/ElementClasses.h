#pragma once

// What the scheme frame knows of every class it can put on a page: how to make one and
// which properties its page records store. The nine live widgets and the frame's decor
// elements each add their classes here; the page files, the undo journal, the inspector
// and the palette use only this table, never a class by name.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class QWidget;

struct StoredProperty {
    QByteArray Name;   // the Q_PROPERTY's name and the page record's key
    // The declared default: what a record that does not name the property (or a part of
    // it) held, since earlier versions left out values equal to it and empty texts.
    QVariant Default;
};

struct ElementClass {
    QString ClassName;  // as the page records name it, e.g. "TZarvi_Channel1"
    int PaletteTag = -1;  // the palette tool that creates it
    std::function<QWidget *(QWidget *parent)> Create;
    // Stored properties, inherited ones first, in the order a reader sets them back.
    std::vector<StoredProperty> Properties;
};

// Every class, decor elements first, then the widgets.
const std::vector<ElementClass> &ElementClasses();
const ElementClass *FindElementClass(const QString &className);
const ElementClass *FindElementClassByTag(int paletteTag);

// Each family adds its classes; ElementClasses() calls both once.
void AppendDecorClasses(std::vector<ElementClass> &classes);
void AppendWidgetClasses(std::vector<ElementClass> &classes);
