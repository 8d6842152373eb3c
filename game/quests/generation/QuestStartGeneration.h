#pragma once
// The start of a quest being generated: where its NPC, model or loot NPCs stand (the area pass)
// and the records of the start part (the record pass), or the part of an earlier quest it
// continues. Works only on the attempt's generation state and the caller's copies it is handed;
// runs on the generating thread, no lock.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "game/quests/generation/QuestGenerationRecords.h"
#include "game/quests/generation/QuestPlacementSearch.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class Quest;
class QuestStart;
class QuestEntityLookup_t;
class TerrainObject;
class XOrShift_RNG_64;
struct QuestGenerationState_t;

/// One spawn point of a start spawn list (88 bytes in the saved form).
struct QuestSpawnPoint_t {
    uint16_t x = 0, y = 0, z = 0; ///< x and z relative to the quest area origin (across the seam), y the level
    uint16_t sizeX = 0, sizeY = 0, sizeZ = 0;
    uint8_t kind = 3;
    uint64_t faction = 0;
    uint64_t ai = 0;
    uint8_t levelOffset = 0;
    std::array<int64_t, 3> references{-1, -1, -1};
    uint8_t flag = 0;
    int64_t reference = -1;
    uint64_t value = 0;
    friend bool operator==(const QuestSpawnPoint_t&, const QuestSpawnPoint_t&) = default;
};

/// The start variant the caller chose for the attempt.
struct QuestStartCandidate_t {
    const QuestStart* start = nullptr; ///< none: the start continues objective `partIndex` of quest `referencedId`
    uint64_t referencedId = 0;         ///< species (NPC starts), item (model and loot starts) or earlier quest
    uint16_t partIndex = 0;
    std::vector<QuestSpawnPoint_t> spawns;
    uint64_t usableSpawns = 0;
    uint64_t requiredArea = 0; ///< open-world NPC starts: the area id the NPC must stand in
    /// The hub the spawn list lies in ((all ones, 0): none); the instance id is registered under it.
    std::pair<uint64_t, uint64_t> hubKey{~uint64_t(0), 0};
};

/// A structure an earlier quest placed, as later quests look it up.
struct QuestPlacedStructure_t {
    TerrainObjectGenerateInfo record;
    uint64_t areaId = 0;           ///< the area of the cell it was placed on
    VECTOR2<int64_t> origin{0, 0}; ///< the origin of the big chunk it stands in
    StructureReference_t object;   ///< its element reference, for the structure filters
};
/// Quest id -> the structures it placed, in placing order.
using QuestGeneratedStructures_t = std::map<uint64_t, std::vector<QuestPlacedStructure_t>>;

/// One spawn definition of a placed structure, as the start and objective generators read it.
struct QuestStructureSpawn_t {
    VECTOR3<int64_t> position{0, 0, 0}; ///< absolute, half-block units
    VECTOR3<int64_t> size{0, 0, 0};
    double weight = 1.0;
    std::string spawnName; ///< the spawn's type, which a start's entity names pick
};
/// The spawn definitions of `structure` filed under the terrain modifier (the structure's element
/// group) `groupA` and the NPC modifier `groupB`, each with its spawn name.
using QuestStructureSpawnLookup_t = std::function<std::vector<QuestStructureSpawn_t>(
    const QuestPlacedStructure_t& structure, const std::string& groupA, const std::string& groupB)>;
/// TerrainObject::FindSpawnDefinitions of the structure's terrain object (state.terrainObjects).
QuestStructureSpawnLookup_t DefaultStructureSpawnLookup(const QuestGenerationState_t& state);

/// What the start stage needs besides the generation state; all borrowed from the driver.
struct QuestStartStage_t {
    QuestStartCandidate_t& candidate;
    XOrShift_RNG_64& variationRng;   ///< the driver's xorshift generator (random looks)
    QuestHubRegistry_t& hubRegistry; ///< the caller's copy
    const QuestGeneratedStructures_t& structures;
    const QuestEntityLookup_t& lookup;
    /// Quest definitions by id (Quest::GetQuest); null when there is none.
    std::function<const Quest*(uint64_t)> findQuest;
    QuestStructureSpawnLookup_t structureSpawns; ///< empty: DefaultStructureSpawnLookup
    uint16_t liquidLevel = 0;                    ///< the planet's, for the ground test of an open-world NPC start
    /// The quest's Debug attribute is state.debug; its id state.questId.
};

/// What the start stage made.
struct QuestStartResult_t {
    GeneratedQuestPart_t part;            ///< entity = the start entity record; data = its generation data
    bool hasPosition = true;              ///< false for a communicator start (no position test)
    VECTOR3<int64_t> position{0, 0, 0};   ///< reference position (bounding box corner), absolute
    VECTOR3<int64_t> box{0, 0, 0};        ///< reference box
};

/// The area pass, then the record pass, of the start candidate. On success fills `result` (the
/// driver then runs the position test and records the part of kind Start); on failure logs the
/// stage's line ("Failed to generate quest <id>: ...", DEBUG, only for Debug quests) and returns
/// false. Writes only to the state's copies, the candidate, the hub registry copy and `result`.
bool GenerateQuestStart(QuestGenerationState_t& state, QuestStartStage_t& stage, QuestStartResult_t& result);

/// The context FindStartNpcArea works with, borrowed from the driver.
struct StartNpcSearch_t {
    QuestGenerationState_t& state;
    QuestStartCandidate_t& candidate;
    const QuestEntityLookup_t& lookup;
    uint16_t liquidLevel = 0;                  ///< for the ground test
    std::set<uint64_t> idsB;                   ///< boxes the placement-grid test does not count
    VECTOR3<int64_t> boxPosition{0, 0, 0};     ///< out: the start part's box
    VECTOR3<int64_t> boxSize{0, 0, 0};
};
/// The generator of the open-world NPC start's search: places the start's spawn points around
/// the candidate cell and replaces the candidate's spawn list on success (true). Sequential mode.
QuestPlacementGenerator_t FindStartNpcArea(StartNpcSearch_t& search);

/// The merge of a random look into the fixed bits: MergeModelVariation (QuestGenerationRecords.h).
/// A random look of `speciesId` drawn with the driver's generator; zeros without species.
std::array<uint64_t, 2> GetRandomModelVariation(const QuestEntityLookup_t& lookup, uint64_t speciesId,
                                                XOrShift_RNG_64& rng);

/// Log line helpers shared by the start and objective generators: "Failed to generate quest " +
/// id + ": " + reason (DEBUG, error log) when the state's Debug flag is set.
void LogQuestGenerationFailure(const QuestGenerationState_t& state, const std::string& reason);
