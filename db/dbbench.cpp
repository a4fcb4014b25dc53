// zarvi-dbbench [count]: values stored per second on the embedded engine, through
// Database::AddLogValue alone (one commit per value), through AddLogValue in store
// batches of 8 values (one polling job of an eight-channel device) and of 256 values (an
// import chunk), against the same rows inserted in one transaction with one prepared
// statement. Not a test: it prints figures.

#include "core/Db.h"
#include "core/SysVars.h"
#include "db/DbSchema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/Data/");
    if (!DbSchema::CreateMissing(data, QStringLiteral("SYSDBA"), QString(), nullptr)) {
        std::fprintf(stderr, "cannot create the databases in %s\n", qPrintable(data));
        return 1;
    }
    DatabasePath = data + QStringLiteral("KLDBase.fdb");
    DescriptorsPath = data + QStringLiteral("Descriptors.fdb");
    DatabaseUser = QStringLiteral("SYSDBA");
    if (!TheDatabase.Open()) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        if (TheDatabase.AddLogValue(1, t0.addSecs(i), 20.0 + i * 0.01) != 1)
            return 1;
    const double single = double(timer.nsecsElapsed()) / 1e9;

    auto batched = [&](int channel, int per) {
        timer.restart();
        for (int i = 0; i < count;) {
            StoreBatch batch;
            for (int k = 0; k < per && i < count; ++k, ++i)
                if (TheDatabase.AddLogValue(channel, t0.addSecs(i), 20.0 + i * 0.01) != 1)
                    return -1.0;
            if (!batch.Commit())
                return -1.0;
        }
        return double(timer.nsecsElapsed()) / 1e9;
    };
    const double batch8 = batched(3, 8);
    const double batch256 = batched(4, 256);
    if (batch8 < 0 || batch256 < 0)
        return 1;

    timer.restart();
    {
        FbStatement st(TheDatabase.Connection.get(), TheDatabase.WriteTransaction.get());
        if (!st.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)")))
            return 1;
        for (int i = 0; i < count; ++i)
            if (!st.Execute({int32_t(2), 20.0 + i * 0.01, t0.addSecs(i)}))
                return 1;
    }
    if (!TheDatabase.WriteTransaction->Commit())
        return 1;
    const double batch = double(timer.nsecsElapsed()) / 1e9;
    TheDatabase.Close();

    std::printf("values: %d\n", count);
    std::printf("one commit per value: %.3f s, %.0f values/s\n", single, count / single);
    std::printf("store batches of 8:   %.3f s, %.0f values/s\n", batch8, count / batch8);
    std::printf("store batches of 256: %.3f s, %.0f values/s\n", batch256, count / batch256);
    std::printf("one transaction:      %.3f s, %.0f values/s\n", batch, count / batch);
    std::printf("ratio: %.1f\n", single / batch);
    return 0;
}
