// What a step of the player's own movement does to its casts: the running cast is aborted unless
// its ability lets the caster move and it was not started with its last flag; channels that do
// not allow moving end; the notice says so, and a step too short for it interrupts nothing.
#include "world/players/PlayerMovingCasts.h"

#include <gtest/gtest.h>

#include "core/Host.h"
#include "net/packets/CharacterInfoPackets.h"
#include "rules/Ability.h"
#include "rules/MovableChannel.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/DamageRulesHost.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr uint64_t kWalkingAbility = 1; // keeps a casting movement speed
constexpr uint64_t kStandingAbility = 2;

// The casting movement speed by ability: only kWalkingAbility lets its caster move.
struct CastSpeeds final : DamageRulesHost {
    SharedPointer<TerrainEffectAttack> CreateTerrainEffect(const AbilityDamage&, uint64_t,
                                                           const SharedPointer<CharacterBase>&, const VECTOR3<double>&,
                                                           const VECTOR3<double>&, TIME, TIME) override {
        return {};
    }
    bool HasLineOfSight(const SharedPointer<Terrain>&, const SharedPointer<CharacterBase>&,
                        const SharedPointer<CharacterBase>&, const VECTOR3<double>&, const VECTOR3<double>&,
                        const VECTOR3<double>&, const VECTOR3<double>&, TIME, const PhaseSet_t&, uint64_t) override {
        return true;
    }
    double GetCastingMovementSpeed(const Ability& ability, const SharedPointer<Entity>&, TIME) override {
        return ability.id == kWalkingAbility ? 0.5 : 0.0;
    }
};

// A channel tick: movable ones answer their entry's speed, plain ones are any other tick event.
struct Channel : TickEvent {
    Channel() : TickEvent(1, EFirstRun::AfterInterval, 1000) {}
    void Cancel() override {}
    void DoTickAction() override {}
    int32_t GetType() const override { return TICKEVENT_CHANNEL; }
};
struct MovingChannel final : Channel, MovableChannel {
    explicit MovingChannel(bool allows) : allows(allows) {}
    bool AllowsMovement(TIME) const override { return allows; }
    bool allows;
};

struct MovingCasts : ::testing::Test {
    CastSpeeds speeds;
    ScopedHost<DamageRulesHost> installSpeeds{speeds};
    SharedPointer<Player_t> player = PlayerInWorld(11, {});

    SharedPointer<TickEvent> Cast(uint64_t abilityId, bool lastFlag) {
        SharedPointer<Ability> ability(new Ability);
        ability->id = abilityId;
        return SharedPointer<TickEvent>(
            new TickEventCastAbility(2000, {}, player, SharedPointer<const Ability>(ability), 1, lastFlag));
    }
    // One step of `length` along x; the notice it leaves, as its event code (-1: none).
    int Step(double length) {
        LOCK lock(PlayerMutex(*player));
        SharedPointer<NetworkPacket> notice =
            PlayerMovingCasts::InterruptCasts(player, {5, 1, 5}, {5 + length, 1, 5}, TIME::Now());
        if (!notice)
            return -1;
        auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(notice.get());
        EXPECT_NE(event, nullptr);
        if (!event)
            return -2;
        EXPECT_EQ(event->value, 11u) << "the notice names the player";
        return event->eventCode;
    }
    void Run(const SharedPointer<TickEvent>& cast, std::vector<SharedPointer<TickEvent>> channels) {
        LOCK lock(PlayerMutex(*player));
        CombatOf(*player).currentCast = cast;
        CombatOf(*player).channelledTicks = std::move(channels);
    }
    bool Casting() {
        LOCK lock(PlayerMutex(*player));
        return bool(CombatOf(*player).currentCast);
    }
    // The channels still running: a finished one stays listed until its end takes it off.
    size_t Channels() {
        LOCK lock(PlayerMutex(*player));
        size_t running = 0;
        for (const SharedPointer<TickEvent>& channel : CombatOf(*player).channelledTicks)
            running += !channel->IsFinished();
        return running;
    }
};

TEST_F(MovingCasts, TheRunningCastGoesOnOnlyWhenItsAbilityAllowsMovingAndItsFlagIsClear) {
    struct Case {
        const char* what;
        uint64_t ability;
        bool lastFlag;
        bool aborted;
    };
    for (const Case& c : std::initializer_list<Case>{{"walking ability", kWalkingAbility, false, false},
                                                     {"walking ability, flag set", kWalkingAbility, true, true},
                                                     {"standing ability", kStandingAbility, false, true}}) {
        const SharedPointer<TickEvent> cast = Cast(c.ability, c.lastFlag);
        Run(cast, {});
        EXPECT_EQ(Step(0.5), c.aborted ? int(NetworkPacketCharacterEvent::kCastInterrupted) : -1) << c.what;
        EXPECT_EQ(cast->IsFinished(), c.aborted) << c.what;
        EXPECT_EQ(Casting(), !c.aborted) << c.what;
    }
}

TEST_F(MovingCasts, AStepOfAtMostTheThresholdInterruptsNothing) {
    const SharedPointer<TickEvent> cast = Cast(kStandingAbility, false);
    const SharedPointer<TickEvent> channel(new Channel);
    Run(cast, {channel});
    EXPECT_EQ(Step(0.01), -1) << "not longer than 0.01";
    EXPECT_TRUE(Casting());
    EXPECT_EQ(Channels(), 1u);
    EXPECT_EQ(Step(0.0101), int(NetworkPacketCharacterEvent::kCastInterrupted));
    EXPECT_FALSE(Casting());
    EXPECT_EQ(Channels(), 0u) << "the channel ends too; the notice is the abort's";
}

TEST_F(MovingCasts, ChannelsThatDoNotAllowMovingEnd) {
    // All channels end: the notice says the channels stopped.
    const SharedPointer<TickEvent> plain(new Channel);
    const SharedPointer<TickEvent> still(new MovingChannel(false));
    Run({}, {plain, still});
    EXPECT_EQ(Step(1.0), int(NetworkPacketCharacterEvent::kCastInterrupted));
    EXPECT_TRUE(plain->IsFinished());
    EXPECT_TRUE(still->IsFinished());
    EXPECT_EQ(Channels(), 0u);

    // One channel lets the caster move: the other ends without a notice.
    const SharedPointer<TickEvent> moving(new MovingChannel(true));
    const SharedPointer<TickEvent> ended(new Channel);
    Run({}, {moving, ended});
    EXPECT_EQ(Step(1.0), -1);
    EXPECT_FALSE(moving->IsFinished());
    EXPECT_TRUE(ended->IsFinished());
    EXPECT_EQ(Channels(), 1u);

    // Nothing runs: moving says nothing.
    Run({}, {});
    EXPECT_EQ(Step(1.0), -1);
}

} // namespace
