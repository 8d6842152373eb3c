#pragma once
// Fake parts for the combined search and the point-of-interest layouts: boxes with named
// connection points on their faces that attach flush against an open connection, flat ground
// (optionally an object map with holes), one biome everywhere but where told, and a type map
// loaded from a definition file beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHandle.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"
#include "tests/terrain/support/TestTerrains.h"

/// A box of `size` cells. Its points sit just outside a face (+x, -x, +z or -z) at the box's
/// minimum corner on the other axes. Standing alone it is placed at the position; attaching, it
/// takes the first open connection that accepts one of its entry names and lies flush against it.
class FakePart final : public TerrainObject {
public:
    struct Point_t {
        std::string name;
        int32_t face = DirPosX;
    };
    FakePart(uint64_t id, VECTOR3<int64_t> size, std::vector<Point_t> points, std::set<std::string> entries = {})
        : TerrainObject(id), size(size), points(std::move(points)), entries(std::move(entries)) {}

    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override {
        ++tries;
        if (refuse)
            return false;
        TerrainObjectGenerateInfo record;
        record.objectId = ID;
        record.size = size;
        record.instanceWord = args.mode;
        if (args.openConnections == nullptr || args.openConnections->empty()) {
            record.position = args.position;
            if (args.secondFlag)
                record.position = {args.position.x - size.x / 2, args.position.y, args.position.z - size.z / 2};
        } else {
            size_t chosen = args.openConnections->size();
            for (size_t i = 0; i < args.openConnections->size() && chosen == args.openConnections->size(); ++i)
                for (const std::string& name : (*args.openConnections)[i].names)
                    if (entries.count(name))
                        chosen = i;
            if (chosen == args.openConnections->size())
                return false;
            const OpenConnection_t& open = (*args.openConnections)[chosen];
            record.position = open.position;
            if (open.direction == DirNegX)
                record.position.x -= size.x - 1;
            if (open.direction == DirNegZ)
                record.position.z -= size.z - 1;
            if (args.chosenConnection)
                *args.chosenConnection = chosen;
            if (args.attachmentOffset)
                *args.attachmentOffset = 0;
        }
        result.push_back(record);
        return true;
    }
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
    GenerationInfo_t GetGenerationInfo() const override { return {uint32_t(size.x), false}; }
    uint32_t GetTypeID() const override { return 0; }
    std::vector<ConnectionPoint_t> GetConnections(Terrain*, const TerrainObjectGenerateInfo& placed, const HeightMap*,
                                                  const BiomeMap*) const override {
        std::vector<ConnectionPoint_t> out;
        for (const Point_t& p : points) {
            VECTOR3<int64_t> at = placed.position;
            if (p.face == DirPosX) at.x += placed.size.x;
            if (p.face == DirNegX) at.x -= 1;
            if (p.face == DirPosZ) at.z += placed.size.z;
            if (p.face == DirNegZ) at.z -= 1;
            out.push_back({p.name, {1, 1, 1}, at, at.y, p.face});
        }
        return out;
    }

    /// The spawn markers, corners relative to the placed box.
    std::vector<StructureMarker> FindPlacedElementsG(const TerrainObjectGenerateInfo& placed, uint64_t&) const override {
        std::vector<StructureMarker> out = markers;
        for (StructureMarker& m : out)
            m.corner = {m.corner.x + placed.position.x, m.corner.y + placed.position.y, m.corner.z + placed.position.z};
        return out;
    }

    const VECTOR3<int64_t> size;
    const std::vector<Point_t> points;
    std::vector<StructureMarker> markers;
    const std::set<std::string> entries;
    bool refuse = false;
    mutable std::atomic<int> tries{0};
};

/// Flat ground over a square; an object map answers empty for the columns in `holes` and outside.
struct FlatGround final : HeightMap {
    FlatGround(int64_t origin, int64_t side, uint16_t height, bool objectMap = false)
        : HeightMap(origin, origin, side, side), height(height), objectMap(objectMap) {}
    FlatGround(int64_t x, int64_t z, int64_t width, int64_t depth, uint16_t height, bool objectMap)
        : HeightMap(x, z, width, depth), height(height), objectMap(objectMap) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        const auto low = lows.find({x, z});
        return low == lows.end() ? height : low->second;
    }
    bool IsEmptyAt(int64_t x, int64_t z) const override { return objectMap && (!ContainsCell(x, z) || holes.count({x, z})); }
    bool IsObjectMap() const override { return objectMap; }
    uint16_t height;
    bool objectMap;
    std::set<std::pair<int64_t, int64_t>> holes;
    std::map<std::pair<int64_t, int64_t>, uint16_t> lows;
};

/// Biome 0 everywhere but the columns listed.
struct FakeBiomes final : BiomeMap {
    const uint16_t& GetBiome(int64_t x, int64_t z) const override {
        const auto it = own.find({x, z});
        return it == own.end() ? zero : it->second;
    }
    const BiomeIdentifier* GetBiomeA(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }
    const BiomeBase_t* GetBiomeB(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }
    std::map<std::pair<int64_t, int64_t>, uint16_t> own;
    uint16_t zero = 0;
};

/// One placed record.
inline TerrainObjectGenerateInfo Placed(uint64_t id, VECTOR3<int64_t> position, VECTOR3<int64_t> size) {
    TerrainObjectGenerateInfo record;
    record.objectId = id;
    record.position = position;
    record.size = size;
    return record;
}

/// The object IDs of placed records, in order.
inline std::vector<uint64_t> PlacedIds(const std::vector<TerrainObjectGenerateInfo>& placed) {
    std::vector<uint64_t> ids;
    for (const TerrainObjectGenerateInfo& p : placed) ids.push_back(p.objectId);
    return ids;
}

/// The terrain, maps and type map a combined object or a layout runs over.
class CombinedFixture : public ::testing::Test, public ObjectLoader_f {
public:
    CombinedFixture() : terrain(MakeFlatTerrain(false)), grid(*terrain, {}) {}

    /// Registers a fake part under its ID; the definitions given to LoadTypes come beside it.
    FakePart& Part(uint64_t id, VECTOR3<int64_t> size, std::vector<FakePart::Point_t> points,
                   std::set<std::string> entries = {}) {
        auto* part = new FakePart(id, size, std::move(points), std::move(entries));
        generator.AddStructureTask(id, [part] { return SharedPointer<const TerrainObject>(part); });
        return *part;
    }
    TerrainObjectGenerator& LoadTypes(const std::string& definitions) { return Load(definitions); }

    TerrainObject::TryGenerateArgs_t Args(uint64_t seed, bool checkPlacement = true) {
        TerrainObject::TryGenerateArgs_t args;
        args.terrain = terrain.get();
        args.types = &generator;
        args.heights = &ground;
        args.biomes = &biomes;
        args.position = {0, 10, 0};
        args.seed = seed;
        args.grid = &grid;
        args.checkPlacement = checkPlacement;
        return args;
    }

    SharedPointer<Terrain> terrain;
    FlatGround ground{-500, 1000, 10};
    FakeBiomes biomes;
    PlacementGrid_t grid;
};
