// The outcomes of the Modbus workers on the user-interface thread: the delivery of the
// words to the channels, the failure marks and the failure report.

#include "core/AlarmNotify.h"
#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/ModelViews.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

namespace {

// Gives the built-in text for a status key when the language section has none; any key other than
// the four checked, MsgNoAnswer included, falls through to the no-answer text.
QString defaultText(const QString &key)
{
    if (key == QLatin1String("MsgPortComError"))
        return QStringLiteral("Ошибка порта");
    if (key == QLatin1String("MsgSocketError"))
        return QStringLiteral("Ошибка сокета");
    if (key == QLatin1String("MsgReadingData"))
        return QStringLiteral("Чтение данных");
    if (key == QLatin1String("MsgLateAnswer"))
        return QStringLiteral("Отвечает позже времени ожидания: значения могут быть считаны неверно, пока время "
                              "ожидания не увеличено");
    return QStringLiteral("Нет ответа");
}

// The ethernet flag picks the language section for texts and log lines, which queue flag
// (InEthQueue or InRtuQueue) is cleared, and whether the lamps light. Each outcome path ends in
// release, so a job lowers its device's PendingJobs by exactly one.
class ModelPollSink : public PollSink {
public:
    ModelPollSink(PollingControl &pc, bool ethernet)
        : pc_(pc), ethernet_(ethernet), section_(ethernet ? QStringLiteral("ModBusETH") : QStringLiteral("ModBusRTU"))
    {
    }

    void DeliverValues(const RequestEntry &job, const std::vector<uint16_t> &words, const QDateTime &t) override
    {
        // The values of one job commit together.
        StoreBatch batch;
        // A null device (removed, or its handle now names another device) skips every model
        // change; only the release below still runs.
        KlDevice *d = resolve(job);
        if (d) {
            const QString reading = kStatusSeparator + text("MsgReadingData");
            // A Kind 1 job covers the whole device. Channel i reads its value at offset i times
            // wpv, so with two words per value, channel 3 takes words 6 and 7. The number of
            // channels written is capped by the descriptor's channel count, and a device without a
            // descriptor stores nothing.
            if (job.Kind == 1) {
                d->StatusText.clear();
                if (d->Node)
                    d->Node->SetText(d->NameShort + reading);
                const int wpv = std::max(job.Line.WordsPerValue, 1);
                const int n = std::min(job.Count, d->Descriptor ? d->Descriptor->ChannelCount() : 0);
                for (int i = 0; i < n; ++i) {
                    KlChannel *ch = d->GetChannel(i);
                    if (!ch || ch->Hide)
                        continue;  // a hidden channel keeps its slot
                    ch->SetState(1);
                    ch->LastError = 0;
                    ch->StoreValue(words.data() + size_t(i) * size_t(wpv), true, t);
                }
                d->FailureCount = 0;
                d->SetState(0);
                // Clearing the queue flag lets the device be queued again; the request timer is
                // then restarted.
                inQueue(*d) = false;
                if (d->RequestTimer)
                    d->RequestTimer->start();
            } else if (KlChannel *ch = channelOf(*d, job.Channel)) {
                ch->StatusText.clear();
                if (ch->Node)
                    ch->Node->SetText(ch->NameShort + reading);
                if (!ch->Hide) {
                    ch->SetState(1);
                    ch->LastError = 0;
                    ch->StoreValue(words.data(), true, t);
                }
                ch->FailureCount = 0;
                inQueue(*ch) = false;
                if (ch->RequestTimer)
                    ch->RequestTimer->start();
            }
        }
        release(job);
    }

    void ReportFailure(const RequestEntry &job, const QString &key) override
    {
        KlDevice *d = resolve(job);
        // After a stop, or once the station became a client, a failing job changes
        // nothing; its timer stays off until devices are polled again.
        if (d && pc_.DevicesPolled()) {
            const QString said = text(key);
            const QString status = kStatusSeparator + said;
            // The multi-argument arg fills %3 with the short name and %4 with the status text.
            TheAppLog.WriteLog(QStringLiteral("%1: device %2 (%3): %4").arg(section_).arg(d->DeviceIdx).arg(d->NameShort, said));
            if (job.Kind == 1) {
                for (auto &ch : d->Channels)
                    if (!ch->Hide) {
                        ch->SetState(2);
                        ch->LastError = 32762;
                    }
                d->StatusText = status;
                // Section, key and the exact status text are kept so that RewordDeviceStatus can
                // recognise this status later and translate it again.
                d->FailureWords = {section_, key, status};
                // The alarm code and alarm timer are set only when sound notification is on for
                // this device or channel.
                if (d->AlarmNotificationSound) {
                    d->AlarmCode = 32765;
                    StartAlarmTimer(d->AlarmSoundTimer.get());
                }
                d->RequestFailed();
                inQueue(*d) = false;
                if (d->RequestTimer)
                    d->RequestTimer->start();
            } else if (KlChannel *ch = channelOf(*d, job.Channel)) {
                ch->SetState(2);
                ch->LastError = 32762;
                ch->StatusText = status;
                if (ch->AlarmNotificationSound) {
                    ch->AlarmCode = 32765;
                    StartAlarmTimer(ch->AlarmSoundTimer.get());
                }
                ch->RequestFailed();
                inQueue(*ch) = false;
                if (ch->RequestTimer)
                    ch->RequestTimer->start();
            }
        }
        release(job);
    }

    // This can run on the worker's thread, so it only lowers the atomic pending count and touches
    // nothing else.
    void JobDropped(const RequestEntry &job) override { release(job); }

    void LampTx() override
    {
        // The lamps belong to the serial sink only, and only when a window exists.
        if (!ethernet_ && pc_.Window()) {
            pc_.Window()->SetTxLamp(true);
            pc_.Window()->SetTxLampTimer(true);
        }
    }
    void LampRx() override
    {
        if (!ethernet_ && pc_.Window()) {
            pc_.Window()->SetRxLamp(true);
            pc_.Window()->SetRxLampTimer(true);
        }
    }

private:
    QString text(const QString &key) const { return LangText(section_, key, defaultText(key)); }
    QString text(const char *key) const { return text(QString::fromLatin1(key)); }

    // The job's device when it is still in the dispatcher's list; a removed device is
    // parked until its jobs are released and is not touched here.
    static KlDevice *resolve(const RequestEntry &job)
    {
        KlDispatcher *disp = KlDispatcher::Current();
        KlDevice *d = disp ? disp->FindDevice(job.Line.DeviceHandle) : nullptr;
        // Comparing pointers rejects a handle that now resolves to a different device than the one
        // the job was made for.
        return d == job.Device ? d : nullptr;
    }
    static KlChannel *channelOf(KlDevice &d, KlChannel *ch)
    {
        for (auto &c : d.Channels)
            if (c.get() == ch)
                return ch;
        return nullptr;
    }
    static void release(const RequestEntry &job)
    {
        // A job without a device has no count to release.
        if (job.Device)
            job.Device->PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
    }
    std::atomic<bool> &inQueue(KlDevice &d) const { return ethernet_ ? d.InEthQueue : d.InRtuQueue; }
    std::atomic<bool> &inQueue(KlChannel &c) const { return ethernet_ ? c.InEthQueue : c.InRtuQueue; }

    PollingControl &pc_;
    bool ethernet_;
    QString section_;
};

}  // namespace

// Translates the device status again only while it still equals the failure text last set from
// FailureWords. It returns false when no failure key is stored or when the status has changed
// since. Storing the new text in w.Text keeps later calls matching.
bool RewordDeviceStatus(KlDevice &d)
{
    KlDevice::StatusWords &w = d.FailureWords;
    if (w.Key.isEmpty() || d.StatusText != w.Text)
        return false;
    d.StatusText = kStatusSeparator + LangText(w.Section, w.Key, defaultText(w.Key));
    w.Text = d.StatusText;
    return true;
}

// Each worker kind gets its own sink; the caller owns it and must keep pc alive for as long as the
// sink exists.
std::unique_ptr<PollSink> MakeModelPollSink(PollingControl &pc, bool ethernet)
{
    return std::make_unique<ModelPollSink>(pc, ethernet);
}
