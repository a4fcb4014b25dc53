#pragma once

// What binds a live widget to the object model. The names and database ids are stored
// with the page (each widget declares them as properties); the Bound* links are filled
// by the binding after a load and point into the model, which owns the objects: a
// widget never frees them and never talks to a device through them.

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

class KlDomain;
class KlDevice;
class KlChannel;
class Register;

// The binding every widget has: the domain and the device.
class DeviceBinding {
public:
    QString DomName() const { return domName_; }
    QString DevName() const { return devName_; }
    int DBID_DOM() const { return dbidDom_; }
    int DBID_DEV() const { return dbidDev_; }
    void SetDomName(const QString &value) { domName_ = value; }
    void SetDevName(const QString &value) { devName_ = value; }
    void SetDBID_DOM(int value) { dbidDom_ = value; }
    void SetDBID_DEV(int value) { dbidDev_ = value; }

    KlDomain *BoundDomain = nullptr;
    KlDevice *BoundDevice = nullptr;
    // The bound device's handle (KlDevice::Handle, never reused; 0 none): a device made
    // where a removed one lay in memory is not the bound one.
    uint64_t BoundHandle = 0;

protected:
    explicit DeviceBinding(int newId) : dbidDom_(newId), dbidDev_(newId) {}

private:
    QString domName_;
    QString devName_;
    int dbidDom_;
    int dbidDev_;
};

// A widget bound to one register of the device's description (the fan names three
// registers but stores one register name).
class RegisterBinding : public DeviceBinding {
public:
    QString RegName() const { return regName_; }
    int RegID() const { return regId_; }
    void SetRegName(const QString &value) { regName_ = value; }
    void SetRegID(int value) { regId_ = value; }

    Register *BoundRegister = nullptr;

protected:
    explicit RegisterBinding(int newId) : DeviceBinding(newId), regId_(newId) {}

private:
    QString regName_;
    int regId_;
};

// An operator's command waiting for the live refresh: the mark and the value to send,
// recorded together when the operator acts. The refresh takes both at once from
// whichever thread it runs on, so a state shown in between cannot change what is sent.
class PendingCommand {
public:
    struct Command {
        int Value = 0;  // what to send: a named value's index or a set-point
        int Part = -1;  // the fan's pressed button (0 stop, 1 start), -1 none
    };

    void Mark(int value, int part = -1)
    {
        std::lock_guard<std::mutex> g(lock_);
        pending_ = true;
        command_ = Command{value, part};
    }
    // The fan's pressed part changes with every release; the mark stays.
    void SetPart(int part)
    {
        std::lock_guard<std::mutex> g(lock_);
        command_.Part = part;
    }
    bool IsPending() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return pending_;
    }
    Command Current() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return command_;
    }
    // The waiting command, clearing the mark; nothing when none waits.
    std::optional<Command> Take()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!pending_)
            return std::nullopt;
        pending_ = false;
        return command_;
    }

private:
    mutable std::mutex lock_;
    bool pending_ = false;
    Command command_;
};
