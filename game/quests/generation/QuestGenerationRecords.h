#pragma once
// The records one quest-generation attempt keeps while it places a quest into a big chunk: the
// spawn descriptions of placed NPCs and models, the generation data of each generated part, the
// keys parts are found by, and the small tests the generators share. Plain data owned by the
// attempt's generation state (QuestGenerationState.h); nothing here takes a lock.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "quests/GeneratedQuest.h"

class VoxelModel_t;
struct QuestTerrainObjectReference_t;

/// What a placed NPC or model spawns as.
struct QuestSpawnDescription_t {
    static constexpr uint32_t kNpcKind = 3;
    static constexpr uint32_t kModelKind = 16;
    uint32_t kind = 0;  ///< bits 0-1 the entity kind; 16 and above a model spawn
    uint64_t entityId = 0; ///< the species (NPCs) or model item the spawn places
    uint64_t flags = 0; ///< 0x20 quest-area spawn, 0x22 loot NPC, 0x40024 start or end NPC
    uint64_t faction = 0;
    uint64_t aiId = 0;
    std::shared_ptr<const void> speciesOrItem;
    std::shared_ptr<const VoxelModel_t> model;
    uint64_t itemId = 0;
    uint8_t levelOffset = 0;
    std::array<uint8_t, 16> variationBits{};
    std::array<uint8_t, 16> variationMask{};
    std::vector<std::pair<uint64_t, double>> loot; ///< item id and chance
    std::array<uint64_t, 3> extra{~uint64_t(0), ~uint64_t(0), ~uint64_t(0)};
    uint8_t extraByte = 0;
    /// The spawn's hub key; (all ones, 0) is none.
    uint64_t hubKey = ~uint64_t(0);
    uint8_t hubKind = 0;

    bool IsModel() const { return model != nullptr || (kind & 0xFF) >= kModelKind; }
};

/// Stores a model variation and its mask, each as (high, low) words, in the description's
/// variation bytes, every word low byte first. The one writer of those bytes.
void SetSpawnVariation(QuestSpawnDescription_t& description, const std::array<uint64_t, 2>& value,
                       const std::array<uint64_t, 2>& mask);
/// The (high, low) words of the description's variation and mask, as SetSpawnVariation stored
/// them. The one reader of those bytes.
std::pair<std::array<uint64_t, 2>, std::array<uint64_t, 2>> SpawnVariationOf(const QuestSpawnDescription_t& description);

/// A spawn description of kind word `kind` for `id` (its entity id, and its faction until the
/// caller sets one): lists, pointers and variation empty.
QuestSpawnDescription_t InitQuestEntity(uint32_t kind, uint64_t id);
/// The model form: kind word 16.
QuestSpawnDescription_t InitQuestEntity(uint64_t id);
/// Kind word `kindBits` | (`entityKind` & 3); the reference in the flag word, the id in the
/// faction field.
QuestSpawnDescription_t InitQuestEntity(uint32_t entityKind, uint32_t kindBits, uint64_t id, uint64_t reference);

/// Flag word := value, bit 0x40000 kept as it was; 0x80000 then set exactly when a model
/// variation word is non-zero.
void SetEntityFlags(GeneratedQuest::QuestObjective_t& entity, uint64_t value);
/// Stores the variation words; 0x80000 set when either is non-zero, cleared otherwise.
void SetEntityModelVariation(GeneratedQuest::QuestObjective_t& entity, uint64_t a, uint64_t b);
/// Stores the three extra ids and sets 0x40000.
void SetEntityExtraIds(GeneratedQuest::QuestObjective_t& entity, uint64_t a, uint64_t b, uint64_t c);
/// Per word: fixed := (fixed & mask) | (drawn & ~mask); then mask := all ones.
void MergeModelVariation(const std::array<uint64_t, 2>& drawn, std::array<uint64_t, 2>& fixed,
                         std::array<uint64_t, 2>& mask);

/// Where a part comes from.
struct QuestPartSource_t {
    uint8_t kind = 0;
    uint16_t index = 0xFFFF;
    uint64_t questId = ~uint64_t(0);
    std::set<uint64_t> ids{~uint64_t(0)};
    uint32_t sourceType = 1;
    uint64_t serialId = ~uint64_t(0);
    friend bool operator==(const QuestPartSource_t&, const QuestPartSource_t&) = default;
};

/// A placed spawn: its description and its box (half-block units).
struct QuestSpawnRecord_t {
    QuestSpawnDescription_t description;
    VECTOR3<uint32_t> size{0, 0, 0};
    VECTOR3<int64_t> position{0, 0, 0};
};

/// The generation data of one part.
struct PlanetTerrainQuestSpawnDesc_t {
    std::set<uint64_t> ids;
    uint32_t sourceType = 0; ///< 0 own spawns, 1 takes over its source, 2 own part, above: not registered
    uint32_t unnamed = 0;
    uint64_t needed = 0;
    uint64_t maximum = 0;
    uint64_t unnamed2 = 0;
    uint64_t serialId = 0;
    QuestPartSource_t source;
    std::vector<QuestSpawnRecord_t> spawns;
    std::string text;
    bool isStart = false, isEnd = false, isObjective = false, isPhasing = false, isEntity = false;
};

/// Generation data for `ids` with the next serial id (the counter is then incremented), the
/// default source, no spawns, no text and no part kind.
PlanetTerrainQuestSpawnDesc_t NewQuestSpawnDesc(const std::set<uint64_t>& ids, uint64_t& serialCounter);

/// One part of the quest being generated: its entity record and its generation data.
struct GeneratedQuestPart_t {
    GeneratedQuest::QuestObjective_t entity;
    PlanetTerrainQuestSpawnDesc_t data;
};

/// Part kinds.
enum class EQuestPartKind : uint8_t { Start = 0, End = 1, Objective = 2, Phasing = 3, Entity = 4 };

/// A part of some quest, ordered by quest id, then index, then kind.
struct QuestPartKey_t {
    uint8_t kind = 0;
    uint16_t index = 0;
    uint64_t questId = 0;
    friend bool operator==(const QuestPartKey_t&, const QuestPartKey_t&) = default;
    friend auto operator<=>(const QuestPartKey_t& a, const QuestPartKey_t& b) {
        return std::tie(a.questId, a.index, a.kind) <=> std::tie(b.questId, b.index, b.kind);
    }
};

/// A part of an earlier generated quest.
struct PartRegistryEntry_t {
    QuestPartSource_t source;
    GeneratedQuestPart_t part;
};

/// The own and added part index: (kind, index), ordered by index then kind.
struct QuestPartIndexKey_t {
    uint8_t kind = 0;
    uint16_t index = 0;
    friend bool operator==(const QuestPartIndexKey_t&, const QuestPartIndexKey_t&) = default;
    friend auto operator<=>(const QuestPartIndexKey_t& a, const QuestPartIndexKey_t& b) {
        return std::tie(a.index, a.kind) <=> std::tie(b.index, b.kind);
    }
};
using QuestPartIndex_t = std::map<QuestPartIndexKey_t, std::pair<QuestPartSource_t, size_t>>;

/// Hub registry: hub key (two 64-bit values; (-1, 0) none) to generated ids.
using QuestHubRegistry_t = std::map<std::pair<uint64_t, uint64_t>, std::set<uint64_t>>;
/// Adds `id` under the spawn's hub key when it has one.
void RegisterInHubRegistry(const QuestSpawnDescription_t& record, QuestHubRegistry_t& registry, uint64_t id);

/// The smallest value of the set, 0 when empty.
uint16_t GetFirstIndex(const std::set<uint16_t>& indexes);
/// Kind 0 -> 1, 1 -> 3, 2 to 4 -> 0, 5 and above -> 2.
uint32_t QuestEndSpawnKindBits(uint32_t kind);
/// Increments the process-wide scenario instance counter and returns the new value. Any thread.
uint64_t NextScenarioInstanceNumber();

/// A reference to a structure element: a 16-bit object id (0xFFFF any) and a mask byte.
struct StructureReference_t {
    uint16_t objectId = 0xFFFF;
    uint8_t mask = 0;
};
bool MatchesStructureReference(const StructureReference_t& reference, const StructureReference_t& object);
/// True when `reference` names no object (all ones) or names `object`.
bool MatchesReferencedObject(uint64_t reference, uint64_t object);
/// True when a quest file's terrain-object reference names no terrain object (0) or names `object`.
bool MatchesReferencedObject(const QuestTerrainObjectReference_t& reference, uint64_t object);

/// A text filter: two texts, each ignored when `ignoreX` is set or the text is empty (unset).
struct QuestTextFilter_t {
    std::string first, second;
    bool ignoreFirst = false, ignoreSecond = false;
};
bool MatchesTextFilter(const QuestTextFilter_t& filter, const std::string& a, const std::string& b);
/// A requirement record carrying two pairs of texts.
struct QuestRequirementTexts_t {
    std::string a1, a2, b1, b2;
};
/// 0 when both pairs are equal byte for byte, else non-zero.
int QuestRequirementTextsEqual(const QuestRequirementTexts_t& record);
