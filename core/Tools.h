#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Message box whose text comes from [section] key of the language file and whose caption
// from [Common] by type: 1 error, 2 warning, 3 information (OK only), 4 question with OK
// and Cancel; any other type: no icon, OK only. Returns 1 for OK, 2 for Cancel.
int ShowLangMessage(const QString &section, const QString &key, int type);

// The text with every blank (0x20) removed; other white space stays.
QByteArray StripBlanks(const QByteArray &text);
QString StripBlanks(const QString &text);

// Runs fn on a thread of ours so that nothing it throws leaves the thread: the exception
// is caught and logged with what (the thread's work), and its text is returned; nothing
// when fn returned.
std::optional<QString> RunCaught(const char *what, const std::function<void()> &fn);
