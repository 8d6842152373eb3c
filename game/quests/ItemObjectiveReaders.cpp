// The readers of the simple objective kinds: items to collect, hold or craft, a profession
// skill, the items the quest's starts hand out, and planets or space stations to visit.
#include <memory>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestStart.h"
#include "game/quests/VisitObjectives.h"

namespace {

/// Builds an objective of kind `T` with the common values, files it in the quest's parse-order
/// list and advances the objective counter.
template <class T>
T& BuildSimpleObjective(Quest& quest, QuestParseState_t& state, const QuestObjectiveValues_t& values) {
    // Readers call this only after their checks have passed, then fill in the fields of their kind
    // through the returned reference.
    auto objective = std::make_unique<T>();
    objective->quest = WeakPointer<const Quest>(state.quest);
    objective->questId = quest.id;
    // The index is taken and the counter advanced in one step, so a refused element uses up no
    // number and the built objectives stay numbered without gaps.
    objective->index = state.objectiveCounter++;
    objective->flags = values.flags;
    objective->requiredPreviousObjectives = values.requiredPreviousObjectives;
    objective->decisionBranches = values.decisionBranches;
    // Taken before the move, because `objective` is empty afterwards. The object itself stays
    // where it is on the heap, even when the list grows, so the reference remains good.
    T& built = *objective;
    quest.parseOrder.push_back(std::move(objective));
    return built;
}

/// The last "ID" of the last `childName` child; 0 without one.
uint64_t LastChildId(const pugi::xml_node& element, const char* childName) {
    // Each ID found overwrites the one before: children with 5 and then 9 give 9, and a later
    // child without an ID leaves 9 standing. Text that is not a number converts to 0 and so looks
    // like a missing ID to the callers.
    uint64_t id = 0;
    for (const pugi::xml_node child : element.children(childName))
        for (const pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "ID")
                id = a.as_ullong();
    return id;
}

// Works for any kind that has `itemId` and `count`; the class passed in is the only difference
// between collecting, holding and crafting.
template <class T>
bool ReadItemCountObjective(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                            QuestObjectiveValues_t& values) {
    const uint64_t itemId = LastChildId(element, "item");
    if (itemId == 0 || values.count == 0) {
        // One message serves the three item kinds.
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"CollectItem\" - invalid Item ID or count. Quest ID: ", quest.id);
        // Returning before anything is built leaves the quest's list and the objective counter
        // untouched.
        return false;
    }
    T& objective = BuildSimpleObjective<T>(quest, state, values);
    objective.itemId = itemId;
    objective.count = values.count;
    return true;
}

bool ReadProfessionSkillObjective(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                                  QuestObjectiveValues_t& values) {
    const uint64_t professionId = LastChildId(element, "profession");
    if (professionId == 0 || values.count == 0) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"ProfessionSkill\" - invalid profession ID or count. Quest ID: ", quest.id);
        return false;
    }
    QuestObjectiveProfessionSkill& objective = BuildSimpleObjective<QuestObjectiveProfessionSkill>(quest, state, values);
    objective.professionId = professionId;
    // The common count value serves as the required skill here, which is why a count of 0 is
    // refused above.
    objective.skill = values.count;
    return true;
}

// Takes nothing from its own element: the items come from the starts gathered in the parse state,
// so those must have been read before this objective.
bool ReadCollectItemFromStartObjective(Quest& quest, QuestParseState_t& state, const pugi::xml_node&,
                                       QuestObjectiveValues_t& values) {
    // A set, so starts of several biomes that link to the same item contribute it once.
    std::set<uint64_t> itemIds;
    for (const auto& [biome, starts] : state.starts)
        for (const std::unique_ptr<QuestStart>& start : starts)
            if (const uint64_t item = start->GetLinkedValue())
                itemIds.insert(item);
    if (itemIds.empty() || values.count == 0) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest objective \"CollectItemFromStart\" - no items found or count is 0. Quest ID: ", quest.id);
        return false;
    }
    QuestObjectiveCollectItemFromStart& objective =
        BuildSimpleObjective<QuestObjectiveCollectItemFromStart>(quest, state, values);
    objective.itemIds = std::move(itemIds);
    objective.count = values.count;
    return true;
}

// One reader for both visit kinds. The class's `kKind` selects the child element name, the kind
// stored in each target and the wording of the error.
template <class T>
bool ReadVisitObjective(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                        QuestObjectiveValues_t& values) {
    constexpr bool planet = T::kKind == QuestObjectiveVisitPlanet::kKind;
    std::set<QuestVisitTarget_t> targets;
    for (const pugi::xml_node child : element.children(planet ? "planetType" : "type"))
        for (const pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "ID")
                targets.insert({T::kKind, a.as_ullong()});
    // Only the count can refuse the element. Having no targets is accepted, and the objective then
    // carries an empty set.
    if (values.count == 0) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            planet ? "Invalid quest objective \"VisitPlanet\" - invalid count. Quest ID: "
                   : "Invalid quest objective \"VisitSpaceStation\" - invalid count. Quest ID: ",
            quest.id);
        return false;
    }
    // Built only now, so the targets collected above are simply discarded when the count is
    // refused.
    T& objective = BuildSimpleObjective<T>(quest, state, values);
    objective.targets = std::move(targets);
    objective.count = values.count;
    return true;
}

} // namespace

// Ties each objective number to its reader. The item kinds share one template and the visit kinds
// another, so registering a further kind of either sort needs only a class with the same fields
// and a free number.
void RegisterSimpleObjectiveReaders(QuestObjectiveReaderTable& table) {
    table.Register(0, &ReadItemCountObjective<QuestObjectiveCollectItem>);
    table.Register(1, &ReadItemCountObjective<QuestObjectiveHaveItem>);
    table.Register(2, &ReadItemCountObjective<QuestObjectiveCraftItem>);
    table.Register(3, &ReadProfessionSkillObjective);
    table.Register(4, &ReadCollectItemFromStartObjective);
    table.Register(11, &ReadVisitObjective<QuestObjectiveVisitPlanet>);
    table.Register(12, &ReadVisitObjective<QuestObjectiveVisitSpaceStation>);
}
