#include "terrain/NpcSpawning.h"

#include "terrain/NpcSpawnRecord.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace NpcSpawning {

using Group = TerrainRecords::NpcSpawnGroup_t;

void FillSection(std::span<uint8_t> summary, const TerrainRecords::FullChunk_t& cells, uint32_t baseHeight,
                 const std::vector<uint8_t>& modelMarks) {
    uint8_t* const base = summary.data() + size_t(baseHeight) / 4;
    if (cells.uniform) {
        // One value per brick of 32 x 8 x 32 cells, and no model covers such a section: a column
        // takes two summary bytes from each of the 16 bricks above each other.
        std::array<uint8_t, TerrainRecords::kBricksPerSection> brickBytes;
        for (uint32_t brick = 0; brick < TerrainRecords::kBricksPerSection; ++brick) {
            const TerrainRecords::LocalCell_t origin = TerrainRecords::BrickOriginOf(uint8_t(brick));
            brickBytes[brick] =
                uint8_t(Classify(cells.cells[TerrainRecords::FullChunk_t::IndexOf(origin)], false) * 0x55);
        }
        for (uint32_t x = 0; x < 128; ++x)
            for (uint32_t z = 0; z < 128; ++z) {
                uint8_t* out = base + (size_t(x) * 128 + z) * 1024;
                for (uint32_t layer = 0; layer < 16; ++layer)
                    out[2 * layer] = out[2 * layer + 1] = brickBytes[(x >> 5) * 64 + layer * 4 + (z >> 5)];
            }
        return;
    }
    // Four heights make a summary byte; the cells of one height lie along z in the buffer.
    for (uint32_t x = 0; x < 128; ++x)
        for (uint32_t y = 0; y < 128; y += 4) {
            const size_t row = size_t(x) * 16384 + size_t(y) * 128;
            for (uint32_t z = 0; z < 128; ++z) {
                uint8_t byte = 0;
                for (uint32_t k = 0; k < 4; ++k) {
                    const size_t index = row + size_t(k) * 128 + z;
                    byte |= uint8_t(Classify(cells.cells[index], modelMarks[index] != 0) << (2 * k));
                }
                base[((size_t(x) * 128 + z) * 4096 + y) / 4] = byte;
            }
        }
}

static_assert(std::endian::native == std::endian::little, "the column scan reads summary bytes as words");

uint16_t ColumnTops::Get(ECellClass c, size_t column) {
    std::vector<uint16_t>& tops = c == Ground ? ground_ : liquid_;
    if (tops.empty())
        tops.assign(128 * 128, kUnread);
    uint16_t& top = tops[column];
    if (top != kUnread)
        return top;
    top = 0;
    const uint64_t pattern = uint64_t(c) * 0x5555555555555555ull;
    const uint8_t* cells = summary_.data() + column * 1024;
    for (size_t word = 128; word-- > 0;) {
        uint64_t bits;
        std::memcpy(&bits, cells + word * 8, 8);
        const uint64_t diff = bits ^ pattern;
        // A field equal to `c` leaves both its bits clear in `diff`.
        const uint64_t equal = ~(diff | (diff >> 1)) & 0x5555555555555555ull;
        if (equal != 0) {
            top = uint16_t(word * 32 + (63 - std::countl_zero(equal)) / 2 + 1);
            break;
        }
    }
    return top;
}

namespace {

/// The search of one element's footprint over the area of its group.
class ElementSearch {
public:
    /// `tops`: those of the summary for a group on the ground or in liquid, none for the others.
    /// Above the ground's (the liquid's) a walker (a swimmer) finds no spot.
    ElementSearch(std::span<const uint8_t> summary, const Group& group, const VECTOR3<int64_t>& footprint,
                  ColumnTops* tops)
        : summary_(summary), group_(group), tops_(tops), type_(uint8_t(group.type & 7)), ex_(footprint.x),
          ey_(footprint.y), ez_(footprint.z),
          wantLiquid_(type_ == Group::kInLiquid || type_ == Group::kInLiquidAnyHeight) {}

    template <class Found>
    void Run(Found&& found) {
        const int64_t xEnd = std::min<int64_t>(int64_t(group_.x0) + group_.sizeX - ex_ + 1, 129 - ex_);
        const int64_t zEnd = std::min<int64_t>(int64_t(group_.z0) + group_.sizeZ - ez_ + 1, 129 - ez_);
        const int64_t yBegin = std::max<int64_t>(group_.y0, 1);
        const int64_t yEnd = std::min<int64_t>(int64_t(group_.y0) + group_.sizeY - ey_ + 1, 4097 - ey_);
        const int64_t limit = std::min<int64_t>(int64_t(group_.y0) + group_.sizeY, 4096);
        const int64_t headroom = std::max<int64_t>(3 - (ey_ - 1) / 2, 1);
        for (int64_t x = group_.x0; x < xEnd; ++x)
            for (int64_t z = group_.z0; z < zEnd; ++z)
                for (int64_t y = yBegin, yStop = std::min(yEnd, SpotLimit(x, z)); y < yStop;) {
                    const ECellClass spot = Cell(x, y, z);
                    if (spot != OpenAir && spot != OpenLiquid) {
                        ++y;
                        continue;
                    }
                    int64_t ground = 0;
                    for (int64_t fx = 0; fx < ex_; ++fx)
                        for (int64_t fz = 0; fz < ez_; ++fz)
                            ground += Cell(x + fx, y - 1, z + fz) == Ground;
                    const uint8_t mode =
                        spot == OpenLiquid
                            ? (type_ == Group::kInLiquid ? Group::kInLiquid : Group::kInLiquidAnyHeight)
                            : (double(ex_) * 0.75 * double(ez_) > double(ground) || type_ == Group::kInAir ? Group::kInAir
                                                                                                         : Group::kOnGround);
                    if (mode != type_) {
                        ++y;
                        continue;
                    }
                    int64_t failed = -1;
                    for (int64_t layer = y; layer < y + ey_ && failed < 0; ++layer)
                        if (!LayerFree(x, layer, z))
                            failed = layer;
                    if (failed >= 0) {
                        y = failed + 1;
                        continue;
                    }
                    int64_t top = y + ey_;
                    while (top < limit && LayerFree(x, top, z))
                        ++top;
                    if (type_ == Group::kInAir && ground > 0) {
                        // Above ground a flyer needs room below it: it hovers `headroom` layers up.
                        if (top - (y + ey_) >= headroom)
                            found(x, y + headroom, z, top - ey_);
                    } else {
                        found(x, y, z, top - ey_);
                    }
                    // The free space up to `top` gives one spot, not one per height.
                    y = top + 1;
                }
    }

private:
    /// No spot lies at or above this height: a walker needs ground below it (within the
    /// footprint), a swimmer liquid at its spot.
    int64_t SpotLimit(int64_t x, int64_t z) const {
        if (!tops_)
            return 4096;
        if (wantLiquid_)
            return tops_->Get(OpenLiquid, size_t(x * 128 + z));
        int64_t top = 0;
        for (int64_t fx = 0; fx < ex_; ++fx)
            for (int64_t fz = 0; fz < ez_; ++fz)
                top = std::max<int64_t>(top, tops_->Get(Ground, size_t((x + fx) * 128 + z + fz)));
        return top + 1;
    }
    ECellClass Cell(int64_t x, int64_t y, int64_t z) const { return GetCell(summary_, uint32_t(x), uint32_t(y), uint32_t(z)); }
    /// Every cell of the footprint at this height is open, and liquid exactly when the group
    /// spawns in liquid.
    bool LayerFree(int64_t x, int64_t y, int64_t z) const {
        const ECellClass want = wantLiquid_ ? OpenLiquid : OpenAir;
        for (int64_t fx = 0; fx < ex_; ++fx)
            for (int64_t fz = 0; fz < ez_; ++fz)
                if (Cell(x + fx, y, z + fz) != want)
                    return false;
        return true;
    }

    std::span<const uint8_t> summary_;
    const Group& group_;
    ColumnTops* const tops_;
    const uint8_t type_;
    const int64_t ex_, ey_, ez_;
    const bool wantLiquid_;
};

} // namespace

void FindCandidates(std::span<const uint8_t> summary, const Group& group, const TerrainRecords::PhaseSet_t* phases,
                    std::mt19937_64& engine, std::vector<TerrainRecords::SpawnCandidate_t>& out) {
    ColumnTops tops(summary);
    FindCandidates(summary, group, phases, engine, out, tops);
}

void FindCandidates(std::span<const uint8_t> summary, const Group& group, const TerrainRecords::PhaseSet_t* phases,
                    std::mt19937_64& engine, std::vector<TerrainRecords::SpawnCandidate_t>& out, ColumnTops& tops) {
    const uint8_t type = uint8_t(group.type & 7);
    for (const TerrainRecords::NpcSpawnElement_t& element : group.elements) {
        const VECTOR3<int64_t>& f = element.footprint;
        if (type == Group::kFixedSpot) {
            out.push_back({uint16_t(group.y0 + uint16_t(uint64_t(f.y) & 0xFFFF)), &element, phases, type, group.x0,
                           group.y0, group.z0});
            continue;
        }
        const uint32_t rotation = f.x == f.z ? uint32_t(UniformIntInRange(engine, 0, 3)) * 8
                                             : uint32_t(UniformIntInRange(engine, 0, 1)) * 16;
        // A footprint of no cells would stand anywhere, even inside the ground.
        if (f.x > 128 || f.y > 128 || f.z > 128 || f.x < 1 || f.y < 1 || f.z < 1)
            continue;
        if (type > Group::kInLiquidAnyHeight)
            continue; // no spot has such a mode
        ElementSearch(summary, group, f, type == Group::kInAir ? nullptr : &tops).Run([&](int64_t x, int64_t y, int64_t z, int64_t highest) {
            out.push_back({uint16_t(highest), &element, phases, uint32_t(type) | rotation, uint16_t(x), uint16_t(y),
                           uint16_t(z)});
        });
    }
}

uint64_t GetSpawnCount(const TerrainRecords::NpcSpawnRecord_t& record, size_t candidates) {
    const double product = double(candidates) * record.density;
    uint64_t scaled = 0;
    if (product >= 18446744073709551616.0)
        scaled = UINT64_MAX;
    else if (product > 0) // also false for not-a-number
        scaled = uint64_t(product);
    return std::max(record.minCount, std::min(scaled, record.maxCount));
}

} // namespace NpcSpawning
