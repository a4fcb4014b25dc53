#pragma once

// The new-device dialog: name, device type, serial number, request period, answer
// time-out, description, connection kind and the connection's settings of one device to
// add to a domain. It can ask the device itself for its type over Modbus RTU or TCP. It
// creates nothing: after "Создать" the caller reads its fields and adds the device.

#include "comm/HandOver.h"
#include "config/NumberField.h"
#include "core/ConnectKind.h"

#include <QByteArray>
#include <QDialog>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

struct lCP;
class PanelHost;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

class TNDAForm : public QDialog {
    Q_OBJECT
public:
    // What the caller reads after OK.
    struct Fields {
        ConnectKind ConnectType = ConnectKind::Serial;  // RzComboBoxTypeConnect
        int BusAddress = 0;      // DevNum (COM), RzEditSpin_Eth_Net (NET), 0 otherwise
        int TypeId = 0;          // the text of DevID as a number
        QString Name;            // EditName
        QString Description;     // RzEdit1
        QString Serial;          // DevSerial
        int RequestInterval = 0; // DevRqstInt, seconds
        int WaitInterval = 0;    // DevWtInt, milliseconds
        QString Port;            // AddressCOMport
        QString EthIp;           // RzEdit_Eth_IP without blanks
        QString EthPort;         // RzEdit_Eth_Port
        QString FilePath;        // File_PathData
        QString FtpIp, FtpLogin, FtpPassword, FtpPath;
    };

    TNDAForm(PanelHost *host, QWidget *owner);
    ~TNDAForm() override;

    // Fills the dialog (types from the descriptions database, defaults, present ports)
    // and shows it modally; the modal result (1 OK).
    int ExecuteAdd();
    // The dialog run once and freed: the fields after OK, nothing otherwise.
    static std::optional<Fields> Execute(PanelHost *host, QWidget *owner);
    Fields Result() const;

    void RzComboBoxTypeConnectChange();
    void TimerRefreshCOMTimer();
    void DevDscrChange();
    void DevIDChange();
    void DevSerialChange();
    void File_PathDataButtonClick();
    void BtnParamCOMClick();
    void RzBitBtn1Click();
    void BtnConnectToDeviceClick();
    // The identification runs on a thread of its own; true until its outcome is shown.
    bool Identifying() const { return identifying_; }

    // Picks the data file (the file dialog; tests replace it).
    std::function<QString(const QString &folder, const QString &proposed)> PickDataFile;
    // Edits a port record (the serial-line dialog; tests replace it).
    std::function<bool(struct lCP *record)> EditPort;

    QStringList DeviceTypeIds;
    QStringList DeviceTypeNames;

    QLineEdit *EditName = nullptr;
    QComboBox *DevDscr = nullptr;
    QComboBox *DevID = nullptr;
    QToolButton *BtnConnectToDevice = nullptr;
    QLineEdit *DevSerial = nullptr;
    QSpinBox *DevRqstInt = nullptr;
    QSpinBox *DevWtInt = nullptr;
    QLineEdit *RzEdit1 = nullptr;
    QComboBox *RzComboBoxTypeConnect = nullptr;
    QStackedWidget *RzPageControlConnect = nullptr;
    QComboBox *AddressCOMport = nullptr;
    QSpinBox *DevNum = nullptr;
    QPushButton *BtnParamCOM = nullptr;
    QLineEdit *RzEdit_Eth_IP = nullptr;
    WholeLineField *RzEdit_Eth_Port = nullptr;
    QSpinBox *RzEditSpin_Eth_Net = nullptr;
    QLineEdit *File_PathData = nullptr;
    QLineEdit *FTP_IP = nullptr;
    QLineEdit *FTP_Path = nullptr;
    QLineEdit *FTP_Login = nullptr;
    QLineEdit *FTP_Password = nullptr;
    QPushButton *RzBitBtn1 = nullptr;
    QPushButton *RzBitBtn2 = nullptr;
    QTimer *TimerRefreshCOM = nullptr;

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Outcome {
        enum { OpenFailed, NoAnswer, Read, Failed } kind = OpenFailed;
        int id = 0;
    };
    // What the identification's thread needs, taken on the window's thread.
    struct IdentifyLine {
        QByteArray address;  // IP address
        int port = 0;
        int slave = 1;
        lCP *record = nullptr;  // a serial line's
    };
    // The identification itself, on its thread.
    static Outcome identify(const IdentifyLine &line);
    void identified(Outcome outcome);
    void setBusy(bool busy);
    // The window's parts, built in their tab order.
    void buildDeviceFields(QVBoxLayout *v);
    void buildConnectPages(QVBoxLayout *v);
    void buildComPage(QWidget *p);
    void buildEthernetPage(QWidget *p);
    void buildFilePage(QWidget *p);
    void buildFtpPage(QWidget *p);
    void buildButtons(QVBoxLayout *v);
    void connectSignals();

    PanelHost *host_;
    // The outcome comes back through the gate: its queue is ordered by a lock the
    // thread checkers see, which Qt's event queue is not.
    HandOverGate gate_{this};
    std::thread worker_;
    bool identifying_ = false;
};

// "COM" followed by a number (the platform's "COM%d"); false for anything else.
bool ParseComName(const QString &text, int &number);
