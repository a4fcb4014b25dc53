/*
 * Resolves the program, per-user data and per-user configuration folders from environment
 * variables with fixed fallbacks. Each result is cleaned and given a trailing slash by withSlash.
 * CreateFolder makes a single missing level.
 */
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString withSlash(QString p)
{
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}

QString envPath(const char *name)
{
    const QString v = qEnvironmentVariable(name);
    // A relative or empty value counts as unset, so the caller falls back to its default.
    return QDir::isAbsolutePath(v) ? v : QString();
}

}  // namespace

namespace Folders {

QString ProgramDir()
{
    QString p = envPath("ZARVI_PROGRAM_DIR");
    if (p.isEmpty())
        p = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return withSlash(QDir::cleanPath(p));
}

QString UserDataDir()
{
    QString base = envPath("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return withSlash(QDir::cleanPath(base)) + QStringLiteral("ZARVI/");
}

QString UserConfigDir()
{
    QString base = envPath("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return withSlash(QDir::cleanPath(base));
}

bool CreateFolder(const QString &path)
{
    QDir d(path);
    if (d.exists())
        return true;
    return QDir().mkdir(path);
}

}  // namespace Folders
