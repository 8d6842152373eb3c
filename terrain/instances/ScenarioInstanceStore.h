#pragma once
// Where a scenario run is recorded for its players: the instance records of the scenario start
// (the choice of a run shared with the party) and of its completion.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Vector.h"

/// The place a scenario run belongs to: the terrain's location key, the origin cell ((0, 0, 0)
/// for a scenario) and the scenario key.
struct ScenarioPlace_t {
    SpaceLocationKey location{};
    VECTOR3<int64_t> origin{0, 0, 0};
    std::string name;
};

/// Writes and reads the scenario runs' instance records. Installed by the composition root;
/// safe for concurrent use.
class ScenarioInstanceStore {
public:
    /// A party member as the start request walks them: its character id and party rank (0 the
    /// leader).
    struct Member_t {
        uint64_t characterId = 0;
        uint8_t rank = 0;
    };
    /// The run a start chose: its id and expiry, and whether a new record was written for the
    /// player (which a refused entry takes back).
    struct Choice_t {
        uint64_t instanceId = 0;
        int64_t expiry = 0;
        bool inserted = false;
    };
    /// How long a new scenario run lives (365 days, seconds).
    static constexpr int64_t kNewRunSeconds = 31536000;

    virtual ~ScenarioInstanceStore() = default;
    /// In one write transaction: the player's own unexpired run of `place` (the smallest id), or,
    /// with `members` (ascending character id, the player among them; empty when played alone or
    /// without a party), the run of the member of the lowest rank (ties: the highest character
    /// id) among ranks up to 2; then the player's record of it: the own record gets the chosen
    /// expiry, a member's run a new record with its expiry, and without any run a new id from
    /// `newId` with a new record expiring `now` + kNewRunSeconds. None when the commit failed
    /// (logged by the store) or the store is not open.
    virtual std::optional<Choice_t> ChooseRun(uint64_t characterId, std::span<const Member_t> members,
                                              const ScenarioPlace_t& place, int64_t now,
                                              FunctionRef<uint64_t()> newId) = 0;
    /// Erases the player's records of run `instanceId` (a start whose entry was refused).
    virtual void EraseRecords(uint64_t instanceId, uint64_t characterId) = 0;
    /// Marks the player's unexpired records of `place` expired and no longer its own, in one
    /// write transaction of its own; the ids of the runs they named.
    virtual std::vector<uint64_t> ExpireRecords(uint64_t characterId, const ScenarioPlace_t& place) = 0;
};
