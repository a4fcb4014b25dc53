#pragma once

// The channel property panel: one channel of the selected channel node, in five tabs
// (information, parameters, chart, data, alarms). Every edit is stored in the channel and
// saved (its row and settings section); a number, the name or the description when its
// edit ends (config/NumberField.h, config/TextField.h), a line at each change (KeyField);
// the sound files and the chart look are single keys of [CHANNEL_n]. A change not stored
// goes back to the stored value, in the channel, its row, its settings and the panel, and
// the status line says why. Editing needs administrator mode; the data tab is read-only.

#include "config/PropertyPanel.h"
#include "config/TextField.h"
#include "core/ModelViews.h"

#include <functional>

enum class DbServerState : int;
class ChartLookControls;
class HistoryTableModel;
class KlChannel;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QSpinBox;
class QTableView;
class QToolButton;

class TChanOptions : public TPropertyPanel, public ChannelPanelView {
    Q_OBJECT
public:
    enum Tab { TabInfo = 0, TabParams = 1, TabChart = 2, TabData = 3, TabAlarm = 4 };

    explicit TChanOptions(PanelHost *host, QWidget *parent = nullptr);
    ~TChanOptions() override;

    // Fills the panel from the channel and shows it inside host; nothing without both.
    void ShowChannel(QWidget *host, KlChannel *channel);
    // The model goes: the panel lets go of its channel.
    void Forget();
    // A person chose another node: the data tab starts afresh, with no row chosen.
    void ForgetChosenRow();

    // ChannelPanelView: the store's last-request and last-save times reach the panel.
    KlChannel *Channel() const override { return Channel_; }
    Page ActivePage() const override;
    void SetLastRequest(const QString &text) override;
    void SetLastSaveToDB(const QString &text) override;
    void ReloadHistory() override;
    // What a read of the data tab's rows off the window's thread brought
    // (PanelHost::ReadHistoryBeside): the table shows the channel's rows anew (more: with
    // those that follow), and the tab says when the server does not answer or cannot be
    // reached, in the status bar's word.
    void HistoryRead(KlChannel *channel, bool more, DbServerState state);

    // Handlers (bound to their controls; public for the main window and tests).
    void PageControlChange();
    void ChRequestClick();
    void RzComboBoxParamChange();
    // Handlers of the lines stored at each change: false when the change is not stored.
    bool RzEditUnitChange();
    // The edit of the description or the name ended: false when it is not taken.
    bool ChDescrChange();
    bool ChNameChange();
    void FactoryNameChannelChange();
    bool RzEditSerialNumbChChange();
    void DevChannelChange();
    void EditStateOnChange();
    void EditStateOffChange();
    void WRHChange();
    void WRLChange();
    void WaitAnswerChange();
    void DevRqstIntChange();
    void ChSaveToDBClick();
    void AlarmSoundChnClick();
    void AlarmEmailChnClick();
    void AlarmSMSChnClick();
    bool RzMaskEditAlarmEmailChChange();
    bool RzMaskEditAlarmSMSChChange();
    void GroupMonitorChange(int index, bool checked);
    void GroupChartChange(int index, bool checked);
    bool SoundChange(int which);        // 0 high, 1 low, 2 damage
    void SoundButtonClick(int which);
    void PlaySoundClick(int which);
    void btStopPlayHighClick();
    // The history side.
    void RzSpinEditlIntervalChange();
    void LoadChannelHistory();
    void ShowChannelChart();
    void cbColorChartChChange();
    void ComboBoxStyleChange();
    void WidthLineChartChChange();
    // The tree's polling item flips ChRequest (which runs its handler).
    void FlipRequest();

    // The SMS number as stored: the mask's literals kept, empty places as blanks.
    QString SmsText() const;
    // Picks a sound file (the file dialog; tests replace it).
    std::function<QString(const QString &folder)> PickSoundFile;

    KlChannel *Channel_ = nullptr;

    // Information tab.
    QWidget *RzPanelInfo = nullptr;
    QSpinBox *DevChannel = nullptr;
    QSpinBox *RegModbus = nullptr;
    TextField *ChName = nullptr;
    QPlainTextEdit *FactoryNameChannel = nullptr;
    KeyField *RzEditSerialNumbCh = nullptr;
    MemoField *ChDescr = nullptr;
    QComboBox *RzComboBoxParam = nullptr;
    KeyField *RzEditUnit = nullptr;
    QLabel *LabelOn = nullptr;
    QLabel *LabelOff = nullptr;
    QDoubleSpinBox *EditStateOn = nullptr;
    QSpinBox *EditStateOff = nullptr;  // DIGITIZATION is whole: the field shows what is kept
    // Parameter tab.
    QWidget *RzPanel2 = nullptr;
    QCheckBox *ChRequest = nullptr;
    QSpinBox *RqstPeriod = nullptr;
    QSpinBox *WaitAnswer = nullptr;
    QLineEdit *LastRequest = nullptr;
    QGroupBox *GroupBoxWriteDB = nullptr;
    QCheckBox *ChSaveToDB = nullptr;
    QSpinBox *SaveToDBPeriod = nullptr;
    QLineEdit *LastSaveToDB = nullptr;
    QGroupBox *GroupMonitor = nullptr;
    QCheckBox *MonitorItems[4] = {};
    QComboBox *RzComboBoxlMeasInterval = nullptr;
    QSpinBox *RzSpinEditlInterval = nullptr;
    // Chart tab.
    QWidget *RzPanel3 = nullptr;
    QGroupBox *GroupChart = nullptr;
    QCheckBox *ChartItems[3] = {};
    ChartLookControls *Look = nullptr;
    QComboBox *cbColorChartCh = nullptr;
    QSlider *WidthLineChartCh = nullptr;
    QLabel *LabelWidth = nullptr;
    QComboBox *ComboBoxStyle = nullptr;
    // Data tab.
    QLabel *LabelDataServer = nullptr;  // the server's state while the rows cannot be had
    QTableView *DBGridTableDataChannel = nullptr;
    HistoryTableModel *History = nullptr;
    // Alarm tab.
    QWidget *RzPanelAlarm = nullptr;
    QDoubleSpinBox *WRH = nullptr;
    QDoubleSpinBox *WRL = nullptr;
    QCheckBox *AlarmSoundChn = nullptr;
    QLabel *SoundLabels[3] = {};   // LabelSoundHigh, LabelSoundLow, LabelSoundDamage
    KeyField *SoundEdits[3] = {};  // SoundHigh, SoundLow, SoundDamage
    QToolButton *PlayButtons[3] = {};
    QToolButton *StopButtons[3] = {};
    QCheckBox *AlarmEmailChn = nullptr;
    KeyField *RzMaskEditAlarmEmailCh = nullptr;
    QCheckBox *AlarmSMSChn = nullptr;
    KeyField *RzMaskEditAlarmSMSCh = nullptr;

private:
    void buildInfo(QWidget *panel);
    void buildParams(QWidget *panel);
    void buildChart(QWidget *panel);
    void buildData(QWidget *panel);
    void buildAlarm(QWidget *panel);
    void applyGating();
    void showDataTab(bool active);
    // Opens the channel's history query: here, or off the window's thread by the host.
    void openHistory();
    // The row chosen in the data tab is kept by its time while the table starts over
    // (a refresh, new rows, the query opened again) and chosen again once it is shown,
    // at the same distance from the top of the view; a row gone is forgotten.
    void keepChosenRow();
    void restoreChosenRow();
    int keptChannel_ = -1;
    QDateTime keptTime_;
    int keptColumn_ = 0;
    int keptFromTop_ = 0;
    bool keptPending_ = false;  // the table started over and the row is not chosen again yet
    bool restoring_ = false;
    // The tab's word on the server in the interface's language.
    void showDataServer();
    DbServerState dataServer_{};
    // The channel's line on the main chart reads [from, to]; the chart's time window.
    void loadChart(const QDateTime &from, const QDateTime &to);
    // KlChannel::SaveSettings, reported on the status line against field.
    bool save(QWidget *field);
    // A value or text typed into field taken into the channel and stored; one not stored
    // goes back to the stored one in the channel, its settings, the field and the tree.
    template <class T>
    bool take(QWidget *field, T &slot, T value)
    {
        return takeValue(field, slot, value, [this](QWidget *f) { return save(f); }, [this] { resave(); });
    }
    // The same for a value the channel's row holds: a save refused while the engine still
    // commits the row is taken if it turns out stored (whenStoredLate).
    template <class T>
    bool takeRow(QWidget *field, T KlChannel::*member, T value)
    {
        return takeValue(field, Channel_->*member, value, [this](QWidget *f) { return save(f); }, [this, field, member, value] {
            whenStoredLate(field, [member, value](KlChannel &c) { c.*member = value; }, double(value));
            resave();
        });
    }
    // inRow: the channel's row holds the text (not only its settings section).
    bool takeText(QWidget *field, const QString &typed, QString stored,
                  const std::function<void(KlChannel &, const QString &)> &set, bool inRow = true);
    // The shown channel's row was refused while the engine still commits it: if it turns
    // out stored, the channel (found again by its key) takes it through set, and show runs
    // while this panel still shows that channel. Before the refused change is saved back:
    // that save ends the write's claim.
    void whenStoredLate(std::function<void(KlChannel &)> set, std::function<void()> show);
    // The same, showing shown in field (what is being typed there stays).
    void whenStoredLate(QWidget *field, std::function<void(KlChannel &)> set, const QVariant &shown);
    // The kind and unit of the channel (stored late) in their boxes.
    void showKindLate(const QString &kind, const QString &unit);
    void resave();
    QString section() const;
    void setPenStyleIcons();
    // Writes a key of the line look (fraction: in the float form); one not written shows the
    // stored look again.
    bool writeLook(QWidget *field, const QString &key, int value, bool fraction);
    void showStoredLook();

    // The line look as stored: what the colour, width and style show but for a change
    // being written.
    int storedColour_ = 0;
    int storedWidth_ = 2;
    int storedStyle_ = 0;
};

extern TChanOptions *ChanOptions;
