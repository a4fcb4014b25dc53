// The device panel's import controls: the FTP and file pages of the connection tab show
// and drive DeviceImportPanel (the import worker's jobs by hand), the logger tab drives
// LoggerMemoryPanel (the logger memory of serial and Ethernet devices over the direct link).

#include "comm/ImportControl.h"
#include "comm/LoggerMemory.h"
#include "config/DeviceOptionsFrame.h"
#include "core/ShownTime.h"
#include "config/PanelKit.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {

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

void showProgress(QProgressBar *bar, int total, int complete)
{
    // A range of 0..0 would show a busy bar: nothing to show is an empty bar.
    const int max = std::max(total, 1);
    bar->setRange(0, max);
    bar->setValue(total > 0 ? std::clamp(complete, 0, max) : 0);
}

}  // namespace

void TDeviceOptions::buildLogger(QWidget *panel)
{
    RzPanel1 = panel;
    auto *l = new QGridLayout(panel);
    DateTimeEditStart = Named<QDateEdit>("DateTimeEditStart", panel);
    DateTimeEditEnd = Named<QDateEdit>("DateTimeEditEnd", panel);
    for (QDateEdit *e : {DateTimeEditStart, DateTimeEditEnd}) {
        e->setDisplayFormat(ShownDateFormat());
        e->setCalendarPopup(true);
    }
    BtnReadLogger = Named<QPushButton>("BtnReadLogger", panel);
    BtnCancelLogger = Named<QPushButton>("BtnCancelLogger", panel);
    ProgressBarReadSD = Named<QProgressBar>("ProgressBarReadSD", panel);
    ProgressBarReadSD->setRange(0, 100);
    Errors = Named<QListWidget>("Errors", panel);
    cbLogerSaveToFile = NamedCheck("cbLogerSaveToFile", "Сохранить в файл", panel);
    EditPathLoger = Named<QLineEdit>("EditPathLoger", panel);
    EditPathLoger->setEnabled(false);
    // Two columns at most: the panel fits the properties pane of a small screen, and the
    // file's path gets the pane's whole width.
    l->addWidget(NamedLabel("LabelStart", "Начало", panel), 0, 0);
    l->addWidget(DateTimeEditStart, 0, 1);
    l->addWidget(NamedLabel("LabelEnd", "Конец", panel), 1, 0);
    l->addWidget(DateTimeEditEnd, 1, 1);
    l->addWidget(BtnReadLogger, 2, 0);
    l->addWidget(BtnCancelLogger, 2, 1);
    l->addWidget(cbLogerSaveToFile, 3, 0, 1, 2);
    l->addWidget(EditPathLoger, 4, 0, 1, 2);
    l->addWidget(ProgressBarReadSD, 5, 0, 1, 2);
    l->addWidget(NamedLabel("LabelErrors", "Сообщения", panel), 6, 0, 1, 2);
    l->addWidget(Errors, 7, 0, 1, 2);
    l->setRowStretch(7, 1);

    auto dateChange = [this] {
        if (refreshingLogger_)
            return;
        logger_->DateTimeEditStart = DateTimeEditStart->date();
        logger_->DateTimeEditEnd = DateTimeEditEnd->date();
        logger_->DateTimeEditStartChange();
    };
    connect(DateTimeEditStart, &QDateEdit::dateChanged, this, dateChange);
    connect(DateTimeEditEnd, &QDateEdit::dateChanged, this, dateChange);
    connect(BtnReadLogger, &QPushButton::clicked, this, [this] {
        logger_->EditPathLoger = EditPathLoger->text();
        logger_->BtnReadLoggerClick();
    });
    connect(BtnCancelLogger, &QPushButton::clicked, logger_.get(), &LoggerMemoryPanel::BtnCancelLoggerClick);
    connect(cbLogerSaveToFile, &QCheckBox::clicked, this, [this](bool on) {
        logger_->cbLogerSaveToFile = on;
        logger_->cbLogerSaveToFileClick();
    });
    connect(EditPathLoger, &QLineEdit::textEdited, this, [this](const QString &t) { logger_->EditPathLoger = t; });
}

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

void TDeviceOptions::showImportDevice()
{
    KlDevice *d = Device_;
    if (import_)
        import_->ShowDevice(d);
    // Showing the same device again (a refresh after an import job) keeps the logger page
    // as it is: new dates would end an import that is running.
    if (d && d == loggerFor_ && logger_->Device())
        return;
    loggerFor_ = d;
    if (d && IsModbusLine(d->ConnectionKind)) {
        loggerDevices_.push_back(std::make_unique<ModelLoggerDevice>(d));
        logger_->ShowDevice(loggerDevices_.back().get());
    } else {
        logger_->ShowDevice(nullptr);
    }
}

void TDeviceOptions::refreshImport()
{
    if (!import_)
        return;
    showLines(RzListBox_FTP, import_->RzListBox_FTP);
    showLines(RzListBox_File, import_->RzListBox_File);
    showProgress(RzProgressBarFTP, import_->RzProgressBarFTP.Total, import_->RzProgressBarFTP.Complete);
    showProgress(RzProgressBarFILE, import_->RzProgressBarFILE.Total, import_->RzProgressBarFILE.Complete);
    const bool admin = AdminMode.load();
    BtnImportFTP->setEnabled(admin && import_->BtnImportFTP);
    BtnImportFile->setEnabled(admin && import_->BtnImportFile);
    BtnImportFTPCancel->setEnabled(import_->BtnImportFTPCancel);
    BtnImportFileCancel->setEnabled(import_->BtnImportFileCancel);
}

void TDeviceOptions::refreshLogger()
{
    const LoggerMemoryPanel &p = *logger_;
    refreshingLogger_ = true;
    if (p.DateTimeEditStart.isValid())
        DateTimeEditStart->setDate(p.DateTimeEditStart);
    if (p.DateTimeEditEnd.isValid())
        DateTimeEditEnd->setDate(p.DateTimeEditEnd);
    refreshingLogger_ = false;
    ProgressBarReadSD->setValue(std::clamp(p.ProgressBarReadSD, 0, 100));
    BtnReadLogger->setEnabled(p.BtnReadLogger && p.Device());
    BtnCancelLogger->setEnabled(p.BtnCancelLogger);
    showLines(Errors, p.Errors);
    cbLogerSaveToFile->setChecked(p.cbLogerSaveToFile);
    if (EditPathLoger->text() != p.EditPathLoger)
        EditPathLoger->setText(p.EditPathLoger);
    EditPathLoger->setEnabled(p.EditPathLogerEnabled);
    // Views of devices shown earlier go once no import uses them.
    if (!p.Running() && loggerDevices_.size() > 1) {
        for (auto it = loggerDevices_.begin(); it != loggerDevices_.end();)
            it = it->get() == p.Device() ? std::next(it) : loggerDevices_.erase(it);
    }
}
