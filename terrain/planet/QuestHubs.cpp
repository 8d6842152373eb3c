/*
 * Turns quest ids and start definitions into the spots where a quest may begin. An open-terrain
 * hub answers from its one stored candidate, a point-of-interest hub from its place maps, and both
 * fall back on DefaultCandidates for starts that have no place of their own. The point-of-interest
 * hub's ids, keyed objects, places and entries must be filled before it is asked, since the
 * queries just read them. Offers take a separate path: an id set leads through the graph to one
 * table entry, whose names select a row of the index. Several results hold raw pointers into the
 * caller's tables or the hub's maps, so those must outlive them.
 */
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
    // Both ends count as inside: a query of 20 to 30 meets an interval of 10 to 20, because 10 <=
    // 30 and 20 <= 20.
    std::vector<HeightInterval_t*> found;
    for (HeightInterval_t& interval : intervals_)
        if (interval.low <= high && low <= interval.high)
            found.push_back(&interval);
    return found;
}

std::vector<HeightInterval_t*> HeightIntervalList_t::GetOrAdd(uint16_t low, uint16_t high) {
    // Intervals already there come back as they are, not widened: with 10 to 20 stored, asking for
    // 15 to 30 returns 10 to 20 and leaves 21 to 30 unrecorded.
    std::vector<HeightInterval_t*> found = Find(low, high);
    if (!found.empty())
        return found;
    if (intervals_.size() >= intervals_.max_size())
        throw std::length_error("list too long");
    // Appending to a deque leaves references to its elements valid, which the pointers handed out
    // earlier depend on. A vector could move the elements here.
    HeightInterval_t& added = intervals_.emplace_back();
    added.low = low;
    added.high = high;
    return {&added};
}

bool HeightRule::Fits(const QuestAreaCell& area, uint16_t groundHeight) const {
    // Widening to signed 64 bits lets the differences go negative, so areas below the ground
    // compare correctly. With offsets -5 and 10, span 8 and ground 100, an area from 97 to 104
    // fits: -3 >= -5, 4 <= 10 and 7 <= 8.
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
    // Entries are compared by address, not by text, so two table rows with equal names still count
    // as different. If the first id leads nowhere, the result is null whatever the others give.
    const QuestOfferName_t* common = BreadthFirstFind(table.byId, *ids.begin(), graph);
    for (auto id = std::next(ids.begin()); id != ids.end(); ++id)
        if (BreadthFirstFind(table.byId, *id, graph) != common)
            return nullptr;
    return common;
}

bool HasIDOutside(const std::set<uint64_t>& a, const std::set<uint64_t>& b) {
    // The "any" id lifts the restriction when it stands alone. Beside other ids it is tested like
    // them: {any, 7} against {7} has an id outside.
    if (a.empty() || (a.size() == 1 && *a.begin() == kAnyQuestId))
        return false;
    return std::any_of(a.begin(), a.end(), [&](uint64_t id) { return !b.contains(id); });
}

QuestFilteredOffers_t FilterIDMap(const QuestHubIdMap_t& idMap, const QuestOfferTable_t& table,
                                  const std::set<uint64_t>& allowed, const QuestIdGraph_t& graph,
                                  const QuestOfferIndex_t& index) {
    // The result points at elements inside `index`, so it is valid only while that index stays
    // alive and unchanged.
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
        // The offer's ids chose the row and its own key now chooses the elements, so two offers
        // sharing a table entry can still give different elements.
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
    // A null part leaves value 0 and both flags false. Structure starts (kinds 3, 10 and 11) come
    // out unplaced here, so PlaceCandidates sets `placed` itself afterwards.
    candidate.startsQuestPart = part && part->kind <= 2;
    candidate.placed = candidate.startsQuestPart;
    return candidate;
}

const QuestHubNamePair_t& QuestObjectNamePair(const QuestHubQuestObject_t& object, uint64_t variant,
                                              const QuestIdGraph_t& graph) {
    return BreadthFirstFind(object.variants, variant, graph);
}

bool NamesSpecificVariants(const QuestHubQuestObject_t& object) {
    // An object that names "any" together with another variant counts as specific; just the lone
    // "any" entry, which a fresh object has, does not.
    return !object.variants.empty() && !(object.variants.size() == 1 && object.variants.begin()->first == kAnyQuestId);
}

QuestHubQuestObjects_t QuestObjectsFromRoles(const QuestHubKeyedObjects_t& records, const PlanetQuestHubRoles_t& roles) {
    QuestHubQuestObjects_t objects;
    for (const auto& [key, record] : records)
        objects.try_emplace({key.first, uint8_t(key.second)});
    // The assignment replaces the whole variant map, including the "any" entry a fresh object
    // starts with. Indexing also creates objects that `records` lacks, with `excluded` left at 0.
    for (const auto& [object, held] : roles)
        objects[object].variants = held.roles;
    return objects;
}

std::vector<QuestHubCandidate_t> PlanetTerrainQuestHub_t::DefaultCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                                            const QuestHubStartQuery_t& query) {
    if (!part)
        return {};
    switch (part->kind) {
    case 6:
    case 7:
    case 8:
    case 9: {
        // Without the earlier quests' elements at hand the generator finds the element itself.
        if (!query.placed)
            return {QuestHubCandidate_t::Make(id, part)};
        // Maps kinds 6 to 9 to the element kinds of the placed map's key: start, objective, end,
        // entity. A part of kind 8 with element index 3 and previous quest 50 looks up {1, 3, 50};
        // kind 6 ignores its index and uses 0.
        static constexpr std::array<uint8_t, 4> kElementKind{0, 2, 1, 4};
        const uint8_t element = kElementKind[part->kind - 6];
        const uint16_t index = part->kind == 6 ? 0 : part->elementIndex;
        const auto found = query.placed->find({element, index, part->previousQuest});
        // A missing element differs from a missing map: with the map at hand, an element that was
        // not placed means this start has no spot at all.
        if (found == query.placed->end())
            return {};
        // The copy keeps the earlier element's spawn slots, entries and flags, so the new start
        // stands at the same spot. Its value becomes the id that candidate carried, while id and
        // part are those of the quest now asked for.
        QuestHubCandidate_t candidate = found->second;
        candidate.value = found->second.id;
        candidate.id = id;
        candidate.questPart = part;
        return {candidate};
    }
    case 0:
    case 1:
    case 2:
    case 5:
    case 12:
    case 13:
    case 14: {
        QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(id, part);
        // Make copied the part's value for every kind. Kinds 5, 12, 13 and 14 must not carry it,
        // while kinds 0 to 2 keep it as their source.
        if (!candidate.startsQuestPart)
            candidate.value = 0;
        return {candidate};
    }
    default:
        // A start bound to a structure's places has none where a hub does not offer its own.
        return {};
    }
}

namespace PlanetQuestHubs {

const QuestHubSpawnPlaceMap_t& QuestHubOpenWorld_t::NoPlaces() {
    static const QuestHubSpawnPlaceMap_t none;
    return none;
}

const QuestHubKeyedObjects_t& QuestHubOpenWorld_t::GetKeyedObjects() const {
    // The accessor returns a reference, so the empty map needs static lifetime; a plain local
    // would leave the caller with a dangling reference.
    static const QuestHubKeyedObjects_t none;
    return none;
}

const std::vector<uint64_t>& QuestHubOpenWorld_t::GetEntryList() const {
    static const std::vector<uint64_t> none;
    return none;
}

std::vector<QuestHubCandidate_t> QuestHubOpenWorld_t::GetCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                                    const QuestHubStartQuery_t& query) const {
    // For its own id the hub returns the stored record unchanged and ignores `part` and `query`,
    // so the candidate's part pointer is the one it was made with.
    if (id == candidate_.id)
        return {candidate_};
    std::vector<QuestHubCandidate_t> out = DefaultCandidates(id, part, query);
    // Another quest of the same chain starts at the same spot: the record's spawn entries stay.
    for (QuestHubCandidate_t& other : out)
        if (other.entries.empty())
            other.entries = candidate_.entries;
    return out;
}

std::vector<QuestHubCandidate_t> QuestHubPoI_t::GetCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                              const QuestHubStartQuery_t& query) const {
    // The starts that stand in the hub's structures stand at its places, under their names.
    if (part && part->kind == 10)
        return PlaceCandidates(id, part, query, npcPlaces, false, false);
    // Loot starts need their places counted across the whole hub, so the slots are gathered into
    // one candidate instead of one per place.
    if (part && part->kind == 11)
        return PlaceCandidates(id, part, query, npcPlaces, true, false);
    if (part && part->kind == 3)
        return PlaceCandidates(id, part, query, modelPlaces, false, true);
    // Every other quest of a chain starts at the hub the chain was chosen for, offered there or not.
    std::vector<QuestHubCandidate_t> out = DefaultCandidates(id, part, query);
    // A candidate copied from an earlier quest's element may already have entries, and those are
    // kept; the hub's list fills in just the empty ones.
    for (QuestHubCandidate_t& candidate : out)
        if (candidate.entries.empty())
            candidate.entries = entryList;
    return out;
}

// `part` must not be null: it is read without a check, and GetCandidates tests it before each
// call.
std::vector<QuestHubCandidate_t> QuestHubPoI_t::PlaceCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                                const QuestHubStartQuery_t& query,
                                                                const QuestHubSpawnPlaceMap_t& places, bool together,
                                                                bool models) const {
    static const QuestIdGraph_t kNoLinks;
    const QuestIdGraph_t& graph = query.variantGraph ? *query.variantGraph : kNoLinks;
    // Without the quest's objects every object of the hub is fresh: it offers its unnamed group.
    QuestHubQuestObjects_t fresh;
    // `fresh` is declared outside this branch because `objects` may refer to it for the rest of
    // the method.
    if (!query.questObjects)
        fresh = QuestObjectsFromRoles(keyedObjects, {});
    const QuestHubQuestObjects_t& objects = query.questObjects ? *query.questObjects : fresh;
    std::vector<QuestHubCandidate_t> out;
    std::vector<QuestHubSpawnSlot_t> all;
    // The variant must be named directly: an object bound to variant 5 is skipped for variant 7
    // even if the graph links 7 to 5. The graph is used afterwards, to pick the group of places.
    for (const auto& [object, quest] : objects) {
        // An object bound to other variants of the quest has no place for this one.
        if (NamesSpecificVariants(quest) && !quest.variants.contains(query.variant))
            continue;
        if (models && quest.excluded != 0)
            continue;
        // The places are reached in three steps, by group names, object and spawn name, and a miss
        // at any step gives no candidate. A fresh object looks under the group with two empty
        // names.
        const auto group = places.find(QuestObjectNamePair(quest, query.variant, graph));
        if (group == places.end())
            continue;
        const auto byName = group->second.find(object);
        if (byName == group->second.end())
            continue;
        for (const std::string& name : part->entityNames) {
            const auto found = byName->second.find(name);
            if (found == byName->second.end())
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
                // In this mode the slot is just collected; the candidate is built after the loops,
                // once the total is known.
                if (together) {
                    all.push_back(slot);
                    continue;
                }
                QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(id, part);
                if (models)
                    candidate.value = place.reference;
                candidate.entries = entryList;
                candidate.spawnSlots.push_back(slot);
                candidate.placed = true;
                out.push_back(std::move(candidate));
            }
        }
    }
    // With 4 slots required, 3 places give nothing and 6 give one candidate holding all 6, not
    // trimmed to 4. The empty test matters when the required count is 0, which would otherwise
    // yield a candidate without slots.
    if (together && !all.empty() && all.size() >= part->requiredSlots) {
        QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(id, part);
        candidate.entries = entryList;
        candidate.spawnSlots = std::move(all);
        candidate.placed = true;
        out.push_back(std::move(candidate));
    }
    return out;
}

QuestHubSpawnPlaceView_t QuestHubPoI_t::FilterPlaces(const QuestHubSpawnPlaceMap_t& places,
                                                     const QuestHubQuestObjects_t& objects,
                                                     const std::set<uint64_t>& variants, const QuestIdGraph_t& graph,
                                                     const std::set<uint64_t>& allowed) {
    static const QuestHubNamePair_t kUnnamed;
    // The view stores pointers to the lists inside `places`, so changing or destroying that map
    // invalidates it.
    QuestHubSpawnPlaceView_t view;
    // Named, not a structured binding: the thread-safety pass's compiler cannot capture one in a lambda.
    for (const auto& entry : objects) {
        const auto& object = entry.first;
        const auto& quest = entry.second;
        // Stricter than PlaceCandidates: one named variant outside `allowed` drops the object,
        // even if the variants asked for are all allowed.
        if (NamesSpecificVariants(quest) &&
            std::any_of(quest.variants.begin(), quest.variants.end(),
                        [&](const auto& variant) { return !allowed.contains(variant.first); }))
            continue;
        // The object stands for one group for all the variants, or for none.
        const QuestHubNamePair_t* names = &kUnnamed;
        if (!variants.empty()) {
            names = &QuestObjectNamePair(quest, *variants.begin(), graph);
            // With variant 1 mapped to group A and variant 2 to group B, asking for {1, 2} skips
            // the object, while {1} alone gives A's places. Reading one past the first variant is
            // valid because the set is not empty here.
            if (std::any_of(std::next(variants.begin()), variants.end(),
                            [&](uint64_t v) { return QuestObjectNamePair(quest, v, graph) != *names; }))
                continue;
        }
        const auto group = places.find(*names);
        if (group == places.end())
            continue;
        const auto byName = group->second.find(object);
        if (byName == group->second.end())
            continue;
        for (const auto& [name, list] : byName->second)
            view[name].push_back(&list);
    }
    return view;
}

std::set<uint64_t> QuestHubPoI_t::GetAvailableIDs() const {
    std::set<uint64_t> available;
    // The algorithm needs both ranges sorted, which the sets guarantee. Offered {1, 2, 3} with
    // used {2, 9} leaves {1, 3}; a used id that was not offered has no effect.
    std::set_difference(allIds.begin(), allIds.end(), usedIds.begin(), usedIds.end(),
                        std::inserter(available, available.end()));
    return available;
}

void QuestHubPoI_t::ForEachRecord(QuestHubRecordLists_t records, QuestHubRecordLists_t extraRecords,
                                  QuestHubRecordVisitor_t visit) const {
    // `endRecord` is exclusive: a range from 2 to 6 over a list of 4 records visits 2 and 3. The
    // index and the list number passed to the visitor together form the key by which the place
    // maps name an object.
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

// Index 4 is the middle of the block, 3 x 1 + 1. The stages are copied so that the run can refer
// to their starting values even if a big chunk advances meanwhile.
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
    // The fields do not overlap and fill 32 bits, the same width as the other form. With id 5,
    // word 0x2002 and first 7 the result is 20480 + 512 + 2048 + 7 = 23047.
    return (id & 0xFFFFF) << 12 | (word >> 13 & 1) << 9 | (word & 3) << 10 | (first & 0x1FF);
}

void PackedModelReference::Set(uint64_t value) {
    // Bits 18 and 19 of `value` are discarded: the first stays as the word had it, the second
    // follows `hasExtraData`, which must therefore be set before the call. Bit 17 comes from
    // `value` and so decides which form Compute returns.
    constexpr uint64_t kKept = uint64_t(1) << 18, kExtra = uint64_t(1) << 19;
    word = (value & ~(kKept | kExtra)) | (word & kKept) | (hasExtraData ? kExtra : 0);
}

// Serves as a strict ordering for sorted containers. The tuples hold references, so comparing does
// not copy the id sets.
bool QuestStepKeyLess(const QuestStepKey_t& a, const QuestStepKey_t& b) {
    // The containers' own orders are the lexicographic ones (a proper prefix first).
    return std::tie(a.values, a.ids, a.byte) < std::tie(b.values, b.ids, b.byte);
}

// Taking the map by value lets each entry be moved out, while a caller that passes a named map
// keeps its own copy intact.
void RegisterScenarioInfos(std::map<std::string, ScenarioInfo_t> infos) {
    for (auto& [key, info] : infos)
        ScenarioInfoRegistry::Merge(key, std::move(info));
}
