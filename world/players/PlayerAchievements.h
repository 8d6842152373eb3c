#pragma once
// A player's achievements in play: game events raised for the player move the progress records
// (rules/Achievement.h), the client hears what moved (type 84), and a player whose stored state
// lives on another server sends the changed records there as atomic player-action parts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"

class AtomicPlayerActionPart;
class Player_t;
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;

/// The kinds of space object whose visit counts for achievements.
enum class EVisitedObject : uint8_t { Planet, SpaceStation };

/// What the visit hooks need of the universe: the type of a visited object. Installed at start-up
/// by the universe; safe to call from any worker thread.
class AchievementVisitHost {
public:
    virtual ~AchievementVisitHost() = default;
    /// The type id of the object at `location` when it is an object of `kind`; nothing otherwise
    /// (no such sector or index, or another kind of object).
    virtual std::optional<uint64_t> VisitedObjectType(const SpaceLocationKey& location, EVisitedObject kind) = 0;
};

namespace PlayerAchievements {

/// (achievement id, objective index) pairs of records that moved.
using Changed_t = std::vector<std::pair<uint64_t, uint64_t>>;

/// Tells the client (type 84, queue 2) the progress of the objectives in `changed` of every
/// defined achievement the player has a record of. For a player stored on another server, one
/// part per achievement carries the changed objectives' records: appended to `parts`, or without
/// a list sent at once. Under the player's lock.
void AddAchievementProgress(const SharedPointer<Player_t>& player, const Changed_t& changed,
                            AtomicPlayerActionParts* parts);

/// Raises one event on the player's achievements (Achievement::HandleEvent) and reports what
/// moved with AddAchievementProgress. Under the player's lock.
void RaiseEvent(const SharedPointer<Player_t>& player, std::string_view eventName, std::string_view key, double value,
                std::string_view text, uint64_t amount, AtomicPlayerActionParts* parts);

/// The 32-byte key of a visited object: the sector's coordinates as big-endian signed 64-bit
/// values, then the object's index as big-endian u64.
std::string VisitKey(const SpaceLocationKey& location);

} // namespace PlayerAchievements
