/*
 * Runs one-line scripts against the script world's player and NPC and checks both what the combat
 * calls return and what they change on the characters. SetUp binds the names the scripts use; a
 * test hands a script to Call, which gives the returned values as one text with spaces between
 * them, and then reads the characters back. The helpers lock the characters' mutexes for their own
 * short reads and writes, and no test holds such a lock across a Call.
 */
#include <gtest/gtest.h>

#include "tests/game/scriptapi/ScriptWorld.h"

namespace {

class CombatFunctions : public ScriptWorld_f {
protected:
    // The base runs first, since npc and the player named below come from it.
    void SetUp() override {
        ScriptWorld_f::SetUp();
        NameCharacter("npc", npc);
        NameCharacter("me", Self());
        NameAbility("strike", 801); // 60 damage to a hostile target; cooldown 4000 ms
        Name("edge", SharedPointer<LuaContext::Object_t>(new LuaContext::TalentObject(Talent::GetTalent(901))));
    }
    // A fraction of full health, so the tests ask whether it fell below 1.0 and need not know the
    // NPC's health points.
    double NpcHealth() {
        LOCK lock(npc->GetMutex());
        return npc->HealthFraction;
    }
    void Heal() {
        LOCK lock(npc->GetMutex());
        npc->HealthFraction = 1.0;
    }
    // Both characters are locked because GetThreat reads the NPC's list and is handed the player
    // as well.
    int64_t Threat() {
        MULTILOCK both(npc->GetMutex(), PlayerAsPeer(*player).GetMutex());
        return npc->GetThreat(*Self());
    }
};

// By default the hit waits for the commit (a call that does not commit hits nothing); asked to,
// it lands during the call. The index and the option text are read as the script gives them.
TEST_F(CombatFunctions, ApplyAbilityDamageHitsAfterTheCommitOrAtOnce) {
    // `end` says whether the work queued by the call is committed or dropped; `hit` is whether the
    // NPC is below full health afterwards. A row may return "true" and still hit nothing.
    struct Case {
        const char* code;
        EEnd end;
        const char* result;
        bool hit;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"return ApplyAbilityDamage(strike, me, npc)", EEnd::Drop, "true", false},
             {"return ApplyAbilityDamage(strike, me, npc)", EEnd::Commit, "true", true},
             {"return ApplyAbilityDamage(strike, me, npc, 0, 'Immediately:true')", EEnd::Drop, "true", true},
             {"return ApplyAbilityDamage(strike, me, npc, '0', ' Immediately : 1 ; CheckAI')", EEnd::Drop, "true", true},
             // A key without a value reads as false: not at once.
             {"return ApplyAbilityDamage(strike, me, npc, 0, 'Immediately')", EEnd::Drop, "true", false},
             {"return ApplyAbilityDamage(strike, me, npc, 0, 'immediately:true')", EEnd::Drop, "true", false},
             // 1.9 is entry 1 and -1 entry 65535: the ability has neither, so nothing is hit.
             {"return ApplyAbilityDamage(strike, me, npc, 1.9)", EEnd::Commit, "true", false},
             {"return ApplyAbilityDamage(strike, me, npc, -1)", EEnd::Commit, "true", false},
             {"return ApplyAbilityDamage(strike, me, npc, 0/0)", EEnd::Commit, "true", true},
             {"return ApplyAbilityDamage(strike, me, npc, 'two')", EEnd::Commit, "false", false},
             {"return ApplyAbilityDamage(strike, me, npc, 0, {})", EEnd::Commit, "false", false},
             {"return ApplyAbilityDamage(strike, npc)", EEnd::Commit, "false", false},
             {"return ApplyAbilityDamage(me, strike, npc)", EEnd::Commit, "false", false},
             {"return ApplyAbilityDamage(strike, me, edge)", EEnd::Commit, "false", false},
         }) {
        // The rows share one NPC: without healing, the first hit would make the later rows look
        // like hits too.
        Heal();
        EXPECT_EQ(Call(c.code, c.end), c.result) << c.code;
        EXPECT_EQ(NpcHealth() < 1.0, c.hit) << c.code;
    }
}

TEST_F(CombatFunctions, CooldownsAreSetAndReadInTheSameCall) {
    struct Case {
        const char* code;
        const char* want;
    };
    // Set and get stand in one script, so the new value is visible before the call ends. The rows
    // also share the player's cooldown, which is why the 'abc' row first sets 700: a refused set
    // must leave 700 standing, not 0. Swapped arguments give "false" from the setter and 0 from
    // the getters, not an error.
    for (const Case& c : std::initializer_list<Case>{
             {"return SetCooldown(me, strike, 5000), GetCooldown(me, strike)", "true 5000"},
             // The runtime's unsigned conversion: to the nearest integer, halves to the even one.
             {"return SetCooldown(me, strike, 2.5), GetCooldown(me, strike)", "true 2"},
             {"return SetCooldown(me, strike, '3.5'), GetCooldown(me, strike)", "true 4"},
             {"return SetCooldown(me, strike, -20), GetCooldown(me, strike)", "true 0"},
             {"SetCooldown(me, strike, 700) return SetCooldown(me, strike, 'abc'), GetCooldown(me, strike)", "false 700"},
             {"return SetCooldown(npc, strike, 3000), GetCooldown(npc, strike)", "true 3000"},
             {"return SetCooldown(strike, me, 10)", "false"},
             {"return GetCooldown(strike, me), GetCooldown(me)", "0 0"},
             // No modifiers: the ability's own cooldown (note the order of the arguments).
             {"return GetAbilityCooldown(strike, me), GetAbilityCooldown(strike, npc)", "4000 4000"},
             {"return GetAbilityCooldown(me, strike)", "0"},
         })
        EXPECT_EQ(Call(c.code), c.want) << c.code;
}

TEST_F(CombatFunctions, OnlyAnNpcReportsItsCast) {
    {
        // The inner scope frees the NPC before the scripts run. With 1000 of 2000 remaining the
        // progress is 0.5, and the remaining 1000 comes back as the second value.
        LOCK lock(npc->GetMutex());
        npc->combat.CastAbility = AbilityLoader::GetAbility(801);
        npc->combat.CastAbilityID = 801;
        npc->combat.CastTime = 2000;
        npc->combat.CastRemaining = 1000;
    }
    EXPECT_EQ(Call("return GetCastProgress(npc, strike)"), "0.5 1000 false");
    EXPECT_EQ(Call("return GetCastProgress(me, strike)"), "") << "players report no cast";
    EXPECT_EQ(Call("return GetCastProgress(npc)"), "");
    // Taken after the last Call, to take the ability off the NPC again.
    LOCK lock(npc->GetMutex());
    npc->combat.CastAbility = {};
}

TEST_F(CombatFunctions, TalentValuesAreReadByTheRanksLowByte) {
    struct Case {
        const char* code;
        const char* want;
    };
    // 258 is 0x102; its low byte is 2, so it reads the value of rank 2, 2.5. The name is matched
    // with its case, and a rank, name or object that does not fit gives 0 rather than nil.
    for (const Case& c : std::initializer_list<Case>{
             {"return GetTalentValue(edge, 1, 'Bonus')", "1.5"},
             {"return GetTalentValue(edge, 258, 'Bonus')", "2.5"},
             {"return GetTalentValue(edge, '2', 'Bonus')", "2.5"},
             {"return GetTalentValue(edge, 3, 'Bonus')", "0"},
             {"return GetTalentValue(edge, 1, 'bonus')", "0"},
             {"return GetTalentValue(edge, 'x', 'Bonus')", "0"},
             {"return GetTalentValue(edge, 1)", "0"},
             {"return GetTalentValue(strike, 1, 'Bonus')", "0"},
         })
        EXPECT_EQ(Call(c.code), c.want) << c.code;
}

TEST_F(CombatFunctions, AddThreatPutsTheTwoIntoCombatAndNeverBelowZero) {
    // Threat adds up over the calls: 60, then '40' read as a number makes 100, then -100 brings it
    // back to 0.
    EXPECT_EQ(Call("return AddThreat(npc, me, 60)"), "true");
    EXPECT_EQ(Threat(), 60);
    EXPECT_EQ(Call("return AddThreat(npc, me, '40')"), "true");
    EXPECT_EQ(Threat(), 100);
    EXPECT_EQ(Call("return AddThreat(npc, me, -100)"), "true");
    EXPECT_EQ(Threat(), 0);
    // 2^70 is beyond int64_t, and 5 is already on the list, so both the conversion and the sum
    // have to stay in range.
    EXPECT_EQ(Call("AddThreat(npc, me, 5) return AddThreat(npc, me, 2^70)"), "true");
    EXPECT_EQ(Threat(), INT64_MAX) << "saturates rather than wrapping round";
    // Refused in turn: a player as the one who feels threat, a missing amount, an argument too
    // many, and text that is no number.
    for (const char* bad : {"return AddThreat(me, npc, 5)", "return AddThreat(npc, me)",
                            "return AddThreat(npc, me, 5, 6)", "return AddThreat(npc, me, 'lots')"})
        EXPECT_EQ(Call(bad), "false") << bad;

    // A friendly pair: nothing changes, and no combat starts.
    {
        // Both lists are emptied first, so that whatever is found after the call was put there by
        // it. The scope ends before the Call.
        MULTILOCK both(npc->GetMutex(), PlayerAsPeer(*player).GetMutex());
        npc->threat.clear();
        Self()->threat.clear();
        npc->VisibleFlags &= ~NPC_t::FlagBits::attitudeMask;
    }
    EXPECT_EQ(Call("return AddThreat(npc, me, 50)"), "false");
    MULTILOCK both(npc->GetMutex(), PlayerAsPeer(*player).GetMutex());
    // Emptiness is checked rather than an amount, so an entry worth 0 would show as well.
    EXPECT_TRUE(npc->threat.empty());
    EXPECT_TRUE(Self()->threat.empty());
}

} // namespace
