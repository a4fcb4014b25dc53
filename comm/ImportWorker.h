#pragma once

// TModBusFTP_Thread: the data-logger import worker. It serves the import ring: for an
// FTP device it fetches the logger file from the server into the per-user data folder,
// for a file device it takes the file its settings name, and it reads the file with
// ImportDataFile. The FTP dialogue and the file reading run on the worker's thread;
// every step's report, the stores of every chunk of records and the end of every job
// are handed to the user-interface thread through an ImportSink by one blocking call each.

#include "comm/FtpClient.h"
#include "comm/LoggerFile.h"
#include "comm/ModbusWorkers.h"
#include "core/ConnectKind.h"
#include "core/RequestRing.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

struct StoreOutcome;

// What the worker needs of a job's device, copied on the user-interface thread.
struct ImportJobInfo {
    bool Valid = false;          // false: the device is gone, the job is dropped
    ConnectKind ConnectionKind = ConnectKind::Serial;  // a file or FTP device
    int DeviceIdx = 0;           // settings section "DEVICE_" + key
    QString FactoryNumb;         // names the logger file on the server
    std::vector<bool> SaveToDB;  // per channel of the description, hidden ones included
    // The database ids of the model's devices: the carried counts of others are not kept
    // (empty: not told, all are kept).
    std::vector<int> ModelDevices;
};

// One reported step (see TModBusFTP_Thread): the device's status text (when UpdateNode)
// and a piece of its import summary.
struct ImportStep {
    bool UpdateNode = true;
    QString StatusText;  // the status mark + the step's text
    QString Summary;     // appended to the device's ImportSummary
};

// Progress of the file being read, with the record that was just read.
struct ImportProgress {
    int Lines = 0;        // records read so far (the progress bar's parts complete)
    int Total = 0;        // line feeds of the file (the progress bar's total)
    bool NodeUpdate = false;  // once per hundredth of the file: node text with percentage
    int Percent = 0;
    QString StatusText;   // the status mark + the import text
};

// One record handed over with the progress after it was read.
struct ImportChunkItem {
    ImportProgress Progress;
    LoggerRecord Record;
};

// Records handed over together: at most this many, and no more once their stores reach
// kImportChunkStores (the stores of one hand-over commit together; with the store writer
// the chunks waiting for it may share a commit).
inline constexpr int kImportChunkRecords = 128;
inline constexpr int kImportChunkStores = 256;

// The result of one file.
struct ImportResultInfo {
    int Count = 0;            // values stored (rows added)
    int Present = 0;          // values whose record was stored already
    int Lines = 0;            // TZARVI_MAIN::ImportLines
    int ErrorLines = 0;       // TZARVI_MAIN::ImportErrorLines
    QString StatusText;       // the status mark + "MsgImportedRecords" + ": " + Count (and the present ones)
    QString Summary;          // the result lines
};

// The user-interface side of the worker. Every call runs on the user-interface thread
// while the worker waits.
class ImportSink {
public:
    virtual ~ImportSink() = default;
    // Job start: the device's StatusText empty, ImportSummary one line end, the device
    // panel's list box of the job cleared. Info of a device that is gone: Valid false.
    virtual ImportJobInfo BeginJob(const RequestEntry &job) = 0;
    virtual void Step(const RequestEntry &job, const ImportStep &step) = 0;
    // The progress, then the record's stores in order. Returns how many values were
    // stored; failed is set when a store did not succeed, cancel when the device's
    // CancelImport is set.
    virtual int Record(const RequestEntry &job, const ImportProgress &progress, const LoggerRecord &record,
                       bool &failed, bool &cancel) = 0;
    // A chunk of records in file order, as the worker hands them over. By default Record
    // for each until one reports a cancel; the records after it are not stored and count
    // as failed (so the file is kept). Returns the values stored, or handed over to the
    // store writer: then pending is its outcome, which the worker waits for (all of a
    // file's before its result is reported and the file let go).
    virtual int Records(const RequestEntry &job, const std::vector<ImportChunkItem> &chunk, bool &failed,
                        bool &cancel, std::shared_ptr<StoreOutcome> &pending);
    // The result of a file that could be read (node, summary, progress bar complete,
    // Countdown 1). Returns the device panel's DeleteDataFile check.
    virtual bool Result(const RequestEntry &job, const ImportResultInfo &result) = 0;
    // End of a job that was not failed: refresh of the selected node, FailureCount 0,
    // InImportQueue 0, the request timer of a timer job on again while the stop flag is
    // clear, the import buttons back.
    virtual void EndJob(const RequestEntry &job) = 0;
    // TModBusFTP_Thread::ReportFailure (job kind): run instead of EndJob.
    virtual void ReportFailure(const RequestEntry &job) = 0;
    // A job that ends without EndJob or ReportFailure: dropped from the ring because the
    // stop flag is set, or cut short at shutdown. Runs on the worker's thread, or on the
    // user-interface thread once the worker has ended: it may only release what the job
    // holds (the device's pending-job count).
    virtual void JobDropped(const RequestEntry &job) { (void)job; }
};

// The texts of the steps, [ModBusFTP] of the language file; read on the user-interface
// thread (the language file belongs to it).
QHash<QString, QString> LoadImportTexts();

class TModBusFTP_Thread : public ModbusWorker {
public:
    // What each device's files let go carry to its next file, by the device's settings
    // section; used by the worker's thread alone, kept by its owner across workers.
    using Carried = std::map<int, LoggerCarry>;
    // Created on the user-interface thread; started with start(). carried: null for the
    // worker's own. carriedFile: where a change of them is saved (see ImportCarry.h) to be
    // loaded by the next start of the program; empty: kept in memory only.
    TModBusFTP_Thread(RequestRing &ring, std::atomic<bool> &stopFlag, ImportSink *sink, Carried *carried = nullptr,
                      const QString &carriedFile = QString());
    ~TModBusFTP_Thread() override;

    // Reads one data file of the job being served and stores it; the number of values
    // stored, or -1 when the file cannot be opened. Worker thread only.
    int ImportDataFile(const QString &path);

    int32_t JobKind = 0;
    // Jobs served to their end (observers, tests).
    int JobsServed() const { return served_.load(); }

protected:
    void run() override;

private:
    void serve(const RequestEntry &job);
    void ftpJob();
    void fileJob();
    // Import stage; returns the stored count or -1.
    int importStage(const QString &path);
    void endJob();
    void ReportFailure(int32_t jobKind);

    // Why the file just read must stay (empty: every line of it was read and stored, or
    // was stored already, and it still has the size read); size: the file's size now.
    QString keptBecause(qint64 size) const;
    // The file stays: the log, the summary and the device's status say why.
    void keptStep(const QString &who, const QString &why);
    // The file just read was emptied or deleted: what it held at repeated times goes on
    // to the device's next file.
    void letGo();
    QString text(const char *key) const;
    void progressStep(const char *key, const QString &logLine, bool updateNode = true, const QString &extra = {});
    void errorStep(const char *key, const QString &logLine, const QString &summaryPrefix = QStringLiteral(" !!! "),
                   const QString &summarySuffix = QStringLiteral(" !!!"));
    void step(const QString &status, bool updateNode, const QString &summary, const QString &logLine);
    QString status(const char *key) const { return text(key); }

    ImportSink *isink_;
    FtpClient ftp_;
    QStringList FileList;
    QString FtpPath;
    QString DataFileName;
    QString Status;

    // The job being served.
    RequestEntry job_;
    ImportJobInfo info_;
    QHash<QString, QString> texts_;
    LoggerDateFormat dateFormat_;
    LoggerReadResult lastRead_;
    bool resultShown_ = false;
    QString resultStatus_;  // the result's status text, once shown
    bool jobHeld_ = false;  // the job's pending count is still ours to release
    Carried ownCarried_;
    Carried *carried_;
    QString carriedFile_;
    std::atomic<int> served_{0};
};

// Names of a listing that match the device's file mask (FactoryNumb + ".txt", with the
// "*" and "?" of server masks, case ignored). Only the plain name of each entry counts.
QStringList MatchLoggerFiles(const QStringList &listing, const QString &factoryNumb);

// The local place of a fetched file: "<folder>/<name>" relative to the data folder, the
// folder being the plain name of the FTP folder's last part (none for the root) and the
// name the plain name of the listed entry; empty when no usable name is left. Nothing
// from the server can lead outside the data folder.
QString LocalLoggerFileName(const QString &ftpPath, const QString &listedName);

// The date form of a device's logger files: "LoggerDateFormat" of its settings section,
// the fixed default when missing or not a usable form.
LoggerDateFormat LoggerDateFormatOf(const class IniFile &ini, int deviceIdx);
