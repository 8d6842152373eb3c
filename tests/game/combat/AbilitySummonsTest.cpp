// An ability's summons on a loaded flat terrain with the world's NPC host: each entry makes its
// Count of NPCs owned by the caster, apart from each other, in the caster's look for a clone-look
// entry; an entry whose species or model is missing makes nothing and is reported once.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/Random.h"
#include "game/combat/AbilitySummons.h"
#include "game/combat/NpcCombatAreas.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "rules/Ability.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainGeometry.h"
#include "tests/support/TestLogs.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/characters/CharacterSummons.h"

namespace {

class AbilitySummons_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        caster = Player(91, {12, 1, 12});
    }
    void TearDown() override {
        {
            LOCK guard(chunk.GetEntityMutex());
            for (const auto& [id, n] : chunk.npcs)
                if (SharedPointer<NPC_t> summon(n); summon && summon.get() != npc.get())
                    summons.push_back(summon);
        }
        for (const SharedPointer<NPC_t>& n : summons) {
            NPC_t::Unregister(*n);
            LOCK lock(n->GetMutex());
            n->Master = {};
        }
        NpcAiTick_f::TearDown();
    }
    SummonCaster_t From(uint64_t speciesId = 3, ModelVariationValue look = {}) {
        SummonCaster_t from;
        from.caster = SharedPointer<Character_t>(PlayerAsCharacter(caster));
        from.terrain = terrain;
        from.position = {12, 1, 12};
        from.speciesId = speciesId;
        from.variation = look;
        return from;
    }
    static SharedPointer<const Ability> WithSpawns(uint64_t id, std::vector<Ability::Spawn_t> spawns) {
        auto* ability = new Ability;
        ability->id = id;
        ability->name = "Summoning " + std::to_string(id);
        ability->spawns = std::move(spawns);
        return SharedPointer<const Ability>(ability);
    }
    /// The summons in the chunk of terrain instance `instanceId` around the caster, taken out of
    /// it (the fixture's end forgets them).
    std::vector<SharedPointer<NPC_t>> TakeSummons(uint64_t instanceId) NO_THREAD_SAFETY_ANALYSIS {
        std::vector<SharedPointer<NPC_t>> out;
        TerrainRecords::LockSlot_t lock;
        TerrainRecords::ChunkContainer_t* c =
            TerrainChunkAccess::GetChunk(*terrain, TerrainGeometry::ChunkKeyOf(*terrain, 12, 12),
                                         {.load = true,
                                          .requireComplete = true,
                                          .lock = EChunkLock::EntityExclusive,
                                          .lockSlot = &lock,
                                          .instanceId = instanceId});
        if (c == nullptr || !lock)
            return out;
        for (auto it = c->npcs.begin(); it != c->npcs.end();) {
            SharedPointer<NPC_t> summon(it->second);
            if (summon && summon.get() != npc.get()) {
                out.push_back(summon);
                summons.push_back(summon);
                it = c->npcs.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    /// The NPCs the summons added to the chunk (the fixture's own NPC left out).
    std::vector<SharedPointer<NPC_t>> Summoned() {
        std::vector<SharedPointer<NPC_t>> out;
        LOCK guard(chunk.GetEntityMutex());
        for (const auto& [id, n] : chunk.npcs)
            if (SharedPointer<NPC_t> summon(n); summon && summon.get() != npc.get())
                out.push_back(summon);
        return out;
    }

    Physics::PhysicsSpawnPointTest ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    CharacterSummons summonGroups;
    ScopedHost<SummonHost> summonHost{summonGroups};
    SharedPointer<Player_t> caster;
    std::vector<SharedPointer<NPC_t>> summons;
    XOrShift_RNG_64 rng{77};
};

TEST_F(AbilitySummons_f, EachEntryMakesItsCountOfOwnedSummonsApart) {
    Ability::Spawn_t wolves;
    wolves.npcId = 3;
    wolves.count = 3;
    wolves.duration = 30000;
    wolves.ai = 70;
    const SharedPointer<const Ability> ability = WithSpawns(901, {wolves});
    EXPECT_EQ(AbilitySummons::SpawnAbilitySummons(ability, From(), rng, TIME(5000)), 3u);

    const std::vector<SharedPointer<NPC_t>> made = Summoned();
    ASSERT_EQ(made.size(), 3u);
    const std::optional<SummonModel_t> model = AbilitySummons::ResolveSummon(*ability, 0, 0);
    ASSERT_TRUE(model);
    for (size_t i = 0; i < made.size(); ++i) {
        LOCK lock(made[i]->GetMutex());
        EXPECT_EQ(made[i]->SpeciesID.Get(), 3u);
        EXPECT_EQ(made[i]->Master.get(), &PlayerAsCharacter(*caster)) << "the caster owns its summons";
        EXPECT_TRUE(made[i]->HasLimitedLifetime()) << "the entry's duration limits it";
        EXPECT_TRUE(made[i]->Name.empty());
        for (size_t j = 0; j < i; ++j) {
            const VECTOR3<double> a = made[i]->Position, b = made[j]->Position;
            EXPECT_GE(std::hypot(a.x - b.x, a.z - b.z) + 1e-9, model->Spacing()) << "summons " << i << " and " << j;
        }
    }
}

TEST_F(AbilitySummons_f, ACloneLookEntryTakesTheCastersSpeciesLookAndCloneName) {
    Ability::Spawn_t mirror;
    mirror.npcId = 4; // not used: the clone takes the caster's species
    mirror.flags = AbilitySummons::kCloneLook;
    mirror.cloneName = "Echo";
    const SharedPointer<const Ability> ability = WithSpawns(902, {mirror});
    const ModelVariationValue look{0x12, 0x34};
    ASSERT_EQ(AbilitySummons::SpawnAbilitySummons(ability, From(3, look), rng, TIME(5000)), 1u);
    const std::vector<SharedPointer<NPC_t>> made = Summoned();
    ASSERT_EQ(made.size(), 1u);
    LOCK lock(made[0]->GetMutex());
    EXPECT_EQ(made[0]->SpeciesID.Get(), 3u);
    EXPECT_EQ(made[0]->ModelVariation.Get(), look);
    EXPECT_EQ(made[0]->Name, "Echo");
}

TEST_F(AbilitySummons_f, AnEntryWithoutSpeciesOrModelIsSkippedAndReportedOnce) {
    Ability::Spawn_t unknown, modelless, wolf;
    unknown.npcId = 999; // no such species
    modelless.npcId = 4; // its model file does not exist
    wolf.npcId = 3;
    const SharedPointer<const Ability> ability = WithSpawns(903, {unknown, modelless, wolf});
    const std::string before = TestErrorLogText();
    for (int cast = 0; cast < 3; ++cast)
        EXPECT_EQ(AbilitySummons::SpawnAbilitySummons(ability, From(), rng, TIME(5000)), 1u)
            << "the usable entry still spawns";
    const std::string added = TestErrorLogText().substr(before.size());
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = added.find(text); at != std::string::npos; at = added.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Ability 903 (\"Summoning 903\") spawn entry 0: species 999"), 1u) << added;
    EXPECT_EQ(count("Ability 903 (\"Summoning 903\") spawn entry 1: species 4"), 1u) << added;
    EXPECT_EQ(count("spawn entry 2"), 0u) << added;
    EXPECT_EQ(Summoned().size(), 3u);
}

// An encounter whose group "Adds" holds two spawn points, as the instances answer for it.
struct TwoAddPoints final : NpcCombatAreasHost {
    std::vector<NpcCombatContact_t> GetContacts(const SharedPointer<NPC_t>&, const NpcTickSnapshot_t&, TIME) override {
        return {};
    }
    std::vector<TerrainRecords::SpawnLocation_t> GetEncounterSpawnPoints(uint64_t instanceId, uint64_t encounterIndex,
                                                                         const std::vector<std::string>& groups) override {
        asked.push_back({instanceId, encounterIndex});
        if (groups != std::vector<std::string>{"Adds", "Nowhere"})
            return {};
        return {{{8, 1, 8}, 0.0}, {{16, 1, 16}, 0.0}};
    }
    std::vector<std::pair<uint64_t, uint64_t>> asked;
};

// A summoner of an encounter puts the summons an entry names spawn points for at those points,
// each point once unless the entry reuses them; the rest find free ground as anyone's do.
TEST_F(AbilitySummons_f, AnEncounterSummonerPutsItsSummonsAtTheNamedSpawnPoints) {
    TwoAddPoints points;
    ScopedHost<NpcCombatAreasHost> installed(points);
    struct Case {
        const char* what;
        bool reuse;
        uint64_t instance, encounter;
        size_t atPoints;
    };
    constexpr uint64_t kNone = ~uint64_t(0);
    uint64_t id = 910;
    for (const Case& c : {Case{"two points for three", false, 44, 2, 2}, Case{"points reused", true, 44, 2, 3},
                          Case{"outside an encounter", false, 44, kNone, 0},
                          Case{"outside an instance", false, TerrainRecords::kOpenWorld, 2, 0}}) {
        points.asked.clear();
        Ability::Spawn_t adds;
        adds.npcId = 3;
        adds.count = 3;
        adds.reuseSpawnpoints = c.reuse;
        adds.spawnpoints = {"Adds", "Nowhere"};
        SummonCaster_t from = From();
        from.instanceId = c.instance;
        from.encounterIndex = c.encounter;
        ASSERT_EQ(AbilitySummons::SpawnAbilitySummons(WithSpawns(++id, {adds}), from, rng, TIME(5000)), 3u) << c.what;
        size_t atPoints = 0;
        std::set<std::pair<double, double>> distinct;
        for (const SharedPointer<NPC_t>& made : TakeSummons(from.instanceId)) {
            LOCK lock(made->GetMutex());
            const VECTOR3<double> p = made->Position;
            if ((std::hypot(p.x - 8, p.z - 8) < 1e-9 || std::hypot(p.x - 16, p.z - 16) < 1e-9) && p.y == 1)
                ++atPoints;
            distinct.insert({p.x, p.z});
        }
        EXPECT_EQ(atPoints, c.atPoints) << c.what;
        using Asked = std::vector<std::pair<uint64_t, uint64_t>>;
        const Asked asked = c.atPoints == 0 ? Asked{} : Asked{{44, 2}};
        EXPECT_EQ(points.asked, asked) << c.what;
        if (!c.reuse && c.atPoints == 2) {
            EXPECT_EQ(distinct.size(), 3u) << c.what << ": each point once, the third elsewhere";
        }
    }
}

} // namespace
