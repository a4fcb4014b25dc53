#pragma once

// A whole installation in real embedded Firebird files and a temporary Settings.ini, its
// object model built as the main window builds it, tree nodes that remember what was
// painted on them, and the faked main window of PanelFakes.h.

#include "core/ComPort.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/config/PanelFakes.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QVBoxLayout>
#include <deque>
#include <gtest/gtest.h>
#include <map>

struct PanelFixture : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    std::unique_ptr<PortTable> ports = std::make_unique<PortTable>();
    std::deque<FakeNode> nodes;
    std::unique_ptr<KlDispatcher> dispatcher;
    std::unique_ptr<KlDomain> root;
    ModelTestDb::Installation inst;
    FakeHost host;
    QWidget hostPanel;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        TheAppLog.Close();
        LogEvents = true;
        AdminMode = true;
        QLocale::setDefault(QLocale::c());
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath)) << "test databases";
        TheModelServices = ModelServices{};
        host.ports = ports.get();
        // The main window's right-hand panel, shown, that the panels are put into.
        if (!hostPanel.layout())
            new QVBoxLayout(&hostPanel);
        hostPanel.resize(420, 640);
        hostPanel.show();
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_NE(inst.boilerId, 0);
        Build();
    }
    void TearDown() override
    {
        root.reset();
        dispatcher.reset();
        if (TheDatabase.Connected())
            TheDatabase.Close();
        TheModelServices = ModelServices{};
        TheAppLog.Close();
        LogEvents = false;
        AdminMode = false;
        QLocale::setDefault(QLocale::c());
    }

    // The main window's model build, with a node bound to every domain, device and
    // visible channel.
    void Build()
    {
        root.reset();
        dispatcher.reset();
        nodes.clear();
        if (!TheDatabase.Connected()) {
            ASSERT_TRUE(TheDatabase.Open());
        }
        dispatcher = std::make_unique<KlDispatcher>();
        dispatcher->Hooks.PortRecord = [this](int n) { return n >= 0 && n < PortTable::Count ? &(*ports)[n] : nullptr; };
        dispatcher->Hooks.PollingRuns = [this] { return host.polling; };
        root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        ASSERT_TRUE(root->LoadDomains());
        for (auto &d : root->Domains)
            d->LoadSettings();
        ASSERT_TRUE(dispatcher->LoadDevices(root.get()));
        for (auto &d : root->Domains)
            d->BindNode(&nodes.emplace_back());
        for (auto &dev : dispatcher->Devices) {
            dev->BindNode(&nodes.emplace_back());
            for (auto &c : dev->Channels)
                if (!c->GetHide())
                    c->BindNode(&nodes.emplace_back());
        }
        host.root = root.get();
        host.dispatcher = dispatcher.get();
    }

    KlDevice *Device(const QString &shortName) const
    {
        for (auto &d : dispatcher->Devices)
            if (d->NameShort == shortName)
                return d.get();
        return nullptr;
    }
    KlDomain *Domain(const QString &name) const
    {
        for (auto &d : root->Domains)
            if (d->GetName() == name)
                return d.get();
        return nullptr;
    }
    static FakeNode *NodeOf(TreeNodeView *n) { return static_cast<FakeNode *>(n); }

    // Every key of Settings.ini as "[section] key=value" (sections and keys as stored).
    static std::map<QString, QString> SettingsKeys()
    {
        std::map<QString, QString> r;
        IniFile ini(SettingsIniPath);
        for (const QString &s : ini.ReadSections())
            for (const QString &k : ini.ReadSection(s))
                r[QStringLiteral("[%1] %2").arg(s.toUpper(), k)] = ini.ReadString(s, k, QString());
        return r;
    }
    // Keys added, removed or changed between two snapshots.
    static QStringList Changed(const std::map<QString, QString> &before, const std::map<QString, QString> &after)
    {
        QStringList r;
        for (const auto &[k, v] : after) {
            auto it = before.find(k);
            if (it == before.end() || it->second != v)
                r << k;
        }
        for (const auto &[k, v] : before)
            if (!after.count(k))
                r << k;
        return r;
    }
    // The settings folder becomes unusable (a plain file where the folder was): no save
    // can reach Settings.ini, whoever runs the test. Restore() puts it back.
    QString movedSettings;
    void BreakSettingsFolder()
    {
        const QString dir = QFileInfo(SettingsIniPath).absolutePath();
        movedSettings = dir + QStringLiteral(".away");
        ASSERT_TRUE(QDir().rename(dir, movedSettings));
        QFile f(dir);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void RestoreSettingsFolder()
    {
        const QString dir = QFileInfo(SettingsIniPath).absolutePath();
        QFile::remove(dir);
        ASSERT_TRUE(QDir().rename(movedSettings, dir));
    }
    QString Log() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
};
