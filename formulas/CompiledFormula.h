#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "formulas/FormulaRun.h"

/// A formula of a data file, compiled once from its text and evaluated many times.
///
/// Result is uint64_t (arithmetic modulo 2^64, bitwise "&", "|", "~") or double (IEEE 754,
/// logical "&", "|", "~"). Context is what the variables read (possibly const, or void for
/// none); Args are the types of a variable's parsed arguments. The engine never looks into the
/// context: it hands it to the variable evaluators unchanged.
///
/// A compiled formula is immutable: any number of threads may evaluate it at the same time.
/// The only state evaluation changes is the calling thread's "rand" generator.
template <class Result, class Context, class... Args>
class CompiledFormula {
    static_assert(std::is_same_v<Result, uint64_t> || std::is_same_v<Result, double>);

public:
    using ArgumentTuple_t = std::tuple<Args...>;
    /// Computes a variable's value from the context and the variable's own arguments.
    using Evaluator_t = Result (*)(Context* context, const ArgumentTuple_t& arguments);
    struct VariableBinding_t {
        ArgumentTuple_t arguments{};
        Evaluator_t evaluator = nullptr;
    };
    /// Given the text inside a pair of braces, the variable it names; a null evaluator when
    /// the text names no variable (the formula then does not compile).
    using VariableResolver_t = std::function<VariableBinding_t(std::string_view name)>;
    /// Braced names read from the caller's input array, by index.
    using InputNames_t = std::unordered_map<std::string, uint64_t>;
    using Literal_t = FormulaLiteral_t<Result>;
    using NodeMap_t = FormulaNodeMap_t;
    using Instruction_t = FormulaInstruction_t<Result>;

    /// Compiles `text`. Returns null when it does not compile; logs nothing (the caller reports
    /// the failure in its own words). Calls `resolver` once per braced name that is not an
    /// input, in text order.
    static std::unique_ptr<CompiledFormula> Compile(std::string text, const InputNames_t& inputNames,
                                                    const VariableResolver_t& resolver) {
        std::vector<std::string> literalTexts;
        if (!RewriteFormulaText(text, literalTexts))
            return nullptr;

        std::vector<VariableBinding_t> bindings;
        std::vector<Literal_t> literals;
        literals.reserve(literalTexts.size());
        for (const std::string& literalText : literalTexts) {
            Literal_t literal;
            if (literalText.starts_with('{')) {
                std::string_view name = std::string_view(literalText).substr(1, literalText.size() - 2);
                if (auto input = inputNames.find(std::string(name)); input != inputNames.end()) {
                    literal.kind = EFormulaLiteralKind::Input;
                    literal.index = input->second;
                } else {
                    VariableBinding_t binding = resolver ? resolver(name) : VariableBinding_t{};
                    if (binding.evaluator == nullptr)
                        return nullptr;
                    literal.kind = EFormulaLiteralKind::Variable;
                    literal.index = bindings.size();
                    bindings.push_back(std::move(binding));
                }
            } else if constexpr (std::is_same_v<Result, uint64_t>) {
                literal.value = ReadFormulaUnsigned(literalText);
            } else {
                literal.value = ReadFormulaDouble(literalText);
            }
            literals.push_back(literal);
        }

        FormulaNodeMap_t nodes;
        if (!BuildFormulaNodes(text, &LookupFunction, nodes))
            return nullptr;
        std::unique_ptr<CompiledFormula> formula(new CompiledFormula(std::move(bindings)));
        formula->BuildInstructions(nodes, literals);
        return formula;
    }

    /// The formula's value for `context`. `inputs` must hold (largest input index + 1) values
    /// when the formula reads inputs; it may be null otherwise. An exception of a variable
    /// evaluator passes through.
    Result Evaluate(Context* context, const Result* inputs = nullptr) const {
        const VariableBinding_t* bindings = bindings_.data();
        return RunFormulaProgram(program_, inputs, [context, bindings](uint64_t index) {
            const VariableBinding_t& binding = bindings[index];
            return binding.evaluator(context, binding.arguments);
        });
    }

    /// As above for an optional formula: an empty pointer gives 0.
    static Result Evaluate(const std::unique_ptr<CompiledFormula>& formula, Context* context,
                           const Result* inputs = nullptr) {
        return formula ? formula->Evaluate(context, inputs) : Result(0);
    }

    const std::vector<Instruction_t>& GetInstructions() const { return program_.instructions; }
    const std::vector<VariableBinding_t>& GetVariableBindings() const { return bindings_; }
    /// The highest register index used; an evaluation uses one more registers than this.
    uint64_t GetRegisterCount() const { return program_.registerCount; }

private:
    explicit CompiledFormula(std::vector<VariableBinding_t> bindings) : bindings_(std::move(bindings)) {}

    void BuildInstructions(const NodeMap_t& nodes, const std::vector<Literal_t>& literals) {
        FormulaVariableAccess_t<Result> access;
        access.formula = this;
        access.sameBinding = &SameBinding;
        BuildFormulaInstructions(program_, nodes, literals, access);
    }

    /// Two bindings are one variable when their evaluators and their argument tuples are equal.
    static bool SameBinding(const void* formula, uint64_t a, uint64_t b) {
        const auto& bindings = static_cast<const CompiledFormula*>(formula)->bindings_;
        return bindings[a].evaluator == bindings[b].evaluator && bindings[a].arguments == bindings[b].arguments;
    }

    static uint64_t LookupFunction(std::string_view name, uint64_t argumentCount) {
        return reinterpret_cast<uintptr_t>(GetFormulaFunction<Result>(name, argumentCount));
    }

    FormulaProgram_t<Result> program_;
    std::vector<VariableBinding_t> bindings_;
};
