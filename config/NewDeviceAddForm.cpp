/*
 * Runs the new-device dialog. ExecuteAdd fills the type lists from the DEVICES table, sets the
 * defaults and runs the dialog modally. Execute then reads the fields back as a Fields value, but
 * only when the dialog ended with 1 (Create) rather than 2 (Cancel). The type-name and type-id
 * boxes follow each other through two lists kept in step, DeviceTypeIds and DeviceTypeNames, and
 * the list of present ports is refreshed on a timer while a bus-line kind is chosen.
 * Identification reads the device's first registers with libmodbus on a worker thread while the
 * dialog stays busy; the outcome comes back to the window's thread through gate_, where identified
 * shows it.
 */
#include "config/NewDeviceAddForm.h"

#include "config/COM_settings_frm.h"
#include "config/PanelHost.h"
#include "config/NumberField.h"
#include "config/PanelKit.h"
#include "comm/DeviceLink.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <modbus/modbus.h>

#include <mutex>

namespace {

// The section the dialog's translated texts and messages are looked up in.
const QString kNdaSection = QStringLiteral("TNDAForm");
// The identification reports in the serial-line dialog's section.
const QString kComSection = QStringLiteral("TComSettings");
// The default address of a new Ethernet device.
const QString kDefaultIp = QStringLiteral("192.168.1.100");
// Identification makes up to 4 reads. Each allows 50000 µs for the answer, which the serial path
// passes as 50 ms.
constexpr int kIdentifyTries = 4;
constexpr int kIdentifyTimeoutUs = 50000;

// Caption and text both go through LangText with their defaults: keys are read as Latin-1 and
// defaults as UTF-8. Returns MsgBox::Show's answer.
int errorBox(const QString &section, const char *key, const char *def, MsgBox::Icon icon = MsgBox::Error,
             const char *captionKey = "MsgError", const char *captionDef = "Ошибка")
{
    return MsgBox::Show(icon, MsgBox::Ok,
                        LangText(QStringLiteral("Common"), QString::fromLatin1(captionKey), QString::fromUtf8(captionDef)),
                        LangText(section, QString::fromLatin1(key), QString::fromUtf8(def)));
}

}  // namespace

// Accepts "COM" at the start, then optional blanks, an optional sign and digits, ignoring anything
// after. "COM3" gives 3, "COM 12 (USB)" gives 12 and "COM-1" gives -1. "com3" fails because the
// match is case-sensitive, and too many digits fail in toInt.
bool ParseComName(const QString &text, int &number)
{
    static const QRegularExpression re(QStringLiteral("^COM\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    number = m.captured(1).toInt(&ok);
    return ok;
}

TNDAForm::TNDAForm(PanelHost *host, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), host_(host)
{
    setObjectName(QStringLiteral("NDAForm"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(QStringLiteral("Добавление прибора"));
    auto *v = new QVBoxLayout(this);
    buildDeviceFields(v);
    buildConnectPages(v);
    buildButtons(v);
    setFixedSize(285, 529);

    // The timer's interval is set here, but it first runs when ExecuteAdd starts it.
    TimerRefreshCOM = new QTimer(this);
    TimerRefreshCOM->setObjectName(QStringLiteral("TimerRefreshCOM"));
    TimerRefreshCOM->setInterval(3000);
    connectSignals();

    // The file dialog opens at the proposed name inside the given folder and shows *.txt files.
    // The handlers call these two function members only when they are set.
    PickDataFile = [this](const QString &folder, const QString &proposed) {
        return QFileDialog::getOpenFileName(this, QString(), QDir(folder).filePath(proposed), QStringLiteral("*.txt"));
    };
    // The port settings dialog opens with its port choice disabled; a result of 1 counts as
    // accepted.
    EditPort = [this](lCP *record) {
        TCOMSettings dialog(this);
        dialog.COMPort->setEnabled(false);
        dialog.Execute(record);
        return dialog.result() == 1;
    };

    // The caption is looked up before ApplyLanguage runs and set after it. The title therefore
    // ends up as the NDAForm.Caption text, or the default title when there is none.
    const QString caption = LangText(kNdaSection, QStringLiteral("NDAForm.Caption"), windowTitle());
    ApplyLanguage(this);
    setWindowTitle(caption);
}

// Name, type, identifier, serial number, period, time-out, description and kind: a
// label above each field.
void TNDAForm::buildDeviceFields(QVBoxLayout *v)
{
    auto *g = new QGridLayout;
    v->addLayout(g);
    int r = 0;
    // Each call takes two grid rows: the label spans both columns, and the field goes below it.
    // The field spans both columns, or only the first when extra fills the second; the third call,
    // for example, uses rows 4 and 5.
    auto row = [&](const char *name, const char *text, QWidget *field, QWidget *extra = nullptr) {
        g->addWidget(NamedLabel(name, text, this), r++, 0, 1, 2);
        g->addWidget(field, r, 0, 1, extra ? 1 : 2);
        if (extra)
            g->addWidget(extra, r, 1);
        ++r;
    };
    EditName = Named<QLineEdit>("EditName", this);
    EditName->setMaxLength(50);
    row("LabelName", "Название прибора", EditName);
    DevDscr = Named<QComboBox>("DevDscr", this);
    DevDscr->setMaxVisibleItems(15);
    row("LabelDevDscr", "Тип прибора", DevDscr);
    DevID = Named<QComboBox>("DevID", this);
    DevID->setEditable(true);
    // A typed id is not added to the list, so the list keeps only ids from the database.
    DevID->setInsertPolicy(QComboBox::NoInsert);
    DevID->setMaxVisibleItems(15);
    BtnConnectToDevice = Named<QToolButton>("BtnConnectToDevice", this);
    BtnConnectToDevice->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    row("LabelDevID", "Идентификатор прибора", DevID, BtnConnectToDevice);
    DevSerial = Named<QLineEdit>("DevSerial", this);
    DevSerial->setMaxLength(20);
    row("LabelDevSerial", "Заводской номер", DevSerial);
    // No digit groups: in English a "," typed is the decimal point.
    DevRqstInt = NamedSpin("DevRqstInt", this, 0, 10000000, 60);
    row("LabelDevRqstInt", "Период опроса, с", DevRqstInt);
    DevWtInt = NamedSpin("DevWtInt", this, 0, 10000, 500);
    row("LabelDevWtInt", "Время ответа, мс", DevWtInt);
    RzEdit1 = Named<QLineEdit>("RzEdit1", this);
    RzEdit1->setMaxLength(512);
    row("LabelRzEdit1", "Описание прибора", RzEdit1);
    RzComboBoxTypeConnect = Named<QComboBox>("RzComboBoxTypeConnect", this);
    // The page is chosen by ConnectKindIndex of ChosenConnectKind, so these items, the pages below
    // and the kinds must stay in one order.
    RzComboBoxTypeConnect->addItems({QStringLiteral("COM"), QStringLiteral("NET"), QStringLiteral("FILE"),
                                     QStringLiteral("FTP"), QStringLiteral("DEMO")});
    row("LabelTypeConnect", "Тип подключения", RzComboBoxTypeConnect);
}

// One page per connection kind, in the kinds' order.
void TNDAForm::buildConnectPages(QVBoxLayout *v)
{
    RzPageControlConnect = Named<QStackedWidget>("RzPageControlConnect", this);
    v->addWidget(RzPageControlConnect);
    auto page = [this](const char *name) {
        auto *p = Named<QWidget>(name, RzPageControlConnect);
        RzPageControlConnect->addWidget(p);
        return p;
    };
    buildComPage(page("TabSheetCOM"));
    buildEthernetPage(page("TabSheetEth"));
    buildFilePage(page("TabSheetFile"));
    buildFtpPage(page("TabSheetFTP"));
    // The simulated kind has no settings, so its page stays empty.
    page("TabSheetDemo");
}

void TNDAForm::buildComPage(QWidget *p)
{
    auto *pg = new QGridLayout(p);
    AddressCOMport = Named<QComboBox>("AddressCOMport", p);
    DevNum = NamedSpin("DevNum", p, 0, 255, 1);
    BtnParamCOM = Named<QPushButton>("BtnParamCOM", p);
    BtnParamCOM->setText(QStringLiteral("Параметры"));
    pg->addWidget(NamedLabel("LabelAddressCOMport", "Адрес порта", p), 0, 0);
    pg->addWidget(AddressCOMport, 0, 1);
    pg->addWidget(NamedLabel("LabelDevNum", "Адрес прибора в сети", p), 1, 0);
    pg->addWidget(DevNum, 1, 1);
    pg->addWidget(BtnParamCOM, 2, 1);
    pg->setRowStretch(3, 1);
}

void TNDAForm::buildEthernetPage(QWidget *p)
{
    auto *pg = new QGridLayout(p);
    RzEdit_Eth_IP = Named<QLineEdit>("RzEdit_Eth_IP", p);
    // Digits, dots and blanks only: the blanks go when the address is taken.
    RzEdit_Eth_IP->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9. ]{0,32}")), RzEdit_Eth_IP));
    // Value() is empty for text outside 1..65535, which is how Create and Result test the port.
    RzEdit_Eth_Port = Named<WholeLineField>("RzEdit_Eth_Port", 1, 65535, p);
    RzEditSpin_Eth_Net = NamedSpin("RzEditSpin_Eth_Net", p, 0, 255, 1);
    pg->addWidget(NamedLabel("LabelEthIP", "IP Адрес", p), 0, 0);
    pg->addWidget(RzEdit_Eth_IP, 0, 1);
    pg->addWidget(NamedLabel("LabelEthPort", "Порт", p), 1, 0);
    pg->addWidget(RzEdit_Eth_Port, 1, 1);
    pg->addWidget(NamedLabel("LabelEthNet", "Адрес прибора в сети", p), 2, 0);
    pg->addWidget(RzEditSpin_Eth_Net, 2, 1);
    pg->setRowStretch(3, 1);
}

void TNDAForm::buildFilePage(QWidget *p)
{
    auto *pg = new QGridLayout(p);
    File_PathData = Named<QLineEdit>("File_PathData", p);
    QAction *browse = File_PathData->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("File_PathDataButton"));
    browse->setProperty("zarviNoLang", true);
    connect(browse, &QAction::triggered, this, &TNDAForm::File_PathDataButtonClick);
    pg->addWidget(NamedLabel("LabelPathData", "Путь к данным ", p), 0, 0);
    pg->addWidget(File_PathData, 1, 0);
    pg->setRowStretch(2, 1);
}

void TNDAForm::buildFtpPage(QWidget *p)
{
    auto *pg = new QGridLayout(p);
    FTP_IP = Named<QLineEdit>("FTP_IP", p);
    FTP_Path = Named<QLineEdit>("FTP_Path", p);
    FTP_Login = Named<QLineEdit>("FTP_Login", p);
    FTP_Password = Named<QLineEdit>("FTP_Password", p);
    // A secret is not shown in the clear.
    FTP_Password->setEchoMode(QLineEdit::Password);
    pg->addWidget(NamedLabel("LabelFtpServer", "Адрес FTP-сервера", p), 0, 0);
    pg->addWidget(FTP_IP, 0, 1);
    pg->addWidget(NamedLabel("LabelFtpPath", "Путь к данным", p), 1, 0);
    pg->addWidget(FTP_Path, 1, 1);
    pg->addWidget(NamedLabel("LabelFtpLogin", "Имя входа", p), 2, 0);
    pg->addWidget(FTP_Login, 2, 1);
    pg->addWidget(NamedLabel("LabelFtpPassword", "Пароль", p), 3, 0);
    pg->addWidget(FTP_Password, 3, 1);
    pg->setRowStretch(4, 1);
}

void TNDAForm::buildButtons(QVBoxLayout *v)
{
    auto *buttons = new QHBoxLayout;
    RzBitBtn1 = Named<QPushButton>("RzBitBtn1", this);
    RzBitBtn1->setText(QStringLiteral("Создать"));
    // Enter presses Create; Cancel is not made a default.
    RzBitBtn1->setDefault(true);
    RzBitBtn2 = Named<QPushButton>("RzBitBtn2", this);
    RzBitBtn2->setText(QStringLiteral("Отмена"));
    RzBitBtn2->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(RzBitBtn1);
    buttons->addWidget(RzBitBtn2);
    v->addStretch(1);
    v->addLayout(buttons);
}

void TNDAForm::connectSignals()
{
    connect(RzComboBoxTypeConnect, &QComboBox::currentIndexChanged, this, &TNDAForm::RzComboBoxTypeConnectChange);
    connect(TimerRefreshCOM, &QTimer::timeout, this, &TNDAForm::TimerRefreshCOMTimer);
    // The user's choice only (the platform's handlers ran while the box had the focus).
    connect(DevDscr, &QComboBox::activated, this, &TNDAForm::DevDscrChange);
    connect(DevID, &QComboBox::activated, this, &TNDAForm::DevIDChange);
    // textEdited fires only on typing, not when DevDscrChange sets the text, so the two boxes do
    // not drive each other in a loop.
    connect(DevID->lineEdit(), &QLineEdit::textEdited, this, &TNDAForm::DevIDChange);
    // textChanged fires on changes made by code as well, so any change to the serial rewrites the
    // file path.
    connect(DevSerial, &QLineEdit::textChanged, this, &TNDAForm::DevSerialChange);
    connect(BtnParamCOM, &QPushButton::clicked, this, &TNDAForm::BtnParamCOMClick);
    connect(BtnConnectToDevice, &QToolButton::clicked, this, &TNDAForm::BtnConnectToDeviceClick);
    connect(RzBitBtn1, &QPushButton::clicked, this, &TNDAForm::RzBitBtn1Click);
    // Ending with 2 makes Execute return no fields, since only 1 counts as Create.
    connect(RzBitBtn2, &QPushButton::clicked, this, [this] { done(2); });
}

// The worker thread captures this, so it is joined before the dialog goes.
TNDAForm::~TNDAForm()
{
    if (worker_.joinable())
        worker_.join();
}

int TNDAForm::ExecuteAdd()
{
    RzComboBoxTypeConnect->setCurrentIndex(ConnectKindIndex(ConnectKind::Serial));
    RzPageControlConnect->setCurrentIndex(ConnectKindIndex(ConnectKind::Serial));
    TimerRefreshCOM->start();
    BtnConnectToDevice->setEnabled(true);

    DeviceTypeIds.clear();
    DeviceTypeNames.clear();
    DevID->clear();
    DevDscr->clear();
    // If the query cannot be made or fails, both lists stay empty. Ids and names are appended in
    // pairs, so one index links them.
    if (auto q = TheDatabase.NewDescrQuery(); q && q->Query(QStringLiteral("select ID_DEVICE,DEVDESCR from DEVICES ORDER BY ID_DEVICE ASC"))) {
        while (q->Fetch()) {
            DeviceTypeIds << QString::number(q->AsInt(0));
            DeviceTypeNames << TrimRight(q->AsText(1));
        }
    }
    DevID->addItems(DeviceTypeIds);
    DevDscr->addItems(DeviceTypeNames);
    // Only the name box's model is sorted. The lists keep the query's order, so lookups between
    // the boxes go by text, not by box index.
    DevDscr->model()->sort(0);
    // The id box is filled but shows no text until a type is chosen or typed.
    DevID->setEditText(QString());

    DevWtInt->setValue(500);
    DevRqstInt->setValue(60);
    DevNum->setValue(1);
    RzEdit_Eth_IP->setText(kDefaultIp);
    RzEdit_Eth_Port->setText(QStringLiteral("502"));
    RzEditSpin_Eth_Net->setValue(1);
    FTP_Path->setText(QStringLiteral("GSM_LOGGER"));
    // The port list is filled at once instead of waiting 3 s for the first tick, and then the
    // first port is chosen.
    TimerRefreshCOMTimer();
    AddressCOMport->setCurrentIndex(AddressCOMport->count() > 0 ? 0 : -1);
    // No type is chosen, so Create will ask for one.
    DevDscr->setCurrentIndex(-1);
    return exec();
}

std::optional<TNDAForm::Fields> TNDAForm::Execute(PanelHost *host, QWidget *owner)
{
    TNDAForm dlg(host, owner);
    if (dlg.ExecuteAdd() != 1)
        return std::nullopt;
    return dlg.Result();
}

TNDAForm::Fields TNDAForm::Result() const
{
    Fields f;
    f.ConnectType = ChosenConnectKind(RzComboBoxTypeConnect);
    // The bus address comes from the chosen kind's own page; file, FTP and demo get 0.
    f.BusAddress = f.ConnectType == ConnectKind::Serial     ? DevNum->value()
                   : f.ConnectType == ConnectKind::Ethernet ? RzEditSpin_Eth_Net->value()
                                                            : 0;
    // A text that is not a number gives 0.
    f.TypeId = DevID->currentText().trimmed().toInt();
    f.Name = EditName->text();
    f.Description = RzEdit1->text();
    f.Serial = DevSerial->text();
    f.RequestInterval = DevRqstInt->value();
    f.WaitInterval = DevWtInt->value();
    f.Port = AddressCOMport->currentText();
    f.EthIp = StripBlanks(RzEdit_Eth_IP->text());
    const std::optional<int> port = RzEdit_Eth_Port->Value();
    // A port that is not valid is kept as typed.
    f.EthPort = port ? QString::number(*port) : RzEdit_Eth_Port->text();
    f.FilePath = File_PathData->text();
    f.FtpIp = FTP_IP->text();
    f.FtpLogin = FTP_Login->text();
    f.FtpPassword = FTP_Password->text();
    f.FtpPath = FTP_Path->text();
    return f;
}

// The page follows the kind, and the port timer runs only for bus-line kinds. The connect button
// is enabled only for a bus line when no identification runs.
void TNDAForm::RzComboBoxTypeConnectChange()
{
    const ConnectKind kind = ChosenConnectKind(RzComboBoxTypeConnect);
    RzPageControlConnect->setCurrentIndex(ConnectKindIndex(kind));
    const bool line = IsModbusLine(kind);
    if (line)
        TimerRefreshCOM->start();
    else
        TimerRefreshCOM->stop();
    BtnConnectToDevice->setEnabled(line && !identifying_);
}

void TNDAForm::TimerRefreshCOMTimer()
{
    const QString current = AddressCOMport->currentText();
    AddressCOMport->clear();
    if (host_)
        AddressCOMport->addItems(host_->PresentPorts());
    // The port chosen stays chosen while it is present.
    AddressCOMport->setCurrentIndex(AddressCOMport->findText(current));
}

void TNDAForm::DevDscrChange()
{
    // indexOf takes the first match, so of two types with one name, the first one's id is shown.
    const int i = DeviceTypeNames.indexOf(DevDscr->currentText());
    if (i >= 0 && i < DeviceTypeIds.size())
        DevID->setEditText(DeviceTypeIds.at(i));
}

void TNDAForm::DevIDChange()
{
    // The typed id is trimmed, so " 12 " finds 12. An unknown id leaves the name box as it is.
    const int i = DeviceTypeIds.indexOf(DevID->currentText().trimmed());
    if (i < 0 || i >= DeviceTypeNames.size())
        return;
    const int item = DevDscr->findText(DeviceTypeNames.at(i));
    if (item >= 0)
        DevDscr->setCurrentIndex(item);
}

void TNDAForm::DevSerialChange()
{
    // A plain file name inside the Import folder, whatever the serial number holds.
    File_PathData->setText(PathInside(ImportDir, TrimRight(DevSerial->text()) + QStringLiteral(".txt")));
}

void TNDAForm::File_PathDataButtonClick()
{
    if (!PickDataFile)
        return;
    // The picker proposes a file named after the serial number, inside the Import folder.
    const QString file = PickDataFile(ImportDir, PlainFileName(TrimRight(DevSerial->text())));
    if (!file.isEmpty())
        File_PathData->setText(file);
}

void TNDAForm::BtnParamCOMClick()
{
    // BtnParamCOMClick needs a chosen port. The timer stops while the port dialog is open, so the
    // list and its chosen text are not rebuilt under it.
    if (AddressCOMport->currentText().isEmpty()) {
        errorBox(kNdaSection, "MsgNoPortSelected", "Не выбран порт");
        return;
    }
    TimerRefreshCOM->stop();
    int n = -1;
    // A name that is not a COM name, or no host, leaves record null, and then nothing opens.
    lCP *record = ParseComName(AddressCOMport->currentText(), n) && host_ ? host_->PortRecord(n) : nullptr;
    if (record) {
        record->Reload(SettingsIniPath);
        // The dialog's settings reach the line without the window waiting for it.
        if (EditPort && EditPort(record))
            record->SaveSettings(SettingsIniPath);
    }
    TimerRefreshCOM->start();
}

void TNDAForm::RzBitBtn1Click()
{
    // Numbers still being typed are committed before any value is read.
    FinishTypedNumbers(this);
    // Every problem is collected and shown in one box, separated by blank lines; an empty name and
    // a zero period, for example, give two paragraphs.
    QStringList texts;
    auto add = [&](const char *key, const char *def) { texts << LangText(kNdaSection, QString::fromLatin1(key), QString::fromUtf8(def)); };
    if (EditName->text().isEmpty())
        add("MsgDeviceNameIsNull", "Не указано название прибора");
    if (DevDscr->currentIndex() < 0)
        add("MsgDeviceNotSelected", "Не выбран тип прибора");
    if (DevRqstInt->value() == 0)
        add("MsgNoPeriodSpecified", "Не задан период опроса");
    if (DevWtInt->value() == 0)
        add("MsgNoWaitingTime", "Не указано время ожидания ответа от прибора");
    int n = 0;
    const ConnectKind kind = ChosenConnectKind(RzComboBoxTypeConnect);
    // Only the serial kind needs a COM name here; the Ethernet port is checked below.
    if (kind == ConnectKind::Serial && !ParseComName(AddressCOMport->currentText(), n))
        add("MsgTheCOMportNotSelected", "Не выбран COM-порт к которому подключен прибор");
    // The type id becomes the device's key into the descriptions: a positive number.
    bool idOk = false;
    const int id = DevID->currentText().trimmed().toInt(&idOk);
    // Checked only when a type is chosen, since the missing type has its own message. "-3" and
    // "abc" fail, while " 12 " passes.
    if (DevDscr->currentIndex() >= 0 && (!idOk || id <= 0))
        add("MsgWrongDeviceId", "Идентификатор прибора должен быть положительным числом");
    if (kind == ConnectKind::Ethernet && !RzEdit_Eth_Port->Value())
        add("MsgWrongPort", "Порт должен быть числом от 1 до 65535");
    if (!texts.isEmpty()) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     texts.join(QStringLiteral("\n\n")));
        return;
    }
    done(1);
}

// Busy disables the buttons, the kind, the pages and the port settings. Clearing busy runs the
// kind change again, which sets the connect button and the timer for the current kind.
void TNDAForm::setBusy(bool busy)
{
    identifying_ = busy;
    for (QWidget *w : std::initializer_list<QWidget *>{BtnConnectToDevice, RzBitBtn1, RzBitBtn2, RzComboBoxTypeConnect,
                                                       RzPageControlConnect, BtnParamCOM})
        w->setEnabled(!busy);
    if (!busy)
        RzComboBoxTypeConnectChange();
}

void TNDAForm::BtnConnectToDeviceClick()
{
    if (identifying_)
        return;
    // The tool button takes no focus: an address or port typed is still being edited.
    FinishTypedNumbers(this);
    // No identification while polling runs.
    if (host_ && host_->PollingRuns()) {
        errorBox(kNdaSection, "MsgParameter", "Считывание параметров прибора не доступно в автоматическом опросе",
                 MsgBox::Information, "MsgAttention", "Внимание");
        return;
    }
    auto openFailed = [] {
        errorBox(kComSection, "MsgErrorOpenCOMport", "Ошибка открытия порта");
    };
    // What the thread needs, taken here: it touches no widget.
    IdentifyLine line;
    if (ChosenConnectKind(RzComboBoxTypeConnect) == ConnectKind::Serial) {
        int n = -1;
        lCP *record = ParseComName(AddressCOMport->currentText().trimmed(), n) && host_ ? host_->PortRecord(n) : nullptr;
        // A port name that does not parse, no host, or no record shows the open error and starts
        // nothing.
        if (!record) {
            openFailed();
            return;
        }
        ModbusLineParams p;
        record->Reload(SettingsIniPath);
        // A line the library cannot make as set is refused with the open error.
        if (!record->LineParams(p)) {
            openFailed();
            return;
        }
        line.slave = DevNum->value();
        line.record = record;
    } else {
        // libmodbus takes a char pointer, so the address is kept as bytes in line, which the
        // thread gets as its own copy.
        line.address = StripBlanks(RzEdit_Eth_IP->text()).toLatin1();
        // An invalid port becomes 0.
        line.port = RzEdit_Eth_Port->Value().value_or(0);
        line.slave = RzEditSpin_Eth_Net->value();
    }
    setBusy(true);
    // A finished earlier thread is joined first, since assigning over a joinable std::thread ends
    // the program.
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread([this, line] {
        Outcome out;
        // Nothing thrown leaves the thread: the dialog says the identification failed.
        if (RunCaught("The new-device dialog's identification", [&] { out = identify(line); }))
            out.kind = Outcome::Failed;
        // The outcome goes back through gate_ to identified, which then runs outside the worker.
        gate_.Post([this, out] { identified(out); });
    });
}

// Reads two holding registers from address 0, with up to 4 tries, and takes the first register as
// the type id; registers {37, x}, for example, give id 37. When no read succeeds, the kind stays
// NoAnswer.
TNDAForm::Outcome TNDAForm::identify(const IdentifyLine &line)
{
    Outcome out;
    auto ask = [&out](const std::function<bool(uint16_t *)> &read) {
        out.kind = Outcome::NoAnswer;
        for (int i = 0; i < kIdentifyTries; ++i) {
            uint16_t regs[2] = {};
            if (read(regs)) {
                out.kind = Outcome::Read;
                out.id = regs[0];
                return;
            }
        }
    };
    if (line.record) {
        // The line is held for the whole identification (polling is stopped, but the
        // scheme refresh and other links may want the port) and opened through its
        // record, as polling opens it: a line another program holds is refused, and a
        // late answer is read away before each request.
        LineHold hold(*line.record);
        line.record->CloseContext();  // opened again with the settings just read
        if (line.record->OpenContext()) {
            // The time-out is given in milliseconds: 50000 / 1000 = 50.
            PortLink link(line.record, line.slave, kIdentifyTimeoutUs / 1000);
            ask([&link](uint16_t *regs) {
                return link.Dialogue([regs](modbus_t *ctx) { return modbus_read_registers(ctx, 0, 2, regs) == 2; });
            });
        }
        line.record->CloseContext();
    } else if (modbus_t *ctx = modbus_new_tcp(line.address.constData(), line.port)) {
        if (modbus_set_slave(ctx, line.slave) == 0 && modbus_connect(ctx) == 0) {
            modbus_set_response_timeout(ctx, 0, kIdentifyTimeoutUs);
            ask([ctx](uint16_t *regs) {
                if (modbus_read_registers(ctx, 0, 2, regs) == 2)
                    return true;
                modbus_flush(ctx);
                return false;
            });
            modbus_close(ctx);
        }
        modbus_free(ctx);
    }
    return out;
}

// Runs on the window's thread. It joins the worker, which has finished or is about to once it has
// posted, clears busy and shows the outcome.
void TNDAForm::identified(Outcome outcome)
{
    if (worker_.joinable())
        worker_.join();
    setBusy(false);
    switch (outcome.kind) {
    case Outcome::OpenFailed:
        errorBox(kComSection, "MsgErrorOpenCOMport", "Ошибка открытия порта");
        break;
    case Outcome::NoAnswer:
        errorBox(kComSection, "MsgPacketError", "Не удалось считать параметры. Прибор не отвечает");
        break;
    case Outcome::Failed:
        errorBox(kNdaSection, "MsgToolWorkFailed", "Обмен с прибором прерван ошибкой программы; подробности в журнале");
        break;
    case Outcome::Read: {
        const QString id = QString::number(outcome.id);
        // The id read is shown even when no known type has it.
        DevID->setEditText(id);
        const int i = DeviceTypeIds.indexOf(id);
        if (i < 0) {
            errorBox(kComSection, "MsgDevNotFound", "Найден прибор с отсутствующим описателем");
        } else {
            const int item = DevDscr->findText(DeviceTypeNames.at(i));
            if (item >= 0)
                DevDscr->setCurrentIndex(item);
        }
        break;
    }
    }
}

// Escape does nothing while an identification runs.
void TNDAForm::reject()
{
    // An identification holds the line: the dialog waits for its outcome.
    if (identifying_)
        return;
    done(2);
}

void TNDAForm::closeEvent(QCloseEvent *event)
{
    // Closing from the title bar is ignored too while identifying.
    if (identifying_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

#include "moc_NewDeviceAddForm.cpp"
