/*
 * Builds the terrains that tests run on and opens narrow ways into a terrain's internals, so that
 * callers can work with the base class. The factories return variants of two concrete grounds, a
 * flat one and a physics one; subclasses local to this code override wrap-around distances, the
 * terrain kind or the option flag. The free functions take such a terrain and forward to its
 * methods, swap its hooks, or read and fill its record maps under the matching lock. Those that
 * need flat-ground state go through AsFlatTerrain and therefore need a terrain from a flat
 * factory.
 */
#include "tests/terrain/support/TestTerrains.h"

#include <cmath>

#include "items/Item.h"
#include "terrain/BigChunk.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/TerrainPlayerHost.h"
#include "tests/physics/TestTerrain.h"
#include "tests/terrain/FlatTerrain.h"

SharedPointer<Terrain> MakeFlatTerrain(bool solidBelowZero, int64_t circumferenceCells, const std::string& folder,
                                       const SpaceLocationKey& location) {
    return SharedPointer<Terrain>(new FlatTerrain(solidBelowZero, circumferenceCells, folder, location));
}

TestGround::TestGround(const std::string& folder, const SpaceLocationKey& owner)
    : terrain_(new PhysicsTestTerrain(folder, owner)) {}

void TestGround::Set(int64_t x, int64_t y, int64_t z, uint32_t value) {
    // The static cast holds because the constructor puts a PhysicsTestTerrain into terrain_;
    // storing another type there would make this undefined behaviour, with no check at run time.
    static_cast<PhysicsTestTerrain&>(*terrain_).Set(x, y, z, value);
}

void TestGround::Fill(VECTOR3<int64_t> min, VECTOR3<int64_t> max, uint32_t value) {
    static_cast<PhysicsTestTerrain&>(*terrain_).Fill(min, max, value);
}

SharedPointer<Terrain> MakeTickedFlatTerrain(const std::string& folder) {
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder);
    // SetSelf needs the finished shared pointer, so it cannot move into the terrain's constructor.
    terrain->SetSelf(terrain);
    // The empty hook discards whatever tick event the terrain files, so nothing filed here runs
    // later by itself.
    terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    return terrain;
}

namespace {

// Flat ground whose cell differences take the shorter way round in x, while z stays a plain
// subtraction. The circumference must be positive, since it is the divisor of the remainder.
class ShortWayFlatTerrain final : public FlatTerrain {
public:
    explicit ShortWayFlatTerrain(int64_t circumference)
        : Terrain(kFlatTerrainFolder, kFlatTerrainLocation, 77, true), FlatTerrain(true, circumference),
          size_(circumference) {}
    VECTOR2<int64_t> GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const override {
        // The second remainder lifts negative results into 0 ... size_ - 1. With size_ 16384, a.x
        // 16380 and b.x 4, the difference -16376 becomes 8; swapping a and b gives 16376, which
        // the next step turns into -8.
        int64_t dx = ((b.x - a.x) % size_ + size_) % size_;
        // Exactly half the circumference is not reduced, so for an even size both directions
        // between opposite cells give the same positive distance.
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

// A static cast cannot go down from a virtual base, hence the dynamic one. It throws std::bad_cast
// for a terrain that is not flat, such as those built on PhysicsTestTerrain.
FlatTerrain& AsFlatTerrain(Terrain& terrain) { return dynamic_cast<FlatTerrain&>(terrain); }

void UsePlainGround(Terrain& terrain) { AsFlatTerrain(terrain).plain = true; }

// Replaces the terrain's job hook outright, without a lock, so set it before other threads can
// file jobs.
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
    // Answers with the constructor's value. Calls made while the base constructor runs do not
    // reach this override.
    bool CheckOptionFlag() const override { return allowShuttles_; }

private:
    const bool allowShuttles_;
};

} // namespace

SharedPointer<Terrain> MakeTestPlanetTerrain(const std::string& folder, bool allowShuttles) {
    return SharedPointer<Terrain>(new TestPlanetTerrain(folder, allowShuttles));
}

namespace {

class KindTestTerrain final : public PhysicsTestTerrain {
public:
    KindTestTerrain(int32_t kind, const SpaceLocationKey& owner, bool allowShuttles)
        : PhysicsTestTerrain(TestGround::kFolder, owner), kind_(kind), allowShuttles_(allowShuttles) {}
    int32_t GetTerrainType() const override { return kind_; }
    bool CheckOptionFlag() const override { return allowShuttles_; }

private:
    const int32_t kind_;
    const bool allowShuttles_;
};

} // namespace

SharedPointer<Terrain> MakeKindTestTerrain(int32_t kind, const SpaceLocationKey& owner, bool allowShuttles) {
    return SharedPointer<Terrain>(new KindTestTerrain(kind, owner, allowShuttles));
}

void StoreTerrainGlobal(Terrain& terrain, const SharedPointer<TerrainRecords::Globals>& record) {
    LOCK guard(terrain.globalsLock);
    // The key pairs the record's type, as a number, with its own key, so equal keys of different
    // types stay apart. A record already stored under the same pair is replaced. The record must
    // not be null, as it is read here.
    terrain.globals[{int32_t(record->type), record->key}] = record;
}

void StoreBigChunk(Terrain& terrain, const SharedPointer<TerrainRecords::BigChunkContainer_t>& record) {
    LOCK guard(terrain.bigChunksMutex);
    terrain.bigChunks[record->key] = record;
}

bool HasChunkRecords(Terrain& terrain) {
    SHAREDLOCK guard(terrain.chunksLock);
    return !terrain.chunks.empty();
}

TerrainPacket_t BuildEditedBlocks(const Terrain& terrain, const TerrainRecords::ChunkKey_t& key,
                                  const TerrainRecords::PhaseChunkContainer_t& copy, const Player_t& viewer) {
    return terrain.BuildEditedBlocks(key, copy, viewer);
}

void ProcessModelVariationQueue(Terrain& terrain, const TerrainRecords::ChunkKey_t& key, uint64_t instanceId) {
    terrain.ProcessModelVariationQueue(key, instanceId);
}

void UnregisterTerrainEffect(const Terrain& terrain, uint64_t effectId, const TerrainRecords::ChunkKey_t& key,
                             uint64_t instanceId) {
    // Takes the owner's location and id from the terrain, so the effect is looked up under the
    // same owner the terrain carries.
    UnregisterEffect(effectId, terrain.ownerLocation, terrain.ownerId, key, instanceId);
}

size_t FirstModelViewerCount(Terrain& terrain) {
    LOCK guard(terrain.interactionMutex);
    // Counts the viewers of whichever position comes first in the map, so the result is
    // unambiguous only while a single position is held; an empty map gives 0.
    return terrain.positionMap.empty() ? 0 : terrain.positionMap.begin()->second.size();
}

void AddModelViewer(Terrain& terrain, const TerrainModelPosition_t& position, const Player_t* address,
                    const WeakPointer<Player_t>& player, uint64_t instanceId) {
    terrain.AddPlayerToPositionMap(position, address, player, instanceId);
}

uint64_t ModelStateForPlayer(const Terrain& terrain, const TerrainRecords::ModelDesc_t& model,
                             const TerrainModelPosition_t& position, const Player_t& viewer, bool changeFlag) {
    return terrain.GetModelStateForPlayer(model, position, viewer, changeFlag);
}

TerrainPacket_t BuildModelUpdate(const Terrain& terrain, const TerrainModelPosition_t& position, uint64_t itemId,
                                 uint64_t viewerState, bool present, const TerrainRecords::QuestInfo_t& quests,
                                 const std::vector<uint8_t>& data) {
    return terrain.BuildModelUpdate(position, itemId, viewerState, present, quests, data);
}

TerrainPacket_t BuildBlockChange(const Terrain& terrain, const TerrainRecords::Cell_t& cell,
                                 TerrainRecords::BlockDataType value, bool temporary) {
    return terrain.BuildBlockChange(cell, value, temporary);
}

void SetTerrainSelf(const SharedPointer<Terrain>& terrain) { terrain->SetSelf(terrain); }

// This and the next two readers each load one atomic, so values from separate calls need not
// describe the same moment.
uint64_t TerrainUseCount(const Terrain& terrain) { return terrain.useCount.load(); }

bool IsTerrainReleased(const Terrain& terrain) { return terrain.released.load(); }

uint64_t TerrainNpcTickCount(const Terrain& terrain) { return terrain.npcTickCounter.load(); }
std::pair<uint16_t, uint16_t> TerrainLevelRange(const Terrain& terrain) { return terrain.GetLevelRange(); }

int64_t StartInteractingWithModel(Terrain& terrain, const TerrainModelPosition_t& position,
                                  const TerrainRecords::ModelInteractor_t& character, uint64_t spotCount,
                                  const SharedPointer<const Item>& item, uint64_t instanceId) {
    return terrain.StartInteractingWithModel(position, character, spotCount, item, instanceId);
}

SharedPointer<const Item> StopInteractingWithModel(Terrain& terrain, const TerrainModelPosition_t& position,
                                                   const TerrainRecords::ModelInteractor_t& character, uint64_t spot,
                                                   bool notify, uint64_t instanceId) {
    return terrain.StopInteractingWithModel(position, character, spot, notify, instanceId);
}

void UnregisterEffect(uint64_t effectId, const SpaceLocationKey& ownerLocation, uint64_t ownerId,
                      const TerrainRecords::ChunkKey_t& key, uint64_t instanceId) {
    // The call is static and needs no terrain object, so an effect can be removed with just its
    // owner's location and id.
    Terrain::UnregisterEffect(effectId, ownerLocation, ownerId, key, instanceId);
}

namespace {

class WrappingTestTerrain final : public PhysicsTestTerrain {
public:
    WrappingTestTerrain(const std::string& folder, const SpaceLocationKey& owner, double circumference)
        : PhysicsTestTerrain(folder, owner), circumference_(circumference) {}
    VECTOR3<double> GetPositionDifference(const VECTOR3<double>& a, const VECTOR3<double>& b) const override {
        // std::remainder subtracts the nearest whole number of turns: with circumference 1000, a.x
        // 10 and b.x 990, the difference 980 becomes -20. Differences of several turns fold too,
        // and the result stays within half a turn either way. A circumference of 0 would give NaN.
        const double dx = std::remainder(b.x - a.x, circumference_);
        return {dx, b.y - a.y, b.z - a.z};
    }

private:
    const double circumference_;
};

} // namespace

SharedPointer<Terrain> MakeWrappingTestTerrain(const std::string& folder, const SpaceLocationKey& owner,
                                               double circumference) {
    return SharedPointer<Terrain>(new WrappingTestTerrain(folder, owner, circumference));
}
