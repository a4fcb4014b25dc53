#pragma once

#include <QString>

// The per-user store of values that other programs must not read (the administrator
// password hash, the autostart value): $XDG_CONFIG_HOME/KELMORA/ZARVI.ini, mode 0600,
// section "ZARVI".
namespace SecretStore {
QString Path();
QString Read(const QString &key, const QString &def);
bool Write(const QString &key, const QString &value);
bool Remove(const QString &key);
}

// Salted password hashes (PBKDF2-HMAC-SHA256): "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
namespace PasswordHash {
QString Make(const QString &password);
// True when password matches a stored hash; a malformed or empty stored value never matches.
bool Verify(const QString &password, const QString &stored);
bool IsHash(const QString &stored);
}
