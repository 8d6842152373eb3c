// What every point of interest shares: the distribution of its NPCs over its parts' spawn markers
// and the generic runtime record.
#include <cmath>
#include <limits>

#include "core/Log.h"
#include "core/Random.h"
#include "terrain/NpcSpawning.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/GeneratedPoI.h"

namespace {

// A spawn marker together with the index of its part in `placed`. Markers of different parts are
// mixed when they are drawn, and the index leads each spawn back to its own part.
struct MarkerCandidate_t {
    StructureMarker marker;
    size_t part = 0;
};

/// The facing code of a spawned NPC for a marker's direction: (F << 3) | 3.
uint8_t SpawnOrientation(int32_t direction) {
    static const uint8_t kFacing[6] = {1, 3, 0, 0, 0, 2};
    // A direction outside 0 to 5 is treated as 5. Direction 1 gives 3 << 3 | 3 = 27, and direction
    // -1 gives 2 << 3 | 3 = 19.
    const uint32_t f = direction < 0 || direction > 5 ? 5 : uint32_t(direction);
    return uint8_t(kFacing[f] << 3 | 3);
}

// Place, size, facing and the marker's name and group come from the marker; who spawns there and
// how strong it is come from the NPC definition.
TerrainObjectSpawnDefinition_t MakeSpawn(const StructureMarker& marker, const NpcSpawn_t& d) {
    TerrainObjectSpawnDefinition_t s;
    s.position = marker.corner;
    s.size = marker.size;
    s.itemId = d.NpcID;
    s.aiId = d.AI;
    s.npcFlags = d.flags;
    s.factionId = d.Faction;
    s.rotation = SpawnOrientation(marker.direction);
    s.levelOffset = d.LevelOffset;
    s.factor = d.HealthFactor;
    s.spawnName = marker.name;
    s.nameA = marker.group;
    s.nameB = d.Modifier;
    s.locationHints = d.locationHints;
    s.belongsToEncounter = d.BelongsToEncounter;
    // A quest-only NPC does not count as belonging to the dungeon, even if its definition says so.
    s.belongsToDungeon = d.BelongsToDungeon && !d.QuestOnly;
    return s;
}

} // namespace

// Works in three passes: collect the markers of the parts, share them out among the NPC
// definitions, then attach the new tables to the parts. The random numbers start from the anchor's
// key, so the result depends on the order of `placed` and of the definitions; reordering either
// changes which NPC stands where.
void TerrainObjectPoI::DistributeNpcSpawns(const PoIPosition_t& anchor, const TerrainObjectGenerator& objects,
                                           std::span<TerrainObjectGenerateInfo> placed, const HeightMap*) const {
    XOrShift_RNG_64 random(anchor.GetKey());
    // group -> spawn name -> candidates in the order reported
    std::map<std::string, std::map<std::string, std::vector<MarkerCandidate_t>>> byGroup;
    for (size_t k = 0; k < placed.size(); ++k) {
        const TerrainObject* type = objects.Find(placed[k].objectId);
        if (type == nullptr)
            continue;
        // The generator's state is lent to the part's marker search and taken back afterwards, so
        // that draws made there carry on into the next part and into the choice of markers below.
        uint64_t state = random.GetState();
        for (StructureMarker& marker : type->FindPlacedElementsG(placed[k], state))
            byGroup[marker.group][marker.name].push_back({std::move(marker), k});
        random = XOrShift_RNG_64(state);
    }

    // The spawn tables are made here and shared read-only once the parts are handed on.
    std::vector<std::shared_ptr<TerrainObjectSpawnMap_t>> tables(placed.size());
    // Each pair of NPC group and marker group is shared out on its own, and the ordered maps keep
    // the sequence of draws fixed.
    for (const NpcSpawnGroup_t& npcs : npcGroups())
        for (auto& [group, byName] : byGroup) {
            std::vector<MarkerCandidate_t> candidates;
            for (const std::string& name : npcs.spawnNames) {
                const auto leaf = byName.find(name);
                if (leaf == byName.end())
                    continue;
                // A marker serves the first group that names it.
                for (MarkerCandidate_t& c : leaf->second)
                    candidates.push_back(std::move(c));
                // The loop above left moved-from markers behind; without this, a later NPC group
                // naming the same spawn would collect those empty shells.
                leaf->second.clear();
            }
            // Taken before the first draw, so ratios are shares of the full number of markers and
            // not of those still left.
            const double n = double(candidates.size());
            double ratios = 0.0, carry = 0.0;
            for (const NpcSpawn_t& d : npcs.spawns)
                ratios += d.Ratio;
            for (size_t i = 0; i < npcs.spawns.size(); ++i) {
                const NpcSpawn_t& d = npcs.spawns[i];
                // The rounding error is carried to the next definition. Five markers with ratios
                // 0.5, 0.3 and 0.2: 2.5 rounds to 3 and carries -0.5, then -0.5 + 1.5 gives 1, and
                // the last definition takes the remaining 1.
                carry += n * d.Ratio;
                uint64_t k = 0;
                // When the ratios add up to one, the last definition takes the rest, so rounding
                // leaves no marker empty; the tolerance covers sums that fall just short in
                // floating point. With ratios 0.4 and 0.2 over ten markers this does not apply: 4
                // and 2 are used and four stay empty.
                if (i + 1 == npcs.spawns.size() && ratios >= 0.99999) {
                    k = candidates.size();
                } else {
                    const double rounded = std::round(carry); // halves away from zero
                    // The carry can be negative: -0.5 plus a zero share rounds to -1, and
                    // converting a negative double to uint64_t is undefined.
                    k = rounded > 0 ? uint64_t(rounded) : 0;
                    carry -= rounded;
                }
                // Ratios adding up to more than one can ask for more markers than exist; earlier
                // definitions are then served first.
                for (uint64_t j = 0; j < k && !candidates.empty(); ++j) {
                    const MarkerCandidate_t c = NpcSpawning::GetRandomElementFromVector(candidates, random);
                    std::shared_ptr<TerrainObjectSpawnMap_t>& table = tables[c.part];
                    // The table is made at the part's first spawn, as a copy of its existing one.
                    // Earlier spawns are kept, and holders of the old shared table see no change.
                    if (!table) {
                        table = placed[c.part].spawnDefinitions
                                    ? std::make_shared<TerrainObjectSpawnMap_t>(*placed[c.part].spawnDefinitions)
                                    : std::make_shared<TerrainObjectSpawnMap_t>();
                    }
                    const NpcSpawnKey_t key{uint8_t(d.QuestOnly ? 1 : 0), d.Modifier, group};
                    (*table)[key.SpawnMapKey()].push_back(MakeSpawn(c.marker, d));
                }
            }
        }
    // Parts that received no spawn keep the table they had.
    for (size_t k = 0; k < placed.size(); ++k)
        if (tables[k])
            placed[k].spawnDefinitions = std::move(tables[k]);
}

SharedPointer<GeneratedPoI> TerrainObjectPoI::CreateGeneratedPoI(const PoICreateArgs_t& args) const {
    SharedPointer<GeneratedPoI> record(
        new GeneratedPoI(ID, {args.anchor.x, args.anchor.y, args.anchor.z}, args.anchor.GetKey()));
    // Starts from the record's own initial bounds, which the loop can only widen.
    GeneratedPoI::Box_t box{record->boxMin, record->boxMax};
    for (const TerrainObjectGenerateInfo& part : args.placed) {
        box.minimum = {std::min(box.minimum.x, part.position.x), std::min(box.minimum.y, part.position.y),
                       std::min(box.minimum.z, part.position.z)};
        box.maximum = {std::max(box.maximum.x, part.position.x + part.size.x),
                       std::max(box.maximum.y, part.position.y + part.size.y),
                       std::max(box.maximum.z, part.position.z + part.size.z)};
        // The bounds were widened before this lookup, so a part with an unknown template still
        // counts towards the box.
        const TerrainObject* type = args.objects ? args.objects->Find(part.objectId) : nullptr;
        if (type == nullptr)
            continue;
        for (const TerrainObject::Box_t& model : type->FindPlacedElementsH(part))
            record->entries.push_back({model.corner.x, model.corner.y, model.corner.z});
        // A later part's teleporter arrival point overrides an earlier one.
        const std::vector<TerrainObject::TeleporterSpawn_t> targets = type->FindPlacedElementsI(part);
        // Within one part the last arrival point wins too. If no part has one, the record keeps
        // its initial teleport values.
        if (!targets.empty()) {
            record->teleportPosition = targets.back().corner;
            record->teleportExtents = targets.back().size;
            record->teleportAngle = targets.back().angle;
        }
    }
    // The x range is still inverted only if no part has given it an extent; there is then no area
    // to record, and the caller gets an empty pointer.
    if (box.maximum.x < box.minimum.x)
        return {};
    record->boxMin = box.minimum;
    record->boxMax = box.maximum;
    return record;
}

bool TryGenerateInJob(const TerrainObject& object, const TerrainObject::TryGenerateArgs_t& args,
                      std::vector<TerrainObjectGenerateInfo>& result) {
    const size_t before = result.size();
    try {
        return object.TryGenerate(args, result);
    } catch (const std::exception& e) {
        // Drops what the failed attempt had appended, which relies on TryGenerate leaving earlier
        // entries alone. A plain false return is passed on without trimming.
        result.resize(before);
        Log(LOGFILE_ERROR, LOG_ERROR, "Terrain object ", object.ID, " failed to place: ", e.what());
        return false;
    }
}

// Turns a standard exception from the layout into false, so that one bad definition does not end
// the job. Only `placed` is cut back to its earlier length; the nested list and the counter keep
// what was written, so callers should check the result before using them.
bool TerrainObjectPoI::GenerateLayoutInJob(const PoILayoutArgs_t& args) const {
    const size_t before = args.placed ? args.placed->size() : 0;
    try {
        return GenerateLayout(args);
    } catch (const std::exception& e) {
        if (args.placed)
            args.placed->resize(before);
        Log(LOGFILE_ERROR, LOG_ERROR, "Point of interest ", ID, " failed to lay out: ", e.what());
        return false;
    }
}

TerrainObject::TryGenerateArgs_t TerrainObject::TryGenerateArgs_t::ForLayout(const PoILayoutArgs_t& args,
                                                                             const VECTOR3<int64_t>& position,
                                                                             uint64_t seed, uint32_t mode,
                                                                             PlacementGrid_t* grid, bool secondFlag) {
    TryGenerateArgs_t tryArgs;
    tryArgs.terrain = args.terrain;
    tryArgs.types = args.objects;
    tryArgs.heights = args.heights;
    tryArgs.biomes = args.biomes;
    // Position and seed come from the parameters and not from the layout's anchor and seed, so a
    // layout can vary them for each attempt.
    tryArgs.position = position;
    tryArgs.seed = seed;
    tryArgs.mode = mode;
    tryArgs.grid = grid;
    // Set for each attempt made through this helper; callers have no parameter to turn it off.
    tryArgs.checkPlacement = true;
    tryArgs.secondFlag = secondFlag;
    return tryArgs;
}
