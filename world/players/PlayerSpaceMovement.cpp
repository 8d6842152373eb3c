/*
 * Computes how a player's velocity changes in one movement step, and passes position reports on to
 * the movement host. Steer turns the requested step into a target, then bends the current velocity
 * towards it with a bounded acceleration; StopShort can cut a step to the room there is. These
 * functions work on their arguments alone, while SetPlayerUniversePosition takes the player's lock
 * before it checks the player and the report.
 */
#include "world/players/PlayerSpaceMovement.h"

#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "core/Matrix.h"
#include "core/VectorChecks.h"
#include "net/packets/MovementPackets.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerSpaceMovementHost.h"

namespace SpaceFlight {

namespace {

// cos(5°): travel follows the request only this close to the facing.
const double kTravelConeCosine = std::cos(0.08726646259971647);
// One degree: a velocity this close to the target snaps onto it.
constexpr double kSnapAngle = 0.017453292519943295;

bool IsZero(const QuadVector3_t& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

} // namespace

bool IsReportUsable(const VECTOR3<double>& rotation, double clientTime) {
    return IsFinite(rotation) && std::isfinite(clientTime);
}

// The client's time counts only if it is not ahead of the server and lags by less than the allowed
// maximum: at server time 100, a report for 100.5 is dated 100.
double ChooseUpdateTime(double universeNow, double clientTime) {
    return universeNow >= clientTime && universeNow - clientTime < kMaxClientTimeLag ? clientTime : universeNow;
}

Result_t Steer(const Input_t& in) {
    Result_t out;
    const bool travel = (in.flags & kFlagTravel) != 0 && in.travelPermitted;
    const bool slow = (in.flags & kFlagSlow) != 0 && !travel;
    double limit = double(travel ? in.travelSpeed : in.normalSpeed) * (slow && in.vehicle ? 0.5 : 1.0);

    const QuadVector3_t v = in.velocity;
    const Quad_t speed = v.Length();
    const double speedD = speed.convert_to<double>();
    QuadVector3_t d = in.requested;
    if (travel) {
        const VECTOR3<double> facing = MATRIX3::FromEulerAngles(in.rotation).Transform({0, 0, 1});
        const QuadVector3_t facingQ = QuadVector3_t::FromVECTOR3Double(facing);
        // A request inside the cone keeps its own direction, any other or none follows the facing;
        // both run at the full limit.
        if (!IsZero(d) && d.Normalized().Dot(facingQ) >= kTravelConeCosine)
            d = d.Normalized() * (limit / kStepsPerSecond);
        else
            d = facingQ * (limit / kStepsPerSecond);
    } else if (IsZero(d) && (in.flags & kFlagNoDrift) == 0) {
        if (speedD > limit) {
            d = v.Normalized() * (limit / kStepsPerSecond);
        } else {
            // Coasting: lowering the limit to the current speed leaves the push below nothing to
            // add, so a ship drifting at 30 stays at 30.
            d = v * (1.0 / kStepsPerSecond);
            limit = speedD;
        }
    }
    const double maxStep = limit / kStepsPerSecond;
    if (in.dead)
        out.target = QuadVector3_t{};
    else if (d.Length() > maxStep * 1.001)
        out.target = d / d.Length() * maxStep;
    else
        out.target = d;

    double a;
    // Otherwise half the governing speed is gained per second. With normal speed 100 and travel
    // speed 1000, flying at 250 gives 500, while 150 under a limit of 100 gives 50.
    if (in.normalSpeed == 0.0f)
        a = 15.0;
    else
        a = 0.5 * double(speedD > 2.0 * double(in.normalSpeed) || limit > double(in.normalSpeed) ? in.travelSpeed
                                                                                                 : in.normalSpeed);
    out.acceleration = a;

    const QuadVector3_t u = v.Normalized();
    const QuadVector3_t w = out.target.Normalized();
    const double c = u.Dot(w);
    const double k = a / kStepsPerSecond;
    // `lateral` removes motion across the target direction and `turn` swings the heading towards
    // it; both vanish once aligned. `push` adds speed along the target up to the limit: with k 5
    // and limit 100, 80 becomes 85 and 98 becomes 100.
    const QuadVector3_t lateral = std::min(k, speedD) * (u - w * c);
    const QuadVector3_t turn = k * (w - u * c);
    const QuadVector3_t push = w * std::min(k, std::max(0.0, limit - speedD * c));
    QuadVector3_t nv = v + ((push + turn) - lateral);
    const double newSpeed = nv.Length().convert_to<double>();
    // Excess speed is shed by at most k per step: with limit 100 and k 5, 130 drops to 125 and 103
    // to 100.
    if (newSpeed > limit)
        nv = nv - nv.Normalized() * std::min(newSpeed - limit, k);
    const double angle = std::acos(nv.Normalized().Dot(w));
    // Rounding can lift the cosine above 1, where acos yields NaN; both comparisons then fail and
    // the velocity stays as computed.
    if (angle >= 0.0 && angle <= kSnapAngle)
        nv = nv.Length() * w;
    out.velocity = nv;
    out.step = nv * (1.0 / kStepsPerSecond);
    out.speedLimit = limit;
    return out;
}

bool StopShort(QuadVector3_t& step, QuadVector3_t& velocity, double room, double speed) {
    const Quad_t length = step.Length();
    if (!(room < length))
        return false;
    // The new length is `room`, or one step at `speed` where that is longer.
    step = step.Normalized() * std::max(speed / kStepsPerSecond, room);
    velocity = velocity.Normalized() * speed;
    return true;
}

} // namespace SpaceFlight

void Player_t::SetPlayerUniversePosition(const SharedPointer<Player_t>& player,
                                         const NetworkPacketPlayerUniversePositionReceive& report) {
    if (!player)
        return;
    LOCK guard(player->GetMutex());
    if (!player->IsPlayingHere())
        return;
    // A non-finite angle or time would reach the stored rotation, the broadcast and the save.
    if (!SpaceFlight::IsReportUsable(report.orientation, report.reportTime))
        return;
    Host<PlayerSpaceMovementHost>::Get().MoveInSpace(player, guard, report);
}

void Player_t::UpdatePlayerShips(const SharedPointer<Player_t>& player, double universeTime,
                                 const SharedPointer<PlayerShip>& except) {
    Host<PlayerShipsHost>::Get().UpdatePlayerShips(player, universeTime, except);
}
