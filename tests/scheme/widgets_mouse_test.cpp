// Mouse events of the widgets: every part passes them on as the widget's own, and only
// an administrator's left click in run mode marks a command.

#include "scheme/ZarviPart.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"
#include "tests/scheme/WidgetTesting.h"

#include <QStyle>
#include <QStyleOptionSlider>

// Sends a right press, a move and a release, then a plain move, to each part. The widget must
// report exactly those four events as its own, with the part's coordinates unchanged.
TEST(MouseForwarding, EveryPartReachesTheFrameAsTheWidget)
{
    struct Case {
        const char *cls;
        const char *part;  // objectName of the part, or "" for the widget itself
    } cases[] = {
        {"TZarvi_Channel1", "ValueLabel"},  {"TZarvi_Channel1", "CaptionLabel"}, {"TZarvi_Channel1", ""},
        {"TZarvi_Sensor1", ""},             {"TZarvi_Switch1", "ButtonLabel"},   {"TZarvi_Switch1", "CaptionLabel"},
        {"TZarvi_Switch2", "CaptionLabel"}, {"TZarvi_Led1", ""},                 {"TZarvi_Led2", ""},
        {"TZarvi_Led3", "CaptionLabel"},    {"TZarvi_Fan1", "StateLabel"},       {"TZarvi_Fan1", "StopButton"},
        {"TZarvi_Fan1", "StartButton"},     {"TZarvi_Slider1", "CaptionLabel"},  {"TZarvi_Slider1", "ValueLabel"},
        {"TZarvi_Slider1", "TrackBar"},
    };
    SchemeModes modes(true, true);  // edit mode: the frame moves widgets
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.part);
        auto w = MakeElement<TZarviElement>(c.cls);
        // Shows the caption where the class has one.
        if (w->property("CaptionShow").isValid())
            w->setProperty("CaptionShow", true);
        // An empty part name means the widget itself is the target.
        QWidget *target = *c.part ? w->findChild<QWidget *>(QString::fromLatin1(c.part)) : w.get();
        ASSERT_NE(target, nullptr);
        w->show();
        MouseRecorder rec(w.get());
        const QPoint at(2, 1);  // near the part's corner: away from a slider's thumb
        SendMouse(target, QEvent::MouseButtonPress, Qt::RightButton, at);
        // The move during the press carries the held right button, so it is recorded with that
        // button. The move after the release is recorded with none.
        SendMouse(target, QEvent::MouseMove, Qt::NoButton, at + QPoint(1, 1), Qt::RightButton);
        SendMouse(target, QEvent::MouseButtonRelease, Qt::RightButton, at + QPoint(1, 1));
        SendMouse(target, QEvent::MouseMove, Qt::NoButton, at + QPoint(2, 2));
        ASSERT_EQ(rec.events.size(), 4u);
        const MouseRecord::Kind kinds[] = {MouseRecord::Down, MouseRecord::Move, MouseRecord::Up, MouseRecord::Move};
        const int buttons[] = {Qt::RightButton, Qt::RightButton, Qt::RightButton, Qt::NoButton};
        const QPoint places[] = {at, at + QPoint(1, 1), at + QPoint(1, 1), at + QPoint(2, 2)};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rec.events[i].kind, kinds[i]) << i;
            EXPECT_EQ(rec.events[i].sender, w.get()) << i;
            EXPECT_EQ(rec.events[i].button, buttons[i]) << i;
            EXPECT_EQ(rec.events[i].pos, places[i]) << i;  // relative to the part
        }
    }
}

// Forwarding from position buttons, including buttons rebuilt by a handler while their own release
// is still being handled.
TEST(MouseForwarding, PositionButtonsAndRecreatedParts)
{
    SchemeModes modes(true, true);
    TZarvi_Switch2 s;
    MouseRecorder rec(&s);
    s.SetPositionCount(4);
    s.CreateButtons();
    // A click yields two forwarded events. The second is the release, reported by the switch at
    // the button's own coordinates.
    Click(s.PositionButton(3), Qt::LeftButton, QPoint(5, 4));
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].kind, MouseRecord::Up);
    EXPECT_EQ(rec.events[1].sender, &s);
    EXPECT_EQ(rec.events[1].pos, QPoint(5, 4));
    // A handler that rebuilds the buttons while their own release is handled.
    QObject::connect(&s, &TZarviElement::MouseUp, &s, [&s] { s.CreateButtons(); });
    // Each click still forwards both of its events, though the handler replaces the clicked button
    // during the release.
    Click(s.PositionButton(1), Qt::LeftButton);
    EXPECT_EQ(rec.events.size(), 4u);
    // Runs pending deferred deletions, so replaced buttons are gone before the next click and the
    // final count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Click(s.PositionButton(1), Qt::LeftButton);
    EXPECT_EQ(rec.events.size(), 6u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(s.findChildren<TZarviPart *>().size(), 5u);  // the caption and four buttons

    // A lamp in run mode as administrator: its click is forwarded but leaves State at 0.
    TZarvi_Led3 l;
    MouseRecorder lrec(&l);
    SchemeModes run(false, true);
    Click(l.PositionLabel(1), Qt::LeftButton);  // a lamp only passes the click on
    EXPECT_EQ(l.State, 0);
    EXPECT_EQ(lrec.events.size(), 2u);
}

// Of all combinations of mode, role and button, only run mode with an administrator's left click
// sets State and marks a write. Every click is still forwarded.
TEST(Commands, Switch2MarksOnlyAnAdministratorsLeftClickInRunMode)
{
    struct Case {
        bool edit, admin;
        Qt::MouseButton button;
        bool marks;
    } cases[] = {
        {false, true, Qt::LeftButton, true},   {true, true, Qt::LeftButton, false},
        {false, false, Qt::LeftButton, false}, {false, true, Qt::RightButton, false},
        {false, true, Qt::MiddleButton, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.edit) + std::to_string(c.admin) + std::to_string(int(c.button)));
        SchemeModes modes(c.edit, c.admin);
        TZarvi_Switch2 s;
        MouseRecorder rec(&s);
        Click(s.PositionButton(3), c.button);
        EXPECT_EQ(s.State, c.marks ? 3 : 0);
        EXPECT_EQ(s.WritePending.IsPending(), c.marks);
        ASSERT_EQ(rec.events.size(), 2u);  // forwarded in every case
        EXPECT_EQ(rec.events[1].kind, MouseRecord::Up);
        if (c.marks) {
            // The marked button turns grey.
            EXPECT_EQ(s.PositionButton(3)->BackColor(), 0x808080);
            // A refresh arriving before the write shows the device's state; the command stays.
            s.SetState(1);
            const auto cmd = s.WritePending.Take();
            ASSERT_TRUE(cmd.has_value());
            EXPECT_EQ(cmd->Value, 3);
            EXPECT_FALSE(s.WritePending.IsPending());
            EXPECT_FALSE(s.WritePending.Take().has_value());
        }
    }
    SchemeModes run(false, true);
    TZarvi_Switch2 s;
    // A click on the caption marks nothing and leaves State unchanged.
    Click(s.CaptionLabel(), Qt::LeftButton);  // the caption is no position
    EXPECT_FALSE(s.WritePending.IsPending());
    EXPECT_EQ(s.State, 0);
}

TEST(Commands, Switch1ToggleRecordsTheNewSide)
{
    // Even in edit mode as administrator, a click does not toggle. Only SetToggle does.
    SchemeModes modes(true, true);  // the frame decides when to toggle; the widget never does
    TZarvi_Switch1 s;
    Click(s.ButtonLabel(), Qt::LeftButton);
    EXPECT_EQ(s.State, 0);
    EXPECT_FALSE(s.WritePending.IsPending());
    s.SetState(1);
    // SetToggle flips the current State and returns the new side: 1 becomes 0, and the button
    // reads OFF.
    EXPECT_EQ(s.SetToggle(), 0);
    EXPECT_EQ(s.ButtonLabel()->Text(), "OFF");
    // A refresh between the toggle and the write does not change the recorded side.
    s.SetState(1);  // a refresh in between
    auto cmd = s.WritePending.Take();
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->Value, 0);
    s.SetState(0);
    EXPECT_EQ(s.SetToggle(), 1);
    EXPECT_EQ(s.WritePending.Take()->Value, 1);
}

// Each step clicks a part with its own mode and button, then checks the pressed part and the
// pending command. Every click forwards two events, whether or not it marks.
TEST(Commands, FanReleasesSetThePressedPartFirst)
{
    struct Step {
        const char *part;
        Qt::MouseButton button;
        bool edit, admin;
        int pressed;
        bool pending;
        int value;  // the named value's index to write
    } steps[] = {
        {"StartButton", Qt::LeftButton, false, true, 1, true, 1},  // start shows 0: write index 1
        {"StateLabel", Qt::LeftButton, false, true, -1, true, 1},  // drops the part; the mark stays
        {"StopButton", Qt::LeftButton, false, true, 0, true, 0},   // stop shows 1: write index 0
        {"StopButton", Qt::RightButton, false, true, -1, true, 0},
        {"StartButton", Qt::LeftButton, true, true, -1, true, 0},
        {"StartButton", Qt::LeftButton, false, false, -1, true, 0},
    };
    TZarvi_Fan1 fan;
    fan.SetStateStart(0);
    fan.SetStateStop(1);
    MouseRecorder rec(&fan);
    size_t n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.part) + " " + std::to_string(int(s.button)) + std::to_string(s.edit));
        SchemeModes modes(s.edit, s.admin);
        Click(fan.findChild<QWidget *>(QString::fromLatin1(s.part)), s.button);
        EXPECT_EQ(fan.PressedPart(), s.pressed);
        EXPECT_EQ(fan.WritePending.IsPending(), s.pending);
        EXPECT_EQ(fan.WritePending.Current().Value, s.value);
        n += 2;
        EXPECT_EQ(rec.events.size(), n);
    }
    SchemeModes run(false, true);
    // A new left click on start in run mode replaces the pending stop command with part 1, value
    // 1.
    Click(fan.StartButton(), Qt::LeftButton);
    fan.SetStateStart(1);  // the refresh shows the start before the write: the command stands
    const auto cmd = fan.WritePending.Take();
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->Part, 1);
    EXPECT_EQ(cmd->Value, 1);

    TZarvi_Fan1 fresh;  // none of the edit, right-button or non-administrator releases marks
    for (const Step &s : steps) {
        // Replays only the steps that should not mark, on an unmarked fan: the right-button stop,
        // the edit-mode start and the non-administrator start.
        if (s.pressed != -1 || s.part == std::string("StateLabel"))
            continue;
        SchemeModes modes(s.edit, s.admin);
        Click(fresh.findChild<QWidget *>(QString::fromLatin1(s.part)), s.button);
    }
    EXPECT_FALSE(fresh.WritePending.IsPending());
}

namespace {

// Fills a slider style option from the track bar's current state and asks its style for the
// handle's rectangle. The centre is where a press grabs the thumb under whatever style is active.
QPoint thumbCentre(TZarviTrackBar *t)
{
    QStyleOptionSlider opt;
    opt.initFrom(t);
    opt.subControls = QStyle::SC_All;
    opt.orientation = t->orientation();
    opt.minimum = t->minimum();
    opt.maximum = t->maximum();
    opt.sliderPosition = t->sliderPosition();
    opt.sliderValue = t->value();
    opt.tickPosition = t->tickPosition();
    opt.tickInterval = t->tickInterval();
    opt.pageStep = t->pageStep();
    opt.singleStep = t->singleStep();
    opt.upsideDown = false;
    return t->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, t).center();
}

}  // namespace

TEST(Commands, SliderOnlyTheOperatorsDragMarks)
{
    struct Case {
        bool edit, admin;
        bool marks;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.edit) + std::to_string(c.admin));
        SchemeModes modes(c.edit, c.admin);
        TZarvi_Slider1 sl;
        // A width of 300 leaves room to drag the thumb 60 pixels.
        sl.SetWidth(300);
        sl.show();
        TZarviTrackBar *t = sl.TrackBar();
        MouseRecorder rec(&sl);

        // A click on the track beside the thumb moves nothing.
        const QPoint side(t->width() - 6, t->height() / 2);
        Click(t, Qt::LeftButton, side);
        EXPECT_EQ(sl.Pos(), 50);
        EXPECT_EQ(t->value(), 50);
        EXPECT_FALSE(sl.WritePending.IsPending());
        EXPECT_EQ(rec.events.size(), 2u);

        // Dragging the thumb to the right.
        const QPoint from = thumbCentre(t);
        // A drag from the thumb's centre raises the value. The position and the value label follow
        // it in every mode, but only run mode with an administrator marks a write.
        SendMouse(t, QEvent::MouseButtonPress, Qt::LeftButton, from);
        SendMouse(t, QEvent::MouseMove, Qt::NoButton, from + QPoint(60, 0), Qt::LeftButton);
        SendMouse(t, QEvent::MouseButtonRelease, Qt::LeftButton, from + QPoint(60, 0));
        EXPECT_GT(t->value(), 50);
        EXPECT_EQ(sl.Pos(), t->value());
        EXPECT_EQ(sl.ValueLabel()->Text(), QString::number(t->value()));
        EXPECT_EQ(sl.WritePending.IsPending(), c.marks);
        // Two events from the earlier click plus press, move and release. Index 3 is the move,
        // reported by the slider.
        EXPECT_EQ(rec.events.size(), 5u);
        EXPECT_EQ(rec.events[3].sender, &sl);
        if (c.marks) {
            const int dragged = t->value();
            // A refresh that moves the shown position does not change the dragged value in the
            // command.
            sl.SetPos(10);  // the refresh before the write: it shows, the command stands
            EXPECT_EQ(sl.WritePending.Take()->Value, dragged);
        }
        // Setting the position and range from code never marks a write.
        sl.SetPos(70);
        sl.SetMax(60);
        sl.SetMin(20);
        EXPECT_FALSE(sl.WritePending.IsPending());
    }
}

// Refresh-style setters alone never mark a command, even in run mode as administrator.
TEST(Commands, NothingMarksWithoutAnOperator)
{
    SchemeModes modes(false, true);
    TZarvi_Switch2 s2;
    s2.SetState(4);
    s2.SetButtonBackColorOn(1);
    TZarvi_Switch1 s1;
    s1.SetButtonFontColorOn(1);
    s1.SetState(0);
    TZarvi_Fan1 fan;
    fan.SetStateStart(0);
    TZarvi_Slider1 sl;
    sl.SetPos(99);
    EXPECT_FALSE(s2.WritePending.IsPending());
    EXPECT_FALSE(s1.WritePending.IsPending());
    EXPECT_FALSE(fan.WritePending.IsPending());
    EXPECT_FALSE(sl.WritePending.IsPending());
}
