/*
 * Turns one Qt property's value into editable leaves and writes single leaves back. Compound
 * values (QFont, QPen, QBrush and gadgets) are split into named parts, recursively, and each leaf
 * gets a dotted path, a kind, an optional enumerator, a normalised value and whether it can be
 * written. A write walks the same path: the new leaf is converted to the part's type, set into a
 * copy of the compound value, and the whole value is written back through the property. Colours
 * travel as integers with red in the low byte. Leaves also turn into text records and back:
 * escaped UTF-8 text, decimal or $hex numbers, and base64 PNG pictures with a size limit.
 */
#include "scheme/PropertyValues.h"

#include <QBrush>
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QObject>
#include <QPen>
#include <QPixmap>
#include <QStringDecoder>
#include <cmath>
#include <limits>

namespace {

// One part of a compound value.
struct Part {
    QString name;
    QMetaProperty prop;  // the gadget's property; invalid for QFont, QPen, QBrush parts
    QMetaType type;
    QMetaEnum e;
    QVariant value;
    bool writable = true;
};

// Picks the kind that decides the editor. Enumeration properties come first; flags stay Int but
// keep their enumerator in e. Any other enumeration type becomes Int with e cleared. After that
// the type id decides, and an integer becomes a Colour only by its name: "BorderHighlight" gives
// Colour, "Width" gives Int.
LeafKind kindOf(const QString &name, QMetaType type, const QMetaProperty *prop, QMetaEnum &e)
{
    if (prop && prop->isEnumType()) {
        if (prop->isFlagType()) {
            e = prop->enumerator();  // stored as its number; the inspector names its flags
            return LeafKind::Int;
        }
        e = prop->enumerator();
        return LeafKind::Enum;
    }
    // No QMetaProperty is at hand here to supply an enumerator, so such a value is edited as a
    // plain number.
    if (type.flags() & QMetaType::IsEnumeration) {
        e = QMetaEnum();
        return LeafKind::Int;
    }
    switch (type.id()) {
    case QMetaType::Bool:
        return LeafKind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Colours are plain integers in the platform's form; their names say what they are
        // (a panel border's highlight and shadow are colours too).
        return name.contains(QLatin1String("Color")) || name.endsWith(QLatin1String("Highlight")) ||
                       name.endsWith(QLatin1String("Shadow"))
                   ? LeafKind::Colour
                   : LeafKind::Int;
    case QMetaType::Double:
    case QMetaType::Float:
        return LeafKind::Double;
    case QMetaType::QString:
        return LeafKind::Text;
    case QMetaType::QColor:
        return LeafKind::Colour;
    case QMetaType::QImage:
    case QMetaType::QPixmap:
        return LeafKind::Image;
    default:
        return LeafKind::Unsupported;
    }
}

// Both tests are needed because parts() walks the meta object's properties.
bool isGadget(QMetaType type)
{
    return (type.flags() & QMetaType::IsGadget) && type.metaObject();
}

// Brings a raw value into the form the editors work with. A QColor becomes the packed integer, a
// QPixmap becomes a QImage, and integer and enum kinds become int; an Unsupported value passes
// through unchanged.
QVariant canonical(LeafKind kind, const QVariant &raw)
{
    switch (kind) {
    case LeafKind::Bool:
        return raw.toBool();
    case LeafKind::Int:
    case LeafKind::Enum:
        return raw.toInt();
    case LeafKind::Colour:
        if (raw.metaType().id() == QMetaType::QColor)
            return ValueFromColour(raw.value<QColor>());
        return raw.toInt();
    case LeafKind::Double:
        return raw.toDouble();
    case LeafKind::Text:
        return raw.toString();
    case LeafKind::Image:
        if (raw.metaType().id() == QMetaType::QPixmap)
            return raw.value<QPixmap>().toImage();
        return raw.value<QImage>();
    case LeafKind::Unsupported:
        break;
    }
    return raw;
}

// The leaf value converted to the type the property or part holds.
QVariant toType(QMetaType type, LeafKind kind, const QVariant &leaf)
{
    // These types are built explicitly because the leaf holds a packed integer or a QImage, not
    // the target type.
    switch (type.id()) {
    case QMetaType::QColor:
        return ColourFromValue(leaf.toInt());
    case QMetaType::QPixmap:
        return QPixmap::fromImage(leaf.value<QImage>());
    case QMetaType::QImage:
        return leaf.value<QImage>();
    default:
        break;
    }
    if (kind == LeafKind::Enum)
        return leaf.toInt();  // the property's write converts it to the enumeration
    // Any other kind is converted only when QVariant says it can be; otherwise the leaf goes out
    // as it is and the property's write decides.
    QVariant v = leaf;
    if (v.metaType() != type && v.canConvert(type))
        v.convert(type);
    return v;
}

// An empty result means the value is a leaf and has no parts. The parts of a QFont, QPen or QBrush
// are fixed lists with no QMetaProperty. A gadget yields one part per meta property, including its
// read-only ones.
std::vector<Part> parts(const QVariant &v)
{
    std::vector<Part> out;
    const int id = v.metaType().id();
    auto add = [&](const char *name, QMetaType type, const QVariant &value, QMetaEnum e = QMetaEnum()) {
        Part p;
        p.name = QString::fromLatin1(name);
        p.type = type;
        p.value = value;
        p.e = e;
        out.push_back(p);
    };
    if (id == QMetaType::QFont) {
        const QFont f = v.value<QFont>();
        add("Name", QMetaType::fromType<QString>(), f.family());
        // A font sized in pixels shows its size in points at the platform's 96 per inch.
        add("Size", QMetaType::fromType<int>(), f.pointSize() > 0 ? f.pointSize() : std::max(1, f.pixelSize() * 72 / 96));
        add("Bold", QMetaType::fromType<bool>(), f.bold());
        add("Italic", QMetaType::fromType<bool>(), f.italic());
        add("Underline", QMetaType::fromType<bool>(), f.underline());
        add("StrikeOut", QMetaType::fromType<bool>(), f.strikeOut());
    } else if (id == QMetaType::QPen) {
        const QPen p = v.value<QPen>();
        add("Color", QMetaType::fromType<QColor>(), p.color());
        // The Style parts carry their enumerator so that collect() can mark them Enum even though
        // they have no property.
        add("Style", QMetaType::fromType<Qt::PenStyle>(), int(p.style()), QMetaEnum::fromType<Qt::PenStyle>());
        add("Width", QMetaType::fromType<int>(), p.width());
    } else if (id == QMetaType::QBrush) {
        const QBrush b = v.value<QBrush>();
        add("Color", QMetaType::fromType<QColor>(), b.color());
        add("Style", QMetaType::fromType<Qt::BrushStyle>(), int(b.style()), QMetaEnum::fromType<Qt::BrushStyle>());
    } else if (isGadget(v.metaType())) {
        const QMetaObject *mo = v.metaType().metaObject();
        for (int i = 0; i < mo->propertyCount(); ++i) {
            const QMetaProperty mp = mo->property(i);
            Part p;
            p.name = QString::fromLatin1(mp.name());
            p.prop = mp;
            p.type = mp.metaType();
            // Each gadget part is read from the variant's own data, and writability comes from
            // that part's property.
            p.value = mp.readOnGadget(v.constData());
            p.writable = mp.isWritable();
            if (mp.isEnumType())
                p.e = mp.enumerator();
            out.push_back(p);
        }
    }
    return out;
}

// Changes one named part in a copy of the compound value and assigns the copy back to v. An
// unknown part name returns false and leaves v unchanged.
bool setPart(QVariant &v, const QString &name, const QVariant &value)
{
    const int id = v.metaType().id();
    if (id == QMetaType::QFont) {
        QFont f = v.value<QFont>();
        if (name == QLatin1String("Name"))
            f.setFamily(value.toString());
        else if (name == QLatin1String("Size")) {
            // A size that is not positive is ignored, yet true is still returned and v is
            // reassigned unchanged.
            if (value.toInt() > 0)
                f.setPointSize(value.toInt());
        }
        else if (name == QLatin1String("Bold"))
            f.setBold(value.toBool());
        else if (name == QLatin1String("Italic"))
            f.setItalic(value.toBool());
        else if (name == QLatin1String("Underline"))
            f.setUnderline(value.toBool());
        else if (name == QLatin1String("StrikeOut"))
            f.setStrikeOut(value.toBool());
        else
            return false;
        v = f;
        return true;
    }
    if (id == QMetaType::QPen) {
        QPen p = v.value<QPen>();
        if (name == QLatin1String("Color"))
            p.setColor(value.value<QColor>());
        else if (name == QLatin1String("Style"))
            p.setStyle(Qt::PenStyle(value.toInt()));
        else if (name == QLatin1String("Width"))
            p.setWidth(std::max(0, value.toInt()));
        else
            return false;
        v = p;
        return true;
    }
    if (id == QMetaType::QBrush) {
        QBrush b = v.value<QBrush>();
        if (name == QLatin1String("Color"))
            b.setColor(value.value<QColor>());
        else if (name == QLatin1String("Style"))
            b.setStyle(Qt::BrushStyle(value.toInt()));
        else
            return false;
        v = b;
        return true;
    }
    if (isGadget(v.metaType())) {
        const QMetaObject *mo = v.metaType().metaObject();
        const int i = mo->indexOfProperty(name.toLatin1().constData());
        if (i < 0 || !mo->property(i).isWritable())
            return false;
        // For a gadget the result is what writeOnGadget reports.
        return mo->property(i).writeOnGadget(v.data(), value);
    }
    return false;
}

// Recursive step of PropertyLeaves. Writability is ANDed on the way down, so the parts of a
// read-only property are all read-only. The kind is chosen from the path's last segment: for
// "Pen.Color" that is "Color" with type QColor, which gives Colour.
void collect(const QString &path, const QVariant &value, QMetaType type, const QMetaProperty *prop, QMetaEnum e,
             bool writable, std::vector<PropertyLeaf> &out)
{
    const std::vector<Part> ps = parts(value);
    if (!ps.empty()) {
        for (const Part &p : ps)
            collect(path + QLatin1Char('.') + p.name, p.value, p.type, p.prop.isValid() ? &p.prop : nullptr, p.e,
                    writable && p.writable, out);
        return;
    }
    PropertyLeaf leaf;
    leaf.Path = path;
    const QString last = path.section(QLatin1Char('.'), -1);
    QMetaEnum found;
    leaf.Kind = kindOf(last, type, prop, found);
    // Font, pen and brush parts have no property, so an enumerator passed in is what makes them
    // Enum, as with "Pen.Style".
    if (!prop && e.isValid()) {
        leaf.Kind = LeafKind::Enum;
        found = e;
    }
    leaf.Enum = found;
    leaf.Value = canonical(leaf.Kind, value);
    leaf.Writable = writable;
    out.push_back(leaf);
}

}  // namespace

std::vector<PropertyLeaf> PropertyLeaves(const QMetaProperty &property, const QVariant &value)
{
    std::vector<PropertyLeaf> out;
    collect(QString::fromLatin1(property.name()), value, property.metaType(), &property, QMetaEnum(),
            property.isWritable(), out);
    return out;
}

// An unknown property name gives an empty list.
std::vector<PropertyLeaf> ObjectLeaves(const QObject *object, const QByteArray &property)
{
    const QMetaObject *mo = object->metaObject();
    const int i = mo->indexOfProperty(property.constData());
    if (i < 0)
        return {};
    const QMetaProperty mp = mo->property(i);
    return PropertyLeaves(mp, mp.read(object));
}

// An empty subPath means value is itself the leaf; Unsupported is treated as Text so that toType
// still tries a conversion. Otherwise the part named by the first segment is found, and a
// read-only part refuses the write. Deeper paths recurse into a copy of the part, and setPart
// stores it back. Example: "Size" on a QFont finds the int part, converts the leaf and sets the
// point size. No matching part returns false.
bool SetLeafValue(QVariant &value, const QString &subPath, const QVariant &leaf)
{
    if (subPath.isEmpty()) {
        QMetaEnum e;
        const LeafKind kind = kindOf(QString(), value.metaType(), nullptr, e);
        value = toType(value.metaType(), kind == LeafKind::Unsupported ? LeafKind::Text : kind, leaf);
        return true;
    }
    const QString first = subPath.section(QLatin1Char('.'), 0, 0);
    const QString rest = subPath.section(QLatin1Char('.'), 1);
    for (const Part &p : parts(value)) {
        if (p.name != first)
            continue;
        if (!p.writable)
            return false;
        QVariant part = p.value;
        if (rest.isEmpty()) {
            QMetaEnum e;
            LeafKind kind = kindOf(p.name, p.type, p.prop.isValid() ? &p.prop : nullptr, e);
            // Matches collect(): a part that carries an enumerator is converted as Enum, so toType
            // passes a plain int.
            if (p.e.isValid())
                kind = LeafKind::Enum;
            part = toType(p.type, kind, leaf);
        } else if (!SetLeafValue(part, rest, leaf)) {
            return false;
        }
        return setPart(value, first, part);
    }
    return false;
}

// Example: "Font.Bold" splits into top "Font" and sub "Bold". The whole font is read, the part
// changed, and the whole font written back. An unknown or read-only property, or a part that
// cannot be set, gives false; otherwise the result is that of the property's write.
bool WriteObjectLeaf(QObject *object, const QString &path, const QVariant &leaf)
{
    const QString top = path.section(QLatin1Char('.'), 0, 0);
    const QString sub = path.section(QLatin1Char('.'), 1);
    const QMetaObject *mo = object->metaObject();
    const int i = mo->indexOfProperty(top.toLatin1().constData());
    if (i < 0)
        return false;
    const QMetaProperty mp = mo->property(i);
    if (!mp.isWritable())
        return false;
    if (sub.isEmpty()) {
        QMetaEnum e;
        const LeafKind kind = kindOf(top, mp.metaType(), &mp, e);
        return mp.write(object, toType(mp.metaType(), kind, leaf));
    }
    QVariant v = mp.read(object);
    if (!SetLeafValue(v, sub, leaf))
        return false;
    return mp.write(object, v);
}

// kNoColour gives an invalid QColor. Otherwise the bits above 23 are ignored: 255 is red 255 with
// green and blue 0, which is pure red.
QColor ColourFromValue(int value)
{
    if (value == kNoColour)
        return QColor();
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// Inverse of ColourFromValue. An invalid colour gives kNoColour. QColor(0, 128, 255) gives 0 |
// 128<<8 | 255<<16 = 0xFF8000.
int ValueFromColour(const QColor &colour)
{
    if (!colour.isValid())
        return kNoColour;
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

namespace {

// Works on UTF-8 bytes. A backslash is doubled, newline, CR and tab get letter escapes, and other
// control bytes and DEL become \x with two lower-case hex digits. Bytes of 0x80 and above pass
// through, so multi-byte characters stay intact.
QByteArray escapeText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7F)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

// Inverse of escapeText. A lone backslash at the end, an unknown escape letter or a \x without two
// following hex digits makes it return false.
bool unescapeText(const QByteArray &text, QString &out)
{
    QByteArray raw;
    raw.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            raw += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\': raw += '\\'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        case 't': raw += '\t'; break;
        case 'x': {
            // i is at the 'x', so both hex digits, at i+1 and i+2, must exist.
            if (i + 2 >= text.size())
                return false;
            bool ok = false;
            const int v = text.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok)
                return false;
            raw += char(v);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    // A record holds UTF-8; bytes that are not are refused rather than guessed at.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out = decode(raw);
    return !decode.hasError();
}

// "$FF" gives 255, "-$10" gives -16, and "42" gives 42. A value outside int, such as "2147483648",
// is refused and out is left as it was.
bool parseInt(const QByteArray &text, int &out)
{
    bool ok = false;
    qint64 v = 0;
    if (text.startsWith('$'))
        v = text.mid(1).toLongLong(&ok, 16);  // colours as the platform wrote them
    else if (text.startsWith("-$"))
        v = -text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = int(v);
    return true;
}

}  // namespace

// Checks a stored picture without decoding its pixels. Empty text gives 0. Text that is not strict
// base64, is over kMaxPictureBytes, or whose PNG header gives no valid size gives -1. Otherwise
// the result is four bytes per pixel.
qint64 StoredPictureBytes(const QByteArray &text, QSize *size)
{
    if (text.isEmpty())
        return 0;
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > kMaxPictureBytes)
        return -1;
    QByteArray png = decoded.decoded;
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Only the header is read here, so a picture is measured without its pixels being decoded.
    const QSize s = reader.size();
    if (!s.isValid())
        return -1;
    if (size)
        *size = s;
    // Example: a 100x50 picture gives 20000. The product is taken in 64 bits so that large sizes
    // do not overflow int.
    return qint64(s.width()) * s.height() * 4;
}

// Gives the text form of one leaf, which DecodeLeaf reads back. An Enum is written as its key when
// the enumerator knows the value, and as a number otherwise. A null image gives empty text, which
// DecodeLeaf turns back into a null image.
QByteArray EncodeLeaf(LeafKind kind, const QMetaEnum &e, const QVariant &value)
{
    switch (kind) {
    case LeafKind::Bool:
        return value.toBool() ? "True" : "False";
    case LeafKind::Int:
    case LeafKind::Colour:
        return QByteArray::number(value.toInt());
    case LeafKind::Enum: {
        const char *key = e.isValid() ? e.valueToKey(value.toInt()) : nullptr;
        return key ? QByteArray(key) : QByteArray::number(value.toInt());
    }
    case LeafKind::Double:
        // Seventeen significant digits are enough for the text to read back as the same double.
        return QByteArray::number(value.toDouble(), 'g', 17);
    case LeafKind::Text:
        return escapeText(value.toString());
    case LeafKind::Image: {
        const QImage image = value.value<QImage>();
        if (image.isNull())
            return {};
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.write(image);
        return png.toBase64();
    }
    case LeafKind::Unsupported:
        break;
    }
    return {};
}

// out is assigned only on success. Bool accepts true, false, 1 and 0 in any case. Int and Colour
// go through parseInt, so $hex is accepted too.
bool DecodeLeaf(LeafKind kind, const QMetaEnum &e, const QByteArray &text, QVariant &out)
{
    switch (kind) {
    case LeafKind::Bool: {
        const QByteArray t = text.toLower();
        if (t == "true" || t == "1")
            out = true;
        else if (t == "false" || t == "0")
            out = false;
        else
            return false;
        return true;
    }
    case LeafKind::Int:
    case LeafKind::Colour: {
        int v = 0;
        if (!parseInt(text, v))
            return false;
        out = v;
        return true;
    }
    case LeafKind::Enum: {
        bool ok = false;
        int v = e.isValid() ? e.keyToValue(text.constData(), &ok) : 0;
        if (!ok) {
            // When the text is not a key, a number is accepted, but only if a valid enumerator
            // names it; with no enumerator any int passes.
            if (!parseInt(text, v) || (e.isValid() && !e.valueToKey(v)))
                return false;
        }
        out = v;
        return true;
    }
    case LeafKind::Double: {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        out = v;
        return true;
    }
    case LeafKind::Text: {
        QString s;
        if (!unescapeText(text, s))
            return false;
        out = s;
        return true;
    }
    case LeafKind::Image: {
        // Empty text is the encoding of a null image.
        if (text.isEmpty()) {
            out = QImage();
            return true;
        }
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() > kMaxPictureBytes)
            return false;
        QByteArray png = decoded.decoded;
        QBuffer buffer(&png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setAllocationLimit(256);  // MB: a picture that would need more is refused
        QImage image = reader.read();
        if (image.isNull())
            return false;
        out = image;
        return true;
    }
    case LeafKind::Unsupported:
        break;
    }
    return false;
}
