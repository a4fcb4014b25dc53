#pragma once

#include <QString>

// The administrator password. Only a salted hash of a password chosen by the user is
// kept (per-user secret store, key "AdminPassword"); until one is chosen the built-in
// default applies, as a setting's default that is never written anywhere.
namespace AdminPassword {
// True when typed is the administrator password. A missing or empty stored value means
// the default; a stored value that is not a valid hash matches nothing.
bool Matches(const QString &typed);
// True when the user has chosen a password of their own.
bool IsSet();
// Stores the hash of a new password; an empty password is refused (false, nothing
// written), so that the store never holds a value that would open the mode freely.
bool Change(const QString &newPassword);
}
