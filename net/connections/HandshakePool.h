#pragma once
#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Mutex.h"
#include "platform/Socket.h"

typedef struct ssl_st SSL;

namespace Network {

/// Runs the TLS server handshakes of accepted connections on a fixed set of threads, each
/// driving many non-blocking handshakes at once and sleeping until one of their sockets is
/// ready, a handshake arrives or the oldest one runs out of time. A pending handshake costs a
/// socket and its TLS state, no thread. Bounded: about `maxPending` at a time (a full pool
/// drops its oldest pending handshakes to take new ones, so that connections that never speak
/// cannot keep new clients out) and `maxPerAddress` in progress from one peer address. Up to
/// `maxQueuedPerAddress` more from an address wait their turn (in arrival order, no TLS work
/// spent on them) and start as that address's earlier handshakes end: many clients behind one
/// address (a LAN party after a restart) all get in, while one address still costs at most
/// `maxPerAddress` handshakes at a time. A handshake that has not completed `timeoutMs` after
/// it was submitted, waiting included, is dropped.
/// Start, Stop and Submit may be called from any thread.
class HandshakePool {
public:
    struct Limits_t {
        uint32_t threads = 4;
        uint32_t maxPending = 4096;
        uint32_t maxPerAddress = 16;
        uint32_t maxQueuedPerAddress = 240;
        uint32_t timeoutMs = 21000;
    };
    /// Receives a completed handshake: the socket, its TLS object (ownership passes), the peer
    /// address it was submitted with and the second-listener flag. Runs on a pool thread.
    using Completion_t =
        std::function<void(platform::Socket_t socket, SSL* tls, const std::string& peerAddress, bool secondListener)>;

    HandshakePool();
    ~HandshakePool();
    HandshakePool(const HandshakePool&) = delete;
    HandshakePool& operator=(const HandshakePool&) = delete;

    /// Starts the threads. False when they run already.
    bool Start(const Limits_t& limits, Completion_t completion);
    /// Stops the threads and frees every handshake still in progress.
    void Stop();

    /// Takes an accepted non-blocking socket and its server TLS object. A full pool makes room
    /// by dropping its oldest pending handshakes. Beyond `maxPerAddress` in progress from the
    /// address the handshake waits its turn. False when the address has `maxQueuedPerAddress`
    /// waiting already, `maxPending` wait in all, or the pool is not running; the socket and the
    /// TLS object are then freed here.
    bool Submit(platform::Socket_t socket, SSL* tls, const std::string& peerAddress, bool secondListener);

    /// Handshakes in progress or waiting their turn.
    size_t GetPendingCount() const;
    /// Handshakes dropped to make room since the start.
    uint64_t GetEvictedCount() const { return evicted_.load(); }

private:
    struct Handshake_t;
    struct Worker_t;
    void Run(Worker_t& worker);
    // One peer address: its handshakes in progress and those waiting their turn.
    struct Address_t {
        uint32_t active = 0;
        std::deque<std::unique_ptr<Handshake_t>> queued;
    };
    void Release(const std::string& address) EXCLUDES(lock_);
    void ReleaseLocked(const std::string& address) REQUIRES(lock_);
    void DispatchLocked(std::unique_ptr<Handshake_t> handshake) REQUIRES(lock_);

    Limits_t limits_;
    Completion_t completion_;
    std::vector<std::unique_ptr<Worker_t>> workers_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> evicted_{0};
    mutable MUTEX lock_; // guards the counts and each worker's incoming list
    std::map<std::string, Address_t> perAddress_ GUARDED_BY(lock_);
    size_t pending_ GUARDED_BY(lock_) = 0; // in progress
    size_t queued_ GUARDED_BY(lock_) = 0;  // waiting for their address's turn
    size_t next_ GUARDED_BY(lock_) = 0;
};

} // namespace Network
