#pragma once

// A number as a person types it: "." and "," are both the decimal point, whatever the
// interface's language (the numeric keypad types "." on most layouts); blanks around it
// are ignored. Digit groups are not taken: "1,000.5" is no number.

#include <QString>

// False, out untouched, when the text is not a finite number.
bool ParseTypedNumber(const QString &text, double &out);
