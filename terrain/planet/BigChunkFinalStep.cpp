// The final generation step of a planet big chunk: quest hubs at the points of interest around
// it, quest chains chosen for them and handed quest by quest to the quest generator on trial
// copies, the records of the registered quests kept in the big chunk and its side files, and the
// per-chunk quest content that chunk generation reads. A big chunk loaded again (stage 6) runs
// the step once more only to rebuild its per-chunk lists from the records it read.
#include "terrain/planet/BigChunkFinalStep.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/ServerInfo.h"
#include "terrain/BigChunk.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainQuestSpawnInfo.h"
#include "terrain/planet/BigChunkCreatureSpawns.h"
#include "terrain/planet/BigChunkObjectsHost.h"
#include "terrain/planet/BigChunkPlacementHost.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/QuestAreaGroups.h"
#include "terrain/planet/QuestHubPlacement.h"
#include "terrain/planet/QuestHubs.h"
#include "terrain/planet/QuestRecordApplier.h"
#include "terrain/TerrainHosts.h"
#include "items/Item.h"
#include "terrain/VoxelModel.h"
#include "terrain/TerrainQuestSpawnInfo.h"
#include "terrain/planet/QuestSiteSurvey.h"
#include "terrain/planet/BigChunkBlockMaps.h"

// --- the undo journal ---

void QuestGenerationContext::Rollback() {
    // Moved out first: an undo that files another change must not grow the list being walked.
    std::vector<std::function<void()>> undo = std::move(undo_);
    undo_.clear();
    for (auto it = undo.rbegin(); it != undo.rend(); ++it)
        (*it)();
}

void QuestGenerationContext::Merge(QuestGenerationContext&& trial) {
    for (std::function<void()>& undo : trial.undo_)
        undo_.push_back(std::move(undo));
    trial.undo_.clear();
}

// --- chains ---

QuestChain_t CollectQuestChain(PlanetQuestTables& tables, uint64_t first, std::pair<uint16_t, uint16_t> levels) {
    QuestChain_t chain;
    std::map<uint64_t, PlanetQuestDefinition_t> members;
    std::map<uint64_t, std::set<uint64_t>> soft;
    std::deque<uint64_t> queue{first};
    std::set<uint64_t> queued{first};
    auto join = [&](uint64_t id) {
        if (queued.insert(id).second)
            queue.push_back(id);
    };
    while (!queue.empty() && !chain.failed) {
        const uint64_t id = queue.front();
        queue.pop_front();
        std::optional<PlanetQuestDefinition_t> quest = tables.GetQuest(id);
        if (!quest) {
            if (id == first)
                chain.failed = true;
            continue;
        }
        if (quest->minPlanetLevel > levels.first || quest->maxPlanetLevel < levels.second || quest->removed) {
            chain.failed = true;
            break;
        }
        for (const uint64_t generated : quest->generatedPrerequisites)
            if (!tables.HasGeneratedQuest(generated))
                chain.failed = true;
        chain.requiresGeneration = chain.requiresGeneration || quest->requiresGeneration;
        for (const uint64_t next : quest->followUps) {
            chain.hard[id].insert(next);
            join(next);
        }
        for (const uint64_t before : quest->prerequisites) {
            chain.hard[before].insert(id);
            join(before);
        }
        for (const uint64_t linked : quest->orderedLinks) {
            soft[id].insert(linked);
            join(linked);
        }
        for (const uint64_t linked : quest->otherLinks)
            join(linked);
        members.emplace(id, std::move(*quest));
    }
    if (chain.failed)
        return chain;

    // Edges to ids that named no definition are dropped with them.
    std::map<uint64_t, int> waiting;
    for (const auto& [id, quest] : members)
        waiting[id] = 0;
    for (auto& [from, to] : chain.hard) {
        std::erase_if(to, [&](uint64_t id) { return !members.contains(id); });
        if (members.contains(from))
            for (const uint64_t id : to)
                ++waiting[id];
    }
    for (auto& [from, to] : soft)
        for (const uint64_t id : chain.hard[from])
            to.insert(id); // every hard edge orders the choice too
    std::set<uint64_t> ready;
    for (const auto& [id, count] : waiting)
        if (count == 0)
            ready.insert(id);
    while (!ready.empty()) {
        // The ready quest that the fewest other ready quests point at, then the lowest id.
        uint64_t best = 0;
        size_t bestCount = ~size_t(0);
        for (const uint64_t id : ready) {
            size_t count = 0;
            for (const uint64_t other : ready)
                if (other != id && soft.contains(other) && soft[other].contains(id))
                    ++count;
            if (count < bestCount) {
                best = id;
                bestCount = count;
            }
        }
        ready.erase(best);
        chain.order.push_back(best);
        for (const uint64_t next : chain.hard[best])
            if (--waiting[next] == 0)
                ready.insert(next);
    }
    if (chain.order.size() != members.size()) {
        // Quests on a cycle of hard edges never become ready: the chain could only ever be
        // generated in part, so it is refused before anything is generated.
        std::string names;
        for (const auto& [id, count] : waiting)
            if (count > 0) {
                chain.cycle.push_back(id);
                names += (names.empty() ? "" : ", ") + std::to_string(id);
            }
        Log(LOGFILE_ERROR, LOG_WARNING, "Quest chain of quest ", first,
            " is not generated: the quests ", names, " must each be generated before another of them.");
        chain.failed = true;
    }
    return chain;
}

// --- records ---

namespace {

uint64_t Translate(const std::map<uint64_t, uint64_t>& idMap, uint64_t id) {
    const auto found = idMap.find(id);
    return found == idMap.end() ? id : found->second;
}

/// A record that points back at another of the quest (kind 7): it has no place of its own.
BigChunkQuestRecord ReferenceRecord(uint64_t generatedId, uint64_t hubId, uint64_t key, uint64_t main) {
    BigChunkQuestRecord reference;
    reference.position = {-1, -1, -1};
    reference.questId = generatedId;
    reference.kind = 7;
    reference.hubId = hubId;
    reference.valueB = key;
    reference.valueC = main;
    return reference;
}

uint8_t RecordKind(const QuestGenerationEntity_t& entity, const QuestEntityPlacement_t& placement) {
    if (placement.reference == 0 && placement.flags < 0x10)
        return (placement.flags & 1) ? 2 : 3;
    if (placement.reference == 0 && placement.flags < 0x20)
        return 5;
    return uint8_t(entity.kind);
}

} // namespace

std::vector<uint64_t> QuestHubFlagWords(const QuestGenerationRecord_t& record, uint64_t generatedId) {
    struct Object_t {
        uint16_t kind = 0;
        uint16_t index = 0;
        bool placed = false;
    };
    std::map<uint64_t, Object_t> objects;
    const auto word = [generatedId](uint64_t old, uint16_t kind, uint16_t index) {
        const uint64_t kindBits = kind == 1 ? 0x800 : kind == 0 ? 0x400 : kind == 4 ? 0x200 : 0;
        const uint64_t high = ((generatedId << 12) | kindBits | (index & 0x1FF)) & 0xFFFFFFFF;
        constexpr uint64_t kKept = 0x40000 | 0x80000;
        const uint64_t value = (high << 32) | (old & 0xFFFFFFFF) | 0x20000;
        return (value & ~kKept) | (old & kKept);
    };
    std::vector<uint64_t> words;
    uint16_t count = 0;
    for (const QuestGenerationEntity_t& entity : record.entities) {
        const bool kept = (entity.flagWord & 0xFFFF) != 0;
        uint64_t out = entity.flagWord;
        if (entity.kind == 1 || (entity.flagWord & 0x20000)) {
            const auto found = entity.objectReference ? objects.find(entity.objectReference) : objects.end();
            if (found != objects.end() && found->second.placed)
                out = word(entity.flagWord, found->second.kind, found->second.index);
        } else if (kept) {
            out = word(entity.flagWord, entity.kind, count);
        }
        if ((entity.kind == 0 || entity.kind == 2 || entity.kind == 3 || entity.kind == 4) && entity.objectReference != 0)
            objects.try_emplace(entity.objectReference, Object_t{entity.kind, count, !entity.placements.empty()});
        words.push_back(out);
        count = uint16_t(count + (kept ? 1 : 0));
    }
    return words;
}

void MakeQuestRecords(QuestGenerationRecord_t& record, const std::map<uint64_t, uint64_t>& idMap,
                      QuestStepResults_t& results) {
    const uint64_t generatedId = record.generatedQuestId;
    const std::vector<uint64_t> words = QuestHubFlagWords(record, generatedId);
    // The hub made for each hub object, for the entities that stand at it.
    std::map<uint64_t, uint64_t> objectHubs;
    // What the entities at hub objects point at comes before the placements of the quest.
    const size_t firstRecord = results.records.size();
    std::vector<BigChunkQuestRecord> targetReferences;
    for (size_t e = 0; e < record.entities.size(); ++e) {
        QuestGenerationEntity_t& entity = record.entities[e];
        entity.flagWord = words[e];
        const bool kept = (entity.flagWord & 0xFFFF) != 0;
        if (entity.kind == 1 && entity.hubId == 0 && entity.objectReference != 0)
            if (const auto found = objectHubs.find(entity.objectReference); found != objectHubs.end())
                entity.hubId = found->second;
        if (entity.kind == 0 || entity.kind == 2 || entity.kind == 3 || entity.kind == 4 || entity.hubId == 0) {
            BigChunkQuestHub hub;
            hub.id = NoiseCaches::TakeQuestHubId();
            hub.values = entity.hubValues;
            if (kept || entity.kind != 1)
                hub.Add(generatedId, uint16_t(entity.flagWord & 0xFFFF), entity.number, entity.name, true);
            entity.hubId = hub.id;
            if (entity.kind != 1 && entity.objectReference != 0)
                objectHubs.try_emplace(entity.objectReference, hub.id);
            results.hubs.emplace(hub.id, std::move(hub));
        } else if (kept) {
            if (const auto hub = results.hubs.find(entity.hubId); hub != results.hubs.end())
                hub->second.Add(generatedId, uint16_t(entity.flagWord & 0xFFFF), entity.number, entity.name, false);
        }
        const uint64_t owner = entity.idMap.empty() ? ~uint64_t(0) : Translate(idMap, entity.idMap.begin()->first);
        if (entity.kind == 1)
            for (const auto& [key, value] : entity.targets)
                targetReferences.push_back(ReferenceRecord(generatedId, entity.hubId, Translate(idMap, key), owner));
        for (const QuestEntityPlacement_t& placement : entity.placements) {
            BigChunkQuestRecord out;
            out.position = placement.position;
            out.questId = generatedId;
            out.extent = placement.extent;
            out.valueA = uint16_t(entity.flagWord & 0xFFFF);
            out.kind = RecordKind(entity, placement);
            out.hubId = entity.hubId;
            out.valueB = owner;
            out.valueC = (out.kind == 2 || out.kind == 3 || out.kind == 5) ? Translate(idMap, placement.id) : placement.id;
            out.valueD = placement.flags;
            out.valueE = {placement.contentId, placement.values[0], placement.values[1], placement.values[2],
                          placement.values[3],
                          uint64_t(placement.lowId) | (placement.linkedObject ? uint64_t(entity.perQuestValue) << 32 : 0)};
            out.valueF = placement.extra;
            out.valueG = placement.weight;
            out.entries[entity.number] = placement.items;
            const uint64_t main = out.valueB;
            results.records.push_back(std::move(out));
            // Every further key of the entity's id map refers back to the main record.
            for (auto key = entity.idMap.begin(); key != entity.idMap.end(); ++key)
                if (key != entity.idMap.begin())
                    results.records.push_back(ReferenceRecord(generatedId, entity.hubId, Translate(idMap, key->first), main));
        }
    }
    results.records.insert(results.records.begin() + std::ptrdiff_t(firstRecord), targetReferences.begin(),
                           targetReferences.end());
    // Each spawn point a scenario took: one record under a hub of its own whose entry names the
    // point's key, so that every later run can file it again.
    for (const auto& [objective, info] : record.scenarios)
        for (const auto& [key, points] : info.spawnpoints) {
            BigChunkQuestHub hub;
            hub.id = NoiseCaches::TakeQuestHubId();
            hub.values = {0, 0, ~uint64_t(0)};
            hub.Add(generatedId, 0, objective, key.name, true);
            for (const ScenarioSpawnpoint_t& point : points) {
                BigChunkQuestRecord out;
                out.position = {point.x, point.y, point.z};
                out.questId = generatedId;
                out.extent = {point.sizeX, point.sizeY, point.sizeZ};
                out.valueA = objective;
                out.kind = kScenarioPlaceRecord;
                out.hubId = hub.id;
                out.valueC = point.index;
                out.valueD = point.rotation;
                out.valueE[0] = key.object;
                out.valueE[1] = uint32_t(key.kind);
                results.records.push_back(std::move(out));
            }
            results.hubs.emplace(hub.id, std::move(hub));
        }
}

void FileScenarioPlaces(std::span<const BigChunkQuestRecord> records,
                        const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs, const Terrain& terrain) {
    std::map<std::string, ScenarioInfo_t> infos;
    for (const BigChunkQuestRecord& record : records) {
        if (record.kind != kScenarioPlaceRecord)
            continue;
        const auto hub = hubs.find(record.hubId);
        if (hub == hubs.end())
            continue;
        ScenarioSpawnpoint_t point;
        point.location = terrain.ownerLocation;
        point.x = record.position.x, point.y = record.position.y, point.z = record.position.z;
        point.sizeX = record.extent[0], point.sizeY = record.extent[1], point.sizeZ = record.extent[2];
        point.index = record.valueC;
        point.rotation = record.valueD;
        // Every named text of the quest at the record's hub is a scenario's name for the place.
        for (const auto& [entryKey, entry] : hub->second.entries)
            if (entryKey.first == record.questId && !entry.name.empty())
                infos[GetScenarioLocalizationKey(record.questId, entryKey.second)]
                    .spawnpoints[{entry.name, record.valueE[0], int32_t(uint32_t(record.valueE[1]))}]
                    .push_back(point);
    }
    for (auto& [key, info] : infos)
        for (auto& [spawnKey, points] : info.spawnpoints)
            std::sort(points.begin(), points.end(),
                      [](const ScenarioSpawnpoint_t& a, const ScenarioSpawnpoint_t& b) { return a.index < b.index; });
    RegisterScenarioInfos(std::move(infos));
}

void AddChainChunkPlacement(std::span<const BigChunkQuestRecord> chainRecords, const VECTOR2<int64_t>& blockCorner,
                            const Terrain& terrain, QuestStepResults_t& results) {
    std::set<uint64_t> quests;
    std::set<std::pair<int64_t, int64_t>> chunks;
    for (const BigChunkQuestRecord& record : chainRecords) {
        quests.insert(record.questId);
        if (record.kind > 1)
            continue;
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(blockCorner, {record.position.x, record.position.z});
        chunks.insert({std::clamp<int64_t>(d.x / 128, 0, 23), std::clamp<int64_t>(d.y / 128, 0, 23)});
    }
    if (chunks.empty())
        return;
    BigChunkHubPlacement placement;
    for (const uint64_t quest : quests)
        placement.keyedLists.push_back({quest, {}});
    for (const auto& [x, z] : chunks)
        placement.boxes.push_back({(blockCorner.x + x * 128), 0, (blockCorner.y + z * 128), 128, 4096, 128});
    results.placements.push_back(std::move(placement));
}

// --- hub objects ---

void RecordHubObjectTexts(HubObjectTexts_t& texts, uint64_t position, bool second, uint8_t bigChunk,
                          const PlanetQuestHubRoles_t& roles) {
    const auto found = roles.find({position, uint8_t(second ? 1 : 0)});
    if (found == roles.end())
        return;
    const HubObjectTextKey_t key{position, uint8_t(second ? 1 : 0), bigChunk};
    if (texts.contains(key))
        return;
    // Names only where a quest gave the object a group other than its own.
    bool own = true;
    for (const auto& [phase, names] : found->second.roles)
        own = own && names.first.empty() && names.second.empty();
    if (own)
        return;
    std::map<uint64_t, HubObjectText_t>& out = texts[key];
    for (const auto& [phase, names] : found->second.roles)
        out[phase] = {names.first, names.second, 0};
}

void AddHubObjectPlacements(const HubObjectTexts_t& texts, const std::map<uint64_t, uint64_t>& phaseIds,
                            std::span<const std::vector<TerrainObjectGenerateInfo>> objects,
                            std::vector<BigChunkHubPlacement>& placements) {
    using Uses_t = std::map<uint64_t, HubObjectText_t>; // placement key -> texts
    std::optional<HubObjectTextKey_t> previous;
    Uses_t previousUses;
    BigChunkHubPlacement* open = nullptr;
    for (const auto& [key, phases] : texts) {
        const auto [position, list, bigChunk] = key;
        Uses_t uses;
        for (const auto& [phase, text] : phases)
            if (const auto id = phaseIds.find(phase); id != phaseIds.end())
                uses.emplace(id->second, text);
        if (uses.empty())
            continue;
        const std::vector<TerrainObjectGenerateInfo>* own = bigChunk < objects.size() ? &objects[bigChunk] : nullptr;
        // An object of the second list counts after the whole first list.
        const uint64_t index = list == 0 ? position : (own ? own->size() : 0) + position;
        const bool joins = open && previous && std::get<2>(*previous) == bigChunk && std::get<1>(*previous) == list &&
                           std::get<0>(*previous) + 1 == position && previousUses == uses;
        if (!joins) {
            open = &placements.emplace_back();
            const uint8_t where = uint8_t(((bigChunk % 3) << 2) | (bigChunk / 3));
            for (const auto& [id, text] : uses) {
                const uint8_t flag = text.flags ? 0x40 : 0;
                std::vector<BigChunkHubPlacementEntry> entries{{uint8_t(where | 0x20 | flag), index, 0, text.first}};
                if (!text.second.empty())
                    entries.push_back({uint8_t(where | 0x10 | flag), index, 0, text.second});
                open->keyedLists.push_back({id, std::move(entries)});
            }
        }
        for (auto& [id, entries] : open->keyedLists)
            for (BigChunkHubPlacementEntry& entry : entries)
                ++entry.objectCount;
        if (list == 0 && own && position < own->size()) {
            const TerrainObjectGenerateInfo& object = (*own)[position];
            open->boxes.push_back({object.position.x, object.position.y, object.position.z, object.size.x,
                                   object.size.y, object.size.z});
        }
        previous = key;
        previousUses = std::move(uses);
    }
}

void MarkChainPlacements(const std::set<uint64_t>& quests, std::vector<BigChunkHubPlacement>& placements) {
    for (BigChunkHubPlacement& placement : placements) {
        if (placement.keyedLists.empty() || !quests.contains(placement.keyedLists.front().first))
            continue;
        for (size_t k = 1; k < placement.keyedLists.size(); ++k)
            for (BigChunkHubPlacementEntry& entry : placement.keyedLists[k].second)
                entry.kind |= 0x40;
    }
}

// --- per-chunk content ---

void AddScenarioTextKey(TerrainRecords::NpcSpawnRecord_t& spawn, uint64_t id, uint16_t index, const std::string& text) {
    spawn.instances.try_emplace(text.empty() ? std::string() : GetScenarioLocalizationKey(id, index));
}

namespace {

/// What a quest object's text tells the NPC or model it names, under entity number `key`.
TerrainQuestSpawnInfo::NpcQuestInfo_t QuestInfoOfText(uint16_t key, const QuestTextEntry_t& text) {
    TerrainQuestSpawnInfo::NpcQuestInfo_t info;
    info.value = text.flags;
    info.key = key;
    info.text = text.text;
    for (const BigChunkQuestEntry& item : text.items)
        info.items.emplace_back(item.value, item.stack);
    return info;
}

/// `count` NPCs per `perArea` cells of ground, for an area of `area` cells, rounded to the
/// nearest whole NPC; at most all ones.
uint64_t ScaledCount(uint64_t count, uint64_t area, uint64_t perArea) {
    const unsigned __int128 twice = static_cast<unsigned __int128>(count) * area * 2 + perArea;
    const unsigned __int128 scaled = twice / (static_cast<unsigned __int128>(perArea) * 2);
    return scaled > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(scaled);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > ~uint64_t(0) - b ? ~uint64_t(0) : a + b; }

/// The quest models (kind 1) of `records` in the model lists of the chunks their boxes cover, one
/// record per hub and chunk, each placement at the model's own cell.
void PlaceQuestModelsInChunks(std::span<const BigChunkQuestRecord> records,
                              const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs, BlockSpawnLists_t block,
                              const VECTOR2<int64_t>& blockCorner, const Terrain& terrain, bool centreOnly,
                              const QuestRecordApplier& applier) {
    std::map<std::tuple<size_t, size_t, uint64_t, uint64_t>, size_t> entries;
    for (const BigChunkQuestRecord& record : records) {
        if (record.kind != 1 || !hubs.contains(record.hubId))
            continue;
        const ModelItem_t found = Host<ModelItemHost>::Get().FindModelItem(record.valueE[0]);
        if (!found.item || found.item->GetType() != Item::TypeModel || !found.model)
            continue;
        QuestTextMap_t texts;
        if (const auto source = applier.textSources.find(record.hubId); source != applier.textSources.end())
            texts = source->second;
        if (const auto place = applier.modelRegistry.find({terrain.WrapCell(record.position), record.valueB});
            place != applier.modelRegistry.end())
            for (const auto& [key, text] : place->second.texts)
                texts.try_emplace(key, text);
        for (const auto& [index, items] : record.entries)
            texts[{record.questId, index}].items = items;
        // A model whose every text is a scenario's name stands only in that scenario's instances.
        bool unconditional = texts.empty();
        for (const auto& [key, text] : texts)
            unconditional = unconditional || text.text.empty();
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(blockCorner, {record.position.x, record.position.z});
        const int64_t low = centreOnly ? 8 : 0, high = centreOnly ? 15 : 23;
        const int64_t x1 = (d.x + std::max<int64_t>(record.extent[0], 1) - 1) / 128;
        const int64_t z1 = (d.y + std::max<int64_t>(record.extent[2], 1) - 1) / 128;
        for (int64_t cx = std::max(std::max<int64_t>(d.x, 0) / 128, low); cx <= std::min(x1, high); ++cx)
            for (int64_t cz = std::max(std::max<int64_t>(d.y, 0) / 128, low); cz <= std::min(z1, high); ++cz) {
                const size_t bigIndex = size_t((cz / 8) * 3 + cx / 8);
                BigPlanetChunk_t* big = block[bigIndex];
                if (!big)
                    continue;
                const size_t chunkIndex = size_t((cx % 8) * 8 + cz % 8);
                std::vector<TerrainRecords::BigChunkModelRecord_t>& list = big->chunkModelLists[chunkIndex];
                auto [slot, fresh] = entries.try_emplace({bigIndex, chunkIndex, record.hubId, record.valueE[0]}, list.size());
                if (fresh) {
                    TerrainRecords::BigChunkModelRecord_t& added = list.emplace_back();
                    added.model = found.model;
                    added.item = found.item;
                    added.extents = found.model->Extents;
                }
                TerrainRecords::BigChunkModelRecord_t& model = list[slot->second];
                for (const auto& [key, text] : texts)
                    TerrainQuestSpawnInfo::AddModelQuestInfo(model.questInfo, key.first, key.second,
                                                             QuestInfoOfText(key.second, text));
                // The placement counts from the chunk's first cell; the chunk keeps the model's
                // cells that fall in it.
                TerrainRecords::BigChunkPlacement_t placement;
                placement.unconditional = unconditional;
                placement.offset = {d.x - cx * 128, record.position.y, d.y - cz * 128};
                placement.state = record.valueD & 3;
                model.placements.push_back(placement);
            }
    }
}

} // namespace

void PlaceQuestRecordsInChunks(std::span<const BigChunkQuestRecord> records,
                               const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs, BlockSpawnLists_t block,
                               const VECTOR2<int64_t>& blockCorner, const Terrain& terrain, bool centreOnly,
                               const QuestRecordApplier* applier) {
    if (applier)
        PlaceQuestModelsInChunks(records, hubs, block, blockCorner, terrain, centreOnly, *applier);
    // The group of each (big chunk, chunk, hub) made in this call, so that one hub's NPCs in one
    // chunk share their group.
    std::map<std::tuple<size_t, size_t, uint64_t>, size_t> groups;
    // The NPC each (big chunk, chunk, species, clipped box) got in this call: several parts of
    // quests that name one NPC (a start and the ending that takes it over) make one NPC whose
    // quest data are merged, not two NPCs on one spot.
    using NpcSpot_t = std::tuple<size_t, size_t, uint64_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t>;
    std::map<NpcSpot_t, std::pair<size_t, size_t>> npcs;
    for (const BigChunkQuestRecord& record : records) {
        if (record.kind != 0)
            continue;
        const auto hub = hubs.find(record.hubId);
        if (hub == hubs.end())
            continue;
        // A species that does not exist, or whose model does not load, places nothing.
        const std::optional<BigChunkCreatureHost::Creature_t> creature =
            Host<BigChunkCreatureHost>::Get().FindCreature(record.valueE[0]);
        if (!creature)
            continue;
        QuestTextMap_t texts;
        if (applier) {
            if (const auto source = applier->textSources.find(record.hubId); source != applier->textSources.end())
                texts = source->second;
            for (auto& [key, text] : applier->NpcTextsSharedWith(record))
                texts.try_emplace(key, std::move(text));
            for (const auto& [index, items] : record.entries)
                texts[{record.questId, index}].items = items;
        }
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(blockCorner, {record.position.x, record.position.z});
        const int64_t low = centreOnly ? 8 : 0, high = centreOnly ? 15 : 23;
        const int64_t x0 = std::max<int64_t>(d.x, 0) / 128, z0 = std::max<int64_t>(d.y, 0) / 128;
        const int64_t x1 = (d.x + std::max<int64_t>(record.extent[0], 1) - 1) / 128;
        const int64_t z1 = (d.y + std::max<int64_t>(record.extent[2], 1) - 1) / 128;
        for (int64_t cx = std::max(x0, low); cx <= std::min(x1, high); ++cx)
            for (int64_t cz = std::max(z0, low); cz <= std::min(z1, high); ++cz) {
                const size_t bigIndex = size_t((cz / 8) * 3 + cx / 8);
                BigPlanetChunk_t* big = block[bigIndex];
                if (!big)
                    continue;
                const size_t chunkIndex = size_t((cx % 8) * 8 + cz % 8);
                std::vector<TerrainRecords::NpcSpawnRecord_t>& list = big->chunkSpawnLists[chunkIndex];
                // The record's box clipped to the chunk, in chunk-local cells.
                const int64_t startX = std::max<int64_t>(d.x, cx * 128), startZ = std::max<int64_t>(d.y, cz * 128);
                const int64_t endX = std::min<int64_t>(d.x + record.extent[0], (cx + 1) * 128);
                const int64_t endZ = std::min<int64_t>(d.y + record.extent[2], (cz + 1) * 128);
                TerrainRecords::NpcSpawnGroup_t group;
                // The open world's base phase copy: a group of no phase never spawns.
                group.phases = {~uint64_t(0)};
                group.x0 = uint16_t(startX - cx * 128);
                group.z0 = uint16_t(startZ - cz * 128);
                group.y0 = uint16_t(std::clamp<int64_t>(record.position.y, 0, TerrainRecords::kMaxHeight - 1));
                group.sizeX = uint16_t(std::max<int64_t>(endX - startX, 1));
                group.sizeZ = uint16_t(std::max<int64_t>(endZ - startZ, 1));
                group.sizeY = uint16_t(std::clamp<int64_t>(record.extent[1], 1, TerrainRecords::kMaxHeight));
                group.type = uint8_t(record.valueD & 7);
                // What the NPC is to each of its quest's parts at the hub (the start it offers,
                // the objective or ending it serves) and the name a scenario knows it by.
                // With the applier: the hub's texts, those of the group NPCs sharing the box, and
                // the record's own item groups; a named text ties the spawn to its scenario, an
                // unnamed one to the open world.
                TerrainRecords::QuestInfo_t quests;
                std::vector<std::tuple<uint64_t, uint16_t, const std::string*>> textKeys;
                if (applier) {
                    for (const auto& [key, text] : texts) {
                        TerrainQuestSpawnInfo::AddNpcQuestInfo(quests, key.first, key.second,
                                                               QuestInfoOfText(key.second, text));
                        textKeys.emplace_back(key.first, key.second, &text.text);
                    }
                } else {
                    for (const auto& [entry, value] : hub->second.entries)
                        if (entry.first == record.questId)
                            TerrainQuestSpawnInfo::AddNpcQuestInfo(quests, record.questId, entry.second,
                                                                   {value.flags, entry.second, {}, value.name});
                }
                const NpcSpot_t spot{bigIndex, chunkIndex, record.valueE[0], group.x0, group.y0, group.z0,
                                     group.sizeX, group.sizeY, group.sizeZ};
                if (const auto same = npcs.find(spot); same != npcs.end()) {
                    TerrainRecords::NpcSpawnElement_t& element =
                        list[same->second.first].groups[same->second.second].elements.front();
                    for (const auto& [questId, objectives] : quests)
                        for (const auto& [index, info] : objectives)
                            TerrainQuestSpawnInfo::AddNpcQuestInfo(element.quests, questId, index, info);
                    for (const auto& [id, index, text] : textKeys)
                        AddScenarioTextKey(list[same->second.first], id, index, *text);
                    continue;
                }
                const auto key = std::make_tuple(bigIndex, chunkIndex, record.hubId);
                auto slot = groups.find(key);
                const std::array<uint64_t, 3>& counts = hub->second.values;
                const bool byArea = counts[2] != 0 && counts[2] != ~uint64_t(0);
                if (slot == groups.end()) {
                    TerrainRecords::NpcSpawnRecord_t added;
                    added.density = byArea ? 1.0 / 1536 : 1.0;
                    // Counted by area, the group starts empty and each of its areas adds its share.
                    added.minCount = byArea ? 0 : counts[0];
                    added.maxCount = byArea ? 0 : counts[1];
                    list.push_back(std::move(added));
                    slot = groups.emplace(key, list.size() - 1).first;
                }
                TerrainRecords::NpcSpawnRecord_t& spawn = list[slot->second];
                if (byArea) {
                    const uint64_t area = uint64_t(group.sizeX) * group.sizeZ;
                    spawn.minCount = SaturatingAdd(spawn.minCount, ScaledCount(counts[0], area, counts[2]));
                    spawn.maxCount = SaturatingAdd(spawn.maxCount, ScaledCount(counts[1], area, counts[2]));
                }
                TerrainRecords::NpcSpawnElement_t element;
                element.speciesId = record.valueE[0];
                // The look the generator chose (its fixed bits and their mask) and what the record
                // keeps of the placement.
                element.variation = {record.valueE[1], record.valueE[2]};
                element.variationMask = {record.valueE[3], record.valueE[4]};
                element.questValue = record.valueE[5];
                element.questWeight = record.valueG;
                element.questByte = record.valueF;
                element.groupKey = record.valueC;
                element.countedUnscaled = counts[2] == ~uint64_t(0);
                element.footprint = {std::max<int64_t>(record.extent[0], 1), std::max<int64_t>(record.extent[1], 1),
                                     std::max<int64_t>(record.extent[2], 1)};
                // Off a fixed spot the NPC takes the room its model needs (when its size is known).
                if ((record.valueD & 7) != kFixedSpotRecord && creature->quarterSize != VECTOR3<int64_t>{0, 0, 0})
                    element.footprint = creature->quarterSize;
                element.unique = 1;
                element.quests = std::move(quests);
                for (const auto& [id, index, text] : textKeys)
                    AddScenarioTextKey(spawn, id, index, *text);
                group.elements.push_back(std::move(element));
                npcs.emplace(spot, std::pair<size_t, size_t>{slot->second, spawn.groups.size()});
                spawn.groups.push_back(std::move(group));
                if (hub->second.values[2] == ~uint64_t(0)) {
                    ++spawn.minCount;
                    ++spawn.maxCount;
                }
            }
    }
}

// --- the step ---

namespace {

void ApplyHubFlagWords(const QuestGenerationRecord_t& record, GeneratedQuest& quest);

/// One hub of the step with its working state.
struct HubEntry_t {
    std::unique_ptr<PlanetTerrainQuestHub_t> hub;
    QuestStepHubState_t state;
    double weight = 0;
    uint64_t biomeKey = 0;
    std::vector<QuestGenerationRecord_t> records;
};

VECTOR2<int64_t> BlockCorner(const TerrainRecords::ChunkKey_t& centre) { return {(centre.x - 512) * 2, (centre.y - 512) * 2}; }

struct StepRun_t {
    StepRun_t(PlanetTerrain& planet, QueueThreadMemory_t& memory, PlanetQuestTables* tables)
        : planet(planet), memory(memory), tables(tables) {}
    PlanetTerrain& planet;
    QueueThreadMemory_t& memory;
    /// The quest tables; a re-run reads none.
    PlanetQuestTables* tables;
    std::array<BigPlanetChunk_t*, 9> block{};
    std::array<bool, 9> belowQuestStage{};
    VECTOR2<int64_t> corner;
    std::vector<HubEntry_t> hubs;
    std::map<uint64_t, uint64_t> idMap;
    std::map<uint64_t, uint64_t> objectReferences;
    std::map<uint64_t, QuestElementEntry_t> elements;
    std::map<uint64_t, uint64_t> events;
    QuestGenerationContext context;
    std::mt19937_64 random;
    uint32_t questNumber = 0;
    QuestStepResults_t results;
    /// Per big chunk of the block, the structure objects of the registered quests that stand in
    /// it, in registration order: appended to its objects once the quests are made.
    std::array<std::vector<TerrainObjectGenerateInfo>, 9> builtStructures;
    bool anyUnique = false;
    /// The elements of the generated quests the neighbours' records name, and of those this
    /// run registers.
    NearbyQuestElements_t nearbyQuests;
    /// The other hubs the kept trials of the chain in hand used.
    std::set<size_t> chainHubs;
    /// The spot each quest of the chain in hand started at.
    std::map<uint64_t, QuestHubCandidate_t> chainSpots;

    /// One hub per point of interest of the block whose site is valid and whose id still names a
    /// point of interest, then one per standalone object of a valid site that offers places for
    /// quest content; each offers the quests of its tile's biome whose starts can use it. A hub
    /// that admits none is kept all the same: it counts for the budget of quests.
    void PlaceHubs(const std::array<std::vector<BigChunkPoI>, 9>& pois,
                   const std::array<std::vector<TerrainObjectGenerateInfo>, 9>& objects, const HeightMap* heights) {
        const QuestHubSites_t sites =
            ValidateQuestHubSites(planet, corner, planet.GetPlanetSizeCells(), belowQuestStage, *surface, pois, objects);
        // Looked up on its first use: a block without hubs asks it nothing.
        BigChunkObjectsHost* host = nullptr;
        auto objectsHost = [&host]() -> BigChunkObjectsHost& {
            if (!host)
                host = &Host<BigChunkObjectsHost>::Get();
            return *host;
        };
        std::map<std::array<int64_t, 3>, PlanetQuestHubs::QuestHubPoI_t*> byPosition;
        for (size_t b = 0; b < 9; ++b)
            for (size_t p = 0; p < pois[b].size(); ++p) {
                const BigChunkPoI& poi = pois[b][p];
                if (!sites.poiHosts[b][p] || !HasBigChunk(b))
                    continue;
                if (poi.firstObject > objects[b].size() || poi.firstObject + poi.objectCount > objects[b].size())
                    continue;
                // A record whose id no longer names a point of interest (its definition gone or
                // of another kind since the record was saved) has nothing a hub could stand for.
                int32_t maxPaths = 0;
                if (!objectsHost().FindPoI(memory, poi.objectId, maxPaths))
                    continue;
                const std::span<const TerrainObjectGenerateInfo> own(objects[b].data() + poi.firstObject, poi.objectCount);
                QuestTileGrid_t* ground = FindHubGrid(planet, block[b]->origin, own, *surface, landscapeGridList);
                HubEntry_t entry;
                // The inside of a point of interest played as an instance is no place for its hub's quests.
                const bool keepInside = !objectsHost().PoIUsesInstance(memory, poi.objectId);
                auto hub = MakeHub(ground, poi.position, poi.objectId, b, poi.firstObject, poi.firstObject + poi.objectCount,
                                   objects[b], heights, objectsHost, entry, keepInside);
                if (!hub)
                    continue;
                // A second hub at one position belongs to the first made there.
                auto [at, fresh] = byPosition.try_emplace({poi.position.x, poi.position.y, poi.position.z}, hub);
                if (!fresh) {
                    at->second->hubsAtSamePosition.push_back(hub);
                    hub->firstHubAtPosition = at->second;
                }
                hubs.push_back(std::move(entry));
            }
        for (size_t b = 0; b < 9; ++b) {
            if (!HasBigChunk(b))
                continue;
            for (size_t i = 0; i < objects[b].size(); ++i) {
                const TerrainObjectGenerateInfo& object = objects[b][i];
                if (sites.objectMarks[b][i] != QuestHubSites_t::kValidSite || !objectsHost().HasQuestPlaces(memory, object))
                    continue;
                QuestTileGrid_t* ground = FindHubGrid(planet, block[b]->origin, std::span(&object, 1), *surface,
                                                      landscapeGridList);
                HubEntry_t entry;
                // A standalone object's places serve only with a species or a model item behind them.
                const QuestHubContentCheck_t exists = [](bool model, uint64_t id) {
                    if (!model)
                        return Host<BigChunkCreatureHost>::Get().FindCreature(id).has_value();
                    const ModelItem_t found = Host<ModelItemHost>::Get().FindModelItem(id);
                    return found.item && found.item->GetType() == Item::TypeModel && found.model;
                };
                auto hub = MakeHub(ground, object.position, object.objectId, b, i, i + 1, objects[b], heights, objectsHost,
                                   entry, true, exists);
                if (hub)
                    hubs.push_back(std::move(entry));
            }
        }
    }

    bool HasBigChunk(size_t b) const { return block[b] != nullptr; }

    /// A point-of-interest hub at `position` over the objects [first, end) of big chunk `b` on
    /// `ground`, with its places and the quests it admits; null when no ground or no biome of a
    /// key is under it.
    template <typename HostFn>
    PlanetQuestHubs::QuestHubPoI_t* MakeHub(QuestTileGrid_t* ground, const VECTOR3<int64_t>& position, uint64_t objectId,
                                            size_t b, uint64_t first, uint64_t end,
                                            const std::vector<TerrainObjectGenerateInfo>& objects,
                                            const HeightMap* heights, HostFn& objectsHost, HubEntry_t& entry,
                                            bool insideInstance = true, const QuestHubContentCheck_t& exists = {}) {
        if (!ground)
            return nullptr;
        const VECTOR2<int64_t> d = planet.GetCellDifference2D(corner, {position.x, position.z});
        const QuestTile_t* tile = d.x < 0 || d.y < 0 ? nullptr : ground->Tile(d.x / 8, d.y / 8);
        if (!tile || tile->biomeKey == 0 || !tile->biome)
            return nullptr;
        entry.biomeKey = tile->biomeKey;
        // The hub names the big chunk that holds it by that big chunk's origin.
        const VECTOR2<int64_t> bigChunk = block[b] ? VECTOR2<int64_t>{block[b]->origin.x, block[b]->origin.y}
                                                   : VECTOR2<int64_t>{position.x / 2, position.z / 2};
        entry.hub = std::make_unique<PlanetQuestHubs::QuestHubPoI_t>(nullptr, nullptr, position, uint8_t(b), bigChunk,
                                                                     first, end, std::vector<uint64_t>{}, 0);
        auto* hub = static_cast<PlanetQuestHubs::QuestHubPoI_t*>(entry.hub.get());
        hub->objectId = objectId;
        if (end > first)
            FillHubPlaces(*hub, memory, objectsHost(), planet, corner, *ground, heights, objects, first, end,
                          insideInstance, exists);
        AdmitQuests(*hub, entry.biomeKey);
        return hub;
    }

    /// The quests that may start at a hub on a tile of biome key `key`, into `hub`: those of the
    /// key's list for points of interest that fit the planet and one of whose starts there can
    /// use the hub's objects.
    void AdmitQuests(PlanetQuestHubs::QuestHubPoI_t& hub, uint64_t key) {
        const auto levels = planet.GetLevelRange();
        const PlanetQuestHubObjects_t view = HubObjectsOf(hub);
        for (const uint64_t id : tables->GetQuestsForHub(key)) {
            std::optional<PlanetQuestDefinition_t> quest = tables->GetQuest(id);
            if (!quest || !quest->starts.contains(key) || !tables->IsUniqueQuestAvailable(id))
                continue;
            if (quest->minPlanetLevel > levels.first || quest->maxPlanetLevel < levels.second)
                continue;
            if (tables->AcceptsHub(id, key, view))
                hub.allIds.insert(id);
        }
    }

    /// A draw below `n` from the open-world generator: the high half of draw x n, drawn again
    /// while the low half falls in the short last stretch.
    uint64_t DrawBelow(uint64_t n) {
        const uint64_t threshold = (0 - n) % n;
        for (;;) {
            const unsigned __int128 product = static_cast<unsigned __int128>(random()) * n;
            if (uint64_t(product) >= threshold)
                return uint64_t(product >> 64);
        }
    }

    /// Up to 50 hubs on open ground: a random candidate tile at a time, a random quest of its
    /// biome's open-world list and a random start of it whose NPC footprint finds level, free
    /// ground there. Returns the number of candidate tiles.
    uint64_t PlaceOpenWorldHubs(const std::function<uint16_t(int64_t, int64_t)>& groundHeight) {
        // Grid 0 the surface, then the grounds of the landscapes, each with its own heights.
        std::vector<std::pair<QuestTileGrid_t*, std::function<uint16_t(int64_t, int64_t)>>> grids{{surface, groundHeight}};
        for (const auto& [grid, heights] : landscapes)
            grids.push_back({grid, [this, heights = heights](int64_t x, int64_t z) {
                                 return heights->GetHeight(corner.x + x, corner.y + z);
                             }});
        std::vector<std::tuple<size_t, int64_t, int64_t>> candidates;
        std::map<uint64_t, std::vector<uint64_t>> lists;
        for (size_t g = 0; g < grids.size(); ++g) {
            QuestTileGrid_t& ground = *grids[g].first;
            for (int64_t tx = ground.tileOrigin.x; tx < ground.tileOrigin.x + ground.tileCount.x; ++tx)
                for (int64_t tz = ground.tileOrigin.y; tz < ground.tileOrigin.y + ground.tileCount.y; ++tz) {
                    const QuestTile_t& tile = *ground.Tile(tx, tz);
                    if (tile.biomeKey == 0 || !tile.levels)
                        continue;
                    auto list = lists.find(tile.biomeKey);
                    if (list == lists.end())
                        list = lists.emplace(tile.biomeKey, tables->GetOpenWorldQuests(tile.biomeKey)).first;
                    if (!list->second.empty() && tile.levels->Find(tile.minHeight, uint16_t(tile.maxHeight + 1)).empty())
                        candidates.push_back({g, tx, tz});
                }
        }
        const uint64_t count = candidates.size();
        const auto levels = planet.GetLevelRange();
        int made = 0;
        while (made < 50 && !candidates.empty()) {
            const size_t pick = size_t(DrawBelow(candidates.size()));
            const auto [g, tx, tz] = candidates[pick];
            candidates[pick] = candidates.back();
            candidates.pop_back();
            QuestTileGrid_t& ground = *grids[g].first;
            const uint64_t key = ground.Tile(tx, tz)->biomeKey;
            std::vector<uint64_t> quests = lists[key];
            bool placed = false;
            while (!quests.empty() && !placed) {
                const size_t q = size_t(DrawBelow(quests.size()));
                const uint64_t questId = quests[q];
                quests[q] = quests.back();
                quests.pop_back();
                const std::optional<PlanetQuestDefinition_t> quest = tables->GetQuest(questId);
                if (!quest || !quest->starts.contains(key) || !tables->IsUniqueQuestAvailable(questId) ||
                    quest->minPlanetLevel > levels.first || quest->maxPlanetLevel < levels.second)
                    continue;
                std::vector<PlanetQuestStart_t> starts = quest->starts.at(key);
                while (!starts.empty() && !placed) {
                    const size_t s = size_t(DrawBelow(starts.size()));
                    const PlanetQuestStart_t start = starts[s];
                    starts[s] = starts.back();
                    starts.pop_back();
                    if (start.npcListEmpty)
                        placed = TryOpenWorldSpot(ground, tx, tz, key, questId, start, grids[g].second);
                }
            }
            made += placed ? 1 : 0;
        }
        return count;
    }

    bool TryOpenWorldSpot(QuestTileGrid_t& ground, int64_t tx, int64_t tz, uint64_t key, uint64_t questId,
                          const PlanetQuestStart_t& start, const std::function<uint16_t(int64_t, int64_t)>& groundHeight) {
        constexpr int64_t kTiles = QuestLevelTable_t::kTiles;
        const int64_t w = std::max<int64_t>(start.footprint[0], 1), h = std::max<int64_t>(start.footprint[1], 1);
        const int64_t dep = std::max<int64_t>(start.footprint[2], 1);
        const int64_t tilesX = (w + 7) / 8, tilesZ = (dep + 7) / 8;
        if (tx + tilesX >= kTiles || tz + tilesZ >= kTiles)
            return false;
        for (int64_t x = tx; x < tx + tilesX; ++x)
            for (int64_t z = tz; z < tz + tilesZ; ++z)
                if (const QuestTile_t* tile = ground.Tile(x, z); !tile || tile->biomeKey != key)
                    return false;
        for (int64_t ox = 0; ox <= tilesX * 8 - w; ++ox)
            for (int64_t oz = 0; oz <= tilesZ * 8 - dep; ++oz) {
                const int64_t x0 = tx * 8 + ox, z0 = tz * 8 + oz;
                if (x0 / 128 != (x0 + w - 1) / 128 || z0 / 128 != (z0 + dep - 1) / 128)
                    continue; // the box would cross a chunk line
                // Level enough: most cells of the scan do not rise above the highest so far.
                int64_t highest = -1, counter = 0;
                for (int64_t x = x0; x < x0 + w; ++x)
                    for (int64_t z = z0; z < z0 + dep; ++z) {
                        const int64_t height = groundHeight(x, z);
                        if (height > highest) {
                            highest = height;
                            counter = 1;
                        } else {
                            ++counter;
                        }
                    }
                if (double(counter) < 0.75 * double(w * dep))
                    continue;
                const PlacedCell_t position{corner.x + x0, highest + 1, corner.y + z0}, size{w, h, dep};
                if (grid->Intersects(position, size, ~uint64_t(0), {}))
                    continue;
                grid->AddWithTag(position, size, 4, ~uint64_t(0));
                const QuestHubQuestPart_t* part = &openWorldParts.emplace_back(QuestHubQuestPart_t{start.type, start.reference, start.entityNames, start.requiredSlots});
                QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(questId, part);
                HubEntry_t entry;
                entry.biomeKey = key;
                entry.hub = std::make_unique<PlanetQuestHubs::QuestHubOpenWorld_t>(
                    candidate, 0, VECTOR3<int64_t>{position.x + w / 2, position.y + h / 2, position.z + dep / 2});
                hubs.push_back(std::move(entry));
                return true;
            }
        return false;
    }

    /// Chooses quests for the hubs and generates their chains; every registered quest leaves its
    /// records in `results`.
    void SelectAndGenerate(uint64_t budget) {
        std::map<uint64_t, std::vector<size_t>> table;
        for (size_t h = 0; h < hubs.size(); ++h)
            for (const uint64_t id : hubs[h].hub->GetOfferedQuests())
                table[id].push_back(h);
        for (auto& [id, list] : table)
            std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) { return hubs[a].weight > hubs[b].weight; });
        uint64_t hubsUsed = 0;
        while (!table.empty()) {
            // The planet's usage counts: least-used quests first, across all its big chunks.
            std::map<uint64_t, uint64_t> usage;
            {
                SHAREDLOCK guard(planet.globalsLock);
                for (const auto& [id, list] : table) {
                    const auto found = planet.alreadyGeneratedQuests->quests.find(id);
                    usage[id] = found == planet.alreadyGeneratedQuests->quests.end() ? 0 : found->second;
                }
            }
            uint64_t least = ~uint64_t(0);
            for (const auto& [id, list] : table)
                least = std::min(least, usage[id]);
            uint64_t chosen = 0;
            double bestScore = -1;
            for (const auto& [id, list] : table) {
                if (usage[id] != least)
                    continue;
                const std::optional<PlanetQuestDefinition_t> quest = tables->GetQuest(id);
                const double score = (quest ? quest->priority : 0) / hubs[list.back()].weight;
                if (bestScore < 0 || score > bestScore) {
                    bestScore = score;
                    chosen = id;
                }
            }
            if (!table.contains(chosen))
                break;
            std::vector<size_t>& list = table[chosen];
            const size_t h = list.back();
            list.pop_back();
            if (list.empty())
                table.erase(chosen);
            HubEntry_t& entry = hubs[h];
            const bool wasUsed = entry.state.used;
            if (hubsUsed >= budget && !wasUsed)
                continue;
            const std::optional<PlanetQuestDefinition_t> quest = tables->GetQuest(chosen);
            if (!quest || (entry.state.theme != ~uint64_t(0) && quest->theme != ~uint64_t(0) && quest->theme != entry.state.theme))
                continue;
            const ChainBackup_t backup{States(), UsedMarks()};
            std::vector<QuestGenerationRecord_t> generated;
            const bool registered = GenerateChain(chosen, h, generated);
            FinishQuestStep(registered, entry, generated, backup);
            if (registered) {
                if (entry.state.theme == ~uint64_t(0))
                    entry.state.theme = quest->theme;
                entry.state.used = 1;
                if (!wasUsed)
                    ++hubsUsed;
            }
        }
    }

    /// Every hub's state as it was before a chain.
    struct ChainBackup_t {
        std::vector<QuestStepHubState_t> states;
        std::vector<std::set<uint64_t>> used;
    };

    /// The end of a chain's turn at a hub: a registered chain raises the planet's usage count of
    /// each of its quests by one (under the terrain's lock, taken exclusively) and its records
    /// join the hub; a failed one puts every hub's state back as it was before the chain.
    void FinishQuestStep(bool registered, HubEntry_t& entry, std::vector<QuestGenerationRecord_t>& generated,
                         const ChainBackup_t& backup) {
        if (!registered) {
            RestoreStates(backup.states, backup.used);
            return;
        }
        {
            LOCK guard(planet.globalsLock);
            for (const QuestGenerationRecord_t& record : generated)
                ++planet.alreadyGeneratedQuests->quests[record.questId];
        }
        for (QuestGenerationRecord_t& record : generated)
            entry.records.push_back(std::move(record));
    }

    /// Generates and registers the chain of `first` at hub `h`, all or nothing; the registered
    /// quests' records go to `generated`. A failed chain leaves the step's tables as they were
    /// (the hubs' states are FinishQuestStep's).
    bool GenerateChain(uint64_t first, size_t h, std::vector<QuestGenerationRecord_t>& generated) {
        const QuestChain_t chain = CollectQuestChain(*tables, first, planet.GetLevelRange());
        if (chain.failed)
            return false;
        HubEntry_t& entry = hubs[h];
        // The chain's own layer over the step's grid: what its trials keep lands here, and reaches
        // the big chunks only when the chain is registered.
        PlacementGrid_t chainGrid = PlacementGrid_t::LayerOver(*root);
        grid = &chainGrid;
        chainHubs.clear();
        chainSpots.clear();
        const uint64_t base = chain.requiresGeneration ? tables->GetNextObjectIdBase() : ~uint64_t(0);
        // The state a failed chain goes back to.
        const auto savedMaps = std::make_tuple(idMap, objectReferences, elements, events);
        const uint32_t savedNumber = questNumber;
        std::vector<QuestGenerationRecord_t> records;
        records.reserve(chain.order.size());
        bool ok = true;
        for (const uint64_t id : chain.order) {
            const std::optional<PlanetQuestDefinition_t> quest = tables->GetQuest(id);
            QuestGenerationRecord_t& record = records.emplace_back();
            record.questId = id;
            record.generatedIdBase = ContinuedIdBase(records, chain, base);
            record.questNumber = questNumber++;
            if (!quest || !GenerateQuest(*quest, record, records, h)) {
                ok = false;
                break;
            }
            anyUnique = anyUnique || quest->unique;
        }
        if (ok)
            ok = Register(records, chain);
        if (!ok) {
            context.Rollback();
            std::tie(idMap, objectReferences, elements, events) = savedMaps;
            questNumber = savedNumber;
            return false;
        }
        const size_t firstRecord = results.records.size();
        for (QuestGenerationRecord_t& record : records)
            MakeQuestRecords(record, idMap, results);
        // The objects of the hub that the chain's quests gave a group of their own stand for it
        // under each quest's generated id.
        std::map<uint64_t, uint64_t> phaseIds;
        std::set<uint64_t> generatedIds;
        for (const QuestGenerationRecord_t& record : records) {
            phaseIds[record.questId] = record.generatedQuestId;
            generatedIds.insert(record.generatedQuestId);
        }
        if (const auto* poi = dynamic_cast<const PlanetQuestHubs::QuestHubPoI_t*>(entry.hub.get())) {
            HubObjectTexts_t texts;
            poi->ForEachObject(stepTables.objects, {},
                               [&](const TerrainObjectGenerateInfo&, uint64_t position, bool second) {
                                   RecordHubObjectTexts(texts, position, second, poi->category, entry.state.roles);
                               });
            AddHubObjectPlacements(texts, phaseIds, stepTables.objects, results.placements);
        }
        AddChainChunkPlacement(std::span(results.records).subspan(firstRecord), corner, planet, results);
        MarkChainPlacements(generatedIds, results.placements);
        for (const QuestGenerationRecord_t& record : records)
            FileStructures(record.structures);
        MarkChainAtHubs(records, h);
        for (QuestGenerationRecord_t& record : records)
            generated.push_back(std::move(record));
        return true;
    }

    /// The structure objects of a registered quest join the list of the big chunk of the block
    /// each stands in (by its corner); one outside the block, or in a big chunk whose own quests
    /// are made (the generator places none there), is not built.
    void FileStructures(const std::vector<TerrainObjectGenerateInfo>& structures) {
        for (const TerrainObjectGenerateInfo& object : structures) {
            const VECTOR2<int64_t> d = planet.GetCellDifference2D(corner, {object.position.x, object.position.z});
            if (d.x < 0 || d.y < 0 || d.x >= 3072 || d.y >= 3072)
                continue;
            const size_t b = size_t((d.y / 1024) * 3 + d.x / 1024);
            if (HasBigChunk(b) && belowQuestStage[b])
                builtStructures[b].push_back(object);
        }
    }

    /// The generated-id base of the last quest of `records`: the chain's `base`, or, for a quest
    /// that follows others of the chain, the key of the last phase the latest of them gives, so
    /// that the quest goes on in the phase its pre-quest ends in.
    uint64_t ContinuedIdBase(const std::vector<QuestGenerationRecord_t>& records, const QuestChain_t& chain,
                             uint64_t base) {
        if (base == ~uint64_t(0) || records.empty())
            return base;
        const uint64_t id = records.back().questId;
        uint64_t raised = base;
        for (size_t j = 0; j + 1 < records.size(); ++j) {
            const auto edges = chain.hard.find(records[j].questId);
            if (edges == chain.hard.end() || !edges->second.contains(id) || records[j].generatedIdBase == ~uint64_t(0))
                continue;
            const std::optional<PlanetQuestDefinition_t> before = tables->GetQuest(records[j].questId);
            raised = std::max(raised, records[j].generatedIdBase + (before ? before->lastPhase : 0));
        }
        return raised;
    }

    /// The hub in hand and every other hub the chain's quests used hold the chain's quests.
    void MarkChainAtHubs(const std::vector<QuestGenerationRecord_t>& records, size_t h) {
        chainHubs.insert(h);
        for (const size_t at : chainHubs)
            if (at < hubs.size())
                for (const QuestGenerationRecord_t& record : records)
                    hubs[at].hub->MarkQuestUsed(record.questId);
        chainHubs.clear();
    }

    /// Where the elements of earlier quests stand, for the starts that follow one: each element
    /// the chain's earlier quests placed (a start at the spot its quest started at), and each
    /// element of the generated quests around (by their definitions); never those of `own`, whose
    /// parts the quest places itself.
    QuestHubPlacedElements_t PlacedElements(const std::vector<QuestGenerationRecord_t>& records, uint64_t own) const {
        QuestHubPlacedElements_t placed;
        for (const QuestGenerationRecord_t& earlier : records) {
            const auto spot = chainSpots.find(earlier.questId);
            if (earlier.questId == own || spot == chainSpots.end())
                continue;
            // Its start stands at the spot the quest started at; where its other elements stand
            // the generator reads from the parts it placed.
            for (const auto& [kind, index] : earlier.placedElements) {
                QuestHubCandidate_t there = spot->second;
                if (kind != 0) {
                    there = QuestHubCandidate_t::Make(earlier.questId, nullptr);
                    there.placed = true;
                }
                placed.try_emplace({kind, index, earlier.questId}, std::move(there));
            }
        }
        std::map<uint64_t, std::optional<uint64_t>> definitions;
        for (const auto& [key, element] : nearbyQuests) {
            auto [definition, fresh] = definitions.try_emplace(key.questId);
            if (fresh && tables)
                if (const std::optional<GeneratedQuest> quest = tables->GetGeneratedQuest(key.questId))
                    definition->second = quest->questId;
            if (!definition->second || *definition->second == own)
                continue;
            QuestHubCandidate_t there = QuestHubCandidate_t::Make(*definition->second, nullptr);
            there.placed = true;
            placed.try_emplace({key.kind, key.index, *definition->second}, std::move(there));
        }
        return placed;
    }

    /// One quest of a chain at hub `h`: each start of the hub's biome, each candidate spot, on
    /// trial copies that are kept only when the generator succeeds.
    bool GenerateQuest(const PlanetQuestDefinition_t& quest, QuestGenerationRecord_t& record,
                       std::vector<QuestGenerationRecord_t>& records, size_t h) {
        HubEntry_t& entry = hubs[h];
        const auto starts = quest.starts.find(entry.biomeKey);
        if (starts == quest.starts.end())
            return false;
        QuestChainState_t chainState{&records, questNumber};
        uint8_t retry = 1;
        // What the quest starts read of the hub: a point of interest's objects and places; an
        // open-world hub holds none.
        const auto* poi = dynamic_cast<const PlanetQuestHubs::QuestHubPoI_t*>(entry.hub.get());
        const PlanetQuestHubObjects_t view = poi ? HubObjectsOf(*poi) : PlanetQuestHubObjects_t{};
        for (size_t s = 0; s < starts->second.size(); ++s) {
            const PlanetQuestStart_t& start = starts->second[s];
            // The roles as they were before this start: a start that is not placed gives them back.
            PlanetQuestHubRoles_t before = entry.state.roles;
            // The roles are filed under the quest's definition, as the generator's own hub choice
            // files them, so that two quests of one chain keep theirs apart.
            if (!tables->ModifyHubState(quest.id, entry.biomeKey, s, quest.id, view, entry.state.roles)) {
                entry.state.roles = std::move(before);
                continue;
            }
            const QuestHubQuestPart_t part{start.type,          start.reference,       start.entityNames,
                                           start.requiredSlots, start.previousQuest, start.elementIndex};
            const QuestHubQuestObjects_t objects = QuestObjectsFromRoles(entry.hub->GetKeyedObjects(), entry.state.roles);
            const bool follows = start.type >= 6 && start.type <= 9;
            const QuestHubPlacedElements_t placed = follows ? PlacedElements(records, quest.id) : QuestHubPlacedElements_t{};
            for (const QuestHubCandidate_t& candidate : entry.hub->GetStartCandidates(
                     quest.id, &part, QuestHubStartQuery_t{&placed, &objects, quest.id, nullptr})) {
                PlacementGrid_t trialGrid = PlacementGrid_t::LayerOver(*grid);
                std::vector<QuestStepHubState_t> trialStates = States();
                std::map<uint64_t, uint64_t> trialReferences = objectReferences, trialIdMap = idMap, trialEvents = events;
                std::map<uint64_t, QuestElementEntry_t> trialElements = elements;
                std::vector<TerrainRecords::NpcSpawnRecord_t> trialSpawns;
                std::set<size_t> trialHubs;
                QuestGenerationContext trialContext;
                QuestGenerationRecord_t trialRecord = record;
                QuestGenerationCall_t call;
                call.terrain = &planet;
                call.record = &trialRecord;
                call.chain = &chainState;
                call.generatedIdBase = record.generatedIdBase;
                call.trial = {&trialGrid, &trialStates, &trialReferences, &trialContext, &trialElements, &trialEvents,
                              &trialSpawns, &trialIdMap, &trialHubs};
                call.hub = entry.hub.get();
                call.hubIndex = h;
                call.candidate = &candidate;
                call.memory = &memory;
                call.belowQuestStage = belowQuestStage;
                call.random = &random;
                retry = 1;
                call.retry = &retry;
                call.tables = &stepTables;
                bool generated = false;
                try {
                    QuestGenerator* generator = QuestGenerationSeam::Find();
                    if (!generator)
                        retry = 0; // no generator: no spot can succeed
                    else
                        generated = generator->GenerateQuestForHub(call);
                } catch (const std::exception& e) {
                    // A generator fault refuses the chain as a refusal would; the step goes on.
                    Log(LOGFILE_ERROR, LOG_WARNING, "Quest ", quest.id, " was not generated: ", e.what());
                    trialContext.Rollback();
                    return false;
                } catch (...) {
                    Log(LOGFILE_ERROR, LOG_WARNING, "Quest ", quest.id, " was not generated.");
                    trialContext.Rollback();
                    return false;
                }
                if (generated) {
                    PlacementGrid_t::MergeIntoParent(&trialGrid, grid);
                    SetStates(trialStates);
                    objectReferences = std::move(trialReferences);
                    idMap = std::move(trialIdMap);
                    events = std::move(trialEvents);
                    elements = std::move(trialElements);
                    context.Merge(std::move(trialContext));
                    for (TerrainRecords::NpcSpawnRecord_t& spawn : trialSpawns)
                        entry.state.spawns.push_back(std::move(spawn));
                    chainHubs.insert(trialHubs.begin(), trialHubs.end());
                    record = std::move(trialRecord);
                    // The quest's own start stood at this spot: a later quest of the chain that
                    // starts at that start is offered the same spot.
                    chainSpots[quest.id] = candidate;
                    chainSpots[quest.id].questPart = nullptr;
                    return true;
                }
                trialContext.Rollback();
                if (!retry)
                    break;
            }
            entry.state.roles = std::move(before);
            if (!retry)
                break;
        }
        return false;
    }

    bool Register(std::vector<QuestGenerationRecord_t>& records, const QuestChain_t& collected) {
        std::vector<PlanetQuestRegistration_t> chain;
        for (const QuestGenerationRecord_t& record : records) {
            PlanetQuestRegistration_t& registration = chain.emplace_back();
            LinkWithinChain(records, collected, chain.size() - 1, registration);
            registration.quest.questId = record.questId;
            const std::optional<PlanetQuestDefinition_t> definition = tables->GetQuest(record.questId);
            // A quest with a dungeon encounter takes its level from the encounter.
            registration.quest.level = definition && definition->dungeonEncounter ? 0 : planet.GetLevelRange().second & 0xFF;
            for (const QuestGenerationEntity_t& entity : record.entities) {
                if ((entity.flagWord & 0xFFFF) == 0)
                    continue;
                GeneratedQuest::Entity& out = registration.quest.entities.emplace_back();
                out.objective = entity.number;
                // Where the entity stands: the quest tables file it, and players look for it, there.
                out.sector = planet.ownerLocation.x;
                out.spaceObject = planet.ownerLocation.y;
                out.flags = entity.flagWord;
                out.value = entity.objectReference;
                if (!entity.placements.empty()) {
                    const QuestEntityPlacement_t& at = entity.placements.front();
                    out.position = planet.WrapCell(at.position);
                    out.size = {at.extent[0], at.extent[1], at.extent[2]};
                }
            }
            // One key per phase from the base on: the quest's object id of phase p is its p-th.
            if (record.generatedIdBase != ~uint64_t(0))
                for (uint64_t phase = 0; phase <= (definition ? definition->lastPhase : 0); ++phase)
                    registration.objectKeys.insert(record.generatedIdBase + phase);
            if (definition)
                LinkOutsideChain(*definition, records, registration);
            // The words of entities at hub objects carry the generated id, known only here.
            registration.beforeFiling = [&record](GeneratedQuest& quest) { ApplyHubFlagWords(record, quest); };
        }
        std::vector<GeneratedQuest> registered;
        for (const PlanetQuestRegistration_t& registration : chain)
            registered.push_back(registration.quest);
        const std::optional<std::vector<uint64_t>> ids = tables->RegisterChain(chain);
        if (!ids || ids->size() != records.size())
            return false;
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].generatedQuestId = (*ids)[i];
            // The quests around hear of each element of the new quest.
            registered[i].generatedId = (*ids)[i];
            ApplyHubFlagWords(records[i], registered[i]);
            RegisterQuestElementKeys(nearbyQuests, registered[i]);
        }
        PlacementGrid_t::MergeIntoParent(grid, root);
        PlacementGrid_t::CommitToBigChunks(*root, idMap);
        return true;
    }

    /// The quest follows the prerequisites generated on their own, and links to the quests its
    /// definition refers to with their kind and part: to a quest of the chain through the chain
    /// (its generated id is known only once the chain is filed), to one generated before directly.
    void LinkOutsideChain(const PlanetQuestDefinition_t& definition, const std::vector<QuestGenerationRecord_t>& records,
                          PlanetQuestRegistration_t& registration) {
        for (const uint64_t generated : definition.generatedPrerequisites)
            if (generated != GeneratedQuest::kNoQuest)
                registration.quest.preQuests.push_back(generated);
        for (const PlanetQuestLink_t& link : definition.links) {
            const auto inChain = std::find_if(records.begin(), records.end(), [&](const QuestGenerationRecord_t& record) {
                return record.questId == link.questId;
            });
            if (inChain != records.end()) {
                const size_t j = size_t(inChain - records.begin());
                // The reference's own kind and part stand in for the plain link of a linked quest.
                std::erase_if(registration.chainLinks, [j](const PlanetQuestChainLink_t& l) { return l.index == j; });
                registration.chainLinks.push_back({j, link.kind, link.part});
            } else if (link.generatedId != GeneratedQuest::kNoQuest) {
                registration.quest.links.push_back({link.kind, link.part, link.generatedId});
            }
        }
    }

    /// The quests of the chain that quest `i` of `records` follows (a hard edge into it, so
    /// generated before it) and those its definition links to (generated with it).
    void LinkWithinChain(const std::vector<QuestGenerationRecord_t>& records, const QuestChain_t& collected, size_t i,
                         PlanetQuestRegistration_t& registration) {
        const uint64_t id = records[i].questId;
        for (size_t j = 0; j < i; ++j)
            if (const auto edges = collected.hard.find(records[j].questId);
                edges != collected.hard.end() && edges->second.contains(id))
                registration.chainPreQuests.push_back(j);
        const std::optional<PlanetQuestDefinition_t> quest = tables->GetQuest(id);
        if (!quest)
            return;
        std::set<uint64_t> linked(quest->orderedLinks.begin(), quest->orderedLinks.end());
        linked.insert(quest->otherLinks.begin(), quest->otherLinks.end());
        for (size_t j = 0; j < records.size(); ++j)
            if (j != i && linked.contains(records[j].questId))
                registration.chainLinks.push_back({j, 0, 0});
    }

    std::vector<QuestStepHubState_t> States() const {
        std::vector<QuestStepHubState_t> states;
        for (const HubEntry_t& entry : hubs)
            states.push_back(entry.state);
        return states;
    }
    void SetStates(const std::vector<QuestStepHubState_t>& states) {
        for (size_t i = 0; i < hubs.size() && i < states.size(); ++i)
            hubs[i].state = states[i];
    }
    std::vector<std::set<uint64_t>> UsedMarks() const {
        std::vector<std::set<uint64_t>> marks;
        for (const HubEntry_t& entry : hubs)
            marks.push_back(entry.hub->GetUsedQuests());
        return marks;
    }
    void RestoreStates(const std::vector<QuestStepHubState_t>& states, const std::vector<std::set<uint64_t>>& used) {
        SetStates(states);
        for (size_t i = 0; i < hubs.size() && i < used.size(); ++i)
            hubs[i].hub->SetUsedQuests(used[i]);
    }

    /// The grid of the chain in hand (the root during the open-world search).
    PlacementGrid_t* grid = nullptr;
    /// The step's root grid over the block: the open-world hubs' boxes and the registered chains'.
    PlacementGrid_t* root = nullptr;
    QuestTileGrid_t* surface = nullptr;
    /// What the generator is handed of the survey.
    QuestStepTables_t stepTables;
    /// The landscape grids of the block with their heights (absolute cells).
    std::vector<std::pair<QuestTileGrid_t*, const HeightMap*>> landscapes;
    /// The landscape grids of the block, which hubs on a landscape stand on.
    std::span<QuestTileGrid_t> landscapeGridList;
    /// The start parts the open-world candidates point at; never moved while the hubs live.
    std::deque<QuestHubQuestPart_t> openWorldParts;
};

/// The registered quest's entities (the kept ones of `record`, in order) take their words.
void ApplyHubFlagWords(const QuestGenerationRecord_t& record, GeneratedQuest& quest) {
    const std::vector<uint64_t> words = QuestHubFlagWords(record, quest.generatedId);
    size_t kept = 0;
    for (size_t e = 0; e < record.entities.size() && kept < quest.entities.size(); ++e)
        if ((record.entities[e].flagWord & 0xFFFF) != 0)
            quest.entities[kept++].flags = words[e];
}

std::mt19937_64 OpenWorldEngine(const std::vector<uint32_t>& seeds, const TerrainRecords::ChunkKey_t& centre) {
    std::vector<uint32_t> words = seeds;
    words.push_back(uint32_t(uint64_t(centre.y) >> 9));
    words.push_back(uint32_t(uint64_t(centre.x) >> 9));
    std::seed_seq sequence(words.begin(), words.end());
    return std::mt19937_64(sequence);
}


/// What the quest step reads of the block under the data stripes, copied out so that everything
/// long runs without them.
struct QuestStepCopy_t {
    std::vector<CaveSegment> caveSegments;
    std::vector<BigChunkHubPlacement> surveyedPlacements;
    ByBigChunkOrigin_t<std::vector<BigChunkHubPlacement>> placementsByOrigin;
    std::vector<BigChunkQuestRecord> nearbyRecords, unplacedNeighbourRecords, centreRecords;
    std::unordered_map<uint64_t, BigChunkQuestHub> centreHubs;
    std::unordered_map<uint64_t, BigChunkQuestHub> hubTable;
    std::array<std::vector<BigChunkPoI>, 9> pois;
    std::array<std::vector<TerrainObjectGenerateInfo>, 9> objects;
    std::array<std::vector<CaveGroup>, 9> groupsToSave;
    std::vector<QuestPoIArea_t> poiAreas;
};

/// The survey of the block: its surface in tiles and the level ranges they offer; what players
/// have seen already gains no quest site and no creature.
QuestTileGrid_t SurveySurface(PlanetTerrain& planet, const BigChunkBlockMaps& maps, const TerrainRecords::ChunkKey_t& centre,
                              QuestLevelTable_t& levels) {
    std::vector<uint64_t> biomeKeys;
    std::vector<const BiomeBase_t*> biomes;
    for (const PlanetTypeBiome& biome : planet.GetPlanetType().Biomes) {
        biomeKeys.push_back(uint64_t(reinterpret_cast<uintptr_t>(biome.BiomeVersions)));
        biomes.push_back(biome.Biome);
    }
    QuestTileGrid_t surface = BuildSurfaceQuestGrid(maps, centre, planet.GetPlanetSizeCells(), biomeKeys, levels, biomes);
    WithdrawSeenChunks(surface, planet, centre);
    return surface;
}

/// Copies out the surveyed big chunks' hubs, records, point-of-interest areas, caves and hub
/// placements, and the block's own lists. The caller holds every data stripe.
void CopyOutUnderStripes(PlanetTerrain& planet, PlanetBigChunks& data, PlanetTerrain::StepBlock_t surveyed,
                         const StepRun_t& run, const BigPlanetChunk_t& centreBig, const TerrainRecords::ChunkKey_t& centre,
                         QuestStepCopy_t& copy) {
    for (const auto* container : surveyed) {
        const BigPlanetChunk_t* big = PlanetBigChunks::Get(container);
        if (!big)
            continue;
        for (const auto& [id, hub] : big->questHubs)
            copy.hubTable.emplace(id, hub);
        if (big != &centreBig)
            copy.nearbyRecords.insert(copy.nearbyRecords.end(), big->questRecords.begin(), big->questRecords.end());
        {
            const auto found = data.bigChunkObjects.find(big->origin);
            CollectPoIAreas(planet, {centre.x * 2, centre.y * 2}, big->pois, big->generatedPoIs,
                            found == data.bigChunkObjects.end() ? std::span<const TerrainObjectGenerateInfo>{}
                                                                : std::span<const TerrainObjectGenerateInfo>(found->second),
                            copy.poiAreas);
        }
        if (const std::vector<CaveGroup>* caves = data.FindCaves(big->origin))
            for (const CaveGroup& group : *caves)
                copy.caveSegments.insert(copy.caveSegments.end(), group.segments.begin(), group.segments.end());
        if (const auto found = data.questHubPlacements.find(big->origin); found != data.questHubPlacements.end()) {
            copy.surveyedPlacements.insert(copy.surveyedPlacements.end(), found->second.begin(), found->second.end());
            copy.placementsByOrigin[{big->origin.x, big->origin.y}] = found->second;
        }
    }
    for (size_t i = 0; i < 9; ++i) {
        const BigPlanetChunk_t* big = run.block[i];
        if (!big)
            continue;
        if (i != 4 && !centreBig.neighbourQuestsDone[i])
            copy.unplacedNeighbourRecords.insert(copy.unplacedNeighbourRecords.end(), big->questRecords.begin(),
                                                 big->questRecords.end());
        copy.pois[i] = big->pois;
        if (const auto found = data.bigChunkObjects.find(big->origin); found != data.bigChunkObjects.end())
            copy.objects[i] = found->second;
        if (const std::vector<CaveGroup>* caves = data.FindCaves(big->origin))
            for (const CaveGroup& group : *caves)
                if (group.referenced == 0)
                    copy.groupsToSave[i].push_back(group);
    }
    copy.centreRecords = centreBig.questRecords;
    copy.centreHubs = centreBig.questHubs;
}

/// The grounds the landscapes of the block bring, each a grid of its own over the block's tiles
/// and level ranges.
void SurveyLandscapes(PlanetTerrain& planet, const StepRun_t& run, QueueThreadMemory_t& memory,
                      const BigChunkBlockMaps& maps, const TerrainRecords::ChunkKey_t& centre,
                      const std::array<std::vector<TerrainObjectGenerateInfo>, 9>& objects, QuestTileGrid_t& surface,
                      QuestLevelTable_t& levels, std::vector<QuestTileGrid_t>& landscapeGrids,
                      std::vector<LandscapeMapPair>& landscapeMaps) {
    // Looked up on its first use: a block without landscapes asks it nothing.
    BigChunkPlacementHost* placementHost = nullptr;
    auto placements = [&placementHost]() -> BigChunkPlacementHost& {
        if (!placementHost)
            placementHost = &Host<BigChunkPlacementHost>::Get();
        return *placementHost;
    };
    const VECTOR2<int64_t> centreCell{centre.x * 2, centre.y * 2};
    for (size_t b = 0; b < 9; ++b) {
        if (!run.block[b])
            continue;
        for (const TerrainObjectGenerateInfo& record : objects[b]) {
            if (!record.ProvidesLandscape() || !placements().GetTypeID(memory, record.objectId))
                continue;
            // The landscape belongs to the big chunk its flags name beside the one it is filed
            // under; one owned farther than a big chunk from the centre is not surveyed.
            const int64_t ownerX = run.block[b]->origin.x + (int64_t(record.flags >> 5 & 3) - 1) * 512;
            const int64_t ownerZ = run.block[b]->origin.y + (int64_t(record.flags >> 7 & 3) - 1) * 512;
            const VECTOR2<int64_t> away = planet.GetCellDifference2D(centreCell, {ownerX * 2, ownerZ * 2});
            if (std::max(std::abs(away.x), std::abs(away.y)) > 1024)
                continue;
            // Near the block, so that the landscape's maps lie over it.
            TerrainObjectGenerateInfo placed = record;
            const VECTOR2<int64_t> d = planet.GetCellDifference2D(centreCell, {record.position.x, record.position.z});
            placed.position.x = centreCell.x + d.x;
            placed.position.z = centreCell.y + d.y;
            BigChunkPlacementHost::LandscapeMaps_t landscape = placements().GetLandscapeMaps(memory, placed, maps.heights);
            AddLandscapeQuestGrid(planet, run.corner, run.block[b]->origin, int32_t(record.flags >> 9 & 0x7FFF),
                                  {std::move(landscape.first), std::move(landscape.second)}, surface, levels,
                                  landscapeGrids, landscapeMaps);
        }
    }
}

/// The first run's quests: the hubs of the block's points of interest and of its open world,
/// the quests selected and generated over them, and their structures appended to the objects
/// (so that every index into a list, a point of interest's range or a hub placement's, stays
/// what it was).
void MakeQuests(PlanetTerrain& planet, StepRun_t& run, PlanetTerrain::StepBlock_t around, const BigChunkBlockMaps& maps,
                const TerrainRecords::ChunkKey_t& centre, QuestStepCopy_t& copy,
                std::vector<QuestTileGrid_t>& landscapeGrids,
                const std::function<uint16_t(int64_t, int64_t)>& standingHeight) {
    std::set<uint64_t> nearbyIds;
    for (const BigChunkQuestRecord& record : copy.nearbyRecords)
        if (nearbyIds.insert(record.questId).second)
            if (const std::optional<GeneratedQuest> quest = run.tables->GetGeneratedQuest(record.questId))
                RegisterQuestElementKeys(run.nearbyQuests, *quest);
    run.random = OpenWorldEngine(planet.GetSeedWords(), centre);
    PlacementGrid_t hubGrid(planet, around);
    run.grid = &hubGrid;
    run.root = &hubGrid;
    run.landscapeGridList = landscapeGrids;
    run.PlaceHubs(copy.pois, copy.objects, &maps.heights);
    const uint64_t fixedHubs = run.hubs.size();
    const uint64_t candidates = run.PlaceOpenWorldHubs(standingHeight);
    run.SelectAndGenerate(fixedHubs + ((candidates * 10) >> 14));
    for (size_t i = 0; i < 9; ++i)
        copy.objects[i].insert(copy.objects[i].end(), run.builtStructures[i].begin(), run.builtStructures[i].end());
}

/// The first run's files: the objects of the big chunks below the quest stage, the quests, the
/// server info, and the centre's quest side file with every record, hub and placement it has now.
/// Takes the data stripes (`guard`) only to read the centre's placements.
void SaveQuests(PlanetTerrain& planet, PlanetBigChunks& data, const StepRun_t& run, const TerrainRecords::ChunkKey_t& centre,
                QuestStepCopy_t& copy, MULTILOCK& guard) {
    for (size_t i = 0; i < 9; ++i)
        if (run.belowQuestStage[i])
            BigChunkSideFiles::WriteObjects(planet, run.block[i]->origin, copy.objects[i], copy.groupsToSave[i],
                                            data.GetSideFilePath(run.block[i]->origin, BigChunkSideFiles::kObjectsSuffix), 0);
    if (run.anyUnique)
        run.tables->GenerateUniqueQuests();
    SaveServerInfo();
    run.tables->SaveGeneratedQuests();
    std::vector<BigChunkQuestRecord> allRecords = copy.centreRecords;
    allRecords.insert(allRecords.end(), run.results.records.begin(), run.results.records.end());
    std::unordered_map<uint64_t, BigChunkQuestHub> allHubs = copy.centreHubs;
    for (const auto& [id, hub] : run.results.hubs)
        allHubs.emplace(id, hub);
    std::vector<BigChunkHubPlacement> allPlacements;
    guard.Relock();
    if (const auto found = data.questHubPlacements.find(centre); found != data.questHubPlacements.end())
        allPlacements = found->second;
    guard.Unlock();
    allPlacements.insert(allPlacements.end(), run.results.placements.begin(), run.results.placements.end());
    BigChunkSideFiles::WriteQuests(allRecords, allHubs, allPlacements,
                                   data.GetSideFilePath(centre, BigChunkSideFiles::kQuestsSuffix));
}

/// The first run's quests join the centre big chunk, its hub placements and the built
/// structures' big chunks under the data stripes (`guard`), then the step's own copies and the
/// applier's places and texts.
void CommitQuests(PlanetBigChunks& data, const StepRun_t& run, BigPlanetChunk_t& centreBig,
                  const TerrainRecords::ChunkKey_t& centre, QuestStepCopy_t& copy, QuestRecordApplier& applier,
                  MULTILOCK& guard) {
    guard.Relock();
    centreBig.questRecords.insert(centreBig.questRecords.end(), run.results.records.begin(), run.results.records.end());
    for (const auto& [id, hub] : run.results.hubs) {
        centreBig.questHubs.emplace(id, hub);
        copy.hubTable.emplace(id, hub);
    }
    std::vector<BigChunkHubPlacement>& placements = data.questHubPlacements[centre];
    placements.insert(placements.end(), run.results.placements.begin(), run.results.placements.end());
    // Appended to the list as it stands, not replaced by the copy: a big chunk keeps every
    // object it has, and nothing else changes a list of the block while the step holds it.
    for (size_t i = 0; i < 9; ++i)
        if (!run.builtStructures[i].empty()) {
            std::vector<TerrainObjectGenerateInfo>& kept = data.bigChunkObjects[run.block[i]->origin];
            kept.insert(kept.end(), run.builtStructures[i].begin(), run.builtStructures[i].end());
        }
    guard.Unlock();
    std::vector<BigChunkHubPlacement>& centrePlacements = copy.placementsByOrigin[{centre.x, centre.y}];
    centrePlacements.insert(centrePlacements.end(), run.results.placements.begin(), run.results.placements.end());
    // The new content's regions are committed already; only its places and texts join.
    applier.AddHubTexts(run.results.hubs);
    applier.RegisterQuestRecords(copy.centreRecords);
    applier.RegisterQuestRecords(run.results.records);
}

/// The quest records placed in the chunks of the block: the centre's chunks gain the records that
/// touch them, the neighbours' only the new ones that reach into them. What a neighbour's own
/// first run placed in the centre's lists stays: that neighbour marked its records placed here,
/// so they are not placed again, and a chunk must not lose them because its big chunk's step
/// came second. The scenario places are filed and published.
void PlaceQuestContent(PlanetTerrain& planet, const StepRun_t& run, const QuestStepCopy_t& copy,
                       QuestRecordApplier& applier) {
    PlaceQuestRecordsInChunks(copy.unplacedNeighbourRecords, copy.hubTable, run.block, run.corner, planet, true, &applier);
    PlaceQuestRecordsInChunks(copy.centreRecords, copy.hubTable, run.block, run.corner, planet, true, &applier);
    PlaceQuestRecordsInChunks(run.results.records, copy.hubTable, run.block, run.corner, planet, false, &applier);
    FileScenarioPlaces(copy.centreRecords, copy.hubTable, planet);
    FileScenarioPlaces(run.results.records, copy.hubTable, planet);
    applier.PublishScenarioLinks();
}

/// The chunks of the block (128 cells each, x and z from the block's corner) the new quests'
/// NPC records reach into.
std::set<std::pair<int32_t, int32_t>> ChunksReachedByQuestNpcs(const Terrain& terrain, const StepRun_t& run) {
    std::set<std::pair<int32_t, int32_t>> touched;
    for (const BigChunkQuestRecord& record : run.results.records) {
        if (record.kind != 0)
            continue;
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(run.corner, {record.position.x, record.position.z});
        const int64_t x1 = d.x + std::max<int64_t>(record.extent[0], 1) - 1, z1 = d.y + std::max<int64_t>(record.extent[2], 1) - 1;
        for (int64_t cx = std::max<int64_t>(d.x, 0) / 128; cx <= std::min<int64_t>(x1, 3071) / 128; ++cx)
            for (int64_t cz = std::max<int64_t>(d.y, 0) / 128; cz <= std::min<int64_t>(z1, 3071) / 128; ++cz)
                touched.insert({int32_t(cx), int32_t(cz)});
    }
    return touched;
}

/// The creatures of the land and the NPCs of the generated objects join the lists, over the
/// same survey, in the chunks the quest NPCs reached too; the objects' NPCs stand in the groups
/// the hub placements name for them.
void FillCreatures(PlanetTerrain& planet, PlanetBigChunks& data, PlanetTerrain::StepBlock_t around,
                   PlanetTerrain::StepBlock_t wide, QueueThreadMemory_t& memory, const StepRun_t& run,
                   const QuestStepCopy_t& copy, QuestLevelTable_t& levels, const QuestTileGrid_t& surface,
                   const std::vector<QuestTileGrid_t>& landscapeGrids) {
    std::set<std::pair<int32_t, int32_t>> touched = ChunksReachedByQuestNpcs(planet, run);
    MarkQuestRecordLevels(levels, planet, run.corner, copy.nearbyRecords);
    const QuestSiteCreatureSurvey creatureSurvey(surface, levels, landscapeGrids);
    ByBigChunkOrigin_t<uint64_t> objectCounts;
    for (size_t i = 0; i < 9; ++i)
        if (run.block[i])
            objectCounts[{run.block[i]->origin.x, run.block[i]->origin.y}] = copy.objects[i].size();
    const CreatureObjectGroups_t objectGroups = BuildQuestAreaGroups(planet, copy.placementsByOrigin, objectCounts);
    FillBigChunkCreatureSpawns(data, around, wide, memory, planet.GetSeedWords(), &creatureSurvey, std::move(touched),
                               &objectGroups);
}

} // namespace

void PlanetTerrain::GenerateBigChunkContainerQuests(StepBlock_t around, StepBlock_t wide, QueueThreadMemory_t& memory,
                                                    uint8_t) {
    BigPlanetChunk_t* centreBig = around.size() == 9 ? PlanetBigChunks::Get(around[4]) : nullptr;
    if (!centreBig || centreBig->stage.load() >= kStageQuestsMade)
        return;
    const bool firstRun = centreBig->stage.load() < kStageQuestsRead;
    PlanetBigChunks& data = GetBigChunkData();
    const ChunkKey_t centre = around[4]->key;
    StepRun_t run(*this, memory, firstRun ? &Host<PlanetQuestTables>::Get() : nullptr);
    run.corner = BlockCorner(centre);
    for (size_t i = 0; i < 9; ++i) {
        run.block[i] = PlanetBigChunks::Get(around[i]);
        run.belowQuestStage[i] = run.block[i] && run.block[i]->stage.load() < kStageQuestsRead;
    }

    const BigChunkBlockMaps maps(around);
    QuestLevelTable_t levels;
    QuestTileGrid_t surface = SurveySurface(*this, maps, centre, levels);
    run.surface = &surface;
    const auto groundHeight = [&maps](int64_t x, int64_t z) -> uint16_t {
        if (x < 0 || z < 0 || x >= 3072 || z >= 3072)
            return 0;
        const GeneratedData* block = maps.data[size_t((z / 1024) * 3 + x / 1024)].get();
        return block ? block->Height(x % 1024, z % 1024) : 0;
    };
    // What an open-world spot stands on: the ground, or the cover block its biome lays on it, as
    // the survey counts it. A spot taken one cell above the ground under a cover block would put
    // its NPC inside the cover, where no spawn finds room and the hub's quest has no giver.
    // The cover is picked by the cell's wrapped position, as the chunk that lays it picks it.
    const std::vector<PlanetTypeBiome>& planetBiomes = GetPlanetType().Biomes;
    const int64_t circumference = std::max<int64_t>(2 * int64_t(GetPlanetSizeCells()), 1);
    const auto standingHeight = [&maps, &planetBiomes, &groundHeight, circumference](int64_t x, int64_t z) -> uint16_t {
        const uint16_t h = groundHeight(x, z);
        if (x < 0 || z < 0 || x >= 3072 || z >= 3072)
            return h;
        const GeneratedData* block = maps.data[size_t((z / 1024) * 3 + x / 1024)].get();
        if (!block)
            return h;
        const uint16_t id = block->Biome(size_t(x % 1024), size_t(z % 1024));
        const BiomeBase_t* biome = id < planetBiomes.size() ? planetBiomes[id].Biome : nullptr;
        const int64_t cellX = ((maps.originX + x) % circumference + circumference) % circumference;
        return biome ? StandingHeight(*biome, cellX, h, maps.originZ + z) : h;
    };
    run.stepTables = QuestStepTables_t{};
    run.stepTables.surface = &surface;
    run.stepTables.blockCorner = run.corner;
    // The generator places its NPCs and models on the ground the survey counts, cover included:
    // an NPC one cell above the bare ground under a cover block would stand inside the cover,
    // where the chunk's spawn search finds no room, and its quest would have no giver.
    run.stepTables.groundHeight = standingHeight;

    // Copy out what the step reads, under the data stripes; everything long runs without them.
    QuestStepCopy_t copy;
    const std::array<MutexBase*, 64> stripes = data.AllDataStripes();
    MULTILOCK guard(std::span<MutexBase* const>(stripes.data(), stripes.size()));
    CopyOutUnderStripes(*this, data, firstRun && wide.size() == 25 ? wide : around, run, *centreBig, centre, copy);
    guard.Unlock();
    run.stepTables.objects = std::span<const std::vector<TerrainObjectGenerateInfo>>(copy.objects.data(), copy.objects.size());
    run.stepTables.nearbyQuests = &run.nearbyQuests;

    std::vector<QuestTileGrid_t> landscapeGrids;
    std::vector<LandscapeMapPair> landscapeMaps;
    SurveyLandscapes(*this, run, memory, maps, centre, copy.objects, surface, levels, landscapeGrids, landscapeMaps);
    run.stepTables.landscapes = landscapeGrids;
    for (size_t g = 0; g < landscapeGrids.size() && g < landscapeMaps.size(); ++g)
        run.landscapes.push_back({&landscapeGrids[g], landscapeMaps[g].heights.get()});
    if (firstRun)
        MarkHubPlacementLevels(levels, *this, run.corner, copy.surveyedPlacements);
    MarkCaveLevels(levels, surface, *this, run.corner, copy.caveSegments, groundHeight);

    // The quest content of the neighbours claims its regions before any hub is searched; the
    // registries gather the texts that every record at one place brings.
    QuestRecordApplier applier(*this, around, copy.hubTable);
    applier.ApplyQuestRecords(copy.nearbyRecords);
    // The points of interest keep their ground: hubs and quest content are searched around them.
    AddPoIAreaRegions(*this, around, copy.poiAreas);
    if (!firstRun)
        applier.ApplyQuestRecords(copy.centreRecords);

    if (firstRun) {
        MakeQuests(*this, run, around, maps, centre, copy, landscapeGrids, standingHeight);
        SaveQuests(*this, data, run, centre, copy, guard);
        CommitQuests(data, run, *centreBig, centre, copy, applier, guard);
    }
    PlaceQuestContent(*this, run, copy, applier);
    if (firstRun)
        for (size_t k = 0; k < 9; ++k)
            if (run.block[k])
                run.block[k]->neighbourQuestsDone[8 - k] = 1;
    FillCreatures(*this, data, around, wide, memory, run, copy, levels, surface, landscapeGrids);
    centreBig->RaiseStep(kStageQuestsMade);
}
