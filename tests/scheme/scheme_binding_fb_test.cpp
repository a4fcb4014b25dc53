// Binding of the live widgets: resolution of stored names and register numbers against
// the model, and the element popup's disconnect and bind operations.

#include "scheme/SchemeBinding.h"
#include "scheme/SchemeDat.h"
#include "scheme/ZarviColor.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"
#include "scheme/ZarviPart.h"
#include "scheme/SchemePopup.h"
#include "tests/scheme/SchemeModel.h"

#include <QAction>
#include <QMenu>

namespace {

struct Binding : SchemeModelFixture {
    KlDomain *a = nullptr, *b = nullptr;
    KlDevice *va = nullptr, *vb = nullptr;

    // Fixture with two domains that each hold a device named "V" of one type and interface, so a
    // device name alone cannot tell them apart and binding has to go by the domain name too.
    void SetUp() override
    {
        SchemeModelFixture::SetUp();
        a = domain("Boiler room");
        b = domain("Pump house");
        // Both devices get this register list, so register 40 exists under either; register 41 is
        // an enum with values 0, 1 and 5, and register 12 serves as the slider's single register.
        const std::vector<RegSpec> regs = {
            {40}, {41, RegEnum, {{0, "Off"}, {1, "On"}, {5, "Auto"}}}, {42}, {43}, {12},
        };
        // va carries three channels, two of them named "T1", so lookup by channel name meets a
        // duplicate; vb carries one "T1".
        va = device(a, "V", "ETHERNET", 1, regs, {{"T1", 40}, {"T2", 41}, {"T1", 42}});
        vb = device(b, "V", "ETHERNET", 2, regs, {{"T1", 40}});
    }
    // Makes a widget of class W with its stored names set as a loaded page would leave them; the
    // third name goes to whichever property that kind of widget uses.
    template <class W>
    W *widget(const char *cls, const QString &dom, const QString &dev, const QString &third, int regId = -1)
    {
        W *w = make<W>(cls);
        w->SetDomName(dom);
        w->SetDevName(dev);
        // Channels store a channel name and fans a register name only (the caller sets the fan's
        // three register ids); every other kind takes a register name plus the single register id,
        // where -1 means none.
        if constexpr (std::is_same_v<W, TZarvi_Channel1>)
            w->SetChnName(third);
        else if constexpr (std::is_same_v<W, TZarvi_Fan1>)
            w->SetRegName(third);
        else {
            w->SetRegName(third);
            w->SetRegID(regId);
        }
        return w;
    }
};

}  // namespace

// The two sensors differ only in domain name, and that alone sends them to va and vb.
TEST_F(Binding, NamesChooseTheDeviceByDomainAndTheLastMatchWins)
{
    auto *s1 = widget<TZarvi_Sensor1>("TZarvi_Sensor1", "Boiler room", "V", "Level", 40);
    auto *s2 = widget<TZarvi_Sensor1>("TZarvi_Sensor1", "Pump house", "V", "Level", 40);
    ResolveSchemeWidget(s1, disp.get());
    ResolveSchemeWidget(s2, disp.get());
    EXPECT_EQ(s1->BoundDevice, va);
    EXPECT_EQ(s1->BoundDomain, a);
    EXPECT_EQ(s1->BoundRegister, va->Descriptor->FindRegister(40));
    EXPECT_EQ(s2->BoundDevice, vb);
    // Registers found on vb point back to vb and its domain b, not to the same-numbered register
    // of va.
    EXPECT_EQ(vb->Descriptor->FindRegister(40)->Device, vb);
    EXPECT_EQ(vb->Descriptor->FindRegister(40)->Domain, b);

    // A third device with the same domain, name and register 40 takes the binding on the next
    // resolve: among matches the last one added wins.
    KlDevice *later = device(a, "V", "ETHERNET", 3, {{40}});
    ResolveSchemeWidget(s1, disp.get());
    EXPECT_EQ(s1->BoundDevice, later);
    // A later device without the register does not take the binding away.
    device(a, "V", "ETHERNET", 4, {{99}});
    ResolveSchemeWidget(s1, disp.get());
    EXPECT_EQ(s1->BoundDevice, later);
}

// Domain and device names must match exactly (case and trailing spaces count), the register is
// found by number, and the register name is never compared.
TEST_F(Binding, NamesMatchByteForByte)
{
    struct Case {
        QString dom, dev, reg;
        int regId;
        bool binds;
    } cases[] = {
        {"Boiler room", "V", "Level", 40, true},
        {"boiler room", "V", "Level", 40, false},
        {"Boiler room ", "V", "Level", 40, false},
        {"Boiler room", "v", "Level", 40, false},
        {"Boiler room", "V", "", 40, false},  // an empty name: unbound
        {"", "V", "Level", 40, false},
        {"Boiler room", "V", "Level", 77, false},  // no such register
        {"Boiler room", "V", "Another name", 40, true},  // the register name is a label only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.dom + "/" + c.dev + "/" + c.reg).toStdString());
        auto *s = widget<TZarvi_Sensor1>("TZarvi_Sensor1", c.dom, c.dev, c.reg, c.regId);
        // Ids that match nothing in the model; the first case still binds, so resolution does not
        // use them, and the checks below show they are kept as loaded.
        s->SetDBID_DOM(12345);  // ids are stored, never matched
        s->SetDBID_DEV(67890);
        // A value set before resolution must not survive it: the colour check below expects grey
        // in every case.
        s->SetValue(QStringLiteral("7"), 1);
        ResolveSchemeWidget(s, disp.get());
        EXPECT_EQ(s->BoundDevice != nullptr, c.binds);
        EXPECT_EQ(s->BoundRegister != nullptr, c.binds);
        // Bound or not, it waits grey for the next refresh.
        EXPECT_EQ(s->Color(), kGreyColor);
        if (!c.binds) {
            // An unbound sensor gets the fixed sensor text instead of the domain/device/name hint.
            EXPECT_EQ(s->toolTip(), QStringLiteral("Не подключен датчик!"));
        }
        EXPECT_EQ(s->DomName(), c.dom);  // stored properties stay as loaded
        EXPECT_EQ(s->DBID_DOM(), 12345);
        delete s;
    }
}

// Each kind has its own hint layout; the sensor's lines carry no trailing spaces, while the
// channel, fan and slider hints pad each line with a space.
TEST_F(Binding, HintsOfEveryForm)
{
    auto *ch = widget<TZarvi_Channel1>("TZarvi_Channel1", "Boiler room", "V", "T1");
    ResolveSchemeWidget(ch, disp.get());
    EXPECT_EQ(ch->BoundChannel, va->GetChannel(0));  // the first channel of that name
    EXPECT_EQ(ch->toolTip(), QStringLiteral(" Домен: Boiler room \n Прибор: V \n Канал: T1 "));

    auto *s = widget<TZarvi_Sensor1>("TZarvi_Sensor1", "Boiler room", "V", "Level", 40);
    ResolveSchemeWidget(s, disp.get());
    EXPECT_EQ(s->toolTip(), QStringLiteral(" Домен: Boiler room\n Прибор: V\n Имя: Level\n Регистр: 40"));

    auto *f = widget<TZarvi_Fan1>("TZarvi_Fan1", "Boiler room", "V", "Fan");
    // A fan binds through three register ids, state 41, stop 42 and start 43, and all three must
    // exist on the device.
    f->SetRegID_State(41);
    f->SetRegID_Stop(42);
    f->SetRegID_Start(43);
    ResolveSchemeWidget(f, disp.get());
    EXPECT_EQ(f->BoundStopRegister, va->Descriptor->FindRegister(42));
    EXPECT_EQ(f->toolTip(), QStringLiteral(" Домен: Boiler room \n Прибор: V \n Имя: Fan \n Регистры: 41,42,43 "));
    f->SetRegID_Start(44);  // one of three missing: unbound
    ResolveSchemeWidget(f, disp.get());
    // When one of the three is missing, every link is cleared, the device and the state register
    // included, not only the start one.
    EXPECT_EQ(f->BoundDevice, nullptr);
    EXPECT_EQ(f->BoundStateRegister, nullptr);
    EXPECT_EQ(f->toolTip(), QStringLiteral("Не подключен вентилятор!"));

    // The slider has both a single register 12 and a write/read pair 42/43.
    auto *sl = widget<TZarvi_Slider1>("TZarvi_Slider1", "Boiler room", "V", "Set", 12);
    sl->SetRegWR(42);
    sl->SetRegRD(43);
    ResolveSchemeWidget(sl, disp.get());
    EXPECT_EQ(sl->BoundRegister, va->Descriptor->FindRegister(12));  // the single register wins
    // With a single register set, the pair stays unbound although both its registers exist.
    EXPECT_EQ(sl->BoundWriteRegister, nullptr);
    EXPECT_EQ(sl->toolTip(), QStringLiteral(" Домен: Boiler room \n Прибор: V \n Имя: Set \n Регистр: 12 "));
    // Setting the single id to -1 makes the next resolve use the pair.
    sl->SetRegID(-1);
    ResolveSchemeWidget(sl, disp.get());
    EXPECT_EQ(sl->BoundRegister, nullptr);
    EXPECT_EQ(sl->BoundWriteRegister, va->Descriptor->FindRegister(42));
    EXPECT_EQ(sl->BoundReadRegister, va->Descriptor->FindRegister(43));
    EXPECT_EQ(sl->toolTip(), QStringLiteral(" Домен: Boiler room \n Прибор: V \n Имя: Set \n Регистры: 42,43 "));
    sl->SetRegRD(77);  // only one of the pair: unbound
    ResolveSchemeWidget(sl, disp.get());
    EXPECT_EQ(sl->BoundDevice, nullptr);
    EXPECT_EQ(sl->BoundWriteRegister, nullptr);
    // LinkState drops back to -1 once the slider has no links.
    EXPECT_EQ(sl->LinkState, -1);
}

// Switch2 and Led3 both take enum register 41 with values 0, 1 and 5; each named value becomes one
// position in list order, so value 5 ("Auto") is position 2 and there is no position 3.
TEST_F(Binding, MultiPositionWidgetsTakeTheNamedValues)
{
    auto *sw = widget<TZarvi_Switch2>("TZarvi_Switch2", "Boiler room", "V", "Mode", 41);
    auto *led = widget<TZarvi_Led3>("TZarvi_Led3", "Boiler room", "V", "Mode", 41);
    for (TZarviPositionPanel *p : {static_cast<TZarviPositionPanel *>(sw), static_cast<TZarviPositionPanel *>(led)}) {
        ResolveSchemeWidget(p, disp.get());
        EXPECT_EQ(p->PositionCount(), 3);
        ASSERT_NE(p->Part(2), nullptr);
        EXPECT_EQ(p->Part(0)->Text(), QStringLiteral("Off"));
        EXPECT_EQ(p->Part(2)->Text(), QStringLiteral("Auto"));
        EXPECT_EQ(p->Part(3), nullptr);
        // No value has been read yet, so the state is -1 right after resolving.
        EXPECT_EQ(p->State, -1);
    }
}

TEST_F(Binding, WidgetsNamingDevicesThatAreGoneStayUnbound)
{
    auto *led = widget<TZarvi_Led1>("TZarvi_Led1", "Pump house", "V", "Lamp", 40);
    ResolveSchemeWidget(led, disp.get());
    ASSERT_EQ(led->BoundDevice, vb);
    ASSERT_TRUE(disp->RemoveDevice(vb));
    ResolveSchemeWidget(led, disp.get());
    EXPECT_EQ(led->BoundDevice, nullptr);
    EXPECT_EQ(led->BoundRegister, nullptr);
    // The LED's state is reset to -1 together with its links.
    EXPECT_EQ(led->State(), -1);
    ResolveSchemeWidget(led, nullptr);  // no model at all (safe mode)
    EXPECT_EQ(led->BoundDevice, nullptr);
    // Elements that are not widgets are left alone.
    QWidget plain;
    // A plain QWidget keeps a tooltip of its own; resolution must leave it, since it is not a
    // scheme widget.
    plain.setToolTip(QStringLiteral("mine"));
    ResolveSchemeWidget(&plain, disp.get());
    EXPECT_EQ(plain.toolTip(), QStringLiteral("mine"));
}

// BindSchemeEntry writes a register-list entry and a device into the widget's stored names, ids
// and live links in one step; DisconnectSchemeWidget clears them, and what it keeps depends on the
// kind.
TEST_F(Binding, PopupBindsAnEntryAndDisconnects)
{
    // An entry as a register list yields it: type, name, and the port that is the register id.
    SchemeDatEntry e;
    e.Type = QStringLiteral("sensor");
    e.Name = QStringLiteral("Level");
    e.Port = 40;
    auto *s = make<TZarvi_Sensor1>("TZarvi_Sensor1");
    ASSERT_TRUE(BindSchemeEntry(s, e, va));
    EXPECT_EQ(s->BoundDevice, va);
    EXPECT_EQ(s->BoundDomain, a);
    EXPECT_EQ(s->RegID(), 40);
    EXPECT_EQ(s->RegName(), QStringLiteral("Level"));
    EXPECT_EQ(s->DomName(), QStringLiteral("Boiler room"));
    EXPECT_EQ(s->DevName(), QStringLiteral("V"));
    // The stored ids take the model's indexes, although resolution does not use them.
    EXPECT_EQ(s->DBID_DOM(), a->DomainIdx);
    EXPECT_EQ(s->DBID_DEV(), va->DeviceIdx);
    // This hint differs from the one resolution gives a sensor: here every line but the last ends
    // in a space.
    EXPECT_EQ(s->toolTip(), QStringLiteral(" Домен: Boiler room \n Прибор: V \n Имя: Level \n Регистр: 40"));
    // The stored binding resolves to the same links.
    ResolveSchemeWidget(s, disp.get());
    EXPECT_EQ(s->BoundRegister, va->Descriptor->FindRegister(40));

    // A missing register binds nothing and changes nothing.
    e.Port = 77;
    EXPECT_FALSE(BindSchemeEntry(s, e, vb));
    EXPECT_EQ(s->BoundDevice, va);
    EXPECT_EQ(s->RegID(), 40);

    // Disconnect resets ids to -1, names to empty, the colour to grey and the tooltip to the
    // unbound sensor text.
    DisconnectSchemeWidget(s);
    EXPECT_EQ(s->BoundDevice, nullptr);
    EXPECT_EQ(s->BoundRegister, nullptr);
    EXPECT_EQ(s->RegID(), -1);
    EXPECT_EQ(s->DBID_DOM(), -1);
    EXPECT_TRUE(s->DomName().isEmpty());
    EXPECT_TRUE(s->RegName().isEmpty());
    EXPECT_EQ(s->Color(), kGreyColor);
    EXPECT_EQ(s->toolTip(), QStringLiteral("Не подключен датчик!"));

    // A switch takes its caption from the entry name and its positions from the named values of
    // register 41.
    auto *sw = make<TZarvi_Switch2>("TZarvi_Switch2");
    e.Type = QStringLiteral("switch");
    e.Name = QStringLiteral("Mode");
    e.Port = 41;
    ASSERT_TRUE(BindSchemeEntry(sw, e, va));
    EXPECT_EQ(sw->CaptionText(), QStringLiteral("Mode"));
    EXPECT_EQ(sw->PositionCount(), 3);
    // A pending write of position 2, which must outlive the disconnect; only the state returns to
    // -1.
    sw->WritePending.Mark(2);
    DisconnectSchemeWidget(sw);
    EXPECT_EQ(sw->PositionCount(), 3);  // positions and a pending command stay
    EXPECT_TRUE(sw->WritePending.IsPending());
    EXPECT_EQ(sw->State, -1);

    // A fan entry takes its three registers from PortState, PortStop and PortStart.
    auto *f = make<TZarvi_Fan1>("TZarvi_Fan1");
    e.Type = QStringLiteral("fan");
    e.PortState = 41;
    e.PortStop = 42;
    e.PortStart = 43;
    ASSERT_TRUE(BindSchemeEntry(f, e, va));
    EXPECT_EQ(f->RegID_Stop(), 42);
    EXPECT_EQ(f->BoundStartRegister, va->Descriptor->FindRegister(43));
    DisconnectSchemeWidget(f);
    EXPECT_EQ(f->RegID_State(), -1);
    EXPECT_EQ(f->BoundStopRegister, nullptr);
    EXPECT_EQ(f->StopState(), -1);
    EXPECT_EQ(f->toolTip(), QStringLiteral("Не подключен вентилятор!"));

    // Channels bind from a channel object rather than an entry; va's channel 1 is "T2".
    auto *ch = make<TZarvi_Channel1>("TZarvi_Channel1");
    BindSchemeChannel(ch, va->GetChannel(1));
    EXPECT_EQ(ch->ChnName(), QStringLiteral("T2"));
    EXPECT_EQ(ch->DBID_CHN(), va->GetChannel(1)->ChannelIdx);
    EXPECT_EQ(ch->toolTip(), QStringLiteral(" Домен: Boiler room \n Прибор: V \n Канал: T2 "));
    DisconnectSchemeWidget(ch);
    EXPECT_EQ(ch->BoundChannel, nullptr);
    EXPECT_EQ(ch->DBID_CHN(), -1);
    EXPECT_TRUE(ch->ChnName().isEmpty());
    EXPECT_EQ(ch->toolTip(), QStringLiteral("Не подключен канал!"));
}

// A slider entry may carry a single port and a write/read pair; binding one kind clears the other
// kind's stored ids and links, and a pair counts only when both halves are set.
TEST_F(Binding, SliderEntriesReplaceOneKindOfLinkByTheOther)
{
    auto *sl = make<TZarvi_Slider1>("TZarvi_Slider1");
    SchemeDatEntry e;
    e.Type = QStringLiteral("slider");
    e.Name = QStringLiteral("Set");
    e.Port = 12;
    e.PortWR = 42;
    e.PortRD = 43;
    ASSERT_TRUE(BindSchemeEntry(sl, e, va));  // port wins over the pair
    EXPECT_EQ(sl->BoundRegister, va->Descriptor->FindRegister(12));
    EXPECT_EQ(sl->BoundWriteRegister, nullptr);
    // The entry's pair is dropped from the stored ids too, not just left unbound.
    EXPECT_EQ(sl->RegWR(), -1);
    e.Port = -1;
    ASSERT_TRUE(BindSchemeEntry(sl, e, va));  // a pair clears the single register
    EXPECT_EQ(sl->BoundRegister, nullptr);
    EXPECT_EQ(sl->RegID(), -1);
    EXPECT_EQ(sl->RegWR(), 42);
    EXPECT_EQ(sl->BoundReadRegister, va->Descriptor->FindRegister(43));
    ResolveSchemeWidget(sl, disp.get());  // and a load keeps the pair
    EXPECT_EQ(sl->BoundWriteRegister, va->Descriptor->FindRegister(42));
    e.Port = 12;
    ASSERT_TRUE(BindSchemeEntry(sl, e, va));  // a single register clears the pair
    EXPECT_EQ(sl->RegWR(), -1);
    EXPECT_EQ(sl->RegRD(), -1);
    EXPECT_EQ(sl->BoundReadRegister, nullptr);
    e.Port = -1;
    e.PortRD = -1;
    // Write 42 with read -1 and no single port: the call fails and the single register 12 bound
    // earlier stays.
    EXPECT_FALSE(BindSchemeEntry(sl, e, va));  // half a pair binds nothing
    EXPECT_EQ(sl->BoundRegister, va->Descriptor->FindRegister(12));
    DisconnectSchemeWidget(sl);
    EXPECT_EQ(sl->BoundRegister, nullptr);
    EXPECT_EQ(sl->RegID(), -1);
    EXPECT_EQ(sl->LinkState, -1);
    EXPECT_EQ(sl->toolTip(), QStringLiteral("Не подключен ползунок!"));
}

// ---- the element popup

namespace {

// Builds the element popup into menu; table gets a row for each entry offered under each device
// submenu, and lists keeps parsed register lists between builds.
struct Popup : Binding {
    QMenu menu;
    std::vector<PopupBindEntry> table;
    SchemeDatCache lists;

    // What a submenu shows once it is opened (a device's entries are made then).
    static void open(const QMenu *m)
    {
        // Actions without a submenu give a null menu, which is skipped.
        if (m)
            emit const_cast<QMenu *>(m)->aboutToShow();
    }
    // Renders a menu as text, with separators as "-" and " *" after checked items; it opens the
    // menu first so lazily made entries exist.
    QStringList items(const QMenu *m) const
    {
        open(m);
        QStringList out;
        for (const QAction *a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text()) + (a->isChecked() ? QStringLiteral(" *") : QString());
        return out;
    }
    // Returns the first action with exactly this text, opened; with two domains of one name only
    // the first is reached this way.
    QMenu *sub(const QMenu *m, const QString &text) const
    {
        for (const QAction *a : m->actions())
            if (a->text() == text) {
                open(a->menu());
                return a->menu();
            }
        return nullptr;
    }
    // Like sub, but returns the action itself without opening anything.
    QAction *action(const QMenu *m, const QString &text) const
    {
        for (QAction *a : m->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Writes the register list for the fixture's device type kType at its scheme.dat path.
    void registerList(const QByteArray &text) { home.WriteFile(SchemeDatPath(kType), text); }
};

// Two sensors named Level on ports 40 and 42, a switch Mode on 41, a sensor on port 77 that no
// device has, and a section whose type differs from "sensor" only in case.
const QByteArray kList = "[COMMON]\nCountRegs=5\n"
                         "[REG_0]\ntype=sensor\nname=Level\nport=40\n"
                         "[REG_1]\ntype=sensor\nname=Level\nport=42\n"
                         "[REG_2]\ntype=switch\nname=Mode\nport=41\n"
                         "[REG_3]\ntype=sensor\nname=Missing\nport=77\n"
                         "[REG_4]\ntype=Sensor\nname=Capital\nport=40\n";

}  // namespace

// A widget that is no scheme element gets the element commands only, with no disconnect and no
// domain tree; each command carries its tag in the "Tag" property.
TEST_F(Popup, CommandsOnlyForOtherElements)
{
    QWidget picture;
    BuildElementPopup(&menu, &picture, root.get(), disp.get(), table, lists);
    EXPECT_EQ(items(&menu), (QStringList{"Удалить", "Дублировать", "-", "На передний план", "На задний план"}));
    const std::vector<int> tags = {PopupRemove, PopupDuplicate, 0, PopupToFront, PopupToBack};
    // The separator at index 2 has the placeholder tag 0 and is skipped.
    for (int i = 0; i < 5; ++i)
        if (!menu.actions()[i]->isSeparator()) {
            EXPECT_EQ(menu.actions()[i]->property("Tag").toInt(), tags[size_t(i)]);
        }
}

TEST_F(Popup, BindTreeOfDomainsDevicesAndEntries)
{
    registerList(kList);
    // A domain without devices is still listed, with an empty submenu.
    domain("Empty site");
    domain("Pump house");  // a second domain of the same name
    auto *s = widget<TZarvi_Sensor1>("TZarvi_Sensor1", "Boiler room", "V", "Level", 40);
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);
    // For a bound widget, Disconnect comes first, then the commands, a separator and the domains
    // in model order, with the bound one checked.
    EXPECT_EQ(items(&menu), (QStringList{"Отсоединить", "Удалить", "Дублировать", "-", "На передний план",
                                         "На задний план", "-", "Boiler room *", "Pump house", "Empty site",
                                         "Pump house"}));
    EXPECT_EQ(menu.actions()[0]->property("Tag").toInt(), PopupDisconnect);
    QMenu *boiler = sub(&menu, "Boiler room");
    ASSERT_NE(boiler, nullptr);
    EXPECT_EQ(items(boiler), QStringList{"V (999) *"});
    // Every entry of the bound name is checked; other kinds, capitals and sections beyond
    // the count are not offered.
    EXPECT_EQ(items(boiler->actions()[0]->menu()), (QStringList{"Level (40) *", "Level (42) *", "Missing (77)"}));
    // The empty domain's submenu has no device items.
    EXPECT_TRUE(sub(&menu, "Empty site")->actions().isEmpty());
    // Both domains named "Pump house" list the device of either.
    const QList<QAction *> all = menu.actions();
    // Indexes 8 and 10 are the two "Pump house" domains, counting the commands and separators
    // before them.
    EXPECT_EQ(items(all[8]->menu()), QStringList{"V (999)"});
    EXPECT_EQ(items(all[10]->menu()), QStringList{"V (999)"});
    EXPECT_EQ(table.size(), 9u);  // the device of "Pump house" is offered under both
    // A row keeps the file and section to read at the click and the device's handle, so a click
    // reads the file again and looks the device up afresh.
    EXPECT_EQ(table[0].FilePath, SchemeDatPath(kType));
    EXPECT_EQ(table[1].Section, 1);
    EXPECT_EQ(table[0].DeviceHandle, va->Handle);
    // Rows follow menu order: Boiler room's three entries come first, so vb's begin at index 3.
    EXPECT_EQ(table[3].DeviceHandle, vb->Handle);

    // A rebuilt menu starts again: the table is the new menu's.
    auto *ch = widget<TZarvi_Channel1>("TZarvi_Channel1", "Boiler room", "V", "T1");
    // For a channel widget, devices offer their channels instead of list entries; both "T1"
    // channels are checked because matching goes by name.
    BuildElementPopup(&menu, ch, root.get(), disp.get(), table, lists);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(items(sub(&menu, "Boiler room")->actions()[0]->menu()), (QStringList{"T1 (1) *", "T2 (2)", "T1 (3) *"}));
}

TEST_F(Popup, ChoosingAnEntryBinds)
{
    registerList(kList);
    auto *s = make<TZarvi_Sensor1>("TZarvi_Sensor1");
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);
    // The first "Pump house" domain, whose device is vb.
    QMenu *v = sub(sub(&menu, "Pump house"), "V (999)");
    ASSERT_NE(v, nullptr);
    // The file changed between the pop-up and the click: what it says now counts.
    registerList(QByteArray(kList).replace("port=42", "port=43"));
    // The section of "Level (42)" now says port 43, and that is what the widget gets.
    ASSERT_TRUE(BindFromPopup(action(v, "Level (42)"), s, table, disp.get()));
    EXPECT_EQ(s->BoundDevice, vb);
    EXPECT_EQ(s->RegID(), 43);
    EXPECT_FALSE(BindFromPopup(action(v, "Missing (77)"), s, table, disp.get()));  // nothing changes
    EXPECT_EQ(s->RegID(), 43);
    EXPECT_FALSE(BindFromPopup(menu.actions()[0], s, table, disp.get()));  // a command is no entry
    // The device was removed after the pop-up: nothing is bound.
    auto *other = make<TZarvi_Sensor1>("TZarvi_Sensor1");
    ASSERT_TRUE(disp->RemoveDevice(vb));
    // vb is gone, so the handle stored in its row finds no device.
    EXPECT_FALSE(BindFromPopup(action(v, "Level (40)"), other, table, disp.get()));
    EXPECT_EQ(other->BoundDevice, nullptr);

    auto *ch = make<TZarvi_Channel1>("TZarvi_Channel1");
    BuildElementPopup(&menu, ch, root.get(), disp.get(), table, lists);
    ASSERT_TRUE(BindFromPopup(action(sub(sub(&menu, "Boiler room"), "V (999)"), "T2 (2)"), ch, table, disp.get()));
    EXPECT_EQ(ch->BoundChannel, va->GetChannel(1));

    auto *sw = make<TZarvi_Switch2>("TZarvi_Switch2");
    // A fourth named value added to register 41: the switch's positions come from the register as
    // it is when bound, so there are four, the new one last.
    va->Descriptor->FindRegister(41)->AddItem(new ValItem(9, "Service"));
    BuildElementPopup(&menu, sw, root.get(), disp.get(), table, lists);
    ASSERT_TRUE(BindFromPopup(action(sub(sub(&menu, "Boiler room"), "V (999)"), "Mode (41)"), sw, table, disp.get()));
    EXPECT_EQ(sw->PositionCount(), 4);
    EXPECT_EQ(sw->PositionButton(3)->Text(), QStringLiteral("Service"));
    EXPECT_EQ(sw->CaptionText(), QStringLiteral("Mode"));
}

TEST_F(Popup, NoListNoLimit)
{
    auto *s = make<TZarvi_Sensor1>("TZarvi_Sensor1");
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);  // no scheme.dat: empty devices
    // Without a register list the device submenus are empty, but the devices are still offered.
    EXPECT_TRUE(sub(sub(&menu, "Boiler room"), "V (999)")->actions().isEmpty());
    QByteArray big = "[COMMON]\nCountRegs=1100\n";
    for (int i = 0; i < 1100; ++i)
        big += QStringLiteral("[REG_%1]\ntype=sensor\nname=R%1\nport=40\n").arg(i).toUtf8();
    // 1100 sections lie within the list's bounds, since a later test binds "R4000" from a list cut
    // at its bound.
    registerList(big);
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);
    // 1100 entries for each of va and vb.
    EXPECT_EQ(table.size(), 2200u);  // both devices, no limit of entries
    QMenu *v = sub(sub(&menu, "Boiler room"), "V (999)");
    ASSERT_TRUE(BindFromPopup(action(v, "R1099 (40)"), s, table, disp.get()));
    EXPECT_EQ(s->RegName(), QStringLiteral("R1099"));
}

TEST_F(Popup, AListBeyondItsBoundOpensAtOnceAndFollowsItsFile)
{
    // More sections than a list may offer, under two devices of the type: the popup is
    // made without a single entry action, the device and domain items are checked all
    // the same, an opened device offers the bound's number of entries, each popup's
    // submenus go with the next one, and the file is read again only when it changed.
    const SchemeDatBounds bounds;
    // 500 sections more than the bound allows.
    const int sections = bounds.Sections + 500;
    QByteArray big = "[COMMON]\nCountRegs=" + QByteArray::number(sections) + "\n";
    for (int i = 0; i < sections; ++i)
        big += QStringLiteral("[REG_%1]\ntype=sensor\nname=R%1\nport=40\n").arg(i).toUtf8();
    registerList(big);
    auto *s = widget<TZarvi_Sensor1>("TZarvi_Sensor1", "Boiler room", "V", "R10", 40);
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);
    // Rows are made for the bound's number of sections on each of the two devices, even though no
    // entry action exists yet.
    EXPECT_EQ(table.size(), 2u * size_t(bounds.Sections));
    QAction *boiler = action(&menu, QStringLiteral("Boiler room"));
    ASSERT_TRUE(boiler && boiler->menu());
    EXPECT_TRUE(boiler->isChecked());
    QAction *device = boiler->menu()->actions().value(0);
    ASSERT_TRUE(device && device->menu());
    EXPECT_TRUE(device->isChecked());
    EXPECT_TRUE(device->menu()->actions().isEmpty()) << "no entry is made before the device is opened";
    const QStringList offered = items(device->menu());
    ASSERT_EQ(offered.size(), bounds.Sections);
    EXPECT_EQ(offered[10], QStringLiteral("R10 (40) *"));
    EXPECT_EQ(offered.back(), QStringLiteral("R%1 (40)").arg(bounds.Sections - 1));
    EXPECT_EQ(items(device->menu()).size(), bounds.Sections) << "opened again, not filled twice";
    // R4000 lies within the bound and binds from the lazily filled submenu.
    ASSERT_TRUE(BindFromPopup(action(device->menu(), QStringLiteral("R4000 (40)")), s, table, disp.get()));
    EXPECT_EQ(s->RegName(), QStringLiteral("R4000"));

    // The rebuild deletes the earlier popup's submenus, so their count does not grow.
    const auto submenus = menu.findChildren<QMenu *>().size();
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);
    EXPECT_EQ(menu.findChildren<QMenu *>().size(), submenus);
    // The rebuild took the list from the cache: still only one read of the file.
    EXPECT_EQ(lists.Reads(), 1);
    // A change that keeps the file's size and may keep its time: offered as it is now.
    registerList(QByteArray(big).replace("name=R0\n", "name=Q0\n"));
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);
    EXPECT_EQ(items(sub(sub(&menu, "Pump house"), "V (999)")).value(0), QStringLiteral("Q0 (40)"));
    // The changed file was read once more.
    EXPECT_EQ(lists.Reads(), 2);
}

TEST_F(Popup, ADeviceAddedInThisSessionIsOfferedAndBoundAtOnce)
{
    registerList(kList);
    KlDomain *site = domain("New site");
    // Added as the new-device dialog adds it: no row of it has been read back.
    KlDevice *d = disp->AddDevice(0, kType, 5, site, true);
    ASSERT_NE(d, nullptr);
    d->SetShortName(QStringLiteral("N"));
    d->Descriptor = std::make_unique<DDevice>(kType, false);
    // The descriptor's Owner back-link is set by hand, as the dialog sets it.
    d->Descriptor->Owner = d;
    auto *r = new Register;
    r->SetRegId(40);
    ASSERT_TRUE(d->Descriptor->AddRegister(r));

    auto *s = make<TZarvi_Sensor1>("TZarvi_Sensor1");
    BuildElementPopup(&menu, s, root.get(), disp.get(), table, lists);
    // The new device is listed under its new domain with its short name.
    QMenu *n = sub(sub(&menu, "New site"), "N (999)");
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(BindFromPopup(action(n, "Level (40)"), s, table, disp.get()));
    EXPECT_EQ(s->BoundDevice, d);
    EXPECT_EQ(s->DomName(), QStringLiteral("New site"));
    // What a page saved now names binds again by those names.
    auto *again = widget<TZarvi_Sensor1>("TZarvi_Sensor1", "New site", "N", "Level", 40);
    ResolveSchemeWidget(again, disp.get());
    EXPECT_EQ(again->BoundDevice, d);
}
