// The quest element of "data/quests.xml": its attributes, the pre-pass over its objectives and
// the dispatch of its children, in document order, to the readers of starts, ends, objectives
// and the quest-level children.
#include "game/quests/QuestParser.h"

#include <algorithm>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRegistry.h"

// Builds one quest definition from its XML element and finds the reader for each objective kind.
// Quest::ParseQuest reads the quest's attributes, runs PrePass to note what objectives state about
// each other, hands the children to ReadChild and ends in FinishQuest. One QuestParseState_t
// carries the definition and these notes through all the steps. A child reader that returns false
// ends the parse at once, and FinishQuest is then not reached. The kind readers sit in one table
// that is filled on first use.
void QuestObjectiveReaderTable::Register(uint32_t code, QuestObjectiveKindReader_t reader) {
    readers[code] = reader;
}

QuestObjectiveKindReader_t QuestObjectiveReaderTable::Find(uint32_t code) const {
    // Uses find instead of operator[], so looking up an unfiled code adds no empty entry. Callers
    // must check for null.
    const auto found = readers.find(code);
    return found == readers.end() ? nullptr : found->second;
}

QuestObjectiveReaderTable& QuestObjectiveReaders() {
    // The initialiser runs once, on the first call. The registration functions must work on the
    // table they are given and not call QuestObjectiveReaders() themselves, since re-entering the
    // initialiser of a static is undefined behaviour.
    static QuestObjectiveReaderTable table = [] {
        QuestObjectiveReaderTable filled;
        RegisterQuestObjectiveReaders(filled);
        return filled;
    }();
    return table;
}

bool ReadQuestObjectiveKind(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                            QuestObjectiveValues_t& values) {
    const QuestObjectiveKindReader_t reader = QuestObjectiveReaders().Find(values.code);
    if (!reader) {
        // Every named kind has its reader; a code without one is not a kind of this file.
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective type. Quest ID: ", quest.id);
        return false;
    }
    return reader(quest, state, element, values);
}

// Themes are numbered by first use: the first name gets 0, the second 1, and a known name keeps
// its number because try_emplace leaves an existing entry alone. The new number is the table's
// size, so removing entries would lead to duplicates. An empty name gives kNoId and adds no entry.
uint64_t Quest::GetThemeId(const std::string& name) {
    if (name.empty())
        return kNoId;
    auto& themes = QuestRegistry::Tables().themes;
    const uint64_t next = themes.size();
    return themes.try_emplace(name, next).first->second;
}

namespace {

// 4·d², the square of twice the distance.
double SquaredTwice(double d) {
    // A distance of 10 gives 400.
    return 4.0 * d * d;
}

// Attributes that are absent leave the earlier value, and unknown names are ignored. Planet levels
// are capped before they are narrowed to 8 bits, so 300 becomes 255 and not 44. The two end phase
// values go to the state, for the steps after the attributes.
void ReadQuestAttributes(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "ID")
            quest.id = attribute.as_ullong();
        else if (name == "Theme")
            quest.themeId = Quest::GetThemeId(attribute.value());
        else if (name == "Unique")
            quest.unique = attribute.as_bool();
        else if (name == "Debug")
            quest.debug = attribute.as_bool();
        else if (name == "Removed")
            quest.removed = attribute.as_bool();
        else if (name == "CanBeAborted")
            quest.canBeAborted = attribute.as_bool();
        else if (name == "CompleteWithoutAccepting")
            quest.completeWithoutAccepting = attribute.as_bool();
        else if (name == "FollowUpWithRumor")
            quest.followUpWithRumor = attribute.as_bool();
        else if (name == "GenerationPriority")
            quest.generationPriority = attribute.as_double();
        else if (name == "MaxRumorDistance")
            quest.maxRumorDistanceSquared4 = SquaredTwice(attribute.as_double());
        else if (name == "DistanceBetweenQuests")
            quest.distanceBetweenQuestsSquared4 = SquaredTwice(double(attribute.as_uint()));
        else if (name == "MinPlanetLevel")
            quest.minPlanetLevel = uint8_t(std::min(attribute.as_uint(), 255u));
        else if (name == "MaxPlanetLevel")
            quest.maxPlanetLevel = uint8_t(std::min(attribute.as_uint(), 255u));
        else if (name == "EndPhaseTransition")
            state.endPhaseTransition = attribute.as_bool();
        else if (name == "EndPhaseTransitionDelay")
            state.endPhaseTransitionDelay = attribute.as_uint();
    }
}

// What the objectives say of each other before any of them is read: their branches, the
// objectives others take items from, and the progress sources of combined objectives.
void PrePass(const pugi::xml_node& element, QuestParseState_t& state) {
    // ReadDecisionBranchSet takes the known branches, but those are just what this loop collects,
    // so it gets an empty set.
    static const std::set<uint16_t> kNoKnownBranches;
    for (const pugi::xml_node objective : element.children("objective")) {
        const std::set<uint16_t> branches = ReadDecisionBranchSet(objective, kNoKnownBranches);
        state.knownBranches.insert(branches.begin(), branches.end());
        for (const pugi::xml_attribute attribute : objective.attributes()) {
            const std::string_view name = attribute.name();
            // The number is later compared with the index an objective receives, so it counts
            // objectives and leaves out entities, which have their own counter.
            if (name == "RequireItemFromObjective" || name == "ConsumeItemFromObjective") {
                state.itemSourceObjectives.insert(attribute.as_uint());
            } else if (name == "Type" && std::string_view(attribute.value()) == "Combined") {
                // Progress children with "ObjectiveIndex" 0 and 2 put 0 and 2 in the set, and
                // objectives 0 and 2 later get ObjectiveCombinedPart.
                for (const pugi::xml_node progress : objective.children("progress"))
                    for (const pugi::xml_attribute index : progress.attributes())
                        if (std::string_view(index.name()) == "ObjectiveIndex")
                            state.combinedProgressObjectives.insert(index.as_uint());
            }
        }
    }
}

// These names share one reader, ReadQuestLevelElement, so a name added here must be handled there
// as well.
bool IsQuestLevelChild(std::string_view name) {
    static constexpr std::string_view kNames[] = {"experience", "currency", "reward", "requirements",
                                                  "decisionBranch", "hub", "endPhaseTransition", "rumor",
                                                  "giveItem", "generateWithQuest"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A name that no branch takes returns true, so an unknown element is skipped without a message and
// does not reject the quest.
bool ReadChild(Quest& quest, QuestParseState_t& state, const pugi::xml_node& child) {
    const std::string_view name = child.name();
    if (name == "start")
        return ReadQuestStartElement(quest, state, child);
    if (name == "end")
        return ReadQuestEndElement(quest, state, child);
    if (name == "objective" || name == "entity")
        return ReadQuestObjectiveElement(quest, state, child);
    if (IsQuestLevelChild(name))
        return ReadQuestLevelElement(quest, state, child);
    return true;
}

} // namespace

bool Quest::ParseQuest(const pugi::xml_node& element) {
    QuestParseState_t state;
    // The state owns the definition, and `quest` below is only a reference into it. `element` is
    // kept as a pointer, so the caller's node must stay alive until FinishQuest returns.
    state.quest = SharedPointer<Quest>(new Quest);
    state.element = &element;
    Quest& quest = *state.quest;
    // Set before the attributes are read, so that absent ones keep these values. The id in
    // particular shows below whether "ID" was given.
    quest.id = kNoId;
    quest.themeId = kNoId;
    quest.experienceFactor = 1.0;
    quest.currencyFactor = 1.0;
    quest.unique = false;
    quest.completeWithoutAccepting = false;
    ReadQuestAttributes(quest, state, element);
    // A quest without an id is dropped here without a log line.
    if (quest.id == kNoId)
        return false;
    // Must run before the children are read: the first objective may supply an item to the last
    // one, and its flags are fixed when it is read.
    PrePass(element, state);
    // Nodes that are not elements, such as text, are passed over.
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element && !ReadChild(quest, state, child))
            return false;
    return FinishQuest(state);
}
