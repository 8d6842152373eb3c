#include "net/connections/HandshakePool.h"

#include <chrono>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/Thread.h"

namespace Network {

namespace {
// A new handshake waits at most this long for its first step while others are in progress.
constexpr int kPollTimeoutMs = 2;
constexpr uint32_t kIdleWaitMs = 100;
}

struct HandshakePool::Handshake_t {
    platform::Socket_t socket;
    SSL* tls = nullptr;
    std::string address;
    bool secondListener = false;
    std::chrono::steady_clock::time_point deadline;
    int16_t wanted = platform::POLL_READ;

    ~Handshake_t() {
        if (tls)
            SSL_free(tls);
        ERR_clear_error();
    }
};

struct HandshakePool::Worker_t {
    std::thread thread;
    platform::Event wake; // set when a handshake is handed to an idle worker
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
        worker->wake.Set();
    for (auto& worker : workers_)
        if (worker->thread.joinable())
            worker->thread.join();
    workers_.clear();
    LOCK guard(lock_);
    perAddress_.clear();
    pending_ = 0;
}

bool HandshakePool::Submit(platform::Socket_t socket, SSL* tls, const std::string& peerAddress, bool secondListener) {
    auto handshake = std::make_unique<Handshake_t>();
    handshake->socket = std::move(socket);
    handshake->tls = tls;
    handshake->address = peerAddress;
    handshake->secondListener = secondListener;
    handshake->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.timeoutMs);
    LOCK guard(lock_);
    if (workers_.empty() || stop_ || pending_ >= limits_.maxPending)
        return false; // freed with `handshake`
    uint32_t& fromAddress = perAddress_[peerAddress];
    if (fromAddress >= limits_.maxPerAddress)
        return false;
    ++fromAddress;
    ++pending_;
    Worker_t& worker = *workers_[next_++ % workers_.size()];
    worker.incoming.push_back(std::move(handshake));
    worker.wake.Set();
    return true;
}

size_t HandshakePool::GetPendingCount() const {
    LOCK guard(lock_);
    return pending_;
}

void HandshakePool::Release(const std::string& address) {
    LOCK guard(lock_);
    --pending_;
    auto found = perAddress_.find(address);
    if (found != perAddress_.end() && --found->second == 0)
        perAddress_.erase(found);
}

void HandshakePool::Run(Worker_t& worker) {
    std::vector<std::unique_ptr<Handshake_t>> active;
    std::vector<platform::PollEntry_t> pollList;
    while (!stop_) {
        {
            LOCK guard(lock_);
            for (auto& handshake : worker.incoming)
                active.push_back(std::move(handshake));
            worker.incoming.clear();
        }
        if (active.empty()) {
            worker.wake.Wait(kIdleWaitMs);
            continue;
        }
        pollList.clear();
        for (const auto& handshake : active)
            pollList.emplace_back(handshake->socket, handshake->wanted);
        platform::Poll(pollList, kPollTimeoutMs);

        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < active.size();) {
            Handshake_t& handshake = *active[i];
            bool finished = false, failed = false;
            // New handshakes (nothing polled yet) and ready sockets get a step.
            if (i >= pollList.size() || pollList[i].readyEvents != 0) {
                const int result = SSL_accept(handshake.tls);
                if (result == 1) {
                    finished = true;
                } else {
                    const int error = SSL_get_error(handshake.tls, result);
                    if (error == SSL_ERROR_WANT_READ)
                        handshake.wanted = platform::POLL_READ;
                    else if (error == SSL_ERROR_WANT_WRITE)
                        handshake.wanted = platform::POLL_WRITE;
                    else
                        failed = true;
                }
                ERR_clear_error();
            }
            if (!finished && !failed && now < handshake.deadline) {
                ++i;
                continue;
            }
            std::unique_ptr<Handshake_t> done = std::move(active[i]);
            active[i] = std::move(active.back());
            active.pop_back();
            if (i < pollList.size()) {
                pollList[i] = pollList.back();
                pollList.pop_back();
            }
            Release(done->address);
            if (finished) {
                SSL* tls = done->tls;
                done->tls = nullptr;
                completion_(std::move(done->socket), tls, done->secondListener);
            }
        }
    }
    // Stopping: what is still in progress or not yet taken is freed unfinished.
    LOCK guard(lock_);
    worker.incoming.clear();
}

} // namespace Network
