#include "comm/ImportCarry.h"

#include "core/SysVars.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace {

const QByteArray kHeader = QByteArrayLiteral("ZARVI import carry 2");
// The first form: no time of the carrying import on its lines.
const QByteArray kHeaderFirst = QByteArrayLiteral("ZARVI import carry 1");

std::atomic<WallClockFn> wallClock{nullptr};
// A few devices' entries of one hour: anything larger is not ours.
constexpr qint64 kMaxFileSize = 1 << 20;
constexpr int kMaxChannels = 4096;

QByteArray timeText(qint64 wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
}

// Date and time apart: a wall-clock time is no instant of the local zone.
bool parseTime(const QByteArray &token, qint64 &wallMs)
{
    if (token.size() != 23 || token[10] != 'T')
        return false;
    const QDate date = QDate::fromString(QString::fromLatin1(token.left(10)), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(QString::fromLatin1(token.mid(11)), QStringLiteral("HH:mm:ss.zzz"));
    if (!date.isValid() || !time.isValid())
        return false;
    wallMs = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    return true;
}

// A time the local zone repeats, with the end of its span as the reader numbers it.
bool repeatedTime(qint64 wallMs, qint64 spanEnd)
{
    qint64 start = 0, end = 0;
    return LocalRepeatedSpan(QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).date(), start, end) && wallMs >= start
           && wallMs < end && spanEnd == end;
}

bool longPast(qint64 carriedAt, qint64 nowWallMs)
{
    return carriedAt < nowWallMs - kImportCarryKeptMs;
}

// One line of the file into its device's carry; false for nonsense. carriedAt: the time of
// the carrying import for the first form (which does not hold it), else 0.
bool takeLine(const QByteArray &line, qint64 carriedAt, qint64 nowWallMs, ImportCarried &out)
{
    const QList<QByteArray> tokens = line.simplified().split(' ');
    const int fixed = carriedAt != 0 ? 4 : 5;
    if (tokens.size() < fixed + 1)
        return false;
    bool okDevice = false, okChannels = false;
    const int device = tokens[0].toInt(&okDevice);
    const int channels = tokens[1].toInt(&okChannels);
    if (!okDevice || device <= 0 || !okChannels || channels < 1 || channels > kMaxChannels
        || tokens.size() != fixed + channels)
        return false;
    LoggerCarry::Counts counts;
    qint64 time = 0;
    if (!parseTime(tokens[2], time) || !parseTime(tokens[3], counts.spanEnd) || !repeatedTime(time, counts.spanEnd))
        return false;
    counts.carriedAt = carriedAt;
    // A carrying import later than now by more than the bound: no clock of ours wrote it.
    if (carriedAt == 0
        && (!parseTime(tokens[4], counts.carriedAt) || counts.carriedAt > nowWallMs + kImportCarryKeptMs))
        return false;
    for (int j = 0; j < channels; ++j) {
        bool ok = false;
        const int n = tokens[fixed + j].toInt(&ok);
        if (!ok || n < 0)
            return false;
        counts.values.push_back(n);
    }
    const auto it = out.find(device);
    if (it != out.end() && (it->second.channels != channels || it->second.times.count(time)))
        return false;
    if (longPast(counts.carriedAt, nowWallMs))
        return true;
    LoggerCarry &carry = out[device];
    carry.channels = channels;
    carry.times.emplace(time, std::move(counts));
    return true;
}

qint64 systemWallClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
}

} // namespace

QString ImportCarryPath()
{
    return DataDir + QStringLiteral("ImportCarry.txt");
}

qint64 WallClockNowMs()
{
    const WallClockFn clock = wallClock.load();
    return clock ? clock() : systemWallClock();
}

void SetWallClock(WallClockFn clock)
{
    wallClock.store(clock);
}

void StampImportCarry(LoggerCarry &carry, qint64 nowWallMs)
{
    for (auto &[time, counts] : carry.times)
        if (counts.carriedAt == 0)
            counts.carriedAt = nowWallMs;
}

ImportCarried LoadImportCarry(const QString &path, qint64 nowWallMs)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // What was said is not said again at the next start: the file is written anew with
    // what is sound (none of it when nothing is, which removes it).
    const auto anew = [&](const ImportCarried &sound) {
        file.close();
        if (QFileInfo(path).isFile())
            SaveImportCarry(path, sound, {}, nowWallMs);
        return sound;
    };
    // The values of a repeated hour may be taken as stored already: said whatever LogEvents says.
    const auto ignored = [&](const QString &why) {
        TheAppLog.WriteLoss(QStringLiteral("!!! Import carry: %1 ignored: %2 !!!").arg(path, why));
        return anew({});
    };
    // A folder, a pipe or a device in its place: a pipe would hold the start when read, a
    // device never end.
    if (!QFileInfo(path).isFile())
        return ignored(QStringLiteral("not a file"));
    if (file.size() > kMaxFileSize)
        return ignored(QStringLiteral("%1 bytes, not a carry file").arg(file.size()));
    if (!file.open(QIODevice::ReadOnly))
        return ignored(file.errorString());
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QByteArray header = lines.first().trimmed();
    if (header != kHeader && header != kHeaderFirst)
        return ignored(QStringLiteral("not a carry file"));
    // The first form was written by the import that carried its newest entry, or later.
    qint64 firstFormAt = 0;
    if (header == kHeaderFirst) {
        const QDateTime written = QFileInfo(file).lastModified();
        firstFormAt = std::min(written.toMSecsSinceEpoch() + qint64(written.offsetFromUtc()) * 1000, nowWallMs);
    }
    ImportCarried out;
    int dropped = 0;
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty() && !takeLine(lines[i], firstFormAt, nowWallMs, out))
            ++dropped;
    if (dropped > 0) {
        TheAppLog.WriteLoss(QStringLiteral("!!! Import carry: %1 line(s) of %2 dropped: nonsense values !!!").arg(dropped).arg(path));
        return anew(out);
    }
    return out;
}

bool SaveImportCarry(const QString &path, const ImportCarried &carried, const std::vector<int> &modelDevices,
                     qint64 nowWallMs)
{
    QByteArray text;
    for (const auto &[device, carry] : carried) {
        if (!modelDevices.empty() && std::find(modelDevices.begin(), modelDevices.end(), device) == modelDevices.end())
            continue;
        for (const auto &[time, counts] : carry.times) {
            const qint64 carriedAt = counts.carriedAt != 0 ? counts.carriedAt : nowWallMs;
            if (longPast(carriedAt, nowWallMs) || counts.values.size() != size_t(carry.channels))
                continue;
            text += QByteArray::number(device) + ' ' + QByteArray::number(carry.channels) + ' ' + timeText(time) + ' '
                    + timeText(counts.spanEnd) + ' ' + timeText(carriedAt);
            for (int n : counts.values)
                text += ' ' + QByteArray::number(n);
            text += '\n';
        }
    }
    const bool ok = text.isEmpty() ? !QFile::exists(path) || QFile::remove(path)
                                   : WriteFileAtomic(path, kHeader + '\n' + text, false);
    if (!ok)
        TheAppLog.WriteLoss(QStringLiteral("!!! Import carry: cannot write %1 !!!").arg(path));
    return ok;
}
