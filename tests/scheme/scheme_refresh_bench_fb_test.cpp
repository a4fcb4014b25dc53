// Benchmark: one refresh of 200 bound widgets over Modbus TCP and over Modbus RTU (115200
// baud on a pseudo-terminal pair): time per refresh and time on the user-interface thread.

#include "comm/SchemeRefresh.h"
#include "scheme/SchemeBinding.h"
#include "scheme/SchemeLiveSource.h"
#include "scheme/Zarvi_Sensor1.h"
#include "tests/scheme/SchemeModel.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/Waiting.h"
#include "comm/WorkerFlags.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

// Times every call the refresh makes on the user-interface thread.
class TimedSource : public TSchemeLiveSource {
public:
    using TSchemeLiveSource::TSchemeLiveSource;
    // The snapshot's time is added to both SnapshotNs and UiNs, so the printed user-interface time
    // already includes the snapshot.
    void TakeSnapshot(SchemeSnapshot &out) override
    {
        QElapsedTimer t;
        t.start();
        TSchemeLiveSource::TakeSnapshot(out);
        SnapshotNs += t.nsecsElapsed();
        UiNs += t.nsecsElapsed();
    }
    // Counts every call; the test expects kWidgets × kRefreshes calls, which is one per widget per
    // refresh.
    void Show(const SchemeShow &s) override
    {
        QElapsedTimer t;
        t.start();
        TSchemeLiveSource::Show(s);
        UiNs += t.nsecsElapsed();
        ++Shown;
    }
    // Not timed; Ended is the counter the test polls to learn that a refresh has finished.
    void RefreshEnded(const std::vector<SchemeWriteItem> &u) override
    {
        TSchemeLiveSource::RefreshEnded(u);
        ++Ended;
    }
    qint64 UiNs = 0, SnapshotNs = 0;
    int Shown = 0, Ended = 0;
};

// An RTU slave with unit 1 on a pseudo-terminal pair, and a Modbus TCP server.
struct RefreshBench : SchemeModelFixture {
    PtyRtuSlave rtu{1};
    TcpModbusServer tcp;
};

}  // namespace

TEST_F(RefreshBench, TwoHundredWidgetsOverTcpAndRtu)
{
    // Runs only on request, because each pass can take up to two minutes per refresh.
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    ASSERT_TRUE(rtu.Ok());
    ASSERT_TRUE(tcp.Ok());
    constexpr int kWidgets = 200;
    constexpr int kRefreshes = 5;
    // Port 3 gets the slave path of the pseudo-terminal pair; the serial device below is set on
    // COM3.
    port(3, rtu.SlavePath());
    KlDomain *site = domain("Site");
    std::vector<RegSpec> regs;
    std::vector<uint16_t> words;
    // Register i holds i*3. For the last widget (i = 199) that is 597, and the caption checked
    // below is 597 / 10.0, giving "59.7".
    for (int i = 0; i < kWidgets; ++i) {
        regs.push_back({i, RegInt16, {}, 10});
        words.push_back(uint16_t(i * 3));
    }
    KlDevice *serial = device(site, "RTU", "COM3", 1, regs);
    KlDevice *ethernet = device(site, "TCP", "ETHERNET", 1, regs);
    ethernet->ETH_IP = QStringLiteral("127.0.0.1");
    ethernet->ETH_Port = QString::number(tcp.Port());
    // Both servers hold the same words for unit 1 from address 0, so the check on the last caption
    // is the same for either link.
    rtu.SetRegisters(1, 0, words);
    tcp.SetRegisters(1, 0, words);

    // The lambda returns the current elements, so the source sees the widgets that are rebuilt on
    // each pass.
    auto *source = new TimedSource([this] { return elements(); }, page.get());
    SchemeLiveRefresh refresh;
    refresh.SetSource(source, source);
    pc->SetSchemeRefresh(&refresh);
    for (KlDevice *d : {ethernet, serial}) {
        // Deletes the previous pass's widgets before this device's 200 are made.
        qDeleteAll(elements());
        for (int i = 0; i < kWidgets; ++i) {
            auto *s = make<TZarvi_Sensor1>("TZarvi_Sensor1");
            s->SetDomName(d->DomainName);
            s->SetDevName(d->NameShort);
            s->SetRegName(QStringLiteral("R"));
            s->SetRegID(i);
            // Twenty per row, 40 px apart, with rows 30 px apart; widget 199 sits at (760, 270).
            s->move((i % 20) * 40, (i / 20) * 30);
            ResolveSchemeWidget(s, disp.get());
        }
        page->show();
        // Counters are reset so that each link is measured on its own.
        source->UiNs = source->SnapshotNs = 0;
        source->Shown = source->Ended = 0;
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < kRefreshes; ++r) {
            // Waiting for Ended == r+1 keeps the refreshes strictly one after another, with a 120
            // s limit each.
            SchemeUpdateRequested = true;
            ASSERT_TRUE(WaitUntil([&] { return source->Ended == r + 1; }, 120000));
        }
        // Wall time, including bus traffic, averaged over the five refreshes.
        const double perRefreshMs = t.elapsed() / double(kRefreshes);
        EXPECT_EQ(source->Shown, kWidgets * kRefreshes);
        auto *last = static_cast<TZarvi_Sensor1 *>(elements().back());
        EXPECT_EQ(last->Caption(), QString::number((kWidgets - 1) * 3 / 10.0));
        std::printf("%s: %d widgets, %.1f ms per refresh, user-interface thread %.2f ms per refresh "
                    "(snapshot %.2f ms)\n",
                    d == ethernet ? "Modbus TCP" : "Modbus RTU 115200 (pty)", kWidgets, perRefreshMs,
                    source->UiNs / 1e6 / kRefreshes, source->SnapshotNs / 1e6 / kRefreshes);
    }
    // Detached before the local refresh object is destroyed.
    pc->SetSchemeRefresh(nullptr);
}
