// The clearance cache of a move's overlap queries answers every query exactly as a scan of the
// solids in order would, wherever the body goes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Random.h"
#include "physics/BlockShapes.h"
#include "physics/BodyOverlapCache.h"

namespace {

using Vec = VECTOR3<double>;

const CollisionEntry* ScanAll(const std::vector<const CollisionEntry*>& solids, const Vec& at, const Vec& half) {
    for (const CollisionEntry* e : solids)
        if (CollisionAABB::Overlaps(e->box, {at, half}))
            return e;
    return nullptr;
}

// Ground cells one layer deep under a body standing at `origin`, a few wall cells beside it and
// some boxes of odd sizes, in an order of their own (as a move's sorted list has them).
std::vector<CollisionEntry> Surroundings(XOrShift_RNG_64& rng, const Vec& origin) {
    std::vector<CollisionEntry> entries;
    auto add = [&](const Vec& centre, const Vec& half) {
        CollisionEntry& e = entries.emplace_back();
        e.box = {centre, half};
    };
    for (int x = -4; x < 4; ++x)
        for (int z = -4; z < 4; ++z)
            add({origin.x + x * 0.5 + 0.25, origin.y - 0.25, origin.z + z * 0.5 + 0.25}, {0.25, 0.25, 0.25});
    for (int y = 0; y < 4; ++y)
        add({origin.x + 1.75, origin.y + y * 0.5 + 0.25, origin.z + 0.25}, {0.25, 0.25, 0.25});
    for (int i = 0; i < 6; ++i)
        add({origin.x + RandomRealInRange(rng, -2.0, 2.0), origin.y + RandomRealInRange(rng, 0.0, 3.0),
             origin.z + RandomRealInRange(rng, -2.0, 2.0)},
            {RandomRealInRange(rng, 0.01, 0.4), RandomRealInRange(rng, 0.01, 0.4), RandomRealInRange(rng, 0.01, 0.4)});
    return entries;
}

TEST(BodyOverlapCache, AnswersAsAScanInOrder) {
    struct Case {
        const char* name;
        Vec origin;
        double step; // largest move per query on each axis
    };
    const Vec half{0.25 - 1.0 / 2048, 0.875 - 1.0 / 2048, 0.25 - 1.0 / 2048};
    for (const Case& c : std::initializer_list<Case>{{"near the origin", {0.5, 20.0, -3.0}, 1.0 / 64},
                                                     {"long strides", {8.0, 40.0, 8.0}, 0.3},
                                                     {"far out", {1e9 + 0.5, 1024.0, -1e9 - 0.5}, 1.0 / 64},
                                                     {"at the edge of the world", {0x1p39, 2000.0, -0x1p39}, 1.0 / 64}}) {
        XOrShift_RNG_64 rng(20261216);
        const std::vector<CollisionEntry> entries = Surroundings(rng, c.origin);
        std::vector<const CollisionEntry*> solids;
        for (const CollisionEntry& e : entries)
            solids.push_back(&e);
        Physics::BodyOverlapCache<CollisionEntry> cache(solids, half);
        // The body's bottom exactly on the ground's top: touching, not overlapping.
        const double standing = c.origin.y + half.y;
        Vec q{c.origin.x, standing, c.origin.z};
        int hits = 0;
        for (int i = 0; i < 4000; ++i) {
            const int kind = i % 7;
            if (kind == 0) {
                q.y = standing + RandomRealInRange(rng, -c.step, c.step); // sinking into or lifting off the ground
            } else if (kind == 1) {
                q.y = standing; // back on the ground, the same height bit for bit
            } else if (kind == 2) {
                q.y = std::nextafter(standing, 0.0); // one step of rounding into the ground
            } else if (kind == 3) {
                // Touching the wall's face, then one step of rounding inside it.
                q.x = c.origin.x + 1.5 - half.x;
                if (i % 2)
                    q.x = std::nextafter(q.x, 1e300);
            }
            q.x += kind < 3 ? RandomRealInRange(rng, -c.step, c.step) : 0.0;
            q.z += kind != 3 ? RandomRealInRange(rng, -c.step, c.step) : 0.0;
            // Stay over the ground laid out above.
            if (std::fabs(q.x - c.origin.x) > 1.5 || std::fabs(q.z - c.origin.z) > 1.5)
                q = {c.origin.x, standing, c.origin.z};
            const CollisionEntry* want = ScanAll(solids, q, half);
            ASSERT_EQ(cache.FirstOverlap(q), want) << c.name << " query " << i;
            hits += want != nullptr;
        }
        EXPECT_GT(hits, 100) << c.name; // the walk met the solids as well as missed them
    }
}

TEST(BodyOverlapCache, AWalkOnFlatGroundIsAnsweredWithoutScans) {
    XOrShift_RNG_64 rng(7);
    const Vec origin{3.0, 10.0, 3.0};
    const std::vector<CollisionEntry> entries = Surroundings(rng, origin);
    std::vector<const CollisionEntry*> solids;
    for (const CollisionEntry& e : entries)
        if (e.box.centre.y < origin.y) // the ground alone
            solids.push_back(&e);
    const Vec half{0.25, 0.875, 0.25};
    Physics::BodyOverlapCache<CollisionEntry> cache(solids, half);
    Vec q{origin.x - 1.0, origin.y + half.y + 1e-7, origin.z};
    for (int i = 0; i < 1000; ++i) {
        q.x += 0.002;
        EXPECT_EQ(cache.FirstOverlap(q), nullptr);
    }
    EXPECT_EQ(cache.Scans(), 1u);
}

} // namespace
