// The device tools and the data-logger import through the main window: the launchers on
// the selected node with their refusals while polling runs, the device search adding to
// the selected domain, a file device imported by hand from the device panel and an FTP
// device imported by its timer while polling runs, and the logger memory of a serial
// device read from the device panel. Real embedded Firebird, a Modbus TCP
// simulator and an FTP server on 127.0.0.1.

#include "comm/ImportCarry.h"
#include "comm/ImportControl.h"
#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "config/DeviceOptionsFrame.h"
#include "shell/TreeNode.h"
#include "shell/tools/AdditionalParamsLoader.h"
#include "shell/tools/NewDeviceSearch.h"
#include "tests/support/LoggerSim.h"
#include "tests/support/PyRig.h"
#include "tests/support/RepeatedHour.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "comm/WorkerFlags.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs fn on the first visible top-level window of type T once it is shown (a modal
// dialog's own loop runs meanwhile); false when none came within the bound.
template <class T>
struct OnModal {
    explicit OnModal(std::function<void(T *)> fn) : fn_(std::move(fn))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
                    timer_.stop();
                    seen = true;
                    fn_(t);
                    return;
                }
        });
        timer_.start();
    }
    bool seen = false;

private:
    std::function<void(T *)> fn_;
    QTimer timer_;
};

struct Wiring : ::testing::Test, MainSystem {
    TestHome home;
    FakeMessageBoxes boxes;
    ModelTestDb::Installation inst;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_TRUE(ModelTestDb::AddLoggerChannels());
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
    }
    void TearDown() override
    {
        end();
        TheDatabase.Close();
        ResetMainSettings();
        AdminMode = false;
        MainWindowClosing = false;  // a test that closed the window
    }
    static int query(const QString &sql, const FbParams &params = {}) { return ModelTestDb::QueryInt(sql, params); }
    static int deviceIdx(const char *name) { return ModelTestDb::DeviceKey(name); }
    static void writeDevice(int idx, const std::map<QString, QString> &keys)
    {
        ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, idx, keys));
    }
    void start()
    {
        // The device tools are the administrator's.
        AdminMode = true;
        MainSystem::start();
        QApplication::processEvents();
        ASSERT_TRUE(w->Dispatcher());
    }
    KlDevice *device(const char *name) const
    {
        for (const auto &d : w->Dispatcher()->Devices)
            if (d && d->NameShort == QLatin1String(name))
                return d.get();
        return nullptr;
    }
    void select(TreeNodeView *node)
    {
        auto *item = dynamic_cast<TTreeNode *>(node);
        ASSERT_TRUE(item);
        TreeOf(w)->setCurrentItem(item);
        QApplication::processEvents();
    }
    // The program started and the file logger selected by the administrator (a manual
    // import is the administrator's); null when it is not there.
    KlDevice *startWithTheFileLogger()
    {
        start();
        KlDevice *file = device("Logger file");
        if (file) {
            AdminMode = true;
            select(file->Node);
        }
        return file;
    }
    // One import by hand from the device panel, to its end.
    ::testing::AssertionResult importFileByHand(TDeviceOptions *panel)
    {
        const int served = w->Import()->Worker()->JobsServed();
        panel->BtnImportFile->click();
        if (!WaitUntil([&] { return w->Import()->Worker()->JobsServed() == served + 1; }, 120000))
            return ::testing::AssertionFailure() << "the import did not end";
        QApplication::processEvents();
        return ::testing::AssertionSuccess();
    }
    int logRows(KlDevice *d) const
    {
        TheDatabase.FlushStores();  // what was handed to the store writer is stored first
        int n = 0;
        for (int c = 0; c < d->ChannelCount(); ++c)
            n += query(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?"), {int32_t(d->GetChannel(c)->ChannelIdx)});
        return n;
    }
    // The two passes of the repeated hour of date, each imported by hand from its own file
    // with "delete data" ticked; with restart the program is closed and started again
    // between them. Every value is stored once and each import says it imported its six.
    void splitHour(const QDate &date, bool restart)
    {
        const QString path = home.Root() + "data/logger.txt";
        writeDevice(deviceIdx("Logger file"), {{"ConnectType", "2"}, {"File_PathData", path}});
        const QByteArray day = date.toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
        const QByteArray passes[] = {day + " 02:40 1 2\n" + day + " 03:00 3 4\n" + day + " 03:50 5 6\n",
                                     day + " 03:00 7 8\n" + day + " 03:50 9 10\n" + day + " 04:10 11 12\n"};
        int rows = 0;
        for (const QByteArray &data : passes) {
            SCOPED_TRACE(data.toStdString());
            if (restart && w) {
                w->FormClose();
                end();
            }
            KlDevice *file = w ? device("Logger file") : startWithTheFileLogger();
            ASSERT_TRUE(file);
            TDeviceOptions *panel = DeviceOptions;
            ASSERT_TRUE(panel->isVisible());
            panel->DeleteDataFile->setChecked(true);
            home.WriteFile(path, data);
            ASSERT_TRUE(importFileByHand(panel));
            rows += 6;
            EXPECT_EQ(logRows(file), rows) << file->ImportSummary.toStdString();
            EXPECT_TRUE(listHas(panel->RzListBox_File, QStringLiteral(": 6"))) << file->ImportSummary.toStdString();
            EXPECT_EQ(QFileInfo(path).size(), 0);
        }
        EXPECT_EQ(query(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME = ?"), {QDateTime(date, QTime(3, 50), Qt::UTC)}),
                  4);
    }
    // A line of the list box ends with the text (the summary's counts).
    static bool listHas(QListWidget *box, const QString &end)
    {
        for (int i = 0; i < box->count(); ++i)
            if (box->item(i)->text().trimmed().endsWith(end))
                return true;
        return false;
    }
};

}  // namespace

TEST_F(Wiring, ParameterEditorOnTheSelectedDeviceAndRefusalsWhilePolling)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(1, 0, {uint16_t(ModelTestDb::kTypeThreeChannels), 0});
    writeDevice(deviceIdx("Ethernet"), {{"ConnectType", "1"}, {"ETH_IP", "127.0.0.1"},
                                        {"ETH_Port", QString::number(sim.Port())},
                                        {"WaitInterval", QString::number(kAnswerMs)}});
    start();
    KlDevice *eth = device("Ethernet");
    ASSERT_TRUE(eth);
    select(eth->Node);

    // The editor opens for the selected device and talks to it.
    KlDevice *edited = nullptr;
    OnModal<TADForm> editor([&](TADForm *f) {
        edited = f->EditedDevice;
        EXPECT_TRUE(WaitUntil([&] { return !f->AskingDevice(); }));
        f->reject();
    });
    w->ButtonDevParamClick();
    EXPECT_TRUE(editor.seen);
    EXPECT_EQ(edited, eth);
    EXPECT_GT(sim.Requests(), 0);

    // While polling runs: the editor of a polled device and the search are refused with
    // their messages, and no window opens.
    w->StartPolling();
    ASSERT_TRUE(w->PollingRuns());
    // Polling's own requests stay out of the count: its timers are stopped before any
    // event is processed.
    if (eth->RequestTimer)
        eth->RequestTimer->stop();
    for (int c = 0; c < eth->ChannelCount(); ++c)
        if (KlChannel *ch = eth->GetChannel(c); ch && ch->RequestTimer)
            ch->RequestTimer->stop();
    eth->DoRequest = true;
    const int requests = sim.Requests();
    const size_t before = boxes.boxes.size();
    OnModal<TADForm> none([](TADForm *f) { f->reject(); });
    w->ButtonDevParamClick();
    select(eth->Domain->Node);  // the search runs on a domain
    w->FAutoSearchClick();
    QApplication::processEvents();
    EXPECT_FALSE(none.seen);
    ASSERT_EQ(boxes.boxes.size(), before + 2);
    const QString refused = LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgParameter"),
                                     QStringLiteral("Считывание параметров прибора не доступно в автоматическом опросе"));
    EXPECT_EQ(boxes.boxes[before].text, refused);
    EXPECT_EQ(boxes.boxes[before + 1].text, refused);
    EXPECT_EQ(sim.Requests(), requests);
    w->StopPolling();
}

TEST_F(Wiring, ProgramClosedBehindTheEditorsNoAnswerBoxEnds)
{
    // The editor's read finds the device silent; while its "does not answer" box is open
    // the program is told to end (as on SIGTERM): the editor's job stops from inside its
    // own end report, the workers end, and every loop unwinds.
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(1, 0, {uint16_t(ModelTestDb::kTypeThreeChannels), 0});
    writeDevice(deviceIdx("Ethernet"), {{"ConnectType", "1"}, {"ETH_IP", "127.0.0.1"},
                                        {"ETH_Port", QString::number(sim.Port())},
                                        {"WaitInterval", QString::number(kAnswerMs)}});
    start();
    KlDevice *eth = device("Ethernet");
    ASSERT_TRUE(eth);
    select(eth->Node);

    QPointer<TADForm> editor;
    QEventLoop *box = nullptr;
    bool quit = false;
    // The program's end leaves every event loop, the box's and the editor's.
    w->QuitApplication = [&] {
        quit = true;
        if (box)
            box->quit();
        if (editor)
            editor->reject();
    };
    const QString noAnswer = LangText(QStringLiteral("TADForm"), QStringLiteral("MsgPacketError"),
                                      QStringLiteral("Не удалось считать параметры. Прибор не отвечает"));
    int noAnswerBoxes = 0;
    const MsgBox::Handler previous = MsgBox::SetHandler([&](MsgBox::Icon, MsgBox::Buttons, const QString &,
                                                            const QString &text) {
        if (text != noAnswer)
            return int(MsgBox::IdOk);
        ++noAnswerBoxes;
        QEventLoop loop;
        box = &loop;
        QTimer::singleShot(0, w.get(), [&] { w->FormClose(); });
        loop.exec();
        box = nullptr;
        return int(MsgBox::IdOk);
    });
    OnModal<TADForm> open([&](TADForm *f) {
        editor = f;
        EXPECT_TRUE(WaitUntil([&] { return !f->AskingDevice(); }));
        // The device stops answering: another bus address, a short wait.
        eth->RsAddress = 9;
        eth->WaitInterval = 50;
        QTreeWidgetItem *root = f->RzCheckTreeDev->topLevelItem(0);
        for (int c = 0; root && c < root->childCount(); ++c)
            root->child(c)->setCheckState(0, Qt::Checked);
        f->ButtonMonitorClick();
    });
    {
        HangGuard guard("closing the program behind the editor's box");
        w->ButtonDevParamClick();
    }
    MsgBox::SetHandler(previous);
    EXPECT_TRUE(open.seen);
    EXPECT_EQ(noAnswerBoxes, 1);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(MainWindowClosing);
    EXPECT_TRUE(w->Polling()->RtuWorker()->isFinished());
    EXPECT_TRUE(w->Polling()->EthWorkersFinished());
    EXPECT_FALSE(ParamEditorBusy);
    QApplication::processEvents();
    end();
}

// The scan runs beside the window: while it waits for an answer the endpoint holds, the
// window's loop turns, the progress moves and the devices found so far are already added;
// once the answer is let go the scan ends.
TEST_F(Wiring, DeviceSearchAddsUnderTheSelectedDomain)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.GatewayExceptions();  // the absent units answer at once: no time-out is waited out
    sim.SetRegisters(3, 0, {uint16_t(ModelTestDb::kTypeTwoChannels), 0});
    sim.SetRegisters(4, 0, {uint16_t(ModelTestDb::kTypeThreeChannels), 0});
    sim.HoldUnit(5);
    start();
    KlDomain *boiler = nullptr;
    for (const auto &d : w->RootDomain()->Domains)
        if (d->GetName() == QStringLiteral("Boiler house"))
            boiler = d.get();
    ASSERT_TRUE(boiler);
    select(boiler->Node);
    const size_t before = w->Dispatcher()->DevicesOf(boiler).size();
    auto *boilerNode = dynamic_cast<TTreeNode *>(boiler->Node);
    const int nodesBefore = boilerNode->childCount();

    int found = -1;
    bool turnedWhileScanning = false, heldWhileScanning = false;
    int progressWhileHeld = -1;
    size_t addedWhileHeld = 0;
    OnModal<TNewDeviceSearchForm> search([&](TNewDeviceSearchForm *f) {
        f->RzComboBoxTypeConnect->setCurrentIndex(1);
        f->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
        f->RzEdit_Eth_Port->setText(QString::number(sim.Port()));
        f->StartAdrrDev->setValue(1);
        // Every address after the held one waits out its time-out while the endpoint holds:
        // the scan outlasts the steps below by far.
        f->EndAdrrDev->setValue(247);
        f->DevWtInt->setValue(kAnswerMs);
        QTimer::singleShot(0, f, [&, f] { turnedWhileScanning = !f->BtnSearchDevices->isEnabled(); });
        f->BtnSearchDevicesClick();
        if (!WaitUntil([&] { return sim.Holding() && f->FoundCount == 2; }))
            return;
        heldWhileScanning = !f->BtnSearchDevices->isEnabled();
        progressWhileHeld = f->RzProgressStatusSearch->value();
        addedWhileHeld = w->Dispatcher()->DevicesOf(boiler).size();
        sim.ReleaseHold();
        WaitUntil([&] { return f->BtnSearchDevices->isEnabled(); });
        found = f->FoundCount;
        f->reject();
    });
    w->FAutoSearchClick();
    ASSERT_TRUE(search.seen);
    EXPECT_TRUE(turnedWhileScanning);
    EXPECT_TRUE(heldWhileScanning);
    EXPECT_GT(progressWhileHeld, 0);
    EXPECT_LT(progressWhileHeld, 100);
    EXPECT_EQ(addedWhileHeld, before + 2);
    EXPECT_EQ(found, 2);
    const auto devices = w->Dispatcher()->DevicesOf(boiler);
    ASSERT_EQ(devices.size(), before + 2);
    for (int address : {3, 4}) {
        SCOPED_TRACE(address);
        KlDevice *added = nullptr;
        for (KlDevice *d : devices)
            if (d->ConnectionKind == ConnectKind::Ethernet && d->RsAddress == address)
                added = d;
        ASSERT_TRUE(added);
        EXPECT_GT(added->DeviceIdx, 0);
        EXPECT_EQ(query(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX=?"), {int32_t(added->DeviceIdx)}),
                  1);
        // Its node under the domain's node, with its channels.
        auto *node = dynamic_cast<TTreeNode *>(added->Node);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->parent(), boilerNode);
        EXPECT_EQ(node->childCount(), added->ChannelCount());
        EXPECT_GT(added->ChannelCount(), 0);
    }
    EXPECT_EQ(boilerNode->childCount(), nodesBefore + 2);

    // The same scan again: both are known and none is added.
    found = -1;
    OnModal<TNewDeviceSearchForm> again([&](TNewDeviceSearchForm *f) {
        f->RzComboBoxTypeConnect->setCurrentIndex(1);
        f->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
        f->RzEdit_Eth_Port->setText(QString::number(sim.Port()));
        f->StartAdrrDev->setValue(1);
        f->EndAdrrDev->setValue(4);
        f->BtnSearchDevicesClick();
        WaitUntil([&] { return f->BtnSearchDevices->isEnabled(); });
        found = f->FoundCount;
        f->reject();
    });
    w->FAutoSearchClick();
    ASSERT_TRUE(again.seen);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(w->Dispatcher()->DevicesOf(boiler).size(), before + 2);
}

TEST_F(Wiring, FileDeviceImportedByHandFromTheDevicePanel)
{
    QByteArray data;
    for (int i = 0; i < 50; ++i)
        data += "15.02.2024 10:" + QByteArray::number(i) + ":00 " + QByteArray::number(i) + ",5 " + QByteArray::number(-i) + "\n";
    data += "15.02.2024 11:00:00 7\n";  // one short line: a format error
    const QString path = home.WriteFile(home.Root() + "data/logger.txt", data);
    writeDevice(deviceIdx("Logger file"), {{"ConnectType", "2"}});
    KlDevice *file = startWithTheFileLogger();
    ASSERT_TRUE(file);

    // The connection tab shows the file page; the logger tab has nothing to read.
    TDeviceOptions *panel = DeviceOptions;
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->RzPageControlConnect->currentIndex(), ConnectKindIndex(ConnectKind::File));
    EXPECT_FALSE(panel->LoggerMemory()->Device());

    // The typed path is the one imported and stored.
    panel->File_PathData->setText(path);
    ASSERT_TRUE(panel->BtnImportFile->isEnabled());
    ASSERT_TRUE(importFileByHand(panel));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString(QStringLiteral("DEVICE_%1").arg(file->DeviceIdx), "File_PathData", ""), path);

    EXPECT_EQ(logRows(file), 100);
    EXPECT_TRUE(panel->BtnImportFile->isEnabled());
    EXPECT_FALSE(panel->BtnImportFileCancel->isEnabled());
    EXPECT_EQ(panel->RzProgressBarFILE->value(), panel->RzProgressBarFILE->maximum());
    // The summary: the stored count, the lines with and without errors.
    EXPECT_TRUE(listHas(panel->RzListBox_File, QStringLiteral(": 100"))) << file->ImportSummary.toStdString();
    EXPECT_TRUE(listHas(panel->RzListBox_File, QStringLiteral(": 50")));
    EXPECT_TRUE(listHas(panel->RzListBox_File, QStringLiteral(": 1")));
    EXPECT_TRUE(file->Node && dynamic_cast<TTreeNode *>(file->Node)->text(0).contains(QStringLiteral("100")));
    // Unticked "delete data": the file stays as it was.
    EXPECT_EQ(home.ReadFile(path), data);
}

// A logger on summer time writes the autumn hour twice; an import by hand with "delete
// data" ticked falls between the two passes, so the second pass comes in a file of its
// own: under the Kyiv zone both passes are stored, every value once.
TEST_F(Wiring, TheRepeatedHourSplitBetweenTwoImportsIsStoredWhole)
{
    ScopedTimeZone zone("Europe/Kyiv");  // before any thread runs
    splitHour(QDate(2026, 10, 25), false);
}

// The same with the program closed and started again between the two imports (a service
// restart or a reboot in the night of the change): the second pass is still stored and
// said to be imported, not taken as stored already.
TEST_F(Wiring, TheRepeatedHourSplitByARestartIsStoredWhole)
{
    ScopedTimeZone zone("Europe/Kyiv");
    const QDate date = NextRepeatedDate();  // what is carried is kept while the hour is not long past
    ASSERT_TRUE(date.isValid());
    splitHour(date, true);
}

// A logger's file of an old autumn night imported weeks later ("today" is the program's
// clock), with the program closed and started again between its two files: what the first
// import carried is kept for a while counted from that import, not from the hour, so the
// second pass is stored and said to be imported.
TEST_F(Wiring, AnOldRepeatedHourImportedLateAcrossARestartIsStoredWhole)
{
    ScopedTimeZone zone("Europe/Kyiv");
    struct Clock {
        Clock()
        {
            SetWallClock([] { return QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch(); });
        }
        ~Clock() { SetWallClock(nullptr); }
    } clock;
    splitHour(QDate(2026, 10, 25), true);
}

TEST_F(Wiring, FtpDeviceImportedByItsTimerWhilePollingRuns)
{
    ASSERT_TRUE(PyftpdlibPresent());
    const QString srv = home.Root() + "srv/";
    const QByteArray data = "14.02.2024 10:00:00 1.5 2\r\n"
                            "14.02.2024 10:01:00 2,5 3\r\n"
                            "14.02.2024 10:02:00 7 4\r\n";
    const int ftpIdx = deviceIdx("Logger ftp");
    home.WriteFile(srv + "GSM_LOGGER/x.txt", data);
    PyRig rig({"ftp", srv, "--user", "logger", "--password", "pw"}, home.Root() + "rig.log");
    ASSERT_TRUE(rig.Started());
    writeDevice(ftpIdx, {{"ConnectType", "3"}, {"FTP_IP", "127.0.0.1"}, {"FTP_Port", QString::number(rig.Port())}, {"FTP_Login", "logger"},
                         {"FTP_Password", "pw"}, {"FTP_DelData", "1"}, {"DoRequest", "1"}});
    {
        IniFile ini(SettingsIniPath);  // the server answers: its time-outs are never waited out
        for (const char *key : {"ConnectTimeout", "ReadTimeout", "TransferTimeout"})
            ini.WriteInteger("Proxy", key, 30000);
    }
    start();
    KlDevice *ftp = device("Logger ftp");
    ASSERT_TRUE(ftp);
    select(ftp->Node);
    TDeviceOptions *panel = DeviceOptions;
    EXPECT_EQ(panel->RzPageControlConnect->currentIndex(), ConnectKindIndex(ConnectKind::Ftp));
    EXPECT_TRUE(panel->CheckBoxDelDataOnSrvr->isChecked());

    // Nothing by hand: the device's timer queues the job once polling runs.
    w->StartPolling();
    ASSERT_TRUE(w->PollingRuns());
    // The file device's timer runs too (without a path: a failed job), so the wait is on
    // the FTP device's own end: the server's file deleted after the stores.
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(srv + "GSM_LOGGER/x.txt") && !ftp->InImportQueue; }, 120000))
        << rig.Log().toStdString() << ftp->StatusText.toStdString();
    QApplication::processEvents();
    EXPECT_EQ(logRows(ftp), 6) << ftp->StatusText.toStdString();
    // The panel shows the summary of the shown device.
    EXPECT_TRUE(listHas(panel->RzListBox_FTP, QStringLiteral(": 6"))) << ftp->ImportSummary.toStdString();
    w->StopPolling();

    // Closing ends the import worker before polling's rings go.
    w->FormClose();
    end();
}

TEST_F(Wiring, LoggerMemoryReadFromTheDevicePanel)
{
    LoggerSim sim(17);  // the installation's serial device: COM7, bus address 17
    ASSERT_TRUE(sim.Ok());
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM7", "Device", sim.Path());
        ini.WriteString("COM7", "BaudRate", "115200");
        ini.WriteInteger("COM7", "ASDelay", 0);
        ini.WriteInteger("COM7", "BSDelay", 0);
    }
    sim.SetTypeId(uint16_t(ModelTestDb::kTypeThreeChannels));
    LoggerSim::Step a, b;
    a.state = 1;
    a.rec = {14, 2, 2024, 10, 0, 0, 235, 7};
    b.state = 50;
    b.rec = {14, 2, 2024, 11, 0, 0, 236, 8};
    sim.SetSteps({a, b});
    start();
    KlDevice *serial = device("Serial");
    ASSERT_TRUE(serial);
    select(serial->Node);
    TDeviceOptions *panel = DeviceOptions;
    EXPECT_TRUE(panel->LoggerMemory()->Device());
    EXPECT_EQ(panel->RzPageControlConnect->currentIndex(), ConnectKindIndex(ConnectKind::Serial));
    // Yesterday to today when shown; the export box follows its check box.
    EXPECT_EQ(panel->DateTimeEditEnd->date(), QDate::currentDate());
    EXPECT_EQ(panel->DateTimeEditStart->date(), QDate::currentDate().addDays(-1));
    EXPECT_FALSE(panel->EditPathLoger->isEnabled());
    EXPECT_FALSE(panel->BtnCancelLogger->isEnabled());

    panel->DateTimeEditStart->setDate(QDate(2024, 2, 14));
    panel->DateTimeEditEnd->setDate(QDate(2024, 2, 14));
    EXPECT_EQ(panel->EditPathLoger->text(), QStringLiteral("14.02.2024_14.02.2024.txt"));
    panel->cbLogerSaveToFile->click();
    EXPECT_TRUE(panel->EditPathLoger->isEnabled());
    ASSERT_TRUE(panel->BtnReadLogger->isEnabled());
    panel->BtnReadLogger->click();
    ASSERT_TRUE(WaitUntil([&] { return !panel->LoggerMemory()->Running() && panel->BtnReadLogger->isEnabled(); }, 60000));
    QApplication::processEvents();
    EXPECT_FALSE(panel->BtnCancelLogger->isEnabled());
    ASSERT_GT(panel->Errors->count(), 0);
    EXPECT_EQ(logRows(serial), 4) << panel->LoggerMemory()->Errors.join("\n").toStdString();
    // The export file: one line per record.
    const QByteArray exported = home.ReadFile(ExportDir + QStringLiteral("14.02.2024_14.02.2024.txt"));
    EXPECT_EQ(exported.count("\r\n"), 2) << exported.toStdString();
    serial->CloseConnection();
}

TEST_F(Wiring, WindowClosedWhileAJobIsInsideItsHandOver)
{
    // A polling job has its answer and waits for its hand-over (no event runs), a second
    // one waits in the ring: closing ends the workers at once, every job is released, and
    // the given-up delivery never runs.
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 0, std::vector<uint16_t>(120, 5));
    writeDevice(deviceIdx("Ethernet"),
                {{"ConnectType", "1"}, {"ETH_IP", "127.0.0.1"}, {"ETH_Port", QString::number(server.Port())}, {"WaitInterval", "500"}});
    start();
    KlDevice *eth = device("Ethernet");
    ASSERT_TRUE(eth);
    w->StartPolling();
    ASSERT_TRUE(w->PollingRuns());
    eth->RequestTimer->stop();
    RequestScheduling::QueueDevice(*w->Polling(), *eth, true);
    RequestScheduling::QueueDevice(*w->Polling(), *eth, true);
    for (int i = 0; i < 20000 && server.Requests() == 0; ++i)
        QThread::msleep(1);
    ASSERT_GE(server.Requests(), 1);
    ASSERT_GT(eth->PendingJobs, 0);

    bool quit = false;
    w->QuitApplication = [&] { quit = true; };
    QElapsedTimer t;
    t.start();
    w->FormClose();
    // Liveness, not speed: far below any hand-over or dialogue time-out sum.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(w->Polling()->EthWorkersFinished());
    EXPECT_TRUE(w->Import()->Worker()->isFinished());
    for (const auto &d : w->Dispatcher()->Devices)
        EXPECT_EQ(d->PendingJobs, 0) << d->NameShort.toStdString();
    QApplication::processEvents();
    EXPECT_EQ(logRows(eth), 0);
    end();
}

TEST_F(Wiring, LoggerMemoryOverEthernetWhilePollingStopsAndTheParameterEditorOpens)
{
    // The import's thread talks over a connection of its own: stopping polling (which
    // closes every device's link) and the parameter editor (which opens and closes the
    // device's link on the window's thread) do not touch it.
    LoggerSim sim(1);
    ASSERT_TRUE(sim.ServeTcp());
    sim.SetTypeId(uint16_t(ModelTestDb::kTypeThreeChannels));
    sim.SetStatePause(10);
    std::vector<LoggerSim::Step> steps;
    constexpr int kRecords = 30;
    for (int i = 0; i < kRecords; ++i) {
        LoggerSim::Step s;
        s.state = uint16_t(1 + i * 98 / kRecords);
        s.rec = {14, 2, 2024, uint16_t(i / 60), uint16_t(i % 60), 0, uint16_t(200 + i), uint16_t(i), 3};
        s.zerosBefore = 1;
        steps.push_back(s);
    }
    sim.SetSteps(steps);
    writeDevice(deviceIdx("Ethernet"), {{"ConnectType", "1"}, {"ETH_IP", "127.0.0.1"}, {"ETH_Port", QString::number(sim.TcpPort())},
                                        {"WaitInterval", "2000"}, {"DoRequest", "0"}});
    start();
    KlDevice *eth = device("Ethernet");
    ASSERT_TRUE(eth);
    select(eth->Node);
    TDeviceOptions *panel = DeviceOptions;
    ASSERT_TRUE(panel->LoggerMemory()->Device());
    panel->DateTimeEditStart->setDate(QDate(2024, 2, 14));
    panel->DateTimeEditEnd->setDate(QDate(2024, 2, 14));

    w->StartPolling();
    ASSERT_TRUE(w->PollingRuns());
    ASSERT_TRUE(panel->BtnReadLogger->isEnabled());
    panel->BtnReadLogger->click();
    ASSERT_TRUE(WaitUntil([&] { return sim.RecordReads() >= 3; }, 60000));
    ASSERT_TRUE(panel->LoggerMemory()->Running());

    // Polling stops: every device's link is closed.
    w->StopPolling();
    // The parameter editor opens the same device and reads it, then closes its link;
    // and the link is opened and closed again and again meanwhile.
    OnModal<TADForm> editor([](TADForm *f) {
        EXPECT_TRUE(WaitUntil([&] { return !f->AskingDevice(); }));
        f->reject();
    });
    w->ButtonDevParamClick();
    EXPECT_TRUE(editor.seen);
    for (int i = 0; i < 20 && panel->LoggerMemory()->Running(); ++i) {
        EXPECT_EQ(eth->OpenConnection(false), 0);
        QApplication::processEvents();
        eth->CloseConnection();
    }
    ASSERT_TRUE(WaitUntil([&] { return !panel->LoggerMemory()->Running() && panel->BtnReadLogger->isEnabled(); }, 120000));
    QApplication::processEvents();
    const QString messages = panel->LoggerMemory()->Errors.join("\n");
    EXPECT_EQ(sim.RecordReads(), kRecords) << messages.toStdString();
    EXPECT_EQ(logRows(eth), kRecords * eth->ChannelCount()) << messages.toStdString();
    EXPECT_FALSE(messages.contains(QStringLiteral("Error"))) << messages.toStdString();
    EXPECT_GE(sim.TcpConnections(), 2);
    EXPECT_EQ(eth->PendingJobs, 0);
}
