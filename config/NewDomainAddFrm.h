#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The new-domain dialog: asks for the name and description of a new domain and creates
// nothing; the caller adds the domain to the model, the database and the tree.
class TNewDomainForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNameMax = 50;
    static constexpr int kDescriptionMax = 512;

    struct Fields {
        QString name;         // as typed, trailing blanks included
        QString description;  // may be empty
    };
    // Shows the dialog modally (owner may be null) and frees it; the texts after OK,
    // nothing after Cancel or close.
    static std::optional<Fields> Execute(QWidget *owner);

    explicit TNewDomainForm(QWidget *owner);

    QLabel *LabelDomainName = nullptr;
    QLineEdit *DomainName = nullptr;
    QLabel *LabelDomainDscr = nullptr;
    QPlainTextEdit *DomainDscr = nullptr;
    QPushButton *RzBitBtnOK = nullptr;
    QPushButton *RzBitBtnCancel = nullptr;

public slots:
    void RzBitBtnOKClick();
};
