// The scheme's live refresh through the main window: the scheme loaded at start is bound
// to the model read from the database, the frame's timer (its interval from the settings)
// asks the serial worker for refreshes while the scheme view is shown, widgets show the
// values of a Modbus RTU slave on a pseudo-terminal pair and a Modbus TCP server on
// 127.0.0.1, a run-mode click writes in administrator mode, the end of administrator mode
// drops what waits, and the window closes while a refresh waits for its snapshot. Real
// embedded Firebird.

#include "comm/PollingControl.h"
#include "config/DeviceOptionsFrame.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "scheme/SchemeDat.h"
#include "scheme/SchemeFrame.h"
#include "scheme/SchemePopup.h"
#include "scheme/ZarviPart.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "shell/BaseForm.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/TreePath.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct SchemeLiveMain : ::testing::Test, MainSystem {
    TestHome home;
    FakeMessageBoxes boxes;
    PtyRtuSlave rtu{17};  // the installation's serial device answers at 17 on COM7
    TcpModbusServer tcp;
    TZarvi_Sensor1 *serialSensor = nullptr, *tcpSensor = nullptr;
    TZarvi_Switch1 *tcpSwitch = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(rtu.Ok()) << "no pseudo-terminal pair";
        ASSERT_TRUE(tcp.Ok()) << "no local TCP listener";
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        QLocale::setDefault(QLocale::c());
        SafeMode = false;
        AdminMode = false;
        MainWindowClosing = false;
        ParamEditorBusy = false;
        SchemeUpdateRequested = false;
        SchemeEditMode = false;
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(
            SettingsIniPath, ModelTestDb::DeviceKey("Ethernet"),
            {{"ETH_IP", "127.0.0.1"}, {"ETH_Port", QString::number(tcp.Port())}, {"WaitInterval", QString::number(kAnswerMs)}}));
        ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, ModelTestDb::DeviceKey("Serial"),
                                                     {{"WaitInterval", QString::number(kAnswerMs)}}));
        {
            IniFile ini(SettingsIniPath);
            ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
            ini.WriteBool("Main", "FirstStart", false);
            ini.WriteInteger("Monitor", "RefreshScheme", 1);
            ini.WriteString("COM7", "Device", rtu.SlavePath());
            ini.WriteString("COM7", "BaudRate", "115200");
            ini.WriteInteger("COM7", "ASDelay", 0);
            ini.WriteInteger("COM7", "BSDelay", 0);
            ini.WriteString("Scheme", "File", "plant.ini");
            ini.UpdateFile();
        }
        // The test type's registers: 100 signed, 102 a float, 104 and 1 unsigned. The first
        // three elements are the ones the tests drive; the rest fill the page as an
        // operator would see it.
        home.WriteFile(SchemeDir + QStringLiteral("plant.ini"), "[Pages]\nCount=1\nIndex=0\n[Page0]\nName=Насосная\n");
        home.WriteFile(SchemeDir + QStringLiteral("plant/Page0.sch"),
                       "object TZarvi_Sensor1\n  Left=150\n  Top=60\n  Width=100\n  Height=40\n"
                       "  DomName=Boiler house\n  DevName=Serial\n  RegName=Flow\n  RegID=104\nend\n"
                       "object TZarvi_Sensor1\n  Left=150\n  Top=180\n  Width=100\n  Height=40\n"
                       "  DomName=Pump station\n  DevName=Ethernet\n  RegName=Level\n  RegID=100\nend\n"
                       "object TZarvi_Switch1\n  Left=300\n  Top=180\n  Width=110\n  Height=60\n"
                       "  DomName=Pump station\n  DevName=Ethernet\n  RegName=Pump\n  RegID=1\n"
                       "  CaptionText=Насос 1\nend\n"
                       "object TRzLabel\n  Left=20\n  Width=250\n  Top=15\n  Caption=Котельная (Modbus RTU)\nend\n"
                       "object TRzLabel\n  Left=20\n  Width=125\n  Top=70\n  Caption=Расход, м3/ч\nend\n"
                       "object TZarvi_Channel1\n  Left=300\n  Top=40\n  Width=110\n  Height=80\n"
                       "  DomName=Boiler house\n  DevName=Serial\n  ChnName=Supply temperature\n"
                       "  CaptionShow=True\n  CaptionPosition=lpAbove\n  CaptionText=T подачи\nend\n"
                       "object TZarvi_Led2\n  Left=440\n  Top=65\n  Width=25\n  Height=25\n"
                       "  DomName=Boiler house\n  DevName=Serial\n  RegName=Flow\n  RegID=104\nend\n"
                       "object TZarvi_Slider1\n  Left=490\n  Top=40\n  Width=160\n  Height=75\n"
                       "  DomName=Boiler house\n  DevName=Serial\n  RegName=Flow\n  RegID=104\n"
                       "  Min=0\n  Max=500\n  CaptionText=Расход\nend\n"
                       "object TRzLabel\n  Left=20\n  Width=250\n  Top=145\n  Caption=Насосная (Modbus TCP)\nend\n"
                       "object TRzLabel\n  Left=20\n  Width=125\n  Top=190\n  Caption=Уровень, см\nend\n"
                       "object TRzLabel\n  Left=20\n  Width=125\n  Top=250\n  Caption=Давление, бар\nend\n"
                       "object TZarvi_Sensor1\n  Left=150\n  Top=240\n  Width=100\n  Height=40\n"
                       "  DomName=Pump station\n  DevName=Ethernet\n  RegName=Pressure\n  RegID=102\nend\n"
                       "object TZarvi_Led1\n  Left=440\n  Top=190\n  Width=70\n  Height=40\n"
                       "  DomName=Pump station\n  DevName=Ethernet\n  RegName=Pump\n  RegID=1\n  Caption=Работа\nend\n");
        rtu.SetRegisters(17, 100, {87});
        rtu.SetRegisters(17, 104, {321});
        tcp.SetRegisters(1, 100, {0xFFF6});
        tcp.SetRegisters(1, 102, {0x4016, 0x147B});
        tcp.SetRegisters(1, 1, {1});
    }
    void TearDown() override
    {
        end();
        TheDatabase.Close();
        ResetMainSettings();
        AdminMode = false;
        SchemeAdminMode = false;
        MainWindowClosing = false;
        ParamEditorBusy = false;
    }
    void start()
    {
        MainSystem::start();
        QApplication::processEvents();
        ASSERT_TRUE(w->Dispatcher());
        ASSERT_TRUE(SchemeFrame);
        ASSERT_EQ(SchemeFrame->PageCount(), 1);
        const auto &elements = SchemeFrame->Page(0)->Elements;
        ASSERT_GE(elements.size(), 3u);
        serialSensor = qobject_cast<TZarvi_Sensor1 *>(elements[0].Widget);
        tcpSensor = qobject_cast<TZarvi_Sensor1 *>(elements[1].Widget);
        tcpSwitch = qobject_cast<TZarvi_Switch1 *>(elements[2].Widget);
        ASSERT_TRUE(serialSensor && tcpSensor && tcpSwitch);
    }
    void showScheme(bool on)
    {
        Part<QToolButton>(w, "BtnViewScheme")->setChecked(on);
        w->BtnViewSchemeClick();
    }
    // The window with the live page, for the documentation, when ZARVI_SHOTS names a folder.
    void shot()
    {
        const QString dir = qEnvironmentVariable("ZARVI_SHOTS");
        if (dir.isEmpty())
            return;
        w->resize(900, 520);
        w->show();
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/scheme-live.png")));
    }
    // The submenu as it shows once opened (a device's entries are made then).
    static QMenu *sub(const QMenu *m, const QString &text)
    {
        for (const QAction *a : m ? m->actions() : QList<QAction *>())
            if (a->text() == text && a->menu()) {
                emit a->menu()->aboutToShow();
                return a->menu();
            }
        return nullptr;
    }
    static QAction *action(const QMenu *m, const QString &text)
    {
        for (QAction *a : m ? m->actions() : QList<QAction *>())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    void setAdmin(bool on)
    {
        AdminMode = on;
        w->UpdateNodeMenus(nullptr);
        ASSERT_EQ(SchemeAdminMode.load(), on);
    }
    // Waits until the TCP server has answered n more reads: every refresh writes before it
    // reads, so the refresh that made them has written whatever it was going to write.
    bool tcpReads(int n)
    {
        const int before = tcp.Requests() - int(tcp.Writes().size());
        return WaitUntil([&] { return tcp.Requests() - int(tcp.Writes().size()) >= before + n; });
    }
    // Waits until the serial slave has answered n more reads (n more refreshes of a page
    // with one serial widget).
    bool rtuReads(int n)
    {
        const int before = rtu.Requests();
        return WaitUntil([&] { return rtu.Requests() >= before + n; });
    }
    // A register of the test type, added to the descriptions before the start.
    static bool addRegister(int id, int regId, int storedType, double divider)
    {
        FbAttachment att;
        return att.Open(ModelTestDb::Params(DescriptorsPath)) &&
               ModelTestDb::Exec(att,
                                 QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, "
                                                "DIVIDER, FUNCRD, FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                                                "VALUES (?, ?, ?, ?, ?, ?, 3, 6, 0, 0, 'r', 0, 1)"),
                                 {int32_t(id), int32_t(ModelTestDb::kTypeThreeChannels), int32_t(id), int32_t(regId),
                                  int32_t(storedType), divider});
    }
    KlDevice *device(const QString &domain, const QString &name) const
    {
        for (const auto &d : w->Dispatcher()->Devices)
            if (d->DomainName == domain && d->NameShort == name)
                return d.get();
        return nullptr;
    }
    // Selects a node of the tree as a click does.
    void select(const QStringList &path)
    {
        QTreeWidgetItem *n = TreeNodeAt(TreeOf(w), path);
        ASSERT_TRUE(n) << path.join('/').toStdString();
        TreeOf(w)->setCurrentItem(n);
    }
    // The operator drags the slider's thumb to the position.
    static void drag(TZarvi_Slider1 *s, int position)
    {
        s->TrackBar()->setSliderDown(true);
        s->TrackBar()->setValue(position);
        s->TrackBar()->setSliderDown(false);
    }
    static bool askedToSave(const FakeMessageBoxes &boxes)
    {
        for (const auto &b : boxes.boxes)
            if (b.buttons == MsgBox::SaveDiscardCancel)
                return true;
        return false;
    }
    // The Ethernet device moves from "Pump station" to "Boiler house" (move), its widgets
    // follow: they keep reading and writing it, and the close asks to save the scheme.
    void movedDeviceKeepsItsWidgets(const std::function<void()> &move)
    {
        start();
        showScheme(true);
        ASSERT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-10"); }));
        setAdmin(true);
        showScheme(false);
        ASSERT_FALSE(SchemeFrame->Modified());
        move();
        KlDevice *moved = device(QStringLiteral("Boiler house"), QStringLiteral("Ethernet"));
        ASSERT_TRUE(moved) << "the device moved";
        for (DeviceBinding *b : {static_cast<DeviceBinding *>(tcpSensor), static_cast<DeviceBinding *>(tcpSwitch)}) {
            EXPECT_EQ(b->DomName(), QStringLiteral("Boiler house"));
            EXPECT_EQ(b->DBID_DOM(), moved->DomainId);
            EXPECT_EQ(b->BoundDevice, moved);
        }
        EXPECT_TRUE(tcpSensor->toolTip().contains(QStringLiteral("Boiler house"))) << tcpSensor->toolTip().toStdString();
        EXPECT_EQ(serialSensor->DomName(), QStringLiteral("Boiler house")) << "the other device's widgets stay";
        EXPECT_EQ(serialSensor->DevName(), QStringLiteral("Serial"));
        EXPECT_TRUE(SchemeFrame->Modified());

        showScheme(true);
        tcp.SetRegisters(1, 100, {0xFFF5});
        EXPECT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-11"); }))
            << tcpSensor->Caption().toStdString();
        // The rebuild's binding greys the switch until a refresh reads it (the sensor before
        // it is shown first), and a grey switch takes no click.
        ASSERT_TRUE(WaitUntil([&] { return tcpSwitch->State == 1; })) << "the switch is read on the moved device";
        QTest::mouseClick(tcpSwitch, Qt::LeftButton);
        ASSERT_TRUE(tcpSwitch->WritePending.IsPending()) << "the click is taken";
        ASSERT_TRUE(WaitUntil([&] { return !tcp.Writes().empty(); }));
        EXPECT_EQ(tcp.Writes()[0].address, 1);

        // The close asks whether to save the names that changed (quit: yes; save: yes),
        // and the next start binds the widgets to the device where it is now.
        boxes.boxes.clear();
        boxes.script = {MsgBox::IdYes, MsgBox::IdYes};
        EXPECT_TRUE(w->close());
        EXPECT_TRUE(askedToSave(boxes));
        end();
        MainWindowClosing = false;
        start();
        EXPECT_EQ(tcpSensor->DomName(), QStringLiteral("Boiler house"));
        EXPECT_EQ(tcpSensor->BoundDevice, device(QStringLiteral("Boiler house"), QStringLiteral("Ethernet")));
        EXPECT_FALSE(SchemeFrame->Modified());
        showScheme(true);
        tcp.SetRegisters(1, 100, {0xFFF4});
        EXPECT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-12"); }))
            << tcpSensor->Caption().toStdString();
    }
};

}  // namespace

TEST_F(SchemeLiveMain, ShownSchemeRefreshesFromBothLinesAndWritesInAdministratorMode)
{
    start();
    EXPECT_EQ(SchemeFrame->TimerUpdate->interval(), 1000);
    EXPECT_EQ(rtu.Requests() + tcp.Requests(), 0) << "no refresh before the view is shown";

    // Hidden view: the timer asks for nothing.
    SchemeFrame->TimerUpdateTimer();
    EXPECT_FALSE(SchemeUpdateRequested.load());

    showScheme(true);
    ASSERT_TRUE(WaitUntil([&] { return serialSensor->Caption() == QLatin1String("321"); }))
        << serialSensor->Caption().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-10"); }))
        << tcpSensor->Caption().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return tcpSwitch->State == 1; }));
    EXPECT_EQ(rtu.BadFrames(), 0);
    EXPECT_TRUE(WaitUntil([&] { return tcp.Closes() == tcp.Accepts(); })) << "every request has a connection of its own";
    // The channel indicator reads the register at its channel's address.
    TZarvi_Channel1 *channel = nullptr;
    for (const SchemeElement &e : SchemeFrame->Page(0)->Elements)
        if (auto *c = qobject_cast<TZarvi_Channel1 *>(e.Widget))
            channel = c;
    ASSERT_TRUE(channel);
    EXPECT_TRUE(WaitUntil([&] { return channel->ValueLabel()->Text() == QLatin1String("87"); }));
    shot();

    // Values change on the devices: the timer's next refreshes show them.
    rtu.SetRegisters(17, 104, {322});
    EXPECT_TRUE(WaitUntil([&] { return serialSensor->Caption() == QLatin1String("322"); }));

    // A click without administrator mode does nothing.
    QTest::mouseClick(tcpSwitch, Qt::LeftButton);
    ASSERT_TRUE(tcpReads(2));
    EXPECT_TRUE(tcp.Writes().empty());

    // In administrator mode the click toggles the switch and the refresh writes it (the
    // register has no named values: -1).
    setAdmin(true);
    QTest::mouseClick(tcpSwitch, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !tcp.Writes().empty(); }));
    const auto writes = tcp.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].slave, 1);
    EXPECT_EQ(writes[0].address, 1);
    EXPECT_EQ(writes[0].value, 0xFFFF);
    EXPECT_TRUE(WaitUntil([&] { return !tcpSwitch->WritePending.IsPending(); }));

    // A command still waiting when administrator mode ends is never sent: the parameter
    // editor holds the line meanwhile.
    ParamEditorBusy = true;
    QTest::mouseClick(tcpSwitch, Qt::LeftButton);
    EXPECT_TRUE(tcpSwitch->WritePending.IsPending());
    setAdmin(false);
    EXPECT_FALSE(tcpSwitch->WritePending.IsPending());
    ParamEditorBusy = false;
    ASSERT_TRUE(tcpReads(4));
    EXPECT_EQ(tcp.Writes().size(), 1u);

    // The view hidden again: no more requests.
    showScheme(false);
    SchemeUpdateRequested = false;
    SchemeFrame->TimerUpdateTimer();
    EXPECT_FALSE(SchemeUpdateRequested.load());
}

TEST_F(SchemeLiveMain, PopupBindsFromTheModelAndTheRefreshFollows)
{
    // The popup lists the session's model; an entry of the type's register list binds the
    // widget, disconnecting unbinds it, and the live refresh follows both.
    home.WriteFile(SchemeDatPath(ModelTestDb::kTypeThreeChannels),
                   "[COMMON]\nCountRegs=2\n[REG_0]\ntype=sensor\nname=Level\nport=100\n"
                   "[REG_1]\ntype=sensor\nname=Pressure set\nport=104\n");
    tcp.SetRegisters(1, 104, {555});
    start();
    showScheme(true);
    ASSERT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-10"); }));
    setAdmin(true);
    SchemeEditMode = true;
    SchemeFrame->pmPopup(tcpSensor);
    QMenu *device = sub(sub(SchemeFrame->pm, QStringLiteral("Pump station")), QStringLiteral("Ethernet (9101)"));
    ASSERT_TRUE(device);
    QAction *entry = action(device, QStringLiteral("Pressure set (104)"));
    ASSERT_TRUE(entry);
    entry->trigger();
    EXPECT_EQ(tcpSensor->RegID(), 104);
    EXPECT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("555"); })) << "the refresh runs in edit mode too";

    SchemeFrame->pmPopup(tcpSensor);
    QAction *disconnect = nullptr;
    for (QAction *a : SchemeFrame->pm->actions())
        if (a->property("Tag").toInt() == PopupDisconnect)
            disconnect = a;
    ASSERT_TRUE(disconnect);
    disconnect->trigger();
    EXPECT_EQ(tcpSensor->BoundDevice, nullptr);
    EXPECT_EQ(tcpSensor->RegID(), -1);
    // A refresh that read the switch after the first change took its snapshot after the
    // disconnect; the one after it reads the sensor (before the switch) no more.
    tcp.SetRegisters(1, 1, {0});
    ASSERT_TRUE(WaitUntil([&] { return tcpSwitch->State == 0; }));
    tcp.SetRegisters(1, 104, {556});
    tcp.SetRegisters(1, 1, {1});
    ASSERT_TRUE(WaitUntil([&] { return tcpSwitch->State == 1; }));
    EXPECT_NE(tcpSensor->Caption(), QStringLiteral("556"));
    SchemeEditMode = false;
}

TEST_F(SchemeLiveMain, ModelRebuiltWhileRefreshesRun)
{
    // The rebuild ends the workers, frees the model, reads it again and binds the scheme's
    // widgets anew: the refresh goes on with the new devices.
    start();
    showScheme(true);
    ASSERT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-10"); }));
    for (int i = 0; i < 3; ++i) {
        SchemeUpdateRequested = true;
        w->BuildObjectModel();
        ASSERT_TRUE(w->Dispatcher());
    }
    ASSERT_EQ(SchemeFrame->PageCount(), 1);
    ASSERT_GE(SchemeFrame->Page(0)->Elements.size(), 3u);
    tcpSensor = qobject_cast<TZarvi_Sensor1 *>(SchemeFrame->Page(0)->Elements[1].Widget);
    ASSERT_TRUE(tcpSensor);
    tcp.SetRegisters(1, 100, {0xFFF5});
    EXPECT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-11"); }))
        << tcpSensor->Caption().toStdString();
}

TEST_F(SchemeLiveMain, WindowClosesWhileARefreshWaitsForItsSnapshot)
{
    start();
    showScheme(true);
    // No event runs from here: the worker takes the request and waits for the page's
    // snapshot, which only the user-interface thread can give.
    SchemeUpdateRequested = true;
    QElapsedTimer t;
    t.start();
    while (SchemeUpdateRequested.load() && t.elapsed() < 20000)
        QThread::msleep(1);
    ASSERT_FALSE(SchemeUpdateRequested.load()) << "the serial worker never took the request";
    // A deadlock would hang here: the worker gives up waiting once it is released.
    w->FormClose();
    ASSERT_TRUE(w->Polling());
    EXPECT_TRUE(w->Polling()->RtuWorker()->isFinished());
    QApplication::processEvents();  // the late snapshot request finds the worker gone
    end();
}

TEST_F(SchemeLiveMain, SliderWritesItsPositionInTheUnitsItShows)
{
    // Register 110 holds tenths (65.5 shows 65); the pair writes hundredths to 112 and
    // shows the hundredths of 113.
    ASSERT_TRUE(addRegister(9010, 110, 2, 10));
    ASSERT_TRUE(addRegister(9011, 112, 2, 100));
    ASSERT_TRUE(addRegister(9012, 113, 2, 100));
    home.WriteFile(SchemeDir + QStringLiteral("plant/Page0.sch"),
                   "object TZarvi_Slider1\n  Left=20\n  Top=20\n  Width=200\n  Height=75\n"
                   "  DomName=Pump station\n  DevName=Ethernet\n  RegName=Set-point\n  RegID=110\n"
                   "  Max=500\nend\n"
                   "object TZarvi_Slider1\n  Left=20\n  Top=120\n  Width=200\n  Height=75\n"
                   "  DomName=Pump station\n  DevName=Ethernet\n  RegName=Pressure\n  RegWR=112\n  RegRD=113\n"
                   "  Max=500\nend\n");
    tcp.SetRegisters(1, 110, {655, 0, 0, 4550});
    MainSystem::start();
    ASSERT_TRUE(SchemeFrame && SchemeFrame->PageCount() == 1 && SchemeFrame->Page(0)->Elements.size() == 2u);
    auto *single = qobject_cast<TZarvi_Slider1 *>(SchemeFrame->Page(0)->Elements[0].Widget.data());
    auto *pair = qobject_cast<TZarvi_Slider1 *>(SchemeFrame->Page(0)->Elements[1].Widget.data());
    ASSERT_TRUE(single && pair);
    showScheme(true);
    ASSERT_TRUE(WaitUntil([&] { return single->Pos() == 65 && pair->Pos() == 45; }))
        << single->Pos() << " " << pair->Pos();
    setAdmin(true);

    drag(single, 80);
    ASSERT_TRUE(WaitUntil([&] { return !tcp.Writes().empty(); }));
    ASSERT_TRUE(tcpReads(4));  // the read after the write, and another
    EXPECT_EQ(tcp.Register(1, 110), 800) << "the device holds what the slider shows";
    EXPECT_EQ(single->Pos(), 80) << "and the next read shows the same position";

    drag(pair, 30);
    ASSERT_TRUE(WaitUntil([&] { return tcp.Writes().size() == 2; }));
    ASSERT_TRUE(tcpReads(4));
    EXPECT_EQ(tcp.Register(1, 112), 3000);
    EXPECT_EQ(pair->Pos(), 45) << "the pair shows its read register";
    const auto writes = tcp.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(std::make_pair(writes[0].address, int(writes[0].value)), std::make_pair(110, 800));
    EXPECT_EQ(std::make_pair(writes[1].address, int(writes[1].value)), std::make_pair(112, 3000));
}

TEST_F(SchemeLiveMain, DeviceMovedOnItsPanelKeepsItsWidgets)
{
    movedDeviceKeepsItsWidgets([&] {
        select({QStringLiteral("Pump station"), QStringLiteral("Ethernet")});
        ASSERT_TRUE(DeviceOptions->isVisible());
        DeviceOptions->RzComboBoxDomainDropDown();
        DeviceOptions->RzComboBoxDomain->setCurrentIndex(DeviceOptions->RzComboBoxDomain->findText(QStringLiteral("Boiler house")));
        ASSERT_TRUE(DeviceOptions->BtnMoveDevToNewDomain->isEnabled());
        DeviceOptions->BtnMoveDevToNewDomain->click();
    });
}

TEST_F(SchemeLiveMain, DeviceDraggedToAnotherDomainKeepsItsWidgets)
{
    movedDeviceKeepsItsWidgets([&] {
        select({QStringLiteral("Pump station"), QStringLiteral("Ethernet")});
        QTreeWidgetItem *target = TreeNodeAt(TreeOf(w), {QStringLiteral("Boiler house"), QStringLiteral("Serial")});
        ASSERT_TRUE(w->DevicesListDragOver(target));
        w->DevicesListDragDrop(target);
    });
}

TEST_F(SchemeLiveMain, RemovedDeviceUnbindsItsWidgetsAndNoLaterDeviceTakesThem)
{
    start();
    showScheme(true);
    ASSERT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-10") && tcpSwitch->State == 1; }));
    setAdmin(true);
    // A command waits while the line is held; then the device is deleted from the tree.
    ParamEditorBusy = true;
    QTest::mouseClick(tcpSwitch, Qt::LeftButton);
    ASSERT_TRUE(tcpSwitch->WritePending.IsPending());
    showScheme(false);
    KlDevice *gone = device(QStringLiteral("Pump station"), QStringLiteral("Ethernet"));
    ASSERT_TRUE(gone);
    const quintptr address = quintptr(gone);
    KlDomain *pump = gone->Domain;
    select({QStringLiteral("Pump station"), QStringLiteral("Ethernet")});
    boxes.answer = MsgBox::IdYes;
    w->NDelTreeNodeClick();
    // Gone once the deletion beside the window is committed.
    ASSERT_TRUE(WaitUntil([&] { return !device(QStringLiteral("Pump station"), QStringLiteral("Ethernet")); }, 60000))
        << "deleted";
    for (DeviceBinding *b : {static_cast<DeviceBinding *>(tcpSensor), static_cast<DeviceBinding *>(tcpSwitch)}) {
        EXPECT_EQ(b->BoundDevice, nullptr) << "unbound at once";
        EXPECT_EQ(b->BoundDomain, nullptr);
        EXPECT_EQ(b->DevName(), QStringLiteral("Ethernet")) << "the stored names stay";
    }
    EXPECT_EQ(tcpSensor->BoundRegister, nullptr);
    EXPECT_EQ(tcpSwitch->State, -1);
    EXPECT_FALSE(tcpSwitch->WritePending.IsPending()) << "the command waiting for it is dropped";
    EXPECT_FALSE(SchemeFrame->Modified()) << "nothing stored changed";

    // Devices of the same type on the same server are added until one lies where the
    // removed one did (the allocator may never give that place back).
    bool reused = false;
    for (int i = 0; i < 32 && !reused; ++i) {
        KlDevice *d = w->Dispatcher()->AddDevice(0, ModelTestDb::kTypeThreeChannels, 1, pump, false);
        ASSERT_TRUE(d);
        d->NameShort = QStringLiteral("New %1").arg(i);
        d->ConnectionKind = ConnectKind::Ethernet;
        d->ETH_IP = QStringLiteral("127.0.0.1");
        d->ETH_Port = QString::number(tcp.Port());
        reused = quintptr(d) == address;
    }
    const int requests = tcp.Requests();
    ParamEditorBusy = false;
    showScheme(true);
    ASSERT_TRUE(rtuReads(3));
    EXPECT_EQ(tcp.Requests(), requests) << "nothing read from the server or written to it";
    EXPECT_TRUE(tcp.Writes().empty());
    EXPECT_EQ(tcpSensor->BoundDevice, nullptr);
    EXPECT_EQ(tcpSwitch->State, -1);
}
