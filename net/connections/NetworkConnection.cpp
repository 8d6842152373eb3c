#include "net/connections/NetworkConnection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/NetworkHeader.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/ServerLinkPackets.h"
#include "net/packets/SocialPackets.h"

namespace {

/// Largest piece handed to one send or receive call.
constexpr uint64_t kMaxIoPiece = 32768;
/// Payload (and signature) a header received on a link may declare: a peer that announces more
/// is not served.
constexpr uint64_t kMaxLinkPayload = 16ull << 20;
/// How long an idle thread sleeps in one wait before it looks at the closing flag again.
constexpr int kIdleWaitMs = 10;

// Shared by every waiter of every link: replies are queued and taken under it.
MUTEX g_replyLock;

template <class Packet> SharedPointer<NetworkPacket> Make(const NetworkHeader_t& header) {
    return SharedPointer<NetworkPacket>(new Packet(SharedPointer<NetworkPeer>(), header));
}

} // namespace

struct NetworkConnection::OutItem_t {
    SharedPointer<NetworkPacket> packet;
    uint64_t playerId = NetworkHeader_t::kNoPlayerId;
    const WireBytes_t* bytes = nullptr;

    ~OutItem_t() {
        if (packet)
            packet->DropRecipientBuffer(playerId);
    }
};

// ---- Reply waiters ---------------------------------------------------------------------------

SharedPointer<NetworkPacket> NetworkConnection::ReplyWaiter_t::PopReply() {
    LOCK guard(g_replyLock);
    if (replies_.empty())
        return {};
    SharedPointer<NetworkPacket> reply = std::move(replies_.front());
    replies_.pop_front();
    if (replies_.empty())
        replyEvent_.Reset();
    return reply;
}

void NetworkConnection::ReplyWaiter_t::PushReply(const SharedPointer<NetworkPacket>& reply) {
    LOCK guard(g_replyLock);
    replies_.push_back(reply);
    replyEvent_.Set();
}

// ---- Connecting and closing ------------------------------------------------------------------

NetworkConnection::NetworkConnection(std::span<const platform::SocketAddress_t> addresses, uint32_t connectTimeoutMs) {
    state_ = EState::ConnectFailed;
    for (const platform::SocketAddress_t& address : addresses) {
        platform::Socket_t socket;
        if (platform::Connect(address, connectTimeoutMs, socket) == platform::ESocketError::None) {
            socket_ = std::move(socket);
            platform::SetTcpNoDelay(socket_, true);
            state_ = EState::Open;
            break;
        }
    }
    lastIoTime_ = TIME::Now().ticks;
}

NetworkConnection::NetworkConnection(platform::Socket_t socket) : socket_(std::move(socket)) {
    state_ = socket_.IsValid() ? EState::Open : EState::ConnectFailed;
    lastIoTime_ = TIME::Now().ticks;
}

NetworkConnection::~NetworkConnection() { Close(); }

void NetworkConnection::StartThreads() {
    if (state_ != EState::Open || !socket_.IsValid())
        return;
    platform::SetNonBlocking(socket_, true);
    writer_ = std::thread([this] { WriterThread(); });
    reader_ = std::thread([this] { ReaderThread(); });
}

void NetworkConnection::Close() {
    closing_ = true;
    {
        LOCK guard(ioLock_);
        platform::ShutdownSocket(socket_);
    }
    wake_.Set();
    const std::thread::id me = std::this_thread::get_id();
    if (reader_.joinable() && reader_.get_id() != me)
        reader_.join();
    if (writer_.joinable() && writer_.get_id() != me)
        writer_.join();
    // A thread that closes its own link ends by itself; it must not be left joinable.
    if (reader_.joinable() && reader_.get_id() == me) {
        if (readerDetached_)
            *readerDetached_ = true;
        reader_.detach();
    }
    if (writer_.joinable() && writer_.get_id() == me)
        writer_.detach();
    LOCK guard(ioLock_);
    socket_.Close();
}

void NetworkConnection::SetDisconnectCallback(std::function<void(NetworkConnection&)> callback) {
    LOCK guard(lock_);
    onDisconnect_ = std::move(callback);
}

// ---- Transport ------------------------------------------------------------------------------

int64_t NetworkConnection::Send(const uint8_t* bytes, size_t count) {
    size_t sent = 0;
    const platform::ESocketError e = platform::Send(socket_, {bytes, count}, sent);
    if (e == platform::ESocketError::None)
        return int64_t(sent);
    if (e == platform::ESocketError::WouldBlock)
        wouldBlock_ = true;
    else
        SetState(EState::Failed);
    return -1;
}

int64_t NetworkConnection::Receive(uint8_t* buffer, size_t size) {
    size_t received = 0;
    const platform::ESocketError e = platform::Receive(socket_, {buffer, size}, received);
    if (e == platform::ESocketError::None)
        return int64_t(received);
    if (e == platform::ESocketError::Closed) {
        SetState(EState::ClosedByPeer);
        return 0;
    }
    if (e == platform::ESocketError::WouldBlock)
        wouldBlock_ = true;
    else
        SetState(EState::Failed);
    return -1;
}

bool NetworkConnection::CheckIoResult(int64_t n, bool reading) {
    lastIoTime_ = TIME::Now().ticks;
    if (n > 0)
        return true;
    if (n < 0 && closing_)
        return false;
    if (n < 0 && state_ == EState::Open) {
        bool blocked;
        {
            LOCK guard(ioLock_);
            blocked = wouldBlock_;
            wouldBlock_ = false;
        }
        if (blocked) {
            // Wait for the socket rather than spinning; the closing flag ends the wait.
            platform::PollEntry_t entry(socket_, reading ? platform::POLL_READ : platform::POLL_WRITE);
            platform::Poll({&entry, 1}, kIdleWaitMs);
            return true;
        }
    }
    if (n == 0 && state_ == EState::Open)
        SetState(EState::ClosedByPeer);
    std::function<void(NetworkConnection&)> callback;
    {
        LOCK guard(lock_);
        callback = onDisconnect_;
    }
    if (callback)
        callback(*this);
    return false;
}

bool NetworkConnection::TransferExactly(uint8_t* readInto, const uint8_t* writeFrom, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        if (closing_)
            return false;
        int64_t n = -1;
        const size_t piece = size_t(std::min(count - done, kMaxIoPiece));
        {
            LOCK guard(ioLock_);
            if (state_ == EState::Open)
                n = readInto ? Receive(readInto + done, piece) : Send(writeFrom + done, piece);
        }
        if (!CheckIoResult(n, readInto != nullptr))
            return false;
        if (n > 0)
            done += uint64_t(n);
    }
    return true;
}

// ---- Writer ---------------------------------------------------------------------------------

SharedPointer<NetworkConnection::OutItem_t> NetworkConnection::PopNextOutItem() {
    LOCK guard(lock_);
    for (auto& queue : outQueues_) {
        if (!queue.empty()) {
            SharedPointer<OutItem_t> item = std::move(queue.front());
            queue.pop_front();
            busy_ = true;
            return item;
        }
    }
    busy_ = false;
    return {};
}

void NetworkConnection::WriterThread() {
    while (!closing_ && state_ == EState::Open) {
        for (SharedPointer<OutItem_t> item = PopNextOutItem(); item && !closing_ && state_ == EState::Open;
             item = PopNextOutItem()) {
            if (!TransferExactly(nullptr, item->bytes->data.get(), item->bytes->size))
                break;
        }
        wake_.Wait(kIdleWaitMs);
    }
    LOCK guard(lock_);
    busy_ = false;
}

bool NetworkConnection::IsIdle() {
    LOCK guard(lock_);
    if (busy_)
        return false;
    return std::all_of(outQueues_.begin(), outQueues_.end(), [](const auto& q) { return q.empty(); });
}

void NetworkConnection::ForwardPacket(const SharedPointer<NetworkPacket>& packet) {
    Queue(packet, false, nullptr);
}

void NetworkConnection::SendPacket(const SharedPointer<NetworkPacket>& packet, SharedPointer<ReplyWaiter_t>* waiter) {
    Queue(packet, true, waiter);
}

void NetworkConnection::Queue(const SharedPointer<NetworkPacket>& packet, bool ownRequest, SharedPointer<ReplyWaiter_t>* waiter) {
    if (!packet)
        return;
    SharedPointer<OutItem_t> item(new OutItem_t);
    item->playerId = packet->header.playerId;
    item->bytes = &packet->GetBufferForRecipient(item->playerId, true);
    item->packet = packet;
    {
        LOCK guard(lock_);
        const int32_t id = packet->header.packetId;
        if (ownRequest && id != -1) {
            if (waiter) {
                *waiter = SharedPointer<ReplyWaiter_t>(new ReplyWaiter_t(id));
                waiters_[id] = *waiter;
            } else {
                waiters_.erase(id);
            }
        }
        outQueues_[0].push_back(std::move(item));
    }
    wake_.Set();
}

size_t NetworkConnection::DropQueuedItems(uint64_t playerId, std::span<const int32_t> types) {
    std::vector<SharedPointer<OutItem_t>> dropped; // released after the lock
    {
        LOCK guard(lock_);
        for (auto& queue : outQueues_) {
            for (auto it = queue.begin(); it != queue.end();) {
                const NetworkHeader_t& header = (*it)->packet->header;
                if (header.hasPlayerId && header.playerId == playerId &&
                    std::find(types.begin(), types.end(), header.type) != types.end()) {
                    dropped.push_back(std::move(*it));
                    it = queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    return dropped.size();
}

void NetworkConnection::ForgetReply(int32_t packetId) {
    LOCK guard(lock_);
    waiters_.erase(packetId);
}

int32_t NetworkConnection::NextPacketId() {
    uint32_t id = nextPacketId_.fetch_add(1);
    if (id == 0xFFFFFFFFu)
        id = nextPacketId_.fetch_add(1);
    return int32_t(id);
}

SharedPointer<NetworkPacket> NetworkConnection::Request(const SharedPointer<NetworkPacket>& request, uint32_t timeoutMs) {
    if (!request)
        return {};
    SharedPointer<ReplyWaiter_t> waiter;
    SendPacket(request, &waiter);
    SharedPointer<NetworkPacket> reply;
    if (waiter && waiter->Wait(timeoutMs))
        reply = waiter->PopReply();
    if (waiter)
        ForgetReply(waiter->packetId);
    return reply;
}

// ---- Reader ---------------------------------------------------------------------------------

SharedPointer<NetworkPacket> NetworkConnection::CreatePacket(const NetworkHeader_t& header) {
    switch (header.type) {
    case NetworkPacketErrorCode::kType: return Make<NetworkPacketErrorCode>(header);
    case Network::SentTypeOf::NetworkPacketDamage: return Make<NetworkPacketDamage>(header);
    case NetworkPacketSocialServerLoginID::kType: return Make<NetworkPacketSocialServerLoginID>(header);
    case NetworkPacketGameServerLoginInfo::kType: return Make<NetworkPacketGameServerLoginInfo>(header);
    case NetworkPacketAddTemporaryPlayerResponse::kType: return Make<NetworkPacketAddTemporaryPlayerResponse>(header);
    case Network::ReceivedType::GameServerLinkDrop: return Make<NetworkPacketObjectID>(header);
    case NetworkPacketAtomicPlayerAction::kType: return Make<NetworkPacketAtomicPlayerAction>(header);
    case NetworkPacketRelay::kTypeClientMessage:
    case NetworkPacketRelay::kTypeDiscovery: return Make<NetworkPacketRelay>(header);
    case NetworkPacketRelayServerInfo::kType: return Make<NetworkPacketRelayServerInfo>(header);
    default: return Make<NetworkPacketForward>(header);
    }
}

void NetworkConnection::ReceiveOnePacket() {
    NetworkHeader_t header;
    if (!TransferExactly(header.wire.data(), nullptr, 1))
        return;
    const size_t headerSize = NetworkHeader_t::GetSizeFromFlagByte(header.wire[0]);
    if (headerSize > 1 && !TransferExactly(header.wire.data() + 1, nullptr, headerSize - 1))
        return;
    header.Deserialize();
    const uint64_t length = header.GetPayloadLength();
    if (length > kMaxLinkPayload) {
        // A peer that announces more than any link message holds is not followed.
        SetState(EState::Failed);
        CheckIoResult(-1, true);
        return;
    }
    SharedPointer<NetworkPacket> packet = CreatePacket(header);
    const uint64_t total = length + header.signatureLength;
    if (total > 0) {
        const std::span<uint8_t> area = packet->GetReceiveArea(total);
        if (area.size() < total || !TransferExactly(area.data(), nullptr, total))
            return;
    } else {
        packet->GetReceiveArea(0);
    }
    packet->self = packet;
    packet->linkOfOrigin = self;
    packet->DoJob();

    if (header.replyId != -1 && !header.hasPlayerId) {
        SharedPointer<ReplyWaiter_t> waiter;
        {
            LOCK guard(lock_);
            if (auto it = waiters_.find(header.replyId); it != waiters_.end())
                waiter = it->second;
        }
        if (waiter)
            waiter->PushReply(packet);
    }
}

void NetworkConnection::ReaderThread() {
    bool detached = false;
    readerDetached_ = &detached;
    while (!closing_ && state_ == EState::Open) {
        // A packet's job may drop every other reference to this link. Holding one across the
        // packet moves the destruction to the release below, after which this thread touches
        // nothing of the link: the destructor's Close detached it and set the flag.
        SharedPointer<NetworkConnection> keep(self.Lock());
        ReceiveOnePacket();
        keep.Reset();
        if (detached)
            return;
    }
}
