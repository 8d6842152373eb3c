#include "net/connections/HandshakePool.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/MathHelpers.h"
#include "platform/Poller.h"
#include "platform/Thread.h"

namespace Network {

namespace {
constexpr size_t kReadyReportsPerWait = 256;

uint32_t ToPollerEvents(int16_t wanted) {
    return wanted == platform::POLL_WRITE ? platform::POLLER_WRITE : platform::POLLER_READ;
}
} // namespace

struct HandshakePool::Handshake_t {
    platform::Socket_t socket;
    SSL* tls = nullptr;
    std::string address;
    bool secondListener = false;
    std::chrono::steady_clock::time_point deadline;
    int16_t wanted = platform::POLL_READ;
    bool ready = true; // a step is due: new, or its socket was reported ready

    ~Handshake_t() {
        if (tls)
            SSL_free(tls);
        ERR_clear_error();
    }
};

struct HandshakePool::Worker_t {
    std::thread thread;
    platform::Poller poller; // the sockets of this worker's handshakes, by sequence number
    std::vector<std::unique_ptr<Handshake_t>> incoming; // under the pool's lock
};

HandshakePool::HandshakePool() = default;
HandshakePool::~HandshakePool() { Stop(); }

bool HandshakePool::Start(const Limits_t& limits, Completion_t completion) {
    if (!workers_.empty())
        return false;
    limits_ = limits;
    completion_ = std::move(completion);
    stop_ = false;
    for (uint32_t i = 0; i < std::max<uint32_t>(1, limits_.threads); ++i)
        workers_.push_back(std::make_unique<Worker_t>());
    for (auto& worker : workers_)
        worker->thread = std::thread([this, w = worker.get()] { Run(*w); });
    return true;
}

void HandshakePool::Stop() {
    stop_ = true;
    for (auto& worker : workers_)
        worker->poller.Wake();
    for (auto& worker : workers_)
        if (worker->thread.joinable())
            worker->thread.join();
    workers_.clear();
    LOCK guard(lock_);
    perAddress_.clear();
    pending_ = 0;
    queued_ = 0;
}

bool HandshakePool::Submit(platform::Socket_t socket, SSL* tls, const std::string& peerAddress, bool secondListener) {
    auto handshake = std::make_unique<Handshake_t>();
    handshake->socket = std::move(socket);
    handshake->tls = tls;
    handshake->address = peerAddress;
    handshake->secondListener = secondListener;
    handshake->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.timeoutMs);
    LOCK guard(lock_);
    if (workers_.empty() || stop_)
        return false; // freed with `handshake`
    Address_t& from = perAddress_[peerAddress];
    if (from.active < limits_.maxPerAddress) {
        ++from.active;
        DispatchLocked(std::move(handshake));
        return true;
    }
    // Refusing here would reset a client that only came a moment before another of its
    // address finished (a client's handshake ends before the server has read its last
    // message): it waits its turn instead, within the same time limit.
    if (from.queued.size() >= limits_.maxQueuedPerAddress || queued_ >= limits_.maxPending)
        return false;
    from.queued.push_back(std::move(handshake));
    ++queued_;
    return true;
}

void HandshakePool::DispatchLocked(std::unique_ptr<Handshake_t> handshake) {
    ++pending_;
    // Spread in turn, so that each worker's oldest are about the pool's oldest.
    Worker_t& worker = *workers_[next_++ % workers_.size()];
    worker.incoming.push_back(std::move(handshake));
    worker.poller.Wake();
}

size_t HandshakePool::GetPendingCount() const {
    LOCK guard(lock_);
    return pending_ + queued_;
}

void HandshakePool::Release(const std::string& address) {
    LOCK guard(lock_);
    ReleaseLocked(address);
}

void HandshakePool::ReleaseLocked(const std::string& address) {
    --pending_;
    auto found = perAddress_.find(address);
    if (found == perAddress_.end())
        return;
    Address_t& from = found->second;
    --from.active;
    // The address's next waiting handshake takes the place; those whose time ran out while
    // they waited are dropped on the way.
    const auto now = std::chrono::steady_clock::now();
    while (!from.queued.empty() && from.active < limits_.maxPerAddress && !stop_ && !workers_.empty()) {
        std::unique_ptr<Handshake_t> next = std::move(from.queued.front());
        from.queued.pop_front();
        --queued_;
        if (now >= next->deadline)
            continue;
        ++from.active;
        DispatchLocked(std::move(next));
    }
    if (from.active == 0 && from.queued.empty())
        perAddress_.erase(found);
}

void HandshakePool::Run(Worker_t& worker) {
    // In arrival order (the key is a sequence number, also the poller's token): the oldest
    // first, for eviction and time-outs alike.
    std::map<uint64_t, std::unique_ptr<Handshake_t>> active;
    uint64_t sequence = 0;
    const size_t capacity =
        std::max<size_t>(1, DivideRoundUp(limits_.maxPending, std::max<size_t>(1, workers_.size())));
    std::array<platform::PollerReady_t, kReadyReportsPerWait> ready;

    auto finish = [&](std::map<uint64_t, std::unique_ptr<Handshake_t>>::iterator it, bool completed) {
        std::unique_ptr<Handshake_t> done = std::move(it->second);
        active.erase(it);
        worker.poller.Remove(done->socket.NativeHandle());
        Release(done->address);
        if (completed) {
            SSL* tls = done->tls;
            done->tls = nullptr;
            completion_(std::move(done->socket), tls, done->address, done->secondListener);
        }
    };

    while (!stop_) {
        {
            LOCK guard(lock_);
            // Taken out first: a refused socket's release may hand this worker a waiting one.
            std::vector<std::unique_ptr<Handshake_t>> incoming;
            incoming.swap(worker.incoming);
            for (auto& handshake : incoming) {
                const uint64_t token = sequence++;
                if (worker.poller.Add(handshake->socket.NativeHandle(), platform::POLLER_READ, token))
                    active.emplace(token, std::move(handshake));
                else
                    ReleaseLocked(handshake->address); // a socket the poller refuses is dropped
            }
        }
        while (active.size() > capacity) {
            evicted_.fetch_add(1);
            finish(active.begin(), false);
        }

        const auto now = std::chrono::steady_clock::now();
        for (auto it = active.begin(); it != active.end();) {
            Handshake_t& handshake = *it->second;
            auto current = it++;
            if (handshake.ready) {
                handshake.ready = false;
                const int result = SSL_accept(handshake.tls);
                if (result == 1) {
                    ERR_clear_error();
                    finish(current, true);
                    continue;
                }
                const int error = SSL_get_error(handshake.tls, result);
                ERR_clear_error();
                int16_t wanted = 0;
                if (error == SSL_ERROR_WANT_READ)
                    wanted = platform::POLL_READ;
                else if (error == SSL_ERROR_WANT_WRITE)
                    wanted = platform::POLL_WRITE;
                if (wanted == 0) {
                    finish(current, false);
                    continue;
                }
                if (wanted != handshake.wanted) {
                    handshake.wanted = wanted;
                    worker.poller.Modify(handshake.socket.NativeHandle(), ToPollerEvents(wanted), current->first);
                }
            }
            if (now >= handshake.deadline)
                finish(current, false);
        }

        // Sleep until a socket is ready, a handshake is handed over, or the oldest runs out.
        int timeoutMs = -1;
        if (!active.empty()) {
            const auto left = active.begin()->second->deadline - std::chrono::steady_clock::now();
            timeoutMs = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        const int n = worker.poller.Wait(ready, timeoutMs);
        for (int i = 0; i < n; ++i) {
            auto found = active.find(ready[size_t(i)].token);
            if (found != active.end())
                found->second->ready = true;
        }
    }
    // Stopping: what is still in progress or not yet taken is freed unfinished.
    LOCK guard(lock_);
    worker.incoming.clear();
}

} // namespace Network
