#pragma once

// Device parameters as the parameter editor reads, shows, checks, writes and files
// them: register words by stored type, texts of the value controls, range checks of
// typed values, the key filter and the texts of parameter files. GUI-free.

#include <QString>

#include <cstdint>
#include <vector>

namespace Param {

// What the editor needs of one register's description.
struct Info {
    int RegId = 0;
    int Type = 1;
    double Divider = 1.0;
    bool OrderHi = false;
    bool FormatIntel = false;
    bool ReadOnly = false;
    int Size = 1;  // text registers: characters
};

struct Value {
    int32_t Int = 0;      // types 1, 2, 3 and any other
    QString Text;         // type 4
    int32_t Int32 = 0;    // type 5
    uint32_t UInt32 = 0;  // type 6
    float Float = 0;      // type 7
    double Double = 0;    // type 11
    bool operator==(const Value &) const = default;
};

// Registers one value occupies: 4 for type 11, 2 for 5..7, Size for 4, else 1.
int WordCount(const Info &r);

// Decodes the words read from the device; floats are rounded to trunc(Divider)
// decimals, halves away from zero. False for a float or double that is not finite.
bool Decode(const Info &r, const uint16_t *words, int count, Value &out);
// The words that write the value, in register order.
std::vector<uint16_t> Encode(const Info &r, const Value &v);

// Text of the value control (decimal separator sep). firstChannelParam: the first
// parameter of a channel category, where a device error code shows "---".
QString DisplayText(const Info &r, const Value &v, QChar sep, bool firstChannelParam = false);

enum class Parse { Stored, Ignored, NotANumber, OutOfRange, TooLong, NotWhole };
// Turns a typed text into a value (types 1, 2, 4, 5, 6, 7, 11). "." and "," (and sep)
// are decimal separators. Types 1 and 2 hold the number times the divider: "0,29" with
// divider 100 is 29. Empty text and "-" are Ignored; other texts that are no number
// NotANumber; numbers the register cannot hold (after its divider) OutOfRange; a part
// of a register unit ("0,295" with divider 100, "1.5" in a 32-bit integer) NotWhole,
// never cut. out is set only when Stored.
Parse FromText(const Info &r, const QString &text, QChar sep, Value &out);

// The key filter: whether a typed character may go into the value control. "." and ","
// are both the decimal separator, whatever sep (the interface's) is.
bool KeyAccepted(const Info &r, const QString &currentText, QChar key, QChar sep);

// Text of the value in a parameter file: numbers with '.', singles and doubles with the
// fewest digits that read back as the same number.
QString FileText(const Info &r, const Value &v);
// Reads a parameter file value; out unchanged and false when it is no valid value of
// the register (garbage, out of range).
bool FromFileText(const Info &r, const QString &text, Value &out);

// The value of the kind the register type uses equal in a and b.
bool SameValue(const Info &r, const Value &a, const Value &b);

// Rounds x to n decimals, halves away from zero; false when not finite.
bool RoundDecimals(double x, int n, double &out);

}  // namespace Param
