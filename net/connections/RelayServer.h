#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "net/Download.h"
#include "core/Mutex.h"
#include "net/connections/SSLConnection.h"

class NetworkPeer;
namespace Network {
class DiscoveryInfoSource;
}
struct PlayerNetworkData_t;

// Relay servers give a server that players cannot reach directly a public port: the server
// keeps a TLS link to the relay, and each relayed player's packets travel over it wrapped in
// type 117, named by a session id.

/// Where the relay list comes from and how long the steps may take; the defaults are the
/// server's, tests name loopback hosts and their own CA.
struct RelaySettings_t {
    std::string listUrl;                 ///< the setting RelayListUrl; empty: no relay
    HttpsOptions_t https;                ///< how the list is fetched
    std::string caFile = "ca-bundle.crt"; ///< what the relay's certificate must chain to
    uint32_t probeWindowMs = 750;        ///< how long probe answers are collected
    uint32_t replyTimeoutMs = 15000;     ///< the wait for the relay's grant
    int64_t listMaxAgeSeconds = 3600;    ///< an older list file is fetched again
};
void SetRelaySettings(const RelaySettings_t& settings);

/// The host and port text of a "relay" element's text: white space around it is dropped; the
/// port follows the last ":" (for an IPv6 address only when the text holds "]"), else "12345".
std::pair<std::string, std::string> SplitRelayAddress(std::string text);

/// A TLS link to a relay server, and the players it carries. Held by SharedPointer (the owner
/// sets `self`); dropping the last holder ends its players.
class RelayServerConnection final : public SSLConnection {
public:
    RelayServerConnection(const std::string& host, const platform::SocketAddress_t& address, const std::string& caFile);
    ~RelayServerConnection() override;

    /// The player of relayed session `sessionId`, made on first use (it then counts as a player,
    /// or waits in the wait list when the server is full). Empty when no player can be made.
    SharedPointer<NetworkPeer> GetRelayedPlayer(uint64_t sessionId);
    /// Takes the session out; its player, or empty.
    SharedPointer<NetworkPeer> RemoveRelayedPlayer(uint64_t sessionId);
    /// The player of a session, or empty (never makes one).
    SharedPointer<NetworkPeer> FindPlayer(uint64_t sessionId);

    /// The key the relay issued; signs what goes out through it (borrowed).
    EVP_PKEY* GetIssuedKey() const { return issuedKey_.load(); }
    const std::string& GetPublicAddress() const { return publicAddress_; }
    uint16_t GetPublicPort() const { return publicPort_; }

private:
    friend SharedPointer<RelayServerConnection> GetRelayServerConnection();
    void ThreadFunc();

    std::atomic<EVP_PKEY*> issuedKey_{nullptr};
    SharedMutex sessionsLock_;
    struct Session_t {
        SharedPointer<NetworkPeer> player;
        SharedPointer<PlayerNetworkData_t> record;
    };
    std::map<uint64_t, Session_t> sessions_ GUARDED_BY(sessionsLock_);
    std::atomic<bool> stop_{false};
    std::thread sessionThread_;
    std::string publicAddress_;
    uint16_t publicPort_ = 0;
};

/// Finds a relay: fetches the relay list (when its copy in the world folder is older than an
/// hour), probes every relay over UDP, and asks them in order (the relay used last first, then
/// by answer time) for a public port and a key. Empty offline, while stopping, or when none
/// grants one. Runs on the online thread.
SharedPointer<RelayServerConnection> GetRelayServerConnection();

/// Installs the handling of relayed messages (type 117), of discovery queries through a relay
/// (type 118, answered from `discovery`; none: not answered) and the sending of packets to
/// relayed players. Called by the network start-up.
void RegisterRelayHandling(const Network::DiscoveryInfoSource* discovery = nullptr);
