/*
 * Feeds small XML fragments to ReadPositioningRules and checks the rules that come out, then
 * checks which rule SelectPositioningRule picks from such a set. The tests rely on each rule
 * having a default mode and formula plus overrides by role, and on attitude and control deciding
 * which of the hostile, friendly and followers rules applies.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "rules/PositioningRules.h"

namespace {

// The document is gone once this returns, so the callers look at rules that outlive the XML they
// were read from.
PositioningRules_t Read(const char* xml, double distance = 128) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml)) << xml;
    PositioningRules_t rules;
    ReadPositioningRules(rules, document.child("ai"), distance);
    return rules;
}

// A rule without a formula yields -1, which no expected value here equals, so a missing formula
// fails the comparison instead of crashing.
double At(const PositioningRule_t::Formula_t& formula, double distance) {
    return formula ? formula->Evaluate(nullptr, &distance) : -1;
}

TEST(PositioningRules, ChildrenSetDefaultsOrRoleOverridesOfTheAttitudesTheyName) {
    // A moveAway without attributes: hostile only, the default formula over the given distance.
    PositioningRules_t away = Read("<ai><moveAway/></ai>");
    EXPECT_EQ(away.hostile.mode, PositioningRule_t::MoveAway);
    EXPECT_DOUBLE_EQ(At(away.hostile.formula, 64), 0.75) << "1-(64/128)^2";
    EXPECT_EQ(away.friendly.mode, PositioningRule_t::None);
    EXPECT_EQ(away.followers.mode, PositioningRule_t::None);
    EXPECT_FALSE(away.allowMovingThrough);
    // 1-(5/10)^2 is 0.75 again; a fixed 128 would give about 0.998.
    EXPECT_DOUBLE_EQ(At(Read("<ai><moveAway/></ai>", 10).hostile.formula, 5), 0.75) << "the reader's own distance";

    // Roles for all attitudes leave the defaults alone.
    PositioningRules_t roles =
        Read(R"(<ai><moveOut Attitude="All"><role>Tank</role><role>Healing</role></moveOut></ai>)");
    for (const PositioningRule_t* rule : {&roles.hostile, &roles.friendly}) {
        EXPECT_EQ(rule->mode, PositioningRule_t::None);
        ASSERT_EQ(rule->roles.size(), 2u);
        EXPECT_EQ(rule->roles.at("Tank").first, PositioningRule_t::MoveOut);
        EXPECT_EQ(rule->roles.at("Healing").first, PositioningRule_t::MoveOut);
    }
    // "All" covers hostile and friendly; followers need IncludeFollowers.
    EXPECT_TRUE(roles.followers.roles.empty());

    // A formula that does not compile falls back to the default; one that does is kept.
    EXPECT_DOUBLE_EQ(At(Read(R"(<ai><moveAway MinimizeFunction="{Nope}+"/></ai>)").hostile.formula, 64), 0.75);
    // 3*2 is 6, where the default formula would give just under 1.
    EXPECT_DOUBLE_EQ(At(Read(R"(<ai><moveAway MinimizeFunction="{Distance}*2"/></ai>)").hostile.formula, 3), 6);

    // An unknown attitude word changes nothing; followers only when asked; later children win.
    PositioningRules_t mixed = Read(R"(<ai><moveIn Attitude="Neutral"/><allowMovingThrough/>
        <moveIn Attitude="Friendly" IncludeFollowers="1"/><moveOut Attitude="Friendly"/></ai>)");
    EXPECT_EQ(mixed.hostile.mode, PositioningRule_t::None);
    EXPECT_EQ(mixed.friendly.mode, PositioningRule_t::MoveOut);
    // The later moveOut has no IncludeFollowers, so it replaces the friendly mode and leaves the
    // followers with the earlier moveIn.
    EXPECT_EQ(mixed.followers.mode, PositioningRule_t::MoveIn);
    EXPECT_TRUE(mixed.allowMovingThrough);
}

TEST(PositioningRules, SelectionByAttitudeControllerAndRole) {
    PositioningRules_t rules = Read(R"(<ai><moveOut Attitude="Hostile"/><moveIn Attitude="Friendly"/>
        <moveAway Attitude="Hostile" IncludeFollowers="1"><role>Healing</role></moveAway></ai>)");
    // The Healing child gives followers a role override, not a default mode. Setting the mode here
    // fixes what a controlled character without that role must get.
    rules.followers.mode = PositioningRule_t::None;
    struct Case {
        const char* what;
        std::optional<int32_t> attitude;
        bool controlled;
        const char* role;
        int32_t mode;
    };
    // The role is looked up within the rule already chosen, so Healing matters for hostile and
    // followers but not for friendly.
    for (const Case& c : std::initializer_list<Case>{
             {"friend of the owner", 0, false, "", PositioningRule_t::MoveIn},
             {"neutral counts as hostile", 1, false, "", PositioningRule_t::MoveOut},
             {"hostile", 2, false, "", PositioningRule_t::MoveOut},
             {"no owner: hostile rule", std::nullopt, false, "", PositioningRule_t::MoveOut},
             {"no owner, controlled: followers", std::nullopt, true, "", PositioningRule_t::None},
             {"hostile healer: its role's override", 2, false, "Healing", PositioningRule_t::MoveAway},
             {"a follower healer", 2, true, "Healing", PositioningRule_t::MoveAway},
             {"a friendly healer has no override", 0, false, "Healing", PositioningRule_t::MoveIn},
         })
        EXPECT_EQ(SelectPositioningRule(rules, c.attitude, c.controlled, c.role).first, c.mode) << c.what;
}

} // namespace
