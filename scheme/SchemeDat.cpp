#include "scheme/SchemeDat.h"

#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "scheme/SchemeBinding.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <set>

namespace {

// Blanks and control characters off both ends, as the files have always been read.
QString trimControls(const QString &text)
{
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
    static const QRegularExpression re(QStringLiteral("^REG_(0|[1-9]\\d{0,8})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    std::set<int> numbers;
    for (const QString &name : ini.ReadSections()) {
        const auto m = re.match(name);
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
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

}  // namespace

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

bool ReadSchemeDat(const QString &path, const QString &type, std::vector<SchemeDatEntry> &entries)
{
    entries.clear();
    if (!readable(path))
        return false;
    IniFile ini(path);
    if (!ini.Exists())
        return false;
    const int count = ini.ReadInteger(QStringLiteral("COMMON"), QStringLiteral("CountRegs"), 0);
    for (const int n : sectionNumbers(ini, count)) {
        SchemeDatEntry e;
        readEntry(ini, n, e);
        if (!e.Type.isEmpty() && e.Type == type)
            entries.push_back(e);
    }
    return true;
}

bool ReadSchemeDatSection(const QString &path, int n, SchemeDatEntry &entry)
{
    if (!readable(path))
        return false;
    IniFile ini(path);
    if (!ini.Exists())
        return false;
    readEntry(ini, n, entry);
    return true;
}
