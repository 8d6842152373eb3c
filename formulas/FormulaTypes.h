#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The parts of the formula engine that do not depend on a formula's context or variable
// arguments: the instruction set, the node map the parser builds, and the per-result-type
// back end (operators, built-in functions, instruction building). `CompiledFormula`
// (formulas/CompiledFormula.h) puts them together for one context and argument list.

/// The operation of one formula node. 18 marks a form an operator does not have.
enum class EFormulaInstruction : uint8_t {
    Value = 0,
    Add = 1,
    Subtract = 2,
    Negate = 3,
    Multiply = 4,
    Divide = 5,
    Power = 6,
    Not = 7,
    Complement = 8,
    And = 9,
    Or = 10,
    Call = 11,
    Equal = 12,
    LessEqual = 13,
    GreaterEqual = 14,
    Less = 15,
    Greater = 16,
    Remainder = 17,
    None = 18,
};

/// One operand of a node: a literal index when `isLiteral`, else another node's id (or, as the
/// first operand of a call node, the built-in function's address).
struct FormulaOperand_t {
    uint64_t value = 0;
    bool isLiteral = false;
    friend bool operator==(const FormulaOperand_t&, const FormulaOperand_t&) = default;
};

struct FormulaNode_t {
    EFormulaInstruction code = EFormulaInstruction::Value;
    std::vector<FormulaOperand_t> operands;
};

/// Node id (its position in the parser's work list) to node; node 0 is the root.
using FormulaNodeMap_t = std::unordered_map<uint64_t, FormulaNode_t>;

enum class EFormulaLiteralKind : uint8_t { Number = 0, Input = 1, Variable = 2 };

/// A literal of the formula text: a number (`value`), an input (`index` into the inputs) or a
/// variable (`index` into the formula's variable bindings).
template <class Result>
struct FormulaLiteral_t {
    EFormulaLiteralKind kind = EFormulaLiteralKind::Number;
    Result value = 0;
    uint64_t index = 0;
};

/// The binary operators an instruction computes, each in eight operand forms.
#define TESSAROTH_FORMULA_BINARY_OPERATORS(X)                                                                \
    X(Add) X(Subtract) X(Multiply) X(Divide) X(Power) X(And) X(Or) X(Equal) X(LessEqual) X(GreaterEqual)     \
    X(Less) X(Greater) X(Remainder)

/// What one instruction does. A binary operator comes in eight forms that name where its two
/// operands are read from: R a register, I an input, C the instruction's constant; the forms
/// follow each other in the order RR, RI, RC, IR, II, IC, CR, CI (left kind × 3 + right kind).
enum class EFormulaOp : uint8_t {
    LoadConstant, ///< target = constant
    LoadInput,    ///< target = inputs[first]
    Move,         ///< target = registers[first]
    ReadVariable, ///< target = variable binding `first` of the formula
    Call,         ///< target = built-in function `first` of the program over registers from `second`
    Min,          ///< target = min of registers[second], registers[second + 1]: "min" run in place
    Max,          ///< the same for "max"
    Abs,          ///< the same for "abs" of registers[second]
    Lerp,         ///< the same for "lerp" of registers[second] .. registers[second + 2]
    Negate,       ///< target = −registers[first]
    Not,
    Complement,
#define TESSAROTH_FORMULA_OP_FORMS(name) name##RR, name##RI, name##RC, name##IR, name##II, name##IC, name##CR, name##CI,
    TESSAROTH_FORMULA_BINARY_OPERATORS(TESSAROTH_FORMULA_OP_FORMS)
#undef TESSAROTH_FORMULA_OP_FORMS
};

/// The operands of one instruction; which fields an operation reads is fixed per operation, the
/// others are 0. Binary forms: `first` and `second` index the registers or inputs of the left and
/// right operand (a constant operand is `constant`; with a constant left operand the other one is
/// `first`). Indexes are 32-bit: a formula text would need gigabytes to reach beyond them.
template <class Result>
struct FormulaOperands_t {
    uint32_t target = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    Result constant = 0;
};

template <class Result>
struct FormulaInstruction_t {
    EFormulaOp op = EFormulaOp::LoadConstant;
    FormulaOperands_t<Result> operands;
};

/// A built-in function: reads its arguments from consecutive registers starting at `arguments`.
template <class Result>
using FormulaFunction_t = Result (*)(const Result* arguments);

/// The built-in function `name` taking `argumentCount` arguments, or null. Names compare
/// exactly (case-sensitive): "min", "max", "smoothmin", "smoothmax", "rand", "abs", "lerp".
template <class Result>
FormulaFunction_t<Result> GetFormulaFunction(std::string_view name, uint64_t argumentCount);

/// The instruction list of one formula, the highest register it uses and the built-in
/// functions its Call instructions name by position.
template <class Result>
struct FormulaProgram_t {
    std::vector<FormulaInstruction_t<Result>> instructions;
    uint64_t registerCount = 0;
    std::vector<FormulaFunction_t<Result>> functions;
};

/// How the back end tells two variable bindings apart; supplied by the `CompiledFormula`
/// instance, whose bindings the back end cannot see.
template <class Result>
struct FormulaVariableAccess_t {
    const void* formula = nullptr;
    bool (*sameBinding)(const void* formula, uint64_t a, uint64_t b) = nullptr;
};

/// Compiles the node map into `program` (register 0 holds the result), folding constant
/// sub-expressions and merging repeated reads of one variable binding. Does not fail.
template <class Result>
void BuildFormulaInstructions(FormulaProgram_t<Result>& program, const FormulaNodeMap_t& nodes,
                              const std::vector<FormulaLiteral_t<Result>>& literals,
                              const FormulaVariableAccess_t<Result>& variables);

template <>
FormulaFunction_t<uint64_t> GetFormulaFunction<uint64_t>(std::string_view name, uint64_t argumentCount);
template <>
FormulaFunction_t<double> GetFormulaFunction<double>(std::string_view name, uint64_t argumentCount);
extern template void BuildFormulaInstructions<uint64_t>(FormulaProgram_t<uint64_t>&, const FormulaNodeMap_t&,
                                                        const std::vector<FormulaLiteral_t<uint64_t>>&,
                                                        const FormulaVariableAccess_t<uint64_t>&);
extern template void BuildFormulaInstructions<double>(FormulaProgram_t<double>&, const FormulaNodeMap_t&,
                                                      const std::vector<FormulaLiteral_t<double>>&,
                                                      const FormulaVariableAccess_t<double>&);

/// Advances the calling thread's "rand" state (s = s * 1103515245 + 12345, starting at 0) and
/// returns the new state.
uint64_t NextFormulaRandomState();

// ---- Front end (formulas/FormulaParser.cpp) ----

/// The operator table: text, unary code and binary code, in precedence order (tightest first).
struct FormulaOperator_t {
    std::string_view text;
    EFormulaInstruction unary;
    EFormulaInstruction binary;
};
enum class EFormulaOperatorForm : uint8_t { Unary, Binary, Any };

/// The length of the identifier (ASCII letter, then letters and digits) starting at `start`;
/// 0 when none starts there or the byte before `start` is a letter or digit; the largest
/// value when letters and digits run to the end of `text`.
uint64_t ScanFormulaIdentifier(std::string_view text, uint64_t start);

/// Whether an operator of `form` begins `text` (two-character keys first). On success sets
/// `length` and, for the unary and binary forms, `code`.
bool MatchFormulaOperator(std::string_view text, EFormulaOperatorForm form, uint64_t& length,
                          EFormulaInstruction& code);

/// The deepest nesting of parentheses a formula may have, counting the group each unary
/// operator gets; far above any real formula, low enough that compiling a text of any nesting
/// stays well inside a thread's stack. A deeper text does not compile.
inline constexpr uint64_t maxFormulaNestingDepth = 256;

/// Cuts the literals out of `text` (numbers and braced names, in text order, into `literals`),
/// removes blanks and wraps unary operators with their operand. False when the text cannot be
/// a formula or nests deeper than `maxFormulaNestingDepth`.
bool RewriteFormulaText(std::string& text, std::vector<std::string>& literals);

/// Looks a built-in function up for the parser; returns its address, 0 when there is none.
using FormulaFunctionLookup_t = uint64_t (*)(std::string_view name, uint64_t argumentCount);

/// Builds the node map from the rewritten text. False when the text does not parse.
bool BuildFormulaNodes(std::string_view text, FormulaFunctionLookup_t lookup, FormulaNodeMap_t& nodes);

/// Reads a number literal the way strtoull (base 10) or strtod read it, locale-free: leading
/// white space skipped, then the longest number; 0 when none begins the text.
uint64_t ReadFormulaUnsigned(std::string_view text);
double ReadFormulaDouble(std::string_view text);

// ---- Argument readers for variable resolvers ----
// Each reads its list of arguments from the text after a variable's name (for example
// "(3, 'a')"), returns how many it read, and leaves the values it did not read unchanged.

/// strtoll-style signed integer; consumes what it read. False (text unchanged) without digits.
bool ParseFormulaSignedInteger(std::string_view& text, int64_t& value);
/// A string in single or double quotes (either ends it); a backslash takes the next byte
/// literally. False (text unchanged) without an opening or closing quote.
bool ParseFormulaQuotedString(std::string_view& text, std::string& value);

uint64_t ParseFormulaUIntArgument(std::string_view text, uint64_t& value);
uint64_t ParseFormulaStringArgument(std::string_view text, std::string& value);
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a);
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a, int64_t& b);
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a, int64_t& b, int64_t& c);
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a, int64_t& b, int64_t& c, int64_t& d);
uint64_t ParseFormulaArguments(std::string_view text, std::string& name, int64_t& a, int64_t& b,
                               int64_t& c, int64_t& d);
uint64_t ParseFormulaArguments(std::string_view text, std::string& a, std::string& b);
