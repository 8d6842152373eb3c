#include <gtest/gtest.h>

#include "tests/terrain/FlatTerrain.h"

namespace {

using Change = Terrain::BlockChange_t;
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
        Terrain::CompactChangeList(list);
        EXPECT_EQ(Text(list), c.want) << c.what;
    }
}

TEST(ChunkChanges, NormalisingMovesCommonChangesToTheBase) {
    Terrain::ChunkContainer_t chunk;
    for (uint64_t i : {0, 1})
        chunk.phaseCopies.try_emplace(i).first->second.copyIndex = i;
    auto& a = chunk.phaseCopies.at(0).sections[5];
    auto& b = chunk.phaseCopies.at(1).sections[5];
    a.phaseOnlyChanges = {Cell(1, 1, 1), Cell(2, 2, 2, 3)};
    b.phaseOnlyChanges = {Cell(1, 1, 1), Cell(2, 2, 2, 4), Cell(3, 3, 3)};
    chunk.baseSlices[5].changes = {Cell(9, 9, 9)};
    a.allChanges = {Cell(6, 6, 6), Cell(7, 6, 6)};

    Terrain::NormalizeChunkChanges(chunk);
    EXPECT_EQ(Text(chunk.baseSlices[5].changes), "7@1,1,1:1x1x1 7@9,9,9:1x1x1 ");
    EXPECT_EQ(Text(a.phaseOnlyChanges), "3@2,2,2:1x1x1 ");
    EXPECT_EQ(Text(b.phaseOnlyChanges), "4@2,2,2:1x1x1 7@3,3,3:1x1x1 ");
    EXPECT_EQ(Text(a.allChanges), "7@6,6,6:2x1x1 ") << "compacted, never rebuilt";
}

} // namespace
