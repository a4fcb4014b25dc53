#include "comm/ImportWorker.h"

#include "comm/ImportCarry.h"
#include "core/StoreWriter.h"
#include "core/SysVars.h"
#include "platform/Files.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kImportWorkerSection = QStringLiteral("ModBusFTP");
const QString kLf = QStringLiteral("\n");

struct TextDefault {
    const char *key;
    const char *def;
};

// Built-in defaults of the step texts.
const TextDefault kTexts[] = {
    {"MsgErrorSettingsIni", "Ошибка settings.ini"},
    {"MsgConnecToServer", "Подключение к серверу"},
    {"MsgErrorConnectToServ", "Ошибка подключения к серверу"},
    {"MsgErrConnectToServer", "Ошибка подключения к серверу"},
    {"MsgCheckDataOnServer", "Проверка данных на сервере"},
    {"MsgDataVerifyError", "Ошибка проверки данных"},
    {"MsgNoDataFileFound", "Не найден файл данных"},
    {"MsgReceivingData", "Получение данных"},
    {"MsgErrorRetrieveData", "Ошибка получения данных"},
    {"MsgDeleteDataOnServer", "Удаление данных на сервере"},
    {"MsgDisconFromServer", "Отключение от сервера"},
    {"MsgDisconnectError", "Ошибка отключения"},
    {"MsgDisErrorFromServer", "Ошибка отключения от сервера"},
    {"MsgImportingDataToDb", "Импорт данных в БД"},
    {"MsgErrorOpenDataFile", "Ошибка открытия файла данных"},
    {"MsgImportedRecords", "Импортировано записей"},
    {"MsgAlreadyStored", "Уже были сохранены"},
    {"MsgStrWithoutErrors", "Строк без ошибок"},
    {"MsgStrWithErrors", "Строк с ошибками"},
    // Our own: a proxy method libcurl cannot carry, a failed deletion on the server, and
    // data kept because not all of it was stored.
    {"MsgProxyNotSupported", "Способ подключения через прокси не поддерживается"},
    {"MsgErrorDeleteData", "Ошибка удаления данных на сервере"},
    {"MsgDataKept", "Данные не удалены: импортированы не все записи"},
    // Why the data was kept, besides the lines given up ("MsgStrWithErrors").
    {"MsgKeptNotRead", "файл прочитан не до конца"},
    {"MsgKeptNotStored", "не все значения сохранены в базе данных"},
    {"MsgKeptFileChanged", "файл изменился во время импорта"},
};

// Settings.ini present but not readable: the one way "cannot be opened" shows here (a
// missing file reads as all defaults, as ini files always did).
bool settingsUnreadable()
{
    const QFileInfo fi(SettingsIniPath);
    return fi.exists() && (!fi.isFile() || !fi.isReadable());
}

} // namespace

QHash<QString, QString> LoadImportTexts()
{
    QHash<QString, QString> t;
    for (const TextDefault &d : kTexts)
        t.insert(QString::fromLatin1(d.key), LangText(kImportWorkerSection, QString::fromLatin1(d.key), QString::fromUtf8(d.def)));
    return t;
}

QStringList MatchLoggerFiles(const QStringList &listing, const QString &factoryNumb)
{
    const QRegularExpression mask(
        QRegularExpression::wildcardToRegularExpression(factoryNumb + QStringLiteral(".txt")),
        QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (const QString &entry : listing) {
        const QString name = PlainFileName(entry);
        if (!name.isEmpty() && mask.match(name).hasMatch())
            out.append(entry);
    }
    return out;
}

QString LocalLoggerFileName(const QString &ftpPath, const QString &listedName)
{
    const QString name = PlainFileName(listedName);
    if (name.isEmpty())
        return {};
    QString path = ftpPath;
    while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    const QString folder = PlainFileName(path);
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

LoggerDateFormat LoggerDateFormatOf(const IniFile &ini, int deviceIdx)
{
    LoggerDateFormat f;
    const QString pattern = ini.ReadString(QStringLiteral("DEVICE_") + QString::number(deviceIdx),
                                           QStringLiteral("LoggerDateFormat"), kDefaultLoggerDateFormat);
    if (!LoggerDateFormat::FromPattern(pattern, f))
        LoggerDateFormat::FromPattern(kDefaultLoggerDateFormat, f);
    return f;
}

TModBusFTP_Thread::TModBusFTP_Thread(RequestRing &ring, std::atomic<bool> &stopFlag, ImportSink *sink, Carried *carried,
                                     const QString &carriedFile)
    : ModbusWorker(ring, stopFlag, nullptr), isink_(sink), carried_(carried ? carried : &ownCarried_),
      carriedFile_(carriedFile)
{
}

TModBusFTP_Thread::~TModBusFTP_Thread()
{
    Shutdown();
}

void TModBusFTP_Thread::run()
{
    // One job per turn; the parameter editor's busy flag does not hold this worker.
    while (Idle()) {
        if (ring_.Empty())
            continue;
        if (stopFlag_) {
            ring_.DropAll([this](const RequestEntry &e) { isink_->JobDropped(e); });
            continue;
        }
        RequestEntry job;
        if (!ring_.Pop(job))
            continue;
        serve(job);
    }
    ftp_.Configure(FtpSettings());  // drops a session that an ending job left
}

QString TModBusFTP_Thread::text(const char *key) const
{
    return texts_.value(QString::fromLatin1(key));
}

void TModBusFTP_Thread::step(const QString &status, bool updateNode, const QString &summary, const QString &logLine)
{
    Status = status;
    TheAppLog.WriteLog(logLine);
    ImportStep s;
    // Once the result is shown, later steps (deletion, emptying) leave it on the node.
    s.UpdateNode = updateNode && !resultShown_;
    s.StatusText = kStatusSeparator + status;
    s.Summary = summary;
    HandOver([this, s] { isink_->Step(job_, s); });
}

void TModBusFTP_Thread::progressStep(const char *key, const QString &logLine, bool updateNode, const QString &extra)
{
    const QString st = status(key);
    step(st, updateNode, QStringLiteral(" --- ") + st + QStringLiteral(" ---") + kLf,
         logLine.arg(st) + extra);
}

void TModBusFTP_Thread::errorStep(const char *key, const QString &logLine, const QString &summaryPrefix,
                                  const QString &summarySuffix)
{
    const QString st = status(key);
    step(st, true, summaryPrefix + st + summarySuffix + kLf, logLine.arg(st));
}

void TModBusFTP_Thread::serve(const RequestEntry &job)
{
    job_ = job;
    JobKind = job.Kind;
    info_ = ImportJobInfo();
    lastRead_ = LoggerReadResult();
    resultShown_ = false;
    resultStatus_.clear();
    // Held until the sink has ended the job (EndJob, ReportFailure, or BeginJob of a
    // device that is gone); a job whose end was not handed over at shutdown is released
    // here.
    jobHeld_ = true;
    if (HandOver([this] {
            texts_ = LoadImportTexts();
            info_ = isink_->BeginJob(job_);
        })) {
        if (!info_.Valid)
            jobHeld_ = false;
        else if (info_.ConnectionKind == ConnectKind::Ftp)
            ftpJob();
        else if (info_.ConnectionKind == ConnectKind::File)
            fileJob();
        else
            endJob();
    }
    if (jobHeld_) {
        isink_->JobDropped(job_);
        jobHeld_ = false;
    }
    if (info_.Valid)
        ++served_;
}

void TModBusFTP_Thread::fileJob()
{
    if (settingsUnreadable()) {
        errorStep("MsgErrorSettingsIni", QStringLiteral("!!! FILE: %1 !!!"));
        ReportFailure(JobKind);
        return;
    }
    {
        IniFile ini(SettingsIniPath);
        DataFileName = ini.ReadString(QStringLiteral("DEVICE_") + QString::number(info_.DeviceIdx),
                                      QStringLiteral("File_PathData"), QString());
        dateFormat_ = LoggerDateFormatOf(ini, info_.DeviceIdx);
    }
    importStage(DataFileName);
    endJob();
}

void TModBusFTP_Thread::ftpJob()
{
    if (settingsUnreadable()) {
        errorStep("MsgErrorSettingsIni", QStringLiteral("!!! FTP: %1 !!!"), QStringLiteral("!!! "));
        ReportFailure(JobKind);
        return;
    }
    FtpSettings settings;
    {
        IniFile ini(SettingsIniPath);
        settings = ReadFtpSettings(ini, info_.DeviceIdx);
        dateFormat_ = LoggerDateFormatOf(ini, info_.DeviceIdx);
    }
    ftp_.Configure(settings);
    FtpPath = settings.Path;

    progressStep("MsgConnecToServer", QStringLiteral("FTP: --- %1 ---"));

    // A proxy method that libcurl cannot carry is refused, never ignored.
    const QString refusal = ProxyRefusal(settings.Proxy);
    if (!refusal.isEmpty()) {
        const QString st = status("MsgProxyNotSupported") + QStringLiteral(": ")
                           + QString::fromLatin1(settings.Proxy.Type >= 0 && settings.Proxy.Type < kProxyTypeCount
                                                     ? kProxyTypeNames[settings.Proxy.Type]
                                                     : "?");
        step(st, true, QStringLiteral(" !!! ") + st + QStringLiteral(" !!!") + kLf,
             QStringLiteral("!!! FTP: ") + st + QStringLiteral(" (") + refusal + QStringLiteral(") !!!"));
        ReportFailure(JobKind);
        return;
    }

    if (!ftp_.Connected() && !ftp_.Connect()) {
        TheAppLog.WriteLog(QStringLiteral("FTP: ") + ftp_.LastError());
        const QString st = status("MsgErrorConnectToServ");
        step(st, true, QStringLiteral(" --- ") + st + QStringLiteral(" ---") + kLf,
             QStringLiteral("!!! FTP: ") + st + QStringLiteral(" !!!"));
        ReportFailure(JobKind);
        return;
    }
    if (!ftp_.Connected()) {
        errorStep("MsgErrConnectToServer", QStringLiteral("!!! FTP: %1 !!!"));
        ReportFailure(JobKind);
        return;
    }
    TheAppLog.WriteLog(QStringLiteral("FTP: OK"));
    progressStep("MsgCheckDataOnServer", QStringLiteral(" FTP: --- %1 ---"));

    QStringList listing;
    if (!ftp_.List(FtpPath, listing)) {
        TheAppLog.WriteLog(QStringLiteral("FTP: ") + ftp_.LastError());
        errorStep("MsgDataVerifyError", QStringLiteral("!!! FTP: %1 !!!"));
        ftp_.Disconnect();
        ReportFailure(JobKind);
        return;
    }
    FileList = MatchLoggerFiles(listing, info_.FactoryNumb);
    const QString local = FileList.size() == 1 ? LocalLoggerFileName(FtpPath, FileList.first()) : QString();
    if (local.isEmpty()) {
        TheAppLog.WriteLog(QStringLiteral("FTP: %1 file(s) match %2.txt").arg(FileList.size()).arg(info_.FactoryNumb));
        errorStep("MsgNoDataFileFound", QStringLiteral("!!! FTP: %1 !!!"));
        ftp_.Disconnect();
        ReportFailure(JobKind);
        return;
    }
    DataFileName = local;
    const QString shown = PlainFileName(FileList.first());
    // The fetched path is the folder and the plain name, whatever path the listing gave.
    const QString remote = QStringLiteral("/") + FtpPath + QStringLiteral("/") + shown;
    const int sep = DataFileName.lastIndexOf(QLatin1Char('/'));
    if (sep > 0)
        QDir().mkdir(DataDir + DataFileName.left(sep));  // one level, as before
    const QString localPath = DataDir + DataFileName;

    progressStep("MsgReceivingData", QStringLiteral(" FTP: --- %1: "), true, shown + QStringLiteral(" ---"));
    qint64 bytes = 0;
    if (!ftp_.Download(remote, localPath, &bytes)) {
        TheAppLog.WriteLog(QStringLiteral("FTP: ") + ftp_.LastError());
        errorStep("MsgErrorRetrieveData", QStringLiteral("!!! FTP: %1 !!!"));
        progressStep("MsgDisconFromServer", QStringLiteral(" FTP: --- %1 ---"), false);
        if (!ftp_.Disconnect())
            errorStep("MsgDisconnectError", QStringLiteral("!!! FTP: %1 !!!"));
        ReportFailure(JobKind);
        return;
    }

    // The file on the server is deleted only after every record of it was stored, so the
    // session ends here and a new one deletes it after the import.
    progressStep("MsgDisconFromServer", QStringLiteral(" FTP: --- %1 ---"));
    if (!ftp_.Disconnect())
        errorStep("MsgDisErrorFromServer", QStringLiteral("!!! FTP: %1 !!!"));

    const int n = importStage(localPath);
    if (settings.DelData && n >= 0) {
        const QString kept = keptBecause(bytes);
        if (kept.isEmpty()) {
            progressStep("MsgDeleteDataOnServer", QStringLiteral(" FTP: --- %1 ---"));
            qint64 size = -1;
            QString why;
            if (!ftp_.Connect() || !ftp_.RemoteSize(remote, size))
                why = ftp_.LastError();
            else if (size != bytes)
                why = QStringLiteral("the file changed on the server (%1 bytes, %2 fetched)").arg(size).arg(bytes);
            else if (!ftp_.Delete(remote))
                why = ftp_.LastError();
            ftp_.Disconnect();
            if (!why.isEmpty()) {
                TheAppLog.WriteLog(QStringLiteral("FTP: ") + why);
                errorStep("MsgErrorDeleteData", QStringLiteral("!!! FTP: %1 !!!"));
            } else {
                letGo();
            }
        } else {
            keptStep(QStringLiteral("FTP"), kept);
        }
    }
    endJob();
}

QString TModBusFTP_Thread::keptBecause(qint64 size) const
{
    if (!lastRead_.reachedEnd)
        return status("MsgKeptNotRead");
    if (lastRead_.errorLines > 0)
        return status("MsgStrWithErrors") + QStringLiteral(": ") + QString::number(lastRead_.errorLines);
    if (lastRead_.storeFailed)
        return status("MsgKeptNotStored");
    if (size != lastRead_.bytesRead)
        return status("MsgKeptFileChanged");
    return {};
}

void TModBusFTP_Thread::keptStep(const QString &who, const QString &why)
{
    const QString st = status("MsgDataKept") + QStringLiteral(" (") + why + QStringLiteral(")");
    Status = st;
    TheAppLog.WriteLog(QStringLiteral("!!! ") + who + QStringLiteral(": ") + st + QStringLiteral(" !!!"));
    ImportStep s;
    // The node keeps the result and says beside it why the data stays.
    s.StatusText = resultStatus_ + kStatusSeparator + st;
    s.Summary = QStringLiteral(" !!! ") + st + QStringLiteral(" !!!") + kLf;
    HandOver([this, s] { isink_->Step(job_, s); });
}

int TModBusFTP_Thread::importStage(const QString &path)
{
    const QString st = status("MsgImportingDataToDb");
    step(st, true, QStringLiteral(" --- ") + st + QStringLiteral(" ---") + kLf + kLf,
         QStringLiteral(" ") + QString::number(ConnectKindIndex(info_.ConnectionKind)) + QStringLiteral(": --- ") + st
             + QStringLiteral(" ---"));
    const int n = ImportDataFile(path);
    if (n < 0) {
        errorStep("MsgErrorOpenDataFile", QStringLiteral("!!! FTP: %1 !!!"));
        return n;
    }
    ImportResultInfo r;
    r.Count = n;
    r.Present = lastRead_.present;
    r.Lines = lastRead_.lines;
    r.ErrorLines = lastRead_.errorLines;
    Status = status("MsgImportedRecords");
    // Records stored by an earlier import (the same file again) are said apart.
    const QString present = r.Present > 0 ? QStringLiteral("; ") + status("MsgAlreadyStored") + QStringLiteral(": ")
                                                + QString::number(r.Present)
                                          : QString();
    r.StatusText = kStatusSeparator + Status + QStringLiteral(": ") + QString::number(n) + present;
    TheAppLog.WriteLog(QStringLiteral(" FTP: ОК ") + Status + QStringLiteral(": ") + QString::number(n) + present);
    r.Summary = QStringLiteral(" OK") + kLf + kLf + QStringLiteral(" ") + Status + QStringLiteral(": ")
                + QString::number(n) + kLf
                + (r.Present > 0 ? QStringLiteral("  ") + status("MsgAlreadyStored") + QStringLiteral(": ")
                                       + QString::number(r.Present) + kLf
                                 : QString())
                + QStringLiteral("  ") + status("MsgStrWithoutErrors")
                + QStringLiteral(": ") + QString::number(r.Lines - r.ErrorLines) + kLf + QStringLiteral("  ")
                + status("MsgStrWithErrors") + QStringLiteral(": ") + QString::number(r.ErrorLines) + kLf;
    bool deleteChecked = false;
    HandOver([this, r, &deleteChecked] { deleteChecked = isink_->Result(job_, r); });
    resultShown_ = true;
    resultStatus_ = r.StatusText;

    // A file device's data file is emptied only when every line of it was read and stored
    // (or was stored already) and nothing was added to it meanwhile.
    if (info_.ConnectionKind == ConnectKind::File && deleteChecked) {
        const QString kept = keptBecause(QFileInfo(path).size());
        if (kept.isEmpty()) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                TheAppLog.WriteLog(QStringLiteral("FILE: cannot empty ") + path + QStringLiteral(": ") + f.errorString());
            else
                letGo();
        } else {
            keptStep(QStringLiteral("FILE"), kept);
        }
    }
    return n;
}

void TModBusFTP_Thread::letGo()
{
    const qint64 now = WallClockNowMs();
    // The counts this file added are carried from now on (their bound counts from here).
    StampImportCarry(lastRead_.carry, now);
    std::erase_if(lastRead_.carry.times, [now](const auto &t) { return t.second.carriedAt < now - kImportCarryKeptMs; });
    const auto was = carried_->find(info_.DeviceIdx);
    const bool changed = was == carried_->end() ? !lastRead_.carry.Empty() : !(was->second == lastRead_.carry);
    if (lastRead_.carry.Empty())
        carried_->erase(info_.DeviceIdx);
    else
        (*carried_)[info_.DeviceIdx] = std::move(lastRead_.carry);
    // The second pass of the hour may come after a restart.
    if (changed && !carriedFile_.isEmpty())
        SaveImportCarry(carriedFile_, *carried_, info_.ModelDevices, now);
}

void TModBusFTP_Thread::endJob()
{
    if (HandOver([this] { isink_->EndJob(job_); }))
        jobHeld_ = false;
}

int ImportSink::Records(const RequestEntry &job, const std::vector<ImportChunkItem> &chunk, bool &failed, bool &cancel,
                        std::shared_ptr<StoreOutcome> &pending)
{
    (void)pending;  // null: each record is stored by Record; a sink that batches the chunk sets it
    int stored = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
        stored += Record(job, chunk[i].Progress, chunk[i].Record, failed, cancel);
        if (cancel) {
            if (i + 1 < chunk.size())
                failed = true;  // read but not stored: the file must stay
            break;
        }
    }
    return stored;
}

void TModBusFTP_Thread::ReportFailure(int32_t jobKind)
{
    (void)jobKind;  // the sink reads the job's kind from the job itself
    if (HandOver([this] { isink_->ReportFailure(job_); }))
        jobHeld_ = false;
}

namespace {

// Feeds the reader's records to the sink, one hand-over per chunk of records.
class WorkerRecordSink : public LoggerRecordSink {
public:
    using Hand = std::function<bool(std::function<void()>)>;
    WorkerRecordSink(ImportSink *sink, const RequestEntry &job, const QString &statusText,
                     std::atomic<bool> &stopFlag, Hand hand, std::function<bool()> ending)
        : sink_(sink), job_(job), statusText_(statusText), stopFlag_(stopFlag), hand_(std::move(hand)),
          workerEnding_(std::move(ending))
    {
    }
    bool StopRequested() override { return cancel_ || ending_ || stopFlag_.load(); }
    void Progress(int lines, int total) override
    {
        progress_.Lines = lines;
        progress_.Total = total;
        const int step = std::max(1, total / 100);
        const int before = lines - 1;  // ImportLines before it counts this record
        progress_.NodeUpdate = before % step == 0;
        progress_.Percent = std::min(before / step, 100);
        progress_.StatusText = statusText_;
    }
    int Store(const LoggerRecord &record, bool &failed) override
    {
        chunk_.push_back({progress_, record});
        stores_ += record.ops.size();
        if (chunk_.size() < size_t(kImportChunkRecords) && stores_ < size_t(kImportChunkStores))
            return 0;
        return Flush(failed);
    }
    int Flush(bool &failed) override
    {
        if (chunk_.empty())
            return 0;
        int stored = 0;
        bool cancel = false;
        std::shared_ptr<StoreOutcome> pending;
        const bool handed = hand_([&] { stored = sink_->Records(job_, chunk_, failed, cancel, pending); });
        chunk_.clear();
        stores_ = 0;
        if (!handed) {
            ending_ = true;
            failed = true;
            return 0;
        }
        cancel_ = cancel;
        // The next chunk goes over while this one waits for its commit; only a long
        // queue of them is waited for here.
        if (!outcomes_.Add(std::move(pending), stored, workerEnding_))
            ending_ = true;
        return stored;
    }
    // Waits for the commits of every chunk handed over. True when all of them were
    // committed whole; shortfall: values counted as stored that were not; present: those
    // whose record the database had already.
    bool Settle(int64_t &shortfall, int64_t &present)
    {
        outcomes_.WaitAll(workerEnding_);
        shortfall = outcomes_.Shortfall();
        present = outcomes_.Present();
        return !outcomes_.Failed();
    }
    // A cancel or an end came before every record read was stored (a chunk is read whole
    // before it is handed over).
    bool CutShort() const { return cancel_ || ending_; }
    void LineGivenUp(int lineNumber, const LoggerRecord &record) override
    {
        TheAppLog.WriteLog(QStringLiteral("Import: line %1 given up: %2").arg(lineNumber).arg(record.error));
    }

private:
    ImportSink *sink_;
    const RequestEntry &job_;
    QString statusText_;
    std::atomic<bool> &stopFlag_;
    Hand hand_;
    ImportProgress progress_;
    std::vector<ImportChunkItem> chunk_;
    size_t stores_ = 0;
    bool cancel_ = false;
    bool ending_ = false;
    std::function<bool()> workerEnding_;  // the worker is ending: nothing is waited out
    StoreOutcomes outcomes_;
};

} // namespace

int TModBusFTP_Thread::ImportDataFile(const QString &path)
{
    lastRead_ = LoggerReadResult();
    QFile file(path);
    if (path.isEmpty() || QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return -1;
    Status = status("MsgImportingDataToDb");
    WorkerRecordSink sink(
        isink_, job_, kStatusSeparator + Status, stopFlag_,
        [this](std::function<void()> fn) { return HandOver(std::move(fn)); }, [this] { return Ending(); });
    const auto seed = carried_->find(info_.DeviceIdx);
    lastRead_ = ReadLoggerData(file, info_.SaveToDB, dateFormat_, sink,
                               seed != carried_->end() ? &seed->second : nullptr);
    if (sink.CutShort())
        lastRead_.reachedEnd = false;
    // The count and the file's fate wait for every commit of the file. A chunk whose
    // commit failed was counted and logged by the store; its values are not in the count
    // and the file is kept.
    int64_t shortfall = 0, present = 0;
    if (!sink.Settle(shortfall, present))
        lastRead_.storeFailed = true;
    lastRead_.stored -= int(std::min<int64_t>(shortfall, lastRead_.stored));
    // The count is of the rows this import added; the records found stored are told apart.
    lastRead_.present = int(std::min<int64_t>(present, lastRead_.stored));
    lastRead_.stored -= lastRead_.present;
    return lastRead_.stored;
}
