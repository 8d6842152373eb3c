// The objective and entity elements of a quest: the values every kind shares, read before the
// element goes to the reader of its kind.
#include <string_view>

#include <pugixml.hpp>

#include "game/quests/Quest.h"
#include "game/quests/QuestParser.h"

void RegisterQuestObjectiveReaders(QuestObjectiveReaderTable&) {
    // Stand-in (subsystem 23): no objective kind has its reader yet, so every quest with an
    // objective is rejected by ReadQuestObjectiveKind.
}

bool ReadQuestObjectiveElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    // Stand-in (subsystem 23): only the kind is taken; the common values come with their reader.
    QuestObjectiveValues_t values;
    values.entity = std::string_view(element.name()) == "entity";
    values.type = element.attribute("Type").value();
    return ReadQuestObjectiveKind(quest, state, element, values);
}
