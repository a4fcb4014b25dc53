// The rows of domains, devices and channels (tables DOMAINS, DEVICE, CHANNELS and
// MEASURE_UNIT), kept in step with the object model. Every value travels as a bound
// parameter; a new row gets its key from "INSERT ... RETURNING" in the same statement
// that writes all its columns.

#include "core/Db.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

namespace {

void logRowFailure(const char *what) { TheAppLog.WriteLog(QString::fromLatin1(what)); }

// A write the database refuses because its file is gone or its connection lost is no
// exception: that state is said once when it comes, and the caller says what was not saved.
void logWriteFailure(const Database &db, const char *what)
{
    if (db.DatabaseFileGone() || (db.Connection && db.Connection->Lost()))
        return;
    logRowFailure(what);
}

const char *kDomainFailure = "An exception occured during update domain info.";
const char *kDeviceFailure = "An exception occured during update device info.";
const char *kChannelReadFailure = "An exception occured during read channel info.";
const char *kChannelFailure = "An exception occured during update channel info.";

// Texts are never bound as NULL: the columns have always held text.
FbValue text(const QString &s) { return s.isNull() ? QString(QLatin1String("")) : s; }

int32_t keyOf(const FbValue &v)
{
    if (const auto *i = std::get_if<int32_t>(&v))
        return *i;
    if (const auto *l = std::get_if<int64_t>(&v))
        return int32_t(*l);
    if (const auto *d = std::get_if<double>(&v))
        return int32_t(*d);
    return 0;
}

}  // namespace

bool Database::AddDomain(KlDomain *domain)
{
    if (!Connected() || !domain)
        return false;
    FbValue key;
    if (!ExecWrite(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?) RETURNING DOMAIN_IDX"),
                   {text(domain->Name), text(domain->Description), int32_t(domain->TreeOrder)}, &key) ||
        keyOf(key) == 0) {
        logWriteFailure(*this, kDomainFailure);
        return false;
    }
    domain->DomainIdx = keyOf(key);
    return true;
}

bool Database::UpdateDomain(KlDomain *domain)
{
    if (!Connected() || !domain)
        return false;
    if (!ExecWrite(QStringLiteral("UPDATE DOMAINS SET NAME=?, DESCRIPTION=?, TREE_ORDER=? WHERE DOMAIN_IDX=?"),
                   {text(domain->Name), text(domain->Description), int32_t(domain->TreeOrder), int32_t(domain->DomainIdx)})) {
        logWriteFailure(*this, kDomainFailure);
        return false;
    }
    return true;
}

bool Database::LoadDevice(KlDevice *device)
{
    if (!Connected() || !device)
        return false;
    auto q = NewQuery();
    if (!q || !q->Query(QStringLiteral(
                  "SELECT DOMAINS.NAME AS DOM_NAME, DEVICE_IDX, DOMAIN_ID, DEVICE.NAME AS NAME, NAME_SHORT, "
                  "PERIOD_REQUEST, FACTORY_NUMB, RS_ADDRESS, NUMB_CHANNEL, LAST_ACTIVE, DEVICE.DESCRIPTION, "
                  "COM_DOMAIN, LAST_SESSION, FACTORY_ID, DEVICE.TREE_ORDER "
                  "FROM DEVICE INNER JOIN DOMAINS ON (DEVICE.DOMAIN_ID=DOMAINS.DOMAIN_IDX) WHERE DEVICE_IDX=?"),
                  {int32_t(device->DeviceIdx)})) {
        logRowFailure(kDeviceFailure);
        return false;
    }
    if (!q->Fetch())
        return false;  // no row: the device keeps its fields
    device->DeviceIdx = q->AsInt(QStringLiteral("DEVICE_IDX"));
    device->SetDomainName(TrimRight(q->AsText(QStringLiteral("DOM_NAME"))));
    ReadDeviceRow(*q, device);
    device->TreeOrder = q->AsInt(QStringLiteral("TREE_ORDER"));
    return true;
}

void ReadDeviceRow(const FbStatement &row, KlDevice *device)
{
    device->SetDomainId(row.AsInt(QStringLiteral("DOMAIN_ID")));
    device->SetDescription(TrimRight(row.AsText(QStringLiteral("DESCRIPTION"))));
    device->LastSession = row.AsInt(QStringLiteral("LAST_SESSION"));
    device->PeriodRequest = row.AsInt(QStringLiteral("PERIOD_REQUEST"));
    device->Countdown = device->PeriodRequest;
    device->SetSerial(TrimRight(row.AsText(QStringLiteral("FACTORY_NUMB"))));
    device->SetName(TrimRight(row.AsText(QStringLiteral("NAME"))));
    device->SetShortName(TrimRight(row.AsText(QStringLiteral("NAME_SHORT"))));
    device->SetConnection(TrimRight(row.AsText(QStringLiteral("COM_DOMAIN"))));
    // The bus address is 16 bits wide, whatever an older tool stored.
    device->RsAddress = int(row.AsInt64(QStringLiteral("RS_ADDRESS")) & 0xFFFF);
}

bool Database::SaveDevice(KlDevice *device)
{
    if (!device)
        return false;
    const QString connection = device->ConnectionText();
    if (!Connected())
        return false;
    bool ok = false;
    const int64_t count = QueryInt(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX=?"),
                                   {int32_t(device->DeviceIdx)}, 0, &ok);
    if (!ok) {
        logWriteFailure(*this, kDeviceFailure);
        return false;
    }
    // The type id first: without a description it marks the device (state 2), which
    // chooses the name below.
    const int32_t typeId = device->FactoryId();
    const QString typeName = device->GetFactoryName();
    const int32_t channels = device->Descriptor ? device->Descriptor->ChannelCount() : 0;
    const QDateTime now = QDateTime::currentDateTime();
    if (count > 0) {
        if (device->DomainId == 0)
            return false;  // a row without its domain is left alone
        if (!ExecWrite(QStringLiteral("UPDATE DEVICE SET LAST_ACTIVE=?, NAME=?, NAME_SHORT=?, DESCRIPTION=?, FACTORY_ID=?, "
                                      "FACTORY_NUMB=?, RS_ADDRESS=?, COM_DOMAIN=?, LAST_SESSION=?, PERIOD_REQUEST=?, "
                                      "NUMB_CHANNEL=?, DOMAIN_ID=?, TREE_ORDER=? WHERE DEVICE_IDX=?"),
                       {now, text(typeName), text(device->NameShort), text(device->Description), typeId,
                        text(device->FactoryNumb), int32_t(device->RsAddress), text(connection),
                        int32_t(device->LastSession), int32_t(device->PeriodRequest), channels,
                        int32_t(device->DomainId), int32_t(device->TreeOrder), int32_t(device->DeviceIdx)})) {
            logWriteFailure(*this, kDeviceFailure);
            return false;
        }
        return true;
    }
    // A new row belongs to the device's domain object.
    const int32_t domainKey = device->Domain ? device->Domain->DomainIdx : device->DomainId;
    FbValue key;
    if (!ExecWrite(QStringLiteral("INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, "
                                  "RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING DEVICE_IDX"),
                   {domainKey, text(typeName), text(device->NameShort), text(device->Description),
                    text(device->FactoryNumb), typeId, int32_t(device->RsAddress), now, text(connection),
                    int32_t(device->LastSession), int32_t(device->PeriodRequest), channels, int32_t(device->TreeOrder)},
                   &key) ||
        keyOf(key) == 0) {
        logWriteFailure(*this, kDeviceFailure);
        return false;
    }
    device->DeviceIdx = keyOf(key);
    return true;
}

namespace {

// A channel's row with the key of its unit (NULL when the unit is gone): the rows of one
// channel number of a device, or of all the device's channels (by number first), in the
// order whose first row of a number is the channel's.
#define ZARVI_CHANNEL_ROW_QUERY                                                                              \
    "SELECT CHANNELS.CHANNEL_IDX, CHANNELS.NAME, CHANNELS.NAME_SHORT, CHANNELS.FACTORY_NUMB, "               \
    "CHANNELS.QUERY_PERIOD, CHANNELS.ACCURACY, CHANNELS.DIGITIZATION, CHANNELS.DEV_CHANNEL, "                \
    "CHANNELS.MEASURE_TYPE, CHANNELS.MEASURE_UNIT, CHANNELS.MEASURE_UNIT_DSCR, CHANNELS.WORKING_RANGE_HI, "  \
    "CHANNELS.WORKING_RANGE_LO, CHANNELS.DESCRIPTION, CHANNELS.TREE_ORDER, MEASURE_UNIT.MEASURE_UNIT_IDX "   \
    "FROM CHANNELS LEFT JOIN MEASURE_UNIT ON (CHANNELS.MEASURE_UNIT_ID=MEASURE_UNIT.MEASURE_UNIT_IDX) "
const QString kOneChannelRow = QStringLiteral(ZARVI_CHANNEL_ROW_QUERY
                                              "WHERE CHANNELS.DEVICE_ID=? AND CHANNELS.DEV_CHANNEL=? "
                                              "ORDER BY CHANNELS.TREE_ORDER, CHANNELS.CHANNEL_IDX");
const QString kDeviceChannelRows = QStringLiteral(ZARVI_CHANNEL_ROW_QUERY
                                                  "WHERE CHANNELS.DEVICE_ID=? "
                                                  "ORDER BY CHANNELS.DEV_CHANNEL, CHANNELS.TREE_ORDER, CHANNELS.CHANNEL_IDX");
#undef ZARVI_CHANNEL_ROW_QUERY

struct ChannelRow {
    int key = 0;
    QString name;
    QString nameShort;
    QString serial;
    int queryPeriod = 0;
    double accuracy = 0;
    int digitization = 0;
    int devChannel = 0;
    QString measureType;
    bool hasUnit = false;
    QString unit;
    QString unitDscr;
    double rangeHi = 0;
    double rangeLo = 0;
    QString description;
    int treeOrder = 0;
};

ChannelRow readChannelRow(const FbStatement &q)
{
    ChannelRow r;
    r.key = q.AsInt(0);
    r.name = TrimRight(q.AsText(1));
    r.nameShort = TrimRight(q.AsText(2));
    r.serial = TrimRight(q.AsText(3));
    r.queryPeriod = q.AsInt(4);
    r.accuracy = q.AsDouble(5);
    r.digitization = q.AsInt(6);
    r.devChannel = q.AsInt(7);
    r.measureType = TrimRight(q.AsText(8));
    // A row whose unit is missing or was deleted is still the channel's row: its key
    // holds the history, intervals and settings. Only its unit shows as empty.
    r.hasUnit = !q.IsNull(15);
    if (r.hasUnit) {
        r.unit = TrimRight(q.AsText(9));
        r.unitDscr = TrimRight(q.AsText(10));
    }
    r.rangeHi = q.AsDouble(11);
    r.rangeLo = q.AsDouble(12);
    r.description = TrimRight(q.AsText(13));
    r.treeOrder = q.AsInt(14);
    return r;
}

void applyChannelRow(const ChannelRow &r, KlChannel *channel)
{
    channel->ChannelIdx = r.key;
    channel->SetName(r.name);
    channel->SetShortName(r.nameShort);
    channel->SetSerial(r.serial);
    channel->QueryPeriod = r.queryPeriod;
    channel->Accuracy = float(r.accuracy);
    channel->Digitization = r.digitization;
    channel->DevChannel = int16_t(r.devChannel);
    channel->SetMeasureType(r.measureType);
    channel->SetMeasureUnit(r.hasUnit ? r.unit : QString());
    channel->SetMeasureUnitDscr(r.hasUnit ? r.unitDscr : QString());
    channel->WorkingRangeHi = float(r.rangeHi);
    channel->WorkingRangeLo = float(r.rangeLo);
    channel->SetDescription(r.description);
    channel->TreeOrder = r.treeOrder;
}

ChannelRowsScope *currentChannelRows = nullptr;

}  // namespace

// The rows of one device read last, in the order of the per-channel query: by channel
// number, then tree order and key (the first row of a number is the channel's).
struct ChannelRowsScope::Rows {
    bool valid = false;
    int deviceIdx = 0;
    std::vector<ChannelRow> rows;
};

ChannelRowsScope::ChannelRowsScope() : previous_(currentChannelRows)
{
    if (!previous_) {
        rows_ = std::make_unique<Rows>();
        currentChannelRows = this;
    }
}

ChannelRowsScope::~ChannelRowsScope()
{
    if (currentChannelRows == this)
        currentChannelRows = previous_;
}

bool Database::LoadChannel(KlChannel *channel)
{
    if (!Connected() || !channel || !channel->Device)
        return false;
    const int32_t device = channel->Device->DeviceIdx;
    if (ChannelRowsScope::Rows *kept = currentChannelRows ? currentChannelRows->rows_.get() : nullptr) {
        if (!kept->valid || kept->deviceIdx != device) {
            kept->valid = false;
            kept->rows.clear();
            auto q = NewQuery();
            if (!q || !q->Query(kDeviceChannelRows, {device})) {
                logRowFailure(kChannelReadFailure);
                return false;
            }
            while (q->Fetch())
                kept->rows.push_back(readChannelRow(*q));
            // A read that broke off is no answer: the channel is read again by the next one.
            if (!q->LastError().isEmpty()) {
                kept->rows.clear();
                return false;
            }
            kept->valid = true;
            kept->deviceIdx = device;
        }
        for (const ChannelRow &row : kept->rows)
            if (row.devChannel == channel->DevChannel) {
                applyChannelRow(row, channel);
                return true;
            }
        return false;  // no row: the channel keeps its defaults
    }
    auto q = NewQuery();
    if (!q || !q->Query(kOneChannelRow, {device, int32_t(channel->DevChannel)})) {
        logRowFailure(kChannelReadFailure);
        return false;
    }
    if (!q->Fetch())
        return false;  // no row: the channel keeps its defaults
    applyChannelRow(readChannelRow(*q), channel);
    return true;
}

bool Database::SaveChannel(KlChannel *channel)
{
    if (!Connected() || !channel)
        return false;
    // The rows kept by a load no longer say what is stored.
    if (currentChannelRows)
        currentChannelRows->rows_->valid = false;
    // A channel row belongs to a device row.
    if (!channel->Device || channel->Device->DeviceIdx == 0) {
        logWriteFailure(*this, kChannelFailure);
        return false;
    }
    const FbParams unit{text(channel->MeasureUnit), text(channel->MeasureUnitDscr)};
    int32_t unitKey = 0;
    bool found = false;
    {
        auto q = NewQuery();
        if (!q || !q->Query(QStringLiteral("SELECT MEASURE_UNIT_IDX FROM MEASURE_UNIT WHERE MEASURE_UNIT=? AND MEASURE_UNIT_DSCR=?"), unit)) {
            logWriteFailure(*this, kChannelFailure);
            return false;
        }
        if (q->Fetch()) {
            unitKey = q->AsInt(0);
            found = true;
        }
    }
    if (!found) {
        FbValue key;
        if (!ExecWrite(QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES (?, ?) RETURNING MEASURE_UNIT_IDX"),
                       unit, &key)) {
            logWriteFailure(*this, kChannelFailure);
            return false;
        }
        unitKey = keyOf(key);
    }
    bool ok = false;
    const int64_t count = QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE CHANNEL_IDX=?"),
                                   {int32_t(channel->ChannelIdx)}, 0, &ok);
    if (!ok) {
        logWriteFailure(*this, kChannelFailure);
        return false;
    }
    if (count > 0) {
        if (!ExecWrite(QStringLiteral("UPDATE CHANNELS SET NAME=?, NAME_SHORT=?, FACTORY_NUMB=?, DEV_CHANNEL=?, QUERY_PERIOD=?, "
                                      "ACCURACY=?, DIGITIZATION=?, MEASURE_TYPE=?, MEASURE_UNIT_ID=?, MEASURE_UNIT=?, "
                                      "MEASURE_UNIT_DSCR=?, WORKING_RANGE_HI=?, WORKING_RANGE_LO=?, DESCRIPTION=?, TREE_ORDER=? "
                                      "WHERE CHANNEL_IDX=?"),
                       {text(channel->Name), text(channel->NameShort), text(channel->FactoryNumb),
                        int32_t(channel->DevChannel), int32_t(channel->QueryPeriod), double(channel->Accuracy),
                        int32_t(channel->Digitization), text(channel->MeasureType), int32_t(unitKey),
                        text(channel->MeasureUnit), text(channel->MeasureUnitDscr), double(channel->WorkingRangeHi),
                        double(channel->WorkingRangeLo), text(channel->Description), int32_t(channel->TreeOrder),
                        int32_t(channel->ChannelIdx)})) {
            logWriteFailure(*this, kChannelFailure);
            return false;
        }
        return true;
    }
    // The unit's copies in CHANNELS are what the channel reads back, so a new row gets them too.
    FbValue key;
    if (!ExecWrite(QStringLiteral("INSERT INTO CHANNELS (DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, QUERY_PERIOD, "
                                  "ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR, "
                                  "WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, TREE_ORDER) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING CHANNEL_IDX"),
                   {int32_t(channel->Device->DeviceIdx), text(channel->Name), text(channel->NameShort),
                    text(channel->FactoryNumb), int32_t(channel->DevChannel), int32_t(channel->QueryPeriod),
                    double(channel->Accuracy), int32_t(channel->Digitization), text(channel->MeasureType),
                    int32_t(unitKey), text(channel->MeasureUnit), text(channel->MeasureUnitDscr),
                    double(channel->WorkingRangeHi), double(channel->WorkingRangeLo), text(channel->Description),
                    int32_t(channel->TreeOrder)},
                   &key) ||
        keyOf(key) == 0) {
        logWriteFailure(*this, kChannelFailure);
        return false;
    }
    channel->ChannelIdx = keyOf(key);
    return true;
}
