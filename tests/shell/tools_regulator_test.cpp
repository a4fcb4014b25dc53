// The regulator's run control against a Modbus TCP regulator (a libmodbus server on
// 127.0.0.1): the start offers the run steps, each command writes its value, and the
// buttons show the state the regulator reports afterwards, also when it did not do what
// it was told; the window's thread never waits for the regulator.

#include "comm/tools/RunState.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "shell/tools/RegulatorControl.h"
#include "shell/tools/ToolHost.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr int kUnit = 4;
constexpr int kRun = 40;

// A ZR-2 regulator's run register behind a libmodbus TCP server thread. What a write does
// to the state is the regulator's own (Takes): it may refuse to start or to stop.
class Regulator {
public:
    Regulator()
    {
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        map_ = modbus_mapping_new(0, 0, 100, 0);
        listen_ = ctx_ && map_ ? modbus_tcp_listen(ctx_, 4) : -1;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (listen_ >= 0 && getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        // The server looks at its stop flag between requests.
        if (ctx_)
            modbus_set_indication_timeout(ctx_, 0, 50000);
        if (port_ > 0)
            thread_ = std::thread([this] { run(); });
    }
    ~Regulator()
    {
        stop_ = true;
        Release();
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
        if (map_)
            modbus_mapping_free(map_);
    }
    int Port() const { return port_; }
    uint16_t State()
    {
        std::lock_guard<std::mutex> g(lock_);
        return map_->tab_registers[kRun];
    }
    void SetState(uint16_t v)
    {
        std::lock_guard<std::mutex> g(lock_);
        map_->tab_registers[kRun] = v;
    }
    // The state the regulator takes when told value in state.
    void Takes(std::function<uint16_t(uint16_t value, uint16_t state)> f)
    {
        std::lock_guard<std::mutex> g(lock_);
        takes_ = std::move(f);
    }
    // Reads of the run register go unanswered.
    void SilentReads(bool on) { silentReads_ = on; }
    std::vector<uint16_t> Writes()
    {
        std::lock_guard<std::mutex> g(lock_);
        return writes_;
    }
    // The answer to the next request waits until Release().
    void HoldNext()
    {
        std::lock_guard<std::mutex> g(lock_);
        hold_ = true;
    }
    bool Holding() const { return holding_; }
    void Release()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            hold_ = false;
        }
        cv_.notify_all();
    }

private:
    void run()
    {
        int client = -1;
        uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            if (client < 0) {
                pollfd p{listen_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0)
                    client = modbus_tcp_accept(ctx_, &listen_);
                continue;
            }
            const int rc = modbus_receive(ctx_, q);
            if (rc == -1) {
                if (errno == ETIMEDOUT)
                    continue;
                close(client);  // the link is done with its connection
                client = -1;
                continue;
            }
            if (rc == 0)
                continue;
            const int h = modbus_get_header_length(ctx_);
            const int function = q[h];
            const int address = (q[h + 1] << 8) | q[h + 2];
            std::unique_lock<std::mutex> g(lock_);
            if (hold_) {
                holding_ = true;
                cv_.wait(g, [this] { return !hold_; });
                holding_ = false;
            }
            if (function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
                const uint16_t value = uint16_t((q[h + 3] << 8) | q[h + 4]);
                writes_.push_back(value);
                const uint16_t before = map_->tab_registers[kRun];
                modbus_reply(ctx_, q, rc, map_);
                if (address == kRun && takes_)
                    map_->tab_registers[kRun] = takes_(value, before);
            } else if (!silentReads_) {
                modbus_reply(ctx_, q, rc, map_);
            }
        }
        if (client >= 0)
            close(client);
    }

    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *map_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silentReads_{false};
    std::atomic<bool> holding_{false};
    std::mutex lock_;
    std::condition_variable cv_;
    bool hold_ = false;
    std::function<uint16_t(uint16_t, uint16_t)> takes_;
    std::vector<uint16_t> writes_;
};

struct RegulatorRun : ::testing::Test {
    TestHome home;
    Regulator reg;
    KlDevice dev;
    std::vector<std::pair<bool, bool>> buttons;
    QStringList offered;
    int choice = 0;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ASSERT_GT(reg.Port(), 0);
        dev.Descriptor = std::make_unique<DDevice>(102, false);
        dev.Descriptor->SetManualRun(kRun);
        dev.ConnectionKind = ConnectKind::Ethernet;
        dev.ETH_IP = QStringLiteral("127.0.0.1");
        dev.ETH_Port = QString::number(reg.Port());
        dev.RsAddress = kUnit;
        dev.WaitInterval = kAnswerMs;
        TheToolHost = ToolHostServices();
        TheToolHost.SelectedDevice = [this] { return &dev; };
        TheToolHost.SetRunButtons = [this](bool s, bool t) { buttons.emplace_back(s, t); };
    }
    void TearDown() override { TheToolHost = ToolHostServices(); }
    // The shipped ZR-2's named values of its run register.
    void Steps(RegulatorControl &rc)
    {
        rc.StepList = [](KlDevice *) {
            return std::vector<std::pair<int, QString>>{{0, QStringLiteral("Stop")},
                                                        {1, QStringLiteral("Step 1: heating")},
                                                        {2, QStringLiteral("Step 2: holding")},
                                                        {3, QStringLiteral("Step 3: cooling")}};
        };
        rc.ChooseStep = [this](const QStringList &names) {
            offered = names;
            return choice;
        };
    }
};

}  // namespace

TEST_F(RegulatorRun, TheButtonsShowTheStateTheRegulatorReportsAfterEachCommand)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    RegulatorControl rc;
    Steps(rc);
    const auto same = [](uint16_t value, uint16_t) { return value; };
    const auto keeps = [](uint16_t, uint16_t state) { return state; };
    const auto faults = [](uint16_t, uint16_t) { return uint16_t(51); };
    const struct {
        const char *what;
        bool start;  // else stop
        uint16_t before;
        int choice;
        std::function<uint16_t(uint16_t, uint16_t)> takes;
        uint16_t written, after;
        std::pair<bool, bool> shown;
    } cases[] = {
        {"started at the second step", true, 0, 1, same, 2, 2, {false, true}},
        {"started at the first step", true, 0, 0, same, 1, 1, {false, true}},
        {"start refused (interlock)", true, 0, 2, keeps, 3, 0, {true, false}},
        {"started into a fault", true, 0, 0, faults, 1, 51, {false, false}},
        {"stopped", false, 3, 0, same, 0, 0, {true, false}},
        {"stop refused", false, 3, 0, keeps, 0, 3, {false, true}},
    };
    for (const auto &c : cases) {
        reg.SetState(c.before);
        reg.Takes(c.takes);
        choice = c.choice;
        offered.clear();
        buttons.clear();
        const size_t writes = reg.Writes().size();
        if (c.start)
            EXPECT_EQ(rc.StartRegulator(), 1) << c.what;
        else
            rc.BtnStopClick();
        ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); })) << c.what;
        if (c.start) {
            EXPECT_EQ(offered, QStringList({"Step 1: heating", "Step 2: holding", "Step 3: cooling"})) << c.what;
        }
        ASSERT_EQ(reg.Writes().size(), writes + 1) << c.what;
        EXPECT_EQ(reg.Writes().back(), c.written) << c.what;
        EXPECT_EQ(reg.State(), c.after) << c.what;
        ASSERT_EQ(buttons.size(), 1u) << c.what << ": one setting, after the read-back";
        EXPECT_EQ(buttons.back(), c.shown) << c.what;
        EXPECT_EQ(boxes.boxes.size(), c.start ? 0u : 1u) << c.what;  // the stop's question only
        boxes.boxes.clear();
    }

    // A write answered and the read-back not: neither button until a read answers, and
    // the state is read again by the timer.
    reg.SetState(0);
    reg.Takes(same);
    reg.SilentReads(true);
    dev.WaitInterval = 200;
    buttons.clear();
    choice = 0;
    EXPECT_EQ(rc.StartRegulator(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); }));
    EXPECT_EQ(reg.Writes().back(), 1);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons.back(), std::make_pair(false, false));
    EXPECT_TRUE(rc.TimerStatusDevWithManualRun->isActive());
    EXPECT_TRUE(boxes.boxes.empty());
    reg.SilentReads(false);
    buttons.clear();
    rc.TimerStatusDevWithManualRunTimer();
    ASSERT_TRUE(WaitUntil([&] { return !rc.Busy() && buttons.size() == 2; }));
    EXPECT_EQ(buttons.back(), std::make_pair(false, true));
}

TEST_F(RegulatorRun, TheWindowsThreadGoesOnWhileTheRegulatorIsAsked)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    RegulatorControl rc;
    Steps(rc);
    reg.SetState(0);
    reg.HoldNext();
    choice = 1;
    EXPECT_EQ(rc.StartRegulator(), 1);
    // Back before the regulator answered: nothing shown, nothing reported yet.
    EXPECT_TRUE(buttons.empty());
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_TRUE(WaitUntil([&] { return reg.Holding(); }));
    EXPECT_TRUE(rc.Busy());
    // The same regulator is not told twice at once; its state is not read meanwhile.
    EXPECT_FALSE(rc.StopRegulator());
    rc.ReadRunState();
    EXPECT_EQ(buttons, (std::vector<std::pair<bool, bool>>{{false, false}}));
    reg.Release();
    ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); }));
    EXPECT_EQ(reg.Writes(), std::vector<uint16_t>{2});
    EXPECT_EQ(buttons.back(), std::make_pair(false, true));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(RegulatorRun, AReadOfTheStateShowsTheSelectedRegulatorOnly)
{
    RegulatorControl rc;
    reg.SetState(2);
    rc.ReadRunState();
    ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); }));
    EXPECT_EQ(buttons, (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}}));

    // The selection moves on while the state is read: the answer shows nowhere.
    KlDevice other;
    buttons.clear();
    reg.SetState(0);
    rc.ReadRunState();
    TheToolHost.SelectedDevice = [&] { return &other; };
    ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); }));
    EXPECT_EQ(buttons, (std::vector<std::pair<bool, bool>>{{false, false}}));
    // The model going ends a read without its report, even one whose answer came.
    TheToolHost.SelectedDevice = [&] { return &dev; };
    buttons.clear();
    reg.HoldNext();
    rc.ReadRunState();
    ASSERT_TRUE(WaitUntil([&] { return reg.Holding(); }));
    EXPECT_TRUE(rc.Busy());
    reg.Release();
    rc.StopJobs();
    EXPECT_FALSE(rc.Busy());
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(buttons, (std::vector<std::pair<bool, bool>>{{false, false}}));
    EXPECT_FALSE(rc.TimerStatusDevWithManualRun->isActive());
}

// A regulator deleted while its command is on its way and a new one made in its place in
// memory (as the allocator may): the new one is another device, its command is not
// refused, and the old command's end leaves the new one's guard as it is.
TEST_F(RegulatorRun, ACommandOfADeviceMadeWhereADeletedOneLayIsItsOwn)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    Regulator second;
    ASSERT_GT(second.Port(), 0);
    RegulatorControl rc;
    const auto regulatorAt = [](void *place, int port) {
        auto *d = new (place) KlDevice;
        d->Descriptor = std::make_unique<DDevice>(102, false);
        d->Descriptor->SetManualRun(kRun);
        d->ConnectionKind = ConnectKind::Ethernet;
        d->ETH_IP = QStringLiteral("127.0.0.1");
        d->ETH_Port = QString::number(port);
        d->RsAddress = kUnit;
        d->WaitInterval = kAnswerMs;
        return d;
    };
    alignas(KlDevice) unsigned char place[sizeof(KlDevice)];
    KlDevice *old = regulatorAt(place, reg.Port());
    TheToolHost.SelectedDevice = [&] { return old; };
    std::vector<std::pair<const char *, RunState::Buttons>> shown;
    const auto show = [&](const char *who) {
        return [&shown, who](const RunState::Buttons &b) { shown.emplace_back(who, b); };
    };

    reg.SetState(3);
    reg.HoldNext();
    ASSERT_TRUE(rc.StopRegulator(old, show("old")));
    ASSERT_TRUE(WaitUntil([&] { return reg.Holding(); }));
    const uint64_t oldHandle = old->Handle;
    old->~KlDevice();
    KlDevice *next = regulatorAt(place, second.Port());
    old = next;
    ASSERT_NE(next->Handle, oldHandle);

    second.SetState(3);
    second.HoldNext();
    EXPECT_TRUE(rc.StopRegulator(next, show("new"))) << "refused as if the deleted regulator's command were its own";
    ASSERT_TRUE(WaitUntil([&] { return second.Holding(); }));
    EXPECT_TRUE(RunState::CommandGuard::Busy(next->Handle));

    // The deleted regulator's command ends: the new one's still runs and still guards.
    reg.Release();
    ASSERT_TRUE(WaitUntil([&] { return shown.size() == 1; }));
    EXPECT_STREQ(shown[0].first, "old");
    EXPECT_TRUE(RunState::CommandGuard::Busy(next->Handle));
    EXPECT_FALSE(RunState::CommandGuard::Busy(oldHandle));
    EXPECT_FALSE(rc.StopRegulator(next)) << "a second command while the first runs";
    EXPECT_TRUE(rc.Busy());

    second.Release();
    ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); }));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_STREQ(shown[1].first, "new");
    EXPECT_TRUE(shown[1].second.Start);
    EXPECT_EQ(second.Writes(), std::vector<uint16_t>{0});
    EXPECT_FALSE(RunState::CommandGuard::Busy(next->Handle));
    EXPECT_TRUE(boxes.boxes.empty());
    next->~KlDevice();
}
