// The scenario run's questions to the quest runtime: the objective of a run, the kept states, the
// restore, a player's entry, a named NPC and the completion for a player.
#include "game/quests/ScenarioRuntime.h"

#include <exception>
#include <typeinfo>

#include "core/Log.h"
#include "core/Mutex.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/Quest.h"
#include "game/quests/ScenarioObjective.h"
#include "quests/GeneratedQuest.h"
#include "quests/ScenarioInfo.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/PlayerHandle.h"

namespace {

// Turns a quest id and an objective index into the scenario objective that the rest of the code
// here works on. The public questions resolve it afresh on each call and answer with null, false,
// nullopt or an early return when it can't be found. Entering players and named NPCs are then
// passed to the started actions through one shared walk, while Restore does its own walk because
// its actions may release the run's lock. Completion takes another path, through the player's
// accepted quests.
const QuestObjectiveScenario* ResolveScenario(uint64_t questId, uint16_t objectiveIndex) {
    const GeneratedQuest* generated = Quest::GetGeneratedQuest(questId);
    if (generated == nullptr)
        return nullptr;
    const SharedPointer<Quest> quest = Quest::GetQuest(generated->questId);
    // Indexes are zero-based, so a quest with 2 objectives refuses index 2.
    if (!quest || objectiveIndex >= quest->objectives.size())
        return nullptr;
    // An objective of another kind makes the cast give null, which callers treat like an unknown
    // quest.
    return dynamic_cast<const QuestObjectiveScenario*>(quest->objectives[objectiveIndex]);
}

// Calls `visit` (action, state) for every started action of every phase the run reached that both
// the run and the objective know. A throwing action is logged and the walk goes on.
template <class Visit>
void ForEachStartedAction(const QuestObjectiveScenario& scenario, TerrainInstance& run, const char* what,
                          Visit&& visit) {
    // The kept stages and the objective's phases can differ in number: with 3 stages and 2 phases,
    // only 0 and 1 are walked.
    const size_t phases = std::min(run.stages.size(), scenario.phases.size());
    for (size_t p = 0; p < phases; ++p) {
        const ScenarioPhase_t& phase = scenario.phases[p];
        for (const auto& [key, state] : run.stages[p]) {
            const auto action = phase.find(key);
            if (action == phase.end())
                continue;
            try {
                // The span views the run's own state without a copy, so `visit` must not change
                // the run's stages while the walk is on.
                visit(*action->second, std::span<const uint8_t>(state));
            } catch (const std::exception& error) {
                LogThrown(what, typeid(error));
            } catch (...) {
                // The thrown object's type can't be named here, so void stands in for it in the
                // log.
                LogThrown(what, typeid(void));
            }
        }
    }
}

} // namespace

const ScenarioObjectiveBase* ScenarioRuntime::FindScenario(uint64_t questId, uint16_t objectiveIndex) {
    return ResolveScenario(questId, objectiveIndex);
}

// Nullopt means there is no such scenario, which keeps it apart from a scenario with 0 phases.
std::optional<uint64_t> ScenarioRuntime::GetStageCount(uint64_t questId, uint16_t objectiveIndex) {
    const QuestObjectiveScenario* scenario = ResolveScenario(questId, objectiveIndex);
    if (scenario == nullptr)
        return std::nullopt;
    return scenario->phases.size();
}

// An unknown scenario, stage or key counts as not finished. The stage is checked before it is used
// as an index: with 3 phases, stage 3 gives false.
bool ScenarioRuntime::IsFinished(uint64_t questId, uint16_t objectiveIndex, uint64_t stage, uint64_t key,
                                 std::span<const uint8_t> state) {
    const QuestObjectiveScenario* scenario = ResolveScenario(questId, objectiveIndex);
    if (scenario == nullptr || stage >= scenario->phases.size())
        return false;
    const auto action = scenario->phases[stage].find(key);
    return action != scenario->phases[stage].end() && action->second->IsFinished(state);
}

// The caller must hold the instance's stripe on entry, and it is held again on return. An
// unresolved scenario leaves the instance untouched.
void ScenarioRuntime::Restore(const SharedPointer<TerrainInstance>& instance, LOCK& stripe) {
    MUTEX& held = TerrainInstance::GetMutex(instance->id);
    held.AssertHeld(); // in `stripe`
    // The actions let the stripe go through the guard's interface; it is taken again through it.
    Lockable& hold = stripe;
    const QuestObjectiveScenario* scenario = ResolveScenario(instance->scenario, instance->objectiveIndex);
    if (scenario == nullptr)
        return;
    // Cleared first because emplace keeps an existing entry, so a second restore would otherwise
    // keep old lists. The names are filled in before any action is restored.
    instance->namedModels.clear();
    if (auto models = ScenarioInfoRegistry::GetModels(instance->name))
        for (auto& [name, list] : *models)
            instance->namedModels.emplace(name, std::move(list));
    // Restore may let the stripe go; the walk works on a copy of the kept states.
    const std::vector<TerrainInstance::StageStates_t> kept = instance->stages;
    const size_t phases = std::min(kept.size(), scenario->phases.size());
    for (size_t p = 0; p < phases; ++p)
        for (const auto& [key, state] : kept[p]) {
            const auto action = scenario->phases[p].find(key);
            if (action == scenario->phases[p].end())
                continue;
            try {
                // `state` refers into the copy, so it stays valid even if the instance's stages
                // change while the stripe is free.
                action->second->Restore(instance, stripe, state);
            } catch (const std::exception& error) {
                LogThrown("The restore of a scenario action", typeid(error));
            } catch (...) {
                LogThrown("The restore of a scenario action", typeid(void));
            }
            // Runs after a throw as well as a normal return, so the next action starts with the
            // stripe held wherever the last one left it.
            if (!hold.IsHeld())
                hold.Relock();
            held.AssertHeld();
        }
}

// Started actions of all reached phases are asked, not just those of the latest one. They share
// `updates`, and nothing is rolled back from it when one throws.
void ScenarioRuntime::PlayerAdded(const SharedPointer<TerrainInstance>& instance,
                                  const SharedPointer<Player_t>& player, ScenarioBuffUpdates_t& updates) {
    const QuestObjectiveScenario* scenario = ResolveScenario(instance->scenario, instance->objectiveIndex);
    if (scenario == nullptr)
        return;
    ForEachStartedAction(*scenario, *instance, "A scenario action's answer to an entering player",
                         [&](const ScenarioActionBase& action, std::span<const uint8_t> state) {
                             action.PlayerAdded(instance, player, state, updates);
                         });
}

// The name isn't filtered here: each started action receives it along with the NPC.
void ScenarioRuntime::NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc,
                               const std::string& name, ScenarioBuffUpdates_t& updates) {
    const QuestObjectiveScenario* scenario = ResolveScenario(instance->scenario, instance->objectiveIndex);
    if (scenario == nullptr)
        return;
    ForEachStartedAction(*scenario, *instance, "A scenario action's answer to a named NPC",
                         [&](const ScenarioActionBase& action, std::span<const uint8_t> state) {
                             action.NpcAdded(instance, npc, name, state, updates);
                         });
}

// Completed is returned only if this call completed the objective. AlreadyDone also covers a
// player who has no matching accepted quest.
EScenarioCompletion ScenarioRuntime::CompleteScenario(const SharedPointer<Player_t>& player, uint64_t questId,
                                                      uint16_t objectiveIndex) {
    bool completed = false;
    AtomicPlayerActionParts parts;
    PlayerQuestProgress::ForEachAcceptedQuest(
        player,
        [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t& entry,
            const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t) {
            // Once one entry has completed, later ones are passed over, so the objective is
            // completed at most once per call.
            if (completed || entry.key.questId != questId || objective.index != objectiveIndex)
                return false;
            completed = objective.ScenarioCompleted(progress);
            return completed;
        },
        parts);
    // The parts gathered during the walk go out together as one action after it ends, and nothing
    // is sent when there are none.
    if (!parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));
    return completed ? EScenarioCompletion::Completed : EScenarioCompletion::AlreadyDone;
}

void ScenarioRuntime::ScenarioNotice(const SharedPointer<Player_t>&) {
    // Every action kind lets a notice pass (none counts it), so a notice changes no run; the
    // players' progress is untouched.
}
