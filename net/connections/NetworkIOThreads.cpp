#include "net/connections/NetworkIOThreads.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/ServerState.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "world/players/Player.h"

namespace Network {

namespace {

std::atomic<uint64_t> g_playerCount{0};
std::array<SharedPointer<NetworkIOThreadSet>, kNetworkIOThreadCount> g_sets;
std::array<std::thread, kNetworkIOThreadCount> g_threads;

constexpr int kPollTimeoutMs = 1;
constexpr int kPollCallsPerPass = 1000;
constexpr auto kIdleSleep = std::chrono::milliseconds(500);
constexpr auto kIdleSleepStep = std::chrono::milliseconds(10);
constexpr uint32_t kHandOverErrorCode = 500;

// The connection state a failed TLS call leaves: a close by the peer, a fatal error, or still
// open for want-read and want-write. Clears the thread's error queue.
EConnectionState ClassifyTlsFailure(SSL* tls, int result) {
    const int error = SSL_get_error(tls, result);
    ERR_clear_error();
    switch (error) {
    case SSL_ERROR_NONE:
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return EConnectionState::Open;
    case SSL_ERROR_ZERO_RETURN:
        return EConnectionState::ClosedByPeer;
    default:
        return EConnectionState::Failed;
    }
}

Player_t& AsPlayer(const SharedPointer<NetworkPeer>& peer) {
    // Every connection of a set is a player object; the sets are typed by the interface only
    // so that senders below the players can reach them.
    return static_cast<Player_t&>(*peer);
}

// Reads the next header into the record's header; true when one is complete and parsed.
bool ReceiveHeader(PlayerNetworkData_t& record) {
    for (;;) {
        const size_t wanted =
            record.headerBytesReceived == 0 ? 1 : NetworkHeader_t::GetSizeFromFlagByte(record.header.wire[0]);
        const size_t have = size_t(record.headerBytesReceived);
        const size_t n = ReadConnection(record, {record.header.wire.data() + have, wanted - have});
        if (n == 0)
            return false;
        record.headerBytesReceived = int16_t(have + n);
        if (have + n < wanted)
            return false; // the rest comes in a later pass
        if (wanted == 1)
            continue; // the flag byte told the size: the rest in the same call
        record.headerBytesReceived = 0;
        record.header.Deserialize();
        return true;
    }
}

// Reads one piece of the payload and signature of the packet being received; true when it is
// complete and queued (or held for a waiting player). One piece per pass, so that a large
// message does not hold up the other connections of the set. `progressed` tells whether any
// byte came.
bool ReceivePayload(PlayerNetworkData_t& record, bool& progressed) {
    SharedPointer<NetworkPacket>& packet = record.packetBeingReceived;
    if (record.remainingPayload > 0) {
        const std::span<uint8_t> area = packet->GetReceiveArea();
        const size_t piece = size_t(std::min(record.remainingPayload, kMaxReadPiece));
        const size_t n = ReadConnection(record, area.subspan(size_t(record.payloadOffset), piece));
        if (n > 0)
            progressed = true;
        record.payloadOffset += n;
        record.remainingPayload -= n;
        if (record.remainingPayload > 0)
            return false;
    }
    SharedPointer<NetworkPacket> done = std::move(packet);
    const EQueuePriority priority = EQueuePriority(record.packetPriority);
    record.packetBeingReceived = {};
    record.payloadOffset = 0;
    record.packetPriority = int32_t(EQueuePriority::Unset);
    record.header.ResetToIdle();
    done->self = done;

    if (SharedPointer<Player_t> owner = GetPacketPlayer(*done)) {
        LOCK guard(owner->GetMutex());
        if (owner->waiting) {
            owner->heldPackets.push_back({done, priority});
            return true;
        }
    }
    JobManager::AddNewJob(priority, SharedPointer<QueueJob>(done));
    return true;
}

// Receives on one connection until TLS has nothing more; true when a packet was created or
// bytes of a payload arrived.
bool ReceiveOnConnection(const SharedPointer<NetworkPeer>& peer, Player_t& player, PlayerNetworkData_t& record) {
    bool activity = false;
    while (!player.IsRemovedFromWorld() && record.connectionState == EConnectionState::Open) {
        if (record.packetBeingReceived) {
            if (!ReceivePayload(record, activity))
                break;
            continue;
        }
        if (!ReceiveHeader(record))
            break;
        auto [packet, priority] = NetworkPacket::Create(SharedPointer<Player_t>(peer));
        activity = true;
        if (!packet) {
            record.connectionState = EConnectionState::Failed;
            break;
        }
        record.packetBeingReceived = std::move(packet);
        record.packetPriority = int32_t(priority);
        record.remainingPayload = record.header.GetPayloadLength() + record.header.signatureLength;
        record.payloadOffset = 0;
    }
    return activity;
}

// Gives the connection of a player who leaves the world to a fresh player object that stays
// logged in with the account. Expects the set's lock.
SharedPointer<Player_t> HandOver(NetworkIOThreadSet& set, Player_t& old) REQUIRES(set.lock) {
    set.lock.AssertHeld();
    PlayerNetworkData_t& from = *old.GetNetworkData();
    SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
    SharedPointer<Player_t> fresh(new Player_t(record, ~uint64_t(0), ~uint64_t(0)));
    fresh->CopyAccountFields(old);
    fresh->loginState = ELoginState::AccountLoggedIn;

    PlayerNetworkData_t& to = *record;
    to.socket = std::move(from.socket);
    to.tls = from.tls;
    from.tls = nullptr;
    to.lastReceiveTime = from.lastReceiveTime;
    to.remainingPayload = from.remainingPayload;
    to.payloadOffset = from.payloadOffset;
    to.packetBeingReceived = std::move(from.packetBeingReceived);
    to.packetPriority = from.packetPriority;
    to.header = from.header;
    to.headerBytesReceived = from.headerBytesReceived;
    to.pendingInput = std::move(from.pendingInput);
    to.relayed = from.relayed;
    to.relayLink = from.relayLink;
    to.relayPlayerId = from.relayPlayerId;
    to.secondListener = from.secondListener;
    to.connectionState = from.connectionState.load();
    {
        // One send lock at a time: the queues pass through locals.
        SharedPointer<SendQueueEntry_t> current;
        std::array<std::deque<SharedPointer<SendQueueEntry_t>>, kSendQueueCount> queues;
        uint64_t queuedBytes = 0;
        {
            LOCK guard(from.sendLock);
            current = std::move(from.currentSendEntry);
            // Moved, not copied: entries left behind would keep the old player alive.
            queues = std::move(from.sendQueues);
            for (auto& queue : from.sendQueues)
                queue.clear();
            queuedBytes = from.queuedSendBytes;
            from.queuedSendBytes = 0;
        }
        LOCK guard(to.sendLock);
        to.currentSendEntry = std::move(current);
        to.sendQueues = std::move(queues);
        to.queuedSendBytes = queuedBytes;
    }
    to.ioSet = set.self;

    old.loginState = ELoginState::Gone;
    {
        LOCK guard(old.GetMutex());
        fresh->playTimePerCharacter = old.playTimePerCharacter;
    }
    fresh->accountRank = old.accountRank.load();
    return fresh;
}

void ClearPendingReceive(PlayerNetworkData_t& record) {
    record.packetBeingReceived = {};
    record.remainingPayload = 0;
    record.payloadOffset = 0;
    record.headerBytesReceived = 0;
    record.header.ResetToIdle();
    record.pendingInput.clear();
}

} // namespace

uint64_t GetPlayerCount() { return g_playerCount.load(); }
void SetPlayerCount(uint64_t count) { g_playerCount.store(count); }
void AddToPlayerCount(int64_t delta) { g_playerCount.fetch_add(uint64_t(delta)); }

std::array<SharedPointer<NetworkIOThreadSet>, kNetworkIOThreadCount>& IOThreadSets() { return g_sets; }

SharedPointer<NetworkIOThreadSet> GetLeastLoadedSet() {
    SharedPointer<NetworkIOThreadSet> best;
    for (const auto& set : g_sets)
        if (set && (!best || set->connectionCount.load() < best->connectionCount.load()))
            best = set;
    return best;
}

size_t ReadConnection(PlayerNetworkData_t& record, std::span<uint8_t> into) {
    if (into.empty())
        return 0;
    if (!record.pendingInput.empty()) {
        // Bytes a waiting connection sent come before anything TLS still holds.
        const size_t n = std::min(into.size(), record.pendingInput.size());
        std::copy_n(record.pendingInput.begin(), n, into.begin());
        record.pendingInput.erase(record.pendingInput.begin(), record.pendingInput.begin() + ptrdiff_t(n));
        return n;
    }
    if (!record.tls)
        return 0;
    const int asked = int(std::min<size_t>(into.size(), kMaxReadPiece));
    const int n = SSL_read(record.tls, into.data(), asked);
    if (n > 0)
        return size_t(n);
    const EConnectionState state = ClassifyTlsFailure(record.tls, n);
    if (state != EConnectionState::Open)
        record.connectionState = state;
    return 0;
}

bool WriteConnection(Player_t& player) {
    PlayerNetworkData_t* record = player.GetNetworkData();
    if (!record || !record->tls)
        return false;
    SSL* tls = record->tls;
    return DrainSendQueues(player, [tls](std::span<const uint8_t> bytes) -> SendWriteResult_t {
        const int n = SSL_write(tls, bytes.data(), int(bytes.size()));
        if (n > 0)
            return {uint64_t(n), EConnectionState::Open};
        return {0, ClassifyTlsFailure(tls, n)};
    });
}

SharedPointer<Player_t> CreateConnection(platform::Socket_t socket, SSL* tls, bool secondListener) {
    SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
    record->socket = std::move(socket);
    record->tls = tls;
    record->secondListener = secondListener;
    record->lastReceiveTime = TIME::Now();
    return SharedPointer<Player_t>(new Player_t(record, ~uint64_t(0), ~uint64_t(0)));
}

SharedPointer<Player_t> AddConnection(NetworkIOThreadSet& set, platform::Socket_t socket, SSL* tls,
                                      bool secondListener) {
    SharedPointer<Player_t> player = CreateConnection(std::move(socket), tls, secondListener);
    LOCK guard(set.lock);
    player->GetNetworkData()->ioSet = set.self;
    set.connections.insert(SharedPointer<NetworkPeer>(player));
    set.connectionCount.fetch_add(1);
    if (!secondListener)
        AddToPlayerCount(1);
    return player;
}

void AdmitConnection(NetworkIOThreadSet& set, const SharedPointer<Player_t>& player) {
    if (!player)
        return;
    std::vector<Player_t::HeldPacket_t> held;
    bool wasWaiting = false;
    bool ownConnection = true;
    {
        LOCK guard(player->GetMutex());
        if (player->playerId != ~uint64_t(0) || player->waiting) {
            ownConnection = false;
            held.swap(player->heldPackets);
            wasWaiting = player->waiting;
            player->waiting = false;
        }
    }
    if (!ownConnection) {
        for (Player_t::HeldPacket_t& entry : held)
            JobManager::AddNewJob(entry.priority, SharedPointer<QueueJob>(entry.packet));
        if (wasWaiting)
            AddToPlayerCount(1);
        return;
    }
    LOCK guard(set.lock);
    player->GetNetworkData()->ioSet = set.self;
    set.connections.insert(SharedPointer<NetworkPeer>(player));
    set.connectionCount.fetch_add(1);
    AddToPlayerCount(1);
}

void CloseConnection(NetworkIOThreadSet* set, const SharedPointer<Player_t>& player) {
    if (set)
        set->lock.AssertHeld();
    if (!player)
        return;
    PlayerNetworkData_t* record = player->GetNetworkData();
    if (record) {
        record->CloseTransport();
        // Queued entries and the packet being received hold the player: release them so that
        // the player object and its record can go.
        ClearSendQueues(*player);
        ClearPendingReceive(*record);
    }
    player->DropPlayerJobs();
    std::vector<Player_t::HeldPacket_t> held;
    {
        LOCK guard(player->GetMutex());
        held.swap(player->heldPackets);
    }
    held.clear();
    if (!set)
        return;
    set->connectionCount.fetch_sub(1);
    if (player->IsLinkConnection())
        linkConnectionCount.fetch_sub(1);
    else if (!record || !record->secondListener)
        AddToPlayerCount(-1);
}

bool PollSet(NetworkIOThreadSet& set, std::vector<platform::PollEntry_t>& pollList) {
    bool activity = false;
    std::vector<SharedPointer<NetworkPeer>> leaving;
    std::vector<SharedPointer<Player_t>> joining;
    LOCK guard(set.lock);
    const TIME now = TIME::Now();
    for (const SharedPointer<NetworkPeer>& peer : set.connections) {
        Player_t& player = AsPlayer(peer);
        PlayerNetworkData_t& record = *player.GetNetworkData();

        if (ReceiveOnConnection(peer, player, record))
            activity = true;
        if (!player.IsRemovedFromWorld() && record.connectionState == EConnectionState::Open && WriteConnection(player))
            activity = true;
        // TLS may hold decrypted bytes the socket no longer shows: serve them without waiting.
        if (record.tls && SSL_pending(record.tls) > 0 && record.connectionState == EConnectionState::Open)
            activity = true;

        if (player.loginState.load() == ELoginState::LeavingWorld) {
            SharedPointer<Player_t> fresh = HandOver(set, player);
            pollList.emplace_back(fresh->GetNetworkData()->socket, platform::POLL_READ | platform::POLL_PRIORITY);
            SendErrorCode(SharedPointer<NetworkPeer>(fresh), kHandOverErrorCode, 0);
            joining.push_back(std::move(fresh));
            leaving.push_back(peer);
            activity = true;
            continue;
        }
        if (!player.IsRemovedFromWorld() && record.connectionState == EConnectionState::Open &&
            (now - record.lastReceiveTime).ticks < kIdleConnectionTicks) {
            pollList.emplace_back(record.socket, platform::POLL_READ | platform::POLL_PRIORITY);
            continue;
        }
        SharedPointer<Player_t> owned(peer);
        {
            LOCK lock(player.GetMutex());
            Player_t::Disconnect(owned, lock);
        }
        CloseConnection(&set, owned);
        leaving.push_back(peer);
        activity = true;
    }
    for (const SharedPointer<NetworkPeer>& peer : leaving)
        set.connections.erase(peer);
    for (SharedPointer<Player_t>& player : joining)
        set.connections.insert(SharedPointer<NetworkPeer>(player));
    return activity;
}

void NetworkIOThread(const SharedPointer<NetworkIOThreadSet>& set) {
    platform::SetCurrentThreadPriority(platform::EThreadPriority::TimeCritical);
    std::vector<platform::PollEntry_t> pollList;
    auto stopping = [&set] { return ServerState::IsStopping() || set->stop.load(); };
    while (!stopping()) {
        pollList.clear();
        if (PollSet(*set, pollList))
            continue;
        if (pollList.empty()) {
            // Nothing to serve: sleep, but take up a new connection (or a stop) soon.
            for (auto slept = std::chrono::milliseconds(0); slept < kIdleSleep && !stopping() &&
                                                             set->connectionCount.load() == 0;
                 slept += kIdleSleepStep)
                std::this_thread::sleep_for(kIdleSleepStep);
            continue;
        }
        for (int call = 0; call < kPollCallsPerPass && !stopping(); ++call) {
            bool woken = true;
            if (set->wake.compare_exchange_strong(woken, false))
                break;
            if (set->connectionCount.load() != pollList.size())
                break;
            if (platform::Poll(pollList, kPollTimeoutMs) != 0)
                break;
        }
    }
}

bool StartIOThreads() {
    for (const std::thread& thread : g_threads)
        if (thread.joinable())
            return false;
    for (size_t i = 0; i < kNetworkIOThreadCount; ++i) {
        g_sets[i] = SharedPointer<NetworkIOThreadSet>(new NetworkIOThreadSet);
        g_sets[i]->self = g_sets[i];
    }
    for (size_t i = 0; i < kNetworkIOThreadCount; ++i)
        g_threads[i] = std::thread([set = g_sets[i]] { NetworkIOThread(set); });
    return true;
}

void StopIOThreads() {
    for (const auto& set : g_sets)
        if (set)
            set->stop = true;
    for (std::thread& thread : g_threads)
        if (thread.joinable())
            thread.join();
    for (auto& set : g_sets) {
        if (!set)
            continue;
        std::set<SharedPointer<NetworkPeer>> connections;
        {
            LOCK guard(set->lock);
            connections.swap(set->connections);
        }
        for (const SharedPointer<NetworkPeer>& peer : connections) {
            SharedPointer<Player_t> player(peer);
            {
                LOCK lock(player->GetMutex());
                Player_t::Disconnect(player, lock);
            }
            LOCK guard(set->lock);
            CloseConnection(set.get(), player);
        }
        set = {};
    }
}

} // namespace Network
