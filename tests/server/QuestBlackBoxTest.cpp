// The quest requests on the real server over TLS: a request about a quest the server does not
// know (information, acceptance, a shared acceptance, abortion, the display state, sharing, the
// hand-in) changes nothing and is answered with nothing; the session goes on. The unique sample
// quest, generated at the first start-up of a fresh world, is described and accepted.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace {

constexpr uint64_t kUnknownQuest = 424242;
// What a quest request is answered with when it is granted: the description, the acceptance,
// the progress, the display state, the shared acceptance and the offer to a member.
const std::set<int32_t> kQuestAnswers = {49, 50, 51, 74, 98, 112};
constexpr uint8_t kLatencyReport = 28;
constexpr uint32_t kLatencyAnswer = 3;

class QuestBlackBox : public RunningServerTest {
protected:
    QuestBlackBox() : RunningServerTest("tessaroth-quests-") {}
};

TEST_F(QuestBlackBox, RequestsAboutAnUnknownQuestAreAnsweredWithNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Quester", "Quester");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement;
    EnterUntilPlaced(client, id, movement);

    // This server's source and another one, for every request type.
    for (const uint64_t source : {~uint64_t(0), uint64_t(5)}) {
        for (const int32_t type : {49, 50, 98, 73, 74, 112})
            ASSERT_TRUE(client.SendPacket(type, Wire().U64(kUnknownQuest).U64(source).bytes)) << type;
        // The hand-in with one reward choice.
        ASSERT_TRUE(client.SendPacket(52, Wire().U64(kUnknownQuest).U64(source).U64(~uint64_t(0)).U64(1).U64(0).bytes));
    }
    // The latency report is answered (event 3): every packet before that answer is looked at.
    ASSERT_TRUE(client.SendPacket(43, Wire().U8(kLatencyReport).U64(40).bytes));
    bool answered = false;
    std::vector<int32_t> questAnswers;
    while (!answered) {
        ReceivedPacket_t packet;
        ASSERT_EQ(client.Receive(packet, kServerWaitMs), EReceive::Packet) << "the latency answer";
        if (kQuestAnswers.contains(packet.type))
            questAnswers.push_back(packet.type);
        answered = packet.type == 25 && packet.payload.size() == 4 &&
                   (uint32_t(packet.payload[0]) << 24 | uint32_t(packet.payload[1]) << 16 |
                    uint32_t(packet.payload[2]) << 8 | packet.payload[3]) == kLatencyAnswer;
    }
    EXPECT_TRUE(questAnswers.empty()) << "first answer of type " << questAnswers.front();
    EXPECT_TRUE(client.IsConnected());
}

// The unique sample quest is the first quest a fresh world generates: generated id 0. This
// server's own players ask with source all ones.
TEST_F(QuestBlackBox, TheUniqueSampleQuestIsDescribedAndAccepted) {
    constexpr uint64_t kUniqueSample = 0, kOwnSource = ~uint64_t(0);
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Seeker", "Seeker");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement;
    EnterUntilPlaced(client, id, movement);

    ASSERT_TRUE(client.SendPacket(49, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
    ReceivedPacket_t answer;
    ASSERT_EQ(client.ReceiveType(49, answer, kServerWaitMs), EReceive::Packet) << "the description";
    EXPECT_FALSE(answer.payload.empty());
    ASSERT_TRUE(client.SendPacket(50, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
    ASSERT_EQ(client.ReceiveType(50, answer, kServerWaitMs), EReceive::Packet) << "the acceptance";
    EXPECT_TRUE(client.IsConnected());
}

} // namespace
