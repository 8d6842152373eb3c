#pragma once
// The quest hubs of a big chunk, the places where generated quests may start: one per generated
// point of interest that offers quest content and others in the open terrain. The final
// generation step of a big chunk makes them, fills their offers and lets the quest generator
// pick among them; they live for that one run of the step and belong to the thread that runs it.
// Beside them: the per-area height intervals the step keeps while it looks for room, the height
// rule of an area, the offer lookups the step and the generator share, and the program-wide
// scenario entries the step leaves for the quest runtime.
#include "quests/ScenarioInfo.h"
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Mutex.h"
#include "core/Vector.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class Terrain;

class GeneratedPoI;

// --- height intervals of the areas the final step fills ---

/// A range of heights (both ends inclusive) already given to something in an area.
struct HeightInterval_t {
    uint16_t low = 0, high = 0;
    uint8_t flag = 0;
    std::set<uint64_t> ids;
    uint64_t value = 0;
};

/// The intervals of one area in the order they were added. Intervals never move once added, so
/// the references the queries return stay valid while the list lives.
class HeightIntervalList_t {
public:
    /// Every interval with low <= `high` and `low` <= its high, in list order.
    std::vector<HeightInterval_t*> Find(uint16_t low, uint16_t high);
    /// As Find; when nothing overlaps, appends [low, high] (flag 0, no ids, value 0) and returns
    /// it alone. Throws std::length_error("list too long") when the list can hold no more.
    std::vector<HeightInterval_t*> GetOrAdd(uint16_t low, uint16_t high);
    size_t Size() const { return intervals_.size(); }

private:
    std::deque<HeightInterval_t> intervals_;
};

/// One 8 x 8 cell area of the step's 3 x 3 big chunks: its surface height range and intervals.
struct QuestAreaCell {
    uint16_t lowestSurface = 0, highestSurface = 0;
    HeightIntervalList_t* intervals = nullptr;
    uint64_t referenceA = 0, referenceB = 0;
    void SetReferences(uint64_t a, uint64_t b) {
        referenceA = a;
        referenceB = b;
    }
};

/// Where an object may stand relative to the planet's ground height.
struct HeightRule {
    int32_t lowestOffset = 0, highestOffset = 0;
    uint32_t largestSpan = 0;
    /// True when the area's lowest surface lies at least lowestOffset above `groundHeight`, its
    /// highest at most highestOffset above it, and the two at most largestSpan apart.
    bool Fits(const QuestAreaCell& area, uint16_t groundHeight) const;
};

// --- offers and their lookups ---

/// What a lookup table gives for an id: the offer row it names.
struct QuestOfferName_t {
    std::string first, second;
};

/// Quest or category ids to the offer names they are given, with the entry for an empty id set.
struct QuestOfferTable_t {
    std::map<uint64_t, const QuestOfferName_t*> byId;
    const QuestOfferName_t* defaultEntry = nullptr;
};

/// Edges from an id to the more general ids it falls back to.
using QuestIdGraph_t = std::map<uint64_t, std::set<uint64_t>>;

/// The key of an offer: an id and a kind byte.
using QuestOfferKey_t = std::pair<uint64_t, uint8_t>;

/// One offer of a hub: the ids it serves.
struct QuestHubOffer_t {
    std::set<uint64_t> ids;
};
using QuestHubIdMap_t = std::map<QuestOfferKey_t, QuestHubOffer_t>;

/// One element an offer row lists, under its name.
struct QuestOfferElement_t {
    std::string name;
    uint64_t value = 0;
};
/// A hub kind's index of offers: by the two names of a table entry (compared as text), then by
/// offer key, the elements offered.
using QuestOfferIndex_t =
    std::map<std::pair<std::string, std::string>, std::map<QuestOfferKey_t, std::vector<QuestOfferElement_t>>>;

/// The elements FilterIDMap lets through, by name, each list in the order met.
using QuestFilteredOffers_t = std::map<std::string, std::vector<const QuestOfferElement_t*>>;

/// The id of "any": a set holding only it restricts nothing.
inline constexpr uint64_t kAnyQuestId = ~uint64_t(0);

/// The table entry every id of `ids` leads to through `graph`: the default entry for an empty
/// set, null when two ids lead to different entries or the ids lead nowhere.
const QuestOfferName_t* LookupCommonEntry(const QuestOfferTable_t& table, const std::set<uint64_t>& ids,
                                          const QuestIdGraph_t& graph);
/// Whether `a` holds an id outside `b`; an empty `a` and {kAnyQuestId} hold none.
bool HasIDOutside(const std::set<uint64_t>& a, const std::set<uint64_t>& b);
/// The elements of the offers of `idMap` whose ids all lie in `allowed` (or that restrict
/// nothing), found through the common table entry of their ids in `index`; offers whose ids
/// lead to no common entry, or whose entry `index` does not list, give nothing.
QuestFilteredOffers_t FilterIDMap(const QuestHubIdMap_t& idMap, const QuestOfferTable_t& table,
                                  const std::set<uint64_t>& allowed, const QuestIdGraph_t& graph,
                                  const QuestOfferIndex_t& index);

// --- hubs ---

/// A quest start, objective or end of a quest definition as the hubs see it.
struct QuestHubQuestPart_t {
    uint8_t kind = 0;
    uint64_t value = 0;
    /// The spawn names the start's NPC or model must stand at in a hub (the structure starts).
    std::vector<std::string> entityNames;
    /// The spawn slots a start that drops the quest's item from hub NPCs needs at least.
    uint16_t requiredSlots = 0;
    /// Of a start that follows an earlier quest (kinds 6 to 9): that quest, and the index of its
    /// objective, end or entity it follows.
    uint64_t previousQuest = 0;
    uint16_t elementIndex = 0;
};

/// One place of a hub's objects where an NPC, a model or something else of a quest may stand.
struct QuestHubSpawnPlace_t {
    std::array<int16_t, 3> position{}; ///< from the hub's position (cells; x and z across the seam)
    std::array<int16_t, 3> size{};
    uint8_t flags = 0;
    uint64_t value = 0;       ///< the species or item the place names
    uint64_t secondValue = 0; ///< the place's own value
    uint8_t byte = 0;         ///< the place's facing
    /// The reference a model start placed here takes as its source.
    uint64_t reference = 0;
};
/// The key of a hub object: its index in its list and the list (0 the first, 1 the extra one).
using QuestHubObjectRef_t = std::pair<uint64_t, uint8_t>;
/// A hub's places of one kind: by the pair of names of their group, then by object, then by
/// spawn name.
using QuestHubSpawnPlaceMap_t =
    std::map<std::pair<std::string, std::string>,
             std::map<QuestHubObjectRef_t, std::map<std::string, std::vector<QuestHubSpawnPlace_t>>>>;

/// One spawn slot of a start candidate: a place of the hub and the object that holds it.
struct QuestHubSpawnSlot_t {
    std::array<int16_t, 3> position{}, size{};
    uint8_t flags = 0;
    uint64_t value = 0, secondValue = 0;
    uint8_t byte = 0;
    /// The hub's grid position (PlanetTerrainQuestHub_t::GetPosition).
    VECTOR2<int64_t> bigChunk{0, 0};
    QuestHubObjectRef_t object{0, 0};
};

/// A place a quest part may be answered at, as a hub offers it to the quest generator.
struct QuestHubCandidate_t {
    uint64_t id = 0;
    int16_t kind = 0; ///< 0 for candidates the hubs make themselves
    const QuestHubQuestPart_t* questPart = nullptr;
    uint64_t value = 0;               ///< the quest part's value, 0 without one
    std::vector<uint64_t> entries;    ///< filled by the quest generator
    bool startsQuestPart = false;     ///< the quest part is of kind 0, 1 or 2
    /// The hub places the start stands at (the structure starts of a point-of-interest hub).
    std::vector<QuestHubSpawnSlot_t> spawnSlots;
    /// True when the candidate stands at places of the hub or is an NPC start of the open world.
    bool placed = false;

    /// A candidate made by a hub for `id` and `part` (null: none).
    static QuestHubCandidate_t Make(uint64_t id, const QuestHubQuestPart_t* part);
};

/// Keys of the objects a point-of-interest hub holds.
using QuestHubObjectKey_t = std::pair<uint64_t, uint64_t>;
using QuestHubKeyedObjects_t = std::map<QuestHubObjectKey_t, TerrainObjectGenerateInfo>;

/// Per category, the generated object records a hub's record indexes point into.
using QuestHubRecordLists_t = std::span<const std::vector<TerrainObjectGenerateInfo>>;
/// Called for each of a hub's records: the record, its index, 0 for the first list family or 1
/// for the extra one.
using QuestHubRecordVisitor_t = FunctionRef<void(const TerrainObjectGenerateInfo&, uint64_t, uint8_t)>;

class QuestStepContext;

/// The names of a group of spawn places (first, second), compared in order.
using QuestHubNamePair_t = std::pair<std::string, std::string>;

/// What the quest in hand made of one object of a hub: the group whose places the object offers
/// under each variant (a phase; kAnyQuestId: every phase), and whether model starts keep off its
/// places. A fresh object offers its unnamed group under every variant.
struct QuestHubQuestObject_t {
    std::map<uint64_t, QuestHubNamePair_t> variants{{kAnyQuestId, {}}};
    uint8_t excluded = 0;
};
/// The hub's objects as the quest in hand sees them, by object (its index in its list and the list).
using QuestHubQuestObjects_t = std::map<QuestHubObjectRef_t, QuestHubQuestObject_t>;

/// Where an element of an earlier quest was placed: {element kind (0 start, 1 end, 2 objective,
/// 3, 4 entity), element index, quest id} to the candidate it stood at.
using QuestHubPlacedKey_t = std::tuple<uint8_t, uint16_t, uint64_t>;
using QuestHubPlacedElements_t = std::map<QuestHubPlacedKey_t, QuestHubCandidate_t>;

/// What a hub needs besides the quest and its start to say where the start may stand.
struct QuestHubStartQuery_t {
    /// The elements of earlier quests; null when the caller keeps none (a start that follows
    /// one then gets the one default candidate and is resolved by the generator).
    const QuestHubPlacedElements_t* placed = nullptr;
    /// The hub's objects for the quest; null: every object fresh.
    const QuestHubQuestObjects_t* questObjects = nullptr;
    uint64_t variant = kAnyQuestId;
    /// The variant links the name pairs are looked up along; null: none.
    const QuestIdGraph_t* variantGraph = nullptr;
};

/// The spawn-place lists of a hub under the spawn names that the quest's objects open up, each
/// name's lists in map order; the lists belong to the hub.
using QuestHubSpawnPlaceView_t = std::map<std::string, std::vector<const std::vector<QuestHubSpawnPlace_t>*>>;

/// The group of places `object` offers under variant `variant`: the first variant met walking
/// `graph` breadth first from it that the object names, else the unnamed group.
const QuestHubNamePair_t& QuestObjectNamePair(const QuestHubQuestObject_t& object, uint64_t variant,
                                              const QuestIdGraph_t& graph);
/// Whether `object` names variants of its own (not none, nor only kAnyQuestId).
bool NamesSpecificVariants(const QuestHubQuestObject_t& object);
/// The hub's objects for a quest from the roles the quest's starts gave them: each object of
/// `records` (and each object `roles` names) with its role texts, a fresh record where it has none.
QuestHubQuestObjects_t QuestObjectsFromRoles(const QuestHubKeyedObjects_t& records, const PlanetQuestHubRoles_t& roles);

/// A quest hub as the quest generator asks it. Used ids are marked by the final step once a
/// quest took them, so no offer is given twice.
class PlanetTerrainQuestHub_t {
public:
    virtual ~PlanetTerrainQuestHub_t() = default;
    /// The ids this hub can still serve.
    virtual std::set<uint64_t> GetAvailableIDs() const = 0;
    /// The candidates this hub offers for `id` and `part`.
    virtual std::vector<QuestHubCandidate_t> GetCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                           const QuestHubStartQuery_t& query) const = 0;
    /// The hub's NPC, model and extra spawn places that the quest's objects open up for the
    /// variants `variants` (each object resolved to one group for all of them), leaving out the
    /// objects that name a variant outside `allowed`.
    virtual QuestHubSpawnPlaceView_t GetNpcSpawnPlaces(const QuestHubQuestObjects_t& objects,
                                                       const std::set<uint64_t>& variants, const QuestIdGraph_t& graph,
                                                       const std::set<uint64_t>& allowed) const = 0;
    virtual const QuestHubSpawnPlaceMap_t& GetNpcSpawnPlaceMap() const = 0;
    virtual QuestHubSpawnPlaceView_t GetModelSpawnPlaces(const QuestHubQuestObjects_t& objects,
                                                         const std::set<uint64_t>& variants, const QuestIdGraph_t& graph,
                                                         const std::set<uint64_t>& allowed) const = 0;
    virtual const QuestHubSpawnPlaceMap_t& GetModelSpawnPlaceMap() const = 0;
    virtual QuestHubSpawnPlaceView_t GetExtraSpawnPlaces(const QuestHubQuestObjects_t& objects,
                                                         const std::set<uint64_t>& variants, const QuestIdGraph_t& graph,
                                                         const std::set<uint64_t>& allowed) const = 0;
    virtual const QuestHubSpawnPlaceMap_t& GetExtraSpawnPlaceMap() const = 0;
    /// Calls `visit` for each generated object record of the hub.
    virtual void ForEachRecord(QuestHubRecordLists_t records, QuestHubRecordLists_t extraRecords,
                               QuestHubRecordVisitor_t visit) const = 0;
    virtual const QuestHubKeyedObjects_t& GetKeyedObjects() const = 0;
    virtual const std::vector<uint64_t>& GetEntryList() const = 0;
    virtual uint64_t GetEntryValue() const = 0;
    /// The hub's grid position, (-1, -1) for none.
    virtual VECTOR2<int64_t> GetPosition() const = 0;

    /// Called for each object of a hub: the record, its position in its list, and whether the
    /// list is the second one (the extra records).
    using ObjectVisitor_t = std::function<void(const TerrainObjectGenerateInfo&, uint64_t, bool)>;
    /// Visits the hub's objects as ForEachRecord does: its range of `firstLists` (stopping at the
    /// end of its list), then its extra indexes of `secondLists` (each past the end skipped). A
    /// missing visitor is the caller's fault: throws std::bad_function_call.
    void ForEachObject(QuestHubRecordLists_t firstLists, QuestHubRecordLists_t secondLists,
                       const ObjectVisitor_t& visit) const {
        if (!visit)
            throw std::bad_function_call();
        const auto each = [&visit](const TerrainObjectGenerateInfo& record, uint64_t position, uint8_t list) {
            visit(record, position, list != 0);
        };
        ForEachRecord(firstLists, secondLists, QuestHubRecordVisitor_t(each));
    }

    bool IsUsed(uint64_t id) const { return usedIds.contains(id); }
    void MarkUsed(uint64_t id) { usedIds.insert(id); }
    bool IsQuestUsed(uint64_t questId) const { return IsUsed(questId); }
    void MarkQuestUsed(uint64_t questId) { MarkUsed(questId); }
    /// The quests this hub still offers, ascending.
    std::vector<uint64_t> GetOfferedQuests() const {
        const std::set<uint64_t> ids = GetAvailableIDs();
        return {ids.begin(), ids.end()};
    }
    /// The spots where `start` of quest `questId` may be answered; none once the quest is used here.
    std::vector<QuestHubCandidate_t> GetStartCandidates(uint64_t questId, const QuestHubQuestPart_t* start,
                                                        const QuestHubStartQuery_t& query = {}) const {
        return IsUsed(questId) ? std::vector<QuestHubCandidate_t>{} : GetCandidates(questId, start, query);
    }
    /// As above for a quest whose starts gave the hub's objects `roles` under phase `variant`
    /// (no phase links), with no elements of earlier quests at hand.
    std::vector<QuestHubCandidate_t> GetStartCandidates(uint64_t questId, const QuestHubQuestPart_t* start,
                                                        const PlanetQuestHubRoles_t& roles, uint64_t variant) const {
        const QuestHubQuestObjects_t objects = QuestObjectsFromRoles(GetKeyedObjects(), roles);
        return GetStartCandidates(questId, start, QuestHubStartQuery_t{nullptr, &objects, variant, nullptr});
    }
    /// The used marks, for a trial's backup.
    const std::set<uint64_t>& GetUsedQuests() const { return usedIds; }
    void SetUsedQuests(std::set<uint64_t> used) { usedIds = std::move(used); }

    const VECTOR3<int64_t> position;

protected:
    explicit PlanetTerrainQuestHub_t(const VECTOR3<int64_t>& at) : position(at) {}
    /// The candidates every hub gives a start it does not serve from places of its own: the
    /// start's place in an earlier quest for the starts that follow one, one unplaced candidate
    /// for the starts that stand anywhere, none for the starts bound to a structure's places.
    static std::vector<QuestHubCandidate_t> DefaultCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                              const QuestHubStartQuery_t& query);
    std::set<uint64_t> usedIds;
};

namespace PlanetQuestHubs {

/// A hub in the open terrain: one candidate, a copy of the record it was made from.
class QuestHubOpenWorld_t final : public PlanetTerrainQuestHub_t {
public:
    QuestHubOpenWorld_t(const QuestHubCandidate_t& candidate, uint64_t idValue, const VECTOR3<int64_t>& at)
        : PlanetTerrainQuestHub_t(at), idValue(idValue), candidate_(candidate) {}

    std::set<uint64_t> GetAvailableIDs() const override { return {candidate_.id}; }
    std::vector<QuestHubCandidate_t> GetCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                   const QuestHubStartQuery_t& query) const override;
    QuestHubSpawnPlaceView_t GetNpcSpawnPlaces(const QuestHubQuestObjects_t&, const std::set<uint64_t>&,
                                               const QuestIdGraph_t&, const std::set<uint64_t>&) const override {
        return {};
    }
    const QuestHubSpawnPlaceMap_t& GetNpcSpawnPlaceMap() const override { return NoPlaces(); }
    QuestHubSpawnPlaceView_t GetModelSpawnPlaces(const QuestHubQuestObjects_t&, const std::set<uint64_t>&,
                                                 const QuestIdGraph_t&, const std::set<uint64_t>&) const override {
        return {};
    }
    const QuestHubSpawnPlaceMap_t& GetModelSpawnPlaceMap() const override { return NoPlaces(); }
    QuestHubSpawnPlaceView_t GetExtraSpawnPlaces(const QuestHubQuestObjects_t&, const std::set<uint64_t>&,
                                                 const QuestIdGraph_t&, const std::set<uint64_t>&) const override {
        return {};
    }
    const QuestHubSpawnPlaceMap_t& GetExtraSpawnPlaceMap() const override { return NoPlaces(); }
    void ForEachRecord(QuestHubRecordLists_t, QuestHubRecordLists_t, QuestHubRecordVisitor_t) const override {}
    const QuestHubKeyedObjects_t& GetKeyedObjects() const override;
    const std::vector<uint64_t>& GetEntryList() const override;
    uint64_t GetEntryValue() const override { return 0; }
    VECTOR2<int64_t> GetPosition() const override { return {-1, -1}; }

    const QuestHubCandidate_t& GetCandidate() const { return candidate_; }
    /// The id value the hub was made with.
    const uint64_t idValue;

private:
    /// The one empty place map every open-world hub answers with, made on first use.
    static const QuestHubSpawnPlaceMap_t& NoPlaces();
    QuestHubCandidate_t candidate_;
};

/// The hub of a generated point of interest that offers quest content. The final step fills its
/// ids, places, keyed objects and entries after construction.
class QuestHubPoI_t final : public PlanetTerrainQuestHub_t {
public:
    QuestHubPoI_t(const QuestStepContext* context, const GeneratedPoI* poi, const VECTOR3<int64_t>& at,
                  uint8_t category, const VECTOR2<int64_t>& gridPosition, uint64_t firstRecord, uint64_t endRecord,
                  std::vector<uint64_t> extraRecordIndexes, uint64_t lastReference)
        : PlanetTerrainQuestHub_t(at), context(context), poi(poi), lastReference(lastReference), category(category),
          gridPosition(gridPosition), firstRecord(firstRecord), endRecord(endRecord),
          extraRecordIndexes(std::move(extraRecordIndexes)) {}

    /// Every offered id not yet used.
    std::set<uint64_t> GetAvailableIDs() const override;
    /// The structure starts (NPCs 10, loot NPCs 11, models 3) at the places the quest's objects
    /// open up for the variant; every other start as any hub answers it.
    std::vector<QuestHubCandidate_t> GetCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                   const QuestHubStartQuery_t& query) const override;
    QuestHubSpawnPlaceView_t GetNpcSpawnPlaces(const QuestHubQuestObjects_t& objects, const std::set<uint64_t>& variants,
                                               const QuestIdGraph_t& graph,
                                               const std::set<uint64_t>& allowed) const override {
        return FilterPlaces(npcPlaces, objects, variants, graph, allowed);
    }
    const QuestHubSpawnPlaceMap_t& GetNpcSpawnPlaceMap() const override { return npcPlaces; }
    QuestHubSpawnPlaceView_t GetModelSpawnPlaces(const QuestHubQuestObjects_t& objects,
                                                 const std::set<uint64_t>& variants, const QuestIdGraph_t& graph,
                                                 const std::set<uint64_t>& allowed) const override {
        return FilterPlaces(modelPlaces, objects, variants, graph, allowed);
    }
    const QuestHubSpawnPlaceMap_t& GetModelSpawnPlaceMap() const override { return modelPlaces; }
    QuestHubSpawnPlaceView_t GetExtraSpawnPlaces(const QuestHubQuestObjects_t& objects,
                                                 const std::set<uint64_t>& variants, const QuestIdGraph_t& graph,
                                                 const std::set<uint64_t>& allowed) const override {
        return FilterPlaces(extraPlaces, objects, variants, graph, allowed);
    }
    const QuestHubSpawnPlaceMap_t& GetExtraSpawnPlaceMap() const override { return extraPlaces; }
    /// The records from firstRecord up to endRecord of its category's list, then each extra
    /// index of its category's extra list; indexes past a list's end are skipped.
    void ForEachRecord(QuestHubRecordLists_t records, QuestHubRecordLists_t extraRecords,
                       QuestHubRecordVisitor_t visit) const override;
    const QuestHubKeyedObjects_t& GetKeyedObjects() const override { return keyedObjects; }
    const std::vector<uint64_t>& GetEntryList() const override { return entryList; }
    uint64_t GetEntryValue() const override { return entryValue; }
    VECTOR2<int64_t> GetPosition() const override { return gridPosition; }

    const QuestStepContext* const context;
    const GeneratedPoI* const poi;
    const uint64_t lastReference;
    std::set<uint64_t> allIds;
    const uint8_t category;
    const VECTOR2<int64_t> gridPosition;
    const uint64_t firstRecord, endRecord;
    const std::vector<uint64_t> extraRecordIndexes;
    QuestHubKeyedObjects_t keyedObjects;
    std::vector<uint64_t> entryList;
    uint64_t entryValue = 0;
    /// The places of the hub's objects: their NPC spawn points, their model and item spots, and
    /// their further places (locations).
    QuestHubSpawnPlaceMap_t npcPlaces, modelPlaces, extraPlaces;
    /// The id of the hub's terrain object (the point of interest's, or the standalone object's).
    uint64_t objectId = 0;
    /// The hubs made later at this hub's position, and the first hub made there (null: this one).
    std::vector<QuestHubPoI_t*> hubsAtSamePosition;
    QuestHubPoI_t* firstHubAtPosition = nullptr;

private:
    /// The candidates of a start standing at the places of `places` under its spawn names, for
    /// the quest objects the query's variant resolves: one per place, or with `together` one
    /// holding every place when there are at least the start's required count of them;
    /// `models` takes each candidate's source from its place and leaves out excluded objects.
    std::vector<QuestHubCandidate_t> PlaceCandidates(uint64_t id, const QuestHubQuestPart_t* part,
                                                     const QuestHubStartQuery_t& query,
                                                     const QuestHubSpawnPlaceMap_t& places, bool together,
                                                     bool models) const;
    static QuestHubSpawnPlaceView_t FilterPlaces(const QuestHubSpawnPlaceMap_t& places,
                                                 const QuestHubQuestObjects_t& objects,
                                                 const std::set<uint64_t>& variants, const QuestIdGraph_t& graph,
                                                 const std::set<uint64_t>& allowed);
};

} // namespace PlanetQuestHubs

/// The working record of one run of the final step over a 3 x 3 block of big chunks: one lock
/// per big chunk and one for the step's own tables, and the block's generation steps as they
/// were when the run began. Owned by the thread that runs the step.
class QuestStepContext {
public:
    /// `block`: the nine big chunks, the centre at index 4; each must have its planet part.
    QuestStepContext(Terrain& terrain, std::span<TerrainRecords::BigChunkContainer_t* const, 9> block);

    Terrain& terrain;
    std::array<TerrainRecords::BigChunkContainer_t*, 9> bigChunks{};
    std::array<MUTEX, 9> bigChunkMutexes;
    SharedMutex tablesMutex;
    TerrainRecords::ChunkKey_t centre{};
    /// The generation step of each big chunk at construction.
    std::array<uint32_t, 9> stepsAtStart{};
};

// --- the step's packed records ---

/// A model reference packed into a record's word and first value.
struct PackedModelReference {
    uint32_t first = 0;
    uint64_t word = 0;
    bool hasExtraData = false;
    /// The word's high half when its bit 17 is set; else (id & 0xFFFFF) << 12, with bit 13 of
    /// the word at bit 9, its bits 0-1 at bits 10-11 and the low 9 bits of `first`.
    uint64_t Compute(uint64_t id) const;
    /// Stores `value` in the word, keeping its bit 18; bit 19 tells whether there is extra data.
    void Set(uint64_t value);
};

/// The key of the step's placement maps: six values, a set of ids, a byte.
struct QuestStepKey_t {
    std::array<uint16_t, 6> values{};
    std::set<uint64_t> ids;
    uint8_t byte = 0;
};
/// The six values in order, then the id sets lexicographically (a proper prefix first), then the
/// byte.
bool QuestStepKeyLess(const QuestStepKey_t& a, const QuestStepKey_t& b);

/// Files the spawn points of every scenario of `infos` (by scenario key) in the process-wide
/// scenario registry (quests/ScenarioInfo.h); a spawn key already filed under a scenario keeps
/// its points.
void RegisterScenarioInfos(std::map<std::string, ScenarioInfo_t> infos);
