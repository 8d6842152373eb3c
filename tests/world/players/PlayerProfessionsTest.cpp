// A player's professions over the sample items and a recipe file of the test's own: one craft
// all or nothing (materials, tools, the client's slot list, room for the results), the skill it
// gives, crafted equipment's bonus tier, learning ranks and recipes at a teacher NPC, and giving a
// rank up.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/Professions.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcDealings.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/Player.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerProfessions.h"
#include "world/players/PlayerQuestEvents.h"

namespace {

// Item ids that the recipes below use and that the item data loaded by the fixture has to define.
constexpr uint64_t kIngot = 40, kPlank = 41, kBlade = 100, kDowel = 751;
constexpr uint64_t kWoodworking = 1;
constexpr uint64_t kTeacherId = 0x5100;
constexpr uint16_t kBeyond = 10; // the first slot past bag 7's ten
using Queues = std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>;

// Each recipe isolates one rule: 1 has two materials and a skill gain, 2 must be taught, 3 needs
// skill 20, 4 makes equipment, 5 needs a tool nearby and 6 returns its material changed. A
// material without a quantity counts as one. Professions 2, 3 and 9 have no recipes and serve the
// rank tests.
constexpr const char* kProfessions = R"(<P><profession ID="1" Name="Woodworking"><category Name="Joinery">
  <recipe ID="1" Name="Dowels">
    <materials><item ID="41" Quantity="3"/><item ID="40"/></materials>
    <crafted><item ID="751" Quantity="2"/></crafted>
    <skill XPLevelsAt="0,100,150,200" SkillUpAtXPLevel0="5"/>
  </recipe>
  <recipe ID="2" Name="Taught" LearnedBy="Teacher">
    <materials><item ID="41"/></materials><crafted><item ID="751"/></crafted>
  </recipe>
  <recipe ID="3" Name="Skilled">
    <materials><item ID="41"/></materials><crafted><item ID="751"/></crafted>
    <skill XPLevelsAt="20,30,40,50"/>
  </recipe>
  <recipe ID="4" Name="Blade">
    <materials><item ID="41"/></materials><crafted><item ID="100" Flags="0x2007" Level="50" ItemLevelOffset="100"/></crafted>
  </recipe>
  <recipe ID="5" Name="Tooled">
    <materials><item ID="41"/></materials><crafted><item ID="751"/></crafted>
    <tools><model>Anvil</model></tools>
  </recipe>
  <recipe ID="6" Name="Reshaped">
    <materials><item ID="41" Quantity="2"/></materials><crafted><item ID="751"/><originalItem Index="0" Flags="0x140" FlagsMask="0x0FC0"/></crafted>
  </recipe>
</category></profession>
<profession ID="2"/><profession ID="3"/><profession ID="9"/></P>)";

/// Records what the crafts credit to the quests.
struct CraftedItems final : PlayerQuestEventHost {
    // Only this event matters to the crafts; the other handlers of the interface are empty because
    // it requires them.
    void ItemCrafted(const SharedPointer<Player_t>&, uint64_t itemId, uint16_t count,
                     std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {
        credited.emplace_back(itemId, count);
    }
    void MarkCompletedQuests(Player_t&) override {}
    void NamedEvent(const SharedPointer<Player_t>&, const std::string&, std::string_view,
                    std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    void SpaceObjectVisited(Player_t&, const SpaceLocationKey&, int32_t, uint64_t,
                            std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    std::vector<std::pair<uint64_t, uint16_t>> credited;
};

// Gives each test a living player on flat terrain with 7 planks and 2 ingots, enough for two
// crafts of recipe 1 with one plank over. Tests change slots and entries through the helpers, call
// PlayerProfessions without holding the mutex, and then compare the bags, the entries and the
// packets.
class Professions : public ::testing::Test {
protected:
    Professions() {
        // Items and professions are kept process-wide, so both are emptied before loading. The
        // item data has to be in place before Stack is used, which looks each definition up.
        ItemManager::Reset();
        ResetProfessions();
        ItemManager::Initialize1(TESSAROTH_SOURCE_DIR "/data/");
        folder.Put("professions.xml", kProfessions);
        EXPECT_TRUE(LoadProfessions(folder.Dir().string() + "/"));
        player = LivingPlayerAt(7, terrain, {0.5, 4.0, 0.5});
        InventoryTest::SetUpInventory(*player, 10);
        LOCK lock(player->GetMutex());
        Bag(7, 0) = Stack(kPlank, 7);
        Bag(7, 1) = Stack(kIngot, 2);
    }
    // The teacher was put in a registry outside this fixture and has to be taken out by hand, if
    // the test made one.
    ~Professions() override {
        if (teacher)
            NPC_t::Unregister(*teacher);
        InventoryTest::TakeSent(*player);
        ResetProfessions();
        ItemManager::Reset();
    }
    // The constructor takes the flags before the count, the other way round from the parameters
    // here.
    static InventoryItem_t Stack(uint64_t id, uint16_t count, uint16_t flags = 0) {
        return InventoryItem_t(id, {}, flags, count, ItemManager::GetItem(id));
    }
    // A reference to the live slot, taken without locking: the callers already hold the player's
    // mutex, as Contents does.
    InventoryItem_t& Bag(uint8_t bag, uint16_t slot) NO_THREAD_SAFETY_ANALYSIS {
        return InventoryTest::Slot(*player, bag, slot);
    }
    /// (id, count, flags) of every non-empty slot of the general bags, in bag and slot order.
    std::vector<std::tuple<uint8_t, uint16_t, uint64_t, uint16_t, uint16_t>> Contents() NO_THREAD_SAFETY_ANALYSIS {
        // Bag and slot lead each tuple, so two equal lists mean that no stack moved, not merely
        // that the totals agree. The mutex is taken here, so callers come without it.
        LOCK lock(player->GetMutex());
        std::vector<std::tuple<uint8_t, uint16_t, uint64_t, uint16_t, uint16_t>> out;
        for (uint8_t bag = 0; bag < PlayerInventory_t::kCarriedBags; ++bag)
            for (uint16_t slot = 0; slot < PlayerInventory_t::kSlotsPerCarriedBag; ++slot)
                if (const InventoryItem_t& s = Bag(bag, slot); !s.IsEmpty())
                    out.emplace_back(bag, slot, s.id, s.count, s.flags);
        return out;
    }
    // Adds up all stacks of the item in the general bags, whatever their flags. Equipment is not
    // searched.
    uint64_t CountOf(uint64_t id) {
        uint64_t n = 0;
        for (const auto& [bag, slot, item, count, flags] : Contents())
            if (item == id)
                n += count;
        return n;
    }
    // Looks the entry up with find, since indexing would create it. 0xFFFF in both fields means
    // there is none, which lets a test tell a missing entry from one with skill 0.
    PlayerProfessionState_t::Skill_t Entry(uint64_t profession) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        auto& entries = player->professionState->professions;
        auto found = entries.find(profession);
        return found == entries.end() ? PlayerProfessionState_t::Skill_t{0xFFFF, 0xFFFF} : found->second;
    }
    // The rank itself is the low byte of the second field; the high byte holds something else that
    // learning and resetting must leave alone.
    void SetEntry(uint64_t profession, uint16_t skill, uint16_t rank) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        player->professionState->professions[profession] = {skill, rank};
    }
    // With excludeListed the bags are searched except for the listed slots, so the default empty
    // list searches them all; without it only the listed slots may serve. Fixed seeds make the
    // rolls repeatable. The result tells whether another craft could follow, not simply whether
    // this one worked.
    bool Craft(uint64_t recipe, bool excludeListed = true, const CraftingMaterialSlots& slots = {},
               PlayerProfessions::CraftSeeds_t seeds = {1, 1}) {
        return PlayerProfessions::Craft(player, GetRecipe(recipe), excludeListed, slots, seeds);
    }
    // Empties the queues, so packets a test still wants to look at have to be taken before this.
    // Error codes of crafting come in queue 2.
    std::vector<uint32_t> Errors() {
        std::vector<uint32_t> out;
        const Queues sent = InventoryTest::TakeSent(*player);
        for (auto* e : SentOf<NetworkPacketErrorCode>(sent[2]))
            if (e->errorCode != 1600) // the end marker of an inventory update
                out.push_back(e->errorCode);
        return out;
    }
    // Registers an NPC whose AI teaches the given professions and makes it the one the player is
    // dealing with. Learning depends on both: the partner id on the player and the profession in
    // the NPC's set.
    void MeetTeacher(std::set<uint64_t> teaches) NO_THREAD_SAFETY_ANALYSIS {
        NpcInit_t init;
        init.id = kTeacherId;
        init.terrain = terrain;
        teacher = SharedPointer<NPC_t>(new NPC_t(std::move(init)));
        SharedPointer<AI_Base> ai(new AI_Base);
        ai->teaches = std::move(teaches);
        teacher->AI = ai;
        ASSERT_TRUE(NPC_t::Register(teacher));
        LOCK lock(player->GetMutex());
        player->npcPartnerId = kTeacherId;
    }
    // Returns a reference, so that tests can set the amount and read back what a lesson left.
    uint64_t& Money() NO_THREAD_SAFETY_ANALYSIS { return player->inventory->currencies[""]; }

    TerrainStandIns terrainHosts;
    CraftedItems quests;
    ScopedHost<PlayerQuestEventHost> questHost{quests};
    TempFolder folder{"tessaroth-professions-"};
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    WorldNpcDealings dealings;
    ScopedHost<NpcDealingsHost> dealingsHost{dealings};
    SharedPointer<Player_t> player;
    SharedPointer<NPC_t> teacher;
};

TEST_F(Professions, CraftTakesTheMaterialsGivesTheItemsAndRaisesTheSkill) {
    // Drops what the setup sent, so the single skill packet counted below can only come from the
    // craft.
    InventoryTest::TakeSent(*player);
    EXPECT_TRUE(Craft(1)) << "4 planks and an ingot are left for another";
    EXPECT_EQ(CountOf(kPlank), 4u);
    EXPECT_EQ(CountOf(kIngot), 1u);
    EXPECT_EQ(CountOf(kDowel), 2u);
    EXPECT_EQ(Entry(kWoodworking), (PlayerProfessionState_t::Skill_t{5, 0})) << "the skill-up below the second level";
    // One credit for the whole result of two dowels, not one for each.
    EXPECT_EQ(quests.credited, (std::vector<std::pair<uint64_t, uint16_t>>{{kDowel, 2}}));
    const Queues sent = InventoryTest::TakeSent(*player);
    const auto skills = SentOf<NetworkPacketProfessionSkill>(sent[2]);
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0]->professionId, kWoodworking);
    EXPECT_EQ(skills[0]->skill[0], 5u);
    EXPECT_FALSE(SentOf<NetworkPacketItem>(sent[2]).empty()) << "the inventory update";

    // This second craft does work, as the 4 dowels below show. It returns false because 1 plank
    // and no ingot are left, which cannot feed a third. Only the third call is refused, and the
    // two together send a single 1001.
    EXPECT_FALSE(Craft(1)) << "one plank short after the second";
    EXPECT_EQ(CountOf(kDowel), 4u);
    EXPECT_FALSE(Craft(1));
    EXPECT_EQ(Errors(), std::vector<uint32_t>{1001});
    EXPECT_EQ(CountOf(kDowel), 4u);
}

// Each case spoils one condition of a craft that would otherwise go through, then checks bags,
// errors and skill. Death, an unlearned recipe and too little skill are refused silently; a
// missing tool gives 1000 and missing material 1001.
TEST_F(Professions, RefusedCraftsChangeNothing) {
    struct Case {
        const char* what;
        uint64_t recipe;
        bool excludeListed;
        CraftingMaterialSlots slots;
        std::function<void(Player_t&)> set;
        std::vector<uint32_t> errors;
    };
    auto dead = [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(p.GetMutex());
        p.vitals->health = 0;
    };
    // Leaves 2 planks where recipe 1 takes 3; the ingots are still sufficient.
    auto fewPlanks = [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(p.GetMutex());
        InventoryTest::Slot(p, 7, 0).count = 2;
    };
    // Moves the ingots out of the bag into an equipment slot. The case then lists that slot, so
    // the craft fails only if equipment is never accepted as material.
    auto ingotWorn = [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(p.GetMutex());
        InventoryTest::Slot(p, 6, 12) = InventoryTest::Slot(p, 7, 1);
        InventoryTest::Slot(p, 7, 1) = {};
    };
    // The ingots stay where they are and are merely marked as in use, so the slot looks full but
    // must not be taken from.
    auto ingotInUse = [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(p.GetMutex());
        p.inventory->pendingUse = InventoryPosition_t{7, 1};
    };
    // Used by two cases, because an offered stack must be passed over both when the client lists
    // it and when the bags are searched.
    auto ingotOffered = [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(p.GetMutex());
        p.inventory->offer[0] = InventoryPosition_t{7, 1};
    };
    // The slot exists in the bag's storage but lies past the ten that the bag offers, so a listed
    // position has to be checked against the bag's own size.
    auto ingotBeyondBag = [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(p.GetMutex());
        InventoryTest::Slot(p, 7, kBeyond) = InventoryTest::Slot(p, 7, 1);
        InventoryTest::Slot(p, 7, 1) = {};
    };
    const std::vector<Case> cases = {
        {"dead", 1, true, {}, dead, {}},
        {"a teacher's recipe not learned", 2, true, {}, nullptr, {}},
        {"skill 0 below 20", 3, true, {}, nullptr, {}},
        {"two planks short", 1, true, {}, fewPlanks, {1001}},
        {"no anvil near", 5, true, {}, nullptr, {1000}},
        {"the listed slots lack the ingot", 1, false, {{7, 0}}, nullptr, {1001}},
        {"the ingot is listed and so excluded", 1, true, {{7, 1}}, nullptr, {1001}},
        {"listed in the equipment", 1, false, {{7, 0}, {6, 12}}, ingotWorn, {1001}},
        {"listed while under use", 1, false, {{7, 0}, {7, 1}}, ingotInUse, {1001}},
        {"listed while offered", 1, false, {{7, 0}, {7, 1}}, ingotOffered, {1001}},
        {"searched while offered", 1, true, {}, ingotOffered, {1001}},
        {"listed beyond the bag's slots", 1, false, {{7, 0}, {7, kBeyond}}, ingotBeyondBag, {1001}},
    };
    for (const Case& c : cases) {
        {
            // Undoes whatever the case before did. All slots are emptied, not just the first two,
            // since a case may have moved the ingots beyond the bag's size.
            LOCK lock(player->GetMutex());
            player->inventory->pendingUse.reset();
            player->inventory->offer[0].reset();
            player->professionState->professions.clear();
            player->vitals->health = 100;
            player->InitializeInventory(true);
            for (uint8_t bag = 0; bag < PlayerInventory_t::kCarriedBags; ++bag)
                for (auto& stack : player->inventory->bags[bag].slots)
                    stack = {};
            Bag(7, 0) = Stack(kPlank, 7);
            Bag(7, 1) = Stack(kIngot, 2);
        }
        // Runs after the block above has released the mutex, because these functions lock it
        // themselves.
        if (c.set)
            c.set(*player);
        // Taken after the case's own change, so that change does not count as a difference.
        const auto before = Contents();
        InventoryTest::TakeSent(*player);
        EXPECT_FALSE(Craft(c.recipe, c.excludeListed, c.slots)) << c.what;
        EXPECT_EQ(Contents(), before) << c.what;
        EXPECT_EQ(Errors(), c.errors) << c.what;
        // A successful craft of recipe 1 would give exactly 5. The entry may be at 0 or absent
        // altogether, depending on how far the checks got, so anything but 5 will do.
        EXPECT_NE(Entry(kWoodworking).skill, 5u) << c.what << ": no skill gained";
    }
    EXPECT_TRUE(quests.credited.empty());
    // The entries were cleared before each case, so this one was made by the last craft, although
    // that craft then failed over its material.
    EXPECT_EQ(Entry(kWoodworking), (PlayerProfessionState_t::Skill_t{0, 0})) << "the skill check made the entry";
}

TEST_F(Professions, ListedSlotsServeInTheirOrderAndOnce) {
    {
        LOCK lock(player->GetMutex());
        Bag(7, 2) = Stack(kPlank, 1);
        Bag(7, 3) = Stack(kPlank, 5);
    }
    // The plank slot listed twice counts once: 1 + 2 of slot 3, never 1 + 1 + 1.
    EXPECT_TRUE(Craft(1, false, {{7, 2}, {7, 2}, {7, 1}, {7, 3}}));
    LOCK lock(player->GetMutex());
    // Checks the item and not the count, as the dowels may have gone into the slot that became
    // free.
    EXPECT_NE(Bag(7, 2).id, kPlank) << "its one plank taken";
    EXPECT_EQ(Bag(7, 3).count, 3u);
    EXPECT_EQ(Bag(7, 0).count, 7u) << "not listed";
}

TEST_F(Professions, NoRoomForTheResultsPutsEverythingBack) {
    {
        LOCK lock(player->GetMutex());
        // Every slot full with stacks that a take leaves standing.
        InventoryTest::FillBags(*player, kIngot);
        for (auto& bag : player->inventory->bags)
            for (auto& stack : bag.slots)
                stack.count = 2;
        // Taking 3 of these 4 leaves one plank, and taking an ingot leaves one of two. No slot
        // becomes free, so the dowels have nowhere to go and the materials already taken must
        // return to their places.
        Bag(7, 0) = Stack(kPlank, 4);
    }
    const auto before = Contents();
    InventoryTest::TakeSent(*player);
    EXPECT_FALSE(Craft(1));
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(Errors(), std::vector<uint32_t>{1100});
    // The entry exists because the skill check passed, but the failed craft added nothing to it.
    EXPECT_EQ(Entry(kWoodworking).skill, 0u);
}

TEST_F(Professions, SkillRisesByTheBandOfTheRecipeUpToTheCap) {
    struct Case {
        uint16_t skill, rank, want;
    };
    // XP levels 0, 100, 150, 200; 5 a craft below 100.
    for (const Case& c : std::initializer_list<Case>{{0, 0, 5}, {99, 0, 100}, {96, 0x0300, 100}, {200, 4, 200}}) {
        SetEntry(kWoodworking, c.skill, c.rank);
        {
            LOCK lock(player->GetMutex());
            // Refilled each time, so the materials of the craft before cannot decide the result.
            Bag(7, 0) = Stack(kPlank, 7);
            Bag(7, 1) = Stack(kIngot, 2);
        }
        InventoryTest::TakeSent(*player);
        EXPECT_TRUE(Craft(1)) << c.skill;
        EXPECT_EQ(Entry(kWoodworking).skill, c.want) << c.skill;
        // The client hears about the skill only when it changed.
        EXPECT_EQ(SentOf<NetworkPacketProfessionSkill>(InventoryTest::TakeSent(*player)[2]).size(),
                  c.want > c.skill ? 1u : 0u)
            << c.skill;
    }
    // Between the second and the fourth level the gain is 0 or 1.
    SetEntry(kWoodworking, 120, 2);
    // Even if all 29 crafts gained a point, the skill would end at 149, below the level at 150, so
    // it stays within one band the whole time.
    for (uint64_t seed = 1; seed < 30; ++seed) {
        const uint16_t before = Entry(kWoodworking).skill;
        {
            LOCK lock(player->GetMutex());
            Bag(7, 0) = Stack(kPlank, 7);
            Bag(7, 1) = Stack(kIngot, 2);
        }
        EXPECT_TRUE(Craft(1, true, {}, {seed, seed * 7919}));
        EXPECT_LE(Entry(kWoodworking).skill - before, 1);
    }
    EXPECT_GT(Entry(kWoodworking).skill, 120u) << "some crafts of 29 gain";
}

TEST_F(Professions, CraftedEquipmentRollsItsTierAndKeepsTheOffset) {
    // The first seed whose draw gives a tier above 0.
    uint64_t seed = 1;
    uint8_t tier = 0;
    // Repeats the draw that the craft will make from its first seed. The warm-up of 20 numbers and
    // the scaling by 2 to the power of -64, which brings the number into the range 0 to 1, have to
    // match the craft, or the tier expected below would be a different one.
    for (;; ++seed) {
        XOrShift_RNG_64 rng(seed);
        rng.Discard(20); // warmed up as from the clock
        tier = RollBonusTier(double(rng.Next()) * 0x1p-64, 0);
        if (tier != 0)
            break;
    }
    InventoryTest::TakeSent(*player);
    EXPECT_TRUE(Craft(4, true, {}, {seed, 1}));
    // Without this, a craft that produced no blade would skip the flag check in the loop and pass
    // unnoticed.
    bool found = false;
    for (const auto& [bag, slot, id, count, flags] : Contents())
        if (id == kBlade) {
            found = true;
            // Offset 40 kept, level 50; the recipe's bit 0x2000 and tier 7 are dropped.
            EXPECT_EQ(flags, uint16_t(0x1000 | (40 << 3) | tier));
        }
    EXPECT_TRUE(found);
    std::vector<NetworkPacketItem*> items;
    // The array must outlive the loop, because the collected items are plain pointers to packets
    // it owns.
    const Queues sent = InventoryTest::TakeSent(*player);
    // Queue 2 also carries the ordinary inventory update, so the display of the new piece is
    // picked out by its bag number 105.
    for (NetworkPacketItem* item : SentOf<NetworkPacketItem>(sent[2]))
        if (item->bag == 105)
            items.push_back(item);
    ASSERT_EQ(items.size(), 1u) << "the crafted piece with a bonus is shown";
    EXPECT_EQ(items[0]->itemId, kBlade);
    EXPECT_EQ(items[0]->bag, 105u);
}

TEST_F(Professions, TakenStacksComeBackWithTheRuleFlags) {
    {
        LOCK lock(player->GetMutex());
        // The same item with flags set. There are enough planks, so only the flags can make the
        // first craft fail.
        Bag(7, 0) = Stack(kPlank, 7, 0x8003);
    }
    const auto& group = GetRecipe(6)->materialGroups[0];
    ASSERT_EQ(group.alternatives.size(), 1u);
    // The material asks for flags 0; the marked planks are not that material.
    EXPECT_FALSE(Craft(6));
    {
        LOCK lock(player->GetMutex());
        Bag(7, 0) = Stack(kPlank, 7);
        // A stack that already has all the bits of the recipe's mask set, so that changed planks
        // can be told from ones that merely had some of these bits.
        Bag(7, 5) = Stack(kPlank, 1, 0x0FC0);
    }
    EXPECT_TRUE(Craft(6));
    // Two planks taken and back with level bits 5, next to the untouched stack.
    uint64_t marked = 0, plain = 0;
    // Eight planks go in. Two are taken and come back with flags 0x140, which leaves six with
    // other flags; the stack marked 0x0FC0 counts among those.
    for (const auto& [bag, slot, id, count, flags] : Contents())
        if (id == kPlank)
            (flags == 0x140 ? marked : plain) += count;
    EXPECT_EQ(marked, 2u);
    EXPECT_EQ(plain, 6u);
}

TEST_F(Professions, LearningARankAtTheTeacher) {
    struct Case {
        const char* what;
        uint16_t skill, rank;
        uint64_t money;
        std::vector<std::pair<uint64_t, uint16_t>> others;
        bool learns;
        uint64_t left;
    };
    // The pairs on either side of a limit pin it down: 75 passes and 74 does not, 1586 coins
    // suffice and 1585 do not. Two other professions with a rank block a third, but 0x0100 is rank
    // 0 in its low byte and does not count.
    const Case cases[] = {
        {"rank 0 at 75 with 1586", 75, 0, 1600, {}, true, 14},
        {"rank 0 at 74", 74, 0, 1600, {}, false, 1600},
        {"rank 0 with 1585", 75, 0, 1585, {}, false, 1585},
        {"rank 1 at 125 with 2950, the high byte kept", 125, 0x0701, 2950, {{2, 1}}, true, 0},
        {"rank 3 costs 10197", 225, 3, 10197, {}, true, 0},
        {"rank 4 is the last", 300, 4, 100000, {}, false, 100000},
        {"a third ranked profession", 75, 0, 1600, {{2, 1}, {3, 2}}, false, 1600},
        {"other professions at rank 0 do not count", 75, 0, 1600, {{2, 0}, {3, 0x0100}}, true, 14},
    };
    MeetTeacher({kWoodworking});
    for (const Case& c : cases) {
        {
            LOCK lock(player->GetMutex());
            // Rank and money of the case before would change what this one may learn, so
            // everything is set anew.
            player->professionState->professions.clear();
            for (const auto& [id, rank] : c.others)
                player->professionState->professions[id] = {100, rank};
            Money() = c.money;
        }
        SetEntry(kWoodworking, c.skill, c.rank);
        InventoryTest::TakeSent(*player);
        PlayerProfessions::LearnProfession(player, kWoodworking);
        const Queues sent = InventoryTest::TakeSent(*player);
        // Only the low byte goes up: 0x0701 becomes 0x0702. Adding to the whole field would be
        // wrong as soon as the low byte overflowed.
        const uint16_t rank = c.learns ? uint16_t((c.rank & 0xFF00) | ((c.rank + 1) & 0xFF)) : c.rank;
        EXPECT_EQ(Entry(kWoodworking), (PlayerProfessionState_t::Skill_t{c.skill, rank})) << c.what;
        EXPECT_EQ(Money(), c.left) << c.what;
        EXPECT_EQ(SentOf<NetworkPacketProfessionSkill>(sent[2]).size(), c.learns ? 1u : 0u) << c.what;
        EXPECT_EQ(SentOf<NetworkPacketCurrency>(sent[2]).size(), c.learns ? 1u : 0u) << c.what;
    }
    // A teacher of another profession, or none at all, teaches nothing.
    SetEntry(9, 75, 0);
    PlayerProfessions::LearnProfession(player, 9);
    EXPECT_EQ(Entry(9).level, 0u);
    {
        LOCK lock(player->GetMutex());
        // All bits set stands for having no partner.
        player->npcPartnerId = ~uint64_t(0);
    }
    SetEntry(kWoodworking, 75, 0);
    // Skill 75 and 5000 coins would be enough for the first rank, so the missing teacher is the
    // one thing left to refuse it.
    Money() = 5000;
    PlayerProfessions::LearnProfession(player, kWoodworking);
    EXPECT_EQ(Entry(kWoodworking).level, 0u);
}

TEST_F(Professions, LearningARecipeAtTheTeacher) {
    MeetTeacher({kWoodworking});
    // More than the recipe costs, so the first two refusals are not about money.
    Money() = 100;
    PlayerProfessions::LearnRecipe(player, 3);
    EXPECT_EQ(Money(), 100u) << "no entry for the profession";
    SetEntry(kWoodworking, 19, 0);
    PlayerProfessions::LearnRecipe(player, 3);
    EXPECT_EQ(Money(), 100u) << "skill 19 below 20";
    SetEntry(kWoodworking, 20, 0);
    InventoryTest::TakeSent(*player);
    PlayerProfessions::LearnRecipe(player, 3);
    // 1.01248 to the 19th is about 1.266, times 50 about 63.3, rounded down to 63. The exponent is
    // one below the skill of 20 that the recipe asks for.
    EXPECT_EQ(Money(), 100u - 63) << "floor(1.01248^19 × 50)";
    Queues sent = InventoryTest::TakeSent(*player);
    const auto learned = SentOf<NetworkPacketRecipeLearned>(sent[2]);
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0]->id, 3u);
    // Learning it again must neither charge 63 nor send anything, although the skill and teacher
    // still fit.
    PlayerProfessions::LearnRecipe(player, 3);
    EXPECT_EQ(Money(), 37u) << "known already";
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
    // Level 0 costs nothing, and the learned teacher's recipe can be crafted.
    EXPECT_FALSE(Craft(2));
    // The craft before this was refused only for want of the lesson: the same call succeeds right
    // after it.
    PlayerProfessions::LearnRecipe(player, 2);
    EXPECT_EQ(Money(), 37u);
    EXPECT_TRUE(Craft(2));
    EXPECT_EQ(CountOf(kDowel), 1u);
}

TEST_F(Professions, ResettingARank) {
    struct Case {
        uint16_t skill, rank, wantSkill, wantRank;
    };
    // The skill is cut to 100 if it is higher and otherwise kept, as with 80. Only the low byte of
    // the rank is cleared, so 0x0204 becomes 0x0200.
    for (const Case& c : std::initializer_list<Case>{{240, 3, 100, 0}, {80, 2, 80, 0}, {300, 0x0204, 100, 0x0200}}) {
        SetEntry(kWoodworking, c.skill, c.rank);
        InventoryTest::TakeSent(*player);
        PlayerProfessions::ResetProfessionRank(player, kWoodworking);
        EXPECT_EQ(Entry(kWoodworking), (PlayerProfessionState_t::Skill_t{c.wantSkill, c.wantRank})) << c.skill;
        const Queues queues = InventoryTest::TakeSent(*player);
        const auto sent = SentOf<NetworkPacketProfessionSkill>(queues[2]);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->skill[0], c.wantSkill);
    }
    // A profession the player never took up: resetting it must not create an entry or send a
    // packet.
    PlayerProfessions::ResetProfessionRank(player, 9);
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
    EXPECT_EQ(Entry(9).skill, 0xFFFFu) << "no entry made";
}

} // namespace

namespace {

TEST_F(Professions, ACraftingRunShowsABarPerItemAndEndsIt) {
    PlayerProfessions::RecipeCrafting recipes;
    ScopedHost<CraftingHost> host{recipes};
    CraftingRecipe_t recipe;
    // Copied into a local recipe, which the runs below are built from.
    ASSERT_TRUE(recipes.FindRecipe(1, recipe));
    // The bars a run of `runs` shows, in order: 40 for the next item, 123 for the end.
    auto bars = [&](int32_t runs) {
        // Builds the event without scheduling it, so the loop below alone decides when a run
        // happens.
        SharedPointer<TickEvent> run(new TickEventCraft(uint32_t(runs), recipe.craftTimeMs, player, recipe, true, {}));
        InventoryTest::TakeSent(*player);
        std::vector<int32_t> shown;
        // Stops either when the runs are used up or when the event has finished itself after a
        // failed craft.
        while (run->remainingRuns != 0 && !run->IsFinished()) {
            // The event has to see the count without the current run: in the last of three it
            // finds 0 and knows that no further bar is due.
            --run->remainingRuns; // as the scheduler counts a run before it
            run->DoTickAction();
            const Queues sent = InventoryTest::TakeSent(*player);
            // The numbers are just labels for the two packet types, so that the order of the bars
            // can be compared as a list.
            for (const auto& packet : sent[0])
                if (dynamic_cast<NetworkPacketBeginCast*>(packet.get()))
                    shown.push_back(40);
                else if (dynamic_cast<NetworkPacketAbortCast*>(packet.get()))
                    shown.push_back(123);
        }
        return shown;
    };
    {
        LOCK lock(player->GetMutex());
        // Exactly three crafts of recipe 1, with nothing left over: 3 × 3 planks and 3 × 1 ingots.
        Bag(7, 0) = Stack(kPlank, 9);
        Bag(7, 1) = Stack(kIngot, 3);
    }
    // A new bar after the first and second item, for the one that follows, and the end after the
    // third.
    EXPECT_EQ(bars(3), (std::vector<int32_t>{40, 40, 123}));
    EXPECT_EQ(CountOf(kDowel), 6u);
    // The materials are used up, so the first run fails. Its single end bar shows that the two
    // runs still outstanding add nothing.
    EXPECT_EQ(bars(3), std::vector<int32_t>{123}) << "a failed craft ends the bar at once";
}

} // namespace
