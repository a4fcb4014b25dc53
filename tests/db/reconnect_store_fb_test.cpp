// The same outage with the measurement stores on the store writer's thread, as the
// program runs them: once the server is back the writer attaches its own connection again
// beside the window's, and the values stored from then on are there.

#include "tests/db/ServerOutage.h"

namespace {
struct WriterOutage : ReconnectFixture {
    bool WithWriter() const override { return true; }
};
}  // namespace

TEST_F(WriterOutage, TheWindowsConnectionAndTheStoreWriterBothResume)
{
    OutageAndReturn();
}
