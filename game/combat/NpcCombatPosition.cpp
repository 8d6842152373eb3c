/*
 * Builds the callbacks by which a path search judges cells for a fighting NPC: two goal tests that
 * give a cell a (flags, score) key, and two step costs that price moving onto it. They read an
 * immutable search context through a shared pointer, turn the cell into a point with CellCentre
 * and test that point against the areas around the NPC. A goal test refuses with the key (0, 0);
 * when it accepts, it also replaces the goal by the cell's centre and hands out a claim for the
 * cell. A step cost of 0 refuses the step.
 */
#include "game/combat/NpcCombatPosition.h"

#include <cmath>

#include "core/Collision.h"
#include "core/Mutex.h"
#include "physics/BlockShapes.h"
#include "terrain/NpcChunkMoves.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/ai/NpcPathRequests.h"

namespace {

using Pathfinding::NpcPathSearchData_t;
using Pathfinding::RegionRayCast;
using Pathfinding::Validator_t;
using Cell_t = TerrainRecords::Cell_t;
using Phase_t = TerrainRecords::PhaseChunkContainer_t;
using Key_t = std::pair<uint64_t, double>;

// Ranks below any accepted cell, because both goal tests give an accepted one a flag word of at
// least 1.
constexpr Key_t kNoGoal{0, 0.0};
// Goal cells are tested against avoided areas grown by this much and wanted areas shrunk by it,
// while steps use a margin of 0. A chosen spot therefore does not sit right on an area's edge.
constexpr double kGoalMargin = 0.05;
constexpr double kCrossingCost = 128.0;
constexpr double kNearFirstLength = 2.0;
// A fleeing NPC refuses a spot nearer than 15 to an attacker outright, and one from 15 up to 25
// only if it is in that attacker's sight. From 25 on sight no longer matters.
constexpr double kFleeTooClose = 15.0;
constexpr double kFleeSeen = 25.0;

// Without a terrain the positions are subtracted directly. The result points from `from` to `to`,
// which matters where it becomes a ray direction.
VECTOR3<double> Difference(const Terrain* terrain, const VECTOR3<double>& from, const VECTOR3<double>& to) {
    return terrain ? TerrainGeometry::PositionDifference(*terrain, from, to) : to - from;
}

// A sought type makes an area wanted whatever its kind, so a MoveOut area can be wanted too.
bool IsWanted(const NpcCombatSearch_t& s, const NpcCombatContact_t& c) {
    return s.seekSet.count(c.typeId) || c.kind == ECombatAreaKind::MoveIn;
}
// A sought MoveOut area is avoided only while wantedState is 0. In states 1 and 2 it is a place to
// reach, and avoiding it would rule out the very cells that PassesContacts asks for.
bool IsAvoided(const NpcCombatSearch_t& s, const NpcCombatContact_t& c) {
    return c.kind == ECombatAreaKind::MoveOut && (!s.seekSet.count(c.typeId) || s.wantedState == 0);
}
bool IsFled(const NpcCombatSearch_t& s, const NpcCombatContact_t& c) {
    return c.kind == ECombatAreaKind::MoveAway && (!s.seekSet.count(c.typeId) || s.wantedState == 0);
}
// A contact without a test function contains nothing: it neither blocks a cell nor satisfies the
// wish for a wanted area.
bool Contains(const NpcCombatContact_t& c, const Terrain* terrain, const VECTOR3<double>& at,
              const VECTOR3<double>& extents, double margin, bool wanted) {
    return c.contains && c.contains(terrain, at, extents, margin, wanted);
}

// One of three rays (feet, middle, top) from `from` reaches `to` unhindered through the search's
// region.
bool SeesAtSomeHeight(const Terrain* terrain, const RegionRayCast& rayCast, const VECTOR3<double>& from,
                      double fromHeight, const VECTOR3<double>& to, double toHeight) {
    static const Pathfinding::BlockBoxCallback_t blocks = &Physics::CollectBlockBoxes;
    for (int i = 0; i < 3; ++i) {
        // The heights are half-extents, so the offsets 0, 1 and 2 span the whole box: from y = 10
        // with a height of 0.9 the rays start at 10, 10.9 and 11.8.
        const VECTOR3<double> a{from.x, from.y + i * fromHeight, from.z};
        const VECTOR3<double> b{to.x, to.y + i * toHeight, to.z};
        const VECTOR3<double> d = Difference(terrain, a, b);
        const double length = d.GetLength();
        // Coinciding points count as seen; going on would divide by zero when the direction is
        // normalised.
        if (length == 0)
            return true;
        Cell_t hitCell{};
        uint8_t hitFlag = 0;
        TerrainRecords::BlockDataType hitBlock{};
        const CollisionRay<double> ray(a, d * (1.0 / length));
        // The same `length` is the cast's limit and the value compared, so the exact comparison
        // holds only when the cast answers its full limit.
        if (rayCast(ray, 0.0, length, blocks, hitCell, hitFlag, hitBlock) == length)
            return true;
    }
    return false;
}

// Steps 2 and 3 shared by both goals: no avoided area at the cell (grown a little), and, when
// there are wanted areas, inside one of them (shrunk a little).
bool PassesContacts(const NpcCombatSearch_t& s, const Terrain* terrain, const VECTOR3<double>& c) {
    bool found = false;
    for (const NpcCombatContact_t& contact : s.contacts) {
        // An avoided area refuses the cell at once, even if a wanted one was already found, so the
        // order of the contacts does not change the answer.
        if (contact.kind == ECombatAreaKind::MoveOut && IsAvoided(s, contact)) {
            if (Contains(contact, terrain, c, s.extents, kGoalMargin, false))
                return false;
            continue;
        }
        if (s.wantedState != 0 && IsWanted(s, contact) && Contains(contact, terrain, c, s.extents, -kGoalMargin, true))
            found = true;
    }
    return s.wantedState == 0 || found;
}

// The keep-away rule for goal cells; it lapses once a search failed while the NPC is in danger
// or wants an area, so that it is not kept from the one place it must reach.
bool KeepsAway(const NpcCombatSearch_t& s, const Terrain* terrain, const VECTOR3<double>& c) {
    if (!(s.keepAway > 0 && (!s.failedBefore || (!s.inDanger && s.wantedState == 0))))
        return true;
    // Slightly wider than the plain keepAway that CombatStepCostKeepAway uses: with 3 a goal must
    // be at least 3.05 from each ally, while a step may come as near as 3.
    const double reach = s.keepAway + kGoalMargin;
    for (const VECTOR3<double>& ally : s.allies)
        if (Difference(terrain, c, ally).GetLengthSquared() < reach * reach)
            return false;
    return true;
}

bool ClaimedByOther(const NpcCombatSearch_t& s, const Terrain* terrain, const Cell_t& cell, const Phase_t* phase) {
    return terrain && NpcMovement::IsCellClaimedByOther(*terrain, cell, phase, s.npcId);
}

// Without an NPC there is nobody to claim for, so the validator simply agrees and the search can
// still finish.
Validator_t ClaimFor(const NpcCombatSearch_t& s, const Terrain* terrain, const Cell_t& cell, const Phase_t* phase) {
    if (!s.npc)
        return [](bool) { return true; };
    return NpcCombatPosition::ClaimCombatCell(terrain, cell, phase, s.npc);
}

// The cost shared by both step costs: the bound, avoided areas, and the wanted areas the NPC
// stands in. NaN when the step is still allowed (the caller goes on).
double AreaStepCost(const NpcCombatSearch_t& s, const Terrain* terrain, const VECTOR3<double>& c) {
    // Steps use the strict form of the bound only when the NPC is not already outside it; the goal
    // tests are strict in either case.
    if (s.area && !s.area(c, s.extents, !s.outsideArea))
        return 0.0;
    bool entered = false, left = false;
    for (const NpcCombatContact_t& contact : s.contacts) {
        // Only areas the NPC did not stand in are checked for avoidance. One it already stands in
        // adds no cost, otherwise its first steps towards the exit would be refused.
        if (!contact.inside) {
            if (contact.kind == ECombatAreaKind::MoveOut && IsAvoided(s, contact)) {
                if (Contains(contact, terrain, c, s.extents, 0.0, false))
                    return contact.allowMovingThrough ? kCrossingCost : 0.0;
                continue;
            }
            // Stepping out of a wanted area is allowed when the cell lies in another wanted area
            // that the NPC did not stand in. Leaving A for a cell in B sets both `left` and
            // `entered`, and the step goes on.
            if (s.wantedState == 1 && IsWanted(s, contact) && Contains(contact, terrain, c, s.extents, 0.0, true))
                entered = true;
        } else if (s.wantedState == 1 && IsWanted(s, contact) && !Contains(contact, terrain, c, s.extents, 0.0, true)) {
            left = true;
        }
    }
    // NaN marks "undecided" because 0 already means refused. It compares unequal to everything,
    // itself included, so callers must test it with std::isnan.
    return left && !entered ? 0.0 : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

// Cells are half a unit wide, and x and z are centred over the footprint while y stays at the
// cell's base. Cell (10, 4, 10) with width 2 gives (5.5, 2, 5.5).
VECTOR3<double> NpcCombatPosition::CellCentre(const Cell_t& cell, uint8_t width) {
    return {double(cell.x) * 0.5 + double(width) * 0.25, double(cell.y) * 0.5, double(cell.z) * 0.5 + double(width) * 0.25};
}

// The ray casts come last, so a cell that fails on distance, areas or allies is refused without
// them.
NpcCombatGoal_t NpcCombatPosition::AttackPositionGoal(std::shared_ptr<const NpcCombatSearch_t> search) {
    return [s = std::move(search)](const Terrain* terrain, VECTOR3<double>& goal, Validator_t& claim, const Cell_t& cell,
                                   const VECTOR2<uint8_t>& size, const RegionRayCast& rayCast, const Phase_t* phase,
                                   const NpcPathSearchData_t&, double) -> Key_t {
        const VECTOR3<double> c = CellCentre(cell, size.x);
        if (Difference(terrain, c, goal).GetLengthSquared() > s->stopDistance * s->stopDistance)
            return kNoGoal;
        if (s->area && !s->area(c, s->extents, true))
            return kNoGoal;
        if (!PassesContacts(*s, terrain, c) || !KeepsAway(*s, terrain, c))
            return kNoGoal;
        if (!SeesAtSomeHeight(terrain, rayCast, c, s->ownExtents.y, goal, s->targetExtents.y))
            return kNoGoal;
        // The distance and sight tests read `goal` as the place to approach, so it may be
        // overwritten only once both have passed.
        goal = c;
        claim = ClaimFor(*s, terrain, cell, phase);
        // A cell held by another NPC still counts as a goal, but any free one outranks it.
        return {ClaimedByOther(*s, terrain, cell, phase) ? 1 : 2, 0.0};
    };
}

NpcCombatGoal_t NpcCombatPosition::RepositionGoal(std::shared_ptr<const NpcCombatSearch_t> search) {
    // One per request, shared by the copies the search makes of the function.
    auto firstLength = std::make_shared<double>(std::numeric_limits<double>::quiet_NaN());
    return [s = std::move(search), firstLength](const Terrain* terrain, VECTOR3<double>& goal, Validator_t& claim,
                                                const Cell_t& cell, const VECTOR2<uint8_t>& size,
                                                const RegionRayCast& rayCast, const Phase_t* phase,
                                                const NpcPathSearchData_t&, double walked) -> Key_t {
        const VECTOR3<double> c = CellCentre(cell, size.x);
        if (s->area && !s->area(c, s->extents, true))
            return kNoGoal;
        if (!PassesContacts(*s, terrain, c) || !KeepsAway(*s, terrain, c))
            return kNoGoal;
        // Sight of the target is demanded only when no keep-away distance, wanted area, danger or
        // flight gives the NPC another reason to move.
        if (!(s->keepAway > 0) && s->wantedState == 0 && !s->inDanger && !s->fleeing &&
            !SeesAtSomeHeight(terrain, rayCast, c, s->ownExtents.y, goal, s->targetExtents.y))
            return kNoGoal;
        double score = 0;
        if (!s->hostileArea && s->fleeing) {
            for (const auto& [at, height] : s->threats) {
                const double r = Difference(terrain, at, c).GetLength();
                if (r < kFleeTooClose)
                    return kNoGoal;
                if (r < kFleeSeen && SeesAtSomeHeight(terrain, rayCast, c, s->ownExtents.y, at, height))
                    return kNoGoal;
                // The greatest score wins, so among the spots that pass the distance and sight
                // limits the nearer ones are preferred: attackers at 20 and 30 give -50, which
                // beats -70.
                score -= r;
            }
        } else if (s->hostileArea) {
            // Only fled areas that hold the spot, grown by the margin, lower its score; a spot
            // outside them keeps 0.
            for (const NpcCombatContact_t& contact : s->contacts)
                if (IsFled(*s, contact) && Contains(contact, terrain, c, s->extents, kGoalMargin, false) &&
                    contact.minimize)
                    score -= contact.minimize(Difference(terrain, contact.centre, c).GetLength());
        }
        goal = c;
        claim = ClaimFor(*s, terrain, cell, phase);
        // The first accepted cell sets the length that later ones are measured against, so this
        // must stay behind the refusals above.
        if (std::isnan(*firstLength))
            *firstLength = walked;
        const double extra = walked - *firstLength;
        uint64_t flags = 0;
        // Flag 4 lifts a cell within the stop distance of the target above the others, so a free
        // one gets 6 and a claimed one 5. Without it a near cell gets 2 or 1. A cell whose path is
        // 2 or more longer than the first gets 2 whoever claims it, as does any cell in a hostile
        // area, where the score then decides.
        if (!s->fleeing && !s->hostileArea && extra < kNearFirstLength &&
            Difference(terrain, s->targetPosition, c).GetLengthSquared() <= s->stopDistance * s->stopDistance)
            flags = 4;
        if (s->hostileArea || extra >= kNearFirstLength)
            flags += 2;
        else
            flags += ClaimedByOther(*s, terrain, cell, phase) ? 1 : 2;
        return {flags, score};
    };
}

NpcCombatCost_t NpcCombatPosition::CombatStepCost(std::shared_ptr<const NpcCombatSearch_t> search) {
    return [s = std::move(search)](const Terrain* terrain, VECTOR3<double>&, const Cell_t& cell,
                                   const VECTOR2<uint8_t>& size, const RegionRayCast&, const Phase_t*,
                                   const NpcPathSearchData_t& current, NpcPathSearchData_t& next) -> double {
        if (s->area)
            next = current; // the bound reads the node's own copy
        const double decided = AreaStepCost(*s, terrain, CellCentre(cell, size.x));
        // An undecided step costs the ordinary 1.
        return std::isnan(decided) ? 1.0 : decided;
    };
}

NpcCombatCost_t NpcCombatPosition::CombatStepCostKeepAway(std::shared_ptr<const NpcCombatSearch_t> search) {
    return [s = std::move(search)](const Terrain* terrain, VECTOR3<double>&, const Cell_t& cell,
                                   const VECTOR2<uint8_t>& size, const RegionRayCast&, const Phase_t*,
                                   const NpcPathSearchData_t& current, NpcPathSearchData_t& next) -> double {
        if (s->area)
            next = current;
        const VECTOR3<double> c = CellCentre(cell, size.x);
        const double decided = AreaStepCost(*s, terrain, c);
        if (!std::isnan(decided))
            return decided;
        // In danger the allies no longer block the way, so the NPC can push past them to get out.
        if (!s->inDanger)
            for (const VECTOR3<double>& ally : s->allies)
                if (Difference(terrain, ally, c).GetLengthSquared() < s->keepAway * s->keepAway)
                    return 0.0;
        return 1.0;
    };
}

// ClaimFor calls this only with a non-empty NPC handle.
Validator_t NpcCombatPosition::ClaimCombatCell(const Terrain* terrain, const Cell_t& cell, const Phase_t* phase,
                                               const SharedPointer<NPC_t>& npc) {
    return MakeCellClaim(npc, terrain, cell, phase, true);
}
