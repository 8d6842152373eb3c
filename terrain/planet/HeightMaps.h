#pragma once
// Height and biome of cell columns over a rectangle of the surface, as terrain objects, terrain
// effects and the big-chunk generation steps ask before they place anything: the maps over the
// 3 x 3 big chunks around a big chunk (borrowing the big chunks' generated data), the height maps
// of terrain objects (a value of 0x8000 or more marks a column without ground) and the constant
// map of terrain effects. A map is used by one thread at a time and must not outlive what it
// borrows.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class BiomeIdentifier;
class BiomeIdentifierSingle;
class PlanetTerrain;
struct BiomeBase_t;

/// The height of the cell columns of a rectangle: x from originX to originX + width - 1, z likewise.
class HeightMap {
public:
    /// The height value of a column without ground in object maps (and every value above it).
    static constexpr uint16_t kEmpty = 0x8000;
    static constexpr uint32_t kNoDefaultHeight = 0xFFFFFFFF;
    /// The layer of ground maps; object maps describe 1 (the object's own surface) or 2.
    static constexpr int32_t kGroundLayer = 2;
    struct Bounds_t {
        int64_t minX = 0, minZ = 0, maxX = 0, maxZ = 0; ///< the maxima are exclusive
        friend bool operator==(const Bounds_t&, const Bounds_t&) = default;
    };

    HeightMap(int64_t originX, int64_t originZ, int64_t width, int64_t depth)
        : originX(originX), originZ(originZ), width(width), depth(depth) {}
    virtual ~HeightMap() = default;

    virtual uint16_t GetHeight(int64_t x, int64_t z) const = 0;
    /// Whether the area from (x, z) of w x d columns lies inside the rectangle.
    virtual bool ContainsArea(int64_t x, int64_t z, int64_t w, int64_t d) const {
        return x >= originX && x + w <= originX + width && z >= originZ && z + d <= originZ + depth;
    }
    /// Whether the map knows, without reading them one by one, that every column of the area
    /// from (x, z) of w x d columns has a height of at least `height`; false when it cannot tell.
    virtual bool IsAllAtLeast(int64_t /*x*/, int64_t /*z*/, int64_t /*w*/, int64_t /*d*/, int64_t /*height*/) const {
        return false;
    }
    /// Whether the column lies in the map and has no ground.
    virtual bool IsEmptyAt(int64_t /*x*/, int64_t /*z*/) const { return false; }
    virtual bool IsObjectMap() const { return false; }
    virtual int32_t GetLayer() const { return kGroundLayer; }
    virtual bool IsRawObjectMap() const { return false; }
    virtual uint32_t GetDefaultHeight() const { return kNoDefaultHeight; }
    virtual Bounds_t GetBounds() const { return {originX, originZ, originX + width, originZ + depth}; }

    bool ContainsCell(int64_t x, int64_t z) const {
        return originX <= x && x < originX + width && originZ <= z && z < originZ + depth;
    }

    int64_t originX, originZ, width, depth;
};

/// The biome of the cell columns of an area.
class BiomeMap {
public:
    virtual ~BiomeMap() = default;
    /// The biome index of the column.
    virtual const uint16_t& GetBiome(int64_t x, int64_t z) const = 0;
    /// The biome record of the column: a planet-type biome's identifier with its versions, or a
    /// terrain object's own biome; null when the column has none.
    virtual const BiomeIdentifier* GetBiomeA(const PlanetTerrain& planet, int64_t x, int64_t z) const = 0;
    /// The material description of the column's biome; null when the column has none.
    virtual const BiomeBase_t* GetBiomeB(const PlanetTerrain& planet, int64_t x, int64_t z) const = 0;
};

/// The 9 blocks of the 3 x 3 big chunks around a centre, block (z block) x 3 + (x block).
using BigChunkHeightBlocks_t = std::array<const uint16_t*, 9>;
using BigChunkBiomeBlocks_t = std::array<const uint16_t*, 9>;

/// Heights over the 3 x 3 big chunks: each block 1026 x 1026 with a border column on every
/// side, column (lx, lz) at (lx + 1) x 1026 + lz + 1. The origin is a multiple of 1024 cells.
/// With `tiles`, each block's lowest heights of its tiles of 8 x 8 cells (128 x 128, tile
/// (tx, tz) at tx x 128 + tz) answer IsAllAtLeast.
class BigChunkContainerArrayHeightMap final : public HeightMap {
public:
    BigChunkContainerArrayHeightMap(const BigChunkHeightBlocks_t& blocks, int64_t originX, int64_t originZ, int64_t width,
                                    int64_t depth, const BigChunkHeightBlocks_t* tiles = nullptr)
        : HeightMap(originX, originZ, width, depth), blocks_(blocks), tiles_(tiles) {}
    /// The column's height; 0 for a column outside the 3 x 3 big chunks.
    uint16_t GetHeight(int64_t x, int64_t z) const override;
    bool IsAllAtLeast(int64_t x, int64_t z, int64_t w, int64_t d, int64_t height) const override;

private:
    const BigChunkHeightBlocks_t& blocks_;
    const BigChunkHeightBlocks_t* tiles_;
};

/// Biomes over the 3 x 3 big chunks: each block 1024 x 1024, column (lx, lz) at lx x 1024 + lz.
class BigChunkContainerArrayBiomes final : public BiomeMap {
public:
    BigChunkContainerArrayBiomes(const BigChunkBiomeBlocks_t& blocks, int64_t originX, int64_t originZ, int64_t width,
                                 int64_t depth)
        : originX(originX), originZ(originZ), width(width), depth(depth), blocks_(blocks) {}
    /// The column's biome index; a column outside the 3 x 3 big chunks reads a shared 0.
    const uint16_t& GetBiome(int64_t x, int64_t z) const override;
    const BiomeIdentifier* GetBiomeA(const PlanetTerrain& planet, int64_t x, int64_t z) const override;
    const BiomeBase_t* GetBiomeB(const PlanetTerrain& planet, int64_t x, int64_t z) const override;

    int64_t originX, originZ, width, depth;

private:
    const BigChunkBiomeBlocks_t& blocks_;
};

/// The height map a terrain object builds of itself (layer 1) or of the ground around and below
/// it (layer 2): width x depth heights at (z - originZ) x width + (x - originX), all empty at first.
class TerrainObjectHeightMap final : public HeightMap {
public:
    TerrainObjectHeightMap(int64_t originX, int64_t originZ, int64_t width, int64_t depth, int32_t defaultHeight,
                           int32_t layer)
        : HeightMap(originX, originZ, width, depth), heights(size_t(width * depth), kEmpty),
          defaultHeight(defaultHeight), layer(layer) {}
    /// The stored height; empty for a column outside the map.
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        return ContainsCell(x, z) ? heights[size_t((z - originZ) * width + (x - originX))] : kEmpty;
    }
    bool IsEmptyAt(int64_t x, int64_t z) const override { return ContainsCell(x, z) && GetHeight(x, z) >= kEmpty; }
    bool IsObjectMap() const override { return true; }
    int32_t GetLayer() const override { return layer; }
    bool IsRawObjectMap() const override { return true; }
    uint32_t GetDefaultHeight() const override { return uint32_t(defaultHeight); }

    std::vector<uint16_t> heights;
    int32_t defaultHeight;
    int32_t layer;
};

/// An object's heights over an inner rectangle of its parent map, raised by `heightOffset`
/// (modulo 2^16); the parent answers outside it. The heights are its own or a shared cache.
class TerrainObjectHeightMapEx final : public HeightMap {
public:
    TerrainObjectHeightMapEx(const HeightMap& parent, int64_t innerX, int64_t innerZ, int64_t innerWidth,
                             int64_t innerDepth, std::shared_ptr<const std::vector<uint16_t>> heights, int32_t layer,
                             uint16_t heightOffset)
        : HeightMap(parent.originX, parent.originZ, parent.width, parent.depth), innerX(innerX), innerZ(innerZ),
          innerWidth(innerWidth), innerDepth(innerDepth), heights(std::move(heights)), layer(layer),
          heightOffset(heightOffset), parent_(parent) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override;
    bool ContainsArea(int64_t x, int64_t z, int64_t w, int64_t d) const override {
        return x >= innerX && x + w <= innerX + innerWidth && z >= innerZ && z + d <= innerZ + innerDepth;
    }
    bool IsEmptyAt(int64_t x, int64_t z) const override {
        return ContainsCell(x, z) && InInner(x, z) && GetHeight(x, z) >= kEmpty;
    }
    bool IsObjectMap() const override { return true; }
    int32_t GetLayer() const override { return layer; }
    Bounds_t GetBounds() const override { return {innerX, innerZ, innerX + innerWidth, innerZ + innerDepth}; }

    int64_t innerX, innerZ, innerWidth, innerDepth;
    std::shared_ptr<const std::vector<uint16_t>> heights;
    int32_t layer;
    uint16_t heightOffset;

private:
    bool InInner(int64_t x, int64_t z) const {
        return innerX <= x && x < innerX + innerWidth && innerZ <= z && z < innerZ + innerDepth;
    }
    const HeightMap& parent_;
};

/// The index a landscape's biome maps answer for every column: no planet biome.
inline constexpr uint16_t kNoPlanetBiome = 0xFFFF;

/// A landscape's biome per column of its square (origin, side x side), row by row along z, read
/// from the per-column records of the landscape's shared cache, which `records` keeps alive
/// (aliasing it). A null record names no biome. Read-only; any thread may ask.
class TerrainObjectBiomeMapCached final : public BiomeMap {
public:
    TerrainObjectBiomeMapCached(int64_t originX, int64_t originZ, int64_t width, int64_t depth,
                                std::shared_ptr<const std::vector<const BiomeIdentifierSingle*>> records)
        : originX(originX), originZ(originZ), width(width), depth(depth), records(std::move(records)) {}
    /// kNoPlanetBiome for every column.
    const uint16_t& GetBiome(int64_t, int64_t) const override { return biomeIndex_; }
    /// The column's record inside the square; null outside or where the landscape has none.
    const BiomeIdentifier* GetBiomeA(const PlanetTerrain& planet, int64_t x, int64_t z) const override;
    /// The biome of the column's record; null where GetBiomeA is null.
    const BiomeBase_t* GetBiomeB(const PlanetTerrain& planet, int64_t x, int64_t z) const override;
    const BiomeIdentifierSingle* RecordAt(int64_t x, int64_t z) const;

    int64_t originX, originZ, width, depth;
    std::shared_ptr<const std::vector<const BiomeIdentifierSingle*>> records;

private:
    uint16_t biomeIndex_ = kNoPlanetBiome;
};

/// One biome everywhere (a floating island's): `identifier` and `biome` are borrowed from the
/// object that owns them, which outlives the map. Read-only; any thread may ask.
class TerrainObjectBiomeMapSingle final : public BiomeMap {
public:
    TerrainObjectBiomeMapSingle(const BiomeBase_t* biome, const BiomeIdentifier* identifier)
        : biome(biome), identifier(identifier) {}
    const uint16_t& GetBiome(int64_t, int64_t) const override { return biomeIndex_; }
    const BiomeIdentifier* GetBiomeA(const PlanetTerrain&, int64_t, int64_t) const override { return identifier; }
    const BiomeBase_t* GetBiomeB(const PlanetTerrain&, int64_t, int64_t) const override { return biome; }

    const BiomeBase_t* biome;
    const BiomeIdentifier* identifier;

private:
    uint16_t biomeIndex_ = kNoPlanetBiome;
};

/// One height everywhere, over an unbounded rectangle: what terrain effects read.
class TerrainEffectHeightMap final : public HeightMap {
public:
    explicit TerrainEffectHeightMap(uint16_t height)
        : HeightMap(-(int64_t(1) << 61), -(int64_t(1) << 61), int64_t(1) << 62, int64_t(1) << 62), height(height) {}
    TerrainEffectHeightMap(int64_t originX, int64_t originZ, int64_t width, int64_t depth, uint16_t height)
        : HeightMap(originX, originZ, width, depth), height(height) {}
    uint16_t GetHeight(int64_t, int64_t) const override { return height; }

    uint16_t height;
};

/// The process-wide map of height 0 over (-2^62, -2^62) with extent 2^63 - 1 on both axes: the
/// fallback of landscape maps built for one chunk, where nothing lies outside the landscape.
const HeightMap& EmptyWorldHeightMap();

/// Row and element access into big-chunk blocks, for walks over a big chunk's data.
inline const uint16_t* HeightRowPointer(const uint16_t* block, int64_t row) { return block + row * 1026; }
inline const uint16_t* BiomeRowPointer(const uint16_t* block, int64_t row) { return block + row * 1024; }
inline const uint16_t* ElementPointer(const uint16_t* rowStart, int64_t column) { return rowStart + column; }
