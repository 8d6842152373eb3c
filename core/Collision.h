#pragma once
// The value types every collision test rests on: the axis-aligned box, the ray with its
// precomputed inverse direction, and the overlap and slab tests on them. In the core because
// code beside the movement code (the NPC path search) casts rays too. Plain values; nothing here
// allocates, locks or fails, and every function may be called from any thread.
//
// Terrain geometry: a cell is half a world unit on each axis. Cell (x, y, z) is the box with
// centre (x·0.5 + 0.25, y·0.5 + 0.25, z·0.5 + 0.25) and half-extents 0.25; the cell of a world
// coordinate v is floor(2v).
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/Vector.h"

/// A ray: the point at parameter t is origin + t·direction, so every parameter the tests return
/// is measured in multiples of the direction (pass a unit direction to get distances).
template <class T>
struct CollisionRay {
    int32_t signX = 0; ///< 1 when direction.x < 0 (a NaN or -0 gives 0)
    int32_t signY = 0;
    int32_t signZ = 0;
    VECTOR3<T> origin;
    VECTOR3<T> direction;
    VECTOR3<T> inverseDirection; ///< 1 / direction per component; a zero component gives an infinity

    CollisionRay() = default;
    CollisionRay(const VECTOR3<T>& origin_, const VECTOR3<T>& direction_)
        : signX(direction_.x < 0), signY(direction_.y < 0), signZ(direction_.z < 0), origin(origin_),
          direction(direction_), inverseDirection{T(1) / direction_.x, T(1) / direction_.y, T(1) / direction_.z} {}
};

/// Face codes of a ray's entry into a box.
enum ECollisionFace : uint8_t { FaceX = 1, FaceY = 2, FaceZ = 4 };

/// An axis-aligned box: centre and half-extents (never negative), world units.
struct CollisionAABB {
    VECTOR3<double> centre;
    VECTOR3<double> halfExtents;

    /// Whether the boxes overlap: on every axis the centres lie strictly closer than the sum of
    /// the half-extents, so boxes that only touch do not overlap.
    static bool Overlaps(const CollisionAABB& a, const CollisionAABB& b) {
        return std::fabs(a.centre.x - b.centre.x) < a.halfExtents.x + b.halfExtents.x &&
               std::fabs(a.centre.y - b.centre.y) < a.halfExtents.y + b.halfExtents.y &&
               std::fabs(a.centre.z - b.centre.z) < a.halfExtents.z + b.halfExtents.z;
    }

    /// Slab test of the ray against the box, axes in the order x, z, y. On reaching the end it
    /// writes the entry parameter (negative when the origin lies inside, -inf for a zero
    /// direction inside the box) and the face it enters through (ties between z and x go to x,
    /// ties with y go to y). True when the entry lies before tMax and the exit after tMin. An
    /// axis with a zero direction component is inside its slab when the origin lies within the
    /// face planes, both included.
    bool IntersectRay(const CollisionRay<double>& ray, double tMin, double tMax, double& tEntry, uint8_t& face) const;
};

inline bool CollisionAABB::IntersectRay(const CollisionRay<double>& ray, double tMin, double tMax, double& tEntry,
                                        uint8_t& face) const {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    face = 0;
    double nearX, farX, nearZ, farZ, nearY, farY;
    // (2·sign - 1)·h selects the face the ray meets first; a NaN direction counts as not zero.
    auto slab = [](double centre, double half, double origin, double direction, double inverse, int32_t sign,
                   double& lo, double& hi) {
        if (direction != 0) {
            lo = (double(2 * sign - 1) * half + centre - origin) * inverse;
            hi = (double(1 - 2 * sign) * half + centre - origin) * inverse;
            return true;
        }
        lo = -kInfinity;
        hi = kInfinity;
        return centre - half <= origin && origin <= centre + half;
    };
    if (!slab(centre.x, halfExtents.x, ray.origin.x, ray.direction.x, ray.inverseDirection.x, ray.signX, nearX, farX))
        return false;
    if (ray.direction.x != 0)
        face = FaceX;
    double nearT = nearX, farT = farX;
    if (!slab(centre.z, halfExtents.z, ray.origin.z, ray.direction.z, ray.inverseDirection.z, ray.signZ, nearZ, farZ))
        return false;
    if (nearT > farZ || nearZ > farT)
        return false;
    if (nearZ > nearT) {
        nearT = nearZ;
        face = FaceZ;
    }
    farT = farZ < farT ? farZ : farT;
    if (!slab(centre.y, halfExtents.y, ray.origin.y, ray.direction.y, ray.inverseDirection.y, ray.signY, nearY, farY))
        return false;
    if (nearT > farY || nearY > farT)
        return false;
    if (nearY >= nearT) {
        nearT = nearY;
        face = FaceY;
    }
    tEntry = nearT;
    return nearT < tMax && (farY < farT ? farY : farT) > tMin;
}
