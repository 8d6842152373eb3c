/*
 * Places one quest objective in the open world by handing a cell search a callback that tries to
 * build the objective's group of NPCs or models from a given start cell. Such a try sizes the
 * group, gathers a rectangle of usable cells, draws spawns from it, tests the distance
 * requirements and only then marks levels and records a generated part. Results of cell searches
 * stay cached in the area grid and are used again by later tries, while placed boxes go into the
 * state's trial grid. Alternatively an objective takes over a part generated earlier, without
 * searching. Random draws, serial ids and recorded parts go through the shared generation state,
 * so the order of steps affects the outcome.
 */
#include "game/quests/generation/ObjectivePlacement.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/Random.h"
#include "core/RandomChoice.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestHubPick.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestGenerationState.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "game/quests/generation/QuestPlacementGrowth.h"
#include "game/quests/generation/QuestStartGeneration.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"

namespace ObjectivePlacement {

constexpr uint64_t kAnyCategory = ~uint64_t(0);
constexpr uint64_t kNpcCategory = 1040;
constexpr uint64_t kModelCategory = 8;
// All ones means "no id" in several roles: a cache key without a predecessor, the general flags in
// MarkLevels, and a reuse reference that means the quest being generated.
constexpr uint64_t kNoId = ~uint64_t(0);

// The type tag picks the class and the cast confirms it, so an objective whose tag and class
// disagree gives null, just like a type that places no NPCs. The pointer leads into the objective
// and lives only as long as it does.
const QuestObjectiveNpcPlacement_t* NpcPlacementOf(const QuestObjective& objective) {
    switch (objective.GetType()) {
    case QUESTOBJECTIVE_COLLECT_ITEM_DROP:
        if (const auto* o = dynamic_cast<const QuestObjectiveCollectItemDrop*>(&objective))
            return &o->placement;
        return nullptr;
    case QUESTOBJECTIVE_KILL_NPCS:
        if (const auto* o = dynamic_cast<const QuestObjectiveKillNpcsBase*>(&objective))
            return &o->placement;
        return nullptr;
    case QUESTOBJECTIVE_INTERACT_NPCS:
        if (const auto* o = dynamic_cast<const QuestObjectiveInteractNpcs*>(&objective))
            return &o->placement;
        return nullptr;
    case QUESTOBJECTIVE_TALK_TO_NPCS:
        if (const auto* o = dynamic_cast<const QuestObjectiveTalkToNpcs*>(&objective))
            return &o->placement;
        return nullptr;
    default:
        return nullptr;
    }
}

// The map is keyed by biome while callers hold an area id, so this scans and takes the first biome
// in map order that converts to the id. Null means the area is not listed at all; a listed area
// with an empty list still gives a pointer, and callers tell the two apart.
template <class Map>
auto FindByArea(const Map& map, uint64_t areaId) -> decltype(&map.begin()->second) {
    for (const auto& [biome, list] : map)
        if (QuestAreaIdOf(biome) == areaId)
            return &list;
    return nullptr;
}

/// The chance an NPC entry drops the item with: its first drop's chance, 1 without drops.
double DropChance(const QuestObjective::WorldNpcDesc_t& entry) {
    return entry.drops.empty() ? 1.0 : entry.drops.front().chance;
}

// The four variation words split in two: the first pair is the value, the second the mask saying
// which bits of it count. The height limits and the fixed level are copied as offsets, which later
// steps compare with or add to the placement's base level.
QuestPlacementEntry_t EntryOf(const QuestObjective::WorldNpcDesc_t& d) {
    QuestPlacementEntry_t e;
    e.id = d.speciesId;
    e.flags = d.npcFlags;
    e.faction = d.factionId;
    e.ai = d.aiId;
    e.levelOffset = d.levelOffset;
    e.variation = {d.variation[0], d.variation[1]};
    e.variationMask = {d.variation[2], d.variation[3]};
    e.fixedLevel = d.liquidSurfaceOffset;
    e.lowest = d.minHeight;
    e.highest = d.maxHeight;
    for (const QuestNpcDrop_t& drop : d.drops)
        e.loot.emplace_back(drop.count, drop.chance);
    e.dropChance = DropChance(d);
    return e;
}

QuestPlacementEntry_t EntryOf(const QuestObjectiveItemModelBase::WorldModelDesc_t& d) {
    QuestPlacementEntry_t e;
    e.id = d.itemId;
    e.variation = {uint64_t(d.variation[0]), uint64_t(d.variation[1])};
    e.variationMask = {uint64_t(d.variation[2]), uint64_t(d.variation[3])};
    e.fixedLevel = d.liquidSurfaceOffset;
    e.lowest = d.minHeight;
    e.highest = d.maxHeight;
    return e;
}

// INT32_MAX is the marker for "no fixed level": the entry then follows the terrain. Any other
// value is an offset that is added to the base level, and the ground height no longer decides
// where the entry stands.
bool OnGround(const QuestPlacementEntry_t& e) { return e.fixedLevel == INT32_MAX; }

/// lowest - base >= the entry's lowest, its highest >= highest - base, highest - base + 1 < fixed level.
bool LevelsFit(const QuestPlacementEntry_t& e, int64_t lowest, int64_t highest, int64_t base) {
    // With base 100, limits -5 to 20 and fixed level 8, a window of ground 97 to 105 fits: -3 >=
    // -5, 20 >= 5 and 6 < 8. Ground reaching 107 fails the last test, since 8 < 8 is false. For a
    // ground entry that test always passes, as INT32_MAX is far above the 16-bit levels.
    return lowest - base >= e.lowest && e.highest >= highest - base && highest - base + 1 < int64_t(e.fixedLevel);
}

/// The lowest and highest ground of the s x s window from (x, z); false when a cell is missing or
/// belongs to another area than `areaId`.
bool WindowLevels(const QuestAreaGrid_t& area, int64_t x, int64_t z, int64_t s, uint64_t areaId, uint16_t& lowest,
                  uint16_t& highest) {
    // The bounds start inverted so that the first cell replaces both. They are only meaningful
    // after a true result: on false they hold whatever was gathered before the failing cell.
    lowest = 0xFFFF;
    highest = 0;
    for (int64_t i = 0; i < s; ++i)
        for (int64_t k = 0; k < s; ++k) {
            const QuestAreaCell_t* cell = area.Cell(x + i, z + k);
            if (!cell || cell->areaId != areaId)
                return false;
            lowest = std::min(lowest, cell->firstLevel);
            highest = std::max(highest, cell->secondLevel);
        }
    return true;
}

// Levels are kept in 16 bits. A plain cast would wrap, turning -1 into 65535 and 65536 into 0;
// clamping keeps them at the nearer end instead.
uint16_t Clamp16(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 0xFFFF)); }

/// Widens the level ranges of `cell` overlapping [lo, hi] to that span and marks them with
/// `marker` for each id (all ones: the range's general flags).
void MarkLevels(QuestAreaGrid_t& area, QuestCellKey_t key, uint16_t lo, uint16_t hi, uint16_t marker,
                const std::set<uint64_t>& ids) {
    QuestAreaCell_t* cell = RegisterTouchedCell(area, key);
    if (!cell)
        return;
    // A range of 10 to 14 marked with 12 to 20 becomes 10 to 20, and the marker then applies to
    // the whole widened range, not just to the part that was asked for. With an empty id set the
    // span still changes but no marker is written.
    for (LevelRange_t* range : cell->levels.GetOrAdd(lo, hi)) {
        range->min = std::min(range->min, lo);
        range->max = std::max(range->max, hi);
        for (const uint64_t id : ids) {
            if (id == kNoId)
                range->flags |= marker;
            else
                range->keys[id] |= marker;
        }
    }
}

// Negative extents are raised to 0 before the conversion, because the record stores unsigned sizes
// and -1 would otherwise become a huge box. Variation and loot are left for the caller to fill in.
QuestSpawnRecord_t SpawnOf(uint32_t kind, const QuestPlacementEntry_t& entry, const VECTOR3<int64_t>& position,
                           const VECTOR3<int64_t>& size) {
    QuestSpawnRecord_t record;
    record.description = InitQuestEntity(kind, entry.id);
    record.description.flags = entry.flags | 0x20;
    record.description.faction = entry.faction;
    record.description.aiId = entry.ai;
    record.description.levelOffset = uint8_t(entry.levelOffset);
    record.position = position;
    record.size = {uint32_t(std::max<int64_t>(0, size.x)), uint32_t(std::max<int64_t>(0, size.y)),
                   uint32_t(std::max<int64_t>(0, size.z))};
    return record;
}

// Without a height map the column keeps its default ground, so the flatness check can be given
// this function whether or not heights are loaded.
QuestGroundColumn_t Sample(const HeightMap* heights, int64_t x, int64_t z) {
    QuestGroundColumn_t column;
    if (heights)
        column.ground = heights->GetHeight(x, z);
    return column;
}

uint64_t ItemOf(const QuestObjective& objective) {
    if (const auto* drop = dynamic_cast<const QuestObjectiveCollectItemDrop*>(&objective))
        return drop->itemId;
    return 0;
}

// Objectives and entities are numbered separately, as the two quest lists in Reuse show, so an
// index identifies a part only together with this kind.
uint8_t PartKindOf(const QuestObjectivePlacement_t& p) {
    return uint8_t(p.secondary ? EQuestPartKind::Entity : EQuestPartKind::Objective);
}

/// The flag word of the objective's part: the entity flags without 0x10000, 0x40000 and 0x80000,
/// then with 0x10000.
uint64_t PartFlags(uint64_t entityFlags) { return (entityFlags & ~uint64_t(0xD0000)) | 0x10000; }

/// Appends the part and records its links.
void RecordPart(QuestGenerationState_t& state, const QuestObjectivePlacement_t& p, const GeneratedQuest::QuestObjective_t& entity,
                PlanetTerrainQuestSpawnDesc_t data) {
    // The two kind flags are exact opposites. The links are recorded right after the part is
    // appended, because that call gets no part and works on the state's last one; appending
    // anything in between would attach them to the wrong part.
    data.isObjective = !p.secondary;
    data.isEntity = p.secondary;
    AddGeneratedPart(state, entity, data);
    RecordLastPartLinks(state, (p.objective.flags & 0x4) != 0, (p.objective.flags & 0x8) != 0,
                        p.objective.decisionBranches);
}

// --- NPC objectives ---

class NpcArea {
public:
    // One object serves one try at one start cell. It keeps references only, so the state and the
    // placement have to outlive it.
    NpcArea(QuestGenerationState_t& state, const QuestObjectivePlacement_t& p) : state_(state), p_(p) {}

    // A false result refuses this start cell at whichever phase gave up. A refused try is not free
    // of traces: cell searches stay cached in the area, the state's engine may have advanced, and
    // a single NPC's place stays reserved. `stop` is passed on to the distance check alone.
    bool operator()(uint64_t seed, uint32_t packed, bool& stop, QuestAreaGrid_t& area) {
        using namespace QuestPlacementGrowth;
        // The low 16 bits are the x cell and the high 16 bits the z cell: 0x00050003 is x 3, z 5.
        const int64_t cx = packed & 0xFFFF, cz = packed >> 16;
        const QuestAreaCell_t* home = area.Cell(cx, cz);
        if (!home)
            return false;
        const uint64_t areaId = home->areaId;
        NpcCandidateList_t list = GetNpcObjectiveCandidates(p_.objective, areaId);
        if (list.candidates.empty())
            return false;
        Sizing_t z;
        if (!SizeGroup(list, areaId, cx, cz, area, z))
            return false;
        Rectangle_t rect;
        if (!FillRectangle(seed, cx, cz, areaId, list, z, area, rect))
            return false;

        // The spawns.
        Spawns_t spawns{{area.origin.x + z.c * cx, 0, area.origin.y + z.c * cz},
                        0xFFFF,
                        0,
                        {},
                        NewQuestSpawnDesc(p_.predecessors, serialScratch_ = state_.serialCounter),
                        {}};
        if (z.N == 1)
            SpawnOneGroup(list, z, rect, area, spawns);
        else if (!SpawnSpread(list, z, rect, area, spawns))
            return false;
        // A group can end up empty even after a successful rectangle, because the spawn steps test
        // the cached state and the height limits of each placement again and skip those that fail.
        if (spawns.data.spawns.empty())
            return false;
        return RecordNpcPart(list, z, rect, area, spawns, stop);
    }

private:
    struct Placement_t {
        QuestCellKey_t cell;
        size_t index; // into the candidates
    };
    // The candidates' boxes and cache keys, and the size of the group they make.
    struct Sizing_t {
        // Parallel to the candidate list: keys[i] belongs to candidates[i], and a placement's
        // index is used for both. Reordering one of them would look up another candidate's cached
        // positions.
        std::vector<QuestPlacementCacheKey_t> keys; // per candidate
        VECTOR3<int64_t> largest{0, 0, 0};          // the largest box on each axis
        double avg = 0;                             // the candidates' weighted chance
        uint16_t category = 0;
        uint16_t marker = 0;
        int64_t c = 1;  // the area's cell size
        uint64_t N = 0; // the NPCs wanted
        int64_t s = 0;  // the cells a model spans
        uint64_t e = 1; // the chance the rectangle must gather
        int64_t d = 1;  // the rectangle's side
    };
    struct Rectangle_t {
        std::vector<Placement_t> placements;
        uint32_t m = 0, l = 0; // the rectangle's extent in cells
    };
    struct Spawns_t {
        VECTOR3<int64_t> origin;
        int64_t lowest = 0xFFFF, highest = 0;
        std::set<QuestCellKey_t> used;
        PlanetTerrainQuestSpawnDesc_t data;
        // Set by SpawnOneGroup alone. RecordNpcPart copies it to the part's entity when a single
        // NPC is wanted, so that the entity and its spawn show the same look.
        std::array<uint64_t, 2> lastVariation{};
    };

    // The candidates' boxes and cache keys, then the rectangle the group needs around (cx, cz).
    // False when a species is unknown, no candidate can spawn, or the rectangle leaves the block.
    bool SizeGroup(NpcCandidateList_t& list, uint64_t areaId, int64_t cx, int64_t cz, const QuestAreaGrid_t& area,
                   Sizing_t& z) {
        using namespace QuestPlacementGrowth;
        const uint64_t firstPredecessor = p_.predecessors.empty() ? kNoId : *p_.predecessors.begin();
        double W = 0, P = 0;
        for (NpcCandidate_t& c : list.candidates) {
            const QuestEntityModel_t species = p_.lookup.Species(c.entry.id);
            // One unknown species refuses the whole cell, not just that candidate, since the
            // group's largest box and average chance are taken over the full list.
            if (species.found != EQuestEntityFound::Found)
                return false;
            c.box = species.box;
            c.hasVariationSlots = species.hasVariationSlots;
            z.largest = {std::max(z.largest.x, c.box.x), std::max(z.largest.y, c.box.y), std::max(z.largest.z, c.box.z)};
            QuestPlacementCacheKey_t key;
            key.boxSize = BoxBytes(c.box.x, c.box.y, c.box.z);
            // A ground search depends on box, area and terrain, so its key names no part and later
            // placements can use the cached result. A fixed-level search also depends on the
            // entry's own offset, so its key carries this part's kind, index and quest and is not
            // mistaken for another part's.
            if (OnGround(c.entry)) {
                key.small = 0, key.value = 0, key.reference = kNoId, key.category = 0;
            } else {
                key.small = PartKindOf(p_), key.value = p_.index, key.reference = state_.questId, key.category = 2;
            }
            key.generatedId = firstPredecessor;
            key.areaValue = areaId;
            z.keys.push_back(key);
            W += c.weight;
            P += c.weight * c.chance;
        }
        // Both sums are divisors, W just below and P through the average that sizes the rectangle,
        // so a list without weight or without chance has to leave here.
        if (W == 0 || P <= 0)
            return false;
        // The average is weighted: chances 1.0 and 0.5 with weights 1 and 3 give P = 2.5 and W =
        // 4, so 0.625.
        z.avg = P / W;
        // An interact objective marks a friendly NPC as one to talk to: the marker follows the
        // NPC the group is sized for.
        const uint64_t npcFlags = list.candidates.front().entry.flags;
        z.category = p_.objective.GetNpcTargetMarker(npcFlags);
        z.marker = p_.objective.GetNpcTargetMarkerAlt(npcFlags);
        z.c = std::max<int64_t>(1, area.cellSize);
        // The count is already doubled by the candidate list, and the cap applies after that: a
        // needed amount of 200 asks for 400 and gets 256.
        z.N = std::min<uint64_t>(list.count, 256);
        if (z.N == 0)
            return false;
        z.s = ModelSpan(z.largest, z.c);
        if (z.N > 1) {
            // R is the largest footprint in cells, rounded up. For cell size 8, a box 5 wide, 10
            // NPCs and an average chance of 0.5, R is 1, the integer part gives 10 * 1 * 1536 / 64
            // = 240, and dividing by the chance makes e 480. Rarer drops therefore need a larger
            // rectangle. A single NPC skips this and keeps e and d at 1, one cell.
            const int64_t R = (std::max(z.largest.x, z.largest.z) + z.c - 1) / z.c;
            z.e = std::max<uint64_t>(1, uint64_t(std::ceil(double((z.N * uint64_t(R * R) * 1536) / uint64_t(z.c * z.c)) / z.avg)));
            z.d = SquareSide(z.e, p_.areaFactor);
        }
        // The rectangle's last cell still needs its whole model window inside the three 1024-wide
        // chunks. With cell size 8 there are 384 cells; a span of 2 gives the limit 383, so the
        // last start cell is 382 and its window ends at 383, the last cell there is.
        const int64_t limit = 3 * (1024 / z.c) - z.s + 1;
        return !(cx + z.d > limit || cz + z.d > limit);
    }

    // The rectangle pass: every cell draws candidates from the pools until one is placed. False
    // when the rectangle gathers too little chance.
    bool FillRectangle(uint64_t seed, int64_t cx, int64_t cz, uint64_t areaId, const NpcCandidateList_t& list,
                       const Sizing_t& z, QuestAreaGrid_t& area, Rectangle_t& rect) {
        using namespace QuestPlacementGrowth;
        using Pool_t = std::map<double, std::vector<std::pair<double, size_t>>>;
        // The key counts how often a candidate has been used and the smallest key is drawn first,
        // which spreads the candidates evenly. With two candidates at 0, placing one moves it to
        // 1, so the next cell tries the other first.
        Pool_t pool;
        for (size_t i = 0; i < list.candidates.size(); ++i)
            pool[0].push_back({1.0, i});
        // The rectangle pass draws from its own generator, so the same seed gives the same draws
        // however far the state's engine has advanced.
        XOrShift_RNG_64 draw(seed);
        double A = 0;
        // The first callback tells whether the cells left can cover the chance still missing: with
        // e 480 and A 100.5, at least 380 must be left. The second handles one cell and reports
        // whether enough has been gathered.
        GrowRectangle(
            z.d, rect.m, rect.l, [&](int64_t left) { return double(left) >= double(z.e) - std::floor(A); },
            [&](uint32_t dx, uint32_t dz) {
                const QuestCellKey_t cell{uint16_t(cx + dx), uint16_t(cz + dz)};
                // Holds the pool for the following cell. Refused candidates return under their old
                // key, the placed one under a higher key, and a dropped one not at all. Each pass
                // takes one entry out of `pool`, so the loop ends even when nothing fits.
                Pool_t next;
                while (!pool.empty()) {
                    auto smallest = pool.begin();
                    const double key = smallest->first;
                    std::vector<std::pair<double, size_t>>& entries = smallest->second;
                    double total = 0;
                    for (const auto& entry : entries)
                        total += entry.first;
                    // A weighted pick: x lies between 0 and the total, and each entry passed takes
                    // its weight off. With weights 1, 1, 1 and x = 1.5, the first leaves 0.5 and
                    // the second is picked. Should rounding run past the end, the first entry is
                    // used.
                    double x = double(draw.Next()) * 0x1p-64 * total;
                    size_t pick = 0;
                    for (size_t i = 0; i < entries.size(); ++i) {
                        if (x <= entries[i].first) {
                            pick = i;
                            break;
                        }
                        x -= entries[i].first;
                    }
                    // The drawn entry is copied out first, because its slot is overwritten by the
                    // last one and the vector itself is gone once the emptied key is erased.
                    const std::pair<double, size_t> drawn = entries[pick];
                    entries[pick] = entries.back();
                    entries.pop_back();
                    if (entries.empty())
                        pool.erase(smallest);
                    const NpcCandidate_t& candidate = list.candidates[drawn.second];
                    const QuestPlacementCacheKey_t& cacheKey = z.keys[drawn.second];
                    QuestPlacementCacheEntry_t* entry = GetOrAddCellRegistryEntry(area, cell, cacheKey);
                    uint16_t lowest = 0, highest = 0;
                    const QuestAreaCell_t* visited = area.Cell(cell.first, cell.second);
                    // WindowLevels proves the window lies in one area and the next test that it is
                    // the start cell's area. The level span runs from just above the lowest ground
                    // to the top of the box on the highest: ground 40 to 42 and a box 3 high ask
                    // for levels 41 to 45.
                    const bool passes =
                        entry && visited && entry->state != QuestPlacementCacheEntry_t::Rejected &&
                        WindowLevels(area, cell.first, cell.second, z.s, visited->areaId, lowest, highest) &&
                        visited->areaId == areaId &&
                        visited->levels.AcceptsRange(p_.predecessors, p_.idsB, z.category, Clamp16(lowest + 1),
                                                     Clamp16(int64_t(highest) + candidate.box.y));
                    if (!passes) {
                        // The refusal is stored, so later draws and later tries with the same key
                        // skip this cell at once.
                        if (entry)
                            entry->state = QuestPlacementCacheEntry_t::Rejected;
                        next[key].push_back(drawn);
                        continue;
                    }
                    // The height limits are judged separately from the cached state, because
                    // entries with the same box share a cache entry while their limits differ. A
                    // misfit must not mark the cell as rejected for the others.
                    const bool fits = LevelsFit(candidate.entry, lowest, highest, int64_t(p_.baseLevel));
                    if (entry->state == QuestPlacementCacheEntry_t::Accepted && !fits)
                        continue; // dropped for the rest of this call
                    if (entry->state == QuestPlacementCacheEntry_t::Untested) {
                        SearchCell(area, cell, z.s, candidate, *entry);
                        if (entry->state != QuestPlacementCacheEntry_t::Accepted) {
                            next[key].push_back(drawn);
                            continue;
                        }
                    }
                    rect.placements.push_back({cell, drawn.second});
                    // An average candidate adds 1 and a better one more: with an average of 0.625,
                    // a chance of 1.0 adds 1.6 and 0.5 adds 0.8. A placement that misses its
                    // height limits is listed but adds nothing, and both spawn steps filter it out
                    // again.
                    if (fits)
                        A += candidate.chance / z.avg;
                    // Candidates not yet drawn for this cell have to be carried over as well,
                    // since `next` replaces the pool below and they would otherwise be lost to the
                    // following cells.
                    for (auto& [k, rest] : pool)
                        next[k].insert(next[k].end(), rest.begin(), rest.end());
                    next[key + 1.0 / drawn.first].push_back(drawn);
                    break;
                }
                pool = std::move(next);
                return A >= double(z.e);
            });
        return A >= double(z.e);
    }

    // One NPC wanted: positions are drawn from the accepted cells until their chances reach 1;
    // each drawn one spawns, and reserves its place even when the distance check refuses the group.
    void SpawnOneGroup(const NpcCandidateList_t& list, const Sizing_t& z, const Rectangle_t& rect, QuestAreaGrid_t& area,
                       Spawns_t& out) {
        using namespace QuestPlacementGrowth;
        const uint64_t itemId = ItemOf(p_.objective);
        const bool drops = p_.objective.GetType() == QUESTOBJECTIVE_COLLECT_ITEM_DROP;
        std::vector<std::pair<VECTOR3<int64_t>, VECTOR3<int64_t>>> reservations;
        struct Choice_t {
            size_t index;
            VECTOR3<int64_t> position;
            QuestCellKey_t cell;
        };
        std::vector<Choice_t> choices;
        for (const Placement_t& placement : rect.placements) {
            const QuestPlacementCacheEntry_t& entry = GetCellRegistryEntry(area, placement.cell, z.keys[placement.index]);
            uint16_t lo = 0, hi = 0;
            const QuestAreaCell_t* cell = area.Cell(placement.cell.first, placement.cell.second);
            if (entry.state != QuestPlacementCacheEntry_t::Accepted || !cell ||
                !WindowLevels(area, placement.cell.first, placement.cell.second, z.s, cell->areaId, lo, hi) ||
                !LevelsFit(list.candidates[placement.index].entry, lo, hi, int64_t(p_.baseLevel)))
                continue;
            for (const VECTOR3<int64_t>& position : entry.positions)
                choices.push_back({placement.index, position, placement.cell});
        }
        std::map<QuestCellKey_t, std::vector<Choice_t>> filed;
        double sum = 0;
        // N is 1 only when the candidate list gave each entry the chance 1, so the first draw
        // already ends the loop. When no position passed the tests above, nothing is drawn and the
        // caller refuses the cell.
        while (sum < 1.0 && !choices.empty()) {
            Choice_t choice = GetRandomElementFromVector(choices, state_.engine);
            sum += list.candidates[choice.index].chance;
            filed[choice.cell].push_back(choice);
        }
        for (auto& [cell, chosen] : filed) {
            QuestAreaCell_t* record = RegisterTouchedCell(area, cell);
            if (record) {
                out.lowest = std::min<int64_t>(out.lowest, record->firstLevel);
                out.highest = std::max<int64_t>(out.highest, record->secondLevel);
            }
            out.used.insert(cell);
            for (const Choice_t& choice : chosen) {
                const NpcCandidate_t& candidate = list.candidates[choice.index];
                QuestSpawnRecord_t spawn =
                    SpawnOf(QuestSpawnDescription_t::kNpcKind, candidate.entry, choice.position, candidate.box);
                std::array<uint64_t, 2> value = candidate.entry.variation, mask = candidate.entry.variationMask;
                // Species with variation slots get a random look merged into the entry's own value
                // and mask, drawn from the placement's separate generator, so the state's engine
                // does not advance for it.
                if (candidate.hasVariationSlots)
                    MergeModelVariation(p_.lookup.RandomVariation(candidate.entry.id, p_.variationRng), value, mask);
                SetSpawnVariation(spawn.description, value, mask);
                out.lastVariation = value;
                // A drop objective reaches this step only if its entries have a single drop of one
                // item with chance 1, hence the fixed chance here.
                if (drops)
                    spawn.description.loot.emplace_back(itemId, 1.0);
                out.data.spawns.push_back(std::move(spawn));
                // The reservation takes the largest candidate box, not the chosen one's, so the
                // reserved place is at least as large as the NPC that stands there.
                reservations.push_back({choice.position, z.largest});
            }
        }
        for (const auto& [position, box] : reservations)
            if (state_.grid)
                state_.grid->Add(position, box, kNpcCategory, {kNoId});
    }

    // Several NPCs wanted: placements are drawn until their chances reach N; each drawn one still
    // accepted spawns over its cell's window (one below the base level also as a cave spawn).
    // False when the placements run out first.
    bool SpawnSpread(const NpcCandidateList_t& list, const Sizing_t& z, const Rectangle_t& rect, QuestAreaGrid_t& area,
                     Spawns_t& out) {
        using namespace QuestPlacementGrowth;
        const uint64_t itemId = ItemOf(p_.objective);
        const bool drops = p_.objective.GetType() == QUESTOBJECTIVE_COLLECT_ITEM_DROP;
        const int64_t c = z.c, s = z.s, base = p_.baseLevel;
        // Drawing takes elements out of the vector, so it works on a copy; the rectangle's own
        // list stays whole.
        std::vector<Placement_t> pool2 = rect.placements;
        std::vector<Placement_t> drawn;
        double sum = 0;
        // The sum counts expected successes, not NPCs: 20 wanted at chance 0.5 draw 40 placements.
        // Running out returns before a cell is touched or a spawn is made.
        while (sum < double(z.N)) {
            if (pool2.empty())
                return false;
            Placement_t placement = GetRandomElementFromVector(pool2, state_.engine);
            sum += list.candidates[placement.index].chance;
            drawn.push_back(placement);
        }
        for (const Placement_t& placement : drawn) {
            const NpcCandidate_t& candidate = list.candidates[placement.index];
            const QuestPlacementCacheEntry_t& entry = GetCellRegistryEntry(area, placement.cell, z.keys[placement.index]);
            uint16_t lo = 0, hi = 0;
            const QuestAreaCell_t* cell = area.Cell(placement.cell.first, placement.cell.second);
            if (entry.state != QuestPlacementCacheEntry_t::Accepted || !cell ||
                !WindowLevels(area, placement.cell.first, placement.cell.second, s, cell->areaId, lo, hi) ||
                !LevelsFit(candidate.entry, lo, hi, base))
                continue;
            RegisterTouchedCell(area, placement.cell);
            out.used.insert(placement.cell);
            const bool ground = OnGround(candidate.entry);
            if (ground) {
                out.lowest = std::min<int64_t>(out.lowest, lo);
                out.highest = std::max<int64_t>(out.highest, hi + candidate.box.y);
            } else {
                // One below the fixed level, because RecordNpcPart puts the part's origin at
                // lowest + 1: base 100 and offset 8 give 107 here and an origin at 108.
                out.lowest = base + candidate.entry.fixedLevel - 1;
                out.highest = std::max<int64_t>(out.highest, out.lowest + candidate.box.y);
            }
            const VECTOR3<int64_t> position{area.origin.x + c * placement.cell.first, int64_t(lo) + 1,
                                            area.origin.y + c * placement.cell.second};
            // The spawn box covers the whole cell window, not one NPC. With ground 40 to 42 and a
            // box 3 high it starts at 41 and is 6 high, reaching level 46, one above the top of an
            // NPC standing on the highest ground.
            const VECTOR3<int64_t> size{c * s, candidate.box.y + hi - lo + 1, c * s};
            QuestSpawnRecord_t spawn = SpawnOf(ground ? 0 : 4, candidate.entry, position, size);
            SetSpawnVariation(spawn.description, candidate.entry.variation, candidate.entry.variationMask);
            if (drops)
                for (const auto& [amount, chance] : candidate.entry.loot)
                    spawn.description.loot.emplace_back(itemId, chance);
            // Pushed as a copy, because the same record is altered and pushed a second time when
            // the window dips below the base level.
            out.data.spawns.push_back(spawn);
            if (int64_t(lo) < base && ground) {
                spawn.description.kind = (spawn.description.kind & ~uint32_t(3)) | 1;
                out.data.spawns.push_back(std::move(spawn));
            }
        }
        return true;
    }

    // The part box and the distance requirements; then the levels the group takes are marked and
    // the part is recorded. False when the distance requirements refuse the box.
    bool RecordNpcPart(const NpcCandidateList_t& list, const Sizing_t& z, const Rectangle_t& rect, QuestAreaGrid_t& area,
                       Spawns_t& spawns, bool& stop) {
        using namespace QuestPlacementGrowth;
        int64_t& lowest = spawns.lowest;
        const int64_t highest = spawns.highest;
        // If no level was gathered, the bounds are still 0xFFFF and 0. Levelling them keeps the
        // part's height at 0 instead of negative.
        if (lowest > highest)
            lowest = highest;
        spawns.origin.y = lowest + 1;
        const VECTOR3<int64_t>& origin = spawns.origin;
        const VECTOR3<int64_t> size{z.c * int64_t(rect.m), highest - lowest, z.c * int64_t(rect.l)};
        // This check comes before the level marks and the part record, so a refused group leaves
        // neither behind. It needs the final origin and size, which are known only after the
        // spawns have been chosen.
        if (!CheckDistanceRequirements(state_, PartKindOf(p_), p_.index, p_.objective.distances, origin, size, &stop))
            return false;

        for (const QuestCellKey_t& cell : spawns.used)
            MarkLevels(area, cell, Clamp16(lowest + 1), Clamp16(highest + z.largest.y), z.marker, p_.predecessors);
        // The entity starts as a copy of the state's reference, so fields not set below keep the
        // reference's values.
        GeneratedQuest::QuestObjective_t entity = state_.reference;
        entity.objective = p_.index;
        entity.position = origin;
        entity.size = {uint32_t(std::max<int64_t>(0, size.x)), uint32_t(std::max<int64_t>(0, size.y)),
                       uint32_t(std::max<int64_t>(0, size.z))};
        // The species is named only when there is no choice; a mixed group stores 0.
        entity.value = list.candidates.size() == 1 ? list.candidates.front().entry.id : 0;
        entity.flags = (p_.entityFlags | 0x10000 | (z.N == 1 ? 0x1000 : 0)) & ~uint64_t(0x40000);
        entity.extension = {};
        // The extension words and bit 0x80000 belong together: Reuse sets the bit exactly when a
        // word is nonzero. Both are cleared before a single NPC's variation is written, as
        // clearing afterwards would wipe it.
        entity.flags &= ~uint64_t(0x80000);
        if (z.N == 1)
            SetEntityModelVariation(entity, spawns.lastVariation[0], spawns.lastVariation[1]);
        PlanetTerrainQuestSpawnDesc_t data = WithSerial(std::move(spawns.data));
        // Reuse later compares this number with the amount another objective needs and refuses the
        // part when it is too small.
        data.needed = data.maximum = z.N;
        RecordPart(state_, p_, entity, std::move(data));
        return true;
    }
    /// The generation data takes its serial id from the state's counter only once the part is kept.
    PlanetTerrainQuestSpawnDesc_t WithSerial(PlanetTerrainQuestSpawnDesc_t data) {
        data.serialId = state_.serialCounter++;
        return data;
    }

    // Scans the window for the first offset where the box fits and keeps just that one position. A
    // model wider than the window leaves the loops without a step and the cell is rejected.
    void SearchCell(QuestAreaGrid_t& area, QuestCellKey_t cell, int64_t s, const NpcCandidate_t& candidate,
                    QuestPlacementCacheEntry_t& entry) {
        const int64_t c = area.cellSize, window = s * c;
        const VECTOR3<int64_t>& box = candidate.box;
        const int64_t cx = cell.first, cz = cell.second;
        const HeightMap* heights = area.heights;
        const auto sample = [heights](int64_t x, int64_t z) { return Sample(heights, x, z); };
        for (int64_t j = 0; j <= window - box.x; ++j)
            for (int64_t k = 0; k <= window - box.z; ++k) {
                // Skips offsets where the footprint would cross a multiple of 128 counted from the
                // area's origin: a box 5 wide starting at 126 ends at 130, so 0 and 1 differ and
                // the offset is passed over.
                if ((cx * c + j) / 128 != (cx * c + j + box.x - 1) / 128 ||
                    (cz * c + k) / 128 != (cz * c + k + box.z - 1) / 128)
                    continue;
                uint16_t top = 0, stepFlag = 0;
                if (OnGround(candidate.entry)) {
                    if (!CheckGroundFlatness(area.origin, uint16_t(c), box, {cx, cz}, j, k, sample, p_.baseLevel, top,
                                             stepFlag))
                        continue;
                } else {
                    // No ground test for a fixed level: the test box takes the model's height.
                    top = Clamp16(int64_t(p_.baseLevel) + candidate.entry.fixedLevel);
                    stepFlag = uint16_t(std::clamp<int64_t>(box.y, 0, 0xFFFF));
                }
                const VECTOR3<int64_t> p{area.origin.x + cx * c + j, top, area.origin.y + cz * c + k};
                // stepFlag serves as the height of the tested box: the flatness check fills it in
                // for ground entries, and the fixed-level branch sets it to the model's own
                // height. Without a trial grid nothing counts as an obstacle.
                if (state_.grid && state_.grid->Intersects(p, {box.x, stepFlag, box.z}, kAnyCategory, p_.idsB))
                    continue;
                entry.positions.push_back(p);
                entry.state = QuestPlacementCacheEntry_t::Accepted;
                return;
            }
        // Remembering the failure saves repeating the whole scan, which reads the terrain at each
        // offset, whenever this key meets the cell again.
        entry.state = QuestPlacementCacheEntry_t::Rejected;
    }

    QuestGenerationState_t& state_;
    const QuestObjectivePlacement_t& p_;
    // The new record is built with a copy of the counter, so a try refused later does not use up a
    // serial id. The real id is taken only when the part is kept.
    uint64_t serialScratch_ = 0;
};

// --- model objectives ---

class ModelArea {
public:
    ModelArea(QuestGenerationState_t& state, const QuestObjectivePlacement_t& p,
              const QuestObjectiveItemModelBase& objective)
        : state_(state), p_(p), objective_(objective) {}

    // Works like the NPC try, but with one model for the whole group, picked up front, and with
    // the state's engine in place of a seed. The engine therefore advances even when the cell is
    // refused later.
    bool operator()(uint32_t packed, bool& stop, QuestAreaGrid_t& area) {
        using namespace QuestPlacementGrowth;
        const int64_t cx = packed & 0xFFFF, cz = packed >> 16;
        const QuestAreaCell_t* home = area.Cell(cx, cz);
        if (!home)
            return false;
        const uint64_t areaId = home->areaId;
        const ObjectiveModelChoice_t choice = PickObjectiveModel(objective_, state_.engine, areaId);
        if (!choice.chosen)
            return false;
        const QuestPlacementEntry_t& entry = choice.entry;
        const QuestEntityModel_t model = p_.lookup.ModelItem(entry.id);
        if (model.found != EQuestEntityFound::Found)
            return false;
        // A quarter turn swaps the footprint's sides: a box of 3 x 2 x 5 becomes 5 x 2 x 3.
        const VECTOR3<int64_t> plain = model.box, turned{model.box.z, model.box.y, model.box.x};
        const int64_t c = std::max<int64_t>(1, area.cellSize);
        const uint64_t N = std::min<uint64_t>(choice.count, 256);
        if (N == 0)
            return false;
        const int64_t s = ModelSpan(plain, c);
        const int64_t R = (std::max(plain.x, plain.z) + c - 1) / c;
        // The same sizing as for NPCs but without a chance, since each accepted cell counts as
        // one: cell size 8, a 5-wide model and 10 wanted give 240 cells. That is far more than the
        // models need, so the draw below scatters them.
        const uint64_t e = std::max<uint64_t>(1, (N * uint64_t(R * R) * 1536) / uint64_t(c * c));
        const int64_t d = SquareSide(e, p_.areaFactor);
        // SearchCell reads the height map directly for ground models, so the map must cover the
        // rectangle plus the window of its last cells. A missing map refuses fixed-level models
        // too.
        if (!area.heights || !area.heights->ContainsArea(area.origin.x + c * cx, area.origin.y + c * cz, c * (d + s),
                                                         c * (d + s)))
            return false;
        const bool ground = OnGround(entry);
        const int64_t base = p_.baseLevel;
        const uint16_t category = objective_.GetTargetMarker();
        const uint16_t marker = objective_.GetTargetMarkerAlt();
        std::array<QuestPlacementCacheKey_t, 2> keys;
        for (size_t o = 0; o < 2; ++o) {
            const VECTOR3<int64_t>& box = o ? turned : plain;
            QuestPlacementCacheKey_t& key = keys[o];
            key.boxSize = BoxBytes(box.x, box.y, box.z);
            if (ground) {
                // Ground models use category 1 where ground NPCs use 0, which keeps their cached
                // results apart even for equal boxes: models need perfectly level ground, and NPCs
                // are tested by another rule.
                key.small = 0, key.value = 0, key.reference = kNoId, key.category = 1;
            } else {
                key.small = PartKindOf(p_), key.value = p_.index, key.reference = state_.questId, key.category = 2;
            }
            key.generatedId = kNoId;
            key.areaValue = areaId;
        }

        // Only cells that passed the area and level tests get an entry. The spot pass further down
        // relies on this to skip the rest of the rectangle.
        std::map<QuestCellKey_t, std::pair<uint16_t, uint16_t>> windowLevels;
        uint64_t accepted = 0;
        uint32_t m = 0, l = 0;
        GrowRectangle(
            d, m, l, [&](int64_t left) { return left >= int64_t(e) - int64_t(accepted); },
            [&](uint32_t dx, uint32_t dz) {
                const QuestCellKey_t cell{uint16_t(cx + dx), uint16_t(cz + dz)};
                // One orientation is tried per cell in this call. The other may already be cached
                // from an earlier call, which is why the spots are later collected for both keys.
                const size_t o = state_.engine() & 1;
                const VECTOR3<int64_t>& box = o ? turned : plain;
                QuestPlacementCacheEntry_t* cached = GetOrAddCellRegistryEntry(area, cell, keys[o]);
                const QuestAreaCell_t* visited = area.Cell(cell.first, cell.second);
                uint16_t lo = 0, hi = 0;
                const bool passes = cached && visited &&
                                    WindowLevels(area, cell.first, cell.second, s, visited->areaId, lo, hi) &&
                                    visited->areaId == areaId &&
                                    visited->levels.AcceptsRange(p_.predecessors, p_.idsB, category, Clamp16(lo + 1),
                                                                 Clamp16(int64_t(hi) + box.y));
                if (!passes) {
                    if (cached)
                        cached->state = QuestPlacementCacheEntry_t::Rejected;
                    return accepted >= e;
                }
                windowLevels[cell] = {lo, hi};
                if (cached->state == QuestPlacementCacheEntry_t::Untested)
                    SearchCell(area, cell, s, box, entry, *cached);
                if (cached->state == QuestPlacementCacheEntry_t::Accepted && LevelsFit(entry, lo, hi, base))
                    ++accepted;
                return accepted >= e;
            });
        if (accepted < e)
            return false;

        struct Spot_t {
            QuestCellKey_t cell;
            VECTOR3<int64_t> position;
            uint8_t orientation;
        };
        std::vector<Spot_t> spots;
        for (uint32_t dx = 0; dx < m; ++dx)
            for (uint32_t dz = 0; dz < l; ++dz) {
                const QuestCellKey_t cell{uint16_t(cx + dx), uint16_t(cz + dz)};
                const auto levels = windowLevels.find(cell);
                if (levels == windowLevels.end() || !LevelsFit(entry, levels->second.first, levels->second.second, base))
                    continue;
                for (size_t o = 0; o < 2; ++o) {
                    const QuestPlacementCacheEntry_t& cached = GetCellRegistryEntry(area, cell, keys[o]);
                    if (cached.state != QuestPlacementCacheEntry_t::Accepted)
                        continue;
                    // The low bit says that the sides are swapped and decides which box is used.
                    // The second bit is random and leaves the footprint as it is, so a plain spot
                    // gets 0 or 2 and a turned one 1 or 3.
                    for (const VECTOR3<int64_t>& position : cached.positions)
                        spots.push_back({cell, position, uint8_t(((2 * state_.engine()) & 2) | o)});
                }
            }
        std::map<QuestCellKey_t, std::vector<Spot_t>> filed;
        // Each draw takes its spot out of the list, so no spot is used twice. Filing by cell then
        // makes the spawns come out in cell order, not in the order they were drawn.
        for (uint64_t i = 0; i < N && !spots.empty(); ++i) {
            Spot_t spot = GetRandomElementFromVector(spots, state_.engine);
            filed[spot.cell].push_back(spot);
        }
        int64_t lowest = 0xFFFF, highest = 0;
        std::set<QuestCellKey_t> used;
        PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(p_.predecessors, scratch_ = state_.serialCounter);
        const bool collect = objective_.GetType() == QUESTOBJECTIVE_COLLECT_ITEM_MODEL;
        for (const auto& [cell, chosen] : filed) {
            RegisterTouchedCell(area, cell);
            used.insert(cell);
            if (ground) {
                const auto& [lo, hi] = windowLevels[cell];
                lowest = std::min<int64_t>(lowest, lo);
                highest = std::max<int64_t>(highest, hi);
            }
            for (const Spot_t& spot : chosen) {
                const VECTOR3<int64_t>& box = (spot.orientation & 1) ? turned : plain;
                QuestSpawnRecord_t spawn;
                spawn.description = InitQuestEntity(entry.id);
                spawn.description.kind = QuestSpawnDescription_t::kModelKind | spot.orientation;
                spawn.description.itemId = entry.id;
                SetSpawnVariation(spawn.description, entry.variation, entry.variationMask);
                // Only a collect objective puts its item on the model; an interact objective uses
                // the same placement without loot.
                if (collect)
                    spawn.description.loot.emplace_back(objective_.itemId, 1.0);
                spawn.position = spot.position;
                spawn.size = {uint32_t(box.x), uint32_t(box.y), uint32_t(box.z)};
                data.spawns.push_back(std::move(spawn));
            }
        }
        // The rectangle counts cells, not spots, so the number of models is tested on its own.
        // Leaving here happens before any box is reserved or level marked.
        if (data.spawns.size() < N) {
            LogQuestGenerationFailure(state_, "Unexpected error.");
            return false;
        }
        if (lowest > highest)
            lowest = highest;
        VECTOR3<int64_t> origin{area.origin.x + c * cx, 0, area.origin.y + c * cz};
        VECTOR3<int64_t> size{c * int64_t(m), 0, c * int64_t(l)};
        if (ground) {
            origin.y = lowest + 1;
            // With ground 40 to 42 and a model 3 high, the part starts at 41 and is 5 high, ending
            // at level 45, the top of a model on the highest ground.
            size.y = highest - lowest + plain.y;
        } else {
            origin.y = base + entry.fixedLevel;
            size.y = plain.y;
        }
        if (!CheckDistanceRequirements(state_, PartKindOf(p_), p_.index, objective_.distances, origin, size, &stop))
            return false;

        for (const QuestCellKey_t& cell : used)
            MarkLevels(area, cell, Clamp16(lowest + 1), Clamp16(highest + plain.y), marker, p_.predecessors);
        // Reserved only after the distance check, so a refused group of models leaves no boxes in
        // the trial grid. The spawn sizes already follow each model's orientation.
        if (state_.grid)
            for (const QuestSpawnRecord_t& spawn : data.spawns)
                state_.grid->Add(spawn.position,
                                 {int64_t(spawn.size.x), int64_t(spawn.size.y), int64_t(spawn.size.z)}, kModelCategory,
                                 {kNoId});
        GeneratedQuest::QuestObjective_t entity = state_.reference;
        entity.objective = p_.index;
        entity.position = origin;
        entity.size = {uint32_t(std::max<int64_t>(0, size.x)), uint32_t(std::max<int64_t>(0, size.y)),
                       uint32_t(std::max<int64_t>(0, size.z))};
        entity.value = entry.id;
        entity.extension = {};
        entity.flags = PartFlags(p_.entityFlags);
        data.serialId = state_.serialCounter++;
        data.sourceType = 2;
        data.unnamed = 1;
        data.needed = data.maximum = N;
        // The accepted ground in columns, not cells: 240 cells of size 8 make 240 * 64 = 15360.
        data.unnamed2 = accepted * uint64_t(c * c);
        RecordPart(state_, p_, entity, std::move(data));
        return true;
    }

private:
    // Stricter than the NPC search, as a single uneven column under the footprint rules an offset
    // out. It too stops at the first fit and stores one position, or remembers the rejection.
    void SearchCell(QuestAreaGrid_t& area, QuestCellKey_t cell, int64_t s, const VECTOR3<int64_t>& box,
                    const QuestPlacementEntry_t& entry, QuestPlacementCacheEntry_t& cached) {
        const int64_t c = area.cellSize, window = s * c;
        const bool ground = OnGround(entry);
        for (int64_t j = 0; j <= window - box.x; ++j)
            for (int64_t k = 0; k <= window - box.z; ++k) {
                const int64_t x0 = area.origin.x + c * cell.first + j, z0 = area.origin.y + c * cell.second + k;
                int64_t y = 0;
                if (ground) {
                    // Every column under the model stands at the same, highest level.
                    bool level = area.heights != nullptr;
                    // The corner column sets the level the others are compared with, and the loops
                    // stop at the first difference. A missing map makes `level` false, so no
                    // height is read.
                    const uint16_t first = level ? area.heights->GetHeight(x0, z0) : 0;
                    for (int64_t i = 0; i < box.x && level; ++i)
                        for (int64_t n = 0; n < box.z && level; ++n)
                            level = area.heights->GetHeight(x0 + i, z0 + n) == first;
                    if (!level)
                        continue;
                    y = int64_t(first) + 1;
                } else {
                    y = int64_t(p_.baseLevel) + entry.fixedLevel;
                }
                const VECTOR3<int64_t> p{x0, y, z0};
                if (state_.grid && state_.grid->Intersects(p, box, kAnyCategory, {}))
                    continue;
                cached.positions.push_back(p);
                cached.state = QuestPlacementCacheEntry_t::Accepted;
                return;
            }
        cached.state = QuestPlacementCacheEntry_t::Rejected;
    }

    QuestGenerationState_t& state_;
    const QuestObjectivePlacement_t& p_;
    const QuestObjectiveItemModelBase& objective_;
    uint64_t scratch_ = 0;
};

// --- reuse ---

class Reuse {
public:
    // Takes over the place of a part generated earlier instead of searching for a new one. The new
    // part points to its source and keeps the source's box.
    Reuse(QuestGenerationState_t& state, const QuestObjectivePlacement_t& p) : state_(state), p_(p) {}

    bool operator()(const QuestObjectiveReuseInfo_t& reference, uint16_t needed, uint64_t itemId) {
        const uint64_t questId = reference.questId == kNoId ? state_.questId : reference.questId;
        // A quest start is always filed under index 0, whatever index the reference carries.
        const QuestPartKey_t key{KindOf(reference.kind), reference.kind == 0 ? uint16_t(0) : reference.index, questId};
        const GeneratedQuestPart_t* part = nullptr;
        QuestPartSource_t source;
        if (!Find(key, reference.questId == kNoId || questId == state_.questId, part, source))
            return Refuse(": Not found.");
        // A part recorded by this class points to its source and does not set its own needed
        // amount, so the amount and the spawns have to be read from the part it took over.
        if (part->data.sourceType == 1) {
            // A part taken over from another is followed once; the source stays the first one found.
            const QuestPartKey_t next{part->data.source.kind, part->data.source.index, part->data.source.questId};
            QuestPartSource_t followed;
            if (!Find(next, reference.questId == kNoId || questId == state_.questId, part, followed))
                return Refuse(": Not found.");
        }
        if (part->data.needed < needed)
            return Refuse(": Too few spawnpoints.");

        PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(p_.predecessors, scratch_ = state_.serialCounter);
        data.sourceType = 1;
        data.source = source;
        if (itemId != 0) {
            // A caller's lookup replaces the registry entirely. When the registry is used, the
            // shared pointer has to stay in scope, because `quest` and the list below are plain
            // pointers into that object.
            const SharedPointer<Quest> registered = p_.findQuest ? SharedPointer<Quest>() : Quest::GetQuest(key.questId);
            const Quest* quest = p_.findQuest ? p_.findQuest(key.questId) : registered.get();
            // Only objectives and entities have a list to take the amount from, so reusing a start
            // or an end together with an item is refused.
            const std::vector<QuestObjective*>* list =
                !quest ? nullptr : key.kind == uint8_t(EQuestPartKind::Objective) ? &quest->objectives
                                 : key.kind == uint8_t(EQuestPartKind::Entity)    ? &quest->entities
                                                                                  : nullptr;
            if (!list || key.index >= list->size() || !(*list)[key.index])
                return Refuse(": Invalid quest objective.");
            const uint16_t a = (*list)[key.index]->GetNeededAmount();
            // The item is spread over the reused spawns with twice the expected need: 3 items on
            // an objective that wanted 10 give 2 * 3 / 10 = 0.6 per spawn, and from 5 items on the
            // chance is capped at 1. An amount of 0 would divide by zero, so it counts as certain.
            const double chance = a == 0 ? 1.0 : std::min(1.0, 2.0 * needed / a);
            const uint64_t firstId = source.ids.empty() ? kNoId : *source.ids.begin();
            for (const QuestSpawnRecord_t& spawn : part->data.spawns) {
                QuestSpawnRecord_t copy = spawn;
                // Position and size stay those of the reused spawn; the description is replaced
                // entirely, so none of its old loot or look carries over.
                copy.description = InitQuestEntity(1, firstId);
                copy.description.loot = {{itemId, chance}};
                data.spawns.push_back(std::move(copy));
            }
        }
        GeneratedQuest::QuestObjective_t entity = part->entity;
        entity.objective = p_.index;
        const uint64_t anchor = part->entity.flags & 0x40000;
        // Bit 0x40000 follows the reused part and not this objective, because the entity keeps
        // that part's place. Bit 0x80000 likewise follows the copied extension words.
        entity.flags = (p_.entityFlags & ~uint64_t(0x50000)) | 0x10000 | anchor;
        entity.flags = (entity.flags & ~uint64_t(0x80000)) |
                       ((part->entity.extension[0] | part->entity.extension[1]) != 0 ? 0x80000 : 0);
        // `part` may point into the state's own parts, and appending a part can move them. The
        // copies of entity and data are made before that, and nothing may be read through `part`
        // after RecordPart.
        const PlanetTerrainQuestSpawnDesc_t reused = part->data;
        data.serialId = state_.serialCounter++;
        ReservePartBoxes(state_, source, reused, p_.predecessors);
        RecordPart(state_, p_, entity, std::move(data));
        return true;
    }

private:
    static uint8_t KindOf(uint32_t kind) {
        switch (kind) {
        case 0: return uint8_t(EQuestPartKind::Start);
        case 1: return uint8_t(EQuestPartKind::Objective);
        case 2: return uint8_t(EQuestPartKind::End);
        case 4: return uint8_t(EQuestPartKind::Entity);
        default: return uint8_t(EQuestPartKind::Phasing);
        }
    }

    // Registered parts come first. The quest's own parts are tried only when the reference means
    // this quest, and their stored position is checked against the list before use. The pointer
    // handed out is valid only until the container changes.
    bool Find(const QuestPartKey_t& key, bool own, const GeneratedQuestPart_t*& part, QuestPartSource_t& source) {
        if (const auto found = state_.partRegistry.find(key); found != state_.partRegistry.end()) {
            part = &found->second.part;
            source = found->second.source;
            return true;
        }
        if (!own)
            return false;
        const auto found = state_.ownPartIndex.find({key.kind, key.index});
        if (found == state_.ownPartIndex.end() || found->second.second >= state_.parts.size())
            return false;
        part = &state_.parts[found->second.second];
        source = found->second.first;
        return true;
    }

    bool Refuse(const char* ending) {
        LogQuestGenerationFailure(state_, "Cannot reuse for quest objective " + std::to_string(p_.index) + ending);
        return false;
    }

    QuestGenerationState_t& state_;
    const QuestObjectivePlacement_t& p_;
    uint64_t scratch_ = 0;
};

} // namespace ObjectivePlacement

bool UsesWideObjectiveArea(const QuestObjective& objective) {
    for (const QuestDistanceRequirement_t& r : objective.distances)
        if (r.type == EQuestDistanceType::QuestHub || r.type == EQuestDistanceType::QuestHubTerrainObject ||
            r.type == EQuestDistanceType::PointOfInterest || r.type == EQuestDistanceType::TerrainObject)
            return true;
    return false;
}

// Empty for objectives that place no NPCs, so model objectives never offer a part to reuse.
std::vector<QuestObjectiveReuseInfo_t> GetObjectiveReuseInfos(const QuestObjective& objective) {
    std::vector<QuestObjectiveReuseInfo_t> infos;
    if (const QuestObjectiveNpcPlacement_t* placement = ObjectivePlacement::NpcPlacementOf(objective))
        for (const QuestReuse_t& reuse : placement->reuse)
            infos.push_back({uint32_t(reuse.Type), reuse.Index, reuse.QuestID});
    return infos;
}

bool ReuseStructureForObjective(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement,
                                const QuestObjectiveReuseInfo_t& reference, uint16_t needed, uint64_t itemId) {
    return ObjectivePlacement::Reuse(state, placement)(reference, needed, itemId);
}

NpcCandidateList_t GetNpcObjectiveCandidates(const QuestObjective& objective, uint64_t areaId) {
    NpcCandidateList_t result;
    const QuestObjectiveNpcPlacement_t* placement = ObjectivePlacement::NpcPlacementOf(objective);
    if (!placement)
        return result;
    const auto* entries = ObjectivePlacement::FindByArea(placement->biomeNpcs, areaId);
    if (!entries || entries->empty())
        return result;
    const uint64_t needed = objective.GetNeededAmount();
    const bool drops = objective.GetType() == QUESTOBJECTIVE_COLLECT_ITEM_DROP;
    for (const QuestObjective::WorldNpcDesc_t& d : *entries) {
        NpcCandidate_t candidate;
        candidate.entry = ObjectivePlacement::EntryOf(d);
        candidate.chance = drops ? candidate.entry.dropChance : 1.0;
        // Twice the needed amount is offered, so 5 kills ask for 10 NPCs. A need of 1 is met by a
        // single NPC, but for drops only if the entry has one drop of one item with chance 1;
        // otherwise two are wanted. The largest count among the entries holds for the whole group.
        uint64_t n = needed == 1 ? 1 : 2 * needed;
        if (drops)
            n = needed == 1 && candidate.entry.dropChance == 1.0 && d.drops.size() == 1 && d.drops.front().count == 1
                    ? 1
                    : 2 * needed;
        result.count = std::max(result.count, n);
        result.candidates.push_back(std::move(candidate));
    }
    return result;
}

// An area listed with no NPCs still counts as the objective's, though a try there finds no
// candidates and is refused.
bool IsNpcObjectiveArea(const QuestObjective& objective, uint64_t areaId) {
    const QuestObjectiveNpcPlacement_t* placement = ObjectivePlacement::NpcPlacementOf(objective);
    return placement && ObjectivePlacement::FindByArea(placement->biomeNpcs, areaId);
}

// Uses the first entry's flags, just as SizeGroup uses the first candidate's. The candidates keep
// the entries' order, so the search and the try ask for the same category.
uint16_t NpcObjectiveCategory(const QuestObjective& objective, uint64_t areaId) {
    const QuestObjectiveNpcPlacement_t* placement = ObjectivePlacement::NpcPlacementOf(objective);
    const auto* entries = placement ? ObjectivePlacement::FindByArea(placement->biomeNpcs, areaId) : nullptr;
    if (!entries)
        return 0;
    // The marker depends on the NPC placed there; an area listing none is still the objective's.
    return entries->empty() ? objective.GetTargetMarker() : objective.GetNpcTargetMarker(entries->front().npcFlags);
}

QuestPlacementGenerator_t FindObjectiveNpcArea(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement) {
    // State and placement are captured by reference and must outlive the returned function. Each
    // call builds a fresh NpcArea, so tries share nothing but the state and the area grid.
    return [&state, &placement](uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t, QuestAreaGrid_t& area) {
        return ObjectivePlacement::NpcArea(state, placement)(seed, cell, stop, area);
    };
}

ObjectiveModelChoice_t PickObjectiveModel(const QuestObjectiveItemModelBase& objective, std::mt19937_64& engine,
                                          uint64_t areaId) {
    ObjectiveModelChoice_t choice;
    const auto* entries = ObjectivePlacement::FindByArea(objective.biomeModels, areaId);
    if (!entries || entries->empty())
        return choice;
    // The range includes both ends, hence size - 1. The empty list has to be turned away first, or
    // that subtraction would wrap around.
    choice.index = size_t(UniformIntInRange(engine, 0, entries->size() - 1));
    choice.entry = ObjectivePlacement::EntryOf((*entries)[choice.index]);
    choice.chosen = true;
    choice.count = objective.count == 1 ? 1 : 2 * uint64_t(objective.count);
    return choice;
}

bool IsModelObjectiveArea(const QuestObjectiveItemModelBase& objective, uint64_t areaId) {
    return ObjectivePlacement::FindByArea(objective.biomeModels, areaId) != nullptr;
}

QuestPlacementGenerator_t FindObjectiveModelArea(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement) {
    return [&state, &placement](uint64_t, uint32_t cell, bool& stop, QuestPlacementClaim_t, QuestAreaGrid_t& area) {
        // The class is checked per call; a placement whose objective is no model objective refuses
        // each cell offered.
        const auto* objective = dynamic_cast<const QuestObjectiveItemModelBase*>(&placement.objective);
        return objective && ObjectivePlacement::ModelArea(state, placement, *objective)(cell, stop, area);
    };
}

// Gives the search three answers: which areas belong to the objective, which category its levels
// are tested for, and the try to run at a start cell. Types that place nothing in the open world
// return false without searching.
bool PlaceObjectiveInOpenWorld(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement) {
    const QuestObjective& objective = placement.objective;
    switch (objective.GetType()) {
    case QUESTOBJECTIVE_COLLECT_ITEM_DROP:
    case QUESTOBJECTIVE_KILL_NPCS:
    case QUESTOBJECTIVE_INTERACT_NPCS:
    case QUESTOBJECTIVE_TALK_TO_NPCS:
        return SearchQuestPlacement(
            state, [&objective](uint64_t area) { return IsNpcObjectiveArea(objective, area); },
            [&objective](uint64_t area, uint64_t) { return NpcObjectiveCategory(objective, area); }, objective.distances,
            FindObjectiveNpcArea(state, placement), placement.predecessors, placement.idsB, false);
    case QUESTOBJECTIVE_COLLECT_ITEM_MODEL:
    case QUESTOBJECTIVE_INTERACT_MODEL: {
        const auto* model = dynamic_cast<const QuestObjectiveItemModelBase*>(&objective);
        if (!model)
            return false;
        return SearchQuestPlacement(
            state, [model](uint64_t area) { return IsModelObjectiveArea(*model, area); },
            [model](uint64_t, uint64_t) { return uint16_t(model->GetTargetMarker()); }, objective.distances,
            FindObjectiveModelArea(state, placement), placement.predecessors, placement.idsB, false);
    }
    default:
        return false;
    }
}
