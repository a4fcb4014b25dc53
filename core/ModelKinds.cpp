// The model's free routines: channel kinds, history spans, text trimming.

#include "core/ZarviKlac.h"

#include "core/SysVars.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QHash>

QStringList ChannelKinds;
QStringList ChannelUnits;

ModelServices TheModelServices;

namespace {

bool isBlank(QChar c) { return c.unicode() >= 1 && c.unicode() <= 0x20; }

}  // namespace

QString TrimRight(const QString &text)
{
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1).unicode() <= 0x20)
        --n;
    return text.left(n);
}

QStringList SplitDelimitedText(const QString &text, QChar delimiter, QChar quote)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto at = [&](qsizetype i) { return i < n ? text.at(i) : QChar(); };
    while (p < n && isBlank(at(p)))
        ++p;
    while (p < n && !at(p).isNull()) {
        QString item;
        if (at(p) == quote) {
            // A quoted item: a doubled quote inside stands for one quote.
            ++p;
            while (p < n) {
                if (at(p) == quote) {
                    if (at(p + 1) == quote) {
                        item += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += at(p++);
            }
        } else {
            const qsizetype start = p;
            while (p < n && at(p).unicode() > 0x20 && at(p) != delimiter)
                ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        while (p < n && isBlank(at(p)))
            ++p;
        if (p < n && at(p) == delimiter) {
            if (p + 1 >= n)
                items << QString();
            do {
                ++p;
            } while (p < n && isBlank(at(p)));
        }
    }
    return items;
}

namespace {
const QString kKindsKey = QStringLiteral("MsgChanUnitsDescr");
QString builtInKinds()
{
    return QStringLiteral("Состояние&Температура&Разн.темпер.&Давление&Влажность&"
                          "Напряжение&Ток&Расход&Объем&Пользовательский");
}

// The kind lists of every language file of the language folder and the built-in one,
// read once per folder: a channel keeps the kind text of the language it was set in.
const std::vector<QStringList> &allKindLists()
{
    static QString folder;
    static std::vector<QStringList> lists;
    static bool read = false;
    if (!read || folder != LangDir) {
        read = true;
        folder = LangDir;
        lists.clear();
        const QDir dir(LangDir);
        for (const QString &name : dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name)) {
            const QString text = IniFile(dir.filePath(name)).ReadString(QStringLiteral("ZarviKlac"), kKindsKey, QString());
            if (!text.isEmpty())
                lists.push_back(SplitDelimitedText(text, QLatin1Char('&')));
        }
        lists.push_back(SplitDelimitedText(builtInKinds(), QLatin1Char('&')));
    }
    return lists;
}

int indexIn(const QStringList &list, const QString &kind)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).compare(kind, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}
}  // namespace

namespace {
int findKind(const QString &text)
{
    const QString kind = TrimRight(text);
    if (kind.isEmpty())
        return -1;
    const int i = indexIn(ChannelKinds, kind);
    if (i >= 0)
        return i;
    for (const QStringList &list : allKindLists())
        if (const int j = indexIn(list, kind); j >= 0)
            return j;
    return -1;
}
}  // namespace

int ChannelKindIndex(const QString &text)
{
    // Asked for every channel state set (several times a polled value), mostly for a few
    // texts: the answers are kept while the kind lists they came from stay the same.
    static QStringList kindsSeen;
    static QString folderSeen;
    static QHash<QString, int> found;
    if (!ChannelKinds.isSharedWith(kindsSeen) || folderSeen != LangDir) {
        found.clear();
        kindsSeen = ChannelKinds;
        folderSeen = LangDir;
    }
    if (const auto it = found.constFind(text); it != found.cend())
        return *it;
    const int i = findKind(text);
    if (found.size() < 1024)
        found.insert(text, i);
    return i;
}

void LoadChannelKinds()
{
    const QString kinds = LangText(QStringLiteral("ZarviKlac"), kKindsKey, builtInKinds());
    // The first temperature unit carries the Cyrillic С, the second the Latin C.
    const QString units = LangText(QStringLiteral("ZarviKlac"), QStringLiteral("MsgChanUnitsNames"),
                                   QStringLiteral(" &°С&°C&Па&%&В&А&л/ч&м3&"));
    ChannelKinds = SplitDelimitedText(kinds, QLatin1Char('&'));
    ChannelUnits = SplitDelimitedText(units, QLatin1Char('&'));
}

double SpanOf(int unit, int count)
{
    switch (unit) {
    case 0: return double(count) * 365.0;
    case 1: return double(count) * 31.0;
    case 2: return double(count);
    case 3: return double(count) / 24.0;
    default: return double(count) / 1440.0;
    }
}
