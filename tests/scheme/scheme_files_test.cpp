// Scheme files: the ini and its page folder, page records of every element class, and
// what a load does with files it cannot fully read.
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "scheme/DecorElements.h"
#include "scheme/PageRecords.h"
#include "scheme/PropertyValues.h"
#include "scheme/SchemeFrame.h"
#include "tests/scheme/SchemeTestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMetaProperty>
#include <QRandomGenerator>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// A value of a leaf's kind different from the current one and from the declared default.
QVariant otherValue(const PropertyLeaf &leaf, const QVariant &def, int salt)
{
    // The last segment of the leaf's path, e.g. "Font.Name" gives "Name"; only the Text case uses
    // it, so each text leaf gets its own value.
    const QString last = leaf.Path.section(QLatin1Char('.'), -1);
    switch (leaf.Kind) {
    case LeafKind::Bool:
        // A bool has only two values. When the current one already differs from the declared
        // default, it is kept, since the only other value is the default. Otherwise the current
        // value is negated.
        return def.isValid() && leaf.Value.toBool() != def.toBool() ? leaf.Value : QVariant(!leaf.Value.toBool());
    case LeafKind::Int:
        // Geometry leaves get fixed values offset by salt instead of a step from the current
        // value: with salt 2, Left and Top become 32 and Width and Height become 79.
        if (leaf.Path == QLatin1String("Left") || leaf.Path == QLatin1String("Top"))
            return 30 + salt;
        if (leaf.Path == QLatin1String("Width") || leaf.Path == QLatin1String("Height"))
            return 77 + salt;
        // Steps 3 past the current value, or 4 when 3 would land on the default: current 5 with
        // default 8 gives 9, and with default 9 gives 8.
        return leaf.Value.toInt() + 3 == def.toInt() ? leaf.Value.toInt() + 4 : leaf.Value.toInt() + 3;
    case LeafKind::Colour:
        // Adding salt times 0x010101 raises each of the three colour bytes by salt, and the mask
        // keeps the value within 24 bits. Salt 1 gives 0x112131, and salt 2 gives 0x122232.
        return (0x102030 + salt * 0x010101) & 0xFFFFFF;
    case LeafKind::Double:
        // No default check is made here: the value always moves 1.5 away from the current one.
        return leaf.Value.toDouble() + 1.5;
    case LeafKind::Text:
        // The text mixes non-ASCII letters, typographic quotes, an equals sign, a backslash before
        // a space, and a tab. The salt and the path's last segment are added, so every text leaf
        // and class differs.
        return QStringLiteral("Насос «№%1» = 5\\ \t%2").arg(salt).arg(last);
    case LeafKind::Enum: {
        // The first enumeration value that is neither the current one nor the declared default is
        // chosen; when none exists, for example with a single key, the current value is returned
        // unchanged.
        const int current = leaf.Value.toInt();
        for (int i = 0; i < leaf.Enum.keyCount(); ++i)
            if (leaf.Enum.value(i) != current && (!def.isValid() || leaf.Enum.value(i) != def.toInt()))
                return leaf.Enum.value(i);
        return current;
    }
    case LeafKind::Image: {
        // The width grows with salt, so pictures of different classes differ in size. Alpha 200
        // puts non-opaque pixels into the comparison of encoded leaves.
        QImage img(6 + salt, 5, QImage::Format_ARGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgba(x * 40, y * 50, salt * 10, 200));
        return img;
    }
    // Leaves of an unsupported kind fall through and keep their current value; callers skip them
    // anyway.
    case LeafKind::Unsupported:
        break;
    }
    return leaf.Value;
}

// The declared default of a leaf, when the class declares one.
QVariant defaultOf(const QObject *o, const StoredProperty &sp, const QString &path)
{
    // No declared default for the whole property gives an invalid QVariant, which callers read as
    // "no default".
    if (!sp.Default.isValid())
        return {};
    // The property is found by name on the object's meta-object. Its declared default is split
    // into leaves the same way the object's own value is, so paths match one to one.
    const QMetaProperty mp = o->metaObject()->property(o->metaObject()->indexOfProperty(sp.Name.constData()));
    for (const PropertyLeaf &d : PropertyLeaves(mp, sp.Default))
        if (d.Path == path)
            return d.Value;
    // A path that is not among the default's leaves also has no default.
    return {};
}

// Every stored leaf of an element, by path, as text for comparison.
std::map<QString, QByteArray> storedLeaves(const ElementClass &cls, const QObject *o)
{
    // Keys are leaf paths and values are the encoded bytes, so pictures and other kinds compare
    // through the same encoding the page files use.
    std::map<QString, QByteArray> out;
    for (const StoredProperty &sp : cls.Properties)
        for (const PropertyLeaf &leaf : ObjectLeaves(o, sp.Name))
            if (leaf.Kind != LeafKind::Unsupported)
                out[leaf.Path] = EncodeLeaf(leaf.Kind, leaf.Enum, leaf.Value);
    return out;
}

// Compares two elements' leaves, naming a differing one without printing whole pictures.
void expectSameLeaves(const std::map<QString, QByteArray> &got, const std::map<QString, QByteArray> &want)
{
    // Comparing the sizes catches extra leaves on the loaded side; the loop below catches missing
    // and differing ones.
    EXPECT_EQ(got.size(), want.size());
    for (const auto &[path, value] : want) {
        const auto it = got.find(path);
        if (it == got.end()) {
            ADD_FAILURE() << "missing " << path.toStdString();
            continue;
        }
        // Only the first 80 bytes of each side are printed, which keeps an encoded picture from
        // flooding the log.
        EXPECT_TRUE(it->second == value)
            << path.toStdString() << ": " << it->second.left(80).toStdString() << " instead of " << value.left(80).toStdString();
    }
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so callers cannot tell a missing file
    // from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a scheme ini directly: Count comes from the number of names, so a test can name more
// pages than the page files it writes.
void writeScheme(const QString &ini, const QStringList &names, int index)
{
    IniFile f(ini);
    f.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Count"), int(names.size()));
    f.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Index"), index);
    for (int i = 0; i < names.size(); ++i)
        f.WriteString(QStringLiteral("Page%1").arg(i), QStringLiteral("Name"), names[i]);
    // The test then loads the ini through the frame, so the values are written out here, before
    // the caller goes on.
    f.UpdateFile();
}

void writeFile(const QString &path, const QByteArray &data)
{
    // Parent folders are made first, so a test can write a page file into a folder that no save
    // has made yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A fatal assertion in this helper returns only from the helper. The Truncate flag lets a loop
    // rewrite the same page file with new content.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// The two labels differ in Top and Caption; tests tell them apart by caption through captionAt.
const QByteArray kLabelA = "object TRzLabel\n  Left=10\n  Top=20\n  Width=100\n  Height=30\n  Caption=A\nend\n";
const QByteArray kLabelB = "object TRzLabel\n  Left=10\n  Top=60\n  Width=100\n  Height=30\n  Caption=B\nend\n";

QString captionAt(TSchemeFrame *f, int page, int element)
{
    // qobject_cast yields null for elements that are not caption elements, so a failed comparison
    // prints a placeholder instead of dereferencing null.
    auto *l = qobject_cast<Decor::TCaptionElement *>(f->Page(page)->Elements[size_t(element)].Widget.data());
    return l ? l->Caption() : QStringLiteral("<not a label>");
}

}  // namespace

TEST(SchemeFiles, EveryStoredPropertyComesBackThroughSaveLoadAndUndo)
{
    // Each class with every stored part at its declared default, at the value the palette
    // gave it, and at other values.
    enum Values { Declared, AsPlaced, Other };
    // Each pass starts from a fresh home, so files and settings from one pass cannot affect the
    // next.
    for (const Values values : {Declared, AsPlaced, Other}) {
        SCOPED_TRACE(values == Declared ? "declared defaults" : values == AsPlaced ? "as placed" : "other values");
        SchemeTestHome t;
        TSchemeFrame *f = t.frame;
        // One page holds one element of every class.
        f->Button_SchemeTabAddClick();
        std::vector<std::map<QString, QByteArray>> expected;
        // Salt starts at 1 and rises by one per class, so no two classes get the same "other"
        // values.
        int salt = 1;
        for (const ElementClass &cls : ElementClasses()) {
            SCOPED_TRACE(cls.ClassName.toStdString());
            // Every class is placed at the same spot through its palette tag.
            QWidget *w = t.Place(cls.PaletteTag, 0, 0);
            ASSERT_TRUE(w);
            for (const StoredProperty &sp : cls.Properties)
                for (const PropertyLeaf &leaf : ObjectLeaves(w, sp.Name)) {
                    // Align moves the element by the page's layout: it has a test of its own.
                    if (values == AsPlaced || !leaf.Writable || leaf.Kind == LeafKind::Unsupported ||
                        leaf.Path == QLatin1String("Align"))
                        continue;
                    const QVariant def = defaultOf(w, sp, leaf.Path);
                    // In the Declared pass, leaves without a declared default keep their placed
                    // value.
                    if (values == Declared && !def.isValid())
                        continue;
                    // Only the Declared pass needs a valid def; otherValue also accepts an invalid
                    // one and then avoids only the current value.
                    const QVariant v = values == Declared ? def : otherValue(leaf, def, salt);
                    // A false result names the leaf that the element refused.
                    EXPECT_TRUE(WriteObjectLeaf(w, leaf.Path, v)) << leaf.Path.toStdString();
                }
            // Min is set before Max and Pos, so the set-point 170 lies inside 150 .. 200 when it
            // is written.
            if (values == Other && cls.ClassName == QLatin1String("TZarvi_Slider1")) {
                // A set-point outside a new slider's 0 .. 100.
                w->setProperty("Min", 150);
                w->setProperty("Max", 200);
                w->setProperty("Pos", 170);
            }
            // The snapshot taken after all writes is the expectation; it is matched by index to
            // the loaded elements below.
            expected.push_back(storedLeaves(cls, w));
            ++salt;
        }
        const QString ini = t.SchemePath(QStringLiteral("all.ini"));
        ASSERT_TRUE(f->SaveSchemeFile(ini));
        // Only this pass writes the non-ASCII text, so only here is the page file searched for its
        // raw UTF-8 bytes.
        if (values == Other) {
            EXPECT_TRUE(readAll(f->SchemePageFolder(ini) + QStringLiteral("Page0.sch")).contains("Насос «№"))
                << "texts are stored as UTF-8";
        }
        // The pages are cleared before the load, so the loaded page is the only one.
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        EXPECT_TRUE(f->LoadSkipped.isEmpty()) << f->LoadSkipped.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(f->PageCount(), 1);
        // The element list is copied, so the indexes keep the loaded order while removing and
        // undoing reorder the live list.
        const auto elements = f->Page(0)->Elements;
        ASSERT_EQ(elements.size(), ElementClasses().size());
        for (size_t i = 0; i < elements.size(); ++i) {
            const ElementClass &cls = *elements[i].Class;
            SCOPED_TRACE(cls.ClassName.toStdString());
            // Elements load in the order they were placed, which is the order of ElementClasses.
            EXPECT_EQ(cls.ClassName, ElementClasses()[i].ClassName) << "creation order";
            expectSameLeaves(storedLeaves(cls, elements[i].Widget), expected[i]);

            // Removed and brought back by the journal: the same again, but for the live
            // state that the binding after a restore gives an unbound widget.
            f->RemoveElement(elements[i].Widget);
            // Undo brings the element back at the end of the page's list, which is why the check
            // below reads back().
            f->JournalUndo();
            ASSERT_EQ(f->Page(0)->Elements.back().Class, &cls);
            auto got = storedLeaves(cls, f->Page(0)->Elements.back().Widget);
            auto want = expected[i];
            // State and Pos are removed from both sides before comparing, so only the stored
            // values count.
            for (const char *live : {"State", "Pos"}) {
                got.erase(QString::fromLatin1(live));
                want.erase(QString::fromLatin1(live));
            }
            expectSameLeaves(got, want);
        }
    }
}

TEST(SchemeFiles, RecordsThatLeaveDefaultsOutComeBackAsTheyWereSaved)
{
    // Earlier versions left out what equalled its declared default (0, false, empty): a
    // widget bound to register 0 and a slider with the maximum 0 keep them.
    SchemeTestHome t;
    // The page file names only some keys: the sensor has no RegID or BackColorNormal, the slider
    // has no RegRD or Max, and the channel has no CaptionBackColor or CaptionText.
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("earlier.ini"));
    writeScheme(ini, {"p"}, 0);
    // The page folder "earlier/" is the one SchemePageFolder derives from earlier.ini.
    writeFile(SchemeDir + QStringLiteral("earlier/Page0.sch"),
              "object TZarvi_Sensor1\n  Left=10\n  Top=10\n  Width=80\n  Height=45\n  DomName=Boiler\n"
              "  DevName=Pump\n  RegName=Level\n  DBID_DOM=3\n  DBID_DEV=4\nend\n"
              "object TZarvi_Slider1\n  Left=10\n  Top=60\n  Width=150\n  Height=80\n  DomName=Boiler\n"
              "  DevName=Pump\n  RegName=Set\n  DBID_DOM=3\n  DBID_DEV=4\n  RegID=-1\n  RegWR=7\n"
              "  Min=-40\n  Pos=-1\nend\n"
              "object TZarvi_Channel1\n  Left=10\n  Top=150\n  Width=98\n  Height=48\n  DBID_DOM=-1\n"
              "  DBID_DEV=-1\n  DBID_CHN=-1\n  CaptionWidth=35\n  CaptionFontColor=16711680\n"
              "  CaptionFontHeight=18\n  ValueBackColorNormal=12639424\n  ValueBackColorAccident=65535\n"
              "  ValueFontColorNormal=32768\n  ValueFontColorAccident=255\n  ValueFontHeight=26\nend\n");
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    EXPECT_TRUE(f->LoadSkipped.isEmpty()) << f->LoadSkipped.join(QLatin1Char('\n')).toStdString();
    const auto &e = f->Page(0)->Elements;
    ASSERT_EQ(e.size(), 3u);
    // Each case pairs an element index and a property with its expected value. A key absent from
    // the file is expected as 0 or an empty text, and a key present is expected as written, e.g.
    // RegWR 7 and DBID_CHN -1.
    struct Case {
        size_t element;
        const char *prop;
        QVariant value;
    } cases[] = {
        {0, "RegID", 0},
        {0, "BackColorNormal", 0},
        {1, "RegRD", 0},
        {1, "RegWR", 7},
        {1, "Max", 0},
        {1, "Min", -40},
        {2, "CaptionBackColor", 0},
        {2, "CaptionText", QString()},
        {2, "DBID_CHN", -1},
        {2, "ValueFontHeight", 26},
    };
    for (const Case &c : cases)
        EXPECT_EQ(e[c.element].Widget->property(c.prop), c.value) << c.element << " " << c.prop;
}

TEST(SchemeFiles, IniAndPageFolder)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    // The first page gets two labels with an animation between them; palette tag 3 makes a
    // TRzLabel and tag 1 a TRzAnimator, as the class check after the load shows.
    f->Button_SchemeTabAddClick();
    ASSERT_TRUE(t.Place(3, 10, 10));
    ASSERT_TRUE(t.Place(1, 200, 10));  // an animation between two labels
    ASSERT_TRUE(t.Place(3, 10, 100));
    f->Button_SchemeTabAddClick();
    // The second page is renamed through the name field; the third page, added next, gets a
    // default caption.
    f->LEdit_NameTabSheet->setText(QStringLiteral("Котельная"));
    f->Button_SchemeTabAddClick();  // an empty page
    // The second page is made active, so the ini's Index must be 1.
    f->RzPageControl_Scheme->setCurrentIndex(1);
    const QString ini = t.SchemePath(QStringLiteral("plant.ini"));
    ASSERT_TRUE(f->SaveSchemeFile(ini));

    IniFile saved(ini);
    // Defaults of -9 make a missing key fail instead of matching.
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Pages"), QStringLiteral("Count"), -9), 3);
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Pages"), QStringLiteral("Index"), -9), 1);
    EXPECT_EQ(saved.ReadString(QStringLiteral("Page1"), QStringLiteral("Name"), QString()), QStringLiteral("Котельная"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QFileInfo(SchemeDir + QStringLiteral("plant/Page%1.sch").arg(i)).isFile()) << i;
    EXPECT_TRUE(readAll(SchemeDir + QStringLiteral("plant/Page2.sch")).isEmpty()) << "an empty page, an empty file";
    IniFile settings(SettingsIniPath);
    // The settings record the scheme by its file name, not by its full path.
    EXPECT_EQ(settings.ReadString(QStringLiteral("Scheme"), QStringLiteral("File"), QString()), QStringLiteral("plant.ini"));
    // No file with the temporary suffix may remain in the page folder after the save.
    EXPECT_TRUE(QDir(SchemeDir + QStringLiteral("plant")).entryList({QStringLiteral("*.XXXXXX")}, QDir::Files).isEmpty())
        << "no temporary file is left";

    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    // The default caption numbers skip the renamed page, so the third page is still number 2.
    EXPECT_EQ(TabCaptions(f), (QStringList{"Вкладка 1", "Котельная", "Вкладка 2"})) << "the renamed page's number was free";
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 1);
    EXPECT_EQ(ClassesOf(f->Page(0)), (QStringList{"TRzLabel", "TRzAnimator", "TRzLabel"}));
    EXPECT_EQ(f->Page(0)->Elements[2].Widget->pos(), QPoint(10, 100));
    EXPECT_TRUE(f->Page(2)->Elements.empty());
    // After the load the name field shows the active page's name.
    EXPECT_EQ(f->LEdit_NameTabSheet->text(), QStringLiteral("Котельная"));
}

TEST(SchemeFiles, PageFolderNames)
{
    struct Case {
        const char *ini;
        const char *folder;
    };
    // Each case maps an ini path to the expected page folder. Only a lower-case ".ini" ending is
    // replaced by a folder; "Plant.INI" and "plant.cfg" get ".pages" added instead.
    const Case cases[] = {
        {"/s/plant.ini", "/s/plant/"},
        {"/s/a.ini.d/s.ini", "/s/a.d/s/"},
        // A file and its page folder cannot share a name: a scheme without ".ini" gets ".pages".
        {"/s/plant.cfg", "/s/plant.cfg.pages/"},
        {"/s/Plant.INI", "/s/Plant.INI.pages/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TSchemeFrame::SchemePageFolder(QString::fromLatin1(c.ini)), QString::fromLatin1(c.folder));

    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    // The two unusual names are saved and loaded for real; mkpath makes the folder "a.ini.d" that
    // holds the ini itself.
    for (const QString &name : {QStringLiteral("plant.cfg"), QStringLiteral("a.ini.d/s.ini")}) {
        SCOPED_TRACE(name.toStdString());
        QDir().mkpath(QFileInfo(t.SchemePath(name)).path());
        f->ClearSchemePages();
        f->Button_SchemeTabAddClick();
        // Palette tag 2 makes a TShape, the single class expected after the load.
        ASSERT_TRUE(t.Place(2, 3, 4));
        ASSERT_TRUE(f->SaveSchemeFile(t.SchemePath(name)));
        EXPECT_TRUE(QFileInfo(f->SchemePageFolder(t.SchemePath(name)) + QStringLiteral("Page0.sch")).isFile());
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(t.SchemePath(name)));
        ASSERT_EQ(f->PageCount(), 1);
        EXPECT_EQ(ClassesOf(f->Page(0)), QStringList{"TShape"});
    }
    // The folder "a.d/s" expected for "a.ini.d/s.ini" holds the page file written by the save.
    EXPECT_TRUE(QFileInfo(SchemeDir + QStringLiteral("a.d/s/Page0.sch")).isFile());
}

TEST(SchemeFiles, MissingPageFilesAndTheActiveIndex)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("gaps.ini"));
    struct Case {
        int index;
        int active;
    };
    // "Index" 5 of 3 pages, -1 (none was active), 1.
    const Case cases[] = {{5, 0}, {-1, 0}, {1, 1}};
    for (const Case &c : cases) {
        // Four names give Count 4. Page1 has no file, Page3 is empty, Page4 lies beyond Count, and
        // Page01 is not a name the load looks for.
        writeScheme(ini, {"first", "second", "third", "fourth"}, c.index);
        writeFile(SchemeDir + QStringLiteral("gaps/Page0.sch"), kLabelA);
        writeFile(SchemeDir + QStringLiteral("gaps/Page2.sch"), kLabelB);
        writeFile(SchemeDir + QStringLiteral("gaps/Page3.sch"), QByteArray());
        writeFile(SchemeDir + QStringLiteral("gaps/Page4.sch"), kLabelA);   // beyond Count: never read
        writeFile(SchemeDir + QStringLiteral("gaps/Page01.sch"), kLabelA);  // not a name the save writes
        // All files are rewritten before each load, and each load starts from no pages.
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        // The missing Page1 removes "second", while the empty Page3 still makes the tab "fourth".
        EXPECT_EQ(TabCaptions(f), (QStringList{"first", "third", "fourth"})) << "a missing page file is skipped";
        // Tab 1 comes from Page2.sch, which holds the label captioned B.
        EXPECT_EQ(captionAt(f, 1, 0), QStringLiteral("B"));
        EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), c.active) << "Index " << c.index;
        EXPECT_TRUE(f->LoadSkipped.isEmpty());
    }
    // The boxes are never cleared in this test, so all three loads together showed no message.
    EXPECT_TRUE(t.boxes.boxes.empty()) << "a missing page says nothing";
    f->ClearSchemePages();
    // A missing ini fails the load and makes no pages.
    EXPECT_FALSE(f->LoadSchemeFile(t.SchemePath(QStringLiteral("none.ini"))));
    EXPECT_EQ(f->PageCount(), 0);
}

TEST(SchemeFiles, ADamagedRecordSkipsOnlyItself)
{
    struct Case {
        const char *name;
        QByteArray middle;
        const char *skipped;  // the class named in the message
    };
    // Each case damages only the middle record, by one fault, between two good labels; the last
    // field is the text the message must contain.
    const Case cases[] = {
        {"unknown class", "object TGauge\n  Left=1\nend\n", "TGauge"},
        {"value that does not parse", "object TShape\n  Left=abc\nend\n", "TShape"},
        {"unknown property", "object TShape\n  Colour=1\nend\n", "TShape"},
        {"bad enumeration key", "object TShape\n  Shape=stStar\nend\n", "TShape"},
        {"absurd size", "object TShape\n  Width=99999999\nend\n", "TShape"},
        {"malformed line", "object TRzButton\n  just words\nend\n", "TRzButton"},
        {"bad escape", "object TRzLabel\n  Caption=a\\qb\nend\n", "TRzLabel"},
        {"picture that is no PNG", "object TImage\n  Picture=aGVsbG8gd29ybGQ=\nend\n", "TImage"},
        {"picture that is no base64", "object TImage\n  Picture=@@@\nend\n", "TImage"},
        {"record without its end", "object TShape\n  Left=1\n", "TShape"},
        {"text that is no record", "\x01\x02garbage \xff\xfe\n more garbage\n", "\x01\x02garbage"},
    };
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("damaged.ini"));
    writeScheme(ini, {"p"}, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.boxes.boxes.clear();
        // The page is label A, then the damaged record, then label B.
        writeFile(SchemeDir + QStringLiteral("damaged/Page0.sch"), kLabelA + c.middle + kLabelB);
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        ASSERT_EQ(f->PageCount(), 1);
        ASSERT_EQ(f->Page(0)->Elements.size(), 2u) << "the records around it are read";
        EXPECT_EQ(captionAt(f, 0, 0), QStringLiteral("A"));
        EXPECT_EQ(captionAt(f, 0, 1), QStringLiteral("B"));
        ASSERT_EQ(f->LoadSkipped.size(), 1);
        // The message starts with a fixed prefix and then names the record's class, or for text
        // that is no record, the start of its line.
        EXPECT_TRUE(f->LoadSkipped[0].startsWith(QStringLiteral("Component download failed - ")));
        EXPECT_TRUE(f->LoadSkipped[0].contains(QString::fromUtf8(c.skipped).simplified()))
            << f->LoadSkipped[0].toStdString();
        // The skipped record produces one box for the whole load, with the text of LoadSkipped.
        ASSERT_EQ(t.boxes.boxes.size(), 1u) << "one message for the load";
        EXPECT_EQ(t.boxes.boxes[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(t.boxes.boxes[0].text, f->LoadSkipped[0]);
    }
    // The end of a file cut inside the first record keeps nothing of it and says so.
    writeFile(SchemeDir + QStringLiteral("damaged/Page0.sch"), kLabelA + kLabelB.left(30));
    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    EXPECT_EQ(f->Page(0)->Elements.size(), 1u);
    EXPECT_EQ(f->LoadSkipped, QStringList{"Component download failed - TRzLabel"});
}

TEST(SchemeFiles, SaveOverASchemeWithSkippedRecordsAsksFirst)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("s.ini"));
    writeScheme(ini, {"p"}, 0);
    // TFuture is no known class, so the load skips that record and LoadSkipped holds one entry.
    const QByteArray original = kLabelA + "object TFuture\nend\n";
    writeFile(SchemeDir + QStringLiteral("s/Page0.sch"), original);
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    ASSERT_EQ(f->LoadSkipped.size(), 1);
    t.boxes.boxes.clear();
    // Answering No refuses the save, which returns false and leaves the page file byte for byte as
    // it was.
    t.boxes.answer = MsgBox::IdNo;
    EXPECT_FALSE(f->SaveSchemeFile(ini));
    ASSERT_EQ(t.boxes.boxes.size(), 1u);
    EXPECT_EQ(t.boxes.boxes[0].buttons, MsgBox::YesNo);
    EXPECT_EQ(readAll(SchemeDir + QStringLiteral("s/Page0.sch")), original) << "nothing was written";
    // Saving elsewhere asks nothing; saving over it after a yes replaces the file.
    EXPECT_TRUE(f->SaveSchemeFile(t.SchemePath(QStringLiteral("copy.ini"))));
    EXPECT_EQ(t.boxes.boxes.size(), 1u);
    t.boxes.answer = MsgBox::IdYes;
    // After Yes the page file is rewritten from what is shown, without the unknown record.
    EXPECT_TRUE(f->SaveSchemeFile(ini));
    EXPECT_FALSE(readAll(SchemeDir + QStringLiteral("s/Page0.sch")).contains("TFuture"));
    t.boxes.boxes.clear();
    // A second save to the same path asks nothing more.
    EXPECT_TRUE(f->SaveSchemeFile(ini)) << "asked once: the file now holds what is shown";
    EXPECT_TRUE(t.boxes.boxes.empty());
}

TEST(SchemeFiles, AFolderThatCannotBeMadeFailsTheSave)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    {
        // The IniFile object lives in its own block, so it is gone before the frame saves. The old
        // value shows whether a failed save touches the settings.
        IniFile settings(SettingsIniPath);
        settings.WriteString(QStringLiteral("Scheme"), QStringLiteral("File"), QStringLiteral("old.ini"));
    }
    f->Button_SchemeTabAddClick();
    ASSERT_TRUE(t.Place(2, 1, 1));
    // A file stands where the page folder would go.
    writeFile(SchemeDir + QStringLiteral("blocked"), "a file");
    EXPECT_FALSE(f->SaveSchemeFile(t.SchemePath(QStringLiteral("blocked.ini"))));
    ASSERT_EQ(t.boxes.boxes.size(), 1u);
    EXPECT_EQ(t.boxes.boxes[0].icon, MsgBox::Error);
    EXPECT_TRUE(t.boxes.boxes[0].text.contains(QStringLiteral("blocked")));
    // When the folder fails, the ini is not written either.
    EXPECT_FALSE(QFileInfo::exists(t.SchemePath(QStringLiteral("blocked.ini"))));
    // A page file that cannot be written (a folder stands in its place; even root fails).
    QDir().mkpath(SchemeDir + QStringLiteral("occupied/Page0.sch"));
    EXPECT_FALSE(f->SaveSchemeFile(t.SchemePath(QStringLiteral("occupied.ini"))));
    ASSERT_EQ(t.boxes.boxes.size(), 2u);
    EXPECT_TRUE(t.boxes.boxes[1].text.contains(QStringLiteral("Page0.sch")));
    EXPECT_FALSE(QFileInfo::exists(t.SchemePath(QStringLiteral("occupied.ini"))));
    IniFile settings(SettingsIniPath);
    // Both saves failed, so the settings still name old.ini.
    EXPECT_EQ(settings.ReadString(QStringLiteral("Scheme"), QStringLiteral("File"), QString()), QStringLiteral("old.ini"));
}

TEST(SchemeFiles, AlignedElementsShareThePage)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("align.ini"));
    writeScheme(ini, {"p"}, 0);
    // The records give no Left or Top. alTop takes the full width at height 40, and alLeft takes
    // width 30 below it. alClient fills the rest: with a 400 x 300 viewport that is (30, 40, 370,
    // 260).
    writeFile(SchemeDir + QStringLiteral("align/Page0.sch"),
              "object TShape\n  Align=alTop\n  Height=40\nend\n"
              "object TShape\n  Align=alLeft\n  Width=30\nend\n"
              "object TShape\n  Align=alClient\nend\n");
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    // The viewport's size is the area the aligned elements divide.
    const QSize area = f->Page(0)->viewport()->size();
    const auto &e = f->Page(0)->Elements;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].Widget->geometry(), QRect(0, 0, area.width(), 40));
    EXPECT_EQ(e[1].Widget->geometry(), QRect(0, 40, 30, area.height() - 40));
    EXPECT_EQ(e[2].Widget->geometry(), QRect(30, 40, area.width() - 30, area.height() - 40));
}

TEST(SchemeFiles, RaisedElementsReloadInCreationOrder)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    QWidget *first = t.Place(2, 10, 10);
    QWidget *second = t.Place(3, 20, 20);
    ASSERT_TRUE(first && second);
    // The shape at (10, 10) and the label at (20, 20) overlap at (30, 30); raising the shape puts
    // it on top there.
    first->raise();
    EXPECT_EQ(f->ActivePage()->Box()->childAt(30, 30), first);
    const QString ini = t.SchemePath(QStringLiteral("z.ini"));
    ASSERT_TRUE(f->SaveSchemeFile(ini));
    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    // The file keeps creation order, not stacking order, so after the load the shape comes first
    // again.
    EXPECT_EQ(ClassesOf(f->Page(0)), (QStringList{"TShape", "TRzLabel"}));
    EXPECT_EQ(f->Page(0)->Box()->childAt(30, 30), f->Page(0)->Elements[1].Widget) << "the later one on top again";
}

TEST(SchemeFiles, BadInputLoadsWhatItCan)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    // An ini naming 10 000 pages, of which three files exist.
    const QString ini = t.SchemePath(QStringLiteral("huge.ini"));
    {
        IniFile i(ini);
        // Count is 10000, but only Page0, Page5000 and Page9999 get files, and the ini names none
        // of the pages.
        i.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Count"), 10000);
        i.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Index"), 9999);
    }
    writeFile(SchemeDir + QStringLiteral("huge/Page0.sch"), kLabelA);
    writeFile(SchemeDir + QStringLiteral("huge/Page5000.sch"), kLabelB);
    // A picture line of 50 MB that is no picture, between two good records.
    QByteArray big(50 * 1024 * 1024, '\0');
    // With a fixed seed every run gets the same random bytes, which are not a PNG.
    QRandomGenerator rng(7);
    for (qsizetype i = 0; i + 4 <= big.size(); i += 4) {
        const quint32 v = rng.generate();
        memcpy(big.data() + i, &v, 4);
    }
    writeFile(SchemeDir + QStringLiteral("huge/Page9999.sch"),
              kLabelA + "object TImage\n  Picture=" + big.toBase64() + "\nend\n" + kLabelB);
    big.clear();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    // Only the three page files make tabs, and each gets the caption used for a page without a
    // name.
    EXPECT_EQ(TabCaptions(f), (QStringList{"???", "???", "???"}));
    // Index 9999 does not select the third tab: the first one is active.
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 0);
    // Page9999 keeps both labels; the picture record is dropped whole and named once.
    EXPECT_EQ(f->Page(2)->Elements.size(), 2u);
    EXPECT_EQ(f->LoadSkipped, QStringList{"Component download failed - TImage"});

    // Garbage only: nothing is made, everything is named once, and the message stays short.
    QByteArray garbage;
    // The 40 records alternate: even i writes Left=1, which loads, and odd i writes Left=x, which
    // fails. Each record is followed by a noise line, so 20 elements load and 20 records plus 40
    // lines are named, 60 in all.
    for (int i = 0; i < 40; ++i)
        garbage += "object TShape\n  Left=" + QByteArray(i % 2 ? "x" : "1") + "\nend\n" + "noise " +
                   QByteArray::number(i) + "\n";
    writeFile(SchemeDir + QStringLiteral("huge/Page0.sch"), garbage);
    QFile::remove(SchemeDir + QStringLiteral("huge/Page9999.sch"));
    t.boxes.boxes.clear();
    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    EXPECT_EQ(f->Page(0)->Elements.size(), 20u);
    EXPECT_EQ(f->LoadSkipped.size(), 60);
    ASSERT_EQ(t.boxes.boxes.size(), 1u);
    // Although 60 entries are named, the box text has at most 21 line breaks.
    EXPECT_LE(t.boxes.boxes[0].text.count(QLatin1Char('\n')), 21);
}

TEST(SchemeFiles, APageOfHugePicturesLoadsWithinItsBudget)
{
    // 20 pictures of 7000 x 7000 (a page file of about 5 MB) would take 3.9 GB once
    // decoded: the pictures beyond the page's budget are left out and named.
    QImage plain(7000, 7000, QImage::Format_ARGB32);
    plain.fill(qRgba(30, 120, 200, 255));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(plain.save(&buffer, "PNG"));
    }
    plain = QImage();
    // Each decoded picture takes 7000 x 7000 x 4 = 196,000,000 bytes; fit is the budget divided by
    // that, rounded down, and must lie between 1 and 19.
    const qint64 perPicture = 7000LL * 7000 * 4;
    const int fit = int(kSchemePictureBudget / perPicture);
    ASSERT_GE(fit, 1);
    ASSERT_LT(fit, 20);
    QByteArray page;
    // Twenty records differ only in Left, i * 10, so a message can be tied to its picture by
    // position.
    for (int i = 0; i < 20; ++i)
        page += "object TImage\n  Left=" + QByteArray::number(i * 10) + "\n  Top=5\n  Width=50\n  Height=50\n"
                "  Picture=" + png.toBase64() + "\nend\n";
    // A label after the pictures shows that reading goes on past them.
    page += kLabelA;
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("photos.ini"));
    writeScheme(ini, {"Фото"}, 0);
    writeFile(SchemeDir + QStringLiteral("photos/Page0.sch"), page);
    // The buffers are freed before the load, so they do not add to the memory the load uses.
    png.clear();
    page.clear();

    ASSERT_TRUE(f->LoadSchemeFile(ini));
    const auto &e = f->Page(0)->Elements;
    ASSERT_EQ(e.size(), 21u) << "every element is made";
    for (size_t i = 0; i < 20; ++i) {
        const QImage picture = e[i].Widget->property("Picture").value<QImage>();
        // The first fit pictures keep their full size; each later element is still made at its
        // position with an empty picture.
        EXPECT_EQ(picture.size(), i < size_t(fit) ? QSize(7000, 7000) : QSize(0, 0)) << i;
        EXPECT_EQ(e[i].Widget->pos(), QPoint(int(i) * 10, 5));
    }
    EXPECT_EQ(captionAt(f, 0, 20), QStringLiteral("A"));
    ASSERT_EQ(f->LoadSkipped.size(), 20 - fit);
    // The first picture left out is number fit, so its position is (fit * 10, 5).
    EXPECT_EQ(f->LoadSkipped[0],
              QStringLiteral("Рисунок 7000x7000 на странице «Фото» (%1, 5) не загружен: рисунки схемы заняли бы "
                             "больше 256 МБ памяти.")
                  .arg(fit * 10));
    ASSERT_EQ(t.boxes.boxes.size(), 1u) << "one message for the load";
    // Saving over it would lose the pictures: it asks first.
    t.boxes.answer = MsgBox::IdNo;
    EXPECT_FALSE(f->SaveSchemeFile(ini));
}

TEST(SchemeFiles, ThePicturesOfAllPagesShareOneBudget)
{
    // A picture on each of six pages, each well within the budget, together beyond it:
    // the pages read first keep theirs, the later ones are left out and named, and a
    // load after it starts with the whole budget again.
    constexpr int side = 300;
    // Each picture takes 300 x 300 x 4 = 360,000 bytes: two take 720,000 and fit within 1,048,576,
    // while three would take 1,080,000.
    const qint64 perPicture = qint64(side) * side * 4;
    QImage plain(side, side, QImage::Format_ARGB32);
    plain.fill(qRgba(200, 120, 30, 255));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(plain.save(&buffer, "PNG"));
    }
    const qint64 budget = 1024 * 1024;
    const int fit = int(budget / perPicture);
    ASSERT_EQ(fit, 2);
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    // The budget is lowered for this frame only, so small pictures can exceed it.
    f->SetPictureBudget(budget);
    const QString ini = t.SchemePath(QStringLiteral("plant.ini"));
    const QStringList names = {"P1", "P2", "P3", "P4", "P5", "P6"};
    writeScheme(ini, names, 0);
    // Every page file holds a picture at (7, 9) followed by label A.
    for (int i = 0; i < names.size(); ++i)
        writeFile(SchemeDir + QStringLiteral("plant/Page%1.sch").arg(i),
                  "object TImage\n  Left=7\n  Top=9\n  Width=50\n  Height=50\n  Picture=" + png.toBase64() + "\nend\n" +
                      kLabelA);
    // The second load must give the same result as the first, which shows the budget starts afresh
    // with each load.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        t.boxes.boxes.clear();
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        ASSERT_EQ(f->PageCount(), int(names.size()));
        QStringList want;
        for (int i = 0; i < names.size(); ++i) {
            const auto &e = f->Page(i)->Elements;
            ASSERT_EQ(e.size(), 2u) << "every element is made";
            const QImage picture = e[0].Widget->property("Picture").value<QImage>();
            EXPECT_EQ(picture.size(), i < fit ? QSize(side, side) : QSize(0, 0)) << i;
            EXPECT_EQ(captionAt(f, i, 1), QStringLiteral("A"));
            // Pages 3 to 6 lose their picture; the messages follow page order and name each page
            // and the picture's position.
            if (i >= fit)
                want << QStringLiteral("Рисунок 300x300 на странице «%1» (7, 9) не загружен: рисунки схемы заняли бы "
                                       "больше 1 МБ памяти.")
                            .arg(names[i]);
        }
        EXPECT_EQ(f->LoadSkipped, want);
        // Four pictures are left out, yet the load shows only one box.
        ASSERT_EQ(t.boxes.boxes.size(), 1u) << "one message for the load";
    }
}
