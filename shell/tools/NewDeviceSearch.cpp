/*
 * Scans a serial port or a TCP endpoint for Modbus devices over a range of addresses and adds each
 * one found to the domain selected in the host's tree. The form's fields are loaded from the
 * DevSearchForm settings section and written back on each change, except while loading_ is set. A
 * search opens a probe KlDevice's link and runs Scan::Run in one line dialogue on a LineTask.
 * Progress, hits and the end come back to the window through QPointer-guarded closures.
 * searchFound filters duplicates and calls AddFoundDevice, which creates and configures the device
 * and starts its polling. stopSearch ends the task before the probe is closed and released.
 */
#include "shell/tools/NewDeviceSearch.h"
#include "gui/Widgets.h"
#include "comm/DeviceLink.h"
#include "comm/tools/DeviceScan.h"
#include "comm/tools/LineTask.h"
#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/DirectLink.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "gui/Language.h"
#include "shell/Termination.h"
#include "shell/tools/ToolHost.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Settings section holding the form's last values; each field change writes its own key there.
const QString kNewDeviceSearchSection = QStringLiteral("DevSearchForm");
// Language section for the window title and message boxes.
const QString kNewDeviceSearchLang = QStringLiteral("TNewDeviceSearchForm");

// The port records of the polling the running model's dispatcher was handed.
lCP *portRecord(int n)
{
    // Null when no dispatcher is running or it was given no PortRecord hook; callers then skip the
    // port work.
    const KlDispatcher *d = KlDispatcher::Current();
    return d && d->Hooks.PortRecord ? d->Hooks.PortRecord(n) : nullptr;
}

}  // namespace

// QSpinBox::stepBy runs for arrow clicks, arrow keys, Page keys and the wheel, not for typed text.
// So stepped, and the StartAdrrDev save connected to it, fire only on such steps.
void StepSpinBox::stepBy(int steps)
{
    QSpinBox::stepBy(steps);
    emit stepped();
}

// The saved values are applied before the change handlers are connected, so loading them writes
// nothing back.
TNewDeviceSearchForm::TNewDeviceSearchForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NewDeviceSearchForm"));
    setWindowTitle(QStringLiteral("Сканирование сети"));
    DevRqstInt = Named<QSpinBox>("DevRqstInt", this);
    // Units follow the labels: the polling period in seconds, up to 86400; the answer wait in
    // milliseconds, up to 60000.
    DevRqstInt->setRange(1, 86400);
    DevWtInt = Named<QSpinBox>("DevWtInt", this);
    DevWtInt->setRange(1, 60000);
    StartAdrrDev = Named<StepSpinBox>("StartAdrrDev", this);
    // Device addresses 1..255 for both ends of the scan range.
    StartAdrrDev->setRange(1, 255);
    EndAdrrDev = Named<QSpinBox>("EndAdrrDev", this);
    EndAdrrDev->setRange(1, 255);
    RzComboBoxTypeConnect = Named<QComboBox>("RzComboBoxTypeConnect", this);
    RzComboBoxTypeConnect->addItems({QStringLiteral("COM"), QStringLiteral("NET")});
    RzComboBoxTypeConnect->setProperty("zarviNoLang", true);
    RzPageControlConnect = Named<QStackedWidget>("RzPageControlConnect", this);
    TabSheetCOM = Named<QWidget>("TabSheetCOM");
    TabSheet1 = Named<QWidget>("TabSheet1");
    RzPageControlConnect->addWidget(TabSheetCOM);
    RzPageControlConnect->addWidget(TabSheet1);
    AddressCOMport = Named<QComboBox>("AddressCOMport", TabSheetCOM);
    AddressCOMport->setEditable(true);
    AddressCOMport->setInsertPolicy(QComboBox::NoInsert);
    BtnParamCOM = Named<QPushButton>("BtnParamCOM", QStringLiteral("Параметры"), TabSheetCOM);
    RzEdit_Eth_IP = Named<QLineEdit>("RzEdit_Eth_IP", TabSheet1);
    RzEdit_Eth_Port = Named<QLineEdit>("RzEdit_Eth_Port", TabSheet1);
    TimerRefreshCOM = Named<QTimer>("TimerRefreshCOM", this);
    // While the COM page is shown, the port list is refilled every 3 seconds, so ports plugged in
    // meanwhile appear.
    TimerRefreshCOM->setInterval(3000);
    BtnSearchDevices = Named<QPushButton>("BtnSearchDevices", QStringLiteral("Поиск"), this);
    BtnSearchDevices->setDefault(true);
    RzProgressStatusSearch = Named<QProgressBar>("RzProgressStatusSearch", this);
    RzStatusPaneFound = Named<QLabel>("RzStatusPaneFound", QStringLiteral("Найдено:"), this);
    RzFoundDev = Named<QLabel>("RzFoundDev", QStringLiteral("0"), this);
    RzFoundDev->setProperty("zarviNoLang", true);
    RzStatusPaneFound->hide();

    LabelDevRqstInt = Named<QLabel>("LabelDevRqstInt", QStringLiteral("Период опроса, с"), this);
    LabelDevWtInt = Named<QLabel>("LabelDevWtInt", QStringLiteral("Время ожидания ответа, мс"), this);
    LabelStartAdrrDev = Named<QLabel>("LabelStartAdrrDev", QStringLiteral("Начальный адрес"), this);
    LabelEndAdrrDev = Named<QLabel>("LabelEndAdrrDev", QStringLiteral("Конечный адрес"), this);
    LabelTypeConnect = Named<QLabel>("LabelTypeConnect", QStringLiteral("Тип подключения"), this);
    LabelAddressCOMport = Named<QLabel>("LabelAddressCOMport", QStringLiteral("Адрес порта"), TabSheetCOM);
    LabelEthIP = Named<QLabel>("LabelEthIP", QStringLiteral("IP-адрес"), TabSheet1);
    LabelEthPort = Named<QLabel>("LabelEthPort", QStringLiteral("Порт"), TabSheet1);
    LabelDevRqstInt->setBuddy(DevRqstInt);
    LabelDevWtInt->setBuddy(DevWtInt);
    LabelStartAdrrDev->setBuddy(StartAdrrDev);
    LabelEndAdrrDev->setBuddy(EndAdrrDev);
    LabelTypeConnect->setBuddy(RzComboBoxTypeConnect);
    LabelAddressCOMport->setBuddy(AddressCOMport);
    LabelEthIP->setBuddy(RzEdit_Eth_IP);
    LabelEthPort->setBuddy(RzEdit_Eth_Port);

    auto *com = new QHBoxLayout(TabSheetCOM);
    com->addWidget(LabelAddressCOMport);
    com->addWidget(AddressCOMport, 1);
    com->addWidget(BtnParamCOM);
    auto *eth = new QFormLayout(TabSheet1);
    eth->addRow(LabelEthIP, RzEdit_Eth_IP);
    eth->addRow(LabelEthPort, RzEdit_Eth_Port);
    auto *form = new QFormLayout;
    form->addRow(LabelDevRqstInt, DevRqstInt);
    form->addRow(LabelDevWtInt, DevWtInt);
    form->addRow(LabelStartAdrrDev, StartAdrrDev);
    form->addRow(LabelEndAdrrDev, EndAdrrDev);
    form->addRow(LabelTypeConnect, RzComboBoxTypeConnect);
    auto *status = new QHBoxLayout;
    status->addWidget(RzStatusPaneFound);
    status->addWidget(RzFoundDev);
    status->addWidget(RzProgressStatusSearch, 1);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addWidget(RzPageControlConnect);
    lay->addWidget(BtnSearchDevices);
    lay->addLayout(status);

    setWindowTitle(LangText(kNewDeviceSearchLang, QStringLiteral("NewDeviceSearchForm"), windowTitle()));
    ApplyLanguage(this);
    RzComboBoxTypeConnect->setCurrentIndex(0);
    RzPageControlConnect->setCurrentIndex(0);

    const IniFile ini(SettingsIniPath);
    DevRqstInt->setValue(ini.ReadInteger(kNewDeviceSearchSection, QStringLiteral("DevRqstInt"), 5));
    DevWtInt->setValue(ini.ReadInteger(kNewDeviceSearchSection, QStringLiteral("DevWtInt"), 1000));
    StartAdrrDev->setValue(ini.ReadInteger(kNewDeviceSearchSection, QStringLiteral("StartAdrrDev"), 1));
    EndAdrrDev->setValue(ini.ReadInteger(kNewDeviceSearchSection, QStringLiteral("EndAdrrDev"), 10));
    RzEdit_Eth_IP->setText(ini.ReadString(kNewDeviceSearchSection, QStringLiteral("RzEdit_Eth_IP"), QStringLiteral("192.168.0.10")));
    RzEdit_Eth_Port->setText(ini.ReadString(kNewDeviceSearchSection, QStringLiteral("RzEdit_Eth_Port"), QStringLiteral("502")));
    AddressCOMport->setEditText(ini.ReadString(kNewDeviceSearchSection, QStringLiteral("AddressCOMport"), QString()));

    connect(RzComboBoxTypeConnect, &QComboBox::currentIndexChanged, this,
            &TNewDeviceSearchForm::RzComboBoxTypeConnectChange);
    connect(TimerRefreshCOM, &QTimer::timeout, this, &TNewDeviceSearchForm::TimerRefreshCOMTimer);
    connect(BtnParamCOM, &QPushButton::clicked, this, &TNewDeviceSearchForm::BtnParamCOMClick);
    connect(BtnSearchDevices, &QPushButton::clicked, this, &TNewDeviceSearchForm::BtnSearchDevicesClick);
    connect(DevRqstInt, &QSpinBox::valueChanged, this, &TNewDeviceSearchForm::DevRqstIntChange);
    connect(DevWtInt, &QSpinBox::valueChanged, this, &TNewDeviceSearchForm::DevWtIntChange);
    connect(StartAdrrDev, &StepSpinBox::stepped, this, &TNewDeviceSearchForm::StartAdrrDevButtonClick);
    connect(EndAdrrDev, &QSpinBox::valueChanged, this, &TNewDeviceSearchForm::EndAdrrDevChange);
    connect(AddressCOMport, &QComboBox::editTextChanged, this, &TNewDeviceSearchForm::AddressCOMportChange);
    connect(RzEdit_Eth_IP, &QLineEdit::textChanged, this, &TNewDeviceSearchForm::RzEdit_Eth_IPChange);
    connect(RzEdit_Eth_Port, &QLineEdit::textChanged, this, &TNewDeviceSearchForm::RzEdit_Eth_PortChange);

    TimerRefreshCOM->start();
    TimerRefreshCOMTimer();
    // When any port is listed, the first one is shown in place of the text loaded from the
    // settings.
    if (AddressCOMport->count() > 0)
        AddressCOMport->setCurrentIndex(0);
    // From here on, the change handlers write each field's value to the settings.
    loading_ = false;
}

// A window destroyed while scanning ends the task and releases the probe first.
TNewDeviceSearchForm::~TNewDeviceSearchForm()
{
    stopSearch();
}

// Returns exec's result, which is Accepted only when searchEnded added at least one device.
int TNewDeviceSearchForm::ExecuteSearch()
{
    const int r = exec();
    // The program's end leaves the dialog's loop without a close.
    stopSearch();
    return r;
}

// Each call opens the settings file, writes one key and flushes it, so the value survives even if
// the window is never closed normally.
void TNewDeviceSearchForm::writeSetting(const char *key, const QString &value)
{
    if (loading_)
        return;
    IniFile ini(SettingsIniPath);
    ini.WriteString(kNewDeviceSearchSection, QString::fromLatin1(key), value);
    ini.UpdateFile();
}

void TNewDeviceSearchForm::DevRqstIntChange() { writeSetting("DevRqstInt", QString::number(DevRqstInt->value())); }
void TNewDeviceSearchForm::DevWtIntChange() { writeSetting("DevWtInt", QString::number(DevWtInt->value())); }
void TNewDeviceSearchForm::StartAdrrDevButtonClick()
{
    writeSetting("StartAdrrDev", QString::number(StartAdrrDev->value()));
}
void TNewDeviceSearchForm::EndAdrrDevChange() { writeSetting("EndAdrrDev", QString::number(EndAdrrDev->value())); }
void TNewDeviceSearchForm::AddressCOMportChange() { writeSetting("AddressCOMport", AddressCOMport->currentText()); }
// Blanks are stripped from the IP before it is stored, matching what the search itself uses.
void TNewDeviceSearchForm::RzEdit_Eth_IPChange() { writeSetting("RzEdit_Eth_IP", StripBlanks(RzEdit_Eth_IP->text())); }
void TNewDeviceSearchForm::RzEdit_Eth_PortChange() { writeSetting("RzEdit_Eth_Port", RzEdit_Eth_Port->text()); }

// Index 0 is the COM page, and only that page needs the periodic port refresh. A negative index,
// meaning no item, also shows page 0.
void TNewDeviceSearchForm::RzComboBoxTypeConnectChange()
{
    const int i = RzComboBoxTypeConnect->currentIndex();
    RzPageControlConnect->setCurrentIndex(i < 0 ? 0 : i);
    if (i == 0)
        TimerRefreshCOM->start();
    else
        TimerRefreshCOM->stop();
}

// The running dispatcher enumerates the ports when there is one; otherwise they are enumerated
// with the settings file. The operator's text is put back after the refill. loading_ is restored
// to its previous value, not cleared, so a call during construction stays silent.
void TNewDeviceSearchForm::TimerRefreshCOMTimer()
{
    QStringList ports;
    if (KlDispatcher *d = KlDispatcher::Current())
        d->EnumComPorts(ports);
    else
        EnumComPorts(ports, SettingsIniPath);
    const QString current = AddressCOMport->currentText();
    const bool was = loading_;
    loading_ = true;  // a refill is no change of the operator's choice
    AddressCOMport->clear();
    AddressCOMport->addItems(ports);
    AddressCOMport->setEditText(current);
    loading_ = was;
}

// The refresh timer is stopped so the list is not refilled while the port settings dialog is open.
// Settings are reloaded before editing and saved only when EditPortSettings returns true.
void TNewDeviceSearchForm::BtnParamCOMClick()
{
    const QString name = AddressCOMport->currentText();
    if (name.isEmpty()) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kNewDeviceSearchLang, "MsgNoPortSelected", "Порт не выбран");
        return;
    }
    TimerRefreshCOM->stop();
    // A name without a positive port number gets no port record, and then no settings dialog
    // opens.
    const int n = ComPortNumberOf(name);
    lCP *port = n > 0 ? portRecord(n) : nullptr;
    if (port && TheToolHost.EditPortSettings) {
        // The line takes the new settings and is opened again with them, without the
        // window waiting for a dialogue on it.
        port->Reload(SettingsIniPath);
        if (TheToolHost.EditPortSettings(port))
            port->SaveSettings(SettingsIniPath);
    }
    TimerRefreshCOM->start();
}

// True when the domain already has a device of the same connection kind and factory ID on the same
// line or endpoint. It must also have the hit's address, unless everyId is set, in which case any
// address matches. Serial port names compare case-insensitively; Ethernet ports compare after
// trimming.
bool TNewDeviceSearchForm::isDuplicate(KlDomain *domain, const KlDevice &probe, int typeId, int address,
                                       bool everyId) const
{
    KlDispatcher *disp = KlDispatcher::Current();
    if (!disp || !domain)
        return false;
    const ConnectKind kind = probe.ConnectionKind;
    for (KlDevice *d : disp->DevicesOf(domain)) {
        if (d->ConnectionKind != kind || d->FactoryId() != typeId)
            continue;
        // Devices of another line or endpoint are other devices.
        if (kind == ConnectKind::Serial && d->PortName.compare(probe.PortName, Qt::CaseInsensitive) != 0)
            continue;
        if (kind == ConnectKind::Ethernet && (d->ETH_IP != probe.ETH_IP || d->ETH_Port.trimmed() != probe.ETH_Port.trimmed()))
            continue;
        if (everyId || d->RsAddress == address)
            return true;
    }
    return false;
}

// False both when no search was started and when the held task has reported its end.
bool TNewDeviceSearchForm::Searching() const
{
    return task_ && !task_->Ended();
}

// Builds a probe device for the chosen line, opens its link and starts the scan task. The UI is
// locked until searchEnded or searchFailed gives it back. Only the selected domain's key is kept,
// so searchFound looks the domain up again for every hit.
void TNewDeviceSearchForm::BtnSearchDevicesClick()
{
    if (Searching())
        return;
    stopSearch();  // the previous scan has ended: nothing is waited for
    // The search knows two kinds: serial, and Ethernet as the box's second item.
    const ConnectKind kind = RzComboBoxTypeConnect->currentIndex() == ConnectKindIndex(ConnectKind::Ethernet)
                                 ? ConnectKind::Ethernet
                                 : ConnectKind::Serial;
    auto probe = std::make_unique<KlDevice>();
    // The probe opens its line on the port records of the running polling; it has no
    // timers, so the rest of the hooks never run for it.
    if (KlDispatcher *disp = KlDispatcher::Current())
        probe->Hooks = &disp->Hooks;
    probe->ConnectionKind = kind;
    if (kind == ConnectKind::Serial) {
        probe->PortName = AddressCOMport->currentText();
    } else {
        probe->ETH_IP = StripBlanks(RzEdit_Eth_IP->text());
        probe->ETH_Port = RzEdit_Eth_Port->text();
    }
    RzStatusPaneFound->show();
    RzProgressStatusSearch->setValue(0);
    FoundCount = 0;
    RzFoundDev->setText(QStringLiteral("0"));
    TimerRefreshCOM->stop();
    BtnSearchDevices->setEnabled(false);
    DeviceLinkInfo info;
    // The tool link is opened only when the probe's own connection opened. On failure both are
    // undone and the form is unlocked at once.
    std::unique_ptr<DirectLink> link = probe->OpenConnection(true) == 0 ? OpenToolLink(*probe, &info) : nullptr;
    if (!link) {
        probe->CloseConnection();
        TimerRefreshCOM->start();
        BtnSearchDevices->setEnabled(true);
        return;
    }
    KlDomain *domain = TheToolHost.SelectedDomain ? TheToolHost.SelectedDomain() : nullptr;
    // 0 stands for no domain, which searchFound treats as nothing to add to.
    domainKey_ = domain ? domain->DomainIdx : 0;
    probe_ = std::move(probe);
    const bool tcp = kind == ConnectKind::Ethernet;
    // The values are copied out, since the work runs on the task's thread and must not read the
    // widgets.
    const int first = StartAdrrDev->value(), last = EndAdrrDev->value(), timeoutMs = probe_->WaitInterval;
    QPointer<TNewDeviceSearchForm> self(this);
    auto work = [=](LineTask::Context &c) {
        Scan::Hooks h;
        // Each progress step and each hit is posted to the window's thread; scanning continues
        // without waiting for it.
        h.Progress = [&c, self](int percent) {
            c.Post([self, percent] {
                if (self)
                    self->RzProgressStatusSearch->setValue(percent);
            });
        };
        h.Found = [&c, self](const Scan::Hit &hit) {
            c.Post([self, hit] {
                if (self)
                    self->searchFound(hit);
            });
        };
        // Lets stopSearch end the scan between requests.
        h.Stopped = [&c] { return c.Cancelled(); };
        // One dialogue for the whole scan: the serial worker stays off the line meanwhile.
        c.Line.Dialogue([&](modbus_t *ctx) {
            Scan::Run(ctx, tcp, first, last, timeoutMs, h);
            return true;
        });
        return std::function<void()>([self] {
            if (self)
                self->searchEnded();
        });
    };
    // Created last, so a failed link leaves task_ empty and Searching false.
    task_ = std::make_unique<LineTask>(std::move(link), info, std::move(work), [self](const QString &) {
        if (self)
            self->searchFailed();
    });
}

// Hits can still arrive after stopSearch has released the probe; probe_ being null drops them.
void TNewDeviceSearchForm::searchFound(const Scan::Hit &hit)
{
    // At the program's end by a signal the model is being closed: nothing more is added.
    if (!probe_ || TerminationRequested())
        return;
    KlDomain *domain = domainKey_ && TheToolHost.DomainByKey ? TheToolHost.DomainByKey(domainKey_) : nullptr;
    // A domain being deleted takes nothing new: its deletion would take it along.
    if (!domain || TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, domain->DomainIdx)
        || isDuplicate(domain, *probe_, hit.TypeId, hit.Address, hit.EveryId))
        return;
    // The probe carries the hit's address, and AddFoundDevice copies it from there into the new
    // device.
    probe_->RsAddress = hit.Address;
    AddFoundDevice(*probe_, domain, hit.TypeId);
    ++FoundCount;
    RzFoundDev->setText(QString::number(FoundCount));
}

// The order matters: the task is ended before the probe's connection is closed, since the task
// still uses the line until it stops.
void TNewDeviceSearchForm::stopSearch()
{
    // The scan stops before its next request; the one under way ends within its answer
    // time-out. Its reports not yet run are given up.
    if (task_)
        task_->Stop();
    task_.reset();
    if (probe_)
        probe_->CloseConnection();
    probe_.reset();
}

// With no device found, the window stays open for another search. Otherwise the count is shown and
// accept() ends the dialog.
void TNewDeviceSearchForm::searchEnded()
{
    // The task let go of the line before this report.
    if (probe_)
        probe_->CloseConnection();
    probe_.reset();
    TimerRefreshCOM->start();
    BtnSearchDevices->setEnabled(true);
    if (FoundCount == 0)
        return;
    ToolMessage(MsgBox::Information, MsgBox::Ok, kNewDeviceSearchLang, "MsgInfoAddedDev", "Добавлено приборов",
                QStringLiteral(": ") + QString::number(FoundCount));
    accept();
}

// The form is unlocked just as after a normal end, and an error box points to the log.
void TNewDeviceSearchForm::searchFailed()
{
    if (probe_)
        probe_->CloseConnection();
    probe_.reset();
    TimerRefreshCOM->start();
    BtnSearchDevices->setEnabled(true);
    ToolMessage(MsgBox::Error, MsgBox::Ok, kNewDeviceSearchLang, "MsgToolWorkFailed",
                "Обмен с прибором прерван ошибкой программы; подробности в журнале");
}

// The search is stopped before the dialog closes.
void TNewDeviceSearchForm::reject()
{
    stopSearch();
    QDialog::reject();
}

// Creates a device at the probe's address in domain and copies the probe's connection into it. It
// then writes the device's settings and channels, adds tree nodes with random chart colours, and
// starts polling when its description loads. Returns false only when no device could be created.
bool TNewDeviceSearchForm::AddFoundDevice(const KlDevice &probe, KlDomain *domain, int typeId)
{
    KlDispatcher *disp = KlDispatcher::Current();
    if (!disp || !domain)
        return false;
    KlDevice *dev = disp->AddDevice(0, typeId, uint16_t(probe.RsAddress), domain, true);
    if (!dev)
        return false;
    const ConnectKind kind = probe.ConnectionKind;
    const QString a = QString::number(unsigned(probe.RsAddress));
    // A serial device is named "_<type>_<address>", any other "<type>_<address>". For example,
    // type 12 at address 3 gives "_12_3" or "12_3".
    dev->SetShortName(kind == ConnectKind::Serial ? QStringLiteral("_") + QString::number(typeId) + QLatin1Char('_') + a
                                : QString::number(typeId) + QLatin1Char('_') + a);
    dev->SetDescription(QString());
    dev->PeriodRequest = DevRqstInt->value();
    // The countdown starts at the full polling period.
    dev->Countdown = DevRqstInt->value();
    dev->RsAddress = probe.RsAddress;
    dev->WaitInterval = DevWtInt->value();
    dev->SetSerial(QString());
    if (dev->State == 2)
        dev->SetDoRequest(false);

    IniFile ini(SettingsIniPath);
    const QString section = dev->SectionName();
    ini.WriteInteger(section, QStringLiteral("ConnectType"), ConnectKindIndex(kind));
    dev->ConnectionKind = kind;
    if (kind == ConnectKind::Serial) {
        dev->PortName = probe.PortName;
        ini.WriteString(section, QStringLiteral("COM_Port"), dev->PortName);
        ini.WriteString(section, QStringLiteral("COM_Net"), a);
        const int n = ComPortNumberOf(dev->PortName);
        // A name without a positive port number falls back to port record 0.
        dev->Port = dev->PortRecord(n > 0 ? n : 0);
        if (dev->Port) {
            dev->Port->Reload(SettingsIniPath);
            // The reloaded port takes the saved settings and, by CloseWhenFree, is closed once no
            // exchange holds it.
            dev->Port->CloseWhenFree();
        }
    } else {
        dev->ETH_IP = probe.ETH_IP;
        dev->ETH_Port = probe.ETH_Port;
        ini.WriteString(section, QStringLiteral("ETH_IP"), dev->ETH_IP);
        ini.WriteString(section, QStringLiteral("ETH_Port"), dev->ETH_Port);
        ini.WriteString(section, QStringLiteral("COM_Net"), a);
        dev->Port = dev->PortRecord(0);
    }
    const bool saved = ini.UpdateFile();
    // When the settings file cannot be written, the device still exists in the dispatcher, but
    // nothing more is saved or shown for it.
    if (!saved)
        return true;  // the device exists; its settings, rows and nodes are not written
    dev->SaveSettings();
    // The descriptor's channel count is preferred when the device has a descriptor.
    const int channels = dev->Descriptor ? dev->Descriptor->ChannelCount() : dev->ChannelCount();
    for (int i = 0; i < channels; ++i)
        if (KlChannel *ch = dev->GetChannel(i))
            TheDatabase.SaveChannel(ch);

    TreeNodeView *domainNode = TheToolHost.DomainNode ? TheToolHost.DomainNode(dev->Domain) : nullptr;
    // Nodes are added only when the device has none yet and the host supplies the tree hooks.
    if (!dev->Node && domainNode && TheToolHost.AddChildNode) {
        TreeNodeView *node = TheToolHost.AddChildNode(domainNode, dev->NameShort, 2);
        dev->BindNode(node);
        IniFile colours(SettingsIniPath);
        for (int i = 0; i < channels; ++i) {
            KlChannel *ch = dev->GetChannel(i);
            if (!ch)
                continue;
            if (!ch->GetHide())
                ch->BindNode(TheToolHost.AddChildNode(node, ch->GetName(), 7));
            auto *rnd = QRandomGenerator::global();
            // Each component is 0..254, packed with the first in the low byte. For example, 10, 20
            // and 30 give 10 + 20·256 + 30·65536 = 1971210. Hidden channels get a colour too.
            const int colour = int(rnd->bounded(255u)) | int(rnd->bounded(255u)) << 8 | int(rnd->bounded(255u)) << 16;
            colours.WriteInteger(ch->SectionName(), QStringLiteral("ColorChartCh"), colour);
        }
        colours.UpdateFile();
        if (TheToolHost.ExpandNode)
            TheToolHost.ExpandNode(node);
    }
    if (dev->Descriptor && dev->Descriptor->LoadDescription(dev->FactoryId())) {
        // A device whose polling runs has its countdown and queue flags reset before polling
        // restarts, so it starts its requests afresh.
        if (dev->PollingRuns()) {
            dev->Countdown = dev->PeriodRequest;
            dev->SetState(0);
            dev->InRtuQueue = false;
            dev->InEthQueue = false;
            dev->InImportQueue = false;
            dev->CancelImport = false;
            for (int i = 0; i < dev->ChannelCount(); ++i)
                if (KlChannel *ch = dev->GetChannel(i))
                    ch->InRtuQueue = false;
            dev->StartRequest();
        }
    } else {
        dev->SetState(2);
    }
    return true;
}
