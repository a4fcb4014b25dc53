// The frame's element operations: palette creation, the mouse handlers, the inspector's
// allow-list, the undo journal and the hot keys.
#include "core/SysVars.h"
#include "scheme/DecorElements.h"
#include "scheme/ElementDrag.h"
#include "scheme/PageRecords.h"
#include "scheme/PropertyInspector.h"
#include "scheme/SchemeBinding.h"
#include "scheme/SchemeFrame.h"
#include "scheme/ZarviElement.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QToolButton>
#include <map>

std::atomic<bool> SchemeEditMode{false};

namespace {

// Shared switch read by the context-menu lambda, the mouse-move and mouse-up handlers and the
// hot-key dispatcher. While it is false none of them edits anything, and a left release falls
// through to RunModeClick instead.
const QString kSchemeElementsSection = QStringLiteral("TSchemeFrame");

// Classes without a popup-menu property: the frame opens the menu for them itself.
bool opensOwnPopup(const QString &className)
{
    // For these two classes attachHandlers installs no custom context-menu connection, so the
    // right-button branch of ElementMouseUp opens their menu instead, at LastPopupPoint.
    return className == QLatin1String("TShape") || className == QLatin1String("TZarvi_Led2");
}

// One row per class that can be left unbound: the LangText key, and the text used when the
// language file lacks that key.
struct UnboundHint {
    const char *className;
    const char *key;
    const char *text;
};
// Several classes share one key, such as both switches or all three LEDs. setUnboundHint checks
// every row, so a class with no row gets no hint at all.
constexpr UnboundHint kUnboundHints[] = {
    {"TZarvi_Channel1", "MsgChannelNotConnected", "Не подключен канал!"},
    {"TZarvi_Sensor1", "MsgSensorNotConnected", "Не подключен датчик!"},
    {"TZarvi_Switch1", "MsgSwitchNotConnected", "Не подключен переключатель!"},
    {"TZarvi_Switch2", "MsgSwitchNotConnected", "Не подключен переключатель!"},
    {"TZarvi_Led1", "MsgLedNotConnected", "Не подключен светодиод!"},
    {"TZarvi_Led2", "MsgLedNotConnected", "Не подключен светодиод!"},
    {"TZarvi_Led3", "MsgLedNotConnected", "Не подключен светодиод!"},
    {"TZarvi_Fan1", "MsgFanNotConnected", "Не подключен вентилятор!"},
    {"TZarvi_Slider1", "MsgSliderNotConnected", "Не подключен ползунок!"},
};

// The inspector's allow-list by element class.
const std::map<QString, QStringList> &allowList()
{
    // Built once, on the first call, as a function-local static; later calls return the same map.
    static const std::map<QString, QStringList> list = [] {
        // The border group is spliced between comma-ended and comma-started pieces, so after the
        // split it yields eight separate names.
        const QString border = QStringLiteral(
            "BevelWidth,BorderColor,BorderHighlight,BorderInner,BorderOuter,BorderShadow,BorderSides,BorderWidth");
        const std::pair<const char *, QString> rows[] = {
            {"TImage", QStringLiteral("Align,AutoSize,Center,Height,Hint,Left,Picture,Proportional,ShowHint,Stretch,Top,"
                                      "Transparent,Width")},
            {"TRzAnimator", QStringLiteral("Animate,Delay,DelayUntilRepeat,Height,Hint,ImageList,Left,ShowHint,Spacing,"
                                           "Top,Transparent,Width")},
            {"TShape", QStringLiteral("Align,Brush,Height,Hint,Left,Pen,Shape,ShowHint,Top,Width")},
            {"TRzLabel", QStringLiteral("Align,Alignment,Caption,Color,Font,GlowSize,Height,Layout,Left,Top,"
                                        "Transparent,Width,WordWrap")},
            {"TRzButton",
             QStringLiteral("Align,Alignment,Caption,Color,Font,GlowSize,Height,Layout,Left,Top,Transparent,Width")},
            {"TZarvi_Channel1",
             QStringLiteral("CaptionShow,CaptionPosition,CaptionWidth,CaptionText,CaptionBackColor,CaptionFontColor,"
                            "CaptionFontHeight,ValueBackColorNormal,ValueBackColorAccident,ValueFontColorNormal,"
                            "ValueFontColorAccident,ValueFontHeight,Align,Alignment,AlignmentVertical,") +
                 border + QStringLiteral(",Height,Left,Top,Width")},
            {"TZarvi_Sensor1", QStringLiteral("BackColorNormal,BackColorAccident,FontColorNormal,FontColorAccident,Align,"
                                              "Alignment,AlignmentVertical,") +
                                   border + QStringLiteral(",Font,Height,Left,Top,Transparent,VisualStyle,Width")},
            {"TZarvi_Switch1",
             QStringLiteral("CaptionText,CaptionBackColor,CaptionFontColor,ButtonBackColorOff,ButtonFontColorOff,"
                            "ButtonBackColorOn,ButtonFontColorOn,Align,Alignment,AlignmentVertical,BackColorOff,"
                            "BackColorOn,") +
                 border + QStringLiteral(",Height,Left,Top,Transparent,VisualStyle,Width")},
            {"TZarvi_Switch2",
             QStringLiteral("CaptionText,CaptionBackColor,CaptionFontColor,ButtonBackColorOff,ButtonFontColorOff,"
                            "ButtonBackColorOn,ButtonFontColorOn,Align,") +
                 border + QStringLiteral(",Height,Left,Top,Transparent,VisualStyle,Width")},
            {"TZarvi_Led1", QStringLiteral("Align,Alignment,AlignmentVertical,BackColorOff,BackColorOn,") + border +
                                QStringLiteral(",Caption,Font,FontColorOff,FontColorOn,Height,Left,Top,Transparent,"
                                               "VisualStyle,Width,WordWrap")},
            {"TZarvi_Led2",
             QStringLiteral("Align,BackColorOff,BackColorOn,Height,Hint,Left,Pen,Shape,ShowHint,Top,Width")},
            {"TZarvi_Led3",
             QStringLiteral("CaptionText,CaptionBackColor,CaptionFontColor,LabelBackColorOff,LabelFontColorOff,"
                            "LabelBackColorOn,LabelFontColorOn,Align,") +
                 border + QStringLiteral(",Height,Left,Top,Transparent,VisualStyle,Width")},
            {"TZarvi_Fan1",
             QStringLiteral("PanelBackColor,StateBackColorOff,StateBackColorOn,StopBackColorOff,StopBackColorOn,"
                            "StartBackColorOff,StartBackColorOn,StateFontColorOff,StateFontColorOn,StopFontColorOff,"
                            "StopFontColorOn,StartFontColorOff,StartFontColorOn,StateCaption,StopCaption,StartCaption,"
                            "Align,Alignment,AlignmentVertical,") +
                 border + QStringLiteral(",Height,Left,Top,Transparent,VisualStyle,Width")},
            {"TZarvi_Slider1",
             QStringLiteral("CaptionText,CaptionBackColor,CaptionFontColor,CaptionFontHeight,ValueBackColor,"
                            "ValueFontColor,ValueFontHeight,TrackBarColor,TrackBarHeight,Height,Left,Max,Min,Top,"
                            "Width")},
        };
        // Each row is split on commas; for example "Align,Brush,Height" becomes three entries. A
        // repeated class name would overwrite the earlier row.
        std::map<QString, QStringList> m;
        for (const auto &[cls, names] : rows)
            m[QString::fromLatin1(cls)] = names.split(QLatin1Char(','));
        return m;
    }();
    return list;
}

}  // namespace

// ---- palette

QToolButton *TSchemeFrame::ToolButton(int tag) const
{
    // Linear search by the buttons' "Tag" property. The first button with a matching tag wins, and
    // a tag no button carries gives null.
    for (QToolButton *b : ToolButtons)
        if (b->property("Tag").toInt() == tag)
            return b;
    return nullptr;
}

void TSchemeFrame::RzToolButton_TXxxClick(QToolButton *button)
{
    const int tag = button->property("Tag").toInt();
    // A checked button arms its tag, and an unchecked one arms -1, which CreatePaletteElement
    // treats as no tool. Unchecking leaves the other buttons as they are.
    PaletteTool = button->isChecked() ? tag : -1;
    if (PaletteTool == -1)
        return;
    // One tool at a time: a figure releases the widgets and a widget the figures (and,
    // being one group, any other button of its own category).
    for (QToolButton *b : ToolButtons)
        if (b != button)
            b->setChecked(false);
}

void TSchemeFrame::setUnboundHint(QWidget *element, const QString &className)
{
    // Each matching row is applied in turn, and the last match decides the text.
    for (const UnboundHint &h : kUnboundHints)
        if (className == QLatin1String(h.className)) {
            const QString text = LangText(kSchemeElementsSection, QLatin1String(h.key), QString::fromUtf8(h.text));
            // indexOfProperty sees only properties declared in the meta-object. A widget without a
            // declared "Hint" gets the text as its Qt tooltip.
            if (element->metaObject()->indexOfProperty("Hint") >= 0)
                element->setProperty("Hint", text);
            else
                element->setToolTip(text);
        }
}

void TSchemeFrame::attachHandlers(QWidget *element, const ElementClass &cls)
{
    // Only TZarviElement widgets have the MouseDown/Move/Up signals. Any other widget gets neither
    // mouse handlers nor a popup.
    auto *e = qobject_cast<TZarviElement *>(element);
    if (!e)
        return;
    // The animation, as on the platform, has no mouse handlers; it carries the popup like
    // every element, or nothing would remove it but clearing its page.
    if (cls.ClassName != QLatin1String("TRzAnimator")) {
        // The position on the screen is the cursor's: a part's event gives only the part's.
        connect(e, &TZarviElement::MouseDown, this,
                [this](QWidget *sender, Qt::MouseButton button, Qt::KeyboardModifiers, QPoint pos) {
                    // pos is relative to whichever part raised the event. The global position is
                    // therefore taken from the cursor when the signal is handled.
                    ElementMouseDown(sender, button, pos, QCursor::pos());
                });
        connect(e, &TZarviElement::MouseMove, this,
                [this](QWidget *sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers, QPoint pos) {
                    ElementMouseMove(sender, buttons, pos, QCursor::pos());
                });
        connect(e, &TZarviElement::MouseUp, this,
                [this](QWidget *sender, Qt::MouseButton button, Qt::KeyboardModifiers, QPoint pos) {
                    ElementMouseUp(sender, button, pos, QCursor::pos());
                });
    }
    if (opensOwnPopup(cls.ClassName))
        return;
    // With CustomContextMenu, Qt emits customContextMenuRequested instead of running the widget's
    // own context-menu event handling.
    element->setContextMenuPolicy(Qt::CustomContextMenu);
    // The element is both the sender and the captured pointer, so Qt drops this connection when
    // the element is destroyed.
    connect(element, &QWidget::customContextMenuRequested, this, [this, element](const QPoint &at) {
        if (!SchemeEditMode)
            return;
        // The menu opens on the press and takes the release: the element is selected
        // here, so that Delete and the inspector act on the element the menu is for.
        selectClicked(element);
        pmPopup(element);
        // pmPopup fills pm for this element; an empty menu is not shown.
        if (!pm->isEmpty())
            pm->popup(element->mapToGlobal(at));
    });
}

QWidget *TSchemeFrame::makeElement(TSchemePage *page, const ElementClass &cls, uint64_t id)
{
    // If the class factory returns null, nothing is wired or listed.
    QWidget *w = cls.Create(page->Box());
    if (!w)
        return nullptr;
    attachHandlers(w, cls);
    // The entry pairs the widget with its class and id. The journal, elementById and saving all go
    // through this list.
    page->Elements.push_back({w, &cls, id});
    return w;
}

void TSchemeFrame::forgetElement(QWidget *element)
{
    // Removes only the first matching entry across all pages and stops. The widget itself is not
    // deleted; the callers delete it.
    for (int i = 0; i < PageCount(); ++i) {
        auto &list = Page(i)->Elements;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->Widget == element) {
                list.erase(it);
                return;
            }
    }
}

QWidget *TSchemeFrame::elementById(uint64_t id) const
{
    // Only the active page is searched, so journal operations can reach only elements of the page
    // on screen.
    if (TSchemePage *page = ActivePage())
        for (const SchemeElement &e : page->Elements)
            if (e.Id == id)
                return e.Widget;
    return nullptr;
}

QWidget *TSchemeFrame::readElement(TSchemePage *page, const RecordText &record, uint64_t id, QString *why,
                                   PictureBudget *budget)
{
    const ElementClass *cls = FindElementClass(record.ClassName);
    // A record is refused when its class is unknown or the reader marked it damaged.
    if (!cls || record.Damaged)
        return nullptr;
    QWidget *w = cls->Create(page->Box());
    if (!w)
        return nullptr;
    if (!ApplyElementRecord(*cls, record, w, why, budget)) {
        // A widget whose record fails to apply is deleted before it is wired or listed, so a
        // failed read leaves the page unchanged.
        delete w;
        return nullptr;
    }
    attachHandlers(w, *cls);
    page->Elements.push_back({w, cls, id});
    return w;
}

void TSchemeFrame::CreatePaletteElement(Qt::MouseButton, int x, int y)
{
    TSchemePage *page = ActivePage();
    // A negative PaletteTool means no tool is armed; a tag with no class also gives null.
    const ElementClass *cls = PaletteTool >= 0 ? FindElementClassByTag(PaletteTool) : nullptr;
    if (!page || !cls) {
        // A release on an empty spot deselects.
        clearSelection();
        return;
    }
    // nextId_ is advanced before makeElement runs, so an id is used up even when creation fails.
    QWidget *w = makeElement(page, *cls, nextId_++);
    if (!w)
        return;
    w->move(x, y);
    if (auto *c = qobject_cast<Decor::TCaptionElement *>(w))
        c->SetPaletteLook();
    setUnboundHint(w, cls->ClassName);
    w->show();
    page->Box()->UpdateLayout();
    // disarm clears SelectedElement. The new element must therefore be inspected and selected
    // after it, or the selection would be lost.
    disarm();
    inspect(w);
    SelectedElement = w;
    // The journal record is written after placement and the hint, so undo and redo rebuild the
    // element exactly as it was placed.
    JournalAdd(UndoJournal::Created, w);
    markModified();
}

// ---- mouse

void TSchemeFrame::ElementMouseDown(QWidget *, Qt::MouseButton, const QPoint &, const QPoint &global)
{
    // This is the starting point for the incremental drag deltas in ElementMouseMove.
    DragCursorPos = global;
}

void TSchemeFrame::ElementMouseMove(QWidget *element, Qt::MouseButtons buttons, const QPoint &local,
                                    const QPoint &global)
{
    if (!SchemeEditMode)
        return;
    if (buttons & Qt::LeftButton) {
        // Each move applies only the distance since the previous event. For example, a press at
        // (100,100) followed by moves to (105,98) and (107,98) gives steps of (5,-2) and then
        // (2,0).
        const QPoint d = global - DragCursorPos;
        DragCursorPos = global;
        const QRect before = element->geometry();
        // ResizeGrip was last set while hovering. Dragging returns before GripAt runs, so the grip
        // stays fixed for the whole drag.
        element->setGeometry(DragStep(before, ResizeGrip, d.x(), d.y()));
        // The scheme is marked modified only if the rectangle really changed, so a click without
        // movement leaves it unmodified.
        if (element->geometry() != before)
            markModified();
        if (TSchemePage *page = PageOf(element))
            page->Box()->UpdateLayout();
        return;
    }
    // Without the left button, the grip under the cursor is recomputed. Values 1 and 3 share one
    // diagonal cursor, 2 and 4 the other, and any other value shows the arrow.
    ResizeGrip = GripAt(local.x(), local.y(), element->width(), element->height());
    switch (ResizeGrip) {
    case 1:
    case 3:
        element->setCursor(Qt::SizeFDiagCursor);
        break;
    case 2:
    case 4:
        element->setCursor(Qt::SizeBDiagCursor);
        break;
    default:
        element->setCursor(Qt::ArrowCursor);
    }
}

void TSchemeFrame::ElementMouseUp(QWidget *element, Qt::MouseButton button, const QPoint &local, const QPoint &)
{
    // Without admin mode no release does anything, not even a run-mode click.
    if (!SchemeAdminMode)
        return;
    const QString cls = ElementClassName(element);
    if (SchemeEditMode) {
        // Both left and right releases select, so the menu opened below acts on the element
        // clicked.
        if (button == Qt::LeftButton || button == Qt::RightButton)
            selectClicked(element);
        if (button == Qt::RightButton && opensOwnPopup(cls)) {
            // The point is reckoned from the frame's origin and the element's place in its
            // page, as the menu has always opened.
            LastPopupPoint = mapToGlobal(QPoint(0, 0)) + element->pos() + local;
            pmPopup(element);
            if (!pm->isEmpty())
                pm->popup(LastPopupPoint);
        } else if (button != Qt::LeftButton && button != Qt::RightButton) {
            // A release of any other button, such as the middle one, drops the selection and
            // empties the inspector.
            SelectedElement = nullptr;
            inspect(nullptr);
        }
        return;
    }
    if (button != Qt::LeftButton)
        return;
    // Outside edit mode, only a left release counts as a run-mode click.
    RunModeClick(element);
}

void TSchemeFrame::selectClicked(QWidget *element)
{
    // A picture is inspected but never framed.
    SelectedElement = ElementClassName(element) == QLatin1String("TImage") ? nullptr : element;
    inspect(element);
}

QString TSchemeFrame::ElementClassName(const QObject *object) const
{
    // A registered element reports its scheme class name. Any other object reports its Qt class
    // name, and null reports an empty string.
    if (const SchemeElement *e = FindElement(qobject_cast<const QWidget *>(object)))
        return e->Class->ClassName;
    return object ? QString::fromLatin1(object->metaObject()->className()) : QString();
}

bool TSchemeFrame::cxRTTIInspectorSchemeFilterPropertyEx(const QObject *object, const QString &propertyName) const
{
    // Classes with no allow-list entry show no properties at all.
    const auto &list = allowList();
    const auto it = list.find(ElementClassName(object));
    if (it == list.end())
        return false;
    // Only the part before the first dot is checked. For example, "Font.Size" on a TRzLabel passes
    // because "Font" is listed.
    return it->second.contains(propertyName.section(QLatin1Char('.'), 0, 0));
}

// ---- undo journal and element operations

void TSchemeFrame::JournalAdd(UndoJournal::Kind kind, QWidget *element)
{
    // Widgets that are not in any page's list are not journaled.
    const SchemeElement *e = FindElement(element);
    if (!e)
        return;
    // The entry stores the element's id and a record written from the widget as it is at this
    // moment.
    journal_.Add(kind, e->Id, WriteElementRecord(*e->Class, element));
}

void TSchemeFrame::disarm()
{
    // The buttons follow the tool, so none stays down for a tool no longer armed.
    PaletteTool = -1;
    // Unchecking every button here makes the palette match PaletteTool == -1.
    for (QToolButton *b : ToolButtons)
        b->setChecked(false);
    SelectedElement = nullptr;
    hideSelect();
}

void TSchemeFrame::JournalUndo()
{
    // Position 0 means there is nothing to undo.
    if (journal_.Pos() == 0)
        return;
    // disarm runs before the journal acts, so SelectedElement cannot still point at a widget that
    // the undo deletes.
    disarm();
    journal_.Undo(*this);
    markModified();
}

void TSchemeFrame::JournalRedo()
{
    // A position at or past the count means nothing is left to redo.
    if (journal_.Pos() >= journal_.Count())
        return;
    disarm();
    journal_.Redo(*this);
    markModified();
}

void TSchemeFrame::DestroyElement(uint64_t id)
{
    // Ids absent from the active page are ignored.
    QWidget *w = elementById(id);
    if (!w)
        return;
    // The page is looked up while the element is still listed, because forgetElement removes the
    // entry.
    TSchemePage *page = PageOf(w);
    forgetElement(w);
    delete w;
    if (page)
        page->Box()->UpdateLayout();
}

void TSchemeFrame::RestoreElement(const QByteArray &record, uint64_t id)
{
    TSchemePage *page = ActivePage();
    if (!page)
        return;
    // The element keeps the id it was journaled under, so later undo and redo steps find it again.
    // No why text or picture budget is passed.
    QWidget *w = readElement(page, ReadElementRecord(record), id, nullptr);
    if (!w)
        return;
    w->show();
    page->Box()->UpdateLayout();
    // A rebuilt element is bound at once, unlike a duplicate.
    BindSchemeWidget(w);
}

void TSchemeFrame::RemoveElement(QWidget *element)
{
    TSchemePage *page = ActivePage();
    // Only elements of the active page are removed.
    if (!element || !page || PageOf(element) != page)
        return;
    // The record is written before the widget is deleted, because it is taken from the live
    // widget.
    JournalAdd(UndoJournal::Removed, element);
    forgetElement(element);
    delete element;
    page->Box()->UpdateLayout();
    disarm();
    markModified();
}

void TSchemeFrame::DuplicateElement(QWidget *element)
{
    TSchemePage *page = ActivePage();
    const SchemeElement *e = FindElement(element);
    if (!page || !e || PageOf(element) != page)
        return;
    const ElementClass &cls = *e->Class;  // e goes with the list's growth below
    // The copy is made by a write/read round trip under a new id, so it carries every recorded
    // property.
    QWidget *copy = readElement(page, ReadElementRecord(WriteElementRecord(cls, element)), nextId_++, nullptr);
    if (!copy)
        return;
    // The copy is not bound: it shows live values after the next binding, and says so in
    // the interface's language meanwhile.
    copy->move(copy->x() + 20, copy->y() + 20);
    setUnboundHint(copy, cls.ClassName);
    copy->show();
    page->Box()->UpdateLayout();
    // The journal entry records the copy under the new id, after it has been moved and given its
    // hint.
    JournalAdd(UndoJournal::Duplicated, copy);
    markModified();
}

// ---- hot keys

void TSchemeFrame::RegisterHotKeys(QWidget *window, std::function<bool()> schemeViewShown)
{
    // Registering again replaces the earlier set. QPointer gives null for a shortcut already
    // destroyed, and deleting null does nothing.
    schemeViewShown_ = std::move(schemeViewShown);
    for (const QPointer<QShortcut> &s : hotKeys_)
        delete s.data();
    hotKeys_.clear();
    const std::pair<HotKey, QKeySequence> keys[] = {{HotKeyUndo, QKeySequence(Qt::CTRL | Qt::Key_Z)},
                                                    {HotKeyRedo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
                                                    {HotKeyDelete, QKeySequence(Qt::Key_Delete)}};
    for (const auto &[id, seq] : keys) {
        auto *s = new QShortcut(seq, window);
        // ApplicationShortcut makes the key fire in any window of the application, not only the
        // one given.
        s->setContext(Qt::ApplicationShortcut);
        s->setEnabled(false);  // the selection timer switches them on while they may act
        // The id is copied into the lambda so each shortcut dispatches its own key.
        connect(s, &QShortcut::activated, this, [this, id = id] { ApplicationEvents1Message(id); });
        hotKeys_.push_back(s);
    }
}

bool TSchemeFrame::textFieldHasFocus() const
{
    QWidget *f = QApplication::focusWidget();
    if (!f)
        return false;
    // Any editor of the inspector (a list of values too) keeps the keys.
    if (f != cxRTTIInspectorScheme && cxRTTIInspectorScheme->isAncestorOf(f))
        return true;
    if (qobject_cast<QLineEdit *>(f) || qobject_cast<QTextEdit *>(f) || qobject_cast<QPlainTextEdit *>(f) ||
        qobject_cast<QAbstractSpinBox *>(f))
        return true;
    auto *combo = qobject_cast<QComboBox *>(f);
    // A non-editable combo box does not keep the keys.
    return combo && combo->isEditable();
}

bool TSchemeFrame::ApplicationEvents1Message(int id)
{
    // Returns false when nothing was done: no callback, the scheme view hidden, edit mode off or a
    // text field focused.
    if (!schemeViewShown_ || !schemeViewShown_() || !SchemeEditMode || textFieldHasFocus())
        return false;
    switch (id) {
    case HotKeyUndo:
        JournalUndo();
        return true;
    case HotKeyRedo:
        JournalRedo();
        return true;
    case HotKeyDelete:
        // Delete with nothing selected still counts as handled.
        if (QWidget *w = SelectedElement)
            RemoveElement(w);
        return true;
    default:
        return false;
    }
}

// ---- binding (the element popup and the live refresh are in SchemeLive.cpp)

void TSchemeFrame::BindSchemePages()
{
    for (int i = 0; i < PageCount(); ++i)
        for (const SchemeElement &e : std::vector<SchemeElement>(Page(i)->Elements))
            if (e.Widget)
                BindSchemeWidget(e.Widget);
}

void TSchemeFrame::ReleaseModel()
{
    // A command given for the old model is not sent through the new one's links.
    DropPendingCommands();
    for (int i = 0; i < PageCount(); ++i)
        for (const SchemeElement &e : Page(i)->Elements)
            if (e.Widget)
                ResolveSchemeWidget(e.Widget, nullptr);
}
