/*
 * Fakes that record what polling code does to the window instead of drawing it, so tests can check
 * it afterwards. Each overridden call keeps its latest arguments in a public field, or appends to
 * a list or bumps a counter where repeats matter.
 */
#pragma once

// Fakes of the main window's parts that polling and the measurement store paint.

#include "comm/PollingControl.h"
#include "core/ModelViews.h"
#include "tests/support/FakeNode.h"

#include <QStringList>

#include <vector>

class FakeMonitor : public MonitorView {
public:
    // One ShowValue call; the time passed with it is not kept.
    struct Shown {
        int Index;
        QString Value;
        unsigned Colour;
        QString Unit;
    };
    void ShowValue(int index, const QString &value, unsigned colour, const QDateTime &, const QString &unit) override
    {
        Values.push_back({index, value, colour, unit});
    }
    std::vector<Shown> Values;
};

class FakeSeries : public SeriesView {
public:
    // Clear resets only the count; Last and LastTime keep the values of the previous point.
    void Clear() override { Points = 0; }
    void AddPoint(const QDateTime &time, double value) override
    {
        ++Points;
        Last = value;
        LastTime = time;
    }
    int Count() const override { return Points; }
    void SetTitle(const QString &) override {}
    int Points = 0;
    double Last = 0;
    QDateTime LastTime;
};

class FakePollingWindow : public PollingWindow {
public:
    void SetPollingActions(bool startEnabled, bool stopEnabled) override
    {
        StartEnabled = startEnabled;
        StopEnabled = stopEnabled;
    }
    void SetDeviceTools(bool move, bool param) override
    {
        MoveDevice = move;
        DevParam = param;
    }
    void SetTrayAnimation(bool on) override { Tray = on; }
    void SetTreeDragging(bool automatic) override { Dragging = automatic; }
    void SetRefreshTimer(bool on) override { Refresh = on; }
    // Reports the last SetRefreshTimer state, so code that checks the timer sees what it set
    // itself.
    bool RefreshTimerActive() const override { return Refresh; }
    void RefreshSeries() override { ++Refreshed; }
    void SetOffLineChecked(bool c) override { OffLine = c; }
    void SetFirstStartTimer(bool on) override { FirstStart = on; }
    // TxFlashes counts only switch-ons, since lit adds 1 or 0: on, off, on gives 2. SetRxLamp
    // counts RxFlashes the same way.
    void SetTxLamp(bool lit) override
    {
        Tx = lit;
        TxFlashes += lit;
    }
    void SetRxLamp(bool lit) override
    {
        Rx = lit;
        RxFlashes += lit;
    }
    void SetTxLampTimer(bool on) override { TxTimer = on; }
    void SetRxLampTimer(bool on) override { RxTimer = on; }
    KlDomain *RootDomain() override { return Root; }

    KlDomain *Root = nullptr;
    // These starting values are what a test sees before any call: Start enabled and Stop disabled.
    bool StartEnabled = true, StopEnabled = false, MoveDevice = true, DevParam = true, Tray = false;
    bool Dragging = true, Refresh = false, OffLine = false, FirstStart = false;
    bool Tx = false, Rx = false, TxTimer = false, RxTimer = false;
    int Refreshed = 0, TxFlashes = 0, RxFlashes = 0;
};
