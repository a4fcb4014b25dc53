#pragma once

// The chart tab that the channel, domain, device and network panels share: vertical
// scale (automatic, or manual bounds), theme, 3D, marks and points. Each setting is written
// into the shown object's settings section, one key per change, and then applies to the
// main chart; one not written shows the stored setting again and leaves the chart as it
// was. Nothing is written while the panel fills itself.

#include <QObject>
#include <QString>
#include <functional>

class IniFile;
class PanelHost;
class PanelStatus;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QWidget;

struct ChartLookSpec {
    QString MessageSection;   // section of "MsgUpperLessBottom": the panel's class
    QString Key3D;            // "3DChartCh", "3DChartDom", "3DChartDev", "3DChartNet"
    QString KeyTheme;         // "ThemeCh" ...
    QString KeyMarker;        // "MarkerChartCh" ...
    QString KeyPoints;        // "PointsChartCh" ...
    // The automatic-scale handler sets the axis also while the panel fills itself (all
    // panels but the channel's, whose handler does nothing at all then).
    bool AutoActsWhileLoading = true;
};

class ChartLookControls : public QObject {
    Q_OBJECT
public:
    // Builds the controls into layout (parents: page). loading is the panel's flag.
    ChartLookControls(const ChartLookSpec &spec, PanelHost *host, PanelStatus *status, const bool *loading,
                      QWidget *page, QBoxLayout *layout);

    // Settings section of the object shown ("CHANNEL_12", "Net" ...); set by the fill.
    QString Section;
    // Rebuilds the panel's series (the theme handler's last step).
    std::function<void()> ShowChart;
    // After a bound was written (the domain panel reloads its channels' history).
    std::function<void()> BoundWritten;

    // Fill steps, with the panel's Loading set: the theme list, then the keys of the
    // section (bounds, automatic scale when the maximum is above the minimum, 3D, theme,
    // marks, points); a stored theme outside the list shows item 0.
    void FillThemes();
    void FillKeys(const IniFile &settings);

    void ChartBoardAutoClick();
    // What the automatic-scale box shows reaches the chart's left axis and the bound edits;
    // nothing is written (the panels' fills end with it).
    void ApplyAutoScale();
    void ChartBoardHighChange();
    void ChartBoardLowChange();
    void ComboBoxThemeChange();
    void CheckBox3DClick();
    void CheckBoxMarkerClick();
    void CheckBoxPointsClick();

    QGroupBox *RzGroupBox6 = nullptr;  // "Масштаб по вертикали"
    QCheckBox *ChartBoardAuto = nullptr;
    QLabel *LabelHigh = nullptr;
    QDoubleSpinBox *ChartBoardHigh = nullptr;
    QLabel *LabelLow = nullptr;
    QDoubleSpinBox *ChartBoardLow = nullptr;
    QGroupBox *RzGroupBox1 = nullptr;  // "Дополнительно"
    QLabel *LabelTheme = nullptr;
    QComboBox *ComboBoxTheme = nullptr;
    QCheckBox *CheckBox3D = nullptr;
    QCheckBox *CheckBoxMarker = nullptr;
    QCheckBox *CheckBoxPoints = nullptr;

private:
    bool loading() const { return *loading_; }
    bool write(QWidget *field, const QString &key, const QString &value);
    // A switch not written shows the stored state again (the one it had before the click).
    static void showStoredSwitch(QCheckBox *box);
    // Sets both bounds so that the axis never has its minimum above its maximum.
    void applyBounds(double low, double high);
    // A bound not stored: the fields and the axis show the stored bounds again.
    void showStoredBounds();

    ChartLookSpec spec_;
    PanelHost *host_;
    PanelStatus *status_;
    const bool *loading_;
    double storedLow_ = 0;
    double storedHigh_ = 0;
    int storedTheme_ = 0;
};
