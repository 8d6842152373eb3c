// The NPC and species objective kinds over their progress bytes (kill, confront, interact, talk,
// kill and interact by species), and the same kinds reached through the hosts the NPC code and
// the kill credit call: a defeated NPC credited to two players, a hit that makes an NPC give up,
// an interaction cast, a talk.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include <array>
#include <filesystem>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/HostSet.h"
#include "game/combat/NpcDefeat.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/SpeciesObjectives.h"
#include "items/InstanceData.h"
#include "items/ItemHandle.h"
#include "scripting/LuaPluginManager.h"
#include "tests/support/TempFolder.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/npcs/NpcQuestInteraction.h"
#include "world/npcs/QuestInteractionRuntime.h"
#include "world/players/Player.h"

namespace {

constexpr uint64_t kWolf = 3;       // a species of the fixture's data
constexpr uint64_t kHostileNpc = 2; // attitude bits
constexpr uint64_t kLeaving = 0x100000, kQuestUsed = 0x2000000;

// Objective progress starts with a 16-bit count, high byte first: Counter(0x0102) gives {0x01,
// 0x02}.
std::vector<uint8_t> Counter(uint16_t n) { return {uint8_t(n >> 8), uint8_t(n)}; }
// Gives 0 when fewer than two bytes remain at `at`, so a result of 0 can mean a count of zero or a
// buffer too short to hold one. The one-byte kill case below relies on this.
uint16_t CounterOf(const std::vector<uint8_t>& bytes, size_t at = 0) {
    return bytes.size() >= at + 2 ? uint16_t(bytes[at] << 8 | bytes[at + 1]) : 0;
}
// Reads the eight bytes after a count as one id, most significant byte first. There is no bounds
// check here, unlike CounterOf: the caller must know that at + 8 lies within the buffer.
uint64_t IdAt(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t id = 0;
    for (size_t i = 0; i < 8; ++i)
        id = id << 8 | bytes[at + i];
    return id;
}

// Shared ground for the tests that call an objective directly. An objective gets its progress
// bytes through At and the event through Event, runs inside Locked, and leaves work that must not
// run under the locks in `deferred`. A test that expects that work calls RunDeferred after Locked
// has returned.
class NpcObjectives_f : public NpcWorld_f {
protected:
    // The base builds the world before a player is put into it. The quest registry is emptied here
    // and again in TearDown, so quests filed by one test cannot be found by the next.
    void SetUp() override {
        NpcWorld_f::SetUp();
        QuestRegistry::ResetForTests();
        player = MakeWorldPlayer(7, {0, 0, 0});
    }
    // The order matters: NPCs leave the registry first, then the players' casts and send queues
    // are dropped under their locks, then the base stops the world. The quest registry is emptied
    // last, when no worker is left to look a quest up.
    void TearDown() override {
        // Unregisters what MakeNpc collected. A test that unregisters an NPC itself must also take
        // it out of `npcs`, as InteractChecksTheNpcBeforeAnyCount does, or it would be
        // unregistered a second time here.
        for (auto& n : npcs)
            NPC_t::Unregister(*n);
        // Only the additional players are in this list; `player` is not one of them, so it gets
        // the same treatment in the block that follows.
        for (auto& p : players) {
            LOCK held(p->GetMutex());
            p->combat.currentCast = {};
            ClearSendQueues(*p);
        }
        {
            LOCK held(player->GetMutex());
            player->combat.currentCast = {};
            ClearSendQueues(*player);
        }
        // The workers stop with the world: a quest's NPC refresh still queued takes the player's lock.
        NpcWorld_f::TearDown();
        QuestRegistry::ResetForTests();
    }

    /// A registered NPC of the wolf species with `flags` (attitude in the low bits).
    SharedPointer<NPC_t> MakeNpc(uint64_t id, uint64_t flags, TerrainRecords::QuestInfo_t info = {},
                                 uint64_t species = kWolf) {
        NpcInit_t init;
        init.id = id;
        init.terrain = terrain;
        init.speciesId = species;
        // Five units from the origin, where the fixture's players are placed.
        init.position = {0, 0, 5};
        init.flags = flags;
        init.questInfo = std::move(info);
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        // EXPECT and not ASSERT: an ASSERT macro returns without a value, which does not compile
        // in a function that returns the NPC. The id must not be in use by another registered NPC.
        EXPECT_TRUE(NPC_t::Register(npc));
        npcs.push_back(npc);
        return npc;
    }
    /// Runs `op` with the player's and the NPC's locks held, as the callers do.
    template <class Op> auto Locked(const SharedPointer<NPC_t>& npc, Op op) {
        // The NPC says which mutexes belong to a step shared with this player. `locks` has to stay
        // alive as long as `both`, because the span only points into it. The result of `op` is
        // formed before the locks are released.
        std::vector<MutexBase*> locks = npc->LocksWith(*player);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        return op();
    }
    // Fills in only what every NPC objective needs. The quest key, the characters and the item
    // slots keep their defaults until a test sets them. One event stands for one occurrence in the
    // game, so a test reuses the same object when several objectives are to react to the same hit
    // or interaction.
    QuestNpcEvent_t Event(const SharedPointer<NPC_t>& npc) {
        QuestNpcEvent_t e;
        e.player = player;
        e.npc = npc;
        e.deferred = &deferred;
        return e;
    }
    // `offset` is where the objective's own bytes begin inside a buffer that several objectives
    // may share. The vector is passed by pointer because a combined talk part inserts bytes into
    // it, so `bytes` must outlive the returned value.
    static QuestObjective::ResizeableBuffer At(std::vector<uint8_t>& bytes, uint64_t offset = 0) {
        return {offset, &bytes};
    }
    void RunDeferred() {
        // The queue is moved to a local first, since a function that runs may queue another one
        // and growing the vector would break the loop. Anything queued during the run stays in
        // `deferred` for the next call.
        auto run = std::move(deferred);
        deferred.clear();
        for (auto& f : run)
            f();
    }

    // The player whom the events name and whose lock Locked takes along with the NPC's.
    SharedPointer<Player_t> player;
    // Further players of a test, listed so that TearDown clears their casts and queues as well.
    std::vector<SharedPointer<Player_t>> players;
    // Each NPC made by MakeNpc and not yet unregistered by its test.
    std::vector<SharedPointer<NPC_t>> npcs;
};

// --- kill and confront -----------------------------------------------------------------------

TEST_F(NpcObjectives_f, KillCountsUpToTheNeededCountAndACombinedPartTo0xFFFF) {
    struct Case {
        uint64_t flags;
        std::vector<uint8_t> bytes;
        uint16_t want;
        bool changed;
    };
    QuestObjectiveKillNpcs kill;
    kill.neededCount = 3;
    SharedPointer<NPC_t> npc = MakeNpc(0x100, kHostileNpc);
    // With a needed count of 3, a plain objective goes from 2 to 3 and then refuses. A combined
    // part ignores the needed count and goes on from 3 to 4, stopping only at 0xFFFF, where one
    // more would wrap to 0. The last case has a single byte, too short for a count: nothing is
    // counted and nothing is written.
    for (const Case& c : std::initializer_list<Case>{{0, Counter(0), 1, true},
                                                     {0, Counter(2), 3, true},
                                                     {0, Counter(3), 3, false},
                                                     {ObjectiveCombinedPart, Counter(3), 4, true},
                                                     {ObjectiveCombinedPart, Counter(0xFFFF), 0xFFFF, false},
                                                     {0, {0x00}, 0, false}}) {
        kill.flags = c.flags;
        // The case is const, so each call works on its own copy and the original stays available
        // for the failure message.
        std::vector<uint8_t> bytes = c.bytes;
        EXPECT_EQ(kill.NpcKilled(At(bytes), *npc, 0), c.changed) << CounterOf(c.bytes);
        EXPECT_EQ(CounterOf(bytes), c.want);
    }
    // A kill kind never counts a confrontation.
    std::vector<uint8_t> bytes = Counter(0);
    // This NPC is hostile, and the event has a player; the refusal comes from the kind of the
    // objective.
    QuestNpcEvent_t e = Event(npc);
    EXPECT_FALSE(Locked(npc, [&] { return kill.NpcConfronted(At(bytes), e); }));
}

TEST_F(NpcObjectives_f, ConfrontTakesAnNpcAtOrBelowTheShareThatIsNotFriendly) {
    struct Case {
        double health;
        uint64_t attitude;
        bool withPlayer;
        bool confronted;
    };
    QuestObjectiveConfrontNpcs confront;
    confront.neededCount = 2;
    uint64_t id = 0x200;
    // The limit is not set here, so these cases pin its default: 0.5 still counts, 0.5000001 does
    // not. Attitudes 1 and 2 both qualify and 0, friendly, never does, however low the health. The
    // last case has everything but a player, and that alone is enough to refuse.
    for (const Case& c : std::initializer_list<Case>{{0.5, kHostileNpc, true, true},
                                                     {0.25, 1, true, true},
                                                     {0.5000001, kHostileNpc, true, false},
                                                     {0.1, 0, true, false},
                                                     {0.1, kHostileNpc, false, false}}) {
        // A fresh id for each case, because the NPCs of earlier cases stay registered until
        // TearDown.
        SharedPointer<NPC_t> npc = MakeNpc(++id, c.attitude);
        npc->HealthFraction = c.health;
        std::vector<uint8_t> bytes = Counter(0);
        QuestNpcEvent_t e = Event(npc);
        if (!c.withPlayer)
            e.player = {};
        EXPECT_EQ(Locked(npc, [&] { return confront.NpcConfronted(At(bytes), e); }), c.confronted) << c.health;
        // The count and the return value have to agree: a refused confrontation must not leave a
        // changed counter behind.
        EXPECT_EQ(CounterOf(bytes), c.confronted ? 1 : 0);
        // An NPC that did not give up is left as it was.
        EXPECT_EQ(npc->HealthFraction, c.confronted ? 1.0 : c.health);
        EXPECT_EQ((npc->Flags & kLeaving) != 0, c.confronted);
        if (c.confronted) {
            // The low two bits hold the attitude, and 0 is friendly. VisibleFlags is checked, not
            // Flags, since it is what players are shown.
            EXPECT_EQ(npc->VisibleFlags & 3, 0u) << "players see it friendly";
        }
    }
}

TEST_F(NpcObjectives_f, ConfrontDespawnsAfterItsDelayInNpcTicksAtLeastOne) {
    struct Case {
        uint32_t ms;
        int32_t ticksLeft;
    };
    QuestObjectiveConfrontNpcs confront;
    confront.neededCount = 5;
    uint64_t id = 0x300;
    // One NPC tick is 50 ms, so 5000 ms become 100 ticks. The division rounds down, 99 ms giving
    // 1, and a delay of 0 is raised to 1. The upper end is capped: 10,000,000 ms would be 200,000
    // ticks, but 1200 are set, which is one minute.
    for (const Case& c : std::initializer_list<Case>{{5000, 100}, {99, 1}, {0, 1}, {10'000'000, 1200}}) {
        confront.despawnMs = c.ms;
        SharedPointer<NPC_t> npc = MakeNpc(++id, kHostileNpc);
        npc->HealthFraction = 0.2;
        std::vector<uint8_t> bytes = Counter(0);
        QuestNpcEvent_t e = Event(npc);
        ASSERT_TRUE(Locked(npc, [&] { return confront.NpcConfronted(At(bytes), e); }));
        // Locked has released its locks by now, so the NPC's own mutex is taken again to read its
        // life data.
        LOCK held(npc->GetMutex());
        // Lifetime is a point on the NPC's own tick counter and not a duration, so the ticks left
        // are the difference between the two.
        EXPECT_EQ(int32_t(npc->life.Lifetime) - npc->life.GetTickCounter(), c.ticksLeft) << c.ms;
    }
}

TEST_F(NpcObjectives_f, TwoConfrontObjectivesOfOneEventGiveUpTheNpcOnceAndBothCount) {
    QuestObjectiveConfrontNpcs first, second;
    first.neededCount = second.neededCount = 1;
    first.buff = second.buff = Buff::GetBuff(603);
    ASSERT_TRUE(first.buff);
    // Only the first objective names a script, and it is the one that handles the NPC, so its
    // script is among the deferred work counted below.
    first.luaFunction = "Confronted";
    SharedPointer<NPC_t> npc = MakeNpc(0x400, kHostileNpc);
    npc->HealthFraction = 0.1;
    std::vector<uint8_t> bytes = Counter(0);
    // Two counters side by side: the first objective owns bytes 0 and 1, the second bytes 2 and 3,
    // reached through the offset passed to At.
    bytes.resize(4);
    QuestNpcEvent_t e = Event(npc);
    EXPECT_TRUE(Locked(npc, [&] { return first.NpcConfronted(At(bytes), e); }));
    // This mark on the event tells a later objective that the NPC has already given up. Without it
    // the second objective would find an NPC at full health and friendly, which the usual checks
    // turn down, and would not count.
    EXPECT_TRUE(e.npcHandled);
    const size_t queued = deferred.size();
    EXPECT_GE(queued, 2u) << "leaving combat, the buff packet and the script wait for the locks";
    // It must be the same event `e`. With a new one the second objective would judge the NPC as
    // the first one left it.
    EXPECT_TRUE(Locked(npc, [&] { return second.NpcConfronted(At(bytes, 2), e); }));
    EXPECT_EQ(deferred.size(), queued) << "the second objective only counts";
    EXPECT_EQ(CounterOf(bytes), 1);
    EXPECT_EQ(CounterOf(bytes, 2), 1);
    LOCK held(npc->GetMutex());
    // The buff is filed under an NPC causer with the id of all ones, not under the NPC's own id.
    // Both objectives name buff 603, yet there is one entry, because only the first applied it.
    ASSERT_TRUE(npc->Buffs.contains(BuffCauserKey_t{BUFFCAUSER_NPC, ~uint64_t(0)}));
    EXPECT_EQ(npc->Buffs.at({BUFFCAUSER_NPC, ~uint64_t(0)}).size(), 1u);
}

// The scripts of the confront, interact and talk kinds hear the player, the NPC, the quest key,
// the characters of the event (confront only) and the objective's new count.
TEST_F(NpcObjectives_f, TheScriptsHearTheQuestKeyTheCharactersAndTheNewCount) {
    TempFolder rules;
    std::filesystem::create_directories(rules.Dir() / "plugins" / "q");
    // Met notes each call as six numbers: whether player and NPC arrived as userdata, the two
    // halves of the quest key, the number of characters and the count. Heard reads one of them
    // back and answers -2 for a call or argument that was not recorded, a value that cannot be
    // mistaken for a real one.
    rules.Put("plugins/q/main.lua", R"(
        heard = {}
        function Heard(call, argument) return heard[call] and heard[call][argument] or -2 end
        function Met(player, npc, quest, source, characters, count)
            heard[#heard + 1] = {type(player) == 'userdata' and 1 or 0, type(npc) == 'userdata' and 1 or 0,
                                 quest, source, #characters, count}
        end)");
    // Gives plugin "q" the id 0, by which FindPlugin looks it up below. The objectives name the
    // function both as "Met" and as "q::Met", so the test covers the plain and the qualified form.
    LuaPluginManager::SetPluginNames({{"q", 0}});
    // The deferred scripts run on this thread and use the plugin manager in its thread memory, so
    // it has to be in place before RunDeferred. The slot gets its own deleter, since the manager
    // is created here with new.
    GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
        new LuaPluginManager((rules.Dir() / "plugins").string()), [](LuaPluginManager* p) { delete p; });
    QuestObjectiveConfrontNpcs confront;
    confront.neededCount = 3;
    confront.luaFunction = "Met";
    QuestObjectiveInteractNpcs interact;
    interact.interaction.neededCount = 3;
    interact.interaction.luaFunction = "q::Met";
    QuestObjectiveTalkToNpcs talk;
    talk.neededCount = 3;
    talk.luaFunction = "Met";
    SharedPointer<NPC_t> fighter = MakeNpc(0x480, kHostileNpc), helper = MakeNpc(0x481, 0), talker = MakeNpc(0x482, 0);
    fighter->HealthFraction = 0.1;
    // The confront counter starts at 1 and not 0, so the script must be told 2: a script given the
    // old count, or a fixed 1, would be caught. The other two buffers hold a count of 0 and room
    // for three ids, 2 + 8 * 3 = 26 bytes.
    std::vector<uint8_t> counter = {0, 1}, ids(2 + 8 * 3, 0), talked(2 + 8 * 3, 0);
    QuestNpcEvent_t hit = Event(fighter);
    hit.key = {70, 9};
    // Two characters, so the confront script must see a list of length 2.
    hit.characters = {SharedPointer<CharacterBase>(helper), SharedPointer<CharacterBase>(talker)};
    ASSERT_TRUE(Locked(fighter, [&] { return confront.NpcConfronted(At(counter), hit); }));
    QuestNpcEvent_t use = Event(helper);
    use.key = {70, 9};
    // The interaction event carries the same two characters on purpose. The script must still see
    // an empty list, because only the confront kind passes them on.
    use.characters = hit.characters;
    ASSERT_TRUE(Locked(helper, [&] { return interact.NpcInteractedWith(At(ids), use); }));
    QuestNpcEvent_t talkTo = Event(talker);
    talkTo.key = {70, 9};
    ASSERT_TRUE(Locked(talker, [&] { return talk.NpcTalkedTo(At(talked), talkTo); }));
    // Nothing has reached Lua until here. The functions run in the order they were queued, so the
    // recorded calls are confront, interact, talk, the order of the rows in `want`.
    RunDeferred();
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(0);
    ASSERT_TRUE(plugin && plugin->state);
    // The columns are the six values Met records. Only the first row differs: two characters and a
    // new count of 2, against none and 1 for the other kinds.
    const std::array<std::array<double, 6>, 3> want{{{1, 1, 70, 9, 2, 2}, {1, 1, 70, 9, 0, 1}, {1, 1, 70, 9, 0, 1}}};
    for (size_t call = 0; call < want.size(); ++call)
        for (size_t argument = 0; argument < want[call].size(); ++argument) {
            // Stays -3 if the result callback does not run, which sets that failure apart from the
            // -2 that Heard returns for a missing entry.
            double got = -3;
            EXPECT_TRUE(plugin->Call(
                "Heard", 1, TIME(0), 1,
                [&](LuaContext&) {
                    // Lua tables count from 1, so both indices are shifted by one.
                    return std::vector<LuaArgument_t>{LuaArgument_t::Number(double(call + 1)),
                                                      LuaArgument_t::Number(double(argument + 1))};
                },
                [&](lua_State* state) { got = ReadLuaNumber(state, -1); }));
            EXPECT_EQ(got, want[call][argument]) << "call " << call << ", argument " << argument;
        }
    // The thread's plugin manager and the plugin names are not part of the fixture and its
    // TearDown leaves them alone, so a later test on this thread would otherwise still find plugin
    // "q".
    GetQueueThreadMemory().pluginManager.reset();
    LuaPluginManager::SetPluginNames({});
}

// --- interact -----------------------------------------------------------------------------

TEST_F(NpcObjectives_f, InteractChecksTheNpcBeforeAnyCount) {
    struct Case {
        const char* what;
        double maxHealth;
        double health;
        uint64_t flags;
        std::vector<uint8_t> bytes;
        bool forceUnique;
        bool allowed;
    };
    const uint64_t id = 0x500;
    // Progress of an interact objective is the count followed by one eight-byte id slot for each
    // needed NPC, here 2 + 8 * 2 = 18 bytes. This one has counted the NPC under test: count 1,
    // then 0x500 with its high byte first (00 00 00 00 00 00 05 00), then an empty slot.
    std::vector<uint8_t> recorded = Counter(1);
    for (int i = 7; i >= 0; --i)
        recorded.push_back(uint8_t(id >> (8 * i)));
    recorded.resize(2 + 8 * 2);
    std::vector<uint8_t> empty(2 + 8 * 2, 0);
    // Count 2 with both id slots left at zero, so a refusal can come only from the count and not
    // from a recorded id.
    std::vector<uint8_t> full = Counter(2);
    full.resize(2 + 8 * 2);
    // A limit of zero or less is taken as 1.0, so an objective without a limit accepts an NPC at
    // full health. Being leaving or used up refuses by itself. With `recorded`, one of two is
    // counted and there is room: attitude and forceUnique then decide whether the same id may fill
    // the second slot.
    for (const Case& c : std::initializer_list<Case>{
             {"full health within 1.0", 1.0, 1.0, 0, empty, false, true},
             {"above the limit", 0.5, 0.75, 0, empty, false, false},
             {"a limit of 0 is full health", 0.0, 1.0, 0, empty, false, true},
             {"a negative limit is full health", -2.0, 1.0, 0, empty, false, true},
             {"leaving", 1.0, 1.0, kLeaving, empty, false, false},
             {"used up", 1.0, 1.0, kQuestUsed, empty, false, false},
             {"count reached", 1.0, 1.0, 0, full, false, false},
             {"a friendly NPC counts once", 1.0, 1.0, 0, recorded, false, false},
             {"a hostile NPC may count again", 1.0, 1.0, kHostileNpc, recorded, false, true},
             {"unless every NPC counts once", 1.0, 1.0, kHostileNpc, recorded, true, false}}) {
        QuestObjectiveInteractNpcs interact;
        interact.interaction.neededCount = 2;
        interact.interaction.maxHealthFraction = c.maxHealth;
        interact.interaction.forceUnique = c.forceUnique;
        interact.interaction.abilityId = 44;
        // All cases share one id because `recorded` holds 0x500. The NPC made here is unregistered
        // at once and taken out of `npcs`, which leaves the id free for the NPC of the case.
        NPC_t::Unregister(*MakeNpc(id, 0)); // the id is reused below
        npcs.pop_back();
        SharedPointer<NPC_t> npc = MakeNpc(id, c.flags);
        npc->Flags |= c.flags; // creation clears the quest-used bit
        npc->HealthFraction = c.health;
        uint64_t ability = 0;
        EXPECT_EQ(Locked(npc, [&] {
                      return interact.CanInteractWithNpc(c.bytes, player, {1, 1}, *npc, ability);
                  }),
                  c.allowed)
            << c.what;
        // The variable is reset to 0 for each case, so 44 shows that the call set it even where it
        // answered no.
        EXPECT_EQ(ability, 44u) << "the ability is given whatever the answer";
        std::vector<uint8_t> bytes = c.bytes;
        QuestNpcEvent_t e = Event(npc);
        // The interaction is checked again in full when it takes effect, as the NPC may have
        // changed since CanInteractWithNpc was asked. Both must give the same answer, and a
        // refusal must leave the progress bytes untouched.
        EXPECT_EQ(Locked(npc, [&] { return interact.NpcInteractedWith(At(bytes), e); }), c.allowed) << c.what;
        EXPECT_EQ(bytes != c.bytes, c.allowed) << c.what;
        NPC_t::Unregister(*npc);
        npcs.pop_back();
    }
}

TEST_F(NpcObjectives_f, InteractEffectsOnTheNpc) {
    struct Case {
        const char* what;
        uint64_t attitude;
        bool turnFriendly;
        bool forceUnique;
        std::optional<uint32_t> despawnMs;
        uint64_t wantFlags; // of kLeaving | kQuestUsed
        uint64_t wantShown; // attitude players see
    };
    uint64_t id = 0x600;
    // Turning a hostile NPC friendly also sends it away, while one that was friendly already
    // stays. Without turning, the NPC is marked used so that it cannot be used again, unless
    // forceUnique is set, where its recorded id does that job. A despawn delay sends even a
    // friendly NPC away.
    for (const Case& c : std::initializer_list<Case>{
             {"a hostile NPC turns friendly and leaves", kHostileNpc, true, false, {}, kLeaving, 0},
             {"a friendly NPC stays", 0, true, false, {}, 0, 0},
             {"without turning it is used up", kHostileNpc, false, false, {}, kQuestUsed, kHostileNpc},
             {"unique NPCs are not used up", kHostileNpc, false, true, {}, 0, kHostileNpc},
             {"a despawn delay sends it away", 0, true, false, 1000u, kLeaving, 0}}) {
        QuestObjectiveInteractNpcs interact;
        interact.interaction.neededCount = 3;
        interact.interaction.turnFriendly = c.turnFriendly;
        interact.interaction.forceUnique = c.forceUnique;
        interact.interaction.despawnMs = c.despawnMs;
        SharedPointer<NPC_t> npc = MakeNpc(++id, c.attitude);
        // Room for three ids, although only one interaction takes place: a count of 3 keeps the
        // objective unfinished.
        std::vector<uint8_t> bytes(2 + 8 * 3, 0);
        QuestNpcEvent_t e = Event(npc);
        ASSERT_TRUE(Locked(npc, [&] { return interact.NpcInteractedWith(At(bytes), e); })) << c.what;
        EXPECT_EQ(CounterOf(bytes), 1) << c.what;
        EXPECT_EQ(IdAt(bytes, 2), npc->ID) << c.what;
        EXPECT_EQ(npc->Flags & (kLeaving | kQuestUsed), c.wantFlags) << c.what;
        EXPECT_EQ(npc->VisibleFlags & 3, c.wantShown) << c.what;
        if (c.despawnMs) {
            LOCK held(npc->GetMutex());
            // 1000 ms at 50 ms a tick are 20 ticks.
            EXPECT_EQ(int32_t(npc->life.Lifetime) - npc->life.GetTickCounter(), 20) << c.what;
        }
    }
}

// A despawn delay sends the NPC out of its fights even when it does not turn friendly; in
// defeat mode a friendly NPC turns on the player who woke it.
TEST_F(NpcObjectives_f, InteractEndsADepartingNpcsFightsAndSetsADefeatedOneOnThePlayer) {
    QuestObjectiveInteractNpcs leave;
    leave.interaction.neededCount = 1;
    // Neither turning friendly nor being used up can play a part with these two settings, which
    // leaves the despawn delay as the only reason for the NPC to leave its fight.
    leave.interaction.turnFriendly = false;
    leave.interaction.forceUnique = true;
    leave.interaction.despawnMs = 1000u;
    SharedPointer<NPC_t> npc = MakeNpc(0x680, kHostileNpc);
    const SharedPointer<CharacterBase> self(npc), other(PlayerAsCharacter(player));
    Locked(npc, [&] { CharacterBase::EnterCombatWith(self, other); });
    // Makes sure that the fight has really begun; otherwise the check after RunDeferred would pass
    // without showing anything.
    ASSERT_TRUE(Locked(npc, [&] { return npc->IsInCombat(); }));
    std::vector<uint8_t> bytes(2 + 8, 0);
    QuestNpcEvent_t e = Event(npc);
    ASSERT_TRUE(Locked(npc, [&] { return leave.NpcInteractedWith(At(bytes), e); }));
    // Leaving combat is deferred until the locks are free, so the NPC's combat state is looked at
    // only after this.
    RunDeferred();
    EXPECT_FALSE(Locked(npc, [&] { return npc->IsInCombat(); }));
    EXPECT_NE(npc->Flags & kLeaving, 0u);

    QuestObjectiveInteractNpcs defeat;
    defeat.interaction.neededCount = 1;
    defeat.interaction.defeatMode = true;
    SharedPointer<NPC_t> friendly = MakeNpc(0x681, 0);
    std::vector<uint8_t> defeatBytes(2 + 8, 0);
    QuestNpcEvent_t d = Event(friendly);
    ASSERT_TRUE(Locked(friendly, [&] { return defeat.NpcInteractedWith(At(defeatBytes), d); }));
    // Awareness is keyed by the character's pointer. The ASSERT inside the lambda leaves only the
    // lambda, which is enough to keep the next line from reading through an end iterator.
    Locked(friendly, [&] {
        const auto aggro = friendly->combat.Awareness.find(other.get());
        ASSERT_NE(aggro, friendly->combat.Awareness.end());
        EXPECT_GE(aggro->second, 1.0) << "its next look at the player starts the fight";
    });
}

TEST_F(NpcObjectives_f, DefeatModeTransformsTheNpcAndCountsItsDeath) {
    QuestObjectiveInteractNpcs interact;
    interact.interaction.neededCount = 1;
    interact.interaction.defeatMode = true;
    interact.interaction.defeatSpeciesId = kWolf;
    interact.interaction.defeatAi = 71;
    SharedPointer<NPC_t> npc = MakeNpc(0x700, 0, {}, 99); // a friendly NPC of an unknown species
    std::vector<uint8_t> bytes(2 + 8, 0);
    QuestNpcEvent_t e = Event(npc);
    // A kill before the interaction does not count: the NPC is not used yet.
    EXPECT_FALSE(Locked(npc, [&] { return interact.NpcKilled(At(bytes), *npc, 0); }));
    // In defeat mode the interaction succeeds, and so returns true, without touching the count.
    // The NPC becomes hostile, is marked used and takes on the species and AI of the objective,
    // species 99 becoming kWolf here.
    ASSERT_TRUE(Locked(npc, [&] { return interact.NpcInteractedWith(At(bytes), e); }));
    EXPECT_EQ(CounterOf(bytes), 0) << "the interaction itself does not count";
    EXPECT_EQ(npc->VisibleFlags & 3, kHostileNpc) << "it turns on the player";
    EXPECT_NE(npc->Flags & kQuestUsed, 0u);
    EXPECT_EQ(npc->GetSpeciesID(), kWolf);
    EXPECT_EQ(npc->AIID.Get(), 71u);
    // No second interaction with the used NPC; its death counts.
    EXPECT_FALSE(Locked(npc, [&] { return interact.NpcInteractedWith(At(bytes), e); }));
    // The death now counts, and only at this point is the NPC's id written behind the count.
    EXPECT_TRUE(Locked(npc, [&] { return interact.NpcKilled(At(bytes), *npc, 0); }));
    EXPECT_EQ(CounterOf(bytes), 1);
    EXPECT_EQ(IdAt(bytes, 2), npc->ID);
}

TEST_F(NpcObjectives_f, DefeatIntoAnUnknownSpeciesOrAiKeepsTheNpcAsItIs) {
    QuestObjectiveInteractNpcs interact;
    interact.interaction.neededCount = 1;
    interact.interaction.defeatMode = true;
    // Neither 4040 nor 4041 is known to the fixture's data. An unknown value is passed over:
    // species and AI stay what they were, and the rest of the defeat, such as the used mark, still
    // happens.
    interact.interaction.defeatSpeciesId = 4040;
    interact.interaction.defeatAi = 4041;
    SharedPointer<NPC_t> npc = MakeNpc(0x710, kHostileNpc);
    // Taken before the interaction, since the AI the NPC starts with comes from its creation and
    // is not fixed by this test.
    const uint64_t aiBefore = npc->AIID.Get();
    std::vector<uint8_t> bytes(2 + 8, 0);
    QuestNpcEvent_t e = Event(npc);
    ASSERT_TRUE(Locked(npc, [&] { return interact.NpcInteractedWith(At(bytes), e); }));
    EXPECT_EQ(npc->GetSpeciesID(), kWolf);
    EXPECT_EQ(npc->AIID.Get(), aiBefore);
    EXPECT_NE(npc->Flags & kQuestUsed, 0u) << "the defeat still goes on";
}

// The marker quest generation gives a placed NPC: an interact objective marks a friendly NPC as
// one to talk to whatever its count, a hostile or neutral one by its count; the other NPC kinds
// mark by kind and count alone.
TEST(NpcObjectiveMarkers, TheInteractMarkerFollowsTheAttitudeOfTheNpcPlaced) {
    // A plain TEST without a world: the marker depends only on the objective and the flags passed
    // in.
    QuestObjectiveInteractNpcs one, three;
    one.interaction.neededCount = 1;
    three.interaction.neededCount = 3;
    QuestObjectiveInteractNpcsTerrainObject inObject;
    inObject.interaction.neededCount = 1;
    QuestObjectiveKillNpcs kill;
    kill.neededCount = 1;
    QuestObjectiveTalkToNpcs talk;
    talk.neededCount = 3;
    struct Case {
        const char* what;
        const QuestObjective& objective;
        uint64_t npcFlags;
        uint8_t marker;
    };
    // For an interact objective attitude 0 gives 4 with any count, even with other flag bits set.
    // Attitudes 1 and 2 give 16 for a count of one and 1 for a larger one. Inside a terrain object
    // the answer is 255. Kill and talk get flags that would change the answer of an interact
    // objective, to show that they ignore them.
    for (const Case& c : std::initializer_list<Case>{
             {"friendly, one", one, 0, 4},
             {"friendly, three", three, 0, 4},
             {"friendly and not attackable", three, 0x40000 | 0x8000000, 4},
             {"neutral, one", one, 1, 16},
             {"hostile, one", one, kHostileNpc, 16},
             {"hostile elite, three", three, kHostileNpc | 0x4 | 0x1000, 1},
             {"inside a terrain object", inObject, 0, 255},
             {"a kill ignores the attitude", kill, 0, 16},
             {"a talk ignores the attitude", talk, kHostileNpc, 4}}) {
        EXPECT_EQ(c.objective.GetNpcTargetMarker(c.npcFlags), c.marker) << c.what;
        // The second marker function has to agree with the first for these kinds.
        EXPECT_EQ(c.objective.GetNpcTargetMarkerAlt(c.npcFlags), c.marker) << c.what;
    }
}

TEST_F(NpcObjectives_f, TheFirstObjectiveOfAnInteractionChecksAndConsumesTheRequiredItem) {
    ItemDataFixture itemData;
    itemData.Load(R"(<item Name="Seal" ID="938" Type="quest"><stackSize>5</stackSize></item>)");
    const QuestID_t key{40, 1};
    {
        // The lock is limited to this block, because Locked takes the player's mutex again further
        // down.
        LOCK held(player->GetMutex());
        player->InitializeInventory(true);
        player->inventory->bags[5].slots[0] = InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1);
        InventoryItem_t::DataList tag;
        // The item is recognised by this tag, which names the quest, its source and objective 1.
        // All three must fit `key` and requiredItemObjective below; item id 938 by itself is not
        // what the objective asks for.
        tag.push_back(std::make_unique<InventoryItemQuestIDAndObjective>(key.questId, key.sourceId, 1));
        player->inventory->bags[0].slots[0] =
            InventoryItem_t(938, InventoryItem_t::SerializeData(tag), 0, 1, ItemManager::GetItem(938));
    }
    QuestObjectiveInteractNpcs first, second;
    for (QuestObjectiveInteractNpcs* o : {&first, &second}) {
        o->interaction.neededCount = 2;
        o->interaction.requiredItemObjective = 1;
        o->interaction.consumeRequiredItem = true;
    }
    SharedPointer<NPC_t> npc = MakeNpc(0x720, 0);
    uint64_t ability = 0;
    // Asking does not take the item, so the interaction that follows still finds it.
    EXPECT_TRUE(Locked(npc, [&] { return first.CanInteractWithNpc(std::vector<uint8_t>(18, 0), player, key, *npc, ability); }));
    // Two objectives with 2 + 8 * 2 = 18 bytes each; the second one starts at offset 18.
    std::vector<uint8_t> bytes(2 * 18, 0);
    std::set<InventoryPosition_t> slots;
    std::map<InventoryPosition_t, InventoryItem_t> items;
    QuestNpcEvent_t e = Event(npc);
    e.key = key;
    // The objective reports the inventory positions it changed through these two, which belong to
    // the caller. One entry in `slots` means that one position changed.
    e.slots = &slots;
    e.items = &items;
    EXPECT_TRUE(Locked(npc, [&] { return first.NpcInteractedWith(At(bytes), e); }));
    EXPECT_EQ(slots.size(), 1u) << "the item is taken";
    // This works only because `e` is the event the first objective has already handled. The
    // player's single item is gone by now, so a check of its own would make the second objective
    // fail.
    EXPECT_TRUE(Locked(npc, [&] { return second.NpcInteractedWith(At(bytes, 18), e); }))
        << "the second objective of the same interaction does not ask again";
    EXPECT_FALSE(Locked(npc, [&] { return first.CanInteractWithNpc(bytes, player, key, *npc, ability); }))
        << "without the item no new interaction starts";
}

// --- talk ---------------------------------------------------------------------------------

TEST_F(NpcObjectives_f, TalkCountsDistinctNpcsAndACombinedPartMovesLaterBytes) {
    QuestObjectiveTalkToNpcs talk;
    talk.neededCount = 2;
    SharedPointer<NPC_t> a = MakeNpc(0x801, 0), b = MakeNpc(0x802, 0), c = MakeNpc(0x803, 0);
    std::vector<uint8_t> bytes(18, 0);
    // Each call makes a new event, as each is a separate conversation, while all of them write
    // into the same progress bytes.
    auto say = [&](const SharedPointer<NPC_t>& npc) {
        QuestNpcEvent_t e = Event(npc);
        return Locked(npc, [&] { return talk.NpcTalkedTo(At(bytes), e); });
    };
    EXPECT_TRUE(say(a));
    EXPECT_FALSE(say(a)) << "the same NPC counts once";
    EXPECT_TRUE(say(b));
    EXPECT_FALSE(say(c)) << "the count is reached";
    EXPECT_EQ(CounterOf(bytes), 2);
    EXPECT_EQ(IdAt(bytes, 2), a->ID);
    // The second id follows the first: 2 bytes of count plus 8 bytes of id put it at offset 10.
    EXPECT_EQ(IdAt(bytes, 10), b->ID);
    EXPECT_TRUE(deferred.empty()) << "no script without a name";

    // A combined part grows by one id per NPC; the bytes of a later objective move along.
    talk.flags = ObjectiveCombinedPart;
    talk.luaFunction = "NoSuchPlugin::Talked";
    // The part starts with nothing but its count. 0xAB and 0xCD stand for the bytes of a later
    // objective and must come through in order.
    std::vector<uint8_t> combined = {0, 0, 0xAB, 0xCD};
    EXPECT_EQ(talk.GetProgressSize(nullptr), 2u);
    // The needed count is still 2, yet all three NPCs are recorded: a combined part does not stop
    // there. Each new id is inserted ahead of the foreign bytes, pushing them back by eight.
    for (const auto& npc : {a, b, c}) {
        QuestNpcEvent_t e = Event(npc);
        EXPECT_TRUE(Locked(npc, [&] { return talk.NpcTalkedTo(At(combined), e); }));
    }
    ASSERT_EQ(combined.size(), 2u + 3 * 8 + 2);
    const Network::CBuffer_t span(combined);
    // The size comes from the stored count and not from the length of the buffer: 2 + 3 * 8 = 26,
    // although 28 bytes are there. This is how the start of the next objective is found.
    EXPECT_EQ(talk.GetProgressSize(&span), 26u);
    EXPECT_EQ(IdAt(combined, 18), c->ID);
    EXPECT_EQ(combined[26], 0xAB);
    EXPECT_EQ(combined[27], 0xCD);
    EXPECT_EQ(deferred.size(), 3u);
    RunDeferred(); // a plugin nobody loaded runs nothing

    // A combined part whose count is at its largest records no more: the count must not wrap
    // to 0 while its ids stay.
    std::vector<uint8_t> most = {0xFF, 0xFF};
    QuestNpcEvent_t e = Event(a);
    EXPECT_FALSE(Locked(a, [&] { return talk.NpcTalkedTo(At(most), e); }));
    EXPECT_EQ(most, (std::vector<uint8_t>{0xFF, 0xFF}));
}

// --- species --------------------------------------------------------------------------------

TEST_F(NpcObjectives_f, KillSpeciesCountsListedSpeciesWhateverQuestEntriesTheNpcCarries) {
    QuestObjectiveKillSpecies kill;
    kill.neededCount = 2;
    kill.speciesIds = {kWolf};
    std::vector<uint8_t> bytes = Counter(0);
    // This NPC carries an entry of quest 12, which has nothing to do with the objective. A species
    // kill counts it all the same, unlike the species interaction in the next test.
    SharedPointer<NPC_t> placed = MakeNpc(0x901, kHostileNpc, {{12, {{0, {0x04, 0, {}, ""}}}}});
    SharedPointer<NPC_t> other = MakeNpc(0x902, kHostileNpc, {}, 99);
    EXPECT_TRUE(kill.SpeciesKilled(At(bytes), *placed));
    EXPECT_FALSE(kill.SpeciesKilled(At(bytes), *other));
    // The same NPC counts a second time, because a kill stores no ids, only the count.
    EXPECT_TRUE(kill.SpeciesKilled(At(bytes), *placed));
    EXPECT_FALSE(kill.SpeciesKilled(At(bytes), *placed)) << "capped at the needed count";
    EXPECT_EQ(CounterOf(bytes), 2);
}

TEST_F(NpcObjectives_f, InteractSpeciesServesOnlyNpcsOfItsSpeciesWithoutQuestEntries) {
    QuestObjectiveInteractSpecies interact;
    interact.interaction.neededCount = 2;
    interact.interaction.itemId = 938;
    interact.speciesIds = {kWolf};
    SharedPointer<NPC_t> free = MakeNpc(0xA01, 0);
    SharedPointer<NPC_t> placed = MakeNpc(0xA02, 0, {{12, {{0, {0x04, 0, {}, ""}}}}});
    SharedPointer<NPC_t> other = MakeNpc(0xA03, 0, {}, 99);
    std::vector<uint8_t> bytes(18, 0);
    uint64_t ability = 0;
    // One NPC has the right species but a quest entry, the other no entry but species 99. Each
    // fails one of the two conditions, and both the question and the interaction itself must
    // refuse it.
    for (const auto& npc : {placed, other}) {
        EXPECT_FALSE(Locked(npc, [&] { return interact.CanInteractWithSpecies(bytes, player, {1, 1}, *npc, ability); }));
        QuestNpcEvent_t e = Event(npc);
        EXPECT_FALSE(Locked(npc, [&] { return interact.SpeciesInteractedWith(At(bytes), e); }));
    }
    EXPECT_TRUE(Locked(free, [&] { return interact.CanInteractWithSpecies(bytes, player, {1, 1}, *free, ability); }));
    QuestNpcEvent_t e = Event(free);
    EXPECT_TRUE(Locked(free, [&] { return interact.SpeciesInteractedWith(At(bytes), e); }));
    // The shown progress is the stored count, not the quest items held.
    QuestItemReservations_t reserved;
    // One of two: the count was raised by the interaction above. Item 938 is set on the objective,
    // yet the number of such items held does not enter the result.
    EXPECT_EQ(Locked(free, [&] { return interact.GetProgress(*player, {1, 1}, bytes, {}, reserved); }),
              (QuestObjectiveProgress_t{1, 2}));
}

// --- through the hosts ---------------------------------------------------------------------

class NpcObjectiveHosts_f : public NpcObjectives_f {
protected:
    // Quests are installed into `hosts` before any test registers one, since the NPC code reaches
    // the objectives through those hosts. The second player goes into `players` so that TearDown
    // clears its cast and queues too.
    void SetUp() override {
        NpcObjectives_f::SetUp();
        InstallQuests(hosts);
        other = MakeWorldPlayer(8, {0, 0, 0});
        players.push_back(other);
    }

    /// A definition `id` holding `objective` (its index 0), registered as a generated quest.
    uint64_t Register(uint64_t id, std::vector<std::unique_ptr<QuestObjective>> objectives) {
        // The definition owns its objectives through parseOrder, while `objectives` holds plain
        // pointers to them. The pointer therefore has to be stored before std::move empties `o`.
        // The index is the size before the insertion, giving 0, 1 and so on, and the link back to
        // the quest is weak so that the two do not keep each other alive.
        SharedPointer<Quest> q = MakeDefinition(id);
        for (auto& o : objectives) {
            o->questId = id;
            o->index = q->objectives.size();
            o->decisionBranches = {0};
            o->quest = WeakPointer<const Quest>(q);
            q->objectives.push_back(o.get());
            q->parseOrder.push_back(std::move(o));
        }
        // Filed before AddQuest, because the generated quest refers to its definition only by id.
        File(q);
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = q->id;
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
        EXPECT_NE(added, nullptr);
        // Tests must go on with this generated id and not with the `id` they passed in: accepted
        // quests and NPC entries are keyed by it. 0 stands for a failed registration, which the
        // EXPECT above has already reported.
        return added ? added->generatedId : 0;
    }
    void Accept(const SharedPointer<Player_t>& p, uint64_t generatedId, std::vector<uint8_t> progress) {
        LOCK held(p->GetMutex());
        AcceptedQuest_t entry;
        // An accepted quest is keyed by the generated id together with the player's own source id,
        // so the same quest is a separate entry for each player. Progress builds the same key to
        // read it back.
        entry.key = {generatedId, p->questState->GetQuestSourceId()};
        entry.progress = std::move(progress);
        p->questState->InsertAcceptedQuest(entry.key, std::move(entry));
    }
    std::vector<uint8_t> Progress(const SharedPointer<Player_t>& p, uint64_t generatedId) {
        // Returns a copy made under the lock, so a test can look at it freely but has to call
        // again to see later changes.
        LOCK held(p->GetMutex());
        return p->questState->acceptedQuests.at({generatedId, p->questState->GetQuestSourceId()}).progress;
    }
    NpcDefeat::Players_t Credited(const SharedPointer<NPC_t>& npc) {
        // Both players get the same number, 77, which makes them members of one party for the kill
        // credit. The returned map gives the credited players by character id, as NpcDefeat
        // expects them.
        npc->involvedPlayers = {{player->characterId, 77}, {other->characterId, 77}};
        return {{player->characterId, player}, {other->characterId, other}};
    }

    HostSet hosts;
    SharedPointer<Player_t> other;
};

TEST_F(NpcObjectiveHosts_f, AKillCreditedToTwoPartyMembersAdvancesBothAndOneSpeciesObjectiveEach) {
    std::vector<std::unique_ptr<QuestObjective>> list;
    auto kill = std::make_unique<QuestObjectiveKillNpcs>();
    kill->neededCount = 2;
    list.push_back(std::move(kill));
    const uint64_t killQuest = Register(900, std::move(list));
    auto speciesQuest = [&](uint64_t id) {
        std::vector<std::unique_ptr<QuestObjective>> objectives;
        auto species = std::make_unique<QuestObjectiveKillSpecies>();
        species->neededCount = 3;
        species->speciesIds = {kWolf};
        objectives.push_back(std::move(species));
        return Register(id, std::move(objectives));
    };
    // Two quests that both want the same species, so one death could advance either of them.
    const uint64_t firstSpecies = speciesQuest(901), secondSpecies = speciesQuest(902);
    for (const auto& p : {player, other}) {
        Accept(p, killQuest, Counter(0));
        Accept(p, firstSpecies, Counter(0));
        Accept(p, secondSpecies, Counter(0));
    }
    // The NPC's entry of objective 0 takes part in kills; an entry of another quest does not
    // reach this one.
    SharedPointer<NPC_t> npc = MakeNpc(0xB01, kHostileNpc, {{killQuest, {{0, {0x04, 0, {}, ""}}}}});
    const NpcDefeat::Players_t credited = Credited(npc);
    {
        // Three mutexes are needed, one more than Locked covers. They are sorted by address so
        // that they are taken in one consistent order, whichever objects they belong to.
        std::vector<MutexBase*> locks = {&npc->GetMutex(), &player->GetMutex(), &other->GetMutex()};
        std::sort(locks.begin(), locks.end());
        MULTILOCK all{std::span<MutexBase* const>(locks)};
        // The NPC is at zero health before Died is called, as it would be after a real killing
        // blow. The fixed seed keeps the run repeatable.
        npc->HealthFraction = 0.0;
        XOrShift_RNG_64 rng(1);
        NpcDefeat::Died(npc, {}, credited, rng);
    }
    for (const auto& p : {player, other}) {
        EXPECT_EQ(CounterOf(Progress(p, killQuest)), 1) << p->characterId;
        // The sum is checked because the test does not settle which of the two quests gets the
        // kill, only that exactly one does.
        EXPECT_EQ(CounterOf(Progress(p, firstSpecies)) + CounterOf(Progress(p, secondSpecies)), 1)
            << "one death advances one species objective of each player";
    }
}

TEST_F(NpcObjectiveHosts_f, AHitThatBringsTheNpcDownConfrontsItForThePlayer) {
    std::vector<std::unique_ptr<QuestObjective>> list;
    auto confront = std::make_unique<QuestObjectiveConfrontNpcs>();
    confront->neededCount = 1;
    list.push_back(std::move(confront));
    const uint64_t quest = Register(910, std::move(list));
    Accept(player, quest, Counter(0));
    SharedPointer<NPC_t> npc = MakeNpc(0xB11, kHostileNpc, {{quest, {{0, {0x04, 0, {}, ""}}}}});
    // The player is involved with the value of all ones here, where the party test uses a shared
    // number.
    npc->involvedPlayers = {{player->characterId, ~uint64_t(0)}};
    const NpcDefeat::Players_t credited{{player->characterId, player}};
    auto hit = [&](double health) {
        npc->HealthFraction = health;
        Locked(npc, [&] {
            NpcDefeat::Hit(npc, credited);
            return 0;
        });
    };
    // 0.8 is above the default limit of one half, so the hit changes nothing and the NPC can still
    // be confronted by the next one.
    hit(0.8);
    EXPECT_EQ(CounterOf(Progress(player, quest)), 0) << "above half health it fights on";
    hit(0.4);
    EXPECT_EQ(CounterOf(Progress(player, quest)), 1);
    // Back at full health, as after a direct confrontation, which shows that the hit went through
    // the objective's own effects and did more than raise the count.
    EXPECT_EQ(npc->HealthFraction, 1.0);
    EXPECT_NE(npc->Flags & kLeaving, 0u);
}

TEST_F(NpcObjectiveHosts_f, AnInteractionCastAndATalkAdvanceThroughTheNpcRequest) {
    std::vector<std::unique_ptr<QuestObjective>> list;
    auto interact = std::make_unique<QuestObjectiveInteractNpcs>();
    interact->interaction.neededCount = 1;
    auto talk = std::make_unique<QuestObjectiveTalkToNpcs>();
    talk->neededCount = 1;
    // The order of insertion sets the indices: interact becomes objective 0 and talk objective 1,
    // the numbers used in the NPC's entries and in both requests.
    list.push_back(std::move(interact));
    list.push_back(std::move(talk));
    const uint64_t quest = Register(920, std::move(list));
    // Two objectives of 2 + 8 bytes each, so the bytes of the talk objective begin at 10.
    Accept(player, quest, std::vector<uint8_t>(20, 0));
    const uint64_t source = Host<QuestInteractionRuntime>::Get().GetQuestSourceId(*player);
    SharedPointer<NPC_t> npc = MakeNpc(0xB21, 0, {{quest, {{0, {0x04, 0, {}, ""}}, {1, {0x20, 1, {}, ""}}}}});

    // The interaction starts a cast; its completion counts the NPC.
    NPC_t::QuestInteract(player, npc->ID, {quest, source}, 0);
    SharedPointer<TickEventQuestInteraction> cast;
    {
        LOCK held(player->GetMutex());
        // Read under the player's lock into a pointer of its own, which keeps the cast alive after
        // the lock is released.
        cast = SharedPointer<TickEventQuestInteraction>(player->combat.currentCast);
    }
    ASSERT_TRUE(cast);
    // Completes the cast by hand instead of waiting for it to run out, with the key and objective
    // that the cast itself carries. The count is raised here and not when the cast starts.
    EXPECT_TRUE(NPC_t::QuestInteract(npc, player, cast.get(), cast->key, cast->objective));
    std::vector<uint8_t> bytes = Progress(player, quest);
    EXPECT_EQ(CounterOf(bytes), 1);
    EXPECT_EQ(IdAt(bytes, 2), npc->ID);

    // Talking needs no cast: the request names the talk objective.
    { LOCK held(player->GetMutex()); player->combat.currentCast = {}; }
    NPC_t::QuestInteract(player, npc->ID, {quest, source}, 1);
    bytes = Progress(player, quest);
    // The count at offset 10 and the id at offset 12 belong to the talk objective.
    EXPECT_EQ(CounterOf(bytes, 10), 1);
    EXPECT_EQ(IdAt(bytes, 12), npc->ID);
}

} // namespace
