#include "terrain/planet/QuestHubs.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "core/Host.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/BreadthFirstFind.h"

// --- height intervals ---

std::vector<HeightInterval_t*> HeightIntervalList_t::Find(uint16_t low, uint16_t high) {
    std::vector<HeightInterval_t*> found;
    for (HeightInterval_t& interval : intervals_)
        if (interval.low <= high && low <= interval.high)
            found.push_back(&interval);
    return found;
}

std::vector<HeightInterval_t*> HeightIntervalList_t::GetOrAdd(uint16_t low, uint16_t high) {
    std::vector<HeightInterval_t*> found = Find(low, high);
    if (!found.empty())
        return found;
    if (intervals_.size() >= intervals_.max_size())
        throw std::length_error("list too long");
    HeightInterval_t& added = intervals_.emplace_back();
    added.low = low;
    added.high = high;
    return {&added};
}

bool HeightRule::Fits(const QuestAreaCell& area, uint16_t groundHeight) const {
    const int64_t lowest = area.lowestSurface, highest = area.highestSurface, ground = groundHeight;
    // The span is compared unsigned: an area whose highest lies below its lowest never fits.
    return lowest - ground >= lowestOffset && highest - ground <= highestOffset &&
           uint32_t(highest - lowest) <= largestSpan;
}

// --- offers ---

const QuestOfferName_t* LookupCommonEntry(const QuestOfferTable_t& table, const std::set<uint64_t>& ids,
                                          const QuestIdGraph_t& graph) {
    if (ids.empty())
        return table.defaultEntry;
    const QuestOfferName_t* common = BreadthFirstFind(table.byId, *ids.begin(), graph);
    for (auto id = std::next(ids.begin()); id != ids.end(); ++id)
        if (BreadthFirstFind(table.byId, *id, graph) != common)
            return nullptr;
    return common;
}

bool HasIDOutside(const std::set<uint64_t>& a, const std::set<uint64_t>& b) {
    if (a.empty() || (a.size() == 1 && *a.begin() == kAnyQuestId))
        return false;
    return std::any_of(a.begin(), a.end(), [&](uint64_t id) { return !b.contains(id); });
}

QuestFilteredOffers_t FilterIDMap(const QuestHubIdMap_t& idMap, const QuestOfferTable_t& table,
                                  const std::set<uint64_t>& allowed, const QuestIdGraph_t& graph,
                                  const QuestOfferIndex_t& index) {
    QuestFilteredOffers_t result;
    for (const auto& [key, offer] : idMap) {
        if (HasIDOutside(offer.ids, allowed))
            continue;
        const QuestOfferName_t* entry = LookupCommonEntry(table, offer.ids, graph);
        if (!entry)
            continue;
        const auto row = index.find({entry->first, entry->second});
        if (row == index.end())
            continue;
        const auto elements = row->second.find(key);
        if (elements == row->second.end())
            continue;
        for (const QuestOfferElement_t& element : elements->second)
            result[element.name].push_back(&element);
    }
    return result;
}

// --- hubs ---

QuestHubCandidate_t QuestHubCandidate_t::Make(uint64_t id, const QuestHubQuestPart_t* part) {
    QuestHubCandidate_t candidate;
    candidate.id = id;
    candidate.questPart = part;
    candidate.value = part ? part->value : 0;
    candidate.startsQuestPart = part && part->kind <= 2;
    candidate.placed = candidate.startsQuestPart;
    return candidate;
}

namespace PlanetQuestHubs {

const QuestHubIdMap_t QuestHubOpenWorld_t::kNoIds;
const QuestHubKeyedObjects_t QuestHubOpenWorld_t::kNoObjects;
const std::vector<uint64_t> QuestHubOpenWorld_t::kNoEntries;

namespace {

/// Starts bound to a structure's places (a model spot, an NPC or loot spawn of an object) have
/// no place where a hub does not offer them its own.
bool NeedsHubPlaces(const QuestHubQuestPart_t* part) {
    return part && (part->kind == 3 || part->kind == 4 || part->kind == 10 || part->kind == 11);
}

} // namespace

std::vector<QuestHubCandidate_t> QuestHubOpenWorld_t::GetCandidates(uint64_t id, const QuestHubQuestPart_t* part) const {
    if (id == candidate_.id)
        return {candidate_};
    if (NeedsHubPlaces(part))
        return {};
    // Another quest of the same chain starts at the same spot: the record's spawn entries stay.
    QuestHubCandidate_t other = QuestHubCandidate_t::Make(id, part);
    other.entries = candidate_.entries;
    return {other};
}

std::vector<QuestHubCandidate_t> QuestHubPoI_t::GetCandidates(uint64_t id, const QuestHubQuestPart_t* part) const {
    // The starts that stand in the hub's structures stand at its places, under their names.
    if (part && part->kind == 10)
        return PlaceCandidates(id, part, npcPlaces, false, false);
    if (part && part->kind == 11)
        return PlaceCandidates(id, part, npcPlaces, true, false);
    if (part && part->kind == 3)
        return PlaceCandidates(id, part, modelPlaces, false, true);
    if (NeedsHubPlaces(part))
        return {};
    // Every other quest of a chain starts at the hub the chain was chosen for, offered there or not.
    QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(id, part);
    candidate.entries = entryList;
    return {candidate};
}

std::vector<QuestHubCandidate_t> QuestHubPoI_t::PlaceCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                                const QuestHubSpawnPlaceMap_t& places, bool together,
                                                                bool fromPlace) const {
    std::vector<QuestHubCandidate_t> out;
    std::vector<QuestHubSpawnSlot_t> all;
    // Every group of the hub's objects serves: the step knows no variants of the quest's objects.
    for (const auto& [names, objects] : places)
        for (const auto& [object, byName] : objects)
            for (const std::string& name : part->entityNames) {
                const auto found = byName.find(name);
                if (found == byName.end())
                    continue;
                for (const QuestHubSpawnPlace_t& place : found->second) {
                    QuestHubSpawnSlot_t slot;
                    slot.position = place.position;
                    slot.size = place.size;
                    slot.flags = place.flags;
                    slot.value = place.value;
                    slot.secondValue = place.secondValue;
                    slot.byte = place.byte;
                    slot.bigChunk = gridPosition;
                    slot.object = object;
                    if (together) {
                        all.push_back(slot);
                        continue;
                    }
                    QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(id, part);
                    if (fromPlace)
                        candidate.value = place.reference;
                    candidate.entries = entryList;
                    candidate.spawnSlots.push_back(slot);
                    candidate.placed = true;
                    out.push_back(std::move(candidate));
                }
            }
    if (together && !all.empty() && all.size() >= part->requiredSlots) {
        QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(id, part);
        candidate.entries = entryList;
        candidate.spawnSlots = std::move(all);
        candidate.placed = true;
        out.push_back(std::move(candidate));
    }
    return out;
}

std::set<uint64_t> QuestHubPoI_t::GetAvailableIDs() const {
    std::set<uint64_t> available;
    std::set_difference(allIds.begin(), allIds.end(), usedIds.begin(), usedIds.end(),
                        std::inserter(available, available.end()));
    return available;
}

void QuestHubPoI_t::ForEachRecord(QuestHubRecordLists_t records, QuestHubRecordLists_t extraRecords,
                                  QuestHubRecordVisitor_t visit) const {
    if (category < records.size()) {
        const std::vector<TerrainObjectGenerateInfo>& list = records[category];
        for (uint64_t i = firstRecord; i < endRecord && i < list.size(); ++i)
            visit(list[i], i, 0);
    }
    if (category < extraRecords.size()) {
        const std::vector<TerrainObjectGenerateInfo>& list = extraRecords[category];
        for (const uint64_t k : extraRecordIndexes)
            if (k < list.size())
                visit(list[k], k, 1);
    }
}

} // namespace PlanetQuestHubs

QuestStepContext::QuestStepContext(Terrain& terrain, std::span<TerrainRecords::BigChunkContainer_t* const, 9> block)
    : terrain(terrain), centre(block[4]->key) {
    for (size_t i = 0; i < 9; ++i) {
        bigChunks[i] = block[i];
        const BigPlanetChunk_t* big = PlanetBigChunks::Get(block[i]);
        stepsAtStart[i] = big ? big->stage.load() : 0;
    }
}

// --- packed records ---

uint64_t PackedModelReference::Compute(uint64_t id) const {
    if (word & (uint64_t(1) << 17))
        return word >> 32;
    return (id & 0xFFFFF) << 12 | (word >> 13 & 1) << 9 | (word & 3) << 10 | (first & 0x1FF);
}

void PackedModelReference::Set(uint64_t value) {
    constexpr uint64_t kKept = uint64_t(1) << 18, kExtra = uint64_t(1) << 19;
    word = (value & ~(kKept | kExtra)) | (word & kKept) | (hasExtraData ? kExtra : 0);
}

bool QuestStepKeyLess(const QuestStepKey_t& a, const QuestStepKey_t& b) {
    // The containers' own orders are the lexicographic ones (a proper prefix first).
    return std::tie(a.values, a.ids, a.byte) < std::tie(b.values, b.ids, b.byte);
}

void RegisterScenarioInfos(std::map<std::string, ScenarioInfo_t> infos) {
    for (auto& [key, info] : infos)
        ScenarioInfoRegistry::Merge(key, std::move(info));
}
