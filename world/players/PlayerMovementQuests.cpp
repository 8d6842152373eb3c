// Quest progress from movement: touched quest models, generated-quest areas and locations, the
// party share of a touched model, and the inventory updates after the step.
#include "world/players/PlayerMovementQuests.h"

#include <map>
#include <utility>

#include "core/Host.h"
#include "core/Mutex.h"
#include "physics/Physics.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/QuestMovementRuntime.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "world/players/Party.h"
#include "world/players/Player.h"

namespace {

using Runtime = QuestMovementRuntime;

/// Cells an area's vertical range reaches below its origin and above its top.
constexpr int64_t kAreaCellsBelow = 6;
constexpr int64_t kAreaCellsAbove = 2;

// Whether `v` lies in [lo - below, lo + size + above), computed without overflow for any origin.
bool InSpan(int64_t v, int64_t lo, uint32_t size, int64_t below, int64_t above) {
    if (v < lo)
        return uint64_t(lo) - uint64_t(v) <= uint64_t(below);
    return uint64_t(v) - uint64_t(lo) < uint64_t(size) + uint64_t(above);
}

// The actions go to the player's home server in one batch; a player kept here has no remote copy
// to update, so they are dropped. Emptied either way. Under the player's lock.
void SendQuestActions(const SharedPointer<Player_t>& player, Runtime::ActionParts& actions)
    REQUIRES(player->GetMutex()) {
    if (player->GetRecipientId() != Player_t::kNone && !actions.empty())
        SendAtomicPlayerAction(player, std::move(actions));
    actions.clear();
}

void RunDeferred(std::vector<std::function<void()>>& deferred) {
    std::vector<std::function<void()>> run = std::move(deferred);
    deferred.clear();
    for (std::function<void()>& action : run)
        if (action)
            action();
}

// A touched model an objective shares: the party members on the player's terrain within the
// share range take it too, each under its own lock (no item updates of theirs are sent from here;
// their objectives' deferred actions run once all are done). Runs with no lock held.
void ShareTouch(const SharedPointer<Player_t>& player, uint64_t generatedId, const Runtime::TouchedModel_t& model,
                uint64_t instanceId) {
    const std::optional<Party::View_t> view = Party::ViewFrom(player);
    if (!view || !view->terrain)
        return;
    const SharedPointer<Terrain>& terrain = view->terrain;
    Runtime& quests = Host<Runtime>::Get();
    Runtime::DeferredActions deferred;
    for (const auto& [characterId, member] : view->members) {
        const SharedPointer<Player_t>& other = member.player;
        if (!other || other.get() == player.get())
            continue;
        LOCK memberLock(other->GetMutex());
        if (other->GetTerrain() != terrain ||
            TerrainGeometry::PositionDifference(*terrain, other->GetPosition(), view->position).GetLengthSquared() >
                PlayerMovementQuests::kShareRange2)
            continue;
        const QuestID_t key{generatedId, quests.GetQuestSourceId(*other)};
        Runtime::ActionParts actions;
        quests.AddQuestProgress(
            *other, key,
            [&](uint16_t objective) {
                return objective == model.objective &&
                       quests.ModelInteractedWith(*other, key, objective, model, true, instanceId, deferred).advanced;
            },
            actions);
        SendQuestActions(other, actions);
    }
    RunDeferred(deferred);
}

// The touched models: each entry with a touch flag advances the objective it names on the
// player's accepted copy of its quest. Under the player's lock.
void AdvanceTouchedModels(const SharedPointer<Player_t>& player, const Physics::QuestContacts_t& contacts,
                          MovementQuestWork_t& work) REQUIRES(player->GetMutex()) {
    Runtime& quests = Host<Runtime>::Get();
    const uint64_t instanceId = player->GetTerrainInstanceID();
    for (const auto& [touchedQuest, cells] : contacts) {
        const uint64_t generatedId = touchedQuest; // a name the lambdas below can capture
        if (cells.empty() || !quests.FindQuest(generatedId))
            continue;
        const QuestID_t key{generatedId, quests.GetQuestSourceId(*player)};
        for (const auto& [cell, objectives] : cells) {
            for (const auto& [index, entry] : objectives) {
                if ((entry.value & PlayerMovementQuests::kTouchFlags) == 0)
                    continue;
                const Runtime::TouchedModel_t model{index, entry.value, entry.text, cell};
                Runtime::ActionParts actions;
                const Runtime::ObjectiveHook hook = [&](uint16_t objective) REQUIRES(player->GetMutex()) {
                    if (objective != model.objective)
                        return false;
                    Runtime::Touch_t touch =
                        quests.ModelInteractedWith(*player, key, objective, model, false, instanceId, work.deferred);
                    if (!touch.advanced)
                        return false;
                    if (player->GetRecipientId() != Player_t::kNone && !touch.changed.empty()) {
                        AtomicPlayerActionParts parts;
                        player->MakeSetItemActions(parts, touch.changed);
                        SendAtomicPlayerAction(player, std::move(parts));
                    }
                    if (!touch.changed.empty())
                        work.changedSlots.push_back(std::move(touch.changed));
                    if (touch.share)
                        work.deferred.push_back([player, generatedId, model, instanceId] {
                            ShareTouch(player, generatedId, model, instanceId);
                        });
                    return true;
                };
                quests.AddQuestProgress(*player, key, hook, actions);
                SendQuestActions(player, actions);
            }
        }
    }
}

// The generated-quest areas that hold the cell of `position` give their progress, unless their
// quest's definition takes none from its areas. Under the player's lock.
void AdvanceAreas(const SharedPointer<Player_t>& player, const Terrain& terrain, const VECTOR3<double>& position)
    REQUIRES(player->GetMutex()) {
    // A position no cell index can hold (a script's target far outside the world) lies in no area.
    if (!Physics::InRange(position))
        return;
    Runtime& quests = Host<Runtime>::Get();
    const VECTOR3<int64_t> cell{int64_t(2.0 * position.x), int64_t(2.0 * position.y), int64_t(2.0 * position.z)};
    for (const Runtime::Area_t& area : quests.GetAreas(TerrainGeometry::LocationOf(terrain), cell.x, cell.z)) {
        if (!PlayerMovementQuests::IsInsideArea(area.min, area.size, cell))
            continue;
        const std::optional<Runtime::MovementQuest_t> quest = quests.FindQuest(area.generatedId);
        if (!quest || quest->areaProgressExcluded)
            continue;
        Runtime::ActionParts actions;
        quests.UpdateQuestObjectiveProgress(*player, {area.generatedId, quests.GetQuestSourceId(*player)}, actions);
        SendQuestActions(player, actions);
    }
}

} // namespace

void MovementQuestWork_t::Finish(const SharedPointer<Player_t>& player) {
    std::vector<std::set<VECTOR2<uint8_t, uint16_t>>> changed = std::move(changedSlots);
    changedSlots.clear();
    for (const auto& slots : changed)
        Player_t::SendInventoryUpdate(player, slots, true);
    RunDeferred(deferred);
}

namespace PlayerMovementQuests {

bool IsInsideArea(const VECTOR3<int64_t>& min, const VECTOR3<uint32_t>& size, const VECTOR3<int64_t>& cell) {
    return InSpan(cell.x, min.x, size.x, 0, 0) && InSpan(cell.y, min.y, size.y, kAreaCellsBelow, kAreaCellsAbove) &&
           InSpan(cell.z, min.z, size.z, 0, 0);
}

void AfterStep(const SharedPointer<Player_t>& player, const Terrain& terrain, const Physics::QuestContacts_t& contacts,
               const VECTOR3<double>& position, MovementQuestWork_t& work) {
    player->GetMutex().AssertHeld();
    AdvanceTouchedModels(player, contacts, work);
    AdvanceAreas(player, terrain, position);
    Runtime::ActionParts actions;
    Host<Runtime>::Get().PositionReached(*player, terrain, position, actions);
    SendQuestActions(player, actions);
}

} // namespace PlayerMovementQuests
