// Changes the database engine keeps in the middle of their commit past the window's bound,
// through the main window over the installation's database files (the test hook of
// HeldWrites.h). The window was told the outcome is not known yet and shows the stored
// value; when the engine returns having stored the change after all, the model takes it,
// and so does the panel still showing its object, while what a person is typing there
// stays. The next save of the same row then keeps it. An added domain or device stored
// after all shows in the tree with the selection where the person left it. A change the
// engine did not store after all changes nothing.

#include "core/ConnectKind.h"
#include "tests/shell/HeldWrites.h"
#include "tests/support/Typing.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

struct LateWrite : HeldWrites {
    QLabel *pane() const { return Part<QLabel>(w, "RzStatusPaneLateWrite"); }
    // The engine has returned from the write it kept, and the status bar says so.
    bool settled() const
    {
        return WaitUntil([this] { return !pane()->isHidden(); }, kHeldWriteBound);
    }
    QString lateLine(bool stored, const QString &what) const
    {
        return LangText(QStringLiteral("TZARVI_MAIN"), stored ? QStringLiteral("MsgLateWriteStored") : QStringLiteral("MsgLateWriteNotStored"),
                        QString())
            .arg(what);
    }
    // The key of the device or channel the node shows.
    int keyOf(const QStringList &path) const
    {
        TTreeNode *n = TTreeNode::Of(TreeNodeAt(TreeOf(w), path));
        if (!n)
            return 0;
        if (n->Channel())
            return n->Channel()->ChannelIdx;
        return n->Device() ? n->Device()->DeviceIdx : 0;
    }
    // A field of the panel of the node at path, its tab in front.
    QWidget *fieldOf(TPropertyPanel *panel, const char *name) const
    {
        QWidget *field = panel ? Control(panel, QString::fromLatin1(name)) : nullptr;
        if (field)
            ShowTabOf(panel, field);
        return field;
    }
};

// What the person does while the engine keeps the change.
enum class Meanwhile {
    Nothing,
    TypesThere,   // types into the same field and has not ended the edit when the outcome comes
    ShowsAnother  // has the panel show another object of its kind
};

struct RowCase {
    const char *what;
    QStringList path;    // the object's node
    const char *field;   // edited while the engine keeps the commit
    QString keys;        // typed into it (the edit ended with Enter, a description's by leaving it)
    QString shown;       // what the field shows with the change taken
    const char *column;  // the stored value as text; ? is the object's key
    QString stored;
    const char *later;   // another field of the same row, edited once the outcome is told
    QString laterKeys;
    Meanwhile meanwhile;
    QStringList another;  // ShowsAnother: the other object's node
};

const QString kDeviceRow = QStringLiteral("UPDATE DEVICE, row %1");
const QString kChannelRow = QStringLiteral("UPDATE CHANNELS, row %1");

}  // namespace

// Each row: a save of one field of a device's or a channel's row is refused while the
// engine still commits it, and the engine stores it after all. The model and the panel that
// still shows the object take it without taking what the person types, and the next save of
// the same row (which writes the whole row) keeps it.
TEST_F(LateWrite, AChangeStoredAfterAllIsTakenAndKept)
{
    const RowCase cases[] = {
        {"a device's description", kSerial, "DevDscr", QStringLiteral("north boiler"), QStringLiteral("north boiler"),
         "SELECT DESCRIPTION FROM DEVICE WHERE DEVICE_IDX=?", QStringLiteral("north boiler"), "DevSerial",
         QStringLiteral("SN-2"), Meanwhile::Nothing, {}},
        {"a device's polling period", kDemo, "DevRqstInt", QStringLiteral("95"), QStringLiteral("95"),
         "SELECT CAST(PERIOD_REQUEST AS VARCHAR(12)) FROM DEVICE WHERE DEVICE_IDX=?", QStringLiteral("95"), "DevDscr",
         QStringLiteral("demo meter"), Meanwhile::Nothing, {}},
        {"a channel's description, another channel shown", kSupply, "ChDescr", QStringLiteral("return line"),
         QStringLiteral("return line"), "SELECT DESCRIPTION FROM CHANNELS WHERE CHANNEL_IDX=?", QStringLiteral("return line"),
         "RzEditSerialNumbCh", QStringLiteral("CH-7"), Meanwhile::ShowsAnother, {"Pump station", "Demo", "Demo two"}},
        {"a channel's upper range, typed over meanwhile", kSupply, "WRH", QStringLiteral("175.5"), QStringLiteral("175.5"),
         "SELECT CAST(CAST(WORKING_RANGE_HI * 10 AS INTEGER) AS VARCHAR(12)) FROM CHANNELS WHERE CHANNEL_IDX=?",
         QStringLiteral("1755"), "ChDescr", QStringLiteral("return line 2"), Meanwhile::TypesThere, {}},
        // Last: the node's name changes.
        {"a device's name, typed over meanwhile", kSerial, "ShortDevName", QStringLiteral("Boiler meter"),
         QStringLiteral("Boiler meter"), "SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?", QStringLiteral("Boiler meter"),
         "DevDscr", QStringLiteral("south boiler"), Meanwhile::TypesThere, {}},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
        const QString unsettled = reason("MsgDbWriteUnsettled");
        ASSERT_FALSE(unsettled.isEmpty());
        const int key = keyOf(c.path);
        ASSERT_NE(key, 0);
        const QString column = QString::fromLatin1(c.column);
        const auto stored = [&] { return ModelTestDb::ReadText(column, key); };
        const QString before = stored();
        ASSERT_NE(before, c.stored);
        TPropertyPanel *panel = select(c.path);
        QWidget *field = fieldOf(panel, c.field);
        ASSERT_TRUE(field);
        const QString shownBefore = FieldShows(field);

        hold(true);
        {
            HangGuard guard(c.what, kHeldWriteBound);
            const bool memo = qobject_cast<QPlainTextEdit *>(field) != nullptr;
            TypeInto(field, c.keys, memo ? Qt::Key_unknown : Qt::Key_Return);
            if (memo)
                LeaveField(field);
        }
        release();
        // Refused, and shown as stored: the engine has not said yet.
        EXPECT_EQ(FieldShows(field).toStdString(), shownBefore.toStdString());
        EXPECT_TRUE(panel->Status()->text().endsWith(QStringLiteral(". ") + unsettled)) << panel->Status()->text().toStdString();
        EXPECT_TRUE(pane()->isHidden());

        const QString typing = QStringLiteral("12");
        if (c.meanwhile == Meanwhile::TypesThere)
            TypeInto(field, typing);
        if (c.meanwhile == Meanwhile::ShowsAnother) {
            ASSERT_EQ(select(c.another), panel);
        }
        const QString anotherShown = FieldShows(field);

        ASSERT_TRUE(settled());
        EXPECT_EQ(pane()->text(), lateLine(true, (c.path.size() == 2 ? kDeviceRow : kChannelRow).arg(key))) << pane()->text().toStdString();
        ASSERT_EQ(stored().toStdString(), c.stored.toStdString());
        switch (c.meanwhile) {
        case Meanwhile::Nothing:
            EXPECT_EQ(FieldShows(field).toStdString(), c.shown.toStdString());
            break;
        case Meanwhile::TypesThere:
            // What is typed stays; Escape gives back what is stored now.
            EXPECT_EQ(FieldText(field).toStdString(), typing.toStdString());
            QTest::keyClick(field, Qt::Key_Escape);
            EXPECT_EQ(FieldShows(field).toStdString(), c.shown.toStdString());
            break;
        case Meanwhile::ShowsAnother:
            // The other object's field is left alone; the object shows the change again.
            EXPECT_EQ(FieldShows(field).toStdString(), anotherShown.toStdString());
            EXPECT_EQ(keyOf(c.another), TTreeNode::Of(TreeOf(w)->currentItem())->Channel()->ChannelIdx);
            panel = select(c.path);
            field = fieldOf(panel, c.field);
            EXPECT_EQ(FieldShows(field).toStdString(), c.shown.toStdString());
            break;
        }

        // The next save of the row writes the whole row, and keeps the change.
        QWidget *later = fieldOf(panel, c.later);
        ASSERT_TRUE(later);
        TypeIn(later, c.laterKeys);
        EXPECT_FALSE(panel->Status()->isVisible()) << panel->Status()->text().toStdString();
        EXPECT_EQ(stored().toStdString(), c.stored.toStdString()) << "the change stored after all was written back over";
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

// A move to another domain and a connection kind chosen, each refused while the engine
// still commits the device's row and stored after all: the device takes it (its node goes
// under the new domain with the selection on it still; the panel shows the kind), and the
// next save of the row keeps it.
TEST_F(LateWrite, AChoiceStoredAfterAllIsTakenAndKept)
{
    struct ChoiceCase {
        const char *what;
        QStringList path;
        std::function<void(TPropertyPanel *)> choose;
        const char *column;  // the stored choice; ? is the device's key
        QString stored;
        std::function<void(TPropertyPanel *)> shown;  // the window shows the choice taken
    };
    const auto domainOf = [](const char *name) {
        return TheDatabase.QueryInt(QStringLiteral("SELECT DOMAIN_IDX FROM DOMAINS WHERE NAME=?"), {QString::fromLatin1(name)}, -1);
    };
    const ChoiceCase cases[] = {
        {"a move to another domain", kDemo,
         [](TPropertyPanel *panel) {
             auto *domain = static_cast<QComboBox *>(Control(panel, "RzComboBoxDomain"));
             DeviceOptions->RzComboBoxDomainDropDown();
             domain->setCurrentIndex(domain->findText(QStringLiteral("Boiler house")));
             static_cast<QPushButton *>(Control(panel, "BtnMoveDevToNewDomain"))->click();
         },
         "SELECT CAST(DOMAIN_ID AS VARCHAR(12)) FROM DEVICE WHERE DEVICE_IDX=?", QString::number(domainOf("Boiler house")),
         [&](TPropertyPanel *) {
             QTreeWidgetItem *moved = TreeNodeAt(TreeOf(w), {"Boiler house", "Demo"});
             EXPECT_TRUE(moved);
             EXPECT_FALSE(TreeNodeAt(TreeOf(w), kDemo));
             EXPECT_EQ(TreeOf(w)->currentItem(), moved) << "the selection stays on the device";
             EXPECT_EQ(DeviceOptions->Device()->DomainId, domainOf("Boiler house"));
         }},
        {"a connection kind", kSerial,
         [](TPropertyPanel *panel) {
             auto *kind = static_cast<QComboBox *>(Control(panel, "RzComboBoxTypeConnect"));
             ShowTabOf(panel, kind);
             kind->setCurrentIndex(ConnectKindIndex(ConnectKind::Ethernet));
         },
         "SELECT COM_DOMAIN FROM DEVICE WHERE DEVICE_IDX=?", QStringLiteral("ETHERNET"),
         [](TPropertyPanel *panel) {
             EXPECT_EQ(static_cast<QComboBox *>(Control(panel, "RzComboBoxTypeConnect"))->currentIndex(),
                       ConnectKindIndex(ConnectKind::Ethernet));
             EXPECT_EQ(DeviceOptions->Device()->ConnectionKind, ConnectKind::Ethernet);
         }},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
        boxes.boxes.clear();
        const QString unsettled = reason("MsgDbWriteUnsettled");
        const int key = keyOf(c.path);
        ASSERT_NE(key, 0);
        const auto stored = [&] { return ModelTestDb::ReadText(QString::fromLatin1(c.column), key); };
        const QString before = stored();
        TPropertyPanel *panel = select(c.path);
        ASSERT_TRUE(panel);

        hold(true);
        {
            HangGuard guard(c.what, kHeldWriteBound);
            c.choose(panel);
        }
        release();
        // Refused with the reason, the device as it was.
        const QString said = boxes.boxes.empty() ? panel->Status()->text() : boxes.boxes.back().text;
        EXPECT_TRUE(said.endsWith(QStringLiteral(". ") + unsettled)) << said.toStdString();
        EXPECT_TRUE(TreeNodeAt(TreeOf(w), c.path));

        ASSERT_TRUE(settled());
        ASSERT_EQ(stored().toStdString(), c.stored.toStdString());
        EXPECT_EQ(DeviceOptions->Device()->DeviceIdx, key);
        c.shown(panel);

        // The next save of the row keeps the choice.
        TypeIn(fieldOf(panel, "DevDscr"), QStringLiteral("chosen late"));
        EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT DESCRIPTION FROM DEVICE WHERE DEVICE_IDX=?"), key).toStdString(),
                  "chosen late");
        EXPECT_EQ(stored().toStdString(), c.stored.toStdString()) << "the choice stored after all was written back over";
        EXPECT_NE(stored(), before);
    }
}

// The engine returns from a change it kept, and the object's row is not stored: a commit
// that began and then failed, and a new unit whose own row the engine kept (the channel's
// row was never written). The model, the panel and the row keep what they had, and the
// next save of the row writes the old value again.
TEST_F(LateWrite, AChangeNotStoredAfterAllChangesNothing)
{
    struct NotStoredCase {
        const char *what;
        QStringList path;
        const char *field;
        QString typed;
        const char *column;  // ? is the object's key
        bool commitFails;
        QString told;        // what the status bar names
        const char *later;
    };
    const NotStoredCase cases[] = {
        {"a description whose commit fails", kSerial, "DevDscr", QStringLiteral("north boiler"),
         "SELECT DESCRIPTION FROM DEVICE WHERE DEVICE_IDX=?", true, QStringLiteral("UPDATE DEVICE, row "), "DevSerial"},
        {"a new unit", kSupply, "RzEditUnit", QStringLiteral("K"), "SELECT MEASURE_UNIT FROM CHANNELS WHERE CHANNEL_IDX=?", false,
         QStringLiteral("INSERT INTO MEASURE_UNIT, row "), "ChDescr"},
    };
    for (const NotStoredCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
        const int key = keyOf(c.path);
        ASSERT_NE(key, 0);
        TPropertyPanel *panel = select(c.path);
        QWidget *field = fieldOf(panel, c.field);
        ASSERT_TRUE(field);
        const auto stored = [&] { return ModelTestDb::ReadText(QString::fromLatin1(c.column), key); };
        const QString before = stored();

        hold(true, kHeldMs, c.commitFails);
        {
            HangGuard guard(c.what, kHeldWriteBound);
            TypeIn(field, c.typed);
        }
        release();
        ASSERT_TRUE(settled());
        EXPECT_TRUE(pane()->text().contains(c.told)) << pane()->text().toStdString();
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(FieldShows(field), before);
        // The model shows what it holds in a panel filled anew.
        panel = select(c.path, true);
        EXPECT_EQ(FieldShows(fieldOf(panel, c.field)), before);

        TypeIn(fieldOf(panel, c.later), QStringLiteral("edited later"));
        EXPECT_FALSE(panel->Status()->isVisible()) << panel->Status()->text().toStdString();
        EXPECT_EQ(stored(), before);
    }
}

// An added domain the window was told it could not say was added, stored after all: it shows
// in the tree, the person's selection and typing where they were, and it is the domain of
// that row (a rename reaches it); there is one row.
TEST_F(LateWrite, ADomainAddedAfterAllShowsInTheTree)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const QString unsettled = reason("MsgDbWriteUnsettled");
    hold(true);
    {
        HangGuard guard("an added domain whose commit the engine keeps", kHeldWriteBound);
        addDomain(QStringLiteral("Water tower"));
    }
    release();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral(". ") + unsettled)) << boxes.boxes[0].text.toStdString();
    EXPECT_FALSE(TreeNodeAt(TreeOf(w), {"Water tower"}));

    // Meanwhile the person renames a device.
    TPropertyPanel *panel = select(kSerial);
    QWidget *name = fieldOf(panel, "ShortDevName");
    TypeInto(name, QStringLiteral("Boiler meter"));
    QTreeWidgetItem *selected = TreeOf(w)->currentItem();

    ASSERT_TRUE(settled());
    EXPECT_EQ(domainsNamed(QStringLiteral("Water tower")), 1);
    QTreeWidgetItem *added = TreeNodeAt(TreeOf(w), {"Water tower"});
    ASSERT_TRUE(added);
    EXPECT_EQ(TreeOf(w)->currentItem(), selected);
    EXPECT_EQ(DeviceOptions->Device(), device(kSerial));
    EXPECT_EQ(FieldText(name).toStdString(), "Boiler meter");
    EXPECT_EQ(added->parent(), TreeOf(w)->topLevelItem(0));
    EXPECT_EQ(added->parent()->indexOfChild(added), added->parent()->childCount() - 1) << "the last domain";

    // The node is the row's domain: its rename reaches the row.
    const int key = TTreeNode::Of(added)->Domain()->DomainIdx;
    panel = select({"Water tower"});
    TypeIn(fieldOf(panel, "DomainName"), QStringLiteral("Water works"));
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), key), QStringLiteral("Water works"));
    EXPECT_EQ(domainsNamed(QStringLiteral("Water tower")), 0);

    // A start shows the same.
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    EXPECT_TRUE(TreeNodeAt(TreeOf(w), {"Water works"}));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// An added device stored after all: it is made whole as the add makes it (its name, its
// channels' rows) and shows under its domain, the person's selection where it was.
TEST_F(LateWrite, ADeviceAddedAfterAllIsMadeWholeAndShown)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const QString unsettled = reason("MsgDbWriteUnsettled");
    const int devices = ModelTestDb::CountRows(QStringLiteral("DEVICE"));
    const int channels = ModelTestDb::CountRows(QStringLiteral("CHANNELS"));
    hold(true);
    {
        HangGuard guard("an added device whose commit the engine keeps", kHeldWriteBound);
        addDevice(kBoiler);
    }
    release();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDeviceNotAdded"), QString()) +
                                       QStringLiteral(". ") + unsettled)
        << boxes.boxes[0].text.toStdString();
    EXPECT_FALSE(TreeNodeAt(TreeOf(w), {"Boiler house", "Meter"}));

    TPropertyPanel *panel = select(kSupply);
    ASSERT_TRUE(panel);
    QTreeWidgetItem *selected = TreeOf(w)->currentItem();

    ASSERT_TRUE(settled());
    ASSERT_TRUE(WaitUntil([&] { return TreeNodeAt(TreeOf(w), {"Boiler house", "Meter"}) != nullptr; }, kHeldWriteBound));
    EXPECT_EQ(TreeOf(w)->currentItem(), selected);
    const int key = keyOf({"Boiler house", "Meter"});
    ASSERT_NE(key, 0);
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("DEVICE")), devices + 1);
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), key), QStringLiteral("Meter"));
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("CHANNELS")), channels + 3);
    EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID=?"), {int32_t(key)}, -1), 3);
    EXPECT_EQ(TreeNodeAt(TreeOf(w), {"Boiler house", "Meter"})->childCount(), 3);

    // A start shows the same device.
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    EXPECT_EQ(keyOf({"Boiler house", "Meter"}), key);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}
