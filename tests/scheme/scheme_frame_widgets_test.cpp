// The scheme frame with the live widgets: what the palette makes, what unbinding shows,
// the run-mode clicks, the blink and the element popup.
#include "core/SysVars.h"
#include "scheme/PageRecords.h"
#include "scheme/PropertyInspector.h"
#include "scheme/SchemeFrame.h"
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
#include "tests/scheme/SchemeTestEnv.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Stand-ins for the model objects a binding links; the frame only tests them for null.
alignas(8) char fakeModelObject[8];
template <typename T>
T *bound()
{
    return reinterpret_cast<T *>(fakeModelObject);
}

}  // namespace

// Each palette tag from 100 to 108 is placed 300 px in and checked for four things: the class name
// the frame reports, the class's default size at the placed point, the "not connected" tooltip,
// and that the new widget becomes the selection.
TEST(SchemeFrameWidgets, WidgetToolsCreateWithTheLanguageHint)
{
    // Each row holds a palette tag, the class name ElementClassName must return, the size the
    // widget gets on placement, and the expected tooltip as UTF-8 text.
    struct Case {
        int tag;
        const char *cls;
        QSize size;
        const char *hint;
    };
    const Case cases[] = {
        {100, "TZarvi_Channel1", {98, 48}, "Не подключен канал!"},
        {101, "TZarvi_Sensor1", {80, 45}, "Не подключен датчик!"},
        {102, "TZarvi_Switch1", {80, 56}, "Не подключен переключатель!"},
        {103, "TZarvi_Led1", {40, 40}, "Не подключен светодиод!"},
        {104, "TZarvi_Led2", {20, 20}, "Не подключен светодиод!"},
        {105, "TZarvi_Fan1", {100, 50}, "Не подключен вентилятор!"},
        {106, "TZarvi_Slider1", {150, 80}, "Не подключен ползунок!"},
        {107, "TZarvi_Switch2", {141, 80}, "Не подключен переключатель!"},
        // The frame's text, not the widget's own "... светодиодная панель!".
        {108, "TZarvi_Led3", {141, 80}, "Не подключен светодиод!"},
    };
    SchemeTestHome t;
    // Every test in this file adds a page through the tab add button before it places any
    // elements.
    t.frame->Button_SchemeTabAddClick();
    // The rows are 90 px apart, which is more than the tallest default height of 80, so no two
    // placed widgets overlap; y runs 0, 90, … 720.
    int y = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cls);
        QWidget *w = t.Place(c.tag, 300, y);
        ASSERT_TRUE(w);
        EXPECT_EQ(t.frame->ElementClassName(w), QString::fromLatin1(c.cls));
        // For example, the slider is the seventh row, so it is placed at y = 540 and its geometry
        // is QRect((300, 540), 150×80).
        EXPECT_EQ(w->geometry(), QRect(QPoint(300, y), c.size));
        // The hints are Cyrillic literals, so they go through fromUtf8; fromLatin1 would garble
        // them.
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.hint));
        EXPECT_EQ(t.frame->SelectedElement, w);
        y += 90;
    }
}

// Every widget kind except Led1 is given a binding and shown values, and then the active page is
// unbound. Each widget kind keeps or clears something different, so each one is checked
// separately.
TEST(SchemeFrameWidgets, UnbindingShowsWhatEachWidgetShows)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    // qobject_cast gives null for a widget of the wrong class, and the combined ASSERT below stops
    // the test before any of these pointers is used.
    auto *ch = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 0, 0));
    auto *sensor = qobject_cast<TZarvi_Sensor1 *>(t.Place(101, 0, 100));
    auto *sw = qobject_cast<TZarvi_Switch1 *>(t.Place(102, 0, 200));
    auto *led2 = qobject_cast<TZarvi_Led2 *>(t.Place(104, 0, 300));
    auto *fan = qobject_cast<TZarvi_Fan1 *>(t.Place(105, 200, 0));
    auto *slider = qobject_cast<TZarvi_Slider1 *>(t.Place(106, 200, 100));
    auto *sw2 = qobject_cast<TZarvi_Switch2 *>(t.Place(107, 200, 200));
    auto *led3 = qobject_cast<TZarvi_Led3 *>(t.Place(108, 400, 0));
    ASSERT_TRUE(ch && sensor && sw && led2 && fan && slider && sw2 && led3);
    // Bound, with values shown.
    ch->SetDomName(QStringLiteral("Цех")), ch->SetDevName(QStringLiteral("ТРМ")), ch->SetChnName(QStringLiteral("T1"));
    ch->SetDBID_DOM(3), ch->SetDBID_DEV(4), ch->SetDBID_CHN(5);
    // The three links all share one fake address; the frame only needs them to be non-null.
    ch->BoundDomain = bound<KlDomain>(), ch->BoundDevice = bound<KlDevice>(), ch->BoundChannel = bound<KlChannel>();
    ch->SetValue(QStringLiteral("42.5"), 1);
    sensor->SetDomName(QStringLiteral("Цех")), sensor->SetRegName(QStringLiteral("Level")), sensor->SetRegID(40);
    sensor->BoundRegister = bound<Register>();
    sensor->SetValue(QStringLiteral("17"), 1);
    sw->SetRegID(12), sw->BoundRegister = bound<Register>(), sw->SetState(1);
    led2->SetRegID(13), led2->SetState(1);
    fan->SetRegID_State(1), fan->SetRegID_Stop(2), fan->SetRegID_Start(3), fan->SetRegName(QStringLiteral("M1"));
    fan->BoundStateRegister = bound<Register>();
    fan->SetStateState(1), fan->SetStateStop(0), fan->SetStateStart(1);
    slider->SetRegID(20), slider->SetRegWR(21), slider->SetRegRD(22), slider->BoundRegister = bound<Register>();
    sw2->SetCaptionText(QStringLiteral("Режим")), sw2->SetRegID(30), sw2->SetState(2);
    led3->SetCaptionText(QStringLiteral("Ступень")), led3->SetState(1);

    // Only the widgets of the active page are unbound, and on this page that is all of them.
    f->UnbindSchemeWidgets(f->ActivePage());

    EXPECT_EQ(ch->ValueLabel()->Text(), QStringLiteral("42.5")) << "the channel keeps its old text";
    // The channel keeps its text, but 65535 and the grey background at 0x808080 show that it is
    // not connected.
    EXPECT_EQ(ch->DisplayState, 65535);
    EXPECT_EQ(ch->ValueLabel()->BackColor(), 0x808080);
    EXPECT_TRUE(ch->DomName().isEmpty() && ch->DevName().isEmpty() && ch->ChnName().isEmpty());
    EXPECT_EQ(ch->DBID_DOM(), -1);
    EXPECT_EQ(ch->DBID_CHN(), -1);
    EXPECT_FALSE(ch->BoundDomain || ch->BoundDevice || ch->BoundChannel);
    EXPECT_EQ(ch->toolTip(), QStringLiteral("Не подключен канал!"));
    EXPECT_TRUE(sensor->Caption().isEmpty()) << "the sensor empties";
    EXPECT_EQ(sensor->RegID(), -1);
    EXPECT_TRUE(sensor->RegName().isEmpty());
    EXPECT_FALSE(sensor->BoundRegister);
    EXPECT_EQ(sw->State, -1);
    EXPECT_EQ(sw->RegID(), -1);
    EXPECT_EQ(led2->State(), -1);
    // The fan had state 1, stop 0 and start 1. After unbinding it shows -1, 0 and 1, so only the
    // state part is reset.
    EXPECT_EQ(fan->StateState(), -1) << "the fan greys its state part";
    EXPECT_EQ(fan->StopState(), 0) << "the stop and start parts keep theirs";
    EXPECT_EQ(fan->StartState(), 1);
    EXPECT_EQ(fan->RegID_State(), -1);
    EXPECT_EQ(fan->RegID_Start(), -1);
    EXPECT_FALSE(fan->BoundStateRegister);
    EXPECT_EQ(slider->RegID(), -1) << "the slider's own reset";
    EXPECT_EQ(slider->RegWR(), -1);
    EXPECT_FALSE(slider->BoundRegister);
    EXPECT_EQ(slider->Pos(), -1);
    // An emptied caption on Switch2 and Led3 falls back to the text "Caption".
    EXPECT_EQ(sw2->CaptionText(), QStringLiteral("Caption"));
    EXPECT_EQ(sw2->State, -1);
    EXPECT_EQ(sw2->RegID(), -1);
    EXPECT_EQ(led3->CaptionText(), QStringLiteral("Caption"));
    EXPECT_EQ(led3->State, -1);
    EXPECT_EQ(led3->toolTip(), QStringLiteral("Не подключен светодиод!"));
}

// In run mode, a click is checked for whether it raises SchemeUpdateRequested. That depends on the
// button, the administrator flag, and whether the widget is connected. No click may select
// anything.
TEST(SchemeFrameWidgets, RunModeClicks)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    auto *sw = qobject_cast<TZarvi_Switch1 *>(t.Place(102, 0, 0));
    auto *fan = qobject_cast<TZarvi_Fan1 *>(t.Place(105, 0, 100));
    auto *slider = qobject_cast<TZarvi_Slider1 *>(t.Place(106, 0, 200));
    auto *led = qobject_cast<TZarvi_Led1 *>(t.Place(103, 200, 0));
    auto *sw2 = qobject_cast<TZarvi_Switch2 *>(t.Place(107, 200, 100));
    ASSERT_TRUE(sw && fan && slider && led && sw2);
    // The selection is cleared so that any selection made by a run-mode click would show up in the
    // check after each click.
    SchemeEditMode = false;
    f->SelectedElement = nullptr;
    // admin is copied into SchemeAdminMode before the click, and requested is the value
    // SchemeUpdateRequested must have afterwards.
    struct Case {
        const char *name;
        QWidget *w;
        Qt::MouseButton button;
        bool admin;
        bool requested;
    };
    // The switch starts at 0, which counts as connected, so the one click that is accepted flips
    // it to 1. sw2 starts at -1, which is not connected.
    sw->SetState(0);
    sw2->SetState(-1);
    const Case cases[] = {
        {"switch, connected", sw, Qt::LeftButton, true, true},
        {"switch, right button", sw, Qt::RightButton, true, false},
        {"switch, no administrator", sw, Qt::LeftButton, false, false},
        {"fan", fan, Qt::LeftButton, true, true},
        {"slider", slider, Qt::LeftButton, true, true},
        {"lamp", led, Qt::LeftButton, true, false},
        {"multi-position switch, not connected", sw2, Qt::LeftButton, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is reset before every case, so each case sees only its own click's request.
        SchemeUpdateRequested = false;
        SchemeAdminMode = c.admin;
        // The click lands 3 px inside the bottom-right corner, for example at (77, 53) on the
        // 80×56 switch.
        ClickOn(c.w, QPoint(c.w->width() - 3, c.w->height() - 3), c.button);
        EXPECT_EQ(bool(SchemeUpdateRequested), c.requested);
        EXPECT_EQ(f->SelectedElement, nullptr) << "run mode selects nothing";
    }
    // Of the three clicks on the switch, only the left-button click made as administrator is
    // accepted. It toggles the switch from 0 to 1 and leaves a write pending.
    EXPECT_EQ(sw->State, 1) << "the connected switch toggled once";
    EXPECT_TRUE(sw->WritePending.IsPending());
    // A switch that is not connected does not toggle.
    sw->SetState(-1);
    // Taking the pending write from the earlier toggle clears it, so the check below sees only
    // what this click does.
    sw->WritePending.Take();
    SchemeUpdateRequested = false;
    SchemeAdminMode = true;
    ClickOn(sw, QPoint(3, 3));
    EXPECT_EQ(sw->State, -1);
    EXPECT_FALSE(sw->WritePending.IsPending());
    EXPECT_FALSE(SchemeUpdateRequested);
}

// A click or drag on a child part, here the channel's value label, acts on the whole channel: the
// channel is selected, inspected and moved.
TEST(SchemeFrameWidgets, PartsReachTheFrameAsTheWidget)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    auto *ch = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 40, 40));
    ASSERT_TRUE(ch);
    f->SelectedElement = nullptr;
    // The selection is cleared first, so the selection check shows that the click on the label
    // selected the channel and not the label.
    ClickOn(ch->ValueLabel(), QPoint(10, 10));
    EXPECT_EQ(f->SelectedElement, ch);
    EXPECT_EQ(f->cxRTTIInspectorScheme->Inspected(), ch);
    // A drag that starts on a part moves the widget.
    PressOn(ch->ValueLabel(), QPoint(20, 20));
    MoveOn(ch->ValueLabel(), QPoint(30, 25), Qt::LeftButton);
    // The drag moves by (30, 25) − (20, 20) = (10, 5), so the channel placed at (40, 40) ends up
    // at (50, 45).
    EXPECT_EQ(ch->pos(), QPoint(50, 45));
    // The release ends the press that began the drag.
    ReleaseOn(ch->ValueLabel(), QPoint(30, 25));
}

// A right click on Led2 (tag 104) makes the frame record LastPopupPoint. Led1 (tag 103) has a
// custom context-menu policy, so the frame records no point for it.
TEST(SchemeFrameWidgets, SingleLampOpensThePopupItself)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    QWidget *led = t.Place(104, 120, 80);
    QWidget *led1 = t.Place(103, 300, 80);
    ASSERT_TRUE(led && led1);
    ClickOn(led, QPoint(4, 6), Qt::RightButton);
    // The expected point is the frame's global origin plus the widget's position (120, 80) plus
    // the click offset (4, 6), which gives (124, 86).
    EXPECT_EQ(f->LastPopupPoint, f->mapToGlobal(QPoint(0, 0)) + QPoint(124, 86));
    // The point is reset so the next check can show that the Led1 click left it untouched.
    f->LastPopupPoint = QPoint();
    ClickOn(led1, QPoint(4, 6), Qt::RightButton);
    EXPECT_EQ(f->LastPopupPoint, QPoint()) << "a panel lamp has its popup property";
    EXPECT_EQ(led1->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_NE(led->contextMenuPolicy(), Qt::CustomContextMenu);
}

// Three channels are used: one bound with state 0, one bound with state 1, and one unbound with
// state 0. Two blink ticks should advance only the first.
TEST(SchemeFrameWidgets, BlinkStepsBoundChannelsInAlarm)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    auto *alarm = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 0, 0));
    auto *normal = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 0, 60));
    auto *unbound = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 0, 120));
    ASSERT_TRUE(alarm && normal && unbound);
    alarm->BoundChannel = bound<KlChannel>();
    normal->BoundChannel = bound<KlChannel>();
    alarm->SetValue(QStringLiteral("99"), 0);
    normal->SetValue(QStringLiteral("20"), 1);
    unbound->SetValue(QStringLiteral("99"), 0);
    // The slot is called directly twice instead of waiting on the timer, so the expected count is
    // exactly 2.
    f->TimerBlinkTimer();
    f->TimerBlinkTimer();
    EXPECT_EQ(alarm->BlinkCount, 2);
    EXPECT_EQ(normal->BlinkCount, 0);
    EXPECT_EQ(unbound->BlinkCount, 0);
    EXPECT_TRUE(f->TimerBlink->isActive()) << "the timer runs on";
}

// The inspector lists a channel's appearance properties but not its binding properties. For Led2
// it reaches into the nested Pen, and setting Pen.Width there changes the widget's pen.
TEST(SchemeFrameWidgets, InspectorListsOfTheWidgets)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    QWidget *ch = t.Place(100, 0, 0);
    ASSERT_TRUE(ch);
    // Placing an element selects it, so the paths belong to the channel that was just placed.
    const QStringList paths = f->cxRTTIInspectorScheme->Paths();
    EXPECT_TRUE(paths.contains(QStringLiteral("BorderHighlight")));
    EXPECT_TRUE(paths.contains(QStringLiteral("BorderInner")));
    EXPECT_TRUE(paths.contains(QStringLiteral("CaptionPosition")));
    EXPECT_FALSE(paths.contains(QStringLiteral("DomName"))) << "binding properties are not shown";
    EXPECT_FALSE(paths.contains(QStringLiteral("DBID_CHN")));
    QWidget *led2 = t.Place(104, 200, 0);
    ASSERT_TRUE(led2);
    // Placing Led2 moves the inspector over to Led2.
    EXPECT_TRUE(f->cxRTTIInspectorScheme->Paths().contains(QStringLiteral("Pen.Color")));
    EXPECT_TRUE(f->cxRTTIInspectorScheme->EditValue(QStringLiteral("Pen.Width"), QStringLiteral("3")));
    EXPECT_EQ(qobject_cast<TZarvi_Led2 *>(led2)->Pen().width(), 3);
}

// For every element class, a right click on the element or on any of its larger parts opens the
// frame's popup menu, and that menu's Duplicate command copies this element.
TEST(SchemeFrameWidgets, ThePopupOpensOnARightClickAnywhereOnAnElement)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    int x = 10;
    for (const ElementClass &cls : ElementClasses()) {
        SCOPED_TRACE(cls.ClassName.toStdString());
        QWidget *element = t.Place(cls.PaletteTag, x, 60);
        ASSERT_TRUE(element);
        // Each element starts 40 px right of the previous one, starting from x = 10.
        x += 40;
        // The element itself and each of its parts, clicked in their middle as the window
        // system delivers a right-click: press, release, then the menu's event.
        std::vector<QWidget *> targets = {element};
        // Parts 2 px or smaller in either direction are skipped, along with hidden parts.
        for (QWidget *part : element->findChildren<QWidget *>())
            if (part->isVisible() && part->width() > 2 && part->height() > 2)
                targets.push_back(part);
        for (QWidget *target : targets) {
            SCOPED_TRACE(target->objectName().toStdString());
            const QPoint middle(target->width() / 2, target->height() / 2);
            ClickOn(target, middle, Qt::RightButton);
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, middle, target->mapToGlobal(middle));
            QApplication::sendEvent(target, &menuEvent);
            ASSERT_TRUE(f->pm->isVisible());
            // The menu is the element's: its duplicate command copies this element.
            QAction *duplicate = nullptr;
            // The Duplicate action is recognised by its Tag property. If more than one action
            // carries that tag, the last one is used.
            for (QAction *a : f->pm->actions())
                if (a->property("Tag").toInt() == PopupDuplicate)
                    duplicate = a;
            ASSERT_TRUE(duplicate);
            // The menu is hidden before the copy is made, so the next target's isVisible check
            // depends only on that target's own context-menu event.
            f->pm->hide();
            const size_t before = f->ActivePage()->Elements.size();
            duplicate->trigger();
            ASSERT_EQ(f->ActivePage()->Elements.size(), before + 1);
            EXPECT_EQ(f->ActivePage()->Elements.back().Class, &cls);
            // The copy is placed 20 px right of and 20 px below the element it was made from.
            EXPECT_EQ(f->ActivePage()->Elements.back().Widget->pos(), element->pos() + QPoint(20, 20));
            // Undo takes the copy back before the next target is clicked.
            f->JournalUndo();
        }
    }
}

// For each interface language, the test checks the inspector's value names and that a value chosen
// by its translated name is stored as its key. It also checks how colours are stored and which
// names and numbers the page record writes.
TEST(SchemeFrameWidgets, InspectorNamesValuesInTheInterfacesLanguage)
{
    struct Case {
        const char *language;
        const char *alignment;  // taCenter
        const char *sides;      // all four
        const char *outer;      // fsFlatRounded
        const char *blue;       // the caption's text
        const char *left;       // taLeftJustify, chosen by its name
        // The rows of CaptionBackColor, AlignmentVertical and BorderSides by their names.
        const char *captionBack, *vertical, *sidesRow;
    } cases[] = {
        {"English", "Centre", "Left, Top, Right, Bottom", "Flat, rounded", "Blue", "Left", "Caption background",
         "Vertical alignment", "Border sides"},
        {"Український", "По центру", "Ліворуч, Угорі, Праворуч, Унизу", "Плоска, заокруглена", "Синій", "Ліворуч",
         "Тло заголовка", "Вертикальне вирівнювання", "Сторони рамки"},
        {"Русский", "По центру", "Слева, Вверху, Справа, Внизу", "Плоская, скруглённая", "Синий", "Слева",
         "Фон заголовка", "Вертикальное выравнивание", "Стороны рамки"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        // The home is built with the language name, so the inspector's texts come out in that
        // language.
        SchemeTestHome t(QString::fromUtf8(c.language));
        TSchemeFrame *f = t.frame;
        f->Button_SchemeTabAddClick();
        auto *ch = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 10, 10));
        ASSERT_TRUE(ch);
        PropertyInspector *insp = f->cxRTTIInspectorScheme;
        ASSERT_EQ(insp->Inspected(), ch);
        EXPECT_EQ(insp->ValueText(QStringLiteral("Alignment")), QString::fromUtf8(c.alignment));
        EXPECT_EQ(insp->ValueText(QStringLiteral("BorderSides")), QString::fromUtf8(c.sides));
        EXPECT_EQ(insp->ValueText(QStringLiteral("BorderOuter")), QString::fromUtf8(c.outer));
        EXPECT_EQ(insp->ValueText(QStringLiteral("CaptionFontColor")), QString::fromUtf8(c.blue));
        // Colours have their swatch.
        const auto rows = insp->findItems(QString::fromUtf8(c.captionBack), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(rows.size(), 1);
        // Column 1 of a colour row must carry a non-null icon, which is the swatch.
        EXPECT_FALSE(rows[0]->icon(1).isNull());

        // Chosen by its name, kept by its key.
        EXPECT_TRUE(insp->EditValue(QStringLiteral("Alignment"), QString::fromUtf8(c.left)));
        EXPECT_EQ(ch->Alignment(), TZarviPanel::taLeftJustify);
        EXPECT_TRUE(insp->EditValue(QStringLiteral("CaptionBackColor"), QStringLiteral("#102030")));
        // #102030 has red 0x10, green 0x20 and blue 0x30. It is stored as 0x302010, with red in
        // the low byte.
        EXPECT_EQ(ch->CaptionBackColor(), 0x302010);
        EXPECT_EQ(insp->ValueText(QStringLiteral("CaptionBackColor")), QStringLiteral("#102030"));
        EXPECT_TRUE(insp->EditValue(QStringLiteral("CaptionFontColor"), QString::fromUtf8(c.blue)));
        // In the same byte order, blue is the high byte, so choosing "Blue" stores 0xFF0000.
        EXPECT_EQ(ch->CaptionFontColor(), 0xFF0000);
        const QByteArray record = WriteElementRecord(*FindElementClass(QStringLiteral("TZarvi_Channel1")), ch);
        EXPECT_TRUE(record.contains("Alignment=taLeftJustify\n"));
        // The record stores the alignment by its key, not its translated text, and writes the
        // border sides as their number, 15 for all four sides.
        EXPECT_TRUE(record.contains("BorderSides=15\n"));

        // The list offers the names; the flags' editor starts with their number.
        const auto alignment = insp->findItems(QString::fromUtf8(c.vertical), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(alignment.size(), 1);
        insp->openPersistentEditor(alignment[0], 1);
        auto *combo = qobject_cast<QComboBox *>(insp->itemWidget(alignment[0], 1));
        ASSERT_TRUE(combo);
        // The combo opens on the current value, which is centred; that text is the same as for
        // horizontal centre alignment.
        EXPECT_EQ(combo->currentText(), QString::fromUtf8(c.alignment));
        // setCurrentIndex does not emit activated, so the signal is emitted by hand, as a user's
        // choice would emit it. Index 0 stores avTop.
        combo->setCurrentIndex(0);
        emit combo->activated(0);
        EXPECT_EQ(ch->AlignmentVertical(), TZarviPanel::avTop);
        const auto sides = insp->findItems(QString::fromUtf8(c.sidesRow), Qt::MatchExactly | Qt::MatchRecursive);
        insp->openPersistentEditor(sides[0], 1);
        auto *line = qobject_cast<QLineEdit *>(insp->itemWidget(sides[0], 1));
        ASSERT_TRUE(line);
        // The flags editor starts from the raw number 15, not from the translated side names.
        EXPECT_EQ(line->text(), QStringLiteral("15"));
    }
}

// A slider comes back from its page file and as a copy as it was shown: the placeholder
// of an empty caption, and its range and thumb whichever bound was set last.
TEST(SchemeFrameWidgets, ASliderComesBackAsItWasShown)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    // maxFirst decides which bound is set first, and trackMin and trackMax are what the track bar
    // must show. Row one sets max 100 and then min 150; the minimum yields, so the track bar shows
    // 99..100.
    struct Case {
        const char *what;
        bool maxFirst;
        int min, max, pos;
        int trackMin, trackMax;  // a minimum at or above the maximum yields to it
    } cases[] = {
        {"minimum raised past the maximum", true, 150, 100, 100, 99, 100},
        {"maximum lowered below the minimum", false, 60, 50, 50, 49, 50},
        {"equal bounds", false, 70, 70, 70, 69, 70},
        {"a range above a new slider's", true, 150, 200, 170, 150, 200},
        {"an ordinary range", false, 10, 20, 15, 10, 20},
    };
    // Shown records what is on screen. That record must be the same after a copy and after a
    // reload.
    struct Shown {
        QString caption;
        int trackMin, trackMax, value;
        bool operator==(const Shown &) const = default;
    };
    auto shownBy = [](const TZarvi_Slider1 *s) {
        return Shown{s->CaptionLabel()->Text(), s->TrackBar()->minimum(), s->TrackBar()->maximum(), s->TrackBar()->value()};
    };
    std::vector<TZarvi_Slider1 *> sliders;
    std::vector<Shown> shown;
    int y = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *s = qobject_cast<TZarvi_Slider1 *>(t.Place(106, 10, y));
        ASSERT_TRUE(s);
        y += 100;
        if (c.maxFirst) {
            s->SetMax(c.max);
            s->SetMin(c.min);
        } else {
            s->SetMin(c.min);
            s->SetMax(c.max);
        }
        s->SetPos(c.pos);
        // An empty caption shows the placeholder "Caption".
        EXPECT_EQ(s->CaptionLabel()->Text(), QStringLiteral("Caption"));
        EXPECT_EQ(s->TrackBar()->minimum(), c.trackMin);
        EXPECT_EQ(s->TrackBar()->maximum(), c.trackMax);
        sliders.push_back(s);
        shown.push_back(shownBy(s));
    }
    auto expectAsShown = [&](const TZarvi_Slider1 *s, size_t i, const char *how) {
        SCOPED_TRACE(std::string(cases[i].what) + ", " + how);
        const Shown now = shownBy(s);
        EXPECT_EQ(now.caption, shown[i].caption);
        EXPECT_EQ(now.trackMin, shown[i].trackMin);
        EXPECT_EQ(now.trackMax, shown[i].trackMax);
        EXPECT_EQ(now.value, shown[i].value);
        // The placeholder is only shown; CaptionText itself stays empty.
        EXPECT_EQ(s->CaptionText(), QString());
        // Min and Max keep the values that were set, even when the track bar shows a different
        // range, such as 150 against 99..100.
        EXPECT_EQ(s->Min(), cases[i].min);
        EXPECT_EQ(s->Max(), cases[i].max);
        EXPECT_EQ(s->Pos(), shown[i].value);
        // Neither a copy nor a reload may leave a write to the device pending.
        EXPECT_FALSE(s->WritePending.IsPending());
    };
    for (size_t i = 0; i < sliders.size(); ++i) {
        // DuplicateElement appends the copy to the end of Elements, which is why back() is the
        // copy.
        f->DuplicateElement(sliders[i]);
        auto *copy = qobject_cast<TZarvi_Slider1 *>(f->ActivePage()->Elements.back().Widget.data());
        ASSERT_TRUE(copy);
        expectAsShown(copy, i, "copy");
    }
    const QString ini = t.SchemePath(QStringLiteral("sliders.ini"));
    ASSERT_TRUE(f->SaveSchemeFile(ini));
    // The pages are cleared before loading, so the only elements afterwards are the ones read back
    // from the file.
    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    // The file holds the five originals and their five copies, in the order they were added. That
    // is why index i is the original slider of case i.
    ASSERT_EQ(f->ActivePage()->Elements.size(), 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto *back = qobject_cast<TZarvi_Slider1 *>(f->ActivePage()->Elements[i].Widget.data());
        ASSERT_TRUE(back);
        expectAsShown(back, i, "reloaded");
    }
}
