#pragma once

// Regulator run control for the main window: reads the run register of the selected
// device and sets Start and Stop from it, starts at a chosen step and stops. Each
// command is bound to the device it was started for, and a start and a stop of one
// device never interleave.

#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class KlDevice;
class QTimer;
#include <QStringList>

class RegulatorControl : public QObject {
    Q_OBJECT
public:
    explicit RegulatorControl(QObject *parent = nullptr);
    ~RegulatorControl() override;

    // Reads the run register of the selected device and sets the buttons.
    void ReadRunState();
    // 1 when it went on to write a step, 0 when cancelled or the step has no code.
    int StartRegulator();
    int StartRegulator(KlDevice *device);
    // Writes RunStep / 0 to the run register of the device; true when written.
    bool WriteRunStep(KlDevice *device);
    bool StopRegulator();
    bool StopRegulator(KlDevice *device);
    void BtnStartClick();
    void BtnStopClick();
    void TimerStatusDevWithManualRunTimer();

    QTimer *TimerStatusDevWithManualRun = nullptr;
    int StatusRetries = 0;
    int RunStep = 1;

    // The start steps of a device (value, name), ordered by value. Default: the
    // descriptions database.
    std::function<std::vector<std::pair<int, QString>>(KlDevice *)> StepList;
    // Shows the step dialog; the index chosen (-1: no item) or -2 when cancelled.
    std::function<int(const QStringList &names)> ChooseStep;

private:
    bool writeRun(KlDevice *device, int value, const char *failKey, const char *failDef);
};

// The one instance the main window and the parameter editor use (may be null).
extern RegulatorControl *TheRegulator;
