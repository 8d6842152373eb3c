/*
 * Checks how damage entries are read from XML, which points their areas cover and which variables
 * their formulas may name. Most tests hand a small element to a helper that parses it and returns
 * the entry, or null when the element builds none. The area tests then ask such an entry about
 * single points, with values placed just inside and just outside each limit. The variable test
 * compiles formulas directly and evaluates them against a host that answers with coded numbers.
 * Buffs and talents that a text names have to be loaded before it is parsed or compiled, because
 * names are looked up among the loaded ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <pugixml.hpp>

#include "core/Host.h"
#include "tests/rules/RulesTestSupport.h"

namespace {

// Parse fills the entry through a reference and leaves it null when the element builds nothing, so
// a caller has to check before using it. The XML document ends with this function, so the entry
// must not keep pointers into it. The owner is the name that error messages carry.
std::unique_ptr<AbilityDamage> ParseEntry(const std::string& xml, const std::string& owner = "Owner") {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    std::unique_ptr<AbilityDamage> entry;
    AbilityDamage::Parse(document.first_child(), entry, owner);
    return entry;
}

// A null entry and an entry of another class both come back as null. The pointer is borrowed, so
// the unique_ptr has to outlive it.
template <class T> const T* As(const std::unique_ptr<AbilityDamage>& entry) {
    return dynamic_cast<const T*>(entry.get());
}

TEST(AbilityDamageParse, TypeSelectsTheClass) {
    RulesData_f data;
    struct Case {
        const char* type;
        const char* kind; // "" builds nothing
    };
    // Two types share the single class. "Chain" and "Star" build nothing, just as the unknown word
    // "Sideways" does, so a list of entries can end up shorter than its XML.
    const Case cases[] = {{"Single", "single"}, {"Self", "single"}, {"Surrounding", "surrounding"},
                          {"Cone", "cone"},     {"Beam", "beam"},   {"Chain", ""},
                          {"Star", ""},         {"Sideways", ""}};
    for (const Case& c : cases) {
        auto entry = ParseEntry(std::string(R"(<damage Amount="3" Type=")") + c.type + R"("/>)");
        // The null check comes first to tell "no entry" from an entry of some other class, which
        // ends as "?" and matches no expected kind.
        std::string kind = !entry                                      ? ""
                           : As<AbilityDamageSingle>(entry)            ? "single"
                           : As<AbilityDamageSurrounding>(entry)       ? "surrounding"
                           : As<AbilityDamageCone>(entry)              ? "cone"
                           : As<AbilityDamageBeam>(entry)              ? "beam"
                                                                       : "?";
        EXPECT_EQ(kind, c.kind) << c.type;
    }
    EXPECT_FALSE(ParseEntry(R"(<damage Amount="3"/>)"));
}

TEST(AbilityDamageParse, AttributesToFields) {
    RulesData_f data;
    // The buff is loaded before the parse so that "Slow" can lead to buff 3. "Unknown" names no
    // loaded buff, and its reference locks to nothing.
    ASSERT_TRUE(data.LoadBuffs(R"(<buff ID="3" Name="Slow" Type="Default"/>)"));
    auto single = ParseEntry(R"(<damage Type="Self" MaxAmount="9" Amount="4" MinAmount="1" ReviveHealthPercent="40"
        TriggerFlags="1F" Buff="Slow" SelfBuff="Unknown" AllowChannelingWhileMoving="1" ChannelingMovementSpeed="0.5"
        Attitude="Friendly" Time="Channeled" Probability="0.3" MaxDistance="4" BuffStacks="2">
        <terraineffect ID="8" Offset="1.5,2"/><terraineffect Offset="1,1,1"/>
        </damage>)");
    ASSERT_TRUE(single);
    // A plain Amount is kept as minAmount with maxAmount empty. It beats the MaxAmount of 9
    // written before it and the MinAmount of 1 written after it, so the value is 4.
    ASSERT_TRUE(single->minAmount);
    EXPECT_FALSE(single->maxAmount); // "Amount" wins whatever the order
    // A constant formula reads no variables, so it can be evaluated without a context.
    EXPECT_EQ(single->minAmount->Evaluate(nullptr), 4.0);
    EXPECT_EQ(single->reviveShare, 0.4);
    EXPECT_TRUE(single->HasSpecialValue());
    // The flags are read as hexadecimal: 1F is 16 + 15 = 31.
    EXPECT_EQ(single->triggerFlags, 31u);
    EXPECT_EQ(single->buff.Lock(), Buff::GetBuff(3));
    EXPECT_FALSE(single->selfBuff.Lock());
    // Attributes apply in the order written. The allow switch comes first here and the explicit
    // 0.5 then replaces its speed; in the surrounding entry below the switch comes last and leaves
    // 0.25.
    EXPECT_EQ(single->channelingMovementSpeed, 0.5);
    EXPECT_EQ(single->attitude, AbilityDamage::EAttitude::Friendly);
    EXPECT_EQ(single->time, AbilityDamage::ETime::Channeled);
    EXPECT_EQ(single->probability, 0.3);
    EXPECT_EQ(single->buffStacks, 2u);
    // The second element has no ID and is dropped. The first gives two of three coordinates, and
    // the third becomes 0.
    ASSERT_EQ(single->terrainEffects.size(), 1u);
    EXPECT_EQ(single->terrainEffects[0].id, 8u);
    EXPECT_EQ(single->terrainEffects[0].offset, (VECTOR3<double>{1.5, 2.0, 0.0}));
    EXPECT_FALSE(single->NeedsDirection());
    EXPECT_TRUE(single->IsDirected());
    // MaxDistance does not limit this radius: it is infinite although the entry gives a distance
    // of 4.
    EXPECT_TRUE(std::isinf(single->GetEffectiveRadius()));

    struct Share {
        const char* text;
        double share;
    };
    // The share is held within 0 and 1. NaN needs care of its own, because it compares false with
    // both bounds and would pass through an ordinary clamp.
    for (const Share& s : {Share{"150", 1.0}, Share{"-20", 0.0}, Share{"nan", 0.0}}) {
        auto entry = ParseEntry(std::string(R"(<damage Type="Single" ReviveHealthPercent=")") + s.text + R"("/>)");
        EXPECT_EQ(entry->reviveShare, s.share) << s.text;
    }

    auto surrounding = ParseEntry(R"(<damage Type="Surrounding" Radius="3" MinRadius="-3" Collision="false"
        ChannelingMovementSpeed="0.5" AllowChannelingWhileMoving="1" MaxTargets="4" SelectTargetsBy="Threat">
        <sortByDoNotAttack/></damage>)");
    const auto* area = As<AbilityDamageSurrounding>(surrounding);
    ASSERT_NE(area, nullptr);
    // A negative inner radius is raised to 0.
    EXPECT_EQ(area->minRadius, 0.0);
    EXPECT_TRUE(area->ignoreCollision);
    EXPECT_EQ(area->channelingMovementSpeed, 0.25);
    EXPECT_EQ(area->maxTargets, 4u);
    EXPECT_EQ(area->targetSelection.selectBy, NpcAbility_t::ESelectBy::Threat);
    EXPECT_TRUE(area->HasTargetSelection());
    EXPECT_FALSE(area->HasSpecialValue());
    // The effective radius is the given one less 0.05: 3 gives 2.95 here and the beam's 10 gives
    // 9.95 below. The cone's 0.02 would fall to -0.03 and is held at 0.
    EXPECT_DOUBLE_EQ(area->GetEffectiveRadius(), 2.95);

    auto cone = ParseEntry(R"(<damage Type="Cone" Angle="90" AngleOffset="180" Radius="0.02"><ai>
        <moveAway Attitude="Hostile"><role>Healer</role></moveAway></ai></damage>)");
    const auto* c = As<AbilityDamageCone>(cone);
    ASSERT_NE(c, nullptr);
    // Degrees become radians. The tolerance is wider than on the next check because the expected
    // 1.5708 is itself rounded to four decimals.
    EXPECT_NEAR(c->angle, 1.5708, 1e-4);
    EXPECT_NEAR(c->angleOffset, M_PI, 1e-12);
    EXPECT_FALSE(c->ignoreCollision);
    // With no selection given the choice falls back to the closest distance, and
    // HasTargetSelection tells that default from an explicit choice.
    EXPECT_EQ(c->targetSelection.selectBy, NpcAbility_t::ESelectBy::ClosestDistance);
    EXPECT_FALSE(c->HasTargetSelection());
    EXPECT_EQ(c->GetEffectiveRadius(), 0.0);
    EXPECT_TRUE(c->aiHints.moveAway.given);
    EXPECT_EQ(c->aiHints.moveAway.attitude, AbilityDamageAmount_t::EAttitude::Hostile);
    EXPECT_EQ(c->aiHints.moveAway.roles, (std::vector<std::string>{"Healer"}));

    auto beam = ParseEntry(R"(<damage Type="Beam" BeamLength="10"/>)");
    EXPECT_DOUBLE_EQ(beam->GetEffectiveRadius(), 9.95);
    EXPECT_TRUE(beam->IsDirected() && beam->NeedsDirection());
}

TEST(AbilityDamageParse, FormulasThatDoNotCompileAreReportedWithTheOwner) {
    RulesData_f data;
    LogWatch log(LOGFILE_INITIALIZATION);
    // The formulas fail for different reasons: an unknown variable, an open bracket, a lone
    // operator, and a variable that is accepted only in amounts but stands in the delay. Each
    // failure leaves just its own field null, and the entry is still built.
    auto entry = ParseEntry(R"(<damage Type="Single" MinAmount="{Self:Mana()}" MaxAmount="(" Amount="+"
        DelayMs="{NumTargetsHit()}" Duration="{Nope}" NumTicks="2"/>)",
                            "Buff:12");
    ASSERT_TRUE(entry);
    EXPECT_EQ(log.Lines(), "[ERROR]: Invalid formula for min damage amount in ability \"Buff:12\".\n"
                           "[ERROR]: Invalid formula for max damage amount in ability \"Buff:12\".\n"
                           "[ERROR]: Invalid formula for damage amount in ability \"Buff:12\".\n"
                           "[ERROR]: Invalid formula for delay in ability \"Buff:12\".\n");
    EXPECT_FALSE(entry->minAmount || entry->maxAmount || entry->delayFormula || entry->durationFormula);
    EXPECT_TRUE(entry->tickCountFormula);
}

TEST(AbilityDamageArea, SphereAndConeTests) {
    RulesData_f data;
    auto sphere = ParseEntry(R"(<damage Type="Surrounding" Radius="3" MinRadius="1"/>)");
    auto cone = ParseEntry(R"(<damage Type="Cone" Radius="3" Angle="45" AngleOffset="90"/>)");
    // The origin is away from zero so that a test which forgot to subtract it would fail. The
    // cone's AngleOffset of 90 does not turn its axis here: the point at z 3.9, straight along
    // forward, is inside.
    const VECTOR3<double> origin{1, 1, 1}, forward{0, 0, 1};
    struct Case {
        VECTOR3<double> point;
        bool inSphere, inCone;
    };
    // The two diagonal points lie sqrt(2² + 2.1²) = 2.9 from the origin, inside the radius of 3,
    // so for the cone only the angle decides. The Angle of 45 is measured from the axis to the
    // edge, not across the whole cone.
    const Case cases[] = {
        {{1, 1, 1}, true, true},        // the apex is inside the cone; no min radius here
        {{1, 1, 4}, false, false},      // exactly at R is outside
        {{1, 1, 3.9}, true, true},
        {{1, 3.5, 1}, true, false},     // straight up: 90 degrees off the cone's axis
        {{1 + 2, 1, 1 + 2.1}, true, true},  // about 44 degrees off: inside the 45 degree cone
        {{1 + 2.1, 1, 1 + 2}, true, false}, // about 46 degrees off
        {{1, 1, -1}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sphere->IsInArea(origin, c.point, forward, {}, {}), c.inSphere) << c.point.x << "," << c.point.y << "," << c.point.z;
        EXPECT_EQ(cone->IsInArea(origin, c.point, forward, {}, {}), c.inCone) << c.point.x << "," << c.point.y << "," << c.point.z;
    }
}

// A beam reaches a character only where its ray, leaving the caster at weapon height, meets the
// character's box widened by the beam's radius within the beam's length: range alone is not enough.
TEST(AbilityDamageArea, BeamTestsTheRayAgainstTheWidenedBox) {
    RulesData_f data;
    auto beam = ParseEntry(R"(<damage Type="Beam" BeamLength="10" BeamRadius="0.5"/>)");
    // The target's 0.4 is half a width. Widened by the beam radius of 0.5 the box reaches 0.9 to
    // each side, which is why x = 0.8 is hit and x = 0.95 is not.
    const VECTOR3<double> origin{0, 0, 0}, forward{0, 0, 1}, caster{0.4, 0.9, 0.4}, target{0.4, 0.9, 0.4};
    struct Case {
        const char* what;
        VECTOR3<double> at;
        bool in;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"straight ahead", {0, 0, 5}, true},
             {"beyond the length", {0, 0, 10.5}, false},
             {"in range but beside the ray", {3, 0, 5}, false},
             {"beside, within box and radius", {0.8, 0, 5}, true},
             {"beside, just out of the widened box", {0.95, 0, 5}, false},
             {"behind the caster", {0, 0, -5}, false},
             {"far below the ray", {0, -5, 5}, false},
         })
        EXPECT_EQ(beam->IsInArea(origin, c.at, forward, caster, target), c.in) << c.what;
}

// Answers each variable with a number that tells which one was read.
struct RecordingVariables final : AbilityDamageVariableHost {
    double GetHealth(AbilityDamage::Context_t&, ESubject subject) override { return 100 + int(subject); }
    double GetDistance(AbilityDamage::Context_t&, ESubject subject) override { return 200 + int(subject); }
    double GetBuffValue(AbilityDamage::Context_t&, ESubject subject, uint64_t buffId, EBuffValue value) override {
        // For buff 4 the result 4021 splits into 4 * 1000, subject 2 (HitTarget) and value 1
        // (stored value). The digits stay apart because both enums count in single digits here.
        return 1000 * double(buffId) + 10 * int(subject) + int(value);
    }
    double GetTalentValue(AbilityDamage::Context_t&, uint64_t talentId, const std::string& valueName) override {
        // The length of the value name tells which name arrived: talent 9 with "Crit" gives 5000 +
        // 9 + 4 = 5013. A rank is asked for with an empty name and gives 5009.5.
        return 5000 + double(talentId) + (valueName.empty() ? 0.5 : double(valueName.size()));
    }
    double GetTargetsHit(AbilityDamage::Context_t&) override { return 7; }
};

TEST(AbilityDamageVariables, RecognisedNamesAndWhatTheyRead) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(R"(<buff ID="4" Name="Ember" Type="Default"/>)"));
    ASSERT_TRUE(data.LoadTalents(R"(<talent ID="9" Name="Keen"/>)"));
    RecordingVariables variables;
    // The host is declared after the variables it refers to, so it is destroyed before them.
    ScopedHost<AbilityDamageVariableHost> host(variables);
    struct Case {
        const char* name;
        bool amount;   // compiled as an amount formula
        bool known;
        double value;
    };
    // An unknown buff still compiles and reads 0, while an unknown talent makes the whole formula
    // fail. The caster has no distance to itself, and talents are read from the caster only.
    const Case cases[] = {
        {"Self:Health()", false, true, 100},
        {"AbilityTarget:Health()", false, true, 101},
        {"HitTarget:Health()x", false, true, 102}, // an ending is matched over its own length
        {"Self:Distance()", false, false, 0},
        {"AbilityTarget:Distance()", false, true, 201},
        {"HitTarget:Distance()", false, true, 202},
        {"Self:Buff:Ember:GetNumStacks()", false, true, 4002},
        {"HitTarget:Buff:Ember:GetStoredValue()", false, true, 4021},
        {"AbilityTarget:Buff:Ember:GetRemainingDamage()", false, true, 4010},
        {"Self:Buff:Nobody:GetNumStacks()", false, true, 0}, // unknown buff: always 0
        {"Self:Buff:Ember", false, false, 0},
        {"Self:Buff:Ember:GetSomething()", false, false, 0},
        {R"(Self:TalentValue("Keen", 'Crit'))", false, true, 5013},
        {R"(Self:TalentRank("Keen"))", false, true, 5009.5},
        {R"(Self:TalentValue("Keen"))", false, false, 0},
        {R"(Self:TalentRank("Blunt"))", false, false, 0},
        {R"(HitTarget:TalentRank("Keen"))", false, false, 0},
        {"NumTargetsHit()", false, false, 0},
        {"NumTargetsHit()", true, true, 7},
        {"Mana()", true, false, 0},
    };
    for (const Case& c : cases) {
        auto formula = AbilityDamage::CompileFormula(std::string("{") + c.name + "}", c.amount);
        EXPECT_EQ(formula != nullptr, c.known) << c.name;
        if (!formula)
            continue;
        // The variables only hand the context on to the host, which ignores it here.
        alignas(16) unsigned char storage[16] = {};
        EXPECT_EQ(formula->Evaluate(reinterpret_cast<AbilityDamage::Context_t*>(storage)), c.value) << c.name;
    }
}

} // namespace
