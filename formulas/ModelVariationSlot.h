#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "formulas/CompiledFormula.h"

namespace pugi {
class xml_node;
}

/// The 128-bit variation value of a placed model; slot k lies at the sum of the widths of
/// slots 0 to k-1, from bit 0 of `low` (bit 64 is bit 0 of `high`).
struct ModelVariationValue {
    uint64_t high = 0;
    uint64_t low = 0;
    friend bool operator==(const ModelVariationValue&, const ModelVariationValue&) = default;
};

/// One variation of a slot: which meshes it shows and which collision boxes apply.
struct ModelVariation {
    struct Mesh_t {
        std::string Name;
        /// Bit 0: shown in first person; bit 1: shown in third person.
        uint64_t viewFlags = 2;
    };
    struct CollisionBox_t {
        std::string Type;
        /// Opposite corners in model mesh coordinates, in no particular order per axis.
        VECTOR3<float> Start;
        VECTOR3<float> End;
    };

    std::vector<Mesh_t> meshes;
    bool harvestable = true;
    bool collisionEnabled = true;
    bool useMeshBoundingBoxes = false;
    std::string meshBoundingBoxesType;
    std::vector<CollisionBox_t> boxes;
};

/// What is read of the cell just outside a model face. At namespace scope (and named in the
/// slot as FaceCell_t) so that the terrain's header can declare its reader without this one.
struct ModelFaceCell_t {
    std::string name; ///< model type name of the single model there, else empty
    int64_t x = 0;    ///< origin of that model; 0 otherwise
    int32_t y = 0;
    int64_t z = 0;
    /// 0 nothing usable, 1 solid block, 2 air, 3 exactly one model.
    uint32_t kind = 0;
};

/// A named bit field of a model's variation value, with the formula that computes it from the
/// model's surroundings. Built once per model definition at start-up; read-only afterwards.
class ModelVariationSlot {
public:
    using FaceCell_t = ModelFaceCell_t;
    using FaceKey_t = VECTOR2<int64_t, int64_t>;
    using Face_t = std::map<FaceKey_t, FaceCell_t>;

    /// What a slot formula reads; filled for one placed model and one evaluation pass.
    struct Context_t {
        // Left and Right span (z, y), Top and Bottom (x, z), Front and Back (x, y), from (0, 0).
        Face_t Left, Right, Top, Bottom, Front, Back;
        uint8_t active = 0;
        uint8_t facing = 0; ///< 1 when the model faces left
        uint8_t quest = 0;  ///< 1 while the quest variation is computed
        uint8_t placement = 0;
        uint8_t growth = 0;
        int64_t extentX = 0;
        int64_t extentY = 0;
        int64_t extentZ = 0;
        uint64_t randomState = 0;
    };

    /// (kind, model type name, start, size); a start x of -1 means the whole face.
    using Formula_t = CompiledFormula<uint64_t, const Context_t, uint64_t, std::string, FaceKey_t, FaceKey_t>;

    std::string SlotName;
    uint8_t Bits = 0; ///< 0 to 64
    std::unique_ptr<Formula_t> Value;
    std::map<uint64_t, ModelVariation> variations;

    /// Named "variationData" elements that an "includeVariations" element reads in its place.
    using NamedElements_t = std::unordered_map<std::string, pugi::xml_node>;

    /// Reads the "variations" children of `node` (and those an "includeVariations" names) into
    /// slots, in document order. Missing or malformed attributes take their defaults; a "Value"
    /// that does not compile leaves the slot without a formula. An include that would re-enter
    /// an element already being read adds nothing. Logs nothing.
    static std::vector<ModelVariationSlot> Load(pugi::xml_node node, const NamedElements_t& named);

    /// Writes the low `Bits` bits of `v` into the slot's range at `offset`; nothing when the
    /// range would end past bit 128.
    void SetBits(ModelVariationValue& value, uint64_t offset, uint64_t v) const;
    /// The slot's range at `offset`; 0 when the range would end past bit 128.
    uint64_t GetBits(const ModelVariationValue& value, uint64_t offset) const;

    /// The resolver of slot formulas: a null evaluator when `name` is no variable of a slot.
    static Formula_t::VariableBinding_t ResolveVariable(std::string_view name);

    /// 1 when every cell of the tuple's rectangle of `face` (whose full size is `fullSize`) is
    /// present, of the tuple's kind and name (when given) and holds the same origin; else 0.
    static uint64_t CheckFace(const Face_t& face, const Formula_t::ArgumentTuple_t& arguments, FaceKey_t fullSize);
};

/// Slot name -> the value a data file gives that slot.
using ModelVariationNames_t = std::map<std::string, uint64_t>;

/// The "variation" children of `element` ("Name", "Value"; the last of each attribute wins):
/// one entry per non-empty name, the first child naming a slot keeps it. Logs nothing.
ModelVariationNames_t ReadVariationNames(pugi::xml_node element);

/// Lays `names` onto `slots`, laid out from bit 0 in list order: a named slot of width 1 to 64
/// gets the low bits of its value and ones in the mask; every slot advances the offset.
/// Returns (value, mask).
std::pair<ModelVariationValue, ModelVariationValue> ResolveModelVariation(const ModelVariationNames_t& names,
                                                                          const std::vector<ModelVariationSlot>& slots);
