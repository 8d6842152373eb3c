#include "world/items/PlayerItemCreation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/Mutex.h"
#include "core/Time.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "core/Host.h"
#include "terrain/DroppedItemHost.h"
#include "terrain/TerrainHandle.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"

namespace {

constexpr uint32_t kGameModeCreative = 2;
constexpr uint32_t kGameModeAdmin = 5;
constexpr uint32_t kReplaceableState = 1;
constexpr float kReplacedStackSpeed = 5.0f;

bool MayCreate(const Player_t& player) REQUIRES(player.GetMutex()) {
    return player.gameMode == kGameModeCreative || player.gameMode == kGameModeAdmin;
}

// The stack a request asks for; empty for an unknown item or no count. A stack never holds more
// than its item stacks to.
InventoryItem_t NewStack(uint64_t itemId, uint16_t flags, uint16_t count) {
    SharedPointer<const Item> item = ItemManager::GetItem(itemId);
    if (!item || count == 0)
        return {};
    const uint16_t bounded = std::min(count, item->GetMaxStackSize());
    return InventoryItem_t(itemId, {}, flags, bounded, std::move(item));
}

} // namespace

bool CreateStack(const SharedPointer<Player_t>& player, uint64_t itemId, uint16_t flags, uint16_t count,
                 std::set<InventoryPosition_t>& changed) {
    InventoryItem_t stack = NewStack(itemId, flags, count);
    if (stack.IsEmpty())
        return false;
    const uint16_t asked = stack.count;
    LOCK lock(player->GetMutex());
    if (!MayCreate(*player))
        return false;
    player->PlaceItemInInventory(stack, changed, nullptr);
    SendChangedSlotsHome(player, changed);
    return stack.count != asked;
}

bool ReplaceSlot(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot, uint64_t itemId, uint16_t flags,
                 uint16_t count, std::set<InventoryPosition_t>& changed) {
    InventoryItem_t stack = NewStack(itemId, flags, count);
    if (stack.IsEmpty())
        return false;
    const uint16_t asked = stack.count;
    InventoryItem_t removed;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> at{};
    float yaw = 0;
    PhaseSet_t phases;
    uint64_t instanceId = 0;
    {
        LOCK lock(player->GetMutex());
        if (!MayCreate(*player))
            return false;
        Player_t::InventoryOriginals originals;
        Player_t::ChangedSlots touched;
        removed = player->TakeItemFromSlot(bag, slot, -1, touched, &originals);
        if (removed.item && removed.item->GetRemovalState(*player, removed) != kReplaceableState) {
            player->ApplyInventoryChanges(originals);
            return false;
        }
        player->AddItem(stack, touched, bag, slot, false, &originals);
        if (stack.count == asked) {
            player->ApplyInventoryChanges(originals);
            return false;
        }
        changed.insert(touched.begin(), touched.end());
        changed.insert({bag, slot});
        SendChangedSlotsHome(player, changed);
        terrain = player->GetTerrain();
        const VECTOR3<double> extents = CharacterBase::GetScaledExtents(PlayerAsCharacter(player), TIME::Now());
        at = player->GetPosition();
        at.y += extents.y;
        yaw = player->positionRecord->rotation.y;
        phases = player->GetPhases();
        instanceId = player->GetTerrainInstanceID();
    }
    if (!removed.IsEmpty() && terrain)
        Host<DroppedItemHost>::Get().DropItemStack(terrain, removed, at,
                                                   {kReplacedStackSpeed * std::sin(yaw), 0.0f, kReplacedStackSpeed * std::cos(yaw)},
                                                   phases, instanceId);
    return true;
}
