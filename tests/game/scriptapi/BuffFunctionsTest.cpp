#include <gtest/gtest.h>

#include "net/packets/CombatPackets.h"
#include "tests/game/scriptapi/ScriptWorld.h"
#include "world/characters/CharacterBuff.h"

namespace {

class BuffFunctions : public ScriptWorld_f {
protected:
    void SetUp() override {
        ScriptWorld_f::SetUp();
        NameCharacter("npc", npc);
        NameCharacter("me", Self());
        NameBuff("focus", 700); // three stacks, one instance for all causers
        NameBuff("mark", 701);  // three stacks, one instance per causer
        NameBuff("ward", 702);  // stores up to 1000 per level factor
        Name("quest", SharedPointer<LuaContext::Object_t>(new Lua::QuestIDObject(5, 6, 0)));
    }
    SharedPointer<CharacterBuff> Find(const SharedPointer<CharacterBase>& carrier, uint64_t buffId,
                                      const SharedPointer<CharacterBase>& causer) {
        LOCK lock(carrier->GetMutex());
        const SharedPointer<const Buff> buff = Buff::GetBuff(buffId);
        return Entity::GetBuff(SharedPointer<Entity>(carrier),
                               Entity::GetCauserKey(SharedPointer<Entity>(causer), *buff), buffId);
    }
    // The buff packets the player was sent since the last look.
    size_t BuffPacketsSent() {
        size_t count = 0;
        for (const auto& queue : InventoryTest::TakeSent(*player))
            for (const auto& packet : queue)
                count += dynamic_cast<NetworkPacketBuff*>(packet.get()) != nullptr;
        return count;
    }
};

TEST_F(BuffFunctions, AddBuffStackChoosesItsFormByTheSecondHandle) {
    // Short form with a quest: the target is its own causer and the quest is recorded.
    EXPECT_EQ(Call("return AddBuffStack(npc, focus, quest), GetBuffStacks(npc, focus)"), "true 1");
    SharedPointer<CharacterBuff> focus = Find(npc, 700, npc);
    ASSERT_TRUE(focus);
    {
        LOCK lock(npc->GetMutex());
        EXPECT_TRUE(focus->contributors.contains({5, 6}));
    }
    // Up to the definition's maximum, and no further; a shared buff is one instance for all.
    EXPECT_EQ(Call("AddBuffStack(npc, me, focus) AddBuffStack(npc, focus) return AddBuffStack(npc, focus), "
                   "GetBuffStacks(npc, focus), GetBuffStacks(npc, me, focus)"),
              "true 3 3");
    // A per-causer buff: one instance for each causer.
    EXPECT_EQ(Call("return AddBuffStack(npc, me, mark), AddBuffStack(npc, mark), GetBuffStacks(npc, me, mark), "
                   "GetBuffStacks(npc, mark)"),
              "true true 1 1");
    EXPECT_TRUE(Find(npc, 701, Self()));
    EXPECT_TRUE(Find(npc, 701, npc));

    struct Case {
        const char* code;
        const char* want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"return AddBuffStack(npc)", "false"},
             {"return AddBuffStack(npc, me)", "false"},          // two characters, no buff
             {"return AddBuffStack(focus, npc)", "false"},       // the buff first
             {"return AddBuffStack(npc, 'focus')", "false"},     // a name is no handle
             {"return AddBuffStack(npc, me, quest)", "false"},   // a quest where the buff goes
             {"return GetBuffStacks(npc, me)", "0"},
             {"return GetBuffStacks(npc, focus, focus)", "0"},
             {"return GetBuffStacks(npc, focus, 1)", "0"},
             {"return RemoveBuff(focus, npc)", "false"},
         })
        EXPECT_EQ(Call(c.code), c.want) << c.code;
}

TEST_F(BuffFunctions, AddBuffDamageFeedsTheStoredValueAndRecordsTheLevel) {
    // Damage a player causes is recorded at the player's level; a negative amount at the
    // target's own level, and it adds its magnitude all the same.
    EXPECT_EQ(Call("return AddBuffDamage(npc, me, ward, '25')"), "true");
    SharedPointer<CharacterBuff> ward = Find(npc, 702, Self());
    ASSERT_TRUE(ward);
    uint8_t playerLevel = 0, npcLevel = 0;
    {
        MULTILOCK both(npc->GetMutex(), PlayerAsPeer(*player).GetMutex());
        playerLevel = Self()->GetLevel(npc.get());
        npcLevel = npc->GetOwnLevel(nullptr);
        EXPECT_EQ(ward->GetStoredValueAndLevel(), (std::pair<double, uint8_t>{25.0, playerLevel}));
    }
    EXPECT_EQ(Call("return AddBuffDamage(npc, me, ward, -10)"), "true");
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(ward->GetStoredValueAndLevel(), (std::pair<double, uint8_t>{35.0, npcLevel}));
    }
    for (const char* bad : {"return AddBuffDamage(npc, me, ward, 'abc')", "return AddBuffDamage(npc, me, ward)",
                            "return AddBuffDamage(npc, ward, 0/0)", "return AddBuffDamage(npc, me, ward, 1, 2)",
                            "return AddBuffDamage(ward, me, npc, 5)"})
        EXPECT_EQ(Call(bad), "false") << bad;
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(ward->GetStoredValue(), 35.0) << "bad input changes nothing";
    }
    // The short form: the target is the causer; a new instance starts at the amount.
    EXPECT_EQ(Call("return AddBuffDamage(me, ward, 40)"), "true");
    SharedPointer<CharacterBuff> own = Find(Self(), 702, Self());
    ASSERT_TRUE(own);
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    EXPECT_EQ(own->GetStoredValue(), 40.0);
}

TEST_F(BuffFunctions, RemoveBuffTakesOffOnlyWhatTheCauserKeyHolds) {
    EXPECT_EQ(Call("return RemoveBuff(npc, focus)"), "false") << "absent";
    EXPECT_EQ(Call("AddBuffStack(npc, me, mark) return RemoveBuff(npc, mark), RemoveBuff(npc, me, mark), "
                   "GetBuffStacks(npc, me, mark)"),
              "false true 0");
    EXPECT_FALSE(Find(npc, 701, Self()));
}

// The changes are made during the call; only their announcement waits for the commit, and a call
// that does not commit announces nothing.
TEST_F(BuffFunctions, TheAnnouncementWaitsForTheCommit) {
    BuffPacketsSent();
    EXPECT_EQ(Call("return AddBuffStack(me, focus)", EEnd::Drop), "true");
    EXPECT_TRUE(Find(Self(), 700, Self())) << "the buff stays";
    EXPECT_EQ(BuffPacketsSent(), 0u);
    EXPECT_EQ(Call("return AddBuffStack(me, focus)"), "true");
    EXPECT_EQ(BuffPacketsSent(), 1u);
    EXPECT_EQ(Call("return RemoveBuff(me, focus)"), "true");
    EXPECT_EQ(BuffPacketsSent(), 1u) << "the removal is announced too";
}

} // namespace
