/*
 * Builds device-type descriptions from the descriptions database and keeps their registers, named
 * values and register sets consistent in memory. LoadDescription takes a DescriptionRows snapshot
 * of a type's DEVICES, REGISTERS, LISTITEMS, SETS and REGISTERSET rows, either from
 * readDescriptionRows or from the one a live DescriptionReadScope kept for that type. It builds a
 * fresh DDevice from the snapshot and swaps the fresh registers and sets into the target. Sets
 * hold raw pointers into their device's registers and clear a register's Set link when they are
 * destroyed, so a device clears its Sets before its Registers. Register setters keep the previous
 * value for undo and track sync state in ValueState.
 */
#include "core/Managers.h"

#include "core/Db.h"
#include "core/SysVars.h"

#include <algorithm>
#include <utility>

// ---- Register ----------------------------------------------------------------------

Register::~Register() = default;

void Register::SetRegId(int id)
{
    // Any negative id becomes -1, which AddRegister refuses and LoadDescription skips.
    REG_ID = id < 0 ? -1 : id;
}

void Register::SetStoredType(int code)
{
    // An unknown code is stored as 0, which WordCount treats as a one-word value.
    switch (code) {
    case RegUInt16: case RegInt16: case RegEnum: case RegText:
    case RegInt32: case RegUInt32: case RegFloat: case RegDouble:
        StoredType = code;
        break;
    default:
        StoredType = 0;
    }
    // Only text and the 32-bit integer types keep their divider here, so a divider set before the
    // type can be reset to 1; LoadDescription therefore sets the type first.
    if (StoredType != RegText && StoredType != RegInt32 && StoredType != RegUInt32)
        Divider = 1.0;
    // Switching to any type but an enumeration drops its named values.
    if (StoredType != RegEnum)
        Items.clear();
}

void Register::SetDivider(double divider)
{
    // A divider of 0 is stored as 1; for example, a REGISTERS row with DIVIDER 0 leaves Divider at
    // 1.0.
    if (StoredType == RegUInt16 || StoredType == RegEnum || StoredType == RegText)
        return;
    Divider = divider == 0 ? 1.0 : divider;
}

int Register::WordCount() const
{
    switch (StoredType) {
    case RegInt32: case RegUInt32: case RegFloat:
        return 2;
    case RegDouble:
        return 4;
    case RegText:
        // A text register of Size 8 takes 8 words; a Size of 0 or less still counts as one word.
        return std::max(1, Size);
    default:
        return 1;
    }
}

ValItem *Register::GetItem(int index) const
{
    if (index < 0 || index >= int(Items.size()))
        return nullptr;
    return Items[size_t(index)].get();
}

bool Register::AddItem(ValItem *item)
{
    if (!item)
        return false;
    // Items takes ownership through unique_ptr.
    Items.emplace_back(item);
    return true;
}

int Register::FindItemIndex(int value) const
{
    // -1 is the no-value mark that GetItemValue returns, so it is never looked up, even if an item
    // has that value.
    if (value == -1)
        return -1;
    for (int i = 0; i < int(Items.size()); ++i)
        if (Items[size_t(i)]->ITEM_VALUE == value)
            return i;
    return -1;
}

int Register::GetItemValue(int index) const
{
    // With no items, or with Value at -1, the result is -1 whatever the index.
    if (Items.empty() || Value == -1)
        return -1;
    const ValItem *it = GetItem(index);
    return it ? it->ITEM_VALUE : -1;
}

// A setter keeps the current value as the previous one unless the register is in
// step with the device, so that an unwritten edit can be undone.
#define ZARVI_SET_VALUE(field, prev, v) \
    do {                                \
        if (ValueState != 1)            \
            prev = field;               \
        field = v;                      \
        ValueState = 1;                 \
    } while (0)

// Example: with state 3 and Value 5, SetValue(7) gives PrevValue 5 and state 1, and a second
// SetValue(9) leaves PrevValue at 5.
void Register::SetValue(int32_t v) { ZARVI_SET_VALUE(Value, PrevValue, v); }
void Register::SetTextValue(const QString &v) { ZARVI_SET_VALUE(TextValue, PrevTextValue, v); }
void Register::SetInt32Value(int32_t v) { ZARVI_SET_VALUE(Int32Value, PrevInt32Value, v); }
void Register::SetUInt32Value(uint32_t v) { ZARVI_SET_VALUE(UInt32Value, PrevUInt32Value, v); }
void Register::SetFloatValue(float v) { ZARVI_SET_VALUE(FloatValue, PrevFloatValue, v); }
void Register::SetDoubleValue(double v) { ZARVI_SET_VALUE(DoubleValue, PrevDoubleValue, v); }

#undef ZARVI_SET_VALUE

// Only Value is restored; the text and typed fields keep their current contents.
void Register::RevertValue()
{
    if (ValueState == 1)
        return;
    Value = PrevValue;
    ValueState = 1;
}

// ---- rows of the descriptions database ------------------------------------------------

namespace {

using ItemRows = std::vector<std::pair<int, QString>>;

// The named values of a register (LISTITEMS); false when they could not be read and
// none were.
bool readListItems(int registerId, ItemRows &out)
{
    // The output is cleared first, so a failed query leaves it empty.
    out.clear();
    auto q = TheDatabase.NewDescrQuery();
    if (!q)
        return false;
    if (!q->Query(QStringLiteral("SELECT ID_LISTITEMS, ITEM_VALUE, DESCRIPTION FROM LISTITEMS WHERE INDEX_REGISTERS = ? "
                                 "ORDER BY ITEM_VALUE ASC"),
                  {int32_t(registerId)}))
        return false;
    while (q->Fetch())
        out.emplace_back(q->AsInt(1), q->AsText(2).trimmed());
    // A fetch error counts as success when some rows came, and a clean read with zero rows also
    // succeeds.
    return q->LastError().isEmpty() || !out.empty();
}

// The register addresses of a set (REGISTERSET), in their order; false when the query
// failed.
bool readSetRegisters(int setId, std::vector<int> &out)
{
    out.clear();
    auto q = TheDatabase.NewDescrQuery();
    if (!q)
        return false;
    if (!q->Query(QStringLiteral("SELECT REGISTER FROM REGISTERSET WHERE INDEX_SETS = ? ORDER BY ITEM_ORDER ASC"),
                  {int32_t(setId)}))
        return false;
    while (q->Fetch())
        out.push_back(q->AsInt(0));
    // Once the query has run, whatever rows were fetched count as the result.
    return true;
}

void fillItems(Register &r, const ItemRows &items)
{
    r.Items.clear();
    for (const auto &[value, text] : items)
        r.Items.push_back(std::make_unique<ValItem>(value, text));
}

// Points at the outermost live scope; null outside any scope.
DescriptionReadScope *currentDescriptionScope = nullptr;

}  // namespace

// What a device type's description is read from: its DEVICES row, its registers (with
// the named values of enumerations) and its sets (with their register addresses).
struct DescriptionRows {
    // The defaults match the fallbacks readDescriptionRows gives AsInt for the function codes and
    // the size.
    struct Reg {
        int regId = -1;
        int storedType = 0;
        int divider = 0;
        int funcRD = 3;
        int funcWR = 6;
        bool orderHi = false;
        bool formatIntel = false;
        bool access = false;
        QString description;
        int size = 2;
        ItemRows items;
    };
    struct Set {
        QString name;
        QString caption;
        int kind = 0;
        // A set whose REGISTERSET read failed is skipped by LoadDescription, not built empty.
        bool loaded = false;  // its registers could be read
        std::vector<int> registers;
    };
    int typeId = 0;
    QString devDescr;
    int buffSize = 0;
    int manualRun = 0;
    std::vector<Reg> registers;
    std::vector<Set> sets;
};

// Only the outermost scope becomes current; a nested one records the outer scope and keeps nothing
// of its own.
DescriptionReadScope::DescriptionReadScope() : previous_(currentDescriptionScope)
{
    if (!previous_)
        currentDescriptionScope = this;
}

DescriptionReadScope::~DescriptionReadScope()
{
    // A nested scope was never current, so its end changes nothing.
    if (currentDescriptionScope == this)
        currentDescriptionScope = previous_;
}

std::shared_ptr<const DescriptionRows> DescriptionReadScope::Find(int typeId)
{
    if (!currentDescriptionScope)
        return nullptr;
    const auto it = currentDescriptionScope->rows_.find(typeId);
    return it == currentDescriptionScope->rows_.end() ? nullptr : it->second;
}

void DescriptionReadScope::Keep(int typeId, std::shared_ptr<const DescriptionRows> rows)
{
    // Outside a scope the rows are dropped; keeping a type again replaces its earlier rows.
    if (currentDescriptionScope)
        currentDescriptionScope->rows_[typeId] = std::move(rows);
}

// Items are replaced even when the read fails, with whatever rows were fetched.
bool Register::LoadListItems(int registerId)
{
    ItemRows items;
    const bool ok = readListItems(registerId, items);
    fillItems(*this, items);
    return ok;
}

// ---- RegistrySet -------------------------------------------------------------------

RegistrySet::RegistrySet()
{
    // Gives a new set the kind text of a general-settings set.
    SetKind(0);
}

RegistrySet::~RegistrySet()
{
    // Only registers that still point at this set are unlinked, so a register taken over by
    // another set keeps that link.
    for (Register *r : Registers)
        if (r && r->Set == this)
            r->Set = nullptr;
}

void RegistrySet::SetKind(int kind)
{
    SETType = kind;
    // The keys and defaults are indexed by kind 0..3, in the order of RegisterSetKind.
    static const char *const keys[] = {"MsgSettingsDevice", "MsgDeviceMemory", "MsgDataInterface",
                                       "MsgChannelParameters"};
    static const char *const defs[] = {"Общие настройки прибора", "Память прибора", "Интерфейс обмена данными",
                                       "Параметры канала"};
    // An out-of-range kind is still stored in SETType, but the previous KindText stays.
    if (kind >= 0 && kind <= 3)
        KindText = LangText(QStringLiteral("TManagerClasses"), QString::fromLatin1(keys[kind]),
                            QString::fromUtf8(defs[kind]));
}

void RegistrySet::SetIndex(int index)
{
    // The index can be set only once; AddRegisterSet sets it from the set's position.
    if (Index == kUnsetIndex)
        Index = index;
}

Register *RegistrySet::GetRegister(int index) const
{
    if (index < 0 || index >= int(Registers.size()))
        return nullptr;
    return Registers[size_t(index)];
}

bool RegistrySet::InsertRegister(Register *reg, int index)
{
    if (!reg)
        return false;
    // An index equal to the size appends, and so does a negative or larger one.
    if (index >= 0 && index <= int(Registers.size()))
        Registers.insert(Registers.begin() + index, reg);
    else
        Registers.push_back(reg);
    // The register's link is overwritten, but it is not removed from an earlier set's list.
    reg->Set = this;
    return true;
}

bool RegistrySet::LoadRegisters(int setId)
{
    std::vector<int> addresses;
    // The owner is required because addresses are resolved against its registers.
    if (!Owner || !readSetRegisters(setId, addresses))
        return false;
    insertRegisters(addresses);
    return true;
}

void RegistrySet::insertRegisters(const std::vector<int> &addresses)
{
    for (const int address : addresses)
        if (Register *r = Owner->FindRegister(address))  // the column holds register addresses
            InsertRegister(r, -1);
}

// ---- DDevice -----------------------------------------------------------------------

DDevice::DDevice(int typeId, bool load)
{
    // The type id is recorded even when nothing is loaded, which LoadDescription's scratch device
    // relies on.
    SetTypeId(typeId);
    if (load)
        LoadDescription(typeId);
}

DDevice::~DDevice()
{
    Sets.clear();  // sets first: they unlink their registers
    Registers.clear();
}

void DDevice::SetTypeId(int id)
{
    ID_DEVICE = id;
    IdText = QString::number(id);
}

// Reads the description rows of a type; null (with the reason logged where there is one)
// when the type has no row or a part could not be read.
static std::shared_ptr<DescriptionRows> readDescriptionRows(int typeId)
{
    auto q = TheDatabase.NewDescrQuery();
    if (!q) {
        TheAppLog.WriteLog(QStringLiteral("Description of device type %1 not loaded: no descriptions database.").arg(typeId));
        return nullptr;
    }
    if (!q->Query(QStringLiteral("SELECT ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN FROM DEVICES WHERE ID_DEVICE = ?"),
                  {int32_t(typeId)})) {
        TheAppLog.WriteLog(QStringLiteral("Description of device type %1 not loaded: %2").arg(typeId).arg(q->LastError()));
        return nullptr;
    }
    // A type without a DEVICES row returns null without a log entry.
    if (!q->Fetch())
        return nullptr;

    auto rows = std::make_shared<DescriptionRows>();
    rows->typeId = q->AsInt(0);
    rows->devDescr = q->AsText(1).trimmed();
    rows->buffSize = q->AsInt(2);
    rows->manualRun = q->AsInt(3);
    // The cursor is closed so the same query object can run the next statement.
    q->CloseCursor();

    if (!q->Query(QStringLiteral("SELECT * FROM REGISTERS WHERE INDEX_DEVICE = ? ORDER BY REG_ORDER ASC"),
                  {int32_t(typeId)})) {
        TheAppLog.WriteLog(QStringLiteral("Description of device type %1 not loaded: %2").arg(typeId).arg(q->LastError()));
        return nullptr;
    }
    while (q->Fetch()) {
        DescriptionRows::Reg &r = rows->registers.emplace_back();
        // ID_REGISTER is the database key that LISTITEMS refers to, unlike REG_ID, which is the
        // register address.
        const int key = q->AsInt(QStringLiteral("ID_REGISTER"));
        r.regId = q->AsInt(QStringLiteral("REG_ID"), -1);
        r.storedType = q->AsInt(QStringLiteral("STOREDTYPE"));
        r.divider = q->AsInt(QStringLiteral("DIVIDER"));
        r.funcRD = q->AsInt(QStringLiteral("FUNCRD"), 3);
        r.funcWR = q->AsInt(QStringLiteral("FUNCWR"), 6);
        r.orderHi = q->AsInt(QStringLiteral("ORDERHI")) != 0;
        r.formatIntel = q->AsInt(QStringLiteral("FORMATINTEL")) != 0;
        r.description = q->AsText(QStringLiteral("DESCRIPTION")).trimmed();
        r.access = q->AsInt(QStringLiteral("ACCSESS")) != 0;
        r.size = q->AsInt(QStringLiteral("SIZE"), 2);
        // One failed list of named values rejects the whole description, so a scope never keeps a
        // partial read.
        if (r.storedType == RegEnum && !readListItems(key, r.items)) {
            TheAppLog.WriteLog(QStringLiteral("Description of device type %1 not loaded: list items.").arg(typeId));
            return nullptr;
        }
    }
    // A fetch error partway through the registers also rejects the whole read.
    if (!q->LastError().isEmpty()) {
        TheAppLog.WriteLog(QStringLiteral("Description of device type %1 not loaded: %2").arg(typeId).arg(q->LastError()));
        return nullptr;
    }

    if (!q->Query(QStringLiteral("SELECT ID_SET, NAME, CAPTION, SETTYPE FROM SETS WHERE INDEX_DEVICE = ? ORDER BY ID_SET"),
                  {int32_t(typeId)})) {
        TheAppLog.WriteLog(QStringLiteral("Description of device type %1 not loaded: %2").arg(typeId).arg(q->LastError()));
        return nullptr;
    }
    while (q->Fetch()) {
        DescriptionRows::Set &s = rows->sets.emplace_back();
        s.caption = q->AsText(2).trimmed();
        s.name = q->AsText(1).trimmed();
        s.kind = q->AsInt(3);
        // A failed set read does not abort the load; the set is only marked as not loaded.
        s.loaded = readSetRegisters(q->AsInt(0), s.registers);
    }
    return rows;
}

bool DDevice::LoadDescription(int typeId)
{
    // Within a model load every device of a type builds from the rows read for the first.
    std::shared_ptr<const DescriptionRows> rows = DescriptionReadScope::Find(typeId);
    // Example: three devices of type 12 in one scope cause one database read, and the next two
    // reuse the kept rows.
    if (!rows) {
        rows = readDescriptionRows(typeId);
        if (!rows)
            return false;
        DescriptionReadScope::Keep(typeId, rows);
    }

    // The new content is built beside the old one and swapped in at the end.
    DDevice fresh(typeId, false);
    fresh.Owner = Owner;
    fresh.SetTypeId(rows->typeId);
    fresh.DevDescr = rows->devDescr;
    fresh.BuffSize = rows->buffSize;
    fresh.ManualRun = rows->manualRun;
    for (const DescriptionRows::Reg &row : rows->registers) {
        auto r = std::make_unique<Register>();
        r->SetRegId(row.regId);
        // The type is set before the divider and the items, because SetStoredType resets the
        // divider and clears the items.
        r->SetStoredType(row.storedType);
        r->SetDivider(row.divider);
        r->SetFuncRD(row.funcRD);
        r->SetFuncWR(row.funcWR);
        r->SetOrderHi(row.orderHi);
        r->SetFormatIntel(row.formatIntel);
        r->SetDescription(row.description);
        r->SetAccess(row.access);
        r->SetSize(row.size);
        if (r->StoredType == RegEnum)
            fillItems(*r, row.items);
        // A register with REG_ID -1, or with a REG_ID already taken, is destroyed by unique_ptr at
        // the end of the iteration, so the first one wins.
        if (r->REG_ID != -1 && fresh.AddRegister(r.get()))
            r.release();  // owned by the description now
    }
    for (const DescriptionRows::Set &row : rows->sets) {
        if (!row.loaded)
            continue;
        auto s = std::make_unique<RegistrySet>();
        s->SetOwner(&fresh);
        s->SetCaption(row.caption);
        s->SetName(row.name);
        s->SetKind(row.kind);
        // Addresses are resolved against fresh's registers; the objects move here in the swap, so
        // the pointers stay valid.
        s->insertRegisters(row.registers);
        fresh.AddRegisterSet(s.release());  // destroys a refused set itself
    }

    // Swap the new content in; the sets point to the registers, which move with them.
    Registers.swap(fresh.Registers);
    Sets.swap(fresh.Sets);
    // The sets pointed at fresh, which is destroyed on return. Its destructor then frees the old
    // sets and then the old registers.
    for (auto &s : Sets)
        s->Owner = this;
    // This is the ID_DEVICE column of the row, which is normally equal to typeId.
    SetTypeId(fresh.ID_DEVICE);
    DevDescr = fresh.DevDescr;
    BuffSize = fresh.BuffSize;
    ManualRun = fresh.ManualRun;
    // The new registers start unread, so the cached count starts again at zero.
    ValuedCount = 0;
    return true;
}

Register *DDevice::GetRegister(int index) const
{
    if (Registers.empty())
        return nullptr;
    // Example: with 10 registers, index -5 gives the first and index 100 gives the tenth.
    index = std::clamp(index, 0, int(Registers.size()) - 1);
    return Registers[size_t(index)].get();
}

Register *DDevice::FindRegister(int regId) const
{
    for (const auto &r : Registers)
        if (r->REG_ID == regId)
            return r.get();
    return nullptr;
}

bool DDevice::AddRegister(Register *reg)
{
    // A null register, REG_ID -1 or a duplicate REG_ID is refused, and the caller then keeps
    // ownership.
    if (!reg || reg->REG_ID == -1 || FindRegister(reg->REG_ID))
        return false;
    Registers.emplace_back(reg);
    return true;
}

RegistrySet *DDevice::GetSet(int index) const
{
    if (index < 0 || index >= int(Sets.size()))
        return nullptr;
    return Sets[size_t(index)].get();
}

std::vector<RegistrySet *> DDevice::SetsOfKind(int kind) const
{
    std::vector<RegistrySet *> r;
    for (const auto &s : Sets)
        if (s->SETType == kind)
            r.push_back(s.get());
    return r;
}

int DDevice::ChannelCount() const
{
    // Each channel-parameters set counts as one channel.
    return int(std::count_if(Sets.begin(), Sets.end(), [](const auto &s) { return s->SETType == SetChannel; }));
}

bool DDevice::AddRegisterSet(RegistrySet *set)
{
    if (!set)
        return false;
    // A device can hold at most one general set and one memory set; data interface and channel
    // sets are not limited.
    if ((set->SETType == SetGeneral || set->SETType == SetMemory) && !SetsOfKind(set->SETType).empty()) {
        delete set;
        return false;
    }
    Sets.emplace_back(set);
    // The index is the set's position, and it is set only if the set had none.
    set->SetIndex(int(Sets.size()) - 1);
    set->SetOwner(this);
    return true;
}

int DDevice::CountValuedRegisters()
{
    // States 1 (in step) and 4 (edited) count as valued; the result is also cached in ValuedCount.
    ValuedCount = int(std::count_if(Registers.begin(), Registers.end(),
                                    [](const auto &r) { return r->ValueState == 1 || r->ValueState == 4; }));
    return ValuedCount;
}

int DDevice::CountEditedRegisters() const
{
    // Counts only registers edited and not yet written.
    return int(std::count_if(Registers.begin(), Registers.end(), [](const auto &r) { return r->ValueState == 4; }));
}
