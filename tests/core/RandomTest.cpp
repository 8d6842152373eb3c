#include "core/Random.h"

#include <gtest/gtest.h>

#include <concepts>
#include <initializer_list>
#include <vector>

namespace {

// Hands out fixed 64-bit values, so the draws can be checked at their edges.
struct ScriptedEngine {
    using result_type = uint64_t;
    std::vector<uint64_t> values;
    size_t next = 0;
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return UINT64_MAX; }
    uint64_t operator()() { return values.at(next++); }
};

} // namespace

static_assert(std::uniform_random_bit_generator<XOrShift_RNG_64>);

TEST(Random, XorShiftSequence) {
    XOrShift_RNG_64 zero(0), one(1);
    EXPECT_EQ(zero.GetState(), 1u); // 0 would stay 0 forever
    for (uint64_t want : {0x40822041ull, 0x100041060c011441ull, 0x9b1e842f6e862629ull}) {
        EXPECT_EQ(zero.Next(), want);
        EXPECT_EQ(one(), want); // the standard-generator call is one step
    }
    XOrShift_RNG_64 skipped(12345);
    skipped.Discard(20);
    EXPECT_EQ(skipped.GetState(), 0x4f3c45a95d815cb0ull);
}

TEST(Random, RandomIntInRange) {
    XOrShift_RNG_64 rng(0xDEADBEEF);
    EXPECT_EQ(RandomIntInRange(rng, 100, 106), 106u);
    EXPECT_EQ(RandomIntInRange(rng, 5, 1004), 363u);

    XOrShift_RNG_64 same(7), reference(7);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RandomIntInRange(same, 42, 42), 42u);
        reference.Next();
        EXPECT_EQ(same.GetState(), reference.GetState()) << "a one-value range still advances";
    }

    XOrShift_RNG_64 full(9), fullReference(9);
    EXPECT_EQ(RandomIntInRange(full, 0, UINT64_MAX), fullReference.Next());
}

TEST(Random, RealDrawEdges) {
    struct Case { uint64_t draw; double lo, hi, want; };
    for (const Case& c : std::initializer_list<Case>{
             {0, 2.0, 4.0, 2.0},
             {1ull << 63, 2.0, 4.0, 3.0},
             {1ull << 62, -1.0, 1.0, -0.5},
             {UINT64_MAX, 2.0, 4.0, 4.0},   // x * 2^-64 rounds to 1: the top of the range
             {UINT64_MAX, -0.3, 0.1, 0.1}})  // unclamped, -0.3 + (0.1 + 0.3) overshoots 0.1
    {
        ScriptedEngine engine{{c.draw}};
        EXPECT_EQ(RandomRealInRange(engine, c.lo, c.hi), c.want) << c.draw;
    }
    XOrShift_RNG_64 rng(3);
    for (int i = 0; i < 1000; ++i) {
        double v = RandomRealInRange(rng, -1.0, 1.0);
        ASSERT_GE(v, -1.0);
        ASSERT_LE(v, 1.0);
    }
}

TEST(Random, UniformIntRejectsTheBiasedZone) {
    // For a range of 3 the biased zone is a low half below (2^64 - 3) mod 3 = 1: a draw of 0
    // lands there and is replaced by the next one.
    ScriptedEngine engine{{0, UINT64_MAX}};
    EXPECT_EQ(UniformIntInRange(engine, 10, 12), 12u);
    EXPECT_EQ(engine.next, 2u);

    ScriptedEngine half{{(1ull << 63) + 1}};
    EXPECT_EQ(UniformIntInRange(half, 0, 9), 5u);
    ScriptedEngine full{{0x1234}};
    EXPECT_EQ(UniformIntInRange(full, 1, 0), 0x1235u) << "the whole 64-bit range adds the draw";

    std::mt19937_64 mt = CreateSeededRandomEngine(1);
    for (int i = 0; i < 1000; ++i) {
        uint64_t v = UniformIntInRange(mt, 3, 8);
        ASSERT_GE(v, 3u);
        ASSERT_LE(v, 8u);
    }
}

TEST(Random, SeededEngineFollowsTheSeed) {
    // Values of the standard seed-sequence initialisation with the words (high, low).
    EXPECT_EQ(CreateSeededRandomEngine(0x0123456789ABCDEFull)(), 7764172745995971113ull);
    EXPECT_EQ(CreateSeededRandomEngine(0)(), 6426926556729538995ull);
    // Swapping the halves must change the sequence.
    EXPECT_NE(CreateSeededRandomEngine(0x89ABCDEF01234567ull)(), 7764172745995971113ull);
}
