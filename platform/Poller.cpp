#include "platform/Poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr uint64_t kWakeToken = ~uint64_t(0);
constexpr int kMaxReportsPerWait = 256;

uint32_t ToSystem(uint32_t events) {
    uint32_t out = 0;
    if (events & POLLER_READ)
        out |= EPOLLIN | EPOLLPRI | EPOLLRDHUP;
    if (events & POLLER_WRITE)
        out |= EPOLLOUT;
    return out;
}

uint32_t FromSystem(uint32_t events) {
    uint32_t out = 0;
    if (events & (EPOLLIN | EPOLLPRI | EPOLLRDHUP))
        out |= POLLER_READ;
    if (events & EPOLLOUT)
        out |= POLLER_WRITE;
    if (events & (EPOLLERR | EPOLLHUP))
        out |= POLLER_ERROR | POLLER_READ; // the next read tells what happened
    return out;
}

bool Control(int poller, int operation, int handle, uint32_t events, uint64_t token) {
    epoll_event event{};
    event.events = ToSystem(events);
    event.data.u64 = token;
    return epoll_ctl(poller, operation, handle, &event) == 0;
}

} // namespace

Poller::Poller() {
    handle_ = epoll_create1(EPOLL_CLOEXEC);
    wakeHandle_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (handle_ >= 0 && wakeHandle_ >= 0 && !Control(handle_, EPOLL_CTL_ADD, wakeHandle_, POLLER_READ, kWakeToken)) {
        close(wakeHandle_);
        wakeHandle_ = -1;
    }
}

Poller::~Poller() {
    if (handle_ >= 0)
        close(handle_);
    if (wakeHandle_ >= 0)
        close(wakeHandle_);
}

bool Poller::Add(int handle, uint32_t events, uint64_t token) {
    return token != kWakeToken && Control(handle_, EPOLL_CTL_ADD, handle, events, token);
}

bool Poller::Modify(int handle, uint32_t events, uint64_t token) {
    return token != kWakeToken && Control(handle_, EPOLL_CTL_MOD, handle, events, token);
}

void Poller::Remove(int handle) {
    epoll_event ignored{};
    epoll_ctl(handle_, EPOLL_CTL_DEL, handle, &ignored);
}

int Poller::Wait(std::span<PollerReady_t> ready, int timeoutMs) {
    epoll_event events[kMaxReportsPerWait];
    const int room = int(std::min<size_t>(ready.size() + 1, kMaxReportsPerWait));
    const int n = epoll_wait(handle_, events, room, timeoutMs < 0 ? -1 : timeoutMs);
    if (n <= 0)
        return 0; // time-out or EINTR; a broken poller shows as waits that return at once
    int reported = 0;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeToken) {
            uint64_t count;
            while (read(wakeHandle_, &count, sizeof count) > 0) {
            }
            continue;
        }
        if (size_t(reported) < ready.size())
            ready[size_t(reported++)] = {events[i].data.u64, FromSystem(events[i].events)};
    }
    return reported;
}

void Poller::Wake() {
    const uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable: nothing is lost.
    [[maybe_unused]] const ssize_t n = write(wakeHandle_, &one, sizeof one);
}

} // namespace platform
