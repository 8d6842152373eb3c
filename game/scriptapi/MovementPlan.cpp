/*
 * Turns a list of points into forced steps timed in updates of 1/64 s, and measures the length of
 * paths. The planner walks the points in order, carrying position, heading and the unused fraction
 * of an update from one leg to the next, and adds a turning step and a moving step for each point.
 * It changes no game state: queueing the steps is left to the caller.
 */
#include "game/scriptapi/MovementPlan.h"

#include <cmath>
#include <numbers>

namespace {

double Distance(const VECTOR3<double>& a, const VECTOR3<double>& b) {
    const double x = b.x - a.x, y = b.y - a.y, z = b.z - a.z;
    return std::sqrt(x * x + y * y + z * z);
}

ForcedMovement Step(uint64_t count, uint8_t mode, const VECTOR3<double>& target, double heading) {
    ForcedMovement step;
    step.startTime = count;
    step.endTime = count;
    step.mode = mode;
    step.target = target;
    step.startOrientation = {0, heading, 0};
    step.endOrientation = {0, heading, 0};
    step.flag = 1; // the player's own rotation at the first update is where the turn starts
    return step;
}

} // namespace

double PathLength(const VECTOR3<double>& start, std::span<const VECTOR3<double>> waypoints) {
    double length = 0;
    VECTOR3<double> at = start;
    for (const VECTOR3<double>& next : waypoints) {
        length += Distance(at, next);
        at = next;
    }
    return length;
}

std::optional<std::vector<ForcedMovement>> PlanScriptedMovement(const VECTOR3<double>& from, double heading,
                                                                std::span<const VECTOR3<double>> points,
                                                                double duration, const PositionDifference_t& difference) {
    constexpr double kUpdatesPerSecond = 64;
    // More updates than a day of movement is no movement a script means; it also keeps the
    // counts far from the integer range.
    constexpr double kMaxUpdates = 86400.0 * kUpdatesPerSecond;
    const double total = PathLength(from, points);
    // The test is written as !(total > 0) so that a NaN length is refused along with 0.
    if (points.empty() || !(total > 0) || !std::isfinite(total) || !std::isfinite(duration) ||
        !std::isfinite(heading) || duration * kUpdatesPerSecond > kMaxUpdates)
        return std::nullopt;
    std::vector<ForcedMovement> steps;
    steps.reserve(points.size() * 2);
    VECTOR3<double> c = from;
    double h = heading;
    double carry = 0;
    for (const VECTOR3<double>& p : points) {
        const VECTOR3<double> d = difference(c, p);
        const double g = d.x == 0 && d.z == 0 ? h : std::atan2(d.x, d.z);
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The carried fraction keeps rounding from adding up: 65 updates over two equal legs give
        // 32, then 33.
        const double s = carry + length / total * duration * kUpdatesPerSecond;
        const uint64_t moving = uint64_t(s);
        carry = s - std::floor(s);
        // Headings of 3 and -3 differ by 6, but the shorter way round is about 0.28, which takes
        // one update.
        double turn = std::abs(g - h);
        if (turn > std::numbers::pi)
            turn = 2 * std::numbers::pi - turn;
        const uint64_t turning = uint64_t(std::ceil(turn / (std::numbers::pi / 2)));
        // A move lasts at least one update, so the divisor of share is never 0.
        uint64_t move = std::max(turning, moving);
        if (move < 2)
            move = 1;
        // The turn already covers its part of the leg: with 1 turning and 64 moving updates its
        // target lies 1/65 of the way.
        const double share = double(turning) / double(turning + move);
        steps.push_back(Step(turning, 1, {c.x + share * d.x, c.y + share * d.y, c.z + share * d.z}, g));
        steps.push_back(Step(move, 9, p, g));
        c = p;
        h = g;
    }
    return steps;
}
