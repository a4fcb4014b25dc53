/*
 * Declares the main window's implementation of PollingWindow. Polling code goes through this
 * interface to reach the window's actions, timers, lamps, tray and tree. TZARVI_MAIN is only
 * forward-declared here.
 */
#pragma once

#include "comm/PollingControl.h"

// A declaration is enough because the class holds only a pointer to the window.
class TZARVI_MAIN;

// What the main window lends polling: its actions, timers, lamps, tray and tree.
class MainPollingWindow : public PollingWindow {
public:
    // Does not take ownership of the window.
    explicit MainPollingWindow(TZARVI_MAIN *window) : w_(window) {}
    void SetPollingActions(bool startEnabled, bool stopEnabled) override;
    void SetDeviceTools(bool moveDeviceEnabled, bool devParamEnabled) override;
    void SetTrayAnimation(bool on) override;
    void SetTreeDragging(bool automatic) override;
    void SetRefreshTimer(bool on) override;
    bool RefreshTimerActive() const override;
    void RefreshSeries() override;
    void SetOffLineChecked(bool checked) override;
    void SetFirstStartTimer(bool on) override;
    void SetTxLamp(bool lit) override;
    void SetRxLamp(bool lit) override;
    void SetTxLampTimer(bool on) override;
    void SetRxLampTimer(bool on) override;
    void ProcessMessages() override;
    void SetOtherPollingStations(const QStringList &others) override;
    KlDomain *RootDomain() override;

private:
    // Dereferenced by every method without a null check, so it must be set and stay valid.
    TZARVI_MAIN *w_;
};

