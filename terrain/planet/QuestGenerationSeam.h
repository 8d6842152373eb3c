#pragma once
// The quest generator as the final step of a big chunk sees it: the step hands each quest of a
// chain to GenerateQuestForHub at one hub and one start candidate, on trial copies of its working
// state, and keeps the copies only when the call returns true. The generator fills the quest's
// generation record (its entities and their placements), which the step turns into the big
// chunk's quest records, hubs and hub placements once the chain is registered.
//
// The generator lives above the terrain (game/quests/generation); it reaches the step through the
// slot below, which the composition root fills at start-up. With the slot empty (a server
// without the quest subsystem, a terrain test) the step generates no quest. Tests install a
// generator of their own with ScopedQuestGenerator.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "quests/GeneratedQuest.h"
#include "quests/ScenarioInfo.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/planet/BigChunkQuestRecords.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class PlanetTerrain;
class PlacementGrid_t;
class PlanetTerrainQuestHub_t;
class QuestGenerationContext;
struct QuestHubCandidate_t;
struct QueueThreadMemory_t;
struct QuestTileGrid_t;
struct QuestElementKey_t;
struct QuestGeneratedParts_t;

/// The elements of the generated quests around the block by quest element key (kind, objective
/// index, generated quest id): those of the quests the neighbours' records name, and each quest
/// the step registers joins it.
using NearbyQuestElements_t = std::map<QuestElementKey_t, GeneratedQuest::QuestObjective_t>;

/// What the step surveyed of its 3 x 3 block, for the generator to lay out quest areas on.
struct QuestStepTables_t {
    /// The surface tiles (8 x 8 cells each) of the block; null when there is no survey.
    const QuestTileGrid_t* surface = nullptr;
    /// The block's first cell (x, z).
    VECTOR2<int64_t> blockCorner{0, 0};
    /// The ground height of a block cell (x, z from the block's corner, 0 to 3071).
    std::function<uint16_t(int64_t, int64_t)> groundHeight;
    /// The generated object lists of the block's big chunks (index 3 x row + column), which a
    /// point-of-interest hub's records index; empty lists where a big chunk has none.
    std::span<const std::vector<TerrainObjectGenerateInfo>> objects;
    /// The elements of the generated quests around the block; null when there is no step.
    const NearbyQuestElements_t* nearbyQuests = nullptr;
    /// The grounds the block's landscapes bring (floating islands, underground landscapes), in
    /// the tile space of `surface`.
    std::span<const QuestTileGrid_t> landscapes;
};

/// One placement of a generated quest entity: where it stands and what the record keeps of it.
struct QuestEntityPlacement_t {
    VECTOR3<int64_t> position{0, 0, 0}; ///< cells, absolute
    std::array<uint32_t, 3> extent{};   ///< cells
    uint64_t linkedObject = 0;          ///< the hub object it stands at, 0 for none
    uint64_t reference = 0;             ///< 0 for the NPC and model placements of a quest
    uint8_t flags = 0;                  ///< below 0x10: an NPC (bit 0: a group); 0x10 to 0x1F: a model
    uint64_t id = 0;                    ///< the placement's id (a key of the step's id map for NPCs and models)
    uint64_t contentId = 0;             ///< species or item id
    std::array<uint64_t, 4> values{};
    uint32_t lowId = 0;
    uint8_t extra = 0;
    double weight = 0;
    std::vector<BigChunkQuestEntry> items;
};

/// One entity of a generated quest (an NPC, a model, an area, a hub object ...).
struct QuestGenerationEntity_t {
    uint16_t kind = 0;
    uint16_t number = 0;         ///< the entity's number in its quest
    uint64_t flagWord = 0;       ///< low 16 bits not 0: the entity is kept in the registered quest
    uint64_t objectReference = 0;
    uint8_t elementFlags = 0;    ///< five bits: which quest elements the entity answers
    uint32_t perQuestValue = 0;
    std::string name;
    std::array<uint64_t, 3> hubValues{};
    uint64_t hubId = 0;          ///< filled when the records are made
    std::map<uint64_t, uint64_t> idMap;
    /// Of an entity standing at a hub object (kind 1): the keys of what it points at, each kept
    /// as a reference record of its own.
    std::map<uint64_t, uint64_t> targets;
    std::vector<QuestEntityPlacement_t> placements;
};

/// What the generator made of one quest of a chain.
struct QuestGenerationRecord_t {
    uint64_t questId = 0;
    uint64_t generatedIdBase = ~uint64_t(0);
    uint32_t questNumber = 0;
    std::vector<QuestGenerationEntity_t> entities;
    /// Objective index -> the spawn points its scenario took, filed under the registered quest's
    /// scenario key ("Scenario.<generated id>.<objective index>").
    std::map<uint16_t, ScenarioInfo_t> scenarios;
    /// The objects of the structures the quest placed (absolute cells), in placing order: the
    /// step builds them into the big chunks they stand in once the chain is registered.
    std::vector<TerrainObjectGenerateInfo> structures;
    /// The registered quest's id, 0 before registration.
    uint64_t generatedQuestId = 0;
    /// The generator's own account of what it placed (its parts and structures), which it reads
    /// again for the later quests of the chain; the step only carries it.
    std::shared_ptr<const QuestGeneratedParts_t> generated;
    /// The elements the quest placed, by element kind (0 start, 1 end, 2 objective, 3 phasing,
    /// 4 entity) and index: a later quest of the chain may start at one of them.
    std::set<std::pair<uint8_t, uint16_t>> placedElements;
};

/// The chain a quest belongs to, as far as it is generated.
struct QuestChainState_t {
    std::vector<QuestGenerationRecord_t>* records = nullptr;
    uint32_t runningQuestNumber = 0;
};

/// The mutable state of one hub during the step: what a trial may change and a failure restores.
struct QuestStepHubState_t {
    std::set<uint64_t> usedQuests;
    uint8_t used = 0;
    uint64_t theme = ~uint64_t(0);
    std::vector<TerrainRecords::NpcSpawnRecord_t> spawns;
    /// The roles the quests generated here gave the hub's objects.
    PlanetQuestHubRoles_t roles;
};

/// A quest element the generator placed: its description and position.
struct QuestElementEntry_t {
    std::string description;
    VECTOR3<int64_t> position{0, 0, 0};
};

/// The step's state a trial works on: each member is a copy that the step keeps when the
/// generator succeeds and drops otherwise.
struct QuestTrialState_t {
    PlacementGrid_t* grid = nullptr;
    std::vector<QuestStepHubState_t>* hubStates = nullptr;
    std::map<uint64_t, uint64_t>* objectReferences = nullptr;
    QuestGenerationContext* context = nullptr;
    std::map<uint64_t, QuestElementEntry_t>* elements = nullptr;
    std::map<uint64_t, uint64_t>* events = nullptr;
    std::vector<TerrainRecords::NpcSpawnRecord_t>* spawns = nullptr;
    std::map<uint64_t, uint64_t>* idMap = nullptr;
    /// The indexes (in the step's hub list) of the other hubs the quest uses: once its chain is
    /// registered, they are marked as holding the chain's quests as the hub in hand is.
    std::set<size_t>* touchedHubs = nullptr;
};

/// Everything one call of the generator receives.
struct QuestGenerationCall_t {
    PlanetTerrain* terrain = nullptr;
    QuestGenerationRecord_t* record = nullptr;
    QuestChainState_t* chain = nullptr;
    uint64_t generatedIdBase = ~uint64_t(0);
    QuestTrialState_t trial;
    /// The step's tile grids, point-of-interest sets and hub list (read only).
    const QuestStepTables_t* tables = nullptr;
    PlanetTerrainQuestHub_t* hub = nullptr;
    size_t hubIndex = 0;
    const QuestHubCandidate_t* candidate = nullptr;
    QueueThreadMemory_t* memory = nullptr;
    /// For each big chunk of the 3 x 3 block (index 3 x row + column): whether its stage is
    /// below 6. Only those can take a structure: the others keep their objects as they are.
    std::array<bool, 9> belowQuestStage{};
    /// The open-world hub generator, continued from the hub search.
    std::mt19937_64* random = nullptr;
    /// Set to 1 before the call; a failing generator clears it when no further spot can succeed.
    uint8_t* retry = nullptr;
};

/// The quest generator of one quest at one hub spot. Called on the worker that runs the final
/// step; implementations keep no state between calls.
class QuestGenerator {
public:
    virtual ~QuestGenerator() = default;
    /// True when the quest was generated into the trial copies of `call`; false otherwise, with
    /// *call.retry left at 1 when further candidate spots may be tried and cleared when not.
    /// May throw: the step then treats the chain as refused.
    virtual bool GenerateQuestForHub(QuestGenerationCall_t& call) = 0;
};

/// The generator slot, empty until a generator is installed. Install only while no final step
/// runs (start-up, shutdown, a test's set-up).
class QuestGenerationSeam {
public:
    /// The installed generator, null when there is none.
    static QuestGenerator* Find() { return slot_.load(std::memory_order_acquire); }
    /// Installs `generator` (null: none) and returns the one it replaced.
    static QuestGenerator* Install(QuestGenerator* generator) {
        return slot_.exchange(generator, std::memory_order_acq_rel);
    }

private:
    static inline std::atomic<QuestGenerator*> slot_{nullptr};
};

/// Installs a generator for the lifetime of this object and puts the previous one back afterwards.
class ScopedQuestGenerator {
public:
    explicit ScopedQuestGenerator(QuestGenerator& generator) : previous_(QuestGenerationSeam::Install(&generator)) {}
    ~ScopedQuestGenerator() { QuestGenerationSeam::Install(previous_); }
    ScopedQuestGenerator(const ScopedQuestGenerator&) = delete;
    ScopedQuestGenerator& operator=(const ScopedQuestGenerator&) = delete;

private:
    QuestGenerator* previous_;
};
