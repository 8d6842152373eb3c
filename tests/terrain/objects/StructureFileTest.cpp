/*
 * Feeds built files to the TerrainObjectStructure constructor and checks what it keeps: the
 * records themselves, the column tops and the column profiles. Files that are cut or damaged must
 * still give a structure, holding the records read before the damage; sizes beyond the limits
 * instead leave it without profiles and unable to generate. Sample supplies the common content,
 * the fixture's Build parses it, and the count helpers sum the nested maps. Expected numbers
 * therefore depend on the exact record sizes that StructureFileBuilder writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "terrain/objects/TerrainObjectStructure.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"
#include "tests/terrain/objects/StructureFileBuilder.h"

namespace {

using B = StructureFileBuilder;

class StructureFile : public ::testing::Test {
protected:
    StructureFile() { (void)TestLogFolder(); }
    std::unique_ptr<TerrainObjectStructure> Build(const std::vector<uint8_t>& bytes, StructureSettings_t s = {}) {
        // The log test searches for this name in the error line, so the two must stay the same.
        s.fileName = "test.strucexp";
        return std::make_unique<TerrainObjectStructure>(std::move(s), std::span<const uint8_t>(bytes));
    }
    // Elements are nested by group, kind and name, so a record dropped as a duplicate is not
    // counted.
    static size_t ElementCount(const TerrainObjectStructure& t) {
        size_t n = 0;
        for (const auto& [group, kinds] : t.elements)
            for (const auto& [kind, names] : kinds) n += names.size();
        return n;
    }
    static size_t BlockCount(const TerrainObjectStructure& t) {
        size_t n = 0;
        for (const auto& [group, buckets] : t.blocks)
            for (const auto& [origin, list] : buckets) n += list.size();
        return n;
    }
    static size_t ModelCount(const TerrainObjectStructure& t) {
        size_t n = 0;
        for (const auto& [group, list] : t.models) n += list.size();
        return n;
    }
    // Declared before host, which refers to it: members are built in this order and destroyed in
    // reverse.
    FakeObjectDefinitions lookups;
    ScopedHost<TerrainObjectDefinitionHost> host{lookups};
};

/// Two elements, three blocks and two models; `version` decides the record layout.
B Sample(uint32_t version) {
    B b;
    b.version = version;
    b.size = {5, 4, 3};
    b.elements = {{{1, 0, 1}, {2, 1, 1}, 1, 6, "box", 7}, {{0, 2, 0}, {1, 1, 1}, 0, 1, "door", 9}};
    // One block lies at x = -1, outside the box, to exercise the rounding of negative coordinates.
    b.blocks = {{0, 0, 0, 0x20000011}, {4, 3, 2, 0x20000011}, {-1, 1, 2, 0xFFFFFFFF}};
    // Item 4 is known to the fake definitions and item 9 is not. The second model sets bit 18 of
    // its flags, so its three extra bytes are written as well.
    b.models = {{1, 0, 1, 1, 4, 0, {}}, {2, 3, 0, 2, 9, 0x40000, {1, 2, 3}}};
    return b;
}

// One row per file, with the counts that must survive. The layouts of versions 1 to 3 have to
// agree, and after a cut in one list the later lists stay empty.
TEST_F(StructureFile, VersionsAndDamageTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        VECTOR3<int64_t> size;
        size_t elements, blocks, models, profiles;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, std::vector<uint8_t> bytes, VECTOR3<int64_t> size, size_t e, size_t b, size_t m) {
        // Four rotations, with a margin of one column on every side: size 5 x 3 gives 4 * 7 * 5 =
        // 140 profiles. A refused header leaves size 0 and still 4 * 2 * 2 = 16.
        cases.push_back({what, std::move(bytes), size, e, b, m, size_t(4 * (size.x + 2) * (size.z + 2))});
    };
    add("version 1", Sample(1).Bytes(), {5, 4, 3}, 2, 3, 2);
    add("version 2", Sample(2).Bytes(), {5, 4, 3}, 2, 3, 2);
    add("version 3", Sample(3).Bytes(), {5, 4, 3}, 2, 3, 2);
    add("version 7 is compressed too", [] { B b = Sample(7); return b.Bytes(); }(), {5, 4, 3}, 2, 3, 2);
    {
        std::vector<uint8_t> bytes = Sample(2).Bytes();
        bytes[0] = 'S';
        add("a foreign magic", bytes, {0, 0, 0}, 0, 0, 0);
        bytes[0] = 's';
        // One byte less than the 60 of a full header. The magic is put back first, so that the
        // length alone is at fault.
        bytes.resize(59);
        add("a short header", bytes, {0, 0, 0}, 0, 0, 0);
    }
    {
        B b = Sample(2);
        std::vector<uint8_t> bytes = b.Header();
        std::vector<uint8_t> body = b.Body();
        body.resize(61 + 3 + 30); // the first element whole, the second cut inside its fixed part
        bytes.insert(bytes.end(), body.begin(), body.end());
        add("the element list cut", bytes, {5, 4, 3}, 1, 0, 0);
    }
    {
        B b = Sample(2);
        b.blockCount = 1000000; // more than the file holds: the list just runs out
        b.modelCount = 0;
        b.models.clear();
        std::vector<uint8_t> bytes = b.Bytes();
        // With no models the file ends in the block list. The last record keeps 18 of its 28 bytes
        // and is dropped, which leaves two.
        bytes.resize(bytes.size() - 10);
        add("the block list cut", bytes, {5, 4, 3}, 2, 2, 0);
    }
    {
        B b = Sample(2);
        std::vector<uint8_t> bytes = b.Bytes();
        // The second model takes 40 + 8 + 3 = 51 bytes. Cutting 20 leaves 31, which ends inside
        // its fixed part.
        bytes.resize(bytes.size() - 20); // the second model record is cut
        add("the model list cut", bytes, {5, 4, 3}, 2, 3, 1);
    }
    {
        B b = Sample(2);
        // Far beyond the data but still positive as a signed number, so the length has to be
        // compared with what remains, not just tested for its sign.
        b.elements[1].nameLength = uint64_t(1) << 62; // runs past everything that remains
        add("a name longer than the file", b.Bytes(), {5, 4, 3}, 1, 0, 0);
    }
    {
        B b = Sample(3);
        std::vector<uint8_t> bytes = b.Bytes();
        // The LZMA stream starts at 60 with a 13 byte header of its own, so offset 20 hits the
        // coded data and not the declared size.
        bytes[60 + 20] ^= 0xFF; // damage the compressed stream
        bytes.resize(bytes.size() - 3);
        add("a failing LZMA body", bytes, {5, 4, 3}, 0, 0, 0);
    }
    {
        B b = Sample(3);
        std::vector<uint8_t> bytes = b.Bytes();
        // The uncompressed size is the little-endian number in bytes 5 to 12 of the LZMA header.
        // 0x40 in its fifth byte is 0x40 << 32 = 2^38. The reader has to give up on the body and
        // keep the size from the file header.
        for (int i = 0; i < 8; ++i) bytes[60 + 5 + i] = i == 4 ? 0x40 : 0; // 256 GiB declared
        add("an oversize declared body", bytes, {5, 4, 3}, 0, 0, 0);
    }
    for (const Case& c : cases) {
        const auto t = Build(c.bytes);
        EXPECT_EQ(t->size, c.size) << c.what;
        EXPECT_EQ(ElementCount(*t), c.elements) << c.what;
        EXPECT_EQ(BlockCount(*t), c.blocks) << c.what;
        EXPECT_EQ(ModelCount(*t), c.models) << c.what;
        EXPECT_EQ(t->columnProfiles.size(), c.profiles) << c.what;
        EXPECT_TRUE(t->HasProfiles()) << c.what;
    }
}

// Reads the same records in the three layouts and checks which one wins when two collide. Elements
// collide by kind and name, models by position and index.
TEST_F(StructureFile, RecordContents) {
    for (uint32_t version : {1u, 2u, 3u}) {
        B b = Sample(version);
        b.elements.push_back({{9, 9, 9}, {1, 1, 1}, 1, 6, "box", 0}); // same kind and name: the first wins
        b.elements.push_back({{0, 0, 0}, {1, 1, 1}, 2, 5, "box", 3}); // same name, another kind: kept
        // The explicit length 5 keeps the zero byte and what follows it; a plain literal would
        // already stop at "ab" and test nothing.
        b.elements.push_back({{0, 0, 0}, {1, 1, 1}, 0, 6, std::string("ab\0cd", 5), 0});
        b.models.push_back({1, 0, 1, 1, 5, 0, {}}); // same position: the first wins
        const auto t = Build(b.Bytes());
        const auto& group = t->elements.at("");
        const StructureElement& box = group.at(1).at("box");
        EXPECT_EQ(box.position, (VECTOR3<int64_t>{1, 0, 1})) << version;
        // Version 1 does not store the value, so it reads as 0 there.
        EXPECT_EQ(box.value, version == 1 ? 0u : 7u) << version;
        EXPECT_EQ(group.at(2).at("box").Face(), 5) << version;
        EXPECT_EQ(group.at(0).count("ab"), 1u) << "a name ends at its first zero byte";
        EXPECT_EQ(group.at(0).at("door").Face(), 1);

        const auto& buckets = t->blocks.at("");
        ASSERT_EQ(buckets.count({-16, 0}), 1u) << "x = -1 lies in the bucket of -16";
        // Blocks are kept relative to their 16 x 16 bucket in the order x, z, y: the block at (-1,
        // 1, 2) becomes 15, 2, 1, since -1 - (-16) = 15.
        EXPECT_EQ(buckets.at({-16, 0})[0], (StructureBlock{15, 2, 1, 0xFFFFFFFF}));
        EXPECT_EQ(buckets.at({0, 0}), (std::vector<StructureBlock>{{0, 0, 0, 0x20000011}, {4, 2, 3, 0x20000011}}));
        EXPECT_TRUE(t->columnTops.empty()) << "only with UseStructureHeight";

        const auto& models = t->models.at("");
        // The key order is x, z, y, index, unlike the record's x, index, y, z.
        const StructureModel& first = models.at({1, 1, 1, 0});
        EXPECT_EQ(first.itemId, 4u) << "the first model at a position wins";
        EXPECT_TRUE(first.item) << "item 4 exists";
        EXPECT_FALSE(first.model) << "its model file does not load";
        const StructureModel& second = models.at({2, 2, 0, 3});
        EXPECT_FALSE(second.item) << "item 9 does not exist, the record stays";
        EXPECT_EQ(second.data, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST_F(StructureFile, ExtraDataAndColumnTops) {
    // Version 2 leaves the body uncompressed, so the declared lengths are measured against exactly
    // these bytes. The short record must come last, or the bytes of a following one would fill its
    // data.
    B b = Sample(2);
    b.models = {{0, 0, 0, 0, 0, 0x40000, {}, uint64_t(1) << 40}, // longer than the body: no data, reading goes on
                {1, 0, 0, 0, 0, 0x40000, {5}, 4}};             // 4 declared, 1 present: the rest stays 0
    StructureSettings_t s;
    s.UseStructureHeight = true;
    const auto t = Build(b.Bytes(), s);
    const auto& models = t->models.at("");
    ASSERT_EQ(models.size(), 2u);
    EXPECT_TRUE(models.at({0, 0, 0, 0}).data.empty());
    EXPECT_EQ(models.at({1, 0, 0, 0}).data, (std::vector<uint8_t>{5, 0, 0, 0}));
    const auto& tops = t->columnTops.at("");
    // Tops are keyed by the structure's own x and z, not by bucket, and hold the highest y of the
    // column. The entry at x = -1 counts although its value is 0xFFFFFFFF.
    EXPECT_EQ(tops.at({0, 0}), 0);
    EXPECT_EQ(tops.at({4, 2}), 3);
    EXPECT_EQ(tops.at({-1, 2}), 1);
}

// One size just past the upper limit, one negative and one huge enough to overflow a product.
// Unlike a damaged header, which still yields profiles, these leave none, and TryGenerate has to
// refuse without them.
TEST_F(StructureFile, SizesOutsideTheLimitsAreRefused) {
    for (VECTOR3<int64_t> size : {VECTOR3<int64_t>{4097, 1, 1}, {1, -1, 1}, {1, 1, int64_t(1) << 62}}) {
        // Created before Build, because the refusal is logged while the structure is being
        // constructed.
        LogWatch log(LOGFILE_STARTUP);
        B b;
        b.version = 2;
        b.size = size;
        const auto t = Build(b.Bytes());
        EXPECT_FALSE(t->HasProfiles());
        EXPECT_NE(log.Lines().find("[ERROR]: Structure file \"test.strucexp\""), std::string::npos);
        TerrainObject::TryGenerateArgs_t args;
        std::vector<TerrainObjectGenerateInfo> out;
        EXPECT_FALSE(t->TryGenerate(args, out));
        EXPECT_TRUE(out.empty());
    }
}

// The structure file's tool peer: the body compressed by the reference encoder reads the same.
TEST_F(StructureFile, ReferenceEncoderBody) {
    TempFolder folder;
    B b = Sample(3);
    const std::vector<uint8_t> body = b.Body();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the encoder reads the file.
    std::ofstream(folder.Path("body"), std::ios::binary).write(reinterpret_cast<const char*>(body.data()), body.size());
    // Needs lzma_alone on the search path; without it the shell returns a non-zero status and the
    // test stops here.
    ASSERT_EQ(std::system(("lzma_alone e '" + folder.Path("body") + "' '" + folder.Path("body.lzma") + "' >/dev/null 2>&1").c_str()), 0);
    std::ifstream in(folder.Path("body.lzma"), std::ios::binary);
    std::vector<uint8_t> bytes = b.Header();
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto t = Build(bytes);
    EXPECT_EQ(ElementCount(*t), 2u);
    EXPECT_EQ(BlockCount(*t), 3u);
    EXPECT_EQ(ModelCount(*t), 2u);
}

// Checks single columns of the precomputed profiles in the four rotations, including columns one
// step outside the footprint.
TEST_F(StructureFile, ColumnProfiles) {
    B b;
    b.version = 2;
    b.size = {4, 3, 3};
    b.elements = {{{0, 0, 0}, {4, 3, 3}, 1, 6, "all"},
                  {{0, 0, 0}, {1, 2, 1}, 6, 6, "contact", 1},
                  {{3, 1, 1}, {1, 2, 1}, 7, 1, "door"},
                  {{1, 0, 1}, {2, 1, 1}, 5, 6, "pillars"}};
    const auto t = Build(b.Bytes());
    ASSERT_TRUE(t->hasFoundations);
    using P = StructureColumnProfile;
    struct Case {
        uint32_t r;
        int64_t x, z;
        P want;
    };
    // The later rows are the contact column (0, 0) and the column (4, 1) before the door, turned.
    // For r = 1 a column (x, z) goes to (z, 4 - 1 - x), so they land on (0, 3) and (1, -1). A
    // change to the rotation must move the profiles with it.
    for (const Case& c : std::initializer_list<Case>{
             {0, 0, 0, {1, 2, 0, 1, 1}},
             {0, 1, 1, {INT32_MIN, 0, 1, 0, 1}},
             {0, 4, 1, {INT32_MIN, 1, 0, 1, 0}}, // in front of the door
             {0, -1, -1, {INT32_MIN, INT32_MAX, 0, 0, 0}},
             {1, 0, 3, {1, 2, 0, 1, 1}},
             {1, 1, -1, {INT32_MIN, 1, 0, 1, 0}},
             {2, 3, 2, {1, 2, 0, 1, 1}},
             {2, -1, 1, {INT32_MIN, 1, 0, 1, 0}},
             {3, 2, 0, {1, 2, 0, 1, 1}},
             {3, 1, 4, {INT32_MIN, 1, 0, 1, 0}},
         })
        EXPECT_EQ(t->Profile(c.r, c.x, c.z), c.want) << c.r << " " << c.x << " " << c.z;

    B open;
    open.version = 2;
    open.size = {2, 2, 2};
    // Face 4 looks along -z, so the columns in front of the gate are those at z = -1.
    open.elements = {{{0, 0, 0}, {2, 1, 1}, 7, 4, "gate"}};
    const auto noBounds = Build(open.Bytes());
    EXPECT_EQ(noBounds->Profile(0, 0, -1), (P{INT32_MIN, 0, 0, 1, 0})) << "only the columns before the opening";
    EXPECT_EQ(noBounds->Profile(0, 0, 0), (P{})) << "without bounds the inside is unconstrained";
}

} // namespace
