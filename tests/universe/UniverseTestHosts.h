#pragma once
// What the universe tests run with: type picks of their own, a planet-terrain factory that makes
// test terrains, and event filing that records what was filed instead of scheduling it.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "core/Host.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/TempFolder.h"
#include "terrain/planet/PlanetTerrainFactory.h"
#include "universe/SpaceTerrainEvents.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"

/// Planets of `planetType` (weight 1) and, with `stations`, a station of type 77 everywhere.
class TestTypePicks final : public SpaceTypePickHost {
public:
    PlanetTypeKey_t planetType{};
    bool stations = false;
    bool weighsEveryType = false; ///< claims a weight for types it never picks

    std::atomic<uint64_t> lastVersion{UINT64_MAX};
    PlanetTypeKey_t PickPlanetType(uint64_t version, double) override {
        lastVersion = version;
        return planetType;
    }
    std::optional<StationPick_t> PickSpaceStationType(uint64_t, double) override {
        if (!stations)
            return std::nullopt;
        StationPick_t pick;
        pick.id = 77;
        pick.type.Filename = "station.shipterr";
        return pick;
    }
    double GetPlanetTypeWeight(uint64_t, const PlanetTypeKey_t& type) override {
        return type == planetType || weighsEveryType ? 1.0 : 0.0;
    }
};

/// Makes a test terrain per call and counts the calls.
class TestPlanetTerrains final : public PlanetTerrainFactoryHost {
public:
    TempFolder folder{"tessaroth-universe-"};
    std::atomic<int> created{0};
    std::atomic<bool> allowShuttles{true}; ///< for the terrains made from now on
    std::function<void()> whileCreating; ///< runs inside each creation (set before it starts)
    SharedPointer<Terrain> CreatePlanetTerrain(const PlanetTerrainParams_t&) override {
        ++created;
        if (whileCreating)
            whileCreating();
        return MakeTestPlanetTerrain(folder.Path("planet") + "/", allowShuttles);
    }
};

/// Keeps the events filed for each terrain without running them.
class RecordedTerrainEvents final : public SpaceTerrainEventHost {
public:
    std::mutex lock;
    std::vector<SharedPointer<TickEvent>> events;
    void StartTerrainEvents(const SharedPointer<Terrain>& terrain, const SpaceLocationKey& owner) override {
        std::lock_guard hold(lock);
        events.push_back(SharedPointer<TickEvent>(new TickEventSaveSpaceTerrain(terrain, owner)));
        events.push_back(SharedPointer<TickEvent>(new TickEventUpdateTerrainBlocks(WeakPointer<Terrain>(terrain))));
        events.push_back(SharedPointer<TickEvent>(new TickEventNpcTick(WeakPointer<Terrain>(terrain))));
    }
};

/// Installs the three for one test and starts it with an empty universe.
struct UniverseTestHosts {
    TestTypePicks picks;
    TestPlanetTerrains terrains;
    RecordedTerrainEvents events;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
    ScopedHost<PlanetTerrainFactoryHost> terrainHost{terrains};
    ScopedHost<SpaceTerrainEventHost> eventHost{events};
    UniverseTestHosts() { Universe::ResetForTests(); }
    ~UniverseTestHosts() { Universe::ResetForTests(); }
};
