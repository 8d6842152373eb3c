#pragma once
// The encounters of running dungeon instances over time: an engagement's 50-ms tick (status,
// participants, the combat pull, the dungeon's hooks, achievements), the jobs it queues in ticket
// order (conditional terrain, conclusion, the 10-s reachability check), and the answers the NPC
// code gets about its encounter (pull, refresh, defeat, evade, removal).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/PhaseSet.h"
#include "core/Vector.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/NpcTickInstances.h"
#include "terrain/objects/EncounterHooks.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/players/EncounterRespawnHost.h"

class AtomicPlayerActionPart;
class CharacterBase;
class Player_t;
class Terrain;
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;

/// What the achievements gather for one participant during an engagement (the host's own record;
/// EncounterAchievements.h for the installed one). Guarded by the participant's lock.
struct EncounterAchievementHandlers_t;

/// One player taking part in an engagement and the achievement objectives that listen to the
/// encounter's defeat event.
struct EncounterParticipant_t {
    SharedPointer<Player_t> player;
    std::shared_ptr<EncounterAchievementHandlers_t> handlers; ///< collected when the player joined; may be null
};

/// What an engagement asks of the achievements. Installed by the composition root; safe for
/// concurrent use.
class EncounterAchievementHost {
public:
    /// Answers a condition that names a script function ("plugin::function"); the caller's locks
    /// are released around the call.
    using ScriptCheck_t = std::function<bool(const std::string& function)>;
    virtual ~EncounterAchievementHost() = default;
    /// The achievement objectives of `player` that listen to `eventName` with value 0 and no text,
    /// that it has not completed and that gather the encounter's sub-events; null for none. The
    /// caller holds the player's lock.
    virtual std::shared_ptr<EncounterAchievementHandlers_t> CollectHandlers(Player_t& player,
                                                                            std::string_view eventName) = 0;
    /// Raises `subEvent` with value 0 and no text on `handlers` (never null) of `player`;
    /// progress stays with the handlers until the conclusion. The caller holds the player's and
    /// the instance's lock.
    virtual void RaiseSubEvent(Player_t& player, EncounterAchievementHandlers_t& handlers, std::string_view subEvent,
                               const ScriptCheck_t& scriptCheck) = 0;
    /// The defeat of a completed encounter for one participant: what `handlers` (may be null)
    /// gathered, then `defeatEvent` itself, applied to the player and told to it, the changes
    /// added to `parts`. The caller holds the player's lock.
    virtual void GrantDefeat(const SharedPointer<Player_t>& player, EncounterAchievementHandlers_t* handlers,
                             std::string_view defeatEvent, AtomicPlayerActionParts& parts) = 0;
};

/// One ordered job of an engagement as its callable receives it. The job runs on a worker thread
/// with no lock held; it finds the record again by `definition->index` under the instance's lock.
struct EncounterTurn_t {
    EncounterEngagement_t engagement;
    SharedPointer<TerrainInstance> instance;
    SharedPointer<Terrain> terrain;
};

/// A path question of the reachability check: can an NPC standing at `from` walk to a cell from
/// which the eye point `eye` is seen, on `terrain`, in the phases `phases` of instance
/// `instanceId`? Every liquid counts as passable.
struct EncounterReach_t {
    const Terrain* terrain = nullptr;
    VECTOR3<double> from{0, 0, 0};
    VECTOR3<double> target{0, 0, 0}; ///< the player's position
    VECTOR3<double> eye{0, 0, 0};    ///< the target raised by the player's scaled y extent
    uint64_t instanceId = 0;
    SharedPointer<Player_t> player;
    PhaseSet_t phases; ///< the player's, copied under its lock
};

/// The work an engagement hands to other parts; each may be replaced (tests, later features).
struct EncounterJobs_t {
    using Job_t = std::function<void(const EncounterTurn_t&)>;
    /// Applies the dungeon's conditional terrain (ticket A). Default: the encounter's conditional
    /// terrain as in a fight (EncounterConclusion::ApplyEngagementTerrain).
    Job_t terrain;
    /// Ends an engagement (ticket B). Default: EncounterConclusion::Conclude.
    Job_t conclusion;
    /// Whether a path exists for the question; default: the terrain's path search.
    std::function<bool(const EncounterReach_t&)> reachable;
    /// Unix seconds for engage and pull times.
    std::function<uint64_t()> wallClock;
};

/// Safe for concurrent use; installed once by InstallInstances. Every call that touches a record
/// takes the instance's lock stripe itself unless its comment says the caller holds it.
class EncounterRuntime final : public EncounterRuntimeHost,
                               public EncounterInstanceHost,
                               public NpcInstanceHost,
                               public NpcEncounterCreditHost,
                               public NpcTickInstanceHost,
                               public EncounterRespawnHost {
public:
    using InstanceLookup_t = std::function<SharedPointer<TerrainInstance>(uint64_t instanceId)>;
    using TerrainLookup_t = std::function<SharedPointer<Terrain>(const TerrainInstance& instance)>;

    EncounterRuntime(InstanceLookup_t instances, TerrainLookup_t terrains, EncounterJobs_t jobs);

    // --- the record's calls (the caller holds the instance's lock) ---
    void Engaged(const EncounterEngagement_t& engagement) override;
    void QueueDefeatCheck(uint64_t instanceId, const std::shared_ptr<const TerrainInstance::Encounter_t>& definition,
                          uint64_t engageCount) override;

    // --- the dungeon's hook scripts ---
    uint64_t GetEncounterCount(const SharedPointer<TerrainInstance>& instance) override;
    Participants_t CopyParticipants(const SharedPointer<TerrainInstance>& instance) override;

    // --- the NPC code (the caller holds the NPC's lock) ---
    std::optional<double> GetEncounterScaling(uint64_t instanceId) override;
    void NpcEvaded(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) override;
    void NpcRemoved(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) override;
    bool IsEncounterRunning(uint64_t instanceId) override;
    void CountDefeated(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) override;
    std::optional<Death_t> NpcDied(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId, bool leaves) override;
    std::optional<NpcEncounterState_t> RefreshEncounterNpc(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId,
                                                           const std::vector<uint64_t>& questIds) override;
    /// An NPC in an area effect (TerrainEffectRuntime).
    bool IsInArea(const Terrain& terrain, const TerrainEffect& effect, const VECTOR3<double>& position,
                  const VECTOR3<double>& extents, TIME now, bool overTick) override;
    void ActOn(Terrain& terrain, TerrainEffect& effect, const SharedPointer<Entity>& target, TIME now,
               Lockable& held) override;

    bool EngageEncounter(uint64_t instanceId, uint64_t encounterIndex) override;
    uint64_t GetEncounterCount(uint64_t instanceId) override;

    // --- a respawn (the caller holds the player's lock) ---
    bool HoldsParticipant(uint64_t instanceId, const Player_t& player) override;
    /// Whether an encounter of the instance is engaged; the caller holds the instance's lock.
    static bool AnyEngaged(const TerrainInstance& instance);

    /// One run of an engagement's tick at `due` with run number `runCount` (1 on the first).
    /// False when the engagement has ended. Public for tests; the scheduler calls it.
    struct Engagement_t;
    bool Tick(Engagement_t& engagement, uint64_t runCount, TIME due);
    /// Queues the engagement's terrain job in its turn (ticket A), once.
    void QueueTerrainTurn(Engagement_t& engagement);
    /// The shared state of an engagement as Engaged files it; for tests that drive the tick.
    std::shared_ptr<Engagement_t> MakeEngagement(const EncounterEngagement_t& engagement);
    /// Runs `work` as the job holding `ticket` of encounter `index` of `instanceId`: re-queued
    /// while an earlier ticket is outstanding, dropped with the instance; the ticket counts as
    /// done even when `work` throws (logged).
    void RunInTurn(uint64_t instanceId, uint64_t index, uint64_t ticket, std::function<void()> work);
    /// The reachability check of an engagement (public for tests).
    void CheckReachability(const SharedPointer<TerrainInstance>& instance,
                           const std::shared_ptr<const TerrainInstance::Encounter_t>& definition, uint64_t engageTime,
                           const SharedPointer<Terrain>& terrain, const std::vector<SharedPointer<Player_t>>& players,
                           const std::vector<SharedPointer<NPC_t>>& npcs, const std::shared_ptr<std::atomic<bool>>& flagB);

private:
    template <class F> bool WithRecord(uint64_t instanceId, uint64_t index, F&& f);

    InstanceLookup_t instances_;
    TerrainLookup_t terrains_;
    EncounterJobs_t jobs_;
};

/// What an engagement owns: shared by its tick, its jobs and its end.
struct EncounterRuntime::Engagement_t {
    EncounterEngagement_t id;
    SharedPointer<TerrainInstance> instance;
    SharedPointer<Terrain> terrain;
    std::shared_ptr<std::atomic<bool>> flagA = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> flagB = std::make_shared<std::atomic<bool>>(false);
    /// The characters already paired for combat, by address; touched by the tick thread only.
    std::map<const CharacterBase*, WeakPointer<CharacterBase>> seen;
};
