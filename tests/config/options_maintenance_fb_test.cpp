// The database page over real embedded files: deletions with compaction, their failures,
// the questions, polling and the tree around them, reservation copies, restore and
// pruning; the window goes on painting while the work runs.

#include "tests/config/OptionsFixture.h"

#include "core/DbMaintenance.h"
#include "core/ShownTime.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

// Adds seeded measurements and error intervals to the options fixture, so each test below starts
// from a known LOG and ERRORS_LOG; channel is the smallest CHANNEL_IDX in CHANNELS, and the second
// interval goes to channel + 1.
struct MaintenanceFixture : OptionsFixture {
    int channel = 0;
    void SetUp() override
    {
        OptionsFixture::SetUp();
        // Count returns the first column of the first row, so MIN(CHANNEL_IDX) gives a channel the
        // LOG rows can refer to.
        channel = int(Count("SELECT MIN(CHANNEL_IDX) FROM CHANNELS"));
        // 4000 values a minute apart from 2024-01-01 00:00, and error intervals around the date.
        ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(),
                          QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 4000) DO BEGIN "
                                         "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (%1, :i, "
                                         "DATEADD(:i MINUTE TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END END")
                              .arg(channel),
                          {}));
        // The boundary date used by the tests: minutes 0 to 1439 of the seed fall before it, that
        // is 24 * 60 = 1440 of the 4000 values.
        const QDateTime day(QDate(2024, 1, 2), QTime(0, 0));
        // A closed interval from 2024-01-01 00:00 to 23:59, wholly before the boundary, so a
        // clean-up before 2 January removes it.
        ASSERT_TRUE(TheDatabase.AddError(channel, 32760, day.addDays(-1), 1));
        ASSERT_TRUE(TheDatabase.CloseError(channel, 32760, day.addSecs(-60)));
        // Never closed, so its ERR_END stays NULL; the clean-up keeps it, which leaves exactly one
        // ERRORS_LOG row below.
        ASSERT_TRUE(TheDatabase.AddError(channel + 1, 32761, day.addDays(-1), 1));  // open: stays
    }
    // Sets the boundary date and presses the deletion button; the answers to its questions come
    // from boxes set by the caller.
    void Clean(QDate before)
    {
        win->RzDateTimeEditDiap->setDate(before);
        win->BtnCleanData->click();
    }
};

TEST_F(MaintenanceFixture, CleaningBeforeADateDeletesCompactsKeepsACopyAndRestartsPolling)
{
    // With polling on, the expected calls start with StopPolling and end with StartPolling; the
    // second half of this test has polling off and expects neither.
    host.polling = true;
    Open();
    boxes.answer = MsgBox::IdYes;
    // LoopTurns counts turns of the event loop during the click; a count above zero shows the
    // deletion did not block the window's thread.
    LoopTurns loop;
    Clean(QDate(2024, 1, 2));
    EXPECT_GT(loop.turns, 0) << "the window's thread ran while the work went on";
    const QStringList asked = Boxes();
    // Exactly two boxes: the confirmation, then the completion notice.
    ASSERT_EQ(asked.size(), 2) << asked.join('|').toStdString();
    EXPECT_EQ(asked[0], "Все данные будут утеряны. Продолжить удаление?");
    EXPECT_EQ(boxes.boxes[0].caption, "Подтверждение");
    EXPECT_EQ(asked[1], "Операция завершена");
    // The workers end before the file is closed; the model comes anew to start them again.
    EXPECT_EQ(options.calls, (QStringList{"StopPolling", "StopWorkers", "BuildObjectModel", "StartPolling"}));
    EXPECT_TRUE(TheDatabase.Connected());
    // 4000 seeded values minus the 1440 logged before 2024-01-02 00:00 leaves 2560.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 4000 - 24 * 60);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE LOG_TIME < '2024-01-02 00:00:00'"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE ERR_END IS NULL"), 1);
    // A successful clean-up leaves one reservation copy, and the window's backup list shows it.
    EXPECT_EQ(Copies().size(), 1u);
    EXPECT_EQ(win->RzShellBackupList->count(), 1);

    // With polling stopped it stays stopped; the untouched date deletes only before 30.10.2002.
    host.polling = false;
    options.calls.clear();
    Open();
    // The boundary date is left as the window loaded it; boxes.answer is still Yes from above, so
    // the deletion runs again.
    win->BtnCleanData->click();
    EXPECT_EQ(options.calls, (QStringList{"StopWorkers", "BuildObjectModel"}));
    // Nothing in the seed is older than the default date, so the count is unchanged, yet a second
    // copy is still made.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 4000 - 24 * 60);
    EXPECT_EQ(Copies().size(), 2u);
}

TEST_F(MaintenanceFixture, FullClearRebuildsTheTreeBeforePollingRestarts)
{
    host.polling = true;
    Open();
    boxes.answer = MsgBox::IdYes;
    win->BtnClearAll->click();
    EXPECT_TRUE(Asked("Операция завершена")) << Boxes().join('|').toStdString();
    // Same call order as a dated clean-up: workers stop before the data goes and the tree is built
    // before polling resumes.
    EXPECT_EQ(options.calls, (QStringList{"StopPolling", "StopWorkers", "BuildObjectModel", "StartPolling"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG"), 0);
    // An empty Domains list in the rebuilt root shows it was built from the cleared tables, not
    // kept from before.
    EXPECT_TRUE(root->Domains.empty()) << "the rebuilt model holds what the database holds";
    EXPECT_TRUE(TheDatabase.Connected());
}

TEST_F(MaintenanceFixture, NoToTheDeleteQuestionClosesTheWindowOnlyPastTheUnsavedQuestion)
{
    // No unsaved edits here, so answering No to the deletion question closes the window without a
    // second question.
    Open();
    boxes.answer = MsgBox::IdNo;
    Clean(QDate(2025, 1, 1));
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 4000);

    Open();
    win->eSMTP->setText("smtp.plant.example");
    boxes.boxes.clear();
    // boxes.script answers the boxes in order: No to the deletion, then No to leaving with unsaved
    // settings, so the window stays with its edit.
    boxes.script = {MsgBox::IdNo, MsgBox::IdNo};
    win->BtnClearAll->click();
    EXPECT_EQ(Boxes(), (QStringList{"Все данные будут утеряны. Продолжить удаление?", "Параметры не сохранены. Выйти?"}));
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->eSMTP->text(), "smtp.plant.example");
    // No to the deletion and Yes to leaving: the window closes, DOMAINS still holds its 2 rows and
    // no host call is made.
    boxes.script = {MsgBox::IdNo, MsgBox::IdYes};
    win->BtnClearAll->click();
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), 2);
    EXPECT_TRUE(options.calls.isEmpty());
}

TEST_F(MaintenanceFixture, AFailedDeletionIsReportedAndNothingMoreHappens)
{
    // The database refuses to delete: its own trigger raises an exception.
    auto &att = ModelTestDb::Attach();
    // A user exception raised from a BEFORE DELETE trigger on LOG makes every deletion from LOG
    // fail with this text.
    ASSERT_TRUE(att.ExecuteImmediate("CREATE EXCEPTION KEEP_LOG 'rows are kept by order of the plant'"));
    ASSERT_TRUE(att.ExecuteImmediate("CREATE TRIGGER LOG_BD FOR LOG ACTIVE BEFORE DELETE AS BEGIN EXCEPTION KEEP_LOG; END"));
    host.polling = true;
    Open();
    boxes.answer = MsgBox::IdYes;
    Clean(QDate(2024, 1, 2));
    const QStringList asked = Boxes();
    ASSERT_EQ(asked.size(), 2) << asked.join('|').toStdString();
    // The failure box starts with the window's own words and carries the engine's message after
    // them.
    EXPECT_TRUE(asked[1].startsWith("Данные не удалены")) << asked[1].toStdString();
    EXPECT_TRUE(asked[1].contains("rows are kept by order of the plant")) << asked[1].toStdString();
    EXPECT_FALSE(Asked("Операция завершена"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 4000);
    // ERRORS_LOG still has both intervals although only LOG refuses, so the interval deletion was
    // undone with the failed one.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG"), 2) << "all of the deletion or nothing";
    // A failed deletion makes no reservation copy.
    EXPECT_TRUE(Copies().isEmpty());
    // The workers end before any deletion (nothing they polled may be stored after it); the
    // model comes anew with workers of its own, from the rows left as they were.
    EXPECT_EQ(options.calls, (QStringList{"StopPolling", "StopWorkers", "BuildObjectModel", "StartPolling"}));
    // The log entry is written in English while the box is in Russian.
    EXPECT_TRUE(Log().contains("Measurements not deleted"));
}

// A later batch of the clean-up fails after the first was committed: the message says how
// many values went and up to which time, and the model is built anew from what is left.
struct PartwayFixture : MaintenanceFixture {
    // Shared by the two partway tests: the button pressed decides whether a dated clean-up or a
    // full clear is stopped.
    void StopPartway(QPushButton *button)
    {
        // 60 000 more values a minute apart, more than one batch; the database refuses to
        // delete those from 10 February on, which the first batch does not reach.
        auto &att = ModelTestDb::Attach();
        // 60 000 values on channel + 1 from 2024-01-01 00:00:30; the last falls on 2024-02-11
        // 15:59:30, so rows from 10 February on exist and are refused.
        ASSERT_TRUE(ModelTestDb::Exec(att,
                                      QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 60000) DO BEGIN "
                                                     "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (%1, :i, "
                                                     "DATEADD(:i MINUTE TO TIMESTAMP '2024-01-01 00:00:30')); i = i + 1; END END")
                                          .arg(channel + 1),
                                      {}));
        ASSERT_TRUE(att.ExecuteImmediate("CREATE EXCEPTION KEEP_LOG 'rows are kept by order of the plant'"));
        ASSERT_TRUE(att.ExecuteImmediate("CREATE TRIGGER LOG_BD FOR LOG ACTIVE BEFORE DELETE AS BEGIN "
                                         "IF (OLD.LOG_TIME >= '2024-02-10 00:00:00') THEN EXCEPTION KEEP_LOG; END"));
        // Taken before the click to show that a full clear stopped by LOG leaves the domains
        // alone.
        const int64_t domains = Count("SELECT COUNT(*) FROM DOMAINS");
        host.polling = true;
        boxes.answer = MsgBox::IdYes;
        button->click();

        // Everything before the oldest row left is gone, and nothing after it.
        const int64_t left = Count("SELECT COUNT(*) FROM LOG");
        // The seed holds 4000 + 60 000 = 64 000 values, so what is missing is what the committed
        // batches deleted.
        const int64_t deleted = 64000 - left;
        ASSERT_GT(deleted, 0);
        // Both bounds must hold, or the case would not be partway.
        ASSERT_GT(left, 0);
        QDateTime oldest;
        {
            // A new query is taken after the click because the model was rebuilt over a reopened
            // database.
            auto q = TheDatabase.NewQuery();  // the rebuild opened the database anew
            ASSERT_TRUE(q && q->Query("SELECT MIN(LOG_TIME) FROM LOG") && q->Fetch());
            oldest = FbLocalTime(q->AsDateTime(0));
        }
        // The oldest row left lies before the refused rows, so the batch that failed was rolled
        // back whole, not only its refused rows.
        ASSERT_LT(oldest, QDateTime(QDate(2024, 2, 10), QTime(0, 0)));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), domains);
        const QStringList asked = Boxes();
        ASSERT_EQ(asked.size(), 2) << asked.join('|').toStdString();
        // The box gives the count and the oldest remaining time in the shown format
        // (ShownDateTime), then the engine's text on a new line.
        EXPECT_TRUE(asked[1].startsWith(QStringLiteral("Удаление остановлено: удалено значений: %1, все данные до %2; более "
                                                       "поздние данные остались:\n")
                                            .arg(deleted)
                                            .arg(ShownDateTime(oldest))))
            << asked[1].toStdString();
        EXPECT_TRUE(asked[1].contains("rows are kept by order of the plant")) << asked[1].toStdString();
        EXPECT_FALSE(Asked("Операция завершена"));
        EXPECT_TRUE(Copies().isEmpty()) << "no compaction after a failure";
        EXPECT_EQ(options.calls, (QStringList{"StopPolling", "StopWorkers", "BuildObjectModel", "StartPolling"}));
        // The log gives the same count and time in a fixed yyyy-MM-dd HH:mm:ss form, independent
        // of the shown format.
        EXPECT_TRUE(Log().contains(QStringLiteral("Measurements deleted only partly: %1 values measured before %2 were deleted")
                                       .arg(deleted)
                                       .arg(oldest.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))))
            << Log().toStdString();
    }
};

TEST_F(PartwayFixture, ACleanUpThatStopsPartwaySaysWhatItDeletedAndRebuildsTheModel)
{
    Open();
    win->RzDateTimeEditDiap->setDate(QDate(2024, 3, 1));
    StopPartway(win->BtnCleanData);
}

TEST_F(PartwayFixture, AFullClearThatStopsPartwaySaysWhatItDeletedAndRebuildsTheModel)
{
    Open();
    StopPartway(win->BtnClearAll);
}

TEST_F(MaintenanceFixture, AFailedCompactionLeavesTheDatabaseAndSaysSo)
{
    // Taken before the attempt to show the database file is left exactly as it was.
    const qint64 size = QFileInfo(DatabasePath).size();
    // The rebuilt file cannot be made: its name is taken by a folder.
    QDir().mkpath(DatabasePath + ".compact.part/x");
    Open();
    boxes.answer = MsgBox::IdYes;
    Clean(QDate(2024, 1, 2));
    QDir(DatabasePath + ".compact.part").removeRecursively();
    const QStringList asked = Boxes();
    ASSERT_EQ(asked.size(), 2) << asked.join('|').toStdString();
    // Either of the two phrasings is accepted.
    EXPECT_TRUE(asked[1].startsWith("БД не сжата и осталась прежней") || asked[1].startsWith("БД не сжата, она осталась прежней"))
        << asked[1].toStdString();
    // One language on the first line, naming the database; the engine's words on the second,
    // about the database, not the work files.
    const QStringList lines = asked[1].split('\n');
    ASSERT_EQ(lines.size(), 2) << asked[1].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("копирование «%1» не удалось").arg(DatabasePath))) << lines[0].toStdString();
    EXPECT_FALSE(lines[1].isEmpty());
    // The work file's name must not leak into the message.
    EXPECT_FALSE(asked[1].contains(".compact.")) << asked[1].toStdString();
    EXPECT_EQ(boxes.boxes[1].caption, "Очистка мусора БД");
    EXPECT_FALSE(Asked("Операция завершена"));
    EXPECT_TRUE(TheDatabase.Connected());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 4000 - 24 * 60);  // the deletion itself stands
    // The deletion is committed before compaction, so rows are gone while the file size stays the
    // same.
    EXPECT_EQ(QFileInfo(DatabasePath).size(), size);
    EXPECT_TRUE(Copies().isEmpty());
}

TEST_F(MaintenanceFixture, AServerDatabaseIsRefusedWithAMessageAndNothingAsked)
{
    // The model and dispatcher are dropped first so the database is closed before DatabasePath is
    // set to a path with a host part.
    root.reset();
    dispatcher.reset();  // closes the database
    host.root = nullptr;
    host.dispatcher = nullptr;
    DatabasePath = "dbhost:/srv/KLDBase.fdb";
    Open();
    // A file in the reservation folder gives the restore button a selection, so each button
    // reaches its own check of the path.
    home.WriteFile(ReservationFolder() + "20240101 000000.fdb", "copy");
    for (QPushButton *b : {win->BtnCleanData, win->BtnClearAll, win->BtnCreateBackup, win->BtnRestoreBackup}) {
        win->RefreshBackupList();
        win->RzShellBackupList->item(0)->setSelected(true);
        win->RzShellBackupListClick();
        boxes.boxes.clear();
        b->click();
        // Each button shows exactly one box, naming the path, and asks nothing about deleting
        // data.
        ASSERT_EQ(boxes.boxes.size(), 1u) << b->objectName().toStdString();
        EXPECT_TRUE(boxes.boxes[0].text.contains("dbhost:/srv/KLDBase.fdb")) << boxes.boxes[0].text.toStdString();
        EXPECT_FALSE(Asked("Все данные будут утеряны"));
    }
    // Called directly, compaction also refuses this path and returns 1.
    EXPECT_EQ(win->CompactDatabase(), 1);
    EXPECT_TRUE(win->isVisible());
}

TEST_F(MaintenanceFixture, RestoreTakesACheckedCopyAndRefusesABadOne)
{
    Open();
    boxes.answer = MsgBox::IdOk;
    win->BtnCreateBackup->click();
    EXPECT_EQ(Boxes(), QStringList{"Операция завершена"});
    ASSERT_EQ(Copies().size(), 1u);
    const QString good = Copies().first();
    // Values 0 to 999 are deleted, leaving 3000 rows, so a restore of the good copy shows up as
    // 4000 again.
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), "DELETE FROM LOG WHERE LOG_VALUE < 1000"));
    ASSERT_EQ(Count("SELECT COUNT(*) FROM LOG"), 3000);

    // Restore without a selection only disables the button.
    win->RefreshBackupList();
    win->RzShellBackupList->clearSelection();
    win->BtnRestoreBackup->setEnabled(true);
    win->BtnRestoreBackupClick();
    // With nothing selected the click disables the button and does nothing else.
    EXPECT_FALSE(win->BtnRestoreBackup->isEnabled());

    // A foreign file in BACKUP that only looks like a copy.
    home.WriteFile(ReservationFolder() + "20200101 000000.fdb", QByteArray(64 * 1024, 'x'));
    win->RefreshBackupList();
    auto select = [this](const QString &name) {
        const auto items = win->RzShellBackupList->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name.toStdString();
        win->RzShellBackupList->setCurrentItem(items[0]);
        items[0]->setSelected(true);
        win->RzShellBackupListClick();
    };
    select("20200101 000000.fdb");
    host.polling = true;
    options.calls.clear();
    boxes.boxes.clear();
    // Yes to the restore, No to copying the current database first; a third box then reports the
    // refusal.
    boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
    win->BtnRestoreBackup->click();
    ASSERT_EQ(boxes.boxes.size(), 3u) << Boxes().join('|').toStdString();
    EXPECT_EQ(boxes.boxes[0].text, "Восстановить БД из резервной копии?");
    EXPECT_EQ(boxes.boxes[1].text, "Создать резервную копию текущей БД перед восстановлением?");
    // One language on the first line, naming the copy chosen; the engine's words on the
    // second, about that copy, not the work name it was checked under.
    const QStringList said = boxes.boxes[2].text.split('\n');
    ASSERT_EQ(said.size(), 2) << boxes.boxes[2].text.toStdString();
    EXPECT_EQ(said[0], "БД не восстановлена, текущая БД не изменена: файл «20200101 000000.fdb» не открывается");
    EXPECT_TRUE(said[1].contains(ReservationFolder() + "20200101 000000.fdb")) << said[1].toStdString();
    EXPECT_FALSE(boxes.boxes[2].text.contains(".restore")) << boxes.boxes[2].text.toStdString();
    // The refused file is left in the reservation folder and the current database keeps its 3000
    // rows.
    EXPECT_TRUE(QFileInfo::exists(ReservationFolder() + "20200101 000000.fdb")) << "the file is back in BACKUP";
    EXPECT_TRUE(TheDatabase.Connected());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 3000);
    // Polling and workers are stopped and the model rebuilt even when the chosen copy is refused.
    EXPECT_EQ(options.calls, (QStringList{"StopPolling", "StopWorkers", "BuildObjectModel", "StartPolling"}));

    // The good copy, with a copy of the current database made first.
    win->RefreshBackupList();
    select(good);
    options.calls.clear();
    boxes.boxes.clear();
    // Yes to the restore and Yes to copying the current database first.
    boxes.script = {MsgBox::IdYes, MsgBox::IdYes};
    win->BtnRestoreBackup->click();
    EXPECT_EQ(Boxes().last(), "Операция завершена") << Boxes().join('|').toStdString();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 4000);
    EXPECT_EQ(options.calls, (QStringList{"StopPolling", "StopWorkers", "BuildObjectModel", "StartPolling"}));
    const QStringList copies = Copies();
    EXPECT_FALSE(copies.contains(good)) << "the copy left the list for the database's place";
    // The restored copy is gone from the folder, and the copy made first has joined the foreign
    // file.
    EXPECT_EQ(copies.size(), 2) << copies.join(',').toStdString();  // the foreign file and the copy made first
}

TEST_F(MaintenanceFixture, CreateReportsAFailedCopyAsAFailure)
{
    root.reset();
    dispatcher.reset();
    host.root = nullptr;
    host.dispatcher = nullptr;
    // A database file that does not exist, with the database closed, so the copy has nothing to
    // read.
    DatabasePath = ProgramDataDir + "missing.fdb";
    Open();
    win->BtnCreateBackup->click();
    const QStringList asked = Boxes();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Резервная копия не создана")) << asked[0].toStdString();
    EXPECT_TRUE(Copies().isEmpty());
    // The failed copy does not create the missing database file either.
    EXPECT_FALSE(QFileInfo::exists(DatabasePath));
}

TEST_F(MaintenanceFixture, PruneAsksWithTheCountAndKeepsThatManyNewestCopies)
{
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        // Five copies named by ReservationCopyName for 1 to 5 January 2024 at noon; mine.fdb is a
        // name the pruning leaves alone.
        names << ReservationCopyName(QDateTime(QDate(2024, 1, 1 + i), QTime(12, 0)));
        home.WriteFile(ReservationFolder() + names.last(), "copy");
    }
    home.WriteFile(ReservationFolder() + "mine.fdb", "the operator's own file");
    Open();
    win->EditCountCopiesReservationDB->setValue(2);
    EXPECT_EQ(options.copies, 2) << "the count follows the spin edit at once";
    boxes.answer = MsgBox::IdNo;
    // No to the question deletes nothing: all six files remain.
    win->BtnDelOldFiles->click();
    EXPECT_EQ(Copies().size(), 6u);
    boxes.boxes.clear();
    boxes.answer = MsgBox::IdYes;
    win->BtnDelOldFiles->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "После выполнения очистки будет доступно 2 резервные копии. Продолжить?");
    // With a count of 2 the two newest copies, 4 and 5 January, stay along with mine.fdb.
    EXPECT_EQ(Copies(), (QStringList{names[3], names[4], "mine.fdb"}));
    win->EditCountCopiesReservationDB->setValue(0);
    // boxes.answer is still Yes, so a count of 0 deletes every copy but leaves mine.fdb.
    win->BtnDelOldFiles->click();
    EXPECT_EQ(Copies(), QStringList{"mine.fdb"});
    EXPECT_EQ(win->RzShellBackupList->count(), 1);
}

TEST_F(MaintenanceFixture, ApplyWithCopyAtStartMakesACopyAwayFromTheWindowsThread)
{
    Open();
    // Copy at start plus a count of 1: Apply makes a new copy and then prunes to that count, which
    // removes the 2020 copy.
    win->CheckBoxRestorePointOnStart->setChecked(true);
    win->EditCountCopiesReservationDB->setValue(1);
    home.WriteFile(ReservationFolder() + ReservationCopyName(QDateTime(QDate(2020, 1, 1), QTime(0, 0))), "old");
    LoopTurns loop;
    win->BtnApply->click();
    // The event loop turned during Apply, so the copy was made off the window's thread.
    EXPECT_GT(loop.turns, 0);
    const QStringList copies = Copies();
    ASSERT_EQ(copies.size(), 1) << copies.join(',').toStdString();
    EXPECT_NE(copies[0], "20200101 000000.fdb") << "pruned to the count after the new copy";
    EXPECT_TRUE(boxes.boxes.empty()) << Boxes().join('|').toStdString();
}
