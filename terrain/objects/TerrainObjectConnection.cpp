// Connection pieces: attaching by a start entry, stretching to the ground, re-fitting, the
// connection points along the slices and the terrain effects over their length.
#include <algorithm>
#include <deque>
#include <set>

#include "core/Host.h"
#include "core/Random.h"
#include "core/Time.h"
#include "terrain/NpcSpawning.h"
#include "terrain/objects/TerrainEffectTypeHost.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeneration.h"

namespace {

using V3 = VECTOR3<int64_t>;

/// The vector turned by `rotation` quarter turns without the shift back into a box.
V3 TurnVector(const V3& v, uint32_t rotation) {
    // Only the lowest two bits count, so 5 turns equal 1. The vector (1, 0, 0) becomes (0, 0, -1),
    // (-1, 0, 0) and (0, 0, 1) after one, two and three turns.
    switch (rotation & 3) {
    case 0: return v;
    case 1: return {v.z, v.y, -v.x};
    case 2: return {-v.x, v.y, -v.z};
    default: return {-v.z, v.y, v.x};
    }
}

// Both work on each axis separately, so the result can be a corner that neither input was.
V3 Min(const V3& a, const V3& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
V3 Max(const V3& a, const V3& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

/// The lowest multiple of `step` that `depth` needs: ⌈depth / step⌉ x step, for depth > 0.
int64_t WholeSlices(int64_t depth, int64_t step) { return (depth + step - 1) / step * step; }

} // namespace

// Turning can swap which corner is lower, so the margins are sorted again. Margins from -1 to 2
// along x become 1 and -2 along z after one turn, giving low -2 and high 1.
TerrainObjectConnection::Turned_t TerrainObjectConnection::Turn(uint32_t rotation) const {
    const V3 a = TurnVector(effectMin, rotation), b = TurnVector(effectMax, rotation);
    return {RotatedExtent(Size, rotation & 3), Min(a, b), Max(a, b)};
}

bool TerrainObjectConnection::TryGenerate(const TryGenerateArgs_t& args,
                                          std::vector<TerrainObjectGenerateInfo>& result) const {
    // A connection piece cannot stand alone; without an open connection there is nothing to place.
    if (args.openConnections == nullptr || args.openConnections->empty())
        return false;
    std::mt19937_64 random = CreateSeededRandomEngine(args.seed);
    std::vector<ConnectionPlacement_t> candidates;
    // Only the start entries are matched against the open connections, so a piece is always
    // attached by its start slice.
    for (const Connection_t& entry : connections[SliceStart])
        ListConnectionPlacements(*args.openConnections, Size, entry.Name, entry.Offset, entry.Size, entry.Direction,
                                 candidates);
    while (!candidates.empty()) {
        // The loop relies on the draw taking the element out of the list, as nothing else shrinks
        // it before a `continue`.
        const ConnectionPlacement_t candidate = NpcSpawning::GetRandomElementFromVector(candidates, random);
        const uint32_t r = candidate.rotation & 3;
        // Written before the candidate is tested, so after a failed call these hold values of a
        // rejected candidate and mean nothing.
        if (args.chosenConnection)
            *args.chosenConnection = candidate.openIndex;
        if (args.attachmentOffset)
            *args.attachmentOffset = 0;
        const Turned_t t = Turn(r);
        const V3& origin = candidate.origin;
        // The tested box is one slice widened by the effect margins. A slice of 4 with margins -1
        // and 2 gives a box of 7 that begins one before the origin.
        const V3 boxPosition = origin + t.low;
        const V3 boxSize = t.slice + t.high - t.low;
        bool collides = false;
        if (args.grid)
            for (const AABB_t& box : GetAABBs(boxPosition, boxSize, r))
                collides = collides || args.grid->Intersects(box.position, box.size, box.collisionMask, {});
        if (collides)
            continue;

        int64_t y = origin.y, height = t.slice.y;
        if (connectToGround) {
            // The lowest ground under the slice counts, so that the column reaches down
            // everywhere. The start value is the largest 16-bit height.
            int64_t ground = 65535;
            bool grounded = args.heights != nullptr;
            for (int64_t i = 0; grounded && i < t.slice.x; ++i)
                for (int64_t j = 0; grounded && j < t.slice.z; ++j) {
                    const int64_t x = origin.x + i, z = origin.z + j;
                    // One column that is empty or outside the height map rules out this candidate,
                    // not the whole call.
                    if (!args.heights->ContainsCell(x, z) || args.heights->IsEmptyAt(x, z))
                        grounded = false;
                    else
                        ground = std::min<int64_t>(ground, args.heights->GetHeight(x, z));
                }
            if (!grounded)
                continue;
            // The stretched column is not tested against the grid: it stands on the ground.
            if (origin.y - ground > 0 && t.slice.y > 0) {
                // The depth is rounded up to whole slices. From origin 100 with ground 93 and
                // slices of 4, 7 becomes 8: the column starts at 92 with height 12, and its top
                // slice stays at 100.
                y = origin.y - WholeSlices(origin.y - ground, t.slice.y);
                height = t.slice.y + (origin.y - y);
            }
        }
        TerrainObjectGenerateInfo& record = result.emplace_back();
        record.objectId = ID;
        // The word holds the turn in its low two bits and flags for the side on which the start
        // slice lies. A stretched column hangs from its start, so the start is at the high end of
        // y and that flag stays off.
        record.instanceWord = r | kStartLowX | kStartLowZ | (y == origin.y ? kStartLowY : 0);
        record.position = {origin.x + t.low.x, y + t.low.y, origin.z + t.low.z};
        record.size = {t.slice.x + t.high.x - t.low.x, height + t.high.y - t.low.y, t.slice.z + t.high.z - t.low.z};
        return true;
    }
    return false;
}

// Walks from the start slice through all slice positions the box allows and lists the connection
// points on them. AcceptsPlacement finds a point again by its index, so the order must be the same
// for the same box and word; the sorted set provides that.
std::vector<ConnectionPoint_t> TerrainObjectConnection::GetSliceConnections(const V3& p, const V3& s,
                                                                            uint64_t instanceWord,
                                                                            std::vector<V3>* sliceOrigins) const {
    const uint32_t r = uint32_t(instanceWord & 3);
    const bool fitted = (instanceWord & kFitted) != 0;
    const Turned_t t = Turn(r);
    const V3 low = p - t.low;                // the body's first slice origin
    // For a box from 92 with height 12, slices of 4 and no margins, the first origin is 92 and the
    // last 100.
    const V3 high = p + s - t.high - t.slice; // the body's last slice origin
    const auto pick = [&](uint64_t bit, int64_t lowValue, int64_t highValue, bool start) {
        // With the flag set the start takes the low side and the end the high side; otherwise they
        // trade places.
        return ((instanceWord & bit) != 0) == start ? lowValue : highValue;
    };
    const V3 start{pick(kStartLowX, low.x, high.x, true), pick(kStartLowY, low.y, high.y, true),
                   pick(kStartLowZ, low.z, high.z, true)};
    const V3 end{pick(kStartLowX, low.x, high.x, false), pick(kStartLowY, low.y, high.y, false),
                 pick(kStartLowZ, low.z, high.z, false)};
    const auto allowed = [&](const V3& v) {
        return v.x >= low.x && v.x <= high.x && v.y >= low.y && v.y <= high.y && v.z >= low.z && v.z <= high.z;
    };

    const V3 d = DirectionVector(RotateDirection(Direction, r));
    const V3 step{d.x * t.slice.x, d.y * t.slice.y, d.z * t.slice.z};
    std::set<V3> visited;
    std::deque<V3> queue{start};
    while (!queue.empty()) {
        const V3 v = queue.front();
        queue.pop_front();
        // The box limit and the visited test together end the walk: the first stops growth
        // outwards, the second stops repeats.
        if (!allowed(v) || !visited.insert(v).second)
            continue;
        for (const V3& o : sliceOffsets)
            queue.push_back(v + step + ((r & 1) != 0 ? V3{o.z, o.y, o.x} : o));
    }

    std::vector<ConnectionPoint_t> points;
    for (const V3& v : visited) {
        const bool below = visited.count({v.x, v.y - 1, v.z}) != 0;
        const bool isStart = v == start, isEnd = v == end;
        // Slices at adjacent heights form one vertical run, and its lowest slice speaks for all of
        // it. Slices higher up only matter if they are the start or the end.
        if (below && !isStart && !isEnd)
            continue;
        int64_t run = 0;
        // For origins at y 5, 6 and 7 the run is 2, so a point on the lowest slice can be used at
        // offsets 0 to 2.
        if (!below)
            while (visited.count({v.x, v.y + run + 1, v.z}))
                ++run;
        // Until a piece is fitted its end is still open, so every run offers the end entries.
        // Afterwards only the end slice does, at a fixed height.
        const bool bottomOfUnfitted = !fitted && !below;
        const auto emit = [&](const std::vector<Connection_t>& list, bool reaching) {
            for (const Connection_t& e : list) {
                ConnectionPoint_t& point = points.emplace_back();
                point.name = e.Name;
                point.size = RotatedExtent(e.Size, r);
                point.position = v + RotationOffset(r, e.Size) + RotatePosition(e.Offset, Size, r);
                point.top = point.position.y + (reaching ? run : 0);
                point.direction = int32_t(RotateDirection(e.Direction, r));
                // One origin is stored per point, so the same index serves both lists.
                if (sliceOrigins)
                    sliceOrigins->push_back(v);
            }
        };
        if (!below)
            emit(connections[SliceAny], true);
        if (bottomOfUnfitted || isEnd)
            emit(connections[SliceEnd], bottomOfUnfitted);
        if (isStart)
            emit(connections[SliceStart], false);
    }
    return points;
}

// Shrinks a piece to the part between its start slice and the slice where the next object
// attaches. Pieces that reach to the ground keep their box.
bool TerrainObjectConnection::AcceptsPlacement(Terrain*, const TerrainObjectGenerator*, const HeightMap*,
                                               const BiomeMap*, uint64_t connection, uint64_t offset,
                                               TerrainObjectGenerateInfo& attached) const {
    if (connectToGround)
        return true;
    const uint32_t r = uint32_t(attached.instanceWord & 3);
    const Turned_t t = Turn(r);
    std::vector<V3> origins;
    const std::vector<ConnectionPoint_t> points =
        GetSliceConnections(attached.position, attached.size, attached.instanceWord, &origins);
    // An unknown point or an offset above its run is refused before anything in `attached` has
    // changed.
    if (connection >= points.size() || points[connection].top - points[connection].position.y < int64_t(offset))
        return false;
    const V3 low = attached.position - t.low, high = attached.position + attached.size - t.high - t.slice;
    const auto pick = [&](uint64_t bit, int64_t lowValue, int64_t highValue) {
        // The same rule by which GetSliceConnections finds the start. The reached slice lies
        // inside the old box, so the start keeps its side after shrinking and the flags remain
        // valid.
        return (attached.instanceWord & bit) != 0 ? lowValue : highValue;
    };
    const V3 start{pick(kStartLowX, low.x, high.x), pick(kStartLowY, low.y, high.y), pick(kStartLowZ, low.z, high.z)};
    const V3 reached{origins[connection].x, origins[connection].y + int64_t(offset), origins[connection].z};
    const V3 from = Min(start, reached), to = Max(start, reached);
    attached.position = from + t.low;
    // The size spans both slices and the margins. With slices of 4, no margins, the start at 0 and
    // the reached slice at 8, it is 12.
    attached.size = to + t.slice + t.high - from - t.low;
    // From now on GetSliceConnections offers end entries on the end slice alone.
    attached.instanceWord |= kFitted;
    return true;
}

void TerrainObjectConnection::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap&, const V3& position,
                                       const V3& size, uint64_t, uint32_t value, const CoverMaterialBlock_t*,
                                       const std::string&) const {
    if (effects.empty())
        return;
    const uint32_t r = value & 3;
    // Swapping x and z on odd turns undoes itself, so the same function leads back to the unturned
    // extent.
    const V3 extent = RotatedExtent(size, r); // the piece's extent before the turn
    const V3 margins = effectMax - effectMin;
    TerrainEffectTypeHost& types = Host<TerrainEffectTypeHost>::Get();
    for (const Effect_t& effect : effects) {
        if (!types.HasType(effect.ID))
            continue;
        // The effect covers the piece's length less its own start and the margins, plus its size
        // offset. An extent of 20 with offset 1, position 2 and margins of 3 in total gives 16.
        const V3 e = extent + effect.SizeOffset - effect.Position - margins;
        // Effect positions count from the body, but the box begins at effectMin. With effectMin
        // -1, position 2 lies 3 from the box corner.
        const V3 q = effect.Position - effectMin;
        const V3 boxMin = V3{chunk.origin.x * 2, chunk.origin.y * 2, chunk.origin.z * 2} + position +
                          RotatePosition(q, extent, r) + RotationOffset(r, e);
        const V3 boxSize = RotatedExtent(e, r);
        TerrainEffectTypeHost::Placement_t placed;
        placed.effectId = TerrainEffect::kUnregisteredId;
        // The box is computed in half units, so centre and size are halved: a minimum of 10 with
        // size 6 gives centre 6.5 and size 3.
        placed.centre = {(boxMin.x + boxSize.x / 2.0) / 2.0, (boxMin.y + boxSize.y / 2.0) / 2.0,
                         (boxMin.z + boxSize.z / 2.0) / 2.0};
        placed.size = {boxSize.x / 2.0, boxSize.y / 2.0, boxSize.z / 2.0};
        placed.typeDirectionTurns = r;
        placed.start = TIME::Now();
        chunk.AddTerrainEffectIfInside(types.MakeTerrainEffect(effect.ID, placed));
    }
}
