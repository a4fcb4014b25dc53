#pragma once

// The record-archive reader: reads the time-stamped records a device keeps in its
// memory, hands them to the channels' store, remembers per device how far it read,
// and erases the archive (administrator only).

#include "comm/tools/ArchiveFrames.h"
#include "comm/tools/LineTask.h"
#include "shell/tools/ToolHost.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <vector>

class KlDevice;
class LoggerOccurrences;
class RegistrySet;
class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;

class TMemoryReader : public QDialog {
    Q_OBJECT
public:
    explicit TMemoryReader(QWidget *parent = nullptr);
    ~TMemoryReader() override;

    // Opens the link, starts reading the archive's information and shows the window
    // modally: 1 after an error box, -1 when the link cannot be opened, else the
    // window's result.
    int ShowForDevice(KlDevice *device);
    // The same without showing the window: 0 when it may be shown.
    int PrepareForDevice(KlDevice *device);
    // The device is being asked on the tool's thread (the information, a read, an
    // erase); what it answers arrives by events.
    bool Busy() const;
    // Ends the dialogue with the device without its reports (the model goes).
    void StopTask();

    void ReadMemoryInfo();
    void ReadRecords();
    void StartRClick();
    void StopRClick();
    void ExitRClick();
    void EraseClick();
    void cbRdMemContinueClick();
    void RecPerFrmChange();
    void ReadFirstChange();
    void ClearMessageClick();

    uint16_t UsedRecords = 0;
    uint16_t LastRecordRead = 0;
    // The device read; null once it is gone (deleted, the model rebuilt).
    KlDevice *Device() const { return device_.Get(); }
    uint32_t RecordChannels = 0;
    int RecordsPerFrame = 1;
    uint32_t NextRecord = 1;
    int ValueSize = 2;

    QLabel *id_pass, *mu_pass, *mr_pass, *lr_pass, *lr_RecNo;
    QLabel *LabelRecPerFrm, *LabelReadFirst, *LabelReadEnd;
    QProgressBar *MemUsage, *MemReaded;
    QSpinBox *RecPerFrm, *ReadFirst, *ReadEnd;
    QCheckBox *cbRdMemContinue, *RzCheckBox_RdMemClose, *ClearMessage;
    QListWidget *Errors;
    QPushButton *Erase, *StartR, *StopR, *ExitR;

public:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    bool startTask(LineTask::Work work);
    void taskFailed();
    void infoRead(const Archive::Info &info);
    void frameRead(uint32_t first, const std::vector<Archive::Record> &records, bool last);
    void readEnded(const Archive::ReadResult &r, uint32_t next);
    void erased(const Archive::EraseResult &r);
    void storeRecords(KlDevice &device, uint32_t first, const std::vector<Archive::Record> &records, bool last);
    void addLine(const QString &line);
    QString msg(const char *key, const char *def) const;
    bool canClose();
    void setIdle(bool idle);

    ToolDeviceRef device_;
    std::unique_ptr<LineTask> task_;
    bool reading_ = false;
    uint32_t readEnd_ = 1;  // the end of the read under way
    // The records of the read under way, numbered in archive order among those of their
    // time: a logger on summer time writes the autumn hour twice.
    std::unique_ptr<LoggerOccurrences> occurrences_;
    Archive::MemoryRegisters mem_;
    bool infoComplete_ = false;
    bool closing_ = false;
    QString idBase_, muBase_, mrBase_;
};

// The reader window while one is open.
extern TMemoryReader *MemoryReader;
