#pragma once

// What the scheme tests share: a throw-away home with the program's folders, a frame
// shown in edit mode with administrator rights, and a current folder nobody may write
// to (set for the whole test program), so a file written there fails the test.

#include "scheme/SchemeFrame.h"
#include "tests/support/TestEnv.h"

#include <QPoint>
#include <QStringList>
#include <memory>

class SchemeTestHome {
public:
    // language: the base name of a built language file ("English") the frame takes its
    // texts from; none leaves every text blank and every message at its default.
    explicit SchemeTestHome(const QString &language = QString());
    ~SchemeTestHome();
    TestHome home;
    FakeMessageBoxes boxes;
    std::unique_ptr<QWidget> window;
    TSchemeFrame *frame = nullptr;  // owned by window

    // Arms the palette tool and releases the mouse on the active page's box at (x, y).
    QWidget *Place(int tag, int x, int y);
    QString SchemePath(const QString &name) const;

private:
    QString previousLanguage_;
};

// The captions of the pages; the class names of a page's elements in creation order.
QStringList TabCaptions(const TSchemeFrame *f);
QStringList ClassesOf(const TSchemePage *page);

// Mouse actions on an element as the window system delivers them.
void PressOn(QWidget *w, const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
void ReleaseOn(QWidget *w, const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
void MoveOn(QWidget *w, const QPoint &at, Qt::MouseButtons buttons = Qt::NoButton);
void ClickOn(QWidget *w, const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
