// The options window's database page: the database path and its test, the deletion of
// measured data with the compaction after it, reservation copies, restore and pruning.
// The work runs on a thread of its own (BackgroundTask); the database file is replaced
// only by a file that was opened first, so a failure leaves the database as it was.

#include "config/OptionsFrm.h"
#include "config/OptionsText.h"
#include "config/PanelHost.h"
#include "core/ShownTime.h"
#include "config/PanelKit.h"
#include "config/StoresWait.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/Reservation.h"
#include "core/SysVars.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

void TAppOptions::buildDatabasePage()
{
    TabSheet2 = Named<QWidget>("TabSheet2", this);
    auto *v = new QVBoxLayout(TabSheet2);
    v->addWidget(NamedLabel("LabelPathDB", "Путь к базе данных (БД)", TabSheet2));
    auto *path = new QHBoxLayout;
    RzEditPathDB = Named<QLineEdit>("RzEditPathDB", TabSheet2);
    RzBitBtn1 = Named<QToolButton>("RzBitBtn1", TabSheet2);
    RzBitBtn1->setText(QStringLiteral("..."));
    RzBitBtn2 = Named<QPushButton>("RzBitBtn2", TabSheet2);
    RzBitBtn2->setText(QStringLiteral("Проверить"));
    path->addWidget(RzEditPathDB, 1);
    path->addWidget(RzBitBtn1);
    path->addWidget(RzBitBtn2);
    v->addLayout(path);
    StatusDB = Named<QLabel>("StatusDB", TabSheet2);
    StatusDB->setProperty("zarviNoLang", true);  // set by the test
    QFont bold = StatusDB->font();
    bold.setBold(true);
    StatusDB->setFont(bold);
    // A long path pushes the verdict past the window's edge: the text wraps instead.
    StatusDB->setWordWrap(true);
    StatusDB->hide();
    v->addWidget(StatusDB);

    auto *clean = Named<QGroupBox>("GroupBoxCleanDB", TabSheet2);
    clean->setTitle(QStringLiteral("Очистка БД"));
    auto *cg = new QGridLayout(clean);
    RzDateTimeEditDiap = Named<QDateEdit>("RzDateTimeEditDiap", clean);
    RzDateTimeEditDiap->setDate(QDate(2002, 10, 30));
    RzDateTimeEditDiap->setDisplayFormat(ShownDateFormat());
    RzDateTimeEditDiap->setCalendarPopup(true);
    BtnCleanData = Named<QPushButton>("BtnCleanData", clean);
    BtnCleanData->setText(QStringLiteral("Очистить"));
    BtnClearAll = Named<QPushButton>("BtnClearAll", clean);
    BtnClearAll->setText(QStringLiteral("Полная очистка"));
    cg->addWidget(NamedLabel("LabelDateDiap", "Удалить данные до:", clean), 0, 0);
    cg->addWidget(RzDateTimeEditDiap, 0, 1);
    cg->addWidget(BtnCleanData, 0, 2);
    cg->addWidget(BtnClearAll, 1, 2);
    cg->setColumnStretch(1, 1);
    v->addWidget(clean);

    auto *reserve = Named<QGroupBox>("GroupBoxReservation", TabSheet2);
    reserve->setTitle(QStringLiteral("Резервирование БД"));
    auto *rg = new QGridLayout(reserve);
    CheckBoxRestorePointOnStart = NamedCheck("CheckBoxRestorePointOnStart", "Копия при запуске", reserve);
    EditPeriodReservationDB = NamedSpin("EditPeriodReservationDB", reserve, 0, 1000, 24);
    EditCountCopiesReservationDB = NamedSpin("EditCountCopiesReservationDB", reserve, 0, 100, 20);
    BtnCreateBackup = Named<QPushButton>("BtnCreateBackup", reserve);
    BtnCreateBackup->setText(QStringLiteral("Создать"));
    RzShellBackupList = Named<QListWidget>("RzShellBackupList", reserve);
    BtnRestoreBackup = Named<QPushButton>("BtnRestoreBackup", reserve);
    BtnRestoreBackup->setText(QStringLiteral("Восстановить"));
    BtnRestoreBackup->setEnabled(false);
    BtnDelOldFiles = Named<QPushButton>("BtnDelOldFiles", reserve);
    BtnDelOldFiles->setText(QStringLiteral("Очистить"));
    int r = 0;
    rg->addWidget(CheckBoxRestorePointOnStart, r, 0);
    rg->addWidget(BtnCreateBackup, r++, 2);
    rg->addWidget(NamedLabel("LabelPeriodReservationDB", "Период резервирования, ч (0 - отключено)", reserve), r, 0, 1, 2);
    rg->addWidget(EditPeriodReservationDB, r++, 2);
    rg->addWidget(NamedLabel("LabelCountCopiesReservationDB", "Количество копий", reserve), r, 0, 1, 2);
    rg->addWidget(EditCountCopiesReservationDB, r++, 2);
    rg->addWidget(NamedLabel("LabelBackupList", "Доступные точки восстановления", reserve), r++, 0, 1, 3);
    rg->addWidget(RzShellBackupList, r, 0, 3, 2);
    rg->addWidget(BtnRestoreBackup, r, 2);
    rg->addWidget(BtnDelOldFiles, r + 1, 2);
    rg->setRowStretch(r + 2, 1);
    rg->setColumnStretch(1, 1);
    v->addWidget(reserve, 1);

    backupWatch_ = new QFileSystemWatcher(this);
    connect(backupWatch_, &QFileSystemWatcher::directoryChanged, this, &TAppOptions::RefreshBackupList);
    connect(RzBitBtn1, &QToolButton::clicked, this, &TAppOptions::RzBitBtn1Click);
    connect(RzBitBtn2, &QPushButton::clicked, this, &TAppOptions::RzBitBtn2Click);
    connect(BtnCleanData, &QPushButton::clicked, this, &TAppOptions::BtnCleanDataClick);
    connect(BtnClearAll, &QPushButton::clicked, this, &TAppOptions::BtnClearAllClick);
    connect(BtnCreateBackup, &QPushButton::clicked, this, &TAppOptions::BtnCreateBackupClick);
    connect(BtnRestoreBackup, &QPushButton::clicked, this, &TAppOptions::BtnRestoreBackupClick);
    connect(BtnDelOldFiles, &QPushButton::clicked, this, &TAppOptions::BtnDelOldFilesClick);
    connect(RzShellBackupList, &QListWidget::itemClicked, this, &TAppOptions::RzShellBackupListClick);
    connect(RzShellBackupList, &QListWidget::itemDoubleClicked, this, &TAppOptions::BtnRestoreBackupClick);
}

QString TAppOptions::MaintenancePath()
{
    // The database this run is on: a path changed in the settings is the next start's.
    return Database::MeasurementParams().Path;
}

bool TAppOptions::checkMaintenancePath(QString *absolute)
{
    const QString why = LocalDatabasePath(MaintenancePath(), absolute);
    if (why.isEmpty())
        return true;
    MsgBox::Show(MsgBox::Warning, MsgBox::Ok, OptText("MsgGarbageCleanDB", "Очистка мусора БД"),
                 OptDetail("MsgServerDbMaintenance", "Эта операция выполняется только с файлом БД на этом компьютере: ", MaintenancePath()));
    return false;
}

bool TAppOptions::reopenDatabase(const QString &path)
{
    if (TheDatabase.Connected())
        return true;
    // The database that was open, also when the settings name another one by now.
    const QString keep = DatabasePath;
    DatabasePath = path;
    const bool ok = TheDatabase.Open();
    DatabasePath = keep;
    if (!ok)
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                     OptDetail("MsgDbNotReopened", "БД не открыта: ", path));
    return ok;
}

// ---- path and test ----------------------------------------------------------------------

void TAppOptions::RzBitBtn1Click()
{
    const QString text = RzEditPathDB->text().trimmed();
    const QString start = QFileInfo(text).isFile() ? text : QString();
    const QString chosen = ChooseDatabaseFile
                               ? ChooseDatabaseFile(start)
                               : QFileDialog::getOpenFileName(this, QString(), start, QStringLiteral("*.fdb;;*"), nullptr,
                                                              QFileDialog::DontResolveSymlinks);
    // Cancel keeps the path that is there.
    if (!chosen.isEmpty())
        RzEditPathDB->setText(chosen);
}

void TAppOptions::RzBitBtn2Click()
{
    if (testDatabase(RzEditPathDB->text().trimmed()))
        showDatabaseTest();
}

bool TAppOptions::testDatabase(const QString &path)
{
    FbConnectParams params;
    params.Path = path;
    params.User = DatabaseUser;
    params.Password = DatabasePassword;
    struct Tested {
        bool Ok = false;
        MaintenanceFault Fault;
    };
    // Found is only a measurement database: any other Firebird file (the descriptions, a
    // wrong file chosen) would start the program in safe mode.
    const auto tested = runTask(OptText("MsgWorkTest", "Проверка БД"), [params](BackgroundTask::Control &) {
        Tested t;
        t.Ok = TestOpenMeasurementDb(params, false, nullptr, {}, &t.Fault);
        return t;
    }, 0, false);
    if (tested.Left)
        return false;
    DbTestOk = tested.Value.Ok;
    dbTestFault_ = DbTestOk ? MaintenanceFault{} : tested.Value.Fault;
    return true;
}

void TAppOptions::showDatabaseTest()
{
    StatusDB->show();
    QPalette p = StatusDB->palette();
    p.setColor(QPalette::WindowText, DbTestOk ? QColor(0, 128, 0) : QColor(255, 0, 0));
    StatusDB->setPalette(p);
    using K = MaintenanceFault::Kind;
    QString text;
    if (DbTestOk)
        text = OptText("MsgDbFound", "БД найдена");
    else if (dbTestFault_.What == K::NotOpened || dbTestFault_.What == K::NoFile || dbTestFault_.What == K::None)
        text = OptText("MsgDbNotFound", "БД не найдена. Проверьте настройки");
    else
        text = FaultLine(dbTestFault_);
    if (!DbTestOk && !dbTestFault_.Detail.isEmpty())
        text += QLatin1Char('\n') + dbTestFault_.Detail;
    StatusDB->setText(text);
}

// ---- deletions and compaction ---------------------------------------------------------

void TAppOptions::BtnCleanDataClick() { deleteAndCompact(false); }
void TAppOptions::BtnClearAllClick() { deleteAndCompact(true); }

void TAppOptions::deleteAndCompact(bool all)
{
    if (task_->Running())
        return;
    QString absolute;
    if (!checkMaintenancePath(&absolute))
        return;
    if (MsgBox::Show(MsgBox::Warning, MsgBox::YesNo, CommonText("MsgConfirmation", "Подтверждение"),
                     OptText("MsgAllDataLost", "Все данные будут утеряны. Продолжить удаление?"))
        != MsgBox::IdYes) {
        // The window closes, but never past the question about unsaved changes.
        if (ConfirmClose())
            closeWithoutSaving();
        return;
    }
    const bool wasPolling = host_ && host_->PollingRuns();
    if (wasPolling)
        host_->StopPolling();
    const bool hadModel = host_ && host_->RootDomain();
    if (hadModel)
        host_->StopWorkers();
    // What was polled before the question is stored before the deletion, beside the window:
    // stored after it, it would outlive the deletion. The end of the program coming
    // meanwhile deletes nothing.
    if (TheDatabase.Connected() && !AwaitStoresBeforeClose(*task_, QStringLiteral("the deletion of measurements")))
        return;
    const QString openPath = MaintenancePath();
    FbConnectParams params = Database::MeasurementParams();
    params.Path = absolute;
    const QDateTime before(RzDateTimeEditDiap->date(), QTime(0, 0));
    struct Deleted {
        bool Ran = false;  // not: the end of the program dropped it before it began, or it threw
        bool Ok = false;
        QString Error;
        int64_t Rows = 0;  // values deleted by the batches committed
        QDateTime UpTo;    // everything before it is gone
    };
    const auto run = runTask(OptText("MsgWorkDelete", "Удаление данных"), [all, params, before](BackgroundTask::Control &c) {
        Deleted d;
        d.Ran = true;
        d.Ok = all ? DeleteAllMeasurements(params, &d.Error, c.Watch(), &d.Rows, &d.UpTo)
                   : DeleteMeasurementsBefore(params, before, &d.Error, &d.Rows, c.Watch(), &d.UpTo);
        return d;
    }, 0);
    // Left at the end: it goes on alone, and the end of the program says so.
    if (run.Left)
        return;
    const bool deleted = run.Value.Ok;
    const QString error = run.Value.Ran ? run.Value.Error
                          : task_->Ending()
                              ? QStringLiteral("the end of the program came before the deletion began; all of them stay")
                              : QStringLiteral("the deletion failed before its end (the line before says why)");
    const int64_t rows = run.Value.Rows;
    const QDateTime &upTo = run.Value.UpTo;
    // What the batches committed before a stop deleted (the log keeps a fixed date form).
    const QString partly = upTo.isValid() ? QStringLiteral("%1 values measured before %2 were deleted")
                                                .arg(rows)
                                                .arg(upTo.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                          : QStringLiteral("%1 values were deleted").arg(rows);
    // The program is ending: the model and polling end with it, nothing more is begun.
    if (task_->Ending()) {
        if (!deleted)
            TheAppLog.WriteLog(error == QLatin1String("cancelled")
                                   ? QStringLiteral("Measurements deletion given up at the close; the rows of its finished "
                                                    "batches stay deleted: %1.")
                                         .arg(partly)
                                   : QStringLiteral("Measurements not deleted: ") + error);
        return;
    }
    // A later batch failed: the earlier ones are committed, and the model shows what is left.
    const bool stoppedPartway = !deleted && rows > 0;
    if (stoppedPartway) {
        TheAppLog.WriteLog(QStringLiteral("Measurements deleted only partly: %1; then: %2").arg(partly, error));
        const QString shown = upTo.isValid()
                                  ? OptText("MsgDeletePartly", "Удаление остановлено: удалено значений: %1, все данные до %2; "
                                                               "более поздние данные остались:")
                                        .trimmed()
                                        .arg(rows)
                                        .arg(ShownDateTime(upTo))
                                  : OptText("MsgDeletePartlyAll", "Удаление остановлено: удалено значений: %1; домены остались:")
                                        .trimmed()
                                        .arg(rows);
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"), shown + QLatin1Char('\n') + error);
    } else if (!deleted) {
        TheAppLog.WriteLog(QStringLiteral("Measurements not deleted: ") + error);
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                     OptDetail("MsgDeleteFailed", "Данные не удалены: ", error));
    } else {
        const bool wasOpen = TheDatabase.Connected();
        // What came meanwhile is stored before the close, beside the window; the end of the
        // program coming meanwhile leaves the file uncompacted.
        if (wasOpen && !AwaitStoresBeforeClose(*task_, QStringLiteral("the compaction after a deletion")))
            return;
        if (wasOpen)
            TheDatabase.Close(Database::CloseAt::Running);
        const bool compacted = CompactDatabase() == 0;
        if (task_->Ending())
            return;
        // Completed only with the database open again: the program goes on with it.
        const bool reopened = !wasOpen || reopenDatabase(openPath);
        if (compacted && reopened)
            MsgBox::Show(MsgBox::Warning, MsgBox::Ok, OptText("MsgMessage", "Сообщение"),
                         OptText("MsgRestartProgram", "Операция завершена"));
        else if (compacted)
            TheAppLog.WriteLog(QStringLiteral("Database compacted, but not opened again: ") + openPath);
    }
    // The tree shows what the database holds before polling goes on; the model comes
    // anew with workers of its own (its workers ended before the deletion, whatever came of it).
    const bool changed = deleted || stoppedPartway;
    if (hadModel)
        host_->BuildObjectModel();
    else if (host_ && changed)
        host_->RefreshSelection();
    if (wasPolling)
        host_->StartPolling();
    RefreshBackupList();
}

int TAppOptions::CompactDatabase()
{
    QString absolute;
    if (!checkMaintenancePath(&absolute))
        return 1;
    const QString caption = OptText("MsgGarbageCleanDB", "Очистка мусора БД");
    if (!QFileInfo(absolute).isFile()) {
        MsgBox::Show(MsgBox::Warning, MsgBox::Ok, caption, OptDetail("MsgMissingDbFile", "Отсутствует файл БД: ", absolute));
        return 1;
    }
    FbConnectParams params = Database::MeasurementParams();
    params.Path = absolute;
    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = ReservationFolder();
    const auto run = runTask(OptText("MsgWorkCompact", "Сжатие БД"), [params, folder, now](BackgroundTask::Control &c) {
        CopyMade r;
        QString copy;
        r.Ok = ::CompactDatabase(params, folder, now, &copy, &r.Error, c.Watch(), &r.Fault);
        return r;
    }, MaintenanceStallSeconds);
    if (run.Left)
        return 1;
    const bool ok = run.Value.Ok;
    const bool late = run.TimedOut;
    const QString &error = run.Value.Error;
    const MaintenanceFault &fault = run.Value.Fault;
    if (task_->Ending()) {
        // The new file takes the database's name only as the last step.
        if (!ok)
            TheAppLog.WriteLog(error == QLatin1String("cancelled")
                                   ? QStringLiteral("Database compaction given up at the close; the database file stays as it was.")
                                   : QStringLiteral("Database not compacted: %1; the database file stays as it was.").arg(error));
        return 1;
    }
    RefreshBackupList();
    if (ok)
        return 0;
    TheAppLog.WriteLog(QStringLiteral("Database not compacted: ") + error);
    if (!late)
        MsgBox::Show(MsgBox::Warning, MsgBox::Ok, caption, FaultMessage("MsgCompactFailed", "БД не сжата, она осталась прежней: ", fault));
    return 1;
}

// ---- reservation copies ---------------------------------------------------------------

BackgroundTask::Outcome<TAppOptions::CopyMade> TAppOptions::makeCopyNow(bool prune)
{
    const FbConnectParams params = Database::MeasurementParams();
    const QDateTime now = QDateTime::currentDateTime();
    const int keep = host_ ? host_->CountCopiesReservationDB() : EditCountCopiesReservationDB->value();
    const QString folder = ReservationFolder();
    const auto run = runTask(OptText("MsgWorkCopy", "Резервное копирование"), [params, folder, now, prune, keep](BackgroundTask::Control &c) {
        CopyMade r;
        QString copy;
        r.Ok = MakeReservationCopy(params, folder, now, &copy, &r.Error, c.Watch(), {}, &r.Fault);
        // Only a good copy makes room: a failed one never costs a copy that is there.
        if (r.Ok && prune)
            PruneReservationCopies(folder, keep);
        return r;
    }, MaintenanceStallSeconds);
    if (!run.Left)
        RefreshBackupList();
    return run;
}

void TAppOptions::BtnCreateBackupClick()
{
    if (task_->Running())
        return;
    const auto copy = makeCopyNow(false);
    if (copy.Left || task_->Ending())
        return;
    const QString &error = copy.Value.Error;
    const MaintenanceFault &fault = copy.Value.Fault;
    if (copy.Value.Ok) {
        MsgBox::Show(MsgBox::Information, MsgBox::Ok, OptText("MsgMessage", "Сообщение"),
                     OptText("MsgRestartProgram", "Операция завершена"));
        return;
    }
    TheAppLog.WriteLog(QStringLiteral("Reservation copy not made: ") + error);
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                 FaultMessage("MsgBackupFailed", "Резервная копия не создана: ", fault));
}

void TAppOptions::RzShellBackupListClick() { BtnRestoreBackup->setEnabled(true); }

void TAppOptions::BtnRestoreBackupClick()
{
    if (task_->Running())
        return;
    const QList<QListWidgetItem *> selected = RzShellBackupList->selectedItems();
    if (selected.size() != 1) {
        BtnRestoreBackup->setEnabled(false);
        return;
    }
    const QString copyPath = QDir(ReservationFolder()).filePath(selected.first()->text());
    QString absolute;
    if (!checkMaintenancePath(&absolute))
        return;
    const QString caption = OptText("MsgWarning", "Предупреждение");
    if (MsgBox::Show(MsgBox::Warning, MsgBox::YesNo, caption, OptText("MsgRestoreDB", "Восстановить БД из резервной копии?"))
        != MsgBox::IdYes)
        return;
    if (MsgBox::Show(MsgBox::Warning, MsgBox::YesNo, caption,
                     OptText("MsgCreateRestorePoint", "Создать резервную копию текущей БД перед восстановлением?"))
        == MsgBox::IdYes) {
        const auto copy = makeCopyNow(false);
        if (copy.Left || task_->Ending())
            return;
        if (!copy.Value.Ok) {
            // The operator asked to keep the current database: nothing is replaced without it.
            TheAppLog.WriteLog(QStringLiteral("Reservation copy not made: ") + copy.Value.Error);
            MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                         FaultMessage("MsgBackupFailed", "Резервная копия не создана: ", copy.Value.Fault));
            return;
        }
    }
    const bool wasPolling = host_ && host_->PollingRuns();
    if (wasPolling)
        host_->StopPolling();
    const bool hadModel = host_ && host_->RootDomain();
    if (hadModel)
        host_->StopWorkers();
    const QString openPath = MaintenancePath();
    const bool wasOpen = TheDatabase.Connected();
    // What polling handed over before it stopped is stored before the close, beside the
    // window; the end of the program coming meanwhile leaves the database as it is.
    if (wasOpen && !AwaitStoresBeforeClose(*task_, QStringLiteral("the restore of a reservation copy")))
        return;
    if (wasOpen)
        TheDatabase.Close(Database::CloseAt::Running);
    FbConnectParams params = Database::MeasurementParams();
    params.Path = absolute;
    const auto run = runTask(OptText("MsgWorkRestore", "Восстановление БД"), [copyPath, params](BackgroundTask::Control &c) {
        CopyMade r;
        r.Ok = RestoreReservationCopy(copyPath, params, &r.Error, c.Watch(), &r.Fault);
        return r;
    }, MaintenanceStallSeconds);
    if (run.Left || task_->Ending())
        return;
    const bool ok = run.Value.Ok;
    const bool late = run.TimedOut;
    const QString &error = run.Value.Error;
    const MaintenanceFault &fault = run.Value.Fault;
    const bool reopened = !wasOpen || reopenDatabase(openPath);
    // The model follows the database it now runs on, with workers of its own.
    if (hadModel)
        host_->BuildObjectModel();
    // Completed only with the database open again (its own box said why not).
    if (ok && !reopened) {
        TheAppLog.WriteLog(QStringLiteral("Database restored from %1, but not opened again: %2").arg(copyPath, openPath));
    } else if (ok) {
        MsgBox::Show(MsgBox::Warning, MsgBox::Ok, OptText("MsgMessage", "Сообщение"), OptText("MsgRestoreOk", "Операция завершена"));
    } else {
        TheAppLog.WriteLog(QStringLiteral("Database not restored: ") + error);
        if (!late)
            MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                         FaultMessage("MsgRestoreFailed", "БД не восстановлена, текущая БД не изменена: ", fault));
    }
    if (wasPolling)
        host_->StartPolling();
    RefreshBackupList();
}

void TAppOptions::BtnDelOldFilesClick()
{
    // The language file's texts lose their edge blanks: the number gets its own.
    const QString text = OptText("MsgRestoreDB1", "После выполнения очистки будет доступно").trimmed() + QLatin1Char(' ')
                         + QString::number(EditCountCopiesReservationDB->value()) + QLatin1Char(' ')
                         + OptText("MsgRestoreDB2", "резервные копии. Продолжить?").trimmed();
    if (MsgBox::Show(MsgBox::Warning, MsgBox::YesNo, OptText("MsgWarning", "Предупреждение"), text) != MsgBox::IdYes)
        return;
    if (task_->Running())
        return;
    const int keep = host_ ? host_->CountCopiesReservationDB() : EditCountCopiesReservationDB->value();
    // Deleting copies of a large database takes its time on the disk: away from this thread.
    const QString folder = ReservationFolder();
    const auto run = runTask(OptText("MsgWorkPrune", "Удаление старых копий"), [folder, keep](BackgroundTask::Control &) {
        PruneReservationCopies(folder, keep);
        return true;
    }, 0);
    if (!run.Left)
        RefreshBackupList();
}

void TAppOptions::RefreshBackupList()
{
    const QString folder = ReservationFolder();
    if (backupWatch_) {
        if (!backupWatch_->directories().isEmpty())
            backupWatch_->removePaths(backupWatch_->directories());
        if (QFileInfo(folder).isDir())
            backupWatch_->addPath(folder);
    }
    const QListWidgetItem *current = RzShellBackupList->currentItem();
    const QString keep = current && current->isSelected() ? current->text() : QString();
    RzShellBackupList->clear();
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.fdb")}, QDir::Files, QDir::Name);
    RzShellBackupList->addItems(files);
    const QList<QListWidgetItem *> again = keep.isEmpty() ? QList<QListWidgetItem *>()
                                                          : RzShellBackupList->findItems(keep, Qt::MatchExactly);
    if (!again.isEmpty()) {
        RzShellBackupList->setCurrentItem(again.first());
        again.first()->setSelected(true);
    } else {
        BtnRestoreBackup->setEnabled(false);
    }
}
