#include "world/items/PlayerItemDrop.h"

#include <cmath>

#include "core/Mutex.h"
#include "items/Item.h"
#include "items/PlayerInventory.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainHandle.h"
#include "world/items/DroppedItem.h"
#include "world/items/TerrainDroppedItems.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"

namespace {

constexpr uint8_t kCarriedBags = 8;
constexpr uint16_t kSlotsPerBag = 32;
constexpr uint8_t kBagHolders = PlayerInventory_t::kEquipmentBag - 1; // bag 5
constexpr uint32_t kDestroyable = 0;
constexpr uint32_t kDroppable = 1;
constexpr double kDropHeight = 0.9375;
constexpr float kThrowSpeed = 5.0f;
constexpr uint32_t kCodeInventoryUpdateEnd = 1600;
constexpr int kUpdateQueue = 2;

enum class ECheck { Passed, Refused, Silent };

// The checks both requests share, under the player's lock: Refused still answers with an (empty)
// inventory update so that the client shows its slot again; Silent answers nothing.
ECheck CheckSlot(Player_t& player, uint8_t bag, uint16_t slot, uint32_t removalState) REQUIRES(player.GetMutex()) {
    if (player.loginState.load() != ELoginState::InWorld)
        return ECheck::Silent;
    if (bag >= kCarriedBags || slot >= kSlotsPerBag)
        return ECheck::Refused;
    PlayerInventory_t& bags = *player.inventory;
    const InventoryItem_t& stack = bags.bags[bag].slots[slot];
    if (!stack.item)
        return ECheck::Silent;
    if (bag == kBagHolders && slot < PlayerInventory_t::kBagHolders) {
        const PlayerInventory_t::CarriedBag_t& held = bags.bags[slot];
        for (uint16_t i = 0; i < held.slotCount && i < kSlotsPerBag; ++i)
            if (!held.slots[i].IsEmpty() && held.slots[i].count != 0)
                return ECheck::Silent;
    }
    // A stack that a use in progress or the exchange offer holds stays where it is: taking it
    // away would let the use complete, or the partner receive, what is gone.
    if (bags.IsHeld({bag, slot}))
        return ECheck::Refused;
    if (stack.item->GetRemovalState(player, stack) != removalState)
        return ECheck::Refused;
    return ECheck::Passed;
}

// The inventory update of the request: the changed slot, or, for a refusal, the update's end alone,
// so that the client shows its slot as it still is.
void SendUpdate(const SharedPointer<Player_t>& player, const Player_t::ChangedSlots& changed) {
    if (changed.empty())
        SendErrorCode(PlayerAsPeer(player), kCodeInventoryUpdateEnd, kUpdateQueue);
    else
        Player_t::SendInventoryUpdate(player, changed, true);
}

} // namespace

void DestroyItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot) {
    if (!player)
        return;
    Player_t::ChangedSlots changed;
    {
        LOCK lock(player->GetMutex());
        const ECheck check = CheckSlot(*player, bag, slot, kDestroyable);
        if (check == ECheck::Silent)
            return;
        if (check == ECheck::Passed) {
            InventoryItem_t& stack = player->inventory->bags[bag].slots[slot];
            InventoryItem_t discarded = stack.Split(stack.count);
            changed.insert({bag, slot});
            SendChangedSlotsHome(player, changed);
        }
    }
    SendUpdate(player, changed);
}

void DropItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot) {
    if (!player)
        return;
    SharedPointer<Terrain> terrain;
    Player_t::ChangedSlots changed;
    Player_t::InventoryOriginals originals;
    InventoryItem_t taken;
    PhaseSet_t phases;
    uint64_t instanceId = 0;
    VECTOR3<double> at{};
    float angle = 0;
    {
        LOCK lock(player->GetMutex());
        terrain = player->GetTerrain();
        if (!terrain)
            return;
        phases = player->GetPhases();
        instanceId = player->GetTerrainInstanceID();
        at = player->GetPosition();
        angle = player->positionRecord->rotation.y;
        const ECheck check = CheckSlot(*player, bag, slot, kDroppable);
        if (check == ECheck::Silent)
            return;
        if (check == ECheck::Passed) {
            InventoryItem_t& stack = player->inventory->bags[bag].slots[slot];
            originals.emplace(InventoryPosition_t{bag, slot}, stack);
            taken = stack.Split(stack.count);
            changed.insert({bag, slot});
            SendChangedSlotsHome(player, changed);
        }
    }
    if (!taken.IsEmpty() &&
        !DropItem(terrain, taken, {at.x, at.y + kDropHeight, at.z},
                  {kThrowSpeed * std::sin(angle), 0.0f, kThrowSpeed * std::cos(angle)}, phases, instanceId)) {
        // The ground there shows the player nothing to lie on: the stack goes back, not lost.
        LOCK lock(player->GetMutex());
        player->ApplyInventoryChanges(originals);
        SendChangedSlotsHome(player, changed);
    }
    SendUpdate(player, changed);
}
