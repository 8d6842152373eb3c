#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "world/players/store/PlayerState.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/players/NpcCauserHost.h"
#include "world/players/Player.h"
#include "universe/SpaceShip.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kNone = ~uint64_t(0);
constexpr uint64_t kPlayerId = 42;
constexpr TIME kNow = TIME::FromMilliseconds(7000000);

// Buff definitions by their save modes (database, hand-over).
constexpr uint64_t kSavedEverywhere = 10;
constexpr uint64_t kHandOverOnly = 11;
constexpr uint64_t kDatabaseOnly = 12;

/// A saved buff of record version `version` without an event: stacks, source word, (from
/// version 8) an empty contributor list, the has-event byte.
Bytes SavedBuff(uint32_t version, uint32_t stacks) {
    Wire w;
    w.U32(stacks).U64(0x5151);
    if (version > 7)
        w.U64(0);
    return w.U8(0).bytes;
}

Bytes Data(const CharacterBuff& buff) {
    Bytes data(buff.GetSerializedSize());
    buff.Serialize(Network::Buffer_t(data), kNow);
    return data;
}

struct PlayerState : ::testing::Test {
    void SetUp() override {
        for (auto [id, database, handOver] : {std::tuple{kSavedEverywhere, 1, 1}, std::tuple{kHandOverOnly, 0, 1},
                                              std::tuple{kDatabaseOnly, 1, 0}}) {
            SharedPointer<Buff> definition = MakeDefinition(id);
            definition->databaseSaveMode = uint8_t(database);
            definition->handOverSaveMode = uint8_t(handOver);
            Buff::Register(definition);
        }
        CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    }
    void TearDown() override {
        for (const SharedPointer<Player_t>& p : players)
            ClearSendQueues(*p); // a queued packet holds its recipient
        Buff::ClearAll();
        CloseLogFiles();
    }

    SharedPointer<Player_t> NewPlayer(uint64_t id = kPlayerId) {
        SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        p->characterId = id;
        // Its stats computed, as a player's are before its state is restored: a restored buff
        // then changes no maximum, and the breath read from the blob stays as read.
        {
            LOCK lock(p->GetMutex());
            Player_t::RecalculateStats(p);
        }
        players.push_back(p);
        return p;
    }
    void AddBuff(const SharedPointer<Player_t>& p, BuffCauserKey_t causer, uint64_t id, uint32_t stacks = 1) {
        SharedPointer<Entity> carrier(p);
        Entity::AddBuff(carrier, causer, MakeBuff(Buff::GetBuff(id), carrier, 60000, kNow, stacks));
    }
    uint32_t Stacks(const SharedPointer<Player_t>& p, BuffCauserKey_t causer, uint64_t id) {
        SharedPointer<CharacterBuff> buff = Entity::GetBuff(SharedPointer<Entity>(p), causer, id);
        return buff ? buff->stacks : 0;
    }
    std::string Log() {
        FlushLogFiles();
        return logs.Get("error-log.txt");
    }
    /// The cooldown packets queued for the player, as their payloads.
    std::vector<Bytes> CooldownPackets(const SharedPointer<Player_t>& p) {
        std::vector<Bytes> payloads;
        LOCK guard(p->connection->sendLock);
        for (const auto& entry : p->connection->sendQueues[2])
            if (entry->packet->header.type == NetworkPacketAbilityCooldown::kType)
                payloads.push_back(Payload(*entry->packet));
        return payloads;
    }

    TempFolder logs;
    std::vector<SharedPointer<Player_t>> players;
};

// A character with every kind of state: three buff groups, cooldowns at and after `kNow`, a
// linked server and settings holding a zero byte.
SharedPointer<Player_t> Furnish(PlayerState& t) {
    SharedPointer<Player_t> p = t.NewPlayer();
    t.AddBuff(p, kSharedBuffCauser, kSavedEverywhere, 3);
    t.AddBuff(p, kSharedBuffCauser, kHandOverOnly);
    t.AddBuff(p, {BUFFCAUSER_PLAYER, 77}, kHandOverOnly);
    t.AddBuff(p, {BUFFCAUSER_PLAYER, kPlayerId}, kDatabaseOnly, 2);
    p->combat.cooldowns[{1, 500}] = {kNow, {{{kNow, 1500}, {kNow + TIME::FromMilliseconds(900), 1500}}}};
    p->combat.cooldowns[{2, 9}] = {kNow, {{{kNow + TIME(1), 1000}}}};
    p->vitals->breath = 37;
    p->links.otherServers[5] = {"game5.example", 12346};
    p->save.clientSettings = {1, 2, 0, 3};
    return p;
}

} // namespace

TEST_F(PlayerState, DatabaseFormByteForByteAndBack) {
    SharedPointer<Player_t> source = Furnish(*this);
    const Bytes blob = Database::SerializePlayerState(*source, false, kNow);

    // Hand-over-only buffs are left out, and so is the group of player 77 that holds nothing
    // else; the charge ready exactly now is left out, the one a tick later is written.
    SharedPointer<Entity> carrier(source);
    const Bytes shared = Data(*Entity::GetBuff(carrier, kSharedBuffCauser, kSavedEverywhere));
    const Bytes own = Data(*Entity::GetBuff(carrier, {BUFFCAUSER_PLAYER, kPlayerId}, kDatabaseOnly));
    const Wire want = Wire()
                          .U32(9)
                          .U64(2)
                          .U8(0).U64(kNone).U64(1)
                          .U64(kSavedEverywhere).U64(shared.size()).Raw(shared)
                          .U8(1).U64(kPlayerId).U64(1)
                          .U64(kDatabaseOnly).U64(own.size()).Raw(own)
                          .U64(2)
                          .U64(500).U64(9000000).U8(1).U32(1500)
                          .U64(9).U64(1).U8(2).U32(1000)
                          .U32(37)
                          .U32(1).U64(5).Zero("game5.example").U16(12346)
                          .U64(4).Raw({1, 2, 0, 3})
                          .U32(0); // no generated quests of its own
    EXPECT_EQ(blob, want.bytes);
    EXPECT_TRUE(source->atomicActions.buffCausers.indexOfCauser.empty()) << "the database form numbers no causer";

    SharedPointer<Player_t> loaded = NewPlayer();
    loaded->save.storedState = blob;
    const TIME before = TIME::Now();
    loaded->RestoreState(true, loaded->save.storedState, loaded);
    const TIME after = TIME::Now();
    EXPECT_EQ(Stacks(loaded, kSharedBuffCauser, kSavedEverywhere), 3u);
    EXPECT_EQ(Stacks(loaded, {BUFFCAUSER_PLAYER, kPlayerId}, kDatabaseOnly), 2u);
    EXPECT_EQ(loaded->GetBuffs().size(), 2u);
    // Saved at the start of its 60 s, the buff has its whole time left from the restore.
    const SharedPointer<CharacterBuff> restored =
        Entity::GetBuff(SharedPointer<Entity>(loaded), kSharedBuffCauser, kSavedEverywhere);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->GetDuration(before), 60000u);
    EXPECT_EQ(restored->GetElapsedTime(before), 0u);
    ASSERT_EQ(loaded->combat.cooldowns.size(), 2u);
    const auto& ability = loaded->combat.cooldowns.at({1, 500}).cooldown.charges;
    ASSERT_EQ(ability.size(), 1u);
    EXPECT_EQ(ability[0].durationMs, 1500u);
    EXPECT_GE(ability[0].readyAt.ticks, before.ticks + 9000000) << "ready 900 ms after the restore";
    EXPECT_LE(ability[0].readyAt.ticks, after.ticks + 9000000);
    EXPECT_EQ(loaded->vitals->breath, 37u);
    EXPECT_EQ(loaded->links.otherServers, source->links.otherServers);
    EXPECT_EQ(loaded->save.clientSettings, source->save.clientSettings);
    EXPECT_TRUE(loaded->save.storedState.empty()) << "applied once";

    const std::vector<Bytes> sent = CooldownPackets(loaded);
    ASSERT_EQ(sent.size(), 1u) << "all cooldowns in one packet";
    EXPECT_EQ(sent[0], Wire().U64(500).U32(900).U32(1500).U8(1).U64(9).U32(0).U32(1000).U8(2).bytes)
        << "remaining in whole milliseconds, a tick reads as 0";
}

TEST_F(PlayerState, HandOverFormNumbersForeignCausersAndTakesItsOwnSaveModes) {
    SharedPointer<Player_t> source = Furnish(*this);
    AddBuff(source, {BUFFCAUSER_SPACESHIP, 0x100000003}, kSavedEverywhere);
    AddBuff(source, {EBuffCauser(253), 6}, kSavedEverywhere);
    source->atomicActions.buffCausers.lastIndex = 6;
    const Bytes blob = Database::SerializePlayerState(*source, true, kNow);

    // Player 77 and the ship get local numbers 7 and 8 (in map order); the shared causer, the
    // player itself and a causer already numbered do not.
    const std::map<BuffCauserKey_t, uint64_t> numbered{{{BUFFCAUSER_PLAYER, 77}, 7},
                                                      {{BUFFCAUSER_SPACESHIP, 0x100000003}, 8}};
    EXPECT_EQ(source->atomicActions.buffCausers.indexOfCauser, numbered);
    EXPECT_EQ(source->atomicActions.buffCausers.lastIndex, 8u);

    SharedPointer<Player_t> arrived = NewPlayer();
    arrived->atomicActions.buffCausers.lastIndex = 2;
    arrived->RestoreState(true, blob, arrived);
    EXPECT_EQ(Stacks(arrived, kSharedBuffCauser, kSavedEverywhere), 3u);
    EXPECT_EQ(Stacks(arrived, kSharedBuffCauser, kHandOverOnly), 1u);
    EXPECT_EQ(Stacks(arrived, {BUFFCAUSER_PLAYER, 77}, kHandOverOnly), 1u) << "written under its own kind and id";
    EXPECT_EQ(Stacks(arrived, {BUFFCAUSER_SPACESHIP, 0x100000003}, kSavedEverywhere), 1u);
    EXPECT_EQ(Stacks(arrived, {EBuffCauser(253), 6}, kSavedEverywhere), 1u);
    EXPECT_EQ(Stacks(arrived, {BUFFCAUSER_PLAYER, kPlayerId}, kDatabaseOnly), 0u) << "left out of the hand-over";
    EXPECT_EQ(arrived->GetBuffs().size(), 4u) << "the player's own group held nothing to hand over";
    EXPECT_EQ(arrived->atomicActions.buffCausers.lastIndex, 6u) << "raised to the local number read";
}

// A restored buff whose causer is a ship names the loaded ship as its caster; a ship that is not
// loaded leaves the caster empty and the buff is restored all the same.
TEST_F(PlayerState, RestoredBuffsNameALoadedShipAsTheirCaster) {
    constexpr uint64_t kLoadedShip = 0x100000003, kOtherShip = 0x100000004;
    SpaceShip::Init_t init;
    init.id = int64_t(kLoadedShip);
    const SharedPointer<SpaceShip> ship = SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
    SharedPointer<Player_t> source = NewPlayer();
    AddBuff(source, {BUFFCAUSER_SPACESHIP, kLoadedShip}, kSavedEverywhere);
    AddBuff(source, {BUFFCAUSER_SPACESHIP, kOtherShip}, kSavedEverywhere);
    const Bytes blob = Database::SerializePlayerState(*source, false, kNow);

    SharedPointer<Player_t> loaded = NewPlayer();
    loaded->RestoreState(true, blob, loaded);
    const SharedPointer<CharacterBuff> fromLoaded =
        Entity::GetBuff(SharedPointer<Entity>(loaded), {BUFFCAUSER_SPACESHIP, kLoadedShip}, kSavedEverywhere);
    const SharedPointer<CharacterBuff> fromOther =
        Entity::GetBuff(SharedPointer<Entity>(loaded), {BUFFCAUSER_SPACESHIP, kOtherShip}, kSavedEverywhere);
    ASSERT_TRUE(fromLoaded && fromOther);
    EXPECT_EQ(fromLoaded->caster.Lock().get(), static_cast<Entity*>(ship.get()));
    EXPECT_FALSE(fromOther->caster.Lock());
    SpaceShip::ResetRegistryForTests();
}

TEST_F(PlayerState, CauserKindsOfTheReader) {
    // Kind 254 is the player itself; a local number below the counter leaves it alone.
    const Bytes data = SavedBuff(8, 4);
    const Bytes blob = Wire()
                           .U32(8).U64(2)
                           .U8(254).U64(999).U64(1).U64(kSavedEverywhere).U64(data.size()).Raw(data)
                           .U8(253).U64(3).U64(1).U64(kHandOverOnly).U64(data.size()).Raw(data)
                           .U64(0).U32(0).U32(0).U64(0)
                           .bytes;
    SharedPointer<Player_t> p = NewPlayer();
    p->atomicActions.buffCausers.lastIndex = 9;
    p->RestoreState(true, blob, p);
    EXPECT_EQ(Stacks(p, {BUFFCAUSER_PLAYER, kPlayerId}, kSavedEverywhere), 4u);
    EXPECT_EQ(Stacks(p, {EBuffCauser(253), 3}, kHandOverOnly), 4u);
    EXPECT_EQ(p->atomicActions.buffCausers.lastIndex, 9u);
}

// Blobs of every older version, built by their layouts: one buff, one cooldown, then the
// fields each version added.
TEST_F(PlayerState, OlderVersionsReadByTheirLayouts) {
    const std::vector<uint8_t> settings{9, 8, 7};
    auto build = [&](uint32_t v) {
        Wire w;
        w.U32(v);
        if (v == 0)
            return w.bytes;
        const Bytes data = SavedBuff(v, 2);
        w.U64(1).U8(0).U64(kNone).U64(1).U64(kSavedEverywhere);
        if (v >= 4)
            w.U64(data.size());
        w.Raw(data);
        w.U64(1).U64(700).U64(50000000); // one cooldown, 5 s left
        if (v >= 2)
            w.U8(2);
        if (v >= 6)
            w.U32(6000);
        if (v >= 3)
            w.U32(33);
        if (v >= 5)
            w.U32(1).U64(8).Zero("peer.example").U16(4000);
        if (v >= 7)
            w.U64(settings.size()).Raw(settings);
        return w.bytes;
    };
    for (uint32_t v = 0; v <= 7; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        const Bytes blob = build(v);
        for (bool apply : {true, false}) {
            SCOPED_TRACE(apply ? "applied" : "loaded");
            SharedPointer<Player_t> p = NewPlayer();
            p->vitals->breath = 1;
            p->save.storedState = blob;
            p->RestoreState(apply, p->save.storedState, p);
            EXPECT_EQ(p->save.storedState.empty(), apply);
            // Loading reads nothing past the version up to version 4; version 0 holds nothing.
            const bool read = v != 0 && (apply || v > 4);
            const bool entered = read && apply;
            EXPECT_EQ(Stacks(p, kSharedBuffCauser, kSavedEverywhere), entered ? 2u : 0u);
            EXPECT_EQ(p->combat.cooldowns.size(), entered ? 1u : 0u);
            if (entered) {
                const uint32_t kind = v >= 2 ? 2 : 1;
                ASSERT_TRUE(p->combat.cooldowns.count({kind, 700}));
                EXPECT_EQ(p->combat.cooldowns.at({kind, 700}).cooldown.charges.at(0).durationMs, v >= 6 ? 6000u : 0u);
                ASSERT_EQ(CooldownPackets(p).size(), 1u);
                EXPECT_EQ(CooldownPackets(p)[0],
                          Wire().U64(700).U32(5000).U32(v >= 6 ? 6000 : 0).U8(kind).bytes);
            }
            EXPECT_EQ(p->vitals->breath, read && v >= 3 ? 33u : 1u);
            EXPECT_EQ(p->links.otherServers.size(), read && v >= 5 ? 1u : 0u);
            EXPECT_EQ(p->save.clientSettings, read && v >= 7 ? settings : Bytes{});
        }
    }
}

TEST_F(PlayerState, RestoringCooldownsMergesChargesOfOneKey) {
    const Bytes blob = Wire()
                           .U32(8).U64(0)
                           .U64(3)
                           .U64(4).U64(30000).U8(1).U32(800)
                           .U64(4).U64(5000).U8(1).U32(800)
                           .U64(4).U64(20000000).U8(1).U32(800)
                           .U32(0).U32(0).U64(0)
                           .bytes;
    SharedPointer<Player_t> p = NewPlayer();
    const TIME before = TIME::Now();
    p->RestoreState(true, blob, p);
    const TIME after = TIME::Now();
    ASSERT_EQ(p->combat.cooldowns.size(), 1u);
    const Player_t::Cast_t& entry = p->combat.cooldowns.at({1, 4});
    ASSERT_EQ(entry.cooldown.charges.size(), 3u);
    EXPECT_TRUE(entry.cooldown.charges[0].readyAt < entry.cooldown.charges[1].readyAt &&
                entry.cooldown.charges[1].readyAt < entry.cooldown.charges[2].readyAt)
        << "earliest first";
    // The first record made the entry: start = ready-at minus the duration.
    EXPECT_GE(entry.start.ticks, before.ticks + 30000 - 8000000);
    EXPECT_LE(entry.start.ticks, after.ticks + 30000 - 8000000);
    const std::vector<Bytes> sent = CooldownPackets(p);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Wire()
                           .U64(4).U32(3).U32(800).U8(1)
                           .U64(4).U32(0).U32(800).U8(1)
                           .U64(4).U32(2000).U32(800).U8(1)
                           .bytes)
        << "0.5 ms left is reported as 0";
}

// A blob may hold tens of thousands of charges of one ability (a hostile or damaged one does):
// they are ordered once, by readiness, equal ones in stored order, not re-sorted per charge.
TEST_F(PlayerState, ManyChargesOfOneAbilityRestoreInOrder) {
    constexpr uint32_t kCharges = 40000;
    Wire wire;
    wire.U32(8).U64(0).U64(kCharges);
    for (uint32_t i = 0; i < kCharges; ++i) // latest first, each readiness twice
        wire.U64(9).U64(uint64_t((kCharges - i) / 2) * 10000).U8(1).U32(i);
    wire.U32(0).U32(0).U64(0);
    SharedPointer<Player_t> p = NewPlayer();
    p->RestoreState(true, wire.bytes, SharedPointer<Player_t>());
    const auto& charges = p->combat.cooldowns.at({1, 9}).cooldown.charges;
    ASSERT_EQ(charges.size(), kCharges);
    for (uint32_t i = 1; i < kCharges; ++i) {
        const bool ordered = charges[i - 1].readyAt < charges[i].readyAt ||
                             (charges[i - 1].readyAt == charges[i].readyAt && charges[i - 1].durationMs < charges[i].durationMs);
        ASSERT_TRUE(ordered) << i;
    }
}

TEST_F(PlayerState, OversizedSettingsAreDroppedNotCut) {
    for (size_t size : {size_t(65536), size_t(65537)}) {
        const Bytes settings(size, 0xAB);
        const Bytes blob = Wire().U32(8).U64(0).U64(0).U32(0).U32(0).U64(size).Raw(settings).bytes;
        SharedPointer<Player_t> p = NewPlayer();
        p->save.clientSettings = {1};
        p->RestoreState(false, blob);
        EXPECT_EQ(p->save.clientSettings, size <= 65536 ? settings : Bytes{}) << size;
    }
}

// A blob whose damage would have the reader allocate by a bogus count, read past its end or
// misread what follows: reading stops at the damage with a WARNING and what lies behind it is
// not taken.
TEST_F(PlayerState, DamagedBlobsStopWithAWarning) {
    const Bytes known = SavedBuff(3, 2);
    const Bytes tail = Wire().U64(0).U32(55).bytes; // no cooldowns, breath 55
    struct Case {
        const char* what;
        Bytes blob;
        const char* logged;
        uint32_t stacksOfKnownBuff;
    };
    const std::vector<Case> cases = {
        {"an unknown buff in a version 3 blob, which stores no buff sizes",
         Wire().U32(3).U64(1).U8(0).U64(kNone).U64(2).U64(kSavedEverywhere).Raw(known).U64(999).Raw(known)
             .Raw(tail).bytes,
         "buff 999 cannot be restored, and a version 3 blob stores no buff sizes to step over it", 2},
        {"a group count no blob could hold",
         Wire().U32(8).U64(uint64_t(1) << 60).Raw(tail).bytes, "1152921504606846976 buff groups cannot fit", 0},
        {"a buff count beyond the bytes", Wire().U32(8).U64(1).U8(0).U64(kNone).U64(5).Raw(tail).bytes,
         "5 buffs cannot fit", 0},
        {"a buff size beyond the bytes",
         Wire().U32(8).U64(1).U8(0).U64(kNone).U64(1).U64(kSavedEverywhere).U64(1000).Raw(tail).bytes,
         "1000 buff bytes cannot fit", 0},
        {"a cooldown count beyond the bytes", Wire().U32(8).U64(0).U64(~uint64_t(0)).U32(55).bytes,
         "18446744073709551615 cooldowns cannot fit", 0},
        {"a version this server does not know", Wire().U32(10).U64(0).Raw(tail).bytes,
         "version 10 is newer than this server reads", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedPointer<Player_t> p = NewPlayer();
        p->vitals->breath = 1;
        p->RestoreState(true, c.blob, p);
        EXPECT_EQ(p->vitals->breath, 1u) << "nothing behind the damage is taken";
        EXPECT_EQ(Stacks(p, kSharedBuffCauser, kSavedEverywhere), c.stacksOfKnownBuff);
        EXPECT_NE(Log().find("[WARNING]: State of character 42: " + std::string(c.logged)), std::string::npos)
            << Log();
    }

    // The same unknown buff where its size is stored is stepped over, and the rest is read.
    const Bytes sized = Wire().U32(8).U64(1).U8(0).U64(kNone).U64(2)
                            .U64(999).U64(SavedBuff(8, 1).size()).Raw(SavedBuff(8, 1))
                            .U64(kSavedEverywhere).U64(SavedBuff(8, 2).size()).Raw(SavedBuff(8, 2))
                            .U64(0).U32(55).U32(0).U64(0).bytes;
    SharedPointer<Player_t> p = NewPlayer();
    p->RestoreState(true, sized, p);
    EXPECT_EQ(Stacks(p, kSharedBuffCauser, kSavedEverywhere), 2u);
    EXPECT_EQ(p->vitals->breath, 55u);
}

TEST_F(PlayerState, EveryCutOfABlobStopsWhereItEnds) {
    SharedPointer<Player_t> source = Furnish(*this);
    const Bytes blob = Database::SerializePlayerState(*source, false, kNow);
    // The linked servers, the settings and the count of generated quests follow the breath.
    const size_t breathEnd = blob.size() - (4 + 8 + 14 + 2) - (8 + 4) - 4;
    for (size_t cut = 1; cut < blob.size(); ++cut) {
        SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        p->characterId = kPlayerId;
        p->vitals->breath = 1;
        p->save.clientSettings = {7};
        p->RestoreState(false, Bytes(blob.begin(), blob.begin() + ptrdiff_t(cut)));
        ASSERT_EQ(p->vitals->breath, cut >= breathEnd ? 37u : 1u) << cut;
        // Cut inside the settings: none are taken; cut after them, they are.
        const bool settingsWhole = cut >= blob.size() - 4;
        ASSERT_TRUE(p->save.clientSettings.empty() || cut < breathEnd + 4 + 8 + 14 + 2 || settingsWhole) << cut;
        ASSERT_EQ(p->save.clientSettings == source->save.clientSettings, settingsWhole) << cut;
    }
    EXPECT_NE(Log().find("[WARNING]: State of character 42: "), std::string::npos);
}

TEST_F(PlayerState, ABuffAnNpcAppliedFindsThatNpcWhenItIsStillRegistered) {
    // The NPCs build on the players: they are asked through their host.
    struct RegisteredNpcs final : NpcCauserHost {
        SharedPointer<Entity> FindNpc(uint64_t npcId) override {
            asked.push_back(npcId);
            return npcId == 42 ? npc : SharedPointer<Entity>();
        }
        SharedPointer<Entity> npc;
        std::vector<uint64_t> asked;
    } npcs;
    npcs.npc = SharedPointer<Entity>(NewPlayer(4242)); // any entity stands for the NPC here
    ScopedHost<NpcCauserHost> host{npcs};

    SharedPointer<Player_t> source = NewPlayer();
    AddBuff(source, {BUFFCAUSER_NPC, 42}, kSavedEverywhere);
    AddBuff(source, {BUFFCAUSER_NPC, 43}, kDatabaseOnly);
    AddBuff(source, kSharedBuffCauser, kSavedEverywhere); // the shared key names no NPC
    SharedPointer<Player_t> loaded = NewPlayer();
    loaded->save.storedState = Database::SerializePlayerState(*source, false, kNow);
    loaded->RestoreState(true, loaded->save.storedState, loaded);

    SharedPointer<CharacterBuff> known = Entity::GetBuff(SharedPointer<Entity>(loaded), {BUFFCAUSER_NPC, 42}, kSavedEverywhere);
    SharedPointer<CharacterBuff> gone = Entity::GetBuff(SharedPointer<Entity>(loaded), {BUFFCAUSER_NPC, 43}, kDatabaseOnly);
    ASSERT_TRUE(known && gone);
    EXPECT_EQ(known->caster.Lock().get(), npcs.npc.get());
    EXPECT_FALSE(gone->caster.Lock());
    EXPECT_EQ(npcs.asked, (std::vector<uint64_t>{42, 43}));
}
