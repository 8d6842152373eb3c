/*
 * Runs the script calls that spawn NPCs, let their lifetime run out or make them flee, and checks
 * what the world looks like afterwards. A test passes Lua text to Call and compares the printed
 * result, then reads the NPC, the player or the encounter record under its mutex. Scripts reach
 * the objects through names bound in SetUp. Spawned picks up the NPCs a script filed in the
 * terrain and hands them to the fixture for removal, while the spawn callback leaves its trace in
 * a Lua global that Trail reads and clears.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "game/instances/InstanceRegistry.h"
#include "game/scriptapi/PlaceObjects.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/instances/EncounterData.h"

#include "tests/game/scriptapi/ScriptWorld.h"
#include "world/npcs/definitions/Species.h"

namespace {

class NpcFunctions : public ScriptWorld_f {
protected:
    // The base fixture comes first, since the names refer to its NPC, player and terrain. The buff
    // fur is there to be passed where a species or a character is expected.
    void SetUp() override {
        ScriptWorld_f::SetUp();
        NameCharacter("npc", npc);
        NameCharacter("me", Self());
        NameBuff("fur", 601);
        Name("wolf", SharedPointer<LuaContext::Object_t>(new LuaContext::SpeciesObject(Species::GetSpecies(3))));
        Name("land", SharedPointer<LuaContext::Object_t>(new LuaContext::TerrainObjectOf<Terrain>(terrain, kOpen)));
        Name("later", later);
    }
    // The temporary NPCs filed in the fixture's chunk that the test did not make; they are
    // handed to the fixture, which takes them out of the world at the end.
    std::vector<SharedPointer<NPC_t>> Spawned(uint64_t instanceId = kOpen) {
        // The open world is served by the fixture's own chunk. Another instance is looked up at
        // {0, 0}, and a missing chunk gives an empty list.
        TerrainRecords::ChunkContainer_t* in =
            instanceId == kOpen
                ? &chunk
                : TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.requireComplete = true, .instanceId = instanceId});
        std::vector<SharedPointer<NPC_t>> found;
        if (in) {
            // The lock covers just the walk over the map; the collected pointers keep the NPCs
            // alive after it is released. An entry that no longer yields an NPC is skipped.
            SHAREDLOCK guard(in->GetEntityMutex());
            for (const auto& [id, entry] : in->npcs)
                if (SharedPointer<NPC_t> n{entry}; n && n->IsTemporary() && !known.contains(id))
                    found.push_back(n);
        }
        for (const SharedPointer<NPC_t>& n : found) {
            // Remembering the id makes the next call return just what was spawned since this one,
            // so a test can expect exactly 1 after each spawn.
            known.insert(n->ID);
            made.push_back(n);
        }
        return found;
    }
    // Takes the text the callback has gathered and sets the global back to nil, so that two checks
    // in one test do not see each other's calls.
    std::string Trail() { return Call("local t = spawned spawned = nil return t"); }

    // Exists before SetUp binds it to its name; a test fills in the three values itself.
    SharedPointer<LuaContext::DeferredDouble3Object> later{new LuaContext::DeferredDouble3Object};
    std::set<uint64_t> known;
};

TEST_F(NpcFunctions, SpawnNpcPutsATemporaryNpcOntoTheTerrainAndCallsBack) {
    // Position values are converted one by one: 12 stays, '0.5' becomes 0.5 and 'x' becomes 0. In
    // the options, the number in AI:71abc is read up to the first letter, giving 71.
    EXPECT_EQ(Call("return SpawnNPC(wolf, {12, '0.5', 'x'}, {0.3, 1.2, 2.0}, land,"
                   " 'Attitude:friendly;Strength:Elite;AI:71abc;Lua:Spawned;LuaArg:hi', me)"),
              "true");
    std::vector<SharedPointer<NPC_t>> npcs = Spawned();
    ASSERT_EQ(npcs.size(), 1u);
    {
        // The block ends the lock before the next script call.
        LOCK lock(npcs[0]->GetMutex());
        EXPECT_TRUE(npcs[0]->IsTemporary()) << "a new negative id";
        EXPECT_EQ(npcs[0]->Position, (VECTOR3<double>{12, 0.5, 0}));
        EXPECT_NEAR(npcs[0]->GetRotation().y, 1.2, 1e-6) << "only the second value turns it";
        EXPECT_EQ(npcs[0]->Flags & NPC_t::FlagBits::attitudeMask, 2u) << "lower case is no word: hostile";
        EXPECT_EQ(npcs[0]->Flags & NPC_t::FlagBits::strengthMask, 4u);
        EXPECT_EQ(npcs[0]->Flags & NPC_t::FlagBits::encounter, 0u);
        ASSERT_TRUE(npcs[0]->AI);
        EXPECT_EQ(npcs[0]->AI->id, 71u);
    }
    EXPECT_EQ(Trail(), "'hi:userdata:userdata '") << "the character comes last";

    // Without a character the callback gets two arguments; a global that is no function, or a
    // plugin this thread does not have, is not called, and the NPC stays.
    for (const char* options : {"'Lua:Spawned'", "'Lua:NotAFunction'", "'Lua:elsewhere::Spawned'", "'Lua:../x'"}) {
        // The buff fur stands where the character belongs. It counts as no character, so the
        // callback sees nil as its last argument, yet the spawn still succeeds.
        EXPECT_EQ(Call(std::string("return SpawnNPC(wolf, {14, 0, 14}, {0, 0, 0}, land, ") + options + ", fur)"),
                  "true")
            << options;
        EXPECT_EQ(Spawned().size(), 1u) << options;
    }
    // One entry for four spawns: just the plain Lua:Spawned reached the callback.
    EXPECT_EQ(Trail(), "':userdata:nil '");
}

TEST_F(NpcFunctions, SpawnNpcRefusesBadPlacesAndVectors) {
    // In order: four values, two values, a number and a character as rotation, no place, a
    // character and a string as place, and a buff as species.
    for (const char* bad : {
             "return SpawnNPC(wolf, {1, 2, 3, 4}, {0, 0, 0}, land)",
             "return SpawnNPC(wolf, {1, 2}, {0, 0, 0}, land)",
             "return SpawnNPC(wolf, {1, 2, 3}, 5, land)",
             "return SpawnNPC(wolf, {1, 2, 3}, me, land)",
             "return SpawnNPC(wolf, {1, 2, 3}, {0, 0, 0})",
             "return SpawnNPC(wolf, {1, 2, 3}, {0, 0, 0}, me)",
             "return SpawnNPC(wolf, {1, 2, 3}, {0, 0, 0}, 'land')",
             "return SpawnNPC(fur, {1, 2, 3}, {0, 0, 0}, land)",
         })
        EXPECT_EQ(Call(bad), "false") << bad;
    EXPECT_TRUE(Spawned().empty()) << "nothing is queued either";
}

// A position that is known only once the call's earlier after-actions ran: the spawn waits for the
// commit, reads the value then, and is dropped with a call that does not commit.
TEST_F(NpcFunctions, ASpawnAtADeferredPositionWaitsForTheCommit) {
    later->value[0] = 20;
    later->value[1] = 0;
    later->value[2] = 20;
    // The script gets true at once, before anything is spawned, so true here means accepted and
    // not done.
    EXPECT_EQ(Call("return SpawnNPC(wolf, later, {0, 0, 0}, land)", EEnd::Drop), "true");
    EXPECT_TRUE(Spawned().empty());
    // The same deferred object serves as position and rotation, so neither is known while the
    // script runs.
    EXPECT_EQ(Call("return SpawnNPC(wolf, later, later, land, 'Lua:Spawned')"), "true");
    std::vector<SharedPointer<NPC_t>> npcs = Spawned();
    ASSERT_EQ(npcs.size(), 1u);
    LOCK lock(npcs[0]->GetMutex());
    EXPECT_EQ(npcs[0]->Position, (VECTOR3<double>{20, 0, 20}));
}

// Engagements recorded instead of ticked.
struct RecordedEngagements final : EncounterRuntimeHost {
    void Engaged(const EncounterEngagement_t& engagement) override { engaged.push_back(engagement.instanceId); }
    // Defeat checks are ignored, so the test sees just the state that the spawns themselves leave
    // behind.
    void QueueDefeatCheck(uint64_t, const std::shared_ptr<const TerrainInstance::Encounter_t>&, uint64_t) override {}
    std::vector<uint64_t> engaged;
};

// An add joins the encounter it is spawned into: the encounter is engaged first, the NPC carries
// the encounter's flags and stands in its instance, and it counts for the defeat unless spawned
// optional. A completed encounter takes no add.
TEST_F(NpcFunctions, SpawnNpcAddsToAnEncounterOfItsInstance) {
    RecordedEngagements engagements;
    // Declared after the recorder it refers to, so the recorder outlives it.
    ScopedHost<EncounterRuntimeHost> engagementHost{engagements};
    // The lookup captures the fixture, which is why the test replaces it with an empty one at the
    // end.
    InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey&) { return SharedPointer<Terrain>(terrain); });
    SharedPointer<TerrainInstance> instance(new TerrainInstance);
    instance->id = 41;
    // The instance has one encounter, at index 0; the name nowhere points at index 1 and so finds
    // none.
    instance->encounters.emplace_back(41, std::make_shared<TerrainInstance::Encounter_t>(0, "Den"));
    Name("den", SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject(std::any(instance), 0)));
    Name("nowhere", SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject(std::any(instance), 1)));

    EXPECT_EQ(Call("return SpawnNPC(wolf, {16, 0, 16}, {0, 0, 0}, den, 'Strength:Boss;Lua:Spawned', me)"), "true");
    EXPECT_EQ(Call("return SpawnNPC(wolf, {18, 0, 18}, {0, 0, 0}, den, 'RequireDefeat:no')"), "true");
    EXPECT_EQ(Call("return SpawnNPC(wolf, {18, 0, 18}, {0, 0, 0}, nowhere)"), "false") << "no such encounter";
    std::vector<SharedPointer<NPC_t>> npcs = Spawned(41);
    // The instance's chunk lets its NPCs go at the end: they hold the terrain that holds it.
    struct Release_t {
        TerrainRecords::ChunkContainer_t* chunk;
        ~Release_t() {
            if (!chunk)
                return;
            LOCK guard(chunk->GetEntityMutex());
            chunk->npcs.clear();
        }
    } release{TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.requireComplete = true, .instanceId = 41})};
    // The release object already exists here, so the chunk is emptied even if this check ends the
    // test.
    ASSERT_EQ(npcs.size(), 2u);
    // Sorting by x makes the order independent of the chunk's map: the boss from x = 16 gets index
    // 0, the optional add from x = 18 index 1.
    std::sort(npcs.begin(), npcs.end(), [](const auto& a, const auto& b) { return a->Position.x < b->Position.x; });
    EXPECT_EQ(engagements.engaged, std::vector<uint64_t>{41}) << "engaged once, before the first add";
    EXPECT_EQ(Trail(), "':userdata:userdata '");
    {
        LOCK lock(TerrainInstance::GetMutex(41));
        const TerrainInstance::EncounterData_t& record = instance->encounters[0];
        EXPECT_TRUE(record.IsEngaged());
        EXPECT_TRUE(record.activeNPCs.contains(npcs[0]->ID));
        EXPECT_TRUE(record.activeNPCs.contains(npcs[1]->ID));
        EXPECT_TRUE(record.npcs.contains(npcs[0]->ID));
        EXPECT_FALSE(record.npcs.contains(npcs[1]->ID)) << "an optional add does not count for the defeat";
    }
    for (size_t i = 0; i < npcs.size(); ++i) {
        LOCK lock(npcs[i]->GetMutex());
        EXPECT_EQ(npcs[i]->TerrainInstanceID, 41u);
        EXPECT_EQ(npcs[i]->spawn.EncounterIndex, 0u);
        // The expected bits are part of the mask, so each of them must be set and unrelated flags
        // are ignored. The strength bits must match exactly: 8 for the boss, 0 for the add without
        // a Strength option.
        const uint64_t want = NPC_t::FlagBits::encounter | NPC_t::FlagBits::scriptEncounter |
                              (i == 0 ? 8 : NPC_t::FlagBits::optionalDefeat);
        EXPECT_EQ(npcs[i]->Flags & (want | NPC_t::FlagBits::strengthMask), want) << i;
    }

    {
        LOCK lock(TerrainInstance::GetMutex(41));
        // Completion is set by hand, since no defeat is played out here.
        instance->encounters[0].completed = true;
    }
    EXPECT_EQ(Call("return SpawnNPC(wolf, {20, 0, 20}, {0, 0, 0}, den)"), "false");
    EXPECT_TRUE(Spawned(41).empty());
    InstanceRegistry::SetTerrainLookup({});
}

// Despawn moves the tick counter towards the lifetime instead of removing the NPC. With a lifetime
// of 1200, a delay of 2000 is 40 ticks of 50 each, so the counter becomes 1200 - 40 = 1160. A
// delay of 30 still takes one tick, giving 1199. 600000 would be 12000 ticks, more than the
// lifetime, so the counter goes to 0.
TEST_F(NpcFunctions, DespawnLetsTheLifetimeRunOutAfterTheDelay) {
    struct Case {
        const char* code;
        std::optional<int32_t> counter; // none: left as it was
    };
    for (const Case& c : std::initializer_list<Case>{
             {"return Despawn(npc, 2000)", 1160},
             {"return Despawn(npc, '30')", 1199},
             {"return Despawn(npc, 600000)", 0},
             {"return Despawn(npc, -1)", 0}, // a very long delay, cut to the lifetime
             {"return Despawn(npc, 'soon')", std::nullopt},
             {"return Despawn(npc)", std::nullopt},
         }) {
        {
            LOCK lock(npc->GetMutex());
            npc->life.Lifetime = 1200;
            npc->life.TickCounter = 7;
            // Cleared anew for each case, so the check below cannot pass on what an earlier case
            // left. It is expected to hold even where the delay is unusable or absent and the
            // counter stays at 7.
            npc->Flags &= ~NPC_t::FlagBits::limitedLifetime;
        }
        EXPECT_EQ(Call(c.code), "false") << c.code << ": false even when it acts";
        LOCK lock(npc->GetMutex());
        EXPECT_TRUE(npc->HasLimitedLifetime()) << c.code;
        EXPECT_EQ(npc->life.TickCounter, c.counter.value_or(7)) << c.code;
    }
    // A player is not despawned. The answer is false for an NPC too, so the character itself has
    // to be looked at.
    EXPECT_EQ(Call("return Despawn(me, 100)"), "false");
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    EXPECT_FALSE(Self()->IsDead());
}

TEST_F(NpcFunctions, FleeWorksOnlyOnAnNpcInCombat) {
    // Returns a copy of the time, so the lock is gone before the next script call.
    auto flee = [&] {
        LOCK lock(npc->GetMutex());
        return npc->combat.FleeTime;
    };
    EXPECT_EQ(Call("return Flee(npc, 3000)"), "false") << "idle";
    EXPECT_EQ(flee(), 0u);
    {
        // Combat involves both characters, so both mutexes are held for the call.
        MULTILOCK both(npc->GetMutex(), PlayerAsPeer(*player).GetMutex());
        CharacterBase::EnterCombatWith(npc, Self());
    }
    EXPECT_EQ(Call("return Flee(npc, '3000')"), "true");
    EXPECT_EQ(flee(), 3000u);
    // Zero is an accepted time that ends the flight, not a refusal.
    EXPECT_EQ(Call("return Flee(npc, 0)"), "true");
    EXPECT_EQ(flee(), 0u);
    // One argument too many, a missing time, a player and text that is no number are all refused.
    for (const char* bad : {"return Flee(npc, 10, 1)", "return Flee(npc)", "return Flee(me, 10)", "return Flee(npc, 'x')"})
        EXPECT_EQ(Call(bad), "false") << bad;
    EXPECT_EQ(flee(), 0u);
}

} // namespace
