#pragma once
// The overlap queries of one movement piece: "which solid, in list order, is the first to
// overlap the body if its centre were at q", asked for every sub-step of a move with the same
// solids and the same body size. Most of those queries miss (a walker on flat ground touches
// nothing beside it), and a miss of a full scan says how far the body may go before anything
// can overlap it; the cache answers the queries inside that clearance without a scan. Owned by
// the one call that builds it; not for other threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "core/Collision.h"

namespace Physics {

/// Answers exactly as a scan of `solids` in order for the first box that overlaps a body of
/// `halfExtents` centred at q (CollisionAABB::Overlaps(solid->box, body)) would, for any q.
///
/// After a full scan misses at q0, it keeps q0 and two clearances: over every solid the
/// Chebyshev slack max over axes of (|centre difference| - sum of half-extents), and the same
/// over x and z only for the solids that the y test alone does not keep apart from the body at
/// q0. A later q within the first clearance of q0 (every axis), or one at exactly q0's height
/// within the second clearance (x and z), misses for certain; any other q gets a full scan (in
/// order, so the same first hit), and a scan that misses becomes the new reference. The margin
/// that covers rounding grows with the size of the numbers involved.
template <class Entry>
class BodyOverlapCache {
public:
    BodyOverlapCache(std::span<const Entry* const> solids, const VECTOR3<double>& halfExtents)
        : solids_(solids), half_(halfExtents) {}

    /// The first solid in order that overlaps the body centred at `q`, or null.
    const Entry* FirstOverlap(const VECTOR3<double>& q) {
        if (haveReference_) {
            const double dx = std::fabs(q.x - reference_.x), dy = std::fabs(q.y - reference_.y),
                         dz = std::fabs(q.z - reference_.z);
            const double sideways = std::max(dx, dz);
            if (std::max(sideways, dy) + margin_ < clearance_) {
                ++answered_;
                return nullptr;
            }
            // The same height repeats every y test of the reference exactly.
            if (q.y == reference_.y && sideways + margin_ < sidewaysClearance_) {
                ++answered_;
                return nullptr;
            }
        }
        return Scan(q);
    }

    /// How many queries so far needed a scan (the others were answered from a clearance).
    uint64_t Scans() const { return scans_; }

private:
    const Entry* Scan(const VECTOR3<double>& q) {
        ++scans_;
        const CollisionAABB body{q, half_};
        // A hit costs what a plain scan costs; only a miss goes on to measure the clearance.
        for (const Entry* e : solids_)
            if (CollisionAABB::Overlaps(e->box, body))
                return e;
        // A body pressed against something has next to no clearance: while references answer
        // nothing, ever fewer misses measure a new one (every 2nd, 4th, ... 64th).
        if (haveReference_ && answered_ == 0) {
            if (++unusedMisses_ < missesPerTry_)
                return nullptr;
            missesPerTry_ = std::min<uint32_t>(missesPerTry_ * 2, kMostMissesPerTry);
        } else {
            missesPerTry_ = 1;
        }
        unusedMisses_ = 0;
        answered_ = 0;
        double clearance = kInfinity, sideways = kInfinity, scale = 0;
        for (const Entry* e : solids_) {
            const VECTOR3<double>& c = e->box.centre;
            const VECTOR3<double>& h = e->box.halfExtents;
            const double ax = std::fabs(c.x - q.x), ay = std::fabs(c.y - q.y), az = std::fabs(c.z - q.z);
            const double hx = h.x + half_.x, hy = h.y + half_.y, hz = h.z + half_.z;
            const double sx = ax - hx, sy = ay - hy, sz = az - hz;
            const double flat = std::max(sx, sz);
            clearance = std::min(clearance, std::max(flat, sy));
            if (ay < hy)
                sideways = std::min(sideways, flat);
            scale = std::max(scale, std::max(std::max(ax, az), std::max(ay, std::max(hx, std::max(hy, hz)))));
        }
        haveReference_ = true;
        reference_ = q;
        clearance_ = clearance;
        sidewaysClearance_ = sideways;
        // Rounding of the differences and sums above, and of a later query's distance to q,
        // stays far below this share of the largest magnitude in play.
        const double magnitude = std::max(scale, std::max(std::fabs(q.x), std::max(std::fabs(q.y), std::fabs(q.z))));
        margin_ = (1.0 + magnitude) * kRelativeMargin;
        if (!std::isfinite(margin_))
            haveReference_ = false;
        return nullptr;
    }

    static constexpr double kInfinity = std::numeric_limits<double>::infinity();
    static constexpr double kRelativeMargin = 0x1p-40;
    static constexpr uint32_t kMostMissesPerTry = 64;

    std::span<const Entry* const> solids_;
    VECTOR3<double> half_;
    bool haveReference_ = false;
    VECTOR3<double> reference_{};
    double clearance_ = 0, sidewaysClearance_ = 0, margin_ = 0;
    uint64_t scans_ = 0;
    uint64_t answered_ = 0;     // queries the current reference answered
    uint32_t unusedMisses_ = 0; // misses since a reference that answered nothing
    uint32_t missesPerTry_ = 1;
};

} // namespace Physics
