// Every window and dialog fits a small screen: each is opened as an operator opens it,
// through the main window's menus, tool bar and its own buttons, in Ukrainian and in
// English, on the screen CTest gives the program (800 x 600, and 1024 x 700). A window's
// frame lies inside the screen's available area, and each control it shows lies in view or
// inside a scroll area that scrolls to it, on every page of its tabs. A window geometry
// stored for a larger screen, or off this one, is brought inside at the start.

#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/gui/WidgetMessageBox.h"
#include "shell/BaseForm.h"
#include "shell/MonitorFrame.h"
#include "shell/Splash.h"
#include "tests/support/Dialogs.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/shell/StarterStart.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/Waiting.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// ---- what "fits" means ----

// The screen this run was given (CTest's ZARVI_TEST_SCREEN, "800x600").
QSize screenAsked()
{
    const QStringList wh = qEnvironmentVariable("ZARVI_TEST_SCREEN").split(QLatin1Char('x'));
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QString nameOf(const QWidget *w)
{
    const QString name = w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + (name.isEmpty() ? QString() : QStringLiteral(" ") + name);
}

// What a person works with: buttons, fields, lists, labels, boxes, monitor tiles and the like.
bool isControl(const QWidget *w)
{
    if (qobject_cast<const QScrollBar *>(w))
        return false;
    return qobject_cast<const TChViz *>(w) || qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractScrollArea *>(w) || qobject_cast<const QLabel *>(w) ||
           qobject_cast<const QGroupBox *>(w) || qobject_cast<const QTabBar *>(w) || qobject_cast<const QAbstractSlider *>(w) ||
           qobject_cast<const QProgressBar *>(w);
}

// A part of one of Qt's composite controls (a spin box's line, a list's header, a text
// field's viewport): it is reached with the control it belongs to.
bool partOfAControl(const QWidget *w, const QWidget *window)
{
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox *>(p) || qobject_cast<const QComboBox *>(p) ||
            qobject_cast<const QAbstractItemView *>(p) || qobject_cast<const QTextEdit *>(p) ||
            qobject_cast<const QPlainTextEdit *>(p) || qobject_cast<const QTabBar *>(p) || qobject_cast<const QGraphicsView *>(p) ||
            qobject_cast<const QScrollBar *>(p) || qobject_cast<const QCalendarWidget *>(p) || qobject_cast<const TChViz *>(p))
            return true;
    return false;
}

// Why a shown control cannot be reached, or nothing: it lies inside each widget it is
// drawn in up to the window, except where a scroll area shows it, whose bars bring all it
// holds into view.
QString unreachable(const QWidget *control, const QWidget *window)
{
    QRect r = control->geometry();
    if (r.isEmpty())
        return QStringLiteral("squeezed to ") + rectText(r);
    // A pixel of a border cut off leaves the control whole to a person (Qt puts a tab
    // widget's corner button a pixel above it).
    if (r.width() > 4 && r.height() > 4)
        r.adjust(1, 1, -1, -1);
    const QWidget *in = control->parentWidget();
    while (in && in != window) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(in->parentWidget());
        if (area && area->viewport() == in) {
            if (r.width() > in->width() && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                return QStringLiteral("wider than %1, which does not scroll across").arg(nameOf(area));
            if (r.height() > in->height() && area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                return QStringLiteral("taller than %1, which does not scroll down").arg(nameOf(area));
            r = area->geometry();
            in = area->parentWidget();
            continue;
        }
        if (!QRect(QPoint(0, 0), in->size()).contains(r))
            return QStringLiteral("%1 lies outside %2 (%3x%4)").arg(rectText(r), nameOf(in)).arg(in->width()).arg(in->height());
        r.translate(in->pos());
        in = in->parentWidget();
    }
    if (!window->rect().contains(r))
        return QStringLiteral("%1 lies outside the window (%2x%3)").arg(rectText(r)).arg(window->width()).arg(window->height());
    return QString();
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// The faults of a shown window as it is now: its frame beyond the screen's available
// area, and each shown control that cannot be reached.
void faultsNow(const QWidget *window, const QString &where, QStringList &faults)
{
    const QScreen *screen = window->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    if (!room.contains(window->frameGeometry()))
        faults << QStringLiteral("%1: the window's frame %2 is not inside the screen's %3")
                      .arg(where, rectText(window->frameGeometry()), rectText(room));
    // Maximized, the window fits whatever its size; made normal again (or left as it is
    // where no window manager maximizes it) it takes the size it had before.
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
        const QRect normal = window->normalGeometry().marginsAdded(frame);
        if (normal.width() > room.width() || normal.height() > room.height())
            faults << QStringLiteral("%1: the window's size when not maximized, %2, is larger than the screen's %3")
                          .arg(where, rectText(normal), rectText(room));
    }
    // A form that scrolls down only: its scroll bar beside it, not one across it as well
    // for the width the bar down takes.
    for (const QScrollArea *area : window->findChildren<QScrollArea *>())
        if (area->isVisible() && area->widget() && area->widgetResizable() && area->verticalScrollBar()->isVisible() &&
            area->horizontalScrollBar()->isVisible() &&
            area->widget()->minimumSizeHint().width() <= area->viewport()->width() + area->verticalScrollBar()->width())
            faults << QStringLiteral("%1: %2 scrolls across only for its scroll bar down").arg(where, nameOf(area));
    int controls = 0;
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->isWindow() || !isControl(w) || partOfAControl(w, window))
            continue;
        ++controls;
        const QString why = unreachable(w, window);
        if (!why.isEmpty())
            faults << QStringLiteral("%1: %2 cannot be reached: %3").arg(where, nameOf(w), why);
    }
    if (controls == 0)
        faults << QStringLiteral("%1: no control is shown").arg(where);
}

// Looks at every page of every tab and stack the window shows, one at a time, and puts
// each back as it was.
void faultsOnEveryPage(QWidget *window, const QString &where, QStringList &faults, QSet<const QWidget *> &seen)
{
    for (QWidget *w : window->findChildren<QWidget *>()) {
        auto *tabs = qobject_cast<QTabWidget *>(w);
        auto *stack = qobject_cast<QStackedWidget *>(w);
        if ((!tabs && !stack) || !w->isVisible() || seen.contains(w))
            continue;
        // A tab widget's own stack is gone through with its tabs.
        if (stack && qobject_cast<QTabWidget *>(stack->parentWidget()))
            continue;
        seen.insert(w);
        const int count = tabs ? tabs->count() : stack->count();
        if (count == 0)
            continue;
        const int was = tabs ? tabs->currentIndex() : stack->currentIndex();
        for (int i = 0; i < count; ++i) {
            if (tabs)
                tabs->setCurrentIndex(i);
            else
                stack->setCurrentIndex(i);
            settle();
            const QString page = where + QStringLiteral(" / ") + nameOf(w) + QStringLiteral(" page ") + QString::number(i);
            faultsOnEveryPage(window, page, faults, seen);
        }
        if (tabs)
            tabs->setCurrentIndex(was);
        else
            stack->setCurrentIndex(was);
        settle();
        return;
    }
    faultsNow(window, where, faults);
}

QStringList faultsOf(QWidget *window, const QString &where)
{
    settle();
    QStringList faults;
    QSet<const QWidget *> seen;
    faultsOnEveryPage(window, where, faults, seen);
    faults.removeDuplicates();
    return faults;
}

// ---- reaching the windows ----

// The windows shown now (menus, tool tips and pop-ups aside).
QSet<QWidget *> shownWindows()
{
    QSet<QWidget *> shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Desktop)
            shown.insert(w);
    return shown;
}

bool isThe(const QWidget *w, const char *what)
{
    return w->inherits(what) || w->objectName() == QLatin1String(what);
}

// One step towards a window: done in the window the step before reached (the main window
// first), it opens the window named (a class or an object name).
struct Step {
    std::function<void(QWidget *)> act;
    const char *opens;
};

// Takes the steps one after the other; the window the last one opens is looked at by
// check. Each window opened is closed again as its Cancel or close box does.
void through(QWidget *from, const std::vector<Step> &steps, size_t next, const std::function<void(QWidget *)> &check)
{
    if (next == steps.size()) {
        check(from);
        return;
    }
    const Step &step = steps[next];
    const QSet<QWidget *> before = shownWindows();
    bool reached = false;
    bool givenUp = false;
    QTimer watch;
    watch.setInterval(10);
    QElapsedTimer since;
    since.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget *opened = nullptr;
        for (QWidget *w : shownWindows())
            if (!before.contains(w) && isThe(w, step.opens))
                opened = w;
        if (!opened) {
            if (since.elapsed() < 60000)
                return;
            // Whatever modal window holds the step ends, so that the test goes on.
            watch.stop();
            givenUp = true;
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->reject();
            return;
        }
        watch.stop();
        reached = true;
        const QPointer<QWidget> guard(opened);
        through(opened, steps, next + 1, check);
        if (!guard)
            return;
        if (auto *d = qobject_cast<QDialog *>(opened))
            d->reject();
        else
            opened->close();
    });
    watch.start();
    step.act(from);
    WaitUntil([&] { return reached || givenUp; }, 70000);
    watch.stop();
    EXPECT_TRUE(reached) << "no " << step.opens << " was opened";
}

template <class T>
T *child(QWidget *in, const char *name)
{
    T *found = in ? in->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    EXPECT_TRUE(found) << "no " << name << " in " << (in ? nameOf(in).toStdString() : std::string("nothing"));
    return found;
}

Step action(const char *name, const char *opens)
{
    return {[name](QWidget *w) {
                if (QAction *a = child<QAction>(w, name))
                    a->trigger();
            },
            opens};
}
Step button(const char *name, const char *opens)
{
    return {[name](QWidget *w) {
                if (auto *b = child<QAbstractButton>(w, name))
                    b->click();
            },
            opens};
}

// ---- the installation ----

struct WindowCase {
    const char *name;
    // The main window's state before the first step (a node chosen, a mode, a view);
    // false when it could not be reached.
    std::function<bool()> before;
    std::vector<Step> steps;
};

// A device of many channels, as a large boiler house has.
const QString kManyChannels = QStringLiteral("Boiler bank");
constexpr int kChannels = 48;
constexpr int kManyType = 9148;

// The day the report windows show: the module has values on it.
const QDate kReportDay(2026, 3, 5);

// The starter installation with a regulator, a data logger and a device of many channels,
// started as the program starts, in a language.
struct ProgramOnScreen : StarterStart {
    QString language = QStringLiteral("English");
    TcpModbusServer rig;
    std::unique_ptr<TSplashScreen> splash;

    void SetUp() override
    {
        StarterStart::SetUp();
        ASSERT_TRUE(rig.Ok());
        ReportTestDb::CopyShippedTemplates();
        // A temperature regulator and a data logger of the shipped descriptions on a
        // Modbus TCP peer: the regulator stopped, the logger holding a few records.
        ASSERT_TRUE(ModelTestDb::EnsureOpen());
        const int site = ModelTestDb::QueryInt(QStringLiteral("SELECT FIRST 1 DOMAIN_IDX FROM DOMAINS"));
        ASSERT_GT(site, 0);
        const auto addDevice = [&](const char *name, int type, int address) {
            const int key = ModelTestDb::Insert(
                QStringLiteral("INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, "
                               "COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER) "
                               "VALUES (?, 'type', ?, 'desc', '7', ?, ?, 'ETHERNET', 60, 0, 1, 5) RETURNING DEVICE_IDX"),
                {int32_t(site), QString::fromLatin1(name), int32_t(type), int32_t(address)});
            ASSERT_GT(key, 0);
            ASSERT_GT(ModelTestDb::Insert(QStringLiteral("INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, TREE_ORDER) "
                                                         "VALUES (?, 1, 'Temperature', 1) RETURNING CHANNEL_IDX"),
                                          {int32_t(key)}),
                      0);
            ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(
                SettingsIniPath, key,
                {{"ConnectType", "1"}, {"ETH_IP", "127.0.0.1"}, {"ETH_Port", QString::number(rig.Port())}, {"WaitInterval", "2000"}}));
        };
        const int supply = ModelTestDb::QueryInt(QStringLiteral("SELECT FIRST 1 CHANNEL_IDX FROM CHANNELS ORDER BY CHANNEL_IDX"));
        ASSERT_TRUE(ReportTestDb::AddValues(supply, QDateTime(kReportDay, QTime(0, 0)), 48, 1800, [](int i) { return 60 + i % 7; }));
        // A simulated device of a type with many channels: a tile and a chart line each.
        {
            FbAttachment descriptions;
            ASSERT_TRUE(descriptions.Open(ModelTestDb::Params(DescriptorsPath)));
            ASSERT_TRUE(ModelTestDb::Exec(descriptions,
                                          QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) "
                                                         "VALUES (?, 'Many-channel logger', 256, 0)"),
                                          {int32_t(kManyType)}));
            for (int n = 1; n <= kChannels; ++n) {
                const int32_t id = 9100 + n;
                ASSERT_TRUE(ModelTestDb::Exec(
                    descriptions,
                    QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, FUNCRD, "
                                   "FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                                   "VALUES (?, ?, ?, ?, 2, 10, 3, 6, 0, 0, 'Temperature', 0, 1)"),
                    {id, int32_t(kManyType), int32_t(n), int32_t(99 + n)}));
                ASSERT_TRUE(ModelTestDb::Exec(descriptions,
                                              QStringLiteral("INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) "
                                                             "VALUES (?, ?, ?, ?, 3)"),
                                              {id, int32_t(kManyType), QStringLiteral("Channel%1").arg(n),
                                               QStringLiteral("Channel %1").arg(n)}));
                ASSERT_TRUE(ModelTestDb::Exec(descriptions,
                                              QStringLiteral("INSERT INTO REGISTERSET (ID_REGISTERSET, INDEX_SETS, REGISTER, "
                                                             "ITEM_ORDER) VALUES (?, ?, ?, 0)"),
                                              {id, id, int32_t(99 + n)}));
            }
        }
        const int many = ModelTestDb::Insert(
            QStringLiteral("INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, "
                           "COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER) "
                           "VALUES (?, 'type', ?, 'desc', '8', ?, 4, 'DEMO', 60, 0, ?, 6) RETURNING DEVICE_IDX"),
            {int32_t(site), kManyChannels, int32_t(kManyType), int32_t(kChannels)});
        ASSERT_GT(many, 0);
        for (int n = 1; n <= kChannels; ++n)
            ASSERT_GT(ModelTestDb::Insert(QStringLiteral("INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, TREE_ORDER) "
                                                         "VALUES (?, ?, ?, ?) RETURNING CHANNEL_IDX"),
                                          {int32_t(many), int32_t(n), QStringLiteral("Boiler %1 temperature").arg(n), int32_t(n)}),
                      0);
        addDevice("ZR-2", 102, 2);
        addDevice("ZL-4", 103, 3);
        std::vector<uint16_t> regs(120, 0);
        regs[0] = 102;
        rig.SetRegisters(2, 0, regs);
        regs[0] = 103;
        regs[5] = 1000;  // capacity
        regs[6] = 3;     // records used
        rig.SetRegisters(3, 0, regs);
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), language);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        SetMainWindowFactory(nullptr);
        end();
        splash.reset();
        StarterStart::TearDown();
    }

    // The start as main() makes it: the start-up window, which makes the main window.
    void startAsTheProgram()
    {
        SetMainWindowFactory([this]() -> QWidget * { return MainSystem::start(); });
        splash = std::make_unique<TSplashScreen>();
    }

    bool select(const QStringList &path)
    {
        QTreeWidgetItem *node = TreeNodeAt(TreeOf(w), path);
        if (!node) {
            QStringList shown;
            for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
                shown << (*it)->text(0);
            ADD_FAILURE() << "no " << path.join(QStringLiteral(" / ")).toStdString() << " in the tree: "
                          << shown.join(QStringLiteral(", ")).toStdString();
            return false;
        }
        TreeOf(w)->setCurrentItem(node);
        settle();
        return true;
    }
    bool selectNetwork()
    {
        TreeOf(w)->setCurrentItem(TreeOf(w)->topLevelItem(0));
        settle();
        return true;
    }
    void press(const char *name)
    {
        if (auto *b = Part<QAbstractButton>(w, name); b && !b->isChecked())
            b->click();
        settle();
    }
    // Administrator → Begin session with the built-in password, as the administrator logs in.
    bool admin()
    {
        if (AdminMode)
            return true;
        WhenModal<QDialog>([](QDialog *login) {
            if (auto *field = login->findChild<QLineEdit *>(QStringLiteral("iPwdInp")))
                field->setText(QStringLiteral("7395"));
            if (auto *ok = login->findChild<QPushButton *>(QStringLiteral("RzBitBtn_Ok")))
                ok->click();
        });
        Part<QAction>(w, "NAdminEnter")->trigger();
        settle();
        EXPECT_TRUE(AdminMode);
        return AdminMode;
    }
    void leaveAdmin()
    {
        if (Part<QAction>(w, "AdjusterScheme")->isChecked())
            Part<QAction>(w, "AdjusterScheme")->trigger();
        if (AdminMode)
            Part<QAction>(w, "NAdminExit")->trigger();
        settle();
    }
};

struct SmallScreen : ProgramOnScreen, ::testing::WithParamInterface<const char *> {
    void SetUp() override
    {
        language = QString::fromUtf8(GetParam());
        ProgramOnScreen::SetUp();
    }
};

const QString kSite = QStringLiteral("Demo site");
const QString kScreensModule = QStringLiteral("ZP-8 (simulated)");

}  // namespace

TEST_P(SmallScreen, EveryWindowLiesOnTheScreenWithEachControlWithinReach)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->availableGeometry().size(), screenAsked()) << "the test's screen was not given";
    FakeMessageBoxes boxes;
    const MsgBox::Handler fake = MsgBox::SetHandler(nullptr);
    MsgBox::SetHandler(fake);
    // The start-up window, then the main window it makes.
    startAsTheProgram();
    ASSERT_TRUE(splash->isVisible());
    const QStringList startFaults = faultsOf(splash.get(), language + QStringLiteral(", start-up window"));
    EXPECT_TRUE(startFaults.isEmpty()) << startFaults.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return splash->MainWindow() != nullptr; }, 60000));
    ASSERT_TRUE(w && w->Dispatcher());
    ASSERT_TRUE(w->isVisible());

    // A report template, a device and its channels chosen: the report's commands work.
    const auto chooseReport = [](QWidget *reporter) {
        auto *reports = child<QTreeWidget>(reporter, "TreeViewReport");
        auto *devices = child<QTableWidget>(reporter, "DListGrid");
        if (!reports || !devices || reports->topLevelItemCount() == 0)
            return;
        // The shipped template of values, by its name in the window's language.
        const QStringList names = {QStringLiteral("Values"), QStringLiteral("Значення")};
        for (QTreeWidgetItemIterator it(reports); *it; ++it)
            if (names.contains((*it)->text(0)))
                reports->setCurrentItem(*it);
        for (int row = 0; row < devices->rowCount(); ++row)
            for (int col = 0; col < devices->columnCount(); ++col)
                if (devices->item(row, col) && devices->item(row, col)->text() == kScreensModule)
                    devices->setCurrentCell(row, 0);
        for (const char *day : {"DayFrom", "DayTo"})
            if (auto *field = child<QDateEdit>(reporter, day))
                field->setDate(kReportDay);
        settle();
    };
    const auto nothing = [] { return true; };

    const std::vector<WindowCase> cases = {
        {"main window, the network", [&] { return selectNetwork(); }, {}},
        {"main window, a device", [&] { return select({kSite, kScreensModule}); }, {}},
        {"main window, a device of many channels", [&] { return select({kSite, kManyChannels}); }, {}},
        {"main window, a channel", [&] { return select({kSite, kScreensModule, QStringLiteral("Supply temp")}); }, {}},
        {"a scheme file to open",
         [&] {
             if (!admin())
                 return false;
             press("BtnViewScheme");
             Part<QAction>(w, "AdjusterScheme")->trigger();
             settle();
             return true;
         },
         {button("Button_SchemeLoad", "QFileDialog")}},
        {"main window, the scheme in edit mode",
         [&] {
             if (!admin())
                 return false;
             press("BtnViewScheme");
             Part<QAction>(w, "AdjusterScheme")->trigger();
             // A page to work on, as Tab → Add makes it.
             Part<QPushButton>(w, "Button_SchemeTabAdd")->click();
             settle();
             return true;
         },
         {}},
        {"about", nothing, {action("NAbout", "SplashScreen")}},
        {"administrator login", nothing, {action("NAdminEnter", "TFormPwdAdmin")}},
        {"a message box over the login",
         [] {
             InstallWidgetMessageBoxes();
             return true;
         },
         {action("NAdminEnter", "TFormPwdAdmin"), {[](QWidget *login) {
                                                      child<QLineEdit>(login, "iPwdInp")->setText(QStringLiteral("not it"));
                                                      child<QAbstractButton>(login, "RzBitBtn_Ok")->click();
                                                  },
                                                  "QMessageBox"}}},
        {"options", [&] { return admin(); }, {action("ChaneOptions", "TAppOptions")}},
        {"new domain", [&] { return admin() && selectNetwork(); }, {button("NAddTreeNode", "TNewDomainForm")}},
        {"new device", [&] { return admin() && select({kSite}); }, {button("NAddTreeNode", "TNDAForm")}},
        {"port settings of a new device",
         [&] { return admin() && select({kSite}); },
         {button("NAddTreeNode", "TNDAForm"), button("BtnParamCOM", "TCOMSettings")}},
        {"report generator", nothing, {action("N20", "TReporter")}},
        {"report designer",
         nothing,
         {action("N20", "TReporter"), {[&](QWidget *r) {
                                           chooseReport(r);
                                           child<QAbstractButton>(r, "BtnDesign")->click();
                                       },
                                       "TReportDesigner"}}},
        {"report preview",
         nothing,
         {action("N20", "TReporter"), {[&](QWidget *r) {
                                           chooseReport(r);
                                           child<QAbstractButton>(r, "BtnPreview")->click();
                                       },
                                       "ReportPreview"}}},
        {"device parameters", [&] { return admin() && select({kSite, kScreensModule}); }, {button("ButtonDevParam", "TADForm")}},
        {"logger memory", [&] { return admin() && select({kSite, QStringLiteral("ZL-4")}); }, {action("NDataLogger", "TMemoryReader")}},
        {"regulator's step",
         [&] {
             return admin() && select({kSite, QStringLiteral("ZR-2")}) &&
                    WaitUntil([&] { return Part<QAbstractButton>(w, "BtnStart")->isEnabled(); }, 60000);
         },
         {button("BtnStart", "TFormStepStart")}},
        {"device search", [&] { return admin() && select({kSite}); }, {action("FAutoSearch", "TNewDeviceSearchForm")}},
        {"chart settings", [&] { return select({kSite, kScreensModule}); }, {action("NChartSetting", "ChartEditor1")}},
        {"chart settings of many channels", [&] { return select({kSite, kManyChannels}); }, {action("NChartSetting", "ChartEditor1")}},
        {"a chart line's colour",
         [&] { return select({kSite, kScreensModule}); },
         {action("NChartSetting", "ChartEditor1"), {[](QWidget *editor) {
                                                       for (auto *b : editor->findChildren<QPushButton *>())
                                                           if (b->styleSheet().contains(QStringLiteral("background-color"))) {
                                                               b->click();
                                                               return;
                                                           }
                                                   },
                                                   "QColorDialog"}}},
        {"chart print preview", [&] { return select({kSite, kScreensModule}); }, {action("NChartPreview", "QPrintPreviewDialog")}},
        {"chart print", [&] { return select({kSite, kScreensModule}); }, {action("NChartPrint", "QPrintDialog")}},
    };

    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString where = language + QStringLiteral(", ") + QString::fromUtf8(c.name);
        bool checked = false;
        if (c.before()) {
            settle();
            through(w.get(), c.steps, 0, [&](QWidget *window) {
                checked = true;
                const QStringList faults = faultsOf(window, where);
                EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            });
        }
        EXPECT_TRUE(checked) << (boxes.boxes.empty() ? std::string() : "the last box said: " + boxes.boxes.back().text.toStdString());
        MsgBox::SetHandler(fake);
        boxes.boxes.clear();
        // Each case starts from the main window as the start left it.
        leaveAdmin();
        press("BtnViewMonitor");
        press("BtnViewChart");
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SmallScreen, ::testing::Values("Український", "English"),
                         [](const ::testing::TestParamInfo<const char *> &p) { return p.index == 0 ? "Ukrainian" : "English"; });

namespace {

// A geometry stored by an earlier run, in the settings file or in the window-state file;
// none at a first start, where the window opens maximized.
struct StoredGeometry {
    const char *name;
    QRect stored;
    bool inWindowStateFile;
};

}  // namespace

TEST_F(ProgramOnScreen, GeometryOfAFirstStartOrStoredForAnotherScreenFitsAndIsKept)
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(room.size(), screenAsked()) << "the test's screen was not given";
    const StoredGeometry cases[] = {
        {"a first start", QRect(), false},
        {"larger than the screen", QRect(0, 0, 1600, 1200), false},
        {"above and left of it", QRect(-700, -500, 640, 480), false},
        {"below and right of it", QRect(2000, 1500, 640, 480), true},
        {"on a screen no longer there", QRect(room.right() + 100, 100, 1024, 700), true},
        {"larger and off it", QRect(-300, 200, 2560, 1440), true},
    };
    for (const StoredGeometry &c : cases) {
        SCOPED_TRACE(c.name);
        {
            IniFile settings(SettingsIniPath);
            const QString form = QStringLiteral("ZARVI_MAIN");
            for (const auto &[key, value] : {std::pair{"_Left", c.stored.left()}, {"_Top", c.stored.top()},
                                             {"_Width", c.stored.width()}, {"_Height", c.stored.height()}, {"_State", 0}})
                if (c.stored.isNull())
                    settings.DeleteKey(form, form + QLatin1String(key));
                else
                    settings.WriteInteger(form, form + QLatin1String(key), value);
            settings.WriteBool(QStringLiteral("Main"), QStringLiteral("FirstStart"), c.stored.isNull());
            ASSERT_TRUE(settings.UpdateFile());
            IniFile state(SetPosIniPath);
            state.EraseSection(QStringLiteral("FormState"));
            if (c.inWindowStateFile)
                for (const auto &[key, value] : {std::pair{"Left", c.stored.left()}, {"Top", c.stored.top()},
                                                 {"Width", c.stored.width()}, {"Height", c.stored.height()}, {"State", 0}})
                    state.WriteInteger(QStringLiteral("FormState"), QLatin1String(key), value);
            ASSERT_TRUE(state.UpdateFile());
        }
        startAsTheProgram();
        ASSERT_TRUE(WaitUntil([&] { return splash->MainWindow() != nullptr; }, 60000));
        settle();
        ASSERT_TRUE(w->isVisible());
        EXPECT_EQ(w->isMaximized(), c.stored.isNull());
        const QRect first = w->frameGeometry();
        EXPECT_TRUE(room.contains(first)) << rectText(first).toStdString();
        const QStringList faults = faultsOf(w.get(), QString::fromUtf8(c.name));
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();

        // Closed as its close box closes it, the geometry it was shown with is stored, and
        // the next start shows it there again.
        w->close();
        end();
        MainWindowClosing = false;
        splash.reset();
        startAsTheProgram();
        ASSERT_TRUE(WaitUntil([&] { return splash->MainWindow() != nullptr; }, 60000));
        settle();
        EXPECT_EQ(w->frameGeometry(), first);
        w->close();
        end();
        MainWindowClosing = false;
        splash.reset();
    }
}
