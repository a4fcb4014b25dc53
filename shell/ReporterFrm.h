#pragma once

// The report generator: the operator picks a template from Data/Report, a device, some
// of its channels and a period, and previews, prints or exports the report, or edits
// the template in the designer. The window is modal and exists while it is shown.
//
// A report is prepared on a thread of its own (ReportJob) while the window shows its
// progress and a Cancel button; the preview follows when it is done and lays out its
// pages beside the window too, as do printing and the exports (ReportOutputJob). Closing
// the window cancels a preparation still running and waits for its thread.

#include "shell/report/ReportData.h"
#include "shell/report/ReportTemplate.h"

#include <QDateTime>
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PreparedReport;
class ReportJob;
class ReportOutputJob;
class ReportPagesJob;
class ReportPreview;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPrinter;
class QProgressBar;
class QPushButton;
class QTimer;
class QTableWidget;
class QTimeEdit;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// Where a report's preparation shows its progress and is cancelled, and what it disables
// meanwhile.
struct ReportProgressView {
    QProgressBar *bar = nullptr;
    QPushButton *cancel = nullptr;
    std::vector<QWidget *> busy;
};

class TReporter : public QDialog {
    Q_OBJECT
public:
    explicit TReporter(QWidget *owner = nullptr);
    ~TReporter() override;

    // Prepares the window (Prepare) and shows it modally.
    int ExecuteReporter();
    // Opening without showing: caption and texts, the template tree, the saved state,
    // the device grid, the first device. False (after its message) when the database
    // cannot be read; the window is then not to be shown.
    bool Prepare();

    // Event handlers.
    void DListGridClick(int row);
    void ChannelsChange();
    void Btn_sallchClick();
    void Btn_dsallchClick();
    void DayFromChange();
    void TreeViewReportChange();
    void BtnPreviewClick();
    void BtnDesignClick();
    void BtnPrintClick();
    void FormClose();

    // Working steps.
    void BuildFilters();
    void ScanReportFolder(const QString &folder, bool recurse, QTreeWidgetItem *parent = nullptr);
    void SaveRestoreState(bool save);

    // Exports of the prepared report (the preview's export menu).
    bool ExportPdf();
    bool ExportCsv();

    // The choice as the report engine takes it.
    ReportChoice Choice() const;
    // A template file of the tree node; empty for a folder node.
    QString TemplatePath(QTreeWidgetItem *node) const;
    // Starts preparing a report of the template over the current choice; the preview
    // follows when it is done. view: the report window's own when empty (the designer
    // gives its own).
    void PreviewTemplate(const ReportTemplate &tpl, const ReportProgressView &view = ReportProgressView());
    // True while a report is being prepared.
    bool Preparing() const { return job_ != nullptr; }
    // The Cancel button: the preparation ends soon, and nothing follows it.
    void BtnCancelReportClick();
    // Cancels a preparation still running and waits for its thread (closing the window).
    void CancelPreparation();

    // Controls (component names as the language files address them).
    QToolBar *tbrMain = nullptr;
    QToolButton *BtnDesign = nullptr;
    QToolButton *BtnPreview = nullptr;
    QToolButton *BtnPrint = nullptr;
    QTreeWidget *TreeViewReport = nullptr;
    QPlainTextEdit *DescriptionM = nullptr;
    QTableWidget *DListGrid = nullptr;
    QListWidget *Channels = nullptr;
    QGroupBox *RzGroupBox1 = nullptr;
    QDateEdit *DayFrom = nullptr;
    QTimeEdit *TimeFrom = nullptr;
    QDateEdit *DayTo = nullptr;
    QTimeEdit *TimeTo = nullptr;
    QPushButton *Btn_sallch = nullptr;
    QPushButton *Btn_dsallch = nullptr;
    // Shown while a report is prepared.
    QProgressBar *ProgressReport = nullptr;
    QPushButton *BtnCancelReport = nullptr;

    // Working data.
    int SelectedDeviceId = 0;
    int SelectedDomainId = 0;
    std::vector<int> ChannelIds;                    // CHANNEL_IDX of each list entry
    std::optional<std::vector<int>> ChannelFilter;  // nullopt: no restriction yet
    QStringList ExpandFlags;

    // The loaded template; LoadedPath empty while none is loaded.
    QString LoadedPath;
    QByteArray LoadedText;
    ReportTemplate Loaded;
    TplParseResult LoadedResult;
    // The report the last preview prepared (what Print sends); null before one.
    PreparedReport *Prepared() const { return prepared_.get(); }

    // Dialogs and the desktop, replaceable by tests.
    std::function<void(ReportPreview &)> RunPreview;
    std::function<bool(QPrinter &)> AskPrinter;
    std::function<QString(const QString &caption, const QString &file, const QString &filter)> AskSaveFile;
    // Opens a written file with the desktop's viewer; false when there is none.
    std::function<bool(const QString &path)> OpenFile;
    std::function<int(QDialog &)> RunDesigner;

    // Pages the preview lays out at most (each is held while the preview is open); print
    // and export give every page.
    int PreviewPageLimit = 1000;

protected:
    void closeEvent(QCloseEvent *e) override;
    void done(int r) override;

private:
    struct DeviceRow {
        int domainId = 0;
        int deviceId = 0;
    };
    void buildWindow();
    // A preparation's progress; when it is done, its outcome (messages, preview).
    void watchPreparation();
    void endPreparation();
    void showPreview();
    bool fillDevices();
    bool loadTemplate(const QString &path);
    void showDescription();
    void dropPrepared();
    // Runs an output of the prepared report (CSV, PDF, printing) off the window's thread,
    // with its progress and a stop that keeps the file as it was; it starts once the
    // preview's pages are laid out (they read the same report). False when it failed
    // (error says why) or was stopped (cancelled_).
    bool runOutput(ReportOutputJob &job, const char *key, const char *def, QString *error);
    bool exportAs(bool pdf);
    void checkAll(bool on);
    void enableTemplateButtons(bool on);
    void message(int icon, const char *key, const char *def, const QString &detail = QString());
    std::vector<QTreeWidgetItem *> nodesInOrder() const;

    std::vector<DeviceRow> devices_;
    std::unique_ptr<PreparedReport> prepared_;
    // The preview's pages of prepared_, laid out beside the window; goes before it.
    std::unique_ptr<ReportPagesJob> pagesJob_;
    std::unique_ptr<ReportJob> job_;
    ReportProgressView jobView_;
    QTimer *jobTimer_ = nullptr;
    QWidget *body_ = nullptr;
    bool saved_ = false;
    bool filling_ = false;
    bool cancelled_ = false;
    int stateCounter_ = 0;
};

// The main window's report command: creates the window over the owner and runs it.
int ExecuteReporterWindow(QWidget *owner);
