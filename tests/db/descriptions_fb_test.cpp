// Device descriptions loaded from the shipped descriptions database, the loader's
// rules on odd rows, and the register value states.

#include "tests/db/DbTestEnv.h"

#include "core/Managers.h"

namespace {

// Fixture that opens the process-wide database before each test, so every DDevice built in a test
// body reads its description through it. A failed open stops the test and prints the log text.
struct DescrFixture : DbFixture {
    void SetUp() override
    {
        DbFixture::SetUp();
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    }
    // Adds rows to the descriptions database (the program itself only reads it).
    void AddDescriptionRows(const QString &script)
    {
        // TheDatabase is closed while the rows go in through a separate attachment, then reopened,
        // so later loads use a fresh connection. An ASSERT failing here returns only from this
        // helper and leaves TheDatabase closed.
        TheDatabase.Close();
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::DescriptionsParams())) << a.LastError().toStdString();
        ASSERT_TRUE(a.ExecuteScript(script)) << a.LastError().toStdString();
        a.Close();
        ASSERT_TRUE(TheDatabase.Open());
    }
};

}  // namespace

TEST_F(DescrFixture, EveryShippedTypeLoads)
{
    // Expected values for each shipped type: channel count, manual-run register address, number of
    // memory sets, and the REG_ID of the first register in the first channel set.
    const struct {
        int id;
        const char *name;
        int channels, manualRun, memorySets, firstChannelReg;
    } types[] = {
        {101, "ZA-8 analog input module", 8, 0, 0, 100},
        {102, "ZR-2 temperature regulator", 2, 40, 0, 100},
        {103, "ZL-4 data logger", 4, 0, 1, 19},
        {104, "ZM-4 archive recorder", 4, 0, 1, 100},
        {105, "ZP-8 process module", 8, 0, 0, 100},
    };
    for (const auto &t : types) {
        SCOPED_TRACE(t.id);
        // The second argument makes the constructor load the description at once; every check
        // below reads what that load produced.
        DDevice d(t.id, true);
        EXPECT_EQ(d.GetDescription(), QString::fromUtf8(t.name));
        EXPECT_EQ(d.GetIdText(), QString::number(t.id));
        EXPECT_EQ(d.BuffSize, 256);
        EXPECT_EQ(d.ChannelCount(), t.channels);
        EXPECT_EQ(d.GetManualRun(), t.manualRun);
        EXPECT_EQ(int(d.SetsOfKind(SetMemory).size()), t.memorySets);
        // Each shipped type has exactly one general set, whatever its other sets.
        EXPECT_EQ(int(d.SetsOfKind(SetGeneral).size()), 1);
        // Register 0 answers with the type identifier.
        ASSERT_NE(d.FindRegister(0), nullptr);
        EXPECT_TRUE(d.FindRegister(0)->Accsess);
        const auto channels = d.SetsOfKind(SetChannel);
        ASSERT_FALSE(channels.empty());
        // Only the logger's first channel starts at register 19; every other shipped type starts
        // at 100.
        EXPECT_EQ(channels[0]->GetRegister(0)->REG_ID, t.firstChannelReg);
        for (RegistrySet *s : channels)
            EXPECT_EQ(s->KindText, QStringLiteral("Параметры канала"));
        // A set's index is its position in the device's order, so GetSet(i)->GetIndex() must equal
        // i.
        for (int i = 0; i < d.SetCount(); ++i)
            EXPECT_EQ(d.GetSet(i)->GetIndex(), i);
    }
}

TEST_F(DescrFixture, AnalogModuleCoversEveryDataType)
{
    // The analog module gives each of its eight channel sets a first register of a different
    // stored type. Addresses follow word counts: 108 plus the 4 words of the double gives 112, and
    // 112 plus 1 gives 113.
    DDevice d(101, true);
    const struct {
        int reg, type;
        double divider;
        bool orderHi, intel;
        int words;
    } cases[] = {
        {100, RegInt16, 10, false, false, 1},  {101, RegUInt16, 1, false, false, 1},
        {102, RegInt32, 100, false, false, 2}, {104, RegUInt32, 10, true, false, 2},
        {106, RegFloat, 2, false, true, 2},    {108, RegDouble, 3, false, false, 4},
        {112, RegEnum, 1, false, false, 1},    {113, RegText, 1, false, false, 4},
    };
    const auto channels = d.SetsOfKind(SetChannel);
    // One channel set per case, in the same order.
    ASSERT_EQ(channels.size(), std::size(cases));
    for (size_t i = 0; i < channels.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.reg);
        const Register *r = channels[i]->GetRegister(0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->REG_ID, c.reg);
        EXPECT_EQ(r->StoredType, c.type);
        EXPECT_EQ(r->Divider, c.divider);
        EXPECT_EQ(r->OrderHi, c.orderHi);
        EXPECT_EQ(r->FormatIntel, c.intel);
        EXPECT_EQ(r->WordCount(), c.words);
    }
    // A divider column on an unsigned 16-bit register is ignored.
    EXPECT_EQ(d.FindRegister(1)->Divider, 1.0);
    // Register 112 is the enum case; FindItemIndex maps an item value to its position, so value 2
    // is at index 2.
    const Register *state = d.FindRegister(112);
    ASSERT_EQ(state->ItemCount(), 3);
    EXPECT_EQ(state->GetItem(1)->description, QStringLiteral("Open"));
    EXPECT_EQ(state->FindItemIndex(2), 2);
}

TEST_F(DescrFixture, RegulatorStepsAndLoggerMemory)
{
    DDevice reg(102, true);
    // Type 102 names register 40 as its manual-run register; it is an enum whose four items hold
    // the values 0 to 3.
    const Register *run = reg.FindRegister(reg.GetManualRun());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->StoredType, RegEnum);
    ASSERT_EQ(run->ItemCount(), 4);
    EXPECT_EQ(run->GetItem(0)->ITEM_VALUE, 0);
    EXPECT_EQ(run->GetItem(3)->ITEM_VALUE, 3);

    DDevice logger(103, true);
    for (int a : {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18, 19, 22, 30})
        EXPECT_NE(logger.FindRegister(a), nullptr) << a;
    RegistrySet *mem = logger.SetsOfKind(SetMemory).at(0);
    EXPECT_EQ(mem->KindText, QStringLiteral("Память прибора"));
    EXPECT_EQ(mem->GetRegister(0)->REG_ID, 0);

    DDevice archive(104, true);
    RegistrySet *arch = archive.SetsOfKind(SetMemory).at(0);
    // The archive's memory set holds exactly three registers, and GetRegister past the end gives
    // nullptr.
    ASSERT_EQ(arch->RegisterCount(), 3);
    EXPECT_EQ(arch->GetRegister(0)->REG_ID, 200);  // channels per record
    EXPECT_EQ(arch->GetRegister(2)->REG_ID, 202);  // stored records; 1 erases
    EXPECT_EQ(arch->GetRegister(3), nullptr);
}

TEST_F(DescrFixture, LoaderRulesOnOddRows)
{
    // Type 900 exercises the loader. It has an unknown stored type 9 at address 10, a second row
    // at address 10, a negative address, divider 0, divider 10, two kind-1 sets, one kind-7 set,
    // two kind-3 sets, and a set row naming address 77, which has no register.
    AddDescriptionRows(R"(
INSERT INTO DEVICES VALUES (900, 'Odd type', 64, 0);
INSERT INTO REGISTERS VALUES (9001, 900, 0, 10, 9, 4, 3, 6, 0, 0, 'Type 9', 0, 1);
INSERT INTO REGISTERS VALUES (9002, 900, 1, 10, 2, 0, 3, 6, 0, 0, 'Same address', 0, 1);
INSERT INTO REGISTERS VALUES (9003, 900, 2, -5, 2, 0, 3, 6, 0, 0, 'Negative address', 0, 1);
INSERT INTO REGISTERS VALUES (9004, 900, 3, 11, 5, 0, 3, 6, 0, 0, 'Divider 0', 0, 1);
INSERT INTO REGISTERS VALUES (9005, 900, 4, 12, 2, 10, 3, 6, 0, 0, 'Divider 10', 0, 1);
INSERT INTO SETS VALUES (9101, 900, 'M1', 'First memory', 1);
INSERT INTO SETS VALUES (9102, 900, 'M2', 'Second memory', 1);
INSERT INTO SETS VALUES (9103, 900, 'K7', 'Kind seven', 7);
INSERT INTO SETS VALUES (9104, 900, 'C1', 'Channel', 3);
INSERT INTO SETS VALUES (9105, 900, 'C2', 'Channel', 3);
INSERT INTO REGISTERSET VALUES (9201, 9101, 10, 0);
INSERT INTO REGISTERSET VALUES (9202, 9101, 77, 1);
INSERT INTO REGISTERSET VALUES (9203, 9101, 11, 2);
INSERT INTO REGISTERSET VALUES (9204, 9104, 12, 0);
)");
    DDevice d(900, true);
    ASSERT_EQ(d.RegisterCount(), 3);  // repeated and negative addresses dropped
    // Stored type 9 is read as 0, but its divider 4 is kept.
    EXPECT_EQ(d.FindRegister(10)->StoredType, 0);
    EXPECT_EQ(d.FindRegister(10)->Description, QStringLiteral("Type 9"));
    EXPECT_EQ(d.FindRegister(10)->Divider, 4.0);
    EXPECT_EQ(d.FindRegister(11)->Divider, 1.0);
    EXPECT_EQ(d.FindRegister(12)->Divider, 10.0);
    // Of the two kind-1 rows, only the first becomes a memory set.
    ASSERT_EQ(d.SetsOfKind(SetMemory).size(), 1u);
    EXPECT_EQ(d.SetsOfKind(SetMemory)[0]->GetCaption(), QStringLiteral("First memory"));
    EXPECT_EQ(d.SetsOfKind(SetMemory)[0]->RegisterCount(), 2);  // address 77 names no register
    EXPECT_EQ(d.ChannelCount(), 2);
    ASSERT_EQ(d.SetsOfKind(7).size(), 1u);
    EXPECT_EQ(d.SetsOfKind(7)[0]->KindText, QStringLiteral("Общие настройки прибора"));
    // GetRegister clamps the index: -5 gives the first register and 1000 gives the last (index 2
    // of 3).
    EXPECT_EQ(d.GetRegister(-5), d.GetRegister(0));
    EXPECT_EQ(d.GetRegister(1000), d.GetRegister(2));
    // GetSet does not clamp; one past the end is nullptr.
    EXPECT_EQ(d.GetSet(d.SetCount()), nullptr);

    // A reload with another type replaces the content; an unknown type changes nothing.
    ASSERT_TRUE(d.LoadDescription(101));
    EXPECT_EQ(d.ChannelCount(), 8);
    EXPECT_EQ(d.GetTypeId(), 101);
    // After the reload the new sets are owned by d.
    EXPECT_EQ(d.GetSet(0)->GetOwner(), &d);
    EXPECT_FALSE(d.LoadDescription(12345));
    EXPECT_EQ(d.GetTypeId(), 101);
    EXPECT_EQ(d.ChannelCount(), 8);
}

namespace {

// Everything a description holds, as text: two descriptions are alike when these are.
QString describe(const DDevice &d)
{
    // The header carries type id, description, buffer size and manual-run address. No pointers are
    // written, so two separately built devices give equal text.
    QString out = QStringLiteral("%1|%2|%3|%4\n").arg(d.GetTypeId()).arg(d.GetDescription()).arg(d.BuffSize).arg(d.GetManualRun());
    for (int i = 0; i < d.RegisterCount(); ++i) {
        const Register *r = d.GetRegister(i);
        // Each register line ends with its set's name, or "-" when it belongs to no set, followed
        // by its items.
        out += QStringLiteral("R%1 %2 %3 %4 %5 %6 %7 %8 %9 ")
                   .arg(r->REG_ID).arg(r->StoredType).arg(r->Divider).arg(r->FuncRD).arg(r->FuncWR)
                   .arg(r->OrderHi).arg(r->FormatIntel).arg(r->Accsess).arg(r->Size)
               + r->Description + QStringLiteral(" set ") + (r->Set ? r->Set->GetName() : QStringLiteral("-"));
        for (int k = 0; k < r->ItemCount(); ++k)
            out += QStringLiteral(" [%1 %2]").arg(r->GetItem(k)->ITEM_VALUE).arg(r->GetItem(k)->description);
        out += QLatin1Char('\n');
    }
    for (int i = 0; i < d.SetCount(); ++i) {
        const RegistrySet *s = d.GetSet(i);
        out += QStringLiteral("S%1 %2 %3 %4 %5:").arg(s->GetIndex()).arg(s->GetKind()).arg(s->GetName(), s->GetCaption(), s->KindText);
        for (int k = 0; k < s->RegisterCount(); ++k)
            out += QLatin1Char(' ') + QString::number(s->GetRegister(k)->REG_ID);
        out += QLatin1Char('\n');
    }
    return out;
}

// The description's own objects: registers and sets point to it, not to another's.
void expectOwnObjects(const DDevice &d)
{
    for (int i = 0; i < d.SetCount(); ++i) {
        EXPECT_EQ(d.GetSet(i)->GetOwner(), &d);
        for (int k = 0; k < d.GetSet(i)->RegisterCount(); ++k)
            EXPECT_EQ(d.GetSet(i)->GetRegister(k), d.FindRegister(d.GetSet(i)->GetRegister(k)->REG_ID));
    }
}

}  // namespace

TEST_F(DescrFixture, ReadOncePerTypeWhileAScopeLives)
{
    for (const int type : {101, 102, 103, 104, 105}) {
        SCOPED_TRACE(type);
        // `alone` is built before the scope exists, so it reads the database directly and serves
        // as the reference for the shared read.
        DDevice alone(type, true);
        DescriptionReadScope scope;
        DDevice first(type, true);
        DDevice second(type, true);
        // Built from the rows read once, each the same as one read on its own.
        EXPECT_EQ(describe(first), describe(alone));
        EXPECT_EQ(describe(second), describe(alone));
        expectOwnObjects(first);
        expectOwnObjects(second);
        // Values are each device's own.
        ASSERT_GT(first.RegisterCount(), 0);
        EXPECT_NE(first.GetRegister(0), second.GetRegister(0));
        // Setting a value on first must not reach second. Second's register 0 still reports state
        // 3, not the state SetValue gives.
        first.GetRegister(0)->SetValue(4711);
        EXPECT_EQ(second.GetRegister(0)->ValueState, 3);
    }

    // Reference text for type 101, taken outside any scope.
    const QString before = describe(DDevice(101, true));
    {
        DescriptionReadScope scope;
        DDevice first(101, true);
        // A type without a row is not kept: once it has one, the next device finds it.
        DDevice missing(900, true);
        // Type 900 has no row yet, so the device stays empty and a reload fails.
        EXPECT_EQ(missing.RegisterCount(), 0);
        EXPECT_FALSE(missing.LoadDescription(900));
        // The rows are written while the scope is alive: 101's set captions change and type 900
        // gains a row.
        AddDescriptionRows(QStringLiteral("UPDATE SETS SET CAPTION='Changed' WHERE INDEX_DEVICE=101;\n"
                                          "INSERT INTO DEVICES VALUES (900, 'Late type', 64, 0);\n"
                                          "INSERT INTO REGISTERS VALUES (9001, 900, 0, 10, 2, 0, 3, 6, 0, 0, 'Id', 0, 1);\n"));
        // The earlier miss was not kept, so this load finds the new row.
        EXPECT_TRUE(missing.LoadDescription(900));
        EXPECT_EQ(missing.GetDescription(), QStringLiteral("Late type"));
        EXPECT_EQ(missing.RegisterCount(), 1);
        // Within the scope a type read once stays as it was read.
        DDevice second(101, true);
        EXPECT_EQ(describe(second), before);
    }
    // The next scope, and any load outside one, reads the change.
    DescriptionReadScope scope;
    const QString after = describe(DDevice(101, true));
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.contains(QStringLiteral("Changed")));
    // A second read of 101 inside the new scope matches the first.
    EXPECT_EQ(describe(DDevice(101, true)), after);
}

TEST_F(DescrFixture, WithoutDescriptionsDatabaseNothingLoads)
{
    ASSERT_TRUE(TheDatabase.Close());
    DDevice d(101, true);
    // With the database closed nothing loads, and GetRegister(0) on an empty device is nullptr
    // rather than clamped.
    EXPECT_EQ(d.RegisterCount(), 0);
    EXPECT_EQ(d.ChannelCount(), 0);
    EXPECT_EQ(d.GetRegister(0), nullptr);
}

TEST(Register, TypeDividerAndValueStates)
{
    Register r;
    r.SetStoredType(RegInt32);
    // A divider of 0 is stored as 1.
    r.SetDivider(0);
    EXPECT_EQ(r.Divider, 1.0);
    r.SetDivider(100);
    r.SetStoredType(RegUInt32);  // 4, 5 and 6 keep the divider
    EXPECT_EQ(r.Divider, 100.0);
    // Switching to float resets the divider to 1.
    r.SetStoredType(RegFloat);
    EXPECT_EQ(r.Divider, 1.0);
    // Any negative id is stored as -1.
    r.SetRegId(-7);
    EXPECT_EQ(r.REG_ID, -1);

    r.SetStoredType(RegEnum);
    r.AddItem(new ValItem(0, "a"));
    r.AddItem(new ValItem(5, "b"));
    EXPECT_EQ(r.GetItemValue(1), 5);
    r.Value = -1;
    // With Value set to -1, GetItemValue(1) returns -1, not the item's 5.
    EXPECT_EQ(r.GetItemValue(1), -1);
    EXPECT_EQ(r.FindItemIndex(-1), -1);
    // Switching to a non-enum type drops the items.
    r.SetStoredType(RegInt16);
    EXPECT_EQ(r.ItemCount(), 0);

    // Read 10, edit to 20 and to 30 without writing, revert: the first edit comes back.
    Register v;
    v.SetValue(10);
    EXPECT_EQ(v.ValueState, 1);
    v.SetValue(20);
    // Each edit is marked with state 4 before the next; RevertValue then restores the first edit,
    // 20, with state 1.
    v.SetState(4);
    v.SetValue(30);
    v.SetState(4);
    v.RevertValue();
    EXPECT_EQ(v.Value, 20);
    EXPECT_EQ(v.ValueState, 1);
    v.RevertValue();  // in step: nothing
    EXPECT_EQ(v.Value, 20);
}
