#pragma once
// The cast that carries a player's timed quest interaction with a placed model to its end.
#include <cstdint>
#include <optional>
#include <set>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "items/InventoryPosition.h"
#include "rules/TickEventCastAbilityBase.h"
#include "world/players/QuestModelInteractionHost.h"
#include "terrain/TerrainRecords.h"

class Player_t;
class Terrain;

/// The player's cast of a quest interaction with a model; the player's current cast while it
/// runs. Its run lets the quests take the interaction, sends the changed slots and ends the
/// client's cast bar. Held by SharedPointer.
class TickEventQuestModelInteraction final : public TickEventCastAbilityBase {
public:
    /// The cast bar without a known ability: its ability field and time.
    static constexpr uint64_t kPlainCastAbility = 3;
    static constexpr uint32_t kPlainCastTimeMs = 1500;

    TickEventQuestModelInteraction(uint32_t castTimeMs, SharedPointer<const Ability> ability,
                                   SharedPointer<Player_t> player, SharedPointer<Terrain> terrain,
                                   const TerrainModelPosition_t& position);
    ~TickEventQuestModelInteraction() override;

    /// Clears the player's current cast when it is still this one, then lets go of the player.
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_QUEST_INTERACTION; }

    const TerrainModelPosition_t position;

private:
    SharedPointer<Player_t> player_;
    SharedPointer<Terrain> terrain_;
};
