/*
 * Test support for the scheme tests. A global environment runs the whole program in an unwritable
 * temporary current folder and checks that the folder is still empty at the end. The mouse helpers
 * move the real cursor and then send a synthetic event. SchemeTestHome sets up the folders, an
 * optional language file, the mode flags and a window holding a TSchemeFrame, then restores the
 * language and flags when destroyed. Place selects a palette tool button and clicks the page box
 * to place one element, and the list helpers read back tab captions and element class names.
 */
#include "tests/scheme/SchemeTestEnv.h"
#include "core/SysVars.h"
#include "tests/support/Waiting.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole test program runs in a folder without write permission: the journal and the
// files must never land in the current directory. The folder must still be empty at the
// end, which catches a write even where permissions do not hold (tests run as root).
class ReadOnlyCurrentDir : public ::testing::Environment {
public:
    // The folder is made read-only before it becomes current; a failed ASSERT ends the setup
    // early.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0555), 0);
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    // Hidden entries count too. Write permission is given back so that QTemporaryDir can delete
    // the folder when it is destroyed.
    void TearDown() override
    {
        EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "something was written into the current folder";
        QDir::setCurrent(previous_);
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Registered during static initialisation; gtest takes ownership of the environment.
[[maybe_unused]] auto *const kReadOnly = ::testing::AddGlobalTestEnvironment(new ReadOnlyCurrentDir);

// The cursor goes where the event happens: the frame reads the screen position from it.
void send(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The cursor is placed first, because the frame reads the screen position from it rather than
    // from the event.
    QCursor::setPos(w->mapToGlobal(at));
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

void PressOn(QWidget *w, const QPoint &at, Qt::MouseButton button)
{
    send(w, QEvent::MouseButtonPress, at, button, button);
}

void ReleaseOn(QWidget *w, const QPoint &at, Qt::MouseButton button)
{
    // After a release no button is held, so the buttons state is NoButton.
    send(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void MoveOn(QWidget *w, const QPoint &at, Qt::MouseButtons buttons)
{
    // A move carries no button of its own; buttons passes the ones held during a drag.
    send(w, QEvent::MouseMove, at, Qt::NoButton, buttons);
}

void ClickOn(QWidget *w, const QPoint &at, Qt::MouseButton button)
{
    PressOn(w, at, button);
    ReleaseOn(w, at, button);
}

// The global language name is saved so that the destructor can restore it.
SchemeTestHome::SchemeTestHome(const QString &language) : previousLanguage_(LanguageName)
{
    SetupFolders(home.ProgramDir());
    // An empty language skips the copy. Otherwise the built .lng file is copied from
    // ZARVI_BUILD_DIR/Data/Lang into LangDir, and a failed copy is reported with its source path.
    if (!language.isEmpty()) {
        const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/") + language +
                              QStringLiteral(".lng");
        EXPECT_TRUE(QFile::copy(built, LangDir + language + QStringLiteral(".lng"))) << built.toStdString();
    }
    LanguageName = language;
    SchemeEditMode = true;
    SchemeAdminMode = true;
    SchemeUpdateRequested = false;
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    auto *l = new QVBoxLayout(window.get());
    frame = new TSchemeFrame(window.get());
    l->addWidget(frame);
    frame->Panel_SchemePalette->show();
    frame->Splitter_SchemePalette->show();
    window->show();
    // The predicate always returns true, so the hot keys are always enabled.
    frame->RegisterHotKeys(window.get(), [] { return true; });
}

SchemeTestHome::~SchemeTestHome()
{
    // The window goes first, then the language is restored and its file reloaded, and the global
    // flags are cleared.
    window.reset();
    LanguageName = previousLanguage_;
    OpenLanguageFile();
    SchemeEditMode = false;
    SchemeAdminMode = false;
    SchemeUpdateRequested = false;
}

QWidget *SchemeTestHome::Place(int tag, int x, int y)
{
    QToolButton *b = frame->ToolButton(tag);
    if (!b || !frame->ActivePage())
        return nullptr;
    // A second click would uncheck a checkable button, so the click is made only when the button
    // is not already checked.
    if (!b->isChecked())
        b->click();
    const size_t before = frame->ActivePage()->Elements.size();
    ClickOn(frame->ActivePage()->Box(), QPoint(x, y));
    // Returns null unless the click added exactly one element; the new one is the last in
    // Elements.
    if (frame->ActivePage()->Elements.size() != before + 1)
        return nullptr;
    return frame->ActivePage()->Elements.back().Widget;
}

// The name is appended as is, with no separator added.
QString SchemeTestHome::SchemePath(const QString &name) const { return SchemeDir + name; }

QStringList TabCaptions(const TSchemeFrame *f)
{
    QStringList out;
    // One caption per page, in tab order.
    for (int i = 0; i < f->PageCount(); ++i)
        out << f->RzPageControl_Scheme->tabText(i);
    return out;
}

QStringList ClassesOf(const TSchemePage *page)
{
    QStringList out;
    for (const SchemeElement &e : page->Elements)
        out << e.Class->ClassName;
    return out;
}
