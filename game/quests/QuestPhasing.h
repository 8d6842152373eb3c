#pragma once
// The phasing changes of a quest: from an objective onwards, NPCs of quest parts are replaced
// or changed and the objects of placed terrain objects are modified. Read by the quest parser on
// the start-up thread after the final checks passed, kept on the quest for quest generation and
// the phase lookups, read-only afterwards.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formulas/ModelVariationSlot.h"
#include "game/quests/QuestDistance.h"
#include "game/quests/QuestPartReaders.h"

class Quest;
namespace pugi {
class xml_node;
}

/// One NPC that becomes another NPC, or one object that becomes another object.
struct NpcObjectReplacement_t {
    std::string FromNPC;
    std::string ToNPC;
    std::string FromObject;
    std::string ToObject;
    bool HasToNPC = false;
    bool HasToObject = false;
    bool AnyFromNPC = true;    // no "FromNPC": any NPC
    bool AnyFromObject = true; // no "FromObject": any object
};

/// The record the "FromNPC", "ToNPC", "FromObject" and "ToObject" attributes of `element` give;
/// other attributes are ignored. Never fails.
NpcObjectReplacement_t ParseNpcObjectReplacement(const pugi::xml_node& element);
/// Whether the record names a target (an NPC or an object to become).
bool IsReplacementUsable(const NpcObjectReplacement_t& replacement);

/// An NPC a phasing change places in a hub.
struct QuestPhasingNpcDesc_t {
    uint64_t speciesId = 0;
    uint64_t aiId = 0;
    int8_t levelOffset = 0;
    std::pair<ModelVariationValue, ModelVariationValue> variation{}; // (value, mask)
    bool useHubAI = false;
    std::set<std::string> spawnTypes;
};

/// One "changeNpcs": the NPCs of a part of some quest change from `afterObjective` on.
struct QuestNpcPhasingChange_t {
    QuestDistanceRequirements_t distances;
    uint64_t questId = ~uint64_t(0);
    uint16_t objective = 0;
    uint8_t sourceKind = 0; // 0 start, 1 end, 2 objective, 4 entity
    uint16_t afterObjective = 0xFFFF;
    std::set<uint16_t> decisionBranches; // every branch of the quest
    std::vector<QuestTerrainObjectReference_t> terrainObjects;
    std::vector<std::vector<std::string>> spawnTypeLists; // one per terrain object, in order
    QuestEntriesByHub_t<QuestPhasingNpcDesc_t> hubNpcs;
};

/// Objects of a hub that a modifier phasing change modifies.
struct QuestObjectModifier_t {
    std::set<uint64_t> objectIds;
    NpcObjectReplacement_t replacement;
    uint64_t min = 0;
    uint64_t max = ~uint64_t(0);
};

/// A terrain object of another quest with the replacements made in it.
struct QuestTerrainObjectReplacement_t {
    QuestTerrainObjectReference_t reference;
    std::vector<NpcObjectReplacement_t> replacements; // never empty
};

/// One "changeModifier": objects and NPCs are replaced from `afterObjective` on.
struct QuestModifierPhasingChange_t {
    uint16_t afterObjective = 0xFFFF;
    std::set<uint16_t> decisionBranches; // every branch of the quest
    std::vector<QuestTerrainObjectReplacement_t> terrainObjects;
    QuestEntriesByHub_t<QuestObjectModifier_t> hubModifiers;
};

/// The second walk over a quest element: appends a record to the quest's phasing changes for
/// every "changeNpcs" and "changeModifier" of its "phasing" children. False rejects the quest: a
/// terrain-object reference that cannot be read (its reader logged why), or one of a
/// "changeModifier" without a usable "change" (nothing logged). Needs the quest's branches.
bool ReadQuestPhasingChanges(Quest& quest, const pugi::xml_node& questElement);
