#pragma once
// The movement media: per ground type, the numbers that shape how fast a character may move in
// or on it and how quickly it gets there, after the character's own values and buffs. Player,
// vehicle and NPC movement build the table before each movement step and hand Physics::Move a
// per-medium speed rule over it.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Entity;

struct MovementMedium {
    double Acceleration = 40.0;   ///< units per second squared toward the target speed
    double SpeedFactor = 1.0;     ///< times the character's base speed
    double AirSpeedFactor = 0.0;  ///< times the speed carried from the last step on ground or in liquid
    double SpeedOffset = 0.0;     ///< added to the target speed
};

/// Fills `table` with one record per registered ground type (index = ground-type index): the
/// defaults, those of air, liquid, ladder, ice, snow and sand, then for every named ground type
/// each field replaced by the character's value of its key, modified by its buffs at `time`.
/// A fixed name that is not registered writes its defaults into record 0. Without a character
/// the table keeps the defaults. Returns `table`.
/// The caller holds the character's lock.
std::vector<MovementMedium>& GetMovementMedia(std::vector<MovementMedium>& table, const SharedPointer<Entity>& character,
                                              TIME time);

/// The speed rule of one medium: (acceleration, target speed) for `medium` with the caller's
/// `baseSpeed` and `carriedSpeed`; a medium beyond the table gives (40, base speed). When the
/// mover stands on ground or is in liquid (`supported`), `carriedSpeed` becomes the target speed.
std::pair<double, double> GetMediumSpeed(const std::vector<MovementMedium>& table, uint64_t medium, double baseSpeed,
                                         float& carriedSpeed, bool supported);
