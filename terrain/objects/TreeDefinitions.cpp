// The readers of "tree", "treeV2", "mushroom" and "mushroomV2" definitions.
#include <cmath>

#include <pugixml.hpp>

#include "core/Log.h"
#include "items/ItemHandle.h"
#include "terrain/objects/TerrainObjectReaders.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/objects/TerrainObjectValues.h"

namespace {

// Definitions give tilts in degrees while the trunk and branch structs hold radians, so 45 is
// stored as about 0.785.
constexpr double kTreeDegreesToRadians = 0.017453292519943295;

// Attributes that are absent keep what trunk already holds, so a second element changes just the
// values it names. Mushroom stems go through here too.
void ReadTreeTrunk(const pugi::xml_node& element, TerrainObjectTree::Trunk_t& trunk) {
    using ObjectValues::Double;
    using ObjectValues::Last;
    trunk.MinHeight = Double(Last(element, "MinHeight"), trunk.MinHeight);
    trunk.MaxHeight = Double(Last(element, "MaxHeight"), trunk.MaxHeight);
    // The tilts don't use the fallback form of the other lines: the value already in trunk is in
    // radians, and falling back to it before the multiplication would convert it twice.
    if (auto a = Last(element, "MinTilt")) trunk.MinTilt = ObjectValues::ToDouble(a.value()) * kTreeDegreesToRadians;
    if (auto a = Last(element, "MaxTilt")) trunk.MaxTilt = ObjectValues::ToDouble(a.value()) * kTreeDegreesToRadians;
    trunk.MinRadius = Double(Last(element, "MinRadius"), trunk.MinRadius);
    trunk.MaxRadius = Double(Last(element, "MaxRadius"), trunk.MaxRadius);
    trunk.EndRadiusFactor = Double(Last(element, "EndRadiusFactor"), trunk.EndRadiusFactor);
}

// False, with a WARNING naming the object, when a level is unusable (more branches at least
// than at most).
bool ReadTreeBranches(const pugi::xml_node& element, std::vector<TerrainObjectTree::BranchLevel_t>& branches, uint64_t id) {
    using ObjectValues::Double;
    using ObjectValues::Last;
    // Levels are appended in document order, and that order is their meaning: GrowSkeleton uses
    // the first for branches on the trunk, the second for branches on those, and so on. A second
    // "branches" element adds deeper levels.
    for (pugi::xml_node node : element.children("branch")) {
        TerrainObjectTree::BranchLevel_t b;
        b.MinNumBranches = uint16_t(ObjectValues::U32(Last(node, "MinNumBranches"), b.MinNumBranches));
        b.MaxNumBranches = uint16_t(ObjectValues::U32(Last(node, "MaxNumBranches"), b.MaxNumBranches));
        // The comparison is exact: "Edge" gives false, other text gives true, and an absent
        // attribute keeps the default. GrowSkeleton consults the flag for version 2, where false
        // moves the branch's start away from the parent's axis.
        if (auto a = Last(node, "Attachment")) b.Attachment = std::string_view(a.value()) != "Edge";
        b.MinBranchLength = Double(Last(node, "MinBranchLength"), b.MinBranchLength);
        b.MaxBranchLength = Double(Last(node, "MaxBranchLength"), b.MaxBranchLength);
        // An absent tilt means 0 here rather than the struct's default, so the multiplication
        // never meets a value already in radians.
        b.MinTilt = Double(Last(node, "MinTilt"), 0) * kTreeDegreesToRadians;
        b.MaxTilt = Double(Last(node, "MaxTilt"), 0) * kTreeDegreesToRadians;
        b.MinRadius = Double(Last(node, "MinRadius"), b.MinRadius);
        b.MaxRadius = Double(Last(node, "MaxRadius"), b.MaxRadius);
        b.EndRadiusFactor = Double(Last(node, "EndRadiusFactor"), b.EndRadiusFactor);
        // GrowSkeleton divides by MaxNumBranches - MinNumBranches + 1 in unsigned arithmetic. With
        // 3 at least and 2 at most that divisor would be 0, so such a level must not get through.
        // Equal counts are fine and give a fixed number.
        if (b.MaxNumBranches < b.MinNumBranches) {
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Terrain object ID=", id,
                ": A branch level has fewer MaxNumBranches than MinNumBranches.");
            return false;
        }
        branches.push_back(b);
    }
    return true;
}

// Sizes a definition may give: beyond these a single tree or its crown would take the generator
// minutes and gigabytes, or its cell arithmetic would leave the 64-bit range.
constexpr double kTreeMaxLength = 1024;   // world units: radii, heights, branch lengths
constexpr double kTreeMaxFactor = 64;     // end radius, crown and cap factors and ratios
constexpr double kTreeMaxSegments = 65536; // trunk and branches of one tree

// Zero and the limit itself pass.
bool InTreeRange(double v, double max) { return std::isfinite(v) && v >= 0 && v <= max; }
// Unlike a length, a factor may be negative, down to -64.
bool InTreeFactorRange(double v) { return std::isfinite(v) && std::fabs(v) <= kTreeMaxFactor; }

// False, with a WARNING naming the object, when a size would make one tree unbounded.
bool TreeSizesInRange(const TerrainObjectTree::Trunk_t& trunk,
                      const std::vector<TerrainObjectTree::BranchLevel_t>& branches,
                      const std::vector<TerrainObjectTree::WeightedCrown_t>& shapes, uint64_t id) {
    // Results are gathered in ok instead of returning at the first failure, so a definition gets
    // one warning however many sizes are out of range. Tilts need only be finite, because as
    // angles they don't stretch the tree.
    bool ok = InTreeRange(trunk.MinRadius, kTreeMaxLength) && InTreeRange(trunk.MaxRadius, kTreeMaxLength) &&
              InTreeRange(trunk.MinHeight, kTreeMaxLength) && InTreeRange(trunk.MaxHeight, kTreeMaxLength) &&
              std::isfinite(trunk.MinTilt) && std::isfinite(trunk.MaxTilt) && InTreeFactorRange(trunk.EndRadiusFactor);
    // Worst-case segment count, taking each level at its maximum: with maxima of 10 and 20 it is 1
    // + 10 + 200 = 211. Doubles are used because a product of several 16-bit maxima could wrap
    // around in an integer and look small.
    double segments = 1, level = 1;
    for (const TerrainObjectTree::BranchLevel_t& b : branches) {
        ok = ok && InTreeRange(b.MinBranchLength, kTreeMaxLength) && InTreeRange(b.MaxBranchLength, kTreeMaxLength) &&
             InTreeRange(b.MinRadius, kTreeMaxLength) && InTreeRange(b.MaxRadius, kTreeMaxLength) &&
             std::isfinite(b.MinTilt) && std::isfinite(b.MaxTilt) && InTreeFactorRange(b.EndRadiusFactor);
        // A level with a maximum of 0 makes the product 0, so the levels after it add nothing,
        // just as no segment would exist to carry them.
        level *= b.MaxNumBranches;
        segments += level;
    }
    ok = ok && segments <= kTreeMaxSegments;
    for (const TerrainObjectTree::WeightedCrown_t& shape : shapes) {
        // The crown's class decides which sizes there are to test. The other crown types are built
        // without any number from the definition, so both casts give null for them and they pass.
        if (const auto* palm = dynamic_cast<const TreeCrownPalm*>(shape.crown.get()))
            ok = ok && InTreeRange(palm->radiusFactor, kTreeMaxFactor);
        if (const auto* cap = dynamic_cast<const MushroomCapDefault*>(shape.crown.get()))
            ok = ok && InTreeRange(cap->RadiusFactor, kTreeMaxFactor) &&
                 InTreeRange(cap->HeightToWidthRatio, kTreeMaxFactor) &&
                 InTreeRange(cap->HeightVariationToWidthRatio, kTreeMaxFactor) &&
                 InTreeRange(cap->GillThicknessToWidthRatio, kTreeMaxFactor);
    }
    if (!ok)
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Terrain object ID=", id,
            ": A size of the tree is out of range (negative, not finite, or too large).");
    return ok;
}

// An item id that names no item clears the material.
void ReadTreeMaterial(const pugi::xml_node& element, const char* name, SharedPointer<const Item>& material,
                      TerrainObjectReadContext_t& context) {
    // Without the attribute the material stays as it is, so several "material" elements can each
    // supply a part, and a later one replaces an earlier one.
    if (auto a = ObjectValues::Last(element, name)) material = context.item(ObjectValues::ToU64(a.value()));
}

// A type that matches none of the names gives an empty pointer, which ReadTreeDefinition takes as
// "leave this crown out" and not as a failure of the whole definition.
SharedPointer<const TerrainObjectTree::Crown> MakeTreeCrown(const pugi::xml_node& crown) {
    // The view points into the text held by the pugixml document, which outlives this call, so
    // nothing is copied.
    const std::string_view type = ObjectValues::Last(crown, "Type").value();
    if (type == "sprucelike") return SharedPointer<const TerrainObjectTree::Crown>(new TreeCrownSpruceLike);
    if (type == "rainforestlike") return SharedPointer<const TerrainObjectTree::Crown>(new TreeCrownRainForestLike);
    if (type == "savannalike") return SharedPointer<const TerrainObjectTree::Crown>(new TreeCrownSavannaLike);
    if (type == "palm")
        return SharedPointer<const TerrainObjectTree::Crown>(
            new TreeCrownPalm(ObjectValues::Double(ObjectValues::Last(crown, "RadiusFactor"), 1.0)));
    return {};
}

// Kind is the version's class; the reading is the same for both. Everything is collected in locals
// first and checked after the loop, so children may come in any order and an object is built only
// from a complete, accepted definition.
template <class Kind>
SharedPointer<const TerrainObject> ReadTreeDefinition(const pugi::xml_node& element, uint64_t id,
                                                      TerrainObjectReadContext_t& context) {
    TerrainObjectTree::Trunk_t trunk;
    std::vector<TerrainObjectTree::WeightedCrown_t> shapes;
    std::vector<TerrainObjectTree::BranchLevel_t> branches;
    SharedPointer<const Item> trunkMaterial, leaves;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "trunk") {
            ReadTreeTrunk(child, trunk);
        } else if (name == "material") {
            ReadTreeMaterial(child, "Trunk", trunkMaterial, context);
            ReadTreeMaterial(child, "Leaves", leaves, context);
        } else if (name == "crowns") {
            // Weights are compared with a draw from 0 up to 1 by running sum, in document order.
            // Weights 0.25 and 0.5 leave a quarter of the trees without a crown, while a first
            // crown with the default of 1.0 takes the whole range and those after it are not
            // picked.
            for (pugi::xml_node crown : child.children("crown"))
                if (auto shape = MakeTreeCrown(crown))
                    shapes.push_back({shape, ObjectValues::Double(ObjectValues::Last(crown, "Probability"), 1.0)});
        } else if (name == "branches" && !ReadTreeBranches(child, branches, id)) {
            // The reading itself happens in the condition above, so this branch is entered just
            // for an unusable level. A good element falls through with its levels already in
            // branches.
            return nullptr;
        }
    }
    // Leaves are needed only when a crown was kept; crowns of unknown type add no shape and so
    // don't demand them. A bare trunk is a valid tree.
    if (!trunkMaterial || (!leaves && !shapes.empty())) return nullptr;
    // This has to wait until all children are read, since the segment count multiplies across all
    // levels.
    if (!TreeSizesInRange(trunk, branches, shapes, id)) return nullptr;
    // The order is fixed: trunk first, leaves second. The list has one entry when no leaves were
    // given.
    std::vector<SharedPointer<const Item>> materials{trunkMaterial};
    if (leaves) materials.push_back(leaves);
    return SharedPointer<const TerrainObject>(
        new Kind(id, std::move(materials), std::move(shapes), trunk, std::move(branches)));
}

// Follows the same plan as ReadTreeDefinition, with a stem for the trunk and caps for the crowns.
template <class Kind>
SharedPointer<const TerrainObject> ReadMushroomDefinition(const pugi::xml_node& element, uint64_t id,
                                                          TerrainObjectReadContext_t& context) {
    using ObjectValues::Double;
    using ObjectValues::Last;
    TerrainObjectTree::Trunk_t trunk;
    std::vector<TerrainObjectTree::WeightedCrown_t> shapes;
    std::vector<TerrainObjectTree::BranchLevel_t> branches;
    SharedPointer<const Item> stem, cap, gill;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "stem") {
            ReadTreeTrunk(child, trunk);
        } else if (name == "material") {
            ReadTreeMaterial(child, "Stem", stem, context);
            ReadTreeMaterial(child, "Cap", cap, context);
            ReadTreeMaterial(child, "Gill", gill, context);
        } else if (name == "caps") {
            // No type is looked up here: each "cap" element yields a MushroomCapDefault, with
            // defaults for the numbers it doesn't give.
            for (pugi::xml_node node : child.children("cap")) {
                SharedPointer<const TerrainObjectTree::Crown> shape(new MushroomCapDefault(
                    Double(Last(node, "HeightToWidthRatio"), 0.125), Double(Last(node, "HeightVariationToWidthRatio"), 0.125),
                    Double(Last(node, "GillThicknessToWidthRatio"), 0.125), Double(Last(node, "RadiusFactor"), 5.0)));
                shapes.push_back({shape, Double(Last(node, "Probability"), 1.0)});
            }
        } else if (name == "branches" && !ReadTreeBranches(child, branches, id)) {
            return nullptr;
        }
    }
    // All three materials are required even when there are no caps, so the list passed on has
    // exactly stem, cap and gill, in that order.
    if (!stem || !cap || !gill) return nullptr;
    if (!TreeSizesInRange(trunk, branches, shapes, id)) return nullptr;
    return SharedPointer<const TerrainObject>(
        new Kind(id, {stem, cap, gill}, std::move(shapes), trunk, std::move(branches)));
}

} // namespace

// The four functions from here on are the ones visible outside this file. They differ only in the
// template and class they choose, and return null for a refused definition.
SharedPointer<const TerrainObject> ReadTreeV1TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                           TerrainObjectReadContext_t& context) {
    return ReadTreeDefinition<TerrainObjectTreeV1>(element, id, context);
}
SharedPointer<const TerrainObject> ReadTreeV2TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                           TerrainObjectReadContext_t& context) {
    return ReadTreeDefinition<TerrainObjectTreeV2>(element, id, context);
}
SharedPointer<const TerrainObject> ReadMushroomV1TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                               TerrainObjectReadContext_t& context) {
    return ReadMushroomDefinition<TerrainObjectMushroomV1>(element, id, context);
}
SharedPointer<const TerrainObject> ReadMushroomV2TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                               TerrainObjectReadContext_t& context) {
    return ReadMushroomDefinition<TerrainObjectMushroomV2>(element, id, context);
}
