/*
 * Tests of the single-instance lock, the folders chosen by the environment, the private secret
 * store and the salted password hash. The lock tests fork, so the second holder is another
 * process. The child answers only through its exit code: 0 if it saw the expected outcome, 1
 * otherwise. The parent reads that code with waitpid. Each test first builds a TestHome, and the
 * folder and store paths are expected to lie under its root.
 */
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/SecretStore.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstEnds)
{
    TestHome home;
    // The lock file is the key with ".lock" added, inside the given folder, as the next check
    // expects.
    InstanceLock first(home.Root(), QStringLiteral("{test-lock}"));
    ASSERT_EQ(first.Acquire(), InstanceLock::Outcome::Held);
    EXPECT_EQ(first.Path(), home.Root() + QStringLiteral("{test-lock}.lock"));
    // Another process is what the lock guards against.
    const pid_t child = ::fork();
    // The child leaves by _exit, which skips atexit handlers and the test framework's own
    // shutdown, so only its exit code reaches the parent.
    if (child == 0) {
        InstanceLock second(home.Root(), QStringLiteral("{test-lock}"));
        ::_exit(second.Acquire() == InstanceLock::Outcome::HeldElsewhere ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // WEXITSTATUS means something only when WIFEXITED holds, so both are checked.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a second process got the lock";
}

TEST(InstanceLock, LockIsReleasedWhenHolderGoes)
{
    TestHome home;
    {
        // The inner scope destroys this lock before the fork, so the child must find the lock free
        // and get Held.
        InstanceLock first(home.Root(), QStringLiteral("{test-lock2}"));
        ASSERT_EQ(first.Acquire(), InstanceLock::Outcome::Held);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        InstanceLock second(home.Root(), QStringLiteral("{test-lock2}"));
        ::_exit(second.Acquire() == InstanceLock::Outcome::Held ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InstanceLock, AFolderThatCannotHoldItIsNoOtherHolder)
{
    TestHome home;
    // The folder "missing/" is never created, so Acquire must report Unavailable with an error
    // text, not HeldElsewhere.
    InstanceLock lock(home.Root() + QStringLiteral("missing/"), QStringLiteral("{test-lock3}"));
    EXPECT_EQ(lock.Acquire(), InstanceLock::Outcome::Unavailable);
    EXPECT_FALSE(lock.Error().isEmpty());
}

TEST(Folders, EnvironmentMovesEveryFolder)
{
    TestHome home;
    EXPECT_EQ(Folders::UserDataDir(), home.Root() + "data/ZARVI/");
    EXPECT_EQ(Folders::UserConfigDir(), home.Root() + "config/");
    EXPECT_EQ(Folders::ProgramDir(), home.Root() + "program/");
    // With XDG_DATA_HOME unset, the data folder is expected under the test home's
    // "home/.local/share".
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Folders::UserDataDir(), home.Root() + "home/.local/share/ZARVI/");
}

TEST(SecretStore, ValuesLiveInPrivateFile)
{
    TestHome home;
    EXPECT_EQ(SecretStore::Read("Pwd", "default"), "default");
    ASSERT_TRUE(SecretStore::Write("Pwd", "value"));
    EXPECT_EQ(SecretStore::Path(), home.Root() + "config/KELMORA/ZARVI.ini");
    // The key is read back as "pwd" after being written as "Pwd", so lookups are expected to
    // ignore case.
    EXPECT_EQ(SecretStore::Read("pwd", ""), "value");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(SecretStore::Path()).constData(), &st), 0);
    // Only the permission bits are compared; read and write for the owner alone is expected.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(SecretStore::Remove("Pwd"));
    EXPECT_EQ(SecretStore::Read("Pwd", "gone"), "gone");
}

TEST(PasswordHash, SaltedHashVerifiesOnlyTheRightPassword)
{
    const QString h1 = PasswordHash::Make("plumbtiny");
    const QString h2 = PasswordHash::Make("plumbtiny");
    EXPECT_TRUE(PasswordHash::IsHash(h1));
    EXPECT_NE(h1, h2);  // salted
    EXPECT_FALSE(h1.contains("plumbtiny"));
    EXPECT_TRUE(PasswordHash::Verify("plumbtiny", h1));
    EXPECT_TRUE(PasswordHash::Verify("plumbtiny", h2));
    EXPECT_FALSE(PasswordHash::Verify("plumbtin", h1));
    EXPECT_FALSE(PasswordHash::Verify("", h1));
    // Empty, plain-text and malformed strings, and one with another prefix, must all fail
    // verification even against the right password.
    for (const char *bad : {"", "plumbtiny", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$x$$", "md5$1$2$3"})
        EXPECT_FALSE(PasswordHash::Verify("plumbtiny", QString::fromLatin1(bad))) << bad;
}
