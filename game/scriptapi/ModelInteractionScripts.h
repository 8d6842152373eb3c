#pragma once
// Runs a model's end handler for a player who left the model without ending its interaction.
#include "world/players/ModelInteractionScriptHost.h"

class ModelInteractionScripts final : public ModelInteractionScriptHost {
public:
    void InteractionEnded(const SharedPointer<Player_t>& player, const SharedPointer<const Item>& item) override;
};
