/*
 * Pins down the byte layout of the files kept beside a big chunk: objects with caves, points of
 * interest, paths and quests. The tests compare encoder output with bytes put together by hand,
 * decode it again, and feed the decoders older versions and damaged data. A decoder's result tells
 * apart a file that is absent, one read in part and one read completely, and for objects it also
 * gives the stage the file stands for. Since the encoders write the newest version, older ones are
 * built field by field. The expected bytes are the stored format, so changing one of them means
 * that existing files read differently.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/ByteWriter.h"
#include "core/Compression.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

using Key = Terrain::ChunkKey_t;
using Bytes = std::vector<uint8_t>;
namespace Files = BigChunkSideFiles;

constexpr int64_t kFilePlanetCells = 16384;

// Takes ints so that byte lists can be written without a cast on each value; every value must fit
// in 0 to 255.
Bytes Hex(std::initializer_list<int> values) { return Bytes(values.begin(), values.end()); }

/// Big-endian fields appended one after the other.
struct Build {
    // Must come before the writer, which is bound to it on construction.
    Bytes bytes;
    Network::ByteWriter out{bytes};
    // The argument's type sets the number of bytes written, which is why callers cast each
    // literal: uint32_t(2) gives 00 00 00 02, uint16_t(2) only 00 02. Returning the object itself
    // lets fields be chained in file order.
    template <class T> Build& operator()(T v) {
        out.Put(v);
        return *this;
    }
};

// Size and instance word get values that differ from each other and from the id, so that fields
// read in the wrong order show up in a comparison.
TerrainObjectGenerateInfo Object(int64_t x, int64_t y, int64_t z, uint64_t id, uint32_t flags = 0, Bytes extra = {}) {
    TerrainObjectGenerateInfo o;
    o.position = {x, y, z};
    o.size = {2, 3, 4};
    o.objectId = id;
    o.instanceWord = id * 3;
    o.flags = flags;
    o.extraData = std::move(extra);
    return o;
}

struct SideFiles : ::testing::Test {
    TempFolder folder;
    TestPlanet planet{kFilePlanetCells, folder.Path("")};
    std::string Path(const char* name) { return folder.Path(name); }
    void Put(const std::string& path, const Bytes& bytes) {
        // Replaces what the file held. The stream is a temporary, so it is closed and its bytes
        // are written out by the end of this statement, before a test reads the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Bytes Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(SideFiles, ObjectsVersion4GoldenBytesAndRoundTrip) {
    // The key is in units, two cells each, so the big chunk starts at cell (1024, -1024). The
    // first object is therefore stored at (5, 70, 6) and the second at (6, 1, 24), with y left
    // absolute.
    const Key origin{512, -512};
    std::vector<TerrainObjectGenerateInfo> objects{Object(1024 + 5, 70, -1024 + 6, 0x0102030405060708, 0x12, {0xAA, 0xBB}),
                                                   Object(1030, 1, -1000, 9, 0x2000000 /* bit 25 without extra data */)};
    CaveGroup group;
    group.segments.push_back({-64, 128, 2, 0, 0x40000000, 1, 2, 3});
    Bytes file;
    ASSERT_TRUE(Files::EncodeObjects(planet, origin, objects, std::span(&group, 1), 2, file));
    ASSERT_GE(file.size(), 24u);
    // The 24-byte header stays uncompressed: version 4, the object count 2, the cave count 1 and
    // the flag word 2 that was passed in. Only what follows it is LZMA.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 24),
              Hex({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}));
    Bytes body;
    ASSERT_TRUE(DecompressLZMA(std::span(file).subspan(24), body));
    // An object record takes 32 bytes: position, id, instance word, size, flags. A 64-bit length
    // and the extra bytes follow only if bit 25 is set, so the second object is followed at once
    // by the cave segment. There the 32-bit word comes first, and the segment's fourth value, 0,
    // is not stored.
    const Bytes want = Build()(int16_t(5))(int16_t(70))(int16_t(6))(uint64_t(0x0102030405060708))(uint64_t(0x0102030405060708 * 3))
                           (int16_t(2))(int16_t(3))(int16_t(4))(uint32_t(0x2000012))(uint64_t(2))(uint8_t(0xAA))(uint8_t(0xBB))
                           (int16_t(6))(int16_t(1))(int16_t(24))(uint64_t(9))(uint64_t(27))(int16_t(2))(int16_t(3))(int16_t(4))
                           (uint32_t(0))
                           (uint32_t(0x40000000))(int64_t(-64))(int64_t(128))(uint8_t(2))(uint8_t(1))(uint8_t(2))(uint8_t(3))
                           .bytes;
    EXPECT_EQ(body, want);

    const Files::ObjectsRead_t read = Files::DecodeObjects(planet, origin, file);
    ASSERT_TRUE(read.complete);
    // The encoder sets bit 25 in the bytes and not in the caller's object, so the expectation has
    // to be adjusted before the comparison.
    objects[0].flags |= TerrainObjectGenerateInfo::kExtraDataFlag; // read as stored
    objects[1].flags = 0; // written without bit 25: it had no extra data
    EXPECT_EQ(read.objects, objects);
    EXPECT_EQ(read.flaggedObjects, 1u);
    ASSERT_EQ(read.caves.size(), 1u);
    EXPECT_EQ(read.caves[0].referenced, 0);
    EXPECT_EQ(read.caves[0].segments[0].x, -64);
    EXPECT_EQ(read.StandsForStage(), 3u);
}

TEST_F(SideFiles, ObjectsStageByVersionAndHeaderFlags) {
    struct Case {
        uint32_t version, flags, stage;
    };
    // Flag value 2 means stage 3 and wins over value 1, which means stage 4, so 3 gives stage 3.
    // With neither set the file stands for stage 5. Version 1 has no flag word and so gives 5, and
    // version 9 is read with the layout of version 4.
    for (const Case& c : std::initializer_list<Case>{{4, 0, 5}, {4, 1, 4}, {4, 2, 3}, {4, 3, 3}, {3, 1, 4}, {2, 2, 3},
                                                     {1, 0, 5}, {9, 0, 5}}) {
        Build b;
        b(c.version)(uint64_t(0))(uint64_t(0));
        if (c.version >= 2)
            b(c.flags);
        Bytes file = b.bytes;
        // From version 4 on the body is compressed, so even a file without objects needs a valid
        // block holding zero bytes.
        if (c.version >= 4) {
            Bytes block;
            ASSERT_TRUE(CompressLZMA({}, block));
            file.insert(file.end(), block.begin(), block.end());
        }
        EXPECT_EQ(Files::DecodeObjects(planet, {0, 0}, file).StandsForStage(), c.stage) << c.version << " " << c.flags;
    }
}

TEST_F(SideFiles, OlderObjectVersionsRead) {
    const Key origin{512, 512};
    // Version 1 and 2: 68-byte records with absolute 64-bit cells, no extra data, not counted.
    for (uint32_t version : {1u, 2u}) {
        Build b;
        b(version)(uint64_t(1))(uint64_t(0));
        // The flag word came with version 2; the 1 written here is what makes the stage 4 instead
        // of 5 below.
        if (version == 2)
            b(uint32_t(1));
        b(int64_t(1100))(int64_t(40))(int64_t(1200))(uint64_t(7))(uint64_t(8))(int64_t(1))(int64_t(2))(int64_t(3))(uint32_t(0x10));
        const Files::ObjectsRead_t read = Files::DecodeObjects(planet, origin, b.bytes);
        ASSERT_TRUE(read.complete) << version;
        ASSERT_EQ(read.objects.size(), 1u);
        // The big chunk starts at cell 1024. Had the stored 1100 been taken as an offset, the
        // position would come out as 2124.
        EXPECT_EQ(read.objects[0].position, (VECTOR3<int64_t>{1100, 40, 1200}));
        EXPECT_EQ(read.objects[0].size, (VECTOR3<int64_t>{1, 2, 3}));
        EXPECT_EQ(read.objects[0].instanceWord, 8u);
        EXPECT_EQ(read.flaggedObjects, 0u);
        EXPECT_EQ(read.StandsForStage(), version == 1 ? 5u : 4u);
    }
    // Version 3: compact records, plain body.
    Build b;
    b(uint32_t(3))(uint64_t(1))(uint64_t(0))(uint32_t(0));
    // Offsets are signed and relative to cell 1024, so -2 gives 1022 and 3 gives 1027. Bit 25 in
    // the flags announces the 64-bit length and the single extra byte.
    b(int16_t(-2))(int16_t(9))(int16_t(3))(uint64_t(5))(uint64_t(6))(int16_t(1))(int16_t(1))(int16_t(1))(uint32_t(0x2000010))
        (uint64_t(1))(uint8_t(0x7F));
    const Files::ObjectsRead_t read = Files::DecodeObjects(planet, origin, b.bytes);
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(read.objects[0].position, (VECTOR3<int64_t>{1022, 9, 1027}));
    EXPECT_EQ(read.objects[0].extraData, Bytes{0x7F});
    EXPECT_EQ(read.flaggedObjects, 1u);
}

TEST_F(SideFiles, ObjectsAcrossTheSeamKeepTheirPlace) {
    // Big chunk at x 0: an object a few cells west of the seam is stored at a small negative
    // offset and comes back at the same wrapped cell; one too far away is left out.
    const Key origin{0, 1024};
    // With the big chunk at cell (0, 2048), x 16374 is stored as -10, the short way over the seam.
    // The second object is 40000 cells away in z, beyond the 32767 that a signed 16-bit offset can
    // hold.
    std::vector<TerrainObjectGenerateInfo> objects{Object(kFilePlanetCells - 10, 50, 2050, 1), Object(20, 50, 2048 + 40000, 2)};
    Bytes file;
    // The log text is cumulative, so its length is noted first and only what was added after it is
    // searched.
    const std::string before = TestErrorLogText();
    ASSERT_TRUE(Files::EncodeObjects(planet, origin, objects, {}, 0, file));
    // Each object left out is named on a warning line of its own; the stored one is not.
    const std::string leftOut = TestErrorLogText().substr(before.size());
    EXPECT_NE(leftOut.find("[WARNING]: The object 2 at (20, 50, 42048) of the big chunk x_0_z_2.bigchunk lies too far "
                           "from it to be stored and is left out."),
              std::string::npos)
        << leftOut;
    EXPECT_EQ(leftOut.find("The object 1 "), std::string::npos) << leftOut;
    const Files::ObjectsRead_t read = Files::DecodeObjects(planet, origin, file);
    // A complete read also shows that the header counts the objects stored and not the objects
    // passed in; a count of 2 would leave the reader short of a record.
    ASSERT_TRUE(read.complete);
    ASSERT_EQ(read.objects.size(), 1u) << "an object beyond 16 bits is left out, not wrapped";
    EXPECT_EQ(read.objects[0].position, objects[0].position);

    // Sizes beyond 3072 cells are stored at 3072, each such object named once; one exactly at
    // the limit is stored as it is, without a line.
    std::vector<TerrainObjectGenerateInfo> large{Object(10, 50, 2050, 3), Object(12, 50, 2050, 4), Object(14, 50, 2050, 5)};
    // Each axis is limited by itself and keeps its sign: 100000 becomes 3072, -100000 becomes
    // -3072, and the 5 between them stays.
    large[0].size = {100000, 5, -100000};
    large[1].size = {3072, -3072, 3072};
    large[2].size = {1, 3073, 1};
    const std::string beforeHuge = TestErrorLogText();
    // The output vector still holds the file from before. The encoder must replace it, since with
    // the old bytes in front the decoder would find one object and not three.
    ASSERT_TRUE(Files::EncodeObjects(planet, origin, large, {}, 0, file));
    const Files::ObjectsRead_t sized = Files::DecodeObjects(planet, origin, file);
    ASSERT_EQ(sized.objects.size(), 3u);
    EXPECT_EQ(sized.objects[0].size, (VECTOR3<int64_t>{3072, 5, -3072}));
    EXPECT_EQ(sized.objects[1].size, (VECTOR3<int64_t>{3072, -3072, 3072}));
    EXPECT_EQ(sized.objects[2].size, (VECTOR3<int64_t>{1, 3072, 1}));
    const std::string clamped = TestErrorLogText().substr(beforeHuge.size());
    EXPECT_NE(clamped.find("[WARNING]: The object 3 at (10, 50, 2050) of the big chunk x_0_z_2.bigchunk of size "
                           "(100000, 5, -100000) is larger than 3072 cells and is stored at that size."),
              std::string::npos)
        << clamped;
    EXPECT_NE(clamped.find("The object 5 at (14, 50, 2050) of the big chunk x_0_z_2.bigchunk of size (1, 3073, 1) is "
                           "larger than 3072 cells"),
              std::string::npos)
        << clamped;
    // The trailing space keeps the search from matching a longer number that begins with 4.
    EXPECT_EQ(clamped.find("The object 4 "), std::string::npos) << clamped;
}

TEST_F(SideFiles, DamagedObjectsGiveWhatWasReadAndNoStage) {
    const Key origin{0, 0};
    std::vector<TerrainObjectGenerateInfo> objects{Object(1, 2, 3, 1), Object(4, 5, 6, 2, 0, {1, 2, 3})};
    Bytes good;
    ASSERT_TRUE(Files::EncodeObjects(planet, origin, objects, {}, 0, good));
    // Versions 3 and 4 share the same body, compressed only in version 4, so the unpacked bytes
    // can serve as a plain version-3 body below.
    Bytes body;
    ASSERT_TRUE(DecompressLZMA(std::span(good).subspan(24), body));

    // Plain version-3 files cut at a record boundary and inside a record.
    Build head;
    head(uint32_t(3))(uint64_t(2))(uint64_t(0))(uint32_t(0));
    struct Case {
        size_t bodyBytes, objectsRead;
    };
    // The first record takes 32 bytes, the second 32 + 8 + 3 = 43, in all 75. A cut at 20 is
    // inside the first; cuts at 32, 60 and 74 leave the first whole and the second missing or
    // partial, and a partial object is not kept.
    for (const Case& c : std::initializer_list<Case>{{0, 0}, {32, 1}, {20, 0}, {60, 1}, {body.size() - 1, 1}}) {
        Bytes file = head.bytes;
        file.insert(file.end(), body.begin(), body.begin() + ptrdiff_t(c.bodyBytes));
        const Files::ObjectsRead_t read = Files::DecodeObjects(planet, origin, file);
        EXPECT_TRUE(read.present);
        EXPECT_FALSE(read.complete) << c.bodyBytes;
        EXPECT_EQ(read.objects.size(), c.objectsRead) << c.bodyBytes;
        // An incomplete file stands for stage 0 even though its header flags alone would give 5.
        EXPECT_EQ(read.StandsForStage(), 0u);
    }

    // Damaged LZMA, a block declaring more than the cap, and counts no file can hold.
    Bytes damaged = good;
    // Skips the 24-byte file header and the 13-byte LZMA header, so that the declared size stays
    // believable and only the compressed data is wrong.
    for (size_t i = 24 + 13; i < damaged.size(); ++i)
        damaged[i] ^= 0x5A;
    EXPECT_FALSE(Files::DecodeObjects(planet, origin, damaged).complete);
    Bytes capped = good;
    // The LZMA header has 5 bytes of properties and then the size in little-endian order. Its
    // fourth byte counts 2^24 each, so 0x10 declares 2^28 bytes.
    capped[24 + 5 + 3] = 0x10; // declared size 2^28 + ...
    EXPECT_FALSE(Files::DecodeObjects(planet, origin, capped).complete);
    Build huge;
    // The counts must be held against the bytes present before memory is reserved. Multiplying is
    // not enough: 2^60 records of 32 bytes are 2^65, which wraps to 0 in 64 bits.
    huge(uint32_t(3))(uint64_t(1) << 60)(uint64_t(1) << 60)(uint32_t(0))(uint64_t(0));
    const Files::ObjectsRead_t read = Files::DecodeObjects(planet, origin, huge.bytes);
    EXPECT_FALSE(read.complete);
    EXPECT_TRUE(read.objects.empty());
    Build hugeExtra;
    hugeExtra(uint32_t(3))(uint64_t(1))(uint64_t(0))(uint32_t(0));
    // The record itself is whole, but its extra data claims 2^62 bytes and nothing follows the
    // length.
    hugeExtra(int16_t(0))(int16_t(0))(int16_t(0))(uint64_t(1))(uint64_t(1))(int16_t(1))(int16_t(1))(int16_t(1))(uint32_t(0x2000000))
        (uint64_t(1) << 62);
    EXPECT_FALSE(Files::DecodeObjects(planet, origin, hugeExtra.bytes).complete);

    // Shorter than the header: absent.
    EXPECT_FALSE(Files::DecodeObjects(planet, origin, Hex({0, 0, 0, 4, 0, 0})).present);
}

TEST_F(SideFiles, PoIGoldenBytesAndVersion1) {
    // The id is above 32 bits, so storing or reading it in a narrower field would lose its upper
    // half.
    const std::vector<BigChunkPoI> pois{{{-1, 2, 3}, 0x100000001, 4, 5}};
    Bytes file;
    ASSERT_TRUE(Files::EncodePoIs(pois, file));
    EXPECT_EQ(file, Build()(uint32_t(2))(uint64_t(1))(int64_t(-1))(int64_t(2))(int64_t(3))(uint64_t(0x100000001))(uint64_t(4))
                        (uint64_t(5)).bytes);
    const Files::PoIRead_t read = Files::DecodePoIs(file);
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.pois, pois);

    // A version 1 record ends after the id and takes 32 bytes instead of 48; the two values it
    // lacks are read as 0.
    const Bytes v1 = Build()(uint32_t(1))(uint64_t(1))(int64_t(7))(int64_t(8))(int64_t(9))(uint64_t(10)).bytes;
    const Files::PoIRead_t old = Files::DecodePoIs(v1);
    ASSERT_TRUE(old.complete);
    EXPECT_EQ(old.pois, (std::vector<BigChunkPoI>{{{7, 8, 9}, 10, 0, 0}}));

    Bytes cut = file;
    // One byte short, the only record is dropped whole instead of being kept with a damaged last
    // field.
    cut.pop_back();
    EXPECT_FALSE(Files::DecodePoIs(cut).complete);
    EXPECT_TRUE(Files::DecodePoIs(cut).pois.empty());
    EXPECT_FALSE(Files::DecodePoIs(Build()(uint32_t(2))(~uint64_t(0)).bytes).complete);
}

TEST_F(SideFiles, PathsGoldenBytesAndDamage) {
    // The second path is empty on purpose: it is stored as a point count of 0 and must come back
    // as a path, not vanish.
    const std::vector<BigChunkPath> paths{{{{1, 2, 3}, 4}, {{5, 6, 7}, 8}}, {}};
    Bytes file;
    ASSERT_TRUE(Files::EncodePaths(paths, file));
    EXPECT_EQ(file, Build()(uint32_t(1))(uint64_t(2))(uint64_t(2))(int64_t(1))(int64_t(2))(int64_t(3))(uint64_t(4))(int64_t(5))
                        (int64_t(6))(int64_t(7))(uint64_t(8))(uint64_t(0)).bytes);
    EXPECT_EQ(Files::DecodePaths(file).paths, paths);
    // Takes away the 8-byte count of the empty path and one byte of the first path's last point,
    // so no path is left whole.
    Bytes cut(file.begin(), file.end() - 9);
    const Files::PathsRead_t read = Files::DecodePaths(cut);
    EXPECT_FALSE(read.complete);
    EXPECT_TRUE(read.paths.empty()) << "a path cut inside is not kept";
    // 2^58 points of 32 bytes each would need 2^63 bytes, far more than the file has, so the count
    // has to be refused before it is used to reserve memory.
    EXPECT_FALSE(Files::DecodePaths(Build()(uint32_t(1))(uint64_t(1))(uint64_t(1) << 58).bytes).complete);
}

TEST_F(SideFiles, FilesBehindBackupAndEmptyFilesAreAbsent) {
    const std::string path = Path("x_0_z_0.bigchunk.poi");
    const std::vector<BigChunkPoI> first{{{1, 1, 1}, 1, 0, 0}}, second{{{2, 2, 2}, 2, 0, 0}};
    EXPECT_FALSE(Files::Exists(path, Files::kPoIHeaderBytes));
    EXPECT_FALSE(Files::ReadPoIs(path).present);
    ASSERT_TRUE(Files::WritePoIs(first, path));
    EXPECT_TRUE(Files::Exists(path, Files::kPoIHeaderBytes));
    EXPECT_EQ(Files::ReadPoIs(path).pois, first);

    // An interrupted write: the new file half there, the previous one waiting as ".backup".
    Bytes previous = Get(path);
    Bytes partial;
    ASSERT_TRUE(Files::EncodePoIs(second, partial));
    // Leaves the 12-byte header, which still promises one record, and 8 of that record's 48 bytes.
    partial.resize(20);
    Put(path, partial);
    Put(path + ".backup", previous);
    EXPECT_EQ(Files::ReadPoIs(path).pois, first) << "the backup replaces the file on the next read";

    // A failed first write leaves an empty file: absent, also to the existence test.
    Put(path, {});
    EXPECT_FALSE(Files::Exists(path, Files::kPoIHeaderBytes));
    EXPECT_FALSE(Files::ReadPoIs(path).present);

    // A write that cannot happen (its folder is missing) reports false.
    EXPECT_FALSE(Files::WritePoIs(first, Path("missing/x_0_z_0.bigchunk.poi")));
}

} // namespace

namespace {

/// An entry as a reader makes it: the stack with the definition the item registry has.
BigChunkQuestEntry QuestEntry(uint64_t value, uint64_t id, uint16_t count, uint16_t flags) {
    // The stack takes flags before count, the reverse of this helper's parameters. The definition
    // is looked up at this moment, so a test that needs one has to load its items before calling.
    return {value, InventoryItem_t(id, {}, flags, count, ItemManager::GetItem(id))};
}

// Fills just the fields that every version stores. Values B to G keep their defaults until a test
// sets them.
BigChunkQuestRecord QuestRecord(uint64_t quest, uint64_t hub, uint8_t kind) {
    BigChunkQuestRecord r;
    r.position = {1, -2, 3};
    r.questId = quest;
    r.extent = {4, 5, 6};
    r.valueA = 7;
    r.kind = kind;
    r.hubId = hub;
    return r;
}

/// The fixed part of a quest record as `version` stores it (values B to G as given).
void PutRecord(Build& b, uint32_t version, const BigChunkQuestRecord& r, uint64_t groups) {
    // The members are written with their own types, so changing a member's width would also change
    // the bytes these tests expect.
    b(r.position.x)(r.position.y)(r.position.z)(r.questId)(r.extent[0])(r.extent[1])(r.extent[2])(r.valueA)(r.kind)(r.hubId);
    if (version >= 2)
        b(r.valueB);
    if (version >= 4)
        b(r.valueC);
    if (version >= 5)
        b(r.valueD);
    // Before version 8, values E and F are stored with the hub and are not part of the record. The
    // group count tells how much of the record's entry data follows the fixed part.
    if (version >= 8) {
        for (uint64_t e : r.valueE)
            b(e);
        b(r.valueF)(groups);
    }
    if (version >= 12)
        b(uint64_t(0x3FF8000000000000)); // 1.5
}

TEST_F(SideFiles, QuestsVersion13GoldenBytesAndRoundTrip) {
    BigChunkQuestRecord record = QuestRecord(11, 21, 1);
    record.valueB = 2;
    record.valueC = 3;
    record.valueD = 4;
    record.valueE = {5, 6, 7, 8, 9, 10};
    record.valueF = 11;
    // Has to stay 1.5, because the helper that builds the expected record writes the bits of that
    // number whatever this field holds.
    record.valueG = 1.5;
    record.entries[3] = {QuestEntry(12, 13, 14, 15)};
    std::unordered_map<uint64_t, BigChunkQuestHub> hubs;
    hubs[21].id = 21;
    hubs[21].values = {1, 2, 3};
    // The second half of the key is given as an unsigned -1 but stored as a signed 16-bit -1, so
    // both spellings must name the same entry.
    hubs[21].entries[{11, uint16_t(-1)}] = {0x22, "Ab"};
    hubs[5].id = 5;
    const BigChunkHubPlacement placement{{{7, {{1, 2, 3, "xy"}}}}, {{1, 2, 3, 4, 5, 6}}};
    Bytes file;
    ASSERT_TRUE(Files::EncodeQuests(std::span(&record, 1), hubs, std::span(&placement, 1), file));
    // The header is 28 bytes, version 13 and the counts of records, hubs and placements, and stays
    // uncompressed before the LZMA body.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 28), Build()(uint32_t(13))(uint64_t(1))(uint64_t(2))(uint64_t(1)).bytes);
    Bytes body;
    ASSERT_TRUE(DecompressLZMA(std::span(file).subspan(28), body));
    Build want;
    PutRecord(want, 13, record, 1);
    // One entry under key 3: the entry count, the key, then value, item id, stack count and flags.
    want(uint64_t(1))(uint16_t(3))(uint64_t(12))(uint64_t(13))(uint16_t(14))(uint16_t(15));
    // The hubs come from an unordered map, whose order is not fixed. Sorting by id gives the same
    // bytes each time, so hub 5 precedes hub 21 although it was added later.
    want(uint64_t(5))(uint64_t(0))(uint64_t(0))(uint64_t(0))(uint64_t(0)); // hubs in ascending id
    want(uint64_t(21))(uint64_t(1))(uint64_t(1))(uint64_t(2))(uint64_t(3))(uint64_t(11))(int16_t(-1))(uint16_t(0x22))(uint16_t(2))
        (uint8_t('A'))(uint8_t('b'));
    // A placement starts with the lengths of both its lists, here 1 and 1, and only then come
    // their contents. Its names have a 64-bit length, unlike the 16-bit length of the names in a
    // hub.
    want(uint64_t(1))(uint64_t(1))(uint64_t(7))(uint64_t(1))(uint8_t(1))(uint64_t(2))(uint64_t(3))(uint64_t(2))(uint8_t('x'))
        (uint8_t('y'));
    for (int64_t v : {1, 2, 3, 4, 5, 6})
        want(v);
    EXPECT_EQ(body, want.bytes);

    const Files::QuestsRead_t read = Files::DecodeQuests(file);
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(read.records, std::vector<BigChunkQuestRecord>{record});
    EXPECT_EQ(read.hubs, hubs);
    EXPECT_EQ(read.placements, std::vector<BigChunkHubPlacement>{placement});
}

TEST_F(SideFiles, OlderQuestVersionsFillWhatTheyLack) {
    // One record of kind 2 at hub 21 and that hub with one entry carrying one item.
    for (uint32_t version : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
        BigChunkQuestRecord stored = QuestRecord(11, 21, 2);
        stored.valueB = 2;
        stored.valueC = 3;
        stored.valueD = 4;
        stored.valueE = {5, 6, 7, 8, 9, 10};
        stored.valueF = 11;
        Build b;
        b(version)(uint64_t(1))(uint64_t(1));
        // The placement count joined the header in version 3; writing it for versions 1 and 2
        // would shift everything after it by 8 bytes.
        if (version >= 3)
            b(uint64_t(0));
        PutRecord(b, version, stored, 1);
        // From version 9 an entry list has its own count and key. In version 8 the entry follows
        // the record directly, and it is expected under key 0 as well.
        if (version >= 9)
            b(uint64_t(1))(uint16_t(0));
        if (version >= 8)
            b(uint64_t(12))(uint64_t(13))(uint16_t(14))(uint16_t(15));
        if (version >= 8) {
            b(uint64_t(21))(uint64_t(1))(uint64_t(1))(uint64_t(2))(uint64_t(3))(uint64_t(11))(int16_t(-1))(uint16_t(0x22));
            if (version >= 10)
                b(uint16_t(1))(uint8_t('N'));
        } else {
            // Before version 8 the hub carries what now belongs to the record: 5, 6, 7 and 10 are
            // parts of value E. Version 6 adds value F as a single byte, and version 7 the missing
            // parts 8 and 9. The reader has to move them to the record at that hub.
            b(uint64_t(21))(uint64_t(1))(uint64_t(5))(uint64_t(6))(uint64_t(7))(uint64_t(1))(uint64_t(2))(uint64_t(3))(uint64_t(10));
            if (version >= 6)
                b(uint8_t(11));
            if (version >= 7)
                b(uint64_t(8))(uint64_t(9));
            b(uint64_t(11))(uint64_t(1))(int16_t(-1))(uint16_t(0x22));
            // The item is stored below the hub's entry for quest 11, yet it is expected in that
            // quest's record under key 0.
            b(uint64_t(12))(uint64_t(13))(uint16_t(14))(uint16_t(15));
        }
        const Files::QuestsRead_t read = Files::DecodeQuests(b.bytes);
        ASSERT_TRUE(read.complete) << version;
        ASSERT_EQ(read.records.size(), 1u);
        const BigChunkQuestRecord& r = read.records[0];
        // Missing values do not all become 0: B is all ones in version 1. C is 0 before version 4
        // and all ones from 4 to 10, although a 3 is stored there, and the stored number counts
        // only from version 11.
        EXPECT_EQ(r.valueB, version >= 2 ? 2 : ~uint64_t(0)) << version;
        EXPECT_EQ(r.valueC, version < 4 ? 0 : version <= 10 ? ~uint64_t(0) : 3) << version;
        EXPECT_EQ(r.valueD, version >= 5 ? 4 : 0) << version;
        // Versions before 7 have no bytes for the fourth and fifth parts, so these stay 0 while
        // the sixth is still 10.
        const std::array<uint64_t, 6> e = version >= 7 ? std::array<uint64_t, 6>{5, 6, 7, 8, 9, 10}
                                                       : std::array<uint64_t, 6>{5, 6, 7, 0, 0, 10};
        EXPECT_EQ(r.valueE, e) << version;
        EXPECT_EQ(r.valueF, version >= 6 ? 11 : 0) << version;
        EXPECT_EQ(r.valueG, version >= 12 ? 1.5 : 0.0) << version;
        EXPECT_EQ(r.entries.at(0), (std::vector<BigChunkQuestEntry>{QuestEntry(12, 13, 14, 15)})) << version;
        const BigChunkQuestHub& hub = read.hubs.at(21);
        EXPECT_EQ(hub.values, (std::array<uint64_t, 3>{1, 2, 3})) << version;
        EXPECT_EQ(hub.entries.at({11, -1}).flags, 0x22) << version;
        EXPECT_EQ(hub.entries.at({11, -1}).name, version >= 10 ? "N" : "") << version;
    }
}

TEST_F(SideFiles, QuestEntriesCarryTheItemDefinition) {
    ItemDataFixture items;
    // Must run before the entries are made, or their lookup of item 13 would not find this
    // definition.
    items.Load(R"(<item Name="Token" ID="13" Type="item"/>)");
    BigChunkQuestRecord record = QuestRecord(1, 2, 1);
    // Three cases: a known item, an id without a definition and a known item with a count of 0.
    // The unknown one keeps its id, so nothing is lost for want of a definition.
    record.entries[0] = {QuestEntry(1, 13, 2, 0x40), QuestEntry(2, 99, 1, 0), QuestEntry(3, 13, 0, 0)};
    Bytes file;
    // The record names hub 2 but no hub is written; the file must still read as complete.
    ASSERT_TRUE(Files::EncodeQuests(std::span(&record, 1), {}, {}, file));
    const Files::QuestsRead_t read = Files::DecodeQuests(file);
    ASSERT_TRUE(read.complete);
    const std::vector<BigChunkQuestEntry>& entries = read.records.at(0).entries.at(0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].stack.item, ItemManager::GetItem(13));
    EXPECT_NE(entries[0].stack.item, nullptr);
    EXPECT_EQ(entries[0].stack.flags, 0x40);
    EXPECT_EQ(entries[0].stack.count, 2);
    EXPECT_EQ(entries[1].stack.id, 99u);
    EXPECT_EQ(entries[1].stack.item, nullptr) << "an unknown item has no definition";
    EXPECT_TRUE(entries[2].stack.IsEmpty()) << "a stack of none is the empty stack";
    EXPECT_EQ(entries[2].stack.item, nullptr);
}

TEST_F(SideFiles, DamagedQuestsStopWhereTheDamageIs) {
    BigChunkQuestRecord record = QuestRecord(1, 2, 1);
    const BigChunkHubPlacement placement{{{7, {{1, 2, 3, std::string(8191, 'n')}}}}, {}};
    Bytes good;
    ASSERT_TRUE(Files::EncodeQuests(std::span(&record, 1), {}, std::span(&placement, 1), good));
    EXPECT_TRUE(Files::DecodeQuests(good).complete) << "a name of 8191 bytes is allowed";

    // A name of 8192 bytes, a count no file can hold, and a cut inside a record (version 12, plain).
    Build longName;
    longName(uint32_t(12))(uint64_t(0))(uint64_t(0))(uint64_t(1))(uint64_t(1))(uint64_t(0))(uint64_t(7))(uint64_t(1))(uint8_t(1))
        (uint64_t(2))(uint64_t(3))(uint64_t(8192));
    // The 8192 name bytes are really there, so the refusal comes from the length limit and not
    // from running out of data.
    longName.bytes.resize(longName.bytes.size() + 8192, 'n');
    EXPECT_FALSE(Files::DecodeQuests(longName.bytes).complete);
    Build huge;
    huge(uint32_t(12))(uint64_t(1) << 60)(uint64_t(1) << 60)(uint64_t(1) << 60);
    EXPECT_FALSE(Files::DecodeQuests(huge.bytes).complete);
    Build cut;
    cut(uint32_t(12))(uint64_t(2))(uint64_t(0))(uint64_t(0));
    PutRecord(cut, 12, record, 0);
    PutRecord(cut, 12, record, 0);
    // Removes the last byte of value G in the second record, the last field of a version 12 record
    // without entries.
    cut.bytes.pop_back();
    const Files::QuestsRead_t read = Files::DecodeQuests(cut.bytes);
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.records.size(), 1u) << "the record before the damage is kept";
    // A version 2 header needs 4 + 8 + 8 = 20 bytes and this file has 12, so it counts as absent
    // and not as damaged.
    EXPECT_FALSE(Files::DecodeQuests(Build()(uint32_t(2))(uint64_t(0)).bytes).present) << "shorter than its header";
}

} // namespace
