// The terrain objects an effect builds while its owner fights (a wall, a ring of spikes): placed
// on the effect's floor level as temporary block edits under one placement number, recorded with
// the owner so that they go when its fight ends.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <vector>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "game/instances/TerrainEffectRuntime.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainJobs.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/planet/HeightMaps.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CombatObjects.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr int32_t kPlanetTerrainType = 0;

// Effects have no ground of their own: every column reads one level, the effect's floor.
class EffectHeightsSingle final : public HeightMapDynamic_t {
public:
    explicit EffectHeightsSingle(int64_t level) : level_(level) {}
    bool HasHeight(int64_t, int64_t) const override { return true; }
    int64_t GetHeight(int64_t, int64_t) const override { return level_; }

private:
    int64_t level_;
};

// ...and no biome: an object that asks finds no planet biome (so no liquid level) anywhere.
class EffectBiomes final : public BiomeMap {
public:
    const uint16_t& GetBiome(int64_t, int64_t) const override { return none_; }
    const BiomeIdentifier* GetBiomeA(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }
    const BiomeBase_t* GetBiomeB(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }

private:
    uint16_t none_ = kNoPlanetBiome;
};

XOrShift_RNG_64& SpawnRandom() {
    thread_local XOrShift_RNG_64 random;
    return random;
}

// Placement numbers name temporary edits; the permanent edit's number is never handed out.
uint64_t NewPlacementNumber() {
    static std::atomic<uint64_t> next{1};
    for (;;) {
        const uint64_t n = next.fetch_add(1);
        if (n != TerrainRecords::kPermanentEdit)
            return n;
    }
}

int64_t FloorToCell(double v) { return int64_t(std::floor(v * 2)); }

struct Part_t {
    std::map<VECTOR3<int64_t>, uint32_t> blocks;
    CombatObjectRecord_t record;
};

// The orientation code of a placement that is not centred: the side the effect faces.
uint32_t Orientation(const VECTOR3<double>& d) {
    if (d.z > 0)
        return 1;
    if (d.z < 0)
        return 2;
    if (d.x > 0)
        return 3;
    if (d.x < 0)
        return 4;
    return 0;
}

void WriteBlocks(Terrain& terrain, const std::vector<Part_t>& parts, uint64_t flags, uint64_t instanceId,
                 uint64_t placement) {
    for (const Part_t& part : parts)
        for (const auto& [cell, value] : part.blocks) {
            uint8_t used = 0;
            TerrainEdits::UpdateBlock(terrain, {}, cell, nullptr, flags, &value, TerrainRecords::kEveryPhaseCopy,
                                      instanceId, used, placement);
        }
}

} // namespace

void TerrainEffectRuntime::PlaceSpawnObject(Terrain& terrain, TerrainEffect& effect, size_t index, TIME) {
    if (!effect.type || index >= effect.type->spawnObjects.size())
        return;
    const TerrainEffectType::SpawnObject_t& spawn = effect.type->spawnObjects[index];
    const TerrainObjectGenerator* objects = GetQueueThreadMemory().terrainObjects.get();
    const TerrainObject* object = objects ? objects->Find(spawn.objectId) : nullptr;
    const SharedPointer<CharacterBase> owner = effect.owner.Lock();
    if (!object || !owner || TerrainGeometry::TypeOf(terrain) != kPlanetTerrainType)
        return;

    const VECTOR3<double>& p = effect.position;
    const VECTOR3<double>& s = effect.size;
    const VECTOR3<int64_t> cell = spawn.centred
                                      ? VECTOR3<int64_t>{int64_t(p.x * 2), int64_t(p.y * 2), int64_t(p.z * 2)}
                                      : VECTOR3<int64_t>{FloorToCell(p.x - s.x / 2), FloorToCell(p.y - s.y / 2),
                                                         FloorToCell(p.z - s.z / 2)};
    const int64_t floorLevel = FloorToCell(p.y - s.y / 2);
    // The height maps of placement hold the ground's 15 bits; an effect below 0 stands on 0.
    const TerrainEffectHeightMap heights(uint16_t(std::clamp<int64_t>(floorLevel, 0, HeightMap::kEmpty - 1)));
    const EffectBiomes biomes;
    TerrainObject::TryGenerateArgs_t args;
    args.terrain = &terrain;
    args.types = objects;
    args.heights = &heights;
    args.biomes = &biomes;
    args.position = cell;
    args.seed = SpawnRandom().Next();
    args.mode = spawn.centred ? 0 : Orientation(effect.direction);
    args.secondFlag = spawn.centred;
    std::vector<TerrainObjectGenerateInfo> placed;
    if (!object->TryGenerate(args, placed) || placed.empty())
        return;

    const uint64_t placement = NewPlacementNumber();
    const WeakPointer<Terrain> terrainHandle = TerrainJobs::SelfOf(terrain);
    const EffectHeightsSingle ground(floorLevel);
    std::vector<Part_t> parts;
    for (const TerrainObjectGenerateInfo& info : placed) {
        const TerrainObject* partObject = objects->Find(info.objectId);
        if (!partObject)
            continue;
        Part_t part;
        std::vector<TerrainRecords::ModelInfo_t> models;
        std::vector<VECTOR3<int64_t>> touched;
        std::vector<SharedPointer<TerrainEffect>> effects;
        partObject->GenerateSparse(SparseTarget_t{part.blocks, models, touched, effects}, info, ground, CoverArray_t{},
                                   0, 0, "", info.position, info.size, effect.instanceId, false);
        if (part.blocks.empty())
            continue;
        // The box of the cells written: what undoing the placement has to visit.
        VECTOR3<int64_t> low = part.blocks.begin()->first, high = low;
        for (const auto& [c, value] : part.blocks) {
            low = {std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z)};
            high = {std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z)};
        }
        part.record = {effect.instanceId, terrainHandle,
                       {uint64_t(high.x - low.x + 1), uint64_t(high.y - low.y + 1), uint64_t(high.z - low.z + 1)},
                       low};
        parts.push_back(std::move(part));
    }
    if (parts.empty())
        return;

    {
        LOCK guard(owner->GetMutex());
        if (!owner->IsInCombat())
            return; // built for a fight only
    }
    // The owner's lock is never held while blocks are written.
    WriteBlocks(terrain, parts, spawn.flags | TerrainRecords::BlockEdit::kChangeSticky, effect.instanceId, placement);
    CombatPlacement_t records;
    records.reserve(parts.size());
    for (const Part_t& part : parts)
        records.push_back(part.record);
    {
        LOCK guard(owner->GetMutex());
        if (owner->IsInCombat()) {
            owner->combatObjects[spawn.name][placement] = std::move(records);
            return;
        }
    }
    // The fight ended while the blocks went in: nobody would take them away later.
    CombatObjects::Undo(records, placement);
}
