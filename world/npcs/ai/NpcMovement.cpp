// How an NPC moves: the movement step of an NPC out of combat (its behaviour's decision, its
// path requests and waypoints), the physical move that runs after every NPC of the tick has
// decided, and the small tests the tick moves by.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <type_traits>

#include "core/Mutex.h"
#include "core/Random.h"
#include "core/Host.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/MovementPackets.h"
#include "terrain/CellClaims.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "world/players/PlayerHandle.h"
#include "items/BlockTables.h"
#include "physics/BlockShapes.h"
#include "rules/Ability.h"
#include "rules/AbilityDamage.h"
#include "terrain/NpcChunkMoves.h"
#include "terrain/TerrainChunk.h"
#include "world/characters/DamageRulesHost.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/ai/NpcPathRequests.h"

namespace {

// One step of 50 ms in the three forms the code needs: seconds for the physics, steps per second
// to turn a step's displacement into a velocity, milliseconds for the countdowns. They have to
// change together.
constexpr double kStepSeconds = 0.05;
constexpr double kStepsPerSecond = 20.0;
constexpr int32_t kStepMs = 50;
constexpr int32_t kPathWaitMs = 200;
// A filed search sets the credit to 0 and each step adds 50, while the next search needs more than
// 500. The earliest next request therefore comes 11 steps later, at 550, which is 0.55 s.
constexpr int32_t kPathCreditPerStep = 50;
constexpr int32_t kPathCreditNeeded = 500;
// An NPC that never asks for a path keeps earning credit; the count stops here instead of
// overflowing a 32-bit count after about two weeks.
constexpr int32_t kPathCreditCap = 1000000000;
constexpr double kFlyerGoalLift = 1.5;
constexpr int16_t kFlyerHoverHeight = 48;
constexpr uint64_t kMovementStopCount = 5;
constexpr double kWaypointReached = 0.02;
constexpr double kWaypointClose = 0.005; // passed even by an NPC that must stand exactly there
constexpr int32_t kFearTurnMs = 2000;
constexpr double kFearStep = 0.15; // 3 units per second
constexpr double kEmbeddedLift = 0.0625;
constexpr double kEmbeddedSettle = 0.03125;
constexpr double kFlyerAcceleration = 10.0;
constexpr double kWalkerFall = -10.0;
// With 50 ms steps, a moving NPC whose state doesn't otherwise change is sent again every 250 ms.
constexpr uint32_t kRefreshEveryTicks = 5;
constexpr uint16_t kMoveFlagGravity = 0x01, kMoveFlagAlways = 0x02, kMoveFlagOnGround = 0x08,
                   kMoveFlagOnLadder = 0x10, kMoveFlagEmbedded = 0x20;
constexpr double kDefaultApproachRange = 2.5;
// Every medium falls back to acceleration 40 at the wanted speed.
const std::vector<MovementMedium> kNoMedia;
constexpr uint32_t kResetDamageKind = 70;
constexpr uint16_t kResetMoveFlags = 0x402;
constexpr int kResetHealthQueue = 2;

VECTOR3<double> Widen(const VECTOR3<float>& v) { return {v.x, v.y, v.z}; }
VECTOR3<float> Narrow(const VECTOR3<double>& v) { return {float(v.x), float(v.y), float(v.z)}; }
bool IsZero(const VECTOR3<double>& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// The displacement of one step of `step` units along `v` (zero when `v` is).
VECTOR3<double> StepAlong(const VECTOR3<double>& v, double length, double step) {
    return length > 0 ? v * (step / length) : VECTOR3<double>{0, 0, 0};
}

} // namespace

// The physical move of one NPC for one tick, copied from the NPC under its lock by ScheduleMove.
// The NPC keeps one (NPC_t::MoveKept) and refills it every tick; it names the NPC only by
// address and holds the terrain weakly, so that it never keeps its own NPC alive, nor the
// terrain whose chunk keeps the NPC.
struct NpcMove_t {
    NPC_t* npc = nullptr;
    WeakPointer<Terrain> terrain;
    // The chunk the NPC stood in when the move was planned. ExecuteMove compares it with the chunk
    // of the new position to see whether the NPC has to be handed over.
    TerrainRecords::ChunkKey_t oldChunk{-1, -1};
    // The position is at the bottom centre of the body and the extents are half sizes, so
    // boxOffset leads from the position up to the centre of the collision box. `velocity` is what
    // the NPC wants in this step; `velocityState` is what it carried over from the last one.
    VECTOR3<double> startPosition, boxOffset, extents, displacement, velocity, facingTarget, velocityState,
        fixedFacing;
    bool flies = false, noGravity = false, facingFixed = false, hasTarget = false, wasMoving = false,
         forceSend = false;
    double verticalTravel = 0, speed = 0, acceleration = 0;
    float horizontalSpeed = 0;
    Physics::State_t state;
    std::shared_ptr<const std::vector<MovementMedium>> media;
    TIME now;
    PhaseSet_t phases;
    uint64_t instanceId = NPC_t::kNone;
    // Held by a counted pointer, because ExecuteMove asks the behaviour for the facing without the
    // NPC's lock.
    SharedPointer<AI_Base> ai;
    VECTOR3<float> previousFacing, spawnFacing, velocityF;
    // The state before the move in the packet's own precision. ExecuteMove changes the carried
    // state, so the packet needs these separate copies.
    float verticalTravelF = 0, horizontalSpeedF = 0;
    uint32_t tickCount = 0;
};

namespace {

// What one position element of an NPC says: where it starts, how it faces and moves, and the
// movement state it carried into the move.
struct NpcPositionShown_t {
    uint64_t npcId = 0;
    VECTOR3<double> position;
    VECTOR3<float> facing, velocity;
    float speed = 0;
    uint16_t flags = 0;
    uint32_t tickCount = 0;
    VECTOR3<float> carriedVelocity;
    float verticalTravel = 0, horizontalSpeed = 0;
};

SharedPointer<NetworkPacketCharacterPositionEx> MakePositionPacket(const Terrain& terrain, uint64_t instanceId,
                                                                   const NpcPositionShown_t& shown) {
    SharedPointer<NetworkPacketCharacterPositionEx> packet(new NetworkPacketCharacterPositionEx(
        SharedPointer<NetworkPeer>(), TerrainGeometry::LocationOf(terrain).x, TerrainGeometry::LocationOf(terrain).y, instanceId, 1));
    NetworkPacketCharacterPositionEx::Element_t& e = packet->element;
    e.characterId = shown.npcId;
    e.position = shown.position;
    e.rotation = shown.facing;
    CharacterBase::SetMoveDirection(*packet, shown.velocity, shown.speed, shown.flags);
    e.positionSequence = shown.tickCount;
    e.movementDelta = shown.carriedVelocity;
    e.movementValue1 = shown.verticalTravel;
    e.movementValue2 = shown.horizontalSpeed;
    packet->AddElement();
    return packet;
}

// The packet describes the step from its start: the start position, the wanted velocity and the
// state carried in. From the result of the move it takes only the facing and the contact flags.
SharedPointer<NetworkPacketCharacterPositionEx> MakeMovePacket(const NpcMove_t& m, const Terrain& terrain,
                                                               uint64_t npcId, const VECTOR3<float>& facing,
                                                               const Physics::State_t& after) {
    const uint16_t flags = uint16_t((m.noGravity ? 0 : kMoveFlagGravity) | kMoveFlagAlways |
                                    (after.onGround ? kMoveFlagOnGround : 0) | (after.inLiquid ? kMoveFlagOnLadder : 0) |
                                    (after.blocked ? kMoveFlagEmbedded : 0));
    return MakePositionPacket(terrain, m.instanceId,
                              {npcId, m.startPosition, facing, Narrow(m.velocity), float(m.speed), flags, m.tickCount,
                               m.velocityF, m.verticalTravelF, m.horizontalSpeedF});
}

// Runs after every NPC of the tick has decided, without any lock of the tick. `chunkNpc` is the
// moved NPC, which the tick's entry holds.
void ExecuteMove(NpcMove_t& m, const SharedPointer<ChunkNpc>& chunkNpc) {
    // The move holds the terrain weakly, so the terrain may be gone by the time the move runs. The
    // move is then dropped and the NPC's members stay as they were.
    const SharedPointer<Terrain> held = m.terrain.Lock();
    if (!held || !m.npc)
        return;
    Terrain& terrain = *held;
    NPC_t& n = *m.npc;
    // Goes into the physics with the state of the last step and comes back with the new one, which
    // is written to the NPC below.
    Physics::Carried_t carried;
    carried.velocity = m.velocityState;
    carried.verticalSpeed = m.verticalTravel;
    carried.contact = m.state;
    const SharedPointer<Player_t> noPlayer;
    // Called by the physics while it moves the body. It writes the acceleration into the move,
    // from where it goes back to the NPC for the next step's speed limit.
    auto rule = [&](uint64_t medium) {
        return NpcMovement::GetMediumSpeed(m.media ? *m.media : kNoMedia, medium, m.speed, m.flies, carried.contact, m.horizontalSpeed,
                                     m.acceleration);
    };
    const VECTOR3<double> moved = Physics::Move<CollisionEntry>(
        {.terrain = &terrain, .shapes = Physics::CollectBlockShapes, .player = noPlayer, .time = m.now,
         .phases = m.phases, .instanceId = m.instanceId},
        // The probe is half as tall as the body, so that an NPC wading through shallow liquid
        // keeps walking and only swims where the liquid reaches the middle of its body.
        {.box = {m.startPosition + m.boxOffset, m.extents},
         .probeHalfExtents = {m.extents.x, 0.5 * m.extents.y, m.extents.z},
         .probeOffset = {0, 0, 0}},
        {.intent = m.displacement, .timeStep = kStepSeconds, .mediumRule = rule,
         .gravity = m.noGravity ? 0.0 : -double(TerrainGeometry::GravityOf(terrain))},
        carried, {.flying = m.flies});
    // The physics works on the centre of the box. The offset is taken off again here to get back
    // to the position at the NPC's feet.
    VECTOR3<double> position = TerrainGeometry::WrapPosition(terrain, moved) - m.boxOffset;
    // A body that is still stuck is raised by 0.03125 here and by another 0.0625 when its next
    // move is planned, so that it climbs out over several steps.
    if (carried.contact.blocked)
        position.y += kEmbeddedSettle;
    const TerrainRecords::ChunkKey_t newChunk = TerrainGeometry::ChunkKeyOf(terrain, position.x, position.z);
    // A forced facing comes first, then the one the movement behaviour chooses. Without a
    // behaviour the NPC keeps the facing it had.
    const VECTOR3<float> facing =
        m.facingFixed ? Narrow(m.fixedFacing)
        : m.ai && m.ai->movement
            ? m.ai->movement->GetFacing(m.velocity, m.facingTarget, m.previousFacing, m.spawnFacing, m.hasTarget)
            : m.previousFacing;
    // Judged by the wanted velocity and not by the distance covered: an NPC that pushes against a
    // wall still counts as moving.
    const bool moving = !IsZero(m.velocity);
    const bool turned = !(facing == m.previousFacing);
    // Starting, stopping and turning on the spot are sent at once, while steady movement waits for
    // the refresh. An NPC that walks on through ticks 11 to 15 is sent at 15; if it stops at 12,
    // it is sent at 12. forceSend overrides all of this.
    const bool send = (m.tickCount % kRefreshEveryTicks == 0 && (moving || turned)) || moving != m.wasMoving ||
                      (!moving && turned) || m.forceSend;
    // Built only when someone may get it: the viewers on a send, those left behind on a change
    // of chunk.
    SharedPointer<NetworkPacket> packet;
    if (send || newChunk != m.oldChunk)
        packet = SharedPointer<NetworkPacket>(MakeMovePacket(m, terrain, n.ID, facing, carried.contact));
    {
        // The members first, so that the chunk hand-over claims the cell the NPC now stands in.
        LOCK own(n.GetMutex());
        // The lengths are squared, so the factor 0.25 stands for half the way. For a wanted step
        // of 0.2 the NPC has to get at least 0.1 further before its failed searches are forgotten;
        // an NPC that is merely pushing against something keeps its count.
        const double wanted = m.displacement.GetLengthSquared();
        if (wanted > 0 && TerrainGeometry::PositionDifference(terrain, n.Position, position).GetLengthSquared() >= 0.25 * wanted)
            n.movement.FailedPathSearches = 0;
        n.Position = position;
        n.movement.MovementState.facing = facing;
        n.movement.MovementState.velocity = Narrow(carried.velocity);
        n.movement.MovementState.horizontalSpeed = m.horizontalSpeed;
        n.movement.VerticalTravel = float(carried.verticalSpeed);
        n.movement.PhysicsState = carried.contact;
        n.movement.IsMoving = moving ? 1 : 0;
        n.movement.MediumAcceleration = m.acceleration;
    }
    // Runs after the block above has let the NPC's lock go, and also when the chunk stays the
    // same. The packet is empty when there is nothing to send and no change of chunk.
    MoveNPCToChunk(held, m.oldChunk, m.instanceId, newChunk, m.instanceId, chunkNpc, packet, send);
}

} // namespace

// Gives the table of how the NPC moves in each medium. Without buffs the table is kept on the NPC
// and reused; with buffs it is built anew on each call, since its contents may then depend on them
// and on the time.
std::shared_ptr<const std::vector<MovementMedium>> NpcMovement::GetMovementMediaOf(const SharedPointer<NPC_t>& self,
                                                                            TIME now) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    // Ground types are only ever added: a table as long as the registry is still complete.
    const bool plain = n.Buffs.empty();
    // The table's size is also the number of the next ground type. A kept table of 12 entries is
    // complete as long as there is no ground type 12; once that one exists, the table is rebuilt.
    if (plain && n.movement.MovementMediaKept && !GetGroundType(n.movement.MovementMediaKept->size()))
        return n.movement.MovementMediaKept;
    // A new table each time, and never a change to the old one: a move planned earlier may still
    // share it and reads it without the NPC's lock.
    auto table = std::make_shared<std::vector<MovementMedium>>();
    GetMovementMedia(*table, SharedPointer<Entity>(self), now);
    // A table made under buffs isn't kept, and the one kept before is let go, so that the first
    // call after the buffs end builds a plain one.
    n.movement.MovementMediaKept = plain ? table : nullptr;
    return table;
}

// Returns acceleration and speed for the medium the body touches, and also stores the acceleration
// in `acceleration`. A flyer off the ground ignores the medium: with a wanted speed of 4 it gets
// acceleration 10 and speed 4 anywhere. On the ground it follows the same rule as a walker.
std::pair<double, double> NpcMovement::GetMediumSpeed(const std::vector<MovementMedium>& media, uint64_t medium, double speed,
                                                bool flies, const Physics::State_t& state, float& horizontalSpeed,
                                                double& acceleration) {
    const std::pair<double, double> rule =
        ::GetMediumSpeed(media, medium, speed, horizontalSpeed, state.onGround || state.inLiquid);
    if (flies && !state.onGround) {
        acceleration = kFlyerAcceleration;
        return {kFlyerAcceleration, speed};
    }
    acceleration = rule.first;
    return rule;
}

// Copies everything the physical move needs while the NPC's lock is held and leaves the move in
// the entry's `finish`. The NPC doesn't change place here; ExecuteMove does that later, when the
// other NPCs have decided from the old positions.
void NpcMovement::ScheduleMove(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry, MoveRequest_t request, TIME now) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    // The record is allocated once and used again, so it still holds last tick's values. A field
    // added to NpcMove_t has to be set below on every call.
    if (!n.movement.MoveKept)
        n.movement.MoveKept = std::make_shared<NpcMove_t>();
    NpcMove_t* m = n.movement.MoveKept.get();
    m->state = n.movement.PhysicsState;
    // A walker on the ground or in the air can't choose its height; gravity and the physics decide
    // it. Only flyers and bodies in liquid keep the vertical part.
    if (!request.flies && !m->state.inLiquid)
        request.displacement.y = 0;
    m->npc = self.get();
    m->terrain = request.terrain;
    m->oldChunk = request.chunkKey;
    m->startPosition = n.Position;
    m->verticalTravel = n.movement.VerticalTravel;
    m->flies = request.flies;
    m->noGravity = request.flies;
    if (m->state.blocked) {
        // Stuck in a block: lifted a little and moved without gravity, so that it works its way out.
        m->verticalTravel = 0;
        m->state.blocked = false;
        m->startPosition.y += kEmbeddedLift;
        m->noGravity = true;
    }
    // A request to send the NPC whatever its movement. It is used up here, so it holds for one
    // move.
    m->forceSend = n.movement.Moved != 0;
    n.movement.Moved = 0;
    m->displacement = request.displacement;
    m->velocity = request.velocity;
    m->speed = request.velocity.GetLength();
    m->facingTarget = request.facingTarget;
    m->extents = n.Extents;
    m->boxOffset = {0, n.Extents.y, 0};
    m->velocityState = Widen(n.movement.MovementState.velocity);
    m->horizontalSpeed = n.movement.MovementState.horizontalSpeed;
    m->acceleration = n.movement.MediumAcceleration;
    m->velocityF = n.movement.MovementState.velocity;
    m->verticalTravelF = float(m->verticalTravel);
    m->horizontalSpeedF = n.movement.MovementState.horizontalSpeed;
    m->media = std::move(request.media);
    m->now = now;
    m->phases = n.GetPhases();
    m->instanceId = n.TerrainInstanceID;
    m->facingFixed = request.facingFixed;
    m->fixedFacing = n.movement.FacingOverride;
    m->ai = n.AI;
    m->previousFacing = n.movement.MovementState.facing;
    m->spawnFacing = n.movement.SpawnRotation;
    m->hasTarget = bool(n.Master);
    m->wasMoving = n.movement.IsMoving != 0;
    m->tickCount = n.life.AITickCount;
    // The entry's pointer is what keeps the NPC alive until the move has run. It is replaced only
    // when it names another object, which spares the usual tick a change of the reference count.
    if (entry.npc.get() != static_cast<ChunkNpc*>(self.get()))
        entry.npc = SharedPointer<ChunkNpc>(self);
    // The function owns nothing. Its first address points into the record the NPC keeps and its
    // second to the entry's pointer, which holds that NPC, so the entry must stay in place and
    // keep its pointer until `finish` has been called.
    auto move = [m, held = &entry.npc] { ExecuteMove(*m, *held); };
    // Two plain addresses: the function holds them in place, without an allocation.
    static_assert(std::is_trivially_copyable_v<decltype(move)> && sizeof(move) <= 2 * sizeof(void*));
    entry.finish = move;
}

// One movement step out of combat: let the behaviour decide if it is time, plan a straight step or
// one along the path, and schedule the move. The caller passes the lock in held and gets it back
// released on every way out, because the cell claim and the path job are dealt with after the
// release.
void NpcMovement::BehaviourMovementStep(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry, Lockable& held, TIME now,
                                  bool facingFixed) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    const SharedPointer<Terrain> terrain = n.GetTerrain();
    if (!terrain || !n.ChunkContainer) {
        held.Unlock();
        return;
    }
    MoveRequest_t move;
    move.terrain = terrain;
    move.chunkKey = n.ChunkContainer->key;
    move.flies = n.CanFly();
    move.facingFixed = facingFixed;
    const VECTOR3<double> position = n.Position;
    const VECTOR3<double> lastVelocity = Widen(n.movement.MovementState.velocity);
    const bool onLadder = n.movement.PhysicsState.inLiquid;
    // Flyers and bodies in liquid may move up and down; all others have the vertical part of their
    // steps removed.
    const bool keepsHeight = move.flies || onLadder;
    // A copy, which goes back to PathGoal only when a search is filed. Until then the two can
    // differ, and that difference is how the code below notices a new destination.
    VECTOR3<double> goal = n.movement.PathGoal;
    bool useClaims = true;

    // The behaviour decides when its countdown is exactly 0, or earlier when it wants a path and a
    // search could be filed now. The countdown falls by 50 a step, so it has to be a multiple of
    // 50 to reach 0: a decision that asks for 200 ms is followed by the next one four steps later.
    if (n.movement.MoveDecisionCountdown == 0 || (n.movement.WantsPath && !n.movement.PathRequestPending && n.movement.PathCredit > kPathCreditNeeded)) {
        n.movement.MoveDecisionCountdown = 0;
        if (n.AI && n.AI->movement) {
            // The behaviour gets the NPC's current values, changes what it wants to change, and
            // all of them are copied back. useClaims isn't kept on the NPC: it starts as true in
            // each step and matters only for a search filed in this same step.
            AI_Movement_Base::Decision_t decision;
            decision.speed = n.movement.MoveSpeed;
            decision.speedOverride = n.movement.SpeedOverride;
            decision.wantsPath = n.movement.WantsPath != 0;
            decision.destination = goal;
            decision.nextDecisionMs = n.movement.MoveDecisionCountdown;
            decision.moveVector = n.movement.MoveVector;
            decision.goalRadius = n.movement.GoalRadius;
            decision.useClaims = useClaims;
            const AI_Movement_Base::Input_t input{terrain.get(), n.movement.LeashRadius, position,
                                                  n.movement.HomePosition, nullptr, onLadder, 0};
            n.AI->movement->UpdateMovement(decision, input);
            n.movement.MoveSpeed = decision.speed;
            n.movement.SpeedOverride = decision.speedOverride;
            n.movement.WantsPath = decision.wantsPath ? 1 : 0;
            goal = decision.destination;
            n.movement.MoveDecisionCountdown = decision.nextDecisionMs;
            n.movement.MoveVector = decision.moveVector;
            n.movement.GoalRadius = decision.goalRadius;
            useClaims = decision.useClaims;
        }
    }
    n.movement.MoveDecisionCountdown -= kStepMs;
    move.facingTarget = n.movement.MoveVector;

    // The straight step along the behaviour's move vector.
    VECTOR3<double> v = n.movement.MoveVector;
    if (!keepsHeight)
        v.y = 0;
    // A walker's step is limited by the horizontal length of its move vector, even in liquid,
    // where the direction itself may still point up or down.
    const double length = move.flies ? n.movement.MoveVector.GetLength()
                                     : VECTOR3<double>{n.movement.MoveVector.x, 0, n.movement.MoveVector.z}.GetLength();
    // The step is never longer than the way left. At speed 4 a full step is 0.2; with a move
    // vector 0.1 long the NPC goes 0.1, and its velocity for this step is 2.
    const double straight = std::max(0.0, std::min(length, n.movement.MoveSpeed / kStepsPerSecond));
    move.displacement = StepAlong(v, v.GetLength(), straight);
    move.velocity = move.displacement * kStepsPerSecond;

    std::optional<VECTOR3<int64_t>> released;
    SharedPointer<QueueJob> job;
    if (!n.movement.WantsPath) {
        // The claimed target cell is given up only when no search is running and no waypoint is
        // left, so that an NPC finishing its path keeps its place. {-1, -1, -1} stands for no
        // target, which also prevents a second release.
        if (!n.movement.PathRequestPending && n.movement.Path.empty() && n.movement.PathTarget != VECTOR3<int64_t>{-1, -1, -1}) {
            released = n.movement.PathTarget;
            n.movement.PathTarget = {-1, -1, -1};
        }
    } else {
        const bool stoodStill = lastVelocity.GetLengthSquared() == 0;
        // A search needs enough credit, no other search under way, and a reason: no waypoints
        // left, a new goal, or an NPC that didn't move in the last step although it wants a path.
        if (!n.movement.PathRequestPending && n.movement.PathCredit > kPathCreditNeeded &&
            (n.movement.Path.empty() || !(goal == n.movement.PathGoal) || stoodStill)) {
            // Set together with the goal and the credit under the lock, before the job is filed,
            // so that the next step can't file a second search for the same wish.
            n.movement.PathRequestPending = 1;
            n.movement.PathGoal = goal;
            n.movement.PathCredit = 0;
            // The old waypoints didn't get the NPC moving, so it doesn't go on trying them while
            // the new search runs. When only the goal has changed, it follows the old path until
            // then.
            if (stoodStill)
                n.movement.Path.clear();
            Pathfinding::NpcGetShortestPathJob<Pathfinding::NpcPathKey_t>::Request_t request;
            request.start = position;
            request.goal = goal;
            // Only the request's goal is raised. PathGoal and the altitude keep the real height;
            // otherwise the goal would look new in every step.
            if (move.flies)
                request.goal.y += kFlyerGoalLift;
            request.altitude = goal.y;
            request.extents = n.Extents;
            request.phases = n.GetPhases();
            request.instanceId = n.TerrainInstanceID;
            request.noResult = 0;
            request.extraNodes = kMovementStopCount;
            request.hoverHeight = move.flies ? kFlyerHoverHeight : -1;
            request.goalTest = MakeBehaviourGoalTest(self, n.movement.GoalRadius, useClaims);
            job = SharedPointer<QueueJob>(new Pathfinding::NpcGetShortestPathJob<Pathfinding::NpcPathKey_t>(
                std::make_unique<NpcPathWalkerOf>(self), terrain, std::move(request)));
        }
        // Follow the waypoints: those within reach are passed at once.
        move.displacement = {0, 0, 0};
        // The straight step planned above doesn't apply to an NPC that wants a path. It has to be
        // cleared here because FollowPath leaves the move alone when it finds no waypoint.
        move.velocity = {0, 0, 0};
        // Asked before FollowPath, which may remove the last waypoints. A path that ran out in
        // this very step thus still leads to the wait of 200 ms and not to a decision in the next
        // step.
        const bool hadPath = !n.movement.Path.empty();
        if (!FollowPath(n, n.movement.MoveSpeed, move.flies, keepsHeight, false, move)) {
            // No waypoint (yet): wait for the search, or decide again at once when none runs.
            n.movement.MoveDecisionCountdown = hadPath || n.movement.PathRequestPending ? kPathWaitMs : 0;
            n.movement.MoveVector = {0, 0, 0};
        }
    }
    // Earned in every step, whether a path is wanted or not, so an NPC that has walked straight
    // for a while can search at once. The comparison comes before the addition, which therefore
    // can't overflow.
    n.movement.PathCredit = n.movement.PathCredit > kPathCreditCap - kPathCreditPerStep ? kPathCreditCap : n.movement.PathCredit + kPathCreditPerStep;

    move.media = GetMovementMediaOf(self, now);
    ScheduleMove(self, entry, std::move(move), now);
    // Copied only for a claim to let go: most steps have none.
    const PhaseSet_t phases = released ? n.GetPhases() : PhaseSet_t{};
    // Copied before the lock goes, for the release of the claim below.
    const uint64_t instanceId = n.TerrainInstanceID;
    const uint64_t id = n.ID;
    held.Unlock();
    if (released)
        CellClaims::ReleaseCellClaim(*terrain, {released->x, released->y, released->z}, id, phases, instanceId);
    // Filed after the move is scheduled and the NPC's lock is released; the request carries its
    // own copies of the position, extents and phases.
    if (job)
        FileNpcPathJob(*terrain, job);
}

// Plans a step towards the first waypoint that isn't reached yet and drops those that are. Returns
// false, with `move` unchanged, when no waypoint is left or the NPC has no terrain. The caller
// holds the NPC's lock, since the path itself is shortened.
bool NpcMovement::FollowPath(NPC_t& n, double speed, bool flies, bool keepsHeight, bool repositioning, MoveRequest_t& move) {
    const Terrain* terrain = n.GetTerrain().get();
    if (!terrain)
        return false;
    while (!n.movement.Path.empty()) {
        const VECTOR3<double> diff = TerrainGeometry::PositionDifference(*terrain, n.Position, n.movement.Path.front());
        const double dist = diff.GetLength();
        // How close is close enough depends on the waypoint. At speed 4, one in the middle of the
        // path is passed within 0.2, the length of one step, so that the NPC doesn't slow down at
        // each. The last one has to be within 0.02, or within 0.005 for a repositioning NPC.
        const bool last = n.movement.Path.size() == 1;
        // A repositioning NPC walks the last few hundredths too: it must stand where it was sent.
        if (dist < kWaypointClose || (dist < kWaypointReached && !(repositioning && last)) ||
            (!last && dist < speed / kStepsPerSecond)) {
            n.movement.Path.pop_front();
            continue;
        }
        // A walker heads for the point below or above the waypoint at its own height. Without
        // this, a waypoint on a step would shorten its horizontal movement.
        VECTOR3<double> flat = diff;
        if (!flies && !keepsHeight)
            flat.y = 0;
        const double len = flat.GetLength();
        VECTOR3<double> next{0, 0, 0};
        if (!last)
            next = *std::next(n.movement.Path.begin()) - n.movement.Path.front();
        const double limit = NPC_t::GetMovementSpeedLimit(n.movement.MediumAcceleration, speed, len, diff.y, n.movement.MovementState.velocity,
                                                   flies ? 0.0 : kWalkerFall, next);
        // Bounded by the speed limit, the wanted speed and the distance left, so the NPC doesn't
        // overshoot the waypoint. With 0.05 left at speed 4 it goes 0.05 and not 0.2. A negative
        // limit counts as standing still.
        const double step = std::max(0.0, std::min(std::min(limit, speed) / kStepsPerSecond, len));
        move.displacement = StepAlong(flat, len, step);
        move.velocity = move.displacement * kStepsPerSecond;
        move.facingTarget = diff;
        return true;
    }
    return false;
}

// The path step of an NPC in combat. It differs from the step out of combat in two ways: the NPC
// faces along its velocity and not towards the waypoint, and without a waypoint it always stands
// and waits 200 ms.
void NpcMovement::CombatPathStep(NPC_t& n, double speed, bool flies, bool keepsHeight, bool repositioning,
                           MoveRequest_t& move) {
    if (FollowPath(n, speed, flies, keepsHeight, repositioning, move)) {
        move.facingTarget = move.velocity;
        return;
    }
    n.movement.MoveDecisionCountdown = kPathWaitMs;
    n.movement.MoveVector = {0, 0, 0};
    move.displacement = {0, 0, 0};
    move.velocity = {0, 0, 0};
}

void NpcMovement::FearStep(NPC_t& n, bool heldInPlace, bool keepsHeight, MoveRequest_t& move) {
    // Clearing the timer makes the NPC pick a new direction in the first step after it is free
    // again.
    if (heldInPlace) {
        n.combat.FearTimer = 0;
        move.displacement = {0, 0, 0};
        move.velocity = {0, 0, 0};
        return;
    }
    // A direction lasts 40 steps: the one that picks it and sets 2000, then 39 that count down to
    // 50. At 0.15 a step that makes 2 s and 6 units in a straight line before the NPC turns.
    if (n.combat.FearTimer <= kStepMs) {
        XOrShift_RNG_64 rng; // seeded from the clock and warmed up by 20 steps (core/Random.cpp says why)
        const double angle = RandomRealInRange(rng, 0.0, 2 * std::numbers::pi);
        n.combat.FearDirection = {std::cos(angle), 0, std::sin(angle)};
        n.combat.FearTimer = kFearTurnMs;
    } else {
        n.combat.FearTimer -= kStepMs;
    }
    VECTOR3<double> d = n.combat.FearDirection;
    if (!keepsHeight)
        d.y = 0;
    move.displacement = StepAlong(d, d.GetLength(), kFearStep);
    move.velocity = move.displacement * kStepsPerSecond;
}

// Stops the NPC and tells its viewers about the reset health and its position. Everything the
// packets say is read under the NPC's lock, which is then released for the sending and stays
// released on return.
void NpcMovement::AnnounceReset(const SharedPointer<NPC_t>& self, Lockable& held, bool flag) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    n.movement.MoveVector = {0, 0, 0};
    n.movement.MoveSpeed = double(0.8f);
    // Lets the behaviour decide again in the NPC's next movement step.
    n.movement.MoveDecisionCountdown = 0;
    SharedPointer<NetworkPacketDamage> health(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
    NetworkPacketDamage::Element_t& e = health->element;
    e.targetId = n.ID;
    e.casterId = NPC_t::kNone;
    e.sourceId = n.ID;
    // The health shown to the viewers. The NPC's own health isn't changed here.
    e.health = n.AI ? n.AI->defaultHealth : 1.0;
    e.flags = kResetDamageKind | (flag ? 1u << 8 : 0u);
    // Counted up under the NPC's lock, so that two damage packets of one NPC don't share a number.
    e.sequence = n.damageSequence++;
    health->AddElement();
    // An NPC of an encounter is put back in its home place at once; any other stays where it is.
    // This has to come before `shown` is filled, which is to carry the new place.
    if (n.spawn.EncounterIndex != NPC_t::kNone) {
        n.Position = n.movement.HomePosition;
        n.movement.MovementState.facing = n.movement.SpawnRotation;
    }
    const SharedPointer<Terrain> terrain = n.GetTerrain();
    const uint64_t instanceId = n.TerrainInstanceID;
    const TerrainRecords::ChunkKey_t key = n.ChunkContainer ? n.ChunkContainer->key : TerrainRecords::ChunkKey_t{-1, -1};
    const NpcPositionShown_t shown{n.ID, n.Position, n.movement.MovementState.facing, {0, 0, 0}, 0,
                                   uint16_t(kResetMoveFlags | (n.CanFly() ? 0 : kMoveFlagGravity)), n.life.AITickCount,
                                   n.movement.MovementState.velocity, n.movement.VerticalTravel, n.movement.MovementState.horizontalSpeed};
    // Collected first as weak pointers, so that the chunk's stripe is free again before a player
    // is locked. A player who has gone by then is skipped.
    std::vector<WeakPointer<Player_t>> viewers;
    {
        auto [stripe, chunk] = n.LockChunkContainer(held);
        if (chunk)
            for (const auto& [owner, viewer] : chunk->characterReceivers)
                viewers.push_back(viewer);
    }
    held.Unlock();
    // Players are locked without the chunk's stripe: a player's own moves take stripes under
    // its lock.
    for (const WeakPointer<Player_t>& weak : viewers)
        if (SharedPointer<Player_t> player = weak.Lock()) {
            // The NPC and the player are locked together for each send, from one list of both
            // characters' locks.
            std::vector<MutexBase*> locks = n.LocksWith(PlayerAsCharacter(*player));
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            NetworkPacket::Send(SharedPointer<NetworkPacket>(health), PlayerAsPeer(player),
                                kResetHealthQueue);
        }
    // The old and the new chunk are the same: the call is used here only to get the position
    // packet to the viewers. Without a chunk, marked by {-1, -1}, it is left out.
    if (terrain && !(key.x == -1 && key.y == -1))
        MoveNPCToChunk(terrain, key, instanceId, key, instanceId, SharedPointer<ChunkNpc>(self),
                       MakePositionPacket(*terrain, instanceId, shown), true);
}

// --- the tests the tick moves by -----------------------------------------------------------------

double NpcMovement::GetApproachRange(double extent, const NpcAbility_t* rule) {
    if (!rule || !rule->ability)
        return kDefaultApproachRange;
    const Ability& ability = *rule->ability;
    // An ability aimed at the caster itself reaches as far as its weakest entry. With range 6,
    // radii 5 and 8 and extent 0.5, the entries give 4.5 and 5.5, so the NPC approaches to 4.5.
    // Without any entry the result stays infinite and every distance will do.
    if (ability.targetType == Ability::ETargetType::Self) {
        double reach = std::numeric_limits<double>::infinity();
        for (const auto& entry : ability.damage)
            if (entry)
                reach = std::min(reach, std::min(entry->GetEffectiveRadius(), double(ability.range)) - extent);
        return std::max(reach, 1.0 - extent);
    }
    // The range counts in full here, without the extent taken off. The lower bound keeps a very
    // short range usable: range 0 with extent 0.5 gives 0.5.
    return std::max(double(ability.range), 1.0 - extent);
}

namespace {

bool AimedBeyondSelf(const Ability& ability) { return ability.targetType != Ability::ETargetType::Self; }

bool IsAreaEntry(const AbilityDamage& entry) {
    return entry.type != AbilityDamage::EType::Single && entry.type != AbilityDamage::EType::Self;
}

template <class Test>
bool AnyEntry(const Ability& ability, Test&& test) {
    return std::any_of(ability.damage.begin(), ability.damage.end(),
                       [&](const std::shared_ptr<const AbilityDamage>& entry) { return entry && test(*entry); });
}

// The damage entry a running channel applies; null when its ability has no such entry.
const AbilityDamage* ChannelEntry(const NpcChannel_t& channel) {
    // An index past the end of the list gives null, and so does an empty slot in it; the callers
    // test for both at once.
    if (!channel.ability || channel.damageIndex >= channel.ability->damage.size())
        return nullptr;
    return channel.ability->damage[channel.damageIndex].get();
}

const Ability* ChosenAbility(const NpcAbility_t* chosen) { return chosen ? chosen->ability.get() : nullptr; }

// True when the NPC has neither chosen an ability nor is casting or channelling one. The two tests
// below then answer true, so that an idle NPC still closes in on its target until it sees it.
bool DoesNothing(const Ability* chosen, const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex()) {
    return !chosen && !npc.combat.CastAbility && npc.combat.Channels.empty();
}

} // namespace

// True as soon as one of the abilities in play needs a clear view: the one being cast, the chosen
// one or a running channel. One aimed at the caster itself counts only when it is chosen and has
// an instant area entry.
bool NpcMovement::AbilityNeedsLineOfSight(const NpcAbility_t* rule, const NPC_t& npc) {
    const Ability* chosen = ChosenAbility(rule);
    if (DoesNothing(chosen, npc))
        return true;
    if (npc.combat.CastAbility && npc.combat.CastAbility->needsToSeeTarget && AimedBeyondSelf(*npc.combat.CastAbility))
        return true;
    if (chosen && chosen->needsToSeeTarget &&
        (AimedBeyondSelf(*chosen) || AnyEntry(*chosen, [](const AbilityDamage& e) {
             return e.time == AbilityDamage::ETime::Instant && IsAreaEntry(e);
         })))
        return true;
    // For a channel the running damage entry says whether the target must be seen, not the ability
    // as a whole.
    return std::any_of(npc.combat.Channels.begin(), npc.combat.Channels.end(), [](const NpcChannel_t& channel) {
        const AbilityDamage* entry = ChannelEntry(channel);
        return entry && AimedBeyondSelf(*channel.ability) && entry->needsToSeeTarget;
    });
}

// True as soon as one ability in play depends on the distance. Unlike the test for the line of
// sight, it counts a cast or chosen ability whether or not it needs to see its target, and one
// aimed at the caster itself counts through any area entry.
bool NpcMovement::AbilityNeedsRange(const NpcAbility_t* rule, const NPC_t& npc) {
    const Ability* chosen = ChosenAbility(rule);
    if (DoesNothing(chosen, npc))
        return true;
    for (const Ability* ability : {npc.combat.CastAbility.get(), chosen})
        if (ability && (AimedBeyondSelf(*ability) || AnyEntry(*ability, IsAreaEntry)))
            return true;
    return std::any_of(npc.combat.Channels.begin(), npc.combat.Channels.end(), [](const NpcChannel_t& channel) {
        if (!channel.ability)
            return false;
        if (AimedBeyondSelf(*channel.ability))
            return true;
        // A channel aimed at the caster itself counts only when the entry it is running covers an
        // area and needs to see its targets.
        const AbilityDamage* entry = ChannelEntry(channel);
        return entry && IsAreaEntry(*entry) && entry->needsToSeeTarget;
    });
}

// The strongest slowdown wins; the factors aren't multiplied. With 0.5 from the cast and 0.3 from
// a channel, the NPC moves at 0.3 of its speed.
double NpcMovement::GetCastMovementFactor(const SharedPointer<NPC_t>& self, const NpcAbility_t* rule, TIME now) {
    const NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    const SharedPointer<Entity> caster(self);
    DamageRulesHost& rules = Host<DamageRulesHost>::Get();
    double factor = std::numeric_limits<double>::infinity();
    if (n.combat.CastAbility)
        factor = rules.GetCastingMovementSpeed(*n.combat.CastAbility, caster, now);
    // A chosen ability that isn't being cast yet slows the NPC only if it has a channelled entry.
    if (const Ability* chosen = ChosenAbility(rule);
        chosen && AnyEntry(*chosen, [](const AbilityDamage& e) { return e.time == AbilityDamage::ETime::Channeled; }))
        factor = std::min(factor, rules.GetCastingMovementSpeed(*chosen, caster, now));
    for (const NpcChannel_t& channel : n.combat.Channels)
        factor = std::min(factor, channel.movementSpeed);
    // Still infinite means that nothing limits the movement, so the NPC keeps its full speed.
    return std::isinf(factor) && factor > 0 ? 1.0 : factor;
}

bool NpcMovement::HasLineOfSight(TIME now, Terrain& terrain, const VECTOR3<double>& own, const VECTOR3<double>& ownExtents,
                           const VECTOR3<double>& other, const VECTOR3<double>& otherExtents, const PhaseSet_t& phases,
                           uint64_t instanceId) {
    const SharedPointer<Player_t> noPlayer;
    // Compares equal heights of both bodies: feet, middle and top. With a half height of 0.9 these
    // are 0, 0.9 and 1.8 above the position. One clear line is enough, so a low wall that hides
    // the feet doesn't block the view.
    for (int i = 0; i < 3; ++i) {
        const VECTOR3<double> from{own.x, own.y + i * ownExtents.y, own.z};
        const VECTOR3<double> to{other.x, other.y + i * otherExtents.y, other.z};
        if (Physics::IsWayClear(terrain, from, to, noPlayer, now, phases, instanceId))
            return true;
    }
    return false;
}

bool NpcMovement::IsCellClaimedByOther(const Terrain& terrain, const TerrainRecords::Cell_t& cell,
                                 const TerrainRecords::PhaseChunkContainer_t* phase, uint64_t npcId) {
    // Without a container for the phase there are no claims to look up, and the cell counts as
    // free.
    if (!phase)
        return false;
    // The NPC's own claim doesn't block it: a single holder is compared with npcId. Two or more
    // holders mean that someone else has a claim too, so the ids needn't be looked at.
    const std::vector<uint64_t> holders = phase->GetCellClaimants(NpcCellClaimKey(terrain, cell));
    return holders.size() > 1 || (holders.size() == 1 && holders.front() != npcId);
}
