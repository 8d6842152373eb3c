#pragma once
// The achievements of an engagement's participants: the compound objectives that listen to the
// encounter's defeat gather its "EncounterUpdate" sub-events while the fight lasts, and a
// completion applies what they gathered together with the defeat event itself.
#include <vector>

#include "game/instances/EncounterRuntime.h"
#include "rules/Achievement.h"

/// One participant's compound objectives of the defeat event, each gathering its conditions.
struct EncounterAchievementHandlers_t {
    std::vector<Achievement::PendingEvent_t> pending;
};

/// The achievements as the server loads them (rules/Achievement.h) over the players' progress
/// records. Safe for concurrent use; each call works under the player's lock its caller holds.
class EncounterAchievements final : public EncounterAchievementHost {
public:
    std::shared_ptr<EncounterAchievementHandlers_t> CollectHandlers(Player_t& player, std::string_view eventName) override;
    void RaiseSubEvent(Player_t& player, EncounterAchievementHandlers_t& handlers, std::string_view subEvent,
                       const ScriptCheck_t& scriptCheck) override;
    void GrantDefeat(const SharedPointer<Player_t>& player, EncounterAchievementHandlers_t* handlers,
                     std::string_view defeatEvent, AtomicPlayerActionParts& parts) override;
};
