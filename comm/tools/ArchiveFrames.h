#pragma once

// Record archives in device memory: geometry, the raw function-3 frames that address
// records instead of registers, the checks of their replies, record decoding, and the
// frame loop of a read. GUI-free; the reader window drives it.

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class ToolLine;

namespace Archive {

// Record r (from 1) is asked for at holding-register address r + 299.
constexpr int kRecordAddressOffset = 299;
// Records in a reply: libmodbus takes at most 256 bytes of an RTU reply and 260 of a
// TCP one, so the records of one frame may fill 251 bytes (one-byte count 255).
constexpr int kMaxFrameBytes = 251;
// Consecutive frames without answer that end a read.
constexpr int kMaxSilentFrames = 12;

// Bytes per channel value by the stored type of the first channel's register.
int ValueSize(int storedType);
// 6 stamp bytes and one value per channel.
int RecordSize(int valueSize, int channels);
// Largest records per frame for a device type's largest reply; 0 when not even one
// record fits (such an archive cannot be read).
int MaxRecordsPerFrame(int buffSize, int valueSize, int channels);

// The six request bytes: address, 0x03, start address (record + 299), records; empty
// when the numbers do not fit their fields.
std::vector<uint8_t> BuildRequest(int busAddress, uint32_t record, int records);

enum class Check { Ok, BadAddress, BadFunction, BadSize, BadCrc };
// Checks a reply as libmodbus returned it (length: bytes received; TCP replies carry a
// 7-byte header whose last byte is the unit identifier and no CRC).
Check CheckReply(const uint8_t *reply, int length, bool tcp, int busAddress, int expectedBytes);
// The language key of a failed check.
QString CheckKey(Check c);

// The wall-clock date-time of a record stamp, as a logger's memory gives it (its fields,
// in UTC: the hour a spring change skips is a time all the same); invalid when the date
// or time is impossible (such a record is no measurement).
QDateTime RecordStampToDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second);

struct Record {
    bool Empty = false;  // first byte 0xFF or 0x99
    std::array<uint8_t, 6> Stamp{};  // as read: year - 2000, month, day, hour, minute, second
    QDateTime Time;                  // wall clock; invalid for an impossible stamp
    // One entry per channel: valueSize / 2 big-endian registers in record order.
    std::vector<std::vector<uint16_t>> Values;
};
// A stamp as read, for the log: "dd.mm.yyyy hh:mm:ss" of its numbers, whatever they are.
QString StampText(const std::array<uint8_t, 6> &stamp);
// Decodes count records from the record bytes of a reply (after the byte count).
std::vector<Record> DecodeRecords(const uint8_t *data, int bytes, int count, int valueSize, int channels);

// One read of a record range, frame by frame.
struct ReadState {
    int RecordsPerFrame = 1;
    int ValueSize = 2;
    int Channels = 0;
    uint32_t NextRecord = 1;
    uint32_t EndRecord = 1;   // the read ends when NextRecord reaches it
};

struct ReadHooks {
    // True when the user stopped the read (asked before each frame, and while an answer
    // is awaited: a stop ends the wait at once, a frame already arriving is read whole).
    std::function<bool()> Stopped;
    // Waits the given milliseconds (the delay before a request).
    std::function<void(int ms)> Wait;
    // Lets pending window messages run between good frames.
    std::function<void()> Idle;
    // One good frame: first record of the frame and its decoded records; last tells
    // that this frame completes the read.
    std::function<void(uint32_t first, const std::vector<Record> &records, bool last)> Store;
    // Time text for status lines.
    std::function<QString()> Now;
    // Language text.
    std::function<QString(const QString &key, const QString &def)> Text;
};

enum class ReadEnd { Complete, Stopped, BadReply, NoAnswer, Refused };
struct ReadResult {
    ReadEnd End = ReadEnd::Refused;
    QString Status;     // the status line of the read
    int SilentFrames = 0;
};

// The frame loop; state.NextRecord is advanced by every good frame and is the first
// record not read when it returns (a complete read's last frame may run past the end).
ReadResult ReadRecords(ToolLine &line, ReadState &state, const ReadHooks &hooks);
// The language keys (with their defaults) the frame loop asks hooks.Text for.
std::vector<std::pair<const char *, const char *>> ReadTexts();

}  // namespace Archive

class IniFile;

namespace Archive {

// What the reader learns from the device before a read.
struct Info {
    bool IdentityRead = false;
    bool IdentityOk = false;
    int Channels = 0;        // channels per record used for decoding
    int ValueSize = 2;
    int MaxPerFrame = 0;
    int Capacity = -1;       // -1: not read
    int Used = -1;           // -1: not read
    bool Ready = false;      // a read may start
    // Language keys with their defaults, in order, for the message list.
    std::vector<std::pair<QString, QString>> Messages;
};

// Memory registers (addresses) of the device-memory set: channels per record,
// capacity, records stored (writing 1 there erases).
struct MemoryRegisters {
    int Channels = -1;
    int Capacity = -1;
    int Used = -1;
};

Info ReadInfo(ToolLine &line, int factoryId, const MemoryRegisters &mem, int describedChannels,
              int firstChannelType, int buffSize);

// Percentage of the archive in use; 0 when the capacity is 0 or unknown.
int UsagePercent(int used, int capacity);

struct EraseResult {
    bool Written = false;
    bool CountRead = false;
    int Remaining = -1;
    bool Ok() const { return Written && CountRead && Remaining == 0; }
};
constexpr int kEraseSettleMs = 1000;
// Writes 1 to the stored-count register, waits the answer time-out, reads holding
// register 0, waits kEraseSettleMs and reads the count again.
EraseResult Erase(ToolLine &line, int usedRegister, const std::function<void(int ms)> &wait);

// The reading state kept per device in the section named by the device key.
struct Saved {
    int RecordPerFrame = 1;
    int LastRecordRead = 1;
    bool ContinueRead = false;
};
// Loads the section (defaults: the largest records per frame, 1, false), clamped to
// what the device allows.
Saved LoadSaved(const IniFile &ini, int deviceIdx, int maxPerFrame);
void StoreSaved(IniFile &ini, int deviceIdx, const Saved &s);

}  // namespace Archive
