#pragma once
// The area effects and the encounter around a fighting NPC, as its combat pass asks for them:
// the effects it should move into, out of or away from, and the area its encounter bounds it to.
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "game/combat/NpcCombatPosition.h"

class NPC_t;
struct NpcTickSnapshot_t;

/// Safe for concurrent calls; the caller holds no character lock.
class NpcCombatAreasHost {
public:
    virtual ~NpcCombatAreasHost() = default;
    /// The effects of the chunks around the NPC that touch it, each with what the NPC is to do
    /// about it and whether it stands inside.
    virtual std::vector<NpcCombatContact_t> GetContacts(const SharedPointer<NPC_t>& npc,
                                                        const NpcTickSnapshot_t& snapshot, TIME now) = 0;
};

// Stand-in (subsystem 26): the terrain effects' positioning rules are read but not asked here
// (SelectPositioningRule), nor are the gates of an encounter (IsInsideEncounterBoundaries), so a
// fighting NPC finds no area to move into, out of or away from, and its combat position search
// is bounded by nothing; waits for the NPC AI's use of both.
class NoCombatAreas final : public NpcCombatAreasHost {
public:
    std::vector<NpcCombatContact_t> GetContacts(const SharedPointer<NPC_t>&, const NpcTickSnapshot_t&, TIME) override {
        return {};
    }
};
