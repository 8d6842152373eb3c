#include "net/connections/NetworkIOThreads.h"

#include <algorithm>
#include <map>
#include <chrono>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/ServerState.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace Network {

namespace {

std::atomic<uint64_t> g_playerCount{0};
std::atomic<uint64_t> g_strangerCount{0};
std::array<SharedPointer<NetworkIOThreadSet>, kNetworkIOThreadCount> g_sets;
std::array<std::thread, kNetworkIOThreadCount> g_threads;

// Player places held before a login, per peer address.
MUTEX g_preLoginLock;
std::map<std::string, uint64_t> g_preLoginPlaces GUARDED_BY(g_preLoginLock);

// With nothing to do, a thread still looks over its connections this often: for players that
// leave the world and for connections that stayed silent too long.
constexpr int kSweepIntervalMs = 1000;
// With no connection there is nothing to sweep: a new connection and the stop wake the thread,
// so it sleeps without a time-out.
constexpr int kEmptySetWaitMs = -1;
constexpr size_t kReadyReportsPerIoWait = 256;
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
        // Room is made as bytes come, doubling: a header that declares much and a trickle
        // that follows cost what arrived, not what was declared.
        const uint64_t offset = record.payloadOffset;
        const uint64_t piece = std::min({record.remainingPayload, kMaxReadPiece, std::max<uint64_t>(offset, 4096)});
        const std::span<uint8_t> area = packet->GetReceiveArea(offset + piece);
        const size_t n = ReadConnection(record, area.subspan(size_t(offset), size_t(piece)));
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

    if (SharedPointer<NetworkPeer> owner = done->GetPlayer()) {
        LOCK guard(owner->admissionLock);
        if (owner->waiting) {
            owner->heldPackets.push_back({done, priority});
            return true;
        }
    }
    JobManager::AddNewJob(priority, SharedPointer<QueueJob>(done));
    return true;
}

// Receives on one connection until TLS has nothing more or the connection has had its share
// of this pass; true when a packet was created or bytes of a payload arrived. A share left
// unread keeps `readMore`, so the next pass comes at once and serves the others first.
bool ReceiveOnConnection(const SharedPointer<NetworkPeer>& peer, PlayerNetworkData_t& record) {
    bool activity = false;
    const uint64_t bytesBefore = record.bytesReceived;
    uint32_t messages = 0;
    while (!peer->IsRemovedFromWorld() && record.connectionState == EConnectionState::Open) {
        if (messages >= kMaxMessagesPerPass || record.bytesReceived - bytesBefore >= kMaxBytesPerPass) {
            record.readMore = true;
            break;
        }
        if (record.packetBeingReceived) {
            if (!ReceivePayload(record, activity))
                break;
            continue;
        }
        if (!ReceiveHeader(record))
            break;
        auto [packet, priority] = CreatePacket(peer);
        activity = true;
        ++messages;
        ++record.messagesReceived;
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

// True when reading may give something now: the socket was reported readable, TLS or the
// waiting input holds bytes, or an earlier pass left its share unread.
bool MayRead(const PlayerNetworkData_t& record) {
    if (record.readWantsWrite)
        return (record.readyEvents & (platform::POLLER_WRITE | platform::POLLER_ERROR)) != 0;
    return record.readMore || (record.readyEvents & platform::POLLER_READ) || !record.pendingInput.empty() ||
           (record.tls && SSL_pending(record.tls) > 0);
}

// What the poller watches a connection for: always input; room to write only while output
// waits for it, so that a peer that reads nothing costs no wake-ups.
uint32_t WantedEvents(const PlayerNetworkData_t& record) {
    uint32_t events = platform::POLLER_READ;
    if (record.readWantsWrite || (record.writeBlocked && record.outputPending.load()))
        events |= platform::POLLER_WRITE;
    return events;
}

void Watch(NetworkIOThreadSet& set, PlayerNetworkData_t& record) {
    const uint32_t wanted = WantedEvents(record);
    if (!record.socket.IsValid() || wanted == record.watchedEvents)
        return;
    const int handle = record.socket.NativeHandle();
    const uint64_t token = uint64_t(reinterpret_cast<uintptr_t>(&record));
    if (record.watchedEvents == 0 ? set.poller.Add(handle, wanted, token) : set.poller.Modify(handle, wanted, token))
        record.watchedEvents = wanted;
}

void Unwatch(NetworkIOThreadSet& set, PlayerNetworkData_t& record) {
    if (record.watchedEvents != 0 && record.socket.IsValid())
        set.poller.Remove(record.socket.NativeHandle());
    record.watchedEvents = 0;
}

// Writes what waits for the connection when the socket may take it; true when bytes went out.
// A write that finds no room waits for the poller, and the time from which nothing was taken
// is kept: a peer that takes nothing for the idle limit is closed.
bool SendOnConnection(NetworkPeer& player, PlayerNetworkData_t& record, TIME now) {
    if (!record.outputPending.load()) {
        record.writeBlocked = false;
        record.writeStalledSince = TIME();
        return false;
    }
    if (record.writeBlocked && !(record.readyEvents & (platform::POLLER_WRITE | platform::POLLER_ERROR)))
        return false;
    const uint64_t written = WriteConnection(player);
    record.writeBlocked = record.outputPending.load();
    if (written > 0 || !record.writeBlocked)
        record.writeStalledSince = record.writeBlocked ? now : TIME();
    else if (record.writeStalledSince.ticks == 0)
        record.writeStalledSince = now;
    return written > 0;
}

// Whether a connection that is still open has outlived a limit: no packet accepted for the idle
// limit, output refused for as long, or a stranger that said too much or stayed too long.
bool OutlivedLimits(const NetworkPeer& player, const PlayerNetworkData_t& record, TIME now) {
    if ((now - record.lastReceiveTime).ticks >= kIdleConnectionTicks)
        return true;
    if (record.writeStalledSince.ticks != 0 && (now - record.writeStalledSince).ticks >= kIdleConnectionTicks)
        return true;
    if (player.loginState.load() != ELoginState::NotLoggedIn)
        return false;
    if (record.messagesReceived > kMaxMessagesBeforeLogin || record.bytesReceived > kMaxBytesBeforeLogin)
        return true;
    if (record.secondListener)
        return (now - record.lastReceiveTime).ticks >= kPreLoginIdleTicks;
    // A player place is for playing: one that no login claims in time goes back, however
    // busy the connection keeps itself.
    const int64_t loginLimitTicks =
        TIME::FromMilliseconds(int64_t(ServerSettings::Config().loginTimeoutSeconds) * 1000).ticks;
    return !player.IsLinkConnection() && (now - record.joinedTime).ticks >= loginLimitTicks;
}

// The game is told that the player's connection is gone by a worker: the disconnect takes the
// player's lock and, under it, locks of the world, none of which an I/O thread waits for.
void DisconnectInJob(const SharedPointer<NetworkPeer>& peer) {
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([peer] {
                              LOCK lock(peer->GetMutex());
                              peer->Disconnect(lock);
                          })));
}

// Gives the connection of a player who leaves the world to a fresh player object that stays
// logged in with the account. Expects the set's lock. Null, with nothing changed, when the
// player's lock is busy: the next pass tries again.
SharedPointer<NetworkPeer> HandOver(NetworkIOThreadSet& set, NetworkPeer& old) REQUIRES(set.lock) {
    set.lock.AssertHeld();
    PlayerNetworkData_t& from = *old.GetNetworkData();
    SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
    SharedPointer<NetworkPeer> fresh = Host<PeerHost>::Get().HandOverPeer(old, record, 0);
    if (!fresh)
        return fresh;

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
    to.peerNetwork = from.peerNetwork;
    to.relayLink = from.relayLink;
    to.relayPlayerId = from.relayPlayerId;
    to.secondListener = from.secondListener;
    to.peerAddress = from.peerAddress;
    to.joinedTime = from.joinedTime;
    to.connectionState = from.connectionState.load();
    {
        // One send lock at a time: the queues pass through locals.
        SharedPointer<SendQueueEntry_t> current;
        std::array<std::deque<SharedPointer<SendQueueEntry_t>>, kSendQueueCount> queues;
        uint64_t queuedBytes = 0;
        bool outputPending = false;
        {
            LOCK guard(from.sendLock);
            current = std::move(from.currentSendEntry);
            // Moved, not copied: entries left behind would keep the old player alive.
            queues = std::move(from.sendQueues);
            for (auto& queue : from.sendQueues)
                queue.clear();
            queuedBytes = from.queuedSendBytes;
            from.queuedSendBytes = 0;
            outputPending = from.outputPending.load();
            from.outputPending = false;
            // The old player's record no longer has a transport: a job still running for the old
            // player queues nothing there (such an entry would keep the old player for good).
            from.connectionState = EConnectionState::Closed;
        }
        LOCK guard(to.sendLock);
        to.currentSendEntry = std::move(current);
        to.sendQueues = std::move(queues);
        to.queuedSendBytes = queuedBytes;
        to.outputPending = outputPending;
    }
    to.ioSet = set.self;

    old.loginState = ELoginState::Gone;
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

// Adds a connection to the set, watched by its poller, and wakes the thread: TLS or the
// waiting input may hold bytes already, which no readiness report will announce.
void JoinSet(NetworkIOThreadSet& set, const SharedPointer<NetworkPeer>& player) {
    PlayerNetworkData_t& record = *player->GetNetworkData();
    {
        LOCK guard(set.lock);
        record.ioSet = set.self;
        record.readMore = true;
        record.joinedTime = ClockNow();
        Watch(set, record);
        set.connections.insert(player);
        set.connectionCount.fetch_add(1);
        if (record.secondListener && !record.countedAsStranger) {
            record.countedAsStranger = true;
            g_strangerCount.fetch_add(1);
        }
    }
    set.Wake();
}

} // namespace

uint64_t GetPlayerCount() { return g_playerCount.load(); }
void SetPlayerCount(uint64_t count) { g_playerCount.store(count); }
void AddToPlayerCount(int64_t delta) { g_playerCount.fetch_add(uint64_t(delta)); }
bool TryAddToPlayerCount(uint64_t maxPlayers) {
    uint64_t count = g_playerCount.load();
    while (count < maxPlayers)
        if (g_playerCount.compare_exchange_weak(count, count + 1))
            return true;
    return false;
}
uint64_t GetStrangerCount() { return g_strangerCount.load(); }

bool TryTakePreLoginPlace(NetworkPeer& player, uint64_t cap) {
    PlayerNetworkData_t* record = player.GetNetworkData();
    if (!record)
        return false;
    LOCK guard(g_preLoginLock);
    if (record->holdsPreLoginPlace.load())
        return true;
    uint64_t& held = g_preLoginPlaces[record->peerAddress];
    if (held >= cap) {
        if (held == 0)
            g_preLoginPlaces.erase(record->peerAddress);
        return false;
    }
    ++held;
    record->holdsPreLoginPlace = true;
    return true;
}

void ReleasePreLoginPlace(NetworkPeer& player) {
    PlayerNetworkData_t* record = player.GetNetworkData();
    if (!record || !record->holdsPreLoginPlace.load())
        return;
    LOCK guard(g_preLoginLock);
    if (!record->holdsPreLoginPlace.exchange(false))
        return;
    auto found = g_preLoginPlaces.find(record->peerAddress);
    if (found != g_preLoginPlaces.end() && --found->second == 0)
        g_preLoginPlaces.erase(found);
}

uint64_t GetPreLoginPlaceCount(const std::string& address) {
    LOCK guard(g_preLoginLock);
    auto found = g_preLoginPlaces.find(address);
    return found == g_preLoginPlaces.end() ? 0 : found->second;
}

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
    if (n > 0) {
        record.bytesReceived += uint64_t(n);
        return size_t(n);
    }
    // Nothing more until the socket is ready again (for writing, when TLS must answer first).
    record.readWantsWrite = SSL_get_error(record.tls, n) == SSL_ERROR_WANT_WRITE;
    record.readMore = false;
    const EConnectionState state = ClassifyTlsFailure(record.tls, n);
    if (state != EConnectionState::Open)
        record.connectionState = state;
    return 0;
}

uint64_t WriteConnection(NetworkPeer& player) {
    PlayerNetworkData_t* record = player.GetNetworkData();
    if (!record || !record->tls)
        return 0;
    SSL* tls = record->tls;
    uint64_t written = 0;
    DrainSendQueues(player, [tls, &written](std::span<const uint8_t> bytes) -> SendWriteResult_t {
        const int n = SSL_write(tls, bytes.data(), int(bytes.size()));
        if (n > 0) {
            written += uint64_t(n);
            return {uint64_t(n), EConnectionState::Open};
        }
        return {0, ClassifyTlsFailure(tls, n)};
    });
    return written;
}

SharedPointer<NetworkPeer> CreateConnection(platform::Socket_t socket, SSL* tls, bool secondListener,
                                            const std::string& peerAddress) {
    SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
    record->peerAddress = peerAddress;
    platform::SocketAddress_t peer;
    if (platform::GetPeerAddress(socket, peer) == platform::ESocketError::None)
        record->peerNetwork = peer.NetworkKey();
    record->socket = std::move(socket);
    record->tls = tls;
    record->secondListener = secondListener;
    record->lastReceiveTime = ClockNow();
    return Host<PeerHost>::Get().CreatePeer(record);
}

SharedPointer<NetworkPeer> AddConnection(NetworkIOThreadSet& set, platform::Socket_t socket, SSL* tls,
                                         bool secondListener, bool counted) {
    SharedPointer<NetworkPeer> player = CreateConnection(std::move(socket), tls, secondListener);
    if (!player)
        return player;
    JoinSet(set, player);
    if (!secondListener && !counted)
        AddToPlayerCount(1);
    return player;
}

bool AdmitConnection(NetworkIOThreadSet& set, const SharedPointer<NetworkPeer>& player, bool counted) {
    if (!player)
        return false;
    std::vector<NetworkPeer::HeldPacket_t> held;
    bool wasWaiting = false;
    bool ownConnection = true;
    {
        LOCK guard(player->admissionLock);
        if (player->GetPlayerId() != ~uint64_t(0) || player->waiting) {
            ownConnection = false;
            held.swap(player->heldPackets);
            wasWaiting = player->waiting;
            player->waiting = false;
        }
    }
    if (!ownConnection) {
        for (NetworkPeer::HeldPacket_t& entry : held)
            JobManager::AddNewJob(entry.priority, SharedPointer<QueueJob>(entry.packet));
        if (wasWaiting && !counted)
            AddToPlayerCount(1);
        return wasWaiting;
    }
    // Waiting is not silence: the idle limit counts from the admission.
    player->GetNetworkData()->lastReceiveTime = ClockNow();
    JoinSet(set, player);
    if (!counted)
        AddToPlayerCount(1);
    return true;
}

void CloseConnection(NetworkIOThreadSet* set, const SharedPointer<NetworkPeer>& player) {
    if (set)
        set->lock.AssertHeld();
    if (!player)
        return;
    PlayerNetworkData_t* record = player->GetNetworkData();
    if (record) {
        if (set)
            Unwatch(*set, *record);
        if (record->countedAsStranger) {
            record->countedAsStranger = false;
            g_strangerCount.fetch_sub(1);
        }
        ReleasePreLoginPlace(*player);
        record->CloseTransport();
        // Queued entries and the packet being received hold the player: release them so that
        // the player object and its record can go, and let no job that still runs for the
        // player queue another.
        CloseSendQueues(*player);
        ClearPendingReceive(*record);
    }
    player->DropPlayerJobs();
    std::vector<NetworkPeer::HeldPacket_t> held;
    {
        LOCK guard(player->admissionLock);
        held.swap(player->heldPackets);
    }
    held.clear();
    if (record && player->IsLinkConnection()) {
        // The players another server handed over through this link end with it (and no longer
        // hold its record).
        std::map<uint64_t, SharedPointer<NetworkPeer>> carried;
        {
            LOCK guard(record->lock);
            carried.swap(record->linkPlayers);
        }
        for (const auto& [id, peer] : carried) {
            bool waiting = false;
            {
                LOCK guard(peer->admissionLock);
                waiting = peer->waiting;
            }
            if (!waiting)
                AddToPlayerCount(-1);
            DisconnectInJob(peer);
        }
    }
    if (!set)
        return;
    set->connectionCount.fetch_sub(1);
    if (player->IsLinkConnection())
        linkConnectionCount.fetch_sub(1);
    else if (!record || !record->secondListener)
        AddToPlayerCount(-1);
}

bool PollSet(NetworkIOThreadSet& set) {
    bool activity = false;
    std::vector<SharedPointer<NetworkPeer>> leaving;
    std::vector<SharedPointer<NetworkPeer>> joining;
    LOCK guard(set.lock);
    set.wake = false; // what senders queued from here on is seen by this pass or wakes the next
    set.passCount.fetch_add(1, std::memory_order_relaxed);
    const TIME now = ClockNow();
    for (const SharedPointer<NetworkPeer>& peer : set.connections) {
        NetworkPeer& player = *peer;
        PlayerNetworkData_t& record = *player.GetNetworkData();

        if (MayRead(record) && ReceiveOnConnection(peer, record))
            activity = true;
        if (!player.IsRemovedFromWorld() && record.connectionState == EConnectionState::Open &&
            SendOnConnection(player, record, now))
            activity = true;
        record.readyEvents = 0;
        if (record.readMore && record.connectionState == EConnectionState::Open)
            activity = true; // its share is used up: come back before sleeping
        if (player.loginState.load() != ELoginState::NotLoggedIn) {
            if (record.countedAsStranger) {
                record.countedAsStranger = false;
                g_strangerCount.fetch_sub(1);
            }
            ReleasePreLoginPlace(player); // logged in, or a server link: the place is its own now
        }

        if (player.loginState.load() == ELoginState::LeavingWorld) {
            // The client is told it has left once the save of its leaving is committed: the
            // save wakes this thread. Until then nothing is read or written for it.
            SharedPointer<NetworkPeer> fresh;
            if (player.leaveSaved.load())
                fresh = HandOver(set, player);
            if (!fresh) {
                Unwatch(set, record);
                if (player.leaveSaved.load())
                    activity = true; // its lock was busy: the next pass comes at once
                continue;
            }
            PlayerNetworkData_t& moved = *fresh->GetNetworkData();
            record.watchedEvents = 0;
            moved.watchedEvents = 0;
            set.poller.Remove(moved.socket.NativeHandle());
            Watch(set, moved);
            SendErrorCode(fresh, kHandOverErrorCode, 0);
            joining.push_back(std::move(fresh));
            leaving.push_back(peer);
            activity = true;
            continue;
        }
        if (!player.IsRemovedFromWorld() && record.connectionState == EConnectionState::Open &&
            !OutlivedLimits(player, record, now)) {
            Watch(set, record);
            continue;
        }
        DisconnectInJob(peer);
        CloseConnection(&set, peer);
        leaving.push_back(peer);
        activity = true;
    }
    for (const SharedPointer<NetworkPeer>& peer : leaving)
        set.connections.erase(peer);
    for (SharedPointer<NetworkPeer>& player : joining)
        set.connections.insert(player);
    return activity;
}

void WaitForReadiness(NetworkIOThreadSet& set, int timeoutMs) {
    std::array<platform::PollerReady_t, kReadyReportsPerIoWait> ready;
    const int n = set.poller.Wait(ready, timeoutMs);
    if (n <= 0)
        return;
    // Every watched socket belongs to a record of the set: only this thread closes them, and it
    // stops watching a socket before it closes it.
    LOCK guard(set.lock);
    for (int i = 0; i < n; ++i)
        reinterpret_cast<PlayerNetworkData_t*>(uintptr_t(ready[size_t(i)].token))->readyEvents |= ready[size_t(i)].events;
}

void NetworkIOThread(const SharedPointer<NetworkIOThreadSet>& set) {
    platform::SetCurrentThreadPriority(platform::EThreadPriority::TimeCritical);
    while (!ServerState::IsStopping() && !set->stop.load()) {
        const bool activity = PollSet(*set);
        WaitForReadiness(*set, activity ? 0 : set->connectionCount.load() == 0 ? kEmptySetWaitMs : kSweepIntervalMs);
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
        if (set) {
            set->stop = true;
            set->poller.Wake();
        }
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
            {
                LOCK lock(peer->GetMutex());
                peer->Disconnect(lock);
            }
            LOCK guard(set->lock);
            CloseConnection(set.get(), peer);
        }
        set = {};
    }
}

} // namespace Network
