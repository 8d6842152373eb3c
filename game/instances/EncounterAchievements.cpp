/*
 * Carries a fight's events into a player's achievements in three steps. CollectHandlers opens the
 * compound objectives that listen to an event, RaiseSubEvent adds conditions to them while they
 * stay pending, and GrantDefeat finishes them against the player's progress. The pending list
 * lives in the handlers object between the calls, so the same object has to be passed to each.
 */
#include "game/instances/EncounterAchievements.h"

#include <utility>

#include "core/ThreadSafety.h"
#include "world/players/Player.h"
#include "world/players/PlayerAchievements.h"

std::shared_ptr<EncounterAchievementHandlers_t>
EncounterAchievements::CollectHandlers(Player_t& player, std::string_view eventName)
    REQUIRES_SHARED(player.GetMutex()) {
    std::vector<Achievement::PendingEvent_t> pending =
        Achievement::BeginConditionalEvent(eventName, {}, player.progress.achievements, 0.0, {});
    // Null means that no compound objective listens; GrantDefeat accepts null handlers and then
    // handles the defeat event alone.
    if (pending.empty())
        return nullptr;
    auto handlers = std::make_shared<EncounterAchievementHandlers_t>();
    handlers->pending = std::move(pending);
    return handlers;
}

void EncounterAchievements::RaiseSubEvent(Player_t&, EncounterAchievementHandlers_t& handlers,
                                          std::string_view subEvent, const ScriptCheck_t& scriptCheck) {
    // Without a script check the filter answers false to each function it is asked about.
    const auto filter = [&scriptCheck](const std::string& function, uint64_t) {
        return scriptCheck && scriptCheck(function);
    };
    // An update has no key of its own: every one counts a step, up to each condition's count.
    for (Achievement::PendingEvent_t& event : handlers.pending)
        event.AddConditionEvent(subEvent, {}, 0.0, {}, filter);
}

void EncounterAchievements::GrantDefeat(const SharedPointer<Player_t>& player, EncounterAchievementHandlers_t* handlers,
                                        std::string_view defeatEvent,
                                        AtomicPlayerActionParts& parts) REQUIRES_SHARED(player->GetMutex()) {
    if (!player)
        return;
    Achievement::ProgressMap_t& progress = player->progress.achievements;
    PlayerAchievements::Changed_t changed;
    if (handlers)
        for (const Achievement::PendingEvent_t& event : handlers->pending)
            for (const auto& pair : event.Finish(progress))
                changed.push_back(pair);
    // These changes join the compound ones in a single list, so the progress is applied in one
    // call and its effects land in the caller's `parts`.
    for (const auto& pair : Achievement::HandleEvent(defeatEvent, {}, progress, 0.0, {}, 0))
        changed.push_back(pair);
    if (!changed.empty())
        PlayerAchievements::AddAchievementProgress(player, changed, &parts);
}
