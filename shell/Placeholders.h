#pragma once

// Least forms of the windows that later work fills in (property panels, options window,
// report generator, device tools): the main window creates, shows and calls them through
// these entry points. The scheme frame is scheme/SchemeFrame.h.

#include "scheme/SchemeFrame.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;
class DeviceImportPanel;
class LoggerMemoryPanel;
class ModelLoggerDevice;
class QLabel;
class QTabWidget;
class QTableView;
class QTimer;
class QSplitter;
class KlDomain;
class KlDevice;
class KlChannel;

// A property panel: a page control whose first tab is active, and a title line.
class TOptionsPanelBase : public QWidget {
    Q_OBJECT
public:
    TOptionsPanelBase(const char *name, const char *pageControl, const char *firstTab, QWidget *parent);
    void ShowIn(QWidget *host, const QString &title);
    QTabWidget *PageControl() const { return pages_; }

protected:
    QTabWidget *pages_ = nullptr;
    QLabel *title_ = nullptr;
};

class TNetOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TNetOptions(QWidget *parent = nullptr);
    void ShowRootOptions(QWidget *host);
    void PageControlNetChange() {}
};

class TDomainOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TDomainOptions(QWidget *parent = nullptr);
    void ShowDomain(QWidget *host, KlDomain *domain);
    void PageControlDomChange() {}
};

class TDeviceOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TDeviceOptions(QWidget *parent = nullptr);
    ~TDeviceOptions() override;
    void ShowDevice(QWidget *host, KlDevice *device);
    void PageControlDevChange() {}
    // The device shown; null when none.
    KlDevice *Device = nullptr;

    // The FTP and file import pages show and drive this state (the import control's).
    void BindImport(DeviceImportPanel *panel);
    // The model goes: a running logger-memory import ends, nothing is shown any more.
    void ForgetDevice();
    LoggerMemoryPanel *LoggerMemory() const { return logger_.get(); }

    // FTP device (connection kind 3).
    QWidget *TabSheetFTP = nullptr;
    QListWidget *RzListBox_FTP = nullptr;
    QProgressBar *RzProgressBarFTP = nullptr;
    QPushButton *BtnImportFTP = nullptr;
    QPushButton *BtnImportFTPCancel = nullptr;
    QCheckBox *CheckBoxDelDataOnSrvr = nullptr;
    // File device (connection kind 2).
    QWidget *TabSheetFile = nullptr;
    QLineEdit *File_PathData = nullptr;
    QToolButton *File_PathDataButton = nullptr;
    QListWidget *RzListBox_File = nullptr;
    QProgressBar *RzProgressBarFILE = nullptr;
    QPushButton *BtnImportFile = nullptr;
    QPushButton *BtnImportFileCancel = nullptr;
    QCheckBox *DeleteDataFile = nullptr;
    // Logger memory over the direct link (serial and Ethernet devices).
    QWidget *TabSheetLogger = nullptr;
    QDateEdit *DateTimeEditStart = nullptr;
    QDateEdit *DateTimeEditEnd = nullptr;
    QPushButton *BtnReadLogger = nullptr;
    QPushButton *BtnCancelLogger = nullptr;
    QProgressBar *ProgressBarReadSD = nullptr;
    QListWidget *Errors = nullptr;
    QCheckBox *cbLogerSaveToFile = nullptr;
    QLineEdit *EditPathLoger = nullptr;

    void File_PathDataChange();
    void File_PathDataButtonClick();
    void CheckBoxDelDataOnSrvrClick();

private:
    void buildImportPages();
    void refreshImport();
    void refreshLogger();
    void writeDeviceKey(const QString &key, const QString &value);

    QPointer<DeviceImportPanel> import_;
    std::unique_ptr<LoggerMemoryPanel> logger_;
    // The logger view of the shown device; earlier ones stay while an import uses them.
    std::vector<std::unique_ptr<ModelLoggerDevice>> loggerDevices_;
    bool refreshing_ = false;
};

class TChanOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TChanOptions(QWidget *parent = nullptr);
    void ShowChannel(QWidget *host, KlChannel *channel);
    void PageControlChange() {}
    QTableView *DBGridTableDataChannel = nullptr;
    KlChannel *Channel = nullptr;
};

extern TNetOptions *NetOptions;
extern TDomainOptions *DomainOptions;
extern TDeviceOptions *DeviceOptions;
extern TChanOptions *ChanOptions;

// Launchers of the device tools.
namespace Placeholder {
int OpenParameterEditor(KlDevice *device);
int ShowMemoryReader(KlDevice *device);
void ExecuteDeviceSearch();
void ReadRunState();
}  // namespace Placeholder
