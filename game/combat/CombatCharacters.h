#pragma once
// What the combat rules read and write of the concrete characters beyond the character object
// model: an NPC's health, rank and power, a player's vitals, party and weapons, the events a
// player's client hears. The world's characters answer it (CombatWorldCharacters); the tests of
// the combat rules answer it for their small characters. Every call expects the locks of the
// characters it names held by the caller, and takes none itself.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Random.h"

#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "rules/AbilityDamage.h"
#include "world/characters/CharacterBase.h"

class Ability;
class CharacterBase;
class Lockable;
class NetworkPacket;
class Player_t;
class Terrain;

class CombatCharacters {
public:
    /// What damage resolution reads of an NPC.
    struct NpcFacts_t {
        double healthFactor = 1.0;
        uint64_t flags = 0;  // the NPC flag word (attackable 0x10000, strength bits 0x0C, ...)
        uint64_t publishedFlags = 0; // the flag word as last published to clients (attitude bits 0x3)
        uint32_t power = 0;
        uint64_t speciesId = 0;
        SharedPointer<CharacterBase> controller; // its controlling character (a pet's master); may be empty
        uint64_t instanceId = UINT64_MAX;     // its terrain instance; all ones in the open world
        uint64_t encounterIndex = UINT64_MAX; // its encounter there; all ones for none
        /// Whether the controlling character is a player.
        bool ControllerIsPlayer() const;
    };
    /// A player's vitals.
    struct PlayerVitals_t {
        uint32_t health = 0;
        uint32_t maxHealth = 0;
        uint32_t mana = 0;
        uint16_t food = 0;
        uint16_t breath = 0;
    };

    /// The players a damage call holds, by character id.
    using Players_t = std::map<uint64_t, SharedPointer<Player_t>>;
    /// The loss of durability of one worn stack from its full and current durability.
    using WearRule_t = FunctionRef<uint64_t(uint64_t full, uint64_t current)>;

    virtual ~CombatCharacters() = default;

    /// False for a character that is not an NPC.
    virtual bool GetNpcFacts(const CharacterBase& npc, NpcFacts_t& facts) = 0;
    /// A vehicle's maximum health; false when it keeps none (its hits change no health).
    virtual bool GetVehicleMaxHealth(const CharacterBase& vehicle, double& maxHealth) = 0;
    /// Stores the health fraction (0 to 1) of an NPC or a vehicle.
    virtual void SetHealthFraction(CharacterBase& character, double fraction) = 0;
    /// False for a character that is not a player.
    virtual bool GetPlayerVitals(const CharacterBase& player, PlayerVitals_t& vitals) = 0;
    virtual void SetPlayerHealth(CharacterBase& player, uint32_t health) = 0;
    /// Moves a player to `position` on its terrain; nothing for other characters.
    virtual void SetPlayerPosition(CharacterBase& player, const VECTOR3<double>& position) = 0;
    /// The outgoing damage factor of `character` for the source `sourceId` (a player's depends
    /// on the ability and its hands).
    virtual double GetDamageMultiplier(const CharacterBase& character, bool healing, uint64_t sourceId) = 0;
    /// A player's value of `keys` modified by the weapon it wields (`ApplyWeaponModifiers`), in the
    /// request's context; `value` unchanged for other characters.
    virtual double ApplyWeaponModifiers(const SharedPointer<CharacterBase>& player, const ValueRequest_t& request,
                                        const std::vector<std::string>& keys, double value) {
        (void)player, (void)request, (void)keys;
        return value;
    }
    /// The target's base value of the incoming keys; a player's leaves out its wielded weapon when
    /// `weaponApart` (the hit applies that weapon on its own).
    virtual double GetIncomingValue(const CharacterBase& target, const std::vector<std::string>& keys, double base,
                                    bool weaponApart) {
        (void)weaponApart;
        return target.GetValue(keys, base);
    }
    /// For a player that has `ability` through a weapon type: true with the type's name.
    virtual bool GetAbilityWeaponType(const CharacterBase& player, const Ability& ability, std::string& weaponType) = 0;
    /// A player's party id; -1 without party (and for other characters).
    virtual uint64_t GetPartyId(const CharacterBase& player) = 0;
    /// The loot settings of the player's party as they are now (method, quality, loot master or
    /// -1), members left empty; false without party. Takes the party's stripe lock.
    virtual bool GetPartyLootGroup(const CharacterBase& player, CharacterBase::LootGroupDesc_t& group) = 0;
    /// An NPC taunted by `attacker` takes it for its target with threat above the others'.
    virtual void Taunt(const SharedPointer<CharacterBase>& npc, const SharedPointer<CharacterBase>& attacker) = 0;
    /// Interrupts the character's running cast; the packet that reports it, or empty.
    virtual SharedPointer<NetworkPacket> InterruptCast(const SharedPointer<CharacterBase>& character, TIME time) = 0;
    /// Sends `packet` to a player's own client on send queue `queue`; nothing for others.
    virtual void SendToPlayer(const SharedPointer<CharacterBase>& player, const SharedPointer<NetworkPacket>& packet,
                              int queue) = 0;
    /// Grants the online player `playerId` (unless gone) the experience for killing `npc`,
    /// whose flag word is `npcFlags`. Takes the player's lock; the caller holds none.
    virtual void GrantKillExperience(uint64_t playerId, const SharedPointer<CharacterBase>& npc, uint64_t npcFlags) = 0;
    /// Re-checks the combat relations of a player the call killed (Player_t::UpdateCombatState).
    /// The caller holds no character lock.
    virtual void RecheckCombat(const SharedPointer<CharacterBase>& player) = 0;
    /// Shows the players who see the NPC `npc` that it stopped where it died: one position
    /// element on `terrain` (its next position sequence, no direction) on send queue 1. Nothing
    /// for other characters or when no player sees it. `lock` holds the NPC's lock; the call may
    /// release and retake it to take its chunk's stripe first, and holds it again on return.
    virtual void SendDeathPosition(const SharedPointer<CharacterBase>& npc, const SharedPointer<Terrain>& terrain,
                                   Lockable& lock) = 0;
    /// Places the terrain effects `spawnEffects` of a hit around a target at `position` facing
    /// `facing`, for `caster` (may be empty). The caller holds no character lock.
    virtual void PlaceSpawnedEffects(const SharedPointer<Terrain>& terrain, uint64_t instanceId,
                                     const SharedPointer<CharacterBase>& caster,
                                     const std::vector<AbilityDamage::TerrainEffect_t>& spawnEffects,
                                     const VECTOR3<double>& position, double facing, const PhaseSet_t& phases,
                                     TIME time) = 0;

    // --- what follows from a resolved hit (the caller holds the locks of the call) ---
    /// Each equipped stack of a player whose item has a durability loses `loss` of it (full: 50
    /// units per point of the item's durability; current: its record, or full without one);
    /// the rewritten (bag, slot) pairs join `changed`. A player stored on another server is sent
    /// the set-item actions of those slots at once. Nothing for other characters.
    virtual void WearEquipment(const SharedPointer<CharacterBase>& player, WearRule_t loss,
                               std::set<std::pair<uint16_t, uint16_t>>& changed) = 0;
    /// Sends a player the stacks now in `slots` (bag, slot). Takes the player's lock; the caller
    /// holds none.
    virtual void SendInventoryUpdate(const SharedPointer<CharacterBase>& player,
                                     const std::set<std::pair<uint16_t, uint16_t>>& slots) = 0;
    /// An NPC's health fraction went from `before` to `after`: an encounter NPC healed to its
    /// "HealToEndCombatAt" counts as defeated. Nothing for other characters.
    virtual void NpcHealed(const SharedPointer<CharacterBase>& npc, double before, double after) = 0;
    /// An NPC died: its encounter, the credit for its defeat and its loot for `players`.
    virtual void NpcDied(const SharedPointer<CharacterBase>& npc, const CharacterBase::ThreatMap& formerOpponents,
                         const Players_t& players, XOrShift_RNG_64& rng) = 0;
    /// A living NPC was hit: the quest progress of the hit for `players`.
    virtual void NpcHit(const SharedPointer<CharacterBase>& npc, const Players_t& players) = 0;
};
