/*
 * Checks how received bytes become packet objects and how packets to send become bytes. The
 * factory tests build a peer in a chosen login state, write a received header into its network
 * data and look at the class, priority or refusal that comes back. The layout tests need no peer:
 * they fill a packet's fields and compare its payload or size, or feed in bytes and read the
 * fields. Round trips join both directions for classes that are sent as well as received. Server
 * settings are shared between tests, so a test that changes them has to put them back.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "core/Settings.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "net/packets/TerrainPackets.h"
#include "net/packets/UniversePackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the highest byte first, the order the payloads use: U64(0x0102) is six zero bytes, then 1
// and 2.
Bytes U64(uint64_t v) {
    Bytes out(8);
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(v >> (56 - 8 * i));
    return out;
}
// Joins the parts in the order given with nothing between them, so an expected payload can be
// written field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a peer without a real socket. The listener flag lives in the network record and is set
// before the record goes to the player, while state and rank belong to the peer itself. The
// defaults give rank 0 on the main listener.
SharedPointer<NetworkPeer> Connection(ELoginState state, int32_t rank = 0, bool secondListener = false) {
    SharedPointer<PlayerNetworkData_t> record(new PlayerNetworkData_t);
    record->secondListener = secondListener;
    SharedPointer<NetworkPeer> player = PlayerAsPeer(MakeTestPlayer(~uint64_t(0), record));
    player->loginState = state;
    player->accountRank = rank;
    return player;
}

// Does what the receiving side does: the header goes into the peer's network data first, because
// CreatePacket is given just the peer. Each call overwrites the previous header, so one peer can
// serve many types. A refused packet shows as an empty first member of the pair.
std::pair<SharedPointer<NetworkPacket>, EQueuePriority> CreateFor(const SharedPointer<NetworkPeer>& player, int32_t type,
                                                                  uint64_t payload = 0, uint16_t signature = 0) {
    player->GetNetworkData()->header = ReceivedHeader(type, payload, signature);
    return CreatePacket(player);
}

} // namespace

TEST(PacketFactory, ClassAndPriorityByType) {
    // Holds the class as a reference because std::type_info cannot be copied; typeid results live
    // until the program ends, so the reference stays valid.
    struct Case {
        int32_t type;
        const std::type_info& cls;
        EQueuePriority priority;
    };
    using E = EQueuePriority;
    const Case cases[] = {
        {0, typeid(NetworkPacketLoginUserPW), E::Normal},
        {1, typeid(NetworkPacketLoginUserPWUpdate), E::Normal},
        {4, typeid(NetworkPacketLoginOtherServer), E::Remote},
        {8, typeid(NetworkPacketGetChunk), E::Background},
        {53, typeid(NetworkPacketGetChunk), E::Background},
        {9, typeid(NetworkPacketPlayerPositionReceive), E::TimeCritical},
        {11, typeid(NetworkPacketLoginGameServerToken), E::Remote},
        {16, typeid(NetworkPacketEnterWorld), E::Normal},
        {18, typeid(NetworkPacketCreateCharacter), E::Normal},
        {19, typeid(NetworkPacketUpdateBlockReceive), E::Low},
        {21, typeid(NetworkPacketChatMessage), E::Normal},
        {92, typeid(NetworkPacketItemPosition), E::TimeCritical},
        {25, typeid(NetworkPacketEventReceive), E::TimeCritical},
        {29, typeid(NetworkPacketPartyChange), E::Normal},
        {101, typeid(NetworkPacketObjectID), E::Normal},
        {31, typeid(NetworkPacketUpdateModelReceive), E::Low},
        {32, typeid(NetworkPacketMoveItem), E::TimeCritical},
        {36, typeid(NetworkPacketUseAbility), E::TimeCritical},
        {37, typeid(NetworkPacketInteract), E::TimeCritical},
        {38, typeid(NetworkPacketFlyToSpaceObject), E::Normal},
        {39, typeid(NetworkPacketBeamTo), E::TimeCritical},
        {43, typeid(NetworkPacketCharacterEvent), E::Normal},
        {44, typeid(NetworkPacketStartCrafting), E::TimeCritical},
        {112, typeid(NetworkPacketQuestID), E::Normal},
        {52, typeid(NetworkPacketCompleteQuest), E::Normal},
        {69, typeid(NetworkPacketWeaponAbilities), E::Normal},
        {71, typeid(NetworkPacketMarkers), E::Normal},
        {96, typeid(NetworkPacketInteractModel), E::TimeCritical},
        {77, typeid(NetworkPacketLua), E::Normal},
        {82, typeid(NetworkPacketPlayerUniversePositionReceive), E::TimeCritical},
        {83, typeid(NetworkPacketTalentPoints), E::Normal},
        {87, typeid(NetworkPacketFavoritePlanets), E::Normal},
        {94, typeid(NetworkPacketSeenTerrainEffect), E::Low},
        {95, typeid(NetworkPacketStartScenario), E::Low},
        {100, typeid(NetworkPacketAddTemporaryPlayer), E::Remote},
        {110, typeid(NetworkPacketSocialServerLoginCharacter), E::Low},
        {111, typeid(NetworkPacketAIDialog), E::Normal},
        {121, typeid(NetworkPacketSettings), E::Normal},
        {126, typeid(NetworkPacketAddFriendByName), E::Low},
        {130, typeid(NetworkPacketEditFriend), E::Low},
        {131, typeid(NetworkPacketUnknown), E::Low},
        {2, typeid(NetworkPacketUnknown), E::Low},
        // The other types that share a class.
        {23, typeid(NetworkPacketItemPosition), E::TimeCritical},
        {47, typeid(NetworkPacketItemPosition), E::TimeCritical},
        {70, typeid(NetworkPacketItemPosition), E::TimeCritical},
        {93, typeid(NetworkPacketItemPosition), E::TimeCritical},
        {30, typeid(NetworkPacketObjectID), E::Normal}, {35, typeid(NetworkPacketObjectID), E::Normal},
        {79, typeid(NetworkPacketObjectID), E::Normal}, {88, typeid(NetworkPacketObjectID), E::Normal},
        {89, typeid(NetworkPacketObjectID), E::Normal}, {90, typeid(NetworkPacketObjectID), E::Normal},
        {49, typeid(NetworkPacketQuestID), E::Normal}, {50, typeid(NetworkPacketQuestID), E::Normal},
        {73, typeid(NetworkPacketQuestID), E::Normal}, {74, typeid(NetworkPacketQuestID), E::Normal},
        {98, typeid(NetworkPacketQuestID), E::Normal}, {72, typeid(NetworkPacketInteractModel), E::TimeCritical},
        {125, typeid(NetworkPacketAddFriendByName), E::Low}, {127, typeid(NetworkPacketEditFriend), E::Low},
        {128, typeid(NetworkPacketEditFriend), E::Low}, {129, typeid(NetworkPacketEditFriend), E::Low},
    };
    // A player in the world with rank 0 gets past the login filter for all types in the table, so
    // a failure here points at the class or priority mapping.
    SharedPointer<NetworkPeer> player = Connection(ELoginState::InWorld);
    for (const Case& c : cases) {
        auto [packet, priority] = CreateFor(player, c.type);
        // Stops the test on an empty packet, since the next lines dereference it.
        ASSERT_TRUE(packet) << c.type;
        // typeid on the dereferenced pointer gives the dynamic type, so a base class or a sibling
        // with the same layout would not match.
        EXPECT_EQ(typeid(*packet), c.cls) << c.type;
        EXPECT_EQ(priority, c.priority) << c.type;
        EXPECT_EQ(packet->header.type, c.type);
        // The packet has to carry the very peer it was created for, not merely an equal one, hence
        // the comparison of raw pointers.
        EXPECT_EQ(packet->player.get(), player.get());
    }
}

TEST(PacketFactory, LoginFilter) {
    // The filter depends on login state, rank, listener, online mode and whether the link is
    // authenticated. This test varies them one group at a time, starting with a connection that
    // has none of them in its favour.
    SharedPointer<NetworkPeer> stranger = Connection(ELoginState::NotLoggedIn);
    // Covers the whole range from 0 to 131, so a type that newly slips through before login fails
    // here. Type 100 is among the refused ones because this peer is not yet marked as a server
    // link; that is why the flag is set after the loop.
    for (int32_t type = 0; type <= 131; ++type) {
        const bool passes = type == 0 || type == 1 || type == 11 || type == 101;
        EXPECT_EQ(bool(CreateFor(stranger, type).first), passes) << type;
    }
    // A handed-over player only from a server link: one already authenticated, or in online mode
    // (where the login server is asked) a connection of the main listener.
    stranger->GetNetworkData()->authenticatedServerLink = true;
    EXPECT_TRUE(CreateFor(stranger, 100).first);
    // From here fresh peers without the link flag are used, so online mode and the listener alone
    // decide about type 100.
    ServerConfig online;
    online.onlineMode = 1;
    ServerSettings::Store(FirstPassOptions{}, online);
    EXPECT_TRUE(CreateFor(Connection(ELoginState::NotLoggedIn), 100).first);
    EXPECT_FALSE(CreateFor(Connection(ELoginState::NotLoggedIn, 0, true), 100).first);
    // Puts the default settings back. The store is not tied to this test, so online mode would
    // otherwise carry over into whatever runs later in the same process.
    ServerSettings::Store(FirstPassOptions{}, ServerConfig{});

    struct Case {
        int32_t rank;
        bool secondListener;
        bool passes;
    };
    // Rank 0 enters through the main listener but not the second, while 2 and 4 are accepted on
    // the second. Rank 6 is refused on both, so neither a bit test nor a plain "at least 2" would
    // satisfy the table; negative ranks are refused too.
    for (const Case& c : std::initializer_list<Case>{
             {0, false, true}, {0, true, false}, {2, true, true}, {4, true, true}, {6, true, false}, {6, false, false},
             {-2, true, false}, {-2, false, false}, {16, true, false}, {64, true, false}}) {
        SharedPointer<NetworkPeer> account = Connection(ELoginState::AccountLoggedIn, c.rank, c.secondListener);
        EXPECT_EQ(bool(CreateFor(account, 16).first), c.passes) << c.rank << " " << c.secondListener;
    }
    // A link connection passes with the default rank 0, without being in the account state used
    // above.
    EXPECT_TRUE(CreateFor(Connection(ELoginState::LinkConnection), 16).first);
}

// Every number without a row of its own, negative and huge ones included, is received as the
// ignored unknown class at priority 2 and refused before login.
TEST(PacketFactory, TypesWithoutARowAreUnknown) {
    // The header says 131 throughout while the type argument varies, which shows that the argument
    // picks the class. No peer is passed, so the filter plays no part in creation and is asked
    // separately below.
    const NetworkHeader_t header = ReceivedHeader(131, 0);
    // Covers a negative number, a gap inside the table's range, the first number after 130 and the
    // largest int32_t. A lookup that used the type as an unchecked index would read outside its
    // table for the outer two.
    for (int32_t type : {-1, 2, 131, 0x7FFFFFFF}) {
        auto [packet, priority] = CreateReceivedPacket(type, {}, header);
        ASSERT_TRUE(packet) << type;
        EXPECT_EQ(typeid(*packet), typeid(NetworkPacketUnknown)) << type;
        EXPECT_EQ(priority, EQueuePriority::Low) << type;
        EXPECT_FALSE(PassesLoginFilter(type, int32_t(ELoginState::NotLoggedIn), 0, false, true)) << type;
    }
}

// The requests a player stands still for are handed out before their queue's other work.
TEST(PacketFactory, RequestsAPlayerWaitsOnAreAwaitedJobs) {
    namespace T = Network::ReceivedType;
    // The last five rows are the counterexamples: releasing a chunk or reporting a position must
    // not be marked, even though asking for a chunk is. An unknown type is not awaited either.
    struct Case { int32_t type; bool awaited; };
    for (const Case& c : std::initializer_list<Case>{{T::LoginUserPW, true}, {T::LoginUserPWUpdate, true},
                                                    {T::LoginGameServerToken, true}, {T::CreateCharacter, true},
                                                    {T::EnterWorld, true}, {T::RequestChunk, true},
                                                    {T::ReleaseChunk, false}, {T::PlayerPositionReceive, false},
                                                    {T::Settings, false}, {131, false}}) {
        auto [packet, priority] = CreateReceivedPacket(c.type, {}, ReceivedHeader(c.type, 0));
        ASSERT_TRUE(packet) << c.type;
        // The flag must already be set when creation returns, because the packet has not been
        // queued yet and the queue order depends on it.
        EXPECT_EQ(packet->awaited.load(), c.awaited) << c.type;
    }
}

// The limit is judged from the sizes declared in the header, before any payload exists: no bytes
// are supplied here at all. The cap is inclusive, so exactly the maximum is accepted and one more
// is refused.
TEST(PacketFactory, DeclaredPayloadAboveTheCapIsRefused) {
    SharedPointer<NetworkPeer> stranger = Connection(ELoginState::NotLoggedIn);
    EXPECT_TRUE(CreateFor(stranger, 0, kMaxPayloadBeforeLogin).first);
    EXPECT_FALSE(CreateFor(stranger, 0, kMaxPayloadBeforeLogin + 1).first);
    EXPECT_FALSE(CreateFor(stranger, 0, kMaxPayloadBeforeLogin, 1).first); // the signature counts too
    // The two sizes add up to more than 64 bits hold: 2^64 - 3 plus 100 wraps to 97. The refusal
    // shows that a wrapped sum must not be what is compared with the cap.
    EXPECT_FALSE(CreateFor(stranger, 0, ~uint64_t(0) - 2, 100).first);
    SharedPointer<NetworkPeer> player = Connection(ELoginState::InWorld);
    // After login a separate cap applies, so both edges are checked again with a type that a
    // logged-in player may send.
    EXPECT_TRUE(CreateFor(player, 121, kMaxPayloadAfterLogin).first);
    EXPECT_FALSE(CreateFor(player, 121, kMaxPayloadAfterLogin + 1).first);
}

TEST(PacketFactory, StampsTheReceiveTime) {
    SharedPointer<NetworkPeer> player = Connection(ELoginState::InWorld);
    // Taken before the packet is created so that it is a lower bound. The check allows equality
    // because both readings can fall on the same clock tick.
    const TIME before = TIME::Now();
    CreateFor(player, 21);
    EXPECT_GE(player->GetNetworkData()->lastReceiveTime, before);
}

// Pins the byte layout of sent packets. Where only sizes are compared, the sum is written as fixed
// part plus variable parts, so a failure shows which share changed.
TEST(PacketClasses, SentLayouts) {
    NetworkPacketWrongSalt salt(PacketIds_t{}, {}, NetworkPacketWrongSalt::kTypeHashMismatch);
    EXPECT_EQ(Payload(salt), Bytes{});

    NetworkPacketErrorCode error(PacketIds_t{}, {}, NetworkPacketErrorCode::kType);
    error.errorCode = 7;
    EXPECT_EQ(Payload(error), (Bytes{0, 0, 0, 7}));

    NetworkPacketWorldInfo world(PacketIds_t{}, {}, NetworkPacketWorldInfo::kType);
    world.serverIdentifier.fill(0x5A);
    Bytes info = Payload(world);
    ASSERT_EQ(info.size(), 350u);
    // With no other servers the payload ends in a four-byte count of zero followed by the 16-byte
    // identifier.
    EXPECT_EQ(Bytes(info.end() - 20, info.end()), Cat({Bytes(4, 0), Bytes(16, 0x5A)}));
    NetworkPacketWorldInfo named(PacketIds_t{}, {}, NetworkPacketWorldInfo::kType);
    named.otherServers.push_back({1, "ab", 2});
    Bytes namedBytes = Payload(named);
    ASSERT_EQ(namedBytes.size(), 350u + 11 + 2);
    // An entry goes after the identifier, while its count stays in front of it: 13 bytes of entry
    // and 16 of identifier follow the count. The entry is 8 bytes of number, "ab" with its zero
    // byte, and a two-byte 2, hence 11 fixed bytes plus 2 letters.
    EXPECT_EQ(Bytes(namedBytes.end() - 11 - 2 - 20, namedBytes.end() - 13 - 16), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(Bytes(namedBytes.end() - 13, namedBytes.end()), Cat({U64(1), Bytes{'a', 'b', 0, 0, 2}}));

    NetworkPacketPlayerInfo playerInfo(PacketIds_t{}, {}, NetworkPacketPlayerInfo::kType);
    playerInfo.name = "Ann";
    playerInfo.items[3].instanceData = {1, 2};
    playerInfo.trailing.resize(2);
    // 346 fixed bytes, 3 for the name, 2 of instance data and 9 for each of the two trailing
    // records make 369.
    EXPECT_EQ(playerInfo.GetPayloadSize(), 346u + 3 + 2 + 18);

    NetworkPacketNPCInfo npc(PacketIds_t{}, {}, NetworkPacketNPCInfo::kType);
    // The two entries differ only in 0x3FFF against 0x4000. The second is eight bytes longer, 23
    // instead of 15, because its 9 is sent as well; the check of the last ten bytes finds that 9
    // right before the name.
    npc.questEntries.push_back({1, 9, "ab", 0x3FFF, 2});
    npc.questEntries.push_back({1, 9, "ab", 0x4000, 2});
    npc.name = "hi";
    Bytes npcBytes = Payload(npc);
    EXPECT_EQ(npcBytes.size(), 154u + (13 + 2) + (21 + 2) + 2);
    EXPECT_EQ(Bytes(npcBytes.end() - 10, npcBytes.end()), Cat({U64(9), Bytes{'h', 'i'}}));

    NetworkPacketItem item(PacketIds_t{}, {}, NetworkPacketItem::kType);
    item.itemId = 0x0102;
    item.count = 3;
    EXPECT_EQ(Payload(item), Cat({U64(0x0102), U64(0), Bytes{0, 0, 0, 3, 0, 0, 0}}));

    // The constructor order is not the wire order: 0x11 is passed first but sent near the end, in
    // four bytes, just before the final 4. 1000 appears as 3, 0xE8.
    NetworkPacketBeginCast cast(PacketIds_t{}, {}, 0x11, 0x22, 1000, 10, 0x33, 0x44, 4);
    EXPECT_EQ(Payload(cast), Cat({U64(0x22), Bytes{0, 0, 3, 0xE8, 0, 0, 0, 10}, U64(0x33), U64(0x44),
                                  Bytes{0, 0, 0, 0x11, 4}}));

    NetworkPacketTerrainEffectInfo effect(PacketIds_t{}, {}, NetworkPacketTerrainEffectInfo::kType);
    Bytes effectBytes = Payload(effect);
    ASSERT_EQ(effectBytes.size(), 136u);
    // The empty lists still leave 16 zero bytes at the end. Below, one cell adds 36 bytes and two
    // zones add 24 each, 220 in total.
    EXPECT_EQ(Bytes(effectBytes.end() - 16, effectBytes.end()), Bytes(16, 0));
    effect.cells.resize(1);
    effect.zones.resize(2);
    EXPECT_EQ(effect.GetPayloadSize(), 136u + 36 + 48);

    NetworkPacketScenarioProgress scenario(PacketIds_t{}, {}, NetworkPacketScenarioProgress::kType);
    EXPECT_EQ(Payload(scenario), Bytes(27, 0));

    NetworkPacketPlanetType planet(PacketIds_t{}, {}, NetworkPacketPlanetType::kType);
    EXPECT_EQ(Payload(planet).size(), 24u);
    NetworkPacketPlanetType::Record_t record;
    record.elements.resize(1);
    EXPECT_EQ(Network::RecordSize(record), 93u + 22);
    // The list must be cut to 255 values rather than have its count wrap, since 300 in one byte
    // would read as 44. The size is then 93 + 22 + 1020 = 1135, and a size that counted all 300
    // would disagree with the count sent.
    record.elements[0].list.assign(300, 1); // the element's list count is one byte
    EXPECT_EQ(Network::RecordSize(record), 93u + 22 + 4 * 255);

    NetworkPacketSpaceShip ship(PacketIds_t{}, {}, NetworkPacketSpaceShip::kType);
    ship.name = "Kestrel";
    EXPECT_EQ(ship.GetPayloadSize(), 293u + 7);
    // One slot costs 34 fixed bytes plus 4 for "hold" and 1 for its single data byte.
    ship.slots.push_back({"hold", 1, 2, {9}, 0});
    EXPECT_EQ(ship.GetPayloadSize(), 293u + 7 + 34 + 4 + 1);
    // The in-sector words of a universe position never carry their top bit.
    ship.positionsInSector[1].z = ~uint64_t(0);
    Bytes shipBytes = Payload(ship);
    EXPECT_EQ(Bytes(shipBytes.begin() + 181, shipBytes.begin() + 189), U64(~uint64_t(0) >> 1));
    NetworkPacketDamageAnimation hit(PacketIds_t{}, {}, NetworkPacketDamageAnimation::kType, 1);
    // Each word is masked by itself: 2^63 becomes 0, 5 is unchanged and the all-ones word loses
    // just its top bit. The element member is a working copy, so it has to be filled before
    // AddElement writes it out.
    hit.element.positionInSector = {uint64_t(1) << 63, 5, ~uint64_t(0)};
    ASSERT_TRUE(hit.AddElement());
    Bytes hitBytes = Payload(hit);
    ASSERT_EQ(hitBytes.size(), 122u);
    EXPECT_EQ(Bytes(hitBytes.begin() + 42, hitBytes.begin() + 66), Cat({U64(0), U64(5), U64(~uint64_t(0) >> 1)}));

    NetworkPacketFriendData friendData(PacketIds_t{}, {}, NetworkPacketFriendData::kType);
    friendData.name = "someone";
    EXPECT_EQ(friendData.GetPayloadSize(), 67u + 7);
    // The kind selects the layout. The same object, name still set, shrinks to 10 bytes for kind
    // 4, which leaves the name out, and grows to 84 plus the name for kind 1.
    friendData.kind = 4;
    EXPECT_EQ(friendData.GetPayloadSize(), 10u);
    friendData.kind = 1;
    EXPECT_EQ(friendData.GetPayloadSize(), 84u + 7);

    NetworkPacketMarkers removed(PacketIds_t{}, {}, NetworkPacketMarkers::kType);
    removed.operation = 2;
    // The body is built apart from the packet and sent behind the one-byte operation: 1 + 32 = 33.
    removed.body = NetworkPacketMarkers::MakeRemovedBody({1, 2, 3, 4}, {});
    EXPECT_EQ(Payload(removed).size(), 33u);
    EXPECT_EQ(NetworkPacketMarkers::MakeListBody({}, 0, {{0, 1, {}, "ab", {}}}).size(), 32u + 41 + 2);
    // A marker whose first value is 2 also carries the pair {5, 6}, 16 bytes more than the 41 of
    // the plain one.
    EXPECT_EQ(NetworkPacketMarkers::MakeListBody({}, 0, {{2, 1, {}, "ab", {5, 6}}}).size(), 32u + 57 + 2);

    NetworkPacketCharacterUniversePositionEx universe(PacketIds_t{}, {}, NetworkPacketCharacterUniversePositionEx::kType);
    // The words run from most to least significant, so the last one holds small values. As 32
    // big-endian bytes, x is 31 zeros and a 1.
    universe.position.words[3] = 1; // x = 1 as a 256-bit number
    Bytes universeBytes = Payload(universe);
    ASSERT_EQ(universeBytes.size(), 178u);
    EXPECT_EQ(Bytes(universeBytes.begin() + 32, universeBytes.begin() + 64), Cat({Bytes(31, 0), Bytes{1}}));

    NetworkPacketCharacterInteractModel model(PacketIds_t{}, {}, NetworkPacketCharacterInteractModel::kType);
    model.model = {1, 2, 3, 4};
    // The four values are not sent in member order: 1 comes first, then 4 and 3 in four bytes
    // each, then 2 in eight.
    EXPECT_EQ(Payload(model), Cat({Bytes(10, 0), U64(1), Bytes{0, 0, 0, 4, 0, 0, 0, 3}, U64(2)}));

    // For packets made of a header and repeated elements, both sizes are fixed, so they can be
    // checked without adding any element. The pointers refer to the locals below, which outlive
    // the loop.
    struct Size {
        NetworkMultiPacket* packet;
        uint64_t header, element;
    };
    NetworkPacketPlayerSelection selection(PacketIds_t{}, {}, NetworkPacketPlayerSelection::kType, 0);
    NetworkPacketPlayerList list(PacketIds_t{}, {}, NetworkPacketPlayerList::kType, 0);
    NetworkPacketCharacterPositionEx positions(PacketIds_t{}, {}, NetworkPacketCharacterPositionEx::kType, 0);
    NetworkPacketPlayerMovement movement(PacketIds_t{}, {}, NetworkPacketPlayerMovement::kType, 0);
    NetworkPacketDamage damage(PacketIds_t{}, {}, NetworkPacketDamage::kType, 0);
    NetworkPacketDamageAnimation animation(PacketIds_t{}, {}, NetworkPacketDamageAnimation::kType, 0);
    NetworkPacketBuff buff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 0);
    NetworkPacketAbilityCooldown cooldown(PacketIds_t{}, {}, NetworkPacketAbilityCooldown::kType, 0);
    NetworkPacketUpdateBlockSend blocks(PacketIds_t{}, {}, 19, 0);
    NetworkPacketWeaponExperience weapons(PacketIds_t{}, {}, NetworkPacketWeaponExperience::kType, 0);
    NetworkPacketProfessionSkill skills(PacketIds_t{}, {}, NetworkPacketProfessionSkill::kType, 0);
    for (const Size& s : std::initializer_list<Size>{{&selection, 0, 204},
                                                     {&list, 0, 61},
                                                     {&positions, 40, 82},
                                                     {&movement, 101, 57},
                                                     {&damage, 0, 70},
                                                     {&animation, 0, 122},
                                                     {&buff, 0, 49},
                                                     {&cooldown, 0, 17},
                                                     {&blocks, 32, 28},
                                                     {&weapons, 0, 16},
                                                     {&skills, 8, 12}}) {
        EXPECT_EQ(s.packet->GetHeaderSize(), s.header) << typeid(*s.packet).name();
        EXPECT_EQ(s.packet->GetElementSize(), s.element) << typeid(*s.packet).name();
    }
    EXPECT_EQ(Payload(selection), Bytes{}); // no characters
    // A character without a stored name keeps the name's room zeroed; the rest keeps its place.
    NetworkPacketPlayerSelection oneCharacter(PacketIds_t{}, {}, NetworkPacketPlayerSelection::kType, 1);
    oneCharacter.element.characterId = 3;
    oneCharacter.element.value1 = 4;
    ASSERT_TRUE(oneCharacter.AddElement());
    Bytes character = Payload(oneCharacter);
    ASSERT_EQ(character.size(), 204u);
    // The second value has to stay at byte 52, after 8 bytes of id and 44 zeros. If a missing name
    // were skipped instead of zero-filled, every later field would move forward.
    EXPECT_EQ(Bytes(character.begin(), character.begin() + 60), Cat({U64(3), Bytes(44, 0), U64(4)}));
}

// Feeds in payloads, several of them cut short on purpose. Missing trailing fields must keep their
// initial values instead of making the packet fail.
TEST(PacketClasses, ReceivedLayouts) {
    Bytes hash(64, 0x11);
    auto login = Receive<NetworkPacketLoginUserPW>(0, Cat({hash, Bytes{'b', 'o', 'b', 0}}));
    EXPECT_EQ(login->passwordHash[63], 0x11);
    EXPECT_EQ(login->accountName, "bob");
    EXPECT_EQ(login->salt, ""); // missing salt reads empty

    auto position = Receive<NetworkPacketPlayerPositionReceive>(9, Cat({Bytes(48, 0), Bytes{1, 2, 3, 4, 5, 6, 7, 8}}));
    // The counter follows 48 bytes of other data and is big-endian; the byte after it, 5, holds
    // the flags.
    EXPECT_EQ(position->positionCounter, 0x01020304u);
    EXPECT_EQ(position->movementFlags, 5);
    EXPECT_EQ(position->speed, 0.0f); // 56 bytes: the speed stays at its initial value

    auto quest = Receive<NetworkPacketQuestID>(49, U64(5));
    EXPECT_EQ(quest->questId, 5u);
    // The payload ends after the first id, so the second one stays 0.
    EXPECT_EQ(quest->sourceId, 0u);

    auto events = Receive<NetworkPacketEventReceive>(25, Bytes{0, 0, 0, 1, 0, 0, 0, 2, 9, 9});
    EXPECT_EQ(events->GetReceivedElementCount(), 2u);
    auto crafting = Receive<NetworkPacketStartCrafting>(44, Cat({U64(3), Bytes(5, 0)}));
    EXPECT_EQ(crafting->recipeId, 3u);
    // The five bytes behind the recipe id do not give a single element.
    EXPECT_EQ(crafting->GetReceivedElementCount(), 0u);
    // Elements take 9 bytes behind a 16-byte start and the count rounds down: 17 bytes hold one
    // whole element, 18 hold two. Reading a partial element would run past the payload.
    EXPECT_EQ(Receive<NetworkPacketTalentPoints>(83, Bytes(16 + 17, 0))->GetReceivedElementCount(), 1u);
    EXPECT_EQ(Receive<NetworkPacketTalentPoints>(83, Bytes(16 + 18, 0))->GetReceivedElementCount(), 2u);
    EXPECT_EQ(Receive<NetworkPacketCharacterEvent>(43, Bytes{4})->GetReceivedElementCount(), 0u);

    auto markers = Receive<NetworkPacketMarkers>(71, Bytes{2});
    EXPECT_EQ(markers->operation, 2);
    // A lone operation byte is a valid message; it leaves the body empty.
    EXPECT_TRUE(markers->body.empty());

    auto chat = Receive<NetworkPacketChatMessage>(21, Cat({U64(9), Bytes{0, 0, 0, 1, 3, 'h', 0, 'i'}}));
    EXPECT_EQ(chat->senderId, 9u);
    EXPECT_EQ(chat->channel, 3);
    EXPECT_EQ(chat->text, "h"); // cut at the zero byte

    auto settings = Receive<NetworkPacketSettings>(121, Bytes{1, 0, 2});
    EXPECT_EQ(settings->settings, (Bytes{1, 0, 2}));
    auto unknown = Receive<NetworkPacketUnknown>(131, Bytes{1, 2, 3});
    // The unknown class still reports the size of what was received, even though the content is
    // ignored.
    EXPECT_EQ(unknown->GetPayloadSize(), 3u);
}

TEST(PacketClasses, TwoWayClassesRoundTrip) {
    // Serializes one packet and feeds the result to a second one, running its job before the
    // fields are compared. The shared pointer is taken by value but refers to the same object, so
    // the caller sees the filled fields through its own pointer. The payload is returned so that
    // its size can be checked too.
    auto roundTrip = [](NetworkPacket& sent, auto received) {
        const Bytes payload = Payload(sent);
        EXPECT_TRUE(received->FillReceived(0, payload));
        received->DoJob();
        return payload;
    };
    NetworkPacketQuestID quest(PacketIds_t{}, {}, 52);
    quest.questId = 1;
    quest.sourceId = 2;
    quest.value = 3;
    // The size declared in the received header has to match what is really sent, here 24; each
    // size check below repeats the number from its header.
    SharedPointer<NetworkPacketQuestID> questBack(new NetworkPacketQuestID({}, ReceivedHeader(52, 24)));
    EXPECT_EQ(roundTrip(quest, questBack).size(), 24u);
    EXPECT_EQ(questBack->value, 3u);
    // The class serves several types, and type 74 leaves out the third value: 16 bytes instead of
    // 24.
    NetworkPacketQuestID plain(PacketIds_t{}, {}, 74);
    EXPECT_EQ(plain.GetPayloadSize(), 16u);

    NetworkPacketChatMessage chat(PacketIds_t{}, {}, NetworkPacketChatMessage::kType);
    chat.senderId = 4;
    chat.channel = 3;
    chat.text = "hello";
    SharedPointer<NetworkPacketChatMessage> chatBack(new NetworkPacketChatMessage({}, ReceivedHeader(21, 18)));
    EXPECT_EQ(roundTrip(chat, chatBack).size(), 18u);
    EXPECT_EQ(chatBack->text, "hello");
    EXPECT_EQ(chatBack->channel, 3);

    NetworkPacketLua lua(PacketIds_t{}, {}, NetworkPacketLua::kType);
    lua.pluginId = 6;
    lua.name = "ping";
    // The zero in the middle shows that the value is kept as raw bytes and not cut like text.
    lua.value = {3, 0, 1};
    SharedPointer<NetworkPacketLua> luaBack(new NetworkPacketLua({}, ReceivedHeader(77, 16)));
    EXPECT_EQ(roundTrip(lua, luaBack).size(), 16u);
    EXPECT_EQ(luaBack->name, "ping");
    EXPECT_EQ(luaBack->value, lua.value);

    NetworkPacketFavoritePlanets favourite(PacketIds_t{}, {}, NetworkPacketFavoritePlanets::kType);
    // Negative coordinates show that the sign survives the trip.
    favourite.sector = {-1, 2, -3};
    favourite.name = "Home";
    SharedPointer<NetworkPacketFavoritePlanets> favouriteBack(
        new NetworkPacketFavoritePlanets({}, ReceivedHeader(87, 37)));
    EXPECT_EQ(roundTrip(favourite, favouriteBack).size(), 37u);
    EXPECT_EQ(favouriteBack->sector.z, -3);
    EXPECT_EQ(favouriteBack->name, "Home");
}

TEST(PacketClasses, SendErrorCodeQueuesTheCode) {
    SharedPointer<NetworkPeer> player = Connection(ELoginState::InWorld);
    // The last argument picks the send queue: the packet is looked for in queue 2.
    SendErrorCode(player, 7, 2);
    auto& queue = player->GetNetworkData()->sendQueues[2];
    // Stops on an empty queue, since calling front() on one is undefined.
    ASSERT_EQ(queue.size(), 1u);
    const WireBytes_t& bytes = queue.front()->packet->GetSerializedBuffer(true, true);
    // Three bytes go in front of the payload, then the code follows in four big-endian bytes.
    EXPECT_EQ(Bytes(bytes.data.get(), bytes.data.get() + bytes.size), (Bytes{0x80, 13, 4, 0, 0, 0, 7}));
    ClearSendQueues(*player); // a queued entry holds its recipient: closing breaks that cycle
}

// The peer pointer is empty, so there is no player whose queue could take the job. The test has no
// expectation to check; it passes by returning from AddToQueue.
TEST(PlayerJobs, CharacterPacketsWithoutAPlayerAreDropped) {
    SharedPointer<NetworkPacket> orphan(
        new NetworkPacketUseAbility(SharedPointer<NetworkPeer>(), ReceivedHeader(36, 17)));
    orphan->AddToQueue(orphan); // nothing to queue it on: dropped, no crash
}
