#pragma once
// The start of a scenario (the client's type-95 request): the quest and objective checks, the
// run shared with the party or played alone, its record for the player, the entry with the
// progress snapshot and the entry message, the move into the run and the played character.
#include <cstdint>
#include <map>
#include <optional>

#include "core/Mutex.h"
#include "core/Vector.h"
#include "game/quests/QuestRequests.h"
#include "world/players/ScenarioStartHost.h"

class QuestObjectiveScenario;
class TerrainInstance;
struct ScenarioPlayAsCharacter_t;

/// Installed by InstallQuests; safe for concurrent use.
class ScenarioStart final : public ScenarioStartHost {
public:
    /// The wall clock in milliseconds since 1970-01-01 UTC; tests pass their own.
    using Clock_t = int64_t (*)();
    /// A player's start requests closer together than this end silently: each start may make a
    /// run (and its folder), and a start-and-leave loop must not outrun the records' expiry.
    static constexpr int64_t kMinStartIntervalMs = 2000;
    /// The refusals of a start.
    static constexpr uint32_t kNotStartable = 2000;
    static constexpr uint32_t kRunFull = 1800;
    static constexpr uint32_t kOtherGroup = 1801;

    /// The system's wall clock, milliseconds.
    static int64_t SystemClockMs();
    explicit ScenarioStart(Clock_t clock = &SystemClockMs);
    void StartScenario(const SharedPointer<Player_t>& player, uint64_t questId, uint16_t objectiveIndex) override;

    /// Where a player enters `instance` of `scenario` (the run's scenario key `key`): the highest
    /// ranked usable player spawn's floor centre and facing; none without one (the player then
    /// keeps its place). Under the run's stripe.
    struct Entry_t {
        VECTOR3<double> position{0, 0, 0};
        VECTOR3<float> rotation{0, 0, 0};
    };
    static std::optional<Entry_t> ChooseEntry(const TerrainInstance& instance, const QuestObjectiveScenario& scenario);

    /// Gives the player the played character of a scenario for the run's duration: look, name,
    /// level `level`, its stats and start items in fresh substitute records; the player's own
    /// records stay stored and come back when it returns to the open terrain. Under the
    /// player's lock.
    static void PlayAsCharacter(const SharedPointer<Player_t>& player, const ScenarioPlayAsCharacter_t& character,
                                uint64_t level);

private:
    /// False when the player's last start was less than kMinStartIntervalMs ago.
    bool Admit(uint64_t characterId, int64_t nowMs);

    const Clock_t clock_;
    MUTEX lastStartsLock_;
    std::map<uint64_t, int64_t> lastStarts_ GUARDED_BY(lastStartsLock_); // by character id, ms
};

/// The scenario runs an aborted quest leaves: the player's records expire and a player inside
/// one of them leaves it. Safe for concurrent use.
class QuestScenarioInstances final : public QuestScenarioInstancesHost {
public:
    void ExpireScenarioInstances(const SharedPointer<Player_t>& player, const GeneratedQuest& quest, size_t entity,
                                 const std::string& scenarioKey, Lockable& lock) override;
};
