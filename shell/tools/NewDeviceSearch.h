#pragma once

// The device search: scans the bus addresses of one serial line or one Modbus TCP
// endpoint and adds every answering device the selected domain does not hold yet.

#include "comm/tools/DeviceScan.h"
#include "core/ConnectKind.h"

#include <QDialog>
#include <QSpinBox>

class KlDevice;
class KlDomain;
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
    void BtnSearchDevicesClick();
    // Creates and registers one found device; false when the dispatcher made none.
    bool AddFoundDevice(const KlDevice &probe, int typeId);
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

private:
    void writeSetting(const char *key, const QString &value);
    bool isDuplicate(KlDomain *domain, ConnectKind kind, int typeId, int address, bool everyId) const;
    bool loading_ = true;
};
