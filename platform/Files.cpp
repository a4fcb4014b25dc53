/*
 * Low-level file helpers: complete writes, atomic replacement of a file, reducing a name to a
 * plain file name, and identifying a file by device and inode.
 */
#include "platform/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Repeats partial writes until all bytes are out; a write of zero or less bytes aborts with false.
bool WriteWhole(QIODevice &out, const char *data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const qint64 n = out.write(data + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The temporary file sits in the target's folder, so rename stays on one filesystem and swaps the
// file in one step. fsync comes first, so the renamed file already holds the data.
bool WriteFileAtomic(const QString &path, const QByteArray &data, bool privateMode)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray tmpl = target + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, privateMode ? 0600 : 0644);
    qsizetype done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            // A write interrupted by a signal is retried.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += n;
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmpl.constData(), target.constData()) != 0)
        ok = false;
    // On any failure the temporary file is removed and the target stays as it was.
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

// Keeps only the last component after turning backslashes into slashes, e.g. "..\x\rep.txt" gives
// "rep.txt"; an empty name, "." or ".." gives empty.
QString PlainFileName(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    n = n.section(QLatin1Char('/'), -1).trimmed();
    if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String(".."))
        return {};
    return n;
}

QString PathInside(const QString &folder, const QString &name)
{
    const QString n = PlainFileName(name);
    if (n.isEmpty())
        return {};
    return QDir(folder).filePath(n);
}

// stat follows symlinks, so a link and its target share one identity. An empty or missing path
// leaves Exists false.
FileIdentity IdentityOf(const QString &path)
{
    FileIdentity id;
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.Exists = true;
    id.Device = quint64(st.st_dev);
    id.Inode = quint64(st.st_ino);
    return id;
}
