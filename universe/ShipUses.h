#pragma once
// The uses a pending ship event holds on the ships it will touch, so that the sector does not
// unload them before it has run (SpaceShip::UnloadIfUnused).
#include <initializer_list>
#include <vector>

#include "core/SharedPointer.h"

class SpaceShip;

/// Owned by one event; not shared between threads.
class ShipUses {
public:
    ShipUses() = default;
    ShipUses(const ShipUses&) = delete;
    ShipUses& operator=(const ShipUses&) = delete;
    ~ShipUses();
    /// Counts one use of each ship given (empty ones are skipped).
    void Take(std::initializer_list<SharedPointer<SpaceShip>> ships);
    /// Gives back every use taken; nothing when none is held.
    void Drop();

private:
    std::vector<WeakPointer<SpaceShip>> ships_; // a ship gone meanwhile needs no use given back
};
