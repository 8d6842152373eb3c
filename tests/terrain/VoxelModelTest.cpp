/*
 * Builds model files byte by byte, writes them to a temporary folder and checks what the loader
 * makes of them. Header and Part lay out the fields for a given version through the big-endian
 * writer BE, and the tests join, compress or damage the results before loading them. Because the
 * loader caches by path, cases that must really be read are written under separate names. The last
 * test loads by a name relative to a data folder and reads the error log.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Compression.h"
#include "core/Log.h"
#include "terrain/VoxelModel.h"
#include "tests/support/TempFolder.h"

namespace voxel_model_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends values with the most significant byte first: 0x01020304 is stored as 01 02 03 04. The
// appending methods return the writer, so fields can be chained in file order.
struct BE {
    Bytes b;
    BE& U32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
        return *this;
    }
    BE& U64(uint64_t v) { return U32(uint32_t(v >> 32)).U32(uint32_t(v)); }
    BE& Text(std::string_view t) { return b.insert(b.end(), t.begin(), t.end()), *this; }
    BE& Zeros(size_t n) { return b.insert(b.end(), n, 0), *this; }
    BE& Append(const Bytes& more) { return b.insert(b.end(), more.begin(), more.end()), *this; }
};

/// A model file header of `version` with `parts` parts, triples (1, 2, 3) and (-4, 5, 6) and
/// extents (0.5, 1.25, 2).
BE Header(uint32_t version, uint32_t parts) {
    BE f;
    f.Text("3dmodexp").U32(version).U32(parts).U32(0).U32(0).U64(1).U64(2).U64(3).U64(uint64_t(-4)).U64(5).U64(6);
    for (double d : {0.5, 1.25, 2.0})
        f.U64(std::bit_cast<uint64_t>(d));
    // The fields so far take 96 bytes, which is a whole version 4 header; later versions are
    // padded with zeros to their longer headers.
    return f.Zeros(version == 4 ? 0 : version == 5 ? 48 : version <= 13 ? 124 : 125);
}

/// One part of version 10 or later: a name, one group of one box (1, 2, 3)-(4, 5, 6), payload.
Bytes Part(uint32_t version, std::string_view name) {
    BE p;
    p.U32(1).U32(0).U32(2).U32(1).Zeros(48).U32(uint32_t(name.size())).U32(1);
    if (version >= 14)
        p.U32(3);
    p.Text(name).U32(9);
    if (version >= 12)
        p.U64(1);
    p.U64(1).U64(2).U64(3).U64(4).U64(5).U64(6);
    // Before version 14 the payload has no stored size, so its length must agree with the 2 and 1
    // written at bytes 8 to 15. From 14 on it matches the 3 written above.
    return p.Zeros(version >= 14 ? 3 : 2 * 1 * 2 + 1 * 40).b;
}

struct VoxelModelFiles : ::testing::Test {
    TempFolder folder;
    std::string Write(const std::string& name, const Bytes& bytes) {
        folder.Put(name, std::string(bytes.begin(), bytes.end()));
        return folder.Path(name);
    }
};

TEST_F(VoxelModelFiles, HeaderAndBoxesOfEachVersion) {
    auto empty = VoxelModel_t::Load(Write("v4", Header(4, 0).b));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->TripleB, (VECTOR3<int64_t>{-4, 5, 6}));
    EXPECT_EQ(empty->Extents.y, 1.25);
    EXPECT_TRUE(empty->NamedParts.empty());

    struct Case { uint32_t version; VoxelModel_t::Box_t box; };
    // Before version 14 the corners are scaled to quarters, with the maximum covering its whole
    // unit: 1 becomes 1 * 4 = 4, and 4 becomes 4 * 4 + 3 = 19. From 14 on they are kept as stored.
    for (const Case& c : std::initializer_list<Case>{{10, {{4, 8, 12}, {19, 23, 27}}}, {12, {{4, 8, 12}, {19, 23, 27}}},
                                                     {14, {{1, 2, 3}, {4, 5, 6}}}, {99, {{1, 2, 3}, {4, 5, 6}}}}) {
        Bytes body = Part(c.version, std::string("door\0x", 6));
        if (c.version >= 13) { // one compressed block from version 13 on
            Bytes packed;
            ASSERT_TRUE(CompressLZMA(body, packed));
            body = packed;
        }
        auto model = VoxelModel_t::Load(Write("v" + std::to_string(c.version), BE(Header(c.version, 1)).Append(body).b));
        ASSERT_TRUE(model) << c.version;
        ASSERT_EQ(model->NamedParts.count("door"), 1u) << "cut at its zero byte";
        const VoxelModel_t::Box_t& box = model->NamedParts.at("door").boxes.at(9).at(0);
        EXPECT_EQ(box.min, c.box.min) << c.version;
        EXPECT_EQ(box.max, c.box.max) << c.version;
    }

    Bytes compressed;
    ASSERT_TRUE(CompressLZMA(Part(13, "lid"), compressed));
    auto packed = VoxelModel_t::Load(Write("v13", BE(Header(13, 1)).Append(compressed).b));
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->NamedParts.at("lid").boxes.at(9).at(0).max, (VECTOR3<int64_t>{19, 23, 27}));
}

TEST_F(VoxelModelFiles, BadFilesLoadNothing) {
    BE twice = Header(12, 2);
    // The second name is cut at its zero byte and becomes "a" as well, so the two parts collide.
    twice.Append(Part(12, "a")).Append(Part(12, std::string("a\0b", 3)));
    BE hugeBoxes = Header(12, 1);
    Bytes part = Part(12, "a");
    part.resize(72 + 1 + 4); // name and box id, then a box count of 2^63
    hugeBoxes.Append(part).U64(1ull << 63);
    // Width and height near 2^32 (the payload skip) and a coordinate that cannot be scaled to
    // quarters: damage, never an overflow.
    BE hugePlane = Header(12, 1);
    part = Part(12, "a");
    std::fill(part.begin() + 8, part.begin() + 16, 0xFF);
    hugePlane.Append(part);
    BE farBox = Header(12, 1);
    part = Part(12, "a");
    // The corner starts after 72 fixed bytes, 1 of name, 4 of box id and 8 of box count, so byte
    // 85 is its top byte. Four times 2^62 does not fit in 64 bits.
    part[85] = 0x40; // x of the first corner: 2^62
    farBox.Append(part);
    struct Case { const char* what; Bytes file; };
    const std::vector<Case> cases = {
        {"width and height near 2^32", hugePlane.b},
        {"a corner beyond the scalable range", farBox.b},
        {"short", BE().Text("3dmodexp").b},
        {"bad magic", BE(Header(4, 0)).b},
        {"version 3", BE(Header(3, 0)).b},
        {"a count above 8192", BE().Text("3dmodexp").U32(4).U32(8193).Zeros(80).b},
        {"two parts of one name", twice.b},
        {"a box count beyond the file", hugeBoxes.b},
        {"a body that does not decompress", BE(Header(13, 1)).Zeros(40).b},
    };
    int i = 0;
    // Taken by value because the list is const and the "bad magic" case is a valid file until its
    // first byte is changed here.
    for (Case c : cases) {
        if (std::string(c.what) == "bad magic")
            c.file[0] = 'X';
        EXPECT_FALSE(VoxelModel_t::Load(Write("bad" + std::to_string(i++), c.file))) << c.what;
    }
}

TEST_F(VoxelModelFiles, CachedByNameAndRetriedAfterAFailure) {
    const std::string path = folder.Path("m");
    EXPECT_FALSE(VoxelModel_t::Load(path));
    Write("m", Header(4, 0).b);
    auto first = VoxelModel_t::Load(path);
    ASSERT_TRUE(first);
    // With the file gone, the same pointer can only come from the cache. The failed load at the
    // start was not cached, or the second one would have failed too.
    std::filesystem::remove(path);
    EXPECT_EQ(VoxelModel_t::Load(path), first);
}

TEST_F(VoxelModelFiles, DataFileNamesStayInsideTheDataFolder) {
    CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
    Write("chair.3dm", Header(4, 0).b);
    EXPECT_TRUE(VoxelModel_t::LoadFromData(folder.Path(""), "chair.3dm", "items.xml"));
    std::filesystem::create_directory(folder.Path("seats"));
    Write("seats/stool.3dm", Header(4, 0).b);
    EXPECT_TRUE(VoxelModel_t::LoadFromData(folder.Path(""), "seats\\stool.3dm", "items.xml")) << "either separator";
    // The explicit length 11 keeps the zero byte and the x after it; cut at the zero, the name
    // would match the existing chair.3dm.
    for (const std::string& name : {std::string("/etc/passwd"), std::string("../chair.3dm"), std::string("a\\..\\..\\x"),
                                    std::string("chair.3dm\0x", 11), std::string("C:/x")})
        EXPECT_FALSE(VoxelModel_t::LoadFromData(folder.Path(""), name, "items.xml")) << name;
    // Flushed so that the message is in the file before it is read back.
    FlushLogFiles();
    EXPECT_NE(folder.Get("error-log.txt").find("[ERROR]: The model file name \"../chair.3dm\" in items.xml"), std::string::npos);
    CloseLogFiles();
}

} // namespace

}  // namespace voxel_model_test
