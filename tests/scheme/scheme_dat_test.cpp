// The register lists scheme.dat: which sections are offered to which widget.

#include "core/SysVars.h"
#include "scheme/ElementClasses.h"
#include "scheme/SchemeDat.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Writes register lists under a test home whose program folders are set up before each test.
struct SchemeDat : ::testing::Test {
    TestHome home;
    void SetUp() override { SetupFolders(home.ProgramDir()); }
    QString file(int type, const QByteArray &text) { return home.WriteFile(SchemeDatPath(type), text); }
    // Reads the entries of one type and renders each as "section:caption", led by "<no file>" when
    // ReadSchemeDat returns false.
    static QStringList captions(const QString &path, const char *type)
    {
        std::vector<SchemeDatEntry> entries;
        QStringList out;
        if (!ReadSchemeDat(path, QString::fromLatin1(type), entries))
            out << QStringLiteral("<no file>");
        for (const SchemeDatEntry &e : entries)
            out << QStringLiteral("%1:%2").arg(e.Section).arg(e.Caption());
        return out;
    }
};

}  // namespace

TEST_F(SchemeDat, SectionsOfTheCountAndOfTheKind)
{
    EXPECT_TRUE(SchemeDatPath(17).startsWith(SchemeDir));
    EXPECT_TRUE(SchemeDatPath(17).endsWith(QStringLiteral("/17/scheme.dat")));
    // REG_0's type is trimmed of spaces and a tab, REG_1 differs in case, REG_2 has no type, and
    // REG_6 equals the count of 6, so it is out.
    const QString path = file(17, "[COMMON]\nCountRegs=6\n"
                                  "[REG_0]\ntype= sensor \t\nname=Level\nport=40\n"
                                  "[REG_1]\ntype=Sensor\nname=Capital\nport=41\n"
                                  "[REG_2]\nname=No type\nport=42\n"
                                  "[REG_3]\ntype=fan\nname=Fan\nportState=1\nportStop=2\nportStart=3\n"
                                  "[REG_4]\ntype=slider\nname=Set\nport=12\nportWR=5\nportRD=6\n"
                                  "[REG_5]\ntype=slider\nname=Pair\nportWR=5\nportRD=6\n"
                                  "[REG_6]\ntype=sensor\nname=Beyond the count\nport=43\n");
    EXPECT_EQ(captions(path, "sensor"), QStringList{QStringLiteral("0:Level (40)")});
    // A fan's caption lists its state, stop and start ports in that order.
    EXPECT_EQ(captions(path, "fan"), QStringList{QStringLiteral("3:Fan (1,2,3)")});
    // A slider shows its single port when it has one, else its write and read ports.
    EXPECT_EQ(captions(path, "slider"), (QStringList{QStringLiteral("4:Set (12)"), QStringLiteral("5:Pair (5,6)")}));
    EXPECT_TRUE(captions(path, "led").isEmpty());
    // A section as it stands at the click.
    SchemeDatEntry e;
    ASSERT_TRUE(ReadSchemeDatSection(path, 5, e));
    // A section without a port reads -1.
    EXPECT_EQ(e.Port, -1);
    EXPECT_EQ(e.PortWR, 5);
    EXPECT_EQ(e.Name, QStringLiteral("Pair"));
}

TEST_F(SchemeDat, TypeLosesControlCharacters)
{
    // The control characters around "led" are stripped; the missing port shows as -1.
    const QString path = file(3, QByteArray("[COMMON]\nCountRegs=1\n[REG_0]\ntype=\x01led\x7\nname=Lamp\n"));
    EXPECT_EQ(captions(path, "led"), QStringList{QStringLiteral("0:Lamp (-1)")});
}

TEST_F(SchemeDat, BadFilesOfferNothing)
{
    struct Case {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"no count", "[REG_0]\ntype=sensor\nname=A\nport=1\n"},
        {"zero count", "[COMMON]\nCountRegs=0\n[REG_0]\ntype=sensor\nname=A\nport=1\n"},
        {"negative count", "[COMMON]\nCountRegs=-3\n[REG_0]\ntype=sensor\nname=A\nport=1\n"},
        {"garbage count", "[COMMON]\nCountRegs=lots\n[REG_0]\ntype=sensor\nname=A\nport=1\n"},
        {"garbage", QByteArray("\xFF\xFE\x00garbage=\n[[[\n=\n", sizeof "\xFF\xFE\x00garbage=\n[[[\n=\n" - 1)},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(captions(file(5, c.text), "sensor").isEmpty());
    }
    // With no file, ReadSchemeDat returns false, while the bad files above read as lists with no
    // entries.
    EXPECT_EQ(captions(SchemeDatPath(6), "sensor"), QStringList{QStringLiteral("<no file>")});
    // A folder where the file should be cannot be read.
    home.WriteFile(SchemeDatPath(7) + QStringLiteral("/x"), "");
    EXPECT_EQ(captions(SchemeDatPath(7), "sensor"), QStringList{QStringLiteral("<no file>")});
    SchemeDatEntry e;
    EXPECT_FALSE(ReadSchemeDatSection(SchemeDatPath(6), 0, e));
}

TEST_F(SchemeDat, HugeCountWithGarbageNumbers)
{
    const QString path = file(8, "[COMMON]\nCountRegs=2000000000\n"
                                 "[REG_0]\ntype=sensor\nname=A\nport=abc\n"
                                 "[REG_999]\ntype=sensor\nname=B\nport=0x10\n");
    // "abc" reads as -1 and "0x10" as 16, and the count of two billion still fits.
    EXPECT_EQ(captions(path, "sensor"), (QStringList{QStringLiteral("0:A (-1)"), QStringLiteral("999:B (16)")}));
}

// Each widget class maps to a list type; channels and plain widgets map to an empty type.
TEST_F(SchemeDat, WidgetKinds)
{
    const struct {
        const char *cls;
        const char *type;
    } kinds[] = {
        {"TZarvi_Sensor1", "sensor"}, {"TZarvi_Switch1", "switch"}, {"TZarvi_Switch2", "switch"},
        {"TZarvi_Led1", "led"},       {"TZarvi_Led2", "led"},       {"TZarvi_Led3", "led"},
        {"TZarvi_Fan1", "fan"},       {"TZarvi_Slider1", "slider"}, {"TZarvi_Channel1", ""},
    };
    for (const auto &k : kinds) {
        const ElementClass *c = FindElementClass(QString::fromLatin1(k.cls));
        ASSERT_NE(c, nullptr) << k.cls;
        std::unique_ptr<QWidget> w(c->Create(nullptr));
        EXPECT_EQ(SchemeDatTypeOf(w.get()), QString::fromLatin1(k.type)) << k.cls;
    }
    QWidget plain;
    EXPECT_TRUE(SchemeDatTypeOf(&plain).isEmpty());
}

TEST_F(SchemeDat, ReadingCostsWhatTheFileHolds)
{
    // 72 bytes: a count of a billion and one section of a high number. Reading walks the
    // sections the file has, not every number up to the count.
    const QByteArray text = "[COMMON]\nCountRegs=1000000000\n[REG_999999999]\ntype=sensor\nname=F\nport=3\n";
    // Confirms the file is as small as the comment above says.
    ASSERT_EQ(text.size(), 72);
    const QString path = file(9, text);
    EXPECT_EQ(captions(path, "sensor"), QStringList{QStringLiteral("999999999:F (3)")});
    // Sections at or beyond the count, and numbers written otherwise than the count's
    // decimal, are not the list's.
    const QString other = file(10, "[COMMON]\nCountRegs=1000000000\n[REG_1000000000]\ntype=sensor\nname=Beyond\n"
                                   "[reg_7]\ntype=sensor\nname=Seven\nport=7\n[REG_07]\ntype=sensor\nname=Zero\n"
                                   "[REG_2]\ntype=sensor\nname=Two\nport=2\n");
    // REG_1000000000 equals the count and is out, "reg_7" is taken whatever its case, "REG_07" has
    // a leading zero, and entries come sorted by section, 2 before 7.
    EXPECT_EQ(captions(other, "sensor"), (QStringList{QStringLiteral("2:Two (2)"), QStringLiteral("7:Seven (7)")}));
}

TEST_F(SchemeDat, ListsBeyondTheirBoundsAreReadUpToThem)
{
    // The program's own bounds. Within them everything is read; beyond the sections'
    // bound the lowest numbers are kept; beyond the bytes' bound the sections that lie
    // wholly inside it are kept, the one it runs through is not.
    const SchemeDatBounds bounds;
    // Builds sections numbered from 0 whose names are padded with dots to nameLength and whose
    // port equals the section number.
    const auto list = [](int sections, int nameLength) {
        QByteArray text = "[COMMON]\nCountRegs=" + QByteArray::number(sections) + "\n";
        for (int i = 0; i < sections; ++i)
            text += "[REG_" + QByteArray::number(i) + "]\ntype=sensor\nname=" +
                    QByteArray::number(i).leftJustified(nameLength, '.') + "\nport=" + QByteArray::number(i) + "\n";
        return text;
    };
    const QByteArray longNames = list(600, 1000);
    ASSERT_GT(longNames.size(), bounds.Bytes);
    // Sections that fit the bytes' bound whole.
    int whole = 0;
    // Counts section headers that start before the bytes' bound.
    for (qsizetype end = 0; (end = longNames.indexOf("[REG_", end + 1)) > 0 && end < bounds.Bytes;)
        ++whole;
    --whole;  // the section the bound runs through
    ASSERT_GT(whole, 100);
    struct Case {
        const char *name;
        QByteArray text;
        int offered;
        QString cut;
    } cases[] = {
        {"within", list(300, 4), 300, QString()},
        {"more sections", list(bounds.Sections + 100, 4), bounds.Sections,
         QStringLiteral("only its first %1 sections are offered").arg(bounds.Sections)},
        {"more bytes", longNames, whole, QStringLiteral("only its first %1 bytes are read").arg(bounds.Bytes)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(11, c.text);
        std::vector<SchemeDatEntry> entries;
        ASSERT_TRUE(ReadSchemeDat(path, QStringLiteral("sensor"), entries));
        ASSERT_EQ(int(entries.size()), c.offered);
        for (int i = 0; i < c.offered; ++i) {
            // Entries run from section 0 and each port equals its section, so every offered
            // section was read whole.
            ASSERT_EQ(entries[size_t(i)].Section, i);
            ASSERT_EQ(entries[size_t(i)].Port, i) << "a section read whole";
        }
        SchemeDatList read;
        ASSERT_TRUE(ReadSchemeDatList(path, read));
        // Cut is empty within the bounds and otherwise names the bound that was hit.
        EXPECT_EQ(read.Cut, c.cut);
        // The click reads within the bound too: a section beyond it is not there.
        SchemeDatEntry e;
        ASSERT_TRUE(ReadSchemeDatSection(path, c.offered - 1, e));
        EXPECT_EQ(e.Port, c.offered - 1);
    }
    SchemeDatEntry beyond;
    // Section number whole is the one the bound runs through: it is found, but its port lies past
    // the bound and reads -1.
    ASSERT_TRUE(ReadSchemeDatSection(file(11, longNames), whole, beyond));
    EXPECT_EQ(beyond.Port, -1);
}

TEST_F(SchemeDat, TheCacheReadsAListOnceWhileItsFileStaysAsItIs)
{
    // Small bounds: three sections. A cut list is logged once per reading whatever
    // LogEvents says; a change of the file (even of the same size) is read again; a
    // file that is gone offers nothing; a cleared cache reads again.
    LogEvents = false;
    TheAppLog.Close();  // an earlier test's, in its own folder
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    SchemeDatBounds bounds;
    // Three sections allowed against a count of four: every read of this list is cut.
    bounds.Sections = 3;
    SchemeDatCache cache(bounds);
    const QByteArray text = "[COMMON]\nCountRegs=4\n"
                            "[REG_0]\ntype=sensor\nname=A\nport=1\n"
                            "[REG_1]\ntype=switch\nname=M\nport=2\n"
                            "[REG_2]\ntype=sensor\nname=B\nport=3\n"
                            "[REG_3]\ntype=sensor\nname=C\nport=4\n";
    const QString path = file(12, text);
    const auto captionsOf = [&](const char *type) {
        const auto offer = cache.Offer(path, QString::fromLatin1(type));
        return offer ? QStringList(offer->Captions.begin(), offer->Captions.end()) : QStringList{"<none>"};
    };
    EXPECT_EQ(captionsOf("sensor"), (QStringList{"A (1)", "B (3)"}));
    EXPECT_EQ(captionsOf("switch"), QStringList{"M (2)"});
    EXPECT_EQ(captionsOf("sensor"), (QStringList{"A (1)", "B (3)"}));
    EXPECT_TRUE(cache.Offer(path, QStringLiteral("sensor"))->Names.contains(QStringLiteral("B")));
    // Three offers for two types cost one read: the cache keeps a file, not a type.
    EXPECT_EQ(cache.Reads(), 1);
    // "B" and "X" are one byte each, so the file keeps its size and is still read again.
    file(12, QByteArray(text).replace("name=B", "name=X"));
    EXPECT_EQ(captionsOf("sensor"), (QStringList{"A (1)", "X (3)"}));
    EXPECT_EQ(cache.Reads(), 2);
    cache.Clear();
    EXPECT_EQ(captionsOf("switch"), QStringList{"M (2)"});
    EXPECT_EQ(cache.Reads(), 3);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(captionsOf("sensor"), QStringList{"<none>"});
    TheAppLog.Close();
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
    const QString line = QStringLiteral("Scheme: register list \"%1\" is cut: only its first 3 sections are offered.")
                             .arg(QDir::toNativeSeparators(path));
    // The list was read and cut three times, so its line appears three times.
    EXPECT_EQ(log.count(line), 3) << qPrintable(log);
}
