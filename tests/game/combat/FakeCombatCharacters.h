/*
 * Answers the combat rules' questions from maps and fields a test fills in, and appends what the
 * rules report to lists the test reads back. Both sides share state: a health change lands in the
 * same vitals the next question reads, and also sets the dead flag on the character. Maps and
 * lists identify a character by its address and own none, so a test keeps its characters alive
 * while it uses them. Nothing here locks, so calls and reads must not overlap across threads. The
 * lists only grow; a test that counts per case clears them between cases.
 */
#pragma once
// The combat rules' view of the test characters, for the combat tests and benchmarks: what they
// read of NPCs, players and vehicles (health, rank, vitals, parties), and what a player's client
// hears, recorded.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/combat/CombatCharacters.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "tests/world/characters/TestCharacters.h"

/// The combat rules' view of the test characters: NPCs and vehicles keep their fraction on the
/// character (dead at 0), players their vitals here.
class FakeCombatCharacters final : public CombatCharacters {
public:
    struct Sent_t {
        const CharacterBase* to;
        SharedPointer<NetworkPacket> packet;
        int queue;
    };

    // Succeeds for a character of type 0 even when the test stored no facts; `facts` then keeps
    // whatever the caller put in it.
    bool GetNpcFacts(const CharacterBase& c, NpcFacts_t& facts) override {
        if (c.GetCharacterType() != 0)
            return false;
        if (auto found = npcs.find(&c); found != npcs.end())
            facts = found->second;
        return true;
    }
    bool GetVehicleMaxHealth(const CharacterBase&, double& maxHealth) override {
        maxHealth = vehicleMaxHealth;
        return true;
    }
    // Only a fraction of exactly 0 kills: 0.001 leaves the character alive, and a later fraction
    // above 0 revives it. The cast needs every character passed in to be a TestCharacter.
    void SetHealthFraction(CharacterBase& c, double fraction) override {
        auto& t = static_cast<TestCharacter&>(c);
        t.healthFraction = fraction;
        t.dead = fraction == 0.0;
    }
    bool GetPlayerVitals(const CharacterBase& c, PlayerVitals_t& v) override {
        if (c.GetCharacterType() != 1)
            return false;
        // Indexing inserts a default entry for a player the test gave no vitals, so even this
        // question can change the map.
        v = vitals[&c];
        return true;
    }
    void SetPlayerHealth(CharacterBase& c, uint32_t health) override {
        // Replaces the health alone; the other vitals stay as the test set them.
        vitals[&c].health = health;
        static_cast<TestCharacter&>(c).dead = health == 0;
    }
    void SetPlayerPosition(CharacterBase& c, const VECTOR3<double>& position) override {
        static_cast<TestCharacter&>(c).position = position;
    }
    double GetDamageMultiplier(const CharacterBase& c, bool, uint64_t) override {
        auto found = multipliers.find(&c);
        return found == multipliers.end() ? 1.0 : found->second;
    }
    bool GetAbilityWeaponType(const CharacterBase&, const Ability&, std::string& type) override {
        type = weaponType;
        return !weaponType.empty();
    }
    uint64_t GetPartyId(const CharacterBase& c) override {
        // All bits set stands for no party, so two characters without an entry get the same id.
        auto found = parties.find(&c);
        return found == parties.end() ? ~uint64_t(0) : found->second;
    }
    bool GetPartyLootGroup(const CharacterBase& c, CharacterBase::LootGroupDesc_t& group) override {
        // A character without party is looked up under the all-bits-set id, and finds a group only
        // if a test stored one there.
        auto found = lootGroups.find(GetPartyId(c));
        if (found == lootGroups.end())
            return false;
        group = found->second;
        return true;
    }
    void Taunt(const SharedPointer<CharacterBase>& npc, const SharedPointer<CharacterBase>& attacker) override {
        taunts.emplace_back(npc.get(), attacker.get());
    }
    SharedPointer<NetworkPacket> InterruptCast(const SharedPointer<CharacterBase>& c, TIME) override {
        interrupted.push_back(c.get());
        return {};
    }
    void SendToPlayer(const SharedPointer<CharacterBase>& c, const SharedPointer<NetworkPacket>& packet,
                      int queue) override {
        // The shared pointer keeps the packet alive for later inspection, while the receiver is
        // held as a bare address.
        sent.push_back({c.get(), packet, queue});
    }
    void GrantKillExperience(uint64_t playerId, const SharedPointer<CharacterBase>& npc, uint64_t) override {
        experience.emplace_back(playerId, npc.get());
    }
    void RecheckCombat(const SharedPointer<CharacterBase>& c) override { rechecked.push_back(c.get()); }
    void SendDeathPosition(const SharedPointer<CharacterBase>& c, const SharedPointer<Terrain>&, Lockable&) override {
        deathPositions.push_back(c.get());
    }
    void PlaceSpawnedEffects(const SharedPointer<Terrain>&, uint64_t, const SharedPointer<CharacterBase>&,
                             const std::vector<AbilityDamage::TerrainEffect_t>& effects, const VECTOR3<double>&,
                             double, const PhaseSet_t&, TIME) override {
        // Counts effects, not calls: one call with three effects adds 3.
        placed += effects.size();
    }

    void WearEquipment(const SharedPointer<CharacterBase>& c, WearRule_t loss,
                       std::set<std::pair<uint16_t, uint16_t>>& changed) override {
        // Uses find rather than indexing, so a character without equipment gains no entry and
        // `changed` stays untouched.
        auto found = worn.find(c.get());
        if (found == worn.end())
            return;
        for (auto& [slot, item] : found->second) {
            // The loss is capped at what is left, because the unsigned subtraction would otherwise
            // wrap: a loss of 100 on an item at 5 leaves 0.
            item.current -= std::min(loss(item.full, item.current), item.current);
            // The slot is reported even when the loss was 0.
            changed.insert({6, slot});
        }
    }
    void SendInventoryUpdate(const SharedPointer<CharacterBase>& c,
                             const std::set<std::pair<uint16_t, uint16_t>>& slots) override {
        inventoryUpdates.emplace_back(c.get(), slots);
    }
    void NpcHealed(const SharedPointer<CharacterBase>& c, double before, double after) override {
        healed.push_back({c.get(), before, after});
    }
    void NpcDied(const SharedPointer<CharacterBase>& c, const CharacterBase::ThreatMap& former, const Players_t&,
                 XOrShift_RNG_64&) override {
        // Takes the size during the call, so the record does not depend on the threat map
        // afterwards.
        died.emplace_back(c.get(), former.size());
    }
    void NpcHit(const SharedPointer<CharacterBase>& c, const Players_t&) override { hitAlive.push_back(c.get()); }

    /// The event codes (43: the code byte; 25: the event id) `to` was sent, in order.
    std::vector<uint32_t> EventsTo(const CharacterBase* to) const {
        std::vector<uint32_t> codes;
        for (const Sent_t& s : sent) {
            // Matches by address, so packets to other characters are skipped; packets to `to` that
            // are neither of the two kinds below add no code.
            if (s.to != to)
                continue;
            if (auto* e = dynamic_cast<NetworkPacketCharacterEvent*>(s.packet.get()))
                codes.push_back(e->eventCode);
            else if (auto* e = dynamic_cast<NetworkPacketEventSend*>(s.packet.get()))
                codes.push_back(e->eventId);
        }
        return codes;
    }

    std::map<const CharacterBase*, NpcFacts_t> npcs;
    std::map<const CharacterBase*, PlayerVitals_t> vitals;
    std::map<const CharacterBase*, double> multipliers;
    std::map<const CharacterBase*, uint64_t> parties;
    std::map<uint64_t, CharacterBase::LootGroupDesc_t> lootGroups; // by party id
    double vehicleMaxHealth = 1000.0;
    std::string weaponType;
    std::vector<std::pair<const CharacterBase*, const CharacterBase*>> taunts;
    std::vector<const CharacterBase*> interrupted;
    std::vector<Sent_t> sent;
    std::vector<std::pair<uint64_t, const CharacterBase*>> experience;
    std::vector<const CharacterBase*> rechecked;
    std::vector<const CharacterBase*> deathPositions;
    size_t placed = 0;
    /// A player's equipment with durability, by slot.
    struct Worn_t {
        // Wear lowers `current` alone; `full` stays fixed and is handed to the wear rule with it.
        uint64_t full = 0;
        uint64_t current = 0;
    };
    std::map<const CharacterBase*, std::map<uint16_t, Worn_t>> worn;
    // One reported change of an NPC's health. A damaging hit is recorded too, with `after` below
    // `before`.
    struct Healed_t {
        const CharacterBase* npc;
        double before;
        double after;
    };
    std::vector<Healed_t> healed;
    std::vector<std::pair<const CharacterBase*, size_t>> died; // NPC, size of its former threat map
    std::vector<const CharacterBase*> hitAlive;
    std::vector<std::pair<const CharacterBase*, std::set<std::pair<uint16_t, uint16_t>>>> inventoryUpdates;
};
