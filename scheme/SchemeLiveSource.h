#pragma once

// The scheme's side of the live refresh, on the user-interface thread: the snapshot of
// the active page that the serial worker works from, and the application of its results
// to the widgets that still exist.

#include "comm/SchemeRefresh.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <unordered_map>
#include <vector>

class TSchemeLiveSource : public QObject, public SchemePageSource {
    Q_OBJECT
public:
    // activeElements: the active page's elements in their order (none without a page).
    explicit TSchemeLiveSource(std::function<std::vector<QWidget *>()> activeElements, QObject *parent = nullptr);

    // The widgets' links are checked against the model of this moment: a link to a
    // device, channel or register that is gone counts as unbound. The pending commands
    // are taken; while administrator mode is off they are dropped.
    void TakeSnapshot(SchemeSnapshot &out) override;
    void Show(const SchemeShow &show) override;
    // The register's current value in the description becomes the value written, when
    // the device took it.
    void WriteMade(const SchemeWriteOutcome &outcome) override;
    // A command the refresh did not reach is pending again, unless the operator gave a
    // newer one or administrator mode ended meanwhile.
    void RefreshEnded(const std::vector<SchemeWriteItem> &unreached) override;

    // Administrator mode ended: the elements' commands are dropped, and none that a
    // running refresh took comes back.
    void DropCommands(const std::vector<QWidget *> &elements);

private:
    std::function<std::vector<QWidget *>()> activeElements_;
    // The widgets of the last snapshot by handle.
    std::unordered_map<uint64_t, QPointer<QWidget>> widgets_;
    uint64_t nextHandle_ = 0;
    uint64_t drops_ = 0;          // DropCommands calls
    uint64_t dropsAtSnapshot_ = 0;
};
