/*
 * Builds and runs a modal dialog that edits the serial-line settings, keep-open flag and request
 * delays of one lCP record. The constructor creates the named widgets, lays them out and applies
 * language captions, falling back to built-in ones. Execute fills the boxes from the record,
 * attaches it and runs the dialog. Edits then enable Apply, and BtnApplyClick writes the boxes
 * back into the attached record. The port_ pointer is set only while Execute runs, and both the
 * change handler and BtnApplyClick check it.
 */
#include "shell/ComSettings.h"
#include "gui/Widgets.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "gui/Language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

using S = ComPortSettings;

} // namespace

TCOMSettings::TCOMSettings(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("COMSettings"));
    setWindowTitle(LangText(QStringLiteral("TCOMSettings"), QStringLiteral("COMSettings"), QStringLiteral("Настройки порта")));
    COMPort = Named<QComboBox>("COMPort", this);
    // Offers COM1 up to COM(Count-1). For example, a Count of 5 gives COM1 to COM4.
    for (int i = 1; i < PortTable::Count; ++i)
        COMPort->addItem(QStringLiteral("COM") + QString::number(i));
    BaudRate = Named<QComboBox>("BaudRate", this);
    BaudRate->addItems(S::BaudRateTexts());
    DataBits = Named<QComboBox>("DataBits", this);
    DataBits->addItems({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")});
    Parity = Named<QComboBox>("Parity", this);
    for (S::ParityKind p : {S::ParityKind::None, S::ParityKind::Odd, S::ParityKind::Even, S::ParityKind::Mark, S::ParityKind::Space})
        Parity->addItem(S::ParityText(p));
    StopBits = Named<QComboBox>("StopBits", this);
    for (S::StopBitsKind s : {S::StopBitsKind::One, S::StopBitsKind::OnePointFive, S::StopBitsKind::Two})
        StopBits->addItem(S::StopBitsText(s));
    KeepPortOpen = Named<QCheckBox>("KeepPortOpen", this);
    BSDelay = Named<QSpinBox>("BSDelay", this);
    ASDelay = Named<QSpinBox>("ASDelay", this);
    // Both delays accept 0 to 10000.
    for (QSpinBox *s : {BSDelay, ASDelay})
        s->setRange(0, 10000);
    BtnOK = Named<QPushButton>("BtnOK", this);
    BtnCancel = Named<QPushButton>("BtnCancel", this);
    BtnApply = Named<QPushButton>("BtnApply", this);
    BtnOK->setDefault(true);

    auto *form = new QFormLayout;
    const char *labels[] = {"LabelPort", "LabelBaudRate", "LabelDataBits", "LabelParity", "LabelStopBits", "LabelBSDelay",
                            "LabelASDelay"};
    QWidget *fields[] = {COMPort, BaudRate, DataBits, Parity, StopBits, BSDelay, ASDelay};
    // The labels and fields arrays are parallel, with seven entries each, so row i pairs labels[i]
    // with fields[i].
    for (int i = 0; i < 7; ++i) {
        auto *l = Named<QLabel>(labels[i], this);
        l->setBuddy(fields[i]);
        form->addRow(l, fields[i]);
    }
    form->addRow(KeepPortOpen);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    buttons->addWidget(BtnApply);
    auto *v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addLayout(buttons);

    // Apply is enabled only while a record is attached. The boxes can therefore be filled before
    // port_ is set without enabling it.
    auto changed = [this] { BtnApply->setEnabled(port_ != nullptr); };
    for (QComboBox *c : {COMPort, BaudRate, DataBits, Parity, StopBits})
        connect(c, &QComboBox::currentIndexChanged, this, changed);
    for (QSpinBox *s : {BSDelay, ASDelay})
        connect(s, &QSpinBox::valueChanged, this, changed);
    connect(KeepPortOpen, &QCheckBox::toggled, this, changed);
    connect(BtnApply, &QPushButton::clicked, this, &TCOMSettings::BtnApplyClick);
    // OK stores the boxes before closing. If no record is attached, BtnApplyClick returns at once
    // and the dialog just accepts.
    connect(BtnOK, &QPushButton::clicked, this, [this] {
        BtnApplyClick();
        accept();
    });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The language pass runs first so that the fallback loops below fill only captions it left
    // empty.
    ApplyLanguage(this);
    // Captions the language file lacks keep the built-in ones.
    struct Def {
        QAbstractButton *b;
        const char *text;
    };
    for (const Def &d : {Def{BtnOK, "OK"}, Def{BtnCancel, "Отмена"}, Def{BtnApply, "Принять"}, Def{KeepPortOpen, "Не закрывать порт"}})
        if (d.b->text().isEmpty())
            d.b->setText(QString::fromUtf8(d.text));
    const char *defs[] = {"Порт", "Скорость", "Биты данных", "Чётность", "Стоповые биты", "Задержка до запроса, мс",
                          "Задержка после ответа, мс"};
    for (int i = 0; i < 7; ++i)
        if (auto *l = findChild<QLabel *>(QString::fromLatin1(labels[i])); l && l->text().isEmpty())
            l->setText(QString::fromUtf8(defs[i]));
}

bool TCOMSettings::Execute(lCP *port)
{
    if (!port)
        return false;
    // With port_ null, each currentIndexChanged or valueChanged signal raised by the setters below
    // leaves Apply disabled.
    port_ = nullptr;  // filling the boxes is no change
    const S &s = port->ComPort;
    // On a non-editable combo box, a text that matches no item leaves the previous selection in
    // place.
    COMPort->setCurrentText(s.Port);
    BaudRate->setCurrentText(S::BaudRateText(s.BaudRate));
    DataBits->setCurrentText(QString::number(s.DataBits));
    Parity->setCurrentText(S::ParityText(s.Parity));
    StopBits->setCurrentText(S::StopBitsText(s.StopBits));
    KeepPortOpen->setChecked(port->KeepPortOpen);
    BSDelay->setValue(port->BSDelay);
    ASDelay->setValue(port->ASDelay);
    // The record is attached only after filling, so only the user's later edits enable Apply.
    port_ = port;
    // Clears an Apply state left enabled by an earlier run of the dialog.
    BtnApply->setEnabled(false);
    const int r = exec();
    // Detaches the record, so that neither Apply nor the change handler can act on it after the
    // dialog closes.
    port_ = nullptr;
    return r == QDialog::Accepted || r == QDialog::Rejected;
}

void TCOMSettings::BtnApplyClick()
{
    // Does nothing while no record is attached, for example before Execute or after it returns.
    if (!port_)
        return;
    S &s = port_->ComPort;
    // A disabled port box leaves the record's port unchanged.
    if (COMPort->isEnabled())
        s.Port = COMPort->currentText();
    // "Custom" keeps the record's own rate.
    if (BaudRate->currentText() != QStringLiteral("Custom"))
        s.BaudRate = S::BaudRateFromText(BaudRate->currentText());
    s.DataBits = S::DataBitsFromText(DataBits->currentText());
    s.Parity = S::ParityFromText(Parity->currentText());
    s.StopBits = S::StopBitsFromText(StopBits->currentText());
    port_->KeepPortOpen = KeepPortOpen->isChecked();
    port_->BSDelay = BSDelay->value();
    port_->ASDelay = ASDelay->value();
    // Everything is stored, so Apply stays disabled until the next edit.
    BtnApply->setEnabled(false);
}
