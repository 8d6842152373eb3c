/*
 * Tests a ray with a radius against a box and a thin ray against a sphere. The box test only
 * widens a copy of the box and leaves the hit to IntersectRay, while the sphere test solves a
 * quadratic itself.
 */
#include "physics/Collision.h"

#include <cmath>

namespace Physics {

bool IntersectRayAABB(const CollisionAABB& box, const CollisionRay<double>& ray, double tMin, double tMax,
                      double radius, double& tEntry, uint8_t& face) {
    const double length = ray.direction.GetLength();
    const VECTOR3<double> n{ray.direction.x / length, ray.direction.y / length, ray.direction.z / length};
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    CollisionAABB grown = box;
    // Across the dominant axis k the beam's cross-section is stretched by 1/cos of its tilt.
    auto grow = [radius](double nk, double nj) { return radius * std::sqrt(nk * nk + nj * nj) / std::fabs(nk); };
    // Ties still select a largest component (x with y goes to y, any tie with z to z), so the
    // divisor in grow is never below 1/√3. Direction (3, 4, 0) takes the y branch: x grows by 1.25
    // radius, z by exactly radius.
    if (ax > ay && ax > az) {
        grown.halfExtents.y += grow(n.x, n.y);
        grown.halfExtents.z += grow(n.x, n.z);
    } else if ((ax > ay) || !(ay > az)) {
        grown.halfExtents.x += grow(n.z, n.x);
        grown.halfExtents.y += grow(n.z, n.y);
    } else {
        grown.halfExtents.x += grow(n.y, n.x);
        grown.halfExtents.z += grow(n.y, n.z);
    }
    return grown.IntersectRay(ray, tMin, tMax, tEntry, face);
}

bool IntersectRaySphere(const double sphere[4], const CollisionRay<double>& ray, double tMin, double tMax, double& t) {
    const double length = ray.direction.GetLength();
    if (length == 0)
        return false;
    const VECTOR3<double> d{ray.origin.x - sphere[0], ray.origin.y - sphere[1], ray.origin.z - sphere[2]};
    const double b = (ray.direction.x / length) * d.x + (ray.direction.y / length) * d.y + (ray.direction.z / length) * d.z;
    const double disc = b * b - d.GetLengthSquared() + sphere[3] * sphere[3];
    if (disc < 0)
        return false;
    const double s = std::sqrt(disc);
    // Dividing by the length turns distance into the ray's own parameter. Starting 5 before the
    // centre with radius 1 and direction length 2, b is -5 and disc 1, giving t1 = 2 and t2 = 3.
    const double t1 = (-b - s) / length;
    const double t2 = (s - b) / length;
    if (tMin <= t1 && t1 <= tMax) {
        t = t1;
        return true;
    }
    if (tMin <= t2 && t2 <= tMax) {
        t = t2;
        return true;
    }
    return false;
}

} // namespace Physics
