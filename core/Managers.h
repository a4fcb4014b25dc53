#pragma once

// Device descriptions: what one device type is made of (registers and register sets),
// loaded from the read-only descriptions database. A description owns its registers
// and sets; a reload builds the new content and swaps it in, so no other object keeps
// a Register or RegistrySet pointer across a reload: look them up by REG_ID or index.

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class KlDevice;
class KlDomain;
class DDevice;
class RegistrySet;
struct DescriptionRows;

// Stored type codes of the descriptions database.
enum RegisterType : int {
    RegUInt16 = 1,
    RegInt16 = 2,
    RegEnum = 3,
    RegText = 4,
    RegInt32 = 5,
    RegUInt32 = 6,
    RegFloat = 7,
    RegDouble = 11,
};

// Register words one value of a stored type takes: two for 32-bit integers and singles,
// four for doubles, one for the others (a text register's own size aside).
constexpr int WordsPerValueOf(int storedType)
{
    switch (storedType) {
    case RegInt32:
    case RegUInt32:
    case RegFloat:
        return 2;
    case RegDouble:
        return 4;
    default:
        return 1;
    }
}

// Kinds of register sets.
enum RegisterSetKind : int {
    SetGeneral = 0,        // general device settings
    SetMemory = 1,         // device memory (data logger)
    SetDataInterface = 2,  // data interface
    SetChannel = 3,        // channel parameters: one channel per set
};

// One named value of an enumeration register.
class ValItem {
public:
    ValItem() = default;
    ValItem(int value, const QString &text) : ITEM_VALUE(value), description(text) {}
    int ITEM_VALUE = 0;
    QString description;
};

// One register or parameter of a device type.
class Register {
public:
    Register() = default;
    virtual ~Register();
    Register(const Register &) = delete;
    Register &operator=(const Register &) = delete;

    int REG_ID = -1;
    int StoredType = 0;
    double Divider = 1.0;
    int FuncRD = 3;
    int FuncWR = 6;
    bool OrderHi = false;      // true: the first register holds the least significant word
    bool FormatIntel = false;  // true: the two bytes of each register are swapped
    bool Accsess = true;       // read-only in the parameter editor when set
    int Size = 2;              // length of a text register in registers
    QString Description;
    RegistrySet *Set = nullptr;  // not owned
    std::vector<std::unique_ptr<ValItem>> Items;
    // The device and domain of a scheme widget bound to this register; written only by
    // the scheme's binding, never owned.
    KlDevice *Device = nullptr;
    KlDomain *Domain = nullptr;

    int32_t Value = 0, PrevValue = 0;
    QString TextValue, PrevTextValue;
    int32_t Int32Value = 0, PrevInt32Value = 0;
    uint32_t UInt32Value = 0, PrevUInt32Value = 0;
    float FloatValue = 0, PrevFloatValue = 0;
    double DoubleValue = 0, PrevDoubleValue = 0;
    // 3 not read, 2 being read, 1 in step with the device, 4 edited and not written.
    int ValueState = 3;

    void SetRegId(int id);
    void SetStoredType(int code);
    void SetDivider(double divider);
    void SetFuncRD(int f) { FuncRD = f; }
    void SetFuncWR(int f) { FuncWR = f; }
    void SetAccess(bool a) { Accsess = a; }
    void SetOrderHi(bool o) { OrderHi = o; }
    void SetFormatIntel(bool f) { FormatIntel = f; }
    void SetSize(int s) { Size = s; }
    void SetDescription(const QString &d) { Description = d; }
    void SetRegistrySet(RegistrySet *s) { Set = s; }
    void SetState(int state) { ValueState = state; }

    // Registers one value occupies: 2 for types 5..7, 4 for 11, Size for 4, else 1.
    int WordCount() const;

    int ItemCount() const { return int(Items.size()); }
    ValItem *GetItem(int index) const;
    bool AddItem(ValItem *item);  // takes ownership
    int FindItemIndex(int value) const;
    int GetItemValue(int index) const;

    void SetValue(int32_t v);
    void SetTextValue(const QString &v);
    void SetInt32Value(int32_t v);
    void SetUInt32Value(uint32_t v);
    void SetFloatValue(float v);
    void SetDoubleValue(double v);
    void MarkSynced() { ValueState = 1; }
    void RevertValue();

    // Fills Items from LISTITEMS of the register's database key.
    bool LoadListItems(int registerId);
};

// A named group of a type's registers (not owned by the set).
class RegistrySet {
public:
    static constexpr int kUnsetIndex = -900666;

    RegistrySet();
    ~RegistrySet();
    RegistrySet(const RegistrySet &) = delete;
    RegistrySet &operator=(const RegistrySet &) = delete;

    DDevice *Owner = nullptr;
    int Index = kUnsetIndex;
    QString KindText;
    QString Name;
    QString Caption;
    int SETType = 0;
    std::vector<Register *> Registers;

    DDevice *GetOwner() const { return Owner; }
    void SetOwner(DDevice *o) { Owner = o; }
    const QString &GetName() const { return Name; }
    void SetName(const QString &n) { Name = n; }
    const QString &GetCaption() const { return Caption; }
    void SetCaption(const QString &c) { Caption = c; }
    int GetKind() const { return SETType; }
    void SetKind(int kind);
    int GetIndex() const { return Index; }
    void SetIndex(int index);
    int RegisterCount() const { return int(Registers.size()); }
    Register *GetRegister(int index) const;
    bool InsertRegister(Register *reg, int index);
    // Fills the set from REGISTERSET of the set's database key; false without owner.
    bool LoadRegisters(int setId);

private:
    friend class DDevice;
    // Appends the owner's registers of these addresses; unknown addresses are skipped.
    void insertRegisters(const std::vector<int> &addresses);
};

// The description of one device type.
class DDevice {
public:
    DDevice(int typeId, bool load);
    ~DDevice();
    DDevice(const DDevice &) = delete;
    DDevice &operator=(const DDevice &) = delete;

    int ID_DEVICE = 0;
    QString IdText;
    QString DevDescr;
    int BuffSize = 0;
    std::vector<std::unique_ptr<Register>> Registers;
    std::vector<std::unique_ptr<RegistrySet>> Sets;
    int ValuedCount = 0;
    int ManualRun = 0;
    KlDevice *Owner = nullptr;

    // Loads the type from the descriptions database (TheDatabase.DescrConnection).
    // False when the type has no row or the database cannot be read; the description
    // then stays as it was.
    bool LoadDescription(int typeId);

    int GetTypeId() const { return ID_DEVICE; }
    void SetTypeId(int id);
    const QString &GetIdText() const { return IdText; }
    const QString &GetDescription() const { return DevDescr; }
    void SetDescription(const QString &d) { DevDescr = d; }
    int GetManualRun() const { return ManualRun; }
    void SetManualRun(int r) { ManualRun = r; }

    int RegisterCount() const { return int(Registers.size()); }
    Register *GetRegister(int index) const;  // index clamped; null without registers
    Register *FindRegister(int regId) const;
    bool AddRegister(Register *reg);  // takes ownership on success only
    int SetCount() const { return int(Sets.size()); }
    RegistrySet *GetSet(int index) const;
    std::vector<RegistrySet *> SetsOfKind(int kind) const;
    int ChannelCount() const;
    bool AddRegisterSet(RegistrySet *set);  // takes ownership; a refused set is destroyed
    int CountValuedRegisters();
    int CountEditedRegisters() const;
};

// While one of these lives, a device type's description is read from the descriptions
// database once: the next devices of the type build their own description from the rows
// read then (a model load of many devices of few types). Only complete reads are kept;
// a type that has no description or could not be read is tried again by the next device.
// A scope inside another leaves the outer one in charge. User-interface thread only.
class DescriptionReadScope {
public:
    DescriptionReadScope();
    ~DescriptionReadScope();
    DescriptionReadScope(const DescriptionReadScope &) = delete;
    DescriptionReadScope &operator=(const DescriptionReadScope &) = delete;
    // The rows kept for the type in the current scope; null outside a scope or not read yet.
    static std::shared_ptr<const DescriptionRows> Find(int typeId);
    static void Keep(int typeId, std::shared_ptr<const DescriptionRows> rows);

private:
    DescriptionReadScope *previous_ = nullptr;
    std::map<int, std::shared_ptr<const DescriptionRows>> rows_;
};
