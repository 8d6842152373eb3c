#pragma once
// What the objective kind readers share (private to this folder): filing a built objective with
// the common values under the counter of its list, the last id of a child, and the registry
// look-ups by name. Start-up thread only.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "core/SharedPointer.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestParser.h"

class Ability;
class BiomeIdentifier;

namespace QuestKindReaders {

/// Gives `objective` the common values and the next index of its list (entity or objective
/// counter), advances that counter and appends it to the quest's parse-order list.
template <class T>
T& File(Quest& quest, QuestParseState_t& state, std::unique_ptr<T> objective, QuestObjectiveValues_t& values) {
    objective->quest = WeakPointer<const Quest>(state.quest);
    objective->questId = quest.id;
    objective->index = values.entity ? state.entityCounter++ : state.objectiveCounter++;
    objective->flags = values.flags;
    objective->requiredPreviousObjectives = values.requiredPreviousObjectives;
    objective->decisionBranches = values.decisionBranches;
    objective->distances = std::move(values.distances);
    T& filed = *objective;
    quest.parseOrder.push_back(std::move(objective));
    return filed;
}

/// The last "ID" of the last `childName` child; 0 without one.
inline uint64_t LastChildId(const pugi::xml_node& element, const char* childName) {
    uint64_t id = 0;
    for (const pugi::xml_node child : element.children(childName))
        for (const pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "ID")
                id = a.as_ullong();
    return id;
}

/// The biome or terrain object type of exactly that name; null for an empty or unknown name.
const BiomeIdentifier* FindBiome(std::string_view name);

/// The ability an "ability" element names by its text; empty when none has the name.
SharedPointer<const Ability> FindAbility(const pugi::xml_node& element);

/// The biome or terrain object type a "biome" element names by "Name"; null, after a WARNING,
/// when nothing has the name (the caller rejects the quest).
const BiomeIdentifier* ReadBiome(const Quest& quest, const pugi::xml_node& element);

} // namespace QuestKindReaders
