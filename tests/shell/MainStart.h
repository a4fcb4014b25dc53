#pragma once

// The running system and its main window built as main() builds them: the session
// first, then the window that shows it; at the end the session stops in its order
// (the model paints into the window) before the window goes. The one place tests make
// a main window. MainStart adds a throw-away home that holds the built language files.

#include "comm/Session.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "gui/Language.h"
#include "shell/BaseForm.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <memory>

struct MainSystem {
    std::unique_ptr<Session> session;
    std::unique_ptr<TZARVI_MAIN> w;

    MainSystem() = default;
    MainSystem(const MainSystem &) = delete;
    MainSystem &operator=(const MainSystem &) = delete;
    ~MainSystem() { end(); }

    // A new session and its window, not started (FormCreate not run).
    TZARVI_MAIN *make()
    {
        end();
        session = std::make_unique<Session>();
        w = std::make_unique<TZARVI_MAIN>(*session);
        return w.get();
    }
    // make, then the start-up sequence; the window's quit ends nothing.
    TZARVI_MAIN *start()
    {
        make()->QuitApplication = [] {};
        w->FormCreate();
        return w.get();
    }
    // The session ends, then the window goes.
    void end()
    {
        if (session)
            session->Shutdown();
        w.reset();
        session.reset();
    }
};

struct MainStart : ::testing::Test, MainSystem {
    TestHome home;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        MainWindowClosing = false;  // an earlier test's close
        const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
        for (const QString &f : QDir(built).entryList({QStringLiteral("*.lng")}, QDir::Files))
            QFile::copy(built + f, LangDir + f);
    }
    void TearDown() override
    {
        end();
        SafeMode = false;
        ResetMainSettings();
        // Qt's texts and the windows' locale as a window in English leaves them.
        ApplyQtLanguage(QStringLiteral("English"));
    }
};
