// The scheme's live refresh through the main window: the scheme loaded at start is bound
// to the model read from the database, the frame's timer (its interval from the settings)
// asks the serial worker for refreshes while the scheme view is shown, widgets show the
// values of a Modbus RTU slave on a pseudo-terminal pair and a Modbus TCP server on
// 127.0.0.1, a run-mode click writes in administrator mode, the end of administrator mode
// drops what waits, and the window closes while a refresh waits for its snapshot. Real
// embedded Firebird.

#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "scheme/SchemeFrame.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Switch1.h"
#include "shell/BaseForm.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct SchemeLiveMain : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    PtyRtuSlave rtu{17};  // the installation's serial device answers at 17 on COM7
    TcpModbusServer tcp;
    std::unique_ptr<TZARVI_MAIN> w;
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
        // The test type's registers: 100 signed, 104 and 1 unsigned.
        home.WriteFile(SchemeDir + QStringLiteral("plant.ini"), "[Pages]\nCount=1\nIndex=0\n[Page0]\nName=Насосная\n");
        home.WriteFile(SchemeDir + QStringLiteral("plant/Page0.sch"),
                       "object TZarvi_Sensor1\n  Left=10\n  Top=10\n  DomName=Boiler house\n  DevName=Serial\n"
                       "  RegName=Flow\n  RegID=104\nend\n"
                       "object TZarvi_Sensor1\n  Left=10\n  Top=60\n  DomName=Pump station\n  DevName=Ethernet\n"
                       "  RegName=Level\n  RegID=100\nend\n"
                       "object TZarvi_Switch1\n  Left=10\n  Top=110\n  DomName=Pump station\n  DevName=Ethernet\n"
                       "  RegName=Pump\n  RegID=1\nend\n");
        rtu.SetRegisters(17, 104, {321});
        tcp.SetRegisters(1, 100, {0xFFF6});
        tcp.SetRegisters(1, 1, {1});
    }
    void TearDown() override
    {
        w.reset();
        TheDatabase.Close();
        ResetMainSettings();
        AdminMode = false;
        SchemeAdminMode = false;
        MainWindowClosing = false;
        ParamEditorBusy = false;
    }
    void start()
    {
        w = std::make_unique<TZARVI_MAIN>();
        w->QuitApplication = [] {};
        w->FormCreate();
        QApplication::processEvents();
        ASSERT_TRUE(w->Dispatcher());
        ASSERT_TRUE(SchemeFrame);
        ASSERT_EQ(SchemeFrame->PageCount(), 1);
        const auto &elements = SchemeFrame->Page(0)->Elements;
        ASSERT_EQ(elements.size(), 3u);
        serialSensor = qobject_cast<TZarvi_Sensor1 *>(elements[0].Widget);
        tcpSensor = qobject_cast<TZarvi_Sensor1 *>(elements[1].Widget);
        tcpSwitch = qobject_cast<TZarvi_Switch1 *>(elements[2].Widget);
        ASSERT_TRUE(serialSensor && tcpSensor && tcpSwitch);
    }
    void showScheme(bool on)
    {
        w->BtnViewScheme->setChecked(on);
        w->BtnViewSchemeClick();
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

TEST_F(SchemeLiveMain, ModelRebuiltWhileRefreshesRun)
{
    // The rebuild ends the workers, frees the model, reads it again and loads and binds
    // the scheme anew: the refresh goes on with the new widgets and devices.
    start();
    showScheme(true);
    ASSERT_TRUE(WaitUntil([&] { return tcpSensor->Caption() == QLatin1String("-10"); }));
    for (int i = 0; i < 3; ++i) {
        SchemeUpdateRequested = true;
        w->BuildObjectModel();
        ASSERT_TRUE(w->Dispatcher());
    }
    ASSERT_EQ(SchemeFrame->PageCount(), 1);
    ASSERT_EQ(SchemeFrame->Page(0)->Elements.size(), 3u);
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
    w.reset();
}
