#pragma once
// The piles of world/items lying in space: their sector tick and the position a player who comes
// near one is sent. The sectors' cells hold them; nothing here creates one (the ship code will,
// through DroppedItem_t::CreateInSpace).
#include <vector>

#include "core/SharedPointer.h"
#include "universe/SectorCells.h"

/// One sector NPC tick of a pile in space: under its lock it ages and counts its pickup delay
/// down; once the delay is over the nearest listed ship within 50.0625 collects it when it is a
/// player's ship whose owner is online (`DroppedItem_t::PickUp`, whole or in part; the pile does
/// not drift then), else a pile in free space drifts at 100 units per second towards the nearest
/// ship within 1500.0625. The pile then moves in its sector's cells with its position packet,
/// forced every fifth step while it moves and whenever it starts or stops; it is removed (event
/// code 12 to the players near) when taken whole or at the age of 6000. Takes the locks it needs;
/// the caller holds none.
void DoTickInSpace(const SharedPointer<DroppedItem_t>& pile, const std::vector<TickedShip_t>& ships, double universeTime);

/// The piles' host of the sectors: DoTickInSpace, and the position packet of a pile a player
/// starts to observe. Safe for concurrent use.
class SpaceDroppedItems final : public SpaceDroppedItemHost {
public:
    void DroppedItemTick(const SharedPointer<DroppedItem_t>& item, const std::vector<TickedShip_t>& playerShips,
                         double universeTime) override {
        DoTickInSpace(item, playerShips, universeTime);
    }
    void SendDroppedItemPosition(const SharedPointer<NetworkPeer>& player, const DroppedItem_t& item) override;
};
