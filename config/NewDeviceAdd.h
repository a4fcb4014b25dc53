#pragma once

// Adding a device from the tree: what the new-device dialog gave becomes a device of the
// domain with its row, its settings section, its channels' settings and its tree nodes,
// and it starts when polling runs.

#include "config/NewDeviceAddForm.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class KlDevice;
class KlDomain;
class PanelHost;

// The device added (selected in the tree and expanded), or null when the model refused
// it (a type id of 0, no row); what was made before a failing step stays.
// storedLate: registered for a row refused while the database engine still commits it
// (Database::WhenLastWriteStoredLate), with the row's key, if the engine stores it;
// leftAtEnd if the close finds it stored.
KlDevice *AddNewDevice(PanelHost &host, KlDomain *domain, const TNDAForm::Fields &fields,
                       std::function<void(int key)> storedLate = {}, std::function<void(int key)> leftAtEnd = {});
// Devices whose row an add was told is not stored and the database engine stored after
// all, kept by the row's key until the add's name, settings and channels' rows are written:
// each is tried on the next turn and again while the engine takes no writes; one a rebuild
// has read meanwhile as its first row is completed in place. Not selected. What is left
// undone at the end is named in the log.
class StoredDeviceCompletions : public QObject {
    Q_OBJECT

public:
    // host: the model's, looked up at each try (null: none yet).
    StoredDeviceCompletions(std::function<PanelHost *()> host, QObject *parent);
    ~StoredDeviceCompletions() override;
    // The device of row key stored after all, in the domain of domainKey.
    void Add(int key, int domainKey, const TNDAForm::Fields &fields);
    bool Pending(int key) const;
    // The log names a device whose row the close found stored after all (nothing is
    // completed then).
    static void NameLeftAtEnd(int key, const TNDAForm::Fields &fields);

private:
    enum class Outcome { Done, Waiting, Dropped };
    struct Entry {
        int key = 0;
        int domainKey = 0;
        TNDAForm::Fields fields;
        KlDevice *madeOn = nullptr;  // the device object the fields were given to
        bool toldWaiting = false;
    };
    void tryAll();
    static Outcome complete(PanelHost &host, Entry &e);

    std::function<PanelHost *()> host_;
    std::vector<Entry> entries_;
    QTimer retry_;
};
