#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QAction;
class QTimer;
class QToolButton;

// The start-up window: sets up the folders and settings, applies the saved language,
// and after three seconds hides itself and creates the main window. It stays the
// application's main window for the life of the process; the main window's About item
// shows it again for five seconds.
class TSplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit TSplashScreen(QWidget *parent = nullptr);

    void ShowAbout();
    void NUkrClick();
    void NEngClick();
    void NRusClick();

    // The main window created by TimerWaitBDTimer (null before).
    QWidget *MainWindow() const { return mainWindow_; }

    QTimer *TimerWaitBD = nullptr;
    QTimer *TimerShowInfo = nullptr;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void TimerWaitBDTimer();
    void TimerShowInfoTimer();
    void selectLanguage(QAction *item, const QString &button, const QString &name);

    QLabel *ZARVI_name_full = nullptr;
    QLabel *Logo = nullptr;
    QLabel *Version = nullptr;
    QLabel *RzURLLabelWWW = nullptr;
    QLabel *RzURLLabelEmail = nullptr;
    QToolButton *RzMenuButtonLang = nullptr;
    QMenu *PopupMenuLang = nullptr;
    QAction *NUkr = nullptr;
    QAction *NEng = nullptr;
    QAction *NRus = nullptr;
    QWidget *mainWindow_ = nullptr;
};

// Creates the main window; the shell sets it so the start-up window need not know its class.
using MainWindowFactory = std::function<QWidget *()>;
void SetMainWindowFactory(MainWindowFactory factory);

// The interface language the user chose ([TZARVI_MAIN] "Language" of the settings), as a
// language file's base name: "Русский", "Український" (also when none is stored) or
// "English" for any other value.
QString StoredLanguageName();

// A start refused because the program already runs for this user (its instance lock is
// held): says so on standard error and in an error box in the interface language, its
// text and its Abort button. Needs the folders set up. Returns the refused start's exit
// status, never 0.
int RefuseSecondStart();
