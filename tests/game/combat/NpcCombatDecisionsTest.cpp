// The choices a fighting NPC makes from what it gathered: whom it attacks by threat, whom it
// heals, when the leash ends its fight, and how crowd control holds it.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "game/combat/NpcCombatPass.h"

namespace {

using namespace NpcCombatDecisions;

// ChooseThreatTarget keeps the current target until another entry holds at least 1.3 times its
// threat: against 100, 129 falls short and 130 is enough. If several entries reach the mark the
// highest wins, and at equal threat the one listed later.
TEST(NpcCombatDecisions, AChallengerNeedsThirtyPercentMoreThreat) {
    struct Case {
        const char* name;
        // An entry is a key, its threat and an optional flag that it must not be attacked. The
        // flag outranks threat: an entry with 500 and the flag loses to one with 10.
        std::vector<ThreatCandidate_t> list;
        // 0 stands for no current target. The 1.3 factor then has nothing to apply to, and the
        // highest entry wins however small its lead.
        uint64_t current;
        uint64_t want;
    };
    // Threat uses the full 64 bits, so a comparison that first multiplies by 10 or 100 would
    // overflow for kMax and compare wrapped values.
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (const Case& c : std::initializer_list<Case>{
             {"129 against 100: no switch", {{1, 100}, {2, 129}}, 1, 1},
             {"130 against 100: switch", {{1, 100}, {2, 130}}, 1, 2},
             {"130 and 131: the higher wins", {{1, 100}, {2, 131}, {3, 130}}, 1, 2},
             {"equal challengers: the later key wins", {{1, 100}, {2, 140}, {3, 140}}, 1, 3},
             {"a target at 0: any non-zero entry takes over", {{1, 0}, {2, 1}}, 1, 2},
             {"no target: the highest", {{1, 5}, {2, 9}, {3, 7}}, 0, 2},
             {"not to be attacked: the current one is dropped", {{1, 100, true}, {2, 3}}, 1, 2},
             {"not to be attacked: never chosen", {{1, 10}, {2, 500, true}}, 1, 1},
             {"huge amounts do not wrap", {{1, kMax / 2}, {2, kMax}}, 1, 2},
             {"no target, everyone at 0: the last key", {{1, 0}, {2, 0}}, 0, 2},
         })
        EXPECT_EQ(ChooseThreatTarget(c.list, c.current), c.want) << c.name;
}

// Candidates without the flag are allies, those with it unattackable friends. An ally at 0.6 is
// healed even in a slot that would be the friend's, at 0.7 the two take turns, and from 0.8 up a
// friend below full health goes first.
TEST(NpcCombatDecisions, AHealerHelpsTheWeakestAndAlternatesWithUnattackableFriends) {
    struct Case {
        const char* name;
        std::vector<HealCandidate_t> friends;
        // Time is cut into slots of two seconds: 4 / 2 = 2 is even and gives the ally the heal, 2
        // / 2 = 1 is odd and gives it to the friend.
        int64_t seconds;
        uint64_t want;
        // Kept apart from the id because a target can be returned although nobody needs help: the
        // ally at 0.9 is chosen with false.
        bool needsHelp;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"an ally at 0.6 stays chosen", {{1, 0.6}, {2, 0.9, true}}, 2, 1, true},
             {"ally at 0.7, even 2-second slot: the ally", {{1, 0.7}, {2, 0.9, true}}, 4, 1, true},
             {"ally at 0.7, odd 2-second slot: the unattackable friend", {{1, 0.7}, {2, 0.9, true}}, 2, 2, true},
             {"allies at 0.8 or above: the unattackable friend", {{1, 0.8}, {2, 0.9, true}}, 0, 2, true},
             {"no unattackable friend below full: the weakest ally", {{1, 0.95}, {3, 0.9}, {2, 1.0, true}}, 0, 3, false},
             {"health 0 is never chosen", {{1, 0.0}, {2, 0.5}}, 0, 2, true},
             {"ties: the first found", {{4, 0.5}, {5, 0.5}}, 0, 4, true},
             {"nobody", {}, 0, 0, false},
         }) {
        const HealChoice_t choice = ChooseHealTarget(c.friends, c.seconds);
        EXPECT_EQ(choice.id, c.want) << c.name;
        EXPECT_EQ(choice.someoneNeedsHelp, c.needsHelp) << c.name;
    }
}

// Distances come in squared, so the limits are squares too. Home allows the radius plus 35, here 5
// + 35 = 40: 40.0 squared is 1600 and stays, 40.01 squared is about 1600.8 and drops everything. A
// target too far away costs the NPC just that target.
TEST(NpcCombatDecisions, TheLeashEndsFightsFarFromHomeOrTarget) {
    struct Case {
        const char* name;
        LeashInput_t in;
        ELeash want;
    };
    // Each case starts from an NPC that keeps fighting and changes what it is about, so a wrong
    // answer points at that one input. The parameter is auto because every lambda passed in has
    // its own type.
    auto with = [](auto change) {
        LeashInput_t in;
        in.leashRadius = 5;
        in.hasTarget = true;
        change(in);
        return in;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"close to home and target", with([](LeashInput_t&) {}), ELeash::Keep},
             {"no player in its chunk", with([](LeashInput_t& i) { i.playerPresent = false; }), ELeash::DropAll},
             {"not a valid target (giving up)", with([](LeashInput_t& i) { i.validTarget = false; }), ELeash::DropAll},
             {"lured beyond leash + 35", with([](LeashInput_t& i) { i.homeDistance2 = 40.01 * 40.01; }), ELeash::DropAll},
             {"at leash + 35", with([](LeashInput_t& i) { i.homeDistance2 = 40.0 * 40.0; }), ELeash::Keep},
             {"attackable NPCs have no leash",
              with([](LeashInput_t& i) { i.homeDistance2 = 1e6; i.attackableOrTargetable = true; }), ELeash::Keep},
             {"target 41 away", with([](LeashInput_t& i) { i.targetDistance2 = 41.0 * 41.0; }), ELeash::DropTarget},
             {"target 40 away", with([](LeashInput_t& i) { i.targetDistance2 = 40.0 * 40.0; }), ELeash::Keep},
             {"a follower whose leader rests",
              with([](LeashInput_t& i) { i.hasLeader = true; }), ELeash::DropAll},
             {"a follower that fights on its own",
              with([](LeashInput_t& i) { i.hasLeader = true; i.ownCombat = true; i.targetDistance2 = 1e4; }),
              ELeash::Keep},
         })
        EXPECT_EQ(DecideLeash(c.in), c.want) << c.name;
}

// The immunity mask blocks fear with 4, movement effects with 8 and silence with 2. A tick takes
// 50 from the flee time and stops at 0: 120 becomes 70, and 30 becomes 0 where an unsigned 30 - 50
// would wrap.
TEST(NpcCombatDecisions, CrowdControlRespectsImmunityAndFleeing) {
    // NaN > 0 is false while NaN != 0 is true, so the silence case fixes which way the test for a
    // set value has to go.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        uint32_t immunity;
        CrowdControlValues_t values;
        uint32_t fleeTime;
        bool hasPath;
        // Flags a case does not name are false and are compared as well, so an extra effect fails
        // the case.
        CrowdControl_t want;
        uint32_t fleeAfter;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"nothing", 0, {}, 0, false, {}, 0},
             {"feared", 0, {.fear = 1}, 0, false, {.feared = true}, 0},
             {"fear immunity", 4, {.fear = 1}, 0, false, {}, 0},
             {"fear through immunity", 4, {.fearIgnoringImmunity = 1}, 0, false, {.feared = true}, 0},
             {"rooted", 0, {.stunOrRoot = 1}, 0, false, {.stunned = true}, 0},
             {"root against movement immunity", 8, {.stunOrRoot = 1}, 0, false, {}, 0},
             {"a NaN value counts", 0, {.silence = nan}, 0, false, {.silenced = true}, 0},
             {"silence immunity", 2, {.silence = 1}, 0, false, {}, 0},
             {"fleeing loses a tick", 0, {}, 120, false, {.fleeing = true}, 70},
             {"fleeing ends at 0", 0, {}, 30, false, {.fleeing = true}, 0},
             {"fleeing along a path cannot cast", 0, {}, 500, true, {.fleeing = true, .silenced = true}, 450},
             {"stunned does not flee", 0, {.stunOrRoot = 1}, 500, false, {.stunned = true}, 500},
         }) {
        // The decision counts the flee time down through this variable, so it needs a copy that
        // can be changed. A stunned NPC does not use its time up: 500 stays 500.
        uint32_t flee = c.fleeTime;
        const CrowdControl_t got = DecideCrowdControl(c.immunity, c.values, flee, c.hasPath);
        EXPECT_EQ(got.feared, c.want.feared) << c.name;
        EXPECT_EQ(got.stunned, c.want.stunned) << c.name;
        EXPECT_EQ(got.fleeing, c.want.fleeing) << c.name;
        EXPECT_EQ(got.silenced, c.want.silenced) << c.name;
        EXPECT_EQ(flee, c.fleeAfter) << c.name;
    }
}

} // namespace
