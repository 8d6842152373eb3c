// Brick storage of a section: 256 bricks of 32 x 8 x 32 cells, run-length or dense.
#include <algorithm>
#include <cstring>

#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

void TerrainRecords::RunList_t::Append(SectionRun_t run) {
    if (inlineCount == 0) {
        run.start = 0;
        first = run;
        inlineCount = 1;
        return;
    }
    const SectionRun_t& last = more.empty() ? first : more.back();
    run.start = uint16_t(std::min<uint32_t>(uint32_t(last.start) + last.count, 0xFFFF));
    more.push_back(run);
}

TerrainRecords::SectionBricks_t& TerrainRecords::Section_t::EditBricks() {
    if (!bricks) {
        bricks = std::make_unique<SectionBricks_t>();
        bricks->values.fill(uniformRuns.first.value);
        bricks->runs.fill(uniformRuns);
    }
    return *bricks;
}

void TerrainRecords::Section_t::ClearBricks() {
    bricks.reset();
    uniformRuns.Clear();
    denseBricks.clear();
    denseBrickCount = 0;
}

void TerrainRecords::EncodeSection(Section_t& section, std::vector<DenseBrick_t>& pool, const FullChunk_t& cells,
                                   bool uniform) {
    const uint32_t* data = cells.cells.data();
    auto brickBase = [data](uint32_t b) { return data + FullChunk_t::IndexOf(TerrainRecords::BrickOriginOf(uint8_t(b))); };
    if (uniform) {
        // A generator's uniform section is most often one value in every brick: one run stands
        // for all of them.
        const uint32_t v = data[0];
        bool same = true;
        for (uint32_t b = 1; b < uint32_t(kBricksPerSection) && same; ++b)
            same = brickBase(b)[0] == v;
        if (same) {
            section.uniformRuns.Clear();
            section.uniformRuns.Append({v, uint16_t(kCellsPerBrick)});
            section.denseBrickCount = 0;
            return;
        }
    }
    auto bricks = std::make_unique<SectionBricks_t>();
    uint32_t fill = 0;
    bool single = true; // every brick one run of the first brick's value
    for (uint32_t b = 0; b < uint32_t(kBricksPerSection); ++b) {
        // Cell (x, y, z) of the brick lies at (o.x + x) x 16384 + (o.y + y) x 128 + o.z + z:
        // 32 rows of x, 8 rows of y, each a contiguous run of 32 z cells.
        const uint32_t* base = brickBase(b);
        const uint32_t v = base[0];
        RunList_t& runs = bricks->runs[b];
        if (!uniform) {
            const uint32_t kind = v & TerrainBlock::kKindAndModelMask;
            bool dense = false;
            for (uint32_t x = 0; x < 32 && !dense; ++x)
                for (uint32_t y = 0; y < 8 && !dense; ++y) {
                    const uint32_t* row = base + x * 16384 + y * 128;
                    for (uint32_t z = 0; z < 32; ++z)
                        if ((row[z] & TerrainBlock::kKindAndModelMask) != kind) {
                            dense = true;
                            break;
                        }
                }
            if (dense) {
                // The pool grows to the most dense bricks a section has had, not to 256 of them
                // (8 MiB per generating workspace, most never written).
                if (pool.size() <= fill)
                    pool.resize(fill + 1);
                DenseBrick_t& slot = pool[fill++];
                for (uint32_t x = 0; x < 32; ++x)
                    for (uint32_t y = 0; y < 8; ++y)
                        std::memcpy(slot.cells + x * 256 + y * 32, base + x * 16384 + y * 128, 32 * sizeof(uint32_t));
                slot.brickIndex = uint8_t(b);
                bricks->values[b] = TerrainBlock::kDenseBrickMarker;
                single = false;
                continue;
            }
        }
        bricks->values[b] = v;
        if (uniform) {
            runs.Append({v, uint16_t(kCellsPerBrick)});
            single = single && v == data[0];
            continue;
        }
        // Same-kind brick: runs of equal full values in cell index order.
        SectionRun_t current{v, 0};
        for (uint32_t x = 0; x < 32; ++x)
            for (uint32_t y = 0; y < 8; ++y) {
                const uint32_t* row = base + x * 16384 + y * 128;
                for (uint32_t z = 0; z < 32; ++z) {
                    if (row[z] == current.value) {
                        ++current.count;
                    } else {
                        runs.Append(current);
                        current = {row[z], 1};
                    }
                }
            }
        runs.Append(current);
        runs.more.shrink_to_fit();
        single = single && runs.Size() == 1 && v == data[0];
    }
    section.denseBrickCount = uint16_t(fill);
    section.uniformRuns.Clear();
    if (single) {
        section.uniformRuns = bricks->runs[0];
        return;
    }
    section.bricks = std::move(bricks);
}

void TerrainRecords::BuildDenseBrickIndex(Section_t& section) {
    if (section.denseBricks.empty()) {
        if (section.bricks)
            section.bricks->denseIndex.fill(0);
        return;
    }
    SectionBricks_t& bricks = section.EditBricks();
    bricks.denseIndex.fill(0);
    for (size_t i = 0; i < section.denseBricks.size(); ++i)
        bricks.denseIndex[section.denseBricks[i].brickIndex] = uint8_t(i);
}

namespace {

/// The dense slot of brick `b`, or null. An index entry naming no slot (the storage of an edited
/// or loaded section out of step with its index) counts as no dense brick, never as a read
/// beyond the slots.
const TerrainRecords::DenseBrick_t* FindDenseBrick(const TerrainRecords::Section_t& section, uint8_t b) {
    if (section.denseBrickCount == 0 || !section.bricks)
        return nullptr;
    const size_t slot = section.bricks->denseIndex[b];
    if (slot >= section.denseBricks.size())
        return nullptr;
    const TerrainRecords::DenseBrick_t& brick = section.denseBricks[slot];
    return brick.brickIndex == b ? &brick : nullptr;
}

} // namespace

TerrainRecords::CellLookup_t TerrainRecords::LookupCellQuick(const Section_t& section, LocalCell_t cell) {
    const uint8_t b = TerrainRecords::BrickIndexOf(cell);
    if (const DenseBrick_t* dense = FindDenseBrick(section, b))
        return {&dense->cells[GetCellIndexInBrick(cell)], true};
    return {section.bricks ? &section.bricks->values[b] : &section.uniformRuns.first.value, false};
}

TerrainRecords::CellLookup_t TerrainRecords::LookupCellExact(const Section_t& section, LocalCell_t cell) {
    const uint8_t b = TerrainRecords::BrickIndexOf(cell);
    const uint32_t index = GetCellIndexInBrick(cell);
    if (const DenseBrick_t* dense = FindDenseBrick(section, b))
        return {&dense->cells[index], true};
    const SectionRun_t* run = FindRun(section.BrickRuns(b), index);
    return {run ? &run->value : nullptr, false};
}

TerrainRecords::ColumnRun_t TerrainRecords::LookupColumnRun(const Section_t& section, LocalCell_t cell) {
    const uint8_t b = TerrainRecords::BrickIndexOf(cell);
    const uint32_t index = GetCellIndexInBrick(cell);
    if (const DenseBrick_t* dense = FindDenseBrick(section, b))
        return {&dense->cells[index], 1};
    const RunList_t& runs = section.BrickRuns(b);
    const SectionRun_t* run = FindRun(runs, index);
    if (!run)
        return {};
    // The run answers FindRun up to its end, or up to where a later run starts in a list whose
    // runs overlap (a damaged one).
    uint32_t end = uint32_t(run->start) + run->count;
    if (run != &runs.first && run + 1 != runs.more.data() + runs.more.size())
        end = std::min<uint32_t>(end, (run + 1)->start);
    // One row up is 32 cells further in the brick's order.
    constexpr uint32_t kRowStride = 32;
    const uint32_t rowsInBrick = 8 - (cell.y & 7);
    const uint32_t rowsInRun = (end - 1 - index) / kRowStride + 1;
    return {&run->value, std::min(rowsInBrick, rowsInRun)};
}

const TerrainRecords::SectionRun_t* TerrainRecords::FindRun(const RunList_t& runs, uint64_t index) {
    if (!runs.inlineCount)
        return nullptr;
    auto covers = [index](const SectionRun_t& run) { return run.start <= index && index < uint64_t(run.start) + run.count; };
    if (covers(runs.first))
        return &runs.first;
    // Starts never decrease along the list: the only candidate is the last run starting at or
    // before the index.
    auto after = std::upper_bound(runs.more.begin(), runs.more.end(), index,
                                  [](uint64_t i, const SectionRun_t& run) { return i < run.start; });
    if (after == runs.more.begin())
        return nullptr;
    const SectionRun_t& run = *(after - 1);
    return covers(run) ? &run : nullptr;
}

uint32_t* TerrainRecords::MakeBrickDense(Section_t& section, uint8_t brick) {
    if (const DenseBrick_t* dense = FindDenseBrick(section, brick))
        return const_cast<uint32_t*>(dense->cells);
    // The cells a run list leaves uncovered (there are none in a well-formed list) read as the
    // brick's representative value.
    SectionBricks_t& bricks = section.EditBricks();
    DenseBrick_t& slot = section.denseBricks.emplace_back();
    uint32_t index = 0;
    auto spill = [&](const SectionRun_t& run) {
        for (uint32_t i = 0; i < run.count && index < uint32_t(kCellsPerBrick); ++i)
            slot.cells[index++] = run.value;
    };
    RunList_t& runs = bricks.runs[brick];
    if (runs.inlineCount)
        spill(runs.first);
    for (const SectionRun_t& run : runs.more)
        spill(run);
    while (index < uint32_t(kCellsPerBrick))
        slot.cells[index++] = bricks.values[brick];
    slot.brickIndex = brick;
    runs.Clear();
    runs.more.shrink_to_fit();
    bricks.values[brick] = TerrainBlock::kDenseBrickMarker;
    bricks.denseIndex[brick] = uint8_t(section.denseBricks.size() - 1);
    section.denseBrickCount = uint16_t(section.denseBricks.size());
    return slot.cells;
}

uint32_t TerrainRecords::Section_t::LoadedEditBox_t::ValueAt(LocalCell_t c) const {
    const uint32_t sizeY = uint32_t(high.y - low.y) + 1, sizeZ = uint32_t(high.z - low.z) + 1;
    const uint32_t index = (uint32_t(c.x - low.x) * sizeY + uint32_t(c.y - low.y)) * sizeZ + uint32_t(c.z - low.z);
    const auto run = std::upper_bound(runs.begin(), runs.end(), index,
                                      [](uint32_t i, const std::pair<uint32_t, uint32_t>& r) { return i < r.second; });
    return run == runs.end() ? 0 : run->first;
}

const TerrainRecords::Section_t::LoadedEditBox_t*
TerrainRecords::Section_t::FindLoadedEditBox(LocalCell_t local) const {
    for (const LoadedEditBox_t& box : loadedEditBoxes)
        if (box.Contains(local))
            return &box;
    return nullptr;
}
