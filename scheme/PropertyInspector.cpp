/*
 * Shows an object's readable properties as a two-column tree, with one row per part of each
 * property as PropertyLeaves splits it, and writes edits back through WriteObjectLeaf. Inspect
 * sets the object and build makes the rows; RefreshValues and fill then set the value texts,
 * touching only those that changed. Each row keeps its dotted path, kind and writability in roles
 * of its first column. InspectorDelegate reads these roles to choose an editor and sends the text
 * back to EditValue, or calls SetPicture, or writes font parts itself. Every successful write
 * emits Edited and then refreshes the values.
 */
#include "scheme/PropertyInspector.h"
#include "scheme/PropertyValues.h"
#include "core/SysVars.h"
#include "core/TypedNumber.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <cmath>
#include <limits>
#include <map>

namespace {

// Roles on the first column of every row: the delegate, fill, Retranslate and EditValue read them
// back, so build sets all three on every row it makes.
constexpr int kPathRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;  // LeafKind, or -1 for a compound
constexpr int kWritableRole = Qt::UserRole + 2;
// Set only for Int leaves, through editText, so the editor starts with a number even when the row
// shows flag names.
constexpr int kEditRole = Qt::UserRole + 3;  // of the value column: the text its line editor starts with

// The readable names of values come from the frame's section of the language file; a
// value the file does not name shows as its key.
const QString kPropertyInspectorSection = QStringLiteral("TSchemeFrame");

// The key k is looked up as Enum_k; when the language file has no entry, the key itself is shown.
QString enumName(const char *key)
{
    const QString k = QString::fromLatin1(key);
    return LangText(kPropertyInspectorSection, QStringLiteral("Enum_") + k, k);
}

// The untranslated keys True and False double as the combo box data and as text EditValue accepts.
QString boolName(bool value)
{
    const QString k = value ? QStringLiteral("True") : QStringLiteral("False");
    return LangText(kPropertyInspectorSection, QStringLiteral("Bool_") + k, k);
}

// The names of the flags set, in the enumeration's order.
QString flagsText(const QMetaEnum &e, int value)
{
    QStringList names;
    int rest = value;
    for (int i = 0; i < e.keyCount(); ++i)
        if (e.value(i) != 0 && (value & e.value(i)) == e.value(i)) {
            names << enumName(e.key(i));
            rest &= ~e.value(i);
        }
    if (rest)
        names << QString::number(rest);
    return names.isEmpty() ? LangText(kPropertyInspectorSection, QStringLiteral("Enum_Empty"), QStringLiteral("-"))
                           : names.join(QStringLiteral(", "));
}

// A platform colour name and the exact value it stands for; ColourText and ParseColour compare
// values and names against this table, value for value.
struct NamedColour {
    const char *name;
    int value;
};
// The platform's colour names.
constexpr NamedColour kColours[] = {
    {"clBlack", 0x000000},  {"clMaroon", 0x000080},    {"clGreen", 0x008000},   {"clOlive", 0x008080},
    {"clNavy", 0x800000},   {"clPurple", 0x800080},    {"clTeal", 0x808000},    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},       {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF},   {"clAqua", 0xFFFF00},    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    {"clNone", kNoColour},
};

// The text a line editor of the leaf starts with: what EditValue takes back.
QString editText(const PropertyLeaf &leaf)
{
    // Flags show as names but start their editor as a plain number, which EditValue's Int parsing
    // takes back; every other kind starts from the shown text.
    if (leaf.Kind == LeafKind::Int)
        return QString::number(leaf.Value.toInt());
    return QString();
}

// Returns the first leaf with exactly this path, or null.
const PropertyLeaf *findLeaf(const std::vector<PropertyLeaf> &leaves, const QString &path)
{
    for (const PropertyLeaf &l : leaves)
        if (l.Path == path)
            return &l;
    return nullptr;
}

// What a row shows: numbers, texts, and the readable names of enumerations, flags,
// switches and colours in the interface's language.
QString leafText(const PropertyLeaf &leaf)
{
    // A Double shows up to 15 significant digits. An Enum value with no key shows as a number, an
    // Image as "(None)" or its size, and an Unsupported leaf as an empty text.
    switch (leaf.Kind) {
    case LeafKind::Bool:
        return boolName(leaf.Value.toBool());
    case LeafKind::Int:
        if (leaf.Enum.isValid() && leaf.Enum.isFlag())
            return flagsText(leaf.Enum, leaf.Value.toInt());
        return QString::number(leaf.Value.toInt());
    case LeafKind::Double:
        return QString::number(leaf.Value.toDouble(), 'g', 15);
    case LeafKind::Text:
        return leaf.Value.toString();
    case LeafKind::Enum: {
        const char *key = leaf.Enum.isValid() ? leaf.Enum.valueToKey(leaf.Value.toInt()) : nullptr;
        return key ? enumName(key) : QString::number(leaf.Value.toInt());
    }
    case LeafKind::Colour:
        return PropertyInspector::ColourText(leaf.Value.toInt());
    case LeafKind::Image: {
        const QImage img = leaf.Value.value<QImage>();
        return img.isNull() ? QStringLiteral("(None)")
                            : QStringLiteral("(PNG %1x%2)").arg(img.width()).arg(img.height());
    }
    case LeafKind::Unsupported:
        break;
    }
    return QString();
}

QIcon swatch(int colour)
{
    // Draws a 12 by 12 box filled with the colour; a value for which ColourFromValue gives no
    // valid colour is shown hatched on white instead.
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    const QColor c = ColourFromValue(colour);
    p.setBrush(c.isValid() ? QBrush(c) : QBrush(Qt::white, Qt::BDiagPattern));
    p.drawRect(0, 0, 11, 11);
    return QIcon(pm);
}

// The whole property's leaves of a path's top-level property.
std::vector<PropertyLeaf> leavesOf(const QObject *object, const QString &path)
{
    // For the path Font.Size this returns every leaf of Font, so callers then search the result
    // for the exact path.
    return ObjectLeaves(object, path.section(QLatin1Char('.'), 0, 0).toLatin1());
}

// An editor with a line and a button beside it ("..." opens a dialog).
class ButtonEditor : public QWidget {
public:
    // The line is the focus proxy, so focusing the editor focuses the line. Filling its own
    // background keeps the row's text from showing through.
    ButtonEditor(QWidget *parent, bool editableLine) : QWidget(parent)
    {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        line = new QLineEdit(this);
        line->setReadOnly(!editableLine);
        line->setFrame(false);
        button = new QToolButton(this);
        button->setText(QStringLiteral("..."));
        l->addWidget(line, 1);
        l->addWidget(button);
        setFocusProxy(line);
        setAutoFillBackground(true);
    }
    QLineEdit *line;
    QToolButton *button;
};

}  // namespace

// Picks and fills an editor from the row's stored path and kind, and hands the edited text to the
// owner's EditValue. Pictures and fonts are written directly by their buttons.
class InspectorDelegate : public QStyledItemDelegate {
public:
    explicit InspectorDelegate(PropertyInspector *owner) : QStyledItemDelegate(owner), owner_(owner) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // A row keeps its path and kind in its first column; the value column is edited.
        const QModelIndex row = index.siblingAtColumn(0);
        const QString path = row.data(kPathRole).toString();
        const int kind = row.data(kKindRole).toInt();
        QObject *object = owner_->object_;
        // Column 0, a missing object and read-only rows get no editor, so those rows never enter
        // editing.
        if (index.column() != 1 || !object || !row.data(kWritableRole).toBool())
            return nullptr;
        const std::vector<PropertyLeaf> leaves = leavesOf(object, path);
        // A compound row is editable only when it has both Name and Size parts; its line is
        // read-only and just repeats the shown text.
        if (kind < 0) {
            // A font opens the font dialog on its whole row.
            if (!findLeaf(leaves, path + QStringLiteral(".Name")) || !findLeaf(leaves, path + QStringLiteral(".Size")))
                return nullptr;
            auto *e = new ButtonEditor(parent, false);
            e->line->setText(index.data(Qt::DisplayRole).toString());
            QObject::connect(e->button, &QToolButton::clicked, e, [this, path, e] { pickFont(path, e); });
            return e;
        }
        const PropertyLeaf *leaf = findLeaf(leaves, path);
        if (!leaf)
            return nullptr;
        switch (leaf->Kind) {
        case LeafKind::Bool:
        case LeafKind::Enum: {
            // Readable names to choose from; each item carries the text EditValue takes.
            auto *c = new QComboBox(parent);
            if (leaf->Kind == LeafKind::Bool) {
                c->addItem(boolName(false), QStringLiteral("False"));
                c->addItem(boolName(true), QStringLiteral("True"));
            } else {
                for (int i = 0; i < leaf->Enum.keyCount(); ++i)
                    c->addItem(enumName(leaf->Enum.key(i)), QString::fromLatin1(leaf->Enum.key(i)));
            }
            // Choosing an item commits and closes at once instead of waiting for the editor to
            // lose focus. const_cast is needed because createEditor is const while the signals are
            // not.
            QObject::connect(c, &QComboBox::activated, c, [this, c] {
                auto *self = const_cast<InspectorDelegate *>(this);
                emit self->commitData(c);
                emit self->closeEditor(c);
            });
            return c;
        }
        case LeafKind::Colour: {
            auto *e = new ButtonEditor(parent, true);
            QObject::connect(e->button, &QToolButton::clicked, e, [this, e, path] {
                // If the line's text does not parse, the value stays 0 and the dialog starts from
                // that value's colour. A cancelled dialog leaves the line and the object as they
                // were.
                int value = 0;
                PropertyInspector::ParseColour(e->line->text(), value);
                const QColor start = ColourFromValue(value);
                const QColor c = QColorDialog::getColor(start.isValid() ? start : Qt::white, e);
                if (!c.isValid())
                    return;
                // The chosen colour goes back through the line as text, so setModelData parses it
                // with EditValue like a typed colour.
                e->line->setText(PropertyInspector::ColourText(ValueFromColour(c)));
                auto *self = const_cast<InspectorDelegate *>(this);
                emit self->commitData(e);
                emit self->closeEditor(e);
            });
            return e;
        }
        case LeafKind::Image: {
            // The line is read-only, so setModelData writes nothing for this editor. The buttons
            // write instead: "..." sets a non-null picked picture, and "×" clears the picture with
            // an empty image.
            auto *e = new ButtonEditor(parent, false);
            e->line->setText(leafText(*leaf));
            auto *clear = new QToolButton(e);
            clear->setText(QStringLiteral("×"));
            e->layout()->addWidget(clear);
            QObject::connect(e->button, &QToolButton::clicked, e, [this, path] {
                // Without a PickPicture function nothing is picked, and the null result is
                // ignored.
                const QImage img = owner_->PickPicture ? owner_->PickPicture() : QImage();
                if (!img.isNull())
                    owner_->SetPicture(path, img);
            });
            QObject::connect(clear, &QToolButton::clicked, e, [this, path] { owner_->SetPicture(path, QImage()); });
            return e;
        }
        case LeafKind::Int:
        case LeafKind::Double:
        case LeafKind::Text:
            // A plain line; setEditorData fills it from the edit role or the shown text.
            return new QLineEdit(parent);
        case LeafKind::Unsupported:
            break;
        }
        return nullptr;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // A combo box is matched by its shown text. When no item matches, findText gives -1 and no
        // item is chosen.
        const QString text = index.data(Qt::DisplayRole).toString();
        const QVariant edit = index.data(kEditRole);
        if (auto *c = qobject_cast<QComboBox *>(editor))
            c->setCurrentIndex(c->findText(text));
        else if (auto *l = qobject_cast<QLineEdit *>(editor))
            l->setText(edit.isValid() ? edit.toString() : text);
        else if (auto *b = dynamic_cast<ButtonEditor *>(editor); b && !b->line->isReadOnly())
            b->line->setText(text);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        const QString path = index.siblingAtColumn(0).data(kPathRole).toString();
        QString text;
        if (auto *c = qobject_cast<QComboBox *>(editor))
            text = c->currentData().isValid() ? c->currentData().toString() : c->currentText();
        else if (auto *l = qobject_cast<QLineEdit *>(editor))
            text = l->text();
        else if (auto *b = dynamic_cast<ButtonEditor *>(editor); b && !b->line->isReadOnly())
            text = b->line->text();
        else
            return;
        owner_->EditValue(path, text);
    }

private:
    // Starts the dialog from the font's current parts. A missing part reads as an empty value: the
    // family is empty, the size becomes 1 and every style is off. Only the parts the font really
    // has are written, one at a time, and then one Edited follows for the whole font path.
    void pickFont(const QString &path, QWidget *parent) const
    {
        QObject *object = owner_->object_;
        if (!object)
            return;
        const std::vector<PropertyLeaf> leaves = leavesOf(object, path);
        auto value = [&](const char *part) {
            const PropertyLeaf *l = findLeaf(leaves, path + QLatin1Char('.') + QLatin1String(part));
            return l ? l->Value : QVariant();
        };
        QFont start(value("Name").toString());
        start.setPointSize(std::max(1, value("Size").toInt()));
        start.setBold(value("Bold").toBool());
        start.setItalic(value("Italic").toBool());
        start.setUnderline(value("Underline").toBool());
        start.setStrikeOut(value("StrikeOut").toBool());
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, start, parent);
        if (!ok)
            return;
        const std::pair<const char *, QVariant> parts[] = {{"Name", f.family()},         {"Size", f.pointSize()},
                                                           {"Bold", f.bold()},           {"Italic", f.italic()},
                                                           {"Underline", f.underline()}, {"StrikeOut", f.strikeOut()}};
        for (const auto &[part, v] : parts) {
            const QString p = path + QLatin1Char('.') + QLatin1String(part);
            if (findLeaf(leaves, p))
                WriteObjectLeaf(object, p, v);
        }
        emit owner_->Edited(object, path);
        owner_->RefreshValues();
    }

    PropertyInspector *owner_;
};

// Sets up two columns with a delegate, and opens a single click on an editable value cell straight
// into editing.
PropertyInspector::PropertyInspector(QWidget *parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setIndentation(12);
    setAlternatingRowColors(true);
    setUniformRowHeights(true);
    header()->setSectionResizeMode(0, QHeaderView::Interactive);
    header()->setStretchLastSection(true);
    header()->resizeSection(0, 110);
    setItemDelegate(new InspectorDelegate(this));
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item, int column) {
        if (column == 1 && (item->flags() & Qt::ItemIsEditable))
            editItem(item, 1);
    });
    PickPicture = [this]() -> QImage {
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                          QStringLiteral("Images (*.png *.bmp *.jpg *.jpeg *.gif)"));
        if (file.isEmpty())
            return {};
        QImageReader reader(file);
        // The limit is in megabytes: a file that would decode to more than 256 MB reads as a null
        // image, which is then not set.
        reader.setAllocationLimit(256);
        return reader.read();
    };
}

// A null object leaves the tree empty.
void PropertyInspector::Inspect(QObject *object)
{
    object_ = object;
    build();
}

void PropertyInspector::build()
{
    // Rebuilds every row from the object's meta-object: readable properties only, each name once,
    // minus those a set filter rejects.
    clear();
    QObject *object = object_;
    if (!object)
        return;
    const QMetaObject *mo = object->metaObject();
    // A name met twice keeps the first property, in meta-object order.
    std::map<QString, std::vector<PropertyLeaf>> shown;  // sorted by name, as the platform's inspector
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty mp = mo->property(i);
        const QString name = QString::fromLatin1(mp.name());
        if (!mp.isReadable() || shown.count(name) || (filter_ && !filter_(object, name)))
            continue;
        shown[name] = PropertyLeaves(mp, mp.read(object));
    }
    for (const auto &[name, leaves] : shown) {
        std::map<QString, QTreeWidgetItem *> items;
        for (const PropertyLeaf &leaf : leaves) {
            if (leaf.Kind == LeafKind::Unsupported)
                continue;
            // For Font.Size this makes or reuses a row for Font, then a child row for Size. The
            // items map is per property, so all parts of one property share the parents.
            const QStringList parts = leaf.Path.split(QLatin1Char('.'));
            QTreeWidgetItem *parent = nullptr;
            QString path;
            for (int p = 0; p < parts.size(); ++p) {
                path += (p ? QStringLiteral(".") : QString()) + parts[p];
                QTreeWidgetItem *&item = items[path];
                if (!item) {
                    item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
                    // Shown in the interface's language; the path keeps the property's name.
                    const QString shown = LangText(kPropertyInspectorSection, QStringLiteral("Prop_") + parts[p], parts[p]);
                    item->setText(0, shown);
                    item->setData(0, kPathRole, path);
                    const bool isLeaf = p == parts.size() - 1;
                    // Middle rows get kind -1 and count as writable, which the delegate needs
                    // before it can offer a font editor; a middle row's value text is its own name
                    // in brackets.
                    item->setData(0, kKindRole, isLeaf ? int(leaf.Kind) : -1);
                    item->setData(0, kWritableRole, isLeaf ? leaf.Writable : true);
                    // Every row is flagged editable; createEditor makes the final choice.
                    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
                    if (!isLeaf)
                        item->setText(1, QStringLiteral("(%1)").arg(shown));
                }
                parent = item;
            }
        }
    }
    // Values are filled last, once all rows exist.
    RefreshValues();
}

void PropertyInspector::fill(QTreeWidgetItem *item)
{
    const QString path = item->data(0, kPathRole).toString();
    const int kind = item->data(0, kKindRole).toInt();
    // Compound rows keep the text build gave them; only their children are filled.
    if (kind >= 0) {
        const std::vector<PropertyLeaf> leaves = leavesOf(object_, path);
        const PropertyLeaf *leaf = findLeaf(leaves, path);
        const QString text = leaf ? leafText(*leaf) : QString();
        // Only a changed value touches the row: a change would reset an editor open on it.
        if (leaf && item->text(1) != text) {
            item->setText(1, text);
            const QString edit = editText(*leaf);
            // The edit role is cleared when editText gives nothing, so setEditorData falls back to
            // the shown text.
            item->setData(1, kEditRole, edit.isEmpty() ? QVariant() : QVariant(edit));
            if (leaf->Kind == LeafKind::Colour)
                item->setIcon(1, swatch(leaf->Value.toInt()));
            // Read-only values are greyed once their text is set; the rows stay selectable.
            if (!leaf->Writable)
                item->setForeground(1, palette().brush(QPalette::Disabled, QPalette::Text));
        }
    }
    for (int i = 0; i < item->childCount(); ++i)
        fill(item->child(i));
}

// Recurses through every row and updates the texts that changed.
void PropertyInspector::RefreshValues()
{
    // With no object, the rows left over from an earlier one are removed.
    if (!object_) {
        if (topLevelItemCount())
            clear();
        return;
    }
    for (int i = 0; i < topLevelItemCount(); ++i)
        fill(topLevelItem(i));
}

// Relabels each row by the last part of its path. RefreshValues then rewrites the values whose
// readable names changed with the language, because their text now differs.
void PropertyInspector::Retranslate()
{
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        QTreeWidgetItem *item = *it;
        const QString name = item->data(0, kPathRole).toString().section(QLatin1Char('.'), -1);
        const QString shown = LangText(kPropertyInspectorSection, QStringLiteral("Prop_") + name, name);
        item->setText(0, shown);
        if (item->data(0, kKindRole).toInt() < 0)
            item->setText(1, QStringLiteral("(%1)").arg(shown));
    }
    RefreshValues();
}

QTreeWidgetItem *PropertyInspector::row(const QString &path) const
{
    // A linear walk in tree order that returns the first row whose path matches exactly, or null.
    QTreeWidgetItemIterator it(const_cast<PropertyInspector *>(this));
    for (; *it; ++it)
        if ((*it)->data(0, kPathRole).toString() == path)
            return *it;
    return nullptr;
}

QStringList PropertyInspector::Paths() const
{
    QStringList out;
    QTreeWidgetItemIterator it(const_cast<PropertyInspector *>(this));
    // Paths come out in tree order, each parent before its parts.
    for (; *it; ++it)
        out << (*it)->data(0, kPathRole).toString();
    return out;
}

QString PropertyInspector::ValueText(const QString &path) const
{
    const QTreeWidgetItem *item = row(path);
    return item ? item->text(1) : QString();
}

// Returns false, leaving the object unchanged, for an unknown or read-only row, a value that does
// not parse, or a write that WriteObjectLeaf refuses.
bool PropertyInspector::EditValue(const QString &path, const QString &text)
{
    QObject *object = object_;
    QTreeWidgetItem *item = row(path);
    if (!object || !item || !item->data(0, kWritableRole).toBool())
        return false;
    const std::vector<PropertyLeaf> leaves = leavesOf(object, path);
    const PropertyLeaf *leaf = findLeaf(leaves, path);
    if (!leaf)
        return false;
    QVariant value;
    switch (leaf->Kind) {
    case LeafKind::Int: {
        double d = 0;
        // The text is parsed as a number and truncated toward zero, and values outside the int
        // range are refused. For example "12.9" gives 12 and "-0.5" gives 0.
        if (!ParseTypedNumber(text, d) || std::trunc(d) < std::numeric_limits<int>::min() ||
            std::trunc(d) > std::numeric_limits<int>::max())
            return false;
        int v = int(std::trunc(d));
        // An element narrower or lower than a pixel could not be clicked again.
        if ((path == QLatin1String("Width") || path == QLatin1String("Height")) && v < 1)
            v = 1;
        value = v;
        break;
    }
    case LeafKind::Double: {
        double d = 0;
        if (!ParseTypedNumber(text, d))
            return false;
        value = d;
        break;
    }
    case LeafKind::Bool: {
        const QString t = text.trimmed();
        // Accepts True or False in any case, or the exact translated name.
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || t == boolName(true))
            value = true;
        else if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || t == boolName(false))
            value = false;
        else
            return false;
        break;
    }
    case LeafKind::Enum: {
        // A key or its readable name.
        const QString t = text.trimmed();
        bool ok = false;
        // The key is tried first; a readable name is tried only when no key matches.
        int v = leaf->Enum.keyToValue(t.toLatin1().constData(), &ok);
        for (int i = 0; !ok && i < leaf->Enum.keyCount(); ++i)
            if (enumName(leaf->Enum.key(i)) == t) {
                v = leaf->Enum.value(i);
                ok = true;
            }
        if (!ok)
            return false;
        value = v;
        break;
    }
    case LeafKind::Colour: {
        int v = 0;
        if (!ParseColour(text, v))
            return false;
        value = v;
        break;
    }
    // Text is stored as typed, spaces included.
    case LeafKind::Text:
        value = text;
        break;
    // Image and Unsupported leaves cannot be set from text; pictures go through SetPicture.
    default:
        return false;
    }
    if (!WriteObjectLeaf(object, path, value))
        return false;
    emit Edited(object, path);
    RefreshValues();
    return true;
}

bool PropertyInspector::SetPicture(const QString &path, const QImage &image)
{
    QObject *object = object_;
    QTreeWidgetItem *item = row(path);
    // Only rows of the Image kind are accepted; an empty image clears the picture.
    if (!object || !item || item->data(0, kKindRole).toInt() != int(LeafKind::Image))
        return false;
    if (!WriteObjectLeaf(object, path, image))
        return false;
    emit Edited(object, path);
    RefreshValues();
    return true;
}

QString PropertyInspector::ColourText(int value)
{
    // A value in the table shows its translated name, or the name itself when there is no
    // translation.
    for (const NamedColour &c : kColours)
        if (c.value == value)
            return LangText(kPropertyInspectorSection, QStringLiteral("Colour_") + QLatin1String(c.name), QString::fromLatin1(c.name));
    if (value >= 0 && value <= 0xFFFFFF) {
        // Red, green and blue as web pages write them.
        const QColor c = ColourFromValue(value);
        return c.name(QColor::HexRgb).toUpper();
    }
    // Values outside 0 to 0xFFFFFF show as "$" and 8 hex digits, for example 0x01000000 gives
    // "$01000000".
    return QStringLiteral("$%1").arg(uint(value), 8, 16, QLatin1Char('0')).toUpper();
}

// Tried in order: a table name in any case or its exact translation, then "#" with 6 hex digits,
// then "$" or "0x" hex, then a decimal number. For example "0xff00" and "65280" both give 65280.
bool PropertyInspector::ParseColour(const QString &text, int &value)
{
    const QString t = text.trimmed();
    for (const NamedColour &c : kColours) {
        // An empty translation is skipped, so empty text cannot match a colour.
        const QString readable = LangText(kPropertyInspectorSection, QStringLiteral("Colour_") + QLatin1String(c.name), QString());
        if (t.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0 || (!readable.isEmpty() && t == readable)) {
            value = c.value;
            return true;
        }
    }
    bool ok = false;
    qint64 v = 0;
    // Only "#" followed by exactly 6 hex digits takes this path; a shorter form such as "#abc"
    // falls through to the decimal parse and fails.
    if (t.startsWith(QLatin1Char('#')) && t.size() == 7) {
        const QColor c(t);
        if (!c.isValid())
            return false;
        value = ValueFromColour(c);
        return true;
    }
    if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    // Numbers beyond the int range are refused, and the value is left unchanged.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = int(v);
    return true;
}
