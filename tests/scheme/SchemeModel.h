/*
 * Sets up a whole installation for each test. SetUp resets the program-wide flags, creates the
 * test databases, then builds the dispatcher, the root domain, a polling control tied to the fake
 * window, and an 800×600 page. Tests then add domains with domain() and devices with device(),
 * each device described by RegSpec entries. port() writes a serial port to the settings file.
 * make<W>() puts a widget of an element class on the page, and elements() lists the widgets on the
 * page. TearDown destroys these objects in the reverse order of creation.
 */
#pragma once

// An installation for the binding and refresh tests, in real embedded databases: domains
// and devices of the dispatcher whose descriptions are built here (registers with named
// values, channels), the polling control with its port records and serial worker, and a
// page (a plain parent widget) for the widgets.

#include "comm/PollingControl.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "scheme/ElementClasses.h"
#include "tests/support/PollingDb.h"
#include "tests/support/PollingFakes.h"
#include "tests/support/TestEnv.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// One register of a built device description. The defaults are an unsigned 16-bit stored type, a
// divider of 1 and a size of 2. Each pair in items becomes one ValItem on the register.
struct RegSpec {
    int id;
    int type = RegUInt16;
    std::vector<std::pair<int, QString>> items = {};  // named values
    double divider = 1;
    int size = 2;
};

struct SchemeModelFixture : ::testing::Test {
    // Every device made here has this type, and its description is built in device() instead of
    // being looked up.
    static constexpr int kType = 999;  // no such type: descriptions are built here

    TestHome home;
    FakeMessageBoxes boxes;
    std::unique_ptr<KlDispatcher> disp;
    std::unique_ptr<KlDomain> root;
    FakePollingWindow window;
    std::unique_ptr<PollingControl> pc;
    // Owns the FakeNodes bound to devices and channels, so they outlive every object bound to them
    // until the fixture ends.
    std::vector<std::unique_ptr<FakeNode>> nodes;
    std::unique_ptr<QWidget> page;

    // The flags are reset at the start of each test, because one test's values would otherwise
    // carry into the next.
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        AdminMode = true;
        SafeMode = false;
        ParamEditorBusy = false;
        MainWindowClosing = false;
        SchemeUpdateRequested = false;
        SchemeAdminMode = false;
        SchemeEditMode = false;
        ASSERT_TRUE(CreateTestDatabases());
        disp = std::make_unique<KlDispatcher>();
        root = std::make_unique<KlDomain>(0, "root", "", 0);
        // The window must know the root before the PollingControl is built from it.
        window.Root = root.get();
        pc = std::make_unique<PollingControl>(&window);
        // The dispatcher's hooks are attached to the polling control's requests.
        pc->AddRequestHooks(disp->Hooks);
        page = std::make_unique<QWidget>();
        page->resize(800, 600);
    }
    void TearDown() override
    {
        // The page and its widgets go first, then the polling control, then the model, the reverse
        // of how SetUp builds them.
        page.reset();
        pc.reset();  // workers end before the model goes
        root.reset();
        disp.reset();
        AdminMode = false;
        SchemeAdminMode = false;
        ParamEditorBusy = false;
        MainWindowClosing = false;
    }
    FakeNode *node()
    {
        nodes.push_back(std::make_unique<FakeNode>());
        return nodes.back().get();
    }
    KlDomain *domain(const QString &name)
    {
        // A new domain gets one more than the current domain count: with two domains already
        // present, the next gets 3. It is also stored in the test database.
        KlDomain *d = root->AddDomain(0, name, "", int(root->Domains.size()) + 1);
        EXPECT_TRUE(TheDatabase.AddDomain(d));
        return d;
    }
    // A device with the registers and one channel per (channel name, register id).
    KlDevice *device(KlDomain *dom, const QString &shortName, const QString &connection, int address,
                     const std::vector<RegSpec> &regs, const std::vector<std::pair<QString, int>> &channels = {})
    {
        // AddDevice may return null; the expectation records the failure, and returning null lets
        // the test continue.
        KlDevice *d = disp->AddDevice(0, kType, uint16_t(address), dom, true);
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        // A fresh description of type kType replaces any the device had, and its Owner points back
        // to the device.
        d->Descriptor = std::make_unique<DDevice>(kType, false);
        d->Descriptor->Owner = d;
        for (const RegSpec &s : regs) {
            auto *r = new Register;
            r->SetRegId(s.id);
            r->SetStoredType(s.type);
            r->Divider = s.divider;
            r->SetSize(s.size);
            for (const auto &item : s.items)
                r->AddItem(new ValItem(item.first, item.second));
            EXPECT_TRUE(d->Descriptor->AddRegister(r));
        }
        // Only the listed channels remain. Channel i gets a register set of kind SetChannel with
        // index i, and is numbered i+1 with the paired register id. For example, {"T1", 5} first
        // in the list becomes channel 1 on register 5.
        d->Channels.clear();
        for (size_t i = 0; i < channels.size(); ++i) {
            auto *set = new RegistrySet;
            set->SetOwner(d->Descriptor.get());
            set->SetKind(SetChannel);
            set->SetIndex(int(i));
            EXPECT_TRUE(d->Descriptor->AddRegisterSet(set));
            d->Channels.push_back(std::make_unique<KlChannel>(int16_t(i + 1), channels[i].second, d));
            KlChannel *ch = d->Channels.back().get();
            ch->Name = channels[i].first;
            ch->NameShort = ch->Name;
            // The channel's settings are saved, and it is bound to its own fake node.
            EXPECT_TRUE(ch->SaveSettings());
            ch->BindNode(node());
        }
        d->NameShort = shortName;
        d->SetDomainName(dom->Name);
        d->SetConnection(connection);
        d->WaitInterval = 300;
        d->BindNode(node());
        return d;
    }
    // A serial port COMn on a device path.
    void port(int n, const QString &device)
    {
        // Writes section COMn of the settings file: the device path, 115200 baud and zero delays.
        // UpdateFile is what writes the file to disk.
        IniFile ini(SettingsIniPath);
        const QString s = QStringLiteral("COM%1").arg(n);
        ini.WriteString(s, "Device", device);
        ini.WriteString(s, "BaudRate", "115200");
        ini.WriteInteger(s, "ASDelay", 0);
        ini.WriteInteger(s, "BSDelay", 0);
        ini.UpdateFile();
    }
    // A widget of a class of the element table on the page.
    template <class W>
    W *make(const char *className)
    {
        // An unknown class name fails the test and returns null instead of crashing.
        const ElementClass *c = FindElementClass(QString::fromLatin1(className));
        EXPECT_NE(c, nullptr) << className;
        if (!c)
            return nullptr;
        // qobject_cast gives null if the created widget is not a W, and the expectation reports
        // it.
        auto *w = qobject_cast<W *>(c->Create(page.get()));
        EXPECT_NE(w, nullptr) << className;
        return w;
    }
    std::vector<QWidget *> elements() const
    {
        std::vector<QWidget *> out;
        // Only the page's direct children that are widgets are listed, in the page's child order.
        for (QObject *o : page->children())
            if (auto *w = qobject_cast<QWidget *>(o))
                out.push_back(w);
        return out;
    }
};
