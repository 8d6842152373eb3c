#pragma once
// The movement media: per ground type, the numbers that shape how fast a character may move in
// or on it and how quickly it gets there, after the character's own values and buffs. Player,
// vehicle and NPC movement build the table before each movement step and hand Physics::Move a
// per-medium speed rule over it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "core/Time.h"

struct MovementMedium {
    double Acceleration = 40.0;   ///< units per second squared toward the target speed
    double SpeedFactor = 1.0;     ///< times the character's base speed
    double AirSpeedFactor = 0.0;  ///< times the speed carried from the last step on ground or in liquid
    double SpeedOffset = 0.0;     ///< added to the target speed
};

/// A mover's value of one movement key: its own value (`fallback` when it has none) after its
/// buffs at the time of the step.
using MovementValue_t = FunctionRef<double(const std::string& key, double fallback)>;

/// Fills `table` with one record per registered ground type (index = ground-type index): the
/// defaults, those of air, liquid, ladder, ice, snow and sand, then for every named ground type
/// each field replaced by `value` of its key (the field as fallback). A fixed name that is not
/// registered writes its defaults into record 0. Returns `table`.
std::vector<MovementMedium>& GetMovementMedia(std::vector<MovementMedium>& table, MovementValue_t value);
/// The defaults alone: the table of a mover without values of its own.
std::vector<MovementMedium>& GetMovementMedia(std::vector<MovementMedium>& table);

/// The table of a character (players, NPCs, vehicles: anything with `GetModifiedValue`, its own
/// value modified by its buffs at `time`); a null character keeps the defaults. A template so that
/// physics reads characters without depending on the folder that defines them.
/// The caller holds the character's lock.
template <class Character>
std::vector<MovementMedium>& GetMovementMedia(std::vector<MovementMedium>& table,
                                              const SharedPointer<Character>& character, TIME time) {
    if (!character)
        return GetMovementMedia(table);
    Character& c = *character;
    return GetMovementMedia(table, [&](const std::string& key, double fallback) {
        return c.GetModifiedValue(character, character, key, fallback, time);
    });
}

/// The speed rule of one medium: (acceleration, target speed) for `medium` with the caller's
/// `baseSpeed` and `carriedSpeed`; a medium beyond the table gives (40, base speed). When the
/// mover stands on ground or is in liquid (`supported`), `carriedSpeed` becomes the target speed.
std::pair<double, double> GetMediumSpeed(const std::vector<MovementMedium>& table, uint64_t medium, double baseSpeed,
                                         float& carriedSpeed, bool supported);
