/*
 * Tests how an NPC picks a target, in three stages: reading the filters and the ordering from XML,
 * deciding whether a candidate passes, and sorting those that do. Candidates are described by
 * plain facts and not by live game objects, so the rules run without a world. Parsing needs the
 * named buffs to be loaded first, while the later stages build their targets by hand. The sort
 * works on a type of the caller's choice and reaches its data through three functions.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "tests/rules/RulesTestSupport.h"

namespace {

using Facts = NpcAbility_t::CandidateFacts_t;
using Kind = Facts::EKind;

// Leaves the buff stacks empty; the tests that need them fill them in afterwards.
Facts MakeFacts(Kind kind, bool hasRole = false, std::string role = "", bool ranged = false, bool follower = false,
                bool master = false) {
    Facts facts;
    facts.kind = kind;
    facts.hasRole = hasRole;
    facts.role = std::move(role);
    facts.ranged = ranged;
    facts.follower = follower;
    facts.isCastersMaster = master;
    return facts;
}

// The parser writes into a target that already holds the defaults, so whatever the XML leaves out
// keeps them. The name of the ordering attribute is passed in, which is why Other="MinHealth" in
// the next test has no effect.
NpcAbility_t::Target_t Parse(const char* xml) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml));
    NpcAbility_t::Target_t target;
    NpcAbility_t::ParseTarget(target, document.first_child(), "SelectBy");
    return target;
}

TEST(NpcAbilityTarget, ParseReadsOrderingAndFilters) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(R"(<buff ID="3" Name="Mark" Type="Default"/><buff ID="4" Name="Ward" Type="Default"/>)"));
    NpcAbility_t::Target_t target = Parse(R"(<target SelectBy="FarthestDistance" Other="MinHealth">
        <filterConflictingBuff Name="Mark" Name="Nobody"/><requireBuff Name="Ward" Stacks="2"/>
        <requireBuff Name="Ward" Stacks="5"/><requireBuff Name="Nobody"/>
        <filterAllowedRole Name="Tank" Name="Healer"/><preferRole Name="Healer"/><excludeRole Name="Pet"/>
        <excludeFollowers/><onlyFollowers/><excludeMelee/><preferRanged/><sortByDoNotHeal/><filterDoNotAttack/>
        </target>)");
    EXPECT_EQ(target.selectBy, NpcAbility_t::ESelectBy::FarthestDistance);
    // One element may repeat Name, and each of them is read: Mark is found, while Nobody is
    // unknown and left out. The roles below are collected the same way, but they are plain text
    // and need no lookup.
    EXPECT_EQ(target.conflictingBuffs, std::set<uint64_t>{3});
    // The first requirement for a buff wins, so Ward stays at 2 stacks and not 5. The requirement
    // for the unknown buff disappears.
    EXPECT_EQ(target.requiredBuffs, (std::map<uint64_t, uint32_t>{{4, 2}}));
    EXPECT_EQ(target.allowedRoles, (std::set<std::string>{"Healer", "Tank"}));
    EXPECT_EQ(target.preferredRoles, std::set<std::string>{"Healer"});
    EXPECT_EQ(target.excludedRoles, std::set<std::string>{"Pet"});
    // Both follower elements set the same field, so the later one decides.
    EXPECT_EQ(target.followers, NpcAbility_t::EFollowers::OnlyFollowers);
    EXPECT_FALSE(target.allowMelee);
    EXPECT_TRUE(target.allowRanged && target.preferRanged && !target.preferMelee);
    // The two marked flags come from sortByDoNotHeal and filterDoNotAttack.
    EXPECT_TRUE(target.sortByMarked && target.filterMarked && !target.filterMaster);
    EXPECT_EQ(Parse(R"(<target SelectBy="Loudest"/>)").selectBy, NpcAbility_t::ESelectBy::Threat);
}

TEST(NpcAbilityTarget, CandidateTest) {
    NpcAbility_t::Target_t open;
    NpcAbility_t::Target_t roles;
    roles.allowedRoles = {"Tank"};
    roles.allowRanged = false;
    NpcAbility_t::Target_t followersOnly;
    followersOnly.followers = NpcAbility_t::EFollowers::OnlyFollowers;
    NpcAbility_t::Target_t noFollowers;
    noFollowers.followers = NpcAbility_t::EFollowers::ExcludeFollowers;
    NpcAbility_t::Target_t master;
    master.filterMaster = true;
    master.filterMarked = true;
    NpcAbility_t::Target_t buffs;
    buffs.conflictingBuffs = {9};
    // Maps a buff id to the number of stacks it must have at least, here 3 of buff 4.
    buffs.requiredBuffs = {{4, 3}};

    Facts tankPlayer = MakeFacts(Kind::Player, true, "Tank");
    Facts rangedTank = MakeFacts(Kind::Player, true, "Tank", true);
    Facts unarmed = MakeFacts(Kind::Player);
    Facts follower = MakeFacts(Kind::Npc, true, "Pet", false, true);
    Facts vehicle = MakeFacts(Kind::Vehicle);
    Facts ownMaster = MakeFacts(Kind::Npc, false, "", false, false, true);
    Facts twoCausers = MakeFacts(Kind::Other);
    // Two entries for the same buff, as two causers would leave them. Neither reaches 3 alone, but
    // 2 + 1 does.
    twoCausers.buffStacks = {{4, 2}, {4, 1}};
    Facts tooFew = MakeFacts(Kind::Other);
    tooFew.buffStacks = {{4, 2}};
    // Copied from the candidate that passes, so that buff 9 is the only possible reason for the
    // refusal.
    Facts conflicting = twoCausers;
    conflicting.buffStacks.push_back({9, 1});
    struct Case {
        const char* what;
        // The cases hold references, so the targets and facts have to be named variables that live
        // as long as the table; a temporary would be gone before the loop runs.
        const NpcAbility_t::Target_t& target;
        const Facts& candidate;
        bool marked;
        bool valid;
    };
    // Each refused case is meant to fail for one reason. A candidate without role information is
    // refused as soon as roles are required, and players and vehicles never count as followers.
    // The mark is passed separately from the facts, so the same master is refused with it and
    // accepted without it.
    const Case cases[] = {
        {"no filters", open, unarmed, true, true},
        {"allowed role", roles, tankPlayer, false, true},
        {"ranged refused", roles, rangedTank, false, false},
        {"no role information with role filters", roles, unarmed, false, false},
        {"role not allowed", roles, follower, false, false},
        {"a player is no follower", followersOnly, tankPlayer, false, false},
        {"follower wanted", followersOnly, follower, false, true},
        {"vehicle is no follower", followersOnly, vehicle, false, false},
        {"follower excluded", noFollowers, follower, false, false},
        {"marked and filtered", master, ownMaster, true, false},
        {"only the master", master, ownMaster, false, true},
        {"not the master", master, tankPlayer, false, false},
        {"stacks of several causers add up", buffs, twoCausers, false, true},
        {"too few stacks", buffs, tooFew, false, false},
        {"conflicting buff", buffs, conflicting, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NpcAbility_t::IsValidTarget(c.target, c.candidate, c.marked), c.valid) << c.what;

    NpcAbility_t::Target_t prefer;
    prefer.preferredRoles = {"Tank"};
    prefer.preferRanged = true;
    // Each preference that is met counts one: role and range give 2, the role alone gives 1. The
    // vehicle gets 0 although it has the role and is ranged, so its kind rules out any preference.
    EXPECT_EQ(NpcAbility_t::GetTargetPreference(prefer, rangedTank), 2);
    EXPECT_EQ(NpcAbility_t::GetTargetPreference(prefer, tankPlayer), 1);
    EXPECT_EQ(NpcAbility_t::GetTargetPreference(prefer, unarmed), 0);
    EXPECT_EQ(NpcAbility_t::GetTargetPreference(prefer, MakeFacts(Kind::Vehicle, true, "Tank", true)), 0);
}

struct Candidate {
    int name;
    double distance;
    bool marked;
    int64_t preference;
};

// Takes the items by value because the sort works in place, and one list is reused for several
// orders. Only the names are returned, which keeps the expected results short.
std::vector<int> Order(const NpcAbility_t::Target_t& target, std::vector<Candidate> items) {
    NpcAbility_t::SortCandidates(
        target, items, [](const Candidate& c) { return c.marked; }, [](const Candidate& c) { return c.preference; },
        [](const Candidate& c) { return c.distance; });
    std::vector<int> names;
    for (const Candidate& c : items)
        names.push_back(c.name);
    return names;
}

TEST(NpcAbilityTarget, OrderByMarkThenPreferenceThenKey) {
    NpcAbility_t::Target_t closest;
    closest.selectBy = NpcAbility_t::ESelectBy::ClosestDistance;
    const std::vector<Candidate> items = {{1, 4.0, false, 0}, {2, 1.0, true, 0}, {3, 9.0, false, 1}, {4, 2.0, false, 0}};
    // The preferred 3 leads although it is farthest away at 9. The rest follow by distance: 1 for
    // name 2, 2 for name 4, 4 for name 1.
    EXPECT_EQ(Order(closest, items), (std::vector<int>{3, 2, 4, 1}));
    closest.sortByMarked = true;
    // The marked 2 now goes to the end although it is closest; the others keep their order.
    EXPECT_EQ(Order(closest, items), (std::vector<int>{3, 4, 1, 2}));
    NpcAbility_t::Target_t farthest;
    farthest.selectBy = NpcAbility_t::ESelectBy::FarthestDistance;
    // Marks are not considered here. Name 2 is last simply because its distance of 1 is the
    // smallest.
    EXPECT_EQ(Order(farthest, items), (std::vector<int>{3, 1, 4, 2}));
    // Random draws an order, then keeps only the first two steps: the preferred one leads.
    NpcAbility_t::Target_t random;
    random.selectBy = NpcAbility_t::ESelectBy::Random;
    random.sortByMarked = true;
    std::vector<int> shuffled = Order(random, items);
    ASSERT_EQ(shuffled.size(), 4u);
    // The two in the middle tie in both steps and may come in either order, so only the ends are
    // tested: the preferred one first and the marked one last.
    EXPECT_EQ(shuffled.front(), 3);
    EXPECT_EQ(shuffled.back(), 2);
}

} // namespace
