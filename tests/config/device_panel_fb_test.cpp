// The device property panel over a real installation: what each fill writes, the
// information, parameter and alarm handlers, the channel list, the move to another domain,
// the connection tab with a pseudo-terminal as a present port, the chart side, gating and
// failed saves.

#include "comm/ImportControl.h"
#include "config/ChartLookControls.h"
#include "config/DeviceOptionsFrame.h"
#include "config/PanelKit.h"
#include "tests/config/PanelFixture.h"
#include "tests/support/PtyFrameSim.h"
#include "tests/support/Typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QValidator>

namespace {

// Fixture that builds a device options panel on top of the fixture host and looks up two devices
// by name. Each test opens a device through show() and then checks the host's recorded calls, the
// settings file and the DEVICE rows.
struct DevicePanel : PanelFixture {
    // The fixture owns the panel so that TearDown can destroy it before the base fixture's own
    // teardown runs.
    std::unique_ptr<TDeviceOptions> panel;
    KlDevice *serial = nullptr;
    KlDevice *demo = nullptr;

    void SetUp() override
    {
        PanelFixture::SetUp();
        // If the base SetUp failed fatally, the installation may be incomplete, so the device
        // lookups are skipped.
        if (HasFatalFailure())
            return;
        serial = Device(QStringLiteral("Serial"));
        demo = Device(QStringLiteral("Demo"));
        // Both devices must exist. An ASSERT in SetUp aborts the test body before any test uses a
        // null pointer.
        ASSERT_TRUE(serial && demo);
        panel = std::make_unique<TDeviceOptions>(&host);
        // When the host is asked for a model rebuild, it calls Build(). Tests that trigger a
        // rebuild, such as a domain move, therefore look devices up again by key afterwards.
        host.onBuildModel = [this] { Build(); };
    }
    void TearDown() override
    {
        // The panel was built with &host, so it is destroyed first and never runs against state
        // that the base teardown has already released.
        panel.reset();
        PanelFixture::TearDown();
    }
    void show(KlDevice *d, int page = TDeviceOptions::TabInfo)
    {
        // The page is stored on the host before ShowDevice, so the fill opens that tab. It
        // defaults to the information tab.
        host.pageDevice = page;
        panel->ShowDevice(&hostPanel, d);
    }
    QString deviceRow(const char *column, int key) const
    {
        // Reads one column of a device's DEVICE row by key. The column name is spliced in with
        // arg(), so callers pass only literal column names.
        return ModelTestDb::ReadText(QStringLiteral("SELECT %1 FROM DEVICE WHERE DEVICE_IDX=?").arg(QLatin1String(column)), key);
    }
};

}  // namespace

// What a device holds of its connection, polling, range and history window.
static QString fields(const KlDevice *d)
{
    // Joins every connection, polling, range and history field into one string, so a before/after
    // comparison catches a write to any of them. The IP and port appear as "ip:port", the range as
    // "lo..hi", and the three text fields are run together.
    return QStringLiteral("%1 %2 %3 %4:%5 %6 %7 %8 %9 %10..%11 %12/%13 %14")
        .arg(ConnectKindIndex(d->ConnectionKind))
        .arg(d->PortName)
        .arg(d->RsAddress)
        .arg(d->ETH_IP, d->ETH_Port)
        .arg(d->PeriodRequest)
        .arg(d->WaitInterval)
        .arg(d->MassRequest)
        .arg(d->DoRequest)
        .arg(d->WorkRangeLo)
        .arg(d->WorkRangeHi)
        .arg(d->Interval)
        .arg(d->IntervalMeas)
        .arg(d->NameShort + d->Description + d->FactoryNumb);
}

// For each named device, on a standalone and on a client station, and on both the information and
// connection tabs, a fill must leave the settings keys, two DEVICE columns and the in-memory
// fields exactly as they were.
TEST_F(DevicePanel, AFillStoresNothing)
{
    // Devices one after the other whose values differ (ranges, windows, kinds, a bus
    // address and a window the edits cannot show), with and without "ConnectType".
    serial->WorkRangeHi = 150;
    serial->WorkRangeLo = -20.5f;
    serial->Interval = 5000;
    demo->IntervalMeas = 9;
    Device(QStringLiteral("Ethernet"))->RsAddress = 0;
    {
        // The ConnectType keys are written inside a scope and flushed with UpdateFile, so the file
        // is complete before any panel reads it.
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(serial->SectionName(), "ConnectType", 1);
        ini.WriteInteger(Device(QStringLiteral("Logger file"))->SectionName(), "ConnectType", 2);
        ini.UpdateFile();
    }
    for (bool client : {false, true}) {
        host.client = client;
        // "Serial" appears twice, so its second fill comes after other devices' fills. This checks
        // that refilling over earlier state still writes nothing.
        for (const char *name : {"Demo", "Serial", "Ethernet", "Logger file", "Logger ftp", "Unknown", "Far port", "Serial"}) {
            KlDevice *d = Device(QString::fromLatin1(name));
            ASSERT_TRUE(d);
            SCOPED_TRACE(std::string(name) + (client ? " on a client" : ""));
            for (int page : {int(TDeviceOptions::TabInfo), int(TDeviceOptions::TabConnect)}) {
                // The snapshots are taken per page because each show() is a separate fill that
                // must leave no trace.
                const auto before = SettingsKeys();
                const QString row = deviceRow("LAST_ACTIVE", d->DeviceIdx) + deviceRow("COM_DOMAIN", d->DeviceIdx);
                const QString held = fields(d);
                show(d, page);
                EXPECT_EQ(Changed(before, SettingsKeys()), QStringList());
                EXPECT_EQ(deviceRow("LAST_ACTIVE", d->DeviceIdx) + deviceRow("COM_DOMAIN", d->DeviceIdx), row);
                EXPECT_EQ(fields(d), held);
                // The panel shows the device's own kind.
                EXPECT_EQ(panel->RzComboBoxTypeConnect->currentIndex(), ConnectKindIndex(d->ConnectionKind));
                EXPECT_EQ(panel->RzPageControlConnect->currentIndex(), ConnectKindIndex(d->ConnectionKind));
                EXPECT_FALSE(host.deviceBusy);
                // Both fill flags, the global one and the panel's Loading, must be false again
                // once ShowDevice returns.
                EXPECT_FALSE(DeviceConnectionFill);
                EXPECT_FALSE(panel->Loading);
                EXPECT_TRUE(panel->isVisible());
            }
        }
    }
    // A serial device on a client station shows its own port, whatever the machine has.
    host.client = true;
    // On a client the port box holds only the device's stored COM7. The connect panel is disabled
    // and the port-refresh timer is not started.
    show(serial, TDeviceOptions::TabConnect);
    EXPECT_EQ(panel->AddressCOMport->currentText(), QStringLiteral("COM7"));
    EXPECT_EQ(panel->AddressCOMport->count(), 1);
    EXPECT_FALSE(panel->RzPanelConnect->isEnabled());
    EXPECT_FALSE(panel->TimerRefreshCOM->isActive());
    // A typed range is taken and saved.
    host.client = false;
    show(serial, TDeviceOptions::TabAlarm);
    EXPECT_DOUBLE_EQ(panel->WHi_edge_edit->value(), 150.0);
    // Outside a fill, setting the spin box counts as user input. The new value reaches the device
    // and the settings file at once.
    panel->WHi_edge_edit->setValue(160);
    EXPECT_EQ(serial->WorkRangeHi, 160.0f);
    // A default of 0 is used, so reading back 160 proves the key was written.
    EXPECT_EQ(IniFile(SettingsIniPath).ReadFloat(serial->SectionName(), "WorkRangeHi", 0), 160);
}

TEST_F(DevicePanel, DevicesWithAndWithoutTheirType)
{
    // Serial has a known type: the fill shows its type id and name, one list item per channel, the
    // short name and the factory number.
    show(serial);
    EXPECT_EQ(panel->DevID->value(), ModelTestDb::kTypeThreeChannels);
    EXPECT_EQ(panel->DevName->text(), QStringLiteral("Three-channel meter"));
    EXPECT_EQ(panel->GroupChDisable->count(), serial->ChannelCount());
    EXPECT_EQ(panel->GroupChDisable->item(0)->text(), QStringLiteral("1: Supply temperature"));
    EXPECT_EQ(panel->GroupChDisable->item(1)->checkState(), Qt::Unchecked);  // hidden
    EXPECT_EQ(panel->ShortDevName->text(), QStringLiteral("Serial"));
    EXPECT_EQ(panel->DevSerial->text(), QStringLiteral("SN-1"));
    KlDevice *unknown = Device(QStringLiteral("Unknown"));
    // A device with no type description gets id 0, a fallback name and an empty channel list. The
    // fill also sets its State to 2.
    show(unknown);
    EXPECT_EQ(panel->DevID->value(), 0);
    EXPECT_EQ(panel->DevName->text(), QStringLiteral("Неизвестный прибор (Нет описания)"));
    EXPECT_EQ(panel->GroupChDisable->count(), 0);
    EXPECT_EQ(unknown->State, 2);
    // It cannot be switched to polling.
    panel->DevRqst->setChecked(false);
    panel->DevRqst->setChecked(true);
    ASSERT_FALSE(boxes.boxes.empty());
    // The refusal appears as an error box, and both the check box and DoRequest are left off.
    EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Запрещен опрос прибора с отсутствующим описателем"));
    EXPECT_EQ(boxes.boxes.back().icon, MsgBox::Error);
    EXPECT_FALSE(panel->DevRqst->isChecked());
    EXPECT_FALSE(unknown->DoRequest);
}

TEST_F(DevicePanel, NamesWithQuotesRoundTripAndFollowEverywhere)
{
    show(serial);
    // The indicators are cleared so that the size check below counts only the indicators recreated
    // by the rename.
    host.indicators.clear();
    TypeIn(panel->ShortDevName, QStringLiteral("Pump 'B' \"2\""));
    EXPECT_EQ(NodeOf(serial->Node)->text, QStringLiteral("Pump 'B' \"2\""));
    EXPECT_EQ(host.chart.titleLines, QStringList{QStringLiteral("Pump 'B' \"2\"")});
    // One indicator per channel is refreshed, each carrying the new device name.
    ASSERT_EQ(int(host.indicators.size()), serial->ChannelCount());
    EXPECT_EQ(host.indicators[0].device, QStringLiteral("Pump 'B' \"2\""));
    // A description that reads like SQL must be stored literally. The row count after the rebuild
    // shows the DEVICE table was left intact.
    TypeIn(panel->DevDscr, QStringLiteral("'; DELETE FROM DEVICE; --"));
    panel->DevSerial->setText(QString(30, QLatin1Char('7')));  // cut at 20
    const int key = serial->DeviceIdx;
    // The panel is dropped and the model rebuilt, so the values below come back from the database
    // and not from the old objects.
    panel.reset();
    Build();
    KlDevice *again = dispatcher->FindDeviceByKey(key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->NameShort, QStringLiteral("Pump 'B' \"2\""));
    EXPECT_EQ(again->Description, QStringLiteral("'; DELETE FROM DEVICE; --"));
    // TrimRight strips padding from the stored factory number. Of the 30 sevens typed, 20 are
    // kept.
    EXPECT_EQ(TrimRight(again->FactoryNumb), QString(20, QLatin1Char('7')));
    // A lower bound of 9 rows holds only if the stored description deleted nothing.
    EXPECT_GE(ModelTestDb::CountRows(QStringLiteral("DEVICE")), 9);
}

TEST_F(DevicePanel, PeriodAndWaitAreTakenOnlyWhenTyped)
{
    show(serial, TDeviceOptions::TabParams);
    // The fill's value is not taken back; a typed one is.
    EXPECT_EQ(serial->PeriodRequest, 30);
    panel->DevRqstInt->setValue(77);
    EXPECT_EQ(serial->PeriodRequest, 77);
    // Typing a period also restarts the countdown at the new value.
    EXPECT_EQ(serial->Countdown, 77);
    panel->DevWtInt->setValue(0);
    EXPECT_EQ(serial->WaitInterval, 0);
    panel->DevWtInt->setValue(99999);  // beyond the edit's range
    // The edit clamps 99999 to its maximum of 10000, and the clamped value is what reaches both
    // the device and the settings file.
    EXPECT_EQ(serial->WaitInterval, 10000);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadInteger(serial->SectionName(), "WaitInterval", 0), 10000);
}

TEST_F(DevicePanel, ChannelListRebuildsNodesInIndexOrder)
{
    show(serial, TDeviceOptions::TabParams);
    KlChannel *first = serial->GetChannel(0);
    KlChannel *second = serial->GetChannel(1);
    TreeNodeView *firstNode = first->Node;
    TreeNodeView *thirdNode = serial->GetChannel(2)->Node;
    // Channel 1 starts hidden, and its list item starts unchecked.
    ASSERT_TRUE(second->GetHide());
    // Checking the item shows the channel, and the panel rebuilds every channel node of the
    // device.
    panel->GroupChDisable->item(1)->setCheckState(Qt::Checked);
    EXPECT_FALSE(second->GetHide());
    // Every visible channel's node went and came back in index order.
    KlChannel *third = serial->GetChannel(2);
    // Only the visible channels 0 and 2 had nodes to delete. After the rebuild, all three nodes
    // are added under the device node in index order.
    EXPECT_EQ(host.deleted, (std::vector<TreeNodeView *>{firstNode, thirdNode}));
    ASSERT_EQ(host.addedUnder.size(), 3u);
    EXPECT_EQ(host.addedUnder[0].second, first->GetName());
    EXPECT_EQ(host.addedUnder[1].second, second->GetName());
    EXPECT_EQ(host.addedUnder[2].second, third->GetName());
    EXPECT_EQ(host.addedUnder[0].first, serial->Node);
    // The expand state is saved once before the rebuild and restored once after it, and the
    // monitor view is refreshed once.
    EXPECT_EQ(host.expandSaves, 1);
    EXPECT_EQ(host.expandRestores, 1);
    EXPECT_EQ(host.monitorViews, 1);
    EXPECT_TRUE(second->Node);
    IniFile ini(SettingsIniPath);
    // The default passed is true, so reading false proves that ChHide_1 was written for index 1.
    EXPECT_FALSE(ini.ReadBool(serial->SectionName(), "ChHide_1", true));
    // Unchecking deletes only that node.
    TreeNodeView *secondNode = second->Node;
    host.deleted.clear();
    // Hiding a channel deletes only its own node and clears the channel's node pointer, with no
    // full rebuild.
    panel->GroupChDisable->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(host.deleted, std::vector<TreeNodeView *>{secondNode});
    EXPECT_TRUE(second->GetHide());
    EXPECT_EQ(second->Node, nullptr);
    // While polling runs the change is refused and the item shows the model's state.
    host.polling = true;
    boxes.boxes.clear();
    // While polling runs, the check is refused with a message box, and the item goes back to the
    // model's unchecked state.
    panel->GroupChDisable->item(1)->setCheckState(Qt::Checked);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Считывание данных логгера не доступно в автоматическом опросе"));
    EXPECT_EQ(panel->GroupChDisable->item(1)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(second->GetHide());
}

TEST_F(DevicePanel, MoveToAnotherDomain)
{
    show(serial);
    // The drop-down never offers the device's own domain.
    panel->RzComboBoxDomainDropDown();
    ASSERT_EQ(panel->RzComboBoxDomain->count(), 1);
    EXPECT_EQ(panel->RzComboBoxDomain->itemText(0), QStringLiteral("Pump station"));
    EXPECT_EQ(panel->RzComboBoxDomain->currentIndex(), -1);
    // Nothing chosen: the button is off, and reached anyway nothing moves and nothing is
    // rebuilt.
    EXPECT_FALSE(panel->BtnMoveDevToNewDomain->isEnabled());
    // The handler is called directly, even though the button is disabled, to show that the handler
    // itself does nothing when no domain is chosen.
    panel->BtnMoveDevToNewDomainClick();
    EXPECT_EQ(host.modelBuilds, 0);
    EXPECT_EQ(panel->Device(), serial);
    EXPECT_EQ(serial->DomainId, inst.boilerId);
    // A domain chosen turns it on.
    panel->RzComboBoxDomain->setCurrentIndex(0);
    EXPECT_TRUE(panel->BtnMoveDevToNewDomain->isEnabled());
    // A duplicate name in the target domain is refused.
    KlDevice *other = Device(QStringLiteral("Demo"));
    other->SetShortName(QStringLiteral("Serial"));
    // The device is shown again so that the domain combo starts from a fresh fill.
    show(serial);
    panel->RzComboBoxDomainDropDown();
    panel->RzComboBoxDomain->setCurrentIndex(0);
    panel->BtnMoveDevToNewDomainClick();
    // Exactly one warning box appears, and neither the domain nor the model changes.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Прибор с таким именем уже есть в домене"));
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Warning);
    EXPECT_EQ(serial->DomainId, inst.boilerId);
    EXPECT_EQ(host.modelBuilds, 0);
    // A free name moves: the row names the new domain and the model is built anew.
    other->SetShortName(QStringLiteral("Demo"));
    const int key = serial->DeviceIdx;
    panel->BtnMoveDevToNewDomainClick();
    EXPECT_EQ(host.modelBuilds, 1);
    // After the rebuild the device is looked up by key. Both the model and the DEVICE row now
    // carry the pump domain.
    ASSERT_TRUE(dispatcher->FindDeviceByKey(key));
    EXPECT_EQ(dispatcher->FindDeviceByKey(key)->DomainId, inst.pumpId);
    EXPECT_EQ(ModelTestDb::ReadDeviceRow(key).domainId, inst.pumpId);
    // Not while polling runs, a domain chosen or not.
    show(Device(QStringLiteral("Demo")));
    panel->RzComboBoxDomainDropDown();
    panel->RzComboBoxDomain->setCurrentIndex(0);
    host.polling = true;
    // UpdatePageState applies the gating again without a refill. Running polling disables the
    // button even with a domain chosen.
    panel->UpdatePageState();
    EXPECT_FALSE(panel->BtnMoveDevToNewDomain->isEnabled());
}

TEST_F(DevicePanel, PollingSwitches)
{
    host.polling = true;
    show(demo, TDeviceOptions::TabParams);
    ASSERT_TRUE(panel->DevRqst->isChecked());
    // A status suffix is put on the device, so the next check shows that switching polling off
    // leaves the node with the bare name.
    demo->StatusText = QStringLiteral(" ¤ queued");
    // Switching off clears DoRequest and Requesting, sets State to 4 and updates the tree caption.
    // Switching on reverses these and sets State to 0.
    panel->FlipRequest();
    EXPECT_FALSE(demo->DoRequest);
    EXPECT_EQ(host.treeEnableCaption, QStringLiteral("Опрос выключен"));
    EXPECT_EQ(NodeOf(demo->Node)->text, QStringLiteral("Demo"));
    EXPECT_EQ(demo->State, 4);
    EXPECT_FALSE(demo->Requesting);
    panel->FlipRequest();
    EXPECT_TRUE(demo->DoRequest);
    EXPECT_TRUE(demo->Requesting);
    EXPECT_EQ(demo->State, 0);
    EXPECT_EQ(host.treeEnableCaption, QStringLiteral("Опрос включен"));
    // Whole-device polling.
    const bool mass = demo->MassRequest;
    // The test inverts the current setting, so it holds whichever way the device starts. The wait
    // edit is enabled only when whole-device polling is off.
    panel->DevMassRqst->setChecked(!mass);
    EXPECT_EQ(demo->MassRequest, !mass);
    EXPECT_EQ(panel->DevWtInt->isEnabled(), !mass);
    IniFile ini(SettingsIniPath);
    // The old value is used as the default, so reading the inverted value proves the key was
    // written.
    EXPECT_EQ(ini.ReadBool(demo->SectionName(), "MassRequest", mass), !mass);
    // Polling was switched on by FlipRequest above, so it is stopped before the test ends.
    demo->StopRequest();
}

TEST_F(DevicePanel, AlarmTabAndApplyToAllChannels)
{
    // The email flag is set before the fill, so the email edit starts enabled and the SMS edit
    // disabled until its box is checked.
    demo->AlarmNotificationEmail = true;
    show(demo, TDeviceOptions::TabAlarm);
    EXPECT_TRUE(panel->RzMaskEditAlarmEmail->isEnabled());
    EXPECT_FALSE(panel->RzMaskEditAlarmSMS->isEnabled());
    panel->AlarmSMSDev->setChecked(true);
    EXPECT_TRUE(panel->RzMaskEditAlarmSMS->isEnabled());
    panel->RzMaskEditAlarmSMS->setText(QStringLiteral("380501112233"));
    // The typed digits are stored in the edit's masked form.
    EXPECT_EQ(demo->AlarmSMS, QStringLiteral("+38(050)111-2233"));
    panel->RzMaskEditAlarmEmail->setText(QStringLiteral("ops@example.org"));
    panel->WHi_edge_edit->setValue(321.5);
    EXPECT_EQ(demo->WorkRangeHi, 321.5f);
    // Apply copies the device's working range and its alarm SMS and email settings onto every
    // channel.
    panel->RzBitBtnApply->click();
    for (int i = 0; i < demo->ChannelCount(); ++i) {
        KlChannel *c = demo->GetChannel(i);
        EXPECT_EQ(c->WorkingRangeHi, 321.5f);
        EXPECT_TRUE(c->AlarmNotificationSMS);
        EXPECT_EQ(c->AlarmNotificationAddrSMS, QStringLiteral("+38(050)111-2233"));
        EXPECT_EQ(c->AlarmNotificationAddrEmail, QStringLiteral("ops@example.org"));
    }
    // No message box and a hidden status line mean the apply saved without error.
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(panel->Status()->isHidden());
}

TEST_F(DevicePanel, GatingInAndOutOfAdministratorMode)
{
    // AdminMode is global and is read on each fill and on each page change.
    AdminMode = false;
    show(serial);
    // A fill outside administrator mode locks every edit tab, the chart and alarms too.
    for (QWidget *w : {panel->RzPanelParam, panel->RzPanelDopParam, panel->RzPanelConnect, panel->RzPanelGraph, panel->RzPanelAlarm})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(panel->BtnImportFTP->isEnabled());
    AdminMode = true;
    // PageControlDevChange applies the gating again to the panels without refilling the device.
    panel->PageControlDevChange();
    for (QWidget *w : {panel->RzPanelParam, panel->RzPanelDopParam, panel->RzPanelConnect, panel->RzPanelGraph, panel->RzPanelAlarm})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // Client mode keeps the connection tab locked.
    host.client = true;
    // Client mode locks only the connection panel. The others stay as administrator mode left
    // them.
    panel->PageControlDevChange();
    EXPECT_FALSE(panel->RzPanelConnect->isEnabled());
    host.client = false;
    AdminMode = false;
    panel->PageControlDevChange();
    for (QWidget *w : {panel->RzPanelParam, panel->RzPanelDopParam, panel->RzPanelConnect, panel->RzPanelGraph, panel->RzPanelAlarm})
        EXPECT_FALSE(w->isEnabled());
    // The logger tab is not gated.
    EXPECT_TRUE(panel->RzPanel1->isEnabled());
    // The page handler records the current page index on the host.
    EXPECT_EQ(host.pageDevice, panel->Pages()->currentIndex());
}

TEST_F(DevicePanel, ConnectionKinds)
{
    // The device's own kind, whatever "ConnectType" says (missing, another kind, garbage).
    demo->MassRequest = false;
    // The empty string means the key is deleted, "0" names a different kind, and "7" is not a kind
    // at all.
    for (const char *stored : {"", "0", "7"}) {
        SCOPED_TRACE(stored);
        {
            IniFile ini(SettingsIniPath);
            if (*stored)
                ini.WriteString(demo->SectionName(), "ConnectType", stored);
            else
                ini.DeleteKey(demo->SectionName(), "ConnectType");
            ini.UpdateFile();
        }
        show(demo, TDeviceOptions::TabConnect);
        // The combo shows Demo's own kind in every case, and the stored ConnectType is left
        // exactly as it was, even when absent or invalid.
        EXPECT_EQ(panel->RzComboBoxTypeConnect->currentIndex(), 4);
        EXPECT_EQ(demo->ConnectionKind, ConnectKind::Simulated);
        EXPECT_EQ(IniFile(SettingsIniPath).ReadString(demo->SectionName(), "ConnectType", ""), QString::fromLatin1(stored));
        EXPECT_EQ(panel->LabelRequest->text(), QStringLiteral("Период опроса, сек"));
    }
    // FILE and FTP lock whole-device polling; the period is in minutes. The box's index
    // is the number stored.
    for (auto [kind, index] : {std::pair{ConnectKind::File, 2}, std::pair{ConnectKind::Ftp, 3}}) {
        // Choosing a kind in the combo counts as user input. The page follows, and the device
        // kind, the locked whole-device polling, the minutes label and both settings keys are all
        // written.
        panel->RzComboBoxTypeConnect->setCurrentIndex(index);
        EXPECT_EQ(panel->RzPageControlConnect->currentIndex(), index);
        EXPECT_EQ(demo->ConnectionKind, kind);
        EXPECT_TRUE(panel->DevMassRqst->isChecked());
        EXPECT_FALSE(panel->DevMassRqst->isEnabled());
        EXPECT_FALSE(panel->DevWtInt->isEnabled());
        EXPECT_TRUE(panel->DevRqstInt->isEnabled());
        EXPECT_TRUE(demo->MassRequest);
        EXPECT_EQ(panel->LabelRequest->text(), QStringLiteral("Период опроса, мин"));
        IniFile ini(SettingsIniPath);
        EXPECT_EQ(ini.ReadInteger(demo->SectionName(), "ConnectType", -1), index);
        EXPECT_TRUE(ini.ReadBool(demo->SectionName(), "MassRequest", false));
    }
    // Back to NET: the request timer ticks each second again.
    demo->RequestTimer->setInterval(60000);
    panel->RzComboBoxTypeConnect->setCurrentIndex(1);
    EXPECT_EQ(demo->RequestTimer->interval(), 1000);
    EXPECT_TRUE(panel->DevMassRqst->isEnabled());
    // Choosing index 1 also writes "ETHERNET" to the row's COM_DOMAIN column.
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT COM_DOMAIN FROM DEVICE WHERE DEVICE_IDX=?"), demo->DeviceIdx),
              QStringLiteral("ETHERNET"));
    // COM with an empty port box: "COM1".
    panel->AddressCOMport->clear();
    panel->RzComboBoxTypeConnect->setCurrentIndex(0);
    EXPECT_EQ(demo->ConnectionKind, ConnectKind::Serial);
    EXPECT_EQ(demo->PortName, QStringLiteral("COM1"));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadInteger(demo->SectionName(), "ConnectType", -1), 0);
}

TEST_F(DevicePanel, EthernetAndFtpFields)
{
    demo->ConnectionKind = ConnectKind::Ethernet;
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString(demo->SectionName(), "FTP_Password", "s3cret-pw");
        ini.UpdateFile();
    }
    show(demo, TDeviceOptions::TabConnect);
    // Spaces inside the typed address are dropped before it is stored and saved.
    panel->RzEdit_Eth_IP->setText(QStringLiteral("10. 1.2 .3"));
    EXPECT_EQ(demo->ETH_IP, QStringLiteral("10.1.2.3"));
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString(demo->SectionName(), "ETH_IP", QString()), QStringLiteral("10.1.2.3"));
    // A bus address typed is the device's and its row's at once; no settings key holds it.
    panel->RzEditSpin_Eth_Net->setValue(42);
    EXPECT_EQ(demo->RsAddress, 42);
    EXPECT_EQ(deviceRow("RS_ADDRESS", demo->DeviceIdx), QStringLiteral("42"));
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(demo->SectionName(), "ETH_Net"));
    // The fields refuse what the line cannot take.
    int pos = 0;
    QString lettered = QStringLiteral("plc.local");
    // The IP validator rejects letters outright. The port validator does not accept eight digits.
    EXPECT_EQ(panel->RzEdit_Eth_IP->validator()->validate(lettered, pos), QValidator::Invalid);
    QString big = QStringLiteral("99999999");
    EXPECT_NE(panel->RzEdit_Eth_Port->validator()->validate(big, pos), QValidator::Acceptable);
    // setText does not emit editingFinished, so the signal is emitted by hand. Port 0 is replaced
    // by 502 when editing finishes.
    panel->RzEdit_Eth_Port->setText(QStringLiteral("0"));
    emit panel->RzEdit_Eth_Port->editingFinished();
    EXPECT_EQ(demo->ETH_Port, QStringLiteral("502"));
    // The FTP port spin box clamps the value to at most 65535.
    panel->FTP_Port->setValue(99999999);
    EXPECT_LE(panel->FTP_Port->value(), 65535);
    // FTP: every keystroke writes all seven keys; the password echoes '*' and never
    // reaches the log.
    panel->RzComboBoxTypeConnect->setCurrentIndex(3);
    EXPECT_EQ(panel->FTP_Password->echoMode(), QLineEdit::Password);
    // The password written to the section before the fill is shown in the field.
    EXPECT_EQ(panel->FTP_Password->text(), QStringLiteral("s3cret-pw"));
    panel->FTP_Login->setText(QStringLiteral("logger"));
    IniFile after(SettingsIniPath);
    for (const char *k : {"FTP_IP", "FTP_Login", "FTP_Password", "FTP_Path", "FTP_Port", "FTP_Passive", "FTP_DelData"})
        EXPECT_TRUE(after.ValueExists(demo->SectionName(), QLatin1String(k))) << k;
    EXPECT_EQ(after.ReadString(demo->SectionName(), "FTP_Login", QString()), QStringLiteral("logger"));
    // While the settings folder is broken the write fails, and the panel shows its status line.
    // The folder is restored before the log is read.
    BreakSettingsFolder();
    panel->FTP_Password->setText(QStringLiteral("an0ther-pw"));
    EXPECT_FALSE(panel->Status()->isHidden());
    RestoreSettingsFolder();
    // The substring "pw" occurs in both passwords, so its absence shows that neither was logged.
    EXPECT_FALSE(Log().contains(QStringLiteral("pw")));
    EXPECT_TRUE(Log().contains(QStringLiteral("FTP keys")));
}

TEST_F(DevicePanel, DataFileStaysInsideImport)
{
    demo->ConnectionKind = ConnectKind::File;
    // The factory number carries a parent-directory step and trailing spaces. The shown default
    // drops both, leaving "x.txt" inside the import folder.
    demo->FactoryNumb = QStringLiteral("../x  ");
    show(demo, TDeviceOptions::TabConnect);
    // Shown, not written: the import takes the same default.
    EXPECT_EQ(panel->File_PathData->text(), ImportDir + QStringLiteral("x.txt"));
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(demo->SectionName(), "File_PathData"));
    // The file dialog is replaced by a stub that checks the proposed base name and returns a file
    // in the given folder.
    panel->PickDataFile = [](const QString &folder, const QString &proposed) {
        EXPECT_EQ(proposed, QStringLiteral("x"));
        return folder + QStringLiteral("chosen.txt");
    };
    // Only the button click writes File_PathData, with the picked path.
    panel->File_PathDataButtonClick();
    IniFile again(SettingsIniPath);
    EXPECT_EQ(again.ReadString(demo->SectionName(), "File_PathData", QString()), ImportDir + QStringLiteral("chosen.txt"));
}

TEST_F(DevicePanel, PortBoxFollowsThePresentPorts)
{
    // The pseudo-terminal's slave path serves as a present device for the COM7 record.
    auto pty = std::make_unique<PtyFrameSim>();
    ASSERT_TRUE(pty->Ok()) << "openpty";
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM7", "Device", pty->SlavePath());
        // A Custom baud rate and 1.5 stop bits are written to the record, which is then loaded
        // into port 7.
        ini.WriteString("COM7", "BaudRate", "Custom");
        ini.WriteString("COM7", "StopBits", "1.5");
        ini.UpdateFile();
    }
    (*ports)[7].LoadSettings(SettingsIniPath);
    show(serial, TDeviceOptions::TabConnect);
    EXPECT_EQ(panel->AddressCOMport->currentText(), QStringLiteral("COM7"));
    // With the port present, the box gets the same colour it gets again after the replug below.
    EXPECT_EQ(panel->PortBoxColour(), 0x8000);
    // Chosen on the panel: the record's custom rate and 1.5 stop bits are stored as 57600 and 1.
    (*ports)[7].Opened = true;
    panel->AddressCOMportChange();
    EXPECT_EQ(serial->Port, &(*ports)[7]);
    EXPECT_FALSE((*ports)[7].Opened);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString("COM7", "BaudRate", QString()), QStringLiteral("57600"));
    EXPECT_EQ(ini.ReadString("COM7", "StopBits", QString()), QStringLiteral("1"));
    // Unplugged: red at the next refresh; plugged in again: green.
    const QString path = pty->SlavePath();
    // Destroying the sim removes its slave path, and the refresh handler is called directly
    // instead of waiting for the timer.
    pty.reset();
    ASSERT_FALSE(QFile::exists(path));
    panel->TimerRefreshCOMTimer();
    EXPECT_EQ(panel->PortBoxColour(), 0xFF);
    // A new pseudo-terminal may get a different path, so the COM7 Device key is remapped before
    // the next refresh.
    pty = std::make_unique<PtyFrameSim>();
    {
        IniFile remap(SettingsIniPath);
        remap.WriteString("COM7", "Device", pty->SlavePath());
        remap.UpdateFile();
    }
    panel->TimerRefreshCOMTimer();
    EXPECT_EQ(panel->PortBoxColour(), 0x8000);
    // A port that is not there ("COM300") is refused: red, the device keeps its port.
    lCP *before = serial->Port;
    // An item for a port with no record is added and selected. The selection handler refuses it
    // and turns the box red.
    panel->AddressCOMport->addItem(QStringLiteral("COM300"));
    panel->AddressCOMport->setCurrentIndex(panel->AddressCOMport->count() - 1);
    EXPECT_EQ(panel->PortBoxColour(), 0xFF);
    EXPECT_EQ(serial->Port, before);
}

TEST_F(DevicePanel, ChartShowsTheMarkedChannelsAndTheirTitle)
{
    KlChannel *a = demo->GetChannel(0);
    // Every channel gets the same unit and description, and only channel 0 is marked for the
    // chart.
    for (auto &c : demo->Channels) {
        c->ChartDev = false;
        c->MeasureUnitDscr = QStringLiteral("Температура");
        c->MeasureUnit = QStringLiteral("°C");
    }
    a->ChartDev = true;
    // One log row from 30 seconds ago gives the series data inside the history window.
    ModelTestDb::AddLogRows(a->ChannelIdx, {{QDateTime::currentDateTime().addSecs(-30), 4.0}});
    show(demo, TDeviceOptions::TabChart);
    ASSERT_EQ(host.chart.series.size(), 1u);
    EXPECT_EQ(host.chart.series[0].channel, a);
    EXPECT_EQ(host.chart.series[0].look.Title, a->GetName());
    // The load start must be within 5 seconds of the window start, which leaves room for time
    // passing during the test.
    EXPECT_LE(std::abs(host.chart.series[0].loadedFrom.secsTo(HistoryStart(demo->HistorySpan()))), 5);
    // Every channel counts for the title, charted or not.
    EXPECT_EQ(host.chart.leftTitle, QStringLiteral("Температура, °C"));
    EXPECT_DOUBLE_EQ(host.chartPeriod, demo->HistorySpan());
    // Changing one channel's unit makes the units disagree, and reloading clears the left title.
    demo->GetChannel(2)->MeasureUnit = QStringLiteral("K");
    panel->LoadDeviceHistory();
    EXPECT_EQ(host.chart.leftTitle, QString());
    // Without a colour in its section the line has the channel's own, and nothing is written.
    EXPECT_EQ(host.chart.series[0].look.Colour, ChannelChartColour(a->ChannelIdx));
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(a->SectionName(), "ColorChartCh"));
    // A count typed above 1000 is set back.
    panel->RzSpinEditlInterval->setValue(1001);
    // The device count is clamped to 1000, and the expected period below uses this value.
    EXPECT_EQ(demo->Interval, 1000);
    // With the chart view hidden the series are left alone, the queries still reloaded.
    host.chartShown = false;
    host.chart.series.clear();
    // Changing the measure interval reloads the queries, with time-bound parameters, even while
    // the chart view is hidden.
    panel->RzComboBoxlMeasInterval->setCurrentIndex(3);
    EXPECT_TRUE(host.chart.series.empty());
    EXPECT_EQ(a->QueryBind, KlChannel::QueryBinding::KeyAndTime);
    // The expected period uses the count of 1000 left by the clamp above.
    EXPECT_DOUBLE_EQ(host.chartPeriod, 1000.0 / 24);
}

TEST_F(DevicePanel, ManualImportButtons)
{
    // The stop flag starts true. Clicking import clears it, and cancel sets the device's
    // CancelImport flag.
    std::atomic<bool> stopFlag{true};
    DeviceImportPanel import(stopFlag);
    panel->BindImport(&import);
    KlDevice *ftp = Device(QStringLiteral("Logger ftp"));
    ASSERT_EQ(ftp->ConnectionKind, ConnectKind::Ftp);
    // The two lines of the summary become two list entries.
    ftp->ImportSummary = QStringLiteral("one\ntwo\n");
    show(ftp, TDeviceOptions::TabConnect);
    EXPECT_EQ(panel->RzListBox_FTP->count(), 2);
    ASSERT_TRUE(panel->BtnImportFTP->isEnabled());
    panel->BtnImportFTP->click();
    EXPECT_FALSE(stopFlag);
    EXPECT_FALSE(panel->BtnImportFTP->isEnabled());
    EXPECT_TRUE(panel->BtnImportFTPCancel->isEnabled());
    panel->BtnImportFTPCancel->click();
    EXPECT_TRUE(ftp->CancelImport);
    EXPECT_TRUE(panel->BtnImportFTP->isEnabled());
    EXPECT_FALSE(panel->BtnImportFTPCancel->isEnabled());
    // The panel is unbound before the local import object is destroyed at the end of the test.
    panel->BindImport(nullptr);
}

TEST_F(DevicePanel, AFillAskedForDuringAFillRunsAfterIt)
{
    show(serial);
    // The selection handler asks for another device while this one fills.
    int calls = 0;
    // The lambda runs on the name edit's textChanged during the next fill. On its first call it
    // requests Demo while that fill is still running.
    QObject::connect(panel->ShortDevName, &QLineEdit::textChanged, panel.get(), [&] {
        if (calls++ == 0)
            panel->ShowDevice(&hostPanel, demo);
    });
    // After the Ethernet fill, the panel shows Demo. The nested request ran after the outer fill,
    // and the busy flag was cleared.
    show(Device(QStringLiteral("Ethernet")));
    EXPECT_EQ(panel->Device(), demo);
    EXPECT_EQ(panel->ShortDevName->text(), QStringLiteral("Demo"));
    EXPECT_FALSE(host.deviceBusy);
}

TEST_F(DevicePanel, FailedSavesAreShown)
{
    show(demo, TDeviceOptions::TabAlarm);
    // Closing the database makes the next DEVICE row save fail.
    TheDatabase.Close();
    // The failed save shows a status text, marks the widget with the zarviSaveFailed property and
    // logs the row key, all without a message box.
    panel->AlarmSoundDev->setChecked(!demo->AlarmNotificationSound);
    EXPECT_EQ(panel->Status()->text(), QStringLiteral("Изменение не сохранено: ошибка записи в базу данных"));
    EXPECT_TRUE(panel->AlarmSoundDev->property("zarviSaveFailed").toBool());
    EXPECT_TRUE(Log().contains(QStringLiteral("Not saved: DEVICE row %1").arg(demo->DeviceIdx)));
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_TRUE(TheDatabase.Open());
    // With the database reopened, another toggle saves, and the status line is hidden again.
    panel->AlarmSoundDev->setChecked(!demo->AlarmNotificationSound);
    EXPECT_TRUE(panel->Status()->isHidden());
}
