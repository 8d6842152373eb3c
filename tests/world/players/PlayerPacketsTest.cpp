/*
 * Pins the wire format of the packets built from a player's state: header type, packet id, reply
 * id, recipient and the payload byte by byte. Tests set up a player with MakePlayerWithHome,
 * change its records, call a Create function from PlayerPackets.h and compare the result of
 * Payload with bytes spelled out by hand through Wire. Packets with a plain argument list share
 * one table of cases, while the login movement and the long character description have tests of
 * their own. The expected bytes never come from the code under test, so a change in field order,
 * width or count has to be repeated here by hand.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "items/Item.h"
#include "net/PlayerNetworkData.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// All 64 bits set marks an absent id. Passed to a 32-bit field, as in U32(kNone) further down, it
// narrows to 0xFFFFFFFF.
constexpr uint64_t kNone = ~uint64_t(0);

// The home id decides the recipient in the header: the default gives kNone, while 555 is expected
// back as playerId 555. The third constructor argument follows it, kNone without a home and 1 with
// one.
SharedPointer<Player_t> MakePlayerWithHome(uint64_t homeId = kNone) {
    SharedPointer<PlayerNetworkData_t> connection(new PlayerNetworkData_t);
    // A known starting value tells two kinds of packet apart: those that take their id from the
    // connection are expected to carry 40, the others -1.
    connection->nextPacketId = 40;
    SharedPointer<Player_t> player(new Player_t(connection, homeId, homeId == kNone ? kNone : 1));
    // Eight different bytes, so a swapped byte order or a cut to 32 bits shows up in the payload.
    player->characterId = 0x0102030405060708;
    return player;
}

// One row of the table. build runs only inside the checking loop, so expectations written in a
// lambda are evaluated there, on a player made for that row alone.
struct Case {
    const char* what;
    std::function<SharedPointer<NetworkPacket>()> build;
    int32_t type;
    int32_t packetId;
    uint64_t recipientId;
    Bytes payload;
};

} // namespace

TEST(PlayerPackets, EveryPacketByteForByte) {
    // Distinct words, 0x1000, 0x1001 and so on, make a dropped or reordered word visible; equal
    // words would hide it.
    const UniversePositionHighPrecision_t universe = [] {
        UniversePositionHighPrecision_t u;
        for (size_t i = 0; i < u.words.size(); ++i)
            u.words[i] = 0x1000 + i;
        return u;
    }();
    Wire universeWords;
    for (uint64_t w : universe.words)
        universeWords.U64(w);

    const std::vector<Case> cases = {
        {"currency for a directly connected player", [] { return CreateCurrencyPacket(MakePlayerWithHome(), 1500, "Gold"); },
         75, 40, kNone, Wire().U64(1500).Text("Gold").bytes},
        {"currency for a player stored elsewhere carries its home id",
         [] { return CreateCurrencyPacket(MakePlayerWithHome(555), 1, "Shards"); }, 75, 40, 555,
         Wire().U64(1).Text("Shards").bytes},
        {"currency without a player", [] { return CreateCurrencyPacket({}, 0, ""); }, 75, -1, kNone,
         Wire().U64(0).bytes},
        {"universe position of the player",
         [&] {
             SharedPointer<Player_t> p = MakePlayerWithHome();
             // The packet carries the sequence after it has been advanced: 6 here is expected as
             // U32(7), and a new player's first packet as 1. The bool argument travels as 128 for
             // true and 0 for false.
             p->movement.movementSequence = 6;
             return CreatePlayerUniversePositionPacket(p, SpaceLocationKey{{-1, 2, 3}, 9}, universe, {1.5f, 2.5f, -3.0f},
                                                       true, {0.25, -8.0, 1e9});
         },
         82, -1, kNone,
         Wire().U64(uint64_t(-1)).U64(2).U64(3).U64(9).Text(std::string(universeWords.bytes.begin(), universeWords.bytes.end()))
             .F32(1.5f).F32(2.5f).F32(-3.0f).U32(7).U8(128).F64(0.25).F64(-8.0).F64(1e9).bytes},
        {"universe position of the vehicle the player rides",
         [&] {
             // The free space key is expected as three INT64_MAX values followed by kNone, and the
             // empty universe position as 96 zero bytes, the size of twelve 64-bit words.
             return CreatePlayerUniversePositionPacket(MakePlayerWithHome(), kFreeSpaceLocationKey, {}, {}, false, {});
         },
         82, -1, kNone,
         Wire().U64(INT64_MAX).U64(INT64_MAX).U64(INT64_MAX).U64(kNone).Text(std::string(96, '\0'))
             .F32(0).F32(0).F32(0).U32(1).U8(0).F64(0).F64(0).F64(0).bytes},
        {"movement without elements (respawn)",
         [] {
             // Location, position and rotation are read from the position record rather than
             // passed in. The sequence goes from 99 to 100, and a player on no terrain yields
             // kNone as the terrain instance id. With a last argument of 0 the payload ends right
             // after that id.
             SharedPointer<Player_t> p = MakePlayerWithHome();
             p->positionRecord->spaceLocation = {{4, 5, 6}, 7};
             p->positionRecord->position = {10.5, 64.0, -3.25};
             p->positionRecord->rotation = {0.0f, 1.25f, 0.0f};
             p->movement.movementSequence = 99;
             return CreatePlayerMovementPacket(p, 0, 0, 0, {}, p->GetTerrainInstanceID(), 0);
         },
         80, -1, kNone,
         Wire().U64(4).U64(5).U64(6).U64(7).F64(10.5).F64(64.0).F64(-3.25).F32(0).F32(1.25f).F32(0)
             .F32(0).F32(0).U32(100).U8(0).F32(0).F32(0).F32(0).U64(kNone).bytes},
        {"movement with a correction entry",
         [] {
             // The last argument reserves room for entries, here one. An entry is filled in
             // through element and appended by AddElement.
             auto packet = CreatePlayerMovementPacket(MakePlayerWithHome(), 2.0f, -1.0f, 0x81, {1, 2, 3}, 12, 1);
             packet->element = {77, 3, {VECTOR3<double>{1, 2, 3}, VECTOR3<double>{-4, -5, -6}}};
             EXPECT_TRUE(packet->AddElement());
             // A full packet must refuse a further entry and stay unchanged: the expected payload
             // still ends after a single entry.
             EXPECT_FALSE(packet->AddElement()) << "room for one element";
             return packet;
         },
         80, -1, kNone,
         Wire().U64(0).U64(0).U64(0).U64(0).F64(0).F64(0).F64(0).F32(0).F32(0).F32(0).F32(2.0f).F32(-1.0f).U32(1)
             .U8(0x81).F32(1).F32(2).F32(3).U64(12)
             .U64(77).U8(3).F64(1).F64(2).F64(3).F64(-4).F64(-5).F64(-6).bytes},
        {"quest progress", [] { return CreateQuestProgressPacket(MakePlayerWithHome(), 31, kNone, 2, {9, 8, 7}); }, 51, -1,
         kNone, Wire().U64(31).U64(kNone).U64(2).U8(9).U8(8).U8(7).bytes},
        {"a learned recipe",
         [] {
             auto packet = CreateRecipeLearnedPacket(MakePlayerWithHome(), 0x0102030405060708, 1);
             packet->id = 611;
             packet->AddElement();
             return packet;
         },
         62, -1, kNone, Wire().U64(0x0102030405060708).U64(611).bytes},
        {"weapon ability choices",
         [] {
             auto packet = CreateWeaponAbilitiesPacket(MakePlayerWithHome(), 2);
             // The same element field is reused for both choices, so AddElement has to write the
             // values out at once. Otherwise the first entry would come out as 2, 5001, 0 as well.
             packet->element = {1, 5000, 1};
             packet->AddElement();
             packet->element = {2, 5001, 0};
             packet->AddElement();
             return packet;
         },
         69, -1, kNone, Wire().U8(1).U64(5000).U8(1).U8(2).U64(5001).U8(0).bytes},
        {"talent points of a weapon type",
         [] {
             auto packet = CreateTalentPointsPacket(MakePlayerWithHome(), 3, 0x0102030405060708, 2);
             for (uint64_t talent : {10, 11}) {
                 packet->talentId = talent;
                 // Gives talent 10 one point and talent 11 two, so ids and points can't be mixed
                 // up between entries.
                 packet->points = uint8_t(talent - 9);
                 packet->AddElement();
             }
             return packet;
         },
         83, -1, kNone, Wire().U64(3).U64(0x0102030405060708).U64(10).U8(1).U64(11).U8(2).bytes},
        {"an ability cooldown",
         [] {
             auto packet = CreateAbilityCooldownPacket(MakePlayerWithHome(), 1);
             packet->element = {123, {1500, 3000}, 1};
             packet->AddElement();
             return packet;
         },
         86, -1, kNone, Wire().U64(123).U32(1500).U32(3000).U8(1).bytes},
    };
    for (const Case& c : cases) {
        SharedPointer<NetworkPacket> packet = c.build();
        // A null packet ends the whole test here, because the lines below dereference it. The
        // other checks let the loop go on, and c.what names the row that failed.
        ASSERT_TRUE(packet) << c.what;
        EXPECT_EQ(packet->header.type, c.type) << c.what;
        EXPECT_EQ(packet->header.packetId, c.packetId) << c.what;
        EXPECT_EQ(packet->header.replyId, -1) << c.what;
        EXPECT_EQ(packet->header.playerId, c.recipientId) << c.what;
        EXPECT_EQ(Payload(*packet), c.payload) << c.what;
    }
}

// The login's first movement names the terrain the player was placed on (not its stored
// location), carries its velocity, answers the request and leaves the movement sequence alone.
TEST(PlayerPackets, TheLoginsFirstMovementAnswersItsRequest) {
    SharedPointer<Player_t> player = MakePlayerWithHome(555);
    // The sector has a negative coordinate and the id needs more than 32 bits: cut to 32 bits,
    // 0x100000003 would arrive as 3.
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(false, 0, "first-movement/", {{-7, 8, 9}, 0x100000003});
    LOCK lock(player->GetMutex());
    // The stored location differs from the terrain's in all four values, so the payload shows
    // which one was used. The three floats after the position are expected to be movementDelta, in
    // the place where CreatePlayerMovementPacket writes the rotation; the 1.25 set here does not
    // appear.
    PlayerPosition_t& where = *player->positionRecord;
    where.spaceLocation = {{1, 1, 1}, 1};
    where.position = {10.5, 64.0, -3.25};
    where.movementDelta = {0.5f, -1.0f, 2.0f};
    where.rotation = {0.0f, 1.25f, 0.0f};
    where.terrainInstanceId = 12;
    player->movement.movementSequence = 99;
    const auto packet = CreateFirstMovementPacket(player, *terrain, 31);
    EXPECT_EQ(packet->header.type, 80);
    EXPECT_EQ(packet->header.packetId, -1);
    EXPECT_EQ(packet->header.replyId, 31);
    EXPECT_EQ(packet->header.playerId, 555u);
    EXPECT_EQ(Payload(*packet), Wire().I64(-7).I64(8).I64(9).U64(0x100000003).F64(10.5).F64(64.0).F64(-3.25)
                                    .F32(0.5f).F32(-1.0f).F32(2.0f).F32(0).F32(0).U32(0).U8(0).F32(0).F32(0).F32(0)
                                    .U64(12).bytes);
    // Unlike the ordinary movement packet, which would have sent 100, this one sends 0 and leaves
    // the player's counter at 99.
    EXPECT_EQ(player->movement.movementSequence, 99u);
}

TEST(PlayerPackets, DescriptionOfACharacterWithoutGroupTerrainOrInstance) {
    SharedPointer<Player_t> player = MakePlayerWithHome();
    player->vitals->health = 480;
    player->vitals->maxHealth = 500;
    player->vitals->mana = 20;
    player->vitals->maxMana = 100;
    player->vitals->food = 70;
    player->vitals->breath = 60;
    player->vitals->maxBreath = 60;
    player->nameRecord->name = "Ada";
    player->speciesRecord->speciesId = 4;
    player->speciesRecord->speciesValue = 0xAB;
    player->speciesRecord->modelVariation = {0x11, 0x22};
    player->experienceRecord->level = 17;
    player->gameMode = 2;
    player->SetInteractionBlock(TerrainModelPosition_t{5, 6, 7, 8}, 3);

    Wire want;
    want.U64(INT64_MAX).U64(INT64_MAX).U64(INT64_MAX).U64(kNone); // no terrain: free space
    want.U64(0x0102030405060708).U64(kNone);                       // no secondary group
    want.U32(480).U32(500).U32(20).U32(100).U16(70).U16(60).U16(60);
    // With no change pending on the name record, the current and the committed name are equal, so
    // the name appears twice. The zero between level and game mode is the byte of state flags.
    want.Zero("Ada").Zero("Ada").U64(4).U64(0xAB).U8(17).U8(0).U8(2);
    // An empty slot still takes 18 bytes: an id, a 16-bit value and a data length of zero. Leaving
    // empty slots out would shift the fields that follow.
    for (int slot = 0; slot < 11; ++slot)
        want.U64(0).U16(0).U64(0);
    want.U64(0x11).U64(0x22);
    want.U64(5).U32(8).U32(7).U64(6).U8(3); // interaction block: x, model index, y, z; its kind
    want.U64(kNone).U64(0);                 // outside instances; no weapon ability choices
    auto packet = CreatePlayerInfoPacket(player);
    EXPECT_EQ(packet->header.type, 30);
    EXPECT_EQ(packet->header.packetId, 40);
    EXPECT_EQ(Payload(*packet), want.bytes);
}

TEST(PlayerPackets, DescriptionListsGroupEquipmentAndTheWieldedTypesChoices) {
    // Must outlive the item below, which keeps only a plain pointer to it; declaring it first
    // means it is destroyed last.
    ItemWeapon::WeaponType_t sword;
    sword.name = "Sword";
    auto* weapon = new ItemWeapon;
    weapon->id = 7;
    weapon->weaponType = &sword;
    const SharedPointer<const Item> swordItem(weapon);

    SharedPointer<Player_t> player = MakePlayerWithHome();
    player->nameRecord->name = "Ada";
    player->social.secondaryGroup.Reset(new SecondaryGroup_t{0x55});
    // A reference into the player's own bag, so clearing slot 4 near the end of the test changes
    // what the next packet describes.
    auto& equipment = player->inventory->bags[PlayerInventory_t::kEquipmentBag].slots;
    equipment[4] = {7, {}, 0, 1, swordItem};
    // Expected as id 9, value 3, data length 2 and then the two data bytes. The fourth field, 1,
    // is not sent.
    equipment[6] = {9, {0xAA, 0xBB}, 3, 1, {}};
    equipment[10] = {10, {}, 0x8001, 1, {}};
    equipment[11] = {11, {}, 0, 1, {}}; // the tools are not described
    equipment[12] = {12, {}, 0, 1, {}};
    // Choices are keyed by the name of the weapon type. The sword in slot 4 selects the two Sword
    // entries, and the Maul entry must not appear.
    player->abilityState->talentPoints = {{"Sword", {{2, 1}, {5, 3}}}, {"Maul", {{9, 9}}}};

    auto want = [](bool inWorld) {
        Wire w;
        w.U64(INT64_MAX).U64(INT64_MAX).U64(INT64_MAX).U64(kNone);
        w.U64(0x0102030405060708).U64(0x55); // the secondary group's id
        w.U32(0).U32(0).U32(0).U32(0).U16(0).U16(0).U16(0);
        w.Zero("Ada").Zero("Ada").U64(0).U64(0).U8(0).U8(0).U8(0);
        // Slot 6 is written last, after slot 10, and not in numeric order.
        for (uint16_t slot : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 6}) {
            if (slot == 4)
                w.U64(7).U16(0).U64(0);
            else if (slot == 6)
                w.U64(9).U16(3).U64(2).U8(0xAA).U8(0xBB);
            else if (slot == 10)
                w.U64(10).U16(0x8001).U64(0);
            else
                w.U64(0).U16(0).U64(0);
        }
        w.U64(0).U64(0);
        w.U64(kNone).U32(kNone).U32(kNone).U64(kNone).U8(0); // no interaction block
        w.U64(kNone);
        if (inWorld)
            w.U64(2).U64(2).U8(1).U64(5).U8(3); // the choices of the wielded type only
        else
            w.U64(0);
        return w.bytes;
    };
    // The three checks share one player and build on each other, so this one has to run before
    // loginState changes.
    EXPECT_EQ(Payload(*CreatePlayerInfoPacket(player)), want(false)) << "choices are listed only in the world";
    player->loginState = ELoginState::InWorld;
    EXPECT_EQ(Payload(*CreatePlayerInfoPacket(player)), want(true));
    equipment[4] = {};
    // The payload ends with the list of choices. With the sword still in place the last byte would
    // be 3, the points of talent 5; an empty list ends in its zero count.
    EXPECT_EQ(Payload(*CreatePlayerInfoPacket(player)).back(), 0) << "no weapon wielded: no choices";
}

TEST(PlayerPackets, DescriptionStateFlags) {
    struct FlagCase {
        const char* what;
        std::function<void(Player_t&)> set;
        uint8_t want;
    };
    // Ranks 2 and 4 set the flag while 3 between them does not, so the rank can't be tested with a
    // simple minimum.
    for (const FlagCase& c : std::initializer_list<FlagCase>{
             {"nothing", [](Player_t&) {}, 0},
             {"game-master rank 2", [](Player_t& p) { p.accountRank = 2; }, 0x02},
             {"game-master rank 4", [](Player_t& p) { p.accountRank = 4; }, 0x02},
             {"rank 3 is none", [](Player_t& p) { p.accountRank = 3; }, 0},
             {"the name record's flag", [](Player_t& p) { p.nameRecord->flag = 1; }, 0x04},
             {"a record inside an atomic change", [](Player_t& p) { p.vitals.UseSubstitute(); }, 0x08},
         }) {
        SharedPointer<Player_t> player = MakePlayerWithHome();
        // The offset below counts on a two-letter name. It comes to 93 here, whereas "Ada" would
        // push the flag byte to 95.
        player->nameRecord->name = "Bo";
        c.set(*player);
        const Bytes payload = Payload(*CreatePlayerInfoPacket(player));
        // sector 24, index, id, group 24, vitals 22, two names of 3 bytes, species 16, level 1
        EXPECT_EQ(payload.at(24 + 24 + 22 + 6 + 16 + 1), c.want) << c.what;
    }

    SharedPointer<Player_t> renaming = MakePlayerWithHome();
    renaming->nameRecord->name = "Old";
    // Opens a change that is not committed: the new name goes into the substitute while the record
    // keeps "Old".
    renaming->nameRecord.UseSubstitute().name = "New";
    const Bytes payload = Payload(*CreatePlayerInfoPacket(renaming));
    // The names start at byte 70, after 24 + 24 + 22 bytes, and take four bytes each with their
    // terminators. The explicit length 8 keeps the comparison from stopping at the first zero
    // byte.
    EXPECT_EQ(std::string(payload.begin() + 70, payload.begin() + 78), std::string("New\0Old\0", 8))
        << "the current name, then the committed one";
}
