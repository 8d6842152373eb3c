// NPC endings: a copy of one of the NPCs an ending may be turned in at, standing at its quest
// hub or on a free, level spot of a quest-area cell; and the entities that hub spawn candidates
// carry.
#include <algorithm>
#include <random>
#include <string>

#include "core/RandomChoice.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestPartGenerators.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"

// Returns an untouched choice, without using the engine, when the area has no copies. The caller
// recognises that case by a species id of 0.
QuestNpcCopyChoice_t PickNpcCopy(const std::map<uint64_t, std::vector<QuestNpcCopyRecord_t>>& copies, uint64_t areaId,
                                 std::mt19937_64& engine) {
    QuestNpcCopyChoice_t choice;
    const auto list = copies.find(areaId);
    if (list == copies.end() || list->second.empty())
        return choice;
    // Both bounds are inclusive: three records give an index from 0 to 2. The empty list must be
    // turned away above, because size() - 1 would wrap around for it.
    std::uniform_int_distribution<size_t> pick(0, list->second.size() - 1);
    choice.index = pick(engine);
    const QuestNpcCopyRecord_t& record = list->second[choice.index];
    choice.mask = record.mask;
    choice.variation = record.variation;
    choice.values = {record.values[0], record.values[1], record.extra};
    choice.flags = 0x40024;
    choice.speciesId = record.speciesId;
    return choice;
}

namespace {

/// The drawn variation merged into the copy's fixed bits.
std::array<uint64_t, 2> CopyVariation(const QuestEntityLookup_t& lookup, uint64_t species, XOrShift_RNG_64& rng,
                                      const QuestNpcCopyChoice_t& copy) {
    // The generator moves on with each call, so the number and order of calls decide the looks
    // that later spawns get. The merge works on local copies of the bits and mask, and the choice
    // itself stays as it was.
    const std::array<uint64_t, 2> drawn = lookup.RandomVariation(species, rng);
    std::array<uint64_t, 2> fixed = copy.variation, mask = copy.mask;
    MergeModelVariation(drawn, fixed, mask);
    return fixed;
}

/// The copies an ending may be turned in at, for every area of the state's quest areas.
std::map<uint64_t, std::vector<QuestNpcCopyRecord_t>> EndingCopies(const QuestGenerationState_t& state,
                                                                    const QuestEndNpc& end) {
    std::vector<QuestNpcCopyRecord_t> records;
    std::vector<uint64_t> ids;
    for (const auto& [id, candidate] : end.npcs)
        ids.push_back(id);
    // Sorting makes the index drawn by PickNpcCopy mean the same NPC on every run with the same
    // engine state.
    std::sort(ids.begin(), ids.end()); // the unordered map's order is not the world's
    for (const uint64_t id : ids) {
        QuestNpcCopyRecord_t record;
        record.speciesId = end.npcs.at(id).speciesId;
        records.push_back(record);
    }
    std::map<uint64_t, std::vector<QuestNpcCopyRecord_t>> copies;
    // Each area id present in the cells gets the same full list, so the choice of NPC does not
    // depend on the area. Id 0 gets none, in line with the search in GenerateNpcEnding, which
    // passes over area 0.
    for (const QuestAreaGrid_t* area : state.areas)
        if (area)
            for (const QuestAreaCell_t& cell : area->cells)
                if (cell.areaId != 0 && !copies.contains(cell.areaId))
                    copies[cell.areaId] = records;
    return copies;
}

} // namespace

// Tests one cell as the ending's place. The cheap tests run first, then the remembered verdict,
// then the scan of the ground, then the distances. Only when all of them pass are the cell's
// levels and the placement grid changed, and the results are left in the members entity and data,
// which the caller reads after the search.
bool QuestNpcEndingPlacement_t::operator()(uint64_t, uint32_t cell, bool& stop, QuestPlacementClaim_t,
                                           QuestAreaGrid_t& area) {
    QuestGenerationAttempt_t& attempt = stage_.attempt;
    QuestGenerationState_t& state = attempt.state;
    // The cell number packs x in the low 16 bits and z above them: 0x00020005 is cell x 5, z 2.
    const uint16_t cx = uint16_t(cell & 0xFFFF), cz = uint16_t(cell >> 16);
    QuestAreaCell_t* here = area.Cell(cx, cz);
    if (!here || !state.grid || !area.heights)
        return false;
    // 1. The copy and its model.
    const QuestNpcCopyChoice_t copy = PickNpcCopy(copies_, here->areaId, state.engine);
    const QuestEntityModel_t species = EntityLookupOf(attempt).Species(copy.speciesId);
    if (copy.speciesId == 0 || species.found != EQuestEntityFound::Found)
        return false;
    // 2.
    const std::array<uint64_t, 2> variation = CopyVariation(EntityLookupOf(attempt), copy.speciesId, attempt.variations, copy);
    // 3. The footprint must lie inside the area's ground.
    const VECTOR3<int64_t> box = species.box;
    const int64_t c = area.cellSize;
    // The upper limit of 0xFF exists because the cache key below stores each side of the box in
    // one byte; a larger box would share a key with a smaller one.
    if (box.x <= 0 || box.z <= 0 || box.x > 0xFF || box.y > 0xFF || box.z > 0xFF)
        return false;
    // The number of cells per side that holds the box from any start within the first cell. With
    // cells of 8 units, a side of 9 gives (9 + 6) / 8 + 1 = 2 cells, since 7 + 9 = 16 units; a
    // side of 10 gives 3, since 7 + 10 = 17. The height map must cover one cell more than that.
    const int64_t t = (std::max(box.x, box.z) + c - 2) / c + 1;
    const VECTOR2<int64_t> corner{area.origin.x + int64_t(cx) * c, area.origin.y + int64_t(cz) * c};
    if (!area.heights->ContainsArea(corner.x, corner.y, (t + 1) * c, (t + 1) * c))
        return false;
    // 4. The cell's verdict, remembered under the box size and the ending.
    QuestPlacementCacheKey_t key;
    key.boxSize = {uint8_t(box.x), uint8_t(box.y), uint8_t(box.z)};
    key.reference = state.generatedId;
    key.areaValue = here->areaId;
    QuestPlacementCacheEntry_t* entry = GetOrAddCellRegistryEntry(area, {cx, cz}, key);
    if (!entry || entry->state == QuestPlacementCacheEntry_t::Rejected)
        return false;
    const uint16_t marker = stage_.end.GetTargetMarker();
    // The levels needed run from one above the cell's first level to the second level plus the box
    // height. With levels 100 and 103 and a box 20 high, that is 101 to 123. The sum is kept in 64
    // bits so that a top beyond 16 bits is caught before the cast.
    const uint64_t top = uint64_t(here->secondLevel) + uint64_t(box.y);
    // This test also runs for a cell accepted earlier, because other parts may have marked its
    // levels since then. A refusal is final for this key: the entry becomes rejected and later
    // visits return at once.
    if (top > 0xFFFF ||
        !here->levels.AcceptsRange(stage_.ids, {}, marker, uint16_t(here->firstLevel + 1), uint16_t(top))) {
        entry->state = QuestPlacementCacheEntry_t::Rejected;
        return false;
    }
    // Only an untested cell is scanned. The verdict and the position found stay in the entry, so a
    // later visit with the same box, ending and area goes straight on to the distances.
    if (entry->state == QuestPlacementCacheEntry_t::Untested) {
        const HeightMap& heights = *area.heights;
        const auto sample = [&](int64_t x, int64_t z) { return QuestGroundColumn_t{heights.GetHeight(x, z), false, false}; };
        bool found = false;
        // The corner of the box moves over all offsets at which it still fits into the t cells, z
        // fastest. With t = 2, cells of 8 units and a box 3 wide, n runs from 0 to 13. The first
        // spot that is level and free ends both loops.
        for (int64_t n = 0; !found && n <= t * c - box.x; ++n)
            for (int64_t i = 0; !found && i <= t * c - box.z; ++i) {
                const int64_t x = corner.x + n, z = corner.y + i;
                // With x = 126 and a box 4 wide, the box covers 126 to 129; 126 / 128 is 0 and 129
                // / 128 is 1, so the spot is skipped.
                if (x / 128 != (x + box.x - 1) / 128 || z / 128 != (z + box.z - 1) / 128)
                    continue; // a box across a chunk border
                uint16_t ground = 0, step = 0;
                if (!CheckGroundFlatness(area.origin, uint16_t(c), box, {cx, cz}, n, i, QuestGroundSampler_t(sample), 0,
                                         ground, step))
                    continue;
                const VECTOR3<int64_t> at{x, int64_t(ground), z};
                if (state.grid->Intersects(at, {box.x, box.y, box.z}, ~uint64_t(0), {}))
                    continue;
                entry->positions.push_back(at);
                found = true;
            }
        entry->state = found ? QuestPlacementCacheEntry_t::Accepted : QuestPlacementCacheEntry_t::Rejected;
        if (!found)
            return false;
    }
    // 5. The distance requirements of the ending.
    entity = {};
    // The record covers the whole cell, not the box of the NPC. The height 0xFFFF and the size 0
    // are starting values for the minimum and maximum taken further down, so the distance check
    // still sees them as they are here.
    entity.position = {corner.x, 0xFFFF, corner.y};
    entity.size = {uint32_t(c), 0, uint32_t(c)};
    entity.value = copy.speciesId;
    entity.objective = stage_.index;
    SetEntityFlags(entity, 0x10002);
    if (!CheckDistanceRequirements(state, uint8_t(EQuestPartKind::End), stage_.index, stage_.end.distances,
                                   entity.position, {c, 0, c}, &stop))
        return false;
    // 6. and 7.
    data = NewQuestSpawnDesc(stage_.ids, state.serialCounter);
    data.isEnd = true;
    data.needed = data.maximum = 1;
    entity.position.y = std::min<int64_t>(entity.position.y, here->firstLevel);
    entity.size.y = std::max<uint32_t>(entity.size.y, here->secondLevel);
    QuestAreaCell_t* touched = RegisterTouchedCell(area, {cx, cz});
    for (LevelRange_t* range : touched->levels.GetOrAdd(uint16_t(here->firstLevel + 1), uint16_t(top))) {
        // The id with all bits set marks the range as a whole, while every other id gets the
        // marker under its own key. Markers are added with OR, so those of other parts in the same
        // range stay.
        for (const uint64_t id : stage_.ids) {
            if (id == ~uint64_t(0))
                range->flags |= marker;
            else
                range->keys[id] |= marker;
        }
        range->min = std::min<uint16_t>(range->min, uint16_t(here->firstLevel + 1));
        range->max = std::max<uint16_t>(range->max, uint16_t(top));
    }
    // 8. The spawn at every free position of the cell.
    QuestSpawnDescription_t description = InitQuestEntity(QuestSpawnDescription_t::kNpcKind, copy.speciesId);
    description.flags = 0x40024 | 0x20;
    description.faction = copy.speciesId;
    description.aiId = copy.values[1];
    // The spawn and the entity record get the same two variation words, so both describe one look.
    SetSpawnVariation(description, variation, {~uint64_t(0), ~uint64_t(0)});
    SetEntityModelVariation(entity, variation[0], variation[1]);
    for (const VECTOR3<int64_t>& at : entry->positions) {
        QuestSpawnRecord_t& record = data.spawns.emplace_back();
        record.description = description;
        record.size = {uint32_t(box.x), uint32_t(box.y), uint32_t(box.z)};
        record.position = at;
        state.grid->Add(at, box, 1040, stage_.ids);
    }
    // 9.
    entity.size.y = std::max<uint32_t>(entity.size.y, uint32_t(box.y));
    entity.position.y += 1;
    return true;
}

// Tries the hubs first and falls back to the quest areas when none of them can take the NPC, so an
// unsuitable hub is no failure. The ending fails only when the search of the areas finds no cell
// either.
bool GenerateNpcEnding(QuestEndingStageContext_t& stage) {
    const auto* end = dynamic_cast<const QuestEndNpc*>(&stage.end);
    QuestGenerationAttempt_t& attempt = stage.attempt;
    QuestGenerationState_t& state = attempt.state;
    if (!end || !state.grid)
        return false;
    // At a hub whose description the ending names: the named NPC stands by the hub.
    std::vector<std::pair<size_t, std::string>> hubs;
    // A hub with several matching names is listed once per name, so each name gets a try of its
    // own and such a hub is more likely to be drawn first.
    for (const auto& [hub, names] : attempt.hubAssignments)
        for (const auto& [name, hubState] : names)
            if (end->HasNamedEntity(name))
                hubs.push_back({hub, name});
    // Every rejected entry leads back here, so the loop relies on the draw taking its element out
    // of the list.
    while (!hubs.empty()) {
        const auto [hub, name] = GetRandomElementFromVector(hubs, state.engine);
        if (hub >= state.hubs.size())
            continue;
        const QuestGenerationHub_t& at = state.hubs[hub];
        QuestHubRecords_t records;
        // Turns the hub's table of objects and their names around into a table of names and their
        // objects. An object with two names is listed under both, whatever its role.
        for (const auto& [roles, objects] : at.objects.npcNames)
            for (const auto& [object, entityNames] : objects)
                for (const std::string& entityName : entityNames)
                    records[entityName].push_back(object.first);
        const QuestEndPick_t pick = end->PickNamedEntity(records, name, state.engine);
        if (pick.records.empty())
            continue;
        const QuestEntityModel_t species = EntityLookupOf(attempt).Species(pick.candidate.speciesId);
        if (species.found != EQuestEntityFound::Found)
            continue;
        const VECTOR3<int64_t> box = species.box;
        const VECTOR3<int64_t> position = at.position;
        // The NPC stands at the hub's own position, so there is one spot to test per draw. No stop
        // flag is passed because no search is running that could be stopped.
        if (state.grid->Intersects(position, box, 1040, stage.idsB) ||
            !CheckDistanceRequirements(state, uint8_t(EQuestPartKind::End), stage.index, end->distances, position, box,
                                       nullptr))
            continue;
        GeneratedQuest::QuestObjective_t entity;
        SetEntityFlags(entity, 0x40024);
        entity.objective = stage.index;
        entity.position = position;
        entity.size = {uint32_t(box.x), uint32_t(box.y), uint32_t(box.z)};
        entity.value = pick.candidate.speciesId;
        QuestNpcCopyChoice_t none;
        const std::array<uint64_t, 2> variation =
            CopyVariation(EntityLookupOf(attempt), pick.candidate.speciesId, attempt.variations, none);
        SetEntityModelVariation(entity, variation[0], variation[1]);
        PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(stage.ids, state.serialCounter);
        data.isEnd = true;
        data.needed = data.maximum = 1;
        QuestSpawnRecord_t& record = data.spawns.emplace_back();
        record.description = InitQuestEntity(QuestSpawnDescription_t::kNpcKind, pick.candidate.speciesId);
        record.description.flags = 0x40024;
        record.description.faction = pick.candidate.speciesId;
        // The NPC stands with the look its record took.
        SetSpawnVariation(record.description, variation, {~uint64_t(0), ~uint64_t(0)});
        record.size = {uint32_t(box.x), uint32_t(box.y), uint32_t(box.z)};
        record.position = position;
        state.grid->Add(position, box, 1040, stage.ids);
        // RegisterLastPart is given no part and works on the last one added, so nothing may add a
        // part between these two calls.
        AddGeneratedPart(state, entity, data);
        RegisterLastPart(state, state.ownPartIndex, true);
        return true;
    }
    // No hub: a free, level spot in the quest area.
    QuestNpcEndingPlacement_t placement(stage, EndingCopies(state, *end));
    const bool placed = SearchQuestPlacement(
        state, [end](uint64_t area) { return area != 0; },
        [end](uint64_t, uint64_t) { return uint16_t(end->GetTargetMarker()); }, end->distances,
        [&](uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area) {
            return placement(seed, cell, stop, claim, area);
        },
        stage.ids, stage.idsB, false);
    if (!placed)
        return false;
    AddGeneratedPart(state, placement.entity, placement.data);
    RegisterLastPart(state, state.ownPartIndex, true);
    return true;
}

// PlaceHubEntityParts subtracts this origin from hub positions and PlaceSpawnGroupEntity adds it
// back, so both must use the same one. With the origin at x 1000, position 1040 travels as 40.
VECTOR2<int64_t> QuestAreaOriginOf(const QuestGenerationState_t& state) {
    return state.areas.empty() || !state.areas.front() ? state.gridOrigin : state.areas.front()->origin;
}

// Adds one candidate to the part filed under the id and list number. The part is created before
// the candidate is tested, so it can stay without spawns when every candidate is refused;
// PlaceHubEntityParts passes over such parts.
void PlaceSpawnGroupEntity(QuestObjectiveStageContext_t& stage, QuestHubEntityParts_t& parts,
                           const QuestHubEntityCandidate_t& candidate, bool models, uint16_t id, uint8_t list) {
    QuestGenerationState_t& state = stage.attempt.state;
    auto entry = parts.find({id, list});
    if (entry == parts.end()) {
        QuestHubEntityPart_t part;
        part.data = NewQuestSpawnDesc(stage.idsA, state.serialCounter);
        entry = parts.emplace(std::pair<uint16_t, uint8_t>{id, list}, std::move(part)).first;
    }
    const VECTOR2<int64_t> origin = QuestAreaOriginOf(state);
    const VECTOR3<int64_t> position{origin.x + candidate.x, candidate.y, origin.y + candidate.z};
    const VECTOR3<int64_t> size{candidate.sizeX, candidate.sizeY, candidate.sizeZ};
    const bool secondary = (stage.objective.flags & ObjectiveEntity) != 0;
    const uint8_t kind = uint8_t(secondary ? EQuestPartKind::Entity : EQuestPartKind::Objective);
    QuestSpawnRecord_t record;
    // With models, the item must be known and its room free in the grid. Without them, only the
    // distances are tested, and the record gets an empty description with the first of the stage's
    // ids as its faction, or 0 if there is none.
    if (models) {
        if (EntityLookupOf(stage.attempt).ModelItem(candidate.itemId).found != EQuestEntityFound::Found || !state.grid ||
            state.grid->Intersects(position, size, 8, {}))
            return;
        if (!CheckDistanceRequirements(state, kind, uint16_t(stage.objective.index), stage.objective.distances, position,
                                       size, nullptr))
            return;
        record.description = InitQuestEntity(candidate.itemId);
        record.description.kind = candidate.kind;
        record.description.flags = candidate.flags | 0x20;
        record.description.faction = candidate.faction;
        record.description.aiId = candidate.aiId;
        record.description.levelOffset = candidate.levelOffset;
        record.description.variationBits = candidate.variation;
        record.description.variationMask = candidate.variationMask;
        record.description.extra = {candidate.locating[0], candidate.locating[1], candidate.locating[2]};
        record.description.itemId = candidate.itemId;
    } else {
        if (!CheckDistanceRequirements(state, kind, uint16_t(stage.objective.index), stage.objective.distances, position,
                                       size, nullptr))
            return;
        record.description = InitQuestEntity(0, 0);
        record.description.faction = stage.idsA.empty() ? 0 : *stage.idsA.begin();
    }
    record.size = {uint32_t(size.x), uint32_t(size.y), uint32_t(size.z)};
    record.position = position;
    QuestHubEntityPart_t& part = entry->second;
    part.data.spawns.push_back(std::move(record));
    // Both corners are inclusive: a spawn at x 10 with size 4 reaches 13. The caller adds 1 again
    // when it turns the corners into a size.
    part.low = {std::min(part.low.x, position.x), std::min(part.low.y, position.y), std::min(part.low.z, position.z)};
    part.high = {std::max(part.high.x, position.x + size.x - 1), std::max(part.high.y, position.y + size.y - 1),
                 std::max(part.high.z, position.z + size.z - 1)};
    // A key of all bits set and 0 means that the candidate belongs to no hub. Otherwise the hub is
    // recorded as used by each generated instance of this attempt.
    if (candidate.hubKey != std::pair<uint64_t, uint64_t>{~uint64_t(0), 0})
        for (const uint64_t generated : stage.attempt.state.instanceIds)
            stage.attempt.hubRegistry[candidate.hubKey].insert(generated);
}
