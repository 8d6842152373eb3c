#pragma once
// The combat areas of NPCs as the instances see them: the area effects around a fighting NPC
// (from the host below), and the gates of its encounter that bound its position search.
#include <cstdint>
#include <string>
#include <vector>

#include "game/combat/NpcCombatAreas.h"
#include "terrain/instances/TerrainInstance.h"

/// The spawn-point boxes of the groups `groups` of encounter `encounterIndex` of the run
/// `instanceId`, group by group (a group the encounter lacks adds nothing); empty for an unknown
/// run or encounter. Takes the run's stripe.
std::vector<TerrainInstance::Encounter_t::Box_t> EncounterSpawnBoxes(uint64_t instanceId, uint64_t encounterIndex,
                                                                     const std::vector<std::string>& groups);

/// Safe for concurrent calls; the caller holds no character lock.
class EncounterCombatAreas final : public NpcCombatAreasHost {
public:
    /// `effects` answers the contacts and must outlive this host; null: the combat's own
    /// EffectCombatAreas.
    explicit EncounterCombatAreas(NpcCombatAreasHost* effects) : effects_(effects ? *effects : own_) {}
    std::vector<NpcCombatContact_t> GetContacts(const SharedPointer<NPC_t>& npc, const NpcTickSnapshot_t& snapshot,
                                                TIME now) override {
        return effects_.GetContacts(npc, snapshot, now);
    }
    /// For an NPC of an encounter of its run whose definition has gates: the NPC's crossing
    /// record (made on first use) is updated with its box, and the bound tests boxes against the
    /// gates with a copy of it; the NPC is outside when it stands in the opening of a crossed
    /// gate or has not wholly passed an uncrossed one. Takes the NPC's lock, then the run's
    /// stripe, one after the other.
    NpcCombatBound_t GetBound(const SharedPointer<NPC_t>& npc, const NpcTickSnapshot_t& snapshot, TIME now) override;
    /// Read under the run's stripe.
    std::vector<TerrainRecords::SpawnLocation_t> GetEncounterSpawnPoints(uint64_t instanceId, uint64_t encounterIndex,
                                                                         const std::vector<std::string>& groups) override;

private:
    EffectCombatAreas own_;
    NpcCombatAreasHost& effects_;
};
