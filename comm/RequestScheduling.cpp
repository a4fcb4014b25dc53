// When each device and channel is asked: the timer ticks, queueing into the rings, the
// retry accounting of failed jobs and the simulated device.

#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/ModelViews.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "core/RequestPhase.h"
#include "comm/PollingSettings.h"

#include <QRandomGenerator>

#include <algorithm>
#include <ctime>

// Zero until the settings load them. With CountReplyAnswer 0 the first failure is already final,
// and with IntervalReplyAnswer 0 a failing device or channel is queued again on the next tick.
std::atomic<int> CountReplyAnswer{0};
std::atomic<int> IntervalReplyAnswer{0};

namespace RequestScheduling {

namespace {

constexpr unsigned kGrey = 0x808080;

void setText(TreeNodeView *node, const QString &text)
{
    if (node)
        node->SetText(text);
}

QString num(int v) { return QString::number(v); }

// With 2 failures and CountReplyAnswer 3 this gives: separator, RePollText, " 2 ", FromText, " 3".
QString retryText(int failures)
{
    return kStatusSeparator + RePollText + QLatin1Char(' ') + num(failures) + QLatin1Char(' ') + FromText
           + QLatin1Char(' ') + num(CountReplyAnswer);
}

QString pollingText(const QString &name)
{
    return name + kStatusSeparator + QStringLiteral("1") + kStatusSeparator + PollText;
}

void stopTimer(const std::unique_ptr<QTimer> &t)
{
    if (t)
        t->stop();
}

void startTimer(const std::unique_ptr<QTimer> &t)
{
    if (t)
        t->start();
}

int wordsPerValue(const KlDevice &d, const KlChannel *ch)
{
    const Register *r = ch && d.Descriptor ? d.Descriptor->FindRegister(ch->RegisterAddress) : nullptr;
    // No channel, no descriptor or an unknown register address each give the words of stored type
    // 0.
    return WordsPerValueOf(r ? r->StoredType : 0);
}

void fillLine(RequestEntry &e, KlDevice &d, const KlChannel *ch)
{
    e.Line.Port = d.Port;
    e.Line.EthIp = d.ETH_IP.toLatin1();
    e.Line.EthPort = d.ETH_Port;
    e.Line.RsAddress = d.RsAddress;
    e.Line.WaitInterval = d.WaitInterval;
    // A job without a channel starts at register 0.
    e.Line.StartAddress = ch ? ch->RegisterAddress : 0;
    e.Line.WordsPerValue = wordsPerValue(d, ch);
    e.Line.DeviceHandle = d.Handle;
}

enum class Queue { Serial, Ethernet, Import };

// Queues e; a refused job (full ring) leaves the timer running so the device or channel
// is asked again a period later.
bool push(PollingControl &pc, Queue q, RequestEntry &e, KlDevice &d, const std::unique_ptr<QTimer> &timer)
{
    // Counted before the push, so the count already holds the job when a reader can take it; a
    // refused job takes it back.
    d.PendingJobs.fetch_add(1, std::memory_order_acq_rel);
    const bool queued = q == Queue::Ethernet ? pc.Ethernet->Push(e)
                        : q == Queue::Serial ? pc.RtuQueue.Push(e)
                                             : pc.FtpQueue.Push(e);
    if (queued)
        return true;
    d.PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
    startTimer(timer);
    return false;
}

void greyMonitor(KlChannel &ch)
{
    // Only channels with a monitor row are greyed, shown as "----".
    if (ch.HasMonitorRow())
        TheModelServices.Monitor->ShowValue(ch.MonitorRow, QStringLiteral("----"), kGrey, QDateTime::currentDateTime(),
                                            QString());
}

void storeSimulated(KlChannel &ch)
{
    // Only the first word carries the value; the other three are zero.
    const uint16_t w[4] = {SimulatedWord(), 0, 0, 0};
    ch.StoreValue(w, true, QDateTime::currentDateTime());
}

}  // namespace

uint16_t SimulatedWord()
{
    // Seeded once a second (seeding costs more than a draw); a device's channels, drawn
    // one after the other, each get the next number rather than all the same one.
    thread_local std::time_t seed = -1;
    // The seed of -1 makes the first call seed. With thread_local, each thread keeps its own
    // second and sequence, so two draws in one second are the first and second numbers of that
    // second's sequence.
    thread_local QRandomGenerator gen;
    const std::time_t now = std::time(nullptr);
    if (now != seed) {
        gen.seed(quint32(now));
        seed = now;
    }
    return uint16_t(gen.generate() % 1000);
}

void DeviceTick(PollingControl &pc, KlDevice &d)
{
    // A domain that does not request stops the count; state 2 stops the device's requests instead
    // of ticking.
    if (d.Domain && !d.Domain->DoRequest)
        return;
    if (d.State == 2) {
        d.StopRequest();
        return;
    }
    const ConnectKind kind = d.ConnectionKind;
    // Setting an interval restarts the timer from now: only when it changes, so that the
    // device keeps its place in the period.
    const int tickMs = IsLoggerFile(kind) ? 60000 : kRequestTickMs;
    if (d.RequestTimer && d.RequestTimer->interval() != tickMs)
        d.RequestTimer->setInterval(tickMs);
    int limit = d.PeriodRequest;
    if (IsModbusLine(kind) || IsLoggerFile(kind)) {
        if (d.FailureCount > 0) {
            // After a failure the shorter of the period and the retry interval applies: with
            // period 60, interval 10 and countdown 3, the node shows 7, and the device is queued
            // when the countdown reaches 10.
            limit = std::min(d.PeriodRequest, IntervalReplyAnswer.load());
            setText(d.Node, d.NameShort + kStatusSeparator + num(limit - d.Countdown) + d.StatusText + retryText(d.FailureCount));
        } else {
            setText(d.Node, d.NameShort + kStatusSeparator + num(d.PeriodRequest - d.Countdown)
                                + (d.State == 1 ? d.StatusText : QString()));
        }
    } else if (kind == ConnectKind::Simulated) {
        setText(d.Node, d.NameShort + kStatusSeparator + num(d.PeriodRequest - d.Countdown));
    } else {
        // Other connection kinds are not counted here.
        return;
    }
    // The countdown grows even while polling is off, so the first tick after polling resumes
    // queues at once if the limit has passed.
    if (++d.Countdown < limit || !d.PollingRuns())
        return;
    setText(d.Node, pollingText(d.NameShort));
    d.Countdown = 0;
    switch (kind) {
    case ConnectKind::Serial:
        // The request timer stays stopped while the job waits; a refused push restarts it.
        stopTimer(d.RequestTimer);
        QueueDevice(pc, d, false);
        break;
    case ConnectKind::Ethernet:
        stopTimer(d.RequestTimer);
        QueueDevice(pc, d, true);
        break;
    case ConnectKind::File:
    case ConnectKind::Ftp:
        stopTimer(d.RequestTimer);
        QueueImport(pc, d, 0);
        break;
    case ConnectKind::Simulated: {
        StoreBatch batch;  // the device's values of this tick commit together
        for (auto &ch : d.Channels) {
            ch->SetState(0);
            ch->LastError = 0;
            // Hidden channels are only reset to state 0 and store nothing.
            if (!ch->Hide) {
                storeSimulated(*ch);
                ch->SetState(1);
                ch->LastError = 0;
            }
        }
        d.SetState(0);
        break;
    }
    }
}

void ChannelTick(PollingControl &pc, KlChannel &ch)
{
    KlDevice *d = ch.Device;
    if (!d || !d->DoRequest || !ch.DoRequest)
        return;
    // Channels tick each second; unlike the device timer, the interval is set on every tick.
    if (ch.RequestTimer)
        ch.RequestTimer->setInterval(1000);
    const ConnectKind kind = d->ConnectionKind;
    if (!IsModbusLine(kind) && kind != ConnectKind::Simulated)
        return;
    int limit = ch.RequestInterval;
    if (kind == ConnectKind::Simulated) {
        // A simulated channel whose device is not polled stops its timer, one count further on.
        if (!d->PollingRuns()) {
            stopTimer(ch.RequestTimer);
            ++ch.Countdown;
            return;
        }
        setText(ch.Node, ch.Name + kStatusSeparator + num(ch.RequestInterval - ch.Countdown) + kStatusSeparator + ch.StatusText);
    } else if (ch.FailureCount > 0) {
        limit = std::min(ch.RequestInterval, IntervalReplyAnswer.load());
        setText(ch.Node, ch.Name + kStatusSeparator + num(limit - ch.Countdown) + ch.StatusText + retryText(ch.FailureCount));
    } else {
        setText(ch.Node, ch.Name + kStatusSeparator + num(ch.RequestInterval - ch.Countdown) + ch.StatusText);
    }
    if (++ch.Countdown < limit || !d->PollingRuns())
        return;
    setText(ch.Node, pollingText(ch.Name));
    ch.Countdown = 0;
    if (IsModbusLine(kind)) {
        stopTimer(ch.RequestTimer);
        QueueChannel(pc, ch, kind == ConnectKind::Ethernet);
        return;
    }
    // Simulated: the value is stored at once (the timer keeps running).
    ch.SetState(0);
    ch.SetState(1);
    ch.LastError = 0;
    storeSimulated(ch);
    d->SetState(0);
}

// Always returns 0; the queued flag is set only when the ring has accepted the job.
int QueueDevice(PollingControl &pc, KlDevice &d, bool ethernet)
{
    d.SetState(3);
    for (auto &ch : d.Channels)
        if (!ch->Hide)
            ch->SetState(0);
    RequestEntry e;
    e.Kind = 1;
    // One job covers the whole device: Count is the descriptor's channel count (0 without a
    // descriptor), and the first channel gives the start address.
    e.Count = d.Descriptor ? d.Descriptor->ChannelCount() : 0;
    e.Device = &d;
    e.Channel = d.GetChannel(0);
    fillLine(e, d, e.Channel);
    if (push(pc, ethernet ? Queue::Ethernet : Queue::Serial, e, d, d.RequestTimer))
        (ethernet ? d.InEthQueue : d.InRtuQueue) = true;
    return 0;
}

void QueueChannel(PollingControl &pc, KlChannel &ch, bool ethernet)
{
    // ch.Device must not be null; ChannelTick checks it before calling.
    KlDevice &d = *ch.Device;
    ch.SetState(0);
    RequestEntry e;
    e.Kind = 2;
    e.Count = 1;
    e.Device = &d;
    e.Channel = &ch;
    fillLine(e, d, &ch);
    if (push(pc, ethernet ? Queue::Ethernet : Queue::Serial, e, d, ch.RequestTimer))
        (ethernet ? ch.InEthQueue : ch.InRtuQueue) = true;
}

int QueueImport(PollingControl &pc, KlDevice &d, int kind)
{
    d.SetState(3);
    for (auto &ch : d.Channels)
        if (!ch->Hide)
            ch->SetState(0);
    RequestEntry e;
    // The caller's kind becomes the job kind; only the device handle is filled in the line, and
    // every import job goes to FtpQueue.
    e.Kind = kind;
    e.Device = &d;
    e.Line.DeviceHandle = d.Handle;
    if (push(pc, Queue::Import, e, d, d.RequestTimer))
        d.InImportQueue = true;
    return 0;
}

void DeviceFailed(KlDevice &d)
{
    if (d.Domain && !d.Domain->DoRequest)
        return;
    // With CountReplyAnswer 2, failures 1 and 2 restart the countdown under the retry interval;
    // failure 3 resets the count, sets the device to state 1 and greys its visible channels.
    if (++d.FailureCount <= CountReplyAnswer) {
        d.Countdown = 0;
        return;
    }
    d.FailureCount = 0;
    d.SetState(1);
    for (auto &ch : d.Channels) {
        if (ch->Hide)
            continue;
        ch->SetState(2);
        setText(ch->Node, ch->Name);
        greyMonitor(*ch);
    }
    setText(d.Node, d.NameShort + kStatusSeparator + num(d.PeriodRequest) + d.StatusText);
    // Countdown 1 puts the next request PeriodRequest - 1 ticks away.
    d.Countdown = 1;
}

void ChannelFailed(KlChannel &ch)
{
    // Counted before the request check, so failures add up even for a channel that no longer
    // requests.
    ++ch.FailureCount;
    if (!ch.Device || !ch.Device->DoRequest || !ch.DoRequest)
        return;
    if (ch.FailureCount <= CountReplyAnswer) {
        ch.Countdown = 0;
        return;
    }
    ch.FailureCount = 0;
    if (!ch.Hide) {
        ch.SetState(2);
        greyMonitor(ch);
    }
    setText(ch.Node, ch.Name + kStatusSeparator + num(ch.RequestInterval) + ch.StatusText);
    ch.Countdown = 1;
}

}  // namespace RequestScheduling
