// The connection tab of the device panel: the connection kind and its page (serial port
// and bus address, Ethernet address, data file, FTP server and account, simulated), the
// present-port colour of the port box, and the manual import of file and FTP devices.

#include "comm/ImportControl.h"
#include "config/DeviceOptionsFrame.h"
#include "config/NewDeviceAddForm.h"
#include "config/PanelHost.h"
#include "config/NumberField.h"
#include "config/PanelKit.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "core/ZarviKlac.h"
#include "platform/Files.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace {

constexpr int kGreen = 0x8000;
constexpr int kRed = 0xFF;
constexpr int kWhite = 0xFFFFFF;

QWidget *page(QStackedWidget *pages, const char *name)
{
    auto *p = Named<QWidget>(name, pages);
    pages->addWidget(p);
    return p;
}

// An import's two buttons on a row of their own, right-aligned: under the fields' column
// they would add the captions' width to the page's.
QHBoxLayout *buttonRow(QPushButton *start, QPushButton *cancel)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(start);
    row->addWidget(cancel);
    return row;
}

}  // namespace

void TDeviceOptions::buildConnect(QWidget *panel)
{
    RzPanelConnect = panel;
    auto *v = new QVBoxLayout(panel);
    // The caption above its choice: beside it the two would not fit a narrow pane.
    auto *kindRow = new QVBoxLayout;
    RzComboBoxTypeConnect = Named<QComboBox>("RzComboBoxTypeConnect", panel);
    RzComboBoxTypeConnect->addItems({QStringLiteral("COM"), QStringLiteral("NET"), QStringLiteral("FILE"),
                                     QStringLiteral("FTP"), QStringLiteral("DEMO")});
    kindRow->addWidget(NamedLabel("Label11", "Тип подключения", panel));
    kindRow->addWidget(RzComboBoxTypeConnect, 1);
    v->addLayout(kindRow);
    RzPageControlConnect = Named<QStackedWidget>("RzPageControlConnect", panel);
    v->addWidget(RzPageControlConnect, 1);
    // One page per connection kind, in the kinds' order.
    buildComPage(page(RzPageControlConnect, "TabSheetCOM"));
    buildEthernetPage(page(RzPageControlConnect, "TabSheet1"));
    buildFilePage(page(RzPageControlConnect, "TabSheetFILE"));
    buildFtpPage(page(RzPageControlConnect, "TabSheetFTP"));
    page(RzPageControlConnect, "TabSheetDEMO");
    connectConnectTab();
    PickDataFile = [this](const QString &folder, const QString &proposed) {
        return QFileDialog::getOpenFileName(this, QString(), QDir(folder).filePath(proposed), QStringLiteral("*.txt"));
    };
}

void TDeviceOptions::buildComPage(QWidget *p)
{
    auto *g = new QGridLayout(p);
    AddressCOMport = Named<QComboBox>("AddressCOMport", p);
    DevNum = NamedSpin("DevNum", p, 1, 255, 1);
    g->addWidget(NamedLabel("Label9", "Адрес порта", p), 0, 0);
    g->addWidget(AddressCOMport, 0, 1);
    g->addWidget(NamedLabel("Label10", "Адрес прибора в сети", p), 1, 0);
    g->addWidget(DevNum, 1, 1);
    g->setRowStretch(2, 1);
    TimerRefreshCOM = new QTimer(this);
    TimerRefreshCOM->setObjectName(QStringLiteral("TimerRefreshCOM"));
    TimerRefreshCOM->setInterval(5000);
}

void TDeviceOptions::buildEthernetPage(QWidget *p)
{
    auto *g = new QGridLayout(p);
    RzEdit_Eth_IP = Named<KeyField>("RzEdit_Eth_IP", p);
    RzEdit_Eth_IP->setAlignment(Qt::AlignRight);
    // Digits, dots and blanks: a lettered address is refused at the field.
    RzEdit_Eth_IP->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9. ]{0,32}")), RzEdit_Eth_IP));
    RzEdit_Eth_IP->setText(QStringLiteral("192.168.1.100"));
    // A TCP port: 1..65535 (a larger number would wrap to another port).
    RzEdit_Eth_Port = Named<WholeLineField>("RzEdit_Eth_Port", 1, 65535, p);
    RzEdit_Eth_Port->setAlignment(Qt::AlignRight);
    RzEdit_Eth_Port->setText(QStringLiteral("502"));
    RzEditSpin_Eth_Net = NamedSpin("RzEditSpin_Eth_Net", p, 1, 255, 1);
    g->addWidget(NamedLabel("RzLabel6", "Адрес IP", p), 0, 0);
    g->addWidget(RzEdit_Eth_IP, 0, 1);
    g->addWidget(NamedLabel("RzLabel10", "Порт", p), 1, 0);
    g->addWidget(RzEdit_Eth_Port, 1, 1);
    g->addWidget(NamedLabel("RzLabelNetAddrDev", "Адрес прибора в сети", p), 2, 0);
    g->addWidget(RzEditSpin_Eth_Net, 2, 1);
    g->setRowStretch(3, 1);
}

// The data file, its import and the import's messages.
void TDeviceOptions::buildFilePage(QWidget *p)
{
    auto *g = new QGridLayout(p);
    File_PathData = Named<KeyField>("File_PathData", p);
    QAction *browse = File_PathData->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("File_PathDataButton"));
    browse->setProperty("zarviNoLang", true);
    connect(browse, &QAction::triggered, this, &TDeviceOptions::File_PathDataButtonClick);
    DeleteDataFile = NamedCheck("DeleteDataFile", "Удалить данные ", p);
    BtnImportFile = Named<QPushButton>("BtnImportFile", p);
    BtnImportFile->setText(QStringLiteral("Импортировать"));
    BtnImportFileCancel = Named<QPushButton>("BtnImportFileCancel", p);
    BtnImportFileCancel->setText(QStringLiteral("Отменить"));
    BtnImportFileCancel->setEnabled(false);
    RzListBox_File = Named<QListWidget>("RzListBox_File", p);
    RzProgressBarFILE = Named<QProgressBar>("RzProgressBarFILE", p);
    g->addWidget(NamedLabel("Label20", "Путь к данным ", p), 0, 0, 1, 3);
    g->addWidget(File_PathData, 1, 0, 1, 3);
    // The switch on a row of its own, the buttons below it, as on the FTP page.
    g->addWidget(DeleteDataFile, 2, 0, 1, 3);
    g->addLayout(buttonRow(BtnImportFile, BtnImportFileCancel), 3, 0, 1, 3);
    g->addWidget(NamedLabel("Label21", "Сообщения", p), 4, 0, 1, 3);
    g->addWidget(RzListBox_File, 5, 0, 1, 3);
    g->addWidget(RzProgressBarFILE, 6, 0, 1, 3);
    g->setRowStretch(5, 1);
}

// The server's account, its import and the import's messages.
void TDeviceOptions::buildFtpPage(QWidget *p)
{
    auto *g = new QGridLayout(p);
    FTP_IP = Named<KeyField>("FTP_IP", p);
    FTP_Path = Named<KeyField>("FTP_Path", p);
    FTP_Path->setText(QStringLiteral("GSM_LOGGER"));
    FTP_Login = Named<KeyField>("FTP_Login", p);
    FTP_Password = Named<KeyField>("FTP_Password", p);
    FTP_Password->setEchoMode(QLineEdit::Password);
    // An FTP port: 1..65535 (a larger number would wrap to another port).
    FTP_Port = NamedSpin("FTP_Port", p, 1, 65535, 25);
    FTP_Passive = NamedCheck("FTP_Passive", "Пассивный режим обмена", p);
    FTP_Passive->setChecked(true);
    CheckBoxDelDataOnSrvr = NamedCheck("CheckBoxDelDataOnSrvr", "Удалить данные с сервера", p);
    BtnImportFTP = Named<QPushButton>("BtnImportFTP", p);
    BtnImportFTP->setText(QStringLiteral("Импортировать"));
    BtnImportFTPCancel = Named<QPushButton>("BtnImportFTPCancel", p);
    BtnImportFTPCancel->setText(QStringLiteral("Отменить"));
    BtnImportFTPCancel->setEnabled(false);
    RzListBox_FTP = Named<QListWidget>("RzListBox_FTP", p);
    Label_CntRecFTP = Named<QLabel>("Label_CntRecFTP", p);
    Label_CntRecFTP->setProperty("zarviNoLang", true);
    Label_CntRecFTP->setAlignment(Qt::AlignCenter);
    RzProgressBarFTP = Named<QProgressBar>("RzProgressBarFTP", p);
    const std::pair<const char *, const char *> labels[] = {{"Label_FTP_Server", "Адрес FTP-сервера"},
                                                            {"Label_FTP_Path", "Путь к данным на сервере"},
                                                            {"Label_FTP_Name", "Имя входа"},
                                                            {"Label_FTP_Password", "Пароль"},
                                                            {"Label18", "Порт"}};
    QWidget *fields[] = {FTP_IP, FTP_Path, FTP_Login, FTP_Password, FTP_Port};
    for (int i = 0; i < 5; ++i) {
        g->addWidget(NamedLabel(labels[i].first, labels[i].second, p), i, 0);
        g->addWidget(fields[i], i, 1, 1, 2);
    }
    g->addWidget(FTP_Passive, 5, 0, 1, 3);
    g->addWidget(CheckBoxDelDataOnSrvr, 6, 0, 1, 3);
    g->addLayout(buttonRow(BtnImportFTP, BtnImportFTPCancel), 7, 0, 1, 3);
    g->addWidget(NamedLabel("Label25", "Сообщения", p), 8, 0, 1, 3);
    g->addWidget(RzListBox_FTP, 9, 0, 1, 3);
    g->addWidget(Label_CntRecFTP, 10, 0, 1, 3);
    g->addWidget(RzProgressBarFTP, 11, 0, 1, 3);
    g->setRowStretch(9, 1);
}

void TDeviceOptions::connectConnectTab()
{
    connect(RzComboBoxTypeConnect, &QComboBox::currentIndexChanged, this, &TDeviceOptions::RzComboBoxTypeConnectChange);
    connect(AddressCOMport, &QComboBox::currentIndexChanged, this, &TDeviceOptions::AddressCOMportChange);
    connect(DevNum, &QSpinBox::valueChanged, this, &TDeviceOptions::DevNumChange);
    connect(TimerRefreshCOM, &QTimer::timeout, this, &TDeviceOptions::TimerRefreshCOMTimer);
    for (KeyField *e : {RzEdit_Eth_IP, FTP_IP, FTP_Path, FTP_Login, FTP_Password})
        e->Apply = [this, e](const QString &) { return RzEdit_Eth_IPChange(e); };
    // A port counts when its edit ends: the device never polls a half-typed one.
    connect(RzEdit_Eth_Port, &WholeLineField::NumberEdited, this, [this] { RzEdit_Eth_IPChange(RzEdit_Eth_Port); });
    for (QSpinBox *s : {RzEditSpin_Eth_Net, FTP_Port})
        connect(s, &QSpinBox::valueChanged, this, [this, s] { RzEdit_Eth_IPChange(s); });
    for (QCheckBox *c : {FTP_Passive, CheckBoxDelDataOnSrvr})
        connect(c, &QCheckBox::toggled, this, [this, c] { RzEdit_Eth_IPChange(c); });
    File_PathData->Apply = [this](const QString &) { return File_PathDataChange(); };
    connect(BtnImportFTP, &QPushButton::clicked, this, &TDeviceOptions::BtnImportFTPClick);
    connect(BtnImportFTPCancel, &QPushButton::clicked, this, &TDeviceOptions::BtnImportFTPCancelClick);
    connect(BtnImportFile, &QPushButton::clicked, this, &TDeviceOptions::BtnImportFileClick);
    connect(BtnImportFileCancel, &QPushButton::clicked, this, &TDeviceOptions::BtnImportFileCancelClick);
    connect(DeleteDataFile, &QCheckBox::toggled, this, [this](bool on) {
        if (import_)
            import_->DeleteDataFile = on;
    });
}

void TDeviceOptions::setPortColour(int colour)
{
    portColour_ = colour;
    const QColor c(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    AddressCOMport->setStyleSheet(colour == kWhite ? QString() : QStringLiteral("QComboBox { background-color: %1; }").arg(c.name()));
}

void TDeviceOptions::fillPortBox()
{
    const QSignalBlocker block(AddressCOMport);
    AddressCOMport->clear();
    // A client station polls no device: its own ports say nothing about the device's.
    const bool client = host_ && host_->ClientMode();
    if (host_ && !client)
        AddressCOMport->addItems(host_->PresentPorts());
    if (!Device_ || Device_->ConnectionKind != ConnectKind::Serial) {
        setPortColour(kWhite);
        return;
    }
    const int i = AddressCOMport->findText(Device_->PortName);
    if (i >= 0) {
        AddressCOMport->setCurrentIndex(i);
        setPortColour(kGreen);
    } else {
        AddressCOMport->addItem(Device_->PortName);
        AddressCOMport->setCurrentIndex(AddressCOMport->count() - 1);
        setPortColour(client ? kWhite : kRed);
    }
}

void TDeviceOptions::applyConnectGating()
{
    const bool client = host_ && host_->ClientMode();
    RzPanelConnect->setEnabled(AdminMode.load() && !client);
    if (RzPageControlConnect->currentIndex() == ConnectKindIndex(ConnectKind::Serial) && !client)
        TimerRefreshCOM->start();
    else
        TimerRefreshCOM->stop();
}

void TDeviceOptions::RzComboBoxTypeConnectChange()
{
    if (!Device_)
        return;
    KlDevice *d = Device_;
    const ConnectKind kind = ChosenConnectKind(RzComboBoxTypeConnect);
    struct Connection {
        ConnectKind Kind;
        int Address;
        QString PortName;
        lCP *Port;
        bool Mass;
    };
    const Connection stored{d->ConnectionKind, d->RsAddress, d->PortName, d->Port, d->MassRequest};
    // A kind chosen here becomes the device's; the fill shows the device's own and stores
    // nothing.
    if (!Loading) {
        d->ConnectionKind = kind;
        if (IsModbusLine(kind)) {
            if (d->RequestTimer)
                d->RequestTimer->setInterval(1000);
        }
        if (kind == ConnectKind::Serial) {
            d->RsAddress = DevNum->value();
            d->PortName = AddressCOMport->currentText().isEmpty() ? QStringLiteral("COM1") : AddressCOMport->currentText();
            // The record follows the name: a device polled on the port it names.
            if (host_)
                d->Port = host_->PortRecord(std::max(d->ComPortNumber(), 0));
        } else if (kind == ConnectKind::Ethernet) {
            d->RsAddress = RzEditSpin_Eth_Net->value();
        }
    }
    RzPageControlConnect->setCurrentIndex(ConnectKindIndex(kind));
    applyConnectGating();
    const bool minutes = IsLoggerFile(kind);
    LabelRequest->setText(minutes ? LangText(QStringLiteral("TDeviceOptions"), QStringLiteral("MsgInterrPeriodMin"), QStringLiteral("Период опроса, мин"))
                                  : LangText(QStringLiteral("TDeviceOptions"), QStringLiteral("MsgInterrPeriodSec"), QStringLiteral("Период опроса, сек")));
    if (minutes) {
        // File and FTP devices are polled as a whole; the click handler switches and saves.
        DevMassRqst->setChecked(true);
        DevMassRqst->setEnabled(false);
        LabelRequest->setEnabled(true);
        DevRqstInt->setEnabled(true);
        LabelReqAnswer->setEnabled(false);
        DevWtInt->setEnabled(false);
    } else {
        {
            const QSignalBlocker block(DevMassRqst);
            DevMassRqst->setChecked(d->MassRequest);
        }
        DevMassRqst->setEnabled(true);
        setRequestControls();
    }
    if (Loading)
        return;
    if (writeKey(RzComboBoxTypeConnect, QStringLiteral("ConnectType"), QString::number(ConnectKindIndex(kind)))
        && save(RzComboBoxTypeConnect)) {
        LoadDeviceHistory();
        ShowDeviceChart();
        return;
    }
    // Not stored: the device keeps its connection, in its row and its settings, and the tab
    // shows it as the fill does. A row the engine stores after all holds the kind chosen
    // (its port, its address): the device takes that then (the row says the kind at the
    // next start too, whatever "ConnectType" says).
    whenStoredLate(
        [chosen = Connection{d->ConnectionKind, d->RsAddress, d->PortName, d->Port, d->MassRequest}](KlDevice &device) {
            device.ConnectionKind = chosen.Kind;
            device.RsAddress = chosen.Address;
            device.PortName = chosen.PortName;
            device.Port = chosen.Port;
        },
        [this] {
            showStoredConnection([this] {
                {
                    const QSignalBlocker block(RzComboBoxTypeConnect);
                    RzComboBoxTypeConnect->setCurrentIndex(ConnectKindIndex(Device_->ConnectionKind));
                }
                RzComboBoxTypeConnectChange();
                fillPortBox();
            });
        });
    d->ConnectionKind = stored.Kind;
    d->RsAddress = stored.Address;
    d->PortName = stored.PortName;
    d->Port = stored.Port;
    if (d->MassRequest != stored.Mass)
        d->SetMassRequest(stored.Mass);
    (void)WriteSettingsKey(section(), QStringLiteral("ConnectType"), QString::number(ConnectKindIndex(stored.Kind)));
    resave();
    showStoredConnection([this, &stored] {
        {
            const QSignalBlocker block(RzComboBoxTypeConnect);
            RzComboBoxTypeConnect->setCurrentIndex(ConnectKindIndex(stored.Kind));
        }
        RzComboBoxTypeConnectChange();
    });
}

void TDeviceOptions::AddressCOMportChange()
{
    if (Loading || !Device_)
        return;
    KlDevice *d = Device_;
    const QString name = AddressCOMport->currentText();
    if (!(host_ && host_->IsPortPresent(name))) {
        setPortColour(kRed);
        save(AddressCOMport);
        return;
    }
    const ConnectKind storedKind = d->ConnectionKind;
    const QString storedName = d->PortName;
    lCP *storedPort = d->Port;
    d->ConnectionKind = ConnectKind::Serial;
    d->PortName = name;
    d->Port = host_->PortRecord(std::max(d->ComPortNumber(), 0));
    if (!save(AddressCOMport)) {
        // Not stored: the device keeps its port, and the box shows it. A row the engine
        // stores after all names the port chosen: the device takes it then.
        whenStoredLate(
            [name, port = d->Port](KlDevice &device) {
                device.ConnectionKind = ConnectKind::Serial;
                device.PortName = name;
                device.Port = port;
            },
            [this] { fillPortBox(); });
        d->ConnectionKind = storedKind;
        d->PortName = storedName;
        d->Port = storedPort;
        resave();
        fillPortBox();
        return;
    }
    if (lCP *record = d->Port) {
        // The window never waits for a dialogue on the line: the record takes what is
        // changed here as that dialogue ends, and is opened anew by its next user.
        record->CloseWhenFree();
        // A rate the line cannot take and 1.5 stop bits are stored as 57600 and 1.
        const IniFile ini(SettingsIniPath);
        ComLineSettings line = record->Settings();
        const QString s = line.ComPort.Port;
        bool changed = false;
        if (ini.ReadString(s, QStringLiteral("BaudRate"), QString()).compare(QStringLiteral("Custom"), Qt::CaseInsensitive) == 0 ||
            ComPortSettings::BaudRateText(line.ComPort.BaudRate) == QLatin1String("Custom")) {
            line.ComPort.BaudRate = 57600;
            changed = true;
        }
        if (ini.ReadString(s, QStringLiteral("StopBits"), QString()) == QLatin1String("1.5") ||
            line.ComPort.StopBits == ComPortSettings::StopBitsKind::OnePointFive) {
            line.ComPort.StopBits = ComPortSettings::StopBitsKind::One;
            changed = true;
        }
        if (changed) {
            record->Change(line);
            record->SaveSettings(SettingsIniPath);
        }
    }
    d->Countdown = d->PeriodRequest;
    setPortColour(kGreen);
}

void TDeviceOptions::DevNumChange()
{
    if (Loading || !Device_)
        return;
    takeRow(DevNum, &KlDevice::RsAddress, DevNum->value());
}

void TDeviceOptions::TimerRefreshCOMTimer()
{
    if (!Device_ || pages_->currentIndex() != TabConnect || RzPageControlConnect->currentIndex() != ConnectKindIndex(ConnectKind::Serial))
        return;
    const QSignalBlocker block(AddressCOMport);
    AddressCOMport->clear();
    if (host_)
        AddressCOMport->addItems(host_->PresentPorts());
    if (Device_->ConnectionKind != ConnectKind::Serial) {
        setPortColour(kWhite);
        return;
    }
    const int i = AddressCOMport->findText(Device_->PortName);
    AddressCOMport->setCurrentIndex(i);
    setPortColour(i >= 0 ? kGreen : kRed);
}

bool TDeviceOptions::writeEthernet(const QString &ip, const QString &port)
{
    IniFile ini(SettingsIniPath);
    ini.WriteString(section(), QStringLiteral("ETH_IP"), ip);
    ini.WriteString(section(), QStringLiteral("ETH_Port"), port);
    return ini.UpdateFile();
}

void TDeviceOptions::showStoredConnection(const std::function<void()> &show)
{
    const bool loading = Loading;
    const bool filling = DeviceConnectionFill;
    Loading = true;
    DeviceConnectionFill = true;
    show();
    Loading = loading;
    DeviceConnectionFill = filling;
}

bool TDeviceOptions::RzEdit_Eth_IPChange(QWidget *field)
{
    // The fill shows what is stored.
    if (DeviceConnectionFill || !Device_)
        return true;
    KlDevice *d = Device_;
    const QString s = section();
    switch (ChosenConnectKind(RzComboBoxTypeConnect)) {
    case ConnectKind::Ethernet: {
        const QString storedIp = d->ETH_IP;
        const QString storedPort = d->ETH_Port;
        const int storedAddress = d->RsAddress;
        d->ETH_IP = StripBlanks(RzEdit_Eth_IP->text());
        // A port that is no number (a hand-edited key shown as it is) is not taken.
        if (const std::optional<int> port = RzEdit_Eth_Port->Value())
            d->ETH_Port = QString::number(*port);
        // Each in its home: the address and the port in the settings file, the bus address in
        // the row (RS_ADDRESS, which the next model build reads; an old "ETH_Net" key is read
        // by nothing).
        const bool keys = d->ETH_IP != storedIp || d->ETH_Port != storedPort;
        bool ok = !keys || status_->Report(writeEthernet(d->ETH_IP, d->ETH_Port), field, SaveTarget::SettingsFile,
                                           QStringLiteral("[%1] ETH_IP, ETH_Port").arg(s));
        const bool row = storedAddress != RzEditSpin_Eth_Net->value();
        if (ok && row) {
            d->RsAddress = RzEditSpin_Eth_Net->value();
            ok = save(field);
        }
        if (ok)
            return true;
        // Not stored: the device keeps its address, in its row and its settings, and the page
        // shows it (a line refused shows its own again). A row the engine stores after all
        // holds the bus address: the device takes it then (the settings file keeps the
        // address and port put back below).
        if (row) {
            const int address = d->RsAddress;
            whenStoredLate([address](KlDevice &device) { device.RsAddress = address; },
                           [this, address] {
                               showStoredConnection([this, address] { showStoredLate(RzEditSpin_Eth_Net, address); });
                           });
        }
        d->ETH_IP = storedIp;
        d->ETH_Port = storedPort;
        d->RsAddress = storedAddress;
        if (keys && row)
            (void)writeEthernet(storedIp, storedPort);
        if (row)
            resave();
        showStoredConnection([&] {
            RzEdit_Eth_Port->setText(storedPort);
            RzEditSpin_Eth_Net->setValue(storedAddress);
        });
        return false;
    }
    case ConnectKind::Ftp: {
        IniFile ini(SettingsIniPath);
        ini.WriteString(s, QStringLiteral("FTP_IP"), FTP_IP->text());
        ini.WriteString(s, QStringLiteral("FTP_Login"), FTP_Login->text());
        ini.WriteString(s, QStringLiteral("FTP_Password"), FTP_Password->text());
        ini.WriteString(s, QStringLiteral("FTP_Path"), FTP_Path->text());
        ini.WriteInteger(s, QStringLiteral("FTP_Port"), FTP_Port->value());
        ini.WriteBool(s, QStringLiteral("FTP_Passive"), FTP_Passive->isChecked());
        ini.WriteBool(s, QStringLiteral("FTP_DelData"), CheckBoxDelDataOnSrvr->isChecked());
        // The log names the keys, never their values (the password is one of them).
        if (status_->Report(ini.UpdateFile(), field, SaveTarget::SettingsFile, QStringLiteral("[%1] FTP keys").arg(s))) {
            ftpStored_ = {FTP_Port->value(), FTP_Passive->isChecked(), CheckBoxDelDataOnSrvr->isChecked()};
            return true;
        }
        // Not stored: the file holds the keys as they were, and the page shows them (a line
        // refused shows its own again).
        showStoredConnection([this] {
            FTP_Port->setValue(ftpStored_.Port);
            FTP_Passive->setChecked(ftpStored_.Passive);
            CheckBoxDelDataOnSrvr->setChecked(ftpStored_.DelData);
        });
        return false;
    }
    default:
        return true;
    }
}

bool TDeviceOptions::File_PathDataChange()
{
    if (Loading || !Device_)
        return true;
    return writeKey(File_PathData, QStringLiteral("File_PathData"), File_PathData->text());
}

void TDeviceOptions::File_PathDataButtonClick()
{
    if (!PickDataFile)
        return;
    const QString file = PickDataFile(ImportDir, PlainFileName(TrimRight(DevSerial->text())));
    if (!file.isEmpty())
        File_PathData->setText(file);
}

void TDeviceOptions::BtnImportFTPClick()
{
    if (import_)
        import_->BtnImportFTPClick();
}

void TDeviceOptions::BtnImportFTPCancelClick()
{
    if (import_)
        import_->BtnImportFTPCancelClick();
}

void TDeviceOptions::BtnImportFileClick()
{
    if (import_)
        import_->BtnImportFileClick();
}

void TDeviceOptions::BtnImportFileCancelClick()
{
    if (import_)
        import_->BtnImportFileCancelClick();
}
