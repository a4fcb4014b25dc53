#pragma once

#include "comm/ModbusWorkers.h"
#include "shell/BaseForm.h"

#include <functional>

// The user-interface side of the polling workers: lamps here, measurements and failures
// to the polling side's handlers.
class MainPollSink : public PollSink {
public:
    explicit MainPollSink(TZARVI_MAIN *w) : window_(w) {}
    void DeliverValues(const RequestEntry &job, const std::vector<uint16_t> &words, const QDateTime &t) override
    {
        if (OnValues)
            OnValues(job, words, t);
    }
    void ReportFailure(const RequestEntry &job, const QString &textKey) override
    {
        if (OnFailure)
            OnFailure(job, textKey);
    }
    void LampTx() override { window_->FlashTxLed(); }
    void LampRx() override { window_->FlashRxLed(); }

    // The measurement store and the failure handling of the polling side.
    std::function<void(const RequestEntry &, const std::vector<uint16_t> &, const QDateTime &)> OnValues;
    std::function<void(const RequestEntry &, const QString &)> OnFailure;

private:
    TZARVI_MAIN *window_;
};
