// A generated quest's body, byte for byte: the entity record in its four sizes, the entity
// masks, the full form with object ids and the travelling form without, every format version a
// reader meets, and bodies whose counts promise more than their bytes hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/BoundedReader.h"
#include "quests/GeneratedQuest.h"
#include "tests/support/WireBytes.h"

namespace {

using Entity = GeneratedQuest::QuestObjective_t;

Entity MakeEntity(uint64_t flags, uint64_t seed) {
    Entity e;
    e.objective = seed;
    e.sector = {-1, 2, -3};
    e.spaceObject = 7;
    e.value = 0xA0 + seed;
    e.position = {-10, 20, 30};
    e.size = {4, 5, 6};
    e.data = 0xD0 + seed;
    e.flags = flags;
    if (flags & Entity::kExtensionFlag)
        e.extension = {0x11, 0x12};
    if (flags & Entity::kAnchorFlag)
        e.anchor = {0x21, 0x22, 0x23};
    return e;
}

// The expected bytes of one entity, written field by field by the test itself.
Wire& PutEntity(Wire& w, const Entity& e) {
    w.U64(e.objective).I64(e.sector.x).I64(e.sector.y).I64(e.sector.z).U64(e.spaceObject).U64(e.value);
    w.I64(e.position.x).I64(e.position.y).I64(e.position.z).U32(e.size.x).U32(e.size.y).U32(e.size.z);
    w.U64(e.flags).U64(e.data); // flags before data
    if (e.flags & Entity::kExtensionFlag)
        w.U64(e.extension[0]).U64(e.extension[1]);
    if (e.flags & Entity::kAnchorFlag)
        w.U64(e.anchor[0]).U64(e.anchor[1]).U64(e.anchor[2]);
    return w;
}

GeneratedQuest MakeQuest() {
    GeneratedQuest q;
    q.generatedId = 5;
    q.questId = 900;
    q.level = 12;
    q.entities = {MakeEntity(0x1, 1), MakeEntity(0x10 | Entity::kExtensionFlag, 2),
                  MakeEntity(0x4 | Entity::kAnchorFlag, 3), MakeEntity(0x2 | Entity::kExtensionFlag | Entity::kAnchorFlag, 4)};
    q.preQuests = {3, 4};
    q.objectIds = {5120, 5121, 77};
    q.links = {{2, 0x0102, 3}, {8, 7, 4}};
    return q;
}

std::vector<uint8_t> Write(const GeneratedQuest& q, uint32_t mask, bool full) {
    std::vector<uint8_t> bytes(q.GetSerializedSize(mask, full));
    const Network::Buffer_t rest = q.Serialize(Network::Buffer_t(bytes), mask, full);
    EXPECT_EQ(rest.remaining, 0u) << "the size announced is the size written";
    return bytes;
}

TEST(GeneratedQuestEntity, EachSizeByItsFlagsByteForByte) {
    struct Case {
        uint64_t flags;
        uint64_t size;
    };
    for (const Case& c : {Case{0, 100}, Case{Entity::kExtensionFlag, 116}, Case{Entity::kAnchorFlag, 124},
                          Case{Entity::kExtensionFlag | Entity::kAnchorFlag, 140}}) {
        const Entity e = MakeEntity(c.flags, 9);
        ASSERT_EQ(e.GetSerializedSize(), c.size) << c.flags;
        std::vector<uint8_t> bytes(c.size);
        EXPECT_EQ(WriteQuestEntity(Network::Buffer_t(bytes), e).remaining, 0u);
        Wire expected;
        EXPECT_EQ(bytes, PutEntity(expected, e).bytes) << c.flags;
        EXPECT_EQ(bytes[91], uint8_t(c.flags)) << "the flag word ends at byte 91";
        EXPECT_EQ(bytes[99], 0xD9) << "data ends at byte 99";
    }
    // A span of 50 bytes takes the first four fields (48 bytes) and nothing later.
    std::vector<uint8_t> small(50, 0xEE);
    EXPECT_EQ(WriteQuestEntity(Network::Buffer_t(small), MakeEntity(0, 1)).remaining, 2u);
    EXPECT_EQ(small[48], 0xEE);
}

TEST(GeneratedQuest, FullFormRoundTripsWithEveryEntitySize) {
    const GeneratedQuest q = MakeQuest();
    const std::vector<uint8_t> bytes = Write(q, GeneratedQuest::kAllEntities, true);
    Wire w;
    w.U64(5).U64(900).U64(12).U64(4).U64(2).U64(3);
    for (const Entity& e : q.entities)
        PutEntity(w, e);
    w.U64(3).U64(4).U64(5120).U64(5121).U64(77).U64(2);
    w.U64(3).U16(0x0102).U8(2).U64(4).U16(7).U8(8);
    ASSERT_EQ(bytes, w.bytes);
    EXPECT_EQ(bytes.size(), 56u + 100 + 116 + 124 + 140 + 16 + 24 + 22);

    GeneratedQuest read;
    const Network::CBuffer_t rest = GeneratedQuest::Deserialize(read, Network::CBuffer_t(bytes), 4, true);
    EXPECT_EQ(rest.remaining, 0u);
    EXPECT_EQ(read.generatedId, q.generatedId);
    EXPECT_EQ(read.questId, q.questId);
    EXPECT_EQ(read.level, q.level);
    EXPECT_EQ(read.entities, q.entities);
    EXPECT_EQ(read.preQuests, q.preQuests);
    EXPECT_EQ(read.objectIds, q.objectIds);
    EXPECT_EQ(read.links, q.links);
}

TEST(GeneratedQuest, MasksChooseTheEntitiesThatTravel) {
    const GeneratedQuest q = MakeQuest();
    struct Case {
        uint32_t mask;
        std::vector<size_t> picked;
    };
    for (const Case& c : {Case{0xFFFF, {0, 1, 2, 3}}, Case{0x1FFFF, {0, 1, 2, 3}}, Case{0, {}},
                          Case{0x000F, {0, 2, 3}}, Case{0xFF9F, {0, 1, 2, 3}}, Case{0x0010, {1}}}) {
        const std::vector<uint8_t> bytes = Write(q, c.mask, false);
        Wire w;
        w.U64(5).U64(900).U64(12).U64(c.picked.size()).U64(2);
        for (size_t i : c.picked)
            PutEntity(w, q.entities[i]);
        w.U64(3).U64(4).U64(2).U64(3).U16(0x0102).U8(2).U64(4).U16(7).U8(8);
        EXPECT_EQ(bytes, w.bytes) << std::hex << c.mask;
        // The travelling copy's entry point is the same form.
        EXPECT_EQ(q.GetSerializedSize(uint16_t(c.mask)), bytes.size()) << std::hex << c.mask;

        GeneratedQuest read;
        EXPECT_EQ(GeneratedQuest::Deserialize(read, Network::CBuffer_t(bytes), 4, false).remaining, 0u);
        ASSERT_EQ(read.entities.size(), c.picked.size());
        EXPECT_TRUE(read.objectIds.empty());
        EXPECT_EQ(read.links, q.links);
    }
    // An empty quest is a 48-byte body (56 in the full form).
    EXPECT_EQ(Write(GeneratedQuest{}, 0xFFFF, false).size(), 48u);
    EXPECT_EQ(Write(GeneratedQuest{}, 0xFFFF, true).size(), 56u);
}

TEST(GeneratedQuest, EachFormatVersionReadsItsOwnFields) {
    const Entity plain = MakeEntity(0x1, 1);
    const Entity both = MakeEntity(Entity::kExtensionFlag | Entity::kAnchorFlag, 2);
    auto body = [&](bool objectIds, bool links) {
        Wire w;
        w.U64(5).U64(900).U64(12).U64(2).U64(1);
        if (objectIds)
            w.U64(2);
        PutEntity(PutEntity(w, plain), both).U64(3);
        if (objectIds)
            w.U64(5120).U64(5121);
        if (links)
            w.U64(1).U64(3).U16(1).U8(2);
        return w.bytes;
    };
    // Version 0 reads nothing; the record stays as it was.
    GeneratedQuest untouched;
    untouched.level = 44;
    const std::vector<uint8_t> full = body(true, true);
    EXPECT_EQ(GeneratedQuest::Deserialize(untouched, Network::CBuffer_t(full), 0, true).remaining, full.size());
    EXPECT_EQ(untouched.level, 44u);

    // Version 2: no object ids, no links, even in the full form.
    GeneratedQuest v2;
    const std::vector<uint8_t> two = body(false, false);
    EXPECT_EQ(GeneratedQuest::Deserialize(v2, Network::CBuffer_t(two), 2, true).remaining, 0u);
    EXPECT_EQ(v2.entities, (std::vector<Entity>{plain, both}));
    EXPECT_EQ(v2.preQuests, std::vector<uint64_t>{3});
    EXPECT_TRUE(v2.objectIds.empty());

    // Version 3: object ids only in the full form.
    GeneratedQuest v3full, v3short;
    const std::vector<uint8_t> threeFull = body(true, false), threeShort = body(false, false);
    EXPECT_EQ(GeneratedQuest::Deserialize(v3full, Network::CBuffer_t(threeFull), 3, true).remaining, 0u);
    EXPECT_EQ(v3full.objectIds, (std::vector<uint64_t>{5120, 5121}));
    EXPECT_EQ(GeneratedQuest::Deserialize(v3short, Network::CBuffer_t(threeShort), 3, false).remaining, 0u);
    EXPECT_TRUE(v3short.objectIds.empty());
    EXPECT_TRUE(v3short.links.empty());

    // Version 4 and later: the links too.
    for (uint32_t version : {4u, 9u}) {
        GeneratedQuest v4;
        EXPECT_EQ(GeneratedQuest::Deserialize(v4, Network::CBuffer_t(full), version, true).remaining, 0u);
        EXPECT_EQ(v4.links, (std::vector<GeneratedQuestLink>{{2, 1, 3}}));
    }

    // Version 1: the ids, then the first format's entities are stepped over whole.
    GeneratedQuest v1;
    Wire old;
    old.U64(5).U64(900);
    old.bytes.resize(16 + 92 * 2, 0x5A);
    EXPECT_EQ(GeneratedQuest::Deserialize(v1, Network::CBuffer_t(old.bytes), 1, true).remaining, 0u);
    EXPECT_EQ(v1.questId, 900u);
    EXPECT_TRUE(v1.entities.empty());
}

TEST(GeneratedQuest, CountsBeyondTheBytesLeftReserveNothing) {
    const std::vector<uint8_t> good = Write(MakeQuest(), GeneratedQuest::kAllEntities, true);
    struct Case {
        const char* what;
        size_t offset; // of the u64 count replaced
        uint64_t count;
        size_t entities, preQuests; // what the reader keeps
    };
    const size_t links = good.size() - 8 - 22;
    for (const Case& c : {Case{"entities", 24, uint64_t(1) << 60, 0, 0}, Case{"entities", 24, 6, 0, 0},
                          Case{"pre-quests", 32, ~uint64_t(0), 4, 0}, Case{"object ids", 40, 1000, 4, 2},
                          Case{"links", links, 3, 4, 2}}) {
        std::vector<uint8_t> bytes = good;
        Network::WriteU64(Network::Buffer_t(bytes.data() + c.offset, 8), c.count);
        GeneratedQuest read;
        Network::BoundedReader in(bytes);
        GeneratedQuest::Deserialize(read, in, 4, true);
        EXPECT_FALSE(in.Ok()) << c.what;
        EXPECT_EQ(read.entities.size(), c.entities) << c.what;
        EXPECT_EQ(read.preQuests.size(), c.preQuests) << c.what;
        EXPECT_TRUE(read.links.empty()) << c.what;
        EXPECT_EQ(read.questId, 900u) << "what came before stays read";
    }
    // A body cut inside the last entity's optional parts keeps every counted entity and what
    // was read of it; the rest of the record stays at its defaults.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 48 + 100 + 116 + 124 + 100 + 8); // the link count comes last
    GeneratedQuest read;
    Network::BoundedReader in(cut);
    GeneratedQuest::Deserialize(read, in, 4, true);
    EXPECT_FALSE(in.Ok());
    ASSERT_EQ(read.entities.size(), 4u);
    EXPECT_EQ(read.entities[2], MakeEntity(0x4 | Entity::kAnchorFlag, 3));
    EXPECT_EQ(read.entities[3].objective, 4u);
    EXPECT_EQ(read.entities[3].extension[0], 0x11u) << "the first word was there";
    EXPECT_EQ(read.entities[3].extension[1], 0u);
    EXPECT_EQ(read.entities[3].anchor, (std::array<uint64_t, 3>{}));
    EXPECT_TRUE(read.preQuests.empty());
}

} // namespace
