// The registry of terrain instances: creation and restoration, entry and exit, named NPCs, the
// periodic save and the removal of expired runs.
#include "game/instances/InstanceRegistry.h"

#include <atomic>
#include <map>
#include <typeinfo>
#include <utility>

#include "core/File.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "game/instances/ConditionalTerrain.h"
#include "game/instances/InstanceStateFile.h"
#include "game/instances/ScenarioActions.h"
#include "platform/FileSystem.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSaving.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "universe/SpaceObject.h"
#include "universe/Vehicle.h"
#include "world/npcs/Npc.h"
#include "net/packets/CombatPackets.h"
#include "world/characters/Entity.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr int64_t kExpiryGraceSeconds = 3600;    // an expired run with no players goes this much later
constexpr int64_t kRowsExpiredSeconds = 86400;   // runs whose records all expired this long ago go
// Two minutes between saves. Expired runs are removed in the same pass, so this is also how coarse
// their removal is.
constexpr int32_t kSaveIntervalMs = 120000;
constexpr const char* kInstanceFolder = "instance";
// The box of a player set back onto its terrain.
const TerrainRecords::Cell_t kPlayerBoxCells{1, 4, 1};
// Half sizes: the full box measures 0.4375 by 1.875 by 0.4375.
const VECTOR3<double> kPlayerHalfExtents{0.21875, 0.9375, 0.21875};
constexpr uint16_t kLandingSearchFlags = 0x105;

// The last id handed out, not the next one.
std::atomic<uint64_t> g_idCounter{0};

// The registry lock; taken after a run's stripe, never before one.
MUTEX g_registryLock;
// Holds strong references: a run stays alive at least as long as it is registered, even with no
// players in it.
std::map<uint64_t, SharedPointer<TerrainInstance>> g_registry GUARDED_BY(g_registryLock);

// The two hooks below are copied out under this lock and called after it is released, so a hook
// may run for long or take other locks without holding up the settings.
MUTEX g_settingsLock;
std::string g_worldFolder GUARDED_BY(g_settingsLock);          // as given
std::string g_canonicalFolder GUARDED_BY(g_settingsLock);      // resolved, ends in "/"; empty until resolved
// Empty: the dungeons' own conditional terrain (ConditionalTerrain::Apply); a test sets its own.
InstanceRegistry::ConditionalTerrain_t g_conditionalTerrain GUARDED_BY(g_settingsLock);
InstanceRegistry::TerrainLookup_t g_terrainLookup GUARDED_BY(g_settingsLock);

// The terrain of a location, from the lookup that was set or, when there is none, from the space
// object that owns it. The result may be null; the restore jobs check for that.
SharedPointer<Terrain> TerrainOf(const SpaceLocationKey& location) {
    InstanceRegistry::TerrainLookup_t lookup;
    {
        LOCK hold(g_settingsLock);
        lookup = g_terrainLookup;
    }
    return lookup ? lookup(location) : SpaceObjectWithTerrain::GetTerrainOfLocation(location);
}

LogOncePerCause g_folderFailures;

// The canonical world folder, resolved on first use; empty when it cannot be.
std::string CanonicalWorldFolder() {
    LOCK hold(g_settingsLock);
    if (!g_canonicalFolder.empty())
        return g_canonicalFolder;
    // A folder given through UseWorldFolder wins over the one from the server settings.
    const std::string given = g_worldFolder.empty() ? ServerSettings::WorldFolder() : g_worldFolder;
    std::string resolved;
    // A failure is not remembered: the cached folder stays empty, so the next call tries to
    // resolve it again.
    if (platform::RealPath(given, resolved) != platform::SystemError::Success) {
        g_folderFailures.Log(LOGFILE_ERROR, LOG_ERROR, "world",
                             "Instance folders: the world folder \"" + given + "\" cannot be resolved.");
        return {};
    }
    // Callers append names directly, so "/srv/world" is kept as "/srv/world/". The root "/" stays
    // as it is.
    if (resolved.empty() || resolved.back() != '/')
        resolved += '/';
    g_canonicalFolder = resolved;
    return resolved;
}

// Makes `path` a folder when missing; false when it is a link or anything but a folder.
bool EnsurePlainFolder(const std::string& path) {
    platform::FileStatus status;
    if (platform::GetFileStatus(path, status) != platform::SystemError::Success) {
        // A failed creation counts only when the path is still missing afterwards. If another
        // thread or process made it in between, the second status call succeeds and the path is
        // judged like one that was there before.
        if (MakeDirectory(path) != platform::SystemError::Success &&
            platform::GetFileStatus(path, status) != platform::SystemError::Success)
            return false;
        platform::GetFileStatus(path, status);
    }
    // A link to a folder is refused as well, so the files of a run are not written through it to
    // some other place.
    if (status.isSymbolicLink || !status.isDirectory) {
        g_folderFailures.Log(LOGFILE_ERROR, LOG_ERROR, path,
                             "Instance folders: \"" + path + "\" is a link or no folder; the run keeps no file.");
        return false;
    }
    return true;
}

// Deletes "<base>instance/<id>" with everything in it, never following a link: a run's folder
// that is a link loses only the link, and an "instance" folder that is a link is never entered.
void DeleteRunFolderIn(const std::string& base, uint64_t id) {
    // `base` has to end in "/", as the name is appended without a separator: "/srv/world/" and id
    // 7 give "/srv/world/instance/7".
    const std::string parent = base + kInstanceFolder;
    platform::FileStatus status;
    if (platform::GetFileStatus(parent, status) != platform::SystemError::Success || status.isSymbolicLink)
        return;
    const std::string folder = parent + "/" + std::to_string(id);
    // The status also fails when nothing is there at all. The removal then has nothing to do, and
    // its result is ignored.
    if (platform::GetFileStatus(folder, status) != platform::SystemError::Success) {
        platform::RemoveFile(folder); // a broken link
        return;
    }
    if (status.isSymbolicLink)
        platform::RemoveFile(folder);
    else
        RemoveDirectoryRecursive(folder);
}

// What the state file needs to know of the scenario while it writes: the number of stages and a
// test for finished actions. Without a scenario the view stays empty and the host is not asked.
InstanceStateFile::ScenarioView_t ScenarioViewOf(const TerrainInstance& instance) {
    InstanceStateFile::ScenarioView_t view;
    if (instance.scenario == TerrainInstance::kNoScenario)
        return view;
    ScenarioActionsHost& actions = Host<ScenarioActionsHost>::Get();
    view.stageCount = actions.GetStageCount(instance.scenario, instance.objectiveIndex);
    const uint64_t questId = instance.scenario;
    const uint16_t objective = instance.objectiveIndex;
    // Quest id and objective are captured by value, so the test does not depend on `instance`
    // later. The actions host is captured by reference and has to outlive the view.
    view.isFinished = [&actions, questId, objective](uint64_t stage, uint64_t key, std::span<const uint8_t> state) {
        return actions.IsFinished(questId, objective, stage, key, state);
    };
    return view;
}

// A quest id alone is not enough: the actions host must also know a stage count for the quest and
// objective. For a run whose quest it does not know, the scenario calls of this file are skipped.
bool HasScenario(const TerrainInstance& instance) {
    return instance.scenario != TerrainInstance::kNoScenario &&
           Host<ScenarioActionsHost>::Get().GetStageCount(instance.scenario, instance.objectiveIndex).has_value();
}

// Shows the run's players, and then `alsoTo` (the arriving player's party members outside the
// run), what scenario actions did to the buffs of `carrier` as it arrived. The player-state
// changes of an arriving player go to it as one atomic action.
void SendBuffUpdates(const TerrainInstance& instance, const SharedPointer<Entity>& carrier,
                     const ScenarioBuffUpdates_t& updates, const std::vector<SharedPointer<Player_t>>& alsoTo = {},
                     const SharedPointer<Player_t>& arriving = {}) {
    if (updates.empty() || !carrier)
        return;
    constexpr int kBuffUpdateQueue = 2;
    const TIME now = TIME::Now();
    LOCK held(carrier->GetMutex());
    // Gathers the player-state changes over the whole loop, so that they go out once at the end
    // instead of once per buff.
    AtomicPlayerActionParts parts;
    for (const auto& [kind, causerId, buffId] : updates) {
        const SharedPointer<NetworkPacket> update(Entity::CreateBuffUpdate(
            carrier, BuffCauserKey_t{EBuffCauser(kind), causerId}, buffId, now, parts));
        if (!update)
            continue;
        // Players are held weakly; one that is already gone is passed over.
        for (const auto& [playerId, weak] : instance.players)
            if (const SharedPointer<Player_t> player = weak.Lock())
                NetworkPacket::Send(update, SharedPointer<NetworkPeer>(player), kBuffUpdateQueue);
        for (const SharedPointer<Player_t>& member : alsoTo)
            NetworkPacket::Send(update, SharedPointer<NetworkPeer>(member), kBuffUpdateQueue);
    }
    if (arriving && arriving->homeId != Player_t::kNone && !parts.empty())
        SendAtomicPlayerAction(arriving, std::move(parts));
}

// The arriving player's party members who are not in the run. Takes the player's lock, then
// the party's stripe, one after the other.
std::vector<SharedPointer<Player_t>> PartyMembersOutside(const TerrainInstance& instance,
                                                         const SharedPointer<Player_t>& player) {
    SharedPointer<Party> party;
    {
        LOCK own(player->GetMutex());
        // The party is copied out so that the player's lock is released before the party's stripe
        // is taken; the two are not nested.
        party = player->social.party;
    }
    std::vector<SharedPointer<Player_t>> outside;
    if (!party)
        return outside;
    LOCK stripe(party->GetMutex());
    // Members without a player object are skipped. The result holds strong pointers, so it stays
    // usable after the party's stripe is released.
    for (const auto& [id, member] : party->members)
        if (member.player && !instance.players.contains(id))
            outside.push_back(member.player);
    return outside;
}

// Takes `instance` out of the registry when it is still the one registered under its id.
void Unregister(const SharedPointer<TerrainInstance>& instance) {
    LOCK hold(g_registryLock);
    auto found = g_registry.find(instance->id);
    // Compares the object and not just the id: if another run has been registered under the id
    // meanwhile, that one stays.
    if (found != g_registry.end() && found->second.get() == instance.get())
        g_registry.erase(found);
}

// Drops whatever is registered under the id; an id that is not registered is no error. For callers
// that know a run only by its stored records.
void Unregister(uint64_t id) {
    LOCK hold(g_registryLock);
    g_registry.erase(id);
}

// The encounter restore: the conditional terrain as the saved state has it.
void QueueRestoreJobs(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Terrain>& terrain) {
    // One job per encounter, each in that encounter's own queue of turns. Jobs queued later for
    // the same encounter therefore see the restored terrain. The caller holds the run's stripe.
    for (uint64_t index = 0; index < instance->encounters.size(); ++index) {
        InstanceRegistry::QueueEncounterJob(
            instance, index,
            [terrain](const SharedPointer<TerrainInstance>& run, TerrainInstance::EncounterData_t& encounter,
                      LOCK& stripe) {
                MUTEX& held = TerrainInstance::GetMutex(run->id);
                held.AssertHeld(); // in `stripe`
                // A strong copy, since the definition is still used after the stripe is let go
                // below.
                const std::shared_ptr<const TerrainInstance::Encounter_t> definition = encounter.definition;
                // Built before the stripe is released, because it reads the completion of every
                // encounter of the run.
                const auto context = InstanceRegistry::MakeConditionContext(*run, definition ? definition->index : 0);
                InstanceRegistry::ConditionalTerrain_t apply;
                {
                    LOCK hold(g_settingsLock);
                    apply = g_conditionalTerrain;
                }
                // Changing terrain happens without the stripe, so other work on the run is not
                // blocked meanwhile. The encounter's turn, not the stripe, keeps its other queued
                // jobs away.
                UNLOCKED out(stripe, held);
                // A hook that was set replaces the built-in way entirely and is called even when
                // `terrain` is null; the built-in way needs a terrain.
                if (definition && apply)
                    apply(terrain, run, *definition, context);
                else if (definition && terrain)
                    // The record is this job's while its turn lasts.
                    ConditionalTerrain::Apply(*terrain, run->id, *definition, context, encounter,
                                              ConditionalTerrain::EOrder::EffectsFirst);
            });
    }
}

} // namespace

// --- InstanceRegistry ---------------------------------------------------------------------------

void InstanceRegistry::UseWorldFolder(const std::string& worldFolder) {
    LOCK hold(g_settingsLock);
    g_worldFolder = worldFolder;
    // Forces the next use to resolve the new folder; otherwise the old one would stay in effect.
    g_canonicalFolder.clear();
}

// Makes and checks "instance" and then the run's own folder below it, and returns the latter with
// a trailing "/". An empty result means that the run keeps no file: callers skip reading or
// writing, and the run goes on in memory.
std::string InstanceRegistry::PrepareFolder(uint64_t id) {
    const std::string world = CanonicalWorldFolder();
    if (world.empty())
        return {};
    const std::string parent = world + kInstanceFolder;
    const std::string folder = parent + "/" + std::to_string(id);
    if (!EnsurePlainFolder(parent) || !EnsurePlainFolder(folder))
        return {};
    return folder + "/";
}

// Removes the run's files from the world folder and from each terrain's save folder. When the
// world folder cannot be resolved, nothing is deleted and the terrains are not told to forget the
// run. Callers here hold the run's stripe.
void InstanceRegistry::DeleteFolder(uint64_t id) {
    const std::string world = CanonicalWorldFolder();
    if (world.empty())
        return;
    // The terrains write no more of the run, so that nothing comes back after the folders went.
    TerrainSaving::ForgetRunFiles(id);
    DeleteRunFolderIn(world, id);
    // Each terrain keeps the chunks of the run in its own save folder.
    for (const std::string& terrainFolder : ListTerrainSaveFolders(world))
        DeleteRunFolderIn(terrainFolder, id);
}

SharedPointer<Terrain> InstanceRegistry::FindTerrain(const SpaceLocationKey& location) { return TerrainOf(location); }

void InstanceRegistry::SetTerrainLookup(TerrainLookup_t lookup) {
    LOCK hold(g_settingsLock);
    g_terrainLookup = std::move(lookup);
}

void InstanceRegistry::SetConditionalTerrain(ConditionalTerrain_t apply) {
    LOCK hold(g_settingsLock);
    g_conditionalTerrain = std::move(apply);
}

// The values a condition formula can ask for: completion by encounter name, and the state of the
// encounter at `index`. If two encounters share a name, the first in the list counts, as
// try_emplace leaves an existing entry alone. Reads the encounters, so the run's stripe must be
// held.
TerrainInstance::Encounter_t::ConditionFormulaContext_t InstanceRegistry::MakeConditionContext(
    const TerrainInstance& instance, uint64_t index) {
    TerrainInstance::Encounter_t::ConditionFormulaContext_t context;
    for (const TerrainInstance::EncounterData_t& encounter : instance.encounters)
        if (encounter.definition)
            context.encounters.try_emplace(encounter.definition->name, encounter.completed);
    context.active = false;
    // An index past the end gives false instead of reading outside the list.
    context.completed = index < instance.encounters.size() && instance.encounters[index].completed;
    return context;
}

// Runs the jobs of one encounter one at a time, in the order they were queued, even when a job
// lets the stripe go. Each job draws a ticket and runs once all earlier tickets are done. The
// caller must hold the run's stripe, since the ticket count is changed here without locking. An
// index past the end queues nothing.
void InstanceRegistry::QueueEncounterJob(const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                         EncounterJob_t job, EQueuePriority priority) {
    if (index >= instance->encounters.size())
        return;
    const uint64_t ticket = ++instance->encounters[index].ticketsIssued;
    // The job holds itself through `self` only while it waits for its turn.
    struct Turn_t {
        // Strong, so the run outlives its queued jobs even if it is unregistered before they get
        // their turn.
        SharedPointer<TerrainInstance> instance;
        uint64_t index, ticket;
        EncounterJob_t job;
        EQueuePriority priority;
    };
    auto turn = std::make_shared<Turn_t>(Turn_t{instance, index, ticket, std::move(job), priority});
    // The function knows itself only weakly; a strong reference would form a cycle and leak it.
    // The queued job holds the strong one, which keeps it alive until it has run.
    auto run = std::make_shared<std::function<void()>>();
    *run = [turn, weakRun = std::weak_ptr<std::function<void()>>(run)]() {
        TerrainInstance& owner = *turn->instance;
        LOCK stripe(TerrainInstance::GetMutex(owner.id));
        if (turn->index >= owner.encounters.size())
            return;
        // With 2 tickets done, ticket 3 runs (2 + 1 = 3), while ticket 4 finds 3 and is queued
        // again. Queuing anew instead of waiting keeps the worker thread free for the job that is
        // ahead.
        if (owner.encounters[turn->index].ticketsDone + 1 != turn->ticket) {
            if (auto again = weakRun.lock())
                JobManager::AddNewJob(turn->priority, SharedPointer<QueueJob>(new QueueJobLambda([again] { (*again)(); })));
            return;
        }
        // The job may let the stripe go; it is taken again through the guard's interface.
        Lockable& jobHold = stripe;
        // Nothing may escape here: if the count of done tickets did not advance, every later job
        // of this encounter would queue itself again forever.
        try {
            turn->job(turn->instance, owner.encounters[turn->index], stripe);
        } catch (const std::exception& error) {
            LogThrown("An encounter job", typeid(error));
        } catch (...) {
            LogThrown("An encounter job", typeid(void));
        }
        // The count below is guarded by the stripe, and a job may return or throw with it
        // released.
        if (!jobHold.IsHeld())
            jobHold.Relock();
        TerrainInstance::GetMutex(owner.id).AssertHeld();
        // Checked again because the list may have changed while the job had released the stripe.
        if (turn->index < owner.encounters.size())
            ++owner.encounters[turn->index].ticketsDone;
    };
    JobManager::AddNewJob(priority, SharedPointer<QueueJob>(new QueueJobLambda([run] { (*run)(); })));
}

// Saves each registered run, then removes those that expired and are empty, then those known only
// by old records. `now` is in seconds, on the same clock as the expiry times.
void InstanceRegistry::SaveAllAt(int64_t now) {
    std::map<uint64_t, SharedPointer<TerrainInstance>> snapshot;
    {
        LOCK hold(g_registryLock);
        // The loop works on a copy because it takes stripes, and a stripe may not be taken while
        // the registry lock is held. The copy also keeps each run alive through its turn.
        snapshot = g_registry;
    }
    InstanceExpiryStore& store = Host<InstanceExpiryStore>::Get();
    for (const auto& [id, instance] : snapshot) {
        // One try per run, so a run that throws does not keep the others from being saved.
        try {
            LOCK stripe(TerrainInstance::GetMutex(id));
            const std::string folder = PrepareFolder(id);
            if (!folder.empty() && !InstanceStateFile::Write(folder, *instance, ScenarioViewOf(*instance)))
                Log(LOGFILE_ERROR, LOG_ERROR, "Could not save the state of terrain instance ", id, ".");
            // With an expiry of 10000 the run goes once `now` is 13601 or later. A run with
            // players stays registered and is looked at again in the next pass.
            if (instance->expiry + kExpiryGraceSeconds < now && instance->players.empty()) {
                // All three steps happen under the stripe, so a Create of the same id waits until
                // they are done and reads no left-over state file.
                store.DeleteInstance(id);
                DeleteFolder(id);
                Unregister(instance);
            }
        } catch (const std::exception& error) {
            LogThrown("The save of a terrain instance", typeid(error));
        }
    }
    try {
        // Covers runs that are not registered, such as those left from an earlier start of the
        // server. With `now` at 100000 the store is asked with 13600. An exception ends this part
        // of the pass; the remaining ids wait for the next one.
        for (const uint64_t id : store.GetExpiredInstances(now - kRowsExpiredSeconds)) {
            LOCK stripe(TerrainInstance::GetMutex(id));
            store.DeleteInstance(id);
            DeleteFolder(id);
            Unregister(id);
        }
    } catch (const std::exception& error) {
        LogThrown("The removal of expired terrain instances", typeid(error));
    }
}

void InstanceRegistry::Clear() {
    // Declared before the lock, so it is destroyed after the lock is released: runs whose last
    // reference goes here are torn down without holding up the registry.
    std::map<uint64_t, SharedPointer<TerrainInstance>> dropped;
    LOCK hold(g_registryLock);
    dropped.swap(g_registry);
}

size_t InstanceRegistry::Count() {
    LOCK hold(g_registryLock);
    return g_registry.size();
}

// --- TerrainInstance's registry operations ------------------------------------------------------

void TerrainInstance::Initialize(uint64_t instanceIdCounter) { g_idCounter.exchange(instanceIdCounter); }

// Starts the saves on the slow scheduler, the first one a full interval after the start. Expiry is
// compared with wall-clock seconds, so the pass gets those and not the tick's own time.
bool TerrainInstance::StartPeriodicSave() {
    constexpr int32_t kUnlimitedRuns = -1;
    auto save = SharedPointer<TickEvent>(
        new TickEventLambda(kUnlimitedRuns, EFirstRun::AfterInterval, kSaveIntervalMs, [](TickEventLambda&, TIME) {
            InstanceRegistry::SaveAllAt(WallClockSeconds());
            return true;
        }));
    const TIME now = TIME::Now();
    return TickEventScheduler::AddTickEventDelayed(save, SCHEDULER_SLOW, &now, 0);
}

uint64_t TerrainInstance::GetIdCounter() { return g_idCounter.load(); }
// fetch_add returns the value before the addition, hence the + 1: with the counter at 41 the new
// id is 42. Being atomic, it gives two threads different ids.
uint64_t TerrainInstance::NewId() { return g_idCounter.fetch_add(1) + 1; }

// Null when the id is not registered. Takes only the registry lock, so it may be called with a
// stripe held; the returned run itself is not locked.
SharedPointer<TerrainInstance> TerrainInstance::GetInstance(uint64_t id) {
    LOCK hold(g_registryLock);
    auto found = g_registry.find(id);
    return found == g_registry.end() ? SharedPointer<TerrainInstance>() : found->second;
}

// Gives access to the current stage of a run, with the run's stripe held for as long as the result
// lives. When the run is missing or plays another quest or objective, the result has no instance
// and no lock, so callers must check it first.
TerrainInstance::LockedScenario_t TerrainInstance::GetLocked(uint64_t id, uint64_t questId, uint16_t objectiveIndex) {
    LockedScenario_t result;
    SharedPointer<TerrainInstance> instance = GetInstance(id);
    if (!instance || instance->scenario != questId || instance->objectiveIndex != objectiveIndex)
        return result;
    // Shared, so copies of the result hold the same lock, and the stripe is released with the last
    // of them.
    result.lock = std::make_shared<LOCK>(GetMutex(id));
    result.instance = std::move(instance);
    // The last stage is the current one: three stages give index 2, none gives -1 with a null
    // stage. The pointer goes into the stage list, so it is good only while the lock is held and
    // the list does not change.
    result.stageIndex = int64_t(result.instance->stages.size()) - 1;
    result.stage = result.instance->stages.empty() ? nullptr : &result.instance->stages.back();
    return result;
}

SharedPointer<TerrainInstance> TerrainInstance::Create(uint64_t id, const Data_t& data, int64_t expiryTime) {
    // The stripe is held from the lookup on, so a second Create of the id waits here and finds
    // the first one's run, and no save of a registered run overlaps the read of its file.
    LOCK stripe(GetMutex(id));
    if (SharedPointer<TerrainInstance> registered = GetInstance(id))
        return registered;

    SharedPointer<TerrainInstance> instance(new TerrainInstance);
    TerrainInstance& run = *instance;
    run.id = id;
    run.location = data.location;
    run.name = data.name;
    run.origin = data.origin;
    run.startPosition = data.entryPosition;
    run.minLevel = data.minLevel;
    run.placeCount = data.groupSize;
    run.maxPlayers = data.maxPlayers;
    run.scenario = data.questID;
    run.objectiveIndex = data.objectiveIndex;
    run.expiry = expiryTime;
    run.encounters.reserve(data.encounters.size());
    for (const std::shared_ptr<const Encounter_t>& definition : data.encounters)
        run.encounters.emplace_back(run, definition);
    // The saved state is read over the fresh values before the run is registered, so nobody finds
    // a half-read run. Without a folder the run starts fresh.
    const std::string folder = InstanceRegistry::PrepareFolder(id);
    if (!folder.empty())
        InstanceStateFile::Read(folder, run);

    {
        LOCK hold(g_registryLock);
        // From here on others can find the run by its id, before its scenario is restored. Those
        // that take the stripe wait, unless the restore releases it.
        g_registry.emplace(id, instance);
    }
    if (HasScenario(run)) {
        // The restore may let the stripe go; it is taken again through the guard's interface.
        Lockable& restoreHold = stripe;
        try {
            // A restore that throws is logged and no more: the run stays registered and is still
            // returned.
            Host<ScenarioActionsHost>::Get().Restore(instance, stripe);
        } catch (const std::exception& error) {
            LogThrown("The scenario restore of a terrain instance", typeid(error));
        }
        if (!restoreHold.IsHeld())
            restoreHold.Relock();
        GetMutex(id).AssertHeld();
    }
    if (!run.encounters.empty()) {
        SharedPointer<Terrain> terrain;
        {
            // The lookup may be a hook or search the space objects; it runs without the stripe, so
            // whatever locks it takes are not nested inside it.
            UNLOCKED out(stripe, GetMutex(id));
            terrain = TerrainOf(run.location);
        }
        QueueRestoreJobs(instance, terrain);
    }
    return instance;
}

// Enters a player into a run, remembers where it came from and lets the scenario react. The run
// holds the player weakly and so does not keep it alive.
void TerrainInstance::AddPlayer(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player) {
    if (!instance || !player)
        return;
    // A second entry of the same player changes nothing. Otherwise the place to return to would be
    // overwritten by a position inside the scenario.
    if (!instance->players.try_emplace(player->characterId, WeakPointer<Player_t>(player)).second)
        return;
    // Depends on the quest id alone, not on HasScenario: the way back is kept even when the
    // actions host does not know the quest.
    if (instance->scenario != kNoScenario) {
        // A scenario is played away from where the player stood; it goes back there.
        LOCK own(player->GetMutex());
        instance->returnPositions[player->characterId] = player->positionRecord->position;
    }
    if (!HasScenario(*instance))
        return;
    ScenarioBuffUpdates_t updates;
    Host<ScenarioActionsHost>::Get().PlayerAdded(instance, player, updates);
    // Saves the locking of player and party when there is nothing to show.
    if (updates.empty())
        return;
    SendBuffUpdates(*instance, SharedPointer<Entity>(PlayerAsCharacter(player)), updates,
                    PartyMembersOutside(*instance, player), player);
}

// Files an NPC under a name, which several NPCs may share as long as their ids differ, and lets
// the scenario react to it.
void TerrainInstance::AddNamedNPC(const SharedPointer<TerrainInstance>& instance, const std::string& name,
                                  const SharedPointer<NPC_t>& npc) {
    if (!instance || !npc)
        return;
    std::map<uint64_t, WeakPointer<NPC_t>>& named = instance->namedNPCs[name];
    const uint64_t npcId = npc->GetNpcId();
    auto found = named.find(npcId);
    if (found != named.end()) {
        // An NPC that is still alive keeps its entry and the scenario is not told again. An entry
        // whose NPC is gone is replaced, and the new NPC counts as an arrival.
        if (found->second.Lock())
            return;
        named.erase(found);
    }
    named.emplace(npcId, WeakPointer<NPC_t>(npc));
    if (!HasScenario(*instance))
        return;
    // Used to tell which targets this arrival adds. With {5} before and {5, 9} after NpcAdded, 9
    // goes into targetNPCs and the pending set is put back to {5}.
    const std::set<uint64_t> before = instance->pendingTargetNPCs;
    ScenarioBuffUpdates_t updates;
    Host<ScenarioActionsHost>::Get().NpcAdded(instance, npc, name, updates);
    SendBuffUpdates(*instance, SharedPointer<Entity>(npc), updates);
    for (const uint64_t added : instance->pendingTargetNPCs)
        if (!before.contains(added))
            instance->targetNPCs.insert(added);
    instance->pendingTargetNPCs = before;
}

// Takes a player out of its run and sets it down at a free place. The caller holds the player's
// lock; everything needed is copied first, and the lock is then released and not taken again. Only
// the early returns leave it held.
void TerrainInstance::RemovePlayer(const SharedPointer<Player_t>& player, Lockable& playerLock)
    REQUIRES_SHARED(player->GetMutex()) {
    if (!player)
        return;
    const PlayerPosition_t& where = *player->positionRecord;
    const PhaseSet_t phases = player->GetPhases();
    VECTOR3<double> kept = where.position;
    const VECTOR3<float> rotation = where.rotation;
    const bool interacting = player->HasInteractionObject();
    const SharedPointer<Vehicle> vehicle =
        interacting ? Vehicle::GetVehicle(where.interactionObjectId) : SharedPointer<Vehicle>();
    const uint64_t instanceId = where.terrainInstanceId;
    const SharedPointer<Terrain> terrain = where.terrain;
    if (!terrain)
        return;
    // Released before the run's stripe is taken and before the landing search, which is handed the
    // player itself.
    if (playerLock.IsHeld())
        playerLock.Unlock();

    // If the run is no longer registered, there is no way back on record and the player is set
    // down near where it stands.
    if (SharedPointer<TerrainInstance> instance = GetInstance(instanceId)) {
        LOCK stripe(GetMutex(instanceId));
        instance->players.erase(player->characterId);
        // The place to return to is used once and then forgotten, so a later entry records a new
        // one.
        if (auto entered = instance->returnPositions.find(player->characterId);
            entered != instance->returnPositions.end()) {
            kept = entered->second;
            instance->returnPositions.erase(entered);
        }
    }
    // A player that is interacting, as with a vehicle, is placed within the run's terrain
    // instance; the same value goes to the vehicle below.
    const uint64_t searchInstance = interacting ? instanceId : UINT64_MAX;
    const TerrainRecords::SpawnLocation_t landing =
        TerrainSpawnSearch::FindSpawnPosition(*terrain, kept, 0, 0, {0, 0}, kLandingSearchFlags, player, TIME::Now(),
                                              phases, searchInstance, {}, 0, kPlayerBoxCells, kPlayerHalfExtents,
                                              {0, 0, 0}, {0, 0, 0});
    // A vehicle is moved in the player's stead and turned to the landing angle. A player on its
    // own is moved directly and keeps its rotation. One that interacts with something other than a
    // vehicle is not moved at all.
    if (vehicle) {
        LOCK hold(vehicle->GetMutex());
        Vehicle::SetPositionOnTerrain(vehicle, terrain, landing.Position, searchInstance, {0, landing.Angle, 0});
    } else if (!interacting) {
        Player_t::CorrectPosition(player, landing.Position, rotation, PlayerPosition_t::kNone, false, false);
    }
    Player_t::UpdateCombatState(player);
}

// The same pass as the periodic one, run at once in the calling thread, so it also removes expired
// runs.
void TerrainInstance::SaveAll() { InstanceRegistry::SaveAllAt(WallClockSeconds()); }
