/*
 * Builds the fixed-size new-domain dialog (a one-line name, a multi-line description, Создать and
 * Отмена) and runs it modally through Execute. Создать closes it with result 1 only when the name
 * holds more than trailing blanks. Otherwise a message is shown and the dialog stays open. Execute
 * returns the texts only on result 1, with the name untrimmed.
 */
#include "config/NewDomainAddFrm.h"
#include "config/PanelKit.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "gui/Language.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
const QString kNewDomainSection = QStringLiteral("TNewDomainForm");

// Drops trailing characters with codes up to 0x20 (spaces and control characters) and keeps
// leading ones: "ab \t" gives "ab", and "   " gives "".
QString trimRight(const QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).unicode() <= 0x20)
        --n;
    return s.left(n);
}
}  // namespace

TNewDomainForm::TNewDomainForm(QWidget *owner) : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("NewDomainForm"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(259, 277);

    auto *grid = new QGridLayout(this);
    LabelDomainName = new QLabel(QStringLiteral("Наименование"), this);
    LabelDomainName->setObjectName(QStringLiteral("LabelDomainName"));
    DomainName = new QLineEdit(this);  // one line: Enter presses the default button
    DomainName->setObjectName(QStringLiteral("DomainName"));
    DomainName->setMaxLength(kNameMax);
    LabelDomainDscr = new QLabel(QStringLiteral("Описание"), this);
    LabelDomainDscr->setObjectName(QStringLiteral("LabelDomainDscr"));
    DomainDscr = new QPlainTextEdit(this);
    DomainDscr->setObjectName(QStringLiteral("DomainDscr"));
    // Tab leaves the description instead of being typed into it, so focus can move on to the
    // buttons.
    DomainDscr->setTabChangesFocus(true);
    RzBitBtnOK = new QPushButton(QStringLiteral("Создать"), this);
    RzBitBtnOK->setObjectName(QStringLiteral("RzBitBtnOK"));
    RzBitBtnOK->setDefault(true);
    RzBitBtnOK->setAutoDefault(true);
    RzBitBtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    RzBitBtnCancel->setObjectName(QStringLiteral("RzBitBtnCancel"));
    // With auto-default off, focus on Отмена does not take over Enter, which stays with Создать.
    RzBitBtnCancel->setAutoDefault(false);

    grid->addWidget(LabelDomainName, 0, 0, 1, 2);
    grid->addWidget(DomainName, 1, 0, 1, 2);
    grid->addWidget(LabelDomainDscr, 2, 0, 1, 2);
    grid->addWidget(DomainDscr, 3, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(RzBitBtnOK);
    buttons->addWidget(RzBitBtnCancel);
    grid->addLayout(buttons, 4, 0, 1, 2);

    connect(RzBitBtnOK, &QPushButton::clicked, this, &TNewDomainForm::RzBitBtnOKClick);
    // Result 2 marks Cancel; Execute treats every result but 1, a window close included, as
    // nothing entered.
    connect(RzBitBtnCancel, &QPushButton::clicked, this, [this] { done(2); });
    LimitText(DomainDscr, kDescriptionMax);

    const QString caption = LangText(kNewDomainSection, QStringLiteral("NewDomainForm.Caption"), QStringLiteral("Добавление домена"));
    ApplyLanguage(this);
    // Set after ApplyLanguage, so this caption is the title shown.
    setWindowTitle(caption);
}

std::optional<TNewDomainForm::Fields> TNewDomainForm::Execute(QWidget *owner)
{
    TNewDomainForm dlg(owner);
    if (dlg.exec() != 1)
        return std::nullopt;
    return Fields{dlg.DomainName->text(), dlg.DomainDscr->toPlainText()};
}

void TNewDomainForm::RzBitBtnOKClick()
{
    // Only the right end is checked, so "ab " passes and "  " is refused.
    if (trimRight(DomainName->text()).isEmpty()) {
        ShowLangMessage(kNewDomainSection, QStringLiteral("MsgEnterNameSubnet"), 1);
        DomainName->setFocus();
        return;
    }
    done(1);
}
