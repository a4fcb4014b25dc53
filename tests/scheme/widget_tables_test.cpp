// The widgets' stored-property tables: what a page record holds and how a widget comes
// back from it, through the page records' own writer and reader.

#include "scheme/PageRecords.h"
#include "scheme/ZarviPart.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"
#include "tests/scheme/WidgetTesting.h"

#include <QMetaProperty>
#include <QPen>
#include <set>

namespace {

// Makes a parentless widget of the same class, then passes the source widget through the writer
// and the reader and applies the result to the new widget. If applying fails, the expectation
// reports the returned reason. The new widget is returned either way, so callers still compare its
// properties after a failure.
std::unique_ptr<QWidget> reload(const ElementClass &c, const QWidget *w)
{
    std::unique_ptr<QWidget> back(c.Create(nullptr));
    QString why;
    EXPECT_TRUE(ApplyElementRecord(c, ReadElementRecord(WriteElementRecord(c, w)), back.get(), &why))
        << why.toStdString();
    return back;
}

// The class name is read as Latin-1 and must be registered, because the lookup result is
// dereferenced without a check.
std::unique_ptr<QWidget> reload(const char *cls, const QWidget *w)
{
    return reload(*FindElementClass(QString::fromLatin1(cls)), w);
}

// Stored property names in table order. The order matters because the table tests compare whole
// lists, not sets.
QStringList names(const ElementClass &c)
{
    QStringList n;
    for (const StoredProperty &p : c.Properties)
        n << QString::fromLatin1(p.Name);
    return n;
}

// A value of the property's type that differs from both the declared default and the
// constructor's value; texts in Cyrillic.
QVariant changed(const QMetaProperty &mp, const QVariant &current, int salt)
{
    // A flag property always gets sdLeft|sdBottom, whatever its current value. A plain enum gets
    // the last key whose value is neither the current value nor zero, found by scanning backwards.
    // Example: keys 0, 1, 2 with current 2 give 1. The value is converted to the property's meta
    // type so that setProperty accepts it. If no key qualifies, control falls through to the type
    // switch.
    if (mp.isEnumType()) {
        const QMetaEnum e = mp.enumerator();
        if (e.isFlag())
            return QVariant::fromValue(TZarviPanel::TSides(TZarviPanel::sdLeft | TZarviPanel::sdBottom));
        const int now = current.toInt();
        for (int i = e.keyCount() - 1; i >= 0; --i)
            if (e.value(i) != now && e.value(i) != 0) {
                QVariant v(e.value(i));
                v.convert(mp.metaType());
                return v;
            }
    }
    switch (mp.metaType().id()) {
    // The salt makes each property's text distinct within one widget, and the letter Ж keeps a
    // non-Latin character in every text.
    case QMetaType::QString: return QStringLiteral("Текст %1: Ж").arg(salt);
    case QMetaType::Bool: return !current.toBool();
    // Alternates between two ranges so the result never equals the current value. Example: salt 3
    // gives 1003, or 2003 if the value is already 1003.
    case QMetaType::Int: return current.toInt() == 1000 + salt ? 2000 + salt : 1000 + salt;
    case QMetaType::QFont: {
        // The point size cycles through 11 to 15 with the salt. Example: salt 7 gives 11 + 2 = 13.
        QFont f;
        f.setPointSize(11 + salt % 5);  // the records hold a font's size in points
        f.setBold(true);
        return f;
    }
    case QMetaType::QPen: return QVariant::fromValue(QPen(QColor(200, 10, 10), 2));
    // Any other type gets an invalid value. The caller must override it or fail its validity
    // assertion.
    default: return QVariant();
    }
}

}  // namespace

// Checks each widget class's stored-property table: its order, its relation to the inspector list,
// and that every name is a writable property of the widget.
TEST(WidgetTables, OwnPropertiesInTheOrderTheyAreSetBack)
{
    // Each class's own properties, which must form the tail of its table in exactly this order.
    const std::map<QString, QStringList> own = {
        {"TZarvi_Channel1",
         {"DomName", "DevName", "ChnName", "DBID_DOM", "DBID_DEV", "DBID_CHN", "CaptionShow", "CaptionPosition",
          "CaptionWidth", "CaptionText", "CaptionBackColor", "CaptionFontColor", "CaptionFontHeight",
          "ValueBackColorNormal", "ValueBackColorAccident", "ValueFontColorNormal", "ValueFontColorAccident",
          "ValueFontHeight"}},
        {"TZarvi_Sensor1",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID", "BackColorNormal", "BackColorAccident",
          "FontColorNormal", "FontColorAccident"}},
        {"TZarvi_Switch1",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID", "CaptionText", "CaptionBackColor",
          "CaptionFontColor", "ButtonCaptionOn", "ButtonCaptionOff", "ButtonBackColorOn", "ButtonBackColorOff",
          "ButtonFontColorOn", "ButtonFontColorOff"}},
        {"TZarvi_Switch2",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID", "CaptionText", "CaptionBackColor",
          "CaptionFontColor", "ButtonBackColorOn", "ButtonBackColorOff", "ButtonFontColorOn", "ButtonFontColorOff"}},
        {"TZarvi_Led1",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID", "State", "BackColorOn", "BackColorOff",
          "FontColorOn", "FontColorOff"}},
        {"TZarvi_Led2",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID", "State", "BackColorOn", "BackColorOff"}},
        {"TZarvi_Led3",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID", "CaptionText", "CaptionBackColor",
          "CaptionFontColor", "LabelBackColorOn", "LabelBackColorOff", "LabelFontColorOn", "LabelFontColorOff"}},
        {"TZarvi_Fan1",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID_State", "RegID_Stop", "RegID_Start",
          "PanelBackColor", "StateBackColorOff", "StateBackColorOn", "StopBackColorOff", "StopBackColorOn",
          "StartBackColorOff", "StartBackColorOn", "StateFontColorOff", "StateFontColorOn", "StopFontColorOff",
          "StopFontColorOn", "StartFontColorOff", "StartFontColorOn", "StateCaption", "StopCaption",
          "StartCaption"}},
        {"TZarvi_Slider1",
         {"DomName", "DevName", "RegName", "DBID_DOM", "DBID_DEV", "RegID", "RegWR", "RegRD", "Min", "Max", "Pos",
          "CaptionText", "CaptionBackColor", "CaptionFontColor", "CaptionFontHeight", "ValueBackColor",
          "ValueFontColor", "ValueFontHeight", "TrackBarColor", "TrackBarHeight"}},
    };
    // What the inspector shows of each class; a name the widget does not have is listed
    // as skipped (no Windows themes here; hints come from the binding, not the page).
    const std::map<QString, QStringList> shown = {
        {"TZarvi_Channel1", {"Align", "Alignment", "AlignmentVertical", "BevelWidth", "BorderColor", "BorderHighlight", "BorderInner", "BorderOuter", "BorderShadow", "BorderSides", "BorderWidth", "Height", "Left", "Top", "Width"}},
        {"TZarvi_Sensor1", {"Align", "Alignment", "AlignmentVertical", "BevelWidth", "BorderColor", "BorderHighlight", "BorderInner", "BorderOuter", "BorderShadow", "BorderSides", "BorderWidth", "Font", "Height", "Left", "Top", "Transparent", "VisualStyle", "Width"}},
        {"TZarvi_Switch1", {"Align", "Alignment", "AlignmentVertical", "BackColorOff", "BackColorOn", "BevelWidth", "BorderColor", "BorderHighlight", "BorderInner", "BorderOuter", "BorderShadow", "BorderSides", "BorderWidth", "Height", "Left", "Top", "Transparent", "VisualStyle", "Width"}},
        {"TZarvi_Switch2", {"Align", "BevelWidth", "BorderColor", "BorderHighlight", "BorderInner", "BorderOuter", "BorderShadow", "BorderSides", "BorderWidth", "Height", "Left", "Top", "Transparent", "VisualStyle", "Width"}},
        {"TZarvi_Led1", {"Align", "Alignment", "AlignmentVertical", "BackColorOff", "BackColorOn", "BevelWidth", "BorderColor", "BorderHighlight", "BorderInner", "BorderOuter", "BorderShadow", "BorderSides", "BorderWidth", "Caption", "Font", "FontColorOff", "FontColorOn", "Height", "Left", "Top", "Transparent", "VisualStyle", "Width", "WordWrap"}},
        {"TZarvi_Led2", {"Align", "BackColorOff", "BackColorOn", "Height", "Hint", "Left", "Pen", "Shape", "ShowHint", "Top", "Width"}},
        {"TZarvi_Led3", {"Align", "BevelWidth", "BorderColor", "BorderHighlight", "BorderInner", "BorderOuter", "BorderShadow", "BorderSides", "BorderWidth", "Height", "Left", "Top", "Transparent", "VisualStyle", "Width"}},
        {"TZarvi_Fan1", {"Align", "Alignment", "AlignmentVertical", "BevelWidth", "BorderColor", "BorderHighlight", "BorderInner", "BorderOuter", "BorderShadow", "BorderSides", "BorderWidth", "Height", "Left", "Top", "Transparent", "VisualStyle", "Width"}},
        {"TZarvi_Slider1", {"Height", "Left", "Max", "Min", "Top", "Width"}},
    };
    // A name from the shown list may be missing from a table only if it is listed here.
    const QStringList skipped = {"VisualStyle", "Hint", "ShowHint", "BackColorOff", "BackColorOn"};
    int widgets = 0;
    // Only classes named in the own map are checked. The count of checked classes is verified
    // after the loop.
    for (const ElementClass &c : ElementClasses()) {
        if (!own.count(c.ClassName))
            continue;
        ++widgets;
        SCOPED_TRACE(c.ClassName.toStdString());
        const QStringList all = names(c);
        const QStringList mine = own.at(c.ClassName);
        ASSERT_GE(all.size(), mine.size());
        // The table's tail must equal the own list. Everything before the tail counts as
        // inherited.
        EXPECT_EQ(all.mid(all.size() - mine.size()), mine);  // inherited first, then the own in order
        const QStringList inherited = all.mid(0, all.size() - mine.size());
        // The inherited part must start with the four geometry properties in this order.
        EXPECT_EQ(inherited.mid(0, 4), QStringList({"Left", "Top", "Width", "Height"}));
        // Building a set from the names shrinks the count when a name appears twice, so equal
        // sizes mean no duplicates.
        EXPECT_EQ(std::set<QString>(all.begin(), all.end()).size(), size_t(all.size()));  // no name twice
        for (const QString &n : shown.at(c.ClassName)) {
            // A skipped name may be absent, but if the table has it, it is checked like any other.
            if (skipped.contains(n) && !all.contains(n))
                continue;
            EXPECT_TRUE(all.contains(n)) << n.toStdString();
        }
        // The reverse check: no inherited table entry may be missing from what the inspector
        // shows.
        for (const QString &n : inherited)
            EXPECT_TRUE(shown.at(c.ClassName).contains(n)) << n.toStdString();

        // Each is a writable property whose declared default has the property's type.
        std::unique_ptr<QWidget> w(c.Create(nullptr));
        // Each name must resolve on a freshly created widget's meta-object and be writable. A
        // declared default, when present, must have exactly the property's meta type.
        const QMetaObject *mo = w->metaObject();
        for (const StoredProperty &p : c.Properties) {
            const int i = mo->indexOfProperty(p.Name.constData());
            ASSERT_GE(i, 0) << p.Name.constData();
            EXPECT_TRUE(mo->property(i).isWritable()) << p.Name.constData();
            if (p.Default.isValid()) {
                EXPECT_EQ(p.Default.metaType(), mo->property(i).metaType()) << p.Name.constData();
            }
        }
    }
    // Exactly nine matched classes, so a class missing from the registry or renamed fails here
    // instead of being skipped silently.
    EXPECT_EQ(widgets, 9);
    // In the slider's table, the range comes before the position, so when values are applied in
    // table order the position is set after the range it must lie in.
    const QStringList slider = names(*FindElementClass("TZarvi_Slider1"));
    EXPECT_LT(slider.indexOf("Min"), slider.indexOf("Pos"));
    EXPECT_LT(slider.indexOf("Max"), slider.indexOf("Pos"));
}

// Changes every stored property of each class with a palette tag of at least 100, round-trips the
// widget through a record, and compares the values and the named parts' text and geometry.
TEST(WidgetTables, EveryPropertyChangedComesBackInAFreshWidget)
{
    for (const ElementClass &c : ElementClasses()) {
        if (c.PaletteTag < 100)
            continue;
        SCOPED_TRACE(c.ClassName.toStdString());
        std::unique_ptr<QWidget> w(c.Create(nullptr));
        const QMetaObject *mo = w->metaObject();
        // The salt starts at 1 for the first table entry. Since the tables begin Left, Top, Width,
        // Height, these get 6, 7, 153 and 154.
        int salt = 0;
        for (const StoredProperty &p : c.Properties) {
            const QMetaProperty mp = mo->property(mo->indexOfProperty(p.Name.constData()));
            QVariant v = changed(mp, w->property(p.Name.constData()), ++salt);
            // Geometry, alignment and slider values are overridden. Align goes to alNone, so no
            // alignment governs the placement that follows. Left and Top become 5 + salt, and
            // Width and Height 150 + salt.
            if (p.Name == "Align" || p.Name == "Left" || p.Name == "Top")
                v = p.Name == "Align" ? QVariant::fromValue(TZarviElement::alNone) : QVariant(5 + salt);
            else if (p.Name == "Width" || p.Name == "Height")
                v = 150 + salt;
            else if (p.Name == "Pos")
                v = 33;  // inside the track before and after Min and Max
            else if (p.Name == "Min")
                v = 10;
            else if (p.Name == "Max")
                v = 90;
            else if (p.Name == "State")
                v = 1;
            // An invalid value means the type has no case in changed and no override above.
            ASSERT_TRUE(v.isValid()) << p.Name.constData();
            // setProperty returns false for an unknown name or a value that cannot be converted,
            // so this also catches a type mismatch.
            ASSERT_TRUE(w->setProperty(p.Name.constData(), v)) << p.Name.constData();
            // The new value must differ from the declared default, or the round trip would prove
            // nothing. Align is exempt because it is pinned to alNone, which need not differ from
            // its default.
            if (p.Name != "Align") {
                EXPECT_NE(w->property(p.Name.constData()), p.Default) << p.Name.constData();
            }
        }
        std::unique_ptr<QWidget> back = reload(c, w.get());
        for (const StoredProperty &p : c.Properties)
            EXPECT_EQ(back->property(p.Name.constData()), w->property(p.Name.constData())) << p.Name.constData();
        // Only named parts can be matched to their counterparts in the reloaded widget, so unnamed
        // parts are skipped.
        for (TZarviPart *part : w->findChildren<TZarviPart *>()) {
            if (part->objectName().isEmpty())
                continue;
            auto *twin = back->findChild<TZarviPart *>(part->objectName());
            ASSERT_NE(twin, nullptr);
            EXPECT_EQ(twin->Text(), part->Text()) << part->objectName().toStdString();
            EXPECT_EQ(twin->geometry(), part->geometry()) << part->objectName().toStdString();
        }
    }
    // Cyrillic texts arrive as they were written.
    TZarvi_Fan1 fan;
    // The caption mixes Cyrillic letters, guillemets and the numero sign. The stop button's text
    // is checked, not just the property.
    fan.SetStopCaption(QStringLiteral("Стоп «Насос №2»"));
    auto back = reload("TZarvi_Fan1", &fan);
    EXPECT_EQ(static_cast<TZarvi_Fan1 *>(back.get())->StopButton()->Text(), QStringLiteral("Стоп «Насос №2»"));
}

// Each case sets a property to a value equal to its declared default. A record that leaves out
// default-valued entries, like the bench's recordOf, must still bring that value back instead of
// the constructor's.
TEST(WidgetTables, DeclaredDefaultsComeBackAsTheyWereSet)
{
    // Each value equals its declared default and differs from the constructor's.
    struct Case {
        const char *cls;
        const char *prop;
        QVariant set;
    } cases[] = {
        {"TZarvi_Channel1", "CaptionBackColor", 0},
        {"TZarvi_Channel1", "DBID_CHN", 0},
        {"TZarvi_Channel1", "CaptionFontHeight", 0},
        {"TZarvi_Channel1", "CaptionText", QString()},
        {"TZarvi_Channel1", "BorderOuter", QVariant::fromValue(TZarviPanel::fsRaised)},
        {"TZarvi_Sensor1", "BackColorNormal", 0},
        {"TZarvi_Sensor1", "RegID", 0},
        {"TZarvi_Switch1", "CaptionText", QString()},
        {"TZarvi_Switch2", "ButtonFontColorOn", 0},
        {"TZarvi_Switch2", "RegID", 0},
        {"TZarvi_Led1", "State", 0},
        {"TZarvi_Led1", "BackColorOn", 0},
        {"TZarvi_Led2", "State", 0},
        {"TZarvi_Led3", "LabelBackColorOff", 0},
        {"TZarvi_Fan1", "StateCaption", QString()},
        {"TZarvi_Fan1", "StopBackColorOff", 0},
        {"TZarvi_Slider1", "TrackBarHeight", 0},
        {"TZarvi_Slider1", "DBID_DEV", 0},
        {"TZarvi_Slider1", "RegWR", 0},
        {"TZarvi_Slider1", "RegRD", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "." + c.prop);
        auto w = MakeElement<QWidget>(c.cls);
        // Guards that the case is meaningful: the constructor's value must differ from the value
        // being set.
        ASSERT_NE(w->property(c.prop), c.set);
        ASSERT_TRUE(w->setProperty(c.prop, c.set));
        // Confirms the setter kept the value before the round trip.
        ASSERT_EQ(w->property(c.prop), c.set);
        auto back = reload(c.cls, w.get());
        EXPECT_EQ(back->property(c.prop), c.set);
    }
    // A slider whose maximum is 0 keeps it: no set-point above it can be sent.
    TZarvi_Slider1 sl;
    sl.SetMin(-20);
    sl.SetMax(0);
    sl.SetCaptionText(QString());
    auto back = reload("TZarvi_Slider1", &sl);
    auto *b = static_cast<TZarvi_Slider1 *>(back.get());
    EXPECT_EQ(b->Max(), 0);
    EXPECT_EQ(b->TrackBar()->maximum(), 0);
    // An empty caption text is stored as empty, but the label shows the placeholder.
    EXPECT_EQ(b->CaptionLabel()->Text(), "Caption") << "an empty caption shows the placeholder";
}

// A slider whose range and position lie wholly outside a default slider's track must reload with
// all three intact. Loading must not mark a write.
TEST(WidgetTables, SliderComesBackWithItsPositionOutsideANewSlidersTrack)
{
    TZarvi_Slider1 sl;
    // The maximum goes up before the minimum, so the range 150..200 is never inverted while it is
    // being set.
    sl.SetMax(200);
    sl.SetMin(150);
    sl.SetPos(170);
    ASSERT_EQ(sl.Pos(), 170);
    auto back = reload("TZarvi_Slider1", &sl);
    auto *b = static_cast<TZarvi_Slider1 *>(back.get());
    EXPECT_EQ(b->Min(), 150);
    EXPECT_EQ(b->Max(), 200);
    EXPECT_EQ(b->TrackBar()->minimum(), 150);
    EXPECT_EQ(b->TrackBar()->maximum(), 200);
    EXPECT_EQ(b->Pos(), 170);
    EXPECT_EQ(b->TrackBar()->value(), 170);
    // Applying a record is not an operator's action, so no command is pending afterwards.
    EXPECT_FALSE(b->WritePending.IsPending());
}

// Enum properties take both numbers and key names, and flag properties take names joined with a
// pipe.
TEST(WidgetTables, EnumerationsTakeTheirNumbersAndNames)
{
    TZarvi_Channel1 ch;
    // The number 1 maps to lpBelow.
    EXPECT_TRUE(ch.setProperty("CaptionPosition", 1));
    EXPECT_EQ(ch.CaptionPosition(), TZarvi_Channel1::lpBelow);
    EXPECT_TRUE(ch.setProperty("CaptionPosition", QStringLiteral("lpRight")));
    EXPECT_EQ(ch.CaptionPosition(), TZarvi_Channel1::lpRight);
    EXPECT_TRUE(ch.setProperty("BorderOuter", QStringLiteral("fsGroove")));
    EXPECT_EQ(ch.BorderOuter(), TZarviPanel::fsGroove);
    EXPECT_TRUE(ch.setProperty("BorderSides", QStringLiteral("sdLeft|sdBottom")));
    EXPECT_EQ(int(ch.BorderSides()), TZarviPanel::sdLeft | TZarviPanel::sdBottom);
    // Align accepts a plain 0.
    EXPECT_TRUE(ch.setProperty("Align", 0));
    TZarvi_Led2 led;
    EXPECT_TRUE(led.setProperty("Shape", QStringLiteral("stRoundRect")));
    EXPECT_EQ(led.Shape(), TZarviShape::stRoundRect);
}
