#include "game/quests/generation/HubQuestGenerator.h"

#include <algorithm>
#include <memory>

#include "game/quests/Quest.h"
#include "game/quests/QuestEnd.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestParts.h"
#include "game/quests/ScenarioObjective.h"
#include "game/quests/generation/ObjectivePlacement.h"
#include "game/quests/generation/QuestGenerationDriver.h"
#include "game/quests/generation/QuestPartGenerators.h"
#include "terrain/Terrain.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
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

/// The generation record's entity of one part with placed spawns.
QuestGenerationEntity_t EntityOf(const GeneratedQuestPart_t& part) {
    QuestGenerationEntity_t entity;
    entity.number = uint16_t(part.entity.objective);
    entity.flagWord = part.entity.flags;
    entity.hubValues = {1, 1, ~uint64_t(0)};
    for (const QuestSpawnRecord_t& spawn : part.data.spawns) {
        const bool model = spawn.description.IsModel();
        QuestEntityPlacement_t& placement = entity.placements.emplace_back();
        placement.position = spawn.position;
        placement.extent = {spawn.size.x, spawn.size.y, spawn.size.z};
        placement.reference = model ? 0 : 1;
        placement.flags = model ? 0x10 : 0;
        placement.contentId = model && spawn.description.itemId != 0 ? spawn.description.itemId : spawn.description.entityId;
    }
    return entity;
}

} // namespace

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
    QuestAreaGrid_t area;
    area.rowLength = uint16_t(kAreaSide / kCell);
    area.origin = origin;
    area.cellSize = kCell;
    area.heights = &heights;
    auto& surface = const_cast<QuestTileGrid_t&>(*tables.surface);
    for (int64_t cx = 0; cx < kAreaSide / kCell; ++cx)
        for (int64_t cz = 0; cz < kAreaSide / kCell; ++cz) {
            QuestAreaCell_t cell;
            if (const QuestTile_t* tile = surface.Tile((low.x / kCell) + cx, (low.y / kCell) + cz)) {
                cell.firstLevel = tile->minHeight;
                cell.secondLevel = tile->maxHeight;
                cell.areaId = tile->biomeKey == 0 ? 0 : QuestAreaIdOf(reinterpret_cast<const BiomeIdentifier*>(tile->biomeKey));
                if (tile->levels)
                    cell.levels = *tile->levels;
            }
            area.cells.push_back(std::move(cell));
        }
    area.cache.resize(area.cells.size());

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
    for (int64_t bz = 0; bz < 3; ++bz)
        for (int64_t bx = 0; bx < 3; ++bx) {
            QuestBigChunk_t big;
            big.origin = {corner.x + bx * 1024, corner.y + bz * 1024};
            if (bx == 1 && bz == 1)
                state.bigChunks.insert(state.bigChunks.begin(), std::move(big));
            else
                state.bigChunks.push_back(std::move(big));
        }
    CollectTerrainObjects(*quest, area, call.memory, state.terrainObjects);
    QuestGenerationHub_t& at = state.hubs.emplace_back();
    at.hub = call.hub;
    at.position = call.hub->position;

    QuestGenerationAttempt_t attempt(state);
    // The hub's spawn points: those of the objects its records name.
    if (!tables.objects.empty() && call.memory) {
        QueueThreadMemory_t& memory = *call.memory;
        QuestHubStructureCollector_t collect(
            [&memory](uint64_t id) { return TerrainObjectGenerator::FindForThread(memory, id); },
            attempt.hubSpawnPoints[0], &heights);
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
    // An open-world start NPC stands in the hub's own area.
    const QuestTile_t* hubTile = surface.Tile(hub.x / kCell, hub.y / kCell);
    if (hubTile && hubTile->biomeKey != 0)
        attempt.start.requiredArea = QuestAreaIdOf(reinterpret_cast<const BiomeIdentifier*>(hubTile->biomeKey));
    const bool generated = GenerateQuestInBigChunk(attempt);
    *call.random = state.engine;
    if (call.retry)
        *call.retry = attempt.retry;
    if (!generated)
        return false;
    // The quest stands: its parts become the record's entities and its boxes the trial grid's.
    for (const GeneratedQuestPart_t& part : state.parts)
        if (!part.data.spawns.empty())
            call.record->entities.push_back(EntityOf(part));
    call.record->scenarios = std::move(attempt.scenarios);
    PlacementGrid_t::MergeIntoParent(&layer, call.trial.grid);
    return true;
}

namespace {
HubQuestGenerator& Generator() {
    static HubQuestGenerator generator;
    return generator;
}
} // namespace

void InstallQuestGeneration() { QuestGenerationSeam::Install(&Generator()); }

void UninstallQuestGeneration() { QuestGenerationSeam::Install(nullptr); }
