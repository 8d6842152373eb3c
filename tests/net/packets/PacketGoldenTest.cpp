// Golden bytes of the packet classes: every field set to a value of its own, so that two
// fields swapped or one left out shows in the bytes (a size check would not see it).
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <cstring>
#include <string_view>

#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "net/packets/TerrainPackets.h"
#include "net/packets/UniversePackets.h"
#include "quests/GeneratedQuest.h"
#include "quests/QuestInfo.h"
#include "tests/support/ReceivedPackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian wire bytes in the order they are appended.
class Wire {
public:
    // The fixed-width methods differ just in the number of bytes they hand to Put. Each returns
    // the object itself, so that an expected payload can be written as one chain in wire order.
    Wire& U8(uint8_t v) { return Put(v, 1); }
    Wire& U16(uint16_t v) { return Put(v, 2); }
    Wire& U32(uint32_t v) { return Put(v, 4); }
    Wire& U64(uint64_t v) { return Put(v, 8); }
    // The bits of the float go out unchanged, as a big-endian word: 1.0f is 0x3F800000 and gives
    // 3F 80 00 00.
    Wire& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
    Wire& F64(double v) { return U64(std::bit_cast<uint64_t>(v)); }
    // The casts keep the two's complement bits, so -1 becomes eight FF bytes. The tests also use
    // this for vectors of doubles, where small integers stand for the raw bits.
    Wire& I64x3(int64_t x, int64_t y, int64_t z) { return U64(uint64_t(x)).U64(uint64_t(y)).U64(uint64_t(z)); }
    Wire& F32x3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
    Wire& F64x3(double x, double y, double z) { return F64(x).F64(y).F64(z); }
    // Twelve words from `first` upwards: a high-precision universe position.
    Wire& Words12(uint64_t first) {
        // Words12(5) writes 5 to 16, which is why the field after it is given 17 in the tests that
        // count upwards.
        for (uint64_t i = 0; i < 12; ++i)
            U64(first + i);
        return *this;
    }
    // No length is written here: this suits blocks of fixed size and blocks that run to the end of
    // the payload. Vector puts the length in front.
    Wire& Raw(std::initializer_list<uint8_t> raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    // A byte vector: its length as a u64, then its bytes.
    Wire& Vector(std::initializer_list<uint8_t> raw) { return U64(raw.size()).Raw(raw); }
    // Neither a length nor an end mark is added. Where the format has a length before the text,
    // the expected chain writes it as a number of its own.
    Wire& Text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // The text's bytes and the zero that ends them.
    Wire& Terminated(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return U8(0);
    }
    // A reference into this object: a result needed after the statement that built the Wire has to
    // be copied, as `request` in ChunkRequestAndAnswer is.
    const Bytes& bytes() const { return bytes_; }

private:
    // Writes the low n bytes of v, highest first. For v = 0x0102 and n = 2 the shifts are 8 and 0,
    // which gives 01 02.
    Wire& Put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bytes_.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes bytes_;
};

// The packet field that matches Wire::Words12: the same `first` gives the same twelve values on
// both sides of a comparison.
UniversePositionHighPrecision_t Words12(uint64_t first) {
    UniversePositionHighPrecision_t p;
    for (uint64_t i = 0; i < 12; ++i)
        p.words[i] = first + i;
    return p;
}

TEST(PacketGolden, MovementSent) {
    // The last argument is the number of elements the packet is made for; packets without elements
    // are built without it.
    NetworkPacketCharacterPositionEx positions(PacketIds_t{}, {}, NetworkPacketCharacterPositionEx::kType, 1);
    // The values count up in wire order, so the first number out of line in a failed comparison
    // points to the field that moved. The sector and the two ids are the header, written once
    // before the elements.
    positions.sector = {1, 2, 3};
    positions.spaceObjectId = 4;
    positions.instanceId = 5;
    auto& e = positions.element;
    e.characterId = 6;
    e.position = {7, 8, 9};
    e.rotation = {10, 11, 12};
    e.direction = {13, 14, 15};
    e.movementFlags = 16;
    e.positionSequence = 17;
    e.movementDelta = {18, 19, 20};
    e.movementValue1 = 21;
    e.movementValue2 = 22;
    // Element fields get into the payload through AddElement, so it has to come after the last of
    // them is set.
    ASSERT_TRUE(positions.AddElement());
    EXPECT_EQ(Payload(positions), Wire()
                                      .I64x3(1, 2, 3).U64(4).U64(5)
                                      .U64(6).F64x3(7, 8, 9).F32x3(10, 11, 12).F32x3(13, 14, 15)
                                      .U16(16).U32(17).F32x3(18, 19, 20).F32(21).F32(22)
                                      .bytes());

    NetworkPacketPlayerMovement movement(PacketIds_t{}, {}, NetworkPacketPlayerMovement::kType, 1);
    movement.sector = {1, 2, 3};
    movement.characterId = 4;
    movement.position = {5, 6, 7};
    movement.velocity = {8, 9, 10};
    movement.angles = {11, 12};
    movement.value32 = 13;
    movement.flags = 14;
    movement.rotation = {15, 16, 17};
    movement.value64 = 18;
    movement.element.id = 19;
    movement.element.kind = 20;
    // The element ends with its points, two here, and no count stands before them on the wire.
    movement.element.points = {VECTOR3<double>{21, 22, 23}, VECTOR3<double>{24, 25, 26}};
    ASSERT_TRUE(movement.AddElement());
    EXPECT_EQ(Payload(movement), Wire()
                                     .I64x3(1, 2, 3).U64(4).F64x3(5, 6, 7).F32x3(8, 9, 10).F32(11).F32(12)
                                     .U32(13).U8(14).F32x3(15, 16, 17).U64(18)
                                     .U64(19).U8(20).F64x3(21, 22, 23).F64x3(24, 25, 26)
                                     .bytes());

    NetworkPacketCharacterUniversePositionEx universe(PacketIds_t{}, {},
                                                      NetworkPacketCharacterUniversePositionEx::kType);
    universe.sector = {1, 2, 3};
    universe.characterId = 4;
    // Fills twelve words with 5 to 16; the numbering goes on with 17 in the next field.
    universe.position = Words12(5);
    universe.value64 = 17;
    universe.vectors = {VECTOR3<float>{18, 19, 20}, VECTOR3<float>{21, 22, 23}, VECTOR3<float>{24, 25, 26}};
    universe.value16 = 27;
    universe.value32 = 28;
    EXPECT_EQ(Payload(universe), Wire()
                                     .I64x3(1, 2, 3).U64(4).Words12(5).U64(17)
                                     .F32x3(18, 19, 20).F32x3(21, 22, 23).F32x3(24, 25, 26).U16(27).U32(28)
                                     .bytes());

    NetworkPacketPlayerUniversePositionSend correction(PacketIds_t{}, {},
                                                       NetworkPacketPlayerUniversePositionSend::kType);
    correction.sector = {1, 2, 3};
    correction.value64 = 4;
    correction.position = Words12(5);
    correction.velocity = {17, 18, 19};
    correction.counter = 20;
    correction.flags = 21;
    // Unlike the velocity, which is three floats, this vector is three doubles: 24 bytes on the
    // wire instead of 12.
    correction.vector = {22, 23, 24};
    EXPECT_EQ(Payload(correction), Wire()
                                       .I64x3(1, 2, 3).U64(4).Words12(5).F32x3(17, 18, 19).U32(20).U8(21)
                                       .F64x3(22, 23, 24)
                                       .bytes());

    // The class carries nothing but three u64 values, without an element and without a count.
    NetworkPacketAddUniverseTime time(PacketIds_t{}, {}, NetworkPacketAddUniverseTime::kType);
    time.values = {1, 2, 3};
    EXPECT_EQ(Payload(time), Wire().U64(1).U64(2).U64(3).bytes());
}

TEST(PacketGolden, MovementReceived) {
    auto terrain = Receive<NetworkPacketPlayerPositionReceive>(
        9, Wire().I64x3(1, 2, 3).F32x3(4, 5, 6).F32x3(7, 8, 9).U32(10).U8(11).U32(12).bytes());
    // The position is three doubles and the speed a float: the same bytes read by their type.
    EXPECT_EQ(std::bit_cast<uint64_t>(terrain->position.x), 1u);
    // Values such as 2 are tiny doubles when seen as bits, so the fields are turned back into
    // their bits and compared exactly rather than as numbers.
    EXPECT_EQ(std::bit_cast<uint64_t>(terrain->position.y), 2u);
    EXPECT_EQ(std::bit_cast<uint64_t>(terrain->position.z), 3u);
    EXPECT_EQ(terrain->movement, (VECTOR3<float>{4, 5, 6}));
    EXPECT_EQ(terrain->orientation, (VECTOR3<float>{7, 8, 9}));
    EXPECT_EQ(terrain->positionCounter, 10u);
    EXPECT_EQ(terrain->movementFlags, 11);
    EXPECT_EQ(std::bit_cast<uint32_t>(terrain->speed), 12u);

    // Position and movement are both twelve words, so they are filled with 1 to 12 and 13 to 24:
    // reading one in place of the other would show at once.
    auto universe = Receive<NetworkPacketPlayerUniversePositionReceive>(
        82, Wire().Words12(1).Words12(13).I64x3(25, 26, 27).U32(28).U8(29).U64(30).bytes());
    EXPECT_EQ(universe->position, Words12(1));
    EXPECT_EQ(universe->movement, Words12(13));
    // The orientation is three doubles here, where the packet above has three floats, so its bits
    // are compared as 64-bit words. The report time at the end is a double too.
    EXPECT_EQ(std::bit_cast<uint64_t>(universe->orientation.x), 25u);
    EXPECT_EQ(std::bit_cast<uint64_t>(universe->orientation.y), 26u);
    EXPECT_EQ(std::bit_cast<uint64_t>(universe->orientation.z), 27u);
    EXPECT_EQ(universe->positionCounter, 28u);
    EXPECT_EQ(universe->movementFlags, 29);
    EXPECT_EQ(std::bit_cast<uint64_t>(universe->reportTime), 30u);

    // Sector and position take 24 bytes each, but the sector is read as integers and the position
    // as doubles; the test therefore compares the first directly and the second by its bits.
    auto beam = Receive<NetworkPacketBeamTo>(39, Wire().I64x3(1, 2, 3).U64(4).I64x3(5, 6, 7).U64(8).bytes());
    EXPECT_EQ(beam->sector, (VECTOR3<int64_t>{1, 2, 3}));
    EXPECT_EQ(beam->objectIndex, 4u);
    EXPECT_EQ(std::bit_cast<uint64_t>(beam->position.x), 5u);
    EXPECT_EQ(std::bit_cast<uint64_t>(beam->position.y), 6u);
    EXPECT_EQ(std::bit_cast<uint64_t>(beam->position.z), 7u);
    EXPECT_EQ(beam->markerId, 8u);

    auto fly = Receive<NetworkPacketFlyToSpaceObject>(38, Wire().I64x3(1, 2, 3).U64(4).U64(5).bytes());
    EXPECT_EQ(fly->sector, (VECTOR3<int64_t>{1, 2, 3}));
    EXPECT_EQ(fly->spaceObjectIndex, 4u);
    EXPECT_EQ(fly->value, 5u);
}

TEST(PacketGolden, QuestSent) {
    // The class is used with several type numbers and its size depends on the number: 16 bytes
    // with 74 here, 24 with the 52 that QuestReceived reads.
    NetworkPacketQuestID accepted(PacketIds_t{}, {}, 74);
    accepted.questId = 1;
    accepted.sourceId = 2;
    accepted.value = 3; // not on the wire but with type 52
    EXPECT_EQ(Payload(accepted), Wire().U64(1).U64(2).bytes());

    NetworkPacketQuestProgress progress(PacketIds_t{}, {}, NetworkPacketQuestProgress::kType);
    progress.questId = 1;
    progress.sourceId = 2;
    progress.value = 3;
    // The progress bytes close the payload with no length before them, so their number follows
    // from the payload's size.
    progress.progress = {4, 5};
    EXPECT_EQ(Payload(progress), Wire().U64(1).U64(2).U64(3).Raw({4, 5}).bytes());

    NetworkPacketShareQuest share(PacketIds_t{}, {}, NetworkPacketShareQuest::kType);
    share.values = {1, 2, 3};
    EXPECT_EQ(Payload(share), Wire().U64(1).U64(2).U64(3).bytes());

    // The entries are passed as 8, 5 and expected as 5, 8: they go out in ascending order of their
    // id, whatever the order given. Each is an id, a byte count and the bytes, so the empty entry
    // 8 still takes 16 bytes. The U64(2) before them is the number of entries.
    NetworkPacketScenarioProgress scenario(1, 2, 3, 4, {{8, {}}, {5, {6, 7}}});
    EXPECT_EQ(Payload(scenario), Wire()
                                     .U64(1).U64(2).U16(3).U8(4).U64(2)
                                     .U64(5).U64(2).Raw({6, 7}).U64(8).U64(0)
                                     .bytes());

    NetworkPacketDungeonInfo dungeon(PacketIds_t{}, {}, NetworkPacketDungeonInfo::kType);
    dungeon.instanceId = 1;
    dungeon.state = 2;
    EXPECT_EQ(Payload(dungeon), Wire().U64(1).U8(2).bytes());

    // One class serves two packet types, and the type passed to the constructor must end up in the
    // header. The data has the same form for both and goes out as it is.
    for (int32_t type : {NetworkPacketGeneratedPoIData::kTypeDungeon, NetworkPacketGeneratedPoIData::kTypeVillage}) {
        NetworkPacketGeneratedPoIData poi(type, {1, 2, 3});
        EXPECT_EQ(poi.header.type, type);
        EXPECT_EQ(Payload(poi), Wire().Raw({1, 2, 3}).bytes()) << type;
    }

    // The description is what the quest writes for the packet's part mask, then one u64.
    class MaskEcho final : public GeneratedQuest {
    public:
        // Must agree with Serialize below, which writes two bytes of mask and one fixed byte.
        uint64_t GetSerializedSize(uint16_t) const override { return 3; }
        // Writing the mask itself makes visible which parts the caller asked for; the 0x77 after
        // it shows that the quest's own bytes are kept as well.
        Network::Buffer_t Serialize(Network::Buffer_t b, uint16_t mask) const override {
            return Network::WriteU8(Network::WriteU16(b, mask), 0x77);
        }
    };
    NetworkPacketQuestInfo info(PacketIds_t{}, {}, NetworkPacketQuestInfo::kType);
    // The quest is turned into bytes here, before the packet is serialized. The mask comes out as
    // 0xFF9F, that is, all sixteen bits but bits 5 and 6.
    info.description = SerializeQuestParts(MaskEcho{}, NetworkPacketQuestInfo::kPartMask);
    info.value = 1;
    EXPECT_EQ(Payload(info), Wire().U16(0xFF9F).U8(0x77).U64(1).bytes());
}

TEST(PacketGolden, QuestReceived) {
    // With type 52 the third number is on the wire and has to be read; with type 74 it is left
    // out, as QuestSent shows.
    auto complete = Receive<NetworkPacketQuestID>(52, Wire().U64(1).U64(2).U64(3).bytes());
    EXPECT_EQ(complete->questId, 1u);
    EXPECT_EQ(complete->sourceId, 2u);
    EXPECT_EQ(complete->value, 3u);

    // The same type number read through another class: the first 24 bytes are the header, and the
    // 16 that remain are one element of two choices.
    auto choices = Receive<NetworkPacketCompleteQuest>(52, Wire().U64(1).U64(2).U64(3).U64(4).U64(5).bytes());
    EXPECT_EQ(choices->questId, 1u);
    EXPECT_EQ(choices->sourceId, 2u);
    EXPECT_EQ(choices->value, 3u);
    ASSERT_EQ(choices->GetReceivedElementCount(), 1u);
    EXPECT_EQ(choices->choice, (std::array<uint64_t, 2>{4, 5})) << "the element read with the packet";

    auto scenario = Receive<NetworkPacketStartScenario>(95, Wire().U64(1).U16(2).bytes());
    EXPECT_EQ(scenario->scenarioId, 1u);
    EXPECT_EQ(scenario->value, 2);

    // The text ends at its zero byte, and the number is read from the byte after it: a reader that
    // left the zero unread would get a wrong value.
    auto dialog = Receive<NetworkPacketAIDialog>(111, Wire().Terminated("yes").U64(1).bytes());
    EXPECT_EQ(dialog->choice, "yes");
    EXPECT_EQ(dialog->value, 1u);
}

TEST(PacketGolden, ItemsAndProgressSent) {
    NetworkPacketItem item(PacketIds_t{}, {}, NetworkPacketItem::kType);
    item.itemId = 1;
    // Item data is a counted vector: eight bytes holding the length 2, then the bytes 2 and 3. The
    // fields behind it can be found only through that length.
    item.instanceData = {2, 3};
    item.flags = 4;
    item.count = 5;
    item.slot = 6;
    item.bag = 7;
    EXPECT_EQ(Payload(item), Wire().U64(1).Vector({2, 3}).U16(4).U16(5).U16(6).U8(7).bytes());

    NetworkPacketUseItemInfo use(PacketIds_t{}, {}, NetworkPacketUseItemInfo::kType);
    use.values = {1, 2};
    use.data = {3};
    use.value16 = 4;
    use.code = 5;
    EXPECT_EQ(Payload(use), Wire().U64(1).U64(2).Vector({3}).U16(4).U8(5).bytes());

    NetworkPacketCurrency currency(PacketIds_t{}, {}, NetworkPacketCurrency::kType);
    currency.amount = 1;
    // This text ends with the payload and has no end mark, unlike the experience packet's source
    // below, which is closed by a zero byte.
    currency.text = "gold";
    EXPECT_EQ(Payload(currency), Wire().U64(1).Text("gold").bytes());

    NetworkPacketExperience experience(PacketIds_t{}, {}, NetworkPacketExperience::kType);
    experience.amount = 1;
    experience.values = {2, 3};
    experience.code = 4;
    experience.source = "kill";
    EXPECT_EQ(Payload(experience), Wire().U64(1).U32(2).U32(3).U8(4).Terminated("kill").bytes());

    NetworkPacketProfessionSkill skills(PacketIds_t{}, {}, NetworkPacketProfessionSkill::kType, 1);
    // The header value is written once, however many elements follow; profession and skill pair
    // form the element.
    skills.headerValue = 1;
    skills.professionId = 2;
    skills.skill = {3, 4};
    ASSERT_TRUE(skills.AddElement());
    EXPECT_EQ(Payload(skills), Wire().U64(1).U64(2).U16(3).U16(4).bytes());

    NetworkPacketAbilityLearned learned(PacketIds_t{}, {}, NetworkPacketAbilityLearned::kType, 1);
    learned.headerValue = 1;
    learned.id = 2;
    ASSERT_TRUE(learned.AddElement());
    EXPECT_EQ(Payload(learned), Wire().U64(1).U64(2).bytes());

    NetworkPacketWeaponExperience weapons(PacketIds_t{}, {}, NetworkPacketWeaponExperience::kType, 1);
    // The braces fill the element by position, so this line also depends on the order in which its
    // members are declared.
    weapons.element = {1, 2, 3, {4, 5}};
    ASSERT_TRUE(weapons.AddElement());
    EXPECT_EQ(Payload(weapons), Wire().U64(1).U32(2).U16(3).U8(4).U8(5).bytes());

    NetworkPacketTalentPoints talents(PacketIds_t{}, {}, NetworkPacketTalentPoints::kType, 1);
    // Two numbers of header, then an element of nine bytes: the talent's id and its points.
    talents.headerValues = {1, 2};
    talents.talentId = 3;
    talents.points = 4;
    ASSERT_TRUE(talents.AddElement());
    EXPECT_EQ(Payload(talents), Wire().U64(1).U64(2).U64(3).U8(4).bytes());

    NetworkPacketAchievementProgress achievements(PacketIds_t{}, {}, NetworkPacketAchievementProgress::kType, 1);
    achievements.headerValues = {1, 2, 3};
    achievements.values = {4, 5};
    ASSERT_TRUE(achievements.AddElement());
    EXPECT_EQ(Payload(achievements), Wire().U64(1).U64(2).U64(3).U64(4).U64(5).bytes());
}

TEST(PacketGolden, ItemsAndProgressReceived) {
    // A u16 slot and a u8 bag: three bytes, with no padding between or after them.
    auto position = Receive<NetworkPacketItemPosition>(23, Wire().U16(1).U8(2).bytes());
    EXPECT_EQ(position->position, 1);
    EXPECT_EQ(position->bag, 2);

    // The field list is 19 bytes, as built, though the class is described as 16.
    auto move = Receive<NetworkPacketMoveItem>(
        32, Wire().U16(1).U8(2).U16(3).U8(4).U16(5).U64(6).U8(7).U16(8).bytes());
    // Source and destination have the same layout, three bytes each, so they get values of their
    // own: 1 and 2 against 3 and 4.
    EXPECT_EQ(move->sourcePosition, 1);
    EXPECT_EQ(move->sourceBag, 2);
    EXPECT_EQ(move->destinationPosition, 3);
    EXPECT_EQ(move->destinationBag, 4);
    EXPECT_EQ(move->value16, 5);
    EXPECT_EQ(move->itemId, 6u);
    EXPECT_EQ(move->code, 7);
    EXPECT_EQ(move->count, 8);

    // The header takes 8 + 4 + 1 = 13 of the 15 bytes. The two that remain are exactly one
    // material element.
    auto crafting = Receive<NetworkPacketStartCrafting>(44, Wire().U64(1).U32(2).U8(3).U8(4).U8(5).bytes());
    EXPECT_EQ(crafting->recipeId, 1u);
    EXPECT_EQ(crafting->value32, 2u);
    EXPECT_EQ(crafting->code, 3);
    EXPECT_EQ(crafting->GetReceivedElementCount(), 1u);
    EXPECT_EQ(crafting->material, (std::array<uint8_t, 2>{4, 5}));

    // The class is also sent, in ItemsAndProgressSent, with the same 25 bytes: 16 of header and
    // one element of 9.
    auto talents = Receive<NetworkPacketTalentPoints>(83, Wire().U64(1).U64(2).U64(3).U8(4).bytes());
    EXPECT_EQ(talents->headerValues, (std::array<uint64_t, 2>{1, 2}));
    EXPECT_EQ(talents->talentId, 3u);
    EXPECT_EQ(talents->points, 4);
}

// A placed model's position {x 1, z 2, y 3, index 4} on the wire: x, index, y, z.
Wire& Model1234(Wire& w) { return w.U64(1).U32(4).U32(3).U64(2); }

TEST(PacketGolden, CombatSent) {
    NetworkPacketCharacterInteractModel model(PacketIds_t{}, {}, NetworkPacketCharacterInteractModel::kType);
    model.codes = {5, 6};
    model.characterId = 7;
    model.model = {1, 2, 3, 4};
    // A named object, since Model1234 takes its Wire by non-const reference and a temporary cannot
    // be bound to that.
    Wire modelWire;
    modelWire.U8(5).U8(6).U64(7);
    EXPECT_EQ(Payload(model), Model1234(modelWire).bytes());

    // The first number, 6, is written after the 5: the constructor's order differs from the wire's
    // in this one value, while the 7 stays last.
    NetworkPacketBeginCast cast(PacketIds_t{}, {}, 6, 1, 2, 3, 4, 5, 7);
    EXPECT_EQ(Payload(cast), Wire().U64(1).U32(2).U32(3).U64(4).U64(5).U32(6).U8(7).bytes());

    NetworkPacketAbortCast abort(PacketIds_t{}, {}, 1, 2);
    EXPECT_EQ(Payload(abort), Wire().U32(1).U8(2).bytes());

    NetworkPacketAbilityCooldown cooldown(PacketIds_t{}, {}, NetworkPacketAbilityCooldown::kType, 1);
    cooldown.element = {1, {2, 3}, 4};
    ASSERT_TRUE(cooldown.AddElement());
    EXPECT_EQ(Payload(cooldown), Wire().U64(1).U32(2).U32(3).U8(4).bytes());

    NetworkPacketDamage damage(PacketIds_t{}, {}, NetworkPacketDamage::kType, 1);
    // Twelve members filled by position, in the order in which they travel. Health is 4.5, a value
    // with a fraction, so an integer conversion on the way would show.
    damage.element = {1, 2, 3, 4.5, -5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(damage.AddElement());
    EXPECT_EQ(Payload(damage), Wire()
                                   .U64(1).U64(2).U64(3).F64(4.5).U64(uint64_t(-5)).U32(6).U16(7).U16(8).U32(9)
                                   .U64(10).U64(11).U16(12)
                                   .bytes());

    NetworkPacketDamageAnimation animation(PacketIds_t{}, {}, NetworkPacketDamageAnimation::kType, 1);
    // Of the three vectors the middle one is unsigned and the outer two are signed. On the wire
    // all are 64-bit words, so the expected bytes differ in their values alone.
    animation.element = {1, 2, 3, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 13, {14, 15, 16}, 17, 18};
    ASSERT_TRUE(animation.AddElement());
    EXPECT_EQ(Payload(animation), Wire()
                                      .U64(1).U64(2).U16(3).I64x3(4, 5, 6).U64(7).U64(8).U64(9)
                                      .I64x3(10, 11, 12).U64(13).F32x3(14, 15, 16).F32(17).U64(18)
                                      .bytes());

    NetworkPacketBuff buff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 1);
    // Four u64 values, four u32 values and one byte: 49 bytes for an element.
    buff.element = {{1, 2, 3, 4}, {5, 6, 7, 8}, 9};
    ASSERT_TRUE(buff.AddElement());
    EXPECT_EQ(Payload(buff), Wire().U64(1).U64(2).U64(3).U64(4).U32(5).U32(6).U32(7).U32(8).U8(9).bytes());

    NetworkPacketTerrainEffectInfo effect(PacketIds_t{}, {}, NetworkPacketTerrainEffectInfo::kType);
    effect.instanceId = 1;
    effect.vectors = {VECTOR3<double>{2, 3, 4}, VECTOR3<double>{5, 6, 7}, VECTOR3<double>{8, 9, 10}};
    effect.values = {11, 12, 13, 14, 15};
    // One cell and two zones. Both counts, 1 and 2, are written together after the five values,
    // before the first cell; the two numbers differ, so swapped counts would show. A cell is three
    // 64-bit and three 32-bit integers, a zone three doubles.
    effect.cells = {{{16, 17, 18}, {19, 20, 21}}};
    effect.zones = {{{22, 23, 24}}, {{25, 26, 27}}};
    EXPECT_EQ(Payload(effect), Wire()
                                   .U64(1).F64x3(2, 3, 4).F64x3(5, 6, 7).F64x3(8, 9, 10)
                                   .U64(11).U64(12).U64(13).U64(14).U64(15).U64(1).U64(2)
                                   .I64x3(16, 17, 18).U32(19).U32(20).U32(21)
                                   .F64x3(22, 23, 24).F64x3(25, 26, 27)
                                   .bytes());

    NetworkPacketTerrainEffectMovingDamage moving(PacketIds_t{}, {}, NetworkPacketTerrainEffectMovingDamage::kType, 1);
    // The three numbers belong to the header and the point to the element, so further points would
    // be added without repeating them.
    moving.headerValues = {1, 2, 3};
    moving.point = {4, 5, 6};
    ASSERT_TRUE(moving.AddElement());
    EXPECT_EQ(Payload(moving), Wire().U64(1).U64(2).U64(3).F64x3(4, 5, 6).bytes());
}

TEST(PacketGolden, CombatReceived) {
    auto ability = Receive<NetworkPacketUseAbility>(36, Wire().U64(1).U64(2).U8(3).bytes());
    EXPECT_EQ(ability->abilityId, 1u);
    EXPECT_EQ(ability->targetId, 2u);
    EXPECT_EQ(ability->code, 3);

    auto interact = Receive<NetworkPacketInteract>(37, Wire().U64(1).U8(2).U64(3).U64(4).U16(5).bytes());
    EXPECT_EQ(interact->objectId, 1u);
    EXPECT_EQ(interact->code, 2);
    EXPECT_EQ(interact->values, (std::array<uint64_t, 2>{3, 4}));
    EXPECT_EQ(interact->value16, 5);

    // The chain starts from a named Wire because Model1234 writes into one it is given and returns
    // it. The model's members come in the order x, z, y, index, but travel as x, index, y, z.
    Wire modelWire;
    auto model = Receive<NetworkPacketInteractModel>(96, Model1234(modelWire).bytes());
    EXPECT_EQ(model->model, (TerrainModelPosition_t{1, 2, 3, 4}));

    auto seen = Receive<NetworkPacketSeenTerrainEffect>(94, Wire().U64(1).bytes());
    EXPECT_EQ(seen->effectId, 1u);

    // These are the 70 bytes of one element; CombatSent has the same layout going out. The amount
    // is passed as unsigned bits and must be read as signed again.
    auto damage = Receive<NetworkPacketDamage>(24, Wire()
                                                       .U64(1).U64(2).U64(3).F64(0.25).U64(uint64_t(-5)).U32(6)
                                                       .U16(7).U16(8).U32(9).U64(10).U64(11).U16(12)
                                                       .bytes());
    ASSERT_EQ(damage->GetReceivedElementCount(), 1u);
    const NetworkPacketDamage::Element_t& d = damage->element;
    // std::tie compares several members at once without copying them; the tuples are equal only if
    // each pair of members is.
    EXPECT_EQ(std::tie(d.targetId, d.casterId, d.sourceId), std::make_tuple(1u, 2u, 3u));
    EXPECT_EQ(d.health, 0.25);
    EXPECT_EQ(d.amount, -5);
    EXPECT_EQ(std::tie(d.power, d.food, d.breath, d.flags), std::make_tuple(6u, 7, 8, 9u));
    EXPECT_EQ(std::tie(d.sequence, d.secondId, d.damageIndex), std::make_tuple(10u, 11u, 12));
}

TEST(PacketGolden, SocialSent) {
    NetworkPacketFriendData friendData(PacketIds_t{}, {}, NetworkPacketFriendData::kType);
    // The kind decides which fields follow it on the wire. Kind 1 writes every field, while the
    // two packets below show kinds that leave some out.
    friendData.kind = 1;
    friendData.id = 2;
    friendData.values = {3, 4, 5, 6, 7, 8, 9, 10};
    friendData.name = "a";
    friendData.text = "b";
    friendData.value = 11;
    friendData.flag = 12;
    EXPECT_EQ(Payload(friendData), Wire()
                                       .U8(1).U64(2).U64(3).U64(4).U64(5).U64(6).U64(7).U64(8).U64(9).U64(10)
                                       .Terminated("a").Terminated("b").U64(11).U8(12)
                                       .bytes());
    // Kind 0 goes from the kind byte straight to the eight values, and ends after the two texts:
    // the id, the last number and the flag are missing from it.
    NetworkPacketFriendData request(PacketIds_t{}, {}, NetworkPacketFriendData::kType);
    request.kind = 0;
    request.id = 2; // not on the wire for kind 0
    request.values = friendData.values;
    request.name = "a";
    request.text = "b";
    EXPECT_EQ(Payload(request), Wire()
                                       .U8(0).U64(3).U64(4).U64(5).U64(6).U64(7).U64(8).U64(9).U64(10)
                                       .Terminated("a").Terminated("b")
                                       .bytes());
    // Kind 4 is the shortest of the three: the kind, the id and the flag, 10 bytes in all. The
    // values and both texts are not written, not even as empty strings.
    NetworkPacketFriendData removedFriend(PacketIds_t{}, {}, NetworkPacketFriendData::kType);
    removedFriend.kind = 4;
    removedFriend.id = 2;
    removedFriend.flag = 3;
    EXPECT_EQ(Payload(removedFriend), Wire().U8(4).U64(2).U8(3).bytes());

    NetworkPacketSocialServerLogoutCharacter logout(PacketIds_t{}, {}, NetworkPacketSocialServerLogoutCharacter::kType);
    logout.values = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Payload(logout), Wire().U64(1).U64(2).U64(3).U64(4).U64(5).U64(6).U64(7).U64(8).bytes());
}

TEST(PacketGolden, SocialReceived) {
    auto friendName = Receive<NetworkPacketAddFriendByName>(125, Wire().Terminated("ann").bytes());
    EXPECT_EQ(friendName->name, "ann");

    // The text starts at a fixed place, after eight u64 values, that is, at byte 64.
    auto edit = Receive<NetworkPacketEditFriend>(
        127, Wire().U64(1).U64(2).U64(3).U64(4).U64(5).U64(6).U64(7).U64(8).Terminated("note").bytes());
    EXPECT_EQ(edit->values, (std::array<uint64_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(edit->text, "note");

    // Nine values here, where the logout packet in SocialSent has eight, so the two bodies cannot
    // share one array type.
    auto login = Receive<NetworkPacketSocialServerLoginCharacter>(
        110, Wire().U64(1).U64(2).U64(3).U64(4).U64(5).U64(6).U64(7).U64(8).U64(9).bytes());
    EXPECT_EQ(login->values, (std::array<uint64_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    Wire key;
    // Fills the 64 key bytes with 1 to 64. Checking the first and the last below shows that the
    // key was read from its start and over its whole length.
    for (uint8_t i = 1; i <= 64; ++i)
        key.U8(i);
    // The key has no length before it: the text begins at byte 64 because the key's size is fixed.
    auto loginId = Receive<NetworkPacketSocialServerLoginID>(56, key.Terminated("id").bytes());
    EXPECT_EQ(loginId->key[0], 1);
    EXPECT_EQ(loginId->key[63], 64);
    EXPECT_EQ(loginId->text, "id");
}

TEST(PacketGolden, UniverseSent) {
    NetworkPacketSpaceShip ship(PacketIds_t{}, {}, NetworkPacketSpaceShip::kType);
    ship.shipId = 1;
    ship.ownerId = 2;
    ship.ownerType = 3;
    ship.value64 = 4;
    ship.value32 = 5;
    ship.values = {6, 7};
    ship.coordinates = {VECTOR3<int64_t>{8, 9, 10}, VECTOR3<int64_t>{11, 12, 13}};
    // Sectors are signed and the positions inside them unsigned, each pair written as a block of
    // its own: both sectors first, then both positions, not sector and position in turn.
    ship.sectors = {VECTOR3<int64_t>{14, 15, 16}, VECTOR3<int64_t>{17, 18, 19}};
    ship.positionsInSector = {VECTOR3<uint64_t>{20, 21, 22}, VECTOR3<uint64_t>{23, 24, 25}};
    ship.moreValues = {26, 27};
    ship.vectors = {VECTOR3<double>{28, 29, 30}, VECTOR3<double>{31, 32, 33}, VECTOR3<double>{34, 35, 36}};
    ship.name = "S";
    // On the wire a slot is a counted text, two u64 values, a counted byte vector and a u16. The
    // list's own count is a u64 before the first slot, here the 1 that follows the ship's name.
    ship.slots = {{"c", 37, 38, {39}, 40}};
    EXPECT_EQ(Payload(ship), Wire()
                                 .U64(1).U64(2).U8(3).U64(4).U32(5).U64(6).U64(7)
                                 .I64x3(8, 9, 10).I64x3(11, 12, 13).I64x3(14, 15, 16).I64x3(17, 18, 19)
                                 .U64(20).U64(21).U64(22).U64(23).U64(24).U64(25).U64(26).U64(27)
                                 .F64x3(28, 29, 30).F64x3(31, 32, 33).F64x3(34, 35, 36)
                                 .U64(1).Text("S").U64(1)
                                 .U64(1).Text("c").U64(37).U64(38).Vector({39}).U16(40)
                                 .bytes());

    // The most deeply nested packet in these tests: records hold elements and keyed lists, which
    // hold lists of their own. Each list has one entry, so each count on the wire is 1, and the
    // other numbers rise in the order in which the bytes are written.
    NetworkPacketPlanetType planet(PacketIds_t{}, {}, NetworkPacketPlanetType::kType);
    planet.values = {100, 101};
    planet.names = {{"n"}};
    NetworkPacketPlanetType::Record_t record;
    record.id = 1;
    record.value = 2;
    record.a = 3;
    record.b = 4;
    record.c = 5;
    record.d = 6;
    record.e = 7;
    record.g = 8;
    // Five colours of three bytes, numbered without a gap: i = 0 gives 9, 10, 11 and i = 4 gives
    // 21, 22, 23, so the next field starts at 24.
    for (uint8_t i = 0; i < 5; ++i)
        record.colors[i] = {uint8_t(9 + 3 * i), uint8_t(10 + 3 * i), uint8_t(11 + 3 * i)};
    record.h = 24;
    record.i = 25;
    record.j = 26;
    record.list = {27};
    NetworkPacketPlanetType::Element_t element;
    element.values = {28, 29};
    element.code = 30;
    element.value16 = 31;
    element.bytes = {32, 33};
    element.pairs = {{34, 35}};
    element.list = {36};
    record.elements = {element};
    // One keyed entry: the key 37, then its own list with a single item of two u32 and two u8
    // values.
    record.keyed = {{37, {{{38, 39}, {40, 41}}}}};
    record.texts = {{"t"}};
    planet.records = {record};
    Wire want;
    // Both counts, for names and for records, stand before the first name. The names themselves
    // are zero-terminated and carry no length.
    want.U32(100).U32(101).U64(1).U64(1).Terminated("n");
    want.U64(1).U32(2).U32(3).U16(4).U32(5).U32(6).U64(7).U32(8).Raw({9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23});
    // After the three numbers the four counts of the record's lists come together, and only then
    // the contents of the lists: a reader knows all the sizes before the first entry.
    want.U32(24).U16(25).U16(26).U64(1).U64(1).U64(1).U64(1).U32(27);
    // The element's counts do not come first: they stand behind its code, one as a u8 and one as a
    // u64, with the u16 and the two bytes after them.
    want.U32(28).U32(29).U8(30).U8(1).U64(1).U16(31).U8(32).U8(33).U32(34).U8(35).U32(36);
    // The keyed list writes its key, then a u64 count, then the items; the record's text closes
    // the payload.
    want.U32(37).U64(1).U32(38).U32(39).U8(40).U8(41).Terminated("t");
    EXPECT_EQ(Payload(planet), want.bytes());

    NetworkPacketSectorVersion versions(PacketIds_t{}, {}, NetworkPacketSectorVersion::kType, 1);
    // The sector is the header and the version the element, so one packet can give versions for
    // one sector at a time.
    versions.sector = {1, 2, 3};
    versions.version = 4;
    ASSERT_TRUE(versions.AddElement());
    EXPECT_EQ(Payload(versions), Wire().I64x3(1, 2, 3).U64(4).bytes());

    NetworkPacketSectorVersionInfo info(PacketIds_t{}, {}, NetworkPacketSectorVersionInfo::kType, 1);
    info.headerValue = 1;
    info.values = {2, 3};
    ASSERT_TRUE(info.AddElement());
    EXPECT_EQ(Payload(info), Wire().U64(1).U32(2).U32(3).bytes());

    // The type is passed as a plain number, 114. Origin and terrain id form the header; a block's
    // position and value form the element, 28 bytes for each block.
    NetworkPacketUpdateBlockSend blocks(PacketIds_t{}, {}, 114, 1);
    blocks.origin = {1, 2, 3};
    blocks.terrainId = 4;
    blocks.blockPosition = {5, 6, 7};
    blocks.blockValue = 8;
    ASSERT_TRUE(blocks.AddElement());
    EXPECT_EQ(Payload(blocks), Wire().I64x3(1, 2, 3).U64(4).I64x3(5, 6, 7).U32(8).bytes());
}

// 64 bytes counting up from `first`: hashes and tokens.
Hash64_t Bytes64(uint8_t first) {
    // The field side of Put64 below: the same `first` gives the same 64 bytes, so a test can
    // compare what was read with Bytes64 of the number it wrote.
    Hash64_t out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(first + i);
    return out;
}
// Writes into the caller's Wire and returns it, so that more fields can be chained on. It takes a
// named object, as a temporary cannot be bound to the reference.
Wire& Put64(Wire& w, uint8_t first) {
    for (uint8_t i = 0; i < 64; ++i)
        w.U8(uint8_t(first + i));
    return w;
}

// The payload a received packet of class P writes back: a single packet its fields, a multi
// packet its header and every element as the element handler saw it.
Bytes g_readBack;
// Gives the writer a buffer of exactly the size the packet announced. Nothing may remain
// afterwards, so a size that is larger than the bytes really written fails here, even if the
// contents look right.
template <class Writer> Bytes Written(uint64_t size, Writer write) {
    Bytes out(size);
    EXPECT_EQ(write(Network::Buffer_t(out)).remaining, 0u);
    return out;
}
// Runs a payload through the receiving side and writes the fields out again. The packet gets no
// peer, and its header is made for the given type and length. A field that is skipped, misplaced
// or cut while reading then changes the bytes that come back.
template <class P> Bytes ReadBack(int32_t type, const Bytes& wire) {
    SharedPointer<P> p(new P(SharedPointer<NetworkPeer>(), ReceivedHeader(type, wire.size())));
    EXPECT_TRUE(p->FillReceived(0, wire));
    // The branch is chosen at compile time, since a multi packet is written back as a header and
    // elements and a single packet as one list of fields.
    if constexpr (std::is_base_of_v<NetworkMultiPacket, P>) {
        using Handler = MultiPacketHandler<P>;
        // Neither handler captures anything, so the bytes are passed out through g_readBack. This
        // one assigns rather than appends, which starts every packet afresh with its header.
        Handler::before = [](P& q) {
            g_readBack = Written(q.GetHeaderSize(), [&q](Network::Buffer_t b) { return q.SerializeHeader(b); });
            return true;
        };
        // The packet has one set of element fields, and each element replaces the last. They must
        // be written down while the handler runs; after DoJob the earlier ones would be gone.
        Handler::perElement = [](P& q) {
            const Bytes element = Written(q.GetElementSize(), [&q](Network::Buffer_t b) { return q.SerializeFields(b); });
            g_readBack.insert(g_readBack.end(), element.begin(), element.end());
        };
        p->DoJob();
        // The handlers belong to the class, not to this packet, so they are taken out again;
        // otherwise they would still be called for the next packet of class P.
        Handler::before = nullptr;
        Handler::perElement = nullptr;
        // Hands the bytes over and leaves the global empty. If the first handler is not called for
        // a later packet, its result cannot contain bytes from this one.
        return std::exchange(g_readBack, {});
    } else {
        p->DoJob();
        return Written(p->GetPayloadSize(), [&p](Network::Buffer_t b) { return p->SerializeFields(b); });
    }
}

// Builds a packet with room for exactly `elements` elements. `fill` sets the fields for element i,
// and AddElement writes them out before the next call overwrites them, so `fill` has to set
// whatever differs between elements.
template <class P, class Fill> SharedPointer<NetworkPacket> Multi(uint16_t elements, Fill fill) {
    SharedPointer<P> p(new P(PacketIds_t{}, {}, P::kType, elements));
    for (uint16_t i = 0; i < elements; ++i) {
        fill(*p, i);
        EXPECT_TRUE(p->AddElement());
    }
    return SharedPointer<NetworkPacket>(p);
}
// The counterpart for classes without elements: `fill` runs once and may set the fields in any
// order, since they are serialized later.
template <class P, class Fill> SharedPointer<NetworkPacket> Single(Fill fill) {
    SharedPointer<P> p(new P(PacketIds_t{}, {}, P::kType));
    fill(*p);
    return SharedPointer<NetworkPacket>(p);
}

// Classes that go both ways: what the server sends has the golden bytes, and a packet received
// with those bytes reads every field back (it writes the same bytes again). Rows without a sent
// packet are bodies only clients send.
TEST(PacketGolden, TwoWayClassesReadBackWhatTheySend) {
    // A row holds the built packet, which may be empty, next to its bytes. The read-back is a
    // plain function pointer, so that rows for different packet classes fit into one table, each
    // with its own ReadBack<P>.
    struct Case {
        const char* name;
        int32_t type;
        SharedPointer<NetworkPacket> sent;
        Bytes wire;
        Bytes (*readBack)(int32_t type, const Bytes& wire);
    };
    using Marker = NetworkPacketMarkers::Marker_t;
    Wire handOver;
    handOver.U32(1).U64(2).U64(3).U64(4).U64(5).U64(6).U64(7).U64(8).U64(9).U64(10).Terminated("acct");
    // Continues the payload begun above: the token is 11 to 74, so the numbers go on with 75. The
    // closing vector has a zero byte in the middle, which must survive because its length is
    // written and not searched for.
    Put64(handOver, 11).U64(75).U64(76).U64(77).Terminated("client").Vector({78, 0, 79});
    const Case cases[] = {
        {"chat", 21, SharedPointer<NetworkPacket>(new NetworkPacketChatMessage("hi", 1, 2, 3)),
         Wire().U64(1).U32(2).U8(3).Text("hi").bytes(), &ReadBack<NetworkPacketChatMessage>},
        {"party", 29, Multi<NetworkPacketPartyChange>(2, [](auto& p, uint16_t i) {
             // Gives id 1 with change 2 for i = 0, and id 3 with change 4 for i = 1.
             p.id = 1 + 2 * i;
             p.change = uint8_t(2 + 2 * i);
         }),
         Wire().U64(1).U8(2).U64(3).U8(4).bytes(), &ReadBack<NetworkPacketPartyChange>},
        {"marker list", 71, Single<NetworkPacketMarkers>([](auto& p) {
             p.operation = 1;
             // The first marker has 1 as its leading number and brings two extra values, written
             // between the length of its text and the text itself. The second has 0 and none, so
             // its text follows its length directly.
             p.body = NetworkPacketMarkers::MakeListBody(
                 {2, 3, 4}, 5, {Marker{1, 6, {7, 8, 9}, "ab", {10, 11}}, Marker{0, 12, {13, 14, 15}, "c", {}}});
         }),
         Wire()
             .U8(1).I64x3(2, 3, 4).U64(5)
             .U8(1).U64(6).F64x3(7, 8, 9).U64(2).U64(10).U64(11).Text("ab")
             .U8(0).U64(12).F64x3(13, 14, 15).U64(1).Text("c")
             .bytes(),
         &ReadBack<NetworkPacketMarkers>},
        {"markers removed", 71, Single<NetworkPacketMarkers>([](auto& p) {
             p.operation = 2;
             // The removed ids follow the sector and the index with no count before them: the 16
             // bytes that are left at the end make two ids.
             p.body = NetworkPacketMarkers::MakeRemovedBody({1, 2, 3, 4}, {5, 6});
         }),
         Wire().U8(2).U64(1).U64(2).U64(3).U64(4).U64(5).U64(6).bytes(), &ReadBack<NetworkPacketMarkers>},
        {"marker added by the client", 71, {},
         Wire().U8(1).I64x3(1, 2, 3).U64(4).F64x3(5, 6, 7).U64(2).Text("ab").bytes(), &ReadBack<NetworkPacketMarkers>},
        {"marker list asked for", 71, {}, Wire().U8(7).I64x3(1, 2, 3).U64(4).bytes(), &ReadBack<NetworkPacketMarkers>},
        {"weapon abilities", 69, Multi<NetworkPacketWeaponAbilities>(2, [](auto& p, uint16_t i) {
             // Three numbers to an element: {1, 2, 3} for i = 0 and {4, 5, 6} for i = 1.
             p.element = {uint8_t(1 + 3 * i), uint64_t(2 + 3 * i), uint8_t(3 + 3 * i)};
         }),
         Wire().U8(1).U64(2).U8(3).U8(4).U64(5).U8(6).bytes(), &ReadBack<NetworkPacketWeaponAbilities>},
        {"script", 77, Single<NetworkPacketLua>([](auto& p) {
             p.pluginId = 1;
             p.name = "ping";
             // A zero byte in the middle, so a value that was handled as text would lose
             // everything from there on. The name before it does end at its zero byte.
             p.value = {2, 0, 3};
         }),
         Wire().U64(1).Terminated("ping").Raw({2, 0, 3}).bytes(), &ReadBack<NetworkPacketLua>},
        {"favourite planet", 87, Single<NetworkPacketFavoritePlanets>([](auto& p) {
             p.operation = 1;
             // A negative middle coordinate shows that the sector keeps its sign on the way out
             // and back.
             p.sector = {2, -3, 4};
             p.spaceObjectIndex = 5;
             p.name = "Home";
         }),
         Wire().U8(1).I64x3(2, -3, 4).U64(5).Text("Home").bytes(), &ReadBack<NetworkPacketFavoritePlanets>},
        {"handed-over player", 100, Single<NetworkPacketAddTemporaryPlayer>([](auto& p) {
             p.value1 = 1;
             p.value2 = 2;
             p.playerRecordBlock = {3, 4, 5, 6, 7, 8, 9, 10};
             p.accountName = "acct";
             // Bytes64(11) is 11 to 74, the same bytes that Put64 writes into handOver above.
             p.token = Bytes64(11);
             p.values = {75, 76, 77};
             p.text = "client";
             p.playerData = {78, 0, 79};
         }),
         handOver.bytes(), &ReadBack<NetworkPacketAddTemporaryPlayer>},
    };
    for (const Case& c : cases) {
        // Rows without a packet skip the sending half; the read-back below runs for every row.
        if (c.sent) {
            EXPECT_EQ(c.sent->header.type, c.type) << c.name;
            EXPECT_EQ(Payload(*c.sent), c.wire) << c.name;
        }
        // The bytes are compared rather than the fields, so one check serves for all classes. It
        // relies on the golden comparison above: a field missing from both directions would make
        // the two halves agree with each other, but not with the wire bytes.
        EXPECT_EQ(c.readBack(c.type, c.wire), c.wire) << c.name;
    }
}

// A chat line's text is the rest of the payload behind its 13 bytes of numbers. A payload too
// short for the numbers gives a negative text length: the text is then what the numbers that fit
// leave, up to a zero byte, and empty without one.
TEST(PacketGolden, ChatTextTakesTheRestOfThePayload) {
    struct Case {
        Bytes payload;
        uint32_t kind;
        uint8_t channel;
        std::string text;
    };
    // The text length is the payload size less 8 + 4 + 1. For "hello" that is 18 - 13 = 5, and for
    // the bare numbers 0. The last two rows have 11 bytes, which gives -2: after the sender three
    // bytes are left, too few for the u32 kind, so it stays 0 and the next byte is read as the
    // channel.
    const Case cases[] = {
        {Wire().U64(1).U32(2).U8(3).Text("hello").bytes(), 2, 3, "hello"},
        {Wire().U64(1).U32(2).U8(3).bytes(), 2, 3, ""},
        {Wire().U64(1).U8(3).Text("a").U8(0).bytes(), 0, 3, "a"}, // 11 bytes: the kind does not fit
        {Wire().U64(1).U8(3).Text("ab").bytes(), 0, 3, ""},
    };
    for (const Case& c : cases) {
        auto chat = Receive<NetworkPacketChatMessage>(21, c.payload);
        // The sender is the first field and fits into each of these payloads, so it is expected to
        // be 1 even in the short ones. The payload's size is printed to tell the rows apart.
        EXPECT_EQ(chat->senderId, 1u) << c.payload.size();
        EXPECT_EQ(chat->kind, c.kind) << c.payload.size();
        EXPECT_EQ(chat->channel, c.channel) << c.payload.size();
        EXPECT_EQ(chat->text, c.text) << c.payload.size();
    }
}

TEST(PacketGolden, LoginSent) {
    // The stored salt is the whole payload, with neither a length nor a zero byte at the end.
    NetworkPacketWrongSalt salt(PacketIds_t{}, {}, NetworkPacketWrongSalt::kTypeOtherSalt);
    salt.storedSalt = "pepper";
    EXPECT_EQ(Payload(salt), Wire().Text("pepper").bytes());

    NetworkPacketErrorCode error(PacketIds_t{}, {}, NetworkPacketErrorCode::kType);
    // Four different bytes, so a word written in the wrong byte order would give 04 03 02 01.
    error.errorCode = 0x01020304;
    EXPECT_EQ(Payload(error), Wire().U32(0x01020304).bytes());

    NetworkPacketObjectID object(PacketIds_t{}, {}, 37);
    object.objectId = 1;
    EXPECT_EQ(Payload(object), Wire().U64(1).bytes());
    NetworkPacketAddTemporaryPlayerResponse response(PacketIds_t{}, {}, NetworkPacketAddTemporaryPlayerResponse::kType);
    response.value = 2;
    EXPECT_EQ(Payload(response), Wire().U64(2).bytes());
    NetworkPacketWaitListPosition position(PacketIds_t{}, {}, NetworkPacketWaitListPosition::kType);
    position.position = 3;
    EXPECT_EQ(Payload(position), Wire().U64(3).bytes());

    // The selection element takes these two arrays by address, so they must live until the packet
    // has been written.
    std::array<uint16_t, 22> name;
    std::array<uint16_t, 32> appearance;
    for (uint16_t i = 0; i < 22; ++i)
        name[i] = uint16_t(0x100 + i);
    for (uint16_t i = 0; i < 32; ++i)
        appearance[i] = uint16_t(0x200 + i);
    NetworkPacketPlayerSelection selection(PacketIds_t{}, {}, NetworkPacketPlayerSelection::kType, 1);
    // Filled by position, with the colours left empty here and set on the next line. The element
    // is not complete until then, and AddElement must come after it.
    selection.element = {1, &name, 2, &appearance, 3, {4, 5}, {6, 7, 8, 9, 10, 11}, {}, {18, 19}};
    selection.element.colors = {VECTOR3<uint8_t>{12, 13, 14}, VECTOR3<uint8_t>{15, 16, 17}};
    ASSERT_TRUE(selection.AddElement());
    Wire want;
    want.U64(1);
    for (uint16_t unit : name)
        want.U16(unit);
    want.U64(2);
    for (uint16_t unit : appearance)
        want.U16(unit);
    // The six u64 values, 6 to 11, are followed by two colours of three bytes each and then the
    // last two u64 values; no padding evens out the six colour bytes.
    want.U64(3).U8(4).U8(5).U64(6).U64(7).U64(8).U64(9).U64(10).U64(11).Raw({12, 13, 14, 15, 16, 17}).U64(18).U64(19);
    EXPECT_EQ(Payload(selection), want.bytes());

    NetworkPacketWorldInfo world(PacketIds_t{}, {}, NetworkPacketWorldInfo::kType);
    // The fixed-size fields come first and are numbered in wire order from 1 to 44. Most of the
    // vectors are 24 bytes long and could be swapped without a change in size, so the values alone
    // show their order.
    world.storedSector = {1, 2, 3};
    world.currentSector = {4, 5, 6};
    world.offsetInSector = {7, 8, 9};
    world.storedObjectIndex = 10;
    world.currentObjectIndex = 11;
    world.currentKeySector = {12, 13, 14};
    world.reserved1 = {15, 16, 17};
    world.universeTimeMs = 18;
    world.position = {19, 20, 21};
    world.reserved2 = {22, 23, 24};
    world.velocity = {25, 26, 27};
    world.rotation = {28, 29, 30};
    world.flags = 31;
    world.worldSeed = 32;
    world.shipType = 33;
    world.terrainInstance = 34;
    world.characterId = 35;
    world.token = {36, 37, 38, 39, 40, 41, 42, 43};
    world.localQuestSourceId = 44;
    world.clientSettings = {45, 46};
    for (uint8_t i = 0; i < 16; ++i)
        world.serverIdentifier[i] = uint8_t(0x50 + i);
    // The number of servers is a u32 and stands before the 16 identifier bytes, not directly
    // before the entries. Each entry is an id, a zero-terminated name and a u16.
    world.otherServers = {{47, "alpha", 48}, {49, "b", 50}};
    Wire worldWire;
    worldWire.I64x3(1, 2, 3).I64x3(4, 5, 6).I64x3(7, 8, 9).U64(10).U64(11).I64x3(12, 13, 14).F64x3(15, 16, 17);
    worldWire.U64(18).F64x3(19, 20, 21).F64x3(22, 23, 24).F32x3(25, 26, 27).F32x3(28, 29, 30).U16(31);
    worldWire.U64(32).U64(33).U64(34).U64(35);
    for (uint64_t word = 36; word <= 43; ++word)
        worldWire.U64(word);
    // The settings carry their own u64 length, as the fields after them start at no fixed place.
    worldWire.U64(44).Vector({45, 46}).U32(2);
    for (uint8_t i = 0; i < 16; ++i)
        worldWire.U8(uint8_t(0x50 + i));
    worldWire.U64(47).Terminated("alpha").U16(48).U64(49).Terminated("b").U16(50);
    EXPECT_EQ(Payload(world), worldWire.bytes());
}

TEST(PacketGolden, LoginReceived) {
    Wire userWire;
    // Put64 is called first and returns the Wire, so the two names are chained on behind the 64
    // bytes of the hash.
    auto user = Receive<NetworkPacketLoginUserPW>(0, Put64(userWire, 1).Terminated("bob").Terminated("salt").bytes());
    EXPECT_EQ(user->passwordHash, Bytes64(1));
    EXPECT_EQ(user->accountName, "bob");
    EXPECT_EQ(user->salt, "salt");

    Wire updateWire;
    // The first hash is written in a statement of its own, so that its bytes surely stand before
    // those of the second, which is written inside the call below.
    Put64(updateWire, 1);
    auto update = Receive<NetworkPacketLoginUserPWUpdate>(1, Put64(updateWire, 100).Terminated("bob").Terminated("s").bytes());
    EXPECT_EQ(update->passwordHash, Bytes64(1));
    // The two hashes start at 1 and at 100 and so differ in every byte: reading the old one as the
    // new one cannot pass.
    EXPECT_EQ(update->newPasswordHash, Bytes64(100));
    EXPECT_EQ(update->accountName, "bob");
    EXPECT_EQ(update->salt, "s");

    Wire tokenWire;
    Put64(tokenWire, 1);
    // The same layout as the password update above, two blocks of 64 bytes and two texts, but here
    // the first block is the token and the second the password hash.
    auto token = Receive<NetworkPacketLoginGameServerToken>(11, Put64(tokenWire, 100).Terminated("bob").Terminated("s").bytes());
    EXPECT_EQ(token->token, Bytes64(1));
    EXPECT_EQ(token->passwordHash, Bytes64(100));
    EXPECT_EQ(token->accountName, "bob");
    EXPECT_EQ(token->salt, "s");

    Wire otherWire;
    auto other = Receive<NetworkPacketLoginOtherServer>(4, Put64(otherWire, 1).Terminated("host").U16(2).U8(3).bytes());
    EXPECT_EQ(other->token, Bytes64(1));
    EXPECT_EQ(other->host, "host");
    EXPECT_EQ(other->port, 2);
    // The byte on the wire is 3, not 1: any value but zero counts as set.
    EXPECT_TRUE(other->flag);

    // Three numbers stand between two texts of variable length, so the numbers are found only if
    // the first text is read up to and including its zero byte.
    auto create = Receive<NetworkPacketCreateCharacter>(18, Wire().Terminated("Ann").U64(1).U64(2).U64(3).Terminated("x").bytes());
    EXPECT_EQ(create->name, "Ann");
    EXPECT_EQ(create->speciesId, 1u);
    EXPECT_EQ(create->values, (std::array<uint64_t, 2>{2, 3}));
    EXPECT_EQ(create->text, "x");

    auto enter = Receive<NetworkPacketEnterWorld>(16, Wire().U64(1).Terminated("y").bytes());
    EXPECT_EQ(enter->characterId, 1u);
    EXPECT_EQ(enter->text, "y");

    // The settings are one block of any length, zero bytes and all.
    for (const Bytes& block : {Bytes{}, Bytes{0, 1, 0, 2, 0}})
        EXPECT_EQ(Receive<NetworkPacketSettings>(121, block)->settings, block);
}

TEST(PacketGolden, CharacterInformationSent) {
    NetworkPacketPlayerInfo player(PacketIds_t{}, {}, NetworkPacketPlayerInfo::kType);
    player.sector = {1, 2, 3};
    player.ids = {4, 5, 6};
    player.values32 = {7, 8, 9, 10};
    player.values16 = {11, 12, 13};
    player.name = "Ann";
    player.text = "Bo";
    player.values64 = {14, 15};
    player.bytes = {16, 17, 18};
    // Each of the eleven items gets an id, a number and a data length of its own. The last has no
    // data, which covers the empty vector: its length 0 must still be written.
    for (uint8_t i = 0; i < 11; ++i)
        player.items[i] = {uint64_t(100 + i), uint16_t(200 + i), i == 10 ? Bytes{} : Bytes{uint8_t(50 + i)}};
    player.moreValues = {20, 21};
    player.model = {22, 23, 24, 25};
    player.flag = 26;
    player.value = 27;
    player.trailing = {{28, 29}, {30, 31}};
    Wire playerWire;
    // Ids, values and numbers shrink from u64 to u32 to u16 without padding between them.
    playerWire.I64x3(1, 2, 3).U64(4).U64(5).U64(6).U32(7).U32(8).U32(9).U32(10).U16(11).U16(12).U16(13);
    playerWire.Terminated("Ann").Terminated("Bo").U64(14).U64(15).U8(16).U8(17).U8(18);
    for (uint8_t i = 0; i < 10; ++i)
        playerWire.U64(100 + i).U16(200 + i).Vector({uint8_t(50 + i)});
    playerWire.U64(110).U16(210).Vector({});
    // The model {22, 23, 24, 25} is x, z, y, index in memory and goes out as 22, 25, 24, 23, the
    // index and y as 32-bit words.
    playerWire.U64(20).U64(21).U64(22).U32(25).U32(24).U64(23).U8(26).U64(27);
    // The trailing list is counted by a u64, and each of its entries is a u64 and a byte.
    playerWire.U64(2).U64(28).U8(29).U64(30).U8(31);
    EXPECT_EQ(Payload(player), playerWire.bytes());

    NetworkPacketNPCInfo npc(PacketIds_t{}, {}, NetworkPacketNPCInfo::kType);
    npc.sector = {1, 2, 3};
    npc.objectIndex = 4;
    npc.id = 5;
    npc.healthFraction = 0.5;
    npc.spawnArg8 = 6.25;
    npc.spawnArg9 = 7;
    npc.flags = 8;
    npc.minLevel = 9;
    npc.maxLevel = 10;
    // A signed byte: -11 goes out as 256 - 11 = 245, which is 0xF5.
    npc.levelOffset = -11;
    npc.speciesId = 12;
    npc.aiId = 13;
    npc.spawnInfo = 14;
    npc.masterId = 15;
    npc.modelVariation = {16, 17};
    // Written as 18, 21, 20, 19, in the order of a placed model's position.
    npc.interactionBlock = {18, 19, 20, 21};
    npc.interactionType = 22;
    npc.terrainInstanceId = 23;
    // A plain entry leaves its linked quest off the wire; a recommendation carries it.
    npc.questEntries = {{24, 99, "q", 0x0001, 25}, {26, 27, "", 0x8000, 28}};
    // The name comes last and without an end mark, so it takes what remains of the payload. The
    // quest texts before it need their zero byte, since more fields follow them.
    npc.name = "Guard";
    EXPECT_EQ(Payload(npc), Wire()
                                .I64x3(1, 2, 3).U64(4).U64(5).F64(0.5).F64(6.25).U32(7).U64(8).U8(9).U8(10).U8(0xF5)
                                .U64(12).U64(13).U64(14).U64(15).U64(16).U64(17).U64(18).U32(21).U32(20).U64(19)
                                .U8(22).U64(23).U16(2)
                                .U64(24).U16(25).U16(0x0001).Terminated("q")
                                .U64(26).U16(28).U16(0x8000).Terminated("").U64(27)
                                .Text("Guard")
                                .bytes());

    // A shorter packet with a changed creature's main values: six u64 numbers, then the name up to
    // the end of the payload.
    NetworkPacketNPCInfoChange change(PacketIds_t{}, {}, NetworkPacketNPCInfoChange::kType);
    change.id = 1;
    change.flags = 2;
    change.speciesId = 3;
    change.aiId = 4;
    change.modelVariation = {5, 6};
    change.name = "hi";
    EXPECT_EQ(Payload(change), Wire().U64(1).U64(2).U64(3).U64(4).U64(5).U64(6).Text("hi").bytes());

    NetworkPacketVehicleInfo vehicle(PacketIds_t{}, {}, NetworkPacketVehicleInfo::kType);
    vehicle.locationSector = {1, 2, 3};
    vehicle.locationIndex = 4;
    vehicle.vehicleId = 5;
    vehicle.typeId = 6;
    vehicle.positionSector = {7, 8, 9};
    vehicle.positionInSector = {10, 11, 12};
    vehicle.ownerId = 13;
    vehicle.flags = 14;
    vehicle.heat = 15;
    vehicle.instanceId = 16;
    // The riders are counted by a u16, not by a u64 as in the player packet above; each takes nine
    // bytes, an id and one more.
    vehicle.riders = {{17, 18}, {19, 20}};
    EXPECT_EQ(Payload(vehicle), Wire()
                                    .I64x3(1, 2, 3).U64(4).U64(5).U64(6).I64x3(7, 8, 9).I64x3(10, 11, 12)
                                    .U64(13).U16(14).U32(15).U64(16).U16(2).U64(17).U8(18).U64(19).U8(20)
                                    .bytes());

    NetworkPacketPlayerList list(PacketIds_t{}, {}, NetworkPacketPlayerList::kType, 1);
    list.element.id = 1;
    // The name is 22 units of 16 bits, all of them sent: the field has a fixed length, so the
    // value after it starts at byte 8 + 44 = 52.
    for (uint16_t i = 0; i < 22; ++i)
        list.element.name[i] = uint16_t(0x100 + i);
    list.element.value = 2;
    list.element.flag = 3;
    ASSERT_TRUE(list.AddElement());
    Wire listWire;
    listWire.U64(1);
    for (uint16_t unit : list.element.name)
        listWire.U16(unit);
    EXPECT_EQ(Payload(list), listWire.U64(2).U8(3).bytes());

    NetworkPacketCharacterEvent event(PacketIds_t{}, {}, NetworkPacketCharacterEvent::kType, 2);
    event.eventCode = 1;
    // The code belongs to the header and goes out once; the value is the element. Setting it again
    // after AddElement gives the second element without touching the first: 1 + 8 + 8 = 17 bytes.
    event.value = 2;
    ASSERT_TRUE(event.AddElement());
    event.value = 3;
    ASSERT_TRUE(event.AddElement());
    EXPECT_EQ(Payload(event), Wire().U8(1).U64(2).U64(3).bytes());

    // No header at all here, so the two ids stand directly one after the other.
    NetworkPacketEventSend events(PacketIds_t{}, {}, NetworkPacketEventSend::kType, 2);
    events.eventId = 1;
    ASSERT_TRUE(events.AddElement());
    events.eventId = 2;
    ASSERT_TRUE(events.AddElement());
    EXPECT_EQ(Payload(events), Wire().U32(1).U32(2).bytes());
}

TEST(PacketGolden, ChunkRequestAndAnswer) {
    // A request and a release read the same 48 bytes; the echo of the answer writes them back.
    const Bytes request = Wire().U64(uint64_t(-64)).U64(128).I64x3(-1, 2, -3).U64(4).bytes();
    // Both type numbers have the same body and are read by the same class; the type is printed to
    // show which one failed.
    for (int32_t type : {8, 53}) {
        auto got = Receive<NetworkPacketGetChunk>(type, request);
        EXPECT_EQ(got->chunkX, -64) << type;
        EXPECT_EQ(got->chunkZ, 128) << type;
        EXPECT_EQ(got->sector, (VECTOR3<int64_t>{-1, 2, -3})) << type;
        EXPECT_EQ(got->objectIndex, 4u) << type;
    }
    // A short request leaves the fields it cannot fill as they were.
    auto shortRequest = Receive<NetworkPacketGetChunk>(8, Wire().U64(64).U32(7).bytes());
    // Of the 12 bytes the first eight fill chunkX. The four that remain are too few for chunkZ,
    // which keeps its 0 instead of taking up the 7.
    EXPECT_EQ(shortRequest->chunkX, 64);
    EXPECT_EQ(shortRequest->chunkZ, 0);

    NetworkPacketGetChunk echo(PacketIds_t{}, {}, NetworkPacketGetChunk::kType);
    echo.chunkX = -64;
    echo.chunkZ = 128;
    echo.sector = {-1, 2, -3};
    echo.objectIndex = 4;
    // The constant is compared with a number because the packet above is built from the constant
    // itself: a changed type would not show in the payload.
    EXPECT_EQ(NetworkPacketGetChunk::kType, 8);
    EXPECT_EQ(Payload(echo), request);

    NetworkPacketEditedBlocks edited(PacketIds_t{}, {}, NetworkPacketEditedBlocks::kType);
    // The payload is passed through as it is, without a length or any other field around it.
    edited.payload = {1, 2, 3};
    EXPECT_EQ(NetworkPacketEditedBlocks::kType, 28);
    EXPECT_EQ(Payload(edited), (Bytes{1, 2, 3}));

    NetworkPacketChunkLoadingProgress progress(PacketIds_t{}, {}, NetworkPacketChunkLoadingProgress::kType);
    progress.progress = 2.5f;
    EXPECT_EQ(NetworkPacketChunkLoadingProgress::kType, 124);
    EXPECT_EQ(Payload(progress), Wire().F32(2.5f).bytes());
}

TEST(PacketGolden, GeneratedChunkData) {
    NetworkPacketGenerateObject objects(PacketIds_t{}, {}, NetworkPacketGenerateObject::kType);
    objects.sector = {1, 2, 3};
    objects.objectIndex = 4;
    objects.sectionPosition = {5, 6, 7};
    // The records are ready-made bytes that run to the end of the payload, so they carry no count.
    objects.records = {8, 9};
    EXPECT_EQ(NetworkPacketGenerateObject::kType, 6);
    EXPECT_EQ(Payload(objects), Wire().I64x3(1, 2, 3).U64(4).I64x3(5, 6, 7).Raw({8, 9}).bytes());

    NetworkPacketGenerateCave cave(PacketIds_t{}, {}, NetworkPacketGenerateCave::kType, 2);
    cave.sector = {1, 2, 3};
    cave.objectIndex = 4;
    cave.sectionPosition = {5, 6, 7};
    // The last header field: 24 + 8 + 24 + 1 = 57 bytes are written once, and each segment then
    // adds seven, a u32 position and three radii.
    cave.liquid = 8;
    cave.segmentPosition = 9;
    cave.radii = {10, 11, 12};
    ASSERT_TRUE(cave.AddElement());
    // Just the segment's fields are set again for the second element; sector, index, section and
    // liquid are shared by both.
    cave.segmentPosition = 13;
    cave.radii = {14, 15, 16};
    ASSERT_TRUE(cave.AddElement());
    EXPECT_EQ(NetworkPacketGenerateCave::kType, 7);
    EXPECT_EQ(Payload(cave), Wire()
                                 .I64x3(1, 2, 3)
                                 .U64(4)
                                 .I64x3(5, 6, 7)
                                 .U8(8)
                                 .U32(9)
                                 .Raw({10, 11, 12})
                                 .U32(13)
                                 .Raw({14, 15, 16})
                                 .bytes());
}

TEST(PacketGolden, CharacterEventRead) {
    // The edit requests of types 19 and 31 are read in tests/handlers/BlockEditsTest.cpp.
    auto event = Receive<NetworkPacketCharacterEvent>(43, Wire().U8(1).U64(2).bytes());
    // One header byte and one element: after reading, the element's value can be taken from the
    // packet itself, as in the other received packets with a single element.
    EXPECT_EQ(event->eventCode, 1);
    EXPECT_EQ(event->value, 2u);
}

} // namespace
