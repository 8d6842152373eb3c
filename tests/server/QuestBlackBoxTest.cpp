// The quest requests on the real server over TLS: a request about a quest the server does not
// know (information, acceptance, a shared acceptance, abortion, the display state, sharing, the
// hand-in) changes nothing and is answered with nothing; the session goes on. The unique sample
// quest, generated at the first start-up of a fresh world, is announced at world entry to those
// who may take it, described, accepted and handed in; a generated location quest written into the
// world's store is reached by moving there, and a scenario quest written beside it tells the
// player who starts its scenario that it entered it; a model quest's model written into the chunk
// the player stands in comes with its chunk's answer, offering the quest to a player who has not
// taken it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/RunningServerTest.h"
#include "tests/support/WireBytes.h"

namespace quest_black_box {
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
// server's own players ask with source all ones. The characters here start with the two items
// its objective asks for in their bags.
class SampleQuestBlackBox : public QuestBlackBox {
protected:
    static constexpr uint64_t kUniqueSample = 0, kOwnSource = ~uint64_t(0), kNoValue = ~uint64_t(0);

    SampleQuestBlackBox() {
        std::string items = ReadText(dir / "data" / "player_start_items.xml");
        items.insert(items.find("</StartItems>"), "<Item ID=\"890\" Count=\"2\" BagNumber=\"0\" PositionInBag=\"7\"/>");
        std::ofstream(dir / "data" / "player_start_items.xml") << items;
    }
    /// Enters the world and collects every packet up to the answer to a latency report sent
    /// once the player is placed (type 80).
    static std::vector<ReceivedPacket_t> EnterCollecting(TestClient& client, uint64_t characterId) {
        std::vector<ReceivedPacket_t> packets;
        EXPECT_TRUE(client.SendPacket(16, EnterWorld(characterId)));
        for (bool placed = false; !placed;) {
            ReceivedPacket_t packet;
            if (client.Receive(packet, kServerWaitMs) != EReceive::Packet) {
                ADD_FAILURE() << "no placing (type 80)";
                return packets;
            }
            placed = packet.type == 80;
            packets.push_back(std::move(packet));
        }
        std::vector<ReceivedPacket_t> rest = UntilLatencyAnswer(client);
        packets.insert(packets.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        return packets;
    }
    static uint32_t U32At0(const std::vector<uint8_t>& p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    /// The progress packets (type 51) about the unique sample quest under the player's own source.
    static std::vector<ReceivedPacket_t> SampleQuestNotices(const std::vector<ReceivedPacket_t>& packets) {
        std::vector<ReceivedPacket_t> notices;
        for (const ReceivedPacket_t& packet : packets)
            if (packet.type == 51 && packet.payload.size() >= 24 && U64At(packet.payload, 0) == kUniqueSample &&
                U64At(packet.payload, 8) == kOwnSource)
                notices.push_back(packet);
        return notices;
    }
    /// The packets that come before the answer to a latency report.
    static std::vector<ReceivedPacket_t> UntilLatencyAnswer(TestClient& client) {
        std::vector<ReceivedPacket_t> packets;
        EXPECT_TRUE(client.SendPacket(43, Wire().U8(kLatencyReport).U64(40).bytes));
        for (;;) {
            ReceivedPacket_t packet;
            if (client.Receive(packet, kServerWaitMs) != EReceive::Packet) {
                ADD_FAILURE() << "no latency answer";
                return packets;
            }
            if (packet.type == 25 && packet.payload.size() == 4 && U32At0(packet.payload) == kLatencyAnswer)
                return packets;
            packets.push_back(std::move(packet));
        }
    }
    /// A model record of a chunk answer (type 28): its cell, item, state word for the viewer and
    /// quest text entries (quest, objective, flags, text).
    struct ChunkModel_t {
        int64_t x = 0, z = 0;
        uint32_t layer = 0, y = 0;
        uint64_t item = 0, word = 0;
        std::vector<std::tuple<uint64_t, uint16_t, uint16_t, std::string>> entries;
    };
    /// The model records of a chunk answer; fails the test when the payload ends within them.
    static std::vector<ChunkModel_t> ModelsOfChunkAnswer(const std::vector<uint8_t>& p) {
        size_t at = 48;
        const auto u16 = [&](size_t i) { return uint16_t(p.at(i) << 8 | p.at(i + 1)); };
        const auto u32 = [&](size_t i) { return uint32_t(u16(i)) << 16 | u16(i + 2); };
        for (int section = 0; section < 32; ++section) {
            at += 4 + 10 * size_t(u32(at));
            at += 4 + 7 * size_t(u32(at));
        }
        std::vector<ChunkModel_t> models(u32(at));
        at += 4;
        for (ChunkModel_t& m : models) {
            m.x = int64_t(U64At(p, at));
            m.layer = u32(at + 8);
            m.y = u32(at + 12);
            m.z = int64_t(U64At(p, at + 16));
            m.item = U64At(p, at + 24);
            m.word = U64At(p, at + 32);
            at += 40;
            if (m.word & (uint64_t(1) << 18))
                at += 8 + size_t(U64At(p, at));
            const uint64_t count = U64At(p, at);
            at += 8;
            for (uint64_t i = 0; i < count; ++i) {
                const size_t text = at + 12;
                size_t end = text;
                while (p.at(end) != 0)
                    ++end;
                m.entries.emplace_back(U64At(p, at), u16(at + 8), u16(at + 10), std::string(p.begin() + text, p.begin() + end));
                at = end + 1;
            }
        }
        return models;
    }
    /// The types of the packets that come before the answer to a latency report.
    static std::vector<int32_t> TypesUntilLatencyAnswer(TestClient& client) {
        EXPECT_TRUE(client.SendPacket(43, Wire().U8(kLatencyReport).U64(40).bytes));
        std::vector<int32_t> types;
        for (;;) {
            ReceivedPacket_t packet;
            if (client.Receive(packet, kServerWaitMs) != EReceive::Packet)
                return types;
            if (packet.type == 25 && packet.payload.size() == 4 &&
                (uint32_t(packet.payload[0]) << 24 | uint32_t(packet.payload[1]) << 16 |
                 uint32_t(packet.payload[2]) << 8 | packet.payload[3]) == kLatencyAnswer)
                return types;
            types.push_back(packet.type);
        }
    }
};

TEST_F(SampleQuestBlackBox, TheUniqueSampleQuestIsAcceptedHandedInAndStaysCompleted) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t id = 0;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Seeker", "Seeker");
        ASSERT_NE(id, 0u);
        // The world entry tells the new character that the unique quest may be taken: status 2
        // (its communicator start names no quest), no progress bytes.
        const std::vector<ReceivedPacket_t> notices = SampleQuestNotices(EnterCollecting(client, id));
        ASSERT_EQ(notices.size(), 1u) << "the quest's availability, once";
        EXPECT_EQ(U64At(notices[0].payload, 16), 2u);
        EXPECT_EQ(notices[0].payload.size(), 24u);

        ASSERT_TRUE(client.SendPacket(49, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
        ReceivedPacket_t answer;
        ASSERT_EQ(client.ReceiveType(49, answer, kServerWaitMs), EReceive::Packet) << "the description";
        EXPECT_FALSE(answer.payload.empty());
        ASSERT_TRUE(client.SendPacket(50, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
        ASSERT_EQ(client.ReceiveType(50, answer, kServerWaitMs), EReceive::Packet) << "the acceptance";
        TypesUntilLatencyAnswer(client);

        // The reward group offers two items; the second is chosen.
        ASSERT_TRUE(client.SendPacket(
            52, Wire().U64(kUniqueSample).U64(kOwnSource).U64(kNoValue).U64(0).U64(1).bytes));
        ASSERT_EQ(client.ReceiveType(51, answer, kServerWaitMs), EReceive::Packet) << "the completed progress";
        ASSERT_GE(answer.payload.size(), 24u);
        EXPECT_EQ(U64At(answer.payload, 0), kUniqueSample);
        EXPECT_EQ(U64At(answer.payload, 16) & 0xFF, 1u) << "the state: completed";
        EXPECT_TRUE(client.IsConnected());
    }
    Stop();

    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    LogIn(client, "Seeker");
    // The completed quest is sent as held (state 1), never as available again.
    for (const ReceivedPacket_t& notice : SampleQuestNotices(EnterCollecting(client, id)))
        EXPECT_EQ(U64At(notice.payload, 16) & 0xFF, 1u) << "only its completed record";
    // A completed quest is not accepted again; one that was lost would be.
    ASSERT_TRUE(client.SendPacket(50, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
    const std::vector<int32_t> types = TypesUntilLatencyAnswer(client);
    EXPECT_EQ(std::count(types.begin(), types.end(), 50), 0) << "the quest stayed completed";
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(SampleQuestBlackBox, AQuestThatNamesAnotherFactionIsNotAcceptedByThisPlayer) {
    // The test's copy of the sample quests: the unique quest takes only a faction no playable
    // species belongs to.
    std::string quests = ReadText(dir / "data" / "quests.xml");
    const std::string head = "<quest ID=\"1\" Unique=\"true\" Theme=\"Embers\">";
    ASSERT_NE(quests.find(head), std::string::npos);
    quests.insert(quests.find(head) + head.size(), "<requirements><faction ID=\"987654\"/></requirements>");
    std::ofstream(dir / "data" / "quests.xml") << quests;

    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Outsider", "Outsider");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(SampleQuestNotices(EnterCollecting(client, id)).empty()) << "not announced to this player";
    ASSERT_TRUE(client.SendPacket(49, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
    ReceivedPacket_t answer;
    ASSERT_EQ(client.ReceiveType(49, answer, kServerWaitMs), EReceive::Packet) << "it is still described";
    TypesUntilLatencyAnswer(client);
    ASSERT_TRUE(client.SendPacket(50, Wire().U64(kUniqueSample).U64(kOwnSource).bytes));
    const std::vector<int32_t> types = TypesUntilLatencyAnswer(client);
    EXPECT_EQ(std::count(types.begin(), types.end(), 50), 0) << "not accepted";
    EXPECT_TRUE(client.IsConnected());
}

// A generated quest of the sample location quest (113), written into the world's quest store
// by the test's own writer with its location where the character was placed: accepted, reached by
// the movement reports of a player coming to rest there, and still reached after a restart. The
// test's copy widens the location's radius, so that where the character comes to rest counts.
// Beside it the writer puts a generated quest of the sample scenario quest (115), which the copy
// makes one long wait: accepted after the restart, its scenario is started by the client (type 95
// naming the quest and the objective), and the server tells the player it entered it, the time
// left marked as a time for the client to show. A generated quest of the sample model quest (114)
// goes beside them, and the model its objective names into the chunk file of the ship's chunk the
// character stands in: the chunk's answer carries the model with its quest entry and tells the
// player who has not taken the quest that it may; once taken, the entry still comes (the quest is
// not done), with no quest hit in the model's state and no offer; a use of the model is the
// objective's timed interaction, whose end brings the quest's progress; once the quest is handed
// in, the answer shows the model as the done quest's (a quest hit) and leaves its entry out.
TEST_F(SampleQuestBlackBox, AGeneratedLocationIsReachedByMovingThereAndStaysReachedAfterARestart) {
    constexpr uint64_t kLocationQuest = 113, kGenerated = 1, kScenarioQuest = 115, kScenario = 2;
    constexpr uint64_t kSampleModelQuest = 114, kModelQuest = 3, kStool = 300;
    constexpr uint16_t kShownObjectiveItself = 0x201;
    constexpr uint32_t kModelBit = 0x08000000;
    const std::string kStoolText = "Sit a while";
    std::string quests = ReadText(dir / "data" / "quests.xml");
    const std::string reach = "<objective Type=\"ReachLocation\"><biome Name=\"Grassland\"/><radius>4</radius>";
    const size_t at = quests.find(reach);
    ASSERT_NE(at, std::string::npos);
    quests.replace(at, reach.size(),
                   "<objective Type=\"ReachLocation\"><biome Name=\"Grassland\"/><radius>100000</radius>");
    const size_t scenarioAt = quests.find("<objective Type=\"Scenario\">", quests.find("<quest ID=\"115\""));
    const size_t scenarioEnd = quests.find("</objective>", scenarioAt);
    ASSERT_NE(scenarioEnd, std::string::npos);
    quests.replace(scenarioAt, scenarioEnd - scenarioAt,
                   "<objective Type=\"Scenario\"><phase><action Type=\"Wait\" ID=\"1\" Time=\"600000\"/></phase>");
    std::ofstream(dir / "data" / "quests.xml") << quests;

    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t id = 0;
    tools::PlayerMovement_t placed;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Walker", "Walker");
        ASSERT_NE(id, 0u);
        ReceivedPacket_t movement;
        EnterUntilPlaced(client, id, movement);
        const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(movement.payload);
        ASSERT_TRUE(m);
        placed = *m;
    }
    Stop();

    // The store after the first start holds the unique sample quest (id 0); the location quest
    // is appended as id 1: one location record (flag 4) for objective 0, two cells wide, at the
    // placing in half-block cells.
    const fs::path store = dir / "saves" / "default" / "quests.dat";
    const std::string text = ReadText(store);
    ASSERT_GE(text.size(), 8u);
    std::vector<uint8_t> file(text.begin(), text.end());
    ASSERT_EQ(U64At(file, 0), 1u) << "the unique sample quest alone";
    Wire body;
    body.U64(kGenerated).U64(kLocationQuest).U64(1).U64(1).U64(0).U64(0); // level, counts: entities, pre-quests, object ids
    body.U64(0).I64(placed.sector[0]).I64(placed.sector[1]).I64(placed.sector[2]).U64(placed.locationIndex).U64(0);
    for (double axis : placed.position)
        body.I64(int64_t(std::floor(axis * 2)) - 1);
    body.U32(2).U32(2).U32(2).U64(0x4).U64(0);
    body.U64(0); // no links
    Wire record;
    record.U32(4).U64(body.bytes.size()).Raw(body.bytes);
    // The scenario quest as id 2: no entities, pre-quests, object ids or links.
    const std::vector<uint8_t> scenarioBody =
        Wire().U64(kScenario).U64(kScenarioQuest).U64(1).U64(0).U64(0).U64(0).U64(0).bytes;
    record.U32(4).U64(scenarioBody.size()).Raw(scenarioBody);
    // The model quest as id 3, likewise bare.
    const std::vector<uint8_t> modelBody =
        Wire().U64(kModelQuest).U64(kSampleModelQuest).U64(1).U64(0).U64(0).U64(0).U64(0).bytes;
    record.U32(4).U64(modelBody.size()).Raw(modelBody);
    const std::vector<uint8_t> count = Wire().U64(4).bytes;
    std::copy(count.begin(), count.end(), file.begin());
    file.insert(file.end(), record.bytes.begin(), record.bytes.end());
    std::ofstream(store, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    // The stool the model quest's objective names, in the ship's chunk where the character
    // stands, two cells aside: the chunk's file gets a body of one model whose quest entry names
    // objective 0 itself (0x200) and is shown to all (1).
    const int64_t stoolX = int64_t(std::floor(placed.position[0] * 2)) + 2;
    const int64_t stoolY = int64_t(std::floor(placed.position[1] * 2));
    const int64_t stoolZ = int64_t(std::floor(placed.position[2] * 2));
    const int64_t chunkX = int64_t(std::floor(placed.position[0] / 64)), chunkZ = int64_t(std::floor(placed.position[2] / 64));
    ASSERT_EQ(int64_t(std::floor(double(stoolX) / 128)), chunkX) << "the stool in the character's chunk";
    const fs::path chunkFile = dir / "saves" / "default" / "SpaceShips" / std::to_string(placed.locationIndex) /
                               ("x_" + std::to_string(chunkX) + "_z_" + std::to_string(chunkZ) + ".chunk");
    const std::string chunkHead = ReadText(chunkFile);
    ASSERT_EQ(chunkHead.size(), 24u) << "the ship's chunk as saved: a header without changes";
    std::vector<uint8_t> chunkBytes(chunkHead.begin(), chunkHead.end());
    chunkBytes[23] |= 1; // the body follows
    Wire chunkBody;
    // The stool's cell holds a model (its block's model bit, an edit record whose cell is
    // shifted by one) whose anchor is the cell itself.
    ASSERT_LT(stoolY, 128);
    const auto local = [](int64_t cell) { return uint8_t(((cell % 128) + 128) % 128); };
    chunkBody.U32(1).U32(kModelBit).U8(local(stoolX) + 1).U8(local(stoolY) + 1).U8(local(stoolZ) + 1).U8(1).U8(1).U8(1);
    chunkBody.U32(1).U8(local(stoolX)).U8(local(stoolY)).U8(local(stoolZ)).U32(0);
    for (int section = 1; section < 32; ++section)
        chunkBody.U32(0).U32(0);
    chunkBody.U32(1).I64(stoolX).U32(0).U32(uint32_t(stoolY)).I64(stoolZ).U64(kStool).U64(0).U64(0).U64(0).U64(1);
    chunkBody.U64(kModelQuest).U64(0).U16(0).U16(kShownObjectiveItself).U16(kStoolText.size()).Text(kStoolText);
    chunkBytes.insert(chunkBytes.end(), chunkBody.bytes.begin(), chunkBody.bytes.end());
    std::ofstream(chunkFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(chunkBytes.data()), std::streamsize(chunkBytes.size()));

    // The progress the server reports for the location quest, once objective 0's done byte is set.
    const auto reached = [&](const ReceivedPacket_t& packet) {
        return packet.type == 51 && packet.payload.size() >= 25 && U64At(packet.payload, 0) == kGenerated &&
               U64At(packet.payload, 8) == kOwnSource && packet.payload[24] == 1;
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        LogIn(client, "Walker");
        ReceivedPacket_t movement;
        EnterUntilPlaced(client, id, movement);
        const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(movement.payload);
        ASSERT_TRUE(m);

        // The chunk answer for the character's chunk: the stool's record, and what came with it
        // up to the answer of a latency report.
        const auto askChunk = [&](std::vector<ReceivedPacket_t>& came) -> std::optional<ChunkModel_t> {
            EXPECT_TRUE(client.SendPacket(8, ChunkRequestAt(movement.payload)));
            std::optional<std::vector<uint8_t>> edited;
            for (ReceivedPacket_t packet;;) {
                if (client.Receive(packet, kServerWaitMs) != EReceive::Packet || came.size() > 2000) {
                    ADD_FAILURE() << "no chunk answer's end (type 8)";
                    return std::nullopt;
                }
                if (packet.type == 8)
                    break;
                if (packet.type == 28)
                    edited = packet.payload;
                else
                    came.push_back(std::move(packet));
            }
            for (ReceivedPacket_t& packet : UntilLatencyAnswer(client))
                came.push_back(std::move(packet));
            if (!edited) {
                ADD_FAILURE() << "no chunk content (type 28)";
                return std::nullopt;
            }
            for (const ChunkModel_t& model : ModelsOfChunkAnswer(*edited))
                if (model.x == stoolX && model.y == uint32_t(stoolY) && model.z == stoolZ && model.layer == 0)
                    return model;
            ADD_FAILURE() << "the stool is not among the chunk's models";
            return std::nullopt;
        };
        const auto aboutModelQuest = [&](const ReceivedPacket_t& packet) {
            return packet.type == 51 && packet.payload.size() >= 24 && U64At(packet.payload, 0) == kModelQuest &&
                   U64At(packet.payload, 8) == kOwnSource;
        };
        const std::tuple<uint64_t, uint16_t, uint16_t, std::string> stoolEntry{kModelQuest, 0, kShownObjectiveItself,
                                                                               kStoolText};
        constexpr uint64_t kQuestHit = uint64_t(1) << 19;
        {
            // Not taken yet: the entry is sent, and the player learns the quest may be taken.
            std::vector<ReceivedPacket_t> came;
            const std::optional<ChunkModel_t> stool = askChunk(came);
            ASSERT_TRUE(stool);
            EXPECT_EQ(stool->item, kStool);
            EXPECT_EQ(stool->word & (kQuestHit | uint64_t(1) << 35), 0u) << "no quest hit, no change flag";
            ASSERT_EQ(stool->entries.size(), 1u);
            EXPECT_EQ(stool->entries[0], stoolEntry);
            const auto notice = std::find_if(came.begin(), came.end(), aboutModelQuest);
            ASSERT_TRUE(notice != came.end()) << "the model quest's progress with the chunk";
            EXPECT_EQ(U64At(notice->payload, 16), 2u) << "available";
        }
        ASSERT_TRUE(client.SendPacket(50, Wire().U64(kModelQuest).U64(kOwnSource).bytes));
        {
            ReceivedPacket_t accepted;
            ASSERT_EQ(client.ReceiveType(50, accepted, kServerWaitMs), EReceive::Packet) << "the model quest's acceptance";
            UntilLatencyAnswer(client);
            // Taken, not yet done: the entry is still sent, no quest hit, and no progress with it.
            std::vector<ReceivedPacket_t> came;
            const std::optional<ChunkModel_t> stool = askChunk(came);
            ASSERT_TRUE(stool);
            EXPECT_EQ(stool->word & kQuestHit, 0u);
            ASSERT_EQ(stool->entries.size(), 1u);
            EXPECT_EQ(stool->entries[0], stoolEntry);
            EXPECT_EQ(std::count_if(came.begin(), came.end(), aboutModelQuest), 0) << "a held quest is not offered";
        }
        {
            // A use of the stool (type 72) is the objective's interaction: its cast begins (type 40)
            // and, once it ends, the quest's progress follows.
            ASSERT_TRUE(client.SendPacket(72, Wire().I64(stoolX).U32(uint32_t(-1)).U32(uint32_t(stoolY)).I64(stoolZ).bytes));
            std::string came;
            bool begun = false, progressed = false;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
            for (ReceivedPacket_t packet; !progressed && std::chrono::steady_clock::now() < giveUp &&
                                          client.Receive(packet, kServerWaitMs) == EReceive::Packet;) {
                if (packet.type != 24)
                    came += " " + std::to_string(packet.type);
                begun = begun || packet.type == 40;
                progressed = begun && aboutModelQuest(packet);
            }
            EXPECT_TRUE(begun) << "no cast; came:" << came;
            EXPECT_TRUE(progressed) << "no progress after the cast; came:" << came;
        }
        {
            // Handed in (type 52, no reward to choose): the quest is done, and the chunk's answer
            // shows the model as the done quest's (a quest hit) without its entry.
            ASSERT_TRUE(client.SendPacket(52, Wire().U64(kModelQuest).U64(kOwnSource).U64(kNoValue).U64(0).U64(0).bytes));
            bool completed = false;
            ReceivedPacket_t packet;
            for (int i = 0; i < 64 && !completed && client.ReceiveType(51, packet, kServerWaitMs) == EReceive::Packet; ++i)
                completed = aboutModelQuest(packet) && (U64At(packet.payload, 16) & 0xFF) == 1;
            ASSERT_TRUE(completed) << "the model quest's completed progress";
            UntilLatencyAnswer(client);
            std::vector<ReceivedPacket_t> came;
            const std::optional<ChunkModel_t> stool = askChunk(came);
            ASSERT_TRUE(stool);
            EXPECT_EQ(stool->word & kQuestHit, kQuestHit);
            EXPECT_TRUE(stool->entries.empty());
        }
        ASSERT_TRUE(client.SendPacket(50, Wire().U64(kGenerated).U64(kOwnSource).bytes));
        ReceivedPacket_t answer;
        ASSERT_EQ(client.ReceiveType(50, answer, kServerWaitMs), EReceive::Packet)
            << "the acceptance";
        bool seen = false;
        uint32_t sequence = m->sequence;
        ClientMovement::Place_t rest = m->position;
        ASSERT_TRUE(ClientMovement::SettleAtRest(client, sequence, rest, kServerWaitMs,
                                                 [&](const ReceivedPacket_t& packet) { seen = seen || reached(packet); }));
        // The last report, where the player rests, may be answered after the settling ends.
        for (const ReceivedPacket_t& packet : UntilLatencyAnswer(client))
            seen = seen || reached(packet);
        EXPECT_TRUE(seen) << "the location's objective reached";
    }
    Stop();

    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    LogIn(client, "Walker");
    const std::vector<ReceivedPacket_t> packets = EnterCollecting(client, id);
    EXPECT_TRUE(std::any_of(packets.begin(), packets.end(), reached)) << "reached as saved";

    ASSERT_TRUE(client.SendPacket(50, Wire().U64(kScenario).U64(kOwnSource).bytes));
    ReceivedPacket_t packet;
    ASSERT_EQ(client.ReceiveType(50, packet, kServerWaitMs), EReceive::Packet) << "the scenario quest's acceptance";
    ASSERT_TRUE(client.SendPacket(95, Wire().U64(kScenario).U16(0).bytes));
    // A system line (type 21: sender, 4 bytes, channel, text); what comes on the way, a refusal
    // (type 13) among it, is kept for a failure's message.
    const std::string head = "Chat.ScenarioEntered|time=<time>";
    const std::string tail = "&name=<lang>Quest.115.Objective[0].Scenario.Name";
    std::string came, entered;
    while (entered.empty() && client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        came += " " + std::to_string(packet.type);
        if (packet.type == 13)
            came += "(" + std::to_string(ErrorCodeOf(packet).value_or(0)) + ")";
        if (packet.type != 21 || packet.payload.size() <= 13)
            continue;
        const std::string line(packet.payload.begin() + 13, packet.payload.end());
        came += "(" + line + ")";
        if (line.rfind("Chat.ScenarioEntered", 0) == 0)
            entered = line;
    }
    ASSERT_FALSE(entered.empty()) << "the scenario's entry message; came:" << came;
    ASSERT_EQ(entered.rfind(head, 0), 0u) << entered;
    ASSERT_GT(entered.size(), head.size() + tail.size()) << entered;
    EXPECT_EQ(entered.substr(entered.size() - tail.size()), tail) << entered;
    const std::string seconds = entered.substr(head.size(), entered.size() - head.size() - tail.size());
    EXPECT_TRUE(std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << "the seconds left follow the marker: " << entered;
}

} // namespace

}  // namespace quest_black_box
