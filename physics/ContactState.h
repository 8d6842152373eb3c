#pragma once
// The contact state a mover keeps from one movement step to the next.
#include <cstdint>
#include <map>

namespace Physics {

/// The contact state of one moving object, kept by its owner from step to step. Starts with
/// every flag false except headInBreathableAir; the owner clears `blocked` and
/// `touchedDamagingCell` once it has acted on them.
struct State_t {
    bool onGround = false;            ///< stands on a solid box
    bool inLiquid = false;            ///< the probe box lies in a liquid volume (the mover swims)
    bool blocked = false;             ///< a solid box overlapped the body when a move began
    bool touchedDamagingCell = false; ///< the body touched a damaging cell
    bool headInBreathableAir = true;  ///< the top eighth of the body lies in breathable air
    bool probeInLiquid = false;       ///< the probe box lies in a liquid at the end position
    /// Liquid type (low five bits of the liquid block) the body touches at the end position ->
    /// whether that liquid also covers the top eighth of the body.
    std::map<uint8_t, bool> liquidContacts;
};

} // namespace Physics
