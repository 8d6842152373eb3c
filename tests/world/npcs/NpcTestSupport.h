#pragma once
// What the NPC tests share: a data folder with a species whose model loads, buffs and AI
// definitions, a running worker pool, the hosts NPCs reach, and a flat terrain.
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/JobManager.h"
#include "damage/DamageHosts.h"
#include "net/PlayerNetworkData.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/npcs/NpcPlacement.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcScriptEvents.h"
#include "tests/world/npcs/NoInstanceEncounters.h"
#include "world/npcs/NpcStandIns.h"


// Records the script events NPCs raise; takes a stored value when it starts with type byte 1.
struct RecordingNpcScripts final : NpcScriptHost {
    void CallNpcEvent(const SharedPointer<NPC_t>& npc, const char* eventName, std::span<const uint64_t>) override {
        std::lock_guard guard(lock);
        events.emplace_back(npc->ID, eventName);
    }
    bool IsStoredValue(std::span<const uint8_t> bytes) override { return !bytes.empty() && bytes[0] == 1; }
    std::vector<std::pair<uint64_t, std::string>> Events() {
        std::lock_guard guard(lock);
        return events;
    }
    std::mutex lock;
    std::vector<std::pair<uint64_t, std::string>> events;
};

// Sight rays through the terrain for the damage rules NPCs use: all pass, or all stop at their
// start.
struct NpcSightRays final : DamageCharacterHost {
    double SweepThroughTerrain(const SharedPointer<CharacterBase>&, Terrain&, const CollisionRay<double>&, double length,
                               TIME, const PhaseSet_t&, uint64_t, bool) override {
        return blocked ? 0.0 : length;
    }
    bool GetAbilityWeaponType(const CharacterBase&, const Ability&, std::string&) override { return false; }
    uint8_t GetTalentRank(const CharacterBase&, uint64_t) override { return 0; }
    void FillTargetFacts(const CharacterBase&, const CharacterBase*, NpcAbility_t::CandidateFacts_t&) override {}
    bool blocked = false;
};

class NpcWorld_f : public testing::Test {
protected:
    /// A living player in the world at `at` on the fixture's terrain.
    SharedPointer<Player_t> MakeWorldPlayer(uint64_t id, VECTOR3<double> at) {
        return LivingPlayerAt(id, terrain, at);
    }

    void SetUp() override {
        data.Put("wolf.3dmodexp", SmallestSpeciesModel());
        data.Put("buffs.xml", R"(<buffs><buff ID="601" Name="Fur" Type="Default" DistinctCausers="0"/>
                                        <buff ID="602" Name="Rage" Type="Default" DistinctCausers="1"/>
                                        <buff ID="603" Name="Mark" Type="Default" DistinctCausers="0"/></buffs>)");
        ASSERT_TRUE(Buff::Initialize(data.Folder()));
        data.Put("ai.xml", R"(<ai><ai ID="70"><buff ID="602"/></ai>
                               <ai ID="71"><disableSpeciesBuffs/><buff ID="602"/></ai></ai>)");
        ASSERT_TRUE(AI_Base::Initialize(data.Folder()));
        data.Put("characters.xml", R"(<characters>
            <npc ID="3" Name="Wolf" FileName="wolf.3dmodexp" Scale="1.5"><buff ID="601"/><buff ID="999"/></npc>
            <npc ID="4" Name="Ghost" FileName="missing.3dmodexp"/></characters>)");
        ASSERT_TRUE(Species::Initialize(deferred, data.Folder(), biomes, planets));
        ASSERT_TRUE(JobManager::Start(1));
    }
    void TearDown() override { JobManager::Stop(); }

    static NpcCreation_t Wolf(uint64_t aiId = 70) {
        NpcCreation_t creation;
        creation.name = "Grey";
        creation.speciesId = 3;
        creation.aiId = aiId;
        creation.position = {10, 20, 30};
        creation.facing = 1.25;
        creation.levelLow = 4;
        creation.levelHigh = 9;
        creation.flags = 0x100000 | 2;
        creation.factionId = 8;
        return creation;
    }
    static std::set<uint64_t> BuffIds(const NPC_t& npc) {
        std::set<uint64_t> ids;
        for (const auto& [key, buffs] : npc.Buffs)
            for (const auto& [id, buff] : buffs)
                ids.insert(id);
        return ids;
    }

    CoreTestHosts core;
    RecordingNpcScripts scripts;
    ScopedHost<NpcScriptHost> scriptHost{scripts};
    NoNpcs npcHosts;
    ScopedHost<NpcObserverHost> observers{npcHosts};
    NoInstanceEncounters instances;
    ScopedHost<NpcInstanceHost> instanceHost{instances};
    RecordingTerrainPlayers recorder;
    DefinitionData_f data;
    BiomeTable biomes;
    PlanetTypeTables planets;
    std::vector<std::function<void()>> deferred;
    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
};

