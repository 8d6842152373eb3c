#pragma once
// A player with its inventory set up and a small set of item definitions, shared by the tests of
// the inventory block, the item moves and the vendor trade. Each test gets its own player.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "tests/world/players/SentPackets.h"

namespace InventoryTest {

template <class T> SharedPointer<const Item> Define(uint64_t id, T* item) {
    item->id = id;
    return SharedPointer<const Item>(static_cast<const Item*>(item));
}

inline SharedPointer<const Item> BagItem(uint64_t id, uint32_t slots) {
    auto* bag = new ItemBag;
    bag->slotCount = slots;
    return Define(id, bag);
}

inline InventoryItem_t Stack(const SharedPointer<const Item>& item, uint16_t count, uint16_t flags = 0) {
    return InventoryItem_t(item->id, {}, flags, count, item);
}

class InventoryFixture : public ::testing::Test {
protected:
    InventoryFixture() {
        player = MakeTestPlayer(7, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
        PlayerAsPeer(player)->loginState.store(ELoginState::InWorld); // its inventory changes are told to it
        SetUpInventory(*player, 10);
        Bag(5, 0) = Stack(BagItem(50, 8), 1); // bag 0 has 8 slots
    }
    ~InventoryFixture() override { ClearSendQueues(*PlayerAsPeer(player)); }

    InventoryItem_t& Bag(uint8_t bag, uint16_t slot) { return Slot(*player, bag, slot); }
    /// The packets queued on `queue` since the last call (every queue is emptied).
    std::vector<SharedPointer<NetworkPacket>> Drain(int queue) {
        auto sent = TakeSent(*player);
        for (int q = 0; q < kSendQueueCount; ++q)
            if (q != queue)
                pending_[q].insert(pending_[q].end(), sent[q].begin(), sent[q].end());
        std::vector<SharedPointer<NetworkPacket>> out = std::move(pending_[queue]);
        out.insert(out.end(), sent[queue].begin(), sent[queue].end());
        pending_[queue].clear();
        return out;
    }

    static const ItemArmor::ArmorType_t& Plate() {
        static const ItemArmor::ArmorType_t plate{"Plate", "Strength", 1.0, {}, true, true};
        return plate;
    }
    static SharedPointer<const Item> Armour(uint64_t id, uint32_t slot, uint64_t unique = 0) {
        auto* armour = new ItemArmor;
        armour->armorType = &Plate();
        armour->slot = slot;
        armour->unique = unique;
        return Define(id, armour);
    }
    static SharedPointer<const Item> Weapon(uint64_t id, uint32_t hand) {
        static std::array<ItemWeapon::WeaponType_t, 5> types;
        auto* weapon = new ItemWeapon;
        types[hand].hand = hand;
        types[hand].name = "Type" + std::to_string(hand);
        weapon->weaponType = &types[hand];
        return Define(id, weapon);
    }
    static SharedPointer<const Item> Upgrade(uint64_t id, bool bound) {
        auto* upgrade = new ItemUpgrade;
        upgrade->boundOnPickup = bound;
        upgrade->fittingSlots["Hilt"] = {0, 100};
        return Define(id, upgrade);
    }
    static SharedPointer<const Item> Plain(uint64_t id, uint64_t value = 0) {
        auto* item = new ItemDefault;
        item->sellPrice = value;
        return Define(id, item);
    }

    SharedPointer<Player_t> player;
    SharedPointer<const Item> block = Plain(100, 7);
    SharedPointer<const Item> other = Plain(101, 1);
    SharedPointer<const Item> plainHelmet = Armour(200, ItemArmor::SlotHead);
    SharedPointer<const Item> uniqueRing = Armour(201, ItemArmor::SlotFinger, 2);
    SharedPointer<const Item> oneHanded = Weapon(300, ItemWeapon::WeaponType_t::HandMain);
    SharedPointer<const Item> offHanded = Weapon(301, ItemWeapon::WeaponType_t::HandOff);
    SharedPointer<const Item> twoHanded = Weapon(302, ItemWeapon::WeaponType_t::HandBoth);
    SharedPointer<const Item> hiltUpgrade = Upgrade(400, false);
    SharedPointer<const Item> boundUpgrade = Upgrade(401, true);

private:
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> pending_;
};

} // namespace InventoryTest
