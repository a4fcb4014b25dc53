// The live refresh end to end: widgets bound to devices of the model that answer from a
// Modbus RTU slave on a pseudo-terminal pair and a Modbus TCP server on 127.0.0.1, the
// serial worker running the refresh, commands written back, and the page and the model
// changing while refreshes run.

#include "comm/SchemeRefresh.h"
#include "scheme/SchemeBinding.h"
#include "scheme/SchemeLiveSource.h"
#include "scheme/ZarviColor.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"
#include "scheme/ZarviPart.h"
#include "tests/scheme/SchemeModel.h"
#include "tests/support/DelayProxy.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/Waiting.h"
#include "comm/WorkerFlags.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>

namespace {

// The page source of the tests: counts the refreshes it saw end.
class CountingSource : public TSchemeLiveSource {
public:
    using TSchemeLiveSource::TSchemeLiveSource;
    void RefreshEnded(const std::vector<SchemeWriteItem> &unreached) override
    {
        TSchemeLiveSource::RefreshEnded(unreached);
        ++Ended;
    }
    int Ended = 0;
};

const std::vector<RegSpec> kRegisters = {
    {1, RegInt16},                                      // channel and sensor value
    {2, RegInt16},                                      // an error code
    {3, RegEnum, {{0, "Off"}, {1, "On"}}},              // switch and lamps
    {4, RegEnum, {{10, "Low"}, {20, "Mid"}, {30, "High"}}},  // multi-position
    {5, RegEnum, {{0, "Stopped"}, {1, "Running"}}},     // fan state
    {6, RegEnum, {{0, "Idle"}, {1, "Pressed"}}},        // fan stop
    {7, RegEnum, {{0, "Idle"}, {1, "Pressed"}}},        // fan start
    {8, RegUInt16},                                     // slider single
    {9, RegUInt16},                                     // slider write
    {10, RegUInt16},                                    // slider read
    {11, RegText, {}, 1, 4},                            // text
    {12, RegFloat, {}, 2},                              // a channel of floats
};
const std::vector<uint16_t> kWords = {150, 0x7FF4, 1, 20, 1, 0, 1, 33, 0, 44, 'A', 0x4016, 0x147B};

struct Live : SchemeModelFixture {
    PtyRtuSlave rtu{1};
    TcpModbusServer tcp;
    KlDomain *site = nullptr;
    KlDevice *serial = nullptr, *ethernet = nullptr;
    std::unique_ptr<SchemeLiveRefresh> refresh;
    CountingSource *source = nullptr;

    void SetUp() override
    {
        SchemeModelFixture::SetUp();
        ASSERT_TRUE(rtu.Ok()) << "no pseudo-terminal pair";
        ASSERT_TRUE(tcp.Ok()) << "no local TCP listener";
        QLocale::setDefault(QLocale::c());
        port(3, rtu.SlavePath());
        site = domain("Site");
        serial = device(site, "RTU", "COM3", 1, kRegisters, {{"Temperature", 1}, {"Float", 12}});
        ethernet = device(site, "TCP", "ETHERNET", 1, kRegisters, {{"Temperature", 1}, {"Float", 12}});
        ethernet->ETH_IP = QStringLiteral("127.0.0.1");
        ethernet->ETH_Port = QString::number(tcp.Port());
        serial->GetChannel(0)->WorkingRangeHi = 100;
        rtu.SetRegisters(1, 1, kWords);
        tcp.SetRegisters(1, 1, kWords);
        source = new CountingSource([this] { return elements(); }, page.get());
        refresh = std::make_unique<SchemeLiveRefresh>();
        refresh->SetSource(source, source);
        pc->SetSchemeRefresh(refresh.get());
    }
    void TearDown() override
    {
        pc->SetSchemeRefresh(nullptr);
        pc.reset();  // the worker ends before the refresh it runs
        refresh.reset();
        SchemeModelFixture::TearDown();
    }
    bool refreshOnce()
    {
        const int before = source->Ended;
        SchemeUpdateRequested = true;
        return WaitUntil([&] { return source->Ended > before; });
    }
    template <class W>
    W *bound(const char *cls, KlDevice *d, int regId, const QString &name = QStringLiteral("R"))
    {
        W *w = make<W>(cls);
        w->SetDomName(d->DomainName);
        w->SetDevName(d->NameShort);
        if constexpr (std::is_same_v<W, TZarvi_Channel1>) {
            w->SetChnName(name);
        } else if constexpr (std::is_same_v<W, TZarvi_Fan1>) {
            w->SetRegName(name);
            w->SetRegID_State(regId);
            w->SetRegID_Stop(regId + 1);
            w->SetRegID_Start(regId + 2);
        } else {
            w->SetRegName(name);
            w->SetRegID(regId);
        }
        ResolveSchemeWidget(w, disp.get());
        return w;
    }
};

}  // namespace

TEST_F(Live, EveryWidgetShowsItsValuesOverBothLines)
{
    struct Page {
        TZarvi_Channel1 *channel, *floats;
        TZarvi_Sensor1 *sensor, *error;
        TZarvi_Switch1 *sw;
        TZarvi_Switch2 *sw2;
        TZarvi_Led1 *led1;
        TZarvi_Led2 *led2;
        TZarvi_Led3 *led3;
        TZarvi_Fan1 *fan;
        TZarvi_Slider1 *slider, *pair;
    };
    std::vector<Page> pages;
    for (KlDevice *d : {serial, ethernet}) {
        Page p;
        p.channel = bound<TZarvi_Channel1>("TZarvi_Channel1", d, -1, "Temperature");
        p.floats = bound<TZarvi_Channel1>("TZarvi_Channel1", d, -1, "Float");
        p.sensor = bound<TZarvi_Sensor1>("TZarvi_Sensor1", d, 1);
        p.error = bound<TZarvi_Sensor1>("TZarvi_Sensor1", d, 2);
        p.sw = bound<TZarvi_Switch1>("TZarvi_Switch1", d, 3);
        p.sw2 = bound<TZarvi_Switch2>("TZarvi_Switch2", d, 4);
        p.led1 = bound<TZarvi_Led1>("TZarvi_Led1", d, 3);
        p.led2 = bound<TZarvi_Led2>("TZarvi_Led2", d, 2);
        p.led3 = bound<TZarvi_Led3>("TZarvi_Led3", d, 4);
        p.fan = bound<TZarvi_Fan1>("TZarvi_Fan1", d, 5);
        p.slider = bound<TZarvi_Slider1>("TZarvi_Slider1", d, 8);
        p.pair = bound<TZarvi_Slider1>("TZarvi_Slider1", d, -1);
        p.pair->SetRegWR(9);
        p.pair->SetRegRD(10);
        ResolveSchemeWidget(p.pair, disp.get());
        pages.push_back(p);
    }
    ASSERT_TRUE(refreshOnce());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "rtu" : "tcp");
        const Page &p = pages[i];
        EXPECT_EQ(p.channel->ValueLabel()->Text(), QStringLiteral("150"));
        EXPECT_EQ(p.channel->DisplayState, i == 0 ? 0 : 1);  // above 100 on the serial device only
        EXPECT_EQ(p.floats->ValueLabel()->Text(), QStringLiteral("2.35"));  // 2.345 to 2 decimals
        EXPECT_EQ(p.sensor->Caption(), QStringLiteral("150"));
        EXPECT_EQ(p.error->Caption(), QStringLiteral("Err.4"));
        EXPECT_EQ(p.error->Color(), p.error->BackColorNormal());
        EXPECT_EQ(p.sw->State, 1);
        EXPECT_EQ(p.sw2->State, 1);
        EXPECT_EQ(p.led1->State(), 1);
        EXPECT_EQ(p.led2->State(), -1);  // an error code shows not connected
        EXPECT_EQ(p.led3->State, 1);
        EXPECT_EQ(p.fan->StateState(), 1);
        EXPECT_EQ(p.fan->StopState(), 0);
        EXPECT_EQ(p.fan->StartState(), 1);
        EXPECT_EQ(p.slider->Pos(), 33);
        EXPECT_EQ(p.slider->LinkState, 1);
        EXPECT_EQ(p.pair->Pos(), 44);  // the pair shows its read register
    }
    // Every Ethernet request had its own connection, closed after it.
    EXPECT_TRUE(WaitUntil([&] { return tcp.Closes() == tcp.Accepts(); }));
    EXPECT_EQ(tcp.Accepts(), 14);  // 11 one-register widgets and the fan's three
    EXPECT_EQ(rtu.BadFrames(), 0);
}

TEST_F(Live, CommandsReachTheirRegisters)
{
    SchemeAdminMode = true;
    for (KlDevice *d : {serial, ethernet}) {
        ModbusRigBase &rig = d == serial ? static_cast<ModbusRigBase &>(rtu) : tcp;
        SCOPED_TRACE(d->NameShort.toStdString());
        auto *sw = bound<TZarvi_Switch1>("TZarvi_Switch1", d, 3);
        auto *sw2 = bound<TZarvi_Switch2>("TZarvi_Switch2", d, 4);
        auto *plain = bound<TZarvi_Switch1>("TZarvi_Switch1", d, 8);  // a register without named values
        auto *text = bound<TZarvi_Switch1>("TZarvi_Switch1", d, 11);
        auto *fan = bound<TZarvi_Fan1>("TZarvi_Fan1", d, 5);
        auto *slider = bound<TZarvi_Slider1>("TZarvi_Slider1", d, 8);
        auto *pair = bound<TZarvi_Slider1>("TZarvi_Slider1", d, -1);
        pair->SetRegWR(9);
        pair->SetRegRD(10);
        ResolveSchemeWidget(pair, disp.get());
        d->Descriptor->FindRegister(11)->TextValue = QStringLiteral("AB");
        sw->SetState(1);
        sw->SetToggle();                     // the operator's click: off, ITEM_VALUE 0
        sw2->WritePending.Mark(2);           // position 2: ITEM_VALUE 30
        plain->WritePending.Mark(1);         // no named value there: 0xFFFF
        text->WritePending.Mark(0);          // a text register writes its text
        fan->WritePending.Mark(1, TZarvi_Fan1::StopPart);  // stop shown 0: item 1
        slider->WritePending.Mark(57);
        pair->WritePending.Mark(58);
        const auto before = rig.Writes().size();
        ASSERT_TRUE(refreshOnce());
        const auto w = rig.Writes();
        std::vector<std::pair<int, int>> got;
        for (size_t i = before; i < w.size(); ++i)
            got.push_back({w[i].address, w[i].value});
        const std::vector<std::pair<int, int>> want = {
            {3, 0}, {4, 30}, {8, 0xFFFF}, {11, 'A'}, {12, 'B'}, {13, 0}, {6, 1}, {8, 57}, {9, 58},
        };
        EXPECT_EQ(got, want);
        EXPECT_FALSE(sw->WritePending.IsPending());
        EXPECT_FALSE(pair->WritePending.IsPending());
        // The description holds each command as the register's value.
        EXPECT_EQ(d->Descriptor->FindRegister(4)->Value, 30);
        EXPECT_EQ(d->Descriptor->FindRegister(9)->Value, 58);
        EXPECT_EQ(d->Descriptor->FindRegister(6)->ValueState, 1);
        // The read pass that followed shows what the device holds now.
        EXPECT_EQ(sw2->State, 2);
        EXPECT_EQ(slider->Pos(), 57);
        EXPECT_EQ(fan->StopState(), 1);
        qDeleteAll(elements());
    }
}

TEST_F(Live, SetPointsAreWrittenAsTheRegisterStoresThem)
{
    // A slider shows its register divided by the divider; what it writes is its position
    // as the register stores it, so the device holds what the slider shows and the read
    // that follows shows the same position. A position the register cannot hold is not
    // sent (its low bits would be another value) and is logged.
    LogEvents = false;
    TheAppLog.Close();
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    KlDevice *d = device(site, "Set-points", "ETHERNET", 2,
                         {{20, RegUInt16, {}, 1}, {21, RegInt16, {}, 10}, {22, RegInt16, {}, 100},
                          {23, RegUInt16, {}, 1}, {24, RegInt32, {}, 10}, {26, RegUInt32, {}, 100},
                          {28, RegFloat, {}, 1}, {30, RegDouble, {}, 2}, {34, RegInt16, {}, 100},
                          {36, RegInt16, {}, 10}, {37, RegInt16, {}, 10}});
    d->ETH_IP = QStringLiteral("127.0.0.1");
    d->ETH_Port = QString::number(tcp.Port());
    d->Descriptor->FindRegister(24)->OrderHi = true;
    d->Descriptor->FindRegister(26)->FormatIntel = true;
    tcp.SetRegisters(2, 20, std::vector<uint16_t>(18, 0));
    tcp.SetRegisters(2, 37, {455});
    SchemeAdminMode = true;
    struct Case {
        const char *name;
        int regId;  // -1: the pair 36 (written) and 37 (read)
        int position;
        std::vector<std::pair<int, int>> writes;
        int shown;  // after the read that follows
    } cases[] = {
        {"unsigned", 20, 80, {{20, 80}}, 80},
        {"signed, divider 10", 21, 80, {{21, 800}}, 80},
        {"signed, divider 100", 22, 80, {{22, 8000}}, 80},
        {"unsigned cannot hold -5", 23, -5, {}, 0},
        {"two registers, low word first", 24, 7000, {{24, 0x1170}, {25, 0x0001}}, 7000},
        {"two registers, bytes swapped", 26, 700, {{26, 0x0100}, {27, 0x7011}}, 700},
        {"single", 28, 80, {{28, 0x42A0}, {29, 0}}, 80},
        {"double", 30, 80, {{30, 0x4054}, {31, 0}, {32, 0}, {33, 0}}, 80},
        {"signed cannot hold 40000", 34, 400, {}, 0},
        {"pair: written by the write register, shown from the read one", -1, 80, {{36, 800}}, 45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *slider = bound<TZarvi_Slider1>("TZarvi_Slider1", d, c.regId);
        if (c.regId == -1) {
            slider->SetRegWR(36);
            slider->SetRegRD(37);
            ResolveSchemeWidget(slider, disp.get());
        }
        ASSERT_EQ(slider->BoundDevice, d);
        slider->SetMin(-100);
        slider->SetMax(10000);
        slider->WritePending.Mark(c.position);
        const auto before = tcp.Writes().size();
        ASSERT_TRUE(refreshOnce());
        const auto w = tcp.Writes();
        std::vector<std::pair<int, int>> got;
        for (size_t i = before; i < w.size(); ++i)
            got.push_back({w[i].address, w[i].value});
        EXPECT_EQ(got, c.writes);
        EXPECT_EQ(slider->Pos(), c.shown);
        delete slider;
    }
    // The description holds what the device was given, in its register's type.
    EXPECT_EQ(d->Descriptor->FindRegister(21)->Value, 800);
    EXPECT_EQ(d->Descriptor->FindRegister(24)->Int32Value, 70000);
    EXPECT_EQ(d->Descriptor->FindRegister(28)->FloatValue, 80.0f);
    EXPECT_EQ(d->Descriptor->FindRegister(30)->DoubleValue, 80.0);
    EXPECT_EQ(d->Descriptor->FindRegister(34)->ValueState, 3) << "nothing was written there";
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("Scheme: device \"Set-points\": write of register 34 failed, result -3 (position 400 "
                                            "with divider 100 does not fit stored type 2); command 400 not taken.")))
        << qPrintable(log);
    TheAppLog.Close();
}

TEST_F(Live, ACommandTheDeviceRefusesIsLoggedAndTheWidgetShowsTheDevice)
{
    // The device answers each write with an exception. With event logging off the log
    // still names the command, the description keeps the register's value, and after the
    // refresh the widget shows what the device holds, not what the operator set.
    LogEvents = false;
    TheAppLog.Close();  // an earlier test's, in its own folder
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    SchemeAdminMode = true;
    auto *sw = bound<TZarvi_Switch1>("TZarvi_Switch1", ethernet, 3);
    auto *sw2 = bound<TZarvi_Switch2>("TZarvi_Switch2", ethernet, 4);
    auto *slider = bound<TZarvi_Slider1>("TZarvi_Slider1", ethernet, 8);
    ASSERT_TRUE(refreshOnce());
    struct Case {
        const char *name;
        int reg;
        int command;                  // what the operator's act sends
        std::function<void()> act;    // the operator's act, shown at once
        std::function<int()> shown;
        int device;                   // what the device's value shows
    } cases[] = {
        {"switch", 3, 0, [&] { sw->SetToggle(); }, [&] { return sw->State; }, 1},
        {"multi-position switch", 4, 2, [&] { sw2->SetState(2); sw2->WritePending.Mark(2); },
         [&] { return sw2->State; }, 1},
        {"slider", 8, 57, [&] { slider->SetPos(57); slider->WritePending.Mark(57); }, [&] { return slider->Pos(); }, 33},
    };
    const QString logPath = DataDir + QStringLiteral("Log.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tcp.RefuseWritesAt(c.reg);
        const Register *r = ethernet->Descriptor->FindRegister(c.reg);
        const int32_t value = r->Value;
        const int state = r->ValueState;
        const uint16_t held = tcp.Register(1, c.reg);
        c.act();
        ASSERT_NE(c.shown(), c.device);
        ASSERT_TRUE(refreshOnce());
        EXPECT_EQ(c.shown(), c.device);
        EXPECT_EQ(tcp.Register(1, c.reg), held);
        EXPECT_EQ(r->Value, value);
        EXPECT_EQ(r->ValueState, state);
        const QString log = QString::fromUtf8(home.ReadFile(logPath));
        EXPECT_TRUE(log.contains(QStringLiteral("Scheme: device \"TCP\": write of register %1 failed, result -2 (")
                                     .arg(c.reg)))
            << qPrintable(log);
        EXPECT_TRUE(log.contains(QStringLiteral("command %1 not taken.").arg(c.command))) << qPrintable(log);
    }
    TheAppLog.Close();
}

TEST_F(Live, AdministratorModeOffWritesNothingAndDropsWhatWaits)
{
    auto *sw = bound<TZarvi_Switch1>("TZarvi_Switch1", ethernet, 3);
    auto *slider = bound<TZarvi_Slider1>("TZarvi_Slider1", ethernet, 8);
    sw->WritePending.Mark(0);
    slider->WritePending.Mark(5);
    ASSERT_TRUE(refreshOnce());
    EXPECT_TRUE(tcp.Writes().empty());
    EXPECT_FALSE(sw->WritePending.IsPending());  // dropped, not kept for later
    SchemeAdminMode = true;
    ASSERT_TRUE(refreshOnce());
    EXPECT_TRUE(tcp.Writes().empty());
    // Administrator mode ending between a command and its refresh drops it too.
    slider->WritePending.Mark(6);
    source->DropCommands(elements());
    ASSERT_TRUE(refreshOnce());
    EXPECT_TRUE(tcp.Writes().empty());
}

TEST_F(Live, CommandsTheRefreshDidNotReachComeBack)
{
    SchemeAdminMode = true;
    auto *sw = bound<TZarvi_Switch1>("TZarvi_Switch1", ethernet, 3);
    auto *slider = bound<TZarvi_Slider1>("TZarvi_Slider1", ethernet, 8);
    sw->WritePending.Mark(1);
    slider->WritePending.Mark(9);
    SchemeSnapshot snap;
    source->TakeSnapshot(snap);
    ASSERT_EQ(snap.Writes.size(), 2u);
    EXPECT_FALSE(sw->WritePending.IsPending());
    slider->WritePending.Mark(10);  // the operator moved on meanwhile: the newer command stays
    source->RefreshEnded(snap.Writes);
    EXPECT_EQ(sw->WritePending.Current().Value, 1);
    EXPECT_TRUE(sw->WritePending.IsPending());
    EXPECT_EQ(slider->WritePending.Current().Value, 10);
    // Administrator mode ended meanwhile: nothing comes back.
    source->TakeSnapshot(snap);
    source->DropCommands(elements());
    source->RefreshEnded(snap.Writes);
    EXPECT_FALSE(sw->WritePending.IsPending());
    EXPECT_FALSE(slider->WritePending.IsPending());
}

TEST_F(Live, EditorBusyHoldsTheRequest)
{
    bound<TZarvi_Sensor1>("TZarvi_Sensor1", ethernet, 1);
    ParamEditorBusy = true;
    SchemeUpdateRequested = true;
    // Nothing happens while the editor holds the line: looked at after the worker has had
    // many turns (a turn is 5 ms); no assertion on time.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(SchemeUpdateRequested);
    EXPECT_EQ(source->Ended, 0);
    EXPECT_EQ(tcp.Requests(), 0);
    ParamEditorBusy = false;
    EXPECT_TRUE(WaitUntil([&] { return source->Ended == 1; }));
}

TEST_F(Live, LinksToObjectsThatAreGoneCountAsUnbound)
{
    auto *s = bound<TZarvi_Sensor1>("TZarvi_Sensor1", ethernet, 1);
    auto *f = bound<TZarvi_Fan1>("TZarvi_Fan1", ethernet, 5);
    ASSERT_EQ(s->BoundDevice, ethernet);
    SchemeAdminMode = true;
    f->WritePending.Mark(0, TZarvi_Fan1::StartPart);
    ASSERT_TRUE(disp->RemoveDevice(ethernet));  // the widgets' links now point at freed memory
    ethernet = nullptr;
    SchemeSnapshot snap;
    source->TakeSnapshot(snap);
    ASSERT_EQ(snap.Reads.size(), 2u);
    EXPECT_FALSE(snap.Reads[0].Linked);
    EXPECT_FALSE(snap.Reads[1].Linked);
    ASSERT_EQ(snap.Writes.size(), 1u);
    EXPECT_FALSE(snap.Writes[0].Linked);
    source->RefreshEnded({});
    ASSERT_TRUE(refreshOnce());
    EXPECT_EQ(s->Color(), kGreyColor);
    EXPECT_EQ(f->StateState(), -1);
    EXPECT_EQ(tcp.Requests(), 0);
}

TEST_F(Live, ALinkNamesItsDeviceByHandleNotByAddress)
{
    // The device a widget was bound to is removed, and the next device made takes its
    // place in memory, with a register where the old one's lay: the widget's links then
    // hold the new device's addresses. They name no device it was bound to, so nothing is
    // read or written there.
    auto *sw = bound<TZarvi_Switch1>("TZarvi_Switch1", ethernet, 3);
    auto *sensor = bound<TZarvi_Sensor1>("TZarvi_Sensor1", ethernet, 1);
    ASSERT_EQ(sw->BoundDevice, ethernet);
    ASSERT_TRUE(disp->RemoveDevice(ethernet));
    KlDevice *next = device(site, "Next", "ETHERNET", 1, kRegisters);
    next->ETH_IP = QStringLiteral("127.0.0.1");
    next->ETH_Port = QString::number(tcp.Port());
    // Where the allocator reused the addresses, as it may; made so here, where it may not.
    for (DeviceBinding *b : {static_cast<DeviceBinding *>(sw), static_cast<DeviceBinding *>(sensor)})
        b->BoundDevice = next;
    sw->BoundRegister = next->Descriptor->FindRegister(3);
    sensor->BoundRegister = next->Descriptor->FindRegister(1);
    SchemeAdminMode = true;
    sw->WritePending.Mark(0);
    ASSERT_TRUE(refreshOnce());
    EXPECT_TRUE(tcp.Writes().empty());
    EXPECT_EQ(tcp.Requests(), 0);
    EXPECT_EQ(sw->State, -1);
    EXPECT_EQ(sensor->Color(), kGreyColor);
}

// Under AddressSanitizer: widgets removed, rebound and the page cleared, devices removed
// and the model rebuilt while the serial worker refreshes the page without pause and
// polls two slaves on the line the refresh reads.
TEST_F(Live, PageAndModelChangeWhileRefreshesRun)
{
    rtu.AnswerAlso(2);
    rtu.SetRegisters(2, 1, kWords);
    KlDevice *second = device(site, "RTU2", "COM3", 2, kRegisters, {{"Temperature", 1}});
    for (KlDevice *d : {serial, second}) {
        d->PeriodRequest = 1;
        d->DoRequest = true;
    }
    pc->StartAutoRequestExecute();
    ASSERT_TRUE(pc->PollingRuns());
    SchemeAdminMode = true;
    int refreshes = 0;
    const auto populate = [&] {
        for (KlDevice *d : disp->DevicesOf(site)) {
            bound<TZarvi_Sensor1>("TZarvi_Sensor1", d, 1);
            bound<TZarvi_Fan1>("TZarvi_Fan1", d, 5)->WritePending.Mark(0, TZarvi_Fan1::StopPart);
            bound<TZarvi_Switch1>("TZarvi_Switch1", d, 3)->WritePending.Mark(1);
            bound<TZarvi_Channel1>("TZarvi_Channel1", d, -1, "Temperature");
            bound<TZarvi_Slider1>("TZarvi_Slider1", d, 8);
        }
    };
    populate();
    QElapsedTimer t;
    t.start();
    for (int round = 0; round < 12 || t.elapsed() < 3000; ++round) {
        SchemeUpdateRequested = true;
        WaitUntil([&] { return !SchemeUpdateRequested; });
        const std::vector<QWidget *> now = elements();
        switch (round % 4) {
        case 0:  // a widget removed and another rebound
            delete now.front();
            ResolveSchemeWidget(now.back(), disp.get());
            break;
        case 1:  // the page cleared and filled again
            qDeleteAll(now);
            populate();
            break;
        case 2: {  // the Ethernet device removed, another added under the same names
            KlDevice *gone = nullptr;
            for (KlDevice *d : disp->DevicesOf(site))
                if (d->ConnectionKind == ConnectKind::Ethernet)
                    gone = d;
            ASSERT_NE(gone, nullptr);
            const QString name = gone->NameShort;
            ASSERT_TRUE(disp->RemoveDevice(gone));
            KlDevice *d = device(site, name, "ETHERNET", 1, kRegisters, {{"Temperature", 1}});
            d->ETH_IP = QStringLiteral("127.0.0.1");
            d->ETH_Port = QString::number(tcp.Port());
            break;
        }
        case 3:  // the whole scheme bound again, as after a reload
            for (QWidget *w : now)
                ResolveSchemeWidget(w, disp.get());
            break;
        }
        refreshes = source->Ended;
    }
    ASSERT_TRUE(refreshOnce());
    // Both polled slaves were answered in between.
    for (KlDevice *d : {serial, second})
        EXPECT_TRUE(WaitUntil([&] { return d->GetChannel(0)->LastRequestTime.isValid(); })) << d->RsAddress;
    pc->StopAutoRequestExecute();
    EXPECT_GT(refreshes, 3);
    EXPECT_EQ(rtu.BadFrames(), 0);  // no frame of the line was garbled
    EXPECT_EQ(serial->GetChannel(0)->LastMeasuredValue, 150);
    EXPECT_EQ(second->GetChannel(0)->LastMeasuredValue, 150);
}

namespace {

// What goes while the answer of a widget's read is held on the link.
enum class GoneOnTheWay { Device, Widget };

struct ReadOnTheWay : Live, ::testing::WithParamInterface<GoneOnTheWay> {};

}  // namespace

// The Ethernet device deleted (and its widgets unbound, as the tree's deletion does), or
// a widget of it removed from the page, while the refresh's read of that device is on
// its way: the answer that comes afterwards shows nowhere, the deleted device is asked
// nothing more, and the refresh goes on for the other widgets.
TEST_P(ReadOnTheWay, AnAnswerForWhatIsGoneShowsNowhere)
{
    const bool deviceGoes = GetParam() == GoneOnTheWay::Device;
    DelayProxy link;
    ASSERT_TRUE(link.Start(tcp.Port(), 0));
    ethernet->ETH_Port = QString::number(link.Port());
    ethernet->WaitInterval = kAnswerMs;
    auto *sensor = bound<TZarvi_Sensor1>("TZarvi_Sensor1", ethernet, 1);
    auto *sw = bound<TZarvi_Switch1>("TZarvi_Switch1", ethernet, 3);
    auto *other = bound<TZarvi_Sensor1>("TZarvi_Sensor1", serial, 1);
    ASSERT_TRUE(refreshOnce());
    ASSERT_EQ(sensor->Caption(), QStringLiteral("150"));
    ASSERT_EQ(sw->State, 1);

    // The device now holds other values; its answer is held.
    tcp.SetRegisters(1, 1, {77});
    tcp.SetRegisters(1, 3, {0});
    rtu.SetRegisters(1, 1, {88});
    link.Hold(true);
    const int ended = source->Ended;
    SchemeUpdateRequested = true;
    ASSERT_TRUE(WaitUntil([&] { return link.Waiting() > 0; }));
    QPointer<TZarvi_Sensor1> removed(sensor);
    if (deviceGoes) {
        const uint64_t handle = ethernet->Handle;
        ASSERT_TRUE(disp->RemoveDevice(ethernet));
        ethernet = nullptr;
        for (QWidget *w : elements())
            if (auto *b = dynamic_cast<DeviceBinding *>(w); b && b->BoundHandle == handle)
                ResolveSchemeWidget(w, nullptr);
        ASSERT_EQ(sw->BoundDevice, nullptr);
    } else {
        delete sensor;
        sensor = nullptr;
    }
    const QString caption = sensor ? sensor->Caption() : QString();
    const int state = sw->State;
    link.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return source->Ended > ended; }, 60000));
    EXPECT_EQ(other->Caption(), QStringLiteral("88")) << "the refresh went on";
    if (deviceGoes) {
        EXPECT_EQ(sensor->Caption(), caption) << "the deleted device's answer shown";
        EXPECT_EQ(sw->State, state) << "the deleted device's answer shown";
        EXPECT_EQ(sw->State, -1);
    } else {
        EXPECT_TRUE(removed.isNull());
        EXPECT_EQ(sw->State, 0) << "the device's other widget shows its answer";
    }

    // The next refresh asks the deleted device nothing and shows the others.
    const int requests = tcp.Requests();
    rtu.SetRegisters(1, 1, {99});
    ASSERT_TRUE(refreshOnce());
    EXPECT_EQ(other->Caption(), QStringLiteral("99"));
    if (deviceGoes) {
        EXPECT_EQ(tcp.Requests(), requests);
        EXPECT_EQ(sw->State, -1);
        EXPECT_EQ(sensor->Caption(), caption);
    }
}

INSTANTIATE_TEST_SUITE_P(Gone, ReadOnTheWay, ::testing::Values(GoneOnTheWay::Device, GoneOnTheWay::Widget));
