#include "core/ThreadWatch.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/Mutex.h"

namespace {

thread_local ThreadWatch* t_watch = nullptr;
std::atomic<uint64_t> g_abandoned{0};
// The watches of abandoned threads, which may still write them; never destroyed.
MUTEX g_keptLock;
auto* const g_kept PT_GUARDED_BY(g_keptLock) = new std::vector<std::unique_ptr<ThreadWatch>>;
// The joining thread looks at the deadline this often while the thread runs.
constexpr uint32_t kLookMs = 100;

} // namespace

ThreadWatch::Scope::Scope(ThreadWatch& watch) : watch_(watch) { t_watch = &watch; }

ThreadWatch::Scope::~Scope() {
    t_watch = nullptr;
    watch_.deadline_.store(0);
    watch_.ended_.Set();
}

TIME ThreadWatch::SetCallDeadline(TIME deadline) {
    if (!t_watch)
        return TIME(0);
    return TIME(t_watch->deadline_.exchange(deadline.ticks));
}

bool ThreadWatch::JoinUnlessStuck(std::thread& thread, std::unique_ptr<ThreadWatch>& watch, const char* what) {
    if (!thread.joinable())
        return true;
    while (!watch->ended_.Wait(kLookMs)) {
        const int64_t deadline = watch->deadline_.load();
        if (deadline == 0 || TIME::Now().ticks <= deadline + kStuckGraceMs * 10000)
            continue;
        thread.detach();
        g_abandoned.fetch_add(1);
        {
            LOCK guard(g_keptLock);
            g_kept->push_back(std::move(watch));
        }
        Log(LOGFILE_ERROR, LOG_ERROR,
            std::string(what) + " still runs a script call " + std::to_string(kStuckGraceMs / 1000) +
                " s past its run limit; the shutdown goes on without it.");
        return false;
    }
    thread.join();
    return true;
}

uint64_t ThreadWatch::AbandonedCount() { return g_abandoned.load(); }
