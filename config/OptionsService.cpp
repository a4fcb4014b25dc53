// The options window's pages that do more than hold settings: the serial port list with
// the serial-line dialog, the error-code table of the measurement database, and the
// test e-mail and SMS; also the page change that drives them.

#include "config/COM_settings_frm.h"
#include "config/OptionsFrm.h"
#include "config/OptionsText.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/SendEmail.h"
#include "core/SendSMS.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/SerialProbe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// comNumber matches this prefix without regard to case, so "com3" and "COM3" both count. The port
// number is read from the text after these three letters.
const QString kComPattern = QStringLiteral("COM");
// The description columns the page may show, by language suffix: names from this list only.
const char *const kDescriptionColumns[] = {"DESCRIPTION", "DESCRIPTION_RU", "DESCRIPTION_UA", "DESCRIPTION_EN"};

// "COM%d": the number, or -1.
int comNumber(const QString &text)
{
    // Blanks around the name are dropped first. Traced: " COM12 " gives 12; "COM7" gives 7; "COMx"
    // fails toInt and gives -1; "COM-2" parses as -2, fails the n >= 0 check and also gives -1.
    const QString t = text.trimmed();
    if (!t.startsWith(kComPattern, Qt::CaseInsensitive))
        return -1;
    bool ok = false;
    const int n = t.mid(3).toInt(&ok);
    return ok && n >= 0 ? n : -1;
}

// Builds one flat navigator button for the error-code page. The button shows a symbol instead of
// words and has the zarviNoLang property set to true.
QToolButton *navButton(QWidget *parent, const char *name, const QString &symbol)
{
    auto *b = Named<QToolButton>(name, parent);
    b->setText(symbol);
    b->setProperty("zarviNoLang", true);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

// Builds the four service pages and installs the default port probe. The probe's state is returned
// as a plain int so that tests can put a lambda in PortProbe that needs no serial hardware.
void TAppOptions::buildServicePages()
{
    buildErrorCodesPage();
    buildPortsPage();
    buildEmailPage();
    buildSmsPage();
    // TimerRefreshCOMTimer compares this int result with SerialProbe::State::Free. Any other state
    // shows the port as busy.
    PortProbe = [](const QString &path) { return int(SerialProbe::Probe(path)); };
}

// The error-code table with its navigator (move, insert, delete, edit, post, cancel, refresh).
void TAppOptions::buildErrorCodesPage()
{
    TabSheetError = Named<QWidget>("TabSheetError", this);
    auto *v = new QVBoxLayout(TabSheetError);
    DBGridErrorCode = Named<QTableWidget>("DBGridErrorCode", TabSheetError);
    DBGridErrorCode->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridErrorCode->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridErrorCode->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: #808080; }"));
    DBGridErrorCode->verticalHeader()->hide();
    v->addWidget(DBGridErrorCode, 1);
    DBNavigator1 = Named<QWidget>("DBNavigator1", TabSheetError);
    auto *h = new QHBoxLayout(DBNavigator1);
    h->setContentsMargins(0, 0, 0, 0);
    // move clamps the target into 0..rows-1 and keeps the current column, or uses column 0 when
    // none is current (-1). With no rows it does nothing. Example: with 5 rows and row 4 current,
    // Next calls move(5), which is clamped to 4, so the selection stays put.
    const auto move = [this](int to) {
        const int rows = DBGridErrorCode->rowCount();
        if (rows == 0)
            return;
        DBGridErrorCode->setCurrentCell(std::clamp(to, 0, rows - 1), std::max(0, DBGridErrorCode->currentColumn()));
    };
    // Each entry holds the button's object name, its symbol and its action. The loop below lays
    // the buttons out left to right in this order.
    const std::tuple<const char *, QString, std::function<void()>> buttons[] = {
        {"NavFirst", QStringLiteral("|◀"), [move] { move(0); }},
        {"NavPrior", QStringLiteral("◀"), [this, move] { move(DBGridErrorCode->currentRow() - 1); }},
        {"NavNext", QStringLiteral("▶"), [this, move] { move(DBGridErrorCode->currentRow() + 1); }},
        {"NavLast", QStringLiteral("▶|"), [this, move] { move(DBGridErrorCode->rowCount() - 1); }},
        {"NavInsert", QStringLiteral("+"), [this] { insertErrorRow(); }},
        {"NavDelete", QStringLiteral("−"), [this] { deleteErrorRow(); }},
        {"NavEdit", QStringLiteral("✎"), [this] {
             // The editor opens only when the current cell holds an item. A cell without one has
             // no item to edit.
             if (QTableWidgetItem *item = DBGridErrorCode->currentItem())
                 DBGridErrorCode->editItem(item);
         }},
        {"NavPost", QStringLiteral("✔"), [this] { PostErrorRow(); }},
        {"NavCancel", QStringLiteral("✖"), [this] { CancelErrorRow(); }},
        {"NavRefresh", QStringLiteral("↻"), [this] {
             // Refresh posts a pending row first. When that post fails, the reload is skipped so
             // the typed row stays on screen instead of being wiped by LoadErrorCodes.
             if (!ErrorEditPending || PostErrorRow())
                 LoadErrorCodes();
         }},
    };
    for (const auto &[name, symbol, action] : buttons) {
        QToolButton *b = navButton(DBNavigator1, name, symbol);
        connect(b, &QToolButton::clicked, this, action);
        h->addWidget(b);
    }
    h->addStretch(1);
    v->addWidget(DBNavigator1);
    // A cell change starts or continues a row's edit. Fills made by the code run under signal
    // blockers so they do not count as edits.
    connect(DBGridErrorCode, &QTableWidget::cellChanged, this, &TAppOptions::errorCellChanged);
    // Moving between cells of one row keeps the edit open. Only a change to another row posts the
    // row that was left.
    connect(DBGridErrorCode, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous)
            errorRowLeft(previous);
    });
}

void TAppOptions::buildPortsPage()
{
    TabSheetPorts = Named<QWidget>("TabSheetPorts", this);
    auto *v = new QVBoxLayout(TabSheetPorts);
    v->addWidget(NamedLabel("LabelPortList", "Доступные СОМ-порты", TabSheetPorts));
    PortList = Named<QListWidget>("PortList", TabSheetPorts);
    // Four columns of names.
    PortList->setFlow(QListView::LeftToRight);
    PortList->setWrapping(true);
    PortList->setResizeMode(QListView::Adjust);
    PortList->setUniformItemSizes(true);
    // Each name gets a 100-pixel grid cell. The minimum width is four cells plus the frame on both
    // sides plus 24 pixels. For example, a frame width of 1 gives 426 pixels.
    PortList->setGridSize(QSize(100, 24));
    PortList->setMinimumWidth(4 * 100 + 2 * PortList->frameWidth() + 24);
    v->addWidget(PortList, 1);
    auto *h = new QHBoxLayout;
    BtnParamCOM = Named<QPushButton>("BtnParamCOM", TabSheetPorts);
    BtnParamCOM->setText(QStringLiteral("Параметры"));
    BtnParamCOM->setToolTip(QStringLiteral("Параметры СОМ-порта"));
    h->addStretch(1);
    h->addWidget(BtnParamCOM);
    v->addLayout(h);
    // The timer polls every 3 seconds, but only while the Ports page is shown. TabSheetPortsShow
    // starts it and TabSheetPortsHide stops it.
    TimerRefreshCOM = new QTimer(this);
    TimerRefreshCOM->setObjectName(QStringLiteral("TimerRefreshCOM"));
    TimerRefreshCOM->setInterval(3000);
    connect(TimerRefreshCOM, &QTimer::timeout, this, &TAppOptions::TimerRefreshCOMTimer);
    // The Parameters button and a double click on a name both open the serial-line settings of the
    // current port.
    connect(BtnParamCOM, &QPushButton::clicked, this, &TAppOptions::PortListDblClick);
    connect(PortList, &QListWidget::itemDoubleClicked, this, &TAppOptions::PortListDblClick);
}

// The mail account and a test letter.
void TAppOptions::buildEmailPage()
{
    TabSheetEmail = Named<QWidget>("TabSheetEmail", this);
    auto *v = new QVBoxLayout(TabSheetEmail);
    auto *account = new QGridLayout;
    eSMTP = Named<QLineEdit>("eSMTP", TabSheetEmail);
    ePort = NamedSpin("ePort", TabSheetEmail, 1, 65535, 25);
    eSender = Named<QLineEdit>("eSender", TabSheetEmail);
    eUser = Named<QLineEdit>("eUser", TabSheetEmail);
    ePassword = Named<QLineEdit>("ePassword", TabSheetEmail);
    // Password echo mode hides the typed text. The style sheet chooses the character drawn in its
    // place.
    ePassword->setEchoMode(QLineEdit::Password);
    ePassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    eSSL = NamedCheck("eSSL", "SSL", TabSheetEmail);
    // labels and fields are paired by index. The loop fills rows 0 to 4, and the SSL box goes on
    // row 5 under the fields.
    const std::pair<const char *, const char *> labels[] = {
        {"LabelSMTP", "SMTP-сервер"}, {"LabelEmailPort", "Порт"}, {"LabelSender", "Адрес отправителя"},
        {"LabelUser", "Имя пользователя"}, {"LabelPassword", "Пароль"}};
    QWidget *fields[] = {eSMTP, ePort, eSender, eUser, ePassword};
    for (int i = 0; i < 5; ++i) {
        account->addWidget(NamedLabel(labels[i].first, labels[i].second, TabSheetEmail), i, 0);
        account->addWidget(fields[i], i, 1);
    }
    account->addWidget(eSSL, 5, 1);
    account->setColumnStretch(1, 1);
    v->addLayout(account);
    auto *test = Named<QGroupBox>("GroupBoxTestEmail", TabSheetEmail);
    test->setTitle(QStringLiteral("Отправить тестовое сообщение"));
    auto *tg = new QGridLayout(test);
    eRecipient = Named<QLineEdit>("eRecipient", test);
    eSubjects = Named<QLineEdit>("eSubjects", test);
    eLetter = Named<QPlainTextEdit>("eLetter", test);
    btnSenTestEmail = Named<QPushButton>("btnSenTestEmail", test);
    btnSenTestEmail->setText(QStringLiteral("Отправить"));
    tg->addWidget(NamedLabel("LabelRecipient", "Получатель", test), 0, 0);
    tg->addWidget(eRecipient, 0, 1);
    tg->addWidget(NamedLabel("LabelSubjects", "Тема письма", test), 1, 0);
    tg->addWidget(eSubjects, 1, 1);
    tg->addWidget(NamedLabel("LabelLetter", "Сообщение", test), 2, 0, Qt::AlignTop);
    tg->addWidget(eLetter, 2, 1);
    tg->addWidget(btnSenTestEmail, 3, 1, Qt::AlignRight);
    tg->setColumnStretch(1, 1);
    v->addWidget(test, 1);
    connect(btnSenTestEmail, &QPushButton::clicked, this, &TAppOptions::btnSenTestEmailClick);
}

// The modem's port and a test message.
void TAppOptions::buildSmsPage()
{
    TabSheetSMS = Named<QWidget>("TabSheetSMS", this);
    auto *v = new QVBoxLayout(TabSheetSMS);
    auto *modem = new QGridLayout;
    AddressCOMportSMS = Named<QComboBox>("AddressCOMportSMS", TabSheetSMS);
    // The window watches the combo box's events so that eventFilter can refill its port list just
    // before the list opens.
    AddressCOMportSMS->installEventFilter(this);
    // The modem time-out accepts 1 to 99999999 and starts at 100.
    TimeOutCOMportSMS = NamedSpin("TimeOutCOMportSMS", TabSheetSMS, 1, 99999999, 100);
    modem->addWidget(NamedLabel("LabelAddressCOMportSMS", "Адрес порта модема", TabSheetSMS), 0, 0);
    modem->addWidget(AddressCOMportSMS, 0, 1);
    modem->addWidget(NamedLabel("LabelTimeOutCOMportSMS", "Время ожидания", TabSheetSMS), 1, 0);
    modem->addWidget(TimeOutCOMportSMS, 1, 1);
    modem->setColumnStretch(1, 1);
    v->addLayout(modem);
    auto *test = Named<QGroupBox>("GroupBoxTestSMS", TabSheetSMS);
    test->setTitle(QStringLiteral("Отправить тестовое сообщение"));
    auto *tg = new QGridLayout(test);
    EditAlarmSMS = Named<QLineEdit>("EditAlarmSMS", test);
    // The input mask shapes the recipient number. RzBitBtnTestSMSClick reads it back through
    // SmsText.
    EditAlarmSMS->setInputMask(kSmsMask);
    BodySMS = Named<QLineEdit>("BodySMS", test);
    RzBitBtnTestSMS = Named<QPushButton>("RzBitBtnTestSMS", test);
    RzBitBtnTestSMS->setText(QStringLiteral("Отправить"));
    tg->addWidget(NamedLabel("LabelEditAlarmSMS", "Получатель", test), 0, 0);
    tg->addWidget(EditAlarmSMS, 0, 1);
    tg->addWidget(NamedLabel("LabelBodySMS", "Сообщение (49 символов)", test), 1, 0);
    tg->addWidget(BodySMS, 1, 1);
    tg->addWidget(RzBitBtnTestSMS, 2, 1, Qt::AlignRight);
    tg->setColumnStretch(1, 1);
    v->addWidget(test);
    v->addStretch(1);
    connect(RzBitBtnTestSMS, &QPushButton::clicked, this, &TAppOptions::RzBitBtnTestSMSClick);
}

// The list is refilled on a mouse press and on F4, Space or Alt+Down, the keys that open a combo
// list. The event is then passed to the base filter rather than consumed, so the list still opens,
// now with fresh items.
bool TAppOptions::eventFilter(QObject *watched, QEvent *event)
{
    // The modem's port list is filled anew whenever it is opened.
    if (watched == AddressCOMportSMS) {
        if (event->type() == QEvent::MouseButtonPress)
            AddressCOMportSMSDropDown();
        else if (event->type() == QEvent::KeyPress) {
            const auto *k = static_cast<QKeyEvent *>(event);
            if (k->key() == Qt::Key_F4 || k->key() == Qt::Key_Space
                || (k->key() == Qt::Key_Down && (k->modifiers() & Qt::AltModifier)))
                AddressCOMportSMSDropDown();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- page change ------------------------------------------------------------------------

void TAppOptions::RzPageControl1Change(int index)
{
    // Every page change tears down the error page first, which posts its pending row. The port
    // timer runs only on the Ports page, and the copy list is refreshed on every change. When the
    // error page is entered, it is torn down and then reloaded, in that order.
    QWidget *page = RzPageControl1->widget(index);
    TabSheetErrorHide();
    if (page == TabSheetPorts)
        TabSheetPortsShow();
    else
        TabSheetPortsHide();
    RefreshBackupList();
    if (page == TabSheetError)
        LoadErrorCodes();
}

// ---- serial ports -----------------------------------------------------------------------

void TAppOptions::TabSheetPortsShow()
{
    // The list is filled at once instead of waiting for the first 3-second tick, and the timer
    // then keeps it current.
    TimerRefreshCOMTimer();
    TimerRefreshCOM->start();
}

void TAppOptions::TabSheetPortsHide() { TimerRefreshCOM->stop(); }

void TAppOptions::TimerRefreshCOMTimer()
{
    // Names are trimmed so they match the trimmed texts of the list. With no host the present list
    // is empty, so the removal loop clears every entry.
    QStringList present;
    for (const QString &name : host_ ? host_->PresentPorts() : QStringList())
        present << name.trimmed();
    // Only names not yet listed are added. Entries already listed keep their check state, and new
    // ones start unchecked.
    for (const QString &name : present) {
        bool listed = false;
        for (int i = 0; i < PortList->count() && !listed; ++i)
            listed = PortList->item(i)->text().trimmed() == name;
        if (listed)
            continue;
        auto *item = new QListWidgetItem(name, PortList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // The loop runs backwards so that takeItem does not shift indices still to be visited.
    // takeItem hands the item back, and delete frees it.
    for (int i = PortList->count() - 1; i >= 0; --i)
        if (!present.contains(PortList->item(i)->text().trimmed()))
            delete PortList->takeItem(i);

    // The lookup ignores case and blanks, so a device whose port is "com3" checks the entry
    // "COM3".
    const auto item = [this](const QString &name) -> QListWidgetItem * {
        for (int i = 0; i < PortList->count(); ++i)
            if (PortList->item(i)->text().trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0)
                return PortList->item(i);
        return nullptr;
    };
    // Every port used by a serial device of the dispatcher is checked. This runs only when the
    // host has a root domain and a dispatcher.
    if (host_ && host_->RootDomain() && host_->Dispatcher())
        for (const auto &device : host_->Dispatcher()->Devices)
            if (device->ConnectionKind == ConnectKind::Serial)
                if (QListWidgetItem *entry = item(device->PortName))
                    entry->setCheckState(Qt::Checked);

    // Checked entries are left as they are, and names that are not COM<n> are never probed. The
    // states that result: checked means used by a device or held open here; partially checked
    // means the probe found the port not free; unchecked means free.
    for (int i = 0; i < PortList->count(); ++i) {
        QListWidgetItem *entry = PortList->item(i);
        const int n = comNumber(entry->text());
        if (entry->checkState() == Qt::Checked || n < 0)
            continue;
        // A line this program holds open is in use: it is not opened again to find out.
        lCP *record = host_ ? host_->PortRecord(n) : nullptr;
        // A port record of this program that is open marks the port in use without touching the
        // line.
        if (record && record->Opened) {
            entry->setCheckState(Qt::Checked);
            continue;
        }
        // The probe gets the device path built from the settings file and the trimmed port name.
        // Only the Free state leaves the entry unchecked.
        const int state = PortProbe(ComPortDevicePath(SettingsIniPath, entry->text().trimmed()));
        entry->setCheckState(state == int(SerialProbe::State::Free) ? Qt::Unchecked : Qt::PartiallyChecked);
    }
}

void TAppOptions::PortListDblClick()
{
    const QListWidgetItem *current = PortList->currentItem();
    const QString text = current ? current->text().trimmed() : QString();
    // An empty selection, or a current name of "0", is refused with an error box before anything
    // else happens.
    if (text.isEmpty() || text == QLatin1String("0")) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"), OptText("MsgNoPortSelected", "Порт не выбран"));
        return;
    }
    // The refresh timer is paused while the port dialog is open, so a tick cannot remove or
    // re-check the entry being edited. It restarts only if it was running before.
    const bool wasRunning = TimerRefreshCOM->isActive();
    TimerRefreshCOM->stop();
    const int n = comNumber(text);
    // Only COM<n> names that have a port record open the dialog.
    if (n >= 0 && host_)
        if (lCP *record = host_->PortRecord(n))
            EditPortSettings(record, this);
    if (wasRunning)
        TimerRefreshCOM->start();
    // Unsaved changes are marked after the dialog whatever its result.
    ApplyAndNoRestart();
}

void TAppOptions::AddressCOMportSMSDropDown()
{
    const QString current = AddressCOMportSMS->currentText();
    // The blocker stops clearing and refilling from emitting change signals, so merely opening the
    // list does not register as an edit.
    const QSignalBlocker block(AddressCOMportSMS);
    AddressCOMportSMS->clear();
    AddressCOMportSMS->addItems(host_ ? host_->PresentPorts() : QStringList());
    // The chosen port stays chosen while it is away: opening the list changes nothing.
    if (!current.isEmpty() && AddressCOMportSMS->findText(current) < 0)
        AddressCOMportSMS->insertItem(0, current);
    // Example: the current port is "COM5" and COM1 and COM3 are present. The list becomes COM5,
    // COM1, COM3 and index 0 stays chosen. An empty current text leaves nothing chosen (-1).
    AddressCOMportSMS->setCurrentIndex(current.isEmpty() ? -1 : AddressCOMportSMS->findText(current));
}

// ---- error codes ------------------------------------------------------------------------

void TAppOptions::TabSheetErrorHide()
{
    // Leaving the page keeps what was typed: the row is posted, not dropped.
    if (ErrorEditPending)
        PostErrorRow();
    // When the post above fails, ErrorEditPending is still set. The transaction is then rolled
    // back and the typed row is dropped.
    if (ErrorEditPending) {
        ErrorCodesTransaction->Rollback();
        ErrorEditPending = false;
    }
    // The transaction is released and the grid emptied with its signals blocked. After this, Apply
    // reflects only the settings edits.
    ErrorCodesTransaction.reset();
    editedErrorRow_ = -1;
    const QSignalBlocker block(DBGridErrorCode);
    DBGridErrorCode->clear();
    DBGridErrorCode->setRowCount(0);
    DBGridErrorCode->setColumnCount(0);
    BtnApply->setEnabled(Unsaved());
}

void TAppOptions::LoadErrorCodes()
{
    // Every reload starts from nothing: an empty grid, no transaction, no pending row. A failure
    // below therefore leaves the page empty.
    const QSignalBlocker block(DBGridErrorCode);
    DBGridErrorCode->clear();
    DBGridErrorCode->setRowCount(0);
    DBGridErrorCode->setColumnCount(0);
    ErrorCodesTransaction.reset();
    ErrorEditPending = false;
    editedErrorRow_ = -1;
    if (!TheDatabase.Connected()) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                     OptText("MsgCanNotConnectToDb", "Нет соединения с базой данных"));
        return;
    }
    FbAttachment *att = TheDatabase.Connection.get();
    // Edits use this transaction, which is started only when a row's edit begins
    // (errorCellChanged). The queries below use a separate read-committed read transaction.
    ErrorCodesTransaction = std::make_unique<FbTransaction>(att, FbTransaction::Kind::ConcurrencyWrite);
    FbTransaction read(att, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(att, &read);
    // This query is prepared only to learn the table's columns. Its rows are never fetched.
    if (!q.Prepare(QStringLiteral("SELECT * FROM ERR_CODES WHERE ERR_CODE = 0"))) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"), q.LastError());
        return;
    }
    QString column;
    // A third column can hold descriptions. The language is read from the settings file. The
    // wanted column name must appear in kDescriptionColumns and exist in the table, because it is
    // spliced into the SQL text. If either check fails, the grid has two columns.
    if (q.ColumnCount() > 2) {
        const QString language =
            IniFile(SettingsIniPath).ReadString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QStringLiteral("Український"));
        const QString wanted = QStringLiteral("DESCRIPTION") + ErrorCodeLanguageSuffix(language);
        for (const char *c : kDescriptionColumns)
            if (wanted == QLatin1String(c) && q.ColumnIndex(wanted) >= 0)
                column = wanted;
    }
    errorDescrColumn_ = column;
    errorColumns_ = column.isEmpty() ? 2 : 3;
    // Example with DESCRIPTION_EN chosen: "SELECT ERR_CODE, DESCRIPTION_SHORT, DESCRIPTION_EN FROM
    // ERR_CODES ORDER BY ERR_CODE".
    const QString sql = QStringLiteral("SELECT ERR_CODE, DESCRIPTION_SHORT") + (column.isEmpty() ? QString() : QStringLiteral(", ") + column)
                        + QStringLiteral(" FROM ERR_CODES ORDER BY ERR_CODE");
    if (!q.Query(sql)) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"), q.LastError());
        return;
    }
    DBGridErrorCode->setColumnCount(errorColumns_);
    QStringList titles{OptText("MsgErrorCode", "Код ошибки"), OptText("MsgShortDescription", "На мониторе")};
    if (errorColumns_ == 3)
        titles << OptText("MsgDescription", "Описание");
    DBGridErrorCode->setHorizontalHeaderLabels(titles);
    const QColor silver(0xC0, 0xC0, 0xC0);
    while (q.Fetch()) {
        const int row = DBGridErrorCode->rowCount();
        DBGridErrorCode->insertRow(row);
        auto *code = new QTableWidgetItem(QString::number(q.AsInt(0)));
        // The stored code is kept in UserRole. PostErrorRow uses it as the WHERE key of its UPDATE
        // even after the shown code has been edited. A row without it is posted as an INSERT.
        code->setData(Qt::UserRole, q.AsInt(0));
        code->setBackground(silver);
        DBGridErrorCode->setItem(row, 0, code);
        // Column c of the grid matches column c of the query, so AsText(1) and AsText(2) are the
        // short and long texts, trimmed.
        for (int c = 1; c < errorColumns_; ++c)
            DBGridErrorCode->setItem(row, c, new QTableWidgetItem(q.AsText(c).trimmed()));
    }
    DBGridErrorCode->setColumnWidth(1, 100);
    if (errorColumns_ == 3)
        DBGridErrorCode->setColumnWidth(2, 350);
    BtnApply->setEnabled(Unsaved());
}

void TAppOptions::errorCellChanged(int row, int)
{
    // Changing another row while one is pending posts that row first. If that post fails, the new
    // change is not tracked.
    if (editedErrorRow_ >= 0 && editedErrorRow_ != row && !PostErrorRow())
        return;
    if (!ErrorCodesTransaction)
        return;
    // The row's edit begins: its transaction starts, the mark goes on.
    if (!ErrorEditPending)
        ErrorCodesTransaction->Start();
    editedErrorRow_ = row;
    ErrorEditPending = true;
    BtnApply->setEnabled(true);
}

void TAppOptions::errorRowLeft(int row)
{
    // Only leaving the row that is being edited posts it. Leaving other rows does nothing.
    if (ErrorEditPending && row == editedErrorRow_)
        PostErrorRow();
}

bool TAppOptions::PostErrorRow()
{
    // With nothing to post the result is true, so callers such as Refresh and insert go ahead.
    if (!ErrorEditPending || !ErrorCodesTransaction || editedErrorRow_ < 0)
        return true;
    const int row = editedErrorRow_;
    const auto text = [this, row](int c) {
        const QTableWidgetItem *item = DBGridErrorCode->item(row, c);
        return item ? item->text().trimmed() : QString();
    };
    const auto fail = [this](const QString &why) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                     OptDetail("MsgErrorRowNotSaved", "Строка кода ошибки не сохранена: ", why));
        return false;
    };
    bool ok = false;
    // The code cell must parse as an integer. For example, "12a" fails with a message and the row
    // stays pending.
    const int code = text(0).toInt(&ok);
    if (!ok)
        return fail(OptText("MsgWrongErrorCode", "код ошибки должен быть целым числом"));
    QTableWidgetItem *codeItem = DBGridErrorCode->item(row, 0);
    const QVariant original = codeItem ? codeItem->data(Qt::UserRole) : QVariant();
    // The parameters follow the placeholder order: code, short text, then the description when
    // there is one, then the original code for an UPDATE.
    FbParams params{int32_t(code), text(1)};
    QString sql;
    if (original.isValid()) {
        // Example: stored code 5, typed code 7, three columns. The SQL is "UPDATE ERR_CODES SET
        // ERR_CODE = ?, DESCRIPTION_SHORT = ?, <column> = ? WHERE ERR_CODE = ?" with parameters
        // (7, short, description, 5).
        sql = QStringLiteral("UPDATE ERR_CODES SET ERR_CODE = ?, DESCRIPTION_SHORT = ?");
        if (errorColumns_ == 3) {
            sql += QStringLiteral(", ") + errorDescrColumn_ + QStringLiteral(" = ?");
            params.push_back(text(2));
        }
        sql += QStringLiteral(" WHERE ERR_CODE = ?");
        params.push_back(int32_t(original.toInt()));
    } else {
        sql = QStringLiteral("INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION_SHORT")
              + (errorColumns_ == 3 ? QStringLiteral(", ") + errorDescrColumn_ : QString()) + QStringLiteral(") VALUES (?, ?")
              + (errorColumns_ == 3 ? QStringLiteral(", ?") : QString()) + QStringLiteral(")");
        if (errorColumns_ == 3)
            params.push_back(text(2));
    }
    {
        FbStatement q(ErrorCodesTransaction->Attachment(), ErrorCodesTransaction.get());
        if (!q.Exec(sql, params))
            return fail(q.LastError());
    }
    // When the commit fails, the transaction is rolled back and restarted, so the row stays
    // pending with its typed values and a later post can try again.
    if (!ErrorCodesTransaction->Commit()) {
        const QString why = ErrorCodesTransaction->LastError();
        ErrorCodesTransaction->Rollback();
        ErrorCodesTransaction->Start();
        return fail(why);
    }
    {
        // setData and setBackground would otherwise fire cellChanged and reopen an edit of the row
        // just posted. The new code becomes the key for later updates.
        const QSignalBlocker block(DBGridErrorCode);
        if (codeItem) {
            codeItem->setData(Qt::UserRole, code);
            codeItem->setBackground(QColor(0xC0, 0xC0, 0xC0));
        }
    }
    ErrorEditPending = false;
    editedErrorRow_ = -1;
    // Posting a row settles the row only: other pages' edits stay marked.
    BtnApply->setEnabled(Unsaved());
    // The program's own table of error codes is reloaded so it sees the posted row.
    TheDatabase.LoadErrorCodes();
    return true;
}

void TAppOptions::CancelErrorRow()
{
    if (!ErrorEditPending)
        return;
    // The rollback and a full reload discard the typed values and show the stored rows again.
    ErrorCodesTransaction->Rollback();
    ErrorEditPending = false;
    LoadErrorCodes();
}

void TAppOptions::insertErrorRow()
{
    // A pending row is posted first. Without a transaction, which happens when the load failed,
    // nothing is inserted.
    if (!ErrorCodesTransaction || (ErrorEditPending && !PostErrorRow()))
        return;
    const QSignalBlocker block(DBGridErrorCode);
    const int row = DBGridErrorCode->rowCount();
    DBGridErrorCode->insertRow(row);
    // Every column gets a blank item so the row can be typed into. The code item has no UserRole,
    // so the row is later posted as an INSERT.
    for (int c = 0; c < DBGridErrorCode->columnCount(); ++c)
        DBGridErrorCode->setItem(row, c, new QTableWidgetItem);
    DBGridErrorCode->item(row, 0)->setBackground(QColor(0xC0, 0xC0, 0xC0));
    // Typing starts the edit of the new row's code.
    DBGridErrorCode->setCurrentCell(row, 0);
    DBGridErrorCode->setFocus();
}

void TAppOptions::deleteErrorRow()
{
    const int row = DBGridErrorCode->currentRow();
    if (!ErrorCodesTransaction || row < 0)
        return;
    // Nothing is deleted until the operator confirms.
    if (MsgBox::Show(MsgBox::Question, MsgBox::OkCancel, CommonText("MsgConfirmation", "Подтверждение"),
                     OptText("MsgDeleteRecord", "Удалить запись?"))
        != MsgBox::IdOk)
        return;
    const QVariant original = DBGridErrorCode->item(row, 0) ? DBGridErrorCode->item(row, 0)->data(Qt::UserRole) : QVariant();
    // Only rows that exist in the table are deleted there, each in its own start and commit. A new
    // row that was never posted is just removed from the grid.
    if (original.isValid()) {
        ErrorCodesTransaction->Start();
        FbStatement q(ErrorCodesTransaction->Attachment(), ErrorCodesTransaction.get());
        if (!q.Exec(QStringLiteral("DELETE FROM ERR_CODES WHERE ERR_CODE = ?"), {int32_t(original.toInt())})
            || !ErrorCodesTransaction->Commit()) {
            // The statement's error is shown when there is one; otherwise the transaction's error
            // is shown.
            const QString why = q.LastError().isEmpty() ? ErrorCodesTransaction->LastError() : q.LastError();
            ErrorCodesTransaction->Rollback();
            MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                         OptDetail("MsgErrorRowNotSaved", "Строка кода ошибки не сохранена: ", why));
            return;
        }
        TheDatabase.LoadErrorCodes();
    }
    // The pending index follows the removal. Deleting the edited row drops its edit. Deleting a
    // row above it shifts the index: for example, edited row 4 with row 2 deleted becomes 3.
    if (row == editedErrorRow_) {
        ErrorEditPending = false;
        editedErrorRow_ = -1;
    } else if (editedErrorRow_ > row) {
        --editedErrorRow_;
    }
    const QSignalBlocker block(DBGridErrorCode);
    DBGridErrorCode->removeRow(row);
    BtnApply->setEnabled(Unsaved());
}

// ---- test messages ----------------------------------------------------------------------

void TAppOptions::btnSenTestEmailClick()
{
    // Only one background work runs at a time, and a click while one is running is ignored.
    if (task_->Running())
        return;
    // Every setting of the window goes first, so the account on the page is the one used;
    // the mark of unsaved changes stays as it was.
    const bool edited = settingsEdited_;
    SaveSettings();
    settingsEdited_ = edited;
    BtnApply->setEnabled(Unsaved());
    const QString recipients = eRecipient->text();
    const QString subject = eSubjects->text();
    // The letter is passed as its lines, split at line breaks.
    const QStringList body = eLetter->toPlainText().split(QLatin1Char('\n'));
    // Recipients, subject and body are copied into the work before it starts, so the work itself
    // reads no widgets.
    const auto sent = runTask(OptText("MsgWorkSend", "Отправка тестового сообщения"),
                              [recipients, subject, body](BackgroundTask::Control &) {
                                  return SendAlarmEmailWait(recipients, subject, body);
                              }, 0, false);
    // Left at the end: the program is going, nothing more is said.
    if (sent.Left)
        return;
    // The result box depends only on the sender's Ok, and a failure shows its error text.
    if (sent.Value.Ok)
        MsgBox::Show(MsgBox::Information, MsgBox::Ok, QStringLiteral("Info"), QStringLiteral("Test message send"));
    else
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("Error"), QStringLiteral("Test message don't send\n") + sent.Value.Error);
}

void TAppOptions::RzBitBtnTestSMSClick()
{
    if (task_->Running())
        return;
    // The message is taken from the page before the work starts, because the work must not touch
    // widgets.
    TSMSMessage message;
    message.Phone = SmsText(EditAlarmSMS);
    message.Text = BodySMS->text();
    struct Sent {
        bool Ok = false;
        QString Why;
    };
    const auto sent = runTask(OptText("MsgWorkSend", "Отправка тестового сообщения"), [message](BackgroundTask::Control &c) {
        // The modem of the saved settings; the page's unsaved values are not used.
        Sent r;
        TGsmSms sms;
        // The modem gets the task's give-up flag, so giving up the work reaches the transfer in
        // progress.
        sms.Abort = c.GiveUpFlag();
        if (!sms.Open()) {
            r.Why = sms.LastError;
            return r;
        }
        r.Ok = sms.Send(message);
        if (!r.Ok)
            r.Why = sms.LastError;
        // The modem is closed only after a successful open; when the open failed, the work returns
        // before this point.
        sms.Close();
        return r;
    }, 0, false);
    if (sent.Left)
        return;
    // sent.Left returns above when the work was left at the end of the program, so these boxes
    // show only for a finished send.
    if (sent.Value.Ok)
        MsgBox::Show(MsgBox::Information, MsgBox::Ok, QStringLiteral("Info"), QStringLiteral("Test message send"));
    else
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("Error"), QStringLiteral("Test message don't send\n") + sent.Value.Why);
}
