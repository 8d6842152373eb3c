/*
 * Checks how the values of several slots are packed into one 128-bit value, how slots are loaded
 * from XML, and how slot formulas read the state and the six faces of a context. SlotOfWidth feeds
 * the packing tests, and EvaluateSlotFormula compiles a text with ResolveVariable and evaluates it
 * against a context. The order of slots matters: Load puts included slots in place, and
 * ResolveModelVariation finds a slot's bits by adding up the widths of the slots before it.
 */
#include "formulas/ModelVariationSlot.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <pugixml.hpp>

namespace {

ModelVariationSlot SlotOfWidth(uint8_t bits) {
    ModelVariationSlot slot;
    slot.Bits = bits;
    return slot;
}

uint64_t EvaluateSlotFormula(const std::string& text, const ModelVariationSlot::Context_t& context) {
    auto formula = ModelVariationSlot::Formula_t::Compile(text, {}, &ModelVariationSlot::ResolveVariable);
    // ASSERT works in void functions only, so a refused text is reported here, and the all-ones
    // result then fails the caller's comparison too, without a null dereference.
    EXPECT_TRUE(formula) << text;
    return formula ? formula->Evaluate(&context) : ~uint64_t(0);
}

using Cell = ModelVariationSlot::FaceCell_t;

} // namespace

TEST(ModelVariationSlot, BitPacking) {
    struct Case { uint8_t bits; uint64_t offset; uint64_t v; ModelVariationValue want; uint64_t read; };
    const ModelVariationValue zero;
    // The first word is the high one. 0xAB at offset 60 puts its low four bits, 0xB, into the top
    // of the low word and 0xA into the bottom of the high word. A field that would end past bit
    // 128 is not written at all and reads as 0.
    for (const Case& c : std::initializer_list<Case>{
             {4, 0, 0xFF, {0, 0xF}, 0xF},                                         // cut to the slot's width
             {8, 60, 0xAB, {0xA, 0xB000000000000000}, 0xAB},                      // crosses bit 64
             {64, 64, 0x1234, {0x1234, 0}, 0x1234},                               // the whole high word
             {64, 0, ~uint64_t(0), {0, ~uint64_t(0)}, ~uint64_t(0)},              // the whole low word
             {64, 32, ~uint64_t(0), {0xFFFFFFFF, 0xFFFFFFFF00000000}, ~uint64_t(0)}, // a word across both
             {1, 127, 1, {0x8000000000000000, 0}, 1},                             // the last bit
             {2, 127, 3, zero, 0},                                                // would end past bit 128
             {1, 129, 1, zero, 0},                                                // starts past bit 128
             {0, 5, 1, zero, 0}})                                                 // no bits at all
    {
        const ModelVariationSlot slot = SlotOfWidth(c.bits);
        ModelVariationValue value;
        slot.SetBits(value, c.offset, c.v);
        EXPECT_EQ(value, c.want) << int(c.bits) << "@" << c.offset;
        EXPECT_EQ(slot.GetBits(value, c.offset), c.read) << int(c.bits) << "@" << c.offset;
    }

    // Writing a field leaves every other bit of both words alone.
    const ModelVariationSlot slot = SlotOfWidth(8);
    ModelVariationValue full{~uint64_t(0), ~uint64_t(0)};
    // Clears bits 60 to 67, four in each word. Reading 8 bits at 56 then gives four ones below
    // four zeros, 0x0F.
    slot.SetBits(full, 60, 0);
    EXPECT_EQ(full, (ModelVariationValue{~uint64_t(0xF), 0x0FFFFFFFFFFFFFFF}));
    EXPECT_EQ(slot.GetBits(full, 60), 0u);
    EXPECT_EQ(slot.GetBits(full, 56), 0x0Fu);
}

TEST(ModelVariationSlot, LoadReadsSlotsVariationsAndIncludes) {
    pugi::xml_document document;
    // "shared" and "loop" include each other, so following includes without a stop would not end.
    ASSERT_TRUE(document.load_string(R"(
<items>
  <variationData Name="shared">
    <variations SlotName="Shared" Bits="2"/>
    <includeVariations Name="loop"/>
  </variationData>
  <variationData Name="loop">
    <variations SlotName="Looped" Bits="1"/>
    <includeVariations Name="shared"/>
  </variationData>
  <model>
    <variations SlotName="Door" Bits="0x3" Value="{Self:IsActive()}" Unknown="x">
      <v ID="1">
        <mesh Name="Open" FirstPerson="true"/>
        <mesh Name="Hidden" ThirdPerson="no"/>
        <collision Enable="0" UseMeshBoundingBoxes="Yes" UseMeshBoundingBoxesType="hull">
          <box Type="door" Start="1,2,3" End="4"/>
        </collision>
        <disableHarvesting/>
      </v>
      <v ID="1"><mesh Name="Second"/></v>
      <v><mesh Name="Closed"/></v>
    </variations>
    <includeVariations Name="shared" Name2="ignored"/>
    <includeVariations Name="missing"/>
    <variations Bits="100" Value="{Nothing}"/>
    <other/>
  </model>
</items>)"));
    // An xml_node is a handle into the document, so document has to outlive this map.
    ModelVariationSlot::NamedElements_t named;
    for (pugi::xml_node data : document.child("items").children("variationData"))
        named.emplace(data.attribute("Name").value(), data);

    const std::vector<ModelVariationSlot> slots = ModelVariationSlot::Load(document.child("items").child("model"), named);
    // An include adds its slots where it stands, between Door and the unnamed last slot; the
    // unknown name "missing" adds none.
    ASSERT_EQ(slots.size(), 4u); // Door, Shared, Looped (its include of "shared" is refused), the last
    EXPECT_EQ(slots[0].SlotName, "Door");
    EXPECT_EQ(slots[0].Bits, 3);
    ASSERT_TRUE(slots[0].Value);
    EXPECT_EQ(slots[1].SlotName, "Shared");
    EXPECT_EQ(slots[2].SlotName, "Looped");
    // A width of 100 is cut to 64, and {Nothing} does not compile; the slot stays in the list
    // without a formula.
    EXPECT_EQ(slots[3].Bits, 64);
    EXPECT_FALSE(slots[3].Value);

    ASSERT_EQ(slots[0].variations.size(), 2u);
    const ModelVariation& open = slots[0].variations.at(1); // the first ID 1 counts
    ASSERT_EQ(open.meshes.size(), 2u);
    EXPECT_EQ(open.meshes[0].Name, "Open");
    // The flag 1 stands for first person and is off unless given, the flag 2 for third person and
    // is on unless given: Open has both (3), Hidden turns the second off (0), and Closed keeps the
    // default (2).
    EXPECT_EQ(open.meshes[0].viewFlags, 3u);
    EXPECT_EQ(open.meshes[1].viewFlags, 0u);
    EXPECT_FALSE(open.harvestable);
    EXPECT_FALSE(open.collisionEnabled);
    EXPECT_TRUE(open.useMeshBoundingBoxes);
    EXPECT_EQ(open.meshBoundingBoxesType, "hull");
    ASSERT_EQ(open.boxes.size(), 1u);
    EXPECT_EQ(open.boxes[0].Type, "door");
    EXPECT_EQ(open.boxes[0].Start, (VECTOR3<float>{1, 2, 3}));
    EXPECT_EQ(open.boxes[0].End, (VECTOR3<float>{4, 4, 4}));
    // The v element without an ID is stored as 0.
    const ModelVariation& closed = slots[0].variations.at(0);
    EXPECT_TRUE(closed.harvestable);
    EXPECT_TRUE(closed.collisionEnabled);
    EXPECT_EQ(closed.meshes.at(0).viewFlags, 2u);

    // Without named elements an include adds nothing.
    EXPECT_EQ(ModelVariationSlot::Load(document.child("items").child("model"), {}).size(), 2u);
}

TEST(ModelVariationSlot, StateVariables) {
    ModelVariationSlot::Context_t context;
    // A value of 2 still reads as 1 through IsActive(), while Placement() and Growth() pass the
    // number on: 5*1000 + 200 = 5200.
    context.active = 2;
    context.facing = 1;
    context.placement = 5;
    context.growth = 200;
    context.quest = 1;
    context.randomState = 0x123456789;
    struct Case { const char* text; uint64_t want; };
    for (const Case& c : std::initializer_list<Case>{
             {"{Self:IsActive()}", 1}, {"{Self:IsActive()tail}", 1}, {"{Self:FacingLeft()}", 1},
             {"{Self:FacingRight()}", 0}, {"{Self:Placement()}*1000+{Self:Growth()}", 5200},
             {"{QuestProgress()}+{QuestInteracted()}", 2}, {"{GetRandomState()}", 0x123456789}})
        EXPECT_EQ(EvaluateSlotFormula(c.text, context), c.want) << c.text;

    // A name has to match up to and including its parenthesis, in the same case; text after the
    // closing one is accepted, as in the table above.
    for (const char* name : {"Self:IsActiv", "Self:IsActivated()", "self:IsActive()", "Left:IsWater()", "Top:", ""})
        EXPECT_EQ(ModelVariationSlot::ResolveVariable(name).evaluator, nullptr) << name;
}

TEST(ModelVariationSlot, FaceTests) {
    ModelVariationSlot::Context_t context;
    context.extentX = 2;
    context.extentY = 1;
    context.extentZ = 1;
    // Left spans (z, y): one cell wide. Top spans (x, z): two cells, two different lamps.
    context.Left[{0, 0}] = Cell{"", 0, 0, 0, 1};
    // These cells differ in the second value, 10 against 11, so IsModel('lamp') fails for the
    // whole face but holds for the one-cell rectangle.
    context.Top[{0, 0}] = Cell{"lamp", 10, 5, 3, 3};
    context.Top[{1, 0}] = Cell{"lamp", 11, 5, 3, 3};
    context.Bottom[{0, 0}] = Cell{"table", 4, 2, 9, 3};
    context.Bottom[{1, 0}] = Cell{"table", 4, 2, 9, 3};
    context.Front[{0, 0}] = Cell{"", 0, 0, 0, 2};
    context.Front[{1, 0}] = Cell{"", 0, 0, 0, 1};

    struct Case { const char* text; uint64_t want; };
    // Every cell of the rectangle has to pass, and an absent cell does not: the empty Right is not
    // solid, and the empty Back is not air. The numbers are x, y, width and height; the last text
    // has a start plus width beyond int64_t and still gives 0.
    for (const Case& c : std::initializer_list<Case>{
             {"{Left:IsSolid()}", 1}, {"{Left:IsSolid(0, 0, 1, 1)}", 1}, {"{Left:IsSolid(0, 0, 2, 1)}", 0},
             {"{Left:IsSolid(-1, 7, 9, 9)}", 1}, // a start x of -1 is the whole face
             {"{Left:IsSolid(0, 0, 0, 1)}", 0},  // an empty rectangle
             {"{Left:IsAir()}", 0}, {"{Right:IsSolid()}", 0},
             {"{Top:IsModel('lamp')}", 0}, {"{Top:IsModel('lamp', 1, 0, 1, 1)}", 1},
             {"{Bottom:IsModel('table')}", 1}, {"{Bottom:IsModel(table)}", 1}, // unquoted: any model
             {"{Bottom:IsModel('chair')}", 0}, {"{Bottom:IsModel('table', 0, 0, 3, 1)}", 0},
             {"{Front:IsAir(0, 0, 1, 1)}", 1}, {"{Front:IsAir()}", 0}, {"{Back:IsAir()}", 0},
             {"{Left:IsSolid(9223372036854775807, 0, 9223372036854775807, 9223372036854775807)}", 0}})
        EXPECT_EQ(EvaluateSlotFormula(c.text, context), c.want) << c.text;
}

TEST(ModelVariationSlot, VariationNamesFromVariationChildren) {
    pugi::xml_document doc;
    // The Hair attribute on npc itself and the child named variations are not read. Coat has no
    // Value and is kept with 0.
    ASSERT_TRUE(doc.load_string(R"(<npc Hair="4">
        <variation Name="Hair" Value="0x1F"/><variation Name="Hair" Value="2"/>
        <variation Value="6"/><variation Name="" Value="6"/><variation Name="Coat"/>
        <variation Name="Eyes" Value="1" Name="Nose" Value="3" Other="9"/><variations Name="Skin" Value="5"/></npc>)"));
    EXPECT_EQ(ReadVariationNames(doc.first_child()), (ModelVariationNames_t{{"Hair", 31}, {"Coat", 0}, {"Nose", 3}}))
        << "the first child naming a slot keeps it; a child without a name is ignored; the last attribute wins";
}

TEST(ModelVariationSlot, ResolvingNamesLaysThemOntoTheSlotsInOrder) {
    std::vector<ModelVariationSlot> slots;
    for (const auto& [name, bits] : {std::pair{"Hair", 3}, {"Coat", 5}, {"Wide", 65}, {"Empty", 0}, {"Tail", 2}}) {
        slots.push_back(SlotOfWidth(uint8_t(bits)));
        slots.back().SlotName = name;
    }
    struct Case {
        ModelVariationNames_t names;
        // mask has ones over the whole width of a slot that was laid down, not just over its set
        // bits: Coat = 1 gives the value 0b1000 and the mask 0b11111000.
        ModelVariationValue value, mask;
    };
    // Hair takes bits 0 to 2 and Coat bits 3 to 7. 9 is 0b1001 and keeps 0b001; 7 moved up by 3 is
    // 0b111000; together they give 0b111001.
    for (const Case& c : std::initializer_list<Case>{
             {{{"Hair", 9}, {"Coat", 7}}, {0, 0b00111001}, {0, 0b11111111}},    // 9 is cut to 3 bits
             {{{"Coat", 1}, {"Beard", 5}}, {0, 0b1000}, {0, 0b11111000}},       // no slot of that name
             {{{"Wide", 5}, {"Empty", 5}}, {}, {}},                             // widths outside 1 to 64
         }) {
        const auto [value, mask] = ResolveModelVariation(c.names, slots);
        EXPECT_EQ(value, c.value) << c.names.begin()->first;
        EXPECT_EQ(mask, c.mask) << c.names.begin()->first;
    }
    // Every slot advances the offset, given or not and of any width: Tail starts at 3+5+65+0 = 73.
    const auto [value, mask] = ResolveModelVariation({{"Tail", 3}}, slots);
    // Bit 73 is bit 9 of the high word, 73 - 64.
    EXPECT_EQ(value, (ModelVariationValue{uint64_t(3) << 9, 0}));
    EXPECT_EQ(mask, (ModelVariationValue{uint64_t(3) << 9, 0}));
}
