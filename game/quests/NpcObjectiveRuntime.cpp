// What the NPC code and the kill credit ask of the quest runtime: the player's open quests and
// their objectives' tests, interactions, talks, kills and confrontations of quest NPCs, and the
// species objectives. Every call comes with the player's and the NPC's locks held.
#include <algorithm>

#include "core/JobManager.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestProgressRuntime.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/SpeciesObjectives.h"
#include "quests/GeneratedQuest.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"

namespace NpcObjectiveRuntimeSteps {

using PlayerQuestProgress::DefinitionOf;
using PlayerQuestProgress::FindGeneratedQuest;

// Passed as the objective to FindSpeciesInteraction, this value lifts the index filter, so any
// objective of a matching quest may answer.
constexpr uint16_t kRuntimeAnyObjective = 0xFFFF;
// Has two uses here: a quest key with both halves at this value asks FindSpeciesInteraction for
// any quest, and a recipient id at this value means that SendActions has nobody to send to.
constexpr uint64_t kRuntimeNoId = ~uint64_t(0);
// The quest-entry flag of NPCs whose kills and confrontations count.
constexpr uint16_t kRuntimeKillEntry = 0x04;

// An accepted quest with its definition.
struct Open_t {
    // Borrowed from the player's quest state, so it is good only under the player's lock and has
    // to be looked up again after a call that may change the accepted quests. `generated` is
    // borrowed too; only `quest` shares ownership of its object.
    const AcceptedQuest_t* entry = nullptr;
    const GeneratedQuest* generated = nullptr;
    SharedPointer<const Quest> quest;
};

// All or nothing: either the three members are set or none is, which is why callers test `quest`
// alone before they use `entry` and `generated`. A quest that is accepted but already completed is
// still found, so a caller that needs a running one checks the state itself.
Open_t FindOpen(const Player_t& player, const QuestID_t& key) {
    player.GetMutex().AssertHeld();
    Open_t open;
    open.entry = player.questState->FindAcceptedQuest(key);
    if (!open.entry)
        return {};
    open.generated = FindGeneratedQuest(player, key);
    // DefinitionOf takes the generated quest itself and not a pointer, so a missing one has to be
    // caught before the call.
    open.quest = open.generated ? DefinitionOf(*open.generated) : SharedPointer<const Quest>();
    return open.quest ? open : Open_t{};
}

// The objective of `index` and its position in the list; null when there is none.
const QuestObjective* ObjectiveAt(const Quest& quest, uint16_t index, size_t* position = nullptr) {
    // An objective's index is a field of its own and need not match its place in the vector. The
    // place is what ProgressOffsets is indexed by, so callers that need the bytes ask for
    // `position`, which stays untouched when nothing is found.
    for (size_t i = 0; i < quest.objectives.size(); ++i)
        if (quest.objectives[i]->index == index) {
            if (position)
                *position = i;
            return quest.objectives[i];
        }
    return nullptr;
}

// The span starts at the objective's bytes but runs to the end of the whole quest's progress: with
// 40 bytes and offset 26 it has 14 remaining. Readers must stop by their own count, not by
// `remaining` alone, or they run into the next objective. An offset at or past the end gives an
// empty span.
Network::CBuffer_t SpanOf(const Quest& quest, const std::vector<uint8_t>& progress, size_t position) {
    const uint64_t offset = quest.ProgressOffsets(progress)[position];
    return offset < progress.size() ? Network::CBuffer_t(progress.data() + offset, progress.size() - offset)
                                    : Network::CBuffer_t();
}

// The player's bytes of a quest changed: the objective re-applies its NPC changes for the
// player, told at once and with a line of text.
void RefreshNpcChanges(const SharedPointer<Player_t>& player, const QuestID_t& key, uint16_t index,
                       const SharedPointer<NPC_t>& npc) {
    // Looked up afresh because CreditEntry calls this after the progress has changed, and
    // appending to a progress vector can move its bytes.
    const Open_t open = FindOpen(*player, key);
    size_t position = 0;
    const QuestObjective* objective = open.quest ? ObjectiveAt(*open.quest, index, &position) : nullptr;
    if (!objective || !npc)
        return;
    // The view has to come from the bytes as they are now; one from before the credit would make
    // the objective choose its NPC changes by the old count.
    const QuestProgressView_t view = Quest::EvaluateProgress(*player, open.quest, key, open.entry->progress);
    objective->UpdateNpcChanges(SpanOf(*open.quest, open.entry->progress, position), view,
                                open.entry->GetState() == PlayerQuestProgress::QuestCompleted, player, npc, true, true);
}

void SendActions(const SharedPointer<Player_t>& player, AtomicPlayerActionParts& actions) {
    if (player->GetRecipientId() != kRuntimeNoId && !actions.empty())
        SendAtomicPlayerAction(player, std::move(actions));
    // Also covers the case where nothing was sent: without a recipient the actions are dropped
    // here. After a send it brings the moved-from container back to a known, empty state.
    actions.clear();
}

// Runs what the objectives left for after the caller's locks, as a job of its own.
void QueueDeferred(QuestRuntimeActions::DeferredActions deferred) {
    if (deferred.empty())
        return;
    // The actions move into the job because the caller's list is gone by the time it runs. A
    // single job runs them one after another in the order they were pushed.
    JobManager::AddNewJob(EQueuePriority::Normal,
                          SharedPointer<QueueJob>(new QueueJobLambda([run = std::move(deferred)] {
                              for (const auto& action : run)
                                  if (action)
                                      action();
                          })));
}

// The NPC objective of one quest entry takes a hit or a death of `npc` for one player.
bool CreditEntry(const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, uint64_t generatedId,
                 uint16_t index, bool died, QuestNpcEvent_t& event, AtomicPlayerActionParts& actions) {
    player->GetMutex().AssertHeld();
    // The NPC's quest entries carry just the generated quest's id. The source id comes from the
    // player, so one entry leads to each credited player's own quest.
    const QuestID_t key{generatedId, player->questState->GetQuestSourceId()};
    const GeneratedQuest* generated = FindGeneratedQuest(*player, key);
    if (!generated || !player->questState->FindAcceptedQuest(key))
        return false;
    event.key = key;
    bool confronted = false;
    const bool changed = PlayerQuestProgress::AddQuestProgress(
        player, *generated, key.sourceId, DefinitionOf(*generated),
        [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
            const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t) {
            if (objective.index != index)
                return false;
            // A death is offered as a kill first. If the objective does not count it that way, the
            // same event goes on to the confrontation test, so a blow that passes the health
            // threshold and kills at once can still count there. A mere hit goes straight to the
            // second test.
            if (died && objective.NpcKilled(progress, *npc, index))
                return true;
            confronted = objective.NpcConfronted(progress, event);
            return confronted;
        },
        actions);
    // A confrontation can change how the NPC stands toward the player, so its changes are applied
    // again; a plain kill skips this. It has to follow AddQuestProgress, or the view would miss
    // the raised count.
    if (confronted)
        RefreshNpcChanges(player, key, index, npc);
    return changed;
}

// The kill or hit for every player of the NPC's involved players that the caller holds.
void CreditPlayers(const SharedPointer<NPC_t>& npc, const NpcKillCreditHost::Players_t& players, bool died) {
    QuestRuntimeActions::DeferredActions deferred;
    // One event for every credited player: the NPC gives up once, each player counts.
    QuestNpcEvent_t event;
    event.npc = npc;
    event.deferred = &deferred;
    for (const auto& [playerId, partyId] : npc->involvedPlayers) {
        const auto found = players.find(playerId);
        // The NPC may list players that the caller did not pass in. Their locks cannot be assumed
        // held, so their quest state is left alone and they get no credit.
        if (found == players.end() || !found->second)
            continue;
        const SharedPointer<Player_t>& player = found->second;
        AtomicPlayerActionParts actions;
        // Only the player, and later the key, change from round to round. `npcHandled` stays set
        // on purpose of the shared event: once the first player's confrontation has healed the
        // NPC, the next player is credited without a new health test.
        event.player = player;
        for (const auto& [generatedId, entries] : npc->QuestInfo)
            for (const auto& [index, entry] : entries)
                if (entry.value & kRuntimeKillEntry)
                    CreditEntry(player, npc, generatedId, entry.key, died, event, actions);
        if (died) {
            // One death advances at most one species objective of the player.
            bool handled = false;
            PlayerQuestProgress::ForEachAcceptedQuest(
                player,
                [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
                    const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t) {
                    // `handled` is tested first so that SpeciesKilled, which is handed the
                    // progress bytes to change, is not even asked again after the first success.
                    // The flag starts anew for each player.
                    if (handled || !objective.SpeciesKilled(progress, *npc))
                        return false;
                    handled = true;
                    return true;
                },
                actions);
        }
        SendActions(player, actions);
    }
    // Queued once, after the last player, with the work of all of them. The caller's locks are
    // still held at this point, and queued actions such as leaving combat take the NPC's lock
    // themselves.
    QueueDeferred(std::move(deferred));
}

} // namespace NpcObjectiveRuntimeSteps

using namespace NpcObjectiveRuntimeSteps;

// --- NPC quest interactions ------------------------------------------------------------------

std::optional<QuestInteractionRuntime::OpenQuest_t> QuestProgressRuntime::FindOpenQuest(const Player_t& player,
                                                                                          const QuestID_t& key) {
    const Open_t open = FindOpen(player, key);
    if (!open.quest)
        return std::nullopt;
    // The answer holds copies, so it stays usable after the player's lock is released.
    return OpenQuest_t{open.entry->GetState(), uint32_t(open.quest->objectives.size())};
}

bool QuestProgressRuntime::IsObjectiveActive(const Player_t& player, const QuestID_t& key, uint16_t objective,
                                             bool fullCheck) {
    const Open_t open = FindOpen(player, key);
    const QuestObjective* o = open.quest ? ObjectiveAt(*open.quest, objective) : nullptr;
    if (!o)
        return false;
    const QuestProgressView_t view = Quest::EvaluateProgress(player, open.quest, key, open.entry->progress);
    return o->IsActive(view, fullCheck);
}

std::optional<uint64_t> QuestProgressRuntime::CanInteractWithNpc(Player_t& player, const QuestID_t& key,
                                                                 uint16_t objective, NPC_t& npc, const std::string&,
                                                                 uint64_t) {
    const Open_t open = FindOpen(player, key);
    size_t position = 0;
    const QuestObjective* o = open.quest ? ObjectiveAt(*open.quest, objective, &position) : nullptr;
    uint64_t ability = 0;
    if (!o || !o->CanInteractWithNpc(SpanOf(*open.quest, open.entry->progress, position), player.SharedFromThis(), key,
                                     npc, ability))
        return std::nullopt;
    // A present value of 0 still means yes, just without an ability id; a refusal is the empty
    // optional. The objective may write an id into `ability` before it refuses, so the value
    // counts only after success.
    return ability;
}

bool QuestProgressRuntime::TalkTo(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc,
                                  const std::string&, uint64_t, ActionParts& actions, DeferredActions& deferred) {
    const Open_t open = FindOpen(player, key);
    if (!open.quest)
        return false;
    QuestNpcEvent_t event;
    event.player = player.SharedFromThis();
    // The deferred script needs a shared pointer to keep the NPC alive after this call, which the
    // reference cannot give. If the lookup yields null, TalkedTo refuses the event.
    event.npc = NPC_t::GetNPC(npc.ID);
    event.key = key;
    event.deferred = &deferred;
    return PlayerQuestProgress::AddQuestProgress(
        event.player, *open.generated, key.sourceId, open.quest,
        [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
            const Quest&, const QuestObjective& o, QuestObjectiveProgress_t) {
            // The index is compared first because NpcTalkedTo records the NPC as part of its
            // answer; it must not run for the quest's other objectives.
            return o.index == objective && o.NpcTalkedTo(progress, event);
        },
        actions);
}

std::optional<QuestInteractionRuntime::Interaction_t>
QuestProgressRuntime::FindSpeciesInteraction(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc,
                                             ActionParts&) REQUIRES_SHARED(player.GetMutex()) {
    // Both halves must be the wildcard. A key with only one of them set to it is compared
    // literally like any other key.
    const bool anyQuest = key.questId == kRuntimeNoId && key.sourceId == kRuntimeNoId;
    const SharedPointer<Player_t> self = player.SharedFromThis();
    for (const auto& [questKey, entry] : player.questState->acceptedQuests) {
        if (!anyQuest && !(questKey == key))
            continue;
        const Open_t open = FindOpen(player, questKey);
        // FindOpen also returns quests that are accepted but no longer active, so the state needs
        // its own test.
        if (!open.quest || !open.entry->IsStateActive())
            continue;
        const QuestProgressView_t view = Quest::EvaluateProgress(player, open.quest, questKey, open.entry->progress);
        // Computed once per quest, since SpanOf would work out the whole list of offsets again for
        // each objective.
        const std::vector<uint64_t> offsets = open.quest->ProgressOffsets(open.entry->progress);
        for (size_t i = 0; i < open.quest->objectives.size(); ++i) {
            const QuestObjective& o = *open.quest->objectives[i];
            if ((objective != kRuntimeAnyObjective && o.index != objective) || !o.IsActive(view, true))
                continue;
            const std::vector<uint8_t>& bytes = open.entry->progress;
            const Network::CBuffer_t span = offsets[i] < bytes.size()
                                                ? Network::CBuffer_t(bytes.data() + offsets[i], bytes.size() - offsets[i])
                                                : Network::CBuffer_t();
            uint64_t ability = 0;
            // The first match wins, by the order of the accepted quests and then of their
            // objectives. The returned key and index are concrete even when wildcards were asked
            // for, so they can be handed on to Interacted.
            if (o.CanInteractWithSpecies(span, self, questKey, npc, ability))
                return Interaction_t{questKey, uint16_t(o.index), ability};
        }
    }
    return std::nullopt;
}

uint64_t QuestProgressRuntime::GetHandOutItem(const Player_t& player, const QuestID_t& key, uint16_t objective,
                                              bool species) {
    const Open_t open = FindOpen(player, key);
    const QuestObjective* o = open.quest ? ObjectiveAt(*open.quest, objective) : nullptr;
    if (!o)
        return 0;
    if (species)
        if (const auto* s = dynamic_cast<const QuestObjectiveInteractSpecies*>(o))
            return s->interaction.itemId;
    // A species request ends here and never falls through to the NPC kinds; an objective of the
    // other sort gives 0, the same as one without an item.
    if (species)
        return 0;
    // The two NPC kinds are built on different bases, so a cast to one does not find the other and
    // both have to be tried.
    if (const auto* i = dynamic_cast<const QuestObjectiveInteractNpcs*>(o))
        return i->interaction.itemId;
    if (const auto* t = dynamic_cast<const QuestObjectiveInteractNpcsTerrainObject*>(o))
        return t->interaction.itemId;
    return 0;
}

QuestInteractionRuntime::Advance_t QuestProgressRuntime::Interacted(Player_t& player, const QuestID_t& key,
                                                                    uint16_t objective, NPC_t& npc,
                                                                    const std::string* text, uint64_t,
                                                                    ActionParts& actions, DeferredActions& deferred) {
    Advance_t advance;
    const Open_t open = FindOpen(player, key);
    if (!open.quest)
        return advance;
    // The event points at these two locals, so they must outlive AddQuestProgress, and deferred
    // work must copy what it needs from them.
    Player_t::ChangedSlots slots;
    std::map<InventoryPosition_t, InventoryItem_t> items;
    QuestNpcEvent_t event;
    event.player = player.SharedFromThis();
    event.npc = NPC_t::GetNPC(npc.ID);
    event.key = key;
    event.slots = &slots;
    event.items = &items;
    event.deferred = &deferred;
    // Only a null pointer means a species interaction; an empty string is still one with a quest
    // NPC.
    const bool species = text == nullptr;
    advance.advanced = PlayerQuestProgress::AddQuestProgress(
        event.player, *open.generated, key.sourceId, open.quest,
        [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
            const Quest&, const QuestObjective& o, QuestObjectiveProgress_t) {
            if (o.index != objective)
                return false;
            return species ? o.SpeciesInteractedWith(progress, event) : o.NpcInteractedWith(progress, event);
        },
        actions);
    if (!slots.empty()) {
        // A consumed quest item: the client hears of the emptied slots once the locks are gone.
        SharedPointer<Player_t> self = event.player;
        // `slots` is captured by value because the local is gone when the action runs, and `self`
        // keeps the player alive until then.
        deferred.push_back([self, slots] { Player_t::SendInventoryUpdate(self, slots, false); });
    }
    return advance;
}

// Nothing is returned: the objective applies its NPC changes again with text sending switched on.
// An unknown quest, objective or NPC ends the call without effect.
void QuestProgressRuntime::CollectNpcTexts(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc) {
    RefreshNpcChanges(player.SharedFromThis(), key, objective, NPC_t::GetNPC(npc.ID));
}

// --- the credit for a defeated or hit NPC ------------------------------------------------------

void QuestProgressRuntime::NpcKilled(const SharedPointer<NPC_t>& npc, const Players_t& players, XOrShift_RNG_64&) {
    if (npc)
        CreditPlayers(npc, players, true);
}

// Takes the same path as a death with `died` false, so only confrontations can count; kill and
// species objectives are not asked.
void QuestProgressRuntime::NpcHit(const SharedPointer<NPC_t>& npc, const Players_t& players) {
    if (npc)
        CreditPlayers(npc, players, false);
}
