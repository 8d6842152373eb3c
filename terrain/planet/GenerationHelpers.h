#pragma once
// Small helpers that the big-chunk generation steps, point-of-interest layouts and quest
// generation share: draws on the caller's xorshift state, a weighted choice that leaves its list
// alone, id-set arithmetic, quest element keys and the control points of a smooth path piece.
// Stateless apart from the state the caller passes in; safe on any thread.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/Vector.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/BigPlanetChunk.h"

class Terrain;

/// low + u x 2^-64 x (high - low) for the next xorshift state u (stored back).
double NextUniformReal(double low, double high, uint64_t& state);

/// The first record whose weight reaches a draw in [0, total), walking the list in order; the
/// first record when the walk falls through. A `total` of exactly 0 is computed and stored back.
/// Throws std::invalid_argument on an empty list. The list is never changed.
template <class T, class WeightOf>
const T& GetRandomElementFromVectorWeightedImmutable(const std::vector<T>& list, uint64_t& state, double& total,
                                                     WeightOf weightOf) {
    if (list.empty())
        throw std::invalid_argument("GetRandomElementFromVectorWeightedImmutable: Vector was empty.");
    if (total == 0.0)
        for (const T& record : list)
            total += weightOf(record);
    double c = NextUniformReal(0.0, total, state);
    for (const T& record : list) {
        const double weight = weightOf(record);
        if (weight >= c)
            return record;
        c -= weight;
    }
    return list.front();
}

/// ceil(a / b); 0 for b = 0.
uint32_t CeilDivide(uint32_t a, uint32_t b);
double PowerOfTwo(int64_t n);
double PowerOfTwo(uint64_t n);
double Log2(uint32_t value);

std::set<uint64_t> IdSetUnion(const std::set<uint64_t>& a, const std::set<uint64_t>& b);
/// A without the keys of `m`.
template <class Value>
std::set<uint64_t> IdSetDifference(const std::set<uint64_t>& a, const std::map<uint64_t, Value>& m) {
    std::set<uint64_t> result = a;
    for (const auto& [key, value] : m)
        result.erase(key);
    return result;
}
/// The mapped value, or all ones when `key` is absent.
uint64_t FindOrNone(const std::map<uint64_t, uint64_t>& map, uint64_t key);

/// The key of a placed quest element, ordered by kind, index, then quest id.
struct QuestElementKey_t {
    enum EKind : uint8_t { kStart = 0, kEnd = 1, kObjective = 2, kKind3 = 3, kEntity = 4 };
    uint8_t kind = 0;
    uint16_t index = 0;
    uint64_t questId = 0;
    friend constexpr auto operator<=>(const QuestElementKey_t&, const QuestElementKey_t&) = default;
};
inline QuestElementKey_t MakeQuestElementKey(uint64_t questId, uint16_t index, uint8_t kind) { return {kind, index, questId}; }

/// The points (x, z) of the smooth piece of segment i (point i to i + 1) of `path`: start and
/// end (2, a straight piece), with one control point (3, quadratic) at the path's ends, or two
/// (4, cubic) inside; 0 when the segment does not exist. The end is reached the short way round
/// the planet (Terrain::GetCellDifference2D). The control distance is a quarter of the
/// segment, at most 4 cells.
int GetPathSegmentControlPoints(std::span<const BigChunkPathPoint> path, const Terrain& terrain, size_t i,
                                std::array<VECTOR2<double>, 4>& points);
/// The point at `t` (0 to 1) of the Bezier curve over `points`: the sum of the points weighted
/// with BinomialCoefficient(n - 1, j) t^j (1 - t)^(n - 1 - j). (0, 0) without points.
VECTOR2<double> EvaluateBezier(std::span<const VECTOR2<double>> points, double t);
bool PathStartsAt(std::span<const BigChunkPathPoint> path, const VECTOR3<int64_t>& position);
bool PathEndsAt(std::span<const BigChunkPathPoint> path, const VECTOR3<int64_t>& position);
