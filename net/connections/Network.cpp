#include "net/connections/Network.h"

#include <cstdio>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/ServerInfo.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "net/LanDiscovery.h"
#include "net/MakerCertificate.h"
#include "net/NetworkPacket.h"
#include "net/TlsServerContext.h"
#include "net/UpnpNat.h"
#include "net/connections/DiscoveryAccounts.h"
#include "net/connections/DiscoveryPlayers.h"
#include "net/connections/GameServerConnection.h"
#include "net/connections/HandshakePool.h"
#include "net/connections/LoginServer.h"
#include "net/connections/OnlineSession.h"
#include "net/connections/RelayServer.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/packets/LoginPackets.h"
#include "platform/Poller.h"

namespace {

constexpr uint32_t kBindAttemptsWaitingForPort = 13;
constexpr uint32_t kBindRetryDelayMs = 10000;
constexpr size_t kMaxWaitingInput = 64;
constexpr size_t kWaitingReportsPerCall = 256;

// Answers discovery queries with the settings and counters of this server.
class ServerDiscoveryInfo final : public Network::DiscoveryInfoSource {
public:
    std::string GetServerName() const override { return ServerSettings::ServerName(); }
    uint32_t GetGamemode() const override { return ServerSettings::GameMode(); }
    uint32_t GetVersionCode() const override { return kServerVersionCode; }
    uint64_t GetMaxPlayers() const override { return ServerSettings::MaxPlayers(); }
    uint64_t GetPlayerCount() const override { return Network::GetPlayerCount(); }
    std::array<uint8_t, 16> GetServerPoolId() const override { return GetServerPoolIdentity().id; }
    bool IsPlayerKeyInWorld(const std::array<uint64_t, 8>& playerKey) const override {
        return Host<DiscoveryPlayers>::Get().IsPlayerKeyInWorld(playerKey);
    }
    void GetPlayerInfo(std::string_view accountName, uint64_t& characterCount, uint64_t& accountFlags) const override {
        Host<DiscoveryAccounts>::Get().GetAccountInfo(accountName, characterCount, accountFlags);
    }
};

struct NetworkState {
    platform::Socket_t mainListener;
    platform::Socket_t secondListener;
    ServerDiscoveryInfo discoveryInfo;
    std::unique_ptr<Network::LanDiscovery> discovery;
    Network::HandshakePool handshakes;

    MUTEX waitListLock; // before a set's lock and a connection's send lock
    std::deque<SharedPointer<NetworkPeer>> waitList GUARDED_BY(waitListLock);
    // The sockets of the waiting direct connections, by their record's address: an entry is
    // read only when its socket reported input, so a long list of silent ones costs nothing.
    platform::Poller waitingSockets;
    // Both listeners, so that the main loop's pause ends as soon as a connection arrives.
    platform::Poller listeners;
    // The main loop's alone: connections taken off the listeners, and whether its last pause
    // ended early on a listener's readiness with that count as it was then.
    uint64_t acceptedCount = 0;
    bool pauseCutShort = false;
    uint64_t acceptedAtCut = 0;
};

NetworkState& NetworkStateOfServer() {
    static NetworkState state;
    return state;
}

std::string BindMessage(uint32_t port) {
    return "Could not bind socket on port " + std::to_string(port) + ". The port may be already in use.";
}

// The reason a network start fails: the operator reads it on the console, too.
void LogError(const std::string& message) {
    Log(LOGFILE_STARTUP, LOG_ERROR, message);
    std::fprintf(stderr, "%s\n", message.c_str());
}

// Logs the message of the step that failed; false.
bool ReportListenerFailure(const platform::OpenResult_t& result, uint32_t port, bool mainListener) {
    switch (result.failedStep) {
    case platform::EOpenStep::Create:
        LogError("Could not create socket.");
        break;
    case platform::EOpenStep::Bind:
        LogError(BindMessage(port));
        break;
    case platform::EOpenStep::Listen:
        if (mainListener)
            LogError("Could not listen for new connections.");
        break;
    default:
        break;
    }
    return false;
}

// Logs a refused connection at most once a minute per cause, so that a flood of connections
// does not become a flood of log lines.
class RefusalLog {
public:
    explicit RefusalLog(const char* text) : text_(text) {}
    void Note(uint64_t cap) {
        if (once_.Due(text_))
            Log(LOGFILE_ERROR, LOG_WARNING, text_, " (", cap, ").");
    }

private:
    static constexpr int64_t kIntervalSeconds = 60;
    const char* text_;
    LogOncePerCause once_{kIntervalSeconds};
};

RefusalLog g_waitListFull("Connection refused: the wait list is full (MaxWaitingConnections)");
RefusalLog g_secondPortFull(
    "Connection on the second port refused: too many have not logged in (MaxSecondPortPendingLogins)");

void SendWaitListPosition(const SharedPointer<NetworkPeer>& player, uint64_t position) {
    PlayerNetworkData_t* record = player->GetNetworkData();
    if (!record)
        return;
    auto packet = new NetworkPacketWaitListPosition(PacketIds_t{record->GetNextPacketId(), player->GetPlayerId()},
                                                    player, NetworkPacketWaitListPosition::kType);
    packet->position = position;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), player, 2);
}

// Takes a player place for a direct main-port connection that has not logged in: one of its
// address's pre-login places, then a place below MaxPlayers (the check and the count in one
// step: handshakes that finish together cannot both take the last place). False, with
// nothing taken, when either is full.
bool TakePlaceBeforeLogin(const SharedPointer<NetworkPeer>& player) {
    if (!Network::TryTakePreLoginPlace(*player, ServerSettings::Config().maxPreLoginConnectionsPerAddress))
        return false;
    if (Network::TryAddToPlayerCount(ServerSettings::MaxPlayers()))
        return true;
    Network::ReleasePreLoginPlace(*player);
    return false;
}

// After a player connection's handshake: it joins the least-loaded I/O thread, or waits when
// the server is full or its address holds all the places it may before logging in.
// Second-listener connections never wait and are not counted.
void HandshakeCompleted(platform::Socket_t socket, SSL* tls, const std::string& peerAddress, bool secondListener) {
    if (secondListener && Network::GetStrangerCount() >= ServerSettings::MaxSecondPortPendingLogins()) {
        g_secondPortFull.Note(ServerSettings::MaxSecondPortPendingLogins());
        Network::CreateConnection(std::move(socket), tls, true); // freed at once
        return;
    }
    if (secondListener) {
        if (SharedPointer<NetworkIOThreadSet> set = Network::GetLeastLoadedSet())
            Network::AddConnection(*set, std::move(socket), tls, true);
        else
            Network::CreateConnection(std::move(socket), tls, true); // freed at once
        return;
    }
    SharedPointer<NetworkPeer> player = Network::CreateConnection(std::move(socket), tls, false, peerAddress);
    if (!player)
        return;
    if (!TakePlaceBeforeLogin(player)) {
        AddToWaitList(player); // closed when full
        return;
    }
    SharedPointer<NetworkIOThreadSet> set = Network::GetLeastLoadedSet();
    if (!set) {
        Network::AddToPlayerCount(-1);
        Network::CloseConnection(nullptr, player);
        return;
    }
    Network::AdmitConnection(*set, player, true);
}

// "a.b.c.d" or the IPv6 address, without the port and brackets: handshakes and pre-login places
// are limited per peer address. An IPv4 peer on the dual-stack listener is the same address as
// on an IPv4 one.
std::string AddressWithoutPort(const platform::SocketAddress_t& address) {
    std::string text = address.ToString();
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos)
        text.resize(colon);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    constexpr std::string_view kMappedIPv4 = "::ffff:";
    if (text.size() > kMappedIPv4.size() && text.compare(0, kMappedIPv4.size(), kMappedIPv4) == 0 &&
        text.find('.') != std::string::npos)
        text.erase(0, kMappedIPv4.size());
    return text;
}

bool AcceptOne(const platform::Socket_t& listener, bool secondListener) {
    if (!listener.IsValid())
        return false;
    platform::Socket_t socket;
    platform::SocketAddress_t peer;
    if (platform::Accept(listener, socket, &peer) != platform::ESocketError::None)
        return false;
    ++NetworkStateOfServer().acceptedCount;
    platform::SetTcpNoDelay(socket, true);
    platform::SetAbortOnClose(socket);
    platform::SetNonBlocking(socket, true);
    SSL* tls = Network::ServerTls().NewConnection(socket);
    if (tls)
        NetworkStateOfServer().handshakes.Submit(std::move(socket), tls, AddressWithoutPort(peer), secondListener);
    return true;
}

// Starts and stops watching a waiting direct connection's socket. Expects the wait-list lock.
void WatchWaiting(NetworkState& state, NetworkPeer& player) {
    PlayerNetworkData_t* record = player.GetNetworkData();
    if (record && record->tls && record->socket.IsValid())
        state.waitingSockets.Add(record->socket.NativeHandle(), platform::POLLER_READ,
                                 uint64_t(reinterpret_cast<uintptr_t>(record)));
}
void UnwatchWaiting(NetworkState& state, NetworkPeer& player) {
    PlayerNetworkData_t* record = player.GetNetworkData();
    if (record && record->socket.IsValid()) {
        state.waitingSockets.Remove(record->socket.NativeHandle());
        record->readyEvents = 0;
    }
}

// Marks the waiting connections whose sockets reported readiness since the last pass. Every
// watched socket belongs to an entry of the list: one leaves the watch before it leaves the
// list. Expects the wait-list lock.
void CollectWaitingReadiness(NetworkState& state) {
    std::array<platform::PollerReady_t, kWaitingReportsPerCall> ready;
    for (;;) {
        const int n = state.waitingSockets.Wait(ready, 0);
        for (int i = 0; i < n; ++i)
            reinterpret_cast<PlayerNetworkData_t*>(uintptr_t(ready[size_t(i)].token))->readyEvents |=
                ready[size_t(i)].events;
        if (n < int(ready.size()))
            return;
    }
}

// A connection of its own that waits before its login (not a relayed player, nor one that a
// link carries): it needs one of its address's pre-login places to be admitted.
bool IsDirectWaitingConnection(NetworkPeer& player) {
    if (player.GetPlayerId() != ~uint64_t(0))
        return false;
    if (player.IsWaiting())
        return false;
    const PlayerNetworkData_t* record = player.GetNetworkData();
    return record && record->tls && player.loginState.load() == ELoginState::NotLoggedIn;
}

// Services one waiting entry; false when it is to be dropped.
bool ServiceWaitingEntry(const SharedPointer<NetworkPeer>& player) {
    if (player->GetPlayerId() != ~uint64_t(0))
        return player->loginState.load() == ELoginState::NotLoggedIn;
    PlayerNetworkData_t* record = player->GetNetworkData();
    if (!record || !record->tls)
        return true; // a relayed player has nothing to read: it waits for admission or its link
    if (record->outputPending.load())
        Network::WriteConnection(*player);
    const bool readable = (record->readyEvents & (platform::POLLER_READ | platform::POLLER_ERROR)) != 0 ||
                          SSL_pending(record->tls) > 0;
    record->readyEvents = 0;
    if (readable && record->connectionState == EConnectionState::Open) {
        uint8_t bytes[kMaxWaitingInput];
        const int n = SSL_read(record->tls, bytes, int(sizeof bytes));
        if (n > 0) {
            if (record->pendingInput.size() + size_t(n) >= kMaxWaitingInput)
                return false;
            record->pendingInput.insert(record->pendingInput.end(), bytes, bytes + n);
        } else {
            const int error = SSL_get_error(record->tls, n);
            ERR_clear_error();
            if (error == SSL_ERROR_ZERO_RETURN)
                record->connectionState = EConnectionState::ClosedByPeer;
            else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_NONE)
                record->connectionState = EConnectionState::Failed;
        }
    }
    return record->connectionState == EConnectionState::Open;
}

} // namespace

bool NetworkInit(bool portForwarding, uint32_t onlineMode, bool waitForPort) {
    NetworkState& state = NetworkStateOfServer();
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    std::string error;
    if (!Network::ServerTls().Create(error)) {
        LogError(error);
        return false;
    }
    // Non-blocking writes go out record by record, and a write retried after want-write may
    // come from a send entry whose bytes moved in between.
    SSL_CTX_set_mode(Network::ServerTls().GetContext(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    Network::SetPlayerCount(0);

    const ServerConfig& config = ServerSettings::Config();
    const uint32_t port = config.port;
    platform::OpenOptions_t options;
    options.port = uint16_t(port);
    options.forceIPv4 = config.forceIPv4;
    options.bindAttempts = waitForPort ? kBindAttemptsWaitingForPort : 1;
    options.bindRetryDelayMs = kBindRetryDelayMs;
    if (platform::OpenResult_t r = platform::OpenTcpListener(options, state.mainListener); !r)
        return ReportListenerFailure(r, port, true);

    // The port after 65535 does not exist: the second listener cannot be opened there.
    if (port + 1 > 0xFFFF) {
        LogError(BindMessage(port + 1));
        state.mainListener.Close();
        return false;
    }
    options.port = uint16_t(port + 1);
    options.bindAttempts = 1;
    if (platform::OpenResult_t r = platform::OpenTcpListener(options, state.secondListener); !r) {
        state.mainListener.Close();
        return ReportListenerFailure(r, port + 1, false);
    }

    state.listeners.Add(state.mainListener.NativeHandle(), platform::POLLER_READ, 0);
    state.listeners.Add(state.secondListener.NativeHandle(), platform::POLLER_READ, 1);

    options.port = uint16_t(port);
    state.discovery = std::make_unique<Network::LanDiscovery>(state.discoveryInfo);
    if (platform::OpenResult_t r = state.discovery->Open(options); !r) {
        state.mainListener.Close();
        state.secondListener.Close();
        state.discovery.reset();
        if (r.failedStep == platform::EOpenStep::Bind)
            LogError(BindMessage(port));
        return false;
    }
    state.discovery->Start();

    Network::UpdateMakerCertificate(config.downloadBaseUrl);
    SetLoginServer(LoginServerSettings_t{config.loginServerHost});
    RelaySettings_t relay;
    relay.listUrl = config.relayListUrl;
    SetRelaySettings(relay);
    RegisterRelayHandling(&state.discoveryInfo);
    RegisterGameServerLinkHandling();

    if (portForwarding)
        Network::StartPortForwarding(uint16_t(port));
    if (onlineMode != 0)
        StartOnlineThread();
    return true;
}

bool StartNetworkIOThreads() {
    if (!Network::StartIOThreads())
        return false;
    NetworkStateOfServer().handshakes.Start(Network::HandshakePool::Limits_t{}, HandshakeCompleted);
    return true;
}

bool AddToWaitList(const SharedPointer<NetworkPeer>& player) {
    if (!player)
        return false;
    NetworkState& state = NetworkStateOfServer();
    LOCK guard(state.waitListLock);
    if (state.waitList.size() >= ServerSettings::MaxWaitingConnections()) {
        g_waitListFull.Note(ServerSettings::MaxWaitingConnections());
        Network::CloseConnection(nullptr, player);
        return false;
    }
    state.waitList.push_back(player);
    WatchWaiting(state, *player);
    SendWaitListPosition(player, state.waitList.size());
    return true;
}

bool AcceptConnections() {
    NetworkState& state = NetworkStateOfServer();
    LOCK guard(state.waitListLock);
    bool changed = false;

    // Admission in list order, passing over direct connections whose address holds all the
    // places it may before logging in: they keep their position, and idle sockets of one
    // address cannot take the places that free up ahead of everyone else.
    const uint64_t count = Network::GetPlayerCount();
    const uint64_t maxPlayers = ServerSettings::MaxPlayers();
    uint64_t admitted = 0;
    for (auto it = state.waitList.begin();
         count < maxPlayers && admitted < maxPlayers - count && it != state.waitList.end();) {
        SharedPointer<NetworkIOThreadSet> set = Network::GetLeastLoadedSet();
        if (!set)
            break;
        const SharedPointer<NetworkPeer>& player = *it;
        bool placed = false;
        if (IsDirectWaitingConnection(*player)) {
            if (!Network::TryTakePreLoginPlace(*player, ServerSettings::Config().maxPreLoginConnectionsPerAddress)) {
                ++it;
                continue;
            }
            placed = true;
        }
        // A handshake may have taken a place since the count was read.
        if (!Network::TryAddToPlayerCount(maxPlayers)) {
            if (placed)
                Network::ReleasePreLoginPlace(*player);
            break;
        }
        UnwatchWaiting(state, *player);
        if (!Network::AdmitConnection(*set, player, true))
            Network::AddToPlayerCount(-1);
        it = state.waitList.erase(it);
        ++admitted;
        changed = true;
    }

    if (!state.waitList.empty())
        CollectWaitingReadiness(state);
    for (auto it = state.waitList.begin(); it != state.waitList.end();) {
        if (ServiceWaitingEntry(*it)) {
            ++it;
            continue;
        }
        UnwatchWaiting(state, **it);
        Network::CloseConnection(nullptr, *it);
        it = state.waitList.erase(it);
        changed = true;
    }
    if (changed) {
        uint64_t position = 0;
        for (const SharedPointer<NetworkPeer>& player : state.waitList)
            SendWaitListPosition(player, ++position);
    }

    bool accepted = AcceptOne(state.mainListener, false);
    if (AcceptOne(state.secondListener, true))
        accepted = true;
    return accepted;
}

void WaitForConnections(int timeoutMs) {
    NetworkState& state = NetworkStateOfServer();
    // Readiness is level-triggered: a connection the accept step left waiting ends the next
    // wait at once, so nothing that arrived is held back for a whole pause. One the accept step
    // cannot take (the process out of descriptors) would end every wait at once: after a pause
    // cut short that brought no connection, the next one is slept whole.
    const bool stuck = state.pauseCutShort && state.acceptedCount == state.acceptedAtCut;
    state.pauseCutShort = false;
    std::array<platform::PollerReady_t, 2> ready;
    if (stuck || !state.listeners.IsValid() || !(state.mainListener.IsValid() || state.secondListener.IsValid())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    if (state.listeners.Wait(ready, timeoutMs) > 0) {
        state.pauseCutShort = true;
        state.acceptedAtCut = state.acceptedCount;
    }
}

void StopNetworkThreads() {
    NetworkState& state = NetworkStateOfServer();
    Network::StopPortForwarding();
    state.handshakes.Stop();
    Network::StopIOThreads();
    if (state.discovery) {
        state.discovery->Stop();
        state.discovery.reset();
    }
    {
        LOCK guard(state.waitListLock);
        for (const SharedPointer<NetworkPeer>& player : state.waitList) {
            UnwatchWaiting(state, *player);
            Network::CloseConnection(nullptr, player);
        }
        state.waitList.clear();
    }
    state.mainListener.Close();
    state.secondListener.Close();
    CloseGameServerLinks();
}

bool OnlineSessionThreadsRunning() { return OnlineThreadRunning(); }
