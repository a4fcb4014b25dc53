/*
 * Builds a modal, fixed-size, always-on-top dialog that asks for a step: a label, an editable
 * combo box, and Start and Cancel buttons that accept or reject it. Every text comes from the
 * language file's TFormStepStart section, with a built-in default. The constructor adds no combo
 * items, and after the dialog ends the caller reads the choice through ChosenIndex.
 */
#include "shell/tools/StepStart.h"
#include "shell/tools/ToolHost.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFormStepStart::TFormStepStart(QWidget *parent) : QDialog(parent)
{
    const QString s = QStringLiteral("TFormStepStart");
    setObjectName(QStringLiteral("FormStepStart"));
    setWindowTitle(ToolText(s, "Caption", "Шаг запуска"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    LabelStep = new QLabel(ToolText(s, "LabelStep", "Выберите номер шага:"), this);
    LabelStep->setObjectName(QStringLiteral("LabelStep"));
    RzComboBoxStepStart = new QComboBox(this);
    RzComboBoxStepStart->setObjectName(QStringLiteral("RzComboBoxStepStart"));
    RzComboBoxStepStart->setEditable(true);
    // Typing is allowed, but Enter never adds the typed text as an item, so the list stays the
    // given set and an unknown entry shows up as -1 in ChosenIndex.
    RzComboBoxStepStart->setInsertPolicy(QComboBox::NoInsert);
    RzComboBoxStepStart->setMaxVisibleItems(11);
    LabelStep->setBuddy(RzComboBoxStepStart);
    BtnOK = new QPushButton(ToolText(s, "BtnOK", "Старт"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(ToolText(s, "BtnCancel", "Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(LabelStep);
    lay->addWidget(RzComboBoxStepStart);
    lay->addLayout(buttons);
    // The dialog is fixed at the layout's preferred size, so this call has to follow the last
    // widget added.
    setFixedSize(sizeHint());
}

// With duplicate texts, the index of the first matching item is returned; an empty list always
// gives -1.
int TFormStepStart::ChosenIndex() const
{
    // A typed text counts only when it names an item exactly.
    return RzComboBoxStepStart->findText(RzComboBoxStepStart->currentText(), Qt::MatchExactly);
}
