// The gates of an encounter as the combat pass asks the installed hosts for them: an NPC of the
// encounter that stands wholly past a gate's plane has crossed it for good and is then bounded
// by the gate's opening; one that has not crossed yet stands outside its area.
#include <gtest/gtest.h>

#include "core/HostSet.h"
#include "core/Mutex.h"
#include "game/combat/NpcCombatAreas.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceRegistry.h"
#include "terrain/NpcTick.h"
#include "terrain/instances/EncounterData.h"
#include "tests/support/TempFolder.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"

namespace encounter_combat_areas_test {

constexpr uint64_t kRun = 77;

class EncounterCombatAreas_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        InstallInstances(hosts);
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
            return location == terrain->ownerLocation ? terrain : SharedPointer<Terrain>();
        });
        TerrainInstance::Data_t data;
        data.name = "Crypt";
        data.location = terrain->ownerLocation;
        auto hall = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
        // The hall lies beyond x = 20; its door is the box around (20, 0, 10).
        hall->thresholds.push_back({{20, 0, 0}, {1, 0, 0}, {20, 0, 10}, {1, 2, 2}});
        data.encounters = {hall, std::make_shared<TerrainInstance::Encounter_t>(1, "Open")};
        run = TerrainInstance::Create(kRun, data, 1'900'000'000);
        ASSERT_TRUE(run);
        Join(npc, 0);
    }
    void TearDown() override {
        {
            LOCK lock(npc->GetMutex());
            npc->TerrainInstanceID = kOpen;
            npc->EncounterIndex = NPC_t::kNone;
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
        n->EncounterIndex = encounter;
        n->Flags |= NPC_t::FlagBits::encounter;
    }
    void MoveTo(VECTOR3<double> at) {
        LOCK lock(npc->GetMutex());
        npc->Position = at;
    }
    NpcCombatBound_t Bound() { return Host<NpcCombatAreasHost>::Get().GetBound(npc, snapshot, TIME(5000)); }

    TempFolder world{"tessaroth-gates-"};
    HostSet hosts;
    SharedPointer<TerrainInstance> run;
    NpcTickSnapshot_t snapshot;
};

TEST_F(EncounterCombatAreas_f, AnNpcThatCrossedItsGateIsKeptOutOfTheDoor) {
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

TEST_F(EncounterCombatAreas_f, NoGatesNoBound) {
    Join(npc, 1);
    EXPECT_FALSE(Bound().contains) << "an encounter without gates";
    Join(npc, 5);
    EXPECT_FALSE(Bound().contains) << "an index beyond the run's encounters";
    {
        LOCK lock(npc->GetMutex());
        npc->EncounterIndex = 0;
        npc->Flags &= ~NPC_t::FlagBits::encounter;
    }
    EXPECT_FALSE(Bound().contains) << "not an encounter NPC";
}

} // namespace encounter_combat_areas_test
