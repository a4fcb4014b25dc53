#pragma once

// Work the end of the program leaves running because it did not end within its bound: a
// send to a server that says nothing, a read or a copy held inside the database engine.
// Such work may still reach the process's statics when it ends, so the process then ends
// without their destructors, and its last log line names what of that work is still
// under way (shell/Termination.h, EndTheProcessNow).

#include <QString>
#include <QStringList>

#include <functional>

// Any thread. running names what of the work still runs, as the log says it (empty once it
// has ended for good). It is asked on any thread until the process ends, so it reaches
// only what lives as long: shared state of the work, never a frame or a window.
void NoteWorkLeft(std::function<QString()> running);

// What of the work left is still under way, in the order it was left. Any thread.
QStringList WorkLeftRunning();
