#include "config/NewDeviceAdd.h"

#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

#include <climits>
#include <mutex>

namespace {

// The steps of an add after the device's row: its fields, settings, channels and nodes.
KlDevice *finishDevice(PanelHost &host, KlDevice *d, KlDomain *domain, const TNDAForm::Fields &f, bool select);

}  // namespace

KlDevice *AddNewDevice(PanelHost &host, KlDomain *domain, const TNDAForm::Fields &f, std::function<void(int key)> storedLate)
{
    KlDispatcher *dispatcher = host.Dispatcher();
    if (!dispatcher || !domain)
        return nullptr;
    // The dialog waited for the person: the domain's deletion may have begun meanwhile.
    if (TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, domain->DomainIdx)) {
        MsgBox::Show(MsgBox::Warning, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDeviceNotAddedDomainDeleted"),
                              QStringLiteral("Прибор не добавлен: домен удаляется")));
        return nullptr;
    }
    const ConnectKind kind = f.ConnectType;
    const int address = IsModbusLine(kind) ? f.BusAddress : 0;
    KlDevice *d = dispatcher->AddDevice(0, f.TypeId, uint16_t(address), domain, true);
    if (!d && f.TypeId != 0 && f.TypeId != INT_MAX) {
        // A type the dispatcher takes: what failed is the device's row.
        if (storedLate)
            TheDatabase.WhenLastWriteStoredLate(QStringLiteral("INSERT INTO DEVICE"), std::move(storedLate));
        const QString refusal = TheDatabase.TakeWriteRefusal();
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDeviceNotAdded"),
                              QStringLiteral("Прибор не добавлен: ошибка записи в базу данных"))
                         + (refusal.isEmpty() ? QString() : QStringLiteral(". ") + refusal));
    }
    if (!d)
        return nullptr;
    return finishDevice(host, d, domain, f, true);
}

KlDevice *AddStoredDevice(PanelHost &host, int key, int domainKey, const TNDAForm::Fields &f)
{
    KlDispatcher *dispatcher = host.Dispatcher();
    KlDomain *domain = host.RootDomain() && key != 0 ? host.RootDomain()->FindDomain(domainKey) : nullptr;
    if (!dispatcher || !domain || dispatcher->FindDeviceByKey(key))
        return nullptr;
    // The domain's deletion under way takes the row along when it commits.
    if (TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, domainKey)) {
        TheAppLog.WriteLog(QStringLiteral("Device %1, stored after all, not shown: domain %2 is being deleted.").arg(key).arg(domainKey));
        return nullptr;
    }
    const int address = IsModbusLine(f.ConnectType) ? f.BusAddress : 0;
    // Last in its domain, as the add would have put it.
    const int order = dispatcher->NextTreeOrder(domain);
    KlDevice *d = dispatcher->AddDevice(key, f.TypeId, uint16_t(address), domain, false);
    if (!d)
        return nullptr;
    d->TreeOrder = order;
    TheAppLog.WriteLog(QStringLiteral("Device %1 added after all: its row was stored when the database engine returned.").arg(key));
    return finishDevice(host, d, domain, f, false);
}

namespace {

KlDevice *finishDevice(PanelHost &host, KlDevice *d, KlDomain *domain, const TNDAForm::Fields &f, bool select)
{
    const ConnectKind kind = f.ConnectType;
    const int address = IsModbusLine(kind) ? f.BusAddress : 0;
    d->ConnectionKind = kind;
    d->SetShortName(f.Name);
    d->SetDescription(f.Description);
    d->PeriodRequest = f.RequestInterval;
    d->Countdown = f.RequestInterval;
    d->RsAddress = address;
    d->WaitInterval = f.WaitInterval;
    d->SetSerial(f.Serial);

    {
        IniFile ini(SettingsIniPath);
        const QString s = d->SectionName();
        ini.WriteInteger(s, QStringLiteral("ConnectType"), ConnectKindIndex(kind));
        switch (kind) {
        case ConnectKind::Serial:
            d->PortName = f.Port;
            ini.WriteString(s, QStringLiteral("COM_Port"), f.Port);
            ini.WriteInteger(s, QStringLiteral("COM_Net"), address);
            break;
        case ConnectKind::Ethernet:
            d->ETH_IP = f.EthIp;
            d->ETH_Port = f.EthPort;
            ini.WriteString(s, QStringLiteral("ETH_IP"), f.EthIp);
            ini.WriteString(s, QStringLiteral("ETH_Port"), f.EthPort);
            ini.WriteInteger(s, QStringLiteral("COM_Net"), address);
            break;
        case ConnectKind::File:
            ini.WriteString(s, QStringLiteral("File_PathData"), f.FilePath);
            break;
        case ConnectKind::Ftp:
            ini.WriteString(s, QStringLiteral("FTP_IP"), f.FtpIp);
            ini.WriteString(s, QStringLiteral("FTP_Login"), f.FtpLogin);
            ini.WriteString(s, QStringLiteral("FTP_Password"), f.FtpPassword);
            ini.WriteString(s, QStringLiteral("FTP_Path"), f.FtpPath);
            break;
        case ConnectKind::Simulated:
            break;
        }
        if (!ini.UpdateFile()) {
            TheAppLog.WriteLog(QStringLiteral("Device %1: its connection settings could not be written.").arg(d->DeviceIdx));
            return d;
        }
    }
    // A serial device uses the record of its port, read again; the others record 0.
    d->Port = host.PortRecord(kind == ConnectKind::Serial ? std::max(d->ComPortNumber(), 0) : 0);
    if (kind == ConnectKind::Serial && d->Port) {
        d->Port->Reload(SettingsIniPath);
        d->Port->CloseWhenFree();
    }
    d->SaveSettings();
    for (int i = 0; i < d->ChannelCount(); ++i) {
        KlChannel *c = d->GetChannel(i);
        if (!c)
            continue;
        if (!d->MassRequest) {
            c->RequestInterval = d->PeriodRequest;
            c->Countdown = d->PeriodRequest;
            c->WaitInterval = d->WaitInterval;
        }
        c->SaveSettings();
    }

    TreeNodeView *domainNode = host.DomainNode(domain);
    TreeNodeView *deviceNode = domainNode ? host.AddChildNode(domainNode, d->NameShort) : nullptr;
    if (deviceNode) {
        d->BindNode(deviceNode);
        deviceNode->SetImage(2);
    }
    {
        IniFile ini(SettingsIniPath);
        for (int i = 0; i < d->ChannelCount(); ++i) {
            KlChannel *c = d->GetChannel(i);
            if (!c)
                continue;
            if (!c->GetHide() && deviceNode)
                if (TreeNodeView *node = host.AddChildNode(deviceNode, c->GetName()))
                    c->BindNode(node);
            ini.WriteInteger(c->SectionName(), QStringLiteral("ColorChartCh"), RandomChartColour());
        }
        ini.UpdateFile();
    }
    if (deviceNode && select)
        host.SelectNode(deviceNode, true);

    if (host.PollingRuns()) {
        d->Countdown = d->PeriodRequest;
        d->SetState(0);
        d->InRtuQueue = false;
        d->InEthQueue = false;
        d->InImportQueue = false;
        for (auto &c : d->Channels) {
            c->InRtuQueue = false;
            c->InEthQueue = false;
        }
        d->StartRequest();
    }
    return d;
}

}  // namespace
