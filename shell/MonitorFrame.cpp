#include "shell/MonitorFrame.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "gui/Language.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLinearGradient>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

// Opens the options window (the tile's "display settings" item).
void OpenOptionsFromMonitor();

QColor ColorFromValue(int value)
{
    const unsigned v = unsigned(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

namespace {

QLocale userLocale()
{
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

QChar separatorOf(const QString &format, QChar fallback)
{
    for (QChar c : format)
        if (!c.isLetter() && !c.isSpace())
            return c;
    return fallback;
}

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
    const char *placeholders[6] = {"210,0", "1", "2", "3", "4", "5"};
    for (int i = 0; i < 6; ++i) {
        Markers[i].Text = QString::fromLatin1(placeholders[i]);
        Markers[i].Font = QFont(QStringLiteral("DS-Digital"), i == 0 ? 25 : 10);
        Markers[i].Color = Qt::black;
    }
    setMouseTracking(true);
}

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

void TMonitorGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const int bw = std::min(BorderWidth, std::min(width(), height()) / 4);
    const QRectF face = outer.adjusted(bw, bw, -bw, -bw);
    p.setPen(Qt::NoPen);
    p.setBrush(BorderColor);
    p.drawRoundedRect(outer, 6, 6);
    if (Gradient) {
        QLinearGradient g(face.topLeft(), face.bottomLeft());
        g.setColorAt(0, GradientStart);
        g.setColorAt(0.5, GradientMid);
        g.setColorAt(1, GradientEnd);
        p.setBrush(g);
    } else {
        p.setBrush(FaceColor);
    }
    p.drawRoundedRect(face, 4, 4);

    const QRect r = face.toRect().adjusted(4, 2, -4, -2);
    auto draw = [&](int i, const QRect &box, int flags) {
        const Marker &m = Markers[i];
        if (!m.Visible || m.Text.isEmpty())
            return;
        QString t = m.Text;
        t.remove(QLatin1Char('\r'));
        p.setFont(m.Font);
        p.setPen(m.Color);
        p.drawText(box, flags, t);
    };
    draw(5, r, Qt::AlignLeft | Qt::AlignTop);
    draw(4, QRect(r.left() + 10 - 4, face.top() + 35 - bw - 2, r.width(), r.height()).intersected(r),
         Qt::AlignLeft | Qt::AlignTop);
    draw(0, r, Qt::AlignCenter);
    {
        // The unit sits at 90 % of the width, 45 % of the height (its left edge there).
        const int x = int(face.left() + face.width() * 0.9);
        const int y = int(face.top() + face.height() * 0.45);
        draw(1, QRect(x - 2 * r.width(), y - r.height(), 2 * r.width(), 2 * r.height()),
             Qt::AlignRight | Qt::AlignVCenter);
    }
    draw(2, r, Qt::AlignLeft | Qt::AlignBottom);
    draw(3, r, Qt::AlignRight | Qt::AlignBottom);
}

// ---- TChViz ----

TChViz::TChViz(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ChViz"));
    setMinimumSize(50, 30);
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
    connect(ChartMonitor, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        PopupMenuMonitorPopup();
        PopupMenuMonitor->popup(ChartMonitor->mapToGlobal(pos));
    });
    ApplyLanguage(this);
    if (NEditor->text().isEmpty())
        NEditor->setText(QStringLiteral("Настройка отображения"));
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
    if (ZARVI_MAIN && ZARVI_MAIN->MonitorFrame == this)
        ZARVI_MAIN->MonitorFrame = nullptr;
}

void TMonitorFrm::ShowValue(int index, const QString &value, unsigned colour, const QDateTime &time,
                            const QString &hint)
{
    const unsigned bgr = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    ShowValue(index, value, int(bgr), time, hint);
}

bool TMonitorFrm::IsStateKind(const QString &kind)
{
    return kind == QStringLiteral("Состояние") || kind == QStringLiteral("Стан") || kind == QStringLiteral("State");
}

QString TMonitorFrm::InitialValueText(const QString &kind, double value, float accuracy, int digitization, int level)
{
    if (IsStateKind(kind)) {
        if (float(value) == accuracy)
            return QStringLiteral("On");
        if (value == double(digitization))
            return QStringLiteral("Off");
        return QStringLiteral("-");
    }
    if ((level == 2 || level == 3) && value == 0.0)
        return QString();
    return FormatValue(userLocale().toString(value, 'g', 15));
}

QString TMonitorFrm::FormatValue(const QString &text)
{
    const QLocale loc = userLocale();
    bool ok = false;
    const double v = loc.toDouble(text.trimmed(), &ok);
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
    const QLocale loc;
    const QChar ds = separatorOf(loc.dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
    const QChar ts = separatorOf(loc.timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
    const QString date = QStringLiteral("dd") + ds + QStringLiteral("MM") + ds + QStringLiteral("yy");
    const QString tm = MonitorShowSecond ? QStringLiteral("hh") + ts + QStringLiteral("mm") + ts + QStringLiteral("ss")
                                         : QStringLiteral("hh") + ts + QStringLiteral("mm");
    return time.toString(date) + QStringLiteral("\n\r") + time.toString(tm);
}

void TMonitorFrm::GridSize(int n, int columns, int &cols, int &rows)
{
    const unsigned c = unsigned(columns);
    const unsigned un = unsigned(n);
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
            g->Markers[m].Visible = MonitorActive[m] || m == MarkerValue;
            g->Markers[m].Font = markerFont(MonitorFonts[m]);
            g->Markers[m].Color = ColorFromValue(MonitorFonts[m].Color);
        }
        g->Markers[MarkerTitle].Text = init.Channel;
        g->Markers[MarkerDev].Text = init.Device;
        g->Markers[MarkerMeas].Text = init.Unit;
        g->Markers[MarkerParam].Text = init.Param;
        g->Markers[MarkerValue].Text = init.Value;
        g->update();
        tiles_.push_back(tile);
        ++i;
        const int minH = rows * 30 + 20;
        const int minW = cols * 50 + 20;
        if (minH < 3000 && minW < 3000)
            GridPane->setMinimumSize(minW, minH);
    }
    if (host)
        host->show();
}

void TMonitorFrm::ShowValue(int index, const QString &value, int color, const QDateTime &time, const QString &hint)
{
    if (index < 0 || index >= TileCount() || TileCount() > 1000)
        return;
    TMonitorGauge *g = tiles_[size_t(index)]->ChartMonitor;
    g->Markers[MarkerValue].Text = FormatValue(value);
    g->Markers[MarkerValue].Color = ColorFromValue(color);
    g->Markers[MarkerMeasTime].Text = TimeText(time);
    g->setToolTip(hint);
    g->update();
}

void TMonitorFrm::SetIndicatorTexts(int index, const QString &device, const QString &unit, const QString &param,
                                    const QString &channel)
{
    if (index < 0 || index >= TileCount() || TileCount() > 1000)
        return;
    TMonitorGauge *g = tiles_[size_t(index)]->ChartMonitor;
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
