// The front end of the formula engine. The parser rewrites the formula text pass by pass:
// literals, groups, calls and single operations are replaced by short reference markers, and
// every piece cut out becomes one entry of a work list and later one node. Its precedence and
// unary rules follow from these passes.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/NumberText.h"
#include "formulas/FormulaTypes.h"

namespace {

// Reference markers: 0x03 'l' index 0x04 for a literal, 0x03 'f' index 0x04 for a work-list
// entry, 0x01 and 0x02 around the arguments of a call.
constexpr char callOpen = '\x01';
constexpr char callClose = '\x02';
constexpr char referenceOpen = '\x03';
constexpr char referenceClose = '\x04';

constexpr EFormulaInstruction none = EFormulaInstruction::None;

// Precedence order, tightest first.
constexpr std::array<FormulaOperator_t, 15> operatorTable{{
    {"!", EFormulaInstruction::Not, none},
    {"~", EFormulaInstruction::Complement, none},
    {"^", none, EFormulaInstruction::Power},
    {"%", none, EFormulaInstruction::Remainder},
    {"/", none, EFormulaInstruction::Divide},
    {"*", none, EFormulaInstruction::Multiply},
    {"-", EFormulaInstruction::Negate, EFormulaInstruction::Subtract},
    {"+", none, EFormulaInstruction::Add},
    {"=", none, EFormulaInstruction::Equal},
    {"<=", none, EFormulaInstruction::LessEqual},
    {"<", none, EFormulaInstruction::Less},
    {">", none, EFormulaInstruction::Greater},
    {">=", none, EFormulaInstruction::GreaterEqual},
    {"&", none, EFormulaInstruction::And},
    {"|", none, EFormulaInstruction::Or},
}};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsLetter(c) || IsDigit(c); }
bool IsOperatorCharacter(char c) { return std::string_view("!~^%/*-+=<>&|").find(c) != std::string_view::npos; }
// The white space that strtoull and strtod skip in the "C" locale.
const FormulaOperator_t* FindOperator(std::string_view key) {
    for (const FormulaOperator_t& entry : operatorTable)
        if (entry.text == key)
            return &entry;
    return nullptr;
}

/// The length of the operator of any form at the start of `text`, 0 when none.
uint64_t OperatorLength(std::string_view text) {
    uint64_t length = 0;
    EFormulaInstruction code = none;
    return MatchFormulaOperator(text, EFormulaOperatorForm::Any, length, code) ? length : 0;
}

std::string Reference(char kind, uint64_t index) {
    std::string text;
    text += referenceOpen;
    text += kind;
    text += std::to_string(index);
    text += referenceClose;
    return text;
}

/// Reads the reference that starts at `position` (at its 0x03); false when it is malformed.
bool ReadReference(std::string_view text, size_t position, FormulaOperand_t& operand, size_t& end) {
    end = text.find(referenceClose, position);
    if (end == std::string_view::npos || end < position + 3)
        return false;
    const char kind = text[position + 1];
    if (kind != 'l' && kind != 'f')
        return false;
    auto [ptr, error] = std::from_chars(text.data() + position + 2, text.data() + end, operand.value);
    if (error != std::errc() || ptr != text.data() + end)
        return false;
    operand.isLiteral = kind == 'l';
    ++end;
    return true;
}

// ---- Passes 1 to 3 ----

// The literals are cut into a copy behind the scan, so the pass is linear; the scan reads the
// original text, where the byte before a cut is never a letter or digit where that matters.
bool ExtractLiterals(std::string& text, std::vector<std::string>& literals) {
    text += ' ';
    std::string out;
    out.reserve(text.size());
    size_t copied = 0; // text before this is in `out`
    size_t i = 0;
    int escape = 0;
    bool inBraces = false;
    bool runOpen = false;
    size_t runStart = 0;
    auto cut = [&](size_t from, size_t to) {
        out.append(text, copied, from - copied);
        out += Reference('l', literals.size());
        literals.push_back(text.substr(from, to - from));
        copied = to;
        i = to;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (escape == 0 && c == '\\') {
            escape = 2;
        } else if (escape == 0 && c == '{') {
            // A brace after literal characters or inside a braced name has no meaning.
            if (inBraces || runOpen)
                return false;
            inBraces = true;
            runStart = i;
            ++i;
            continue;
        } else if (escape == 0 && c == '}') {
            if (!inBraces)
                return false;
            inBraces = false;
            cut(runStart, i + 1);
            continue;
        }

        if (inBraces) {
            ++i;
        } else {
            const uint64_t identifier = ScanFormulaIdentifier(text, i);
            const uint64_t operatorLength = OperatorLength(std::string_view(text).substr(i));
            const bool tokenStart = c == '(' || c == ')' || c == ' ' || c == ',' || operatorLength > 0 || identifier > 0;
            if (!tokenStart) {
                if (!runOpen) {
                    runOpen = true;
                    runStart = i;
                }
                ++i;
            } else if (identifier > 0) {
                i = identifier >= text.size() - i ? text.size() : i + identifier;
            } else if (runOpen) {
                runOpen = false;
                cut(runStart, i);
                continue; // the token start is looked at again, behind the reference
            } else {
                i += operatorLength > 0 ? operatorLength : 1;
            }
        }
        if (escape > 0)
            --escape;
    }
    out.append(text, copied);
    text = std::move(out);
    // A '{' that is never closed leaves a name the later passes cannot read.
    return !inBraces;
}

void RemoveBlanks(std::string& text) { std::erase(text, ' '); }

/// Whether no '(' of `text` opens deeper than the cap. The later passes and the instruction
/// compiler recurse or rescan per level, so the cap is what keeps them bounded.
bool NestingWithinCap(std::string_view text) {
    uint64_t depth = 0;
    for (char c : text) {
        if (c == '(' && ++depth > maxFormulaNestingDepth)
            return false;
        if (c == ')' && depth > 0)
            --depth;
    }
    return true;
}

// The wrapped text is built in a copy: each ')' waits on a stack for the source byte it
// follows. Wraps nest (an operand lies inside any wrap it starts in), so the latest wait is
// always the nearest. Only the search for a group's ')' rescans, at most once per nesting level.
bool WrapUnaryOperators(std::string& text) {
    const std::string source = std::move(text);
    std::string out;
    out.reserve(source.size() + source.size() / 2);
    std::vector<size_t> closes; // source positions a ')' follows, nearest last
    auto copy = [&](size_t i) {
        out += source[i];
        while (!closes.empty() && closes.back() == i) {
            out += ')';
            closes.pop_back();
        }
    };
    for (size_t i = 0; i < source.size(); ++i) {
        uint64_t length = 0;
        EFormulaInstruction code = none;
        const std::string_view rest = std::string_view(source).substr(i);
        const bool unary = MatchFormulaOperator(rest, EFormulaOperatorForm::Unary, length, code);
        if (unary && (out.empty() || IsOperatorCharacter(out.back()))) {
            const size_t j = i + 1;
            if (j >= source.size())
                return false;
            size_t last = 0;
            if (source[j] == referenceOpen) {
                last = source.find(referenceClose, j);
                if (last == std::string::npos)
                    return false;
            } else if (source[j] == '(') {
                int depth = 1;
                for (last = j + 1; last < source.size(); ++last) {
                    if (source[last] == '(')
                        ++depth;
                    else if (source[last] == ')' && --depth == 0)
                        break;
                }
                if (last >= source.size())
                    return false;
            } else {
                copy(i); // a function name or another operator follows: left as it is
                continue;
            }
            out += '(';
            closes.push_back(last);
            copy(i);
            continue;
        }
        uint64_t binaryLength = 0;
        if (unary && !MatchFormulaOperator(rest, EFormulaOperatorForm::Binary, binaryLength, code) && !out.empty() &&
            out.back() != '(')
            return false;
        copy(i);
    }
    text = std::move(out);
    return true;
}

// ---- Pass 5 ----

class NodeBuilder {
public:
    NodeBuilder(FormulaFunctionLookup_t lookup, FormulaNodeMap_t& nodes) : lookup_(lookup), nodes_(nodes) {}

    bool Build(std::string_view text) {
        work_.emplace_back(text);
        for (size_t e = 0; e < work_.size(); ++e) {
            std::string expression = work_[e];
            if (!ExtractGroups(expression) || !ExtractCalls(expression) || !MakeNode(e, expression))
                return false;
        }
        return nodes_.contains(0);
    }

private:
    uint64_t Append(std::string expression) {
        work_.push_back(std::move(expression));
        return work_.size() - 1;
    }

    // Step A: parenthesised groups and call arguments become entries of their own. The text is
    // copied once while groups are cut out behind the scan, so the step is linear. After a cut
    // the scan goes on in the state a fresh scan of the rewritten text would reach there: a
    // reference is no name, so it never makes the next group a call.
    bool ExtractGroups(std::string& expression) {
        const std::string source = std::move(expression);
        std::string out;
        out.reserve(source.size());
        int depth = 0;
        bool call = false;
        bool comma = false;
        size_t groupStart = 0; // in `out`
        for (size_t p = 0; p < source.size();) {
            const char c = source[p];
            if (depth == 0) {
                if (const uint64_t length = ScanFormulaIdentifier(source, p); length > 0) {
                    if (length >= source.size() - p)
                        return false; // a name that ends the expression
                    call = true;
                    out.append(source, p, length);
                    p += length;
                    continue;
                }
            }
            if (c == '(') {
                if (++depth == 1)
                    groupStart = out.size();
            } else if (c == ')') {
                // A ')' without its '(' is unbalanced even when a later '(' evens the count.
                if (--depth < 0)
                    return false;
                if (depth == 0) {
                    const uint64_t n = Append(out.substr(groupStart + 1));
                    out.resize(groupStart);
                    if (call && !comma)
                        out += callOpen;
                    out += Reference('f', n);
                    if (call || comma)
                        out += callClose;
                    call = false;
                    comma = false;
                    ++p;
                    continue;
                }
            } else if (c == ',') {
                if (depth == 1) {
                    const uint64_t n = Append(out.substr(groupStart + 1));
                    out.resize(groupStart);
                    if (!comma)
                        out += callOpen;
                    out += Reference('f', n);
                    // The ',' continues the argument list: the next argument starts at it.
                    groupStart = out.size();
                    out += ',';
                    call = false;
                    comma = true;
                    ++p;
                    continue;
                }
                if (depth == 0) {
                    // Continues an argument list whose first argument was already cut out.
                    groupStart = out.size();
                    depth = 1;
                    comma = true;
                }
            } else if (depth == 0) {
                call = false;
            }
            out += c;
            ++p;
        }
        expression = std::move(out);
        return depth == 0;
    }

    // Step B: calls inside a larger expression become entries of their own. The text is
    // copied once while calls are cut out behind the scan, so the step is linear; a cut-out
    // call leaves the identifier before it as the latest one, as a fresh scan would.
    bool ExtractCalls(std::string& expression) {
        const std::string source = std::move(expression);
        std::string out;
        out.reserve(source.size());
        std::vector<size_t> identifiers; // their starts in `out`
        bool inReference = false;
        size_t identifierStart = 0;
        for (size_t p = 0; p < source.size(); ++p) {
            const char c = source[p];
            if (c == referenceOpen || c == referenceClose || inReference) {
                if (c == referenceOpen || c == referenceClose)
                    inReference = c == referenceOpen;
                out += c;
                continue;
            }
            if (const uint64_t length = ScanFormulaIdentifier(source, p); length > 0) {
                if (length >= source.size() - p - 1)
                    return false;
                identifierStart = out.size();
                identifiers.push_back(identifierStart);
                out.append(source, p, length);
                p += length;
            }
            if (source[p] == callClose) {
                if (identifierStart == 0 && p == source.size() - 1) {
                    expression = std::move(out) + callClose;
                    return true; // the whole expression is one call
                }
                const uint64_t n = Append(out.substr(identifierStart) + callClose);
                out.resize(identifierStart);
                out += Reference('f', n);
                while (!identifiers.empty() && identifiers.back() >= identifierStart)
                    identifiers.pop_back();
                identifierStart = identifiers.empty() ? 0 : identifiers.back();
                continue;
            }
            out += source[p];
        }
        expression = std::move(out);
        return true;
    }

    struct Token {
        enum Type : uint8_t { Reference, Operator, Other } type;
        size_t start;
        size_t end;
        FormulaOperand_t operand;
    };

    bool Tokenize(std::string_view expression, std::vector<Token>& tokens) {
        tokens.clear();
        for (size_t p = 0; p < expression.size();) {
            Token token{Token::Other, p, p + 1, {}};
            if (expression[p] == referenceOpen) {
                if (!ReadReference(expression, p, token.operand, token.end))
                    return false;
                token.type = Token::Reference;
            } else if (const uint64_t length = OperatorLength(expression.substr(p)); length > 0) {
                token.type = Token::Operator;
                token.end = p + length;
            }
            tokens.push_back(token);
            p = token.end;
        }
        return true;
    }

    // Steps C and D: the expression becomes node e, after its operations of three or more
    // operands are reduced one at a time in table order.
    bool MakeNode(uint64_t e, std::string expression) {
        if (!expression.empty() && IsLetter(expression[0]))
            return MakeCallNode(e, expression);
        std::vector<Token> tokens;
        if (!Tokenize(expression, tokens))
            return false;
        size_t references = 0;
        size_t operators = 0;
        for (const Token& token : tokens) {
            references += token.type == Token::Reference;
            operators += token.type == Token::Operator;
        }
        if (references >= 3) {
            if (!ReduceOperations(expression, tokens, references, operators) || !Tokenize(expression, tokens))
                return false;
        }
        return MakeOperatorNode(e, std::string_view(expression), tokens, references, operators);
    }

    /// Reduces the leftmost operation of the tightest operator present, over and over, until
    /// fewer than three operands are left; each reduction becomes a work-list entry and a
    /// reference in its place. Works on a linked list of the tokens, so the whole run is linear
    /// in the expression's length; `expression` is then rewritten once from what is left.
    bool ReduceOperations(std::string& expression, const std::vector<Token>& tokens, size_t& references,
                          size_t& operators) {
        constexpr size_t end = SIZE_MAX;
        struct Linked {
            Token::Type type;
            std::string text;
            size_t previous;
            size_t next;
        };
        std::vector<Linked> list;
        list.reserve(tokens.size());
        for (size_t t = 0; t < tokens.size(); ++t)
            list.push_back({tokens[t].type, expression.substr(tokens[t].start, tokens[t].end - tokens[t].start),
                            t == 0 ? end : t - 1, t + 1 == tokens.size() ? end : t + 1});
        const size_t head = tokens.empty() ? end : 0;
        // A reduced piece keeps the slot of its first token; slots it absorbed are unlinked.
        for (const FormulaOperator_t& entry : operatorTable) {
            for (size_t t = head; t != end && references >= 3; t = list[t].next) {
                if (list[t].type != Token::Operator || list[t].text != entry.text)
                    continue;
                size_t from = t;
                size_t to = t;
                if (list[t].previous != end && list[list[t].previous].type == Token::Reference)
                    from = list[t].previous;
                if (list[t].next != end && list[list[t].next].type == Token::Reference)
                    to = list[t].next;
                std::string piece;
                size_t merged = 0;
                for (size_t k = from;; k = list[k].next) {
                    piece += list[k].text;
                    merged += list[k].type == Token::Reference;
                    if (k == to)
                        break;
                }
                const uint64_t n = Append(std::move(piece));
                list[from].type = Token::Reference;
                list[from].text = Reference('f', n);
                list[from].next = list[to].next;
                if (list[to].next != end)
                    list[list[to].next].previous = from;
                references = references - merged + 1;
                --operators;
                t = from;
            }
            if (references < 3)
                break;
            if (operators == 0)
                return false;
        }
        expression.clear();
        for (size_t t = head; t != end; t = list[t].next)
            expression += list[t].text;
        return true;
    }

    bool MakeCallNode(uint64_t e, std::string_view expression) {
        size_t nameLength = 0;
        while (nameLength < expression.size() && IsLetterOrDigit(expression[nameLength]))
            ++nameLength;
        if (nameLength == expression.size())
            return false;
        FormulaNode_t node;
        node.code = EFormulaInstruction::Call;
        node.operands.push_back({});
        for (size_t p = nameLength; p < expression.size();) {
            if (expression[p] != referenceOpen) {
                ++p;
                continue;
            }
            FormulaOperand_t operand;
            if (!ReadReference(expression, p, operand, p))
                return false;
            node.operands.push_back(operand);
        }
        node.operands[0].value = lookup_(expression.substr(0, nameLength), node.operands.size() - 1);
        if (node.operands[0].value == 0)
            return false;
        nodes_[e] = std::move(node);
        return true;
    }

    bool MakeOperatorNode(uint64_t e, std::string_view expression, const std::vector<Token>& tokens,
                          size_t references, size_t operators) {
        if (references == 0 || operators > 1 || (references == 2 && operators == 0))
            return false;
        FormulaNode_t node;
        if (operators == 0) {
            for (const Token& token : tokens)
                if (token.type == Token::Reference)
                    node.operands.push_back(token.operand);
            node.code = EFormulaInstruction::Value;
            nodes_[e] = std::move(node);
            return true;
        }
        std::vector<FormulaOperand_t> left;
        std::vector<FormulaOperand_t> right;
        std::string_view operatorText;
        for (const Token& token : tokens) {
            if (token.type == Token::Operator)
                operatorText = expression.substr(token.start, token.end - token.start);
            else if (token.type == Token::Reference)
                (operatorText.empty() ? left : right).push_back(token.operand);
        }
        if (left.size() > 1 || right.size() != 1)
            return false;
        const FormulaOperator_t* entry = FindOperator(operatorText);
        if (entry == nullptr)
            return false;
        if (left.empty()) {
            if (entry->unary == none)
                return false;
            node.code = entry->unary;
            node.operands = {right[0]};
        } else {
            if (entry->binary == none)
                return false;
            node.code = entry->binary;
            node.operands = {left[0], right[0]};
        }
        nodes_[e] = std::move(node);
        return true;
    }

    FormulaFunctionLookup_t lookup_;
    FormulaNodeMap_t& nodes_;
    std::vector<std::string> work_;
};

// ---- Argument readers ----

/// strtoull/strtoll: white space, an optional sign, decimal digits; out of range saturates.
template <class T>
bool ReadInteger(std::string_view& text, T& value) {
    size_t p = 0;
    while (p < text.size() && IsAsciiSpace(text[p]))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    uint64_t magnitude = 0;
    auto [ptr, error] = std::from_chars(text.data() + p, text.data() + text.size(), magnitude);
    if (ptr == text.data() + p)
        return false; // no digits
    const bool outOfRange = error == std::errc::result_out_of_range;
    if constexpr (std::is_signed_v<T>) {
        if (negative)
            value = (outOfRange || magnitude > uint64_t(1) << 63) ? INT64_MIN : int64_t(uint64_t(0) - magnitude);
        else
            value = (outOfRange || magnitude > uint64_t(INT64_MAX)) ? INT64_MAX : int64_t(magnitude);
    } else {
        value = outOfRange ? UINT64_MAX : (negative ? uint64_t(0) - magnitude : magnitude);
    }
    text.remove_prefix(ptr - text.data());
    return true;
}

bool ReadOne(std::string_view& text, uint64_t& value) { return ReadInteger(text, value); }
bool ReadOne(std::string_view& text, int64_t& value) { return ParseFormulaSignedInteger(text, value); }
bool ReadOne(std::string_view& text, std::string& value) { return ParseFormulaQuotedString(text, value); }

template <class First, class... Rest>
uint64_t ReadArguments(std::string_view text, First& first, Rest&... rest) {
    if (text.empty() || text[0] == ')')
        return 0;
    if (text[0] == '(')
        text.remove_prefix(1);
    while (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    if (text.empty() || text[0] == ')' || text[0] == ',')
        return 0;
    if (!ReadOne(text, first))
        return 0;
    if constexpr (sizeof...(Rest) == 0) {
        return 1;
    } else {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos)
            return 1;
        return 1 + ReadArguments(text.substr(comma + 1), rest...);
    }
}

} // namespace

uint64_t ScanFormulaIdentifier(std::string_view text, uint64_t start) {
    if (start >= text.size() || !IsLetter(text[start]))
        return 0;
    if (start > 0 && IsLetterOrDigit(text[start - 1]))
        return 0;
    uint64_t end = start;
    while (end < text.size() && IsLetterOrDigit(text[end]))
        ++end;
    return end == text.size() ? UINT64_MAX : end - start;
}

bool MatchFormulaOperator(std::string_view text, EFormulaOperatorForm form, uint64_t& length,
                          EFormulaInstruction& code) {
    const FormulaOperator_t* entry = text.size() >= 2 ? FindOperator(text.substr(0, 2)) : nullptr;
    if (entry == nullptr && !text.empty())
        entry = FindOperator(text.substr(0, 1));
    if (entry == nullptr)
        return false;
    if (form == EFormulaOperatorForm::Unary) {
        if (entry->unary == none)
            return false;
        code = entry->unary;
    } else if (form == EFormulaOperatorForm::Binary) {
        if (entry->binary == none)
            return false;
        code = entry->binary;
    }
    length = entry->text.size();
    return true;
}

bool RewriteFormulaText(std::string& text, std::vector<std::string>& literals) {
    // The bytes 0x01 to 0x04 are the parser's own markers; in the text they would be read as
    // references that were never made.
    for (char c : text)
        if (c >= callOpen && c <= referenceClose)
            return false;
    if (!ExtractLiterals(text, literals))
        return false;
    RemoveBlanks(text);
    // Checked before the unary operators are wrapped too: each wrap scans its operand's group,
    // which would be quadratic in an unbounded nesting.
    return NestingWithinCap(text) && WrapUnaryOperators(text) && NestingWithinCap(text);
}

bool BuildFormulaNodes(std::string_view text, FormulaFunctionLookup_t lookup, FormulaNodeMap_t& nodes) {
    return NodeBuilder(lookup, nodes).Build(text);
}

uint64_t ReadFormulaUnsigned(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text[0]))
        text.remove_prefix(1);
    uint64_t value = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        return ReadInteger(text, value) ? value : 0;
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return UINT64_MAX;
    return error == std::errc() ? value : 0;
}

double ReadFormulaDouble(std::string_view text) { return ReadLeadingDouble(text); }

bool ParseFormulaSignedInteger(std::string_view& text, int64_t& value) { return ReadInteger(text, value); }

bool ParseFormulaQuotedString(std::string_view& text, std::string& value) {
    if (text.empty() || (text[0] != '\'' && text[0] != '"'))
        return false;
    std::string result;
    for (size_t p = 1; p < text.size(); ++p) {
        const char c = text[p];
        if (c == '\\') {
            if (++p == text.size())
                return false;
            result += text[p];
        } else if (c == '\'' || c == '"') {
            value = std::move(result);
            text.remove_prefix(p + 1);
            return true;
        } else {
            result += c;
        }
    }
    return false;
}

uint64_t ParseFormulaUIntArgument(std::string_view text, uint64_t& value) { return ReadArguments(text, value); }
uint64_t ParseFormulaStringArgument(std::string_view text, std::string& value) { return ReadArguments(text, value); }
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a) { return ReadArguments(text, a); }
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a, int64_t& b) { return ReadArguments(text, a, b); }
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a, int64_t& b, int64_t& c) {
    return ReadArguments(text, a, b, c);
}
uint64_t ParseFormulaArguments(std::string_view text, int64_t& a, int64_t& b, int64_t& c, int64_t& d) {
    return ReadArguments(text, a, b, c, d);
}
uint64_t ParseFormulaArguments(std::string_view text, std::string& name, int64_t& a, int64_t& b, int64_t& c,
                               int64_t& d) {
    return ReadArguments(text, name, a, b, c, d);
}
uint64_t ParseFormulaArguments(std::string_view text, std::string& a, std::string& b) {
    return ReadArguments(text, a, b);
}
