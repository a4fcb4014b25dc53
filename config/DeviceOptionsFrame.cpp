/*
 * Provides the device options panel, with tabs for the device's information, polling parameters,
 * chart look, connection, alarms and logger. ShowDevice passes a device to fill. fill copies the
 * device's fields and its settings-file keys into the controls while Loading is set, so the change
 * handlers take nothing back. After that, each handler writes the new value into the device and
 * saves it through status_. If the save fails, the handler puts the stored value back and resaves
 * it. For a write the database may still store later, whenStoredLate registers a follow-up that
 * applies the typed value to the device found again by its key. Moving the device to another
 * domain rebuilds the whole model, so the panel first lets go of its device.
 */
#include "config/DeviceOptionsFrame.h"

#include "comm/ImportControl.h"
#include "comm/LoggerMemory.h"
#include "config/ChartLookControls.h"
#include "config/NumberField.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "config/PollingSwitch.h"
#include "config/TextField.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

// The panel instance, if any. The destructor clears it only while it still points at the object
// being destroyed.
TDeviceOptions *DeviceOptions = nullptr;
// True only from the start of fill to the end of its setup, before the panel is shown. Code that
// reads it can tell a fill's control changes from the user's.
bool DeviceConnectionFill = false;

namespace {

// Section name that LangText uses for this panel's message texts. The chart look controls also get
// it as their message section.
const QString kDeviceSection = QStringLiteral("TDeviceOptions");

// A combo box that fills itself when it drops down.
class DropDownBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Runs before the popup opens, so the list is rebuilt on each drop-down. If it is empty, the
    // box acts as a plain QComboBox.
    std::function<void()> OnDropDown;
    void showPopup() override
    {
        if (OnDropDown)
            OnDropDown();
        QComboBox::showPopup();
    }
};

// Looks up a translated text by section and key, with the literal as the fallback. The key is read
// as Latin-1 and the fallback as UTF-8, so the Cyrillic fallbacks in this file stay intact.
QString text(const QString &section, const char *key, const char *def)
{
    return LangText(section, QString::fromLatin1(key), QString::fromUtf8(def));
}

}  // namespace

// The tabs are built in the order shown. addTab's first argument is the tab's name, the second its
// caption and the third its panel's name. The tab-change handler is connected only after all tabs
// exist. refreshLogger runs once so the logger tab shows the logger's state before its first
// Changed signal. ApplyLanguage comes last, when every named control exists.
TDeviceOptions::TDeviceOptions(PanelHost *host, QWidget *parent) : TPropertyPanel("DeviceOptions", "PageControlDev", host, parent)
{
    logger_ = std::make_unique<LoggerMemoryPanel>();
    buildInfo(addTab("sTabSheet1", QStringLiteral("Информация"), "RzPanelParam"));
    buildParams(addTab("sTabSheet3", QStringLiteral("Параметры"), "RzPanelDopParam"));
    buildChart(addTab("sTabSheet2", QStringLiteral("График"), "RzPanelGraph"));
    buildConnect(addTab("sTabSheetConnect", QStringLiteral("Подключение"), "RzPanelConnect"));
    buildAlarm(addTab("sTabSheetAlarm", QStringLiteral("Сигнализация"), "RzPanelAlarm"));
    buildLogger(addTab("sTabSheetLogger", QStringLiteral("Логгер"), "RzPanel1"));
    connect(pages_, &QTabWidget::currentChanged, this, &TDeviceOptions::PageControlDevChange);
    connect(logger_.get(), &LoggerMemoryPanel::Changed, this, &TDeviceOptions::refreshLogger);
    refreshLogger();
    ApplyLanguage(this);
}

TDeviceOptions::~TDeviceOptions()
{
    // The logger thread ends before the devices it holds go.
    logger_->StopAndWait();
    // The global is cleared only when it still refers to this panel, so a newer panel's pointer is
    // kept.
    if (DeviceOptions == this)
        DeviceOptions = nullptr;
}

// Lays out six label/field pairs, each taking two grid rows. The domain combo spans one column so
// that the move button can sit beside it in column 1. Example: six pairs leave r at 12, with the
// combo on row 11, the button at row 11 column 1 and the stretch on row 12.
void TDeviceOptions::buildInfo(QWidget *panel)
{
    RzPanelParam = panel;
    auto *g = new QGridLayout(panel);
    ShortDevName = Named<TextField>("ShortDevName", panel);
    ShortDevName->setMaxLength(50);
    DevName = Named<QLineEdit>("DevName", panel);
    DevName->setReadOnly(true);
    // The range goes up to the largest int. The field is read-only with no buttons, so it only
    // shows the type id that fill writes.
    DevID = NamedSpin("DevID", panel, 0, 2147483647, 0);
    DevID->setReadOnly(true);
    DevID->setButtonSymbols(QAbstractSpinBox::NoButtons);
    DevSerial = Named<KeyField>("DevSerial", panel);
    DevSerial->setMaxLength(20);
    DevSerial->setAlignment(Qt::AlignRight);
    DevDscr = Named<MemoField>("DevDscr", panel);
    DevDscr->setTabChangesFocus(true);
    LimitText(DevDscr, 512);
    auto *domains = new DropDownBox(panel);
    domains->setObjectName(QStringLiteral("RzComboBoxDomain"));
    domains->OnDropDown = [this] { RzComboBoxDomainDropDown(); };
    RzComboBoxDomain = domains;
    BtnMoveDevToNewDomain = Named<QPushButton>("BtnMoveDevToNewDomain", panel);
    BtnMoveDevToNewDomain->setText(QStringLiteral("Переместить"));
    const std::tuple<const char *, const char *, QWidget *> rows[] = {
        {"Label5", "Наименование", ShortDevName},          {"Label1", "Заводское наименование прибора", DevName},
        {"Label6", "Идентификатор", DevID},                {"Label2", "Заводской номер", DevSerial},
        {"Label7", "Описание", DevDscr},                   {"Label15", "Переместить в новый домен", RzComboBoxDomain}};
    int r = 0;
    for (const auto &[name, caption, field] : rows) {
        g->addWidget(NamedLabel(name, caption, panel), r++, 0, 1, 2);
        g->addWidget(field, r++, 0, 1, field == RzComboBoxDomain ? 1 : 2);
    }
    g->addWidget(BtnMoveDevToNewDomain, r - 1, 1);
    g->setRowStretch(r, 1);
    // Each Apply hook forwards to its change handler and passes back that handler's bool result.
    // The typed text argument is not used, because the handlers read the field themselves.
    ShortDevName->Apply = [this](const QString &) { return ShortDevNameChange(); };
    DevDscr->Apply = [this](const QString &) { return DevDscrChange(); };
    DevSerial->Apply = [this](const QString &) { return DevSerialChange(); };
    connect(BtnMoveDevToNewDomain, &QPushButton::clicked, this, &TDeviceOptions::BtnMoveDevToNewDomainClick);
    // Choosing a domain re-evaluates the button with the last allowed state, so a lock set while
    // polling runs is kept.
    connect(RzComboBoxDomain, &QComboBox::currentIndexChanged, this, [this] { EnableMove(moveAllowed_); });
    // The button still stays disabled until a domain is chosen, because EnableMove also requires a
    // current index.
    EnableMove(true);
}

void TDeviceOptions::buildParams(QWidget *panel)
{
    RzPanelDopParam = panel;
    auto *v = new QVBoxLayout(panel);
    auto *request = Named<QGroupBox>("RzGroupBoxRequest", panel);
    request->setTitle(QStringLiteral(" Опрос "));
    auto *rg = new QGridLayout(request);
    DevRqst = NamedCheck("DevRqst", "Вкл/Выкл", request);
    DevMassRqst = NamedCheck("DevMassRqst", "Синхронный опрос", request);
    LabelRequest = NamedLabel("LabelRequest", "Период опроса, с", request);
    LabelRequest->setProperty("zarviNoLang", true);  // follows the connection kind
    DevRqstInt = NamedSpin("DevRqstInt", request, 1, 10000000, 30);
    LabelReqAnswer = NamedLabel("LabelReqAnswer", "Ожидание ответа, мс", request);
    DevWtInt = NamedSpin("DevWtInt", request, 0, 10000, 500);
    // One switch a row: side by side they would make the panel wider than its pane.
    rg->addWidget(DevRqst, 0, 0, 1, 2);
    rg->addWidget(DevMassRqst, 1, 0, 1, 2);
    rg->addWidget(LabelRequest, 2, 0);
    rg->addWidget(DevRqstInt, 2, 1);
    rg->addWidget(LabelReqAnswer, 3, 0);
    rg->addWidget(DevWtInt, 3, 1);
    for (QLabel *caption : {LabelRequest, LabelReqAnswer})
        caption->setWordWrap(true);
    // One checkable item per channel, filled by fillChannelList. An item's row is the channel's
    // index.
    GroupChDisable = Named<QListWidget>("GroupChDisable", panel);
    QGroupBox *range = RangeGroup(panel, 1000, RzSpinEditlInterval, RzComboBoxlMeasInterval);
    v->addWidget(request);
    // A long caption wraps instead of widening the panel beyond its pane.
    QLabel *channelsCaption = NamedLabel("Label8", "Состояние каналов (опрашивать / не опрашивать)", panel);
    channelsCaption->setWordWrap(true);
    v->addWidget(channelsCaption);
    v->addWidget(GroupChDisable, 1);
    v->addWidget(range);
    connect(DevRqst, &QCheckBox::toggled, this, &TDeviceOptions::DevRqstClick);
    connect(DevMassRqst, &QCheckBox::toggled, this, &TDeviceOptions::DevMassRqstClick);
    connect(DevRqstInt, &QSpinBox::valueChanged, this, &TDeviceOptions::DevRqstIntChange);
    connect(DevWtInt, &QSpinBox::valueChanged, this, &TDeviceOptions::DevWtIntChange);
    // Passes the item's row and its new check state. The row maps straight to a channel index
    // because fillChannelList adds the items in channel order.
    connect(GroupChDisable, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        GroupChDisableChange(GroupChDisable->row(item), item->checkState() == Qt::Checked);
    });
    connect(RzSpinEditlInterval, &QSpinBox::valueChanged, this, &TDeviceOptions::RzSpinEditlIntervalChange);
    // The interval count and its unit both feed the same handler. fill blocks both while setting
    // them and then calls the handler once itself.
    connect(RzComboBoxlMeasInterval, &QComboBox::currentIndexChanged, this, &TDeviceOptions::RzSpinEditlIntervalChange);
}

void TDeviceOptions::buildChart(QWidget *panel)
{
    RzPanelGraph = panel;
    auto *v = new QVBoxLayout(panel);
    ChartLookSpec spec;
    spec.MessageSection = kDeviceSection;
    spec.Key3D = QStringLiteral("3DChartDev");
    spec.KeyTheme = QStringLiteral("ThemeDev");
    spec.KeyMarker = QStringLiteral("MarkerChartDev");
    spec.KeyPoints = QStringLiteral("PointsChartDev");
    // Look shares this panel's Loading flag by pointer, along with the host and the status
    // reporter. ShowChart points it back at this panel's device chart.
    Look = new ChartLookControls(spec, host_, status_, &Loading, panel, v);
    Look->ShowChart = [this] { ShowDeviceChart(); };
    v->addStretch(1);
}

void TDeviceOptions::buildAlarm(QWidget *panel)
{
    RzPanelAlarm = panel;
    auto *v = new QVBoxLayout(panel);
    auto *group = Named<QGroupBox>("RzGroupBox2", panel);
    group->setTitle(QStringLiteral("Аварийная сигнализация"));
    auto *g = new QGridLayout(group);
    // Default thresholds: 500 for the upper value and -50 for the lower. fill overwrites both with
    // the device's work range.
    WHi_edge_edit = NumberEdit("WHi_edge_edit", group, 500);
    WLo_edge_edit = NumberEdit("WLo_edge_edit", group, -50);
    AlarmSoundDev = NamedCheck("AlarmSoundDev", "Звуковое оповещение", group);
    AlarmEmailDev = NamedCheck("AlarmEmailDev", "Оповещение на e-mail:", group);
    RzMaskEditAlarmEmail = Named<KeyField>("RzMaskEditAlarmEmail", group);
    // The email and SMS fields start disabled. Their switches enable them through
    // AlarmEmailDevClick and AlarmSMSDevClick, and fill enables them from the stored switches.
    RzMaskEditAlarmEmail->setEnabled(false);
    AlarmSMSDev = NamedCheck("AlarmSMSDev", "СМС-оповещение на номер:", group);
    RzMaskEditAlarmSMS = Named<KeyField>("RzMaskEditAlarmSMS", group);
    RzMaskEditAlarmSMS->setInputMask(kSmsMask);
    RzMaskEditAlarmSMS->setEnabled(false);
    RzBitBtnApply = Named<QPushButton>("RzBitBtnApply", group);
    RzBitBtnApply->setText(QStringLiteral("Применить для всех каналов"));
    g->addWidget(NamedLabel("LabelWHi", "Верхнее значение ", group), 0, 0);
    g->addWidget(WHi_edge_edit, 0, 1);
    g->addWidget(NamedLabel("LabelWLo", "Нижнее значение", group), 1, 0);
    g->addWidget(WLo_edge_edit, 1, 1);
    // Each switch above its field: side by side they would not fit a narrow pane.
    g->addWidget(AlarmSoundDev, 2, 0, 1, 2);
    g->addWidget(AlarmEmailDev, 3, 0, 1, 2);
    g->addWidget(RzMaskEditAlarmEmail, 4, 0, 1, 2);
    g->addWidget(AlarmSMSDev, 5, 0, 1, 2);
    g->addWidget(RzMaskEditAlarmSMS, 6, 0, 1, 2);
    g->addWidget(RzBitBtnApply, 7, 0, 1, 2);
    v->addWidget(group);
    v->addStretch(1);
    connect(WHi_edge_edit, &QDoubleSpinBox::valueChanged, this, &TDeviceOptions::WHi_edge_editChange);
    connect(WLo_edge_edit, &QDoubleSpinBox::valueChanged, this, &TDeviceOptions::WLo_edge_editChange);
    connect(AlarmSoundDev, &QCheckBox::toggled, this, &TDeviceOptions::AlarmSoundDevClick);
    connect(AlarmEmailDev, &QCheckBox::toggled, this, &TDeviceOptions::AlarmEmailDevClick);
    connect(AlarmSMSDev, &QCheckBox::toggled, this, &TDeviceOptions::AlarmSMSDevClick);
    // Both address fields save through takeText with inRow false, because their values live only
    // in the settings section.
    RzMaskEditAlarmEmail->Apply = [this](const QString &) { return RzMaskEditAlarmEmailChange(); };
    RzMaskEditAlarmSMS->Apply = [this](const QString &) { return RzMaskEditAlarmSMSChange(); };
    connect(RzBitBtnApply, &QPushButton::clicked, this, &TDeviceOptions::RzBitBtnApplyClick);
}

// Returns an empty section when no device is shown. writeKey checks Device_ first, so it never
// writes under an empty section.
QString TDeviceOptions::section() const { return Device_ ? Device_->SectionName() : QString(); }

// status_ saves the device and gives back whether the save succeeded. field names the control the
// outcome is reported against.
bool TDeviceOptions::save(QWidget *field) { return status_->SaveDevice(Device_, field); }

void TDeviceOptions::resave()
{
    // What of the change reached the settings file or the row is put back. The part that
    // refused the change refuses this too and holds the stored value still, so the outcome
    // tells nothing new (the failure is on the status line and in the log already).
    if (Device_)
        (void)Device_->SaveSettings();
}

// Applies typed through set and saves. On success it returns true. On failure it optionally
// registers a late re-apply of typed, puts stored back, resaves and returns false. stored is taken
// by value, so it keeps the old text even though set overwrites the device member it was copied
// from. Callers check Device_ beforehand.
bool TDeviceOptions::takeText(QWidget *field, const QString &typed, QString stored,
                              const std::function<void(KlDevice &, const QString &)> &set, bool inRow)
{
    KlDevice &device = *Device_;
    set(device, typed);
    if (save(field))
        return true;
    // Only for values kept in the device's row: if the engine stores that row later, the device
    // takes the typed value then.
    if (inRow)
        whenStoredLate(field, [set, typed](KlDevice &d) { set(d, typed); }, typed);
    set(device, stored);
    resave();
    return false;
}

// Registers a callback for the last "UPDATE DEVICE" write, in case the database stores it after
// reporting failure. The callback finds the device again by its key, because by then the panel or
// the device may be gone. It applies set, and calls show only if this panel still shows that same
// device.
void TDeviceOptions::whenStoredLate(std::function<void(KlDevice &)> set, std::function<void()> show)
{
    if (!Device_)
        return;
    // The write left may be an earlier one (this save wrote nothing): only this row's counts.
    TheDatabase.WhenLastWriteStoredLate(QStringLiteral("UPDATE DEVICE"), [panel = QPointer<TDeviceOptions>(this),
                                                                          row = Device_->DeviceIdx, set = std::move(set),
                                                                          show = std::move(show)](int key) {
        if (key != row)
            return;
        // The QPointer becomes null if the panel was destroyed, and so the dispatcher lookup is
        // skipped.
        KlDispatcher *dispatcher = panel && panel->host_ ? panel->host_->Dispatcher() : nullptr;
        KlDevice *device = dispatcher ? dispatcher->FindDeviceByKey(key) : nullptr;
        if (!device)
            return;
        set(*device);
        // panel is non-null here, because finding device required it.
        if (panel->Device_ == device && show)
            show();
    });
}

// Re-shows the typed value in the field, but only while the field still exists and the panel still
// shows the device.
void TDeviceOptions::whenStoredLate(QWidget *field, std::function<void(KlDevice &)> set, const QVariant &shown)
{
    whenStoredLate(std::move(set), [this, f = QPointer<QWidget>(field), shown] {
        if (f)
            showStoredLate(f, shown);
    });
}

// Writes one key into the device's settings section. The outcome is reported against field as a
// settings-file save, labelled "[section] key".
bool TDeviceOptions::writeKey(QWidget *field, const QString &key, const QString &value)
{
    if (!Device_)
        return false;
    return status_->Report(WriteSettingsKey(section(), key, value), field, SaveTarget::SettingsFile,
                           QStringLiteral("[%1] %2").arg(section(), key));
}

// Reads the number from the SMS mask edit through the free function of the same name. This member
// would otherwise hide that function, hence the :: qualifier.
QString TDeviceOptions::SmsText() const { return ::SmsText(RzMaskEditAlarmSMS); }

// ---- fill ------------------------------------------------------------------------------

void TDeviceOptions::ShowDevice(QWidget *hostPanel, KlDevice *device)
{
    // Null arguments are ignored.
    if (!hostPanel || !device)
        return;
    // Only the latest request made during a running fill is kept. Example: if filling A asks for B
    // and then C, only C is filled after A.
    if (host_ && host_->DeviceFrameBusy()) {
        // A fill is running (this call comes from inside it): this one follows it.
        pendingHost_ = hostPanel;
        pendingDevice_ = device;
        return;
    }
    fill(hostPanel, device);
    // Drains requests that arrive while a queued fill runs. It stops once ForgetDevice has cleared
    // the pending device.
    while (pendingDevice_ && pendingHost_) {
        KlDevice *next = pendingDevice_;
        QWidget *where = pendingHost_;
        pendingDevice_ = nullptr;
        pendingHost_ = nullptr;
        fill(where, next);
    }
}

// Marks the frame busy and sets DeviceConnectionFill. It clears the import lists and updates the
// page state before Loading is set. The device's values are copied into locals before any control
// changes.
void TDeviceOptions::fill(QWidget *hostPanel, KlDevice *device)
{
    Device_ = device;
    KlDevice *d = device;
    if (host_)
        host_->SetDeviceFrameBusy(true);
    DeviceConnectionFill = true;
    RzListBox_FTP->clear();
    RzListBox_File->clear();
    UpdatePageState();
    Loading = true;

    // The controls show the device; the change handlers take nothing back while Loading is
    // set, so looking at a device changes neither it nor its row nor its settings.
    // A type whose description could not be read shows 0 and puts the device in state 2.
    const bool described = d->Descriptor && !d->Descriptor->GetDescription().isEmpty();
    if (!described)
        d->SetState(2);
    const int typeId = described ? d->FactoryId() : 0;
    const int address = d->RsAddress;
    const QString description = d->Description;
    const QString shortName = d->NameShort;
    const bool doRequest = d->DoRequest;
    const int period = d->PeriodRequest;
    const int wait = d->WaitInterval;
    const QString serial = TrimRight(d->FactoryNumb);
    const bool sound = d->AlarmNotificationSound, email = d->AlarmNotificationEmail, sms = d->AlarmNotificationSMS;
    const QString emailAddress = d->AlarmEmail, smsNumber = d->AlarmSMS;
    const int intervalMeas = d->IntervalMeas, interval = d->Interval;
    const float hi = d->WorkRangeHi, lo = d->WorkRangeLo;
    const QString ethIp = d->ETH_IP, ethPort = d->ETH_Port;

    // DevID shows the factory type id, or 0 when the description could not be read.
    DevID->setValue(typeId);
    // The RS address fills both DevNum and, further down, the network spin on the connection tab.
    DevNum->setValue(address);
    DevDscr->setPlainText(description);
    DevName->setText(d->GetFactoryName());
    // The fill's change of the name shows where the name shows, as typing it does.
    const bool otherName = ShortDevName->text() != shortName;
    ShortDevName->setText(shortName);
    if (otherName)
        showShortName();
    DevRqst->setChecked(doRequest);
    DevRqstInt->setValue(period);
    DevWtInt->setValue(wait);
    DevSerial->setText(serial);
    AlarmSoundDev->setChecked(sound);
    AlarmEmailDev->setChecked(email);
    AlarmSMSDev->setChecked(sms);
    RzMaskEditAlarmEmail->setEnabled(email);
    RzMaskEditAlarmSMS->setEnabled(sms);
    RzMaskEditAlarmEmail->setText(emailAddress);
    RzMaskEditAlarmSMS->setText(smsNumber);

    showImportDevice();  // the logger's dates: now less one day, and now
    fillPortBox();
    {
        // Blocked so that refilling the unit list does not run the interval handler before the
        // stored count and unit are set.
        const QSignalBlocker block(RzComboBoxlMeasInterval);
        FillIntervalUnits(RzComboBoxlMeasInterval);
    }
    {
        const QSignalBlocker block(pages_);
        // The stored page is clamped to the pages that exist. Example: with six pages, a stored 9
        // opens page 5 and a stored -1 opens page 0. The blocker keeps PageControlDevChange from
        // writing the page back.
        pages_->setCurrentIndex(host_ ? std::clamp(host_->PageNumbDevice(), 0, pages_->count() - 1) : 0);
    }
    Look->FillThemes();

    {
        IniFile ini(SettingsIniPath);
        const QString s = section();
        {
            // The device's own kind (the one it is polled by), whatever "ConnectType" says:
            // the key is missing for a device made elsewhere and may lag behind its row.
            const QSignalBlocker block(RzComboBoxTypeConnect);
            const int kind = ConnectKindIndex(d->ConnectionKind);
            // An index that ConnectKindOf does not accept falls back to the serial kind.
            RzComboBoxTypeConnect->setCurrentIndex(ConnectKindOf(kind) ? kind : ConnectKindIndex(ConnectKind::Serial));
        }
        // The default data file: the serial number as a plain name inside Import.
        const QString defaultPath = PathInside(ImportDir, TrimRight(serial) + QStringLiteral(".txt"));
        // The settings key, if present, wins over the serial-based default.
        File_PathData->setText(ini.ReadString(s, QStringLiteral("File_PathData"), defaultPath));
        RzEdit_Eth_IP->setText(ethIp);
        RzEdit_Eth_Port->setText(ethPort);
        RzEditSpin_Eth_Net->setValue(address);
        FTP_IP->setText(ini.ReadString(s, QStringLiteral("FTP_IP"), QString()));
        FTP_Path->setText(ini.ReadString(s, QStringLiteral("FTP_Path"), QStringLiteral("GSM_LOGGER")));
        FTP_Login->setText(ini.ReadString(s, QStringLiteral("FTP_Login"), QString()));
        FTP_Password->setText(ini.ReadString(s, QStringLiteral("FTP_Password"), QString()));
        // Defaults when the keys are absent: port 21, passive mode on, and server data kept.
        FTP_Port->setValue(ini.ReadInteger(s, QStringLiteral("FTP_Port"), 21));
        FTP_Passive->setChecked(ini.ReadBool(s, QStringLiteral("FTP_Passive"), true));
        CheckBoxDelDataOnSrvr->setChecked(ini.ReadBool(s, QStringLiteral("FTP_DelData"), false));
        // Records the three FTP values exactly as shown, after the defaults were applied.
        ftpStored_ = {FTP_Port->value(), FTP_Passive->isChecked(), CheckBoxDelDataOnSrvr->isChecked()};
        Look->Section = s;
        Look->FillKeys(ini);
    }
    // Runs the connection-kind handler once, now that every connection field holds the device's
    // values.
    RzComboBoxTypeConnectChange();
    Look->ComboBoxThemeChange();
    {
        const QSignalBlocker b1(RzComboBoxlMeasInterval);
        const QSignalBlocker b2(RzSpinEditlInterval);
        // Only units 0 to 4 select an entry. Any other stored value, such as 7, shows no selection
        // (-1).
        RzComboBoxlMeasInterval->setCurrentIndex(intervalMeas >= 0 && intervalMeas < 5 ? intervalMeas : -1);
        RzSpinEditlInterval->setValue(interval);
    }
    // Called directly because both controls' signals were blocked while they were set.
    RzSpinEditlIntervalChange();
    WHi_edge_edit->setValue(hi);
    WLo_edge_edit->setValue(lo);
    fillChannelList();

    // The busy flag, Loading and DeviceConnectionFill are cleared before the panel is shown. From
    // then on, edits reach the handlers. The history is loaded last, for the device now shown.
    if (host_)
        host_->SetDeviceFrameBusy(false);
    Loading = false;
    DeviceConnectionFill = false;
    showIn(hostPanel);
    Look->ApplyAutoScale();
    LoadDeviceHistory();
}

void TDeviceOptions::fillChannelList()
{
    // Blocked so that building the items does not run GroupChDisableChange.
    const QSignalBlocker block(GroupChDisable);
    GroupChDisable->clear();
    // A device without a descriptor gets an empty list.
    const int count = Device_ && Device_->Descriptor ? Device_->Descriptor->ChannelCount() : 0;
    for (int i = 0; i < count; ++i) {
        KlChannel *c = Device_->GetChannel(i);
        // Item text is the one-based number and the name, such as "1: name". A missing channel
        // gets an empty name and an unchecked box.
        auto *item = new QListWidgetItem(QString::number(i + 1) + QStringLiteral(": ") + (c ? c->GetName() : QString()),
                                         GroupChDisable);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Checked means the channel is shown, that is, not hidden.
        item->setCheckState(c && !c->GetHide() ? Qt::Checked : Qt::Unchecked);
    }
}

// Stops the logger thread and waits for it before clearing the logger's devices. It then detaches
// the logger and import views and drops the shown and pending devices. ShowDevice queues only when
// both pending pointers are set, so clearing the device alone ends any queued fill.
void TDeviceOptions::ForgetDevice()
{
    logger_->StopAndWait();
    logger_->ShowDevice(nullptr);
    loggerDevices_.clear();
    loggerFor_ = nullptr;
    if (import_)
        import_->ShowDevice(nullptr);
    Device_ = nullptr;
    pendingDevice_ = nullptr;
}

// ---- tabs and gating ---------------------------------------------------------------------

void TDeviceOptions::UpdatePageState()
{
    // On the connection tab, the import summary lines go to the FTP list or the file list
    // according to the device's kind. Any other kind leaves both lists empty.
    if (pages_->currentIndex() == TabConnect && Device_) {
        const ConnectKind kind = Device_->ConnectionKind;
        const QStringList lines = DeviceImportPanel::Lines(Device_->ImportSummary);
        RzListBox_FTP->clear();
        RzListBox_File->clear();
        if (kind == ConnectKind::Ftp)
            RzListBox_FTP->addItems(lines);
        else if (kind == ConnectKind::File)
            RzListBox_File->addItems(lines);
    }
    // The information, parameter and connection panels are usable only in administrator mode.
    const bool admin = AdminMode.load();
    for (QWidget *w : {RzPanelParam, RzPanelDopParam, RzPanelConnect})
        w->setEnabled(admin);
    // A move rebuilds the model: not while polling runs (polling's start and stop set it too).
    EnableMove(!(host_ && host_->PollingRuns()));
    // The import buttons need administrator mode and, when an import control exists, its matching
    // flag.
    BtnImportFTP->setEnabled(admin && (!import_ || import_->BtnImportFTP));
    BtnImportFile->setEnabled(admin && (!import_ || import_->BtnImportFile));
    // Outside administrator mode the chart and alarm tabs are locked as well.
    if (!admin) {
        RzPanelGraph->setEnabled(false);
        RzPanelAlarm->setEnabled(false);
    }
}

void TDeviceOptions::PageControlDevChange()
{
    // The page is remembered so that the next fill opens the device on it.
    if (host_)
        host_->SetPageNumbDevice(pages_->currentIndex());
    UpdatePageState();
    applyConnectGating();
    const bool admin = AdminMode.load();
    // The connection panel is not in this list; applyConnectGating handles it.
    for (QWidget *w : {RzPanelDopParam, RzPanelGraph, RzPanelParam, RzPanelAlarm})
        w->setEnabled(admin);
}

// ---- information and parameters -----------------------------------------------------------

bool TDeviceOptions::ShortDevNameChange()
{
    // Returns false while filling or with no device, so nothing is taken.
    if (Loading || !Device_)
        return false;
    // The setter also refreshes the tree node's text, both for the typed name and when the stored
    // one is put back.
    const bool saved = takeText(ShortDevName, ShortDevName->text(), Device_->NameShort, [](KlDevice &d, const QString &name) {
        d.SetShortName(name);
        if (d.Node)
            d.Node->SetText(d.NameShort + d.StatusText);
    });
    // Shows whichever name the device now holds, typed or restored.
    showShortName();
    return saved;
}

// Pushes the device's short name to the chart title and the tree node. It also pushes the name to
// each channel's monitor row, with all three values reset to "0".
void TDeviceOptions::showShortName()
{
    KlDevice *d = Device_;
    if (!d)
        return;
    if (PanelChart *chart = host_ ? host_->Chart() : nullptr)
        chart->SetTitleLines({d->NameShort});
    if (d->Node)
        d->Node->SetText(d->NameShort + d->StatusText);
    if (host_ && host_->HasMonitor())
        for (int i = 0; i < d->ChannelCount(); ++i)
            if (KlChannel *c = d->GetChannel(i))
                host_->SetIndicatorTexts(c->MonitorRow, d->NameShort, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"));
}

bool TDeviceOptions::DevDscrChange()
{
    if (Loading || !Device_)
        return false;
    // Description changes are stored in the device row, so a late store of that row applies the
    // typed text.
    return takeText(DevDscr, DevDscr->toPlainText(), Device_->Description,
                    [](KlDevice &d, const QString &text) { d.SetDescription(text); });
}

bool TDeviceOptions::DevSerialChange()
{
    // The fill shows the stored number.
    if (Loading || !Device_)
        return true;
    return takeText(DevSerial, DevSerial->text(), Device_->FactoryNumb,
                    [](KlDevice &d, const QString &serial) { d.SetSerial(serial); });
}

// Toggling emits toggled, so the flip goes through DevRqstClick and its save like a click would.
void TDeviceOptions::FlipRequest() { DevRqst->toggle(); }

void TDeviceOptions::DevRqstClick()
{
    if (Loading || !Device_)
        return;
    KlDevice *d = Device_;
    const PollingSituation polling{host_ && host_->PollingRuns(), host_ && host_->ClientMode()};
    // SwitchDevicePolling decides from the running state and client mode, and saves through the
    // callback. Without a description the box shows off and a message box explains. A failed save
    // shows the stored state, but the tree caption is still updated.
    switch (SwitchDevicePolling(*d, DevRqst->isChecked(), polling, [this] { return save(DevRqst); })) {
    case PollingSwitched::NoDescription:
        showStored(DevRqst, 0);
        ShowNoDescriptionBox();
        return;
    case PollingSwitched::NotSaved:
        showStored(DevRqst, d->DoRequest);
        break;
    case PollingSwitched::Done:
        break;
    }
    // The caption follows d->DoRequest, so it shows the device's real state, not what was clicked.
    if (host_)
        host_->SetTreeEnableCaption(d->DoRequest ? text(QStringLiteral("TZARVI_MAIN"), "TreeRequestOn", "Опрос включен")
                                                 : text(QStringLiteral("TZARVI_MAIN"), "TreeRequestOff", "Опрос выключен"));
}

void TDeviceOptions::setRequestControls()
{
    // The period and wait controls are enabled only when synchronous polling is on. With no device
    // they are disabled.
    const bool mass = Device_ && Device_->MassRequest;
    for (QWidget *w : {static_cast<QWidget *>(LabelRequest), static_cast<QWidget *>(DevRqstInt),
                       static_cast<QWidget *>(LabelReqAnswer), static_cast<QWidget *>(DevWtInt)})
        w->setEnabled(mass);
}

void TDeviceOptions::DevMassRqstClick()
{
    if (Loading || !Device_)
        return;
    KlDevice *d = Device_;
    const bool on = DevMassRqst->isChecked();
    // Stored first: a switch not stored changes nothing.
    if (!take(DevMassRqst, d->MassRequest, on))
        return;
    d->SetMassRequest(on);
    // The tree node is reset to the plain short name, without the status text that showShortName
    // appends.
    if (d->Node)
        d->Node->SetText(d->NameShort);
    if (host_)
        for (KlChannel *c : host_->DeviceChannels(d))
            if (c->Node)
                c->Node->SetText(c->GetName());
    // Restarts the countdown from the full period, so the next request comes one period after the
    // switch.
    d->Countdown = d->PeriodRequest;
    d->StartRequest();
    setRequestControls();
}

// The platform took these values only while the edit had the input focus, which kept the
// fill's own changes out; the fill's Loading flag marks those changes here.
void TDeviceOptions::DevRqstIntChange()
{
    if (Loading || !Device_)
        return;
    // takeRow stores the period into the device's PeriodRequest field through the member pointer.
    // If that fails, the countdown and history are left untouched.
    if (!takeRow(DevRqstInt, &KlDevice::PeriodRequest, DevRqstInt->value()))
        return;
    // Restarts the countdown from the new period. Example: changing 30 to 10 makes the next
    // request due in 10.
    Device_->Countdown = DevRqstInt->value();
    LoadDeviceHistory();
}

void TDeviceOptions::DevWtIntChange()
{
    if (Loading || !Device_)
        return;
    // The result is not needed: nothing follows a wait change.
    take(DevWtInt, Device_->WaitInterval, DevWtInt->value());
}

void TDeviceOptions::GroupChDisableChange(int index, bool checked)
{
    // restoringItem_ blocks the re-entry that a programmatic setCheckState would cause. A busy
    // frame means a fill is building the list.
    if (!Device_ || restoringItem_ || (host_ && host_->DeviceFrameBusy()))
        return;
    KlDevice *d = Device_;
    KlChannel *channel = d->GetChannel(index);
    if (host_ && host_->PollingRuns()) {
        MsgBox::Show(MsgBox::Information, MsgBox::Ok, text(QStringLiteral("Common"), "MsgAttention", "Внимание"),
                     text(kDeviceSection, "MsgLogger", "Считывание данных логгера не доступно в автоматическом опросе"));
        // Refused: the item shows the model's state again.
        if (QListWidgetItem *item = GroupChDisable->item(index)) {
            restoringItem_ = true;
            // The box shows the channel's current visibility, so the click has no effect.
            item->setCheckState(channel && !channel->GetHide() ? Qt::Checked : Qt::Unchecked);
            restoringItem_ = false;
        }
        return;
    }
    if (!channel)
        return;
    // Stored first, in the channel's section and the device's list: the tree, the chart and
    // the monitor follow a switch that is stored, and one not stored changes nothing.
    const bool stored = channel->Hide;
    channel->Hide = !checked;
    if (!status_->SaveChannel(channel, GroupChDisable)
        || !status_->Report(d->SaveHiddenChannels(), GroupChDisable, SaveTarget::SettingsFile,
                            QStringLiteral("[%1] ChHide_").arg(section()))) {
        // Both files get the old flag back. The box then shows it too: a stored Hide of true
        // unchecks it.
        channel->Hide = stored;
        (void)channel->SaveSettings();
        (void)d->SaveHiddenChannels();
        if (QListWidgetItem *item = GroupChDisable->item(index)) {
            restoringItem_ = true;
            item->setCheckState(stored ? Qt::Unchecked : Qt::Checked);
            restoringItem_ = false;
        }
        return;
    }
    // Visible channels' nodes are removed and re-added in channel order, so the newly shown
    // channel lands in its place. Example: with channels 1 and 3 shown, showing 2 removes the
    // nodes of 1 and 3 and adds 1, 2 and 3. StoreTreeExpand brackets the rebuild.
    if (checked) {
        if (host_)
            host_->StoreTreeExpand(true);
        for (auto &c : d->Channels)
            if (c.get() != channel && !c->GetHide() && c->Node) {
                TreeNodeView *node = c->Node;
                c->BindNode(nullptr);
                if (host_)
                    host_->DeleteNode(node);
            }
        for (auto &c : d->Channels)
            if (!c->GetHide() && host_)
                if (TreeNodeView *node = host_->AddChildNode(d->Node, c->GetName()))
                    c->BindNode(node);
        LoadChannelHistory(channel);
        if (host_)
            host_->StoreTreeExpand(false);
    } else {
        // Hiding only removes this channel's node and unbinds it first, so the channel never holds
        // a deleted node.
        if (TreeNodeView *node = channel->Node) {
            channel->BindNode(nullptr);
            if (host_)
                host_->DeleteNode(node);
        }
    }
    ShowChannelSeries(channel);
    if (host_)
        host_->SetMonitorView(0x8088);
}

void TDeviceOptions::RzComboBoxDomainDropDown()
{
    // Blocked so that clearing and refilling does not run the index handler.
    const QSignalBlocker block(RzComboBoxDomain);
    RzComboBoxDomain->clear();
    KlDomain *root = host_ ? host_->RootDomain() : nullptr;
    // Lists the root's domains other than the device's own, with each domain's index as item data.
    // Domains under deletion are left out.
    if (root && Device_)
        for (const auto &domain : root->Domains)
            // A domain whose deletion is under way would take the device along.
            if (domain->DomainIdx != Device_->DomainId
                && !TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, domain->DomainIdx))
                RzComboBoxDomain->addItem(domain->GetName(), domain->DomainIdx);
    // Nothing is chosen afterwards, so the move button stays disabled until the user picks a
    // domain.
    RzComboBoxDomain->setCurrentIndex(-1);
    EnableMove(moveAllowed_);
}

void TDeviceOptions::EnableMove(bool on)
{
    // Remembered so that later combo changes and drop-downs reapply the same lock.
    moveAllowed_ = on;
    // Nothing to move to before a domain is chosen.
    BtnMoveDevToNewDomain->setEnabled(on && RzComboBoxDomain->currentIndex() >= 0);
}

void TDeviceOptions::BtnMoveDevToNewDomainClick()
{
    if (!Device_)
        return;
    // A move rebuilds the model, which polling holds.
    if (host_ && host_->PollingRuns()) {
        MsgBox::Show(MsgBox::Information, MsgBox::Ok, text(QStringLiteral("Common"), "MsgAttention", "Внимание"),
                     text(kDeviceSection, "MsgMovePolling", "Перемещение прибора в другой домен не доступно в автоматическом опросе"));
        return;
    }
    KlDevice *d = Device_;
    KlDomain *root = host_ ? host_->RootDomain() : nullptr;
    KlDispatcher *dispatcher = host_ ? host_->Dispatcher() : nullptr;
    // The domain chosen, by its id: two domains may share a name. Without one there is
    // nothing to move and nothing to rebuild.
    KlDomain *domain = root && RzComboBoxDomain->currentIndex() >= 0
                           ? root->FindDomain(RzComboBoxDomain->currentData().toInt())
                           : nullptr;
    if (!domain || !dispatcher)
        return;
    // The list was filled before: the domain's deletion may have begun since, and its
    // commit would delete the device, its channels and their measurements with it.
    if (TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, domain->DomainIdx)) {
        TheAppLog.WriteLog(QStringLiteral("Device %1 not moved to domain %2: the domain is being deleted")
                               .arg(d->DeviceIdx)
                               .arg(domain->DomainIdx));
        status_->Refuse(RzComboBoxDomain, text(kDeviceSection, "MsgMoveDomainDeleted",
                                               "Прибор не перемещён: домен удаляется"));
        return;
    }
    // host_ is non-null here because dispatcher came from it. Names are compared exactly with the
    // device's short name.
    for (KlDevice *other : host_->DomainDevices(domain))
        if (other && other->NameShort == d->NameShort) {
            MsgBox::Show(MsgBox::Warning, MsgBox::Ok, text(QStringLiteral("Common"), "MsgError", "Ошибка"),
                         text(kDeviceSection, "MsgMoveDuplicat", "Прибор с таким именем уже есть в домене"));
            return;
        }
    // The model is built anew from the database: a database that cannot take the move
    // (gone, unwritable, its server away) would leave the program without one. The
    // move is refused and everything stays as it was.
    const int formerDomain = d->DomainId;
    const int formerOrder = d->TreeOrder;
    d->SetDomainId(domain->DomainIdx);
    d->TreeOrder = dispatcher->NextTreeOrder(domain);  // last in its new domain
    // When the database does not keep the model, SaveDevice is not attempted and the move counts
    // as refused.
    const bool saved = TheDatabase.KeepsModel() && TheDatabase.SaveDevice(d);
    if (!saved) {
        // A row the engine stores after all names the new domain: the device and its node
        // move there then (the selection stays where it is).
        whenStoredLate(
            [host = host_, to = domain->DomainIdx, order = d->TreeOrder](KlDevice &device) {
                KlDomain *target = host->RootDomain() ? host->RootDomain()->FindDomain(to) : nullptr;
                if (!target || device.DomainId == to)
                    return;
                device.Domain = target;
                device.SetDomainName(target->Name);
                device.SetDomainId(to);
                device.TreeOrder = order;
                if (TreeNodeView *node = host->DomainNode(target); node && device.Node)
                    host->MoveNodeUnder(device.Node, node);
                host->DeviceMoved(device, *target);
            },
            {});
        d->SetDomainId(formerDomain);
        d->TreeOrder = formerOrder;
        TheAppLog.WriteLog(QStringLiteral("Device %1 not moved to domain %2: the database cannot take it")
                               .arg(d->DeviceIdx)
                               .arg(domain->DomainIdx));
        // Any refusal text from the database is appended after ". " to the message.
        const QString refusal = TheDatabase.TakeWriteRefusal();
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, text(QStringLiteral("Common"), "MsgError", "Ошибка"),
                     text(kDeviceSection, "MsgMoveNoDatabase", "Прибор не перемещён: база данных недоступна для записи")
                         + (refusal.isEmpty() ? QString() : QStringLiteral(". ") + refusal));
        return;
    }
    // The combo is cleared and the device dropped before BuildObjectModel, because the rebuild
    // replaces the device this panel points to.
    host_->DeviceMoved(*d, *domain);
    RzComboBoxDomain->setCurrentIndex(-1);
    // The panel lets go of its device before the model it belongs to is rebuilt.
    ForgetDevice();
    host_->BuildObjectModel();
}

// ---- alarms ------------------------------------------------------------------------------

void TDeviceOptions::WHi_edge_editChange()
{
    if (Loading || !Device_)
        return;
    // Converted to float to match the device's work range fields.
    take(WHi_edge_edit, Device_->WorkRangeHi, float(WHi_edge_edit->value()));
}

void TDeviceOptions::WLo_edge_editChange()
{
    if (Loading || !Device_)
        return;
    take(WLo_edge_edit, Device_->WorkRangeLo, float(WLo_edge_edit->value()));
}

void TDeviceOptions::AlarmSoundDevClick()
{
    if (Loading || !Device_)
        return;
    take(AlarmSoundDev, Device_->AlarmNotificationSound, AlarmSoundDev->isChecked());
}

// The address field follows its switch as the switch shows (a switch not stored shows the
// stored one again, which runs this once more).
void TDeviceOptions::AlarmEmailDevClick()
{
    // The field follows the switch even during fill, so a filled device's switch decides whether
    // the address can be edited.
    RzMaskEditAlarmEmail->setEnabled(AlarmEmailDev->isChecked());
    if (Loading || !Device_)
        return;
    take(AlarmEmailDev, Device_->AlarmNotificationEmail, AlarmEmailDev->isChecked());
}

void TDeviceOptions::AlarmSMSDevClick()
{
    RzMaskEditAlarmSMS->setEnabled(AlarmSMSDev->isChecked());
    if (Loading || !Device_)
        return;
    take(AlarmSMSDev, Device_->AlarmNotificationSMS, AlarmSMSDev->isChecked());
}

bool TDeviceOptions::RzMaskEditAlarmEmailChange()
{
    // Returns true while filling or with no device, so the field treats the shown value as taken.
    if (Loading || !Device_)
        return true;
    // The settings section holds the address, not the row: a row stored late changes none of it.
    return takeText(
        RzMaskEditAlarmEmail, RzMaskEditAlarmEmail->text(), Device_->AlarmEmail,
        [](KlDevice &d, const QString &address) { d.AlarmEmail = address; }, false);
}

bool TDeviceOptions::RzMaskEditAlarmSMSChange()
{
    if (Loading || !Device_)
        return true;
    // The number comes from SmsText and not from the raw mask text.
    return takeText(
        RzMaskEditAlarmSMS, SmsText(), Device_->AlarmSMS, [](KlDevice &d, const QString &number) { d.AlarmSMS = number; },
        false);
}

void TDeviceOptions::RzBitBtnApplyClick()
{
    if (!Device_)
        return;
    // A snapshot of one channel's alarm settings, used both for the values shown and for each
    // channel's old values.
    struct Alarm {
        float Hi, Lo;
        bool Sound, Email, Sms;
        QString AddrEmail, AddrSms;
    };
    const auto put = [](KlChannel &c, const Alarm &a) {
        c.WorkingRangeHi = a.Hi;
        c.WorkingRangeLo = a.Lo;
        c.AlarmNotificationSound = a.Sound;
        c.AlarmNotificationEmail = a.Email;
        c.AlarmNotificationSMS = a.Sms;
        c.AlarmNotificationAddrEmail = a.AddrEmail;
        c.AlarmNotificationAddrSMS = a.AddrSms;
    };
    const Alarm shown{float(WHi_edge_edit->value()), float(WLo_edge_edit->value()), AlarmSoundDev->isChecked(),
                      AlarmEmailDev->isChecked(), AlarmSMSDev->isChecked(), RzMaskEditAlarmEmail->text(), SmsText()};
    // All channels or none: one not stored puts back those stored before it.
    std::vector<std::pair<KlChannel *, Alarm>> taken;
    for (int i = 0; i < Device_->ChannelCount(); ++i) {
        KlChannel *c = Device_->GetChannel(i);
        // Missing channels are skipped and are neither changed nor rolled back.
        if (!c)
            continue;
        taken.emplace_back(c, Alarm{c->WorkingRangeHi, c->WorkingRangeLo, c->AlarmNotificationSound, c->AlarmNotificationEmail,
                                    c->AlarmNotificationSMS, c->AlarmNotificationAddrEmail, c->AlarmNotificationAddrSMS});
        put(*c, shown);
        if (status_->SaveChannel(c, RzBitBtnApply))
            continue;
        // The row the engine may store yet holds the range (the switches and addresses are
        // in the settings file, put back below): the channel takes it if it does.
        TheDatabase.WhenLastWriteStoredLate(QStringLiteral("UPDATE CHANNELS"), [host = QPointer<TDeviceOptions>(this),
                                                                                device = Device_->DeviceIdx, row = c->ChannelIdx,
                                                                                hi = shown.Hi, lo = shown.Lo](int key) {
            if (key != row)
                return;
            KlDispatcher *dispatcher = host && host->host_ ? host->host_->Dispatcher() : nullptr;
            if (KlDevice *owner = dispatcher ? dispatcher->FindDeviceByKey(device) : nullptr)
                for (const auto &channel : owner->Channels)
                    if (channel && channel->ChannelIdx == key) {
                        channel->WorkingRangeHi = hi;
                        channel->WorkingRangeLo = lo;
                    }
        });
        // Each changed channel gets its snapshot back and its settings are resaved. Their outcome
        // is not checked.
        for (const auto &[channel, stored] : taken) {
            put(*channel, stored);
            (void)channel->SaveSettings();
        }
        return;
    }
}

#include "moc_DeviceOptionsFrame.cpp"
