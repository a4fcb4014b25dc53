/*
 * Reads a device's record archive over its Modbus line, stores the records in the device's
 * channels, and can erase the archive. PrepareForDevice must run first: it checks the memory
 * register set, opens the connection and starts ReadMemoryInfo. Start and Erase stay disabled
 * until infoRead sets infoComplete_. Every exchange with the device runs as a LineTask on the
 * tool's thread, and task_ holds at most one at a time. Results come back as closures (infoRead,
 * frameRead, readEnded, erased, taskFailed) that check a QPointer first, so a window already
 * destroyed ignores late reports. The frame size, the last record read and the continue flag are
 * loaded per device index in infoRead and saved in canClose.
 */
#include "shell/tools/MemoryReaderFrm.h"
#include "shell/Termination.h"
#include "gui/Widgets.h"
#include "comm/LoggerFile.h"
#include "comm/tools/LineTask.h"
#include "comm/tools/ToolLine.h"
#include "core/ShownTime.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "gui/Language.h"
#include "shell/tools/ToolHost.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHash>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QPointer>
#include <QTime>
#include <QVBoxLayout>

namespace {

// Language section for every text and message box of the reader; msg, ToolMessage and LangText all
// look keys up under it.
const QString kMsg = QStringLiteral("MemoryReader");

// Wall-clock time of day as ShownTime formats it; prefixes the lines of the message list and is
// handed to the archive reader as its clock.
QString nowText()
{
    return ShownTime(QTime::currentTime());
}

}  // namespace

// Only builds the widgets and registers the window as the global MemoryReader; no device is
// touched until PrepareForDevice.
TMemoryReader::TMemoryReader(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MemoryReader"));
    MemoryReader = this;
    setWindowTitle(QStringLiteral("Чтение памяти прибора"));
    id_pass = Named<QLabel>("id_pass", QStringLiteral("Идентификация прибора..."), this);
    mu_pass = Named<QLabel>("mu_pass", QStringLiteral("Общее количество записей..."), this);
    mr_pass = Named<QLabel>("mr_pass", QStringLiteral("Записей доступно для чтения..."), this);
    lr_pass = Named<QLabel>("lr_pass", QStringLiteral("Последняя считанная запись..."), this);
    lr_RecNo = Named<QLabel>("lr_RecNo", QStringLiteral("0"), this);
    lr_RecNo->setProperty("zarviNoLang", true);
    MemUsage = Named<QProgressBar>("MemUsage", this);
    MemReaded = Named<QProgressBar>("MemReaded", this);
    RecPerFrm = Named<QSpinBox>("RecPerFrm", this);
    // The upper bound of 100 is provisional: infoRead lowers it to the frame size the device
    // reports.
    RecPerFrm->setRange(1, 100);
    ReadFirst = Named<QSpinBox>("ReadFirst", this);
    // Both record fields are capped again at the used record count plus one once the information
    // arrives.
    ReadFirst->setRange(1, 65535);
    ReadEnd = Named<QSpinBox>("ReadEnd", this);
    ReadEnd->setRange(1, 65535);
    LabelRecPerFrm = Named<QLabel>("LabelRecPerFrm", QStringLiteral("Записей в кадре"), this);
    LabelReadFirst = Named<QLabel>("LabelReadFirst", QStringLiteral("С записи"), this);
    LabelReadEnd = Named<QLabel>("LabelReadEnd", QStringLiteral("По запись"), this);
    LabelRecPerFrm->setBuddy(RecPerFrm);
    LabelReadFirst->setBuddy(ReadFirst);
    LabelReadEnd->setBuddy(ReadEnd);
    cbRdMemContinue = Named<QCheckBox>("cbRdMemContinue", QStringLiteral("Продолжить чтение памяти"), this);
    RzCheckBox_RdMemClose =
        Named<QCheckBox>("RzCheckBox_RdMemClose", QStringLiteral("Закрыть окно по окончании чтения"), this);
    ClearMessage = Named<QCheckBox>("ClearMessage", QStringLiteral("Очистить сообщения"), this);
    Errors = Named<QListWidget>("Errors", this);
    Erase = Named<QPushButton>("Erase", QStringLiteral("Очистить память"), this);
    StartR = Named<QPushButton>("StartR", QStringLiteral("Начать чтение"), this);
    StopR = Named<QPushButton>("StopR", QStringLiteral("Остановить чтение"), this);
    ExitR = Named<QPushButton>("ExitR", QStringLiteral("Выход"), this);
    // Inside a QDialog, push buttons are auto-default, so Enter would press the focused one; this
    // keeps Enter from starting a read or an erase by accident.
    for (QPushButton *b : {Erase, StartR, StopR, ExitR})
        b->setAutoDefault(false);

    auto *info = new QGridLayout;
    info->addWidget(id_pass, 0, 0, 1, 2);
    info->addWidget(mu_pass, 1, 0, 1, 2);
    info->addWidget(mr_pass, 2, 0, 1, 2);
    info->addWidget(lr_pass, 3, 0);
    info->addWidget(lr_RecNo, 3, 1);
    info->addWidget(MemUsage, 4, 0, 1, 2);
    info->addWidget(LabelRecPerFrm, 5, 0);
    info->addWidget(RecPerFrm, 5, 1);
    info->addWidget(LabelReadFirst, 6, 0);
    info->addWidget(ReadFirst, 6, 1);
    info->addWidget(LabelReadEnd, 7, 0);
    info->addWidget(ReadEnd, 7, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {StartR, StopR, Erase, ExitR})
        buttons->addWidget(b);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(info);
    lay->addWidget(cbRdMemContinue);
    lay->addWidget(RzCheckBox_RdMemClose);
    lay->addWidget(ClearMessage);
    lay->addWidget(Errors, 1);
    lay->addWidget(MemReaded);
    lay->addLayout(buttons);

    connect(StartR, &QPushButton::clicked, this, &TMemoryReader::StartRClick);
    connect(StopR, &QPushButton::clicked, this, &TMemoryReader::StopRClick);
    connect(ExitR, &QPushButton::clicked, this, &TMemoryReader::ExitRClick);
    connect(Erase, &QPushButton::clicked, this, &TMemoryReader::EraseClick);
    connect(cbRdMemContinue, &QCheckBox::clicked, this, &TMemoryReader::cbRdMemContinueClick);
    connect(RecPerFrm, &QSpinBox::valueChanged, this, &TMemoryReader::RecPerFrmChange);
    connect(ReadFirst, &QSpinBox::valueChanged, this, &TMemoryReader::ReadFirstChange);
    // Both record fields share one handler: either change resets the progress bar and re-evaluates
    // whether Start may be pressed.
    connect(ReadEnd, &QSpinBox::valueChanged, this, &TMemoryReader::ReadFirstChange);
    connect(ClearMessage, &QCheckBox::clicked, this, &TMemoryReader::ClearMessageClick);

    // Start and Erase wait for a complete reading of the archive's information.
    StopR->setEnabled(false);
    MemUsage->setValue(0);
    StartR->setEnabled(false);
    Erase->setEnabled(false);
    resize(520, 560);
}

TMemoryReader *MemoryReader = nullptr;

// Dropping the task first means no work outlives the window, and its pending reports find the
// QPointer empty. The global is cleared only while it still names this window, so a newer reader
// stays registered.
TMemoryReader::~TMemoryReader()
{
    task_.reset();
    if (MemoryReader == this)
        MemoryReader = nullptr;
}

// Unlike canClose, this neither saves the reading state nor closes the connection. It only ends
// the task and, if a read was under way, gives the controls back.
void TMemoryReader::StopTask()
{
    task_.reset();
    if (reading_) {
        reading_ = false;
        setIdle(true);
    }
}

// The window's text for key from the language file, or def when the file has none.
QString TMemoryReader::msg(const char *key, const char *def) const
{
    return ToolText(kMsg, key, def);
}

// Scrolls so the newest line stays visible in a long list.
void TMemoryReader::addLine(const QString &line)
{
    Errors->addItem(line);
    Errors->scrollToBottom();
}

// Returns 1 after an error box when the device is missing, is not on a Modbus line, or has no
// usable memory description. Returns -1, with no box here, when OpenConnection fails. Returns 0
// once the information read has been started; the window may then be shown before that information
// arrives.
int TMemoryReader::PrepareForDevice(KlDevice *device)
{
    if (!device || !IsModbusLine(device->ConnectionKind)) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kMsg, "MsgErrorOpeningPort",
                    "Не удается выполнить операцию: Ошибка открытия порта");
        return 1;
    }
    device_ = ToolDeviceRef(device);
    const DDevice *d = device->Descriptor.get();
    // Only the first register set of kind SetMemory is used; a device whose descriptor has none
    // gets a null set and the error below.
    const auto sets = d ? d->SetsOfKind(SetMemory) : std::vector<RegistrySet *>{};
    const RegistrySet *set = sets.empty() ? nullptr : sets.front();
    // The set must name the three memory registers, and the first channel's register
    // must be described, or the archive cannot be decoded.
    if (!set || set->RegisterCount() < 3 || !set->GetRegister(0) || !set->GetRegister(1) || !set->GetRegister(2) ||
        !device->GetChannel(0) || !d->FindRegister(device->GetChannel(0)->RegisterAddress)) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kMsg, "MsgNoDescMemory",
                    "Не удается выполнить операцию: Нет файла описания памяти для данного прибора");
        return 1;
    }
    // The three register IDs say where the channel count, the capacity and the used count live;
    // Archive::ReadInfo and Archive::Erase get them through mem_.
    mem_.Channels = set->GetRegister(0)->REG_ID;
    mem_.Capacity = set->GetRegister(1)->REG_ID;
    mem_.Used = set->GetRegister(2)->REG_ID;
    if (device->OpenConnection(true) != 0)
        return -1;
    // The language is applied before the label texts are captured. infoRead and erased then set
    // each label to base text plus value, so repeated results replace the value rather than pile
    // up after it.
    ApplyLanguage(this);
    setWindowTitle(LangText(QStringLiteral("TMemoryReader"), QStringLiteral("Caption"),
                            QStringLiteral("Чтение памяти прибора")));
    idBase_ = id_pass->text();
    muBase_ = mu_pass->text();
    mrBase_ = mr_pass->text();
    // Asynchronous: only the task is started here, and infoRead fills in the window later.
    ReadMemoryInfo();
    return 0;
}

// Blocks in the dialog's modal loop; the return value is exec's result only when preparation
// returned 0.
int TMemoryReader::ShowForDevice(KlDevice *device)
{
    const int r = PrepareForDevice(device);
    if (r != 0)
        return r;
    return exec();
}

// Returns false, with task_ left empty, when there is no device or no tool link can be opened. The
// failure callback ignores the error text it is given and reports through taskFailed, which tells
// the operator to look in the log.
bool TMemoryReader::startTask(LineTask::Work work)
{
    // The previous task has reported its end: joining it does not wait.
    task_.reset();
    KlDevice *device = Device();
    DeviceLinkInfo info;
    std::unique_ptr<DirectLink> link = device ? OpenToolLink(*device, &info) : nullptr;
    if (!link)
        return false;
    // The callback may run after the window is gone; the QPointer turns that into a no-op.
    QPointer<TMemoryReader> self(this);
    task_ = std::make_unique<LineTask>(std::move(link), info, std::move(work), [self](const QString &) {
        if (self)
            self->taskFailed();
    });
    return true;
}

// setIdle(true) enables Start unconditionally, so the following line takes it back when the
// information never arrived complete.
void TMemoryReader::taskFailed()
{
    // The information, a read or an erase ended by a fault of ours (logged with its
    // text): the window says so and may be used again.
    reading_ = false;
    addLine(nowText() + QStringLiteral(": ") + msg("MsgToolWorkFailed", "Обмен с прибором прерван ошибкой программы; подробности в журнале"));
    setIdle(true);
    StartR->setEnabled(infoComplete_);
}

bool TMemoryReader::Busy() const
{
    // False both when no task exists and when the held task has reported its end.
    return task_ && !task_->Ended();
}

// Every value the work needs is copied into the closure ([=]), so the tool's thread never touches
// the device or the descriptor. The descriptor and channel 0 are used unchecked, which relies on
// PrepareForDevice having verified them.
void TMemoryReader::ReadMemoryInfo()
{
    KlDevice *device = Device();
    if (!device)
        return;
    const DDevice *d = device->Descriptor.get();
    const Register *first = d->FindRegister(device->GetChannel(0)->RegisterAddress);
    const int factoryId = device->FactoryId(), channels = d->ChannelCount(), buffSize = d->BuffSize;
    const int type = first ? first->StoredType : 1;
    const Archive::MemoryRegisters mem = mem_;
    QPointer<TMemoryReader> self(this);
    // When no task can be started, only a line is written; Start and Erase stay disabled because
    // infoComplete_ is still false.
    if (!startTask([=](LineTask::Context &c) {
            const Archive::Info info = Archive::ReadInfo(c.Line, factoryId, mem, channels, type, buffSize);
            return std::function<void()>([self, info] {
                if (self)
                    self->infoRead(info);
            });
        }))
        addLine(msg("MsgErrorReceivingData", "Ошибка при приеме данных"));
}

// Applies the information in stages and returns at the first stage that failed. Start stays
// disabled unless every stage passes: identity OK, at least one record per frame, and Ready.
void TMemoryReader::infoRead(const Archive::Info &info)
{
    KlDevice *device = Device();
    if (!device)
        return;  // deleted while its information was read
    for (const auto &m : info.Messages)
        addLine(LangText(kMsg, m.first, m.second));
    if (info.IdentityRead)
        id_pass->setText(idBase_ + (info.IdentityOk ? QStringLiteral("OK") : QStringLiteral("ERROR")));
    if (!info.IdentityOk)
        return;
    RecordChannels = uint32_t(info.Channels);
    ValueSize = info.ValueSize;
    if (info.MaxPerFrame < 1)
        return;
    // RecPerFrm is capped before the saved frame size is applied, so a stored value above the
    // device's maximum cannot be shown.
    RecPerFrm->setMaximum(info.MaxPerFrame);
    IniFile ini(SettingsIniPath);
    const Archive::Saved saved = Archive::LoadSaved(ini, device->DeviceIdx, info.MaxPerFrame);
    RecordsPerFrame = saved.RecordPerFrame;
    RecPerFrm->setValue(RecordsPerFrame);
    // A negative capacity means it was not read; the label then keeps its base text.
    if (info.Capacity >= 0)
        mu_pass->setText(muBase_ + QString::number(info.Capacity));
    if (!info.Ready)
        return;
    UsedRecords = uint16_t(info.Used);
    // Worked example with 120 records used: ReadFirst ranges 1..121 and is set to 1. ReadEnd gets
    // minimum and maximum 121, so it stays fixed at 121 until a completed continued read or an
    // erase lowers its minimum.
    ReadFirst->setMaximum(UsedRecords + 1);
    ReadEnd->setMaximum(UsedRecords + 1);
    MemUsage->setValue(Archive::UsagePercent(info.Used, info.Capacity));
    mr_pass->setText(mrBase_ + QString::number(UsedRecords));
    LastRecordRead = uint16_t(saved.LastRecordRead);
    lr_RecNo->setText(QString::number(LastRecordRead));
    cbRdMemContinue->setChecked(saved.ContinueRead);
    infoComplete_ = true;
    StartR->setEnabled(true);
    ReadFirst->setMinimum(1);
    ReadFirst->setValue(1);
    ReadEnd->setMinimum(UsedRecords + 1);
    ReadEnd->setValue(UsedRecords + 1);
    // Erase needs administrator mode in addition to complete information, as setIdle also
    // enforces.
    Erase->setEnabled(AdminMode);
}

// Start is enabled with idle whether or not the information is complete; callers that can get here
// without it correct this afterwards. Stop is enabled exactly while the window is busy.
void TMemoryReader::setIdle(bool idle)
{
    for (QWidget *w : std::initializer_list<QWidget *>{cbRdMemContinue, ReadFirst, ReadEnd, StartR, ExitR, RecPerFrm})
        w->setEnabled(idle);
    Erase->setEnabled(idle && AdminMode && infoComplete_);
    StopR->setEnabled(!idle);
}

// Sets the window busy, chooses the first record to ask for and hands over to ReadRecords. With
// continue checked it resumes from LastRecordRead; otherwise it starts from ReadFirst.
void TMemoryReader::StartRClick()
{
    if (!infoComplete_)
        return;
    // A field whose text is no value it takes still has its last value: the read would
    // not be the one shown.
    for (QSpinBox *field : {RecPerFrm, ReadFirst, ReadEnd}) {
        if (field->hasAcceptableInput())
            continue;
        const auto *label = field == RecPerFrm ? LabelRecPerFrm : field == ReadFirst ? LabelReadFirst : LabelReadEnd;
        // The label's '&' only marks its keyboard mnemonic, so it is removed before the name
        // appears in messages.
        const QString name = QStringLiteral(": ") + QString(label->text()).remove(QLatin1Char('&'));
        addLine(msg("MsgFieldNoValue", "Чтение не начато: поле не содержит допустимого значения") + name);
        ToolMessage(MsgBox::Error, MsgBox::Ok, kMsg, "MsgFieldNoValue",
                    "Чтение не начато: поле не содержит допустимого значения", name);
        return;
    }
    // Continuing when everything up to the end was already read does nothing. For example,
    // LastRecordRead 121 with ReadEnd 121 starts no read.
    if (LastRecordRead >= ReadEnd->value() && cbRdMemContinue->isChecked())
        return;
    setIdle(false);
    // The range counts records inclusively: ReadFirst 1 and ReadEnd 121 give 121 steps. qMax keeps
    // it at least 1 when the end lies before the start.
    MemReaded->setRange(0, qMax(1, ReadEnd->value() - ReadFirst->value() + 1));
    if (cbRdMemContinue->isChecked()) {
        // LastRecordRead 0 means nothing was read yet, and record 1 is asked for first.
        NextRecord = LastRecordRead < 1 ? 1 : LastRecordRead;
        MemReaded->setValue(qMin(int(LastRecordRead), MemReaded->maximum()));
    } else {
        NextRecord = uint32_t(ReadFirst->value());
        MemReaded->setValue(0);
    }
    addLine(nowText() + QStringLiteral(": ") + msg("MsgReadingRecords", "Чтение записей") + QStringLiteral("..."));
    ReadRecords();
}

// Starts one background read from NextRecord up to ReadEnd. frameRead receives each frame and
// readEnded receives the end. A fresh occurrences_ per read restarts the numbering of repeated
// times.
void TMemoryReader::ReadRecords()
{
    Archive::ReadState s;
    s.RecordsPerFrame = RecordsPerFrame;
    s.ValueSize = ValueSize;
    s.Channels = int(RecordChannels);
    s.NextRecord = NextRecord;
    s.EndRecord = uint32_t(ReadEnd->value());
    // Kept so readEnded can cap LastRecordRead at the end this read was asked to reach.
    readEnd_ = s.EndRecord;
    occurrences_ = std::make_unique<LoggerOccurrences>(s.Channels);
    // The language file belongs to the window's thread: the texts go along.
    QHash<QString, QString> texts;
    for (const auto &[key, def] : Archive::ReadTexts())
        texts.insert(QString::fromLatin1(key), LangText(kMsg, QString::fromLatin1(key), QString::fromUtf8(def)));
    QPointer<TMemoryReader> self(this);
    // Set before the task starts, so a Stop pressed at once already finds a read to cancel.
    reading_ = true;
    // mutable because Archive::ReadRecords is given the captured copy of s, and its NextRecord is
    // read afterwards as the read's end point.
    const bool started = startTask([s, texts, self](LineTask::Context &c) mutable {
        Archive::ReadHooks h;
        // Stopped reports whether the task was cancelled, so StopRClick cancels the read through
        // it.
        h.Stopped = [&c] { return c.Cancelled(); };
        h.Wait = [&c](int ms) { c.Wait(ms); };
        h.Now = nowText;
        h.Text = [&texts](const QString &key, const QString &def) { return texts.value(key, def); };
        h.Store = [&c, self](uint32_t first, const std::vector<Archive::Record> &records, bool last) {
            // Each good frame is stored on the window's thread while the next one waits.
            c.Report([self, first, records, last] {
                if (self)
                    self->frameRead(first, records, last);
            });
        };
        const Archive::ReadResult r = Archive::ReadRecords(c.Line, s, h);
        const uint32_t next = s.NextRecord;
        return std::function<void()>([self, r, next] {
            if (self)
                self->readEnded(r, next);
        });
    });
    // A read that cannot start ends through the same path as a device that does not answer, so the
    // window returns to idle with a status line.
    if (!started) {
        Archive::ReadResult r;
        r.End = Archive::ReadEnd::NoAnswer;
        r.Status = nowText() + QStringLiteral(": ") + msg("MsgNoAnswMemory", "Нет ответа от прибора");
        readEnded(r, NextRecord);
    }
}

// The displayed range is first+1 up to first+RecordsPerFrame. For example, first 10 with 5 records
// per frame shows "11-15" and sets NextRecord to 15.
void TMemoryReader::frameRead(uint32_t first, const std::vector<Archive::Record> &records, bool last)
{
    KlDevice *device = Device();
    if (!device) {
        // Deleted while the frame was on its way: nothing of it is stored, and the read
        // ends after it.
        if (task_)
            task_->Cancel();
        return;
    }
    NextRecord = first + uint32_t(RecordsPerFrame);
    QString shown = QString::number(first + 1);
    if (RecordsPerFrame > 1)
        shown += QLatin1Char('-') + QString::number(first + uint32_t(RecordsPerFrame));
    lr_RecNo->setText(shown);
    // Advances by a whole frame and is capped at the maximum, so a short last frame cannot push
    // the bar past the end.
    MemReaded->setValue(qMin(MemReaded->value() + RecordsPerFrame, MemReaded->maximum()));
    storeRecords(*device, first, records, last);
}

// Clears the busy state, records how far the read got and, after a complete read, may close the
// window. Every read path ends here, including one that never started.
void TMemoryReader::readEnded(const Archive::ReadResult &r, uint32_t next)
{
    reading_ = false;
    NextRecord = next;
    // The first record not read: a frame that ran past the records in use read none of
    // those the device writes there next.
    LastRecordRead = uint16_t(qMin<uint32_t>(qMin(NextRecord, readEnd_), 0xFFFF));
    const bool complete = r.End == Archive::ReadEnd::Complete;
    if (complete) {
        MemReaded->setValue(MemReaded->maximum());
        // After a complete continued read, the range is reset and ReadEnd is freed down to 1, so
        // the operator can pick another end.
        if (cbRdMemContinue->isChecked()) {
            ReadFirst->setValue(1);
            ReadEnd->setMinimum(1);
        }
    }
    addLine(r.Status);
    setIdle(true);
    // Only a complete read closes the window, so a stopped or failed read leaves the messages
    // visible.
    if (complete && RzCheckBox_RdMemClose->isChecked())
        close();
}

// Stores one frame's records in the device's channels. Records marked Empty are skipped silently;
// records without a valid time are logged and listed instead of stored.
void TMemoryReader::storeRecords(KlDevice &device, uint32_t first, const std::vector<Archive::Record> &records,
                                 bool last)
{
    StoreBatch batch;  // the frame's values commit together
    for (size_t i = 0; i < records.size(); ++i) {
        const Archive::Record &rec = records[i];
        if (rec.Empty)
            continue;
        if (!rec.Time.isValid()) {
            // Not a measurement: without its time it cannot be stored or charted. The log
            // says it in English, the window in the interface's language.
            const QString number = QString::number(first + uint32_t(i)), stamp = Archive::StampText(rec.Stamp);
            TheAppLog.WriteLoss(QStringLiteral("Archive record %1 of \"%2\" with an impossible time stamp skipped: %3")
                                    .arg(number, device.NameShort, stamp));
            addLine(msg("MsgRecordTimeImpossible",
                        "Запись архива %1 прибора \"%2\" с невозможной отметкой времени пропущена: %3")
                        .arg(number, device.NameShort, stamp));
            continue;
        }
        // The n-th record of its time in this read is stored unless its channel has n rows
        // at that time: every pass of a repeated hour is stored, and a record read again
        // (an earlier read, a frame past the records in use) is stored once. Numbered by
        // its wall-clock time, as a logger file's lines are.
        LoggerRecord numbered;
        numbered.time = rec.Time;
        for (size_t k = 0; k < rec.Values.size(); ++k)
            numbered.ops.push_back({LoggerOp::StoreValue, int(k)});
        occurrences_->Number(numbered);
        // Channels are notified only on the record at index RecordsPerFrame-1 of the read's last
        // frame. With 5 per frame, that is i == 4, and only when the frame is full length.
        const bool notify = last && i + 1 == size_t(RecordsPerFrame);
        for (size_t k = 0; k < rec.Values.size(); ++k) {
            KlChannel *ch = device.GetChannel(int(k));
            if (!ch)
                continue;
            // The error is cleared before each stored value.
            ch->LastError = 0;
            ch->StoreValue(rec.Values[k].data(), notify, rec.Time, KlChannel::LogRow::Record, numbered.ops[k].occurrence);
        }
    }
}

// Asks for confirmation only while records up to ReadEnd remain; once NextRecord has reached the
// end, Stop acts at once.
void TMemoryReader::StopRClick()
{
    if (NextRecord < uint32_t(ReadEnd->value()) &&
        ToolMessage(MsgBox::Warning, MsgBox::YesNo, kMsg, "MsgStopReadMemoryDevice",
                    "Вы уверены, что хотите остановить чтение памяти?") != MsgBox::IdYes)
        return;
    // The read ends after the frame in progress; its end sets the window idle.
    StopR->setEnabled(false);
    // Only a read is cancelled here; the information read and an erase run on to their end.
    if (reading_ && task_)
        task_->Cancel();
}

void TMemoryReader::ExitRClick()
{
    close();
}

// Erases the device's archive after a confirmation, and only in administrator mode with complete
// information. The work is given the Used register's ID and reports its result to erased.
void TMemoryReader::EraseClick()
{
    if (!AdminMode || !infoComplete_)
        return;
    if (ToolMessage(MsgBox::Warning, MsgBox::YesNo, kMsg, "MsgClearMemoryDevice",
                    "Вы уверены, что хотите очистить память данного прибора.\nДанная операция необратима") !=
        MsgBox::IdYes)
        return;
    const int used = mem_.Used;
    QPointer<TMemoryReader> self(this);
    setIdle(false);
    StopR->setEnabled(false);  // an erase is not stopped halfway
    const bool started = startTask([self, used](LineTask::Context &c) {
        const Archive::EraseResult r = Archive::Erase(c.Line, used, [&c](int ms) { c.Wait(ms); });
        return std::function<void()>([self, r] {
            if (self)
                self->erased(r);
        });
    });
    // A task that cannot start is reported to erased with a default result, so the window returns
    // to idle through the usual path.
    if (!started)
        erased(Archive::EraseResult{});
}

// When the remaining count was read, the record fields follow it. For example, Remaining 0 leaves
// ReadFirst capped at 1 and ReadEnd fixed at 1 with its minimum freed to 1. Otherwise the message
// shows "?" for the count.
void TMemoryReader::erased(const Archive::EraseResult &r)
{
    setIdle(true);
    if (r.CountRead) {
        UsedRecords = uint16_t(r.Remaining);
        mr_pass->setText(mrBase_ + QString::number(UsedRecords));
        ReadEnd->setMinimum(1);
        ReadFirst->setMaximum(UsedRecords + 1);
        ReadEnd->setMaximum(UsedRecords + 1);
        ReadEnd->setValue(UsedRecords + 1);
    }
    const QString remaining = QStringLiteral(": ") + (r.CountRead ? QString::number(r.Remaining) : QStringLiteral("?"));
    if (r.Ok()) {
        addLine(nowText() + QStringLiteral(": ") + msg("MsgMemoryCleared", "Память очищена"));
        ToolMessage(MsgBox::Information, MsgBox::Ok, kMsg, "MsgMemoryCleared", "Память очищена");
    } else {
        addLine(nowText() + QStringLiteral(": ") + msg("MsgMemoryNotCleared", "Память не очищена. Записей осталось") +
                remaining);
        ToolMessage(MsgBox::Error, MsgBox::Ok, kMsg, "MsgMemoryNotCleared", "Память не очищена. Записей осталось",
                    remaining);
    }
    // Start is re-enabled unconditionally, since an erase could only begin after complete
    // information.
    Erase->setEnabled(AdminMode);
    StartR->setEnabled(true);
}

// Start stays enabled unless continuing would find nothing left, as in StartRClick's early return;
// the progress bar is reset either way.
void TMemoryReader::cbRdMemContinueClick()
{
    if (LastRecordRead < ReadEnd->value())
        StartR->setEnabled(infoComplete_);
    else
        StartR->setEnabled(infoComplete_ && !cbRdMemContinue->isChecked());
    MemReaded->setValue(0);
}

void TMemoryReader::RecPerFrmChange()
{
    // Kept in a field because ReadRecords and frameRead use the value, not the spin box.
    RecordsPerFrame = RecPerFrm->value();
}

void TMemoryReader::ReadFirstChange()
{
    // During a read, indicated by Stop being enabled, only the progress bar is reset; Start's
    // state is left to the read's end.
    MemReaded->setValue(0);
    if (StopR->isEnabled())
        return;
    StartR->setEnabled(infoComplete_ && !(LastRecordRead >= ReadEnd->value() && cbRdMemContinue->isChecked()));
}

void TMemoryReader::ClearMessageClick()
{
    Errors->clear();
    // The check box acts as a button: it clears the list and unchecks itself at once.
    ClearMessage->setChecked(false);
}

// Returns false while a read can still be stopped, unless the program is terminating. Otherwise it
// stops the task, saves the reading state, closes the connection and sets closing_.
bool TMemoryReader::canClose()
{
    // At the program's end by a signal nobody answers: the reading stops here unasked.
    if (StopR->isEnabled() && !TerminationRequested()) {
        ToolMessage(MsgBox::Warning, MsgBox::Ok, kMsg, "MsgWarnStopMemoryDevice", "Сначала остановите чтение памяти");
        return false;
    }
    // QDialog::closeEvent calls reject(), which comes back here; closing_ lets that second pass
    // return at once, without stopping or saving twice.
    if (closing_)
        return true;
    // A read already stopped, the information or an erase: ended here (at most the
    // request in progress), before the link goes.
    if (task_)
        task_->Stop();
    task_.reset();
    reading_ = false;
    // An incomplete reading would write its placeholders over the stored state.
    KlDevice *device = Device();
    if (infoComplete_ && device) {
        IniFile ini(SettingsIniPath);
        Archive::StoreSaved(ini, device->DeviceIdx,
                            Archive::Saved{RecordsPerFrame, int(LastRecordRead), cbRdMemContinue->isChecked()});
        if (!ini.UpdateFile())
            TheAppLog.WriteLog(QStringLiteral("Archive reader: the reading state could not be saved"));
    }
    if (device)
        device->CloseConnection();
    closing_ = true;
    return true;
}

// A refused close leaves the window open with the event ignored.
void TMemoryReader::closeEvent(QCloseEvent *e)
{
    if (canClose())
        QDialog::closeEvent(e);
    else
        e->ignore();
}

// Escape and the dialog's own rejection go through the same check, so they cannot bypass a running
// read.
void TMemoryReader::reject()
{
    if (canClose())
        QDialog::reject();
}
