/*
 * Turns the fear, stun and root of a character's buffs into remaining times, and stun and fear
 * into queue entries measured in movement steps. A scan gives the times, queueing cuts them into
 * short tagged entries, and a walk takes steps from the front entry, discarding those whose tag no
 * longer fits. Scripted movements go into the same kind of queue. Root is only measured here; it
 * queues nothing.
 */
#include "world/players/PlayerForcedMovement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Random.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/Entity.h"
#include "world/players/MovementReportLimits.h"

namespace PlayerForcedMovement {

namespace {

// What a buff imposes for the rest of its time: the value keys that name each kind.
struct Kind_t {
    const char* key;
    const char* ignoringImmunity;
    uint32_t CrowdControl_t::*time;
};
constexpr Kind_t kKinds[] = {{"Fear", "Fear_IgnoreImmunity", &CrowdControl_t::fear},
                             {"Stun", "Stun_IgnoreImmunity", &CrowdControl_t::stun},
                             {"Root", "Root_IgnoreImmunity", &CrowdControl_t::root}};

// Elapsed time is capped at the duration so the unsigned subtraction cannot wrap: 5000 with 1200
// elapsed leaves 3800, while 5000 with 6000 elapsed leaves 0 and is reported as kUnreportedMs.
uint32_t BuffRemainingMs(const CharacterBuff& buff, TIME now) {
    const uint32_t duration = buff.GetDuration(now);
    if (duration == kEndless)
        return kEndless;
    const uint32_t left = duration - std::min(duration, buff.GetElapsedTime(now));
    return left == 0 ? kUnreportedMs : left;
}

// Movement steps in `ms` milliseconds.
uint64_t TicksOf(uint32_t ms) { return uint64_t(double(ms) / 1000.0 * double(MovementStepBudget_t::kStepsPerSecond)); }

ForcedMovement CrowdControlEntry(uint32_t ms, const VECTOR3<double>& step, const VECTOR3<double>& facing,
                                 const char* tag) {
    ForcedMovement entry;
    // Both fields count steps, not clock times: the total and the steps remaining, equal for a
    // fresh entry.
    entry.startTime = entry.endTime = TicksOf(ms);
    entry.mode = ForcedMovement::kCrowdControl;
    entry.target = step;
    entry.startOrientation = entry.endOrientation = facing;
    entry.flag = 1;
    entry.name = tag;
    return entry;
}

} // namespace

CrowdControl_t ScanCrowdControl(Entity& character, TIME now) {
    CrowdControl_t control;
    for (const auto& [causer, buffs] : character.GetBuffs())
        for (const auto& [id, buff] : buffs) {
            if (!buff || !buff->definition)
                continue;
            const BuffModifierTable& modifiers = buff->definition->modifiers;
            // Only the presence of a key counts, not its value. kEndless is the largest uint32_t,
            // so an endless buff wins the maximum.
            for (const Kind_t& kind : kKinds)
                if (modifiers.count(kind.key) || modifiers.count(kind.ignoringImmunity))
                    control.*kind.time = std::max(control.*kind.time, BuffRemainingMs(*buff, now));
        }
    return control;
}

std::string ExpectedTag(const CrowdControl_t& control) {
    if (control.stun != 0)
        return kStunTag;
    if (control.fear != 0)
        return kFearTag;
    return {};
}

Walk_t Walk(std::deque<ForcedMovement>& queue, const std::string* expectedTag, const Terrain* terrain,
            const VECTOR3<double>& position, const VECTOR3<double>& rotation) {
    Walk_t walk;
    while (!queue.empty()) {
        ForcedMovement& front = queue.front();
        // A null expectedTag accepts every entry, while an empty one drops every entry that has a
        // name.
        if (expectedTag && front.name != *expectedTag) {
            queue.pop_front();
            walk.dropped = true;
            continue;
        }
        if ((walk.step = front.Step(terrain, position, rotation)))
            return walk;
        // A finished entry goes without setting dropped, so running out normally asks for no
        // correction.
        queue.pop_front();
    }
    return walk;
}

bool QueueCrowdControl(std::deque<ForcedMovement>& queue, CrowdControl_t control, const VECTOR3<double>& rotation) {
    bool stunned = false;
    // An endless time would queue two million chunks: a few ahead, the next when they have run.
    const uint32_t stunChunks = control.stun == kEndless ? kEndlessChunksAhead : kEndless;
    // Fixed before the stun loop shortens fear; afterwards an endless fear would no longer equal
    // kEndless and would lose its limit.
    const uint32_t fearChunks = control.fear == kEndless ? kEndlessChunksAhead : kEndless;
    for (uint32_t n = 0; control.stun != 0 && n < stunChunks; ++n) {
        const uint32_t chunk = std::min(kChunkMs, control.stun);
        queue.push_back(CrowdControlEntry(chunk, {0, 0, 0}, rotation, kStunTag));
        stunned = true;
        control.stun -= chunk;
        // Fear runs down during the stun: stun 3000 and fear 5000 queue stuns of 2000 and 1000,
        // then one fear of 2000.
        control.fear -= std::min(control.fear, chunk);
    }
    XOrShift_RNG_64 rng; // seeded with the current time
    for (uint32_t n = 0; control.fear != 0 && n < fearChunks; ++n) {
        const uint32_t chunk = std::min(kChunkMs, control.fear);
        // Uniform in [0, 2 pi): the top draws that round up to a whole turn count as 0.
        double angle = double(rng.Next()) * 0x1p-64 * 2.0 * std::numbers::pi;
        if (angle >= 2.0 * std::numbers::pi)
            angle = 0;
        queue.push_back(CrowdControlEntry(chunk, {std::sin(angle), 0, std::cos(angle)}, {0, angle, 0}, kFearTag));
        control.fear -= chunk;
    }
    return stunned;
}

bool QueueScriptedMovement(std::deque<ForcedMovement>& queue, ForcedMovement movement) {
    if (!movement.IsFinite() || movement.endTime == 0)
        return false;
    // A total of 10 with 30 steps remaining becomes 30.
    movement.startTime = std::max(movement.startTime, movement.endTime);
    queue.push_back(std::move(movement));
    return true;
}

} // namespace PlayerForcedMovement
