// The hub picks and structure spawn requests of the item-drop, model and location objectives
// and the structure spawn requests of the NPC kinds: what quest generation places for them at a
// hub's spawn points or inside a structure.
#include <bit>
#include <cstring>

#include "core/RandomChoice.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "rules/Ability.h"
#include "world/npcs/definitions/Species.h"

namespace QuestHubPicks {

/// The chance an NPC entry drops the item with: the chance of its first drop (the "DropChance"
/// attribute reads as one drop of count 1), 1 without drops.
double DropChanceOf(const std::vector<QuestNpcDrop_t>& drops) { return drops.empty() ? 1.0 : drops.front().chance; }

/// The common walk: draws alternatives of `name`'s list until one reaches `needed` distinct
/// spawn points. `append(entry, point, out)` adds the entry's candidates for one spawn point of
/// the types `typesOf(entry)` names.
template <class Entry, class Types, class Make>
QuestHubPick_t Pick(const QuestEntriesByHub_t<Entry>& table, const QuestHubSpawnPoints_t& candidates,
                    const std::string& name, std::mt19937_64& engine, uint64_t needed, uint64_t maximum, Types typesOf,
                    Make make) {
    // A name can be missing from the table or stand there without a list. Both give the empty
    // pick, with no candidates and both counts 0, so a caller needs no separate check before it
    // asks.
    const auto found = table.find(name);
    if (found == table.end() || !found->second)
        return {};
    // Each hub name keeps one list of entries: it is the name's one alternative.
    std::vector<const std::vector<Entry>*> alternatives{&*found->second};
    // The loop relies on the draw taking the returned element out of the vector: a list that falls
    // short of `needed` must leave `alternatives` empty, or it would be drawn again without end.
    while (!alternatives.empty()) {
        const std::vector<Entry>* alternative = GetRandomElementFromVector(alternatives, engine);
        QuestHubPick_t pick;
        // Spawn points are told apart by their address inside `candidates`, so a point reached
        // through two entries, or through two types of one entry, counts once although it yields
        // several candidates. Example: with `needed` 3 and two entries naming the same type of 2
        // points, there are 4 candidates but 2 distinct points, and the pick fails.
        std::set<const QuestHubSpawnPoint_t*> distinct;
        for (const Entry& entry : *alternative)
            for (const auto& [type, all] : typesOf(entry)) {
                const auto points = candidates.find(type);
                // A type the hub has no points for is passed over, not treated as a failure, since
                // the other types may still reach `needed`.
                if (points == candidates.end())
                    continue;
                for (const QuestHubSpawnPoint_t& point : points->second) {
                    QuestHubSpawnCandidate_t candidate = make(entry, all, point);
                    // The point is stored after `make` has run, so anything `make` writes into
                    // `candidate.point` is lost. `make` may read its `point` argument but cannot
                    // change what is placed there.
                    candidate.point = point;
                    pick.candidates.push_back(std::move(candidate));
                    distinct.insert(&point);
                }
            }
        // Only the lower bound is tested here. A pick may hold more candidates than `maximum`,
        // which is passed on for whoever chooses among them, and a `needed` of 0 accepts even a
        // list that matched no point.
        if (distinct.size() >= needed) {
            pick.needed = needed;
            pick.maximum = maximum;
            return pick;
        }
    }
    // A list that fell short is dropped whole: the caller gets the empty pick and not the
    // candidates found so far.
    return {};
}

// Flattens the entry's spawns into the (type, all) pairs that Pick walks. A type listed twice
// stays twice, which doubles its candidates but not its distinct points. The list is returned by
// value, and the range loop in Pick keeps it alive while it runs.
std::vector<std::pair<std::string, bool>> ModelTypes(const QuestObjectiveItemModelBase::HubModelDesc_t& entry) {
    std::vector<std::pair<std::string, bool>> types;
    for (const auto& spawn : entry.spawns)
        types.emplace_back(spawn.type, spawn.all);
    return types;
}

// Location types carry no "all" flag of their own, so each is paired with false to give the shape
// Pick expects.
std::vector<std::pair<std::string, bool>> LocationTypes(const QuestObjectiveLocationBase::HubLocation_t& entry) {
    std::vector<std::pair<std::string, bool>> types;
    for (const std::string& type : entry.locationTypes)
        types.emplace_back(type, false);
    return types;
}

uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

/// The hub pick of the kill, confront, interact and talk kinds: every NPC of the drawn group at
/// every spawn point of its kinds. `fromPoint`: an NPC without a species takes the spawn point's
/// own, its variation names bound to that species' slots (the talk kind).
QuestHubPick_t PickHubNpcs(const QuestEntriesByHub_t<QuestObjective::HubNpcDesc_t>& table,
                           const QuestHubSpawnPoints_t& candidates, const std::string& name, std::mt19937_64& engine,
                           uint16_t n, bool fromPoint) {
    using Desc = QuestObjective::HubNpcDesc_t;
    // The upper count is half as much again as the needed one, rounded down: 5 gives 7, 4 gives 6,
    // and 1 stays 1.
    return Pick(
        table, candidates, name, engine, n, uint64_t(n) + n / 2,
        [](const Desc& entry) -> const std::vector<std::pair<std::string, bool>>& { return entry.spawnTypes; },
        [fromPoint](const Desc& entry, bool all, const QuestHubSpawnPoint_t& point) {
            QuestHubSpawnCandidate_t c;
            c.all = all;
            c.entityId = entry.speciesId;
            // An entry that leaves the AI to the hub passes 0 in place of its own `aiId`, even
            // when that is set.
            c.aiId = entry.useHubAI ? 0 : entry.aiId;
            c.faction = entry.factionId;
            c.flags = entry.npcFlags;
            c.levelOffset = entry.levelOffset;
            c.variation = entry.variation;
            // Both conditions are needed: the flag comes from the objective kind, `withoutSpecies`
            // from the single entry. An entry with a species keeps it in the talk kind too.
            if (fromPoint && entry.withoutSpecies) {
                // The point may name no species. Then `entityId` becomes 0, the lookup is skipped,
                // and the variation stays as the entry gave it.
                c.entityId = point.entityId;
                if (const SharedPointer<const Species> species = point.entityId ? Species::GetSpecies(point.entityId)
                                                                                : SharedPointer<const Species>()) {
                    // Variation names can be resolved only now, because the slots they refer to
                    // belong to the species, which is not known until a spawn point is at hand.
                    const auto [value, mask] = ResolveModelVariation(entry.variationNames, species->modelVariations);
                    // Elements 0 and 1 hold the value, 2 and 3 the mask. The bits under the new
                    // mask are cleared before the new value is put in, so bound slots replace the
                    // entry's bits and the others survive. Example for the low word: value 0101,
                    // new mask 0011 and new value 0010 give (0101 & 1100) | 0010 = 0110.
                    c.variation[0] = (c.variation[0] & ~mask.high) | value.high;
                    c.variation[1] = (c.variation[1] & ~mask.low) | value.low;
                    // The masks are joined, not replaced, so slots the entry had already fixed
                    // stay fixed beside the newly bound ones.
                    c.variation[2] |= mask.high;
                    c.variation[3] |= mask.low;
                }
            }
            return c;
        });
}

} // namespace QuestHubPicks

// --- KillNpcsBase (9), InteractNpcs (13), TalkToNpcs (17) ---

bool QuestObjectiveKillNpcsBase::HasNamedEntity(const std::string& name) const {
    // Tests the name alone. A name that stands in the table without a list answers true here,
    // while PickNamedEntity returns the empty pick for it.
    return placement.hubNpcs.contains(name);
}

QuestHubPick_t QuestObjectiveKillNpcsBase::PickNamedEntity(const QuestHubSpawnPoints_t& candidates,
                                                           const std::string& name, std::mt19937_64& engine) const {
    // The false keeps each entry's own `speciesId`, whatever species the spawn point names.
    return QuestHubPicks::PickHubNpcs(placement.hubNpcs, candidates, name, engine, neededCount, false);
}

bool QuestObjectiveInteractNpcs::HasNamedEntity(const std::string& name) const {
    return placement.hubNpcs.contains(name);
}

QuestHubPick_t QuestObjectiveInteractNpcs::PickNamedEntity(const QuestHubSpawnPoints_t& candidates,
                                                           const std::string& name, std::mt19937_64& engine) const {
    // Works as for the kill kinds, but the count comes from the `interaction` part of the
    // objective.
    return QuestHubPicks::PickHubNpcs(placement.hubNpcs, candidates, name, engine, interaction.neededCount, false);
}

bool QuestObjectiveTalkToNpcs::HasNamedEntity(const std::string& name) const {
    return placement.hubNpcs.contains(name);
}

QuestHubPick_t QuestObjectiveTalkToNpcs::PickNamedEntity(const QuestHubSpawnPoints_t& candidates,
                                                         const std::string& name, std::mt19937_64& engine) const {
    // The true lets an entry without a species take over the one of the spawn point, so one entry
    // can yield candidates of different species.
    return QuestHubPicks::PickHubNpcs(placement.hubNpcs, candidates, name, engine, neededCount, true);
}

// --- CollectItemDrop ---

bool QuestObjectiveCollectItemDrop::HasNamedEntity(const std::string& name) const {
    return placement.hubNpcs.contains(name);
}

QuestHubPick_t QuestObjectiveCollectItemDrop::PickNamedEntity(const QuestHubSpawnPoints_t& candidates,
                                                              const std::string& name, std::mt19937_64& engine) const {
    // The local copy lets the second lambda capture the count by value without capturing the
    // objective itself.
    const uint16_t n = count;
    return QuestHubPicks::Pick(
        placement.hubNpcs, candidates, name, engine, n, uint64_t(n) + n / 2,
        [](const HubNpcDesc_t& entry) -> const std::vector<std::pair<std::string, bool>>& { return entry.spawnTypes; },
        [n](const HubNpcDesc_t& entry, bool all, const QuestHubSpawnPoint_t&) {
            QuestHubSpawnCandidate_t c;
            const double chance = QuestHubPicks::DropChanceOf(entry.drops);
            // Full weight is kept for the case where one kill surely finishes the objective: one
            // item wanted, and a single drop of one item at chance 1.0. An entry without drops
            // reads as chance 1.0 but fails the size test, so it gets 0.5.
            const bool single = chance == 1.0 && n == 1 && entry.drops.size() == 1 && entry.drops.front().count == 1;
            // Outside the single case the chance is halved: 0.4 gives weight 0.2, and a sure drop
            // with 3 items wanted gives 0.5.
            c.weight = single ? 1.0 : chance * 0.5;
            c.all = all;
            c.entityId = entry.speciesId;
            c.aiId = entry.useHubAI ? 0 : entry.aiId;
            c.faction = entry.factionId;
            c.flags = entry.npcFlags;
            c.levelOffset = entry.levelOffset;
            c.variation = entry.variation;
            // The loot lists every drop with its own count and chance, although the weight above
            // looks at the chance of the first one alone.
            for (const QuestNpcDrop_t& drop : entry.drops)
                c.loot.emplace_back(drop.count, drop.chance);
            return c;
        });
}

// --- ItemModelBase (7, 15) ---

bool QuestObjectiveItemModelBase::HasNamedEntity(const std::string& name) const { return hubModels.contains(name); }

QuestHubPick_t QuestObjectiveItemModelBase::PickNamedEntity(const QuestHubSpawnPoints_t& candidates,
                                                            const std::string& name, std::mt19937_64& engine) const {
    const uint16_t n = count;
    return QuestHubPicks::Pick(hubModels, candidates, name, engine, n, uint64_t(n) + n / 2, QuestHubPicks::ModelTypes,
                               [](const HubModelDesc_t& entry, bool all, const QuestHubSpawnPoint_t&) {
                                   QuestHubSpawnCandidate_t c;
                                   c.all = all;
                                   c.entityId = entry.itemId;
                                   for (size_t i = 0; i < 4; ++i)
                                       c.variation[i] = uint64_t(entry.variation[i]);
                                   // The sets of the spawn kinds the entry lists, merged.
                                   for (const ModelSpawn_t& spawn : entry.spawns) {
                                       // This step is not told which spawn type the point came
                                       // from, so each candidate gets the union over the entry's
                                       // spawns. With one spawn listing 1 and another listing 2
                                       // and 3, candidates of both types carry 1, 2 and 3.
                                       c.objectiveIndexes.insert(spawn.modifyAtObjectiveCompletion.begin(),
                                                                 spawn.modifyAtObjectiveCompletion.end());
                                       c.decisionBranches.insert(spawn.modifyAtQuestCompletion.begin(),
                                                                 spawn.modifyAtQuestCompletion.end());
                                   }
                                   return c;
                               });
}

// --- LocationBase (26) ---

bool QuestObjectiveLocationBase::HasNamedEntity(const std::string& name) const { return hubLocations.contains(name); }

QuestHubPick_t QuestObjectiveLocationBase::PickNamedEntity(const QuestHubSpawnPoints_t& candidates,
                                                           const std::string& name, std::mt19937_64& engine) const {
    // One point is enough and at most one is wanted, but the points of every listed type become
    // candidates. Nothing is placed there, so the candidates keep `entityId` 0 and the default
    // weight.
    QuestHubPick_t pick = QuestHubPicks::Pick(hubLocations, candidates, name, engine, 1, 1, QuestHubPicks::LocationTypes,
                                              [](const HubLocation_t&, bool, const QuestHubSpawnPoint_t&) {
                                                  return QuestHubSpawnCandidate_t{};
                                              });
    // The orientation is set after Pick has returned, because Pick copies the hub's point over the
    // candidate once the lambda is done and would undo a value set there.
    for (QuestHubSpawnCandidate_t& c : pick.candidates)
        c.point.orientation = 0x60;
    return pick;
}

// --- structure spawn requests (6, 8, 10, 14, 16, 18) ---

namespace QuestHubPicks {

// Lists the terrain objects a table has entries for in one area. The area id is the biome's
// address as a number, so the table is scanned and each key converted, instead of turning the id
// back into a pointer.
template <class Table>
std::vector<uint64_t> ObjectsUnder(const Table& table, uint64_t areaId) {
    std::vector<uint64_t> ids;
    for (const auto& [biome, objects] : table)
        if (QuestAreaIdOf(biome) == areaId)
            for (const auto& entry : objects)
                ids.push_back(entry.first);
    return ids;
}

// The result points into `table` and holds only as long as the table is unchanged. Null means that
// the area or the object has no entry.
template <class Table>
const typename Table::mapped_type::mapped_type* EntriesOf(const Table& table, uint64_t areaId, uint64_t objectId) {
    for (const auto& [biome, objects] : table)
        if (QuestAreaIdOf(biome) == areaId)
            if (const auto found = objects.find(objectId); found != objects.end())
                return &found->second;
    return nullptr;
}

// Fills in the counts and the object but no groups, which the callers add. The maximum follows the
// same rule as the hub picks: 4 needed gives 6.
QuestSpawnRequest_t RequestFor(uint16_t n, uint64_t terrainObjectId) {
    QuestSpawnRequest_t request;
    request.needed = n;
    request.maximum = uint64_t(n) + n / 2;
    request.terrainObjectId = terrainObjectId;
    return request;
}

/// The request of an NPC kind (10, 14, 18) for one terrain object: one group of weight 1 per
/// NPC, its spawn point types as the group names (the talk kind's with their "All" flags).
void AppendNpcRequest(const TerrainObjectNpcTable_t& table, uint16_t n, uint64_t areaId, uint64_t terrainObjectId,
                      std::vector<QuestSpawnRequest_t>& out) {
    // Without an entry `out` is left as it was, so a caller can collect the requests of several
    // objectives in one vector.
    const auto* entries = EntriesOf(table, areaId, terrainObjectId);
    if (!entries)
        return;
    QuestSpawnRequest_t request = RequestFor(n, terrainObjectId);
    for (const QuestTerrainObjectNpcDesc_t& entry : *entries) {
        QuestSpawnGroup_t group;
        group.names = entry.spawnTypes;
        // `all` runs parallel to `names` and must keep the same length. The plain types get false
        // first, then each talk spawn adds one element to both: two plain types and one talk spawn
        // with its flag set give false, false, true.
        group.all.assign(group.names.size(), false);
        for (const auto& [type, all] : entry.talkSpawns) {
            group.names.push_back(type);
            group.all.push_back(all);
        }
        group.defaultId = entry.speciesId;
        group.useDefinitionId = entry.useHubAI;
        // The meaning of a value lies in its position, so the order must stay the same wherever
        // NPC groups are built. The level offset goes through uint8_t to stay within one byte: -1
        // becomes 255 and is not sign-extended to 64 bits.
        group.values = {entry.aiId,         entry.npcFlags,     entry.factionId,    uint64_t(uint8_t(entry.levelOffset)),
                        entry.variation[0], entry.variation[1], entry.variation[2], entry.variation[3]};
        request.groups.push_back(std::move(group));
    }
    out.push_back(std::move(request));
}

} // namespace QuestHubPicks

// The ids returned are those for which GetSpawnRequestsFor adds a request when given the same
// area.
std::vector<uint64_t> QuestObjectiveCollectItemDropTerrainObject::GetSpawnRequestObjects(uint64_t areaId) const {
    return QuestHubPicks::ObjectsUnder(terrainObjectNpcs, areaId);
}

// Builds its groups here and not through AppendNpcRequest, because a drop group also needs weights
// derived from the drop chance.
void QuestObjectiveCollectItemDropTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                                     std::vector<QuestSpawnRequest_t>& out) const {
    const auto* entries = QuestHubPicks::EntriesOf(terrainObjectNpcs, areaId, terrainObjectId);
    if (!entries)
        return;
    QuestSpawnRequest_t request = QuestHubPicks::RequestFor(count, terrainObjectId);
    for (const QuestTerrainObjectNpcDesc_t& entry : *entries) {
        QuestSpawnGroup_t group;
        // Same rule as the hub pick, with one chance per entry: chance 1.0 and count 1 give 1.0,
        // chance 1.0 and count 2 give 0.5, chance 0.5 gives 0.25.
        group.weight = entry.dropChance == 1.0 && count == 1 ? 1.0 : entry.dropChance * 0.5;
        group.names = entry.spawnTypes;
        group.defaultId = entry.speciesId;
        group.useDefinitionId = entry.useHubAI;
        group.values = {entry.aiId,         entry.npcFlags,     entry.factionId,    uint64_t(uint8_t(entry.levelOffset)),
                        entry.variation[0], entry.variation[1], entry.variation[2], entry.variation[3]};
        // The chance itself is kept here unhalved, since `weight` no longer shows it.
        group.secondWeight = entry.dropChance;
        request.groups.push_back(std::move(group));
    }
    out.push_back(std::move(request));
}

std::vector<uint64_t> QuestObjectiveItemModelTerrainObjectBase::GetSpawnRequestObjects(uint64_t areaId) const {
    return QuestHubPicks::ObjectsUnder(terrainModels, areaId);
}

void QuestObjectiveItemModelTerrainObjectBase::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                                   std::vector<QuestSpawnRequest_t>& out) const {
    const auto* entries = QuestHubPicks::EntriesOf(terrainModels, areaId, terrainObjectId);
    if (!entries)
        return;
    QuestSpawnRequest_t request = QuestHubPicks::RequestFor(count, terrainObjectId);
    for (const ObjectModelDesc_t& entry : *entries) {
        QuestSpawnGroup_t group;
        group.names = entry.spawnTypes;
        group.defaultId = entry.itemId;
        // Model groups carry as many values as NPC groups, all 0, so that code reading them by
        // position finds the same length.
        group.values.assign(8, 0);
        request.groups.push_back(std::move(group));
    }
    out.push_back(std::move(request));
}

std::vector<uint64_t> QuestObjectiveKillNpcsTerrainObject::GetSpawnRequestObjects(uint64_t areaId) const {
    return QuestHubPicks::ObjectsUnder(terrainObjectNpcs, areaId);
}

void QuestObjectiveKillNpcsTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                              std::vector<QuestSpawnRequest_t>& out) const {
    QuestHubPicks::AppendNpcRequest(terrainObjectNpcs, neededCount, areaId, terrainObjectId, out);
}

std::vector<uint64_t> QuestObjectiveInteractNpcsTerrainObject::GetSpawnRequestObjects(uint64_t areaId) const {
    return QuestHubPicks::ObjectsUnder(terrainObjectNpcs, areaId);
}

void QuestObjectiveInteractNpcsTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                                  std::vector<QuestSpawnRequest_t>& out) const {
    // The count sits in the `interaction` part here too; the rest is the common NPC request.
    QuestHubPicks::AppendNpcRequest(terrainObjectNpcs, interaction.neededCount, areaId, terrainObjectId, out);
}

std::vector<uint64_t> QuestObjectiveTalkToNpcsTerrainObject::GetSpawnRequestObjects(uint64_t areaId) const {
    return QuestHubPicks::ObjectsUnder(terrainObjectNpcs, areaId);
}

void QuestObjectiveTalkToNpcsTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                                std::vector<QuestSpawnRequest_t>& out) const {
    QuestHubPicks::AppendNpcRequest(terrainObjectNpcs, neededCount, areaId, terrainObjectId, out);
}
