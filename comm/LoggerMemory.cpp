#include "comm/LoggerMemory.h"
#include "core/Tools.h"
#include "comm/HandOver.h"

#include "core/ComPort.h"
#include "core/Modbus.h"
#include "core/ShownTime.h"
#include "core/SysVars.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <modbus/modbus.h>

#include <unordered_map>
#include <vector>

QDateTime RecordStampToDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second)
{
    // Years from 1 to 9999, as a date type of the platform holds them; the year is taken
    // as the logger gives it.
    if (year < 1 || year > 9999)
        return {};
    const QDate d(year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t, Qt::UTC);
}

QString LoggerExportName(const QDate &first, const QDate &last)
{
    const QString f = QStringLiteral("dd.MM.yyyy");
    return first.toString(f) + QLatin1Char('_') + last.toString(f) + QStringLiteral(".txt");
}

QHash<QString, QString> LoadLoggerMemoryTexts()
{
    struct T {
        const char *section, *key, *def;
    };
    static const T texts[] = {
        {"MemoryReader", "MsgErrorReceivingData", "Ошибка при приеме данных"},
        {"MemoryReader", "MsgIdentWithExpected", "Несовпадение запрошенного идентификатора с ожидаемым"},
        {"TDeviceOptions", "MsgImportSearch", "Поиск файлов..."},
        {"TDeviceOptions", "MsgErrCreateFile", "Ошибка создания файла"},
        {"TDeviceOptions", "MsgImportStart", "Начало импортирования"},
        {"MemoryReader", "MsgTheDeviceMemoryRead", "Память прибора считана"},
        {"TDeviceOptions", "MsgImportCancel", "Импортирование прервано"},
        {"MemoryReader", "MsgToolWorkFailed", "Обмен с прибором прерван ошибкой программы; подробности в журнале"},
    };
    QHash<QString, QString> out;
    for (const T &t : texts)
        out.insert(QString::fromLatin1(t.key),
                   LangText(QString::fromLatin1(t.section), QString::fromLatin1(t.key), QString::fromUtf8(t.def)));
    return out;
}

namespace {

// The failure lines of one import: each kind (its text) takes a few lines of the list;
// the others are counted and said in one line at the end. A link one frame behind fails
// every turn, and the list would take tens of thousands of lines.
class FailureLines {
public:
    explicit FailureLines(LoggerMemoryUi &ui) : ui_(ui) {}
    void Say(const QString &line)
    {
        int &n = counts_[line];
        if (++n <= kLoggerFailureLines)
            ui_.Message(line);
        else if (!order_.contains(line))
            order_.append(line);
    }
    void SayRepeats()
    {
        for (const QString &line : order_)
            ui_.Message(QStringLiteral("%1: %2 more times").arg(line).arg(counts_.value(line) - kLoggerFailureLines));
        order_.clear();
    }

private:
    LoggerMemoryUi &ui_;
    QHash<QString, int> counts_;
    QStringList order_;  // kinds past their lines, in the order they got there
};

// The pause after a failed dialogue: a logger that answers late, or not at all, is not
// asked again at once. Ends early on a stop.
void pauseAfterFailure(const std::atomic<bool> &stop)
{
    for (int waited = 0; waited < kLoggerFailurePauseMs && !stop.load(); waited += 10)
        QThread::msleep(10);
}

}  // namespace

bool ImportLoggerMemory(DirectLink &link, LoggerMemoryUi &ui, const LoggerMemoryInputs &in,
                        const std::atomic<bool> &stop)
{
    auto text = [&](const char *key) { return in.Texts.value(QString::fromLatin1(key)); };
    auto stamped = [](const QString &m) { return ShownDateTime(QDateTime::currentDateTime()) + QStringLiteral(": ") + m; };
    auto read = [&](int addr, int n, uint16_t *dst) {
        return link.Dialogue([&](modbus_t *c) { return modbus_read_registers(c, addr, n, dst) == n; });
    };
    auto write = [&](int addr, int value) {
        return link.Dialogue([&](modbus_t *c) { return ModbusWriteRegister(c, addr, uint16_t(value)) == 1; });
    };
    FailureLines failures(ui);
    auto failed = [&](const QString &line) {
        failures.Say(line);
        pauseAfterFailure(stop);
    };

    ui.Progress(0);
    uint16_t id = 0;
    if (!read(LoggerReg::TypeId, 1, &id)) {
        ui.Message(text("MsgErrorReceivingData"));
        return false;
    }
    if (int(id) != in.FactoryId) {
        ui.Message(text("MsgIdentWithExpected"));
        return false;
    }
    ui.Message(QStringLiteral("ID is OK"));

    // Every write of the period is checked: a logger that missed one would deliver
    // another period than the one asked for.
    const int period[6] = {in.First.day(), in.First.month(), in.First.year(),
                           in.Last.day(), in.Last.month(), in.Last.year()};
    for (int i = 0; i < 6; ++i) {
        if (!write(LoggerReg::FirstDay + i, period[i])) {
            ui.Message(QStringLiteral("Error write to registers 5-10"));
            return false;
        }
    }
    if (!write(LoggerReg::Run, 1))
        failed(QStringLiteral("Error write to register 11"));
    ui.Message(stamped(text("MsgImportSearch")));

    QFile file;
    bool fileOpen = false;
    if (in.SaveToFile) {
        // The name is reduced to a plain file name inside the Export folder.
        const QString path = PathInside(ExportDir, in.FileName);
        if (!path.isEmpty()) {
            file.setFileName(path);
            fileOpen = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
        if (!fileOpen)
            ui.Message(text("MsgErrCreateFile"));
    }

    const int channels = std::clamp(in.ChannelCount, 0, LoggerReg::Channels);
    int progress = 0;
    bool startDue = true;
    int filesShown = -1;
    // Records of one wall-clock time so far (a logger on summer time writes the autumn hour
    // twice, a clock set back repeats times): each is stored as the next of its time. A
    // record offered again because its acknowledgement failed keeps its place.
    std::unordered_map<qint64, int> ofTime;
    std::vector<uint16_t> lastTaken;
    bool ackFailed = false;
    do {
        uint16_t state = 0;
        if (!read(LoggerReg::State, 1, &state)) {
            failed(QStringLiteral("Error read register 12"));
            continue;
        }
        if (state == 0)
            continue;
        progress = state;
        if (state == 100)
            break;
        if (startDue && state == 1) {
            ui.Message(stamped(text("MsgImportStart")));
            startDue = false;
        }
        if (state < 100) {
            ui.Progress(state);
            uint16_t rec[LoggerReg::RecordWords] = {};
            if (!read(LoggerReg::Record, LoggerReg::RecordWords, rec)) {
                // Not acknowledged: the logger offers the same record again.
                failed(QStringLiteral("Error read registers 13-27"));
                continue;
            }
            const QDateTime time = RecordStampToDateTime(rec[2], rec[1], rec[0], rec[3], rec[4], rec[5]);
            if (!time.isValid()) {
                // No measurement to keep: acknowledged, so that the logger goes on.
                if (!write(LoggerReg::State, 0))
                    failed(QStringLiteral("Error write 0 to register 12"));
                ui.Message(QStringLiteral("Record with an impossible time stamp skipped: %1.%2.%3 %4:%5:%6")
                               .arg(rec[0]).arg(rec[1]).arg(rec[2]).arg(rec[3]).arg(rec[4]).arg(rec[5]));
                continue;
            }
            // Acknowledged only once it is kept: a record the logger is told it may drop
            // exists nowhere else.
            const std::vector<uint16_t> taken(rec, rec + 6 + channels);
            int &seen = ofTime[time.date().toJulianDay() * 86400000 + time.time().msecsSinceStartOfDay()];
            const bool again = ackFailed && taken == lastTaken;
            const int occurrence = again ? seen : seen + 1;
            if (!ui.StoreRecord(time, rec + 6, channels, occurrence)) {
                ui.Message(QStringLiteral("Record %1 not stored: it stays in the logger").arg(DateTimeText(time)));
                break;
            }
            seen = occurrence;
            lastTaken = taken;
            if (fileOpen && !again) {
                QByteArray line = DateTimeText(time).toUtf8() + '\t';
                for (int j = 0; j < channels; ++j)
                    line += QByteArray::number(int16_t(rec[6 + j]) / 10.0, 'f', 6) + '\t';
                line += "\r\n";
                file.write(line);
            }
            ackFailed = !write(LoggerReg::State, 0);
            if (ackFailed)
                failed(QStringLiteral("Error write 0 to register 12"));
        } else {
            uint16_t files = 0;
            if (!read(LoggerReg::Files, 1, &files)) {
                failed(QStringLiteral("Error read registers 30"));
            } else if (files != filesShown) {
                // The turns follow each other without pause: a line per new count only.
                ui.Message(QStringLiteral("Files Found = ") + QString::number(files));
                filesShown = files;
            }
        }
    } while (progress != 100 && !stop.load());

    if (fileOpen)
        file.close();
    // The logger is left stopped: a failed write is tried again after a pause (a late
    // answer may have taken the first one's place).
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kLoggerFailurePauseMs);
        ended = write(LoggerReg::Run, 0);
    }
    if (!ended)
        failures.Say(QStringLiteral("Error write 0 to register 11"));
    failures.SayRepeats();
    if (progress == 100) {
        ui.Progress(100);
        ui.Message(stamped(text("MsgTheDeviceMemoryRead")));
        return true;
    }
    ui.Message(stamped(text("MsgImportCancel")));
    return false;
}

// The import thread's side of the panel: each call is handed to the user-interface
// thread and waited for. The panel never goes away before the thread has ended: its
// StopAndWait closes the gate (a waiting hand-over is given up) and joins the thread,
// also from inside one of the calls (each holds copies and the panel and device, never
// the runner, so the thread goes on without waiting for its end).
class LoggerMemoryPanel::Runner : public LoggerMemoryUi {
public:
    Runner(LoggerMemoryPanel *panel, LoggerMemoryDevice *device) : panel_(panel), device_(device), gate_(panel) {}

    bool Hand(std::function<void()> fn) { return gate_.RunOwned(std::move(fn)); }
    void Close() { gate_.Close(); }

    void Message(const QString &line) override
    {
        Hand([panel = panel_, line] {
            panel->Errors.append(line);
            emit panel->Changed();
        });
    }
    void Progress(int percent) override
    {
        Hand([panel = panel_, percent] {
            panel->ProgressBarReadSD = percent;
            emit panel->Changed();
        });
    }
    bool StoreRecord(const QDateTime &time, const uint16_t *words, int count, int occurrence) override
    {
        std::vector<uint16_t> w(words, words + count);
        // Owned by the call: a close may let this thread go while the store runs (it then
        // finishes, and the record counts as taken).
        auto kept = std::make_shared<std::atomic<bool>>(true);
        return Hand([device = device_, time, w, occurrence, kept] {
                   kept->store(device->StoreRecord(time, w.data(), int(w.size()), occurrence));
               })
               && kept->load();
    }

    LoggerMemoryPanel *panel_;
    LoggerMemoryDevice *device_;

private:
    HandOverGate gate_;
};

LoggerMemoryPanel::LoggerMemoryPanel(QObject *parent) : QObject(parent)
{
}

LoggerMemoryPanel::~LoggerMemoryPanel()
{
    stopThread();
}

void LoggerMemoryPanel::ShowDevice(LoggerMemoryDevice *device)
{
    device_ = device;
    const QDate today = QDate::currentDate();
    DateTimeEditStart = today.addDays(-1);
    DateTimeEditEnd = today;
    DateTimeEditStartChange();
}

void LoggerMemoryPanel::DateTimeEditStartChange()
{
    if (!DateTimeEditStart.isValid() || !DateTimeEditEnd.isValid() || DateTimeEditStart > DateTimeEditEnd)
        return;
    BtnReadLogger = true;
    BtnCancelLogger = false;
    EditPathLoger = LoggerExportName(DateTimeEditStart, DateTimeEditEnd);
    if (running_)
        stop_ = true;
    emit Changed();
}

void LoggerMemoryPanel::cbLogerSaveToFileClick()
{
    EditPathLogerEnabled = cbLogerSaveToFile;
    emit Changed();
}

void LoggerMemoryPanel::BtnCancelLoggerClick()
{
    BtnReadLogger = true;
    BtnCancelLogger = false;
    stop_ = true;
    emit Changed();
}

void LoggerMemoryPanel::join()
{
    if (thread_.joinable())
        thread_.join();
    runner_.reset();
}

void LoggerMemoryPanel::stopThread()
{
    stop_ = true;
    // No hand-over of the thread runs any more: it ends after its current dialogue
    // (bounded by the device's time-out) without the event loop.
    if (runner_)
        runner_->Close();
    join();
}

void LoggerMemoryPanel::StopAndWait()
{
    stopThread();
    if (BtnCancelLogger || !BtnReadLogger) {
        BtnReadLogger = true;
        BtnCancelLogger = false;
        emit Changed();
    }
}

void LoggerMemoryPanel::BtnReadLoggerClick()
{
    if (!device_)
        return;
    // One import at a time: the previous thread ends first (it still writes register 11
    // and closes its file after a cancel).
    StopAndWait();
    BtnReadLogger = false;
    BtnCancelLogger = true;
    LoggerMemoryInputs in;
    in.First = DateTimeEditStart;
    in.Last = DateTimeEditEnd;
    in.SaveToFile = cbLogerSaveToFile;
    in.FileName = EditPathLoger;
    in.FactoryId = device_->FactoryId();
    in.ChannelCount = device_->ChannelCount();
    in.Texts = LoadLoggerMemoryTexts();
    stop_ = false;
    ProgressBarReadSD = 0;
    emit Changed();

    LoggerMemoryDevice *device = device_;
    std::unique_ptr<DirectLink> link = device->OpenLink();
    if (!link) {
        // No link: the import ends without a message.
        BtnReadLogger = true;
        BtnCancelLogger = false;
        device->ImportEnded();
        emit Changed();
        return;
    }
    runner_ = std::make_shared<Runner>(this, device);
    running_ = true;
    thread_ = std::thread([this, runner = runner_, link = std::move(link), in, device]() mutable {
        // Nothing thrown leaves the thread: the panel's list says the import failed.
        if (RunCaught("The logger-memory import", [&] { ImportLoggerMemory(*link, *runner, in, stop_); }))
            RunCaught("The logger-memory import's report",
                      [&] { runner->Message(in.Texts.value(QStringLiteral("MsgToolWorkFailed"))); });
        link.reset();
        // The device is released on the user-interface thread, or here when the panel
        // is letting go of it (its hand-overs are closed and it waits for this thread).
        if (!runner->Hand([this, device] {
                BtnReadLogger = true;
                BtnCancelLogger = false;
                device->ImportEnded();
                emit Changed();
            }))
            device->ImportEnded();
        running_ = false;
    });
}
