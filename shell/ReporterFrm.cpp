/*
 * Runs the report window: a tree of .tpl files from ReportDir with one level of subfolders, the
 * devices read from the database, the checked channels of the current device, and a period.
 * Choosing a file loads and parses it. A preview builds a PreparedReport on a ReportJob, which
 * jobTimer_ polls, then shows a ReportPreview whose print and export run a ReportOutputJob inside
 * runOutput's local event loop. The filling_ flag is shared by every handler and mutes them while
 * the code itself changes the widgets. Prepare must run before the dialog is shown, and
 * ExecuteReporter calls it in that order. The dialogs are reached through replaceable
 * std::function members.
 */
#include "shell/ReporterFrm.h"
#include "core/ShownTime.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "gui/Language.h"
#include "gui/ScreenFit.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "shell/ReportDesigner.h"
#include "shell/report/PreparedReport.h"
#include "shell/report/ReportJob.h"
#include "shell/report/ReportPreview.h"
#include "shell/tools/ToolHost.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Language section for this window's texts. kState is the settings section that holds the window's
// saved state.
const QString kReporterFrmSection = QStringLiteral("TReporter");
const QString kState = QStringLiteral("Reporter");
const QString kExtension = QStringLiteral(".tpl");
// Settings keep dates and times in one fixed form whatever the locale.
const QString kDateForm = QStringLiteral("yyyy-MM-dd");
const QString kTimeForm = QStringLiteral("HH:mm:ss");
constexpr int kRoleState = Qt::UserRole;  // state index; -1 for a folder node
constexpr int kRoleFile = Qt::UserRole + 1;  // the file's base name or the folder's name

// A template the program ships shows by its name in the interface's language; its file
// keeps its own name.
QString templateName(const QString &base, bool top)
{
    // Only a top-level file named Values or Errors is translated, under the key MsgTemplate plus
    // its name, such as MsgTemplateValues. Any other name, and either name inside a subfolder,
    // shows as it is.
    for (const char *shipped : {"Values", "Errors"})
        if (top && base == QLatin1String(shipped))
            return ToolText(kReporterFrmSection, (QByteArray("MsgTemplate") + shipped).constData(), shipped);
    return base;
}

QLabel *label(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Looks up a text in this window's language section, with def as the fallback.
QString text(const char *key, const char *def) { return ToolText(kReporterFrmSection, key, def); }

}  // namespace

// The window is built first, and its size is then fixed to the given size or to the screen,
// whichever is smaller.
TReporter::TReporter(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Reporter"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    buildWindow();
    // Its layout's columns give way on a screen smaller than the window's size.
    setFixedSize(SizeOnScreen(this, QSize(977, 573)));
    // The default hooks open the real dialogs. Code that replaces them can drive the window
    // without modal dialogs.
    RunPreview = [](ReportPreview &d) { d.exec(); };
    // The print dialog offers a page range, which BtnPrintClick reads back from the printer.
    AskPrinter = [this](QPrinter &p) {
        QPrintDialog d(&p, this);
        d.setOption(QAbstractPrintDialog::PrintPageRange, true);
        return d.exec() == QDialog::Accepted;
    };
    AskSaveFile = [this](const QString &caption, const QString &file, const QString &filter) {
        return QFileDialog::getSaveFileName(this, caption, file, filter);
    };
    // Returns false when the platform has no handler for the file, and exportAs then tells the
    // operator where the file is.
    OpenFile = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    RunDesigner = [](QDialog &d) { return d.exec(); };
}

TReporter::~TReporter()
{
    // A preparation still running is cancelled and its thread joined before anything goes.
    job_.reset();
}

void TReporter::buildWindow()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 4, 6, 6);
    tbrMain = new QToolBar(this);
    tbrMain->setObjectName(QStringLiteral("tbrMain"));
    tbrMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbrMain->setIconSize(QSize(24, 24));
    // Tool buttons start disabled, and enableTemplateButtons turns them on once a template has
    // loaded.
    auto tool = [&](const char *name, QStyle::StandardPixmap icon) {
        auto *b = new QToolButton(tbrMain);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setEnabled(false);
        tbrMain->addWidget(b);
        return b;
    };
    BtnDesign = tool("BtnDesign", QStyle::SP_FileDialogDetailedView);
    BtnPreview = tool("BtnPreview", QStyle::SP_FileDialogContentsView);
    BtnPrint = tool("BtnPrint", QStyle::SP_DialogSaveButton);
    root->addWidget(tbrMain);

    // Everything but the progress row: it rests while a report is prepared.
    body_ = new QWidget(this);
    auto *cols = new QHBoxLayout(body_);
    cols->setContentsMargins(0, 0, 0, 0);
    root->addWidget(body_, 1);

    auto *left = new QVBoxLayout;
    left->addWidget(label(body_, "LabelReports"));
    TreeViewReport = new QTreeWidget(body_);
    TreeViewReport->setObjectName(QStringLiteral("TreeViewReport"));
    TreeViewReport->setHeaderHidden(true);
    TreeViewReport->setRootIsDecorated(true);
    TreeViewReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    left->addWidget(TreeViewReport, 3);
    left->addWidget(label(body_, "LabelDescription"));
    DescriptionM = new QPlainTextEdit(body_);
    DescriptionM->setObjectName(QStringLiteral("DescriptionM"));
    DescriptionM->setReadOnly(true);
    left->addWidget(DescriptionM, 2);
    // Stretch factors of 27, 45 and 28 split the width among the three columns, about a quarter, a
    // half and a quarter.
    cols->addLayout(left, 27);

    auto *middle = new QVBoxLayout;
    middle->addWidget(label(body_, "LabelDevices"));
    // The four columns match the four header labels and cells that fillDevices fills.
    DListGrid = new QTableWidget(0, 4, body_);
    DListGrid->setObjectName(QStringLiteral("DListGrid"));
    DListGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    DListGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    DListGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DListGrid->verticalHeader()->hide();
    DListGrid->horizontalHeader()->setSectionsClickable(false);
    DListGrid->horizontalHeader()->setStretchLastSection(true);
    middle->addWidget(DListGrid, 1);
    cols->addLayout(middle, 45);

    auto *right = new QVBoxLayout;
    right->addWidget(label(body_, "LabelChannels"));
    Channels = new QListWidget(body_);
    Channels->setObjectName(QStringLiteral("Channels"));
    // The channel list stays disabled until a device is chosen, and DListGridClick enables it.
    Channels->setEnabled(false);
    right->addWidget(Channels, 1);
    auto *buttons = new QHBoxLayout;
    Btn_sallch = new QPushButton(body_);
    Btn_sallch->setObjectName(QStringLiteral("Btn_sallch"));
    Btn_dsallch = new QPushButton(body_);
    Btn_dsallch->setObjectName(QStringLiteral("Btn_dsallch"));
    Btn_sallch->setEnabled(false);
    Btn_dsallch->setEnabled(false);
    buttons->addWidget(Btn_sallch);
    buttons->addWidget(Btn_dsallch);
    right->addLayout(buttons);
    RzGroupBox1 = new QGroupBox(body_);
    RzGroupBox1->setObjectName(QStringLiteral("RzGroupBox1"));
    // The period box stays disabled until BuildFilters runs for the first time.
    RzGroupBox1->setEnabled(false);
    auto *period = new QGridLayout(RzGroupBox1);
    DayFrom = new QDateEdit(RzGroupBox1);
    DayFrom->setObjectName(QStringLiteral("DayFrom"));
    DayTo = new QDateEdit(RzGroupBox1);
    DayTo->setObjectName(QStringLiteral("DayTo"));
    TimeFrom = new QTimeEdit(RzGroupBox1);
    TimeFrom->setObjectName(QStringLiteral("TimeFrom"));
    TimeTo = new QTimeEdit(RzGroupBox1);
    TimeTo->setObjectName(QStringLiteral("TimeTo"));
    for (QDateEdit *d : {DayFrom, DayTo}) {
        d->setDisplayFormat(ShownDateFormat());
        d->setCalendarPopup(true);
        d->setDate(QDate::currentDate());
    }
    for (QTimeEdit *t : {TimeFrom, TimeTo})
        t->setDisplayFormat(ShownTimeFormat());
    // The default period covers whole days, from 00:00:00 on the first date to 23:59:59 on the
    // last.
    TimeFrom->setTime(QTime(0, 0, 0));
    TimeTo->setTime(QTime(23, 59, 59));
    period->addWidget(label(RzGroupBox1, "LabelFrom"), 0, 0);
    period->addWidget(DayFrom, 0, 1);
    period->addWidget(TimeFrom, 0, 2);
    period->addWidget(label(RzGroupBox1, "LabelTo"), 1, 0);
    period->addWidget(DayTo, 1, 1);
    period->addWidget(TimeTo, 1, 2);
    right->addWidget(RzGroupBox1);
    cols->addLayout(right, 28);

    // The progress row sits outside body_, so its Cancel button stays usable while PreviewTemplate
    // disables body_.
    QHBoxLayout *progress = ReportProgressRow(this, ProgressReport, BtnCancelReport);
    root->addLayout(progress);
    // Polls a running preparation every 100 ms. There is no signal from the job, so this timer is
    // the only way its end is noticed.
    jobTimer_ = new QTimer(this);
    jobTimer_->setInterval(100);
    connect(jobTimer_, &QTimer::timeout, this, &TReporter::watchPreparation);
    connect(BtnCancelReport, &QPushButton::clicked, this, &TReporter::BtnCancelReportClick);

    connect(BtnDesign, &QToolButton::clicked, this, &TReporter::BtnDesignClick);
    connect(BtnPreview, &QToolButton::clicked, this, &TReporter::BtnPreviewClick);
    connect(BtnPrint, &QToolButton::clicked, this, &TReporter::BtnPrintClick);
    connect(TreeViewReport, &QTreeWidget::currentItemChanged, this, [this] { TreeViewReportChange(); });
    // The row arrives as the first argument. A row below 0 means no current cell.
    connect(DListGrid, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (!filling_ && row >= 0)
            DListGridClick(row);
    });
    connect(Channels, &QListWidget::itemChanged, this, [this] {
        if (!filling_)
            ChannelsChange();
    });
    connect(Btn_sallch, &QPushButton::clicked, this, &TReporter::Btn_sallchClick);
    connect(Btn_dsallch, &QPushButton::clicked, this, &TReporter::Btn_dsallchClick);
    // All four date and time edits report through DayFromChange.
    for (QDateEdit *d : {DayFrom, DayTo})
        connect(d, &QDateEdit::dateChanged, this, [this] { DayFromChange(); });
    for (QTimeEdit *t : {TimeFrom, TimeTo})
        connect(t, &QTimeEdit::timeChanged, this, [this] { DayFromChange(); });
}

void TReporter::message(int icon, const char *key, const char *def, const QString &detail)
{
    // The detail is put after the fixed text with a space, and an empty detail adds nothing.
    ToolMessage(icon, MsgBox::Ok, kReporterFrmSection, key, def, detail.isEmpty() ? QString() : QLatin1Char(' ') + detail);
}

int TReporter::ExecuteReporter()
{
    // When preparation fails, the window is never shown and the caller gets Rejected.
    if (!Prepare())
        return QDialog::Rejected;
    return exec();
}

bool TReporter::Prepare()
{
    // The language is applied on each run, and the caption is then set from its own key.
    ApplyLanguage(this);
    setWindowTitle(LangText(kReporterFrmSection, QStringLiteral("Reporter.Caption"), QStringLiteral("Генератор отчетов")));
    if (!TheDatabase.Connected()) {
        message(MsgBox::Error, "MsgNoDatabase", "База данных не открыта. Отчеты недоступны");
        return false;
    }
    TreeViewReport->clear();
    // The tree is rebuilt on each run, and the saved state is restored only after that, because
    // the state indexes nodes by their order in the tree.
    ScanReportFolder(ReportDir, true);
    SaveRestoreState(false);
    if (!fillDevices())
        return false;
    // A device id of 0 means no device, and PreviewTemplate refuses it. The filter is reset so
    // that a previous run's channels are not reused.
    SelectedDeviceId = 0;
    ChannelFilter.reset();
    if (!devices_.empty()) {
        // filling_ mutes the currentCellChanged handler, and the first device's channels are then
        // loaded through one direct call.
        filling_ = true;
        DListGrid->setCurrentCell(0, 0);
        filling_ = false;
        DListGridClick(0);
    }
    return true;
}

bool TReporter::fillDevices()
{
    const QStringList heads = {text("ColDomain", "Домен"), text("ColDevice", "Прибор"),
                               text("ColActivity", "Активность"), text("ColDescription", "Описание")};
    DListGrid->setHorizontalHeaderLabels(heads);
    DListGrid->setRowCount(0);
    devices_.clear();
    // Both queries read through ReadTransaction3.
    auto q = TheDatabase.NewQuery(TheDatabase.ReadTransaction3.get());
    if (!q || !q->Query(QStringLiteral(
                  "SELECT DOMAINS.NAME, DEVICE.NAME_SHORT, DEVICE.LAST_ACTIVE, DEVICE.DESCRIPTION, DEVICE.COM_DOMAIN, "
                  "DEVICE.RS_ADDRESS, DEVICE.FACTORY_ID, DOMAINS.DOMAIN_IDX, DEVICE.DEVICE_IDX FROM DEVICE "
                  "INNER JOIN DOMAINS ON DEVICE.DOMAIN_ID = DOMAINS.DOMAIN_IDX "
                  "ORDER BY DOMAINS.NAME, DEVICE.NAME_SHORT DESC"))) {
        // q may be null, and the message then has no detail.
        message(MsgBox::Error, "MsgDataError", "Не удалось прочитать данные:", q ? q->LastError() : QString());
        return false;
    }
    // Inserting rows moves the current cell, and filling_ keeps each move from loading channels.
    filling_ = true;
    while (q->Fetch()) {
        const int row = DListGrid->rowCount();
        DListGrid->insertRow(row);
        // Domain, device short name, last activity and description become the visible cells.
        // Columns 4 to 6 are selected but not read here.
        const QString cells[4] = {q->AsText(0).trimmed(), q->AsText(1).trimmed(),
                                  ReportDateTimeText(q->AsDateTime(2)), q->AsText(3).trimmed()};
        for (int c = 0; c < 4; ++c)
            DListGrid->setItem(row, c, new QTableWidgetItem(cells[c]));
        // devices_ runs parallel to the grid, so row n of the grid is devices_[n], holding column
        // 7 (the domain index) and column 8 (the device index).
        devices_.push_back({q->AsInt(7), q->AsInt(8)});
    }
    filling_ = false;
    // Fetch returning false ends the loop both at the end of the data and on an error, so
    // LastError tells the two apart.
    if (!q->LastError().isEmpty()) {
        message(MsgBox::Error, "MsgDataError", "Не удалось прочитать данные:", q->LastError());
        return false;
    }
    DListGrid->resizeColumnsToContents();
    DListGrid->horizontalHeader()->setStretchLastSection(true);
    return true;
}

void TReporter::DListGridClick(int row)
{
    // Guards against a row that is out of range or has no entry in devices_.
    if (row < 0 || size_t(row) >= devices_.size())
        return;  // the header row, or nothing
    SelectedDeviceId = devices_[size_t(row)].deviceId;
    SelectedDomainId = devices_[size_t(row)].domainId;
    // Building the list fires itemChanged for each item, and filling_ mutes those calls.
    filling_ = true;
    Channels->setEnabled(false);
    Channels->clear();
    ChannelIds.clear();
    auto q = TheDatabase.NewQuery(TheDatabase.ReadTransaction3.get());
    // DISTINCT over the channel number, index and name drops duplicate rows, sorted by channel
    // number and then index.
    const bool ok = q && q->Query(QStringLiteral("SELECT DISTINCT DEV_CHANNEL, CHANNEL_IDX, NAME FROM CHANNELS "
                                                 "WHERE DEVICE_ID = ? ORDER BY DEV_CHANNEL, CHANNEL_IDX"),
                                  {int32_t(SelectedDeviceId)});
    while (ok && q->Fetch()) {
        // A row with no CHANNEL_IDX has nothing to filter by, so it gets no list item.
        if (q->IsNull(1))
            continue;
        auto *item = new QListWidgetItem(ListedChannelName(q->AsText(0), q->AsText(2)), Channels);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Checked);
        // ChannelIds runs parallel to the list items, and every channel starts checked.
        ChannelIds.push_back(q->AsInt(1));
    }
    filling_ = false;
    // After a query error the message names it. The list still keeps the rows read before the
    // error, and the filters are built from them.
    if (!ok || !q->LastError().isEmpty())
        message(MsgBox::Error, "MsgDataError", "Не удалось прочитать данные:", q ? q->LastError() : QString());
    Channels->setEnabled(true);
    BuildFilters();
}

// Turns on the period box and the check buttons, which have effect only when there are channels,
// then gathers the ids of the checked channels.
void TReporter::BuildFilters()
{
    RzGroupBox1->setEnabled(true);
    const bool any = Channels->count() > 0;
    Btn_sallch->setEnabled(any);
    Btn_dsallch->setEnabled(any);
    // An empty check list keeps the last filter.
    std::vector<int> checked;
    // The loop stops at the shorter of the two lists, so a list item with no matching id is left
    // out.
    for (int i = 0; i < Channels->count() && size_t(i) < ChannelIds.size(); ++i)
        if (Channels->item(i)->checkState() == Qt::Checked)
            checked.push_back(ChannelIds[size_t(i)]);
    if (!checked.empty())
        ChannelFilter = std::move(checked);
}

// Gathers what a preparation needs: the device and domain ids, the channel filter and the two ends
// of the period.
ReportChoice TReporter::Choice() const
{
    ReportChoice c;
    c.deviceId = SelectedDeviceId;
    c.domainId = SelectedDomainId;
    c.channelIds = ChannelFilter;
    // Wall-clock times, as stored: a time the local clock skipped is a period's bound too.
    c.start = QDateTime(DayFrom->date(), TimeFrom->time(), Qt::UTC);
    c.end = QDateTime(DayTo->date(), TimeTo->time(), Qt::UTC);
    return c;
}

void TReporter::ChannelsChange() { BuildFilters(); }

// filling_ mutes the itemChanged call for each item, and the filter is then built once. Clearing
// every check leaves the previous filter in force.
void TReporter::checkAll(bool on)
{
    filling_ = true;
    for (int i = 0; i < Channels->count(); ++i)
        Channels->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
    BuildFilters();
}

void TReporter::Btn_sallchClick() { checkAll(true); }

void TReporter::Btn_dsallchClick() { checkAll(false); }

// BuildFilters does not read the dates. Choice reads them when a preview starts. During a restore,
// filling_ skips even this call.
void TReporter::DayFromChange()
{
    if (!filling_)
        BuildFilters();
}

// ---- templates -----------------------------------------------------------------------

void TReporter::ScanReportFolder(const QString &folder, bool recurse, QTreeWidgetItem *parent)
{
    // The counter is reset only on the top-level call, so numbering carries on into subfolders.
    // Top files Errors and Values get 0 and 1, a folder node gets -1, and the folder's files get
    // 2, 3 and so on.
    if (!parent)
        stateCounter_ = 0;
    QDir dir(folder);
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*") + kExtension}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &f : files) {
        auto *node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeViewReport);
        // completeBaseName drops only the last suffix, so a.b.tpl is stored as a.b.
        node->setText(0, templateName(f.completeBaseName(), !parent));
        node->setData(0, kRoleFile, f.completeBaseName());
        node->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
        node->setData(0, kRoleState, stateCounter_++);
    }
    if (!recurse)
        return;
    // One level of subfolders, each a bold node at the top level.
    const QFileInfoList dirs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &d : dirs) {
        auto *node = new QTreeWidgetItem(TreeViewReport);
        node->setText(0, d.fileName());
        node->setData(0, kRoleFile, d.fileName());
        node->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        node->setData(0, kRoleState, -1);
        QFont bold = node->font(0);
        bold.setBold(true);
        node->setFont(0, bold);
        ScanReportFolder(d.filePath(), false, node);
    }
}

// Returns an empty string for a folder node or a null node. Otherwise it joins the stored names
// from the top down. A file Daily under the folder Energy gives ReportDir/Energy/Daily.tpl,
// whatever name the tree shows.
QString TReporter::TemplatePath(QTreeWidgetItem *node) const
{
    if (!node || node->data(0, kRoleState).toInt() < 0)
        return QString();
    QStringList parts;
    for (QTreeWidgetItem *n = node; n; n = n->parent())
        parts.prepend(n->data(0, kRoleFile).toString());
    return QDir(ReportDir).filePath(parts.join(QLatin1Char('/')) + kExtension);
}

std::vector<QTreeWidgetItem *> TReporter::nodesInOrder() const
{
    std::vector<QTreeWidgetItem *> out;
    std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *n) {
        out.push_back(n);
        for (int i = 0; i < n->childCount(); ++i)
            walk(n->child(i));
    };
    for (int i = 0; i < TreeViewReport->topLevelItemCount(); ++i)
        walk(TreeViewReport->topLevelItem(i));
    return out;
}

void TReporter::enableTemplateButtons(bool on)
{
    BtnDesign->setEnabled(on);
    BtnPreview->setEnabled(on);
    // Print needs a prepared report as well as a loaded template.
    BtnPrint->setEnabled(on && prepared_ != nullptr);
}

// When the file cannot be opened, the loaded template is left as it was. A successful read
// replaces the text, path, parse result and template, and drops the prepared report, which belongs
// to the template before it.
bool TReporter::loadTemplate(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;  // the previous template stays
    // Read a little beyond the limit, so that the parser refuses an oversized file.
    LoadedText = f.read(1024 * 1024 + 1);
    LoadedPath = path;
    // A failed parse is still recorded. showDescription and BtnPreviewClick then report the
    // message.
    LoadedResult = ParseReportTemplate(LoadedText, Loaded);
    dropPrepared();
    return true;
}

// Shows nothing before any template has loaded, the parse message for a faulty template, and
// otherwise the template's description.
void TReporter::showDescription()
{
    if (LoadedPath.isEmpty()) {
        DescriptionM->clear();
        return;
    }
    if (!LoadedResult.ok) {
        DescriptionM->setPlainText(text("MsgTemplateFault", "Шаблон отчета содержит ошибку:") + QLatin1Char(' ') +
                                   LoadedResult.Message());
        return;
    }
    DescriptionM->setPlainText(Loaded.description);
}

// A folder node changes nothing. A file that fails to load keeps the buttons and loaded template
// as they were, and the description is shown again for that previous template.
void TReporter::TreeViewReportChange()
{
    QTreeWidgetItem *node = TreeViewReport->currentItem();
    const QString path = TemplatePath(node);
    if (path.isEmpty())
        return;  // a folder node changes nothing
    if (loadTemplate(path))
        enableTemplateButtons(true);
    showDescription();
}

// pagesJob_ is built over *prepared_, so it is released first.
void TReporter::dropPrepared()
{
    pagesJob_.reset();
    prepared_.reset();
    BtnPrint->setEnabled(false);
}

// ---- state ---------------------------------------------------------------------------

void TReporter::SaveRestoreState(bool save)
{
    // Saves or restores the tree's expansion and current node and the four period fields, all
    // under the Reporter section.
    IniFile ini(SettingsIniPath);
    const std::vector<QTreeWidgetItem *> nodes = nodesInOrder();
    if (save) {
        QStringList flags;
        for (QTreeWidgetItem *n : nodes)
            flags << (n->isExpanded() ? QStringLiteral("1") : QStringLiteral("0"));
        ExpandFlags = flags;
        ini.WriteString(kState, QStringLiteral("ListExpand"), flags.join(QLatin1Char(' ')));
        if (QTreeWidgetItem *cur = TreeViewReport->currentItem()) {
            const auto it = std::find(nodes.begin(), nodes.end(), cur);
            if (it != nodes.end())
                ini.WriteInteger(kState, QStringLiteral("ListPos"), int(it - nodes.begin()));
        }
        ini.WriteString(kState, QStringLiteral("DayFrom"), DayFrom->date().toString(kDateForm));
        ini.WriteString(kState, QStringLiteral("DayTo"), DayTo->date().toString(kDateForm));
        ini.WriteString(kState, QStringLiteral("TimeFrom"), TimeFrom->time().toString(kTimeForm));
        ini.WriteString(kState, QStringLiteral("TimeTo"), TimeTo->time().toString(kTimeForm));
        // A settings file that cannot be written is only logged, and closing goes on.
        if (!ini.UpdateFile())
            TheAppLog.WriteLog(QStringLiteral("Report window state not saved: ") + SettingsIniPath);
        return;
    }
    ExpandFlags = ini.ReadString(kState, QStringLiteral("ListExpand"), QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // filling_ keeps each restored field from calling BuildFilters.
    filling_ = true;
    auto date = [&](const char *key, QDateEdit *edit) {
        const QDate d = QDate::fromString(ini.ReadString(kState, QString::fromLatin1(key), QString()), kDateForm);
        // A missing or malformed date falls back to today. A malformed time keeps the edit's
        // current value.
        edit->setDate(d.isValid() ? d : QDate::currentDate());
    };
    auto time = [&](const char *key, QTimeEdit *edit) {
        const QTime t = QTime::fromString(ini.ReadString(kState, QString::fromLatin1(key), QString()), kTimeForm);
        if (t.isValid())
            edit->setTime(t);
    };
    date("DayFrom", DayFrom);
    date("DayTo", DayTo);
    time("TimeFrom", TimeFrom);
    time("TimeTo", TimeTo);
    filling_ = false;
    // With no saved position, the first node in order becomes current.
    const int pos = ini.ReadInteger(kState, QStringLiteral("ListPos"), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Nodes beyond the saved flags open expanded. With 3 flags and 5 nodes, nodes 3 and 4 are
        // expanded whatever the flags say.
        nodes[i]->setExpanded(i >= size_t(ExpandFlags.size()) || ExpandFlags[qsizetype(i)] == QLatin1String("1"));
        if (int(i) == pos)
            TreeViewReport->setCurrentItem(nodes[i]);
    }
}

// A close can arrive through both closeEvent and done, and saved_ lets the state be written only
// once.
void TReporter::FormClose()
{
    if (saved_)
        return;
    saved_ = true;
    SaveRestoreState(true);
}

void TReporter::closeEvent(QCloseEvent *e)
{
    // A running preparation is cancelled before the window goes away, so its widgets are restored
    // while they still exist.
    CancelPreparation();
    FormClose();
    QDialog::closeEvent(e);
}

void TReporter::done(int r)
{
    CancelPreparation();
    FormClose();
    QDialog::done(r);
}

// ---- preview, print, export, designer ----------------------------------------------------

void TReporter::BtnPreviewClick()
{
    // The channel filter is rebuilt from the current checks before the template is even looked at.
    BuildFilters();
    if (LoadedPath.isEmpty())
        return;
    if (!LoadedResult.ok) {
        message(MsgBox::Error, "MsgTemplateFault", "Шаблон отчета содержит ошибку:",
                QFileInfo(LoadedPath).fileName() + QStringLiteral(", ") + LoadedResult.Message());
        return;
    }
    PreviewTemplate(Loaded);
}

// Refuses while a job runs. Then it drops any earlier prepared report, checks the device, the
// order of the period's ends and the database, and starts a ReportJob. view.bar set means the
// caller supplies its own progress row and the widgets to disable.
void TReporter::PreviewTemplate(const ReportTemplate &tpl, const ReportProgressView &view)
{
    if (Preparing())
        return;  // one report at a time
    dropPrepared();
    const ReportChoice choice = Choice();
    if (choice.deviceId == 0) {
        message(MsgBox::Error, "MsgNoDevice", "Прибор не выбран. Отчет не сформирован");
        return;
    }
    // Equal ends pass, and only an end before the start is refused.
    if (choice.end < choice.start) {
        message(MsgBox::Error, "MsgPeriodReversed", "Конец отчетного периода раньше его начала. Отчет не сформирован");
        return;
    }
    if (!TheDatabase.Connected()) {
        message(MsgBox::Error, "MsgNoDatabase", "База данных не открыта. Отчеты недоступны");
        return;
    }
    // Without a caller's row, this window's row is used, and body_ and the toolbar are disabled
    // while the job runs.
    jobView_ = view.bar ? view : ReportProgressView{ProgressReport, BtnCancelReport, {body_, tbrMain}};
    for (QWidget *w : jobView_.busy)
        w->setEnabled(false);
    jobView_.bar->setValue(0);
    jobView_.bar->show();
    jobView_.cancel->setEnabled(true);
    jobView_.cancel->show();
    // A caller's Cancel button is connected here. UniqueConnection keeps repeated previews from
    // the same designer from connecting it twice.
    if (view.bar)
        connect(view.cancel, &QPushButton::clicked, this, &TReporter::BtnCancelReportClick, Qt::UniqueConnection);
    // The PreparedReport is built over the parsed template, the choice and ProgramReportSource,
    // then handed to the job, which Start runs.
    job_ = std::make_unique<ReportJob>(std::make_unique<PreparedReport>(tpl, choice, ProgramReportSource()));
    job_->Start();
    jobTimer_->start();
}

void TReporter::watchPreparation()
{
    // A tick after the job has ended, or been cancelled, finds job_ empty and does nothing.
    if (!job_)
        return;
    if (!job_->Done()) {
        jobView_.bar->setValue(job_->Progress());
        return;
    }
    // Take fills in the outcome, and Failed is only its starting value.
    PreparedReport::Result r = PreparedReport::Failed;
    std::unique_ptr<PreparedReport> report = job_->Take(r);
    // The window is made usable again before any message, so a modal message does not sit over
    // disabled widgets.
    endPreparation();
    // Warnings are logged whatever the outcome, a cancelled job included.
    for (const QString &w : report->Warnings())
        TheAppLog.WriteLog(QStringLiteral("Report: ") + w);
    switch (r) {
    // A cancel the operator asked for ends quietly, with no message.
    case PreparedReport::Cancelled: return;
    case PreparedReport::Failed:
        TheAppLog.WriteLog(QStringLiteral("Report not made: ") + report->Error());
        message(MsgBox::Error, "MsgReportFailed", "Отчет не сформирован:", report->Error());
        return;
    case PreparedReport::NoData:
        message(MsgBox::Error, "MsgNoDataTimePeriod", "Нет данных относящихся к заданному периоду времени. Отчет не сформирован");
        return;
    case PreparedReport::Ok: break;
    }
    // Only an Ok outcome keeps the report, which makes Print usable and opens the preview.
    prepared_ = std::move(report);
    BtnPrint->setEnabled(true);
    showPreview();
}

// Stops the timer, releases the job, hides the progress row and re-enables the widgets it
// disabled. jobView_ is then cleared so the next preparation picks its own row.
void TReporter::endPreparation()
{
    jobTimer_->stop();
    job_.reset();
    jobView_.bar->hide();
    jobView_.cancel->hide();
    for (QWidget *w : jobView_.busy)
        w->setEnabled(true);
    jobView_ = ReportProgressView();
}

void TReporter::BtnCancelReportClick()
{
    // The preparation ends at its next look at the flag; its end is taken as any other.
    if (!job_)
        return;
    // Only the flag is set here. The next watchPreparation tick takes the Cancelled outcome and
    // ends quietly.
    job_->Cancel();
    // Disabling the button keeps a second click from asking again while the job winds down.
    jobView_.cancel->setEnabled(false);
}

// Used on close and by the designer. Unlike the button, it takes the job's result at once,
// discards it and restores the widgets.
void TReporter::CancelPreparation()
{
    if (!job_)
        return;
    job_->Cancel();
    PreparedReport::Result r;
    job_->Take(r);
    endPreparation();
}

void TReporter::showPreview()
{
    // PageCount is read before the charts and pages are made here.
    const int pages = prepared_->PageCount();
    QString title = text("PreviewCaption", "Просмотр отчета") + QStringLiteral(" - ") + prepared_->Template().title;
    // The limit is at least 1. With 120 pages and a limit of 50, 50 pages are shown and the title
    // adds 50 and 120. A limit of 0 shows one page.
    const int shown = std::min(pages, std::max(1, PreviewPageLimit));
    if (pages > shown)
        title += QLatin1Char(' ') + text("MsgPreviewFirstPages", "(показаны первые %1 из %2 страниц; печать и "
                                                                   "экспорт выводят все)")
                                        .arg(shown)
                                        .arg(pages);
    // The pages are laid out beside the window; the preview draws the one it shows, its
    // charts drawn once for it and the outputs.
    prepared_->DrawCharts();
    // The page layout job starts before the dialog opens and covers only the shown pages.
    pagesJob_ = std::make_unique<ReportPagesJob>(*prepared_, shown);
    pagesJob_->Start();
    ReportPreview dlg(*prepared_, *pagesJob_, shown, this);
    dlg.setWindowTitle(title);
    connect(&dlg, &ReportPreview::PrintRequested, this, &TReporter::BtnPrintClick);
    // The export menu of the preview.
    auto *menu = new QMenu(&dlg);
    QAction *pdf = menu->addAction(text("ExportPdf", "Экспорт в PDF..."));
    QAction *csv = menu->addAction(text("ExportCsv", "Экспорт в CSV..."));
    pdf->setObjectName(QStringLiteral("ExportPdf"));
    csv->setObjectName(QStringLiteral("ExportCsv"));
    connect(pdf, &QAction::triggered, this, [this] { ExportPdf(); });
    connect(csv, &QAction::triggered, this, [this] { ExportCsv(); });
    auto *button = new QToolButton(dlg.ToolsPreview);
    button->setObjectName(QStringLiteral("BtnExport"));
    button->setText(text("Export", "Экспорт"));
    button->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    button->setToolTip(button->text());
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    dlg.ToolsPreview->addSeparator();
    dlg.ToolsPreview->addWidget(button);
    // RunPreview returns when the preview closes. The pages job must outlive the dialog, which
    // uses it.
    RunPreview(dlg);
    // The pages go with the preview: a layout still running stops after its page.
    pagesJob_.reset();
}

// Returns true only when the output started and Finish succeeded. cancelled_ and *error are set
// for the caller either way.
bool TReporter::runOutput(ReportOutputJob &job, const char *key, const char *def, QString *error)
{
    // The output runs on a thread of its own; the window's thread shows its progress and
    // goes on serving its events (and what the polling hands over).
    QProgressDialog progress(text(key, def), text("Stop", "Остановить"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("ReportProgress"));
    // Nothing else may reach the report (a preview asking for another output) meanwhile.
    progress.setWindowModality(Qt::ApplicationModal);
    // The progress dialog appears only once an output has run for a second.
    progress.setMinimumDuration(1000);
    // Auto reset and auto close are off, so the dialog's state stays as the loop last set it, and
    // wasCanceled keeps reporting a stop.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // A click on Stop signals the job directly. The loop also sees wasCanceled on its next tick.
    connect(&progress, &QProgressDialog::canceled, &progress, [&job] { job.Stop(); });
    // The preview's pages read the same report: the output waits for their end.
    auto pagesDone = [this] { return !pagesJob_ || pagesJob_->Done(); };
    bool started = false;
    // Starts the output once, and only after the preview's pages are done. Until then each tick
    // tries again.
    auto start = [&] {
        if (started || !pagesDone())
            return;
        started = true;
        job.Start();
    };
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(100);
    // A stop the window's thread has seen always wins over an output it finds done.
    connect(&watch, &QTimer::timeout, &loop, [&] {
        if (progress.wasCanceled())
            job.Stop();
        start();
        // The loop ends when a started output is done, or when a stop comes before the output
        // starts. Otherwise it shows the job's progress, in the dialog's range of 0 to 1000.
        if (started && job.Done())
            loop.quit();
        else if (progress.wasCanceled() && !started)
            loop.quit();
        else
            progress.setValue(job.Progress());
    });
    // The wait cursor stays until restoreOverrideCursor after the loop.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    start();
    watch.start();
    // The program's end leaves this loop too; the output is then stopped below. The loop
    // turns at least once even when the output is already done, so that an end asked for
    // meanwhile is seen before the new file replaces the old one.
    if (started && job.Done())
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    // Serves the window's events until a watch tick or the single shot quits the loop.
    loop.exec();
    watch.stop();
    // The job is stopped unless it started, finished and was neither cancelled nor caught by the
    // program's closing.
    if (!started || !job.Done() || progress.wasCanceled() || MainWindowClosing)
        job.Stop();
    // An output that never started counts as failed, and Finish is not called for it.
    const bool ok = started && job.Finish();
    QApplication::restoreOverrideCursor();
    // Callers read cancelled_ to skip the error message after a stop.
    cancelled_ = job.Stopped();
    *error = job.Error();
    return ok;
}

void TReporter::BtnPrintClick()
{
    // Print works only on a report kept by a finished preview.
    if (!prepared_)
        return;  // nothing was previewed: nothing to print
    QPrinter printer(QPrinter::HighResolution);
    // The page layout is put on the printer before the dialog, so the dialog shows the report's
    // own layout.
    prepared_->ApplyPageLayout(printer);
    printer.setDocName(prepared_->Template().title);
    if (!AskPrinter(printer))
        return;
    // The default prints every page, with -1 meaning no last page. A range of pages 3 to 5 gives 3
    // and 5, and a range with no end gives 3 and -1.
    int first = 1, last = -1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = printer.fromPage();
        last = printer.toPage() > 0 ? printer.toPage() : -1;
    }
    QString error;
    const std::unique_ptr<ReportOutputJob> job = ReportOutputJob::Print(*prepared_, printer, first, last);
    // An error is reported only when the operator did not stop the output.
    if (!runOutput(*job, "MsgWritingPages", "Вывод страниц отчета...", &error) && !cancelled_) {
        TheAppLog.WriteLog(QStringLiteral("Report not printed: ") + error);
        message(MsgBox::Error, "MsgPrintFailed", "Отчет не напечатан:", error);
    }
}

// Returns true once the file is written. It returns false with no prepared report, when the save
// dialog is cancelled, or when the output fails.
bool TReporter::exportAs(bool pdf)
{
    if (!prepared_)
        return false;
    const QString suffix = pdf ? QStringLiteral(".pdf") : QStringLiteral(".csv");
    // The file is named as the window lists the report, in the interface's language.
    const QFileInfo file(LoadedPath);
    // A file directly in ReportDir counts as top level, so Values.tpl suggests its translated
    // name. A file in a subfolder keeps its base name.
    QString name = templateName(file.completeBaseName(), QDir(file.absolutePath()) == QDir(ReportDir));
    // A translated name may hold a slash, which would read as a folder in the suggested path.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = AskSaveFile(pdf ? text("ExportPdf", "Экспорт в PDF...") : text("ExportCsv", "Экспорт в CSV..."),
                                     QDir(ExportDir).filePath(name + suffix),
                                     pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("CSV (*.csv)"));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty())
        return false;
    QString error;
    const std::unique_ptr<ReportOutputJob> job =
        pdf ? ReportOutputJob::Pdf(*prepared_, path) : ReportOutputJob::Csv(*prepared_, path);
    // PDF and CSV differ only in the job and in the text of the progress dialog.
    const bool ok = pdf ? runOutput(*job, "MsgWritingPages", "Вывод страниц отчета...", &error)
                        : runOutput(*job, "MsgWritingRows", "Запись строк отчета в файл...", &error);
    if (!ok) {
        if (!cancelled_)
            message(MsgBox::Error, "MsgExportFailed", "Файл не сохранен:", path + QStringLiteral(" (") + error + QLatin1Char(')'));
        return false;
    }
    // The PDF is opened for the operator to see; the CSV, and a PDF without a viewer, are
    // told where they are.
    if (pdf && OpenFile(path))
        return true;
    // Reached for a PDF only when the viewer could not be opened, and for every CSV.
    if (pdf)
        TheAppLog.WriteLog(QStringLiteral("Report written, no viewer to open it: ") + path);
    message(MsgBox::Information, "MsgExportNotOpened", "Отчет сохранен в файл:",
            pdf ? path + QLatin1Char(' ') + text("MsgNoViewer", "(программа для его просмотра не найдена)") : path);
    return true;
}

bool TReporter::ExportPdf() { return exportAs(true); }

bool TReporter::ExportCsv() { return exportAs(false); }

void TReporter::BtnDesignClick()
{
    // The filter is rebuilt from the current checks before the designer opens.
    BuildFilters();
    if (LoadedPath.isEmpty())
        return;
    // The designer gets the loaded file's path and its text as read, even when that text did not
    // parse.
    TReportDesigner d(LoadedPath, LoadedText, this);
    // A preview from the designer uses the designer's progress row and disables only its Preview
    // button. The finished preview is shown over the reporter as usual.
    d.Preview = [this, &d](const ReportTemplate &t) {
        PreviewTemplate(t, {d.ProgressReport, d.BtnCancelReport, {d.BtnPreviewTpl}});
    };
    RunDesigner(d);
    // The designer's progress goes with it.
    if (Preparing() && jobView_.bar == d.ProgressReport)
        CancelPreparation();
    // Once the designer has written the file, the template is read back and its description
    // refreshed. Otherwise the loaded template stays as it was.
    if (d.Saved()) {
        loadTemplate(LoadedPath);
        showDescription();
    }
}

// Builds the window on the stack and runs it. The window's state is saved as it closes.
int ExecuteReporterWindow(QWidget *owner)
{
    TReporter w(owner);
    return w.ExecuteReporter();
}
