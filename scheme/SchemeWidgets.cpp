// What the frame does to the live widgets by class: unbinding, the alarm blink and the
// run-mode clicks.
#include "core/SysVars.h"
#include "scheme/SchemeFrame.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"
#include "comm/WorkerFlags.h"

#include <QTabWidget>
#include <QTimer>

namespace {

void clearDevice(DeviceBinding *b)
{
    b->SetDBID_DOM(-1);
    b->SetDBID_DEV(-1);
    b->SetDomName(QString());
    b->SetDevName(QString());
    b->BoundDomain = nullptr;
    b->BoundDevice = nullptr;
    b->BoundHandle = 0;
}

void clearRegister(RegisterBinding *b)
{
    clearDevice(b);
    b->SetRegID(-1);
    b->SetRegName(QString());
    b->BoundRegister = nullptr;
}

// Resets one widget to the unbound state; other elements are left alone.
void unbind(QWidget *w)
{
    if (auto *c = qobject_cast<TZarvi_Channel1 *>(w)) {
        clearDevice(c);
        c->SetDBID_CHN(-1);
        c->SetChnName(QString());
        c->BoundChannel = nullptr;
        c->SetValue(QStringLiteral("!!!"), 65535);  // greys it and keeps the text shown
    } else if (auto *s = qobject_cast<TZarvi_Sensor1 *>(w)) {
        clearRegister(s);
        s->SetValue(QStringLiteral("!!!"), 65535);  // greys it and empties it
    } else if (auto *sw = qobject_cast<TZarvi_Switch1 *>(w)) {
        clearRegister(sw);
        sw->SetState(-1);
    } else if (auto *l1 = qobject_cast<TZarvi_Led1 *>(w)) {
        clearRegister(l1);
        l1->SetState(-1);
    } else if (auto *l2 = qobject_cast<TZarvi_Led2 *>(w)) {
        clearRegister(l2);
        l2->SetState(-1);
    } else if (auto *pos = qobject_cast<TZarviPositionPanel *>(w)) {  // the multi-position switch and lamps
        clearRegister(pos);
        pos->SetCaptionText(QStringLiteral("Caption"));
        pos->SetState(-1);
    } else if (auto *f = qobject_cast<TZarvi_Fan1 *>(w)) {
        clearDevice(f);
        f->SetRegID_State(-1);
        f->SetRegID_Stop(-1);
        f->SetRegID_Start(-1);
        f->SetRegName(QString());
        f->BoundStateRegister = nullptr;
        f->BoundStopRegister = nullptr;
        f->BoundStartRegister = nullptr;
        f->SetStateState(-1);  // only the state part greys; stop and start keep theirs
    } else if (auto *sl = qobject_cast<TZarvi_Slider1 *>(w)) {
        sl->InitComp();
        sl->SetPos(-1);
    }
}

}  // namespace

void TSchemeFrame::UnbindSchemeWidgets(TSchemePage *page)
{
    if (!page)
        return;
    for (const SchemeElement &e : page->Elements) {
        if (!e.Widget)
            continue;
        unbind(e.Widget);
        setUnboundHint(e.Widget, e.Class->ClassName);
    }
}

void TSchemeFrame::TimerBlinkTimer()
{
    TimerBlink->stop();
    if (PageCount() > 0) {
        if (RzPageControl_Scheme->currentIndex() < 0)
            RzPageControl_Scheme->setCurrentIndex(0);
        if (TSchemePage *page = ActivePage())
            for (const SchemeElement &e : page->Elements)
                if (auto *c = qobject_cast<TZarvi_Channel1 *>(e.Widget.data()))
                    if (c->BoundChannel && c->DisplayState == 0)
                        c->SetBlink();
    }
    TimerBlink->start();
}

void TSchemeFrame::RunModeClick(QWidget *element)
{
    if (auto *sw = qobject_cast<TZarvi_Switch1 *>(element)) {
        if (sw->State == -1)
            return;
        sw->SetToggle();
        SchemeUpdateRequested = true;
    } else if (auto *s2 = qobject_cast<TZarvi_Switch2 *>(element)) {
        // A click on a position button has set its State and command already.
        if (s2->State != -1)
            SchemeUpdateRequested = true;
    } else if (qobject_cast<TZarvi_Fan1 *>(element) || qobject_cast<TZarvi_Slider1 *>(element)) {
        SchemeUpdateRequested = true;
    }
}
