// The use-ability, crafting, weapon-ability and talent-point requests (types 36, 44, 69, 83):
// what each field of the wire form reaches.
#include <gtest/gtest.h>

#include <optional>

#include "core/Host.h"
#include "handlers/AbilityRequests.h"
#include "items/Item.h"
#include "items/LoaderInternal.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "rules/Ability.h"
#include "rules/Talent.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/NpcCauserHost.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerCrafting.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each pair is a value and its width in bytes, so {{1, 8}, {6, 8}, {0, 1}} makes a payload of 17
// bytes. The order of the pairs is the order of the fields on the wire.
Bytes WireOf(std::initializer_list<std::pair<uint64_t, int>> values) {
    Wire wire;
    for (const auto& [value, width] : values)
        wire.U(value, width);
    return wire.bytes;
}

// One object answers for three hosts and keeps what the handlers asked of them. FindNpc notes the
// id and finds nobody, so a request that selects an NPC still ends without a target.
struct Fakes final : NpcCauserHost, PlayerShipAbilityHost, CraftingHost {
    std::vector<uint64_t> npcLookups;
    SharedPointer<Entity> FindNpc(uint64_t id) override {
        npcLookups.push_back(id);
        return {};
    }
    // Stays empty until a ship ability arrives, so a comparison with it also proves that the call
    // was made.
    std::optional<std::array<uint64_t, 4>> shipUse; // ability, target, cast id, value
    void TargetOfAbility(const SharedPointer<Player_t>&, uint64_t abilityId, uint64_t targetId, uint32_t castId,
                         uint8_t value) override {
        shipUse = {abilityId, targetId, castId, value};
    }
    // Crafting: the recipe 9 exists; what the material check was asked, and its answer.
    bool materials = false;
    // Empty means the material check was not reached. A test resets it between requests, or it
    // would see the arguments of the one before.
    std::optional<std::pair<bool, CraftingMaterialSlots>> asked;
    // The recipe is filled in for an unknown id too; the return value alone tells whether it
    // exists.
    bool FindRecipe(uint64_t recipeId, CraftingRecipe_t& recipe) override {
        recipe = {recipeId, 1, 0, false, 500};
        return recipeId == 9;
    }
    // Agrees everywhere, so a kStationMissing answer does not come from this host but from the
    // player having no terrain.
    bool CanCraftRecipeAt(const SharedPointer<Terrain>&, const VECTOR3<double>&, uint64_t,
                          const CraftingRecipe_t&) override {
        return true;
    }
    // The arguments are noted before the answer is given, so a request refused for its materials
    // still shows what it passed.
    bool HasEnoughCraftingMaterial(Player_t&, const CraftingRecipe_t&, bool flag,
                                   const CraftingMaterialSlots& slots) override {
        asked = std::make_pair(flag, slots);
        return materials;
    }
    bool Craft(const SharedPointer<Player_t>&, const CraftingRecipe_t&, bool, const CraftingMaterialSlots&) override {
        return false;
    }
};

// Loads small rule files, puts two players in the world and installs the fakes as hosts. Receive
// then takes a payload through header, packet and DoJob as if `player` had sent it, and ErrorCode
// reads the answer from that player's send queue.
class AbilityRequests : public ::testing::Test {
protected:
    AbilityRequests() {
        RegisterAbilityRequestHandlers();
        // The ids matter to the requests below, the names to the items: the ring in the
        // weapon-ability test grants "Touch", which is ability 1, while nothing grants "Spark".
        folder.Put("abilities.xml", R"(<abilities>
            <ability ID="1" Name="Touch"><target Type="Friendly"/></ability>
            <ability ID="2" Name="Spark"><target Type="Hostile"/></ability>
          </abilities>)");
        folder.Put("talents.xml", R"(<talents><talent ID="7" Name="Grit" NumRanks="3"/></talents>)");
        // The only weapon type, so 0 is the one valid type index in a talent-point request. It
        // refers to the talent by its name and is loaded after the talents.
        folder.Put("weapontypes.xml", R"(<WeaponTypes>
            <weaponType Name="Blade" MainStat="Strength" Hand="OneHanded"><talent Name="Grit"/></weaponType>
          </WeaponTypes>)");
        // The rule tables are static and outlive a test, so whatever is left in them goes before
        // the new files are read.
        AbilityLoader::ClearAll();
        EXPECT_TRUE(Talent::Initialize(folder.Dir().string() + "/"));
        EXPECT_TRUE(AbilityLoader::Initialize(folder.Dir().string() + "/"));
        ItemWeapon::LoadWeaponTypes(folder.Dir().string() + "/");
        for (const auto& p : {player, other}) {
            p->loginState = ELoginState::InWorld;
            LOCK lock(p->GetMutex());
            p->experienceRecord->level = 1;
            p->vitals->maxHealth = p->vitals->health = 100;
        }
        player->characterId = 5;
        other->characterId = 6;
        // Only `other` is entered among the online players; requests reach it as target id 6.
        OnlinePlayers::AddOnlinePlayer(other);
    }
    // Takes back what the constructor put into process-wide state, so the next test starts with
    // empty tables and without a stale player 6.
    ~AbilityRequests() override {
        OnlinePlayers::RemoveOnlinePlayer(*other);
        for (const auto& p : {player, other})
            ClearSendQueues(*p);
        ItemLoader::ResetEquipmentTypes();
        Talent::ClearAll();
        AbilityLoader::ClearAll();
    }
    // A failed FillReceived returns from this function before DoJob, but the calling test goes on.
    // The packet id matters for abilities, where it comes back as the cast id.
    template <class P> void Receive(int32_t type, const Bytes& payload, int32_t packetId = 40) {
        // The header as it arrives: its payload length is read from the wire.
        NetworkHeader_t sent(type, packetId, -1, NetworkHeader_t::kNoPlayerId, nullptr, 0);
        // The length has to be set before Serialize, which writes it into the header bytes that
        // are read back below.
        sent.SetPayloadLengthOnce(payload.size());
        sent.Serialize(true, nullptr);
        NetworkHeader_t header;
        header.wire = sent.wire;
        header.Deserialize();
        SharedPointer<NetworkPacket> packet(new P(SharedPointer<NetworkPeer>(player), header));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        packet->self = packet;
        packet->DoJob();
    }
    // Gives the last error code in the queue, or nothing if there was none. The packets are taken
    // out, so a later call sees only what newer requests caused.
    std::optional<uint32_t> ErrorCode(int queue) {
        std::optional<uint32_t> code;
        const auto sent = InventoryTest::TakeSent(*player);
        for (const auto& packet : sent[queue])
            if (auto* error = dynamic_cast<NetworkPacketErrorCode*>(packet.get()))
                code = error->errorCode;
        return code;
    }

    TempFolder folder{"tessaroth-ability-requests-"};
    SharedPointer<Player_t> player{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};
    SharedPointer<Player_t> other{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};
    // Declared before the three ScopedHosts that refer to it, so it is destroyed after them.
    Fakes fakes;
    ScopedHost<NpcCauserHost> npcHost{fakes};
    ScopedHost<PlayerShipAbilityHost> shipHost{fakes};
    ScopedHost<CraftingHost> craftingHost{fakes};
};

TEST_F(AbilityRequests, TheTargetSelectorPicksTheLookup) {
    // The friendly ability at the other player: found as a player (0), so the next check speaks
    // (the ability is not known: 704); as an NPC (1) or without target (3) there is none (700).
    struct Case {
        uint8_t flags;
        uint32_t code;
        size_t npcLookups;
    };
    // The low two bits of the flags are the selector and the bits above them are a separate value:
    // 0x04 has selector 0 and therefore behaves like flags 0.
    for (const Case& c : {Case{0, 704, 0}, Case{1, 700, 1}, Case{3, 700, 0}, Case{0x04, 704, 0}}) {
        fakes.npcLookups.clear();
        Receive<NetworkPacketUseAbility>(36, WireOf({{1, 8}, {6, 8}, {c.flags, 1}}));
        EXPECT_EQ(ErrorCode(3), c.code) << int(c.flags);
        EXPECT_EQ(fakes.npcLookups.size(), c.npcLookups) << int(c.flags);
    }
    // Flags 6 split into selector 2, the ship, and the value 6 >> 2 = 1. The packet id 41 arrives
    // as the cast id.
    Receive<NetworkPacketUseAbility>(36, WireOf({{2, 8}, {6, 8}, {0x06, 1}}), 41);
    EXPECT_EQ(fakes.shipUse, (std::array<uint64_t, 4>{2, 6, 41, 1})) << "flags 6: a ship ability, value 1";
}

TEST_F(AbilityRequests, CraftingPassesTheInvertedFlagAndTheSlotsInWireOrder) {
    // Header: recipe, repeat count, flags; elements: bag and slot.
    Receive<NetworkPacketStartCrafting>(44, WireOf({{9, 8}, {0, 4}, {1, 1}, {0x0203, 2}, {0x0001, 2}, {7, 1}}));
    ASSERT_TRUE(fakes.asked);
    EXPECT_FALSE(fakes.asked->first) << "flags bit 0 set: the flag is false";
    // The high byte of an element is the bag and the low byte the slot: 0x0203 is bag 2, slot 3,
    // and 0x0001 is bag 0, slot 1.
    EXPECT_EQ(fakes.asked->second, (CraftingMaterialSlots{{2, 3}, {0, 1}})) << "a trailing byte is ignored";
    EXPECT_EQ(ErrorCode(2), PlayerCrafting::kMaterialsMissing);

    fakes.asked.reset();
    fakes.materials = true;
    // Flags 0 turn into true, and without elements the slot list is empty. With the materials
    // granted the request gets as far as the station check, which shows that the materials are
    // looked at first.
    Receive<NetworkPacketStartCrafting>(44, WireOf({{9, 8}, {3, 4}, {0, 1}}));
    ASSERT_TRUE(fakes.asked);
    EXPECT_TRUE(fakes.asked->first);
    EXPECT_TRUE(fakes.asked->second.empty());
    EXPECT_EQ(ErrorCode(2), PlayerCrafting::kStationMissing) << "the player stands on no terrain";

    fakes.asked.reset();
    Receive<NetworkPacketStartCrafting>(44, WireOf({{8, 8}, {3, 4}, {0, 1}}));
    EXPECT_FALSE(fakes.asked) << "an unknown recipe stops before anything is checked";
    EXPECT_FALSE(ErrorCode(2));
    LOCK lock(player->GetMutex());
    EXPECT_TRUE(player->professionState->professions.empty()) << "the skill check gave the player no profession";
}

TEST_F(AbilityRequests, WeaponAbilitiesBindOnlyKnownAbilitiesToTheTenSlots) {
    {
        LOCK lock(player->GetMutex());
        player->abilityState->currentWeaponBar = std::make_pair(std::string("Blade"), std::string());
        player->progress.weaponAbilities[{"Blade", ""}].slots[4] = {2, 0};
        // Static because the ring keeps only a pointer to it, and the ring's definition outlives
        // this block.
        static const ItemArmor::ArmorType_t jewelry{"Jewelry", "Strength", 1.0, {}, true, true};
        // Wearing this ring is what makes ability 1 known to the player. Ability 2 stays unknown
        // although it already sits in slot 4 of the bar.
        auto* ring = new ItemArmor;
        ring->armorType = &jewelry;
        ring->slot = ItemArmor::SlotFinger;
        ring->abilities = {"Touch"};
        player->InitializeInventory(true);
        player->inventory->bags[PlayerInventory_t::kEquipmentBag].slots[0] =
            InventoryTest::Stack(InventoryTest::Define(901, ring), 1);
    }
    // Elements of 10 bytes: slot, ability id, flag. Ability 0 empties a slot, so the entry put
    // into slot 4 above has to go.
    Receive<NetworkPacketWeaponAbilities>(69, WireOf({{0, 1}, {1, 8}, {1, 1},     // bound, flag set
                                                                    {10, 1}, {1, 8}, {0, 1},    // slot 10: dropped
                                                                    {5, 1}, {2, 8}, {0, 1},     // not known: dropped
                                                                    {4, 1}, {0, 8}, {0, 1}}));  // cleared
    LOCK lock(player->GetMutex());
    const auto& slots = player->progress.weaponAbilities[{"Blade", ""}].slots;
    // Slot 0 alone is left: 10 lies past the last slot, 9, the ability for slot 5 was not known,
    // and slot 4 was erased rather than kept with ability 0.
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots.at(0).first, 1u);
    EXPECT_EQ(slots.at(0).second, 1u);
}

TEST_F(AbilityRequests, TalentPointsKeepTheFirstOfATalentAndNeedAKnownWeaponType) {
    {
        LOCK lock(player->GetMutex());
        player->abilityState->weaponLevels["Blade"] = 12;
    }
    // Returns a copy made under the lock, so no lock is held while the next request is handled. A
    // weapon type without points yields an empty map.
    auto ranks = [&] {
        LOCK lock(player->GetMutex());
        return player->abilityState->talentPoints["Blade"];
    };
    Receive<NetworkPacketTalentPoints>(83, WireOf({{1, 8}, {5, 8}, {7, 8}, {1, 1}}));
    EXPECT_TRUE(ranks().empty()) << "index 1 equals the number of weapon types";
    // Talent 7 comes with 2 and then with 3. Both lie within its three ranks, so the 2 that
    // remains shows that the first one counts, not that the second was too high.
    Receive<NetworkPacketTalentPoints>(83, WireOf({{0, 8}, {5, 8}, {7, 8}, {2, 1}, {7, 8}, {3, 1}}));
    EXPECT_EQ(ranks(), (std::map<uint64_t, uint8_t>{{7, 2}})) << "the first value of a talent sent twice";
    // A list without elements would take Grit from 2 back to 0; the refusal leaves the stored
    // points untouched.
    Receive<NetworkPacketTalentPoints>(83, WireOf({{0, 8}, {5, 8}}));
    EXPECT_EQ(ranks(), (std::map<uint64_t, uint8_t>{{7, 2}})) << "lowering away from the own ship is refused";
}

} // namespace
