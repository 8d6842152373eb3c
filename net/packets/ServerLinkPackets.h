#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ServerInfo.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketBase.h"
#include "net/packets/SocialPackets.h"

// What travels between this server and the login server, relay servers and other game
// servers, rather than between the server and a game client.

/// Product numbers the login server expects with every token confirmation; the first also
/// stands in the online registration.
inline constexpr std::array<uint32_t, 2> kLoginServerProductNumbers{1, 1};

/// Type 104, sent to the login server: the server's registration in online mode.
class NetworkPacketServerInfoOnline final
    : public SinglePacket<NetworkPacketServerInfoOnline, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::ServerInfoOnline;
    /// The server has no registration key yet: the key is left out.
    static constexpr uint16_t kFlagNoKey = 0x0008;
    static constexpr uint16_t kFlagShuttingDown = 0x0020;
    using SinglePacket::SinglePacket;
    uint16_t port = 0;
    uint16_t flags = 0;
    uint32_t version = kServerVersionCode;
    uint32_t versionAgain = kServerVersionCode;
    uint32_t productNumber = kLoginServerProductNumbers[0];
    std::string address;
    Hash64_t registrationKey{};
    template <class F> auto Fields(F&& f) {
        if (flags & kFlagNoKey)
            return f(port, flags, version, versionAgain, productNumber, Network::Terminated{address});
        return f(port, flags, version, versionAgain, productNumber, Network::Terminated{address}, registrationKey);
    }
};

/// Type 105, sent to the login server: a later update of the registration.
class NetworkPacketServerInfoOnlineUpdate final
    : public SinglePacket<NetworkPacketServerInfoOnlineUpdate, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::ServerInfoOnlineUpdate;
    using SinglePacket::SinglePacket;
    uint16_t onlineMode = 0;
    Hash64_t registrationKey{};
    std::string address;
    uint16_t port = 0;
    template <class F> auto Fields(F&& f) { return f(onlineMode, registrationKey, Network::Terminated{address}, port); }
};

/// Type 64, sent to the login server: asks it to confirm a client's token login.
class NetworkPacketGameServerLoginEx final
    : public SinglePacket<NetworkPacketGameServerLoginEx, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::GameServerLoginEx;
    /// Option byte of a temporary player handed over by another server: the pool key follows.
    static constexpr uint8_t kOptionServerPoolKey = 0x10;
    using SinglePacket::SinglePacket;
    Hash64_t token{};
    std::string accountName;
    std::vector<uint32_t> productNumbers{kLoginServerProductNumbers.begin(), kLoginServerProductNumbers.end()};
    uint8_t options = 0;
    std::vector<uint8_t> signature;
    Hash64_t serverPoolKey{};
    template <class F> auto Fields(F&& f) {
        if ((options & 0xF0) == kOptionServerPoolKey)
            return f(token, Network::Terminated{accountName}, productNumbers, options, signature, serverPoolKey);
        return f(token, Network::Terminated{accountName}, productNumbers, options, signature);
    }
};

/// Type 63, received from the login server: a token login is confirmed; the third value is
/// the account's id at the login server.
class NetworkPacketGameServerLoginInfo final
    : public SinglePacket<NetworkPacketGameServerLoginInfo, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::GameServerLoginInfo;
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 3> values{};
    template <class F> auto Fields(F&& f) { return f(values); }
};

/// Type 122, sent to the login server: is a player's token good for another game server?
class NetworkPacketCheckGameServerTokenForOtherServer final
    : public SinglePacket<NetworkPacketCheckGameServerTokenForOtherServer, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::CheckGameServerTokenForOtherServer;
    using SinglePacket::SinglePacket;
    Hash64_t token{};
    std::vector<uint8_t> signature;
    Hash64_t serverPoolKey{};
    std::string otherServerKey; // the PEM public key of the other server's certificate
    template <class F> auto Fields(F&& f) {
        return f(token, signature, serverPoolKey, Network::Terminated{otherServerKey});
    }
};

/// Type 124, sent to the login server before a link to another game server is opened: is
/// `host`:`port` the game server a player's token moves him to (an address the login server
/// lists)? Answered like type 122, with error code 16 for yes; a login server that does not know
/// the question stays silent.
class NetworkPacketCheckGameServerAddress final
    : public SinglePacket<NetworkPacketCheckGameServerAddress, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::CheckGameServerAddress;
    using SinglePacket::SinglePacket;
    Hash64_t token{};
    std::vector<uint8_t> signature;
    Hash64_t serverPoolKey{};
    std::string host;
    uint16_t port = 0;
    template <class F> auto Fields(F&& f) {
        return f(token, signature, serverPoolKey, Network::Terminated{host}, port);
    }
};

/// Type 119, received from a relay server: the public port it grants and, as PEM text, the
/// private key that signs what goes out through it.
class NetworkPacketRelayServerInfo final
    : public SinglePacket<NetworkPacketRelayServerInfo, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::RelayServerInfo;
    using SinglePacket::SinglePacket;
    uint16_t port = 0;
    std::vector<uint8_t> rest;
    template <class F> auto Fields(F&& f) { return f(port, Network::RawTail{rest}); }
};

/// Types 117 and 118, both directions on a relay link: one complete message of a relayed
/// client (117), or a discovery request and its answer (118). The relay header's player id
/// names the relayed session.
class NetworkPacketRelay final : public SinglePacket<NetworkPacketRelay, NetworkSinglePacket> {
public:
    static constexpr int32_t kTypeClientMessage = Network::LinkType::RelayClientMessage;
    static constexpr int32_t kTypeDiscovery = Network::LinkType::RelayDiscovery;
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> carried;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{carried}); }
};

/// Type 115, between game servers: a batch of atomic player actions for one player, applied all
/// or nothing. Each part is its kind code byte followed by its own fields; the parts are read
/// by the code that applies them.
class NetworkPacketAtomicPlayerAction final
    : public SinglePacket<NetworkPacketAtomicPlayerAction, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::AtomicPlayerAction;
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> parts;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{parts}); }
};

/// Any other type received on a server link: kept whole, to be passed on to the player its
/// header's player id names.
class NetworkPacketForward final : public SinglePacket<NetworkPacketForward, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    template <class F> auto Fields(F&& f) { return f(); }
};
