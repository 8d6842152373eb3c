/*
 * Turns "variations" elements into bit-field slots, answers the variables that slot formulas read,
 * and packs slot values into a 128-bit number. Loading walks the elements recursively through
 * named includes, and a slot's formula text is compiled with ResolveVariable, which picks an
 * evaluator and its arguments from two prefix tables. Face evaluators end in CheckFace; the others
 * read one field of the context. The packing functions take the bit offset from outside, so slots
 * must be visited in list order with every width added, as ResolveModelVariation does.
 */
#include "formulas/ModelVariationSlot.h"

#include <algorithm>
#include <array>
#include <pugixml.hpp>

#include "core/Modify.h"
#include "formulas/LoaderHelpers.h"

namespace {

using Slot = ModelVariationSlot;
using Context = Slot::Context_t;
using Tuple = Slot::Formula_t::ArgumentTuple_t;
using Binding = Slot::Formula_t::VariableBinding_t;

// ---- Reading ----

void ReadVariation(pugi::xml_node element, ModelVariation& variation) {
    // Repeated elements build on each other: meshes and boxes add up, while for each collision
    // attribute the last one present wins.
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "mesh") {
            ModelVariation::Mesh_t mesh;
            mesh.Name = child.attribute("Name").value();
            // The flags start at 2. FirstPerson="1" with ThirdPerson="0" gives 2 | 1 = 3, then 3
            // without bit 1 = 1: first person only. An absent attribute must not count as false,
            // or a plain mesh would lose its third-person bit.
            if (pugi::xml_attribute a = child.attribute("FirstPerson"); a && ReadLoaderBool(a.value()))
                mesh.viewFlags |= 1;
            if (pugi::xml_attribute a = child.attribute("ThirdPerson"); a && !ReadLoaderBool(a.value()))
                mesh.viewFlags &= ~uint64_t(2);
            variation.meshes.push_back(std::move(mesh));
        } else if (name == "collision") {
            if (pugi::xml_attribute a = child.attribute("Enable"))
                variation.collisionEnabled = ReadLoaderBool(a.value());
            if (pugi::xml_attribute a = child.attribute("UseMeshBoundingBoxes"))
                variation.useMeshBoundingBoxes = ReadLoaderBool(a.value());
            if (pugi::xml_attribute a = child.attribute("UseMeshBoundingBoxesType"))
                variation.meshBoundingBoxesType = a.value();
            for (pugi::xml_node box : child.children()) {
                // Text or comment nodes kept by the parse would otherwise each add a box with an
                // empty Type.
                if (box.type() != pugi::node_element)
                    continue;
                ModelVariation::CollisionBox_t collisionBox;
                collisionBox.Type = box.attribute("Type").value();
                collisionBox.Start = ParseVector3f(box.attribute("Start").value());
                collisionBox.End = ParseVector3f(box.attribute("End").value());
                variation.boxes.push_back(std::move(collisionBox));
            }
        } else if (name == "disableHarvesting") {
            variation.harvestable = false;
        }
    }
}

Slot ReadSlot(pugi::xml_node element) {
    Slot slot;
    for (pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "SlotName") {
            slot.SlotName = attribute.value();
        } else if (name == "Bits") {
            // The limit is applied before narrowing: "300" is stored as 64, where a bare cast to
            // uint8_t would make it 44.
            slot.Bits = uint8_t(std::min<uint64_t>(ReadLoaderUnsigned(attribute.value()), 64));
        } else if (name == "Value") {
            slot.Value = Slot::Formula_t::Compile(attribute.value(), {}, &Slot::ResolveVariable);
        }
    }
    // Any element child counts as a variation, whatever its name.
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const pugi::xml_attribute id = child.attribute("ID");
        ModelVariation variation;
        ReadVariation(child, variation);
        // The first variation of an ID stays. Children without an "ID" share key 0, so of two such
        // children only the first is kept.
        slot.variations.try_emplace(id ? ReadLoaderUnsigned(id.value()) : 0, std::move(variation));
    }
    return slot;
}

// `slots` is one list shared by the whole recursion, so the slots of an include land exactly where
// the include stands. That position matters, because the bit offset of a slot follows from the
// widths before it. `reading` is the stack of named elements being read at the moment.
void ReadChildren(pugi::xml_node node, const Slot::NamedElements_t& named, std::vector<pugi::xml_node>& reading,
                  std::vector<Slot>& slots) {
    for (pugi::xml_node child : node.children()) {
        const std::string_view name = child.name();
        if (name == "variations") {
            slots.push_back(ReadSlot(child));
        } else if (name == "includeVariations") {
            for (pugi::xml_attribute attribute : child.attributes()) {
                if (std::string_view(attribute.name()) != "Name")
                    continue;
                auto found = named.find(attribute.value());
                if (found == named.end())
                    continue;
                // Named elements that include each other would never end.
                if (std::find(reading.begin(), reading.end(), found->second) != reading.end())
                    continue;
                // Popping after the call limits the check to the current path: an element may be
                // included twice side by side and then adds its slots twice, but it cannot be
                // entered from within itself.
                reading.push_back(found->second);
                ReadChildren(found->second, named, reading, slots);
                reading.pop_back();
            }
        }
    }
}

// ---- Variables ----

template <Slot::Face_t Context::*face, int64_t Context::*width, int64_t Context::*height>
uint64_t ReadFace(const Context* context, const Tuple& arguments) {
    // The member pointers are template arguments, so each face gets a plain function of its own
    // that fits Evaluator_t. The two extents must follow the axes of the face's keys, such as (z,
    // y) for Left.
    return Slot::CheckFace(context->*face, arguments, {context->*width, context->*height});
}

// The prefix includes the colon, so what follows it is the test itself.
struct FaceRule {
    std::string_view prefix;
    Slot::Formula_t::Evaluator_t evaluator;
};

constexpr std::array<FaceRule, 6> faceRules{{
    {"Left:", &ReadFace<&Context::Left, &Context::extentZ, &Context::extentY>},
    {"Right:", &ReadFace<&Context::Right, &Context::extentZ, &Context::extentY>},
    {"Bottom:", &ReadFace<&Context::Bottom, &Context::extentX, &Context::extentZ>},
    {"Top:", &ReadFace<&Context::Top, &Context::extentX, &Context::extentZ>},
    {"Front:", &ReadFace<&Context::Front, &Context::extentX, &Context::extentY>},
    {"Back:", &ReadFace<&Context::Back, &Context::extentX, &Context::extentY>},
}};

// `kind` is copied into the first argument of the binding; the evaluators in the table leave the
// tuple unread and answer from the context alone.
struct ValueRule {
    std::string_view prefix;
    uint64_t kind;
    Slot::Formula_t::Evaluator_t evaluator;
};

// Facing is one number: 1 answers FacingLeft, 0 answers FacingRight, and with any other value both
// are 0.
constexpr std::array<ValueRule, 8> valueRules{{
    {"Self:IsActive()", 0, [](const Context* c, const Tuple&) -> uint64_t { return c->active != 0; }},
    {"Self:FacingLeft()", 1, [](const Context* c, const Tuple&) -> uint64_t { return c->facing == 1; }},
    {"Self:FacingRight()", 0, [](const Context* c, const Tuple&) -> uint64_t { return c->facing == 0; }},
    {"Self:Placement()", 0, [](const Context* c, const Tuple&) -> uint64_t { return c->placement; }},
    {"QuestProgress()", 0, [](const Context* c, const Tuple&) -> uint64_t { return c->quest; }},
    {"QuestInteracted()", 1, [](const Context* c, const Tuple&) -> uint64_t { return c->quest; }},
    {"Self:Growth()", 0, [](const Context* c, const Tuple&) -> uint64_t { return c->growth; }},
    {"GetRandomState()", 0, [](const Context* c, const Tuple&) -> uint64_t { return c->randomState; }},
}};

// CheckFace looks only at the -1 in the start's x, so a rectangle written with x = -1 in a formula
// means the whole face too.
constexpr Slot::FaceKey_t wholeFace{-1, -1};

} // namespace

std::vector<ModelVariationSlot> ModelVariationSlot::Load(pugi::xml_node node, const NamedElements_t& named) {
    std::vector<ModelVariationSlot> slots;
    std::vector<pugi::xml_node> reading;
    ReadChildren(node, named, reading, slots);
    return slots;
}

void ModelVariationSlot::SetBits(ModelVariationValue& value, uint64_t offset, uint64_t v) const {
    // `offset` is tested alone first, because a huge offset plus Bits could wrap round to a small
    // sum. A slot of 8 bits fits at offset 120 and is left out at 121.
    if (Bits == 0 || offset > 128 || offset + Bits > 128)
        return;
    // Shifting a 64-bit 1 by 64 is undefined, so the full width has its own mask. Bits = 3 gives 8
    // - 1 = 7.
    const uint64_t mask = Bits >= 64 ? UINT64_MAX : (uint64_t(1) << Bits) - 1;
    const unsigned __int128 field = (unsigned __int128)mask << offset;
    // Joining the halves lets a field cross bit 64: 8 bits at offset 60 fill the top four bits of
    // `low` and the bottom four of `high`.
    unsigned __int128 whole = ((unsigned __int128)value.high << 64) | value.low;
    // The old field is cleared first, or its ones would survive. With Bits = 3, offset = 4 and v =
    // 13, bits 4 to 6 are cleared and 13 & 7 = 5 goes in as 80.
    whole = (whole & ~field) | ((unsigned __int128)(v & mask) << offset);
    value.high = uint64_t(whole >> 64);
    value.low = uint64_t(whole);
}

uint64_t ModelVariationSlot::GetBits(const ModelVariationValue& value, uint64_t offset) const {
    // The same guard as in SetBits, so a range that SetBits refuses reads as 0. It also keeps the
    // shift below 128.
    if (Bits == 0 || offset > 128 || offset + Bits > 128)
        return 0;
    const uint64_t mask = Bits >= 64 ? UINT64_MAX : (uint64_t(1) << Bits) - 1;
    const unsigned __int128 whole = ((unsigned __int128)value.high << 64) | value.low;
    return uint64_t(whole >> offset) & mask;
}

ModelVariationSlot::Formula_t::VariableBinding_t ModelVariationSlot::ResolveVariable(std::string_view name) {
    for (const FaceRule& face : faceRules) {
        if (!name.starts_with(face.prefix))
            continue;
        const std::string_view test = name.substr(face.prefix.size());
        Binding binding;
        // These names refer into binding.arguments, so assigning to them fills the binding itself.
        auto& [kind, modelName, start, size] = binding.arguments;
        start = size = wholeFace;
        if (test.starts_with("IsModel(")) {
            kind = 3;
            std::string readName;
            int64_t x = 0, y = 0, w = 0, h = 0;
            // Index 7 is the opening bracket, which the argument parser is given too. One value
            // read sets the name alone; the rectangle is taken only when all five were read,
            // otherwise the whole face stays.
            const uint64_t read = ParseFormulaArguments(test.substr(7), readName, x, y, w, h);
            if (read >= 1)
                modelName = std::move(readName);
            if (read == 5) {
                start = {x, y};
                size = {w, h};
            }
        } else if (test.starts_with("IsSolid(") || test.starts_with("IsAir(")) {
            // The numbers are those of ModelFaceCell_t::kind, which CheckFace compares directly.
            kind = test.starts_with("IsSolid(") ? 1 : 2;
            int64_t x = 0, y = 0, w = 0, h = 0;
            if (ParseFormulaArguments(test.substr(test.find('(')), x, y, w, h) == 4) {
                start = {x, y};
                size = {w, h};
            }
        } else {
            break; // not a face test: the other rules are tried
        }
        binding.evaluator = face.evaluator;
        return binding;
    }
    for (const ValueRule& rule : valueRules) {
        // Only the beginning has to match, so text after the brackets does not change which rule
        // is chosen.
        if (name.starts_with(rule.prefix)) {
            Binding binding;
            std::get<0>(binding.arguments) = rule.kind;
            binding.evaluator = rule.evaluator;
            return binding;
        }
    }
    return {};
}

uint64_t ModelVariationSlot::CheckFace(const Face_t& face, const Formula_t::ArgumentTuple_t& arguments,
                                       FaceKey_t fullSize) {
    const auto& [kind, name, start, size] = arguments;
    const FaceKey_t origin = start.x == -1 ? FaceKey_t{0, 0} : start;
    const FaceKey_t extent = start.x == -1 ? fullSize : size;
    // An empty rectangle must fail here: the loops would run zero times and report success, and a
    // negative size would turn into a huge unsigned count.
    if (extent.x <= 0 || extent.y <= 0)
        return 0;
    const FaceCell_t* first = nullptr;
    // The loop ends at the first cell that is not in the map, so a huge rectangle from a data
    // file costs no more than the cells the face holds; coordinates wrap instead of overflowing.
    for (uint64_t i = 0; i < uint64_t(extent.x); ++i) {
        for (uint64_t j = 0; j < uint64_t(extent.y); ++j) {
            const FaceKey_t key{int64_t(uint64_t(origin.x) + i), int64_t(uint64_t(origin.y) + j)};
            auto found = face.find(key);
            if (found == face.end())
                return 0;
            const FaceCell_t& cell = found->second;
            if (cell.kind != kind || (!name.empty() && cell.name != name))
                return 0;
            // The first cell sets the origin the others must share. Two models of the same name
            // side by side therefore fail, while solid or air cells, whose origin stays 0, pass
            // together.
            if (first == nullptr)
                first = &cell;
            else if (cell.x != first->x || cell.y != first->y || cell.z != first->z)
                return 0;
        }
    }
    return 1;
}

ModelVariationNames_t ReadVariationNames(pugi::xml_node element) {
    ModelVariationNames_t names;
    for (const pugi::xml_node child : element.children("variation")) {
        std::string name;
        uint64_t value = 0;
        // Both attributes are gathered before the entry is made, so their order in the element
        // does not matter. Without a "Value" the slot gets 0.
        for (const pugi::xml_attribute a : child.attributes()) {
            const std::string_view attribute = a.name();
            if (attribute == "Name")
                name = a.value();
            else if (attribute == "Value")
                value = a.as_ullong();
        }
        if (!name.empty())
            names.try_emplace(std::move(name), value);
    }
    return names;
}

// Slots of widths 3, 5 and 4, with the second named 9 and the third 2, lie at offsets 0, 3 and 8:
// the value is 72 + 512 = 584 and the mask 248 + 3840 = 4088.
std::pair<ModelVariationValue, ModelVariationValue> ResolveModelVariation(const ModelVariationNames_t& names,
                                                                          const std::vector<ModelVariationSlot>& slots) {
    std::pair<ModelVariationValue, ModelVariationValue> out;
    uint64_t offset = 0;
    for (const ModelVariationSlot& slot : slots) {
        if (slot.Bits >= 1 && slot.Bits <= 64)
            if (const auto named = names.find(slot.SlotName); named != names.end()) {
                slot.SetBits(out.first, offset, named->second);
                // SetBits cuts the ones to the slot's width. The mask is what tells a slot named
                // with 0 from one not named at all.
                slot.SetBits(out.second, offset, ~uint64_t(0));
            }
        // Unnamed slots take up their room as well; skipping them would shift every later field.
        offset += slot.Bits;
    }
    return out;
}
