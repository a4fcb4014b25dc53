/*
 * Builds the frameless start-up window, applies the stored interface language to it, and once its
 * 3000 ms timer fires hides it and creates the main window through the factory given to
 * SetMainWindowFactory. Every language choice, including the one the constructor makes, goes
 * through selectLanguage, which retranslates, sets the product title and writes the name back to
 * the settings file. ShowAbout shows the same window again, and a second timer hides it after 5000
 * ms. RefuseSecondStart loads the language on its own and never builds the window.
 */
#include "shell/Splash.h"
#include "shell/MainSection.h"
#include "core/SysVars.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "gui/Language.h"
#include "platform/MessageBox.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// Null until SetMainWindowFactory is called; while it is null, TimerWaitBDTimer hides the window
// but creates no main window.
MainWindowFactory g_factory = nullptr;

const QString kLangKey = QStringLiteral("Language");

// The product's descriptive title in a language (a base name of the language files).
QString productTitle(const QString &languageName)
{
    // Any name other than the two matched here gets the English title, for example "English" or an
    // unknown stored value.
    if (languageName == QStringLiteral("Русский"))
        return QStringLiteral("Автоматизированная система диспетчеризации и регистрации измерений");
    if (languageName == QStringLiteral("Український"))
        return QStringLiteral("Автоматизована система диспетчеризації та реєстрації вимірювань");
    return QStringLiteral("Automated dispatching and measurement recording system");
}
}  // namespace

void SetMainWindowFactory(MainWindowFactory factory) { g_factory = factory; }

QString StoredLanguageName()
{
    const IniFile ini(SettingsIniPath);
    // With no stored value the Ukrainian name is the default.
    const QString language = ini.ReadString(kMainSection, kLangKey, QStringLiteral("Український"));
    // Any other stored value, such as a misspelt name, maps to "English", so callers only ever get
    // one of three names.
    if (language == QStringLiteral("Русский") || language == QStringLiteral("Український"))
        return language;
    return QStringLiteral("English");
}

int RefuseSecondStart()
{
    // The global language is set and its file opened before LangText, so the message comes out in
    // the stored language. The Russian literal is used only when the key is missing.
    LanguageName = StoredLanguageName();
    OpenLanguageFile();
    ApplyQtLanguage(LanguageName);
    const QString text = LangText(QStringLiteral("TSplashScreen"), QStringLiteral("MsgAlreadyRunning"),
                                  QStringLiteral("Программа уже запущена!"));
    // The text goes to standard error as well as to the box, so it also reaches a terminal or a
    // service log.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    MsgBox::Show(MsgBox::Error, MsgBox::Abort, QStringLiteral("ZARVI"), text);
    // A service manager or a script sees the start as failed.
    return 1;
}

// Qt::Window keeps it a top-level window even when a parent is given.
TSplashScreen::TSplashScreen(QWidget *parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Window)
{
    setObjectName(QStringLiteral("SplashScreen"));
    setFixedSize(613, 343);
    setWindowTitle(QStringLiteral("ZARVI"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    Logo = new QLabel(this);
    Logo->setObjectName(QStringLiteral("Logo"));
    Logo->setProperty("zarviNoLang", true);
    Logo->setStyleSheet(QStringLiteral("color: white; font-size: 34pt; font-weight: bold;"));
    ZARVI_name_full = new QLabel(this);
    ZARVI_name_full->setObjectName(QStringLiteral("ZARVI_name_full"));
    ZARVI_name_full->setProperty("zarviNoLang", true);
    ZARVI_name_full->setWordWrap(true);
    ZARVI_name_full->setStyleSheet(QStringLiteral("color: #e8f0ff; font-size: 14pt;"));
    Version = new QLabel(QStringLiteral("4.9"), this);
    Version->setObjectName(QStringLiteral("Version"));
    Version->setProperty("zarviNoLang", true);
    Version->setStyleSheet(QStringLiteral("color: #e8f0ff;"));
    RzURLLabelWWW = new QLabel(QStringLiteral("www.kelmora.example"), this);
    RzURLLabelWWW->setObjectName(QStringLiteral("RzURLLabelWWW"));
    RzURLLabelWWW->setProperty("zarviNoLang", true);
    RzURLLabelEmail = new QLabel(QStringLiteral("support@kelmora.example"), this);
    RzURLLabelEmail->setObjectName(QStringLiteral("RzURLLabelEmail"));
    RzURLLabelEmail->setProperty("zarviNoLang", true);
    // Both address labels start hidden; the end of the constructor and ShowAbout show them.
    for (QLabel *l : {RzURLLabelWWW, RzURLLabelEmail}) {
        l->setStyleSheet(QStringLiteral("color: #cfe0ff;"));
        l->hide();
    }
    RzMenuButtonLang = new QToolButton(this);
    RzMenuButtonLang->setObjectName(QStringLiteral("RzMenuButtonLang"));
    RzMenuButtonLang->setProperty("zarviNoLang", true);
    RzMenuButtonLang->setPopupMode(QToolButton::InstantPopup);
    PopupMenuLang = new QMenu(this);
    PopupMenuLang->setObjectName(QStringLiteral("PopupMenuLang"));
    PopupMenuLang->setProperty("zarviNoLang", true);
    // A QActionGroup is exclusive by default, so checking one language action unchecks the other
    // two.
    auto *group = new QActionGroup(this);
    auto addItem = [&](const char *name, const QString &caption) {
        QAction *a = PopupMenuLang->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty("zarviNoLang", true);
        a->setCheckable(true);
        group->addAction(a);
        return a;
    };
    NUkr = addItem("NUkr", QStringLiteral("Українська"));
    NEng = addItem("NEng", QStringLiteral("English"));
    NRus = addItem("NRus", QStringLiteral("Russian"));
    // Only the initial state: the stored language chosen below checks its own action.
    NUkr->setChecked(true);
    connect(NUkr, &QAction::triggered, this, &TSplashScreen::NUkrClick);
    connect(NEng, &QAction::triggered, this, &TSplashScreen::NEngClick);
    connect(NRus, &QAction::triggered, this, &TSplashScreen::NRusClick);
    RzMenuButtonLang->setMenu(PopupMenuLang);

    layout->addWidget(Logo);
    layout->addWidget(ZARVI_name_full);
    layout->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Version);
    bottom->addStretch(1);
    bottom->addWidget(RzURLLabelWWW);
    bottom->addWidget(RzURLLabelEmail);
    bottom->addWidget(RzMenuButtonLang);
    layout->addLayout(bottom);

    TimerWaitBD = new QTimer(this);
    TimerWaitBD->setInterval(3000);
    // Repeating, but TimerWaitBDTimer stops it at its first timeout, so in effect it fires once,
    // 3000 ms after the end of the constructor.
    TimerWaitBD->setSingleShot(false);
    connect(TimerWaitBD, &QTimer::timeout, this, &TSplashScreen::TimerWaitBDTimer);
    TimerShowInfo = new QTimer(this);
    connect(TimerShowInfo, &QTimer::timeout, this, &TSplashScreen::TimerShowInfoTimer);

    // Comes before the language block, which reads and writes the settings file.
    SetupFolders(Folders::ProgramDir());

    // Each branch calls the click handler, so the name is also written back to the settings at
    // every start.
    const QString language = StoredLanguageName();
    if (language == QStringLiteral("Русский"))
        NRusClick();
    else if (language == QStringLiteral("Український"))
        NUkrClick();
    else
        NEngClick();

    RzMenuButtonLang->hide();
    Version->show();
    RzURLLabelWWW->show();
    RzURLLabelEmail->show();
    // Centres the window on the available area. For example, on a 1920×1040 area at the origin,
    // (959,519) − (306,171) moves it to (653,348). Nothing moves when there is no primary screen.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    TimerWaitBD->start();
    show();
}

void TSplashScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A diagonal gradient from the top-left to the bottom-right corner.
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(0x12, 0x3a, 0x6b));
    g.setColorAt(1, QColor(0x0a, 0x7a, 0x8c));
    p.fillRect(rect(), g);
}

void TSplashScreen::selectLanguage(QAction *item, const QString &button, const QString &name)
{
    RzMenuButtonLang->setText(button);
    // LanguageName is set before the calls that apply the language, and the title below is built
    // from the same name.
    LanguageName = name;
    ApplyLanguage(this);
    ApplyQtLanguage(name);
    LoadStatusWords();
    ZARVI_name_full->setText(productTitle(name));
    Logo->setText(QStringLiteral("KELMORA  ZARVI"));
    item->setChecked(true);
    PopupMenuLang->setDefaultAction(item);
    // The stored value is the language file's base name, which every reader expects.
    IniFile ini(SettingsIniPath);
    // This write happens on every selection, including the one the constructor makes.
    ini.WriteString(kMainSection, kLangKey, name);
}

void TSplashScreen::NUkrClick()
{
    selectLanguage(NUkr, QStringLiteral("Uk"), QStringLiteral("Український"));
}

void TSplashScreen::NEngClick()
{
    selectLanguage(NEng, QStringLiteral("En"), QStringLiteral("English"));
}

void TSplashScreen::NRusClick()
{
    selectLanguage(NRus, QStringLiteral("Ru"), QStringLiteral("Русский"));
}

void TSplashScreen::TimerWaitBDTimer()
{
    TimerWaitBD->stop();
    Version->show();
    hide();
    // The null check means a restart of the public TimerWaitBD never creates a second main window.
    if (g_factory && !mainWindow_)
        mainWindow_ = g_factory();
}

void TSplashScreen::ShowAbout()
{
    // Calling ShowAbout again restarts the 5000 ms, counted from the latest call.
    TimerShowInfo->setInterval(5000);
    TimerShowInfo->start();
    RzMenuButtonLang->hide();
    RzURLLabelWWW->show();
    RzURLLabelEmail->show();
    Version->show();
    // The language may have been switched in the main window since the start.
    ZARVI_name_full->setText(productTitle(LanguageName));
    show();
    raise();
}

void TSplashScreen::TimerShowInfoTimer()
{
    // The timer repeats, so it is stopped here to hide the window only once.
    TimerShowInfo->stop();
    hide();
}
