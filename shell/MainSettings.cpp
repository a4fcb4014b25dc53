// The main window's settings, window state, caption and language menu.
#include "core/MainSettings.h"
#include "shell/MainSection.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/TreeNode.h"
#include "gui/Language.h"
#include "gui/ScreenFit.h"
#include "shell/MonitorFrame.h"
#include "shell/TreeNode.h"
#include "core/ZarviKlac.h"
#include "comm/PollingControl.h"
#include "core/StoreValue.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "scheme/SchemeFrame.h"
#include "comm/PollingSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace {
const QString kMainSettingsCommon = QStringLiteral("Common");
const QString kOption = QStringLiteral("Option");
const QString kMonitor = QStringLiteral("Monitor");
const QString kSysVar = QStringLiteral("SysVAR");
const QString kFormState = QStringLiteral("FormState");
const QString kPropertyStore = QStringLiteral("RzPropertyStoreZARVI");

QString formKey(const QObject *form, const char *suffix) { return form->objectName() + QLatin1String(suffix); }

// The split a splitter had while both its panes were open.
const char *const kOpenSizes = "zarviOpenSizes";

bool bothOpen(const QSplitter *s)
{
    const QList<int> sizes = s->sizes();
    return sizes.size() >= 2 && !s->widget(0)->isHidden() && !s->widget(1)->isHidden() && sizes[0] > 0 && sizes[1] > 0;
}

// Kept before a pane is hidden or collapsed: the split to save and to open it to again.
void rememberOpenSplit(QSplitter *s)
{
    if (bothOpen(s))
        s->setProperty(kOpenSizes, QVariant::fromValue(s->sizes()));
}

// The properties pane's width as last settled.
const char *const kInfoWidth = "zarviInfoWidth";

// Widths below which the tree's names and the panels' fields are no longer readable, in
// characters of the window's font.
constexpr int kTreePaneChars = 16;
constexpr int kInfoPaneChars = 34;

int PaneFloor(const QWidget *pane, int chars)
{
    return std::max(pane->minimumSizeHint().width(), pane->fontMetrics().averageCharWidth() * chars);
}

QList<int> openSplit(const QSplitter *s)
{
    if (bothOpen(s))
        return s->sizes();
    const QList<int> open = s->property(kOpenSizes).value<QList<int>>();
    return open.size() >= 2 ? open : s->sizes();
}
}  // namespace

// ---- splitters ----

int TZARVI_MAIN::splitterPosition(QSplitter *s)
{
    const QList<int> sizes = s->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

void TZARVI_MAIN::setSplitterPosition(QSplitter *s, int position)
{
    QList<int> sizes = s->sizes();
    if (sizes.size() < 2)
        return;
    const int total = sizes[0] + sizes[1];
    if (!s->isVisible() || total <= 0) {
        // Before the window is laid out a position would collapse a pane: kept for later.
        s->setProperty("zarviPendingPosition", position);
        return;
    }
    s->setProperty("zarviPendingPosition", QVariant());
    position = std::clamp(position, 0, total);
    s->setSizes({position, total - position});
}

int TZARVI_MAIN::splitterPercent(QSplitter *s)
{
    const QList<int> sizes = s->sizes();
    if (sizes.size() < 2 || sizes[0] + sizes[1] <= 0)
        return 0;
    return int(qint64(sizes[0]) * 100 / (sizes[0] + sizes[1]));
}

void TZARVI_MAIN::setSplitterPercent(QSplitter *s, int percent)
{
    QList<int> sizes = s->sizes();
    if (sizes.size() < 2)
        return;
    const int total = sizes[0] + sizes[1];
    if (total <= 0)
        return;
    percent = std::clamp(percent, 0, 100);
    const int first = int(qint64(total) * percent / 100);
    s->setSizes({first, total - first});
}

int TZARVI_MAIN::keptSplitterPosition(QSplitter *s)
{
    const QList<int> sizes = openSplit(s);
    return sizes.isEmpty() ? 0 : sizes.first();
}

int TZARVI_MAIN::keptSplitterPercent(QSplitter *s)
{
    const QList<int> sizes = openSplit(s);
    if (sizes.size() < 2 || sizes[0] + sizes[1] <= 0)
        return 0;
    return int(qint64(sizes[0]) * 100 / (sizes[0] + sizes[1]));
}

void TZARVI_MAIN::setPaneVisible(QSplitter *splitter, int pane, bool visible)
{
    if (!visible)
        rememberOpenSplit(splitter);
    if (QWidget *w = splitter->widget(pane))
        w->setVisible(visible);
}

void TZARVI_MAIN::collapsePane(QSplitter *splitter, int pane, bool collapse)
{
    QList<int> sizes = splitter->sizes();
    if (sizes.size() < 2)
        return;
    const int total = sizes[0] + sizes[1];
    if (total <= 0)
        return;  // not laid out yet: nothing to collapse or restore
    if (collapse) {
        rememberOpenSplit(splitter);
        sizes[pane] = 0;
        sizes[1 - pane] = total;
    } else {
        const QList<int> open = splitter->property(kOpenSizes).value<QList<int>>();
        int restore = open.size() >= 2 ? open[pane] : 0;
        if (restore <= 0 || restore >= total)
            restore = pane == 0 ? 214 : 248;
        restore = std::min(restore, total);
        sizes[pane] = restore;
        sizes[1 - pane] = total - restore;
    }
    splitter->setSizes(sizes);
}

void TZARVI_MAIN::keepViewsRoom(QSplitter *moved)
{
    if (!isVisible() || !RzPanelViews->isVisible())
        return;
    const QList<int> outer = SplitterLeft->sizes();
    const QList<int> inner = SplitterRight->sizes();
    if (outer.size() < 2 || inner.size() < 2 || outer[1] <= 0)
        return;
    // A pane shut by its button (or hidden) stays shut; one whose button is down keeps
    // its floor, also when its bar was dragged shut.
    const bool treeOpen = RzPanelTree->isVisible() && BtnViewTree->isChecked();
    const bool infoOpen = RzScrollRight->isVisible() && BtnViewInfo->isChecked();
    const int treeFloor = treeOpen ? PaneFloor(RzPanelTree, kTreePaneChars) : 0;
    const int infoFloor = infoOpen ? PaneFloor(RzScrollRight, kInfoPaneChars) : 0;
    int tree = treeOpen ? std::max(outer[0], treeFloor) : 0;
    int info = infoOpen ? inner[1] : 0;
    // The tree's bar takes its room from the views: what the splitter took from the
    // properties pane meanwhile goes back to it.
    const int kept = SplitterRight->property(kInfoWidth).toInt();
    if (infoOpen && moved == SplitterLeft && kept > info)
        info = kept;
    info = std::max(info, infoFloor);
    // Tree, views and properties share this (the bars aside).
    const int room = outer[0] + outer[1] - SplitterRight->handleWidth();
    int need = (width() + 1) / 2 - (room - tree - info);
    // Down to a pane's floor, the pane whose bar moved first; below the floors the views
    // take less than half.
    const auto giveDown = [&need](int &pane, int floor) {
        const int given = std::clamp(pane - floor, 0, std::max(need, 0));
        pane -= given;
        need -= given;
    };
    if (moved == SplitterLeft) {
        giveDown(tree, treeFloor);
        giveDown(info, infoFloor);
    } else {
        giveDown(info, infoFloor);
        giveDown(tree, treeFloor);
    }
    // A window too narrow for the floors: the views keep their own smallest width, the
    // properties pane gives it first, then the tree.
    int shortOf = RzPanelViews->minimumSizeHint().width() - (room - tree - info);
    for (int *pane : {&info, &tree}) {
        const int given = std::clamp(shortOf, 0, *pane);
        *pane -= given;
        shortOf -= given;
    }
    if (treeOpen && tree != outer[0])
        SplitterLeft->setSizes({tree, outer[0] + outer[1] - tree});
    const QList<int> now = SplitterRight->sizes();
    if (infoOpen && now.size() == 2 && now[1] != info)
        SplitterRight->setSizes({now[0] + now[1] - info, info});
    if (infoOpen)
        SplitterRight->setProperty(kInfoWidth, SplitterRight->sizes().value(1));
}

// ---- Settings.ini ----

void TZARVI_MAIN::LoadSettings(const QString &)
{
    IniFile ini(SettingsIniPath);
    const QString form = objectName();
    const int state = ini.ReadInteger(form, formKey(this, "_State"), 2);
    if (state != 2) {
        QRect g = geometry();
        const int top = ini.ReadInteger(form, formKey(this, "_Top"), g.top());
        const int left = ini.ReadInteger(form, formKey(this, "_Left"), g.left());
        const int height = ini.ReadInteger(form, formKey(this, "_Height"), g.height());
        const int width = ini.ReadInteger(form, formKey(this, "_Width"), g.width());
        setGeometry(left, top, std::max(width, 200), std::max(height, 150));
        // Stored on a larger screen, or on one no longer there: brought inside this one.
        KeepInsideScreen(this);
    }
    setWindowState(state == 2 ? Qt::WindowMaximized : state == 1 ? Qt::WindowMinimized : Qt::WindowNoState);

    // The default is the current position: a missing key changes nothing.
    for (QSplitter *s : {SplitterLeft, SplitterRight, RzSplitterTop})
        if (ini.ValueExists(s->objectName(), QStringLiteral("Position")))
            setSplitterPosition(s, ini.ReadInteger(s->objectName(), QStringLiteral("Position"), splitterPosition(s)));

    DatabaseUser = ini.ReadString(kSysVar, QStringLiteral("DBUserName"), DatabaseUser);
    DatabasePassword = ini.ReadString(kSysVar, QStringLiteral("DBUserPwd"), DatabasePassword);
    DatabasePath = ini.ReadString(kSysVar, QStringLiteral("DBFilePath"), DatabasePath);

    ReadMonitorSettings(ini);
    TimerRefreshSeries->setInterval(RefreshDB * 1000);
    if (SchemeFrame)
        SchemeFrame->SetRefreshInterval(RefreshScheme);

    PageNumbChannel = ini.ReadInteger(kOption, QStringLiteral("PageNumbChannel"), 0);
    PageNumbDevice = ini.ReadInteger(kOption, QStringLiteral("PageNumbDevice"), 0);
    CountReplyAnswer = std::clamp(ini.ReadInteger(kOption, QStringLiteral("CountReplyAnswer"), 3), 0, 1000);
    IntervalReplyAnswer = ClampRefreshSeconds(ini.ReadInteger(kOption, QStringLiteral("IntervalReplyAnswer"), 5));
    CountColMonitor = ini.ReadInteger(kOption, QStringLiteral("CountColMonitor"), 3);
    {
        // A node's key; a number is the absolute index an earlier build wrote.
        const QString node = ini.ReadString(kMonitor, QStringLiteral("TreeNode"), QString()).trimmed();
        bool index = false;
        SelectedNodeIndex = node.toInt(&index);
        SelectedNodeKey = index ? QString() : node;
    }
    LogEvents = ini.ReadBool(kOption, QStringLiteral("LogEvents"), false);
    ExitCommit = ini.ReadBool(kOption, QStringLiteral("ExitCommit"), true);
    ExitOnlyAdmin = ini.ReadBool(kOption, QStringLiteral("ExitOnlyAdmin"), true);
    CloseTray = ini.ReadBool(QStringLiteral("Main"), QStringLiteral("CloseTray"), false);

    BtnViewInfo->setChecked(ini.ReadBool(QStringLiteral("View"), QStringLiteral("Info"), true));
    BtnViewTree->setChecked(ini.ReadBool(QStringLiteral("View"), QStringLiteral("Tree"), true));

    const bool restoreOnStart = ini.ReadBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), true);
    const int period = ClampReservationHours(ini.ReadInteger(QStringLiteral("RestoreDB"), QStringLiteral("PeriodReservationDB"), 24));
    CountCopiesReservationDB = ini.ReadInteger(QStringLiteral("RestoreDB"), QStringLiteral("CountCopiesReservationDB"), 5);

    NExit->setEnabled(!ExitOnlyAdmin);
    Polling()->ExitOnlyAdmin = ExitOnlyAdmin;
    MonitorValueColor = unsigned(ColorFromValue(MonitorFonts[MarkerValue].Color).rgb() & 0xFFFFFF);
    if (restoreOnStart)
        startReservationCopy();
    SetReservationPeriod(period);
}

void TZARVI_MAIN::SaveSettings(const QString &)
{
    IniFile ini(SettingsIniPath);
    ini.WriteInteger(kOption, QStringLiteral("Language"), 0);
    ini.WriteInteger(QStringLiteral("SplitterLeft"), QStringLiteral("Position"), keptSplitterPosition(SplitterLeft));
    ini.WriteInteger(QStringLiteral("SplitterRight"), QStringLiteral("Position"), keptSplitterPosition(SplitterRight));
    ini.WriteInteger(QStringLiteral("RzSplitterTop"), QStringLiteral("Position"), keptSplitterPosition(RzSplitterTop));

    const QString form = objectName();
    const QRect g = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    ini.WriteInteger(form, formKey(this, "_Top"), g.top());
    ini.WriteInteger(form, formKey(this, "_Left"), g.left());
    ini.WriteInteger(form, formKey(this, "_Height"), g.height());
    ini.WriteInteger(form, formKey(this, "_Width"), g.width());
    ini.WriteInteger(form, formKey(this, "_State"), isMaximized() ? 2 : isMinimized() ? 1 : 0);

    ini.WriteString(kSysVar, QStringLiteral("DBUserName"), DatabaseUser);
    // The password goes only where one was configured already: never spread into a file
    // that did not hold it (and never the built-in default).
    if (ini.ValueExists(kSysVar, QStringLiteral("DBUserPwd")))
        ini.WriteString(kSysVar, QStringLiteral("DBUserPwd"), DatabasePassword);
    ini.WriteString(kSysVar, QStringLiteral("DBFilePath"), DatabasePath);

    WriteMonitorSettings(ini);
    ini.WriteBool(QStringLiteral("View"), QStringLiteral("Tree"), BtnViewTree->isChecked());
    ini.WriteBool(QStringLiteral("View"), QStringLiteral("Info"), BtnViewInfo->isChecked());
    if (QTreeWidgetItem *node = SelectedNode()) {
        const QString key = TreeNodeKey(node);
        if (key.isEmpty())
            ini.WriteInteger(kMonitor, QStringLiteral("TreeNode"), AbsoluteIndex(node));
        else
            ini.WriteString(kMonitor, QStringLiteral("TreeNode"), key);
    }

    ini.WriteInteger(kOption, QStringLiteral("PageNumbChannel"), PageNumbChannel);
    ini.WriteInteger(kOption, QStringLiteral("PageNumbDevice"), PageNumbDevice);
    ini.WriteInteger(kOption, QStringLiteral("CountReplyAnswer"), CountReplyAnswer.load());
    ini.WriteInteger(kOption, QStringLiteral("IntervalReplyAnswer"), IntervalReplyAnswer.load());
    ini.WriteInteger(kOption, QStringLiteral("CountColMonitor"), CountColMonitor.load());
    ini.WriteBool(kOption, QStringLiteral("LogEvents"), LogEvents.load());
    ini.WriteBool(kOption, QStringLiteral("ExitCommit"), ExitCommit);
    ini.WriteBool(kOption, QStringLiteral("ExitOnlyAdmin"), ExitOnlyAdmin);
    ini.WriteBool(QStringLiteral("Main"), QStringLiteral("CloseTray"), CloseTray);
}

void TZARVI_MAIN::UpdateCaption()
{
    QString caption = LangText(kMainSettingsCommon, QStringLiteral("MsgDataGathSystem"),
                               QStringLiteral("Автоматизированная система диспетчеризации и регистрации измерений KELMORA®"));
    if (ClientMode())
        caption += QStringLiteral("  (") + LangText(kMainSettingsCommon, QStringLiteral("MsgClientMode"), QStringLiteral("Режим клиента")) + QStringLiteral(")");
    if (AdminMode.load())
        caption += QStringLiteral("  (") + LangText(kMainSettingsCommon, QStringLiteral("MsgAdminMode"), QStringLiteral("Администратор")) + QStringLiteral(")");
    setWindowTitle(caption);
}

// ---- SetPos.ini: the window-state store and the property store ----

void TZARVI_MAIN::settleLayout()
{
    // Splitter positions mean something only once the panes have their real sizes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (layout())
        layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QSplitter *s : {SplitterLeft, SplitterRight, RzSplitterTop}) {
        const QVariant pending = s->property("zarviPendingPosition");
        if (pending.isValid() && s->isVisible())
            setSplitterPosition(s, pending.toInt());
    }
}

void TZARVI_MAIN::LoadFormState()
{
    settleLayout();
    IniFile ini(SetPosIniPath);
    if (ini.ValueExists(kFormState, QStringLiteral("State"))) {
        const int state = ini.ReadInteger(kFormState, QStringLiteral("State"), 0);
        if (state != 2 && ini.ValueExists(kFormState, QStringLiteral("Width"))) {
            const QRect g = geometry();
            setGeometry(ini.ReadInteger(kFormState, QStringLiteral("Left"), g.left()),
                        ini.ReadInteger(kFormState, QStringLiteral("Top"), g.top()),
                        std::max(ini.ReadInteger(kFormState, QStringLiteral("Width"), g.width()), 200),
                        std::max(ini.ReadInteger(kFormState, QStringLiteral("Height"), g.height()), 150));
            KeepInsideScreen(this);
        }
        if (state == 2)
            setWindowState(windowState() | Qt::WindowMaximized);
        else
            setWindowState(windowState() & ~Qt::WindowMaximized);
        settleLayout();
    }
    for (QSplitter *s : {SplitterLeft, SplitterRight, RzSplitterTop}) {
        const QString name = s->objectName();
        // The pixel position when stored (it does not drift from start to start), else
        // the percent.
        if (ini.ValueExists(kPropertyStore, name + QStringLiteral(".Position")))
            setSplitterPosition(s, ini.ReadInteger(kPropertyStore, name + QStringLiteral(".Position"), splitterPosition(s)));
        else if (ini.ValueExists(kPropertyStore, name + QStringLiteral(".Percent")) && s->isVisible())
            setSplitterPercent(s, ini.ReadInteger(kPropertyStore, name + QStringLiteral(".Percent"), splitterPercent(s)));
    }
}

void TZARVI_MAIN::SaveFormState()
{
    IniFile ini(SetPosIniPath);
    const QRect g = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    ini.WriteInteger(kFormState, QStringLiteral("Left"), g.left());
    ini.WriteInteger(kFormState, QStringLiteral("Top"), g.top());
    ini.WriteInteger(kFormState, QStringLiteral("Width"), g.width());
    ini.WriteInteger(kFormState, QStringLiteral("Height"), g.height());
    ini.WriteInteger(kFormState, QStringLiteral("State"), isMaximized() ? 2 : 0);
    for (QSplitter *s : {SplitterLeft, SplitterRight, RzSplitterTop}) {
        const QString name = s->objectName();
        ini.WriteInteger(kPropertyStore, name + QStringLiteral(".Position"), keptSplitterPosition(s));
        ini.WriteInteger(kPropertyStore, name + QStringLiteral(".Percent"), keptSplitterPercent(s));
    }
}

// ---- language menu ----

void TZARVI_MAIN::BuildLanguageMenu()
{
    for (QAction *a : LangGroup->actions()) {
        LangGroup->removeAction(a);
        LangMenu->removeAction(a);
        delete a;
    }
    const QDir dir(LangDir);
    const QStringList files = dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString base = file.left(file.size() - 4);
        QString caption;
        {
            IniFile ini(dir.filePath(file));
            caption = ini.ReadString(QStringLiteral("LANG"), QStringLiteral("Name"), base);
        }
        auto *item = new QAction(caption, LangMenu);
        item->setObjectName(base);
        // The caption is the file's own language name, not a text of this window.
        item->setProperty("zarviNoLang", true);
        item->setCheckable(true);
        LangGroup->addAction(item);
        LangMenu->addAction(item);
    }
}

namespace {

// The status words the tree's nodes show after a device's name.
struct StatusWordsShown {
    QString poll, rePoll, from;
};

// A device's node says its status in the language now chosen: its failure's words (when
// its status holds them) and the polling words, as they were in the language before.
void rewordDeviceNode(KlDevice &d, const StatusWordsShown &was)
{
    const QString status = d.StatusText;
    const bool reworded = RewordDeviceStatus(d);
    auto *node = dynamic_cast<TTreeNode *>(d.Node);
    if (!node || !node->text(0).startsWith(d.NameShort))
        return;
    // Only after the name: a name may hold the same letters.
    QString tail = node->text(0).mid(d.NameShort.size());
    if (reworded && !status.isEmpty())
        tail.replace(status, d.StatusText);
    tail.replace(kStatusSeparator + was.rePoll + QLatin1Char(' '), kStatusSeparator + RePollText + QLatin1Char(' '));
    tail.replace(QLatin1Char(' ') + was.from + QLatin1Char(' '), QLatin1Char(' ') + FromText + QLatin1Char(' '));
    if (tail.endsWith(kStatusSeparator + was.poll))
        tail = tail.chopped(was.poll.size()) + PollText;
    if (node->text(0) != d.NameShort + tail)
        node->SetText(d.NameShort + tail);
}

}  // namespace

void TZARVI_MAIN::LangMenuClick(QAction *sender)
{
    if (!sender || sender == LangMenu->menuAction())
        return;
    // The item's name is the file's base name; its caption is the language's own name,
    // which may differ ("Українська" for the file "Український").
    const QString name = sender->objectName();
    LanguageName = name;
    if (name != QStringLiteral("English") && name != QStringLiteral("Русский") && name != QStringLiteral("Український"))
        return;
    // Taken in the language it was typed in, before the panels are filled in the new one.
    finishTypedEdits();
    const StatusWordsShown was{PollText, RePollText, FromText};
    ApplyLanguage(this);
    ApplyQtLanguage(name);
    for (QWidget *w : {static_cast<QWidget *>(NetOptions), static_cast<QWidget *>(DomainOptions),
                       static_cast<QWidget *>(DeviceOptions), static_cast<QWidget *>(ChanOptions),
                       static_cast<QWidget *>(SchemeFrame)})
        if (w)
            ApplyLanguage(w);
    if (SchemeFrame)
        SchemeFrame->LanguageChanged();
    if (MonitorFrame)
        for (int i = 0; i < MonitorFrame->TileCount(); ++i)
            ApplyLanguage(MonitorFrame->Tile(i));
    LoadStatusWords();
    if (Dispatcher())
        for (const auto &d : Dispatcher()->Devices)
            rewordDeviceNode(*d, was);
    UpdateCaption();
    LanguageChanged();
    WriteStartTime();
    sender->setChecked(true);
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString(kMainSection, QStringLiteral("Language"), sender->objectName());
    }
    FindHelpFile();
}
