#pragma once

#include <QByteArray>
#include <QString>

// Writes data to path through a temporary file in the same folder and a rename, so a
// crash or a full disk never leaves a half-written file. privateMode gives 0600.
bool WriteFileAtomic(const QString &path, const QByteArray &data, bool privateMode);

// The plain file name of an outside name (FTP listing, settings, scheme file), or an
// empty text when nothing usable is left: no folders, no "..", no absolute paths.
QString PlainFileName(const QString &name);

// folder + PlainFileName(name), or an empty text when the name is unusable.
QString PathInside(const QString &folder, const QString &name);
