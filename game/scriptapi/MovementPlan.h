#pragma once
// The forced movement a script plans for a player along a list of points (SetMovement), and the
// length of a path. Pure computations, apart from the game objects.
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/Vector.h"
#include "terrain/ForcedMovement.h"

/// b - a as the terrain measures it.
using PositionDifference_t = std::function<VECTOR3<double>(const VECTOR3<double>& a, const VECTOR3<double>& b)>;

/// The steps that carry a character from `from`, heading `heading`, through `points` in
/// `duration` seconds at an even speed: per point a turning step (the quarter turns begun, in
/// updates of 1/64 s) and a moving step that stops there. None when the points are empty, the
/// total length is 0 or a number is not finite: such a path plans nothing.
std::optional<std::vector<ForcedMovement>> PlanScriptedMovement(const VECTOR3<double>& from, double heading,
                                                                std::span<const VECTOR3<double>> points,
                                                                double duration, const PositionDifference_t& difference);

/// The sum of the straight distances from `start` through every waypoint.
double PathLength(const VECTOR3<double>& start, std::span<const VECTOR3<double>> waypoints);
