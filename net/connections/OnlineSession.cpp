/*
 * Keeps the server registered with the login server over a single session and decides which
 * address, port and key are advertised there. GetP2PServerConnection does the work in a fixed
 * order: choose what to advertise, replace a dead or silent session, register a new one, then send
 * an update if one is due. A detached thread calls it, fetches a relay when players cannot reach
 * the server, and publishes the relay's details so that the next forced call advertises them. Both
 * share one SessionState, whose sessionLock is held across network waits, while publicLock and
 * timesLock cover only short reads and writes.
 */
#include "net/connections/OnlineSession.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <openssl/evp.h>

#include "core/Mutex.h"
#include "core/ServerInfo.h"
#include "core/ServerState.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/TlsServerContext.h"
#include "net/connections/LoginServer.h"
#include "net/connections/RelayServer.h"
#include "net/connections/SSLConnection.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/ServerLinkPackets.h"
#include "net/packets/SocialPackets.h"
#include "platform/Socket.h"

namespace {

// Codes of the login server on the session.
constexpr uint32_t kCodeKeyRefused = 15;
constexpr uint32_t kCodeReachable = 30;
constexpr uint32_t kCodeGoodbye = 29;
// The codes that settle reachability: 30 sets it to true, while 31, 32 and 34 set it to false.
// Other codes, 33 among them, leave the last known value alone.
constexpr bool IsReachabilityCode(uint32_t code) { return code == 30 || code == 31 || code == 32 || code == 34; }
/// A forced call moves the last update this far back, so that the update falls due.
constexpr int64_t kForceBackTicks = 10000000000;
/// Rounds a disconnected online thread waits before it tries again.
constexpr int kReconnectRounds = 30;
/// Rounds before a relay request that found none is repeated.
constexpr int kRelayRetryRounds = 120;

// Lock order: publicLock may be taken while sessionLock is held, never the other way round. The
// atomics are read and written without sessionLock, so their users do not block while the login
// server is being asked.
struct SessionState {
    // Held through connect, handshake and the reply waits of one call; a blocking mutex, not
    // the spinning MUTEX, because it is held for seconds.
    std::mutex sessionLock;
    SharedPointer<SSLConnection> session; // under sessionLock
    bool lastUpdateSet = false;           // under sessionLock
    TIME lastUpdate;                      // under sessionLock

    MUTEX publicLock;
    std::string publicAddress GUARDED_BY(publicLock);
    uint16_t publicPort GUARDED_BY(publicLock) = 0;

    // The relay in use (published by the online thread): its address, port and issued key.
    std::string relayAddress;
    // Address, port and key change together under publicLock, so a reader never combines one
    // relay's address with another's key.
    uint16_t relayPort = 0;
    EVP_PKEY* relayKey GUARDED_BY(publicLock) = nullptr; // one reference

    std::atomic<bool> reachable{false};
    std::atomic<bool> refreshRequested{false};
    std::atomic<int64_t> threadCount{0};
    MUTEX timesLock;
    OnlineSessionTimes_t times GUARDED_BY(timesLock);
};

SessionState& OnlineSessionState() {
    static SessionState state;
    return state;
}

// Returns a copy, so a call already under way keeps the limits it started with when
// SetOnlineSessionTimes changes them.
OnlineSessionTimes_t Times() {
    SessionState& s = OnlineSessionState();
    LOCK guard(s.timesLock);
    return s.times;
}

bool IsZero(const std::array<uint8_t, 64>& key) {
    for (uint8_t b : key)
        if (b != 0)
            return false;
    return true;
}

// Packets on the session: a fresh packet id from it, no player id, no reply id.
template <class Packet> SharedPointer<Packet> Make(SSLConnection& session, int32_t type, EVP_PKEY* key) {
    SharedPointer<Packet> packet(new Packet(PacketIds_t{session.NextPacketId()}, {}, type, -1, key));
    packet->header.hasPlayerId = false;
    return packet;
}

// The login server's answer to a request, or empty after the wait.
SharedPointer<NetworkPacket> Ask(SSLConnection& session, const SharedPointer<NetworkPacket>& request, uint32_t timeoutMs,
                                 SharedPointer<NetworkConnection::ReplyWaiter_t>& waiter) {
    // The waiter goes back to the caller even after a timeout: Register waits on it for a second
    // answer and then passes its packetId to ForgetReply.
    session.SendPacket(request, &waiter);
    if (waiter && waiter->Wait(timeoutMs))
        return waiter->PopReply();
    return {};
}

// Yields ~0u for an empty pointer or a packet of another type. That value equals none of the codes
// tested here, so callers treat it as an unknown code.
uint32_t ErrorCodeOf(const SharedPointer<NetworkPacket>& packet) {
    SharedPointer<NetworkPacketErrorCode> error(packet);
    return error ? error->errorCode : ~0u;
}

void SetPublic(const std::string& address, uint16_t port) {
    SessionState& s = OnlineSessionState();
    LOCK guard(s.publicLock);
    s.publicAddress = address;
    s.publicPort = port;
}

// With the key zeroed, the next Register sends kFlagNoKey and adopts the key that comes with the
// answer.
void ClearRegistrationKey() {
    SetRegistrationKey(std::array<uint8_t, 64>{});
    SaveServerInfo();
}

// Registers a session just made; the caller holds the session lock.
void Register(SessionState& s, const OnlineSessionTimes_t& times, uint16_t port, const std::string& address,
              EVP_PKEY* key, TIME now) {
    const SharedPointer<SSLConnection> held = s.session; // kept while the session may be dropped
    SSLConnection& session = *held;
    const std::array<uint8_t, 64> registrationKey = GetRegistrationKey();
    const bool hasKey = !IsZero(registrationKey);
    const bool stopping = ServerState::IsStopping();
    // The caller tested this too, but connecting takes time and the stop flag may have been set
    // meanwhile.
    if (!hasKey && stopping) {
        s.session = {};
        return;
    }
    auto request = Make<NetworkPacketServerInfoOnline>(session, NetworkPacketServerInfoOnline::kType, key);
    request->port = port;
    // Only the low three bits of the mode are sent here: 3 stays 3, and 9 would become 1. At most
    // one of the two flags below is added, since the first needs a missing key and the second a
    // present one.
    request->flags = uint16_t(ServerSettings::Config().onlineMode & 0x7);
    if (!hasKey)
        request->flags |= NetworkPacketServerInfoOnline::kFlagNoKey;
    else if (stopping)
        request->flags |= NetworkPacketServerInfoOnline::kFlagShuttingDown;
    request->address = address;
    request->registrationKey = registrationKey;

    SharedPointer<NetworkConnection::ReplyWaiter_t> waiter;
    SharedPointer<NetworkPacket> reply = Ask(session, SharedPointer<NetworkPacket>(request), times.replyTimeoutMs, waiter);
    if (SharedPointer<NetworkPacketSocialServerLoginID> accepted{reply}) {
        // A key already held is kept; the one in the answer is stored only when the server had
        // none.
        if (!hasKey) {
            SetRegistrationKey(accepted->key);
            SaveServerInfo();
        }
        // The address is the one the login server answered with, but the port is the one sent in
        // the request.
        SetPublic(accepted->text, port);
        s.lastUpdate = now;
        // The login server then tells whether players can reach this server.
        if (waiter && waiter->Wait(times.replyTimeoutMs)) {
            // This is a second reply to the same request. If it times out or carries no
            // reachability code, the registration stands and the reachable flag keeps its value.
            const uint32_t code = ErrorCodeOf(waiter->PopReply());
            if (IsReachabilityCode(code))
                s.reachable = code == kCodeReachable;
        }
    } else if (reply && SharedPointer<NetworkPacketErrorCode>(reply)) {
        const uint32_t code = ErrorCodeOf(reply);
        // Without a key, any error ends the session. With one, only a refusal of the key does; a
        // reachability code counts as a completed registration, and other codes leave the session
        // and lastUpdate unchanged.
        if (!hasKey) {
            s.session = {};
            s.reachable = false;
        } else if (code == kCodeKeyRefused) {
            ClearRegistrationKey();
            s.session = {};
            s.reachable = false;
        } else if (IsReachabilityCode(code)) {
            s.reachable = code == kCodeReachable;
            s.lastUpdate = now;
        }
    }
    if (waiter)
        session.ForgetReply(waiter->packetId);
}

// Sends the update when due; the caller holds the session lock.
void Update(SessionState& s, const OnlineSessionTimes_t& times, uint16_t port, const std::string& address,
            EVP_PKEY* key, TIME now) {
    // Register may just have dropped the session, hence the null test. After a successful
    // registration lastUpdate equals now, so the difference is 0 and no update follows in the same
    // call.
    if (!s.session || (now - s.lastUpdate).ticks < times.updateIntervalTicks)
        return;
    SharedPointer<SSLConnection> session = s.session;
    auto update = Make<NetworkPacketServerInfoOnlineUpdate>(*session, NetworkPacketServerInfoOnlineUpdate::kType, key);
    update->onlineMode = uint16_t(ServerSettings::Config().onlineMode);
    update->registrationKey = GetRegistrationKey();
    update->address = address;
    update->port = port;
    SharedPointer<NetworkPacket> reply = session->Request(SharedPointer<NetworkPacket>(update), times.replyTimeoutMs);
    // lastUpdate stays as it was, so the update is still due and the next call tries again.
    if (!reply)
        return;
    const uint32_t code = ErrorCodeOf(reply);
    // Unlike Register, this keeps the registration key. The next call opens a new session and
    // registers with it, and only a refusal there clears it.
    if (code == kCodeKeyRefused) {
        s.session = {};
        return;
    }
    if (IsReachabilityCode(code))
        s.reachable = code == kCodeReachable;
    s.lastUpdate = now;
}

} // namespace

void SetOnlineSessionTimes(const OnlineSessionTimes_t& times) {
    SessionState& s = OnlineSessionState();
    LOCK guard(s.timesLock);
    s.times = times;
}

OnlineSessionTimes_t GetOnlineSessionTimes() { return Times(); }

void RequestOnlineSessionRefresh() { OnlineSessionState().refreshRequested.store(true); }

// Holds sessionLock for the whole call. With the default limits the reply waits add up to at most
// 30 s, two of 15 s, on top of the time spent connecting.
SharedPointer<NetworkConnection> GetP2PServerConnection(bool force) {
    SessionState& s = OnlineSessionState();
    const OnlineSessionTimes_t times = Times();
    std::lock_guard<std::mutex> guard(s.sessionLock);
    // The first call starts the interval at the present time, so an update is not due straight
    // away.
    if (!s.lastUpdateSet) {
        s.lastUpdate = TIME::Now();
        s.lastUpdateSet = true;
    }
    // With the defaults, 10000000000 ticks back is 1000 s, well past the 100 s interval. The shift
    // outlasts a failed call, so a later unforced call still finds the update due.
    if (force)
        s.lastUpdate = TIME::Now() - TIME(kForceBackTicks);
    if (ServerSettings::Config().onlineMode == 0)
        return {};
    if (ServerState::IsStopping() && IsZero(GetRegistrationKey())) {
        s.session = {};
        return {};
    }
    // What is advertised: the relay's address, port and key while a relay is in use, else the
    // server's own port and key.
    EVP_PKEY* key = nullptr;
    uint16_t port = ServerSettings::Port();
    std::string address;
    {
        LOCK guard(s.publicLock);
        if (!s.relayAddress.empty()) {
            key = s.relayKey;
            address = s.relayAddress;
            port = s.relayPort;
            s.publicAddress = address;
            s.publicPort = port;
        } else {
            key = Network::ServerTls().GetPrivateKey();
        }
        if (!key)
            return {};
        // The network waits below run without publicLock, and PublishRelay or ResetOnlineSession
        // may free the stored relay key during them. This extra reference keeps the key valid
        // until keyReference releases it on return.
        EVP_PKEY_up_ref(key);
    }
    struct KeyReference {
        EVP_PKEY* key;
        ~KeyReference() { EVP_PKEY_free(key); }
    } keyReference{key};

    const TIME now = TIME::Now();
    // An open session is replaced too once it has been silent too long: last I/O 40 s ago is
    // 400000000 ticks, above the default 310000000.
    if (!s.session || s.session->GetState() != NetworkConnection::EState::Open ||
        (now - s.session->GetLastIoTime()).ticks >= times.maxSessionIdleTicks) {
        // Dropped before connecting, so if no address opens the call returns an empty pointer
        // instead of the stale session.
        s.session = {};
        const LoginServerSettings_t server = GetLoginServer();
        const std::vector<platform::SocketAddress_t> addresses =
            IPv4First(platform::ResolveHost(server.host, server.sessionPort, platform::ESocketKind::Stream));
        if (addresses.empty())
            s.reachable = false;
        // Addresses are tried one by one until a session opens. A failed attempt clears the
        // reachable flag, and a later success does not restore it; only a code from the login
        // server does.
        for (const platform::SocketAddress_t& address : addresses) {
            SharedPointer<SSLConnection> session(new SSLConnection(server.host, {&address, 1}, server.caFile));
            session->self = SharedPointer<NetworkConnection>(session);
            if (session->GetState() == NetworkConnection::EState::Open) {
                s.session = session;
                break;
            }
            s.reachable = false;
        }
        if (s.session)
            Register(s, times, port, address, key, now);
    }
    Update(s, times, port, address, key, now);
    return SharedPointer<NetworkConnection>(s.session);
}

bool IsReachableFromOutside() { return OnlineSessionState().reachable.load(); }

std::string GetPublicAddress(uint16_t& port) {
    SessionState& s = OnlineSessionState();
    LOCK guard(s.publicLock);
    port = s.publicPort;
    return s.publicAddress;
}

namespace {

// Makes the relay's address, port and key the advertised ones.
void PublishRelay(RelayServerConnection& relay) {
    SessionState& s = OnlineSessionState();
    EVP_PKEY* key = relay.GetIssuedKey();
    // The new reference is taken before the old one is freed, so publishing the same key again
    // cannot destroy it.
    if (key)
        EVP_PKEY_up_ref(key);
    LOCK guard(s.publicLock);
    s.relayAddress = relay.GetPublicAddress();
    s.relayPort = relay.GetPublicPort();
    EVP_PKEY_free(s.relayKey);
    s.relayKey = key;
}

void OnlineThread() {
    SessionState& s = OnlineSessionState();
    struct Count {
        SessionState& s;
        ~Count() { --s.threadCount; }
    } count{s};
    bool connected = bool(GetP2PServerConnection(false));
    // needRelay is never cleared again, so a lost relay is replaced even if the server has become
    // reachable since.
    bool needRelay = false, force = false;
    int idleRounds = 0, relayCountdown = 0;
    SharedPointer<RelayServerConnection> relay;
    while (!ServerState::IsStopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Times().threadRoundMs));
        ++idleRounds;
        // While connected the update is sent when the server's tick event asks for a refresh
        // (and by the calls of whoever talks to the login server); the thread itself reconnects,
        // or forces an update when the relay changed.
        const bool refresh = s.refreshRequested.exchange(false);
        // While disconnected this retries every 30 rounds, 30 s by default. A changed relay or a
        // refresh request skips that wait.
        if ((!connected && idleRounds >= kReconnectRounds) || force || refresh) {
            idleRounds = 0;
            connected = bool(GetP2PServerConnection(force));
            force = false;
        }
        if (connected && !s.reachable)
            needRelay = true;
        if (relay && relay->GetState() == NetworkConnection::EState::Open)
            continue;
        if (relay || relayCountdown == 0) {
            const bool countdownWasZero = relayCountdown == 0;
            relay = {}; // a failed relay ends its players
            if (needRelay) {
                relay = GetRelayServerConnection();
                if (relay) {
                    PublishRelay(*relay);
                    // Makes the next round call GetP2PServerConnection with force, which sends the
                    // relay's address, port and key to the login server.
                    connected = false;
                    force = true;
                }
            }
            if (countdownWasZero && !relay && needRelay)
                relayCountdown = kRelayRetryRounds;
        }
        if (relayCountdown > 0 && !relay)
            --relayCountdown;
    }
    relay = {};
    // The stop flag is set by now, so without a registration key this returns empty and no goodbye
    // is sent. With a key it may still open a new session, registered with kFlagShuttingDown.
    SharedPointer<NetworkConnection> session = GetP2PServerConnection(false);
    if (!session)
        return;
    auto goodbye = SharedPointer<NetworkPacketErrorCode>(
        new NetworkPacketErrorCode(PacketIds_t{session->NextPacketId()}, {}, NetworkPacketErrorCode::kType));
    goodbye->header.hasPlayerId = false;
    goodbye->errorCode = kCodeGoodbye;
    session->SendPacket(SharedPointer<NetworkPacket>(goodbye));
    while (session->GetState() == NetworkConnection::EState::Open && !session->IsIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

void StartOnlineThread() {
    if (ServerSettings::Config().onlineMode == 0)
        return;
    // Counted before the thread exists, so OnlineThreadRunning is already true when this returns.
    // The Count object in OnlineThread takes it back on every way out.
    ++OnlineSessionState().threadCount;
    std::thread(OnlineThread).detach();
}

bool OnlineThreadRunning() { return OnlineSessionState().threadCount.load() != 0; }

void ResetOnlineSession() {
    SessionState& s = OnlineSessionState();
    SharedPointer<SSLConnection> old;
    {
        std::lock_guard<std::mutex> guard(s.sessionLock);
        // Moved out so that this reference is released at the end of the function, after both
        // locks have been let go.
        old = std::move(s.session);
        s.lastUpdateSet = false;
    }
    s.reachable = false;
    // SetPublic takes and releases publicLock itself, so it must run before the guard below.
    SetPublic("", 0);
    LOCK guard(s.publicLock);
    s.relayAddress.clear();
    s.relayPort = 0;
    EVP_PKEY_free(s.relayKey);
    s.relayKey = nullptr;
}
