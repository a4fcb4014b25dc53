#pragma once

// The options window over a whole installation in real embedded Firebird files (the
// panels' fixture), a temporary home with its XDG folders, and a main window that notes
// in order what the window asks of it.

#include "config/OptionsFrm.h"
#include "config/PanelHost.h"
#include "core/MainSettings.h"
#include "core/Reservation.h"
#include "platform/Autostart.h"
#include "platform/SecretStore.h"
#include "tests/config/PanelFixture.h"
#include "comm/PollingSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

// Counts event-loop turns while it lives: proof that the window's thread was free.
struct LoopTurns {
    QTimer timer;
    int turns = 0;
    LoopTurns()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++turns; });
        timer.start(0);
    }
};

// The main window as the options window sees it: the model members are the panels'
// fake host's; the rest is noted.
struct FakeOptionsHost : OptionsHost {
    FakeHost &base;
    QStringList calls;
    int copies = 5;
    int reservationHours = -1;
    std::function<void()> onBuildModel;
    explicit FakeOptionsHost(FakeHost &h) : base(h) {}

    KlDomain *RootDomain() const override { return base.RootDomain(); }
    KlDispatcher *Dispatcher() const override { return base.Dispatcher(); }
    void BuildObjectModel() override
    {
        calls << QStringLiteral("BuildObjectModel");
        if (onBuildModel)
            onBuildModel();
    }
    void RefreshSelection() override { calls << QStringLiteral("RefreshSelection"); }
    bool PollingRuns() const override { return base.polling; }
    bool ClientMode() const override { return base.client; }
    lCP *PortRecord(int number) override { return base.PortRecord(number); }
    // The ports present; a test names its own pseudo-terminals so that no real line of the
    // machine is opened.
    std::function<QStringList()> present;
    QStringList PresentPorts() const override { return present ? present() : base.PresentPorts(); }
    bool IsPortPresent(const QString &name) const override { return base.IsPortPresent(name); }

    void SaveSettings() override
    {
        calls << QStringLiteral("SaveSettings");
        // What the main window writes of the values (a part is enough to see it happen).
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath"), DatabasePath);
        ini.WriteInteger(QStringLiteral("Option"), QStringLiteral("CountReplyAnswer"), CountReplyAnswer.load());
        WriteMonitorSettings(ini);
    }
    void ApplyRefreshPeriods() override { calls << QStringLiteral("ApplyRefreshPeriods"); }
    void SetClientMode(bool on) override
    {
        calls << QStringLiteral("SetClientMode %1").arg(on);
        base.client = on;
    }
    int CountCopiesReservationDB() const override { return copies; }
    void SetCountCopiesReservationDB(int count) override { copies = count; }
    void SetReservationPeriod(int hours) override
    {
        calls << QStringLiteral("SetReservationPeriod %1").arg(hours);
        reservationHours = hours;
    }
    void StartPolling() override
    {
        calls << QStringLiteral("StartPolling");
        base.polling = true;
    }
    void StopPolling() override
    {
        calls << QStringLiteral("StopPolling");
        base.polling = false;
    }
    void StopWorkers() override { calls << QStringLiteral("StopWorkers"); }
    void LoadFormState() override { calls << QStringLiteral("LoadFormState"); }
    void LeaveAdminMode() override { calls << QStringLiteral("LeaveAdminMode"); }
    void UpdateCaption() override { calls << QStringLiteral("UpdateCaption"); }
    // The main window's queue of database work; none by default.
    MaintenanceQueue *queue = nullptr;
    MaintenanceQueue *Maintenance() override { return queue; }
};

struct OptionsFixture : PanelFixture {
    FakeOptionsHost options{host};
    QPointer<TAppOptions> win;

    void SetUp() override
    {
        PanelFixture::SetUp();
        ResetMainSettings();
        // The rebuild the main window makes: the model anew from the database.
        options.onBuildModel = [this] { Build(); };
        // A copy at every save is the default; the tests that look at it switch it on.
        IniFile(SettingsIniPath).WriteBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), false);
    }
    void TearDown() override
    {
        delete win.data();
        SafeMode = false;
        PanelFixture::TearDown();
    }
    // A window loaded as the options action loads it, shown (not modal).
    TAppOptions *Open()
    {
        delete win.data();
        win = new TAppOptions(&options);
        win->Load(dispatcher.get());
        win->show();
        return win;
    }
    // Every file of the temporary home with its bytes: what a test expects untouched.
    std::map<QString, QByteArray> Files() const
    {
        std::map<QString, QByteArray> r;
        std::function<void(const QString &)> walk = [&](const QString &dir) {
            for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
                if (f.isDir())
                    walk(f.filePath());
                else if (!f.fileName().endsWith(QLatin1String(".fdb")) && f.fileName() != QLatin1String("Log.txt"))
                    r[f.filePath()] = home.ReadFile(f.filePath());
            }
        };
        walk(home.Root());
        return r;
    }
    QStringList Boxes() const
    {
        QStringList r;
        for (const auto &b : boxes.boxes)
            r << b.text;
        return r;
    }
    bool Asked(const QString &text) const
    {
        for (const auto &b : boxes.boxes)
            if (b.text.contains(text))
                return true;
        return false;
    }
    int64_t Count(const QString &sql, const FbParams &params = {})
    {
        bool ok = false;
        const int64_t n = TheDatabase.QueryInt(sql, params, -1, &ok);
        EXPECT_TRUE(ok) << sql.toStdString();
        return n;
    }
    QStringList Copies() const { return QDir(ReservationFolder()).entryList({QStringLiteral("*.fdb")}, QDir::Files, QDir::Name); }
};
