/*
 * Builds and keeps one polled device. The constructor sets defaults, reads the device's database
 * row and settings section through LoadSettings, loads the type description, and then creates one
 * channel per channel register set. SaveSettings needs the database row first, because its key
 * names the settings section; SaveHiddenChannels writes only the channels' hide flags. The
 * connection text picks the transport: "COM" with a number from 0 to 255 is a serial port, and
 * otherwise one of the words DEMO, FTP, FILE or ETHERNET. Every setter of a shown value calls
 * SetState, which refreshes the bound tree node.
 */
#include "core/ZarviKlac.h"
#include "core/RequestPhase.h"

#include "core/Db.h"
#include "core/Managers.h"
#include "core/SettingKeys.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

#include <algorithm>

namespace {

// Each device, built by either constructor, takes the next number as its Handle. The atomic keeps
// the numbers distinct even if devices are built on several threads at once.
std::atomic<uint64_t> nextHandle{1};

// Any fixed private address of a local network; an Ethernet device is given its own.
const QString kDefaultEthIp = QStringLiteral("192.168.1.100");

// The number of a "COM%d" text: "COM", optional blanks, optional sign, digits; anything
// after the digits is ignored. False without digits.
bool parseComNumber(const QString &text, long long &number)
{
    if (!text.startsWith(QLatin1String("COM")))
        return false;
    qsizetype p = 3;
    while (p < text.size() && (text.at(p) == QLatin1Char(' ') || text.at(p) == QLatin1Char('\t')))
        ++p;
    bool negative = false;
    if (p < text.size() && (text.at(p) == QLatin1Char('-') || text.at(p) == QLatin1Char('+'))) {
        negative = text.at(p) == QLatin1Char('-');
        ++p;
    }
    const qsizetype start = p;
    long long n = 0;
    // isDigit also accepts non-ASCII digits. The test below 128 keeps only '0' to '9', so
    // subtracting '0' always gives 0 to 9.
    while (p < text.size() && text.at(p).isDigit() && text.at(p).unicode() < 128) {
        // Digits after n reaches 10^9 are still consumed but no longer added, so n stays below
        // 10^10 and cannot overflow. Such a number is outside the 0 to 255 port range either way.
        if (n < 1000000000LL)
            n = n * 10 + (text.at(p).unicode() - '0');
        ++p;
    }
    if (p == start)
        return false;
    number = negative ? -n : n;
    return true;
}

// While a SettingsReadScope is current, its already open file is used. Otherwise a private IniFile
// is created in own, which the caller must keep alive as long as it uses the returned reference.
IniFile &readSettings(std::unique_ptr<IniFile> &own)
{
    if (IniFile *shared = SettingsReadScope::Current())
        return *shared;
    own = std::make_unique<IniFile>(SettingsIniPath);
    return *own;
}

// The keys of a device's section that it loads and saves, in the order they are
// written ("ETH_IP", "ETH_Port" and "ChHide_" + n have writers of their own).
const SettingKey<KlDevice> kDeviceKeys[] = {
    {"MassRequest", &KlDevice::MassRequest},
    {"WaitInterval", &KlDevice::WaitInterval},
    {"DoRequest", &KlDevice::DoRequest},
    {"Interval", &KlDevice::Interval},
    {"IntervalMeas", &KlDevice::IntervalMeas},
    {"AlarmNotificationSound", &KlDevice::AlarmNotificationSound},
    {"AlarmNotificationEmail", &KlDevice::AlarmNotificationEmail},
    {"AlarmNotificationSMS", &KlDevice::AlarmNotificationSMS},
    {"AlarmEmail", &KlDevice::AlarmEmail},
    {"AlarmSMS", &KlDevice::AlarmSMS},
    {"WorkRangeHi", &KlDevice::WorkRangeHi},
    {"WorkRangeLo", &KlDevice::WorkRangeLo},
};

}  // namespace

KlDevice::KlDevice(int key, int typeId, uint16_t address, KlDomain *domain, bool save) : Handle(nextHandle++)
{
    Descriptor = std::make_unique<DDevice>(typeId, false);
    Descriptor->Owner = this;

    Domain = domain;
    TreeOrder = 0;
    RequestTimer = std::make_unique<QTimer>();
    // Precise: a coarse timer would pull every device's tick back onto the same instant.
    RequestTimer->setTimerType(Qt::PreciseTimer);
    RequestTimer->setInterval(kRequestTickMs);
    // The lambda captures this. The device owns the timer and stops and destroys it in its
    // destructor, so the slot does not outlive the device.
    QObject::connect(RequestTimer.get(), &QTimer::timeout, [this] { OnRequestTimer(); });

    RsAddress = address;
    ModbusContext = nullptr;
    MassRequest = true;
    DoRequest = true;
    Requesting = false;
    LastSession = 1;
    PeriodRequest = 60;
    WaitInterval = 500;
    Name = QStringLiteral(" ");
    NameShort = QStringLiteral("Unknow");
    Description = QStringLiteral(" ");
    SetSerial(QStringLiteral(" "));

    DeviceIdx = key;
    SetDomainId(domain ? domain->DomainIdx : 0);
    // The copy of the domain's name that the scheme binds by: a device added in this
    // session has no row read back to give it.
    DomainName = domain ? domain->Name : QString();
    FailureCount = 0;
    InRtuQueue = InEthQueue = InImportQueue = false;
    Interval = 1;
    IntervalMeas = 2;
    WorkRangeHi = 500.0f;
    WorkRangeLo = -50.0f;
    StatusText.clear();
    ETH_IP = kDefaultEthIp;
    ETH_Port = QStringLiteral("502");

    AlarmSoundTimer = std::make_unique<QTimer>();
    AlarmSoundTimer->setInterval(5);
    // Single-shot: each start runs OnAlarmSoundTimer once, 5 ms later.
    AlarmSoundTimer->setSingleShot(true);
    QObject::connect(AlarmSoundTimer.get(), &QTimer::timeout, [this] { OnAlarmSoundTimer(); });
    AlarmNotificationSound = AlarmNotificationEmail = AlarmNotificationSMS = false;

    // Before the channels exist: their hide flags come from their own sections.
    LoadSettings();
    Channels.clear();

    // State 2 marks a type with no description: GetFactoryName then shows the unknown-device text
    // and polling is switched off. A described type gets state 1 when its typeId is 0, and state 0
    // otherwise.
    if (!Descriptor->LoadDescription(typeId)) {
        TheAppLog.WriteLog(QStringLiteral("Device %1: device type %2 has no description; shown without channels, not polled.")
                               .arg(DeviceIdx).arg(typeId));
        SetState(2);
        SetDoRequest(false);
    } else {
        SetState(typeId == 0 ? 1 : 0);
    }
    // With save, the device is written to the database before its channels exist.
    if (save)
        TheDatabase.SaveDevice(this);
    buildChannels();
}

// Sets only the polling flags and a 50 ms answer time-out. There is no descriptor, timers or
// channels, so FactoryId returns 0 and sets state 2, and the destructor skips the absent timers.
KlDevice::KlDevice() : Handle(nextHandle++)
{
    WaitInterval = 50;
    MassRequest = true;
    DoRequest = true;
}

KlDevice::~KlDevice()
{
    // An Ethernet device's own connection (a tool's) ends with it; no tool's link is left
    // (a removed device is freed only once idle).
    if (ConnectionKind == ConnectKind::Ethernet)
        CloseConnection();
    Domain = nullptr;
    Descriptor.reset();
    // The timers are stopped before they are freed, so no timeout slot runs into a device being
    // torn down.
    if (RequestTimer)
        RequestTimer->stop();
    RequestTimer.reset();
    if (AlarmSoundTimer)
        AlarmSoundTimer->stop();
    AlarmSoundTimer.reset();
    for (auto &ch : Channels)
        ch.reset();
    Channels.clear();
}

// Pairs the i-th channel register set with channel number i+1 and its first register's REG_ID. The
// loop stops at the smaller of ChannelCount and the number of sets: with ChannelCount 4 and 3
// sets, channels 1 to 3 are built.
void KlDevice::buildChannels()
{
    const std::vector<RegistrySet *> sets = Descriptor->SetsOfKind(SetChannel);
    const int count = Descriptor->ChannelCount();
    for (int i = 0; i < count && i < int(sets.size()); ++i) {
        RegistrySet *set = sets[size_t(i)];
        Register *first = set ? set->GetRegister(0) : nullptr;
        if (!first) {
            // A channel set without registers: the channels built so far stay.
            MsgBox::Show(MsgBox::NoIcon, MsgBox::Ok, QString(),
                         QStringLiteral("Description error - The program will not work correctly"));
            TheAppLog.WriteLog(QStringLiteral("Device %1: channel set %2 of type %3 has no registers.")
                                   .arg(DeviceIdx).arg(i + 1).arg(Descriptor->GetTypeId()));
            return;
        }
        Channels.push_back(std::make_unique<KlChannel>(int16_t(i + 1), first->REG_ID, this));
        KlChannel *ch = Channels.back().get();
        // A channel with no name of its own takes its set's name, unless that name is empty or
        // "0". Otherwise it gets the language text and its number, such as "CH 2" for the second
        // channel with the default text.
        if (ch->GetName().isEmpty()) {
            const QString setName = set->GetName();
            if (!setName.isEmpty() && setName != QLatin1String("0"))
                ch->SetName(setName);
            else
                ch->SetName(LangText(QStringLiteral("Common"), QStringLiteral("MsgChannel"), QStringLiteral("CH")) +
                            QLatin1Char(' ') + QString::number(i + 1));
        }
    }
}

// DeviceIdx 7 gives the section DEVICE_7.
QString KlDevice::SectionName() const { return QStringLiteral("DEVICE_") + QString::number(DeviceIdx); }

void KlDevice::LoadSettings()
{
    // Order: the database row, then the section's keys, then the time-out check, then the
    // connection address and the hide flags.
    if (DeviceIdx != 0)
        TheDatabase.LoadDevice(this);
    // Devices without a row share no settings section.
    if (DeviceIdx == 0)
        return;
    std::unique_ptr<IniFile> own;
    IniFile &ini = readSettings(own);
    const QString s = SectionName();
    LoadSettingKeys<KlDevice>(ini, s, *this, kDeviceKeys);
    // A hand-edited file may hold any number; a worker, a tool and the program's exit would
    // wait that long on a silent device.
    if (WaitInterval < 0 || WaitInterval > MaxWaitInterval) {
        const int read = WaitInterval;
        // For example, -5 becomes 0 and anything above MaxWaitInterval becomes MaxWaitInterval;
        // the log records both the value read and the value used.
        WaitInterval = std::clamp(WaitInterval, 0, MaxWaitInterval);
        TheAppLog.WriteLog(QStringLiteral("Device %1 \"%2\": answer time-out %3 ms of the settings file is outside 0 to %4 ms; "
                                          "%5 ms used.")
                               .arg(DeviceIdx).arg(NameShort).arg(read).arg(MaxWaitInterval).arg(WaitInterval));
    }
    SetDoRequest(DoRequest);  // off also stops the device and paints it so
    // Blanks in a hand-edited address are removed. The port is kept as text.
    ETH_IP = StripBlanks(ini.ReadString(s, QStringLiteral("ETH_IP"), kDefaultEthIp));
    ETH_Port = ini.ReadString(s, QStringLiteral("ETH_Port"), QStringLiteral("502"));
    // Channel i reads ChHide_i, counting from 0. With no channels yet, as in the constructor,
    // GetChannel returns null and nothing is read.
    const int count = Descriptor ? Descriptor->ChannelCount() : 0;
    for (int i = 0; i < count; ++i)
        if (KlChannel *ch = GetChannel(i))
            ch->Hide = ini.ReadBool(s, QStringLiteral("ChHide_") + QString::number(i), false);
}

// A new device is saved to the database once, before the file; an existing one is saved once,
// after it. ok turns false if any step fails, but the later steps still run. If the first save
// leaves DeviceIdx at 0, nothing goes to the file.
bool KlDevice::SaveSettings()
{
    bool ok = true;
    const bool isNew = DeviceIdx == 0;
    if (isNew) {
        // The row first: its key names the section.
        ok = TheDatabase.SaveDevice(this);
        if (DeviceIdx == 0)
            return false;
    }
    // A fresh IniFile on the settings path is used here, not the shared read scope.
    IniFile ini(SettingsIniPath);
    SaveSettingKeys<KlDevice>(ini, SectionName(), *this, kDeviceKeys);
    // UpdateFile is evaluated before ok, so the file is still written after a failed database
    // save.
    ok = ini.UpdateFile() && ok;
    if (!isNew)
        ok = TheDatabase.SaveDevice(this) && ok;
    return ok;
}

bool KlDevice::SaveHiddenChannels()
{
    if (DeviceIdx == 0)
        return false;
    IniFile ini(SettingsIniPath);
    // Writes ChHide_0 onward, the same keys LoadSettings reads.
    for (size_t i = 0; i < Channels.size(); ++i)
        ini.WriteBool(SectionName(), QStringLiteral("ChHide_") + QString::number(i), Channels[i]->Hide);
    return ini.UpdateFile();
}

// "COM3" gives a serial device on port record 3, and PortName keeps the full text. "COM300" is
// logged and "COM-1" is not; both then fall through like any other text. Port becomes record 0,
// and ConnectionKind changes only for the four fixed words, so any other text leaves the kind as
// it was.
void KlDevice::SetConnection(const QString &text)
{
    long long n = -1;
    const bool hasNumber = parseComNumber(text, n) && n >= 0;
    if (hasNumber && n <= 255) {
        ConnectionKind = ConnectKind::Serial;
        PortName = text;
        Port = PortRecord(int(n));
        return;
    }
    if (hasNumber)
        TheAppLog.WriteLog(QStringLiteral("Device %1: port %2 has no port record (COM0 to COM255); not used.")
                               .arg(DeviceIdx).arg(text));
    Port = PortRecord(0);
    if (text == QLatin1String("DEMO"))
        ConnectionKind = ConnectKind::Simulated;
    else if (text == QLatin1String("FTP"))
        ConnectionKind = ConnectKind::Ftp;
    else if (text == QLatin1String("FILE"))
        ConnectionKind = ConnectKind::File;
    else if (text == QLatin1String("ETHERNET"))
        ConnectionKind = ConnectKind::Ethernet;
}

// Parses PortName again. A name that is not an in-range COM text gives 0, the same as "COM0".
int KlDevice::ComPortNumber() const
{
    long long n = 0;
    if (!parseComNumber(PortName, n) || n < 0 || n > 255)
        return 0;
    return int(n);
}

// The reverse of SetConnection. It gives an empty text for a kind the switch does not name.
QString KlDevice::ConnectionText() const
{
    switch (ConnectionKind) {
    case ConnectKind::Serial: return PortName;
    case ConnectKind::Ethernet: return QStringLiteral("ETHERNET");
    case ConnectKind::File: return QStringLiteral("FILE");
    case ConnectKind::Ftp: return QStringLiteral("FTP");
    case ConnectKind::Simulated: return QStringLiteral("DEMO");
    }
    return QString();
}

void KlDevice::StartNewSession()
{
    // The session number rises and the row is saved only when the message returns OK.
    if (ShowLangMessage(QStringLiteral("ZarviKlac"), QStringLiteral("MsgStartNewSession"), 4) != MsgBox::IdOk)
        return;
    ++LastSession;
    TheDatabase.SaveDevice(this);
}

// The state is stored even with no node. With a node, the image index is state+2, so state 0 shows
// image 2 and state 2 shows image 4, and the node is drawn cut while its domain's State is 4.
void KlDevice::SetState(int state)
{
    State = state;
    if (!Node)
        return;
    Node->SetImage(state + 2);
    Node->SetCut(Domain && Domain->State == 4);
}

// A different node bound before is detached by clearing its object, and passing null only
// detaches. The new node is painted at once through SetState.
void KlDevice::BindNode(TreeNodeView *node)
{
    if (Node && Node != node)
        Node->SetObject(NodeObject{});
    Node = node;
    if (!node)
        return;
    node->SetObject(this);
    SetState(State);
}

KlChannel *KlDevice::GetChannel(int index) const
{
    if (index < 0 || index >= int(Channels.size()))
        return nullptr;
    return Channels[size_t(index)].get();
}

int KlDevice::FactoryId()
{
    if (Descriptor)
        return Descriptor->GetTypeId();
    // Without a descriptor, asking for the type also marks the device as undescribed.
    SetState(2);
    return 0;
}

QString KlDevice::GetFactoryName() const
{
    if (State == 2 || !Descriptor)
        return QStringLiteral("Неизвестный прибор (Нет описания)");
    return Descriptor->GetDescription();
}

// This and the following setters call SetState(State) only to refresh the bound node; the state
// itself does not change.
void KlDevice::SetDescription(const QString &text)
{
    Description = text;
    SetState(State);
}

void KlDevice::SetName(const QString &text)
{
    Name = text;
    SetState(State);
}

void KlDevice::SetShortName(const QString &text)
{
    NameShort = text;
    SetState(State);
}

void KlDevice::SetDomainName(const QString &text)
{
    DomainName = text;
    SetState(State);
}

void KlDevice::SetDomainId(int id)
{
    DomainId = id;
    SetState(State);
}
