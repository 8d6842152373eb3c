// Angles a client or a script sends, brought into one turn.
#include "core/VectorChecks.h"

#include <numbers>

#include <gtest/gtest.h>

namespace {

TEST(WrapAngles, HugeAnglesWrapIntoOneTurn) {
    constexpr double pi = std::numbers::pi;
    // The range is open at -pi and closed at pi, so -pi comes back as pi, and 3 * pi loses one
    // turn to reach pi.
    struct Case { double in, want; };
    for (const Case& c : {Case{0.5, 0.5}, Case{pi, pi}, Case{-pi, pi}, Case{3 * pi, pi}, Case{7.0, 7.0 - 2 * pi},
                          Case{-7.0, -7.0 + 2 * pi}}) {
        const double got = WrapAngles({c.in, 0, 0}).x;
        EXPECT_NEAR(got, c.want, 1e-12) << c.in;
        EXPECT_TRUE(got > -pi && got <= pi) << c.in;
    }
    // Doubles near 1e20 lie 16384 apart, many turns, so the test asks for the range and no exact
    // angle.
    const VECTOR3<double> huge = WrapAngles({1e300, -1e300, 1e20});
    for (double a : {huge.x, huge.y, huge.z})
        EXPECT_TRUE(a > -pi && a <= pi) << a;
}

} // namespace
