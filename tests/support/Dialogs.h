#pragma once

// For window tests only (needs QApplication).

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <type_traits>

// Runs act once on the next modal dialog of type D as soon as it is up (the dialog's own
// event loop runs meanwhile), however late it comes: it is looked for every 10 ms until
// boundMs has passed, so a slow machine only makes the wait longer. A dialog that never
// comes leaves no timer behind.
template <class D = QWidget>
void WhenModal(std::type_identity_t<std::function<void(D *)>> act, int boundMs = 60000)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QElapsedTimer since;
    since.start();
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act), since, boundMs] {
        D *dialog = qobject_cast<D *>(QApplication::activeModalWidget());
        if (!dialog && since.elapsed() < boundMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            act(dialog);
    });
    timer->start();
}
