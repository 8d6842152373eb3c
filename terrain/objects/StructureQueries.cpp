// Where the parts of a placed structure ended up: its boxes, connections, spawn points, models,
// markers and teleporters, all from its elements, its definition tables and the placement.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/TerrainModel.h"
#include "terrain/VoxelModel.h"

namespace {

/// The effective base of a placement: its position raised by the foundation depth.
VECTOR3<int64_t> BaseOf(const TerrainObjectGenerateInfo& placement) {
    // Undoes the shift made when the placement was recorded: a record at 66 with a foundation of 4
    // has its base at 70. Element positions count from this base, not from the recorded position.
    return {placement.position.x, placement.position.y + StructureFoundationDepth(placement.instanceWord),
            placement.position.z};
}

/// The NPC facing code of a face value turned by r.
uint8_t NpcFacing(uint32_t face, uint32_t r) {
    // Each quarter turn adds 8 to a code that starts at 3, so the results are 3, 11, 19 and 27.
    // Face 4 turned by 3 gives (3 + 2) & 3 = 1, hence 11.
    const uint32_t u = face == 1 ? 1 : face == 4 ? 2 : face == 0 ? 3 : 0;
    return uint8_t(((r + u) & 3) * 8 + 3);
}

/// The facing code of models, locations and teleporter arrivals.
uint8_t ObjectFacing(uint32_t face, uint32_t r) {
    // Numbers the faces differently from NpcFacing and returns the plain quarter turn, so the two
    // codes cannot be exchanged. Face 5 turned by 3 gives (3 + 2) & 3 = 1.
    const uint32_t w = face == 0 ? 1 : face == 5 ? 2 : face == 1 ? 3 : 0;
    return uint8_t((r + w) & 3);
}

// Compares twice the distance between the centres with the sum of the sizes, which avoids halves;
// the 128-bit type keeps the doubling from overflowing. Spans that only touch do not overlap: 0 to
// 4 against 4 to 6 gives 6 < 6, false, while a second span starting at 3 gives 4 < 6, true.
bool Overlaps1(int64_t a, int64_t sa, int64_t b, int64_t sb) {
    const __int128 d = 2 * (__int128(a) - b) + sa - sb;
    return (d < 0 ? -d : d) < __int128(sa) + sb;
}
bool Overlaps(const TerrainObject::Box_t& a, const TerrainObject::Box_t& b) {
    // Boxes meet only if their spans overlap on all three axes, so two that share just a face or
    // an edge do not count.
    return Overlaps1(a.corner.x, a.size.x, b.corner.x, b.size.x) &&
           Overlaps1(a.corner.y, a.size.y, b.corner.y, b.size.y) &&
           Overlaps1(a.corner.z, a.size.z, b.corner.z, b.size.z);
}

/// One xorshift step and the state as a value in [0, 1).
double NextUnit(uint64_t& state) {
    // The state must not be zero, because these shifts map zero to itself and the sequence would
    // never leave it.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return double(state) * 0x1p-64;
}

/// A uniform index below n from the xorshift state, by the multiply-and-reject method.
uint64_t NextIndex(uint64_t& state, uint64_t n) {
    // The high half of state times n is the index. Low halves under 2^64 mod n are drawn again,
    // since they would favour some indices; for n = 3 that remainder is 1, so only a low half of 0
    // is rejected. n must not be zero, as it is a divisor here.
    for (;;) {
        NextUnit(state);
        const unsigned __int128 product = (unsigned __int128)state * n;
        if (uint64_t(product) >= (0 - n) % n) return uint64_t(product >> 64);
    }
}

// Fills what NPC, model and location definitions share. The group goes to nameA and the modifier
// to nameB, and the factor of 1.0 stands unless the NPC variant replaces it.
TerrainObject::SpawnDefinition_t Definition(const TerrainObject::Box_t& box, uint64_t id, uint8_t facing,
                                            const std::string& name, const std::string& group,
                                            const std::string& modifier) {
    TerrainObject::SpawnDefinition_t d;
    d.position = box.corner;
    d.size = box.size;
    d.itemId = id;
    d.rotation = facing;
    d.factor = 1.0;
    d.spawnName = name;
    d.nameA = group;
    d.nameB = modifier;
    return d;
}

// An NPC spawn of a marker, with the spawn's own NPC fields.
TerrainObject::SpawnDefinition_t NpcDefinition(const TerrainObject::Box_t& box, const StructureNpcSpawn_t& npc,
                                               uint8_t facing, const std::string& group, const std::string& modifier) {
    // The species takes the place of the item id and the NPC type that of the spawn name; the
    // remaining NPC fields are laid over the shared ones.
    TerrainObject::SpawnDefinition_t d = Definition(box, npc.species, facing, npc.type, group, modifier);
    d.aiId = npc.AI;
    d.npcFlags = npc.spawnFlags;
    d.factionId = npc.faction;
    d.levelOffset = npc.levelOffset;
    d.factor = npc.HealthFactor;
    d.locationHints = npc.locationHints;
    d.belongsToEncounter = npc.BelongsToEncounter;
    // A quest-only spawn is reported as not belonging to the dungeon, even if its own entry says
    // it does.
    d.belongsToDungeon = npc.BelongsToDungeon && !npc.QuestOnly;
    d.questEntities = npc.questEntities;
    d.questCompanions = npc.questCompanions;
    return d;
}

} // namespace

// Turns a box given in the structure's own axes into a world box. A turn can make the element's
// corner cell something other than the lowest corner, so RotationOffset is added to the turned
// position. `base` must already include the foundation depth, or the box ends up too low by that
// depth.
TerrainObject::Box_t TerrainObjectStructure::PlacedBox(const VECTOR3<int64_t>& base, uint32_t r,
                                                       const VECTOR3<int64_t>& position,
                                                       const VECTOR3<int64_t>& extent) const {
    const VECTOR3<int64_t> p = RotatePosition(position, size, r), c = RotationOffset(r, extent);
    return {{base.x + p.x + c.x, base.y + p.y + c.y, base.z + p.z + c.z}, RotatedExtent(extent, r)};
}

// Measured in the structure's unturned axes, because PlacedBox turns the result afterwards. An
// entry without a model has zero size.
VECTOR3<int64_t> TerrainObjectStructure::ModelExtent(const StructureModel& model) const {
    if (!model.model) return {0, 0, 0};
    VECTOR3<int64_t> e = TerrainRecords::GetModelCellBox(model.model->Extents, (model.flags & 1) != 0);
    // Bits 37 and 38 of the flags each widen the box by one cell, along x and z: with both set, 3
    // by 2 by 3 becomes 4 by 2 by 4.
    e.x += int64_t((model.flags >> 37) & 1);
    e.z += int64_t((model.flags >> 38) & 1);
    return e;
}

// Takes the longer horizontal side, so the figure holds for every rotation.
TerrainObject::GenerationInfo_t TerrainObjectStructure::GetGenerationInfo() const {
    return {uint32_t(std::max(uint64_t(size.x), uint64_t(size.z))), false};
}

// Gives one box for each Bounds element of every group. The position and the word must come from
// the same placement, since the word says how far the base lies above the position.
std::vector<TerrainObject::AABB_t> TerrainObjectStructure::GetAABBs(const VECTOR3<int64_t>& position,
                                                                    const VECTOR3<int64_t>& boxSize,
                                                                    uint64_t word) const {
    const uint32_t r = StructureRotation(word);
    const int64_t f = StructureFoundationDepth(word);
    const VECTOR3<int64_t> base{position.x, position.y + f, position.z};
    std::vector<AABB_t> boxes;
    for (const auto& [group, kinds] : elements) {
        const auto bounds = kinds.find(Bounds);
        if (bounds == kinds.end()) continue;
        for (const auto& [name, e] : bounds->second) {
            Box_t box = PlacedBox(base, r, e.position, e.extent);
            // A box standing on the base is stretched down over the foundation, while higher ones
            // keep their size. With base 70 and depth 4, a box of height 10 at 70 becomes one of
            // height 14 at 66.
            if (box.corner.y == base.y) {
                box.corner.y -= f;
                box.size.y += f;
            }
            boxes.push_back(AABB_t{box.corner, box.size});
        }
    }
    // Without Bounds elements the whole recorded box stands in. It needs no stretching, as the
    // recorded position and size already take in the foundation.
    if (boxes.empty()) boxes.push_back(AABB_t{position, boxSize});
    return boxes;
}

// Boxes named in the settings take precedence and are returned whatever `enabled` says. The flag
// matters only when no names are given or none of them is found: then it chooses between all the
// structure's boxes and an empty list.
std::vector<TerrainObject::AABB_t> TerrainObjectStructure::GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement,
                                                                           bool enabled) const {
    const auto fallback = [&] {
        return enabled ? GetAABBs(placement.position, placement.size, placement.instanceWord) : std::vector<AABB_t>{};
    };
    if (settings.dungeonBoundingBoxes.empty()) return fallback();
    const uint32_t r = StructureRotation(placement.instanceWord);
    const int64_t f = StructureFoundationDepth(placement.instanceWord);
    const VECTOR3<int64_t> base = BaseOf(placement);
    std::vector<AABB_t> boxes;
    // Each name is looked up in every group, so a name used in two groups yields two boxes. Names
    // without a Bounds element are passed over.
    for (const auto& [group, kinds] : elements)
        for (const std::string& name : settings.dungeonBoundingBoxes)
            if (const StructureElement* e = FindElement(group, Bounds, name)) {
                Box_t box = PlacedBox(base, r, e->position, e->extent);
                if (box.corner.y == base.y) {
                    box.corner.y -= f;
                    box.size.y += f;
                }
                boxes.push_back(AABB_t{box.corner, box.size});
            }
    return boxes.empty() ? fallback() : boxes;
}

// Covers the connections of every group but keeps only those with a nonzero value, whereas
// GetConnections applies no such filter and reads a single group.
std::vector<TerrainObject::ElementPosition_t> TerrainObjectStructure::GetElementPositions(
    const TerrainObjectGenerateInfo& placement) const {
    const uint32_t r = StructureRotation(placement.instanceWord);
    std::vector<ElementPosition_t> out;
    for (const auto& [group, kinds] : elements) {
        const auto connections = kinds.find(Connection);
        if (connections == kinds.end()) continue;
        for (const auto& [name, e] : connections->second)
            if (e.value != 0) {
                const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
                out.push_back({box.corner, box.size, int32_t(RotateDirection(FaceToDirection(e.Face()), r))});
            }
    }
    return out;
}

// The result follows from the placement alone; terrain, heights and biomes are not consulted. The
// box's lowest y is handed over a second time as a separate value.
std::vector<ConnectionPoint_t> TerrainObjectStructure::GetConnections(Terrain*, const TerrainObjectGenerateInfo& placement,
                                                                      const HeightMap*, const BiomeMap*) const {
    const uint32_t r = StructureRotation(placement.instanceWord);
    std::vector<ConnectionPoint_t> out;
    if (const auto* connections = ElementsOf("", Connection))
        for (const auto& [name, e] : *connections) {
            const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
            out.push_back({name, box.size, box.corner, box.corner.y,
                           int32_t(RotateDirection(FaceToDirection(e.Face()), r))});
        }
    return out;
}

// Reports every NPC entry, quest-only ones included, at its marker's box without moving any to
// ground height. FindSpawnDefinitionsAt is the variant that filters and adjusts.
std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::GetAllSpawnDefinitions(
    const TerrainObjectGenerateInfo& placement) const {
    std::vector<SpawnDefinition_t> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    for (const auto& [group, kinds] : elements) {
        const auto markers = kinds.find(Marker);
        if (markers == kinds.end()) continue;
        // A marker listed under several modifiers gives its spawns once for each, and nameB tells
        // them apart.
        for (const auto& [modifier, spots] : settings.npcSpawns)
            for (const auto& [name, e] : markers->second) {
                const auto spot = spots.find(name);
                if (spot == spots.end()) continue;
                const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
                for (const StructureNpcSpawn_t& npc : spot->second) {
                    out.push_back(NpcDefinition(box, npc, NpcFacing(e.Face(), r), group, modifier));
                }
            }
    }
    // The leading :: is needed: without it the name would resolve to this member function, which
    // would call itself without end.
    for (SpawnDefinition_t& d : ::GetAllSpawnDefinitions(placement)) out.push_back(std::move(d));
    return out;
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindSpawnDefinitions(
    const TerrainObjectGenerateInfo& placement, const std::string& group, const std::string& modifier,
    bool withQuestOnly) const {
    // Passes no height map, so a spawn meant for ground height finds no columns and comes back at
    // y = 1. Callers that need the real height must use FindSpawnDefinitionsAt.
    return FindSpawnDefinitionsAt(0, placement, nullptr, {}, group, modifier, withQuestOnly);
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindSpawnDefinitionsAt(
    uint64_t context, const TerrainObjectGenerateInfo& placement, const HeightMap* heights,
    const CoverBiomeLookup_t& coverBiome, const std::string& group, const std::string& modifier,
    bool withQuestOnly) const {
    std::vector<SpawnDefinition_t> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    // The modifier selects the spawn table and the group selects the markers; a spawn needs both,
    // joined by the marker's name. If either is unknown, only the results of the free function
    // remain.
    const auto spots = settings.npcSpawns.find(modifier);
    const auto* markers = ElementsOf(group, Marker);
    if (spots != settings.npcSpawns.end() && markers != nullptr)
        for (const auto& [name, e] : *markers) {
            const auto spot = spots->second.find(name);
            if (spot == spots->second.end()) continue;
            const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
            for (const StructureNpcSpawn_t& npc : spot->second) {
                if (npc.QuestOnly && !withQuestOnly) continue;
                SpawnDefinition_t d = NpcDefinition(box, npc, NpcFacing(e.Face(), r), group, modifier);
                if (npc.SpawnAtGroundHeight) {
                    int64_t ground = 0;
                    // Only the footprint's columns inside the map count: the loops stay inside it.
                    const int64_t x0 = heights ? std::max(box.corner.x, heights->originX) : 0;
                    // The end is exclusive. A box at 10 with size 4 on a map that starts at 12 and
                    // is 16 wide leaves columns 12 and 13; a box wholly outside leaves an empty
                    // range.
                    const int64_t x1 = heights ? std::min(box.corner.x + box.size.x, heights->originX + heights->width) : 0;
                    const int64_t z0 = heights ? std::max(box.corner.z, heights->originZ) : 0;
                    const int64_t z1 = heights ? std::min(box.corner.z + box.size.z, heights->originZ + heights->depth) : 0;
                    for (int64_t x = x0; x < x1; ++x)
                        for (int64_t z = z0; z < z1; ++z) {
                            if (!heights->ContainsCell(x, z)) continue;
                            int64_t h = heights->GetHeight(x, z);
                            // Cover counts as ground one cell higher, but only with a nonzero
                            // context and a callable lookup. The pick is made for the cell above
                            // the ground, where the cover would lie.
                            if (context != 0 && coverBiome) {
                                const BiomeBase_t* biome = coverBiome(context, x, z);
                                if (biome != nullptr && PickWeightedMaterial(biome->CoverMaterials, x, h + 1, z) != 0)
                                    h += 1;
                            }
                            ground = std::max(ground, h);
                        }
                    // The highest column decides, so the spawn stands clear of uneven ground:
                    // heights 63 and 65, the latter with cover, give 66 and hence y = 67. The box
                    // keeps its x, z and size.
                    d.position.y = ground + 1;
                }
                out.push_back(std::move(d));
            }
        }
    for (SpawnDefinition_t& d : ::FindSpawnDefinitions(placement, modifier, group, withQuestOnly))
        out.push_back(std::move(d));
    return out;
}

namespace {

/// Calls `visit(group, modifier, marker element, entries)` for each marker named in `table`,
/// over every group or only `onlyGroup`, every modifier or only `onlyModifier`.
template <class Table, class Visit>
void ForEachSpot(const TerrainObjectStructure::ElementMap_t& elements, const Table& table, const std::string* onlyGroup,
                 const std::string* onlyModifier, Visit visit) {
    // `table` maps a modifier to marker names and these to entries. The visitor gets references
    // into the maps, so it must copy whatever it keeps.
    for (const auto& [group, kinds] : elements) {
        if (onlyGroup != nullptr && group != *onlyGroup) continue;
        const auto markers = kinds.find(Marker);
        if (markers == kinds.end()) continue;
        // A marker found under two modifiers is visited twice, and one the table does not name is
        // skipped.
        for (const auto& [modifier, spots] : table) {
            if (onlyModifier != nullptr && modifier != *onlyModifier) continue;
            for (const auto& [name, e] : markers->second) {
                const auto spot = spots.find(name);
                if (spot != spots.end()) visit(group, modifier, e, spot->second);
            }
        }
    }
}

} // namespace

// Lists every model spawn, quest-only ones too, with one definition for each entry and all entries
// of a marker sharing its box.
std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindPlacedElementsA(
    const TerrainObjectGenerateInfo& placement, const HeightMap*) const {
    std::vector<SpawnDefinition_t> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    ForEachSpot(elements, settings.modelSpawns, nullptr, nullptr,
                [&](const std::string& group, const std::string& modifier, const StructureElement& e,
                    const std::vector<StructureModelSpawn_t>& list) {
                    const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
                    for (const auto& m : list)
                        out.push_back(Definition(box, m.itemId, ObjectFacing(e.Face(), r), m.type, group, modifier));
                });
    return out;
}

// Narrows the model spawns to one group and one modifier, and drops quest-only entries unless they
// are asked for. The height map plays no part.
std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindPlacedElementsB(
    const TerrainObjectGenerateInfo& placement, const HeightMap*, const std::string& group, const std::string& modifier,
    bool withQuestOnly) const {
    std::vector<SpawnDefinition_t> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    ForEachSpot(elements, settings.modelSpawns, &group, &modifier,
                [&](const std::string& g, const std::string& m, const StructureElement& e,
                    const std::vector<StructureModelSpawn_t>& list) {
                    const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
                    for (const auto& spawn : list)
                        if (withQuestOnly || !spawn.QuestOnly)
                            out.push_back(Definition(box, spawn.itemId, ObjectFacing(e.Face(), r), spawn.type, g, m));
                });
    return out;
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindPlacedElementsC(
    const TerrainObjectGenerateInfo& placement) const {
    // The two names are ignored here, because the last argument lifts both filters.
    return LocationDefinitions(placement, {}, {}, true);
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindPlacedElementsD(
    const TerrainObjectGenerateInfo& placement, const std::string& group, const std::string& modifier) const {
    return LocationDefinitions(placement, group, modifier, false);
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::LocationDefinitions(
    const TerrainObjectGenerateInfo& placement, const std::string& group, const std::string& modifier,
    bool everyGroup) const {
    std::vector<SpawnDefinition_t> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    // The filters are null pointers rather than empty names when everything is wanted, as
    // ForEachSpot would compare an empty name literally.
    ForEachSpot(elements, settings.locations, everyGroup ? nullptr : &group, everyGroup ? nullptr : &modifier,
                [&](const std::string& g, const std::string& m, const StructureElement& e,
                    const std::vector<std::string>& types) {
                    // A location has no item, so its id is 0, and each type listed for the marker
                    // becomes a definition of its own on the same box.
                    const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
                    for (const std::string& type : types)
                        out.push_back(Definition(box, 0, ObjectFacing(e.Face(), r), type, g, m));
                });
    return out;
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindPlacedElementsE(
    const TerrainObjectGenerateInfo& placement, const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& boxSize) const {
    std::vector<SpawnDefinition_t> out;
    // Runs the single-group search for each model group in turn, so the results stay grouped and
    // follow the order of `models`.
    for (const auto& [group, list] : models)
        for (SpawnDefinition_t& d : FindPlacedElementsF(placement, corner, boxSize, group)) out.push_back(std::move(d));
    return out;
}

// Returns the group's models whose turned box overlaps the given world box; one that only touches
// its face is left out.
std::vector<TerrainObject::SpawnDefinition_t> TerrainObjectStructure::FindPlacedElementsF(
    const TerrainObjectGenerateInfo& placement, const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& boxSize,
    const std::string& group) const {
    std::vector<SpawnDefinition_t> out;
    const auto list = models.find(group);
    if (list == models.end()) return out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    for (const auto& [position, model] : list->second) {
        if (!model.model) continue;
        const Box_t box = PlacedBox(BaseOf(placement), r, {position.x, position.y, position.z}, ModelExtent(model));
        if (!Overlaps(box, {corner, boxSize})) continue;
        // A model carries its own quarter turn in the low two bits of its flags, added to the
        // structure's: 3 with a rotation of 2 gives 5 & 3 = 1.
        out.push_back(Definition(box, model.itemId, uint8_t((r + model.flags) & 3), {}, group, {}));
    }
    return out;
}

// Collects the markers of each group by spawn type, then thins each type at random to a drawn
// count. `randomState` must be nonzero and is advanced in place, so the same starting state and
// placement give the same markers.
std::vector<StructureMarker> TerrainObjectStructure::FindPlacedElementsG(const TerrainObjectGenerateInfo& placement,
                                                                         uint64_t& randomState) const {
    std::vector<StructureMarker> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    for (const auto& [group, kinds] : elements) {
        const auto counts = settings.spawnCounts.find(group);
        // Once any group has counts, groups without them yield nothing. With no counts at all,
        // every group keeps all its markers.
        if (!settings.spawnCounts.empty() && counts == settings.spawnCounts.end()) continue;
        // Rebuilt for each group, so a count limits a type within its group and not across the
        // structure.
        std::map<std::string, std::vector<StructureMarker>> byType;
        if (const auto markers = kinds.find(Marker); markers != kinds.end())
            for (const auto& [modifier, spots] : settings.spawns)
                for (const auto& [name, e] : markers->second) {
                    const auto spot = spots.find(name);
                    if (spot == spots.end()) continue;
                    const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
                    for (const std::string& type : spot->second)
                        byType[type].push_back({box.corner, box.size,
                                                int32_t(RotateDirection(FaceToDirection(e.Face()), r)), type, group});
                }
        if (counts != settings.spawnCounts.end())
            for (const auto& [type, pairs] : counts->second) {
                // Drawn for every counted type, even one without markers, so the state moves on
                // regardless of what was found.
                double u = NextUnit(randomState);
                const StructureSettings_t::Count_t* chosen = nullptr;
                // Walks the probabilities by subtraction. With 0.3 for one marker and 0.5 for two,
                // u = 0.6 fails the first, drops to 0.3 and takes the second. With u = 0.9 neither
                // is taken, and the list is then left at full length.
                for (const auto& pair : pairs) {
                    if (pair.probability >= u) {
                        chosen = &pair;
                        break;
                    }
                    u -= pair.probability;
                }
                auto& list = byType[type];
                // Num is an upper limit: a shorter list is left as it is. Swapping with the last
                // entry makes each removal cheap but changes the order of the rest. The list is
                // never empty inside the loop, as NextIndex requires.
                while (chosen != nullptr && list.size() > chosen->Num) {
                    const uint64_t i = NextIndex(randomState, list.size());
                    std::swap(list[i], list.back());
                    list.pop_back();
                }
            }
        for (auto& [type, list] : byType)
            for (StructureMarker& m : list) out.push_back(std::move(m));
    }
    return out;
}

// Finds the models that stand on teleporter markers. The key of the table serves as the group for
// both the marker and the models, so a model in another group is not matched.
std::vector<TerrainObject::Box_t> TerrainObjectStructure::FindPlacedElementsH(
    const TerrainObjectGenerateInfo& placement) const {
    std::vector<Box_t> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    for (const auto& [modifier, names] : settings.teleporters) {
        const auto list = models.find(modifier);
        for (const std::string& name : names) {
            const StructureElement* e = FindElement(modifier, Marker, name);
            if (e == nullptr || list == models.end()) continue;
            const Box_t marker = PlacedBox(BaseOf(placement), r, e->position, e->extent);
            for (const auto& [position, model] : list->second) {
                if (!model.model) continue;
                const Box_t box =
                    PlacedBox(BaseOf(placement), r, {position.x, position.y, position.z}, ModelExtent(model));
                // Any overlap counts, and a model that meets two listed markers is returned once
                // for each.
                if (Overlaps(box, marker)) out.push_back(box);
            }
        }
    }
    return out;
}

std::vector<TerrainObject::TeleporterSpawn_t> TerrainObjectStructure::FindPlacedElementsI(
    const TerrainObjectGenerateInfo& placement) const {
    std::vector<TeleporterSpawn_t> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    for (const auto& [modifier, names] : settings.teleporterSpawns)
        for (const std::string& name : names)
            if (const StructureElement* e = FindElement(modifier, Marker, name)) {
                const Box_t box = PlacedBox(BaseOf(placement), r, e->position, e->extent);
                // The quarter turns become radians with half a turn added. Facing 3 gives 3π/2 + π
                // = 5π/2; the angle is not reduced to a single turn, so it ranges from π to 5π/2.
                const float angle = float(ObjectFacing(e->Face(), r) * (std::numbers::pi / 2) + std::numbers::pi);
                out.push_back({angle, box.size, box.corner});
            }
    return out;
}

// Returns every marker of every group with its own name as the type, independent of the spawn
// tables and counts that FindPlacedElementsG applies.
std::vector<StructureMarker> TerrainObjectStructure::FindPlacedElementsJ(const TerrainObjectGenerateInfo& placement) const {
    std::vector<StructureMarker> out;
    const uint32_t r = StructureRotation(placement.instanceWord);
    for (const auto& [group, kinds] : elements) {
        const auto markers = kinds.find(Marker);
        if (markers == kinds.end()) continue;
        for (const auto& [name, e] : markers->second) {
            const Box_t box = PlacedBox(BaseOf(placement), r, e.position, e.extent);
            out.push_back({box.corner, box.size, int32_t(RotateDirection(FaceToDirection(e.Face()), r)), name, group});
        }
    }
    return out;
}

std::vector<StructureMarker> TerrainObjectStructure::FindPlacedElementsK(const TerrainObjectGenerateInfo& placement,
                                                                         const std::string& name,
                                                                         const std::string& group) const {
    // The pair of group and name picks at most one marker; an unknown pair gives an empty list
    // rather than an error.
    const StructureElement* e = FindElement(group, Marker, name);
    if (e == nullptr) return {};
    const uint32_t r = StructureRotation(placement.instanceWord);
    const Box_t box = PlacedBox(BaseOf(placement), r, e->position, e->extent);
    return {{box.corner, box.size, int32_t(RotateDirection(FaceToDirection(e->Face()), r)), name, group}};
}
