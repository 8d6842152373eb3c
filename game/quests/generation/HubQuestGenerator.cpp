#include "game/quests/generation/HubQuestGenerator.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <memory>

#include "core/Host.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnd.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestParts.h"
#include "game/quests/ScenarioObjective.h"
#include "game/quests/generation/ObjectivePlacement.h"
#include "game/quests/generation/QuestGenerationDriver.h"
#include "game/quests/generation/QuestPartGenerators.h"
#include "terrain/TerrainHandle.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/planet/GenerationHelpers.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/QuestHubs.h"
#include "terrain/planet/QuestSiteSurvey.h"

namespace {

/// The quest area: 1024 units around the hub, inside the block.
constexpr int64_t kAreaSide = 1024;
constexpr int64_t kCell = 8;
constexpr int64_t kBlockSide = 3072;

/// The block's ground as the attempt reads it (absolute units, from the block's corner).
class StepGroundMap final : public HeightMap {
public:
    StepGroundMap(VECTOR2<int64_t> origin, int64_t side, VECTOR2<int64_t> corner,
                  const std::function<uint16_t(int64_t, int64_t)>& ground)
        : HeightMap(origin.x, origin.y, side, side), corner_(corner), ground_(ground) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        return ground_ ? ground_(std::clamp<int64_t>(x - corner_.x, 0, kBlockSide - 1),
                                 std::clamp<int64_t>(z - corner_.y, 0, kBlockSide - 1))
                       : 0;
    }

private:
    VECTOR2<int64_t> corner_;
    const std::function<uint16_t(int64_t, int64_t)>& ground_;
};

/// A landscape's ground as the attempt reads it: each cell the lowest ground of its tile, 0 where
/// the landscape has none.
class TileGroundMap final : public HeightMap {
public:
    TileGroundMap(VECTOR2<int64_t> origin, int64_t side, VECTOR2<int64_t> corner, const QuestTileGrid_t& grid)
        : HeightMap(origin.x, origin.y, side, side), corner_(corner), grid_(const_cast<QuestTileGrid_t&>(grid)) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        const QuestTile_t* tile = grid_.Tile((x - corner_.x) / kCell, (z - corner_.y) / kCell);
        return tile && tile->biomeKey != 0 ? tile->minHeight : 0;
    }

private:
    VECTOR2<int64_t> corner_;
    QuestTileGrid_t& grid_;
};

/// The quest area's cells from the tiles of `grid` (one cell per tile), from tile `first` on;
/// false when no tile of the area may hold a quest.
bool FillAreaCells(QuestAreaGrid_t& area, const QuestTileGrid_t& grid, VECTOR2<int64_t> first) {
    auto& tiles = const_cast<QuestTileGrid_t&>(grid);
    bool usable = false;
    area.cells.clear();
    for (int64_t cx = 0; cx < kAreaSide / kCell; ++cx)
        for (int64_t cz = 0; cz < kAreaSide / kCell; ++cz) {
            QuestAreaCell_t cell;
            if (const QuestTile_t* tile = tiles.Tile(first.x + cx, first.y + cz); tile && tile->biomeKey != 0) {
                cell.firstLevel = tile->minHeight;
                cell.secondLevel = tile->maxHeight;
                cell.areaId = QuestAreaIdOf(reinterpret_cast<const BiomeIdentifier*>(tile->biomeKey));
                if (tile->levels)
                    cell.levels = *tile->levels;
                usable = true;
            }
            area.cells.push_back(std::move(cell));
        }
    area.cache.assign(area.cells.size(), {});
    return usable;
}

/// The start of the quest the candidate names: the first of the quest's starts of that kind and
/// linked value.
const QuestStart* FindStart(const Quest& quest, const QuestHubCandidate_t& candidate) {
    const QuestStart* found = nullptr;
    quest.ForEachStart([&](const QuestStart& start) {
        if (found || !candidate.questPart)
            return;
        if (start.GetType() == candidate.questPart->kind && start.GetLinkedValue() == candidate.questPart->value)
            found = &start;
    });
    return found;
}

/// The terrain objects the quest's parts name, for the structures it may place.
void CollectTerrainObjects(const Quest& quest, const QuestAreaGrid_t& area, QueueThreadMemory_t* memory,
                           std::map<uint64_t, const TerrainObject*>& objects) {
    if (!memory)
        return;
    std::set<uint64_t> areaIds, ids;
    for (const QuestAreaCell_t& cell : area.cells)
        if (cell.areaId != 0)
            areaIds.insert(cell.areaId);
    for (const QuestObjective* objective : quest.objectives) {
        if (const auto* generated = dynamic_cast<const QuestObjectiveGenerateTerrainObject*>(objective))
            for (const uint64_t areaId : areaIds)
                for (const uint64_t id : generated->GetSpawnRequestObjects(areaId))
                    ids.insert(id);
        if (const auto* scenario = dynamic_cast<const QuestObjectiveScenario*>(objective))
            for (const QuestTerrainObjectReference_t& request : scenario->structureRequests)
                ids.insert(request.terrainObjectId);
    }
    for (const auto& end : quest.ends)
        if (const auto* generated = dynamic_cast<const QuestEndGenerateTerrainObject*>(end.get()))
            for (const auto& [area, byObject] : generated->terrainObjects)
                for (const auto& [id, groups] : byObject)
                    ids.insert(id);
    for (const uint64_t id : ids)
        if (const TerrainObject* object = TerrainObjectGenerator::FindForThread(*memory, id))
            objects[id] = object;
}

/// The key of the hub's record `index` of list `list`: never 0, unique within the step.
uint64_t HubObjectKey(size_t category, uint64_t index, uint8_t list) {
    return (uint64_t(category + 1) << 40) | (uint64_t(list) << 32) | (index + 1);
}

/// The hub object whose box holds `at`, 0 for none.
uint64_t HubObjectAt(std::span<const QuestHubObject_t> objects, const VECTOR3<int64_t>& at) {
    for (const QuestHubObject_t& object : objects)
        if (at.x >= object.low.x && at.x < object.high.x && at.y >= object.low.y && at.y < object.high.y &&
            at.z >= object.low.z && at.z < object.high.z)
            return object.key;
    return 0;
}

} // namespace

QuestGenerationEntity_t EntityOfQuestPart(const GeneratedQuestPart_t& part, std::span<const QuestHubObject_t> objects,
                                          std::set<uint64_t>& describedObjects) {
    QuestGenerationEntity_t entity;
    entity.number = uint16_t(part.entity.objective);
    entity.flagWord = part.entity.flags;
    entity.hubValues = {1, 1, ~uint64_t(0)};
    // A part of models stands as quest models, any other as quest NPCs.
    bool models = !part.data.spawns.empty();
    for (const QuestSpawnRecord_t& spawn : part.data.spawns)
        models = models && spawn.description.IsModel();
    entity.kind = models ? kQuestModelEntity : kQuestNpcEntity;
    for (const QuestSpawnRecord_t& spawn : part.data.spawns) {
        const bool model = spawn.description.IsModel();
        QuestEntityPlacement_t& placement = entity.placements.emplace_back();
        placement.position = spawn.position;
        placement.extent = {spawn.size.x, spawn.size.y, spawn.size.z};
        placement.linkedObject = HubObjectAt(objects, spawn.position);
        // The quest places these itself: the reference names the part, never 0 (0 would make them
        // the places of NPCs and models that stand there already).
        placement.reference = part.data.serialId + 1;
        placement.flags = model ? 0x10 : 0;
        placement.contentId = model && spawn.description.itemId != 0 ? spawn.description.itemId : spawn.description.entityId;
        // The look: the fixed variation bits, then their mask.
        const auto [bits, mask] = SpawnVariationOf(spawn.description);
        placement.values = {bits[0], bits[1], mask[0], mask[1]};
        if (entity.objectReference == 0)
            entity.objectReference = placement.linkedObject;
    }
    // The first entity at a hub object describes it; each later one is bound to it.
    if (entity.objectReference != 0 && !describedObjects.insert(entity.objectReference).second)
        entity.flagWord |= kBoundToHubObject;
    return entity;
}

bool HubQuestGenerator::GenerateQuestForHub(QuestGenerationCall_t& call) {
    const SharedPointer<Quest> quest = call.record ? Quest::GetQuest(call.record->questId) : SharedPointer<Quest>();
    if (!quest || !call.terrain || !call.trial.grid || !call.hub || !call.candidate || !call.random || !call.tables ||
        !call.tables->surface) {
        if (call.retry)
            *call.retry = 0;
        return false;
    }
    const QuestStepTables_t& tables = *call.tables;
    const Terrain& terrain = *call.terrain;

    // The quest area: cells of the block's survey around the hub.
    const VECTOR2<int64_t> corner = tables.blockCorner;
    const VECTOR2<int64_t> hub = terrain.GetCellDifference2D(corner, {call.hub->position.x, call.hub->position.z});
    const VECTOR2<int64_t> low{std::clamp<int64_t>(hub.x - kAreaSide / 2, 0, kBlockSide - kAreaSide),
                               std::clamp<int64_t>(hub.y - kAreaSide / 2, 0, kBlockSide - kAreaSide)};
    const VECTOR2<int64_t> origin{corner.x + low.x, corner.y + low.y};
    const StepGroundMap heights(origin, kAreaSide, corner, tables.groundHeight);
    const VECTOR2<int64_t> firstTile{low.x / kCell, low.y / kCell};
    QuestAreaGrid_t area;
    area.rowLength = uint16_t(kAreaSide / kCell);
    area.origin = origin;
    area.cellSize = kCell;
    area.heights = &heights;
    auto& surface = const_cast<QuestTileGrid_t&>(*tables.surface);
    FillAreaCells(area, surface, firstTile);
    // The grounds of the block's landscapes (islands, underground landscapes) are areas of their
    // own over the same cells, each read from its own tiles.
    std::deque<TileGroundMap> landscapeHeights;
    std::deque<QuestAreaGrid_t> landscapeAreas;
    for (const QuestTileGrid_t& grid : tables.landscapes) {
        QuestAreaGrid_t& more = landscapeAreas.emplace_back();
        more.rowLength = area.rowLength;
        more.origin = origin;
        more.cellSize = kCell;
        if (!FillAreaCells(more, grid, firstTile)) {
            landscapeAreas.pop_back();
            continue;
        }
        more.heights = &landscapeHeights.emplace_back(origin, kAreaSide, corner, grid);
    }

    // The attempt's state: its own layer over the trial grid, kept only on success.
    PlacementGrid_t layer = PlacementGrid_t::LayerOver(*call.trial.grid);
    QuestGenerationState_t state;
    state.terrain = call.terrain;
    state.questId = quest->id;
    state.debug = quest->debug;
    state.spacing = uint64_t(quest->distanceBetweenQuestsSquared4);
    state.generatedId = uint64_t(call.record->questNumber) + 1;
    state.instanceIds = {state.generatedId};
    state.gridOrigin = origin;
    state.gridStep = uint16_t(kCell);
    state.grid = &layer;
    state.engine = *call.random;
    state.areas = {&area};
    for (QuestAreaGrid_t& more : landscapeAreas)
        state.areas.push_back(&more);
    // The centre first, then the others in block order; a structure may stand only in a big
    // chunk whose own quests are not made yet.
    std::vector<bool> takesStructures;
    for (int64_t bz = 0; bz < 3; ++bz)
        for (int64_t bx = 0; bx < 3; ++bx) {
            QuestBigChunk_t big;
            big.origin = {corner.x + bx * 1024, corner.y + bz * 1024};
            const bool below = call.belowQuestStage[size_t(bz * 3 + bx)];
            if (bx == 1 && bz == 1) {
                state.bigChunks.insert(state.bigChunks.begin(), std::move(big));
                takesStructures.insert(takesStructures.begin(), below);
            } else {
                state.bigChunks.push_back(std::move(big));
                takesStructures.push_back(below);
            }
        }
    for (size_t i = 0; i < state.structureBigChunks.size(); ++i)
        state.structureBigChunks[i] = takesStructures[i];
    CollectTerrainObjects(*quest, area, call.memory, state.terrainObjects);
    QuestGenerationHub_t& at = state.hubs.emplace_back();
    at.hub = call.hub;
    at.position = call.hub->position;

    // The parts of the quests around that later quests continue, and of the chain's earlier
    // quests with the structures they placed.
    // Never those of an earlier instance of this quest's own definition: its own parts (the
    // start its ending returns to) are the ones it places itself.
    if (tables.nearbyQuests)
        AddNearbyQuestParts(*tables.nearbyQuests,
                            [own = quest->id](uint64_t generatedId) -> std::optional<uint64_t> {
                                const std::optional<GeneratedQuest> found =
                                    Host<PlanetQuestTables>::Get().GetGeneratedQuest(generatedId);
                                if (!found || found->questId == own)
                                    return std::nullopt;
                                return found->questId;
                            },
                            state.partRegistry);
    QuestGenerationAttempt_t attempt(state);
    if (call.chain && call.chain->records)
        for (const QuestGenerationRecord_t& earlier : *call.chain->records)
            if (earlier.generated && earlier.questId != quest->id) {
                for (const auto& [key, entry] : earlier.generated->parts)
                    state.partRegistry.try_emplace(key, entry);
                for (const auto& [questId, placed] : earlier.generated->structures) {
                    std::vector<QuestPlacedStructure_t>& list = attempt.generatedStructures[questId];
                    list.insert(list.end(), placed.begin(), placed.end());
                }
            }
    // The starts and objectives that take these structures ask their kinds for spawn points.
    if (call.memory)
        for (const auto& [questId, placed] : attempt.generatedStructures)
            for (const QuestPlacedStructure_t& structure : placed)
                if (!state.terrainObjects.contains(structure.record.objectId))
                    if (const TerrainObject* object = TerrainObjectGenerator::FindForThread(*call.memory, structure.record.objectId))
                        state.terrainObjects[structure.record.objectId] = object;
    // The hub's spawn points and objects: those of the records it names.
    std::vector<QuestHubObject_t> hubObjects;
    if (!tables.objects.empty()) {
        const auto objectOf = [&hubObjects, &tables](const TerrainObjectGenerateInfo& record, uint64_t index, uint8_t list) {
            size_t category = 0;
            for (size_t c = 0; c < tables.objects.size(); ++c)
                if (index < tables.objects[c].size() && &tables.objects[c][index] == &record)
                    category = c;
            hubObjects.push_back({record.position, record.position + record.size, HubObjectKey(category, index, list)});
        };
        call.hub->ForEachRecord(tables.objects, {}, QuestHubRecordVisitor_t(objectOf));
    }
    if (!tables.objects.empty() && call.memory) {
        QueueThreadMemory_t& memory = *call.memory;
        QuestHubStructureCollector_t collect(
            [&memory](uint64_t id) { return TerrainObjectGenerator::FindForThread(memory, id); },
            attempt.hubSpawnPoints[0], &heights, call.hub->GetPosition());
        call.hub->ForEachRecord(tables.objects, {}, QuestHubRecordVisitor_t(collect));
    }
    attempt.quest = quest;
    attempt.lookup = lookup_;
    attempt.currentHub = 0;
    const QuestStart* start = FindStart(*quest, *call.candidate);
    attempt.start.start = start;
    attempt.start.referencedId = call.candidate->questPart ? call.candidate->questPart->value : 0;
    if (const auto* pre = dynamic_cast<const QuestStartFromPreQuest*>(start))
        attempt.start.referencedId = pre->preQuestId;
    else if (start && start->speciesId != 0)
        attempt.start.referencedId = start->speciesId;
    // A start in the hub's structures stands at the places the hub offered it.
    for (const QuestHubSpawnSlot_t& slot : call.candidate->spawnSlots) {
        const VECTOR3<int64_t> at{call.hub->position.x + slot.position[0], call.hub->position.y + slot.position[1],
                                  call.hub->position.z + slot.position[2]};
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(origin, {at.x, at.z});
        QuestSpawnPoint_t& point = attempt.start.spawns.emplace_back();
        point.x = uint16_t(d.x);
        point.y = uint16_t(std::max<int64_t>(at.y, 0));
        point.z = uint16_t(d.y);
        point.sizeX = uint16_t(slot.size[0]);
        point.sizeY = uint16_t(slot.size[1]);
        point.sizeZ = uint16_t(slot.size[2]);
        point.flag = slot.flags;
        point.value = slot.value;
        if (start) {
            point.faction = start->factionId;
            point.ai = start->aiId;
            point.levelOffset = uint8_t(start->levelOffset);
        }
    }
    attempt.start.usableSpawns = attempt.start.spawns.size();
    // An open-world start NPC stands in the hub's own area: that of the ground the hub stands on
    // (the surface's or a landscape's, whichever tile lies nearest the hub's height).
    const QuestTile_t* hubTile = nullptr;
    int64_t nearest = INT64_MAX;
    const auto consider = [&](const QuestTileGrid_t& grid) {
        const QuestTile_t* tile = const_cast<QuestTileGrid_t&>(grid).Tile(hub.x / kCell, hub.y / kCell);
        if (!tile || tile->biomeKey == 0)
            return;
        const int64_t away = std::abs(int64_t(tile->minHeight) - call.hub->position.y);
        if (away < nearest)
            nearest = away, hubTile = tile;
    };
    consider(surface);
    for (const QuestTileGrid_t& grid : tables.landscapes)
        consider(grid);
    if (hubTile)
        attempt.start.requiredArea = QuestAreaIdOf(reinterpret_cast<const BiomeIdentifier*>(hubTile->biomeKey));
    const bool generated = GenerateQuestInBigChunk(attempt);
    *call.random = state.engine;
    if (call.retry)
        *call.retry = attempt.retry;
    if (!generated)
        return false;
    // The quest stands: its parts become the record's entities and its boxes the trial grid's.
    std::set<uint64_t> describedObjects;
    for (const GeneratedQuestPart_t& part : state.parts)
        if (!part.data.spawns.empty())
            call.record->entities.push_back(EntityOfQuestPart(part, hubObjects, describedObjects));
    call.record->scenarios = std::move(attempt.scenarios);
    // What the quest's structures place: every element of each, as it stands.
    call.record->structures = state.bigChunks.front().objects;
    call.record->generated = std::make_shared<const QuestGeneratedParts_t>(GeneratedPartsOf(state, attempt, corner));
    for (const auto& [key, entry] : call.record->generated->parts)
        call.record->placedElements.insert({key.kind, key.index});
    PlacementGrid_t::MergeIntoParent(&layer, call.trial.grid);
    return true;
}

void AddNearbyQuestParts(const NearbyQuestElements_t& nearby,
                         const std::function<std::optional<uint64_t>(uint64_t)>& definitionOf,
                         std::map<QuestPartKey_t, PartRegistryEntry_t>& registry) {
    for (const auto& [key, element] : nearby) {
        const std::optional<uint64_t> questId = definitionOf(key.questId);
        if (!questId)
            continue;
        PartRegistryEntry_t entry;
        entry.source.kind = key.kind;
        entry.source.index = key.index;
        entry.source.questId = *questId;
        entry.source.ids = {key.questId};
        entry.source.sourceType = 0;
        entry.part.entity = element;
        PlanetTerrainQuestSpawnDesc_t& data = entry.part.data;
        data.ids = {key.questId};
        data.sourceType = 0;
        // The element's box stands for its NPC: a later quest that continues it finds it there.
        if (element.position.x >= 0) {
            QuestSpawnRecord_t& spawn = data.spawns.emplace_back();
            spawn.description = InitQuestEntity(QuestSpawnDescription_t::kNpcKind, 0);
            spawn.position = element.position;
            spawn.size = element.size;
        }
        data.needed = data.maximum = data.spawns.size();
        data.isStart = key.kind == uint8_t(EQuestPartKind::Start);
        data.isEnd = key.kind == uint8_t(EQuestPartKind::End);
        data.isObjective = key.kind == uint8_t(EQuestPartKind::Objective);
        data.isEntity = key.kind == uint8_t(EQuestPartKind::Entity);
        registry.try_emplace(QuestPartKey_t{key.kind, key.index, *questId}, std::move(entry));
    }
}

QuestGeneratedParts_t GeneratedPartsOf(const QuestGenerationState_t& state, const QuestGenerationAttempt_t& attempt,
                                       VECTOR2<int64_t> blockCorner) {
    QuestGeneratedParts_t out;
    for (const auto& [key, index] : state.ownPartIndex)
        if (index.second < state.parts.size())
            out.parts.try_emplace(QuestPartKey_t{key.kind, key.index, state.questId},
                                  PartRegistryEntry_t{index.first, state.parts[index.second]});
    for (const auto& [questId, byPart] : attempt.structures)
        for (const auto& [part, structures] : byPart)
            for (const QuestPartStructure_t& structure : structures) {
                if (structure.elements.empty())
                    continue;
                QuestPlacedStructure_t& placed = out.structures[questId].emplace_back();
                placed.record = structure.elements.front();
                placed.areaId = structure.areaId;
                const Terrain* terrain = state.terrain;
                const VECTOR2<int64_t> d =
                    terrain ? terrain->GetCellDifference2D(blockCorner, {placed.record.position.x, placed.record.position.z})
                            : VECTOR2<int64_t>{placed.record.position.x - blockCorner.x,
                                               placed.record.position.z - blockCorner.y};
                placed.origin = {blockCorner.x + std::clamp<int64_t>(d.x / 1024, 0, 2) * 1024,
                                 blockCorner.y + std::clamp<int64_t>(d.y / 1024, 0, 2) * 1024};
                placed.object = {uint16_t(placed.record.objectId), 0xFF};
            }
    return out;
}

namespace {
HubQuestGenerator& Generator() {
    static HubQuestGenerator generator;
    return generator;
}
} // namespace

void InstallQuestGeneration() { QuestGenerationSeam::Install(&Generator()); }

void UninstallQuestGeneration() { QuestGenerationSeam::Install(nullptr); }
