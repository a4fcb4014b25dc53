#pragma once

// The property values of scheme elements as the page records and the inspector see them:
// a property is either one plain value (a leaf) or a compound whose parts are leaves or
// compounds again ("Font.Size", "Pen.Color"). Compounds are Q_GADGET values and Qt's
// QFont, QPen and QBrush. Everything here works over Qt's meta-object, never over an
// element class by name.

#include <QByteArray>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QSize>
#include <QString>
#include <QVariant>
#include <vector>

class QObject;

enum class LeafKind {
    Bool,
    Int,
    Double,
    Text,
    Enum,    // a Q_ENUM: stored by its key name
    Colour,  // an int named "...Color...", "...Highlight" or "...Shadow", or a QColor:
             // 0x00BBGGRR, 0x1FFFFFFF for none
    Image,   // QImage or QPixmap: stored as base64 PNG
    Unsupported,
};

// No colour, the platform's clNone.
constexpr int kNoColour = 0x1FFFFFFF;

struct PropertyLeaf {
    QString Path;  // "Left", "Font.Size"
    LeafKind Kind = LeafKind::Unsupported;
    QMetaEnum Enum;  // Kind Enum, or the flags of an Int that is a set of flags
    QVariant Value;
    bool Writable = true;
};

// The leaves of one property's value, in the order of the compound's parts.
std::vector<PropertyLeaf> PropertyLeaves(const QMetaProperty &property, const QVariant &value);
// The leaves of an object's property; empty for a property the object does not have.
std::vector<PropertyLeaf> ObjectLeaves(const QObject *object, const QByteArray &property);

// Sets the leaf at subPath ("Size", "Pen.Color"; empty: the whole value) inside value.
bool SetLeafValue(QVariant &value, const QString &subPath, const QVariant &leaf);

// Writes one leaf of an object's property: reads the property, changes the leaf, writes
// the property back through its setter. path is the whole path ("Font.Size").
bool WriteObjectLeaf(QObject *object, const QString &path, const QVariant &leaf);

// Page record text of a leaf value (one line, no line breaks) and back.
QByteArray EncodeLeaf(LeafKind kind, const QMetaEnum &e, const QVariant &value);
bool DecodeLeaf(LeafKind kind, const QMetaEnum &e, const QByteArray &text, QVariant &out);

// Colour values of the platform (0x00BBGGRR) and Qt colours.
QColor ColourFromValue(int value);
int ValueFromColour(const QColor &colour);

// The largest PNG a picture may hold in a page record, in bytes.
constexpr qsizetype kMaxPictureBytes = 64 * 1024 * 1024;

// The memory a picture of a page record's text takes once decoded (four bytes a pixel),
// read from its header alone; 0 for an empty text, -1 for text that holds no picture.
qint64 StoredPictureBytes(const QByteArray &text, QSize *size = nullptr);
