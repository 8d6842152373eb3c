#pragma once
// The plain per-column pass a chunk's initialisation is measured against: the open and liquid
// spans of every column over the same sections, each column walked upward on its own, a uniform
// section one brick (8 cells) at a time. Kept as written, without the span builder's shortcuts.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "terrain/BlockData.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"

namespace bench {

class PlainColumnPass {
public:
    PlainColumnPass() : open_(kColumns), liquid_(kColumns), openFrom_(kColumns), liquidAt_(kColumns) {}
    void Begin() {
        for (size_t c = 0; c < kColumns; ++c) {
            open_[c].clear(), liquid_[c].clear();
            openFrom_[c] = liquidAt_[c] = kNone;
        }
    }
    void AddSection(const TerrainRecords::FullChunk_t& cells, uint32_t baseHeight) {
        const uint32_t step = cells.uniform ? 8 : 1;
        for (uint32_t x = 0; x < 128; ++x)
            for (uint32_t z = 0; z < 128; ++z)
                for (uint32_t y = 0; y < 128; y += step) {
                    const TerrainRecords::LocalCell_t local{uint8_t(x), uint8_t(y), uint8_t(z)};
                    const uint32_t value = TerrainRecords::GeneratedCellOf(cells, local);
                    const uint32_t filled = TerrainRecords::FilledLevels(value);
                    const uint32_t low = (baseHeight + y) * 16, high = low + 16 * step - 1;
                    const size_t c = size_t(x) * 128 + z;
                    if (filled != 0 && openFrom_[c] != kNone)
                        open_[c].push_back({openFrom_[c], low - 1}), openFrom_[c] = kNone;
                    if (filled < 16 && openFrom_[c] == kNone)
                        openFrom_[c] = low + filled;
                    const bool isLiquid = TerrainBlock::GetKind(value) == TerrainBlock::KindLiquid;
                    if (!isLiquid)
                        liquidAt_[c] = kNone;
                    else if (liquidAt_[c] == value)
                        liquid_[c].back().second = high;
                    else
                        liquid_[c].push_back({low, high}), liquidAt_[c] = value;
                }
    }
    size_t Spans() const {
        size_t n = 0;
        for (size_t c = 0; c < kColumns; ++c)
            n += open_[c].size() + liquid_[c].size();
        return n;
    }

private:
    static constexpr size_t kColumns = 128 * 128;
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> open_, liquid_;
    std::vector<uint32_t> openFrom_, liquidAt_;
};

} // namespace bench
