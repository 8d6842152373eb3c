#pragma once
// One change of how an NPC looks to and behaves towards a player, which objectives, quest ends
// and scenario actions keep per species. Read from the quest file while the quests load and
// read-only afterwards; any thread may read it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

template <class Result, class Context, class... Args> class CompiledFormula;

struct QuestProgressView_t;
namespace pugi {
class xml_node;
}

struct QuestNpcChange_t {
    /// What a Condition formula reads: the NPC progress flag, the player's progress view of
    /// the quest and whether the quest is completed.
    struct Context_t {
        bool npcProgress = false;
        const QuestProgressView_t* view = nullptr;
        bool completed = false;
    };
    using Formula_t = CompiledFormula<uint64_t, Context_t, uint64_t>;

    bool despawnSet = false;
    bool aiSet = false;
    bool attitudeSet = false;
    bool attackable = false;
    bool attackableSet = false;
    uint32_t despawnDelay = 0;
    uint64_t speciesId = 0;
    uint64_t aiId = 0;
    uint64_t attitude = 0;
    std::array<uint64_t, 2> modelVariation{};
    std::array<uint64_t, 2> modelVariationMask{};
    std::vector<std::string> texts;
    std::vector<std::string> confrontTexts;
    std::vector<std::string> confrontEndTexts;
    double confrontHealth = 0.5;
    double confrontProbability = 0.0;
    std::vector<std::string> addBuffs;
    std::vector<std::string> removeBuffs;
    /// When set, the change applies only where it yields a value other than 0.
    std::shared_ptr<const Formula_t> condition;

    /// Evaluates the Condition in `context`: true without one.
    bool ConditionHolds(const Context_t& context) const;

    /// Compiles `text` as a Condition with the variable "NpcProgress" and the quest calls of
    /// ResolveQuestFormulaFunction. Null when it does not compile.
    static std::shared_ptr<const Formula_t> CompileCondition(std::string_view text);
    /// ReadQuestNpcChange into `out`; always true, since reading never fails.
    static bool Read(const pugi::xml_node& element, QuestNpcChange_t& out);
};

/// Reads a quest NPC change element ("change", "onInteract", "onComplete", ...). Never fails:
/// unknown attributes and children are skipped, and a Condition that does not compile leaves
/// the change without one.
QuestNpcChange_t ReadQuestNpcChange(const pugi::xml_node& element);

