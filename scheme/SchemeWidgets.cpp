// What the frame does to the live widgets by class: unbinding, the alarm blink and the
// run-mode clicks.
#include "core/SysVars.h"
#include "scheme/SchemeFrame.h"

#include <QTabWidget>
#include <QTimer>

void TSchemeFrame::UnbindSchemeWidgets(TSchemePage *page)
{
    if (!page)
        return;
    for (const SchemeElement &e : page->Elements)
        if (e.Widget)
            setUnboundHint(e.Widget, e.Class->ClassName);
}

void TSchemeFrame::TimerBlinkTimer()
{
    TimerBlink->stop();
    if (PageCount() > 0 && RzPageControl_Scheme->currentIndex() < 0)
        RzPageControl_Scheme->setCurrentIndex(0);
    TimerBlink->start();
}

void TSchemeFrame::RunModeClick(QWidget *, const QString &) {}
