// Putting a player somewhere new: the respawn the client asks for, and the position correction
// game code makes (scenarios, teleports, terrain effects and instances), which may start a
// loading phase. Both tell the player its new place (type 80), its party and the players around
// it (type 34), and let the terrain show the player its new surroundings.
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "core/Host.h"
#include "core/Random.h"
#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSpawnSearch.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/EncounterRespawnHost.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerSpawnEvent.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/PlayerTerrainMovement.h"

namespace {

constexpr uint32_t kRespawnRefusedInCombat = 1200;
constexpr uint32_t kRespawnRefusedByModifier = 1201;
constexpr uint32_t kRespawnRefusedInEncounter = 1802;
constexpr int kRespawnRefusalQueue = 2;
constexpr int kRelocationMovementQueue = 0;
constexpr int kRelocationPartyQueue = 0;
constexpr int kRespawnReportQueue = 2;
constexpr uint16_t kRespawnVitalsKind = 6;

// The spawn search on a ship or station, and on a planet (where the open world searches wider).
constexpr uint16_t kRespawnSearchAboard = SpawnSearchFlags::ChunkContentOption | SpawnSearchFlags::AllowEnclosedSpace;
constexpr uint16_t kRespawnSearchPlanet = SpawnSearchFlags::ChunkContentOption | SpawnSearchFlags::AvoidHazards |
                                          SpawnSearchFlags::AskChunkContentFirst | SpawnSearchFlags::AllowEnclosedSpace;
constexpr double kRespawnPlanetRadius = 50.0;
constexpr int32_t kRespawnTerrainShip = 1;
constexpr int32_t kRespawnTerrainStation = 3;

// The position packet's movement flags: the direction carries the facing angle; plus 1 for a
// player the game rules reach (not creative, spectator or admin).
uint16_t RelocationPositionFlags(const Player_t& player) {
    return uint16_t(NetworkPacketCharacterPositionEx::kFacingOnly | (player.IsCreativeOrAbove() ? 0 : 1));
}

// The position of the player (type 34) for the players around it, with the position sequence
// taken and advanced. Under the player's lock.
SharedPointer<NetworkPacketCharacterPositionEx> MakeRelocationPosition(Player_t& player, const Terrain& terrain)
    REQUIRES(player.GetMutex()) {
    const PlayerPosition_t& where = *player.positionRecord;
    SharedPointer<NetworkPacketCharacterPositionEx> packet(
        new NetworkPacketCharacterPositionEx({}, TerrainGeometry::LocationOf(terrain).x,
                                             TerrainGeometry::LocationOf(terrain).y, where.terrainInstanceId, 1));
    NetworkPacketCharacterPositionEx::Element_t& e = packet->element;
    e = {};
    e.characterId = player.characterId;
    e.position = where.position;
    e.rotation = where.rotation;
    e.movementFlags = RelocationPositionFlags(player);
    // A rider's position is numbered by its vehicle's sequence, as the vehicle's own moves are.
    std::optional<uint32_t> sequence;
    // The vehicle's number is tried first. When there is none, the player's own is sent and then
    // advanced: at 41 the packet carries 41 and the next one 42. A number from the vehicle leaves
    // the player's counter as it is.
    if (player.HasInteractionObject())
        sequence = Host<PlayerVehicleHost>::Get().TakePositionSequence(player.GetInteractionObjectID());
    e.positionSequence = sequence ? *sequence : player.movement.positionSequence++;
    packet->AddElement();
    return packet;
}

} // namespace

bool Player_t::IsPlayingHere() const {
    // Respawn and CorrectPosition ask this first, under the player's lock: a player with a
    // linkedId is turned away just like one who is not in the world.
    return loginState.load() == ELoginState::InWorld && links.linkedId == kNone;
}

// Switches the records together, so that the player does not end up with, say, its primary
// inventory beside the quests of the other copy. It also ends the substitute mode. References
// taken from these records earlier should be taken again afterwards.
void Player_t::UseOwnRecords() {
    nameRecord.UsePrimary();
    speciesRecord.UsePrimary();
    positionRecord.UsePrimary();
    vitals.UsePrimary();
    experienceRecord.UsePrimary();
    buffs.UsePrimary();
    questState.UsePrimary();
    abilityState.UsePrimary();
    professionState.UsePrimary();
    inventory.UsePrimary();
    movement.refreshAll = 1;
    movement.substituteMode = 0;
}

// Checks the request under the player's lock, releases it for the spawn search, and takes it again
// to write the new place, run the spawn event and restore a dead player's vitals. The lock is
// released once more while the terrain and the party are told, then retaken for the reports. What
// the unlocked stretches need is therefore held in locals.
void Player_t::Respawn(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    if (!player->IsPlayingHere())
        return;
    const SharedPointer<Entity> self(player);
    // These two refusals concern the living only: a dead player may respawn during combat and
    // whatever the buffs say. The encounter check further down applies to both.
    if (!player->IsDead()) {
        if (player->IsInCombat()) {
            SendErrorCode(SharedPointer<NetworkPeer>(player), kRespawnRefusedInCombat, kRespawnRefusalQueue);
            return;
        }
        // The value starts at 1.0; buffs that bring it to exactly 0 forbid the respawn, and any
        // other result lets it go on.
        if (Entity::ModifyValueBuff(self, self, "CanRespawn", 1.0, TIME::Now()) == 0.0) {
            SendErrorCode(SharedPointer<NetworkPeer>(player), kRespawnRefusedByModifier, kRespawnRefusalQueue);
            return;
        }
    }
    const SharedPointer<Terrain> terrain = player->positionRecord->terrain;
    if (!terrain)
        return;
    // Copied before the spawn event runs, so that ChangePlayerChunk gets the phases from before
    // and after it.
    const PhaseSet_t phasesBefore = player->questState->phases;
    const bool riding = player->HasInteractionObject();
    // For a living player this is simply where it stands now. The search starts from here.
    const VECTOR3<double> deathPlace = player->GetPosition();
    const uint64_t instanceId = player->GetTerrainInstanceID();
    // A fight the player is part of holds it until the encounter ends.
    if (instanceId != TerrainRecords::kOpenWorld &&
        Host<EncounterRespawnHost>::Get().HoldsParticipant(instanceId, *player)) {
        SendErrorCode(SharedPointer<NetworkPeer>(player), kRespawnRefusedInEncounter, kRespawnRefusalQueue);
        return;
    }
    // Read while the lock is still held, because the search that needs it runs without it.
    const double facing = double(player->positionRecord->rotation.y);
    const VECTOR3<int64_t> boxCells = player->GetBlockSize();
    lock.Unlock();

    UpdateCombatState(player);
    // A rider skips the search, so this preset keeps it where it is; its rotation is left alone as
    // well.
    TerrainRecords::SpawnLocation_t found{deathPlace, 0.0};
    if (!riding) {
        const int32_t kind = TerrainGeometry::TypeOf(*terrain);
        const bool aboard = kind == kRespawnTerrainShip || kind == kRespawnTerrainStation;
        // Only the open world of a planet is searched with a radius of 50. Aboard a ship or
        // station, or in any instance, the radius is 0.
        const double radius = aboard || instanceId != TerrainRecords::kOpenWorld ? 0.0 : kRespawnPlanetRadius;
        found = TerrainSpawnSearch::FindSpawnPosition(
            *terrain, deathPlace, facing, radius, {deathPlace.x, deathPlace.z},
            aboard ? kRespawnSearchAboard : kRespawnSearchPlanet, player, TIME::Now(), phasesBefore, instanceId, {}, 0,
            {boxCells.x, boxCells.y, boxCells.z}, player->GetExtents(), player->GetExtents(), {0, 0, 0});
    }

    lock.Relock();
    PlayerPosition_t& where = *player->positionRecord;
    where.position = found.Position;
    where.verticalTravel = 0.0;
    if (!riding)
        where.rotation = {0.0f, float(found.Angle), 0.0f};
    const SharedPointer<NetworkPacketPlayerMovement> movement =
        CreatePlayerMovementPacket(player, 0.0f, 0.0f, 0, {0, 0, 0}, where.terrainInstanceId, 0);
    // Built after the new place is written, because it reads the position record. The sequence
    // number is taken here, although the packet goes out later.
    const SharedPointer<NetworkPacketCharacterPositionEx> position = MakeRelocationPosition(*player, *terrain);
    // The buffs that react to a spawn do so now, before the vitals are restored.
    const Entity::BuffEvent_t spawned = PlayerSpawnEvent(player);
    XOrShift_RNG_64 generator;
    AtomicPlayerActionParts parts;
    // The event also fills `parts` with the actions that a visitor's home server has to hear of;
    // they are sent further down.
    const SharedPointer<NetworkPacket> buffReport(Entity::TriggerBuffEvent(spawned, generator, parts, {}, {}));
    SharedPointer<NetworkPacket> vitalsReport;
    // Asked after the spawn event, so its buffs act on the vitals as they were. With a maximum
    // health of 200 the player gets 100; with a maximum food of 100, food of 10 rises to 25 while
    // 60 stays 60. A living player keeps its vitals.
    if (player->IsDead()) {
        PlayerVitals_t& v = *player->vitals;
        v.health = v.maxHealth / 2;
        v.food = std::max(v.food, v.maxFood / 4);
        v.breath = v.maxBreath;
        vitalsReport = player->MakeVitalsReport(kNone, 0, kRespawnVitalsKind, 0);
    }
    // The old key has to be read before the record is overwritten, since the terrain is given
    // both.
    const TerrainRecords::ChunkKey_t oldKey{where.currentChunkKey[0], where.currentChunkKey[1]};
    const TerrainRecords::ChunkKey_t newKey = TerrainGeometry::ChunkKeyOf(*terrain, where.position.x, where.position.z);
    where.currentChunkKey = {newKey.x, newKey.y};
    const VECTOR3<double> placed = where.position;
    const PhaseSet_t phasesAfter = player->questState->phases;
    if (player->homeId != kNone && !parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));
    // Copied under the lock for the party message, which is sent after the lock is released.
    const SharedPointer<Party> party = player->social.party;
    lock.Unlock();

    std::vector<SharedPointer<TerrainEffect>> effects; // the effects of the new place apply by themselves
    // Both instance arguments are the same, because a respawn may change the chunk but not the
    // instance.
    TerrainPresence::ChangePlayerChunk(terrain, oldKey, instanceId, newKey, instanceId, player, position, true, placed,
                                       player->GetExtents(), phasesBefore, phasesAfter, effects);
    SendToPartyOnTerrain(player, party, terrain, position, kRelocationPartyQueue);

    // The lock is taken again because the send below is handed the lock object. Either report may
    // be null: the vitals report is made for a dead player only.
    lock.Relock();
    for (const SharedPointer<NetworkPacket>& report : {vitalsReport, buffReport})
        if (report)
            SendNetworkPacketsToPartyAndNearby(player, report, kRespawnReportQueue, lock);
    // The player's own movement packet goes out last here, after the terrain, the party and the
    // reports; CorrectPosition sends it before the terrain change.
    NetworkPacket::Send(movement, SharedPointer<NetworkPeer>(player), kRelocationMovementQueue);
}

// Writes the given place into the position record, stops the player's motion and decides whether
// the client has to load. All of this and the player's own packet happen under the lock; the
// terrain and the party are told after it is released, from locals. There is no spawn search, so
// the position is used exactly as given.
void Player_t::CorrectPosition(const SharedPointer<Player_t>& player, const VECTOR3<double>& position,
                               const VECTOR3<float>& rotation, uint64_t instanceId, bool forceLoading,
                               bool forceRefresh) {
    LOCK lock(player->GetMutex());
    if (!player->IsPlayingHere())
        return;
    const SharedPointer<Terrain> terrain = player->positionRecord->terrain;
    if (!terrain || player->HasInteractionObject())
        return; // a rider moves with its vehicle
    const PhaseSet_t phasesBefore = player->questState->phases;
    const uint64_t oldInstance = player->GetTerrainInstanceID();
    bool refresh = forceRefresh;
    // Returning to the open world in substitute mode 1 puts the player back on its own records.
    // UseOwnRecords also sets the mode to 0, so the flags below then hold refresh and loading but
    // not substitute.
    if (instanceId != oldInstance && instanceId == TerrainRecords::kOpenWorld && player->movement.substituteMode == 1) {
        player->UseOwnRecords();
        refresh = true;
    }
    // Read again because UseOwnRecords may have switched the quest record; without a switch it
    // equals `phasesBefore`.
    const PhaseSet_t phasesAfter = player->questState->phases;
    // Bound only after the possible switch above, so that the writes go to the copy now in use.
    PlayerPosition_t& where = *player->positionRecord;
    where.terrainInstanceId = instanceId;
    where.position = position;
    where.verticalTravel = 0.0;
    where.movementDelta = {0.0f, 0.0f, 0.0f};
    where.horizontalSpeed = 0.0;
    where.rotation = rotation;

    // A move within the same instance, with nothing forced, needs no loading. A refresh always
    // brings one.
    const bool loading = forceLoading || instanceId != oldInstance || refresh;
    const uint8_t flags = uint8_t((player->movement.substituteMode != 0 ? Player_t::kCorrectionSubstitute : 0) |
                                  (refresh ? Player_t::kCorrectionRefresh : 0) | (loading ? Player_t::kCorrectionLoading : 0));
    const SharedPointer<NetworkPacketPlayerMovement> movement =
        CreatePlayerMovementPacket(player, 0.0f, 0.0f, flags, {0, 0, 0}, instanceId, 0);
    // The counter rises with each correction that loads, but the steps inside run only when it
    // leaves 0: a second correction at 1 makes it 2 and skips them. Without loading the counter is
    // not touched.
    if (loading && player->movement.loadingCount++ == 0) {
        player->terrainState.useRequestedChunks = false;
        FlushPlayTime(player);
    }
    const SharedPointer<NetworkPacketCharacterPositionEx> positionPacket = MakeRelocationPosition(*player, *terrain);
    NetworkPacket::Send(movement, SharedPointer<NetworkPeer>(player), kRelocationMovementQueue);

    // Taken before the key is overwritten; together with `oldInstance` it names the place the
    // player leaves.
    const TerrainRecords::ChunkKey_t oldKey{where.currentChunkKey[0], where.currentChunkKey[1]};
    const TerrainRecords::ChunkKey_t newKey = TerrainGeometry::ChunkKeyOf(*terrain, position.x, position.z);
    where.currentChunkKey = {newKey.x, newKey.y};
    const SharedPointer<Party> party = player->social.party;
    lock.Unlock();

    std::vector<SharedPointer<TerrainEffect>> effects;
    // Unlike a respawn, this may change the instance too, so the old and the new one are passed
    // with their chunk keys.
    TerrainPresence::ChangePlayerChunk(terrain, oldKey, oldInstance, newKey, instanceId, player, positionPacket, true,
                                       position,
                                       player->GetExtents(), phasesBefore, phasesAfter, effects);
    SendToPartyOnTerrain(player, party, terrain, positionPacket, kRelocationPartyQueue);
}

// Describes the spawn for Entity::TriggerBuffEvent, with the player as carrier. It reads the level
// from the experience record, so it is called under the player's lock, as Respawn does.
Entity::BuffEvent_t PlayerSpawnEvent(const SharedPointer<Player_t>& player) {
    Entity::BuffEvent_t spawned;
    spawned.carrier = SharedPointer<Entity>(player);
    spawned.eventName = "Player.Spawn";
    spawned.capFactor = std::numeric_limits<double>::infinity();
    spawned.level = player->experienceRecord->level;
    spawned.time = TIME::Now();
    return spawned;
}
