// The interaction request (type 37): which kind byte reaches which operation.
#include <gtest/gtest.h>

#include <optional>

#include "core/Host.h"
#include "core/Mutex.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "tests/world/players/SentPackets.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcInteraction.h"
#include "world/players/PlayerConversation.h"
#include "world/players/PlayerHandle.h"

namespace {

// Keeps the four arguments of the last quest call, widened to 64 bits, so that a test compares the
// whole call at once. An empty `asked` means that no request has reached the operation since the
// last reset.
struct RecordingQuestInteraction final : NpcQuestInteractionHost {
    void QuestInteract(const SharedPointer<Player_t>&, uint64_t npcId, const QuestID_t& key, uint16_t objective) override {
        asked = {npcId, key.questId, key.sourceId, objective};
    }
    std::optional<std::array<uint64_t, 4>> asked;
};

struct RecordingBoarding final : VehicleBoardingHost {
    void Enter(const SharedPointer<Player_t>&, uint64_t vehicleId) override { boarded = vehicleId; }
    std::optional<uint64_t> boarded;
};

class InteractRequests : public ::testing::Test {
protected:
    InteractRequests() {
        // Interact calls the packet's handler directly, so the handlers have to be registered
        // before the first request.
        RegisterRelayedRequestHandlers();
        PlayerAsPeer(player)->loginState = ELoginState::InWorld;
    }
    ~InteractRequests() override { ClearSendQueues(*PlayerAsPeer(player)); }

    // Builds the packet without going through its wire form. The values 31 and 32 and the 16-bit 2
    // are fixed, so a request that reaches the quest operation must come out as {target, 31, 32,
    // 2}.
    void Interact(uint8_t code, uint64_t target, int32_t packetId = 12) {
        NetworkHeader_t header;
        header.type = 37;
        header.packetId = packetId;
        SharedPointer<NetworkPacketInteract> packet(new NetworkPacketInteract(PlayerAsPeer(player), header));
        packet->objectId = target;
        packet->code = code;
        packet->values = {31, 32};
        packet->value16 = 2;
        PacketHandler<NetworkPacketInteract>::handle(*packet);
    }
    // Takes the packets of every queue and returns one queue, so packets in the others are gone
    // afterwards.
    std::vector<SharedPointer<NetworkPacket>> Sent(int queue) { return InventoryTest::TakeSent(*player)[queue]; }

    SharedPointer<Player_t> player = MakeTestPlayer(5, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    RecordingQuestInteraction quests;
    RecordingBoarding vehicles;
    // Declared after the recorders they refer to: members are destroyed in reverse order, so the
    // hosts go first.
    ScopedHost<NpcQuestInteractionHost> questHost{quests};
    ScopedHost<VehicleBoardingHost> vehicleHost{vehicles};
};

TEST_F(InteractRequests, KindBytesReachTheirOperations) {
    Interact(0x40, 0x777, 12); // looting an unknown corpse answers 700 to the request
    std::vector<SharedPointer<NetworkPacket>> answer = Sent(3);
    ASSERT_EQ(answer.size(), 1u);
    auto* error = dynamic_cast<NetworkPacketErrorCode*>(answer[0].get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorCode, 700u);
    EXPECT_EQ(error->header.replyId, 12);
    Interact(0x41, 0x777, 13);
    // One packet, not two, because the Sent call above already took the first answer out.
    EXPECT_EQ(Sent(3).size(), 1u);

    Interact(0x45, 0x778);
    EXPECT_EQ(quests.asked, (std::array<uint64_t, 4>{0x778, 31, 32, 2}));
    Interact(0x86, 0x779);
    EXPECT_EQ(vehicles.boarded, 0x779u);

    {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        TalkToNpc(*player, 0x55);
    }
    Interact(0x44, 0x780); // unknown NPC: nothing
    {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        // The failed request for 0x780 must leave the conversation with 0x55 as it was.
        EXPECT_TRUE(TalksToNpc(*player, 0x55));
    }

    // Both still hold the calls made above, which would fail the check on the first code below.
    quests.asked.reset();
    vehicles.boarded.reset();
    // Mostly the direct neighbours of the kinds used above, such as 0x3F below 0x40 and 0x85 and
    // 0x87 around 0x86, plus both ends of the byte range.
    for (uint8_t code : {0x00, 0x3F, 0x42, 0x46, 0x7F, 0x85, 0x87, 0xC0, 0xFF}) {
        Interact(code, 0x778);
        EXPECT_FALSE(quests.asked || vehicles.boarded) << int(code);
        EXPECT_TRUE(InventoryTest::NothingSent(*player)) << int(code);
    }
}

} // namespace
