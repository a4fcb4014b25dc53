#include "comm/tools/ParamIo.h"
#include "comm/tools/ToolLine.h"
#include "core/SysVars.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "comm/WorkerFlags.h"

#include <QDir>
#include <QFile>

#include <map>

namespace Param {

ReadOutcome ReadOne(ToolLine &line, const Info &r, Value &out)
{
    const int n = WordCount(r);
    if (n < 1 || n > 125)
        return ReadOutcome::NoAnswer;
    uint16_t words[125];
    bool ok = false;
    for (int t = 0; t < kTries && !ok; ++t)
        ok = line.ReadRegisters(r.RegId, n, words);
    if (!ok)
        return ReadOutcome::NoAnswer;
    return Decode(r, words, n, out) ? ReadOutcome::Ok : ReadOutcome::Undecodable;
}

bool WriteOne(ToolLine &line, const Info &r, const Value &v, const std::function<void()> &idle)
{
    const std::vector<uint16_t> words = Encode(r, v);
    if (words.empty())
        return false;
    for (size_t i = 0; i < words.size(); ++i) {
        bool ok = false;
        for (int t = 0; t < kTries && !ok; ++t) {
            ok = line.WriteRegister(r.RegId + int(i), words[i]);
            if (!ok && idle)
                idle();
        }
        if (!ok)
            return false;
    }
    return true;
}

BusyScope::BusyScope() : outer_(!ParamEditorBusy.exchange(true))
{
}

BusyScope::~BusyScope()
{
    if (outer_)
        ParamEditorBusy = false;
}

QString FileFolder(int typeId)
{
    return SetParamDir + QString::number(typeId) + QLatin1Char('/');
}

namespace {

// Files of this program are written in form 2, where every name and text is kept as it
// is: the characters the ini rules take for syntax or drop are escaped ("\\", "\xHH",
// "\uHHHH"): a backslash, control characters, "=" in a name, a leading ";" or "[" of a
// name, and blanks at either end. Names compare exactly; a name given twice in a
// category is matched by its order. Files without the mark are read as before.
const QString kFormatKey = QStringLiteral("Format");
const QString kFormat = QStringLiteral("2");

QString escaped(const QString &t, bool name)
{
    QString r;
    r.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        const bool edge = i == 0 || i == t.size() - 1;
        const ushort u = c.unicode();
        if (c == QLatin1Char('\\')) {
            r += QStringLiteral("\\\\");
        } else if (u < 0x20 || u == 0x7F || (edge && c.isSpace()) ||
                   (name && (c == QLatin1Char('=') || (i == 0 && (c == QLatin1Char(';') || c == QLatin1Char('[')))))) {
            r += u <= 0xFF ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                           : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            r += c;
        }
    }
    return r;
}

QString unescaped(const QString &t)
{
    QString r;
    r.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= t.size()) {
            r += c;
            continue;
        }
        const QChar n = t.at(i + 1);
        const int digits = n == QLatin1Char('x') ? 2 : n == QLatin1Char('u') ? 4 : 0;
        bool ok = false;
        const ushort code = digits ? t.mid(i + 2, digits).toUShort(&ok, 16) : 0;
        if (n == QLatin1Char('\\')) {
            r += c;
            ++i;
        } else if (ok && i + 2 + digits <= t.size()) {
            r += QChar(code);
            i += 1 + digits;
        } else {
            r += c;  // not one of ours: as it stands
        }
    }
    return r;
}

// The sections of a form-2 file in order, each with its entries in order.
struct Form2 {
    std::vector<std::pair<QString, std::vector<std::pair<QString, QString>>>> Sections;
    const std::vector<std::pair<QString, QString>> *Section(const QString &name) const
    {
        for (const auto &s : Sections)
            if (s.first.compare(name, Qt::CaseInsensitive) == 0)
                return &s.second;
        return nullptr;
    }
    // The occurrence-th value of an exact key.
    const QString *Value(const QString &section, const QString &key, int occurrence = 0) const
    {
        if (const auto *s = Section(section))
            for (const auto &e : *s)
                if (e.first == key && occurrence-- == 0)
                    return &e.second;
        return nullptr;
    }
};

Form2 parseForm2(QByteArray data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    Form2 f;
    for (const QString &line : QString::fromUtf8(data).split(QLatin1Char('\n'))) {
        // Blanks that matter are escaped: those around a line, a name and a value are not.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            f.Sections.emplace_back(trimmed.mid(1, trimmed.size() - 2).trimmed(),
                                    std::vector<std::pair<QString, QString>>{});
            continue;
        }
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (eq < 0 || f.Sections.empty())
            continue;
        f.Sections.back().second.emplace_back(unescaped(trimmed.left(eq).trimmed()),
                                              unescaped(trimmed.mid(eq + 1).trimmed()));
    }
    return f;
}

}  // namespace

bool SaveFile(const QString &path, const QString &idText, const std::vector<FileEntry> &entries,
              const std::set<int> &checkedCategories)
{
    QByteArray out = "[Info]\nID=" + escaped(idText, false).toUtf8() + '\n' + kFormatKey.toUtf8() + '=' +
                     kFormat.toUtf8() + "\n";
    int section = -1;
    for (const FileEntry &e : entries) {
        if (!checkedCategories.count(e.Category) || e.Reg.ReadOnly || (e.State != 1 && e.State != 4))
            continue;
        if (e.Category != section) {
            section = e.Category;
            out += "\n[" + QByteArray::number(section) + "]\n";
        }
        out += escaped(e.Key, true).toUtf8() + '=' + escaped(FileText(e.Reg, e.Val), false).toUtf8() + '\n';
    }
    // The old file stays until the new one is whole.
    return WriteFileAtomic(path, out, /*privateMode=*/true);
}

LoadResult LoadFile(const QString &path, const QString &idText, std::vector<FileEntry> &entries)
{
    LoadResult res;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return res;
    const QByteArray data = file.readAll();
    const Form2 f = parseForm2(data);
    const QString *format = f.Value(QStringLiteral("Info"), kFormatKey);
    const bool form2 = format && *format == kFormat;
    const IniFile ini(path, data);
    const auto id = [&] {
        const QString *v = f.Value(QStringLiteral("Info"), QStringLiteral("ID"));
        return form2 ? (v ? *v : QString()) : ini.ReadString(QStringLiteral("Info"), QStringLiteral("ID"), QString());
    };
    if (id() != idText)
        return res;
    res.TypeMatches = true;
    // Form 2: the n-th parameter of a name in a category takes the n-th entry of it.
    std::map<std::pair<int, QString>, int> seen;
    for (FileEntry &e : entries) {
        const QString section = QString::number(e.Category);
        if (form2 ? !f.Section(section) : !ini.SectionExists(section))
            continue;
        res.Categories.insert(e.Category);
        QString text;
        if (form2) {
            const QString *v = f.Value(section, e.Key, seen[{e.Category, e.Key}]++);
            if (!v)
                continue;
            text = *v;
        } else {
            if (!ini.ValueExists(section, e.Key))
                continue;
            text = ini.ReadString(section, e.Key, QString());
        }
        ++res.Found;
        if (e.Reg.ReadOnly)
            continue;
        Value v = e.Val;
        if (!FromFileText(e.Reg, text, v)) {
            res.Refused << e.Key;
            continue;
        }
        if (e.State == 1 && SameValue(e.Reg, v, e.Val))
            continue;
        e.Val = v;
        e.State = 4;
    }
    return res;
}

}  // namespace Param
