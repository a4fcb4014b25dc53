/*
 * Main program window: the constructor builds the actions, menus, toolbar, splitter panes, status
 * panes and tray icon, and FormCreate then loads the language, settings and window state, shows
 * the window and builds the object model. The Session it is given supplies the dispatcher, root
 * domain, polling and import controls; the window lends polling itself and the scheme refresher
 * and takes both back in the destructor. Closing runs through ConfirmClose and FormClose, which
 * stores edits, settings and state, stops timers, maintenance and workers, and calls the quit
 * hook. The flags closed_ and closeAccepted_ stop closeEvent from asking the user twice.
 */
#include "shell/BaseForm.h"
#include "shell/MainSection.h"
#include "shell/Termination.h"
#include "shell/ServerReads.h"
#include "core/Reservation.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/ShownTime.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "gui/Language.h"
#include "gui/ScreenFit.h"
#include "gui/UnsavedWork.h"
#include "shell/MonitorFrame.h"
#include "shell/PanelHostImpl.h"
#include "config/BackgroundTask.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "config/TextField.h"
#include "scheme/SchemeFrame.h"
#include "shell/Splash.h"
#include "shell/TreeImages.h"
#include "core/ZarviKlac.h"
#include "comm/PollingControl.h"
#include "shell/MainPolling.h"
#include "shell/MainChart.h"
#include "shell/CommandState.h"
#include "core/ModelViews.h"
#include "comm/ImportControl.h"
#include "comm/SchemeRefresh.h"
#include "comm/Session.h"
#include "scheme/SchemeLiveSource.h"
#include "shell/tools/ToolHost.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

// Set in the constructor and cleared in the destructor only while it still points at that window;
// the free functions below test it for null.
TZARVI_MAIN *ZARVI_MAIN = nullptr;

namespace {

// Said once the language was chosen and the settings say whether events are logged: what
// was missing (the built-in texts stand in for it).
void logMissingLanguageFile()
{
    // The expected file is the language folder, the language name and ".lng"; only its absence is
    // logged.
    const QString path = LangDir + LanguageName + QStringLiteral(".lng");
    if (!QFileInfo::exists(path))
        TheAppLog.WriteLog(QStringLiteral("Language file not found: ") + path);
}

}  // namespace

namespace {
// Language section for texts shared with other forms, such as the error and warning titles used
// below.
const QString kBaseFormCommon = QStringLiteral("Common");
}  // namespace

QString SchemeScratchPath(const QString &name)
{
    // The scratch files live in the per-user scheme folder, never in whatever folder the
    // program was started from.
    return SchemeDir + name;
}

// Does nothing when no main window exists.
void OpenOptionsFromMonitor()
{
    if (ZARVI_MAIN)
        ZARVI_MAIN->ChaneOptionsExecute();
}

void EndProgramBySignal()
{
    // Without a window there is nothing to save, so the application is ended directly.
    if (ZARVI_MAIN)
        ZARVI_MAIN->EndBySignal();
    else
        EndApplication();
}

void EndApplication()
{
    // The other windows close as they do (a report window keeps its state). One that
    // cannot close now, such as the options window whose maintenance work is being given
    // up, does not keep the program running without its workers: every event loop ends.
    QApplication::quit();
    QCoreApplication::exit(0);
}

// ---- construction ----

TZARVI_MAIN::TZARVI_MAIN(Session &session, QWidget *parent) : QMainWindow(parent), session_(&session)
{
    // Published before any builder runs.
    ZARVI_MAIN = this;
    setObjectName(QStringLiteral("ZARVI_MAIN"));
    // Stays a null time until FormCreate stamps the real start.
    StartTime = QDateTime();
    ChartPeriod = 0;
    // The default quit hook; FormClose and EndBySignal call whatever is stored here.
    QuitApplication = [] { EndApplication(); };
    // The size of a first start, within a smaller screen's room: the size the window gets
    // back from maximized, and keeps where no window manager maximizes it.
    resize(SizeOnScreen(this, QSize(1024, 700)));
    KeepWindowsOnScreen();
    setWindowIcon(TreeImage(0));

    // Must exist before buildStatusBar, which installs its Changed callback.
    maintenance_ = std::make_unique<MaintenanceQueue>();
    copyFailures_ = std::make_shared<ReservationFailures>();
    // The order matters: the menus and toolbar connect to the actions made first, the toolbar's
    // Insert button and the tray use popup menus made by buildMenus, and the panels below are
    // added to panes made by buildCentral.
    buildActions();
    buildMenus();
    buildToolBar();
    buildCentral();
    buildStatusBar();
    buildTray();

    // Property panels and the scheme frame: created once, hidden, first tab active.
    PanelHost = std::make_unique<MainPanelHost>(*this);
    NetOptions = new TNetOptions(PanelHost.get(), RzPanelRight);
    DomainOptions = new TDomainOptions(PanelHost.get(), RzPanelRight);
    DeviceOptions = new TDeviceOptions(PanelHost.get(), RzPanelRight);
    ChanOptions = new TChanOptions(PanelHost.get(), RzPanelRight);
    SchemeFrame = new TSchemeFrame(RzPanelViews);
    // Each property panel starts on its first page, hidden, in the right pane's layout.
    for (TPropertyPanel *p : {static_cast<TPropertyPanel *>(NetOptions), static_cast<TPropertyPanel *>(DomainOptions),
                              static_cast<TPropertyPanel *>(DeviceOptions), static_cast<TPropertyPanel *>(ChanOptions)}) {
        p->Pages()->setCurrentIndex(0);
        p->hide();
        RzPanelRight->layout()->addWidget(p);
    }
    SchemeFrame->hide();
    RzPanelViews->layout()->addWidget(SchemeFrame);
    // Puts the scheme frame above its siblings in the views pane.
    SchemeFrame->raise();
    MonitorFrame = nullptr;

    // The running system (port records, rings and workers, idle until jobs arrive) is
    // lent this window's actions, timers and lamps; the model comes with BuildObjectModel.
    PollingView = std::make_unique<MainPollingWindow>(this);
    // Polling may be absent, so each hand-over checks for it first.
    if (session_->Polling())
        session_->Polling()->SetWindow(PollingView.get());
    // When the session's model is about to go, releaseModel lets the window drop what refers to
    // it.
    connect(session_, &Session::ModelGoingAway, this, &TZARVI_MAIN::releaseModel);
    // The scheme frame asks for the root through this callback each time, so it sees the session's
    // current root rather than one taken now.
    SchemeFrame->ModelRoot = [this] { return RootDomain(); };
    SchemeRefresh = std::make_unique<SchemeLiveRefresh>();
    // The same live source is passed for both roles.
    SchemeRefresh->SetSource(SchemeFrame->LiveSource(), SchemeFrame->LiveSource());
    if (session_->Polling())
        session_->Polling()->SetSchemeRefresh(SchemeRefresh.get());
    // The model services, device tools and editing hooks are wired last, once the panels and the
    // scheme frame exist.
    wireModelServices();
    wireDeviceTools();
    wireEditing();
    TreeExpand.clear();
}

TZARVI_MAIN::~TZARVI_MAIN()
{
    // A copy or maintenance work still running is given up (nothing half done is left)
    // and reports to this window no more.
    maintenance_->Stop();
    // The session's owner has ended it (the model, which paints into this window, is
    // gone); what it lent polling is taken back all the same.
    if (session_->Polling()) {
        session_->Polling()->SetWindow(nullptr);
        session_->Polling()->SetSchemeRefresh(nullptr);
    }
    // Every global hook set by this window is reset, so nothing calls into it after it is gone.
    TheModelServices = ModelServices{};
    UpdateChartWindowHook = nullptr;
    TheDatabase.LostValuesChanged = nullptr;
    TheDatabase.StoresStalledChanged = nullptr;
    TheDatabase.LateWriteSettled = nullptr;
    TheToolHost = ToolHostServices{};
    // Cleared only if no other window has taken the global since.
    if (ZARVI_MAIN == this)
        ZARVI_MAIN = nullptr;
    NetOptions = nullptr;
    DomainOptions = nullptr;
    DeviceOptions = nullptr;
    ChanOptions = nullptr;
    SchemeFrame = nullptr;
}

QAction *TZARVI_MAIN::action(const char *name, const QString &text, QObject *parent)
{
    // Actions belong to this window unless another parent is given.
    auto *a = new QAction(text, parent ? parent : this);
    // The object name lets other code find the action by name.
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

void TZARVI_MAIN::buildActions()
{
    StartAutoRequest = action("StartAutoRequest", QStringLiteral("Start polling"));
    StartAutoRequest->setIcon(ActionImage(ActionStart));
    StopAutoRequest = action("StopAutoRequest", QStringLiteral("Stop polling"));
    StopAutoRequest->setIcon(ActionImage(ActionStop));
    // Stop starts disabled; PollingRuns reads the Start action's enabled state as the running
    // flag.
    StopAutoRequest->setEnabled(false);
    // The commands ask the rules again: a disabled control is not the only guard.
    connect(StartAutoRequest, &QAction::triggered, this, [this] {
        // The rules are checked again with the current inputs, whatever the action's enabled
        // state.
        if (Allowed(GuardedOp::StartPolling, CurrentCommandInputs()))
            Polling()->StartAutoRequestExecute();
    });
    connect(StopAutoRequest, &QAction::triggered, this, [this] {
        if (Allowed(GuardedOp::StopPolling, CurrentCommandInputs()))
            Polling()->StopAutoRequestExecute();
    });

    EndWork = action("EndWork", QStringLiteral("Exit"));
    // Ctrl+X exits from any window of the program, not only this one.
    EndWork->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    EndWork->setShortcutContext(Qt::ApplicationShortcut);
    connect(EndWork, &QAction::triggered, this, &TZARVI_MAIN::NExitZARVIClick);
    ChaneOptions = action("ChaneOptions", QStringLiteral("Options"));
    connect(ChaneOptions, &QAction::triggered, this, &TZARVI_MAIN::ChaneOptionsExecute);
    HelpLaunchAction = action("HelpLaunchAction", QStringLiteral("Help"));
    HelpLaunchAction->setShortcut(QKeySequence(Qt::Key_F10));
    connect(HelpLaunchAction, &QAction::triggered, this, &TZARVI_MAIN::HelpLaunchActionExecute);
    ReporterAct = action("ReporterAct", QStringLiteral("Reports"));
    connect(ReporterAct, &QAction::triggered, this, &TZARVI_MAIN::N20Click);
    RescanAct = action("RescanAct", QStringLiteral("Rescan"));
    // The bool result of the rebuild is dropped when it runs from this action.
    connect(RescanAct, &QAction::triggered, this, &TZARVI_MAIN::RebuildObjectModel);
    LinkToDevice = action("LinkToDevice", QStringLiteral("Link"));
    UnlinkFromDevice = action("UnlinkFromDevice", QStringLiteral("Unlink"));
    RRPEEditorLaunch = action("RRPEEditorLaunch", QStringLiteral("Editor"));
}

void TZARVI_MAIN::buildMenus()
{
    // Each menu is appended to the menu bar as it is made, so the bar shows them in the order of
    // the calls below.
    auto menu = [this](const char *name, const QString &title) {
        auto *m = new QMenu(title, this);
        m->setObjectName(QString::fromLatin1(name));
        menuBar()->addMenu(m);
        return m;
    };
    NFile = menu("NFile", QStringLiteral("File"));
    MAddDomain = action("MAddDomain", QStringLiteral("Add domain"));
    MDelDomain = action("MDelDomain", QStringLiteral("Delete domain"));
    FAutoSearch = action("FAutoSearch", QStringLiteral("Search devices"));
    connect(FAutoSearch, &QAction::triggered, this, &TZARVI_MAIN::FAutoSearchClick);
    MAddDev = action("MAddDev", QStringLiteral("Add device"));
    MDelDev = action("MDelDev", QStringLiteral("Delete device"));
    NExit = action("NExit", QStringLiteral("Exit"));
    NExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    // NExit only triggers EndWork, so both run NExitZARVIClick and its confirmation.
    connect(NExit, &QAction::triggered, EndWork, &QAction::trigger);
    NFile->addActions({MAddDomain, MDelDomain});
    NFile->addSeparator();
    NFile->addActions({MAddDev, MDelDev, FAutoSearch});
    NFile->addSeparator();
    NFile->addAction(NExit);

    NContr = menu("NContr", QStringLiteral("Control"));
    NContr->addActions({StartAutoRequest, StopAutoRequest});
    NContr->addSeparator();
    NParamDev = action("NParamDev", QStringLiteral("Device parameters"));
    connect(NParamDev, &QAction::triggered, this, &TZARVI_MAIN::ButtonDevParamClick);
    NDataLogger = action("NDataLogger", QStringLiteral("Read logger data"));
    connect(NDataLogger, &QAction::triggered, this, &TZARVI_MAIN::ButtonLogerImportDataClick);
    NOffLine = action("NOffLine", QStringLiteral("Client mode"));
    NOffLine->setCheckable(true);
    connect(NOffLine, &QAction::triggered, this, [this] {
        Polling()->NOffLineClick();
        // The mode is read back from polling after the click, so the caption shows the mode
        // polling actually took.
        SetClientMode(ClientMode());  // the caption and the shown device panel follow
    });
    NContr->addActions({NParamDev, NDataLogger});
    NContr->addSeparator();
    NContr->addAction(NOffLine);

    NDB = menu("NDB", QStringLiteral("Database"));
    NBackupDB = action("NBackupDB", QStringLiteral("Reservation copy"));
    connect(NBackupDB, &QAction::triggered, this, [this] { BackupDatabase(true); });
    NDB->addAction(NBackupDB);

    NView = menu("NView", QStringLiteral("View"));
    NStructure = action("NStructure", QStringLiteral("Tree"));
    NChart = action("NChart", QStringLiteral("Chart"));
    NMonitor = action("NMonitor", QStringLiteral("Monitor"));
    NScheme = action("NScheme", QStringLiteral("Scheme"));
    NInfo = action("NInfo", QStringLiteral("Information"));
    // All five view actions are checkable; FormCreate sets their checks to match the view buttons.
    for (QAction *a : {NStructure, NChart, NMonitor, NScheme, NInfo}) {
        a->setCheckable(true);
        NView->addAction(a);
    }
    connect(NStructure, &QAction::triggered, this, &TZARVI_MAIN::NStructureClick);
    connect(NChart, &QAction::triggered, this, &TZARVI_MAIN::NChartClick);
    connect(NMonitor, &QAction::triggered, this, &TZARVI_MAIN::NMonitorClick);
    connect(NScheme, &QAction::triggered, this, &TZARVI_MAIN::NSchemeClick);
    connect(NInfo, &QAction::triggered, this, &TZARVI_MAIN::NInfoClick);

    NReport = menu("NReport", QStringLiteral("Reports"));
    N20 = action("N20", QStringLiteral("Report generator"));
    connect(N20, &QAction::triggered, this, &TZARVI_MAIN::N20Click);
    NReport->addAction(N20);

    NConfig = menu("NConfig", QStringLiteral("Configuration"));
    NParam = action("NParam", QStringLiteral("Options"));
    // NParam forwards to ChaneOptions, so both open the same options.
    connect(NParam, &QAction::triggered, ChaneOptions, &QAction::trigger);
    NChartSetting = action("NChartSetting", QStringLiteral("Chart settings"));
    LangMenu = new QMenu(QStringLiteral("Language"), this);
    LangMenu->setObjectName(QStringLiteral("LangMenu"));
    LangGroup = new QActionGroup(this);
    LangGroup->setObjectName(QStringLiteral("LangGroup"));
    // Exclusive: checking one language unchecks the others.
    LangGroup->setExclusive(true);
    connect(LangGroup, &QActionGroup::triggered, this, &TZARVI_MAIN::LangMenuClick);
    NConfig->addActions({NParam, NChartSetting});
    NConfig->addSeparator();
    NConfig->addMenu(LangMenu);
    // The Language submenu stays hidden until FormCreate finds at least one language entry.
    LangMenu->menuAction()->setVisible(false);

    NAdmin = menu("NAdmin", QStringLiteral("Administrator"));
    NAdminEnter = action("NAdminEnter", QStringLiteral("Begin session"));
    NAdminExit = action("NAdminExit", QStringLiteral("End session"));
    AdjusterScheme = action("AdjusterScheme", QStringLiteral("Adjuster session"));
    AdjusterScheme->setCheckable(true);
    connect(AdjusterScheme, &QAction::triggered, this, &TZARVI_MAIN::AdjusterSchemeClick);
    NAdmin->addActions({NAdminEnter, NAdminExit});
    NAdmin->addSeparator();
    NAdmin->addAction(AdjusterScheme);

    NHelpMenu = menu("NHelpMenu", QStringLiteral("Help"));
    NHelp = action("NHelp", QStringLiteral("Help"));
    // NHelp forwards to HelpLaunchAction; FindHelpFile hides both when no help file exists.
    connect(NHelp, &QAction::triggered, HelpLaunchAction, &QAction::trigger);
    NAbout = action("NAbout", QStringLiteral("About"));
    connect(NAbout, &QAction::triggered, this, &TZARVI_MAIN::AboutClick);
    NHelpMenu->addActions({NHelp, NAbout});

    // Tree popup.
    PopupMenuTree = new QMenu(this);
    PopupMenuTree->setObjectName(QStringLiteral("PopupMenuTree"));
    NTreeEnable = action("NTreeEnable", QStringLiteral("Polling on"));
    NLine1 = action("NLine1", QString());
    // A separator action between the polling switch and the node commands.
    NLine1->setSeparator(true);
    NTreeSearch = action("NTreeSearch", QStringLiteral("Search devices"));
    connect(NTreeSearch, &QAction::triggered, this, &TZARVI_MAIN::FAutoSearchClick);
    NTreeAdd = action("NTreeAdd", QStringLiteral("Add"));
    NTreeDel = action("NTreeDel", QStringLiteral("Delete"));
    NTreeDelData = action("NTreeDelData", QStringLiteral("Delete data"));
    PopupMenuTree->addActions({NTreeEnable, NLine1, NTreeSearch, NTreeAdd, NTreeDel, NTreeDelData});

    PopupMenuAutoSearchDev = new QMenu(this);
    PopupMenuAutoSearchDev->setObjectName(QStringLiteral("PopupMenuAutoSearchDev"));
    NAutoSearch = action("NAutoSearch", QStringLiteral("Search devices"));
    connect(NAutoSearch, &QAction::triggered, this, &TZARVI_MAIN::FAutoSearchClick);
    PopupMenuAutoSearchDev->addAction(NAutoSearch);

    // Tray menu.
    PopupMenuExit = new QMenu(this);
    PopupMenuExit->setObjectName(QStringLiteral("PopupMenuExit"));
    NRestoreForm = action("NRestoreForm", QStringLiteral("Восстановить"));
    NRestoreForm->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Restores the window from the tray menu, or by Ctrl+R.
    connect(NRestoreForm, &QAction::triggered, this, &TZARVI_MAIN::TrayIconDblClick);
    NExitZARVI = action("NExitZARVI", QStringLiteral("Exit"));
    connect(NExitZARVI, &QAction::triggered, this, &TZARVI_MAIN::NExitZARVIClick);
    PopupMenuExit->addActions({NRestoreForm, NExitZARVI});
}

QToolButton *TZARVI_MAIN::toolButton(const char *name, const QString &text, bool checkable)
{
    // The button is parented on ToolBarMain, so buildToolBar creates the toolbar before any
    // button.
    auto *b = new QToolButton(ToolBarMain);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setCheckable(checkable);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    ToolBarMain->addWidget(b);
    return b;
}

void TZARVI_MAIN::buildToolBar()
{
    ToolBarMain = new QToolBar(this);
    ToolBarMain->setObjectName(QStringLiteral("ToolBarMain"));
    ToolBarMain->setMovable(false);
    ToolBarMain->setIconSize(QSize(24, 24));
    addToolBar(Qt::TopToolBarArea, ToolBarMain);

    BtnStartAutoRequest = toolButton("BtnStartAutoRequest", QStringLiteral("Start"), false);
    BtnStartAutoRequest->setIcon(ActionImage(ActionStart));
    // The start and stop buttons forward clicks to their actions, and the changed signal copies
    // each action's enabled state to its button, so disabling the action disables the button too.
    connect(BtnStartAutoRequest, &QToolButton::clicked, StartAutoRequest, &QAction::trigger);
    connect(StartAutoRequest, &QAction::changed, BtnStartAutoRequest,
            [this] { BtnStartAutoRequest->setEnabled(StartAutoRequest->isEnabled()); });
    BtnStopAutoRequest = toolButton("BtnStopAutoRequest", QStringLiteral("Stop"), false);
    BtnStopAutoRequest->setIcon(ActionImage(ActionStop));
    BtnStopAutoRequest->setEnabled(false);
    connect(BtnStopAutoRequest, &QToolButton::clicked, StopAutoRequest, &QAction::trigger);
    connect(StopAutoRequest, &QAction::changed, BtnStopAutoRequest,
            [this] { BtnStopAutoRequest->setEnabled(StopAutoRequest->isEnabled()); });
    ToolBarMain->addSeparator();
    NAddTreeNode = toolButton("NAddTreeNode", QStringLiteral("Insert"), false);
    NAddTreeNode->setIcon(ActionImage(ActionAdd));
    // The Insert button opens the device search menu.
    NAddTreeNode->setMenu(PopupMenuAutoSearchDev);
    NDelTreeNode = toolButton("NDelTreeNode", QStringLiteral("Delete"), false);
    NDelTreeNode->setIcon(ActionImage(ActionDelete));
    ButtonDevParam = toolButton("ButtonDevParam", QStringLiteral("Параметры"), false);
    ButtonDevParam->setIcon(ActionImage(ActionParams));
    connect(ButtonDevParam, &QToolButton::clicked, this, &TZARVI_MAIN::ButtonDevParamClick);
    ButtonLogerImportData = toolButton("ButtonLogerImportData", QStringLiteral("Считать данные"), false);
    ButtonLogerImportData->setIcon(ActionImage(ActionLogger));
    connect(ButtonLogerImportData, &QToolButton::clicked, this, &TZARVI_MAIN::ButtonLogerImportDataClick);
    ButtonGenerat = toolButton("ButtonGenerat", QStringLiteral("Reports"), false);
    ButtonGenerat->setIcon(ActionImage(ActionReport));
    connect(ButtonGenerat, &QToolButton::clicked, this, &TZARVI_MAIN::N20Click);
    BtnStart = toolButton("BtnStart", QStringLiteral("Run"), false);
    BtnStart->setIcon(ActionImage(ActionRun));
    BtnStart->setEnabled(false);
    BtnStop = toolButton("BtnStop", QStringLiteral("Halt"), false);
    BtnStop->setIcon(ActionImage(ActionHalt));
    BtnStop->setEnabled(false);
    ToolBarMain->addSeparator();
    BtnViewTree = toolButton("BtnViewTree", QStringLiteral("Tree"), true);
    BtnViewTree->setIcon(ActionImage(ActionViewTree));
    BtnViewChart = toolButton("BtnViewChart", QStringLiteral("Chart"), true);
    BtnViewChart->setIcon(ActionImage(ActionViewChart));
    BtnViewMonitor = toolButton("BtnViewMonitor", QStringLiteral("Monitor"), true);
    BtnViewMonitor->setIcon(ActionImage(ActionViewMonitor));
    BtnViewScheme = toolButton("BtnViewScheme", QStringLiteral("Scheme"), true);
    BtnViewScheme->setIcon(ActionImage(ActionViewScheme));
    BtnViewInfo = toolButton("BtnViewInfo", QStringLiteral("Info"), true);
    BtnViewInfo->setIcon(ActionImage(ActionViewInfo));
    // The Scheme button alone starts up; the other four view buttons start down.
    BtnViewTree->setChecked(true);
    BtnViewInfo->setChecked(true);
    BtnViewChart->setChecked(true);
    BtnViewMonitor->setChecked(true);
    connect(BtnViewTree, &QToolButton::clicked, this, &TZARVI_MAIN::BtnViewTreeClick);
    connect(BtnViewChart, &QToolButton::clicked, this, &TZARVI_MAIN::BtnViewChartClick);
    connect(BtnViewMonitor, &QToolButton::clicked, this, &TZARVI_MAIN::BtnViewMonitorClick);
    connect(BtnViewScheme, &QToolButton::clicked, this, &TZARVI_MAIN::BtnViewSchemeClick);
    connect(BtnViewInfo, &QToolButton::clicked, this, &TZARVI_MAIN::BtnViewInfoClick);
}

void TZARVI_MAIN::buildCentral()
{
    // Layout: SplitterLeft holds the tree and SplitterRight; SplitterRight holds the views pane
    // and the scrolled properties pane; the views pane holds a vertical splitter with the chart at
    // index 0 and the monitor at index 1, the indices FormCreate passes to setPaneVisible.
    SplitterLeft = new QSplitter(Qt::Horizontal, this);
    SplitterLeft->setObjectName(QStringLiteral("SplitterLeft"));
    SplitterLeft->setChildrenCollapsible(true);

    RzPanelTree = new QFrame(SplitterLeft);
    RzPanelTree->setObjectName(QStringLiteral("RzPanelTree"));
    auto *treeLayout = new QVBoxLayout(RzPanelTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    DevicesList = new QTreeWidget(RzPanelTree);
    DevicesList->setObjectName(QStringLiteral("DevicesList"));
    DevicesList->setHeaderHidden(true);
    DevicesList->setColumnCount(1);
    DevicesList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DevicesList->setContextMenuPolicy(Qt::CustomContextMenu);
    DevicesList->setIconSize(QSize(16, 16));
    DevicesList->setDragDropMode(QAbstractItemView::NoDragDrop);
    connect(DevicesList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenuTree->popup(DevicesList->viewport()->mapToGlobal(p)); });
    // Every change of current node goes to DevicesListChange as an asked-for show.
    connect(DevicesList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current, QTreeWidgetItem *) {
        // A click makes the node current before it selects it: the views built below (the
        // monitor tiles, the device tools) read the selection, which must be this node.
        if (current && !current->isSelected())
            DevicesList->selectionModel()->select(DevicesList->currentIndex(), QItemSelectionModel::ClearAndSelect);
        DevicesListChange(current, NodeShow::Asked);
    });
    treeLayout->addWidget(DevicesList);

    SplitterRight = new QSplitter(Qt::Horizontal, SplitterLeft);
    SplitterRight->setObjectName(QStringLiteral("SplitterRight"));
    RzPanelViews = new QFrame(SplitterRight);
    RzPanelViews->setObjectName(QStringLiteral("RzPanelViews"));
    auto *viewsLayout = new QVBoxLayout(RzPanelViews);
    viewsLayout->setContentsMargins(0, 0, 0, 0);
    RzSplitterTop = new QSplitter(Qt::Vertical, RzPanelViews);
    RzSplitterTop->setObjectName(QStringLiteral("RzSplitterTop"));
    viewsLayout->addWidget(RzSplitterTop);

    RzPanel2 = new QFrame(RzSplitterTop);
    RzPanel2->setObjectName(QStringLiteral("RzPanel2"));
    auto *chartLayout = new QVBoxLayout(RzPanel2);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    DBChartMain = new TMainChart(RzPanel2);
    DBChartMain->setObjectName(QStringLiteral("DBChartMain"));
    DBChartMain->hide();
    chartLayout->addWidget(DBChartMain);

    RzPanelMonitor = new QFrame(RzSplitterTop);
    RzPanelMonitor->setObjectName(QStringLiteral("RzPanelMonitor"));
    auto *monLayout = new QVBoxLayout(RzPanelMonitor);
    monLayout->setContentsMargins(0, 0, 0, 0);

    // The panels scroll in their pane: a panel wider than the pane (the device panel's
    // tabs) does not push the pane into the chart's room.
    RzScrollRight = new QScrollArea(SplitterRight);
    RzScrollRight->setObjectName(QStringLiteral("RzScrollRight"));
    RzScrollRight->setFrameShape(QFrame::NoFrame);
    RzScrollRight->setWidgetResizable(true);
    RzPanelRight = new QFrame;
    RzPanelRight->setObjectName(QStringLiteral("RzPanelRight"));
    RzPanelRight->setFrameShape(QFrame::StyledPanel);
    auto *rightLayout = new QVBoxLayout(RzPanelRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    RzScrollRight->setWidget(RzPanelRight);

    // On a window resize the tree pane and the properties pane keep their widths and the views
    // pane takes the change.
    SplitterLeft->setStretchFactor(0, 0);
    SplitterLeft->setStretchFactor(1, 1);
    SplitterRight->setStretchFactor(0, 1);
    SplitterRight->setStretchFactor(1, 0);
    // Starting widths: 214 pixels for the tree and 810 for the rest, which splits 560 for the
    // views and 250 for the properties; chart and monitor get 330 each.
    SplitterLeft->setSizes({214, 810});
    SplitterRight->setSizes({560, 250});
    RzSplitterTop->setSizes({330, 330});
    // A double click on a splitter bar is its hot spot.
    SplitterLeft->handle(1)->installEventFilter(this);
    SplitterRight->handle(1)->installEventFilter(this);
    // After a drag, the views pane's room is checked against the splitter that moved.
    connect(SplitterLeft, &QSplitter::splitterMoved, this, [this] { keepViewsRoom(SplitterLeft); });
    connect(SplitterRight, &QSplitter::splitterMoved, this, [this] { keepViewsRoom(SplitterRight); });
    setCentralWidget(SplitterLeft);
}

void TZARVI_MAIN::buildStatusBar()
{
    RzStatusPaneStatrUpTime = new QLabel(this);
    RzStatusPaneStatrUpTime->setObjectName(QStringLiteral("RzStatusPaneStatrUpTime"));
    statusBar()->addWidget(RzStatusPaneStatrUpTime);
    RzStatusPaneLostValues = new QLabel(this);
    RzStatusPaneLostValues->setObjectName(QStringLiteral("RzStatusPaneLostValues"));
    statusBar()->addWidget(RzStatusPaneLostValues);
    // Shown once with the current count; the callbacks below refresh it afterwards.
    ShowLostValues(TheDatabase.LostValues);
    TheDatabase.LostValuesChanged = [this](int64_t count) { ShowLostValues(count); };
    // The stalled flag passed in is not used: the pane re-reads both states and the count.
    TheDatabase.StoresStalledChanged = [this](bool) { ShowLostValues(TheDatabase.LostValues); };
    RzStatusPaneDbWork = new QLabel(this);
    RzStatusPaneDbWork->setObjectName(QStringLiteral("RzStatusPaneDbWork"));
    RzStatusPaneDbWork->setProperty("zarviNoLang", true);  // the work's own title and lines
    RzStatusPaneDbWork->hide();
    // The work pane and the stores-wait pane take stretch 1, so they share the spare width of the
    // bar.
    statusBar()->addWidget(RzStatusPaneDbWork, 1);
    // Only the work's title is shown; the other two values are ignored.
    maintenance_->Changed = [this](const QString &title, const QString &, int) { showDbWork(title); };
    storesWaitPane_ = new QLabel(this);
    storesWaitPane_->setObjectName(QStringLiteral("RzStatusPaneStoresWait"));
    storesWaitPane_->setProperty("zarviNoLang", true);  // set with what waits
    storesWaitPane_->hide();
    statusBar()->addWidget(storesWaitPane_, 1);
    storesWait_ = std::make_unique<BackgroundTask>(storesWaitPane_, nullptr);
    RzStatusPaneCopies = new QLabel(this);
    RzStatusPaneCopies->setObjectName(QStringLiteral("RzStatusPaneCopies"));
    RzStatusPaneCopies->setProperty("zarviNoLang", true);  // set with its state
    RzStatusPaneCopies->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    RzStatusPaneCopies->hide();
    statusBar()->addWidget(RzStatusPaneCopies);
    RzStatusPaneStations = new QLabel(this);
    RzStatusPaneStations->setObjectName(QStringLiteral("RzStatusPaneStations"));
    RzStatusPaneStations->setProperty("zarviNoLang", true);  // set with what was found
    RzStatusPaneStations->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    RzStatusPaneStations->hide();
    statusBar()->addWidget(RzStatusPaneStations);
    RzStatusPaneLateWrite = new QLabel(this);
    RzStatusPaneLateWrite->setObjectName(QStringLiteral("RzStatusPaneLateWrite"));
    RzStatusPaneLateWrite->setProperty("zarviNoLang", true);  // set with the outcome
    RzStatusPaneLateWrite->hide();
    statusBar()->addWidget(RzStatusPaneLateWrite);
    // The outcome pane turns red when the change was not stored, takes the plain style otherwise,
    // and stays shown afterwards.
    TheDatabase.LateWriteSettled = [this](bool stored, const QString &what) {
        RzStatusPaneLateWrite->setStyleSheet(stored ? QString() : QStringLiteral("color: red; font-weight: bold"));
        RzStatusPaneLateWrite->setText(
            (stored ? LangText(kMainSection, QStringLiteral("MsgLateWriteStored"),
                               QStringLiteral("Изменение, которое удерживало ядро БД, всё же сохранено (%1)"))
                    : LangText(kMainSection, QStringLiteral("MsgLateWriteNotStored"),
                               QStringLiteral("Изменение, которое удерживало ядро БД, не сохранено (%1)")))
                .arg(what));
        RzStatusPaneLateWrite->show();
    };
    RzStatusPaneServer = new QLabel(this);
    RzStatusPaneServer->setObjectName(QStringLiteral("RzStatusPaneServer"));
    RzStatusPaneServer->setProperty("zarviNoLang", true);  // the state's own text
    RzStatusPaneServer->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    RzStatusPaneServer->hide();
    statusBar()->addWidget(RzStatusPaneServer);
    // Three callbacks route the server's results to the window: tile values, history reads and the
    // server's state.
    serverReads_ = std::make_unique<ServerReads>(
        [this](KlChannel *ch, int flagLevel, const TileRead &read) { showTile(ch, flagLevel, read); },
        [this](KlChannel *ch, bool more, DbServerState s) { showHistoryRead(ch, more, s); },
        [this](DbServerState s) { showServerState(s); });
    auto *lamps = new QWidget(this);
    auto *l = new QHBoxLayout(lamps);
    l->setContentsMargins(4, 0, 4, 0);
    ShapeTxLed = new QFrame(lamps);
    ShapeTxLed->setObjectName(QStringLiteral("ShapeTxLed"));
    ShapeRxLed = new QFrame(lamps);
    ShapeRxLed->setObjectName(QStringLiteral("ShapeRxLed"));
    for (QFrame *f : {ShapeTxLed, ShapeRxLed}) {
        f->setFixedSize(12, 12);
        // Both lamps start dark.
        SetLed(f, false);
        l->addWidget(f);
    }
    statusBar()->addPermanentWidget(lamps);

    TimerTxLed = new QTimer(this);
    TimerTxLed->setObjectName(QStringLiteral("TimerTxLed"));
    // The lamp timers are single-shot at 250 ms; each timeout is handed to polling and ignored
    // when there is none.
    TimerTxLed->setInterval(250);
    TimerTxLed->setSingleShot(true);
    connect(TimerTxLed, &QTimer::timeout, this, [this] {
        if (Polling())
            Polling()->TimerTxLedTimer();
    });
    TimerRxLed = new QTimer(this);
    TimerRxLed->setObjectName(QStringLiteral("TimerRxLed"));
    TimerRxLed->setInterval(250);
    TimerRxLed->setSingleShot(true);
    connect(TimerRxLed, &QTimer::timeout, this, [this] {
        if (Polling())
            Polling()->TimerRxLedTimer();
    });

    TimerRefreshSeries = new QTimer(this);
    TimerRefreshSeries->setObjectName(QStringLiteral("TimerRefreshSeries"));
    // The 5000 ms default is replaced in FormCreate by RefreshDB seconds.
    TimerRefreshSeries->setInterval(5000);
    connect(TimerRefreshSeries, &QTimer::timeout, this, &TZARVI_MAIN::TimerRefreshSeriesTimer);
    TimerFirstStart = new QTimer(this);
    TimerFirstStart->setObjectName(QStringLiteral("TimerFirstStart"));
    TimerFirstStart->setInterval(3000);
    connect(TimerFirstStart, &QTimer::timeout, this, &TZARVI_MAIN::TimerFirstStartTimer);
    TimerReservationDB = new QTimer(this);
    TimerReservationDB->setObjectName(QStringLiteral("TimerReservationDB"));
    // 86400000 ms is 24 hours between reservation ticks.
    TimerReservationDB->setInterval(86400000);
    connect(TimerReservationDB, &QTimer::timeout, this, &TZARVI_MAIN::reservationTimerTick);
}

void TZARVI_MAIN::SetLed(QFrame *led, bool lit)
{
    // An unlit lamp is grey; a lit Tx lamp takes one colour and any other lit lamp another.
    const QString colour = !lit ? QStringLiteral("#808080") : led == ShapeTxLed ? QStringLiteral("#f0d020")
                                                                                : QStringLiteral("#e03030");
    led->setStyleSheet(QStringLiteral("background:%1; border:1px solid #404040; border-radius:6px;").arg(colour));
    // The lit state is kept as a property, so it can be read back from the widget.
    led->setProperty("lit", lit);
}

void TZARVI_MAIN::SetTrayAnimation(bool on)
{
    trayAnimate_ = on;
    // Blinking starts only while the tray icon is visible; changeEvent starts it when the icon
    // appears later.
    if (on && TrayIcon->isVisible())
        TimerTrayAnimate->start();
    // Turning off stops the timer and resets both the phase and the icon.
    if (!on) {
        TimerTrayAnimate->stop();
        trayPhase_ = 0;
        TrayIcon->setIcon(TreeImage(0));
    }
}

void TZARVI_MAIN::buildTray()
{
    TrayIcon = new QSystemTrayIcon(TreeImage(0), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(QStringLiteral("ZARVI"));
    TrayIcon->setContextMenu(PopupMenuExit);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // A single click and a double click both restore the window.
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            TrayIconDblClick();
    });
    TimerTrayAnimate = new QTimer(this);
    TimerTrayAnimate->setInterval(600);
    connect(TimerTrayAnimate, &QTimer::timeout, this, [this] {
        // Every 600 ms the tray icon alternates between two tree images.
        trayPhase_ ^= 1;
        TrayIcon->setIcon(trayPhase_ ? TreeImage(6) : TreeImage(0));
    });
}

// ---- start-up ----

void TZARVI_MAIN::FormCreate()
{
    // The start time is stamped here and shown in the status bar by WriteStartTime at the end.
    StartTime = QDateTime::currentDateTime();
    // The scheme editor's hot keys: shortcuts of this program only, acting while the
    // scheme view is shown in edit mode.
    SchemeFrame->RegisterHotKeys(this, [this] { return BtnViewScheme->isChecked(); });
    // Scratch files left by an earlier run are removed before anything else uses the scheme
    // folder.
    deleteScratchFiles();

    BuildLanguageMenu();
    if (!LangGroup->actions().isEmpty()) {
        LangMenu->menuAction()->setVisible(true);
        QString saved;
        {
            IniFile ini(SettingsIniPath);
            // The saved language defaults to "Default"; if no entry has the saved object name, the
            // first entry is used.
            saved = ini.ReadString(kMainSection, QStringLiteral("Language"), QStringLiteral("Default"));
        }
        QAction *item = LangGroup->actions().first();
        for (QAction *a : LangGroup->actions())
            if (a->objectName() == saved) {
                item = a;
                break;
            }
        // A language that cannot be applied leaves the built-in texts; the start goes on.
        try {
            item->setChecked(true);
            LangMenuClick(item);
        } catch (const std::exception &e) {
            TheAppLog.WriteLog(QStringLiteral("Language not applied: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            TheAppLog.WriteLog(QStringLiteral("Language not applied: unknown error"));
        }
    }

    // A std::exception thrown anywhere from the settings to the model build goes to
    // showModelFailure, and the window is still shown afterwards.
    try {
        FindHelpFile();
        LoadSettings();
        LoadFormState();
        show();
        raise();
        activateWindow();
        // Splitter positions mean something only once the panes have their real sizes.
        settleLayout();

        StartAutoRequest->setVisible(true);
        StopAutoRequest->setVisible(true);
        LinkToDevice->setVisible(false);
        UnlinkFromDevice->setVisible(false);
        RRPEEditorLaunch->setVisible(false);

        bool autoStart = false;
        bool clientMode = false;
        bool startMonitor = true;
        bool startChart = true;
        bool firstStart = true;
        {
            IniFile ini(SettingsIniPath);
            autoStart = ini.ReadBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), false);
            // Client mode is read from the Monitor section's AutoRefresh key.
            clientMode = ini.ReadBool(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), false);
            startMonitor = ini.ReadBool(QStringLiteral("Monitor"), QStringLiteral("StartMonitor"), true);
            startChart = ini.ReadBool(QStringLiteral("Chart"), QStringLiteral("StartChart"), true);
            firstStart = ini.ReadBool(QStringLiteral("Main"), QStringLiteral("FirstStart"), true);
        }
        // The tray icon blinks only when polling does not start by itself.
        SetTrayAnimation(!autoStart);
        SetClientMode(clientMode);
        // RefreshDB is in seconds: a value of 10 gives a 10000 ms refresh interval.
        TimerRefreshSeries->setInterval(RefreshDB * 1000);
        SchemeFrame->SetRefreshInterval(RefreshScheme);

        // These clicks apply the current state of the Info and Tree buttons to their panes.
        BtnViewInfoClick();
        BtnViewTreeClick();

        // Index 1 of the vertical splitter is the monitor pane; index 0, set below, is the chart.
        setPaneVisible(RzSplitterTop, 1, startMonitor);
        if (startMonitor) {
            NMonitor->setChecked(true);
            BtnViewMonitor->setChecked(true);
            BtnViewMonitorClick();
        } else {
            NMonitor->setChecked(false);
            BtnViewMonitor->setChecked(false);
        }
        DBChartMain->setVisible(startChart);
        NChart->setChecked(startChart);
        BtnViewChart->setChecked(startChart);
        setPaneVisible(RzSplitterTop, 0, BtnViewChart->isChecked());
        NStructure->setChecked(BtnViewTree->isChecked());
        NInfo->setChecked(BtnViewInfo->isChecked());

        // Only the first start is maximized; the flag is written false so later starts keep the
        // stored size.
        if (firstStart) {
            showMaximized();
            IniFile ini(SettingsIniPath);
            ini.WriteBool(QStringLiteral("Main"), QStringLiteral("FirstStart"), false);
        }
        LoadFormState();
        // The stored split may have been saved with a pane collapsed: the tree and the
        // properties are open exactly when their buttons are down.
        BtnViewInfoClick();
        BtnViewTreeClick();

        // Polling's start-up runs only after the model was built; a build failure skips it.
        BuildObjectModel();
        logMissingLanguageFile();

        Polling()->FormCreate();
    } catch (const std::exception &e) {
        // The missing language file is logged on the failure path as well.
        logMissingLanguageFile();
        showModelFailure(QString::fromUtf8(e.what()));
    }
    // Shows the window even when the failure came before show().
    if (!isVisible())
        show();
    WriteStartTime();
    // Ending an administrator session stays disabled until one is begun.
    NAdminExit->setEnabled(false);
}

void TZARVI_MAIN::showModelFailure(const QString &message)
{
    // The message comes first; the controls change after it is closed.
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(kBaseFormCommon, QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                 message);
    // In safe mode the data commands, the database and report menus and client mode are switched
    // off; the report and rescan actions are disabled in every case.
    if (SafeMode.load()) {
        ButtonLogerImportData->setEnabled(false);
        ButtonDevParam->setEnabled(false);
        ButtonGenerat->setEnabled(false);
        NContr->setEnabled(false);
        NDB->setEnabled(false);
        NReport->setEnabled(false);
        NContr->menuAction()->setEnabled(false);
        NDB->menuAction()->setEnabled(false);
        NReport->menuAction()->setEnabled(false);
        SetClientMode(false);
    }
    ReporterAct->setEnabled(false);
    RescanAct->setEnabled(false);
    // Without a model the controls still follow the mode, not their first state.
    UpdateNodeMenus(SelectedNode());
}

bool TZARVI_MAIN::RebuildObjectModel()
{
    // Taken before the build, since the build can change SafeMode and the end of this method
    // compares the two.
    const bool wasSafe = SafeMode.load();
    try {
        BuildObjectModel();
    } catch (const std::exception &e) {
        TheAppLog.WriteLog(QStringLiteral("Object model not built: ") + QString::fromUtf8(e.what()));
        // With a dispatcher present only the message is shown: the tree, the panels and the chart
        // are left as they are.
        if (Dispatcher()) {
            MsgBox::Show(MsgBox::Error, MsgBox::Ok,
                         LangText(kBaseFormCommon, QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                         QString::fromUtf8(e.what()));
            return false;
        }
        // The old model is gone already: the nodes and panels that showed it go too, as
        // the tree of a start in safe mode is empty. The scheme keeps its pages, saved or
        // not, for the question at the exit.
        {
            // Signals are blocked so clearing the tree does not fire currentItemChanged and show
            // nodes of the model that is gone.
            const QSignalBlocker block(DevicesList);
            DevicesList->clear();
        }
        for (QWidget *p : {static_cast<QWidget *>(NetOptions), static_cast<QWidget *>(DomainOptions),
                           static_cast<QWidget *>(DeviceOptions), static_cast<QWidget *>(ChanOptions)})
            p->hide();
        clearMonitor();
        DBChartMain->ClearSeries();
        showModelFailure(QString::fromUtf8(e.what()));
        return false;
    }
    // A program that was in safe mode gets back what the start switched off (the node
    // commands follow the mode and the selection by themselves).
    if (wasSafe && !SafeMode.load() && RootDomain()) {
        for (QMenu *m : {NContr, NDB, NReport}) {
            m->setEnabled(true);
            m->menuAction()->setEnabled(true);
        }
        ButtonGenerat->setEnabled(true);
        ReporterAct->setEnabled(true);
        RescanAct->setEnabled(true);
    }
    return true;
}

void TZARVI_MAIN::TimerFirstStartTimer()
{
    Polling()->TimerFirstStartTimer();
}

void TZARVI_MAIN::ShowLostValues(int64_t count)
{
    // A database file removed or replaced under the program: nothing is stored any more.
    const bool gone = TheDatabase.DatabaseFileGone();
    // A slow disk: what is polled waits in memory, nothing is lost for it.
    const bool stalled = TheDatabase.StoresStalled();
    // The pane is shown for any lost value, a vanished database file or a stalled store, and is
    // red only for the vanished file.
    RzStatusPaneLostValues->setVisible(count > 0 || gone || stalled);
    RzStatusPaneLostValues->setStyleSheet(gone ? QStringLiteral("color: red; font-weight: bold") : QString());
    // The text is the gone message, then the stalled message, each followed by ". ", then the
    // lost-values label and the count: stalled with 0 lost gives the stalled message and a count
    // of 0.
    RzStatusPaneLostValues->setText(
        (gone ? LangText(kMainSection, QStringLiteral("MsgDbFileGone"), QStringLiteral("Файл БД удалён или заменён, данные не сохраняются"))
                    + QStringLiteral(". ")
              : QString())
        + (stalled ? LangText(kMainSection, QStringLiteral("MsgStoresStalled"), QStringLiteral("БД не успевает записывать: значения ждут в памяти"))
                         + QStringLiteral(". ")
                   : QString())
        + LangText(kMainSection, QStringLiteral("MsgLostValues"), QStringLiteral("Не сохранено значений:")) + QLatin1Char(' ')
        + QString::number(count));
}

void TZARVI_MAIN::WriteStartTime()
{
    // The caption comes from the language file with an empty default; a space is added only when
    // it is not empty.
    QString caption = LangText(kMainSection, QStringLiteral("RzStatusPaneStatrUpTime.Caption"), QString());
    if (!caption.isEmpty())
        caption += QLatin1Char(' ');
    RzStatusPaneStatrUpTime->setText(caption + (ShownDateTime(StartTime)));
}

// ---- polling: the window's part ----

bool TZARVI_MAIN::PollingRuns() const { return !StartAutoRequest->isEnabled(); }

// False when there is no polling control.
bool TZARVI_MAIN::ClientMode() const { return Polling() && Polling()->ClientMode(); }

// 0 when the server reads do not exist yet.
int TZARVI_MAIN::PendingServerReads() const { return serverReads_ ? serverReads_->Pending() : 0; }

void TZARVI_MAIN::SetClientMode(bool on)
{
    // The caption is updated even without polling; the device panel refreshes only while shown.
    if (PollingControl *p = Polling())
        p->SetClientMode(on);
    UpdateCaption();
    if (DeviceOptions && DeviceOptions->isVisible())
        DeviceOptions->PageControlDevChange();
}

// These forward to the session and can return null; Polling is tested for null where it may be
// absent.
KlDispatcher *TZARVI_MAIN::Dispatcher() const { return session_->Dispatcher(); }
KlDomain *TZARVI_MAIN::RootDomain() const { return session_->RootDomain(); }
PollingControl *TZARVI_MAIN::Polling() const { return session_->Polling(); }
ImportControl *TZARVI_MAIN::Import() const { return session_->Import(); }

// Polling is used here without a null test.
void TZARVI_MAIN::StartPolling() { Polling()->StartPolling(); }

void TZARVI_MAIN::StopPolling() { Polling()->StopPolling(); }

// ---- closing ----

bool TZARVI_MAIN::ConfirmClose()
{
    // With admin-only exit outside an administrator session, the exit is refused with a message.
    if (ExitOnlyAdmin && !AdminMode.load()) {
        MsgBox::Show(MsgBox::NoIcon, MsgBox::Ok, QStringLiteral("ZARVI"),
                     LangText(kMainSection, QStringLiteral("MsgTermdOnlyAdmin"),
                              QStringLiteral("Завершить программу может только администратор")));
        return false;
    }
    // With ExitCommit set, anything but Yes keeps the program running.
    if (ExitCommit) {
        const int r = MsgBox::Show(MsgBox::Warning, MsgBox::YesNo,
                                   LangText(kBaseFormCommon, QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                                   LangText(kMainSection, QStringLiteral("MsgQuitProgram"), QStringLiteral("Выйти из программы?")));
        if (r != MsgBox::IdYes)
            return false;
    }
    // Unsaved scheme edits are saved, dropped, or the program stays.
    return !SchemeFrame || SchemeFrame->AskSaveChanges();
}

void TZARVI_MAIN::closeEvent(QCloseEvent *event)
{
    // After FormClose has run, any further close is accepted without a question.
    if (closed_) {
        event->accept();
        return;
    }
    // closeAccepted_ is true only on the Exit path, which has already confirmed and begun the end.
    if (!closeAccepted_) {
        // The window's close box: the same rules as the exit command.
        if (!ConfirmClose()) {
            event->ignore();
            return;
        }
        BeginTheEnd();
        finishTypedEdits();
        SaveFormState();
        SaveSettings();
    }
    // Reset before FormClose, so a later close starts from the close-box path again.
    closeAccepted_ = false;
    FormClose();
    event->accept();
}

void TZARVI_MAIN::NExitZARVIClick()
{
    if (!ConfirmClose())
        return;
    BeginTheEnd();
    // Tells closeEvent that the confirmation is done; it is cleared again if the close is refused.
    closeAccepted_ = true;
    if (!close())
        closeAccepted_ = false;
}

void TZARVI_MAIN::EndBySignal()
{
    // A service stop or a log-out: nobody is there to answer a question.
    const QString ended = QStringLiteral("The program was ended by a signal: ");
    // Each top-level window holding unsaved work drops it, and what was dropped is logged as a
    // loss.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *work = dynamic_cast<UnsavedWork *>(w)) {
            const QString dropped = work->DropUnsavedWork();
            if (!dropped.isEmpty())
                TheAppLog.WriteLoss(ended + dropped + QStringLiteral(" were not saved"));
        }
    if (SchemeFrame && SchemeFrame->Modified()) {
        QString copy, error;
        // Unsaved scheme edits go to a recovery copy, and the log says where it is and what the
        // saved file holds.
        if (SchemeFrame->SaveRecoveryCopy(&copy, &error))
            TheAppLog.WriteLoss(ended + QStringLiteral("the unsaved scheme changes were written to ") + copy
                                + QStringLiteral(" (Load opens it); ")
                                + (SchemeFrame->CurrentFile().isEmpty()
                                       ? QStringLiteral("the scheme had never been saved")
                                       : SchemeFrame->CurrentFile() + QStringLiteral(" stays as it was saved")));
        else
            TheAppLog.WriteLoss(ended + QStringLiteral("the unsaved scheme changes were lost: ") + error);
    }
    // If FormClose has already run, only the quit hook is called.
    if (!closed_)
        FormClose();
    else if (QuitApplication)
        QuitApplication();
}

void TZARVI_MAIN::finishTypedEdits()
{
    // Typed but uncommitted values in each of the four property panels are finished before the
    // end.
    for (QWidget *p : {static_cast<QWidget *>(NetOptions), static_cast<QWidget *>(DomainOptions),
                       static_cast<QWidget *>(DeviceOptions), static_cast<QWidget *>(ChanOptions)})
        FinishTypedEdits(p);
}

void TZARVI_MAIN::FormClose()
{
    // What is typed is stored while the model and the database are there (the close box,
    // Exit and a termination signal all come here).
    finishTypedEdits();
    BeginTheEnd();
    MainWindowClosing = true;
    // A reservation copy or maintenance work in progress is given up; a copy never stays
    // half made and a restore or compaction leaves the database as it was.
    maintenance_->Stop();
    SaveFormState();
    SaveSettings();
    StoreTreeExpand(true);
    NoteEndSaved();
    TimerFirstStart->stop();
    TimerRefreshSeries->stop();
    TimerReservationDB->stop();
    TimerTrayAnimate->stop();
    // The workers end (their waiting hand-overs given up, every job released) without
    // the event loop; the model stays until the window goes.
    session_->StopWorkers();
    deleteScratchFiles();
    TrayIcon->hide();
    // Set before the quit hook, so a close event arriving afterwards is accepted without
    // questions.
    closed_ = true;
    // A splash window is hidden so it does not stay on screen after the main window.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *splash = qobject_cast<TSplashScreen *>(w))
            splash->hide();
    if (QuitApplication)
        QuitApplication();
}

void TZARVI_MAIN::deleteScratchFiles()
{
    // With no scheme folder nothing is removed, so relative names are never tried in the start
    // folder.
    if (SchemeDir.isEmpty())
        return;
    QFile::remove(SchemeScratchPath(QStringLiteral("temp.sch")));
    QFile::remove(SchemeScratchPath(QStringLiteral("temx.sch")));
}

void TZARVI_MAIN::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Only a change to the minimized state is handled.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Without a tray on this desktop the window stays on the taskbar: hiding it would
    // leave no way back.
    if (CloseTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon->show();
        if (trayAnimate_)
            TimerTrayAnimate->start();
        // The hide is deferred to the next turn of the event loop, after the state change has
        // finished.
        QTimer::singleShot(0, this, [this] { hide(); });
    }
}

void TZARVI_MAIN::TrayIconDblClick()
{
    show();
    // Clears only the minimized bit and keeps the other state bits.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    activateWindow();
    raise();
    TimerTrayAnimate->stop();
    TrayIcon->hide();
}

void TZARVI_MAIN::resizeEvent(QResizeEvent *event)
{
    // The splitters have their new sizes already (the layout handles the event first).
    QMainWindow::resizeEvent(event);
    keepViewsRoom();
}

bool TZARVI_MAIN::eventFilter(QObject *watched, QEvent *event)
{
    // A double click on either splitter handle is consumed by its hot spot; every other event goes
    // on to the base filter.
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == SplitterLeft->handle(1)) {
            RzSplittrLeftHotSpotClick();
            return true;
        }
        if (watched == SplitterRight->handle(1)) {
            SplitterRightHotSpotClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- launchers ----


void TZARVI_MAIN::AboutClick()
{
    // Does nothing when no splash window exists.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *splash = qobject_cast<TSplashScreen *>(w)) {
            splash->ShowAbout();
            return;
        }
}

QString TZARVI_MAIN::FindHelpFile()
{
    QString base;
    // Only three language names have their own help files; any other language tries only the
    // general files.
    if (LanguageName == QStringLiteral("English"))
        base = QStringLiteral("zarvi_en");
    else if (LanguageName == QStringLiteral("Русский"))
        base = QStringLiteral("zarvi_ru");
    else if (LanguageName == QStringLiteral("Український"))
        base = QStringLiteral("zarvi_ua");
    QStringList candidates;
    if (!base.isEmpty())
        candidates << HelpDir + base + QStringLiteral(".chm") << HelpDir + base + QStringLiteral(".hlp");
    // The search order is the language file before the general one, and .chm before .hlp: English
    // with only ZARVI.hlp present returns that file.
    candidates << HelpDir + QStringLiteral("ZARVI.chm") << HelpDir + QStringLiteral("ZARVI.hlp");
    QString path;
    for (const QString &c : candidates)
        if (QFileInfo(c).isFile()) {
            path = c;
            break;
        }
    // An empty path hides both help commands.
    HelpLaunchAction->setVisible(!path.isEmpty());
    NHelp->setVisible(!path.isEmpty());
    return path;
}

void TZARVI_MAIN::HelpLaunchActionExecute()
{
    const QString path = FindHelpFile();
    if (path.isEmpty())
        return;
    // The file is opened by the desktop's program for its type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
