#include "terrain/NpcSpawning.h"

#include <algorithm>

namespace NpcSpawning {

using Group = Terrain::NpcSpawnGroup_t;

void FillSection(std::span<uint8_t> summary, const Terrain::FullChunk_t& cells, uint32_t baseHeight,
                 const std::vector<uint8_t>& modelMarks) {
    for (uint32_t x = 0; x < 128; ++x)
        for (uint32_t z = 0; z < 128; ++z) {
            uint8_t* out = summary.data() + ((size_t(x) * 128 + z) * 4096 + baseHeight) / 4;
            for (uint32_t y = 0; y < 128; y += 4) {
                uint8_t byte = 0;
                for (uint32_t k = 0; k < 4; ++k) {
                    const Terrain::LocalCell_t local{uint8_t(x), uint8_t(y + k), uint8_t(z)};
                    const size_t index = Terrain::FullChunk_t::IndexOf(local);
                    byte |= uint8_t(Classify(Terrain::GetGeneratedCell(cells, local), modelMarks[index] != 0) << (2 * k));
                }
                out[y / 4] = byte;
            }
        }
}

namespace {

/// The search of one element's footprint over the area of its group.
class ElementSearch {
public:
    ElementSearch(std::span<const uint8_t> summary, const Group& group, const VECTOR3<int64_t>& footprint)
        : summary_(summary), group_(group), type_(uint8_t(group.type & 7)), ex_(footprint.x), ey_(footprint.y),
          ez_(footprint.z), wantLiquid_(type_ == Group::kInLiquid || type_ == Group::kInLiquidAnyHeight) {}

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
                for (int64_t y = yBegin; y < yEnd;) {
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
    const uint8_t type_;
    const int64_t ex_, ey_, ez_;
    const bool wantLiquid_;
};

} // namespace

void FindCandidates(std::span<const uint8_t> summary, const Group& group, const Terrain::PhaseSet_t* phases,
                    std::mt19937_64& engine, std::vector<Terrain::SpawnCandidate_t>& out) {
    const uint8_t type = uint8_t(group.type & 7);
    for (const Terrain::NpcSpawnElement_t& element : group.elements) {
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
        ElementSearch(summary, group, f).Run([&](int64_t x, int64_t y, int64_t z, int64_t highest) {
            out.push_back({uint16_t(highest), &element, phases, uint32_t(type) | rotation, uint16_t(x), uint16_t(y),
                           uint16_t(z)});
        });
    }
}

uint64_t GetSpawnCount(const Terrain::NpcSpawnRecord_t& record, size_t candidates) {
    const double product = double(candidates) * record.density;
    uint64_t scaled = 0;
    if (product >= 18446744073709551616.0)
        scaled = UINT64_MAX;
    else if (product > 0) // also false for not-a-number
        scaled = uint64_t(product);
    return std::max(record.minCount, std::min(scaled, record.maxCount));
}

} // namespace NpcSpawning
