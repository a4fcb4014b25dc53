/*
 * Reads a logger's record archive over Modbus. ReadInfo first checks the device's identity and
 * reads its channel count, capacity and used count, and derives the value size and the largest
 * frame. ReadRecords then sends raw function-3 requests that address records rather than
 * registers, checks each reply with CheckReply and passes the records decoded by DecodeRecords to
 * the caller's Store hook, advancing ReadState.NextRecord. Erase clears the archive. LoadSaved and
 * StoreSaved keep each device's frame size and resume point in an ini section between sessions.
 */
#include "comm/tools/ArchiveFrames.h"
#include "comm/tools/ToolLine.h"
#include "comm/LoggerMemory.h"
#include "core/Managers.h"
#include "core/Modbus.h"

#include "core/ComPort.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace Archive {

int ValueSize(int storedType)
{
    // Two bytes per register word of the stored type.
    return 2 * WordsPerValueOf(storedType);
}

int RecordSize(int valueSize, int channels)
{
    // Negative inputs give 0, which DecodeRecords and ReadRecords treat as unusable. Example:
    // valueSize 4 and 3 channels give 6 + 12 = 18 bytes.
    if (valueSize < 0 || channels < 0)
        return 0;
    return 6 + valueSize * channels;
}

int MaxRecordsPerFrame(int buffSize, int valueSize, int channels)
{
    // Computed in long long so that a large channel count cannot overflow int before the size
    // check.
    const long long size = 6 + (long long)valueSize * channels;
    if (valueSize <= 0 || channels < 0 || buffSize <= 5 || size > kMaxFrameBytes)
        return 0;
    // The five bytes taken from buffSize are the non-record bytes of an RTU reply: address,
    // function, count and two CRC bytes. Example: buffSize 256 with 38-byte records gives 251 / 38
    // = 6.
    long long n = (long long)(buffSize - 5) / size;
    // The cap also binds when the device's buffer is larger than libmodbus accepts. Example:
    // buffSize 100 with 14-byte records gives 95 / 14 = 6, under the cap of 251 / 14 = 17.
    const long long fit = kMaxFrameBytes / size;
    if (n > fit)
        n = fit;
    return int(n);
}

std::vector<uint8_t> BuildRequest(int busAddress, uint32_t record, int records)
{
    // Example: record 1 gives start 300, sent as bytes 0x01 0x2C; any record above 65236 pushes
    // start past 0xFFFF and is refused.
    const uint32_t start = record + kRecordAddressOffset;
    if (busAddress < 0 || busAddress > 255 || record < 1 || start > 0xFFFF || records < 1 || records > 0xFFFF)
        return {};
    // The count field holds records, not registers; both 16-bit fields are big-endian.
    return {uint8_t(busAddress), 0x03, uint8_t(start >> 8), uint8_t(start & 0xFF), uint8_t(records >> 8),
            uint8_t(records & 0xFF)};
}

Check CheckReply(const uint8_t *reply, int length, bool tcp, int busAddress, int expectedBytes)
{
    // For TCP, p is moved to the unit identifier, the last header byte, so that p[0] is always the
    // address byte.
    const int off = tcp ? 6 : 0;
    if (!reply || length < off + 2)
        return Check::BadSize;
    const uint8_t *p = reply + off;
    if (p[0] != uint8_t(busAddress))
        return Check::BadAddress;
    if (p[1] != 0x03)
        return Check::BadFunction;
    // The byte count must equal the whole frame's record bytes, and the buffer must hold them
    // plus, for RTU, two CRC bytes.
    if (length < off + 3 || p[2] != expectedBytes || length < off + 3 + expectedBytes + (tcp ? 0 : 2))
        return Check::BadSize;
    if (!tcp) {
        // The CRC comes low byte first, right after the record bytes.
        const uint16_t crc = uint16_t(p[3 + expectedBytes] | (p[4 + expectedBytes] << 8));
        if (!CheckCrc16(p, 3 + expectedBytes, crc))
            return Check::BadCrc;
    }
    return Check::Ok;
}

QString CheckKey(Check c)
{
    switch (c) {
    case Check::BadAddress:
        return QStringLiteral("MsgReqAmountMemoryUse2");
    case Check::BadFunction:
        return QStringLiteral("MsgReqMemUsedInvalidFunction");
    case Check::BadSize:
        return QStringLiteral("MsgReqMemUsedIncorrectSize");
    case Check::BadCrc:
        return QStringLiteral("MsgReqMemUsedCSIncorrect");
    case Check::Ok:
        break;
    }
    // Ok has no message key: an empty string.
    return {};
}

QDateTime RecordStampToDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second)
{
    return ::RecordStampToDateTime(year, month, day, hour, minute, second);
}

QString StampText(const std::array<uint8_t, 6> &s)
{
    // Pads to two digits, so 5 becomes "05".
    const auto two = [](int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    // Byte order in the stamp is year, month, day, hour, minute, second; the text puts the day
    // first.
    return two(s[2]) + QLatin1Char('.') + two(s[1]) + QLatin1Char('.') + QString::number(2000 + s[0]) +
           QLatin1Char(' ') + two(s[3]) + QLatin1Char(':') + two(s[4]) + QLatin1Char(':') + two(s[5]);
}

std::vector<Record> DecodeRecords(const uint8_t *data, int bytes, int count, int valueSize, int channels)
{
    std::vector<Record> out;
    const int size = RecordSize(valueSize, channels);
    // Fewer than two bytes per value would leave no register to decode, so nothing is returned.
    if (!data || size <= 0 || valueSize < 2)
        return out;
    // Stops at count records or at the last record that fits wholly in bytes, whichever comes
    // first, so a short buffer gives fewer records.
    for (int i = 0; i < count && (i + 1) * size <= bytes; ++i) {
        const uint8_t *r = data + i * size;
        Record rec;
        // An empty record keeps a zeroed stamp, an invalid Time and no Values, yet still takes its
        // place so that record numbers stay aligned.
        if (r[0] == 0xFF || r[0] == 0x99) {
            rec.Empty = true;
            out.push_back(std::move(rec));
            continue;
        }
        for (size_t b = 0; b < rec.Stamp.size(); ++b)
            rec.Stamp[b] = r[b];
        rec.Time = RecordStampToDateTime(uint16_t(r[0] + 2000), r[1], r[2], r[3], r[4], r[5]);
        for (int k = 0; k < channels; ++k) {
            const uint8_t *v = r + 6 + k * valueSize;
            std::vector<uint16_t> words;
            // Each value is split into valueSize / 2 words, high byte first.
            for (int w = 0; w < valueSize / 2; ++w)
                words.push_back(uint16_t((v[2 * w] << 8) | v[2 * w + 1]));
            rec.Values.push_back(std::move(words));
        }
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<std::pair<const char *, const char *>> ReadTexts()
{
    return {
        {"MsgFrameSizeError", "Размер кадра архива недопустим"},
        {"MsgStopReading", "Чтение остановлено"},
        {"MsgNoAnswMemory", "Нет ответа от прибора"},
        {"MsgTheDeviceMemoryRead", "Память прибора считана"},
        {"MsgReqAmountMemoryUse2",
         "Запрос использованного объема памяти. Повреждены входящие данные (неверный адрес прибора в сети)"},
        {"MsgReqMemUsedInvalidFunction", "Запрос использованного объема памяти. Повреждены входящие данные (неверная функция)"},
        {"MsgReqMemUsedIncorrectSize", "Запрос использованного объема памяти. Повреждены входящие данные (неверный размер)"},
        {"MsgReqMemUsedCSIncorrect", "Запрос использованного объема памяти. Повреждены входящие данные (Ошибка CRC)"},
    };
}

namespace {

// Waits for the answer's first byte in short steps, so that a stop is seen while the
// device is silent; once bytes come the library reads the whole frame. The answer's
// time-out counts from before the request (a port record's line waits for the answer as
// the request goes out, and ends that wait at a stop as well). A stop gives -1 with errno
// ETIMEDOUT: the answer may still come, and the line waits for it before its next request.
int receiveUnlessStopped(modbus_t *ctx, uint8_t *reply, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool()> &stopped, bool &wasStopped)
{
    using Clock = std::chrono::steady_clock;
    const int fd = modbus_get_socket(ctx);
    // Without a stop hook or a socket descriptor, the blocking library receive with its own
    // time-out is used.
    if (!stopped || fd < 0)
        return modbus_receive_confirmation(ctx, reply);
    constexpr int kStepMs = 20;
    for (;;) {
        if (stopped()) {
            wasStopped = true;
            errno = ETIMEDOUT;
            return -1;
        }
        // Clamped at 0, so a passed deadline still gives one zero-length poll before the time-out
        // is reported.
        const auto left = std::max<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
        pollfd pf{fd, POLLIN, 0};
        const int r = ::poll(&pf, 1, int(std::min<long long>(left, kStepMs)));
        if (r > 0)
            return modbus_receive_confirmation(ctx, reply);  // the frame has begun
        // An interrupted poll loops again; any other poll error is returned with poll's errno.
        if (r < 0 && errno != EINTR)
            return -1;
        // Only a poll that found nothing after the deadline reports the time-out; a shorter step
        // that found nothing loops.
        if (r == 0 && left == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

}  // namespace

ReadResult ReadRecords(ToolLine &line, ReadState &s, const ReadHooks &h)
{
    ReadResult res;
    // The texts of ReadTexts(), by key.
    const auto text = [&](const QString &key) {
        QString def;
        for (const auto &[k, d] : ReadTexts())
            if (key == QLatin1String(k))
                def = QString::fromUtf8(d);
        return h.Text ? h.Text(key, def) : def;
    };
    const auto now = [&] { return h.Now ? h.Now() : QString(); };
    const int recordSize = RecordSize(s.ValueSize, s.Channels);
    // Example: 18-byte records at 6 per frame expect 108 record bytes in each reply.
    const int expected = recordSize * s.RecordsPerFrame;
    // A frame that holds no record, or more than a reply can carry, never advances.
    if (s.RecordsPerFrame < 1 || s.Channels < 0 || s.ValueSize < 2 || expected > kMaxFrameBytes) {
        res.End = ReadEnd::Refused;
        res.Status = now() + QStringLiteral(": ") + text(QStringLiteral("MsgFrameSizeError"));
        return res;
    }
    const bool tcp = line.IsTcp();
    // Counts consecutive unanswered frames; a good answer resets it.
    int silent = 0;
    for (;;) {
        if (h.Stopped && h.Stopped()) {
            res.End = ReadEnd::Stopped;
            res.Status = now() + QStringLiteral(": ") + text(QStringLiteral("MsgStopReading")) +
                         QLatin1Char('\n');
            break;
        }
        // The same NextRecord is asked again after a silent frame, so no record is skipped.
        const std::vector<uint8_t> req = BuildRequest(line.Address(), s.NextRecord, s.RecordsPerFrame);
        if (req.empty()) {
            res.End = ReadEnd::Refused;
            res.Status = now() + QStringLiteral(": ") + text(QStringLiteral("MsgFrameSizeError"));
            break;
        }
        if (h.Wait)
            h.Wait(line.RequestDelay());
        uint8_t reply[MODBUS_MAX_ADU_LENGTH];
        int got = -1;
        int err = 0;
        bool stopped = false;
        // Dialogue runs the exchange on the tool's line; err keeps errno for the status text
        // whatever the outcome.
        const bool answered = line.Dialogue([&](modbus_t *ctx) {
            // A device that answered after the time-out leaves its reply on the line; taken
            // for this frame's answer it would shift every frame after it by one.
            modbus_flush(ctx);
            const auto deadline = std::chrono::steady_clock::now()
                                  + std::chrono::microseconds(WaitIntervalTimeoutUs(line.AnswerTimeout()));
            const AnswerWaitStop stopWait(h.Stopped);
            errno = 0;
            if (modbus_send_raw_request(ctx, req.data(), int(req.size())) == -1) {
                err = errno;
                return false;
            }
            got = receiveUnlessStopped(ctx, reply, deadline, h.Stopped, stopped);
            err = errno;
            // libmodbus gives 0 for an RTU reply from another address; the bytes are
            // there for the address check.
            return got >= 0;
        });
        // The stop hook is asked again at the top of the loop, which ends the read with the stop
        // message.
        if (stopped)
            continue;  // told at the top of the loop
        // The status begins with the library's text for the last errno, even after a good frame.
        QString status = QString::fromLocal8Bit(modbus_strerror(err)) + QStringLiteral(": ");
        if (!answered) {
            status += text(QStringLiteral("MsgNoAnswMemory"));
            // Tested before the increment: frames 1 to 11 continue, and the 12th consecutive
            // silent frame ends the read with silent at 12.
            const bool last = silent > kMaxSilentFrames - 2;
            ++silent;
            status += QStringLiteral(" (") + QString::number(silent) + QLatin1Char(')');
            res.Status = status;
            res.SilentFrames = silent;
            if (last) {
                res.End = ReadEnd::NoAnswer;
                break;
            }
            continue;
        }
        silent = 0;
        // A count of 0 leaves the true length unknown, so the whole buffer is passed and
        // CheckReply reaches the address check.
        const int length = got > 0 ? got : int(sizeof reply);
        const Check c = CheckReply(reply, length, tcp, line.Address(), expected);
        if (c != Check::Ok) {
            status += text(CheckKey(c));
            res.Status = status;
            res.End = ReadEnd::BadReply;
            break;
        }
        const uint32_t first = s.NextRecord;
        // Advanced before Store is called, so a frame that overshoots EndRecord still completes
        // the read.
        s.NextRecord += uint32_t(s.RecordsPerFrame);
        const bool complete = s.NextRecord >= s.EndRecord;
        // Record bytes follow the address, function and count bytes, after the TCP header when
        // present.
        const uint8_t *records = reply + (tcp ? 6 : 0) + 3;
        if (h.Store)
            h.Store(first, DecodeRecords(records, expected, s.RecordsPerFrame, s.ValueSize, s.Channels), complete);
        if (!complete) {
            if (h.Idle)
                h.Idle();
            continue;
        }
        res.End = ReadEnd::Complete;
        res.Status = now() + QStringLiteral(": ") + text(QStringLiteral("MsgTheDeviceMemoryRead"));
        break;
    }
    return res;
}

}  // namespace Archive

#include "platform/IniFile.h"

namespace Archive {

// Each step returns early with a message on failure, leaving Ready false; the registers are read
// in a fixed order: identity, channels, capacity, used.
Info ReadInfo(ToolLine &line, int factoryId, const MemoryRegisters &mem, int describedChannels,
              int firstChannelType, int buffSize)
{
    Info info;
    const auto msg = [&](const char *key, const char *def) {
        info.Messages.emplace_back(QString::fromLatin1(key), QString::fromUtf8(def));
    };
    uint16_t w = 0;
    if (!line.ReadRegisters(0, 1, &w)) {
        msg("MsgErrorReceivingData", "Ошибка при приеме данных");
        return info;
    }
    info.IdentityRead = true;
    info.IdentityOk = int(w) == factoryId;
    if (!info.IdentityOk) {
        msg("MsgIdentWithExpected", "Несовпадение запрошенного идентификатора с ожидаемым");
        return info;
    }
    // A negative register address means the device has no memory description.
    if (mem.Channels < 0 || mem.Capacity < 0 || mem.Used < 0) {
        msg("MsgNoDescMemory", "Не удается выполнить операцию: Нет файла описания памяти для данного прибора");
        return info;
    }
    if (!line.ReadRegisters(mem.Channels, 1, &w)) {
        msg("MsgQueryNumbChannels", "Запрос количества каналов. Повреждены входящие данные");
        return info;
    }
    const int archived = w;
    // Fewer described channels than archived stops the reading, since records could not be
    // decoded; more described channels are cut down to the archived count and the reading goes on
    // with a warning.
    if (describedChannels == archived) {
        info.Channels = describedChannels;
    } else if (describedChannels < archived) {
        info.Channels = describedChannels;
        msg("MsgNumbChannelsLess", "Количество запрашиваемых каналов меньше действительно установленных");
        return info;
    } else {
        info.Channels = archived;
        msg("MsgNumbChannelsMore", "Количество запрашиваемых каналов больше действительно установленных");
    }
    // Every channel's values are sized by the first channel's type.
    info.ValueSize = ValueSize(firstChannelType);
    info.MaxPerFrame = MaxRecordsPerFrame(buffSize, info.ValueSize, info.Channels);
    if (info.MaxPerFrame < 1) {
        msg("MsgFrameSizeError", "Размер кадра архива недопустим");
        return info;
    }
    if (!line.ReadRegisters(mem.Capacity, 1, &w)) {
        msg("MsgReqAmountMemory", "Запрос общего объема памяти. Повреждены входящие данные");
        return info;
    }
    info.Capacity = w;
    if (!line.ReadRegisters(mem.Used, 1, &w)) {
        msg("MsgReqAmountMemoryUse1", "Запрос использованного объема памяти. Повреждены входящие данные");
        return info;
    }
    info.Used = w;
    info.Ready = true;
    return info;
}

int UsagePercent(int used, int capacity)
{
    if (capacity <= 0 || used < 0)
        return 0;
    // Example: 300 used of 1000 gives 30; a used count above capacity gives 100.
    const long long p = (long long)used * 100 / capacity;
    return p > 100 ? 100 : int(p);
}

EraseResult Erase(ToolLine &line, int usedRegister, const std::function<void(int ms)> &wait)
{
    EraseResult r;
    // The write's result is recorded but does not stop the sequence.
    r.Written = line.WriteRegister(usedRegister, 1);
    if (wait)
        wait(line.AnswerTimeout());
    // The device erases meanwhile; a read of its identity and a pause let it settle
    // before the count is checked.
    uint16_t w = 0;
    // Its result is ignored; only the later count read decides success.
    line.ReadRegisters(0, 1, &w);
    if (wait)
        wait(kEraseSettleMs);
    // Remaining stays -1 when the count cannot be read, and EraseResult::Ok is then false.
    r.CountRead = line.ReadRegisters(usedRegister, 1, &w);
    if (r.CountRead)
        r.Remaining = w;
    return r;
}

Saved LoadSaved(const IniFile &ini, int deviceIdx, int maxPerFrame)
{
    const QString section = QString::number(deviceIdx);
    Saved s;
    // A maxPerFrame below 1 is treated as 1, so the saved frame size is never below one record.
    const int maxFrame = maxPerFrame < 1 ? 1 : maxPerFrame;
    s.RecordPerFrame = ini.ReadInteger(section, QStringLiteral("RecordPerFreame"), maxFrame);
    // Out-of-range values fall back to the largest frame, not to 1.
    if (s.RecordPerFrame < 1 || s.RecordPerFrame > maxFrame)
        s.RecordPerFrame = maxFrame;
    s.LastRecordRead = ini.ReadInteger(section, QStringLiteral("LastRecordReaded"), 1);
    // A resume point that would not fit the 16-bit record field falls back to the first record.
    if (s.LastRecordRead < 1 || s.LastRecordRead > 0xFFFF)
        s.LastRecordRead = 1;
    s.ContinueRead = ini.ReadBool(section, QStringLiteral("ContinueRead"), false);
    return s;
}

// Writes the same three keys LoadSaved reads, in the device's section.
void StoreSaved(IniFile &ini, int deviceIdx, const Saved &s)
{
    const QString section = QString::number(deviceIdx);
    ini.WriteInteger(section, QStringLiteral("LastRecordReaded"), s.LastRecordRead);
    ini.WriteInteger(section, QStringLiteral("RecordPerFreame"), s.RecordPerFrame);
    ini.WriteBool(section, QStringLiteral("ContinueRead"), s.ContinueRead);
}

}  // namespace Archive
