// A fighting NPC's ability use, tick by tick, on real NPCs, players, abilities and the combat
// rules as the server installs them: which rule it uses (usability, ranking, the random pick,
// sequences), its cooldowns and global cooldown, its casts with haste and what the clients are
// told, its channels, and the hits it drops when their caster or aim left.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/Mutex.h"
#include "game/combat/CombatInstall.h"
#include "game/combat/NpcAbilityApplication.h"
#include "game/combat/NpcAbilityHooks.h"
#include "game/combat/NpcAbilityUse.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPeer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "rules/Ability.h"
#include "tests/support/Eventually.h"
#include "tests/support/NoRuleScripts.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "rules/Buff.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/characters/CharacterSummons.h"
#include "world/characters/CombatStateHost.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr const char* kRuleAbilities = R"(<abilities>
  <ability ID="1" Name="Jab" Cooldown="3000" GlobalCooldown="0" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="1"/></damage></ability>
  <ability ID="2" Name="Slam" Cooldown="10000" GlobalCooldown="0" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="1"/></damage></ability>
  <ability ID="3" Name="Kick" Cooldown="3000" GlobalCooldown="0" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="1" InterruptCast="1"/></damage></ability>
  <ability ID="4" Name="Mend" Cooldown="3000" GlobalCooldown="0" Range="5"><target Type="Friendly"/><ai Type="Healing"/>
    <damage><damage Type="Single" Attitude="Friendly" Time="Instant" Amount="1"/></damage></ability>
  <ability ID="5" Name="Bolt" CastTime="1500" GlobalCooldown="1000" GlobalCooldownAfterCast="1" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="1"/></damage></ability>
  <ability ID="6" Name="Drain" GlobalCooldown="0" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="3000" NumTicks="4" Amount="1"/>
    </damage></ability>
  <ability ID="7" Name="Sear" GlobalCooldown="0" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="1000" NumTicks="3" Amount="1"/>
    <damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="500" NumTicks="1" Amount="1"/></damage></ability>
  <ability ID="8" Name="Quake" Range="8" GlobalCooldown="0"><target Type="Self"/>
    <damage><damage Type="Surrounding" Attitude="Hostile" Time="Instant" Radius="2" Amount="1"/></damage></ability>
  <ability ID="10" Name="Stomp" Range="8" GlobalCooldown="0"><target Type="Self"/>
    <damage><damage Type="Surrounding" Attitude="Hostile" Time="Instant" Radius="0.5" Amount="1"/></damage></ability>
  <ability ID="11" Name="Howl" GlobalCooldown="0"><target Type="Self"/><callForHelp Radius="10" Count="1"/></ability>
  <ability ID="12" Name="Purge" GlobalCooldown="0" Range="5"><target Type="Hostile"/>
    <onUse><removeBuff Buff="Self:Fur"/><removeBuff Buff="Mark" Stacks="1"/></onUse></ability>
  <ability ID="13" Name="Fuse" GlobalCooldown="0" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="5" DelayMs="300"/></damage></ability>
  <ability ID="14" Name="Tremor" GlobalCooldown="0" Range="8"><target Type="Self"/>
    <damage><damage Type="Surrounding" Attitude="Hostile" Time="Instant" Radius="20" Collision="false" Amount="5"
                    DelayMs="400"/></damage></ability>
  <ability ID="9" Name="Swipe" GlobalCooldown="1500" Range="5"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="1"/></damage></ability>
</abilities>)";

struct Used_t {
    uint64_t ability = 0; // 0: nothing began
    uint32_t castTime = 0;
    uint64_t target = 0;
    uint8_t flags = 0;
};

class NpcAbilityUse_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        rulesFolder.Put("abilities.xml", kRuleAbilities);
        ASSERT_TRUE(AbilityLoader::Initialize(rulesFolder.Dir().string() + "/"));
        foe = Player(77, {12, 0, 10});
        foeCharacter = SharedPointer<CharacterBase>(PlayerAsCharacter(foe));
        LOCK lock(npc->GetMutex());
        npc->threat[foeCharacter.get()] = {10, foeCharacter, 0};
    }
    void TearDown() override {
        {
            LOCK lock(npc->GetMutex());
            npc->AI = {};
            npc->combat.DropAbilities();
            npc->combat.ChosenAbility = {};
        }
        NpcAiTick_f::TearDown(); // no hit job runs after this
        for (const SharedPointer<Player_t>& p : players) {
            LOCK lock(PlayerAsPeer(*p).GetMutex());
            PlayerAsCharacter(*p).threat.clear();
        }
        AbilityLoader::ClearAll();
    }

    static NpcAbility_t Rule(uint64_t abilityId, uint32_t priority = 1) {
        NpcAbility_t rule;
        rule.ability = AbilityLoader::GetAbility(abilityId);
        EXPECT_TRUE(rule.ability) << abilityId;
        rule.cooldownID = abilityId;
        rule.priority = priority;
        return rule;
    }
    void SetRules(std::vector<NpcAbility_t> rules) {
        SharedPointer<AI_Base> ai(new AI_Base);
        ai->id = 30;
        ai->npcAbilities = std::move(rules);
        LOCK lock(npc->GetMutex());
        npc->AI = ai;
    }

    // One tick of ability use as the combat pass runs it: choice, booking within reach,
    // write-back, the tick's end, then the tick's countdown. `prepare` fills the pass's records.
    Used_t UseTick(const std::function<void(NpcAbilityTick_t&)>& prepare = {}, double haste = 1.0) {
        NpcAbilityTick_t tick;
        tick.now = TIME(5000);
        tick.threatTarget = foeCharacter;
        tick.rng = XOrShift_RNG_64(seed++);
        if (prepare)
            prepare(tick);
        packets.clear();
        {
            MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
            NpcAbilityChoice_t choice = NpcAbilityUse::ChooseAbility(npc, tick);
            choice.haste = haste;
            lastRange = choice.approachRange;
            NpcAbilityBooking_t booking = NpcAbilityUse::BeginBooking(*npc);
            NpcAbilityUse::Book(*npc, booking, choice, false, false);
            NpcAbilityUse::WriteBack(*npc, booking);
            NpcAbilityUse::FinishTick(npc, both, choice, choice.target ? choice.target : foeCharacter, foeCharacter, false,
                                      tick.now, packets);
            npc->combat.CountDown(50);
        }
        Used_t used;
        for (const SharedPointer<NetworkPacket>& packet : packets)
            if (auto* begin = dynamic_cast<NetworkPacketBeginCast*>(packet.get()); begin && !used.ability)
                used = {begin->abilityId, begin->duration, begin->targetId, begin->castFlags};
        return used;
    }

    TempFolder rulesFolder{"tessaroth-npc-abilities-"};
    SubsystemHosts<InstallCombat> combatHosts;
    PlayerEntities entities; // what the hits tell reaches the players near them
    ScopedHost<PlayerEntityHost> entityHost{entities};
    SharedPointer<Player_t> foe;
    SharedPointer<CharacterBase> foeCharacter;
    std::vector<SharedPointer<NetworkPacket>> packets;
    uint64_t seed = 1;
    double lastRange = 0;
};

TEST_F(NpcAbilityUse_f, RuleUsability) {
    using Vec = VECTOR3<double>;
    NoRuleScripts noScripts;
    ScopedHost<NpcAbilityScriptHost> scripts{noScripts};
    struct Case {
        const char* what;
        std::function<void(NpcAbility_t&, NpcRuleTarget_t&, NpcAbilityTick_t&, uint32_t& phase)> set;
        bool usable;
    };
    auto hostileAt = [&](NpcAbilityTick_t& t, Vec offset, bool marked = false) {
        t.hostiles.push_back({foeCharacter, Vec{10, 0, 10} + offset, {0.4, 0.9, 0.4}, 1.0, uint8_t(marked)});
    };
    auto useStomp = [](NpcAbility_t& r) { r.ability = AbilityLoader::GetAbility(10); };
    const std::vector<Case> cases{
        {"plain", [](auto&, auto&, auto&, auto&) {}, true},
        {"own health not above minHealth", [&](auto& r, auto&, auto&, auto&) { r.minHealth = 0.5; }, false},
        {"own health at maxHealth", [&](auto& r, auto&, auto&, auto&) { r.maxHealth = 0.5; }, true},
        {"phases 0 and 3 pass any phase", [](auto& r, auto&, auto&, auto& p) { r.phases = {0, 3}; p = 7; }, true},
        {"phase 3 only, in phase 1", [](auto& r, auto&, auto&, auto& p) { r.phases = {3}; p = 1; }, false},
        {"phase 3 only, in phase 3", [](auto& r, auto&, auto&, auto& p) { r.phases = {3}; p = 3; }, true},
        {"target below its band", [](auto& r, auto& t, auto&, auto&) { r.targetMinHealth = 0.5; t.health = 0.4; }, false},
        {"target at the band's top", [](auto& r, auto& t, auto&, auto&) { r.targetMaxHealth = 0.4; t.health = 0.4; }, true},
        {"two targets needed, one reached", [](auto& r, auto&, auto&, auto&) { r.minTargets = 2; }, false},
        {"a script check nobody answers", [](auto& r, auto&, auto&, auto&) { r.lua = "Boss::Enraged"; }, false},
        {"facing fixed 45 degrees off",
         [&](auto&, auto& t, auto& k, auto&) {
             k.facingOverride = true;
             t.toTarget = {std::sin(std::numbers::pi / 4), 0, std::cos(std::numbers::pi / 4)};
         },
         true},
        {"facing fixed 50 degrees off",
         [&](auto&, auto& t, auto& k, auto&) {
             k.facingOverride = true;
             const double a = 50 * std::numbers::pi / 180;
             t.toTarget = {std::sin(a), 0, std::cos(a)};
         },
         false},
        {"self area 1 unit short of a far target reaches who stands there",
         [&](auto& r, auto& t, auto& k, auto&) {
             useStomp(r);
             r.minTargets = 1;
             t.toTarget = {0, 0, 5};
             hostileAt(k, {0, 0, 4});
         },
         true},
        {"... but not the target itself",
         [&](auto& r, auto& t, auto& k, auto&) {
             useStomp(r);
             r.minTargets = 1;
             t.toTarget = {0, 0, 5};
             hostileAt(k, {0, 0, 5});
         },
         false},
        {"self area at the NPC for a near target",
         [&](auto& r, auto& t, auto& k, auto&) {
             useStomp(r);
             r.minTargets = 1;
             t.toTarget = {0, 0, 0.8};
             hostileAt(k, {0.3, 0, 0});
         },
         true},
        {"an unselective area never strikes while a marked foe is near",
         [&](auto& r, auto& t, auto& k, auto&) {
             useStomp(r);
             t.toTarget = {0, 0, 0.8};
             hostileAt(k, {0.3, 0, 0});
             hostileAt(k, {0, 0, 30}, true);
         },
         false},
    };
    for (const Case& c : cases) {
        NpcAbility_t rule = Rule(1);
        NpcRuleTarget_t target;
        target.character = foeCharacter.get();
        target.toTarget = {0, 0, 2};
        target.health = 1.0;
        NpcAbilityTick_t tick;
        tick.now = TIME(5000);
        uint32_t phase = 0;
        c.set(rule, target, tick, phase);
        LOCK lock(npc->GetMutex());
        npc->HealthFraction = 0.5;
        EXPECT_EQ(NpcAbilityUse::IsRuleUsable(*npc, rule, target, phase, 30, tick), c.usable) << c.what;
    }
}

TEST_F(NpcAbilityUse_f, TheHighestReadyPriorityIsUsedAndTheNextWhileItCoolsDown) {
    SetRules({Rule(1, 5), Rule(3, 7)});
    EXPECT_EQ(UseTick().ability, 3u);
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->combat.AbilityCooldowns.at(3), 3000 - 50) << "booked, then one tick off";
    }
    EXPECT_EQ(UseTick().ability, 1u) << "priority 7 cools down";
}

TEST_F(NpcAbilityUse_f, AnInstantUseHitsItsTargetThroughTheDamageCoreAfterTheTick) {
    {
        LOCK lock(npc->GetMutex());
        npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
    }
    {
        LOCK lock(PlayerAsPeer(*foe).GetMutex());
        VitalsOf(*foe).maxHealth = 1000;
        VitalsOf(*foe).health = 1000;
    }
    auto health = [&] {
        LOCK lock(PlayerAsPeer(*foe).GetMutex());
        return foeCharacter->GetHealthFraction();
    };
    SetRules({Rule(1)});
    EXPECT_EQ(UseTick().ability, 1u);
    EXPECT_TRUE(Eventually([&] { return health() < 1.0; })) << "the job applied the hit";
}

TEST_F(NpcAbilityUse_f, AnInterruptOutranksEveryPlainRuleWhileSomeoneCasts) {
    NpcAbility_t interrupt = Rule(3, 1);
    interrupt.interruptOnly = true;
    SetRules({Rule(1, 1000), interrupt});
    EXPECT_EQ(UseTick().ability, 1u) << "an interrupt-only rule waits for a cast";
    const Used_t used = UseTick([&](NpcAbilityTick_t& t) { t.interruptCandidates = {foeCharacter}; });
    EXPECT_EQ(used.ability, 3u);
    EXPECT_EQ(used.target, foeCharacter->GetID());
}

TEST_F(NpcAbilityUse_f, TheLongerCooldownWinsAmongEqualsAndEqualsAreDrawnBySeed) {
    SetRules({Rule(1, 4), Rule(2, 4)});
    EXPECT_EQ(UseTick().ability, 2u) << "10000 ms beats 3000 ms";

    NpcAbility_t a = Rule(1, 4), b = Rule(1, 4);
    b.ability = AbilityLoader::GetAbility(3); // the same cooldown of 3000 ms
    b.cooldownID = 3;
    SetRules({a, b});
    std::set<uint64_t> seen;
    for (int i = 0; i < 16; ++i) {
        {
            LOCK lock(npc->GetMutex());
            npc->combat.AbilityCooldowns.clear();
        }
        seen.insert(UseTick().ability);
    }
    EXPECT_EQ(seen, (std::set<uint64_t>{1, 3})) << "each is drawn for some seed";
}

TEST_F(NpcAbilityUse_f, ASupportRuleOfEqualPriorityIsUsedOnlyWhenSomeoneNeedsHelp) {
    SetRules({Rule(1, 2), Rule(4, 2)});
    const SharedPointer<CharacterBase> self(npc);
    auto withFriend = [&](bool needsHelp) {
        return [&, needsHelp](NpcAbilityTick_t& t) {
            t.healTarget = self;
            t.friendlyCandidates = {{self, 0.5, false}};
            t.someoneNeedsHelp = needsHelp;
        };
    };
    EXPECT_EQ(UseTick(withFriend(false)).ability, 1u);
    {
        LOCK lock(npc->GetMutex());
        npc->combat.AbilityCooldowns.clear();
    }
    const Used_t helped = UseTick(withFriend(true));
    EXPECT_EQ(helped.ability, 4u);
    LOCK lock(npc->GetMutex());
    EXPECT_EQ(npc->combat.HealTargetKey, npc->ID);
}

TEST_F(NpcAbilityUse_f, ASequenceRunsInOrderAndAloneThenStartsAgain) {
    // The plain rule outranks every step but the first: it is not looked at while the sequence
    // runs.
    std::vector<NpcAbility_t> rules{Rule(9, 5)};
    for (uint64_t i = 0; i < 3; ++i) {
        NpcAbility_t step = Rule(std::vector<uint64_t>{1, 2, 3}[i], i == 0 ? 10 : 1);
        step.sequenceID = 40;
        step.sequenceIndex = i;
        step.sequenceLength = 3;
        rules.push_back(step);
    }
    SetRules(rules);
    std::vector<uint64_t> order;
    for (int i = 0; i < 4; ++i) {
        {
            LOCK lock(npc->GetMutex());
            npc->combat.AbilityCooldowns.clear();
        }
        order.push_back(UseTick().ability);
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 1}));
}

TEST_F(NpcAbilityUse_f, AnAbilityChosenWhileTheGlobalCooldownRunsIsDroppedWithItsSequence) {
    NpcAbility_t first = Rule(9, 1), second = Rule(1, 1);
    first.sequenceID = second.sequenceID = 41;
    second.sequenceIndex = 1;
    first.sequenceLength = second.sequenceLength = 2;
    SetRules({first, second});
    EXPECT_EQ(UseTick().ability, 9u);
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->combat.GlobalCooldown, 1500 - 50);
        EXPECT_EQ(npc->combat.SequenceStep, 1u);
    }
    EXPECT_EQ(UseTick().ability, 0u) << "step 1 is chosen, then dropped";
    LOCK lock(npc->GetMutex());
    EXPECT_EQ(npc->combat.SequenceID, -1);
    EXPECT_EQ(npc->combat.SequenceStep, 0u);
    EXPECT_FALSE(npc->combat.ChosenAbility);
}

TEST_F(NpcAbilityUse_f, InitialAndSharedCooldowns) {
    NpcAbility_t waits = Rule(2, 9);
    waits.initialCooldown = 5000;
    NpcAbility_t shares = Rule(3, 1);
    shares.cooldownID = 1; // Kick shares Jab's cooldown
    SetRules({waits, Rule(1, 2), shares});
    {
        LOCK lock(npc->GetMutex());
        NpcAbilityUse::WriteInitialCooldowns(*npc);
    }
    EXPECT_EQ(UseTick().ability, 1u) << "the rule of priority 9 waits 5000 ms";
    EXPECT_EQ(UseTick().ability, 0u) << "Kick cools down with Jab";
    LOCK lock(npc->GetMutex());
    EXPECT_EQ(npc->combat.AbilityCooldowns.at(2), 5000 - 100);
}

TEST_F(NpcAbilityUse_f, AHastedCastEndsOnTheFifteenthTickAndStartsTheGlobalCooldownThen) {
    SetRules({Rule(5)});
    const Used_t began = UseTick({}, 0.5);
    EXPECT_EQ(began.ability, 5u);
    EXPECT_EQ(began.castTime, 750u) << "1500 ms at haste 0.5";
    EXPECT_EQ(began.target, foeCharacter->GetID());
    EXPECT_EQ(began.flags, 16) << "at a player";
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->combat.GlobalCooldown, 0) << "not yet: it starts when the cast ends";
    }
    int ticks = 0;
    for (;;) {
        ++ticks;
        UseTick({}, 0.5);
        LOCK lock(npc->GetMutex());
        if (!npc->combat.CastAbility)
            break;
        ASSERT_LT(ticks, 40);
    }
    EXPECT_EQ(ticks, 15);
    LOCK lock(npc->GetMutex());
    EXPECT_EQ(npc->combat.GlobalCooldown, 1000 - 50) << "from the cast's end";
}

TEST_F(NpcAbilityUse_f, ACastIsCancelledWhenTheNpcMustHoldItsPosition) {
    SetRules({Rule(5)});
    UseTick();
    MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
    NpcAbilityBooking_t booking = NpcAbilityUse::BeginBooking(*npc);
    booking.cooldowns[5] = 1;
    std::vector<SharedPointer<NetworkPacket>> sent;
    NpcAbilityUse::CancelCastOnHold(*npc, booking, sent);
    EXPECT_FALSE(npc->combat.IsCasting());
    EXPECT_FALSE(booking.cooldowns.contains(5)) << "the cancelled cast's cooldown does not count";
    ASSERT_EQ(sent.size(), 1u);
    auto* event = dynamic_cast<NetworkPacketCharacterEvent*>(sent[0].get());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->eventCode, 8);
    EXPECT_EQ(event->value, npc->ID);
}

TEST_F(NpcAbilityUse_f, ChannelsTickAtTheirIntervalAndEnd) {
    struct Case {
        uint64_t ability;
        uint32_t shown;                   // the begin-cast's time
        std::vector<uint32_t> intervals;  // one per channel
    };
    for (const Case& c : std::initializer_list<Case>{{6, 3000, {750}}, {7, 999, {333, 500}}}) {
        SetRules({Rule(c.ability)});
        {
            LOCK lock(npc->GetMutex());
            npc->combat.DropAbilities();
        }
        UseTick();
        const auto channel = std::find_if(packets.begin(), packets.end(), [](const auto& p) {
            auto* begin = dynamic_cast<NetworkPacketBeginCast*>(p.get());
            return begin && begin->castFlags == 20;
        });
        ASSERT_NE(channel, packets.end()) << c.ability << ": the channel's begin-cast, at a player";
        EXPECT_EQ(static_cast<NetworkPacketBeginCast&>(**channel).duration, c.shown) << c.ability;
        LOCK lock(npc->GetMutex());
        ASSERT_EQ(npc->combat.Channels.size(), c.intervals.size()) << c.ability;
        for (size_t i = 0; i < c.intervals.size(); ++i)
            EXPECT_EQ(npc->combat.Channels[i].intervalMs, c.intervals[i]) << c.ability;
    }

    // Drain's four ticks at 750, 1500, 2250 and 3000 ms: 15 AI ticks each.
    SetRules({Rule(6)});
    {
        LOCK lock(npc->GetMutex());
        npc->combat.DropAbilities();
    }
    UseTick();
    std::vector<int> tickAt;
    for (int t = 1; t <= 70; ++t) {
        MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
        const uint32_t before = npc->combat.Channels.empty() ? 0 : npc->combat.Channels[0].ticksLeft;
        NpcAbilityApplication::TickChannels(npc, both, TIME(5000));
        const uint32_t after = npc->combat.Channels.empty() ? 0 : npc->combat.Channels[0].ticksLeft;
        if (after != before)
            tickAt.push_back(t);
        npc->combat.CountDown(50);
    }
    EXPECT_EQ(tickAt, (std::vector<int>{15, 30, 45, 60}));
}

TEST_F(NpcAbilityUse_f, AChannelWhoseAimLeftTheTerrainIsDropped) {
    SetRules({Rule(6)});
    UseTick();
    MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
    ASSERT_EQ(npc->combat.Channels.size(), 1u);
    npc->combat.Channels[0].tickTimeLeftMs = 0;
    const SharedPointer<Player_t> leaving = Player(78, {12, 0, 10});
    npc->combat.Channels[0].aim = SharedPointer<CharacterBase>(PlayerAsCharacter(leaving));
    PlayerAsPeer(*leaving).loginState.store(ELoginState::LeavingWorld);
    NpcAbilityApplication::TickChannels(npc, both, TIME(5000));
    EXPECT_TRUE(npc->combat.Channels.empty());
}

TEST_F(NpcAbilityUse_f, ACallForHelpDrawsNeighboursIntoTheFightUpToItsCount) {
    const SharedPointer<NPC_t> near1 = Make(0x6101), near2 = Make(0x6102);
    for (const SharedPointer<NPC_t>& n : {npc, near1, near2}) {
        LOCK lock(n->GetMutex());
        n->VisibleFlags = (n->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
    }
    {
        MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
        EXPECT_FALSE(NpcAbilityApplication::ApplyAbility(npc, both, AbilityLoader::GetAbility(11), 11, 1, foeCharacter,
                                                         TIME(5000), 1.0))
            << "no channel, no begin-cast";
    }
    auto joined = [&] {
        int count = 0;
        for (const SharedPointer<NPC_t>& n : {near1, near2}) {
            MULTILOCK both(n->GetMutex(), foeCharacter->GetMutex());
            count += n->threat.contains(foeCharacter.get()) || foeCharacter->threat.contains(n.get());
        }
        return count;
    };
    EXPECT_TRUE(Eventually([&] { return joined() == 1; }));
    EXPECT_EQ(joined(), 1) << "Count 1: the second neighbour stays out";
}

TEST_F(NpcAbilityUse_f, AnAppliedSpawnEntryGivesTheNpcItsSummons) {
    Physics::PhysicsSpawnPointTest ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    CharacterSummons summonGroups;
    ScopedHost<SummonHost> summonHost{summonGroups};
    ScopedHost<NpcHost> npcHost{npcHosts}; // a summon joins its master's followers
    auto* call = new Ability;
    call->id = 12;
    call->name = "Call Pack";
    call->targetType = Ability::ETargetType::Self;
    Ability::Spawn_t wolves;
    wolves.npcId = 3;
    wolves.count = 2;
    wolves.duration = 30000;
    wolves.categories = {"Pack"};
    call->spawns = {wolves};
    SetRules({});
    {
        LOCK lock(npc->GetMutex());
        npc->AI->followerLimits["Pack"] = 2; // room for both
    }
    const SharedPointer<const Ability> ability(call);
    {
        LOCK lock(npc->GetMutex());
        npc->Position.y = 1; // on the ground the summons are searched on
        NpcAbilityApplication::ApplyAbility(npc, lock, ability, 12, 1, foeCharacter, TIME(5000), 1.0);
    }
    auto followers = [&] {
        LOCK lock(npc->GetMutex());
        const auto group = npc->followers.find("Pack");
        return group == npc->followers.end() ? std::set<uint64_t>{} : group->second;
    };
    ASSERT_TRUE(Eventually([&] { return followers().size() == 2; })) << "two summons follow the NPC";
    for (uint64_t id : followers()) {
        const SharedPointer<NPC_t> summon = NPC_t::GetNPC(id);
        ASSERT_TRUE(summon) << id;
        made.push_back(summon); // let go with the fixture's NPCs
        LOCK lock(summon->GetMutex());
        EXPECT_EQ(summon->Master.get(), static_cast<Character_t*>(npc.get())) << "the NPC owns its summons";
        summon->Master = {};
    }
}

// Records the delayed hits the tick hands on.
struct RecordingDelayedHits final : CombatStateHost {
    void EnterCombatWith(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&) override {}
    void ApplyDelayedHit(const DelayedHit_t& hit) override {
        std::lock_guard guard(lock);
        aims.push_back(hit.aim.get());
    }
    std::mutex lock;
    std::vector<const CharacterBase*> aims;
};

TEST_F(NpcAbilityUse_f, DuePendingHitsAreHandedOnUnlessTheirAimLeft) {
    RecordingDelayedHits hits;
    ScopedHost<CombatStateHost> host{hits};
    const SharedPointer<Player_t> gone = Player(79, {12, 0, 10});
    PlayerAsPeer(*gone).loginState.store(ELoginState::LeavingWorld);
    {
        LOCK lock(npc->GetMutex());
        auto list = std::make_shared<std::vector<AbilityDamage_DamageDesc_t>>(1);
        npc->combat.PendingHits = {{list, 0, foeCharacter, AbilityLoader::GetAbility(1), 0},
                                   {list, 0, SharedPointer<CharacterBase>(PlayerAsCharacter(gone)),
                                    AbilityLoader::GetAbility(1), 0},
                                   {list, 0, foeCharacter, AbilityLoader::GetAbility(1), 100}};
        NpcAiTick::HandOnDuePendingHits(npc, TIME(5000));
        ASSERT_EQ(npc->combat.PendingHits.size(), 1u) << "the one not yet due waits";
        EXPECT_EQ(npc->combat.PendingHits[0].delayMs, 100);
    }
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard guard(hits.lock);
        return hits.aims.size() == 1;
    }));
    std::lock_guard guard(hits.lock);
    EXPECT_EQ(hits.aims, (std::vector<const CharacterBase*>{foeCharacter.get()})) << "the one whose aim left is dropped";
}


// A follower of a player hits with its master's chance of a critical hit, an NPC of its own with
// its own (none); a hit with a delay waits in the NPC's PendingHits until the tick hands it on,
// and then lands on its target.
TEST_F(NpcAbilityUse_f, AFollowersDelayedHitCarriesItsMastersCriticalChanceAndLandsWhenDue) {
    ItemManager::Reset();
    ItemManager::InitializeStatRatingTable();
    // Gone however the test ends: the table would give every later player a critical chance.
    struct ResetAtEnd {
        ~ResetAtEnd() { ItemManager::Reset(); }
    } resetAtEnd;
    const SharedPointer<Player_t> master = Player(80, {10, 0, 12});
    SpeciesOf(*master).speciesValue = 7; // another faction than the foe's: its follower fights the foe
    const SharedPointer<Character_t> masterCharacter(PlayerAsCharacter(master));
    const double masterChance = PlayerAsCharacter(*master).GetCriticalHitChance();
    ASSERT_GT(masterChance, 0.0);
    auto health = [&] {
        LOCK lock(PlayerAsPeer(*foe).GetMutex());
        return VitalsOf(*foe).health;
    };
    for (const bool led : {false, true}) {
        {
            LOCK lock(npc->GetMutex());
            npc->Master = led ? masterCharacter : SharedPointer<Character_t>();
        }
        const uint32_t before = health();
        {
            MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
            npc->combat.PendingHits.clear();
            NpcAbilityApplication::ApplyAbility(npc, both, AbilityLoader::GetAbility(13), 13, 1, foeCharacter,
                                                TIME(5000), 1.0);
            ASSERT_EQ(npc->combat.PendingHits.size(), 1u) << led << ": the hit waits for its delay";
            const NpcPendingHit_t& waiting = npc->combat.PendingHits[0];
            EXPECT_EQ(waiting.delayMs, 300) << led;
            ASSERT_TRUE(waiting.hits && waiting.hits->size() == 1u) << led;
            EXPECT_EQ(waiting.hits->front().target, foeCharacter) << led;
            EXPECT_DOUBLE_EQ(waiting.hits->front().criticalHitChance, led ? masterChance : 0.0) << led;
        }
        EXPECT_EQ(health(), before) << led << ": nothing landed yet";
        {
            MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
            npc->combat.CountDown(300);
            NpcAiTick::HandOnDuePendingHits(npc, TIME(5300));
            EXPECT_TRUE(npc->combat.PendingHits.empty()) << led;
        }
        EXPECT_TRUE(Eventually([&] { return health() < before; })) << led << ": the due hit lands on the foe";
    }
    LOCK lock(npc->GetMutex());
    npc->Master = {};
}

// An area whose hits are 400 ms away travels: the use leaves one record in flight, which the
// channel step takes up on the tick its countdown runs out and whose hits then land.
TEST_F(NpcAbilityUse_f, HitsInFlightLandWhenTheirRecordFallsDue) {
    auto health = [&] {
        LOCK lock(PlayerAsPeer(*foe).GetMutex());
        return VitalsOf(*foe).health;
    };
    // The foe stands where the area looks for players: in the NPC's chunk; the area strikes
    // whom the NPC is hostile to.
    const void* const foeKey = WeakPointer<Player_t>(foe).OwnerKey();
    {
        LOCK guard(chunk.GetEntityMutex());
        chunk.terrainReceivers.emplace(foeKey, WeakPointer<Player_t>(foe));
    }
    {
        LOCK lock(npc->GetMutex());
        npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2;
    }
    const uint32_t before = health();
    {
        MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
        NpcAbilityApplication::ApplyAbility(npc, both, AbilityLoader::GetAbility(14), 14, 1, foeCharacter, TIME(5000),
                                            1.0);
        ASSERT_EQ(npc->combat.Channels2.size(), 1u) << "one record in flight";
        const NpcChannel_t& flight = npc->combat.Channels2[0];
        EXPECT_EQ(flight.tickTimeLeftMs, 400);
        EXPECT_EQ(flight.elapsed, 400u);
        EXPECT_EQ(flight.ticksLeft, 1u);
        EXPECT_NE(flight.animationID, 0u);
        EXPECT_TRUE(npc->combat.Channels.empty()) << "no channel: nothing counts as casting";
        EXPECT_TRUE(npc->combat.PendingHits.empty());
    }
    int landedAt = 0;
    for (int t = 1; t <= 10 && landedAt == 0; ++t) {
        MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
        npc->combat.CountDown(50);
        NpcAbilityApplication::TickChannels(npc, both, TIME(5000 + 50 * t));
        if (npc->combat.Channels2.empty())
            landedAt = t;
    }
    EXPECT_EQ(landedAt, 8) << "400 ms: the eighth tick";
    EXPECT_TRUE(Eventually([&] { return health() < before; })) << "the foe inside the area is hit on arrival";
    LOCK guard(chunk.GetEntityMutex());
    chunk.terrainReceivers.erase(foeKey);
}

} // namespace

TEST_F(NpcAbilityUse_f, AnOpponentMarkedUnreachableGoesLastForAMinute) {
    // A rule that picks the closest foe passes over the one it could not reach while the mark is
    // fresh, and counts it like any other afterwards.
    const SharedPointer<Player_t> farther = Player(78, {13, 0, 10});
    const SharedPointer<CharacterBase> fartherCharacter(PlayerAsCharacter(farther));
    NpcAbility_t closest = Rule(1);
    closest.target.selectBy = NpcAbility_t::ESelectBy::ClosestDistance;
    SetRules({closest});
    struct Case {
        const char* name;
        uint8_t mark;
        int64_t markedMsAgo;
        uint64_t target;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"no mark", 0, 0, 77},
             {"marked 10 s ago", 1, 10'000, 78},
             {"marked 59.9 s ago", 1, 59'900, 78},
             {"marked a minute ago", 1, 60'000, 77},
         }) {
        {
            LOCK lock(npc->GetMutex());
            npc->combat.AbilityCooldowns.clear();
            npc->threat.clear();
            npc->threat[foeCharacter.get()] = {10, foeCharacter, c.mark,
                                               TIME(5000) - TIME::FromMilliseconds(c.markedMsAgo)};
            npc->threat[fartherCharacter.get()] = {10, fartherCharacter, 0};
        }
        EXPECT_EQ(UseTick().target, c.target) << c.name;
    }
}

TEST_F(NpcAbilityUse_f, AnAppliedAbilityTakesItsOnUseBuffsOffTheNpcAndItsAim) {
    const SharedPointer<Entity> self(npc), aim(foeCharacter);
    auto stacks = [&](const SharedPointer<Entity>& on, const char* name) {
        MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
        const SharedPointer<CharacterBuff> buff = Entity::FindBuff(on, self, Buff::GetBuffByName(name));
        return buff ? buff->GetStacks(TIME(5000)) : 0u;
    };
    {
        MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
        Entity::AddBuffFromCaster(self, self, MakeBuff(Buff::GetBuffByName("Fur"), self, 0, TIME(5000), 2));
        Entity::AddBuffFromCaster(aim, self, MakeBuff(Buff::GetBuffByName("Mark"), self, 0, TIME(5000), 3));
        NpcAbilityApplication::ApplyAbility(npc, both, AbilityLoader::GetAbility(12), 12, 1, foeCharacter, TIME(5000), 1.0);
    }
    EXPECT_TRUE(Eventually([&] { return stacks(self, "Fur") == 0; })) << "every stack of its own buff";
    EXPECT_EQ(stacks(aim, "Mark"), 2u) << "one stack of the aim's";
    MULTILOCK both(npc->GetMutex(), foeCharacter->GetMutex());
    Entity::UnregisterAllBuffs(*foeCharacter, foeCharacter->GetBuffs());
    foeCharacter->GetBuffs().clear();
}
