#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "net/NetworkPacket.h"
#include "net/connections/SSLConnection.h"

class NetworkPeer;
class NetworkPacket;
class NetworkPacketAddTemporaryPlayer;
class NetworkPacketErrorCode;
class NetworkPacketObjectID;

// Links to other game servers. A player of this server who moves to another one keeps its
// client connection here; this server opens a TLS link to the other server (one per host and
// port, shared by every player handed over there), hands the character over on it, and from
// then on the link carries that player's packets both ways and the changes the other server
// makes to the stored character (atomic player actions, type 115).
//
// Trust: the link checks no certificate chain (game servers present certificates of their own
// making). The login server vouches for the peer instead: it is asked whether a player's token
// is good for the server with that certificate key, and only a link it vouched for counts as an
// authenticated game-server link. Nothing a client sends is written on a link before that.
// The other way round the link presents this server's own certificate, whose key the other
// server has the login server vouch for before it takes a player from the link.

/// Time limit of a player's hand-over once the link is up: the other server's answer.
inline constexpr uint32_t kHandOverReplyTimeoutMs = 15000;
/// A link without players is closed this long after its last player left.
inline constexpr uint32_t kIdleLinkCloseMs = 120000;

/// The CA file a link loads (it verifies no chain) and the time limits; tests shorten them.
struct GameServerLinkSettings_t {
    std::string caFile = "ca-bundle.crt";
    uint32_t connectTimeoutMs = kLinkConnectTimeoutMs;
    uint32_t handshakeTimeoutMs = kLinkHandshakeTimeoutMs;
    uint32_t replyTimeoutMs = kHandOverReplyTimeoutMs;
};
void SetGameServerLinkSettings(const GameServerLinkSettings_t& settings);
GameServerLinkSettings_t GetGameServerLinkSettings();

/// A TLS link to another game server, and the players of this server it carries, by their
/// character id (the player id the other server's packets for them carry).
class GameServerConnection final : public SSLConnection {
public:
    GameServerConnection(const std::string& host, uint16_t port, std::span<const platform::SocketAddress_t> addresses,
                         const GameServerLinkSettings_t& settings);
    ~GameServerConnection() override;

    /// True once the login server vouched for the peer's certificate key.
    bool IsAuthenticatedGameServerLink() const override { return vouched_.load(); }
    void SetVouched() { vouched_.store(true); }

    const std::string& GetHost() const { return host_; }
    uint16_t GetPort() const { return port_; }
    /// True when every address the link was made over is of the public internet.
    bool ReachesOnlyPublicAddresses() const { return onlyPublic_; }

    /// The player handed over (or being handed over) under `characterId`, or empty.
    SharedPointer<NetworkPeer> FindLinkedPlayer(uint64_t characterId);
    /// Players handed over (or being handed over) through this link.
    size_t GetLinkedPlayerCount();
    /// Notes that the link sent a player a packet of a type no game server sends a client;
    /// true the first time only, so that the link is reported once.
    bool NoteForeignType() { return !foreignTypeSeen_.exchange(true); }

private:
    friend class GameServerLinkTable;
    friend bool IsPlayerOnGameServerLink(const std::string& host, uint16_t port, uint64_t characterId);
    const std::string host_;
    const uint16_t port_;
    const bool onlyPublic_;
    std::atomic<bool> vouched_{false};
    std::atomic<bool> foreignTypeSeen_{false};
    // Under the link table's lock.
    std::map<uint64_t, SharedPointer<NetworkPeer>> linkedPlayers_;
    std::map<uint64_t, SharedPointer<NetworkPeer>> releasedPlayers_;
};

/// Who named the address of a link to open: the login server (it lists the address as the
/// server a player moves to; any address is used, loopback and private ones too) or only a
/// client (its addresses outside the public internet are never used).
enum class ELinkTarget : uint8_t { NamedByLoginServer, NamedByClientOnly };

/// The live link to `host`:`port`, or a new one: resolved, connected and handshaken within the
/// settings' limits, outside every lock that another player's work needs. For a target only a
/// client named, the addresses the name resolves to outside the public internet are dropped
/// and a live link that reaches any such address is not shared. Empty when the other server
/// cannot be reached (or no address is left). Two links to one server are never both kept.
SharedPointer<GameServerConnection> GetGameServerLink(const std::string& host, uint16_t port, ELinkTarget target);
/// The link in the table for `host`:`port`, or empty (never opens one).
SharedPointer<GameServerConnection> FindGameServerLink(const std::string& host, uint16_t port);
/// True when the link to `host`:`port` carries `characterId` among its players or those it just
/// released; false without such a link. One look under the link table's lock.
bool IsPlayerOnGameServerLink(const std::string& host, uint16_t port, uint64_t characterId);

/// Enters `player` in `link`'s players under `characterId` (replacing an older entry).
void LinkPlayer(GameServerConnection& link, uint64_t characterId, const SharedPointer<NetworkPeer>& player);
/// Takes `characterId` out of `link`'s players (also from the recently released ones).
void UnlinkPlayer(GameServerConnection& link, uint64_t characterId);
/// A handed-over player leaves the other server (logout, disconnect): it moves to the released
/// players, the other server is told to drop it (type 101), and a link left without players is
/// closed kIdleLinkCloseMs later.
void ReleaseLinkedPlayer(const std::string& host, uint16_t port, uint64_t characterId);

/// The character of a player handed to another server, as the other server stores it; the
/// character blob is opaque here.
struct HandOverCharacter_t {
    std::array<uint64_t, 8> characterKey{};
    uint64_t speciesId = 0;
    std::string clientString;
    std::vector<uint8_t> blob;
};

/// What a hand-over between game servers needs of the player layer above the network layer
/// (the login handlers and the links call it); the composition root installs the player
/// layer's implementation before the network starts. Safe for concurrent use once installed.
class CharacterTransferHost {
public:
    virtual ~CharacterTransferHost() = default;
    /// Packs `player`'s character for a hand-over; the caller holds the player's lock. False
    /// when it cannot be handed over.
    virtual bool PackCharacter(NetworkPeer& player, HandOverCharacter_t& out) = 0;
    /// `player` was admitted by the other server under `linkedId` and has left this world.
    virtual void LeftForOtherServer(const SharedPointer<NetworkPeer>& player, uint64_t linkedId,
                                    const std::string& host, uint16_t port, bool remember) = 0;
    /// Stores a character another server hands over (`arrival`'s blob) for `player`, its new
    /// temporary player, whose login the login server confirmed. Returns the id the player is
    /// admitted under, or all ones to refuse it.
    virtual uint64_t AdmitTemporaryPlayer(const SharedPointer<NetworkPeer>& player,
                                          const NetworkPacketAddTemporaryPlayer& arrival) = 0;
    /// The admission of `player`, which AdmitTemporaryPlayer accepted, has ended: `admitted`
    /// false when a later step refused it after all, so that what was stored for it goes again.
    virtual void AdmissionEnded(const SharedPointer<NetworkPeer>& player, bool admitted) = 0;
};

/// What arrives on a link for a player of this server, handed to the layers above the network
/// layer; installed by the composition root before the network starts.
class LinkedPlayerHost {
public:
    virtual ~LinkedPlayerHost() = default;
    /// Applies a batch of atomic player actions (type 115: each part a kind code byte and its
    /// fields) that an authenticated link sent for `player`, all or nothing; `answer` then hears
    /// whether it was applied.
    virtual void ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>& player, std::span<const uint8_t> parts,
                                          std::function<void(bool applied)> answer) = 0;
    /// The home server of the handed-over `player` answered the batch this server sent under
    /// packet id `batchId` (error code 0: applied).
    virtual void BatchAnswered(const SharedPointer<NetworkPeer>& player, int32_t batchId, uint32_t code) = 0;
    /// The other server reports `player` out of its world (error code 501, `inWorld` false) or
    /// back in it (502).
    virtual void SetInOtherServersWorld(const SharedPointer<NetworkPeer>& player, bool inWorld) = 0;
};

/// The player handed over under `characterId` was admitted by `link`'s server: its client's
/// packets go there from now on.
void MarkHandedOver(GameServerConnection& link, uint64_t characterId);

/// Passes `packet`, received from a handed-over player's client and naming the player's
/// character, on to the other server; false when the player has no live link (the packet is
/// then handled here).
bool RelayPacketToOtherServer(const SharedPointer<NetworkPacket>& packet);

/// Whether a packet of `type` that a linked server sends for a player goes on to the player's
/// client: the types a game server sends to a client, not the messages between servers.
bool IsForwardedToClient(int32_t type);

/// Passes `packet`, received on a game-server link the login server vouched for, on to the
/// handed-over player its header names, re-addressed to the player's own connection. Returns
/// that player; empty when the packet went nowhere (another link, a player the link's server
/// was not given).
SharedPointer<NetworkPeer> PassOnToHandedOverPlayer(NetworkPacket& packet);

/// An error code that arrived on a game-server link: 501 and 502 report the named player's
/// presence in the other server's world, any other code goes on to the player. False when it
/// did not come from such a link.
bool HandleGameServerLinkErrorCode(NetworkPacketErrorCode& error);

/// A type 101 that arrived on a game-server link: the other server has ended the player it
/// names (its object id), who leaves both of the link's player maps and is disconnected here.
/// False when the packet did not come from such a link. Only a link the login server vouched
/// for may end a player.
bool HandleGameServerLinkDrop(NetworkPacketObjectID& drop);

/// Tells the server `player` is handed over to under `characterId` that the player is dropped
/// here (type 101, as when it leaves). False when no link carries that very player object
/// under that id (another object of the same character is left alone).
bool DropHandedOverPlayer(const NetworkPeer& player, uint64_t characterId);

/// Closes every link to another game server (shutdown); their players stay as they are.
void CloseGameServerLinks();

/// Installs the handling of what arrives on game-server links: packets for a handed-over
/// player (passed on to its client) and atomic player actions. Called by the network start-up.
void RegisterGameServerLinkHandling();
