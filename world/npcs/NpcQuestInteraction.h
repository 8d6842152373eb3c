#pragma once
// The timed quest interaction of a player with an NPC: a cast on the player that, when it
// completes, lets the quest objective take the interaction.
#include <cstdint>

#include "core/Host.h"
#include "core/SharedPointer.h"
#include "quests/PlayerQuestState.h"
#include "rules/TickEventCastAbilityBase.h"
#include "world/characters/CastCompletionHost.h"

class NPC_t;
class Player_t;

/// The player's cast of a quest interaction with an NPC; the player's current cast while it
/// runs. Its run calls NPC_t::QuestInteract's completion form and ends the client's cast bar.
class TickEventQuestInteraction final : public TickEventCastAbilityBase {
public:
    /// The cast time when the objective names no known ability.
    static constexpr uint32_t kDefaultCastTimeMs = 1500;

    TickEventQuestInteraction(uint32_t castTimeMs, SharedPointer<Player_t> player, SharedPointer<NPC_t> npc,
                              SharedPointer<const Ability> ability, QuestID_t key, uint16_t objective);
    ~TickEventQuestInteraction() override;

    /// Clears the player's current cast when it is still this one, then lets go of both.
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_QUEST_INTERACTION; }

    const QuestID_t key;
    const uint16_t objective;

private:
    SharedPointer<Player_t> player_;
    SharedPointer<NPC_t> npc_;
};
