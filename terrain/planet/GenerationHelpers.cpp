/*
 * Gives the generation steps small calculations: a random draw, id-set and lookup helpers, and the
 * geometry that turns a path of cells into smooth curve pieces. GetPathSegmentControlPoints works
 * in x and z only and derives the tangent at a bend from both adjoining segments, so neighbouring
 * pieces meet there without a kink. EvaluateBezier takes points in that form. Nothing is kept
 * between calls; the draw advances the state its caller owns.
 */
#include "terrain/Terrain.h"
#include "terrain/planet/GenerationHelpers.h"
#include "core/MathHelpers.h"

#include <cmath>

// The state must not be 0: shifts and xors keep 0 at 0, so every draw would return low. Starting
// from 1, the state becomes 8193, 8257 and then 1082269761.
double NextUniformReal(double low, double high, uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return low + double(state) * 0x1p-64 * (high - low);
}

uint32_t CeilDivide(uint32_t a, uint32_t b) {
    if (b == 0)
        return 0;
    // Testing the remainder avoids the sum a + b - 1, which could wrap; 7 and 3 give 2 + 1 = 3.
    return a / b + (a % b != 0 ? 1 : 0);
}

double PowerOfTwo(int64_t n) { return std::exp2(double(n)); }
double PowerOfTwo(uint64_t n) { return std::exp2(double(n)); }
double Log2(uint32_t value) { return std::log2(double(value)); }

std::set<uint64_t> IdSetUnion(const std::set<uint64_t>& a, const std::set<uint64_t>& b) {
    std::set<uint64_t> result = a;
    result.insert(b.begin(), b.end());
    return result;
}

uint64_t FindOrNone(const std::map<uint64_t, uint64_t>& map, uint64_t key) {
    const auto found = map.find(key);
    // A stored value of all ones can't be told from an absent key.
    return found == map.end() ? ~uint64_t(0) : found->second;
}

namespace {

using Point2_t = VECTOR2<double>;

double PathDot(Point2_t a, Point2_t b) { return a.x * b.x + a.y * b.y; }
double PathLength(Point2_t a) { return std::sqrt(PathDot(a, a)); }
/// The direction of `a`; a zero vector (two path points on one cell) has none and stays zero.
Point2_t PathUnit(Point2_t a) {
    const double length = PathLength(a);
    return length == 0 ? Point2_t{0, 0} : Point2_t{a.x / length, a.y / length};
}
bool PathIsZero(Point2_t a) { return a.x == 0 && a.y == 0; }
Point2_t PathFlat(const BigChunkPathPoint& p) { return {double(p.position.x), double(p.position.z)}; }

/// Perpendicular to the bisector `s`, pointing away from `away`.
Point2_t PathTangent(Point2_t s, Point2_t away) {
    // Callers rule out a zero s first, as its length is the divisor.
    const double length = PathLength(s);
    Point2_t t{s.y / length, -s.x / length};
    if (PathDot(t, away) > 0)
        t = -1.0 * t;
    return t;
}

} // namespace

int GetPathSegmentControlPoints(std::span<const BigChunkPathPoint> path, const Terrain& terrain, size_t i,
                                std::array<VECTOR2<double>, 4>& points) {
    const size_t n = path.size();
    if (n < 2 || i + 2 > n)
        return 0;
    const Point2_t a = PathFlat(path[i]);
    // Path points are cells, so the cell difference (not the world-unit one) wraps them.
    const VECTOR2<int64_t> d = terrain.GetCellDifference2D({path[i].position.x, path[i].position.z},
                                                           {path[i + 1].position.x, path[i + 1].position.z});
    const Point2_t e = a + Point2_t{double(d.x), double(d.y)};
    const double t = std::min(PathLength(e - a) * 0.25, 4.0);
    auto straight = [&] {
        points[0] = a;
        points[1] = e;
        return 2;
    };
    if (i == 0) {
        if (n == 2)
            return straight();
        const Point2_t d1 = PathUnit(PathFlat(path[2]) - e);
        const Point2_t s = PathUnit(a - e) + d1;
        // The unit vectors cancel when the path runs straight on through e, which leaves no
        // bisector to build a tangent from.
        if (PathIsZero(s))
            return straight();
        points[0] = a;
        // For (0, 0), (8, 0), (8, 8), s is (-1, 1) and t is 2, so the control point is about
        // (6.59, -1.41).
        points[1] = e + t * PathTangent(s, d1);
        points[2] = e;
        return 3;
    }
    const Point2_t dp = PathUnit(PathFlat(path[i - 1]) - a);
    if (i + 2 == n) {
        const Point2_t s = PathUnit(e - a) + dp;
        if (PathIsZero(s))
            return straight();
        points[0] = a;
        points[1] = a + t * PathTangent(s, dp);
        points[2] = e;
        return 3;
    }
    const Point2_t dn = PathUnit(PathFlat(path[i + 2]) - e);
    const Point2_t s0 = PathUnit(e - a) + dp, s1 = PathUnit(a - e) + dn;
    if (PathIsZero(s0) && PathIsZero(s1))
        return straight();
    // Where the path runs straight on at one end, the tangent there just points away from the
    // neighbour, so a bend at the other end still gets its cubic.
    const Point2_t t0 = PathIsZero(s0) ? -1.0 * dp : PathTangent(s0, dp);
    const Point2_t t1 = PathIsZero(s1) ? -1.0 * dn : PathTangent(s1, dn);
    points[0] = a;
    points[1] = a + t * t0;
    points[2] = e + t * t1;
    points[3] = e;
    return 4;
}

bool PathStartsAt(std::span<const BigChunkPathPoint> path, const VECTOR3<int64_t>& position) {
    return !path.empty() && path.front().position == position;
}

bool PathEndsAt(std::span<const BigChunkPathPoint> path, const VECTOR3<int64_t>& position) {
    return !path.empty() && path.back().position == position;
}

VECTOR2<double> EvaluateBezier(std::span<const VECTOR2<double>> points, double t) {
    VECTOR2<double> result{0, 0};
    if (points.empty())
        return result;
    const uint64_t n = points.size() - 1;
    for (uint64_t j = 0; j <= n; ++j) {
        // pow(0, 0) is 1, so t = 0 yields the first point and t = 1 the last. Three points at t =
        // 0.5 weigh 0.25, 0.5 and 0.25.
        const double weight = double(BinomialCoefficient(n, j)) * std::pow(t, double(j)) * std::pow(1 - t, double(n - j));
        result.x += weight * points[j].x;
        result.y += weight * points[j].y;
    }
    return result;
}
