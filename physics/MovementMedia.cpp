/*
 * Builds the per-ground-type table of movement numbers and turns one record of it into a speed
 * rule. Filling runs in layers: default records, then the six fixed media, then the mover's own
 * values, so each layer serves as fallback for the next. GetMediumSpeed reads the finished table
 * and passes speed from one step to the next through carriedSpeed.
 */
#include "physics/MovementMedia.h"

#include <array>
#include <string_view>

#include "items/BlockTables.h"

namespace {

struct FixedMedium_t {
    std::string_view name;
    MovementMedium values;
};

// Written in this order, so that names missing from the registry (all index 0) leave the last
// one's numbers in record 0.
constexpr FixedMedium_t kFixedMedia[] = {
    {"air", {2.5, 0.0, 1.0, 0.0}},     {"liquid", {5.0, 0.625, 0.0, 0.0}}, {"ladder", {15.0, 0.625, 0.0, 0.0}},
    {"ice", {5.0, 1.0, 0.0, 0.0}},     {"snow", {40.0, 0.75, 0.0, 0.0}},   {"sand", {40.0, 0.75, 0.0, 0.0}},
};

const std::array<uint64_t, 6>& FixedIndices() {
    // Looked up once, on the first call, and kept for the life of the process, so the ground types
    // must be registered before that call.
    static const std::array<uint64_t, 6> indices = [] {
        std::array<uint64_t, 6> out{};
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = FindGroundType(kFixedMedia[i].name);
        return out;
    }();
    return indices;
}

} // namespace

std::vector<MovementMedium>& GetMovementMedia(std::vector<MovementMedium>& table) {
    const std::array<uint64_t, 6>& fixed = FixedIndices();
    size_t count = 0;
    while (GetGroundType(count))
        ++count;
    table.assign(count, MovementMedium{});
    // The bounds test matters when nothing is registered: index 0 then lies outside the empty
    // table.
    for (size_t i = 0; i < fixed.size(); ++i)
        if (fixed[i] < table.size())
            table[fixed[i]] = kFixedMedia[i].values;
    return table;
}

std::vector<MovementMedium>& GetMovementMedia(std::vector<MovementMedium>& table, MovementValue_t value) {
    GetMovementMedia(table);
    for (size_t index = 0; index < table.size(); ++index) {
        const GroundType_t* type = GetGroundType(index);
        if (type->name.empty())
            continue;
        MovementMedium& m = table[index];
        m.SpeedFactor = value(type->speedFactorKey, m.SpeedFactor);
        m.AirSpeedFactor = value(type->airSpeedFactorKey, m.AirSpeedFactor);
        m.SpeedOffset = value(type->speedOffsetKey, m.SpeedOffset);
        m.Acceleration = value(type->accelerationKey, m.Acceleration);
    }
    return table;
}

std::pair<double, double> GetMediumSpeed(const std::vector<MovementMedium>& table, uint64_t medium, double baseSpeed,
                                         float& carriedSpeed, bool supported) {
    std::pair<double, double> rule{40.0, baseSpeed};
    if (medium < table.size()) {
        const MovementMedium& m = table[medium];
        // With base speed 4, liquid gives 0.625 * 4 = 2.5. Air then gives 1.0 * carried 2.5, so a
        // jump keeps its speed.
        rule = {m.Acceleration, double(carriedSpeed) * m.AirSpeedFactor + baseSpeed * m.SpeedFactor + m.SpeedOffset};
    }
    // Unsupported steps leave carriedSpeed alone, so it still holds the last supported target.
    if (supported)
        carriedSpeed = float(rule.second);
    return rule;
}
