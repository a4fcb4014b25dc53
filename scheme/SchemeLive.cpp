// The frame's element popup, its binding pass and its side of the live refresh.

#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "scheme/SchemeBinding.h"
#include "scheme/SchemeFrame.h"
#include "scheme/SchemeLiveSource.h"
#include "scheme/PropertyInspector.h"
#include "scheme/SchemeMode.h"
#include "scheme/WidgetBinding.h"
#include "comm/WorkerFlags.h"

#include <QAction>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

// Only in edit mode. The element is kept so that the later click acts on the element that opened
// the menu, and not on one under the cursor at click time. The build also refills PopupBindTable,
// which the bind entries' tags index into.
void TSchemeFrame::pmPopup(QWidget *element)
{
    if (!SchemeEditMode)
        return;
    popupElement_ = element;
    BuildElementPopup(pm, element, ModelRoot ? ModelRoot() : nullptr, KlDispatcher::Current(), PopupBindTable,
                      registerLists_);
}

void TSchemeFrame::PopupItemClick(QAction *item)
{
    QWidget *element = popupElement_;
    if (!element || !item || !item->property("Tag").isValid())
        return;
    switch (item->property("Tag").toInt()) {
    case PopupDisconnect:
        DisconnectSchemeWidget(element);
        markModified();
        break;
    case PopupRemove:
        RemoveElement(element);
        break;
    case PopupDuplicate:
        DuplicateElement(element);
        break;
    case PopupToFront:  // neither journaled nor stored: pages keep their creation order
        element->raise();
        break;
    case PopupToBack:
        element->lower();
        break;
    default:
        // Any other tag is a bind entry. The scheme is marked modified only when BindFromPopup
        // reports that a binding was made.
        if (BindFromPopup(item, element, PopupBindTable, KlDispatcher::Current()))
            markModified();
        break;
    }
}

void TSchemeFrame::BindSchemeWidget(QWidget *element)
{
    ResolveSchemeWidget(element, KlDispatcher::Current());
}

// An element counts as orphaned when its bound handle is nonzero and the dispatcher no longer
// finds it, or when there is no dispatcher at all. Its pending command is taken and discarded, so
// it is never written to another device, and its links are resolved against no model.
void TSchemeFrame::UnbindRemovedDevices()
{
    const KlDispatcher *dispatcher = KlDispatcher::Current();
    for (int i = 0; i < PageCount(); ++i)
        for (const SchemeElement &e : Page(i)->Elements) {
            auto *b = dynamic_cast<DeviceBinding *>(e.Widget.data());
            if (!b || !b->BoundHandle || (dispatcher && dispatcher->FindDevice(b->BoundHandle)))
                continue;
            if (PendingCommand *c = SchemeCommandOf(e.Widget))
                c->Take();
            ResolveSchemeWidget(e.Widget, nullptr);
        }
}

// Modified is marked, and the inspector refreshed, only if at least one element on any page
// followed the device.
void TSchemeFrame::DeviceMoved(const KlDevice &device, KlDomain &domain)
{
    bool followed = false;
    for (int i = 0; i < PageCount(); ++i)
        for (const SchemeElement &e : Page(i)->Elements)
            if (e.Widget && FollowSchemeDevice(e.Widget, device, domain))
                followed = true;
    if (followed) {
        markModified();
        if (cxRTTIInspectorScheme && cxRTTIInspectorScheme->Inspected())
            cxRTTIInspectorScheme->RefreshValues();
    }
}

// The tick does no I/O itself. It only raises SchemeUpdateRequested, and only while the scheme
// view is shown, no parameter editor is busy, the main window is not closing and a page exists.
void TSchemeFrame::TimerUpdateTimer()
{
    if (!schemeViewShown_ || !schemeViewShown_())
        return;
    if (ParamEditorBusy || MainWindowClosing)
        return;
    if (PageCount() == 0)
        return;
    // With no current tab, the first page is selected so that the requested refresh has an active
    // page to work on.
    if (RzPageControl_Scheme->currentIndex() < 0)
        RzPageControl_Scheme->setCurrentIndex(0);
    SchemeUpdateRequested = true;
}

// The interval is clamped to between one second and one day. For example, 0 becomes 1000 ms and
// 100000 becomes 86400000 ms.
void TSchemeFrame::SetRefreshInterval(int seconds)
{
    TimerUpdate->setInterval(std::clamp(seconds, 1, 24 * 3600) * 1000);
}

// Elements of every page are collected, not just the active one. Going through liveSource_ also
// counts the drop, so a refresh already running does not mark its unreached commands pending
// again.
void TSchemeFrame::DropPendingCommands()
{
    std::vector<QWidget *> all;
    for (int i = 0; i < PageCount(); ++i)
        for (const SchemeElement &e : Page(i)->Elements)
            if (e.Widget)
                all.push_back(e.Widget);
    liveSource_->DropCommands(all);
}

// Null widgets are skipped. The result is empty when there is no active page.
std::vector<QWidget *> TSchemeFrame::activeElements() const
{
    std::vector<QWidget *> out;
    if (const TSchemePage *page = ActivePage())
        for (const SchemeElement &e : page->Elements)
            if (e.Widget)
                out.push_back(e.Widget);
    return out;
}
