/*
 * Writes an element's stored properties as a page record, reads records back from a device, and
 * applies a parsed record to an element. WriteElementRecord walks the class table's properties and
 * each property's leaves. RecordReader splits the input into RecordText pieces, marking anything
 * malformed as damaged rather than stopping. ApplyElementRecord checks every key and value before
 * it sets anything, fills unnamed parts from declared defaults, and writes each property in table
 * order. A PictureBudget passed to it is charged only when a record applies.
 */
#include "scheme/PageRecords.h"
#include "scheme/PropertyValues.h"

#include <QBuffer>
#include <QIODevice>
#include <QImage>
#include <QMetaProperty>
#include <QObject>
#include <algorithm>
#include <map>
#include <set>

namespace {

const QByteArray kOpening = "object ";
const QByteArray kEnd = "end";

// A valid name has 1 to 64 characters: letters and underscores, with digits allowed after the
// first. For example TZarvi_Channel1 passes and 1Channel fails.
bool validClassName(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// A readable start of text that is no record, for the message that names what was skipped.
QString shortText(const QByteArray &line)
{
    // The text is cut at 32 bytes before decoding and collapsed to single spaces; an empty result
    // reads as "?".
    QString s = QString::fromUtf8(line.left(32)).simplified();
    return s.isEmpty() ? QStringLiteral("?") : s;
}

// Only the top-level paths Left, Top, Width and Height are checked. Places may run from -32768 to
// 32767 and sizes from 0 to 32767; every other path passes.
bool geometryInRange(const QString &path, const QVariant &v)
{
    const int n = v.toInt();
    if (path == QLatin1String("Left") || path == QLatin1String("Top"))
        return n >= -kMaxCoordinate - 1 && n <= kMaxCoordinate;
    if (path == QLatin1String("Width") || path == QLatin1String("Height"))
        return n >= 0 && n <= kMaxCoordinate;
    return true;
}

}  // namespace

QByteArray WriteElementRecord(const ElementClass &cls, const QObject *element)
{
    // The opening line comes first, then one indented path=value line per leaf, then the end line.
    QByteArray out = kOpening + cls.ClassName.toUtf8() + '\n';
    const QMetaObject *mo = element->metaObject();
    for (const StoredProperty &sp : cls.Properties) {
        const int i = mo->indexOfProperty(sp.Name.constData());
        // A table property that the element's meta-object lacks is skipped, not treated as an
        // error.
        if (i < 0)
            continue;
        const QMetaProperty mp = mo->property(i);
        // Every part is written, defaults and empty texts too: the constructor of a class
        // may give other values than its declared defaults.
        for (const PropertyLeaf &leaf : PropertyLeaves(mp, mp.read(element))) {
            if (leaf.Kind == LeafKind::Unsupported || !leaf.Writable)
                continue;
            out += "  " + leaf.Path.toUtf8() + '=' + EncodeLeaf(leaf.Kind, leaf.Enum, leaf.Value) + '\n';
        }
    }
    out += kEnd + '\n';
    return out;
}

// A pushed-back line is returned first; otherwise the result is false only at the end of the
// input. An overlong line comes back empty with tooLong set, and its bytes are consumed up to the
// newline so the next call starts on the next line.
bool RecordReader::readLine(QByteArray &line, bool &tooLong)
{
    tooLong = false;
    if (hasPushedBack_) {
        hasPushedBack_ = false;
        line = pushedBack_;
        pushedBack_.clear();
        return true;
    }
    if (in_->atEnd())
        return false;
    // Read in pieces: a line longer than any record line may be is read past, not kept.
    line.clear();
    if (chunk_.isEmpty())
        chunk_.resize(64 * 1024 + 1);
    for (;;) {
        const qint64 n = in_->readLine(chunk_.data(), chunk_.size());
        if (n <= 0)
            break;
        if (!tooLong) {
            // The 2 extra bytes leave room for a closing carriage return and newline, which are
            // chopped below.
            if (line.size() + n > kMaxRecordLine + 2) {
                tooLong = true;
                line.clear();
            } else {
                line.append(chunk_.constData(), n);
            }
        }
        // A piece that does not end in a newline means the line goes on, or the input ended, so
        // reading continues.
        if (chunk_[n - 1] == '\n')
            break;
    }
    if (tooLong)
        return true;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

// Returns false only when the input runs out before an opening line or stray text is found. Every
// other outcome is a record, possibly damaged.
bool RecordReader::Next(RecordText &record)
{
    record = RecordText();
    QByteArray line;
    bool tooLong = false;
    // The opening line; text before it is reported as one skipped piece.
    for (;;) {
        if (!readLine(line, tooLong))
            return false;
        const QByteArray t = line.trimmed();
        // Blank lines between records are skipped, but an overlong line that is blank after
        // reading is not: it counts as stray text.
        if (t.isEmpty() && !tooLong)
            continue;
        if (t.startsWith(kOpening)) {
            const QByteArray name = t.mid(kOpening.size()).trimmed();
            // A malformed name keeps its readable start for the message and marks the record
            // damaged; the body is still read, so the next record starts in step.
            record.ClassName = validClassName(name) ? QString::fromLatin1(name) : shortText(name);
            record.Damaged = !validClassName(name);
            break;
        }
        // Stray text: everything up to the next opening line, or the end, becomes one damaged
        // record, and that opening line is pushed back for the following call.
        record.ClassName = tooLong ? QStringLiteral("?") : shortText(t);
        record.Damaged = true;
        while (readLine(line, tooLong)) {
            if (line.trimmed().startsWith(kOpening)) {
                pushedBack_ = line;
                hasPushedBack_ = true;
                break;
            }
        }
        return true;
    }
    // Each body line ends the record, is skipped, or adds a key and value. Damage is noted and
    // reading goes on to the end line, so the next record starts cleanly.
    for (;;) {
        if (!readLine(line, tooLong)) {
            record.Damaged = true;  // cut short
            return true;
        }
        // An overlong body line is lost, but the rest of the record is still read.
        if (tooLong) {
            record.Damaged = true;
            continue;
        }
        const QByteArray t = line.trimmed();
        if (t == kEnd)
            return true;
        if (t.isEmpty())
            continue;
        if (t.startsWith(kOpening)) {
            // The next record begins before this one ended.
            pushedBack_ = line;
            hasPushedBack_ = true;
            record.Damaged = true;
            return true;
        }
        // Only leading spaces and tabs are stripped and the value after '=' is kept as it is, so a
        // text keeps its own leading and trailing spaces; only the key is trimmed.
        qsizetype start = 0;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        const QByteArray body = line.mid(start);
        const qsizetype eq = body.indexOf('=');
        // A line with no '=', or with an empty key such as "=5", is malformed.
        if (eq <= 0) {
            record.Damaged = true;
            continue;
        }
        record.Values.emplace_back(body.left(eq).trimmed(), body.mid(eq + 1));
    }
}

RecordText ReadElementRecord(const QByteArray &text)
{
    // QBuffer needs a modifiable array, so the text is copied. Only the first record is read and
    // anything after it is ignored.
    QByteArray data = text;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    RecordReader reader(&buffer);
    RecordText record;
    // Empty or blank text has no record, which gives an empty record marked damaged.
    if (!reader.Next(record))
        record.Damaged = true;
    return record;
}

bool ApplyElementRecord(const ElementClass &cls, const RecordText &record, QObject *element, QString *why,
                        PictureBudget *budget)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (record.Damaged)
        return fail(QStringLiteral("damaged record"));
    const QMetaObject *mo = element->metaObject();
    // Decoded values by property, in the order of the table.
    std::map<size_t, std::vector<std::pair<QString, QVariant>>> byProperty;
    std::set<QString> named;
    std::vector<QSize> leftOut;
    qint64 budgetUsed = 0;
    // First pass: every value is found, decoded and checked without touching the element. Any
    // failure returns here with both the element and the budget unchanged.
    for (const auto &[key, text] : record.Values) {
        const QString path = QString::fromUtf8(key);
        // The key Font.Size has the top property Font. The loop keeps the last table entry with
        // that name.
        const QByteArray top = path.section(QLatin1Char('.'), 0, 0).toLatin1();
        size_t index = cls.Properties.size();
        for (size_t i = 0; i < cls.Properties.size(); ++i)
            if (cls.Properties[i].Name == top)
                index = i;
        if (index == cls.Properties.size())
            return fail(QStringLiteral("unknown property ") + path);
        const PropertyLeaf *leaf = nullptr;
        // The path must be a supported, writable leaf of the element's current value of that
        // property, for example Size among Font's leaves.
        const std::vector<PropertyLeaf> leaves = ObjectLeaves(element, top);
        for (const PropertyLeaf &l : leaves)
            if (l.Path == path)
                leaf = &l;
        if (!leaf || leaf->Kind == LeafKind::Unsupported || !leaf->Writable)
            return fail(QStringLiteral("unknown property ") + path);
        QVariant value;
        if (leaf->Kind == LeafKind::Image && budget) {
            // The header tells the size: a picture beyond the budget is never decoded.
            QSize size;
            const qint64 bytes = StoredPictureBytes(text, &size);
            // Example: with 10 MB remaining and 4 MB already taken by earlier pictures of this
            // record, a 7 MB picture exceeds the 6 MB left and is left out.
            if (bytes > budget->Remaining - budgetUsed) {
                leftOut.push_back(size);
                // A left-out picture is set as an empty image and counted as named, so its
                // declared default does not replace it.
                byProperty[index].emplace_back(path, QImage());
                named.insert(path);
                continue;
            }
            // A negative byte count charges nothing.
            budgetUsed += std::max<qint64>(bytes, 0);
        }
        if (!DecodeLeaf(leaf->Kind, leaf->Enum, text, value))
            return fail(QStringLiteral("bad value of ") + path);
        if (!geometryInRange(path, value))
            return fail(QStringLiteral("out of range: ") + path);
        byProperty[index].emplace_back(path, value);
        named.insert(path);
    }
    // A part the record does not name was equal to its declared default when it was written.
    for (size_t i = 0; i < cls.Properties.size(); ++i) {
        const StoredProperty &sp = cls.Properties[i];
        const int at = mo->indexOfProperty(sp.Name.constData());
        // A property with no declared default, or one the element's meta-object lacks, gets
        // nothing added.
        if (!sp.Default.isValid() || at < 0)
            continue;
        for (const PropertyLeaf &leaf : PropertyLeaves(mo->property(at), sp.Default))
            if (leaf.Kind != LeafKind::Unsupported && leaf.Writable && !named.count(leaf.Path))
                byProperty[i].emplace_back(leaf.Path, leaf.Value);
    }
    // The budget is charged only here, after every value has passed, so a failing record costs it
    // nothing.
    if (budget) {
        budget->Remaining -= budgetUsed;
        budget->LeftOut.insert(budget->LeftOut.end(), leftOut.begin(), leftOut.end());
    }
    // std::map iterates in index order, so properties are set in the table's order.
    for (const auto &[index, values] : byProperty) {
        const QByteArray &name = cls.Properties[index].Name;
        const QMetaProperty mp = mo->property(mo->indexOfProperty(name.constData()));
        // A whole simple property, such as Left=24, goes straight through its setter.
        if (values.size() == 1 && values.front().first == QString::fromLatin1(name)) {
            WriteObjectLeaf(element, values.front().first, values.front().second);
            continue;
        }
        // All parts of a compound go to its setter at once.
        QVariant whole = mp.read(element);
        for (const auto &[path, value] : values)
            SetLeafValue(whole, path.section(QLatin1Char('.'), 1), value);
        mp.write(element, whole);
    }
    return true;
}
