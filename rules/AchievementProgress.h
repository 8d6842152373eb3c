#pragma once
// One player's progress in one achievement. Kept by the player in an ordered map from achievement
// id to record and stored with the character (the achievement tables); held under the player's
// lock, like the rest of the player's stored state.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

class Achievement;

struct AchievementProgress_t {
    /// Objective index → event index → the event's bytes: its count as a big-endian u64, in key
    /// mode followed by that many keys of equal length.
    using Groups = std::map<uint64_t, std::map<uint64_t, std::vector<uint8_t>>>;

    uint64_t value = 0; // the completion time, whole seconds since 1970-01-01 UTC; 0 while not earned
    Groups groups;

    /// Adds `key` to event `e` of objective `o` and counts it; false (and no change) when the key
    /// is not empty and already stored. An empty key counts every time. Checks the completion.
    bool AddKey(const Achievement& achievement, uint64_t o, uint64_t e, std::string_view key);
    /// The event's bytes become the count old count + `n` (saturating; stored keys are dropped).
    /// Checks the completion.
    void AddCount(const Achievement& achievement, uint64_t o, uint64_t e, uint64_t n);
    /// The event's count; 0 when it has none.
    uint64_t GetEventCount(uint64_t o, uint64_t e) const;
    /// The sum of the counts of events 0 to `eventCount` - 1 of objective `o`; 0 when the record
    /// has no entry for it, and with `allEvents` 0 as soon as one event has no count.
    uint64_t GetObjectiveProgress(uint64_t o, uint64_t eventCount, bool allEvents) const;
    /// Stamps the completion time once every objective of `achievement` has reached its count.
    /// A stamp once set never changes.
    void CheckCompletion(const Achievement& achievement);
};

/// A player's achievement records by achievement id.
using AchievementProgressMap_t = std::map<uint64_t, AchievementProgress_t>;
