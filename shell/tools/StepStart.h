#pragma once

// The start-step chooser of a regulator: the named values of its run register.

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class TFormStepStart : public QDialog {
    Q_OBJECT
public:
    explicit TFormStepStart(QWidget *parent = nullptr);
    QComboBox *RzComboBoxStepStart = nullptr;
    QLabel *LabelStep = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCancel = nullptr;
    // The index of the chosen item; -1 when a typed text matches no item.
    int ChosenIndex() const;
};
