#pragma once

// The logger-memory import: a data logger hands out the time-stamped records of a period
// one by one through holding registers; the import stores every channel value of every
// record and can write the records to a text file in the Export folder. It runs on a
// thread of its own over the device's direct link; everything that touches the panel or
// the model is handed to the user-interface thread by one blocking call.
//
// LoggerMemoryPanel is the device panel's logger page without widgets: the state of its
// controls (names as in the panel) and its handlers; the panel view binds to it.

#include "comm/DeviceLink.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Registers of the logger's memory dialogue.
namespace LoggerReg {
constexpr int TypeId = 0;
constexpr int FirstDay = 5;   // 5, 6, 7: day, month, year
constexpr int LastDay = 8;    // 8, 9, 10
constexpr int Run = 11;       // 1 starts, 0 ends
constexpr int State = 12;     // 0 nothing new, 1..99 record ready (progress), 100 done, >100 files
constexpr int Record = 13;    // 13..18 time, 19..27 channels
constexpr int RecordWords = 15;
constexpr int Channels = 9;
constexpr int Files = 30;
} // namespace LoggerReg

// The device as the import needs it; user-interface thread only.
class LoggerMemoryDevice {
public:
    virtual ~LoggerMemoryDevice() = default;
    virtual int FactoryId() = 0;
    // Channels of the description (DDevice::ChannelCount).
    virtual int ChannelCount() = 0;
    // The device's link for the import's thread (OpenDeviceLink without error boxes);
    // null on failure. A serial link leaves its port open after the import (its next
    // holder closes it); an Ethernet link's own connection ends with the link.
    virtual std::unique_ptr<DirectLink> OpenLink() = 0;
    // LastError 0 and KlChannel::StoreValue (word, notify clear, time, occurrence) for
    // channels 0 .. count-1. occurrence: the record's place among this import's records of
    // its time (a logger on summer time writes the autumn hour twice), so that a repeat is
    // stored and a record stored before is not. False when the record was not taken (the
    // device is gone, its values could not be handed to the database): the logger must
    // keep it.
    virtual bool StoreRecord(const QDateTime &time, const uint16_t *words, int count, int occurrence) = 0;
    // The import has ended; the device may be released.
    virtual void ImportEnded() {}
};

// The wall-clock date-time of a record stamp (its fields, in UTC: a logger's clock knows
// no zone, and a time the local zone skips is a time all the same); invalid when the date
// or time is impossible.
QDateTime RecordStampToDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second);

// The proposed export file name: first date, "_", last date, ".txt" (dd.MM.yyyy).
QString LoggerExportName(const QDate &first, const QDate &last);

// Texts of the messages, read on the user-interface thread.
QHash<QString, QString> LoadLoggerMemoryTexts();

// What one import works with, taken when Import is pressed.
struct LoggerMemoryInputs {
    QDate First;
    QDate Last;
    bool SaveToFile = false;
    QString FileName;     // EditPathLoger
    int FactoryId = 0;
    int ChannelCount = 0;
    QHash<QString, QString> Texts;
};

// The user-interface side of one import run.
class LoggerMemoryUi {
public:
    virtual ~LoggerMemoryUi() = default;
    virtual void Message(const QString &line) = 0;
    virtual void Progress(int percent) = 0;
    // True when the record was taken (LoggerMemoryDevice::StoreRecord); only then is it
    // acknowledged to the logger.
    virtual bool StoreRecord(const QDateTime &time, const uint16_t *words, int count, int occurrence) = 0;
};

// The import itself, on the calling thread (LoggerMemoryPanel gives it a thread). The ui
// calls are made through ui as given (the panel hands them over). Returns true when the
// logger delivered all records (100). A failed dialogue is followed by a pause (the
// serial link reads away a late answer before its next request); each kind of failure
// takes at most a few lines of the list, the rest are counted in one line at the end.
bool ImportLoggerMemory(DirectLink &link, LoggerMemoryUi &ui, const LoggerMemoryInputs &in,
                        const std::atomic<bool> &stop);
// The pause after a failed dialogue, and the lines one kind of failure takes.
inline constexpr int kLoggerFailurePauseMs = 200;
inline constexpr int kLoggerFailureLines = 3;

class LoggerMemoryPanel : public QObject {
    Q_OBJECT
public:
    explicit LoggerMemoryPanel(QObject *parent = nullptr);
    ~LoggerMemoryPanel() override;

    // TDeviceOptions::ShowDevice: the device shown; dates now less one day and now.
    void ShowDevice(LoggerMemoryDevice *device);
    LoggerMemoryDevice *Device() const { return device_; }

    // Controls of the logger page.
    int ProgressBarReadSD = 0;
    bool BtnReadLogger = false;    // enabled
    bool BtnCancelLogger = false;  // enabled
    QDate DateTimeEditStart;
    QDate DateTimeEditEnd;
    QStringList Errors;
    bool cbLogerSaveToFile = false;
    QString EditPathLoger;
    bool EditPathLogerEnabled = false;

    void BtnReadLoggerClick();
    void BtnCancelLoggerClick();
    void DateTimeEditStartChange();
    void cbLogerSaveToFileClick();

    bool Running() const { return running_.load(); }
    // Ends a running import and waits for its thread (at most its current dialogue):
    // hand-overs it has not made are given up, the device is released.
    void StopAndWait();

signals:
    // A control changed; the view refreshes from the fields.
    void Changed();

private:
    class Runner;
    void join();
    void stopThread();

    LoggerMemoryDevice *device_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::shared_ptr<Runner> runner_;
};
