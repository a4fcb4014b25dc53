#pragma once

#include "platform/MessageBox.h"

#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <vector>

// A throw-away home for one test: the per-user data, configuration and runtime folders
// and the program folder all point into a temporary folder, so no test touches a real
// home or the build tree.
class TestHome {
public:
    TestHome();
    ~TestHome();
    QString Root() const { return dir_.path() + QLatin1Char('/'); }
    QString ProgramDir() const { return Root() + QStringLiteral("program/"); }
    // Writes a file (creating its folder) and returns its path.
    QString WriteFile(const QString &relative, const QByteArray &data) const;
    QByteArray ReadFile(const QString &path) const;

private:
    QTemporaryDir dir_;
    std::vector<std::pair<QByteArray, QByteArray>> saved_;
};

// Records every message box and answers with a chosen button.
class FakeMessageBoxes {
public:
    struct Box {
        MsgBox::Icon icon;
        MsgBox::Buttons buttons;
        QString caption;
        QString text;
    };
    explicit FakeMessageBoxes(int answer = MsgBox::IdOk);
    ~FakeMessageBoxes();
    std::vector<Box> boxes;
    int answer;
    // Answers for the next boxes, in order; then answer.
    std::deque<int> script;

private:
    MsgBox::Handler previous_;
};
