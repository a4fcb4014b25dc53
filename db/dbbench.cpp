// zarvi-dbbench [count]: values stored per second through Database::AddLogValue alone
// (one commit per value), through AddLogValue in store batches of 8 values (one polling
// job of an eight-channel device) and of 256 values (an import chunk), against the same
// rows inserted in one transaction with one prepared statement; then the same batches
// handed to the store writer thread (Database::StoreThread): the time the caller spends
// handing them over, and the time until the writer has committed them all; import chunks
// of 256 as the import hands them over (their commits awaited behind, at most
// StoreOutcomes::kInFlight at a time, all before the end), and the same chunks with each
// commit waited for before the next is handed over (as imports did before). Not a test:
// it prints figures.
//
// The embedded engine is always measured. With ZARVI_DBBENCH_SERVER set to a server's
// folder ("host/port:/folder/") and ZARVI_DBBENCH_PASSWORD to SYSDBA's password there,
// the same batches then run through that server in the same run (the bench test
// tests/db/fbserver_bench_fb_test.cpp starts a server of its own for it).

#include "core/Db.h"
#include "core/SysVars.h"
#include "db/DbSchema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Figures {
    double single = 0, batch8 = 0, batch256 = 0, prepared = 0;  // seconds
    // The store writer: hand-over (the caller's time) and until committed.
    double writer8Hand = 0, writer8 = 0, writer256Hand = 0, writer256 = 0, writerChunks = 0, writerChunksEach = 0;
};

// Creates the databases under prefix (a local folder or a server's folder), opens them
// through Database and stores count values each way.
bool measure(const QString &prefix, bool server, const QString &password, int count, Figures &f)
{
    DatabaseUser = QStringLiteral("SYSDBA");
    DatabasePassword = password;
    DatabasePath = prefix + QStringLiteral("KLDBase.fdb");
    DescriptorsPath = prefix + QStringLiteral("Descriptors.fdb");
    QString error;
    const bool made = server ? DbSchema::CreateMeasurementDatabase(Database::MeasurementParams(), &error)
                                   && DbSchema::CreateDescriptionsDatabase(Database::DescriptionsParams(), &error)
                             : DbSchema::CreateMissing(prefix, DatabaseUser, password, nullptr);
    if (!made) {
        std::fprintf(stderr, "cannot create the databases in %s: %s\n", qPrintable(prefix), qPrintable(error));
        return false;
    }
    if (!TheDatabase.Open()) {
        std::fprintf(stderr, "cannot open the database %s\n", qPrintable(DatabasePath));
        return false;
    }
    const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        if (TheDatabase.AddLogValue(1, t0.addSecs(i), 20.0 + i * 0.01) != 1)
            return false;
    f.single = double(timer.nsecsElapsed()) / 1e9;

    // Batches of per values. With the store writer, handed: the caller's time, and the
    // result the time until all is stored. Awaited: each batch's commit is awaited as an
    // import's chunk (Import: behind, as the import does; Each: before the next batch).
    enum class Awaited { No, Import, Each };
    auto batched = [&](int channel, int per, Awaited awaited, double *handed) {
        timer.restart();
        StoreOutcomes outcomes;
        for (int i = 0; i < count;) {
            StoreBatch batch;
            int values = 0;
            for (; values < per && i < count; ++values, ++i)
                if (TheDatabase.AddLogValue(channel, t0.addSecs(i), 20.0 + i * 0.01) != 1)
                    return -1.0;
            std::shared_ptr<StoreOutcome> outcome;
            if (!batch.CommitTracked(outcome))
                return -1.0;
            if (awaited == Awaited::Each && outcome && !(outcome->Wait() && outcome->Committed))
                return -1.0;
            if (awaited == Awaited::Import)
                outcomes.Add(outcome, values);
        }
        if (!outcomes.WaitAll() || outcomes.Failed())
            return -1.0;
        if (handed)
            *handed = double(timer.nsecsElapsed()) / 1e9;
        TheDatabase.FlushStores();
        return double(timer.nsecsElapsed()) / 1e9;
    };
    f.batch8 = batched(3, 8, Awaited::No, nullptr);
    f.batch256 = batched(4, 256, Awaited::No, nullptr);
    if (f.batch8 < 0 || f.batch256 < 0)
        return false;

    timer.restart();
    {
        FbStatement st(TheDatabase.Connection.get(), TheDatabase.WriteTransaction.get());
        if (!st.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)")))
            return false;
        for (int i = 0; i < count; ++i)
            if (!st.Execute({int32_t(2), 20.0 + i * 0.01, t0.addSecs(i)}))
                return false;
    }
    if (!TheDatabase.WriteTransaction->Commit())
        return false;
    f.prepared = double(timer.nsecsElapsed()) / 1e9;
    TheDatabase.Close();

    TheDatabase.StoreThread = true;
    if (!TheDatabase.Open() || !TheDatabase.StoresThreaded()) {
        std::fprintf(stderr, "cannot open the database %s with its store writer\n", qPrintable(DatabasePath));
        return false;
    }
    const int64_t lost = TheDatabase.LostValues;
    f.writer8 = batched(5, 8, Awaited::No, &f.writer8Hand);
    f.writer256 = batched(6, 256, Awaited::No, &f.writer256Hand);
    f.writerChunks = batched(7, 256, Awaited::Import, nullptr);
    f.writerChunksEach = batched(8, 256, Awaited::Each, nullptr);
    const bool allStored = TheDatabase.LostValues == lost;
    TheDatabase.Close();
    TheDatabase.StoreThread = false;
    if (f.writer8 < 0 || f.writer256 < 0 || f.writerChunks < 0 || f.writerChunksEach < 0 || !allStored) {
        std::fprintf(stderr, "the store writer lost values\n");
        return false;
    }
    return true;
}

void print(const char *engine, int count, const Figures &f)
{
    std::printf("%s, %d values:\n", engine, count);
    std::printf("  one commit per value: %.3f s, %.0f values/s\n", f.single, count / f.single);
    std::printf("  store batches of 8:   %.3f s, %.0f values/s\n", f.batch8, count / f.batch8);
    std::printf("  store batches of 256: %.3f s, %.0f values/s\n", f.batch256, count / f.batch256);
    std::printf("  one transaction:      %.3f s, %.0f values/s\n", f.prepared, count / f.prepared);
    std::printf("  ratio: %.1f\n", f.single / f.prepared);
    std::printf("  store writer, batches of 8:   %.3f s, %.0f values/s (handed over in %.3f s); %.2f of one transaction\n",
                f.writer8, count / f.writer8, f.writer8Hand, f.prepared / f.writer8);
    std::printf("  store writer, batches of 256: %.3f s, %.0f values/s (handed over in %.3f s); %.2f of one transaction\n",
                f.writer256, count / f.writer256, f.writer256Hand, f.prepared / f.writer256);
    std::printf("  store writer, import chunks of 256, commits awaited behind (up to %zu): %.3f s, %.0f values/s; "
                "%.2f of one transaction\n",
                StoreOutcomes::kInFlight, f.writerChunks, count / f.writerChunks, f.prepared / f.writerChunks);
    std::printf("  store writer, import chunks of 256, each waited for: %.3f s, %.0f values/s; %.2f of one transaction\n",
                f.writerChunksEach, count / f.writerChunksEach, f.prepared / f.writerChunksEach);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    QTemporaryDir dir;
    Figures embedded;
    if (!measure(dir.path() + QStringLiteral("/Data/"), false, QString(), count, embedded))
        return 1;
    print("embedded engine", count, embedded);

    const QString server = qEnvironmentVariable("ZARVI_DBBENCH_SERVER");
    if (server.isEmpty())
        return 0;
    Figures remote;
    if (!measure(server, true, qEnvironmentVariable("ZARVI_DBBENCH_PASSWORD"), count, remote))
        return 1;
    print(qPrintable(QStringLiteral("server ") + server.section(QLatin1Char(':'), 0, 0)), count, remote);
    return 0;
}
