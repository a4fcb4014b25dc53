// The options window: construction, the general, dispatcher, monitor and proxy pages,
// loading, saving, Apply and closing. The database page is in OptionsDatabase.cpp, the
// ports, error-code and test-message pages in OptionsService.cpp.

#include "config/OptionsFrm.h"

#include "config/NumberField.h"
#include "config/OptionsText.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "core/AdminPassword.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "gui/ScreenFit.h"
#include "platform/Autostart.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "comm/PollingSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Guarded pointer to the options window: as a QPointer it reads null once the dialog is destroyed,
// so holders can test it before use.
QPointer<TAppOptions> AppOptions;

namespace {

// The tile lines in the page's order, with the marker each one sets.
struct TileLine {
    // Key into MonitorFonts and ::MonitorActive: Load and SaveSettings use it to tie row i of the
    // monitor page to the setting it edits.
    MonitorMarker marker;
    const char *label;
    const char *caption;
    const char *font;
    const char *size;
    // Upper bound of that row's size spin box; buildMonitorPage sets the lower bound to 4 for
    // every row.
    int sizeMax;
    const char *colour;
    const char *active;  // null: always shown
};
// buildMonitorPage, Load and SaveSettings each loop i from 0 to 5 over this table in step with the
// MonitorFont, MonitorFontSize, MonitorColor and MonitorActive arrays. The order here is therefore
// both the row order on the page and the index into those arrays.
const TileLine kTileLines[6] = {
    {MarkerDev, "LabelMonitorDev", "Прибор", "MonitorFontDev", "MonitorFontSizeDev", 100, "MonitorColorDev", "MonitorActiveDev"},
    {MarkerTitle, "LabelMonitorChn", "Канал", "MonitorFontChn", "MonitorFontSizeChn", 40, "MonitorColorChn", "MonitorActiveChn"},
    {MarkerValue, "LabelMonitorValue", "Значение", "MonitorFontValue", "MonitorFontSizeValue", 100, "MonitorColorValue", nullptr},
    {MarkerMeas, "LabelMonitorMeas", "Единицы измерения", "MonitorFontMeas", "MonitorFontSizeMeas", 40, "MonitorColorMeas", "MonitorActiveMeas"},
    {MarkerParam, "LabelMonitorParam", "Параметр", "MonitorFontParam", "MonitorFontSizeParam", 40, "MonitorColorParam", "MonitorActiveParam"},
    {MarkerMeasTime, "LabelMonitorMeasTime", "Время  измерения", "MonitorFontMeasTime", "MonitorFontSizeMeasTime", 40,
     "MonitorColorMeasTime", "MonitorActiveMeasTime"},
};

// The position in this list is the number Load reads and SaveSettings writes as Proxy/Type, so
// reordering it changes what stored numbers mean. ProxyTypeChange treats position 0 as no proxy
// and any later one as a proxy in use.
const char *const kProxyTypes[] = {"None", "UserSite", "Site", "Open", "UserPass", "Transparent", "UserHostFireWallID",
                                   "NovellBorder", "HttpProxyWithFtp", "CustomProxy"};

// Section names in the settings ini file, shared by Load and SaveSettings.
const QString kProxy = QStringLiteral("Proxy");
const QString kEmail = QStringLiteral("AlarmEmail");
const QString kSms = QStringLiteral("AlarmSMS");
const QString kRestore = QStringLiteral("RestoreDB");

// Makes a named line edit that masks what is typed. It is used here for the administrator password
// and the proxy password.
QLineEdit *secretEdit(const char *name, QWidget *parent)
{
    auto *e = Named<QLineEdit>(name, parent);
    e->setEchoMode(QLineEdit::Password);
    e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // "*"
    return e;
}

void selectFont(QComboBox *box, const QString &family)
{
    // Qt::MatchFixedString compares without regard to case, so a stored family in other letter
    // case still selects the installed entry.
    int i = box->findText(family, Qt::MatchFixedString);
    if (i < 0) {
        // A font this machine lacks stays the setting: shown, kept, saved unchanged.
        box->insertItem(0, family);
        // The inserted family sits at the top, so index 0 is the stored setting.
        i = 0;
    }
    box->setCurrentIndex(i);
}

}  // namespace

// Builds every page first, then orders them into the page control, wires signals, applies the
// language texts and sizes the window. bindChanges needs all four build calls done, because it
// connects widgets made on the database and service pages too.
TAppOptions::TAppOptions(OptionsHost *host, QWidget *owner) : QDialog(owner), host_(host)
{
    setObjectName(QStringLiteral("AppOptions"));
    // A fixed-size dialog with a title, system menu and close button only, and no resize or
    // maximise.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);
    // Nine pages do not fit one row of tabs: their captions stand in two rows of buttons
    // above the page control, whose own tab row is hidden.
    auto *tabRows = Named<QWidget>("RzPageControl1Tabs", this);
    // Grid of page buttons without margins, so the buttons line up with the page control below.
    auto *tabGrid = new QGridLayout(tabRows);
    tabGrid->setContentsMargins(0, 0, 0, 0);
    tabGrid->setSpacing(2);
    layout->addWidget(tabRows);
    RzPageControl1 = Named<QTabWidget>("RzPageControl1", this);
    RzPageControl1->tabBar()->hide();
    // On a low screen the pages scroll; the page buttons and Apply stay in view.
    layout->addWidget(ScrolledWhenShort(RzPageControl1, this), 1);

    // Each build call creates its pages' widgets and member pointers; none of them is added as a
    // tab until the list below.
    buildMainPages();
    buildDatabasePage();
    buildMonitorPage();
    buildServicePages();
    // Tab order of the pages.
    const std::pair<QWidget *, const char *> pages[] = {
        {TabSheetMain, "Основные"}, {TabSheet1, "Диспетчер"}, {TabSheet2, "База данных"},
        {TabSheet4, "Монитор"},     {TabSheetError, "Коды ошибок"}, {TabSheetProxy, "Прокси"},
        {TabSheetPorts, "Порты"},   {TabSheetEmail, "E-mail"},  {TabSheetSMS, "SMS"}};
    // The order of addTab fixes each page's index, which is also the index of its button in
    // tabButtons_.
    for (const auto &[page, caption] : pages)
        RzPageControl1->addTab(page, QString::fromUtf8(caption));
    // One checkable button per page, five to a row: row i / 5, column i % 5. With nine pages that
    // gives rows of 5 and 4, and page 7 (E-mail) sits at row 1, column 2.
    for (int i = 0; i < RzPageControl1->count(); ++i) {
        auto *tab = new QToolButton(tabRows);
        tab->setProperty("zarviNoLang", true);  // the page's caption, copied after the texts
        tab->setCheckable(true);
        // Auto-exclusive buttons with the same parent act as one radio group, so checking one
        // unchecks the rest.
        tab->setAutoExclusive(true);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tabGrid->addWidget(tab, i / 5, i % 5);
        connect(tab, &QToolButton::clicked, RzPageControl1, [this, i] { RzPageControl1->setCurrentIndex(i); });
        tabButtons_.push_back(tab);
    }
    // Keeps the buttons in step when the page changes by other means, such as Load's
    // setCurrentWidget. The bounds test skips the index -1 that QTabWidget reports when it has no
    // current page.
    connect(RzPageControl1, &QTabWidget::currentChanged, this, [this](int i) {
        if (i >= 0 && i < int(tabButtons_.size()))
            tabButtons_[size_t(i)]->setChecked(true);
    });

    auto *bottom = Named<QWidget>("RzPanelBottom", this);
    auto *b = new QHBoxLayout(bottom);
    b->setContentsMargins(0, 0, 0, 0);
    // The status text and progress bar both start hidden and are handed to the BackgroundTask
    // created below.
    StatusWork = Named<QLabel>("StatusWork", bottom);
    StatusWork->setProperty("zarviNoLang", true);
    StatusWork->setWordWrap(true);
    StatusWork->hide();
    ProgressWork = Named<QProgressBar>("ProgressWork", bottom);
    ProgressWork->setMaximumWidth(120);
    ProgressWork->hide();
    BtnApply = Named<QPushButton>("BtnApply", bottom);
    BtnApply->setText(QStringLiteral("Применить"));
    b->addWidget(StatusWork, 1);
    b->addWidget(ProgressWork);
    b->addStretch(0);
    b->addWidget(BtnApply);
    layout->addWidget(bottom);

    // The window owns the task; its busy signal drives setBusy.
    task_ = std::make_unique<BackgroundTask>(StatusWork, ProgressWork);
    // The main window's queue: the window's database work never runs beside its copies.
    task_->SetQueue(host_ ? host_->Maintenance() : nullptr);
    // While the task runs, setBusy disables the pages and Apply.
    connect(task_.get(), &BackgroundTask::BusyChanged, this, &TAppOptions::setBusy);
    connect(BtnApply, &QPushButton::clicked, this, &TAppOptions::BtnApplyClick);
    connect(RzPageControl1, &QTabWidget::currentChanged, this, &TAppOptions::RzPageControl1Change);
    // Enter in a field must never press a button of the window.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
    // Must follow all the build calls, since it connects fields from every page.
    bindChanges();

    // ApplyLanguage sets the texts first. The tab buttons are marked zarviNoLang and take the page
    // captions as they stand after it.
    ApplyLanguage(this);
    for (size_t i = 0; i < tabButtons_.size(); ++i)
        tabButtons_[i]->setText(RzPageControl1->tabText(int(i)));
    // The first page's button starts checked, matching the page control's first page.
    tabButtons_[0]->setChecked(true);
    setWindowTitle(OptText("MsgWindowAppOptions", "Настройки"));
    // Nothing to apply yet; Load works out the button's state again each time the window opens.
    BtnApply->setEnabled(false);
    // The window's client area of 491 x 551, or what its pages need on this system, as far
    // as the screen holds it. It opens centred over its owner.
    QSize need = sizeHint().expandedTo(QSize(491, 551));
    // Pages that scroll down get their scroll bar's width beside them, not a bar across.
    if (SizeOnScreen(this, need).height() < need.height())
        need.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // For example, if the pages need 491 x 600 and the screen allows only 520 in height, the width
    // grows by the style's scroll bar extent before SizeOnScreen fits the size to the screen
    // again.
    setFixedSize(SizeOnScreen(this, need));
}

// An error-code edit still open when the window is destroyed is rolled back, not kept.
TAppOptions::~TAppOptions()
{
    if (ErrorCodesTransaction && ErrorCodesTransaction->Active())
        ErrorCodesTransaction->Rollback();
}

// Builds the general, dispatcher and proxy pages. It only creates and lays out widgets; values
// come from Load.
void TAppOptions::buildMainPages()
{
    TabSheetMain = Named<QWidget>("TabSheetMain", this);
    {
        auto *v = new QVBoxLayout(TabSheetMain);
        NAutoStart = NamedCheck("NAutoStart", "Автозапуск программы", TabSheetMain);
        CheckBoxCloseTray = NamedCheck("CheckBoxCloseTray", "Сворачивать в трей", TabSheetMain);
        CheckBoxExitCommit = NamedCheck("CheckBoxExitCommit", "Подтверждать завершение программы", TabSheetMain);
        CheckBoxExitOnlyAdmin = NamedCheck("CheckBoxExitOnlyAdmin",
                                           "Управлять и завершать программу может только администратор", TabSheetMain);
        Logging = NamedCheck("Logging", "Журнал системных сообщений", TabSheetMain);
        for (QWidget *w : {static_cast<QWidget *>(NAutoStart), static_cast<QWidget *>(CheckBoxCloseTray),
                           static_cast<QWidget *>(CheckBoxExitCommit), static_cast<QWidget *>(CheckBoxExitOnlyAdmin),
                           static_cast<QWidget *>(Logging)})
            v->addWidget(w);
        auto *pwd = Named<QGroupBox>("GroupBoxAdminPwd", TabSheetMain);
        pwd->setTitle(QStringLiteral("Пароль администратора"));
        auto *pv = new QVBoxLayout(pwd);
        // The field starts empty. Load clears it again, and SaveSettings reads only a non-empty
        // field as a new password.
        iPwdInp = secretEdit("iPwdInp", pwd);
        pv->addWidget(NamedLabel("LabelAdminPwd", "Новый пароль (пустое поле: пароль не меняется)", pwd));
        pv->addWidget(iPwdInp);
        v->addWidget(pwd);
        v->addStretch(1);
    }

    TabSheet1 = Named<QWidget>("TabSheet1", this);
    {
        auto *g = new QGridLayout(TabSheet1);
        RzGlobalCountReplyAnswer = NamedSpin("RzGlobalCountReplyAnswer", TabSheet1, 1, 99, 3);
        RzGlobalIntervalReplyAnswer = NamedSpin("RzGlobalIntervalReplyAnswer", TabSheet1, 1, 999, 5);
        EditRefreshScheme = NamedSpin("EditRefreshScheme", TabSheet1, 1, 100000, 10);
        // The database-read period cannot go below 3, while the scheme period can go down to 1.
        EditRefreshDB = NamedSpin("EditRefreshDB", TabSheet1, 3, 100000, 10);
        ClientRegimeCheckBox = NamedCheck("ClientRegimeCheckBox", "Клиентский режим", TabSheet1);
        LabelWaitInterval = NamedLabel("LabelWaitInterval", "Ожидание ответа при сканировании сети, мс", TabSheet1);
        RzNumericEdit1 = NamedSpin("RzNumericEdit1", TabSheet1, 0, 100000, 200);
        // The wait-interval row stays hidden, but Load still fills it from the dispatcher and
        // SaveSettings writes it back.
        LabelWaitInterval->hide();
        RzNumericEdit1->hide();
        // r is the grid row: each label goes in column 0 and its field in column 1, and r steps on
        // after the field.
        int r = 0;
        g->addWidget(NamedLabel("LabelCountReplyAnswer", "Количество повторных запросов", TabSheet1), r, 0);
        g->addWidget(RzGlobalCountReplyAnswer, r++, 1);
        g->addWidget(NamedLabel("LabelIntervalReplyAnswer", "Интервал между повторными запросами, с", TabSheet1), r, 0);
        g->addWidget(RzGlobalIntervalReplyAnswer, r++, 1);
        g->addWidget(NamedLabel("LabelRefreshScheme", "Период обновления мнемосхемы, с", TabSheet1), r, 0);
        g->addWidget(EditRefreshScheme, r++, 1);
        g->addWidget(NamedLabel("LabelRefreshDB", "Период чтения БД в клиентском режиме, с", TabSheet1), r, 0);
        g->addWidget(EditRefreshDB, r++, 1);
        // The client-mode box spans both columns of its row.
        g->addWidget(ClientRegimeCheckBox, r++, 0, 1, 2);
        g->addWidget(LabelWaitInterval, r, 0);
        g->addWidget(RzNumericEdit1, r++, 1);
        // The row after the last one takes all spare height, which keeps the fields at the top of
        // the page.
        g->setRowStretch(r, 1);
        g->setColumnStretch(0, 1);
    }

    TabSheetProxy = Named<QWidget>("TabSheetProxy", this);
    {
        auto *g = new QGridLayout(TabSheetProxy);
        ProxyType = Named<QComboBox>("ProxyType", TabSheetProxy);
        ProxyType->setProperty("zarviNoLang", true);  // the proxy kinds' own names
        for (const char *t : kProxyTypes)
            ProxyType->addItem(QString::fromLatin1(t));
        ProxyHost = Named<QLineEdit>("ProxyHost", TabSheetProxy);
        ProxyPort = NamedSpin("ProxyPort", TabSheetProxy, 1, 65535, 3128);
        ProxyUserName = Named<QLineEdit>("ProxyUserName", TabSheetProxy);
        ProxyPassword = secretEdit("ProxyPassword", TabSheetProxy);
        // The three timeouts accept 0 to 99999999 ms.
        ReadTimeout = NamedSpin("ReadTimeout", TabSheetProxy, 0, 99999999, 1000);
        TransferTimeout = NamedSpin("TransferTimeout", TabSheetProxy, 0, 99999999, 1000);
        ConnectTimeout = NamedSpin("ConnectTimeout", TabSheetProxy, 0, 99999999, 1000);
        const std::pair<const char *, const char *> labels[] = {
            {"LabelProxyType", "Тип прокси"},       {"LabelProxyHost", "Адрес"}, {"LabelProxyPort", "Порт"},
            {"LabelProxyUserName", "Пользователь"}, {"LabelProxyPassword", "Пароль"}};
        // Fields are paired by index with the labels above. After the loop r is 5, so the timeout
        // group takes row 5.
        QWidget *fields[] = {ProxyType, ProxyHost, ProxyPort, ProxyUserName, ProxyPassword};
        int r = 0;
        for (int i = 0; i < 5; ++i, ++r) {
            g->addWidget(NamedLabel(labels[i].first, labels[i].second, TabSheetProxy), r, 0);
            g->addWidget(fields[i], r, 1);
        }
        auto *times = Named<QGroupBox>("GroupBoxTimeouts", TabSheetProxy);
        times->setTitle(QStringLiteral("Время ожидания"));
        auto *tg = new QGridLayout(times);
        tg->addWidget(NamedLabel("LabelReadTimeout", "Прием, мс", times), 0, 0);
        tg->addWidget(ReadTimeout, 0, 1);
        tg->addWidget(NamedLabel("LabelTransferTimeout", "Передача, мс", times), 1, 0);
        tg->addWidget(TransferTimeout, 1, 1);
        tg->addWidget(NamedLabel("LabelConnectTimeout", "Подключение, мс", times), 2, 0);
        tg->addWidget(ConnectTimeout, 2, 1);
        g->addWidget(times, r++, 0, 1, 2);
        g->setRowStretch(r, 1);
        g->setColumnStretch(1, 1);
    }
}

// Builds the monitor page: the column count, one grid row per tile line, the background colours,
// seconds display and the number of decimal digits.
void TAppOptions::buildMonitorPage()
{
    TabSheet4 = Named<QWidget>("TabSheet4", this);
    auto *v = new QVBoxLayout(TabSheet4);
    auto *cols = new QHBoxLayout;
    RzCountColMonitor = NamedSpin("RzCountColMonitor", TabSheet4, 1, 40, 3);
    cols->addWidget(NamedLabel("LabelCountColMonitor", "Количество столбцов", TabSheet4));
    cols->addWidget(RzCountColMonitor);
    cols->addStretch(1);
    v->addLayout(cols);

    auto *group = Named<QGroupBox>("GroupBoxIndicator", TabSheet4);
    group->setTitle(QStringLiteral(" Индикатор "));
    auto *g = new QGridLayout(group);
    // Header captions fill row 0, columns 1 to 4; tile line i takes grid row i + 1.
    g->addWidget(NamedLabel("LabelMonitorFont", "Шрифт", group), 0, 1);
    g->addWidget(NamedLabel("LabelMonitorSize", "Размер", group), 0, 2);
    g->addWidget(NamedLabel("LabelMonitorColor", "Цвет", group), 0, 3);
    g->addWidget(NamedLabel("LabelMonitorActive", "A", group), 0, 4);
    // The installed font families are read once and copied into all six combo boxes.
    const QStringList families = QFontDatabase::families();
    for (int i = 0; i < 6; ++i) {
        const TileLine &line = kTileLines[i];
        g->addWidget(NamedLabel(line.label, line.caption, group), i + 1, 0);
        MonitorFont[i] = Named<QComboBox>(line.font, group);
        MonitorFont[i]->addItems(families);
        MonitorFont[i]->setMaximumWidth(150);
        // Sizes run from 4 to the row's sizeMax: 100 for the device and value rows, 40 for the
        // others.
        MonitorFontSize[i] = NamedSpin(line.size, group, 4, line.sizeMax, 10);
        MonitorColor[i] = ColourBox(line.colour, group);
        MonitorColor[i]->setMaximumWidth(110);
        g->addWidget(MonitorFont[i], i + 1, 1);
        g->addWidget(MonitorFontSize[i], i + 1, 2);
        g->addWidget(MonitorColor[i], i + 1, 3);
        // The value row has no active name, so it gets no checkbox and column 4 stays empty on
        // that row.
        if (line.active) {
            MonitorActive[i] = Named<QCheckBox>(line.active, group);
            MonitorActive[i]->setProperty("zarviNoLang", true);  // a box without a caption
            g->addWidget(MonitorActive[i], i + 1, 4);
        }
    }
    v->addWidget(group);

    auto *back = Named<QGroupBox>("GroupBoxBackground", TabSheet4);
    back->setTitle(QStringLiteral("Фон"));
    auto *bg = new QGridLayout(back);
    // ChMonitorGradientClick enables the middle and bottom colours only while this box is on; the
    // top colour stays enabled either way.
    ChMonitorGradient = NamedCheck("ChMonitorGradient", "Градиент фона", back);
    LabelChMonitorStartColor = NamedLabel("LabelChMonitorStartColor", "Верх", back);
    LabelChMonitorMidColor = NamedLabel("LabelChMonitorMidColor", "Середина", back);
    LabelChMonitorEndColor = NamedLabel("LabelChMonitorEndColor", "Низ", back);
    ChMonitorStartColor = ColourBox("ChMonitorStartColor", back);
    ChMonitorMidColor = ColourBox("ChMonitorMidColor", back);
    ChMonitorEndColor = ColourBox("ChMonitorEndColor", back);
    bg->addWidget(ChMonitorGradient, 0, 0, 1, 2);
    bg->addWidget(LabelChMonitorStartColor, 1, 0);
    bg->addWidget(ChMonitorStartColor, 1, 1);
    bg->addWidget(LabelChMonitorMidColor, 2, 0);
    bg->addWidget(ChMonitorMidColor, 2, 1);
    bg->addWidget(LabelChMonitorEndColor, 3, 0);
    bg->addWidget(ChMonitorEndColor, 3, 1);
    bg->setColumnStretch(1, 1);
    v->addWidget(back);

    ChMonitorShowSecond = NamedCheck("ChMonitorShowSecond", "Показывать секунды", TabSheet4);
    v->addWidget(ChMonitorShowSecond);
    auto *digits = new QHBoxLayout;
    ChMonitorDigit = NamedSpin("ChMonitorDigit", TabSheet4, 0, 8, 1);
    digits->addWidget(NamedLabel("LabelChMonitorDigit", "Цифр после запятой", TabSheet4));
    digits->addWidget(ChMonitorDigit);
    digits->addStretch(1);
    v->addLayout(digits);
    v->addStretch(1);
}

// Routes every editable field to ApplyAndNoRestart, which marks an unsaved change and enables
// Apply. A few fields go through their own handlers instead, and each of those calls
// ApplyAndNoRestart itself.
void TAppOptions::bindChanges()
{
    const auto mark = [this] { ApplyAndNoRestart(); };
    for (QSpinBox *s : findChildren<QSpinBox *>()) {
        // A number typed counts when its edit ends; the typing is already a change to apply.
        OnNumberTyped(s, this, mark);
        // These two spin boxes get dedicated handlers below, which also mark the change.
        if (s == EditCountCopiesReservationDB || s == ChMonitorDigit)
            continue;
        connect(s, &QSpinBox::valueChanged, this, mark);
    }
    connect(ChMonitorDigit, &QSpinBox::valueChanged, this, &TAppOptions::ChMonitorDigitChange);
    connect(EditCountCopiesReservationDB, &QSpinBox::valueChanged, this, &TAppOptions::EditCountCopiesReservationDBChange);
    // Typing is the edit: a field typed into and left is never lost without a question.
    for (QLineEdit *e : {ProxyHost, ProxyUserName, ProxyPassword, RzEditPathDB, eSMTP, eSender, eUser, ePassword,
                         eRecipient, eSubjects, iPwdInp})
        connect(e, &QLineEdit::textChanged, this, mark);
    connect(eLetter, &QPlainTextEdit::textChanged, this, mark);
    // NAutoStart, Logging and ChMonitorGradient are left out here because their own handlers are
    // connected below.
    for (QCheckBox *c : {CheckBoxCloseTray, CheckBoxExitCommit, CheckBoxExitOnlyAdmin, ClientRegimeCheckBox,
                         CheckBoxRestorePointOnStart, ChMonitorShowSecond, eSSL})
        connect(c, &QCheckBox::toggled, this, mark);
    // Rows without an active checkbox leave a null entry, which is skipped.
    for (QCheckBox *c : MonitorActive)
        if (c)
            connect(c, &QCheckBox::toggled, this, mark);
    connect(Logging, &QCheckBox::toggled, this, &TAppOptions::LoggingClick);
    connect(NAutoStart, &QCheckBox::toggled, this, &TAppOptions::NAutoStartClick);
    connect(ChMonitorGradient, &QCheckBox::toggled, this, &TAppOptions::ChMonitorGradientClick);
    connect(ProxyType, &QComboBox::currentIndexChanged, this, &TAppOptions::ProxyTypeChange);
    for (QComboBox *c : {ChMonitorStartColor, ChMonitorMidColor, ChMonitorEndColor, AddressCOMportSMS})
        connect(c, &QComboBox::currentIndexChanged, this, mark);
    // Per-row font and colour combos; the size spin boxes are already covered by the spin-box loop
    // above.
    for (int i = 0; i < 6; ++i) {
        connect(MonitorFont[i], &QComboBox::currentIndexChanged, this, mark);
        connect(MonitorColor[i], &QComboBox::currentIndexChanged, this, mark);
    }
}

// ---- loading --------------------------------------------------------------------------

int TAppOptions::ExecuteOptions(KlDispatcher *dispatcher)
{
    // Fills the fields before the modal loop starts, then returns exec's result.
    Load(dispatcher);
    return exec();
}

// loading_ stays true while fields are filled. Every signal that reaches ApplyAndNoRestart on the
// way therefore returns without marking a change. settingsEdited_ is reset once the filling ends.
void TAppOptions::Load(KlDispatcher *dispatcher)
{
    loading_ = true;
    Dispatcher = dispatcher;
    RzEditPathDB->setText(DatabasePath);
    RzGlobalCountReplyAnswer->setValue(CountReplyAnswer.load());
    RzGlobalIntervalReplyAnswer->setValue(IntervalReplyAnswer.load());
    EditRefreshScheme->setValue(RefreshScheme);
    EditRefreshDB->setValue(RefreshDB);
    RzCountColMonitor->setValue(CountColMonitor.load());
    {
        // LoggingClick writes LogEvents without looking at loading_, so its signal is blocked
        // here.
        const QSignalBlocker block(Logging);  // loading sets nothing off
        Logging->setChecked(LogEvents.load());
    }
    CheckBoxExitCommit->setChecked(ExitCommit);
    CheckBoxExitOnlyAdmin->setChecked(ExitOnlyAdmin);
    CheckBoxCloseTray->setChecked(CloseTray);
    for (int i = 0; i < 6; ++i) {
        // The row's marker picks its setting out of MonitorFonts.
        const MonitorFontSetting &f = MonitorFonts[kTileLines[i].marker];
        SetColourBoxValue(MonitorColor[i], f.Color);
        // A family not installed here is added to the list rather than lost.
        selectFont(MonitorFont[i], f.Name);
        MonitorFontSize[i]->setValue(f.Size);
        if (MonitorActive[i])
            MonitorActive[i]->setChecked(::MonitorActive[kTileLines[i].marker]);
    }
    SetColourBoxValue(ChMonitorStartColor, MonitorStartColor);
    SetColourBoxValue(ChMonitorMidColor, MonitorMidColor);
    SetColourBoxValue(ChMonitorEndColor, MonitorEndColor);
    ChMonitorGradient->setChecked(MonitorGradient);
    // setChecked emits toggled only when the state changes. This explicit call sets the colour
    // fields' enabled state even when the loaded value equals the box's current state.
    ChMonitorGradientClick();
    ChMonitorShowSecond->setChecked(MonitorShowSecond);
    ChMonitorDigit->setValue(MonitorDigit);

    {
        IniFile ini(SettingsIniPath);
        // The stored type is clamped to the list: for example 12 becomes 9, the last entry, and a
        // negative number becomes 0.
        ProxyType->setCurrentIndex(std::clamp(ini.ReadInteger(kProxy, QStringLiteral("Type"), 0), 0, ProxyType->count() - 1));
        ProxyHost->setText(ini.ReadString(kProxy, QStringLiteral("Host"), QString()));
        ProxyPort->setValue(ini.ReadInteger(kProxy, QStringLiteral("Port"), 3128));
        ProxyUserName->setText(ini.ReadString(kProxy, QStringLiteral("UserName"), QString()));
        ProxyPassword->setText(ini.ReadString(kProxy, QStringLiteral("Password"), QString()));
        ReadTimeout->setValue(ini.ReadInteger(kProxy, QStringLiteral("ReadTimeout"), 1000));
        TransferTimeout->setValue(ini.ReadInteger(kProxy, QStringLiteral("TransferTimeout"), 1000));
        ConnectTimeout->setValue(ini.ReadInteger(kProxy, QStringLiteral("ConnectTimeout"), 1000));
        {
            // The box shows what is so: whether the session starts the program.
            autostartSaved_ = Autostart::Save();
            // The current entry is kept in autostartSaved_ so closeWithoutSaving can put it back.
            // The blocker stops NAutoStartClick from changing the entry while the box is only
            // being filled.
            const QSignalBlocker block(NAutoStart);
            NAutoStart->setChecked(!Autostart::Program().isEmpty());
        }
        eSMTP->setText(ini.ReadString(kEmail, QStringLiteral("SMTP"), QString()));
        ePort->setValue(ini.ReadInteger(kEmail, QStringLiteral("Port"), 25));
        eSender->setText(ini.ReadString(kEmail, QStringLiteral("EmailSender"), QString()));
        eUser->setText(ini.ReadString(kEmail, QStringLiteral("UserName"), QString()));
        ePassword->setText(ini.ReadString(kEmail, QStringLiteral("Password"), QString()));
        // Kept as a number rather than a flag, so SaveSettings can write the same nonzero kind
        // back while the box stays on.
        sslLoaded_ = ini.ReadInteger(kEmail, QStringLiteral("SSL"), 0);
        eSSL->setChecked(sslLoaded_ != 0);
        eRecipient->setText(ini.ReadString(kEmail, QStringLiteral("EmailRecipient"), QString()));
        eSubjects->setText(ini.ReadString(kEmail, QStringLiteral("EmailSubjects"), QString()));
        eLetter->setPlainText(DecodeLetter(ini.ReadString(kEmail, QStringLiteral("EmailLetter"), QString())));
        const QString modem = ini.ReadString(kSms, QStringLiteral("AddressCOMport"), QString());
        // The combo holds only the stored port, or nothing with index -1 when none is stored.
        AddressCOMportSMS->clear();
        if (!modem.isEmpty())
            AddressCOMportSMS->addItem(modem);
        AddressCOMportSMS->setCurrentIndex(modem.isEmpty() ? -1 : 0);
        TimeOutCOMportSMS->setValue(ini.ReadInteger(kSms, QStringLiteral("TimeOut"), 100));
        // The box shows the mode the program runs in: the menu may have switched it since
        // the start, which the stored start-up mode does not follow.
        clientShown_ = host_ ? host_->ClientMode() : ini.ReadBool(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), false);
        ClientRegimeCheckBox->setChecked(clientShown_);
        CheckBoxRestorePointOnStart->setChecked(ini.ReadBool(kRestore, QStringLiteral("RestorePointOnStart"), true));
        EditPeriodReservationDB->setValue(ini.ReadInteger(kRestore, QStringLiteral("PeriodReservationDB"), 24));
        // Stored counts are clamped to 0 to 100; for example 150 becomes 100.
        copiesLoaded_ = std::clamp(ini.ReadInteger(kRestore, QStringLiteral("CountCopiesReservationDB"), 20), 0, 100);
    }
    // The count takes effect at once, as when the operator changes it.
    EditCountCopiesReservationDB->setValue(copiesLoaded_);
    if (host_)
        host_->SetCountCopiesReservationDB(copiesLoaded_);
    // The stored password is never shown: the field takes a new one.
    iPwdInp->clear();
    // Called to set the proxy fields' enabled state for the loaded type. Its call to
    // ApplyAndNoRestart is ignored because loading_ is still true.
    ProxyTypeChange();
    // Without a dispatcher the hidden wait field keeps its earlier value.
    if (Dispatcher)
        RzNumericEdit1->setValue(Dispatcher->WaitInterval);
    // Changing the page also checks the matching tab button, through the currentChanged handler.
    RzPageControl1->setCurrentWidget(TabSheetMain);
    RefreshBackupList();
    loading_ = false;
    // A pending error-code row can still keep Apply enabled through Unsaved.
    settingsEdited_ = false;
    BtnApply->setEnabled(Unsaved());
}

// ---- change tracking ------------------------------------------------------------------

bool TAppOptions::Unsaved() const { return settingsEdited_ || ErrorEditPending; }

// Returns a description of the work dropped, or an empty string when there was nothing unsaved. It
// clears both flags and disables Apply.
QString TAppOptions::DropUnsavedWork()
{
    if (!Unsaved())
        return QString();
    // The close rolls the error-code row back.
    settingsEdited_ = false;
    ErrorEditPending = false;
    BtnApply->setEnabled(false);
    return QStringLiteral("the changes in the options window");
}

// The one place a change gets marked. It does nothing while Load fills the fields.
void TAppOptions::ApplyAndNoRestart()
{
    if (loading_)
        return;
    settingsEdited_ = true;
    BtnApply->setEnabled(true);
}

// The logging switch takes effect at once, before Apply; SaveSettings then writes the same box
// state again.
void TAppOptions::LoggingClick()
{
    LogEvents = Logging->isChecked();
    ApplyAndNoRestart();
}

void TAppOptions::ProxyTypeChange()
{
    // Index 0 means no proxy, and only then are the address, port and credential fields disabled.
    const bool on = ProxyType->currentIndex() > 0;
    for (QWidget *w : {static_cast<QWidget *>(ProxyHost), static_cast<QWidget *>(ProxyPort),
                       static_cast<QWidget *>(ProxyUserName), static_cast<QWidget *>(ProxyPassword)})
        w->setEnabled(on);
    ApplyAndNoRestart();
}

void TAppOptions::ChMonitorGradientClick()
{
    const bool on = ChMonitorGradient->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(LabelChMonitorMidColor), static_cast<QWidget *>(LabelChMonitorEndColor),
                       static_cast<QWidget *>(ChMonitorMidColor), static_cast<QWidget *>(ChMonitorEndColor)})
        w->setEnabled(on);
    ApplyAndNoRestart();
}

// The host gets the new count at once. During Load it is skipped, because Load passes the clamped
// stored count itself.
void TAppOptions::EditCountCopiesReservationDBChange()
{
    if (host_ && !loading_)
        host_->SetCountCopiesReservationDB(EditCountCopiesReservationDB->value());
    ApplyAndNoRestart();
}

// Turns the system autostart entry on or off immediately. On failure the box is set back under a
// blocker, so this handler does not run again, and the error is shown. The change is marked either
// way.
void TAppOptions::NAutoStartClick()
{
    const bool on = NAutoStart->isChecked();
    QString error;
    const bool ok = on ? Autostart::Enable(QCoreApplication::applicationFilePath(), &error) : Autostart::Disable(&error);
    if (!ok) {
        {
            const QSignalBlocker block(NAutoStart);
            NAutoStart->setChecked(!on);
        }
        MsgBox::Show(MsgBox::NoIcon, MsgBox::Ok, QString(),
                     QStringLiteral("Run the program as Administrator to change the settings 'AutoStart programm'\n") + error);
    }
    ApplyAndNoRestart();
}

// ---- letter encoding ------------------------------------------------------------------

QString TAppOptions::EncodeLetter(const QString &text) { return IniFile::EscapeLines(text); }

// Pairs with EncodeLetter: the letter's lines are escaped into one ini value on save and unescaped
// on load.
QString TAppOptions::DecodeLetter(const QString &stored) { return IniFile::UnescapeLines(stored); }

// ---- saving ---------------------------------------------------------------------------

void TAppOptions::settingsMessage(const QString &key, const QString &def, const QString &detail)
{
    // With a detail, the language text is trimmed and the detail follows on a new line, for
    // example the save-failure text followed by the ini path.
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                 detail.isEmpty() ? LangText(kOptionsSection, key, def) : LangText(kOptionsSection, key, def).trimmed() + QLatin1Char('\n') + detail);
}

// Writes the fields to the globals, lets the host apply and save its settings, and writes the ini
// file. It then handles the client mode, the password, the backup settings and the restore-point
// copy. It returns false when the ini write or the password change fails, but the remaining steps
// still run.
bool TAppOptions::SaveSettings()
{
    // Trimmed here, as in BtnApplyClick's comparison, so surrounding spaces never count as a new
    // path.
    DatabasePath = RzEditPathDB->text().trimmed();
    RefreshDB = EditRefreshDB->value();
    RefreshScheme = EditRefreshScheme->value();
    CountReplyAnswer = RzGlobalCountReplyAnswer->value();
    IntervalReplyAnswer = RzGlobalIntervalReplyAnswer->value();
    CountColMonitor = RzCountColMonitor->value();
    for (int i = 0; i < 6; ++i) {
        MonitorFontSetting &f = MonitorFonts[kTileLines[i].marker];
        f.Color = ColourBoxValue(MonitorColor[i]);
        f.Name = MonitorFont[i]->currentText();
        f.Size = MonitorFontSize[i]->value();
        if (MonitorActive[i])
            ::MonitorActive[kTileLines[i].marker] = MonitorActive[i]->isChecked();
    }
    MonitorStartColor = ColourBoxValue(ChMonitorStartColor);
    MonitorMidColor = ColourBoxValue(ChMonitorMidColor);
    MonitorEndColor = ColourBoxValue(ChMonitorEndColor);
    MonitorGradient = ChMonitorGradient->isChecked();
    MonitorShowSecond = ChMonitorShowSecond->isChecked();
    MonitorDigit = ChMonitorDigit->value();
    LogEvents = Logging->isChecked();
    ExitCommit = CheckBoxExitCommit->isChecked();
    ExitOnlyAdmin = CheckBoxExitOnlyAdmin->isChecked();
    CloseTray = CheckBoxCloseTray->isChecked();

    if (host_)
        host_->ApplyRefreshPeriods();
    // The model may have been built anew meanwhile: its dispatcher of now.
    if (host_)
        Dispatcher = host_->Dispatcher();
    if (Dispatcher)
        Dispatcher->WaitInterval = RzNumericEdit1->value();
    if (host_)
        host_->SaveSettings();

    const bool client = ClientRegimeCheckBox->isChecked();
    // A change counts only against the mode shown at Load. For example, shown off and box on gives
    // AutoRefresh true and switches the host; an untouched box writes nothing.
    const bool clientChosen = client != clientShown_;
    bool saved = true;
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(kProxy, QStringLiteral("Type"), ProxyType->currentIndex());
        ini.WriteString(kProxy, QStringLiteral("Host"), ProxyHost->text());
        ini.WriteInteger(kProxy, QStringLiteral("Port"), ProxyPort->value());
        ini.WriteString(kProxy, QStringLiteral("UserName"), ProxyUserName->text());
        ini.WriteString(kProxy, QStringLiteral("Password"), ProxyPassword->text());
        ini.WriteInteger(kProxy, QStringLiteral("ReadTimeout"), ReadTimeout->value());
        ini.WriteInteger(kProxy, QStringLiteral("TransferTimeout"), TransferTimeout->value());
        ini.WriteInteger(kProxy, QStringLiteral("ConnectTimeout"), ConnectTimeout->value());
        // Records the box's state. The entry itself was already changed when the box was clicked.
        ini.WriteBool(QStringLiteral("Main"), QStringLiteral("AutoStart"), NAutoStart->isChecked());
        // Only a mode the person chose here becomes the running and the start-up mode.
        if (clientChosen)
            ini.WriteBool(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), client);

        ini.WriteString(kEmail, QStringLiteral("SMTP"), eSMTP->text().trimmed());
        ini.WriteInteger(kEmail, QStringLiteral("Port"), ePort->value());
        ini.WriteString(kEmail, QStringLiteral("EmailSender"), eSender->text().trimmed());
        ini.WriteString(kEmail, QStringLiteral("UserName"), eUser->text());
        ini.WriteString(kEmail, QStringLiteral("Password"), ePassword->text());
        // A secured account keeps its kind (TLS from the start, or STARTTLS) while the box stays on.
        ini.WriteInteger(kEmail, QStringLiteral("SSL"), eSSL->isChecked() ? (sslLoaded_ != 0 ? sslLoaded_ : 1) : 0);
        ini.WriteString(kEmail, QStringLiteral("EmailRecipient"), eRecipient->text());
        ini.WriteString(kEmail, QStringLiteral("EmailSubjects"), eSubjects->text());
        ini.WriteString(kEmail, QStringLiteral("EmailLetter"), EncodeLetter(eLetter->toPlainText()));
        ini.WriteString(kSms, QStringLiteral("AddressCOMport"), AddressCOMportSMS->currentText());
        ini.WriteInteger(kSms, QStringLiteral("TimeOut"), TimeOutCOMportSMS->value());
        ini.WriteBool(kRestore, QStringLiteral("RestorePointOnStart"), CheckBoxRestorePointOnStart->isChecked());
        ini.WriteInteger(kRestore, QStringLiteral("PeriodReservationDB"), EditPeriodReservationDB->value());
        ini.WriteInteger(kRestore, QStringLiteral("CountCopiesReservationDB"), EditCountCopiesReservationDB->value());
        // The globals above keep their new values even when the file cannot be written; only saved
        // turns false.
        if (!ini.UpdateFile()) {
            saved = false;
            settingsMessage(QStringLiteral("MsgSettingsNotSaved"), QStringLiteral("Настройки не сохранены: "), SettingsIniPath);
        }
    }
    // The host switches mode even when the file write failed.
    if (clientChosen && host_)
        host_->SetClientMode(client);
    // After a successful write, the entry as it stands now becomes what closeWithoutSaving
    // restores. On failure the older state stays the restore point.
    if (saved)
        autostartSaved_ = Autostart::Save();
    // A choice that could not be stored stays a choice: the next save writes it again.
    if (clientChosen && saved)
        clientShown_ = client;
    // For example, loaded 2 with the box on stays 2; the box off gives 0; a box turned on from 0
    // gives 1.
    sslLoaded_ = eSSL->isChecked() ? (sslLoaded_ != 0 ? sslLoaded_ : 1) : 0;

    // A new password is stored as its hash; an empty field leaves the password as it is.
    if (!iPwdInp->text().isEmpty()) {
        // The field is cleared under a blocker so clearing does not mark a new change. If the
        // change fails, the text stays in the field for the next try.
        if (AdminPassword::Change(iPwdInp->text())) {
            const QSignalBlocker block(iPwdInp);
            iPwdInp->clear();
        } else {
            saved = false;
            settingsMessage(QStringLiteral("MsgPasswordNotSaved"), QStringLiteral("Пароль администратора не сохранён"));
        }
    }

    // The backup count and period go to the host whether or not the file write succeeded.
    if (host_) {
        host_->SetCountCopiesReservationDB(EditCountCopiesReservationDB->value());
        host_->SetReservationPeriod(EditPeriodReservationDB->value());
    }
    // "Копия при запуске": a copy at every save, made away from this thread: the main
    // window's (its status bar shows it), else one of this window's own.
    if (CheckBoxRestorePointOnStart->isChecked() && !(host_ && host_->QueueReservationCopy())) {
        // In safe mode no copy is made; the skip is written to the log.
        if (SafeMode.load()) {
            TheAppLog.WriteLoss(QStringLiteral("Reservation copy not made: the program runs in safe mode."));
        } else {
            const auto copy = makeCopyNow(true);
            // A loss is logged only when the result is not Left and its value reports failure,
            // with the value's error text.
            if (!copy.Left && !copy.Value.Ok)
                TheAppLog.WriteLoss(QStringLiteral("Reservation copy not made: ") + copy.Value.Error);
        }
    }
    return saved;
}

// Does nothing while the background task runs. A pending error-code row is posted first, and a
// failure there stops the whole apply. FinishTypedNumbers commits numbers still being typed so
// SaveSettings reads them.
void TAppOptions::BtnApplyClick()
{
    if (task_->Running())
        return;
    if (ErrorEditPending && !PostErrorRow())
        return;  // the row is reported and stays in the grid
    FinishTypedNumbers(this);
    // Compared before SaveSettings overwrites DatabasePath, which would otherwise hide the change.
    const bool pathChanged = RzEditPathDB->text().trimmed() != DatabasePath;
    if (pathChanged)
        MsgBox::Show(MsgBox::Warning, MsgBox::Ok, CommonText("MsgWarning", "Предупреждение"),
                     OptText("MsgOnlyAfterRestarted", "Перезапустите программу!!!"));
    // Cleared before saving and set back on failure, so Apply stays enabled for settings that were
    // not stored.
    settingsEdited_ = false;
    if (!SaveSettings())
        settingsEdited_ = true;  // what could not be saved stays unsaved
    BtnApply->setEnabled(Unsaved());

    // If the database test fails, the host's model and caption are left untouched.
    if (!testDatabase(DatabasePath))
        return;
    // A new path is said good or wrong at once: a wrong one starts the next run in safe mode.
    if (pathChanged)
        showDatabaseTest();
    // The model is rebuilt only when the host has no root domain and the database test passed.
    if (host_ && !host_->RootDomain() && DbTestOk) {
        host_->LoadFormState();
        host_->BuildObjectModel();
        host_->LeaveAdminMode();
    }
    if (host_) {
        host_->UpdateCaption();
        host_->RefreshSelection();
    }
}

// ---- closing --------------------------------------------------------------------------

bool TAppOptions::ConfirmClose()
{
    // With nothing unsaved the window closes without asking; otherwise only a Yes answer lets it
    // close.
    if (!Unsaved())
        return true;
    return MsgBox::Show(MsgBox::Warning, MsgBox::YesNo, CommonText("MsgWarning", "Предупреждение"),
                        OptText("MsgTADFormClose", "Параметры не сохранены. Выйти?"))
           == MsgBox::IdYes;
}

// Escape and the close button both reach QDialog::reject, so they are refused while the task runs
// or the user declines to drop changes.
void TAppOptions::reject()
{
    if (task_->Running())
        return;  // the work is waited for; the window stays until it ends
    if (!ConfirmClose())
        return;
    closeWithoutSaving();
}

// Stops the port refresh timer, rolls back an open error-code edit and clears its flag, and ends
// safe mode when a model exists. It then restores the autostart entry saved at Load or the last
// save. A failed restore is only logged, and the window closes anyway.
void TAppOptions::closeWithoutSaving()
{
    TimerRefreshCOM->stop();
    if (ErrorCodesTransaction && ErrorCodesTransaction->Active())
        ErrorCodesTransaction->Rollback();
    ErrorEditPending = false;
    // Safe mode ends with the window only when there is a model to run on.
    if (host_ && host_->RootDomain())
        SafeMode = false;
    // The autostart switch acts at once; discarded, the entry is as it was.
    QString error;
    // Puts back the entry recorded in autostartSaved_.
    if (!Autostart::Restore(autostartSaved_, &error))
        TheAppLog.WriteLog(QStringLiteral("Autostart entry not put back: ") + error);
    QDialog::reject();
}

// Apply is enabled only when no task is running and something is unsaved.
void TAppOptions::setBusy(bool busy)
{
    RzPageControl1->setEnabled(!busy);
    BtnApply->setEnabled(!busy && Unsaved());
}

// Shows the given title followed by a timed-out text, for example "Backup: " plus that text.
void TAppOptions::showTimedOut(const QString &title)
{
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, CommonText("MsgError", "Ошибка"),
                 title + QStringLiteral(": ") + OptText("MsgTimedOut", "время ожидания истекло"));
}
