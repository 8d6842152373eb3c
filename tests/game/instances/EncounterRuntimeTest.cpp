// The encounter runtime on a flat terrain with real NPCs and players: the engagement's tick pulls
// each new NPC and character pair into combat once, registers participants and feeds their
// achievements, calls the dungeon's hooks; jobs run in ticket order even when one throws; the
// reachability check resets only the engagement it was made for; the NPC tick's pull engages.
#include "game/instances/EncounterRuntime.h"
#include "game/instances/EncounterConclusion.h"
#include "game/instances/EncounterAchievements.h"
#include "net/packets/LoginPackets.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "core/JobManager.h"
#include "tests/support/Eventually.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/QuestEncounterHost.h"

namespace encounter_runtime_test {

// Drives the encounter runtime by hand over a single run record that the test body, the runtime's
// lookup lambda and queued jobs share under TerrainInstance::GetMutex(kRun). The usual path is
// Pull, which puts an NPC on the roster, then Engage or Current, which copies the engagement's
// count and tickets, then MakeEngagement and one Tick call per simulated step. An engagement owns
// two consecutive tickets: the terrain job spends the first and the conclusion waits for the
// second. Fake hosts record what the runtime asks of achievements and quests, so most checks
// compare those records and the counters in the run record.
constexpr uint64_t kRun = 41;

// Hands the same handler set to every player, so comparing addresses in the later calls shows that
// the runtime kept what it collected at registration and passes that very set back.
struct FakeAchievements final : EncounterAchievementHost {
    std::vector<std::string> collected;
    int raised = 0;
    std::shared_ptr<EncounterAchievementHandlers_t> handlers{std::make_shared<EncounterAchievementHandlers_t>()};
    std::vector<std::pair<uint64_t, std::string>> granted;
    // Adds one entry per call, which makes the size of `collected` the number of registrations so
    // far, not the number of ticks.
    std::shared_ptr<EncounterAchievementHandlers_t> CollectHandlers(Player_t&, std::string_view eventName) override {
        collected.emplace_back(eventName);
        return handlers;
    }
    void RaiseSubEvent(Player_t&, EncounterAchievementHandlers_t& raisedOn, std::string_view subEvent,
                       const ScriptCheck_t&) override {
        EXPECT_EQ(&raisedOn, handlers.get());
        EXPECT_EQ(subEvent, "EncounterUpdate");
        ++raised;
    }
    void GrantDefeat(const SharedPointer<Player_t>& player, EncounterAchievementHandlers_t* grantedWith,
                     std::string_view defeatEvent, AtomicPlayerActionParts&) override {
        EXPECT_EQ(grantedWith, handlers.get());
        granted.emplace_back(PlayerAsCharacter(*player).GetID(), defeatEvent);
    }
};

class EncounterRuntime_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        definition = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
        // The hooks only count: after two ticks of one engagement `starts` must be 1 and `updates`
        // 2.
        definition->hooks.start = [this](auto&, auto&, uint64_t, TIME) { ++starts; };
        definition->hooks.update = [this](auto&, auto&, uint64_t, TIME) { ++updates; };
        run->id = kRun;
        // The run and encounter names are joined in the events the tests expect: "Crypt:Hall" for
        // quests and "DefeatEncounter:Crypt:Hall" for achievements.
        run->name = "Crypt";
        // The definition's index 0 is also its position in this vector, and the calls that take an
        // encounter number address it by that index.
        run->encounters.emplace_back(kRun, definition);
    }
    void TearDown() override {
        {
            // The inner scope gives the run mutex back before the base class takes its world down.
            LOCK held(TerrainInstance::GetMutex(kRun));
            run->encounters.clear();
            run->players.clear();
        }
        NpcAiTick_f::TearDown();
    }
    // Takes no lock and returns a reference into a vector. Look the record up anew at each use
    // instead of keeping the reference, since adding a second encounter may move the element.
    TerrainInstance::EncounterData_t& Record() { return run->encounters[0]; }
    // The lock ends with the inner block because Current takes the same mutex again. After a Pull
    // the encounter is already engaged, and this call then issues no second pair of tickets.
    EncounterEngagement_t Engage() {
        {
            LOCK held(TerrainInstance::GetMutex(kRun));
            Record().Engage(1000);
        }
        return Current();
    }
    /// The engagement that runs now, as Engaged received it.
    EncounterEngagement_t Current() {
        LOCK held(TerrainInstance::GetMutex(kRun));
        // The two newest tickets belong to the running engagement: after the first one
        // ticketsIssued is 2, so ticketA is 1 and ticketB is 2. The 1000 repeats the figure given
        // to Engage and AddNPC.
        return {kRun, Record().engageCount, Record().ticketsIssued - 1, Record().ticketsIssued, 1000, definition};
    }
    // Adding the NPC with `true` starts the engagement by itself, which is why some tests read
    // Current straight afterwards without calling Engage.
    void Pull(const SharedPointer<NPC_t>& n) {
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().AddNPC({n->ID, WeakPointer<NPC_t>(n), true}, 1000);
    }
    // Being in the run is not the same as taking part: a player becomes a participant only when a
    // tick registers it. The run holds the player weakly, keyed by character id.
    void Join(const SharedPointer<Player_t>& p) {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->players[PlayerAsCharacter(*p).GetID()] = WeakPointer<Player_t>(p);
    }

    SharedPointer<TerrainInstance> run{new TerrainInstance()};
    std::shared_ptr<TerrainInstance::Encounter_t> definition;
    int starts = 0, updates = 0;
    FakeAchievements achievements;
    // Members are destroyed in reverse order, so a ScopedHost declared after the object it was
    // given goes first. Keep that order here and for runtimeHost.
    ScopedHost<EncounterAchievementHost> achievementHost{achievements};
    EncounterJobs_t jobs;
    // Any id but kRun resolves to null, which the checks with kRun + 1 rely on. `jobs` is still
    // empty at this point, so tests that need a terrain or reachability job fill it and then build
    // a runtime of their own.
    EncounterRuntime runtime{[this](uint64_t id) { return id == kRun ? run : SharedPointer<TerrainInstance>(); },
                             [this](const TerrainInstance&) { return terrain; }, jobs};
    ScopedHost<EncounterRuntimeHost> runtimeHost{runtime};
};

TEST_F(EncounterRuntime_f, TickPullsEachPairOnceAndRegistersParticipants) {
    npc->Flags = npc->VisibleFlags = 2; // hostile to everyone
    SharedPointer<Player_t> p = Player(90, {11, 0, 10});
    Join(p);
    Pull(npc);
    auto engagement = runtime.MakeEngagement(Engage());
    ASSERT_TRUE(runtime.Tick(*engagement, 1, TIME(0)));
    EXPECT_TRUE(npc->IsInCombat());
    // One tick advances the encounter's clock by 50 ms.
    EXPECT_EQ(Record().elapsedMs, 50u);
    EXPECT_EQ(achievements.collected, std::vector<std::string>{"DefeatEncounter:Crypt:Hall"});
    EXPECT_EQ(achievements.raised, 0) << "a participant's updates begin on the tick after it joined";
    EXPECT_EQ(Record().participantParties.at(90), UINT64_MAX);
    EXPECT_TRUE(runtime.HoldsParticipant(kRun, *p)) << "its respawn waits for the fight";

    // Out of combat again: the pair was already tried, so the encounter leaves it alone; a
    // player who arrives later is pulled on its first tick.
    {
        // Both containers are emptied so that whatever the NPC's threat list holds after the next
        // tick was put there by that tick. Had the old pair been tried again, the list would hold
        // two entries, not one.
        LOCK lock(npc->GetMutex());
        npc->threat.clear();
        npc->combatPartners.clear();
    }
    SharedPointer<Player_t> late = Player(91, {12, 0, 10});
    Join(late);
    ASSERT_TRUE(runtime.Tick(*engagement, 2, TIME(0)));
    EXPECT_EQ(npc->threat.size(), 1u) << "only the newcomer";
    EXPECT_EQ(achievements.collected.size(), 2u) << "the first participant is not collected twice";
    // Only player 90 was a participant when the second tick began; player 91 joined during it and
    // gets its first update a tick later.
    EXPECT_EQ(achievements.raised, 1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(updates, 2);
}

struct RecordingQuests final : QuestEncounterHost {
    std::vector<std::pair<uint64_t, std::string>> defeats;
    bool EncounterDefeated(Player_t& player, const std::string& name, AtomicPlayerActionParts&) override {
        defeats.emplace_back(PlayerAsCharacter(player).GetID(), name);
        return true;
    }
    void EncounterLootReceived(Player_t&, const std::string&, InventoryItem_t&, AtomicPlayerActionParts&) override {}
};

// Concludes the same engagement twice: first with the roster NPC undefeated, which is a reset,
// then after its defeat, which is a completion.
TEST_F(EncounterRuntime_f, TheConclusionRewardsParticipantsOfACompletionOnlyAndRefreshesTheOthers) {
    RecordingQuests quests;
    ScopedHost<QuestEncounterHost> questHost{quests};
    int ends = 0;
    definition->hooks.end = [&](auto&, auto&, uint64_t, TIME) { ++ends; };
    // This second encounter is never fought. Its ticket counter shows whether a conclusion
    // refreshed the others: 0 after the reset, 1 after the completion.
    const auto other = std::make_shared<TerrainInstance::Encounter_t>(1, "Gate");
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->encounters.emplace_back(kRun, other);
    }
    SharedPointer<Player_t> p = Player(95, {11, 0, 10}), onlooker = Player(96, {12, 0, 10});
    Join(p);
    const auto experience = [](const SharedPointer<Player_t>& who) {
        LOCK held(PlayerMutex(*who));
        return ExperienceOf(*who).experience;
    };
    // Taking the sent packets also removes them, so each call reports only what came since the
    // previous one. Packets in the list that are not error codes are skipped.
    const auto errors = [](const SharedPointer<Player_t>& who) {
        std::vector<uint32_t> codes;
        const auto sent = InventoryTest::TakeSent(*who);
        for (const auto& packet : sent[5])
            if (const auto* error = dynamic_cast<const NetworkPacketErrorCode*>(packet.get()))
                codes.push_back(error->errorCode);
        return codes;
    };
    Pull(npc);
    const EncounterEngagement_t id = Engage();
    auto engagement = runtime.MakeEngagement(id);
    runtime.Tick(*engagement, 1, TIME(0));
    // Called for its effect alone: it discards what the tick sent, so the check below sees only
    // the conclusion's packets.
    errors(p);
    EncounterConclusion::Conclude({id, run, terrain}); // a reset: nothing to reward
    EXPECT_TRUE(quests.defeats.empty());
    EXPECT_EQ(experience(p), 0u);
    EXPECT_EQ(ends, 1) << "the end hook runs at every conclusion";
    EXPECT_EQ(errors(p), std::vector<uint32_t>{2101});
    EXPECT_TRUE(Record().participants.empty() && Record().npcs.empty());
    EXPECT_FALSE(runtime.HoldsParticipant(kRun, *p));
    EXPECT_EQ(run->encounters[1].ticketsIssued, 0u) << "no completion, no refresh";

    Pull(npc);
    // The reset emptied the roster and the participants, so the NPC is pulled again and this tick
    // has to register the player anew before the defeat. Without it the completion would find
    // nobody to reward.
    runtime.Tick(*engagement, 2, TIME(0));
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().NPCDefeated({npc->ID, WeakPointer<NPC_t>(npc), true});
    }
    ASSERT_TRUE(Record().IsCompleted());
    // Joining after the last tick keeps this player from being registered. It also missed the
    // first conclusion, so it has received the error code once.
    Join(onlooker); // in the run, but after the fight
    EncounterConclusion::Conclude({id, run, terrain});
    EXPECT_EQ(quests.defeats, (std::vector<std::pair<uint64_t, std::string>>{{95, "Crypt:Hall"}}));
    EXPECT_EQ(experience(p), EncounterConclusion::CompletionExperience(1));
    EXPECT_EQ(experience(onlooker), 0u) << "a player of the run who did not take part gets nothing";
    EXPECT_EQ(errors(onlooker), std::vector<uint32_t>{2101});
    EXPECT_EQ(ends, 2);
    // Taken only now, because Conclude and the player helpers above are called without the run
    // mutex held.
    LOCK held(TerrainInstance::GetMutex(kRun));
    EXPECT_EQ(run->encounters[1].ticketsIssued, 1u) << "every other encounter re-applies its terrain once";
    EXPECT_EQ(Record().ticketsIssued, 2u) << "not this one";
}

TEST(EncounterConclusion, CompletionExperienceGrowsFivePercentALevel) {
    // The values follow 1000 * 1.05^(level - 1) in whole points: level 2 gives 1050, level 10
    // gives 1551.3 and so 1551, level 50 gives 10921.3 and so 10921.
    for (const auto& [level, want] : std::initializer_list<std::pair<uint8_t, uint32_t>>{{1, 1000}, {2, 1050}, {10, 1551}, {50, 10921}})
        EXPECT_EQ(EncounterConclusion::CompletionExperience(level), want) << int(level);
}

TEST_F(EncounterRuntime_f, ControlledNpcsAreNeverPulled) {
    npc->Flags = npc->VisibleFlags = 2;
    SharedPointer<NPC_t> pet = Make(0x6101);
    pet->Flags = pet->VisibleFlags = 2;
    {
        LOCK lock(pet->GetMutex());
        // The master is what sets this NPC apart: its flags make it as hostile as the one that is
        // pulled in the first test, and a player stands in the run.
        pet->Master = SharedPointer<Character_t>(npc);
    }
    Join(Player(93, {12, 0, 10}));
    Pull(pet);
    auto engagement = runtime.MakeEngagement(Engage());
    runtime.Tick(*engagement, 1, TIME(0));
    EXPECT_FALSE(pet->IsInCombat());
    LOCK lock(npc->GetMutex());
    pet->Master = {};
}

TEST_F(EncounterRuntime_f, TheEndOfAnEngagementQueuesTheTerrainJobBeforeItEnds) {
    std::vector<uint64_t> order;
    std::mutex guard;
    // The job may run on another thread, hence the mutex around `order`. It notes ticketA to show
    // which turn it was given.
    jobs.terrain = [&](const EncounterTurn_t& turn) {
        std::lock_guard lock(guard);
        order.push_back(turn.engagement.ticketA);
    };
    // The terrain lookup yields null here, and the terrain job must still get its turn.
    EncounterRuntime withTerrain([this](uint64_t) { return run; }, [](const TerrainInstance&) { return SharedPointer<Terrain>(); },
                                 jobs);
    ScopedHost<EncounterRuntimeHost> installed(withTerrain);
    Pull(npc);
    auto engagement = withTerrain.MakeEngagement(Engage());
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().NPCDefeated({npc->ID, WeakPointer<NPC_t>(npc), true});
        EXPECT_TRUE(Record().IsCompleted());
    }
    EXPECT_FALSE(withTerrain.Tick(*engagement, 3, TIME(0))) << "defeated before 5 s: the tick ends the event";
    // The tick only queues the job, so the result is polled. The first engagement holds tickets 1
    // and 2, and the terrain job has the lower one.
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(guard);
        return order == std::vector<uint64_t>{1};
    }));
}

TEST_F(EncounterRuntime_f, WithoutATerrainJobTheConclusionStillGetsItsTurn) {
    Pull(npc);
    const EncounterEngagement_t id = Engage();
    auto engagement = runtime.MakeEngagement(id);
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().NPCDefeated({npc->ID, WeakPointer<NPC_t>(npc), true});
    }
    EXPECT_FALSE(runtime.Tick(*engagement, 1, TIME(0)));
    std::atomic<bool> concluded{false};
    // ticketB is 2 and cannot run until ticket 1 is counted as done. The job running at all
    // therefore proves that the tick spent the terrain turn although no terrain job is set.
    runtime.RunInTurn(kRun, 0, id.ticketB, [&] { concluded = true; });
    EXPECT_TRUE(Eventually([&] { return concluded.load(); }));
}

// Reset and engaged again before the old engagement's tick ran: the old tick ends without
// touching the new engagement, still spends its terrain turn, and its conclusion ends nothing.
TEST_F(EncounterRuntime_f, AnEngagementResetAndEngagedAgainLeavesTheNewOneAlone) {
    SharedPointer<Player_t> p = Player(92, {11, 0, 10});
    Join(p);
    Pull(npc);
    const EncounterEngagement_t first = Current();
    auto old = runtime.MakeEngagement(first);
    ASSERT_TRUE(runtime.Tick(*old, 1, TIME(0)));
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().RemoveNPC(npc->ID); // the roster NPC left: a reset
        ASSERT_FALSE(Record().IsEngaged());
    }
    Pull(npc);
    const EncounterEngagement_t second = Current();
    // Run, index and definition are the same for both engagements; the count is what tells them
    // apart.
    ASSERT_NE(second.count, first.count);
    auto fresh = runtime.MakeEngagement(second);
    ASSERT_TRUE(runtime.Tick(*fresh, 1, TIME(0)));
    EXPECT_FALSE(runtime.Tick(*old, 2, TIME(0))) << "the old event ends";
    // Only the fresh engagement's single tick may count. Had the old one advanced the clock as
    // well, this would read 100.
    EXPECT_EQ(Record().elapsedMs, 50u) << "the new engagement's clock";
    std::atomic<bool> behind{false};
    runtime.RunInTurn(kRun, 0, first.ticketB, [&] { behind = true; });
    EXPECT_TRUE(Eventually([&] { return behind.load(); })) << "the old terrain turn was spent";
    // The count in `first` no longer matches the record, so this conclusion must clear neither the
    // roster nor the participants.
    EncounterConclusion::Conclude({first, run, terrain});
    LOCK held(TerrainInstance::GetMutex(kRun));
    EXPECT_TRUE(Record().IsEngaged());
    EXPECT_TRUE(Record().participants.contains(p.get())) << "the new engagement keeps its participants";
}

TEST_F(EncounterRuntime_f, JobsRunInTicketOrderAndAThrowingJobStillCounts) {
    std::vector<int> order;
    std::mutex guard;
    auto note = [&](int n) {
        std::lock_guard lock(guard);
        order.push_back(n);
    };
    // Nothing is engaged here: the tickets are picked by hand and queued backwards. With no ticket
    // done yet, 3 and 2 have to wait until 1 has run.
    runtime.RunInTurn(kRun, 0, 3, [&] { note(3); });
    runtime.RunInTurn(kRun, 0, 2, [&]() -> void {
        note(2);
        // The exception must stay inside the runner and the ticket must still count, or job 3
        // would wait for ever.
        throw std::runtime_error("broken job");
    });
    runtime.RunInTurn(kRun, 0, 1, [&] { note(1); });
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(guard);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    LOCK held(TerrainInstance::GetMutex(kRun));
    EXPECT_EQ(Record().ticketsDone, 3u);
    // A job of an instance that is gone is dropped instead of waiting for ever.
    runtime.RunInTurn(kRun + 1, 0, 9, [&] { note(9); });
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(EncounterRuntime_f, ReachabilityResetsOnlyItsOwnEngagement) {
    int searches = 0;
    jobs.reachable = [&](const EncounterReach_t& q) {
        ++searches;
        EXPECT_GT(q.eye.y, q.target.y + 0.5) << "the player's eye";
        return false;
    };
    EncounterRuntime checking([this](uint64_t) { return run; }, [this](const TerrainInstance&) { return terrain; }, jobs);
    ScopedHost<EncounterRuntimeHost> installed(checking);
    Pull(npc);
    SharedPointer<Player_t> p = Player(94, {11, 0, 10});
    // Handed in as true and expected back as false, even when the outcome of the check is not
    // applied.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    // Pull engaged the encounter, so this is the time the record carries now. Passing a time one
    // higher below stands for a check made for a different engagement.
    const uint64_t engageTime = Record().engageTime;

    checking.CheckReachability(run, definition, engageTime + 1, terrain, {p}, {npc}, flag);
    EXPECT_FALSE(Record().IsResetPending()) << "a later engagement is left alone";
    EXPECT_FALSE(flag->load());

    checking.CheckReachability(run, definition, engageTime, terrain, {}, {npc}, flag);
    EXPECT_FALSE(Record().IsResetPending()) << "no player: nothing to reach";

    checking.CheckReachability(run, definition, engageTime, terrain, {p}, {npc}, flag);
    EXPECT_TRUE(Record().IsResetPending()) << "out of reach";
    // Three calls but two searches: the one without players had nothing to search, while the one
    // with the other engage time did search and only its result was dropped.
    EXPECT_EQ(searches, 2);

    jobs.reachable = [&](const EncounterReach_t&) { return true; };
    // A new runtime is built after the job is replaced, as with `checking` above, so that it
    // starts out with the job that finds a way.
    EncounterRuntime reaching([this](uint64_t) { return run; }, [this](const TerrainInstance&) { return terrain; }, jobs);
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        // Clears the mark left by the failed check; otherwise the last expectation could not tell
        // a new reset from the old one.
        Record().resetPending = false;
    }
    reaching.CheckReachability(run, definition, engageTime, terrain, {p}, {npc}, flag);
    EXPECT_FALSE(Record().IsResetPending());
}

TEST_F(EncounterRuntime_f, TheNpcTickPullEngagesAndTheAnswersFollowTheRecord) {
    npc->Flags |= NPC_t::FlagBits::encounter;
    {
        LOCK lock(npc->GetMutex());
        // Refreshing puts the NPC on the roster without pulling it, so the encounter is known but
        // not running until EngageEncounter is called.
        auto state = runtime.RefreshEncounterNpc(kRun, 0, npc->ID, {});
        ASSERT_TRUE(state);
        EXPECT_FALSE(state->inProgress) << "registered, not pulled";
    }
    EXPECT_EQ(Record().npcs.count(npc->ID), 1u);
    EXPECT_FALSE(runtime.IsEncounterRunning(kRun));
    EXPECT_TRUE(runtime.EngageEncounter(kRun, 0));
    EXPECT_TRUE(runtime.IsEncounterRunning(kRun));
    EXPECT_FALSE(runtime.EngageEncounter(kRun, 5)) << "no such encounter";
    // This NPC is the whole roster, so its evading leaves nobody active and resets the encounter.
    runtime.NpcEvaded(kRun, 0, npc->ID);
    EXPECT_FALSE(runtime.IsEncounterRunning(kRun)) << "the roster NPC evaded with no one else active";
    EXPECT_FALSE(runtime.RefreshEncounterNpc(kRun + 1, 0, npc->ID, {})) << "unknown instance";
}

} // namespace encounter_runtime_test
