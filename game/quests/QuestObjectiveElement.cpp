// The objective and entity elements of a quest: the values every kind shares, read before the
// element goes to the reader of its kind.
#include <algorithm>
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestPartReaders.h"

// Turns one objective or entity element into the values that every kind shares, then passes them
// to the reader of its kind. ReadQuestObjectiveElement takes branches, index and some flags from
// the parse state, lets the attributes add to them, collects the distance requirements and calls
// ReadQuestObjectiveKind, which looks the kind code up in the reader table. The parse state must
// already hold the results of the pre-pass, since an objective's flags can depend on elements
// further down. Accepted non-optional objectives raise the per-branch counts, so elements have to
// be read in document order.
void RegisterSimpleObjectiveReaders(QuestObjectiveReaderTable& table);
void RegisterNpcObjectiveReaders(QuestObjectiveReaderTable& table);
void RegisterModelObjectiveReaders(QuestObjectiveReaderTable& table);
void RegisterLateObjectiveReaders(QuestObjectiveReaderTable& table);
void RegisterScenarioObjectiveReader(QuestObjectiveReaderTable& table);

namespace {

// One row of a kind list: the exact, case-sensitive "Type" text and the code that selects the
// reader.
struct ObjectiveKindName_t {
    std::string_view type;
    uint32_t code;
};

// Texts that share a code, such as "KillNpcs" and "ConfrontNpcs" with 9, go to the same reader,
// which can tell them apart by values.type. No row may use 30, because that is
// kUnknownObjectiveKind and the element would be rejected.
constexpr ObjectiveKindName_t kObjectiveKinds[] = {
    {"CollectItem", 0},
    {"HaveItem", 1},
    {"CraftItem", 2},
    {"ProfessionSkill", 3},
    {"CollectItemFromStart", 4},
    {"CollectItemDrop", 5},
    {"CollectItemDropTerrainObject", 6},
    {"CollectItemFromModel", 7},
    {"CollectItemFromModelTerrainObject", 8},
    {"KillNpcs", 9},
    {"ConfrontNpcs", 9},
    {"KillNpcsTerrainObject", 10},
    {"ConfrontNpcsTerrainObject", 10},
    {"VisitPlanet", 11},
    {"VisitSpaceStation", 12},
    {"InteractNpcs", 13},
    {"InteractNpcsTerrainObject", 14},
    {"InteractModel", 15},
    {"InteractModelTerrainObject", 16},
    {"TalkToNpcs", 17},
    {"TalkToNpcsTerrainObject", 18},
    {"Scenario", 19},
    {"DefeatEncounter", 20},
    {"GetLootFromEncounter", 21},
    {"PhasingTransition", 22},
    {"Dummy", 22},
    {"Event", 23},
    {"KillSpecies", 24},
    {"InteractSpecies", 25},
    {"ReachLocation", 26},
    {"UseItemAtLocation", 26},
    {"ReachLocationTerrainObject", 27},
    {"UseItemAtLocationTerrainObject", 27},
    {"UseItem", 28},
    {"Combined", 29},
};

// An entity accepts just these texts. Their codes equal those of the Interact objectives, so
// "Npcs" and "InteractNpcs" both reach the reader of 13, and values.entity says which of the two
// it has.
constexpr ObjectiveKindName_t kEntityKinds[] = {
    {"Npcs", 13},
    {"NpcsTerrainObject", 14},
    {"Model", 15},
    {"ModelTerrainObject", 16},
};

/// The code of a "Type" value; `unknown` when the list has no such value.
template <size_t N>
uint32_t KindCode(const ObjectiveKindName_t (&kinds)[N], std::string_view type, uint32_t unknown) {
    for (const ObjectiveKindName_t& kind : kinds)
        if (kind.type == type)
            return kind.code;
    return unknown;
}

/// "RequiredPreviousObjectives" for one branch that has `finished` non-optional objectives so
/// far: "all" of them, at most N of them, or all but |N| of them.
uint64_t RequiredBefore(const pugi::xml_attribute& a, uint64_t finished) {
    if (std::string_view(a.value()) == "all")
        return finished;
    // With 5 finished, "3" gives 3, "9" gives 5 and "-2" gives 5 - 2 = 3. "-9" gives 0, because
    // the amount taken off is capped at `finished` and the unsigned subtraction cannot wrap.
    const int64_t n = a.as_llong();
    if (n >= 0)
        return std::min(finished, uint64_t(n));
    // Negating INT64_MIN would overflow, so its magnitude is built as INT64_MAX + 1 in unsigned
    // arithmetic.
    const uint64_t fewer = n == INT64_MIN ? uint64_t(INT64_MAX) + 1 : uint64_t(-n);
    return finished - std::min(finished, fewer);
}

} // namespace

// Each helper adds its group to the same table. Order would matter only if two groups filed the
// same code, and then the later one would win.
void RegisterQuestObjectiveReaders(QuestObjectiveReaderTable& table) {
    RegisterSimpleObjectiveReaders(table);
    RegisterNpcObjectiveReaders(table);
    RegisterModelObjectiveReaders(table);
    RegisterLateObjectiveReaders(table);
    RegisterScenarioObjectiveReader(table);
}

bool ReadQuestObjectiveElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    QuestObjectiveValues_t values;
    values.entity = std::string_view(element.name()) == "entity";
    // Both flags start set and an attribute can only clear them, so an element that names neither
    // exists in past and future phases.
    values.flags = ObjectiveExistsInPastPhases | ObjectiveExistsInFuturePhases;
    if (values.entity) {
        bool restricted = false;
        values.decisionBranches = ReadDecisionBranchSet(element, state.knownBranches, &restricted);
        // An entity carries ObjectiveAllBranches whatever its branch set holds, while an objective
        // gets it only when `named` comes back false.
        values.flags |= ObjectiveAllBranches | ObjectiveEntity;
        values.index = state.entityCounter;
    } else {
        bool named = true;
        values.decisionBranches = ReadDecisionBranchSet(element, state.knownBranches, &named);
        if (!named)
            values.flags |= ObjectiveAllBranches;
        // This is the index the element will receive. The counter itself is advanced later by the
        // kind reader, so it must not be advanced here too.
        values.index = state.objectiveCounter;
        // An objective that supplies an item to another one becomes optional whatever its own
        // "Optional" says, because that attribute can set the flag but not clear it.
        if (state.itemSourceObjectives.contains(uint32_t(values.index)))
            values.flags |= ObjectiveOptional;
        if (state.combinedProgressObjectives.contains(uint32_t(values.index)))
            values.flags |= ObjectiveCombinedPart;
    }

    for (const pugi::xml_attribute a : element.attributes()) {
        const std::string_view name = a.name(), value = a.value();
        if (name == "Type") {
            const uint32_t code = values.entity ? KindCode(kEntityKinds, value, kUnknownObjectiveKind)
                                                : KindCode(kObjectiveKinds, value, kUnknownObjectiveKind);
            if (code != kUnknownObjectiveKind) {
                values.code = code;
                values.type = value;
                if (value == "PhasingTransition")
                    values.flags |= ObjectivePhaseTransition;
            }
        } else if (name == "Count") {
            values.count = uint16_t(a.as_ullong());
        } else if (name == "ExistsInFuturePhases") {
            if (!a.as_bool())
                values.flags &= ~uint64_t(ObjectiveExistsInFuturePhases);
        } else if (name == "ExistsInPastPhases") {
            if (!a.as_bool())
                values.flags &= ~uint64_t(ObjectiveExistsInPastPhases);
        } else if (values.entity) {
            continue; // the rest belongs to objectives
        } else if (name == "Optional" || name == "ProgressWithoutAccepting" || name == "ProgressWhileInArea" ||
                   name == "PhaseTransition") {
            if (a.as_bool())
                values.flags |= name == "Optional"                   ? ObjectiveOptional
                                : name == "ProgressWithoutAccepting" ? ObjectiveProgressWithoutAccepting
                                : name == "ProgressWhileInArea"      ? ObjectiveProgressWhileInArea
                                                                     : ObjectivePhaseTransition;
        } else if (name == "PhaseTransitionDelay") {
            // The delay lives in the flag word itself. It is widened first so that the shift is
            // done in 64 bits.
            values.flags |= uint64_t(a.as_uint()) << kObjectivePhaseTransitionDelayShift;
        } else if (name == "RequiredPreviousObjectives") {
            // Worked out per branch, because each has its own count. With 2 finished in branch 1
            // and 4 in branch 3, "all" gives 2 and 4, and "-1" gives 1 and 3.
            for (const uint16_t branch : values.decisionBranches) {
                const auto counted = state.nonOptionalCounts.find(branch);
                values.requiredPreviousObjectives[branch] =
                    RequiredBefore(a, counted == state.nonOptionalCounts.end() ? 0 : counted->second);
            }
        } else if (name == "InteractionItem") {
            quest.FindOrAddItemGrant(a.as_ullong()).objectives.insert(uint16_t(values.index));
            values.interactionItem = true;
        } else if (name == "RequireItemFromObjective") {
            // Both item attributes write the same two fields, so if an element has both, the later
            // one decides the source and whether the item is consumed.
            values.itemSource = uint16_t(a.as_uint());
            values.consumeItem = false;
        } else if (name == "ConsumeItemFromObjective") {
            values.itemSource = uint16_t(a.as_uint());
            values.consumeItem = true;
        }
    }

    for (const pugi::xml_node distance : element.children("distance"))
        ReadQuestDistance(quest, distance, values.distances);

    // Checked after the loop, because "Type" may stand anywhere among the attributes, be absent or
    // hold an unlisted text.
    if (values.code == kUnknownObjectiveKind) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest objective type. Quest ID: ", quest.id);
        return false;
    }
    if (!ReadQuestObjectiveKind(quest, state, element, values))
        return false;
    // Counted only now, so "all" on this objective means those before it and not itself. The kind
    // reader gets the values by reference, so a change it makes to the flags or branches counts
    // here.
    if (!values.entity && !(values.flags & ObjectiveOptional))
        for (const uint16_t branch : values.decisionBranches)
            ++state.nonOptionalCounts[branch];
    return true;
}
