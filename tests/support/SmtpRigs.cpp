/*
 * Supplies the two helpers declared for the e-mail test peers: finding a system python3, and
 * writing a self-signed P-256 certificate with its key as PEM files. makeCertificate builds and
 * signs the certificate in memory and only then opens the two output files, so it returns true
 * only when both files opened and both PEM writes succeeded.
 */
#include "tests/support/SmtpRigs.h"

#include <QFileInfo>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

// aiosmtpd lives in the system's Python, which may not be the first python3 on PATH.
QString systemPython()
{
    // The fixed paths are tried in order and the first executable one wins; a bare python3, found
    // through PATH, is the fallback when neither is.
    for (const char *p : {"/usr/bin/python3", "/bin/python3"})
        if (QFileInfo(QString::fromLatin1(p)).isExecutable())
            return QString::fromLatin1(p);
    return QStringLiteral("python3");
}

// A self-signed certificate for 127.0.0.1, written as PEM files into a folder.
bool makeCertificate(const QString &certPath, const QString &keyPath)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    if (!key || !x)
        return false;
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from an hour before now to a day after, so a clock a little behind the machine's still
    // accepts it and any test run falls inside its window.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, and the signature below uses the certificate's own
    // key: it is self-signed.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    FILE *c = fopen(certPath.toLocal8Bit().constData(), "w");
    FILE *k = fopen(keyPath.toLocal8Bit().constData(), "w");
    const bool ok = c && k && PEM_write_X509(c, x) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (c)
        fclose(c);
    if (k)
        fclose(k);
    X509_free(x);
    EVP_PKEY_free(key);
    return ok;
}
