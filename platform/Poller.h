#pragma once
#include <cstdint>
#include <span>

// A readiness wait over many sockets that costs nothing while nothing happens: the kernel keeps
// the watched set (epoll), so a wait does not hand the whole list over again, and other threads
// end a wait early through a wake-up descriptor.
// One thread waits on a Poller; Add, Modify, Remove and Wake may be called from any thread.
namespace platform {

/// Readiness a socket is watched for, and reported.
enum EPollerEvent : uint32_t {
    POLLER_READ = 0x1,   // data to read, a connection to accept, or the peer closed
    POLLER_WRITE = 0x2,  // room to write
    POLLER_ERROR = 0x4,  // reported only: an error or a hang-up on the socket
};

/// One readiness report: the token given to Add and what became ready.
struct PollerReady_t {
    uint64_t token = 0;
    uint32_t events = 0;
};

class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    /// False when the system refused to make the poller (out of descriptors).
    bool IsValid() const { return handle_ >= 0 && wakeHandle_ >= 0; }

    /// Watches `handle` (a socket's NativeHandle) for `events`; reports carry `token`.
    /// False when the system refuses (the handle is closed, or watched already).
    bool Add(int handle, uint32_t events, uint64_t token);
    /// Changes what `handle` is watched for.
    bool Modify(int handle, uint32_t events, uint64_t token);
    /// Stops watching `handle`. Closing a socket stops its watch too.
    void Remove(int handle);

    /// Waits up to `timeoutMs` (negative: without limit) for readiness or a Wake, and fills
    /// `ready`. Returns the number of reports (0 on time-out, on a wake-up alone or on an
    /// interruption); a wake-up is consumed and not reported.
    int Wait(std::span<PollerReady_t> ready, int timeoutMs);
    /// Ends the current or the next Wait at once. Never blocks.
    void Wake();

private:
    int handle_ = -1;
    int wakeHandle_ = -1;
};

} // namespace platform
