/*
 * Dialog that shows a report's pages while a ReportPagesJob is still producing them. A 100 ms
 * timer polls the job for ready pages and for the end. Each poll widens the spin box, the progress
 * bar and the "of N" label; at the end the timer stops, the job's Finish result is kept and the
 * progress controls are hidden. PageView fetches the current page from the job on every paint and
 * scales the paper to the viewport's width times the zoom. Resizing the viewport reapplies the
 * zoom through the event filter, and the navigation buttons move within the pages ready so far.
 */
#include "shell/report/ReportPreview.h"
#include "core/SysVars.h"
#include "gui/Language.h"
#include "shell/report/PreparedReport.h"
#include "shell/report/ReportJob.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Each zoom click multiplies or divides by 1.25, kept within 0.25..8.
constexpr double kZoomStep = 1.25;
constexpr double kZoomMin = 0.25;
constexpr double kZoomMax = 8.0;
constexpr int kGap = 12;  // px around the page
constexpr int kFrameRoom = 40;  // px of the screen left to the window's frame
}  // namespace

// The page shown, drawn from its laid-out items whenever it is painted.
class ReportPreview::PageView : public QWidget {
public:
    PageView(ReportPreview &owner, QWidget *parent) : QWidget(parent), owner_(owner)
    {
        setObjectName(QStringLiteral("PageView"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // The page's size in pixels at a width of the view.
    QSize PageSize(int viewWidth) const
    {
        const QSizeF paper = ReportPaperSize(owner_.report_.Template());
        const double w = std::max(50.0, (viewWidth - 2 * kGap) * owner_.zoom_);
        return QSize(int(w), int(w * paper.height() / paper.width()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The widget is marked opaque, so every pixel is painted here: the dark background first,
        // then the white sheet.
        p.fillRect(rect(), palette().color(QPalette::Dark));
        const QSize size = PageSize(owner_.scroll_->viewport()->width());
        // The sheet is centred horizontally but never closer than kGap to the left edge, so a
        // zoomed page scrolls from its left side.
        const QRect sheet(std::max(kGap, (width() - size.width()) / 2), kGap, size.width(), size.height());
        p.fillRect(sheet, Qt::white);
        const std::shared_ptr<const ReportPage> page = owner_.pages_.Page(owner_.current_);
        if (!page)
            return;
        const QSizeF paper = ReportPaperSize(owner_.report_.Template());
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(sheet.topLeft());
        p.setClipRect(QRect(QPoint(0, 0), sheet.size()));
        // Dots per inch of this sheet on the screen.
        const double dpi = sheet.width() / (paper.width() / 25.4);
        PaintReportPage(p, dpi, *page, owner_.measure_, owner_.report_.Charts(), owner_.report_.Numbers(),
                        owner_.report_.ChartPictures() ? &owner_.charts_ : nullptr);
        ++owner_.drawn_;
    }

private:
    ReportPreview &owner_;
};

ReportPreview::ReportPreview(const PreparedReport &report, ReportPagesJob &pages, int shown, QWidget *parent)
    : QDialog(parent), report_(report), pages_(pages), shown_(std::max(1, shown))
{
    setObjectName(QStringLiteral("ReportPreview"));
    // Each prepared picture is copied into charts_ under its band; paintEvent hands charts_ to
    // PaintReportPage whenever the report has pictures.
    if (const ReportChartPictures *drawn = report.ChartPictures())
        for (const auto &[band, picture] : *drawn)
            charts_[band].setData(picture.data(), picture.size());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // As large as a page wants, within the screen (a small one included): every control in view.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Without any screen a fixed 820 × 900 room is assumed.
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 820, 900);
    // The window is at most 820 × 900, and smaller when the screen's free area less 40 px of frame
    // is smaller.
    resize(std::min(820, room.width() - kFrameRoom), std::min(900, room.height() - kFrameRoom));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 4);
    ToolsPreview = new QToolBar(this);
    ToolsPreview->setObjectName(QStringLiteral("ToolsPreview"));
    auto tool = [&](const char *name, QStyle::StandardPixmap icon) {
        auto *b = new QToolButton(ToolsPreview);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        ToolsPreview->addWidget(b);
        return b;
    };
    BtnFirstPage = tool("BtnFirstPage", QStyle::SP_MediaSkipBackward);
    BtnPreviousPage = tool("BtnPreviousPage", QStyle::SP_MediaSeekBackward);
    PageNumber = new QSpinBox(ToolsPreview);
    PageNumber->setObjectName(QStringLiteral("PageNumber"));
    PageNumber->setRange(1, 1);
    // With keyboard tracking off, valueChanged fires only once editing ends, so typing 12 never
    // jumps to page 1 first.
    PageNumber->setKeyboardTracking(false);
    ToolsPreview->addWidget(PageNumber);
    LabelPageOf = new QLabel(ToolsPreview);
    LabelPageOf->setObjectName(QStringLiteral("LabelPageOf"));
    LabelPageOf->setProperty("zarviNoLang", true);
    LabelPageOf->setContentsMargins(4, 0, 4, 0);
    ToolsPreview->addWidget(LabelPageOf);
    BtnNextPage = tool("BtnNextPage", QStyle::SP_MediaSeekForward);
    BtnLastPage = tool("BtnLastPage", QStyle::SP_MediaSkipForward);
    ToolsPreview->addSeparator();
    BtnZoomOut = tool("BtnZoomOut", QStyle::SP_ArrowDown);
    BtnZoomIn = tool("BtnZoomIn", QStyle::SP_ArrowUp);
    ToolsPreview->addSeparator();
    BtnPrintReport = tool("BtnPrintReport", QStyle::SP_DialogSaveButton);
    root->addWidget(ToolsPreview);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("PageArea"));
    scroll_->setWidgetResizable(false);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    view_ = new PageView(*this, scroll_);
    scroll_->setWidget(view_);
    // The page follows the width of its view: the view gets its size only once shown,
    // after the window's own resize.
    scroll_->viewport()->installEventFilter(this);
    root->addWidget(scroll_, 1);

    auto *progress = new QHBoxLayout;
    progress->setContentsMargins(6, 0, 6, 0);
    ProgressPages = new QProgressBar(this);
    ProgressPages->setObjectName(QStringLiteral("ProgressPages"));
    // The bar runs up to shown_, the count the label shows until the job ends.
    ProgressPages->setRange(0, shown_);
    ProgressPages->setValue(0);
    BtnStopPages = new QPushButton(this);
    BtnStopPages->setObjectName(QStringLiteral("BtnStopPages"));
    progress->addWidget(ProgressPages, 1);
    progress->addWidget(BtnStopPages);
    root->addLayout(progress);

    ApplyLanguage(this);

    connect(BtnFirstPage, &QToolButton::clicked, this, [this] { ShowPage(1); });
    connect(BtnPreviousPage, &QToolButton::clicked, this, [this] { ShowPage(current_ - 1); });
    connect(BtnNextPage, &QToolButton::clicked, this, [this] { ShowPage(current_ + 1); });
    // The last page is the last one ready, which can still grow while the job runs.
    connect(BtnLastPage, &QToolButton::clicked, this, [this] { ShowPage(ready_); });
    connect(PageNumber, &QSpinBox::valueChanged, this, [this](int n) { ShowPage(n); });
    connect(BtnZoomIn, &QToolButton::clicked, this, [this] { SetZoom(zoom_ * kZoomStep); });
    connect(BtnZoomOut, &QToolButton::clicked, this, [this] { SetZoom(zoom_ / kZoomStep); });
    connect(BtnPrintReport, &QToolButton::clicked, this, &ReportPreview::PrintRequested);
    connect(BtnStopPages, &QPushButton::clicked, this, [this] {
        // The button is disabled so it is not pressed twice; the timer keeps polling until the job
        // reports it is done.
        pages_.Stop();
        BtnStopPages->setEnabled(false);
    });
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &ReportPreview::watch);
    timer_->start();
    // One poll runs at once, so pages that are already ready show before the first tick; SetZoom
    // then gives the view its first size.
    watch();
    SetZoom(1.0);
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::watch()
{
    // Done is read before the count: the pages counted then are all there will be.
    const bool ended = pages_.Done();
    const int ready = pages_.Ready();
    if (ready != ready_) {
        ready_ = ready;
        // Signals are blocked so that a range change that moves the value does not reach ShowPage.
        PageNumber->blockSignals(true);
        PageNumber->setRange(1, std::max(1, ready_));
        PageNumber->blockSignals(false);
        ProgressPages->setValue(ready_);
        // The first page is shown as soon as one is ready, and only while none is shown yet.
        if (current_ == 0 && ready_ > 0)
            ShowPage(1);
    }
    if (ended && !ended_) {
        ended_ = true;
        timer_->stop();
        // Finish's result is kept in error_ once the job has ended.
        error_ = pages_.Finish();
        ProgressPages->hide();
        BtnStopPages->hide();
    }
    showPageCount();
}

void ReportPreview::showPageCount()
{
    // While pages are still laid out the count says so.
    const int total = ended_ ? ready_ : shown_;
    LabelPageOf->setText(LangText(QStringLiteral("ReportPreview"), QStringLiteral("MsgPageOf"), QStringLiteral("из %1"))
                             .arg(total));
    // Backward buttons need a page before the current one, forward buttons a ready page after it.
    BtnFirstPage->setEnabled(current_ > 1);
    BtnPreviousPage->setEnabled(current_ > 1);
    BtnNextPage->setEnabled(current_ < ready_);
    BtnLastPage->setEnabled(current_ < ready_);
}

void ReportPreview::ShowPage(int number)
{
    // With no page ready the range is 0..0, so number becomes 0; with 5 ready, 9 becomes 5 and -1
    // becomes 1.
    number = std::clamp(number, ready_ > 0 ? 1 : 0, ready_);
    if (number == current_)
        return;
    current_ = number;
    PageNumber->blockSignals(true);
    // The spin box's minimum is 1, so page 0 is shown there as 1.
    PageNumber->setValue(std::max(1, number));
    PageNumber->blockSignals(false);
    // A newly shown page starts at its top.
    scroll_->verticalScrollBar()->setValue(0);
    showPageCount();
    view_->update();
}

void ReportPreview::SetZoom(double zoom)
{
    zoom_ = std::clamp(zoom, kZoomMin, kZoomMax);
    const int viewWidth = scroll_->viewport()->width();
    const QSize page = view_->PageSize(viewWidth);
    // The view is never narrower than the viewport, so a small page stays centred; 2 × kGap leaves
    // the margin around the sheet.
    view_->resize(std::max(viewWidth, page.width() + 2 * kGap), page.height() + 2 * kGap);
    BtnZoomIn->setEnabled(zoom_ < kZoomMax);
    BtnZoomOut->setEnabled(zoom_ > kZoomMin);
    view_->update();
}

bool ReportPreview::eventFilter(QObject *watched, QEvent *e)
{
    // A viewport resize reapplies the current zoom, so the page follows the new width.
    if (watched == scroll_->viewport() && e->type() == QEvent::Resize)
        SetZoom(zoom_);
    return QDialog::eventFilter(watched, e);
}
