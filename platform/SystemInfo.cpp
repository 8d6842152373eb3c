/*
 * Asks the system for descriptor and processor limits, and sets thread affinity and the C library
 * allocator's tuning. Nothing is cached here, so each query asks the system again. Affinity is
 * converted between a 64-bit mask and a cpu_set_t.
 */
#include "platform/SystemInfo.h"

#include <cstdlib>
#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

uint64_t OpenFileLimit() {
    rlimit limit{};
    // An unlimited setting also gives 1024, because RLIM_INFINITY is a marker and not a count.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return uint64_t(limit.rlim_cur);
}

uint32_t ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1u : uint32_t(n);
}

bool SetProcessAffinity(uint64_t mask) {
    if (mask == 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (uint64_t(1) << i)) CPU_SET(i, &set);
    // Linux binds affinity per thread: walk every task of the process.
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return sched_setaffinity(0, sizeof set, &set) == 0;
    bool ok = true;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        pid_t tid = pid_t(std::strtol(e->d_name, nullptr, 10));
        // One refusal does not stop the walk: the remaining threads still get the mask.
        if (tid > 0 && sched_setaffinity(tid, sizeof set, &set) != 0) ok = false;
    }
    closedir(dir);
    return ok;
}

uint64_t ProcessAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    uint64_t mask = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < 64; ++i)
            if (CPU_ISSET(i, &set)) mask |= uint64_t(1) << i;
    if (mask != 0) return mask;
    const uint32_t n = ProcessorCount();
    // Shifting a 64-bit value by 64 is undefined, hence the separate case; 4 processors give 16 -
    // 1 = 0b1111.
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

bool KeepLargeBlocksReturnable(uint64_t bytes) {
    // mallopt takes an int, so a larger value would not survive the cast.
    if (bytes == 0 || bytes > uint64_t(INT32_MAX)) return false;
    // A fixed threshold also ends the dynamic raising of it.
    return mallopt(M_MMAP_THRESHOLD, int(bytes)) == 1;
}

bool LimitAllocatorArenas(uint32_t count) {
    if (count == 0 || count > uint32_t(INT32_MAX)) return false;
    return mallopt(M_ARENA_MAX, int(count)) == 1;
}

bool GiveFreeMemoryBack() { return malloc_trim(0) == 1; }

} // namespace platform
