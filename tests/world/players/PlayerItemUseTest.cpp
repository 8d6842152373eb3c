// Using the item in a slot, by kind, over the sample items: the food channel and its restores,
// the potion with its cooldown group, the ability book, the on-use buff, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/Host.h"
#include "core/HostSet.h"
#include "core/TickEvent.h"
#include "game/combat/CombatInstall.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/TerrainChunkAccess.h"
#include "tests/support/SubsystemHosts.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Player.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerItemUse.h"
#include "world/players/SpaceshipItemHost.h"
#include "world/players/QuestItemUseHost.h"
#include "world/players/QuestMovementRuntime.h"
#include "world/players/VehicleItemHost.h"
#include "items/InstanceData.h"
#include "world/players/PlayerAbilityUse.h"

namespace {

// Ids of items loaded from the data directory. The fixture places the food, potion, book, charm
// and plank in slots 0 to 4; the deed and the keys are put in a slot by the tests that need them.
constexpr uint64_t kFood = 600, kPotion = 601, kBook = 602, kCharm = 603, kDeed = 700, kKeys = 701, kPlankItem = 41;
constexpr uint64_t kLetter = 400, kGlider = 702;
// The book teaches ability 8. Species 100 is not loaded from data: the fixture defines it and lets
// it have that ability from level 5.
constexpr uint64_t kStoneSkin = 8, kSpecies = 100;
using Queues = std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>;

// Builds a player with sample items and drives UseItem as a request would. UseItem takes the
// player's lock itself, so tests set state inside a short locked scope, call it with the lock
// free, then read the slots, the vitals and the packets queued for the player. TakeSent empties
// those queues, so a call just before a use limits the later checks to that use.
class ItemUse : public ::testing::Test {
protected:
    ItemUse() {
        const std::string data = TESSAROTH_SOURCE_DIR "/data/";
        // The buff, ability, item and species registries are global and outlive a fixture, so they
        // are cleared before loading and again in the destructor. The checks are EXPECT because a
        // gtest ASSERT cannot be used in a constructor.
        Buff::ClearAll();
        EXPECT_TRUE(Buff::Initialize(data));
        EXPECT_TRUE(AbilityLoader::Initialize(data));
        ItemManager::Reset();
        ItemManager::Initialize1(data);
        // Ability 8 becomes learnable at level 5. The final 1 is the species' faction, which the
        // spaceship cases compare with the ship type's.
        Species::DefinePlayable(kSpecies, {{kStoneSkin, 5, false, false}}, {}, 1);
        // Id 7 comes back in packets and in ship ownership. The maxima are 1000 health, 1500 mana
        // and 4000 food, and the expected restores are worked out from them.
        player = PlayerInWorld(7, {1000, 1500, 4000, 100, 500, 100, 1000, 100});
        InventoryTest::SetUpInventory(*player, 10);
        LOCK lock(player->GetMutex());
        player->speciesRecord->speciesId = kSpecies;
        // The counts let a use be seen: three foods become two, while the single book leaves its
        // slot at zero. Each stack carries the definition found by ItemManager, so the items must
        // be loaded before this point.
        for (const auto& [slot, id, count] : std::initializer_list<std::tuple<uint16_t, uint64_t, uint16_t>>{
                 {0, kFood, 3}, {1, kPotion, 2}, {2, kBook, 1}, {3, kCharm, 2}, {4, kPlankItem, 5}})
            Slot(slot) = InventoryItem_t(id, {}, 0, count, ItemManager::GetItem(id));
    }
    ~ItemUse() override {
        LOCK lock(player->GetMutex());
        // A test may leave the food channel running. Such channels are finished before the combat
        // state that lists them is reset, and the player's buffs go before the buff definitions
        // are cleared below.
        for (const SharedPointer<TickEvent>& channel : player->combat.channelledTicks)
            channel->Finish();
        player->combat = {};
        player->GetBuffs().clear();
        // Let go before TakeSent, which the tests call with the player's lock free.
        lock.Unlock();
        InventoryTest::TakeSent(*player);
        ItemManager::Reset();
        Species::ResetPlayable();
        AbilityLoader::ClearAll();
        Buff::ClearAll();
    }
    // A slot of bag 0, by reference and without locking. The caller holds the player's lock for as
    // long as it uses the reference.
    InventoryItem_t& Slot(uint16_t slot) { return InventoryTest::Slot(*player, 0, slot); }
    // Takes the lock itself, so it is called with the lock free; code that already holds it reads
    // Slot directly.
    uint16_t Count(uint16_t slot) {
        LOCK lock(player->GetMutex());
        return Slot(slot).count;
    }
    void Vitals(uint32_t health, uint32_t mana, uint32_t food) {
        LOCK lock(player->GetMutex());
        player->vitals->health = health;
        player->vitals->mana = mana;
        player->vitals->food = food;
    }
    // Returns a copy, so the checks compare values after the lock is gone.
    PlayerVitals_t Now() {
        LOCK lock(player->GetMutex());
        return *player->vitals;
    }
    // Collects the error codes of one send queue in order. The codes are copied out of the
    // packets, so a temporary from TakeSent may be passed. The queue matters: most refusals go to
    // queue 2, the one for the dead to queue 3.
    std::vector<uint32_t> Errors(const Queues& sent, int queue) {
        std::vector<uint32_t> out;
        for (auto* e : SentOf<NetworkPacketErrorCode>(sent[queue]))
            out.push_back(e->errorCode);
        return out;
    }

    // Declared before the player, so the combat hosts exist when the constructor body runs and are
    // destroyed after the player.
    SubsystemHosts<InstallCombat> combat;
    SharedPointer<Player_t> player;
};

TEST(ItemRestoreAmounts, PercentScalesWithTheLevelBase) {
    ItemFood food;
    food.healthRegeneration = 10;
    food.healthMode = 2;
    food.manaRegeneration = 7;
    food.manaMode = 1;
    food.hungerRegeneration = 25;
    food.hungerMode = 2;
    // Mode 2 is a percentage, mode 1 a plain amount and mode 0 nothing. For health the level base
    // is 2357 and 10% of it, 235.7, is cut to 235. Mana stays at 7, and hunger is 25% of 4000 =
    // 1000, with no growth by level.
    const RestoreAmounts_t at10 = ComputeRestoreAmounts(food, 10);
    EXPECT_EQ(at10.health, 235u) << "trunc(1000 × 1.1f^9) × 10 ÷ 100";
    EXPECT_EQ(at10.mana, 7u);
    EXPECT_EQ(at10.hunger, 1000u);
    food.healthMode = 0;
    EXPECT_EQ(ComputeRestoreAmounts(food, 10).health, 0u);
}

TEST_F(ItemUse, FoodStartsAChannelWhoseTicksRestoreAndWhoseTenthGivesTheBuff) {
    // Low enough that ten ticks reach no maximum: health ends at 970 of 1000, so no tick is cut
    // short and the sums below stay plain multiples.
    Vitals(500, 100, 1000);
    UseItem(player, 0, 0);
    EXPECT_EQ(Count(0), 2) << "one eaten";
    Queues sent = InventoryTest::TakeSent(*player);
    const auto casts = SentOf<NetworkPacketBeginCast>(sent[0]);
    ASSERT_EQ(casts.size(), 1u);
    // Food announces its channel under ability id 2 rather than its own item id, unlike the
    // potion, which sends its item id.
    EXPECT_EQ(casts[0]->abilityId, 2u);
    // The bar lasts as long as the channel: 25 runs of 1000 ms.
    EXPECT_EQ(casts[0]->duration, 25000u);
    EXPECT_EQ(casts[0]->castFlags, 5);
    SharedPointer<TickEvent> channel;
    {
        LOCK lock(player->GetMutex());
        // The channel is copied out so that it can be ticked after the lock is released.
        channel = player->combat.itemChannel;
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->remainingRuns, 25);
        EXPECT_EQ(channel->interval, 1000);
    }
    // Level 10: 2% of trunc(1000 × 1.1f^9) = 47 health, 10 mana, 1% of 4000 = 40 hunger a tick.
    for (int run = 1; run <= 10; ++run) {
        // The test stands in for the scheduler: it sets the run number before each tick, since the
        // action depends on it for the buff at run 10.
        channel->runCount = uint64_t(run);
        channel->DoTickAction();
    }
    // Each tick rounds on its own, so ten ticks give 10 × 47 = 470 and not a tenfold of the
    // unrounded 47.14.
    EXPECT_EQ(Now().health, 500u + 10 * 47);
    EXPECT_EQ(Now().mana, 200u);
    EXPECT_EQ(Now().food, 1400u);
    EXPECT_TRUE(Entity::HasBuff(SharedPointer<Entity>(player), Buff::GetBuffByName("Well Fed")))
        << "the tenth tick feeds the buff";
    sent = InventoryTest::TakeSent(*player);
    const auto shown = SentOf<NetworkPacketDamage>(sent[2]);
    // One packet a tick: the health gain is shown as negative damage with the food as its source.
    // The mana and hunger gains add no packets of this kind.
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown[0]->element.amount, -47);
    EXPECT_EQ(shown[0]->element.sourceId, kFood);

    // Eating again while the channel runs does nothing; in combat it answers 1200 all the same.
    UseItem(player, 0, 0);
    EXPECT_EQ(Count(0), 2);
    EXPECT_TRUE(Errors(InventoryTest::TakeSent(*player), 2).empty());
    {
        LOCK lock(player->GetMutex());
        // An entry with an empty pointer is enough to count as being in combat. The channel is
        // still running here, so the 1200 shows that combat is checked before the silent refusal
        // for a running channel.
        player->combatPartners.emplace(player.get(), WeakPointer<CharacterBase>());
    }
    UseItem(player, 0, 0);
    EXPECT_EQ(Errors(InventoryTest::TakeSent(*player), 2), std::vector<uint32_t>{1200});
    EXPECT_EQ(Count(0), 2);
    LOCK lock(player->GetMutex());
    // The made-up partner is removed so that it does not outlast the test.
    player->combatPartners.clear();
}

TEST_F(ItemUse, RestoreStopsAtTheMaximaAndNotForTheDead) {
    // Health lacks 10, mana is full and food lacks 10, so restores of 25, 30 and 50 are each cut
    // at the maximum, to 10, 0 and 10.
    Vitals(990, 1500, 3990);
    EXPECT_TRUE(RestoreResources(player, {25, 30, 50}, kFood, std::nullopt));
    EXPECT_EQ(Now().health, 1000u);
    EXPECT_EQ(Now().mana, 1500u);
    EXPECT_EQ(Now().food, 4000u);
    Queues sent = InventoryTest::TakeSent(*player);
    const auto shown = SentOf<NetworkPacketDamage>(sent[2]);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->element.amount, -10) << "only what was missing shows";
    EXPECT_EQ(shown[0]->element.flags, (10u << 24) | 1u);

    Vitals(0, 0, 0);
    // Zero health counts as dead: the call reports false and gives no mana or food either.
    EXPECT_FALSE(RestoreResources(player, {25, 30, 50}, kFood, std::nullopt));
    EXPECT_EQ(Now().mana, 0u);
    Vitals(10, 0, 0);
    // A player who is leaving the world gets nothing even with health left, so the refusal does
    // not rest on health alone.
    player->loginState = ELoginState::LeavingWorld;
    EXPECT_FALSE(RestoreResources(player, {25, 30, 50}, kFood, 10));
    EXPECT_EQ(Now().health, 10u);
}

TEST_F(ItemUse, PotionNeedsRoomAndHoldsItsCooldownGroup) {
    // Full health: a potion restoring health and mana is refused while either is full.
    Vitals(1000, 100, 1000);
    UseItem(player, 0, 1);
    // Mana has plenty of room here, 100 of 1500, yet the full health alone refuses the potion and
    // keeps the stack at two. No cooldown starts either, or the next use would fail.
    EXPECT_EQ(Count(1), 2);
    Vitals(400, 100, 1000);
    UseItem(player, 0, 1);
    EXPECT_EQ(Count(1), 1);
    // 150 health at once; 10% of trunc(1500 × 1.1f^9) = 353 mana.
    EXPECT_EQ(Now().health, 550u);
    EXPECT_EQ(Now().mana, 453u);
    Queues sent = InventoryTest::TakeSent(*player);
    const auto casts = SentOf<NetworkPacketBeginCast>(sent[0]);
    ASSERT_EQ(casts.size(), 1u);
    // The potion's cast is announced under its own item id.
    EXPECT_EQ(casts[0]->abilityId, kPotion);
    EXPECT_EQ(casts[0]->castFlags, 3);
    // The group's 30 s hold the second one back.
    UseItem(player, 0, 1);
    // Health at 550 and mana at 453 both leave room, so the cooldown is what refuses this use, and
    // the last potion stays.
    EXPECT_EQ(Count(1), 1);
    EXPECT_EQ(Now().health, 550u);
}

TEST_F(ItemUse, AnAbilityBookTeachesOnceAndOnlyAtTheSpeciesLevel) {
    {
        LOCK lock(player->GetMutex());
        // One level short of the 5 the fixture asks for; the second attempt stands exactly on the
        // limit, which is enough.
        player->experienceRecord->level = 4;
    }
    UseItem(player, 0, 2);
    EXPECT_EQ(Count(2), 1) << "level 4 < the species' level 5 for the ability";
    {
        LOCK lock(player->GetMutex());
        player->experienceRecord->level = 5;
    }
    // Drops whatever the refused attempt queued, so that the single packet checked below belongs
    // to the successful one.
    InventoryTest::TakeSent(*player);
    UseItem(player, 0, 2);
    EXPECT_EQ(Count(2), 0);
    Queues sent = InventoryTest::TakeSent(*player);
    const auto learned = SentOf<NetworkPacketAbilityLearned>(sent[2]);
    ASSERT_EQ(learned.size(), 1u);
    // The packet's header carries the id of the player who learned.
    EXPECT_EQ(learned[0]->headerValue, 7u);
    {
        LOCK lock(player->GetMutex());
        EXPECT_TRUE(player->abilityState->learnedAbilities.contains(kStoneSkin));
        // The first book was consumed. A new one goes into the slot so that the next refusal comes
        // from the known ability and not from an empty slot.
        Slot(2) = InventoryItem_t(kBook, {}, 0, 1, ItemManager::GetItem(kBook));
    }
    // Known already: neither consumed nor told.
    UseItem(player, 0, 2);
    EXPECT_EQ(Count(2), 1);
    EXPECT_TRUE(SentOf<NetworkPacketAbilityLearned>(InventoryTest::TakeSent(*player)[2]).empty());
    // The dead are told 800.
    Vitals(0, 0, 0);
    UseItem(player, 0, 2);
    // The ability is known by now, which alone would be met with silence, so the 800 shows that
    // death is answered first. It travels in queue 3, not queue 2.
    EXPECT_EQ(Errors(InventoryTest::TakeSent(*player), 3), std::vector<uint32_t>{800});
}

// One recipe (id 90) of profession 3 from skill 20.
struct OneRecipe final : CraftingHost {
    // The recipe is filled in for whatever id is asked, so it means something only when the result
    // is true, that is for id 90.
    bool FindRecipe(uint64_t id, CraftingRecipe_t& recipe) override {
        recipe = {90, 3, 20, true, 0};
        return id == 90;
    }
    // The crafting questions from here on are answered with a refusal; the test needs nothing but
    // the lookup of a recipe.
    bool CanCraftRecipeAt(const SharedPointer<Terrain>&, const VECTOR3<double>&, uint64_t,
                          const CraftingRecipe_t&) override {
        return false;
    }
    bool HasEnoughCraftingMaterial(Player_t&, const CraftingRecipe_t&, bool, const CraftingMaterialSlots&) override {
        return false;
    }
    bool Craft(const SharedPointer<Player_t>&, const CraftingRecipe_t&, bool, const CraftingMaterialSlots&) override {
        return false;
    }
};

TEST_F(ItemUse, ARecipeTeachesWhoKnowsItsProfessionWell) {
    OneRecipe recipes;
    // Installed for the length of this scope. The recipes are declared first and so outlive the
    // registration that points to them.
    ScopedHost<CraftingHost> recipesHost{recipes};
    // Item 650 is built by hand instead of being looked up in ItemManager. The shared pointer
    // below takes ownership, and the stack in the slot shares it.
    auto* scroll = new ItemRecipe;
    scroll->id = 650;
    scroll->recipeId = 90;
    const SharedPointer<const Item> item(static_cast<const Item*>(scroll));
    {
        LOCK lock(player->GetMutex());
        Slot(5) = InventoryItem_t(650, {}, 0, 2, item);
        // The first number is the skill. The recipe asks for 20 in profession 3, so 19 is just too
        // low and 20 is just enough.
        player->professionState->professions[3] = {19, 1};
    }
    UseItem(player, 0, 5);
    EXPECT_EQ(Count(5), 2) << "skill 19 < 20";
    {
        LOCK lock(player->GetMutex());
        player->professionState->professions[3] = {20, 1};
    }
    InventoryTest::TakeSent(*player);
    UseItem(player, 0, 5);
    EXPECT_EQ(Count(5), 1);
    const Queues sent = InventoryTest::TakeSent(*player);
    const auto learned = SentOf<NetworkPacketRecipeLearned>(sent[2]);
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0]->id, 90u);
    UseItem(player, 0, 5);
    // Two scrolls were put in the slot and one is left, so this use reaches a real stack and is
    // refused because recipe 90 is already known.
    EXPECT_EQ(Count(5), 1) << "known already";
}

TEST_F(ItemUse, OtherKindsGiveTheirOnUseBuffOrNothing) {
    UseItem(player, 0, 3);
    // The charm has no handling of its own beyond its on-use buff, and giving that buff costs one
    // of the two.
    EXPECT_EQ(Count(3), 1);
    EXPECT_TRUE(Entity::HasBuff(SharedPointer<Entity>(player), Buff::GetBuffByName("Fleet Foot")));
    UseItem(player, 0, 4);
    EXPECT_EQ(Count(4), 5) << "a plank has no on-use buff";
}

TEST_F(ItemUse, RequestsOutsideTheBagsOrWhileInteractingChangeNothing) {
    struct Case {
        uint8_t bag;
        uint16_t slot;
    };
    // Bag 8 and slot 32 try positions beyond the bags, and slot 9 is one the fixture left without
    // an item. None of them is answered with an error in queue 2.
    for (const Case& c : {Case{8, 0}, Case{0, 32}, Case{0, 9}}) {
        UseItem(player, c.bag, c.slot);
        const Queues sent = InventoryTest::TakeSent(*player);
        // The bag is a uint8_t, which a stream would print as a character, hence the cast.
        EXPECT_TRUE(Errors(sent, 2).empty()) << int(c.bag) << " " << c.slot;
    }
    {
        LOCK lock(player->GetMutex());
        // An interaction is open now. Slot 3 holds the charm, which would otherwise be used up, so
        // the 703 and the unchanged count come from the interaction alone.
        SetTestInteractionObject(*player, 55, 1);
    }
    UseItem(player, 0, 3);
    EXPECT_EQ(Errors(InventoryTest::TakeSent(*player), 2), std::vector<uint32_t>{703});
    EXPECT_EQ(Count(3), 2);
}

// The spaceships as a spaceship item sees them: a ship type of one faction, a start found or
// not, a store that keeps or refuses the row; `meanwhile` runs while the start is sought, with
// the player's lock let go.
class FakeShips final : public SpaceshipItemHost {
public:
    // No value means that the ship type is unknown, 0 that it belongs to no faction; any other
    // number must equal the species' faction.
    std::optional<uint64_t> faction = 0;
    bool startFound = true;
    bool stored = true;
    std::function<void()> meanwhile;
    std::vector<std::pair<uint64_t, std::string>> created;

    std::optional<uint64_t> ShipTypeFaction(uint64_t) override { return faction; }
    std::optional<Start_t> FindStart(const SharedPointer<PlayerShip>&, const SharedPointer<Terrain>&) override {
        // Runs before the answer is given, so UseItem comes back to a slot that may have changed
        // since it last looked.
        if (meanwhile)
            meanwhile();
        return startFound ? std::optional<Start_t>(Start_t{}) : std::nullopt;
    }
    bool CreateShip(uint64_t owner, uint64_t shipType, const std::string& name, const Start_t&) override {
        // The deed's definition names ship type 1, and that number must reach the store unchanged.
        EXPECT_EQ(shipType, 1u);
        // Only rows that were kept are recorded, so the size of the list is the number of ships
        // that exist.
        if (stored)
            created.emplace_back(owner, name);
        return stored;
    }
};

TEST_F(ItemUse, ASpaceshipItemMakesOneShipOnlyFromTheStackItWasUsedOn) {
    struct Case {
        const char* what;
        std::optional<uint64_t> faction;
        bool startFound;
        // False makes CreateShip refuse, after which the deed must still be there.
        bool stored;
        // What another request puts into the slot while the start is sought.
        std::optional<InventoryItem_t> swappedIn;
        size_t ships;
        // Read only when nothing is swapped in; otherwise the slot is compared with the swapped
        // stack itself.
        uint16_t deedsLeft;
    };
    const Case cases[] = {
        {"a ship of no faction", 0, true, true, std::nullopt, 1, 0},
        {"a ship of the species' faction", 1, true, true, std::nullopt, 1, 0},
        {"another faction's ship", 2, true, true, std::nullopt, 0, 1},
        {"an unknown ship type", std::nullopt, true, true, std::nullopt, 0, 1},
        {"no start", 0, false, true, std::nullopt, 0, 1},
        {"a row the store refused", 0, true, false, std::nullopt, 0, 1},
        {"a cheap stack swapped in", 0, true, true, InventoryItem_t(kPlankItem, {}, 0, 5, ItemManager::GetItem(kPlankItem)), 0,
         0},
        {"the same deed with other flags", 0, true, true, InventoryItem_t(kDeed, {}, 4, 1, ItemManager::GetItem(kDeed)),
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeShips ships;
        // A new fake is installed for each case, so ships and hooks do not carry over to the next.
        ScopedHost<SpaceshipItemHost> host{ships};
        ships.faction = c.faction;
        ships.startFound = c.startFound;
        ships.stored = c.stored;
        {
            LOCK lock(player->GetMutex());
            Slot(5) = InventoryItem_t(kDeed, {}, 0, 1, ItemManager::GetItem(kDeed));
        }
        if (c.swappedIn)
            ships.meanwhile = [&] {
                // Takes the player's lock as another request would, which works because UseItem
                // has let it go while the start is sought.
                LOCK lock(player->GetMutex());
                Slot(5) = *c.swappedIn;
            };
        UseItem(player, 0, 5);
        ASSERT_EQ(ships.created.size(), c.ships);
        if (c.ships == 1) {
            EXPECT_EQ(ships.created[0].first, 7u);
            // Finding the text at position 0 is a prefix test; what follows the prefix is left
            // open.
            EXPECT_EQ(ships.created[0].second.rfind("Spaceship - ", 0), 0u) << ships.created[0].second;
        }
        LOCK lock(player->GetMutex());
        const InventoryItem_t& left = Slot(5);
        // UseItem must recognise the stack it began with. The second swap has the same item and
        // count and differs only in its flags, 4 instead of 0, and must still be treated as
        // another stack: no ship is made and nothing is spent.
        if (c.swappedIn) {
            EXPECT_EQ(left.item, c.swappedIn->item) << "the stack put there is not spent";
            EXPECT_EQ(left.count, c.swappedIn->count);
            EXPECT_EQ(left.flags, c.swappedIn->flags);
        } else {
            EXPECT_EQ(left.count, c.deedsLeft);
        }
        // The reference to the slot is not used past this point, and the queues are emptied with
        // the lock free for the next case.
        lock.Unlock();
        InventoryTest::TakeSent(*player);
    }
}

// The vehicles as a vehicle item sees them: a type that can be placed or not, and a placement
// that gives a result; `meanwhile` runs while the vehicle is placed, with the player's lock let go.
class FakeVehicles final : public VehicleItemHost {
public:
    bool canPlace = true;
    EPlaced result = EPlaced::Placed;
    std::function<void()> meanwhile;
    std::vector<InventoryItem_t> carried;

    // The keys' definition names vehicle type 2; another number would be turned down even when
    // placing is allowed.
    bool CanPlace(uint64_t vehicleType) override { return canPlace && vehicleType == 2; }
    EPlaced PlaceVehicle(uint64_t, const InventoryItem_t& item, const Placement_t&) override {
        // The stack is copied before the hook runs, so the record shows what was handed over
        // whatever happens to the slot afterwards.
        carried.push_back(item);
        if (meanwhile)
            meanwhile();
        return result;
    }
};

// The keys stay in their slot, reserved, while the vehicle is placed: a move of the stack or a
// full inventory meanwhile loses nothing, and only a vehicle that stands costs one key.
TEST_F(ItemUse, AVehicleItemIsSpentOnlyWhenTheVehicleStandsAndIsNeverLost) {
    using EPlaced = VehicleItemHost::EPlaced;
    struct Case {
        const char* what;
        bool canPlace;
        EPlaced result;
        bool inTerrain;
        size_t placements;
        // Two keys are put in the slot, so 1 means that a key was spent and 2 that it was not.
        uint16_t keysLeft;
        std::vector<uint32_t> errors;
    };
    // No room and no terrain both answer 1204, but without a terrain the placement is not even
    // tried. A vehicle that was not created and an unknown type are refused without an error.
    const Case cases[] = {
        {"placed", true, EPlaced::Placed, true, 1, 1, {}},
        {"no room near the point in front", true, EPlaced::NoRoom, true, 1, 2, {1204}},
        {"not created", true, EPlaced::NotCreated, true, 1, 2, {}},
        {"an unknown type or model", false, EPlaced::Placed, true, 0, 2, {}},
        {"outside a terrain", true, EPlaced::Placed, false, 0, 2, {1204}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeVehicles vehicles;
        ScopedHost<VehicleItemHost> host{vehicles};
        vehicles.canPlace = c.canPlace;
        vehicles.result = c.result;
        {
            LOCK lock(player->GetMutex());
            // Bag 0 of eight slots, and every general slot taken.
            InventoryTest::Slot(*player, PlayerInventory_t::kBagHolders, 0) =
                InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1);
            player->UpdateBagSize(0);
            // With planks in all these slots, a key taken out early would have no free slot to
            // return to. The keys and the food are set after this loop because it overwrites slots
            // 5 and 6.
            for (uint8_t bag : PlayerInventory_t::kSearchOrder)
                for (InventoryItem_t& stack : player->inventory->bags[bag].slots)
                    stack = InventoryItem_t(kPlankItem, {}, 0, 1, ItemManager::GetItem(kPlankItem));
            Slot(5) = InventoryItem_t(kKeys, {}, 0, 2, ItemManager::GetItem(kKeys));
            Slot(6) = InventoryItem_t(kFood, {}, 0, 1, ItemManager::GetItem(kFood));
            player->positionRecord->terrain = c.inTerrain ? MakeFlatTerrain(false) : SharedPointer<Terrain>();
        }
        // Starts as true, so the check below fails if the hook never runs, and not only when the
        // stack really moved.
        bool movedMeanwhile = true;
        vehicles.meanwhile = [&] {
            Player_t::ChangedSlots changed;
            // Slot 6 holds food, so this would be a swap. It counts as a move only if the call
            // succeeds and also reports changed slots.
            movedMeanwhile = Player_t::MoveItem(player, 0, 5, 0, 6, 0, 0, changed, 2) && !changed.empty();
            // Nor is it sold to the vendor the player trades with.
            {
                LOCK lock(player->GetMutex());
                // With a trade partner set, the sale below is not turned down merely for lack of a
                // vendor. The partner is cleared again so that the later steps do not happen
                // during a trade.
                player->npcPartnerId = 99;
            }
            changed.clear();
            EXPECT_FALSE(Player_t::MoveItem(player, 0, 5, Player_t::kVendorBag, 0, 0, 0, changed, 1));
            LOCK lock(player->GetMutex());
            player->npcPartnerId = Player_t::kNone;
        };
        UseItem(player, 0, 5);
        ASSERT_EQ(vehicles.carried.size(), c.placements);
        if (c.placements == 1) {
            EXPECT_EQ(vehicles.carried[0].id, kKeys);
            EXPECT_EQ(vehicles.carried[0].count, 1) << "the vehicle carries one key";
            EXPECT_FALSE(movedMeanwhile) << "the reserved stack does not move";
        }
        std::vector<uint32_t> errors = Errors(InventoryTest::TakeSent(*player), 2);
        std::erase(errors, 1600u); // the close of a slot update
        EXPECT_EQ(errors, c.errors);
        {
            LOCK lock(player->GetMutex());
            EXPECT_EQ(Slot(5).id, kKeys);
            EXPECT_EQ(Slot(5).count, c.keysLeft);
            EXPECT_FALSE(player->inventory->pendingUse) << "the reservation ends with the use";
        }
        // Once the use is over the stack moves again.
        Player_t::ChangedSlots changed;
        // Moves the whole remaining stack. The same two slots as in the hook are used, so the only
        // difference is that the reservation is gone.
        EXPECT_TRUE(Player_t::MoveItem(player, 0, 5, 0, 6, 0, 0, changed, c.keysLeft));
        LOCK lock(player->GetMutex());
        EXPECT_EQ(Slot(6).id, kKeys);
        lock.Unlock();
        InventoryTest::TakeSent(*player);
    }
}

// The quests as a quest item sees them: quest 9 of source 1 has objectives 0 to 2, its entry for
// the letter names objective 1, and each question of an objective gets the next scripted answer.
class FakeQuestObjectives final : public QuestMovementRuntime, public QuestItemUseHost {
public:
    std::vector<Answer_t> answers;
    std::vector<std::pair<uint16_t, bool>> asked; // objective, ability asked
    std::vector<uint16_t> progressed;

    std::optional<MovementQuest_t> FindQuest(uint64_t) override { return std::nullopt; }
    uint64_t GetQuestSourceId(const Player_t&) override { return 1; }
    void AddQuestProgress(Player_t&, const QuestID_t& key, const ObjectiveHook& hook, ActionParts&) override {
        if (key.questId != 9)
            return;
        // The hook is offered all three objectives, and those it accepts are counted. It is up to
        // the hook to ask about objective 1 only, which the list of questions then proves.
        for (uint16_t objective = 0; objective < 3; ++objective)
            if (hook(objective))
                progressed.push_back(objective);
    }
    Touch_t ModelInteractedWith(Player_t&, const QuestID_t&, uint16_t, const TouchedModel_t&, bool, uint64_t,
                                DeferredActions&) override {
        return {};
    }
    void PositionReached(Player_t&, const Terrain&, const VECTOR3<double>&, ActionParts&) override {}
    std::vector<Area_t> GetAreas(const SpaceLocationKey&, int64_t, int64_t) override { return {}; }
    void UpdateQuestObjectiveProgress(Player_t&, const QuestID_t&, ActionParts&) override {}

    std::optional<std::vector<uint16_t>> QuestItemObjectives(uint64_t generatedId, uint64_t itemId) override {
        if (generatedId != 9 || itemId != kLetter)
            return std::nullopt;
        return std::vector<uint16_t>{1};
    }
    Answer_t ItemUsed(Player_t&, const QuestID_t&, uint16_t objective, const SharedPointer<Terrain>&,
                      bool askAbility) override {
        // Recorded before the answer is chosen, so a question beyond the script is still seen.
        // Such a question gets a default answer.
        asked.emplace_back(objective, askAbility);
        if (answers.empty())
            return {};
        Answer_t next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
};

class QuestItemUse : public ItemUse {
protected:
    QuestItemUse() {
        LOCK lock(player->GetMutex());
        // A bag of eight slots gives the letter slot 5 and leaves slot 6 as a place to move it to.
        InventoryTest::Slot(*player, PlayerInventory_t::kBagHolders, 0) =
            InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1);
        player->UpdateBagSize(0);
        PutLetter();
        AcceptedQuest_t accepted;
        // The key has to equal the quest id and source stored in the letter, or the use would find
        // no quest to ask about.
        accepted.key = {9, 1};
        player->questState->acceptedQuests[accepted.key] = accepted;
        player->positionRecord->terrain = MakeFlatTerrain(false);
    }
    ~QuestItemUse() override {
        LOCK lock(player->GetMutex());
        // This body runs before the hosts declared below are destroyed, and the base destructor
        // only after them, so a cast still running is finished while the quest hosts it may ask
        // are in place.
        if (player->combat.currentCast)
            player->combat.currentCast->Finish();
        player->positionRecord->terrain = {};
    }
    // A letter of quest 9 of source 1 in slot 5. Under the player's lock.
    void PutLetter() {
        // The letter's link to its quest lives in the stack's own serialized data, not in the item
        // definition.
        InventoryItem_t::DataList records;
        records.push_back(std::make_unique<InventoryItemQuestID>(9, 1));
        Slot(5) = InventoryItem_t(kLetter, InventoryItem_t::SerializeData(records), 0, 1, ItemManager::GetItem(kLetter));
    }
    SharedPointer<TickEvent> CurrentCast() {
        LOCK lock(player->GetMutex());
        return player->combat.currentCast;
    }
    std::optional<InventoryPosition_t> Pending() {
        LOCK lock(player->GetMutex());
        return player->inventory->pendingUse;
    }
    // A move of the letter to slot 6 (empty), and back; whether it moved.
    bool LetterMoves() {
        Player_t::ChangedSlots changed;
        Player_t::MoveItem(player, 0, 5, 0, 6, 0, 0, changed, 1);
        const bool moved = Count(5) == 0;
        if (moved)
            Player_t::MoveItem(player, 0, 6, 0, 5, 0, 0, changed, 1);
        return moved;
    }

    FakeQuestObjectives quests;
    // Both registrations point at the same object, which is declared first and therefore outlives
    // them.
    ScopedHost<QuestMovementRuntime> runtimeHost{quests};
    ScopedHost<QuestItemUseHost> itemHost{quests};
};

using EItemUsed = QuestItemUseHost::EItemUsed;

// Only the quest entry's objective is asked; it counts the use at once (taking the letter when it
// says so), or answers 2001 when the player stands elsewhere.
TEST_F(QuestItemUse, TheEntrysObjectiveCountsTheUseAtOnce) {
    struct Case {
        const char* what;
        // The outcome, the ability to cast if one is needed, and whether the use takes the letter.
        // The last counts only for a use that is done: the final case sets it and still keeps the
        // letter.
        QuestItemUseHost::Answer_t answer;
        std::vector<uint16_t> progressed;
        uint16_t lettersLeft;
        std::vector<uint32_t> errors;
    };
    const Case cases[] = {
        {"done, taking the letter", {EItemUsed::Done, {}, true}, {1}, 0, {}},
        {"done, keeping it", {EItemUsed::Done, {}, false}, {1}, 1, {}},
        {"elsewhere", {EItemUsed::NotHere, {}, false}, {}, 1, {2001}},
        {"already done", {EItemUsed::AlreadyDone, {}, true}, {}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quests.answers = {c.answer};
        quests.asked.clear();
        quests.progressed.clear();
        UseItem(player, 0, 5);
        // Exactly one question, about objective 1, with the ability asked for because this is the
        // first question of a use.
        EXPECT_EQ(quests.asked, (std::vector<std::pair<uint16_t, bool>>{{1, true}}));
        EXPECT_EQ(quests.progressed, c.progressed);
        EXPECT_EQ(Count(5), c.lettersLeft);
        std::vector<uint32_t> errors = Errors(InventoryTest::TakeSent(*player), 2);
        std::erase(errors, 1600u);
        EXPECT_EQ(errors, c.errors);
        EXPECT_FALSE(CurrentCast());
        LOCK lock(player->GetMutex());
        // The first case consumes the letter, so each case ends by putting a new one in place.
        PutLetter();
    }
    // A quest the player holds no more, or one of another source, is not asked.
    {
        LOCK lock(player->GetMutex());
        // The letter still names the quest and the quest is still listed; its changed state alone
        // is enough that no objective is asked.
        player->questState->acceptedQuests.begin()->second.state = 3;
    }
    quests.asked.clear();
    UseItem(player, 0, 5);
    EXPECT_TRUE(quests.asked.empty());
}

// A cast comes first: the letter is held while it runs; its completion asks the objective again
// (no ability) and takes the letter; a cast that ends otherwise lets the letter move again.
TEST_F(QuestItemUse, ACastHoldsTheLetterUntilItCompletesOrEnds) {
    // The plain cast bar, completed.
    quests.answers = {{EItemUsed::CastFirst, {}, true}, {EItemUsed::Done, {}, true}};
    UseItem(player, 0, 5);
    SharedPointer<TickEvent> cast = CurrentCast();
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->interval, 1500);
    // The reservation names bag 0, slot 5. The letter stays in its slot while this is set, which
    // is what blocks a move.
    EXPECT_EQ(Pending(), (std::optional<InventoryPosition_t>{{0, 5}}));
    Queues sent = InventoryTest::TakeSent(*player);
    const auto bars = SentOf<NetworkPacketBeginCast>(sent[0]);
    ASSERT_EQ(bars.size(), 1u);
    // With no ability to cast, the bar is shown under ability id 3 and lasts 1500 ms.
    EXPECT_EQ(bars[0]->abilityId, 3u);
    EXPECT_EQ(bars[0]->duration, 1500u);
    EXPECT_EQ(bars[0]->castFlags, 1);
    EXPECT_FALSE(LetterMoves()) << "held by the cast";
    EXPECT_EQ(Count(5), 1) << "nothing taken before the cast completes";
    // The three calls play the scheduler's part: the tick completes the cast, then the cast is
    // finished and ended. The ending after a completion must not undo or repeat it, so one
    // question, one count of progress and one closing packet remain.
    cast->DoTickAction();
    cast->Finish();
    cast->Cancel();
    EXPECT_EQ(quests.asked, (std::vector<std::pair<uint16_t, bool>>{{1, true}, {1, false}}));
    EXPECT_EQ(quests.progressed, (std::vector<uint16_t>{1}));
    EXPECT_EQ(Count(5), 0) << "the completion takes the letter";
    EXPECT_FALSE(Pending());
    EXPECT_FALSE(CurrentCast());
    sent = InventoryTest::TakeSent(*player);
    EXPECT_EQ(SentOf<NetworkPacketAbortCast>(sent[0]).size(), 1u) << "the bar ends";

    // Cancelled, plain or with an ability: the letter is free again and not taken.
    const SharedPointer<const Ability> mend = AbilityLoader::GetAbility(6); // cast time 1500 ms
    ASSERT_TRUE(mend);
    for (const SharedPointer<const Ability>& ability : {SharedPointer<const Ability>(), mend}) {
        SCOPED_TRACE(ability ? "with an ability" : "plain");
        {
            LOCK lock(player->GetMutex());
            PutLetter();
        }
        // One answer is scripted because a cancelled cast should not ask the objective again.
        quests.answers = {{EItemUsed::CastFirst, ability, true}};
        UseItem(player, 0, 5);
        cast = CurrentCast();
        ASSERT_TRUE(cast);
        // An ability leads to a real ability cast, while the plain case is a bar of another type.
        // Both must treat the reservation alike.
        EXPECT_EQ(bool(dynamic_cast<TickEventCastAbility*>(cast.get())), bool(ability));
        if (ability) {
            const Queues began = InventoryTest::TakeSent(*player);
            const auto bar = SentOf<NetworkPacketBeginCast>(began[0]);
            ASSERT_EQ(bar.size(), 1u);
            EXPECT_EQ(bar[0]->abilityId, 6u);
            EXPECT_EQ(bar[0]->duration, 1500u);
            EXPECT_EQ(bar[0]->targetId, 7u) << "cast on the player itself";
        }
        EXPECT_FALSE(LetterMoves());
        // An interruption: the cast is finished and dropped, then ended by the scheduler.
        {
            LOCK lock(player->GetMutex());
            cast->Finish();
            // The cast is no longer the player's current one when it is ended below, so releasing
            // the letter cannot depend on finding it there.
            player->combat.currentCast = {};
        }
        cast->Cancel();
        EXPECT_FALSE(Pending()) << "the cast's end releases the letter";
        EXPECT_TRUE(LetterMoves()) << "the letter moves again";
        // The move just checked put the letter back into slot 5, so 1 means that it still exists.
        EXPECT_EQ(Count(5), 1) << "and is not taken";
        InventoryTest::TakeSent(*player);
    }
}

// A hang glider is shown to the players watching the user's chunk when taken out and hidden by
// the next use of an equal stack; a second glider out hides with the first. None is consumed.
TEST_F(ItemUse, AHangGliderIsShownToTheChunkAndHiddenByItsNextUse) {
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    const SharedPointer<Player_t> watcher = PlayerInWorld(8, {1000, 1500, 4000, 100, 500, 100, 1000, 100});
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = terrain;
        player->positionRecord->position = {10, 5, 10};
        // The two gliders differ only in their flags, 0 and 2. That makes them unequal stacks, and
        // the flags in the packets tell which one was shown.
        Slot(5) = InventoryItem_t(kGlider, {}, 0, 1, ItemManager::GetItem(kGlider));
        Slot(6) = InventoryItem_t(kGlider, {}, 2, 1, ItemManager::GetItem(kGlider));
    }
    {
        // The player's position, 10 along both ground axes, lies in chunk {0, 0}. The chunk is
        // loaded on demand and its receivers are changed under the chunk's own mutex.
        TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true});
        ASSERT_NE(chunk, nullptr);
        LOCK guard(chunk->GetEntityMutex());
        // The user is registered as a receiver too, so a missing packet in the user's queue shows
        // that the sender is left out and not merely that nobody listed them.
        for (const auto& viewer : {player, watcher})
            chunk->characterReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    InventoryTest::TakeSent(*watcher);
    InventoryTest::TakeSent(*player);
    auto inUse = [&] {
        LOCK lock(player->GetMutex());
        return player->movement.itemsInUse.size();
    };
    // What the watcher saw of one use: a shown glider's flags, or -1 for the hidden ones.
    auto seen = [&] {
        const Queues sent = InventoryTest::TakeSent(*watcher);
        std::vector<int> out;
        for (auto* shown : SentOf<NetworkPacketUseItemInfo>(sent[2])) {
            EXPECT_EQ(shown->values[0], kGlider);
            EXPECT_EQ(shown->values[1], 7u);
            EXPECT_EQ(shown->code, 1);
            out.push_back(shown->value16);
        }
        for (auto* hidden : SentOf<NetworkPacketCharacterEvent>(sent[2])) {
            EXPECT_EQ(hidden->eventCode, 6);
            EXPECT_EQ(hidden->value, 7u);
            out.push_back(-1);
        }
        const Queues own = InventoryTest::TakeSent(*player);
        EXPECT_TRUE(SentOf<NetworkPacketUseItemInfo>(own[2]).empty()) << "not sent to its user";
        return out;
    };
    UseItem(player, 0, 5);
    EXPECT_EQ(seen(), std::vector<int>{0});
    EXPECT_EQ(inUse(), 1u);
    // The same stack again puts the glider away: the watcher gets the hiding event and the entry
    // in use is gone.
    UseItem(player, 0, 5);
    EXPECT_EQ(seen(), std::vector<int>{-1});
    EXPECT_EQ(inUse(), 0u);

    // Taking out the second, unequal stack does not put the first away, so two are in use and both
    // were shown.
    UseItem(player, 0, 5);
    UseItem(player, 0, 6);
    EXPECT_EQ(seen(), (std::vector<int>{0, 2}));
    EXPECT_EQ(inUse(), 2u);
    UseItem(player, 0, 6);
    // One hiding event covers both gliders: it names the player and not an item, and the number in
    // use falls from 2 to 0.
    EXPECT_EQ(seen(), std::vector<int>{-1});
    EXPECT_EQ(inUse(), 0u) << "both put away";
    EXPECT_EQ(Count(5), 1);
    EXPECT_EQ(Count(6), 1);
    LOCK lock(player->GetMutex());
    // The player gives up the terrain before the fixture tears down the rest of the player's
    // state.
    player->positionRecord->terrain = {};
}

} // namespace
