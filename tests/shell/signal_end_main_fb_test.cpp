// A termination signal (SIGTERM, SIGINT, SIGHUP) while a window holds unsaved work: the
// program's own signal handling and event loop, as main() runs them, over the real main
// window and real Firebird files. Nobody is there to answer: no question is shown, the
// program ends, and the log names what was not saved; unsaved scheme changes are kept in
// a recovery copy beside the scheme file, which loads as any scheme.

#include "config/OptionsFrm.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "scheme/SchemeFrame.h"
#include "scheme/SchemeMode.h"
#include "shell/BaseForm.h"
#include "shell/Termination.h"
#include "shell/TreeNode.h"
#include "shell/tools/AdditionalParamsLoader.h"
#include "shell/tools/NewDeviceSearch.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Typing.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kSignalBoundMs = 120000;
const QString kEnded = QStringLiteral("The program was ended by a signal: ");

struct SignalEnd : ::testing::Test, MainSystem {
    TestHome home;
    FakeMessageBoxes boxes;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        TheAppLog.Close();  // the model opens it in this test's folder
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        ModelTestDb::FillInstallation(SettingsIniPath);
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
    }
    void TearDown() override
    {
        end();
        TheDatabase.Close();
        TheAppLog.Close();
        ResetMainSettings();
        AdminMode = false;
        SchemeEditMode = false;
        MainWindowClosing = false;
    }
    void startProgram()
    {
        AdminMode = true;  // the options window and the device tools are the administrator's
        start();
        ASSERT_TRUE(w->Dispatcher());
        w->QuitApplication = EndApplication;
        WatchTerminationSignals(EndProgramBySignal);
    }
    // Runs the event loop as main() does, with act as its first event, until the program
    // ends; false when it did not end within the bound or ended by another way.
    bool runUntilEnd(const std::function<void()> &act)
    {
        bool stuck = false;
        QTimer::singleShot(0, w.get(), act);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(kSignalBoundMs);
        const int rc = QCoreApplication::exec();
        return !stuck && rc == 0;
    }
    static void signalSelf(int sig, int times)
    {
        for (int i = 0; i < times; ++i)
            ::kill(::getpid(), sig);
    }
    QString log() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
    KlDevice *device(const char *name) const
    {
        for (const auto &d : w->Dispatcher()->Devices)
            if (d && d->NameShort == QLatin1String(name))
                return d.get();
        return nullptr;
    }
};

}  // namespace

TEST_F(SignalEnd, AWindowsUnsavedChangesAreDroppedWithoutAQuestionAndNamedInTheLog)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(1, 0, {uint16_t(ModelTestDb::kTypeThreeChannels), 0});
    sim.SetRegisters(1, 1, {7});
    ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, ModelTestDb::DeviceKey("Ethernet"),
                                                 {{"ConnectType", "1"}, {"ETH_IP", "127.0.0.1"},
                                                  {"ETH_Port", QString::number(sim.Port())}, {"WaitInterval", "300"}}));
    const struct {
        const char *name;
        int signal, times;
        std::function<void(SignalEnd &)> openAndEdit;  // opens the window; its edit signals the end
        QString dropped;
    } cases[] = {
        {"options window, SIGTERM twice", SIGTERM, 2,
         [](SignalEnd &t) {
             WhenModal<TAppOptions>([](TAppOptions *o) {
                 o->CheckBoxCloseTray->toggle();
                 ASSERT_TRUE(o->Unsaved());
                 signalSelf(SIGTERM, 2);
             });
             t.w->ChaneOptionsExecute();
         },
         QStringLiteral("the changes in the options window were not saved")},
        {"parameter editor, SIGINT three times", SIGINT, 3,
         [](SignalEnd &t) {
             auto *item = dynamic_cast<TTreeNode *>(t.device("Ethernet")->Node);
             ASSERT_NE(item, nullptr);
             item->treeWidget()->setCurrentItem(item);
             WhenModal<TADForm>([](TADForm *f) {
                 f->RzCheckTreeDev->setCurrentItem(f->RzCheckTreeDev->topLevelItem(0)->child(0));
                 auto *value = f->findChild<QComboBox *>(QStringLiteral("DeviceParameters0"));
                 ASSERT_NE(value, nullptr);
                 value->setEditText(QStringLiteral("5"));
                 ASSERT_EQ(f->EditedCount, 1);
                 signalSelf(SIGINT, 3);
             });
             t.w->ButtonDevParamClick();
         },
         QStringLiteral("1 changed values in the parameter editor of device \"Ethernet\" were not saved")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startProgram();
        boxes.boxes.clear();
        EXPECT_TRUE(runUntilEnd([&] { c.openAndEdit(*this); })) << "the program did not end";
        end();
        for (const auto &b : boxes.boxes)
            ADD_FAILURE() << "a box was shown: " << b.text.toStdString();
        const QString text = log();
        EXPECT_EQ(text.count(kEnded), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(kEnded + c.dropped)) << text.toStdString();
        // The close saved what it saves; the dropped edit is not among it.
        EXPECT_TRUE(IniFile(SettingsIniPath).ValueExists(QStringLiteral("StructureTree"), QStringLiteral("Expand")));
        EXPECT_EQ(IniFile(SettingsIniPath).ReadBool(QStringLiteral("Main"), QStringLiteral("CloseTray"), false), false);
        EXPECT_EQ(sim.Register(1, 1), 7);  // the edited value was never written
        EXPECT_FALSE(ParamEditorBusy);
        MainWindowClosing = false;
        TheDatabase.Close();
        TheAppLog.Close();
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
    }
}

// A termination signal from outside while the device search waits for an answer the
// endpoint holds: the event loop hears it at once, the scan stops where it is and the
// program ends.
TEST_F(SignalEnd, TheDeviceSearchUnderWayEndsWithTheProgram)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.GatewayExceptions();
    sim.HoldUnit(3);
    startProgram();
    // The search adds to the selected domain.
    ASSERT_FALSE(w->RootDomain()->Domains.empty());
    auto *domainItem = dynamic_cast<TTreeNode *>(w->RootDomain()->Domains.front()->Node);
    ASSERT_NE(domainItem, nullptr);
    domainItem->treeWidget()->setCurrentItem(domainItem);
    int progress = -1;
    bool scanning = false;
    std::thread signaller;
    EXPECT_TRUE(runUntilEnd([&] {
        WhenModal<TNewDeviceSearchForm>([&](TNewDeviceSearchForm *f) {
            f->RzComboBoxTypeConnect->setCurrentIndex(1);
            f->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
            f->RzEdit_Eth_Port->setText(QString::number(sim.Port()));
            f->StartAdrrDev->setValue(1);
            // Every address after the held one waits out its time-out while the endpoint
            // holds: the whole range would last far longer than the end.
            f->EndAdrrDev->setValue(247);
            QObject::connect(f->RzProgressStatusSearch, &QProgressBar::valueChanged, f, [&, f](int v) {
                progress = v;
                scanning = !f->BtnSearchDevices->isEnabled();
            });
            signaller = std::thread([&sim] {
                for (int i = 0; i < 60000 && !sim.Holding(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                signalSelf(SIGTERM, 1);
            });
            f->BtnSearchDevicesClick();
        });
        w->FAutoSearchClick();
    })) << "the program did not end";
    if (signaller.joinable())
        signaller.join();
    sim.ReleaseHold();
    end();
    EXPECT_TRUE(scanning);
    // The scan ended at the held address, not at the range's end.
    EXPECT_GT(progress, 0);
    EXPECT_LT(progress, 100);
    for (const auto &b : boxes.boxes)
        ADD_FAILURE() << "a box was shown: " << b.text.toStdString();
}

TEST_F(SignalEnd, UnsavedSchemeChangesGoToARecoveryCopyThatLoads)
{
    startProgram();
    SchemeEditMode = true;
    TSchemeFrame *frame = SchemeFrame;
    frame->Button_SchemeTabAddClick();
    frame->ToolButton(3)->click();
    frame->CreatePaletteElement(Qt::LeftButton, 10, 10);
    const QString saved = SchemeDir + QStringLiteral("plant.ini");
    ASSERT_TRUE(frame->SaveSchemeFile(saved));
    const QByteArray savedPage = home.ReadFile(SchemeDir + QStringLiteral("plant/Page0.sch"));
    ASSERT_FALSE(savedPage.isEmpty());
    // One more element, not saved.
    frame->ToolButton(3)->click();
    frame->CreatePaletteElement(Qt::LeftButton, 60, 60);
    ASSERT_TRUE(frame->Modified());
    ASSERT_EQ(frame->Page(0)->Elements.size(), 2u);

    EXPECT_TRUE(runUntilEnd([] { signalSelf(SIGHUP, 1); })) << "the program did not end";
    end();
    EXPECT_TRUE(boxes.boxes.empty());

    // The saved scheme is as it was saved, and opens at the next start.
    EXPECT_EQ(home.ReadFile(SchemeDir + QStringLiteral("plant/Page0.sch")), savedPage);
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString(QStringLiteral("Scheme"), QStringLiteral("File"), QString()),
              QStringLiteral("plant.ini"));
    // The copy lies beside it; the log names it.
    const QStringList copies =
        QDir(SchemeDir).entryList({QStringLiteral("plant (recovered *).ini")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << QDir(SchemeDir).entryList().join(' ').toStdString();
    const QString copy = SchemeDir + copies.first();
    const QString text = log();
    EXPECT_EQ(text.count(kEnded), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(kEnded + QStringLiteral("the unsaved scheme changes were written to ") + copy))
        << text.toStdString();

    // Load opens the copy with both elements.
    MainWindowClosing = false;
    TheDatabase.Close();
    startProgram();
    frame = SchemeFrame;
    frame->AskLoadPath = [&] { return copy; };
    frame->Button_SchemeLoadClick();
    ASSERT_EQ(frame->PageCount(), 1);
    EXPECT_EQ(frame->Page(0)->Elements.size(), 2u);
    EXPECT_FALSE(frame->Modified());
}

// A number and a name typed into the channel panel and not confirmed when SIGTERM comes:
// both are stored as at Enter before the program ends; nothing is asked.
TEST_F(SignalEnd, WhatIsTypedIntoAPanelIsStoredBeforeTheEnd)
{
    startProgram();
    QTreeWidget *tree = w->findChild<QTreeWidget *>(QStringLiteral("DevicesList"));
    ASSERT_TRUE(tree);
    KlChannel *channel = device("Serial") ? device("Serial")->GetChannel(0) : nullptr;
    ASSERT_TRUE(channel && channel->Node);
    const int key = channel->ChannelIdx;
    tree->setCurrentItem(dynamic_cast<TTreeNode *>(channel->Node));
    auto *panel = w->findChild<QWidget *>(QStringLiteral("ChanOptions"));
    ASSERT_TRUE(panel && panel->isVisible());
    auto *high = panel->findChild<QAbstractSpinBox *>(QStringLiteral("WRH"));
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("ChName"));
    ASSERT_TRUE(high && name);
    high->selectAll();
    QTest::keyClicks(high, QStringLiteral("55,5"));
    TypeOver(name, QStringLiteral("Typed at the end"));

    EXPECT_TRUE(runUntilEnd([] { signalSelf(SIGTERM, 1); })) << "the program did not end";
    end();
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_TRUE(ModelTestDb::EnsureOpen());
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT WORKING_RANGE_HI FROM CHANNELS WHERE CHANNEL_IDX=?"), key)
                  .toDouble(),
              55.5);
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM CHANNELS WHERE CHANNEL_IDX=?"), key).toStdString(),
              "Typed at the end");
}
