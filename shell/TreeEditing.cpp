/*
 * Stores the structure tree's expanded flags as space-separated "1"/"0" text under
 * StructureTree/Expand and reads them back. It also decides whether a dropped node is accepted and
 * asks two confirmations before a deletion.
 */
#include "shell/TreeEditing.h"
#include "shell/MainSection.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

namespace {

// The caption comes from the "Common" section and the text from the main section. The UTF-8
// defaults are used when the language file lacks a key.
int box(MsgBox::Icon icon, MsgBox::Buttons buttons, const char *captionKey, const char *captionDef, const char *key,
        const char *def)
{
    return MsgBox::Show(icon, buttons,
                        LangText(QStringLiteral("Common"), QString::fromLatin1(captionKey), QString::fromUtf8(captionDef)),
                        LangText(kMainSection, QString::fromLatin1(key), QString::fromUtf8(def)));
}

}  // namespace

QString TreeExpandText(const std::vector<bool> &expanded)
{
    QStringList flags;
    flags.reserve(qsizetype(expanded.size()));
    for (bool e : expanded)
        flags << (e ? QStringLiteral("1") : QStringLiteral("0"));
    return flags.join(QLatin1Char(' '));
}

// For example, "1 0" with nodeCount 4 gives true, false, true, true. Any token other than "1"
// gives false, extra tokens are ignored, and a negative count gives an empty vector.
std::vector<bool> TreeExpandFlags(const QString &stored, int nodeCount)
{
    const QStringList flags = stored.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<bool> out(size_t(std::max(nodeCount, 0)), true);
    for (int i = 0; i < nodeCount && i < flags.size(); ++i)
        out[size_t(i)] = flags.at(i) == QLatin1String("1");
    return out;
}

void SaveTreeExpand(IniFile &settings, const std::vector<bool> &expanded)
{
    settings.WriteString(QStringLiteral("StructureTree"), QStringLiteral("Expand"), TreeExpandText(expanded));
    settings.UpdateFile();
}

std::vector<bool> LoadTreeExpand(const IniFile &settings, int nodeCount)
{
    return TreeExpandFlags(settings.ReadString(QStringLiteral("StructureTree"), QStringLiteral("Expand"), QString()),
                           nodeCount);
}

bool AcceptTreeDrop(const TreeDropCheck &c)
{
    // Only a drop onto a different, existing node of the same level can be accepted.
    if (!c.targetExists || c.sameNode || c.draggedLevel != c.targetLevel)
        return false;
    switch (c.targetLevel) {
    case 1: return true;
    // At level 2, a drop is accepted within the same domain node, or when the target domain has no
    // node with the dragged short name (compared case-sensitively).
    case 2: return c.sameDomainNode || !c.targetDomainShortNames.contains(c.draggedShortName, Qt::CaseSensitive);
    // Drops at any other level are refused.
    default: return false;
    }
}

bool ConfirmTreeDeletion()
{
    // Deletion needs Yes twice; a No at the first question skips the second.
    if (box(MsgBox::Warning, MsgBox::YesNo, "MsgConfirmation", "Подтверждение", "MsgReallyDelete",
            "Действительно удалить?")
        != MsgBox::IdYes)
        return false;
    return box(MsgBox::Warning, MsgBox::YesNo, "MsgConfirmation", "Подтверждение", "MsgAllDataLost",
               "Все данные будут утеряны. Продолжить удаление?")
           == MsgBox::IdYes;
}

