#pragma once
// What the quest records of a block's big chunks say once they are read back: the regions their
// quest content occupies, the NPC and model places that several records share (with the texts
// every record there brings), the texts of each hub and the scenario names of placed models.
// One applier serves one run of a big chunk's final step; the per-chunk quest content is built
// from it.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "quests/GeneratedQuest.h"
#include "terrain/planet/BigChunkQuestRecords.h"
#include "terrain/planet/GenerationHelpers.h"
#include "terrain/planet/PlacedBoxIndex.h"

class Terrain;

/// One text of a quest object: its flags, a second value, its name and its items.
struct QuestTextEntry_t {
    uint16_t flags = 0;
    uint16_t second = 0;
    std::string text;
    std::vector<BigChunkQuestEntry> items;
    friend bool operator==(const QuestTextEntry_t&, const QuestTextEntry_t&) = default;
};
/// Texts by (generated quest id, entity number).
using QuestTextMap_t = std::map<std::pair<uint64_t, uint16_t>, QuestTextEntry_t>;

/// One NPC or model place of the registries: the texts of every record there and the owner tags
/// of those records.
struct QuestPlaceEntry_t {
    QuestTextMap_t texts;
    std::set<uint64_t> owners;
};

/// A placed model a scenario name refers to: its record's extent and position and the terrain
/// it stands on.
struct ScenarioLinkRecord_t {
    std::array<uint32_t, 3> extent{};
    VECTOR3<int64_t> position{0, 0, 0};
    SpaceLocationKey location{};
    friend bool operator==(const ScenarioLinkRecord_t&, const ScenarioLinkRecord_t&) = default;
};

/// The kind-0 record flags whose low bits 3 mark a fixed spot, and the value A that keeps such
/// a record out of the regions.
inline constexpr uint8_t kFixedSpotRecord = 3;
inline constexpr uint16_t kUnreservedFixedSpot = 32;
/// Region kind masks of quest content.
inline constexpr uint64_t kQuestModelRegion = 8;
inline constexpr uint64_t kQuestSpotRegion = 0x10;
inline constexpr uint64_t kQuestNpcRegion = 0x40;
inline constexpr uint64_t kQuestGroupNpcRegion = 0x80;

class QuestRecordApplier {
public:
    /// Over `block` (the nine containers of the step) of `terrain`; the text sources are the
    /// entries of every hub of `hubs`.
    QuestRecordApplier(const Terrain& terrain, BigChunkBlock_t block,
                       const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs);
    /// Adds the entries of `hubs` to the text sources (hubs made after the applier).
    void AddHubTexts(const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs);

    /// Every record by its kind: regions of fixed NPC spots (kind 0) and quest models (kind 1),
    /// the NPC (2, 3) and model (5, 6) places, and the owner tags of the references (7) in the
    /// hub groups of their hubs.
    void ApplyQuestRecords(std::span<const BigChunkQuestRecord> records);
    /// The same without the regions of kinds 0 and 1.
    void RegisterQuestRecords(std::span<const BigChunkQuestRecord> records);
    /// Files the NPC place of `record` (a group of NPCs when `flag` is 1) with its region.
    void RegisterNpcRecord(const BigChunkQuestRecord& record, uint8_t flag);
    /// Files the model place of `record`; each named text links the model to its scenario name.
    void RegisterModelRecord(const BigChunkQuestRecord& record);

    /// The texts of the NPC places of group NPCs that share the box of `record` under its owner
    /// tag (the group regions filed under its value B), in place order.
    QuestTextMap_t NpcTextsSharedWith(const BigChunkQuestRecord& record) const;

    /// Hands the scenario links to the process-wide scenario registry: each model under its
    /// scenario key and its text; a name already filed there keeps its models.
    void PublishScenarioLinks() const;

    using NpcKey_t = std::tuple<uint8_t, uint64_t, VECTOR3<int64_t>>;
    using ModelKey_t = std::pair<VECTOR3<int64_t>, uint64_t>;
    std::map<NpcKey_t, QuestPlaceEntry_t> npcRegistry;
    std::map<ModelKey_t, QuestPlaceEntry_t> modelRegistry;
    std::map<uint64_t, QuestTextMap_t> textSources;
    /// Hub id -> the owner tags its reference records (kind 7) name.
    std::map<uint64_t, std::set<uint64_t>> hubGroups;
    /// Scenario key -> text -> the models it names there.
    std::map<std::string, std::map<std::string, std::vector<ScenarioLinkRecord_t>>> scenarioLinks;

private:
    void Register(const BigChunkQuestRecord& record, QuestPlaceEntry_t& entry, bool links);

    const Terrain& terrain_;
    BigChunkBlock_t block_;
};

/// Widens the box [lo, hi] (x, z in cells) to at least a big chunk (1024 cells) on each axis,
/// evenly on both sides; on z a box that lay within the planet's range [-offset, zMax - offset]
/// stays within it.
void WidenToBigChunk(VECTOR2<int64_t>& lo, VECTOR2<int64_t>& hi, int64_t zMax, int64_t offset);

/// Files the quest element keys of the generated quest `quest` in `registry`, each mapping to
/// the entity that answers it: by its flag bits 0 (the quest itself), 1, 2 and 0x2000 (element
/// kinds 1, 2 and 4 of the entity's objective); a key filed before keeps its entity.
void RegisterQuestElementKeys(std::map<QuestElementKey_t, GeneratedQuest::QuestObjective_t>& registry,
                              const GeneratedQuest& quest);
