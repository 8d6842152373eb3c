// The quest share of hits and kills dealt through the combat rules as the server installs them,
// with the quest runtime installed: a confront objective takes the hit that brings its NPC down
// to its share of health, a kill objective the killing hit.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "core/Mutex.h"
#include "game/combat/CombatInstall.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/QuestRegistry.h"
#include "quests/GeneratedQuest.h"
#include "game/quests/Quest.h"
#include "quests/PlayerQuestState.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "tests/world/npcs/ai/NpcHits.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

// Resets the quest registry before and after each test, so a definition filed by one test is not
// left for the next. The base fixture runs first in both directions; at teardown the registry is
// reset only once the base has finished.
class NpcQuestCredit_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        QuestRegistry::ResetForTests();
    }
    void TearDown() override {
        NpcAiTick_f::TearDown();
        QuestRegistry::ResetForTests();
    }

    /// A quest of one objective (index 0), registered; the generated id.
    uint64_t Register(uint64_t id, std::unique_ptr<QuestObjective> o) {
        SharedPointer<Quest> q(new Quest);
        q->id = id;
        o->questId = id;
        o->decisionBranches = {0};
        o->quest = WeakPointer<const Quest>(q);
        // The quest owns the objective through parseOrder and lists it here by plain pointer. This
        // line must come before the move below, which leaves `o` empty. The objective points back
        // with a weak pointer, so the two do not keep each other alive.
        q->objectives.push_back(o.get());
        q->parseOrder.push_back(std::move(o));
        // EXPECT, because an ASSERT needs a function returning void. A failure is recorded and the
        // function goes on.
        EXPECT_TRUE(QuestRegistry::FileDefinition(q));
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = q->id;
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
        return added ? added->generatedId : 0;
    }
    void Accept(const SharedPointer<Player_t>& p, uint64_t generatedId) {
        LOCK held(PlayerMutex(*p));
        AcceptedQuest_t entry;
        // The progress is filed under the generated id together with the player's own source id;
        // Count has to build the same pair to find it.
        entry.key = {generatedId, QuestStateOf(*p).GetQuestSourceId()};
        // Two bytes hold the one objective's counter, high byte first, starting at 0.
        entry.progress = {0, 0};
        QuestStateOf(*p).InsertAcceptedQuest(entry.key, std::move(entry));
    }
    uint16_t Count(const SharedPointer<Player_t>& p, uint64_t generatedId) {
        LOCK held(PlayerMutex(*p));
        const std::vector<uint8_t>& bytes =
            QuestStateOf(*p).acceptedQuests.at({generatedId, QuestStateOf(*p).GetQuestSourceId()}).progress;
        // For example, {0, 1} reads as 1 and {1, 2} as 258.
        return uint16_t(bytes[0] << 8 | bytes[1]);
    }
    /// The fixture's NPC, hostile to all, named by objective 0 of `generatedId`.
    void MarkForQuest(uint64_t generatedId) {
        LOCK lock(npc->GetMutex());
        npc->QuestInfo[generatedId][0] = {0x04, 0, {}, ""};
        // The old attitude is masked out first: an old value of 1 merely or-ed with 2 would read
        // as 3.
        npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2;
        npc->Flags = (npc->Flags & ~NPC_t::FlagBits::attitudeMask) | 2;
    }
    double Health() {
        LOCK lock(npc->GetMutex());
        return npc->HealthFraction;
    }
};

TEST_F(NpcQuestCredit_f, AHitThatBringsTheNpcToHalfHealthConfrontsIt) {
    SubsystemHosts<InstallCombat> combat;
    SubsystemHosts<InstallQuests> quests;
    auto confront = std::make_unique<QuestObjectiveConfrontNpcs>();
    confront->neededCount = 1;
    const uint64_t quest = Register(930, std::move(confront));
    const SharedPointer<Player_t> fighter = Player(77, {11, 0, 10});
    Accept(fighter, quest);
    ShareNpcPhases(*fighter, *npc);
    MarkForQuest(quest);

    int hits = 0;
    // Health is checked before each hit while the count is still 0, so a hit that takes the NPC to
    // half or below without credit fails on the next pass. The cap of 500 ends the loop if credit
    // never comes.
    while (Count(fighter, quest) == 0 && hits < 500) {
        const double before = Health();
        ASSERT_GT(before, 0.5) << "no confrontation while the NPC stood above half its health";
        HitNpc(fighter, npc, 5.0, terrain);
        ++hits;
    }
    ASSERT_EQ(Count(fighter, quest), 1) << "after " << hits << " hits";
    // Health takes the NPC's lock itself, so it is read before this test takes that lock below.
    EXPECT_EQ(Health(), 1.0) << "the NPC that gave up is whole again";
    LOCK lock(npc->GetMutex());
    EXPECT_FALSE(npc->IsDead());
    EXPECT_NE(npc->Flags & 0x100000, 0u) << "and it leaves";
}

TEST_F(NpcQuestCredit_f, TheKillingHitCountsForAKillObjective) {
    SubsystemHosts<InstallCombat> combat;
    SubsystemHosts<InstallQuests> quests;
    auto kill = std::make_unique<QuestObjectiveKillNpcs>();
    // Two kills are needed, so the single kill below leaves the objective unfinished and its count
    // can be read as 1.
    kill->neededCount = 2;
    const uint64_t quest = Register(931, std::move(kill));
    const SharedPointer<Player_t> fighter = Player(77, {11, 0, 10});
    Accept(fighter, quest);
    ShareNpcPhases(*fighter, *npc);
    MarkForQuest(quest);
    HitNpc(fighter, npc, 1.0, terrain);
    EXPECT_EQ(Count(fighter, quest), 0) << "a hit the NPC survives is no kill";
    // Infinite damage exceeds whatever health is left, so one hit is enough.
    HitNpc(fighter, npc, std::numeric_limits<double>::infinity(), terrain);
    EXPECT_EQ(Count(fighter, quest), 1);
}

} // namespace
