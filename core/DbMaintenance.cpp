#include "core/DbMaintenance.h"

#include <initializer_list>
#include <utility>

namespace {

bool runDeletions(const FbConnectParams &db, std::initializer_list<std::pair<const char *, FbParams>> statements,
                  QString *error, int64_t *firstAffected)
{
    FbAttachment att;
    if (!att.Open(db)) {
        if (error)
            *error = att.LastError();
        return false;
    }
    FbTransaction tr(&att, FbTransaction::Kind::ConcurrencyWrite);
    bool first = true;
    for (const auto &[sql, params] : statements) {
        FbStatement q(&att, &tr);
        if (!q.Exec(QString::fromLatin1(sql), params)) {
            if (error)
                *error = q.LastError();
            tr.Rollback();
            return false;
        }
        if (first && firstAffected)
            *firstAffected = q.AffectedRows();
        first = false;
    }
    if (!tr.Commit()) {
        if (error)
            *error = tr.LastError();
        tr.Rollback();
        return false;
    }
    att.Close();
    return true;
}

}  // namespace

bool DeleteMeasurementsBefore(const FbConnectParams &db, const QDateTime &t, QString *error, int64_t *deleted)
{
    if (!t.isValid()) {
        if (error)
            *error = QStringLiteral("no valid date");
        return false;
    }
    return runDeletions(db,
                        {{"DELETE FROM LOG WHERE LOG_TIME < ?", {t}},
                         {"DELETE FROM ERRORS_LOG WHERE ERR_END < ?", {t}}},
                        error, deleted);
}

bool DeleteAllMeasurements(const FbConnectParams &db, QString *error)
{
    return runDeletions(db, {{"DELETE FROM DOMAINS", {}}, {"DELETE FROM ERRORS_LOG", {}}}, error, nullptr);
}
