#include "core/WorkLeft.h"

#include <mutex>
#include <vector>

namespace {

struct Left {
    std::mutex lock;
    std::vector<std::function<QString()>> works;
};

Left &left()
{
    // Never destroyed: asked until the process ends, also while its statics go.
    static auto *left = new Left;
    return *left;
}

}  // namespace

void NoteWorkLeft(std::function<QString()> running)
{
    if (!running)
        return;
    Left &l = left();
    std::lock_guard<std::mutex> g(l.lock);
    l.works.push_back(std::move(running));
}

QStringList WorkLeftRunning()
{
    Left &l = left();
    std::vector<std::function<QString()>> asked;
    {
        std::lock_guard<std::mutex> g(l.lock);
        asked = l.works;
    }
    // Asked without the lock: each answer takes the work's own lock.
    QStringList running;
    for (const auto &ask : asked)
        if (const QString what = ask(); !what.isEmpty())
            running << what;
    return running;
}
