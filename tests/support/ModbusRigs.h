#pragma once

// Real Modbus peers for tests: an RTU slave on the far side of a pseudo-terminal pair and
// a TCP server on 127.0.0.1 with a free port, each on its own thread, answering holding
// register reads (function 3) from a register map and single register writes (function
// 6) into it.

#include "tests/support/PtyFrameSim.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class ModbusRigBase {
public:
    enum class Mode { Answer, Silent, BadCrc, Short, Exception };

    virtual ~ModbusRigBase();
    // Holding registers of one slave (bus address).
    void SetRegisters(int slave, int address, const std::vector<uint16_t> &words);
    void SetMode(Mode m) { mode_ = m; }
    int Requests() const { return requests_; }        // well-formed requests seen
    int BadFrames() const { return badFrames_; }      // frames that failed their check
    int LastSlave() const { return lastSlave_; }
    int LastAddress() const { return lastAddress_; }
    int LastCount() const { return lastCount_; }
    // Register writes taken, in order.
    struct Write {
        int slave;
        int address;
        uint16_t value;
    };
    std::vector<Write> Writes() const;
    // Writes to this address (of any slave) are answered with an exception (-1: none).
    void RefuseWritesAt(int address) { refuseWriteAt_ = address; }
    // Writes are taken but answered with the echo of a write to this address (-1: their
    // own), as a late answer to another write would come.
    void EchoWritesAs(int address) { echoAs_ = address; }
    uint16_t Register(int slave, int address) const;

protected:
    void stop();
    // Builds the response PDU (function + data) for a read; empty when the slave is unknown.
    std::vector<uint8_t> answerRead(int slave, int address, int count);
    // The response PDU of a request under the current mode; empty: no answer.
    std::vector<uint8_t> reply(int slave, int function, int address, int count);

    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::Answer};
    std::atomic<int> requests_{0};
    std::atomic<int> badFrames_{0};
    std::atomic<int> lastSlave_{-1};
    std::atomic<int> lastAddress_{-1};
    std::atomic<int> lastCount_{-1};
    std::atomic<int> refuseWriteAt_{-1};
    std::atomic<int> echoAs_{-1};
    std::thread thread_;
    mutable std::mutex lock_;
    std::map<int, std::map<int, uint16_t>> regs_;
    std::vector<Write> writes_;
};

// RTU slave on the master side of an openpty pair; the program opens SlavePath().
class PtyRtuSlave : public ModbusRigBase {
public:
    explicit PtyRtuSlave(int slave = 1);
    ~PtyRtuSlave() override;
    QString SlavePath() const { return line_.SlavePath(); }
    bool Ok() const { return line_.Ok(); }
    // A second slave on the same line.
    void AnswerAlso(int slave) { otherSlave_ = slave; }
    // A slave that answers late: count of its answers (count < 0: all the rest) come ms
    // after their requests, while the line goes on (other slaves answer at once
    // meanwhile). Calls add to the slave's plan: its answers follow them in turn, and come
    // at once when the plan runs out.
    void Delay(int slave, int ms, int count = -1);
    // A slave that sends each answer twice: the copy comes ms after the answer.
    void Repeat(int slave, int ms);
    int LateAnswers() const { return lateWritten_; }  // delayed answers written so far

private:
    void answer(const uint8_t *query);
    void writeLate();
    int slave_;
    std::atomic<int> otherSlave_{-1};
    struct DelayRule {
        int ms = 0;
        int left = 0;  // < 0: every answer
    };
    std::mutex lateLock_;
    std::condition_variable lateCv_;
    std::map<int, std::deque<DelayRule>> delays_;                                      // slave -> plan
    std::map<int, int> repeats_;                                                       // slave -> ms to its copy
    std::multimap<std::chrono::steady_clock::time_point, std::vector<uint8_t>> late_;  // due -> frame
    bool lateStop_ = false;
    std::thread lateWriter_;
    std::atomic<int> lateWritten_{0};
    PtyFrameSim line_;
};

// TCP server on 127.0.0.1; answers every unit id that has registers.
class TcpModbusServer : public ModbusRigBase {
public:
    TcpModbusServer();
    ~TcpModbusServer() override;
    int Port() const { return port_; }
    bool Ok() const { return listen_ >= 0; }
    // Connections accepted, and connections the client closed.
    int Accepts() const { return accepts_; }
    int Closes() const { return closes_; }

private:
    void run();
    int listen_ = -1;
    int port_ = 0;
    std::atomic<int> accepts_{0};
    std::atomic<int> closes_{0};
};

// Writes all of bytes to fd (a peer that went away ends it).
void WriteAll(int fd, const std::vector<uint8_t> &bytes);
// A listening socket on 127.0.0.1 with a free port (set in port); -1 on failure.
int ListenLocal(int &port);

// A 127.0.0.1 port on which nothing listens, for as long as this lives: the port stays
// bound without listening, so connections are refused and no other server can take it.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};
