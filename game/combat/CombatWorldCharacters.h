#pragma once
// The combat rules' view of the world's characters: NPCs (world/npcs/), players
// (world/players/) and vehicles (universe/).
#include "game/combat/CombatCharacters.h"

/// Safe for concurrent use; every call expects the locks its contract names.
class CombatWorldCharacters final : public CombatCharacters {
public:
    bool GetNpcFacts(const CharacterBase& npc, NpcFacts_t& facts) override;
    // A vehicle never fights and never dies: its health fraction stays 1 and it keeps no
    // maximum health, so a hit changes none.
    bool GetVehicleMaxHealth(const CharacterBase&, double&) override { return false; }
    void SetHealthFraction(CharacterBase& character, double fraction) override;
    bool GetPlayerVitals(const CharacterBase& player, PlayerVitals_t& vitals) override;
    void SetPlayerHealth(CharacterBase& player, uint32_t health) override;
    void SetPlayerPosition(CharacterBase& player, const VECTOR3<double>& position) override;
    double GetDamageMultiplier(const CharacterBase& character, bool healing, uint64_t sourceId) override;
    double ApplyWeaponModifiers(const SharedPointer<CharacterBase>& player, const ValueRequest_t& request,
                                const std::vector<std::string>& keys, double value) override;
    double GetIncomingValue(const CharacterBase& target, const std::vector<std::string>& keys, double base,
                            bool weaponApart) override;
    bool GetAbilityWeaponType(const CharacterBase& player, const Ability& ability, std::string& weaponType) override;
    uint64_t GetPartyId(const CharacterBase& player) override;
    bool GetPartyLootGroup(const CharacterBase& player, CharacterBase::LootGroupDesc_t& group) override;
    void Taunt(const SharedPointer<CharacterBase>& npc, const SharedPointer<CharacterBase>& attacker) override;
    SharedPointer<NetworkPacket> InterruptCast(const SharedPointer<CharacterBase>& character, TIME time) override;
    void SendToPlayer(const SharedPointer<CharacterBase>& player, const SharedPointer<NetworkPacket>& packet,
                      int queue) override;
    void GrantKillExperience(uint64_t playerId, const SharedPointer<CharacterBase>& npc, uint64_t npcFlags) override;
    void RecheckCombat(const SharedPointer<CharacterBase>& player) override;
    void SendDeathPosition(const SharedPointer<CharacterBase>& npc, const SharedPointer<Terrain>& terrain,
                           Lockable& lock) override;
    /// Each effect of a known type stands at the target's position plus its offset turned by the
    /// facing, with its type's size and direction, the caster as owner and a new id with the top
    /// bit set; unknown type ids place nothing.
    void PlaceSpawnedEffects(const SharedPointer<Terrain>& terrain, uint64_t instanceId,
                             const SharedPointer<CharacterBase>& caster,
                             const std::vector<AbilityDamage::TerrainEffect_t>& spawnEffects,
                             const VECTOR3<double>& position, double facing, const PhaseSet_t& phases,
                             TIME time) override;
    void WearEquipment(const SharedPointer<CharacterBase>& player, WearRule_t loss,
                       std::set<std::pair<uint16_t, uint16_t>>& changed) override;
    void SendInventoryUpdate(const SharedPointer<CharacterBase>& player,
                             const std::set<std::pair<uint16_t, uint16_t>>& slots) override;
    void NpcHealed(const SharedPointer<CharacterBase>& npc, double before, double after) override;
    void NpcDied(const SharedPointer<CharacterBase>& npc, const CharacterBase::ThreatMap& formerOpponents,
                 const Players_t& players, XOrShift_RNG_64& rng) override;
    void NpcHit(const SharedPointer<CharacterBase>& npc, const Players_t& players) override;
};
