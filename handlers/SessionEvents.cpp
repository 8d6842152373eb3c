#include "handlers/SessionEvents.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Settings.h"
#include "handlers/ModelInteractionEnd.h"
#include "handlers/RelayedRequests.h"
#include "handlers/ShipEvents.h"
#include "handlers/VehicleRequests.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "physics/MovementCheck.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainViewers.h"
#include "world/players/Chat.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerCharacterInfo.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerRepair.h"
#include "world/players/ScenarioNoticeHost.h"
#include "world/players/Teleport.h"
#include "terrain/TerrainEffect.h"

namespace {

constexpr uint32_t kEventLogout = 0;
constexpr uint32_t kEventDisconnect = 1;
constexpr uint32_t kEventSpawn = 2;
constexpr uint32_t kEventAbortCast = 20;
constexpr uint32_t kEventJoinParty = 150;
constexpr uint32_t kEventDeclineParty = 151;
constexpr uint32_t kEventLeaveParty = 152;
constexpr uint32_t kErrorJoinFailed = 100;
constexpr int kPartyErrorQueue = 2;
constexpr uint32_t kEventRespawn = 300;
constexpr uint32_t kEventRestoreShip = 301;
constexpr uint32_t kEventLeaveVehicle = 400;
constexpr uint32_t kEventVehicleTakeOff = 401;
constexpr uint32_t kEventEndModelInteraction = 500;
constexpr uint32_t kEventCloseModelStorage = 501;
constexpr uint32_t kEventLeaveStatusDisplay = 502;
constexpr uint32_t kEventRepairAllAtVendor = 600;
constexpr uint32_t kEventRepairEquipment = 602;
constexpr uint32_t kEventRepairVendorTypesAtVendor = 604;
constexpr uint32_t kEventReplaceInInstance = 800;
constexpr uint32_t kEventScenarioNotice = 900;
constexpr int kAbortNoticeQueue = 0;
constexpr uint32_t kErrorInCombat = 1200;
constexpr uint32_t kErrorInTerrainInstance = 1202;
constexpr uint32_t kErrorInteracting = 703;
constexpr int kReplaceErrorQueue = 3;

constexpr uint8_t kCharacterEventLatency = 28;
constexpr uint8_t kCharacterEventPickUpVehicle = 29;
// The answers of a party member to a shared quest, each with the key its sharer hears.
constexpr uint8_t kCharacterEventShareAccepted = 24;
constexpr uint8_t kCharacterEventShareBusy = 26;
constexpr const char* kShareAnswerKeys[] = {"ShareQuestAccepted|name=", "ShareQuestDeclined|name=",
                                            "ShareQuestBusy|name="};
constexpr uint32_t kLatencyAnswerEvent = 3;
constexpr uint32_t kLongestLatencyMs = 500;
constexpr int kLatencyAnswerQueue = 2;

constexpr int kSpawnInfoQueue = 3;
constexpr int kSpawnMessageQueue = 2;
constexpr uint64_t kWelcomeSenderId = 1;
constexpr uint8_t kSystemChannel = 3;

// The event codes of a client-event packet, in arrival order; a count the payload cannot hold
// reads only what is there.
std::vector<uint32_t> ReadEventCodes(NetworkPacketEventReceive& packet) {
    const std::span<const uint8_t> payload = packet.GetPayload();
    const uint64_t count = std::min<uint64_t>(packet.GetReceivedElementCount(), payload.size() / 4);
    std::vector<uint32_t> codes;
    codes.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* b = payload.data() + i * 4;
        codes.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
    }
    return codes;
}

// The spawn that ends a login or a loading phase: the player is back in the world, and the
// players who see it (its party and those around it) are given its description. The first spawn
// of a session greets the player and tells it and its party that it is online.
void SpawnAfterLoading(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    Player_t::Spawn(player);
    const bool spawnedBefore = player->presence.spawnedThisSession;
    player->presence.spawnedThisSession = true;
    Party::ArriveInWorld(player);
    const std::string displayName = Chat::DisplayName(player->nameRecord->name, player->accountRank.load());
    const uint64_t characterId = player->characterId;
    const std::string language = player->links.clientString; // as the login stored it
    lock.Unlock();

    for (const SharedPointer<NetworkPacket>& info : GetCharacterInfo(characterId, true)) {
        lock.Relock();
        Player_t::SendNetworkPacketsToPartyAndNearby(player, info, kSpawnInfoQueue, lock);
        lock.Unlock();
    }
    if (spawnedBefore)
        return;
    const SharedPointer<NetworkPeer> peer(player);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketChatMessage(
                            ServerSettings::Welcome().ForLanguage(language), kWelcomeSenderId, 0, kSystemChannel)),
                        peer, kSpawnMessageQueue);
    const SharedPointer<NetworkPacket> online(new NetworkPacketChatMessage(
        "IS_ONLINE|name=" + Chat::EscapeMessageParameter(displayName), 0, 0, kSystemChannel));
    NetworkPacket::Send(online, peer, kSpawnMessageQueue);
    lock.Relock();
    const SharedPointer<Party> party = player->social.party;
    lock.Unlock();
    if (party)
        party->SendToMembers(online, kSpawnInfoQueue, characterId);
}

// The answer to an invitation counts only from a player in the world.
void JoinParty(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    if (player->loginState.load() != ELoginState::InWorld || !player->social.invitation)
        return;
    if (!Party::Join(player))
        SendErrorCode(SharedPointer<NetworkPeer>(player), kErrorJoinFailed, kPartyErrorQueue);
}

void LeaveParty(const SharedPointer<Player_t>& player) {
    {
        LOCK lock(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld || !player->social.party)
            return;
    }
    Party::Leave(player);
}

// The running cast ends at the player's request; those around see it end. The notice goes out
// after the player's lock is released: the chunk's viewers are taken before a player's lock.
void AbortOwnCast(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    const SharedPointer<NetworkPacket> notice = AbortCast(player, true);
    const PlayerPosition_t& where = *player->positionRecord;
    const SharedPointer<Terrain> terrain = where.terrain;
    const VECTOR3<double> position = where.position;
    const uint64_t instanceId = where.terrainInstanceId;
    lock.Unlock();
    if (notice && terrain)
        TerrainViewers::SendToNearbyPlayers(*terrain, position, instanceId, notice, kAbortNoticeQueue, {});
}

// A player stuck inside a terrain instance is placed again where it stands, in the instance.
void ReplaceInInstance(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    if (player->IsInCombat()) {
        lock.Unlock();
        SendErrorCode(SharedPointer<NetworkPeer>(player), kErrorInCombat, kReplaceErrorQueue);
        return;
    }
    const PlayerPosition_t& where = *player->positionRecord;
    const SharedPointer<Terrain> terrain = where.terrain;
    const uint64_t instanceId = where.terrainInstanceId;
    const VECTOR3<double> position = where.position;
    lock.Unlock();
    if (!terrain || instanceId == Player_t::kNone)
        return;
    const SpaceLocationKey& owner = TerrainGeometry::LocationOf(*terrain);
    const PlayerTeleport::Destination_t here{owner.x, owner.y, position, 0.0f};
    using ETeleportError = NetworkPacketBeamTo::ETeleportError;
    switch (PlayerTeleport::Teleport(player, here, false, true)) {
    case ETeleportError::InInstance:
        SendErrorCode(SharedPointer<NetworkPeer>(player), kErrorInTerrainInstance, kReplaceErrorQueue);
        break;
    case ETeleportError::Interacting:
        SendErrorCode(SharedPointer<NetworkPeer>(player), kErrorInteracting, kReplaceErrorQueue);
        break;
    default: break;
    }
}

// The scenario notice goes to the quest objectives of the player's accepted quests.
void ScenarioNotice(const SharedPointer<Player_t>& player) { Host<ScenarioNoticeHost>::Get().ScenarioNotice(player); }

// One packet causes at most one action: the first code this server acts on. Logging out and
// disconnecting always concern this server; the other codes stay here only when the packet was
// not passed on to the server the player plays on.
void ClientEvents(NetworkPacketEventReceive& packet) {
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player)
        return;
    const std::vector<uint32_t> codes = ReadEventCodes(packet);
    bool relayed = false;
    if (std::any_of(codes.begin(), codes.end(), [](uint32_t c) { return c != kEventLogout && c != kEventDisconnect; }))
        relayed = RelayedToOtherServer(packet);
    for (const uint32_t code : codes) {
        if (code == kEventLogout || code == kEventDisconnect) {
            LOCK lock(player->GetMutex());
            // A carried player's session is its home server's to end.
            if (player->homeId == Player_t::kNone) {
                if (code == kEventLogout)
                    Player_t::Logout(player, lock);
                else
                    player->Disconnect(lock);
            }
            return;
        }
        if (relayed)
            continue;
        switch (code) {
        case kEventSpawn: SpawnAfterLoading(player); return;
        case kEventAbortCast: AbortOwnCast(player); return;
        case kEventJoinParty: JoinParty(player); return;
        case kEventDeclineParty: Party::DeclineInvitation(player); return;
        case kEventLeaveParty: LeaveParty(player); return;
        case kEventRespawn: Player_t::Respawn(player); return;
        case kEventRestoreShip: RestoreOwnDestroyedShip(player); return;
        case kEventLeaveVehicle: LeaveRiddenVehicle(player); return;
        case kEventVehicleTakeOff: TakeOffRiddenVehicle(player); return;
        case kEventEndModelInteraction: EndModelInteraction(player); return;
        case kEventCloseModelStorage: CloseModelStorage(player); return;
        case kEventLeaveStatusDisplay: LeaveStatusDisplay(player); return;
        case kEventRepairAllAtVendor: PlayerRepair::RepairAllAtVendor(player, false); return;
        case kEventRepairEquipment: PlayerRepair::RepairEquipmentWithMaterials(player); return;
        case kEventRepairVendorTypesAtVendor: PlayerRepair::RepairAllAtVendor(player, true); return;
        case kEventReplaceInInstance: ReplaceInInstance(player); return;
        case kEventScenarioNotice: ScenarioNotice(player); return;
        default: break; // unknown codes are skipped
        }
    }
}

// A party member's answer to a shared quest reaches its sharer, when online, with the member's
// name. The member accepts the quest itself with its own request (type 98).
void ShareAnswer(const SharedPointer<Player_t>& member, uint8_t code, uint64_t sharerId) {
    const SharedPointer<Player_t> sharer = OnlinePlayers::GetPlayer(sharerId);
    if (!sharer)
        return;
    LOCK lock(member->GetMutex());
    Chat::SendSystemMessage(sharer, kShareAnswerKeys[code - kCharacterEventShareAccepted] +
                                  Chat::EscapeMessageParameter(member->nameRecord->name));
}

// The latency report is answered at once and kept (at most 500 ms) for the movement check; the
// pick-up takes the vehicle the element names.
void CharacterEvent(NetworkPacketCharacterEvent& packet) {
    const uint8_t code = packet.eventCode;
    const bool shareAnswer = code >= kCharacterEventShareAccepted && code <= kCharacterEventShareBusy;
    if (code != kCharacterEventLatency && code != kCharacterEventPickUpVehicle && !shareAnswer)
        return;
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player)
        return;
    if (shareAnswer) {
        ShareAnswer(player, code, packet.value);
        return;
    }
    if (packet.eventCode == kCharacterEventPickUpVehicle) {
        PickUpVehicle(player, packet.value);
        return;
    }
    const SharedPointer<NetworkPeer> peer(player);
    SharedPointer<NetworkPacketEventSend> answer(
        new NetworkPacketEventSend(PacketIds_t{}, peer, NetworkPacketEventSend::kType, 1));
    answer->eventId = kLatencyAnswerEvent;
    answer->AddElement();
    NetworkPacket::Send(SharedPointer<NetworkPacket>(answer), peer, kLatencyAnswerQueue);
    LOCK lock(player->GetMutex());
    player->movement.reportedLatencyMs = uint32_t(std::min<uint64_t>(packet.value, kLongestLatencyMs));
}

// The client showed the player a terrain effect it was announced: the player's contact with the
// effect begins (a timed effect acts on the player once that contact is 100 ms old). An effect
// never announced, or one that is gone, is not taken in.
void SeenTerrainEffect(NetworkPacketSeenTerrainEffect& packet) {
    if (RelayedToOtherServer(packet))
        return;
    const SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player || !TerrainEffect::Find(packet.effectId))
        return;
    const TIME now = TIME::Now();
    LOCK lock(player->GetMutex());
    auto& shown = player->terrainState.shownTerrainEffects;
    auto found = shown.find(packet.effectId);
    if (found == shown.end())
        return;
    found->second.seen = true;
    TerrainEffectContact_t& contact = player->terrainState.terrainEffectContacts[packet.effectId];
    contact.lastContact = now;
    contact.ended = false;
}

// A movement report of a player who plays on another server goes there; one that stays here goes
// to the movement check, outside the player's lock.
template <class Report> SharedPointer<Player_t> ReportStaysHere(Report& report) {
    SharedPointer<Player_t> player(report.GetPlayer());
    if (!player)
        return {};
    LOCK guard(player->GetMutex());
    return RelayedToOtherServer(report) ? SharedPointer<Player_t>() : player;
}

void PositionReport(NetworkPacketPlayerPositionReceive& report) {
    const SharedPointer<Player_t> player = ReportStaysHere(report);
    if (player && report.header.type == Network::ReceivedType::PlayerPositionReceive)
        Host<MovementCheckHost>::Get().SetPlayerPosition(SharedPointer<CharacterBase>(player), report);
}

void UniversePositionReport(NetworkPacketPlayerUniversePositionReceive& report) {
    if (const SharedPointer<Player_t> player = ReportStaysHere(report))
        Host<MovementCheckHost>::Get().SetPlayerUniversePosition(SharedPointer<CharacterBase>(player), report);
}

} // namespace

void RegisterSessionEventHandlers() {
    MultiPacketHandler<NetworkPacketEventReceive>::after = ClientEvents;
    MultiPacketHandler<NetworkPacketCharacterEvent>::perElement = CharacterEvent;
    PacketHandler<NetworkPacketPlayerPositionReceive>::handle = PositionReport;
    PacketHandler<NetworkPacketPlayerUniversePositionReceive>::handle = UniversePositionReport;
    PacketHandler<NetworkPacketSeenTerrainEffect>::handle = SeenTerrainEffect;
}
