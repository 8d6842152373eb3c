#include <gtest/gtest.h>

#include <functional>

#include "terrain/ChunkChanges.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/terrain/support/TestTerrains.h"

namespace {

using Change = TerrainRecords::BlockChange_t;
using List = std::vector<Change>;

Change Cell(uint8_t x, uint8_t y, uint8_t z, uint32_t value = 7) { return {value, x, y, z, 1, 1, 1}; }

std::string Text(const List& list) {
    std::string out;
    for (const Change& c : list)
        out += std::to_string(c.value) + "@" + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z) +
               ":" + std::to_string(c.sizeX) + "x" + std::to_string(c.sizeY) + "x" + std::to_string(c.sizeZ) + " ";
    return out;
}

TEST(ChunkChanges, CompactionMakesFewBoxes) {
    List cube;
    for (uint8_t x : {2, 3})
        for (uint8_t y : {2, 3})
            for (uint8_t z : {2, 3})
                cube.push_back(Cell(x, y, z));
    List box;
    box.push_back({9, 4, 4, 4, 4, 4, 4});
    struct Case { const char* what; List in; std::string want; };
    const std::vector<Case> cases = {
        {"a 2x2x2 cube at an even corner", cube, "7@2,2,2:2x2x2 "},
        {"a pair at odd x joins in the neighbour step", {Cell(1, 5, 5), Cell(2, 5, 5)}, "7@1,5,5:2x1x1 "},
        {"the later change of a cell wins", {Cell(4, 4, 4, 1), Cell(4, 4, 4, 2)}, "2@4,4,4:1x1x1 "},
        {"different values stay apart", {Cell(0, 0, 0, 1), Cell(1, 0, 0, 2)}, "1@0,0,0:1x1x1 2@1,0,0:1x1x1 "},
        {"cells at 130 and beyond are ignored", {{3, 129, 0, 0, 4, 1, 1}}, "3@129,0,0:1x1x1 "},
        {"an aligned box stays one box", box, "9@4,4,4:4x4x4 "},
    };
    for (const Case& c : cases) {
        List list = c.in;
        TerrainRecords::CompactChangeList(list);
        EXPECT_EQ(Text(list), c.want) << c.what;
    }
}

/// Every cell of a section below the position limit: 0 for no change, else value + 1.
std::vector<uint64_t> Cells(std::initializer_list<const List*> lists) {
    constexpr uint32_t kLimit = 130;
    std::vector<uint64_t> cells(size_t(kLimit) * kLimit * kLimit, 0);
    for (const List* list : lists)
        for (const Change& c : *list)
            for (uint32_t x = c.x; x < std::min<uint32_t>(c.x + c.sizeX, kLimit); ++x)
                for (uint32_t y = c.y; y < std::min<uint32_t>(c.y + c.sizeY, kLimit); ++y)
                    for (uint32_t z = c.z; z < std::min<uint32_t>(c.z + c.sizeZ, kLimit); ++z)
                        cells[(size_t(x) * kLimit + y) * kLimit + z] = uint64_t(c.value) + 1;
    return cells;
}

// A file of one 128^3 box per section, a shape the compaction itself writes: its save visits a
// few cells per box, not millions, and writes the boxes back as they came.
TEST(ChunkChanges, LargeBoxesAreNormalisedAsBoxes) {
    SharedMutex stripe;
    TerrainRecords::ChunkContainer_t chunk(stripe, stripe);
    chunk.phaseCopies.try_emplace(0).first->second.copyIndex = 0;
    const Change box{5, 0, 0, 0, 128, 128, 128};
    for (size_t i = 0; i < TerrainRecords::kSectionCount; ++i) {
        chunk.baseSlices[i].changes = {box};
        chunk.phaseCopies.at(0).sections[i].allChanges = {box};
    }
    const uint64_t before = ChunkChanges::GetCellsVisited();
    TerrainRecords::NormalizeChunkChanges(chunk);
    EXPECT_LT(ChunkChanges::GetCellsVisited() - before, 100u * TerrainRecords::kSectionCount);
    for (size_t i = 0; i < TerrainRecords::kSectionCount; ++i) {
        EXPECT_EQ(Text(chunk.baseSlices[i].changes), "5@0,0,0:128x128x128 ") << i;
        EXPECT_TRUE(chunk.phaseCopies.at(0).sections[i].phaseOnlyChanges.empty()) << i;
        EXPECT_EQ(Text(chunk.phaseCopies.at(0).sections[i].allChanges), "5@0,0,0:128x128x128 ") << i;
    }
}

// Large overlapping boxes, later ones over earlier ones and past the position limit: what the
// normalisation writes sets every cell of every phase copy as before, with the cells common to
// both copies in the base.
TEST(ChunkChanges, LargeOverlappingBoxesKeepEveryCell) {
    uint32_t seed = 12345;
    auto next = [&](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    auto randomList = [&](size_t count) {
        List list;
        for (size_t n = 0; n < count; ++n)
            list.push_back({next(3), uint8_t(next(140)), uint8_t(next(140)), uint8_t(next(140)), uint8_t(1 + next(96)),
                            uint8_t(1 + next(96)), uint8_t(1 + next(96))});
        return list;
    };
    for (int round = 0; round < 3; ++round) {
        List single = randomList(8);
        const std::vector<uint64_t> want = Cells({&single});
        TerrainRecords::CompactChangeList(single);
        EXPECT_EQ(Cells({&single}), want) << round;

        SharedMutex stripe;
        TerrainRecords::ChunkContainer_t chunk(stripe, stripe);
        for (uint64_t i : {0, 1})
            chunk.phaseCopies.try_emplace(i).first->second.copyIndex = i;
        List& base = chunk.baseSlices[3].changes;
        List& a = chunk.phaseCopies.at(0).sections[3].phaseOnlyChanges;
        List& b = chunk.phaseCopies.at(1).sections[3].phaseOnlyChanges;
        base = randomList(4);
        a = randomList(3);
        b = randomList(3);
        const std::vector<uint64_t> wantA = Cells({&base, &a}), wantB = Cells({&base, &b});
        TerrainRecords::NormalizeChunkChanges(chunk);
        EXPECT_EQ(Cells({&base, &a}), wantA) << round;
        EXPECT_EQ(Cells({&base, &b}), wantB) << round;
        const std::vector<uint64_t> onlyA = Cells({&a}), onlyB = Cells({&b});
        for (size_t cell = 0; cell < wantA.size(); ++cell) {
            const bool common = wantA[cell] != 0 && wantA[cell] == wantB[cell];
            ASSERT_EQ(onlyA[cell] == 0 && onlyB[cell] == 0, common || (wantA[cell] == 0 && wantB[cell] == 0)) << cell;
        }
    }
}

TEST(ChunkChanges, NormalisingMovesCommonChangesToTheBase) {
    SharedMutex stripe;
    TerrainRecords::ChunkContainer_t chunk(stripe, stripe);
    for (uint64_t i : {0, 1})
        chunk.phaseCopies.try_emplace(i).first->second.copyIndex = i;
    auto& a = chunk.phaseCopies.at(0).sections[5];
    auto& b = chunk.phaseCopies.at(1).sections[5];
    a.phaseOnlyChanges = {Cell(1, 1, 1), Cell(2, 2, 2, 3)};
    b.phaseOnlyChanges = {Cell(1, 1, 1), Cell(2, 2, 2, 4), Cell(3, 3, 3)};
    chunk.baseSlices[5].changes = {Cell(9, 9, 9)};
    a.allChanges = {Cell(6, 6, 6), Cell(7, 6, 6)};

    TerrainRecords::NormalizeChunkChanges(chunk);
    EXPECT_EQ(Text(chunk.baseSlices[5].changes), "7@1,1,1:1x1x1 7@9,9,9:1x1x1 ");
    EXPECT_EQ(Text(a.phaseOnlyChanges), "3@2,2,2:1x1x1 ");
    EXPECT_EQ(Text(b.phaseOnlyChanges), "4@2,2,2:1x1x1 7@3,3,3:1x1x1 ");
    EXPECT_EQ(Text(a.allChanges), "7@6,6,6:2x1x1 ") << "compacted, never rebuilt";
}

// A chunk whose lists are as its last normalisation left them is not worked on again; any
// change to any list, a new phase copy included, is.
TEST(ChunkChanges, OnlyChangedListsAreNormalisedAgain) {
    SharedMutex stripe;
    TerrainRecords::ChunkContainer_t chunk(stripe, stripe);
    chunk.phaseCopies.try_emplace(0).first->second.copyIndex = 0;
    chunk.baseSlices[3].changes = {Cell(4, 4, 4), Cell(5, 4, 4)};
    TerrainRecords::NormalizeChunkChanges(chunk);
    EXPECT_EQ(Text(chunk.baseSlices[3].changes), "7@4,4,4:2x1x1 ");
    uint64_t before = ChunkChanges::GetCellsVisited();
    TerrainRecords::NormalizeChunkChanges(chunk);
    EXPECT_EQ(ChunkChanges::GetCellsVisited(), before) << "nothing changed";

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string base;
    };
    const std::vector<Case> cases{
        {"an edit appended to the base", [&] { chunk.baseSlices[3].changes.push_back(Cell(6, 4, 4)); },
         "7@4,4,4:2x1x1 7@6,4,4:1x1x1 "},
        {"an edit of the copy's own", [&] { chunk.phaseCopies.at(0).sections[3].phaseOnlyChanges.push_back(Cell(7, 4, 4)); },
         "7@4,4,4:4x1x1 "},
        {"a value changed in place", [&] { chunk.baseSlices[3].changes[0].value = 8; }, "8@4,4,4:4x1x1 "},
        {"a second phase copy", [&] { chunk.phaseCopies.try_emplace(1).first->second.copyIndex = 1; },
         "8@4,4,4:4x1x1 "},
    };
    for (const Case& c : cases) {
        c.change();
        before = ChunkChanges::GetCellsVisited();
        TerrainRecords::NormalizeChunkChanges(chunk);
        EXPECT_GT(ChunkChanges::GetCellsVisited(), before) << c.what;
        EXPECT_EQ(Text(chunk.baseSlices[3].changes), c.base) << c.what;
    }
}

} // namespace

namespace {

/// FNV-1a of a text.
uint64_t Hash(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text)
        h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return h;
}

/// Every list of a chunk, as Text writes them, in a fixed order.
std::string ChunkText(const TerrainRecords::ChunkContainer_t& chunk) {
    std::string out;
    for (const TerrainRecords::BaseSlice_t& slice : chunk.baseSlices)
        out += Text(slice.changes) + "|";
    for (const auto& [index, copy] : chunk.phaseCopies)
        for (const TerrainRecords::Section_t& section : copy.sections)
            out += Text(section.phaseOnlyChanges) + "/" + Text(section.allChanges) + "|";
    return out;
}

} // namespace

// Scattered edits of a few values, single cells and small boxes, clustered enough that many
// join: the normal form of a chunk with one phase copy and of one with three, pinned as the
// normalisation gave them before it took its shortcuts (a lone copy's cells are all common, and
// a sweep that joins nothing leaves its list alone).
TEST(ChunkChanges, ScatteredEditsKeepTheirNormalForm) {
    for (const auto& [copies, want] : {std::pair<uint64_t, uint64_t>{1, 5542554103753592456ull}, {3, 13972808356795961429ull}}) {
        SharedMutex stripe;
        TerrainRecords::ChunkContainer_t chunk(stripe, stripe);
        for (uint64_t i = 0; i < copies; ++i)
            chunk.phaseCopies.try_emplace(i).first->second.copyIndex = i;
        uint64_t x = 0x9E3779B97F4A7C15ull * (copies + 1);
        const auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
        for (int n = 0; n < 20000; ++n) {
            const uint64_t r = next();
            // Edits crowd into a 16-cell corner of each section, so that neighbours of one value meet.
            const Change change{uint32_t(1 + r % 3), uint8_t((r >> 8) & 15), uint8_t((r >> 12) & 15),
                                uint8_t((r >> 16) & 15), uint8_t(1 + ((r >> 20) & 1)), 1, uint8_t(1 + ((r >> 21) & 1))};
            const size_t section = (r >> 24) & 31;
            const uint64_t where = (r >> 30) % (copies + 1);
            if (where == copies)
                chunk.baseSlices[section].changes.push_back(change);
            else
                chunk.phaseCopies.at(where).sections[section].phaseOnlyChanges.push_back(change);
        }
        TerrainRecords::NormalizeChunkChanges(chunk);
        EXPECT_EQ(Hash(ChunkText(chunk)), want) << copies << " copies";
    }
}

// The two shapes the normalisation meets beside clustered edits, pinned as it gave them before
// its neighbour searches were cut short: single cells of sixteen values strewn over whole
// sections (the cells of a large chunk's file; few of them meet a neighbour), and solid blocks
// of striped values with single cells over them, in two phase copies (nearly every cell joins).
TEST(ChunkChanges, StrewnCellsAndSolidBlocksKeepTheirNormalForm) {
    struct Case {
        const char* what;
        uint64_t copies;
        uint64_t want;
    };
    const Case cases[] = {{"strewn cells", 1, 2057237978393753602ull}, {"solid blocks", 2, 16763665589836322166ull}};
    for (const Case& c : cases) {
        SharedMutex stripe;
        TerrainRecords::ChunkContainer_t chunk(stripe, stripe);
        for (uint64_t i = 0; i < c.copies; ++i)
            chunk.phaseCopies.try_emplace(i).first->second.copyIndex = i;
        uint64_t x = 0x9E3779B97F4A7C15ull * (c.copies + 7);
        const auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
        if (c.copies == 1) {
            for (int n = 0; n < 60000; ++n) {
                const uint64_t r = next();
                const Change cell = Cell(uint8_t(1 + (r & 127)), uint8_t(1 + ((r >> 7) & 127)), uint8_t(1 + ((r >> 14) & 127)),
                                         0x20000000u | uint32_t(r >> 60));
                chunk.baseSlices[(r >> 21) & 31].changes.push_back(cell);
            }
        } else {
            for (size_t section = 0; section < 4; ++section) {
                const uint8_t at = uint8_t(3 + 9 * section);
                for (uint8_t bx = 0; bx < 18; ++bx)
                    for (uint8_t by = 0; by < 18; ++by)
                        chunk.baseSlices[section].changes.push_back(
                            {uint32_t(1 + (bx / 4 + by / 3) % 2), uint8_t(at + bx), uint8_t(at + by), at, 1, 1, 18});
                for (int n = 0; n < 3000; ++n) {
                    const uint64_t r = next();
                    const Change cell = Cell(uint8_t(at + r % 18), uint8_t(at + (r >> 8) % 18), uint8_t(at + (r >> 16) % 18),
                                             uint32_t(1 + (r >> 24) % 3));
                    if ((r >> 32) % 3 == 2)
                        chunk.baseSlices[section].changes.push_back(cell);
                    else
                        chunk.phaseCopies.at((r >> 32) % 3).sections[section].phaseOnlyChanges.push_back(cell);
                }
            }
        }
        TerrainRecords::NormalizeChunkChanges(chunk);
        EXPECT_EQ(Hash(ChunkText(chunk)), c.want) << c.what;
    }
}
