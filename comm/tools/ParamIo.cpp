#include "comm/tools/ParamIo.h"
#include "comm/tools/ToolLine.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "comm/WorkerFlags.h"

#include <QDir>
#include <QFile>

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

bool SaveFile(const QString &path, const QString &idText, const std::vector<FileEntry> &entries,
              const std::set<int> &checkedCategories)
{
    if (QFile::exists(path) && !QFile::remove(path))
        return false;
    IniFile ini(path);
    ini.WriteString(QStringLiteral("Info"), QStringLiteral("ID"), idText);
    for (const FileEntry &e : entries) {
        if (!checkedCategories.count(e.Category) || e.Reg.ReadOnly || (e.State != 1 && e.State != 4))
            continue;
        ini.WriteString(QString::number(e.Category), e.Key, FileText(e.Reg, e.Val));
    }
    return ini.UpdateFile();
}

LoadResult LoadFile(const QString &path, const QString &idText, std::vector<FileEntry> &entries)
{
    LoadResult res;
    const IniFile ini(path);
    if (ini.ReadString(QStringLiteral("Info"), QStringLiteral("ID"), QString()) != idText)
        return res;
    res.TypeMatches = true;
    for (FileEntry &e : entries) {
        const QString section = QString::number(e.Category);
        if (!ini.SectionExists(section))
            continue;
        res.Categories.insert(e.Category);
        if (!ini.ValueExists(section, e.Key))
            continue;
        ++res.Found;
        if (e.Reg.ReadOnly)
            continue;
        Value v = e.Val;
        if (!FromFileText(e.Reg, ini.ReadString(section, e.Key, QString()), v)) {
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
