// Which handler each received row of net/PacketTypes.h has once start-up registered the packet
// handlers, or which subsystem it waits for. A new row, a handler installed for a class listed
// here as waiting, or a handler that went missing fails this test, so the list stays true.
#include <map>
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

#include "handlers/PacketHandlers.h"
#include "net/connections/RelayServer.h"
#include "net/PacketTypes.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "net/packets/TerrainPackets.h"

namespace {

// Builds one record per received packet row, each noting whether a handler is installed for its
// class, and holds these against the table below, which is kept by hand. HandlerInstalled reads
// the handler slots when it is called, so both registration functions have to run before the rows
// are built. The loop goes from rows to table, and the closing count covers the other direction.
// Of a table text only the "waits:" prefix is evaluated; the rest is for readers and for the
// failure message.
template <class Packet> bool HandlerInstalled() {
    // The choice is made at compile time because the two kinds of packet keep their handlers in
    // different templates; with a plain if, both branches would have to compile for each Packet.
    if constexpr (std::is_base_of_v<NetworkMultiPacket, Packet>) {
        using Handler = MultiPacketHandler<Packet>;
        // One filled slot is enough, so a class that acts only per element, or only once after its
        // elements, still counts as installed. The loss of one slot out of several does not show
        // here.
        return Handler::before || Handler::perElement || Handler::after;
    } else {
        return PacketHandler<Packet>::handle != nullptr;
    }
}

// Per received type: the handler start-up installs, or (starting with "waits:") what it waits
// for; such a packet is read, logged at DEBUG and dropped.
const std::map<int32_t, std::string_view> kHandlers = {
    {0, "LoginWithPassword"},
    {1, "LoginWithPasswordUpdate"},
    {4, "LoginOtherServer"},
    {6, "waits: no class; the row fixes the header's player id rule"},
    {7, "waits: no class; the row fixes the header's player id rule"},
    {8, "HandleChunkRequest"},
    {9, "PositionReport: relayed while linked, else to the movement check"},
    {11, "LoginWithToken"},
    {13, "HandleLinkErrorCode: a home server's answer to a batch sent for a visitor"},
    {16, "EnterWorldRequest"},
    {18, "CreateCharacter"},
    {19, "HandleBlockEditRequest"},
    {21, "HandleChatLine"},
    {23, "ItemPosition: relayed while linked, else UseItem"},
    {25, "ClientEvents: log out, disconnect, spawn, cast abort, party answers, respawn, ship and vehicle actions, model use ends, repairs, re-placing, scenario notices"},
    {28, "waits: no class; the row fixes the header's player id rule"},
    {29, "ElementsStayHere, then PartyChange: kick requests"},
    {30, "HandleObjectRequest"},
    {31, "HandleModelTextRequest"},
    {32, "MoveItem: relayed while linked; mode 'o' profession ability, id 0 move, 'n' create, else replace"},
    {35, "HandleObjectRequest"},
    {36, "UseAbility: character, NPC or no target; ship abilities through their host"},
    {37, "Interact: looting, conversations, quest interaction, boarding"},
    {38, "FlyToSpaceObject: relayed while linked, else the flight of the ship the player stands in"},
    {39, "BeamTo: relayed while linked, else a teleport to a teleporter marker"},
    {43, "ElementsStayHere, CharacterEvent: shared-quest answers, latency report, vehicle pick-up"},
    {44, "StartCrafting, its recipes through their host"},
    {47, "ItemPosition: relayed while linked, else DropItem"},
    {49, "QuestRequest: relayed for the linked server's quests, else the quest's description"},
    {50, "QuestRequest: relayed while linked, else AcceptQuest"},
    {52, "CompleteQuest: relayed for another source while linked, else the hand-in"},
    {53, "HandleChunkRequest"},
    {60, "waits: no class; the row fixes the header's player id rule"},
    {64, "waits: no class; the row fixes the header's player id rule"},
    {65, "waits: no class; the row fixes the header's player id rule"},
    {66, "waits: no class; the row fixes the header's player id rule"},
    {67, "waits: no class; the row fixes the header's player id rule"},
    {69, "BindWeaponAbility: slots 0 to 9, abilities the player has"},
    {70, "ItemPosition: relayed while linked, else DestroyItem"},
    {71, "Markers"},
    {72, "InteractWithModel: relayed while linked, else the use of a placed model"},
    {73, "QuestRequest: relayed while linked, else AbortQuest"},
    {74, "QuestRequest: relayed while linked, else the display state"},
    {77, "HandleScriptMessage"},
    {79, "HandleObjectRequest"},
    {82, "UniversePositionReport: relayed while linked, else to the movement check"},
    {83, "SetTalentPoints"},
    {87, "FavoritePlanets"},
    {88, "HandleObjectRequest"},
    {89, "HandleObjectRequest"},
    {90, "HandleObjectRequest"},
    {92, "ItemPosition: relayed while linked, else RepairItem"},
    {93, "ItemPosition: relayed while linked, else RepairItemAtVendor"},
    {94, "SeenTerrainEffect: relayed while linked, else marks the shown effect seen and begins the contact"},
    {95, "StartScenario: relayed while linked, else the scenario start"},
    {96, "InteractWithModel: relayed while linked, else the quest view of a model"},
    {98, "QuestRequest: relayed while linked, else the shared AcceptQuest"},
    {100, "AddTemporaryPlayer"},
    {101, "HandleObjectRequest"},
    {110, "SocialServerLoginCharacter: relayed while linked, else the presence on the social server"},
    {111, "HandleDialogChoice"},
    {112, "QuestRequest: relayed while linked, else ShareQuest"},
    {121, "HandleSettings"},
    {125, "AddByName"},
    {126, "AddByName"},
    {127, "EditFriend"},
    {128, "EditFriend"},
    {129, "EditFriend"},
    {130, "EditFriend"},
};

TEST(PacketHandlerTable, EveryReceivedRowHasItsListedHandlerOrWaits) {
    RegisterPacketHandlers();
    RegisterRelayHandling(); // the network's start: the error codes of every kind of link
    struct Row {
        int32_t type;
        std::string_view name;
        bool installed;
    };
    // Each row of the macro list becomes one aggregate. The row with number 8, for example,
    // becomes its number, its name as a string literal and the result of HandlerInstalled for its
    // received class. The ellipsis takes up further macro arguments that this test does not use.
    const Row rows[] = {
#define TESSAROTH_TEST_ROW(number, name, receivedClass, ...) Row{number, #name, HandlerInstalled<receivedClass>()},
        TESSAROTH_PACKET_TYPES(TESSAROTH_TEST_ROW, TESSAROTH_PACKET_TYPE_NONE)
#undef TESSAROTH_TEST_ROW
    };
    size_t listed = 0;
    for (const Row& row : rows) {
        auto it = kHandlers.find(row.type);
        if (it == kHandlers.end()) {
            // A failure that does not end the test, so one run reports all unlisted rows. The
            // continue is needed because the iterator is end() here and must not be dereferenced
            // below.
            ADD_FAILURE() << "type " << row.type << " (" << row.name << ") is not listed here";
            continue;
        }
        // Counts rows, not distinct numbers, so the comparison at the end relies on a number
        // having a single row.
        ++listed;
        const bool waits = it->second.starts_with("waits:");
        // Checks both directions at once. Type 6 begins with "waits:", so an installed handler
        // fails; type 8 names a handler, so an empty slot fails.
        EXPECT_EQ(row.installed, !waits) << "type " << row.type << " (" << row.name << "): " << it->second;
    }
    // The loop does not visit a table entry without a row. Such an entry leaves the count below
    // the size of the map, by one for each entry of that kind.
    EXPECT_EQ(listed, kHandlers.size()) << "a listed type has no row in net/PacketTypes.h";
}

} // namespace
