/*
 * Keeps an ini file in memory as an ordered vector of sections, each an ordered vector of entries,
 * so a save writes them back in the order they were read. index_ maps case-folded section names to
 * vector positions, and each section's keys hash, built once it outgrows kHashFrom, does the same
 * for entries; each erase has to shift the stored positions after it down by one. parse fills both
 * through findOrAdd and Section::set. Writes set dirty_ only when a value really changes, and
 * UpdateFile serializes everything through WriteFileAtomic, clearing dirty_ only on success.
 */
#include "platform/IniFile.h"
#include "platform/Files.h"

#include <QFile>
#include <QLocale>

namespace {

// The case-folded name is the hash key, so names differing only in case share one slot, in line
// with the case-insensitive comparison of sameName.
QString folded(const QString &name) { return name.toCaseFolded(); }

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A section of up to this many keys is searched in order; a larger one keeps a hash of
// its keys (a hash for each of the thousands of small sections of Settings.ini would cost
// more than it saves).
constexpr size_t kHashFrom = 8;

}  // namespace

qsizetype IniFile::Section::position(const QString &key) const
{
    // An empty hash means a small section: a linear case-insensitive scan, where the first match
    // wins.
    if (keys.isEmpty()) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (sameName(entries[i].key, key))
                return qsizetype(i);
        return -1;
    }
    const auto it = keys.constFind(folded(key));
    return it == keys.constEnd() ? -1 : qsizetype(it.value());
}

IniFile::Entry *IniFile::Section::entry(const QString &key)
{
    const qsizetype at = position(key);
    return at < 0 ? nullptr : &entries[size_t(at)];
}

const IniFile::Entry *IniFile::Section::entry(const QString &key) const
{
    const qsizetype at = position(key);
    return at < 0 ? nullptr : &entries[size_t(at)];
}

bool IniFile::Section::set(const QString &key, const QString &value)
{
    if (Entry *e = entry(key)) {
        // An unchanged value returns false, so writing the same value again leaves the file
        // unmodified and causes no save.
        if (e->value == value)
            return false;
        e->value = value;
        return true;
    }
    entries.push_back({key, value});
    // Once the hash exists it has to cover every entry, so the appended key goes in with its new
    // position.
    if (!keys.isEmpty()) {
        keys.insert(folded(key), entries.size() - 1);
    } else if (entries.size() > kHashFrom) {
        for (size_t i = 0; i < entries.size(); ++i)
            keys.insert(folded(entries[i].key), i);
    }
    return true;
}

bool IniFile::Section::erase(const QString &key)
{
    const qsizetype at = position(key);
    if (at < 0)
        return false;
    // Positions in keys are vector indexes, so erasing from the middle shifts them: erasing
    // position 2 of 10 turns the stored 3..9 into 2..8 below.
    entries.erase(entries.begin() + at);
    if (!keys.isEmpty()) {
        keys.remove(folded(key));
        // The keys after it moved up by one.
        for (auto &pos : keys)
            if (pos > size_t(at))
                --pos;
    }
    return true;
}

IniFile::IniFile(const QString &path) : path_(path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // An unopenable file behaves like an empty one, and the first save creates it.
    existed_ = true;
    parse(f.readAll());
}

IniFile::IniFile(const QString &path, const QByteArray &contents) : path_(path), existed_(true)
{
    parse(contents);
}

void IniFile::parse(QByteArray data)
{
    // A leading UTF-8 byte order mark is dropped so it does not become part of the first line.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = QString::fromUtf8(data);
    Section *current = nullptr;
    // Splitting on '\n' and chopping a trailing '\r' reads both Unix and Windows line ends.
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
            continue;
        // A bracketed line starts a section; a name seen before reopens that section, so a section
        // given in two places merges into one.
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            current = &findOrAdd(trimmed.mid(1, trimmed.size() - 2).trimmed());
            continue;
        }
        // Only the first '=' splits, so a value may itself hold '='. Lines without '=', or before
        // any section, are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || current == nullptr)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        // A key given twice keeps its first place and spelling and the last value.
        current->set(key, line.mid(eq + 1).trimmed());
    }
}

IniFile::~IniFile()
{
    UpdateFile();
}

const IniFile::Section *IniFile::find(const QString &section) const
{
    const auto it = index_.constFind(folded(section));
    return it == index_.constEnd() ? nullptr : &sections_[it.value()];
}

IniFile::Section &IniFile::findOrAdd(const QString &section)
{
    const QString key = folded(section);
    const auto it = index_.constFind(key);
    if (it != index_.constEnd())
        return sections_[it.value()];
    // sections_ may reallocate here, so a Section reference taken earlier must not be used after a
    // call that adds a section.
    sections_.emplace_back();
    sections_.back().name = section;
    index_.insert(key, sections_.size() - 1);
    return sections_.back();
}

const IniFile::Entry *IniFile::findEntry(const QString &section, const QString &key) const
{
    const Section *s = find(section);
    return s ? s->entry(key) : nullptr;
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const Entry *e = findEntry(section, key);
    return e ? e->value : def;
}

int IniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    bool ok = false;
    QString v = e->value;
    int r;
    // A 0x or $ prefix reads hex: "0x1F" and "$1F" both give 31. Anything unparsable, including a
    // number beyond int range, gives def.
    if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        r = v.mid(2).toInt(&ok, 16);
    else if (v.startsWith(QLatin1Char('$')))
        r = v.mid(1).toInt(&ok, 16);
    else
        r = v.toInt(&ok, 10);
    return ok ? r : def;
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    // Any non-zero integer is true; a value that is no integer, such as "yes", gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadFloat(const QString &section, const QString &key, double def) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    QString v = e->value;
    // Files written elsewhere may carry a decimal comma.
    v.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    // The C locale makes the reading independent of the user's locale: "2,5" reads as 2.5.
    const double r = QLocale::c().toDouble(v, &ok);
    return ok ? r : def;
}

void IniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // Values are single-line; a line break would split the entry on the next read.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // dirty_ is set only when set reports a change.
    if (findOrAdd(section).set(key, v))
        dirty_ = true;
}

void IniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::WriteFloat(const QString &section, const QString &key, double value)
{
    // Fifteen significant digits in the C locale: 0.1 is written as "0.1", which ReadFloat reads
    // back unchanged.
    WriteString(section, key, QLocale::c().toString(value, 'g', 15));
}

QString IniFile::EscapeLines(const QString &text)
{
    QString r;
    r.reserve(text.size());
    // Backslashes are doubled so that a literal backslash followed by n in the text comes back as
    // those two characters, not as a line break.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            r += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            r += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            r += QStringLiteral("\\r");
        else
            r += c;
    }
    return r;
}

QString IniFile::UnescapeLines(const QString &stored)
{
    QString r;
    r.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QChar c = stored[i];
        // A lone trailing backslash is copied as it stands.
        if (c != QLatin1Char('\\') || i + 1 >= stored.size()) {
            r += c;
            continue;
        }
        const QChar n = stored[i + 1];
        if (n == QLatin1Char('n'))
            r += QLatin1Char('\n');
        else if (n == QLatin1Char('r'))
            r += QLatin1Char('\r');
        else if (n == QLatin1Char('\\'))
            r += QLatin1Char('\\');
        else {
            r += c;  // not one of ours: as it stands
            continue;
        }
        // Skips the second character of the pair just decoded.
        ++i;
    }
    return r;
}

QString IniFile::ReadLines(const QString &section, const QString &key, const QString &def) const
{
    const Entry *e = findEntry(section, key);
    return e ? UnescapeLines(e->value) : def;
}

void IniFile::WriteLines(const QString &section, const QString &key, const QString &text)
{
    WriteString(section, key, EscapeLines(text));
}

bool IniFile::SectionExists(const QString &section) const { return find(section) != nullptr; }

bool IniFile::ValueExists(const QString &section, const QString &key) const
{
    return findEntry(section, key) != nullptr;
}

QStringList IniFile::ReadSections() const
{
    QStringList r;
    for (const Section &s : sections_)
        r << s.name;
    return r;
}

QStringList IniFile::ReadSection(const QString &section) const
{
    QStringList r;
    if (const Section *s = find(section))
        for (const Entry &e : s->entries)
            r << e.key;
    return r;
}

void IniFile::EraseSection(const QString &section)
{
    // The section's position is taken before erasing it, so every later position in index_ can be
    // shifted down by one.
    const auto found = index_.constFind(folded(section));
    if (found == index_.constEnd())
        return;
    const size_t at = found.value();
    index_.erase(found);
    sections_.erase(sections_.begin() + qsizetype(at));
    for (auto &pos : index_)
        if (pos > at)
            --pos;
    dirty_ = true;
}

void IniFile::DeleteKey(const QString &section, const QString &key)
{
    const auto found = index_.constFind(folded(section));
    if (found == index_.constEnd())
        return;
    // The file becomes modified only when the key was present.
    if (sections_[found.value()].erase(key))
        dirty_ = true;
}

bool IniFile::UpdateFile()
{
    // With nothing changed since the last read or save, this returns true without touching the
    // file, even when the file does not exist.
    if (!dirty_)
        return true;
    QByteArray out;
    for (const Section &s : sections_) {
        // Each section is followed by a blank line; comments and blank lines of the file as read
        // are not written back.
        out += '[' + s.name.toUtf8() + "]\n";
        for (const Entry &e : s.entries)
            out += e.key.toUtf8() + '=' + e.value.toUtf8() + '\n';
        out += '\n';
    }
    // On failure dirty_ stays set, so a later UpdateFile or the destructor tries again.
    if (!WriteFileAtomic(path_, out, /*privateMode=*/true))
        return false;
    dirty_ = false;
    existed_ = true;
    return true;
}
