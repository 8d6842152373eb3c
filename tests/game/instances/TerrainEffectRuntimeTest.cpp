/*
 * Checks how a placed effect is run and described, rather than what its kind computes: the info
 * packet, the run for one character, the entry for a moving player, the tick pass and the placing
 * by structures. A character run passes the area and the script handler before it reaches the
 * kind, whose hits land in a counting damage host. The two character routes treat the lock
 * differently: ApplyTerrainEffectToCharacter lets the caller's lock go, while ApplyToMovingPlayer
 * returns with it held and works through the runtime that the fixture installs as
 * TerrainEffectRunHost.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "game/instances/TerrainEffectRuntime.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "net/packets/CombatPackets.h"
#include "rules/AbilityDamage.h"
#include "rules/Buff.h"
#include "terrain/TerrainHandle.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/support/TestPlayers.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/characters/TerrainEffectDamage.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

namespace {

constexpr int64_t kRuntimeMs = 10000;

struct CountingDamage final : TerrainEffectDamageHost {
    std::vector<std::pair<const CharacterBase*, double>> dealt;
    bool ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target, const TerrainEffectDamageAmount_t& d,
                                        const Qualifies_t& qualifies) override {
        if (qualifies && !qualifies(target))
            return false;
        dealt.emplace_back(target.get(), d.amount);
        return true;
    }
    // Conditional damage is dropped, since these tests look at direct hits alone.
    void ApplyTerrainEffectDamage(uint64_t, uint64_t, const VECTOR3<double>&, const VECTOR3<double>&,
                                  const SharedPointer<CharacterBase>&, const AbilityDamage&, TIME) override {}
};

class TerrainEffectRuntime_f : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Buff::Initialize(std::string(TESSAROTH_SOURCE_DIR) + "/data/")); }
    SharedPointer<const TerrainEffectType> Type(const std::string& element) {
        auto types = TerrainEffectTypeLoader::ReadText("<terrainEffects>" + element + "</terrainEffects>");
        EXPECT_EQ(types.size(), 1u);
        return SharedPointer<const TerrainEffectType>(types.at(0));
    }
    SharedPointer<TerrainEffect> Place(SharedPointer<const TerrainEffectType> type, VECTOR3<double> at = {0, 0, 0},
                                       std::vector<TerrainEffect::ModelRecord_t> models = {},
                                       std::vector<TerrainEffect::ZoneSeed_t> zones = {}) {
        // Copied ahead of the constructor call, because the order in which its arguments are
        // evaluated is not fixed: std::move(type) could empty the pointer before type->size is
        // read.
        const VECTOR3<double> size = type->size, direction = type->direction;
        // The effect starts at 1000 ms in instance 42. Its id uses the top bit, so a path that cut
        // it to 32 bits would show in the packet.
        return SharedPointer<TerrainEffect>(new TerrainEffect(0x8000000000000123, std::move(type), at, size, direction,
                                                              {}, {}, TIME(1000 * kRuntimeMs), 42, zones, std::move(models)));
    }
    CoreTestHosts threads; // the script handler runs on this thread's (empty) plugin set
    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(false);
    Terrain& terrain = *terrainHandle;
    CountingDamage damage;
    ScopedHost<TerrainEffectDamageHost> installed{damage};
    TerrainEffectRuntime runtime;
    ScopedHost<TerrainEffectRunHost> installedRuntime{runtime};
};

TEST_F(TerrainEffectRuntime_f, TheInfoPacketDescribesTheEffectAtItsAge) {
    auto effect = Place(Type(R"(<effect ID="159" Type="Damage" Size="8,3,8"><damage Time="3000"/>
                                <movingDamageZone/></effect>)"),
                        {1.5, 2, -3}, {{{10, 20, 30}, {1, 2, 3}}}, {{{}, {4, 5, 6}}});
    SharedPointer<NetworkPacketTerrainEffectInfo> packet = CreateTerrainEffectInfoPacket(*effect, TIME(1250 * kRuntimeMs));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->instanceId, 42u);
    EXPECT_EQ(packet->vectors[0], (VECTOR3<double>{1.5, 2, -3}));
    EXPECT_EQ(packet->vectors[1], (VECTOR3<double>{0, 1, 0}));
    EXPECT_EQ(packet->vectors[2], (VECTOR3<double>{8, 3, 8}));
    // The effect's id and its type's id come first. The last two values are the age, 1250 - 1000 =
    // 250 ms, and the duration, the last entry at 3000 plus 250.
    EXPECT_EQ(packet->values, (std::array<uint64_t, 5>{0x8000000000000123, 159, ~uint64_t(0), 250, 3250}));
    ASSERT_EQ(packet->cells.size(), 1u);
    EXPECT_EQ(packet->cells[0].position, (VECTOR3<int64_t>{10, 20, 30}));
    EXPECT_EQ(packet->cells[0].values, (std::array<uint32_t, 3>{1, 2, 3}));
    ASSERT_EQ(packet->zones.size(), 1u);
    EXPECT_EQ(packet->zones[0].position, (VECTOR3<double>{4, 5, 6})) << "a zone's newest position: its seed";
    // The cell adds three int64 and three uint32 values, 24 + 12 = 36 bytes; the zone adds three
    // doubles, 24 bytes.
    EXPECT_EQ(packet->GetPayloadSize(), 136u + 36 + 24);
}

TEST_F(TerrainEffectRuntime_f, ACharacterRunGoesThroughTheAreaAndTheScriptBeforeTheKind) {
    auto burning = Place(Type(R"(<effect ID="159" Type="Damage" Size="4,4,4"><damage Amount="12"/></effect>)"));
    auto scripted = Place(Type(R"(<effect ID="160" Type="Damage" Size="4,4,4" LuaHandleCharacter="NoSuchHandler">
                                  <damage Amount="12"/></effect>)"));
    SharedPointer<CharacterBase> inside(new TestCharacter(BUFFCAUSER_NPC, 1));
    SharedPointer<CharacterBase> outside(new TestCharacter(BUFFCAUSER_NPC, 2));
    static_cast<TestCharacter&>(*outside).position = {10, 0, 0};
    for (const SharedPointer<CharacterBase>& c : {inside, outside}) {
        LOCK held(c->GetMutex());
        // The window covers the first 16 ms and so the entry at 0 ms for both characters. Position
        // alone makes the difference: x = 10 is outside an area of size 4 around the origin. The
        // lock is let go on either way out.
        ApplyTerrainEffectToCharacter(*burning, terrain, c, TIME(0), TIME(16 * kRuntimeMs), held);
        EXPECT_FALSE(held.IsHeld()) << "the caller's lock is let go";
    }
    ASSERT_EQ(damage.dealt.size(), 1u);
    EXPECT_EQ(damage.dealt[0].first, inside.get());
    EXPECT_EQ(damage.dealt[0].second, 12);

    // A script handler that no loaded plugin holds ends the run, and is not asked again.
    LOCK held(inside->GetMutex());
    // The same character and window gave a hit with the other effect, so the unchanged count comes
    // from the script step, which stops the run before the kind is reached.
    ApplyTerrainEffectToCharacter(*scripted, terrain, inside, TIME(0), TIME(16 * kRuntimeMs), held);
    EXPECT_EQ(damage.dealt.size(), 1u);
}

// The player position update hands each effect holding the player its step (ApplyToMovingPlayer):
// the effect acts through the installed run time, and the player's lock is held again after.
TEST_F(TerrainEffectRuntime_f, AMovingPlayerIsDamagedThroughThePositionUpdatesEntry) {
    auto burning = Place(Type(R"(<effect ID="159" Type="Damage" Size="4,4,4"><damage Amount="12"/></effect>)"));
    SharedPointer<Terrain> shared = MakeFlatTerrain(false);
    SharedPointer<Player_t> player = PlayerInWorld(9201, {});
    {
        LOCK held(PlayerMutex(*player));
        // 156250 ticks are 15.625 ms. This step, [0, 15.625), contains the entry at 0 ms; the
        // next, [15.625, 31.25), does not.
        burning->ApplyToMovingPlayer(shared, player, TIME(0), TIME(156250), held);
        EXPECT_TRUE(held.IsHeld());
    }
    ASSERT_EQ(damage.dealt.size(), 1u);
    EXPECT_EQ(damage.dealt[0].first, &PlayerAsCharacter(*player));
    {
        LOCK held(PlayerMutex(*player));
        burning->ApplyToMovingPlayer(shared, player, TIME(156250), TIME(312500), held);
    }
    EXPECT_EQ(damage.dealt.size(), 1u) << "the entry at 0 ms lies behind the second step";
}

TEST_F(TerrainEffectRuntime_f, TheTickPassTicksEachEffectOnceAndAnnouncesTheEndOnce) {
    struct Others final : NpcTickPassHost {
        int finished = 0;
        void FinishTick(Terrain&, const NpcTickSnapshot_t&, TIME, uint64_t) override { ++finished; }
    };
    // Held here as well as in the pass, so that the test can read the counter afterwards.
    const auto later = std::make_shared<Others>();
    NpcTickPasses pass({std::make_shared<TerrainEffectTickPass>(), later});
    Others& others = *later;
    auto snare = Place(Type(R"(<effect ID="160" Type="DamageOnce" Size="2,2,2"><damage Times="0,100"/></effect>)"));
    NpcTickSnapshot_t snapshot;
    // One effect is listed three times, twice in one chunk and once in another, and still has to
    // be handled as one.
    snapshot.chunks[{{0, 0}, 42}].effects = {snare, snare};
    snapshot.chunks[{{0, 128}, 42}].effects = {snare};
    // The effect is 100 ms old. Its first entry is settled from 200 ms on, so nothing ends yet.
    pass.FinishTick(terrain, snapshot, TIME(1100 * kRuntimeMs), 1);
    EXPECT_EQ(others.finished, 1) << "the wrapped passes run after";
    {
        // The shared lock is given up before the next pass, which changes `removed`.
        SHAREDLOCK guard(snare->GetMutex());
        EXPECT_EQ(snare->lastTick.ticks, 1100 * kRuntimeMs);
        EXPECT_FALSE(snare->removed);
    }
    // At an age of 400 ms the last entry, at 100, is past its settling time of 300.
    pass.FinishTick(terrain, snapshot, TIME(1400 * kRuntimeMs), 2); // past the last entry + 200 ms: it ends
    EXPECT_TRUE(snare->IsFinished());
    SHAREDLOCK guard(snare->GetMutex());
    EXPECT_TRUE(snare->removed) << "announced once, then marked";
    EXPECT_TRUE(snare->IsExpired(TIME(1400 * kRuntimeMs)));
}

TEST_F(TerrainEffectRuntime_f, StructuresPlaceEffectsOfKnownTypesTurnedByQuarterTurns) {
    // The type registry is shared by the tests, and the first type of an id stays. It is therefore
    // emptied here and again at the end.
    TerrainEffectType::ClearForTest();
    auto wind = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    wind->id = 157;
    wind->direction = {1, 0, 0};
    TerrainEffectType::Register(wind);
    EXPECT_TRUE(runtime.HasType(157));
    EXPECT_FALSE(runtime.HasType(158));
    TerrainEffectTypeHost::Placement_t placement;
    placement.effectId = 5;
    placement.centre = {1, 2, 3};
    placement.size = {2, 2, 2};
    // One quarter turn takes +x to -z: the type's {1, 0, 0} becomes {0, 0, -1} in the effect.
    placement.typeDirectionTurns = 1;
    SharedPointer<TerrainEffect> placed = runtime.MakeTerrainEffect(157, placement);
    ASSERT_TRUE(placed);
    // The effect points at the registered type itself; the turned direction is the effect's own
    // field.
    EXPECT_EQ(placed->type.get(), wind.get());
    EXPECT_EQ(placed->direction, (VECTOR3<double>{0, 0, -1}));
    EXPECT_EQ(placed->GetPosition(), (VECTOR3<double>{1, 2, 3}));
    EXPECT_FALSE(runtime.MakeTerrainEffect(158, placement));
    TerrainEffectType::ClearForTest();
}

} // namespace
