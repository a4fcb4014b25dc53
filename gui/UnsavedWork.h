#pragma once

// A window that may hold edits not saved yet (its Apply button enabled, a text changed).
// When the program is ended by a signal nobody is there to answer its question: the main
// window drops the edits without one and names them in the log. The window's thread only.

#include <QString>

class UnsavedWork {
public:
    virtual ~UnsavedWork() = default;
    // Forgets the unsaved edits, so that the window closes without asking. Returns what
    // was dropped, for the log ("the options window's changes"); empty when nothing was.
    virtual QString DropUnsavedWork() = 0;
};
