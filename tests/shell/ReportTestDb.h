#pragma once

// A measurement database for the report tests: both databases made by the program's own
// code in the test's folder and opened through TheDatabase, with rows added by bound
// statements, and the tools the PDF checks need (poppler-utils).

#include "core/Db.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/ChildProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

namespace ReportTestDb {

// Creates and opens the databases; error code texts in Russian.
inline bool Open()
{
    IniFile ini(SettingsIniPath);
    ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QStringLiteral("Русский"));
    ini.WriteBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), false);
    ini.UpdateFile();
    return ModelTestDb::Create(DatabasePath, DescriptorsPath) && TheDatabase.Open();
}

inline int AddDomain(const QString &name, const QString &description)
{
    return ModelTestDb::Insert(
        QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, 1) RETURNING DOMAIN_IDX"),
        {name, description});
}

inline int AddDevice(int domain, const QString &shortName, const QString &type = QStringLiteral("ТРМ-202"),
                     const QString &description = QStringLiteral("Котел 1"), const QString &port = QStringLiteral("COM3"),
                     int address = 16, const QDateTime &lastActive = QDateTime(QDate(2026, 3, 5), QTime(23, 0)),
                     int factoryId = ModelTestDb::kTypeThreeChannels)
{
    return ModelTestDb::Insert(
        QStringLiteral("INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, "
                       "COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, LAST_ACTIVE, TREE_ORDER) "
                       "VALUES (?, ?, ?, ?, 'SN-7', ?, ?, ?, 60, 0, 2, ?, 1) RETURNING DEVICE_IDX"),
        {int32_t(domain), type, shortName, description, int32_t(factoryId), int32_t(address), port, lastActive});
}

// A channel; id 0 takes the generator's key.
inline int AddChannel(int device, int number, const QString &name, int id = 0)
{
    FbParams p = {int32_t(device), int32_t(number), name, QStringLiteral("к") + QString::number(number)};
    QString sql = QStringLiteral("INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, NAME_SHORT, MEASURE_UNIT, TREE_ORDER");
    if (id) {
        sql += QStringLiteral(", CHANNEL_IDX) VALUES (?, ?, ?, ?, '°C', 1, ?) RETURNING CHANNEL_IDX");
        p.push_back(int32_t(id));
    } else {
        sql += QStringLiteral(") VALUES (?, ?, ?, ?, '°C', 1) RETURNING CHANNEL_IDX");
    }
    return ModelTestDb::Insert(sql, p);
}

// count values of a channel from start, one every step seconds, in one transaction.
inline bool AddValues(int channel, const QDateTime &start, int count, int step, const std::function<double(int)> &value)
{
    FbAttachment &att = ModelTestDb::Attach();
    FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
    FbStatement st(&att, &tra);
    if (!st.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)")))
        return false;
    for (int i = 0; i < count; ++i)
        if (!st.Execute({int32_t(channel), value(i), start.addSecs(qint64(i) * step)}))
            return false;
    return tra.Commit();
}

inline int AddError(int channel, const QDateTime &start, const std::optional<QDateTime> &end, int code)
{
    return ModelTestDb::Insert(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) "
                                              "VALUES (?, ?, ?, ?, 0) RETURNING ERRS_IDX"),
                               {int32_t(channel), start, end ? FbValue(*end) : FbValue(std::monostate()), int32_t(code)});
}

// Holds back every new attachment to the measurement database in its connect trigger
// while the gate is held, so that a report's preparation (which attaches on its own) is
// sure to be running, waiting at its start, until the gate opens. The hold is a row lock
// taken by a thread of its own: the gate can be opened while the window's thread waits
// for the preparation.
class AttachGate {
public:
    // The gate table and the connect trigger (through the program's connection, which is
    // attached already and so not held back).
    static bool Install()
    {
        FbAttachment &att = ModelTestDb::Attach();
        return att.ExecuteImmediate(QStringLiteral("CREATE TABLE TEST_GATE (N INTEGER)")) &&
               att.ExecuteImmediate(QStringLiteral("INSERT INTO TEST_GATE (N) VALUES (0)")) &&
               att.ExecuteImmediate(QStringLiteral("CREATE TRIGGER T_TEST_GATE ON CONNECT AS BEGIN "
                                                   "IN AUTONOMOUS TRANSACTION DO UPDATE TEST_GATE SET N = N + 1; END"));
    }
    ~AttachGate()
    {
        if (opener_.joinable())
            opener_.join();
        Open();
    }
    // Takes the row lock; true once it is held.
    bool Close()
    {
        const FbConnectParams params = Database::MeasurementParams();
        thread_ = std::thread([this, params] {
            FbAttachment att;
            bool held = att.Open(params);
            FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
            {
                FbStatement st(&att, &tra);
                held = held && st.Exec(QStringLiteral("UPDATE TEST_GATE SET N = N + 1"));
            }
            std::unique_lock<std::mutex> lock(mutex_);
            state_ = held ? State::Held : State::Failed;
            changed_.notify_all();
            changed_.wait(lock, [this] { return state_ == State::Opening; });
            lock.unlock();
            tra.Rollback();
            att.Close();
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::Starting; });
        return state_ == State::Held;
    }
    // Lets the attachments through (from any thread); waits for the holder to end.
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = State::Opening;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    // Opens the gate from a thread of its own: for a window's thread that goes on to wait
    // for the preparation.
    void OpenSoon()
    {
        opener_ = std::thread([this] { Open(); });
    }

private:
    enum class State { Starting, Held, Failed, Opening };
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    std::thread thread_;
    std::thread opener_;
};

// Copies the shipped templates into the program's Report folder.
inline void CopyShippedTemplates()
{
    const QString src = qEnvironmentVariable("ZARVI_SOURCE_DIR") + QStringLiteral("/report");
    QDir().mkpath(ReportDir);
    for (const QString &f : QDir(src).entryList({QStringLiteral("*.tpl")}, QDir::Files)) {
        QFile::remove(ReportDir + f);
        ASSERT_TRUE(QFile::copy(src + QLatin1Char('/') + f, ReportDir + f)) << f.toStdString();
    }
}

// Runs a poppler-utils tool and waits for its end; a missing tool fails the test with
// what to install. A ChildProcess, not QProcess: the threaded tests read PDFs too.
inline bool Poppler(const QString &tool, const QStringList &args)
{
    if (QStandardPaths::findExecutable(tool).isEmpty()) {
        ADD_FAILURE() << tool.toStdString() << " is missing: install poppler-utils (scripts/deps.sh)";
        return false;
    }
    ChildProcess p;
    int code = -1;
    if (!p.Start(tool, args, QStringLiteral("/dev/null")) || !p.WaitForFinished(600000, &code) || code != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed on " << args.join(QLatin1Char(' ')).toStdString();
        return false;
    }
    return true;
}

// The text of a PDF, pages separated by form feeds (pdftotext -layout).
inline QString PdfText(const QString &path)
{
    const QString text = path + QStringLiteral(".txt");
    QFile::remove(text);
    if (!Poppler(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, text}))
        return QString();
    QFile f(text);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline int PdfPages(const QString &text) { return int(text.count(QLatin1Char('\f'))); }

}  // namespace ReportTestDb
