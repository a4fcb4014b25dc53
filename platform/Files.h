#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Writes data to path through a temporary file in the same folder and a rename, so a
// crash or a full disk never leaves a half-written file. privateMode gives 0600.
bool WriteFileAtomic(const QString &path, const QByteArray &data, bool privateMode);

// Writes all of data to out. A full disk lets a write take part of the data without a
// word; the rest is written again until the device fails with its cause
// (out.errorString()) or takes it all.
bool WriteWhole(QIODevice &out, const char *data, qint64 size);
inline bool WriteWhole(QIODevice &out, const QByteArray &data) { return WriteWhole(out, data.constData(), data.size()); }

// The plain file name of an outside name (FTP listing, settings, scheme file), or an
// empty text when nothing usable is left: no folders, no "..", no absolute paths.
QString PlainFileName(const QString &name);

// folder + PlainFileName(name), or an empty text when the name is unusable.
QString PathInside(const QString &folder, const QString &name);

// Which file a path names now: its device and inode. A file removed, or replaced by
// another under the same name, has another identity (or none) while a program that opened
// it goes on writing the old one. One stat(), nothing read.
struct FileIdentity {
    bool Exists = false;
    quint64 Device = 0;
    quint64 Inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
FileIdentity IdentityOf(const QString &path);
