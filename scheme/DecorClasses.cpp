/*
 * Registers the five decor element classes in the element table. Each entry gives the page-record
 * class name, an integer, a factory that builds the live widget, and the stored properties with
 * their defaults. The property lists are built from shared pieces, so every element starts with
 * the same placement list, and the label and the button share the caption list.
 */
#include "scheme/DecorElements.h"
#include "scheme/ElementClasses.h"

#include <QBrush>
#include <QPen>

// The frame's decor elements. Their stored properties are the inspector's: geometry
// first, then the class's own; each default is what the constructor gives.
void AppendDecorClasses(std::vector<ElementClass> &classes)
{
    using namespace Decor;
    // Left, Top, Width and Height are stored with a default-constructed value and carry no fixed
    // default; only Align starts at alNone.
    const std::vector<StoredProperty> place = {
        {"Left", {}}, {"Top", {}}, {"Width", {}}, {"Height", {}}, {"Align", int(TZarviElement::alNone)}};
    const std::vector<StoredProperty> hint = {{"Hint", QString()}, {"ShowHint", false}};
    // join copies the pieces end to end in the order listed, which is how each class's list keeps
    // its order.
    auto join = [](std::initializer_list<std::vector<StoredProperty>> parts) {
        std::vector<StoredProperty> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // These defaults match what TCaptionElement's fields give: left justified, an empty caption,
    // the colour 0xF0F0F0 that both the label and the button pass to it, a default TFontProps
    // (Tahoma, size 8) and no glow.
    const std::vector<StoredProperty> caption = {{"Alignment", int(TCaptionElement::taLeftJustify)},
                                                 {"Caption", QString()},
                                                 {"Color", 0xF0F0F0},
                                                 {"Font", QVariant::fromValue(TFontProps{})},
                                                 {"GlowSize", 0}};

    classes.push_back({QStringLiteral("TImage"), 0, [](QWidget *parent) -> QWidget * { return new TImage(parent); },
                       join({place, hint,
                             {{"AutoSize", false},
                              {"Center", false},
                              {"Proportional", false},
                              {"Stretch", false},
                              {"Transparent", false},
                              {"Picture", QImage()}}})});
    // The animator's factory does more than construct the widget. It attaches the shared
    // AnimationFrames under the name ImageListAnimation, since a page record holds only that name.
    classes.push_back({QStringLiteral("TRzAnimator"), 1,
                       [](QWidget *parent) -> QWidget * {
                           auto *a = new TRzAnimator(parent);
                           a->SetImageList(QStringLiteral("ImageListAnimation"), AnimationFrames());
                           return a;
                       },
                       join({place, hint,
                             {{"Animate", true},
                              {"Delay", 100},
                              {"DelayUntilRepeat", 0},
                              {"Spacing", 0},
                              {"Transparent", false}}})});
    classes.push_back({QStringLiteral("TShape"), 2, [](QWidget *parent) -> QWidget * { return new TShape(parent); },
                       join({place, hint,
                             {{"Brush", QVariant::fromValue(QBrush(Qt::white))},
                              {"Pen", QVariant::fromValue(QPen())},
                              {"Shape", int(TShape::stRectangle)}}})});
    // Layout defaults differ by class: tlTop for the label, and tlCenter for the button, matching
    // what TRzButton's constructor sets.
    classes.push_back({QStringLiteral("TRzLabel"), 3, [](QWidget *parent) -> QWidget * { return new TRzLabel(parent); },
                       join({place, caption,
                             {{"Layout", int(TCaptionElement::tlTop)}, {"Transparent", false}, {"WordWrap", false}}})});
    classes.push_back({QStringLiteral("TRzButton"), 4, [](QWidget *parent) -> QWidget * { return new TRzButton(parent); },
                       join({place, caption, {{"Layout", int(TCaptionElement::tlCenter)}, {"Transparent", false}}})});
}
