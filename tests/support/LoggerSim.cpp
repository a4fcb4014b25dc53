/*
 * Simulates one logger on a serial line. A callback on line_ answers read and write frames sent to
 * slave_ from the register array regs_, and the destructor also stops tcp_. The test's setters and
 * the line callback share the registers and maps under lock_. Writing 1 to register 11 starts a
 * run through steps_, which reads of register 12 reveal one at a time. A read of register 30 or a
 * write of 0 to register 12 moves the run on. Per-address counters make the next n reads or writes
 * fail or answer late.
 */
#include "tests/support/LoggerSim.h"

#include <chrono>
#include <thread>

LoggerSim::LoggerSim(int slave) : slave_(slave)
{
    line_.Start([this](const uint8_t *frame) {
        // Frames for any other slave get no answer.
        if (frame[0] != slave_)
            return;
        int lateMs = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            // The key is the frame's address. One late answer is used up under the lock, but the
            // sleep happens outside it, so setters are not blocked meanwhile.
            auto it = late_.find(frame[2] << 8 | frame[3]);
            if (it != late_.end() && it->second.second > 0) {
                --it->second.second;
                lateMs = it->second.first;
            }
        }
        // A busy logger: it reads nothing more until it has answered.
        if (lateMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        line_.Reply(uint8_t(slave_), answer(frame[0], frame + 1));
        if (lateMs > 0)
            ++lateAnswers_;
    });
}

LoggerSim::~LoggerSim()
{
    line_.Stop();
    tcp_.Stop();
}

void LoggerSim::SetTypeId(uint16_t id)
{
    std::lock_guard<std::mutex> g(lock_);
    regs_[0] = id;
}

void LoggerSim::SetSteps(std::vector<Step> steps)
{
    std::lock_guard<std::mutex> g(lock_);
    steps_ = std::move(steps);
}

void LoggerSim::FailReads(int addr, int n)
{
    std::lock_guard<std::mutex> g(lock_);
    failReads_[addr] = n;
}

void LoggerSim::AnswerLate(int addr, int ms, int n)
{
    std::lock_guard<std::mutex> g(lock_);
    late_[addr] = {ms, n};
}

void LoggerSim::FailWrites(int addr, int n)
{
    std::lock_guard<std::mutex> g(lock_);
    failWrites_[addr] = n;
}

std::vector<std::pair<int, int>> LoggerSim::Writes()
{
    std::lock_guard<std::mutex> g(lock_);
    return writes_;
}

// Called with lock_ held. An index past the last step gets no leading zeros.
void LoggerSim::enter(size_t index)
{
    index_ = index;
    zerosLeft_ = index_ < steps_.size() ? steps_[index_].zerosBefore : 0;
}

std::vector<uint8_t> LoggerSim::answer(int, const uint8_t *f)
{
    const int fn = f[0];
    const int addr = f[1] << 8 | f[2];
    const int value = f[3] << 8 | f[4];
    // The pause comes before taking the lock, so a slow state read does not block the test's
    // setters.
    if (fn == 3 && addr == 12 && statePause_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(statePause_.load()));
    std::unique_lock<std::mutex> g(lock_);
    // Uses up one failure for the address; a missing or exhausted counter means the request
    // succeeds.
    auto failing = [](std::map<int, int> &m, int a) {
        auto it = m.find(a);
        if (it == m.end() || it->second <= 0)
            return false;
        --it->second;
        return true;
    };
    if (fn == 3) {
        // value is the register count: addr 12 with value 19 needs regs_ to hold at least 31
        // registers.
        if (addr < 0 || addr + value > int(regs_.size()) || value < 1 || failing(failReads_, addr)) {
            return {uint8_t(0x83), 0x04};
        }
        bool advanceAfter = false;
        if (addr == 12) {
            // Reads of register 12 give 0 when stopped, 100 after the last step, 0 while leading
            // zeros remain, and otherwise the current step's state, filling registers 13 to 27 and
            // 30.
            if (!running_) {
                regs_[12] = 0;
            } else if (index_ >= steps_.size()) {
                regs_[12] = 100;
            } else if (zerosLeft_ > 0) {
                --zerosLeft_;
                regs_[12] = 0;
            } else {
                const Step &s = steps_[index_];
                regs_[12] = s.state;
                for (int i = 0; i < 15; ++i)
                    regs_[size_t(13 + i)] = s.rec[size_t(i)];
                regs_[30] = s.files;
            }
        }
        if (addr == 13)
            ++recordReads_;
        if (addr == 30 && running_ && index_ < steps_.size() && steps_[index_].state > 100)
            advanceAfter = true;
        std::vector<uint8_t> pdu{3, uint8_t(value * 2)};
        for (int i = 0; i < value; ++i) {
            pdu.push_back(uint8_t(regs_[size_t(addr + i)] >> 8));
            pdu.push_back(uint8_t(regs_[size_t(addr + i)] & 0xFF));
        }
        // The step advances only after the reply is built, so that reply still carries the old
        // step's values.
        if (advanceAfter)
            enter(index_ + 1);
        return pdu;
    } else if (fn == 6) {
        if (addr >= int(regs_.size()) || failing(failWrites_, addr)) {
            return {uint8_t(0x86), 0x04};
        }
        writes_.emplace_back(addr, value);
        regs_[size_t(addr)] = uint16_t(value);
        if (addr == 11) {
            running_ = value == 1;
            if (running_)
                enter(0);
        } else if (addr == 12 && value == 0 && running_ && index_ < steps_.size() && steps_[index_].state >= 1
                   && steps_[index_].state <= 99 && zerosLeft_ == 0) {
            enter(index_ + 1);
        }
        return {6, f[1], f[2], f[3], f[4]};
    }
    // Any other function code gets the code with its high bit set and error 1.
    return {uint8_t(fn | 0x80), 0x01};
}
