/*
 * Fills the spawn lists of the centre big chunk's 64 chunks, and of touched chunks around it, with
 * the NPCs of placed objects, creatures of caves and roaming surface creatures. The planet-level
 * FillBigChunkCreatureSpawns copies the shared data under its locks, builds a survey if the caller
 * has none, and passes both to the shorter overload, which runs one CreatureRun. All three
 * placements draw from a single generator state, so the order in which objects, segments and tiles
 * are walked is part of the result. NPCs come first and record the boxes they take, which later
 * box tests can then see. New groups are gathered on the side and appended to the chunk lists at
 * the end of the run.
 */
#include "terrain/planet/BigChunkCreatureSpawns.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "terrain/CaveRecords.h"
#include "terrain/Terrain.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkStepRandom.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "terrain/planet/GenerationHelpers.h"
#include "terrain/planet/PlacedBoxIndex.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/QuestSiteSurvey.h"

namespace {

using Record_t = TerrainRecords::NpcSpawnRecord_t;
using Area_t = TerrainRecords::NpcSpawnGroup_t;
using Element_t = TerrainRecords::NpcSpawnElement_t;
using Spawn_t = BiomeBase_t::SpeciesSpawn_t;
using Creature_t = BigChunkCreatureHost::Creature_t;

// Stands in for an owner key where a tile or an object belongs to nobody.
constexpr uint64_t kNoKey = ~uint64_t(0);
// NPC boxes are both tested and recorded under this one kind, which is how one NPC keeps clear of
// another.
constexpr uint64_t kObjectNpcKind = 0x10;
constexpr int64_t kChunkCells = 128;
constexpr int64_t kBigChunkCells = 1024;
// Level-range flags under which no creature roams: quest content holds the range.
constexpr uint16_t kNoCreatureFlags = 0x01 | 0x10;
// Group weights per entry weight: the densities the terrain's spawn search multiplies its spots by.
constexpr double kAmbientWeightDivisor = 3072.0;
// An entry of probability 1 gets a density of 1/256 in a cave against 1/3072 on the surface,
// twelve times as much.
constexpr double kCaveWeightDivisor = 256.0;
constexpr double kObjectNpcDensity = 1.0 / 3072.0;

/// Every spawn area of the open world's base phase copy.
const TerrainRecords::PhaseSet_t& OpenWorldPhases() {
    static const TerrainRecords::PhaseSet_t phases{~uint64_t(0)};
    return phases;
}

// Passed to both weighted draws and matched by the division in NewGroups_t::Get, so an entry's
// chance of being picked and its group's density rest on the same number.
double WeightOf(const Spawn_t& entry) { return entry.probability; }

/// The pick from the two lists of a tile or cave: the first list with the step's generator, the
/// second with the position's, and with both a draw of the step's generator between them.
const Spawn_t* PickCreature(const std::vector<Spawn_t>& first, const std::vector<Spawn_t>& second, uint64_t& stepState,
                            uint64_t positionSeed) {
    // Each weighted draw reports its list's total here; a list that is empty is not drawn from and
    // leaves its total at 0.
    double firstTotal = 0.0, secondTotal = 0.0;
    const Spawn_t* a = first.empty() ? nullptr : &GetRandomElementFromVectorWeightedImmutable(first, stepState, firstTotal, WeightOf);
    const Spawn_t* b = nullptr;
    // The second list is drawn with a generator of its own, so this pick leaves `stepState` alone
    // and comes out the same for every call with the same seed and list.
    if (!second.empty()) {
        XOrShift_RNG_64 position(positionSeed);
        position.Discard(5);
        uint64_t positionState = position.GetState();
        b = &GetRandomElementFromVectorWeightedImmutable(second, positionState, secondTotal, WeightOf);
    }
    // The totals decide between the lists: with 3 and 1 the draw runs from 0 to 4, and a result up
    // to 3 keeps the first list's pick. With one list empty no draw is made, so the state moves on
    // by less.
    if (a && b)
        return NextUniformReal(0.0, firstTotal + secondTotal, stepState) <= firstTotal ? a : b;
    return a ? a : b;
}

// The host takes a generator object while the run carries a bare state, so the state is wrapped
// for the call and read back after it; without that the next draw would repeat this one.
ModelVariationValue DrawVariation(const BigChunkCreatureHost& host, uint64_t speciesId, uint64_t& stepState) {
    XOrShift_RNG_64 rng(stepState);
    const ModelVariationValue value = host.GetRandomModelVariation(speciesId, rng);
    stepState = rng.GetState();
    return value;
}

// Draws one variation per call, so `stepState` moves on even if the caller overwrites other fields
// afterwards, as PlaceObjectNpc does.
Element_t MakeElement(const BigChunkCreatureHost& host, uint64_t speciesId, const Creature_t& creature, uint64_t& stepState) {
    Element_t element;
    element.speciesId = speciesId;
    element.footprint = creature.quarterSize;
    element.variation = DrawVariation(host, speciesId, stepState);
    // A wild creature behaves as its species does: without these it would spawn with no AI and
    // friendly, and no one could fight it.
    element.aiId = creature.aiId;
    // Just the low two bits of the attitude become flags: an attitude of 6 would give 2.
    element.flags = creature.attitude & 3u;
    return element;
}

// Expects x and z relative to the chunk and y as an absolute height. Each value is clamped to 16
// bits before the cast, so -5 becomes 0 and 70000 becomes 65535 instead of wrapping to 4464.
Area_t MakeArea(int64_t x, int64_t y, int64_t z, int64_t sx, int64_t sy, int64_t sz, uint8_t type) {
    auto clamp16 = [](int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 0xFFFF)); };
    Area_t area;
    area.x0 = clamp16(x);
    area.y0 = clamp16(y);
    area.z0 = clamp16(z);
    area.sizeX = clamp16(sx);
    area.sizeY = clamp16(sy);
    area.sizeZ = clamp16(sz);
    area.phases = OpenWorldPhases();
    area.type = type;
    return area;
}

/// New groups of one chunk list in the order they were first made (the same walk gives the same
/// order), found again by the picked entry and the owner key.
struct NewGroups_t {
    std::vector<Record_t> groups;
    // Sorted by address, which can differ between runs, so this map serves lookups alone; walking
    // it to write the groups out would make their order vary. It holds positions, not pointers,
    // because `groups` moves its elements as it grows.
    std::map<std::pair<const Spawn_t*, uint64_t>, size_t> index;

    // The reference holds until the next call that adds a group. Callers therefore finish their
    // area before asking for another, and they ask only once nothing can refuse the creature any
    // more, which keeps empty groups out.
    Record_t& Get(const Spawn_t* pick, uint64_t key, double divisor) {
        // `groups.size()` is the position a new group is about to get; for a known pair it is
        // ignored and the stored position is kept.
        auto [at, added] = index.try_emplace({pick, key}, groups.size());
        if (added) {
            Record_t& group = groups.emplace_back();
            group.density = pick->probability / divisor;
            group.minCount = 0;
            group.maxCount = UINT64_MAX;
        }
        return groups[at->second];
    }
};

/// One chunk of the block (0 to 23 on each axis) and the list it writes.
std::vector<Record_t>* ChunkList(PlanetBigChunks::Block_t around, int32_t cx, int32_t cz) {
    // Touched chunks come from the caller and may lie outside the block; those have no list to
    // write.
    if (cx < 0 || cz < 0 || cx >= 24 || cz >= 24)
        return nullptr;
    // The block counts x fastest, while a big chunk's lists count z fastest. Chunk (17, 5) is in
    // big chunk 17 / 8 + 3 * (5 / 8) = 2 and there in list 1 * 8 + 5 = 13.
    BigPlanetChunk_t* big = PlanetBigChunks::Get(around[size_t(cx / 8 + 3 * (cz / 8))]);
    return big ? &big->chunkSpawnLists[size_t((cx % 8) * 8 + cz % 8)] : nullptr;
}

// One pass over a block, made for a single call of Run. It keeps references to the terrain, input,
// memory and generator, so these must outlive it, and `around[4]` must not be null.
class CreatureRun {
public:
    // Works on a copy of the generator's state and writes it back in the destructor, so `stepRng`
    // is out of date for as long as the run exists.
    CreatureRun(const Terrain& terrain, const BigChunkCreatureInput_t& input, QueueThreadMemory_t& memory,
                XOrShift_RNG_64& stepRng)
        : terrain_(terrain), in_(input), memory_(memory), stepState_(stepRng.GetState()), stepRng_(stepRng) {
        const TerrainRecords::ChunkKey_t& centre = input.around[4]->key;
        // Keys count in units of two cells: the doubled key is the centre's first cell, and one
        // big chunk less is the block's.
        blockX_ = 2 * centre.x - kBigChunkCells;
        blockZ_ = 2 * centre.y - kBigChunkCells;
    }
    ~CreatureRun() { stepRng_ = XOrShift_RNG_64(stepState_); }

    void Run() {
        PlaceObjectNpcs();
        PlaceCaveCreatures();
        // The centre's 64 chunks are always done, along with the caller's. The set removes
        // duplicates and sorts by x and then z, so the draws do not depend on the order in which
        // chunks were touched.
        std::set<std::pair<int32_t, int32_t>> touched = in_.touchedChunks;
        for (int32_t x = 8; x < 16; ++x)
            for (int32_t z = 8; z < 16; ++z)
                touched.insert({x, z});
        std::map<std::pair<int32_t, int32_t>, NewGroups_t> ambient;
        for (const auto& chunk : touched)
            PlaceAmbientCreatures(chunk.first, chunk.second, ambient[chunk]);
        for (const auto& chunk : touched) {
            std::vector<Record_t>* list = ChunkList(in_.around, chunk.first, chunk.second);
            if (!list)
                continue;
            // A group stays if one of its elements has a species other than 0; one without such an
            // element, or without areas at all, goes. This comes before the appends, so the new
            // groups are not tested.
            std::erase_if(*list, [](const Record_t& group) {
                for (const Area_t& area : group.groups)
                    for (const Element_t& element : area.elements)
                        if (element.speciesId != 0)
                            return false;
                return true;
            });
            // Object NPCs are gathered for the centre's chunks alone, so a touched chunk outside
            // it has no entry in `objectNpcs_`; chunk (9, 13) uses entry 1 * 8 + 5 = 13.
            if (chunk.first >= 8 && chunk.first < 16 && chunk.second >= 8 && chunk.second < 16) {
                std::vector<Record_t>& npcs = objectNpcs_[size_t((chunk.first - 8) * 8 + chunk.second - 8)];
                std::move(npcs.begin(), npcs.end(), std::back_inserter(*list));
            }
            std::vector<Record_t>& made = ambient[chunk].groups;
            std::move(made.begin(), made.end(), std::back_inserter(*list));
        }
        // A loop of its own after the one above, so cave groups stand behind the NPC and ambient
        // groups in each list.
        for (size_t i = 0; i < 64; ++i) {
            std::vector<Record_t>* list = ChunkList(in_.around, int32_t(8 + i / 8), int32_t(8 + i % 8));
            if (list)
                std::move(caveGroups_[i].groups.begin(), caveGroups_[i].groups.end(), std::back_inserter(*list));
        }
    }

private:
    /// The NPCs that the objects of the surveyed big chunks define inside the centre big chunk.
    void PlaceObjectNpcs() {
        // All surveyed big chunks are walked, since an object across the border may have NPCs that
        // stand in the centre; PlaceObjectNpc drops those that do not. The object's index goes
        // into the key by which its hub groups are found.
        for (const SurveyedBigChunk_t& surveyed : in_.surveyed)
            for (size_t index = 0; index < surveyed.objects.size(); ++index)
                if (OnKnownGround(surveyed.objects[index], surveyed.origin))
                    PlaceQuestObjectNpcs(surveyed.objects[index], {surveyed.origin.x, surveyed.origin.y, uint64_t(index)},
                                         DungeonPartOf(surveyed, index));
    }

    /// Where an object's NPCs that belong to its dungeon stand: the dungeon's runs (by its name
    /// and origin), with the encounter of the part, if it has one.
    struct DungeonPart_t {
        // Both pointers are borrowed from the record that `generatedPoIs` holds, so that map has
        // to stay unchanged while the run uses them.
        const GeneratedDungeon* dungeon = nullptr;
        const TerrainRecords::DungeonEncounterRecord_t* encounter = nullptr;
    };
    /// The dungeon part that object `index` of `surveyed` is, if it is one: a point of interest
    /// lists its parts as a range of its big chunk's objects, and its record numbers them from
    /// the range's start.
    static DungeonPart_t DungeonPartOf(const SurveyedBigChunk_t& surveyed, size_t index) {
        if (!surveyed.generatedPoIs)
            return {};
        for (const BigChunkPoI& poi : surveyed.pois) {
            // The first test keeps the unsigned subtraction from wrapping. With firstObject 40 and
            // objectCount 5 the range is 40 to 44, and object 42 is looked up below as instance 2.
            if (index < poi.firstObject || index - poi.firstObject >= poi.objectCount)
                continue;
            const auto record = surveyed.generatedPoIs->find(poi.position);
            if (record == surveyed.generatedPoIs->end())
                continue;
            // Other points of interest have records too; for those the search goes on, and the
            // object ends up as no dungeon part unless another range matches.
            const auto* dungeon = dynamic_cast<const GeneratedDungeon*>(record->second.get());
            if (!dungeon)
                continue;
            DungeonPart_t part{dungeon, nullptr};
            // A part without an owner entry still belongs to the dungeon, just to none of its
            // encounters.
            if (const auto owner = dungeon->instanceOwners.find(index - poi.firstObject);
                owner != dungeon->instanceOwners.end())
                part.encounter = owner->second.get();
            return part;
        }
        return {};
    }

    /// Whether the ground `object` (of the big chunk at `origin`) stands on is surveyed: the
    /// block's surface, or for an object made on a landscape that landscape's grid, found by the
    /// big chunk its flags point at from the object's own and the landscape's id.
    bool OnKnownGround(const TerrainObjectGenerateInfo& object, const TerrainRecords::ChunkKey_t& origin) const {
        if (!(object.flags & TerrainObjectGenerateInfo::kStandsOnLandscapeFlag))
            return true;
        if (!in_.survey)
            return false;
        const auto [dx, dz, id] = object.GetLandscapeReference();
        // 512 key units are the 1024 cells of one big chunk, so dx and dz count whole big chunks.
        // The sum is wrapped because a neighbour's key can run past the edge of the planet's
        // range.
        const TerrainRecords::ChunkKey_t owner = terrain_.WrapBigChunkKey({origin.x + dx * 512, origin.y + dz * 512});
        return in_.survey->HasLandscape(owner, int32_t(id));
    }

    /// The NPCs of one object, once per group that the hub placements name for it under
    /// `areaKey` (its big chunk's origin and its index there), or of its own group: each group
    /// keeps clear of the places of its own keys only.
    void PlaceQuestObjectNpcs(const TerrainObjectGenerateInfo& object, const std::tuple<int64_t, int64_t, uint64_t>& areaKey,
                              const DungeonPart_t& dungeonPart) {
        // Used for an object that no hub placement names: one group without names. Its tag -1,
        // cast to unsigned, is the same all-ones value as kNoKey.
        static const std::map<int64_t, CreatureObjectGroup_t> kOwnGroup{{-1, {{}, {}, {kNoKey}}}};
        const std::map<int64_t, CreatureObjectGroup_t>* groups = &kOwnGroup;
        if (in_.objectGroups)
            if (auto found = in_.objectGroups->find(areaKey); found != in_.objectGroups->end() && !found->second.empty())
                groups = &found->second;
        std::set<uint64_t> allKeys;
        for (const auto& [tag, group] : *groups)
            allKeys.insert(group.keys.begin(), group.keys.end());
        std::vector<TerrainObjectSpawnDefinition_t> definitions;
        for (const auto& [tag, group] : *groups) {
            // The vector is reused between groups, so it is emptied first; otherwise a second
            // group would place the first one's NPCs again.
            definitions.clear();
            // A refusal ends the whole object, including groups still to come; NPCs already placed
            // for earlier groups stay.
            if (!Creatures().FindObjectSpawns(memory_, object, group.firstName, group.secondName, definitions))
                return;
            std::set<uint64_t> ignored;
            // What is ignored are the keys that only other groups have. With groups {1, 2} and {2,
            // 3} the first ignores 3 and the second ignores 1. set_difference needs both ranges
            // sorted, so `group.keys` has to stay an ordered container.
            std::set_difference(allKeys.begin(), allKeys.end(), group.keys.begin(), group.keys.end(),
                                std::inserter(ignored, ignored.end()));
            for (const TerrainObjectSpawnDefinition_t& d : definitions)
                PlaceObjectNpc(d, uint64_t(tag), ignored, dungeonPart);
        }
    }

    void PlaceObjectNpc(const TerrainObjectSpawnDefinition_t& d, uint64_t tag, const std::set<uint64_t>& ignored,
                        const DungeonPart_t& dungeonPart) {
        // The whole box must lie within heights 0 to 4096 and have a positive size on each axis;
        // others are skipped without drawing from the generator.
        if (d.position.y < 0 || d.position.y + d.size.y > 4096 || d.size.x <= 0 || d.size.y <= 0 || d.size.z <= 0)
            return;
        const std::optional<Creature_t> creature = Creatures().FindCreature(d.itemId);
        if (!creature)
            return;
        // The terrain computes the offset from the centre's first cell, as coordinates wrap around
        // the planet and plain subtraction would go wrong for an object beyond the seam.
        const VECTOR2<int64_t> local = terrain_.GetCellDifference2D({blockX_ + kBigChunkCells, blockZ_ + kBigChunkCells},
                                                                     {d.position.x, d.position.z});
        // The box's corner decides. It lies in one big chunk only, so an NPC near a border is not
        // made by both sides, even if its box reaches across.
        if (local.x < 0 || local.x >= kBigChunkCells || local.y < 0 || local.y >= kBigChunkCells)
            return;
        const PlacedCell_t at{blockX_ + kBigChunkCells + local.x, d.position.y, blockZ_ + kBigChunkCells + local.y};
        // Tested before the NPC's own box is added, which would otherwise collide with itself. Of
        // two overlapping NPCs the one walked first therefore wins, unless their keys are ignored
        // for each other.
        if (IntersectsBigChunkRegions(terrain_, in_.around, at, d.size, kObjectNpcKind, ignored, false))
            return;
        AddBigChunkRegion(terrain_, in_.around, at, d.size, kObjectNpcKind, tag, kCommonLayer);
        Record_t record;
        record.density = kObjectNpcDensity;
        // A minimum and maximum of 1 ask for exactly one NPC, unlike the open-ended counts of
        // roaming creatures.
        record.minCount = 1;
        record.maxCount = 1;
        if (dungeonPart.dungeon && d.belongsToDungeon) {
            // An NPC of the dungeon stands in each of its runs and not in the open world, where
            // its part lies as well. One of an encounter is the encounter's (the entry's fixed-
            // level bit is the NPC's encounter flag too) and has the dungeon's level.
            TerrainRecords::NpcSpawnInstanceEntry_t& entry = record.instances[dungeonPart.dungeon->name];
            entry.position = dungeonPart.dungeon->origin;
            // All ones marks an NPC of the dungeon that belongs to no encounter; the branch below
            // replaces it with the encounter's index.
            entry.instanceValue = ~uint64_t(0);
            if (dungeonPart.encounter && d.belongsToEncounter) {
                entry.instanceValue = dungeonPart.encounter->index;
                entry.level = dungeonPart.dungeon->minLevel;
                entry.flags = TerrainRecords::NpcSpawnInstanceEntry_t::kFixedLevel;
            }
        }
        // Areas are relative to their chunk: a local x of 300 is cell 300 - 256 = 44 of chunk 2,
        // and the record is filed under that chunk at the end.
        Area_t area = MakeArea(local.x % kChunkCells, d.position.y, local.y % kChunkCells, d.size.x, d.size.y, d.size.z,
                               Area_t::kFixedSpot);
        // Supplies species, variation and footprint; the definition's own behaviour, faction and
        // flags then replace what the species would give.
        Element_t element = MakeElement(Creatures(), d.itemId, *creature, stepState_);
        element.aiId = d.aiId;
        element.factionId = d.factionId;
        element.flags = d.npcFlags;
        element.healthFactor = d.factor;
        // A fixed spot stands at its area's corner, raised by the footprint's y: the spawn point's
        // own height has no room for a taller model.
        element.footprint.y = 0;
        area.elements.push_back(std::move(element));
        record.groups.push_back(std::move(area));
        objectNpcs_[size_t((local.x / kChunkCells) * 8 + local.y / kChunkCells)].push_back(std::move(record));
    }

    /// Creatures of the dry cave segments that lie wholly inside the centre big chunk.
    void PlaceCaveCreatures() {
        // The middle of the block in units of two cells: half of blockX_ plus 768, half of the
        // block's 1536. Segment centres are rebuilt from it by a wrapped difference, so they come
        // out near the block even across the planet's seam.
        const VECTOR3<double> reference{double(blockX_ / 2 + 768), 1024.0, double(blockZ_ / 2 + 768)};
        for (const CaveSegment& segment : in_.caves) {
            if (segment.GetFlag())
                continue;
            const VECTOR3<double> c = reference + terrain_.GetPositionDifference(reference, segment.GetCentre());
            const VECTOR3<float> r = segment.GetHalfExtents();
            // Turns a centre and radius into an inclusive range of cells, rounded outwards with
            // one cell to spare on each side. Centre 100.25 and radius 3.2 give mid 201 and half
            // 7, so cells 193 to 209.
            auto span = [](double centre, float radius) {
                const int64_t mid = std::llround(centre * 2.0), half = int64_t(std::ceil(double(radius) * 2.0));
                return std::pair{mid - half - 1, mid + half + 1};
            };
            const auto [x0, x1] = span(c.x, r.x);
            const auto [y0, y1] = span(c.y, r.y);
            const auto [z0, z1] = span(c.z, r.z);
            // The ranges include both ends, hence the + 1: 193 to 209 is 17 cells.
            const int64_t lx = x0 - blockX_, lz = z0 - blockZ_, sx = x1 - x0 + 1, sz = z1 - z0 + 1;
            // On both axes the segment must fit between cells 1024 and 2048 of the block. One that
            // crosses a border fits neither neighbour and gets no creatures.
            if (y0 < 0 || lx < kBigChunkCells || lz < kBigChunkCells || lx + sx > 2 * kBigChunkCells ||
                lz + sz > 2 * kBigChunkCells)
                continue;
            const Spawn_t* pick = nullptr;
            // The first tile with underground species decides the pick, but the walk goes on,
            // since a single later tile without a planet biome rules out the whole segment.
            bool everyTileAPlanetBiome = true;
            for (int64_t tx = lx / 8; tx <= (lx + sx - 1) / 8 && everyTileAPlanetBiome; ++tx)
                for (int64_t tz = lz / 8; tz <= (lz + sz - 1) / 8; ++tz) {
                    // Grid 0 is the surface: a cave takes its species from the biome above it.
                    const CreatureSurvey_t::Tile_t* tile = in_.survey->GetTile(0, tx, tz);
                    const auto* biome = tile ? dynamic_cast<const Biome_t*>(tile->biome) : nullptr;
                    if (!biome) {
                        everyTileAPlanetBiome = false;
                        break;
                    }
                    if (pick || (biome->UndergroundSpecies.empty() && biome->UndergroundHerdSpecies.empty()))
                        continue;
                    // Height and tile position are rounded down to steps of 64 cells (8 tiles of
                    // 8), so segments starting in the same 64-cell cube share a seed. The masks
                    // and shifts keep the parts apart: z in bits 0 to 23, x in 24 to 47, height
                    // from 48 up.
                    const uint64_t seed = (uint64_t(y0 & ~int64_t(0x3F)) << 42) | ((uint64_t(tx) & 0x7FFFFF8) << 21) |
                                          (uint64_t(tz >> 3) & 0xFFFFFF);
                    pick = PickCreature(biome->UndergroundSpecies, biome->UndergroundHerdSpecies, stepState_, seed);
                }
            if (!everyTileAPlanetBiome || !pick)
                continue;
            const std::optional<Creature_t> creature = Creatures().FindCreature(pick->speciesId);
            if (!creature)
                continue;
            const int64_t inCentreX = lx - kBigChunkCells, inCentreZ = lz - kBigChunkCells;
            NewGroups_t& groups = caveGroups_[size_t((inCentreX / kChunkCells) * 8 + inCentreZ / kChunkCells)];
            // `pick` points straight into the biome's list here, so it can serve as the group's
            // key without the lookup that surface picks need.
            Record_t& group = groups.Get(pick, kNoKey, kCaveWeightDivisor);
            // A cave gets one area per segment: in the air for a creature with 0x40 but not 0x10,
            // on the ground for all others, those with just 0x20 included.
            Area_t area = MakeArea(inCentreX % kChunkCells, y0, inCentreZ % kChunkCells, sx, y1 - y0 + 1, sz,
                                   (creature->spawnFlags & 0x10) || !(creature->spawnFlags & 0x40) ? Area_t::kOnGround
                                                                                                   : Area_t::kInAir);
            area.elements.push_back(MakeElement(Creatures(), pick->speciesId, *creature, stepState_));
            group.groups.push_back(std::move(area));
        }
    }

    /// The ambient creatures of one chunk of the block, tile by tile.
    void PlaceAmbientCreatures(int32_t cx, int32_t cz, NewGroups_t& groups) {
        std::vector<Spawn_t> first, second;
        std::map<uint64_t, uint16_t> keys;
        const int64_t ground = int64_t(in_.groundHeight);
        for (int64_t ox = 0; ox < kChunkCells; ox += 8)
            for (int64_t oz = 0; oz < kChunkCells; oz += 8) {
                const int64_t tx = cx * 16 + ox / 8, tz = cz * 16 + oz / 8;
                // Surface and landscapes are handled one after the other, so one column of tiles
                // can get creatures on several grids.
                for (size_t grid = 0; grid < in_.survey->GetGridCount(); ++grid) {
                    const CreatureSurvey_t::Tile_t* tile = in_.survey->GetTile(grid, tx, tz);
                    if (!tile || !tile->biome)
                        continue;
                    // Maps each owner key on this tile to the combined flags of its levels; a
                    // blocked level on the tile rules it out for all keys.
                    keys.clear();
                    bool blocked = false, any = false;
                    // The sum is made in int before the cap, so a highest height of 65535 asks for
                    // 65535 and does not wrap to 0.
                    in_.survey->ForEachLevel(tx, tz, tile->minHeight, uint16_t(std::min(tile->maxHeight + 1, 0xFFFF)),
                                             [&](const CreatureSurvey_t::Level_t& level) {
                                                 any = true;
                                                 blocked |= level.blocked;
                                                 if (!level.keys || level.keys->empty())
                                                     keys[kNoKey] |= level.flags;
                                                 else
                                                     for (const auto& [key, flags] : *level.keys)
                                                         keys[key] |= flags;
                                             });
                    if (blocked)
                        continue;
                    // A tile that no level touches is free ground: one ownerless group without
                    // flags.
                    if (!any)
                        keys[kNoKey] = 0;
                    // Once a tile has an owner, its ownerless entry is dropped along with its
                    // flags. With {none: 0x01, 7: 0} creatures are still placed, for key 7.
                    if (keys.size() > 1)
                        keys.erase(kNoKey);
                    // Heights are measured from the ground height. On ground 1000 a tile from 1010
                    // to 1016 needs minHeight of 10 or less, maxHeight of 16 or more and
                    // maxGradient of at least 6.
                    auto fits = [&](const Spawn_t& s) {
                        const int64_t low = int64_t(tile->minHeight) - ground, high = int64_t(tile->maxHeight) - ground;
                        return low >= s.minHeight && s.maxHeight >= high &&
                               int64_t(s.maxGradient) >= int64_t(tile->maxHeight) - int64_t(tile->minHeight);
                    };
                    first.clear();
                    second.clear();
                    std::copy_if(tile->biome->SurfaceSpecies.begin(), tile->biome->SurfaceSpecies.end(),
                                 std::back_inserter(first), fits);
                    std::copy_if(tile->biome->SurfaceHerdSpecies.begin(), tile->biome->SurfaceHerdSpecies.end(),
                                 std::back_inserter(second), fits);
                    if (first.empty() && second.empty())
                        continue;
                    const int64_t cellX = cx * kChunkCells + ox, cellZ = cz * kChunkCells + oz;
                    // All tiles of one 64 x 64 cell square share this seed, so with equal lists
                    // their second-list picks agree and a herd species covers a patch. Cell (200,
                    // 130) uses 200 & ~63 = 192 and 130 >> 6 = 2.
                    const uint64_t seed = ((uint64_t(cellX) & ~uint64_t(0x3F)) << 26) | (uint64_t(cellZ) >> 6);
                    const Spawn_t* picked = PickCreature(first, second, stepState_, seed);
                    // The pick is a copy in this tile's filtered list: the group is found by the
                    // biome's own entry, which lives as long as the biome.
                    const Spawn_t* pick = FindOwnEntry(*tile->biome, *picked);
                    // One pick serves all keys of the tile, but each key gets a group of its own;
                    // a key whose flags bar creatures is passed over without affecting the others.
                    for (const auto& [key, flags] : keys)
                        if (!(flags & kNoCreatureFlags))
                            PlaceAmbient(grid, *tile, tx, tz, ox, oz, cx, cz, *pick, key, groups);
                }
            }
    }

    // Compares values, as the copy's address says nothing about its source. Entries equal in all
    // compared fields resolve to the first one and so share a group.
    static const Spawn_t* FindOwnEntry(const BiomeBase_t& biome, const Spawn_t& copy) {
        for (const std::vector<Spawn_t>* list : {&biome.SurfaceSpecies, &biome.SurfaceHerdSpecies})
            for (const Spawn_t& entry : *list)
                if (entry.speciesId == copy.speciesId && entry.minHeight == copy.minHeight &&
                    entry.maxHeight == copy.maxHeight && entry.maxGradient == copy.maxGradient &&
                    entry.probability == copy.probability && entry.strength == copy.strength &&
                    entry.density == copy.density && entry.health == copy.health)
                    return &entry;
        return &copy;
    }

    void PlaceAmbient(size_t grid, const CreatureSurvey_t::Tile_t& tile, int64_t tx, int64_t tz, int64_t ox, int64_t oz,
                      int32_t cx, int32_t cz, const Spawn_t& pick, uint64_t key, NewGroups_t& groups) {
        const std::optional<Creature_t> creature = Creatures().FindCreature(pick.speciesId);
        // Without one of the three placement bits no area would be added below, and the group
        // would stay empty.
        if (!creature || !(creature->spawnFlags & 0x70))
            return;
        // Tiles per side for the longer horizontal side, rounded up: 20 cells need (20 + 7) / 8 =
        // 3 tiles.
        const int64_t n = (std::max(creature->quarterSize.x, creature->quarterSize.z) + 7) / 8;
        // The square must end inside the chunk. Two tiles fit from ox = 112, as 112 + 16 - 8 = 120
        // is below 128, but not from ox = 120.
        if (n < 1 || ox + 8 * n - 8 >= kChunkCells || oz + 8 * n - 8 >= kChunkCells)
            return;
        int64_t lo = tile.minHeight, hi = tile.maxHeight;
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                // Each tile of the square must exist in the same grid and have the same biome, or
                // the creature would reach into ground it was not picked for.
                const CreatureSurvey_t::Tile_t* other = in_.survey->GetTile(grid, tx + i, tz + j);
                if (!other || other->biome != tile.biome)
                    return;
                lo = std::max<int64_t>(lo, other->minHeight);
                hi = std::max<int64_t>(hi, other->maxHeight);
            }
        // The area starts at lo + 1, so its top cell is lo + height = hi + the creature's own
        // height: it has room to stand on the highest ground of the square.
        const int64_t height = hi + creature->quarterSize.y - lo;
        const PlacedCell_t at{blockX_ + cx * kChunkCells + ox, lo + 1, blockZ_ + cz * kChunkCells + oz};
        // This is a test only: ambient areas are not recorded as regions, so they may share ground
        // with each other, as those of two keys on one tile do.
        if (IntersectsBigChunkRegions(terrain_, in_.around, at, {8 * n, height, 8 * n}, kNoSpawnKind, {}, false))
            return;
        Record_t& group = groups.Get(&pick, key, kAmbientWeightDivisor);
        // Each call draws a variation of its own. Capturing `group` by reference is fine because
        // no other group is requested before the lambda's last use.
        auto add = [&](int64_t h, uint8_t type) {
            Area_t area = MakeArea(ox, lo + 1, oz, 8 * n, h, 8 * n, type);
            area.elements.push_back(MakeElement(Creatures(), pick.speciesId, *creature, stepState_));
            group.groups.push_back(std::move(area));
        };
        // The three bits are independent: a creature with 0x10 and 0x40 gets a ground area and an
        // air area in the same group.
        if (creature->spawnFlags & 0x10)
            add(height, Area_t::kOnGround);
        // The area reaches at least up to the ground height: with lo = 900 and ground 1000 it is
        // 100 cells high and covers 901 to 1000.
        if (creature->spawnFlags & 0x20)
            add(std::max<int64_t>(height, int64_t(in_.groundHeight) - lo), Area_t::kInLiquid);
        if (creature->spawnFlags & 0x40)
            add(height + 3, Area_t::kInAir);
    }

    /// The installed host, looked up on its first use: a block without objects, caves or
    /// creatures in its biomes asks it nothing.
    const BigChunkCreatureHost& Creatures() {
        if (!host_)
            host_ = &Host<BigChunkCreatureHost>::Get();
        return *host_;
    }

    const Terrain& terrain_;
    const BigChunkCreatureInput_t& in_;
    QueueThreadMemory_t& memory_;
    const BigChunkCreatureHost* host_ = nullptr;
    uint64_t stepState_;
    XOrShift_RNG_64& stepRng_;
    int64_t blockX_ = 0, blockZ_ = 0;
    // Both arrays hold one entry per chunk of the centre, at x * 8 + z, the order in which a big
    // chunk keeps its own lists.
    std::array<std::vector<Record_t>, 64> objectNpcs_;
    std::array<NewGroups_t, 64> caveGroups_;
};

} // namespace

QuestSiteCreatureSurvey::QuestSiteCreatureSurvey(const QuestTileGrid_t& surface, QuestLevelTable_t& levels,
                                                 std::span<const QuestTileGrid_t> landscapes)
    : surface_(surface), levels_(levels), tiles_(size_t(kTiles * kTiles)) {
    // Tiles are copied with z counting fastest, the order GetTile reads. One that the surface grid
    // lacks keeps its default entry, so readers test the biome as well as the pointer.
    for (int64_t tx = 0; tx < kTiles; ++tx)
        for (int64_t tz = 0; tz < kTiles; ++tz)
            if (const QuestTile_t* tile = const_cast<QuestTileGrid_t&>(surface_).Tile(tx, tz))
                tiles_[size_t(tx * kTiles + tz)] = {tile->minHeight, tile->maxHeight, tile->biome};
    for (const QuestTileGrid_t& grid : landscapes) {
        // Remembers which landscapes the survey covers, by big chunk and id, so that objects
        // standing on others can be left out.
        owners_.insert({grid.origin.x, grid.origin.y, grid.ownerId});
        Landscape_t& landscape = landscapes_.emplace_back();
        landscape.tileOrigin = grid.tileOrigin;
        landscape.tileCount = grid.tileCount;
        for (const QuestTile_t& tile : grid.tiles)
            landscape.tiles.push_back({tile.minHeight, tile.maxHeight, tile.biome});
    }
}

// Grid 0 is the surface, grid n the landscape n - 1. Tile numbers are the block's for all grids;
// outside a landscape's rectangle the answer is null, so callers can ask each grid about each
// tile.
const CreatureSurvey_t::Tile_t* QuestSiteCreatureSurvey::GetTile(size_t grid, int64_t tx, int64_t tz) const {
    if (tx < 0 || tz < 0 || tx >= kTiles || tz >= kTiles)
        return nullptr;
    if (grid == 0)
        return &tiles_[size_t(tx * kTiles + tz)];
    if (grid > landscapes_.size())
        return nullptr;
    const Landscape_t& landscape = landscapes_[grid - 1];
    const int64_t x = tx - landscape.tileOrigin.x, z = tz - landscape.tileOrigin.y;
    if (x < 0 || z < 0 || x >= landscape.tileCount.x || z >= landscape.tileCount.y)
        return nullptr;
    // With tileOrigin (100, 40) and tileCount (20, 10), tile (103, 44) is entry 3 * 10 + 4 = 34.
    return &landscape.tiles[size_t(x * landscape.tileCount.y + z)];
}

void QuestSiteCreatureSurvey::ForEachLevel(int64_t tx, int64_t tz, uint16_t low, uint16_t high,
                                           FunctionRef<void(const Level_t&)> visit) const {
    if (tx < 0 || tz < 0 || tx >= kTiles || tz >= kTiles)
        return;
    // One column of levels serves all grids; the height range is what separates the surface's
    // levels from a landscape's. The keys passed on are the range's own, so a visitor that needs
    // them later must copy them.
    for (const LevelRange_t* range : std::as_const(levels_.At(tx, tz)).Find(low, high))
        visit(Level_t{range->flags, &range->keys, range->blocked != 0});
}

void FillBigChunkCreatureSpawns(const Terrain& terrain, const BigChunkCreatureInput_t& input, QueueThreadMemory_t& memory,
                                XOrShift_RNG_64& stepRng) {
    // The run reads the centre's key and the survey unchecked, so incomplete input ends here, with
    // no list changed and the generator not advanced.
    if (input.around.size() != 9 || !input.around[4] || !input.survey)
        return;
    // The temporary run is destroyed at the end of this statement, which is when `stepRng`
    // receives the advanced state.
    CreatureRun(terrain, input, memory, stepRng).Run();
}

XOrShift_RNG_64 MakeCreatureStepRng(std::span<const uint32_t> seedWords, const TerrainRecords::ChunkKey_t& origin) {
    std::mt19937 engine = MakeBigChunkEngine(std::vector<uint32_t>(seedWords.begin(), seedWords.end()), origin);
    // Separate declarators fix the order: the first draw is the low half, the second the high
    // half. With both draws in one expression the compiler could swap them and change the seed.
    const uint64_t low = uint32_t(engine()), high = uint32_t(engine());
    return XOrShift_RNG_64(low | (high << 32));
}

void FillBigChunkCreatureSpawns(PlanetBigChunks& planet, PlanetBigChunks::Block_t around, PlanetBigChunks::Block_t wide,
                                QueueThreadMemory_t& memory, std::span<const uint32_t> seedWords,
                                const CreatureSurvey_t* survey, std::set<std::pair<int32_t, int32_t>> touchedChunks,
                                const CreatureObjectGroups_t* objectGroups) {
    const auto* terrain = dynamic_cast<const PlanetTerrain*>(&planet.GetTerrain());
    BigPlanetChunk_t* centre = around.size() == 9 ? PlanetBigChunks::Get(around[4]) : nullptr;
    // The step is raised at the end of this function, so a second call for the same centre stops
    // here instead of adding its creatures twice.
    if (!terrain || !centre || centre->HasReachedStep(kStageQuestsMade))
        return;
    // The nine are surveyed: the hub placements of the 5 x 5 block are in the caller's survey.
    (void)wide;
    std::vector<CaveSegment> caves;
    std::vector<std::vector<TerrainObjectGenerateInfo>> objects(9);
    std::vector<std::vector<BigChunkPoI>> pois(9);
    std::vector<std::map<VECTOR3<int64_t>, SharedPointer<GeneratedPoI>>> records(9);
    std::vector<SurveyedBigChunk_t> surveyed(9);
    {
        // Everything shared is copied while the locks are held, so the long run after this block
        // works without them. All nine entries of `around` must be non-null, as their keys are
        // read even where no big chunk is loaded.
        MULTILOCK guard(planet.AllDataStripes());
        for (size_t i = 0; i < 9; ++i) {
            const TerrainRecords::ChunkKey_t origin = around[i]->key;
            surveyed[i].origin = origin;
            if (const std::vector<CaveGroup>* groups = planet.FindCaves(origin))
                for (const CaveGroup& group : *groups)
                    caves.insert(caves.end(), group.segments.begin(), group.segments.end());
            if (auto found = planet.bigChunkObjects.find(origin); found != planet.bigChunkObjects.end())
                objects[i] = found->second;
            if (BigPlanetChunk_t* big = PlanetBigChunks::Get(around[i])) {
                pois[i] = big->pois;
                // Copying the map copies its shared pointers too, which keeps the dungeons alive
                // for the raw pointers taken during the run.
                records[i] = big->generatedPoIs;
            }
        }
    }
    for (size_t i = 0; i < 9; ++i) {
        surveyed[i].objects = objects[i];
        surveyed[i].pois = pois[i];
        // Points into `records`, which therefore must not be resized until the run is over.
        surveyed[i].generatedPoIs = &records[i];
    }
    // Without the step's survey, the same survey of the block's surface and caves alone.
    std::optional<BigChunkBlockMaps> maps;
    // Declared outside the branch because `survey` may point at `own` until the run ends; as the
    // last of them `own` is also destroyed before the grid and levels it was built from.
    QuestLevelTable_t levels;
    QuestTileGrid_t surface;
    std::optional<QuestSiteCreatureSurvey> own;
    if (!survey) {
        maps.emplace(around);
        std::vector<const BiomeBase_t*> biomes;
        for (const PlanetTypeBiome& biome : terrain->GetPlanetType().Biomes)
            biomes.push_back(biome.Biome);
        surface = BuildSurfaceQuestGrid(*maps, centre->origin, terrain->GetPlanetSizeCells(), {}, levels, biomes);
        const VECTOR2<int64_t> corner{maps->originX, maps->originZ};
        const BigChunkBlockMaps& block = *maps;
        MarkCaveLevels(levels, surface, *terrain, corner, caves, [&block](int64_t x, int64_t z) -> uint16_t {
            // Takes cells relative to the block: (1500, 2100) is big chunk 2 * 3 + 1 = 7, cell
            // (476, 52). A missing one gives height 0, as in the height map.
            const GeneratedData* data = block.data[size_t((z / 1024) * 3 + x / 1024)].get();
            return data ? data->Height(x % 1024, z % 1024) : 0;
        });
        survey = &own.emplace(surface, levels);
    }
    BigChunkCreatureInput_t input;
    input.around = around;
    input.survey = survey;
    input.caves = caves;
    input.surveyed = surveyed;
    input.touchedChunks = std::move(touchedChunks);
    input.objectGroups = objectGroups;
    input.groundHeight = terrain->GetGroundHeight();
    // Seeded from the seed words and the centre's origin, so the draws do not depend on which big
    // chunks were generated before.
    XOrShift_RNG_64 stepRng = MakeCreatureStepRng(seedWords, centre->origin);
    FillBigChunkCreatureSpawns(*terrain, input, memory, stepRng);
    // Raised only after the lists are filled; if the run throws, the step stays open.
    centre->RaiseStep(kStageQuestsMade);
}
