#pragma once
// What the terrain instances see of a scenario: the objective's phases of actions with the
// operations the scenario tick, the registration of players and named NPCs, the save and the
// restore call, and the host through which a run finds its objective. The quest runtime
// (game/quests/ScenarioObjective.h) builds the objective and its action kinds and installs the
// host (InstallQuests).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"

class LOCK;
class Lockable;
class NPC_t;
class Player_t;
class TerrainInstance;

/// Who speaks a dialogue line: the element it was read from.
enum class EDialogueSpeaker : uint32_t { Npc = 0, Model = 1, Player = 2 };
/// The chat style of a dialogue line.
enum class EDialogueStyle : uint32_t { Say = 0, Yell = 1, Whisper = 2 };

/// One line said when a scenario action starts with EStart::Started.
struct DialogueLine_t {
    std::string Name; // the entity name of the speaker
    std::string Text; // the element's first text node: the suffix of the text key
    uint64_t Index = 0;
    uint32_t Delay = 0; // milliseconds after the start
    EDialogueSpeaker Speaker = EDialogueSpeaker::Npc;
    EDialogueStyle Style = EDialogueStyle::Say;
};

/// The buffs scenario actions put on or took off characters while a player entered or an NPC got
/// its name: (causer kind, causer id, buff id), each once. The registration sends one buff
/// update per entry after the actions answered.
using ScenarioBuffUpdate_t = std::tuple<int32_t, uint64_t, uint64_t>;
using ScenarioBuffUpdates_t = std::set<ScenarioBuffUpdate_t>;
/// The causer of every buff a scenario applies or removes: (kind 0, id all ones).
inline constexpr int32_t kScenarioBuffCauserKind = 0;
inline constexpr uint64_t kScenarioBuffCauserId = UINT64_MAX;

/// An action's state bytes as an operation that may change them receives them: the bytes and a
/// flag, clear on entry, that the operation sets when it changed them (the caller then reports
/// the state to the run's players).
struct ScenarioActionState_t {
    std::vector<uint8_t>& bytes;
    bool changed = false;
};

/// (done, needed) of a scenario action; finished when done >= needed.
struct ScenarioProgress_t {
    uint64_t done = 1;
    uint64_t needed = 1;
    bool Finished() const { return done >= needed; }
    friend bool operator==(const ScenarioProgress_t&, const ScenarioProgress_t&) = default;
};

/// One action of a scenario phase. Built by the quest parser and read-only afterwards: its
/// operations keep every run state in the state bytes and the instance they are handed, so one
/// action serves every run on any thread.
///
/// Locks: Start, DoTick, Restore and the interaction operations are called with the run's stripe
/// held through `lock`. Start and DoTick may release it while they work on terrains and
/// characters; the caller takes it back afterwards, waiting without limit. A character's lock
/// comes before the stripe. PlayerAdded and NpcAdded run inside the run's registration of the
/// player or NPC, whose caller holds the character's lock and then the stripe; the kinds take
/// the character's lock again (locks are recursive).
/// What quest generation made for a scenario, by entity name, and the counts the scenario's
/// validation keeps over its passes (NPCs and models that accepted actions make available, NPCs
/// that attacks reserve, and a further map the despawns clear).
struct ScenarioGenerationCounts_t {
    std::map<std::string, uint64_t> generatedNpcs, generatedModels;
    std::map<std::string, uint64_t> npcs, models, reserved, further;
    uint64_t AvailableNpcs(const std::string& name) const { return Count(npcs, name) + Count(generatedNpcs, name); }
    uint64_t AvailableModels(const std::string& name) const {
        return Count(models, name) + Count(generatedModels, name);
    }

private:
    static uint64_t Count(const std::map<std::string, uint64_t>& map, const std::string& name) {
        const auto found = map.find(name);
        return found == map.end() ? 0 : found->second;
    }
};

class ScenarioActionBase {
public:
    /// The answer of Start.
    enum class EStart : uint8_t {
        Started = 0, ///< the state is filed, reported and the lines are scheduled
        Retry = 1,   ///< nothing is filed; Start runs again next tick
        Skipped = 2, ///< the state is filed and reported; no lines
    };

    ScenarioActionBase(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_)
        : id(id_), required(std::move(requires_)), texts(std::move(texts_)) {}
    virtual ~ScenarioActionBase() = default;

    /// Progress shown to players and scripts for `state`; (1, 1) unless the kind counts.
    virtual ScenarioProgress_t GetProgress(std::span<const uint8_t> /*state*/) const { return {}; }
    /// Advances the started action; finished in this tick when the answer is Finished().
    virtual ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& /*instance*/, Lockable& /*lock*/,
                                      ScenarioActionState_t& /*state*/) const {
        return {};
    }
    /// Starts the action, writing its initial state into `state` (empty on entry).
    virtual EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                         std::vector<uint8_t>& state) const = 0;
    /// A timed line of the action may be spoken with this state; false in every kind.
    virtual bool Hook9() const { return false; }
    /// Whether the run's save keeps this state; a state not kept restarts the action after a
    /// restore. True unless the kind says otherwise.
    virtual bool IsFinished(std::span<const uint8_t> /*state*/) const { return true; }
    /// An NPC got the entity name `name` in the run; buff changes are collected in `updates`.
    virtual void NpcAdded(const SharedPointer<TerrainInstance>& /*instance*/, const SharedPointer<NPC_t>& /*npc*/,
                          const std::string& /*name*/, std::span<const uint8_t> /*state*/,
                          ScenarioBuffUpdates_t& /*updates*/) const {}
    /// A player entered the run; buff changes are collected in `updates`.
    virtual void PlayerAdded(const SharedPointer<TerrainInstance>& /*instance*/,
                             const SharedPointer<Player_t>& /*player*/, std::span<const uint8_t> /*state*/,
                             ScenarioBuffUpdates_t& /*updates*/) const {}
    /// Re-establishes what the started action put into the run when the run is made from its
    /// saved state. Nothing unless the kind says otherwise.
    virtual void Restore(const SharedPointer<TerrainInstance>& /*instance*/, Lockable& /*lock*/,
                         std::span<const uint8_t> /*state*/) const {}
    /// Whether what generation made for the scenario lets the action run, given the counts of
    /// the actions accepted before it (which it may change). True unless the kind needs entities.
    virtual bool CheckRequirements(ScenarioGenerationCounts_t& /*counts*/) const { return true; }

    uint64_t id = 0;
    std::set<uint64_t> required; ///< actions of the same phase that must have finished first
    std::vector<DialogueLine_t> texts;
};

/// One phase: action id -> action, owned.
using ScenarioPhase_t = std::map<uint64_t, std::unique_ptr<ScenarioActionBase>>;

/// A scenario objective as the terrain instances see it (the quest runtime's
/// QuestObjectiveScenario). Read-only once loaded; any thread.
class ScenarioObjectiveBase {
public:
    virtual ~ScenarioObjectiveBase() = default;
    std::vector<ScenarioPhase_t> phases;
    std::string serverScript; ///< "plugin::function" called after every tick; empty: none
    /// The quest definition's id: text keys "Quest.<id>.Text.<line>", the default plugin id.
    virtual uint64_t GetDefinitionId() const = 0;
};

/// Sends NetworkPacketScenarioProgress (the run's generated quest, `stage`, the run's objective,
/// `fullState`, `states`) to every player of the run on send queue `queue`: 0 for a joining
/// player's snapshot, 2 for every update. Under the run's stripe; takes no other lock.
void SendScenarioProgress(const TerrainInstance& instance, uint64_t stage, uint8_t fullState,
                          std::map<uint64_t, std::vector<uint8_t>> states, uint8_t queue = 2);

/// The result of a scenario objective's completion for one player.
enum class EScenarioCompletion : uint8_t {
    Completed,    ///< the objective's byte went to 1 and the change was stored and sent
    AlreadyDone,  ///< the player had completed it before, or holds no such quest
};

/// Installed by InstallQuests; safe for concurrent use. The per-action calls are made with the
/// run's stripe held, once per action key of each stage below both the run's and the objective's
/// stage counts whose key names an action of that stage.
class ScenarioActionsHost {
public:
    virtual ~ScenarioActionsHost() = default;
    /// The scenario objective `objectiveIndex` of generated quest `questId`; null when the quest,
    /// its definition or the objective does not resolve or is no scenario. The pointer stays
    /// valid for the process (definitions are never unloaded).
    virtual const ScenarioObjectiveBase* FindScenario(uint64_t questId, uint16_t objectiveIndex) = 0;
    /// The stage count of that objective; none when FindScenario finds none.
    virtual std::optional<uint64_t> GetStageCount(uint64_t questId, uint16_t objectiveIndex) = 0;
    /// Whether the action `key` of stage `stage` names an action of that stage and is finished
    /// with `state`.
    virtual bool IsFinished(uint64_t questId, uint16_t objectiveIndex, uint64_t stage, uint64_t key,
                            std::span<const uint8_t> state) = 0;
    /// A new run's registration: the scenario's named models, then each kept action restored.
    virtual void Restore(const SharedPointer<TerrainInstance>& instance, LOCK& stripe) = 0;
    /// A player's first entry: each action's answer, its buff changes collected in `updates`.
    virtual void PlayerAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player,
                             ScenarioBuffUpdates_t& updates) = 0;
    /// A named NPC's (new) registration.
    virtual void NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc,
                          const std::string& name, ScenarioBuffUpdates_t& updates) = 0;
    /// The scenario completed for `player`: the objective's byte of the player's accepted quest
    /// of `questId` is set through the player's quest-progress pass, which stores and sends the
    /// change. The caller holds the player's lock and no run's stripe.
    virtual EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>& player, uint64_t questId,
                                                 uint16_t objectiveIndex) = 0;
};

/// What a script reads of a run's action (GetScenarioActionProgress): the progress of action
/// `actionId` (taken as an unsigned 32-bit value) in stage `stageNumber` (1-based, taken as an
/// unsigned 32-bit value after the subtraction) of the run's objective. None when the stage was
/// not reached, the objective does not resolve or has no such stage or action, or the action has
/// no state in the run. Under the run's stripe.
std::optional<ScenarioProgress_t> GetScenarioActionProgress(const TerrainInstance& instance, int64_t stageNumber,
                                                            int64_t actionId);
