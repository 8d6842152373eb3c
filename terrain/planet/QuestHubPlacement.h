#pragma once
// Where the final step of a big chunk may make point-of-interest and object hubs, and what such
// a hub holds: the sites of the 3 x 3 block whose surroundings reach the centre and touch no big
// chunk whose quests are made, the tile grid a hub stands on (the surface or a landscape's
// ground), the places of the hub's objects, and the objects as the quest definitions test
// whether their starts can use the hub. Runs on the step's worker; reads only what it is given.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/Vector.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/QuestHubs.h"
#include "terrain/planet/QuestSiteSurvey.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class Terrain;
class HeightMap;
class BigChunkObjectsHost;
struct QueueThreadMemory_t;

/// Per big chunk of the block (index 3 x row + column): a mark per object (0 free, 1 part of a
/// point of interest, bit 2 a valid hub site) and per point of interest whether it may host a hub.
struct QuestHubSites_t {
    static constexpr uint8_t kOfPoI = 1, kValidSite = 2;
    std::array<std::vector<uint8_t>, 9> objectMarks;
    std::array<std::vector<uint8_t>, 9> poiHosts;
};

/// The sites of the block whose corner cell is `corner`. A point of interest's box covers its
/// objects' rectangles (its own position when it has none); widened to a big chunk it must stay
/// in the block, every tile of each object's rectangle must have a biome key in `surface`, and
/// the big chunks it spans must all be below the quest stage (`belowQuestStage`) and include the
/// centre. Standalone objects (no sub-part, flag bit 2 clear, not of a point of interest) are
/// tested the same way with their own rectangle.
QuestHubSites_t ValidateQuestHubSites(const Terrain& terrain, const VECTOR2<int64_t>& corner, int64_t planetSizeCells,
                                      const std::array<bool, 9>& belowQuestStage, QuestTileGrid_t& surface,
                                      const std::array<std::vector<BigChunkPoI>, 9>& pois,
                                      const std::array<std::vector<TerrainObjectGenerateInfo>, 9>& objects);

/// The grid a hub over `hubObjects` (records of the big chunk `owner`) stands on: the grid of the
/// first object made on or bringing a landscape, matched by owner and landscape index; the
/// surface when none is; null when that landscape has no grid.
QuestTileGrid_t* FindHubGrid(const Terrain& terrain, const TerrainRecords::ChunkKey_t& owner,
                             std::span<const TerrainObjectGenerateInfo> hubObjects, QuestTileGrid_t& surface,
                             std::span<QuestTileGrid_t> landscapes);

/// Files the objects [first, end) of `objects` in `hub` and their places in its three place maps:
/// those with y >= 0, y + height <= 4096, every size positive and their ground rectangle on
/// `grid` (tiles of the block's tile space from `corner`); with `insideInstance` false, NPC places
/// that belong to the instance of a point of interest played as one are left out; with `exists`,
/// only the NPC places whose species and the model places whose model item it knows (its flag
/// says which). Positions are kept from the hub's position. Objects the host knows nothing of
/// give no places.
using QuestHubContentCheck_t = std::function<bool(bool model, uint64_t id)>;
void FillHubPlaces(PlanetQuestHubs::QuestHubPoI_t& hub, QueueThreadMemory_t& memory, BigChunkObjectsHost& host,
                   const Terrain& terrain, const VECTOR2<int64_t>& corner, QuestTileGrid_t& grid, const HeightMap* heights,
                   const std::vector<TerrainObjectGenerateInfo>& objects, uint64_t first, uint64_t end,
                   bool insideInstance = true, const QuestHubContentCheck_t& exists = {});

/// The hub's objects and the spawn names of their NPC and model places, for the admission of
/// quests (PlanetQuestTables::AcceptsHub).
PlanetQuestHubObjects_t HubObjectsOf(const PlanetQuestHubs::QuestHubPoI_t& hub);
