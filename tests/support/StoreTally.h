#pragma once

// What the tests of a program end compare: the store writer's counts the program writes
// (ZARVI_TEST_STORE_TALLY), the values its log says were not stored, and the LOG rows the
// measurement database holds.

#include "core/Db.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <cstdint>

// Handed over, stored, lost; end once the writer has ended.
struct StoreTally {
    int64_t handed = 0, stored = 0, lost = 0;
    bool end = false;
};

inline StoreTally ReadStoreTally(const QString &path)
{
    QFile f(path);
    StoreTally t;
    if (!f.open(QIODevice::ReadOnly))
        return t;
    const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
    if (parts.size() >= 3) {
        t.handed = parts[0].toLongLong();
        t.stored = parts[1].toLongLong();
        t.lost = parts[2].toLongLong();
        t.end = parts.size() > 3 && parts[3] == "end";
    }
    return t;
}

// The counts of the log lines that end a failure.
inline int64_t LoggedLostValues(const QString &log)
{
    int64_t n = 0;
    static const QRegularExpression count(QStringLiteral("(\\d+) values were not stored"));
    for (auto it = count.globalMatch(log); it.hasNext();)
        n += it.next().captured(1).toLongLong();
    return n;
}

// The LOG rows of the measurement database, read by an attachment of the test's own;
// -1 when it cannot be read.
// byIndex: the rows found through the time index, as the program's reads find them, rather
// than by a scan of the table's pages.
inline int64_t StoredLogRows(bool byIndex = false)
{
    FbAttachment att;
    if (!att.Open(Database::MeasurementParams()))
        return -1;
    FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&att, &tr);
    const QString sql = byIndex ? QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME >= TIMESTAMP '1900-01-01 00:00:00' "
                                                 "PLAN (LOG INDEX (IDX_LOG_TIME))")
                                : QStringLiteral("SELECT COUNT(*) FROM LOG");
    return q.Query(sql) && q.Fetch() ? q.AsInt64(0) : -1;
}
