#include "comm/ModbusWorkers.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "comm/WorkerFlags.h"

#include <modbus/modbus.h>

#include <cerrno>

std::atomic<bool> ParamEditorBusy{false};
std::atomic<bool> SchemeUpdateRequested{false};
std::atomic<bool> SchemeAdminMode{false};

ModbusWorker::ModbusWorker(RequestRing &ring, std::atomic<bool> &stopFlag, PollSink *sink)
    : ring_(ring), stopFlag_(stopFlag), sink_(sink), gate_(this)
{
    // What the thread touched is the owner's once Join has waited for it; said again where
    // the thread sanitizer sees it (QThread's own wait is hidden from it). Runs on the
    // worker's thread as it ends.
    connect(this, &QThread::finished, this, [this] { ended_.store(true, std::memory_order_release); },
            Qt::DirectConnection);
}

ModbusWorker::~ModbusWorker()
{
    Shutdown();
}

void ModbusWorker::Shutdown()
{
    Release();
    Join();
}

void ModbusWorker::Release()
{
    gate_.Close();
    requestInterruption();
}

void ModbusWorker::Join()
{
    wait();
    (void)ended_.load(std::memory_order_acquire);
}

bool ModbusWorker::HandOver(std::function<void()> fn)
{
    return gate_.Run(std::move(fn));
}

void ModbusWorker::Post(std::function<void()> fn)
{
    gate_.Post(std::move(fn));
}

void ModbusWorker::Deliver(const RequestEntry &job, std::vector<uint16_t> words, const QDateTime &t)
{
    // The sink releases the job when it runs; a hand-over given up at shutdown leaves
    // that to the worker.
    if (!HandOver([this, job, words = std::move(words), t] { sink_->DeliverValues(job, words, t); }))
        sink_->JobDropped(job);
    if (JobFinished)
        JobFinished(job);
}

void ModbusWorker::Fail(const RequestEntry &job, const char *textKey)
{
    const QString key = QString::fromLatin1(textKey);
    if (!HandOver([this, job, key] { sink_->ReportFailure(job, key); }))
        sink_->JobDropped(job);
    if (JobFinished)
        JobFinished(job);
}

void ModbusWorker::DropWaiting()
{
    ring_.DropAll([this](const RequestEntry &job) {
        sink_->JobDropped(job);
        if (JobFinished)
            JobFinished(job);
    });
}

bool ModbusWorker::Idle()
{
    ++idleTurns_;
    QThread::msleep(5);
    return !Ending();
}

namespace {

// Applies the job's response time-out and bus address; false when the library refuses
// either (the job then fails instead of going out with the previous ones).
bool applyJob(modbus_t *ctx, const JobLine &line)
{
    return SetWaitInterval(ctx, line.WaitInterval) && modbus_set_slave(ctx, line.RsAddress) != -1;
}

void closeAndFree(modbus_t *&ctx)
{
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
        ctx = nullptr;
    }
}

// A buffer for count registers with room for a four-word value from the last one.
std::vector<uint16_t> wordBuffer(int count)
{
    return std::vector<uint16_t>(size_t(std::max(count, 0) + 4), 0);
}

}  // namespace

void TModBusRTU_Thread::run()
{
    // The 5 ms pause is taken while there is nothing to do, not between waiting jobs.
    bool worked = false;
    while (worked ? !Ending() : Idle()) {
        worked = false;
        if (ParamEditorBusy)
            continue;
        if (SchemeUpdateRequested.exchange(false)) {
            if (SchemeRefresh *s = scheme_.load())
                s->UpdateSchemeValues(Gate());
        }
        if (stopFlag_) {
            DropWaiting();
            continue;
        }
        RequestEntry job;
        if (!ring_.Pop(job))
            continue;
        serve(job);
        worked = true;
    }
}

void TModBusRTU_Thread::serve(const RequestEntry &job)
{
    lCP *port = job.Line.Port;
    if (!port) {
        Fail(job, "MsgPortComError");
        return;
    }
    const int count = job.Count * job.Line.WordsPerValue;
    std::vector<uint16_t> words = wordBuffer(count);
    QDateTime replyTime;
    const char *failure = nullptr;
    {
        // The whole dialogue holds the line; the hand-over below does not.
        LineHold line(*port);
        QString why;
        if (!port->OpenContext(&why)) {
            TheAppLog.WriteLog(QStringLiteral("ModBusRTU: ") + why);
            failure = "MsgPortComError";
        } else {
            // Only an answer to this request may be taken: what a device sent late (its
            // answer to a request that timed out) is read away first, during the pause
            // before the request.
            port->Drain(port->BSDelay);
            Post([this] { sink_->LampTx(); });
            bool ok = count >= 1 && count <= kMaxRead && port->Address(job.Line.RsAddress, job.Line.WaitInterval);
            if (ok) {
                // The library takes an answer only from the unit asked, with the function
                // and the byte count asked for.
                ok = modbus_read_registers(port->Context, job.Line.StartAddress, count, words.data()) == count;
                port->NoteDialogue(job.Line.RsAddress, job.Line.WaitInterval, ok, errno);
            }
            if (!ok) {
                // A line kept open sees a late answer come; closed, a serial line drops it.
                if (!port->WatchingForLate())
                    port->CloseContext();
                // A device known to answer late is told as such, not as silent.
                failure = port->AnswersLate(job.Line.RsAddress) ? "MsgLateAnswer" : "MsgNoAnswer";
            } else {
                replyTime = QDateTime::currentDateTime();
                if (!port->KeepPortOpen && !port->WatchingForLate())
                    port->CloseContext();
                Post([this] { sink_->LampRx(); });
                if (port->ASDelay > 0)
                    QThread::msleep(unsigned(port->ASDelay));
            }
        }
    }
    if (failure)
        Fail(job, failure);
    else
        Deliver(job, std::move(words), replyTime);
}

void TModBusETH_Thread::run()
{
    bool worked = false;
    while (worked ? !Ending() : Idle()) {
        worked = false;
        if (ParamEditorBusy)
            continue;
        if (stopFlag_) {
            DropWaiting();
            continue;
        }
        RequestEntry job;
        if (!ring_.Pop(job))
            continue;
        serve(job);
        worked = true;
    }
}

void TModBusETH_Thread::serve(const RequestEntry &job)
{
    bool portOk = false;
    const int tcpPort = job.Line.EthPort.trimmed().toInt(&portOk);
    modbus_t *ctx = nullptr;
    if (portOk && tcpPort > 0 && tcpPort <= 65535)
        ctx = modbus_new_tcp(job.Line.EthIp.constData(), tcpPort);
    if (!ctx) {
        Fail(job, "MsgSocketError");
        return;
    }
    // The response time-out also bounds the connect.
    if (!applyJob(ctx, job.Line) || modbus_connect(ctx) == -1) {
        modbus_free(ctx);
        Fail(job, "MsgSocketError");
        return;
    }
    const int count = job.Count * job.Line.WordsPerValue;
    std::vector<uint16_t> words = wordBuffer(count);
    if (count < 1 || count > kMaxRead
        || modbus_read_registers(ctx, job.Line.StartAddress, count, words.data()) != count) {
        closeAndFree(ctx);
        Fail(job, "MsgNoAnswer");
        return;
    }
    closeAndFree(ctx);
    Deliver(job, std::move(words), QDateTime::currentDateTime());
}
