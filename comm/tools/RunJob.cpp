#include "comm/tools/RunJob.h"
#include "core/Modbus.h"
#include "core/Tools.h"

#include <modbus/modbus.h>

#include <chrono>

namespace RunState {

Job::Job(std::unique_ptr<DirectLink> link, const DeviceLinkInfo &info, int runRegister, std::optional<uint16_t> write,
         std::function<void(const Outcome &)> done)
    : link_(std::move(link)), info_(info), register_(runRegister), write_(write),
      done_(std::make_shared<const std::function<void(const Outcome &)>>(std::move(done))),
      ended_(std::make_shared<std::atomic<bool>>(false))
{
    thread_ = std::thread([this] { run(); });
}

Job::~Job()
{
    Stop();
}

void Job::Stop()
{
    gate_.Close();
    if (thread_.joinable())
        thread_.join();
    *ended_ = true;
}

void Job::run()
{
    Outcome out;
    // A fault of ours ends the job as a device that does not answer: a command says so
    // in its box.
    if (RunCaught("The regulator's run register dialogue", [&] { out = talk(); })) {
        link_.reset();
        out = Outcome{};
    }
    // The hand-over itself may fail too (no memory left): the job ends all the same.
    RunCaught("The regulator's report", [&] {
        gate_.RunOwned([done = done_, ended = ended_, out] {
            *ended = true;
            if (*done)
                (*done)(out);
        });
    });
    *ended_ = true;
}

Outcome Job::talk()
{
    Outcome out;
    const int reg = register_;
    bool ran = false;
    if (write_) {
        const uint16_t value = *write_;
        out.Written = link_->Dialogue([&](modbus_t *ctx) {
            ran = true;
            return ModbusWriteRegister(ctx, reg, value) == 1;
        });
        out.Linked = ran;
    } else {
        out.Written = true;
    }
    if (out.Written) {
        if (info_.RequestDelay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(info_.RequestDelay));
        uint16_t v = 0;
        out.Answered = link_->Dialogue([&](modbus_t *ctx) {
            ran = true;
            return modbus_read_registers(ctx, reg, 1, &v) == 1;
        });
        out.Linked = ran;
        out.Value = v;
    }
    link_.reset();  // its own connection, if any, ends on the thread that used it
    return out;
}

}  // namespace RunState
