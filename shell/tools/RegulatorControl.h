#pragma once

// Regulator run control for the main window: reads the run register of the selected
// device and sets Start and Stop from it, starts at a chosen step and stops. The device
// is asked on a thread of its own; after a start or a stop the buttons show the state the
// device reports when read back, never the one the command asked for. Each command is
// bound to the device it was started for, and a start and a stop of one device never
// interleave.

#include "comm/tools/RunState.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class KlDevice;
class QTimer;
namespace RunState {
class Job;
struct Outcome;
}  // namespace RunState

class RegulatorControl : public QObject {
    Q_OBJECT
public:
    // A caller's own buttons (the parameter editor's), told the state read back after its
    // command.
    using ShowState = std::function<void(const RunState::Buttons &)>;

    explicit RegulatorControl(QObject *parent = nullptr);
    ~RegulatorControl() override;

    // Reads the run register of the selected device and sets the buttons when it answers.
    void ReadRunState();
    // 1 when it went on to write a step, 0 when cancelled, refused or the step has no code.
    int StartRegulator();
    int StartRegulator(KlDevice *device, ShowState show = {});
    // Writes RunStep / 0 to the run register of the device, then reads the state back;
    // false when the command could not be begun.
    bool WriteRunStep(KlDevice *device, ShowState show = {});
    bool StopRegulator();
    bool StopRegulator(KlDevice *device, ShowState show = {});
    void BtnStartClick();
    void BtnStopClick();
    void TimerStatusDevWithManualRunTimer();
    // A read or a command is still talking to a device.
    bool Busy() const;
    // Ends what still talks to a device without its report (the model is going).
    void StopJobs();

    QTimer *TimerStatusDevWithManualRun = nullptr;
    int StatusRetries = 0;
    int RunStep = 1;

    // The start steps of a device (value, name), ordered by value. Default: the
    // descriptions database.
    std::function<std::vector<std::pair<int, QString>>(KlDevice *)> StepList;
    // Shows the step dialog; the index chosen (-1: no item) or -2 when cancelled.
    std::function<int(const QStringList &names)> ChooseStep;

private:
    struct Running;
    bool runCommand(KlDevice *device, uint16_t value, const char *failKey, const char *failDef, ShowState show);
    void commandEnded(const RunState::Outcome &out, uint64_t device, const char *failKey, const char *failDef,
                      const ShowState &show);
    void readEnded(const RunState::Outcome &out, uint64_t device);
    void failedRead();
    void reap();
    std::vector<std::unique_ptr<Running>> running_;
    // The selection moved to another device while a read ran: it is read when that ends.
    bool readAgain_ = false;
};

// The one instance the main window and the parameter editor use (may be null).
extern RegulatorControl *TheRegulator;
