#pragma once
// The achievements of "data/achievements.xml": their objectives, the event handlers through which
// game events move a player's progress, and the matching of an event against them. Definitions
// and handlers are written once at start-up and read afterwards from any worker thread without
// a lock; the progress records belong to the player, under the player's lock held by the caller.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "formulas/FormulaInstances.h"
#include "rules/AchievementProgress.h"

class Achievement {
public:
    using Progress_t = AchievementProgress_t;
    using ProgressMap_t = AchievementProgressMap_t;
    /// (achievement id, objective index) of a record that moved.
    using Changed_t = std::vector<std::pair<uint64_t, uint64_t>>;

    struct Objective_t {
        uint64_t count = 1;
        uint64_t eventCount = 0; // the named events registered for it
        bool allEvents = false;  // count 1 and "Events" "All": every event must have happened
    };

    struct EventHandler_t {
        struct Condition_t {
            uint64_t index = 0; // among the named conditions of its event
            double minValue = -std::numeric_limits<double>::infinity();
            double maxValue = std::numeric_limits<double>::infinity();
            std::string stringValue;
            std::string script;
            uint64_t count = 1;
        };
        /// (reached, needed) per condition index: what a "Condition" formula reads.
        using Context_t = std::vector<std::pair<uint64_t, uint64_t>>;
        using Formula_t = AchievementConditionFormula<const Context_t>;

        SharedPointer<const Achievement> achievement;
        uint64_t objectiveIndex = 0;
        uint64_t eventIndex = 0;
        double minValue = -std::numeric_limits<double>::infinity();
        double maxValue = std::numeric_limits<double>::infinity();
        std::string stringValue; // empty: any
        std::unique_ptr<Formula_t> condition;
        std::map<std::string, std::vector<Condition_t>, std::less<>> conditions;

        bool IsConditional() const { return !conditions.empty(); }
        /// The value lies in [min, max] and the text matches (an empty string value takes any).
        bool Accepts(double value, std::string_view text) const;
    };
    using Handlers_t = std::vector<EventHandler_t>;

    /// One conditional handler during one compound event; lives only as long as that event.
    struct PendingEvent_t {
        const EventHandler_t* handler = nullptr;
        Progress_t::Groups conditionProgress; // condition index → {0 → count and keys}
        std::string key;
        uint64_t amount = 0;

        /// Offers a sub-event to the handler's conditions named `conditionName`: each whose range
        /// and text accept it (and, with `filter`, whose script, when it names one, the filter
        /// accepts for the achievement id) stores `key` until it has reached its count, distinct
        /// keys only.
        void AddConditionEvent(std::string_view conditionName, std::string_view subKey, double value,
                               std::string_view text,
                               const std::function<bool(const std::string&, uint64_t)>& filter = {});
        /// Applies the event when the conditions allow it (the handler's formula, or every
        /// condition at its count); the pairs that moved.
        Changed_t Finish(ProgressMap_t& progress) const;
    };

    uint64_t id = 0;
    std::vector<Objective_t> objectives;

    /// Loads "achievements.xml" from `dataFolder`, replacing whatever was loaded. False only when
    /// the file cannot be opened or parsed (logged at ERROR). An achievement with an event no game
    /// code raises, or with a "Condition" that does not compile, is skipped with an ERROR naming it.
    static bool Initialize(const std::string& dataFolder = "data/");
    /// Forgets every achievement and handler (tests and a reload).
    static void ClearAll();
    /// The achievement of `id`, or empty.
    static SharedPointer<const Achievement> GetAchievement(uint64_t id);
    /// The handlers registered under exactly `eventName`, in registration order; null for none.
    static const Handlers_t* FindHandlers(std::string_view eventName);

    /// Moves `progress` by an event for every handler of `eventName` without conditions that
    /// accepts it: with an `amount` the handler's count grows by up to what its objective lacks,
    /// otherwise `key` is counted once (an empty key every time). The pairs that moved, one per
    /// handler, in handler order. Takes no lock.
    static Changed_t HandleEvent(std::string_view eventName, std::string_view key, ProgressMap_t& progress,
                                 double value, std::string_view text, uint64_t amount);
    /// The first step of a compound event: one pending event per conditional handler of
    /// `eventName` that accepts it and can still move (its event does not hold `key` yet).
    static std::vector<PendingEvent_t> BeginConditionalEvent(std::string_view eventName, std::string_view key,
                                                             ProgressMap_t& progress, double value,
                                                             std::string_view text);

    /// The objective's progress as the client sees it.
    static uint64_t GetObjectiveProgress(const Progress_t& record, const Achievement& achievement, uint64_t o);
};
