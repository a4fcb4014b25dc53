// The new-device dialog over a real descriptions database: its fill, its validation in
// one box, types kept in step with their ids, the data file inside Import, and the
// identification against a Modbus TCP server on 127.0.0.1 and an RTU slave across a
// pseudo-terminal pair.

#include "config/NewDeviceAddForm.h"
#include "tests/config/PanelFixture.h"
#include "tests/support/DelayProxy.h"
#include "tests/support/Dialogs.h"
#include "tests/support/LineHolder.h"
#include "tests/support/ModbusRigs.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace {

// The dialog is built on the fixture's host with no parent widget, and is destroyed before the
// base teardown.
struct NdaForm : PanelFixture {
    std::unique_ptr<TNDAForm> form;
    void SetUp() override
    {
        PanelFixture::SetUp();
        if (HasFatalFailure())
            return;
        form = std::make_unique<TNDAForm>(&host, nullptr);
    }
    void TearDown() override
    {
        form.reset();
        PanelFixture::TearDown();
    }
    // ExecuteAdd's fill, without the modal loop: the dialog is shown and closed by the test.
    void open()
    {
        // The zero-delay timer closes the dialog with result 0 at the first pass of an event loop.
        // ExecuteAdd therefore returns once its fill is done.
        QTimer::singleShot(0, form.get(), [this] { form->done(0); });
        form->ExecuteAdd();
    }
    void chooseType(const QString &description)
    {
        const int i = form->DevDscr->findText(description);
        ASSERT_GE(i, 0);
        form->DevDscr->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
        // test emits it to run the dialog's type handler.
        emit form->DevDscr->activated(i);
    }
    QString identify()
    {
        // The boxes are cleared so the returned text belongs to this identification. An empty
        // result means no box was shown.
        boxes.boxes.clear();
        form->BtnConnectToDevice->click();
        // The click starts the identification in the background; the wait lasts up to 30000 ms for
        // it to end.
        EXPECT_TRUE(WaitUntil([&] { return !form->Identifying(); }, 30000));
        return boxes.boxes.empty() ? QString() : boxes.boxes.back().text;
    }
    // The rigs answer from a thread of this process. On a loaded machine one may now and
    // then miss the dialog's 50 ms, which the dialog rightly reports as no answer: a case
    // that needs an answer tries again then.
    QString identifyAnswered()
    {
        QString said;
        // At most five tries are made. Any outcome other than the no-answer message, including
        // success, ends the loop.
        for (int i = 0; i < 5; ++i) {
            said = identify();
            if (said != QStringLiteral("Не удалось считать параметры. Прибор не отвечает"))
                break;
        }
        return said;
    }
    void mapPort(int n, const QString &path)
    {
        IniFile ini(SettingsIniPath);
        // Mapping COMn to a path in the settings makes the dialog list that name and open that
        // path for it.
        ini.WriteString(QStringLiteral("COM%1").arg(n), "Device", path);
        ini.UpdateFile();
    }
};

}  // namespace

TEST_F(NdaForm, OpensWithSortedTypesDefaultsAndPresentPorts)
{
    // A pseudo-terminal mapped to COM4 gives the port list a line that exists.
    PtyFrameSim pty;
    ASSERT_TRUE(pty.Ok()) << "openpty";
    mapPort(4, pty.SlavePath());
    open();
    ASSERT_FALSE(form->DeviceTypeIds.isEmpty());
    ASSERT_EQ(form->DeviceTypeIds.size(), form->DeviceTypeNames.size());
    // Ids in id order, descriptions sorted, each description at its id's position.
    QStringList ids = form->DeviceTypeIds;
    // The ids are sorted by their numeric value, so "10" follows "9". This shows the dialog keeps
    // numeric order rather than string order.
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    EXPECT_EQ(ids, form->DeviceTypeIds);
    QStringList shown;
    for (int i = 0; i < form->DevDscr->count(); ++i)
        shown << form->DevDscr->itemText(i);
    QStringList sorted = shown;
    sorted.sort();
    EXPECT_EQ(shown, sorted);
    // The description is looked up at its id's position in the parallel lists, so the two lists
    // must stay index-aligned.
    EXPECT_EQ(form->DeviceTypeNames.at(form->DeviceTypeIds.indexOf(QString::number(ModelTestDb::kTypeTwoChannels))),
              QStringLiteral("Two-channel logger"));
    // No type is chosen at opening; the index -1 means an empty selection.
    EXPECT_EQ(form->DevDscr->currentIndex(), -1);
    EXPECT_EQ(form->DevWtInt->value(), 500);
    EXPECT_EQ(form->DevRqstInt->value(), 60);
    EXPECT_EQ(form->DevNum->value(), 1);
    EXPECT_EQ(form->RzEdit_Eth_Port->text(), QStringLiteral("502"));
    EXPECT_EQ(form->RzEditSpin_Eth_Net->value(), 1);
    // The machine's own serial ports may be listed too; the first is chosen.
    EXPECT_GE(form->AddressCOMport->findText(QStringLiteral("COM4")), 0);
    EXPECT_EQ(form->AddressCOMport->currentIndex(), 0);
    EXPECT_TRUE(form->TimerRefreshCOM->isActive());
    EXPECT_EQ(form->FTP_Password->echoMode(), QLineEdit::Password);
    // Kinds: the page follows; the identification and the port refresh only for COM and NET.
    for (int kind = 0; kind < 5; ++kind) {
        form->RzComboBoxTypeConnect->setCurrentIndex(kind);
        EXPECT_EQ(form->RzPageControlConnect->currentIndex(), kind);
        EXPECT_EQ(form->BtnConnectToDevice->isEnabled(), kind <= 1);
        EXPECT_EQ(form->TimerRefreshCOM->isActive(), kind <= 1);
    }
}

TEST_F(NdaForm, ValidationReportsEveryFaultInOneBox)
{
    open();
    // The cases run in order, and each one changes the state left by the one before. The expected
    // texts are joined with blank lines in a single box.
    struct Case {
        const char *name;
        std::function<void()> set;
        QStringList texts;
    };
    const QString name = QStringLiteral("Не указано название прибора");
    const QString type = QStringLiteral("Не выбран тип прибора");
    const Case cases[] = {
        {"as opened, no port",
         [&] {
             // The refresh timer is stopped before the list is cleared, so it cannot fill the port
             // list again before validation.
             form->TimerRefreshCOM->stop();
             form->AddressCOMport->clear();
         },
         {name, type, QStringLiteral("Не выбран COM-порт к которому подключен прибор")}},
        {"zeros",
         [&] {
             form->DevRqstInt->setValue(0);
             form->DevWtInt->setValue(0);
             // Kind 4 needs no serial port, so the port fault drops out while the two zero-value
             // faults are added.
             form->RzComboBoxTypeConnect->setCurrentIndex(4);
         },
         {name, type, QStringLiteral("Не задан период опроса"), QStringLiteral("Не указано время ожидания ответа от прибора")}},
        {"bad id",
         [&] {
             // A name of blanks is accepted; Result later returns it unchanged, blanks and all.
             form->EditName->setText(QStringLiteral("   "));  // blanks pass
             form->DevRqstInt->setValue(60);
             form->DevWtInt->setValue(500);
             chooseType(QStringLiteral("Two-channel logger"));
             // An id that is not a number is the only fault left once the name, intervals and type
             // are valid.
             form->DevID->setEditText(QStringLiteral("abc"));
         },
         {QStringLiteral("Идентификатор прибора должен быть положительным числом")}},
        {"port 0",
         [&] {
             form->DevID->setEditText(QString::number(ModelTestDb::kTypeTwoChannels));
             // Kind 1 checks the network port; 0 is outside 1..65535.
             form->RzComboBoxTypeConnect->setCurrentIndex(1);
             form->RzEdit_Eth_Port->setText(QStringLiteral("0"));
         },
         {QStringLiteral("Порт должен быть числом от 1 до 65535")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        boxes.boxes.clear();
        // RzBitBtn1Click validates. It shows one error box holding every fault, and leaves the
        // result at 0 while any fault remains.
        form->RzBitBtn1Click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, c.texts.join(QStringLiteral("\n\n")));
        EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
        EXPECT_EQ(form->result(), 0);
    }
    // With a valid port, there is no box, the result becomes 1 and Result reports the Ethernet
    // fields.
    form->RzEdit_Eth_Port->setText(QStringLiteral("1502"));
    boxes.boxes.clear();
    form->RzBitBtn1Click();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(form->result(), 1);
    const TNDAForm::Fields f = form->Result();
    EXPECT_EQ(f.ConnectType, ConnectKind::Ethernet);
    EXPECT_EQ(f.TypeId, ModelTestDb::kTypeTwoChannels);
    EXPECT_EQ(f.EthPort, QStringLiteral("1502"));
    EXPECT_EQ(f.BusAddress, 1);
    EXPECT_EQ(f.Name, QStringLiteral("   "));
}

TEST_F(NdaForm, TypesAndIdsStayInStep)
{
    open();
    // Choosing a description writes its type id into the id box.
    chooseType(QStringLiteral("Three-channel meter"));
    EXPECT_EQ(form->DevID->currentText(), QString::number(ModelTestDb::kTypeThreeChannels));
    form->DevID->setEditText(QString::number(ModelTestDb::kTypeTwoChannels));
    // setEditText does not emit textEdited, which Qt sends only for user edits, so the test emits
    // it to run the id handler.
    emit form->DevID->lineEdit()->textEdited(form->DevID->currentText());
    EXPECT_EQ(form->DevDscr->currentText(), QStringLiteral("Two-channel logger"));
    // An id with no description leaves the previously chosen description in place.
    form->DevID->setEditText(QStringLiteral("77777"));
    emit form->DevID->lineEdit()->textEdited(form->DevID->currentText());
    EXPECT_EQ(form->DevDscr->currentText(), QStringLiteral("Two-channel logger"));
}

TEST_F(NdaForm, TheDataFileFollowsTheSerialNumberInsideImport)
{
    open();
    // Kind 2 uses a data file whose name is built from the serial number.
    form->RzComboBoxTypeConnect->setCurrentIndex(2);
    // "../x  " turns into x.txt directly inside ImportDir. The path part and the trailing blanks
    // are dropped.
    form->DevSerial->setText(QStringLiteral("../x  "));
    EXPECT_EQ(form->File_PathData->text(), ImportDir + QStringLiteral("x.txt"));
    // The file picker is replaced with a lambda that checks the proposed base name and returns a
    // file inside the folder it is given.
    form->PickDataFile = [](const QString &folder, const QString &proposed) {
        EXPECT_EQ(proposed, QStringLiteral("x"));
        return folder + QStringLiteral("picked.txt");
    };
    form->File_PathDataButtonClick();
    EXPECT_EQ(form->File_PathData->text(), ImportDir + QStringLiteral("picked.txt"));
    // A new serial number rewrites it again.
    form->DevSerial->setText(QStringLiteral("/etc/passwd"));
    EXPECT_EQ(form->File_PathData->text(), ImportDir + QStringLiteral("passwd.txt"));
}

TEST_F(NdaForm, SerialLineButton)
{
    open();
    // With no port chosen, the button shows one box and edits nothing.
    form->AddressCOMport->clear();
    form->BtnParamCOMClick();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Не выбран порт"));
    {
        IniFile ini(SettingsIniPath);
        // The rate is written after the dialog opened. The editor seeing 19200 shows the port
        // record is read again before it is edited.
        ini.WriteString("COM4", "BaudRate", "19200");
        ini.UpdateFile();
    }
    lCP *edited = nullptr;
    // The editor lambda checks that the refresh timer is paused, changes the rate and returns true
    // to accept the edit.
    form->EditPort = [&](lCP *record) {
        edited = record;
        EXPECT_EQ(record->ComPort.BaudRate, 19200);  // read again first
        EXPECT_FALSE(form->TimerRefreshCOM->isActive());
        record->ComPort.BaudRate = 38400;
        return true;
    };
    form->AddressCOMport->addItem(QStringLiteral("COM4"));
    form->AddressCOMport->setCurrentIndex(0);
    form->BtnParamCOMClick();
    // The record edited is port 4's own entry, and the accepted rate is saved as text in COM4's
    // section.
    EXPECT_EQ(edited, &(*ports)[4]);
    EXPECT_TRUE(form->TimerRefreshCOM->isActive());
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString("COM4", "BaudRate", QString()), QStringLiteral("38400"));
}

TEST_F(NdaForm, IdentificationOverTcp)
{
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok()) << "TCP server on 127.0.0.1";
    open();
    form->RzComboBoxTypeConnect->setCurrentIndex(1);
    // The address has a blank after its first dot and must still reach the server on 127.0.0.1.
    form->RzEdit_Eth_IP->setText(QStringLiteral("127. 0.0.1"));
    form->RzEdit_Eth_Port->setText(QString::number(server.Port()));
    form->RzEditSpin_Eth_Net->setValue(7);
    // A known id selects its type.
    server.SetRegisters(7, 0, {uint16_t(ModelTestDb::kTypeThreeChannels), 0});
    EXPECT_EQ(identifyAnswered(), QString());
    EXPECT_EQ(form->DevID->currentText(), QString::number(ModelTestDb::kTypeThreeChannels));
    EXPECT_EQ(form->DevDscr->currentText(), QStringLiteral("Three-channel meter"));
    EXPECT_EQ(server.LastSlave(), 7);
    EXPECT_EQ(server.LastAddress(), 0);
    EXPECT_EQ(server.LastCount(), 2);
    // An unknown one keeps the id and says so.
    server.SetRegisters(7, 0, {4242, 0});
    EXPECT_EQ(identifyAnswered(), QStringLiteral("Найден прибор с отсутствующим описателем"));
    EXPECT_EQ(form->DevID->currentText(), QStringLiteral("4242"));
    EXPECT_EQ(form->DevDscr->currentText(), QStringLiteral("Three-channel meter"));
    // Silence and garbage: four tries, then the message.
    for (ModbusRigBase::Mode mode : {ModbusRigBase::Mode::Silent, ModbusRigBase::Mode::Exception}) {
        server.SetMode(mode);
        const int before = server.Requests();
        EXPECT_EQ(identify(), QStringLiteral("Не удалось считать параметры. Прибор не отвечает"));
        // The server may count the last try after the dialog gave up on it.
        EXPECT_TRUE(WaitUntil([&] { return server.Requests() - before >= 4; }));
        EXPECT_EQ(server.Requests() - before, 4);
    }
    // Nobody listening: the open error.
    ClosedPort closed;
    form->RzEdit_Eth_Port->setText(QString::number(closed.Port()));
    EXPECT_EQ(identify(), QStringLiteral("Ошибка открытия порта"));
}

TEST_F(NdaForm, IdentificationOverRtuHoldsTheLine)
{
    PtyRtuSlave slave(3);
    ASSERT_TRUE(slave.Ok()) << "openpty";
    mapPort(5, slave.SlavePath());
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM5", "BaudRate", "19200");
        ini.UpdateFile();
    }
    open();
    form->AddressCOMport->setCurrentIndex(form->AddressCOMport->findText(QStringLiteral("COM5")));
    form->DevNum->setValue(3);
    slave.SetRegisters(3, 0, {uint16_t(ModelTestDb::kTypeTwoChannels), 1});
    EXPECT_EQ(identifyAnswered(), QString());
    EXPECT_EQ(form->DevDscr->currentText(), QStringLiteral("Two-channel logger"));
    // After identifying, the port is no longer marked open.
    EXPECT_FALSE((*ports)[5].Opened);
    // While it reads, the line is held and the dialog can be neither closed nor restarted.
    // The probe thread has the reading's 200 ms or so to find the line taken; on a loaded
    // machine it may get no turn in them, so the reading is repeated until it does.
    slave.SetMode(ModbusRigBase::Mode::Silent);
    // Up to five rounds are run, and the loop ends as soon as the probe finds the line's lock
    // taken.
    bool lineHeld = false;
    for (int round = 0; round < 5 && !lineHeld; ++round) {
        boxes.boxes.clear();
        form->BtnConnectToDevice->click();
        ASSERT_TRUE(form->Identifying());
        std::atomic<bool> held{false};
        std::atomic<bool> identifying{true};
        // The probe tries the port's lock about once a millisecond, for at most 20000 tries. A
        // failed try_lock from this other thread means the identification holds the line.
        std::thread probe([&] {
            for (int i = 0; i < 20000 && identifying && !held; ++i) {
                if ((*ports)[5].Lock.try_lock()) {
                    (*ports)[5].Lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    held = true;
                }
            }
        });
        // Closing, cancelling and clicking identify again all happen during the reading. The
        // result stays 0 and only one box may follow.
        form->close();
        form->RzBitBtn2->click();
        form->BtnConnectToDevice->click();
        EXPECT_EQ(form->result(), 0);
        const bool ended = WaitUntil([&] { return !form->Identifying(); }, 30000);
        // The probe is told to stop before the join, so the join cannot wait out all of its 20000
        // tries.
        identifying = false;
        probe.join();
        ASSERT_TRUE(ended);
        lineHeld = held;
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Не удалось считать параметры. Прибор не отвечает"));
    }
    EXPECT_TRUE(lineHeld);
    // A port that cannot be opened, and one whose rate the line cannot take.
    mapPort(5, home.Root() + QStringLiteral("gone"));
    EXPECT_EQ(identify(), QStringLiteral("Ошибка открытия порта"));
    mapPort(5, slave.SlavePath());
    {
        IniFile ini(SettingsIniPath);
        // 14400 is a rate the line cannot take, so opening fails in the same way.
        ini.WriteString("COM5", "BaudRate", "14400");
        ini.UpdateFile();
    }
    EXPECT_EQ(identify(), QStringLiteral("Ошибка открытия порта"));
}

// A line another program holds is refused with the open error, its settings untouched;
// a line the scheme refresh or a link left open is identified through it.
TEST_F(NdaForm, IdentificationOverRtuTakesTheLineAsPollingDoes)
{
    PtyRtuSlave slave(3);
    ASSERT_TRUE(slave.Ok()) << "openpty";
    mapPort(5, slave.SlavePath());
    slave.SetRegisters(3, 0, {uint16_t(ModelTestDb::kTypeTwoChannels), 1});
    open();
    form->AddressCOMport->setCurrentIndex(form->AddressCOMport->findText(QStringLiteral("COM5")));
    form->DevNum->setValue(3);
    // For each way the holder can take the line, identification is refused with the open error.
    // The holder's speed stays at B1200 and the slave receives no request.
    for (LineHolder::How how : {LineHolder::How::Lock, LineHolder::How::Exclusive}) {
        LineHolder holder(slave.SlavePath(), how, B1200);
        ASSERT_TRUE(holder.Ok());
        EXPECT_EQ(identify(), QStringLiteral("Ошибка открытия порта"));
        EXPECT_EQ(holder.Speed(), speed_t(B1200)) << "the holder's line was set anew";
        EXPECT_EQ(slave.Requests(), 0);
    }
    {
        // Under the port's lock, the settings are loaded and the context is opened, leaving the
        // line open. Identification must then go through that open line and close it afterwards.
        std::lock_guard<std::recursive_mutex> line((*ports)[5].Lock);
        (*ports)[5].LoadSettings(SettingsIniPath);
        ASSERT_TRUE((*ports)[5].OpenContext());
    }
    EXPECT_EQ(identifyAnswered(), QString());
    EXPECT_EQ(form->DevDscr->currentText(), QStringLiteral("Two-channel logger"));
    EXPECT_FALSE((*ports)[5].Opened);
}

TEST_F(NdaForm, RefusedWhilePollingRuns)
{
    open();
    // While polling runs, the click starts nothing and shows one information box with the caption
    // "Внимание".
    host.polling = true;
    form->BtnConnectToDevice->click();
    EXPECT_FALSE(form->Identifying());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Считывание параметров прибора не доступно в автоматическом опросе"));
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Внимание"));
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Information);
}

TEST_F(NdaForm, ExecuteReturnsTheFieldsAfterCreate)
{
    // The fixture's dialog is dropped because Execute builds its own.
    form.reset();
    // WhenModal runs the lambda on the dialog once it becomes modal, which fills the FTP fields
    // and clicks OK.
    WhenModal<TNDAForm>([](TNDAForm *d) {
        d->EditName->setText(QStringLiteral("Boiler 'B'"));
        d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
        emit d->DevDscr->activated(d->DevDscr->currentIndex());
        d->RzComboBoxTypeConnect->setCurrentIndex(3);
        d->FTP_IP->setText(QStringLiteral("127.0.0.1"));
        d->FTP_Password->setText(QStringLiteral("pw"));
        d->DevSerial->setText(QStringLiteral("77"));
        d->RzEdit1->setText(QStringLiteral("in the cellar"));
        d->RzBitBtn1->click();
    });
    const auto fields = TNDAForm::Execute(&host, nullptr);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->Name, QStringLiteral("Boiler 'B'"));
    EXPECT_EQ(fields->TypeId, ModelTestDb::kTypeThreeChannels);
    EXPECT_EQ(fields->ConnectType, ConnectKind::Ftp);
    // The bus address comes back as 0 for the FTP kind, and the FTP path keeps its default since
    // the test never sets it.
    EXPECT_EQ(fields->BusAddress, 0);
    EXPECT_EQ(fields->FtpIp, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(fields->FtpPassword, QStringLiteral("pw"));
    EXPECT_EQ(fields->FtpPath, QStringLiteral("GSM_LOGGER"));
    EXPECT_EQ(fields->Serial, QStringLiteral("77"));
    EXPECT_EQ(fields->Description, QStringLiteral("in the cellar"));
    // The intervals keep the opening defaults of 60 and 500.
    EXPECT_EQ(fields->RequestInterval, 60);
    EXPECT_EQ(fields->WaitInterval, 500);
    // Cancel gives nothing.
    WhenModal<TNDAForm>([](TNDAForm *d) { d->RzBitBtn2->click(); });
    // Cancelling makes Execute return an empty result.
    EXPECT_FALSE(TNDAForm::Execute(&host, nullptr));
}

// The dialog goes (its owner closes it with the model) while its identification's
// request is held on the way: the outcome that comes afterwards shows nothing and
// reaches no window, and a new dialog identifies the device.
TEST_F(NdaForm, AnIdentificationEndingAfterItsDialogWentShowsNothing)
{
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok()) << "TCP server on 127.0.0.1";
    server.SetRegisters(7, 0, {uint16_t(ModelTestDb::kTypeThreeChannels), 0});
    // The proxy forwards to the server and can hold requests on the way, so the dialog can be
    // destroyed while a request is pending.
    DelayProxy link;
    ASSERT_TRUE(link.Start(server.Port(), 0));
    const auto ethernet = [&](int port) {
        form->RzComboBoxTypeConnect->setCurrentIndex(1);
        form->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
        form->RzEdit_Eth_Port->setText(QString::number(port));
        form->RzEditSpin_Eth_Net->setValue(7);
    };
    open();
    ethernet(link.Port());
    link.Hold(true);
    boxes.boxes.clear();
    form->BtnConnectToDevice->click();
    ASSERT_TRUE(form->Identifying());
    // The dialog is destroyed only after the proxy reports a waiting request. The identification
    // is then sure to be in flight.
    ASSERT_TRUE(WaitUntil([&] { return link.Waiting() > 0; }));
    form.reset();
    // Once released, the late outcome gets twenty event passes to arrive. It must show no box.
    link.Hold(false);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(boxes.boxes.empty());

    // A new dialog connects straight to the server, showing the earlier loss left nothing behind
    // that blocks identification.
    form = std::make_unique<TNDAForm>(&host, nullptr);
    open();
    ethernet(server.Port());
    EXPECT_EQ(identifyAnswered(), QString());
    EXPECT_EQ(form->DevDscr->currentText(), QStringLiteral("Three-channel meter"));
}
