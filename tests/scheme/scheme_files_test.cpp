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

// A value of a leaf's kind different from the current one and from the declared default
// (a value equal to the default is not stored and comes back as the constructor made it).
QVariant otherValue(const PropertyLeaf &leaf, const QVariant &def, int salt)
{
    const QString last = leaf.Path.section(QLatin1Char('.'), -1);
    switch (leaf.Kind) {
    case LeafKind::Bool:
        return def.isValid() && leaf.Value.toBool() != def.toBool() ? leaf.Value : QVariant(!leaf.Value.toBool());
    case LeafKind::Int:
        if (leaf.Path == QLatin1String("Left") || leaf.Path == QLatin1String("Top"))
            return 30 + salt;
        if (leaf.Path == QLatin1String("Width") || leaf.Path == QLatin1String("Height"))
            return 77 + salt;
        return leaf.Value.toInt() + 3 == def.toInt() ? leaf.Value.toInt() + 4 : leaf.Value.toInt() + 3;
    case LeafKind::Colour:
        return (0x102030 + salt * 0x010101) & 0xFFFFFF;
    case LeafKind::Double:
        return leaf.Value.toDouble() + 1.5;
    case LeafKind::Text:
        return QStringLiteral("Насос «№%1» = 5\\ \t%2").arg(salt).arg(last);
    case LeafKind::Enum: {
        const int current = leaf.Value.toInt();
        for (int i = 0; i < leaf.Enum.keyCount(); ++i)
            if (leaf.Enum.value(i) != current && (!def.isValid() || leaf.Enum.value(i) != def.toInt()))
                return leaf.Enum.value(i);
        return current;
    }
    case LeafKind::Image: {
        QImage img(6 + salt, 5, QImage::Format_ARGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgba(x * 40, y * 50, salt * 10, 200));
        return img;
    }
    case LeafKind::Unsupported:
        break;
    }
    return leaf.Value;
}

// The declared default of a leaf, when the class declares one.
QVariant defaultOf(const QObject *o, const StoredProperty &sp, const QString &path)
{
    if (!sp.Default.isValid())
        return {};
    const QMetaProperty mp = o->metaObject()->property(o->metaObject()->indexOfProperty(sp.Name.constData()));
    for (const PropertyLeaf &d : PropertyLeaves(mp, sp.Default))
        if (d.Path == path)
            return d.Value;
    return {};
}

// Every stored leaf of an element, by path, as text for comparison.
std::map<QString, QByteArray> storedLeaves(const ElementClass &cls, const QObject *o)
{
    std::map<QString, QByteArray> out;
    for (const StoredProperty &sp : cls.Properties)
        for (const PropertyLeaf &leaf : ObjectLeaves(o, sp.Name))
            if (leaf.Kind != LeafKind::Unsupported)
                out[leaf.Path] = EncodeLeaf(leaf.Kind, leaf.Enum, leaf.Value);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeScheme(const QString &ini, const QStringList &names, int index)
{
    IniFile f(ini);
    f.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Count"), int(names.size()));
    f.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Index"), index);
    for (int i = 0; i < names.size(); ++i)
        f.WriteString(QStringLiteral("Page%1").arg(i), QStringLiteral("Name"), names[i]);
    f.UpdateFile();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

const QByteArray kLabelA = "object TRzLabel\n  Left=10\n  Top=20\n  Width=100\n  Height=30\n  Caption=A\nend\n";
const QByteArray kLabelB = "object TRzLabel\n  Left=10\n  Top=60\n  Width=100\n  Height=30\n  Caption=B\nend\n";

QString captionAt(TSchemeFrame *f, int page, int element)
{
    auto *l = qobject_cast<Decor::TCaptionElement *>(f->Page(page)->Elements[size_t(element)].Widget.data());
    return l ? l->Caption() : QStringLiteral("<not a label>");
}

}  // namespace

TEST(SchemeFiles, EveryClassWithEveryStoredPropertyRoundTrips)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    std::vector<std::map<QString, QByteArray>> expected;
    int salt = 1;
    for (const ElementClass &cls : ElementClasses()) {
        SCOPED_TRACE(cls.ClassName.toStdString());
        QWidget *w = t.Place(cls.PaletteTag, 0, 0);
        ASSERT_TRUE(w);
        // Each stored part of each property set to a value other than the one it has.
        for (const StoredProperty &sp : cls.Properties)
            for (const PropertyLeaf &leaf : ObjectLeaves(w, sp.Name)) {
                // Align moves the element by the page's layout: it has a test of its own.
                if (leaf.Writable && leaf.Kind != LeafKind::Unsupported && leaf.Path != QLatin1String("Align")) {
                    EXPECT_TRUE(WriteObjectLeaf(w, leaf.Path, otherValue(leaf, defaultOf(w, sp, leaf.Path), salt)))
                        << leaf.Path.toStdString();
                }
            }
        expected.push_back(storedLeaves(cls, w));
        ++salt;
    }
    const QString ini = t.SchemePath(QStringLiteral("all.ini"));
    ASSERT_TRUE(f->SaveSchemeFile(ini));
    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    EXPECT_TRUE(f->LoadSkipped.isEmpty()) << f->LoadSkipped.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(f->PageCount(), 1);
    const auto &elements = f->Page(0)->Elements;
    ASSERT_EQ(elements.size(), ElementClasses().size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementClass &cls = *elements[i].Class;
        SCOPED_TRACE(cls.ClassName.toStdString());
        EXPECT_EQ(cls.ClassName, ElementClasses()[i].ClassName) << "creation order";
        const auto got = storedLeaves(cls, elements[i].Widget);
        for (const auto &[path, value] : expected[i]) {
            const auto it = got.find(path);
            ASSERT_NE(it, got.end()) << path.toStdString();
            EXPECT_EQ(it->second.left(200), value.left(200)) << path.toStdString();
        }
    }
    EXPECT_TRUE(readAll(f->SchemePageFolder(ini) + QStringLiteral("Page0.sch")).contains("Насос «№"))
        << "texts are stored as UTF-8";
}

TEST(SchemeFiles, DefaultsAreLeftOut)
{
    SchemeTestHome t;
    t.frame->Button_SchemeTabAddClick();
    QWidget *shape = t.Place(2, 5, 6);
    ASSERT_TRUE(shape);
    const QByteArray record = WriteElementRecord(*FindElementClass(QStringLiteral("TShape")), shape);
    EXPECT_EQ(record, "object TShape\n  Left=5\n  Top=6\n  Width=65\n  Height=65\nend\n");
    QWidget *label = t.Place(3, 5, 6);
    qobject_cast<Decor::TRzLabel *>(label)->SetCaption(QString());
    const QByteArray labelRecord = WriteElementRecord(*FindElementClass(QStringLiteral("TRzLabel")), label);
    EXPECT_FALSE(labelRecord.contains("Caption")) << "an empty text is not written";
    EXPECT_TRUE(labelRecord.contains("Font.Size=18"));
    EXPECT_FALSE(labelRecord.contains("Font.Name")) << "a part equal to its default is not written";
}

TEST(SchemeFiles, IniAndPageFolder)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    f->Button_SchemeTabAddClick();
    ASSERT_TRUE(t.Place(3, 10, 10));
    ASSERT_TRUE(t.Place(1, 200, 10));  // an animation between two labels
    ASSERT_TRUE(t.Place(3, 10, 100));
    f->Button_SchemeTabAddClick();
    f->LEdit_NameTabSheet->setText(QStringLiteral("Котельная"));
    f->Button_SchemeTabAddClick();  // an empty page
    f->RzPageControl_Scheme->setCurrentIndex(1);
    const QString ini = t.SchemePath(QStringLiteral("plant.ini"));
    ASSERT_TRUE(f->SaveSchemeFile(ini));

    IniFile saved(ini);
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Pages"), QStringLiteral("Count"), -9), 3);
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Pages"), QStringLiteral("Index"), -9), 1);
    EXPECT_EQ(saved.ReadString(QStringLiteral("Page1"), QStringLiteral("Name"), QString()), QStringLiteral("Котельная"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QFileInfo(SchemeDir + QStringLiteral("plant/Page%1.sch").arg(i)).isFile()) << i;
    EXPECT_TRUE(readAll(SchemeDir + QStringLiteral("plant/Page2.sch")).isEmpty()) << "an empty page, an empty file";
    IniFile settings(SettingsIniPath);
    EXPECT_EQ(settings.ReadString(QStringLiteral("Scheme"), QStringLiteral("File"), QString()), QStringLiteral("plant.ini"));
    EXPECT_TRUE(QDir(SchemeDir + QStringLiteral("plant")).entryList({QStringLiteral("*.XXXXXX")}, QDir::Files).isEmpty())
        << "no temporary file is left";

    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    EXPECT_EQ(TabCaptions(f), (QStringList{"Вкладка 1", "Котельная", "Вкладка 2"})) << "the renamed page's number was free";
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 1);
    EXPECT_EQ(ClassesOf(f->Page(0)), (QStringList{"TRzLabel", "TRzAnimator", "TRzLabel"}));
    EXPECT_EQ(f->Page(0)->Elements[2].Widget->pos(), QPoint(10, 100));
    EXPECT_TRUE(f->Page(2)->Elements.empty());
    EXPECT_EQ(f->LEdit_NameTabSheet->text(), QStringLiteral("Котельная"));
}

TEST(SchemeFiles, PageFolderNames)
{
    struct Case {
        const char *ini;
        const char *folder;
    };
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
    for (const QString &name : {QStringLiteral("plant.cfg"), QStringLiteral("a.ini.d/s.ini")}) {
        SCOPED_TRACE(name.toStdString());
        QDir().mkpath(QFileInfo(t.SchemePath(name)).path());
        f->ClearSchemePages();
        f->Button_SchemeTabAddClick();
        ASSERT_TRUE(t.Place(2, 3, 4));
        ASSERT_TRUE(f->SaveSchemeFile(t.SchemePath(name)));
        EXPECT_TRUE(QFileInfo(f->SchemePageFolder(t.SchemePath(name)) + QStringLiteral("Page0.sch")).isFile());
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(t.SchemePath(name)));
        ASSERT_EQ(f->PageCount(), 1);
        EXPECT_EQ(ClassesOf(f->Page(0)), QStringList{"TShape"});
    }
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
        writeScheme(ini, {"first", "second", "third", "fourth"}, c.index);
        writeFile(SchemeDir + QStringLiteral("gaps/Page0.sch"), kLabelA);
        writeFile(SchemeDir + QStringLiteral("gaps/Page2.sch"), kLabelB);
        writeFile(SchemeDir + QStringLiteral("gaps/Page3.sch"), QByteArray());
        writeFile(SchemeDir + QStringLiteral("gaps/Page4.sch"), kLabelA);   // beyond Count: never read
        writeFile(SchemeDir + QStringLiteral("gaps/Page01.sch"), kLabelA);  // not a name the save writes
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        EXPECT_EQ(TabCaptions(f), (QStringList{"first", "third", "fourth"})) << "a missing page file is skipped";
        EXPECT_EQ(captionAt(f, 1, 0), QStringLiteral("B"));
        EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), c.active) << "Index " << c.index;
        EXPECT_TRUE(f->LoadSkipped.isEmpty());
    }
    EXPECT_TRUE(t.boxes.boxes.empty()) << "a missing page says nothing";
    f->ClearSchemePages();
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
        writeFile(SchemeDir + QStringLiteral("damaged/Page0.sch"), kLabelA + c.middle + kLabelB);
        f->ClearSchemePages();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        ASSERT_EQ(f->PageCount(), 1);
        ASSERT_EQ(f->Page(0)->Elements.size(), 2u) << "the records around it are read";
        EXPECT_EQ(captionAt(f, 0, 0), QStringLiteral("A"));
        EXPECT_EQ(captionAt(f, 0, 1), QStringLiteral("B"));
        ASSERT_EQ(f->LoadSkipped.size(), 1);
        EXPECT_TRUE(f->LoadSkipped[0].startsWith(QStringLiteral("Component download failed - ")));
        EXPECT_TRUE(f->LoadSkipped[0].contains(QString::fromUtf8(c.skipped).simplified()))
            << f->LoadSkipped[0].toStdString();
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
    const QByteArray original = kLabelA + "object TFuture\nend\n";
    writeFile(SchemeDir + QStringLiteral("s/Page0.sch"), original);
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    ASSERT_EQ(f->LoadSkipped.size(), 1);
    t.boxes.boxes.clear();
    t.boxes.answer = MsgBox::IdNo;
    EXPECT_FALSE(f->SaveSchemeFile(ini));
    ASSERT_EQ(t.boxes.boxes.size(), 1u);
    EXPECT_EQ(t.boxes.boxes[0].buttons, MsgBox::YesNo);
    EXPECT_EQ(readAll(SchemeDir + QStringLiteral("s/Page0.sch")), original) << "nothing was written";
    // Saving elsewhere asks nothing; saving over it after a yes replaces the file.
    EXPECT_TRUE(f->SaveSchemeFile(t.SchemePath(QStringLiteral("copy.ini"))));
    EXPECT_EQ(t.boxes.boxes.size(), 1u);
    t.boxes.answer = MsgBox::IdYes;
    EXPECT_TRUE(f->SaveSchemeFile(ini));
    EXPECT_EQ(readAll(SchemeDir + QStringLiteral("s/Page0.sch")), kLabelA);
    t.boxes.boxes.clear();
    EXPECT_TRUE(f->SaveSchemeFile(ini)) << "asked once: the file now holds what is shown";
    EXPECT_TRUE(t.boxes.boxes.empty());
}

TEST(SchemeFiles, AFolderThatCannotBeMadeFailsTheSave)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    {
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
    EXPECT_FALSE(QFileInfo::exists(t.SchemePath(QStringLiteral("blocked.ini"))));
    // A page file that cannot be written (a folder stands in its place; even root fails).
    QDir().mkpath(SchemeDir + QStringLiteral("occupied/Page0.sch"));
    EXPECT_FALSE(f->SaveSchemeFile(t.SchemePath(QStringLiteral("occupied.ini"))));
    ASSERT_EQ(t.boxes.boxes.size(), 2u);
    EXPECT_TRUE(t.boxes.boxes[1].text.contains(QStringLiteral("Page0.sch")));
    EXPECT_FALSE(QFileInfo::exists(t.SchemePath(QStringLiteral("occupied.ini"))));
    IniFile settings(SettingsIniPath);
    EXPECT_EQ(settings.ReadString(QStringLiteral("Scheme"), QStringLiteral("File"), QString()), QStringLiteral("old.ini"));
}

TEST(SchemeFiles, AlignedElementsShareThePage)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("align.ini"));
    writeScheme(ini, {"p"}, 0);
    writeFile(SchemeDir + QStringLiteral("align/Page0.sch"),
              "object TShape\n  Align=alTop\n  Height=40\nend\n"
              "object TShape\n  Align=alLeft\n  Width=30\nend\n"
              "object TShape\n  Align=alClient\nend\n");
    ASSERT_TRUE(f->LoadSchemeFile(ini));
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
    first->raise();
    EXPECT_EQ(f->ActivePage()->Box()->childAt(30, 30), first);
    const QString ini = t.SchemePath(QStringLiteral("z.ini"));
    ASSERT_TRUE(f->SaveSchemeFile(ini));
    f->ClearSchemePages();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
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
        i.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Count"), 10000);
        i.WriteInteger(QStringLiteral("Pages"), QStringLiteral("Index"), 9999);
    }
    writeFile(SchemeDir + QStringLiteral("huge/Page0.sch"), kLabelA);
    writeFile(SchemeDir + QStringLiteral("huge/Page5000.sch"), kLabelB);
    // A picture line of 50 MB that is no picture, between two good records.
    QByteArray big(50 * 1024 * 1024, '\0');
    QRandomGenerator rng(7);
    for (qsizetype i = 0; i + 4 <= big.size(); i += 4) {
        const quint32 v = rng.generate();
        memcpy(big.data() + i, &v, 4);
    }
    writeFile(SchemeDir + QStringLiteral("huge/Page9999.sch"),
              kLabelA + "object TImage\n  Picture=" + big.toBase64() + "\nend\n" + kLabelB);
    big.clear();
    ASSERT_TRUE(f->LoadSchemeFile(ini));
    EXPECT_EQ(TabCaptions(f), (QStringList{"???", "???", "???"}));
    EXPECT_EQ(f->RzPageControl_Scheme->currentIndex(), 0);
    EXPECT_EQ(f->Page(2)->Elements.size(), 2u);
    EXPECT_EQ(f->LoadSkipped, QStringList{"Component download failed - TImage"});

    // Garbage only: nothing is made, everything is named once, and the message stays short.
    QByteArray garbage;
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
    EXPECT_LE(t.boxes.boxes[0].text.count(QLatin1Char('\n')), 21);
}
