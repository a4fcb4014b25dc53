// The lines stored at each change, the check boxes and the choices of the property panels
// show what is stored: with the database or the settings file refusing a change, the
// change goes back in the field, the panel says why, and a restart shows what the field
// showed. What a refusal does not reach (a setting of the settings file while the database
// refuses) is stored. Over the real main window and real Firebird files, typed as a
// person types.

#include "core/MainSettings.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/PanelEdits.h"
#include "tests/support/FileFaults.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>

#include <cctype>
#include <map>
#include <optional>

namespace {

// How a person changes the control.
enum class Change {
    Key,       // a key typed at the end of the text
    FirstKey,  // a key typed at the start (a masked number's first place)
    Number,    // a number typed over the value, then Enter
    Click,     // a check box clicked
    Up,        // the item above chosen with the arrow key
    Down,      // the item below
    Item,      // a list's first item switched, or a box's item named by the keys chosen
    TreeItem,  // the tree's polling item, its node selected
};

// Where the value is kept: the object's row, its settings (the settings file), or both
// (the object's save writes both, and the value is a key of the settings file).
enum class Home { Row, Settings, Both };

struct Case {
    QStringList path;
    const char *field;
    Change change;
    QString keys;      // for Key, FirstKey, Number; the item's text for Item choices
    Home home;
    const char *on{};  // a switch that lets a person edit the field, switched on first
};

const QStringList kLoggerFtp{"Boiler house", "Logger ftp"};
const QStringList kLoggerFile{"Boiler house", "Logger file"};

// Every line stored at each change, every check box and every choice of the four panels,
// each on one object; those that show their channel or device's switch come first.
const std::vector<Case> kCases = {
    // Device: information, parameters, chart, alarms.
    {kSerial, "DevSerial", Change::Key, "7", Home::Row},
    {kSerial, "RzMaskEditAlarmEmail", Change::Key, "x", Home::Both, "AlarmEmailDev"},
    {kSerial, "RzMaskEditAlarmSMS", Change::FirstKey, "5", Home::Both, "AlarmSMSDev"},
    {kSerial, "AlarmSoundDev", Change::Click, {}, Home::Both},
    {kSerial, "AlarmEmailDev", Change::Click, {}, Home::Both},
    {kSerial, "AlarmSMSDev", Change::Click, {}, Home::Both},
    {kSerial, "DevRqst", Change::Click, {}, Home::Both},
    {kSerial, "DevRqst", Change::TreeItem, {}, Home::Both},
    {kSerial, "DevMassRqst", Change::Click, {}, Home::Both},
    {kSerial, "GroupChDisable", Change::Item, {}, Home::Both},
    {kSerial, "ChartBoardAuto", Change::Click, {}, Home::Settings},
    {kSerial, "CheckBox3D", Change::Click, {}, Home::Settings},
    {kSerial, "CheckBoxMarker", Change::Click, {}, Home::Settings},
    {kSerial, "CheckBoxPoints", Change::Click, {}, Home::Settings},
    {kSerial, "ComboBoxTheme", Change::Down, {}, Home::Settings},
    {kSerial, "AddressCOMport", Change::Item, "COM5", Home::Row},
    {kDemo, "RzComboBoxTypeConnect", Change::Up, {}, Home::Both},
    // Device: the Ethernet, FTP and file pages.
    {kEthernet, "RzEdit_Eth_IP", Change::Key, "1", Home::Settings},
    {kEthernet, "RzEdit_Eth_Port", Change::Number, "1503", Home::Settings},
    {kEthernet, "RzEditSpin_Eth_Net", Change::Number, "42", Home::Row},
    {kLoggerFtp, "FTP_IP", Change::Key, "x", Home::Settings},
    {kLoggerFtp, "FTP_Path", Change::Key, "x", Home::Settings},
    {kLoggerFtp, "FTP_Login", Change::Key, "x", Home::Settings},
    {kLoggerFtp, "FTP_Password", Change::Key, "x", Home::Settings},
    {kLoggerFtp, "FTP_Port", Change::Number, "2121", Home::Settings},
    {kLoggerFtp, "FTP_Passive", Change::Click, {}, Home::Settings},
    {kLoggerFtp, "CheckBoxDelDataOnSrvr", Change::Click, {}, Home::Settings},
    {kLoggerFile, "File_PathData", Change::Key, "x", Home::Settings},
    // Channel.
    {kSupply, "FactoryNameChannel", Change::Key, "X", Home::Row},
    {kSupply, "RzEditSerialNumbCh", Change::Key, "7", Home::Row},
    {kSupply, "RzComboBoxParam", Change::Key, "x", Home::Row},
    {kSupply, "RzEditUnit", Change::Key, "x", Home::Row},
    {kSupply, "SoundHigh", Change::Key, "x", Home::Settings, "AlarmSoundChn"},
    {kSupply, "RzMaskEditAlarmEmailCh", Change::Key, "x", Home::Both, "AlarmEmailChn"},
    {kSupply, "RzMaskEditAlarmSMSCh", Change::FirstKey, "5", Home::Both, "AlarmSMSChn"},
    {kSupply, "AlarmSoundChn", Change::Click, {}, Home::Both},
    {kSupply, "AlarmEmailChn", Change::Click, {}, Home::Both},
    {kSupply, "AlarmSMSChn", Change::Click, {}, Home::Both},
    {kSupply, "ChSaveToDB", Change::Click, {}, Home::Both},
    {kSupply, "ChRequest", Change::Click, {}, Home::Both},
    {kSupply, "GroupMonitor/0", Change::Click, {}, Home::Both},
    {kSupply, "GroupChart/0", Change::Click, {}, Home::Both},
    {kSupply, "CheckBox3D", Change::Click, {}, Home::Settings},
    {kSupply, "cbColorChartCh", Change::Up, {}, Home::Settings},
    {kSupply, "ComboBoxStyle", Change::Down, {}, Home::Settings},
    {kSupply, "WidthLineChartCh", Change::Up, {}, Home::Settings},
    // Domain and network: their switches live in the settings file alone.
    {kBoiler, "DomRqst", Change::Click, {}, Home::Settings},
    {kBoiler, "CheckBox3D", Change::Click, {}, Home::Settings},
    {{}, "CheckBox3D", Change::Click, {}, Home::Settings},
};

// What the control shows.
QString Shown(QWidget *c)
{
    if (auto *list = qobject_cast<QListWidget *>(c)) {
        QString r;
        for (int i = 0; i < list->count(); ++i)
            r += list->item(i)->checkState() == Qt::Checked ? QLatin1Char('1') : QLatin1Char('0');
        return r;
    }
    if (auto *box = qobject_cast<QComboBox *>(c))
        return box->isEditable() ? box->currentText() : QString::number(box->currentIndex()) + QLatin1Char(' ') + box->currentText();
    if (auto *slider = qobject_cast<QSlider *>(c))
        return QString::number(slider->value());
    if (auto *b = qobject_cast<QAbstractButton *>(c))
        return b->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    if (auto *memo = qobject_cast<QPlainTextEdit *>(c))
        return memo->toPlainText();
    return FieldText(c);
}

// Where the cursor stands in a line, a memo or an editable box; -1 for other controls.
int CursorOf(QWidget *c)
{
    if (auto *memo = qobject_cast<QPlainTextEdit *>(c))
        return memo->textCursor().position();
    if (auto *box = qobject_cast<QComboBox *>(c); box && box->isEditable())
        return box->lineEdit()->cursorPosition();
    if (auto *line = qobject_cast<QLineEdit *>(c))
        return line->cursorPosition();
    return -1;
}

// Where a refusal comes from: the database file or the settings folder (read-only: made
// immutable, which stops root too). Each is made just before a change and lifted after it,
// but for a removed database file, which stays removed until the program ends.
enum class Refused { DatabaseRemoved, DatabaseReadOnly, SettingsReadOnly };
struct Refusal {
    const char *name;
    Refused what;
};
const Refusal kRefusals[] = {{"the database file removed", Refused::DatabaseRemoved},
                             {"the database file read-only", Refused::DatabaseReadOnly},
                             {"the settings folder read-only", Refused::SettingsReadOnly}};

struct StoredFields : PanelEdits, ::testing::WithParamInterface<Refusal> {
    std::unique_ptr<ImmutableFile> readOnly;
    bool databaseAway = false;

    void TearDown() override
    {
        readOnly.reset();
        if (databaseAway) {
            end();
            putDatabaseBack();
        }
        PanelEdits::TearDown();
    }
    void putDatabaseBack()
    {
        ASSERT_TRUE(QFile::rename(DatabasePath + QStringLiteral(".away"), DatabasePath));
        databaseAway = false;
    }
    bool settingsRefused() const { return GetParam().what == Refused::SettingsReadOnly; }
    void refuse()
    {
        switch (GetParam().what) {
        case Refused::DatabaseRemoved:
            if (!databaseAway)
                ASSERT_TRUE(QFile::rename(DatabasePath, DatabasePath + QStringLiteral(".away")));
            databaseAway = true;
            return;
        case Refused::DatabaseReadOnly:
        case Refused::SettingsReadOnly:
            readOnly = std::make_unique<ImmutableFile>(settingsRefused() ? QFileInfo(SettingsIniPath).absolutePath() : DatabasePath);
            ASSERT_TRUE(readOnly->Set(true)) << readOnly->Error().toStdString();
            return;
        }
    }
    void lift()
    {
        if (readOnly)
            ASSERT_TRUE(readOnly->Set(false)) << readOnly->Error().toStdString();
        readOnly.reset();
    }
    // Selects the case's node, brings the field's tab to the front and gives the field.
    QWidget *field(const Case &c, TPropertyPanel *&panel)
    {
        panel = select(c.path, true);
        QWidget *f = panel ? Control(panel, QString::fromLatin1(c.field)) : nullptr;
        if (f)
            ShowTabOf(panel, f);
        return f;
    }
    // The change; cursor: where the cursor stood before a key.
    void change(const Case &c, QWidget *f, int &cursor)
    {
        cursor = -1;
        QApplication::setActiveWindow(w.get());
        f->setFocus();
        auto *line = qobject_cast<QLineEdit *>(f);
        if (auto *box = qobject_cast<QComboBox *>(f); box && box->isEditable())
            line = box->lineEdit();
        switch (c.change) {
        case Change::Key:
        case Change::FirstKey:
            if (auto *memo = qobject_cast<QPlainTextEdit *>(f)) {
                memo->moveCursor(QTextCursor::End);
                cursor = CursorOf(f);
                QTest::keyClicks(memo, c.keys);
                return;
            }
            ASSERT_TRUE(line);
            if (c.change == Change::Key)
                line->end(false);
            else
                line->home(false);
            cursor = CursorOf(f);
            QTest::keyClicks(line, c.keys);
            return;
        case Change::Number:
            if (auto *spin = qobject_cast<QAbstractSpinBox *>(f))
                spin->selectAll();
            else if (line)
                line->selectAll();
            QTest::keyClicks(f, c.keys);
            QTest::keyClick(f, Qt::Key_Return);
            return;
        case Change::Click:
            QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(8, f->height() / 2));
            return;
        case Change::Up:
        case Change::Down:
            QTest::keyClick(f, c.change == Change::Up ? Qt::Key_Up : Qt::Key_Down);
            return;
        case Change::Item:
            if (auto *list = qobject_cast<QListWidget *>(f)) {
                QListWidgetItem *item = list->item(0);
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            } else {
                auto *box = static_cast<QComboBox *>(f);
                const int i = box->findText(c.keys);
                ASSERT_GE(i, 0) << c.keys.toStdString();
                box->setCurrentIndex(i);
            }
            return;
        case Change::TreeItem:
            Part<QAction>(w, "NTreeEnable")->trigger();
            return;
        }
    }
};

}  // namespace

TEST_P(StoredFields, AChangeNotStoredGoesBackAndARestartShowsWhatTheFieldShowed)
{
    start();
    // The switches that let a person edit the fields, while everything is stored.
    for (const Case &c : kCases)
        if (c.on) {
            TPropertyPanel *panel = select(c.path, true);
            auto *on = qobject_cast<QAbstractButton *>(panel ? Control(panel, QString::fromLatin1(c.on)) : nullptr);
            ASSERT_TRUE(on) << c.on;
            if (!on->isChecked())
                on->click();
            ASSERT_TRUE(on->isChecked()) << c.on;
        }

    // What each field showed after its change, by panel and field: a later case of the same
    // field shows its own.
    std::map<std::pair<QString, QString>, QString> shownAfter;
    for (const Case &c : kCases) {
        // A value of the row alone, its settings file refused: the object's save writes its
        // settings section too, which is refused when the save would change it (a key
        // missing or unreadable) and left alone otherwise.
        const std::optional<bool> refused = settingsRefused() ? c.home == Home::Row ? std::nullopt : std::optional<bool>(true)
                                                              : std::optional<bool>(c.home != Home::Settings);
        SCOPED_TRACE(c.path.join('/').toStdString() + ": " + c.field);
        TPropertyPanel *panel = nullptr;
        QWidget *f = field(c, panel);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->isVisibleTo(panel) && f->isEnabled()) << "a person can change it";
        const QString before = Shown(f);
        panel->Status()->Clear();  // what this change tells, and nothing earlier

        refuse();
        int cursor = -1;
        change(c, f, cursor);
        const QString after = Shown(f);
        const bool told = !panel->Status()->isHidden() && !panel->Status()->text().isEmpty();
        const bool marked = f->property("zarviSaveFailed").toBool();
        lift();

        if (refused) {
            EXPECT_EQ(told, *refused) << panel->Status()->text().toStdString();
        }
        if (told) {
            EXPECT_EQ(after.toStdString(), before.toStdString()) << "the change not stored goes back";
            if (cursor >= 0) {
                EXPECT_EQ(CursorOf(f), cursor) << "the cursor where it stood before the key";
            }
            EXPECT_TRUE(marked);
        } else {
            EXPECT_NE(after.toStdString(), before.toStdString()) << "the change is stored";
        }
        shownAfter[{c.path.join('/'), QString::fromLatin1(c.field)}] = after;
    }
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text.toStdString());

    // The next start shows what the database and the settings file hold: what the fields
    // showed.
    end();
    if (databaseAway)
        putDatabaseBack();
    start();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.path.join('/').toStdString() + ": " + c.field);
        TPropertyPanel *panel = nullptr;
        QWidget *f = field(c, panel);
        ASSERT_TRUE(f);
        EXPECT_EQ(Shown(f).toStdString(), shownAfter.at({c.path.join('/'), QString::fromLatin1(c.field)}).toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, StoredFields, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });
