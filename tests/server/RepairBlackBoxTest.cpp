// Repairing the equipment with materials on the real server over TLS: a settler whose blade was
// worn down to its last point while the server was stopped asks for its equipment to be repaired
// (event 602) and is shown the blade restored and the planks it took (data/modify.xml lets every
// sword be mended with planks).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ClientMovement.h"
#include "items/InstanceData.h"
#include "items/InventoryItem.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/StoredRecords.h"

namespace repair_black_box {
namespace {

constexpr uint64_t kRepairBlade = 100;  // "Ranger's blade", mended with Wood, then Metal
constexpr uint8_t kRepairEquipmentBag = 6;
constexpr uint16_t kRepairMainHand = 4; // the blade's start slot
constexpr uint64_t kRepairPlank = 41;   // "Birch plank", 10 points of Wood
constexpr uint16_t kRepairPlankSlot = 1, kRepairPlanks = 20; // of bag 0 (data/player_start_items.xml)
constexpr uint32_t kRepairEquipmentEvent = 602;
constexpr uint32_t kRepairUpdateEnd = 1600;

class RepairBlackBox : public RunningServerTest {
protected:
    RepairBlackBox() : RunningServerTest("tessaroth-repair-") {}

    // Leaves the blade of character `id` one unit of durability, in the stopped server's store.
    void WearTheBladeDown(uint64_t id) { StoredRecords::SetItemDurability(dir, id, kRepairEquipmentBag, kRepairMainHand, kRepairBlade, 1); }

    struct Shown_t {
        uint64_t id = 0;
        uint16_t count = 0;
        std::vector<uint8_t> data;
    };
    // The slots of the first inventory update (item packets up to the end marker) that shows
    // `slot`, each with its count and instance data; empty when none comes.
    static std::map<std::pair<uint8_t, uint16_t>, Shown_t> AwaitUpdateOf(TestClient& client,
                                                                         std::pair<uint8_t, uint16_t> slot) {
        std::map<std::pair<uint8_t, uint16_t>, Shown_t> shown;
        ReceivedPacket_t packet;
        for (int i = 0; i < 400 && client.Receive(packet, kServerWaitMs) == EReceive::Packet; ++i) {
            if (packet.type == 20) {
                const std::vector<uint8_t>& p = packet.payload;
                const auto item = tools::DecodeItemPacket(p);
                if (!item)
                    continue;
                const size_t length = size_t(U64At(p, 8));
                shown[{item->bag, item->slot}] = {item->id, item->count, std::vector<uint8_t>(p.begin() + 16, p.begin() + 16 + length)};
            } else if (ErrorCodeOf(packet) == kRepairUpdateEnd) {
                if (shown.count(slot))
                    return shown;
                shown.clear();
            }
        }
        return {};
    }
    static uint64_t DurabilityIn(const std::vector<uint8_t>& data) {
        const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(data);
        const auto found = InstanceData::RecordsOf<InventoryItemDurability>(records);
        return found.empty() ? 0 : found.back()->durability;
    }
};

TEST_F(RepairBlackBox, TheWornBladeIsRepairedWithPlanksFromTheBags) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t id = 0;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Smith", "Sela");
        ASSERT_NE(id, 0u);
    }
    Stop();
    ASSERT_NO_FATAL_FAILURE(WearTheBladeDown(id));
    ASSERT_NO_FATAL_FAILURE(Start());

    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_NO_FATAL_FAILURE(LogIn(client, "Smith"));
    ASSERT_TRUE(ClientMovement::EnterAndSpawn(client, id, kServerWaitMs)) << "no placing, chunk or spawn";
    ASSERT_TRUE(client.SendPacket(25, Wire().U32(kRepairEquipmentEvent).bytes));
    const std::pair<uint8_t, uint16_t> blade{kRepairEquipmentBag, kRepairMainHand}, planks{0, kRepairPlankSlot};
    const auto shown = AwaitUpdateOf(client, blade);
    ASSERT_TRUE(shown.count(blade)) << "the repair is answered with an inventory update";
    // The common blade holds 100 points of 50 units; a plank gives 10 points, and ten of them,
    // taken one at a time, mend the 4,999 units it lacked.
    EXPECT_EQ(DurabilityIn(shown.at(blade).data), 5000u) << "the blade is whole again";
    ASSERT_TRUE(shown.count(planks)) << "with planks from the bags";
    EXPECT_EQ(shown.at(planks).id, kRepairPlank);
    EXPECT_EQ(shown.at(planks).count, kRepairPlanks - 10);
}

} // namespace

}  // namespace repair_black_box
