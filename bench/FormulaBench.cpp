// Evaluation of a typical data-file formula beside the same expression compiled as C++ and
// beside muparser evaluating the same text, and the time to compile a formula from its text.
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <array>
#include <string>

#include "formulas/CompiledFormula.h"
#include "formulas/FormulaInstances.h"

namespace formula_bench {

namespace {

// What an ability's damage entry reads: a few named values of the caster.
struct DamageContext {
    std::array<double, 4> values{}; // WeaponDamage, AttackPower, Stacks, Level
};
using DamageFormula = AbilityDamageFormula<DamageContext>;

double ReadValue(DamageContext* context, const DamageFormula::ArgumentTuple_t& arguments) {
    return context->values[std::get<0>(arguments)];
}

DamageFormula::VariableBinding_t Resolve(std::string_view name) {
    static constexpr std::array<std::string_view, 4> names{"WeaponDamage", "AttackPower", "Stacks", "Level"};
    for (uint64_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return {{i, std::string(name)}, &ReadValue};
    return {};
}

constexpr const char* damageText =
    "max(({WeaponDamage} * 0.8 + {AttackPower} / 14 * 2.4) * (1 + {Stacks} * 0.1), {Level} * 2) - 3";

[[gnu::noinline]] double DamageAsCpp(const DamageContext& c) {
    const double weaponDamage = c.values[0], attackPower = c.values[1], stacks = c.values[2], level = c.values[3];
    const double a = (weaponDamage * 0.8 + attackPower / 14 * 2.4) * (1 + stacks * 0.1);
    const double b = level * 2;
    return (b > a ? b : a) - 3;
}

void BM_FormulaEvaluate(benchmark::State& state) {
    auto formula = DamageFormula::Compile(damageText, {}, &Resolve);
    DamageContext context{{120, 900, 3, 40}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(formula->Evaluate(&context));
    }
    if (formula->Evaluate(&context) != DamageAsCpp(context))
        state.SkipWithError("the formula and the C++ expression disagree");
}
BENCHMARK(BM_FormulaEvaluate);

void BM_SameExpressionAsCpp(benchmark::State& state) {
    DamageContext context{{120, 900, 3, 40}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(DamageAsCpp(context));
    }
}
BENCHMARK(BM_SameExpressionAsCpp);

// muparser reads its variables straight from the caller's doubles; the text is ours without braces.
void BM_SameExpressionInMuparser(benchmark::State& state) {
    DamageContext context{{120, 900, 3, 40}};
    mu::Parser parser;
    parser.DefineVar("WeaponDamage", &context.values[0]);
    parser.DefineVar("AttackPower", &context.values[1]);
    parser.DefineVar("Stacks", &context.values[2]);
    parser.DefineVar("Level", &context.values[3]);
    parser.SetExpr("max((WeaponDamage * 0.8 + AttackPower / 14 * 2.4) * (1 + Stacks * 0.1), Level * 2) - 3");
    for (auto _ : state) {
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(parser.Eval());
    }
    if (parser.Eval() != DamageAsCpp(context))
        state.SkipWithError("muparser and the C++ expression disagree");
}
BENCHMARK(BM_SameExpressionInMuparser);

// Texts of the kinds the data files carry, from a constant to a nested condition.
constexpr std::array<const char*, 5> compileTexts{
    damageText,
    "{Level} * 12 + 40",
    "rand({WeaponDamage} * 0.9, {WeaponDamage} * 1.1)",
    "({Stacks} >= 3) & ({Level} < 60) | !{AttackPower}",
    "smoothmax({WeaponDamage} - 20, lerp({Level}, {Stacks} * 4, 0.25), 0.5) * -1 + 2^3",
};

void BM_FormulaCompile(benchmark::State& state) {
    const char* text = compileTexts[state.range(0)];
    for (auto _ : state) {
        auto formula = DamageFormula::Compile(text, {}, &Resolve);
        benchmark::DoNotOptimize(formula.get());
    }
    state.SetLabel(text);
}
BENCHMARK(BM_FormulaCompile)->DenseRange(0, compileTexts.size() - 1);

} // namespace

// A formula of 40 KB, far longer than any data file holds: compiling must stay linear in the
// text's length, so that a hostile or generated file cannot stall a loader.
void BM_FormulaCompileLong(benchmark::State& state) {
    std::string text = "{Level}";
    for (uint64_t i = 0; text.size() < 40000; ++i)
        text += (i % 3 == 0 ? " - (" : " + (") + std::to_string(i % 97) + " * {WeaponDamage}) * max({Stacks}, 2)";
    for (auto _ : state) {
        auto formula = DamageFormula::Compile(text, {}, &Resolve);
        if (!formula)
            state.SkipWithError("the long formula does not compile");
        benchmark::DoNotOptimize(formula.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FormulaCompileLong)->Unit(benchmark::kMillisecond);

} // namespace formula_bench
