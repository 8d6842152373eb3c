#pragma once
// Evaluation of a compiled formula: what each operator computes per result type, and the loop
// that runs an instruction list. The loop is a template over the variable reader so that a
// formula's evaluation reaches its variables with one call each, the evaluator's own.
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "formulas/FormulaTypes.h"

namespace FormulaDetail {

inline constexpr double kTwoTo64 = 18446744073709551616.0;

/// A double result of "^" or a smooth function brought back to an unsigned formula. Too
/// large, infinite and not-a-number give 2^63, as the processor's conversion does.
inline uint64_t ToUnsigned(double value) {
    if (!(value < kTwoTo64))
        return uint64_t(1) << 63;
    if (value <= -1.0) // unreachable: the operands are never negative
        return 0;
    return uint64_t(value);
}

struct UnsignedOps {
    using R = uint64_t;
    static R Add(R a, R b) { return a + b; }
    static R Subtract(R a, R b) { return a - b; }
    static R Multiply(R a, R b) { return a * b; }
    // The design leaves a zero divisor open; 0 keeps a bad data file from stopping the server.
    static R Divide(R a, R b) { return b == 0 ? 0 : a / b; }
    static R Remainder(R a, R b) { return b == 0 ? 0 : a % b; }
    static R Power(R a, R b) { return ToUnsigned(std::pow(double(a), double(b))); }
    static R And(R a, R b) { return a & b; }
    static R Or(R a, R b) { return a | b; }
    static R Equal(R a, R b) { return a == b; }
    static R LessEqual(R a, R b) { return a <= b; }
    static R GreaterEqual(R a, R b) { return a >= b; }
    static R Less(R a, R b) { return a < b; }
    static R Greater(R a, R b) { return a > b; }
    static R Negate(R a) { return R(0) - a; }
    static R Not(R a) { return a == 0; }
    static R Complement(R a) { return ~a; }
    static R Min(R a, R b) { return b < a ? b : a; }
    static R Max(R a, R b) { return a < b ? b : a; }
    static R Abs(R a) { return a; }
    static R Lerp(R a, R b, R t) { return (b - a) * t + a; }
};

struct DoubleOps {
    using R = double;
    static R Add(R a, R b) { return a + b; }
    static R Subtract(R a, R b) { return a - b; }
    static R Multiply(R a, R b) { return a * b; }
    static R Divide(R a, R b) { return a / b; }
    static R Remainder(R a, R b) { return std::fmod(a, b); }
    static R Power(R a, R b) { return std::pow(a, b); }
    // Not-a-number counts as non-zero.
    static R And(R a, R b) { return (a != 0.0 && b != 0.0) ? 1.0 : 0.0; }
    static R Or(R a, R b) { return (a != 0.0 || b != 0.0) ? 1.0 : 0.0; }
    static R Equal(R a, R b) { return a == b ? 1.0 : 0.0; }
    static R LessEqual(R a, R b) { return a <= b ? 1.0 : 0.0; }
    static R GreaterEqual(R a, R b) { return a >= b ? 1.0 : 0.0; }
    static R Less(R a, R b) { return a < b ? 1.0 : 0.0; }
    static R Greater(R a, R b) { return a > b ? 1.0 : 0.0; }
    static R Negate(R a) { return -a; }
    static R Not(R a) { return a == 0.0 ? 1.0 : 0.0; }
    static R Complement(R a) { return a == 0.0 ? 1.0 : 0.0; }
    // Not-a-number in either argument gives the first argument.
    static R Min(R a, R b) { return a > b ? b : a; }
    static R Max(R a, R b) { return b > a ? b : a; }
    static R Abs(R a) { return std::fabs(a); }
    static R Lerp(R a, R b, R t) { return (b - a) * t + a; }
};

template <class R>
using Ops = std::conditional_t<std::is_same_v<R, uint64_t>, UnsignedOps, DoubleOps>;

} // namespace FormulaDetail

/// Runs `program` once over `inputs`; `readVariable(index)` gives the value of variable binding
/// `index`. The registers live on the stack up to 16, else in one allocation.
template <class Result, class ReadVariable>
Result RunFormulaProgram(const FormulaProgram_t<Result>& program, const Result* inputs, ReadVariable&& readVariable) {
    using O = FormulaDetail::Ops<Result>;
    constexpr uint64_t stackRegisters = 16;
    // Not cleared: the compiler writes every register before an instruction reads it, and a
    // formula always has at least one instruction, which writes register 0.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    Result onStack[stackRegisters];
    std::unique_ptr<Result[]> onHeap;
    Result* r = onStack;
    if (program.registerCount + 1 > stackRegisters) {
        onHeap.reset(new Result[program.registerCount + 1]);
        r = onHeap.get();
    }
    for (const FormulaInstruction_t<Result>& instruction : program.instructions) {
        const FormulaOperands_t<Result>& o = instruction.operands;
        switch (instruction.op) {
        case EFormulaOp::LoadConstant: r[o.target] = o.constant; break;
        case EFormulaOp::LoadInput: r[o.target] = inputs[o.first]; break;
        case EFormulaOp::Move: r[o.target] = r[o.first]; break;
        case EFormulaOp::ReadVariable: r[o.target] = readVariable(o.first); break;
        case EFormulaOp::Call: r[o.target] = program.functions[o.first](r + o.second); break;
        case EFormulaOp::Min: r[o.target] = O::Min(r[o.second], r[o.second + 1]); break;
        case EFormulaOp::Max: r[o.target] = O::Max(r[o.second], r[o.second + 1]); break;
        case EFormulaOp::Abs: r[o.target] = O::Abs(r[o.second]); break;
        case EFormulaOp::Lerp: r[o.target] = O::Lerp(r[o.second], r[o.second + 1], r[o.second + 2]); break;
        case EFormulaOp::Negate: r[o.target] = O::Negate(r[o.first]); break;
        case EFormulaOp::Not: r[o.target] = O::Not(r[o.first]); break;
        case EFormulaOp::Complement: r[o.target] = O::Complement(r[o.first]); break;
#define TESSAROTH_FORMULA_RUN_FORMS(name)                                                                      \
    case EFormulaOp::name##RR: r[o.target] = O::name(r[o.first], r[o.second]); break;                          \
    case EFormulaOp::name##RI: r[o.target] = O::name(r[o.first], inputs[o.second]); break;                     \
    case EFormulaOp::name##RC: r[o.target] = O::name(r[o.first], o.constant); break;                           \
    case EFormulaOp::name##IR: r[o.target] = O::name(inputs[o.first], r[o.second]); break;                     \
    case EFormulaOp::name##II: r[o.target] = O::name(inputs[o.first], inputs[o.second]); break;                \
    case EFormulaOp::name##IC: r[o.target] = O::name(inputs[o.first], o.constant); break;                      \
    case EFormulaOp::name##CR: r[o.target] = O::name(o.constant, r[o.first]); break;                           \
    case EFormulaOp::name##CI: r[o.target] = O::name(o.constant, inputs[o.first]); break;
            TESSAROTH_FORMULA_BINARY_OPERATORS(TESSAROTH_FORMULA_RUN_FORMS)
#undef TESSAROTH_FORMULA_RUN_FORMS
        }
    }
    return r[0];
#pragma GCC diagnostic pop
}
