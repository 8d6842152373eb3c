#pragma once
// Crowd control as movements the server imposes: how long a player is feared, stunned or rooted
// (read from its buffs), the entries stun and fear queue, and the walk of a queue that yields one
// step per movement report. Everything here runs under the owner's lock (the player's, or the
// vehicle's for its exit points).
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/ForcedMovement.h"

class Entity;

namespace PlayerForcedMovement {

/// The tags of crowd-control entries.
inline constexpr const char* kStunTag = "Stun";
inline constexpr const char* kFearTag = "Fear";
/// A crowd-control time that no tick event bounds.
inline constexpr uint32_t kEndless = 0xFFFFFFFF;
/// A crowd-control entry lasts at most this long; the next is queued when it has run.
inline constexpr uint32_t kChunkMs = 2000;
/// Of an endless crowd control, this many entries are queued ahead at a time.
inline constexpr uint32_t kEndlessChunksAhead = 2;
/// A buff whose tick event reports no time left counts this long.
inline constexpr uint32_t kUnreportedMs = 200000;

/// Milliseconds of fear, stun and root the player's buffs impose at `now` (the longest of each).
struct CrowdControl_t {
    uint32_t fear = 0;
    uint32_t stun = 0;
    uint32_t root = 0;
};
/// Reads every buff of `character`. The caller holds its lock.
CrowdControl_t ScanCrowdControl(Entity& character, TIME now);

/// The result of a walk: the step found (none: the queue ran dry) and whether an entry of the
/// wrong tag was dropped (the client then needs a correction).
struct Walk_t {
    std::optional<ForcedMovement::Step_t> step;
    bool dropped = false;
};
/// Walks `queue` from the front: an entry whose tag is not `expectedTag` (when given) is dropped,
/// one with no steps left is removed, the first that yields a step stays in front.
Walk_t Walk(std::deque<ForcedMovement>& queue, const std::string* expectedTag, const Terrain* terrain,
            const VECTOR3<double>& position, const VECTOR3<double>& rotation);
/// The tag a player's own queue must carry under `control`: stun before fear, else none.
std::string ExpectedTag(const CrowdControl_t& control);

/// Queues the stun, then the fear entries of `control` behind `queue` (chunks of at most
/// kChunkMs; an endless time queues kEndlessChunksAhead chunks), facing `rotation`; each fear
/// entry runs in its own direction, drawn from a generator seeded with the current time.
/// Returns whether stun entries were queued (the player then stands still).
bool QueueCrowdControl(std::deque<ForcedMovement>& queue, CrowdControl_t control, const VECTOR3<double>& rotation);

/// Queues a script's movement: refused (false, nothing queued) when a number of it is not finite
/// or it has no steps; a total below its remaining steps counts as the remaining steps.
bool QueueScriptedMovement(std::deque<ForcedMovement>& queue, ForcedMovement movement);

} // namespace PlayerForcedMovement
