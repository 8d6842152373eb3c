#include <gtest/gtest.h>

#include "core/Random.h"
#include "net/packets/CombatPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

constexpr TIME kTriggerStart = TIME::FromMilliseconds(9000000);

struct TriggerFixture : ::testing::Test {
    void TearDown() override { Buff::ClearAll(); }

    SharedPointer<NetworkPacketBuff> Raise(const std::string& name, uint64_t mask = ~uint64_t(0),
                                           std::vector<const CharacterBuff*> skip = {}) {
        Entity::BuffEvent_t event;
        event.carrier = carrier;
        event.otherParty = attacker;
        event.eventName = name;
        event.eventMask = mask;
        event.time = kTriggerStart;
        event.capFactor = 1.0;
        return Entity::TriggerBuffEvent(event, rng, parts, skip, {});
    }
    SharedPointer<CharacterBuff> Add(const SharedPointer<const Buff>& definition, uint32_t stacks) {
        auto buff = MakeBuff(definition, carrier, 0, kTriggerStart, stacks);
        Entity::AddBuff(carrier, kSharedBuffCauser, buff);
        return buff;
    }
    // Stacks of each element of a packet (offset 40 of each 49-byte element).
    static std::vector<std::pair<uint64_t, uint32_t>> IdsAndStacks(NetworkPacketBuff& packet) {
        std::vector<uint8_t> bytes = Payload(packet);
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (size_t at = 0; at + 49 <= bytes.size(); at += 49) {
            uint64_t id = 0;
            uint32_t stacks = 0;
            for (int i = 0; i < 8; ++i)
                id = id << 8 | bytes[at + 16 + i];
            for (int i = 0; i < 4; ++i)
                stacks = stacks << 8 | bytes[at + 40 + i];
            out.push_back({id, stacks});
        }
        return out;
    }

    SharedPointer<TestCharacter> character = MakeCharacter(BUFFCAUSER_NPC, 1);
    SharedPointer<Entity> carrier{character};
    SharedPointer<Entity> attacker{MakeCharacter(BUFFCAUSER_PLAYER, 2)};
    XOrShift_RNG_64 rng{12345};
    AtomicPlayerActionParts parts;
};

TEST_F(TriggerFixture, RemovalTriggersRollAgainstTheirProbability) {
    auto certain = MakeDefinition(1);
    certain->removalTriggers["Character.Hit"] = {~uint64_t(0), 1.0, 2};
    auto never = MakeDefinition(2);
    never->removalTriggers["Character.Hit"] = {~uint64_t(0), 0.0, 1};
    Add(certain, 3);
    Add(never, 3);
    auto packet = Raise("Character.Hit");
    ASSERT_TRUE(packet);
    EXPECT_EQ(IdsAndStacks(*packet), (std::vector<std::pair<uint64_t, uint32_t>>{{1, 1}}));
    EXPECT_EQ(Entity::GetBuff(carrier, kSharedBuffCauser, 2)->GetStacks(kTriggerStart), 3u);
    EXPECT_FALSE(Raise("Character.Healed")) << "nobody reacts: no packet";
}

TEST_F(TriggerFixture, MaskWithoutCommonBitDoesNotRoll) {
    auto definition = MakeDefinition(1);
    definition->removalTriggers["Character.Hit"] = {0x2, 1.0, 1};
    Add(definition, 2);
    uint64_t before = rng.GetState();
    EXPECT_FALSE(Raise("Character.Hit", 0x1));
    EXPECT_EQ(rng.GetState(), before);
    ASSERT_TRUE(Raise("Character.Hit", 0x3));
    EXPECT_NE(rng.GetState(), before);
}

TEST_F(TriggerFixture, SkippedBuffsKeepTheirStacks) {
    auto definition = MakeDefinition(1);
    definition->removalTriggers["Character.Hit"] = {~uint64_t(0), 1.0, 1};
    auto buff = Add(definition, 2);
    EXPECT_FALSE(Raise("Character.Hit", ~uint64_t(0), {buff.get()}));
    EXPECT_EQ(buff->GetStacks(kTriggerStart), 2u);
}

TEST_F(TriggerFixture, TriggerConsumesRequiredStacks) {
    auto charge = MakeDefinition(1);
    auto burst = MakeDefinition(2);
    Buff::AddTrigger("Character.Hit", {{{1, 0, 2, 2}}, 1.0, 1, ~uint64_t(0), burst});
    for (auto [stacks, want] : {std::pair{2u, 0u}, {3u, 1u}}) {
        character->buffs.clear();
        Add(charge, stacks);
        auto packet = Raise("Character.Hit");
        ASSERT_TRUE(packet);
        // The consumed buff first (a removal record when it is gone), then the applied one.
        EXPECT_EQ(IdsAndStacks(*packet), (std::vector<std::pair<uint64_t, uint32_t>>{{1, want}, {2, 1}}));
        EXPECT_EQ(bool(Entity::GetBuff(carrier, kSharedBuffCauser, 1)), want != 0);
        EXPECT_TRUE(Entity::GetBuff(carrier, kSharedBuffCauser, 2));
    }
}

TEST_F(TriggerFixture, RequirementsOnOneBuffCountAgainstEachOther) {
    auto charge = MakeDefinition(1);
    auto result = MakeDefinition(2);
    // Two requirements of 2 stacks each, the first consuming its 2: 4 stacks are needed.
    Buff::AddTrigger("Character.Hit", {{{1, 0, 2, 2}, {1, 0, 2, 0}}, 1.0, 1, ~uint64_t(0), result});
    Add(charge, 3);
    auto packet = Raise("Character.Hit");
    EXPECT_FALSE(packet);
    EXPECT_EQ(Entity::GetBuff(carrier, kSharedBuffCauser, 1)->GetStacks(kTriggerStart), 3u);
    Entity::GetBuff(carrier, kSharedBuffCauser, 1)->stacks = 4;
    ASSERT_TRUE(Raise("Character.Hit"));
    EXPECT_EQ(Entity::GetBuff(carrier, kSharedBuffCauser, 1)->GetStacks(kTriggerStart), 2u);
}

TEST_F(TriggerFixture, CheckBuffRequirementsLeavesTheMapAloneOnFailure) {
    auto charge = MakeDefinition(1);
    auto result = MakeDefinition(2);
    auto buff = Add(charge, 2);
    buff->sourceData = 500;
    Entity::ConsumedStacks consumed{{{kSharedBuffCauser, 9}, 4}};
    struct Case {
        BuffRequirement_t requirement;
        uint64_t eventSource;
        bool holds;
    };
    const Case cases[] = {
        {{1, 0, 2, 1, false, false}, 0, true},
        {{1, 0, 3, 0, false, false}, 0, false},     // too few stacks
        {{1, 400, 1, 0, true, false}, 0, false},    // another ability's buff
        {{1, 500, 1, 0, true, false}, 0, true},
        {{1, 0, 1, 0, true, true}, 500, true},      // from the same trigger source
        {{1, 0, 1, 0, true, true}, 501, false},
        {{3, 0, 1, 0, false, false}, 0, false},     // a buff the carrier lacks
    };
    for (const Case& c : cases) {
        Entity::ConsumedStacks copy = consumed;
        bool holds = Entity::CheckBuffRequirements(carrier, attacker, *result, {c.requirement}, c.eventSource, kTriggerStart,
                                                   copy);
        EXPECT_EQ(holds, c.holds) << c.requirement.buffId << "/" << c.requirement.sourceWord;
        if (!holds) {
            EXPECT_EQ(copy, consumed);
        }
    }
    Entity::ConsumedStacks copy = consumed;
    ASSERT_TRUE(Entity::CheckBuffRequirements(carrier, attacker, *result, {{1, 0, 1, 0xFFFFFFFF}}, 0, kTriggerStart, copy));
    EXPECT_EQ((copy[{kSharedBuffCauser, 1}]), 0xFFFFFFFFu);
}

TEST_F(TriggerFixture, TriggerCreatesTheBuffWithItsStackCountCappedByMaxStacks) {
    auto rage = MakeDefinition(4, 2);
    rage->maxStoredValue = 100;
    Buff::AddTrigger("Character.Hit", {{}, 1.0, 3, ~uint64_t(0), rage});
    Entity::BuffEvent_t event;
    event.carrier = carrier;
    event.otherParty = attacker;
    event.eventName = "Character.Hit";
    event.amount = -250;
    event.capFactor = 1.5;
    event.level = 12;
    event.sourceWord = 77;
    event.time = kTriggerStart;
    auto packet = Entity::TriggerBuffEvent(event, rng, parts, {}, {});
    ASSERT_TRUE(packet);
    auto buff = Entity::GetBuff(carrier, kSharedBuffCauser, 4);
    ASSERT_TRUE(buff);
    EXPECT_EQ(buff->GetStacks(kTriggerStart), 2u);
    EXPECT_EQ(buff->sourceData, 77u);
    EXPECT_EQ(buff->GetStoredValueAndLevel(), (std::pair<double, uint8_t>{150.0, 12}));
    // The second hit stacks the buff that is there.
    ASSERT_TRUE(Entity::TriggerBuffEvent(event, rng, parts, {}, {}));
    EXPECT_EQ(Entity::GetBuff(carrier, kSharedBuffCauser, 4), buff);
}

TEST_F(TriggerFixture, ReportedBuffsJoinThePacket) {
    auto definition = MakeDefinition(5);
    auto buff = Add(definition, 2);
    Entity::BuffEvent_t event;
    event.carrier = carrier;
    event.eventName = "Player.Spawn";
    event.time = kTriggerStart;
    auto packet = Entity::TriggerBuffEvent(event, rng, parts, {}, {{kSharedBuffCauser, buff}, {kSharedBuffCauser, {}}});
    ASSERT_TRUE(packet);
    EXPECT_EQ(IdsAndStacks(*packet), (std::vector<std::pair<uint64_t, uint32_t>>{{5, 2}}));
}

} // namespace
