#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/Mutex.h"
#include "platform/Poller.h"
#include "platform/Socket.h"

namespace Network {

/// What a discovery answer tells about the server, asked afresh for every query. Implemented
/// by the server's start-up code; every method may be called on the discovery thread.
class DiscoveryInfoSource {
public:
    virtual ~DiscoveryInfoSource() = default;

    /// The `ServerName` setting.
    virtual std::string GetServerName() const = 0;
    /// The `Gamemode` setting, 0 to 2.
    virtual uint32_t GetGamemode() const = 0;
    /// This program's version code.
    virtual uint32_t GetVersionCode() const = 0;
    /// The `MaxPlayers` setting.
    virtual uint64_t GetMaxPlayers() const = 0;
    /// Connections counted as players now.
    virtual uint64_t GetPlayerCount() const = 0;
    /// This server's 16-byte server-pool id (all zero without a server pool).
    virtual std::array<uint8_t, 16> GetServerPoolId() const = 0;
    /// True while a player is registered in the world under `playerKey` (takes the player
    /// map's shared lock).
    virtual bool IsPlayerKeyInWorld(const std::array<uint64_t, 8>& playerKey) const = 0;
    /// The named account's character count and account flags, in one read transaction; both 0
    /// when there is no such account. A name given with "--admin" has rank 4 in its flags even
    /// without an account.
    virtual void GetPlayerInfo(std::string_view accountName, uint64_t& characterCount, uint64_t& accountFlags) const = 0;
};

/// Sends one answer back to whoever asked.
using DiscoveryReply = std::function<void(std::span<const uint8_t> message)>;

/// Packet type of the answer (`NetworkPacketServerInfo`).
inline constexpr int32_t kServerInfoPacketType = 14;

/// Answers one discovery query: a kind-7 query of exactly 2 + n bytes or a kind-8 query of
/// exactly 82 + n bytes, n being its name length byte. Anything else is ignored (returns
/// false, no reply). `viaRelay` marks a query that came through a relay server: it never
/// learns that the account may administer the server.
bool AnswerDiscoveryDatagram(std::span<const uint8_t> datagram, bool viaRelay, const DiscoveryInfoSource& source,
                             const DiscoveryReply& reply);

/// The datagram socket on the game port and the thread that answers LAN discovery queries
/// arriving on it, directly or through the multicast groups 225.0.0.37 and ff02::1243.
class LanDiscovery {
public:
    /// `source` must outlive this object.
    explicit LanDiscovery(const DiscoveryInfoSource& source) : source_(source) {}
    /// Stops the thread and closes the socket.
    ~LanDiscovery();
    LanDiscovery(const LanDiscovery&) = delete;
    LanDiscovery& operator=(const LanDiscovery&) = delete;

    /// Opens the non-blocking datagram socket (dual-stack unless `forceIPv4`) and joins the
    /// discovery groups on every adapter: the IPv6 group on a dual-stack socket, the IPv4 group
    /// always. A membership that cannot be joined is skipped without a message; only the
    /// socket's own failure is returned. `loopbackGroupsOnly` joins on the loopback adapter alone (tests).
    platform::OpenResult_t Open(const platform::OpenOptions_t& options, bool loopbackGroupsOnly = false);
    /// Starts the answering thread. False when the socket is not open or the thread runs already.
    bool Start();
    /// Asks the thread to end and waits for it (it also ends on the server's stop flag).
    void Stop();
    /// True while the answering thread runs.
    bool IsRunning() const { return running_.load(); }

    /// The port the socket is bound to (0 when not open).
    uint16_t GetPort() const;
    /// Number of multicast memberships Open could join.
    size_t GetJoinedGroupCount() const { return joinedGroups_; }
    /// The datagram socket, shared with other senders that hold UdpSendLock().
    const platform::Socket_t& GetSocket() const { return socket_; }

private:
    void Run();
    void SendReply(std::span<const uint8_t> message, const platform::SocketAddress_t& to);

    const DiscoveryInfoSource& source_;
    platform::Socket_t socket_;
    platform::Poller poller_; // the socket; woken by Stop
    size_t joinedGroups_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
};

/// Serialises every send on the datagram socket of the game port.
MUTEX& UdpSendLock();

} // namespace Network
