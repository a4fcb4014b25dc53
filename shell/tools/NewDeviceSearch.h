#pragma once

// The device search: scans the bus addresses of one serial line or one Modbus TCP
// endpoint and adds every answering device the selected domain does not hold yet. The
// scan runs on a thread of its own; each hit is checked and added on the window's thread.

#include "comm/tools/DeviceScan.h"
#include "core/ConnectKind.h"

#include <QDialog>
#include <QSpinBox>

#include <memory>

class KlDevice;
class KlDomain;
class LineTask;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

// A spin field that tells apart its buttons (and arrow keys) from typing.
class StepSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    void stepBy(int steps) override;
signals:
    void stepped();
};

class TNewDeviceSearchForm : public QDialog {
    Q_OBJECT
public:
    explicit TNewDeviceSearchForm(QWidget *parent = nullptr);
    ~TNewDeviceSearchForm() override;

    int ExecuteSearch();
    // Starts the scan; it reports its progress and hits while the window stays free.
    void BtnSearchDevicesClick();
    // A scan is under way.
    bool Searching() const;
    // Creates and registers one device found on the probe's line in domain; false when
    // the dispatcher made none.
    bool AddFoundDevice(const KlDevice &probe, KlDomain *domain, int typeId);
    void RzComboBoxTypeConnectChange();
    void TimerRefreshCOMTimer();
    void BtnParamCOMClick();
    void DevRqstIntChange();
    void DevWtIntChange();
    void StartAdrrDevButtonClick();
    void EndAdrrDevChange();
    void AddressCOMportChange();
    void RzEdit_Eth_IPChange();
    void RzEdit_Eth_PortChange();

    // Devices counted by the last scan.
    int FoundCount = 0;

    QSpinBox *DevRqstInt, *DevWtInt;
    StepSpinBox *StartAdrrDev;
    QSpinBox *EndAdrrDev;
    QComboBox *RzComboBoxTypeConnect;
    QStackedWidget *RzPageControlConnect;
    QWidget *TabSheetCOM, *TabSheet1;
    QComboBox *AddressCOMport;
    QPushButton *BtnParamCOM;
    QLineEdit *RzEdit_Eth_IP, *RzEdit_Eth_Port;
    QTimer *TimerRefreshCOM;
    QPushButton *BtnSearchDevices;
    QProgressBar *RzProgressStatusSearch;
    QLabel *RzStatusPaneFound, *RzFoundDev;
    QLabel *LabelDevRqstInt, *LabelDevWtInt, *LabelStartAdrrDev, *LabelEndAdrrDev, *LabelTypeConnect,
        *LabelAddressCOMport, *LabelEthIP, *LabelEthPort;

    // The close box and Escape end a scan under way first.
    void reject() override;

private:
    void writeSetting(const char *key, const QString &value);
    bool isDuplicate(KlDomain *domain, const KlDevice &probe, int typeId, int address, bool everyId) const;
    void searchFound(const Scan::Hit &hit);
    void searchEnded();
    void searchFailed();
    // Ends the scan (at most the request under way is waited for) and closes its line.
    void stopSearch();
    bool loading_ = true;
    // The scan's line and its thread (the task goes first: its link uses the probe).
    std::unique_ptr<KlDevice> probe_;
    std::unique_ptr<LineTask> task_;
    int domainKey_ = 0;  // the domain the scan adds to, looked up at each hit
};
