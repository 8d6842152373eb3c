/*
 * Fills a square or cubic torus with random patches of 16-bit values that grow outward from
 * scattered seeds until they meet. PlaceSeeds assigns the seed cells; Grow then repeatedly picks a
 * random region and a random cell of its frontier, and gives that cell to one of the regions
 * touching it. The working map, the candidate slots and the frontiers describe the same border,
 * and Assign extends them together. Every random choice comes from the caller's engine, so the
 * number and order of draws decide the result.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <functional>

#include "terrain/planet/NoiseCaches.h"

namespace {

// Random region growing on a torus: the block-noise tables.

// An unassigned cell that regions have reached holds -(2 + slot) in the working map; the slot
// lists the regions that reached it, once per time (at most once per neighbour).
constexpr int32_t kUnassignedNoiseCell = -1;
// A cell has at most six neighbours (in 3D), so the list never fills; with the count byte a slot
// takes eight bytes.
constexpr int kMaxNoiseCandidates = 7;

struct NoiseCandidateSlot {
    uint8_t count;
    uint8_t regions[kMaxNoiseCandidates];
};

struct NoiseRegion {
    uint16_t value = 0;
    // Holds a cell once for each time this region reached it; the cell may have been assigned
    // since.
    std::vector<uint32_t> frontier;
};

class NoiseRegionGrower {
public:
    NoiseRegionGrower(std::mt19937& engine, int dims, int side, const std::function<bool()>& stop)
        : engine_(engine), stop_(stop), dims_(dims), side_(side), shift_(std::countr_zero(static_cast<uint32_t>(side))) {
        // A power-of-two side lets a cell index pack its coordinates as bit fields, axis 0
        // highest: with side 16 in 2D, (2, 5) is cell 0x25.
        assert((dims == 2 || dims == 3) && side >= 8 && std::has_single_bit(static_cast<uint32_t>(side)));
        size_t cells = 1;
        for (int d = 0; d < dims; ++d) cells *= static_cast<size_t>(side);
        map_.assign(cells, kUnassignedNoiseCell);
    }

    std::vector<int32_t> Run() {
        PlaceSeeds();
        if (!Grow()) return {};
        // The map is given away here, so a grower serves for one run.
        return std::move(map_);
    }

private:
    uint32_t Draw() { return static_cast<uint32_t>(engine_()); }
    uint32_t DrawBelow(uint32_t count) { return Draw() % count; }

    uint32_t Coordinate(uint32_t cell, int axis) const {
        return (cell >> (shift_ * (dims_ - 1 - axis))) & static_cast<uint32_t>(side_ - 1);
    }

    // The neighbour -1 (`step` 0) or +1 (`step` 1) along `axis`, wrapped.
    uint32_t Neighbour(uint32_t cell, int axis, int step) const {
        const uint32_t mask = static_cast<uint32_t>(side_ - 1);
        const int shift = shift_ * (dims_ - 1 - axis);
        const uint32_t c = (cell >> shift) & mask;
        // Unsigned wrap and the mask close the torus: at side 16, 0 - 1 becomes 15 and 15 + 1
        // becomes 0.
        const uint32_t moved = (step == 0 ? c - 1 : c + 1) & mask;
        return (cell & ~(mask << shift)) | (moved << shift);
    }

    bool HasCandidates(int32_t value) const { return value < kUnassignedNoiseCell; }

    void AddCandidate(uint32_t cell, uint8_t region) {
        int32_t& value = map_[cell];
        uint32_t slot;
        if (value == kUnassignedNoiseCell) {
            if (freeSlots_.empty()) {
                slot = static_cast<uint32_t>(slots_.size());
                slots_.push_back({});
            } else {
                slot = freeSlots_.back();
                freeSlots_.pop_back();
            }
            slots_[slot].count = 0;
            // Slot 0 is stored as -2 and slot 5 as -7, clear of -1 and of assigned values (0 to
            // 65535); the same subtraction turns the number back into the slot.
            value = -2 - static_cast<int32_t>(slot);
            ++cellsWithCandidates_;
        } else {
            slot = static_cast<uint32_t>(-2 - value);
        }
        NoiseCandidateSlot& s = slots_[slot];
        assert(s.count < kMaxNoiseCandidates);
        // Repeats are kept: a region touching the cell on two sides gets two chances in the draw
        // in Grow.
        s.regions[s.count++] = region;
    }

    // Gives `cell` the value of `region` and pushes its unassigned neighbours onto the
    // region's frontier, in the order -1, +1 of each axis in turn.
    void Assign(uint32_t cell, uint8_t region) {
        int32_t& value = map_[cell];
        if (HasCandidates(value)) {
            freeSlots_.push_back(static_cast<uint32_t>(-2 - value));
            --cellsWithCandidates_;
        }
        value = regions_[region].value;
        for (int axis = 0; axis < dims_; ++axis)
            for (int step = 0; step < 2; ++step) {
                const uint32_t next = Neighbour(cell, axis, step);
                if (map_[next] >= 0) continue;
                regions_[region].frontier.push_back(next);
                AddCandidate(next, region);
            }
    }

    // An attempt costs one draw per axis and, if accepted, one more for the region's value, so a
    // change to the distance test shifts all later draws. The first attempt is always accepted, so
    // at least one region exists.
    void PlaceSeeds() {
        const int half = side_ / 2;
        std::vector<std::array<int, 3>> seeds;
        for (int attempt = 0; attempt < 256; ++attempt) {
            std::array<int, 3> at{};
            for (int d = 0; d < dims_; ++d) at[d] = static_cast<int>(Draw() % static_cast<uint32_t>(side_));
            const bool tooClose = std::any_of(seeds.begin(), seeds.end(), [&](const std::array<int, 3>& seed) {
                for (int d = 0; d < dims_; ++d) {
                    // Takes the shorter way round: at side 16, coordinates 15 and 1 differ by 14,
                    // which becomes -2. Seeds clash only when closer than 5 on every axis.
                    int diff = at[d] - seed[d];
                    if (diff < -half) diff += side_;
                    else if (diff > half) diff -= side_;
                    if (std::abs(diff) >= 5) return false;
                }
                return true;
            });
            if (tooClose) continue;
            // There are 256 attempts, so ids end at 255 and fit a byte.
            const auto region = static_cast<uint8_t>(regions_.size());
            regions_.push_back({static_cast<uint16_t>(Draw()), {}});
            active_.push_back(region);
            uint32_t cell = 0;
            for (int d = 0; d < dims_; ++d) cell = (cell << shift_) | static_cast<uint32_t>(at[d]);
            Assign(cell, region);
            if (regions_[region].frontier.empty()) active_.pop_back();
            seeds.push_back(at);
        }
    }

    // False when `stop_` ended the growth early.
    bool Grow() {
        // Polled rarely enough to cost nothing, often enough that a stop ends a 256³ build at once.
        constexpr uint32_t kStopPollMask = 0xFFFF;
        // The torus is connected, so once no cell has candidates every cell is assigned; frontier
        // entries left over cost no further draws.
        for (uint32_t step = 1; cellsWithCandidates_ > 0 && !active_.empty(); ++step) {
            if ((step & kStopPollMask) == 0 && stop_ && stop_()) return false;
            const uint32_t activeIndex = DrawBelow(static_cast<uint32_t>(active_.size()));
            const uint8_t r = active_[activeIndex];
            const uint32_t i = DrawBelow(static_cast<uint32_t>(regions_[r].frontier.size()));
            const uint32_t cell = regions_[r].frontier[i];
            const int32_t value = map_[cell];
            if (value < 0) {
                assert(HasCandidates(value));
                const NoiseCandidateSlot& slot = slots_[static_cast<uint32_t>(-2 - value)];
                // Copied by value, because Assign frees this slot and may hand it out again at
                // once.
                const uint8_t c = slot.regions[DrawBelow(slot.count)];
                Assign(cell, c);
            }
            // Fetched after Assign, which may have reallocated this very vector; it only appends,
            // so entry i is still the cell just handled.
            std::vector<uint32_t>& frontier = regions_[r].frontier;
            frontier[i] = frontier.back();
            frontier.pop_back();
            if (frontier.empty()) {
                active_[activeIndex] = active_.back();
                active_.pop_back();
            }
        }
        return true;
    }

    std::mt19937& engine_;
    const std::function<bool()>& stop_;
    int dims_;
    int side_;
    int shift_;
    std::vector<int32_t> map_;
    std::vector<NoiseCandidateSlot> slots_;
    std::vector<uint32_t> freeSlots_;
    std::vector<NoiseRegion> regions_;
    std::vector<uint8_t> active_;
    size_t cellsWithCandidates_ = 0;
};

} // namespace

std::vector<int32_t> GrowNoiseRegions(std::mt19937& engine, int dims, int side, const std::function<bool()>& stop) {
    return NoiseRegionGrower(engine, dims, side, stop).Run();
}
