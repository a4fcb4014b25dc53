#pragma once

// The main window's parts as the language files address them: found by object name,
// never through the window's members. A name that is missing or not unique fails the
// test, so a look-up never settles on the wrong part.

#include "core/MainSettings.h"
#include "core/ZarviKlac.h"
#include "shell/MonitorFrame.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <gtest/gtest.h>

#include <memory>

class QTreeWidget;
class TMainChart;
class TMonitorFrm;

namespace mainparts {
inline const QObject *object(const QObject *o) { return o; }
inline const QObject *object(const QObject &o) { return &o; }
template <class W>
const QObject *object(const std::unique_ptr<W> &o) { return o.get(); }
template <class W>
const QObject *object(const QPointer<W> &o) { return o.data(); }
}  // namespace mainparts

template <class T, class W>
T *Part(const W &window, const char *name)
{
    const QObject *o = mainparts::object(window);
    if (!o) {
        ADD_FAILURE() << "no window to find " << name << " in";
        return nullptr;
    }
    const QList<T *> found = o->template findChildren<T *>(QString::fromLatin1(name));
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " parts named " << name;
        return nullptr;
    }
    return found.first();
}

// The tree, the chart and the monitor grid, which most tests look at.
template <class W>
QTreeWidget *TreeOf(const W &window) { return Part<QTreeWidget>(window, "DevicesList"); }
template <class W>
TMainChart *ChartOf(const W &window) { return Part<TMainChart>(window, "DBChartMain"); }
// The monitor grid while there is one; null without (not a failure).
template <class W>
TMonitorFrm *MonitorOf(const W &window)
{
    const QObject *o = mainparts::object(window);
    return o ? o->template findChild<TMonitorFrm *>(QStringLiteral("MonitorFrm")) : nullptr;
}
// A channel's tile in the monitor grid; null while the grid has none for it.
template <class W>
const TMonitorGauge *TileOf(const W &window, const KlChannel *ch)
{
    const TMonitorFrm *mon = MonitorOf(window);
    return mon && ch && ch->MonitorRow >= 0 && ch->MonitorRow < mon->TileCount() ? mon->Tile(ch->MonitorRow)->ChartMonitor
                                                                                  : nullptr;
}
// The value text of a channel's tile, or why there is none (for a test's messages).
template <class W>
QString TileValue(const W &window, const KlChannel *ch)
{
    const TMonitorGauge *g = TileOf(window, ch);
    return g ? g->Markers[MarkerValue].Text : QStringLiteral("(no tile: row %1)").arg(ch ? ch->MonitorRow : -1);
}
