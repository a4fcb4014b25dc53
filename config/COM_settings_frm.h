#pragma once

// The serial-line dialog: the line settings of one port record (baud rate, data bits,
// parity, stop bits), its keep-open flag and its delays before a request and after an
// answer. It edits a copy; "Принять" checks it and puts it into the record under the
// port's lock. Loading the record before and saving it after is the caller's work.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
struct lCP;

class TCOMSettings : public QDialog {
    Q_OBJECT
public:
    explicit TCOMSettings(QWidget *owner = nullptr);

    // Shows the record's values and runs the dialog modally. True when it ended with OK
    // ("Принять") or Cancel (result() tells which); false for a null record, shown not.
    bool Execute(lCP *record);
    // The record being edited; null outside Execute.
    lCP *PortRecord = nullptr;

    // The change of any control: "1.5" stop bits become "2", mark or space parity none;
    // "Принять" is enabled.
    void COMPortChange();
    void RzBitBtn_ApplyClick();
    void RzBitBtn_DiscardClick();

    QLabel *RzLabel_COM = nullptr;
    QComboBox *COMPort = nullptr;
    QLabel *RzLabel_Speed = nullptr;
    QComboBox *COMBaud = nullptr;
    QLabel *RzLabel_BitData = nullptr;
    QComboBox *COMBits = nullptr;
    QLabel *RzLabel_Parity = nullptr;
    QComboBox *COMParity = nullptr;
    QLabel *RzLabel_StopBit = nullptr;
    QComboBox *COMStop = nullptr;
    QLabel *RzLabel_WaitSend = nullptr;
    QSpinBox *BeforeSendDelay = nullptr;
    QLabel *RzLabel_WaitRecept = nullptr;
    QSpinBox *AfterSendDelay = nullptr;
    QCheckBox *RzCheckBox_Opened = nullptr;
    QPushButton *RzBitBtn_Apply = nullptr;
    QPushButton *RzBitBtn_Discard = nullptr;

    // Opens a device path as the line would be opened (the open error's probe); tests
    // replace it.
    static bool CanOpenDevice(const QString &path);

protected:
    // The window's close box cancels.
    void reject() override;

private:
    bool filling_ = false;
};

// The calling sequence every caller follows for the port named portName ("COM%d"): the
// record is read from Settings.ini under its lock, edited in the dialog (port box
// disabled) and, after "Принять", saved with its open mark cleared. False when the name
// names no record or the dialog was cancelled.
bool EditPortSettings(lCP *record, QWidget *owner);
