#pragma once
// Trees and mushrooms: trunk (or stem) settings, materials, weighted crown (or cap) shapes and
// branch levels, as read from their definitions. Immutable once built; shared by every thread.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/objects/TerrainObjectKinds.h"

class Item;

class TerrainObjectTree : public TerrainObjectWithoutGeneration {
public:
    static constexpr uint32_t kTypeCode = 2;

    /// A crown or cap shape.
    class Crown {
    public:
        enum EShape : uint32_t { SpruceLike, RainForestLike, SavannaLike, Palm, MushroomCap };
        virtual ~Crown() = default;
        virtual EShape GetShape() const = 0;
    };
    struct WeightedCrown_t {
        SharedPointer<const Crown> crown;
        double weight = 1.0; ///< stored as read: neither normalised nor tested
    };
    struct Branch_t {
        uint16_t MinNumBranches = 1, MaxNumBranches = 1;
        bool Attachment = true; ///< false for "Edge"
        double MinBranchLength = 1.0, MaxBranchLength = 1.0;
        double MinTilt = 0, MaxTilt = 0; ///< radians
        double MinRadius = 1.0, MaxRadius = 1.0, EndRadiusFactor = 1.0;
        friend bool operator==(const Branch_t&, const Branch_t&) = default;
    };
    /// The trunk (or stem) settings; tilts in radians.
    struct Trunk_t {
        double MinTilt = 0, MaxTilt = 0, MinRadius = 0, MaxRadius = 0, MinHeight = 1.0, MaxHeight = 1.0;
        double EndRadiusFactor = 1.0;
    };
    enum EVersion : uint32_t { Version1 = 1, Version2 = 2 };

    TerrainObjectTree(uint64_t id, std::vector<SharedPointer<const Item>> materials, std::vector<WeightedCrown_t> shapes,
                      const Trunk_t& trunk, std::vector<Branch_t> branches, EVersion version)
        : TerrainObjectWithoutGeneration(id), materials(std::move(materials)), shapes(std::move(shapes)), trunk(trunk),
          branches(std::move(branches)), version(version) {}
    // Stand-in (subsystem 14): spaced by the trunk's widest radius until trees grow; waits for the tree generation bodies.
    GenerationInfo_t GetGenerationInfo() const override { return {uint32_t(trunk.MaxRadius) * 2 + 1, true}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const std::vector<SharedPointer<const Item>> materials; ///< trunk first (mushrooms: stem, cap, gill)
    const std::vector<WeightedCrown_t> shapes;
    const Trunk_t trunk;
    const std::vector<Branch_t> branches;
    const EVersion version;
};

class TreeCrownSpruceLike final : public TerrainObjectTree::Crown {
public:
    EShape GetShape() const override { return SpruceLike; }
};
class TreeCrownRainForestLike final : public TerrainObjectTree::Crown {
public:
    EShape GetShape() const override { return RainForestLike; }
};
class TreeCrownSavannaLike final : public TerrainObjectTree::Crown {
public:
    EShape GetShape() const override { return SavannaLike; }
};
class TreeCrownPalm final : public TerrainObjectTree::Crown {
public:
    explicit TreeCrownPalm(double radiusFactor) : radiusFactor(radiusFactor) {}
    EShape GetShape() const override { return Palm; }
    const double radiusFactor;
};
class MushroomCapDefault final : public TerrainObjectTree::Crown {
public:
    MushroomCapDefault(double heightToWidth, double heightVariationToWidth, double gillThicknessToWidth,
                       double radiusFactor)
        : HeightToWidthRatio(heightToWidth), HeightVariationToWidthRatio(heightVariationToWidth),
          GillThicknessToWidthRatio(gillThicknessToWidth), RadiusFactor(radiusFactor) {}
    EShape GetShape() const override { return MushroomCap; }
    const double HeightToWidthRatio, HeightVariationToWidthRatio, GillThicknessToWidthRatio, RadiusFactor;
};

class TerrainObjectTreeV1 : public TerrainObjectTree {
public:
    TerrainObjectTreeV1(uint64_t id, std::vector<SharedPointer<const Item>> materials, std::vector<WeightedCrown_t> shapes,
                        const Trunk_t& trunk, std::vector<Branch_t> branches)
        : TerrainObjectTree(id, std::move(materials), std::move(shapes), trunk, std::move(branches), Version1) {}
};
class TerrainObjectTreeV2 : public TerrainObjectTree {
public:
    TerrainObjectTreeV2(uint64_t id, std::vector<SharedPointer<const Item>> materials, std::vector<WeightedCrown_t> shapes,
                        const Trunk_t& trunk, std::vector<Branch_t> branches)
        : TerrainObjectTree(id, std::move(materials), std::move(shapes), trunk, std::move(branches), Version2) {}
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
