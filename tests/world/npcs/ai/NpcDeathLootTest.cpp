// The loot of a defeated NPC with real players and NPCs: the rolls of its loot tables sorted into
// personal and group loot, and the kill through the combat rules as the server installs them,
// which leaves the killer loot on the corpse, tells it so, and shows it in its loot window.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/Mutex.h"
#include "damage/AbilityDamageContext.h"
#include "game/combat/CombatInstall.h"
#include "game/combat/Loot.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/characters/DamageCall.h"
#include "world/npcs/NpcLootState.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/PlayerLootWindow.h"

namespace {

constexpr uint64_t kGem = 940;  // quality 3
constexpr uint64_t kBone = 941; // quality 2

class NpcDeathLoot_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        data.Put("items.xml", R"(<Items><item Name="Gem" ID="940" Type="item" Quality="rare"/>
                                        <item Name="Bone" ID="941" Type="item" Quality="common"/></Items>)");
        ItemManager::Reset();
        ItemManager::Initialize1(data.Folder());
        data.Put("loottables.xml", R"(<lootTables>
            <lootTable ID="Gems"><item ID="940"/></lootTable>
            <lootTable ID="Bones"><item ID="941" AmountFactor="3"/></lootTable>
            <lootTable ID="KeptGems"><item ID="940" ForcePersonalLoot="true"/></lootTable></lootTables>)");
        ASSERT_TRUE(LootTable::Initialize(data.Folder()));
    }
    void TearDown() override {
        NpcAiTick_f::TearDown();
        LootTable::ClearAll();
        ItemManager::Reset();
    }
    /// The tables `ids`, each dropping one roll for certain.
    static LootList_t Tables(std::initializer_list<const char*> ids) {
        LootList_t list;
        for (const char* id : ids)
            list.emplace_back(LootTable::GetLootTable(id), LootTable::Amounts_t{{1, 1.0}});
        return list;
    }
    static std::vector<uint64_t> Ids(const std::vector<InventoryItem_t>& stacks) {
        std::vector<uint64_t> ids;
        for (const InventoryItem_t& s : stacks)
            ids.push_back(s.id);
        return ids;
    }
    /// The character events (code, character id) sent to `player` on queue 2, and its loot
    /// window's item lines (item id, bag).
    struct Heard_t {
        std::vector<std::pair<uint32_t, uint64_t>> events;
        std::vector<std::pair<uint64_t, uint32_t>> lines;
    };
    static Heard_t Heard(Player_t& player) {
        Heard_t heard;
        const auto sent = InventoryTest::TakeSent(player);
        for (const SharedPointer<NetworkPacket>& packet : sent[2]) {
            if (auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(packet.get()))
                heard.events.emplace_back(event->eventCode, event->value);
            if (auto* item = dynamic_cast<NetworkPacketItem*>(packet.get()); item && item->bag >= PlayerLoot::kOwn)
                heard.lines.emplace_back(item->itemId, item->bag);
        }
        return heard;
    }
};

// A group shares what reaches its quality threshold unless the entry keeps it personal; loot
// method 1 and a player without group keep everything personal.
TEST_F(NpcDeathLoot_f, RollsSortIntoPersonalAndGroupLoot) {
    const SharedPointer<Player_t> player = Player(77, {11, 0, 10});
    const LootList_t tables = Tables({"Gems", "Bones", "KeptGems"});
    ASSERT_TRUE(ItemManager::GetItem(kGem));
    ASSERT_EQ(ItemManager::GetItem(kGem)->GetQuality(0), 3u);
    struct Case {
        const char* name;
        std::optional<CharacterBase::LootGroupDesc_t> group;
        std::vector<uint64_t> personal, shared;
    };
    const CharacterBase::LootGroupDesc_t byQuality3{{77}, 0, 3, ~uint64_t(0)};
    const CharacterBase::LootGroupDesc_t byQuality4{{77}, 0, 4, ~uint64_t(0)};
    const CharacterBase::LootGroupDesc_t personalMethod{{77}, 1, 0, ~uint64_t(0)};
    for (const Case& c : std::initializer_list<Case>{{"threshold 3", byQuality3, {kBone, kGem}, {kGem}},
                                                     {"threshold 4", byQuality4, {kGem, kBone, kGem}, {}},
                                                     {"method 1", personalMethod, {kGem, kBone, kGem}, {}},
                                                     {"no group", std::nullopt, {kGem, kBone, kGem}, {}}}) {
        std::vector<InventoryItem_t> personal;
        std::vector<GroupLootItem_t> shared;
        XOrShift_RNG_64 rng(99);
        {
            LOCK lock(PlayerAsPeer(*player).GetMutex());
            Loot::CreateLoot(tables, player, 10, 0, Loot::EItemSource::OpenWorld, "", c.group ? &*c.group : nullptr,
                             rng, personal, shared);
        }
        EXPECT_EQ(Ids(personal), c.personal) << c.name;
        std::vector<uint64_t> sharedIds;
        for (const GroupLootItem_t& s : shared) {
            sharedIds.push_back(s.item.id);
            EXPECT_EQ(s.assignedLooter, ~uint64_t(0)) << "group loot starts unassigned";
        }
        EXPECT_EQ(sharedIds, c.shared) << c.name;
        for (const InventoryItem_t& s : personal)
            EXPECT_EQ(s.count, s.id == kBone ? 3 : 1) << c.name;
    }
}

// The killing hit of a player leaves it loot on the corpse, tells it (event 27 with the NPC's id)
// and its loot window lists the stack as its own; an NPC with nothing to drop is announced with
// code 0, and a player who did not fight gets neither.
TEST_F(NpcDeathLoot_f, AKillLeavesTheKillerLootItIsToldOfAndSeesInItsWindow) {
    SubsystemHosts<InstallCombat> combat;
    const SharedPointer<Player_t> killer = Player(77, {11, 0, 10});
    const SharedPointer<Player_t> bystander = Player(78, {11, 0, 11});
    const SharedPointer<NPC_t> empty = Make(0x6101);
    for (const SharedPointer<NPC_t>& n : {npc, empty}) {
        SharedPointer<AI_Base> ai(new AI_Base);
        if (n == npc)
            ai->loot = Tables({"Gems"});
        LOCK lock(n->GetMutex());
        n->AI = ai;
        n->VisibleFlags = (n->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
        ShareNpcPhases(*killer, *n);
        ShareNpcPhases(*bystander, *n);
    }
    const SharedPointer<CharacterBase> self(PlayerAsCharacter(killer));
    auto kill = [&](const SharedPointer<NPC_t>& n) {
        const SharedPointer<CharacterBase> target(n);
        AbilityDamage_DamageDesc_t d;
        d.target = target;
        d.damageType = "Physical";
        d.amount = std::numeric_limits<double>::infinity();
        d.directHit = true;
        const std::vector descs{d};
        ApplyDamageCall_t call;
        call.descs = &descs;
        call.attacker = self;
        call.primaryTarget = target;
        call.sourceFlags = 0x8204;
        call.terrain = terrain;
        call.time = TIME(5000);
        call.seed = 7;
        MULTILOCK both(self->GetMutex(), target->GetMutex());
        call.lock = &both;
        CharacterBase::ApplyDamage(call);
    };
    kill(npc);
    kill(empty);
    {
        MULTILOCK both(self->GetMutex(), npc->GetMutex());
        ASSERT_TRUE(npc->IsDead());
        ASSERT_EQ(npc->loot.PersonalLoot.count(77), 1u);
        EXPECT_EQ(Ids(npc->loot.PersonalLoot[77]), std::vector<uint64_t>{kGem});
        EXPECT_EQ(npc->loot.PersonalLoot.count(78), 0u) << "only players who fought it are entitled";
    }
    {
        LOCK lock(empty->GetMutex());
        EXPECT_TRUE(empty->loot.PersonalLoot.empty()) << "an empty list is not kept";
    }
    Heard_t heard = Heard(*killer);
    EXPECT_EQ(heard.events, (std::vector<std::pair<uint32_t, uint64_t>>{{27, npc->ID}, {0, empty->ID}}));

    NPC_t::GetLoot(killer, npc->ID, 5, false);
    heard = Heard(*killer);
    EXPECT_EQ(heard.lines, (std::vector<std::pair<uint64_t, uint32_t>>{{kGem, PlayerLoot::kOwn}}));
    NPC_t::GetLoot(bystander, npc->ID, 6, false);
    EXPECT_TRUE(Heard(*bystander).lines.empty());
    PlayerLoot::ForgetLootWindow(*killer);
    PlayerLoot::ForgetLootWindow(*bystander);
}

} // namespace
