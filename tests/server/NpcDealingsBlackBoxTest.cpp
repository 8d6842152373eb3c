// Dealings with an NPC on the real server over TLS: trade, repair and training at the sample
// merchant (species 50, whose AI sells, repairs and teaches woodworking). The copy of the game
// data of each test puts it at the guard's marker of the station in the start sector; a new
// settler, on a server whose players start in the creative mode, beams into the station's hall
// beside it, talks to it (type 37, kind 0x43) and deals with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "items/InstanceData.h"
#include "items/InventoryItem.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/StoredRecords.h"
#include "tests/support/StationNpcs.h"

namespace npc_dealings_black_box {

using StationNpcs::ReadUntil;

/// The sample merchant and teacher (data/characters.xml, data/ai.xml).
constexpr uint64_t kMerchantSpecies = 50, kMerchantAi = 1;
/// Its vendor list: entry 0 is "Roasted tuber" for money.
constexpr uint16_t kTuberEntry = 0;
constexpr uint64_t kTuber = 200;
/// The settlers start with five tubers in slot 0 of bag 0 (data/player_start_items.xml), the
/// blade in the main hand and twenty planks in slot 1 of bag 0.
constexpr uint16_t kTuberSlot = 0, kStartTubers = 5;
constexpr uint64_t kBlade = 100;
constexpr uint8_t kEquipmentBag = 6;
constexpr uint16_t kMainHand = 4;
/// The bags of a vendor's list and of the buyback list.
constexpr uint8_t kVendorBag = 106, kBuybackBag = 8;
constexpr uint32_t kNotEnoughMoney = 450, kMoveRefused = 1101, kUpdateEnd = 1600;
constexpr uint32_t kRepairAllEvent = 600, kRepairVendorTypesEvent = 604;
/// Woodworking and its recipes: dowels (no teacher needed) and the frame the teacher sells.
constexpr uint64_t kWoodworking = 1, kDowels = 1, kFrame = 2;
constexpr uint8_t kStartConversation = 0x43, kEndConversation = 0x44;
/// A character event (type 43) naming an NPC the server does not describe to the player.
constexpr uint8_t kUnknownNpcEvent = 21;
constexpr double kLandingDistance = 4.0;

/// An item packet (type 20) and the stack's instance data.
struct Shown_t : tools::ItemPacket_t {
    std::vector<uint8_t> data;
};

/// What the server answered a request with: the new balances (type 75), the error codes
/// (type 13) and the item packets (type 20) by bag and slot.
struct Answer_t {
    std::vector<uint64_t> balances;
    std::vector<uint32_t> errors;
    std::map<std::pair<uint8_t, uint16_t>, Shown_t> items;
    /// Takes `packet` in; true once it ends a move's answer (the update's end or the refusal).
    bool Take(const ReceivedPacket_t& packet) {
        if (packet.type == 75 && packet.payload.size() >= 8)
            balances.push_back(U64At(packet.payload, 0));
        if (packet.type == 20)
            if (const std::optional<tools::ItemPacket_t> item = tools::DecodeItemPacket(packet.payload)) {
                const auto data = packet.payload.begin() + 16;
                items[{item->bag, item->slot}] = {*item, {data, data + std::ptrdiff_t(U64At(packet.payload, 8))}};
            }
        if (const std::optional<uint32_t> code = ErrorCodeOf(packet)) {
            errors.push_back(*code);
            return *code == kUpdateEnd || *code == kMoveRefused;
        }
        return false;
    }
};

class NpcDealingsBlackBox : public RunningServerTest {
protected:
    NpcDealingsBlackBox() : RunningServerTest("tessaroth-npc-dealings-") {}

    /// The merchant stands at the station's marker; each tuber fetches `tuberPrice`.
    void PrepareData(uint64_t tuberPrice) {
        ASSERT_TRUE(StationNpcs::PutNpcAtStation(dir / "data", kMerchantSpecies, kMerchantAi,
                                                 StationNpcs::kSettlerFaction));
        ASSERT_TRUE(StationNpcs::ReplaceIn(dir / "data" / "items.xml", R"(ID="200" Type="food" Quality="common" SellPrice="2")",
                                           R"(ID="200" Type="food" Quality="common" SellPrice=")" +
                                               std::to_string(tuberPrice) + "\""));
    }
    void Launch() {
        Start({"--seed", std::to_string(StationVisit::kStationSeed), "--gamemode", "2"});
    }
    /// Logs `account` in and makes two characters: the second, whose id is returned, deals with
    /// the NPC. (The first takes id 1, which the station's NPC has as well.)
    uint64_t CreateDealer(TestClient& client, const std::string& account) {
        if (LogInAndCreate(client, account, account + "Alt") == 0)
            return ADD_FAILURE() << "no first character", 0;
        ReceivedPacket_t created;
        if (!client.SendPacket(18, CreateCharacter(account, kSampleSpecies)) ||
            client.ReceiveType(17, created, kServerWaitMs) != EReceive::Packet || created.payload.size() < 8)
            return ADD_FAILURE() << "no second character", 0;
        return U64At(created.payload, 0);
    }
    /// Beams `player` beside the merchant and starts a conversation with it; the merchant's id.
    std::optional<uint64_t> VisitAndTalk(TestClient& client, uint64_t player) {
        std::string why;
        const std::optional<StationNpcs::Visit_t> visit = StationNpcs::VisitStationNpc(
            client, player, kMerchantSpecies, dir / "data", StationVisit::kStationSeed, kLandingDistance, why, kServerWaitMs);
        if (!visit)
            return ADD_FAILURE() << why, std::nullopt;
        const uint64_t npc = visit->npc.characterId;
        if (!client.SendPacket(37, Wire().U64(npc).U8(kStartConversation).U64(0).U64(0).U16(0).bytes))
            return ADD_FAILURE() << "no conversation sent", std::nullopt;
        return npc;
    }
    /// Type 32: `count` from (sourceBag, sourceSlot) to (targetBag, targetSlot); the answer up to
    /// its end.
    static Answer_t Move(TestClient& client, uint8_t sourceBag, uint16_t sourceSlot, uint8_t targetBag,
                         uint16_t targetSlot, uint16_t count) {
        Answer_t answer;
        EXPECT_TRUE(client.SendPacket(
            32, Wire().U16(sourceSlot).U8(sourceBag).U16(targetSlot).U8(targetBag).U16(count).U64(0).U8(0).U16(0).bytes));
        EXPECT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) { return answer.Take(p); }))
            << "the move was not answered";
        return answer;
    }
    /// Sends `type` with `payload` and collects the answer up to the inventory update's end.
    static Answer_t UntilUpdateEnd(TestClient& client, int32_t type, const std::vector<uint8_t>& payload) {
        Answer_t answer;
        EXPECT_TRUE(client.SendPacket(type, payload));
        EXPECT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) {
            return answer.Take(p) && answer.errors.back() == kUpdateEnd;
        })) << "no inventory update answered request type " << type;
        return answer;
    }

    /// Sends `type` with `payload` and collects the answer up to its first new balance: all a
    /// vendor's repair answers when nothing was repaired (an update of no slots sends nothing).
    static Answer_t UntilBalance(TestClient& client, int32_t type, const std::vector<uint8_t>& payload) {
        Answer_t answer;
        EXPECT_TRUE(client.SendPacket(type, payload));
        EXPECT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) {
            answer.Take(p);
            return !answer.balances.empty();
        })) << "no balance answered request type " << type;
        return answer;
    }

    // Leaves the blade of character `id` one unit of durability, in the stopped server's store.
    void WearTheBladeDown(uint64_t id) { StoredRecords::SetItemDurability(dir, id, kEquipmentBag, kMainHand, kBlade, 1); }
    /// A settler with a worn blade and no money, beside the merchant and talking to it; the
    /// merchant's repair types are `repairs` (XML) when given.
    struct Dealer_t {
        uint64_t player = 0, npc = 0, money = 0;
    };
    std::optional<Dealer_t> WornDealer(TestClient& client, const std::string& account, const char* repairs) {
        PrepareData(400);
        if (repairs) {
            EXPECT_TRUE(StationNpcs::ReplaceIn(dir / "data" / "ai.xml",
                                               "<repairs Type=\"Metal\"/>\n    <repairs Type=\"Wood\"/>", repairs));
        }
        Launch();
        Dealer_t dealer;
        {
            TestClient first;
            if (!first.Connect(port))
                return ADD_FAILURE() << "no connection", std::nullopt;
            dealer.player = CreateDealer(first, account);
        }
        if (dealer.player == 0 || ::testing::Test::HasFatalFailure())
            return std::nullopt;
        Stop();
        WearTheBladeDown(dealer.player);
        Launch();
        if (::testing::Test::HasFatalFailure() || !client.Connect(port))
            return ADD_FAILURE() << "no restart or connection", std::nullopt;
        LogIn(client, account);
        const std::optional<uint64_t> npc = VisitAndTalk(client, dealer.player);
        if (!npc)
            return std::nullopt;
        dealer.npc = *npc;
        return dealer;
    }
    /// Sells the dealer's five tubers; what the sale answered.
    static Answer_t SellTheTubers(TestClient& client, Dealer_t& dealer) {
        const Answer_t sold = Move(client, 0, kTuberSlot, kVendorBag, 0, kStartTubers);
        EXPECT_EQ(sold.balances, std::vector<uint64_t>{2000}) << "the tubers were sold";
        dealer.money = sold.balances.empty() ? 0 : sold.balances.back();
        return sold;
    }
    static uint64_t DurabilityIn(const Shown_t& item) {
        const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(item.data);
        const auto found = InstanceData::RecordsOf<InventoryItemDurability>(records);
        return found.empty() ? 0 : found.back()->durability;
    }
    /// The blade's value: what selling it to the merchant brings in.
    static uint64_t SellTheBlade(TestClient& client, uint64_t before) {
        const Answer_t sold = Move(client, kEquipmentBag, kMainHand, kVendorBag, 0, 1);
        EXPECT_EQ(sold.balances.size(), 1u) << "the blade was sold";
        return sold.balances.empty() ? 0 : sold.balances.back() - before;
    }
};

// The merchant described (type 35): its id, species and AI, whole health, on the station's
// terrain; an id no NPC of the player's terrain has is answered as unknown.
TEST_F(NpcDealingsBlackBox, TheMerchantIsDescribedAndAnUnknownIdIsNot) {
    ASSERT_NO_FATAL_FAILURE(PrepareData(2));
    ASSERT_NO_FATAL_FAILURE(Launch());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t player = CreateDealer(client, "Asker");
    ASSERT_NE(player, 0u);
    std::string why;
    const std::optional<StationNpcs::Visit_t> visit = StationNpcs::VisitStationNpc(
        client, player, kMerchantSpecies, dir / "data", StationVisit::kStationSeed, kLandingDistance, why, kServerWaitMs);
    ASSERT_TRUE(visit) << why;
    const uint64_t npc = visit->npc.characterId;

    ASSERT_TRUE(client.SendPacket(35, Wire().U64(npc).bytes));
    ReceivedPacket_t info;
    ASSERT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) {
        return p.type == 35 && p.payload.size() >= 87 && U64At(p.payload, 32) == npc ? (info = p, true) : false;
    })) << "no description of the merchant";
    // The location key of the NPC's terrain (sector, object index), its id, health fraction,
    // ..., species and AI.
    const std::vector<uint8_t>& p = info.payload;
    EXPECT_EQ(U64At(p, 24), visit->at.object) << "on the station";
    EXPECT_EQ(std::bit_cast<double>(U64At(p, 40)), 1.0);
    EXPECT_EQ(U64At(p, 71), kMerchantSpecies);
    EXPECT_EQ(U64At(p, 79), kMerchantAi);

    const uint64_t nobody = npc + 1000;
    ASSERT_TRUE(client.SendPacket(35, Wire().U64(nobody).bytes));
    EXPECT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& e) {
        return e.type == 43 && e.payload.size() >= 9 && e.payload[0] == kUnknownNpcEvent && U64At(e.payload, 1) == nobody;
    })) << "the unknown id is answered as unknown";
}

// Trade with the merchant: with no money a purchase is refused (450, then the move's refusal
// 1101); the sold tubers bring their value and head the buyback list (bag 8), whence they are
// bought back at what they fetched; a purchase from the vendor's list costs twice the value; the
// conversation's end ends the trade.
TEST_F(NpcDealingsBlackBox, BuySellAndBuyBackAtTheMerchant) {
    ASSERT_NO_FATAL_FAILURE(PrepareData(2));
    ASSERT_NO_FATAL_FAILURE(Launch());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t player = CreateDealer(client, "Trader");
    ASSERT_NE(player, 0u);
    const std::optional<uint64_t> npc = VisitAndTalk(client, player);
    ASSERT_TRUE(npc);

    Answer_t a = Move(client, kVendorBag, kTuberEntry, 0, 0, 1);
    EXPECT_EQ(a.errors, (std::vector<uint32_t>{kNotEnoughMoney, kMoveRefused})) << "4 wanted, none held";
    EXPECT_TRUE(a.balances.empty());

    a = Move(client, 0, kTuberSlot, kVendorBag, 0, kStartTubers);
    EXPECT_EQ(a.errors, std::vector<uint32_t>{kUpdateEnd});
    EXPECT_EQ(a.balances, std::vector<uint64_t>{10}) << "five tubers of value 2";
    ASSERT_TRUE(a.items.count({0, kTuberSlot}));
    EXPECT_EQ(a.items.at({0, kTuberSlot}).count, 0) << "the slot was emptied";
    ASSERT_TRUE(a.items.count({kBuybackBag, 0})) << "the sale heads the buyback list";
    EXPECT_EQ(a.items.at({kBuybackBag, 0}).id, kTuber);
    EXPECT_EQ(a.items.at({kBuybackBag, 0}).count, kStartTubers);

    a = Move(client, kBuybackBag, 0, 0, kTuberSlot, 0xFFFF);
    EXPECT_EQ(a.balances, std::vector<uint64_t>{0}) << "bought back for what they fetched";
    ASSERT_TRUE(a.items.count({kBuybackBag, 0}));
    EXPECT_EQ(a.items.at({kBuybackBag, 0}).count, 0) << "the list closed up";
    std::optional<std::pair<uint8_t, uint16_t>> back;
    for (const auto& [at, item] : a.items)
        if (at.first < kBuybackBag && item.id == kTuber && item.count == kStartTubers)
            back = at;
    ASSERT_TRUE(back) << "the tubers are in the bags again";

    // Four sold (8), then two bought from the list at twice their value (8).
    a = Move(client, back->first, back->second, kVendorBag, 0, 4);
    EXPECT_EQ(a.balances, std::vector<uint64_t>{8});
    a = Move(client, kVendorBag, kTuberEntry, 0, 0, 2);
    EXPECT_EQ(a.errors, std::vector<uint32_t>{kUpdateEnd});
    EXPECT_EQ(a.balances, std::vector<uint64_t>{0});
    uint16_t tubers = 0;
    for (const auto& [at, item] : a.items)
        if (at.first < kBuybackBag && item.id == kTuber)
            tubers = std::max(tubers, item.count);
    EXPECT_EQ(tubers, 3) << "the two bought join the one kept";

    // Once the conversation ended (kind 0x44) the merchant sells nothing: the refusal names no
    // price.
    ASSERT_TRUE(client.SendPacket(37, Wire().U64(*npc).U8(kEndConversation).U64(0).U64(0).U16(0).bytes));
    a = Move(client, kVendorBag, kTuberEntry, 0, 0, 1);
    EXPECT_EQ(a.errors, std::vector<uint32_t>{kMoveRefused});
}

// A repair of one position at the merchant (type 93): refused silently without money; then the
// worn blade is made whole for three times its value, prorated by the durability it lacked (the
// merchant repairs its types); a repair of everything (event 600) with nothing worn costs
// nothing.
TEST_F(NpcDealingsBlackBox, TheMerchantRepairsTheWornBladeForItsPrice) {
    TestClient client;
    std::optional<Dealer_t> dealer = WornDealer(client, "Smith", nullptr);
    ASSERT_TRUE(dealer);
    // Without money the repair changes nothing and sends nothing: the sale's answer comes next.
    ASSERT_TRUE(client.SendPacket(93, Wire().U16(kMainHand).U8(kEquipmentBag).bytes));
    const Answer_t sold = SellTheTubers(client, *dealer);
    EXPECT_FALSE(sold.items.count({kEquipmentBag, kMainHand})) << "no repair without money";
    ASSERT_EQ(dealer->money, 2000u);

    Answer_t a = UntilUpdateEnd(client, 93, Wire().U16(kMainHand).U8(kEquipmentBag).bytes);
    ASSERT_EQ(a.balances.size(), 1u) << "the repair was paid";
    ASSERT_TRUE(a.items.count({kEquipmentBag, kMainHand}));
    EXPECT_EQ(DurabilityIn(a.items.at({kEquipmentBag, kMainHand})), 5000u) << "the blade is whole again";
    const uint64_t paid = dealer->money - a.balances[0];

    // The balance alone answers: a repair's update would come before the sale's answer.
    a = UntilBalance(client, 25, Wire().U32(kRepairAllEvent).bytes);
    EXPECT_EQ(a.balances, std::vector<uint64_t>{dealer->money - paid}) << "nothing worn, nothing paid";

    const uint64_t value = SellTheBlade(client, dealer->money - paid);
    ASSERT_GT(value, 0u);
    EXPECT_EQ(paid, uint64_t(std::ceil(4999.0 / 5000.0 * double(value) * 3.0)));
}

// At a merchant that repairs none of the blade's types, a repair of its own types (event 604)
// leaves the blade worn and charges nothing; a repair of everything (event 600) mends it for
// five times its value, prorated.
TEST_F(NpcDealingsBlackBox, ARepairOfTheVendorsTypesOnlyLeavesOtherTypesWorn) {
    TestClient client;
    std::optional<Dealer_t> dealer = WornDealer(client, "Mason", "<repairs Type=\"Stone\"/>");
    ASSERT_TRUE(dealer);
    SellTheTubers(client, *dealer);
    ASSERT_EQ(dealer->money, 2000u);

    Answer_t a = UntilBalance(client, 25, Wire().U32(kRepairVendorTypesEvent).bytes);
    EXPECT_EQ(a.balances, std::vector<uint64_t>{dealer->money}) << "nothing of the vendor's types to repair";

    // Had the blade been repaired, its update would end this answer before the new balance.
    a = UntilUpdateEnd(client, 25, Wire().U32(kRepairAllEvent).bytes);
    ASSERT_EQ(a.balances.size(), 1u) << "the blade stayed worn until now";
    ASSERT_TRUE(a.items.count({kEquipmentBag, kMainHand}));
    EXPECT_EQ(DurabilityIn(a.items.at({kEquipmentBag, kMainHand})), 5000u);
    const uint64_t paid = dealer->money - a.balances[0];

    const uint64_t value = SellTheBlade(client, a.balances[0]);
    ASSERT_GT(value, 0u);
    EXPECT_EQ(paid, uint64_t(std::ceil(4999.0 / 5000.0 * double(value) * 5.0)));
}

// Training at the teacher: a woodworker of skill 80 (one dowel crafted, the copy of the data
// making a dowel worth 80 skill) learns the profession's next rank (type 88) for 1,586, the
// frame recipe that needs skill 50 (type 90) for 91, and gives the rank up again (type 89).
TEST_F(NpcDealingsBlackBox, TheTeacherTeachesARankAndARecipe) {
    ASSERT_NO_FATAL_FAILURE(PrepareData(400));
    ASSERT_TRUE(StationNpcs::ReplaceIn(dir / "data" / "professions.xml", R"(SkillUpAtXPLevel0="5")",
                                       R"(SkillUpAtXPLevel0="80")"));
    ASSERT_NO_FATAL_FAILURE(Launch());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t player = CreateDealer(client, "Pupil");
    ASSERT_NE(player, 0u);
    ASSERT_TRUE(VisitAndTalk(client, player));

    // Type 61: character, profession, skill, rank word.
    const auto skillOf = [&](const ReceivedPacket_t& p, uint16_t& skill, uint8_t& rank) {
        if (p.type != 61 || p.payload.size() < 20 || U64At(p.payload, 0) != player || U64At(p.payload, 8) != kWoodworking)
            return false;
        skill = uint16_t(p.payload[16] << 8 | p.payload[17]);
        rank = p.payload[19];
        return true;
    };
    uint16_t skill = 0;
    uint8_t rank = 0xFF;
    // Type 44: one dowel from any slot.
    ASSERT_TRUE(client.SendPacket(44, Wire().U64(kDowels).U32(1).U8(0).bytes));
    ASSERT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) { return skillOf(p, skill, rank); }));
    ASSERT_EQ(skill, 80);
    EXPECT_EQ(rank, 0);
    EXPECT_TRUE(ReadUntil(client, kServerWaitMs, [](const ReceivedPacket_t& p) { return ErrorCodeOf(p) == kUpdateEnd; }))
        << "the dowel's update";
    const Answer_t sold = Move(client, 0, kTuberSlot, kVendorBag, 0, kStartTubers);
    ASSERT_EQ(sold.balances, std::vector<uint64_t>{2000});

    std::vector<uint64_t> balances;
    ASSERT_TRUE(client.SendPacket(88, Wire().U64(kWoodworking).bytes));
    ASSERT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) {
        if (p.type == 75 && p.payload.size() >= 8)
            balances.push_back(U64At(p.payload, 0));
        return skillOf(p, skill, rank);
    })) << "the rank was not taught";
    EXPECT_EQ(balances, std::vector<uint64_t>{2000 - 1586});
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(skill, 80);

    balances.clear();
    ASSERT_TRUE(client.SendPacket(90, Wire().U64(kFrame).bytes));
    // Type 62: the character, then the recipe learned.
    ASSERT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) {
        if (p.type == 75 && p.payload.size() >= 8)
            balances.push_back(U64At(p.payload, 0));
        return p.type == 62 && p.payload.size() >= 16 && U64At(p.payload, 0) == player && U64At(p.payload, 8) == kFrame;
    })) << "the frame was not taught";
    EXPECT_EQ(balances, std::vector<uint64_t>{2000 - 1586 - 91});

    ASSERT_TRUE(client.SendPacket(89, Wire().U64(kWoodworking).bytes));
    ASSERT_TRUE(ReadUntil(client, kServerWaitMs, [&](const ReceivedPacket_t& p) { return skillOf(p, skill, rank); }));
    EXPECT_EQ(rank, 0) << "the rank given up";
    EXPECT_EQ(skill, 80) << "within the cap of rank 0";
}

} // namespace npc_dealings_black_box
