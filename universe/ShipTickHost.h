#pragma once
// The ships' own tick and unloading, as the sector tick drives them, and the renaming of a
// player's own ship.
#include <string>

#include "universe/SectorCells.h"
#include "universe/SpaceShip.h"
#include "world/players/SlashCommands.h"

/// Installed by the composition root; safe for concurrent use by the sector ticks.
class SpaceShipTicks final : public SectorShipTickHost {
public:
    bool DoShipTick(const SharedPointer<SpaceShip>& ship, const std::vector<TickedShip_t>& playerShips,
                    const std::vector<TickedShip_t>& npcShips, TIME now, double universeTime,
                    uint64_t runCount) override {
        return SpaceShip::DoTick(ship, playerShips, npcShips, now, universeTime, runCount);
    }
    void UnloadShip(const SharedPointer<SpaceShip>& ship) override { SpaceShip::UnloadIfUnused(ship); }
};

/// The ship half of "/renameSpaceship": the ship the player is aboard, when the player owns it.
class SpaceShipRenames final : public ShipRenameHost {
public:
    bool RenameOwnShip(const SharedPointer<Player_t>& player, const std::string& name, Lockable& senderLock) override;
};
