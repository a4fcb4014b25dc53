#pragma once

// Flags the workers share with the windows that reach the same lines: the parameter
// editor, the scheme and its refresh.

#include <atomic>

// The parameter editor is talking to a device: the workers and the scheme refresh leave
// the lines alone.
extern std::atomic<bool> ParamEditorBusy;
// The scheme asks the serial worker for a refresh at its next turn.
extern std::atomic<bool> SchemeUpdateRequested;
// The scheme's administrator mode: its elements may write to devices.
extern std::atomic<bool> SchemeAdminMode;
