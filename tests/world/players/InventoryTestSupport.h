#pragma once
// A player with its inventory set up and a small set of item definitions, shared by the tests of
// the inventory block, the item moves and the vendor trade. Each test gets its own player.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "core/SharedPointer.h"
#include "items/InventoryItem.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "tests/world/players/SentPackets.h"

// The item classes are defined in InventoryTestSupport.cpp's unit: most inventory tests only pass
// the fixture's items on, and those that build their own include items/Item.h.
class Item;
class ItemArmor;

namespace InventoryTest {

template <class T> SharedPointer<const Item> Define(uint64_t id, T* item) {
    item->id = id;
    return SharedPointer<const Item>(static_cast<const Item*>(item));
}

SharedPointer<const Item> BagItem(uint64_t id, uint32_t slots);

InventoryItem_t Stack(const SharedPointer<const Item>& item, uint16_t count, uint16_t flags = 0);

class InventoryFixture : public ::testing::Test {
protected:
    InventoryFixture();
    ~InventoryFixture() override;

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

    // A template so that only the tests that ask for the plate need the armour class.
    template <class ArmourClass = ItemArmor> static const typename ArmourClass::ArmorType_t& Plate() {
        static const typename ArmourClass::ArmorType_t plate{"Plate", "Strength", 1.0, {}, true, true};
        return plate;
    }
    static SharedPointer<const Item> Armour(uint64_t id, uint32_t slot, uint64_t unique = 0);
    static SharedPointer<const Item> Weapon(uint64_t id, uint32_t hand);
    static SharedPointer<const Item> Upgrade(uint64_t id, bool bound);
    static SharedPointer<const Item> Plain(uint64_t id, uint64_t value = 0);

    SharedPointer<Player_t> player;
    SharedPointer<const Item> block;
    SharedPointer<const Item> other;
    SharedPointer<const Item> plainHelmet;
    SharedPointer<const Item> uniqueRing;
    SharedPointer<const Item> oneHanded;
    SharedPointer<const Item> offHanded;
    SharedPointer<const Item> twoHanded;
    SharedPointer<const Item> hiltUpgrade;
    SharedPointer<const Item> boundUpgrade;

private:
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> pending_;
};

} // namespace InventoryTest
