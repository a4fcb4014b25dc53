/*
 * Builds the test databases for object-model tests and reads rows back from them. Create deletes
 * any old files, has the program's creation code make a measurement and a descriptions database,
 * and then AddTestTypes opens the descriptions file on its own attachment to add two device types
 * with their registers and sets. FillInstallation and the reading helpers do not take a path: they
 * go through TheDatabase's connection and its queries. Exec runs each write statement in its own
 * transaction and commits it. FillInstallation returns the generated keys. Later helpers such as
 * DeviceKey and AddLoggerChannels find devices again by short name.
 */
#pragma once

// Test databases for the object model: a measurement database and a descriptions
// database created in the test's temporary folder, and a small installation in them.

#include "core/Db.h"
#include "core/fb/FbLayer.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <map>
#include <utility>
#include <vector>

namespace ModelTestDb {

// Test types beside the shipped ones.
inline constexpr int kTypeThreeChannels = 9101;
inline constexpr int kTypeTwoChannels = 9102;
// No DEVICES row is added for this type, so the "Unknown" device in FillInstallation refers to a
// type that has no description.
inline constexpr int kTypeUnknown = 999;

// Only the path and the user are set, and the other FbConnectParams fields keep their defaults.
inline FbConnectParams Params(const QString &path)
{
    FbConnectParams p;
    p.Path = path;
    p.User = QStringLiteral("SYSDBA");
    return p;
}

// Runs statements with bound parameters on an open attachment, each committed.
inline bool Exec(FbAttachment &att, const QString &sql, const FbParams &params = {}, FbValue *out = nullptr)
{
    // Every call gets its own write transaction. The result is false when the statement fails or
    // when the commit fails.
    FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
    bool ok;
    {
        // The statement lives in an inner scope, so it is released before Commit runs.
        FbStatement st(&att, &tra);
        ok = st.Exec(sql, params);
        // Only the first column is copied out, such as a key from a RETURNING clause, and only
        // when a destination was given.
        if (ok && out)
            *out = st.Value(0);
    }
    // When the statement failed, the && stops Commit from being called.
    return ok && tra.Commit();
}

// Adds the test types to a descriptions database made by the program's own code.
inline bool AddTestTypes(const QString &path)
{
    FbAttachment att;
    if (!att.Open(Params(path)))
        return false;
    // The fields bind to the REGISTERS insert in the order id, type, order, regId, storedType,
    // which is not the order in which they are declared.
    struct Reg {
        int id, type, regId, storedType, order;
    };
    // There are four registers for the three-channel type and two for the two-channel type. The
    // regId values 100, 102, 104, 200 and 201 are the ones the sets below point to, and the
    // General set points to regId 1 of row 9004.
    const Reg regs[] = {
        {9001, kTypeThreeChannels, 100, 2, 1}, {9002, kTypeThreeChannels, 102, 7, 2}, {9003, kTypeThreeChannels, 104, 1, 3},
        {9004, kTypeThreeChannels, 1, 1, 4},   {9005, kTypeTwoChannels, 200, 1, 1},   {9006, kTypeTwoChannels, 201, 1, 2},
    };
    // ok is chained with &&, so after the first failed insert no later statement runs and the
    // function returns false.
    bool ok = Exec(att, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) VALUES (?, ?, 64, 0)"),
                   {int32_t(kTypeThreeChannels), QStringLiteral("Three-channel meter")}) &&
              Exec(att, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) VALUES (?, ?, 64, 0)"),
                   {int32_t(kTypeTwoChannels), QStringLiteral("Two-channel logger")});
    for (const Reg &r : regs)
        ok = ok && Exec(att, QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, "
                                            "FUNCRD, FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                                            "VALUES (?, ?, ?, ?, ?, 1, 3, 6, 0, 0, 'r', 0, 2)"),
                        {int32_t(r.id), int32_t(r.type), int32_t(r.order), int32_t(r.regId), int32_t(r.storedType)});
    // kind goes into SETTYPE. Each set also gets a REGISTERSET row that uses the set's id both as
    // its own key and as INDEX_SETS.
    struct Set {
        int id, type;
        const char *name;
        int kind;
        int reg;
    };
    // The names include the digit-only "0" and an empty string. General has kind 0 and every other
    // set has kind 3.
    const Set sets[] = {
        {9001, kTypeThreeChannels, "General", 0, 1},        {9002, kTypeThreeChannels, "Supply", 3, 100},
        {9003, kTypeThreeChannels, "Pressure set", 3, 102}, {9004, kTypeThreeChannels, "0", 3, 104},
        {9005, kTypeTwoChannels, "", 3, 200},               {9006, kTypeTwoChannels, "Level", 3, 201},
    };
    for (const Set &s : sets)
        ok = ok &&
             Exec(att, QStringLiteral("INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (?, ?, ?, 'c', ?)"),
                  {int32_t(s.id), int32_t(s.type), QString::fromUtf8(s.name), int32_t(s.kind)}) &&
             Exec(att, QStringLiteral("INSERT INTO REGISTERSET (ID_REGISTERSET, INDEX_SETS, REGISTER, ITEM_ORDER) VALUES (?, ?, ?, 1)"),
                  {int32_t(s.id), int32_t(s.id), int32_t(s.reg)});
    return ok;
}

// Creates both databases with the program's own creation code, plus the test types.
inline bool Create(const QString &measurementPath, const QString &descriptionsPath)
{
    // A failed remove, for example of a file that does not exist, is ignored.
    QFile::remove(measurementPath);
    QFile::remove(descriptionsPath);
    QString error;
    // error is filled by the creation calls but never returned; only the combined bool reaches the
    // caller. AddTestTypes runs only when both databases were created.
    return TestDatabases::CreateMeasurement(Params(measurementPath), &error) &&
           TestDatabases::CreateDescriptions(Params(descriptionsPath), &error) && AddTestTypes(descriptionsPath);
}

// Keys of what FillInstallation stored.
struct Installation {
    // Stays 0 when Insert fails, because Insert returns 0 for every failure.
    int boilerId = 0;
    int pumpId = 0;
    // The generated DEVICE keys, in the order of the device table in FillInstallation.
    std::vector<int> devices;
};

// Insert calls EnsureOpen before it uses this connection.
inline FbAttachment &Attach()
{
    // The model's own connection: rows go through the same engine instance.
    return *TheDatabase.Connection;
}

// Opens the measurement database through TheDatabase when it is closed.
inline bool EnsureOpen() { return TheDatabase.Connected() || TheDatabase.Open(); }

// Returns the key from a RETURNING clause, narrowing an int32 or int64 to int. It returns 0 when
// the database cannot be opened, when the statement fails, or when the value has any other type.
inline int Insert(const QString &sql, const FbParams &params)
{
    FbValue key;
    if (!EnsureOpen() || !Exec(Attach(), sql, params, &key))
        return 0;
    if (auto *i = std::get_if<int32_t>(&key))
        return *i;
    if (auto *l = std::get_if<int64_t>(&key))
        return int(*l);
    return 0;
}

// Two domains, devices of every connection kind, channel rows, and their settings.
// Writes the settings into iniPath unless it is empty.
inline Installation FillInstallation(const QString &iniPath)
{
    Installation inst;
    // The pump station is inserted first, although its TREE_ORDER of 2 places it after the boiler
    // house, which has 1.
    inst.pumpId = Insert(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, 2) RETURNING DOMAIN_IDX"),
                         {QStringLiteral("Pump station"), QStringLiteral("p")});
    inst.boilerId = Insert(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, 1) RETURNING DOMAIN_IDX"),
                           {QStringLiteral("Boiler house"), QStringLiteral("b")});
    // boiler chooses the domain, connection goes into COM_DOMAIN, and order goes into TREE_ORDER.
    struct Dev {
        const char *shortName;
        int type;
        const char *connection;
        bool boiler;
        int order;
    };
    // The TREE_ORDER values are all different and are not listed in order: Demo, with 50, comes
    // first. The table also covers an unknown type, type 0, an empty connection and the port
    // string COM300.
    const Dev devs[] = {
        {"Demo", kTypeThreeChannels, "DEMO", false, 50},        {"Serial", kTypeThreeChannels, "COM7", true, 10},
        {"Ethernet", kTypeThreeChannels, "ETHERNET", false, 20}, {"Logger file", kTypeTwoChannels, "FILE", true, 30},
        {"Logger ftp", kTypeTwoChannels, "FTP", true, 40},       {"Unknown", kTypeUnknown, "", true, 60},
        {"Far port", kTypeTwoChannels, "COM300", true, 70},      {"Lost domain", kTypeTwoChannels, "DEMO", true, 80},
        {"Type zero", 0, "DEMO", true, 90},
    };
    std::map<QString, int> keys;
    for (const Dev &d : devs) {
        int domain = d.boiler ? inst.boilerId : inst.pumpId;
        // Lost domain is given domain 777, a domain key that this function does not insert.
        if (QLatin1String(d.shortName) == QLatin1String("Lost domain"))
            domain = 777;
        // The parameters bind as domain, short name, factory number, type (which also goes into
        // FACTORY_ID), RS address, connection, period and tree order. Only Serial gets SN-1, 17
        // and 30; every other device gets x, 1 and 60. NUMB_CHANNEL is always 0.
        const int key = Insert(QStringLiteral("INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, "
                                              "RS_ADDRESS, COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER) "
                                              "VALUES (?, 'type', ?, 'desc', ?, ?, ?, ?, ?, 1, 0, ?) RETURNING DEVICE_IDX"),
                               {int32_t(domain), QString::fromUtf8(d.shortName),
                                QString::fromUtf8(QLatin1String(d.shortName) == QLatin1String("Serial") ? "SN-1" : "x"),
                                int32_t(d.type), int32_t(QLatin1String(d.shortName) == QLatin1String("Serial") ? 17 : 1),
                                QString::fromUtf8(d.connection),
                                int32_t(QLatin1String(d.shortName) == QLatin1String("Serial") ? 30 : 60), int32_t(d.order)});
        // Maps each short name to its key so the channel and settings steps can find devices by
        // name. A failed insert stores 0 here.
        keys[QString::fromUtf8(d.shortName)] = key;
        inst.devices.push_back(key);
    }
    const int celsius = Insert(QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES (?, ?) RETURNING MEASURE_UNIT_IDX"),
                               {QStringLiteral("°C"), QStringLiteral("Температура")});
    struct Ch {
        const char *device;
        int number;
        const char *name;
        int order;
        double hi, lo;
    };
    // Demo has two rows for channel 1, and the one with order 2 is listed first. Serial's channel
    // 2 has an empty name.
    const Ch chans[] = {
        {"Serial", 1, "Supply temperature", 1, 150.0, -20.5},
        {"Serial", 2, "", 2, 500.0, -50.0},
        {"Demo", 1, "Second by order", 2, 500.0, -50.0},
        {"Demo", 1, "First by order", 1, 500.0, -50.0},
        {"Demo", 2, "Demo two", 1, 500.0, -50.0},
    };
    // The key is device name plus channel number, so Demo's second channel-1 row overwrites the
    // first. Only Serial's entries are read below.
    std::map<std::pair<QString, int>, int> channelKeys;
    for (const Ch &c : chans) {
        // The parameters bind as device key, channel number, name, hi, lo, unit key, unit text,
        // unit description and tree order. Every other column gets a fixed literal.
        const int key = Insert(QStringLiteral("INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, "
                                              "QUERY_PERIOD, DIGITIZATION, ACCURACY, WORKING_RANGE_HI, WORKING_RANGE_LO, MEASURE_TYPE, "
                                              "MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR, TREE_ORDER) "
                                              "VALUES (?, ?, ?, ' ', '', ' ', 5, 12, 0.5, ?, ?, ' ', ?, ?, ?, ?) RETURNING CHANNEL_IDX"),
                               {int32_t(keys[QString::fromUtf8(c.device)]), int32_t(c.number), QString::fromUtf8(c.name), c.hi,
                                c.lo, int32_t(celsius), QStringLiteral("°C"), QStringLiteral("Температура"), int32_t(c.order)});
        channelKeys[{QString::fromUtf8(c.device), c.number}] = key;
    }
    if (!iniPath.isEmpty()) {
        IniFile ini(iniPath);
        // A section name is the prefix followed by the generated key; for example, a pump key of 5
        // gives DOMAIN_5.
        const QString pump = QStringLiteral("DOMAIN_") + QString::number(inst.pumpId);
        ini.WriteBool(pump, QStringLiteral("DoRequest"), false);
        ini.WriteInteger(pump, QStringLiteral("IntervalMeas"), 3);
        const QString serial = QStringLiteral("DEVICE_") + QString::number(keys[QStringLiteral("Serial")]);
        ini.WriteInteger(serial, QStringLiteral("WaitInterval"), 750);
        ini.WriteBool(serial, QStringLiteral("MassRequest"), false);
        ini.WriteString(serial, QStringLiteral("ETH_IP"), QStringLiteral("10. 0.0. 5"));
        // Read before the channels exist: has no effect at construction.
        ini.WriteBool(serial, QStringLiteral("ChHide_2"), true);
        // Unreadable values give the defaults.
        const QString ethernet = QStringLiteral("DEVICE_") + QString::number(keys[QStringLiteral("Ethernet")]);
        ini.WriteString(ethernet, QStringLiteral("WaitInterval"), QStringLiteral("abc"));
        ini.WriteString(ethernet, QStringLiteral("WorkRangeHi"), QStringLiteral("1e"));
        ini.WriteString(ethernet, QStringLiteral("DoRequest"), QStringLiteral("yes"));
        // The settings for Serial's channel 1 go under CHANNEL_ followed by that channel's key.
        const QString temp = QStringLiteral("CHANNEL_") + QString::number(channelKeys[{QStringLiteral("Serial"), 1}]);
        ini.WriteInteger(temp, QStringLiteral("RequestInterval"), 15);
        ini.WriteBool(temp, QStringLiteral("SaveToDB"), false);
        ini.WriteFloat(temp, QStringLiteral("LastMeasuredValue"), 42.0);
        const QString hidden = QStringLiteral("CHANNEL_") + QString::number(channelKeys[{QStringLiteral("Serial"), 2}]);
        ini.WriteBool(hidden, QStringLiteral("Hide"), true);
        // UpdateFile is called once, after all the writes, and its result is not checked here,
        // unlike in WriteDeviceSettings.
        ini.UpdateFile();
    }
    return inst;
}

// The -1 fields and the empty name remain when there is no row or the query fails.
struct DeviceRow {
    int factoryId = -1;
    int domainId = -1;
    int numbChannel = -1;
    int rsAddress = -1;
    QString name;
};

// Reads one device by key; the name has its trailing blanks trimmed, as in ReadText.
inline DeviceRow ReadDeviceRow(int key)
{
    DeviceRow r;
    auto q = TheDatabase.NewQuery();
    if (q && q->Query(QStringLiteral("SELECT FACTORY_ID, DOMAIN_ID, NUMB_CHANNEL, RS_ADDRESS, NAME FROM DEVICE WHERE DEVICE_IDX=?"),
                      {int32_t(key)}) &&
        q->Fetch()) {
        r.factoryId = q->AsInt(0);
        r.domainId = q->AsInt(1);
        r.numbChannel = q->AsInt(2);
        r.rsAddress = q->AsInt(3);
        r.name = q->AsText(4).trimmed();
    }
    return r;
}

// The first column of the first row as text (trailing blanks removed); empty without a row.
inline QString ReadText(const QString &sql, int key)
{
    auto q = TheDatabase.NewQuery();
    if (q && q->Query(sql, {int32_t(key)}) && q->Fetch())
        return q->AsText(0).trimmed();
    return QString();
}

// The table name is appended to the SQL as it is. The result is -1 when the query or the fetch
// fails.
inline int CountRows(const QString &table)
{
    auto q = TheDatabase.NewQuery();
    if (q && q->Query(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q->Fetch())
        return q->AsInt(0);
    return -1;
}

inline void AddLogRows(int channel, const std::vector<std::pair<QDateTime, double>> &rows)
{
    // One transaction and one prepared insert: thousands of rows take a moment, not minutes.
    FbTransaction tra(&Attach(), FbTransaction::Kind::ConcurrencyWrite);
    {
        FbStatement ins(&Attach(), &tra);
        // If preparing fails, the function returns without calling Commit. The results of the
        // individual Execute calls are not checked.
        if (!ins.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)")))
            return;
        for (const auto &[t, v] : rows)
            ins.Execute({int32_t(channel), t, v});
    }
    // As in Exec, Commit runs after the statement's scope has ended.
    tra.Commit();
}

// The first column of the first row of a query, as an int; -1 when there is none.
inline int QueryInt(const QString &sql, const FbParams &params = {})
{
    auto q = TheDatabase.NewQuery();
    if (q && q->Query(sql, params) && q->Fetch())
        return q->AsInt(0);
    return -1;
}

// The key of the installation's device with that short name; -1 when there is none.
inline int DeviceKey(const char *shortName)
{
    // If several devices share the short name, the first row the query returns is used.
    return QueryInt(QStringLiteral("SELECT DEVICE_IDX FROM DEVICE WHERE NAME_SHORT=?"), {QString::fromLatin1(shortName)});
}

// Writes keys into the settings section of a device.
inline bool WriteDeviceSettings(const QString &iniPath, int key, const std::map<QString, QString> &keys)
{
    // Every value is written as a string under DEVICE_ followed by the key. Because std::map sorts
    // its keys, they are written in key order.
    IniFile ini(iniPath);
    for (const auto &[k, v] : keys)
        ini.WriteString(QStringLiteral("DEVICE_") + QString::number(key), k, v);
    return ini.UpdateFile();
}

// Two channel rows for each of the installation's loggers ("Logger ftp", "Logger file"),
// so that each of their channels has its own key. False when a row could not be added.
inline bool AddLoggerChannels()
{
    // Takes whichever unit row comes first. When there is none this is -1, and -1 is then bound as
    // MEASURE_UNIT_ID.
    const int unit = QueryInt(QStringLiteral("SELECT FIRST 1 MEASURE_UNIT_IDX FROM MEASURE_UNIT"));
    for (const char *name : {"Logger ftp", "Logger file"}) {
        const int dev = DeviceKey(name);
        if (dev <= 0)
            return false;
        // Adds channels 1 and 2, named ch1 and ch2, each with a TREE_ORDER equal to its number. A
        // 0 from Insert makes the function return false, and the rows already committed stay in
        // place.
        for (int n = 1; n <= 2; ++n)
            if (Insert(QStringLiteral("INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, MEASURE_UNIT_ID, TREE_ORDER) "
                                      "VALUES (?, ?, ?, ?, ?) RETURNING CHANNEL_IDX"),
                       {int32_t(dev), int32_t(n), QStringLiteral("ch%1").arg(n), int32_t(unit), int32_t(n)})
                <= 0)
                return false;
    }
    return true;
}

}  // namespace ModelTestDb
