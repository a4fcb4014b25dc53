/*
 * Builds the monitor pane: a scrolling grid of tiles, each a framed dial (TMonitorGauge) that
 * draws up to six text markers for device, channel, unit, parameter, value and time.
 * TMonitorFrm::BuildGrid replaces any previous grid in a host panel, creates one TChViz tile per
 * init record and styles its markers from the monitor settings. ShowValue and SetIndicatorTexts
 * then update single tiles by index. Each gauge works out its layout again on every paint through
 * Arrange, and its minimumSizeHint follows its texts, so the grid scrolls instead of letting texts
 * overlap. The frame's destructor clears the pointers that the model services and the main window
 * hold to it.
 */
#include "shell/MonitorFrame.h"
#include "core/MainSettings.h"
#include "core/ShownTime.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "gui/Language.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLinearGradient>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

// Opens the options window (the tile's "display settings" item).
void OpenOptionsFromMonitor();

// Decodes an integer with red in bits 0–7, green in 8–15 and blue in 16–23; higher bits are
// ignored, so 0x0000FF gives pure red.
QColor ColorFromValue(int value)
{
    const unsigned v = unsigned(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

namespace {

QFont markerFont(const MonitorFontSetting &s)
{
    QFont f(s.Name);
    // A size of 0 or less, or a giant one, would make the text vanish or the tile unusable.
    f.setPointSize(std::clamp(s.Size, 1, 200));
    return f;
}

}  // namespace

// ---- TMonitorGauge ----

TMonitorGauge::TMonitorGauge(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChartMonitor"));
    FaceColor = ColorFromValue(9549245);
    BorderColor = ColorFromValue(14645801);
    // No text until the tile is given one: a stand-in would be read as a value or a time.
    for (int i = 0; i < 6; ++i) {
        // Index 0 starts at 25 points and the others at 10; BuildGrid later replaces each marker's
        // font below MarkerCount with the configured one.
        Markers[i].Font = QFont(QStringLiteral("DS-Digital"), i == 0 ? 25 : 10);
        Markers[i].Color = Qt::black;
    }
    setMouseTracking(true);
}

// Each default is the current colour packed back into the same low-byte-red layout, so a missing
// key leaves it unchanged; a missing Gradient key turns the gradient off.
void TMonitorGauge::LoadFromFile(const QString &path)
{
    IniFile ini(path);
    const QString s = QStringLiteral("ChartMonitor");
    FaceColor = ColorFromValue(ini.ReadInteger(s, QStringLiteral("FaceColor"), int(FaceColor.red() | FaceColor.green() << 8 | FaceColor.blue() << 16)));
    BorderColor = ColorFromValue(ini.ReadInteger(s, QStringLiteral("BorderColor"), int(BorderColor.red() | BorderColor.green() << 8 | BorderColor.blue() << 16)));
    BorderWidth = std::clamp(ini.ReadInteger(s, QStringLiteral("BorderWidth"), BorderWidth), 0, 50);
    Gradient = ini.ReadBool(s, QStringLiteral("Gradient"), false);
    update();
}

// The half-pixel inset puts antialiased edges on pixel centres, and the border is capped at a
// quarter of the smaller side: a 40×100 tile with BorderWidth 20 uses 10, which leaves a face 19
// wide.
QRectF TMonitorGauge::faceRect() const
{
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const int bw = std::min(BorderWidth, std::min(width(), height()) / 4);
    return outer.adjusted(bw, bw, -bw, -bw);
}

namespace {

// A marker's text as drawn: the tile's time has a carriage return after its line feed.
QString drawnText(const TMonitorGauge::Marker &m)
{
    QString t = m.Text;
    t.remove(QLatin1Char('\r'));
    return t;
}

// Hidden markers and empty texts get no box in Arrange and are not drawn.
bool shown(const TMonitorGauge::Marker &m) { return m.Visible && !m.Text.isEmpty(); }

QSize textSize(const QFont &f, const QString &text)
{
    // Flag 0 still breaks lines at line feeds, so the two-line time measures two lines high.
    return QFontMetrics(f).size(0, text);
}

// The value is drawn smaller rather than over the texts around it, but not below this.
constexpr int kSmallestValuePoints = 7;

}  // namespace

// The order matters: the top markers push top down, the bottom markers pull bottom up, the unit
// takes its place in the band between them, and the value fits into what is left. Unshown markers
// keep an empty default box, which paintEvent skips. When the face is too small, texts come back
// without any boxes.
TMonitorGauge::Arrangement TMonitorGauge::Arrange() const
{
    Arrangement a;
    for (int i = 0; i < 6; ++i) {
        a.Font[i] = Markers[i].Font;
        a.Text[i] = drawnText(Markers[i]);
    }
    const QRectF face = faceRect();
    // Texts keep 4 px from the face's sides and 2 px from its top and bottom.
    const QRect r = face.toRect().adjusted(4, 2, -4, -2);
    if (r.width() <= 0 || r.height() <= 0)
        return a;

    // Top: the device at the top left, the channel name below it, 10 pixels in and
    // 35 from the dial's top where there is room.
    int top = r.top();
    if (shown(Markers[MarkerDev])) {
        const QFontMetrics fm(a.Font[MarkerDev]);
        a.Text[MarkerDev] = fm.elidedText(a.Text[MarkerDev], Qt::ElideRight, r.width());
        a.Box[MarkerDev] = QRect(r.left(), r.top(), std::min(fm.horizontalAdvance(a.Text[MarkerDev]), r.width()), fm.height());
        top = a.Box[MarkerDev].bottom() + 1;
    }
    if (shown(Markers[MarkerTitle])) {
        const QFontMetrics fm(a.Font[MarkerTitle]);
        // The channel name starts 6 px in, but never to the right of r.
        const int x = std::min(r.left() + 6, r.right());
        // With BorderWidth 3, face.top() is 3.5, so y = 3 + 35 − 3 − 2 = 33, unless the device
        // line already ends lower.
        const int y = std::max(int(face.top()) + 35 - BorderWidth - 2, top);
        a.Text[MarkerTitle] = fm.elidedText(a.Text[MarkerTitle], Qt::ElideRight, r.right() - x + 1);
        a.Box[MarkerTitle] = QRect(x, y, std::min(fm.horizontalAdvance(a.Text[MarkerTitle]), r.right() - x + 1), fm.height());
        top = a.Box[MarkerTitle].bottom() + 1;
    }

    // Bottom: the time at the bottom right, the kind at the bottom left beside it.
    int bottom = r.bottom();
    int timeLeft = r.right() + 1;
    if (shown(Markers[MarkerMeasTime])) {
        const QSize sz = textSize(a.Font[MarkerMeasTime], a.Text[MarkerMeasTime]);
        // The time sits flush with r's bottom-right corner; its width sets how much room the kind
        // gets.
        a.Box[MarkerMeasTime] = QRect(r.right() - sz.width() + 1, r.bottom() - sz.height() + 1, sz.width(), sz.height());
        timeLeft = a.Box[MarkerMeasTime].left();
        bottom = std::min(bottom, a.Box[MarkerMeasTime].top() - 1);
    }
    if (shown(Markers[MarkerParam])) {
        const QFontMetrics fm(a.Font[MarkerParam]);
        // The kind stops 6 px short of the time; when no room is left, elidedText gives an empty
        // text and the kind gets no box.
        const int room = std::max(timeLeft - 6 - r.left(), 0);
        a.Text[MarkerParam] = fm.elidedText(a.Text[MarkerParam], Qt::ElideRight, room);
        if (!a.Text[MarkerParam].isEmpty()) {
            a.Box[MarkerParam] = QRect(r.left(), r.bottom() - fm.height() + 1, std::min(fm.horizontalAdvance(a.Text[MarkerParam]), room),
                                       fm.height());
            bottom = std::min(bottom, a.Box[MarkerParam].top() - 1);
        }
    }

    // Between them the value, in the middle, and its unit at 90 % of the width.
    const QRect band(r.left(), top, r.width(), std::max(bottom - top + 1, 0));
    int right = r.right();
    if (shown(Markers[MarkerMeas]) && band.height() > 0) {
        const QSize sz = textSize(a.Font[MarkerMeas], a.Text[MarkerMeas]);
        // The unit's right edge is at 90 % of the face: a face at left 3.5 and 100 wide gives x =
        // 93, capped at r.right() + 1.
        const int x = std::min(int(face.left() + face.width() * 0.9), r.right() + 1);
        // The unit is centred on 45 % of the face height and kept inside the band; when it is
        // taller than the band it is pinned to the band's top.
        const int y = std::clamp(int(face.top() + face.height() * 0.45) - sz.height() / 2, band.top(),
                                 std::max(band.bottom() - sz.height() + 1, band.top()));
        a.Box[MarkerMeas] = QRect(std::max(x - sz.width(), r.left()), y, std::min(sz.width(), x - r.left()), sz.height());
        // The value must end 4 px left of the unit.
        right = a.Box[MarkerMeas].left() - 4;
    }
    if (shown(Markers[MarkerValue]) && band.height() > 0 && right > r.left()) {
        QFont f = a.Font[MarkerValue];
        // A font sized in pixels reports a point size of −1, so the size it actually resolves to
        // is used instead.
        const qreal wanted = f.pointSizeF() > 0 ? f.pointSizeF() : QFontInfo(f).pointSizeF();
        QSize sz = textSize(f, a.Text[MarkerValue]);
        // Each pass takes 90 % of the size, e.g. 25 → 22.5 → 20.25, until the text fits the width
        // and the band, or 7 points is reached; at 7 points it stops even if the text still does
        // not fit.
        for (qreal pt = wanted; (sz.width() > right - r.left() + 1 || sz.height() > band.height()) && pt > kSmallestValuePoints;) {
            pt = std::max(pt * 0.9, qreal(kSmallestValuePoints));
            f.setPointSizeF(pt);
            sz = textSize(f, a.Text[MarkerValue]);
        }
        a.Font[MarkerValue] = f;
        // Centred, moved left when the unit needs the room.
        int x = r.left() + (r.width() - sz.width()) / 2;
        // The centred x is moved left so the value ends before the unit, but never past r's left
        // edge.
        x = std::max(std::min(x, right - sz.width() + 1), r.left());
        const int y = band.top() + (band.height() - sz.height()) / 2;
        a.Box[MarkerValue] = QRect(x, y, sz.width(), sz.height());
    }
    return a;
}

QSize TMonitorGauge::minimumSizeHint() const
{
    // Room for every shown text with the value at half its size: smaller tiles would
    // draw their texts over each other, so the grid scrolls instead.
    auto lineHeight = [&](int i) { return shown(Markers[i]) ? QFontMetrics(Markers[i].Font).height() : 0; };
    // This repeats Arrange's channel offset: with BorderWidth 3 the channel needs 28 px above it
    // even when the device line is shorter.
    const int topBand = std::max(lineHeight(MarkerDev), shown(Markers[MarkerTitle]) ? 35 - BorderWidth - 2 - 2 : 0)
                        + lineHeight(MarkerTitle);
    const int timeHeight = shown(Markers[MarkerMeasTime]) ? textSize(Markers[MarkerMeasTime].Font, drawnText(Markers[MarkerMeasTime])).height() : 0;
    const int bottomBand = std::max(timeHeight, lineHeight(MarkerParam));
    QFont half = Markers[MarkerValue].Font;
    // The value counts at half its configured size but not below 7 points; a pixel-sized font
    // keeps its full height.
    if (half.pointSizeF() > 0)
        half.setPointSizeF(std::max(half.pointSizeF() / 2, qreal(kSmallestValuePoints)));
    const int valueHeight = QFontMetrics(half).height();
    // Border on both sides plus the vertical insets; the width adds 8 more for the 4-px side
    // insets.
    const int frame = 2 * BorderWidth + 4 + 2;
    const int timeWidth = shown(Markers[MarkerMeasTime]) ? textSize(Markers[MarkerMeasTime].Font, drawnText(Markers[MarkerMeasTime])).width() : 0;
    // The tile is never hinted below 50×30, the same per-cell size BuildGrid reserves.
    return QSize(std::max(50, timeWidth + frame + 8), std::max(30, topBand + valueHeight + bottomBand + frame));
}

void TMonitorGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QRectF face = faceRect();
    p.setPen(Qt::NoPen);
    p.setBrush(BorderColor);
    // The border colour fills the whole rounded rectangle and the face is drawn over it, so the
    // border shows as the ring left by faceRect's inset.
    p.drawRoundedRect(outer, 6, 6);
    if (Gradient) {
        // The gradient runs top to bottom, with its middle colour at half height.
        QLinearGradient g(face.topLeft(), face.bottomLeft());
        g.setColorAt(0, GradientStart);
        g.setColorAt(0.5, GradientMid);
        g.setColorAt(1, GradientEnd);
        p.setBrush(g);
    } else {
        p.setBrush(FaceColor);
    }
    p.drawRoundedRect(face, 4, 4);

    const Arrangement a = Arrange();
    // The alignments are indexed by marker number, so their order must follow the marker
    // constants.
    const int flags[6] = {Qt::AlignCenter, Qt::AlignRight | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignBottom,
                          Qt::AlignRight | Qt::AlignBottom, Qt::AlignLeft | Qt::AlignTop, Qt::AlignLeft | Qt::AlignTop};
    for (int i = 0; i < 6; ++i) {
        if (!shown(Markers[i]) || a.Box[i].isEmpty())
            continue;
        p.setFont(a.Font[i]);
        p.setPen(Markers[i].Color);
        p.drawText(a.Box[i], flags[i], a.Text[i]);
    }
}

// ---- TChViz ----

TChViz::TChViz(QWidget *parent) : QFrame(parent)
{
    // A tile is a 5-px margin around a filled panel that holds one gauge, with a one-item context
    // menu that opens the options window.
    setObjectName(QStringLiteral("ChViz"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    RzPanel1 = new QFrame(this);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    RzPanel1->setAutoFillBackground(true);
    QPalette pal = RzPanel1->palette();
    pal.setColor(QPalette::Window, ColorFromValue(15987699));
    RzPanel1->setPalette(pal);
    auto *inner = new QVBoxLayout(RzPanel1);
    inner->setContentsMargins(0, 0, 0, 0);
    ChartMonitor = new TMonitorGauge(RzPanel1);
    inner->addWidget(ChartMonitor);
    outer->addWidget(RzPanel1);

    PopupMenuMonitor = new QMenu(this);
    PopupMenuMonitor->setObjectName(QStringLiteral("PopupMenuMonitor"));
    NEditor = PopupMenuMonitor->addAction(QStringLiteral("Настройка отображения"));
    NEditor->setObjectName(QStringLiteral("NEditor"));
    connect(NEditor, &QAction::triggered, this, &TChViz::NEditorClick);
    ChartMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
    // The item's enabled state is set again at each popup, so a change of AdminMode applies
    // without building the tile again.
    connect(ChartMonitor, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        PopupMenuMonitorPopup();
        PopupMenuMonitor->popup(ChartMonitor->mapToGlobal(pos));
    });
    // ApplyLanguage may set the item's text; if it leaves it empty, the built-in text is put back.
    ApplyLanguage(this);
    if (NEditor->text().isEmpty())
        NEditor->setText(QStringLiteral("Настройка отображения"));
}

QSize TChViz::minimumSizeHint() const
{
    // At least 50 by 30, and what the dial's texts need.
    return QFrame::minimumSizeHint().expandedTo(QSize(50, 30));
}

void TChViz::PopupMenuMonitorPopup()
{
    NEditor->setEnabled(AdminMode.load());
}

void TChViz::NEditorClick()
{
    OpenOptionsFromMonitor();
}

// ---- TMonitorFrm ----

TMonitorFrm::TMonitorFrm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MonitorFrm"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // The scroll area resizes GridPane to fit until GridPane's minimum size, set in BuildGrid, is
    // larger than the pane.
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    GridPane = new QWidget;
    GridPane->setObjectName(QStringLiteral("GridPane"));
    grid_ = new QGridLayout(GridPane);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    ScrollBox1->setWidget(GridPane);
    l->addWidget(ScrollBox1);
}

TMonitorFrm::~TMonitorFrm()
{
    // Nothing may paint into a freed grid.
    if (TheModelServices.Monitor == this)
        TheModelServices.Monitor = nullptr;
    // The main window may be gone by this point, hence the null check.
    if (ZARVI_MAIN)
        ZARVI_MAIN->ForgetMonitor(this);
}

void TMonitorFrm::ShowValue(int index, const QString &value, unsigned colour, const QDateTime &time,
                            const QString &hint)
{
    // Swaps bytes 0 and 2: 0x112233 becomes 0x332211, turning a colour with red in the high byte
    // into the low-byte-red form ColorFromValue expects.
    const unsigned bgr = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    ShowValue(index, value, int(bgr), time, hint);
}

bool TMonitorFrm::IsStateKind(const QString &kind)
{
    return kind == QStringLiteral("Состояние") || kind == QStringLiteral("Стан") || kind == QStringLiteral("State");
}

int TMonitorFrm::ShownErrorCode(int lastErrorCode)
{
    // Codes other than these three come back unchanged.
    switch (lastErrorCode) {
    case 32764: return 32756;
    case 32763: return 32755;
    case 32762: return 0;
    default: return lastErrorCode;
    }
}

QString TMonitorFrm::InitialValueText(const QString &kind, double value, float accuracy, int digitization, int level)
{
    // For a state kind, the value is compared with accuracy as a float and with digitization as a
    // double; any other value shows as "-".
    if (IsStateKind(kind)) {
        if (float(value) == accuracy)
            return QStringLiteral("On");
        if (value == double(digitization))
            return QStringLiteral("Off");
        return QStringLiteral("-");
    }
    // At levels 2 and 3 a zero value shows no text at all.
    if ((level == 2 || level == 3) && value == 0.0)
        return QString();
    return FormatValue(ShownNumber(value, 'g', 15));
}

QString TMonitorFrm::FormatValue(const QString &text)
{
    const QLocale loc = ShownLocale();
    bool ok = false;
    const double v = loc.toDouble(text.trimmed(), &ok);
    // Text that does not parse in the shown locale, parses to zero or is not finite is returned as
    // given, so "On", "-" and empty texts pass through.
    if (!ok || v == 0.0 || !std::isfinite(v))
        return text;
    const int digits = MonitorDigit < 1 ? 0 : ClampMonitorDigit(MonitorDigit);
    // Half away from zero, as the format patterns round.
    const float f = float(v);
    const double scale = std::pow(10.0, digits);
    const double rounded = std::round(double(f) * scale) / scale;
    return loc.toString(rounded, 'f', digits);
}

QString TMonitorFrm::TimeText(const QDateTime &time)
{
    // No time (nothing read): no text, not a line break of two empty halves.
    if (!time.isValid())
        return QString();
    // drawnText strips the carriage return again before drawing.
    return ShownDate(time.date()) + QStringLiteral("\n\r") + ShownTime(time.time(), MonitorShowSecond);
}

void TMonitorFrm::GridSize(int n, int columns, int &cols, int &rows)
{
    const unsigned c = unsigned(columns);
    const unsigned un = unsigned(n);
    // The comparison is unsigned, so negative columns count as very large and give one row: n = 5,
    // columns = −1 gives 5×1, and n = 10, columns = 4 gives 4 columns by 3 rows.
    if (c < un) {
        if (c == 0) {
            cols = 1;
            rows = 1;
        } else {
            cols = int(c);
            rows = int((un + c - 1) / c);
        }
    } else {
        rows = 1;
        cols = n;
    }
}

// Old tiles are deleted first, then this frame moves into host, replacing whatever host held. Host
// stays hidden until every tile is added.
void TMonitorFrm::BuildGrid(QWidget *host, const std::vector<MonitorTileInit> &tiles)
{
    for (TChViz *t : tiles_)
        delete t;
    tiles_.clear();

    int cols = 0;
    int rows = 0;
    GridSize(int(tiles.size()), CountColMonitor.load(), cols, rows);

    if (host) {
        host->hide();
        // The previous grid (and anything else the panel held) goes.
        for (QWidget *w : host->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w != this)
                delete w;
        // The frame is reparented before it goes into the host's layout, so the deletion loop
        // above spared it.
        setParent(host);
        if (host->layout() == nullptr) {
            auto *l = new QVBoxLayout(host);
            l->setContentsMargins(0, 0, 0, 0);
        }
        host->layout()->addWidget(this);
    }
    // Old stretch factors would keep empty rows and columns.
    for (int i = 0; i < grid_->rowCount(); ++i)
        grid_->setRowStretch(i, 0);
    for (int i = 0; i < grid_->columnCount(); ++i)
        grid_->setColumnStretch(i, 0);
    for (int i = 0; i < cols; ++i)
        grid_->setColumnStretch(i, 1);
    for (int i = 0; i < rows; ++i)
        grid_->setRowStretch(i, 1);

    int i = 0;
    for (const MonitorTileInit &init : tiles) {
        auto *tile = new TChViz(GridPane);
        TMonitorGauge *g = tile->ChartMonitor;
        if (!init.SetMonFile.isEmpty() && QFileInfo::exists(init.SetMonFile)) {
            g->LoadFromFile(init.SetMonFile);
        } else {
            tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            g->Gradient = MonitorGradient;
            g->GradientStart = ColorFromValue(MonitorStartColor);
            g->GradientMid = ColorFromValue(MonitorMidColor);
            g->GradientEnd = ColorFromValue(MonitorEndColor);
            g->FaceColor = ColorFromValue(MonitorStartColor);
        }
        // Past the grid's cells (columns of 0 give a 1 x 1 grid) tiles continue in rows.
        const int c = cols > 0 ? i % cols : 0;
        const int r = cols > 0 ? i / cols : i;
        grid_->addWidget(tile, r, c);
        tile->show();
        for (int m = 0; m < MarkerCount; ++m) {
            // The value marker is always visible; the others follow MonitorActive.
            g->Markers[m].Visible = MonitorActive[m] || m == MarkerValue;
            g->Markers[m].Font = markerFont(MonitorFonts[m]);
            g->Markers[m].Color = ColorFromValue(MonitorFonts[m].Color);
        }
        g->Markers[MarkerTitle].Text = init.Channel;
        g->Markers[MarkerDev].Text = init.Device;
        g->Markers[MarkerMeas].Text = init.Unit;
        g->Markers[MarkerParam].Text = init.Param;
        g->Markers[MarkerValue].Text = init.Value;
        // No value read yet: no time.
        g->Markers[MarkerMeasTime].Text.clear();
        g->updateGeometry();  // its least size follows its texts
        g->update();
        tiles_.push_back(tile);
        ++i;
        // 3 rows by 4 columns give 220×110; these totals use the final rows and cols, so every
        // pass sets the same sizes.
        const int minH = rows * 30 + 20;
        const int minW = cols * 50 + 20;
        // The frame keeps room for its tiles (below their least sizes, those of their
        // texts, the grid scrolls), but never more than a third of the screen: a grid of
        // many rows scrolls in the monitor pane instead of making the main window taller
        // than the screen.
        if (minH < 3000 && minW < 3000) {
            const QScreen *shownOn = screen();
            // With no screen, the area is three times the minimum, so the caps equal the minimums.
            const QRect area = shownOn ? shownOn->availableGeometry() : QRect(0, 0, 3 * minW, 3 * minH);
            const int capW = area.width() / 3, capH = area.height() / 3;
            setMinimumSize(std::min(minW, capW), std::min(minH, capH));
            // GridPane gets a minimum only past the cap, and then the scroll area scrolls;
            // otherwise it is 0 and the tiles fill the pane.
            GridPane->setMinimumSize(minW > capW ? minW : 0, minH > capH ? minH : 0);
        }
    }
    if (host)
        host->show();
}

void TMonitorFrm::ShowValue(int index, const QString &value, int color, const QDateTime &time, const QString &hint)
{
    // Updates are also refused when there are more than 1000 tiles.
    if (index < 0 || index >= TileCount() || TileCount() > 1000)
        return;
    TMonitorGauge *g = tiles_[size_t(index)]->ChartMonitor;
    g->Markers[MarkerValue].Text = FormatValue(value);
    g->Markers[MarkerValue].Color = ColorFromValue(color);
    g->Markers[MarkerMeasTime].Text = TimeText(time);
    g->setToolTip(hint);
    // A new time text changes the gauge's least width, hence updateGeometry.
    g->updateGeometry();
    g->update();
}

void TMonitorFrm::SetIndicatorTexts(int index, const QString &device, const QString &unit, const QString &param,
                                    const QString &channel)
{
    if (index < 0 || index >= TileCount() || TileCount() > 1000)
        return;
    TMonitorGauge *g = tiles_[size_t(index)]->ChartMonitor;
    // A text of exactly "0" keeps the tile's current text, so "0" itself can never be set.
    const QString keep = QStringLiteral("0");
    if (device != keep)
        g->Markers[MarkerDev].Text = device;
    if (unit != keep)
        g->Markers[MarkerMeas].Text = unit;
    if (param != keep)
        g->Markers[MarkerParam].Text = param;
    if (channel != keep)
        g->Markers[MarkerTitle].Text = channel;
    g->update();
}
