#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <span>
#include <thread>
#include <unordered_map>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "platform/Event.h"
#include "platform/Socket.h"

class NetworkPacket;
struct NetworkHeader_t;

/// Time limit of one TCP connect of a server link, per address tried.
inline constexpr uint32_t kLinkConnectTimeoutMs = 10000;

/// A connection the server opens itself: to the login server, a relay server or another game
/// server. A TCP client with a reader and a writer thread, six out queues (0 drained first) and
/// requests whose replies are matched by packet id. Packets that arrive run at once on the
/// reader thread, not through the job queues, so a handler on a link must not wait for another
/// reply of the same link.
///
/// Held by SharedPointer; the owner sets `self`. Any thread may queue packets and wait for
/// replies. Lock order: the link lock, then the global reply lock; the I/O lock is taken alone,
/// for one send or receive call (or the socket's shutdown) at a time.
class NetworkConnection {
public:
    enum class EState : int32_t { Open = 0, ConnectFailed = 1, ClosedByPeer = 2, Failed = 3 };

    /// A request whose reply is awaited. Replies to one packet id queue up in arrival order.
    class ReplyWaiter_t {
    public:
        explicit ReplyWaiter_t(int32_t id) : packetId(id) {}
        /// Waits up to `timeoutMs` for a reply; true when one is queued.
        bool Wait(uint32_t timeoutMs) { return replyEvent_.Wait(timeoutMs); }
        /// The oldest reply, or empty; the event is reset once the queue is empty.
        SharedPointer<NetworkPacket> PopReply();
        /// Queues a reply and signals the event (the link's reader).
        void PushReply(const SharedPointer<NetworkPacket>& reply);

        const int32_t packetId;

    private:
        platform::Event replyEvent_{true, false};
        std::deque<SharedPointer<NetworkPacket>> replies_; // under the global reply lock
    };

    /// Connects to the first of `addresses` that accepts, in order, each within
    /// `connectTimeoutMs`. State Open or ConnectFailed. The threads start with StartThreads.
    NetworkConnection(std::span<const platform::SocketAddress_t> addresses, uint32_t connectTimeoutMs = kLinkConnectTimeoutMs);
    virtual ~NetworkConnection();
    NetworkConnection(const NetworkConnection&) = delete;
    NetworkConnection& operator=(const NetworkConnection&) = delete;

    /// One write of the transport; the count written, or -1 (the would-block flag or the state
    /// tells why). Called under the I/O lock.
    virtual int64_t Send(const uint8_t* bytes, size_t count) REQUIRES(ioLock_);
    /// One read of the transport; the count read, 0 or -1 (see Send). Called under the I/O lock.
    virtual int64_t Receive(uint8_t* buffer, size_t size) REQUIRES(ioLock_);
    /// The packet object for a header received on this link (see the type table in the .cpp).
    virtual SharedPointer<NetworkPacket> CreatePacket(const NetworkHeader_t& header);

    /// Queues `packet` on out queue 0. With `waiter`, a waiter for its packet id is made,
    /// registered (replacing one registered under that id) and handed back; without, any
    /// waiter of that id is removed. Nothing happens without a packet.
    void SendPacket(const SharedPointer<NetworkPacket>& packet, SharedPointer<ReplyWaiter_t>* waiter = nullptr);
    /// Queues a packet that is not a request of this server (a client's packet passed on):
    /// unlike SendPacket it leaves the reply waiters alone, whatever packet id the packet has.
    void ForwardPacket(const SharedPointer<NetworkPacket>& packet);
    /// Removes the waiter registered under `packetId`.
    void ForgetReply(int32_t packetId);
    /// Takes every item still queued whose packet is of one of `types` and names `playerId`
    /// out of the out queues, unsent (an item being written finishes). Returns how many.
    size_t DropQueuedItems(uint64_t playerId, std::span<const int32_t> types);
    /// Sends `request` (its packet id from NextPacketId) and waits up to `timeoutMs` for the
    /// reply; empty on time-out or without a packet. The waiter is forgotten afterwards.
    SharedPointer<NetworkPacket> Request(const SharedPointer<NetworkPacket>& request, uint32_t timeoutMs);
    /// The next packet id of this link; never 0xFFFFFFFF.
    int32_t NextPacketId();

    /// Stops the link: closing flag, socket shut down, both threads joined (except the caller's
    /// own), socket closed. Safe to call more than once and from the link's threads.
    void Close();
    /// Called (outside the link lock) on the thread that saw a read or write fail or the peer
    /// close, once per failed call.
    void SetDisconnectCallback(std::function<void(NetworkConnection&)> callback);

    /// True for a link to another game server whose peer the login server vouched for: only
    /// such a link may hand players over or change stored characters.
    virtual bool IsAuthenticatedGameServerLink() const { return false; }

    EState GetState() const { return state_.load(); }
    /// When the last send or receive attempt happened.
    TIME GetLastIoTime() const { return TIME(lastIoTime_.load()); }
    /// True when the writer holds no item and every out queue is empty.
    bool IsIdle();

    WeakPointer<NetworkConnection> self;

protected:
    /// A link over one already connected socket (tests and subclasses that connect themselves).
    explicit NetworkConnection(platform::Socket_t socket);
    /// Starts the writer and the reader thread. Called by the most derived constructor once the
    /// transport is ready; a link whose state is not Open starts none.
    void StartThreads();
    /// Records the outcome of a failed transport call (would block, closed, failed).
    void SetState(EState state) { state_.store(state); }

    platform::Socket_t socket_;
    bool wouldBlock_ GUARDED_BY(ioLock_) = false;
    MUTEX ioLock_;

private:
    struct OutItem_t;

    void Queue(const SharedPointer<NetworkPacket>& packet, bool ownRequest, SharedPointer<ReplyWaiter_t>* waiter);
    bool CheckIoResult(int64_t n, bool reading);
    /// Reads `count` bytes into `readInto`, or (readInto null) writes them from `writeFrom`, in
    /// pieces of at most 32 KiB; false once the link stops.
    bool TransferExactly(uint8_t* readInto, const uint8_t* writeFrom, uint64_t count);
    void ReceiveOnePacket();
    SharedPointer<OutItem_t> PopNextOutItem();
    void WriterThread();
    void ReaderThread();

    std::atomic<int64_t> lastIoTime_{0};
    std::atomic<EState> state_{EState::Open};
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> nextPacketId_{0};
    std::thread reader_, writer_;
    bool* readerDetached_ = nullptr; // the reader's own flag; written and read on the reader thread only
    MUTEX lock_;
    std::unordered_map<int32_t, SharedPointer<ReplyWaiter_t>> waiters_ GUARDED_BY(lock_);
    std::array<std::list<SharedPointer<OutItem_t>>, 6> outQueues_ GUARDED_BY(lock_);
    std::function<void(NetworkConnection&)> onDisconnect_ GUARDED_BY(lock_);
    bool busy_ GUARDED_BY(lock_) = false;
    platform::Event wake_{false, false};
};
