#pragma once
// The module slots of the ship a player stands in, as the player's item moves reach them. The
// ships live above the players (universe/), which implement this host; the composition root
// (server/Wiring.cpp) installs it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "items/InventoryItem.h"

class Player_t;

/// A ship's fitted modules: slot kind name → module stacks, walked in key order to number them.
using ShipModuleMap = std::map<std::string, std::vector<InventoryItem_t>>;

/// Module slot `number` of a ship, counted over every kind's stacks in key order (the numbering
/// of bag 109): its kind and stack, or two nulls past the last.
std::pair<const std::string*, InventoryItem_t*> ShipModuleAt(ShipModuleMap& modules, uint16_t number);

/// What a module change tells a player's home server about the ship.
struct ShipModuleUpdate_t {
    uint64_t shipKey = 0;
    std::string name;
    std::vector<uint8_t> items; // the ship's serialised items after the change
};

/// The module slots of ships. Safe for concurrent use; called under the player's lock, takes the
/// ship's stripe lock after it.
class ShipModuleHost {
public:
    virtual ~ShipModuleHost() = default;
    /// Runs `action` on the module map of the ship whose terrain `player` stands in, when the
    /// player is at that ship's status display and owns the ship; holds the ship's lock across
    /// the action and, when it answers true, fills `update`. False when there is no such ship
    /// (the action does not run); else the action's answer.
    virtual bool ChangeModules(Player_t& player, const std::function<bool(ShipModuleMap&)>& action,
                               ShipModuleUpdate_t& update) = 0;
};
