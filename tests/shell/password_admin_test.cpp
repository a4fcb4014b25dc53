/*
 * Tests logging in to admin mode: which typed passwords open it, how a chosen password is stored
 * and matched, and in what order the window steps run on entering and leaving. LoginUser plays the
 * user at the modal login dialog from 10 ms timers. EnterAdminMode does not return while the
 * dialog is open, so these steps fire inside that call, and the LoginUser must be built before the
 * call. The fixture points the program folders at the TestHome directory, loads the language file
 * with the name "none", and clears the global AdminMode flag before and after each test.
 */
#include "core/SysVars.h"
#include "platform/SecretStore.h"
#include "shell/PasswordAdmin.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace {

// Plays the user at the login dialog: each step types a password and presses OK, or
// (an empty optional) presses Cancel. Steps run once the dialog is the modal window.
class LoginUser {
public:
    explicit LoginUser(std::deque<std::optional<QString>> steps) : steps_(std::move(steps)) { schedule(); }
    int dialogsSeen = 0;
    bool hintVisible = false;
    QString typedAfterWrongTry;

private:
    void schedule()
    {
        QTimer::singleShot(10, [this] { act(); });
    }
    // Takes at most one step per timer tick. If no login dialog is modal yet, it keeps polling
    // only while steps remain.
    void act()
    {
        auto *dlg = qobject_cast<TFormPwdAdmin *>(QApplication::activeModalWidget());
        if (!dlg) {
            if (!steps_.empty())
                schedule();
            return;
        }
        // A wrong password leaves the same dialog object open, so dialogsSeen stays 1 across
        // retries. hintVisible is sampled only when a dialog object is first seen, and isVisibleTo
        // checks the label relative to that dialog.
        if (dlg != last_) {
            last_ = dlg;
            ++dialogsSeen;
            hintVisible = dlg->Label_PwdAdmin2->isVisibleTo(dlg);
        }
        if (steps_.empty())
            return;
        const std::optional<QString> step = steps_.front();
        steps_.pop_front();
        if (step) {
            dlg->iPwdInp->setText(*step);
            dlg->RzBitBtn_Ok->click();
        } else {
            dlg->RzBitBtn_Cancel->click();
        }
        // The next tick is scheduled only while steps remain. For example, {"1234", "7395 ",
        // "7395"} uses three ticks on one dialog.
        if (!steps_.empty())
            schedule();
    }
    std::deque<std::optional<QString>> steps_;
    TFormPwdAdmin *last_ = nullptr;
};

// Leaving AdminMode false on teardown stops a test that enters the mode from affecting the next
// one.
struct AdminModeTest : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        LanguageName = "none";
        OpenLanguageFile();
        AdminMode = false;
    }
    void TearDown() override { AdminMode = false; }
};

}  // namespace

TEST_F(AdminModeTest, DefaultPasswordUntilOneIsChosen)
{
    EXPECT_FALSE(AdminPassword::IsSet());
    FakeMessageBoxes boxes;
    LoginUser user({QStringLiteral("7395")});
    EXPECT_TRUE(EnterAdminMode(nullptr));
    EXPECT_TRUE(AdminMode);
    EXPECT_EQ(user.dialogsSeen, 1);
    EXPECT_TRUE(user.hintVisible);
    EXPECT_TRUE(boxes.boxes.empty());
    // The default is a built-in value, never written to the store.
    EXPECT_FALSE(QFile::exists(SecretStore::Path()));
    LeaveAdminMode();
    EXPECT_FALSE(AdminMode);
}

TEST_F(AdminModeTest, WrongPasswordKeepsTheDialogOpenWithAnErrorBox)
{
    FakeMessageBoxes boxes;
    // The trailing space in the second try is not trimmed, so it fails too. That makes two error
    // boxes before the third try opens the mode.
    LoginUser user({QStringLiteral("1234"), QStringLiteral("7395 "), QStringLiteral("7395")});
    EXPECT_TRUE(EnterAdminMode(nullptr));
    EXPECT_EQ(user.dialogsSeen, 1);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Неверный пароль"));
}

TEST_F(AdminModeTest, CancelLeavesTheModeOff)
{
    FakeMessageBoxes boxes;
    LoginUser user({QStringLiteral("bad"), std::nullopt});
    EXPECT_FALSE(EnterAdminMode(nullptr));
    EXPECT_FALSE(AdminMode);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(AdminModeTest, ChangedPasswordIsStoredAsASaltedHashInAPrivateFile)
{
    ASSERT_FALSE(AdminPassword::Change(QString()));  // empty refused, nothing written
    EXPECT_FALSE(QFile::exists(SecretStore::Path()));
    ASSERT_TRUE(AdminPassword::Change(QStringLiteral("Zebra-42")));
    EXPECT_TRUE(AdminPassword::IsSet());
    const QByteArray file = home.ReadFile(SecretStore::Path());
    EXPECT_FALSE(file.contains("Zebra-42"));
    EXPECT_TRUE(file.contains("pbkdf2-sha256$"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(SecretStore::Path()).constData(), &st), 0);
    // Only the owner's read and write bits may be set on the store file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Two stores of the same password differ by their salt.
    const QString first = SecretStore::Read("AdminPassword", "");
    ASSERT_TRUE(AdminPassword::Change(QStringLiteral("Zebra-42")));
    EXPECT_NE(SecretStore::Read("AdminPassword", ""), first);

    // After Change, the typed default no longer matches, and matching is case-sensitive.
    EXPECT_FALSE(AdminPassword::Matches(QStringLiteral("7395")));
    EXPECT_FALSE(AdminPassword::Matches(QStringLiteral("zebra-42")));
    EXPECT_TRUE(AdminPassword::Matches(QStringLiteral("Zebra-42")));

    FakeMessageBoxes boxes;
    LoginUser user({QStringLiteral("7395"), QStringLiteral("Zebra-42")});
    EXPECT_TRUE(EnterAdminMode(nullptr));
    // After a change the hint label is hidden, and the one box counted is the error for the typed
    // default.
    EXPECT_FALSE(user.hintVisible);  // nothing about a chosen password is shown
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(AdminModeTest, EmptyOrBrokenStoredValueNeverOpensTheModeByItself)
{
    // opens is the typed text that Matches must accept for this stored value. nullptr means no
    // text is accepted, not even the default.
    struct Case { const char *stored; const char *opens; };
    const Case cases[] = {
        {"", "7395"},                    // empty: the default still has to be typed
        {"7395", nullptr},               // a clear-text value is not a hash: nothing opens
        {"pbkdf2-sha256$1$zz$zz", nullptr},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SecretStore::Write("AdminPassword", QString::fromLatin1(c.stored)));
        FakeMessageBoxes boxes;
        {
            // The user just presses OK on an empty field, then gives up.
            LoginUser user({QString(), std::nullopt});
            EXPECT_FALSE(EnterAdminMode(nullptr)) << c.stored;
            EXPECT_EQ(user.dialogsSeen, 1) << c.stored;
        }
        // The single box is the error for the empty OK press, so the stored value alone never
        // opened the mode.
        EXPECT_EQ(boxes.boxes.size(), 1u) << c.stored;
        EXPECT_EQ(AdminPassword::Matches(QStringLiteral("7395")), c.opens != nullptr) << c.stored;
        EXPECT_FALSE(AdminPassword::Matches(QString())) << c.stored;
    }
}

TEST_F(AdminModeTest, EnterAndExitRunTheWindowStepsInOrder)
{
    // pollingRuns and nodeSelected are the answers the steps give. typed is nullptr for Cancel.
    // trail is the expected call order, joined with spaces.
    struct Case { bool polling; bool selected; const char *typed; bool admin; bool drag; const char *trail; };
    const Case cases[] = {
        {false, true, "7395", true, true, "drag1 caption menus panel"},
        {true, true, "7395", true, false, "drag0 caption menus panel"},   // polling runs: no dragging
        {false, false, "7395", true, true, "drag1 caption menus"},        // no node: no panel handler
        {false, true, nullptr, false, false, "drag0 caption menus panel"}, // cancelled
    };
    for (const Case &c : cases) {
        QStringList trail;
        bool drag = false;
        AdminModeSteps steps;
        steps.pollingRuns = [&] { return c.polling; };
        steps.setTreeDrag = [&](bool on) { drag = on; trail << QStringLiteral("drag%1").arg(on ? 1 : 0); };
        steps.updateCaption = [&] { trail << "caption"; };
        steps.updateNodeMenus = [&] { trail << "menus"; };
        steps.nodeSelected = [&] { return c.selected; };
        steps.panelTabHandler = [&] { trail << "panel"; };
        FakeMessageBoxes boxes;
        std::deque<std::optional<QString>> user;
        user.push_back(c.typed ? std::optional<QString>(QString::fromLatin1(c.typed)) : std::nullopt);
        LoginUser login(user);
        // setTreeDrag(true) happens only when polling is not running, and panelTabHandler runs
        // only when a node is selected. A cancelled login still runs drag0, caption and menus, and
        // also panel when a node is selected.
        EXPECT_EQ(NAdminEnterClick(nullptr, steps), c.admin);
        EXPECT_EQ(bool(AdminMode), c.admin);
        EXPECT_EQ(drag, c.drag);
        EXPECT_EQ(trail.join(' '), QString::fromLatin1(c.trail));
        trail.clear();
        // Leaving must turn dragging off first, whatever the entry did.
        NAdminExitClick(steps);
        EXPECT_FALSE(AdminMode);
        EXPECT_FALSE(drag);
        EXPECT_EQ(trail.first(), "drag0");
    }
}
