// A placed tree in the terrain-object framework: writing it into a chunk (giant trees from the
// shared cache), its boxes and no-spawn boxes, the "Entrance" of giant trunks, and the two
// process-wide giant-tree caches the world tick purges.
#include "terrain/objects/TreeCaches.h"

#include <cmath>
#include <exception>
#include <numbers>
#include <string>

#include "core/Log.h"
#include "core/Time.h"
#include "items/Item.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/objects/TreeWriting.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlanetTerrain.h"

using TreeWriting::Cell_t;
using Segment_t = TerrainObjectTree::Segment_t;

namespace {

// Places a generated tree at a position and answers questions about it: its blocks in one chunk,
// its collision and no-spawn boxes, and the entrances at the foot of a thick trunk. Trees below
// kGiantVolume are written straight into the chunk. Larger ones are built once at the origin,
// stored in a process-wide cache as material indices, and shifted into place for each chunk. The
// box functions regrow the trunk skeleton from the seed, so the seed must be the one the tree was
// written with. The cache lock covers only map access, while each entry has its own mutex that its
// builder holds during the fill.
constexpr uint32_t kTreeStructureBit = 1u << 28;

// In doubles: a damaged record's size must not overflow the product (exact at the 10^6 limit).
double PlacementVolume(const VECTOR3<int64_t>& size) { return double(size.x) * double(size.y) * double(size.z); }

/// The box of a segment placed so that the tree's box minimum `m` lands on `position`.
TerrainObject::AABB_t PlacedSegmentBox(const Segment_t& s, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& m,
                                 bool first) {
    TerrainObject::AABB_t box;
    // m is the minimum of the whole tree, so subtracting it turns skeleton coordinates into
    // offsets from the placement. With m.x 1, boxMin.x 3, boxMax.x 7 and position.x 100, the box
    // starts at 102 and is 5 wide, because boxMax is inclusive.
    box.position = position + (s.boxMin - m);
    box.size = s.boxMax - s.boxMin + Cell_t{1, 1, 1};
    box.kindBits = first ? TerrainObjectTree::kTrunkCategory : TerrainObjectTree::kOtherCategory;
    box.collisionMask = first ? TerrainObjectTree::kTrunkMask : TerrainObjectTree::kOtherMask;
    return box;
}

void AddCrownBoxes(const TerrainObjectTree::Skeleton_t& skeleton, const VECTOR3<int64_t>& position,
                   std::vector<TerrainObject::AABB_t>& out) {
    if (skeleton.crown == nullptr)
        return;
    // The same translation as in PlacedSegmentBox, kept in doubles because a crown starts at a
    // fractional tip. Only segments without branches carry a crown.
    const VECTOR3<double> shift = TreeWriting::ToDouble((position - skeleton.boxMin));
    for (const Segment_t& s : skeleton.segments)
        if (!s.hasBranches)
            skeleton.crown->AddAABBs(shift + s.Tip(), s, s.rotation, s.crownSeed, s.radius, out);
}

// The root segment alone can qualify. GetAABBs leaves such a trunk out of its per-segment boxes,
// and GetNoSpawnAABBs picks exactly it unless asked for all.
bool IsGiantTrunk(const Segment_t& s) { return s.radius > 10 && s.parentIndex == -1; }

} // namespace

// --- block values and writing a chunk ---

bool TerrainObjectTree::BuildBlockValues(uint32_t flags, std::vector<uint32_t>& values) const {
    // A material's position in this list is the value index that cached cells store, so the order
    // of materials must be kept. After a false return the list may be partly filled and must not
    // be used.
    values.clear();
    for (const SharedPointer<const Item>& material : materials) {
        // This check is what makes the static_cast below valid. One empty or non-block material
        // rejects the whole tree.
        if (!material || material->GetType() != Item::TypeBlock)
            return false;
        const auto& block = static_cast<const ItemBlock&>(*material);
        uint32_t value = block.blockKind | block.blockId;
        if (flags & 1)
            value |= kTreeStructureBit;
        values.push_back(value);
    }
    return true;
}

void TerrainObjectTree::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap&,
                                 const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size, uint64_t seed,
                                 uint32_t value, const CoverMaterialBlock_t* cover, const std::string&) const {
    std::vector<uint32_t> values;
    if (!BuildBlockValues(value, values))
        return;
    // The volume only chooses the route. Below the limit the tree is written directly and can lay
    // cover; a tree from the cache is written without cover.
    if (PlacementVolume(size) < double(kGiantVolume)) {
        WriteBlocks(&chunk, position, size, seed, cover, values, nullptr, nullptr, nullptr);
        return;
    }
    // The position is not part of the key, since entries are built at the origin. The flags need
    // not be either: records hold indices, and the flag bit enters through the values list made
    // above for this call.
    const SharedPointer<TreeBlockCacheEntry_t> entry = GetCachedBlocks(*this, size, seed, value);
    if (!entry)
        return;
    for (const auto& [origin, records] : entry->cells) {
        const Cell_t b = position + origin;
        // Skips sub-chunks that miss the chunk entirely. An origin of -15 still reaches cell 0 and
        // is kept, while -16 ends at -1 and 128 begins past the last cell.
        if (b.x >= 128 || b.y >= 128 || b.z >= 128 || b.x + 15 < 0 || b.y + 15 < 0 || b.z + 15 < 0)
            continue;
        for (const TreeCellRecord_t& r : records) {
            // Unpacks x from the low byte and y from the high byte, so an xy of 0x0305 is x 5, y
            // 3.
            const Cell_t c = b + Cell_t{r.xy & 0xFF, r.xy >> 8, r.z};
            // A sub-chunk can straddle the chunk border, so each cell is tested again. The index
            // test keeps a record from reading past the values list.
            if (r.value >= values.size() || !TreeWriting::InChunk(c))
                continue;
            chunk.cells[size_t(c.x * 16384 + c.y * 128 + c.z)] = values[r.value];
            chunk.RemoveModelsAt({uint8_t(c.x), uint8_t(c.y), uint8_t(c.z)}, false);
        }
    }
}

// --- boxes ---

std::vector<TerrainObject::AABB_t> TerrainObjectTree::GetAABBs(const VECTOR3<int64_t>& position,
                                                               const VECTOR3<int64_t>& size, uint64_t seed) const {
    std::vector<AABB_t> out;
    Skeleton_t skeleton;
    // The trunk is grown at the origin and the boxes are moved afterwards, so only the seed
    // decides its shape.
    GenerateTrunk(nullptr, {0, 0, 0}, seed, skeleton);
    AddCrownBoxes(skeleton, position, out);
    // Must iterate by reference: the first segment is recognised by its address, and a copy would
    // never match it.
    for (const Segment_t& s : skeleton.segments)
        if (!IsGiantTrunk(s))
            out.push_back(PlacedSegmentBox(s, position, skeleton.boxMin, &s == &skeleton.segments.front()));
    if (PlacementVolume(size) >= double(kGiantVolume))
        if (const SharedPointer<TreeBoxCacheEntry_t> entry = GetCachedAABBs(*this, size, seed, skeleton))
            for (AABB_t box : entry->boxes) {
                box.position = box.position + position;
                out.push_back(box);
            }
    return out;
}

std::vector<TerrainObject::AABB_t> TerrainObjectTree::GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement,
                                                                      bool all) const {
    std::vector<AABB_t> out;
    // Leaves before growing a skeleton when the template's trunk cannot be thicker than 10.
    if (!all && trunk.MaxRadius <= 10)
        return out;
    Skeleton_t skeleton;
    GenerateTrunk(nullptr, {0, 0, 0}, placement.instanceWord, skeleton);
    AddCrownBoxes(skeleton, placement.position, out);
    for (const Segment_t& s : skeleton.segments)
        if (all || IsGiantTrunk(s))
            out.push_back(PlacedSegmentBox(s, placement.position, skeleton.boxMin, &s == &skeleton.segments.front()));
    return out;
}

// --- entrances ---

std::vector<ConnectionPoint_t> TerrainObjectTree::GetConnections(Terrain* terrain, const TerrainObjectGenerateInfo& placed,
                                                                 const HeightMap* heights, const BiomeMap* biomes) const {
    std::vector<ConnectionPoint_t> out;
    Skeleton_t skeleton;
    GenerateTrunk(nullptr, placed.position, placed.instanceWord, skeleton);
    // Guards the front() below, which is undefined on an empty vector.
    if (skeleton.segments.empty())
        return out;
    const Segment_t& t = skeleton.segments.front();
    if (t.radius <= 10 || t.parentIndex != -1)
        return out;

    // For terrain that is not a PlanetTerrain these defaults stay, and buried then compares with
    // the bare ground height alone.
    int64_t liquidLevel = 0;
    const std::vector<const BiomeBase_t*>* biomeBases = nullptr;
    if (const auto* planet = dynamic_cast<const PlanetTerrain*>(terrain)) {
        liquidLevel = planet->GetPlanetType().GroundHeight;
        biomeBases = &planet->GetBiomeBases();
    }
    // Tells whether ground or liquid reaches up to y. Columns outside the height map, or a missing
    // map, count as free.
    auto buried = [&](int64_t x, int64_t y, int64_t z) {
        if (heights == nullptr || !heights->ContainsCell(x, z))
            return false;
        int64_t g = heights->GetHeight(x, z);
        // Liquid lifts the surface only where the biome has a liquid block. With ground 40 and
        // level 50, y 45 is buried in such a biome and free in a dry one.
        if (g < liquidLevel && biomes != nullptr && biomeBases != nullptr) {
            const uint16_t biome = biomes->GetBiome(x, z);
            if (biome < biomeBases->size() && (*biomeBases)[biome] != nullptr && (*biomeBases)[biome]->LiquidBlock != 0)
                g = liquidLevel;
        }
        return g >= y;
    };

    const VECTOR3<double> o = TreeWriting::ToDouble((placed.position - skeleton.boxMin));
    MATRIX3 f;
    // Takes the azimuth out of the direction of each side, while the profile lookups put it back
    // through Side_t::angle. Both have to use the same azimuth to describe the same spot on the
    // bark.
    MATRIX3::Multiply(f, t.rotation, MATRIX3::FromAxisAngle({0, 1, 0}, -t.azimuth));
    struct Side_t {
        double angle;
        int32_t code;
        Cell_t step, outward;
    };
    // Four sides, a quarter turn apart. Step runs along the wall, outward points away from the
    // trunk, and code becomes the direction of the entrance.
    const Side_t sides[4] = {{t.azimuth, 0, {0, 0, 1}, {-1, 0, 0}},
                             {t.azimuth + std::numbers::pi, 1, {0, 0, 1}, {1, 0, 0}},
                             {t.azimuth + std::numbers::pi / 2, 4, {1, 0, 0}, {0, 0, -1}},
                             {t.azimuth + 4.71238898038469, 5, {1, 0, 0}, {0, 0, 1}}};
    // Drops the fraction, so a length of 12.7 gives 12 heights to try, and a length below 1 gives
    // none.
    const int64_t heightsUp = int16_t(int64_t(t.length));
    constexpr double kDentAngle = 0.04363323129985824;
    for (const Side_t& side : sides) {
        const VECTOR3<double> v = f.Transform(TreeWriting::ToDouble(side.outward));
        auto point = [&](int64_t i) {
            // Linear taper from 1 at the foot to endRadiusFactor at the far end. With a factor of
            // 0.5 and length 40, height 20 gives 0.75, so a radius of 12 becomes 9.
            const double fi = (t.endRadiusFactor - 1) * double(i) / t.length + 1;
            return TreeWriting::Round(o + t.start + t.direction * double(i) + v * (t.radius * fi));
        };
        for (int64_t i = 0; i < heightsUp; ++i) {
            const double fi = (t.endRadiusFactor - 1) * double(i) / t.length + 1;
            // Uses the deepest of three profile samples, 2.5 degrees apart, so that a narrow
            // groove beside the centre line still counts. Without a profile the bark has no dent.
            double dent = 0;
            if (t.hasProfile)
                dent = 1 - std::min({SampleRadiusProfile(t.profile, side.angle + kDentAngle),
                                     SampleRadiusProfile(t.profile, side.angle),
                                     SampleRadiusProfile(t.profile, side.angle - kDentAngle)});
            const int64_t depth = int64_t(std::ceil(fi * t.radius * dent));
            const Cell_t p = point(i);
            bool blocked = false;
            // Tests five cells along the wall and inwards to the bottom of the dent. One buried
            // cell sends the search to the next height.
            for (int64_t k = -2; k <= 2 && !blocked; ++k)
                for (int64_t j = 0; j <= depth && !blocked; ++j)
                    blocked = buried(p.x + k * side.step.x - j * side.outward.x, p.y,
                                     p.z + k * side.step.z - j * side.outward.z);
            if (blocked)
                continue;
            VECTOR2<int64_t> outer{p.x, p.z};
            // The four heights above must be free as well. Meanwhile outer follows the trunk cell
            // that sticks out furthest, so the entrance clears a leaning or bulging trunk.
            for (int64_t h = 1; h <= 4 && !blocked; ++h) {
                const Cell_t q = point(i + h);
                if (q.x * side.outward.x + q.z * side.outward.z > outer.x * side.outward.x + outer.y * side.outward.z)
                    outer = {q.x, q.z};
                for (int64_t k = -2; k <= 2 && !blocked; ++k)
                    blocked = buried(q.x + k * side.step.x, q.y, q.z + k * side.step.z);
            }
            if (blocked)
                continue;
            // With radius 12 and no taper yet, a dent of 0.2 gives depth 3 and is accepted, while
            // 0.3 gives 4 and leaves this side without an entrance.
            if (depth <= 3) {
                ConnectionPoint_t entrance;
                entrance.name = "Entrance";
                entrance.size = {4 * side.step.x + 1, 1, 4 * side.step.z + 1};
                // One cell outside the furthest trunk cell and centred on it. For the side facing
                // -x with outer (50, 60), the box starts at x 49, z 58 and is 5 long in z.
                entrance.position = {outer.x + side.outward.x - 2 * side.step.x, p.y,
                                     outer.y + side.outward.z - 2 * side.step.z};
                entrance.top = p.y;
                entrance.direction = side.code;
                out.push_back(entrance);
            }
            // Stops at the lowest free height even when the dent was too deep, so a side yields at
            // most one entrance.
            break;
        }
    }
    return out;
}

// --- the caches ---

template <class Entry>
SharedPointer<Entry> TreeCaches::Get(const TreeCacheKey_t& key, const Build_t<Entry>& build, int64_t now,
                                     const char* what) {
    LOCK held(lock_);
    std::map<TreeCacheKey_t, SharedPointer<Entry>>& map = MapOf<Entry>();
    if (auto found = map.find(key); found != map.end()) {
        // This reference keeps the entry alive if a purge drops it from the map during the wait.
        SharedPointer<Entry> entry = found->second;
        entry->stamp.store(now);
        // Released before waiting on the entry, otherwise one long build would block lookups of
        // every other tree.
        held.Unlock();
        // Waits for a builder that is still filling it.
        LOCK wait(entry->mutex);
        return entry->built ? entry : SharedPointer<Entry>();
    }
    SharedPointer<Entry> entry(new Entry);
    entry->stamp.store(now);
    map.emplace(key, entry);
    // Taken while the cache lock is still held, so nobody can find the new entry before its
    // builder owns it. It cannot block, as no other thread has seen the entry yet.
    LOCK fill(entry->mutex);
    held.Unlock();

    bool built = false;
    std::string failure = "it could not be built";
    // Exceptions must not leave this function here, or the unbuilt entry would stay listed and
    // later callers would keep getting an empty answer.
    try {
        built = build(*entry);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "an unknown exception";
    }
    if (built) {
        entry->built = true;
        return entry;
    }
    // Dropped before its mutex is released: the callers waiting on it find it unbuilt and the
    // next call builds again.
    held.Relock();
    // The entry may have been purged during the build and another caller may have listed a new one
    // under the same key. Comparing the pointers keeps that one in place.
    if (auto listed = map.find(key); listed != map.end() && listed->second == entry)
        map.erase(listed);
    held.Unlock();
    Log(LOGFILE_ERROR, LOG_ERROR, "The giant tree ", what, " of terrain object ", key.objectId, " with seed ", key.seed,
        " was not built: ", failure, ".");
    return {};
}

SharedPointer<TreeBlockCacheEntry_t> TreeCaches::GetBlocks(const TreeCacheKey_t& key,
                                                           const Build_t<TreeBlockCacheEntry_t>& build, int64_t now) {
    return Get<TreeBlockCacheEntry_t>(key, build, now, "blocks");
}

SharedPointer<TreeBoxCacheEntry_t> TreeCaches::GetBoxes(const TreeCacheKey_t& key,
                                                        const Build_t<TreeBoxCacheEntry_t>& build, int64_t now) {
    return Get<TreeBoxCacheEntry_t>(key, build, now, "boxes");
}

bool TreeCaches::Purge(int64_t now) {
    LOCK held(lock_, 0);
    if (!held)
        return false;
    auto sweep = [now](auto& map) {
        for (auto it = map.begin(); it != map.end();) {
            // An entry stamped 1000 goes once now reaches 1210001000. Erase returns the next
            // iterator, which is why the loop header does not advance.
            if (now - it->second->stamp.load() >= kIdleTicks)
                it = map.erase(it);
            else
                ++it;
        }
    };
    sweep(blocks_);
    sweep(boxes_);
    return true;
}

std::pair<size_t, size_t> TreeCaches::Count() {
    LOCK held(lock_);
    return {blocks_.size(), boxes_.size()};
}

TreeCaches& TreeCaches::Process() {
    static TreeCaches caches;
    return caches;
}

SharedPointer<TreeBlockCacheEntry_t> TerrainObjectTree::GetCachedBlocks(const TerrainObjectTree& tree,
                                                                        const VECTOR3<int64_t>& size, uint64_t seed,
                                                                        uint32_t flags) {
    return TreeCaches::Process().GetBlocks(
        {tree.ID, size, seed},
        [&](TreeBlockCacheEntry_t& entry) {
            std::vector<uint32_t> values;
            if (!tree.BuildBlockValues(flags, values))
                return true; // stays cached, empty
            TreeSubChunkMap map;
            // Written at the origin without chunk or cover, so the result fits any position and
            // chunk.
            tree.WriteBlocks(nullptr, {0, 0, 0}, size, seed, nullptr, values, &map, nullptr, nullptr);
            for (const auto& [origin, sub] : map.subChunks) {
                std::vector<TreeCellRecord_t>& records = entry.cells[origin];
                records.reserve(size_t(sub.count));
                // Undoes the x * 256 + y * 16 + z layout. Index 0x352 is x 3, y 5, z 2 and is
                // stored as xy 0x0503 with z 2.
                for (size_t index = 0; index < sub.cells.size(); ++index)
                    if (sub.cells[index].present)
                        records.push_back({uint16_t((index >> 8) | ((index >> 4 & 15) << 8)), uint8_t(index & 15),
                                           sub.cells[index].value});
            }
            return true;
        },
        TIME::Now().ticks);
}

SharedPointer<TreeBoxCacheEntry_t> TerrainObjectTree::GetCachedAABBs(const TerrainObjectTree& tree,
                                                                     const VECTOR3<int64_t>& size, uint64_t seed,
                                                                     const Skeleton_t& skeleton) {
    return TreeCaches::Process().GetBoxes(
        {tree.ID, size, seed},
        [&](TreeBoxCacheEntry_t& entry) {
            std::vector<uint32_t> values;
            // The skeleton is not in the key, so the caller must pass the one grown from this
            // seed. If the materials are not all blocks, an entry without boxes is cached.
            if (tree.BuildBlockValues(0, values))
                tree.WriteBlocks(nullptr, {0, 0, 0}, size, seed, nullptr, values, nullptr, &entry.boxes, &skeleton);
            return true;
        },
        TIME::Now().ticks);
}

// The result is dropped on purpose of simplicity: a busy lock just leaves idle entries until a
// later call.
void TerrainObjectTree::PurgeCaches() { TreeCaches::Process().Purge(TIME::Now().ticks); }
