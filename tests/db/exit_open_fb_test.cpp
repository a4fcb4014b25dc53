// The process ends with the database still open: the process-wide object closes its
// connections on the way out without hanging or crashing.

#include "tests/db/DbTestEnv.h"

TEST(DatabaseAtExit, LeftOpenOnPurpose)
{
    static TestHome home;  // goes before the database object at exit
    SetupFolders(home.ProgramDir());
    ASSERT_TRUE(TestDatabases::CreateMissing(ProgramDataDir, DatabaseUser, DatabasePassword, nullptr));
    ASSERT_TRUE(TheDatabase.Open());
    ASSERT_TRUE(TheDatabase.WriteTransaction->Start());
    auto q = TheDatabase.NewQuery();
    ASSERT_TRUE(q->Query("SELECT * FROM ERR_CODES"));
    q.release();  // a cursor left open too
}
