#include "comm/ImportControl.h"

#include "comm/ImportCarry.h"
#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/ModelViews.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

namespace {

KlDevice *resolve(const RequestEntry &job)
{
    KlDispatcher *disp = KlDispatcher::Current();
    KlDevice *d = disp ? disp->FindDevice(job.Line.DeviceHandle) : nullptr;
    return d && d == job.Device ? d : nullptr;
}

void release(const RequestEntry &job)
{
    if (job.Device)
        job.Device->PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
}

void nodeText(KlDevice &d, const QString &text)
{
    if (d.Node)
        d.Node->SetText(text);
}

} // namespace

// ---- device panel -------------------------------------------------------------------

DeviceImportPanel::DeviceImportPanel(std::atomic<bool> &stopFlag, QObject *parent) : QObject(parent), stopFlag_(stopFlag)
{
}

QStringList DeviceImportPanel::Lines(const QString &text)
{
    QStringList l = text.split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

void DeviceImportPanel::ShowDevice(KlDevice *device)
{
    device_ = device;
    if (device_) {
        if (device_->ConnectionKind == ConnectKind::Ftp)
            RzListBox_FTP = Lines(device_->ImportSummary);
        else if (device_->ConnectionKind == ConnectKind::File)
            RzListBox_File = Lines(device_->ImportSummary);
    }
    emit Changed();
}

void DeviceImportPanel::RestoreButtons()
{
    BtnImportFTP = true;
    BtnImportFile = true;
    BtnImportFTPCancel = false;
    BtnImportFileCancel = false;
    emit Changed();
}

void DeviceImportPanel::BtnImportFTPClick()
{
    if (!device_)
        return;
    stopFlag_ = false;
    device_->CancelImport = false;
    BtnImportFTP = false;
    BtnImportFTPCancel = true;
    emit Changed();
    device_->QueueFtpImport(1);
}

void DeviceImportPanel::BtnImportFileClick()
{
    if (!device_)
        return;
    stopFlag_ = false;
    device_->CancelImport = false;
    BtnImportFile = false;
    BtnImportFileCancel = true;
    RzListBox_File.clear();
    emit Changed();
    device_->QueueFileImport(1);
}

void DeviceImportPanel::BtnImportFTPCancelClick()
{
    if (device_)
        device_->CancelImport = true;
    BtnImportFTP = true;
    BtnImportFTPCancel = false;
    emit Changed();
}

void DeviceImportPanel::BtnImportFileCancelClick()
{
    if (device_)
        device_->CancelImport = true;
    emit Changed();
}

// ---- the model side of the worker ---------------------------------------------------

class ImportControl::Sink : public ImportSink {
public:
    Sink(ImportControl &ic, PollingControl &pc) : ic_(ic), pc_(pc) {}

    ImportJobInfo BeginJob(const RequestEntry &job) override
    {
        ImportJobInfo info;
        KlDevice *d = resolve(job);
        if (!d) {
            release(job);
            return info;
        }
        d->StatusText.clear();
        d->ImportSummary = QStringLiteral("\n");
        if (shown(*d)) {
            if (d->ConnectionKind == ConnectKind::Ftp) {
                ic_.Panel.RzListBox_FTP.clear();
                ic_.Panel.RzProgressBarFTP = {};
            } else if (d->ConnectionKind == ConnectKind::File) {
                ic_.Panel.RzListBox_File.clear();
                ic_.Panel.RzProgressBarFILE = {};
            }
            emit ic_.Panel.Changed();
        }
        // The job's progress bar is the panel's while the panel shows the device now.
        bar_ = shown(*d) ? (d->ConnectionKind == ConnectKind::Ftp ? &ic_.Panel.RzProgressBarFTP : &ic_.Panel.RzProgressBarFILE)
                         : nullptr;
        info.Valid = true;
        info.ConnectionKind = d->ConnectionKind;
        info.DeviceIdx = d->DeviceIdx;
        info.FactoryNumb = d->FactoryNumb;
        if (KlDispatcher *disp = KlDispatcher::Current())
            for (const auto &device : disp->Devices)
                if (device)
                    info.ModelDevices.push_back(device->DeviceIdx);
        const int n = d->Descriptor ? d->Descriptor->ChannelCount() : 0;
        mayHaveOpen_.assign(size_t(n), true);
        static uint32_t scopes = 0;
        openScope_ = ++scopes == 0 ? ++scopes : scopes;
        for (int j = 0; j < n; ++j) {
            KlChannel *ch = d->GetChannel(j);
            info.SaveToDB.push_back(ch && ch->SaveToDB);
            if (ch && !TheDatabase.StoresThreaded())
                mayHaveOpen_[size_t(j)] = hasOpenInterval(*ch);
        }
        return info;
    }

    void Step(const RequestEntry &job, const ImportStep &s) override
    {
        KlDevice *d = resolve(job);
        if (!d)
            return;
        if (s.UpdateNode) {
            d->StatusText = s.StatusText;
            nodeText(*d, d->NameShort + d->StatusText);
        }
        d->ImportSummary += s.Summary;
        showSummary(*d);
    }

    int Record(const RequestEntry &job, const ImportProgress &p, const LoggerRecord &r, bool &failed,
               bool &cancel) override
    {
        KlDevice *d = resolve(job);
        if (!d) {
            // The device was removed: nothing more of its file is stored.
            failed = true;
            cancel = true;
            return 0;
        }
        if (p.NodeUpdate) {
            d->StatusText = p.StatusText;
            nodeText(*d, d->NameShort + d->StatusText + QStringLiteral(" - ") + QString::number(p.Percent)
                             + QStringLiteral("%"));
        }
        if (bar_) {
            bar_->Total = p.Total;
            bar_->Complete = p.Lines;
            emit ic_.Panel.Changed();
        }
        const QDateTime now = QDateTime::currentDateTime();
        for (int j = 0; j < r.channelsRead; ++j)
            if (KlChannel *ch = d->GetChannel(j))
                ch->LastRequestTime = now;
        int stored = 0;
        for (const LoggerOp &op : r.ops) {
            KlChannel *ch = d->GetChannel(op.channel);
            if (!ch) {
                failed = true;  // a channel the description has but the device could not build
                continue;
            }
            switch (op.kind) {
            case LoggerOp::OpenError:
                if (!TheDatabase.AddErrorIfAbsent(ch->ChannelIdx, op.code, r.time, 0.0f))
                    failed = true;
                mark(op.channel, true);
                break;
            case LoggerOp::CloseErrors:
                // Closing where no interval is open changes nothing; skipping it saves a
                // committed statement per value. The store writer knows that itself.
                if (TheDatabase.StoresThreaded()) {
                    if (!TheDatabase.CloseErrorsUpTo(ch->ChannelIdx, r.time, openScope_))
                        failed = true;
                    break;
                }
                if (!mayHaveOpen(op.channel))
                    break;
                if (!TheDatabase.CloseErrorsUpTo(ch->ChannelIdx, r.time))
                    failed = true;
                mark(op.channel, hasOpenInterval(*ch));  // later ones may stay open
                break;
            case LoggerOp::StoreValue: {
                // A record stored by an earlier import of the file (interrupted, or the
                // same file again) is not stored twice: it counts as present, not stored;
                // a time the file itself repeats is stored each time (its occurrence).
                // The direct store knows it now; the writer tells it with the outcome.
                bool present = false;
                if (TheDatabase.AddLogRecord(ch->ChannelIdx, r.time, op.value, &present, op.occurrence) == 1) {
                    ++stored;
                    if (present)
                        ++present_;
                    ch->LastSaveToDB = now;
                } else {
                    failed = true;
                }
                break;
            }
            }
        }
        cancel = d->CancelImport.load();
        return stored;
    }

    int Records(const RequestEntry &job, const std::vector<ImportChunkItem> &chunk, bool &failed, bool &cancel,
                std::shared_ptr<StoreOutcome> &pending) override
    {
        StoreBatch batch;  // the chunk's stores commit once
        present_ = 0;
        const int stored = ImportSink::Records(job, chunk, failed, cancel, pending);
        // With the store writer the chunk is handed over: the worker waits for its commit
        // (the file is kept unless its values are committed), not this thread.
        if (batch.CommitTracked(pending)) {
            // The direct store's chunk is committed: its outcome, known now, tells the
            // worker which of its values were stored already.
            if (!pending && present_ > 0) {
                pending = std::make_shared<StoreOutcome>();
                pending->Fill(true, stored - present_, 0, present_);
            }
            return stored;
        }
        // Nothing of the chunk is stored (counted and logged by the batch); closes it
        // ran were rolled back, so any channel may have an open interval again.
        failed = true;
        mayHaveOpen_.assign(mayHaveOpen_.size(), true);
        return 0;
    }

    bool Result(const RequestEntry &job, const ImportResultInfo &r) override
    {
        KlDevice *d = resolve(job);
        if (!d)
            return false;
        if (bar_) {
            bar_->Complete = bar_->Total;
            emit ic_.Panel.Changed();
        }
        d->StatusText = r.StatusText;
        QString text = d->NameShort + d->StatusText;
        if (job.Kind == 0)
            text += kStatusSeparator + QString::number(d->PeriodRequest);
        nodeText(*d, text);
        d->Countdown = 1;
        d->ImportSummary += r.Summary;
        showSummary(*d);
        return ic_.Panel.DeleteDataFile;
    }

    void EndJob(const RequestEntry &job) override
    {
        if (KlDevice *d = resolve(job)) {
            if (ic_.RefreshSelectedNode)
                ic_.RefreshSelectedNode();
            d->FailureCount = 0;
            d->InImportQueue = false;
            if (!pc_.StopFlag && job.Kind == 0 && d->RequestTimer)
                d->RequestTimer->start();
        }
        done(job);
    }

    void ReportFailure(const RequestEntry &job) override
    {
        KlDevice *d = resolve(job);
        if (d && pc_.DevicesPolled()) {
            if (d->AlarmNotificationSound) {
                d->AlarmCode = 32765;
                if (d->AlarmSoundTimer)
                    d->AlarmSoundTimer->start();
            }
            if (job.Kind == 0) {
                d->RequestFailed();
                d->InImportQueue = false;
                if (d->RequestTimer)
                    d->RequestTimer->start();
            }
        }
        done(job);
    }

    void JobDropped(const RequestEntry &job) override { release(job); }

private:
    static bool hasOpenInterval(const KlChannel &ch)
    {
        bool ok = false;
        const int64_t n = TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_END IS NULL"),
                                               {int32_t(ch.ChannelIdx)}, 1, &ok);
        return !ok || n > 0;
    }
    bool mayHaveOpen(int channel) const
    {
        return channel < 0 || size_t(channel) >= mayHaveOpen_.size() || mayHaveOpen_[size_t(channel)];
    }
    void mark(int channel, bool open)
    {
        if (channel >= 0 && size_t(channel) < mayHaveOpen_.size())
            mayHaveOpen_[size_t(channel)] = open;
    }
    bool shown(const KlDevice &d) const { return ic_.Panel.Device() == &d; }
    void showSummary(const KlDevice &d)
    {
        if (!shown(d))
            return;
        (d.ConnectionKind == ConnectKind::Ftp ? ic_.Panel.RzListBox_FTP : ic_.Panel.RzListBox_File) =
            DeviceImportPanel::Lines(d.ImportSummary);
        emit ic_.Panel.Changed();
    }
    void done(const RequestEntry &job)
    {
        // The buttons come back after every job, also a failed one (else a failed FTP
        // job by hand would leave the import button disabled for good).
        ic_.Panel.RestoreButtons();
        // A cancel ends the job it was meant for; left set, it would stop every later
        // timer import of the device at its first record.
        if (KlDevice *d = resolve(job))
            d->CancelImport = false;
        bar_ = nullptr;
        release(job);
    }

    ImportControl &ic_;
    PollingControl &pc_;
    DeviceImportPanel::Progress *bar_ = nullptr;
    std::vector<bool> mayHaveOpen_;  // per channel of the job: an open interval may exist
    uint32_t openScope_ = 0;         // the job's scope for the store writer's skipped closes
    int present_ = 0;                // the chunk's records found stored already (direct store)
};

ImportControl::ImportControl(PollingControl &pc)
    : Panel(pc.StopFlag), pc_(pc), carried_(LoadImportCarry(ImportCarryPath(), WallClockNowMs())),
      carriedFile_(ImportCarryPath())
{
    sink_ = std::make_unique<Sink>(*this, pc);
    Start();
}

ImportControl::~ImportControl()
{
    Shutdown();
}

void ImportControl::Start()
{
    if (worker_ && worker_->isRunning())
        return;
    pc_.FtpQueue.Reset();
    worker_ = std::make_unique<TModBusFTP_Thread>(pc_.FtpQueue, pc_.StopFlag, sink_.get(), &carried_, carriedFile_);
    worker_->start();
}

void ImportControl::Shutdown()
{
    Release();
    Join();
}

void ImportControl::Release()
{
    if (worker_)
        worker_->Release();
}

void ImportControl::Join()
{
    if (!worker_)
        return;
    worker_->Join();
    // The ring's one reader has ended: what still waits is released here.
    pc_.FtpQueue.DropAll([this](const RequestEntry &job) { sink_->JobDropped(job); });
}

// ---- the model side of the logger-memory import ------------------------------------

ModelLoggerDevice::ModelLoggerDevice(KlDevice *device) : device_(device), handle_(device ? device->Handle : 0)
{
}

ModelLoggerDevice::~ModelLoggerDevice()
{
    ImportEnded();
}

KlDevice *ModelLoggerDevice::alive() const
{
    KlDispatcher *disp = KlDispatcher::Current();
    KlDevice *d = disp ? disp->FindDevice(handle_) : nullptr;
    return d == device_ ? d : nullptr;
}

int ModelLoggerDevice::FactoryId()
{
    KlDevice *d = alive();
    return d ? d->FactoryId() : 0;
}

int ModelLoggerDevice::ChannelCount()
{
    KlDevice *d = alive();
    return d && d->Descriptor ? d->Descriptor->ChannelCount() : 0;
}

std::unique_ptr<DirectLink> ModelLoggerDevice::OpenLink()
{
    KlDevice *d = alive();
    std::unique_ptr<DirectLink> link = d ? OpenDeviceLink(*d, false) : nullptr;
    if (!link)
        return nullptr;
    // Held until the import has ended: a removed device is parked, not freed.
    d->PendingJobs.fetch_add(1, std::memory_order_acq_rel);
    holding_ = true;
    return link;
}

bool ModelLoggerDevice::StoreRecord(const QDateTime &time, const uint16_t *words, int count, int occurrence)
{
    KlDevice *d = alive();
    if (!d)
        return false;
    StoreBatch batch;  // the record's values commit together
    for (int i = 0; i < count; ++i) {
        KlChannel *ch = d->GetChannel(i);
        if (!ch)
            continue;
        ch->LastError = 0;
        // A value type of more than one register gets its one word; the others are 0.
        const uint16_t w[4] = {words[i], 0, 0, 0};
        ch->StoreValue(w, false, time, KlChannel::LogRow::Record, occurrence);
    }
    // Committed, or handed to the store writer whole.
    return batch.Commit();
}

void ModelLoggerDevice::ImportEnded()
{
    // The import's thread ends it when its last hand-over was given up, the owner's
    // destruction otherwise: the device is released once.
    if (holding_.exchange(false) && device_)
        device_->PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
}
