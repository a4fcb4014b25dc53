#pragma once

// Before the measurement database is closed while the program runs (a restore, the
// compaction after a deletion, a rebuild of the model): what the store writer still holds
// (a slow or stalled disk) is stored first, and a write of the window left in the engine's
// hands is waited for, beside the window's thread. The task's status line says how many
// values wait; the window repaints and answers meanwhile. No time bound: a stalled disk is
// waited out, nothing is dropped. Only the end of the program ends the wait (its loops told
// to end, or the main window closing): false then, the close is not to be made, and the
// end's own close counts what is left. Polling is to be stopped first, or the wait may never
// see the writer settle. Window's thread only.

class BackgroundTask;
class QString;

// what: the work the close is for, named in the log ("the restore of a reservation copy").
bool AwaitStoresBeforeClose(BackgroundTask &task, const QString &what);
