/*
 * Holds a database close until the values handed to the store writer are stored, waiting in a
 * background task and asking the database again after each wait. It returns true once the database
 * reports the wait settled, and false, with a loss log line, when the wait is left, fails, the
 * task ends or the main window closes.
 */
#include "config/StoresWait.h"

#include "config/BackgroundTask.h"
#include "core/Db.h"
#include "core/SysVars.h"

#include <QString>

bool AwaitStoresBeforeClose(BackgroundTask &task, const QString &what)
{
    // Keeps the log line about the wait to one per call.
    bool told = false;
    for (;;) {
        // Asked anew after each wait: what came meanwhile is waited for as well.
        const Database::CloseWait wait = TheDatabase.BeforeClose();
        if (wait.Settled)
            return true;
        if (!told) {
            told = true;
            TheAppLog.WriteLog(QStringLiteral("The measurement database is closed for %1 once the %2 values handed over "
                                              "to the store writer are stored; the window does not wait for them.")
                                   .arg(what)
                                   .arg(wait.Values));
        }
        const QString title = LangText(QStringLiteral("Common"), QStringLiteral("MsgWorkStoresWait"),
                                       QStringLiteral("Запись в БД перед её закрытием, ждут значений: %1"))
                                  .arg(wait.Values);
        // The work reaches only its copy of the wait and the database's own locks.
        const auto run = task.Run(title, [wait](BackgroundTask::Control &c) {
            return TheDatabase.WaitBeforeClose(wait, [&c] { return c.GiveUp() || MainWindowClosing.load(); });
        }, 0, false);
        // Any of these ends the loop; a finished wait loops back to ask again.
        if (run.Left || !run.Value || task.Ending() || MainWindowClosing.load()) {
            TheAppLog.WriteLoss(QStringLiteral("Not done: %1; the program ends while the values handed over to the store "
                                               "writer are stored first.")
                                    .arg(what));
            return false;
        }
    }
}
