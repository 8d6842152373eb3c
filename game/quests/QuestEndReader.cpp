// The "end" elements of a quest: where and how it is handed in.
#include <string_view>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestBranchSets.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/QuestXmlValues.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "world/npcs/definitions/ModelVariationReader.h"
#include "world/npcs/definitions/Species.h"

namespace {

using namespace QuestXml;

constexpr int kNoKind = -1;

// Gives the position of the name in the table, which the caller's switch compares with the
// EQuestEndType codes. The table must therefore stay in the order of that enum: "Npc" is at
// position 5, which is QUESTEND_NPC. The comparison is case-sensitive.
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
    // The not-given marks let the kinds tell a missing attribute from a written 0. The decision
    // branch has no such mark, so a missing one means branch 0.
    uint64_t questId = kNotGiven;
    uint16_t decisionBranch = 0;
    uint16_t objective = kNotGiven16;
    uint16_t index = kNotGiven16;
    std::map<uint64_t, QuestNpcChange_t> completionChanges;
    QuestDistanceRequirements_t distances;
};

void ReadEndAttributes(const pugi::xml_node& element, EndValues_t& values) {
    // Attributes may come in any order. The checks that depend on the kind wait until all of them
    // are read, because Type may be the last one.
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "Type") {
            // An unknown name leaves the kind as it was, so an element whose only Type is unknown
            // ends with kNoKind and is skipped by the caller.
            if (const int kind = EndKind(attribute.value()); kind != kNoKind)
                values.kind = kind;
        } else if (name == "QuestID") {
            values.questId = attribute.as_ullong();
        } else if (name == "DecisionBranchID") {
            // The cast keeps the low 16 bits, here and for the two indices below: 65537 reads as
            // 1.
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
    // Without a Species attribute the key is 0, the entry that CompletionChangeFor falls back to
    // for any species. try_emplace drops a second change for the same key instead of replacing the
    // first.
    values.completionChanges.try_emplace(child.attribute("Species").as_ullong(), std::move(change));
}

// Returns true so that the reader can return the result directly: the quest goes on loading and
// just this end is left out.
bool Warn(const Quest& quest, std::string_view text) {
    Log(LOGFILE_INITIALIZATION, LOG_WARNING, text, quest.id);
    return true;
}

// One NPC of an "Npc" end; false (with the ERROR line) when its species is 0 or unknown.
bool ReadEndNpc(const Quest& quest, const pugi::xml_node& element, bool inHub, QuestEndCandidate_t& out) {
    uint64_t speciesId = 0;
    for (const pugi::xml_attribute attribute : element.attributes())
        if (Named(attribute, "ID"))
            speciesId = attribute.as_ullong();
    // Species 0 is not looked up at all, so a missing or non-numeric ID ends in the same error as
    // an unknown species.
    const SharedPointer<const Species> species = speciesId ? Species::GetSpecies(speciesId) : SharedPointer<const Species>();
    if (!species) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest end \"Npc\" - invalid Species ID. Quest ID: ", quest.id);
        return false;
    }
    out.speciesId = speciesId;
    ReadModelVariation(element, speciesId);
    // Entity names are read for hub NPCs alone, as PickNamedEntity needs them to find the
    // candidate's objects in a hub. An NPC listed under a biome keeps an empty list.
    if (inHub)
        for (const pugi::xml_node spawn : element.children("spawn"))
            for (const pugi::xml_attribute attribute : spawn.attributes())
                if (Named(attribute, "Type"))
                    out.entityNames.emplace_back(attribute.value());
    return true;
}

// A biome by name for an NPC end: one nothing matches is warned of and rejects the quest.
const BiomeIdentifier* FindEndBiome(const Quest& quest, const pugi::xml_node& element) {
    std::string name;
    for (const pugi::xml_attribute attribute : element.attributes())
        if (Named(attribute, "Name"))
            name = attribute.value();
    // A missing or empty name skips the lookup and is reported like an unknown one, with nothing
    // between the quotes.
    const BiomeIdentifier* biome = name.empty() ? nullptr : FindBiomeByName(name).get();
    if (!biome)
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Unknown biome \"", name, "\". Quest ID: ", quest.id);
    return biome;
}

// The children of an "Npc" end; false rejects the quest.
bool ReadNpcEnd(const Quest& quest, const pugi::xml_node& element, EndValues_t& values, QuestEndNpc& end) {
    // The hub groups are collected first and spread over their hub names after the loop, because a
    // group's names and NPCs may be mixed in any order among its children.
    std::vector<QuestHubGroup_t<QuestEndCandidate_t>> hubs;
    bool anyBiome = false;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "biome") {
            // The biome is only checked here. Its NPCs all go into one list for the end, and the
            // biome itself is not stored with them.
            if (!FindEndBiome(quest, child))
                return false;
            for (const pugi::xml_node npc : child.children()) {
                // Text between the elements is a child node too. Without this test it would be
                // read as an NPC without a species and reject the quest.
                if (npc.type() != pugi::node_element)
                    continue;
                QuestEndCandidate_t candidate;
                if (!ReadEndNpc(quest, npc, false, candidate))
                    return false;
                // The map's size before the insertion serves as the key, which numbers the NPCs 0,
                // 1, 2 and so on across all biomes of the end. This holds as long as nothing is
                // erased.
                end.npcs.emplace(end.npcs.size(), std::move(candidate));
                anyBiome = true;
            }
        } else if (name == "hub") {
            QuestHubGroup_t<QuestEndCandidate_t> group;
            for (const pugi::xml_node hubChild : child.children()) {
                if (std::string_view(hubChild.name()) == "npc") {
                    QuestEndCandidate_t candidate;
                    if (!ReadEndNpc(quest, hubChild, true, candidate))
                        return false;
                    group.Entries.push_back(std::move(candidate));
                } else {
                    ReadHubNames(hubChild, group.HubNames);
                }
            }
            hubs.push_back(std::move(group));
        } else if (name == "distance") {
            ReadQuestDistance(quest, child, values.distances);
        }
    }
    // A biome counts once it has given at least one NPC, so an end with nothing but empty biomes
    // is rejected.
    if (!anyBiome && hubs.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Invalid quest end \"Npc\" - no NPCs specified. Quest ID: ", quest.id);
        return false;
    }
    // Each hub name gets its own copy of the candidate list, so the end does not depend on the
    // shared lists after this function returns. emplace keeps the first list if a name is already
    // present.
    for (const auto& [hubName, shared] : ShareListsByHubName(hubs))
        end.namedEntities.emplace(hubName, *shared);
    return true;
}

// The children of an "NpcTerrainObject" end; false rejects the quest.
bool ReadNpcTerrainObjectEnd(const Quest& quest, const pugi::xml_node& element, EndValues_t& values,
                             QuestEndNpcTerrainObject& end) {
    TerrainObjectNpcTable_t table;
    std::vector<QuestTerrainObjectReference_t> references;
    // The callback is tied to the local table, and both ways of naming a terrain object go through
    // it: directly under a biome, or by reference to another quest. The emptiness test below
    // therefore covers both.
    const QuestNpcCallback_t callback = MakeTerrainObjectNpcCallback(EQuestTerrainObjectNpcKind::NpcEnd, quest, table);
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "biome") {
            const BiomeIdentifier* biome = FindEndBiome(quest, child);
            if (!biome)
                return false;
            // Text nodes have no ID attribute and read as 0, so this test skips them along with
            // objects that have no usable ID.
            for (const pugi::xml_node object : child.children())
                if (const uint64_t id = object.attribute("ID").as_ullong(); id != 0)
                    callback(object, biome, id);
        } else if (name == "terrainObjectFromQuest") {
            if (!AppendTerrainObjectReference(quest, child, callback, references))
                return false;
        } else if (name == "distance") {
            ReadQuestDistance(quest, child, values.distances);
        }
    }
    if (table.empty()) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR,
            "Invalid quest end \"NpcTerrainObject\" - no terrain objects specified. Quest ID: ", quest.id);
        return false;
    }
    // Drops the biome level and puts every NPC of a terrain object into spawn group 0. If two
    // biomes each list object 40 with one NPC, spawnTable[40][0] holds two candidates, and
    // GetSpawnRequests later makes one request with two entries from them.
    for (const auto& [biome, objects] : table)
        for (const auto& [terrainObjectId, npcs] : objects)
            for (const QuestTerrainObjectNpcDesc_t& npc : npcs) {
                QuestEndCandidate_t candidate;
                candidate.speciesId = npc.speciesId;
                candidate.entityNames = npc.spawnTypes;
                end.spawnTable[terrainObjectId][0].push_back(std::move(candidate));
            }
    return true;
}

template <class End>
std::unique_ptr<End> MakeEnd(const Quest& quest, EndValues_t& values, std::set<uint16_t>&& branches) {
    // Moves the changes and distances out of the values, so it may run once per element and only
    // after the children are read. Called earlier, it would miss the distances that the child
    // readers append.
    auto end = std::make_unique<End>();
    end->completionChanges = std::move(values.completionChanges);
    end->questId = quest.id;
    end->decisionBranches = std::move(branches);
    end->distances = std::move(values.distances);
    return end;
}

} // namespace

bool ReadQuestEndElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element) {
    // Returning true without adding an end skips the element and keeps the quest; returning false
    // rejects the whole quest.
    if (!element.first_attribute())
        return true;
    EndValues_t values;
    ReadEndAttributes(element, values);
    if (values.kind == kNoKind)
        return true;
    // Completion changes are read here for every kind. The two NPC readers walk the same children
    // again and pass over "onComplete".
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "onComplete")
            ReadCompletionChange(child, values);
    }
    bool restricted = false;
    std::set<uint16_t> branches = ReadDecisionBranchSet(element, state.knownBranches, &restricted);
    std::unique_ptr<QuestEnd> end;
    switch (values.kind) {
    case QUESTEND_NPC: {
        // A scratch object receives the children, since the final end can be made only once the
        // distances are complete. A failed read discards it and leaves the quest's ends untouched.
        auto made = std::make_unique<QuestEndNpc>();
        if (!ReadNpcEnd(quest, element, values, *made))
            return false;
        auto built = MakeEnd<QuestEndNpc>(quest, values, std::move(branches));
        built->npcs = std::move(made->npcs);
        built->namedEntities = std::move(made->namedEntities);
        end = std::move(built);
        break;
    }
    case QUESTEND_NPC_TERRAIN_OBJECT: {
        auto made = std::make_unique<QuestEndNpcTerrainObject>();
        if (!ReadNpcTerrainObjectEnd(quest, element, values, *made))
            return false;
        auto built = MakeEnd<QuestEndNpcTerrainObject>(quest, values, std::move(branches));
        built->spawnTable = std::move(made->spawnTable);
        end = std::move(built);
        break;
    }
    case QUESTEND_SAME_AS_START:
        end = MakeEnd<QuestEndSameAsStart>(quest, values, std::move(branches));
        break;
    case QUESTEND_FROM_QUEST_START: {
        auto made = MakeEnd<QuestEndFromQuestStart>(quest, values, std::move(branches));
        // QuestID is not checked for this kind: without one, the not-given mark is passed on as
        // the other quest.
        made->otherQuestId = values.questId;
        end = std::move(made);
        break;
    }
    case QUESTEND_FROM_QUEST_END: {
        if (values.questId == kNotGiven)
            return Warn(quest, "Quest end \"FromQuestEnd\" requires QuestID to be specified. Quest ID: ");
        // The place of this end is taken from another quest's end, so naming the quest itself
        // would give it nothing to resolve to.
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
        // An index is required here, as 0 is a valid objective and cannot stand for a missing one.
        // The element is skipped without a log line, as is an entity end without Index.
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
    // The order in the quest file is kept and matters: FindCompletedEnd takes the first end that
    // fits.
    quest.ends.push_back(std::move(end));
    return true;
}
