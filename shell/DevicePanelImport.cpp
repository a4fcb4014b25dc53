// The device panel's import pages: FTP and file devices (the import worker's jobs by
// hand) and the logger memory of serial and Ethernet devices. The widgets show and drive
// DeviceImportPanel and LoggerMemoryPanel, which hold the state and the handlers.

#include "comm/ImportControl.h"
#include "gui/Widgets.h"
#include "comm/LoggerMemory.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "gui/Language.h"
#include "shell/Placeholders.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Values of a device's ConnectionKind as ShowDevice compares them. Serial and Ethernet share the
// logger page, while file and FTP each have an import page of their own.
enum { kSerial = 0, kEthernet = 1, kFile = 2, kFtp = 3 };

// The new page is owned by the tab widget. Its object name and tab label are the same Latin-1
// string, so the page can be found by name.
QWidget *page(QTabWidget *tabs, const char *name)
{
    auto *p = new QWidget;
    p->setObjectName(QString::fromLatin1(name));
    tabs->addTab(p, QString::fromLatin1(name));
    return p;
}

// A list box shows lines; it is filled again only when they changed (keeps its scroll).
void showLines(QListWidget *box, const QStringList &lines)
{
    QStringList now;
    for (int i = 0; i < box->count(); ++i)
        now << box->item(i)->text();
    if (now == lines)
        return;
    box->clear();
    box->addItems(lines);
    box->scrollToBottom();
}

// Example: total 0 and complete 5 give range 0..1 and value 0. Total 10 and complete 12 give value
// 10, and complete -3 gives 0.
void showProgress(QProgressBar *bar, int total, int complete)
{
    // A range of 0..0 would show a busy bar: nothing to show is an empty bar.
    const int max = std::max(total, 1);
    bar->setRange(0, max);
    bar->setValue(total > 0 ? std::clamp(complete, 0, max) : 0);
}

} // namespace

// logger_ is made before the pages because their handlers and the Changed connection use it.
// refreshLogger then copies the panel's first state into the widgets, and ApplyLanguage runs once
// every widget exists.
TDeviceOptions::TDeviceOptions(QWidget *parent)
    : TOptionsPanelBase("DeviceOptions", "PageControlDev", "sTabSheet1", parent)
{
    logger_ = std::make_unique<LoggerMemoryPanel>();
    buildImportPages();
    connect(logger_.get(), &LoggerMemoryPanel::Changed, this, &TDeviceOptions::refreshLogger);
    refreshLogger();
    ApplyLanguage(this);
}

TDeviceOptions::~TDeviceOptions()
{
    // The logger thread ends before the devices it holds go.
    logger_->StopAndWait();
}

// Builds three pages into pages_ and hides them all; ShowDevice later shows the one that fits the
// device's kind. Handlers that go to import_ test it on each click, since BindImport may set it
// later or clear it. The logger handlers use logger_ directly, which the constructor always sets
// first.
void TDeviceOptions::buildImportPages()
{
    // FTP device.
    TabSheetFTP = page(pages_, "TabSheetFTP");
    {
        auto *l = new QVBoxLayout(TabSheetFTP);
        CheckBoxDelDataOnSrvr = Named<QCheckBox>("CheckBoxDelDataOnSrvr", TabSheetFTP);
        RzListBox_FTP = Named<QListWidget>("RzListBox_FTP", TabSheetFTP);
        RzProgressBarFTP = Named<QProgressBar>("RzProgressBarFTP", TabSheetFTP);
        auto *buttons = new QHBoxLayout;
        BtnImportFTP = Named<QPushButton>("BtnImportFTP", TabSheetFTP);
        BtnImportFTPCancel = Named<QPushButton>("BtnImportFTPCancel", TabSheetFTP);
        buttons->addWidget(BtnImportFTP);
        buttons->addWidget(BtnImportFTPCancel);
        buttons->addStretch(1);
        l->addWidget(CheckBoxDelDataOnSrvr);
        l->addWidget(RzListBox_FTP, 1);
        l->addWidget(RzProgressBarFTP);
        l->addLayout(buttons);
    }
    // Only clicked writes the setting. setChecked in ShowDevice does not emit clicked, so loading
    // the saved value never writes it back.
    connect(CheckBoxDelDataOnSrvr, &QCheckBox::clicked, this, &TDeviceOptions::CheckBoxDelDataOnSrvrClick);
    connect(BtnImportFTP, &QPushButton::clicked, this, [this] {
        if (import_)
            import_->BtnImportFTPClick();
    });
    connect(BtnImportFTPCancel, &QPushButton::clicked, this, [this] {
        if (import_)
            import_->BtnImportFTPCancelClick();
    });

    // File device.
    TabSheetFile = page(pages_, "TabSheetFile");
    {
        auto *l = new QVBoxLayout(TabSheetFile);
        auto *path = new QHBoxLayout;
        auto *label = Named<QLabel>("LabelPathData", TabSheetFile);
        File_PathData = Named<QLineEdit>("File_PathData", TabSheetFile);
        File_PathDataButton = Named<QToolButton>("File_PathDataButton", TabSheetFile);
        File_PathDataButton->setProperty("zarviNoLang", true);
        File_PathDataButton->setText(QStringLiteral("..."));
        path->addWidget(label);
        path->addWidget(File_PathData, 1);
        path->addWidget(File_PathDataButton);
        DeleteDataFile = Named<QCheckBox>("DeleteDataFile", TabSheetFile);
        RzListBox_File = Named<QListWidget>("RzListBox_File", TabSheetFile);
        RzProgressBarFILE = Named<QProgressBar>("RzProgressBarFILE", TabSheetFile);
        auto *buttons = new QHBoxLayout;
        BtnImportFile = Named<QPushButton>("BtnImportFile", TabSheetFile);
        BtnImportFileCancel = Named<QPushButton>("BtnImportFileCancel", TabSheetFile);
        buttons->addWidget(BtnImportFile);
        buttons->addWidget(BtnImportFileCancel);
        buttons->addWidget(DeleteDataFile);
        buttons->addStretch(1);
        l->addLayout(path);
        l->addWidget(RzListBox_File, 1);
        l->addWidget(RzProgressBarFILE);
        l->addLayout(buttons);
    }
    // editingFinished stores the typed path on Enter or when the field loses focus.
    // File_PathDataChange writes it only for a file device and only when it differs from the
    // stored one.
    connect(File_PathData, &QLineEdit::editingFinished, this, &TDeviceOptions::File_PathDataChange);
    connect(File_PathDataButton, &QToolButton::clicked, this, &TDeviceOptions::File_PathDataButtonClick);
    // toggled also follows setChecked, so the panel sees every change. BindImport copies the
    // current state to a newly bound panel, because this handler only passes changes.
    connect(DeleteDataFile, &QCheckBox::toggled, this, [this](bool on) {
        if (import_)
            import_->DeleteDataFile = on;
    });
    connect(BtnImportFile, &QPushButton::clicked, this, [this] {
        // A path typed and not yet left is the one imported.
        File_PathDataChange();
        if (import_)
            import_->BtnImportFileClick();
    });
    connect(BtnImportFileCancel, &QPushButton::clicked, this, [this] {
        if (import_)
            import_->BtnImportFileCancelClick();
    });

    // Logger memory.
    TabSheetLogger = page(pages_, "TabSheetLogger");
    {
        auto *l = new QGridLayout(TabSheetLogger);
        DateTimeEditStart = Named<QDateEdit>("DateTimeEditStart", TabSheetLogger);
        DateTimeEditEnd = Named<QDateEdit>("DateTimeEditEnd", TabSheetLogger);
        for (QDateEdit *e : {DateTimeEditStart, DateTimeEditEnd}) {
            // The dates as the export file name has them, whatever the desktop's locale.
            e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
            e->setCalendarPopup(true);
        }
        BtnReadLogger = Named<QPushButton>("BtnReadLogger", TabSheetLogger);
        BtnCancelLogger = Named<QPushButton>("BtnCancelLogger", TabSheetLogger);
        ProgressBarReadSD = Named<QProgressBar>("ProgressBarReadSD", TabSheetLogger);
        // Logger progress is in percent; refreshLogger clamps the panel's value to 0..100.
        ProgressBarReadSD->setRange(0, 100);
        auto *messages = Named<QLabel>("LabelErrors", TabSheetLogger);
        Errors = Named<QListWidget>("Errors", TabSheetLogger);
        cbLogerSaveToFile = Named<QCheckBox>("cbLogerSaveToFile", TabSheetLogger);
        EditPathLoger = Named<QLineEdit>("EditPathLoger", TabSheetLogger);
        l->addWidget(Named<QLabel>("LabelStart", TabSheetLogger), 0, 0);
        l->addWidget(DateTimeEditStart, 0, 1);
        l->addWidget(Named<QLabel>("LabelEnd", TabSheetLogger), 0, 2);
        l->addWidget(DateTimeEditEnd, 0, 3);
        l->addWidget(BtnReadLogger, 0, 4);
        l->addWidget(BtnCancelLogger, 0, 5);
        l->addWidget(cbLogerSaveToFile, 1, 0, 1, 2);
        l->addWidget(EditPathLoger, 1, 2, 1, 4);
        l->addWidget(ProgressBarReadSD, 2, 0, 1, 6);
        l->addWidget(messages, 3, 0, 1, 6);
        l->addWidget(Errors, 4, 0, 1, 6);
        // Row 4, the message list, takes the spare height. Column 6 holds no widget and takes the
        // spare width, so the controls keep their own widths.
        l->setRowStretch(4, 1);
        l->setColumnStretch(6, 1);
    }
    // Both edits send both dates, so the panel always gets the pair even when only one changed.
    // refreshing_ is set while refreshLogger writes the panel's dates into the edits; setDate
    // emits dateChanged, and without the guard those dates would go straight back into
    // DateTimeEditStartChange.
    auto dateChange = [this] {
        if (refreshing_)
            return;
        logger_->DateTimeEditStart = DateTimeEditStart->date();
        logger_->DateTimeEditEnd = DateTimeEditEnd->date();
        logger_->DateTimeEditStartChange();
    };
    connect(DateTimeEditStart, &QDateEdit::dateChanged, this, dateChange);
    connect(DateTimeEditEnd, &QDateEdit::dateChanged, this, dateChange);
    // The path is copied again at the click, so the panel reads the field's current text even if
    // it was set without a textEdited signal.
    connect(BtnReadLogger, &QPushButton::clicked, this, [this] {
        logger_->EditPathLoger = EditPathLoger->text();
        logger_->BtnReadLoggerClick();
    });
    connect(BtnCancelLogger, &QPushButton::clicked, logger_.get(), &LoggerMemoryPanel::BtnCancelLoggerClick);
    connect(cbLogerSaveToFile, &QCheckBox::clicked, this, [this](bool on) {
        logger_->cbLogerSaveToFile = on;
        logger_->cbLogerSaveToFileClick();
    });
    // textEdited comes only from typing, not from setText in refreshLogger, so showing the panel's
    // path does not echo it back.
    connect(EditPathLoger, &QLineEdit::textEdited, this, [this](const QString &t) { logger_->EditPathLoger = t; });

    // All pages start hidden until a device is shown.
    for (QWidget *p : {TabSheetFTP, TabSheetFile, TabSheetLogger})
        pages_->setTabVisible(pages_->indexOf(p), false);
}

// Before the new panel is connected, every connection from the old panel to this view is dropped,
// so the old panel's Changed no longer refreshes these widgets. A null panel unbinds;
// refreshImport then returns at once and the widgets keep what they last showed.
void TDeviceOptions::BindImport(DeviceImportPanel *panel)
{
    if (import_)
        disconnect(import_, nullptr, this, nullptr);
    import_ = panel;
    if (import_) {
        connect(import_, &DeviceImportPanel::Changed, this, &TDeviceOptions::refreshImport);
        import_->DeleteDataFile = DeleteDataFile->isChecked();
    }
    refreshImport();
}

// A null device is ignored. The tab that fits the device's kind is shown, and its saved settings
// are loaded from the section DEVICE_<DeviceIdx> of the settings file; device index 3 gives
// DEVICE_3. If the tab that was current becomes hidden, the first tab is selected.
void TDeviceOptions::ShowDevice(QWidget *host, KlDevice *device)
{
    if (!device)
        return;
    const bool same = device == Device;
    Device = device;
    const int kind = device->ConnectionKind;
    const int current = pages_->currentIndex();
    pages_->setTabVisible(pages_->indexOf(TabSheetFTP), kind == kFtp);
    pages_->setTabVisible(pages_->indexOf(TabSheetFile), kind == kFile);
    pages_->setTabVisible(pages_->indexOf(TabSheetLogger), kind == kSerial || kind == kEthernet);
    if (!pages_->isTabVisible(current))
        pages_->setCurrentIndex(0);

    {
        // The saved values are set with both widgets' signals blocked, so loading them runs none
        // of their handlers.
        const QSignalBlocker b1(File_PathData), b2(CheckBoxDelDataOnSrvr);
        const IniFile ini(SettingsIniPath);
        const QString section = QStringLiteral("DEVICE_") + QString::number(device->DeviceIdx);
        File_PathData->setText(ini.ReadString(section, QStringLiteral("File_PathData"), QString()));
        // An empty path shows ImportDir as its placeholder, the same folder
        // File_PathDataButtonClick starts in when the field is empty.
        File_PathData->setPlaceholderText(ImportDir);
        CheckBoxDelDataOnSrvr->setChecked(ini.ReadBool(section, QStringLiteral("FTP_DelData"), false));
    }
    if (import_)
        import_->ShowDevice(device);

    // Showing the same device again (a refresh after an import job) keeps the logger
    // page as it is: new dates would end an import that is running.
    if (!same || !logger_->Device()) {
        // Each device shown here gets a ModelLoggerDevice of its own in loggerDevices_. Earlier
        // views are kept because a running read may still use them; refreshLogger drops them once
        // nothing runs.
        if (kind == kSerial || kind == kEthernet) {
            loggerDevices_.push_back(std::make_unique<ModelLoggerDevice>(device));
            logger_->ShowDevice(loggerDevices_.back().get());
        } else {
            logger_->ShowDevice(nullptr);
        }
    }
    ShowIn(host, QString());
}

// The logger thread is stopped before loggerDevices_ is cleared, because the logger may hold one
// of those views. Afterwards neither panel nor this view refers to a device.
void TDeviceOptions::ForgetDevice()
{
    logger_->StopAndWait();
    logger_->ShowDevice(nullptr);
    loggerDevices_.clear();
    if (import_)
        import_->ShowDevice(nullptr);
    Device = nullptr;
}

// Copies the bound panel's lists, progress and button states into the widgets; it runs on each
// Changed of the panel.
void TDeviceOptions::refreshImport()
{
    if (!import_)
        return;
    showLines(RzListBox_FTP, import_->RzListBox_FTP);
    showLines(RzListBox_File, import_->RzListBox_File);
    showProgress(RzProgressBarFTP, import_->RzProgressBarFTP.Total, import_->RzProgressBarFTP.Complete);
    showProgress(RzProgressBarFILE, import_->RzProgressBarFILE.Total, import_->RzProgressBarFILE.Complete);
    BtnImportFTP->setEnabled(import_->BtnImportFTP);
    BtnImportFile->setEnabled(import_->BtnImportFile);
    BtnImportFTPCancel->setEnabled(import_->BtnImportFTPCancel);
    BtnImportFileCancel->setEnabled(import_->BtnImportFileCancel);
}

// Invalid panel dates leave the edits as they are. Read is enabled only while the panel has a
// device, whatever its own flag says.
void TDeviceOptions::refreshLogger()
{
    const LoggerMemoryPanel &p = *logger_;
    refreshing_ = true;
    if (p.DateTimeEditStart.isValid())
        DateTimeEditStart->setDate(p.DateTimeEditStart);
    if (p.DateTimeEditEnd.isValid())
        DateTimeEditEnd->setDate(p.DateTimeEditEnd);
    refreshing_ = false;
    ProgressBarReadSD->setValue(std::clamp(p.ProgressBarReadSD, 0, 100));
    BtnReadLogger->setEnabled(p.BtnReadLogger && p.Device());
    BtnCancelLogger->setEnabled(p.BtnCancelLogger);
    showLines(Errors, p.Errors);
    cbLogerSaveToFile->setChecked(p.cbLogerSaveToFile);
    // The text is set only when it differs, so a refresh while the user types does not move the
    // cursor.
    if (EditPathLoger->text() != p.EditPathLoger)
        EditPathLoger->setText(p.EditPathLoger);
    EditPathLoger->setEnabled(p.EditPathLogerEnabled);
    // Views of devices shown earlier go once no import uses them.
    if (!p.Running() && loggerDevices_.size() > 1) {
        for (auto it = loggerDevices_.begin(); it != loggerDevices_.end();)
            it = it->get() == p.Device() ? std::next(it) : loggerDevices_.erase(it);
    }
}

// Writes one key into the shown device's section and saves the file at once; with no device
// nothing is written.
void TDeviceOptions::writeDeviceKey(const QString &key, const QString &value)
{
    if (!Device)
        return;
    IniFile ini(SettingsIniPath);
    ini.WriteString(QStringLiteral("DEVICE_") + QString::number(Device->DeviceIdx), key, value);
    ini.UpdateFile();
}

// Only for a file device. The trimmed text is compared with the stored value and written only when
// it differs, so leaving the field unchanged does not rewrite the settings file.
void TDeviceOptions::File_PathDataChange()
{
    if (!Device || Device->ConnectionKind != kFile)
        return;
    const QString section = QStringLiteral("DEVICE_") + QString::number(Device->DeviceIdx);
    const QString path = File_PathData->text().trimmed();
    if (IniFile(SettingsIniPath).ReadString(section, QStringLiteral("File_PathData"), QString()) != path)
        writeDeviceKey(QStringLiteral("File_PathData"), path);
}

// Cancelling the dialog returns an empty path and changes nothing. A chosen file is shown with
// native separators and stored at once.
void TDeviceOptions::File_PathDataButtonClick()
{
    const QString start = File_PathData->text().trimmed().isEmpty() ? ImportDir : File_PathData->text().trimmed();
    const QString path = QFileDialog::getOpenFileName(this, QString(), start);
    if (path.isEmpty())
        return;
    File_PathData->setText(QDir::toNativeSeparators(path));
    File_PathDataChange();
}

// Stored as "1" or "0"; ShowDevice reads it back with ReadBool and a default of false.
void TDeviceOptions::CheckBoxDelDataOnSrvrClick()
{
    writeDeviceKey(QStringLiteral("FTP_DelData"), CheckBoxDelDataOnSrvr->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}
