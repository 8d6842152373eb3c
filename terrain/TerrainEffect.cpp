// The process-wide registry of terrain effects.
#include "terrain/TerrainEffect.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <tuple>

#include "core/Host.h"
#include "core/Mutex.h"
#include "rules/PositioningRules.h"
#include "terrain/Terrain.h"

namespace {

/// Where an effect was added: instance id, chunk key, the terrain's owner id and location.
struct ChunkPlace {
    uint64_t instanceId;
    VECTOR2<int64_t> chunkKey;
    uint64_t ownerId;
    SpaceLocationKey ownerLocation;
    // Compares instance first, then chunk, owner id and location. A lookup finds an entry only if
    // all four equal those given to Register.
    auto Tie() const { return std::tie(instanceId, chunkKey, ownerId, ownerLocation); }
    bool operator<(const ChunkPlace& other) const { return Tie() < other.Tie(); }
};

using EffectMap = std::map<uint64_t, SharedPointer<TerrainEffect>>;

// One lock for both maps; no other lock is taken under it, so it may be taken with chunk
// stripes held.
MUTEX g_effectsMutex;
// The two maps need not hold the same effects: MarkEnded takes an effect out of this one only, and
// TakeChunkEffects out of the other only.
EffectMap g_effectsById GUARDED_BY(g_effectsMutex);
std::map<ChunkPlace, EffectMap> g_effectsByChunk GUARDED_BY(g_effectsMutex);

// The effects' own locks, shared by ids of equal low seven bits.
std::array<SharedMutex, 128> g_effectStripes;

} // namespace

// Ids 5 and 133 get the same mutex, since 133 & 0x7F is 5. Code that holds one effect's lock must
// therefore not take another effect's, which may be the very same one.
SharedMutex& TerrainEffect::GetMutex() const { return g_effectStripes[id & 0x7F]; }

namespace {
constexpr int64_t kTicksPerMs = 10000;

double HorizontalLength(const VECTOR3<double>& v) { return std::sqrt(v.x * v.x + v.z * v.z); }
} // namespace

// Until the ring is full the position goes behind the newest one. After that it overwrites the
// oldest at `first`, and `first` moves on: a full ring with first 0 takes it in slot 0 and then
// has its oldest in slot 1.
void TerrainEffect::ZoneState_t::Append(const VECTOR3<double>& next) {
    if (count < kZoneRingSize) {
        ring[(first + count) % kZoneRingSize] = next;
        ++count;
        return;
    }
    ring[first] = next;
    first = (first + 1) % kZoneRingSize;
}

// A NaN centre accepts no position. Otherwise the horizontal distance must be below 40 (40 x 40 =
// 1600), and the limit itself is out: an offset of (24, 32) gives 576 + 1024 = 1600 and is
// refused.
bool TerrainEffect::LockChunksNever_t::AcceptsPosition(const Terrain& terrain, double x, double z) const {
    if (std::isnan(centreX))
        return false;
    const VECTOR3<double> d = terrain.GetPositionDifference({centreX, 0, centreZ}, {x, 0, z});
    return d.x * d.x + d.z * d.z < 1600;
}

// lastTick begins one millisecond before the start, so that the first DoTick sees a previous time
// of -1 ms and a spawn object with delay 0 still falls into its window.
TerrainEffect::TerrainEffect(uint64_t id_, SharedPointer<const TerrainEffectType> type_,
                             const VECTOR3<double>& position_, const VECTOR3<double>& size_,
                             const VECTOR3<double>& direction_, const PhaseSet_t& phases_,
                             WeakPointer<CharacterBase> owner_, TIME start_, uint64_t instanceId_,
                             const std::vector<ZoneSeed_t>& zoneSeeds, std::vector<ModelRecord_t> models_)
    : id(id_),
      phases(phases_),
      type(std::move(type_)),
      instanceId(instanceId_),
      owner(std::move(owner_)),
      start(start_),
      models(std::move(models_)),
      position(position_),
      size(size_),
      direction(direction_),
      lastTick(TIME(start_.ticks - kTicksPerMs)) {
    if (type && type->storageFactory)
        storage = type->storageFactory();
    zones.reserve(zoneSeeds.size());
    // Seed k becomes the state of the type's moving damage zone k. If the two counts differ, the
    // zones are never moved and IsInArea falls back to the whole area.
    for (const ZoneSeed_t& seed : zoneSeeds) {
        ZoneState_t& zone = zones.emplace_back();
        zone.followed = seed.character;
        zone.ring[0] = seed.position;
    }
}

TerrainEffect::~TerrainEffect() = default;

// Projects the point on the segment and limits the result to its ends. From (0, 0) to (10, 0) the
// point (13, 4) projects to t = 1.3, is held at 1 and gives sqrt(9 + 16) = 5. A segment of length
// 0 takes the t < 0 branch, which measures from its start and avoids a division by zero.
double DistanceToSegment2D(double ax, double az, double bx, double bz, double px, double pz) {
    const double vx = bx - ax, vz = bz - az, wx = px - ax, wz = pz - az;
    const double lengthSquared = vx * vx + vz * vz;
    const double t = lengthSquared == 0 ? -1 : (vx * wx + vz * wz) / lengthSquared;
    if (t < 0)
        return std::sqrt(wx * wx + wz * wz);
    const double u = std::min(t, 1.0);
    const double dx = u * vx - wx, dz = u * vz - wz;
    return std::sqrt(dx * dx + dz * dz);
}

bool TerrainEffect::ContainsPosition(const Terrain& terrain, const VECTOR3<double>& at,
                                     const VECTOR3<double>& extents, double margin) const {
    return ContainsPosition(terrain, at, extents, LockChunksAlways_t{}, margin);
}

namespace {
// Whether a character at `at` (half extents `e`) overlaps the box of half size `h` at `centre`,
// grown by `m`, strictly; its vertical span runs from `at` up by twice its height. `r` becomes
// the offset from the centre to the character.
bool BoxContains(const Terrain& terrain, const VECTOR3<double>& centre, const VECTOR3<double>& h,
                 const VECTOR3<double>& at, const VECTOR3<double>& e, double m, VECTOR3<double>& r) {
    const VECTOR3<double> d = terrain.GetPositionDifference(at, centre);
    r = {-d.x, -d.y, -d.z};
    // With margin 0, a box centre at height 10, h.y 1 and e.y 1, a character at height 8 gives d.y
    // = 2 and |1 - 2| < 2, a hit. At height 7 its top only touches the box's underside: |1 - 3| =
    // 2 is not below 2.
    return std::abs(d.x) < m + e.x + h.x && std::abs((m + e.y) - d.y) < m + e.y + h.y &&
           std::abs(d.z) < m + e.z + h.z;
}

// The horizontal sector of half angle `a` about `direction`: inside the cone, or within the
// margin of one of its two edges of length `reach`.
bool SectorContains(const VECTOR3<double>& r, const VECTOR3<double>& direction, double a, double reach, double m) {
    // `direction` has to be of horizontal length 1 for the comparison with the cosine to hold. At
    // the centre itself r stays zero instead of being divided by zero; both edges start there, so
    // with a margin of 0 or more that point is still inside.
    const double length = HorizontalLength(r);
    const double sx = length == 0 ? r.x : r.x / length, sz = length == 0 ? r.z : r.z / length;
    if (sx * direction.x + sz * direction.z > std::cos(a))
        return true;
    for (const double turn : {a, -a}) {
        // The direction turned about the vertical axis, as a right-handed rotation about y.
        const double c = std::cos(turn), s = std::sin(turn);
        // With direction (0, 0, 1) and a quarter turn, c is 0 and s is 1, so the edge ends at
        // (reach, 0): positive angles turn +z towards +x.
        const double ex = (c * direction.x + s * direction.z) * reach;
        const double ez = (-s * direction.x + c * direction.z) * reach;
        if (m >= DistanceToSegment2D(0, 0, ex, ez, r.x, r.z))
            return true;
    }
    return false;
}
} // namespace

bool TerrainEffect::ContainsPosition(const Terrain& terrain, const VECTOR3<double>& at,
                                     const VECTOR3<double>& e, const LockChunks_t&, double m) const {
    if (!type)
        return false;
    VECTOR3<double> r;
    if (!BoxContains(terrain, position, {size.x / 2, size.y / 2, size.z / 2}, at, e, m, r))
        return false;
    // The circle's radius is the larger half size, so 6 by 4 gives 3. The distance is taken to the
    // character's position; its extents count in the box test only.
    if (type->round && HorizontalLength(r) > m + std::max(size.x / 2, size.z / 2))
        return false;
    return type->angle == 0 || SectorContains(r, direction, type->angle, std::max(std::abs(size.x), std::abs(size.z)), m);
}

bool TerrainEffectAttack::ContainsPosition(const Terrain& terrain, const VECTOR3<double>& at, const VECTOR3<double>& e,
                                           const LockChunks_t& policy, double m, bool inner) const {
    // The inner box replaces the outer one in the box test and in the radius limit below.
    const VECTOR3<double>& box = inner ? innerExtents : size;
    const VECTOR3<double> h{box.x / 2, box.y / 2, box.z / 2};
    VECTOR3<double> r;
    if (!BoxContains(terrain, position, h, at, e, m, r))
        return false;
    const double distance = cylindrical ? HorizontalLength(r) : std::sqrt(r.GetLengthSquared());
    // The minimum radius leaves a hole around the centre, which the margin shrinks: with minRadius
    // 5 and margin 0.5, distances below 4.5 are outside. The negated comparison also refuses a
    // distance that is NaN.
    if (!(distance <= m + std::max(h.x, h.z)) || distance < minRadius - m)
        return false;
    if (angle != 0) {
        if (cylindrical) {
            if (!SectorContains(r, direction, angle, std::max(std::abs(size.x), std::abs(size.z)), m))
                return false;
        } else {
            // This is a cone in all three dimensions, which the margin does not widen. At the
            // centre the direction is zero and so is the product, which passes only for a half
            // angle beyond 90 degrees.
            const double length = std::sqrt(r.GetLengthSquared());
            const VECTOR3<double> s = length == 0 ? r : VECTOR3<double>{r.x / length, r.y / length, r.z / length};
            if (!(s.x * direction.x + s.y * direction.y + s.z * direction.z > std::cos(angle)))
                return false;
        }
    }
    if (!lineOfSight)
        return true;
    // A terrain on its way out, an attack of no one and a test that may not touch the chunks
    // between let the position count.
    const SharedPointer<Terrain> own = terrain.self.Lock();
    // `own` holds a strong reference, which keeps the terrain alive through the host call below.
    if (!own || owner.Expired())
        return true;
    if (!policy.LocksChunks() &&
        !(policy.AcceptsPosition(terrain, position.x, position.z) && policy.AcceptsPosition(terrain, at.x, at.z)))
        return true;
    return Host<TerrainEffectRunHost>::Get().AttackSees(own, *this, at, e, policy.LocksChunks());
}

// `previous` and `current` must be times since the effect's start, because they are compared with
// the zones' lastStep, which runs on that clock. Where the type has moving zones, being in the box
// is not enough: the position must also lie in a zone at one of the steps from previous to
// current, both included.
bool TerrainEffect::IsInArea(const Terrain& terrain, const VECTOR3<double>& at, const VECTOR3<double>& extents,
                             TIME previous, TIME current, double margin) const {
    if (!ContainsPosition(terrain, at, extents, LockChunksAlways_t{}, margin))
        return false;
    if (!type || type->movingDamageZones.empty())
        return true;
    SHAREDLOCK guard(GetMutex());
    if (zones.size() != type->movingDamageZones.size())
        return true;
    const int64_t previousStep = previous.ticks / kZoneStepTicks;
    const int64_t currentStep = current.ticks / kZoneStepTicks;
    for (size_t k = 0; k < zones.size(); ++k) {
        const ZoneState_t& zone = zones[k];
        const double radius = type->movingDamageZones[k].radius;
        const int64_t n = zone.lastStep / kZoneStepTicks;
        const int64_t c = int64_t(zone.count);
        // The ring holds steps n - c + 1 to n, and steps outside it are passed over. With n = 12,
        // c = 4 and first = 2 it holds 9 to 12, and step 10 is in slot 2 + 3 - 2 = 3 before the
        // wrap. An empty ring makes the range empty.
        for (int64_t s = std::max(n - c + 1, previousStep); s <= std::min(n, currentStep); ++s) {
            const uint64_t slot = uint64_t(int64_t(zone.first) + c - 1 - (n - s)) % kZoneRingSize;
            const VECTOR3<double> d = terrain.GetPositionDifference(zone.ring[slot], at);
            if (HorizontalLength(d) <= radius)
                return true;
        }
    }
    return false;
}

const PositioningRules_t* TerrainEffect::GetPositioningRules() const {
    return type ? type->positioning.get() : nullptr;
}

bool TerrainEffect::IsTimed() const { return type && type->timed; }

uint64_t TerrainEffect::GetHandlerData() const { return type ? type->id : ~uint64_t(0); }

// An effect that was ended counts as expired only once `removed` is set too, unless it has no
// type. A duration of -1 never runs out by time.
bool TerrainEffect::IsExpired(TIME now) const {
    const bool finished = ended.load() != 0;
    if (finished && removed)
        return true;
    if (!type)
        return finished;
    if (type->duration == -1)
        return false;
    const int64_t lastMs = (lastTick.ticks - start.ticks) / kTicksPerMs;
    const int64_t nowMs = (now.ticks - start.ticks) / kTicksPerMs;
    // The effect outlives its duration until a tick past it has run, or for 1000 ms more if none
    // comes. With duration 5000 and a last tick at 4990 it is still alive at 5500 and expired at
    // 6001; a last tick at 5050 expires it at once.
    return type->duration < lastMs || type->duration + 1000 < nowMs;
}

std::vector<VECTOR3<double>> TerrainEffect::GetZonePositions() const {
    SHAREDLOCK guard(GetMutex());
    std::vector<VECTOR3<double>> out;
    out.reserve(zones.size());
    for (const ZoneState_t& zone : zones)
        out.push_back(zone.count == 0 ? position : zone.Newest());
    return out;
}

void TerrainEffect::SendInfo(std::span<const WeakPointer<Player_t>> players, TIME now, int queue) const {
    if (type && !players.empty())
        Host<TerrainEffectRunHost>::Get().SendInfo(*this, players, now, queue);
}

void TerrainEffect::ApplyToMovingPlayer(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player,
                                        TIME from, TIME to, Lockable& playerLock) {
    if (type)
        Host<TerrainEffectRunHost>::Get().ApplyToPlayer(*this, terrain, player, from, to, playerLock);
}

// The followed character's lock is taken (and let go) by the host before the stripe: the lock
// order is the character before the effect.
void TerrainEffect::UpdateMovingDamageZones(Terrain& terrain, TIME elapsed) {
    if (!type || zones.size() != type->movingDamageZones.size() || zones.empty())
        return;
    TerrainEffectRunHost& host = Host<TerrainEffectRunHost>::Get();
    for (size_t k = 0; k < zones.size(); ++k) {
        const TerrainEffectType::MovingDamageZone_t& kind = type->movingDamageZones[k];
        WeakPointer<CharacterBase> followed;
        {
            SHAREDLOCK guard(GetMutex());
            // Tested before the host is asked, so a zone with no step due costs no character lock.
            if (zones[k].lastStep >= elapsed.ticks)
                continue;
            followed = zones[k].followed;
        }
        // A zone of another movement kind, or one whose character yields no position, gets no
        // target and repeats its newest position at each step.
        const std::optional<VECTOR3<double>> target =
            kind.movement == TerrainEffectType::kFollowCharacter ? host.GetCharacterPosition(followed) : std::nullopt;
        std::vector<VECTOR3<double>> sent;
        uint64_t firstMs = 0;
        {
            LOCK guard(GetMutex());
            ZoneState_t& zone = zones[k];
            // A long pause (a chunk that was not ticked) leaves no more steps than the ring holds.
            const int64_t behind = (elapsed.ticks - zone.lastStep + kZoneStepTicks - 1) / kZoneStepTicks;
            // Moves lastStep by whole steps, which keeps it on the step grid. Exactly
            // kZoneRingSize steps then follow and rewrite the entire ring, so no older position is
            // left under a wrong step number.
            if (behind > int64_t(kZoneRingSize))
                zone.lastStep += (behind - int64_t(kZoneRingSize)) * kZoneStepTicks;
            uint64_t steps = 0;
            while (zone.lastStep < elapsed.ticks) {
                zone.lastStep += kZoneStepTicks;
                VECTOR3<double> next = zone.Newest();
                if (target) {
                    VECTOR3<double> v = terrain.GetPositionDifference(next, *target);
                    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                    // The limit to `length` keeps the zone from overshooting its target: a speed
                    // of 4 moves it 0.2 per step, but only 0.1 if that is all that remains.
                    const double step = std::min(length, kind.speed * 0.05);
                    if (length > 0)
                        next = {next.x + step * v.x / length, next.y + step * v.y / length,
                                next.z + step * v.z / length};
                    const VECTOR3<double> corner{position.x - size.x / 2, position.y - size.y / 2,
                                                 position.z - size.z / 2};
                    const VECTOR3<double> o = terrain.GetPositionDifference(corner, next);
                    // Holds the zone's centre inside the effect's box: with size.x 10, an offset
                    // of 12 from the low corner becomes 10 and one of -1 becomes 0.
                    next = {corner.x + std::min(std::max(o.x, 0.0), size.x),
                            corner.y + std::min(std::max(o.y, 0.0), size.y),
                            corner.z + std::min(std::max(o.z, 0.0), size.z)};
                }
                zone.Append(next);
                ++steps;
            }
            if (kind.movement == TerrainEffectType::kFollowCharacter && steps > 0 && zone.count > 1) {
                // Sends the positions added by this call, oldest first, but at most count - 1.
                // With q = 3 and lastStep at step 12 they are those of steps 10, 11 and 12, and
                // firstMs is the time of step 10.
                const uint64_t q = std::min<uint64_t>(zone.count - 1, steps);
                firstMs = uint64_t((zone.lastStep - int64_t(q - 1) * kZoneStepTicks) / kTicksPerMs);
                for (uint64_t i = 0; i < q; ++i)
                    sent.push_back(zone.ring[(zone.first + zone.count - q + i) % kZoneRingSize]);
            }
        }
        // Sent after the stripe is released, so the host does not run under the effect's lock.
        if (!sent.empty())
            host.SendMovingDamage(terrain, *this, k, firstMs, sent);
    }
}

void TerrainEffect::DoTick(Terrain& terrain, TIME now) {
    UpdateMovingDamageZones(terrain, TIME(now.ticks - start.ticks));
    TIME before;
    {
        LOCK guard(GetMutex());
        // Reading the old time and storing the new one under one lock makes the windows of
        // successive ticks join without a gap.
        before = lastTick;
        lastTick = now;
    }
    if (!type)
        return;
    const int64_t previousMs = (before.ticks - start.ticks) / kTicksPerMs;
    const int64_t currentMs = (now.ticks - start.ticks) / kTicksPerMs;
    for (size_t i = 0; i < type->spawnObjects.size(); ++i) {
        const int64_t delay = type->spawnObjects[i].delay;
        // The window leaves out its start and includes its end, so a delay is met once while time
        // advances. For delay 100 and ticks at 80, 100 and 120 ms, the second places the object
        // and the third does not, as 100 < 100 fails.
        if (previousMs < delay && delay <= currentMs)
            Host<TerrainEffectRunHost>::Get().PlaceSpawnObject(terrain, *this, i, now);
    }
}

void TerrainEffect::Register(const SharedPointer<TerrainEffect>& effect, const SpaceLocationKey& ownerLocation,
                             uint64_t ownerId, const VECTOR2<int64_t>& chunkKey, uint64_t instanceId) {
    LOCK guard(g_effectsMutex);
    if (!effect || effect->id == kUnregisteredId)
        return;
    // emplace leaves an effect already registered under this id in place.
    g_effectsById.emplace(effect->id, effect);
    g_effectsByChunk[ChunkPlace{instanceId, chunkKey, ownerId, ownerLocation}].emplace(effect->id, effect);
}

// The flag is set before the id goes, so whoever finds the effect gone from Find can already see
// it as ended. The chunk's map keeps its reference until UnregisterEffect or TakeChunkEffects
// drops it.
void TerrainEffect::MarkEnded(TerrainEffect& effect) {
    effect.ended.store(1);
    LOCK guard(g_effectsMutex);
    g_effectsById.erase(effect.id);
}

// Returns a strong reference taken under the lock, so the effect stays alive for the caller even
// if it is unregistered right after. Unknown and ended ids give an empty pointer.
SharedPointer<TerrainEffect> TerrainEffect::Find(uint64_t id) {
    LOCK guard(g_effectsMutex);
    auto it = g_effectsById.find(id);
    return it == g_effectsById.end() ? SharedPointer<TerrainEffect>() : it->second;
}

std::map<uint64_t, SharedPointer<TerrainEffect>> Terrain::TakeChunkEffects(const SpaceLocationKey& ownerLocation,
                                                                           uint64_t ownerId, const ChunkKey_t& key,
                                                                           uint64_t instanceId) {
    LOCK guard(g_effectsMutex);
    auto it = g_effectsByChunk.find(ChunkPlace{instanceId, key, ownerId, ownerLocation});
    if (it == g_effectsByChunk.end())
        return {};
    EffectMap taken = std::move(it->second);
    // Moving the map out leaves its entry behind, so the entry is erased as well. A second call
    // for the same place returns an empty map, while Find still knows the effects by id.
    g_effectsByChunk.erase(it);
    return taken;
}

void Terrain::UnregisterEffect(uint64_t id, const SpaceLocationKey& ownerLocation, uint64_t ownerId,
                               const ChunkKey_t& key, uint64_t instanceId) {
    LOCK guard(g_effectsMutex);
    // The id is dropped even if no effects are registered at the given place.
    g_effectsById.erase(id);
    auto it = g_effectsByChunk.find(ChunkPlace{instanceId, key, ownerId, ownerLocation});
    if (it == g_effectsByChunk.end())
        return;
    it->second.erase(id);
    // A place whose last effect has gone is removed, so the outer map does not gather empty
    // entries.
    if (it->second.empty())
        g_effectsByChunk.erase(it);
}

// The base constructor receives only the tagged id. The other inherited fields are assigned in the
// body, as a derived class cannot name them in its initializer list. The rules' radius is
// therefore computed from the parameter extents_, because `size` is not yet set at that point.
TerrainEffectAttack::TerrainEffectAttack(uint64_t id_, const VECTOR3<double>& position_, const VECTOR3<double>& extents_,
                                         const VECTOR3<double>& innerExtents_, const VECTOR3<double>& direction_,
                                         const PhaseSet_t& phases_, WeakPointer<CharacterBase> owner_,
                                         TIME startTime_, uint64_t instanceId_, double angle_, double minRadius_,
                                         bool lineOfSight_, bool cylindrical_, const AbilityDamageAmount_t& hints_)
    : TerrainEffect(id_ + kIdTag),
      innerExtents(innerExtents_),
      angle(angle_),
      minRadius(minRadius_),
      lineOfSight(lineOfSight_),
      cylindrical(cylindrical_),
      hints(hints_),
      rules(MakePositioningRules(hints_, std::max(extents_.x, extents_.z) / 2)) {
    phases = phases_;
    position = position_;
    size = extents_;
    direction = direction_;
    owner = std::move(owner_);
    start = startTime_;
    instanceId = instanceId_;
}

uint64_t TerrainEffect::NewPlacedId() {
    static std::atomic<uint64_t> next{1};
    // Clears the top two bits and sets the highest, so placed ids lie from 2^63 up to below 2^63 +
    // 2^62. The first call returns 2^63 + 1. The atomic counter gives concurrent callers different
    // ids.
    return (next.fetch_add(1) & ~(uint64_t(3) << 62)) | (uint64_t(1) << 63);
}
