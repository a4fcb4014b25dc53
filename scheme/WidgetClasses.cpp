/*
 * Builds the stored-property list of each of the nine live widget classes and appends one
 * ElementClass per class, carrying its name, a tag, a factory and the list. The lists are put
 * together by helpers. panel() lays out the place, the chosen panel properties and the borders
 * through inherited(), which gives a base property its declared default. own() appends a class's
 * own properties, each with the zero value of its kind. Position in a list is significant, so
 * moving an entry changes the order in which a record's values are applied.
 */
#include "scheme/ElementClasses.h"

#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"

#include <QPen>
#include <initializer_list>

// The nine live widgets. Each class stores its place and the panel (or shape) properties
// the inspector shows for it, then its own properties in the order a reader sets them
// back. Declared defaults: 0 for integers and colours, false, empty texts, lpLeft; the
// panel's and the shape's properties default to what a new panel or shape has. Records of
// earlier versions left such values out; a reader takes them back from here.

namespace {

using Props = std::vector<StoredProperty>;

// Pairs a property name with its default; an invalid QVariant stands for no default.
StoredProperty prop(const char *name, QVariant def)
{
    return StoredProperty{QByteArray(name), std::move(def)};
}

// Inherited properties by name, with the base's declared defaults. Left, Top, Width,
// Height and Font have none: every version wrote them.
StoredProperty inherited(const char *name)
{
    using P = TZarviPanel;
    const QByteArray n(name);
    if (n == "Align")
        return prop(name, QVariant::fromValue(TZarviElement::alNone));
    if (n == "Alignment")
        return prop(name, QVariant::fromValue(P::taCenter));
    if (n == "AlignmentVertical")
        return prop(name, QVariant::fromValue(P::avCenter));
    if (n == "BevelWidth")
        return prop(name, 1);
    if (n == "BorderColor")
        return prop(name, P::kPanelColor);
    if (n == "BorderHighlight")
        return prop(name, P::kDefaultBorderHighlight);
    if (n == "BorderShadow")
        return prop(name, P::kDefaultBorderShadow);
    if (n == "BorderInner")
        return prop(name, QVariant::fromValue(P::fsNone));
    if (n == "BorderOuter")
        return prop(name, QVariant::fromValue(P::fsRaised));
    // All four sides set, which is also the full mask SetBorderSides keeps.
    if (n == "BorderSides")
        return prop(name, QVariant::fromValue(P::TSides(P::sdLeft | P::sdTop | P::sdRight | P::sdBottom)));
    if (n == "BorderWidth")
        return prop(name, 0);
    if (n == "Caption")
        return prop(name, QString());
    if (n == "Transparent" || n == "WordWrap")
        return prop(name, false);
    if (n == "Pen")
        return prop(name, QVariant::fromValue(QPen()));
    if (n == "Shape")
        return prop(name, QVariant::fromValue(TZarviShape::stRectangle));
    // Any name not matched above, misspelt ones included, also ends here with an invalid default
    // rather than an error.
    return prop(name, QVariant());  // Left, Top, Width, Height, Font
}

// Align closes the place block, so every class built with panel() stores it; the slider and the
// LED built by hand choose their own place entries.
const std::initializer_list<const char *> kPlace = {"Left", "Top", "Width", "Height", "Align"};
// Listed alphabetically; changing this order changes the stored order of every panel-based class
// at once.
const std::initializer_list<const char *> kBorders = {"BevelWidth",  "BorderColor",  "BorderHighlight",
                                                      "BorderInner", "BorderOuter",  "BorderShadow",
                                                      "BorderSides", "BorderWidth"};

// Place, then the named panel properties in the order given, then the borders.
Props panel(std::initializer_list<const char *> before, std::initializer_list<const char *> after = {})
{
    // Example: panel({"Alignment", "AlignmentVertical"}, {"Transparent"}) yields the five place
    // entries, the two alignments, the eight borders and then Transparent, sixteen entries in all.
    Props p;
    for (const char *n : kPlace)
        p.push_back(inherited(n));
    for (const char *n : before)
        p.push_back(inherited(n));
    for (const char *n : kBorders)
        p.push_back(inherited(n));
    for (const char *n : after)
        p.push_back(inherited(n));
    return p;
}

enum class Kind { Text, Number, Flag };

// Appends each name with the zero of its kind: an empty QString for Text, false for Flag, 0 for
// Number. Colours are Numbers here, so they default to 0, which ZarviColor paints as black, not to
// kNoColor.
void own(Props &p, Kind kind, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        p.push_back(prop(n, kind == Kind::Text ? QVariant(QString()) : kind == Kind::Flag ? QVariant(false) : QVariant(0)));
}

// The factory is a captureless lambda that creates a W under the given parent, so Qt parenting
// decides who deletes it.
template <class W>
ElementClass widgetClass(const char *name, int tag, Props props)
{
    return ElementClass{QString::fromLatin1(name), tag, [](QWidget *parent) -> QWidget * { return new W(parent); },
                        std::move(props)};
}

// The usual register binding: the three name texts first, then the three numeric ids; the fan
// repeats this layout by hand with its own ids.
void registerBinding(Props &p)
{
    own(p, Kind::Text, {"DomName", "DevName", "RegName"});
    own(p, Kind::Number, {"DBID_DOM", "DBID_DEV", "RegID"});
}

}  // namespace

void AppendWidgetClasses(std::vector<ElementClass> &classes)
{
    Props channel = panel({"Alignment", "AlignmentVertical"});
    // A channel is bound to a channel rather than a register, so it spells its binding out with
    // ChnName and DBID_CHN in place of the register pair.
    own(channel, Kind::Text, {"DomName", "DevName", "ChnName"});
    own(channel, Kind::Number, {"DBID_DOM", "DBID_DEV", "DBID_CHN"});
    own(channel, Kind::Flag, {"CaptionShow"});
    // The only own property here whose default is not the zero of a kind.
    channel.push_back(prop("CaptionPosition", QVariant::fromValue(TZarvi_Channel1::lpLeft)));
    own(channel, Kind::Number, {"CaptionWidth"});
    own(channel, Kind::Text, {"CaptionText"});
    own(channel, Kind::Number,
        {"CaptionBackColor", "CaptionFontColor", "CaptionFontHeight", "ValueBackColorNormal", "ValueBackColorAccident",
         "ValueFontColorNormal", "ValueFontColorAccident", "ValueFontHeight"});
    // The tags given here run from 100 to 108 in registration order.
    classes.push_back(widgetClass<TZarvi_Channel1>("TZarvi_Channel1", 100, std::move(channel)));

    // The sensor adds Font and Transparent after the borders, where the channel has neither.
    Props sensor = panel({"Alignment", "AlignmentVertical"}, {"Font", "Transparent"});
    registerBinding(sensor);
    own(sensor, Kind::Number, {"BackColorNormal", "BackColorAccident", "FontColorNormal", "FontColorAccident"});
    classes.push_back(widgetClass<TZarvi_Sensor1>("TZarvi_Sensor1", 101, std::move(sensor)));

    Props switch1 = panel({"Alignment", "AlignmentVertical"}, {"Transparent"});
    registerBinding(switch1);
    own(switch1, Kind::Text, {"CaptionText"});
    own(switch1, Kind::Number, {"CaptionBackColor", "CaptionFontColor"});
    own(switch1, Kind::Text, {"ButtonCaptionOn", "ButtonCaptionOff"});
    own(switch1, Kind::Number, {"ButtonBackColorOn", "ButtonBackColorOff", "ButtonFontColorOn", "ButtonFontColorOff"});
    classes.push_back(widgetClass<TZarvi_Switch1>("TZarvi_Switch1", 102, std::move(switch1)));

    Props led1 = panel({"Alignment", "AlignmentVertical"}, {"Caption", "Font", "Transparent", "WordWrap"});
    registerBinding(led1);
    own(led1, Kind::Number, {"State", "BackColorOn", "BackColorOff", "FontColorOn", "FontColorOff"});
    classes.push_back(widgetClass<TZarvi_Led1>("TZarvi_Led1", 103, std::move(led1)));

    // This LED is built without panel(): place, then Pen and Shape, with no alignment or border
    // entries.
    Props led2;
    for (const char *n : kPlace)
        led2.push_back(inherited(n));
    led2.push_back(inherited("Pen"));
    led2.push_back(inherited("Shape"));
    registerBinding(led2);
    own(led2, Kind::Number, {"State", "BackColorOn", "BackColorOff"});
    classes.push_back(widgetClass<TZarvi_Led2>("TZarvi_Led2", 104, std::move(led2)));

    Props fan = panel({"Alignment", "AlignmentVertical"}, {"Transparent"});
    // The fan has three register ids but one register name, so registerBinding() does not fit. Its
    // ids sit inside one Number block together with all its colours.
    own(fan, Kind::Text, {"DomName", "DevName", "RegName"});
    own(fan, Kind::Number,
        {"DBID_DOM", "DBID_DEV", "RegID_State", "RegID_Stop", "RegID_Start", "PanelBackColor", "StateBackColorOff",
         "StateBackColorOn", "StopBackColorOff", "StopBackColorOn", "StartBackColorOff", "StartBackColorOn",
         "StateFontColorOff", "StateFontColorOn", "StopFontColorOff", "StopFontColorOn", "StartFontColorOff",
         "StartFontColorOn"});
    own(fan, Kind::Text, {"StateCaption", "StopCaption", "StartCaption"});
    classes.push_back(widgetClass<TZarvi_Fan1>("TZarvi_Fan1", 105, std::move(fan)));

    // Only the four place values: no Align and no panel properties come before the slider's
    // binding.
    Props slider = {inherited("Left"), inherited("Top"), inherited("Width"), inherited("Height")};
    registerBinding(slider);
    // Pos after its bounds: a position outside a new slider's 0 .. 100 comes back as it was.
    own(slider, Kind::Number, {"RegWR", "RegRD", "Min", "Max", "Pos"});
    own(slider, Kind::Text, {"CaptionText"});
    own(slider, Kind::Number,
        {"CaptionBackColor", "CaptionFontColor", "CaptionFontHeight", "ValueBackColor", "ValueFontColor",
         "ValueFontHeight", "TrackBarColor", "TrackBarHeight"});
    classes.push_back(widgetClass<TZarvi_Slider1>("TZarvi_Slider1", 106, std::move(slider)));

    // The multi-position widgets share their caption and binding properties.
    Props switch2 = panel({}, {"Transparent"});
    registerBinding(switch2);
    own(switch2, Kind::Text, {"CaptionText"});
    own(switch2, Kind::Number, {"CaptionBackColor", "CaptionFontColor"});
    // The copy is taken after the shared caption entries and before the button colours, so led3
    // shares everything up to CaptionFontColor and then gets its Label colours instead.
    Props led3 = switch2;
    own(switch2, Kind::Number, {"ButtonBackColorOn", "ButtonBackColorOff", "ButtonFontColorOn", "ButtonFontColorOff"});
    classes.push_back(widgetClass<TZarvi_Switch2>("TZarvi_Switch2", 107, std::move(switch2)));
    own(led3, Kind::Number, {"LabelBackColorOn", "LabelBackColorOff", "LabelFontColorOn", "LabelFontColorOff"});
    classes.push_back(widgetClass<TZarvi_Led3>("TZarvi_Led3", 108, std::move(led3)));
}
