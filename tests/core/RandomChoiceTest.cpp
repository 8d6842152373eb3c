#include "core/RandomChoice.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace {

struct Weighted {
    double weight;
    char id;
};

/// An engine that returns the values it is given, in turn.
struct FixedDraws {
    using result_type = uint64_t;
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return ~uint64_t(0); }
    std::vector<uint64_t> values;
    size_t next = 0;
    uint64_t operator()() { return values[next++ % values.size()]; }
};

/// The 64-bit draw that gives u = fraction x total.
uint64_t DrawFor(double fraction) { return uint64_t(fraction * 0x1p64); }

} // namespace

TEST(GetRandomElementFromVectorWeighted, WeightsTotalsAndTheRemainingList) {
    struct Case {
        std::vector<double> weights;
        double total;    // before the call
        double fraction; // of the total the draw falls on
        char chosen;
        const char* remaining;
        double totalAfter;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{1, 2, 3}, 0, 0.25, 'b', "ac", 4},    // u = 1.5: past a (1), within b (0.5 <= 2)
             {{1, 2, 3}, 0, 0.0, 'a', "cb", 5},     // the last takes the first's place
             {{1, 2, 3}, 0, 0.99, 'c', "ab", 3},
             {{1, 2, 3}, 12, 0.5, 'c', "ab", 9},    // a total set by the caller is used unchanged (u = 6)
             {{5}, 0, 0.7, 'a', "", 0},
             {{0, 0, 2}, 0, 0.0, 'a', "cb", 2},     // u = 0 <= 0: a zero weight at u = 0 still wins
         }) {
        std::vector<Weighted> list;
        for (size_t i = 0; i < c.weights.size(); ++i)
            list.push_back({c.weights[i], char('a' + i)});
        FixedDraws engine{{DrawFor(c.fraction)}};
        double total = c.total;
        EXPECT_EQ(GetRandomElementFromVectorWeighted(list, engine, total).id, c.chosen) << c.fraction;
        std::string rest;
        for (const Weighted& w : list)
            rest += w.id;
        EXPECT_EQ(rest, c.remaining);
        EXPECT_DOUBLE_EQ(total, c.totalAfter);
    }
}

TEST(GetRandomElementFromVectorWeighted, AnEmptyListIsRefused) {
    std::vector<Weighted> empty;
    std::mt19937_64 engine(1);
    double total = 0;
    try {
        GetRandomElementFromVectorWeighted(empty, engine, total);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GetRandomElementFromVectorWeighted: Vector was empty.");
    }
    std::vector<int> none;
    EXPECT_THROW(GetRandomElementFromVector(none, engine), std::invalid_argument);
}

TEST(GetRandomElementFromVector, OneElementTakesOneDrawAndTheDrawIsUnbiased) {
    FixedDraws engine{{0}};
    std::vector<int> one{42};
    EXPECT_EQ(GetRandomElementFromVector(one, engine), 42);
    EXPECT_EQ(engine.next, 1u);
    // index = floor(v x n / 2^64): the top draw picks the last of three.
    FixedDraws top{{~uint64_t(0)}};
    std::vector<char> abc{'a', 'b', 'c'};
    EXPECT_EQ(GetRandomElementFromVector(abc, top), 'c');
    EXPECT_EQ(std::string(abc.begin(), abc.end()), "ab");
}
