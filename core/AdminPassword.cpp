/*
 * Checks and changes the administrator password, which is kept in the secret store under one key
 * as a hash made by PasswordHash. Matches falls back to the built-in default while nothing is
 * stored, rejects a stored value that is not a hash, and otherwise verifies against the stored
 * hash; IsSet and Change use the same key.
 */
#include "core/AdminPassword.h"
#include "core/SysVars.h"
#include "platform/SecretStore.h"

namespace {
const QString kKey = QStringLiteral("AdminPassword");
// The password valid until the user chooses one.
const QString kDefaultPassword = QStringLiteral("7395");
}  // namespace

namespace AdminPassword {

bool Matches(const QString &typed)
{
    const QString stored = SecretStore::Read(kKey, QString());
    // A missing key and an empty value both read as empty, and either means the default applies.
    if (stored.isEmpty())
        return typed == kDefaultPassword;
    if (!PasswordHash::IsHash(stored)) {
        TheAppLog.WriteLog(QStringLiteral("The stored administrator password is not a valid hash; it is ignored."));
        return false;
    }
    return PasswordHash::Verify(typed, stored);
}

bool IsSet()
{
    return !SecretStore::Read(kKey, QString()).isEmpty();
}

bool Change(const QString &newPassword)
{
    if (newPassword.isEmpty())
        return false;
    const QString hash = PasswordHash::Make(newPassword);
    // If making the hash fails, nothing is written.
    if (hash.isEmpty())
        return false;
    return SecretStore::Write(kKey, hash);
}

}  // namespace AdminPassword
