#pragma once

// Modbus device simulators for the device tools: several slaves on one pseudo-terminal
// line or one TCP endpoint on 127.0.0.1, with holding registers (functions 3 and 6),
// read-only registers refused with an exception, a record archive addressed by record
// number (start address = record + 299, quantity = records), an erase register, and
// corrupted archive replies on demand.

#include "tests/support/PtyFrameSim.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class ToolSim {
public:
    // Late: the answer leaves only together with the answer to the next request (one
    // write), as from a device that answers after the master's time-out.
    enum class Fault { None, BadCrc, BadAddress, BadFunction, BadCount, Silent, Late };

    struct Archive {
        int RecordSize = 0;                       // bytes per record
        std::vector<std::vector<uint8_t>> Records;  // record r at r - 1
        int EraseRegister = -1;                   // writing 1 there empties the archive
    };

    virtual ~ToolSim();
    void SetRegisters(int slave, int address, const std::vector<uint16_t> &words);
    uint16_t Register(int slave, int address);
    void SetReadOnly(int slave, int address);
    void SetArchive(int slave, const Archive &a);
    size_t ArchiveSize(int slave);
    // Faults for the next count archive frames (count -1: all).
    void SetArchiveFault(Fault f, int count = -1);
    // Every unit identifier is answered by this slave's registers (-1: off).
    void AnswerEveryId(int slave) { everyId_ = slave; }
    // Units without registers get exception 0x0B (gateway target failed to respond), as
    // from a Modbus TCP gateway, instead of silence: a scan over them waits for nothing.
    void GatewayExceptions() { gateway_ = true; }
    // The unit of every request, answered or not, in order.
    std::vector<int> Asked();
    // Registers written (slave, address, value), in order.
    std::vector<std::tuple<int, int, uint16_t>> Writes();
    std::vector<std::pair<int, int>> ArchiveFrames();  // (start address, records)
    int Requests() const { return requests_; }
    int BadFrames() const { return badFrames_; }
    // A slow device: every answer leaves this long after its request (TCP only).
    void SetAnswerPause(int ms) { pause_ = ms; }
    // The answer to a read or a write of this address waits until ReleaseHold (TCP only;
    // -1: none).
    void HoldAnswer(int address) { holdAddress_ = address; }
    // Every answer to this unit waits until ReleaseHold (TCP only; -1: none).
    void HoldUnit(int unit) { holdUnit_ = unit; }
    bool Holding() const { return holding_; }
    void ReleaseHold();

protected:
    void stop();
    // The pause and the hold before the answer to a request PDU.
    void beforeAnswer(int unit, const uint8_t *pdu, int length);
    // The reply PDU (function + data) for a request PDU of slave; empty: no answer.
    std::vector<uint8_t> respond(int unit, const uint8_t *pdu, int length, int &answerUnit, bool &badCrc);
    // Whether the answer respond() just built is to be held back (Fault::Late).
    bool takeLate();

    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> badFrames_{0};
    std::atomic<int> everyId_{-1};
    std::atomic<int> pause_{0};
    std::atomic<int> holdAddress_{-1};
    std::atomic<int> holdUnit_{-1};
    std::atomic<bool> holding_{false};
    std::condition_variable holdCv_;
    std::atomic<bool> gateway_{false};
    std::thread thread_;
    std::mutex lock_;
    std::map<int, std::map<int, uint16_t>> regs_;
    std::map<int, std::set<int>> readOnly_;
    std::map<int, Archive> archives_;
    std::vector<std::tuple<int, int, uint16_t>> writes_;
    std::vector<std::pair<int, int>> frames_;
    std::vector<int> asked_;
    Fault fault_ = Fault::None;
    int faultCount_ = 0;
    bool late_ = false;
};

// Slaves on the master side of an openpty pair; the program opens SlavePath().
class PtyToolSim : public ToolSim {
public:
    PtyToolSim();
    ~PtyToolSim() override;
    QString SlavePath() const { return line_.SlavePath(); }
    bool Ok() const { return line_.Ok(); }

private:
    PtyFrameSim line_;
    std::vector<uint8_t> held_;  // answers not yet sent (Fault::Late); the line's thread only
};

// Slaves behind one Modbus TCP endpoint on 127.0.0.1 (unit identifier = slave).
class TcpToolSim : public ToolSim {
public:
    TcpToolSim();
    ~TcpToolSim() override;
    int Port() const { return port_; }
    bool Ok() const { return listen_ >= 0; }

private:
    void run();
    int listen_ = -1;
    int port_ = 0;
};
