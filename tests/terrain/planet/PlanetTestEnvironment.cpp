#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/Host.h"
#include "terrain/TerrainHosts.h"
#include "terrain/planet/BigChunkCreatureSpawns.h"
#include "terrain/planet/BigChunkObjectsHost.h"
#include "terrain/planet/BigChunkPlacementHost.h"
#include "tests/support/CoreTestHosts.h"

namespace {

/// Every species exists, of no known size and no spawn modes, and no terrain object has spawns:
/// the quest records a test places stand as their records say. A test of the species or the
/// objects installs its own over it.
struct AnySpecies final : BigChunkCreatureHost {
    std::optional<Creature_t> FindCreature(uint64_t) const override { return Creature_t{}; }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    bool FindObjectSpawns(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&, const std::string&,
                          const std::string&, std::vector<TerrainObjectSpawnDefinition_t>&) const override {
        return false;
    }
};

/// No terrain object of any id is known: a step over a test's own records places no object.
struct NoObjects final : BigChunkObjectsHost {
    bool GetPlacedRegions(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&, std::vector<Region_t>&) override {
        return false;
    }
    bool FindPoI(QueueThreadMemory_t&, uint64_t, int32_t&) override { return false; }
    std::vector<Region_t> GetPoIAccessBoxes(QueueThreadMemory_t&, uint64_t, const HeightMap&, const VECTOR3<int64_t>&,
                                            uint32_t) override {
        return {};
    }
};
struct NoPlacements final : BigChunkPlacementHost {
    std::optional<uint32_t> GetTypeID(QueueThreadMemory_t&, uint64_t) override { return std::nullopt; }
    std::optional<PoIRoads_t> GetPoIRoads(QueueThreadMemory_t&, uint64_t) override { return std::nullopt; }
    std::vector<Box_t> GetAccessPoint(QueueThreadMemory_t&, uint64_t, const HeightMap&, const VECTOR3<int64_t>&,
                                      uint32_t) override {
        return {};
    }
    bool TryGenerate(QueueThreadMemory_t&, uint64_t, const Attempt_t&, std::vector<TerrainObjectGenerateInfo>&) override {
        return false;
    }
    std::vector<Box_t> GetAABBs(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&) override { return {}; }
    std::vector<Box_t> GetNoSpawnAABBs(QueueThreadMemory_t&, uint64_t, const TerrainObjectGenerateInfo&) override {
        return {};
    }
    uint64_t PackRoadSeed(double, double, float) override { return 0; }
    LandscapeMaps_t GetLandscapeMaps(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&, const HeightMap&) override {
        return {};
    }
};

// For the whole program: thread contexts with empty slots (the big-chunk driver runs its load
// and step jobs on worker threads, which make them), the item table's model items (empty unless
// a test loads items), every species, and no terrain objects.
class PlanetHostsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        hosts = std::make_unique<CoreTestHosts>();
        Host<ModelItemHost>::Install(&modelItems);
        Host<BigChunkCreatureHost>::Install(&species);
        Host<BigChunkObjectsHost>::Install(&objects);
        Host<BigChunkPlacementHost>::Install(&placements);
    }
    void TearDown() override {
        Host<BigChunkPlacementHost>::Install(nullptr);
        Host<BigChunkObjectsHost>::Install(nullptr);
        Host<BigChunkCreatureHost>::Install(nullptr);
        Host<ModelItemHost>::Install(nullptr);
        hosts.reset();
    }

private:
    std::unique_ptr<CoreTestHosts> hosts;
    ItemTableModelItems modelItems;
    AnySpecies species;
    NoObjects objects;
    NoPlacements placements;
};

[[maybe_unused]] ::testing::Environment* const planetHosts =
    ::testing::AddGlobalTestEnvironment(new PlanetHostsEnvironment);

} // namespace
