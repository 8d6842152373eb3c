#pragma once
// Trees and mushrooms: trunk (or stem) settings, materials, weighted crown (or cap) shapes and
// branch levels, as read from their definitions, and the skeleton each grows from its seed.
// Immutable once built; shared by every thread. The same template, seed and position always give
// the same skeleton, whatever chunk or thread asks.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/Matrix.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/objects/TerrainObject.h"

class Item;
class TreeSubChunkMap;
struct TreeBlockCacheEntry_t;
struct TreeBoxCacheEntry_t;

/// The cells a tree's writing records while it writes one chunk: 0 for a log, 1 for a leaf.
/// Capped at kTreeCellMapLimit entries.
using TreeCellMap_t = std::map<VECTOR3<int64_t>, uint64_t>;
inline constexpr size_t kTreeCellMapLimit = 8192;

/// Where a crown or a tree writes its cells: a chunk being generated (with the cover of its
/// columns) or a sub-chunk map; plus the placement box, the block values (one per material)
/// and the optional cell map. Caller-owned; one writer at a time.
struct TreeWriteTarget_t {
    TerrainRecords::FullChunk_t* chunk = nullptr;
    const CoverMaterialBlock_t* cover = nullptr;
    TreeSubChunkMap* subChunks = nullptr;
    VECTOR3<int64_t> position{0, 0, 0}; ///< placement box minimum (chunk-local in the chunk mode)
    VECTOR3<int64_t> size{0, 0, 0};
    std::span<const uint32_t> values;
    TreeCellMap_t* cellMap = nullptr;
};

class TerrainObjectTree : public TerrainObject {
public:
    static constexpr uint32_t kTypeCode = 2;
    /// Placements of this volume (cells) or more are giant trees, written from the shared cache.
    static constexpr int64_t kGiantVolume = 1000000;
    /// Box categories and masks.
    static constexpr uint64_t kTrunkCategory = 1, kTrunkMask = 0xFFFFFFFFFFFFFDFFull;
    static constexpr uint64_t kOtherCategory = 2, kOtherMask = 0xFFFFFFFFFFFFFDFDull;

    /// One straight, tapered cylinder of a skeleton; lengths in cells.
    struct Segment_t {
        VECTOR3<double> direction{0, 1, 0};
        VECTOR3<double> start{0, 0, 0};
        double radius = 0;
        double length = 0;
        double endRadiusFactor = 1;
        double azimuth = 0;
        uint64_t level = 0;
        MATRIX3 rotation;
        bool hasBranches = false;
        int64_t index = 0;
        int64_t parentIndex = -1;
        uint64_t crownSeed = 0;
        VECTOR3<int64_t> boxMin{0, 0, 0}, boxMax{0, 0, 0};
        std::vector<double> profile;
        bool hasProfile = false;

        VECTOR3<double> Tip() const { return start + direction * length; }
    };

    /// A crown or cap shape: stateless, shared by every tree of its template; its randomness comes
    /// from the crown seed of the segment that carries it.
    class Crown {
    public:
        enum EShape : uint32_t { SpruceLike, RainForestLike, SavannaLike, Palm, MushroomCap };
        virtual ~Crown() = default;
        virtual EShape GetShape() const = 0;
        /// The crown's box at `tip` for end radius `r`: its lowest cell and its size.
        virtual void GetSize(const VECTOR3<double>& tip, const Segment_t& segment, const MATRIX3& rotation,
                             uint64_t seed, double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const = 0;
        /// Writes the crown's cells into `target` (nothing when the target cannot be written or
        /// has too few block values).
        virtual void Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const Segment_t& segment,
                          const MATRIX3& rotation, uint64_t seed, double r) const = 0;
        /// Appends the GetSize box as a box of the other category.
        void AddAABBs(const VECTOR3<double>& tip, const Segment_t& segment, const MATRIX3& rotation, uint64_t seed,
                      double r, std::vector<AABB_t>& out) const;
    };
    struct WeightedCrown_t {
        SharedPointer<const Crown> crown;
        double weight = 1.0; ///< stored as read: neither normalised nor tested
    };
    struct BranchLevel_t {
        uint16_t MinNumBranches = 1, MaxNumBranches = 1;
        bool Attachment = true; ///< at the centre; false for "Edge"
        double MinBranchLength = 1.0, MaxBranchLength = 1.0;
        double MinTilt = 0, MaxTilt = 0; ///< radians
        double MinRadius = 1.0, MaxRadius = 1.0, EndRadiusFactor = 1.0;
        friend bool operator==(const BranchLevel_t&, const BranchLevel_t&) = default;
    };
    /// The trunk (or stem) settings; tilts in radians.
    struct Trunk_t {
        double MinTilt = 0, MaxTilt = 0, MinRadius = 0, MaxRadius = 0, MinHeight = 1.0, MaxHeight = 1.0;
        double EndRadiusFactor = 1.0;
    };
    enum EVersion : uint32_t { Version1 = 1, Version2 = 2 };

    /// A grown skeleton: segments breadth first (trunk first), the tree's box and its crown
    /// (owned by the template; null when none was chosen).
    struct Skeleton_t {
        std::vector<Segment_t> segments;
        VECTOR3<int64_t> boxMin{0, 0, 0}, boxMax{0, 0, 0};
        const Crown* crown = nullptr;
    };

    TerrainObjectTree(uint64_t id, std::vector<SharedPointer<const Item>> materials, std::vector<WeightedCrown_t> shapes,
                      const Trunk_t& trunk, std::vector<BranchLevel_t> branches, EVersion version)
        : TerrainObject(id), materials(std::move(materials)), shapes(std::move(shapes)), trunk(trunk),
          branches(std::move(branches)), version(version) {}

    /// Grows the skeleton at `position` (cells) from `seed` into `out` (its box starts at the
    /// position). With a height map the tree is fitted to the ground: false when a ring point
    /// under the trunk leaves the map or stands over a column without ground; the box is then
    /// lowered by the largest gap under the base. Without a height map always true.
    virtual bool GenerateTrunk(const HeightMap* heights, const VECTOR3<int64_t>& position, uint64_t seed,
                               Skeleton_t& out) const = 0;

    /// Refuses placements that must satisfy connections; otherwise grows the tree on the ground
    /// at (x, z) and records its (lowered) box with the seed. False without a height map.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    /// Writes the placed tree into the chunk: directly below kGiantVolume cells, else from the
    /// giant-tree block cache (no special blocks then). Nothing when a material is not a block.
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    GenerationInfo_t GetGenerationInfo() const override { return {uint32_t(int32_t(trunk.MaxRadius * 3)), true}; }
    /// Every segment's box (a thick trunk's only through the giant-trunk boxes) and the crowns'.
    std::vector<AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                 uint64_t seed) const override;
    /// Without `all`: the box of a trunk thicker than 10 cells (none for thinner templates).
    std::vector<AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement, bool all) const override;
    /// The "Entrance" openings at the foot of a giant trunk, at most one per side.
    std::vector<ConnectionPoint_t> GetConnections(Terrain* terrain, const TerrainObjectGenerateInfo& placed,
                                                  const HeightMap* heights, const BiomeMap* biomes) const override;
    uint32_t GetTypeID() const override { return kTypeCode; }

    /// The block value of every material, bit 28 set when bit 0 of `flags` is; false when a
    /// material is not a block item.
    bool BuildBlockValues(uint32_t flags, std::vector<uint32_t>& values) const;

    /// The three writing modes: into a chunk (with special blocks for trees) when neither
    /// `subChunks` nor `boxes` is given, into a sub-chunk map, or the giant-trunk boxes.
    /// `skeleton` (optional) is an earlier GenerateTrunk of the same tree at any position.
    void WriteBlocks(TerrainRecords::FullChunk_t* chunk, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                     uint64_t seed, const CoverMaterialBlock_t* cover, std::span<const uint32_t> values,
                     TreeSubChunkMap* subChunks, std::vector<AABB_t>* boxes, const Skeleton_t* skeleton) const;

    /// The giant tree of (template, size, seed) as per-sub-chunk cell lists, built once and
    /// shared; empty when a material is not a block item or the build failed (logged).
    static SharedPointer<TreeBlockCacheEntry_t> GetCachedBlocks(const TerrainObjectTree& tree,
                                                                const VECTOR3<int64_t>& size, uint64_t seed,
                                                                uint32_t flags);
    /// The giant-trunk boxes of (template, size, seed) relative to the tree's box minimum, built
    /// once from `skeleton`; empty when the build failed (logged).
    static SharedPointer<TreeBoxCacheEntry_t> GetCachedAABBs(const TerrainObjectTree& tree,
                                                             const VECTOR3<int64_t>& size, uint64_t seed,
                                                             const Skeleton_t& skeleton);
    /// Drops the cache entries unused for 121 s; does nothing when the cache lock is busy.
    /// Run by every terrain's world tick.
    static void PurgeCaches();

    const std::vector<SharedPointer<const Item>> materials; ///< trunk first (mushrooms: stem, cap, gill)
    const std::vector<WeightedCrown_t> shapes;
    const Trunk_t trunk;
    const std::vector<BranchLevel_t> branches;
    const EVersion version;

protected:
    /// GenerateTrunk of both versions: they differ in their generator and branch placement.
    bool GrowSkeleton(const HeightMap* heights, const VECTOR3<int64_t>& position, uint64_t seed, Skeleton_t& out) const;
};

/// A radius profile's value at angle `a` (radians): 1 for an empty profile, else the cosine
/// blend of the two entries around it.
double SampleRadiusProfile(std::span<const double> profile, double a);
/// `count` values drawn in [min, max] from `state` (advanced in place).
std::vector<double> MakeRadiusProfile(size_t count, double min, double max, uint64_t& state);
/// The bicubic-quartic Bezier patch of 25 control values (row by row) at (u, v), each clamped to
/// [0, 1].
double EvaluateBezierPatch(std::span<const double, 25> values, double u, double v);

class TreeCrownSpruceLike final : public TerrainObjectTree::Crown {
public:
    EShape GetShape() const override { return SpruceLike; }
    void GetSize(const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment, const MATRIX3& rotation,
                 uint64_t seed, double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const override;
    void Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment,
              const MATRIX3& rotation, uint64_t seed, double r) const override;
};
class TreeCrownRainForestLike final : public TerrainObjectTree::Crown {
public:
    EShape GetShape() const override { return RainForestLike; }
    void GetSize(const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment, const MATRIX3& rotation,
                 uint64_t seed, double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const override;
    void Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment,
              const MATRIX3& rotation, uint64_t seed, double r) const override;
};
class TreeCrownSavannaLike final : public TerrainObjectTree::Crown {
public:
    EShape GetShape() const override { return SavannaLike; }
    void GetSize(const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment, const MATRIX3& rotation,
                 uint64_t seed, double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const override;
    void Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment,
              const MATRIX3& rotation, uint64_t seed, double r) const override;
};
class TreeCrownPalm final : public TerrainObjectTree::Crown {
public:
    explicit TreeCrownPalm(double radiusFactor) : radiusFactor(radiusFactor) {}
    EShape GetShape() const override { return Palm; }
    void GetSize(const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment, const MATRIX3& rotation,
                 uint64_t seed, double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const override;
    void Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment,
              const MATRIX3& rotation, uint64_t seed, double r) const override;
    const double radiusFactor;
};
class MushroomCapDefault final : public TerrainObjectTree::Crown {
public:
    MushroomCapDefault(double heightToWidth, double heightVariationToWidth, double gillThicknessToWidth,
                       double radiusFactor)
        : HeightToWidthRatio(heightToWidth), HeightVariationToWidthRatio(heightVariationToWidth),
          GillThicknessToWidthRatio(gillThicknessToWidth), RadiusFactor(radiusFactor) {}
    EShape GetShape() const override { return MushroomCap; }
    void GetSize(const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment, const MATRIX3& rotation,
                 uint64_t seed, double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const override;
    /// The cap (value 1) over anything, the gills (value 2) only into empty cells; needs three
    /// block values.
    void Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const TerrainObjectTree::Segment_t& segment,
              const MATRIX3& rotation, uint64_t seed, double r) const override;
    const double HeightToWidthRatio, HeightVariationToWidthRatio, GillThicknessToWidthRatio, RadiusFactor;
};

/// Version 1 skeletons: MT19937-64 draws, branches around the parent's tip at random.
class TerrainObjectTreeV1 : public TerrainObjectTree {
public:
    TerrainObjectTreeV1(uint64_t id, std::vector<SharedPointer<const Item>> materials, std::vector<WeightedCrown_t> shapes,
                        const Trunk_t& trunk, std::vector<BranchLevel_t> branches)
        : TerrainObjectTree(id, std::move(materials), std::move(shapes), trunk, std::move(branches), Version1) {}
    bool GenerateTrunk(const HeightMap* heights, const VECTOR3<int64_t>& position, uint64_t seed,
                       Skeleton_t& out) const override {
        return GrowSkeleton(heights, position, seed, out);
    }
};
/// Version 2 skeletons: xorshift draws, branches spread evenly, edge attachment, radius profiles.
class TerrainObjectTreeV2 : public TerrainObjectTree {
public:
    TerrainObjectTreeV2(uint64_t id, std::vector<SharedPointer<const Item>> materials, std::vector<WeightedCrown_t> shapes,
                        const Trunk_t& trunk, std::vector<BranchLevel_t> branches)
        : TerrainObjectTree(id, std::move(materials), std::move(shapes), trunk, std::move(branches), Version2) {}
    bool GenerateTrunk(const HeightMap* heights, const VECTOR3<int64_t>& position, uint64_t seed,
                       Skeleton_t& out) const override {
        return GrowSkeleton(heights, position, seed, out);
    }
};
class TerrainObjectMushroomV1 final : public TerrainObjectTreeV1 {
public:
    static constexpr uint32_t kTypeCode = 3;
    using TerrainObjectTreeV1::TerrainObjectTreeV1;
    uint32_t GetTypeID() const override { return kTypeCode; }
};
class TerrainObjectMushroomV2 final : public TerrainObjectTreeV2 {
public:
    static constexpr uint32_t kTypeCode = 4;
    using TerrainObjectTreeV2::TerrainObjectTreeV2;
    uint32_t GetTypeID() const override { return kTypeCode; }
};
