#pragma once

#include <QString>
#include <functional>

// Modal message boxes, reachable from GUI-free code. The shell installs the widget
// implementation at start; tests install a fake; without one the box is written to
// standard error and answered with its safe button (OK, Cancel, No or Abort).
namespace MsgBox {

enum Icon { NoIcon = 0, Error = 1, Warning = 2, Information = 3, Question = 4 };
// SaveDiscardCancel answers IdYes for Save and IdNo for Discard.
enum Buttons { Ok, OkCancel, YesNo, YesNoCancel, Abort, SaveDiscardCancel };
// Results are the identifiers the program's callers compare with.
enum Result { IdOk = 1, IdCancel = 2, IdAbort = 3, IdYes = 6, IdNo = 7 };

using Handler = std::function<int(Icon icon, Buttons buttons, const QString &caption, const QString &text)>;

// Installs a handler and returns the previous one.
Handler SetHandler(Handler handler);
int Show(Icon icon, Buttons buttons, const QString &caption, const QString &text);

}  // namespace MsgBox
