#pragma once

// A main window started as the program starts it, in a throw-away home that holds the
// built language files.

#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "shell/BaseForm.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <memory>

struct MainStart : ::testing::Test {
    TestHome home;
    std::unique_ptr<TZARVI_MAIN> w;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
        for (const QString &f : QDir(built).entryList({QStringLiteral("*.lng")}, QDir::Files))
            QFile::copy(built + f, LangDir + f);
    }
    void TearDown() override
    {
        w.reset();
        SafeMode = false;
        ResetMainSettings();
    }
    TZARVI_MAIN *start()
    {
        w = std::make_unique<TZARVI_MAIN>();
        w->QuitApplication = [] {};
        w->FormCreate();
        return w.get();
    }
};
