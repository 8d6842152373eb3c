#pragma once
// The area effects and the encounter around a fighting NPC, as its combat pass asks for them:
// the effects it should move into, out of or away from, and the area its encounter bounds it to.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "game/combat/NpcCombatPosition.h"
#include "rules/PositioningRules.h"
#include "terrain/TerrainRecords.h"

class CharacterBase;
class NPC_t;
class Terrain;
struct NpcTickSnapshot_t;
class TerrainEffect;

/// The area an NPC's encounter keeps it in, as its position search tests cells: whether a box at
/// `at` (half extents `extents`) lies inside, `strict` counting the gates the NPC has not crossed
/// yet too; and whether the NPC stands outside it now. Reads only its own copies: safe on the
/// search's worker thread. An empty test bounds nothing.
struct NpcCombatBound_t {
    std::function<bool(const VECTOR3<double>& at, const VECTOR3<double>& extents, bool strict)> contains;
    bool outside = false;
};

/// Safe for concurrent calls; the caller holds no character lock.
class NpcCombatAreasHost {
public:
    virtual ~NpcCombatAreasHost() = default;
    /// The effects of the chunks around the NPC that touch it, each with what the NPC is to do
    /// about it and whether it stands inside.
    virtual std::vector<NpcCombatContact_t> GetContacts(const SharedPointer<NPC_t>& npc,
                                                        const NpcTickSnapshot_t& snapshot, TIME now) = 0;
    /// The area the NPC's encounter bounds it to, its record of crossed gates first brought up to
    /// date with where it stands; no bound for an NPC of no encounter.
    virtual NpcCombatBound_t GetBound(const SharedPointer<NPC_t>&, const NpcTickSnapshot_t&, TIME) { return {}; }
    /// The spawn points of the groups `groups` of encounter `encounterIndex` of terrain instance
    /// `instanceId`, group by group in the order given (a group the encounter lacks adds
    /// nothing), each as the bottom centre of its box facing as its code says; none for an
    /// unknown instance or encounter.
    virtual std::vector<TerrainRecords::SpawnLocation_t> GetEncounterSpawnPoints(uint64_t /*instanceId*/,
                                                                                 uint64_t /*encounterIndex*/,
                                                                                 const std::vector<std::string>& /*groups*/) {
        return {};
    }
};

/// The rule an NPC follows around one effect: the effect's positioning rules for the attitude
/// between the effect's owner and the NPC (an effect without owner counts as not friendly), the
/// followers' rule for a controlled NPC, then the override of the NPC's role. Takes the owner's
/// and the NPC's locks together; the caller holds neither. {None, no formula} for an effect
/// without rules.
PositioningRule_t::Choice_t SelectPositioningRule(const TerrainEffect& effect, const SharedPointer<NPC_t>& npc);

/// The areas that the buffs, casts and channels of `characters` spread around them
/// (CharacterBase::CreateBuffTerrainEffects), character by character in order, each with the rule
/// SelectPositioningRule picks for the NPC and whether the NPC's box stands inside; areas that
/// ask nothing of the NPC are left out. Locks each character alone, then the NPC with each
/// area's owner; the caller holds no character lock.
std::vector<NpcCombatContact_t> GetCharacterAreaContacts(const SharedPointer<NPC_t>& npc, const Terrain& terrain,
                                                         std::span<const SharedPointer<CharacterBase>> characters,
                                                         TIME now);

/// The area effects of the chunks around a fighting NPC (its own chunk and the eight around it,
/// in its instance, in phases it shares), each with the rule SelectPositioningRule picks; a rule
/// of no movement counts only for the effect types the NPC seeks. No bound: the instances'
/// host (game/instances/EncounterCombatAreas.h) adds the encounters' gates over this one. Safe
/// for concurrent calls.
class EffectCombatAreas final : public NpcCombatAreasHost {
public:
    std::vector<NpcCombatContact_t> GetContacts(const SharedPointer<NPC_t>& npc, const NpcTickSnapshot_t& snapshot,
                                                TIME now) override;
};
