#include "tests/terrain/support/TestTerrains.h"

#include "tests/physics/TestTerrain.h"
#include "tests/terrain/FlatTerrain.h"

SharedPointer<Terrain> MakeFlatTerrain(bool solidBelowZero, int64_t circumferenceCells, const std::string& folder,
                                       const SpaceLocationKey& location) {
    return SharedPointer<Terrain>(new FlatTerrain(solidBelowZero, circumferenceCells, folder, location));
}

TestGround::TestGround(const std::string& folder, const SpaceLocationKey& owner)
    : terrain_(new PhysicsTestTerrain(folder, owner)) {}

void TestGround::Set(int64_t x, int64_t y, int64_t z, uint32_t value) {
    static_cast<PhysicsTestTerrain&>(*terrain_).Set(x, y, z, value);
}

void TestGround::Fill(VECTOR3<int64_t> min, VECTOR3<int64_t> max, uint32_t value) {
    static_cast<PhysicsTestTerrain&>(*terrain_).Fill(min, max, value);
}

SharedPointer<Terrain> MakeTickedFlatTerrain(const std::string& folder) {
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder);
    terrain->SetSelf(terrain);
    terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    return terrain;
}

namespace {

class ShortWayFlatTerrain final : public FlatTerrain {
public:
    explicit ShortWayFlatTerrain(int64_t circumference)
        : Terrain(kFlatTerrainFolder, kFlatTerrainLocation, 77, true), FlatTerrain(true, circumference),
          size_(circumference) {}
    VECTOR2<int64_t> GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const override {
        int64_t dx = ((b.x - a.x) % size_ + size_) % size_;
        if (dx > size_ / 2)
            dx -= size_;
        return {dx, b.y - a.y};
    }

private:
    int64_t size_;
};

} // namespace

SharedPointer<Terrain> MakeShortWayFlatTerrain(int64_t circumferenceCells) {
    return SharedPointer<Terrain>(new ShortWayFlatTerrain(circumferenceCells));
}

TerrainRecords::ChunkContainer_t* LoadCompleteChunk(Terrain& terrain, const TerrainRecords::ChunkKey_t& key) {
    return terrain.GetChunk(key, {.load = true, .requireComplete = true, .instanceId = Terrain::kOpenWorld});
}

FlatTerrain& AsFlatTerrain(Terrain& terrain) { return dynamic_cast<FlatTerrain&>(terrain); }

void UsePlainGround(Terrain& terrain) { AsFlatTerrain(terrain).plain = true; }

void RouteTerrainJobs(Terrain& terrain, std::function<void(const SharedPointer<QueueJob>& job)> addJob) {
    terrain.addJob = std::move(addJob);
}

void SetTerrainClock(Terrain& terrain, std::function<TIME()> clock) { terrain.clock = std::move(clock); }

void TestGround::Load(int64_t x, int64_t z) { static_cast<PhysicsTestTerrain&>(*terrain_).Load(x, z); }

namespace {

class TestPlanetTerrain final : public PhysicsTestTerrain {
public:
    TestPlanetTerrain(const std::string& folder, bool allowShuttles)
        : PhysicsTestTerrain(folder), allowShuttles_(allowShuttles) {}
    bool CheckOptionFlag() const override { return allowShuttles_; }

private:
    const bool allowShuttles_;
};

} // namespace

SharedPointer<Terrain> MakeTestPlanetTerrain(const std::string& folder, bool allowShuttles) {
    return SharedPointer<Terrain>(new TestPlanetTerrain(folder, allowShuttles));
}
