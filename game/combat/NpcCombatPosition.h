#pragma once
// Where a fighting NPC goes when it must move: the goal and step-cost functions of its path
// search, built from a copy of its combat situation. The search takes the cell with the greatest
// key (flag word, then score) whose claim succeeds, so the NPC walks to the best standing place it
// found (in range and in sight of its target, out of avoided areas, inside wanted ones, apart from
// its allies, or out of its attackers' reach), not to the target itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "world/npcs/pathfinding/NpcPathJob.h"

class NPC_t;
class Terrain;

/// What the NPC is to do about one area effect around it.
enum class ECombatAreaKind : int32_t { MoveIn = 0, MoveOut = 1, MoveAway = 2, None = 3 };

/// One area effect that touches the NPC, as its combat pass saw it. Plain values and functions
/// that read only their own copies: safe on the search's worker thread.
struct NpcCombatContact_t {
    ECombatAreaKind kind = ECombatAreaKind::None;
    bool inside = false;                 // the NPC stood inside when the pass looked
    uint64_t typeId = ~uint64_t(0);      // the effect's type; all ones without type
    uint64_t effectId = 0;               // the effect's own id
    bool allowMovingThrough = false;     // an avoided area may be crossed at a high cost
    VECTOR3<double> centre{0, 0, 0};
    /// Whether a box at `at` (half-extents `extents`) lies inside, the area grown by `margin`;
    /// `wanted` is set for the tests of wanted areas. Never locks.
    std::function<bool(const Terrain* terrain, const VECTOR3<double>& at, const VECTOR3<double>& extents, double margin,
                       bool wanted)>
        contains;
    /// The score an area being fled gives a spot `distance` from its centre; empty gives 0.
    std::function<double(double distance)> minimize;
};

/// The combat situation a search judges cells by, copied when the request is filed.
struct NpcCombatSearch_t {
    std::set<uint64_t> seekSet;  // the effect types the NPC seeks (IdSetA)
    uint32_t wantedState = 0;    // 0 no wanted area, 1 standing in one, 2 wanted areas but in none
    std::vector<NpcCombatContact_t> contacts;
    /// The area that bounds the search: whether a box at the cell centre lies inside (`strict`
    /// set for goal cells); empty: no bound.
    std::function<bool(const VECTOR3<double>& at, const VECTOR3<double>& extents, bool strict)> area;
    VECTOR3<double> extents{0, 0, 0}; // the NPC's
    VECTOR3<double> origin{0, 0, 0};  // the NPC's position when the request was filed
    bool outsideArea = false;
    bool inDanger = false;
    bool failedBefore = false; // a path search failed since the last success
    bool fleeing = false;
    bool hostileArea = false;
    std::vector<VECTOR3<double>> allies;
    double keepAway = 0;
    VECTOR3<double> targetExtents{0, 0, 0};
    VECTOR3<double> ownExtents{0, 0, 0};
    double stopDistance = 0;
    VECTOR3<double> targetPosition{0, 0, 0};
    /// While fleeing: each attacker's position and its height (scaled extents' y).
    std::vector<std::pair<VECTOR3<double>, double>> threats;
    SharedPointer<NPC_t> npc; // may be empty in tests: no cell counts as claimed, none is claimed
    uint64_t npcId = 0;
};

/// The result key of the combat position search: (flag word, score).
using NpcCombatKey_t = Pathfinding::NpcPathScoredKey_t;
using NpcCombatGoal_t = Pathfinding::GoalTest_t<Pathfinding::NpcPathSearchData_t, NpcCombatKey_t>;
using NpcCombatCost_t = Pathfinding::StepCost_t<Pathfinding::NpcPathSearchData_t>;

/// The combat position functions. Each returned function keeps its own copy of the search
/// context and runs on the path job's worker thread without the NPC's lock or chunk locks.
class NpcCombatPosition {
public:
    /// The goal of an NPC that approaches its target: a cell within the stop distance of the
    /// goal, out of avoided areas, inside a wanted one when there are such, apart from allies by
    /// the keep-away distance, from which the goal is in sight at one of three heights. Answers
    /// (2, 0) for a free cell, (1, 0) for one another NPC holds, (0, 0) for no goal.
    static NpcCombatGoal_t AttackPositionGoal(std::shared_ptr<const NpcCombatSearch_t> search);
    /// The goal of an NPC that leaves where it stands (danger, wanted area, keep-away, flight):
    /// flag 4 for a free-enough cell near the target close to the first accepted one, 2 or 1 by
    /// claim and path length; the score is minus the distances to the attackers while fleeing,
    /// minus the fled areas' functions in a hostile area.
    static NpcCombatGoal_t RepositionGoal(std::shared_ptr<const NpcCombatSearch_t> search);
    /// The step cost: 0 outside the bounding area, into an avoided area that may not be crossed,
    /// or out of all wanted areas the NPC stands in; 128 into a crossable avoided area; else 1.
    static NpcCombatCost_t CombatStepCost(std::shared_ptr<const NpcCombatSearch_t> search);
    /// CombatStepCost, and (unless in danger) 0 within the keep-away distance of an ally.
    static NpcCombatCost_t CombatStepCostKeepAway(std::shared_ptr<const NpcCombatSearch_t> search);
    /// The claim of a chosen cell: claims it for the NPC (refused while another holds it unless
    /// `force`) and records it as the NPC's `PathTarget` under the NPC's lock.
    static Pathfinding::Validator_t ClaimCombatCell(const Terrain* terrain, const TerrainRecords::Cell_t& cell,
                                                    const TerrainRecords::PhaseChunkContainer_t* phase,
                                                    const SharedPointer<NPC_t>& npc);
    /// The centre of a cell for a footprint `width` cells wide.
    static VECTOR3<double> CellCentre(const TerrainRecords::Cell_t& cell, uint8_t width);
};
