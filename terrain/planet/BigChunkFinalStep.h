#pragma once
// The pieces of the big chunk's final step that stand on their own: the undo journal of a quest
// chain's trials, the collection of a chain from the quest definitions, the records a registered
// quest leaves in its big chunk and the per-chunk quest content built from those records.
// PlanetTerrain::GenerateBigChunkContainerQuests (BigChunkFinalStep.cpp) runs them in order.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "terrain/planet/BigChunkQuestRecords.h"
#include "terrain/planet/QuestGenerationSeam.h"

class PlanetQuestTables;
class QuestRecordApplier;
class Terrain;
class BigPlanetChunk_t;

/// The changes a quest chain's trials made to the step's tables, each with its undo, so that a
/// failed trial or chain leaves nothing behind.
class QuestGenerationContext {
public:
    /// Files the undo of a change just made.
    void Record(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
    /// Undoes every change filed, last first, and forgets them.
    void Rollback();
    /// Takes over the changes of a trial that is kept, after its own.
    void Merge(QuestGenerationContext&& trial);
    size_t Size() const { return undo_.size(); }

private:
    std::vector<std::function<void()>> undo_;
};

/// A chain of quest definitions to generate together, in the order they are generated.
struct QuestChain_t {
    bool failed = false;
    /// The quests of the chain in generation order (every hard edge points forward).
    std::vector<uint64_t> order;
    /// Hard edges: quest -> the quests generated after it.
    std::map<uint64_t, std::set<uint64_t>> hard;
    /// Quests that form a cycle of hard edges (the chain is refused).
    std::vector<uint64_t> cycle;
    bool requiresGeneration = false;
};

/// Collects the chain of `first` breadth-first over its follow-ups, prerequisites and linked
/// quests (each quest expanded once; unknown ids skipped) and orders it. The chain fails when a
/// quest does not fit the planet's level range `levels` or is removed, when a generated
/// prerequisite no longer exists, or when its hard edges form a cycle (logged at WARNING with
/// the quests of the cycle).
QuestChain_t CollectQuestChain(PlanetQuestTables& tables, uint64_t first, std::pair<uint16_t, uint16_t> levels);

/// What a registered chain leaves in the centre big chunk.
struct QuestStepResults_t {
    std::vector<BigChunkQuestRecord> records;
    std::unordered_map<uint64_t, BigChunkQuestHub> hubs;
    std::vector<BigChunkHubPlacement> placements;
};

/// Turns the registered quest `record` (its generated id set) into quest records and hubs (its
/// scenarios' spawn points as records of kind kScenarioPlaceRecord), and adds the chain's chunk
/// placement for its NPC and model records. `idMap` translates the
/// generator's placement ids; `blockCorner` is the block's first cell (x, z).
void MakeQuestRecords(QuestGenerationRecord_t& record, const std::map<uint64_t, uint64_t>& idMap,
                      QuestStepResults_t& results);
/// The flag words of the entities of `record` once it is registered as `generatedId`, in entity
/// order. A kept entity (low 16 bits not 0) and an entity bound to a hub object (kind 1 or bit
/// 17) whose object an earlier entity of kind 0, 2, 3 or 4 placed take, in the high half,
/// (generatedId << 12) | the describing entity's kind (0x800 for kind 1, 0x400 for 0, 0x200
/// for 4) | its 9-bit index among the kept entities, and bit 17 in the low half; bits 18 and
/// 19 (the extra ids and the variation) stay as they were. Other entities keep their words.
std::vector<uint64_t> QuestHubFlagWords(const QuestGenerationRecord_t& record, uint64_t generatedId);
/// The record kind of a spawn point a scenario took (its hub's entry names the point's key).
inline constexpr uint8_t kScenarioPlaceRecord = 4;
/// Files the scenario spawn points of `records` in the process-wide scenario registry under
/// "Scenario.<generated quest id>.<objective index>", on `terrain`; a key filed before keeps its
/// entry.
void FileScenarioPlaces(std::span<const BigChunkQuestRecord> records,
                        const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs, const Terrain& terrain);
/// One placement keyed by the chain's generated ids, with a box per 128-cell chunk of the block
/// (from `blockCorner`) that holds an NPC or model record of the chain.
void AddChainChunkPlacement(std::span<const BigChunkQuestRecord> chainRecords, const VECTOR2<int64_t>& blockCorner,
                            const Terrain& terrain, QuestStepResults_t& results);

/// The texts a hub object shows for one phase: the names of the spawn group it stands for, and
/// the use's flag byte.
struct HubObjectText_t {
    std::string first, second;
    uint8_t flags = 0;
    friend bool operator==(const HubObjectText_t&, const HubObjectText_t&) = default;
};
/// The key of a hub object's texts: its position in its list, the list (1 the second one), and
/// the block index (3 x row + column) of the big chunk whose lists hold it.
using HubObjectTextKey_t = std::tuple<uint64_t, uint8_t, uint8_t>;
/// Hub objects -> by phase (the key the roles are filed under), their texts.
using HubObjectTexts_t = std::map<HubObjectTextKey_t, std::map<uint64_t, HubObjectText_t>>;

/// Records the roles `roles` give the hub object at (`position`, `second`) of the big chunk at
/// block index `bigChunk` in `texts`: nothing when the object has no roles or only its own group
/// (no names) in every phase, or when it is recorded already; else every phase's two texts with
/// a zero flag byte.
void RecordHubObjectTexts(HubObjectTexts_t& texts, uint64_t position, bool second, uint8_t bigChunk,
                          const PlanetQuestHubRoles_t& roles);
/// The hub placements of the used objects in `texts` (in key order) for the uses filed under the
/// phases of `phaseIds` (phase -> the key the placement files them under): a new placement where
/// the big chunk, the list, the next index or the set of uses changes, else the object joins the
/// previous one. Each use adds to its key's list an entry of kind 0x20 with its first text and,
/// when it has a second text, one of kind 0x10 (bits 0-1 and 2-3: the object's big chunk's row
/// and column in the block; 0x40 when the use's flag byte is set) over the run of objects, and
/// each object adds its box (its record in `objects`, the big chunks' lists by block index).
void AddHubObjectPlacements(const HubObjectTexts_t& texts, const std::map<uint64_t, uint64_t>& phaseIds,
                            std::span<const std::vector<TerrainObjectGenerateInfo>> objects,
                            std::vector<BigChunkHubPlacement>& placements);
/// Marks every entry under the later keys of each placement in `placements` whose first key is
/// one of `quests` with 0x40: a use that continues into another quest of the chain.
void MarkChainPlacements(const std::set<uint64_t>& quests, std::vector<BigChunkHubPlacement>& placements);

/// The per-chunk lists of the nine big chunks of a block (index 3 x row + column, row along z).
using BlockSpawnLists_t = std::array<BigPlanetChunk_t*, 9>;
/// Adds the quest NPCs of `records` to the spawn lists of the chunks their boxes cover: only the
/// centre's chunks when `centreOnly`, else every chunk of the block. A record whose hub is not in
/// `hubs` places nothing.
/// With `applier`, each NPC carries the texts of its hub, of the group NPCs sharing its box and
/// its record's item groups, and its spawn is tied to the scenario of each named text (the open
/// world for an unnamed one).
void PlaceQuestRecordsInChunks(std::span<const BigChunkQuestRecord> records,
                               const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs, BlockSpawnLists_t block,
                               const VECTOR2<int64_t>& blockCorner, const Terrain& terrain, bool centreOnly,
                               const QuestRecordApplier* applier = nullptr);
/// Ties `spawn` to where text `text` of (`id`, `index`) spawns: the scenario instance
/// "Scenario.<id>.<index>" when the text is a name, the open world when it is empty.
void AddScenarioTextKey(TerrainRecords::NpcSpawnRecord_t& spawn, uint64_t id, uint16_t index, const std::string& text);
