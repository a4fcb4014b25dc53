/*
 * Sets the texts of a window's named Qt objects from the language file and switches Qt's own
 * translations and locale to the interface language. ApplyLanguage reopens the language file, then
 * walk goes depth first through the window's children, and applyOne picks the setters by the
 * object's type. walk skips any child whose class name does not start with 'Q', together with
 * everything below it. ApplyQtLanguage keeps function-local static state: the installed
 * translator, the last applied name, whether Qt's default locale was set, and one event filter.
 * That filter hands the stored window locale to windows polished later. NetworkName and
 * NetworkDescription swap untouched built-in defaults for language texts.
 */
#include "gui/Language.h"
#include "core/ShownTime.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTranslator>

#include <optional>

namespace {

// Builds the key from name and suffix, e.g. "btnOk" with ".Caption" gives "btnOk.Caption"; def is
// empty unless a caller passes the current text.
QString text(const QString &section, const QString &name, const char *suffix, const QString &def = QString())
{
    return LangText(section, name + QLatin1String(suffix), def);
}

// Qt's classes all begin with 'Q', so any other first letter is taken to be one of the program's
// own classes.
bool ownWindowClass(const QObject *o)
{
    const char *cls = o->metaObject()->className();
    return cls[0] != 'Q';
}

// A combo box numbers its entries by index, so entry 2 of "cbMode" reads "cbMode.Items2"; anything
// else numbers every button below it in the order findChildren returns them, which includes nested
// descendants.
void applyItems(const QString &section, QObject *o)
{
    const QString name = o->objectName();
    if (auto *combo = qobject_cast<QComboBox *>(o)) {
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(i, LangText(section, name + QStringLiteral(".Items") + QString::number(i), QString()));
        return;
    }
    int i = 0;
    for (QAbstractButton *b : o->findChildren<QAbstractButton *>())
        b->setText(LangText(section, name + QStringLiteral(".Items") + QString::number(i++), QString()));
}

void applyOne(const QString &section, QObject *o)
{
    const QString name = o->objectName();
    // Unnamed objects, Qt's internal "qt_" children and objects that opted out are left unchanged.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || o->property("zarviNoLang").toBool())
        return;
    // QAction is not a widget, so it must be handled before the QWidget cast below.
    if (auto *a = qobject_cast<QAction *>(o)) {
        if (a->isSeparator())
            return;
        a->setText(text(section, name, ".Caption"));
        a->setToolTip(text(section, name, ".Hint"));
        // The status tip mirrors the tool tip just set, so both always carry the same language
        // text.
        a->setStatusTip(a->toolTip());
        return;
    }
    if (auto *m = qobject_cast<QMenu *>(o)) {
        m->setTitle(text(section, name, ".Caption"));
        return;
    }
    auto *w = qobject_cast<QWidget *>(o);
    if (!w)
        return;
    // With "zarviItems" set, the current title and tool tip become the defaults, so a missing key
    // keeps them instead of blanking them.
    if (auto *g = qobject_cast<QGroupBox *>(w)) {
        const bool items = g->property("zarviItems").toBool();
        g->setTitle(text(section, name, ".Caption", items ? g->title() : QString()));
        g->setToolTip(text(section, name, ".Hint", items ? g->toolTip() : QString()));
        if (items)
            applyItems(section, g);
        return;
    }
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        b->setText(text(section, name, ".Caption"));
        b->setToolTip(text(section, name, ".Hint"));
        return;
    }
    if (auto *l = qobject_cast<QLabel *>(w)) {
        l->setText(text(section, name, ".Caption"));
        l->setToolTip(text(section, name, ".Hint"));
        return;
    }
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        c->setToolTip(text(section, name, ".Hint"));
        if (c->property("zarviItems").toBool())
            applyItems(section, c);
        // This runs after the "zarviItems" pass, so items carrying a key in kLangKeyRole end with
        // the item section's text; their current text is the default.
        const QString itemSection = c->property(kLangItemSection).toString();
        for (int i = 0; !itemSection.isEmpty() && i < c->count(); ++i) {
            const QString key = c->itemData(i, kLangKeyRole).toString();
            if (!key.isEmpty())
                c->setItemText(i, LangText(itemSection, key, c->itemText(i)));
        }
        return;
    }
    // QDateTimeEdit is a QAbstractSpinBox, so date and time editors reach the format step: date
    // only for QDateEdit, time only for QTimeEdit, else both joined by a space.
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)) {
        w->setToolTip(text(section, name, ".Hint"));
        // Dates and times follow the language too.
        if (auto *e = qobject_cast<QDateTimeEdit *>(w))
            e->setDisplayFormat(qobject_cast<QDateEdit *>(e)   ? ShownDateFormat()
                                : qobject_cast<QTimeEdit *>(e) ? ShownTimeFormat()
                                                               : ShownDateFormat() + QLatin1Char(' ') + ShownTimeFormat());
        return;
    }
    // Tab texts are keyed by each page widget's object name, not by the tab widget's.
    if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QString page = tabs->widget(i)->objectName();
            if (page.isEmpty() || tabs->widget(i)->property("zarviNoLang").toBool())
                continue;
            tabs->setTabText(i, text(section, page, ".Caption"));
            tabs->setTabToolTip(i, text(section, page, ".Hint"));
        }
    }
}

// Shared by ApplyQtLanguage, which writes it, and WindowLocale, which reads it; it holds the C
// locale until the first switch.
QLocale &windowLocale()
{
    static QLocale locale = QLocale::c();
    return locale;
}

// A window made after a switch would take Qt's default locale, which keeps the language
// of the start: it takes the interface's before it is first shown.
class WindowLocale : public QObject {
public:
    using QObject::QObject;
    // Polish comes before a widget is first shown. Only windows whose locale was never set
    // explicitly (no WA_SetLocale) get the stored one. Returning false lets the event go on.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (w->isWindow() && !w->testAttribute(Qt::WA_SetLocale))
                w->setLocale(windowLocale());
        }
        return false;
    }
};

// Skipping a child also skips its whole subtree, because the recursion below is not reached for
// it.
void walk(const QString &section, QObject *parent)
{
    for (QObject *child : parent->children()) {
        if (ownWindowClass(child))
            continue;  // a nested window of ours: its own section, its own call
        applyOne(section, child);
        walk(section, child);
    }
}

}  // namespace

// A stored name equal to the default counts as not renamed and is shown in the interface language.
QString NetworkName(const IniFile &settings)
{
    const QString def = QStringLiteral("Сеть");
    const QString name = settings.ReadString(QStringLiteral("Net"), QStringLiteral("NetName"), def);
    return name == def ? LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgNet"), def) : name;
}

QString NetworkDescription(const IniFile &settings)
{
    const QString def = QStringLiteral("Глобальная сеть");
    const QString text = settings.ReadLines(QStringLiteral("Net"), QStringLiteral("NetDscr"), def);
    return text == def ? LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgNetDscr"), def) : text;
}

void ApplyQtLanguage(const QString &languageName)
{
    static QPointer<QTranslator> translator;
    static std::optional<QString> applied;
    static bool defaultSet = false;
    // The optional starts empty, so the first call never matches, even with an empty name.
    if (applied == languageName)
        return;
    applied = languageName;
    delete translator;  // leaves the application's list as it goes
    const QLocale locale = LanguageLocale(languageName);
    // The C locale loads no catalogue, so Qt's English texts stay.
    if (locale.language() != QLocale::C) {
        // The "qt" catalogue brings the catalogues of Qt's parts with it (qtbase and others).
        auto *t = new QTranslator(QCoreApplication::instance());
        // Looks for "qt_" plus the locale's language names in Qt's translations folder. The
        // application parent frees the translator at exit.
        if (t->load(locale, QStringLiteral("qt"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(t);
            translator = t;
        } else {
            delete t;
        }
    }
    // Only the first call sets Qt's default locale; later switches reach windows only.
    if (!defaultSet) {
        QLocale::setDefault(locale);
        defaultSet = true;
    }
    windowLocale() = locale;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // With only a QCoreApplication there are no widgets to update.
    if (!app)
        return;
    static QPointer<WindowLocale> follower;
    // The QPointer lets the filter be created once and be recreated only if it has been destroyed.
    if (!follower)
        app->installEventFilter(follower = new WindowLocale(app));
    // A window passes its locale on to its widgets; a dialog is a window of its own.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->setLocale(locale);
}

// The language file is reopened even when window is null.
void ApplyLanguage(QObject *window)
{
    OpenLanguageFile();
    if (!window)
        return;
    // The section is the window's class name exactly as the meta-object gives it, e.g. a class
    // OptionsForm reads section "OptionsForm".
    const QString section = QString::fromLatin1(window->metaObject()->className());
    walk(section, window);
}
