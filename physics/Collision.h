#pragma once
// The ray tests of the movement code beyond the plain slab test (core/Collision.h): a ray with a
// radius against a box, and a ray against a sphere. Plain values; any thread.
#include <cstdint>

#include "core/Collision.h"

namespace Physics {

/// A ray of `radius` against the box: the box grows on the two axes other than the ray's
/// dominant one by radius·√(n.k² + n.j²)/|n.k| (n the unit direction), then the slab test runs.
/// The direction must not be zero.
bool IntersectRayAABB(const CollisionAABB& box, const CollisionRay<double>& ray, double tMin, double tMax,
                      double radius, double& tEntry, uint8_t& face);

/// A sphere (centre x, y, z and radius) against the ray: the nearer root within [tMin, tMax],
/// else the farther one (an origin inside the sphere); false for a zero direction or a miss.
bool IntersectRaySphere(const double sphere[4], const CollisionRay<double>& ray, double tMin, double tMax, double& t);

} // namespace Physics
