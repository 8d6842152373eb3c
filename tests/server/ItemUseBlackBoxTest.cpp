// Item use and experience on the real server over TLS: a new settler eats the sample flatbread
// and sees the channel bar and the restoring ticks, an administrator's /addxp raises it to level
// 5, where the sample primer teaches it its species' ability; after a restart the level stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace item_use_black_box {
namespace {

// The sample items the settlers start with in bag 0 (data/player_start_items.xml).
constexpr uint64_t kFlatbread = 600;
constexpr uint16_t kFlatbreadSlot = 2;
constexpr uint16_t kPrimerSlot = 3;
constexpr uint64_t kStoneSkin = 8; // taught by the primer from level 5 of the settlers
// 10000 + 11000 + 12100 + 13310 leave levels 1 to 4.
constexpr uint32_t kToLevelFive = 46410;
// A character-list element: id, name (22 units), a value, the appearance (32 units), the
// species, then the level.
constexpr size_t kLevelInSelection = 8 + 44 + 8 + 64 + 8;

class ItemUseBlackBox : public RunningServerTest {
protected:
    ItemUseBlackBox() : RunningServerTest("tessaroth-item-use-") {}

    // As Start, with "Boss" among the administrators.
    void StartWithAdministrator() {
        ASSERT_NE(port, 0) << "no free port";
        server = std::make_unique<ServerProcess>(dir);
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification", "--admin",
                       "Boss"});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }
    static std::vector<uint8_t> UseSlot(uint16_t slot, uint8_t bag = 0) { return Wire().U16(slot).U8(bag).bytes; }

    // An item record (type 20) ends with the count, the slot (two bytes each) and the bag.
    struct ItemRecord_t {
        uint64_t item = 0;
        uint16_t count = 0, slot = 0;
        uint8_t bag = 0;
    };
    // The next item record; an empty one, and a failure naming the packets that came instead,
    // when the wait passes first.
    static ItemRecord_t ReceiveItemRecord(TestClient& client) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kServerWaitMs);
        ClientRequests::PacketsSeen instead;
        ReceivedPacket_t packet;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            const EReceive got = client.Receive(packet, int(std::max<int64_t>(left, 0)));
            if (got == EReceive::Packet && packet.type == 20 && packet.payload.size() >= 13)
                break;
            if (got != EReceive::Packet) {
                ADD_FAILURE() << "no item record (type 20) "
                              << (got == EReceive::Closed ? "before the close" : "in time")
                              << "; came instead: " << instead.Text();
                return {};
            }
            instead.Add(packet);
        }
        const std::vector<uint8_t>& p = packet.payload;
        const size_t n = p.size();
        return {U64At(p, 0), uint16_t(p[n - 5] << 8 | p[n - 4]), uint16_t(p[n - 3] << 8 | p[n - 2]), p[n - 1]};
    }
    // Enters the world and collects, up to the entry's code 23, the ships (type 45) sent as the
    // character's: their ids.
    static std::vector<uint64_t> EnterCountingOwnShips(TestClient& client, uint64_t characterId) {
        EXPECT_TRUE(client.SendPacket(16, EnterWorld(characterId)));
        std::vector<uint64_t> ships;
        ReceivedPacket_t packet;
        while (client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
            if (packet.type == 45 && packet.payload.size() >= 16 && U64At(packet.payload, 8) == characterId)
                ships.push_back(U64At(packet.payload, 0));
            if (packet.type == 13 && ErrorCodeOf(packet) == 23u)
                return ships;
        }
        ADD_FAILURE() << "no world entry (code 23)";
        return ships;
    }
};

TEST_F(ItemUseBlackBox, EatLevelUpLearnAndKeepTheLevel) {
    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    uint64_t id = 0;
    {
        TestClient boss;
        ASSERT_TRUE(boss.Connect(port));
        id = LogInAndCreate(boss, "Boss", "Boss");
        ASSERT_NE(id, 0u);
        ReceivedPacket_t movement;
        EnterUntilPlaced(boss, id, movement);

        // Eating: the channel bar of 25 s (type 40, first field 2), then a restoring tick a second
        // later: a damage record (type 24) from the flatbread, by the player at itself, healing.
        ASSERT_TRUE(boss.SendPacket(23, UseSlot(kFlatbreadSlot)));
        ReceivedPacket_t cast;
        ASSERT_EQ(boss.ReceiveType(40, cast, kServerWaitMs), EReceive::Packet);
        ASSERT_GE(cast.payload.size(), 12u);
        EXPECT_EQ(U64At(cast.payload, 0), 2u);
        EXPECT_EQ(U64At(cast.payload, 4) & 0xFFFFFFFF, 25000u);
        ReceivedPacket_t tick;
        bool fromFood = false;
        for (int i = 0; i < 20 && !fromFood; ++i) {
            ASSERT_EQ(boss.ReceiveType(24, tick, kServerWaitMs), EReceive::Packet);
            fromFood = tick.payload.size() >= 40 && U64At(tick.payload, 16) == kFlatbread;
        }
        ASSERT_TRUE(fromFood) << "a restoring tick of the flatbread";
        EXPECT_EQ(U64At(tick.payload, 0), id);
        EXPECT_EQ(U64At(tick.payload, 8), id);
        EXPECT_GT(std::bit_cast<double>(U64At(tick.payload, 24)), 0.0) << "the health after the tick";
        EXPECT_LE(int64_t(U64At(tick.payload, 32)), 0) << "healing travels as a negative amount";
    }
    // "Boss" administers the server from the first start at which its account exists, on the
    // second listener.
    Stop();
    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    {
        TestClient boss;
        ASSERT_TRUE(boss.Connect(uint16_t(port + 1)));
        LogIn(boss, "Boss");
        ReceivedPacket_t movement;
        EnterUntilPlaced(boss, id, movement);

        // The primer waits for level 5. The use and the chat line travel in queues of their own,
        // so the server may take the line first: an ability learned before the experience
        // arrives is kept, not skipped.
        ASSERT_TRUE(boss.SendPacket(23, UseSlot(kPrimerSlot)));
        ASSERT_TRUE(boss.SendPacket(21, ChatLine("/addxp " + std::to_string(kToLevelFive))));
        ReceivedPacket_t experience, learned;
        bool learnedEarly = false;
        for (;;) {
            ASSERT_EQ(boss.Receive(experience, kServerWaitMs), EReceive::Packet) << "no experience";
            if (experience.type == 113 && !learnedEarly) {
                learned = experience;
                learnedEarly = true;
            }
            if (experience.type == 42)
                break;
        }
        ASSERT_GE(experience.payload.size(), 18u);
        EXPECT_EQ(U64At(experience.payload, 0), 0u) << "no source";
        EXPECT_GE(U64At(experience.payload, 4) & 0xFFFFFFFF, kToLevelFive);

        if (!learnedEarly) {
            ASSERT_TRUE(boss.SendPacket(23, UseSlot(kPrimerSlot)));
            ASSERT_EQ(boss.ReceiveType(113, learned, kServerWaitMs), EReceive::Packet);
        }
        ASSERT_GE(learned.payload.size(), 16u);
        EXPECT_EQ(U64At(learned.payload, 0), id);
        EXPECT_EQ(U64At(learned.payload, learned.payload.size() - 8), kStoneSkin);
    }
    Stop();

    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    ASSERT_TRUE(again.SendPacket(0, PasswordLogin("Boss")));
    ReceivedPacket_t selection;
    ASSERT_EQ(again.ReceiveType(17, selection, kServerWaitMs), EReceive::Packet);
    ASSERT_GT(selection.payload.size(), kLevelInSelection);
    EXPECT_EQ(U64At(selection.payload, 0), id);
    EXPECT_EQ(selection.payload[kLevelInSelection], 5) << "the level stands after the restart";
}

// An administrator's deed (the sample "Shuttle deed") makes one ship beside the ship its user
// stands in; the deed is spent, so a second use makes none, and the ship is the character's after
// a restart. Rover keys park a rover and are spent.
TEST_F(ItemUseBlackBox, ADeedMakesAShipThatOutlivesARestartAndKeysParkARover) {
    constexpr uint64_t kShuttleDeed = 700;
    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    uint64_t id = 0;
    std::vector<uint64_t> before;
    {
        TestClient boss;
        ASSERT_TRUE(boss.Connect(port));
        id = LogInAndCreate(boss, "Boss", "Boss");
        ASSERT_NE(id, 0u);
        before = EnterCountingOwnShips(boss, id);
        ASSERT_EQ(before.size(), 1u) << "a new settler owns its starter ship";
    }
    Stop();
    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    {
        TestClient boss;
        ASSERT_TRUE(boss.Connect(uint16_t(port + 1)));
        LogIn(boss, "Boss");
        ReceivedPacket_t movement;
        EnterUntilPlaced(boss, id, movement);
        // A gift lands in the first free slot, and a chat command runs beside the player's own
        // queue: the keys come before the deed's uses, so that they cannot fill the spent deed's
        // slot ahead of its second use and be spent by it. Each gift is awaited before the next
        // line, as chat lines may run side by side.
        ASSERT_TRUE(boss.SendPacket(21, ChatLine("/give " + std::to_string(kShuttleDeed) + " 1")));
        const ItemRecord_t given = ReceiveItemRecord(boss);
        ASSERT_EQ(given.item, kShuttleDeed);
        ASSERT_EQ(given.count, 1u);
        ASSERT_TRUE(boss.SendPacket(21, ChatLine("/give 701 1")));
        const ItemRecord_t keys = ReceiveItemRecord(boss);
        ASSERT_EQ(keys.item, 701u);

        ASSERT_TRUE(boss.SendPacket(23, UseSlot(given.slot, given.bag)));
        const ItemRecord_t spent = ReceiveItemRecord(boss);
        EXPECT_EQ(spent.slot, given.slot);
        EXPECT_EQ(spent.bag, given.bag);
        EXPECT_EQ(spent.count, 0u) << "the deed is spent";
        // The slot is empty now: this use changes nothing and answers nothing.
        ASSERT_TRUE(boss.SendPacket(23, UseSlot(given.slot, given.bag)));

        // The sample rover keys park a rover in the ship's hall, in front of the settler; the
        // key is spent with it. The uses run in the player's queue in their order, so the record
        // that comes is the keys' slot's.
        ASSERT_TRUE(boss.SendPacket(23, UseSlot(keys.slot, keys.bag)));
        const ItemRecord_t parked = ReceiveItemRecord(boss);
        EXPECT_EQ(parked.slot, keys.slot);
        EXPECT_EQ(parked.count, 0u) << "the key is spent on the rover";
    }
    Stop();

    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again, "Boss");
    const std::vector<uint64_t> after = EnterCountingOwnShips(again, id);
    ASSERT_EQ(after.size(), 2u) << "the starter ship and the deed's ship";
    EXPECT_TRUE(after[0] == before[0] || after[1] == before[0]);
}

// The unique sample quest (generated id 0 in a fresh world) asks, in the test's copy of the
// quests, for the use of the sealed letter it hands out. This server's players ask with source
// all ones.
class QuestItemUseBlackBox : public ItemUseBlackBox {
protected:
    static constexpr uint64_t kUniqueSample = 0, kOwnSource = ~uint64_t(0), kNoValue = ~uint64_t(0);
    static constexpr uint64_t kSealedLetter = 400;

    QuestItemUseBlackBox() {
        std::string quests = ReadText(dir / "data" / "quests.xml");
        const std::string gather = R"(<objective Type="CollectItem" Count="2"><item ID="890"/></objective>)";
        const size_t at = quests.find(gather);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            quests.replace(at, gather.size(),
                           R"(<objective Type="UseItem" InteractionItem="400"><consumeItem/></objective>)");
        std::ofstream(dir / "data" / "quests.xml") << quests;
    }
    // Hands the packets that come to `take` until it answers true; false when the wait passed
    // first or the connection closed.
    static bool ReadUntil(TestClient& client, const std::function<bool(const ReceivedPacket_t&)>& take) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
        ReceivedPacket_t packet;
        while (std::chrono::steady_clock::now() < until) {
            const EReceive got = client.Receive(packet, 1000);
            if (got == EReceive::Closed)
                return false;
            if (got == EReceive::Packet && take(packet))
                return true;
        }
        return false;
    }
    // Whether `packet` is the quest's progress with the objective done.
    static bool ObjectiveDone(const ReceivedPacket_t& packet) {
        return packet.type == 51 && packet.payload.size() >= 25 && U64At(packet.payload, 0) == kUniqueSample &&
               packet.payload.back() == 1;
    }
};

TEST_F(QuestItemUseBlackBox, TheQuestsLetterIsUsedUpForItsObjectiveAndTheHandInPaysMoney) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Courier", "Courier");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement;
    EnterUntilPlaced(client, id, movement);

    // Accepting hands the letter out.
    ASSERT_TRUE(client.SendPacket(50, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
    ReceivedPacket_t answer;
    ASSERT_EQ(client.ReceiveType(50, answer, kServerWaitMs), EReceive::Packet) << "the acceptance";
    ItemRecord_t letter;
    for (int i = 0; i < 10 && letter.item != kSealedLetter; ++i)
        letter = ReceiveItemRecord(client);
    ASSERT_EQ(letter.item, kSealedLetter) << "the letter handed out";
    ASSERT_EQ(letter.count, 1u);

    // Using it counts the objective and takes the letter: the progress (type 51) ends with the
    // objective's done byte, and the letter's slot is sent empty (type 20), in either order.
    ASSERT_TRUE(client.SendPacket(23, UseSlot(letter.slot, letter.bag)));
    bool done = false, taken = false;
    ReadUntil(client, [&](const ReceivedPacket_t& packet) {
        if (ObjectiveDone(packet)) {
            EXPECT_EQ(U64At(packet.payload, 8), kOwnSource);
            done = true;
        }
        if (const auto item = packet.type == 20 ? tools::DecodeItemPacket(packet.payload) : std::nullopt)
            taken |= item->slot == letter.slot && item->bag == letter.bag && (item->id == 0 || item->count == 0);
        return done && taken;
    });
    EXPECT_TRUE(done) << "the objective done";
    EXPECT_TRUE(taken) << "the letter's slot emptied";

    // The hand-in (the second of the two reward items) pays the quest's money (type 75).
    ASSERT_TRUE(client.SendPacket(52, Wire().U64(kUniqueSample).U64(kOwnSource).U64(kNoValue).U64(0).U64(1).bytes));
    ReceivedPacket_t money;
    ASSERT_EQ(client.ReceiveType(75, money, kServerWaitMs), EReceive::Packet) << "the currency";
    ASSERT_GE(money.payload.size(), 8u);
    EXPECT_GT(U64At(money.payload, 0), 0u);
    EXPECT_TRUE(client.IsConnected());
}

// An objective that asks for a cast first: the letter's use casts the settlers' "Mend" (ability
// 6, 1.5 s) on the player, and only its completion counts the objective; the letter is kept.
TEST_F(QuestItemUseBlackBox, ALetterWhoseObjectiveAsksForACastCountsWhenTheCastCompletes) {
    std::string quests = ReadText(dir / "data" / "quests.xml");
    const std::string consume = R"(InteractionItem="400"><consumeItem/>)";
    ASSERT_NE(quests.find(consume), std::string::npos);
    quests.replace(quests.find(consume), consume.size(), R"(InteractionItem="400"><ability>Mend</ability>)");
    std::ofstream(dir / "data" / "quests.xml") << quests;

    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Scribe", "Scribe");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement;
    EnterUntilPlaced(client, id, movement);
    ASSERT_TRUE(client.SendPacket(50, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
    ItemRecord_t letter;
    for (int i = 0; i < 10 && letter.item != kSealedLetter; ++i)
        letter = ReceiveItemRecord(client);
    ASSERT_EQ(letter.item, kSealedLetter) << "the letter handed out";

    ASSERT_TRUE(client.SendPacket(23, UseSlot(letter.slot, letter.bag)));
    // The cast bar first (type 40: the ability, its time), with the objective still open.
    bool doneEarly = false;
    const bool cast = ReadUntil(client, [&](const ReceivedPacket_t& packet) {
        doneEarly |= ObjectiveDone(packet);
        if (packet.type != 40 || packet.payload.size() < 12)
            return false;
        EXPECT_EQ(U64At(packet.payload, 0), 6u) << "Mend";
        EXPECT_EQ(U64At(packet.payload, 4) & 0xFFFFFFFF, 1500u);
        return true;
    });
    ASSERT_TRUE(cast) << "the cast bar";
    EXPECT_FALSE(doneEarly) << "counted before the cast ended";
    // Then the objective, and the letter stays in its slot.
    bool taken = false;
    const bool done = ReadUntil(client, [&](const ReceivedPacket_t& packet) {
        if (const auto item = packet.type == 20 ? tools::DecodeItemPacket(packet.payload) : std::nullopt)
            taken |= item->slot == letter.slot && item->bag == letter.bag && (item->id == 0 || item->count == 0);
        return ObjectiveDone(packet);
    });
    EXPECT_TRUE(done) << "the objective done when the cast completed";
    EXPECT_FALSE(taken) << "the letter is kept";
    EXPECT_TRUE(client.IsConnected());
}

} // namespace

}  // namespace item_use_black_box
