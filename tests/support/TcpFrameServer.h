#pragma once

// A Modbus TCP front end on 127.0.0.1 (free port) for the frame simulators: serves any
// number of clients at once (a tool's connection beside an import's), one thread, each
// request answered by the handler in arrival order.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class TcpFrameServer {
public:
    // Gets the unit and the PDU (function + data) of a request; returns the answer's PDU,
    // empty for no answer.
    using Handler = std::function<std::vector<uint8_t>(int unit, const uint8_t *pdu, int length)>;

    TcpFrameServer() = default;
    ~TcpFrameServer();
    TcpFrameServer(const TcpFrameServer &) = delete;
    TcpFrameServer &operator=(const TcpFrameServer &) = delete;

    // Listens and starts the thread; false when no port could be had.
    bool Start(Handler handler);
    // Joins the thread; owners call it first in their destructor.
    void Stop();
    int Port() const { return port_; }
    // Connections accepted so far.
    int Connections() const { return connections_; }

private:
    void run();
    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};
