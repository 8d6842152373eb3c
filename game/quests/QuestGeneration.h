#pragma once
// The automatic generation of unique quests that need terrain, with the universe behind a seam:
// production walks the potential start sectors and loads planet terrain; tests give a universe
// of their own.
#include <cstddef>
#include <cstdint>
#include <functional>

class Quest;
class XOrShift_RNG_64;

/// What the automatic run needs of the server.
struct AutomaticQuestWorld_t {
    /// Whether the server stops.
    std::function<bool()> stopping;
    /// Searches the universe for places where quest `quest` could start, loading terrain there
    /// so that big-chunk generation may place it (one walk over the potential start sectors).
    std::function<void(const Quest& quest, XOrShift_RNG_64& rng)> searchPlaces;
    /// Blocks until the unique reservations differ from `reserved` (their count when the last
    /// pass began) or the server stops; none: the run ends where it would wait.
    std::function<void(size_t reserved)> waitForChange;
};

/// The passes over the definitions: each unique quest that needs terrain, is still available
/// and whose required quests are all reserved and generated separately gets one search. A pass
/// with a quest left waiting is followed by the next one until the server stops, each only once
/// the reservations changed since the last began (a waiting quest can become ready through
/// nothing else), so an idle server runs no passes.
/// A search that throws ends the run with a line in the error log. Returns the number of
/// passes run.
uint64_t RunAutomaticQuestGeneration(const AutomaticQuestWorld_t& world, uint64_t seed);

/// The server's wait between passes: returns once the number of unique reservations is no longer
/// `reserved` (a new one wakes it at once) or the server stops.
void WaitForReservationChange(size_t reserved);
