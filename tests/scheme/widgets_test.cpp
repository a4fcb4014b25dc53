// The nine scheme widgets on their own: what a new one looks like, how the parts are
// laid out, what the setters show, and what bad values do.

#include "scheme/ZarviColor.h"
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
#include "tests/support/TestEnv.h"

#include <QMetaProperty>

namespace {

// Checks the nine scheme widgets through their setters and Qt properties. Each test builds widgets
// directly or through the element-class registry (FindElementClassByTag, MakeElement,
// ElementClasses), drives setters such as SetValue, SetState, SetPos and the layout setters, then
// reads back part geometry, texts, colours and grabbed pixels. The helpers in the anonymous
// namespace shorten those reads: geom gives a part's rectangle and colours compares a part's back
// and font colours in one assertion. Only the log test touches shared state: it opens and closes
// the application log and resets LogEvents before it ends.
constexpr int kGrey = 0x808080;
constexpr int kBlack = 0;

// Returns the geometry relative to the parent, so every expected rectangle below is a position
// inside the owning widget, not on screen.
QRect geom(const QWidget *w)
{
    return w->geometry();
}

::testing::AssertionResult colours(const TZarviPart *p, int back, int font)
{
    // Back and font are checked together, so one EXPECT_TRUE covers a part's whole look.
    if (p->BackColor() == back && p->FontColor() == font)
        return ::testing::AssertionSuccess();
    // std::hex stays in effect for the rest of the message, so after the object name both actual
    // and both expected values print in hex.
    return ::testing::AssertionFailure() << p->objectName().toStdString() << " shows back 0x" << std::hex
                                         << p->BackColor() << " font 0x" << p->FontColor() << ", expected 0x" << back
                                         << " / 0x" << font;
}

}  // namespace

// Palette tags 100 to 108 must each map to one class. A fresh widget of that class must have the
// listed size and tooltip, and its ids must be unbound.
TEST(NewWidget, SizeTagHintAndIdsAsConstructed)
{
    struct Case {
        const char *cls;
        // tag is the palette tag looked up in the registry; w and h give the size a newly made
        // widget reports.
        int tag, w, h;
        const char *hint;
        int newId;  // DBID_DOM, DBID_DEV and (where it has one) RegID
    } cases[] = {
        {"TZarvi_Channel1", 100, 98, 48, "Не подключен канал!", -1},
        {"TZarvi_Sensor1", 101, 80, 45, "Не подключен датчик!", -1},
        {"TZarvi_Switch1", 102, 80, 56, "Не подключен переключатель!", -1},
        {"TZarvi_Led1", 103, 40, 40, "Не подключен светодиод!", 0},
        {"TZarvi_Led2", 104, 20, 20, "Не подключен светодиод!", 0},
        {"TZarvi_Fan1", 105, 100, 50, "Не подключен вентилятор!", 0},
        {"TZarvi_Slider1", 106, 150, 80, "Не подключен ползунок!", -1},
        {"TZarvi_Switch2", 107, 141, 80, "Не подключен переключатель!", -1},
        {"TZarvi_Led3", 108, 141, 80, "Не подключена светодиодная панель!", -1},
    };
    // Tag 99 lies just below the first scheme tag and must not resolve to any class.
    ASSERT_EQ(FindElementClassByTag(99), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cls);
        // The class is found by tag, then the widget is built by class name, so both registry
        // paths must agree on the same class.
        const ElementClass *ec = FindElementClassByTag(c.tag);
        ASSERT_NE(ec, nullptr);
        EXPECT_EQ(ec->ClassName, QString::fromLatin1(c.cls));
        auto w = MakeElement<TZarviElement>(c.cls);
        ASSERT_NE(w, nullptr);
        // The Qt meta class must be the concrete one, not the TZarviElement base the factory is
        // asked for.
        EXPECT_STREQ(w->metaObject()->className(), c.cls);
        EXPECT_EQ(w->size(), QSize(c.w, c.h));
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.hint));
        EXPECT_EQ(w->property("DBID_DOM").toInt(), c.newId);
        EXPECT_EQ(w->property("DBID_DEV").toInt(), c.newId);
        // Only some widgets publish a RegID property. An invalid QVariant means the class has
        // none, and the check is skipped.
        if (w->property("RegID").isValid()) {
            EXPECT_EQ(w->property("RegID").toInt(), c.newId);
        }
        EXPECT_TRUE(w->property("DomName").toString().isEmpty());
    }
    // Class-specific ids. The channel starts with DBID_CHN -1 and no bound channel, the fan's
    // three register ids start at 0 like its RegID, and the slider's write and read registers
    // start at -1.
    TZarvi_Channel1 ch;
    EXPECT_EQ(ch.DBID_CHN(), -1);
    EXPECT_EQ(ch.BoundChannel, nullptr);
    TZarvi_Fan1 fan;
    EXPECT_EQ(fan.RegID_State(), 0);
    EXPECT_EQ(fan.RegID_Stop(), 0);
    EXPECT_EQ(fan.RegID_Start(), 0);
    TZarvi_Slider1 sl;
    EXPECT_EQ(sl.RegWR(), -1);
    EXPECT_EQ(sl.RegRD(), -1);
}

// A fresh widget shows its not-connected look before any value arrives.
TEST(NewWidget, LooksAsAfterConstruction)
{
    TZarvi_Channel1 ch;  // "100" greyed, caption hidden
    EXPECT_EQ(ch.ValueLabel()->Text(), "100");
    EXPECT_TRUE(colours(ch.ValueLabel(), kGrey, kBlack));
    EXPECT_TRUE(ch.CaptionLabel()->isHidden());
    // DisplayState -1 is the same state that SetValue treats as no value in the States tests.
    EXPECT_EQ(ch.DisplayState, -1);
    EXPECT_EQ(ch.BlinkCount, 0);
    // This flat rounded border plus the band of 2 is what puts the channel's client area at (3, 3)
    // in the layout tests.
    EXPECT_EQ(ch.BorderOuter(), TZarviPanel::fsFlatRounded);
    EXPECT_EQ(ch.BorderWidth(), 2);
    EXPECT_EQ(ch.BorderHighlight(), kNoColor);

    TZarvi_Sensor1 se;  // an empty grey panel, 18-point font
    EXPECT_EQ(se.Caption(), "");
    EXPECT_EQ(se.Color(), kGrey);
    EXPECT_EQ(se.FontColor(), kBlack);
    EXPECT_EQ(se.Font().pointSize(), 18);

    TZarvi_Switch1 s1;  // off side
    EXPECT_EQ(s1.State, 0);
    EXPECT_EQ(s1.ButtonLabel()->Text(), "OFF");
    EXPECT_TRUE(colours(s1.ButtonLabel(), 0xC0C0C0, kBlack));
    EXPECT_EQ(s1.CaptionLabel()->Text(), "Caption");
    EXPECT_FALSE(s1.WritePending.IsPending());

    TZarvi_Switch2 s2;  // five buttons, the first lit
    EXPECT_EQ(s2.State, 0);
    // Five positions by default. Indexes 0 to 4 exist, and index 5 returns nullptr instead of
    // failing.
    EXPECT_EQ(s2.PositionCount(), 5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(s2.PositionButton(i), nullptr);
        EXPECT_EQ(s2.PositionButton(i)->Text(), QString::number(i + 1));
        // Each button's Tag holds its zero-based index, while its text counts from one.
        EXPECT_EQ(s2.PositionButton(i)->Tag, i);
        // Only the button for State 0 uses the lit colours; the other four use the off colours.
        EXPECT_TRUE(colours(s2.PositionButton(i), i == 0 ? 0x808080 : 0xC0C0C0, i == 0 ? 0xFFFFFF : kBlack));
    }
    EXPECT_EQ(s2.PositionButton(5), nullptr);

    TZarvi_Led3 l3;
    // The lamp panel defaults to three positions, and index 3 is already out of range.
    EXPECT_EQ(l3.PositionCount(), 3);
    EXPECT_EQ(l3.PositionLabel(2)->Text(), "label 3");
    EXPECT_EQ(l3.PositionLabel(3), nullptr);
    EXPECT_TRUE(colours(l3.PositionLabel(0), 0x808080, 0xFFFFFF));

    TZarvi_Led1 l1;
    // -1 is the lamps' not-connected state, painted in kGrey.
    EXPECT_EQ(l1.State(), -1);
    EXPECT_EQ(l1.Caption(), "LED");
    EXPECT_EQ(l1.Color(), kGrey);
    TZarvi_Led2 l2;
    EXPECT_EQ(l2.State(), -1);
    EXPECT_EQ(l2.Shape(), TZarviShape::stCircle);
    EXPECT_EQ(l2.BrushColor(), kGrey);

    TZarvi_Fan1 fan;
    // PressedPart -1 means no fan button is held. The state label carries Tag -1 and the start
    // button Tag 1.
    EXPECT_EQ(fan.PressedPart(), -1);
    EXPECT_FALSE(fan.WritePending.IsPending());
    for (TZarviPart *p : {fan.StateLabel(), fan.StopButton(), fan.StartButton()})
        EXPECT_TRUE(colours(p, kGrey, kBlack));
    EXPECT_EQ(fan.StopButton()->Text(), "stop");
    EXPECT_EQ(fan.StateLabel()->Tag, -1);
    EXPECT_EQ(fan.StartButton()->Tag, 1);

    TZarvi_Slider1 sl;  // 50 on 0 .. 100 in the normal colours, not connected
    EXPECT_EQ(sl.Pos(), 50);
    EXPECT_EQ(sl.TrackBar()->value(), 50);
    EXPECT_EQ(sl.TrackBar()->minimum(), 0);
    EXPECT_EQ(sl.TrackBar()->maximum(), 100);
    EXPECT_EQ(sl.ValueLabel()->Text(), "50");
    EXPECT_EQ(sl.CaptionLabel()->Text(), "Caption");
    // The label shows the placeholder while the CaptionText property stays empty, so the two are
    // separate values.
    EXPECT_EQ(sl.CaptionText(), "");
    EXPECT_TRUE(colours(sl.ValueLabel(), 0xC0C0C0, 0xFF0000));
    EXPECT_EQ(sl.TrackBar()->Color(), 0xA4A0A0);
    // LinkState -1 matches the Pos -1 case in the setter tests: the slider counts as not connected
    // until a real position arrives.
    EXPECT_EQ(sl.LinkState, -1);
    EXPECT_FALSE(sl.WritePending.IsPending());
}

// Switch2 and Led3 split the height under a 28-pixel caption evenly among their positions.
TEST(Layout, PositionPartsSplitTheHeightBelowTheCaption)
{
    struct Case {
        const char *cls;
        int count;
        int height;
        // Expected top of each part: 28 plus the index times the part height.
        std::vector<int> tops;
    } cases[] = {
        {"TZarvi_Switch2", 5, 10, {28, 38, 48, 58, 68}},
        {"TZarvi_Led3", 3, 16, {28, 44, 60}},
        {"TZarvi_Switch2", 3, 16, {28, 44, 60}},
        {"TZarvi_Led3", 1, 50, {28}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.count));
        auto w = MakeElement<TZarviPositionPanel>(c.cls);
        // Both classes start 80 high with a one-pixel border. The parts share the 50 pixels from y
        // 28 to 78, so 5 positions get 10 each and 3 get 16 (integer division leaves 2 pixels
        // unused). A single position gets all 50.
        ASSERT_EQ(w->Height(), 80);
        ASSERT_EQ(w->BorderWidth(), 1);
        w->SetPositionCount(c.count);
        // qobject_cast picks out the switch. Every other row in the table is a Led3, so the
        // static_cast holds only while the table names just these two classes.
        if (auto *s = qobject_cast<TZarvi_Switch2 *>(w.get()))
            s->CreateButtons();
        else
            static_cast<TZarvi_Led3 *>(w.get())->CreateLabels();
        EXPECT_EQ(w->CaptionLabel()->height(), 28);
        for (int i = 0; i < c.count; ++i) {
            const QRect g = geom(w->Part(i));
            EXPECT_EQ(g.top(), c.tops[size_t(i)]) << i;
            EXPECT_EQ(g.height(), c.height) << i;
            // Parts start 3 pixels in and share the caption's width, so they line up under it.
            EXPECT_EQ(g.left(), 3) << i;
            EXPECT_EQ(g.width(), w->CaptionLabel()->width()) << i;
        }
        // One past the count gives nullptr.
        EXPECT_EQ(w->Part(c.count), nullptr);
    }
}

TEST(Layout, FixedPartsOfSwitchFanAndSlider)
{
    TZarvi_Switch1 s1;  // 80 x 56, border 1
    // The caption fills the width inside the one-pixel border. The button is (80 - 4) / 2 = 38
    // wide and sits at x 3 on the off side.
    EXPECT_EQ(geom(s1.CaptionLabel()), QRect(1, 1, 78, 26));
    EXPECT_EQ(geom(s1.ButtonLabel()), QRect(3, 29, 38, 24));
    // State 1 moves the button to the right side: 80 - 3 - 38 = 39.
    s1.SetState(1);
    EXPECT_EQ(geom(s1.ButtonLabel()), QRect(39, 29, 38, 24));
    s1.SetWidth(120);  // the size follows at once, the side only with the next state
    // After widening, the button is (120 - 4) / 2 = 58 wide but still at x 39. The next SetState
    // moves it to 120 - 3 - 58 = 59.
    EXPECT_EQ(geom(s1.ButtonLabel()), QRect(39, 29, 58, 24));
    s1.SetState(1);
    EXPECT_EQ(s1.ButtonLabel()->x(), 59);

    TZarvi_Fan1 fan;  // 100 x 50
    // The state label spans the top row inside a 2-pixel margin. Stop and start split the lower
    // row into two 48-wide halves.
    EXPECT_EQ(geom(fan.StateLabel()), QRect(2, 2, 96, 21));
    EXPECT_EQ(geom(fan.StopButton()), QRect(2, 25, 48, 23));
    EXPECT_EQ(geom(fan.StartButton()), QRect(51, 25, 48, 23));
    fan.SetHeight(51);  // odd sizes divide toward zero
    fan.SetWidth(101);
    // The state label grows with the width to 97. The button halves come out as at 100 x 50
    // because the odd pixel is lost in integer division.
    EXPECT_EQ(geom(fan.StateLabel()), QRect(2, 2, 97, 21));
    EXPECT_EQ(geom(fan.StartButton()), QRect(51, 25, 48, 23));

    TZarvi_Slider1 sl;  // 150 x 80, a one-pixel flat border, no band
    // Caption, value and track bar stack inside the 78 inner pixels: 20 + 22 + 36 = 78, ending at
    // y 79.
    EXPECT_EQ(geom(sl.CaptionLabel()), QRect(1, 1, 148, 20));
    EXPECT_EQ(geom(sl.TrackBar()), QRect(1, 43, 148, 36));
    EXPECT_EQ(geom(sl.ValueLabel()), QRect(1, 21, 148, 22));
    sl.SetCaptionFontHeight(10);
    sl.SetTrackBarHeight(30);
    // The caption and track bar take the heights set. The value label gets the rest: 78 - 14 - 30
    // = 34, starting at y 1 + 14 = 15.
    EXPECT_EQ(geom(sl.CaptionLabel()).height(), 14);
    EXPECT_EQ(geom(sl.TrackBar()), QRect(1, 49, 148, 30));
    EXPECT_EQ(geom(sl.ValueLabel()), QRect(1, 15, 148, 34));
}

TEST(Layout, ChannelCaptionDocksByPosition)
{
    // 98 x 48 with a one-pixel outer border and a 2-pixel band: client (3, 3) 92 x 42.
    struct Case {
        // Expected rectangles for each docking side. The caption keeps its default 20 height or 35
        // width, and the value fills the rest of the 92 x 42 client, e.g. 42 - 20 = 22 above or
        // below and 92 - 35 = 57 left or right.
        TZarvi_Channel1::TLabelPosition pos;
        QRect caption, value;
    } cases[] = {
        {TZarvi_Channel1::lpAbove, QRect(3, 3, 92, 20), QRect(3, 23, 92, 22)},
        {TZarvi_Channel1::lpBelow, QRect(3, 25, 92, 20), QRect(3, 3, 92, 22)},
        {TZarvi_Channel1::lpLeft, QRect(3, 3, 35, 42), QRect(38, 3, 57, 42)},
        {TZarvi_Channel1::lpRight, QRect(60, 3, 35, 42), QRect(3, 3, 57, 42)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.pos));
        TZarvi_Channel1 ch;
        // With the caption hidden, the value label fills the whole client.
        EXPECT_EQ(geom(ch.ValueLabel()), QRect(3, 3, 92, 42));
        // The position is chosen while the caption is hidden. Showing it afterwards must still
        // dock it by that position.
        ch.SetCaptionPosition(c.pos);
        ch.SetCaptionShow(true);
        EXPECT_FALSE(ch.CaptionLabel()->isHidden());
        EXPECT_EQ(geom(ch.CaptionLabel()), c.caption);
        EXPECT_EQ(geom(ch.ValueLabel()), c.value);
        ch.SetCaptionShow(false);
        EXPECT_TRUE(ch.CaptionLabel()->isHidden());
        // Hiding the caption again gives the whole client back to the value.
        EXPECT_EQ(geom(ch.ValueLabel()), QRect(3, 3, 92, 42));
    }
    TZarvi_Channel1 ch;
    ch.SetCaptionShow(true);
    ch.SetCaptionPosition(TZarvi_Channel1::lpBelow);
    ch.SetCaptionFontHeight(10);  // re-lays out
    // Below, the caption sits on the client's bottom edge at 3 + 42 - 12 = 33, and the value keeps
    // 42 - 12 = 30.
    EXPECT_EQ(geom(ch.CaptionLabel()), QRect(3, 33, 92, 12));
    ch.SetValueFontHeight(40);  // does not
    EXPECT_EQ(geom(ch.ValueLabel()), QRect(3, 3, 92, 30));
    // The width is stored and used when the next position change docks the caption at a side: 50
    // wide and the full 42 high.
    ch.SetCaptionWidth(50);
    ch.SetCaptionPosition(TZarvi_Channel1::lpLeft);
    EXPECT_EQ(geom(ch.CaptionLabel()), QRect(3, 3, 50, 42));
}

TEST(States, ChannelValueKeepsTheTextForUnknownStates)
{
    // Each row is one SetValue call on the same channel, in order, so each row starts from what
    // the previous row left.
    struct Step {
        const char *text;
        int state;
        const char *shown;
        int valueBack, valueFont, captionBack, captionFont;
    } steps[] = {
        {"12.5", 1, "12.5", 0xC0DCC0, 0x008000, 0xF0CAA6, 0xFF0000},
        {"99.1", 0, "99.1", 0x00FFFF, 0x0000FF, kGrey, kBlack},
        {"x", 2, "99.1", kGrey, kBlack, kGrey, kBlack},
        {"y", 65535, "99.1", kGrey, kBlack, kGrey, kBlack},
        {"", -1, "99.1", kGrey, kBlack, kGrey, kBlack},
        {"", 1, "", 0xC0DCC0, 0x008000, 0xF0CAA6, 0xFF0000},
    };
    TZarvi_Channel1 ch;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.state);
        // Only states 0 and 1 replace the text and set their colours. Any other state, -1 and
        // 65535 included, keeps the last accepted text "99.1" and greys both labels. An empty text
        // with state 1 is shown as empty.
        ch.SetValue(QString::fromUtf8(s.text), s.state);
        // DisplayState records every state passed, known or not.
        EXPECT_EQ(ch.DisplayState, s.state);
        EXPECT_EQ(ch.ValueLabel()->Text(), QString::fromUtf8(s.shown));
        EXPECT_TRUE(colours(ch.ValueLabel(), s.valueBack, s.valueFont));
        EXPECT_TRUE(colours(ch.CaptionLabel(), s.captionBack, s.captionFont));
    }
}

TEST(States, ChannelBlinkShowsAndHidesTheValue)
{
    TZarvi_Channel1 ch;
    ch.SetValue("7", 0);
    // Each SetBlink increments BlinkCount. Odd counts show the value in its normal font colour;
    // even counts paint the text in the back colour, which hides it without touching the layout.
    ch.SetBlink();
    EXPECT_EQ(ch.BlinkCount, 1);
    EXPECT_TRUE(colours(ch.ValueLabel(), 0x00FFFF, 0x0000FF));  // visible
    // In state 0 the panel colour follows the value label's back colour.
    EXPECT_EQ(ch.Color(), 0x00FFFF);
    ch.SetBlink();
    EXPECT_TRUE(colours(ch.ValueLabel(), 0x00FFFF, 0x00FFFF));  // text in the background colour
    ch.SetBlink();
    EXPECT_TRUE(colours(ch.ValueLabel(), 0x00FFFF, 0x0000FF));
    ch.BlinkCount = 0x7FFFFFFF;  // a counter that ran for years wraps
    ch.SetBlink();
    // The expected result after INT_MAX is INT_MIN, the bit pattern 0x80000000, and the call must
    // not fail.
    EXPECT_EQ(ch.BlinkCount, int(0x80000000u));
}

TEST(States, SensorLampsAndFanParts)
{
    TZarvi_Sensor1 se;
    se.SetValue("5", 1);
    EXPECT_EQ(se.Caption(), "5");
    EXPECT_EQ(se.Color(), 0xC0C0C0);
    EXPECT_EQ(se.FontColor(), 0x00FF00);
    // State 0 also replaces the text, which is why the caption reads "6" after the -1 step below.
    se.SetValue("6", 0);
    EXPECT_EQ(se.FontColor(), 0x0000FF);
    se.SetValue("lost", -1);  // keeps
    EXPECT_EQ(se.Caption(), "6");
    EXPECT_EQ(se.Color(), kGrey);
    EXPECT_EQ(se.FontColor(), kBlack);
    se.SetValue("lost", -2);  // empties
    EXPECT_EQ(se.Caption(), "");
    EXPECT_EQ(se.Color(), kGrey);

    struct LampCase {
        int state, back, font, brush;
    } lamps[] = {{1, 0x00FF00, 0, 0x00FF00}, {0, 0x0000FF, 0, 0x0000FF}, {2, kGrey, kBlack, kGrey},
                 {-1, kGrey, kBlack, kGrey}, {-7, kGrey, kBlack, kGrey}};
    TZarvi_Led1 l1;
    TZarvi_Led2 l2;
    // The custom on font colour only shows in state 1. Other states use the font from the table.
    l1.SetFontColorOn(0x112233);
    for (const LampCase &c : lamps) {
        SCOPED_TRACE(c.state);
        l1.SetState(c.state);
        l2.SetState(c.state);
        EXPECT_EQ(l1.State(), c.state);
        EXPECT_EQ(l1.Color(), c.back);
        // Any state other than 1 or 0, negative ones included, greys the lamp.
        EXPECT_EQ(l1.FontColor(), c.state == 1 ? 0x112233 : c.font);
        EXPECT_EQ(l2.State(), c.state);
        EXPECT_EQ(l2.BrushColor(), c.brush);
    }
    // SetValueInt writes the number as the caption, sign included.
    l1.SetValueInt(-42);
    EXPECT_EQ(l1.Caption(), "-42");

    TZarvi_Fan1 fan;
    fan.SetStateStop(1);
    EXPECT_TRUE(colours(fan.StopButton(), 0x00FF00, 0));
    fan.SetStateStop(7);  // only stored
    EXPECT_EQ(fan.StopState(), 7);
    EXPECT_TRUE(colours(fan.StopButton(), 0x00FF00, 0));
    // -1 greys the stop button again after the stored 7.
    fan.SetStateStop(-1);
    EXPECT_TRUE(colours(fan.StopButton(), kGrey, kBlack));
    // Each fan part has its own state setter, and state 0 paints that part alone.
    fan.SetStateStart(0);
    EXPECT_TRUE(colours(fan.StartButton(), 0x0000FF, 0));
    fan.SetStateState(1);
    EXPECT_TRUE(colours(fan.StateLabel(), 0x00FF00, 0));
    EXPECT_EQ(fan.StateState(), 1);
}

TEST(States, SwitchesAndLampPanel)
{
    TZarvi_Switch1 s1;
    s1.SetState(1);
    EXPECT_EQ(s1.ButtonLabel()->Text(), "ON");
    EXPECT_TRUE(colours(s1.ButtonLabel(), 0x808080, 0xFFFFFF));
    s1.SetState(5);  // greys all, the button stays where it was with its old text
    EXPECT_EQ(s1.State, 5);
    EXPECT_EQ(s1.ButtonLabel()->x(), 39);
    EXPECT_EQ(s1.ButtonLabel()->Text(), "ON");
    EXPECT_TRUE(colours(s1.ButtonLabel(), kGrey, kBlack));
    EXPECT_TRUE(colours(s1.CaptionLabel(), kGrey, kBlack));
    EXPECT_EQ(s1.Color(), kGrey);
    // Going back to 0 moves the button to x 3 and restores the panel's normal colour.
    s1.SetState(0);
    EXPECT_EQ(s1.ButtonLabel()->x(), 3);
    EXPECT_EQ(s1.Color(), 0xC0C0C0);

    TZarvi_Switch2 s2;
    // SetState returns the state it stored. Position 3 is lit and the other four use the off
    // colours.
    EXPECT_EQ(s2.SetState(3), 3);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(colours(s2.PositionButton(i), i == 3 ? 0x808080 : 0xC0C0C0, i == 3 ? 0xFFFFFF : 0)) << i;
    // -1 greys every button, the caption and the panel.
    s2.SetState(-1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(colours(s2.PositionButton(i), kGrey, kBlack)) << i;
    EXPECT_TRUE(colours(s2.CaptionLabel(), kGrey, kBlack));
    EXPECT_EQ(s2.Color(), kGrey);
    s2.SetState(7);  // a position the switch does not have: all off
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(colours(s2.PositionButton(i), 0xC0C0C0, 0)) << i;
    s2.SetState(2);
    s2.CreateButtons();  // new buttons show the off colours whatever the state
    EXPECT_EQ(s2.State, 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(colours(s2.PositionButton(i), 0xC0C0C0, 0)) << i;
    // DeleteButtons leaves no parts, yet State still updates below.
    s2.DeleteButtons();
    EXPECT_EQ(s2.PositionButton(0), nullptr);
    s2.SetState(1);  // no buttons: nothing to light
    EXPECT_EQ(s2.State, 1);

    TZarvi_Led3 l3;
    // Only the label at the state's index is lit; the rest use the off colours.
    l3.SetState(2);
    EXPECT_TRUE(colours(l3.PositionLabel(2), 0x808080, 0xFFFFFF));
    EXPECT_TRUE(colours(l3.PositionLabel(0), 0xC0C0C0, 0));
    l3.SetLabelText(1, QStringLiteral("Авария"));
    EXPECT_EQ(l3.PositionLabel(1)->Text(), QStringLiteral("Авария"));
    // Indexes outside 0 to count - 1, high or negative, are ignored. The test only requires these
    // calls to return.
    l3.SetLabelText(9, QStringLiteral("no label there"));
    l3.SetLabelText(-1, QStringLiteral("nor here"));
}

TEST(Setters, ButtonPropertiesShowTheirSide)
{
    // startState is set before prop is written. endState shows that each On property switches the
    // widget to state 1 so the change is visible, each Off property switches it to state 0, and
    // the caption properties leave the state alone.
    struct Case {
        const char *prop;
        QVariant value;
        int startState;
        int endState;
    } cases[] = {
        {"ButtonFontColorOn", 0x00FFFF, 0, 1},   {"ButtonBackColorOn", 0x112233, -1, 1},
        {"ButtonCaptionOn", QStringLiteral("Вкл"), 0, 1}, {"ButtonCaptionOff", QStringLiteral("Выкл"), 1, 0},
        {"ButtonBackColorOff", 0x445566, 1, 0},  {"ButtonFontColorOff", 0x778899, -1, 0},
        {"CaptionText", QStringLiteral("Насос"), 1, 1}, {"CaptionFontColor", 0x0000FF, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prop);
        TZarvi_Switch1 s;
        s.SetState(c.startState);
        // The write goes through the Qt property system, so each property must be writable, and
        // reading it back must return the same value.
        ASSERT_TRUE(s.setProperty(c.prop, c.value));
        EXPECT_EQ(s.State, c.endState);
        EXPECT_EQ(s.property(c.prop), c.value);
    }
    TZarvi_Switch1 s;
    // The direct setter does the same from the initial state 0: the button moves to the lit side
    // at x 39 with the new font colour, and no write to the device is left pending.
    s.SetButtonFontColorOn(0x00FFFF);
    EXPECT_TRUE(colours(s.ButtonLabel(), 0x808080, 0x00FFFF));
    EXPECT_EQ(s.ButtonLabel()->x(), 39);
    EXPECT_FALSE(s.WritePending.IsPending());
}

TEST(Setters, PositionColoursConcernTheLitPartOrTheOthers)
{
    TZarvi_Switch2 s;
    s.SetState(-1);
    s.SetButtonBackColorOn(0x0000FF);  // no lit button: nothing changes
    s.SetButtonFontColorOn(0x00FF00);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(colours(s.PositionButton(i), kGrey, kBlack)) << i;
    EXPECT_EQ(s.State, -1);
    // The colour is stored even while nothing shows it, and it appears once a position lights
    // (State 1 below).
    EXPECT_EQ(s.ButtonBackColorOn(), 0x0000FF);
    s.SetState(1);
    EXPECT_TRUE(colours(s.PositionButton(1), 0x0000FF, 0x00FF00));
    s.SetButtonBackColorOff(0x333333);  // every other button at once
    EXPECT_TRUE(colours(s.PositionButton(1), 0x0000FF, 0x00FF00));
    EXPECT_TRUE(colours(s.PositionButton(4), 0x333333, 0));
    // Changing the lit colour repaints only the lit button. The others keep the off colour set
    // above.
    s.SetButtonBackColorOn(0x444444);
    EXPECT_TRUE(colours(s.PositionButton(1), 0x444444, 0x00FF00));
    EXPECT_TRUE(colours(s.PositionButton(0), 0x333333, 0));

    TZarvi_Channel1 ch;
    // The caption back colour also becomes the widget's own Color.
    ch.SetCaptionBackColor(0x010203);
    EXPECT_EQ(ch.Color(), 0x010203);
    EXPECT_EQ(ch.CaptionLabel()->BackColor(), 0x010203);
    ch.SetValueBackColorAccident(0x040506);  // the value label takes it at once, whatever the state
    EXPECT_EQ(ch.Color(), 0x040506);
    EXPECT_EQ(ch.ValueLabel()->BackColor(), 0x040506);
    TZarvi_Fan1 fan;
    fan.SetStopBackColorOn(0x0A0B0C);  // at once, the part's state notwithstanding
    EXPECT_EQ(fan.StopButton()->BackColor(), 0x0A0B0C);
    // The panel colour is the fan widget's own Color.
    fan.SetPanelBackColor(0x202020);
    EXPECT_EQ(fan.Color(), 0x202020);
}

TEST(Setters, SliderPositionAndBounds)
{
    TZarvi_Slider1 sl;
    // The digits follow each in-range position.
    sl.SetPos(40);
    EXPECT_EQ(sl.ValueLabel()->Text(), "40");
    sl.SetPos(150);  // the thumb stops at the end; Pos and the digits follow
    EXPECT_EQ(sl.TrackBar()->value(), 100);
    EXPECT_EQ(sl.Pos(), 100);
    EXPECT_EQ(sl.ValueLabel()->Text(), "100");
    sl.SetPos(150);  // the thumb already at the end
    EXPECT_EQ(sl.Pos(), 100);
    // Even after a repeated clamp, no write is left pending.
    EXPECT_FALSE(sl.WritePending.IsPending());

    sl.SetPos(-1);  // not connected: grey, the last number stays
    EXPECT_EQ(sl.LinkState, -1);
    EXPECT_EQ(sl.Pos(), -1);
    EXPECT_EQ(sl.ValueLabel()->Text(), "100");
    EXPECT_TRUE(colours(sl.ValueLabel(), kGrey, kBlack));
    EXPECT_TRUE(colours(sl.CaptionLabel(), kGrey, kBlack));
    EXPECT_EQ(sl.TrackBar()->Color(), kGrey);
    EXPECT_EQ(sl.TrackBar()->value(), 100);
    // Any position in range reconnects: LinkState becomes 1 and the track bar gets its normal
    // colour back.
    sl.SetPos(20);
    EXPECT_EQ(sl.LinkState, 1);
    EXPECT_EQ(sl.TrackBar()->Color(), 0xA4A0A0);

    struct Bounds {
        int min, max;  // set in this order
        int trackMin, trackMax;
    } bounds[] = {
        // A minimum at or above the maximum yields to it, whichever was set last.
        {100, 100, 99, 100},
        {0, 50, 0, 50},         {60, 50, 49, 50},  {10, 5, 4, 5},
        {150, 200, 150, 200},  // a range above the old one keeps its minimum
        {INT_MAX, INT_MAX, INT_MAX - 1, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN, INT_MIN + 1},
    };
    for (const Bounds &b : bounds) {
        SCOPED_TRACE(std::to_string(b.min) + ".." + std::to_string(b.max));
        TZarvi_Slider1 s;
        // For each row, Min is set before Max on a fresh slider with the default range 0 to 100.
        s.SetMin(b.min);
        s.SetMax(b.max);
        EXPECT_EQ(s.Min(), b.min);
        EXPECT_EQ(s.Max(), b.max);
        // Min and Max report the values as set, while the track bar keeps at least one step. A
        // minimum at or above the maximum becomes maximum - 1, as 60 then 50 gives 49 to 50. At
        // INT_MIN, where nothing smaller exists, the track maximum becomes INT_MIN + 1 instead.
        EXPECT_EQ(s.TrackBar()->minimum(), b.trackMin);
        EXPECT_EQ(s.TrackBar()->maximum(), b.trackMax);
        EXPECT_GE(s.Pos(), b.trackMin);  // the thumb moved into the range and Pos with it
        EXPECT_LE(s.Pos(), b.trackMax);
        EXPECT_FALSE(s.WritePending.IsPending());
    }
    // The rule also applies to SetMin alone: Min 100 against the default Max 100 gives a track
    // range of 99 to 100.
    TZarvi_Slider1 s;
    s.SetMin(100);  // with Max 100
    EXPECT_EQ(s.TrackBar()->minimum(), 99);
    EXPECT_EQ(s.TrackBar()->maximum(), 100);
}

TEST(Setters, SliderInitCompUnbinds)
{
    TZarvi_Slider1 sl;
    sl.SetDomName("D");
    sl.SetDevName("Dev");
    sl.SetRegName("R");
    sl.SetDBID_DOM(3);
    sl.SetDBID_DEV(4);
    sl.SetRegID(5);
    sl.SetRegWR(6);
    sl.SetRegRD(7);
    int dummy = 0;
    // The pointers hold a local int's address only so their reset to nullptr can be seen. The test
    // itself never dereferences them.
    sl.BoundDevice = reinterpret_cast<KlDevice *>(&dummy);
    sl.BoundWriteRegister = reinterpret_cast<Register *>(&dummy);
    sl.setToolTip("bound");
    // InitComp clears both bindings and both names checked below, sets all five ids to -1 and
    // restores the not-connected tooltip.
    sl.InitComp();
    EXPECT_EQ(sl.BoundDevice, nullptr);
    EXPECT_EQ(sl.BoundWriteRegister, nullptr);
    EXPECT_EQ(sl.DomName(), "");
    EXPECT_EQ(sl.RegName(), "");
    for (const char *p : {"DBID_DOM", "DBID_DEV", "RegID", "RegWR", "RegRD"})
        EXPECT_EQ(sl.property(p).toInt(), -1) << p;
    EXPECT_EQ(sl.toolTip(), QStringLiteral("Не подключен ползунок!"));
}

TEST(BadInput, SizesColoursCountsAndTexts)
{
    // Runs over every registered class whose palette tag is 100 or more.
    for (const ElementClass &c : ElementClasses()) {
        if (c.PaletteTag < 100)
            continue;
        SCOPED_TRACE(c.ClassName.toStdString());
        // Create(nullptr) makes a widget with no parent, owned here by the unique_ptr.
        std::unique_ptr<QWidget> w(c.Create(nullptr));
        auto *e = static_cast<TZarviElement *>(w.get());
        e->SetWidth(-5);
        e->SetHeight(-100);
        // Negative sizes are held at 0 x 0.
        EXPECT_EQ(e->size(), QSize(0, 0));
        w->grab();  // painting a widget without room
        // Painting at a size of a few pixels must also succeed.
        e->SetWidth(3);
        e->SetHeight(2);
        w->grab();
        // A normal size is restored before the property sweep, so each write below is painted with
        // room.
        e->SetWidth(400);
        e->SetHeight(300);
        // Every colour property above 24 bits, negative, or "none"; every height absurd.
        const QMetaObject *mo = w->metaObject();
        // Starts after QWidget's own properties, so only those the widget class adds are written.
        for (int i = QWidget::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            const QByteArray n = p.name();
            // Only int properties are written. Ids, register numbers and geometry are skipped;
            // colours, heights and other ints get the four values below.
            if (p.metaType().id() != QMetaType::Int || n.startsWith("DBID") || n.startsWith("Reg") || n == "Left"
                || n == "Top" || n == "Width" || n == "Height")
                continue;
            // 0xFF00FF00 sets bits above 24 and is negative as an int. -1 has all bits set,
            // kNoColor is the none value, and 0x7FFFFFFF is the largest int.
            for (int v : {int(0xFF00FF00u), -1, kNoColor, 0x7FFFFFFF}) {
                // The property system must accept each write, and each write is followed by a
                // paint.
                ASSERT_TRUE(w->setProperty(n, v)) << n.constData();
                w->grab();
            }
        }
    }
    TZarvi_Channel1 ch;
    ch.SetCaptionShow(true);
    // The caption text is 5000 copies of one non-Latin character.
    ch.SetCaptionText(QString(5000, QChar(0x0416)));
    ch.SetCaptionFontHeight(-20);
    ch.SetCaptionWidth(-3);
    // A negative caption width is kept at zero or above.
    EXPECT_GE(ch.CaptionLabel()->width(), 0);
    ch.SetCaptionPosition(TZarvi_Channel1::lpAbove);
    // A negative font height gives a caption of zero height when docked above.
    EXPECT_EQ(ch.CaptionLabel()->height(), 0);
    ch.SetCaptionFontHeight(5000);  // taller than the widget: the caption takes all, the value nothing
    EXPECT_EQ(ch.ValueLabel()->height(), 0);
    ch.grab();
    ASSERT_TRUE(ch.setProperty("CaptionPosition", 9));  // an unknown position keeps the caption where it was
    const QRect before = ch.CaptionLabel()->geometry();
    ch.SetCaptionFontHeight(30);
    EXPECT_EQ(ch.CaptionLabel()->geometry(), before);
    // A 10000-digit value in state 1, then an empty value in state 0, must both paint.
    ch.SetValue(QString(10000, QLatin1Char('9')), 1);
    ch.SetValue(QString(), 0);
    ch.grab();

    TZarvi_Slider1 sl;
    sl.SetCaptionFontHeight(-50);
    sl.SetTrackBarHeight(-1);
    // A negative track bar height gives 0.
    EXPECT_EQ(sl.TrackBar()->height(), 0);
    sl.SetTrackBarHeight(1000);
    // An oversized track bar is cut so the three parts still fill exactly the 78 inner pixels.
    EXPECT_EQ(sl.CaptionLabel()->height() + sl.ValueLabel()->height() + sl.TrackBar()->height(), 78);
    sl.grab();

    TZarvi_Led2 l2;
    // The pen is far wider than the 20 x 20 lamp.
    l2.SetPen(QPen(Qt::red, 500));
    l2.grab();
    TZarvi_Sensor1 se;
    se.SetBevelWidth(1000000);
    se.SetBorderOuter(TZarviPanel::fsRaised);
    se.SetBorderWidth(-9);
    se.SetValue(QString(3000, QLatin1Char('W')), 1);
    se.grab();
    // A huge bevel with a negative border width leaves an empty client rectangle, and painting
    // must still succeed.
    EXPECT_TRUE(se.ClientRectangle().isEmpty());
}

TEST(BadInput, PositionCountStaysWithinTenAndSaysSo)
{
    // The test uses its own program folder and turns logging on, so the message written by
    // SetPositionCount can be read back from Log.txt.
    TestHome home;
    SetupFolders(home.ProgramDir());
    LogEvents = true;
    TheAppLog.OpenLog();
    TZarvi_Switch2 s;
    s.SetRegName(QStringLiteral("Режим"));
    // A count above ten is cut to 10, and the register name set above appears in the log message.
    s.SetPositionCount(50);
    EXPECT_EQ(s.PositionCount(), 10);
    s.CreateButtons();
    EXPECT_NE(s.PositionButton(9), nullptr);
    EXPECT_EQ(s.PositionButton(10), nullptr);
    // Ten buttons share the 50 pixels at 5 each, so the last starts at 28 + 9 * 5 = 73.
    EXPECT_EQ(s.PositionButton(9)->height(), 5);
    EXPECT_EQ(s.PositionButton(9)->y(), 28 + 9 * 5);
    s.SetState(9);
    EXPECT_TRUE(colours(s.PositionButton(9), 0x808080, 0xFFFFFF));
    // Count 0 creates no buttons, and SetState(0) and painting must still work.
    s.SetPositionCount(0);
    s.CreateButtons();
    EXPECT_EQ(s.PositionButton(0), nullptr);
    s.SetState(0);
    s.grab();
    // A negative count is stored as 0.
    s.SetPositionCount(-3);
    EXPECT_EQ(s.PositionCount(), 0);
    // The log is closed and LogEvents reset before reading, so later tests run without logging.
    TheAppLog.Close();
    LogEvents = false;
    const QByteArray log = home.ReadFile(DataDir + QStringLiteral("Log.txt"));
    EXPECT_TRUE(log.contains(QStringLiteral("Scheme: the register \"Режим\" has 50 named values; TZarvi_Switch2 shows the first 10.").toUtf8()))
        << log.constData();
    // The message appears exactly once, so the counts 0 and -3 add none.
    EXPECT_EQ(log.count("named values"), 1);
}

TEST(Panel, PlacementFollowsAlignInTheParent)
{
    QWidget page;
    page.resize(400, 300);
    page.show();  // a hidden parent tells its resize only when shown
    struct Case {
        TZarviElement::TAlign align;
        QRect expected;
    } cases[] = {
        {TZarviElement::alTop, QRect(0, 0, 400, 45)},      {TZarviElement::alBottom, QRect(0, 255, 400, 45)},
        {TZarviElement::alLeft, QRect(0, 0, 80, 300)},     {TZarviElement::alRight, QRect(320, 0, 80, 300)},
        {TZarviElement::alClient, QRect(0, 0, 400, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.align));
        TZarvi_Sensor1 w(&page);  // 80 x 45
        w.SetLeft(10);
        w.SetTop(20);
        // SetAlign sizes the widget against the parent's 400 x 300 at once and discards left 10
        // and top 20: alBottom puts it at 300 - 45 = 255 and alRight at 400 - 80 = 320.
        w.SetAlign(c.align);
        EXPECT_EQ(w.geometry(), c.expected);
        page.resize(500, 350);  // the parent's resize carries the widget along
        // After the parent grows to 500 wide, every alignment except alLeft reaches the new right
        // edge at 499; alLeft keeps its 80 width.
        EXPECT_EQ(w.geometry().right(), c.align == TZarviElement::alLeft ? c.expected.right() : 499);
        page.resize(400, 300);
        // alNone keeps the last geometry and stops following the parent.
        w.SetAlign(TZarviElement::alNone);
        page.resize(200, 100);
        EXPECT_EQ(w.geometry(), c.expected);  // no longer follows
        page.resize(400, 300);
    }
    TZarvi_Fan1 loose;  // aligned before it has a parent: placed when it gets one
    loose.SetAlign(TZarviElement::alClient);
    loose.setParent(&page);
    EXPECT_EQ(loose.geometry(), QRect(0, 0, 400, 300));
    EXPECT_EQ(loose.StateLabel()->width(), 396);  // and laid out for the new size
    // 42 is no TAlign member. The property accepts it and reads back alNone.
    ASSERT_TRUE(loose.setProperty("Align", 42));  // an unknown placement is none
    EXPECT_EQ(loose.Align(), TZarviElement::alNone);
}

TEST(Panel, PaintsBackgroundBordersAndCaption)
{
    // Grabs the whole widget and converts one pixel to the integer colour form the setters use.
    auto pixel = [](QWidget &w, int x, int y) { return ZarviColorValue(w.grab().toImage().pixelColor(x, y)); };
    TZarvi_Switch1 s1;  // a black one-pixel band, no outer border
    EXPECT_EQ(pixel(s1, 0, 30), kBlack);
    EXPECT_EQ(pixel(s1, 79, 30), kBlack);
    EXPECT_EQ(pixel(s1, 60, 40), 0xC0C0C0);  // the panel beside the off button
    // Limiting the band to the top side leaves the left edge in the panel colour and keeps the top
    // row black.
    s1.SetBorderSides(TZarviPanel::sdTop);
    EXPECT_EQ(pixel(s1, 0, 30), 0xC0C0C0);
    EXPECT_EQ(pixel(s1, 40, 0), kBlack);

    TZarvi_Channel1 ch;  // a grey rounded line, then a grey band of 2
    EXPECT_EQ(pixel(ch, 0, 20), kGrey);
    EXPECT_EQ(pixel(ch, 2, 20), kGrey);
    EXPECT_EQ(pixel(ch, 0, 0), ch.Color());  // the rounded corner shows the background
    EXPECT_EQ(pixel(ch, 3, 20), kGrey);      // the greyed value label

    TZarvi_Sensor1 se;
    se.SetBorderOuter(TZarviPanel::fsRaised);
    se.SetBorderHighlight(0xFFFFFF);
    se.SetBorderShadow(0x404040);
    se.SetBorderWidth(0);
    se.SetTransparent(false);
    // A raised border with band width 0 paints the highlight on the left edge and the shadow on
    // the right.
    EXPECT_EQ(pixel(se, 0, 20), 0xFFFFFF);
    EXPECT_EQ(pixel(se, 79, 20), 0x404040);
    se.SetBevelWidth(3);
    // A bevel of 3 shrinks the client on each side: 80 - 6 by 45 - 6 gives 74 x 39 at (3, 3).
    EXPECT_EQ(se.ClientRectangle(), QRect(3, 3, 74, 39));
    EXPECT_EQ(pixel(se, 2, 20), 0xFFFFFF);
    EXPECT_EQ(pixel(se, 3, 20), kGrey);

    TZarvi_Led1 led;  // the caption in the text colour, centred
    led.SetState(1);
    led.SetFontColorOn(0x0000FF);
    const QImage img = led.grab().toImage();
    // Counts pixels in the text colour and requires each to lie within x 5 to 34 of the 40-wide
    // lamp, with more than five of them, so the caption is drawn away from both edges.
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (ZarviColorValue(img.pixelColor(x, y)) == 0x0000FF) {
                ++red;
                EXPECT_GT(x, 4);
                EXPECT_LT(x, 35);
            }
    EXPECT_GT(red, 5);
    TZarvi_Led2 l2;
    l2.SetState(1);
    // State 1 fills the circle with the on colour.
    EXPECT_EQ(pixel(l2, 10, 10), 0x00FF00);
    EXPECT_NE(pixel(l2, 0, 0), 0x00FF00);  // outside the circle
}
