// A window's long work beside its thread: what the work throws ends it as failed, on its
// own thread as on the maintenance queue, and the window goes on.

#include "config/BackgroundTask.h"
#include "core/MaintenanceQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(BackgroundTask, AWorkThatThrowsHasFailed)
{
    MaintenanceQueue queue;
    for (const bool onQueue : {false, true}) {
        SCOPED_TRACE(onQueue ? "on the maintenance queue" : "on a thread of its own");
        BackgroundTask task(nullptr, nullptr);
        if (onQueue)
            task.SetQueue(&queue);
        const auto throws = [](BackgroundTask::Control &) -> bool { throw std::runtime_error("fault"); };
        EXPECT_FALSE(task.Run(QStringLiteral("work"), throws, 0, nullptr, onQueue));
        EXPECT_FALSE(task.Running());
        EXPECT_TRUE(task.Run(QStringLiteral("work"), [](BackgroundTask::Control &) { return true; }, 0, nullptr, onQueue));
    }
}
