/*
 * Decides where in a 3 x 3 block of big chunks quest hubs may stand, and collects the spawn places
 * their objects offer. ValidateQuestHubSites marks the usable points of interest and objects,
 * FindHubGrid picks the tile grid a hub lies on, and FillHubPlaces files the places that fit on
 * such a grid. HubObjectsOf condenses the filed hub to object ids and names, so it belongs after
 * the filling. Rectangles are half-open and counted in cells from the block's corner, while filed
 * places are relative to the hub.
 */
#include "terrain/planet/QuestHubPlacement.h"

#include <algorithm>

#include "terrain/Terrain.h"
#include "terrain/planet/BigChunkObjectsHost.h"
#include "terrain/planet/QuestRecordApplier.h"

namespace {

constexpr int64_t kBlockCells = 3072;

/// The cell rectangle [lo, hi) of a record, from the block's corner.
std::pair<VECTOR2<int64_t>, VECTOR2<int64_t>> RectOf(const Terrain& terrain, const VECTOR2<int64_t>& corner,
                                                     const TerrainObjectGenerateInfo& object) {
    // The size is raised to at least 1 so that a flat record still covers a cell; callers rely on
    // lo < hi.
    const VECTOR2<int64_t> d = terrain.GetCellDifference2D(corner, {object.position.x, object.position.z});
    return {d, {d.x + std::max<int64_t>(object.size.x, 1), d.y + std::max<int64_t>(object.size.z, 1)}};
}

/// Whether every tile the rectangle [lo, hi) covers has a biome key.
bool TilesKeyed(QuestTileGrid_t& surface, const VECTOR2<int64_t>& lo, const VECTOR2<int64_t>& hi) {
    // This has to come before the divisions, which round towards zero: cell -3 would otherwise
    // count as tile 0.
    if (lo.x < 0 || lo.y < 0 || hi.x > kBlockCells || hi.y > kBlockCells)
        return false;
    // The upper end is exclusive, hence the - 1: cells 6 to 17 cover tiles 0 to 2, but cells 6 to
    // 16 only tiles 0 and 1.
    for (int64_t tx = lo.x / 8; tx <= (hi.x - 1) / 8; ++tx)
        for (int64_t tz = lo.y / 8; tz <= (hi.y - 1) / 8; ++tz) {
            const QuestTile_t* tile = surface.Tile(tx, tz);
            if (!tile || tile->biomeKey == 0)
                return false;
        }
    return true;
}

/// Whether the box [lo, hi), widened to a big chunk, stays in the block and spans only big chunks
/// whose quests are not made yet, the centre among them.
bool WidenedFits(VECTOR2<int64_t> lo, VECTOR2<int64_t> hi, int64_t planetSizeCells, const VECTOR2<int64_t>& corner,
                 const std::array<bool, 9>& belowQuestStage) {
    // The corners are by-value parameters, so the widening stays in here and the caller keeps its
    // tight box.
    WidenToBigChunk(lo, hi, planetSizeCells, corner.y);
    if (lo.x < 0 || lo.y < 0 || hi.x > kBlockCells || hi.y > kBlockCells)
        return false;
    bool reachesCentre = false;
    for (int64_t bx = lo.x / 1024; bx <= (hi.x - 1) / 1024; ++bx)
        for (int64_t bz = lo.y / 1024; bz <= (hi.y - 1) / 1024; ++bz) {
            // The index is row z, column x. A widened box of x 900 to 1924 and z 1100 to 2124
            // touches elements 3, 4, 6 and 7; one of them being false refuses the site, and
            // element 4 is the centre it must reach.
            if (!belowQuestStage[size_t(bz * 3 + bx)])
                return false;
            reachesCentre = reachesCentre || (bx == 1 && bz == 1);
        }
    return reachesCentre;
}

} // namespace

QuestHubSites_t ValidateQuestHubSites(const Terrain& terrain, const VECTOR2<int64_t>& corner, int64_t planetSizeCells,
                                      const std::array<bool, 9>& belowQuestStage, QuestTileGrid_t& surface,
                                      const std::array<std::vector<BigChunkPoI>, 9>& pois,
                                      const std::array<std::vector<TerrainObjectGenerateInfo>, 9>& objects) {
    QuestHubSites_t sites;
    for (size_t b = 0; b < 9; ++b) {
        std::vector<uint8_t>& marks = sites.objectMarks[b];
        marks.assign(objects[b].size(), 0);
        // A point of interest counts as a possible host until a check below clears its entry.
        sites.poiHosts[b].assign(pois[b].size(), 1);
        for (size_t p = 0; p < pois[b].size(); ++p) {
            const BigChunkPoI& poi = pois[b][p];
            // The range is cut to the objects that exist. If it starts past them, the loops over
            // it do nothing and the point of interest is treated as having no objects.
            const uint64_t end = std::min<uint64_t>(poi.firstObject + poi.objectCount, objects[b].size());
            // The inverted start values make the first object set both corners; if they are still
            // inverted after the loop, no object was seen.
            VECTOR2<int64_t> lo{INT64_MAX, INT64_MAX}, hi{INT64_MIN, INT64_MIN};
            bool keyed = true;
            for (uint64_t i = poi.firstObject; i < end; ++i) {
                const auto [a, z] = RectOf(terrain, corner, objects[b][i]);
                lo = {std::min(lo.x, a.x), std::min(lo.y, a.y)};
                hi = {std::max(hi.x, z.x), std::max(hi.y, z.y)};
                // Set before the site is judged, so the objects of a refused point of interest
                // keep a non-zero mark and the loop over single objects below cannot offer them as
                // sites of their own.
                marks[i] = QuestHubSites_t::kOfPoI;
                // Each object's own rectangle is tested, not the common box, so ground without a
                // biome key between two objects does not refuse the site. The box still grows
                // after a failed test.
                keyed = keyed && TilesKeyed(surface, a, z);
            }
            if (lo.x > hi.x) {
                // A point of interest that placed no object of its own stands for its position.
                const VECTOR2<int64_t> d = terrain.GetCellDifference2D(corner, {poi.position.x, poi.position.z});
                lo = d;
                hi = {d.x + 1, d.y + 1};
                keyed = TilesKeyed(surface, lo, hi);
            }
            if (!keyed || !WidenedFits(lo, hi, planetSizeCells, corner, belowQuestStage)) {
                sites.poiHosts[b][p] = 0;
                continue;
            }
            for (uint64_t i = poi.firstObject; i < end; ++i)
                marks[i] |= QuestHubSites_t::kValidSite;
        }
        for (size_t i = 0; i < objects[b].size(); ++i) {
            const TerrainObjectGenerateInfo& object = objects[b][i];
            // What remains are objects outside every point of interest that carry neither flag;
            // each is judged alone by the same two tests.
            if (marks[i] != 0 || object.GetFlagBit1() || object.GetFlagBit2())
                continue;
            const auto [lo, hi] = RectOf(terrain, corner, object);
            if (TilesKeyed(surface, lo, hi) && WidenedFits(lo, hi, planetSizeCells, corner, belowQuestStage))
                marks[i] |= QuestHubSites_t::kValidSite;
        }
    }
    return sites;
}

QuestTileGrid_t* FindHubGrid(const Terrain& terrain, const TerrainRecords::ChunkKey_t& owner,
                             std::span<const TerrainObjectGenerateInfo> hubObjects, QuestTileGrid_t& surface,
                             std::span<QuestTileGrid_t> landscapes) {
    // The first object with a landscape decides for the whole hub; later ones are not looked at.
    for (const TerrainObjectGenerateInfo& object : hubObjects) {
        if (!object.HasLandscape())
            continue;
        // A landscape's own record names itself; one made on a landscape names its provider's
        // big chunk relative to its own.
        TerrainRecords::ChunkKey_t key = owner;
        // Bits 9 to 23 of the flags hold the landscape's index, so flags of 0xA00 give index 5.
        int64_t index = int64_t(object.flags >> 9 & 0x7FFF);
        if (!object.ProvidesLandscape()) {
            const std::array<int64_t, 3> reference = object.GetLandscapeReference();
            // The reference counts in big chunks while keys advance by 512 for each, and wrapping
            // keeps the key comparable with a grid's origin across the planet's seam.
            key = terrain.WrapBigChunkKey({owner.x + reference[0] * 512, owner.y + reference[1] * 512});
            index = reference[2];
        }
        for (QuestTileGrid_t& grid : landscapes)
            if (grid.origin == key && grid.ownerId == index)
                return &grid;
        // A landscape without a grid gives null rather than the surface, so the caller must be
        // ready for that.
        return nullptr;
    }
    return &surface;
}

void FillHubPlaces(PlanetQuestHubs::QuestHubPoI_t& hub, QueueThreadMemory_t& memory, BigChunkObjectsHost& host,
                   const Terrain& terrain, const VECTOR2<int64_t>& corner, QuestTileGrid_t& grid, const HeightMap* heights,
                   const std::vector<TerrainObjectGenerateInfo>& objects, uint64_t first, uint64_t end,
                   bool insideInstance, const QuestHubContentCheck_t& exists) {
    const auto usable = [&](const TerrainObjectSpawnDefinition_t& place) {
        // Positive sizes matter beyond this test: they make the tile loops below run at least
        // once, which is where a negative start is rejected.
        if (place.position.y < 0 || place.position.y + place.size.y > 4096 || place.size.x <= 0 || place.size.y <= 0 ||
            place.size.z <= 0)
            return false;
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(corner, {place.position.x, place.position.z});
        for (int64_t tx = d.x / 8; tx <= (d.x + place.size.x - 1) / 8; ++tx)
            for (int64_t tz = d.y / 8; tz <= (d.y + place.size.z - 1) / 8; ++tz)
                if (d.x < 0 || d.y < 0 || !grid.Tile(tx, tz))
                    return false;
        return true;
    };
    const auto file = [&](QuestHubSpawnPlaceMap_t& map, const TerrainObjectSpawnDefinition_t& place,
                          const QuestHubObjectRef_t& object) {
        if (!usable(place))
            return;
        const VECTOR2<int64_t> d =
            terrain.GetCellDifference2D({hub.position.x, hub.position.z}, {place.position.x, place.position.z});
        // Places are grouped by name pair, then object, then spawn name. The list at the end lets
        // one object offer several places under the same name.
        QuestHubSpawnPlace_t& out = map[{place.nameA, place.nameB}][object][place.spawnName].emplace_back();
        // Offsets are stored in 16 bits, which is why they are taken from the hub instead of being
        // absolute.
        out.position = {int16_t(d.x), int16_t(place.position.y - hub.position.y), int16_t(d.y)};
        out.size = {int16_t(place.size.x), int16_t(place.size.y), int16_t(place.size.z)};
        out.flags = place.flag;
        out.value = place.itemId;
        out.secondValue = place.value;
        out.byte = place.rotation;
        out.reference = place.itemId;
    };
    for (uint64_t i = first; i < end && i < objects.size(); ++i) {
        const TerrainObjectGenerateInfo& object = objects[i];
        const QuestHubObjectRef_t ref{i, 0};
        // The object is recorded before its places are asked for, so one without places still
        // appears in HubObjectsOf.
        hub.keyedObjects.emplace(QuestHubObjectKey_t{i, 0}, object);
        BigChunkObjectsHost::HubPlaces_t places;
        if (!host.GetHubPlaces(memory, object, heights, places))
            continue;
        // NPC places of a dungeon count only inside an instance. An empty check accepts every id;
        // otherwise its first argument tells models (true) from NPCs (false). Locations further
        // down are not checked for content.
        for (const TerrainObjectSpawnDefinition_t& place : places.npcs)
            if ((insideInstance || !place.belongsToDungeon) && (!exists || exists(false, place.itemId)))
                file(hub.npcPlaces, place, ref);
        for (const TerrainObjectSpawnDefinition_t& place : places.models)
            if (!exists || exists(true, place.itemId))
                file(hub.modelPlaces, place, ref);
        for (const TerrainObjectSpawnDefinition_t& place : places.locations)
            file(hub.extraPlaces, place, ref);
    }
}

PlanetQuestHubObjects_t HubObjectsOf(const PlanetQuestHubs::QuestHubPoI_t& hub) {
    PlanetQuestHubObjects_t out;
    out.objectId = hub.objectId;
    // The second half of the key is narrowed to a byte; FillHubPlaces files its objects with 0
    // there.
    for (const auto& [key, object] : hub.keyedObjects)
        out.objects[{key.first, uint8_t(key.second)}] = object.objectId;
    const auto names = [](const QuestHubSpawnPlaceMap_t& places, PlanetQuestHubObjects_t::Names_t& into) {
        for (const auto& [group, objects] : places)
            for (const auto& [object, byName] : objects)
                for (const auto& [name, list] : byName)
                    if (!list.empty())
                        into[group][{object.first, object.second}].insert(name);
    };
    names(hub.npcPlaces, out.npcNames);
    names(hub.modelPlaces, out.modelNames);
    return out;
}
