// The back end of the formula engine: what every built-in function computes and the
// compilation of a node map into instructions (evaluation: formulas/FormulaRun.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "formulas/FormulaRun.h"

namespace {

using FormulaDetail::DoubleOps;
using FormulaDetail::ToUnsigned;
using FormulaDetail::UnsignedOps;
template <class R>
using Ops = FormulaDetail::Ops<R>;

constexpr double eulerNumber = 2.718281828459045;

// ---- Built-in functions ----

double SmoothMax(double a, double b, double k) {
    const double wa = std::pow(eulerNumber, a * k);
    const double wb = std::pow(eulerNumber, b * k);
    return (a * wa + b * wb) / (wa + wb);
}

double SmoothMin(double a, double b, double k) {
    const double wa = std::pow(eulerNumber, (-a) * k);
    const double wb = std::pow(eulerNumber, (-b) * k);
    return (a * wa + b * wb) / (wa + wb);
}

uint64_t RandUnsigned(const uint64_t* x) {
    const uint64_t a = x[0];
    const uint64_t b = x[1];
    uint64_t s = NextFormulaRandomState();
    const uint64_t n = b - a + 1;
    if (n == 0)
        return a + s;
    // Lemire's multiply-and-reject: uniform over n values without a division in the common case.
    unsigned __int128 p = (unsigned __int128)n * s;
    if (uint64_t(p) < n) {
        const uint64_t t = (uint64_t(0) - n) % n;
        while (uint64_t(p) < t) {
            s = NextFormulaRandomState();
            p = (unsigned __int128)n * s;
        }
    }
    return a + uint64_t(p >> 64);
}

double UnitFromState(uint64_t s) { return double(s) * 0x1p-64; }

uint64_t UnsignedMin(const uint64_t* x) { return UnsignedOps::Min(x[0], x[1]); }
uint64_t UnsignedMax(const uint64_t* x) { return UnsignedOps::Max(x[0], x[1]); }
uint64_t UnsignedSmoothMin2(const uint64_t* x) { return ToUnsigned(SmoothMin(double(x[0]), double(x[1]), 5.0)); }
uint64_t UnsignedSmoothMin3(const uint64_t* x) { return ToUnsigned(SmoothMin(double(x[0]), double(x[1]), double(x[2]))); }
uint64_t UnsignedSmoothMax2(const uint64_t* x) { return ToUnsigned(SmoothMax(double(x[0]), double(x[1]), 5.0)); }
uint64_t UnsignedSmoothMax3(const uint64_t* x) { return ToUnsigned(SmoothMax(double(x[0]), double(x[1]), double(x[2]))); }
uint64_t UnsignedRand0(const uint64_t*) { return NextFormulaRandomState(); }
uint64_t UnsignedAbs(const uint64_t* x) { return UnsignedOps::Abs(x[0]); }
uint64_t UnsignedLerp(const uint64_t* x) { return UnsignedOps::Lerp(x[0], x[1], x[2]); }

double DoubleMin(const double* x) { return DoubleOps::Min(x[0], x[1]); }
double DoubleMax(const double* x) { return DoubleOps::Max(x[0], x[1]); }
double DoubleSmoothMin2(const double* x) { return SmoothMin(x[0], x[1], 5.0); }
double DoubleSmoothMin3(const double* x) { return SmoothMin(x[0], x[1], x[2]); }
double DoubleSmoothMax2(const double* x) { return SmoothMax(x[0], x[1], 5.0); }
double DoubleSmoothMax3(const double* x) { return SmoothMax(x[0], x[1], x[2]); }
double DoubleRand2(const double* x) { return x[0] + (x[1] - x[0]) * UnitFromState(NextFormulaRandomState()); }
double DoubleRand0(const double*) { return UnitFromState(NextFormulaRandomState()); }
double DoubleAbs(const double* x) { return DoubleOps::Abs(x[0]); }
double DoubleLerp(const double* x) { return DoubleOps::Lerp(x[0], x[1], x[2]); }

template <class R>
struct FunctionEntry {
    std::string_view name;
    uint64_t argumentCount;
    FormulaFunction_t<R> function;
};

constexpr std::array<FunctionEntry<uint64_t>, 10> unsignedFunctions{{
    {"min", 2, &UnsignedMin},
    {"max", 2, &UnsignedMax},
    {"smoothmin", 2, &UnsignedSmoothMin2},
    {"smoothmin", 3, &UnsignedSmoothMin3},
    {"smoothmax", 2, &UnsignedSmoothMax2},
    {"smoothmax", 3, &UnsignedSmoothMax3},
    {"rand", 2, &RandUnsigned},
    {"rand", 0, &UnsignedRand0},
    {"abs", 1, &UnsignedAbs},
    {"lerp", 3, &UnsignedLerp},
}};

constexpr std::array<FunctionEntry<double>, 10> doubleFunctions{{
    {"min", 2, &DoubleMin},
    {"max", 2, &DoubleMax},
    {"smoothmin", 2, &DoubleSmoothMin2},
    {"smoothmin", 3, &DoubleSmoothMin3},
    {"smoothmax", 2, &DoubleSmoothMax2},
    {"smoothmax", 3, &DoubleSmoothMax3},
    {"rand", 2, &DoubleRand2},
    {"rand", 0, &DoubleRand0},
    {"abs", 1, &DoubleAbs},
    {"lerp", 3, &DoubleLerp},
}};

// Register, input, binding and function indexes stay far below 2^32 for any text a file can hold.
uint32_t FormulaIndex(uint64_t index) { return static_cast<uint32_t>(index); }

enum Kind : uint8_t { Register = 0, Input = 1, Constant = 2 };

template <class R>
struct UnaryRow {
    EFormulaInstruction code;
    R (*fold)(R);
    EFormulaOp inPlace;
};

template <class R>
struct BinaryRow {
    EFormulaInstruction code;
    R (*fold)(R, R);
    // The register-register form; the form of left kind l and right kind r is l * 3 + r after it
    // ((constant, constant) is always folded).
    EFormulaOp firstForm;

    EFormulaOp Form(int left, int right) const { return EFormulaOp(uint8_t(firstForm) + left * 3 + right); }
};

template <class R>
struct OperatorTables {
    using O = Ops<R>;
    static constexpr std::array<UnaryRow<R>, 3> unary{{
        {EFormulaInstruction::Negate, &O::Negate, EFormulaOp::Negate},
        {EFormulaInstruction::Not, &O::Not, EFormulaOp::Not},
        {EFormulaInstruction::Complement, &O::Complement, EFormulaOp::Complement},
    }};
    static constexpr std::array<BinaryRow<R>, 13> binary{{
        BinaryRow<R>{EFormulaInstruction::Add, &O::Add, EFormulaOp::AddRR},
        BinaryRow<R>{EFormulaInstruction::Subtract, &O::Subtract, EFormulaOp::SubtractRR},
        BinaryRow<R>{EFormulaInstruction::Multiply, &O::Multiply, EFormulaOp::MultiplyRR},
        BinaryRow<R>{EFormulaInstruction::Divide, &O::Divide, EFormulaOp::DivideRR},
        BinaryRow<R>{EFormulaInstruction::Power, &O::Power, EFormulaOp::PowerRR},
        BinaryRow<R>{EFormulaInstruction::And, &O::And, EFormulaOp::AndRR},
        BinaryRow<R>{EFormulaInstruction::Or, &O::Or, EFormulaOp::OrRR},
        BinaryRow<R>{EFormulaInstruction::Equal, &O::Equal, EFormulaOp::EqualRR},
        BinaryRow<R>{EFormulaInstruction::LessEqual, &O::LessEqual, EFormulaOp::LessEqualRR},
        BinaryRow<R>{EFormulaInstruction::GreaterEqual, &O::GreaterEqual, EFormulaOp::GreaterEqualRR},
        BinaryRow<R>{EFormulaInstruction::Less, &O::Less, EFormulaOp::LessRR},
        BinaryRow<R>{EFormulaInstruction::Greater, &O::Greater, EFormulaOp::GreaterRR},
        BinaryRow<R>{EFormulaInstruction::Remainder, &O::Remainder, EFormulaOp::RemainderRR},
    }};

    template <class Row, size_t N>
    static const Row* Find(const std::array<Row, N>& rows, EFormulaInstruction code) {
        auto it = std::lower_bound(rows.begin(), rows.end(), code, [](const Row& r, EFormulaInstruction c) { return r.code < c; });
        return (it != rows.end() && it->code == code) ? &*it : nullptr;
    }
};

// ---- Compilation of the node map ----

template <class R>
class InstructionBuilder {
public:
    InstructionBuilder(FormulaProgram_t<R>& program, const FormulaNodeMap_t& nodes,
                       const std::vector<FormulaLiteral_t<R>>& literals, const FormulaVariableAccess_t<R>& variables)
        : program_(program), nodes_(nodes), literals_(literals), variables_(variables) {}

    struct Folded {
        R value = 0;
        bool isConstant = false;
    };

    /// Compiles node `id` so that its value ends in register `target`, or reports it as a
    /// constant (appending nothing for it).
    ///
    /// A run of one operator ("1+2+3+...") nests to the left as deep as it is long, so the chain
    /// of first operands is walked in a loop; only second operands and call arguments recurse,
    /// and the parser's nesting cap bounds how deep those go.
    void RecursiveFormulaCompilation(uint64_t id, uint64_t target, Folded& constant) {
        std::vector<const FormulaNode_t*> chain;
        constant = {};
        for (uint64_t current = id;;) {
            auto found = nodes_.find(current);
            if (found == nodes_.end())
                break;
            const FormulaNode_t& node = found->second;
            if (node.code == EFormulaInstruction::Call) {
                CompileCall(node, target);
                break;
            }
            if (node.operands.empty())
                break;
            if (!node.operands[0].isLiteral) {
                chain.push_back(&node);
                current = node.operands[0].value;
                continue;
            }
            CompileLiteralFirst(node, target, constant);
            break;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Folded sub = constant;
            CompileAfterFirst(**it, target, sub.isConstant ? Constant : Register, sub.value, 0, constant);
        }
    }

private:
    /// A node whose first operand is a literal, computed in the target register.
    void CompileLiteralFirst(const FormulaNode_t& node, uint64_t target, Folded& constant) {
        Kind left = Register;
        R leftConstant = 0;
        uint64_t leftInput = 0;
        const FormulaOperand_t& first = node.operands[0];
        {
            const FormulaLiteral_t<R>& literal = literals_[first.value];
            switch (literal.kind) {
            case EFormulaLiteralKind::Number:
                left = Constant;
                leftConstant = literal.value;
                break;
            case EFormulaLiteralKind::Input:
                if (node.operands.size() == 1) {
                    Append(EFormulaOp::LoadInput, target, literal.index);
                } else {
                    left = Input;
                    leftInput = literal.index;
                }
                break;
            case EFormulaLiteralKind::Variable:
                Append(EFormulaOp::ReadVariable, target, literal.index);
                break;
            }
        }
        CompileAfterFirst(node, target, left, leftConstant, leftInput, constant);
    }

    /// The rest of a node once its first operand is placed (in the target register, or as a
    /// constant or input index).
    void CompileAfterFirst(const FormulaNode_t& node, uint64_t target, Kind left, R leftConstant,
                           uint64_t leftInput, Folded& constant) {
        constant = {};
        if (node.code == EFormulaInstruction::Value) {
            if (left == Constant)
                constant = {leftConstant, true};
            return;
        }
        if (const UnaryRow<R>* row = Tables::Find(Tables::unary, node.code)) {
            if (left == Constant)
                constant = {row->fold(leftConstant), true};
            else
                Append(row->inPlace, target, target);
            return;
        }
        if (node.operands.size() < 2)
            return;

        // Second operand: above the first when that one occupies the target register.
        const uint64_t rightTarget = left == Register ? target + 1 : target;
        Kind right = Register;
        R rightConstant = 0;
        uint64_t rightInput = 0;
        const FormulaOperand_t& second = node.operands[1];
        if (second.isLiteral) {
            const FormulaLiteral_t<R>& literal = literals_[second.value];
            switch (literal.kind) {
            case EFormulaLiteralKind::Number:
                right = Constant;
                rightConstant = literal.value;
                break;
            case EFormulaLiteralKind::Input:
                right = Input;
                rightInput = literal.index;
                break;
            case EFormulaLiteralKind::Variable:
                Append(EFormulaOp::ReadVariable, rightTarget, literal.index);
                break;
            }
        } else {
            Folded sub;
            RecursiveFormulaCompilation(second.value, rightTarget, sub);
            if (sub.isConstant) {
                right = Constant;
                rightConstant = sub.value;
            }
        }
        if (right == Register)
            UseRegister(rightTarget);

        const BinaryRow<R>* row = Tables::Find(Tables::binary, node.code);
        if (row == nullptr)
            return;
        if (left == Constant && right == Constant) {
            constant = {row->fold(leftConstant, rightConstant), true};
            return;
        }
        FormulaOperands_t<R> o;
        o.target = FormulaIndex(target);
        switch (left) {
        case Register:
            o.first = FormulaIndex(target);
            if (right == Register)
                o.second = FormulaIndex(target + 1);
            else if (right == Input)
                o.second = FormulaIndex(rightInput);
            else
                o.constant = rightConstant;
            break;
        case Input:
            o.first = FormulaIndex(leftInput);
            if (right == Register)
                o.second = FormulaIndex(target);
            else if (right == Input)
                o.second = FormulaIndex(rightInput);
            else
                o.constant = rightConstant;
            break;
        case Constant:
            o.constant = leftConstant;
            o.first = FormulaIndex(right == Register ? target : rightInput);
            break;
        }
        program_.instructions.push_back({row->Form(left, right), o});
    }

    using Tables = OperatorTables<R>;

    void Append(EFormulaOp op, uint64_t target, uint64_t first, R constant = 0) {
        FormulaOperands_t<R> o;
        o.target = FormulaIndex(target);
        o.first = FormulaIndex(first);
        o.constant = constant;
        program_.instructions.push_back({op, o});
    }

    void UseRegister(uint64_t index) { program_.registerCount = std::max(program_.registerCount, index); }

    void CompileCall(const FormulaNode_t& node, uint64_t target) {
        for (size_t i = 1; i < node.operands.size(); ++i) {
            const uint64_t r = target + (i - 1);
            const FormulaOperand_t& argument = node.operands[i];
            if (argument.isLiteral) {
                const FormulaLiteral_t<R>& literal = literals_[argument.value];
                switch (literal.kind) {
                case EFormulaLiteralKind::Number:
                    Append(EFormulaOp::LoadConstant, r, 0, literal.value);
                    break;
                case EFormulaLiteralKind::Input:
                    Append(EFormulaOp::LoadInput, r, literal.index);
                    break;
                case EFormulaLiteralKind::Variable:
                    Append(EFormulaOp::ReadVariable, r, literal.index);
                    break;
                }
            } else {
                Folded sub;
                RecursiveFormulaCompilation(argument.value, r, sub);
                if (sub.isConstant)
                    Append(EFormulaOp::LoadConstant, r, 0, sub.value);
            }
            UseRegister(r);
        }
        FormulaOperands_t<R> o;
        o.target = FormulaIndex(target);
        o.second = FormulaIndex(target);
        program_.instructions.push_back({CallOperation(node, o), o});
    }

    /// The in-place operation of the four plain built-ins; any other function is called through
    /// the program's function list (`first` its position there).
    EFormulaOp CallOperation(const FormulaNode_t& node, FormulaOperands_t<R>& o) {
        const auto function = reinterpret_cast<FormulaFunction_t<R>>(node.operands.empty() ? 0 : node.operands[0].value);
        const uint64_t argumentCount = node.operands.empty() ? 0 : node.operands.size() - 1;
        for (const auto& [name, op] : std::initializer_list<std::pair<std::string_view, EFormulaOp>>{
                 {"min", EFormulaOp::Min}, {"max", EFormulaOp::Max}, {"abs", EFormulaOp::Abs}, {"lerp", EFormulaOp::Lerp}})
            if (function == GetFormulaFunction<R>(name, argumentCount))
                return op;
        o.first = FormulaIndex(program_.functions.size());
        program_.functions.push_back(function);
        return EFormulaOp::Call;
    }

    FormulaProgram_t<R>& program_;
    const FormulaNodeMap_t& nodes_;
    const std::vector<FormulaLiteral_t<R>>& literals_;
    const FormulaVariableAccess_t<R>& variables_;
};

/// Every later read of a binding already read becomes a move from a fresh register that keeps
/// the first read's value, so each distinct variable is evaluated once per evaluation.
template <class R>
void MergeVariableReads(FormulaProgram_t<R>& program, const FormulaVariableAccess_t<R>& variables) {
    auto& list = program.instructions;
    for (size_t j = 0; j < list.size(); ++j) {
        if (list[j].op != EFormulaOp::ReadVariable)
            continue;
        const FormulaOperands_t<R> read = list[j].operands;
        std::vector<size_t> repeats;
        for (size_t k = j + 1; k < list.size(); ++k)
            if (list[k].op == EFormulaOp::ReadVariable &&
                variables.sameBinding(variables.formula, read.first, list[k].operands.first))
                repeats.push_back(k);
        if (repeats.empty())
            continue;
        const uint64_t fresh = ++program.registerCount;
        FormulaOperands_t<R> keep;
        keep.target = FormulaIndex(fresh);
        keep.first = FormulaIndex(read.target);
        list.insert(list.begin() + j + 1, {EFormulaOp::Move, keep});
        for (size_t k : repeats) {
            FormulaOperands_t<R> copy;
            copy.target = list[k + 1].operands.target;
            copy.first = FormulaIndex(fresh);
            list[k + 1] = {EFormulaOp::Move, copy};
        }
    }
}

thread_local uint64_t randomState = 0;

} // namespace

uint64_t NextFormulaRandomState() {
    randomState = randomState * 1103515245u + 12345u;
    return randomState;
}

template <>
FormulaFunction_t<uint64_t> GetFormulaFunction<uint64_t>(std::string_view name, uint64_t argumentCount) {
    for (const auto& entry : unsignedFunctions)
        if (entry.name == name && entry.argumentCount == argumentCount)
            return entry.function;
    return nullptr;
}

template <>
FormulaFunction_t<double> GetFormulaFunction<double>(std::string_view name, uint64_t argumentCount) {
    for (const auto& entry : doubleFunctions)
        if (entry.name == name && entry.argumentCount == argumentCount)
            return entry.function;
    return nullptr;
}

template <class Result>
void BuildFormulaInstructions(FormulaProgram_t<Result>& program, const FormulaNodeMap_t& nodes,
                              const std::vector<FormulaLiteral_t<Result>>& literals,
                              const FormulaVariableAccess_t<Result>& variables) {
    InstructionBuilder<Result> builder(program, nodes, literals, variables);
    typename InstructionBuilder<Result>::Folded root;
    builder.RecursiveFormulaCompilation(0, 0, root);
    auto rootNode = nodes.find(0);
    const bool rootIsCall = rootNode != nodes.end() && rootNode->second.code == EFormulaInstruction::Call;
    if (!rootIsCall && program.instructions.empty()) {
        FormulaOperands_t<Result> o;
        o.constant = root.value;
        program.instructions.push_back({EFormulaOp::LoadConstant, o});
    }
    MergeVariableReads(program, variables);
}

template void BuildFormulaInstructions<uint64_t>(FormulaProgram_t<uint64_t>&, const FormulaNodeMap_t&,
                                                 const std::vector<FormulaLiteral_t<uint64_t>>&,
                                                 const FormulaVariableAccess_t<uint64_t>&);
template void BuildFormulaInstructions<double>(FormulaProgram_t<double>&, const FormulaNodeMap_t&,
                                               const std::vector<FormulaLiteral_t<double>>&,
                                               const FormulaVariableAccess_t<double>&);

