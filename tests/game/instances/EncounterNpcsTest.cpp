// An encounter's NPCs through the installed hosts: the gates as the combat pass asks for them (an
// NPC that stands wholly past a gate's plane has crossed it for good and is then bounded by the
// gate's opening; one that has not crossed yet stands outside its area), and the terrain effects
// an NPC's ability places on the encounter's spawn points and at the NPC.
#include <gtest/gtest.h>

#include <numbers>

#include "core/HostSet.h"
#include "core/Mutex.h"
#include "game/combat/NpcAbilityApplication.h"
#include "game/combat/NpcAbilityHooks.h"
#include "game/combat/NpcCombatAreas.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "rules/Ability.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/Eventually.h"
#include "tests/support/NoRuleScripts.h"
#include "game/instances/EncounterCombatAreas.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceRegistry.h"
#include "terrain/NpcTick.h"
#include "terrain/instances/EncounterData.h"
#include "tests/support/TempFolder.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"

namespace encounter_npcs_test {

constexpr uint64_t kRun = 77;

class EncounterNpcs_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        InstallInstances(hosts);
        hosts.Install<NpcCombatAreasHost>(std::make_shared<EncounterCombatAreas>(nullptr));
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
            return location == TerrainGeometry::LocationOf(*terrain) ? terrain : SharedPointer<Terrain>();
        });
        TerrainInstance::Data_t data;
        data.name = "Crypt";
        data.location = TerrainGeometry::LocationOf(*terrain);
        auto hall = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
        // The hall lies beyond x = 20; its door is the box around (20, 0, 10).
        hall->thresholds.push_back({{20, 0, 0}, {1, 0, 0}, {20, 0, 10}, {1, 2, 2}});
        // Two pits, in half units: corners (40, 2, 20) and (60, 2, 20), facing -x and +z.
        hall->spawns["Pit"] = {{.facing = 1, .size = {4, 2, 8}, .corner = {40, 2, 20}},
                               {.facing = 4, .size = {4, 2, 8}, .corner = {60, 2, 20}}};
        data.encounters = {hall, std::make_shared<TerrainInstance::Encounter_t>(1, "Open")};
        run = TerrainInstance::Create(kRun, data, 1'900'000'000);
        ASSERT_TRUE(run);
        Join(npc, 0);
    }
    void TearDown() override {
        {
            LOCK lock(npc->GetMutex());
            npc->TerrainInstanceID = kOpen;
            npc->spawn.EncounterIndex = NPC_t::kNone;
        }
        run = {};
        InstanceRegistry::SetTerrainLookup({});
        InstanceRegistry::Clear();
        hosts.Uninstall();
        NpcAiTick_f::TearDown();
    }
    void Join(const SharedPointer<NPC_t>& n, uint64_t encounter) {
        LOCK lock(n->GetMutex());
        n->TerrainInstanceID = kRun;
        n->spawn.EncounterIndex = encounter;
        n->Flags |= NPC_t::FlagBits::encounter;
    }
    void MoveTo(VECTOR3<double> at) {
        LOCK lock(npc->GetMutex());
        npc->Position = at;
    }
    NpcCombatBound_t Bound() { return Host<NpcCombatAreasHost>::Get().GetBound(npc, snapshot, TIME(5000)); }

    TempFolder world{"tessaroth-gates-"};
    // The hooks as the combat installs them, over plugins that name no rule script.
    NoRuleScripts noRuleScripts;
    ScopedHost<NpcAbilityScriptHost> ruleScriptHost{noRuleScripts};
    NpcAbilityHooks abilityHooks;
    ScopedHost<NpcAbilityHooksHost> abilityHookHost{abilityHooks};
    HostSet hosts;
    SharedPointer<TerrainInstance> run;
    NpcTickSnapshot_t snapshot;
};

TEST_F(EncounterNpcs_f, AnNpcThatCrossedItsGateIsKeptOutOfTheDoor) {
    const VECTOR3<double> size{0.5, 1, 0.5};
    MoveTo({10, 0, 10}); // before the gate
    NpcCombatBound_t bound = Bound();
    ASSERT_TRUE(bound.contains);
    EXPECT_TRUE(bound.outside) << "not wholly past the plane yet";
    EXPECT_FALSE(bound.contains({15, 0, 10}, size, true)) << "strict: the plane still counts";
    EXPECT_TRUE(bound.contains({15, 0, 10}, size, false)) << "the way in is open";

    MoveTo({25, 0, 10}); // in the hall
    bound = Bound();
    EXPECT_FALSE(bound.outside);
    EXPECT_FALSE(bound.contains({20.5, 0, 10}, size, true)) << "the door";
    EXPECT_FALSE(bound.contains({20.5, 0, 10}, size, false)) << "the door, however it is asked";
    EXPECT_TRUE(bound.contains({30, 0, 10}, size, true));
    EXPECT_TRUE(bound.contains({21.5, 0, 10}, size, true)) << "exactly on the door's edge: outside the opening";

    MoveTo({15, 0, 30}); // back before the plane, away from the door: a crossing stays
    EXPECT_FALSE(Bound().outside);
    {
        LOCK lock(TerrainInstance::GetMutex(kRun));
        EXPECT_EQ(run->encounters[0].crossings.at(npc->ID), std::vector<bool>{true});
        run->encounters[0].ForgetNPC(npc->ID);
        EXPECT_FALSE(run->encounters[0].crossings.contains(npc->ID)) << "gone with the NPC";
    }
}

TEST_F(EncounterNpcs_f, NoGatesNoBound) {
    Join(npc, 1);
    EXPECT_FALSE(Bound().contains) << "an encounter without gates";
    Join(npc, 5);
    EXPECT_FALSE(Bound().contains) << "an index beyond the run's encounters";
    {
        LOCK lock(npc->GetMutex());
        npc->spawn.EncounterIndex = 0;
        npc->Flags &= ~NPC_t::FlagBits::encounter;
    }
    EXPECT_FALSE(Bound().contains) << "not an encounter NPC";
}

// The spawn points a summon may take: the bottom centre of each pit's box, facing as its code
// says, group by group; a group, an encounter or a run that is not there gives none.
TEST_F(EncounterNpcs_f, TheSpawnPointsOfAnEncountersGroupsAreTheBottomCentresOfTheirBoxes) {
    NpcCombatAreasHost& host = Host<NpcCombatAreasHost>::Get();
    const std::vector<TerrainRecords::SpawnLocation_t> pits = host.GetEncounterSpawnPoints(kRun, 0, {"Nowhere", "Pit"});
    ASSERT_EQ(pits.size(), 2u);
    EXPECT_EQ(pits[0].Position, (VECTOR3<double>{21, 1, 12}));
    EXPECT_DOUBLE_EQ(pits[0].Angle, 3 * std::numbers::pi / 2) << "code 1";
    EXPECT_EQ(pits[1].Position, (VECTOR3<double>{31, 1, 12}));
    EXPECT_DOUBLE_EQ(pits[1].Angle, 0.0) << "code 4";
    EXPECT_TRUE(host.GetEncounterSpawnPoints(kRun, 1, {"Pit"}).empty()) << "the other encounter has no pits";
    EXPECT_TRUE(host.GetEncounterSpawnPoints(kRun, 2, {"Pit"}).empty()) << "no third encounter";
    EXPECT_TRUE(host.GetEncounterSpawnPoints(kRun + 1, 0, {"Pit"}).empty()) << "no such run";
}

constexpr uint64_t kFlames = 0x7A0101, kSmoke = 0x7A0102;

// Three flames asked on the pits and a group the encounter lacks: both pits, each with its box
// and facing, then one at the NPC with the type's own box; smoke named nowhere goes at the NPC.
// All are the NPC's, with ids of their own.
TEST_F(EncounterNpcs_f, AnNpcsAbilityPlacesItsEffectsOnTheEncountersSpawnPoints) {
    for (const char* text : {R"(<terrainEffects><effect ID="7995649" Size="3,1,3"/></terrainEffects>)",
                             R"(<terrainEffects><effect ID="7995650" Size="2,2,2"/></terrainEffects>)"})
        TerrainEffectType::Register(
            SharedPointer<const TerrainEffectType>(TerrainEffectTypeLoader::ReadText(text).at(0)));
    auto* use = new Ability;
    use->id = 31;
    use->name = "Ignite";
    use->targetType = Ability::ETargetType::Self;
    use->terrainEffects = {{kFlames, 3, {"Pit", "Nowhere"}}, {kSmoke, 1, {}}, {0x7A01FF, 2, {}}};
    const SharedPointer<const Ability> ability(use);
    MoveTo({25, 0, 12});
    {
        LOCK lock(npc->GetMutex());
        NpcAbilityApplication::ApplyAbility(npc, lock, ability, 31, 1, SharedPointer<CharacterBase>(npc), TIME(5000), 1.0);
    }
    const auto placed = [&](uint64_t type) {
        LOCK lock(npc->GetMutex());
        auto found = npc->createdTerrainEffects.find(type);
        return found == npc->createdTerrainEffects.end() ? std::vector<SharedPointer<TerrainEffect>>{} : found->second;
    };
    ASSERT_TRUE(Eventually([&] { return placed(kFlames).size() == 3 && placed(kSmoke).size() == 1; }));
    std::vector<std::pair<VECTOR3<double>, VECTOR3<double>>> flames; // centre, direction
    for (const SharedPointer<TerrainEffect>& e : placed(kFlames)) {
        EXPECT_NE(e->id >> 63, 0u);
        flames.emplace_back(e->position, e->direction);
    }
    std::sort(flames.begin(), flames.end(), [](const auto& a, const auto& b) { return a.first.x < b.first.x; });
    // A pit's bottom centre (corner / 2 + size / 4 across, corner / 2 up), raised by half its height.
    EXPECT_EQ(flames[0].first, (VECTOR3<double>{21, 1.5, 12}));
    EXPECT_EQ(flames[0].second, (VECTOR3<double>{-1, 0, 0}));
    EXPECT_EQ(flames[1].first, (VECTOR3<double>{25, 0.5, 12})) << "the one left over stands at the NPC";
    EXPECT_EQ(flames[2].first, (VECTOR3<double>{31, 1.5, 12}));
    EXPECT_EQ(flames[2].second, (VECTOR3<double>{0, 0, 1}));
    const SharedPointer<TerrainEffect> smoke = placed(kSmoke).at(0);
    EXPECT_EQ(smoke->position, (VECTOR3<double>{25, 1, 12}));
    EXPECT_EQ(smoke->owner.Lock().get(), static_cast<CharacterBase*>(npc.get()));
    EXPECT_TRUE(placed(0x7A01FF).empty()) << "an unknown type places nothing";
    LOCK lock(npc->GetMutex());
    npc->createdTerrainEffects.clear();
}

} // namespace encounter_npcs_test
