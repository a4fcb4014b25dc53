/*
 * Reads, writes, removes and snapshots the user's XDG autostart desktop entry. Enable writes the
 * entry with an Exec line built by ExecValue. Program reads that line back through ExecProgram, so
 * the two must stay exact inverses. Save and Restore keep the entry's raw bytes so an earlier
 * state can be put back.
 */
#include "platform/Autostart.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Autostart {

QString EntryPath() { return Folders::UserConfigDir() + QStringLiteral("autostart/KELMORA_ZARVI.desktop"); }

// Trace for /opt/a$b: the $ gets a backslash (/opt/a\$b), that backslash is doubled (/opt/a\\$b),
// and the result is wrapped in quotes.
QString ExecValue(const QString &executable)
{
    // Inside the quotes ", `, $ and \ take a backslash; then the string escape doubles
    // every backslash; "%" is a field code unless doubled.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Reverses ExecValue: it strips the quotes, undoes %% and the doubled backslashes, then drops one
// escaping backslash. "/opt/a\\$b" gives back /opt/a$b.
QString ExecProgram(const QString &exec)
{
    // An unquoted value is not one ExecValue made, so it yields empty.
    if (exec.size() < 2 || !exec.startsWith(QLatin1Char('"')) || !exec.endsWith(QLatin1Char('"')))
        return QString();
    QString s = exec.mid(1, exec.size() - 2);
    s.replace(QStringLiteral("%%"), QStringLiteral("%"));
    s.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    QString r;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size())
            ++i;
        r += s[i];
    }
    return r;
}

QString Program()
{
    QFile f(EntryPath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // The first line starting with "Exec=" after trimming decides the result.
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec=")))
            return ExecProgram(line.mid(5));
    }
    return QString();
}

bool Enable(const QString &executable, QString *error)
{
    // An empty executable never matches, so it is always written.
    if (!executable.isEmpty() && Program() == executable)
        return true;
    const QString path = EntryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder of ") + path;
        return false;
    }
    QSaveFile f(path);
    const QByteArray text = QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=ZARVI\nExec=")
                            + ExecValue(executable).toUtf8() + QByteArrayLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    // QSaveFile replaces the entry only on commit, so a failed write leaves the previous entry as
    // it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool Disable(QString *error)
{
    const QString path = EntryPath();
    // A dangling symlink is not reported as existing, so isSymLink makes sure it is removed too.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (!QFile::remove(path)) {
        if (error)
            *error = QStringLiteral("cannot remove ") + path;
        return false;
    }
    return true;
}

Saved Save()
{
    Saved s;
    QFile f(EntryPath());
    // An entry that cannot be opened is recorded as absent.
    if (f.open(QIODevice::ReadOnly)) {
        s.Exists = true;
        s.Content = f.readAll();
    }
    return s;
}

bool Restore(const Saved &saved, QString *error)
{
    if (!saved.Exists)
        return Disable(error);
    const Saved now = Save();
    // Leaves the file untouched when it already holds the saved bytes.
    if (now.Exists && now.Content == saved.Content)
        return true;
    const QString path = EntryPath();
    QSaveFile f(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !f.open(QIODevice::WriteOnly)
        || f.write(saved.Content) != saved.Content.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

}  // namespace Autostart
