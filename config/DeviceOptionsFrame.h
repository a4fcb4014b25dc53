#pragma once

// The device property panel: one device of the selected device node, in six tabs
// (information, parameters, chart, connection, alarms, logger). Every edit is stored in
// the device and saved (its row and settings section); a number, the name or the
// description when its edit ends (config/NumberField.h, config/TextField.h), a line at each
// change (KeyField); the connection keys and the chart look are single keys of [DEVICE_n].
// A change not stored goes back to the stored value, in the device, its row, its settings
// and the panel, and the status line says why. Editing needs administrator mode.
//
// Units: DeviceOptionsFrame.cpp (fill, information, parameters, alarms, channel list,
// move), DeviceConnection.cpp (connection tab), DeviceChart.cpp (chart and display range),
// DevicePanelImport.cpp (the import pages and the logger tab).

#include "config/NumberField.h"
#include "config/PropertyPanel.h"
#include "config/TextField.h"
#include "core/ModelViews.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class ChartLookControls;
class DeviceImportPanel;
class KlChannel;
class KlDevice;
class LoggerMemoryPanel;
class ModelLoggerDevice;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;

// 1 exactly while the device panel fills itself: the connection writer writes nothing.
extern bool DeviceConnectionFill;

class TDeviceOptions : public TPropertyPanel, public DevicePanelView {
    Q_OBJECT
public:
    enum Tab { TabInfo = 0, TabParams = 1, TabChart = 2, TabConnect = 3, TabAlarm = 4, TabLogger = 5 };

    explicit TDeviceOptions(PanelHost *host, QWidget *parent = nullptr);
    ~TDeviceOptions() override;

    // Fills the panel from the device and shows it inside host. Asked for during a fill,
    // it runs once that fill is done.
    void ShowDevice(QWidget *host, KlDevice *device);
    // The model goes: a running logger-memory import ends, the panel lets go of its device.
    void ForgetDevice();
    KlDevice *Device() const override { return Device_; }
    // The FTP and file import controls show and drive this state (the import worker's).
    void BindImport(DeviceImportPanel *panel);
    LoggerMemoryPanel *LoggerMemory() const { return logger_.get(); }

    void PageControlDevChange();
    void UpdatePageState();
    // Information and parameters.
    // The edit of the name or the description ended: false when it is not taken.
    bool ShortDevNameChange();
    bool DevDscrChange();
    // Handlers of the lines stored at each change: false when the change is not stored.
    bool DevSerialChange();
    void DevRqstClick();
    void DevMassRqstClick();
    void DevRqstIntChange();
    void DevWtIntChange();
    void GroupChDisableChange(int index, bool checked);
    void RzComboBoxDomainDropDown();
    void BtnMoveDevToNewDomainClick();
    // The move button: off while polling runs (a move rebuilds the model) and while no
    // domain is chosen.
    void EnableMove(bool on);
    // The tree's polling item flips DevRqst (which runs its handler).
    void FlipRequest();
    // Alarms.
    void WHi_edge_editChange();
    void WLo_edge_editChange();
    void AlarmSoundDevClick();
    void AlarmEmailDevClick();
    void AlarmSMSDevClick();
    bool RzMaskEditAlarmEmailChange();
    bool RzMaskEditAlarmSMSChange();
    void RzBitBtnApplyClick();
    // Connection (DeviceConnection.cpp).
    void RzComboBoxTypeConnectChange();
    void AddressCOMportChange();
    void DevNumChange();
    void TimerRefreshCOMTimer();
    // A field of the Ethernet or FTP page changed (field: the one that changed).
    bool RzEdit_Eth_IPChange(QWidget *field);
    bool File_PathDataChange();
    void File_PathDataButtonClick();
    void BtnImportFTPClick();
    void BtnImportFTPCancelClick();
    void BtnImportFileClick();
    void BtnImportFileCancelClick();
    // Chart and display range (DeviceChart.cpp).
    void RzSpinEditlIntervalChange();
    void LoadChannelHistory(KlChannel *channel);
    void LoadDeviceHistory();
    void ShowChannelSeries(KlChannel *channel);
    void ShowDeviceChart();

    // The SMS number as stored (mask literals kept, blanks for empty places).
    QString SmsText() const;
    // Colour of the port box: 0x8000 green (present), 0xFF red (missing), 0xFFFFFF white.
    int PortBoxColour() const { return portColour_; }
    // Picks the data file (the file dialog; tests replace it).
    std::function<QString(const QString &folder, const QString &proposed)> PickDataFile;

    KlDevice *Device_ = nullptr;

    // Information tab.
    QWidget *RzPanelParam = nullptr;
    TextField *ShortDevName = nullptr;
    QLineEdit *DevName = nullptr;
    QSpinBox *DevID = nullptr;
    KeyField *DevSerial = nullptr;
    MemoField *DevDscr = nullptr;
    QComboBox *RzComboBoxDomain = nullptr;
    QPushButton *BtnMoveDevToNewDomain = nullptr;
    // Parameter tab.
    QWidget *RzPanelDopParam = nullptr;
    QCheckBox *DevRqst = nullptr;
    QCheckBox *DevMassRqst = nullptr;
    QLabel *LabelRequest = nullptr;
    QSpinBox *DevRqstInt = nullptr;
    QLabel *LabelReqAnswer = nullptr;
    QSpinBox *DevWtInt = nullptr;
    QListWidget *GroupChDisable = nullptr;
    QSpinBox *RzSpinEditlInterval = nullptr;
    QComboBox *RzComboBoxlMeasInterval = nullptr;
    // Chart tab.
    QWidget *RzPanelGraph = nullptr;
    ChartLookControls *Look = nullptr;
    // Connection tab.
    QWidget *RzPanelConnect = nullptr;
    QComboBox *RzComboBoxTypeConnect = nullptr;
    QStackedWidget *RzPageControlConnect = nullptr;
    QComboBox *AddressCOMport = nullptr;
    QSpinBox *DevNum = nullptr;
    QTimer *TimerRefreshCOM = nullptr;
    KeyField *RzEdit_Eth_IP = nullptr;
    WholeLineField *RzEdit_Eth_Port = nullptr;
    QSpinBox *RzEditSpin_Eth_Net = nullptr;
    KeyField *File_PathData = nullptr;
    QCheckBox *DeleteDataFile = nullptr;
    QPushButton *BtnImportFile = nullptr;
    QPushButton *BtnImportFileCancel = nullptr;
    QListWidget *RzListBox_File = nullptr;
    QProgressBar *RzProgressBarFILE = nullptr;
    KeyField *FTP_IP = nullptr;
    KeyField *FTP_Path = nullptr;
    KeyField *FTP_Login = nullptr;
    KeyField *FTP_Password = nullptr;
    QSpinBox *FTP_Port = nullptr;
    QCheckBox *FTP_Passive = nullptr;
    QCheckBox *CheckBoxDelDataOnSrvr = nullptr;
    QPushButton *BtnImportFTP = nullptr;
    QPushButton *BtnImportFTPCancel = nullptr;
    QListWidget *RzListBox_FTP = nullptr;
    QLabel *Label_CntRecFTP = nullptr;
    QProgressBar *RzProgressBarFTP = nullptr;
    // Alarm tab.
    QWidget *RzPanelAlarm = nullptr;
    QDoubleSpinBox *WHi_edge_edit = nullptr;
    QDoubleSpinBox *WLo_edge_edit = nullptr;
    QCheckBox *AlarmSoundDev = nullptr;
    QCheckBox *AlarmEmailDev = nullptr;
    KeyField *RzMaskEditAlarmEmail = nullptr;
    QCheckBox *AlarmSMSDev = nullptr;
    KeyField *RzMaskEditAlarmSMS = nullptr;
    QPushButton *RzBitBtnApply = nullptr;
    // Logger tab.
    QWidget *RzPanel1 = nullptr;
    QDateEdit *DateTimeEditStart = nullptr;
    QDateEdit *DateTimeEditEnd = nullptr;
    QPushButton *BtnReadLogger = nullptr;
    QPushButton *BtnCancelLogger = nullptr;
    QProgressBar *ProgressBarReadSD = nullptr;
    QListWidget *Errors = nullptr;
    QCheckBox *cbLogerSaveToFile = nullptr;
    QLineEdit *EditPathLoger = nullptr;

private:
    void buildInfo(QWidget *panel);
    void buildParams(QWidget *panel);
    void buildChart(QWidget *panel);
    void buildConnect(QWidget *panel);
    void buildComPage(QWidget *p);
    void buildEthernetPage(QWidget *p);
    void buildFilePage(QWidget *p);
    void buildFtpPage(QWidget *p);
    void connectConnectTab();
    void buildAlarm(QWidget *panel);
    void buildLogger(QWidget *panel);
    void fill(QWidget *host, KlDevice *device);
    void fillPortBox();
    // The connection tab is edited by an administrator of a polling station; the port list
    // is refreshed while the serial page shows there.
    void applyConnectGating();
    void setPortColour(int colour);
    void fillChannelList();
    // The device's short name where it shows beside the panel: the chart's title, its
    // node, the monitor's tiles.
    void showShortName();
    void showImportDevice();
    void refreshImport();
    void refreshLogger();
    // KlDevice::SaveSettings of the shown device, reported against field.
    bool save(QWidget *field);
    // A value or text typed into field taken into the device and stored; one not stored
    // goes back to the stored one in the device, its settings, the field and the tree.
    template <class T>
    bool take(QWidget *field, T &slot, T value)
    {
        return takeValue(field, slot, value, [this](QWidget *f) { return save(f); }, [this] { resave(); });
    }
    // The same for a value the device's row holds: a save refused while the engine still
    // commits the row is taken if it turns out stored (whenStoredLate).
    template <class T>
    bool takeRow(QWidget *field, T KlDevice::*member, T value)
    {
        return takeValue(field, Device_->*member, value, [this](QWidget *f) { return save(f); }, [this, field, member, value] {
            whenStoredLate(field, [member, value](KlDevice &d) { d.*member = value; }, double(value));
            resave();
        });
    }
    // inRow: the device's row holds the text (not only its settings section).
    bool takeText(QWidget *field, const QString &typed, QString stored, const std::function<void(KlDevice &, const QString &)> &set,
                  bool inRow = true);
    // The shown device's row was refused while the engine still commits it: if it turns out
    // stored, the device (found again by its key) takes it through set, and show runs while
    // this panel still shows that device. Before the refused change is saved back: that
    // save ends the write's claim.
    void whenStoredLate(std::function<void(KlDevice &)> set, std::function<void()> show);
    // The same, showing shown in field (what is being typed there stays).
    void whenStoredLate(QWidget *field, std::function<void(KlDevice &)> set, const QVariant &shown);
    void resave();
    bool writeKey(QWidget *field, const QString &key, const QString &value);
    // The Ethernet address and port into [DEVICE_n]; false when the file was not saved.
    bool writeEthernet(const QString &ip, const QString &port);
    // Shows values again without the change handlers taking them.
    void showStoredConnection(const std::function<void()> &show);
    QString section() const;
    void setRequestControls();

    QPointer<DeviceImportPanel> import_;
    std::unique_ptr<LoggerMemoryPanel> logger_;
    // The logger view of the shown device; earlier ones stay while an import uses them.
    std::vector<std::unique_ptr<ModelLoggerDevice>> loggerDevices_;
    KlDevice *loggerFor_ = nullptr;  // the device the logger tab was last given
    bool refreshingLogger_ = false;
    bool restoringItem_ = false;
    bool moveAllowed_ = true;  // polling leaves the model to a move
    int portColour_ = 0xFFFFFF;
    // The FTP page's number and switches as stored (its lines keep theirs).
    struct FtpStored {
        int Port = 21;
        bool Passive = true;
        bool DelData = false;
    } ftpStored_;
    // A fill asked for while one runs.
    QPointer<QWidget> pendingHost_;
    KlDevice *pendingDevice_ = nullptr;
};

extern TDeviceOptions *DeviceOptions;
