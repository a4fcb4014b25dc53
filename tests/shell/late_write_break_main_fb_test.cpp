// Changes the database engine keeps in the middle of their commit past the window's bound,
// through the main window over the installation's database files (HeldWrites.h), met by
// what a person does meanwhile or just as the engine returns (the object's device deleted,
// the model built anew), by the engine slow again, and by the program's end: the model must
// end up holding what is stored (so that the next save of a row does not write an older
// value back), and a device added or moved is shown as its rows hold it.

#include "tests/shell/HeldWrites.h"
#include "tests/support/Typing.h"

#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

struct LateWriteBreak : HeldWrites {
    QLabel *pane() const { return Part<QLabel>(w, "RzStatusPaneLateWrite"); }
    QWidget *fieldOf(TPropertyPanel *panel, const char *name) const
    {
        QWidget *field = panel ? Control(panel, QString::fromLatin1(name)) : nullptr;
        if (field)
            ShowTabOf(panel, field);
        return field;
    }
    int keyOf(const QStringList &path) const
    {
        TTreeNode *n = TTreeNode::Of(TreeNodeAt(TreeOf(w), path));
        if (!n)
            return 0;
        if (n->Domain())
            return n->Domain()->DomainIdx;
        return n->Device() ? n->Device()->DeviceIdx : 0;
    }
    // The engine has returned from the write it kept, and the window has had no turn of its
    // loop since (its check every 250 ms has not run): what the person does next is the
    // first thing the window learns the outcome from.
    static bool engineReturnedUnseen()
    {
        QElapsedTimer t;
        t.start();
        while (TheDatabase.BeforeClose().Write) {
            if (t.elapsed() > kHeldWriteBound)
                return false;
            QThread::msleep(20);
        }
        return true;
    }
};

}  // namespace

// Each row: a save of a row's field is refused while the engine still commits it; the person
// edits the same field again and ends that edit just as the engine returns having stored
// the first value after all. That second save is refused as busy (it was made from what was
// shown before). The first value is stored: the model must hold it, so that the next save of
// the row (another field) keeps it.
TEST_F(LateWriteBreak, AnEditEndedAsTheEngineReturnsKeepsTheValueStored)
{
    struct Case {
        const char *what;
        QStringList path;
        const char *field;
        QString first;   // refused while the engine commits it, stored after all
        QString second;  // typed as the engine returns
        const char *table;
        const char *column;  // the stored value as text; ? is the object's key
        const char *later;   // another field of the same row, saved afterwards
        QString laterText;
    };
    const Case cases[] = {
        {"a device's name", kSerial, "ShortDevName", QStringLiteral("Boiler meter"), QStringLiteral("Boiler two"), "UPDATE DEVICE",
         "SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?", "DevDscr", QStringLiteral("edited later")},
        {"a device's polling period", kDemo, "DevRqstInt", QStringLiteral("95"), QStringLiteral("97"), "UPDATE DEVICE",
         "SELECT CAST(PERIOD_REQUEST AS VARCHAR(12)) FROM DEVICE WHERE DEVICE_IDX=?", "DevDscr", QStringLiteral("edited later")},
        {"a domain's name", kBoiler, "DomainName", QStringLiteral("Boiler plant"), QStringLiteral("Boiler hall"), "UPDATE DOMAINS",
         "SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?", "DomainDscr", QStringLiteral("edited later")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
        const int key = keyOf(c.path);
        ASSERT_NE(key, 0);
        const auto stored = [&] { return ModelTestDb::ReadText(QString::fromLatin1(c.column), key); };
        ASSERT_NE(stored(), c.first);
        TPropertyPanel *panel = select(c.path);
        QWidget *field = fieldOf(panel, c.field);
        ASSERT_TRUE(field);

        hold(true);
        {
            HangGuard guard(c.what, kHeldWriteBound);
            TypeInto(field, c.first, Qt::Key_Return);
        }
        release();
        ASSERT_TRUE(panel->Status()->text().endsWith(QStringLiteral(". ") + reason("MsgDbWriteUnsettled")))
            << panel->Status()->text().toStdString();

        ASSERT_TRUE(engineReturnedUnseen());
        TypeInto(field, c.second, Qt::Key_Return);
        // Refused as busy; the status bar says the first value was stored after all, and the
        // row, the model and the field hold it.
        EXPECT_TRUE(panel->Status()->text().endsWith(reason("MsgDbWriteBusy"))) << panel->Status()->text().toStdString();
        ASSERT_TRUE(WaitUntil([this] { return !pane()->isHidden(); }, kHeldWriteBound));
        EXPECT_EQ(pane()->text(), LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgLateWriteStored"), QString())
                                      .arg(QStringLiteral("%1, row %2").arg(QString::fromLatin1(c.table)).arg(key)))
            << pane()->text().toStdString();
        EXPECT_EQ(stored().toStdString(), c.first.toStdString()) << "the value told stored was written back over at once";
        EXPECT_EQ(FieldShows(field).toStdString(), c.first.toStdString()) << "the field shows what is stored";

        TypeIn(fieldOf(panel, c.later), c.laterText);
        EXPECT_FALSE(panel->Status()->isVisible()) << panel->Status()->text().toStdString();
        EXPECT_EQ(stored().toStdString(), c.first.toStdString()) << "the value stored after all was written back over";
    }
}

// A device added while the engine keeps its row's commit, the tree rescanned meanwhile (the
// row, committed with the add's first values, is read into the model; its channels' rows
// cannot be written while the engine keeps the connection), and the engine returns having
// stored the row: the device is to be made whole as the add makes it (the name typed, its
// channels with rows of their own, so that what they measure is stored).
TEST_F(LateWriteBreak, ADeviceAddedLateAndRescannedMeanwhileIsMadeWholeInPlace)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const QStringList meter{"Boiler house", "Meter"};
    hold(true);
    {
        HangGuard guard("an added device whose commit the engine keeps", kHeldWriteBound);
        addDevice(kBoiler);
    }
    release();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    ASSERT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral(". ") + reason("MsgDbWriteUnsettled"))) << boxes.boxes[0].text.toStdString();

    Part<QAction>(w, "RescanAct")->trigger();

    ASSERT_TRUE(WaitUntil([this] { return !pane()->isHidden(); }, kHeldWriteBound));
    const int key = int(TheDatabase.QueryInt(QStringLiteral("SELECT MAX(DEVICE_IDX) FROM DEVICE"), {}, 0));
    ASSERT_GT(key, 0);
    const auto nameStored = [key] { return ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), key); };
    const auto channelRows = [key] {
        return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID=?"), {int32_t(key)}, -1);
    };
    // The device under its name, in the model and in its row, its three channels each with
    // its own row.
    const auto whole = [&] {
        KlDevice *d = device(meter);
        if (!d || d->DeviceIdx != key || d->ChannelCount() != 3)
            return false;
        for (int i = 0; i < 3; ++i)
            if (!d->GetChannel(i) || d->GetChannel(i)->ChannelIdx == 0)
                return false;
        return nameStored() == QStringLiteral("Meter") && channelRows() == 3;
    };
    EXPECT_TRUE(WaitUntil(whole, 20000)) << "the row's name: " << nameStored().toStdString() << ", channel rows: " << channelRows()
                                         << ", \"Meter\" in the tree: " << (device(meter) != nullptr);
}

// A device added while the engine keeps its row's commit, and the program ends before the
// engine returns; the close waits for it, and it has stored the row. At the next start the
// device is there as the person added it (under the name typed), or the log names what of
// the add was not written.
TEST_F(LateWriteBreak, ADeviceAddedLateAsTheProgramEndsIsNamedInTheLogOnce)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const int devices = ModelTestDb::CountRows(QStringLiteral("DEVICE"));
    hold(true);
    {
        HangGuard guard("an added device whose commit the engine keeps", kHeldWriteBound);
        addDevice(kBoiler);
    }
    release();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    ASSERT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral(". ") + reason("MsgDbWriteUnsettled"))) << boxes.boxes[0].text.toStdString();

    // The end, as the program's: the window and the session go, then the database closes.
    end();
    TheDatabase.Close();
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    ASSERT_EQ(ModelTestDb::CountRows(QStringLiteral("DEVICE")), devices + 1) << "the engine stored the row";
    const int key = int(TheDatabase.QueryInt(QStringLiteral("SELECT MAX(DEVICE_IDX) FROM DEVICE"), {}, 0));
    const QString name = ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), key);
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
    EXPECT_TRUE(name == QStringLiteral("Meter") || log.count(QStringLiteral("\"Meter\"")) == 1)
        << "the row's name: " << name.toStdString() << "\nthe log:\n"
        << log.toStdString();
}

// A device dragged onto a device of another domain while the engine keeps the commit of its
// row, which then fails: the device is not moved. The tree and the model, which moved it at
// the drop, are to show it where its row says once the window learns the outcome (as they do
// after a start), and the next save of its row is not to move it after all.
TEST_F(LateWriteBreak, ADeviceDraggedWhoseRowIsNotStoredGoesBackInTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const int key = keyOf(kDemo);
    ASSERT_NE(key, 0);
    const auto domainStored = [key] {
        return ModelTestDb::ReadText(QStringLiteral("SELECT CAST(DOMAIN_ID AS VARCHAR(12)) FROM DEVICE WHERE DEVICE_IDX=?"), key);
    };
    const QString before = domainStored();
    select(kDemo);

    hold(true, kHeldMs, true);
    {
        HangGuard guard("a device dragged whose commit the engine keeps", kHeldWriteBound);
        w->DevicesListDragDrop(TreeNodeAt(TreeOf(w), kSerial));
    }
    release();
    // The drop is told it is not known yet, as the move by the panel's button is.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDragDeviceNotSaved"), QString())));
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral(". ") + reason("MsgDbWriteUnsettled"))) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(w->SelectedNode(), TreeNodeAt(TreeOf(w), kDemo)) << "the selection moved";
    ASSERT_TRUE(WaitUntil([this] { return !pane()->isHidden(); }, kHeldWriteBound));
    EXPECT_TRUE(pane()->text().contains(QStringLiteral("UPDATE DEVICE, row"))) << pane()->text().toStdString();
    ASSERT_EQ(domainStored(), before) << "the engine did not store the move";

    KlDevice *d = nullptr;
    for (const QStringList &path : {kDemo, QStringList{"Boiler house", "Demo"}})
        if (KlDevice *found = device(path))
            d = found;
    ASSERT_TRUE(d);
    EXPECT_EQ(QString::number(d->DomainId), before) << "the model holds a move that is not stored";
    EXPECT_TRUE(TreeNodeAt(TreeOf(w), kDemo)) << "the tree shows the device where it is not";

    // The device's next save writes what the model holds.
    const QStringList shownAt = device(kDemo) ? kDemo : QStringList{"Boiler house", "Demo"};
    TypeIn(fieldOf(select(shownAt), "DevDscr"), QStringLiteral("edited later"));
    EXPECT_EQ(domainStored(), before) << "a save of its description moved the device after all";
}

// A domain dragged before another while the engine keeps the commit of the first row of the
// new order, which then fails: no row takes the new order. The tree and the model keep the
// order the rows hold, the person is told why, the domain stays selected, and the next save
// of a domain does not write the new order after all.
TEST_F(LateWriteBreak, ADomainDraggedWhoseOrderIsNotStoredGoesBackInTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    QTreeWidgetItem *root = TreeOf(w)->topLevelItem(0);
    ASSERT_TRUE(root);
    const auto shown = [root] {
        QStringList names;
        for (int i = 0; i < root->childCount(); ++i)
            names << root->child(i)->text(0);
        return names;
    };
    const QStringList before = shown();
    ASSERT_GE(before.size(), 2);
    const QStringList dragged{before.last()};
    // Each domain's order as its row holds it and as the model does.
    const auto orders = [&](bool stored) {
        QStringList out;
        for (const QString &name : before) {
            TTreeNode *n = TTreeNode::Of(TreeNodeAt(TreeOf(w), {name}));
            if (!n || !n->Domain())
                return QStringList{QStringLiteral("<no domain %1>").arg(name)};
            out << (stored ? ModelTestDb::ReadText(QStringLiteral("SELECT CAST(TREE_ORDER AS VARCHAR(12)) FROM DOMAINS WHERE DOMAIN_IDX=?"),
                                                   n->Domain()->DomainIdx)
                           : QString::number(n->Domain()->TreeOrder));
        }
        return out;
    };
    const QStringList storedBefore = orders(true);
    select(dragged);

    hold(true, kHeldMs, true);
    {
        HangGuard guard("a domain dragged whose commit the engine keeps", kHeldWriteBound);
        w->DevicesListDragDrop(TreeNodeAt(TreeOf(w), {before.first()}));
    }
    release();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDragDomainsNotSaved"), QString())));
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral(". ") + reason("MsgDbWriteUnsettled"))) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(shown(), before) << "the tree shows an order that is not stored";
    EXPECT_EQ(w->SelectedNode(), TreeNodeAt(TreeOf(w), dragged)) << "the selection moved";
    ASSERT_TRUE(WaitUntil([this] { return !pane()->isHidden(); }, kHeldWriteBound));
    ASSERT_TRUE(engineReturned());
    EXPECT_EQ(orders(true), storedBefore) << "the engine did not store the new order";
    EXPECT_EQ(orders(false), storedBefore) << "the model holds an order that is not stored";

    TypeIn(fieldOf(select(dragged), "DomainDscr"), QStringLiteral("edited later"));
    EXPECT_EQ(orders(true), storedBefore) << "a save of its description wrote the new order after all";
}

// A device added while the engine keeps its row's commit; the engine returns having stored
// it just as the person ends an edit of another device, and the engine is slow again with
// the write that edit's refusal makes. The device stored after all is then to be made whole
// all the same once the engine takes writes again (its name, its channels' rows), not left
// as its first row and channels without rows.
TEST_F(LateWriteBreak, ADeviceAddedLateIsMadeWholeOnceTheEngineTakesWritesAgain)
{
    ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
    const QStringList meter{"Boiler house", "Meter"};
    hold(true);
    {
        HangGuard guard("an added device whose commit the engine keeps", kHeldWriteBound);
        addDevice(kBoiler);
    }
    release();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    TPropertyPanel *panel = select(kDemo);
    QWidget *field = fieldOf(panel, "ShortDevName");
    ASSERT_TRUE(field);

    ASSERT_TRUE(engineReturnedUnseen());
    hold(true);
    {
        HangGuard guard("an edit's refusal written back while the engine is slow", kHeldWriteBound);
        TypeInto(field, QStringLiteral("Demo two"), Qt::Key_Return);
    }
    release();
    ASSERT_TRUE(WaitUntil([this] { return !pane()->isHidden(); }, kHeldWriteBound));
    ASSERT_TRUE(engineReturned());

    const int key = int(TheDatabase.QueryInt(QStringLiteral("SELECT MAX(DEVICE_IDX) FROM DEVICE"), {}, 0));
    ASSERT_GT(key, 0);
    const auto nameStored = [key] { return ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), key); };
    const auto channelRows = [key] {
        return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID=?"), {int32_t(key)}, -1);
    };
    const auto whole = [&] {
        KlDevice *d = device(meter);
        if (!d || d->DeviceIdx != key || d->ChannelCount() != 3)
            return false;
        for (int i = 0; i < 3; ++i)
            if (!d->GetChannel(i) || d->GetChannel(i)->ChannelIdx == 0)
                return false;
        return nameStored() == QStringLiteral("Meter") && channelRows() == 3;
    };
    EXPECT_TRUE(WaitUntil(whole, 20000)) << "the row's name: " << nameStored().toStdString() << ", channel rows: " << channelRows()
                                         << ", \"Meter\" in the tree: " << (device(meter) != nullptr);
}

// Each row: a save of a field of a device's or a channel's row is refused while the engine
// still commits it, and meanwhile the object the change was for leaves the model: its device
// deleted from the tree (the rows go beside the window, on an attachment of their own), or
// the whole model built anew from the rows. The engine then returns having stored the change.
// The answer finds its object again by key: a deleted device is not brought back into the
// model, the tree or a panel, and its rows stay deleted; a rebuilt one holds the change and
// its next save keeps it. The status bar and the log say once what the engine stored.
TEST_F(LateWriteBreak, AChangeStoredLateForAnObjectGoneMeanwhileTouchesOnlyWhatIsThere)
{
    enum class Gone { DeviceDeleted, ModelRebuilt };
    struct Case {
        const char *what;
        QStringList path;  // the edited object's node
        const char *field;
        QString typed;
        const char *table;
        QStringList device;  // the node of the object's device
        Gone meanwhile;
    };
    const Case cases[] = {
        {"a channel's upper range, its device deleted meanwhile", kSupply, "WRH", QStringLiteral("175.5"), "UPDATE CHANNELS", kSerial,
         Gone::DeviceDeleted},
        {"a device's name, the model rebuilt meanwhile", kDemo, "ShortDevName", QStringLiteral("Demo two"), "UPDATE DEVICE", kDemo,
         Gone::ModelRebuilt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startIn(QStringLiteral("English")));
        boxes.boxes.clear();
        boxes.answer = MsgBox::IdYes;  // the deletion's two questions
        const int deviceKey = keyOf(c.device);
        ASSERT_NE(deviceKey, 0);
        TTreeNode *edited = TTreeNode::Of(TreeNodeAt(TreeOf(w), c.path));
        ASSERT_TRUE(edited);
        const int key = edited->Channel() ? edited->Channel()->ChannelIdx : deviceKey;
        const int channels = device(c.device)->ChannelCount();
        TPropertyPanel *panel = select(c.path);
        QWidget *field = fieldOf(panel, c.field);
        ASSERT_TRUE(field);

        hold(true);
        {
            HangGuard guard(c.what, kHeldWriteBound);
            TypeInto(field, c.typed, Qt::Key_Return);
        }
        release();
        ASSERT_TRUE(panel->Status()->text().endsWith(QStringLiteral(". ") + reason("MsgDbWriteUnsettled")))
            << panel->Status()->text().toStdString();

        // The old model's, gone with it (a new one may take the old one's addresses).
        const QPointer<QTimer> oldModel = device(c.device)->RequestTimer.get();
        if (c.meanwhile == Gone::DeviceDeleted) {
            select(c.device);
            Part<QAction>(w, "MDelDev")->trigger();
            ASSERT_TRUE(WaitUntil([&] { return !w->Dispatcher()->FindDeviceByKey(deviceKey); }, kHeldWriteBound));
        } else {
            Part<QAction>(w, "RescanAct")->trigger();
            ASSERT_TRUE(oldModel.isNull()) << "the model was built anew";
        }
        // Otherwise the case did not happen: the answer came before the object went.
        ASSERT_TRUE(TheDatabase.WriteLeftWithEngine()) << "the engine returned before the object left the model";

        ASSERT_TRUE(WaitUntil([this] { return !pane()->isHidden(); }, kHeldWriteBound));
        ASSERT_TRUE(engineReturned());
        const QString what = QStringLiteral("%1, row %2").arg(QString::fromLatin1(c.table)).arg(key);
        EXPECT_EQ(pane()->text(), LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgLateWriteStored"), QString()).arg(what))
            << pane()->text().toStdString();
        const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
        EXPECT_EQ(log.count(QStringLiteral("(%1): it is stored after all").arg(what)), 1) << log.toStdString();
        for (const auto &box : boxes.boxes)
            EXPECT_NE(box.icon, MsgBox::Error) << box.text.toStdString();

        const auto rows = [](const char *sql, int k) { return TheDatabase.QueryInt(QString::fromLatin1(sql), {int32_t(k)}, -1); };
        if (c.meanwhile == Gone::DeviceDeleted) {
            // Nothing of the device comes back: not in the model, the tree or the panels, nor
            // as rows (the change was stored before the deletion took the row).
            EXPECT_EQ(w->Dispatcher()->FindDeviceByKey(deviceKey), nullptr);
            EXPECT_EQ(TreeNodeAt(TreeOf(w), c.device), nullptr);
            for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
                EXPECT_NE((*it)->text(0), c.typed);
            const TTreeNode *selected = TTreeNode::Of(w->SelectedNode());
            EXPECT_FALSE(selected && selected->Device() && selected->Device()->DeviceIdx == deviceKey);
            EXPECT_FALSE(DeviceOptions->isVisible() || ChanOptions->isVisible()) << "a panel shows what was deleted";
            EXPECT_EQ(rows("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX=?", deviceKey), 0);
            EXPECT_EQ(rows("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID=?", deviceKey), 0);
            EXPECT_EQ(rows("SELECT COUNT(*) FROM CHANNELS WHERE CHANNEL_IDX=?", key), 0);
            // A rebuild from the rows does not bring it back either.
            Part<QAction>(w, "RescanAct")->trigger();
            EXPECT_EQ(w->Dispatcher()->FindDeviceByKey(deviceKey), nullptr);
            EXPECT_EQ(TreeNodeAt(TreeOf(w), c.device), nullptr);
        } else {
            // The rebuilt device holds what is stored, and so do its node and its panel.
            KlDevice *d = w->Dispatcher()->FindDeviceByKey(deviceKey);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->NameShort.toStdString(), c.typed.toStdString());
            EXPECT_EQ(d->ChannelCount(), channels);
            const QStringList renamed{c.device.first(), c.typed};
            EXPECT_EQ(TTreeNode::Of(TreeNodeAt(TreeOf(w), renamed)) ? TTreeNode::Of(TreeNodeAt(TreeOf(w), renamed))->Device() : nullptr, d);
            EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), deviceKey).toStdString(),
                      c.typed.toStdString());
            panel = select(renamed);
            EXPECT_EQ(FieldShows(fieldOf(panel, c.field)).toStdString(), c.typed.toStdString());
            // Its next save keeps it.
            TypeIn(fieldOf(panel, "DevDscr"), QStringLiteral("edited later"));
            EXPECT_FALSE(panel->Status()->isVisible()) << panel->Status()->text().toStdString();
            EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), deviceKey).toStdString(),
                      c.typed.toStdString());
        }
    }
}
