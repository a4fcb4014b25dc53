/*
 * Keeps secret values in one section of an IniFile under the user's configuration folder. The file
 * is opened afresh for every call, so each read sees the disk and each write is saved at once,
 * with mode 0600, by UpdateFile. PasswordHash makes and checks self-describing strings holding the
 * scheme, iteration count, salt and hash. It derives 32 bytes with PBKDF2-HMAC-SHA256 through
 * OpenSSL.
 */
#include "platform/SecretStore.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {
const QString kSecretStoreSection = QStringLiteral("ZARVI");
constexpr int kIterations = 100000;

QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray pw = password.toUtf8();
    // Thirty-two bytes, the SHA-256 output size; an empty result tells callers the derivation
    // failed.
    QByteArray out(32, 0);
    if (PKCS5_PBKDF2_HMAC(pw.constData(), int(pw.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}
}  // namespace

namespace SecretStore {

QString Path() { return Folders::UserConfigDir() + QStringLiteral("KELMORA/ZARVI.ini"); }

QString Read(const QString &key, const QString &def)
{
    IniFile ini(Path());
    return ini.ReadString(kSecretStoreSection, key, def);
}

bool Write(const QString &key, const QString &value)
{
    // The parent folder is made first, because the atomic write puts its temporary file in that
    // folder.
    QDir().mkpath(Folders::UserConfigDir() + QStringLiteral("KELMORA"));
    IniFile ini(Path());
    ini.WriteString(kSecretStoreSection, key, value);
    return ini.UpdateFile();
}

bool Remove(const QString &key)
{
    IniFile ini(Path());
    ini.DeleteKey(kSecretStoreSection, key);
    return ini.UpdateFile();
}

}  // namespace SecretStore

namespace PasswordHash {

QString Make(const QString &password)
{
    QByteArray salt(16, 0);
    // When the random source fails, the result is an empty string rather than a hash with an
    // unfilled salt.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), int(salt.size())) != 1)
        return {};
    const QByteArray h = pbkdf2(password, salt, kIterations);
    if (h.isEmpty())
        return {};
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(h.toHex()));
}

bool IsHash(const QString &stored)
{
    const QStringList p = stored.split(QLatin1Char('$'));
    // Only the shape is checked: four '$'-separated parts, led by the scheme name.
    return p.size() == 4 && p[0] == QLatin1String("pbkdf2-sha256");
}

bool Verify(const QString &password, const QString &stored)
{
    if (!IsHash(stored))
        return false;
    const QStringList p = stored.split(QLatin1Char('$'));
    bool ok = false;
    const int iterations = p[1].toInt(&ok);
    // The iteration count must lie from 1 to 10000000, which bounds the work a stored value can
    // demand.
    if (!ok || iterations < 1 || iterations > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromHex(p[2].toLatin1());
    const QByteArray want = QByteArray::fromHex(p[3].toLatin1());
    // A hash that is not 32 bytes could never equal the derived key, and an empty salt is refused.
    if (salt.isEmpty() || want.size() != 32)
        return false;
    const QByteArray got = pbkdf2(password, salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return got.size() == want.size() && CRYPTO_memcmp(got.constData(), want.constData(), size_t(got.size())) == 0;
}

}  // namespace PasswordHash
