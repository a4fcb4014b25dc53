#pragma once

// The record-archive reader: reads the time-stamped records a device keeps in its
// memory, hands them to the channels' store, remembers per device how far it read,
// and erases the archive (administrator only).

#include "comm/tools/ArchiveFrames.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class KlDevice;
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

    // Opens the link and reads the archive's information, then shows the window
    // modally: 1 after an error box, -1 when the link cannot be opened, else the
    // window's result.
    int ShowForDevice(KlDevice *device);
    // The same without showing the window: 0 when it may be shown.
    int PrepareForDevice(KlDevice *device);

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
    KlDevice *Device = nullptr;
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
    void storeRecords(uint32_t first, const std::vector<Archive::Record> &records, bool last);
    void addLine(const QString &line);
    QString msg(const char *key, const char *def) const;
    bool canClose();
    void setIdle(bool idle);

    Archive::MemoryRegisters mem_;
    bool infoComplete_ = false;
    bool closing_ = false;
    QString idBase_, muBase_, mrBase_;
};
