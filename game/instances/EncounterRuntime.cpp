/*
 * Runs the live part of an encounter engagement, from the start message to the hand-over to its
 * conclusion, and answers the NPC code's questions about it. Engaged schedules a tick every 50 ms;
 * Tick refreshes the record, files participants, pulls characters into combat, runs hooks and
 * achievement updates, and queues the terrain and reachability jobs. Terrain and conclusion jobs
 * go through RunInTurn, which lets them work in the order of the tickets kept in the record. The
 * shared state is the TerrainInstance's encounter records, guarded by the mutex that
 * TerrainInstance::GetMutex gives for the instance id. Character, player and party locks are taken
 * before that mutex, so code holding it must let go before locking any of them.
 */
#include "game/instances/EncounterRuntime.h"
#include "game/instances/EncounterConclusion.h"
#include "game/instances/TerrainEffectRuntime.h"

#include <cmath>
#include <exception>
#include <set>
#include <span>
#include <utility>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/TickEvent.h"
#include "net/packets/PacketFactory.h"
#include "physics/BlockShapes.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/objects/EncounterHooks.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/pathfinding/PathInstances.h"
#include "world/npcs/pathfinding/RegionRayCast.h"
#include "world/players/Party.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"
#include "world/players/QuestEncounterHost.h"
#include "world/players/AtomicPlayerActions.h"

namespace {

// Tick multiplies this by the run count to get the elapsed time, so a time compared by equality or
// remainder must be a multiple of 50. Run 100 gives exactly 5000 ms and run 200 gives 10000 ms; a
// threshold of 5020 would never be hit.
constexpr int32_t kTickIntervalMs = 50;
constexpr uint64_t kTerrainJobAtMs = 5000;
constexpr uint64_t kReachabilityEveryMs = 10000;
constexpr uint32_t kEngagementStarted = 2100;
constexpr int kErrorQueue = 5;

// Weak handles never keep an NPC alive; a gone one is skipped.
std::vector<SharedPointer<NPC_t>> LiveNpcs(const std::map<uint64_t, WeakPointer<NPC_t>>& map) {
    // The returned handles are strong, so the NPCs stay alive while the caller keeps the list,
    // even after the record's lock is released.
    std::vector<SharedPointer<NPC_t>> out;
    for (const auto& [id, weak] : map)
        if (SharedPointer<NPC_t> npc = weak.Lock())
            out.push_back(std::move(npc));
    return out;
}

// Takes the character's own lock, so it must not be called while the instance's lock is held.
bool IsAlive(const CharacterBase& character) {
    SHAREDLOCK own(character.GetMutex());
    return !character.IsDead();
}

// What the record keeps of an NPC; the caller holds the NPC's lock.
EncounterNpc_t DescribeNpc(const SharedPointer<NPC_t>& npc) REQUIRES_SHARED(npc->GetMutex()) {
    // An NPC is eligible only while it controls itself and its optionalDefeat flag is clear; one
    // controlled by another entity is still described, but as not eligible.
    const bool eligible = npc->GetControllingEntity() == npc.get() && !(npc->Flags & NPC_t::FlagBits::optionalDefeat);
    return {npc->ID, WeakPointer<NPC_t>(npc), eligible};
}

// The caller holds the NPC's lock.
bool IsFighting(const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex()) { return npc.IsInCombat() && !npc.IsDead(); }

// Files each player of the run not yet a participant, with its achievement handlers and its
// party's loot terms as they stand now. False when the encounter's record is gone.
bool JoinNewParticipants(TerrainInstance& instance, uint64_t index, MUTEX& instanceLock,
                         const std::vector<SharedPointer<Player_t>>& players,
                         const std::map<const Player_t*, std::shared_ptr<EncounterParticipant_t>>& participants,
                         const std::string& defeatEvent) {
    for (const SharedPointer<Player_t>& player : players) {
        // The map is the snapshot Tick took earlier, which spares known participants the locks
        // below. It can be out of date, so the record is asked again under its lock before
        // anything is added.
        if (participants.contains(player.get()))
            continue;
        std::shared_ptr<EncounterAchievementHandlers_t> handlers;
        SharedPointer<Party> party;
        {
            // The player's lock covers only the handlers and the party handle, and is released
            // before the party's lock is taken.
            LOCK own(PlayerMutex(*player));
            handlers = Host<EncounterAchievementHost>::Get().CollectHandlers(*player, defeatEvent);
            party = SocialOf(*player).party;
        }
        // Held until the end of this player's pass, because the loot terms and the member list are
        // read from the party further down, inside the instance's lock. The order is party first,
        // then instance.
        std::optional<LOCK> partyLock;
        if (party)
            partyLock.emplace(party->GetMutex());
        LOCK lock(instanceLock);
        // The lock was free since the snapshot, so the index is checked again for each player.
        if (index >= instance.encounters.size())
            return false;
        TerrainInstance::EncounterData_t& record = instance.encounters[index];
        if (!record.participants.contains(player.get()))
            record.participants.emplace(player.get(), std::make_shared<EncounterParticipant_t>(
                                                          EncounterParticipant_t{player, std::move(handlers)}));
        const uint64_t characterId = PlayerAsCharacter(*player).GetID();
        // try_emplace keeps the first party filed for a character, so changing party during the
        // engagement does not move them. UINT64_MAX stands for no party.
        record.participantParties.try_emplace(characterId, party ? party->partyId : UINT64_MAX);
        if (party) {
            // Only the first member filed for a party makes the entry and sets its loot terms.
            // Later members are just added to the member set, so a loot method changed in
            // mid-fight does not alter the terms already recorded.
            auto [loot, made] = record.partyLoot.try_emplace(party->partyId);
            loot->second.members.insert(characterId);
            if (made) {
                loot->second.lootMethod = uint32_t(party->lootMethod);
                loot->second.lootQuality = uint32_t(party->lootQuality);
                // A loot master is looked for under the Group method alone, and the first member
                // marked as one is taken; otherwise the field keeps its default.
                if (party->lootMethod == ELootMethod::Group)
                    for (const auto& [memberId, member] : party->members)
                        if (member.lootMaster) {
                            loot->second.lootMaster = memberId;
                            break;
                        }
            }
        }
    }
    return true;
}

// The combat pull: each new pair of an NPC of the run and a character in it once, whatever came
// of the try; `seen` remembers who was paired.
void PullIntoCombat(std::map<const CharacterBase*, WeakPointer<CharacterBase>>& seen,
                    const std::map<const NPC_t*, SharedPointer<NPC_t>>& npcs,
                    const std::vector<SharedPointer<CharacterBase>>& characters) {
    for (const auto& [address, npc] : npcs)
        for (const SharedPointer<CharacterBase>& character : characters) {
            // A pair is skipped only when both sides are known. With NPC A and player P already
            // seen and player Q new, A with P is skipped and A with Q is tried.
            if (seen.contains(npc.get()) && seen.contains(character.get()))
                continue;
            // The run's member NPCs are among the characters too, so an NPC can meet itself here.
            if (static_cast<const CharacterBase*>(npc.get()) == character.get())
                continue;
            // Both characters' locks are taken together, since validity, attitude and combat entry
            // all depend on the two of them staying unchanged.
            std::vector<MutexBase*> locks = npc->LocksWith(*character);
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            npc->GetMutex().AssertHeld();
            // An NPC under another entity's control is not pulled. The pair still counts as tried,
            // so it is not looked at again while both sides stay in the seen map.
            if (npc->GetControllingEntity() != npc.get() || !npc->IsValidTarget() || !character->IsValidTarget())
                continue;
            if (GetAttitude(npc->GetCharacterContext(), character->GetCharacterContext()).attitude != ATTITUDE_HOSTILE)
                continue;
            CharacterBase::EnterCombatWith(SharedPointer<CharacterBase>(npc), character);
        }
    // Marked only after all pairs were tried. Marking inside the loop would lose pairs: with NPCs
    // A and B and players P and Q, trying A with both and then B with P would leave B and Q both
    // seen, and their own pair would be skipped.
    for (const auto& [address, npc] : npcs)
        seen.try_emplace(npc.get(), WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(npc)));
    for (const SharedPointer<CharacterBase>& character : characters)
        seen.try_emplace(character.get(), WeakPointer<CharacterBase>(character));
}

} // namespace

// Each job left empty gets its default, so the rest of the class can call the clock, the
// reachability test and the conclusion without checking them. A caller can replace any one of them
// on its own.
EncounterRuntime::EncounterRuntime(InstanceLookup_t instances, TerrainLookup_t terrains, EncounterJobs_t jobs)
    : instances_(std::move(instances)), terrains_(std::move(terrains)), jobs_(std::move(jobs)) {
    if (!jobs_.terrain)
        jobs_.terrain = EncounterConclusion::ApplyEngagementTerrain;
    if (!jobs_.conclusion)
        jobs_.conclusion = EncounterConclusion::Conclude;
    if (!jobs_.wallClock)
        jobs_.wallClock = [] { return uint64_t(WallClockSeconds()); };
    if (!jobs_.reachable)
        jobs_.reachable = [](const EncounterReach_t& q) {
            if (!q.terrain)
                return false;
            Terrain& terrain = const_cast<Terrain&>(*q.terrain);
            // Copied so that the goal test owns its value.
            const VECTOR3<double> eye = q.eye;
            // Decides whether a cell the path search proposes is a good place to stop: the
            // player's eye must have a clear line to a point just above the cell's floor. The NPC
            // therefore need not reach the player's own position.
            auto goal = [eye](const Terrain* t, VECTOR3<double>&, Pathfinding::Validator_t&,
                              const TerrainRecords::Cell_t& cell, const VECTOR2<uint8_t>& size,
                              const Pathfinding::RegionRayCast& rayCast, const TerrainRecords::PhaseChunkContainer_t*,
                              const bool&, double) {
                // Cells are half a unit wide and size.x counts cells, so a quarter of it is half
                // the footprint. For cell.x = 10 and size.x = 2 the centre lies at 5.0 + 0.5 =
                // 5.5. The height is 0.125 above the cell's lower edge.
                const double a = double(size.x);
                const VECTOR3<double> centre{double(cell.x) * 0.5 + a * 0.25, double(cell.y) * 0.5 + 0.125,
                                             double(cell.z) * 0.5 + a * 0.25};
                const VECTOR3<double> diff = t ? TerrainGeometry::PositionDifference(*t, eye, centre)
                                               : VECTOR3<double>{centre.x - eye.x, centre.y - eye.y, centre.z - eye.z};
                const double d = std::sqrt(diff.x * diff.x + diff.y * diff.y + diff.z * diff.z);
                // With no distance there is no direction to normalise, and the division below
                // would give NaN; the eye is already at the point, so the goal holds.
                if (d == 0)
                    return true;
                const CollisionRay<double> ray(eye, VECTOR3<double>{diff.x / d, diff.y / d, diff.z / d});
                TerrainRecords::Cell_t hitCell{};
                uint8_t hitFlag = 0;
                TerrainRecords::BlockDataType hitBlock{};
                // The cast gives back the full distance d when no block stops the ray earlier, and
                // the same d is passed in as the limit, which is why an exact comparison works.
                return rayCast(ray, 0.0, d, Physics::CollectBlockBoxes, hitCell, hitFlag, hitBlock) == d;
            };
            return !Pathfinding::GetEncounterPath(terrain, q.from, q.target, q.player, TIME::Now(), q.phases, q.instanceId,
                                                  goal)
                        .empty();
        };
}

// The one way most calls here reach a record: it looks up the instance, locks its mutex, checks
// the index and runs f under that lock. It returns false without calling f when the instance or
// the index does not exist, so callers preset their results. f must not take character locks,
// which come before this one.
template <class F> bool EncounterRuntime::WithRecord(uint64_t instanceId, uint64_t index, F&& f) {
    SharedPointer<TerrainInstance> instance = instances_(instanceId);
    if (!instance)
        return false;
    LOCK lock(TerrainInstance::GetMutex(instanceId));
    if (index >= instance->encounters.size())
        return false;
    f(*instance, instance->encounters[index]);
    return true;
}

// --- the record's calls ----------------------------------------------------------------------

std::shared_ptr<EncounterRuntime::Engagement_t> EncounterRuntime::MakeEngagement(const EncounterEngagement_t& id) {
    // The engagement owns its instance and terrain handles, so both stay alive for its ticks and
    // jobs even if the lookups stop finding them. The terrain is looked up only when there is an
    // instance.
    auto engagement = std::make_shared<Engagement_t>();
    engagement->id = id;
    engagement->instance = instances_(id.instanceId);
    if (engagement->instance)
        engagement->terrain = terrains_(*engagement->instance);
    return engagement;
}

void EncounterRuntime::Engaged(const EncounterEngagement_t& id) {
    std::shared_ptr<Engagement_t> engagement = MakeEngagement(id);
    if (engagement->instance)
        for (const auto& [playerId, weak] : engagement->instance->players)
            if (SharedPointer<Player_t> player = weak.Lock())
                SendErrorCode(PlayerAsPeer(player), kEngagementStarted, kErrorQueue);
    // Both lambdas share the engagement, which carries the seen map and the flags from tick to
    // tick. They hold the runtime by plain pointer, so it must outlive the event.
    SharedPointer<TickEvent> event(new TickEventLambda(
        -1, EFirstRun::AfterInterval, kTickIntervalMs,
        [this, engagement](TickEventLambda& self, TIME due) { return Tick(*engagement, self.runCount, due); },
        [this, engagement](TickEventLambda&) {
            // The turn is a copy with its own handles, because RunInTurn may put the work back in
            // the queue several times before ticketB comes up.
            EncounterTurn_t turn{engagement->id, engagement->instance, engagement->terrain};
            // Without a definition the index is UINT64_MAX, which fails the range check in
            // WithRecord, so RunInTurn drops the work instead of reading a record.
            const uint64_t index = turn.engagement.definition ? turn.engagement.definition->index : UINT64_MAX;
            RunInTurn(turn.engagement.instanceId, index, turn.engagement.ticketB,
                      [this, turn] { jobs_.conclusion(turn); });
        }));
    // Without a fast scheduler (shutdown) the engagement is dropped: nothing would tick it.
    const TIME now = TIME::Now();
    TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_FAST, &now, 0);
}

void EncounterRuntime::QueueDefeatCheck(uint64_t instanceId,
                                        const std::shared_ptr<const TerrainInstance::Encounter_t>& definition,
                                        uint64_t engageCount) {
    if (!definition || !definition->hooks.checkCompleted)
        return;
    // The hook runs in a job of its own and without the instance's lock, which is taken only
    // afterwards to file the answer.
    JobManager::AddNewJob(
        EQueuePriority::TimeCritical,
        SharedPointer<QueueJob>(new QueueJobLambda([this, instanceId, definition, engageCount]() {
            SharedPointer<TerrainInstance> instance = instances_(instanceId);
            SharedPointer<Terrain> terrain = instance ? terrains_(*instance) : SharedPointer<Terrain>();
            bool held = false;
            try {
                // held stays false when the hook throws, so a failed check counts as a condition
                // not met.
                held = definition->hooks.checkCompleted(instance, terrain, definition->index, TIME::Now());
            } catch (const std::exception& e) {
                Log(LOGFILE_ERROR, LOG_ERROR, "The defeat check of encounter \"", definition->name, "\" threw: ", e.what());
            }
            if (held)
                WithRecord(instanceId, definition->index, [&](TerrainInstance&, TerrainInstance::EncounterData_t& record) {
                    // Filed under the engage count the check was asked for. If the encounter is
                    // reset and engaged again meanwhile, a late answer for count 3 is stored as 3
                    // and does not pass for count 4.
                    record.passedConditions.insert(engageCount);
                });
        })));
}

// --- the ticket order ------------------------------------------------------------------------

void EncounterRuntime::RunInTurn(uint64_t instanceId, uint64_t index, uint64_t ticket, std::function<void()> work) {
    // Runs the work once the record says it is the ticket's turn. The turn is read under the
    // instance's lock, but the work runs after its release, so it may take character locks itself.
    bool turn = false;
    const bool exists = WithRecord(instanceId, index, [&](TerrainInstance&, TerrainInstance::EncounterData_t& record) {
        turn = record.IsTurnOf(ticket);
    });
    if (!exists)
        return; // the instance went: nothing waits for this ticket any more
    if (!turn) {
        // A job that is too early goes back in the queue instead of waiting, so it does not block
        // a worker that the earlier ticket's job may need.
        JobManager::AddNewJob(EQueuePriority::TimeCritical,
                              SharedPointer<QueueJob>(new QueueJobLambda([this, instanceId, index, ticket, work] {
                                  RunInTurn(instanceId, index, ticket, work);
                              })));
        return;
    }
    // The ticket counts as done whatever the work does, so that a failing job never stalls the
    // jobs behind it.
    try {
        work();
    } catch (const std::exception& e) {
        Log(LOGFILE_ERROR, LOG_ERROR, "An encounter job (instance ", instanceId, ", encounter ", index, ", ticket ",
            ticket, ") threw: ", e.what());
    } catch (...) {
        Log(LOGFILE_ERROR, LOG_ERROR, "An encounter job (instance ", instanceId, ", encounter ", index, ", ticket ",
            ticket, ") threw.");
    }
    WithRecord(instanceId, index, [](TerrainInstance&, TerrainInstance::EncounterData_t& record) { record.FinishTurn(); });
}

// --- the tick --------------------------------------------------------------------------------

void EncounterRuntime::QueueTerrainTurn(Engagement_t& e) {
    // Tick can ask twice, at 5000 ms and again when the engagement ends. The exchange lets the
    // first call through alone, so ticketA is queued and spent just once.
    if (e.flagA->exchange(true))
        return;
    // Queued even without a terrain job: its ticket must be spent for the conclusion to run.
    EncounterTurn_t turn{e.id, e.instance, e.terrain};
    // The job captures the turn by value, not the engagement reference, which is only good during
    // the call. It reads the definition without a check, since Tick has already turned away
    // engagements that lack one.
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda([this, turn] {
                              RunInTurn(turn.engagement.instanceId, turn.engagement.definition->index,
                                        turn.engagement.ticketA, [this, turn] {
                                            if (jobs_.terrain)
                                                jobs_.terrain(turn);
                                        });
                          })));
}

// One step of the engagement. It copies what it needs under the instance's lock, works on
// characters and hooks without it, then locks again to decide about the jobs. Both ways of
// returning false first call QueueTerrainTurn, so ticketA is queued before the conclusion waits
// for ticketB.
bool EncounterRuntime::Tick(Engagement_t& e, uint64_t runCount, TIME due) {
    if (!e.instance || !e.id.definition)
        return true;
    TerrainInstance& instance = *e.instance;
    const uint64_t index = e.id.definition->index;
    MUTEX& instanceLock = TerrainInstance::GetMutex(e.id.instanceId);

    std::map<const Player_t*, std::shared_ptr<EncounterParticipant_t>> participants;
    std::vector<SharedPointer<Player_t>> players;
    std::vector<SharedPointer<CharacterBase>> characters;
    std::vector<SharedPointer<NPC_t>> roster;
    std::map<const NPC_t*, SharedPointer<NPC_t>> npcs; // the set S, by address
    {
        LOCK lock(instanceLock);
        if (index >= instance.encounters.size())
            return true;
        TerrainInstance::EncounterData_t& record = instance.encounters[index];
        // The engage count tells this engagement from a later one on the same record; writing
        // elapsedMs before this test would overwrite the new engagement's time.
        if (record.engageCount != e.id.count) {
            // Reset and engaged again before this tick saw it: this engagement is over and the
            // record is the new one's. Its terrain turn is still spent, so that the jobs behind it run.
            lock.Unlock();
            QueueTerrainTurn(e);
            return false;
        }
        record.elapsedMs = uint64_t(kTickIntervalMs) * runCount;
        record.UpdateStatus();
        // This copy is what the achievement loop walks below, so a player filed during this tick
        // gets the first EncounterUpdate on the next one. It also keeps the loop valid while the
        // lock is let go.
        participants = record.participants;
        for (const auto& [id, weak] : instance.players)
            if (SharedPointer<Player_t> player = weak.Lock())
                players.push_back(std::move(player));
        // Players come first, then the NPCs among the run's members; PullIntoCombat treats them
        // alike as possible opponents.
        for (const SharedPointer<Player_t>& player : players)
            characters.push_back(PlayerAsCharacter(player));
        for (const auto& [id, member] : instance.members)
            if (member)
                if (SharedPointer<NPC_t> npc = NPC_t::GetNPC(member->GetNpcId()))
                    characters.emplace_back(npc);
        for (const SharedPointer<NPC_t>& npc : LiveNpcs(record.npcs))
            roster.push_back(npc);
        // Active NPCs and the roster are merged by address, so an NPC found in both is paired and
        // checked once.
        for (const SharedPointer<NPC_t>& npc : LiveNpcs(record.activeNPCs))
            npcs.emplace(npc.get(), npc);
        for (const SharedPointer<NPC_t>& npc : roster)
            npcs.emplace(npc.get(), npc);
    }
    // Dead ones leave the roster list R and the set S.
    std::erase_if(roster, [](const SharedPointer<NPC_t>& npc) { return !IsAlive(*npc); });
    // IsAlive locks each NPC, which is why this waits until the block above has released the
    // instance's lock.
    std::erase_if(npcs, [](const auto& entry) { return !IsAlive(*entry.second); });

    // The map is keyed by address, and a new character can be given the address of a destroyed
    // one. Dropping expired entries first keeps the newcomer from being taken for someone already
    // paired.
    std::erase_if(e.seen, [](const auto& entry) { return !entry.second.Lock(); });

    // New participants.
    const std::string defeatEvent = "DefeatEncounter:" + instance.name + ":" + e.id.definition->name;
    if (!JoinNewParticipants(instance, index, instanceLock, players, participants, defeatEvent))
        return true;
    PullIntoCombat(e.seen, npcs, characters);

    // The dungeon's hooks.
    SharedPointer<TerrainInstance> instanceHandle = e.instance;
    uint64_t hookIndex = index;
    // The start hook runs on the first run alone and before that run's update. No lock is held for
    // either hook.
    if (runCount == 1 && e.id.definition->hooks.start)
        e.id.definition->hooks.start(instanceHandle, e.terrain, hookIndex, due);
    if (e.id.definition->hooks.update)
        e.id.definition->hooks.update(instanceHandle, e.terrain, hookIndex, due);

    // Achievements; the time-passed event has no handler, so only the updates are raised. A
    // condition that names a script asks it about the participant, with no lock held: each ask
    // takes the next step of one generator started from the tick's time as its seed.
    std::vector<EncounterInstanceHost::Character_t> everyone, rosterAlive;
    for (const SharedPointer<CharacterBase>& character : characters)
        everyone.emplace_back(character);
    for (const SharedPointer<NPC_t>& npc : roster)
        rosterAlive.emplace_back(SharedPointer<CharacterBase>(npc));
    XOrShift_RNG_64 seeds(uint64_t(due.ticks));
    const SharedPointer<TerrainInstance> asked = e.instance;
    // The loop holds this lock at the top of each pass, so a skipped participant can simply
    // continue; a full pass lets it go and takes it again.
    LOCK lock(instanceLock);
    for (const auto& [key, participant] : participants) {
        if (!participant || !participant->player || !participant->handlers)
            continue;
        // The player's lock comes before the instance's, so the instance's is released, the
        // player's taken, and the instance's taken again. Keeping it throughout would reverse the
        // order and could deadlock.
        lock.Unlock();
        {
            SharedMutex& playerLock = PlayerMutex(*participant->player);
            LOCK own(playerLock);
            lock.Relock();
            const EncounterInstanceHost::Character_t who{PlayerAsCharacter(participant->player)};
            // Lets both locks go around the script and takes them again in their order.
            auto scriptCheck = [&](const std::string& reference) REQUIRES(instanceLock, playerLock) {
                // The order of these two guards matters. They are undone in reverse, so leaving
                // the lambda takes the player's lock back first and the instance's second, which
                // is the required order.
                UNLOCKED outOfRun(lock, instanceLock);
                UNLOCKED outOfPlayer(own, playerLock);
                EncounterScriptHost& scripts = Host<EncounterScriptHost>::Get();
                // Drawn even when the plugin turns out to be missing, so each ask uses up one step
                // of the generator.
                const uint64_t seed = seeds.Next();
                // A bare function name is the first plugin's.
                const auto [plugin, function] = scripts.ParseFunctionName(reference, 0);
                EncounterScriptHost::Actions_t actions;
                // A reference to a plugin that is not loaded answers no, and the script is not
                // asked.
                const bool yes = scripts.HasPlugin(plugin) &&
                                 scripts.AskCharacterFunction(plugin, function, seed, due, who, asked, index, everyone,
                                                              rosterAlive, actions);
                // The actions the script asked for run here while both locks are still released,
                // so they may lock characters themselves. One that throws a standard exception is
                // logged, and neither the remaining actions nor the answer change.
                for (auto& action : actions) {
                    if (!action)
                        continue;
                    try {
                        action();
                    } catch (const std::exception& failure) {
                        Log(LOGFILE_ERROR, LOG_ERROR, "An achievement condition's script action failed: ",
                            failure.what());
                    }
                }
                return yes;
            };
            // Called with both the player's and the instance's locks held; scriptCheck is the one
            // place where they are let go in between.
            Host<EncounterAchievementHost>::Get().RaiseSubEvent(*participant->player, *participant->handlers,
                                                               "EncounterUpdate", scriptCheck);
        }
    }
    // A script check cut short inside the achievements may have left the stripe let go; it is
    // taken again through the guard's interface.
    Lockable& stripeHold = lock;
    if (!stripeHold.IsHeld())
        stripeHold.Relock();
    instanceLock.AssertHeld();
    // The lock was released several times since the index was last checked, and the records may
    // have changed, so the record is looked up anew.
    if (index >= instance.encounters.size())
        return true;
    TerrainInstance::EncounterData_t& record = instance.encounters[index];
    const bool engaged = record.engaged;
    const uint64_t elapsed = record.elapsedMs;
    // Normally true at run 100, when 5000 ms have passed. An engagement that ends at 2000 ms gets
    // here through the second condition, so its ticketA is spent too and the conclusion is not
    // held up.
    if (elapsed == kTerrainJobAtMs || !engaged)
        QueueTerrainTurn(e);
    if (!engaged)
        return false;
    // Holds at 10000, 20000, 30000 ms and so on. The exchange stands last so that flagB is set
    // only when a check really is queued; while one is still running, the next due time is passed
    // over.
    if (elapsed > kTerrainJobAtMs && elapsed % kReachabilityEveryMs == 0 && e.terrain && !e.flagB->exchange(true)) {
        std::vector<SharedPointer<NPC_t>> living;
        for (const auto& [address, npc] : npcs)
            living.push_back(npc);
        auto definition = e.id.definition;
        // Carried along so that the job can tell later whether the record still belongs to the
        // same engagement.
        const uint64_t engageTime = record.engageTime;
        auto flagB = e.flagB;
        SharedPointer<TerrainInstance> inst = e.instance;
        SharedPointer<Terrain> terrain = e.terrain;
        // Path searches are costly, so they run at background priority on copies of the handles,
        // not inside the tick.
        JobManager::AddNewJob(EQueuePriority::Background,
                              SharedPointer<QueueJob>(new QueueJobLambda([=, this] {
                                  try {
                                      CheckReachability(inst, definition, engageTime, terrain, players, living, flagB);
                                  } catch (const std::exception& ex) {
                                      Log(LOGFILE_ERROR, LOG_ERROR, "The reachability check of encounter \"",
                                          definition->name, "\" threw: ", ex.what());
                                      // Without this a check that threw would leave the flag set,
                                      // and no further check would be queued for the engagement.
                                      flagB->store(false);
                                  }
                              })));
    }
    return true;
}

// --- the reachability check ------------------------------------------------------------------

void EncounterRuntime::CheckReachability(const SharedPointer<TerrainInstance>& instance,
                                         const std::shared_ptr<const TerrainInstance::Encounter_t>& definition,
                                         uint64_t engageTime, const SharedPointer<Terrain>& terrain,
                                         const std::vector<SharedPointer<Player_t>>& players,
                                         const std::vector<SharedPointer<NPC_t>>& npcs,
                                         const std::shared_ptr<std::atomic<bool>>& flagB) {
    // Becomes true once a living NPC has been paired with a player. Without players or living NPCs
    // it stays false, and no reset is asked for.
    bool found = false;
    for (const SharedPointer<NPC_t>& npc : npcs)
        for (const SharedPointer<Player_t>& player : players) {
            EncounterReach_t q;
            {
                // The pair's state is copied under both locks, which are released before the path
                // search, so neither character is blocked while it runs.
                std::vector<MutexBase*> locks = npc->LocksWith(PlayerAsCharacter(*player));
                MULTILOCK both{std::span<MutexBase* const>(locks)};
                npc->GetMutex().AssertHeld(); // the list holds both
                PlayerMutex(*player).AssertHeld();
                // Leaves the player loop, since a dead NPC has nothing to reach, and goes on with
                // the next NPC.
                if (npc->IsDead())
                    break;
                // Set before the player is tested, so a living NPC facing only dead players still
                // leads to a pending reset.
                found = true;
                if (PlayerAsCharacter(*player).IsDead())
                    continue;
                const VECTOR3<double> extents = CharacterBase::GetScaledExtents(PlayerAsCharacter(player),
                                                                                TIME::Now());
                q.terrain = terrain.get();
                q.target = PlayerAsCharacter(*player).GetPosition();
                // The player's position raised by the scaled vertical extent, from which the
                // default test casts its rays.
                q.eye = {q.target.x, q.target.y + extents.y, q.target.z};
                q.from = npc->GetPosition();
                q.instanceId = instance ? instance->id : 0;
                q.player = player;
                q.phases = PlayerAsCharacter(*player).GetPhases();
            }
            // One reachable pair settles the whole check. With 3 NPCs and 4 players there are at
            // most 12 searches, and the first success ends them.
            if (jobs_.reachable(q)) {
                flagB->store(false);
                return;
            }
        }
    if (found && instance && definition) {
        LOCK lock(TerrainInstance::GetMutex(instance->id));
        if (definition->index < instance->encounters.size()) {
            TerrainInstance::EncounterData_t& record = instance->encounters[definition->index];
            // The searches take time, and the encounter may have ended or been engaged again
            // since. The reset is marked only if the record is still engaged with the same engage
            // time.
            if (record.engaged && record.engageTime == engageTime)
                record.resetPending = true;
        }
    }
    flagB->store(false);
}

// --- the hook scripts ------------------------------------------------------------------------

uint64_t EncounterRuntime::GetEncounterCount(const SharedPointer<TerrainInstance>& instance) {
    if (!instance)
        return 0;
    LOCK lock(TerrainInstance::GetMutex(instance->id));
    return instance->encounters.size();
}

EncounterInstanceHost::Participants_t EncounterRuntime::CopyParticipants(const SharedPointer<TerrainInstance>& instance) {
    Participants_t out;
    if (!instance)
        return out;
    std::vector<SharedPointer<Player_t>> players;
    std::vector<uint64_t> memberIds;
    {
        LOCK lock(TerrainInstance::GetMutex(instance->id));
        for (const auto& [id, weak] : instance->players) // by character id
            if (SharedPointer<Player_t> player = weak.Lock())
                players.push_back(std::move(player));
        // A member who is also listed as a player is left out here, so nobody appears in both
        // lists.
        for (const auto& [id, member] : instance->members)
            if (member && !instance->players.contains(id))
                memberIds.push_back(id);
    }
    for (const SharedPointer<Player_t>& player : players)
        out.players.emplace_back(PlayerAsPeer(player));
    // The NPCs are looked up after the lock is released; one that has gone since is left out.
    for (uint64_t id : memberIds)
        if (SharedPointer<NPC_t> npc = NPC_t::GetNPC(id))
            out.alliedNpcs.emplace_back(npc);
    return out;
}

// --- the NPC code's questions ----------------------------------------------------------------

bool EncounterRuntime::AnyEngaged(const TerrainInstance& instance) {
    // Takes no lock itself; the caller must hold the instance's, as IsEncounterRunning does.
    for (const TerrainInstance::EncounterData_t& record : instance.encounters)
        if (record.engaged)
            return true;
    return false;
}

bool EncounterRuntime::EngageEncounter(uint64_t instanceId, uint64_t index) {
    bool engaged = false;
    WithRecord(instanceId, index, [&](TerrainInstance&, TerrainInstance::EncounterData_t& record) {
        record.Engage(jobs_.wallClock());
        // Read back from the record, not assumed, so the caller learns whether the encounter is
        // engaged after the call. A missing instance or index gives false.
        engaged = record.engaged;
    });
    return engaged;
}

uint64_t EncounterRuntime::GetEncounterCount(uint64_t instanceId) { return GetEncounterCount(instances_(instanceId)); }

bool EncounterRuntime::HoldsParticipant(uint64_t instanceId, const Player_t& player) {
    SharedPointer<TerrainInstance> instance = instances_(instanceId);
    if (!instance)
        return false;
    LOCK lock(TerrainInstance::GetMutex(instanceId));
    // Participants are matched by the player object's address, and only in engaged records.
    for (const TerrainInstance::EncounterData_t& record : instance->encounters)
        if (record.engaged && record.participants.contains(&player))
            return true;
    return false;
}

std::optional<double> EncounterRuntime::GetEncounterScaling(uint64_t instanceId) {
    SharedPointer<TerrainInstance> instance = instances_(instanceId);
    if (!instance)
        return std::nullopt;
    LOCK lock(TerrainInstance::GetMutex(instanceId));
    // The larger of the players present and the instance's place count. The signed type matters:
    // count - 5 in the next step would wrap round for small unsigned values.
    const int64_t count = int64_t(std::max(instance->players.size(), instance->placeCount));
    // The first five places add 0.85 each beyond the first, and each one after that adds 1. One
    // player gives 1.0, five give 1 + 0.85 × 4 = 4.4, and eight give 4.4 + 3 = 7.4. A count of
    // zero is treated as one.
    return 1.0 + 0.85 * double(std::clamp<int64_t>(count, 1, 5) - 1) + double(std::max<int64_t>(count - 5, 0));
}

void EncounterRuntime::NpcEvaded(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) {
    // The same record call that NpcDied makes for an NPC that leaves, so an evading NPC is not
    // counted as defeated here.
    WithRecord(instanceId, encounterIndex,
               [&](TerrainInstance&, TerrainInstance::EncounterData_t& record) { record.RemoveNPC(npcId); });
}

void EncounterRuntime::NpcRemoved(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) {
    WithRecord(instanceId, encounterIndex,
               [&](TerrainInstance&, TerrainInstance::EncounterData_t& record) { record.ForgetNPC(npcId); });
}

bool EncounterRuntime::IsEncounterRunning(uint64_t instanceId) {
    SharedPointer<TerrainInstance> instance = instances_(instanceId);
    if (!instance)
        return false;
    LOCK lock(TerrainInstance::GetMutex(instanceId));
    return AnyEngaged(*instance);
}

void EncounterRuntime::CountDefeated(uint64_t instanceId, uint64_t encounterIndex, uint64_t npcId) {
    SharedPointer<NPC_t> npc = NPC_t::GetNPC(npcId);
    if (!npc)
        return;
    npc->GetMutex().AssertHeldShared(); // the defeat's, under which the combat rules call
    // Described before the instance's lock is taken, because this reads the NPC under its own
    // lock, which the caller must already hold.
    const EncounterNpc_t described = DescribeNpc(npc);
    WithRecord(instanceId, encounterIndex,
               [&](TerrainInstance&, TerrainInstance::EncounterData_t& record) { record.NPCDefeated(described); });
}

std::optional<NpcEncounterCreditHost::Death_t> EncounterRuntime::NpcDied(uint64_t instanceId, uint64_t encounterIndex,
                                                                         uint64_t npcId, bool leaves) {
    SharedPointer<NPC_t> npc = NPC_t::GetNPC(npcId);
    // If the NPC can no longer be found, its death is still passed to the record by id, but as not
    // eligible. CountDefeated differs: it ignores such an NPC.
    EncounterNpc_t described{npcId, {}, false};
    if (npc) {
        npc->GetMutex().AssertHeldShared(); // the death's, under which the combat rules call
        described = DescribeNpc(npc);
    }
    // Stays empty when the instance or the encounter does not exist, which the caller can tell
    // apart from a death without credit.
    std::optional<Death_t> death;
    WithRecord(instanceId, encounterIndex, [&](TerrainInstance& instance, TerrainInstance::EncounterData_t& record) {
        if (leaves)
            record.RemoveNPC(npcId);
        else
            record.NPCDefeated(described);
        // Filled in after the record has taken in this death, so the NPC whose death completes the
        // encounter already sees it as completed.
        Death_t d;
        // The NPC's own loot and credit wait for the whole encounter.
        d.credit = record.IsCompleted();
        // The key joins the two names with a colon, so an instance "Crypt" with an encounter
        // "Warden" gives "Crypt:Warden". It stays unset until the encounter is completed.
        if (record.IsCompleted() && record.definition)
            d.lootKey = instance.name + ":" + record.definition->name;
        death = d;
    });
    return death;
}

std::optional<NpcEncounterState_t> EncounterRuntime::RefreshEncounterNpc(uint64_t instanceId, uint64_t encounterIndex,
                                                                         uint64_t npcId, const std::vector<uint64_t>&) {
    if (encounterIndex == NPC_t::kNone)
        return std::nullopt;
    SharedPointer<NPC_t> npc = NPC_t::GetNPC(npcId);
    if (!npc)
        return std::nullopt;
    // The NPC's tick asks with this lock held already (it is recursive); it comes before the
    // instance's lock either way.
    LOCK own(npc->GetMutex());
    const EncounterNpc_t described = DescribeNpc(npc);
    const bool fighting = IsFighting(*npc);
    std::optional<NpcEncounterState_t> state;
    // Read before the instance's lock is taken, so the replaceable clock function does not run
    // under it.
    const uint64_t now = jobs_.wallClock();
    WithRecord(instanceId, encounterIndex, [&](TerrainInstance&, TerrainInstance::EncounterData_t& record) {
        record.RegisterNPC(described);
        // Pulled: in a fight the encounter has not counted it in yet.
        if (fighting && !record.IsCompleted() && !record.activeNPCs.contains(npcId) &&
            !record.defeatedNPCs.contains(npcId) && !record.IsResetPending()) {
            // An NPC already active or defeated does not come this far, so lastPullTime moves only
            // when another one joins the fight, not on each refresh. A completed encounter or a
            // pending reset also keeps new NPCs out.
            record.MarkStarted();
            record.lastPullTime = now;
            record.AddNPC(described, now);
        }
        // Taken after the pull has been handled, so the answer already shows its effect on the
        // record.
        state = NpcEncounterState_t{record.IsEngaged(), record.IsCompleted(), record.IsResetPending()};
    });
    return state;
}

// This and ActOn pass their arguments on unchanged; a change to the area or action rules belongs
// in TerrainEffectRuntime.
bool EncounterRuntime::IsInArea(const Terrain& terrain, const TerrainEffect& effect, const VECTOR3<double>& position,
                                const VECTOR3<double>& extents, TIME now, bool overTick) {
    return TerrainEffectRuntime::IsInArea(terrain, effect, position, extents, now, overTick);
}

void EncounterRuntime::ActOn(Terrain& terrain, TerrainEffect& effect, const SharedPointer<Entity>& target, TIME now,
                             Lockable& held) {
    TerrainEffectRuntime::ActOn(terrain, effect, target, now, held);
}
