#include "net/connections/GameServerConnection.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/PacketTypes.h"
#include "net/PlayerNetworkData.h"
#include "net/TlsServerContext.h"
#include "net/connections/LoginServer.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/ServerLinkPackets.h"
#include "platform/Socket.h"

namespace {

constexpr uint32_t kCodeLeftWorld = 501;
constexpr uint32_t kCodeBackInWorld = 502;
// How a batch of changes ended on the home server: applied, or refused (the hand-over's failure
// code; the home server then takes the player back).
constexpr uint32_t kCodeBatchApplied = 0;
constexpr uint32_t kCodeBatchRefused = 56;
/// Type of the notice that tells the other server to drop a player.
constexpr int32_t kTypeDropPlayer = Network::ReceivedType::GameServerLinkDrop;
/// Send queue of what a link passes on to a handed-over player's client.
constexpr int kForwardQueue = 0;

using LinkKey = std::pair<std::string, uint16_t>;

} // namespace

/// The process-wide table of links, by host and port. Its lock is taken alone or after a
/// player's lock, never the reverse; nothing waits for the network while holding it.
class GameServerLinkTable {
public:
    static GameServerLinkTable& Get() {
        static GameServerLinkTable table;
        return table;
    }

    MUTEX lock;
    GameServerLinkSettings_t settings GUARDED_BY(lock);
    std::map<LinkKey, SharedPointer<GameServerConnection>> links GUARDED_BY(lock);
    /// Players handed over, by character id: the link their packets go through.
    std::map<uint64_t, WeakPointer<GameServerConnection>> handedOver GUARDED_BY(lock);

    static std::map<uint64_t, SharedPointer<NetworkPeer>>& Linked(GameServerConnection& link) {
        return link.linkedPlayers_;
    }
    static std::map<uint64_t, SharedPointer<NetworkPeer>>& Released(GameServerConnection& link) {
        return link.releasedPlayers_;
    }
};

namespace {

GameServerLinkTable& Table() { return GameServerLinkTable::Get(); }

// A link that failed: it leaves the table (unless another took its place), and every player it
// carried is disconnected. Never run on the link's own threads: they must not drop the last hold
// of their link.
void EndFailedLink(const SharedPointer<GameServerConnection>& link) {
    std::map<uint64_t, SharedPointer<NetworkPeer>> players;
    {
        LOCK guard(Table().lock);
        auto it = Table().links.find({link->GetHost(), link->GetPort()});
        if (it != Table().links.end() && it->second == link)
            Table().links.erase(it);
        players.swap(GameServerLinkTable::Linked(*link));
        for (const auto& [id, player] : players) {
            auto handed = Table().handedOver.find(id);
            if (handed != Table().handedOver.end() && handed->second.Lock() == link)
                Table().handedOver.erase(handed);
        }
    }
    for (const auto& [id, player] : players) {
        LOCK guard(player->GetMutex());
        player->Disconnect(guard);
    }
}

template <class Packet> SharedPointer<Packet> As(const SharedPointer<NetworkPacket>& packet) {
    return SharedPointer<Packet>(packet);
}

// The link a packet arrived on, when it is a game-server link the login server vouched for.
SharedPointer<GameServerConnection> AuthenticatedLinkOf(const NetworkPacket& packet) {
    SharedPointer<GameServerConnection> link(packet.linkOfOrigin.Lock());
    if (!link || !link->IsAuthenticatedGameServerLink())
        return {};
    return link;
}

// The player a link packet names in its header when the link's server admitted it, or empty:
// before the admission (and after the player left) that server has no say over it.
SharedPointer<NetworkPeer> NamedPlayer(GameServerConnection& link, const NetworkPacket& packet) {
    if (!packet.header.hasPlayerId)
        return {};
    const uint64_t characterId = packet.header.playerId;
    {
        LOCK guard(Table().lock);
        auto it = Table().handedOver.find(characterId);
        if (it == Table().handedOver.end() || it->second.Lock().get() != &link)
            return {};
    }
    return link.FindLinkedPlayer(characterId);
}

// Passes a packet of the other server on to the handed-over player it names, re-addressed to
// the player's own connection.
void PassOn(const SharedPointer<NetworkPacket>& packet, const SharedPointer<NetworkPeer>& player) {
    PlayerNetworkData_t* record = player ? player->GetNetworkData() : nullptr;
    if (!record || !packet)
        return;
    packet->PrepareForward(*record);
    NetworkPacket::Send(packet, player, kForwardQueue);
}

// The types a game server sends to a client: each type the packet table sends under a class
// of its own, and those whose sender picks the type among several (block updates, the object
// notice of an NPC's quest interaction, the quest answers); not the messages between servers
// (the hand-over, the social server's logout, the batches of changes).
constexpr int32_t kForwardableTypeLimit = 256;
constexpr std::array<bool, kForwardableTypeLimit> MakeForwardableTypes() {
    std::array<bool, kForwardableTypeLimit> types{};
#define TESSAROTH_FORWARDABLE_SENT(number, sentClass) types[number] = true;
    TESSAROTH_PACKET_TYPES(TESSAROTH_PACKET_TYPE_NONE, TESSAROTH_FORWARDABLE_SENT)
#undef TESSAROTH_FORWARDABLE_SENT
    for (const int32_t picked : {19, 37, 114, Network::ReceivedType::AcceptQuest, Network::ReceivedType::AcceptQuestAgain,
                                 Network::ReceivedType::QuestQuery})
        types[size_t(picked)] = true;
    for (const int32_t between : {Network::SentTypeOf::NetworkPacketAddTemporaryPlayer,
                                  Network::SentTypeOf::NetworkPacketSocialServerLogoutCharacter,
                                  Network::SentTypeOf::NetworkPacketAtomicPlayerActionSend})
        types[size_t(between)] = false;
    return types;
}
constexpr std::array<bool, kForwardableTypeLimit> kForwardableTypes = MakeForwardableTypes();

void HandleForward(NetworkPacketForward& packet) {
    if (!IsForwardedToClient(packet.header.type)) {
        // Only what a game server sends a client goes on to one; a link that sends anything else
        // is reported once.
        if (SharedPointer<GameServerConnection> link = AuthenticatedLinkOf(packet); link && link->NoteForeignType())
            Log(LOGFILE_ERROR, LOG_WARNING, "The game server link to ", link->GetHost(), ":", link->GetPort(),
                " sent a packet of type ", packet.header.type, " for a player; such packets are not passed on.");
        return;
    }
    PassOnToHandedOverPlayer(packet);
}

void HandleAtomicPlayerAction(NetworkPacketAtomicPlayerAction& batch) {
    // Only a link the login server vouched for may change a stored character.
    SharedPointer<GameServerConnection> link = AuthenticatedLinkOf(batch);
    if (!link)
        return;
    SharedPointer<NetworkPeer> player = NamedPlayer(*link, batch);
    if (!player)
        return;
    // The sender counts the batch as pending until it hears how it ended here: an error code
    // answering the batch's packet id, for the player, on the same link.
    WeakPointer<GameServerConnection> weakLink(link);
    const int32_t batchId = batch.header.packetId;
    const uint64_t characterId = batch.header.playerId;
    Host<LinkedPlayerHost>::Get().ApplyAtomicPlayerActions(player, batch.parts, [weakLink, batchId, characterId](bool applied) {
        SharedPointer<GameServerConnection> still = weakLink.Lock();
        if (!still || still->GetState() != NetworkConnection::EState::Open)
            return;
        auto* answer = new NetworkPacketErrorCode(PacketIds_t{still->NextPacketId(), characterId}, {},
                                                  NetworkPacketErrorCode::kType, batchId);
        answer->errorCode = applied ? kCodeBatchApplied : kCodeBatchRefused;
        still->SendPacket(SharedPointer<NetworkPacket>(answer));
    });
}

// A player has left `key`'s link: once the other server had kIdleLinkCloseMs to send what it
// still had for the player, the player is forgotten there, and a link left without players
// closes.
void ScheduleIdleCheck(const LinkKey& key, uint64_t characterId) {
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([key, characterId] {
                              SharedPointer<GameServerConnection> idle; // closed outside the lock
                              LOCK guard(Table().lock);
                              auto it = Table().links.find(key);
                              if (it == Table().links.end())
                                  return;
                              GameServerLinkTable::Released(*it->second).erase(characterId);
                              if (GameServerLinkTable::Linked(*it->second).empty() &&
                                  GameServerLinkTable::Released(*it->second).empty()) {
                                  idle = std::move(it->second);
                                  Table().links.erase(it);
                              }
                          })),
                          kIdleLinkCloseMs);
}

} // namespace

bool IsForwardedToClient(int32_t type) {
    return type >= 0 && type < kForwardableTypeLimit && kForwardableTypes[size_t(type)];
}

void SetGameServerLinkSettings(const GameServerLinkSettings_t& settings) {
    LOCK guard(Table().lock);
    Table().settings = settings;
}

GameServerLinkSettings_t GetGameServerLinkSettings() {
    LOCK guard(Table().lock);
    return Table().settings;
}

GameServerConnection::GameServerConnection(const std::string& host, uint16_t port,
                                           std::span<const platform::SocketAddress_t> addresses,
                                           const GameServerLinkSettings_t& settings)
    // The other server asks the login server to vouch for the key of the certificate this link
    // presents before it takes a player from it.
    : SSLConnection("", addresses, settings.caFile, settings.connectTimeoutMs, settings.handshakeTimeoutMs,
                    &Network::ServerTls()),
      host_(host), port_(port),
      onlyPublic_(std::all_of(addresses.begin(), addresses.end(),
                              [](const platform::SocketAddress_t& a) { return a.IsPublic(); })) {}

GameServerConnection::~GameServerConnection() { Close(); }

SharedPointer<NetworkPeer> GameServerConnection::FindLinkedPlayer(uint64_t characterId) {
    LOCK guard(Table().lock);
    auto it = linkedPlayers_.find(characterId);
    return it == linkedPlayers_.end() ? SharedPointer<NetworkPeer>() : it->second;
}

size_t GameServerConnection::GetLinkedPlayerCount() {
    LOCK guard(Table().lock);
    return linkedPlayers_.size();
}

SharedPointer<GameServerConnection> FindGameServerLink(const std::string& host, uint16_t port) {
    LOCK guard(Table().lock);
    auto it = Table().links.find({host, port});
    return it == Table().links.end() ? SharedPointer<GameServerConnection>() : it->second;
}

bool IsPlayerOnGameServerLink(const std::string& host, uint16_t port, uint64_t characterId) {
    LOCK guard(Table().lock);
    auto it = Table().links.find({host, port});
    if (it == Table().links.end() || !it->second)
        return false;
    const GameServerConnection& link = *it->second;
    return link.linkedPlayers_.contains(characterId) || link.releasedPlayers_.contains(characterId);
}

SharedPointer<GameServerConnection> GetGameServerLink(const std::string& host, uint16_t port, ELinkTarget target) {
    const bool clientOnly = target == ELinkTarget::NamedByClientOnly;
    // A link into a private network is shared only by hand-overs the login server named it for.
    auto usable = [clientOnly](const SharedPointer<GameServerConnection>& link) {
        return link->GetState() == NetworkConnection::EState::Open && (!clientOnly || link->ReachesOnlyPublicAddresses());
    };
    GameServerLinkSettings_t settings;
    SharedPointer<GameServerConnection> stale;
    {
        LOCK guard(Table().lock);
        auto it = Table().links.find({host, port});
        if (it != Table().links.end() && it->second->GetState() == NetworkConnection::EState::Open)
            return usable(it->second) ? it->second : SharedPointer<GameServerConnection>();
        settings = Table().settings;
    }
    if (host.empty() || port == 0)
        return {};
    // Resolution, connect and handshake take seconds against a stalled peer: no lock is held.
    std::vector<platform::SocketAddress_t> addresses = platform::ResolveHost(host, port, platform::ESocketKind::Stream);
    if (clientOnly)
        std::erase_if(addresses, [](const platform::SocketAddress_t& a) { return !a.IsPublic(); });
    if (addresses.empty())
        return {};
    SharedPointer<GameServerConnection> link(new GameServerConnection(host, port, addresses, settings));
    if (link->GetState() != NetworkConnection::EState::Open)
        return {};
    link->self = SharedPointer<NetworkConnection>(link);
    link->SetDisconnectCallback([](NetworkConnection& failed) {
        SharedPointer<GameServerConnection> which(failed.self.Lock());
        if (which)
            JobManager::AddNewJob(EQueuePriority::TimeCritical,
                                  SharedPointer<QueueJob>(new QueueJobLambda([which] { EndFailedLink(which); })));
    });
    {
        LOCK guard(Table().lock);
        SharedPointer<GameServerConnection>& slot = Table().links[{host, port}];
        if (slot && slot->GetState() == NetworkConnection::EState::Open) // another hand-over connected
            return usable(slot) ? slot : SharedPointer<GameServerConnection>(); // first; ours closes when dropped
        stale = std::move(slot);
        slot = link;
    }
    if (stale)
        EndFailedLink(stale); // its players must not outlive it unnoticed
    return link;
}

void LinkPlayer(GameServerConnection& link, uint64_t characterId, const SharedPointer<NetworkPeer>& player) {
    LOCK guard(Table().lock);
    GameServerLinkTable::Linked(link)[characterId] = player;
}

void UnlinkPlayer(GameServerConnection& link, uint64_t characterId) {
    LOCK guard(Table().lock);
    GameServerLinkTable::Linked(link).erase(characterId);
    GameServerLinkTable::Released(link).erase(characterId);
    auto it = Table().handedOver.find(characterId);
    if (it != Table().handedOver.end() && it->second.Lock().get() == &link)
        Table().handedOver.erase(it);
}

void MarkHandedOver(GameServerConnection& link, uint64_t characterId) {
    LOCK guard(Table().lock);
    SharedPointer<NetworkConnection> self(link.self.Lock());
    Table().handedOver[characterId] = WeakPointer<GameServerConnection>(SharedPointer<GameServerConnection>(self));
}

void ReleaseLinkedPlayer(const std::string& host, uint16_t port, uint64_t characterId) {
    SharedPointer<GameServerConnection> link;
    bool wasLinked = false;
    {
        LOCK guard(Table().lock);
        auto it = Table().links.find({host, port});
        if (it == Table().links.end())
            return;
        link = it->second;
        auto& linked = GameServerLinkTable::Linked(*link);
        if (auto found = linked.find(characterId); found != linked.end()) {
            GameServerLinkTable::Released(*link)[characterId] = std::move(found->second);
            linked.erase(found);
            wasLinked = true;
        }
        Table().handedOver.erase(characterId);
    }
    if (wasLinked) {
        auto* drop = new NetworkPacketObjectID(PacketIds_t{link->NextPacketId()}, {}, kTypeDropPlayer);
        drop->header.hasPlayerId = false;
        drop->objectId = characterId;
        link->SendPacket(SharedPointer<NetworkPacket>(drop));
    }
    ScheduleIdleCheck({host, port}, characterId);
}

bool RelayPacketToOtherServer(const SharedPointer<NetworkPacket>& packet) {
    if (!packet || !packet->player || packet->GetReceivedBytesMade() == 0 || !packet->header.hasPlayerId)
        return false;
    const uint64_t characterId = packet->player->GetPlayerId();
    if (packet->header.playerId != characterId)
        return false;
    SharedPointer<GameServerConnection> link;
    {
        LOCK guard(Table().lock);
        auto it = Table().handedOver.find(characterId);
        if (it == Table().handedOver.end())
            return false;
        link = it->second.Lock();
    }
    if (!link || link->GetState() != NetworkConnection::EState::Open)
        return false;
    packet->GetSerializedBuffer(true, true, true);
    link->ForwardPacket(packet); // its packet id is the client's: it must not touch our waiters
    return true;
}

SharedPointer<NetworkPeer> PassOnToHandedOverPlayer(NetworkPacket& packet) {
    SharedPointer<GameServerConnection> link = AuthenticatedLinkOf(packet);
    if (!link)
        return {};
    SharedPointer<NetworkPeer> player = NamedPlayer(*link, packet);
    SharedPointer<NetworkPacket> self(packet.self.Lock());
    if (!player || !self || !player->GetNetworkData())
        return {};
    PassOn(self, player);
    return player;
}

namespace {

// On a connection a home server opened to hand players over here, an error code that answers a
// packet id and names a player it carries is the home server's answer to a batch of changes this
// server sent for him. True when the packet was such an answer (then it needs nothing else).
bool AnswerToOwnBatch(NetworkPacketErrorCode& error) {
    SharedPointer<NetworkPeer> player(error.player);
    PlayerNetworkData_t* record = player ? player->GetNetworkData() : nullptr;
    if (!record || !record->authenticatedServerLink || error.header.replyId < 0 || !error.header.hasPlayerId)
        return false;
    Host<LinkedPlayerHost>::Get().BatchAnswered(player, error.header.replyId, error.errorCode);
    return true;
}

} // namespace

bool HandleGameServerLinkErrorCode(NetworkPacketErrorCode& error) {
    SharedPointer<GameServerConnection> link(error.linkOfOrigin.Lock());
    if (!link)
        return AnswerToOwnBatch(error);
    if (!link->IsAuthenticatedGameServerLink())
        return true;
    SharedPointer<NetworkPeer> player = NamedPlayer(*link, error);
    if (!player)
        return true; // an answer to a request of this server: its waiter takes it
    if (error.errorCode == kCodeLeftWorld || error.errorCode == kCodeBackInWorld) {
        Host<LinkedPlayerHost>::Get().SetInOtherServersWorld(player, error.errorCode == kCodeBackInWorld);
        return true;
    }
    PassOn(SharedPointer<NetworkPacket>(error.self.Lock()), player);
    return true;
}

bool HandleGameServerLinkDrop(NetworkPacketObjectID& drop) {
    SharedPointer<GameServerConnection> link(drop.linkOfOrigin.Lock());
    if (!link)
        return false;
    if (!link->IsAuthenticatedGameServerLink())
        return true;
    const uint64_t characterId = drop.objectId;
    SharedPointer<NetworkPeer> player;
    {
        LOCK guard(Table().lock);
        auto& linked = GameServerLinkTable::Linked(*link);
        auto& released = GameServerLinkTable::Released(*link);
        if (auto found = linked.find(characterId); found != linked.end())
            player = found->second;
        else if (auto before = released.find(characterId); before != released.end())
            player = before->second;
        if (!player)
            return true;
        linked.erase(characterId);
        released.erase(characterId);
        auto handed = Table().handedOver.find(characterId);
        if (handed != Table().handedOver.end() && handed->second.Lock() == link)
            Table().handedOver.erase(handed);
    }
    {
        LOCK guard(player->GetMutex());
        player->Disconnect(guard);
    }
    ScheduleIdleCheck({link->GetHost(), link->GetPort()}, characterId);
    return true;
}

bool DropHandedOverPlayer(const NetworkPeer& player, uint64_t characterId) {
    SharedPointer<GameServerConnection> link;
    {
        LOCK guard(Table().lock);
        auto it = Table().handedOver.find(characterId);
        if (it != Table().handedOver.end())
            link = it->second.Lock();
        if (!link)
            return false;
        auto& linked = GameServerLinkTable::Linked(*link);
        auto entry = linked.find(characterId);
        if (entry == linked.end() || entry->second.get() != &player)
            return false;
    }
    ReleaseLinkedPlayer(link->GetHost(), link->GetPort(), characterId);
    return true;
}

void CloseGameServerLinks() {
    std::map<LinkKey, SharedPointer<GameServerConnection>> links; // closed outside the lock
    LOCK guard(Table().lock);
    links.swap(Table().links);
    Table().handedOver.clear();
}

void RegisterGameServerLinkHandling() {
    PacketHandler<NetworkPacketForward>::handle = HandleForward;
    PacketHandler<NetworkPacketAtomicPlayerAction>::handle = HandleAtomicPlayerAction;
}
