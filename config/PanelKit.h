#pragma once

// Pieces the property panels share: named controls with their texts, the history window
// units, the chart themes, the common left-axis title, a channel's line look, and the
// status line that shows a failed save.

#include "core/ConnectKind.h"
#include "gui/Widgets.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class IniFile;
class KlChannel;
class QComboBox;
class QDoubleSpinBox;
class QCheckBox;
class QSpinBox;

// Named controls with their built-in (Russian) text; the language file replaces it.
QLabel *NamedLabel(const char *name, const char *text, QWidget *parent);
QCheckBox *NamedCheck(const char *name, const char *text, QWidget *parent);
// A whole-number field (config/NumberField.h) lo..hi.
QSpinBox *NamedSpin(const char *name, QWidget *parent, int lo, int hi, int value);

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class TextField;
class MemoField;
// The group "Диапазон отображения" (RzGroupBox4) with the count RzSpinEditlInterval
// (1..max) and the unit box RzComboBoxlMeasInterval.
QGroupBox *RangeGroup(QWidget *parent, int max, QSpinBox *&count, QComboBox *&unit);
// A name edit (at most 50 characters) and a description memo (at most 512) under their
// labels, filling panel; both applied when their edits end (config/TextField.h).
void NameTab(QWidget *panel, const char *nameLabel, const char *nameEdit, const char *dscrLabel, const char *dscrEdit,
             TextField *&name, MemoField *&description);
// A memo keeps at most max characters: longer text (typed or pasted) is cut, and stays
// typed text.
void LimitText(QPlainTextEdit *memo, int max);

// The five units of a history window from the language file ([Common] MsgYear ...),
// index = unit (0 years, 1 months, 2 days, 3 hours, 4 minutes).
QStringList IntervalUnitTexts();
// Refills a unit box with them, keeping nothing selected.
void FillIntervalUnits(QComboBox *box);
// Start of a history window of span days ending now.
QDateTime HistoryStart(double spanDays, const QDateTime &now = QDateTime::currentDateTime());

// The chart themes the theme boxes list (fixed names of the chart package's themes).
QStringList ChartThemeNames();
// The theme an item applies: item 0 applies item 5; an index outside the list, item 0's.
int ChartThemeApplied(int item);
// A stored theme index, or 0 when it is outside the list.
int ChartThemeItem(int stored);

// A decimal field (config/NumberField.h) of the chart bounds and working ranges.
QDoubleSpinBox *NumberEdit(const char *name, QWidget *parent, double value);

// The SMS number mask of the panels ("+00!\\(999\\)000-0000;1;_" of the form) in Qt's
// letters: the form's 0 (a digit required) is Qt's 9, its 9 (a digit allowed) Qt's 0.
extern const QString kSmsMask;
// The number as stored: the mask's literals kept and a blank for every empty place
// ("+  (   )   -    " when nothing is typed).
QString SmsText(const class QLineEdit *edit);

// A colour box: standard and extended colours, each item carrying its colour value
// (0x00BBGGRR), and a last item that opens the colour dialog for any other colour.
QComboBox *ColourBox(const char *name, QWidget *parent);
// Selects the value's item (added when the list lacks it).
void SetColourBoxValue(QComboBox *box, int colour);
int ColourBoxValue(const QComboBox *box);

// The kind a connection-kind box (its items in the kinds' order) shows; serial while it
// shows none.
ConnectKind ChosenConnectKind(const QComboBox *box);

// The kind is a state ("Состояние", "Стан" or "State": the three interface languages).
bool IsStateKind(const QString &kind);

// The left-axis title of a set of channels: the kind, ", " and the unit (the kind alone
// without a unit) shared by all of them; empty as soon as one has no kind or two differ.
class AxisTitle {
public:
    void Add(const KlChannel &channel);
    QString Text() const { return text_; }

private:
    QString text_;
    bool mixed_ = false;
};

// A random chart colour: red, green and blue each 0..254, value red + 256 green + 65536 blue.
int RandomChartColour();
// The colour of a channel's line while its section names none: red, green and blue each
// 0..254, scattered by the channel's id, so a line keeps its colour from one draw (and one
// start) to the next without anything being written.
int ChannelChartColour(int channelIdx);
// The line look of a channel from [CHANNEL_n]: "ColorChartCh" (ChannelChartColour when
// missing or -1), "WidthLineChartCh" (2), "StyleLineChartCh" (0). Reads only: drawing a
// line writes nothing.
struct LineLook {
    int Colour = 0;
    int Width = 2;
    int Style = 0;
};
LineLook ReadLineLook(const IniFile &settings, int channelIdx);

// The pen style of a "StyleLineChartCh" value: 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot,
// any other solid.
Qt::PenStyle LinePenStyle(int style);

// Writes one key of Settings.ini through a settings object of its own; false when the
// file could not be saved.
bool WriteSettingsKey(const QString &section, const QString &key, const QString &value);
bool WriteSettingsInt(const QString &section, const QString &key, int value);
bool WriteSettingsFloat(const QString &section, const QString &key, double value);

// What a failed save wrote to: a model object's row and settings section, its row only,
// or Settings.ini only.
enum class SaveTarget { Model, Database, SettingsFile };

// The panel's status line. Saves are reported to it: a failure marks the field, shows
// the reason until a later save succeeds and writes the log line naming the row; a
// success clears the marks and the line. No message box: a person goes on typing.
class PanelStatus : public QLabel {
    Q_OBJECT
public:
    // section: of the texts; empty: the class name of the parent window.
    PanelStatus(const QString &section, QWidget *parent);
    // The outcome of one save of what field edits (field may be null); what names the
    // row or section in the log ("CHANNELS 12", "[CHANNEL_12]"). Returns ok.
    bool Report(bool ok, QWidget *field, SaveTarget target, const QString &what);
    // Shows a notice that is no save failure (a sound file that is missing).
    void Notice(const QString &text);
    // An edit the panel does not take (nothing is stored): the field is marked and the
    // reason shown, until a later save succeeds or Clear.
    void Refuse(QWidget *field, const QString &reason);
    void Clear();
    bool Failed() const { return failed_; }
    // KlChannel::SaveSettings / KlDevice::SaveSettings reported against field.
    bool SaveChannel(KlChannel *channel, QWidget *field);
    bool SaveDevice(class KlDevice *device, QWidget *field);
    // Fields marked now.
    std::vector<QWidget *> Marked() const;

private:
    void mark(QWidget *field, const QString &text);

    QString section_;
    std::vector<QPointer<QWidget>> marked_;
    bool failed_ = false;
};
