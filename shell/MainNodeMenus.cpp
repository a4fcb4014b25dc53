// The command state's common part (administrator gating of the main window's commands);
// the per-level table comes with the command-state work.
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "shell/BaseForm.h"
#include "shell/Placeholders.h"

#include <QAction>
#include <QToolButton>

void TZARVI_MAIN::UpdateNodeMenus(QTreeWidgetItem *)
{
    const bool a = AdminMode.load();
    for (QAction *x : {NParamDev, NDataLogger})
        x->setEnabled(false);
    ButtonDevParam->setEnabled(false);
    ButtonLogerImportData->setEnabled(false);
    for (QAction *x : {NParam, NAdminExit, NChartSetting, NLine1, NTreeEnable, NTreeSearch, NTreeAdd, NTreeDel, AdjusterScheme})
        x->setEnabled(a);
    NAdminEnter->setEnabled(!a);
    SchemeAdminMode = a;
    if (!a) {
        SchemeEditMode = false;
        AdjusterScheme->setEnabled(false);
        AdjusterScheme->setChecked(false);
        SchemeFrame->Panel_SchemePalette->hide();
        SchemeFrame->Splitter_SchemePalette->hide();
    }
    NExit->setEnabled(!ExitOnlyAdmin || a);
}
