// The scenario tick: a run's stages advance through their actions, the clients hear of every
// change, the actions' texts are spoken on time, the objective completes for every player
// inside, and the scenario's "Server" handler is called every tick.
#include "game/instances/ScenarioTick.h"

#include <algorithm>
#include <exception>
#include <map>
#include <typeinfo>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/TickEvent.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/ScenarioActions.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/ScenarioInstanceStore.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

namespace ScenarioTick {

namespace {

constexpr int kProgressQueue = 2;
constexpr int kTextQueue = 2;
// Chat channels and styles of the speakers of scenario texts.
constexpr uint8_t kNpcChannel = 5;
constexpr uint8_t kModelChannel = 6;
constexpr uint8_t kPlayerChannel = 1;
constexpr uint32_t kPlayerStyleOffset = 4;

MUTEX g_schedulerLock;
TextScheduler_t g_scheduler GUARDED_BY(g_schedulerLock);

// Turns a delay into a timer interval. The interval is at least 1 and is capped at INT32_MAX
// because it is signed: a delay of 0 gives interval 1 but runs at once, while 1500 waits one
// interval of 1500. The lambda holds its own shared pointer, so the text outlives the tick that
// filed it.
void FileOnFastScheduler(std::shared_ptr<const PendingText_t> text, uint32_t delayMs) {
    const int32_t interval = delayMs > 1 ? int32_t(std::min<uint32_t>(delayMs, INT32_MAX)) : 1;
    const EFirstRun first = delayMs == 0 ? EFirstRun::AtOnce : EFirstRun::AfterInterval;
    SharedPointer<TickEvent> event(new TickEventLambda(1, first, interval, [text](TickEventLambda&, TIME) {
        SendScenarioText(*text);
        return false;
    }));
    const TIME now = TIME::Now();
    TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_FAST, &now, 0);
}

void Schedule(std::shared_ptr<const PendingText_t> text, uint32_t delayMs) {
    TextScheduler_t scheduler;
    {
        // The function is copied under the lock and called after the lock is gone, so a scheduler
        // that speaks the text at once, or sets another scheduler, does not run inside
        // g_schedulerLock.
        LOCK hold(g_schedulerLock);
        scheduler = g_scheduler;
    }
    if (scheduler)
        scheduler(std::move(text), delayMs);
    else
        FileOnFastScheduler(std::move(text), delayMs);
}

// Walks the run's player map, so the caller must hold the run's stripe. Players whose weak pointer
// has expired are passed over.
void SendToPlayers(const TerrainInstance& instance, const SharedPointer<NetworkPacket>& packet, int queue) {
    for (const auto& [id, weak] : instance.players)
        if (const SharedPointer<Player_t> player = weak.Lock())
            NetworkPacket::Send(packet, PlayerAsPeer(player), queue);
}

void SendProgress(const TerrainInstance& instance, uint64_t stage, TerrainInstance::StageStates_t states) {
    // With nobody inside no packet is built. A player who joins later gets a snapshot instead, so
    // nothing is lost by dropping the update.
    if (!instance.players.empty())
        SendScenarioProgress(instance, stage, 0, std::move(states), kProgressQueue);
}

void ScheduleTexts(const TerrainInstance& instance, const ScenarioObjectiveBase& objective, uint64_t stage,
                   uint64_t key, const ScenarioActionBase& action, const std::shared_ptr<std::atomic<bool>>& started) {
    // The texts of one start share a single `started` flag, which is still false here. Stage and
    // key are stored beside the action pointer because the timed event must look the state up
    // again: by then the run may have been reset.
    for (const DialogueLine_t& line : action.texts) {
        auto text = std::make_shared<PendingText_t>();
        text->instanceId = instance.id;
        text->speaker = line.Name;
        text->textId = line.Text;
        text->speakerIndex = line.Index;
        text->speakerKind = uint32_t(line.Speaker);
        text->mode = uint32_t(line.Style);
        text->questDefinitionId = objective.GetDefinitionId();
        text->stage = stage;
        text->actionKey = key;
        // A raw pointer is enough, since the action belongs to a quest definition and those stay
        // loaded for the life of the process.
        text->action = &action;
        text->started = started;
        Schedule(std::move(text), line.Delay);
    }
}

// The keys of the current stage's actions that finished in this tick, in ascending order. Kept
// per thread so that a tick of unchanged actions allocates nothing.
using Finished_t = std::vector<uint64_t>;

bool HasFinished(const Finished_t& finished, uint64_t key) {
    // The binary search needs ascending keys. AdvanceStages provides them by appending while it
    // walks the phase, which is a map ordered by key.
    return std::binary_search(finished.begin(), finished.end(), key);
}

// Starts the actions of stage `stage` that were not started and whose prerequisites finished.
// The actions let the stripe go through the guard's interface; it is taken again through it.
void StartActions(const SharedPointer<TerrainInstance>& instance, Lockable& stripe, const ScenarioObjectiveBase& objective,
                  uint64_t stage, const Finished_t& finished) {
    MUTEX& held = TerrainInstance::GetMutex(instance->id);
    held.AssertHeld(); // in `stripe`
    for (const auto& [key, action] : objective.phases[stage]) {
        // The stage count is checked again for each action because the previous Start may have
        // released the stripe, and the run may have been reset in that time. A key already present
        // in the current stage means the action was started before.
        if (!action || instance->stages.size() != stage + 1 || instance->stages.back().contains(key))
            continue;
        bool ready = true;
        // Prerequisites count only if they finished in this tick's pass. With required {1, 2} and
        // finished [1] the action waits; with an empty set it starts at once. Actions started in
        // this loop are not in `finished`, so whatever depends on them waits for a later tick.
        for (const uint64_t required : action->required)
            ready = ready && HasFinished(finished, required);
        if (!ready)
            continue;
        std::vector<uint8_t> state;
        const ScenarioActionBase::EStart result = action->Start(instance, stripe, state);
        // Start may come back without the stripe. It has to be held again before the run's stages
        // are looked at.
        if (!stripe.IsHeld())
            stripe.Relock();
        held.AssertHeld();
        // Retry leaves no entry, so the next tick calls Start again with an empty state. If the
        // stage count changed while the stripe was free, the result belongs to a stage that is no
        // longer current and is dropped.
        if (result == ScenarioActionBase::EStart::Retry || instance->stages.size() != stage + 1)
            continue;
        // The flag tells a timed text whether a stored state can be expected. Until it is true,
        // SendScenarioText skips its state checks instead of taking the missing entry for a
        // removed action.
        auto started = std::make_shared<std::atomic<bool>>(false);
        if (result == ScenarioActionBase::EStart::Started)
            ScheduleTexts(*instance, objective, stage, key, *action, started);
        SendProgress(*instance, stage, {{key, state}});
        // Moving the state empties the local vector, so this must follow the progress message,
        // which copied it. The flag on the next line is raised only once the entry exists.
        instance->stages.back()[key] = std::move(state);
        started->exchange(true);
    }
}

// Steps 5 to 8 of a tick: the current stage's actions tick, new ones start, a finished stage
// makes way for the next one (in the same tick), the last one completes the scenario. True when
// the scenario completed. The actions let the stripe go through the guard's interface; it is
// taken again through it.
bool AdvanceStages(const SharedPointer<TerrainInstance>& instance, Lockable& stripe, const ScenarioObjectiveBase& objective) {
    MUTEX& held = TerrainInstance::GetMutex(instance->id);
    held.AssertHeld(); // in `stripe`
    // The buffer is shared by all runs ticked on this thread, so it is cleared at the start of
    // each stage.
    thread_local Finished_t finished;
    const uint64_t stageCount = objective.phases.size();
    // Needs at least one entry in `stages`, since the stage number is the count minus one. With
    // two phases, a run in stage 0 whose actions all finish gets a second entry and goes round
    // again as stage 1, whose actions can then start in the same tick.
    while (instance->stages.size() <= stageCount) {
        const uint64_t stage = instance->stages.size() - 1;
        const ScenarioPhase_t& actions = objective.phases[stage];
        finished.clear();
        for (const auto& [key, action] : actions) {
            if (!action)
                continue;
            // An action without a stored state has not been started. It is not ticked and does not
            // count as finished.
            auto stored = instance->stages.back().find(key);
            if (stored == instance->stages.back().end())
                continue;
            // The state stays in its map node, where the actions' event operations find it too.
            ScenarioActionState_t state{stored->second};
            // Started actions are ticked again even if they finished in an earlier tick, because
            // finishing is not remembered: it is worked out anew from the answer in each pass.
            const ScenarioProgress_t progress = action->DoTick(instance, stripe, state);
            if (!stripe.IsHeld())
                stripe.Relock();
            held.AssertHeld();
            if (instance->stages.size() != stage + 1)
                return false; // the run was reset meanwhile; the next tick goes on from there
            if (progress.Finished())
                finished.push_back(key);
            if (state.changed) {
                // The iterator from before DoTick cannot be trusted once the stripe may have been
                // released, so the entry is looked up again, and nothing is sent if it has gone.
                stored = instance->stages.back().find(key);
                if (stored != instance->stages.back().end())
                    SendProgress(*instance, stage, {{key, stored->second}});
            }
        }
        instance->targetNPCs.insert(instance->pendingTargetNPCs.begin(), instance->pendingTargetNPCs.end());
        // The stage is done only when as many actions finished as the phase holds. A phase without
        // actions passes straight through.
        if (finished.size() < actions.size()) {
            StartActions(instance, stripe, objective, stage, finished);
            return false;
        }
        // The last stage stays in `stages` after completion; no entry is added beyond the
        // objective's phases.
        if (instance->stages.size() == stageCount)
            return true;
        instance->stages.emplace_back();
        // An update with no states still carries the new stage number, so the clients learn of the
        // change before an action of that stage has started.
        SendProgress(*instance, stage + 1, {});
    }
    return false;
}

// Every player inside gets the objective's completion, leaves the run and loses its records,
// one after the other in ascending id order. The caller's guard of the stripe is released first,
// for good.
void Complete(const SharedPointer<TerrainInstance>& instance, Lockable& stripe) {
    // Everything needed from the run is copied while the stripe is still held. The copy of the
    // player map also keeps the loop valid while RemovePlayer takes players out of the run.
    const std::map<uint64_t, WeakPointer<Player_t>> players = instance->players;
    const uint64_t questId = instance->scenario;
    const uint16_t objectiveIndex = instance->objectiveIndex;
    const ScenarioPlace_t place{instance->location, instance->origin, instance->name};
    // A character's lock comes before the stripe in the lock order, so the stripe must be gone
    // before the first player is locked.
    stripe.Unlock();
    ScenarioActionsHost& actions = Host<ScenarioActionsHost>::Get();
    ScenarioInstanceStore& store = Host<ScenarioInstanceStore>::Get();
    for (const auto& [id, weak] : players) {
        const SharedPointer<Player_t> player = weak.Lock();
        if (!player)
            continue;
        // Exceptions are caught per player, so one failure does not keep the players after it from
        // completing.
        try {
            LOCK own(PlayerMutex(*player));
            actions.CompleteScenario(player, questId, objectiveIndex);
            TerrainInstance::RemovePlayer(player, own);
        } catch (const std::exception& error) {
            LogThrown("The completion of a scenario for a player", typeid(error));
        }
        store.ExpireRecords(id, place);
    }
}

} // namespace

std::string TextKey(uint64_t questDefinitionId, std::string_view textId) {
    // For example, definition 42 and text id "intro" give "Quest.42.Text.intro".
    std::string key = "Quest." + std::to_string(questDefinitionId) + ".Text.";
    key.append(textId);
    return key;
}

void SetTextScheduler(TextScheduler_t scheduler) {
    LOCK hold(g_schedulerLock);
    g_scheduler = std::move(scheduler);
}

// Lets the caller's guard go before the script handler.
void DoScenarioTick(const SharedPointer<TerrainInstance>& instance, Lockable& stripe) {
    if (!instance)
        return;
    // The clock moves before the objective is looked up, so it also runs for a scenario that does
    // not resolve. Twenty ticks make 1000 ms.
    instance->scenarioTime += kTickMs;
    const ScenarioObjectiveBase* objective =
        Host<ScenarioActionsHost>::Get().FindScenario(instance->scenario, instance->objectiveIndex);
    // This return leaves the stripe held, unlike the path through the script handler.
    if (!objective)
        return;
    if (instance->stages.empty())
        instance->stages.emplace_back();
    bool completed = false;
    // A run holding more stages than the objective has phases is not advanced, which keeps the
    // phase index in range. Its script handler is still called.
    if (instance->stages.size() <= objective->phases.size())
        completed = AdvanceStages(instance, stripe, *objective);
    // Read while the stripe is held; the handler gets this copy after the release.
    const uint64_t scenarioTime = instance->scenarioTime;
    if (completed)
        Complete(instance, stripe);
    // Complete has already released the stripe, and the actions may have left it in either state,
    // hence the check.
    if (stripe.IsHeld())
        stripe.Unlock();
    try {
        Host<ScenarioScriptHost>::Get().CallServerHandler(instance, *objective, scenarioTime);
    } catch (const std::exception& error) {
        LogThrown("The \"Server\" handler of a scenario", typeid(error));
    }
}

bool SendScenarioText(const PendingText_t& text) {
    const SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(text.instanceId);
    if (!instance)
        return true;
    LOCK stripe(TerrainInstance::GetMutex(text.instanceId));
    if (text.started && text.started->load()) {
        // Stages that were passed stay in the list, so a late line of stage 0 is still spoken
        // while the run is in stage 1. Only a run that was reset to fewer stages fails here.
        if (text.stage >= instance->stages.size())
            return false;
        const TerrainInstance::StageStates_t& states = instance->stages[text.stage];
        auto stored = states.find(text.actionKey);
        if (stored == states.end() || !text.action || text.action->Hook9())
            return false;
    }
    uint64_t senderId = 0;
    uint32_t style = 0;
    uint8_t channel = 0;
    // Modes 0 and 1 keep their value; anything else is sent as 2.
    const uint32_t sayStyle = text.mode == 0 ? 0 : text.mode == 1 ? 1 : 2;
    bool found = false;
    switch (text.speakerKind) {
    case 0: {
        auto named = instance->namedNPCs.find(text.speaker);
        if (named == instance->namedNPCs.end())
            return false;
        // The index counts only NPCs that still exist. With the entries [gone, A, B], index 1
        // selects B.
        uint64_t index = 0;
        for (const auto& [npcId, weak] : named->second) {
            if (!weak.Lock())
                continue;
            if (index++ == text.speakerIndex) {
                senderId = npcId;
                found = true;
                break;
            }
        }
        style = sayStyle;
        channel = kNpcChannel;
        break;
    }
    case 1: {
        auto named = instance->namedModels.find(text.speaker);
        if (named == instance->namedModels.end())
            return false;
        if (text.speakerIndex < named->second.size()) {
            const VECTOR3<int64_t>& cell = named->second[text.speakerIndex].position;
            // A model is identified by its cell packed into 64 bits: x in bits 0 to 23, y in bits
            // 24 to 39 and z from bit 40 up. Cell (1, 2, 3) gives 1 + 2 * 2^24 + 3 * 2^40. The
            // masks also cut the sign bits of a negative x or y, which would otherwise spill into
            // the neighbouring fields.
            senderId = (uint64_t(cell.x) & 0xFFFFFF) | ((uint64_t(cell.y) << 24) & 0xFFFFFFFFFFull) |
                       (uint64_t(cell.z) << 40);
            found = true;
        }
        style = sayStyle;
        channel = kModelChannel;
        break;
    }
    case 2: {
        // Player lines go by index alone and ignore the speaker's name: the living players are
        // counted in the order of the map.
        uint64_t index = 0;
        for (const auto& [playerId, weak] : instance->players) {
            if (!weak.Lock())
                continue;
            if (index++ == text.speakerIndex) {
                senderId = playerId;
                found = true;
                break;
            }
        }
        // Player styles follow the others by an offset of 4, so a yell, 1 for an NPC, becomes 5.
        style = sayStyle + kPlayerStyleOffset;
        channel = kPlayerChannel;
        break;
    }
    default: break;
    }
    if (found)
        SendToPlayers(*instance,
                      SharedPointer<NetworkPacket>(new NetworkPacketChatMessage(
                          TextKey(text.questDefinitionId, text.textId), senderId, style, channel)),
                      kTextQueue);
    return true;
}

} // namespace ScenarioTick

void ScenarioServerHandler::CallServerHandler(const SharedPointer<TerrainInstance>& instance,
                                              const ScenarioObjectiveBase& objective, uint64_t scenarioTime) {
    const std::string& handler = objective.serverScript;
    if (!instance || handler.empty())
        return;
    // The terrain may not be found. The script object then gets an empty value in its place, and
    // the handler is called all the same.
    const SharedPointer<Terrain> terrain = InstanceRegistry::FindTerrain(instance->location);
    const SharedPointer<LuaContext::Object_t> info(
        new Lua::ScenarioInfoObject(std::any(instance), terrain ? std::any(terrain) : std::any()));
    const TIME now = TIME::Now();
    XOrShift_RNG_64 rng;
    // Clears the low 32 bits of the definition id: 0x500000007 becomes 0x500000000.
    const uint64_t defaultPlugin = objective.GetDefinitionId() & ~uint64_t(0xFFFFFFFF);
    LuaPluginManager::ForThisThread().CallObjectFunction(handler, defaultPlugin, rng.Next(), now, info,
                                                         double(scenarioTime));
}
