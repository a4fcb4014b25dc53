#pragma once

// Page records: the text form of one element in a page file and in the undo journal.
//
//   object TRzLabel
//     Left=24
//     Caption=Насос 1
//     Font.Size=18
//   end
//
// UTF-8, one line per stored property part, every stored property of the element's class
// in its table order. Texts escape backslash and control characters; pictures are base64
// PNG. Records of earlier versions left out values equal to the declared default and
// empty texts; a part a record does not name is read as its declared default.

#include "scheme/ElementClasses.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <utility>
#include <vector>

class QIODevice;
class QObject;

// The longest line a reader takes (a picture of kMaxPictureBytes in base64 fits).
constexpr qsizetype kMaxRecordLine = 96 * 1024 * 1024;
// Places and sizes a record may give; anything else is a damaged record.
constexpr int kMaxCoordinate = 32767;

QByteArray WriteElementRecord(const ElementClass &cls, const QObject *element);

struct RecordText {
    QString ClassName;  // as the opening line names it (for text that is no record: its start)
    std::vector<std::pair<QByteArray, QByteArray>> Values;  // key, encoded value
    bool Damaged = false;  // cut short, a malformed or overlong line, or text that is no record
};

// Reads the records of a page file (or of one journal step) one after the other.
class RecordReader {
public:
    explicit RecordReader(QIODevice *in) : in_(in) {}
    // The next record; false at the end of the input.
    bool Next(RecordText &record);

private:
    bool readLine(QByteArray &line, bool &tooLong);
    QIODevice *in_;
    QByteArray pushedBack_;
    QByteArray chunk_;
    bool hasPushedBack_ = false;
};

// The first record of a text (a journal step); a damaged record when there is none.
RecordText ReadElementRecord(const QByteArray &text);

// What the pictures of one scheme, all its pages together, may take in memory once
// decoded. A page file of a few megabytes can name pictures of gigabytes; those beyond
// the budget are left out.
constexpr qint64 kSchemePictureBudget = 256LL * 1024 * 1024;

struct PictureBudget {
    qint64 Remaining = kSchemePictureBudget;
    // The pictures left out, in the order they were met.
    std::vector<QSize> LeftOut;
};

// Checks every value of the record against the element's class and, when all fit, sets
// them through the element's setters in the table's order. False with the reason (and
// the element untouched) when a key is unknown, a value does not parse or a place or
// size is out of range. With a budget, a picture larger than what remains of it is read
// as no picture and listed in it; the element is made all the same.
bool ApplyElementRecord(const ElementClass &cls, const RecordText &record, QObject *element, QString *why = nullptr,
                        PictureBudget *budget = nullptr);
