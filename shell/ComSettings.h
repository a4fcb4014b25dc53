#pragma once

// The serial-line settings dialog on one port record: the line (port, baud rate, data
// bits, parity, stop bits), the keep-open flag and the delays before and after a request.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
struct lCP;

class TCOMSettings : public QDialog {
    Q_OBJECT
public:
    explicit TCOMSettings(QWidget *parent = nullptr);

    // Shows the record's values and runs the dialog modally; true when it ended with OK
    // or Cancel (result() tells which), false for a null record. OK applies first.
    bool Execute(lCP *port);
    // Stores the boxes into the record ("Принять").
    void BtnApplyClick();

    QComboBox *COMPort;
    QComboBox *BaudRate;
    QComboBox *DataBits;
    QComboBox *Parity;
    QComboBox *StopBits;
    QCheckBox *KeepPortOpen;
    QSpinBox *BSDelay;
    QSpinBox *ASDelay;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
    QPushButton *BtnApply;

private:
    lCP *port_ = nullptr;
};
