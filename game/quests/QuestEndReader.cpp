// The "end" elements of a quest: where and how it is handed in.
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestXmlValues.h"

namespace {

using namespace QuestXml;

constexpr int kNoKind = -1;

int EndKind(std::string_view type) {
    static constexpr std::string_view kKinds[] = {"SameAsStart", "FromQuestStart", "FromQuestEnd", "FromQuestObjective",
                                                  "FromQuestEntity", "Npc", "NpcTerrainObject"};
    for (int kind = 0; kind < int(std::size(kKinds)); ++kind)
        if (type == kKinds[kind])
            return kind;
    return kNoKind;
}

// What every end kind reads besides its children.
struct EndValues_t {
    int kind = kNoKind;
    uint64_t questId = kNotGiven;
    uint16_t decisionBranch = 0;
    uint16_t objective = kNotGiven16;
    uint16_t index = kNotGiven16;
    std::map<uint64_t, QuestNpcChange_t> completionChanges;
    QuestDistanceRequirements_t distances;
};

void ReadEndAttributes(const pugi::xml_node& element, EndValues_t& values) {
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "Type") {
            if (const int kind = EndKind(attribute.value()); kind != kNoKind)
                values.kind = kind;
        } else if (name == "QuestID") {
            values.questId = attribute.as_ullong();
        } else if (name == "DecisionBranchID") {
            values.decisionBranch = uint16_t(attribute.as_uint());
        } else if (name == "Objective") {
            values.objective = uint16_t(attribute.as_uint());
        } else if (name == "Index") {
            values.index = uint16_t(attribute.as_uint());
        }
    }
}

// An "onComplete" child: the first change for a species stays.
void ReadCompletionChange(const pugi::xml_node& child, EndValues_t& values) {
    QuestNpcChange_t change;
    QuestNpcChange_t::Read(child, change);
    values.completionChanges.try_emplace(child.attribute("Species").as_ullong(), std::move(change));
}

bool Warn(const Quest& quest, std::string_view text) {
    Log(LOGFILE_INITIALIZATION, LOG_WARNING, text, quest.id);
    return true;
}

template <class End>
std::unique_ptr<End> MakeEnd(const Quest& quest, EndValues_t& values, std::set<uint16_t>&& branches) {
    auto end = std::make_unique<End>();
    end->completionChanges = std::move(values.completionChanges);
    end->questId = quest.id;
    end->decisionBranches = std::move(branches);
    end->distances = std::move(values.distances);
    return end;
}

} // namespace

bool ReadQuestEndElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    if (!element.first_attribute())
        return true;
    EndValues_t values;
    ReadEndAttributes(element, values);
    if (values.kind == kNoKind)
        return true;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "onComplete")
            ReadCompletionChange(child, values);
    }
    if (values.kind == QUESTEND_NPC || values.kind == QUESTEND_NPC_TERRAIN_OBJECT) {
        // Stand-in (subsystem 23): the NPC ends need the NPC readers of quest terrain objects.
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Quest end of NPCs cannot be read yet. Quest ID: ", quest.id);
        return false;
    }
    bool restricted = false;
    std::set<uint16_t> branches = ReadDecisionBranchSet(element, state.knownBranches, &restricted);
    std::unique_ptr<QuestEnd> end;
    switch (values.kind) {
    case QUESTEND_SAME_AS_START:
        end = MakeEnd<QuestEndSameAsStart>(quest, values, std::move(branches));
        break;
    case QUESTEND_FROM_QUEST_START: {
        auto made = MakeEnd<QuestEndFromQuestStart>(quest, values, std::move(branches));
        made->otherQuestId = values.questId;
        end = std::move(made);
        break;
    }
    case QUESTEND_FROM_QUEST_END: {
        if (values.questId == kNotGiven)
            return Warn(quest, "Quest end \"FromQuestEnd\" requires QuestID to be specified. Quest ID: ");
        if (values.questId == quest.id)
            return Warn(quest,
                        "Quest end \"FromQuestEnd\" requires QuestID to be different from the current Quest ID. Quest ID: ");
        auto made = MakeEnd<QuestEndFromQuestEnd>(quest, values, std::move(branches));
        made->otherQuestId = values.questId;
        made->decisionBranch = int16_t(values.decisionBranch);
        end = std::move(made);
        break;
    }
    case QUESTEND_FROM_QUEST_OBJECTIVE: {
        if (values.objective == kNotGiven16)
            return true;
        auto made = MakeEnd<QuestEndFromQuestObjective>(quest, values, std::move(branches));
        made->otherQuestId = values.questId;
        made->index = int16_t(values.objective);
        end = std::move(made);
        break;
    }
    case QUESTEND_FROM_QUEST_ENTITY: {
        if (values.index == kNotGiven16)
            return true;
        auto made = MakeEnd<QuestEndFromQuestEntity>(quest, values, std::move(branches));
        made->otherQuestId = values.questId;
        made->index = int16_t(values.index);
        end = std::move(made);
        break;
    }
    }
    quest.ends.push_back(std::move(end));
    return true;
}
