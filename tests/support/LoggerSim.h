#pragma once

// A data logger's memory dialogue on the far side of a pseudo-terminal pair: a Modbus RTU
// slave (function 3 and 6 frames read by hand) that plays a script of register-12 states
// and records; on request also over Modbus TCP (an Ethernet logger), any number of
// connections at once.

#include "tests/support/PtyFrameSim.h"
#include "tests/support/TcpFrameServer.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class LoggerSim {
public:
    struct Step {
        uint16_t state = 0;                  // 1..99 record, 100 done, >100 file count
        std::array<uint16_t, 15> rec{};      // registers 13..27
        int zerosBefore = 0;                 // reads of register 12 answered 0 first
        uint16_t files = 0;                  // register 30 for a state above 100
    };

    explicit LoggerSim(int slave = 1);
    ~LoggerSim();
    bool Ok() const { return line_.Ok(); }
    QString Path() const { return line_.SlavePath(); }

    void SetTypeId(uint16_t id);
    void SetSteps(std::vector<Step> steps);
    // The next n reads of addr (or writes to it) are answered with an exception.
    void FailReads(int addr, int n);
    void FailWrites(int addr, int n);
    // Writes seen, in order: (register, value).
    std::vector<std::pair<int, int>> Writes();
    int RecordReads() const { return recordReads_; }
    // Serves the same logger over Modbus TCP on 127.0.0.1; false when no port.
    bool ServeTcp() { return tcp_.Start([this](int unit, const uint8_t *pdu, int n) {
        return unit == slave_ && n == 5 ? answer(unit, pdu) : std::vector<uint8_t>{}; }); }
    int TcpPort() const { return tcp_.Port(); }
    int TcpConnections() const { return tcp_.Connections(); }
    // Each read of register 12 (the state) is answered after this pause: a slow logger.
    void SetStatePause(int ms) { statePause_ = ms; }
    // The next n requests (reads or writes) of addr are answered ms late on the serial
    // line: after the program's time-out, before the logger reads the next request.
    void AnswerLate(int addr, int ms, int n);
    int LateAnswers() const { return lateAnswers_; }  // late answers sent

private:
    // The answer PDU to a request PDU (function, address, value) of a unit.
    std::vector<uint8_t> answer(int unit, const uint8_t *pdu);
    void enter(size_t index);

    int slave_;
    PtyFrameSim line_{PtyFrameSim::OnBadCrc::DropFrame};
    std::mutex lock_;
    std::array<uint16_t, 40> regs_{};
    std::vector<Step> steps_;
    size_t index_ = 0;
    int zerosLeft_ = 0;
    bool running_ = false;
    std::map<int, int> failReads_, failWrites_;
    std::map<int, std::pair<int, int>> late_;  // addr -> (ms, requests left)
    std::atomic<int> lateAnswers_{0};
    std::vector<std::pair<int, int>> writes_;
    std::atomic<int> recordReads_{0};
    std::atomic<int> statePause_{0};
    TcpFrameServer tcp_;
};
