#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// The answer time-out given to peers that do answer: ample for a slow, loaded machine and
// never waited out by a test that passes. A test of a time-out itself keeps that one short
// and talks to a peer that stays silent.
constexpr int kAnswerMs = 10000;

// Processes events until cond holds or a generous bound passes; the result of cond.
inline bool WaitUntil(const std::function<bool()> &cond, int boundMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
