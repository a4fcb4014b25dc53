#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

#include "core/MaintenanceQueue.h"

#include <atomic>
#include <functional>
#include <memory>


struct TreeRowsDeletion;
class BackgroundTask;
class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TMainChart;
struct CommandInputs;
struct AdminModeSteps;
class TMonitorFrm;
class KlDispatcher;
class KlDomain;
class KlChannel;
class PollingControl;
class ImportControl;
class MainPollingWindow;
class MainPanelHost;
class PanelHost;
class Session;
class SchemeLiveRefresh;
class StoredDeviceCompletions;
class ServerReads;
struct TileRead;
enum class DbServerState : int;
class ReservationFailures;

// The main window: a view of the running system (comm/Session.h), which owns the object
// model, the request rings, the serial-port records and the workers. Reached through
// ZARVI_MAIN.
class TZARVI_MAIN : public QMainWindow {
    Q_OBJECT
public:
    // Shows the given session, which its owner (main()) made and ends. The model paints
    // into the window's tree: the owner ends the session (Session::Shutdown) before the
    // window goes.
    explicit TZARVI_MAIN(Session &session, QWidget *parent = nullptr);
    ~TZARVI_MAIN() override;

    // The running system and what the window shows of it.
    Session &session() const { return *session_; }
    KlDispatcher *Dispatcher() const;
    KlDomain *RootDomain() const;
    PollingControl *Polling() const;
    ImportControl *Import() const;

    // Start-up sequence, run once right after construction.
    void FormCreate();
    // Close sequence; the window's close runs it.
    void FormClose();
    // The end by a termination signal (shell/Termination.h): the close sequence without a
    // question. What windows hold unsaved is dropped and named in the log; unsaved scheme
    // changes go to a recovery copy, named in the log, beside the scheme file.
    void EndBySignal();
    void NExitZARVIClick();
    void ChaneOptionsExecute();
    void AboutClick();
    QString FindHelpFile();

    // Settings (Settings.ini) and window state (SetPos.ini).
    void LoadSettings(const QString &ignored = QString());
    void SaveSettings(const QString &ignored = QString());
    void UpdateCaption();
    void LoadFormState();
    void SaveFormState();

    // Language menu.
    void BuildLanguageMenu();
    void LangMenuClick(QAction *sender);

    // Polling start and stop: the window's part (actions, timers, the stored flag).
    void StartPolling();
    void StopPolling();
    bool PollingRuns() const;
    // Client mode, as polling keeps it (its one home; false without polling). Setting it
    // switches polling's work at once, NOffLine, the caption and the shown device panel's
    // connection tab follow.
    bool ClientMode() const;
    void SetClientMode(bool on);
    // Reads of a server database asked for the tiles and the data tab, not come back yet.
    int PendingServerReads() const;

    // The serial ports present on the machine (KlDispatcher::EnumComPorts), and whether a
    // port name is one of them (letter case aside).
    QStringList PresentPorts() const;
    bool IsPortPresent(const QString &name) const;

    // Object model and tree.
    void BuildObjectModel();
    // BuildObjectModel after the start (a device moved, maintenance, Rescan). A model that
    // cannot be built (the database cannot be opened) is said in the critical-error box and
    // leaves the window as a start in safe mode leaves it, the scheme with its pages and
    // changes; false then. A start that was in safe mode gets its commands back.
    bool RebuildObjectModel();
    void FillDevicesTree(QTreeWidget *tree, KlDomain *root, KlDispatcher *dispatcher);
    static int Level(QTreeWidgetItem *item);
    QTreeWidgetItem *SelectedNode() const;

    // Who shows the selected node again. A person (a view switched on, a command, another
    // node): what is being typed is taken first, as Enter would. The program on its own (a
    // timer, an import's end, a client's refresh): the field being typed in stays as it is,
    // its text, cursor and open edit; the rest shows anew.
    enum class NodeShow { Asked, Own };
    // Selection and views: what the commands of the tool bar, the menus and the timers run.
    void RefreshSelectedNode(NodeShow why = NodeShow::Own);
    void TimerRefreshSeriesTimer();
    void BtnViewMonitorClick();
    void BtnViewChartClick();
    void BtnViewTreeClick();
    void BtnViewSchemeClick();
    void RzSplittrLeftHotSpotClick();
    void AdjusterSchemeClick();
    void ButtonDevParamClick();
    void ButtonLogerImportDataClick();
    void FAutoSearchClick();
    void UpdateNodeMenus(QTreeWidgetItem *node);

    // Reservation copies of the database, made on the maintenance queue away from this
    // thread: the timer's (and the options window's Apply) with the pruning after it, and
    // the menu item's, which reports its end in a box. BackupDatabase is false when the
    // copy is refused at once (a server database).
    void TimerReservationDBTimer();
    bool BackupDatabase(bool report);
    // The database work away from this thread (the copies, the options window's
    // maintenance): one job at a time, its progress in the status bar. Stopped when the
    // window closes: a job running then is given up, leaving nothing half done.
    MaintenanceQueue &Maintenance() const { return *maintenance_; }
    int ReservationPeriodHours() const { return reservationHours_; }

    // Tree editing.
    void NAddTreeNodeClick();
    void NDelTreeNodeClick();
    void NTreeDelDataClick();
    bool DevicesListDragOver(QTreeWidgetItem *target);
    void DevicesListDragDrop(QTreeWidgetItem *target);

    // What the window lends the property panels and dialogs (config/PanelHost.h).
    ::PanelHost &Panels() const;

    // A monitor grid going away: the window lets go of it.
    void ForgetMonitor(const TMonitorFrm *frame);

    // State the window keeps. The selected node is remembered by what it stands for
    // (TreeNodeKey); the absolute index only where it has no key, and for a "TreeNode"
    // stored as an index by an earlier build.
    int SelectedNodeIndex = 0;
    QString SelectedNodeKey;
    int SelectedLevel = 0;
    QDateTime StartTime;
    int CountCopiesReservationDB = 5;
    int PageNumbDevice = 0;
    double ChartPeriod = 0;
    // Tree nodes may be dragged (administrator with polling stopped).
    bool TreeDragAutomatic = false;

    // Where the close sequence ends the program; tests replace it.
    std::function<void()> QuitApplication;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A domain just added (or stored late) gets its node, last under the network's.
    void showNewDomain(KlDomain *domain, bool select);
    // The devices stored after the add was told they are not, being completed (made at the first).
    StoredDeviceCompletions *storedDevices();
    // The window's own adapters over its parts, lent to polling, the panels and the
    // options window.
    friend class MainPollingWindow;
    friend class MainPanelHost;
    friend class MainOptionsHost;

    void TimerFirstStartTimer();
    void TrayIconDblClick();
    void HelpLaunchActionExecute();
    void WriteStartTime();

    static QString TrimText(const QString &text);
    static int AbsoluteIndex(QTreeWidgetItem *item);
    static QTreeWidgetItem *ItemAtAbsoluteIndex(QTreeWidget *tree, int index);

    // Selection and views.
    void DevicesListChange(QTreeWidgetItem *node, NodeShow why);
    // The program's own choice of node (the tree's signal, which counts as a person's, stays
    // quiet): the same as RefreshSelectedNode(NodeShow::Own) once the node is current.
    void selectOwn(QTreeWidgetItem *node);
    // Takes a node out of the tree on the program's own account (a deletion's end, a channel
    // hidden). The selection stays where the person put it; only a selection on the node or
    // below it goes, to the node's parent (the nearest ancestor left), as selectOwn.
    void takeNodeOut(QTreeWidgetItem *node);
    void RefreshChannelView(int level, int flagLevel, KlChannel *channel);
    // Paints a channel's tile from what was read.
    void showTile(KlChannel *channel, int flagLevel, const TileRead &read);
    // The status bar's word on the database server; the data tab says the same.
    void showServerState(DbServerState state);
    static QString serverStateText(DbServerState state);
    // The channel panel hears what a read of the data tab's rows brought.
    void showHistoryRead(KlChannel *channel, bool more, DbServerState state);
    void SetMonitorView(int code);
    void BtnViewInfoClick();
    void SplitterRightHotSpotClick();
    void NStructureClick();
    void NChartClick();
    void NMonitorClick();
    void NSchemeClick();
    void NInfoClick();
    void N20Click();
    // Reads the selected regulator's run state (device tools).
    void ReadRunState();

    // TimerReservationDB: a copy every hours, 0 off; a period beyond a timer's 32-bit
    // interval (1000 hours are 3.6e9 ms) is waited for in steps.
    void SetReservationPeriod(int hours);
    // Texts owned by the model that follow the language (error codes).
    void LanguageChanged();

    // Closing rules shared by the close box and the exit command: false when refused.
    bool ConfirmClose();

    // Command state inputs of the selected node and the modes.
    CommandInputs CurrentCommandInputs() const;
    AdminModeSteps AdminSteps();
    void NAdminEnterClick();
    void NAdminExitClick();
    // Main chart: settings editor, printing, preview.
    void NChartSettingClick();
    // TZARVI_MAIN::ChartPeriod from the selected node; nothing without one.
    void UpdateChartPeriod();
    void NChartPrintClick();
    void NChartPreviewClick();
    // Tree editing.
    void NTreeEnableClick();
    // Logged values of these channels were deleted: their chart lines drop what they show
    // and the views of the selected node read them again.
    void MeasurementsDeleted(const std::vector<KlChannel *> &channels);
    void StoreTreeExpand(bool save);
    // Tree drag mode: automatic (nodes may be dragged) or manual.
    void SetTreeDragMode(bool automatic);

    QStringList TreeExpand;
    int ImportLines = 0;
    int ImportErrorLines = 0;
    int RunStep = 0;
    TMonitorFrm *MonitorFrame = nullptr;
    bool DeviceFrameBusy = false;
    int PageNumbChannel = 0;
    int NetInterval = 1;
    int NetIntervalMeas = 2;

    // What the window lends polling: its actions, timers, lamps, tray and tree.
    std::unique_ptr<MainPollingWindow> PollingView;
    // What it lends the property panels and dialogs.
    std::unique_ptr<MainPanelHost> PanelHost;
    // The scheme's live refresh that the serial worker runs on the scheme frame's active
    // page; it outlives the workers (the destructor shuts the session down first).
    std::unique_ptr<SchemeLiveRefresh> SchemeRefresh;

    // Components.
    QTreeWidget *DevicesList = nullptr;
    QSplitter *SplitterLeft = nullptr;
    QSplitter *SplitterRight = nullptr;
    QSplitter *RzSplitterTop = nullptr;
    QFrame *RzPanelRight = nullptr;
    // The properties pane: RzPanelRight inside, scrolled when the pane is narrower.
    QScrollArea *RzScrollRight = nullptr;
    QFrame *RzPanel2 = nullptr;
    QFrame *RzPanelMonitor = nullptr;
    TMainChart *DBChartMain = nullptr;
    QFrame *RzPanelTree = nullptr;
    QFrame *RzPanelViews = nullptr;

    QMenu *NFile = nullptr;
    QMenu *NContr = nullptr;
    QMenu *NDB = nullptr;
    QMenu *NView = nullptr;
    QMenu *NReport = nullptr;
    QMenu *NConfig = nullptr;
    QMenu *NAdmin = nullptr;
    QMenu *NHelpMenu = nullptr;
    QMenu *LangMenu = nullptr;
    QMenu *PopupMenuTree = nullptr;
    QMenu *PopupMenuExit = nullptr;
    QMenu *PopupMenuAutoSearchDev = nullptr;
    QActionGroup *LangGroup = nullptr;

    QAction *StartAutoRequest = nullptr;
    QAction *StopAutoRequest = nullptr;
    QAction *EndWork = nullptr;
    QAction *ChaneOptions = nullptr;
    QAction *HelpLaunchAction = nullptr;
    QAction *ReporterAct = nullptr;
    QAction *RescanAct = nullptr;
    QAction *LinkToDevice = nullptr;
    QAction *UnlinkFromDevice = nullptr;
    QAction *RRPEEditorLaunch = nullptr;

    QAction *MAddDomain = nullptr;
    QAction *MDelDomain = nullptr;
    QAction *FAutoSearch = nullptr;
    QAction *MAddDev = nullptr;
    QAction *MDelDev = nullptr;
    QAction *NExit = nullptr;
    QAction *NDataLogger = nullptr;
    QAction *NParamDev = nullptr;
    QAction *NOffLine = nullptr;
    QAction *NBackupDB = nullptr;
    QAction *N20 = nullptr;
    QAction *NStructure = nullptr;
    QAction *NChart = nullptr;
    QAction *NMonitor = nullptr;
    QAction *NScheme = nullptr;
    QAction *NInfo = nullptr;
    QAction *NParam = nullptr;
    QAction *NChartSetting = nullptr;
    QAction *NAdminEnter = nullptr;
    QAction *NAdminExit = nullptr;
    QAction *AdjusterScheme = nullptr;
    QAction *NHelp = nullptr;
    QAction *NAbout = nullptr;
    QAction *NTreeEnable = nullptr;
    QAction *NLine1 = nullptr;
    QAction *NTreeSearch = nullptr;
    QAction *NTreeAdd = nullptr;
    QAction *NTreeDel = nullptr;
    QAction *NTreeDelData = nullptr;
    QAction *NAutoSearch = nullptr;
    QAction *NRestoreForm = nullptr;
    QAction *NExitZARVI = nullptr;

    QToolBar *ToolBarMain = nullptr;
    QToolButton *BtnStartAutoRequest = nullptr;
    QToolButton *BtnStopAutoRequest = nullptr;
    QToolButton *NAddTreeNode = nullptr;
    QToolButton *NDelTreeNode = nullptr;
    QToolButton *ButtonDevParam = nullptr;
    QToolButton *ButtonLogerImportData = nullptr;
    QToolButton *ButtonGenerat = nullptr;
    QToolButton *BtnStart = nullptr;
    QToolButton *BtnStop = nullptr;
    QToolButton *BtnViewInfo = nullptr;
    QToolButton *BtnViewTree = nullptr;
    QToolButton *BtnViewMonitor = nullptr;
    QToolButton *BtnViewChart = nullptr;
    QToolButton *BtnViewScheme = nullptr;

    QTimer *TimerRefreshSeries = nullptr;
    QTimer *TimerFirstStart = nullptr;
    QTimer *TimerTxLed = nullptr;
    QTimer *TimerRxLed = nullptr;
    QTimer *TimerReservationDB = nullptr;
    QTimer *TimerTrayAnimate = nullptr;

    QSystemTrayIcon *TrayIcon = nullptr;
    QLabel *RzStatusPaneStatrUpTime = nullptr;
    // Values not stored since the start; shown once there are any.
    QLabel *RzStatusPaneLostValues = nullptr;
    // The database work running (title and its latest line); hidden while none runs.
    QLabel *RzStatusPaneDbWork = nullptr;
    // A database server that does not answer or cannot be reached; hidden while it answers.
    QLabel *RzStatusPaneServer = nullptr;
    // Automatic reservation copies fail; hidden while they are made.
    QLabel *RzStatusPaneCopies = nullptr;
    // Another station polls this database too; hidden while none does.
    QLabel *RzStatusPaneStations = nullptr;
    // How a change the database engine kept in the middle of its commit ended; hidden
    // until one has, and again once the tree is built anew from the database.
    QLabel *RzStatusPaneLateWrite = nullptr;
    QFrame *ShapeTxLed = nullptr;
    QFrame *ShapeRxLed = nullptr;
    QAction *NChartPrint = nullptr;
    QAction *NChartPreview = nullptr;

    void ShowLostValues(int64_t count);

    // The transmit and receive lamps.
    void SetLed(QFrame *led, bool lit);
    void SetTrayAnimation(bool on);

    void buildActions();
    void buildMenus();
    void buildToolBar();
    void buildCentral();
    void buildStatusBar();
    void buildTray();
    QAction *action(const char *name, const QString &text, QObject *parent = nullptr);
    QToolButton *toolButton(const char *name, const QString &text, bool checkable);
    void setPaneVisible(QSplitter *splitter, int pane, bool visible);
    void collapsePane(QSplitter *splitter, int pane, bool collapse);
    // The chart and the tiles keep at least half the window's width where the window
    // allows it: the properties pane gives way first, then the tree (the tree first when
    // moved is its splitter, whose handle the person drags), neither below a readable
    // width; the properties pane keeps its width when the tree's bar moves.
    void keepViewsRoom(QSplitter *moved = nullptr);
    static int splitterPosition(QSplitter *s);
    static void setSplitterPosition(QSplitter *s, int position);
    static int splitterPercent(QSplitter *s);
    static void setSplitterPercent(QSplitter *s, int percent);
    // What is saved: the split as it is with both panes open, else as it was the last
    // time they were (a pane hidden by the scheme view or collapsed by its button).
    static int keptSplitterPosition(QSplitter *s);
    static int keptSplitterPercent(QSplitter *s);
    void clearMonitor();
    // The critical-error box for a model that could not be built, and the commands as a
    // start without a model leaves them.
    void showModelFailure(const QString &message);
    void settleLayout();
    void deleteScratchFiles();
    // The model goes (Session::ModelGoingAway): the views let go of it.
    void releaseModel();
    // Ends what is being typed into the property panels as Enter would: before a panel
    // goes (the close, a rebuild, another node, another language, a window over it).
    void finishTypedEdits();
    // A deletion from the tree beside the window (see BeginDeleteDevice); named is how
    // the log names it.
    void runTreeDeletion(const TreeRowsDeletion &what, const QString &named);
    void treeDeletionDone(const TreeRowsDeletion &what, bool ok, const QString &error, const QString &named);
    // The tree as the administrator left it, taken while its nodes still knew their
    // objects: every rebuild, whoever stopped the workers first, shows it again.
    struct KeptTree {
        bool valid = false;
        QString expansion;  // as KeyedTreeExpansion gives it
        int vertical = 0;
        int horizontal = 0;
    };
    KeptTree keptTree_;
    // The keys of the selected node's ancestors, nearest first: what a rebuild that no longer
    // finds the node selects instead.
    QStringList selectedAncestors_;
    // The nodes stand for the model's objects (false before the first build and from the
    // moment the model goes).
    bool treeShowsModel_ = false;
    void wireModelServices();
    void wireDeviceTools();
    void wireEditing();

    // The node whose lines the chart reads (compared, never followed).
    const QTreeWidgetItem *chartNode_ = nullptr;
    bool closeAccepted_ = false;
    bool closed_ = false;
    bool trayAnimate_ = false;
    int trayPhase_ = 0;
    bool schemeChartWasVisible_ = true;
    bool schemeMonitorWasVisible_ = true;
    QSize restoredSize_;
    void reservationTimerTick();
    std::shared_ptr<MaintenanceQueue::Job> queueReservationCopy(bool report, std::function<void()> snapshotTaken);
    // The copy at start (LoadSettings): returns once what it holds is fixed, or after
    // kStartCopyWaitSeconds on a disk too slow for that.
    void startReservationCopy();
    static constexpr int kStartCopyWaitSeconds = 10;
    // An automatic copy (the timer's, Apply's) that is not made at all: a server database,
    // safe mode. Logged once a kind.
    bool automaticCopyRefused();
    // The status bar's word on automatic copies that fail.
    void showCopiesFailing();
    // The status bar's word on other stations polling this database (empty: none).
    void showOtherStations(const QStringList &others);
    QStringList otherStations_;
    std::shared_ptr<ReservationFailures> copyFailures_;
    // The status bar's pane of the database work running (none: hidden).
    void showDbWork(const QString &title);
    std::unique_ptr<MaintenanceQueue> maintenance_;
    // A rebuild's wait, beside this thread, for what the store writer holds before the
    // database closes (Session::BuildModel): its status pane says what waits, and the
    // window starts nothing meanwhile (the old model stays, its workers ended). False: the
    // end of the program came first.
    bool awaitStoresBeforeRebuild();
    QLabel *storesWaitPane_ = nullptr;
    std::unique_ptr<BackgroundTask> storesWait_;
    // The tiles' and the data tab's reads of a server database, beside this thread.
    std::unique_ptr<ServerReads> serverReads_;
    int reservationHours_ = 0;
    QElapsedTimer reservationClock_;
    Session *session_ = nullptr;
};

extern TZARVI_MAIN *ZARVI_MAIN;

// How the main window's close ends the program (its QuitApplication unless a test replaces
// it): every event loop ends, whatever window is open or busy.
void EndApplication();
// What a termination signal does: the main window's EndBySignal, or EndApplication while
// there is no main window yet.
void EndProgramBySignal();

// Path of a scheme scratch file ("temp.sch", "temx.sch").
QString SchemeScratchPath(const QString &name);
