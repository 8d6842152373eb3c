// The "phasing" children of a quest element: NPC phasing changes and modifier phasing changes
// with their NPC and object replacements.
#include "game/quests/QuestPhasing.h"

#include <string_view>

#include <pugixml.hpp>

#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestXmlValues.h"
#include "world/npcs/definitions/ModelVariationReader.h"

namespace {

using QuestXml::Is;

// Attributes that are absent leave the defaults of the record. "LevelOffset" is narrowed to 8
// bits, so the data must stay within -128 to 127.
QuestPhasingNpcDesc_t ReadPhasingNpc(const pugi::xml_node& element) {
    QuestPhasingNpcDesc_t npc;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "ID"))
            npc.speciesId = a.as_ullong();
        else if (Is(a, "AI"))
            npc.aiId = a.as_ullong();
        else if (Is(a, "UseHubAI"))
            npc.useHubAI = a.as_bool();
        else if (Is(a, "LevelOffset"))
            npc.levelOffset = int8_t(a.as_int());
    }
    // A "spawn" without "Type" adds nothing; the pointer stays null and is never turned into a
    // string.
    for (const pugi::xml_node spawn : element.children("spawn")) {
        const char* type = nullptr;
        for (const pugi::xml_attribute a : spawn.attributes())
            if (Is(a, "Type"))
                type = a.value();
        if (type)
            npc.spawnTypes.insert(type);
    }
    // Has to follow the attribute loop, because the variation is read for the species that "ID"
    // gave.
    npc.variation = ReadModelVariation(element, npc.speciesId);
    return npc;
}

// Builds the change in a local record and adds it to the quest as the last step, so a false return
// leaves no half-read change behind.
bool ReadNpcPhasingChange(Quest& quest, const pugi::xml_node& element) {
    QuestNpcPhasingChange_t change;
    for (const pugi::xml_attribute a : element.attributes()) {
        const std::string_view value = a.value();
        if (Is(a, "Type")) {
            // These codes are not those of EQuestReuseType: here an end is 1 and an objective 2,
            // there an objective is 1 and an end 2, so the two must not be cast into each other.
            // Other text keeps the default.
            change.sourceKind = value == "FromQuestStart"       ? 0
                                : value == "FromQuestEnd"       ? 1
                                : value == "FromQuestObjective" ? 2
                                : value == "FromQuestEntity"    ? 4
                                                                : change.sourceKind;
        } else if (Is(a, "QuestID")) {
            change.questId = a.as_ullong();
        } else if (Is(a, "Objective")) {
            change.objective = uint16_t(a.as_uint());
        } else if (Is(a, "AfterObjective")) {
            change.afterObjective = uint16_t(a.as_uint());
        }
    }
    std::vector<QuestHubGroup_t<QuestPhasingNpcDesc_t>> hubs;
    // The callback refers to the list inside `change`, so it may only run before `change` is moved
    // into the quest below. It adds one list per terrain object element, which keeps
    // spawnTypeLists in step with terrainObjects by index.
    const QuestNpcCallback_t collect = MakeSpawnTypeCollector(change.spawnTypeLists);
    for (const pugi::xml_node child : element.children()) {
        if (Is(child, "terrainObjectFromQuest")) {
            // One unreadable reference rejects the whole change, also when "QuestID" is merely
            // absent, which logs nothing.
            if (!AppendTerrainObjectReference(quest, child, collect, change.terrainObjects))
                return false;
        } else if (Is(child, "hub")) {
            // The reference stays valid while this hub is read, since the vector grows again only
            // at the next "hub" child.
            QuestHubGroup_t<QuestPhasingNpcDesc_t>& group = hubs.emplace_back();
            for (const pugi::xml_node entry : child.children()) {
                // Text and other non-element nodes would otherwise reach ReadHubNames as if they
                // named a hub.
                if (entry.type() != pugi::node_element)
                    continue;
                if (Is(entry, "npc"))
                    group.Entries.push_back(ReadPhasingNpc(entry));
                else
                    ReadHubNames(entry, group.HubNames);
            }
        } else if (Is(child, "distance")) {
            ReadQuestDistance(quest, child, change.distances);
        }
    }
    // No attribute read here narrows the branches, so quest.allBranches must be filled before the
    // phasing elements are read.
    change.decisionBranches = quest.allBranches;
    // With one hub group naming A and B and a second naming B and C, A and B share the first list
    // and C gets the second. The groups' entries are moved out, so `hubs` is spent after this.
    change.hubNpcs = ShareListsByHubName(hubs);
    quest.npcPhasingChanges.push_back(std::move(change));
    return true;
}

// The replacement is stored even when it names no target; IsReplacementUsable is not asked here,
// unlike for terrain objects.
QuestObjectModifier_t ReadObjectModifier(const pugi::xml_node& element) {
    QuestObjectModifier_t modifier;
    modifier.replacement = ParseNpcObjectReplacement(element);
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "Min"))
            modifier.min = a.as_ullong();
        else if (Is(a, "Max"))
            modifier.max = a.as_ullong();
        else if (Is(a, "ID"))
            modifier.objectIds.insert(a.as_ullong());
    }
    // Ids add up: "ID" on the element itself and on each direct child element, whatever its name,
    // go into the same collection. Deeper levels are not searched.
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element)
            for (const pugi::xml_attribute a : child.attributes())
                if (Is(a, "ID"))
                    modifier.objectIds.insert(a.as_ullong());
    return modifier;
}

bool ReadModifierPhasingChange(Quest& quest, const pugi::xml_node& element) {
    QuestModifierPhasingChange_t change;
    for (const pugi::xml_attribute a : element.attributes())
        if (Is(a, "AfterObjective"))
            change.afterObjective = uint16_t(a.as_uint());
    std::vector<QuestHubGroup_t<QuestObjectModifier_t>> hubs;
    for (const pugi::xml_node child : element.children()) {
        if (Is(child, "terrainObjectFromQuest")) {
            QuestTerrainObjectReplacement_t entry;
            // The empty callback means that NPCs listed inside the terrain object are not read for
            // a modifier change.
            if (!ReadTerrainObjectReference(quest, child, QuestNpcCallback_t(), entry.reference))
                return false;
            for (const pugi::xml_node replacement : child.children("change")) {
                NpcObjectReplacement_t read = ParseNpcObjectReplacement(replacement);
                // Replacements without a target are dropped one by one; with two "change" children
                // of which one has only "FromNPC", the other still carries the entry.
                if (IsReplacementUsable(read))
                    entry.replacements.push_back(std::move(read));
            }
            if (entry.replacements.empty())
                return false; // a terrain object that changes nothing cannot be placed as asked
            change.terrainObjects.push_back(std::move(entry));
        } else if (Is(child, "hub")) {
            QuestHubGroup_t<QuestObjectModifier_t>& group = hubs.emplace_back();
            for (const pugi::xml_node entry : child.children()) {
                if (entry.type() != pugi::node_element)
                    continue;
                if (Is(entry, "objectModifiers"))
                    group.Entries.push_back(ReadObjectModifier(entry));
                else
                    ReadHubNames(entry, group.HubNames);
            }
        }
    }
    change.decisionBranches = quest.allBranches;
    change.hubModifiers = ShareListsByHubName(hubs);
    quest.modifierPhasingChanges.push_back(std::move(change));
    return true;
}

} // namespace

// The flags record that an attribute is present, not what it says, so one with empty text still
// counts as given. Without "FromNPC" or "FromObject" the matching Any flag keeps its default.
NpcObjectReplacement_t ParseNpcObjectReplacement(const pugi::xml_node& element) {
    NpcObjectReplacement_t r;
    for (const pugi::xml_attribute a : element.attributes()) {
        if (Is(a, "FromNPC")) {
            r.FromNPC = a.value();
            r.AnyFromNPC = false;
        } else if (Is(a, "ToNPC")) {
            r.ToNPC = a.value();
            r.HasToNPC = true;
        } else if (Is(a, "FromObject")) {
            r.FromObject = a.value();
            r.AnyFromObject = false;
        } else if (Is(a, "ToObject")) {
            r.ToObject = a.value();
            r.HasToObject = true;
        }
    }
    return r;
}

// A source alone is not enough: "FromNPC" without "ToNPC" or "ToObject" says what to replace but
// not with what.
bool IsReplacementUsable(const NpcObjectReplacement_t& replacement) {
    return replacement.HasToNPC || replacement.HasToObject;
}

// Handles the changes in document order across all "phasing" elements and stops at the first
// failure. Changes read before that stay in the quest's lists, so false has to be taken as a
// failure of the quest as a whole. A quest without phasing returns true.
bool ReadQuestPhasingChanges(Quest& quest, const pugi::xml_node& questElement) {
    for (const pugi::xml_node phasing : questElement.children("phasing")) {
        for (const pugi::xml_node change : phasing.children()) {
            // The names exclude each other, so at most one reader runs per child, and a child with
            // another name is passed over without failing.
            if (Is(change, "changeNpcs") && !ReadNpcPhasingChange(quest, change))
                return false;
            if (Is(change, "changeModifier") && !ReadModifierPhasingChange(quest, change))
                return false;
        }
    }
    return true;
}
