#pragma once
// The readers the parts of "data/quests.xml" share: distance requirements, reuse references,
// entry lists shared by hub name, quest hub descriptions, references to the terrain objects of
// other quests and the NPCs listed inside quest terrain objects. Each logs its own checks to the
// initialization log, ending with the quest's id. Start-up thread only (the quest parser); the
// records they build are read-only afterwards.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "game/quests/QuestDistance.h"

class BiomeIdentifier;
class Quest;
struct PossibleQuestHubDesc_t;
namespace pugi {
class xml_node;
}

// --- distance requirements ---------------------------------------------------------------------

/// Appends the requirement of one "distance" element to `list`, also when it warns (an objective
/// distance without "Objective", a hub terrain-object distance without "TerrainObjectID").
void ReadQuestDistance(const Quest& quest, const pugi::xml_node& element, QuestDistanceRequirements_t& list);

// --- reuse references --------------------------------------------------------------------------

/// Which part of a quest a reused entity comes from.
enum class EQuestReuseType : uint32_t {
    FromQuestStart = 0,
    FromQuestObjective = 1,
    FromQuestEnd = 2,
    FromQuestPhasing = 3,
    FromQuestEntity = 4,
};

/// A part that uses the entity of a part of some quest again.
struct QuestReuse_t {
    EQuestReuseType Type = EQuestReuseType::FromQuestStart;
    /// Objective, decision branch, phasing or entity index by Type; 0xFFFF: not given.
    uint16_t Index = 0;
    uint64_t QuestID = ~uint64_t(0); // all ones: not given
};

/// Fills `record` from a "reuse" (or a scenario's "start") element; warns on what a kind lacks,
/// never fails.
void ParseQuestReuse(const Quest& quest, const pugi::xml_node& element, QuestReuse_t& record);
/// Appends a record read from `element` to `list`.
void AppendQuestReuse(const Quest& quest, const pugi::xml_node& element, std::vector<QuestReuse_t>& list);

// --- entry lists by hub name -------------------------------------------------------------------

/// The entries read under one "hub" element of a part, with the hub names it gives.
template <class Entry>
struct QuestHubGroup_t {
    std::set<std::string> HubNames;
    std::vector<Entry> Entries;
};
/// Hub name -> the entry list shared by every name of its group.
template <class Entry>
using QuestEntriesByHub_t = std::map<std::string, SharedPointer<std::vector<Entry>>>;

/// Turns the groups into one table by hub name ("" for a group without names); the first group
/// naming a hub wins it, a group whose names are all taken is dropped. Moves every group's
/// entries out.
template <class Entry>
QuestEntriesByHub_t<Entry> ShareListsByHubName(std::vector<QuestHubGroup_t<Entry>>& groups) {
    QuestEntriesByHub_t<Entry> byName;
    for (QuestHubGroup_t<Entry>& group : groups) {
        SharedPointer<std::vector<Entry>> shared(new std::vector<Entry>(std::move(group.Entries)));
        group.Entries.clear();
        if (group.HubNames.empty())
            byName.try_emplace(std::string(), shared);
        for (const std::string& name : group.HubNames)
            byName.try_emplace(name, shared);
    }
    return byName;
}

// --- quest hub descriptions --------------------------------------------------------------------

/// Reads one "hub" element into `out` (locations by biome and point of interest, object
/// requirements, object roles). False, after an ERROR line, when a location names a biome that
/// neither the biomes nor the terrain object types know; the caller then rejects the quest.
bool ParseQuestHub(const pugi::xml_node& element, uint64_t questId, PossibleQuestHubDesc_t& out);

// --- NPCs inside quest terrain objects ---------------------------------------------------------

/// Reads the NPCs listed inside one terrain object element for a part: (element, biome or null,
/// terrain object id) -> false, after its own ERROR line, when an NPC is invalid.
using QuestNpcCallback_t =
    std::function<bool(const pugi::xml_node& element, const BiomeIdentifier* biome, uint64_t terrainObjectId)>;

/// The part kinds whose NPCs live inside a quest terrain object; each reads its own attributes.
enum class EQuestTerrainObjectNpcKind : uint8_t {
    LootStart,       // "loot" start with source "NpcInQuestTerrainObject"
    NpcStart,        // "npcInQuestTerrainObject" start
    NpcEnd,          // "NpcTerrainObject" end
    KillNpcs,        // "KillNpcsTerrainObject", "ConfrontNpcsTerrainObject"
    CollectItemDrop, // "CollectItemDropTerrainObject"
    InteractNpcs,    // "InteractNpcsTerrainObject", entity "NpcsTerrainObject"
    TalkToNpcs,      // "TalkToNpcsTerrainObject"
};

/// One NPC of a quest terrain object.
struct QuestTerrainObjectNpcDesc_t {
    uint64_t speciesId = 0;
    uint64_t aiId = 0; // the species' default AI unless "AI" is given
    uint64_t factionId = 0;
    uint64_t npcFlags = 0; // attitude code in bits 0-1, strength and attackability bits
    int8_t levelOffset = 0;
    bool useHubAI = false;
    std::vector<std::string> spawnTypes;
    /// The talk kind's spawn entries: (type, all).
    std::vector<std::pair<std::string, bool>> talkSpawns;
    double dropChance = 1.0;
    /// Variation value (high, low word) and mask (high, low word).
    std::array<uint64_t, 4> variation{};
};

/// Biome (null: none) -> terrain object id -> its NPCs in reading order.
using TerrainObjectNpcTable_t =
    std::map<const BiomeIdentifier*, std::map<uint64_t, std::vector<QuestTerrainObjectNpcDesc_t>>>;

/// The NPC callback of a part kind: files one description per child of the element into
/// `table`. `count` is an objective's "Count" (a single strong NPC is marked when it is 1).
/// `quest` and `table` must outlive the callback.
QuestNpcCallback_t MakeTerrainObjectNpcCallback(EQuestTerrainObjectNpcKind kind, const Quest& quest,
                                                TerrainObjectNpcTable_t& table, uint64_t count = 0);
/// The callback of "changeNpcs": appends one list per element, of the "Type" attributes of its
/// "spawn" children. `lists` must outlive the callback.
QuestNpcCallback_t MakeSpawnTypeCollector(std::vector<std::vector<std::string>>& lists);

// --- references to the terrain objects of other quests -----------------------------------------

/// The part of another quest a terrain object belongs to (single bits).
enum EQuestPartBit : uint8_t {
    QuestPartStart = 1,
    QuestPartEnd = 2,
    QuestPartObjective = 4,
    QuestPartEntity = 8,
};

/// A "terrainObjectFromQuest" element: a terrain object of a part of another quest.
struct QuestTerrainObjectReference_t {
    uint64_t questId = ~uint64_t(0);
    uint64_t secondWord = 0; // left to the lists' consumers
    std::string terrainModifier{};
    std::string npcModifier{};
    bool hasModifier = false;
    uint64_t terrainObjectId = 0;
    uint16_t index = 65535;
    uint8_t partKind = QuestPartObjective;
};

/// Fills `record` (holding the defaults) from `element` and runs `callback` (may be empty) on
/// it. False after a WARNING for a biome nothing knows, silently without "QuestID", or when the
/// callback fails.
bool ReadTerrainObjectReference(const Quest& quest, const pugi::xml_node& element, const QuestNpcCallback_t& callback,
                                QuestTerrainObjectReference_t& record);
/// Reads a new record and appends it to `list` only when reading returned true; that result.
bool AppendTerrainObjectReference(const Quest& quest, const pugi::xml_node& element,
                                  const QuestNpcCallback_t& callback, std::vector<QuestTerrainObjectReference_t>& list);

/// The NPC attributes that NPC objectives and the NPCs of quest terrain objects both read; which
/// of them a kind reads is the caller's choice.
namespace QuestNpcAttributes {
/// "Strength": "Elite" and "Boss" replace each other and add `strongBit`; "Weak" sets both bits.
void ApplyStrength(std::string_view value, uint64_t& flags, uint64_t strongBit);
/// "Attitude": "Hostile" 2, "Neutral" 1, "Friendly" 0; another value leaves `attitude`.
void ApplyAttitude(std::string_view value, uint64_t& attitude);
/// "Attackable", "AttackableByPlayer" or "AllowNpcAttack" with its boolean value; false for
/// another name.
bool ApplyAttackable(std::string_view name, bool value, uint64_t& flags);
} // namespace QuestNpcAttributes
