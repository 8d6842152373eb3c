// Player_t::SetPlayerPosition: one movement report replayed as one step on the player's terrain,
// then spread to the players who see the character.
#include "world/players/PlayerTerrainMovement.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/VectorChecks.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "physics/BlockShapes.h"
#include "physics/MovementMedia.h"
#include "physics/Physics.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainTypes.h"
#include "terrain/TerrainViewers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerForcedMovement.h"
#include "world/players/PlayerMovementHazards.h"
#include "world/players/PlayerMovementQuests.h"
#include "world/players/PlayerMovingCasts.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/PlayerTicks.h"
#include "world/players/PlayerVehiclePassageHost.h"

namespace {

constexpr double kStepsPerSecond = MovementStepBudget_t::kStepsPerSecond;
constexpr double kStepSeconds = 1.0 / kStepsPerSecond;
/// Base speeds (units per second): a forced step, flying, and on foot by movement mode.
constexpr double kForcedSpeed = 3.5;
constexpr double kFlyingSpeed = 22.0;
constexpr double kSneakSpeed = 1.0;
constexpr double kSprintSpeed = 6.0;
constexpr double kRunSpeed = 3.5;
constexpr double kJumpSpeed = 5.0;
/// A hang glider carries the player at this speed, steered with this acceleration unless the
/// surroundings give their own.
constexpr double kGlideSpeed = 15.0;
constexpr double kGlideAcceleration = 4.0;
/// A requested step may be this much longer than the limit before it is shortened.
constexpr double kLengthTolerance = 1.001;
/// Squared distance within which the client's position is taken as the server's own.
constexpr double kSamePlace2 = 1e-7;
/// Squared distance (in cells) from a used model at which the player no longer reaches it.
constexpr int64_t kModelReach2 = 100;
constexpr TerrainModelPosition_t kNoModelPosition{-1, -1, -1, -1};
constexpr uint32_t kUsedModelOutOfReach = 501;
constexpr uint32_t kStatusDisplayOutOfReach = 502;
constexpr uint8_t kModeMask = NetworkPacketPlayerPositionReceive::kMovementModeMask;
constexpr uint8_t kModeSneak = 0x10;
constexpr uint8_t kMovementModeSprint = 0x20;
constexpr uint8_t kJumpFlag = NetworkPacketPlayerPositionReceive::kFlag3;
constexpr uint8_t kHalfSpeedFlag = NetworkPacketPlayerPositionReceive::kHalfSpeed;
/// The probe box that tells whether the player swims.
constexpr VECTOR3<double> kProbeHalfExtents{0.2, 0.4, 0.2};
/// Send queues: the correction, the events to the player, the broadcast (sent by the chunks).
constexpr int kCorrectionQueue = 0;
constexpr int kMovementPartyQueue = 0;
constexpr int kMovementEventQueue = 2;
constexpr int kCastNoticeQueue = 0;
/// Chunk watchers see every third accepted step.
constexpr uint32_t kBroadcastEvery = 3;
/// "Character.Move" is evaluated about once a second while the player moves; after a pause of
/// kMoveKeyRestartMs or more the rhythm restarts from the current time.
constexpr int64_t kMoveKeyIntervalMs = 1000;
constexpr int64_t kMoveKeyRestartMs = 2000;
/// Flags of the broadcast's element.
constexpr uint16_t kWalking = 0x1;
constexpr uint16_t kWasOnGround = 0x8;
constexpr uint16_t kWasInLiquid = 0x10;
constexpr uint16_t kSneaking = 0x80;
constexpr uint16_t kHalfSpeedShown = 0x100;
constexpr uint16_t kNoCollision = 0x200;
/// Flags of the correction: the contact state after the step.
constexpr uint8_t kCorrectionOnGround = 1;
constexpr uint8_t kCorrectionInLiquid = 2;

constexpr uint16_t kRiding = 0x4;

// The base speed of this step: flying at `limits.flyingSpeed`, else the ridden vehicle's walking
// speed or the mode speeds on foot.
double BaseSpeed(bool forced, bool flying, const RidingLimits_t& limits, uint8_t movementFlags) {
    if (forced)
        return kForcedSpeed;
    double base = kRunSpeed;
    if (flying)
        base = limits.flyingSpeed;
    else if (limits.walkingSpeed)
        base = *limits.walkingSpeed;
    else if ((movementFlags & kModeMask) == kModeSneak)
        base = kSneakSpeed;
    else if ((movementFlags & kModeMask) == kMovementModeSprint)
        base = kSprintSpeed;
    return (movementFlags & kHalfSpeedFlag) ? base * 0.5 : base;
}

// What a player's step on `terrain` may do: on foot, its own limits; riding, its vehicle's (whose
// state becomes the player's). None when the report is answered already: the vehicle is not on `terrain`.
std::optional<RidingLimits_t> StepLimits(const SharedPointer<Player_t>& player, const Terrain& terrain,
                                         const NetworkPacketPlayerPositionReceive& report, TIME now, bool& riding)
    REQUIRES(player->GetMutex()) {
    RidingLimits_t limits;
    riding = false;
    if (player->positionRecord->vehicleId != PlayerPosition_t::kNone) {
        switch (Host<PlayerVehiclePassageHost>::Get().TakeOverRiddenVehicle(player, &terrain, report.orientation, now,
                                                                            limits)) {
        case ERiddenVehicle::InSpace: return std::nullopt;
        case ERiddenVehicle::OnTerrain: riding = true; return limits;
        case ERiddenVehicle::Gone: limits = {}; break;
        }
    }
    limits.extents = CharacterBase::GetScaledExtents(SharedPointer<CharacterBase>(player), now);
    limits.flying = player->IsCreativeOrAbove();
    return limits;
}

// The correction (type 80): the server's place, the rotation given, the step's motion and the
// queued forced movements: a rider's vehicle's exit points, read under the vehicle's lock, else
// the player's own. Advances the movement sequence. Under the player's lock.
SharedPointer<NetworkPacket> BuildCorrection(const SharedPointer<Player_t>& player, float carriedSpeed,
                                             float verticalSpeed, const Physics::State_t& contact,
                                             const VECTOR3<float>& velocity) REQUIRES(player->GetMutex()) {
    const uint8_t flags = uint8_t((contact.onGround ? kCorrectionOnGround : 0) | (contact.inLiquid ? kCorrectionInLiquid : 0));
    SharedPointer<NetworkPacket> out;
    auto build = [&](const std::deque<ForcedMovement>* queued) {
        player->GetMutex().AssertHeld();
        const size_t count = queued ? queued->size() : 0;
        SharedPointer<NetworkPacketPlayerMovement> packet =
            CreatePlayerMovementPacket(player, carriedSpeed, verticalSpeed, flags, velocity,
                                       player->positionRecord->terrainInstanceId, uint32_t(count));
        for (size_t i = 0; i < count; ++i) {
            const ForcedMovement& entry = (*queued)[i];
            packet->element = {entry.endTime, entry.mode, {entry.target, entry.endOrientation}};
            packet->AddElement();
        }
        out = SharedPointer<NetworkPacket>(packet);
    };
    if (player->positionRecord->vehicleId != PlayerPosition_t::kNone)
        Host<PlayerVehiclePassageHost>::Get().WithExitPoints(player, build);
    else
        build(&player->movement.terrainMovement.forcedMovements);
    return out;
}

// A report that is not replayed but answered with the server's place.
void Correct(const SharedPointer<Player_t>& player) REQUIRES(player->GetMutex()) {
    const PlayerPosition_t& where = *player->positionRecord;
    NetworkPacket::Send(BuildCorrection(player, float(where.horizontalSpeed), float(where.verticalTravel),
                                        player->movement.terrainMovement.contact, where.movementDelta),
                        SharedPointer<NetworkPeer>(player), kCorrectionQueue);
}

// The models the player uses or watches that the step took it out of reach of are let go, each
// with its event to the player. Under the player's lock.
void DropModelsOutOfReach(const SharedPointer<Player_t>& player, Terrain& terrain, const VECTOR3<double>& position)
    REQUIRES(player->GetMutex()) {
    const VECTOR2<int64_t> cell{int64_t(2.0 * position.x), int64_t(2.0 * position.z)};
    struct Model_t {
        TerrainModelPosition_t* model;
        uint32_t event;
        bool positionMap;
    };
    PlayerMovement_t& movement = player->movement;
    for (const Model_t& m : {Model_t{&movement.usedModelPosition, kUsedModelOutOfReach, true},
                             Model_t{&movement.secondModelPosition, kStatusDisplayOutOfReach, false}}) {
        if (*m.model == kNoModelPosition)
            continue;
        const VECTOR2<int64_t> d = TerrainGeometry::CellDifference2D(terrain, {m.model->x, m.model->z}, cell);
        if (d.x * d.x + d.y * d.y < kModelReach2)
            continue;
        if (m.positionMap)
            TerrainViewers::RemoveModelViewer(terrain, *m.model, player.get(), player->GetTerrainInstanceID());
        *m.model = kNoModelPosition;
        SharedPointer<NetworkPacketEventSend> event(
            new NetworkPacketEventSend(PacketIds_t{}, SharedPointer<NetworkPeer>(player), NetworkPacketEventSend::kType, 1));
        event->eventId = m.event;
        event->AddElement();
        NetworkPacket::Send(SharedPointer<NetworkPacket>(event), SharedPointer<NetworkPeer>(player), kMovementEventQueue);
    }
}

} // namespace

void SendToPartyOnTerrain(const SharedPointer<Player_t>& player, const SharedPointer<Party>& party,
                          const SharedPointer<Terrain>& terrain, const SharedPointer<NetworkPacket>& packet, int queue) {
    if (!party)
        return;
    std::vector<SharedPointer<Player_t>> others;
    {
        LOCK guard(party->GetMutex());
        for (const auto& [characterId, member] : party->members)
            if (member.player && member.player != player)
                others.push_back(member.player);
    }
    for (const SharedPointer<Player_t>& member : others) {
        SHAREDLOCK memberLock(member->GetMutex());
        if (member->FindCachedTerrain(TerrainGeometry::LocationOf(*terrain)) == terrain)
            NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(member), queue);
    }
}

double PlayerTerrainMovement_t::SpeedFactor(double value, TIME now, TIME receiveTime, uint32_t latencyMs) {
    if (speedCount == kSpeedSamples) {
        speedFront = (speedFront + 1) % kSpeedSamples;
        --speedCount;
    }
    speedTimeline[(speedFront + speedCount) % kSpeedSamples] = {value, now};
    ++speedCount;
    const int64_t lower = int64_t(latencyMs / 2) - 100;
    const int64_t upper = 200 + int64_t(latencyMs + latencyMs / 2);
    double factor = 0;
    bool inWindow = false;
    size_t stale = 0;
    for (size_t i = 0; i < speedCount; ++i) {
        const SpeedSample_t& sample = speedTimeline[(speedFront + i) % kSpeedSamples];
        const int64_t age = receiveTime.SaturatingSubtract(sample.time).GetMilliseconds();
        if (age > upper) {
            ++stale;
            continue;
        }
        if (age >= lower) {
            factor = std::max(factor, sample.value);
            inWindow = true;
        }
    }
    const double newest = speedTimeline[(speedFront + speedCount - 1) % kSpeedSamples].value;
    // Only the oldest samples age out; the newest always stays.
    stale = std::min(stale, speedCount - 1);
    speedFront = (speedFront + stale) % kSpeedSamples;
    speedCount -= stale;
    return inWindow ? factor : std::max(0.0, newest);
}

namespace {

// What one step takes from the player under its lock, carries through the physics step without
// it, and stores and spreads afterwards.
struct TerrainStep_t {
    TIME now;
    VECTOR3<double> rotationBefore{0, 0, 0};
    PlayerForcedMovement::CrowdControl_t control;
    PlayerForcedMovement::Walk_t walk; // the forced step, when one is due
    bool correct = false;              // the client is told the server's place
    bool riding = false;
    RidingLimits_t limits;
    bool inputAccepted = true;
    // The speed limit.
    VECTOR3<double> extents{0, 0, 0};
    Physics::State_t contactBefore;
    bool freeFlight = false;
    bool noCollision = false;
    bool sneaking = false;
    double speed = 0;
    std::vector<MovementMedium> media;
    // The body's start.
    VECTOR3<double> d{0, 0, 0}; // the step's displacement
    Physics::Carried_t carried;
    Physics::QuestContacts_t questContacts;
    double verticalSpeedShown = 0;
    float carriedSpeed = 0;
    float carriedSpeedBefore = 0;
    VECTOR3<double> referenceVelocity{0, 0, 0};
    double glideAcceleration = kGlideAcceleration;
    const ItemHangGlider* glider = nullptr;
    double terminalSpeed = -1.0;
    VECTOR3<double> before{0, 0, 0};
    VECTOR3<float> velocityBefore{0, 0, 0};
    uint64_t vehicleBefore = PlayerPosition_t::kNone;
    uint64_t instanceId = PlayerPosition_t::kNone;
    TerrainRecords::PhaseSet_t phases;
    double gravity = 0;
};

// A rider whose vehicle is out in space is told where it is. Under the player's lock.
void AnswerOffTerrain(const SharedPointer<Player_t>& player, const NetworkPacketPlayerPositionReceive& report)
    REQUIRES(player->GetMutex()) {
    RidingLimits_t none;
    if (player->positionRecord->vehicleId != PlayerPosition_t::kNone)
        Host<PlayerVehiclePassageHost>::Get().TakeOverRiddenVehicle(player, nullptr, report.orientation, TIME::Now(),
                                                                    none);
}

// Crowd control and the forced movements: the step the queues, a ridden vehicle's exit points or
// an interaction block force. False when the report is answered already (the ridden vehicle is
// not on `terrain`). Under the player's lock.
bool TakeForcedStep(const SharedPointer<Player_t>& player, const Terrain& terrain,
                    const NetworkPacketPlayerPositionReceive& report, TerrainStep_t& step) REQUIRES(player->GetMutex()) {
    PlayerPosition_t& where = *player->positionRecord;
    PlayerTerrainMovement_t& check = player->movement.terrainMovement;
    step.now = TIME::Now();
    step.rotationBefore = where.rotation.ToDouble();
    step.control = PlayerForcedMovement::ScanCrowdControl(*player, step.now);
    const std::string tag = PlayerForcedMovement::ExpectedTag(step.control);
    step.walk = PlayerForcedMovement::Walk(check.forcedMovements, &tag, &terrain, where.position, step.rotationBefore);
    step.correct = step.walk.dropped;
    const std::optional<RidingLimits_t> limitsOf = StepLimits(player, terrain, report, step.now, step.riding);
    if (!limitsOf)
        return false;
    step.limits = *limitsOf;
    step.inputAccepted = step.limits.acceptsInput;
    if (step.limits.exitStep)
        step.walk.step = step.limits.exitStep;
    if (!step.walk.step && !step.riding) {
        if (PlayerForcedMovement::QueueCrowdControl(check.forcedMovements, step.control, step.rotationBefore))
            where.movementDelta = {0, 0, 0};
        step.walk = PlayerForcedMovement::Walk(check.forcedMovements, nullptr, &terrain, where.position, step.rotationBefore);
        step.correct = step.correct || step.walk.step.has_value();
    }
    if (player->HasInteractionBlock()) {
        // Bound to a block: the character stays where it is.
        step.walk.step = ForcedMovement::Step_t{{0, 0, 0}, where.rotation.ToDouble(), true, false, false};
        step.inputAccepted = false;
    }
    return true;
}

// The speed limit: the base speed of the mode, times the player's buffed speed factor (none
// while rooted), inside the client's own cap; and the media the step moves through. Under the
// player's lock.
void LimitSpeed(const SharedPointer<Player_t>& player, const NetworkPacketPlayerPositionReceive& report,
                TerrainStep_t& step) REQUIRES(player->GetMutex()) {
    PlayerMovement_t& movement = player->movement;
    const std::optional<ForcedMovement::Step_t>& forced = step.walk.step;
    step.extents = step.limits.extents;
    step.contactBefore = movement.terrainMovement.contact;
    step.freeFlight = step.limits.flying;
    step.noCollision = !step.riding && player->IsSpectatorOrAdmin();
    step.sneaking = (report.movementFlags & kModeMask) == kModeSneak;
    const bool flyingSpeed = step.limits.airborne || (step.freeFlight && !step.contactBefore.onGround);
    const double base = BaseSpeed(forced.has_value(), flyingSpeed, step.limits, report.movementFlags);
    const SharedPointer<Entity> self(player);
    double factor = 1.0;
    if (!step.riding) {
        const double speedValue =
            player->ModifyValueWithBuffs(self, {}, "MovementSpeed", player->GetValue("MovementSpeed", 1.0), step.now);
        factor = movement.terrainMovement.SpeedFactor(std::isfinite(speedValue) ? speedValue : 0.0, step.now,
                                                      report.receiveTime, movement.reportedLatencyMs);
    }
    if (step.control.root != 0)
        factor = 0;
    const double most = factor * base;
    // The client's own cap, inside what the server allows; one that is not a number allows nothing.
    step.speed = std::isfinite(report.speed) ? std::clamp(double(report.speed), 0.0, most) : 0.0;
    GetMovementMedia(step.media, self, step.now);
}

// The step's displacement: a forced step's vector at the speed limit, else the client's, no
// longer than the limit allows; vertical only in free flight or in liquid.
VECTOR3<double> StepDisplacement(const NetworkPacketPlayerPositionReceive& report, const TerrainStep_t& step, bool dead) {
    const std::optional<ForcedMovement::Step_t>& forced = step.walk.step;
    const double speed = step.speed;
    VECTOR3<double> d = report.movement.ToDouble();
    if (forced) {
        const double length = forced->vector.GetLength();
        d = length > 0 ? VECTOR3<double>{forced->vector.x * speed * kStepSeconds / length,
                                         forced->vector.y * speed * kStepSeconds / length,
                                         forced->vector.z * speed * kStepSeconds / length}
                       : VECTOR3<double>{0, 0, 0};
    }
    if (dead || !step.inputAccepted) {
        d = {0, 0, 0};
    } else if (const double length = d.GetLength(); length > speed * kStepSeconds * kLengthTolerance) {
        const double scale = speed * kStepSeconds / length;
        d = {d.x * scale, d.y * scale, d.z * scale};
    }
    if ((!step.freeFlight && !step.contactBefore.inLiquid) || step.limits.floats)
        d.y = 0;
    return d;
}

// The body's start: the carried motion (a jump starts a fall upwards), the glider, and what the
// step must find unchanged when it stores its result. Under the player's lock.
void StartBody(const SharedPointer<Player_t>& player, const Terrain& terrain,
               const NetworkPacketPlayerPositionReceive& report, TerrainStep_t& step) REQUIRES(player->GetMutex()) {
    const PlayerPosition_t& where = *player->positionRecord;
    PlayerMovement_t& movement = player->movement;
    Physics::Carried_t& carried = step.carried;
    carried.velocity = where.movementDelta.ToDouble();
    carried.verticalSpeed = where.verticalTravel;
    carried.contact = step.contactBefore;
    carried.contact.touchedDamagingCell = false;
    carried.contact.headInBreathableAir = false;
    carried.questContacts = &step.questContacts;
    const bool jump = (report.movementFlags & kJumpFlag) != 0;
    if (!step.freeFlight && step.contactBefore.onGround && !step.contactBefore.inLiquid && !step.walk.step && jump &&
        step.limits.canJump) {
        carried.verticalSpeed = kJumpSpeed;
        carried.contact.onGround = false;
    }
    step.verticalSpeedShown = carried.verticalSpeed;
    if (step.freeFlight)
        carried.verticalSpeed = 0;
    step.carriedSpeed = float(where.horizontalSpeed);
    step.carriedSpeedBefore = step.carriedSpeed;
    step.referenceVelocity = movement.glideTarget;
    step.glideAcceleration = std::isnan(movement.glideValue) ? kGlideAcceleration : movement.glideValue;
    movement.glideTarget = {0, 0, 0};
    movement.glideValue = std::numeric_limits<double>::quiet_NaN();
    step.glider = FindHangGlider(movement);
    step.terminalSpeed = step.glider && std::isfinite(step.glider->maxFallingSpeed) ? step.glider->maxFallingSpeed : -1.0;
    step.before = where.position;
    step.velocityBefore = where.movementDelta;
    step.vehicleBefore = where.vehicleId;
    step.instanceId = where.terrainInstanceId;
    step.phases = player->GetPhases();
    step.gravity = step.freeFlight ? 0.0 : -double(TerrainGeometry::GravityOf(terrain));
}

// The physics step, without the player's lock: a forced step that sets the position moves the
// box there, any other moves it through the terrain. Returns the new position (the box's foot).
VECTOR3<double> MoveBody(const SharedPointer<Player_t>& player, Terrain& terrain, TerrainStep_t& step)
    EXCLUDES(player->GetMutex()) {
    const std::optional<ForcedMovement::Step_t>& forced = step.walk.step;
    const VECTOR3<double>& before = step.before;
    const VECTOR3<double>& extents = step.extents;
    const VECTOR3<double> centre{before.x, before.y + extents.y, before.z};
    VECTOR3<double> moved;
    if (forced && forced->setsPosition) {
        moved = {centre.x + forced->vector.x, centre.y + forced->vector.y, centre.z + forced->vector.z};
    } else {
        const bool flyingFree = (step.freeFlight && !step.contactBefore.onGround) || step.limits.liftedShuttle;
        const bool supported = step.contactBefore.onGround || step.contactBefore.inLiquid;
        auto rule = [&](uint64_t medium) {
            if (flyingFree)
                return std::pair<double, double>{step.speed * 0.5, step.speed};
            if (step.glider && !supported) {
                step.carriedSpeed = kGlideSpeed;
                return std::pair<double, double>{step.glideAcceleration, kGlideSpeed};
            }
            return GetMediumSpeed(step.media, medium, step.speed, step.carriedSpeed, supported);
        };
        moved = Physics::Move<PlayerCollisionEntry>(
            {.terrain = &terrain, .shapes = Physics::CollectPlayerBlockShapes, .player = player, .time = step.now,
             .phases = step.phases, .instanceId = step.instanceId},
            {.box = {centre, extents}, .probeHalfExtents = kProbeHalfExtents, .probeOffset = {0, 0, 0}},
            {.intent = step.d, .timeStep = kStepSeconds, .mediumRule = rule, .gravity = step.gravity,
             .terminalSpeed = step.terminalSpeed, .referenceVelocity = step.referenceVelocity},
            step.carried, {.keepOnLedges = step.sneaking, .flying = step.freeFlight, .ignoreTerrain = step.noCollision});
    }
    const VECTOR3<double> wrapped = TerrainGeometry::WrapPosition(terrain, moved);
    step.carried.contact.blocked = false;
    return {wrapped.x, wrapped.y - extents.y, wrapped.z};
}

// Correction: a position within reach of the client's is taken as the client's; two misses in a
// row and the client is told the server's place. Returns whether it is.
bool DecideCorrection(PlayerTerrainMovement_t& check, const NetworkPacketPlayerPositionReceive& report, bool correct,
                      VECTOR3<double>& position) {
    if (correct)
        return true;
    if ((position - report.position).GetLengthSquared() <= kSamePlace2) {
        position = report.position;
        check.positionMismatches = 0;
        return false;
    }
    return ++check.positionMismatches >= 2;
}

// Quest progress, the correction, the models out of reach, the casts the move breaks and the
// stored result of the step. Returns the notice of a broken cast for the players near. Under the
// player's lock.
SharedPointer<NetworkPacket> StoreStep(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                                       const NetworkPacketPlayerPositionReceive& report, TerrainStep_t& step,
                                       VECTOR3<double>& position, MovementQuestWork_t& questWork)
    REQUIRES(player->GetMutex()) {
    PlayerPosition_t& where = *player->positionRecord;
    PlayerTerrainMovement_t& check = player->movement.terrainMovement;
    const std::optional<ForcedMovement::Step_t>& forced = step.walk.step;
    PlayerMovementQuests::AfterStep(player, *terrain, step.questContacts, position, questWork);
    VECTOR3<double> velocity = step.carried.velocity;
    if (forced && forced->setsPosition)
        velocity = forced->stop ? VECTOR3<double>{0, 0, 0} : forced->vector * kStepsPerSecond;
    const bool correct = DecideCorrection(check, report, step.correct, position);
    where.position = position;
    if (forced)
        where.rotation = forced->rotation.ToFloat();
    const float verticalSpeed = float(step.carried.verticalSpeed);
    check.contact = step.carried.contact;
    if (correct) {
        NetworkPacket::Send(BuildCorrection(player, step.carriedSpeedBefore, verticalSpeed, step.carried.contact,
                                            velocity.ToFloat()),
                            SharedPointer<NetworkPeer>(player), kCorrectionQueue);
    }
    DropModelsOutOfReach(player, *terrain, position);
    const SharedPointer<NetworkPacket> castNotice = PlayerMovingCasts::InterruptCasts(player, step.before, position, step.now);
    if (step.riding)
        Host<PlayerVehiclePassageHost>::Get().UpdateTakeOffFlag(player, terrain, position);
    if (!forced && step.inputAccepted)
        where.rotation = WrapAngles(report.orientation.ToDouble()).ToFloat();
    where.horizontalSpeed = step.carriedSpeed;
    where.verticalTravel = verticalSpeed;
    where.movementDelta = velocity.ToFloat();
    return castNotice;
}

// Where the step's broadcast goes: its number, the chunks it leaves and enters, the rotation shown.
struct ChunkMove_t {
    uint32_t number = 0;
    TerrainRecords::ChunkKey_t oldChunk{-1, -1};
    TerrainRecords::ChunkKey_t newChunk{-1, -1};
    VECTOR3<float> rotation{0, 0, 0};
};

// The step's number (a rider's steps are numbered by its vehicle), the gliders put away, and the
// chunk the player now stands in. Under the player's lock.
ChunkMove_t TakeChunkMove(const SharedPointer<Player_t>& player, const Terrain& terrain, const TerrainStep_t& step,
                          const VECTOR3<double>& position, const VehiclePassage_t& leave) REQUIRES(player->GetMutex()) {
    PlayerPosition_t& where = *player->positionRecord;
    PlayerMovement_t& movement = player->movement;
    ChunkMove_t out;
    std::optional<uint32_t> vehicleNumber;
    if (step.riding)
        vehicleNumber = Host<PlayerVehicleHost>::Get().TakePositionSequence(step.vehicleBefore);
    out.number = vehicleNumber ? *vehicleNumber : movement.positionSequence++;
    PutAwayHangGliders(movement, step.carried.contact);
    out.oldChunk = {where.currentChunkKey[0], where.currentChunkKey[1]};
    out.newChunk = TerrainGeometry::ChunkKeyOf(terrain, position.x, position.z);
    if (!leave.leftTerrain)
        where.currentChunkKey = {out.newChunk.x, out.newChunk.y};
    out.rotation = where.rotation;
    return out;
}

// The broadcast of the step to the players who see the character (or its vehicle): where it
// stood before the step and how it moves.
SharedPointer<NetworkPacketCharacterPositionEx> BuildBroadcast(const Player_t& player, const Terrain& terrain,
                                                               const NetworkPacketPlayerPositionReceive& report,
                                                               const TerrainStep_t& step, const ChunkMove_t& chunks) {
    SharedPointer<NetworkPacketCharacterPositionEx> broadcast(new NetworkPacketCharacterPositionEx(
        {}, TerrainGeometry::LocationOf(terrain).x, TerrainGeometry::LocationOf(terrain).y, step.instanceId, 1));
    NetworkPacketCharacterPositionEx::Element_t& e = broadcast->element;
    e.characterId = step.riding ? step.vehicleBefore : player.characterId;
    e.position = step.before;
    e.rotation = chunks.rotation;
    e.positionSequence = chunks.number;
    e.movementDelta = step.velocityBefore;
    e.movementValue1 = float(step.verticalSpeedShown);
    e.movementValue2 = step.carriedSpeedBefore;
    const uint16_t flags = uint16_t((step.freeFlight ? 0 : kWalking) | (step.contactBefore.onGround ? kWasOnGround : 0) |
                                    (step.contactBefore.inLiquid ? kWasInLiquid : 0) | (step.sneaking ? kSneaking : 0) |
                                    ((report.movementFlags & kHalfSpeedFlag) ? kHalfSpeedShown : 0) |
                                    (step.noCollision ? kNoCollision : 0) | (step.riding ? kRiding : 0));
    CharacterBase::SetMoveDirection(*broadcast, (step.d * kStepsPerSecond).ToFloat(), float(step.speed), flags);
    broadcast->AddElement();
    return broadcast;
}

// The chunk move: the player (a rider's vehicle) changes chunk, its chunk watchers see the
// broadcast; the effects of the chunks it enters are left in `effects`. Without the player's lock.
void MoveChunkPresence(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                       const TerrainStep_t& step, const ChunkMove_t& chunks, const VECTOR3<double>& position,
                       const VehiclePassage_t& leave, const SharedPointer<NetworkPacketCharacterPositionEx>& broadcast,
                       std::vector<SharedPointer<TerrainEffect>>& effects) EXCLUDES(player->GetMutex()) {
    if (leave.leftTerrain)
        return;
    const bool shown = chunks.number % kBroadcastEvery == 0;
    // The rider's chunk watchers see the vehicle move, not the player.
    TerrainPresence::ChangePlayerChunk(terrain, chunks.oldChunk, step.instanceId, chunks.newChunk, step.instanceId, player,
                                       step.riding ? SharedPointer<NetworkPacket>() : SharedPointer<NetworkPacket>(broadcast),
                                       shown, position, step.extents, step.phases, step.phases, effects);
    if (step.riding)
        Host<PlayerVehiclePassageHost>::Get().MoveRiddenVehicleToChunk(
            step.vehicleBefore, *terrain, leave.vehicleChunkBefore, {chunks.newChunk.x, chunks.newChunk.y}, step.instanceId,
            SharedPointer<NetworkPacket>(broadcast), shown);
}

// Buffs and talents keyed on moving act about once a second while the player moves; their
// actions are left in `actions`. Under the player's lock.
void ActOnMoving(const SharedPointer<Player_t>& player, const NetworkPacketPlayerPositionReceive& report, TIME now,
                 std::vector<std::function<void()>>& actions) REQUIRES(player->GetMutex()) {
    PlayerPosition_t& where = *player->positionRecord;
    const TIME last = where.positionTime;
    const int64_t sinceLast = now.SaturatingSubtract(last).GetMilliseconds();
    if (!player->IsDead() && where.vehicleId == PlayerPosition_t::kNone && report.movement != VECTOR3<float>{} &&
        sinceLast >= kMoveKeyIntervalMs) {
        ModifyOwnValue(player, std::string("Character.Move"), 0.0, now, actions);
        where.positionTime = sinceLast < kMoveKeyRestartMs ? last + TIME::FromMilliseconds(kMoveKeyIntervalMs) : now;
    }
}

} // namespace

void Player_t::SetPlayerPosition(const SharedPointer<Player_t>& player, const NetworkPacketPlayerPositionReceive& report) {
    if (!player)
        return;
    // Nothing the client cannot mean reaches the player's state.
    if (!IsFinite(report.position) || !IsFinite(report.movement) || !IsFinite(report.orientation))
        return;
    LOCK lock(player->GetMutex());
    // Handed to another server since the handler's relay check: the report is that server's.
    if (!player->IsPlayingHere())
        return;
    // The step holds the player for work it finishes with the lock released in between.
    const EntityBusyGuard busy(*player);
    PlayerPosition_t& where = *player->positionRecord;
    PlayerMovement_t& movement = player->movement;
    // Reports sent before the client saw the last correction, teleport or spawn drop out.
    if (report.positionCounter != movement.movementSequence || movement.loadingCount != 0)
        return;
    const SharedPointer<Terrain> terrain = where.terrain;
    if (!terrain) {
        AnswerOffTerrain(player, report);
        return;
    }
    // A client that reports faster than the clock moves no faster: it is told where it is.
    if (!movement.stepBudget.TakeStep(report.receiveTime)) {
        Correct(player);
        return;
    }

    TerrainStep_t step;
    if (!TakeForcedStep(player, *terrain, report, step))
        return;
    // The player's ships fly on, unless it steers the one it stands in.
    if (!(player->HasInteractionBlock() && movement.piloting))
        UpdatePlayerShips(player, double(Host<PlayerUniverseHost>::Get().GetUniverseTimeMs()) / 1000.0, {});
    LimitSpeed(player, report, step);
    step.d = StepDisplacement(report, step, player->IsDead());
    StartBody(player, *terrain, report, step);
    lock.Unlock();

    VECTOR3<double> position = MoveBody(player, *terrain, step);

    lock.Relock();
    // Another job moved the player or seated it meanwhile: its move stands, this step's is stale.
    if (where.position != step.before || where.vehicleId != step.vehicleBefore || where.terrain != terrain)
        return;
    MovementQuestWork_t questWork;
    const SharedPointer<NetworkPacket> castNotice = StoreStep(player, terrain, report, step, position, questWork);
    // The ridden vehicle may carry the player off the terrain: the step's tail then lets it go.
    const std::optional<ForcedMovement::Step_t>& forced = step.walk.step;
    const VehiclePassage_t leave =
        step.riding ? Host<PlayerVehiclePassageHost>::Get().MoveRiddenVehicle(player, terrain, report.movementFlags & kModeMask,
                                                                              forced && forced->land)
                    : VehiclePassage_t{};

    // The broadcast and the chunk move.
    const ChunkMove_t chunks = TakeChunkMove(player, *terrain, step, position, leave);
    lock.Unlock();
    const SharedPointer<NetworkPacketCharacterPositionEx> broadcast = BuildBroadcast(*player, *terrain, report, step, chunks);
    std::vector<SharedPointer<TerrainEffect>> effects;
    MoveChunkPresence(player, terrain, step, chunks, position, leave, broadcast, effects);
    if (step.riding && !leave.leftTerrain && forced && forced->land) {
        // The exit point that just ended sets the vehicle down; the landing lets the lock go.
        LOCK landing(player->GetMutex());
        Host<PlayerVehiclePassageHost>::Get().LandRiddenVehicle(player, landing);
    }
    lock.Relock();
    ApplyTerrainEffectsForStep(player, lock, terrain, effects, position, step.now);
    std::vector<std::function<void()>> moveActions;
    ActOnMoving(player, report, step.now, moveActions);
    const SharedPointer<Party> party = player->social.party;
    SettleMovementHazards(player, lock, terrain,
                          {.contact = step.carried.contact, .impactSpeed = step.carried.impactSpeed,
                           .moving = report.movement != VECTOR3<float>{},
                           .movementMode = uint8_t(report.movementFlags & kModeMask)},
                          step.now);
    RunCollectedActions(moveActions);
    if (castNotice)
        TerrainViewers::SendToNearbyPlayers(*terrain, position, step.instanceId, castNotice, kCastNoticeQueue, {});
    questWork.Finish(player);

    if (chunks.number % kBroadcastEvery == 0)
        SendToPartyOnTerrain(player, party, terrain, SharedPointer<NetworkPacket>(broadcast), kMovementPartyQueue);

    LeaveTerrainAfterStep(player, terrain, leave);
}

void LeaveTerrainAfterStep(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                           const VehiclePassage_t& leave) {
    if (!leave.leftTerrain || !terrain)
        return;
    TerrainPresence::MarkPlayerLeaving(terrain, player);
    const int32_t type = TerrainGeometry::TypeOf(*terrain);
    // Off a planet or a ship the vehicle's passage has placed the rider in the universe itself.
    if (type == TerrainTypes::kPlanet || type == TerrainTypes::kShip)
        return;
    Host<PlayerUniverseHost>::Get().MovePlayer({true, {}, TerrainGeometry::LocationOf(*terrain)},
                                               {true, leave.position, leave.location}, player);
}

void PlayerMovementCheck::SetPlayerPosition(const SharedPointer<CharacterBase>& player,
                                            const NetworkPacketPlayerPositionReceive& report) {
    Player_t::SetPlayerPosition(SharedPointer<Player_t>(player), report);
}

void PlayerMovementCheck::SetPlayerUniversePosition(const SharedPointer<CharacterBase>& player,
                                                    const NetworkPacketPlayerUniversePositionReceive& report) {
    Player_t::SetPlayerUniversePosition(SharedPointer<Player_t>(player), report);
}
