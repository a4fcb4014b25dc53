#pragma once

#include "core/ModelViews.h"

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QVector>
#include <vector>

class QAction;
class QGridLayout;
class QMenu;
class QScrollArea;
class QTreeWidget;

// Platform colour value (0x00BBGGRR) to a Qt colour.
QColor ColorFromValue(int value);

// The tile's dial: a face (plain or gradient), a frame and six text markers at fixed
// places. It stands in for the chart component of a tile.
class TMonitorGauge : public QWidget {
    Q_OBJECT
public:
    struct Marker {
        QString Text;
        QFont Font;
        QColor Color;
        bool Visible = true;
    };
    explicit TMonitorGauge(QWidget *parent = nullptr);

    Marker Markers[6];
    QColor FaceColor;
    bool Gradient = false;
    QColor GradientStart, GradientMid, GradientEnd;
    QColor BorderColor;
    int BorderWidth = 7;

    // Reads a stored tile look ("SetMon_" file); only the keys this dial knows bind.
    void LoadFromFile(const QString &path);

    // Where each marker is drawn at the dial's present size, in what font and with what
    // text: the device and channel name at the top, the kind and time at the bottom and
    // the value with its unit between them, never over one another (the value is drawn
    // smaller, long names are cut with an ellipsis). An empty box: not drawn.
    struct Arrangement {
        QRect Box[6];
        QFont Font[6];
        QString Text[6];
    };
    Arrangement Arrange() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QRectF faceRect() const;
};

// One indicator tile.
class TChViz : public QFrame {
    Q_OBJECT
public:
    explicit TChViz(QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

    QFrame *RzPanel1 = nullptr;
    TMonitorGauge *ChartMonitor = nullptr;
    QMenu *PopupMenuMonitor = nullptr;
    QAction *NEditor = nullptr;

    void PopupMenuMonitorPopup();
    void NEditorClick();
};

// What a tile shows when it is built.
struct MonitorTileInit {
    QString Device;     // device short name
    QString Unit;
    QString Param;      // the channel's kind
    QString Channel;    // channel name
    QString Value;      // initial value text (before FormatValue)
    QString SetMonFile; // path of the stored tile look; used when it exists
};

// The grid of indicator tiles below the main chart.
class TMonitorFrm : public QWidget, public MonitorView {
    Q_OBJECT
public:
    explicit TMonitorFrm(QWidget *parent = nullptr);
    ~TMonitorFrm() override;

    // Builds the tiles of the selected tree level into host, the main window's monitor
    // panel (empties the list first).
    void BuildMonitors(QTreeWidget *tree, QWidget *host);
    // color: platform colour value (0x00BBGGRR).
    void ShowValue(int index, const QString &value, int color, const QDateTime &time, const QString &hint);
    // The model's entry: colour 0xRRGGBB.
    void ShowValue(int index, const QString &value, unsigned colour, const QDateTime &time,
                   const QString &hint) override;
    void SetIndicatorTexts(int index, const QString &device, const QString &unit, const QString &param,
                           const QString &channel);
    static QString FormatValue(const QString &text);
    // The time text of a tile: date, line feed, carriage return, time.
    static QString TimeText(const QDateTime &time);
    // The initial value text of a channel's tile.
    static QString InitialValueText(const QString &kind, double value, float accuracy, int digitization,
                                    int level);
    static bool IsStateKind(const QString &kind);
    // The error a tile shows for a channel's newest open error: above or below the working
    // range as such, a device fault as none.
    static int ShownErrorCode(int lastErrorCode);
    // Grid size for n tiles and the column setting (compared as unsigned numbers).
    static void GridSize(int n, int columns, int &cols, int &rows);

    // Moves this frame into the host panel (freeing what the host held) and lays out the
    // tiles; index of each tile = its position in the list.
    void BuildGrid(QWidget *host, const std::vector<MonitorTileInit> &tiles);

    int TileCount() const { return int(tiles_.size()); }
    TChViz *Tile(int index) const { return tiles_.at(size_t(index)); }

    QScrollArea *ScrollBox1 = nullptr;
    QWidget *GridPane = nullptr;

private:
    QGridLayout *grid_ = nullptr;
    std::vector<TChViz *> tiles_;
};
