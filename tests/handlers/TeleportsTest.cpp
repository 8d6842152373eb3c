// The beam request (type 39) and the teleport it starts: which destinations a player may name,
// the refusals and their answers, and the two ways a teleport completes (its own ten-second cast,
// or the ability cast it rides on), and the cast that moving cancels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/JobManager.h"
#include "handlers/Teleports.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketHandlers.h"
#include "records/Markers.h"
#include "rules/Ability.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/TerrainTypes.h"
#include "tests/handlers/MemoryMarkerStore.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/players/SentPackets.h"
#include "world/players/Markers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerMovingCasts.h"
#include "world/players/SocialStore.h"
#include "world/players/Teleport.h"

namespace beam_test {

using HandlerTest::MemoryMarkerStore;
using InventoryTest::NothingSent;
using InventoryTest::TakeSent;
using Sent = std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>;

// Every place is free ground: the preparation settles on the requested place.
struct FreeGround final : SpawnPointTestHost {
    Answer_t TestSpawnPoint(Terrain&, const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<double>&,
                            const VECTOR3<double>&, const SharedPointer<Player_t>&, TIME, const TerrainRecords::PhaseSet_t&,
                            uint64_t) override {
        return {.onGround = true, .blocked = false};
    }
};

// The flat ground as a ship's terrain (the default) or as a planet's.
struct FlatGround final : FlatTerrain {
    // Terrain is a virtual base, so this most derived class has to construct it; the arguments
    // FlatTerrain would pass to it are not used.
    FlatGround(const std::string& folder, SpaceLocationKey location)
        : Terrain(folder, location, 77, true), FlatTerrain(true, 0, folder, location) {}
    // Can be changed while the terrain is in use: the buried-player test switches between ship and
    // planet from case to case.
    int32_t type = 1;
    int32_t GetTerrainType() const override { return type; }
};

// The fixture's terrain and marker are at kHere; kElsewhere has neither.
const SpaceLocationKey kHere{{1, 2, 3}, 4};
const SpaceLocationKey kElsewhere{{9, 9, 9}, 9};

// One living player, character 5, in the world on flat ground with a teleporter marker of its own.
// Request starts a beam, Cast and the queue readers show what it did, and ArrivesNear lets the
// queued teleport happen. A test that starts several beams has to finish and clear the cast in
// between, or the next one is refused.
struct Beam : ::testing::Test {
    TerrainStandIns standIns;
    RecordingTerrainPlayers host;
    MemoryMarkerStore store;
    ScopedHost<SocialStore> markerStore{store};
    FreeGround ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    TempFolder folder;
    SharedPointer<FlatGround> terrain{new FlatGround(folder.Path(""), kHere)};
    SharedPointer<Player_t> player{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};
    uint64_t marker = 0; // the player's teleporter marker at kHere

    Beam() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        // Tick events the terrain is asked to file are discarded, so none of them comes due by
        // itself. A test that wants a cast to end calls DoTickAction.
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        player->characterId = 5;
        player->loginState = ELoginState::InWorld;
        player->positionRecord->terrain = terrain;
        player->positionRecord->spaceLocation = kHere;
        player->SetPosition({10.1, 23.1, 10.1});
        // Cells are half a unit wide, so the player at 10.1 stands in cell 20 (10.1 / 0.5 = 20.2)
        // and this is the chunk under it, loaded completely before use.
        Terrain::ChunkContainer_t& chunk =
            *terrain->GetChunk(terrain->GetChunkKeyOfCell(20, 20), {.load = true, .requireComplete = true});
        {
            LOCK guard(chunk.GetEntityMutex());
            // Enters the player by hand among the receivers of the chunk it stands in. The entry
            // is weak and does not keep the player alive. The block ends the chunk's lock before
            // the player's lock is taken.
            chunk.characterReceivers.emplace(WeakPointer<Player_t>(player).OwnerKey(), WeakPointer<Player_t>(player));
        }
        LOCK guard(player->GetMutex());
        player->vitals->health = 100;
        // Position and cell name the same place: 30.5, 23 and 40.5 divided by 0.5 are 61, 46 and
        // 81.
        MarkerManager::AddTeleporter(player, kHere, {30.5, 23, 40.5}, "", {61, 46, 81}, 0, 0, 1.5f);
        // The row id is read back instead of assumed, and the tests send it as the marker id.
        marker = MarkerManager::TeleportersOf(5).at(0).second.rowId;
        TakeSent(*player);
    }
    ~Beam() override {
        {
            LOCK guard(player->GetMutex());
            // A cast still running here and the player hold each other. Finishing it and clearing
            // the pointer lets both be freed.
            if (player->combat.currentCast)
                player->combat.currentCast->Finish();
            player->combat.currentCast = {};
            player->combatPartners.clear();
            player->social = {};
        }
        // The preparation jobs of teleports that never ran are dropped with the queue.
        JobManager::Stop();
        // The marker cache is shared by the whole program, so the marker of this test would
        // otherwise still be there for the next one.
        MarkerManager::ClearCache();
        TakeSent(*player);
    }

    // Calls BeamTo directly, without the packet handler. The default position is far from the
    // marker at {30.5, 23, 40.5}, so an arrival there shows that the marker decided the
    // destination and not the position in the request.
    void Request(const SpaceLocationKey& where, uint64_t markerId, VECTOR3<double> position = {1, 2, 3}) {
        NetworkHeader_t header;
        header.type = 39;
        NetworkPacketBeamTo packet(PlayerAsPeer(player), header);
        packet.sector = where.x;
        packet.objectIndex = where.y;
        packet.position = position;
        packet.markerId = markerId;
        BeamTo(player, packet);
    }
    SharedPointer<TickEvent> Cast() {
        LOCK guard(player->GetMutex());
        return player->combat.currentCast;
    }
    // Works on queues already taken from the player, so one TakeSent can be checked for errors,
    // cast bar and cast end alike. Error codes are looked for in queue 3, cast packets in queue 0.
    static std::vector<uint32_t> Errors(const Sent& sent) {
        std::vector<uint32_t> out;
        for (const auto& packet : sent[3])
            if (const auto* error = dynamic_cast<const NetworkPacketErrorCode*>(packet.get()))
                out.push_back(error->errorCode);
        return out;
    }
    struct CastBar_t {
        uint64_t abilityId = 0;
        uint32_t duration = 0;
        uint64_t casterId = 0;
    };
    // The cast bar the player was sent.
    static std::optional<CastBar_t> CastBarShown(const Sent& sent) {
        for (const auto& packet : sent[0])
            if (const auto* begin = dynamic_cast<const NetworkPacketBeginCast*>(packet.get()))
                return CastBar_t{begin->abilityId, begin->duration, begin->casterId};
        return std::nullopt;
    }
    static bool CastEnded(const Sent& sent) {
        for (const auto& packet : sent[0])
            if (dynamic_cast<const NetworkPacketAbortCast*>(packet.get()))
                return true;
        return false;
    }
    // Runs the queued teleport jobs until the player stands near `target`.
    bool ArrivesNear(const VECTOR3<double>& target) {
        // The teleport's jobs wait in the queue until the manager is started here. The lock is
        // taken anew for each look and released in between, so that the job can move the player.
        // Only x and z are compared, with less than one unit allowed; height is left out.
        EXPECT_TRUE(JobManager::Start(1));
        const bool arrived = Eventually([&] {
            LOCK guard(player->GetMutex());
            const VECTOR3<double> p = player->GetPosition();
            return std::hypot(p.x - target.x, p.z - target.z) < 1.0;
        });
        JobManager::Stop();
        return arrived;
    }
};

TEST_F(Beam, DestinationsAPlayerMayName) {
    struct Case {
        const char* name;
        // Runs under the player's lock, after game mode and social state were reset, so it sets
        // just what its case differs in.
        std::function<void()> arrange;
        SpaceLocationKey where;
        // 0 stands for the fixture's own marker, whose id is known only at run time; the loop puts
        // it in.
        uint64_t markerId;
        bool starts;
    };
    const Case cases[] = {
        {"its own teleporter", [] {}, kHere, 0, true},
        {"a teleporter it does not have", [] {}, kHere, 999, false},
        {"its teleporter's id at another place", [] {}, kElsewhere, 0, false},
        {"its party's teleporter",
         [&] {
             SharedPointer<Party> party(new Party(3));
             Database::MarkerEntry_t shared;
             shared.kind = 2;
             shared.position = {12.5, 23, 12.5};
             // Marker 77 is not among the player's own, so the party's shared markers for kHere
             // are what makes this destination valid.
             party->sharedMarkers[kHere][77] = shared;
             player->social.party = party;
         },
         kHere, 77, true},
        {"any place in the creative mode", [&] { player->gameMode = 2; }, kHere, 12345, true},
        {"any place in the admin mode", [&] { player->gameMode = 5; }, kHere, 12345, true},
        {"any place in the build mode", [&] { player->gameMode = 1; }, kHere, 12345, false},
        {"a place without a terrain", [&] { player->gameMode = 5; }, kElsewhere, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LOCK guard(player->GetMutex());
            player->gameMode = 0;
            player->social = {};
            c.arrange();
        }
        Request(c.where, c.markerId ? c.markerId : marker);
        const Sent sent = TakeSent(*player);
        const SharedPointer<TickEvent> cast = Cast();
        EXPECT_EQ(bool(dynamic_cast<TickEventTeleportCast*>(cast.get())), c.starts);
        const std::optional<CastBar_t> begin = CastBarShown(sent);
        EXPECT_EQ(bool(begin), c.starts);
        if (begin) {
            EXPECT_EQ(begin->abilityId, 1u);
            EXPECT_EQ(begin->duration, 10000u);
            EXPECT_EQ(begin->casterId, 5u);
        } else {
            // A destination that may not be named is refused without a word: no cast bar and no
            // error code.
            EXPECT_TRUE(sent[0].empty() && sent[3].empty());
        }
        if (cast) {
            // Without this the next case would meet a running cast and be refused for that reason,
            // whatever its destination.
            cast->Finish();
            LOCK guard(player->GetMutex());
            player->combat.currentCast = {};
        }
    }
}

TEST_F(Beam, RefusalsAnswerTheirCodesAndStartNothing) {
    // Kept in a variable for the whole test, because the combat partner entry refers to it by raw
    // pointer and weak pointer and does not keep it alive.
    SharedPointer<Player_t> enemy(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<uint32_t> errors;
    };
    const Case cases[] = {
        {"in combat",
         [&] { player->combatPartners[enemy.get()] = WeakPointer<CharacterBase>(PlayerAsCharacter(enemy)); },
         {kBeamInCombat}},
        {"in a vehicle", [&] { player->positionRecord->interactionObjectId = 44; }, {kBeamInteracting}},
        {"in a dungeon", [&] { player->positionRecord->terrainInstanceId = 7; }, {kBeamInInstance}},
        {"dead", [&] { player->vitals->health = 0; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LOCK guard(player->GetMutex());
            c.arrange();
        }
        // The destination is the player's own teleporter, which is valid, so a refusal can only
        // come from the state the case arranged.
        Request(kHere, marker);
        const Sent sent = TakeSent(*player);
        // The first three cases answer with exactly one code; a dead player gets none.
        EXPECT_EQ(Errors(sent), c.errors);
        EXPECT_FALSE(CastBarShown(sent));
        EXPECT_FALSE(Cast());
        LOCK guard(player->GetMutex());
        // Undoes what any of the cases may have set, so that the next one is refused for its own
        // reason and not for the one before.
        player->combatPartners.clear();
        player->positionRecord->interactionObjectId = PlayerPosition_t::kNone;
        player->positionRecord->terrainInstanceId = PlayerPosition_t::kNone;
        player->vitals->health = 100;
    }
}

TEST_F(Beam, APlayerBuriedInAPlanetsGroundIsRefused) {
    // The ground is solid up to cell 39 (19.5 units), with water over it up to cell 43; the player
    // is 1.875 units tall.
    struct Case {
        const char* name;
        int32_t terrainType;
        double y;
        uint8_t gameMode;
        bool refused;
    };
    // The head decides: 17.6 + 1.875 = 19.475 is under the solid top at 19.5 and refused, 17.7 +
    // 1.875 = 19.575 is over it and allowed. At 19.6 the head, at 21.475, is under water, which
    // does not count as ground. The creative mode frees the destination but not this check, and a
    // ship's terrain is not checked at all.
    const Case cases[] = {
        {"deep in the ground", TerrainTypes::kPlanet, 10.1, 0, true},
        {"the head just below the surface", TerrainTypes::kPlanet, 17.6, 0, true},
        {"the head above the surface", TerrainTypes::kPlanet, 17.7, 0, false},
        {"diving in the water over the ground", TerrainTypes::kPlanet, 19.6, 0, false},
        {"on the surface", TerrainTypes::kPlanet, 23.1, 0, false},
        {"buried in the creative mode", TerrainTypes::kPlanet, 10.1, 2, true},
        {"inside a ship's floor", 1, 10.1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terrain->type = c.terrainType;
        {
            LOCK guard(player->GetMutex());
            player->gameMode = c.gameMode;
            player->SetPosition({10.1, c.y, 10.1});
        }
        Request(kHere, marker);
        const Sent sent = TakeSent(*player);
        EXPECT_EQ(Errors(sent), c.refused ? std::vector<uint32_t>{kBeamBelowGround} : std::vector<uint32_t>{});
        EXPECT_EQ(bool(Cast()), !c.refused);
        if (const SharedPointer<TickEvent> cast = Cast()) {
            cast->Finish();
            LOCK guard(player->GetMutex());
            player->combat.currentCast = {};
        }
    }
}

TEST_F(Beam, ASecondBeamWhileTheCastRunsIsRefusedSilently) {
    Request(kHere, marker);
    const SharedPointer<TickEvent> first = Cast();
    ASSERT_TRUE(first);
    // Removes the first beam's cast bar, so that the check for nothing sent speaks of the second
    // request alone.
    TakeSent(*player);
    Request(kHere, marker);
    EXPECT_EQ(Cast(), first);
    EXPECT_TRUE(NothingSent(*player));
}

TEST_F(Beam, TheCastEndsAndThePlayerArrivesAtTheMarker) {
    Request(kHere, marker);
    const SharedPointer<TickEvent> cast = Cast();
    ASSERT_TRUE(cast);
    TakeSent(*player);
    // Takes the place of the ten seconds running out.
    cast->DoTickAction();
    // The client gets the packet that ends a cast when the cast completes too, not just when it is
    // cancelled.
    EXPECT_TRUE(CastEnded(TakeSent(*player)));
    EXPECT_FALSE(Cast());
    // Ending the cast only queues the teleport; the player moves when the jobs run in here.
    EXPECT_TRUE(ArrivesNear({30.5, 23, 40.5}));
}

// A player who leaves the world while its beam's cast runs lets go of the cast: kept, the cast
// and the player held each other, and through the request the terrain the beam led to, past the
// stop. The cast coming due after the leave takes the player nowhere.
TEST_F(Beam, LeavingTheWorldEndsTheRunningCast) {
    Request(kHere, marker);
    const SharedPointer<TickEvent> cast = Cast();
    ASSERT_TRUE(dynamic_cast<TickEventTeleportCast*>(cast.get()));
    {
        LOCK guard(player->GetMutex());
        player->Disconnect(guard);
    }
    EXPECT_FALSE(Cast()) << "the player no longer holds the cast";
    EXPECT_TRUE(cast->IsFinished()) << "the scheduler runs it no more";
    // No worker runs in this test, so the count can change only through the DoTickAction that
    // follows.
    const uint64_t queued = JobManager::GetQueuedCount(EQueuePriority::TimeCritical);
    cast->DoTickAction();
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::TimeCritical), queued) << "no teleport of a player who left";
}

TEST_F(Beam, ARunningAbilityCastCarriesTheTeleport) {
    SharedPointer<TickEventCastAbility> ability(
        new TickEventCastAbility(2000, PlayerAsCharacter(player), player, {}, 0xFFFFFFFF, true));
    {
        LOCK guard(player->GetMutex());
        player->combat.currentCast = ability;
    }
    Request(kHere, marker);
    // No cast bar of its own: the ability's cast stays the current one.
    EXPECT_FALSE(CastBarShown(TakeSent(*player)));
    EXPECT_EQ(Cast(), SharedPointer<TickEvent>(ability));
    // The teleport was attached to the ability's cast as its one finish action. Calling that
    // action by hand stands for the ability completing, without running the ability itself.
    ASSERT_EQ(ability->finishActions.size(), 1u);
    ability->finishActions[0]();
    EXPECT_TRUE(ArrivesNear({30.5, 23, 40.5}));
}

TEST_F(Beam, MovingCancelsTheCast) {
    Request(kHere, marker);
    const SharedPointer<TickEvent> cast = Cast();
    ASSERT_TRUE(cast);
    SharedPointer<NetworkPacket> notice;
    {
        LOCK guard(player->GetMutex());
        // A step of two units along x, from 10.1 to 12.1, while the player's lock is held. The
        // call cancels the cast and returns the notice; it does not move the player, as the last
        // check shows.
        notice = PlayerMovingCasts::InterruptCasts(player, {10.1, 23.1, 10.1}, {12.1, 23.1, 10.1}, TIME::Now());
    }
    EXPECT_TRUE(notice);
    EXPECT_TRUE(cast->IsFinished());
    EXPECT_FALSE(Cast());
    // The player stays where it was.
    LOCK guard(player->GetMutex());
    EXPECT_EQ(player->GetPosition(), (VECTOR3<double>{10.1, 23.1, 10.1}));
}

TEST_F(Beam, TheRequestRunsThroughItsHandler) {
    RegisterTeleportHandlers();
    // Eight fields of 8 bytes: the sector, the object index, three position doubles whose zero
    // bits read as 0.0, and the marker id last. In the default game mode an unknown id starts
    // nothing, so the cast below shows that the id was read from its right place.
    ReceiveFrom<NetworkPacketBeamTo>(PlayerAsPeer(player), 39,
                                     Wire().I64(1).I64(2).I64(3).U64(4).U64(0).U64(0).U64(0).U64(marker).bytes);
    EXPECT_TRUE(dynamic_cast<TickEventTeleportCast*>(Cast().get()));
}

} // namespace beam_test
