#pragma once

// Helpers of the widget tests: make a class from the element table, send mouse events
// as the platform would, and record what a widget passes on to the scheme frame.

#include "core/SysVars.h"
#include "scheme/ElementClasses.h"
#include "scheme/ZarviElement.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

template <class W = QWidget>
std::unique_ptr<W> MakeElement(const char *className, QWidget *parent = nullptr)
{
    const ElementClass *c = FindElementClass(QString::fromLatin1(className));
    if (!c)
        return nullptr;
    return std::unique_ptr<W>(qobject_cast<W *>(c->Create(parent)));
}

inline void SendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, QPoint pos,
                      Qt::MouseButtons held = Qt::NoButton)
{
    const QPointF global = target->mapToGlobal(QPointF(pos));
    if (type == QEvent::MouseButtonPress)
        held |= button;
    QMouseEvent e(type, QPointF(pos), global, button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

inline void Click(QWidget *target, Qt::MouseButton button, QPoint pos = QPoint(3, 3))
{
    SendMouse(target, QEvent::MouseButtonPress, button, pos);
    SendMouse(target, QEvent::MouseButtonRelease, button, pos);
}

// What the scheme frame would receive.
struct MouseRecord {
    enum Kind { Down, Move, Up } kind;
    QWidget *sender;
    int button;  // the button (down, up) or the buttons held (move)
    QPoint pos;
};

class MouseRecorder : public QObject {
public:
    explicit MouseRecorder(TZarviElement *w)
    {
        connect(w, &TZarviElement::MouseDown, this, [this](QWidget *s, Qt::MouseButton b, Qt::KeyboardModifiers, QPoint p) {
            events.push_back({MouseRecord::Down, s, int(b), p});
        });
        connect(w, &TZarviElement::MouseMove, this, [this](QWidget *s, Qt::MouseButtons b, Qt::KeyboardModifiers, QPoint p) {
            events.push_back({MouseRecord::Move, s, int(b), p});
        });
        connect(w, &TZarviElement::MouseUp, this, [this](QWidget *s, Qt::MouseButton b, Qt::KeyboardModifiers, QPoint p) {
            events.push_back({MouseRecord::Up, s, int(b), p});
        });
    }
    std::vector<MouseRecord> events;
};

// Sets the scheme's modes for one test and clears them after it.
struct SchemeModes {
    SchemeModes(bool edit, bool admin)
    {
        SchemeEditMode = edit;
        SchemeAdminMode = admin;
    }
    ~SchemeModes()
    {
        SchemeEditMode = false;
        SchemeAdminMode = false;
    }
};
