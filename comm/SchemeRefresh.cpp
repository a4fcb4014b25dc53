#include "comm/SchemeRefresh.h"

#include "core/ComPort.h"
#include "core/Modbus.h"
#include "core/SysVars.h"
#include "comm/WorkerFlags.h"

#include <QThread>

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

bool SchemeRefreshStops()
{
    return ParamEditorBusy || MainWindowClosing || QThread::currentThread()->isInterruptionRequested();
}

// ---- device input and output

namespace {

QString modbusError()
{
    return QString::fromLocal8Bit(modbus_strerror(errno));
}

void say(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

// The device's time-out and bus address on the context; false (and why) when the library
// refuses either.
bool applySchemeLine(modbus_t *ctx, const SchemeDeviceLine &line, QString *why)
{
    if (!SetWaitInterval(ctx, line.WaitInterval)) {
        say(why, QStringLiteral("wait interval %1 ms refused (%2)").arg(line.WaitInterval).arg(modbusError()));
        return false;
    }
    if (modbus_set_slave(ctx, line.Address) == -1) {
        say(why, QStringLiteral("bus address %1 refused (%2)").arg(line.Address).arg(modbusError()));
        return false;
    }
    return true;
}

// The serial dialogue this thread is in (withLine), for the tries within it.
struct SerialTry {
    lCP *Port = nullptr;
    int Unit = 0;
    int WaitInterval = 0;
};
thread_local SerialTry *currentTry = nullptr;

// After a failed try: a serial line's late answer to it is waited for and read away
// before the next try goes out (it would pass for that one's answer); its failure is
// noted against the device.
void afterFailedTry(modbus_t *ctx, int err)
{
    if (SerialTry *t = currentTry) {
        t->Port->NoteDialogue(t->Unit, t->WaitInterval, false, err);
        t->Port->Drain();
    } else {
        modbus_flush(ctx);
    }
}

// Runs fn over the device's line for one routine (its tries included): a serial device
// over its port record's context under the record's lock (the context is opened when
// someone closed it, the port's settings read again first, and stays open), an Ethernet
// device over a Modbus TCP connection of this call alone, closed after it. NoLink without
// a line, else fn's result.
SchemeIoResult withLine(const SchemeDeviceLine &line, const QString &settingsPath,
                        const std::function<SchemeIoResult(modbus_t *)> &fn, QString *why)
{
    // Without a kind (no device) there is no line either, as for a file device.
    switch (line.Kind.value_or(ConnectKind::File)) {
    case ConnectKind::Serial: {
        if (!line.Port) {
            say(why, QStringLiteral("the port has no port record"));
            return SchemeIoResult::NoLink;
        }
        LineHold hold(*line.Port);
        if (!line.Port->Opened)
            line.Port->LoadSettings(settingsPath);
        QString reason;
        if (!line.Port->OpenContext(&reason)) {
            say(why, reason);
            return SchemeIoResult::NoLink;
        }
        if (!applySchemeLine(line.Port->Context, line, why))
            return SchemeIoResult::NoLink;
        // The line is shared with polling and the links: only an answer to this request
        // may be taken, and a late answer to it must not pass for the next one's.
        line.Port->Drain();
        SerialTry attempt{line.Port, line.Address, line.WaitInterval};
        currentTry = &attempt;
        const SchemeIoResult result = fn(line.Port->Context);
        currentTry = nullptr;
        if (result == SchemeIoResult::Done)
            line.Port->NoteDialogue(line.Address, line.WaitInterval, true, 0);
        return result;
    }
    case ConnectKind::Ethernet: {
        if (line.TcpPort <= 0) {
            say(why, QStringLiteral("no TCP port"));
            return SchemeIoResult::NoLink;
        }
        modbus_t *ctx = modbus_new_tcp(line.Ip.constData(), line.TcpPort);
        if (!ctx) {
            say(why, QStringLiteral("no Modbus TCP context for %1 (%2)").arg(QString::fromLatin1(line.Ip), modbusError()));
            return SchemeIoResult::NoLink;
        }
        // The response time-out also bounds the connect.
        if (!applySchemeLine(ctx, line, why)) {
            modbus_free(ctx);
            return SchemeIoResult::NoLink;
        }
        if (modbus_connect(ctx) == -1) {
            say(why, QStringLiteral("%1:%2: %3").arg(QString::fromLatin1(line.Ip)).arg(line.TcpPort).arg(modbusError()));
            modbus_free(ctx);
            return SchemeIoResult::NoLink;
        }
        const SchemeIoResult r = fn(ctx);
        modbus_close(ctx);
        modbus_free(ctx);
        return r;
    }
    case ConnectKind::Simulated:
        say(why, QStringLiteral("a simulated device has no Modbus line"));
        return SchemeIoResult::NoLink;
    case ConnectKind::File:
    case ConnectKind::Ftp:
        break;
    }
    say(why, QStringLiteral("a file or FTP device has no Modbus line"));
    return SchemeIoResult::NoLink;
}

}  // namespace

SchemeIoResult SchemeReadRegisterWords(const SchemeDeviceLine &line, const SchemeRegisterData &reg,
                                       const QString &settingsPath, uint16_t *words, QString *why)
{
    std::fill(words, words + kSchemeReadWords + 4, uint16_t(0));
    const int count = SchemeReadCount(reg);
    return withLine(
        line, settingsPath,
        [&](modbus_t *ctx) {
            for (int attempt = 0; attempt < 2; ++attempt) {
                const int n = modbus_read_registers(ctx, reg.RegId, count, words);
                if (n == count)
                    return SchemeIoResult::Done;
                const int err = errno;
                say(why, n < 0 ? modbusError() : QStringLiteral("%1 of %2 registers").arg(n).arg(count));
                std::fill(words, words + kSchemeReadWords, uint16_t(0));
                afterFailedTry(ctx, err);  // a late answer must not pass for the next one
            }
            return SchemeIoResult::FailedTwice;
        },
        why);
}

SchemeIoResult SchemeWriteRegisterWords(modbus_t *ctx, int address, const std::vector<uint16_t> &words, QString *why)
{
    for (size_t i = 0; i < words.size(); ++i) {
        bool written = false;
        for (int attempt = 0; attempt < 2 && !written; ++attempt) {
            written = ModbusWriteRegister(ctx, address + int(i), words[i]) != -1;
            if (!written) {
                const int err = errno;
                say(why, QStringLiteral("register %1: %2").arg(address + int(i)).arg(modbusError()));
                afterFailedTry(ctx, err);
            }
        }
        if (!written)
            return SchemeIoResult::FailedTwice;
    }
    return SchemeIoResult::Done;
}

SchemeIoResult SchemeWriteRegisterValue(const SchemeWriteItem &item, const QString &settingsPath, QString *why,
                                        std::vector<uint16_t> *meant)
{
    std::vector<uint16_t> words;
    if (item.SetPoint) {
        // A value the register cannot hold is not sent: its low bits would be another one.
        if (!SchemeSetPointWords(item.Reg, item.Value, words)) {
            say(why, QStringLiteral("position %1 with divider %2 does not fit stored type %3")
                         .arg(item.Value)
                         .arg(item.Reg.Divider)
                         .arg(item.Reg.StoredType));
            return SchemeIoResult::Refused;
        }
    } else if (!SchemeWriteWords(item.StoredType, item.Value, item.Text, words)) {
        say(why, QStringLiteral("a text of %1 characters (at most %2)").arg(item.Text.size()).arg(kSchemeMaxText));
        return SchemeIoResult::Refused;
    }
    if (meant)
        *meant = words;
    return withLine(
        item.Line, settingsPath, [&](modbus_t *ctx) { return SchemeWriteRegisterWords(ctx, item.RegId, words, why); },
        why);
}

// ---- reading and decoding

SchemeIoResult SchemeReadPass::readOne(const SchemeDeviceLine &line, const SchemeRegisterData &reg,
                                       const QString &settingsPath)
{
    QString why;
    const SchemeIoResult r = SchemeReadRegisterWords(line, reg, settingsPath, words_, &why);
    const auto key = std::make_pair(line.Handle, reg.RegId);
    if (r == SchemeIoResult::Done) {
        failing_.erase(key);
        return r;
    }
    const QString text = QStringLiteral("Scheme: device \"%1\": read of register %2 failed, result %3 (%4); shown not connected.")
                             .arg(line.Name).arg(reg.RegId).arg(SchemeIoResultNumber(r)).arg(why);
    auto it = failing_.find(key);
    if (it == failing_.end() || it->second != text) {
        TheAppLog.WriteLog(text);
        failing_[key] = text;
    }
    return r;
}

SchemeShow SchemeReadPass::Read(const SchemeReadItem &item, const QString &settingsPath)
{
    SchemeShow show;
    show.Widget = item.Widget;
    show.Device = item.Linked ? item.Line.Handle : 0;
    show.Kind = item.Kind;
    // Reads and decodes one register; nothing when it is not linked or cannot be read.
    const auto decode = [&](const SchemeRegisterData &reg, DecodedValue &v, bool channel) {
        if (!item.Linked || !reg.Present || readOne(item.Line, reg, settingsPath) != SchemeIoResult::Done)
            return DecodeOutcome::Failed;
        return channel ? DecodeChannelValue(reg, item.RangeHi, item.RangeLo, words_, v)
                       : DecodeRegisterValue(reg, words_, v);
    };
    DecodedValue v;
    switch (item.Kind) {
    case SchemeWidgetKind::Channel:
    case SchemeWidgetKind::Sensor: {
        const bool channel = item.Kind == SchemeWidgetKind::Channel;
        const DecodeOutcome r = decode(item.Regs[0], v, channel);
        if (r == DecodeOutcome::Failed)
            break;
        show.Text = v.Text;
        // A sensor shows an error code's text in its normal colours.
        show.State[0] = channel && v.Alarm ? 0 : 1;
        break;
    }
    case SchemeWidgetKind::Switch1:
    case SchemeWidgetKind::Led1:
    case SchemeWidgetKind::Led2:
        if (decode(item.Regs[0], v, false) == DecodeOutcome::Number)
            show.State[0] = v.Value > 0 ? 1 : 0;
        break;
    case SchemeWidgetKind::Switch2:
    case SchemeWidgetKind::Led3:
        if (decode(item.Regs[0], v, false) == DecodeOutcome::Number)
            show.State[0] = SchemeItemIndex(item.Regs[0].ItemValues, v.Value);
        break;
    case SchemeWidgetKind::Fan:
        for (int i = 0; i < 3; ++i) {
            DecodedValue part;
            if (decode(item.Regs[i], part, false) == DecodeOutcome::Number)
                show.State[i] = SchemeItemIndex(item.Regs[i].ItemValues, part.Value);
        }
        break;
    case SchemeWidgetKind::Slider:
        if (decode(item.Regs[0], v, false) == DecodeOutcome::Number)
            show.State[0] = SchemeTruncated(v.Value);
        break;
    }
    return show;
}

// ---- the refresh

struct SchemeLiveRefresh::Shared {
    // User-interface thread only.
    QPointer<QObject> owner;
    SchemePageSource *source = nullptr;
    SchemePageSource *current() const { return owner ? source : nullptr; }
};

SchemeLiveRefresh::SchemeLiveRefresh() : shared_(std::make_shared<Shared>()) {}

SchemeLiveRefresh::~SchemeLiveRefresh() = default;

void SchemeLiveRefresh::SetSource(QObject *owner, SchemePageSource *source)
{
    shared_->owner = owner;
    shared_->source = owner ? source : nullptr;
}

namespace {

// Commands of unbound widgets are not counted: they are never sent.
void logNotSent(const std::vector<SchemeWriteItem> &commands, const char *why)
{
    for (const SchemeWriteItem &item : commands) {
        if (!item.Linked)
            continue;
        TheAppLog.WriteLoss(QStringLiteral("Scheme: device \"%1\": command %2 for register %3 not sent (%4).")
                                .arg(item.Line.Name)
                                .arg(item.CommandValue)
                                .arg(item.RegId)
                                .arg(QString::fromLatin1(why)));
    }
}

}  // namespace

void SchemeLiveRefresh::UpdateSchemeValues(HandOverGate &ui)
{
    if (SchemeRefreshStops())
        return;
    // A snapshot that is not taken before the worker is released is never taken: the
    // commands stay with their widgets.
    auto snap = std::make_shared<SchemeSnapshot>();
    if (!ui.Run([shared = shared_, snap] {
            SchemePageSource *s = shared->current();
            if (s && !ParamEditorBusy && !MainWindowClosing)
                s->TakeSnapshot(*snap);
        }))
        return;

    const auto post = [&](std::function<void(SchemePageSource *)> fn) {
        ui.Post([shared = shared_, fn = std::move(fn)] {
            if (SchemePageSource *s = shared->current())
                fn(s);
        });
    };
    size_t w = 0;
    for (; w < snap->Writes.size(); ++w) {
        if (SchemeRefreshStops())
            break;
        const SchemeWriteItem &item = snap->Writes[w];
        // An unbound widget's command, or one made before administrator mode ended, is
        // dropped: never sent later.
        if (!item.Linked || !SchemeAdminMode)
            continue;
        SchemeWriteOutcome out;
        out.Widget = item.Widget;
        out.DeviceHandle = item.Line.Handle;
        out.RegId = item.RegId;
        out.Value = item.Value;
        QString why;
        out.Result = SchemeWriteRegisterValue(item, snap->SettingsPath, &why, item.SetPoint ? &out.Words : nullptr);
        // An operator's command the device did not take is logged whatever LogEvents says.
        if (out.Result != SchemeIoResult::Done)
            TheAppLog.WriteLoss(QStringLiteral("Scheme: device \"%1\": write of register %2 failed, result %3 (%5); "
                                               "command %4 not taken.")
                                    .arg(item.Line.Name, QString::number(item.RegId),
                                         QString::number(SchemeIoResultNumber(out.Result)),
                                         QString::number(item.CommandValue), why));
        post([out](SchemePageSource *s) { s->WriteMade(out); });
    }
    std::vector<SchemeWriteItem> unreached(snap->Writes.begin() + std::ptrdiff_t(w), snap->Writes.end());

    for (const SchemeReadItem &item : snap->Reads) {
        if (SchemeRefreshStops())
            break;
        const SchemeShow show = pass_.Read(item, snap->SettingsPath);
        post([show](SchemePageSource *s) { s->Show(show); });
    }
    // The commands not reached go back to their widgets, or into the log.
    bool handedBack = false;
    const bool ran = ui.Run([shared = shared_, &unreached, &handedBack] {
        if (SchemePageSource *s = shared->current()) {
            s->RefreshEnded(unreached);
            handedBack = true;
        }
    });
    if (!handedBack)
        logNotSent(unreached, ran ? "the scheme page is gone" : "the refresh was stopped");
}
