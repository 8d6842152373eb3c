/*
 * Compiles formula texts for uint64_t and double and compares results, instruction and register
 * counts and the number of variable reads with fixed expectations. A text goes through Compile,
 * where Resolve ties a braced name to ReadNamed; Evaluate then calls ReadNamed, which looks the
 * name up in a TestContext and counts the read. Eval wraps this path with a fresh context and
 * reports a refused text as nullopt. The rand tests depend on generator state kept per thread, so
 * their sequences run on new threads. Later tests go below this layer, to the argument readers and
 * the parser's node map.
 */
#include "formulas/CompiledFormula.h"
#include "formulas/FormulaInstances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Variables read a named value of the context and count their evaluations.
template <class R>
struct TestContext {
    // Looked up with at(), so a name missing here throws std::out_of_range during evaluation
    // instead of reading as 0.
    std::map<std::string, R> values;
    int reads = 0;
};

template <class R>
using TestFormula = CompiledFormula<R, TestContext<R>, uint64_t, std::string>;

// Evaluator behind the names Resolve accepts. It reads the string argument and ignores the number,
// which makes {v(1)} and {v(2)} differ as bindings while both read "a".
template <class R>
R ReadNamed(TestContext<R>* context, const std::tuple<uint64_t, std::string>& arguments) {
    ++context->reads;
    const std::string& name = std::get<1>(arguments);
    // Checked before the lookup because "throw" is not in the map: at() would raise
    // std::out_of_range, which is no std::runtime_error, and the exception test would fail.
    if (name == "throw")
        throw std::runtime_error("evaluator failed");
    return context->values.at(name);
}

// Accepts {a}, {b}, {nan}, {zero}, {throw} and {v(N)} (a value whose argument is N).
template <class R>
typename TestFormula<R>::VariableBinding_t Resolve(std::string_view name) {
    typename TestFormula<R>::VariableBinding_t binding;
    if (name == "a" || name == "b" || name == "nan" || name == "zero" || name == "throw" || name.starts_with("v(")) {
        // Stays 0 for plain names, so {a} and {v(0)} get the same arguments and evaluator and
        // count as one variable.
        uint64_t n = 0;
        if (name.starts_with("v("))
            ParseFormulaUIntArgument(name.substr(1), n);
        binding.arguments = {n, std::string(name.starts_with("v(") ? "a" : name)};
        binding.evaluator = &ReadNamed<R>;
    }
    return binding;
}

// Returns null for a text that does not compile. Resolve knows neither in0 nor in1; they compile
// through the input list alone, as indices into the array given to Evaluate.
template <class R>
std::unique_ptr<TestFormula<R>> Compile(const std::string& text) {
    return TestFormula<R>::Compile(text, {{"in0", 0}, {"in1", 1}}, &Resolve<R>);
}

template <class R>
TestContext<R> DefaultContext() {
    TestContext<R> context;
    context.values = {{"a", R(7)}, {"b", R(3)}, {"zero", R(0)}};
    if constexpr (std::is_same_v<R, double>)
        context.values["nan"] = std::numeric_limits<double>::quiet_NaN();
    return context;
}

template <class R>
std::optional<R> Eval(const std::string& text, const R* inputs = nullptr) {
    auto formula = Compile<R>(text);
    if (!formula)
        return std::nullopt;
    TestContext<R> context = DefaultContext<R>();
    return formula->Evaluate(&context, inputs);
}

constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();
// 2^63, expected where a result does not fit uint64_t: for 2^64, and for smoothmax(200, 100),
// which is NaN in double.
constexpr uint64_t top = uint64_t(1) << 63;

// Runs `body` on a thread of its own, whose "rand" state starts at 0.
template <class F>
void OnFreshThread(F body) {
    std::thread thread(body);
    thread.join();
}

} // namespace

// Traced by the table's order: 2*3/4 divides first, 3/4 = 0, then 2*0 = 0; 2*7%4 takes 7%4 = 3,
// then 2*3 = 6. Equal operators group from the left, so 2^3^2 is 8^2 = 64.
TEST(CompiledFormula, UnsignedValues) {
    struct Case { const char* text; uint64_t want; };
    // Function results are cut to whole numbers: smoothmax(0, 1) is about 0.993 and gives 0. lerp
    // does not clamp its third argument, so lerp(10, 20, 2) is 10 + 10*2 = 30.
    for (const Case& c : std::initializer_list<Case>{
             // Precedence is the operator table's order: '%' before '/' before '*', '-' before '+'.
             {"2*3/4", 0}, {"(2*3)/4", 1}, {"2*7%4", 6}, {"10-4+3", 9}, {"10-4-3", 3}, {"10+4-3", 11},
             {"(10-4)+3", 9}, {"2^3^2", 64}, {"1+2*3", 7}, {"-5*2", max64 - 9}, {"1--2", 3},
             {"{a}<={b}&{a}>={b}", 0}, {"3>2", 1}, {"2<3|0", 1}, {"1+1=2", 1},
             {"(-{a}+{b}+{a})", 3}, {"(-{a})", max64 - 6}, {"!{zero}", 1}, {"!{a}", 0}, {"(!{a})", 0},
             {"~0", max64}, {"7-9", max64 - 1}, {"5/2", 2}, {"5%3", 2}, {"6&3", 2}, {"6|3", 7},
             {"2^10", 1024}, {"2^64", top}, {"2^-1", top}, // -1 wraps to 2^64 - 1: pow overflows
             {"18446744073709551615+2", 1}, {"4294967296*4294967296", 0},
             // Number literals: leading digits only, saturating like strtoull.
             {"1.9", 1}, {"2.9", 2}, {"0x10", 0}, {"99999999999999999999999", max64}, {"\t5", 5},
             {"1\t2", 1}, // a tab is no blank: one literal, read up to the tab
             // A zero divisor gives 0, when folded and when evaluated.
             {"5/0", 0}, {"5%0", 0}, {"{a}/{zero}", 0}, {"{a}%{zero}", 0}, {"{a}/0", 0}, {"(1-1)%{a}", 0},
             // Built-in functions.
             {"min(1, 2)", 1}, {"min (4,2)", 2}, {"max(1,2)", 2}, {"abs(3)", 3}, {"-abs(3)", max64 - 2},
             {"lerp(20, 10, 1)", 10}, {"lerp(10, 20, 2)", 30}, {"smoothmax(0, 1)", 0},
             {"smoothmax(200, 100)", top}, {"smoothmin(10, 10, 1)", 10}, {"2*min({a}, 3)-1", 5},
             {"max(min({a},{b}),{a}-{b})", 4}, {"min(max(1,2),max(3,4)*2)+1", 3},
             // Two functions called through the formula's own list keep their places in it.
             {"smoothmin(10, 10, 1) + rand(5, 5) * 2 + smoothmin(3, 3, 1)", 23}})
        EXPECT_EQ(Eval<uint64_t>(c.text), std::optional<uint64_t>(c.want)) << c.text;
}

TEST(CompiledFormula, DoubleValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* text; double want; };
    // For double, & | ~ and ! are logical: 6&3 is 1 and ~2.5 is 0. NaN is not 0, so it counts as
    // true there. min and max keep the first argument unless the second compares better, so min(1,
    // {nan}) is 1 while min({nan}, 1) is NaN.
    for (const Case& c : std::initializer_list<Case>{
             {"2*3/4", 1.5}, {"2.9", 2.9}, {"1e3", 1000}, {"0x10", 16}, {".5+.25", 0.75}, {"1e400", inf},
             {"6&3", 1}, {"0|0", 0}, {"0|2", 1}, {"~2.5", 0}, {"~0", 1}, {"!0", 1}, {"1/0", inf},
             {"-1/0", -inf}, {"7%-4", 3}, {"-7%4", -3}, {"2^0.5", std::sqrt(2.0)}, {"-{a}", -7},
             {"{nan}&0", 0}, {"{nan}|0", 1}, {"!{nan}", 0}, {"{nan}={nan}", 0}, {"{nan}<1", 0}, {"{nan}>=1", 0},
             {"min(1, {nan})", 1}, {"max(1, {nan})", 1}, {"min(1, 0/0) + 1", 2},
             {"lerp(10, 20, 0.5)", 15}, {"abs(-3)", 3}, {"smoothmax(0, 1)", std::exp(5.0) / (1 + std::exp(5.0))},
             {"smoothmin(0, 1)", 1 / (1 + std::exp(5.0))}, {"smoothmin(0, 1, 0)", 0.5}})
    {
        const double got = *Eval<double>(c.text);
        // The tolerance grows with the expected value, 1e-9 for 1000. For an infinite one it would
        // be infinite too and accept any finite result, so infinities are compared exactly.
        if (std::isinf(c.want))
            EXPECT_EQ(got, c.want) << c.text;
        else
            EXPECT_NEAR(got, c.want, 1e-12 * std::max(1.0, std::fabs(c.want))) << c.text;
    }

    // NaN is unequal to itself, so these results cannot be checked by the comparisons above.
    for (const char* text : {"5%0", "0/0", "min({nan}, 1)", "max({nan}, 1)", "smoothmax(200, 100)", "{nan}+1"})
        EXPECT_TRUE(std::isnan(*Eval<double>(text))) << text;
    // -0 compares equal to 0, so the sign bit is checked; computing the negation as 0 - x would
    // give +0 and fail.
    EXPECT_TRUE(std::signbit(*Eval<double>("-0"))); // the negation of 0 is -0
    EXPECT_TRUE(std::signbit(*Eval<double>("-{zero}")));
}

// Compile reports each of these by returning null. Some are close to texts that do compile:
// "1)+(2" has as many closing as opening parentheses but in the wrong order, and (-{a}+{b}) is
// refused although (-{a}+{b}+{a}) gives 3. The last four carry raw control bytes.
TEST(CompiledFormula, TextsThatDoNotCompile) {
    for (const char* text : {
             "", "   ", "-", "2*", "(1", "1)", "1)+(2", "((1)", "-(1", "2 3", "x+1", "2*x", "x", "min", "min(1)",
             "min(1,2,3)", "rand()", "abs()", "nofunction(1)", "{unknown}", "{a}!{b}", "min(1, !{a})", "2*-abs(3)",
             "(-{a}+{b})", "1,2", "+1", "1+", "*2", "{a", "a}", "{a{b}}", "2{a}", "1 = = 2",
             "1\x01+2", "\x03l0\x04", "{a}\x02", "1\x04"})
    {
        EXPECT_FALSE(Compile<uint64_t>(text)) << text;
        EXPECT_FALSE(Compile<double>(text)) << text;
    }
}

TEST(CompiledFormula, InputsAreReadFromTheCallersArray) {
    const uint64_t inputs[] = {40, 2};
    struct Case { const char* text; uint64_t want; };
    for (const Case& c : std::initializer_list<Case>{
             {"{in0}", 40}, {"{in0}+{in1}", 42}, {"{in0}-1", 39}, {"100-{in0}", 60}, {"-{in1}", max64 - 1},
             {"{in1}*({a}+1)", 16}, {"({a}+1)*{in1}", 16}, {"max({in0}, {in1})", 40}, {"{in0}^{in1}", 1600}})
        EXPECT_EQ(Eval<uint64_t>(c.text, inputs), std::optional<uint64_t>(c.want)) << c.text;

    // The positioning instance: no context at all, only the input "Distance".
    auto formula = PositioningFormula::Compile("max(0, 10 - {Distance}) ^ 2",
                                               {{std::string(positioningDistanceInputName), positioningDistanceInput}}, {});
    ASSERT_TRUE(formula);
    const double distance = 4;
    EXPECT_EQ(formula->Evaluate(nullptr, &distance), 36.0);
    EXPECT_FALSE(PositioningFormula::Compile("{Distance} + {Other}", {{"Distance", 0}}, {}));
}

TEST(CompiledFormula, ConstantsFoldAndCallsDoNot) {
    auto number = Compile<uint64_t>("5");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->GetInstructions().size(), 1u);
    EXPECT_EQ(number->GetRegisterCount(), 0u);

    // Folding wraps like evaluation does: (1-2) becomes 2^64 - 1, times 0 is 0, and 5*4 - 0 leaves
    // the single constant 20.
    auto folded = Compile<uint64_t>("(2+3)*4-(1-2)*0");
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->GetInstructions().size(), 1u);
    EXPECT_EQ(folded->GetInstructions()[0].operands.constant, 20u);

    // Constant arguments do not make a call foldable. Folding would be wrong for rand, whose
    // result changes from one evaluation to the next.
    auto call = Compile<uint64_t>("min(1, 2)");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->GetInstructions().size(), 3u); // two loads, then the call
    EXPECT_EQ(call->GetRegisterCount(), 1u);

    // A folded left operand leaves the target register to the variable on the right.
    auto mixed = Compile<uint64_t>("(2*3)+{a}");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->GetInstructions().size(), 2u);
    EXPECT_EQ(mixed->GetRegisterCount(), 0u);
}

// Occurrences merge when evaluator and arguments agree. In {v(1)}+{v(1)}+{a} the first two share
// one read, while {a} carries the number 0 and is read apart: two reads, 7 + 7 + 7 = 21.
TEST(CompiledFormula, RepeatedVariablesAreReadOncePerEvaluation) {
    struct Case { const char* text; int reads; uint64_t want; };
    for (const Case& c : std::initializer_list<Case>{
             {"{a}+{a}", 1, 14}, {"{a}*{a}-{a}", 1, 42}, {"{a}+{b}", 2, 10}, {"{v(1)}+{v(2)}", 2, 14},
             {"{v(1)}+{v(1)}+{a}", 2, 21}, {"min({a},{a})+{a}", 1, 14}})
    {
        auto formula = Compile<uint64_t>(c.text);
        ASSERT_TRUE(formula) << c.text;
        TestContext<uint64_t> context = DefaultContext<uint64_t>();
        EXPECT_EQ(formula->Evaluate(&context), c.want) << c.text;
        EXPECT_EQ(context.reads, c.reads) << c.text;
    }
    // Merged reads still get one binding each, and the merge costs one register.
    auto twice = Compile<uint64_t>("{a}+{a}");
    EXPECT_EQ(twice->GetVariableBindings().size(), 2u);
    EXPECT_EQ(twice->GetInstructions().size(), 4u);
    EXPECT_EQ(twice->GetRegisterCount(), 2u);
}

TEST(CompiledFormula, StringArgumentsMustMatchByteForByteToMerge) {
    struct Context { int reads = 0; };
    using Formula = EncounterConditionFormula<Context>;
    auto resolve = [](std::string_view name) {
        Formula::VariableBinding_t binding;
        std::string argument;
        if (name.starts_with("Flag(") && ParseFormulaStringArgument(name.substr(4), argument) == 1) {
            binding.arguments = {0, argument};
            // Returning the running count makes the sum show how often the evaluator ran: one
            // shared read gives 1 + 1 = 2, two reads give 1 + 2 = 3.
            binding.evaluator = [](Context* c, const Formula::ArgumentTuple_t&) -> uint64_t { return ++c->reads; };
        }
        return binding;
    };
    // The quote style is gone once the argument is parsed, so 'door' and "door" merge. 'doos' has
    // the same length and differs in the last byte, which a comparison of lengths or prefixes
    // would miss.
    auto same = Formula::Compile("{Flag('door')} + {Flag(\"door\")}", {}, resolve);
    auto different = Formula::Compile("{Flag('door')} + {Flag('doos')}", {}, resolve);
    ASSERT_TRUE(same && different);
    Context a, b;
    EXPECT_EQ(same->Evaluate(&a), 2u);
    EXPECT_EQ(a.reads, 1);
    EXPECT_EQ(different->Evaluate(&b), 3u);
    EXPECT_EQ(b.reads, 2);
}

TEST(CompiledFormula, ResolverSeesEveryBracedNameInOrder) {
    std::vector<std::string> seen;
    auto resolve = [&seen](std::string_view name) {
        seen.emplace_back(name);
        return Resolve<uint64_t>("a");
    };
    // Blanks and escaped braces stay in the name; a tab is a literal character, not a blank.
    auto formula = TestFormula<uint64_t>::Compile("{x y} + {a\\}b} *\t{a}+{x y}", {}, resolve);
    EXPECT_FALSE(formula); // "\t" and "{a}" make one literal
    seen.clear();
    formula = TestFormula<uint64_t>::Compile("{x y} + {a\\}b} * {a}+{x y}", {}, resolve);
    ASSERT_TRUE(formula);
    // "x y" is listed twice because the resolver runs for each occurrence, even though equal
    // bindings merge. The escaped brace keeps its backslash in the name.
    EXPECT_EQ(seen, (std::vector<std::string>{"x y", "a\\}b", "a", "x y"}));
}

namespace {
// "{v(n-1)}+(...+({v(0)}+(innermost)))": each level needs one register more.
std::string Nested(int depth, const std::string& innermost) {
    // Built from the inside out: depth 2 around {a} gives {v(1)}+({v(0)}+({a})).
    std::string text = innermost;
    for (int i = 0; i < depth; ++i)
        text = "{v(" + std::to_string(i) + ")}+(" + text + ")";
    return text;
}
} // namespace

TEST(CompiledFormula, ManyRegistersGiveTheSameResultAsFew) {
    // {v(0)} and {a} are one binding: their merge takes one more register and saves one read.
    for (int depth : {14, 15, 16, 40}) {
        // Depth 14 sums 15 values of 7 to 105 with 14 reads and 15 registers; the other depths
        // need 16, 17 and 41 registers.
        auto formula = Compile<uint64_t>(Nested(depth, "{a}"));
        ASSERT_TRUE(formula);
        TestContext<uint64_t> context = DefaultContext<uint64_t>();
        EXPECT_EQ(formula->Evaluate(&context), uint64_t(7 * (depth + 1))) << depth;
        EXPECT_EQ(context.reads, depth);
        EXPECT_EQ(formula->GetRegisterCount(), uint64_t(depth + 1)) << depth;
    }
}

TEST(CompiledFormula, EvaluatorExceptionsLeaveTheEvaluation) {
    for (int depth : {0, 20}) { // registers on the stack, then allocated
        auto formula = Compile<uint64_t>(Nested(depth, "{throw}"));
        ASSERT_TRUE(formula) << depth;
        TestContext<uint64_t> context = DefaultContext<uint64_t>();
        EXPECT_THROW(formula->Evaluate(&context), std::runtime_error);
    }
}

TEST(CompiledFormula, EmptyFormulaEvaluatesToZero) {
    std::unique_ptr<TestFormula<double>> none;
    TestContext<double> context;
    // The static form takes the owning pointer and covers the null case, so a caller can keep an
    // absent formula without checking it.
    EXPECT_EQ(TestFormula<double>::Evaluate(none, &context), 0.0);
    auto some = Compile<double>("1.5");
    EXPECT_EQ(TestFormula<double>::Evaluate(some, &context), 1.5);
}

TEST(CompiledFormula, RandFollowsThePerThreadGenerator) {
    OnFreshThread([] {
        auto full = Compile<uint64_t>("rand(0, 18446744073709551615)");
        ASSERT_TRUE(full);
        TestContext<uint64_t> context;
        // Each draw sets the state to state * 1103515245 + 12345 modulo 2^64, and the full range
        // returns the state itself: 12345 from 0, then the value below.
        EXPECT_EQ(full->Evaluate(&context), 12345u);
        EXPECT_EQ(full->Evaluate(&context), uint64_t(12345) * 1103515245u + 12345u);
    });
    OnFreshThread([] {
        auto unit = Compile<double>("rand(0, 1)");
        TestContext<double> context;
        EXPECT_EQ(unit->Evaluate(&context), 12345 * 0x1p-64);
    });
    OnFreshThread([] {
        // Every call advances the state once: the next full-range draw shows how often.
        auto same = Compile<uint64_t>("rand(5, 5) + rand(5, 5)");
        auto full = Compile<uint64_t>("rand(0, 18446744073709551615)");
        TestContext<uint64_t> context;
        EXPECT_EQ(same->Evaluate(&context), 10u);
        // Two calls in same and one in full make three steps. If a range of one value skipped the
        // draw, full would return the state after one step instead.
        uint64_t s = 0;
        for (int i = 0; i < 3; ++i)
            s = s * 1103515245u + 12345u;
        EXPECT_EQ(full->Evaluate(&context), s);
    });
    OnFreshThread([] {
        // Draws stay inside the range, also when it wraps past 2^64 - 1.
        auto dice = Compile<uint64_t>("rand(1, 6)");
        auto wrapped = Compile<uint64_t>("rand(18446744073709551614, 1)");
        TestContext<uint64_t> context;
        std::map<uint64_t, int> faces, ends;
        // The sequence starts from 0 on this thread, so the draws are the same in every run and
        // the counts below cannot vary by chance.
        for (int i = 0; i < 600; ++i) {
            ++faces[dice->Evaluate(&context)];
            ++ends[wrapped->Evaluate(&context)];
        }
        EXPECT_EQ(faces.size(), 6u);
        EXPECT_EQ(faces.begin()->first, 1u);
        EXPECT_EQ(faces.rbegin()->first, 6u);
        // The lower bound is 2^64 - 2 and the upper 1, so the range holds 2^64 - 2, 2^64 - 1, 0
        // and 1: four values.
        EXPECT_EQ(ends.size(), 4u);
        EXPECT_TRUE(ends.contains(max64 - 1) && ends.contains(max64) && ends.contains(0) && ends.contains(1));
    });
}

TEST(CompiledFormula, QuestNpcChangeReadsTheProgressInput) {
    struct Context {};
    using Formula = QuestNpcChangeFormula<Context>;
    auto formula = Formula::Compile("!{NpcProgress}", {{std::string(questNpcProgressInputName), questNpcProgressInput}}, {});
    ASSERT_TRUE(formula);
    Context context;
    for (uint64_t progress : {0u, 1u})
        EXPECT_EQ(formula->Evaluate(&context, &progress), 1 - progress);
}

TEST(FormulaArguments, Readers) {
    int64_t a = 0, b = 0, c = 0, d = 0;
    // The result is the number of arguments read before the first one that does not fit. (-1, x,
    // 5) gives 1: reading stops at x and does not go on to 5.
    EXPECT_EQ(ParseFormulaArguments("(3, 4)", a, b), 2u);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(ParseFormulaArguments("()", a, b), 0u);
    EXPECT_EQ(ParseFormulaArguments("(-1, x, 5)", a, b, c, d), 1u);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(ParseFormulaArguments("(1,2,3,99999999999999999999)", a, b, c, d), 4u);
    EXPECT_EQ(d, std::numeric_limits<int64_t>::max());

    std::string name;
    EXPECT_EQ(ParseFormulaArguments("('a\\'b', 1, 2, 3, 4)", name, a, b, c, d), 5u);
    EXPECT_EQ(name, "a'b");
    EXPECT_EQ(d, 4);
    EXPECT_EQ(ParseFormulaArguments("(\"tree', 7)", name, a, b, c, d), 2u); // either quote ends it
    EXPECT_EQ(name, "tree");
    EXPECT_EQ(ParseFormulaArguments("(tree, 7)", name, a, b, c, d), 0u);
    EXPECT_EQ(ParseFormulaArguments("('open)", name, a, b, c, d), 0u);
    EXPECT_EQ(ParseFormulaArguments("('a\\", name, a, b, c, d), 0u);

    std::string first, second;
    EXPECT_EQ(ParseFormulaArguments("('x', 'y')", first, second), 2u);
    EXPECT_EQ(first + second, "xy");
    uint64_t u = 0;
    EXPECT_EQ(ParseFormulaUIntArgument("( 12)", u), 1u);
    EXPECT_EQ(u, 12u);
    EXPECT_EQ(ParseFormulaUIntArgument("(-1)", u), 1u); // strtoull wraps a sign
    EXPECT_EQ(u, max64);
    EXPECT_EQ(ParseFormulaStringArgument("(,'x')", first), 0u);
}

namespace {

// Parses `text` into its node map; function calls resolve to the number of their arguments + 1.
FormulaNodeMap_t Nodes(std::string text, std::vector<std::string>* literals = nullptr) {
    // text is a by-value copy because the first pass rewrites it in place and collects the
    // literals in cut; the second pass works on the rewritten form.
    std::vector<std::string> cut;
    FormulaNodeMap_t nodes;
    EXPECT_TRUE(RewriteFormulaText(text, cut)) << text;
    EXPECT_TRUE(BuildFormulaNodes(text, [](std::string_view, uint64_t count) -> uint64_t { return count + 1; }, nodes));
    if (literals)
        *literals = cut;
    return nodes;
}

using Code = EFormulaInstruction;
FormulaOperand_t Literal(uint64_t index) { return {index, true}; }
FormulaOperand_t Node(uint64_t id) { return {id, false}; }

} // namespace

// Node 0 is the root. 2*min({a}, 3)-1 is cut to the literals 2, {a}, 3 and 1; nodes 1 and 2 are
// the two arguments, 3 is the call, 4 is 2 times the call, and the root subtracts the literal with
// index 3, which is 1.
TEST(FormulaParser, NodeMapsOfTheRewritingPasses) {
    std::vector<std::string> literals;
    FormulaNodeMap_t nodes = Nodes("2*min({a}, 3)-1", &literals);
    EXPECT_EQ(literals, (std::vector<std::string>{"2", "{a}", "3", "1"}));
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].code, Code::Subtract);
    EXPECT_EQ(nodes[0].operands, (std::vector<FormulaOperand_t>{Node(4), Literal(3)}));
    EXPECT_EQ(nodes[1].operands, (std::vector<FormulaOperand_t>{Literal(1)}));
    EXPECT_EQ(nodes[2].operands, (std::vector<FormulaOperand_t>{Literal(2)}));
    // A call's first operand is the function number from the resolver, though it is marked like a
    // node id. That it equals the call's own id 3 is a coincidence of this text.
    EXPECT_EQ(nodes[3].code, Code::Call);
    EXPECT_EQ(nodes[3].operands, (std::vector<FormulaOperand_t>{Node(3), Node(1), Node(2)})); // "function" 3: two arguments
    EXPECT_EQ(nodes[4].code, Code::Multiply);
    EXPECT_EQ(nodes[4].operands, (std::vector<FormulaOperand_t>{Literal(0), Node(3)}));

    nodes = Nodes("!{EncounterCompleted()}");
    ASSERT_EQ(nodes.size(), 2u);
    // The root stays node 0 for a lone unary operator too, as a Value that forwards to node 1. The
    // parentheses inside the braces make no call.
    EXPECT_EQ(nodes[0].code, Code::Value);
    EXPECT_EQ(nodes[0].operands, (std::vector<FormulaOperand_t>{Node(1)}));
    EXPECT_EQ(nodes[1].code, Code::Not);
    EXPECT_EQ(nodes[1].operands, (std::vector<FormulaOperand_t>{Literal(0)}));

    // "<=" and ">=" bind before '&'; one table entry groups from the left.
    nodes = Nodes("{a}<={b}&{c}>={d}");
    EXPECT_EQ(nodes[0].code, Code::And);
    EXPECT_EQ(nodes[nodes[0].operands[0].value].code, Code::LessEqual);
    EXPECT_EQ(nodes[nodes[0].operands[1].value].code, Code::GreaterEqual);
    nodes = Nodes("{a}-{b}-{c}");
    EXPECT_EQ(nodes[0].operands[1], Literal(2));
    EXPECT_EQ(nodes[nodes[0].operands[0].value].operands, (std::vector<FormulaOperand_t>{Literal(0), Literal(1)}));
}

// Nesting is capped so that a hostile or broken data file cannot exhaust the stack; groups and
// call arguments count alike.
TEST(CompiledFormula, NestingDepthIsCapped) {
    // open must contain exactly one parenthesis, because one is closed per level.
    auto nested = [](const std::string& open, uint64_t depth) {
        std::string text;
        for (uint64_t i = 0; i < depth; ++i)
            text += open;
        text += "{a}";
        for (uint64_t i = 0; i < depth; ++i)
            text += ')';
        return text;
    };
    struct Case { std::string text; std::optional<uint64_t> want; };
    const uint64_t cap = maxFormulaNestingDepth;
    // A depth equal to the cap still compiles. The 7 expected for "(-" needs an even cap, since an
    // odd number of negations would give 2^64 - 7.
    for (const Case& c : std::initializer_list<Case>{
             {nested("(", cap), 7},
             {nested("(", cap + 1), std::nullopt},
             {nested("abs(", cap), 7},
             {nested("abs(", cap + 1), std::nullopt},
             {nested("(-", cap), 7},
             {nested("(-", cap + 1), std::nullopt},
             {nested("(", 10000), std::nullopt},
             {nested("(-", 10000), std::nullopt},
             {std::string(10000, '(') + "1", std::nullopt}})
        EXPECT_EQ(Eval<uint64_t>(c.text), c.want) << c.text.substr(0, 40) << "... of " << c.text.size() << " bytes";
}

// A long formula without nesting compiles in one pass and evaluates like a short one.
TEST(CompiledFormula, LongFlatFormulaCompiles) {
    std::string text = "{a}";
    uint64_t want = 7;
    // want follows the text from left to right with {b} = 3: 7 - 0, + 1*3 = 10, + 2*3 = 16, - 3*3
    // = 7. Grouping '-' before '+' gives the same sum, because x + (y - z) equals (x + y) - z
    // modulo 2^64.
    for (uint64_t i = 0; text.size() < 40000; ++i) {
        const uint64_t term = i % 97;
        text += i % 3 == 0 ? " - " : " + ";
        text += std::to_string(term) + "*{b}";
        want = i % 3 == 0 ? want - term * 3 : want + term * 3;
    }
    EXPECT_EQ(Eval<uint64_t>(text), want);
    EXPECT_EQ(Eval<uint64_t>("(" + text + ") * 2 + min(" + text + ", 1)"), want * 2 + std::min<uint64_t>(want, 1));
}
