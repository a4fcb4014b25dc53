#pragma once

// The parameter editor's dialogue with a device (one parameter per request, up to four
// tries) and its parameter files. GUI-free.

#include "comm/tools/ParamCodec.h"
#include "comm/WorkerFlags.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <vector>

class ToolLine;

namespace Param {

constexpr int kTries = 4;

enum class ReadOutcome { Ok, NoAnswer, Undecodable };
// Reads one parameter (function 3, WordCount registers from RegId).
ReadOutcome ReadOne(ToolLine &line, const Info &r, Value &out);
// Writes one parameter register by register (function 6), each register up to four
// tries with idle() between failed tries. True only when every register was written.
bool WriteOne(ToolLine &line, const Info &r, const Value &v, const std::function<void()> &idle = nullptr);

// Sets ParamEditorBusy for its life; every way out of a read or write clears it (an
// inner scope leaves it as the outer one set it).
class BusyScope {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool outer_;
};

// One parameter as the files see it.
struct FileEntry {
    int Category = 0;  // index of its register set
    QString Key;       // the parameter's Description
    Info Reg;
    Value Val;
    int State = 3;     // ValueState
};

// The folder of a device type's parameter files: SetParamDir + type id + "/".
QString FileFolder(int typeId);

// Writes [Info] ID and, for every checked category, the parameters that have a value
// (state 1 or 4) and are not read-only. An existing file is replaced. False when the
// file cannot be written.
bool SaveFile(const QString &path, const QString &idText, const std::vector<FileEntry> &entries,
              const std::set<int> &checkedCategories);

struct LoadResult {
    bool TypeMatches = false;
    int Found = 0;             // keys found (changed or not)
    QStringList Refused;       // keys whose value is no valid value of the parameter
    std::set<int> Categories;  // categories that have a section
};
// Loads the parameters of a file of this device type: a changed value is stored with
// state 4; an equal value of a parameter in step stays. Read-only parameters and
// values that are not valid for their parameter are left as they are.
LoadResult LoadFile(const QString &path, const QString &idText, std::vector<FileEntry> &entries);

}  // namespace Param
