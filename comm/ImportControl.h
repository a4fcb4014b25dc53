#pragma once

// The data-logger import as the main window holds it: the import worker on the import
// ring of polling, the model side of its hand-overs (device status texts, summaries,
// stores through the Database) and the device panel's import controls without widgets.
// Also the model side of the logger-memory import (a KlDevice as LoggerMemoryDevice).

#include "comm/ImportWorker.h"
#include "comm/LoggerMemory.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class PollingControl;
class KlDevice;

// The import page of the device panel (TDeviceOptions) as the import drives it; the
// panel view binds its widgets to these fields and calls the handlers. User-interface
// thread only.
class DeviceImportPanel : public QObject {
    Q_OBJECT
public:
    struct Progress {
        int Total = 0;
        int Complete = 0;
    };

    explicit DeviceImportPanel(std::atomic<bool> &stopFlag, QObject *parent = nullptr);

    // TDeviceOptions::ShowDevice: the shown device (TDeviceOptions::Device); the list box
    // of its kind shows its last ImportSummary.
    void ShowDevice(KlDevice *device);
    KlDevice *Device() const { return device_; }

    QStringList RzListBox_FTP;
    QStringList RzListBox_File;
    Progress RzProgressBarFTP;
    Progress RzProgressBarFILE;
    bool BtnImportFTP = true;
    bool BtnImportFile = true;
    bool BtnImportFTPCancel = false;
    bool BtnImportFileCancel = false;
    bool DeleteDataFile = false;  // "Удалить данные ", not stored

    void BtnImportFTPClick();
    void BtnImportFileClick();
    void BtnImportFTPCancelClick();
    void BtnImportFileCancelClick();

    // The import buttons back to their idle state.
    void RestoreButtons();
    // One item per line of the text.
    static QStringList Lines(const QString &text);

signals:
    void Changed();

private:
    std::atomic<bool> &stopFlag_;
    KlDevice *device_ = nullptr;
};

class ImportControl {
public:
    // Creates the worker on polling's import ring and stop flag and starts it.
    explicit ImportControl(PollingControl &pc);
    ~ImportControl();
    ImportControl(const ImportControl &) = delete;
    ImportControl &operator=(const ImportControl &) = delete;

    // Ends the worker: Release, then Join. Call before polling's own shutdown.
    void Shutdown();
    // No hand-over runs any more (a job cut short is released by the worker); the thread
    // is asked to end. Returns at once.
    void Release();
    // Waits for the thread; then the jobs still waiting in the import ring are released
    // (its reader has ended).
    void Join();
    // A new worker on the emptied import ring, after Join (a rebuilt model).
    void Start();

    DeviceImportPanel Panel;
    // TZARVI_MAIN::RefreshSelectedNode (may be empty).
    std::function<void()> RefreshSelectedNode;

    TModBusFTP_Thread *Worker() const { return worker_.get(); }

private:
    class Sink;
    PollingControl &pc_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<TModBusFTP_Thread> worker_;
    // Outlives each worker (a rebuilt model starts a new one between the two passes of a
    // repeated hour); reached by one worker at a time, after the previous one was joined.
    // Loaded from carriedFile_ before the first worker starts, saved by the worker that
    // changes it (a restart may come between the two passes too).
    TModBusFTP_Thread::Carried carried_;
    QString carriedFile_;
};

// A model device as the logger-memory import sees it. The device cannot be freed while
// the import holds it (its pending-job count), and every store checks that it is still
// in the dispatcher's list.
class ModelLoggerDevice : public LoggerMemoryDevice {
public:
    explicit ModelLoggerDevice(KlDevice *device);
    ~ModelLoggerDevice() override;
    int FactoryId() override;
    int ChannelCount() override;
    std::unique_ptr<DirectLink> OpenLink() override;
    bool StoreRecord(const QDateTime &time, const uint16_t *words, int count, int occurrence) override;
    void ImportEnded() override;

private:
    KlDevice *alive() const;
    KlDevice *device_;
    uint64_t handle_;
    std::atomic<bool> holding_{false};
};
