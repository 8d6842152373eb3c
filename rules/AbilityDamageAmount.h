#pragma once
// The movement hints an area gives the NPC AI, kept apart from the damage entries so that the
// terrain effects that carry them need not know the entries' formulas. A plain value.
#include <cstdint>
#include <string>
#include <vector>

/// The movement hints of an area for the NPC AI ("ai" child of a damage or terrain-effect
/// element): how NPCs move in, out or away of the area, each for some attitudes and roles.
struct AbilityDamageAmount_t {
    enum class EAttitude : int32_t { All = 0, Friendly = 1, Hostile = 2 };
    struct Hint_t {
        bool given = false;
        EAttitude attitude = EAttitude::All;
        bool includeFollowers = false;
        std::vector<std::string> roles;
        std::string minimizeFunction; // "moveAway" only: over the variable "Distance"
    };
    Hint_t moveIn;
    Hint_t moveOut;
    Hint_t moveAway;
    Hint_t allowMovingThrough;
};
