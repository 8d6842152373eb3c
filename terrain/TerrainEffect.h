#pragma once
// Terrain effects (damage zones, wind, portals) and the process-wide registry that keeps them
// by id and by the chunk they were added to, so that an effect outlives the unloading of its
// chunk and is added again when the chunk is loaded.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <span>
#include <array>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/PhaseSet.h"
#include "core/Vector.h"
#include "rules/AbilityDamageAmount.h"
#include "terrain/TerrainEffectType.h"

class CharacterBase;
class Player_t;
class Terrain;

class TerrainEffectType;
struct PositioningRules_t;

/// An area effect in one terrain and one terrain instance: a box with a position, size and
/// direction, a type, an owner, a start time and its kind's per-effect storage. Held by
/// SharedPointer. The mutable state (storage, zones, lastTick, removed) sits under GetMutex();
/// the finished flag is also written atomically. The type is read-only and read without a lock.
class TerrainEffect {
public:
    /// The id of an effect that is never registered; in a chunk, of one that is going away.
    static constexpr uint64_t kUnregisteredId = 0xFFFFFFFFFFFFFFFE;
    /// The keys under which a chunk copy keeps effects that are never registered: they all carry
    /// kUnregisteredId, so each takes the next free key counted down from it. No registered
    /// effect's id lies in this range, and the effects under these keys are not announced.
    static constexpr uint64_t kUnregisteredKeyCount = uint64_t(1) << 20;
    static constexpr bool IsUnregisteredKey(uint64_t key) {
        return key <= kUnregisteredId && key > kUnregisteredId - kUnregisteredKeyCount;
    }
    /// A moving damage zone advances in steps of 50 ms (in ticks of 100 ns).
    static constexpr int64_t kZoneStepTicks = 500000;
    /// The positions a zone keeps: 64 steps, 3.2 s.
    static constexpr uint64_t kZoneRingSize = 64;

    /// A cell and three values the creator gives per model; sent with the effect's information.
    struct ModelRecord_t {
        VECTOR3<int64_t> cell{0, 0, 0};
        std::array<uint32_t, 3> values{};
    };
    /// Where a moving damage zone starts and whom it follows.
    struct ZoneSeed_t {
        WeakPointer<CharacterBase> character;
        VECTOR3<double> position{0, 0, 0};
    };
    /// One moving damage zone: its ring of the newest positions, one per 50-ms step.
    struct ZoneState_t {
        int64_t lastStep = 0; // ticks after the start
        WeakPointer<CharacterBase> followed;
        std::array<VECTOR3<double>, kZoneRingSize> ring{};
        uint64_t first = 0;
        uint64_t count = 1;
        /// The position of step `s` when the ring still holds it.
        const VECTOR3<double>& Newest() const { return ring[(first + count - 1) % kZoneRingSize]; }
        void Append(const VECTOR3<double>& position);
    };

    /// How an area test may touch the chunks it reads (the line-of-sight test of an attack).
    class LockChunks_t {
    public:
        virtual ~LockChunks_t() = default;
        virtual bool LocksChunks() const = 0;
        virtual bool AcceptsPosition(const Terrain& terrain, double x, double z) const = 0;
    };
    class LockChunksAlways_t final : public LockChunks_t {
    public:
        bool LocksChunks() const override { return true; }
        bool AcceptsPosition(const Terrain&, double, double) const override { return true; }
    };
    /// Accepts only positions within 40 units of a centre; none when the centre is not a number.
    class LockChunksNever_t final : public LockChunks_t {
    public:
        LockChunksNever_t(double x, double z) : centreX(x), centreZ(z) {}
        bool LocksChunks() const override { return false; }
        bool AcceptsPosition(const Terrain& terrain, double x, double z) const override;
        double centreX, centreZ;
    };

    /// A bare effect with an id alone: no type, at the origin, acts on nothing.
    explicit TerrainEffect(uint64_t id) : id(id) {}
    /// A placed effect of `type`; calls the type's storage factory when it has one. One zone
    /// state per seed.
    TerrainEffect(uint64_t id, SharedPointer<const TerrainEffectType> type, const VECTOR3<double>& position,
                  const VECTOR3<double>& size, const VECTOR3<double>& direction, const PhaseSet_t& phases,
                  WeakPointer<CharacterBase> owner, TIME start, uint64_t instanceId,
                  const std::vector<ZoneSeed_t>& zoneSeeds, std::vector<ModelRecord_t> models);
    virtual ~TerrainEffect();

    /// Adds the effect to the registry under its id and its chunk place; an entry already there
    /// stays. Nothing for an empty pointer or the unregistered id.
    static void Register(const SharedPointer<TerrainEffect>& effect, const SpaceLocationKey& ownerLocation,
                         uint64_t ownerId, const VECTOR2<int64_t>& chunkKey, uint64_t instanceId);
    /// Sets the ended flag and forgets the effect by id; its chunk place keeps it until that is
    /// taken or the effect is unregistered.
    static void MarkEnded(TerrainEffect& effect);
    /// The registered effect of an id, or empty.
    static SharedPointer<TerrainEffect> Find(uint64_t id);
    /// A new id for an effect placed while the server runs (by a hit, a script, an NPC's ability
    /// or an encounter's conditional terrain): top bits 10, never given twice in the process, so
    /// effects of different sources never meet under one id in a chunk or in the registry.
    static uint64_t NewPlacedId();

    // --- area tests (no lock needed: they read what never changes, and the zones under GetMutex) ---
    /// Whether a character at `position` with half extents `extents` touches the box widened by
    /// `margin` (strictly), and, for the type, its round limit and its sector.
    virtual bool ContainsPosition(const Terrain& terrain, const VECTOR3<double>& position,
                                  const VECTOR3<double>& extents, const LockChunks_t& policy, double margin) const;
    /// The same with every chunk lockable.
    virtual bool ContainsPosition(const Terrain& terrain, const VECTOR3<double>& position,
                                  const VECTOR3<double>& extents, double margin) const;
    /// ContainsPosition and, for a type with moving damage zones, whether a zone position of the
    /// steps between `previous` and `current` (after the start) lies within the zone's radius.
    /// Takes GetMutex() shared for the zones.
    virtual bool IsInArea(const Terrain& terrain, const VECTOR3<double>& position, const VECTOR3<double>& extents,
                          TIME previous, TIME current, double margin) const;
    /// The type's positioning rules; null without a type.
    virtual const PositioningRules_t* GetPositioningRules() const;

    // --- run time ---
    /// Advances the zones to `elapsed` after the start: one position per 50-ms step, each
    /// following its character; the newest positions go to the players who see the effect
    /// (type 97). A span longer than the ring is skipped to its last 64 steps. Takes GetMutex().
    void UpdateMovingDamageZones(Terrain& terrain, TIME elapsed);
    /// The NPC tick's per-effect work: the zones, then the spawn objects that fell due since the
    /// previous tick. Takes GetMutex().
    void DoTick(Terrain& terrain, TIME now);
    /// Sets the finished flag; returns its previous value.
    bool Finish() { return ended.exchange(1) != 0; }
    bool IsFinished() const { return ended.load() != 0; }
    /// The type exists and is "Timed".
    bool IsTimed() const;

    /// Copies of the zones' newest positions (the effect's position for an empty ring).
    std::vector<VECTOR3<double>> GetZonePositions() const;

    const uint64_t id;
    /// The finished flag.
    std::atomic<uint8_t> ended{0};
    /// The phases the effect is in; set before it is added to a chunk.
    PhaseSet_t phases;

    SharedPointer<const TerrainEffectType> type;
    uint64_t instanceId = ~uint64_t(0);
    WeakPointer<CharacterBase> owner;
    TIME start{};
    uint64_t reference = ~uint64_t(0);
    SharedPointer<TerrainEffectType::Storage_t> storage;
    std::vector<ModelRecord_t> models;
    VECTOR3<double> position{0, 0, 0};
    VECTOR3<double> size{0, 0, 0};
    VECTOR3<double> direction{0, 0, 0};
    /// The terrain has announced the removal. Under GetMutex().
    bool removed = false;
    /// The previous DoTick. Under GetMutex().
    TIME lastTick{};
    /// Under GetMutex().
    std::vector<ZoneState_t> zones;
    /// The script handler failed once for this effect: it is not called again. Atomic.
    std::atomic<bool> scriptFailed{false};

    // --- what a chunk reads of an effect it holds and shows ---
    /// Where the effect stands, in world units; it belongs to the chunk of (x, z).
    virtual VECTOR3<double> GetPosition() const { return position; }
    /// Whether the effect has run out at `now`: finished and announced as removed, or past its
    /// type's duration by its last tick or by 1000 ms more since its start. A bare effect runs
    /// out once finished. The caller holds GetMutex().
    virtual bool IsExpired(TIME now) const;
    /// Sends each of `players` that still exists the effect's information packet (type 94) as
    /// of `now`, one packet built for them all, on send queue `queue`. Nothing without a type.
    virtual void SendInfo(std::span<const WeakPointer<Player_t>> players, TIME now, int queue) const;
    /// A timed type asks the client to acknowledge the effect once shown: a viewer remembers it.
    virtual bool AsksForAcknowledgement() const { return IsTimed(); }
    /// A timed type is tracked by every player shown it.
    virtual bool IsTrackedByPlayers() const { return IsTimed(); }
    /// What a viewer's record of the shown effect keeps of the effect's handler: the type id.
    virtual uint64_t GetHandlerData() const;
    // --- what a moving player's step asks of an effect whose area holds the player ---
    /// A timed type acts on a moving player only while the player's contact record with it is
    /// stale (the record's contact ended or is 100 ms old); otherwise it acts at every step.
    virtual bool ActsOnContactOnly() const { return IsTimed(); }
    /// Acts on `player` on `terrain` for one step's span of exposure, from `from` to `to`
    /// (TerrainEffectRunHost::ApplyToPlayer). The caller holds the player's lock in `playerLock`;
    /// the effect may let it go while it acts and holds it again when it returns.
    virtual void ApplyToMovingPlayer(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player,
                                     TIME from, TIME to, Lockable& playerLock);
    /// The effect's lock: one of 128 stripes, chosen by the low seven bits of its id.
    SharedMutex& GetMutex() const;
};

/// The horizontal distance from `p` to the segment from `a` to `b` (x and z as the two axes).
double DistanceToSegment2D(double ax, double az, double bx, double bz, double px, double pz);

/// What an effect needs of the characters, the players and the packets above the terrain.
/// game/instances/ installs it; tests install a fake with ScopedHost. Safe for concurrent calls.
class TerrainEffectRunHost {
public:
    virtual ~TerrainEffectRunHost() = default;
    /// The followed character's position read under its lock; none when it is gone.
    virtual std::optional<VECTOR3<double>> GetCharacterPosition(const WeakPointer<CharacterBase>& character) = 0;
    /// Sends the zone `zone`'s newest positions (oldest first), the first one `firstMs` after the
    /// start, to the players who see the effect's chunk in its instance (type 97). No effect lock
    /// is held.
    virtual void SendMovingDamage(Terrain& terrain, const TerrainEffect& effect, uint64_t zone, uint64_t firstMs,
                                  std::span<const VECTOR3<double>> positions) = 0;
    /// Sends the effect's information (type 94) as of `now` to each player still there.
    virtual void SendInfo(const TerrainEffect& effect, std::span<const WeakPointer<Player_t>> players, TIME now,
                          int queue) = 0;
    /// TerrainEffect::ApplyToCharacter for a moving player (previous `from`, current `to`).
    virtual void ApplyToPlayer(TerrainEffect& effect, const SharedPointer<Terrain>& terrain,
                               const SharedPointer<Player_t>& player, TIME from, TIME to, Lockable& playerLock) = 0;
    /// Places the spawn object `index` of the effect's type, which fell due at `now`.
    virtual void PlaceSpawnObject(Terrain& terrain, TerrainEffect& effect, size_t index, TIME now) = 0;
    /// Whether a line from the attack's centre reaches a box at `at` (half extents `extents`)
    /// past the terrain's blocks, seen from the attack's owner in its phases; the owner is locked
    /// briefly. A host that knows no blocks lets every line through.
    virtual bool AttackSees(const SharedPointer<Terrain>&, const TerrainEffect& /*attack*/,
                            const VECTOR3<double>& /*at*/, const VECTOR3<double>& /*extents*/, bool /*lockChunks*/) {
        return true;
    }
};

// --- the area of an ability attack ---------------------------------------------------------------

/// The area an area damage entry or a buff leaves in a terrain, with the rules NPCs follow near
/// it. The base keeps its centre, size, facing, owner, start and instance; the owner is held
/// weakly: the owner keeps the effects it created, and a strong handle back would keep both
/// alive. Read-only once built.
class TerrainEffectAttack : public TerrainEffect {
public:
    /// The tag in the top bits of an attack's id (added to the given id).
    static constexpr uint64_t kIdTag = 0xC000000000000000;

    TerrainEffectAttack(uint64_t id, const VECTOR3<double>& position, const VECTOR3<double>& extents,
                        const VECTOR3<double>& innerExtents, const VECTOR3<double>& direction,
                        const PhaseSet_t& phases, WeakPointer<CharacterBase> owner, TIME startTime,
                        uint64_t instanceId, double angle, double minRadius, bool lineOfSight, bool cylindrical,
                        const AbilityDamageAmount_t& hints);

    using TerrainEffect::ContainsPosition;
    /// The attack's area: the box (of the inner size when `inner`), then the distance from the
    /// centre within the reach and beyond the inner radius, the cone, and a line from the centre
    /// when the attack needs one (TerrainEffectRunHost::AttackSees; the owner is locked briefly,
    /// so the caller holds no character lock).
    bool ContainsPosition(const Terrain& terrain, const VECTOR3<double>& position, const VECTOR3<double>& extents,
                          const LockChunks_t& policy, double margin, bool inner) const;
    bool ContainsPosition(const Terrain& terrain, const VECTOR3<double>& position, const VECTOR3<double>& extents,
                          const LockChunks_t& policy, double margin) const override {
        return ContainsPosition(terrain, position, extents, policy, margin, false);
    }
    /// The rules made from the hints; never null.
    const PositioningRules_t* GetPositioningRules() const override { return rules.get(); }

    // The full box is the base's size and the start the base's start.
    VECTOR3<double> innerExtents; // the box of the inner area
    double angle;                 // cone angle; 0 for a full circle
    double minRadius;             // inner radius of a ring; -1 for none
    bool lineOfSight;             // positions count only when a line from the centre reaches them
    bool cylindrical;             // distances in the horizontal plane
    AbilityDamageAmount_t hints;
    std::shared_ptr<const PositioningRules_t> rules;
};
