#pragma once
// Moving boxes through the block world of a terrain, stepping them over low obstacles, testing
// spawn points and sweeping rays through terrain cells. Everything that walks, falls, swims or
// drives on a terrain moves through Physics::Move once per movement step. The functions run on
// the caller's thread, take no lock of their own (the terrain reads take its chunk locks) and
// keep nothing between calls: the caller owns what a mover carries from step to step (Carried_t).
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "physics/BlockShapes.h"
#include "physics/ContactState.h"
#include "physics/Collision.h"
#include "core/FunctionRef.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class Player_t;

namespace Physics {

/// Medium (ground-type index) -> (acceleration, target speed).
using MediumRule_t = FunctionRef<std::pair<double, double>(uint64_t medium)>;

/// Appends the collision entries of one cell: (terrain, cell, block, model or null, player, time, list).
/// Move never asks it about a cell of empty space (IsEmptySpace) without a model: such a cell
/// holds nothing to collide with.
template <class Entry>
using CellShapes_t = FunctionRef<void(const Terrain*, const TerrainRecords::Cell_t&, const TerrainRecords::BlockDataType&,
                                      const TerrainRecords::ModelInfo_t*, const SharedPointer<Player_t>&, TIME,
                                      std::vector<Entry>&)>;

/// Largest step length (|intent| plus |velocity| times the time step, world units) one call
/// accepts; longer steps are refused like non-finite ones.
inline constexpr double kMaxStepLength = 64.0;
/// The medium rule's answers are clamped to [0, these] (a NaN counts as 0).
inline constexpr double kMaxAcceleration = 65536.0; // units per second squared
inline constexpr double kMaxSpeed = 1024.0;         // units per second
/// Largest |coordinate| of a body the collision code accepts, so that every cell index it forms
/// stays far inside 64 bits.
inline constexpr double kMaxCoordinate = 1099511627776.0; // 2^40

/// Whether every coordinate of `v` lies within kMaxCoordinate of 0 (not-a-number never does).
inline bool InRange(const VECTOR3<double>& v) {
    return std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate && std::fabs(v.z) <= kMaxCoordinate;
}

/// Where a step happens: the terrain, how its cells become collision entries and the view of it
/// the mover has (whose quest and model views, at which time, in which phases and instance).
/// Borrows everything it names for the one call it is handed to.
template <class Entry>
struct Surroundings_t {
    Terrain* terrain;
    CellShapes_t<Entry> shapes;            ///< appends the collision entries of one cell
    const SharedPointer<Player_t>& player; ///< whose view of models; may be null
    TIME time;
    const TerrainRecords::PhaseSet_t& phases;
    uint64_t instanceId;
};

/// The moving box and the probe box that tells whether it swims.
struct Body_t {
    CollisionAABB box; ///< centre and half-extents at the start of the step
    VECTOR3<double> probeHalfExtents;
    VECTOR3<double> probeOffset; ///< of the probe's centre from the box's centre
};

/// The motion asked for in one step.
struct Motion_t {
    VECTOR3<double> intent;              ///< the displacement the mover asks for in this step
    double timeStep;                     ///< seconds
    MediumRule_t mediumRule;             ///< acceleration and target speed of the mover per medium
    double gravity;                      ///< units per second squared, negative downward; 0 when flying
    double terminalSpeed = -1.0;         ///< the speed falls are pulled toward; < 0: no such pull
    VECTOR3<double> referenceVelocity{}; ///< of what the mover rides on; steering is relative to it
};

/// How a step treats the terrain and its edges. The defaults: a walker that may fall off ledges,
/// collides with the whole terrain and has chunks loaded on the way.
struct Options_t {
    bool keepOnLedges = false;  ///< a walker on ground stays on its support
    bool flying = false;        ///< no gravity in the step, ladders and breathable air are ignored
    bool ignoreTerrain = false; ///< collide only with what lies below height 0 (the floor of the world)
    bool loadChunks = true;     ///< load the chunks the step reaches (else they count as solid)
};

/// What a mover carries from one step to the next; Move reads and updates it. The owner keeps one
/// per moving object.
struct Carried_t {
    VECTOR3<double> velocity{}; ///< units per second, steered toward the intent
    double verticalSpeed = 0;   ///< the speed of a fall, carried apart from the velocity
    double impactSpeed = 0;     ///< raised to the largest vertical speed lost in a contact
    uint64_t medium = 0;        ///< the ground-type index at the end of the step
    State_t contact;
    /// The player form gathers here the quest maps of the models stood on (null: not gathered).
    QuestContacts_t* questContacts = nullptr;
};

/// Moves the body's box through the terrain for one time step and returns its new centre
/// (callers pass it through Terrain::WrapPosition). Steers `carried.velocity` toward the intent
/// with the medium's acceleration and target speed, carries falls in `carried.verticalSpeed`,
/// swims in liquids, climbs ladders, steps over obstacles up to 0.59375 high and, with
/// `keepOnLedges`, keeps a walker on its support. Updates `carried.contact`, raises
/// `carried.impactSpeed` to the largest vertical speed lost in a contact, and sets
/// `carried.medium` to the ground-type index at the end. Cells whose chunk is not available count
/// as solid.
/// Refused (the box's own centre is returned and nothing is changed) when any position,
/// extent, intent, velocity, speed, gravity or time step is not finite, when a coordinate lies
/// beyond kMaxCoordinate, when the time step is negative, or when the step is longer than
/// kMaxStepLength. The medium rule's acceleration and target speed are clamped to
/// [0, kMaxAcceleration] and [0, kMaxSpeed].
template <class Entry>
VECTOR3<double> Move(const Surroundings_t<Entry>& surroundings, const Body_t& body, const Motion_t& motion,
                     Carried_t& carried, const Options_t& options = {});

/// Lifts `box` (the mover's working body) in raises of 1/32, at most `raiseCount` of them, until
/// `displacement` is free, moves it and settles it in steps of 1/1024 (at most 608) onto what
/// lies below, setting `medium` to the medium of the entry it settles on. When the move stays
/// blocked it returns the box's own centre and sets `blockedAxes` (-1, 0, +1 per axis) to the
/// sides on which the box was clear of the blocking entry before the move. Reads only `solids`,
/// in order.
template <class Entry>
VECTOR3<double> StepUp(const CollisionAABB& box, const VECTOR3<double>& displacement,
                       std::span<const Entry* const> solids, uint64_t& medium, uint32_t raiseCount,
                       VECTOR3<double>& blockedAxes);

/// The held chunk lock of a sweep: the lock of one chunk and that chunk's key. The caller owns it
/// and releases `lock` after the sweep.
struct ChunkLockHolder_t {
    TerrainRecords::LockSlot_t lock;
    TerrainRecords::ChunkKey_t key{};
};

/// Appends the bare boxes of one cell (CollectBlockBoxes or a caller's own rule).
using CellBoxes_t = FunctionRef<void(const Terrain*, const TerrainRecords::Cell_t&, const TerrainRecords::BlockDataType&,
                                     const TerrainRecords::ModelInfo_t*, const SharedPointer<Player_t>&, TIME,
                                     std::vector<CollisionAABB>&)>;

/// Casts the ray segment [tMin, tMax] through the terrain's cells and returns the parameter of
/// the nearest box hit, tMax when nothing is hit and 0 when that is not above 0. The nearest hit
/// writes `hitCell` (unwrapped), `hitFace` (1 x, 2 y, 4 z) and `hitBlock`; callers preset them.
/// Cells whose chunk is not loaded are transparent. With `holdChunkLocks` consecutive cells of a
/// chunk are read under the block lock kept in `lockHolder`, which still holds the last chunk's
/// lock afterwards. A ray whose origin or direction is not finite, or whose range is not finite,
/// hits nothing (tMax, or 0 when tMax is not finite).
double SweepThroughTerrain(Terrain& terrain, const CollisionRay<double>& ray, double tMin, double tMax,
                           CellBoxes_t blockCallback, TerrainRecords::Cell_t& hitCell, uint8_t& hitFace,
                           TerrainRecords::BlockDataType& hitBlock, const SharedPointer<Player_t>& player, TIME time,
                           const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId, bool holdChunkLocks,
                           ChunkLockHolder_t* lockHolder);
/// Whether the straight way from `from` to `to` (across the terrain's seam) meets no block box
/// (as `player` sees the blocks; may be empty); a way of no length is clear.
bool IsWayClear(Terrain& terrain, const VECTOR3<double>& from, const VECTOR3<double>& to,
                const SharedPointer<Player_t>& player, TIME time, const TerrainRecords::PhaseSet_t& phases,
                uint64_t instanceId);

/// Whether `body` fits at its place without moving anything: `blocked` when a solid shape
/// overlaps it (cells of unavailable chunks count as solid; chunks are loaded on the way),
/// else `onGround` when one lies within 0.0625 below it and `inLiquid` when the probe box
/// (half-extents, offset from the body's centre) overlaps a liquid. Breathable air, liquids and
/// named model boxes never block. A body with a non-finite or out-of-range centre or extent is
/// answered as blocked.
State_t TestSpawnPoint(Terrain& terrain, const CollisionAABB& body, const VECTOR3<double>& probeHalfExtents,
                       const VECTOR3<double>& probeOffset, const SharedPointer<Player_t>& player, TIME time,
                       const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId);

extern template VECTOR3<double> Move<CollisionEntry>(const Surroundings_t<CollisionEntry>&, const Body_t&,
                                                     const Motion_t&, Carried_t&, const Options_t&);
extern template VECTOR3<double> Move<PlayerCollisionEntry>(const Surroundings_t<PlayerCollisionEntry>&, const Body_t&,
                                                           const Motion_t&, Carried_t&, const Options_t&);
extern template VECTOR3<double> StepUp<CollisionEntry>(const CollisionAABB&, const VECTOR3<double>&,
                                                       std::span<const CollisionEntry* const>, uint64_t&, uint32_t,
                                                       VECTOR3<double>&);
extern template VECTOR3<double> StepUp<PlayerCollisionEntry>(const CollisionAABB&, const VECTOR3<double>&,
                                                             std::span<const PlayerCollisionEntry* const>,
                                                             uint64_t&, uint32_t, VECTOR3<double>&);

} // namespace Physics
