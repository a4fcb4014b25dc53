#pragma once

// How the scheme's live refresh turns register words into what a widget shows, and a
// command into the words it writes. Works on copies of the description's registers, so
// it runs on the serial worker's thread without touching the model.

#include <QString>

#include <cstdint>
#include <vector>

// One register of a device description as the refresh needs it.
struct SchemeRegisterData {
    bool Present = false;  // the widget has this register linked
    int RegId = -1;        // Modbus address
    int StoredType = 0;
    double Divider = 1.0;
    bool OrderHi = false;
    bool FormatIntel = false;
    int Size = 1;                 // registers of a text register
    std::vector<int> ItemValues;  // ITEM_VALUE of each named value, in order
};

// Registers one read of the register takes: Size for text (1 .. 256), 2 for types 5..7,
// 4 for 11, else 1.
int SchemeReadCount(const SchemeRegisterData &reg);

// The result of one decode. Each decode starts from a fresh one, so nothing of another
// widget's value can show through.
struct DecodedValue {
    double Value = 0;
    bool Alarm = false;  // an error code, or (channels) outside the working range
    QString ErrorText;   // "Off", "Err.1" .. "Err.10"
    QString Text;        // the number, or the error text
};

enum class DecodeOutcome {
    Number,     // Value and Text hold the number
    ErrorCode,  // the device answered an error code: Alarm, ErrorText and Text set
    Failed,     // a single or double value could not be rounded (not finite, too large)
};

// words: at least four (the read's words, zero-padded).
DecodeOutcome DecodeRegisterValue(const SchemeRegisterData &reg, const uint16_t *words, DecodedValue &out);
// As above; a number outside [lo, hi] (the limits themselves are good) sets Alarm.
DecodeOutcome DecodeChannelValue(const SchemeRegisterData &reg, float rangeHi, float rangeLo, const uint16_t *words,
                                 DecodedValue &out);
// "Off" for 0x7FF0, "Err.1" .. "Err.10" for 0x7FF1 .. 0x7FFA.
QString SchemeErrorText(int code);

// The index of the first named value equal to value truncated toward zero; -1 when none
// matches, when there are none, or when the truncated value is -1.
int SchemeItemIndex(const std::vector<int> &itemValues, double value);
// value truncated toward zero, within the int range (-1 for a value that is not a number).
int SchemeTruncated(double value);

// The windows-1251 code of a character ('?' for one it does not have).
uint8_t Cp1251Code(char16_t c);
// Longest text a write carries: its characters and the terminating 0 fill 256 registers.
constexpr int kSchemeMaxText = 255;
// The words that write a register: for a text register (type 4) one word per character,
// its windows-1251 code sign-extended to 16 bits, and a 0; for every other type the low
// 16 bits of value. False for a text longer than kSchemeMaxText (words left empty).
bool SchemeWriteWords(int storedType, int32_t value, const QString &text, std::vector<uint16_t> &words);
// The words that make the register hold a slider's position, so that the read gives the
// position back: the inverse of DecodeRegisterValue. Integer types hold position x
// Divider rounded to the nearest whole (a text register its first word, as it is read),
// single and double values the position itself; words in the register's word and byte
// order. False (words left empty) when the scaled value is outside the type's range or
// would read back as a device error code.
bool SchemeSetPointWords(const SchemeRegisterData &reg, int position, std::vector<uint16_t> &words);
