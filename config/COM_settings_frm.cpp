/*
 * Builds and runs the serial-line dialog for one port record. The constructor lays out one box per
 * line setting and connects every control to COMPortChange, which normalises the choice and
 * enables "Принять". Execute loads the record's current settings into the controls, runs the
 * dialog modally and clears PortRecord afterwards. RzBitBtn_ApplyClick turns the controls back
 * into ComPortSettings, refuses what the line or the device cannot take, and hands the rest to the
 * record. EditPortSettings wraps this sequence with a reload from and a save to Settings.ini.
 */
#include "config/COM_settings_frm.h"

#include "config/NumberField.h"
#include "config/PanelKit.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "gui/Language.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

const QString kComSettingsSection = QStringLiteral("TCOMSettings");
using S = ComPortSettings;

}  // namespace

// The window stays on top, and its size is fixed once the layout is complete (see setFixedSize
// below).
TCOMSettings::TCOMSettings(QWidget *owner) : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("COMSettings"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(QStringLiteral("Параметры СОМ порта"));
    auto *g = new QGridLayout;
    RzLabel_COM = NamedLabel("RzLabel_COM", "Выбранный СОМ порт", this);
    COMPort = Named<QComboBox>("COMPort", this);
    // Items run from "COM0" to "COM" plus PortTable::Count minus one, so an item's index equals
    // its port number.
    for (int i = 0; i < PortTable::Count; ++i)
        COMPort->addItem(QStringLiteral("COM%1").arg(i));
    RzLabel_Speed = NamedLabel("RzLabel_Speed", "Скорость передачи данных", this);
    COMBaud = Named<QComboBox>("COMBaud", this);
    COMBaud->addItems(S::BaudRateTexts());
    RzLabel_BitData = NamedLabel("RzLabel_BitData", "Количество бит данных", this);
    COMBits = Named<QComboBox>("COMBits", this);
    COMBits->addItems({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")});
    RzLabel_Parity = NamedLabel("RzLabel_Parity", "Тип паритета", this);
    COMParity = Named<QComboBox>("COMParity", this);
    // The items are added in this order so that COMPortChange's index test (above 2) matches
    // exactly Mark and Space.
    for (S::ParityKind p : {S::ParityKind::None, S::ParityKind::Odd, S::ParityKind::Even, S::ParityKind::Mark, S::ParityKind::Space})
        COMParity->addItem(S::ParityText(p));
    RzLabel_StopBit = NamedLabel("RzLabel_StopBit", "Количество стоповых бит", this);
    COMStop = Named<QComboBox>("COMStop", this);
    // "1.5" is index 1, the one COMPortChange moves to index 2.
    COMStop->addItems({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    RzLabel_WaitSend = NamedLabel("RzLabel_WaitSend", "Ожидание перед отправкой, мс", this);
    // No digit groups: in English a "," typed is the decimal point.
    BeforeSendDelay = NamedSpin("BeforeSendDelay", this, 0, 100000, 1);
    RzLabel_WaitRecept = NamedLabel("RzLabel_WaitRecept", "Ожидание перед приемом, мс", this);
    AfterSendDelay = NamedSpin("AfterSendDelay", this, 0, 100000, 1);
    RzCheckBox_Opened = Named<QCheckBox>("RzCheckBox_Opened", this);
    RzCheckBox_Opened->setText(QStringLiteral("Держать порт постоянно открытым"));
    // Checked only until Execute replaces it with the record's keep-open flag.
    RzCheckBox_Opened->setChecked(true);
    RzBitBtn_Apply = Named<QPushButton>("RzBitBtn_Apply", this);
    RzBitBtn_Apply->setText(QStringLiteral("Принять"));
    RzBitBtn_Apply->setDefault(true);
    // Starts disabled: a user change or a typed delay enables it.
    RzBitBtn_Apply->setEnabled(false);
    RzBitBtn_Discard = Named<QPushButton>("RzBitBtn_Discard", this);
    RzBitBtn_Discard->setText(QStringLiteral("Отменить"));
    RzBitBtn_Discard->setAutoDefault(false);

    // Each pair becomes one grid row, with the label in column 0 and the field in column 1. r ends
    // at 7, the row the keep-open box then spans across both columns.
    const std::pair<QLabel *, QWidget *> rows[] = {{RzLabel_COM, COMPort},         {RzLabel_Speed, COMBaud},
                                                   {RzLabel_BitData, COMBits},      {RzLabel_Parity, COMParity},
                                                   {RzLabel_StopBit, COMStop},      {RzLabel_WaitSend, BeforeSendDelay},
                                                   {RzLabel_WaitRecept, AfterSendDelay}};
    int r = 0;
    for (const auto &[l, w] : rows) {
        g->addWidget(l, r, 0);
        g->addWidget(w, r++, 1);
    }
    g->addWidget(RzCheckBox_Opened, r, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(RzBitBtn_Apply);
    buttons->addWidget(RzBitBtn_Discard);
    auto *v = new QVBoxLayout(this);
    v->addLayout(g);
    v->addLayout(buttons);
    // Taken after every widget and both layouts are in place; taken any earlier, the size hint
    // would leave out rows.
    setFixedSize(sizeHint());

    // Programmatic changes reach COMPortChange too, so Execute's own filling enables "Принять";
    // Execute disables it again afterwards.
    for (QComboBox *c : {COMPort, COMBaud, COMBits, COMParity, COMStop})
        connect(c, &QComboBox::currentIndexChanged, this, &TCOMSettings::COMPortChange);
    for (QSpinBox *s : {BeforeSendDelay, AfterSendDelay}) {
        connect(s, &QSpinBox::valueChanged, this, &TCOMSettings::COMPortChange);
        // A delay typed is a change to apply (the button takes the focus, which ends the edit).
        OnNumberTyped(s, this, [this] { RzBitBtn_Apply->setEnabled(true); });
    }
    connect(RzCheckBox_Opened, &QCheckBox::toggled, this, &TCOMSettings::COMPortChange);
    connect(RzBitBtn_Apply, &QPushButton::clicked, this, &TCOMSettings::RzBitBtn_ApplyClick);
    connect(RzBitBtn_Discard, &QPushButton::clicked, this, &TCOMSettings::RzBitBtn_DiscardClick);
}

bool TCOMSettings::Execute(lCP *record)
{
    if (!record)
        return false;
    // RzBitBtn_ApplyClick reads this record. It is cleared once exec returns, so a click arriving
    // outside Execute does nothing.
    PortRecord = record;
    {
        // A copy of the record's values: the serial worker may be using the line.
        const ComLineSettings line = record->Settings();
        // setCurrentText selects the item whose text matches; a stored value with no matching item
        // leaves the box as it was.
        COMPort->setCurrentText(line.ComPort.Port);
        COMBaud->setCurrentText(S::BaudRateText(line.ComPort.BaudRate));
        COMBits->setCurrentText(QString::number(line.ComPort.DataBits));
        COMParity->setCurrentText(S::ParityText(line.ComPort.Parity));
        COMStop->setCurrentText(S::StopBitsText(line.ComPort.StopBits));
        RzCheckBox_Opened->setChecked(line.KeepPortOpen);
        AfterSendDelay->setValue(line.ASDelay);
        BeforeSendDelay->setValue(line.BSDelay);
    }
    // The filling above fired COMPortChange through the connected signals and enabled the button;
    // the dialog opens with nothing to apply.
    RzBitBtn_Apply->setEnabled(false);
    // The caption is looked up before ApplyLanguage and set after it, so the translated caption is
    // what the window shows. The current Russian title is the fallback.
    const QString caption = LangText(kComSettingsSection, QStringLiteral("TCOMSettings.Caption"), windowTitle());
    ApplyLanguage(this);
    setWindowTitle(caption);
    const int r = exec();
    PortRecord = nullptr;
    // done(1) comes from "Принять" and done(2) from "Отменить" or the close box; any other result,
    // such as 0, gives false.
    return r == 1 || r == 2;
}

void TCOMSettings::COMPortChange()
{
    // Setting the index emits currentIndexChanged and re-enters this method. On that pass the
    // index is no longer 1 (or above 2), so the recursion stops after one step.
    if (COMStop->currentIndex() == 1)
        COMStop->setCurrentIndex(2);
    if (COMParity->currentIndex() > 2)
        COMParity->setCurrentIndex(0);
    RzBitBtn_Apply->setEnabled(true);
}

// Escape and the close box go through reject, so they end with result 2, like "Отменить", instead
// of QDialog's 0.
void TCOMSettings::reject() { RzBitBtn_DiscardClick(); }

void TCOMSettings::RzBitBtn_DiscardClick()
{
    RzBitBtn_Apply->setEnabled(false);
    done(2);
}

bool TCOMSettings::CanOpenDevice(const QString &path)
{
    if (path.isEmpty())
        return false;
    // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps open from waiting on the line. The descriptor is closed at once: only the success of
    // the open counts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void TCOMSettings::RzBitBtn_ApplyClick()
{
    if (!PortRecord)
        return;
    // Values still being typed in the spin boxes are committed first, so the values read below are
    // the ones shown.
    FinishTypedNumbers(this);
    // Disabled before the checks, so after a refusal it stays off until the next change enables
    // it.
    RzBitBtn_Apply->setEnabled(false);
    const ComLineSettings current = PortRecord->Settings();
    S s;
    // With the port box disabled, as EditPortSettings leaves it, the record's own port is kept
    // whatever the box shows.
    s.Port = COMPort->isEnabled() ? COMPort->currentText() : current.ComPort.Port;
    s.BaudRate = S::BaudRateFromText(COMBaud->currentText());
    s.DataBits = S::DataBitsFromText(COMBits->currentText());
    s.Parity = S::ParityFromText(COMParity->currentText());
    s.StopBits = S::StopBitsFromText(COMStop->currentText());
    // Settings the line cannot take are refused, not changed behind the user's back.
    if (!ModbusCanSetBaud(s.BaudRate) || s.Parity == S::ParityKind::Mark || s.Parity == S::ParityKind::Space) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(kComSettingsSection, QStringLiteral("MsgLineNotSupported"),
                              QStringLiteral("Порт не может работать с такими настройками: скорость %1, паритет %2"))
                         .arg(s.BaudRate)
                         .arg(S::ParityText(s.Parity)));
        return;
    }
    // The port must open (the line's own open error, code 1).
    const QString path = current.ComPort.Port == s.Port && !current.DevicePath.isEmpty()
                             ? current.DevicePath
                             : ComPortDevicePath(SettingsIniPath, s.Port);
    if (!CanOpenDevice(path)) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok,
                     LangText(QStringLiteral("Common"), QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                     LangText(kComSettingsSection, QStringLiteral("MsgErrorOpenCOMport"), QStringLiteral("Ошибка открытия порта")));
        return;
    }
    // The line is opened anew with these settings by its next user; the window does not
    // wait for a dialogue on it.
    PortRecord->Change({s, RzCheckBox_Opened->isChecked(), AfterSendDelay->value(), BeforeSendDelay->value(), path});
    // Reached only when both checks passed; Execute then returns true with result() 1.
    done(1);
}

bool EditPortSettings(lCP *record, QWidget *owner)
{
    if (!record)
        return false;
    // Reloaded from Settings.ini first, so the dialog shows the stored values rather than ones
    // changed in memory since.
    record->Reload(SettingsIniPath);
    TCOMSettings dialog(owner);
    dialog.COMPort->setEnabled(false);
    dialog.Execute(record);
    // Only "Принять" (result 1) leads to the save; Execute returns true for a discard as well.
    if (dialog.result() != 1)
        return false;
    record->SaveSettings(SettingsIniPath);
    return true;
}

#include "moc_COM_settings_frm.cpp"
