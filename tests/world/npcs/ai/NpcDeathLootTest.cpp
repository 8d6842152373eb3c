// The loot of a defeated NPC with real players and NPCs: the rolls of its loot tables sorted into
// personal and group loot, and the kill through the combat rules as the server installs them,
// which leaves the killer loot on the corpse, tells it so, and shows it in its loot window.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "core/Mutex.h"
#include "game/combat/CombatInstall.h"
#include "game/combat/DamageResolution.h"
#include "game/combat/Loot.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPeer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "terrain/TerrainHandle.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "tests/world/npcs/ai/NpcHits.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"
#include "world/players/QuestEncounterHost.h"
#include "world/npcs/NpcLootState.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/Party.h"
#include "world/players/PlayerLootWindow.h"

namespace {

constexpr uint64_t kGem = 940;  // quality 3
constexpr uint64_t kBone = 941; // quality 2
constexpr uint64_t kBlade = 942; // a weapon: its flags are rolled

class NpcDeathLoot_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        data.Put("weapontypes.xml", R"(<W><t Name="Sword" MainStat="Strength" Hand="OneHanded"/></W>)");
        data.Put("items.xml", R"(<Items><item Name="Gem" ID="940" Type="item" Quality="rare"/>
                                        <item Name="Bone" ID="941" Type="item" Quality="common"/>
                                        <item Name="Blade" ID="942" Type="weapon"><weapon Type="Sword"/></item></Items>)");
        ItemManager::Reset();
        ItemManager::Initialize1(data.Folder());
        data.Put("loottables.xml", R"(<lootTables>
            <lootTable ID="Gems"><item ID="940"/></lootTable>
            <lootTable ID="Bones"><item ID="941" AmountFactor="3"/></lootTable>
            <lootTable ID="KeptGems"><item ID="940" ForcePersonalLoot="true"/></lootTable>
            <lootTable ID="Blades"><item ID="942"/></lootTable></lootTables>)");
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
    /// A hostile NPC (made with `id` unless given) whose AI drops `tables` and heals to end its
    /// combat at `healToEnd`.
    SharedPointer<NPC_t> Hostile(uint64_t id, const LootList_t& tables,
                                 double healToEnd = std::numeric_limits<double>::infinity()) {
        SharedPointer<NPC_t> n = id == npc->ID ? npc : Make(id);
        SharedPointer<AI_Base> ai(new AI_Base);
        ai->loot = tables;
        ai->healToEndCombatAt = healToEnd;
        LOCK lock(n->GetMutex());
        n->AI = ai;
        n->VisibleFlags = (n->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
        return n;
    }
    void HitNpc(const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& n, double amount) {
        ::HitNpc(player, n, amount, terrain);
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
    Hostile(npc->ID, Tables({"Gems"}));
    const SharedPointer<NPC_t> empty = Hostile(0x6101, {});
    for (const SharedPointer<NPC_t>& n : {npc, empty}) {
        ShareNpcPhases(*killer, *n);
        ShareNpcPhases(*bystander, *n);
    }
    auto kill = [&](const SharedPointer<NPC_t>& n) { HitNpc(killer, n, std::numeric_limits<double>::infinity()); };
    kill(npc);
    kill(empty);
    {
        LOCK lock(npc->GetMutex());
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

/// The encounters of the terrain instances, answering each death with `answer`.
struct FakeEncounters final : NpcEncounterCreditHost {
    void CountDefeated(uint64_t, uint64_t, uint64_t npcId) override { counted.push_back(npcId); }
    std::optional<Death_t> NpcDied(uint64_t, uint64_t, uint64_t npcId, bool leaves) override {
        died.emplace_back(npcId, leaves);
        return answer;
    }
    std::optional<Death_t> answer;
    std::vector<uint64_t> counted;
    std::vector<std::pair<uint64_t, bool>> died;
};

/// The quests: an objective that waits for the loot of the encounter "Crypt:Warden" gives a bone.
struct FakeKillCredit final : NpcKillCreditHost, QuestEncounterHost {
    void NpcKilled(const SharedPointer<NPC_t>& n, const Players_t&, XOrShift_RNG_64&) override { kills.push_back(n->ID); }
    void NpcHit(const SharedPointer<NPC_t>& n, const Players_t&) override { hits.push_back(n->ID); }
    bool EncounterDefeated(Player_t&, const std::string&, AtomicPlayerActionParts&) override { return false; }
    void EncounterLootReceived(Player_t&, const std::string& key, InventoryItem_t& stack,
                               AtomicPlayerActionParts&) override {
        offered.push_back(key);
        if (key == "Crypt:Warden")
            stack = InventoryItem_t(kBone, {}, 0, 1, ItemManager::GetItem(kBone));
    }
    std::vector<uint64_t> kills, hits;
    std::vector<std::string> offered;
};

// The death of an encounter NPC: one that heals to end its fight at most fully leaves the
// encounter, any other counts as defeated; the encounter decides the credit (an instance that is
// not found leaves it given), and the loot of a named encounter offers its quest item first.
TEST_F(NpcDeathLoot_f, AnEncounterDecidesTheCreditAndNamesItsLootForTheQuests) {
    SubsystemHosts<InstallCombat> combat;
    FakeEncounters encounters;
    ScopedHost<NpcEncounterCreditHost> encounterHost{encounters};
    FakeKillCredit quests;
    ScopedHost<NpcKillCreditHost> questHost{quests};
    ScopedHost<QuestEncounterHost> encounterQuestHost{quests};
    const SharedPointer<Player_t> player = Player(77, {11, 0, 10});
    using Death_t = NpcEncounterCreditHost::Death_t;
    struct Case {
        const char* name;
        double healToEnd;
        std::optional<Death_t> answer;
        bool leaves, credited;
        std::vector<std::string> offered;
        std::vector<uint64_t> loot;
    };
    uint64_t id = 0x6200;
    for (const Case& c : std::initializer_list<Case>{
             {"leaves, no credit", 0.5, Death_t{false, "", 0, 0}, true, false, {}, {}},
             {"named loot", std::numeric_limits<double>::infinity(), Death_t{true, "Crypt:Warden", 10, 3}, false, true,
              {"Crypt:Warden"}, {kBone, kGem}},
             {"instance gone", 1.0, std::nullopt, true, true, {}, {kGem}}}) {
        encounters.answer = c.answer;
        encounters.died.clear();
        quests.kills.clear();
        quests.offered.clear();
        const SharedPointer<NPC_t> n = Hostile(++id, Tables({"Gems"}), c.healToEnd);
        {
            LOCK lock(n->GetMutex());
            n->TerrainInstanceID = 5;
            n->Flags |= NPC_t::FlagBits::encounter;
            n->spawn.EncounterIndex = 0;
            // Below the share at which it ends its fight, or it could not be fought.
            n->HealthFraction = 0.2;
        }
        HitNpc(player, n, std::numeric_limits<double>::infinity());
        EXPECT_EQ(encounters.died, (std::vector<std::pair<uint64_t, bool>>{{n->ID, c.leaves}})) << c.name;
        EXPECT_EQ(quests.kills.size(), c.credited ? 1u : 0u) << c.name;
        EXPECT_EQ(quests.offered, c.offered) << c.name;
        LOCK lock(n->GetMutex());
        auto personal = n->loot.PersonalLoot.find(77);
        EXPECT_EQ(personal == n->loot.PersonalLoot.end() ? std::vector<uint64_t>{} : Ids(personal->second), c.loot)
            << c.name;
        const std::vector<std::pair<uint32_t, uint64_t>> told = Heard(*player).events;
        EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(uint32_t(27), n->ID)), c.credited ? 1 : 0)
            << c.name;
    }
}

// An encounter NPC healed from below its end-of-fight share to at least it counts as defeated;
// one healed from above does not, and every hit of a living NPC counts for the quests.
TEST_F(NpcDeathLoot_f, AnEncounterNpcHealedToItsEndCountsAsDefeated) {
    SubsystemHosts<InstallCombat> combat;
    FakeEncounters encounters;
    ScopedHost<NpcEncounterCreditHost> encounterHost{encounters};
    FakeKillCredit quests;
    ScopedHost<NpcKillCreditHost> questHost{quests};
    const SharedPointer<Player_t> healer = Player(77, {11, 0, 10});
    Hostile(npc->ID, {}, 0.5);
    for (double from : {0.3, 0.6}) {
        {
            LOCK lock(npc->GetMutex());
            npc->TerrainInstanceID = 5;
            npc->Flags |= NPC_t::FlagBits::encounter;
            npc->spawn.EncounterIndex = 0;
            npc->HealthFraction = from;
        }
        HitNpc(healer, npc, -1e9);
    }
    EXPECT_EQ(encounters.counted, std::vector<uint64_t>{npc->ID}) << "only the heal that crossed 0.5";
    HitNpc(healer, npc, 10.0);
    EXPECT_EQ(quests.hits, std::vector<uint64_t>(3, npc->ID)) << "every hit of the living NPC, heals too";
    EXPECT_TRUE(encounters.died.empty());
}

// A rolled weapon carries the loot's level, rank and source: open-world loot ranks by the NPC's
// strength, an encounter's by its instance, whose difficulty picks the source; the loot of a named
// encounter is marked as such.
TEST_F(NpcDeathLoot_f, RolledWeaponsCarryTheRankAndSourceOfTheirNpc) {
    SubsystemHosts<InstallCombat> combat;
    FakeEncounters encounters;
    ScopedHost<NpcEncounterCreditHost> encounterHost{encounters};
    const SharedPointer<Player_t> player = Player(77, {11, 0, 10});
    using Death_t = NpcEncounterCreditHost::Death_t;
    struct Case {
        const char* name;
        uint64_t strength;
        bool member;
        std::optional<Death_t> answer;
        bool named;
        uint8_t rank;
        Loot::EItemSource source;
    };
    uint64_t id = 0x6300;
    for (const Case& c : std::initializer_list<Case>{
             {"plain", 0, false, std::nullopt, false, 0, Loot::EItemSource::OpenWorld},
             {"elite", 0x04, false, std::nullopt, false, 2, Loot::EItemSource::OpenWorld},
             {"boss", 0x08, false, std::nullopt, false, 4, Loot::EItemSource::OpenWorld},
             {"weak", 0x0C, false, std::nullopt, false, 0, Loot::EItemSource::OpenWorld},
             {"dungeon", 0x08, true, Death_t{true, "", 9, 3}, false, 3, Loot::EItemSource::Dungeon},
             {"hard, named", 0, true, Death_t{true, "Crypt:Warden", 10, 5}, true, 5, Loot::EItemSource::HardDungeon},
             {"instance gone", 0x04, true, std::nullopt, false, 0, Loot::EItemSource::Dungeon}}) {
        encounters.answer = c.answer;
        const SharedPointer<NPC_t> n = Hostile(++id, Tables({"Blades"}));
        {
            LOCK lock(n->GetMutex());
            n->Flags = (n->Flags & ~NPC_t::FlagBits::strengthMask) | c.strength;
            if (c.member) {
                n->TerrainInstanceID = 5;
                n->Flags |= NPC_t::FlagBits::encounter;
                n->spawn.EncounterIndex = 0;
            }
        }
        HitNpc(player, n, std::numeric_limits<double>::infinity());
        const CharacterBase& self = PlayerAsCharacter(*player);
        MULTILOCK both(PlayerAsPeer(*player).GetMutex(), n->GetMutex());
        const uint8_t level = std::min(self.GetOwnLevel(nullptr), n->GetOwnLevel(&self));
        auto personal = n->loot.PersonalLoot.find(77);
        ASSERT_NE(personal, n->loot.PersonalLoot.end()) << c.name;
        ASSERT_EQ(Ids(personal->second), std::vector<uint64_t>{kBlade}) << c.name;
        const uint16_t flags = personal->second[0].flags;
        EXPECT_EQ(flags, Loot::MakeItemFlags(c.named, level, c.rank, flags & 7, uint16_t(c.source)))
            << c.name << " flags " << flags;
    }
}

// The bonus tier of a rolled weapon comes from the loot's rank as well as the draw: an odd rank
// widens the first band from 0.1 to 0.6, so the same draw that gives a plain kill no tier gives
// an elite one tier 1, and a draw that gives tier 1 gives it to both.
TEST_F(NpcDeathLoot_f, TheBonusTierOfRolledLootFollowsItsRank) {
    const SharedPointer<Player_t> player = Player(77, {11, 0, 10});
    const LootList_t tables = Tables({"Blades"});
    auto tierOf = [&](uint64_t seed, uint8_t rank) {
        std::vector<InventoryItem_t> personal;
        std::vector<GroupLootItem_t> shared;
        XOrShift_RNG_64 rng(seed);
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        Loot::CreateLoot(tables, player, 10, rank, Loot::EItemSource::OpenWorld, "", nullptr, rng, personal, shared);
        EXPECT_EQ(Ids(personal), std::vector<uint64_t>{kBlade}) << seed;
        return personal.empty() ? -1 : int(personal[0].flags & 7);
    };
    int widened = 0;
    for (uint64_t seed = 1; seed <= 64; ++seed) {
        const int plain = tierOf(seed, 0), odd = tierOf(seed, 1);
        if (plain == 1) {
            EXPECT_EQ(odd, 1) << "seed " << seed << ": a draw below 0.1 is tier 1 either way";
        }
        if (plain == 0 && odd == 1)
            ++widened;
    }
    EXPECT_GT(widened, 0) << "draws between 0.19 and 0.6 give an odd rank tier 1";
}

// A corpse drops its AI definition's tables when the definition names any, else its species'.
TEST_F(NpcDeathLoot_f, TheAiDefinitionsTablesComeBeforeTheSpecies) {
    SubsystemHosts<InstallCombat> combat;
    data.Put("characters.xml", R"(<characters>
        <npc ID="5" Name="Boar" FileName="wolf.3dmodexp">
          <loot><lootTable ID="Bones"><amount Num="1" Probability="1"/></lootTable></loot></npc></characters>)");
    ASSERT_TRUE(Species::Initialize(deferred, data.Folder(), biomes, planets));
    const SharedPointer<Player_t> player = Player(77, {11, 0, 10});
    struct Case {
        const char* name;
        std::optional<LootList_t> aiLoot;
        std::vector<uint64_t> want;
    };
    uint64_t id = 0x6400;
    for (const Case& c : std::initializer_list<Case>{{"AI names tables", Tables({"Gems"}), {kGem}},
                                                     {"AI names none", LootList_t{}, {kBone}},
                                                     {"AI without loot", std::nullopt, {kBone}}}) {
        const SharedPointer<NPC_t> n = Hostile(++id, {});
        {
            LOCK lock(n->GetMutex());
            SharedPointer<AI_Base> ai(new AI_Base);
            ai->loot = c.aiLoot;
            n->AI = ai;
            n->SpeciesID.Set(5);
        }
        HitNpc(player, n, std::numeric_limits<double>::infinity());
        LOCK lock(n->GetMutex());
        auto personal = n->loot.PersonalLoot.find(77);
        EXPECT_EQ(personal == n->loot.PersonalLoot.end() ? std::vector<uint64_t>{} : Ids(personal->second), c.want)
            << c.name;
    }
}

// A party that fought the NPC shares what reaches its quality threshold: each member's rolls of
// such items go to the party's loot, listed unassigned in every member's window, the rest to the
// member's own loot.
TEST_F(NpcDeathLoot_f, APartysMembersShareTheLootThatReachesItsThreshold) {
    SubsystemHosts<InstallCombat> combat;
    const SharedPointer<Player_t> killer = Player(77, {11, 0, 10});
    const SharedPointer<Player_t> member = Player(79, {11, 0, 11});
    SharedPointer<Party> party(new Party(5));
    party->lootMethod = ELootMethod::Group;
    party->lootQuality = EItemQuality::Rare;
    for (const SharedPointer<Player_t>& p : {killer, member}) {
        party->members[PlayerAsPeer(*p).GetPlayerId()].player = p;
        LOCK lock(PlayerAsPeer(*p).GetMutex());
        SocialOf(*p).party = party;
    }
    Hostile(npc->ID, Tables({"Gems", "Bones"}));
    for (const SharedPointer<Player_t>& p : {killer, member})
        ShareNpcPhases(*p, *npc);
    const SharedPointer<CharacterBase> self(PlayerAsCharacter(killer)), other(PlayerAsCharacter(member)), target(npc);
    AbilityDamage_DamageDesc_t d;
    d.target = target;
    d.damageType = "Physical";
    d.amount = std::numeric_limits<double>::infinity();
    d.directHit = true;
    const std::vector descs{d};
    const std::vector<SharedPointer<CharacterBase>> around{other};
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.nearby = around;
    call.locked = around; // the member's lock is held with the killer's and the NPC's
    call.attacker = self;
    call.primaryTarget = target;
    call.terrain = terrain;
    call.time = TIME(5000);
    call.seed = 7;
    {
        std::vector<MutexBase*> locks{&self->GetMutex(), &other->GetMutex(), &target->GetMutex()};
        MULTILOCK all{std::span<MutexBase* const>(locks)};
        call.lock = &all;
        DamageCore::Apply(call);
    }
    {
        LOCK lock(npc->GetMutex());
        ASSERT_EQ(npc->loot.GroupLoot.count(5), 1u);
        std::vector<uint64_t> shared;
        for (const GroupLootItem_t& item : npc->loot.GroupLoot[5])
            shared.push_back(item.item.id);
        EXPECT_EQ(shared, (std::vector<uint64_t>{kGem, kGem})) << "one roll per member";
        for (uint64_t id : {77, 79}) {
            ASSERT_EQ(npc->loot.PersonalLoot.count(id), 1u) << id;
            EXPECT_EQ(Ids(npc->loot.PersonalLoot[id]), std::vector<uint64_t>{kBone}) << id;
        }
    }
    for (const SharedPointer<Player_t>& p : {killer, member}) {
        EXPECT_EQ(Heard(*p).events, (std::vector<std::pair<uint32_t, uint64_t>>{{27, npc->ID}}));
        NPC_t::GetLoot(p, npc->ID, 5, false);
        EXPECT_EQ(Heard(*p).lines, (std::vector<std::pair<uint64_t, uint32_t>>{
                                       {kBone, PlayerLoot::kOwn}, {kGem, PlayerLoot::kGroupOpen}, {kGem, PlayerLoot::kGroupOpen}}))
            << PlayerAsPeer(*p).GetPlayerId();
        PlayerLoot::ForgetLootWindow(*p);
        LOCK lock(PlayerAsPeer(*p).GetMutex());
        SocialOf(*p).party.Release();
    }
    party->members.clear();
}

} // namespace
