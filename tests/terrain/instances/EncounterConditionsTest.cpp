// The conditions of dungeon encounters: the shorthands, every variable form, a variable read once
// per evaluation, and texts that do not compile.
#include <gtest/gtest.h>

#include "formulas/FormulaInstances.h"
#include "terrain/instances/TerrainInstance.h"

namespace {

using Context_t = EncounterConditionContext_t;

// Each text is compiled once and the same condition is evaluated against both contexts, so the
// condition holds no encounter state: everything it reads comes from the context passed in.
TEST(EncounterConditions, EveryShorthandAndVariableForm) {
    // Gate completed, Boss not, and the condition's own encounter running but not completed.
    const Context_t running{{{"Gate", true}, {"Boss", false}}, true, false};
    // Both completed, the own encounter completed and over.
    const Context_t over{{{"Gate", true}, {"Boss", true}}, false, true};
    struct Case {
        const char* text;
        // Results are numbers, not just true or false: NumEncounters minus NumCompletedEncounters
        // gives 2 - 1 = 1 while running and 2 - 2 = 0 when over, and a comparison such as >= gives
        // 0 or 1.
        uint64_t whileRunning, whenOver;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"EncounterActive", 1, 0},
             {"EncounterNotActive", 0, 1},
             {"EncounterCompleted", 0, 1},
             {"EncounterNotCompleted", 1, 0},
             {"{EncounterActive()}", 1, 0},
             {"{EncounterCompleted()}", 0, 1},
             {"{EncounterCompleted(Boss)}", 0, 1},  // unquoted: the own encounter
             {"{EncounterCompleted( )}", 0, 1},
             {"{EncounterCompleted('Boss')}", 0, 1},
             {"{EncounterCompleted(\"Gate\")}", 1, 1},
             {"{EncounterCompleted('boss')}", 0, 0}, // names are exact bytes
             {"{EncounterExists('Boss')}", 1, 1},
             {"{EncounterExists( 'Nobody')}", 0, 0},
             {"{EncounterExists('Boss')} & {EncounterCompleted('Boss')}", 0, 1},
             {"{NumEncounters()}", 2, 2},
             {"{NumCompletedEncounters()}", 1, 2},
             {"{NumCompletedEncounters()} >= 2", 0, 1},
             {"{NumEncounters()} - {NumCompletedEncounters()}", 1, 0},
             {"EncounterActive | EncounterCompleted", 0, 0}, // a shorthand only stands alone
         }) {
        const EncounterCondition_t condition = CompileEncounterCondition(c.text);
        // Compared as a string_view because == on two const char pointers would compare addresses.
        // This row has to leave the loop before the assertion below, and its two zeros are never
        // checked.
        if (std::string_view(c.text) == "EncounterActive | EncounterCompleted") {
            EXPECT_FALSE(condition) << "the words are no variables inside a formula";
            continue;
        }
        // An empty condition evaluates to 0, so without this stop a text that failed to compile
        // would still match the rows that expect 0.
        ASSERT_TRUE(condition) << c.text;
        EXPECT_EQ(EvaluateEncounterCondition(condition, running), c.whileRunning) << c.text;
        EXPECT_EQ(EvaluateEncounterCondition(condition, over), c.whenOver) << c.text;
    }
}

TEST(EncounterConditions, TextsThatDoNotCompile) {
    // EncounterExists needs a quoted name as its first argument, while EncounterCompleted without
    // one falls back to the own encounter. Blanks are accepted inside the parentheses but not
    // between the closing parenthesis and the brace.
    for (const char* text : {"{EncounterExists()}", "{EncounterExists( )}", "{EncounterExists(,'a')}",
                             "{EncounterActive}", "{EncounterActive() }", "{NumEncounters}", "{Unknown()}",
                             "{EncounterActive()} &"})
        EXPECT_FALSE(CompileEncounterCondition(text)) << text;
    EXPECT_EQ(EvaluateEncounterCondition({}, Context_t{}), 0u) << "an empty condition never holds by itself";
}

TEST(EncounterConditions, AVariableIsReadOncePerEvaluation) {
    // Five operands but three distinct variables: Gate's completion, Boss's completion and the
    // active state.
    const EncounterCondition_t condition =
        CompileEncounterCondition("{EncounterCompleted('Gate')} + {EncounterCompleted('Gate')} + "
                                  "{EncounterCompleted('Boss')} + {EncounterActive()} + {EncounterActive()}");
    ASSERT_TRUE(condition);
    size_t reads = 0;
    // Counts the read instructions in the compiled program; the comparison adds 1 or 0.
    for (const auto& instruction : condition->GetInstructions())
        reads += instruction.op == EFormulaOp::ReadVariable;
    EXPECT_EQ(reads, 3u) << "each distinct variable (same function, same name) is read once";
    // Repeated operands still count each time although they are read once: 2 for Gate, 1 for Boss
    // and 2 for the active state make 5.
    EXPECT_EQ(EvaluateEncounterCondition(condition, Context_t{{{"Gate", true}, {"Boss", true}}, true, false}), 5u);
}

TEST(EncounterConditions, ResolverArgumentsAndPrefixes) {
    struct Case {
        const char* text;
        bool resolves;
        const char* name;
    };
    // The resolver takes the variable without its braces. It strips the quotes and the backslash
    // before an escaped quote, and function names are case-sensitive.
    for (const Case& c : std::initializer_list<Case>{{"EncounterExists('A b')", true, "A b"},
                                                     {"EncounterExists(\"x\\\"y\")", true, "x\"y"},
                                                     {"EncounterCompleted('Q')", true, "Q"},
                                                     {"EncounterCompleted()", true, ""},
                                                     {"EncounterExists()", false, ""},
                                                     {"encounterActive()", false, ""},
                                                     {"NumEncounters() ", false, ""}}) {
        const auto [arguments, function] = ResolveEncounterConditionVariable(c.text);
        EXPECT_EQ(function != nullptr, c.resolves) << c.text;
        // A null function marks a text that does not resolve; the name in those rows is only a
        // filler.
        if (c.resolves) {
            EXPECT_EQ(std::get<1>(arguments), c.name) << c.text;
        }
    }
}

} // namespace
