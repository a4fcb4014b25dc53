#pragma once

// The main window as a new user first meets it: the databases zarvi-dbtool makes, with
// the starter installation, and a window of the default size (as a desktop without a
// window manager leaves it).

#include "core/Db.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/TreePath.h"
#include "tests/shell/MainParts.h"

struct StarterStart : MainStart {
    void SetUp() override
    {
        MainStart::SetUp();
        QStringList messages;
        ASSERT_TRUE(TestDatabases::CreateMissing(ProgramDataDir, DatabaseUser, DatabasePassword, &messages))
            << messages.join(QLatin1Char('\n')).toStdString();
        QString error;
        ASSERT_TRUE(DbSchema::AddStarterInstallation(Database::MeasurementParams(), &error)) << error.toStdString();
        home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[RestoreDB]\nRestorePointOnStart=0\n"
                                        "[ZARVI_MAIN]\nZARVI_MAIN_State=0\n[Option]\nExitOnlyAdmin=0\nExitCommit=0\n");
    }
    void TearDown() override
    {
        MainStart::TearDown();
        TheDatabase.Close();
        MainWindowClosing = false;
    }
    QTreeWidgetItem *moduleNode() const
    {
        return TreeNodeAt(TreeOf(w), {QStringLiteral("Demo site"), QStringLiteral("ZP-8 (simulated)")});
    }
    // Closes the window as its close box does and starts a second one over the same folders.
    TZARVI_MAIN *restart()
    {
        w->close();
        end();
        MainWindowClosing = false;
        return start();
    }
};
