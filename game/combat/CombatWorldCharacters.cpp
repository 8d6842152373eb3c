/*
 * Lets the combat rules read and change characters without knowing their concrete types. Typically
 * a method casts the CharacterBase it is given to an NPC or a player, does the work there, and
 * falls back to a neutral result (false, an unchanged value, an empty pointer or no action) for a
 * type it does not handle. The class holds no data of its own; the state lives in the characters
 * under their locks, which several methods assert rather than take. Deaths, hits and healing of
 * NPCs go on to NpcDefeat.
 */
#include "game/combat/CombatWorldCharacters.h"

#include <atomic>
#include <cmath>

#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/DamageResolution.h"
#include "game/combat/NpcDefeat.h"
#include "net/NetworkPacket.h"
#include "net/packets/MovementPackets.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/npcs/Npc.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerMovementHazards.h"
#include "world/players/PlayerValues.h"
#include "world/players/PlayerWeaponAbilities.h"

namespace {
// The movement flags of a character shown standing where it is, with no direction.
constexpr uint16_t kStillMovementFlags = 0x0403;
constexpr int kPositionQueue = 1;
// The durability units of one point of an item's durability.
} // namespace

// False for an NPC without a controller as well as for one controlled by something other than a
// player.
bool CombatCharacters::NpcFacts_t::ControllerIsPlayer() const {
    return controller && controller->GetCharacterType() == CombatKinds::kPlayer;
}

// The combat rules run under the locks of the characters they read; the analysis cannot see
// them through the character object model.
bool CombatWorldCharacters::GetNpcFacts(const CharacterBase& character, NpcFacts_t& facts) {
    const auto* npc = dynamic_cast<const NPC_t*>(&character);
    if (!npc)
        return false;
    npc->GetMutex().AssertHeldShared(); // every call of this host comes with it
    facts.healthFactor = npc->spawn.SpawnArg8;
    facts.flags = npc->Flags;
    facts.publishedFlags = npc->VisibleFlags;
    facts.power = npc->spawn.SpawnArg9;
    facts.speciesId = npc->GetSpeciesID();
    facts.controller = npc->Master;
    // The instance and encounter ids are filled in only for NPCs that carry the encounter flag.
    // For others both fields keep what the caller's struct held, so pass a freshly made one:
    // ApplyDamageToTarget compares them with UINT64_MAX to tell an encounter NPC from the rest.
    if (npc->Flags & NPC_t::FlagBits::encounter) {
        facts.instanceId = npc->TerrainInstanceID;
        facts.encounterIndex = npc->spawn.EncounterIndex;
    }
    return true;
}

// Sets an NPC's stored fraction only. A player's health is kept in points and goes through
// SetPlayerHealth; for players and vehicles this call does nothing.
void CombatWorldCharacters::SetHealthFraction(CharacterBase& character, double fraction) {
    if (auto* npc = dynamic_cast<NPC_t*>(&character)) {
        npc->GetMutex().AssertHeld(); // the damage resolution's, under the character's name
        npc->HealthFraction = fraction;
    }
}

// Returns false and leaves the struct untouched for anything but a player. ApplyDamageToTarget
// relies on that to choose between health in points and health as a fraction.
bool CombatWorldCharacters::GetPlayerVitals(const CharacterBase& character, PlayerVitals_t& vitals) {
    const Player_t* player = CharacterAsPlayer(character);
    if (!player)
        return false;
    const PlayerVitals_t v{player->vitals->health, player->vitals->maxHealth, player->vitals->mana,
                           uint16_t(player->vitals->food), uint16_t(player->vitals->breath)};
    vitals = v;
    return true;
}

void CombatWorldCharacters::SetPlayerHealth(CharacterBase& character, uint32_t health) {
    if (auto* player = dynamic_cast<Player_t*>(&character))
        player->vitals->health = health;
}

void CombatWorldCharacters::SetPlayerPosition(CharacterBase& character, const VECTOR3<double>& position) {
    if (auto* player = dynamic_cast<Player_t*>(&character))
        player->SetPosition(position);
}

// The unnamed argument, healing in the header, is ignored, so damage and healing get the same
// factor. A player's multiplier depends on the source id and needs the player's lock; other
// characters give one value whatever the source.
double CombatWorldCharacters::GetDamageMultiplier(const CharacterBase& character, bool,
                                                  uint64_t sourceId) {
    if (const Player_t* player = CharacterAsPlayer(character)) {
        player->GetMutex().AssertHeld();
        return player->GetDamageMultiplier(sourceId);
    }
    return character.GetDamageMultiplier();
}

double CombatWorldCharacters::ApplyWeaponModifiers(const SharedPointer<CharacterBase>& character,
                                                   const ValueRequest_t& request, const std::vector<std::string>& keys,
                                                   double value) {
    // The leading :: picks the free function; without it the name would resolve to this method.
    // Characters other than players get their value back unchanged.
    if (const SharedPointer<Player_t> player = CharacterAsPlayer(character))
        return ::ApplyWeaponModifiers(*player, request, keys, value);
    return value;
}

double CombatWorldCharacters::GetIncomingValue(const CharacterBase& target, const std::vector<std::string>& keys,
                                               double base, bool weaponApart) {
    const Player_t* player = CharacterAsPlayer(target);
    // The weaponApart flag matters for players only; any other target takes the general lookup
    // below whether it is set or not.
    if (player && weaponApart)
        return GetValueApartFromWeapon(*player, keys, base);
    return target.GetValue(keys, base);
}

bool CombatWorldCharacters::GetAbilityWeaponType(const CharacterBase& character, const Ability& ability,
                                                 std::string& weaponType) {
    const Player_t* player = CharacterAsPlayer(character);
    return player && PlayerHasAbility(*player, ability, weaponType);
}

// kNoId stands both for a player without a party and for a character that is no player. Code that
// compares two party ids has to rule kNoId out first, or two characters without a party would look
// like members of the same one.
uint64_t CombatWorldCharacters::GetPartyId(const CharacterBase& character) {
    const Player_t* player = CharacterAsPlayer(character);
    if (!player)
        return CombatKinds::kNoId;
    player->GetMutex().AssertHeld();
    return player->social.party ? player->social.party->partyId : CombatKinds::kNoId;
}

bool CombatWorldCharacters::GetPartyLootGroup(const CharacterBase& character,
                                              CharacterBase::LootGroupDesc_t& group) {
    const Player_t* player = CharacterAsPlayer(character);
    if (!player)
        return false;
    player->GetMutex().AssertHeld();
    // This handle is declared before the lock, so it is dropped after the lock is released and the
    // party's mutex outlives its use.
    const SharedPointer<Party> party = player->social.party;
    if (!party)
        return false;
    // After the player's lock, as the parties' lock order asks.
    LOCK lock(party->GetMutex());
    group.lootMethod = uint32_t(party->lootMethod);
    group.lootQuality = uint32_t(party->lootQuality);
    group.lootMaster = CombatKinds::kNoId;
    // The loot master is the member with the flag set; the id stays kNoId when nobody has it. The
    // loop does not stop at a match, so the last flagged member in map order would decide.
    for (const auto& [id, member] : party->members)
        if (member.lootMaster)
            group.lootMaster = id;
    return true;
}

void CombatWorldCharacters::Taunt(const SharedPointer<CharacterBase>& character,
                                  const SharedPointer<CharacterBase>& attacker) {
    if (const SharedPointer<NPC_t> npc(character); npc) {
        npc->GetMutex().AssertHeld();
        npc->Taunt(attacker);
    }
}

// NPCs and players stop a cast through different calls. A character that is neither gives an empty
// pointer, so callers must be ready for a result without a packet.
SharedPointer<NetworkPacket> CombatWorldCharacters::InterruptCast(const SharedPointer<CharacterBase>& character,
                                                                  TIME time) {
    if (const SharedPointer<NPC_t> npc(character); npc) {
        npc->GetMutex().AssertHeld();
        return npc->InterruptCast(npc, time);
    }
    if (const SharedPointer<Player_t> player = CharacterAsPlayer(character))
        return ::AbortCast(player, false);
    return {};
}

// A packet for a character that is no player is dropped here, so callers need not test the type
// first.
void CombatWorldCharacters::SendToPlayer(const SharedPointer<CharacterBase>& character,
                                         const SharedPointer<NetworkPacket>& packet, int queue) {
    if (const SharedPointer<Player_t> player = CharacterAsPlayer(character))
        NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), queue);
}

// Takes the player's lock itself; ApplyDamageToTarget calls it after the scope holding the
// target's lock has ended, which keeps to one character's lock at a time. The player is looked up
// by id at this moment, so one who has gone offline since the fight gets nothing. The held lock is
// handed on to the experience host.
void CombatWorldCharacters::GrantKillExperience(uint64_t playerId, const SharedPointer<CharacterBase>& npc,
                                                uint64_t npcFlags) {
    const SharedPointer<Player_t> player = OnlinePlayers::GetPlayer(playerId);
    if (!player)
        return;
    LOCK lock(player->GetMutex());
    const uint64_t amount =
        DamageResolution::GetKillExperience(npc->GetOwnLevel(player.get()), player->GetOwnLevel(nullptr), npcFlags);
    Host<PlayerExperienceHost>::Get().AddKillExperience(player, npc->GetID(),
                                                        uint32_t(std::min<uint64_t>(amount, UINT32_MAX)), lock);
}

void CombatWorldCharacters::RecheckCombat(const SharedPointer<CharacterBase>& character) {
    if (const SharedPointer<Player_t> player = CharacterAsPlayer(character))
        Player_t::UpdateCombatState(player);
}

void CombatWorldCharacters::SendDeathPosition(const SharedPointer<CharacterBase>& character,
                                              const SharedPointer<Terrain>& terrain,
                                              Lockable& lock) {
    NPC_t* npc = dynamic_cast<NPC_t*>(character.get());
    if (!npc || !terrain)
        return;
    // The NPC's lock is taken anew in this call, so anything read from the NPC earlier may be out
    // of date; the packet's fields are all read after it. The stripe is not used by name but stays
    // in scope until the receivers have been walked.
    auto [stripe, chunk] = npc->LockChunkContainer(lock);
    if (!chunk || chunk->characterReceivers.empty())
        return;
    npc->GetMutex().AssertHeld(); // taken again in `lock` by LockChunkContainer
    SharedPointer<NetworkPacketCharacterPositionEx> packet(
        new NetworkPacketCharacterPositionEx(SharedPointer<NetworkPeer>(), TerrainGeometry::LocationOf(*terrain).x,
                                             TerrainGeometry::LocationOf(*terrain).y, npc->TerrainInstanceID, 1));
    NetworkPacketCharacterPositionEx::Element_t& e = packet->element;
    e.characterId = npc->GetID();
    e.position = npc->GetPosition();
    e.rotation = npc->movement.MovementState.facing;
    e.movementFlags = kStillMovementFlags;
    // The counter is advanced before it is used, so this position carries a number one above the
    // NPC's previous count.
    e.positionSequence = ++npc->life.AITickCount;
    e.movementDelta = npc->movement.MovementState.velocity;
    e.movementValue1 = float(npc->movement.VerticalTravel);
    e.movementValue2 = npc->movement.MovementState.horizontalSpeed;
    packet->AddElement();
    TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
    for (const auto& [key, player] : chunk->characterReceivers)
        players.SendPacket(player, SharedPointer<NetworkPacket>(packet), kPositionQueue);
}

void CombatWorldCharacters::WearEquipment(const SharedPointer<CharacterBase>& character, WearRule_t loss,
                                          std::set<std::pair<uint16_t, uint16_t>>& changed) {
    const SharedPointer<Player_t> player = CharacterAsPlayer(character);
    if (!player)
        return;
    std::set<InventoryPosition_t> worn;
    ::WearEquipment(player, loss, worn);
    // Slots are added and the caller's set is never cleared, so the wear of several hits can
    // gather in it. A slot worn twice still appears once, ready for a single SendInventoryUpdate.
    for (const InventoryPosition_t& position : worn)
        changed.insert({position.x, position.y});
}

void CombatWorldCharacters::SendInventoryUpdate(const SharedPointer<CharacterBase>& character,
                                                const std::set<std::pair<uint16_t, uint16_t>>& slots) {
    const SharedPointer<Player_t> player = CharacterAsPlayer(character);
    if (!player || slots.empty())
        return;
    Player_t::ChangedSlots changed;
    // Reverses the pairs made by WearEquipment: the first number is the bag, narrowed to 8 bits,
    // and the second is the slot. An empty set has already returned above, so no update goes out
    // without a changed slot.
    for (const auto& [bag, slot] : slots)
        changed.insert({uint8_t(bag), slot});
    Player_t::SendInventoryUpdate(player, changed, false);
}

void CombatWorldCharacters::NpcHealed(const SharedPointer<CharacterBase>& character, double before, double after) {
    if (auto* npc = dynamic_cast<NPC_t*>(character.get()))
        NpcDefeat::HealedTo(*npc, before, after);
}

void CombatWorldCharacters::NpcDied(const SharedPointer<CharacterBase>& character,
                                    const CharacterBase::ThreatMap& formerOpponents, const Players_t& players,
                                    XOrShift_RNG_64& rng) {
    // The conversion gives an empty pointer when the character is not an NPC, so a player's death
    // does nothing here.
    if (SharedPointer<NPC_t> npc = SharedPointer<NPC_t>(character))
        NpcDefeat::Died(npc, formerOpponents, players, rng);
}

void CombatWorldCharacters::NpcHit(const SharedPointer<CharacterBase>& character, const Players_t& players) {
    if (SharedPointer<NPC_t> npc = SharedPointer<NPC_t>(character))
        NpcDefeat::Hit(npc, players);
}

void CombatWorldCharacters::PlaceSpawnedEffects(const SharedPointer<Terrain>& terrain, uint64_t instanceId,
                                                const SharedPointer<CharacterBase>& caster,
                                                const std::vector<AbilityDamage::TerrainEffect_t>& spawnEffects,
                                                const VECTOR3<double>& position, double facing,
                                                const PhaseSet_t& phases, TIME time) {
    if (!terrain)
        return;
    const double c = std::cos(facing), s = std::sin(facing);
    for (const AbilityDamage::TerrainEffect_t& spawn : spawnEffects) {
        SharedPointer<const TerrainEffectType> type = TerrainEffectType::GetType(spawn.id);
        if (!type)
            continue;
        const VECTOR3<double>& o = spawn.offset;
        // Turns the offset around the vertical axis by the facing; the height is only added. With
        // facing 0 the offset is used as it stands. With a facing of a quarter turn (c = 0, s =
        // 1), position (10, 5, 10) and offset (3, 1, 2), the effect stands at (10 + 2, 5 + 1, 10 -
        // 3) = (12, 6, 7).
        const VECTOR3<double> at{position.x + c * o.x + s * o.z, position.y + o.y, position.z - s * o.x + c * o.z};
        // One seed for each moving damage zone of the type. They all start at the effect's own
        // place and are tied to no character.
        std::vector<TerrainEffect::ZoneSeed_t> zones(type->movingDamageZones.size(),
                                                     TerrainEffect::ZoneSeed_t{WeakPointer<CharacterBase>(), at});
        const uint64_t id = TerrainEffect::NewPlacedId();
        // The caster goes in as a weak handle, so an effect that stays on the terrain does not
        // keep its caster alive.
        SharedPointer<TerrainEffect> effect(new TerrainEffect(id, type, at, type->size, type->direction, phases,
                                                              WeakPointer<CharacterBase>(caster), time, instanceId,
                                                              zones, {}));
        TerrainArea::AddTerrainEffect(*terrain, effect, instanceId);
    }
}
