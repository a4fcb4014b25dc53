/*
 * Reads a device type's scheme.dat register list as INI text within size bounds. readStart reads
 * at most Bytes + 1 bytes, within cuts that text back to whole sections when the file is longer,
 * and readList parses it into the REG_n sections below COMMON/CountRegs, up to the section bound,
 * recording why anything was cut. ReadSchemeDat filters the list by type, and ReadSchemeDatSection
 * reads one section by number. SchemeDatCache keeps, per path, the bytes it read, the parsed list
 * and per-type offers built on first request, and it parses the file again whenever those bytes
 * differ.
 */
#include "scheme/SchemeDat.h"

#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "scheme/SchemeBinding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>

namespace {

// Blanks and control characters off both ends, as the files have always been read.
QString trimControls(const QString &text)
{
    // Every character with a code up to 0x20 counts, so tabs, carriage returns and NULs are
    // trimmed too; for example, "  fan\r" becomes "fan".
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

QString section(int n)
{
    return QStringLiteral("REG_%1").arg(n);
}

void readEntry(const IniFile &ini, int n, SchemeDatEntry &e)
{
    const QString s = section(n);
    e.Section = n;
    e.Type = trimControls(ini.ReadString(s, QStringLiteral("type"), QString()));
    e.Name = ini.ReadString(s, QStringLiteral("name"), QString());
    e.Port = ini.ReadInteger(s, QStringLiteral("port"), -1);
    e.PortWR = ini.ReadInteger(s, QStringLiteral("portWR"), -1);
    e.PortRD = ini.ReadInteger(s, QStringLiteral("portRD"), -1);
    e.PortState = ini.ReadInteger(s, QStringLiteral("portState"), -1);
    e.PortStop = ini.ReadInteger(s, QStringLiteral("portStop"), -1);
    e.PortStart = ini.ReadInteger(s, QStringLiteral("portStart"), -1);
}

// The numbers n below count of the file's "REG_" n sections, ascending. Only sections
// that are there are read: a count of a billion with one section of a high number costs
// what the file holds, not a walk up to that number.
std::set<int> sectionNumbers(const IniFile &ini, int count)
{
    // At most nine digits and no leading zeros, so every number fits in an int, and "REG_01" is
    // not taken. Case is ignored, so "reg_5" matches. The set sorts the numbers and keeps one copy
    // of a number that appears twice.
    static const QRegularExpression re(QStringLiteral("^REG_(0|[1-9]\\d{0,8})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    std::set<int> numbers;
    for (const QString &name : ini.ReadSections()) {
        const auto m = re.match(name);
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
        // A missing or non-positive CountRegs, which reads as 0 or less, accepts no section.
        if (n < count)
            numbers.insert(n);
    }
    return numbers;
}

bool readable(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.isReadable();
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Where the last line that opens a section begins (0 when none does).
qsizetype lastSectionStart(const QByteArray &text)
{
    // Walks back one line at a time and returns the offset where a line starts whose first
    // non-blank character is '['. For example, in "a\n[X]\nk=1" the line "k=1" is skipped and 2 is
    // returned.
    qsizetype end = text.size();
    while (end > 0) {
        const qsizetype start = text.lastIndexOf('\n', end - 1) + 1;
        qsizetype i = start;
        while (i < end && blank(text.at(i)))
            ++i;
        if (i < end && text.at(i) == '[')
            return start;
        if (start == 0)
            break;
        end = start - 1;
    }
    return 0;
}

// The start of the file, at most limit + 1 bytes (more than limit: the file goes on
// beyond the bound); false when it cannot be read.
bool readStart(const QString &path, qint64 limit, QByteArray &raw)
{
    if (!readable(path))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // One byte more than the bound tells whether the file goes on past it.
    raw = f.read(limit + 1);
    return true;
}

// What of the start is read: within the bound, and when the file goes on, without the
// section the bound runs through (it may lack keys).
QByteArray within(const QByteArray &raw, qint64 limit)
{
    if (raw.size() <= limit)
        return raw;
    // A file longer than the bound keeps only what comes before the last section header inside the
    // bound. When no header is found, the text is empty.
    const QByteArray text = raw.left(limit);
    return text.left(lastSectionStart(text));
}

void readList(const QString &path, const QByteArray &raw, const SchemeDatBounds &bounds, SchemeDatList &list)
{
    list = SchemeDatList();
    QStringList cut;
    if (raw.size() > bounds.Bytes)
        cut << QStringLiteral("only its first %1 bytes are read").arg(bounds.Bytes);
    const IniFile ini(path, within(raw, bounds.Bytes));
    const int count = ini.ReadInteger(QStringLiteral("COMMON"), QStringLiteral("CountRegs"), 0);
    for (const int n : sectionNumbers(ini, count)) {
        // The bound is checked before each entry is added, so at most Sections entries are kept
        // and the message is added once.
        if (int(list.Entries.size()) >= bounds.Sections) {
            cut << QStringLiteral("only its first %1 sections are offered").arg(bounds.Sections);
            break;
        }
        list.Entries.emplace_back();
        readEntry(ini, n, list.Entries.back());
    }
    list.Cut = cut.join(QStringLiteral("; "));
}

}  // namespace

// For example, a fan with ports 3, 4 and 5 gives "Name (3,4,5)", and a slider without Port gives
// its write and read pair. Every other entry shows Port, even when it is -1.
QString SchemeDatEntry::Caption() const
{
    QString numbers;
    if (Type == QLatin1String("fan"))
        numbers = QStringLiteral("%1,%2,%3").arg(PortState).arg(PortStop).arg(PortStart);
    else if (Type == QLatin1String("slider") && Port == -1)
        numbers = QStringLiteral("%1,%2").arg(PortWR).arg(PortRD);
    else
        numbers = QString::number(Port);
    return Name + QStringLiteral(" (") + numbers + QLatin1Char(')');
}

QString SchemeDatPath(int typeId)
{
    return SchemeDir + QString::number(typeId) + QStringLiteral("/scheme.dat");
}

QString SchemeDatTypeOf(const QWidget *w)
{
    const std::optional<SchemeWidgetKind> kind = SchemeWidgetKindOf(w);
    if (!kind)
        return QString();
    switch (*kind) {
    case SchemeWidgetKind::Sensor: return QStringLiteral("sensor");
    case SchemeWidgetKind::Switch1:
    case SchemeWidgetKind::Switch2: return QStringLiteral("switch");
    case SchemeWidgetKind::Led1:
    case SchemeWidgetKind::Led2:
    case SchemeWidgetKind::Led3: return QStringLiteral("led");
    case SchemeWidgetKind::Fan: return QStringLiteral("fan");
    case SchemeWidgetKind::Slider: return QStringLiteral("slider");
    case SchemeWidgetKind::Channel: break;
    }
    return QString();
}

bool ReadSchemeDatList(const QString &path, SchemeDatList &list, const SchemeDatBounds &bounds)
{
    list = SchemeDatList();
    QByteArray raw;
    if (!readStart(path, bounds.Bytes, raw))
        return false;
    readList(path, raw, bounds, list);
    return true;
}

bool ReadSchemeDat(const QString &path, const QString &type, std::vector<SchemeDatEntry> &entries,
                   const SchemeDatBounds &bounds)
{
    entries.clear();
    SchemeDatList list;
    if (!ReadSchemeDatList(path, list, bounds))
        return false;
    // Entries are moved out of the local list. An entry with an empty type never matches, even
    // when type is empty.
    for (SchemeDatEntry &e : list.Entries)
        if (!e.Type.isEmpty() && e.Type == type)
            entries.push_back(std::move(e));
    return true;
}

// Reads section n whatever CountRegs and the section bound say. Missing keys give -1 numbers and
// empty strings, since readEntry sets every field.
bool ReadSchemeDatSection(const QString &path, int n, SchemeDatEntry &entry, const SchemeDatBounds &bounds)
{
    QByteArray raw;
    if (!readStart(path, bounds.Bytes, raw))
        return false;
    const IniFile ini(path, within(raw, bounds.Bytes));
    readEntry(ini, n, entry);
    return true;
}

std::shared_ptr<const SchemeDatOffer> SchemeDatCache::Offer(const QString &path, const QString &type)
{
    QByteArray raw;
    // A file that cannot be read drops its cache entry, so offers made earlier are not reused once
    // it is readable again.
    if (!readStart(path, bounds_.Bytes, raw)) {
        files_.erase(path);
        return nullptr;
    }
    File &f = files_[path];
    // A path new to the map is not yet Readable and so is parsed. Only the bytes within the bound
    // are compared, so a change beyond them is not seen.
    if (!f.Readable || f.Text != raw) {
        // Starting from a fresh File also drops the per-type offers of the old text. An offer a
        // caller still holds stays valid through its shared pointer.
        f = File();
        f.Readable = true;
        readList(path, raw, bounds_, f.List);
        // Moved only after readList, which reads raw through its reference.
        f.Text = std::move(raw);
        ++reads_;
        if (!f.List.Cut.isEmpty())
            TheAppLog.WriteLoss(QStringLiteral("Scheme: register list \"%1\" is cut: %2.")
                                    .arg(QDir::toNativeSeparators(path), f.List.Cut));
    }
    // One offer per type is built on first request and kept until the file's text changes.
    std::shared_ptr<const SchemeDatOffer> &offer = f.Offers[type];
    if (!offer) {
        auto o = std::make_shared<SchemeDatOffer>();
        for (const SchemeDatEntry &e : f.List.Entries)
            if (!e.Type.isEmpty() && e.Type == type) {
                o->Entries.push_back(e);
                o->Captions.push_back(e.Caption());
                o->Names.insert(e.Name);
            }
        offer = std::move(o);
    }
    return offer;
}
