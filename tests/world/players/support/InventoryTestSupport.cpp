/*
 * Builds item definitions and a player with a set-up inventory for tests to work on. Each item
 * builder allocates one item, fills in a few fields and hands the raw pointer to Define under the
 * caller's id. The fixture creates its items first, then the player, its bags and the stack in
 * them, and its destructor clears what the player's connection still has queued.
 */
#include "tests/world/players/InventoryTestSupport.h"

#include <string>

#include "items/Item.h"

namespace InventoryTest {

SharedPointer<const Item> BagItem(uint64_t id, uint32_t slots) {
    auto* bag = new ItemBag;
    bag->slotCount = slots;
    return Define(id, bag);
}

// `item` must not be empty, because its id is read here; the stack carries both that id and the
// definition.
InventoryItem_t Stack(const SharedPointer<const Item>& item, uint16_t count, uint16_t flags) {
    return InventoryItem_t(item->id, {}, flags, count, item);
}

InventoryFixture::InventoryFixture()
    : block(Plain(100, 7)), other(Plain(101, 1)), plainHelmet(Armour(200, ItemArmor::SlotHead)),
      uniqueRing(Armour(201, ItemArmor::SlotFinger, 2)), oneHanded(Weapon(300, ItemWeapon::WeaponType_t::HandMain)),
      offHanded(Weapon(301, ItemWeapon::WeaponType_t::HandOff)),
      twoHanded(Weapon(302, ItemWeapon::WeaponType_t::HandBoth)), hiltUpgrade(Upgrade(400, false)),
      boundUpgrade(Upgrade(401, true)) {
    player = MakeTestPlayer(7, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    PlayerAsPeer(player)->loginState.store(ELoginState::InWorld); // its inventory changes are told to it
    SetUpInventory(*player, 10);
    Bag(5, 0) = Stack(BagItem(50, 8), 1); // bag 0 has 8 slots
}

InventoryFixture::~InventoryFixture() { ClearSendQueues(*PlayerAsPeer(player)); }

SharedPointer<const Item> InventoryFixture::Armour(uint64_t id, uint32_t slot, uint64_t unique) {
    auto* armour = new ItemArmor;
    armour->armorType = &Plate();
    armour->slot = slot;
    armour->unique = unique;
    return Define(id, armour);
}

SharedPointer<const Item> InventoryFixture::Weapon(uint64_t id, uint32_t hand) {
    // The weapons keep pointers into this array, so it has to outlast the call. `hand` must be
    // below 5. Weapons of one hand share an entry and rewrite it with the same values: hand 2
    // gives entry 2 the name "Type2".
    static std::array<ItemWeapon::WeaponType_t, 5> types;
    auto* weapon = new ItemWeapon;
    types[hand].hand = hand;
    types[hand].name = "Type" + std::to_string(hand);
    weapon->weaponType = &types[hand];
    return Define(id, weapon);
}

SharedPointer<const Item> InventoryFixture::Upgrade(uint64_t id, bool bound) {
    auto* upgrade = new ItemUpgrade;
    upgrade->boundOnPickup = bound;
    upgrade->fittingSlots["Hilt"] = {0, 100};
    return Define(id, upgrade);
}

SharedPointer<const Item> InventoryFixture::Plain(uint64_t id, uint64_t value) {
    auto* item = new ItemDefault;
    item->sellPrice = value;
    return Define(id, item);
}

} // namespace InventoryTest
