/*
 * Builds and runs the scheme editor frame. It has a tab widget of pages, and each page is a scroll
 * area (TSchemePage) around a canvas (TSchemeBox) whose child widgets are the elements in the
 * page's Elements. Beside it sits a palette column with the tool buttons, the property inspector,
 * the page buttons and the file buttons. Adding, deleting and clearing pages set changingPage_, so
 * tab switches made on the way skip RzPageControl_SchemePageChange until the result is final; most
 * page actions reset the undo journal. The selection rectangle is one parentless widget that each
 * tick moves into the active box, and it is detached before a page or the frame goes.
 */
#include "scheme/SchemeFrame.h"
#include "core/SysVars.h"
#include "gui/Language.h"
#include "gui/ScreenFit.h"
#include "scheme/PaletteIcons.h"
#include "scheme/PropertyInspector.h"
#include "scheme/PropertyValues.h"
#include "scheme/SchemeLiveSource.h"
#include "scheme/SchemeMode.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QHash>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Global pointer to the frame; the destructor resets it only when it points at the frame being
// destroyed.
TSchemeFrame *SchemeFrame = nullptr;

namespace {

// Section of the language texts the frame's own messages are looked up in, as LangText's first
// argument.
const QString kFrameSection = QStringLiteral("TSchemeFrame");

// The dotted rectangle around the selected element; it takes no mouse events.
class SelectShape : public QWidget {
public:
    // Starts with no parent and hidden; TimerSelectTimer gives it a box as parent and a geometry
    // on each tick.
    SelectShape() : QWidget(nullptr)
    {
        // Clicks pass through the rectangle to the element or box below, so selecting and dragging
        // work on the area it covers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setEnabled(false);
        hide();
    }
    // Colour of the dotted outline; TimerSelectTimer switches it between white and black on each
    // tick, then calls update().
    QColor pen = QColor(1, 0, 0);

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(pen, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // The rectangle is one pixel smaller so the right and bottom lines fall inside the widget
        // rather than on its outside edge.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The bar between the pages and the palette: dragging it widens or narrows the palette.
class PaletteSplitter : public QWidget {
public:
    // The palette sits to the right of the splitter, and the splitter only changes the palette's
    // fixed width.
    PaletteSplitter(QWidget *parent, QWidget *palette) : QWidget(parent), palette_(palette)
    {
        setFixedWidth(4);
        setCursor(Qt::SplitHCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // Remembers where the drag began in screen coordinates and the palette's width then; each
        // move is measured from this pair, so no drift builds up.
        start_ = e->globalPosition().toPoint().x();
        width_ = palette_->width();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        // Dragging left widens the palette because it lies to the right: from width 210 at x=500,
        // a move to x=470 gives 210-(470-500)=240. The result is clamped to 150..600.
        palette_->setFixedWidth(std::clamp(width_ - (e->globalPosition().toPoint().x() - start_), 150, 600));
    }

private:
    QWidget *palette_;
    int start_ = 0;
    int width_ = 0;
};

// One palette tool: tag is stored as the button's "Tag" property and chooses its icon, and name
// becomes its object name.
struct ToolDef {
    int tag;
    const char *name;
};
// The figure category in its grid order, then the widgets row by row.
constexpr ToolDef kFigureTools[] = {{0, "Button_Zarvi_Image"},
                                    {1, "Button_Zarvi_Animation"},
                                    {3, "Button_Zarvi_Label"},
                                    {2, "Button_Zarvi_Shape"},
                                    {4, "Button_Zarvi_Button"}};
// Widget tags start at 100, so they stay apart from the figure tags 0..4; the order here is the
// grid order, five to a row.
constexpr ToolDef kWidgetTools[] = {{100, "Button_Zarvi_Channel1"}, {101, "Button_Zarvi_Sensor1"},
                                    {104, "Button_Zarvi_Led2"},     {103, "Button_Zarvi_Led1"},
                                    {108, "Button_Zarvi_Led3"},     {102, "Button_Zarvi_Switch1"},
                                    {107, "Button_Zarvi_Switch2"},  {106, "Button_Zarvi_Slider1"},
                                    {105, "Button_Zarvi_Fan1"}};

// The page tabs. A tab bar measures every tab again whenever one is added; with a scheme
// of thousands of pages that made a load take minutes, so each caption is measured once.
class SchemeTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override
    {
        // Sizes are cached by caption text, so tabs with the same caption share one measurement.
        const QString text = tabText(index);
        auto it = sizes_.constFind(text);
        if (it == sizes_.constEnd())
            it = sizes_.insert(text, QTabBar::tabSizeHint(index));
        return *it;
    }
    void changeEvent(QEvent *e) override
    {
        // A font or style change alters every width, so the whole cache is dropped and tabs are
        // measured again on demand.
        if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
            sizes_.clear();
        QTabBar::changeEvent(e);
    }

private:
    // Mutable because tabSizeHint is const but fills the cache on first use.
    mutable QHash<QString, QSize> sizes_;
};

class SchemePageControl : public QTabWidget {
public:
    // Replaces the default tab bar at construction, before any tab exists, so every tab is sized
    // through the cache.
    explicit SchemePageControl(QWidget *parent) : QTabWidget(parent) { setTabBar(new SchemeTabBar(this)); }
};

template <typename T>
T *named(T *w, const char *name)
{
    // Sets the object name and hands back the same pointer, so a widget is created, named and
    // stored in one expression.
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

// ---- page box and page

TSchemeBox::TSchemeBox(TSchemeFrame *frame, QWidget *parent) : QWidget(parent), frame_(frame)
{
    // The box paints its own light grey background, so the area beyond the elements is filled.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    setPalette(pal);
}

void TSchemeBox::mouseReleaseEvent(QMouseEvent *e)
{
    // Passes on the button and the release point in box coordinates; the frame decides whether a
    // tool is armed and an element is made there.
    frame_->CreatePaletteElement(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TSchemeBox::UpdateLayout()
{
    // The box sits inside the scroll area's viewport, so the page is the parent of its parent; a
    // box not yet placed in a page does nothing.
    auto *page = qobject_cast<TSchemePage *>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!page)
        return;
    // Reads the widget's "Align" enum property by name and returns its key text. The result is
    // empty when the widget has no such property or its value has no key, and such widgets count
    // as freely placed.
    auto alignOf = [](QWidget *w) {
        const int i = w->metaObject()->indexOfProperty("Align");
        const QMetaProperty mp = i >= 0 ? w->metaObject()->property(i) : QMetaProperty();
        const char *key = mp.isEnumType() ? mp.enumerator().valueToKey(mp.read(w).toInt()) : nullptr;
        return key ? QByteArray(key) : QByteArray();
    };
    // The box grows to hold every element placed freely; aligned ones share the visible area.
    const QRect visible(QPoint(0, 0), page->viewport()->size());
    // Starts from the visible area, so the box is never smaller than the viewport. For example, a
    // viewport of 800x600 with a free element whose bottom-right is (899,649) gives a box of
    // 900x650 and scroll bars.
    QRect extent = visible;
    for (const SchemeElement &e : page->Elements) {
        QWidget *w = e.Widget;
        const QByteArray align = w ? alignOf(w) : QByteArray();
        if (w && (align.isEmpty() || align == "alNone" || align == "alCustom"))
            extent = extent.united(QRect(QPoint(0, 0), w->geometry().bottomRight()));
    }
    // Resizing only on a change keeps a layout pass from causing another resize event on the box.
    if (size() != extent.size())
        resize(extent.size());
    // Aligned elements in creation order, each taking its side of what is left, as on
    // the platform (after the resize, so nothing moves them again).
    QRect free = visible;
    // Aligned elements share the viewport's area, not the grown box. So with a 100-pixel-high
    // alTop element in an 800x600 view, it gets (0,0,800,100) and the next aligned element starts
    // at y=100.
    for (const SchemeElement &e : page->Elements) {
        QWidget *w = e.Widget;
        if (!w)
            continue;
        const QByteArray align = alignOf(w);
        if (align == "alTop") {
            w->setGeometry(free.left(), free.top(), free.width(), w->height());
            free.setTop(free.top() + w->height());
        } else if (align == "alBottom") {
            // QRect's bottom is inclusive, hence the +1. With free bottom 599 and height 50, the
            // element spans y=550..599 and the free bottom becomes 549.
            w->setGeometry(free.left(), free.bottom() + 1 - w->height(), free.width(), w->height());
            free.setBottom(free.bottom() - w->height());
        } else if (align == "alLeft") {
            w->setGeometry(free.left(), free.top(), w->width(), free.height());
            free.setLeft(free.left() + w->width());
        } else if (align == "alRight") {
            // The right edge works the same way: with free right 799 and width 120, x is 680.
            w->setGeometry(free.right() + 1 - w->width(), free.top(), w->width(), free.height());
            free.setRight(free.right() - w->width());
        } else if (align == "alClient") {
            // alClient takes whatever is left but does not shrink it, so several client elements
            // overlap in the same rectangle.
            w->setGeometry(free);
        }
    }
}

TSchemePage::TSchemePage(TSchemeFrame *frame, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Not resizable: the box keeps the size UpdateLayout gives it, and the scroll area shows bars
    // when that exceeds the viewport.
    setWidgetResizable(false);
    box_ = new TSchemeBox(frame, this);
    setWidget(box_);
}

void TSchemePage::resizeEvent(QResizeEvent *e)
{
    QScrollArea::resizeEvent(e);
    // The viewport size feeds both the box's minimum size and the aligned elements, so every
    // resize of the page lays them out again.
    box_->UpdateLayout();
}

// ---- the frame

TSchemeFrame::TSchemeFrame(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SchemeFrame"));
    setAutoFillBackground(true);
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    RzPageControl_Scheme = named(new SchemePageControl(this), "RzPageControl_Scheme");
    RzPageControl_Scheme->setAutoFillBackground(true);
    {
        QPalette pal = RzPageControl_Scheme->palette();
        pal.setColor(QPalette::Window, ColourFromValue(0xA4A0A0));  // clMedGray
        RzPageControl_Scheme->setPalette(pal);
    }
    // Fixes the tab height so tabs do not change height with the style.
    RzPageControl_Scheme->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { height: 21px; }"));
    // With many pages the tab row scrolls instead of squeezing the captions.
    RzPageControl_Scheme->setUsesScrollButtons(true);
    // The tab menu button: every page by name.
    auto *tabMenu = new QToolButton(RzPageControl_Scheme);
    tabMenu->setArrowType(Qt::DownArrow);
    tabMenu->setAutoRaise(true);
    tabMenu->setPopupMode(QToolButton::InstantPopup);
    auto *pagesMenu = new QMenu(tabMenu);
    tabMenu->setMenu(pagesMenu);
    // The menu is rebuilt each time it opens, so it lists the captions and indexes current at that
    // moment; each action switches to the index it captured.
    connect(pagesMenu, &QMenu::aboutToShow, pagesMenu, [this, pagesMenu] {
        pagesMenu->clear();
        for (int i = 0; i < PageCount(); ++i)
            pagesMenu->addAction(RzPageControl_Scheme->tabText(i), this,
                                 [this, i] { RzPageControl_Scheme->setCurrentIndex(i); });
    });
    RzPageControl_Scheme->setCornerWidget(tabMenu, Qt::TopRightCorner);
    // Goes through the handler, which itself returns early while changingPage_ is set.
    connect(RzPageControl_Scheme, &QTabWidget::currentChanged, this, [this] { RzPageControl_SchemePageChange(); });
    h->addWidget(RzPageControl_Scheme, 1);

    Panel_SchemePalette = named(new QWidget(this), "Panel_SchemePalette");
    // Starting width of the palette; the splitter and the scroll-bar handler in buildPalette
    // change it later through setFixedWidth.
    Panel_SchemePalette->setFixedWidth(210);
    Splitter_SchemePalette = named(new PaletteSplitter(this, Panel_SchemePalette), "Splitter_SchemePalette");
    h->addWidget(Splitter_SchemePalette);
    h->addWidget(Panel_SchemePalette);
    buildPalette(Panel_SchemePalette);
    // Palette and splitter start hidden; the frame is built in its viewing state.
    Panel_SchemePalette->hide();
    Splitter_SchemePalette->hide();

    pm = named(new QMenu(this), "pm");
    // Items of the bind tree's submenus reach pm's signal too.
    connect(pm, &QMenu::triggered, this, [this](QAction *item) { PopupItemClick(item); });
    TimerSelect = named(new QTimer(this), "TimerSelect");
    // Every 333 ms TimerSelectTimer redraws the selection in its other colour, refreshes the
    // inspector's values and sets the hot keys on or off.
    TimerSelect->setInterval(333);
    connect(TimerSelect, &QTimer::timeout, this, [this] { TimerSelectTimer(); });
    TimerSelect->start();
    TimerBlink = named(new QTimer(this), "TimerBlink");
    TimerBlink->setInterval(300);
    connect(TimerBlink, &QTimer::timeout, this, [this] { TimerBlinkTimer(); });
    TimerBlink->start();
    TimerUpdate = named(new QTimer(this), "TimerUpdate");
    // Ten seconds until SetRefreshInterval sets another interval.
    TimerUpdate->setInterval(10000);
    connect(TimerUpdate, &QTimer::timeout, this, [this] { TimerUpdateTimer(); });
    TimerUpdate->start();
    // The live source asks for the active page's elements through this callback each time, so it
    // follows page switches without being told.
    liveSource_ = new TSchemeLiveSource([this] { return activeElements(); }, this);

    // No parent: the rectangle moves between boxes and is deleted only by the destructor.
    Select = new SelectShape;
    ResetJournal();
    ApplyLanguage(this);
}

void TSchemeFrame::LanguageChanged()
{
    cxRTTIInspectorScheme->Retranslate();
}

TSchemeFrame::~TSchemeFrame()
{
    // The journal is emptied first, while the pages and their elements still exist.
    ResetJournal();
    // Detaches the rectangle from any box, so it is deleted once here and not also as a box's
    // child.
    hideSelect();
    delete Select;
    if (SchemeFrame == this)
        SchemeFrame = nullptr;
}

QWidget *TSchemeFrame::buildCategory(QWidget *parent, QToolButton *&header, const char *headerName, QWidget *&grid,
                                     const char *gridName)
{
    auto *box = new QWidget(parent);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    header = named(new QToolButton(box), headerName);
    // Headers start checked, so both categories start open; unchecking hides the grid and turns
    // the arrow to the right.
    header->setCheckable(true);
    header->setChecked(true);
    header->setArrowType(Qt::DownArrow);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid = named(new QWidget(box), gridName);
    auto *g = new QGridLayout(grid);
    g->setContentsMargins(2, 2, 2, 2);
    g->setSpacing(0);
    // Five columns at least 40 pixels wide, matching the 40x40 tool buttons that addTools places
    // five to a row.
    for (int c = 0; c < 5; ++c)
        g->setColumnMinimumWidth(c, 40);
    QWidget *body = grid;
    QToolButton *hdr = header;
    // Captures copies of the pointers, because header and grid are reference parameters that refer
    // to the frame's members.
    connect(header, &QToolButton::toggled, body, [body, hdr](bool open) {
        body->setVisible(open);
        hdr->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    v->addWidget(header);
    v->addWidget(grid);
    return box;
}

void TSchemeFrame::buildPalette(QWidget *panel)
{
    // In a window too low for the whole palette it scrolls; its parts keep their sizes.
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *palette = new QWidget;
    QScrollArea *area = ScrolledWhenShort(palette, panel);
    outer->addWidget(area);
    // Scrolling down, the panel is wider by its scroll bar: the tools keep five to a row
    // without a bar across as well.
    QScrollBar *down = area->verticalScrollBar();
    // When the vertical range goes from zero to positive, the panel widens by the bar's width, and
    // it narrows again when the range returns to zero. The captured flag makes each change apply
    // once. With a 210-pixel panel and a 17-pixel bar the width becomes 227. minimumWidth is used
    // because a fixed width sets the minimum and maximum alike.
    connect(down, &QScrollBar::rangeChanged, panel, [panel, down, wide = false](int, int most) mutable {
        if ((most > 0) == wide)
            return;
        wide = most > 0;
        const int bar = down->sizeHint().width();
        panel->setFixedWidth(panel->minimumWidth() + (wide ? bar : -bar));
    });
    auto *v = new QVBoxLayout(palette);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(4);

    CategoryPanelGroup1 = named(new QWidget(palette), "CategoryPanelGroup1");
    // Fixed height for the two categories; the stretch below keeps them at the top when one is
    // collapsed.
    CategoryPanelGroup1->setFixedHeight(216);
    auto *cats = new QVBoxLayout(CategoryPanelGroup1);
    cats->setContentsMargins(0, 0, 0, 0);
    cats->setSpacing(2);
    cats->addWidget(buildCategory(CategoryPanelGroup1, CategoryPanel_Figure, "CategoryPanel_Figure", GridPanel1,
                                  "GridPanel1"));
    cats->addWidget(buildCategory(CategoryPanelGroup1, CategoryPanel_Device, "CategoryPanel_Device", GridPanel2,
                                  "GridPanel2"));
    cats->addStretch(1);
    auto addTools = [this](QWidget *grid, const ToolDef *tools, int count) {
        auto *g = static_cast<QGridLayout *>(grid->layout());
        for (int i = 0; i < count; ++i) {
            auto *b = named(new QToolButton(grid), tools[i].name);
            // Each button carries its tool tag, which the click handler reads to know which
            // element class is armed.
            b->setProperty("Tag", tools[i].tag);
            b->setCheckable(true);
            b->setAutoRaise(true);
            b->setFixedSize(40, 40);
            b->setIconSize(QSize(32, 32));
            b->setIcon(PaletteIcon(tools[i].tag));
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
            connect(b, &QToolButton::clicked, this, [this, b] { RzToolButton_TXxxClick(b); });
            // Row and column from the index: the eighth widget, index 7, goes to row 1, column 2.
            g->addWidget(b, i / 5, i % 5);
            // Figures are added first, so ToolButtons holds the figure tools, then the widget
            // tools, in table order.
            ToolButtons.push_back(b);
        }
    };
    addTools(GridPanel1, kFigureTools, int(std::size(kFigureTools)));
    addTools(GridPanel2, kWidgetTools, int(std::size(kWidgetTools)));
    v->addWidget(CategoryPanelGroup1);

    cxRTTIInspectorScheme = named(new PropertyInspector(palette), "cxRTTIInspectorScheme");
    cxRTTIInspectorScheme->SetFilter(
        [this](const QObject *o, const QString &name) { return cxRTTIInspectorSchemeFilterPropertyEx(o, name); });
    // Any edit marks the scheme changed. If the edited object is an element on a page, that page
    // is laid out again, since Align or the geometry may have changed.
    connect(cxRTTIInspectorScheme, &PropertyInspector::Edited, this, [this](QObject *object, const QString &) {
        markModified();
        if (auto *w = qobject_cast<QWidget *>(object))
            if (TSchemePage *page = PageOf(w))
                page->Box()->UpdateLayout();
    });
    v->addWidget(cxRTTIInspectorScheme, 1);

    GroupBox_TabSheet = named(new QGroupBox(palette), "GroupBox_TabSheet");
    // As wide as the palette, its buttons narrower than their captions if they must be.
    GroupBox_TabSheet->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *tg = new QGridLayout(GroupBox_TabSheet);
    tg->setContentsMargins(4, 4, 4, 4);
    tg->setSpacing(3);
    Button_SchemeTabAdd = named(new QPushButton(GroupBox_TabSheet), "Button_SchemeTabAdd");
    Button_SchemeTabDel = named(new QPushButton(GroupBox_TabSheet), "Button_SchemeTabDel");
    Button_SchemeClear = named(new QPushButton(GroupBox_TabSheet), "Button_SchemeClear");
    Button_SchemeTabLeft = named(new QPushButton(GroupBox_TabSheet), "Button_SchemeTabLeft");
    Button_SchemeTabRight = named(new QPushButton(GroupBox_TabSheet), "Button_SchemeTabRight");
    // The labelled edit: its label carries the edit's name, as the language files address it.
    auto *nameLabel = named(new QLabel(GroupBox_TabSheet), "LEdit_NameTabSheet");
    LEdit_NameTabSheet = named(new QLineEdit(GroupBox_TabSheet), "LEdit_NameTabSheet");
    // Starts disabled; RzPageControl_SchemePageChange enables it once a page is current.
    LEdit_NameTabSheet->setEnabled(false);
    nameLabel->setBuddy(LEdit_NameTabSheet);
    tg->addWidget(Button_SchemeTabAdd, 0, 0);
    tg->addWidget(Button_SchemeTabDel, 0, 1);
    tg->addWidget(Button_SchemeClear, 0, 2);
    tg->addWidget(Button_SchemeTabLeft, 1, 0);
    tg->addWidget(Button_SchemeTabRight, 1, 1);
    tg->addWidget(nameLabel, 2, 0, 1, 3);
    tg->addWidget(LEdit_NameTabSheet, 3, 0, 1, 3);
    connect(Button_SchemeTabAdd, &QPushButton::clicked, this, [this] { Button_SchemeTabAddClick(); });
    connect(Button_SchemeTabDel, &QPushButton::clicked, this, [this] { Button_SchemeTabDelClick(); });
    connect(Button_SchemeClear, &QPushButton::clicked, this, [this] { Button_SchemeClearClick(); });
    connect(Button_SchemeTabLeft, &QPushButton::clicked, this, [this] { Button_SchemeTabLeftClick(); });
    connect(Button_SchemeTabRight, &QPushButton::clicked, this, [this] { Button_SchemeTabRightClick(); });
    connect(LEdit_NameTabSheet, &QLineEdit::textChanged, this, [this] { LEdit_NameTabSheetChange(); });
    v->addWidget(GroupBox_TabSheet);

    GroupBox_File = named(new QGroupBox(palette), "GroupBox_File");
    auto *fg = new QHBoxLayout(GroupBox_File);
    fg->setContentsMargins(4, 4, 4, 4);
    Button_SchemeLoad = named(new QPushButton(GroupBox_File), "Button_SchemeLoad");
    Button_SchemeSave = named(new QPushButton(GroupBox_File), "Button_SchemeSave");
    fg->addWidget(Button_SchemeLoad);
    fg->addWidget(Button_SchemeSave);
    connect(Button_SchemeLoad, &QPushButton::clicked, this, [this] { Button_SchemeLoadClick(); });
    connect(Button_SchemeSave, &QPushButton::clicked, this, [this] { Button_SchemeSaveClick(); });
    v->addWidget(GroupBox_File);
}

// ---- pages

int TSchemeFrame::PageCount() const { return RzPageControl_Scheme->count(); }

TSchemePage *TSchemeFrame::Page(int index) const
{
    // Null for an index out of range or a tab that is not a page.
    return qobject_cast<TSchemePage *>(RzPageControl_Scheme->widget(index));
}

TSchemePage *TSchemeFrame::ActivePage() const
{
    return qobject_cast<TSchemePage *>(RzPageControl_Scheme->currentWidget());
}

// Walks every page and element, so the cost grows with the whole scheme; returns the first page
// whose Elements holds the widget.
TSchemePage *TSchemeFrame::PageOf(const QWidget *element) const
{
    for (int i = 0; i < PageCount(); ++i)
        for (const SchemeElement &e : Page(i)->Elements)
            if (e.Widget == element)
                return Page(i);
    return nullptr;
}

// The pointer points into the page's Elements vector, so it is only good until that vector is next
// changed. Null for a null widget or one that is on no page.
const SchemeElement *TSchemeFrame::FindElement(const QWidget *element) const
{
    if (!element)
        return nullptr;
    // The active page first: nearly every lookup is for an element of the page shown.
    if (TSchemePage *active = ActivePage())
        for (const SchemeElement &e : active->Elements)
            if (e.Widget == element)
                return &e;
    // For an element of another page, PageOf has already found it, and the page is scanned once
    // more to get the entry itself.
    if (TSchemePage *page = PageOf(element))
        for (const SchemeElement &e : page->Elements)
            if (e.Widget == element)
                return &e;
    return nullptr;
}

TSchemePage *TSchemeFrame::addPage(const QString &caption)
{
    // Appends the page as the last tab without making it current.
    auto *page = new TSchemePage(this, RzPageControl_Scheme);
    RzPageControl_Scheme->addTab(page, caption);
    return page;
}

void TSchemeFrame::destroyElements(TSchemePage *page)
{
    // An element freed while shown adds its area to the region to repaint, a region that
    // grows with every rectangle. With the box hidden each goes at a constant cost (in
    // creation order, the order of the box's children) and the box is repainted once.
    TSchemeBox *box = page->Box();
    // The rectangle is detached before elements are deleted, while its box still exists.
    if (Select->parentWidget() == box)
        hideSelect();
    const bool shown = !box->isHidden();
    box->hide();
    for (SchemeElement &e : page->Elements)
        delete e.Widget.data();
    page->Elements.clear();
    if (shown)
        box->show();
}

void TSchemeFrame::destroyPage(int index)
{
    TSchemePage *page = Page(index);
    if (!page)
        return;
    // The elements first: the tab's removal then touches an empty page.
    destroyElements(page);
    RzPageControl_Scheme->removeTab(index);
    // removeTab only takes the page out of the tab widget, so it is deleted here, and its box with
    // it.
    delete page;
}

int TSchemeFrame::FindTabByName(const QString &text) const
{
    // The active tab is skipped, so its own caption never counts as taken. With tabs "A" and "B"
    // and tab 0 active, "A" gives 0 and "B" gives -1.
    const int active = RzPageControl_Scheme->currentIndex();
    for (int i = 0; i < PageCount(); ++i)
        if (i != active && RzPageControl_Scheme->tabText(i) == text)
            return -1;
    return 0;
}

QString TSchemeFrame::MakeUniqueTabName() const
{
    const QString base = LangText(kFrameSection, QStringLiteral("MsgTabSheet"), QStringLiteral("Вкладка"));
    // Tries "<base> 1", "<base> 2" and so on; it ends because only finitely many tabs can hold a
    // caption.
    for (int n = 1;; ++n) {
        const QString name = base + QLatin1Char(' ') + QString::number(n);
        if (FindTabByName(name) == 0)
            return name;
    }
}

void TSchemeFrame::Button_SchemeTabAddClick()
{
    ResetJournal();
    // Adding and selecting the page fire currentChanged while its caption is still empty; the flag
    // makes the handler ignore them. While naming, the new page is active, so FindTabByName skips
    // it.
    changingPage_ = true;
    TSchemePage *page = addPage(QString());
    RzPageControl_Scheme->setCurrentWidget(page);
    changingPage_ = false;
    RzPageControl_Scheme->setTabText(RzPageControl_Scheme->indexOf(page), MakeUniqueTabName());
    // Called by hand once the caption is set, to fill and enable the name edit for the new page.
    RzPageControl_SchemePageChange();
    markModified();
}

void TSchemeFrame::Button_SchemeTabDelClick()
{
    ResetJournal();
    if (PageCount() == 0)
        return;
    // The selection and inspector are cleared before the page's widgets go, so neither keeps a
    // deleted element.
    clearSelection();
    const int i = RzPageControl_Scheme->currentIndex();
    UnbindSchemeWidgets(ActivePage());
    changingPage_ = true;
    destroyPage(i);
    changingPage_ = false;
    markModified();
    if (PageCount() == 0) {
        LEdit_NameTabSheet->setEnabled(false);
        LEdit_NameTabSheet->clear();
        return;
    }
    // The same index shows the page that followed the deleted one, or the previous page when the
    // last was deleted: deleting index 2 of three selects 1. The handler is then called by hand,
    // since the index may not change and the removal's own signal was ignored.
    RzPageControl_Scheme->setCurrentIndex(i < PageCount() ? i : i - 1);
    RzPageControl_SchemePageChange();
}

void TSchemeFrame::Button_SchemeTabLeftClick()
{
    ResetJournal();
    const int i = RzPageControl_Scheme->currentIndex();
    if (i > 0) {
        RzPageControl_Scheme->tabBar()->moveTab(i, i - 1);
        markModified();
    }
}

void TSchemeFrame::Button_SchemeTabRightClick()
{
    ResetJournal();
    const int i = RzPageControl_Scheme->currentIndex();
    // The i >= 0 check covers the case of no current tab, and the upper bound keeps the last tab
    // from moving right.
    if (i >= 0 && i < PageCount() - 1) {
        RzPageControl_Scheme->tabBar()->moveTab(i, i + 1);
        markModified();
    }
}

void TSchemeFrame::RzPageControl_SchemePageChange()
{
    if (changingPage_)
        return;
    // The undo journal and the selection do not survive a page switch.
    ResetJournal();
    clearSelection();
    if (PageCount() > 0 && RzPageControl_Scheme->currentIndex() >= 0) {
        // Setting the text fires LEdit_NameTabSheetChange, which finds the tab already carrying
        // that text and so does not mark the scheme changed.
        LEdit_NameTabSheet->setText(RzPageControl_Scheme->tabText(RzPageControl_Scheme->currentIndex()));
        // An empty name changes no text, so the change handler that enables the edit
        // does not run: a page loaded without a name could not be named otherwise.
        LEdit_NameTabSheet->setEnabled(true);
    }
}

void TSchemeFrame::LEdit_NameTabSheetChange()
{
    // Reached, for example, when clearing the edit after the last page is deleted; the edit stays
    // disabled then.
    if (PageCount() == 0) {
        LEdit_NameTabSheet->setEnabled(false);
        return;
    }
    const int i = RzPageControl_Scheme->currentIndex();
    if (i < 0)
        return;
    if (RzPageControl_Scheme->tabText(i) != LEdit_NameTabSheet->text()) {
        RzPageControl_Scheme->setTabText(i, LEdit_NameTabSheet->text());
        markModified();
    }
    LEdit_NameTabSheet->setEnabled(true);
    // Equal names are allowed; red only warns.
    QPalette pal = LEdit_NameTabSheet->palette();
    // FindTabByName gives -1 when a tab other than the active one has the same caption.
    pal.setColor(QPalette::Text, FindTabByName(LEdit_NameTabSheet->text()) == -1 ? QColor(255, 0, 0) : QColor(0, 0, 0));
    LEdit_NameTabSheet->setPalette(pal);
}

void TSchemeFrame::Button_SchemeClearClick()
{
    TSchemePage *page = ActivePage();
    if (!page)
        return;
    ResetJournal();
    clearSelection();
    UnbindSchemeWidgets(page);
    // Clearing an empty page does not count as a change.
    if (!page->Elements.empty())
        markModified();
    destroyElements(page);
    // With no elements, the box shrinks back to the viewport's size.
    page->Box()->UpdateLayout();
}

void TSchemeFrame::ClearSchemePages()
{
    clearSelection();
    // The flag keeps the page-change handler from running for each tab shown as the others are
    // removed.
    changingPage_ = true;
    // Every page's elements before any tab goes: removing a tab shows the next page, and
    // each element shown only to go next would be left with events whose removal walks
    // all the events there are.
    for (int i = 0; i < PageCount(); ++i) {
        UnbindSchemeWidgets(Page(i));
        destroyElements(Page(i));
    }
    while (PageCount() > 0)
        destroyPage(0);
    changingPage_ = false;
    LEdit_NameTabSheet->setEnabled(false);
    LEdit_NameTabSheet->clear();
    // No scheme is left to save.
    modified_ = false;
    currentFile_.clear();
}

// ---- selection

void TSchemeFrame::hideSelect()
{
    Select->hide();
    // Without a parent the rectangle is neither drawn in the old box nor deleted with it.
    Select->setParent(nullptr);
}

void TSchemeFrame::clearSelection()
{
    // disarm leaves the inspector's object, so inspecting null here empties it.
    disarm();
    inspect(nullptr);
}

void TSchemeFrame::inspect(QObject *object)
{
    cxRTTIInspectorScheme->Inspect(object);
}

void TSchemeFrame::TimerSelectTimer()
{
    QWidget *el = SelectedElement;
    TSchemePage *page = ActivePage();
    auto *shape = static_cast<SelectShape *>(Select);
    if (el && page) {
        SelectBlinkPhase = !SelectBlinkPhase;
        shape->pen = SelectBlinkPhase ? QColor(255, 255, 255) : QColor(0, 0, 0);
        if (Select->parentWidget() != page->Box())
            Select->setParent(page->Box());
        // One pixel larger on every side than the element: an element at (10,20) of 30x40 gets
        // (9,19,32,42), so the dotted line lies just outside it.
        Select->setGeometry(el->x() - 1, el->y() - 1, el->width() + 2, el->height() + 2);
        Select->show();
        // Raised so the outline is drawn above elements created after it was shown.
        Select->raise();
        Select->update();
    } else {
        hideSelect();
    }
    // An element removed (by Delete, the menu or undo) leaves no rows behind.
    cxRTTIInspectorScheme->RefreshValues();
    // schemeViewShown_ is empty until RegisterHotKeys sets it, and then the hot keys stay off;
    // they are on only in edit mode with the scheme view shown.
    const bool on = schemeViewShown_ && schemeViewShown_() && SchemeEditMode;
    for (const QPointer<QShortcut> &s : hotKeys_)
        if (s)
            s->setEnabled(on);
}

// Empties the undo journal; page switches, page edits, construction and destruction all call this,
// so undo never reaches across them.
void TSchemeFrame::ResetJournal() { journal_.Reset(); }
