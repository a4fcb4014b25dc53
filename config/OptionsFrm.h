#pragma once

// The options window: the application-wide settings on nine pages, the database
// maintenance (test, clean-up with compaction, reservation copies, restore), the serial
// port list, the error-code table and the test messages. An enabled "Применить" is the
// mark of unsaved changes: every edit enables it, Apply saves everything and disables
// it, and closing while it is enabled asks first. Long work runs on a thread of its own
// while the window shows its progress.

#include "config/BackgroundTask.h"
#include "core/Reservation.h"
#include "gui/UnsavedWork.h"
#include "platform/Autostart.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>
#include <memory>

class KlDispatcher;
class OptionsHost;
class FbStatement;
class FbTransaction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFileSystemWatcher;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;

class TAppOptions : public QDialog, public UnsavedWork {
    Q_OBJECT
public:
    explicit TAppOptions(OptionsHost *host, QWidget *owner = nullptr);
    ~TAppOptions() override;

    // Loads the window and shows it modally; the modal result.
    int ExecuteOptions(KlDispatcher *dispatcher);
    // The loading of ExecuteOptions without showing the window.
    void Load(KlDispatcher *dispatcher);

    // ---- settings, saving, closing ------------------------------------------------
    void BtnApplyClick();
    // Copies the window into the live settings, timers, settings file and secret store;
    // false (reported) when the settings file could not be written.
    bool SaveSettings();
    // Marks unsaved changes (enables "Применить").
    void ApplyAndNoRestart();
    void ChMonitorDigitChange() { ApplyAndNoRestart(); }
    void LoggingClick();
    void ProxyTypeChange();
    void ChMonitorGradientClick();
    void NAutoStartClick();
    void EditCountCopiesReservationDBChange();
    // The close question: true when the window may close.
    bool ConfirmClose();
    // Unsaved changes: settings edits or an error-code row not yet posted.
    bool Unsaved() const;
    QString DropUnsavedWork() override;

    // ---- database page --------------------------------------------------------------
    void RzBitBtn1Click();
    void RzBitBtn2Click();
    void BtnCleanDataClick();
    void BtnClearAllClick();
    // 0 when the database was compacted, 1 on any failure (reported).
    int CompactDatabase();
    void BtnCreateBackupClick();
    void BtnRestoreBackupClick();
    void RzShellBackupListClick();
    void BtnDelOldFilesClick();
    // The copy list of the reservation folder again.
    void RefreshBackupList();
    // The database the maintenance works on: the open one, else the settings' path.
    static QString MaintenancePath();

    // ---- ports, error codes, test messages ------------------------------------------
    void RzPageControl1Change(int index);
    void TabSheetPortsShow();
    void TabSheetPortsHide();
    void TimerRefreshCOMTimer();
    void PortListDblClick();
    void TabSheetErrorHide();
    void LoadErrorCodes();
    // Posts the edited error-code row; false (reported) when it could not be stored.
    bool PostErrorRow();
    void CancelErrorRow();
    void btnSenTestEmailClick();
    void RzBitBtnTestSMSClick();
    void AddressCOMportSMSDropDown();

    // Busy state of a port, probed without disturbing a user of it; tests replace it.
    std::function<int(const QString &devicePath)> PortProbe;
    // Stall time-out of the maintenance work, seconds.
    int MaintenanceStallSeconds = 600;
    // The operator's file choice of "..."; tests replace it.
    std::function<QString(const QString &start)> ChooseDatabaseFile;

    // Members.
    bool DbTestOk = false;
    bool ErrorEditPending = false;
    KlDispatcher *Dispatcher = nullptr;

    QTabWidget *RzPageControl1 = nullptr;
    QPushButton *BtnApply = nullptr;
    QLabel *StatusWork = nullptr;
    QProgressBar *ProgressWork = nullptr;

    // Основные
    QWidget *TabSheetMain = nullptr;
    QCheckBox *NAutoStart = nullptr;
    QCheckBox *CheckBoxCloseTray = nullptr;
    QCheckBox *CheckBoxExitCommit = nullptr;
    QCheckBox *CheckBoxExitOnlyAdmin = nullptr;
    QCheckBox *Logging = nullptr;
    QLineEdit *iPwdInp = nullptr;
    // Диспетчер
    QWidget *TabSheet1 = nullptr;
    QSpinBox *RzGlobalCountReplyAnswer = nullptr;
    QSpinBox *RzGlobalIntervalReplyAnswer = nullptr;
    QSpinBox *EditRefreshScheme = nullptr;
    QSpinBox *EditRefreshDB = nullptr;
    QCheckBox *ClientRegimeCheckBox = nullptr;
    QLabel *LabelWaitInterval = nullptr;
    QSpinBox *RzNumericEdit1 = nullptr;
    // База данных
    QWidget *TabSheet2 = nullptr;
    QLineEdit *RzEditPathDB = nullptr;
    QToolButton *RzBitBtn1 = nullptr;
    QPushButton *RzBitBtn2 = nullptr;
    QLabel *StatusDB = nullptr;
    QDateEdit *RzDateTimeEditDiap = nullptr;
    QPushButton *BtnCleanData = nullptr;
    QPushButton *BtnClearAll = nullptr;
    QCheckBox *CheckBoxRestorePointOnStart = nullptr;
    QSpinBox *EditPeriodReservationDB = nullptr;
    QSpinBox *EditCountCopiesReservationDB = nullptr;
    QPushButton *BtnCreateBackup = nullptr;
    QListWidget *RzShellBackupList = nullptr;
    QPushButton *BtnRestoreBackup = nullptr;
    QPushButton *BtnDelOldFiles = nullptr;
    // Монитор
    QWidget *TabSheet4 = nullptr;
    QSpinBox *RzCountColMonitor = nullptr;
    QComboBox *MonitorFont[6] = {};
    QSpinBox *MonitorFontSize[6] = {};
    QComboBox *MonitorColor[6] = {};
    QCheckBox *MonitorActive[6] = {};  // none for the value
    QCheckBox *ChMonitorGradient = nullptr;
    QLabel *LabelChMonitorStartColor = nullptr;
    QLabel *LabelChMonitorMidColor = nullptr;
    QLabel *LabelChMonitorEndColor = nullptr;
    QComboBox *ChMonitorStartColor = nullptr;
    QComboBox *ChMonitorMidColor = nullptr;
    QComboBox *ChMonitorEndColor = nullptr;
    QCheckBox *ChMonitorShowSecond = nullptr;
    QSpinBox *ChMonitorDigit = nullptr;
    // Коды ошибок
    QWidget *TabSheetError = nullptr;
    QTableWidget *DBGridErrorCode = nullptr;
    QWidget *DBNavigator1 = nullptr;
    // Прокси
    QWidget *TabSheetProxy = nullptr;
    QComboBox *ProxyType = nullptr;
    QLineEdit *ProxyHost = nullptr;
    QSpinBox *ProxyPort = nullptr;
    QLineEdit *ProxyUserName = nullptr;
    QLineEdit *ProxyPassword = nullptr;
    QSpinBox *ReadTimeout = nullptr;
    QSpinBox *TransferTimeout = nullptr;
    QSpinBox *ConnectTimeout = nullptr;
    // Порты
    QWidget *TabSheetPorts = nullptr;
    QListWidget *PortList = nullptr;
    QPushButton *BtnParamCOM = nullptr;
    QTimer *TimerRefreshCOM = nullptr;
    // E-mail
    QWidget *TabSheetEmail = nullptr;
    QLineEdit *eSMTP = nullptr;
    QSpinBox *ePort = nullptr;
    QLineEdit *eSender = nullptr;
    QLineEdit *eUser = nullptr;
    QLineEdit *ePassword = nullptr;
    QCheckBox *eSSL = nullptr;
    QLineEdit *eRecipient = nullptr;
    QLineEdit *eSubjects = nullptr;
    QPlainTextEdit *eLetter = nullptr;
    QPushButton *btnSenTestEmail = nullptr;
    // SMS
    QWidget *TabSheetSMS = nullptr;
    QComboBox *AddressCOMportSMS = nullptr;
    QSpinBox *TimeOutCOMportSMS = nullptr;
    QLineEdit *EditAlarmSMS = nullptr;
    QLineEdit *BodySMS = nullptr;
    QPushButton *RzBitBtnTestSMS = nullptr;

    // The test letter as the settings file holds it (one line, escapes) and back.
    static QString EncodeLetter(const QString &text);
    static QString DecodeLetter(const QString &stored);

    // The close box, Alt+F4 and Escape all come here.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMainPages();
    void buildDatabasePage();
    void buildMonitorPage();
    void buildServicePages();
    void buildErrorCodesPage();
    void buildPortsPage();
    void buildEmailPage();
    void buildSmsPage();
    void bindChanges();
    void setBusy(bool busy);
    // Runs long work with the window's progress line; see BackgroundTask. A work given up
    // after the stall time-out is said in a box here; a work left at the end says nothing.
    template <class Work>
    auto runTask(const QString &title, Work work, int stallSeconds, bool fileWork = true)
    {
        auto outcome = task_->Run(title, std::move(work), stallSeconds, fileWork);
        if (outcome.TimedOut && !outcome.Left)
            showTimedOut(title);
        return outcome;
    }
    void showTimedOut(const QString &title);
    bool checkMaintenancePath(QString *absolute);
    void deleteAndCompact(bool all);
    // A reservation copy now (and, with prune, the copies beyond the count deleted).
    struct CopyMade {
        bool Ok = false;
        QString Error;
        MaintenanceFault Fault;
    };
    BackgroundTask::Outcome<CopyMade> makeCopyNow(bool prune);
    // The database test of the path: DbTestOk and what was wrong (dbTestFault_); shown in
    // StatusDB by showDatabaseTest. False when the test was left at the end of the program:
    // nothing of it is known, nothing more is to be done.
    bool testDatabase(const QString &path);
    void showDatabaseTest();
    bool reopenDatabase(const QString &path);
    void closeWithoutSaving();
    void errorCellChanged(int row, int column);
    void errorRowLeft(int row);
    void insertErrorRow();
    void deleteErrorRow();
    void settingsMessage(const QString &key, const QString &def, const QString &detail = QString());

    OptionsHost *host_;
    std::vector<QToolButton *> tabButtons_;
    std::unique_ptr<BackgroundTask> task_;
    QFileSystemWatcher *backupWatch_ = nullptr;
    // Edits of settings not yet saved (the error-code page keeps its own mark).
    bool settingsEdited_ = false;
    bool loading_ = false;
    int copiesLoaded_ = 0;
    int sslLoaded_ = 0;
    // The client mode the box showed when loaded or last saved.
    bool clientShown_ = false;
    // The autostart entry as loaded or last saved: discarding the window's changes puts
    // it back.
    Autostart::Saved autostartSaved_;
    MaintenanceFault dbTestFault_;
    int editedErrorRow_ = -1;
    int errorColumns_ = 0;
    QString errorDescrColumn_;
    std::unique_ptr<FbTransaction> ErrorCodesTransaction;
};

extern QPointer<TAppOptions> AppOptions;
