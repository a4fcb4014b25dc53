/*
 * TestHome saves the variables it is about to change, creates subfolders of its temporary folder
 * and points the variables at them; its destructor puts back each saved value, or unsets a
 * variable saved as null. FakeMessageBoxes installs a handler that records each box and answers
 * first from the script, then with the fixed answer, and restores the previous handler when it
 * ends.
 */
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

namespace {
// The variables TestHome redirects; each is saved before it is changed and restored from that
// saved copy.
const char *kVars[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "ZARVI_PROGRAM_DIR", "HOME"};
}

TestHome::TestHome()
{
    // The values are saved before anything is changed, so the destructor can restore exactly what
    // was there.
    for (const char *v : kVars)
        saved_.emplace_back(v, qgetenv(v));
    const QString root = dir_.path();
    QDir().mkpath(root + QStringLiteral("/data"));
    QDir().mkpath(root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/run"));
    QDir().mkpath(root + QStringLiteral("/program/Data"));
    QDir().mkpath(root + QStringLiteral("/home"));
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toUtf8());
    qputenv("ZARVI_PROGRAM_DIR", (root + QStringLiteral("/program")).toUtf8());
    qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
}

TestHome::~TestHome()
{
    for (const auto &[name, value] : saved_) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TestHome::WriteFile(const QString &relative, const QByteArray &data) const
{
    // A relative path is joined to Root, which ends with '/', so "config/a.ini" becomes
    // <root>/config/a.ini; an absolute path is used as it is.
    const QString path = QDir::isAbsolutePath(relative) ? relative : Root() + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // When the file cannot be opened nothing is written, but the path is still returned.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
    return path;
}

QByteArray TestHome::ReadFile(const QString &path) const
{
    QFile f(path);
    // A missing or unreadable file gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

FakeMessageBoxes::FakeMessageBoxes(int answer_) : answer(answer_)
{
    previous_ = MsgBox::SetHandler([this](MsgBox::Icon icon, MsgBox::Buttons buttons, const QString &caption,
                                          const QString &text) {
        boxes.push_back({icon, buttons, caption, text});
        // Scripted answers come first, each used once; e.g. a script of {IdYes} with answer IdOk
        // gives IdYes to the first box and IdOk to every one after.
        if (!script.empty()) {
            const int next = script.front();
            script.pop_front();
            return next;
        }
        return answer;
    });
}

FakeMessageBoxes::~FakeMessageBoxes()
{
    MsgBox::SetHandler(previous_);
}
