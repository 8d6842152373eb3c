#pragma once
// The end handler of a model interaction that its user left without ending it (a logout): the
// scripts live above the players, which installs this host (game/scriptapi/).
#include "core/SharedPointer.h"

class Item;
class Player_t;

class ModelInteractionScriptHost {
public:
    virtual ~ModelInteractionScriptHost() = default;
    /// `player` no longer uses the model `item` (its spot is freed already): runs the end handler
    /// that the model's interaction names, later and with no lock of the caller held. Callable
    /// with the player's lock held.
    virtual void InteractionEnded(const SharedPointer<Player_t>& player, const SharedPointer<const Item>& item) = 0;
};
