/*
 * Tests the inventory rules of Player_t on the fixture's player: where stacks are placed, what may
 * be taken, counted or carried, and what is sent or recorded afterwards. Placing and removing work
 * directly on the bags, so those tests hold the player's mutex throughout, while
 * SendInventoryUpdate is called after it is let go. The methods are joined by two collections: the
 * changed slots, which an update turns into packets, and the originals, from which a failed action
 * is undone. A final test covers the lookup of a character's information among online and stored
 * players.
 */
#include <gtest/gtest.h>

#include "core/Host.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/QuestItemLimits.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerStoreTestSupport.h"
#include "world/players/AtomicPlayerActions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "world/players/Player.h"
#include "world/players/PlayerCharacterInfo.h"

namespace {

using namespace InventoryTest;

TEST_F(InventoryFixture, PlacingFillsTheFullestPartialStackThenTheFirstEmptySlot) {
    LOCK lock(player->GetMutex());
    // 1500 blocks of at most 1024 a stack into empty bags.
    InventoryItem_t blocks = Stack(block, 1500);
    // Passed on to the later calls without being cleared, so it is compared only after the first
    // placement.
    Player_t::ChangedSlots changed;
    player->PlaceItemInInventory(blocks, changed, nullptr);
    EXPECT_TRUE(blocks.IsEmpty());
    EXPECT_EQ(Bag(7, 0).count, 1024);
    // 1500 − 1024 = 476 go into the next empty slot.
    EXPECT_EQ(Bag(7, 1).count, 476);
    EXPECT_EQ(changed, (Player_t::ChangedSlots{{7, 0}, {7, 1}}));

    // The fuller partial stack first, then the next one.
    Bag(7, 0) = {};
    Bag(7, 1) = {};
    // The partial stacks are placed so that bag order alone would not explain the result: (0, 3)
    // is fuller and has room for 24, so the other 26 of the 50 go to (7, 2), making 226. The empty
    // slots (7, 0) and (7, 1) are passed over while a partial stack has room.
    Bag(0, 3) = Stack(block, 1000);
    Bag(7, 2) = Stack(block, 200);
    InventoryItem_t fifty = Stack(block, 50);
    player->PlaceItemInInventory(fifty, changed, nullptr);
    EXPECT_EQ(Bag(0, 3).count, 1024);
    EXPECT_EQ(Bag(7, 2).count, 226);

    // Nowhere to go: the stack keeps the rest and the bags are unchanged.
    for (uint8_t bag : PlayerInventory_t::kSearchOrder)
        for (uint16_t slot = 0; slot < player->inventory->bags[bag].slotCount; ++slot)
            Bag(bag, slot) = Stack(other, 1);
    InventoryItem_t rest = Stack(block, 5);
    player->PlaceItemInInventory(rest, changed, nullptr);
    // What could not be placed stays in the caller's stack. That remainder is the sign of a full
    // inventory, so a caller has to look at it.
    EXPECT_EQ(rest.count, 5);
}

TEST_F(InventoryFixture, OfferedAndExcludedSlotsAreNeverTargets) {
    LOCK lock(player->GetMutex());
    Bag(7, 0) = Stack(block, 10);
    // An offer entry holds a position, not a copy of the stack, so the items stay in their bag and
    // the slot has to be protected there.
    player->inventory->offer[2] = InventoryPosition_t{7, 0};
    Player_t::ChangedSlots changed;
    InventoryItem_t more = Stack(block, 5);
    // The last argument is the address of a slot to leave out. With (7, 0) offered and (7, 1)
    // excluded, the five blocks end up in (7, 2).
    player->PlaceItemInInventory(more, changed, nullptr, &Bag(7, 1));
    EXPECT_EQ(Bag(7, 0).count, 10); // offered: not merged into
    EXPECT_TRUE(Bag(7, 1).IsEmpty()); // excluded
    EXPECT_EQ(Bag(7, 2).count, 5);
    EXPECT_TRUE(player->TakeItemFromSlot(7, 0, 1, changed, nullptr).IsEmpty());
    // A slot with a pending use is locked in the same way as an offered one.
    player->inventory->pendingUse = InventoryPosition_t{7, 2};
    EXPECT_TRUE(player->TakeItemFromSlot(7, 2, 1, changed, nullptr).IsEmpty());
    // There are 15 blocks in the bags, but 10 are offered and 5 wait for a use, so nothing can be
    // removed.
    EXPECT_TRUE(player->RemoveItem(block->id, 5, changed, nullptr).empty());
    EXPECT_EQ(Bag(7, 2).count, 5);
}

TEST_F(InventoryFixture, BagsGoToTheHoldersAndSizeTheirGeneralBag) {
    LOCK lock(player->GetMutex());
    // A bag of 40 slots, more than the 32 a general bag may have.
    SharedPointer<const Item> big = BagItem(9, 40);
    Player_t::ChangedSlots changed;
    InventoryItem_t bagStack = Stack(big, 1);
    player->PlaceItemInInventory(bagStack, changed, nullptr);
    // Holder slot n in bag 5 decides the size of general bag n, so the bag in (5, 1) opens
    // bags[1].
    EXPECT_EQ(Bag(5, 1).id, 9u); // holder 0 already holds a bag
    EXPECT_EQ(player->inventory->bags[1].slotCount, 32); // at most 32
    Bag(5, 1) = InventoryItem_t{};
    EXPECT_EQ(player->inventory->bags[1].slotCount, 0); // the listener follows every assignment
}

TEST_F(InventoryFixture, BoundItemsGoToAFittingFreeEquipmentSlot) {
    LOCK lock(player->GetMutex());
    Player_t::ChangedSlots changed;
    InventoryItem_t unbound = Stack(plainHelmet, 1);
    player->PlaceItemInInventory(unbound, changed, nullptr);
    EXPECT_EQ(Bag(7, 0).id, plainHelmet->id); // may still be traded: into the bags
    // 0x8000 is the flag of a bound item; it is what makes the same helmet go to the head slot
    // instead of the bags.
    InventoryItem_t bound = Stack(plainHelmet, 1, 0x8000);
    player->PlaceItemInInventory(bound, changed, nullptr);
    EXPECT_EQ(Bag(6, 0).flags, 0x8000);
    InventoryItem_t second = Stack(plainHelmet, 1, 0x8000);
    player->PlaceItemInInventory(second, changed, nullptr);
    EXPECT_EQ(Bag(7, 1).flags, 0x8000); // the slot is taken: into the bags
}

TEST_F(InventoryFixture, SlotRules) {
    LOCK lock(player->GetMutex());
    // The two hand items are what the player already holds in (6, 4) and (6, 5) when the rule is
    // asked; level 10 and empty hands are the defaults.
    struct Case {
        const char* what;
        SharedPointer<const Item> item;
        uint8_t bag;
        uint16_t slot;
        bool want;
        uint8_t level = 10;
        SharedPointer<const Item> mainHand = {};
        SharedPointer<const Item> offHand = {};
    };
    // Several cases sit on either side of a bound: the holders run from slot 0 to 4, so slot 5 is
    // refused, and slot 10 is the first one past the end of bag 7.
    const std::vector<Case> cases{
        {"helmet on the head", plainHelmet, 6, 0, true},
        {"helmet on the chest", plainHelmet, 6, 1, false},
        {"level too low", plainHelmet, 6, 0, false, 0},
        {"two hands, off hand free", twoHanded, 6, 4, true},
        {"two hands, off hand held", twoHanded, 6, 4, false, 10, {}, offHanded},
        {"off-hand weapon in the main hand", offHanded, 6, 4, false},
        {"off hand beside a one-hander", offHanded, 6, 5, true, 10, oneHanded},
        {"off hand beside two hands", offHanded, 6, 5, false, 10, twoHanded},
        {"a block on a holder", block, 5, 0, false},
        {"a bag on a holder", BagItem(9, 8), 5, 4, true},
        {"beyond the holders", BagItem(9, 8), 5, 5, false},
        {"beyond a general bag's size", block, 7, 10, false},
        {"a bound item into a model storage", boundUpgrade, Player_t::kModelStorageBag, 0, false},
        {"anything into a module slot", block, Player_t::kModuleSlotsBag, 0, true},
        {"unknown bag", block, 120, 0, false},
    };
    for (const Case& c : cases) {
        player->experienceRecord->level = c.level;
        // Both hands are set or emptied for every case, so no weapon carries over from the one
        // before.
        Bag(6, 4) = c.mainHand ? Stack(c.mainHand, 1) : InventoryItem_t{};
        Bag(6, 5) = c.offHand ? Stack(c.offHand, 1) : InventoryItem_t{};
        const InventoryItem_t stack = Stack(c.item, 1);
        // The last argument is the item whose sockets are meant; it is left empty for all bags
        // other than the socket bag.
        EXPECT_EQ(player->CanPlaceItem(c.item.get(), c.bag, c.slot, stack, {}), c.want) << c.what;
    }
    // Upgrade sockets: a fitting upgrade, for a socket the target has, below the level bound.
    InventoryItem_t sword = Stack(oneHanded, 1);
    // The order of the records gives the socket numbers: "Edge" is 0 and "Hilt" is 1. The upgrade
    // therefore fits slot 1 only, and slot 2 does not exist.
    InstanceData::AppendFreeUpgradeRecord(sword.data, "Edge");
    InstanceData::AppendFreeUpgradeRecord(sword.data, "Hilt");
    const InventoryItem_t upgrade = Stack(hiltUpgrade, 1);
    EXPECT_TRUE(player->CanPlaceItem(hiltUpgrade.get(), Player_t::kUpgradeSocketsBag, 1, upgrade, sword));
    EXPECT_FALSE(player->CanPlaceItem(hiltUpgrade.get(), Player_t::kUpgradeSocketsBag, 0, upgrade, sword));
    EXPECT_FALSE(player->CanPlaceItem(hiltUpgrade.get(), Player_t::kUpgradeSocketsBag, 2, upgrade, sword));
    EXPECT_FALSE(player->CanPlaceItem(block.get(), Player_t::kUpgradeSocketsBag, 1, Stack(block, 1), sword));
}

TEST_F(InventoryFixture, CountingReservesPerKeyAndRemovalTakesFromTheBagsOnly) {
    LOCK lock(player->GetMutex());
    Bag(7, 1) = Stack(block, 4);
    Bag(0, 0) = Stack(block, 3);
    Bag(6, 11) = Stack(block, 9); // equipment counts, but is not taken
    auto blocks = [this](const InventoryItem_t& s) { return s.id == block->id; };
    // Keeps, for each position, how much each consumer key has claimed, so that several
    // requirements cannot count the same items twice.
    Player_t::ItemReservations reserved;
    // Key 1 claims the 4 in (7, 1) and 1 of the 3 in (0, 0), which leaves 2 for key 2 although it
    // asks for 5.
    EXPECT_EQ(player->CountItems(blocks, 5, reserved, Player_t::SearchBags, 1, {}, {}), 5u);
    // A second consumer sees only what the first left.
    EXPECT_EQ(player->CountItems(blocks, 5, reserved, Player_t::SearchBags, 2, {}, {}), 2u);
    EXPECT_EQ(reserved[(InventoryPosition_t{0, 0})], (std::map<uint64_t, uint16_t>{{1, 1}, {2, 2}}));
    // Counts without reservations: 4 + 3 in the bags and 9 in the equipment.
    EXPECT_EQ(player->CountItemsWithFlags(blocks, 100, Player_t::SearchBags | Player_t::SearchEquipment), 16u);

    Player_t::ChangedSlots changed;
    Player_t::InventoryOriginals originals;
    // Ten are asked for but the bags hold seven. The removal takes what there is and does not
    // fail, so a caller that needs the full number has to add up the returned stacks.
    std::vector<InventoryItem_t> removed = player->RemoveItem(block->id, 10, changed, &originals);
    // One returned stack for each slot that was emptied.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].count + removed[1].count, 7);
    EXPECT_TRUE(Bag(7, 1).IsEmpty());
    EXPECT_EQ(Bag(6, 11).count, 9);
    EXPECT_TRUE(player->TakeItemFromSlot(6, 11, 1, changed, nullptr).IsEmpty());

    // Undo: the originals map holds each slot's first content and writes it back.
    player->ApplyInventoryChanges(originals);
    EXPECT_EQ(Bag(7, 1).count, 4);
    EXPECT_EQ(Bag(0, 0).count, 3);
}

TEST_F(InventoryFixture, CarryLimitsAndQuestItems) {
    LOCK lock(player->GetMutex());
    // The first value is how many may still be stored and the second whether a limit applies;
    // without one the number is 0xFFFF.
    EXPECT_EQ(player->GetNumItemsToBeStored(Stack(block, 1)), (std::pair<uint16_t, bool>{0xFFFF, false}));
    EXPECT_EQ(player->GetNumItemsToBeStored(Stack(uniqueRing, 1)), (std::pair<uint16_t, bool>{2, true}));
    // The worn ring and the one in the bags both count towards the limit of 2, so none may be
    // added.
    Bag(6, 7) = Stack(uniqueRing, 1);
    Bag(7, 0) = Stack(uniqueRing, 1);
    EXPECT_EQ(player->GetNumItemsToBeStored(Stack(uniqueRing, 1)), (std::pair<uint16_t, bool>{0, true}));

    // Answers with the sum of its arguments, so the result shows which record was asked about: 3 +
    // 4 + 5 = 12 for the first, while the second, without an objective, would give 1 + 1 + 100 =
    // 102.
    struct Limits final : QuestItemLimits {
        std::pair<uint16_t, bool> GetNumQuestItemsToBeStored(const Player_t&, uint64_t quest, uint64_t source,
                                                             std::optional<uint16_t> objective,
                                                             const InventoryItem_t&) override {
            return {uint16_t(quest + source + objective.value_or(100)), true};
        }
    } limits;
    // Puts the fake in place as the host until the end of the test.
    ScopedHost<QuestItemLimits> host(limits);
    InventoryItem_t questStack = Stack(block, 1);
    InventoryItem_t::DataList records;
    records.push_back(std::make_unique<InventoryItemQuestIDAndObjective>(3, 4, 5));
    records.push_back(std::make_unique<InventoryItemQuestID>(1, 1));
    questStack.data = InventoryItem_t::SerializeData(records);
    EXPECT_EQ(player->GetNumItemsToBeStored(questStack), (std::pair<uint16_t, bool>{12, true})); // the first decides
}

TEST_F(InventoryFixture, AnUpdateSendsTheChangedSlotsThenItsEndMarker) {
    {
        LOCK lock(player->GetMutex());
        Player_t::RecalculateStats(player); // the stats are current: only the slots tell
        Bag(7, 0) = Stack(block, 3);
        Bag(6, 11) = Stack(block, 1);
        player->inventory->offer[1] = InventoryPosition_t{7, 0};
    }
    // Five positions go in and four item packets come out, because the unknown bag 120 is skipped.
    // Bag 150 stands for the player's own offer.
    Player_t::SendInventoryUpdate(player, {{7, 0}, {6, 11}, {150, 1}, {150, 2}, {120, 0}}, true);
    const auto sent = Drain(2);
    ASSERT_EQ(sent.size(), 5u);
    // Bag order: (6, 11), (7, 0), then offer slot 1 (the stack it refers to) and the empty slot 2.
    const uint8_t bags[] = {6, 7, 150, 150};
    // Offer slot 1 shows the 3 blocks of (7, 0), since it refers to that slot; the empty offer
    // slot is sent with a count of 0.
    const uint16_t counts[] = {1, 3, 3, 0};
    for (int i = 0; i < 4; ++i) {
        auto* item = dynamic_cast<NetworkPacketItem*>(sent[i].get());
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(item->bag, bags[i]);
        EXPECT_EQ(item->count, counts[i]);
    }
    auto* end = dynamic_cast<NetworkPacketErrorCode*>(sent[4].get());
    ASSERT_NE(end, nullptr);
    // This code closes an update, after all of its item packets.
    EXPECT_EQ(end->errorCode, 1600u);
    EXPECT_TRUE(Drain(1).empty()); // slot 11 is no worn slot: no character information

    // A worn slot in the list is enough for the character information to be sent, even though the
    // slot is empty and the stats are unchanged.
    Player_t::SendInventoryUpdate(player, {{6, 4}}, true);
    EXPECT_EQ(Drain(2).size(), 2u);
    EXPECT_EQ(Drain(1).size(), 1u);
}

TEST_F(InventoryFixture, SetItemPartsCoverTheSlotsInUse) {
    LOCK lock(player->GetMutex());
    Bag(7, 3) = Stack(block, 2);
    // Store bag n is addressed as bag 200 + n, so this stack is at (201, 119), the fourth position
    // asked for below.
    player->inventory->storeBags[1][119] = Stack(block, 1);
    AtomicPlayerActionParts parts;
    // Only the two filled positions give a part. The others, among them the offer slot, which is
    // only a reference, are left out without an error.
    player->MakeSetItemActions(parts, {{7, 3}, {7, 20}, {1, 0}, {201, 119}, {150, 0}});
    ASSERT_EQ(parts.size(), 2u);
    auto& first = static_cast<PlayerActionSetItem&>(*parts[0]);
    EXPECT_EQ(first.bag, 7);
    EXPECT_EQ(first.slot, 3);
    EXPECT_EQ(first.stack.count, 2);
    EXPECT_EQ(static_cast<PlayerActionSetItem&>(*parts[1]).bag, 201);
}

} // namespace

namespace {

// A store that knows one offline character (id 40) and no other.
struct OneStoredCharacter final : EmptyPlayerStore {
    // An unknown id gives an empty pointer, which GetCharacterInfo has to turn into the absent
    // event.
    SharedPointer<NetworkPacket> GetOfflinePlayerInfo(uint64_t id) override {
        return id == 40 ? SharedPointer<NetworkPacket>(new NetworkPacketPlayerInfo(
                              PacketIds_t{}, {}, NetworkPacketPlayerInfo::kType))
                        : SharedPointer<NetworkPacket>();
    }
};

// Follows the three outcomes of the lookup: a player in the world is answered live, one known to
// the store from there, and any other id with a single event.
TEST(CharacterInfo, LiveStoredOrAbsent) {
    OneStoredCharacter store;
    ScopedHost<PlayerStore> host(store);
    SharedPointer<Player_t> online(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    online->characterId = 41;
    OnlinePlayers::AddOnlinePlayer(online);
    // Absent means exactly one packet, a character event with code 20 that names the id asked for.
    // The size is checked first because the packet is then taken by index.
    auto absent = [](const std::vector<SharedPointer<NetworkPacket>>& packets, uint64_t id) {
        if (packets.size() != 1)
            return false;
        auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(packets[0].get());
        return event && event->eventCode == 20 && event->value == id;
    };
    // Being on the online list is not enough: until the login state says InWorld the player is not
    // answered live, and the store does not know 41 either.
    EXPECT_TRUE(absent(GetCharacterInfo(41, true), 41)); // online, but not in the world
    online->loginState.store(ELoginState::InWorld);
    auto live = GetCharacterInfo(41, true);
    // Only the first packet is examined, so a live answer may hold more than one.
    ASSERT_FALSE(live.empty());
    EXPECT_NE(dynamic_cast<NetworkPacketPlayerInfo*>(live[0].get()), nullptr);
    auto stored = GetCharacterInfo(40, false);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(dynamic_cast<NetworkPacketPlayerInfo*>(stored[0].get()), nullptr);
    EXPECT_TRUE(absent(GetCharacterInfo(39, true), 39));
    // The online list is shared beyond this test, so the player is taken off it again before the
    // test ends.
    OnlinePlayers::RemoveOnlinePlayer(*online);
}

} // namespace
