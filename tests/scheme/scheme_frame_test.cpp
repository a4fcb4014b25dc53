// The scheme frame in edit and run mode: palette tools, pages, selection, dragging,
// the inspector's allow-list, the undo journal on a page and the hot keys.
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "scheme/DecorElements.h"
#include "scheme/ElementDrag.h"
#include "scheme/PropertyInspector.h"
#include "scheme/SchemeFrame.h"
#include "tests/scheme/SchemeTestEnv.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// Arms each decor tool by its tag and places an element with a release at (x, 20), stepping x by
// 120 so that no two overlap. Each case gives the class the palette creates and the size it starts
// with. After each placement the tool is disarmed, and the new element is selected and inspected.
TEST(SchemeFrame, DecorToolsCreateAtTheReleasePoint)
{
    // One palette entry: the tool's tag, the class name ElementClassName reports and the size the
    // new element starts with.
    struct Case {
        int tag;
        const char *cls;
        QSize size;  // after creation
    };
    const Case cases[] = {
        {0, "TImage", {105, 105}}, {1, "TRzAnimator", {40, 40}}, {2, "TShape", {65, 65}},
        {3, "TRzLabel", {100, 30}}, {4, "TRzButton", {100, 30}},
    };
    // Every element below goes on the single page added here.
    SchemeTestHome t;
    t.frame->Button_SchemeTabAddClick();
    int x = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cls);
        // The ASSERT stops the case before a null widget is dereferenced.
        QWidget *w = t.Place(c.tag, x, 20);
        ASSERT_TRUE(w);
        EXPECT_EQ(t.frame->ElementClassName(w), QString::fromLatin1(c.cls));
        // The release point becomes the top-left corner: the TImage lands at (10, 20) with 105 x
        // 105, and the TRzAnimator at (130, 20) with 40 x 40.
        EXPECT_EQ(w->geometry(), QRect(QPoint(x, 20), c.size));
        EXPECT_EQ(t.frame->SelectedElement, w) << "the new element is selected";
        EXPECT_EQ(t.frame->cxRTTIInspectorScheme->Inspected(), w) << "and inspected";
        // -1 means no tool is armed, so a tool serves a single placement.
        EXPECT_EQ(t.frame->PaletteTool, -1);
        EXPECT_FALSE(t.frame->ToolButton(c.tag)->isChecked()) << "its button is released";
        x += 120;
    }
    // The palette's settings of a label and a button.
    auto *label = qobject_cast<Decor::TRzLabel *>(t.frame->ActivePage()->Elements[3].Widget.data());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->Caption(), QStringLiteral("Label"));
    // A caption, an 18-point font, centred text and word wrap are what the palette gives a new
    // label.
    EXPECT_EQ(label->Font().Size, 18);
    EXPECT_EQ(label->Alignment(), Decor::TCaptionElement::taCenter);
    EXPECT_EQ(label->Layout(), Decor::TCaptionElement::tlCenter);
    EXPECT_TRUE(label->WordWrap());
    auto *button = qobject_cast<Decor::TRzButton *>(t.frame->ActivePage()->Elements[4].Widget.data());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->Caption(), QStringLiteral("Button"));
    EXPECT_EQ(button->Font().Size, 18);
    EXPECT_EQ(button->Alignment(), Decor::TCaptionElement::taCenter);
    // Five placements make five steps.
    EXPECT_EQ(t.frame->Journal().Count(), 5) << "each creation is a journal step";

    // A release with no tool armed deselects and creates nothing.
    ClickOn(t.frame->ActivePage()->Box(), QPoint(600, 300));
    EXPECT_EQ(t.frame->ActivePage()->Elements.size(), 5u);
    EXPECT_EQ(t.frame->SelectedElement, nullptr);
    EXPECT_EQ(t.frame->cxRTTIInspectorScheme->Inspected(), nullptr);
}

// Palette tools fall into figures and widgets, yet only one tool is armed at a time. Arming any
// tool releases whichever button was down, and clicking the button that is down disarms it.
TEST(SchemeFrame, ToolButtonsReleaseEachOther)
{
    SchemeTestHome t;
    QToolButton *shape = t.frame->ToolButton(2);
    QToolButton *label = t.frame->ToolButton(3);
    QToolButton *channel = t.frame->ToolButton(100);
    ASSERT_TRUE(shape && label && channel);
    // The palette has 14 buttons; LanguageFilesCarryEveryText places tags 0 to 4 and 100 to 108,
    // the same count.
    EXPECT_EQ(t.frame->ToolButtons.size(), 14u);
    shape->click();
    // PaletteTool holds the armed tag itself, so 100 and 3 are stored as they are.
    EXPECT_EQ(t.frame->PaletteTool, 2);
    channel->click();
    EXPECT_EQ(t.frame->PaletteTool, 100);
    EXPECT_FALSE(shape->isChecked()) << "a widget tool releases the figures";
    label->click();
    EXPECT_FALSE(channel->isChecked()) << "a figure tool releases the widgets";
    EXPECT_EQ(t.frame->PaletteTool, 3);
    label->click();
    EXPECT_FALSE(label->isChecked());
    EXPECT_EQ(t.frame->PaletteTool, -1) << "pressing the pressed button disarms";
}

// Pages get numbered captions, the name edit follows the active page, and moving or deleting a
// page keeps an active page in view.
TEST(SchemeFrame, PageNamesAndTabs)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabDelClick();  // no page: nothing
    f->Button_SchemeClearClick();
    // With no page there is nothing to rename, so the edit is disabled.
    EXPECT_EQ(f->PageCount(), 0);
    EXPECT_FALSE(f->LEdit_NameTabSheet->isEnabled());
    for (int i = 0; i < 3; ++i)
        f->Button_SchemeTabAddClick();
    // Each new page takes the lowest free number for its caption and becomes active, so index 2 is
    // current after three adds.
    EXPECT_EQ(TabCaptions(f), (QStringList{"Вкладка 1", "Вкладка 2", "Вкладка 3"}));
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 2);
    EXPECT_TRUE(f->LEdit_NameTabSheet->isEnabled());
    EXPECT_EQ(f->LEdit_NameTabSheet->text(), QStringLiteral("Вкладка 3"));

    // Renaming the third to the first's caption warns in red; equal names stay allowed.
    f->LEdit_NameTabSheet->setText(QStringLiteral("Вкладка 1"));
    EXPECT_EQ(TabCaptions(f)[2], QStringLiteral("Вкладка 1"));
    // Red text flags a caption another page already has; the name is still taken.
    EXPECT_EQ(f->LEdit_NameTabSheet->palette().color(QPalette::Text), QColor(255, 0, 0));
    f->LEdit_NameTabSheet->setText(QStringLiteral("Насосная"));
    EXPECT_EQ(f->LEdit_NameTabSheet->palette().color(QPalette::Text), QColor(0, 0, 0));

    // Moving: the active page travels.
    f->Button_SchemeTabLeftClick();
    EXPECT_EQ(TabCaptions(f), (QStringList{"Вкладка 1", "Насосная", "Вкладка 2"}));
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 1);
    f->Button_SchemeTabRightClick();
    f->Button_SchemeTabRightClick();  // already last: nothing
    EXPECT_EQ(TabCaptions(f), (QStringList{"Вкладка 1", "Вкладка 2", "Насосная"}));

    // Deleting the last page activates the one before; a freed number is used again.
    f->Button_SchemeTabDelClick();
    EXPECT_EQ(TabCaptions(f), (QStringList{"Вкладка 1", "Вкладка 2"}));
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 1);
    EXPECT_EQ(f->LEdit_NameTabSheet->text(), QStringLiteral("Вкладка 2"));
    f->RzPageControl_Scheme->setCurrentIndex(0);
    // Deleting page 0 leaves "Вкладка 2" at index 0, which stays current.
    f->Button_SchemeTabDelClick();
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 0) << "index 0 still exists";
    // Number 1 is free again, so the new page is "Вкладка 1" even though "Вкладка 2" exists; it is
    // appended at the end.
    f->Button_SchemeTabAddClick();
    EXPECT_EQ(TabCaptions(f), (QStringList{"Вкладка 2", "Вкладка 1"}));

    // ClearSchemePages removes every page, while Button_SchemeClearClick only empties the active
    // one.
    f->ClearSchemePages();
    EXPECT_EQ(f->PageCount(), 0);
    EXPECT_FALSE(f->LEdit_NameTabSheet->isEnabled());
    EXPECT_TRUE(f->LEdit_NameTabSheet->text().isEmpty());
}

// A page read from a scheme file with an empty name must still be renamable, whichever page was
// active when loading finished.
TEST(SchemeFrame, APageLoadedWithoutANameCanBeNamed)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    // The scheme is an ini holding a page count and a Name in each PageN section, with one .sch
    // file per page in a directory named after the ini.
    const QString ini = t.SchemePath(QStringLiteral("nameless.ini"));
    {
        IniFile i(ini);
        i.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Count"), 2);
        i.WriteString(QStringLiteral("Page0"), QStringLiteral("Name"), QString());
        i.WriteString(QStringLiteral("Page1"), QStringLiteral("Name"), QStringLiteral("Насосная"));
    }
    // Empty .sch files are enough for loading to succeed, giving pages that hold no elements.
    for (const char *page : {"nameless/Page0.sch", "nameless/Page1.sch"})
        t.home.WriteFile(SchemeDir + QString::fromLatin1(page), QByteArray());
    for (const int active : {0, 1}) {
        SCOPED_TRACE(active);
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        // For active 1 the index goes to page 1 and back to page 0. For active 0 it does not
        // change at all, so the edit must already be filled once loading ends.
        f->RzPageControl_Scheme->setCurrentIndex(active);
        f->RzPageControl_Scheme->setCurrentIndex(0);
        // The empty name stays empty; no number is made up for it.
        EXPECT_EQ(f->RzPageControl_Scheme->tabText(0), QString());
        ASSERT_TRUE(f->LEdit_NameTabSheet->isEnabled());
        f->LEdit_NameTabSheet->setText(QStringLiteral("Котельная"));
        EXPECT_EQ(TabCaptions(f), (QStringList{"Котельная", "Насосная"}));
    }
}

// Only edits to elements or pages set Modified. Selecting, paging, bringing to front and an undo
// with nothing to undo leave a freshly loaded scheme unmodified.
TEST(SchemeFrame, WhatChangesTheSchemeMarksItUnsaved)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    ASSERT_TRUE(t.Place(3, 10, 10));
    ASSERT_TRUE(t.Place(101, 10, 100));
    f->Button_SchemeTabAddClick();
    const QString ini = t.SchemePath(QStringLiteral("marks.ini"));
    // Saving clears Modified and makes the ini the current file, so each case below starts from
    // the same two-page scheme.
    ASSERT_TRUE(f->SaveSchemeFile(ini));
    EXPECT_FALSE(f->Modified());
    EXPECT_EQ(f->CurrentFile(), ini);
    // Page 0 holds the label at index 0 and the tag-101 element at index 1, in placement order.
    auto element = [f](size_t i) { return f->Page(0)->Elements[i].Widget.data(); };
    // Opens the element's popup and triggers each non-separator action whose Tag property equals
    // tag, as a click on the menu would.
    auto command = [f](QWidget *w, int tag) {
        f->pmPopup(w);
        for (QAction *a : f->pm->actions())
            if (a->property("Tag").toInt() == tag && !a->isSeparator())
                a->trigger();
    };
    struct Case {
        const char *name;
        std::function<void()> act;
        bool changes;
    } cases[] = {
        {"select", [&] { ClickOn(element(0), QPoint(5, 5)); }, false},
        {"other page", [&] { f->RzPageControl_Scheme->setCurrentIndex(1); }, false},
        {"bring to front", [&] { command(element(0), PopupToFront); }, false},
        {"undo without steps", [&] { f->JournalUndo(); }, false},
        {"drag",
         [&] {
             // (20, 15) is 20 pixels from the label's left edge, past the 3-to-7-pixel grip band,
             // so this is a move of 10 right and 10 down rather than a resize.
             PressOn(element(0), QPoint(20, 15));
             MoveOn(element(0), QPoint(30, 25), Qt::LeftButton);
             ReleaseOn(element(0), QPoint(30, 25));
         },
         true},
        {"inspector",
         [&] {
             f->cxRTTIInspectorScheme->Inspect(element(0));
             f->cxRTTIInspectorScheme->EditValue(QStringLiteral("Caption"), QStringLiteral("Насос"));
         },
         true},
        {"place", [&] { t.Place(2, 200, 10); }, true},
        {"remove", [&] { f->RemoveElement(element(0)); }, true},
        {"duplicate", [&] { command(element(0), PopupDuplicate); }, true},
        {"disconnect", [&] { command(element(1), PopupDisconnect); }, true},
        {"add page", [&] { f->Button_SchemeTabAddClick(); }, true},
        {"rename page", [&] { f->LEdit_NameTabSheet->setText(QStringLiteral("Котельная")); }, true},
        {"delete page", [&] { f->Button_SchemeTabDelClick(); }, true},
        {"move page", [&] { f->Button_SchemeTabRightClick(); }, true},
        {"clear page", [&] { f->Button_SchemeClearClick(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reloading from disk resets the pages, the elements and Modified between cases, so each
        // action is judged on its own.
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        f->RzPageControl_Scheme->setCurrentIndex(0);
        ASSERT_FALSE(f->Modified());
        c.act();
        EXPECT_EQ(f->Modified(), c.changes);
        // The popup opened by the command cases would otherwise stay open into the next case.
        f->pm->hide();
    }
}

TEST(SchemeFrame, ClearingAPageKeepsThePage)
{
    SchemeTestHome t;
    // Two elements are placed, so the journal holds two steps before the clear.
    t.frame->Button_SchemeTabAddClick();
    ASSERT_TRUE(t.Place(3, 10, 10));
    ASSERT_TRUE(t.Place(2, 50, 50));
    t.frame->Button_SchemeClearClick();
    EXPECT_EQ(t.frame->PageCount(), 1);
    EXPECT_TRUE(t.frame->ActivePage()->Elements.empty());
    // Checks the box's widget children as well as the Elements list, so no widget is left behind
    // on the page.
    EXPECT_TRUE(t.frame->ActivePage()->Box()->findChildren<Decor::TDecorElement *>().isEmpty());
    EXPECT_EQ(t.frame->SelectedElement, nullptr);
    // Undo after a clear therefore cannot bring back the removed elements.
    EXPECT_EQ(t.frame->Journal().Count(), 0) << "clearing resets the journal";
}

// GripAt maps a point in a w x h element to 0 for a move, or to a corner grip: 1 top-left, 2
// top-right, 3 bottom-right, 4 bottom-left.
TEST(ElementDrag, GripZones)
{
    // The point inside the element, the element's width and height, and the grip expected.
    struct Case {
        int x, y, w, h;
        int grip;
    };
    // A point counts as near an edge when it is 3 to 7 pixels inside it, so in 100 x 50 both (2,
    // 5) and (8, 5) are moves. The right and bottom distances are w - x and h - y: (97, 43) is 3
    // from the right and 7 from the bottom, giving grip 3, while (98, 45) is only 2 from the
    // right, giving a move. Only corners grip: (5, 25) is near the left edge alone and moves.
    const Case cases[] = {
        // 100 x 50
        {5, 5, 100, 50, 1},   {3, 7, 100, 50, 1},  {2, 5, 100, 50, 0},  {8, 5, 100, 50, 0},
        {95, 5, 100, 50, 2},  {95, 45, 100, 50, 3}, {5, 45, 100, 50, 4}, {50, 5, 100, 50, 0},
        {5, 25, 100, 50, 0},  {97, 43, 100, 50, 3}, {98, 45, 100, 50, 0}, {50, 25, 100, 50, 0},
        // 12 wide: 3 to 7 from the left and from the right overlap; the left wins
        {5, 5, 12, 50, 1},    {6, 45, 12, 50, 4},  {8, 5, 12, 50, 2},   {9, 45, 12, 50, 3},
        // near the left only (not top or bottom): the right edge is not looked at
        {6, 25, 12, 50, 0},
        // 12 high: the top wins over the bottom
        {5, 6, 100, 12, 1},   {95, 6, 100, 12, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GripAt(c.x, c.y, c.w, c.h), c.grip) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
}

// DragStep applies a mouse delta to a rectangle by grip: 0 moves the whole rectangle, while a
// corner grip moves that corner and the opposite corner stays.
TEST(ElementDrag, StepsByGrip)
{
    // The rectangle spans x 100 to 199 and y 100 to 149, so a clamped grip 1 ends at (199, 149) as
    // 1 x 1, with its right and bottom edges unchanged.
    const QRect r(100, 100, 100, 50);
    struct Case {
        int grip, dx, dy;
        QRect expected;
    };
    // Worked on (100, 100, 100, 50): grip 1 with (10, 5) moves the top-left to (110, 105), so the
    // width becomes 100 - 10 = 90 and the height 50 - 5 = 45. Grip 3 with (-10, 5) keeps the
    // top-left and gives 90 x 55.
    const Case cases[] = {
        {0, 10, -5, {110, 95, 100, 50}},
        {1, 10, 5, {110, 105, 90, 45}},
        {2, 10, 5, {100, 105, 110, 45}},
        {3, -10, 5, {100, 100, 90, 55}},
        {4, 10, 5, {110, 100, 90, 55}},
        // never below a pixel: the opposite edge stays
        {1, 150, 80, {199, 149, 1, 1}},
        {3, -150, -80, {100, 100, 1, 1}},
        {2, -500, 60, {100, 149, 1, 1}},
        {4, 120, -70, {199, 100, 1, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DragStep(r, c.grip, c.dx, c.dy), c.expected) << "grip " << c.grip;
    // A 2-pixel-wide line is still a shape.
    EXPECT_EQ(DragStep(QRect(0, 0, 100, 2), 3, 0, 0), QRect(0, 0, 100, 2));
}

// The frame picks the grip on a plain mouse move and shows a matching cursor; the press, move and
// release that follow apply the step to the element's geometry.
TEST(SchemeFrame, DraggingAndResizingWithTheMouse)
{
    SchemeTestHome t;
    t.frame->Button_SchemeTabAddClick();
    QWidget *w = t.Place(2, 50, 40);  // a shape, 65 x 65
    ASSERT_TRUE(w);
    // 5 pixels inside the top-left corner: diagonal cursor, top-left grip.
    MoveOn(w, QPoint(5, 5));
    // ResizeGrip is chosen on a move with no button held, before any press.
    EXPECT_EQ(t.frame->ResizeGrip, 1);
    EXPECT_EQ(w->cursor().shape(), Qt::SizeFDiagCursor);
    // The delta is (15 - 5, 10 - 5) = (10, 5): the top-left goes from (50, 40) to (60, 45) and the
    // size from 65 x 65 to 55 x 60, keeping the corner at (115, 105).
    PressOn(w, QPoint(5, 5));
    MoveOn(w, QPoint(15, 10), Qt::LeftButton);
    ReleaseOn(w, QPoint(15, 10));
    EXPECT_EQ(w->geometry(), QRect(60, 45, 55, 60)) << "the bottom-right corner stays put";
    // 2 pixels inside the edge: a move, not a resize.
    MoveOn(w, QPoint(2, 2));
    EXPECT_EQ(t.frame->ResizeGrip, 0);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // A delta of (20, 30) moves (60, 45) to (80, 75), and the size stays 55 x 60.
    PressOn(w, QPoint(2, 2));
    MoveOn(w, QPoint(22, 32), Qt::LeftButton);
    ReleaseOn(w, QPoint(22, 32));
    EXPECT_EQ(w->geometry(), QRect(80, 75, 55, 60));
    // The bottom-right grip cannot make it vanish.
    MoveOn(w, QPoint(50, 55));
    ASSERT_EQ(t.frame->ResizeGrip, 3);
    PressOn(w, QPoint(50, 55));
    // No release follows; the size is already clamped while the button is held.
    MoveOn(w, QPoint(-300, -300), Qt::LeftButton);
    EXPECT_EQ(w->size(), QSize(1, 1));
    // In run mode the mouse moves nothing.
    SchemeEditMode = false;
    const QRect before = w->geometry();
    // In edit mode a press at (0, 0), outside the grip band, would start a move; here the geometry
    // must not change.
    PressOn(w, QPoint(0, 0));
    MoveOn(w, QPoint(40, 40), Qt::LeftButton);
    EXPECT_EQ(w->geometry(), before);
}

// What makes clearing linear in the number of elements: an element that goes while shown
// adds its area to a repaint region that grows with each one, and one shown only because
// the tab before it went is left with events whose removal walks all events there are.
// So every element goes with its box hidden, and every page's elements go before any tab.
TEST(SchemeFrame, ClearingRemovesEachElementOutOfSightBeforeAnyTabGoes)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    // Two pages, each with six elements: a label, a shape, a picture and the tags 101, 104 and
    // 106.
    for (int page = 0; page < 2; ++page) {
        f->Button_SchemeTabAddClick();
        // x is 10 + (30 * tag % 400), since * and % group left to right: tag 101 gives 3030 % 400
        // = 230, so x = 240. The y value puts page 0's elements at 10 and page 1's at 30.
        for (const int tag : {3, 2, 0, 101, 104, 106})
            ASSERT_TRUE(t.Place(tag, 10 + 30 * tag % 400, 10 + 20 * page));
    }
    // Lets the widgets be shown and painted, so their visibility during the clearing is real.
    QApplication::processEvents();
    // Recorded for each destroyed element: how many pages existed at that moment, and whether its
    // box was visible.
    struct Gone {
        int pages;
        bool shown;
    };
    std::vector<Gone> gone;
    // Hooks each element's destroyed signal. The box pointer is copied into the handler and read
    // only while both tabs exist.
    auto watch = [&](TSchemePage *page) {
        QWidget *box = page->Box();
        for (const SchemeElement &e : page->Elements)
            QObject::connect(e.Widget, &QObject::destroyed, [&gone, f, box] {
                // A count of 2 means no tab had been removed yet when the element went.
                const int pages = f->PageCount();
                // The box is read only while its tab is there (before that it is intact).
                gone.push_back({pages, pages == 2 && box->isVisible()});
            });
    };
    auto shownWhenGone = [&] {
        return std::count_if(gone.begin(), gone.end(), [](const Gone &g) { return g.shown; });
    };

    // The second page is active after two adds, so its box is the one on screen.
    ASSERT_EQ(f->RzPageControl_Scheme->currentIndex(), 1);
    watch(f->ActivePage());
    // Clearing the page on screen must take its six elements out while its box is hidden, then
    // show the box again.
    f->Button_SchemeClearClick();
    EXPECT_EQ(gone.size(), 6u);
    EXPECT_EQ(shownWhenGone(), 0) << "the page shown: its elements go out of sight";
    EXPECT_TRUE(f->ActivePage()->Box()->isVisible()) << "the page is shown again, empty";

    gone.clear();
    // Three more elements on the now empty second page give 6 + 3 = 9 elements across both pages.
    for (const int tag : {3, 2, 101})
        ASSERT_TRUE(t.Place(tag, 10 + 30 * tag % 400, 60));
    QApplication::processEvents();
    // Page 0 is on screen now, so its elements are the ones that could go while visible.
    f->RzPageControl_Scheme->setCurrentIndex(0);
    watch(f->Page(0));
    watch(f->Page(1));
    // All nine must go while both tabs still exist, and none of them while its box is visible.
    f->ClearSchemePages();
    EXPECT_EQ(gone.size(), 9u);
    EXPECT_TRUE(std::all_of(gone.begin(), gone.end(), [](const Gone &g) { return g.pages == 2; }))
        << "every element goes before the first tab";
    EXPECT_EQ(shownWhenGone(), 0);
    EXPECT_EQ(f->PageCount(), 0);
}

// How a mouse release acts depends on the edit and administrator modes, the button and the
// element's class.
TEST(SchemeFrame, MouseUpByModeButtonAndClass)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    QWidget *label = t.Place(3, 10, 10);
    QWidget *picture = t.Place(0, 150, 10);
    QWidget *shape = t.Place(2, 300, 10);
    ASSERT_TRUE(label && picture && shape);

    ClickOn(label, QPoint(5, 5));
    EXPECT_EQ(f->SelectedElement, label);
    EXPECT_EQ(f->cxRTTIInspectorScheme->Inspected(), label);
    // A picture is inspected but not framed, so the label selected before is deselected.
    ClickOn(picture, QPoint(5, 5));
    EXPECT_EQ(f->SelectedElement, nullptr) << "a picture is never selected";
    EXPECT_EQ(f->cxRTTIInspectorScheme->Inspected(), picture) << "but it is inspected";
    ClickOn(label, QPoint(5, 5));
    // A middle click clears both the selection and the inspector.
    ClickOn(label, QPoint(5, 5), Qt::MiddleButton);
    EXPECT_EQ(f->SelectedElement, nullptr);
    EXPECT_EQ(f->cxRTTIInspectorScheme->Inspected(), nullptr);
    // The picture is clicked first, so the right click below is shown to select the label whatever
    // was inspected before.
    ClickOn(picture, QPoint(5, 5));
    ClickOn(label, QPoint(5, 5), Qt::RightButton);
    EXPECT_EQ(f->SelectedElement, label) << "a right click selects like a left one";
    EXPECT_EQ(f->cxRTTIInspectorScheme->Inspected(), label);

    // A shape opens the popup itself, at the frame's origin plus the element's place.
    ClickOn(shape, QPoint(7, 9), Qt::RightButton);
    EXPECT_EQ(f->LastPopupPoint, f->mapToGlobal(QPoint(0, 0)) + QPoint(300 + 7, 10 + 9));
    EXPECT_EQ(f->SelectedElement, shape);
    // Hides the popup so that it does not take the following clicks.
    f->pm->hide();

    // Without administrator rights nothing happens; in run mode a label is not selected.
    SchemeAdminMode = false;
    ClickOn(label, QPoint(5, 5));
    EXPECT_EQ(f->SelectedElement, shape);
    SchemeAdminMode = true;
    SchemeEditMode = false;
    // Cleared to an empty point, so any popup opened from here on would show up as a change.
    f->LastPopupPoint = QPoint();
    ClickOn(label, QPoint(5, 5));
    ClickOn(shape, QPoint(7, 9), Qt::RightButton);
    EXPECT_EQ(f->SelectedElement, shape);
    EXPECT_EQ(f->LastPopupPoint, QPoint()) << "no popup in run mode";
    // The run-mode clicks on these decor elements leave SchemeUpdateRequested unset.
    EXPECT_FALSE(SchemeUpdateRequested);
}

// The menu opens on the press and takes the release: the element it is for is selected
// and inspected all the same, so that Delete removes the element clicked.
TEST(SchemeFrame, ARightClickSelectsTheElementItsMenuIsFor)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    f->TimerSelectTimer();  // switches the hot keys on
    QWidget *box = f->ActivePage()->Box();
    // The box must be able to take the focus for Delete to reach the frame's hot key.
    box->setFocusPolicy(Qt::StrongFocus);
    struct Case {
        const char *what;
        int tag;
        // framed says whether the element ends up selected; only the picture is inspected without
        // being selected.
        bool framed;
    } cases[] = {
        {"label (menu through its popup property)", 3, true},
        {"shape (the frame opens the menu)", 2, true},
        {"sensor", 101, true},
        {"animation (no mouse handlers)", 1, true},
        {"picture (inspected, never framed)", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts on an empty page, with a button placed first as the element that was
        // selected before.
        f->Button_SchemeClearClick();
        QWidget *before = t.Place(4, 10, 200);
        QWidget *clicked = t.Place(c.tag, 10, 10);
        ASSERT_TRUE(before && clicked);
        // Small elements grow to at least 40 x 40, so the click at (10, 10) lands inside them.
        clicked->resize(std::max(clicked->width(), 40), std::max(clicked->height(), 40));
        ClickOn(before, QPoint(5, 5));
        ASSERT_EQ(f->SelectedElement, before);
        // Through the window system, as a person clicks: the menu comes with the press.
        QWindow *window = t.window->windowHandle();
        // The window coordinates of (10, 10) inside the clicked element, where both the cursor and
        // the press go.
        const QPoint at = clicked->mapTo(t.window.get(), QPoint(10, 10));
        QCursor::setPos(t.window->mapToGlobal(at));
        QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
        QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
        // The menu opens on the press and takes the release; processing events lets both finish.
        QApplication::processEvents();
        EXPECT_TRUE(f->pm->isVisible()) << "the menu is open";
        EXPECT_EQ(f->cxRTTIInspectorScheme->Inspected(), clicked);
        EXPECT_EQ(f->SelectedElement, c.framed ? clicked : nullptr);
        // The menu is closed and the focus handed back to the box, so Delete goes to the page and
        // not to the menu.
        f->pm->close();
        box->activateWindow();
        box->setFocus();
        QApplication::processEvents();
        QTest::keyClick(box, Qt::Key_Delete);
        QApplication::processEvents();
        // The clicked element is removed, leaving only the button. The picture is never selected,
        // so Delete removes nothing and both elements stay.
        const QStringList left = ClassesOf(f->ActivePage());
        EXPECT_TRUE(left.contains(QStringLiteral("TRzButton"))) << "the element selected before stays";
        EXPECT_EQ(left.size(), c.framed ? 1 : 2) << left.join(' ').toStdString();
        // After the timer's refresh the inspector has no rows when the clicked element was
        // removed; for the picture it still shows its rows.
        f->TimerSelectTimer();
        EXPECT_EQ(f->cxRTTIInspectorScheme->topLevelItemCount() == 0, c.framed) << "no rows of a removed element";
    }
}

// The selection frame is a separate widget, Select, placed on the page's box one pixel outside the
// selected element. Its dotted edge switches between black and white on each timer tick.
TEST(SchemeFrame, SelectionRectangleBlinksOutsideTheElement)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    // A button at (40, 30), 100 x 30, so the frame is (39, 29, 102, 32).
    QWidget *w = t.Place(4, 40, 30);
    ASSERT_TRUE(w);
    std::vector<QRgb> pens;
    for (int i = 0; i < 2; ++i) {
        f->TimerSelectTimer();
        EXPECT_TRUE(f->Select->isVisible());
        EXPECT_EQ(f->Select->parentWidget(), f->ActivePage()->Box());
        EXPECT_EQ(f->Select->geometry(), QRect(39, 29, 102, 32));
        // The dotted top edge: the colour of its dots.
        const QImage img = f->ActivePage()->Box()->grab().toImage();
        // A value that is neither colour, so a row with no dot fails the checks below.
        QRgb dot = 0x123456;
        // Pixels of the background 0xF0F0F0 are the gaps between dots. The last other pixel in x
        // 39 to 59, with its alpha masked off, is taken as the dot colour.
        for (int x = 39; x < 60; ++x)
            if ((img.pixel(x, 29) & 0xFFFFFF) != 0xF0F0F0)
                dot = img.pixel(x, 29) & 0xFFFFFF;
        pens.push_back(dot);
    }
    EXPECT_NE(pens[0], pens[1]) << "black and white in turn";
    EXPECT_TRUE((pens[0] == 0xFFFFFF && pens[1] == 0) || (pens[0] == 0 && pens[1] == 0xFFFFFF));
    // Switching the edit mode off keeps the selection and an armed tool.
    t.frame->ToolButton(3)->click();
    f->ResetJournal();
    SchemeEditMode = false;
    f->TimerSelectTimer();
    EXPECT_TRUE(f->Select->isVisible());
    EXPECT_EQ(f->PaletteTool, 3);
    // The release places a label at (300, 200) even in run mode, so the button now has one more
    // element beside it.
    ClickOn(f->ActivePage()->Box(), QPoint(300, 200));
    EXPECT_EQ(f->ActivePage()->Elements.size(), 2u) << "an armed tool still creates in run mode";
    // With no selection, the next tick hides the frame and takes it off the box.
    f->SelectedElement = nullptr;
    f->TimerSelectTimer();
    EXPECT_FALSE(f->Select->isVisible());
    EXPECT_EQ(f->Select->parentWidget(), nullptr);
}

// The inspector lists only the allow-listed property paths of the inspected object, and edits each
// of them from text according to its type.
TEST(SchemeFrame, InspectorShowsTheAllowList)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    PropertyInspector *insp = f->cxRTTIInspectorScheme;
    EXPECT_TRUE(insp->Paths().isEmpty()) << "nothing inspected at start";
    // Inspecting the frame gives no rows, so none of the frame's own properties is on the
    // allow-list.
    insp->Inspect(f);
    EXPECT_TRUE(insp->Paths().isEmpty()) << "the frame itself has no row";
    f->Button_SchemeTabAddClick();
    // Placing the label selects and inspects it, so Paths reflects it without an Inspect call.
    QWidget *label = t.Place(3, 10, 10);
    ASSERT_TRUE(label);
    // Nested properties appear as dotted paths, such as Font.Size next to its parent Font.
    const QStringList paths = insp->Paths();
    for (const char *p : {"Align", "Alignment", "Caption", "Color", "Font", "Font.Size", "Font.Color", "GlowSize",
                          "Height", "Layout", "Left", "Top", "Transparent", "Width", "WordWrap"})
        EXPECT_TRUE(paths.contains(QLatin1String(p))) << p;
    // Qt's own properties and the hint ones are not listed for a label, though a shape lists Hint
    // further down.
    for (const char *p : {"objectName", "Hint", "ShowHint", "geometry", "enabled"})
        EXPECT_FALSE(paths.contains(QLatin1String(p))) << p;
    // The allow-list judges a nested property by its top-level name.
    EXPECT_TRUE(f->cxRTTIInspectorSchemeFilterPropertyEx(label, QStringLiteral("Font.Size")));
    EXPECT_FALSE(f->cxRTTIInspectorSchemeFilterPropertyEx(label, QStringLiteral("FontSize")));

    // Editors by type.
    auto *l = qobject_cast<Decor::TRzLabel *>(label);
    // The text is parsed as a number and truncated for an integer: "24.9" gives 24.
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Font.Size"), QStringLiteral("24.9")));
    EXPECT_EQ(l->Font().Size, 24) << "an integer takes the number truncated";
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Caption"), QStringLiteral("Насос №1")));
    EXPECT_EQ(l->Caption(), QStringLiteral("Насос №1"));
    // Colours take the clXxx names and are stored with red in the low byte, so clRed reads
    // 0x0000FF; ValueText turns the number back into the name.
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Color"), QStringLiteral("clRed")));
    EXPECT_EQ(l->Color(), 0x0000FF);
    EXPECT_EQ(insp->ValueText(QStringLiteral("Color")), QStringLiteral("clRed"));
    // A $-prefixed hex value is taken as it stands: $00C0DCC0 gives 0xC0DCC0.
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Font.Color"), QStringLiteral("$00C0DCC0")));
    EXPECT_EQ(l->Font().Color, 0xC0DCC0);
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Layout"), QStringLiteral("tlBottom")));
    EXPECT_EQ(l->Layout(), Decor::TCaptionElement::tlBottom);
    // An enum takes only its listed names; an unknown one is refused and EditValue returns false.
    EXPECT_FALSE(insp->EditValue(QStringLiteral("Layout"), QStringLiteral("tlNowhere")));
    EXPECT_TRUE(insp->EditValue(QStringLiteral("WordWrap"), QStringLiteral("False")));
    EXPECT_FALSE(l->WordWrap());
    // A non-numeric value for an integer is refused.
    EXPECT_FALSE(insp->EditValue(QStringLiteral("Left"), QStringLiteral("abc")));
    // The same through the editors in the tree: a text and a list of values.
    auto openEditor = [insp](const char *row) -> QWidget * {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the last editor goes
        const auto rows = insp->findItems(QString::fromLatin1(row), Qt::MatchExactly);  // top-level rows
        if (rows.size() != 1)
            return nullptr;
        insp->editItem(rows[0], 1);
        // The editor is a direct child of the viewport; deeper widgets, such as a colour editor's
        // line edit, are found from it.
        return insp->viewport()->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    };
    auto *line = qobject_cast<QLineEdit *>(openEditor("Caption"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QStringLiteral("Насос №1"));
    line->setText(QStringLiteral("Через редактор"));
    // Return commits the editor's text to the property.
    QTest::keyClick(line, Qt::Key_Return);
    QApplication::processEvents();  // the editor commits once the key is handled
    EXPECT_EQ(l->Caption(), QStringLiteral("Через редактор"));
    // A colour typed into its editor survives the selection timer's refresh of the rows.
    QWidget *colour = openEditor("Color");
    ASSERT_TRUE(colour);
    auto *colourLine = colour->findChild<QLineEdit *>();
    ASSERT_TRUE(colourLine);
    colourLine->setText(QStringLiteral("clBlue"));
    // A timer tick refreshes the rows, and the open editor with its typed text must survive it.
    f->TimerSelectTimer();
    EXPECT_EQ(colourLine->text(), QStringLiteral("clBlue"));
    QTest::keyClick(colourLine, Qt::Key_Return);
    QApplication::processEvents();
    // clBlue is stored with blue in the high byte: 0xFF0000.
    EXPECT_EQ(l->Color(), 0xFF0000);
    auto *combo = qobject_cast<QComboBox *>(openEditor("Layout"));
    ASSERT_TRUE(combo);
    // The Layout editor is a combo of the enum's names.
    combo->setCurrentIndex(combo->findText(QStringLiteral("tlTop")));
    QTest::keyClick(combo, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(l->Layout(), Decor::TCaptionElement::tlTop);
    // A width of 0 is accepted but clamped to 1, the same one-pixel floor as dragging.
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Width"), QStringLiteral("0")));
    EXPECT_EQ(label->width(), 1) << "never narrower than a pixel";
    // Left takes negative values, so an element may sit partly off its box.
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Left"), QStringLiteral("-12")));
    EXPECT_EQ(label->x(), -12);

    // A picture: inspected with its picture; the file dialog's answer lands in it.
    QWidget *picture = t.Place(0, 200, 10);
    ASSERT_TRUE(picture);
    ClickOn(picture, QPoint(3, 3));
    // A picture with no image shows "(None)".
    EXPECT_EQ(insp->ValueText(QStringLiteral("Picture")), QStringLiteral("(None)"));
    QImage img(16, 8, QImage::Format_ARGB32);
    img.fill(Qt::green);
    EXPECT_TRUE(insp->SetPicture(QStringLiteral("Picture"), img));
    // Once an image is set, the row names the stored format and the size, here PNG and 16 x 8.
    EXPECT_EQ(insp->ValueText(QStringLiteral("Picture")), QStringLiteral("(PNG 16x8)"));
    // The animation shows its image list, which cannot be edited.
    QWidget *anim = t.Place(1, 300, 10);
    ASSERT_TRUE(anim);
    // The row shows the image list's name, and any edit of it is refused.
    EXPECT_EQ(insp->ValueText(QStringLiteral("ImageList")), QStringLiteral("ImageListAnimation"));
    EXPECT_FALSE(insp->EditValue(QStringLiteral("ImageList"), QStringLiteral("x")));
    // A shape's pen and brush open into their parts.
    QWidget *shape = t.Place(2, 400, 10);
    ASSERT_TRUE(shape);
    // A shape's Pen and Brush open into paths such as Pen.Style, and Brush.Style takes a Qt brush
    // style name.
    EXPECT_TRUE(insp->Paths().contains(QStringLiteral("Pen.Style")));
    EXPECT_TRUE(insp->Paths().contains(QStringLiteral("Hint")));
    EXPECT_TRUE(insp->EditValue(QStringLiteral("Brush.Style"), QStringLiteral("NoBrush")));
    EXPECT_EQ(qobject_cast<Decor::TShape *>(shape)->Brush().style(), Qt::NoBrush);
}

// Each placement, removal and duplicate is a journal step on the active page; undo and redo walk
// these steps, and a page change drops them.
TEST(SchemeFrame, UndoRedoOnAPage)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    // Three labels: undone last first; redo brings the first back where it was made.
    QWidget *a = t.Place(3, 10, 10);
    ASSERT_TRUE(a);
    // These changes are not journal steps: the caption and the position are set directly on the
    // widget.
    qobject_cast<Decor::TRzLabel *>(a)->SetCaption(QStringLiteral("changed after creation"));
    a->move(400, 300);
    ASSERT_TRUE(t.Place(3, 10, 60));
    ASSERT_TRUE(t.Place(3, 10, 110));
    // The last label, the one at y 110, goes first, leaving the one at y 60 at the back of the
    // list.
    f->JournalUndo();
    EXPECT_EQ(f->ActivePage()->Elements.size(), 2u);
    EXPECT_EQ(f->ActivePage()->Elements.back().Widget->y(), 60);
    f->JournalUndo();
    f->JournalUndo();
    EXPECT_TRUE(f->ActivePage()->Elements.empty());
    // With no steps left, undo leaves the page as it is.
    f->JournalUndo();  // nothing left
    // Redo recreates the first label from what was recorded at its creation, not from the changes
    // made to it afterwards.
    f->JournalRedo();
    ASSERT_EQ(f->ActivePage()->Elements.size(), 1u);
    auto *back = qobject_cast<Decor::TRzLabel *>(f->ActivePage()->Elements[0].Widget.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pos(), QPoint(10, 10)) << "as it was created, not where it was moved";
    EXPECT_EQ(back->Caption(), QStringLiteral("Label"));
    EXPECT_TRUE(back->isVisible());

    // Delete, then undo: it comes back with its last properties.
    back->SetCaption(QStringLiteral("последний"));
    back->move(77, 88);
    // Selected so that removing it also has to clear the selection.
    f->SelectedElement = back;
    f->RemoveElement(back);
    EXPECT_TRUE(f->ActivePage()->Elements.empty());
    // Undoing a removal brings the element back as it was when removed, caption and position
    // included.
    f->JournalUndo();
    ASSERT_EQ(f->ActivePage()->Elements.size(), 1u);
    auto *restored = qobject_cast<Decor::TRzLabel *>(f->ActivePage()->Elements[0].Widget.data());
    EXPECT_EQ(restored->Caption(), QStringLiteral("последний"));
    EXPECT_EQ(restored->pos(), QPoint(77, 88));
    // The restored element took the removed one's place in the earlier steps: undoing
    // the creation now destroys it.
    f->JournalUndo();
    EXPECT_TRUE(f->ActivePage()->Elements.empty());

    // Redo the creation (a second redo would redo the removal).
    f->JournalRedo();
    ASSERT_EQ(f->ActivePage()->Elements.size(), 1u);
    // Duplicate: 20 right and down; undo removes the copy only.
    QWidget *src = f->ActivePage()->Elements[0].Widget;
    f->DuplicateElement(src);
    ASSERT_EQ(f->ActivePage()->Elements.size(), 2u);
    QWidget *copy = f->ActivePage()->Elements[1].Widget;
    EXPECT_EQ(copy->pos(), src->pos() + QPoint(20, 20));
    EXPECT_EQ(qobject_cast<Decor::TRzLabel *>(copy)->Caption(), QStringLiteral("Label"));
    // Undo removes only the copy; the element left is the same widget as src.
    f->JournalUndo();
    ASSERT_EQ(f->ActivePage()->Elements.size(), 1u);
    EXPECT_EQ(f->ActivePage()->Elements[0].Widget, src);

    // After a page change and back, undo does nothing.
    f->Button_SchemeTabAddClick();
    f->RzPageControl_Scheme->setCurrentIndex(0);
    f->JournalUndo();
    EXPECT_EQ(f->ActivePage()->Elements.size(), 1u);
}

// Undo, redo and delete keys work only in edit mode, and only while neither a text field nor an
// inspector editor has the focus.
TEST(SchemeFrame, HotKeysActOnlyInEditModeWithoutATextField)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    QWidget *w = t.Place(3, 10, 10);
    ASSERT_TRUE(w);
    f->TimerSelectTimer();  // switches the shortcuts on
    // Focuses the widget, lets the activation be processed, sends the key, then lets the frame's
    // handlers run.
    auto press = [&](QWidget *focus, Qt::Key key, Qt::KeyboardModifiers mods) {
        focus->activateWindow();
        focus->setFocus();
        QApplication::processEvents();
        QTest::keyClick(focus, key, mods);
        QApplication::processEvents();
    };
    QWidget *box = f->ActivePage()->Box();
    box->setFocusPolicy(Qt::StrongFocus);

    // The page-name edit keeps its own keys.
    press(f->LEdit_NameTabSheet, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f->ActivePage()->Elements.size(), 1u);
    // Run mode: nothing.
    SchemeEditMode = false;
    f->TimerSelectTimer();
    press(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f->ActivePage()->Elements.size(), 1u);
    // ApplicationEvents1Message returns whether the frame handled the hot key, and in run mode it
    // does not.
    EXPECT_FALSE(f->ApplicationEvents1Message(TSchemeFrame::HotKeyUndo));
    // Edit mode: undo, redo, delete.
    SchemeEditMode = true;
    f->TimerSelectTimer();
    // Ctrl+Z undoes the label's creation, and Ctrl+Shift+Z then redoes it.
    press(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(f->ActivePage()->Elements.empty());
    press(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(f->ActivePage()->Elements.size(), 1u);
    // Delete acts on SelectedElement, so it is set to the recreated label.
    f->SelectedElement = f->ActivePage()->Elements[0].Widget;
    press(box, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_TRUE(f->ActivePage()->Elements.empty());
    press(box, Qt::Key_Delete, Qt::NoModifier);  // nothing selected: nothing happens
    // Two steps: the creation and the removal; the second Delete added none.
    EXPECT_EQ(f->Journal().Count(), 2);

    // An inspector editor keeps the keys, a list of values as well as a text.
    QWidget *label = t.Place(3, 50, 50);
    ASSERT_TRUE(label);
    // The tick refreshes the inspector's rows for the new label before its Layout row is looked
    // up.
    f->TimerSelectTimer();
    const auto rows = f->cxRTTIInspectorScheme->findItems(QStringLiteral("Layout"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(rows.size(), 1);
    f->cxRTTIInspectorScheme->editItem(rows[0], 1);
    // Layout is an enum, so its editor is a combo box.
    QWidget *editor = f->cxRTTIInspectorScheme->viewport()->findChild<QComboBox *>();
    ASSERT_TRUE(editor);
    press(editor, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(f->ActivePage()->Elements.size(), 1u);
    // Even a direct hot-key call is refused while an editor has the focus.
    EXPECT_FALSE(f->ApplicationEvents1Message(TSchemeFrame::HotKeyDelete)) << "the editor has the key";
    EXPECT_EQ(f->ActivePage()->Elements.size(), 1u);
}

// RegisterHotKeys takes a predicate that tells whether the scheme view is shown, and the hot keys
// are refused while it returns false.
TEST(SchemeFrame, HotKeysNeedTheSchemeView)
{
    SchemeTestHome t;
    bool shown = false;
    // The predicate reads shown by reference, so changing shown later switches the hot keys.
    t.frame->RegisterHotKeys(t.window.get(), [&] { return shown; });
    t.frame->Button_SchemeTabAddClick();
    ASSERT_TRUE(t.Place(3, 10, 10));
    EXPECT_FALSE(t.frame->ApplicationEvents1Message(TSchemeFrame::HotKeyUndo));
    EXPECT_EQ(t.frame->ActivePage()->Elements.size(), 1u);
    shown = true;
    // Now the undo removes the single label that was placed.
    EXPECT_TRUE(t.frame->ApplicationEvents1Message(TSchemeFrame::HotKeyUndo));
    EXPECT_TRUE(t.frame->ActivePage()->Elements.empty());
}

// For each language file, every button, group box and message of the frame must have a text, and
// every property path the inspector shows must have a name in the file.
TEST(SchemeFrame, LanguageFilesCarryEveryText)
{
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Русский"), QStringLiteral("Український")}) {
        SCOPED_TRACE(language.toStdString());
        SchemeTestHome t(language);
        TSchemeFrame *f = t.frame;
        // Only the frame's own buttons are checked, picked out by their name prefix.
        for (QAbstractButton *b : f->findChildren<QAbstractButton *>()) {
            if (!b->objectName().startsWith(QLatin1String("Button_")) &&
                !b->objectName().startsWith(QLatin1String("CategoryPanel_")))
                continue;  // Qt's own buttons (the tab bar's scroll arrows)
            // Button_Zarvi_ buttons carry a tooltip in place of a text.
            if (b->objectName().startsWith(QLatin1String("Button_Zarvi_")))
                EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
            else
                EXPECT_FALSE(b->text().isEmpty()) << b->objectName().toStdString();
        }
        for (QGroupBox *g : f->findChildren<QGroupBox *>())
            EXPECT_FALSE(g->title().trimmed().isEmpty()) << g->objectName().toStdString();
        for (QLabel *l : f->findChildren<QLabel *>(QStringLiteral("LEdit_NameTabSheet")))
            EXPECT_FALSE(l->text().isEmpty());
        // The messages come from the file too.
        f->Button_SchemeTabAddClick();
        // A new tag-100 element is unconnected, and its tooltip says so in the file's words.
        QWidget *w = t.Place(100, 0, 0);
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->toolTip().isEmpty());
        // A copy says it in the file's words as well.
        f->DuplicateElement(w);
        ASSERT_EQ(f->ActivePage()->Elements.size(), 2u);
        EXPECT_EQ(f->ActivePage()->Elements[1].Widget->toolTip(), w->toolTip());
        if (language == QLatin1String("English")) {
            EXPECT_EQ(f->RzPageControl_Scheme->tabText(0), QStringLiteral("Tab 1"));
            EXPECT_EQ(w->toolTip(), QStringLiteral("Channel not connected!"));
        }
        // The inspector names every property of every element in the file's words.
        const IniFile file(LangDir + language + QStringLiteral(".lng"));
        int x = 0;
        // Elements are placed 40 apart at y 200, and each is selected and inspected on placement.
        for (const int tag : {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 105, 106, 107, 108}) {
            QWidget *e = t.Place(tag, x += 40, 200);
            ASSERT_TRUE(e) << tag;
            ASSERT_EQ(f->cxRTTIInspectorScheme->Inspected(), e);
            const QStringList paths = f->cxRTTIInspectorScheme->Paths();
            EXPECT_FALSE(paths.isEmpty()) << tag;
            // Each part of a dotted path needs a Prop_ key: Font.Size needs both Prop_Font and
            // Prop_Size.
            for (const QString &path : paths)
                for (const QString &part : path.split(QLatin1Char('.')))
                    EXPECT_FALSE(file.ReadString(QStringLiteral("TSchemeFrame"), QStringLiteral("Prop_") + part, QString()).isEmpty())
                        << tag << " " << path.toStdString();
        }
    }
}
