/*
 * Checks the life of a buff on a character: how it is added under a causer key, stacked, counted
 * down, saved, read back and removed. A typical test builds a definition and a buff with the
 * helpers, puts the buff on the fixture's carrier through Entity's static functions, then looks at
 * the character's buff map or at the buff's tick event. Time is passed in as a value, so tests
 * jump ahead or set an event's due time and run the tick by hand instead of sleeping. The tests
 * whose removals run as jobs start a worker pool and poll for the result, with no carrier locked
 * between polls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/JobManager.h"
#include "tests/support/WireBytes.h"
#include "tests/world/characters/QuietHosts.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

constexpr TIME kCharacterBuffStart = TIME::FromMilliseconds(5000000);
// Turns an offset in milliseconds into a point in time, so the numbers in the tests read as time
// since the buff began: At(300) is 300 ms into it.
TIME At(int64_t ms) { return kCharacterBuffStart + TIME::FromMilliseconds(ms); }

// Both members point to one object: carrier is what Entity's static functions take, character
// gives direct access to the buff map. carrier is initialised from character, so character has to
// be declared first.
struct BuffFixture : ::testing::Test {
    SharedPointer<TestCharacter> character = MakeCharacter(BUFFCAUSER_NPC, 1);
    SharedPointer<Entity> carrier{character};
};

TEST_F(BuffFixture, AddingAnExistingIdKeepsTheFirstInstance) {
    auto definition = MakeDefinition(10);
    auto first = MakeBuff(definition, carrier, 0, kCharacterBuffStart, 3);
    Entity::AddBuff(carrier, kSharedBuffCauser, first);
    // The second instance has 1 stack. The first must come out with its 3 untouched, so the
    // newcomer is dropped rather than swapped in or added to the stacks.
    Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(definition, carrier, 0, kCharacterBuffStart, 1));
    EXPECT_EQ(Entity::GetBuff(carrier, kSharedBuffCauser, 10), first);
    EXPECT_EQ(first->GetStacks(kCharacterBuffStart), 3u);
    Entity::AddBuff(carrier, kSharedBuffCauser, {}); // ignored
    EXPECT_EQ(character->buffs.size(), 1u);
}

// The definition's distinctCausers flag picks the causer key. With it set, casters 7 and 8 each
// get a key of their own; without it, both end up under kSharedBuffCauser, where the second
// caster's instance is dropped as a duplicate id.
TEST_F(BuffFixture, DistinctCausersKeepOneInstancePerCaster) {
    SharedPointer<Entity> a(MakeCharacter(BUFFCAUSER_PLAYER, 7));
    SharedPointer<Entity> b(MakeCharacter(BUFFCAUSER_PLAYER, 8));
    auto perCaster = MakeDefinition(10);
    perCaster->distinctCausers = true;
    auto shared = MakeDefinition(11);
    for (const auto& caster : {a, b}) {
        Entity::AddBuffFromCaster(carrier, caster, MakeBuff(perCaster, carrier, 0, kCharacterBuffStart, 1, caster));
        Entity::AddBuffFromCaster(carrier, caster, MakeBuff(shared, carrier, 0, kCharacterBuffStart, 1, caster));
    }
    EXPECT_TRUE(Entity::FindBuff(carrier, a, perCaster));
    EXPECT_NE(Entity::FindBuff(carrier, a, perCaster), Entity::FindBuff(carrier, b, perCaster));
    EXPECT_EQ(Entity::FindBuff(carrier, a, shared), Entity::FindBuff(carrier, b, shared));
    EXPECT_TRUE(Entity::GetBuff(carrier, kSharedBuffCauser, 11));
    EXPECT_EQ(character->buffs.size(), 3u); // (0, -1), (1, 7), (1, 8)
    EXPECT_TRUE(Entity::HasBuff(carrier, perCaster));
    // An id that was never added, an empty definition and an empty lookup must all answer "not
    // there" without failing.
    EXPECT_FALSE(Entity::HasBuff(carrier, MakeDefinition(12)));
    EXPECT_FALSE(Entity::HasBuff(carrier, {}));
    EXPECT_FALSE(Entity::FindBuff(carrier, a, {}));
}

TEST_F(BuffFixture, ConflictRemovesTheOtherMembersUnderTheSameKeyOnly) {
    SharedPointer<Entity> caster(MakeCharacter(BUFFCAUSER_PLAYER, 7));
    auto a = MakeDefinition(1), b = MakeDefinition(2), c = MakeDefinition(3);
    // Each set also names its own definition's id, so a conflict check has to leave the buff being
    // added alone.
    for (auto* d : {&a, &b, &c})
        (*d)->conflictSet = {1, 2, 3};
    BuffCauserKey_t casterKey{BUFFCAUSER_PLAYER, 7};
    // Kept in a local because the map drops this instance when the conflicting buff arrives, and
    // its event is examined after that.
    auto sharedA = MakeBuff(a, carrier, 0, kCharacterBuffStart);
    LOCK lock(carrier->GetMutex()); // the removal's packet is attached to the carrier
    Entity::AddBuff(carrier, kSharedBuffCauser, sharedA);
    Entity::AddBuff(carrier, casterKey, MakeBuff(a, carrier, 0, kCharacterBuffStart));
    Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(b, carrier, 0, kCharacterBuffStart));
    EXPECT_FALSE(Entity::GetBuff(carrier, kSharedBuffCauser, 1));
    EXPECT_TRUE(Entity::GetBuff(carrier, kSharedBuffCauser, 2));
    // The instance under the caster's key has the same id 1 and the same conflict set, but b was
    // added under the shared key, so this one stays.
    EXPECT_TRUE(Entity::GetBuff(carrier, casterKey, 1));
    // Removed as every removal goes: its event no longer runs.
    auto* event = static_cast<CharacterBuffWithEvent&>(*sharedA).event.get();
    EXPECT_TRUE(event->IsFinished());
}

// The result is the number of stacks left. Taking 1 of 3 leaves 2; taking 3 or 5 of 3 leaves 0,
// with no wrap below zero, and removes the buff; taking 0 changes nothing.
TEST_F(BuffFixture, RemoveBuffStacks) {
    auto definition = MakeDefinition(10);
    struct Case {
        uint32_t stacks, remove, want;
        bool present;
    };
    for (const Case& c : {Case{3, 1, 2, true}, Case{3, 3, 0, false}, Case{3, 5, 0, false}, Case{1, 0, 1, true}}) {
        // Without this, the 2 stacks left by the first case would still be on the carrier, and
        // adding the next case's buff would be ignored because its id is already there.
        character->buffs.clear();
        Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(definition, carrier, 0, kCharacterBuffStart, c.stacks));
        EXPECT_EQ(Entity::RemoveBuffStacks(carrier, kSharedBuffCauser, 10, c.remove, kCharacterBuffStart), c.want);
        EXPECT_EQ(bool(Entity::GetBuff(carrier, kSharedBuffCauser, 10)), c.present);
        EXPECT_EQ(character->buffs.empty(), !c.present) << "an empty causer key is erased";
    }
    // Neither an id that is not carried nor an empty caster and definition is an error: both
    // report 0 stacks left.
    EXPECT_EQ(Entity::RemoveBuffStacks(carrier, kSharedBuffCauser, 99, 1, kCharacterBuffStart), 0u);
    EXPECT_EQ(Entity::RemoveBuffStacksFromCaster(carrier, {}, {}, 1, kCharacterBuffStart), 0u);
}

TEST_F(BuffFixture, StacksDurationAndElapsedTime) {
    auto definition = MakeDefinition(10);
    auto timed = MakeBuff(definition, carrier, 1000, kCharacterBuffStart, 2);
    // The duration is the whole length, not what is left: 1000 at 300 ms, with 300 of it elapsed.
    EXPECT_EQ(timed->GetDuration(At(300)), 1000u);
    EXPECT_EQ(timed->GetElapsedTime(At(300)), 300u);
    EXPECT_EQ(timed->GetStacks(At(999)), 2u);
    EXPECT_EQ(timed->GetStacks(At(1000)), 0u); // run out, though still in the map
    // Elapsed time stops at the duration, so 5000 ms after the start it still reads 1000.
    EXPECT_EQ(timed->GetElapsedTime(At(5000)), 1000u);

    auto unlimited = MakeBuff(definition, carrier, 0, kCharacterBuffStart, 2); // an event of 0 ms never runs out
    EXPECT_EQ(unlimited->GetStacks(At(100000)), 2u);

    // Built directly and given no event, so there is nothing to count time. The duration reads as
    // the largest 32-bit value, elapsed time stays 0 and the single stack does not run out.
    CharacterBuffWithEvent eventless(definition, {}, false);
    EXPECT_EQ(eventless.GetDuration(At(100000)), 0xFFFFFFFFu);
    EXPECT_EQ(eventless.GetElapsedTime(At(100000)), 0u);
    EXPECT_EQ(eventless.GetStacks(At(100000)), 1u);
    EXPECT_EQ(eventless.GetStoredValueAndLevel(), (std::pair<double, uint8_t>{0.0, 0}));
}

// The definition's duration is the time one stack stands for, while the buff itself lasts 3000 ms.
// The count comes from the time left, divided in whole numbers, plus one.
TEST_F(BuffFixture, StacksDecreaseWithTheRemainingTime) {
    auto definition = MakeDefinition(10);
    definition->stacksDecrease = true;
    definition->duration = 1000;
    auto buff = MakeBuff(definition, carrier, 3000, kCharacterBuffStart, 3);
    EXPECT_EQ(buff->GetStacks(At(0)), 3u);    // 3000 / 1000 + 1 = 4, capped at 3
    EXPECT_EQ(buff->GetStacks(At(1500)), 2u); // 1500 / 1000 + 1
    // The 500 ms left divide to 0, and the added 1 keeps the last stack until the time is up.
    EXPECT_EQ(buff->GetStacks(At(2500)), 1u);
    // A definition without duration would divide by zero: its stacks stand.
    definition->duration = 0;
    EXPECT_EQ(buff->GetStacks(At(1500)), 3u);
}

// Follows one buff of 1000 ms through each mode. With a stack added at 400 ms, KeepDuration leaves
// the end at 1000, ResetDuration gives 400 + 1000 = 1400 and IncreaseDuration gives 1000 + 1000 =
// 2000.
TEST_F(BuffFixture, AddStackFollowsTheStackMode) {
    auto definition = MakeDefinition(10, 3);
    struct Case {
        EBuffStackMode mode;
        int64_t endMs; // after one more stack at 400 ms with the last tick at 400 ms
    };
    for (Case c : {Case{EBuffStackMode::KeepDuration, 1000}, Case{EBuffStackMode::ResetDuration, 1400},
                   Case{EBuffStackMode::IncreaseDuration, 2000}}) {
        definition->onAddStack = c.mode;
        auto buff = MakeBuff(definition, carrier, 1000, kCharacterBuffStart, 1);
        auto& event = static_cast<TickEventStackableBuff&>(*static_cast<CharacterBuffWithEvent&>(*buff).event);
        event.lastTick = At(400);
        buff->AddStack(At(400), 77, {1, 2});
        EXPECT_EQ(event.end, At(c.endMs)) << int(c.mode);
        EXPECT_EQ(buff->stacks, 2u);
        EXPECT_EQ(buff->sourceData, 77u);
        // A pair of all-ones words stands for no contributor and is not recorded, yet the stack
        // still counts: this call makes it 3. The next call meets the cap, and its pair {1, 2} is
        // already in the set.
        buff->AddStack(At(400), 0, {~uint64_t(0), ~uint64_t(0)});
        buff->AddStack(At(400), 0, {1, 2});
        EXPECT_EQ(buff->stacks, 3u) << "capped by MaxStacks";
        EXPECT_EQ(buff->sourceData, 77u) << "a zero word keeps the source";
        EXPECT_EQ(buff->contributors, (std::set<std::pair<uint64_t, uint64_t>>{{1, 2}}));
    }
    // A run-out buff restarts at one stack.
    auto buff = MakeBuff(definition, carrier, 100, kCharacterBuffStart, 3);
    // The 100 ms ended before this call at 200 ms, so the 3 old stacks are not carried on, even
    // though the definition still has IncreaseDuration from the last pass of the loop.
    buff->AddStack(At(200), 0, {~uint64_t(0), ~uint64_t(0)});
    EXPECT_EQ(buff->stacks, 1u);
}

TEST_F(BuffFixture, SerializedFormRoundTrips) {
    auto definition = MakeDefinition(10);
    definition->duration = 10000;
    auto buff = MakeBuff(definition, carrier, 10000, kCharacterBuffStart, 4);
    buff->sourceData = 0x1122334455667788;
    buff->contributors = {{1, 2}, {3, 4}};
    buff->AddStoredValue(12.5, 30);
    // 20 bytes of head (4 for stacks, 8 for source data, 8 for the pair count), 32 for two pairs
    // of 16 bytes, 1 for the event flag and 26 for the event: kind 1, stored amount 8, level 1,
    // start and end offsets 8 each.
    ASSERT_EQ(buff->GetSerializedSize(), 20u + 32 + 1 + 26);
    std::vector<uint8_t> bytes(buff->GetSerializedSize());
    // Serialize hands back the unwritten rest of the buffer, so nothing remaining means the size
    // announced by GetSerializedSize was exact.
    Network::Buffer_t rest = buff->Serialize(Network::Buffer_t(bytes), At(4000));
    EXPECT_EQ(rest.remaining, 0u);
    // Numbers are written with the highest byte first: 4 stacks, the source data, then a count of
    // 2 pairs.
    const std::vector<uint8_t> head{0, 0, 0, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), head);
    EXPECT_EQ(bytes[52], 1);  // an event follows
    EXPECT_EQ(bytes[53], 1);  // stackable
    EXPECT_EQ(bytes[62], 30); // level byte after the stored amount

    // Saved 4000 ms into its 10000 ms and read back much later: the offsets carry over.
    TIME later = At(90000);
    Network::CBuffer_t span(bytes);
    // Start and end are saved relative to the moment of saving: 4000 ms back and 6000 ms ahead.
    // Read at 90000 ms they become 86000 and 96000, which gives a duration of 10000 with 4000
    // elapsed. The 8 is the version of the saved form.
    auto restored = CharacterBuff::CreateFromSerialized(carrier, {}, definition, span, 8, &later);
    ASSERT_TRUE(restored);
    EXPECT_EQ(span.remaining, 0u) << "advanced past the whole saved form";
    EXPECT_EQ(restored->stacks, 4u);
    EXPECT_EQ(restored->sourceData, 0x1122334455667788u);
    EXPECT_EQ(restored->contributors, buff->contributors);
    EXPECT_EQ(restored->GetStoredValueAndLevel(), (std::pair<double, uint8_t>{12.5, 30}));
    EXPECT_EQ(restored->GetDuration(later), 10000u);
    EXPECT_EQ(restored->GetElapsedTime(later), 4000u);
    // The instance id is not part of the saved form; a restored buff gets a new one.
    EXPECT_NE(restored->instanceId, buff->instanceId);
}

TEST_F(BuffFixture, OldAndTruncatedSavedForms) {
    auto definition = MakeDefinition(10);
    // Version 7: no contributor pairs; the event record has no level byte (50 assumed).
    std::vector<uint8_t> v7{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 1, 1, 0x40, 0x24, 0, 0, 0, 0, 0, 0};
    // These 16 zero bytes are the start and end offsets of the event, both 0.
    for (int i = 0; i < 16; ++i)
        v7.push_back(0);
    Network::CBuffer_t v7Span(v7);
    // Version 3 is below 8, so the older layout is read: the event flag follows the source data
    // directly, and the amount 0x4024000000000000 is the double 10.0.
    auto old = CharacterBuff::CreateFromSerialized(carrier, {}, definition, v7Span, 3, &kCharacterBuffStart);
    EXPECT_EQ(old->stacks, 2u);
    EXPECT_EQ(old->sourceData, 9u);
    EXPECT_TRUE(old->contributors.empty());
    EXPECT_EQ(old->GetStoredValueAndLevel(), (std::pair<double, uint8_t>{10.0, 50}));

    // Version 8 claiming three pairs with one and a half present: one pair read, no event.
    std::vector<uint8_t> cut{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    for (int i = 0; i < 24; ++i)
        cut.push_back(uint8_t(i >= 8 && i < 16 ? 1 : 0)); // the last 8 bytes: half a pair
    Network::CBuffer_t cutSpan(cut);
    auto truncated = CharacterBuff::CreateFromSerialized(carrier, {}, definition, cutSpan, 8, &kCharacterBuffStart);
    // The declared count of 3 is limited by the bytes present: 24 bytes give one whole pair of 16,
    // and the 8 left over are not turned into a second. No event is read, so the buff comes back
    // without one and its duration is unlimited.
    EXPECT_EQ(truncated->contributors.size(), 1u);
    EXPECT_EQ(truncated->GetDuration(kCharacterBuffStart), 0xFFFFFFFFu);
}

// Damage is queued by tick, and a second AddDamage merges into the queue position by position.
// Here that gives Fire 11, then Fire 5 with Ice 2, then Ice 4: 22 in all over three ticks, hence
// an end at 3 × 500 = 1500 ms.
TEST_F(BuffFixture, CumulativeDamageEventQueueAndRecord) {
    auto definition = MakeDefinition(10);
    TickEventCumulativeDamageBuff event(500, carrier, {}, kSharedBuffCauser, definition, kCharacterBuffStart);
    event.AddDamage({{{"Fire", 10}}, {{"Fire", 5}, {"Ice", 2}}});
    event.AddDamage({{{"Fire", 1}}, {}, {{"Ice", 4}}});
    EXPECT_EQ(event.GetTotalDamage(), 22.0);
    EXPECT_EQ(event.end, kCharacterBuffStart + TIME::FromMilliseconds(1500));
    // 18 bytes of head (kind 1, stored amount 8, level 1, tick count 8), an 8-byte entry count for
    // each of the three ticks, and for each entry the key, a zero byte and a 4-byte amount.
    ASSERT_EQ(event.GetSerializedSize(), 18u + 3 * 8 + (4 + 5) + (4 + 5) + (3 + 5) + (3 + 5));
    std::vector<uint8_t> bytes(event.GetSerializedSize());
    EXPECT_EQ(event.Serialize(Network::Buffer_t(bytes), kCharacterBuffStart).remaining, 0u);
    Network::CBuffer_t span(bytes);
    // The record has no room for times, so the 500 ms interval is passed in and the end follows
    // from the start and the length of the queue.
    auto back = TickEventBuffBase::DeserializeEvent(span, 500, EBuffStackMode::KeepDuration, carrier, {},
                                                    kSharedBuffCauser, definition, kCharacterBuffStart, 8);
    ASSERT_TRUE(back);
    EXPECT_EQ(span.remaining, 0u);
    EXPECT_EQ(static_cast<TickEventCumulativeDamageBuff&>(*back).queue, event.queue);
    EXPECT_EQ(back->end, kCharacterBuffStart + TIME::FromMilliseconds(1500));
    event.Finish();
    EXPECT_EQ(event.GetTotalDamage(), 0.0);
}

// Saved records are outside input: offsets at the ends of the 64-bit range and damage amounts
// whose sum leaves 32 bits are held at the ends of their ranges, never overflowed.
TEST_F(BuffFixture, ExtremeSavedValuesSaturate) {
    auto definition = MakeDefinition(10);
    const TIME later = At(90000);
    struct Case { int64_t startOffset, endOffset; bool left; };
    // Adding INT64_MAX - 5 to the reading time would leave the 64-bit range and could turn a far
    // end into a past one. Held at the limit, it still counts as time left, while an end offset of
    // INT64_MIN lies in the past.
    for (const Case& c : std::initializer_list<Case>{{INT64_MIN + 5, INT64_MAX - 5, true},
                                                     {INT64_MIN, INT64_MIN, false},
                                                     {-10000, INT64_MAX, true}}) {
        Wire record;
        record.U8(TickEventBuffBase::kKindStackable).U64(0).U8(50).U64(uint64_t(c.startOffset)).U64(uint64_t(c.endOffset));
        Network::CBuffer_t span(record.bytes);
        auto event = TickEventBuffBase::DeserializeEvent(span, 10000, EBuffStackMode::KeepDuration, carrier, {},
                                                         kSharedBuffCauser, definition, later, 8);
        ASSERT_TRUE(event) << c.endOffset;
        EXPECT_EQ(event->GetRemainingTime(later) > 0, c.left) << c.endOffset;
        // Called for its arithmetic alone, a difference from a start that may lie at the edge of
        // the range; the result has no expected value here.
        event->GetElapsedTime(later);
        std::vector<uint8_t> bytes(event->GetSerializedSize());
        EXPECT_EQ(event->Serialize(Network::Buffer_t(bytes), At(1)).remaining, 0u);
    }

    // Writes one damage entry as it is saved: the key's characters, a closing zero byte and a
    // 32-bit amount.
    auto pair = [](Wire& w, const char* key, uint32_t amount) {
        for (const char* c = key; *c; ++c)
            w.U8(uint8_t(*c));
        w.U8(0).U32(amount);
    };
    Wire queue;
    queue.U8(TickEventBuffBase::kKindCumulativeDamage).U64(0).U8(50).U64(2).U64(3);
    // Repeated keys within a tick are summed. Twice 0x7FFFFFF0 passes INT32_MAX and is held there,
    // and the 5 that follows does not move it. Below, 0x80000001 is read as -2147483647, and two
    // of them are held at INT32_MIN.
    pair(queue, "Fire", 0x7FFFFFF0);
    pair(queue, "Fire", 0x7FFFFFF0);
    pair(queue, "Fire", 5);
    queue.U64(2);
    pair(queue, "Ice", 0x80000001);
    pair(queue, "Ice", 0x80000001);
    Network::CBuffer_t span(queue.bytes);
    auto event = TickEventBuffBase::DeserializeEvent(span, 500, EBuffStackMode::KeepDuration, carrier, {},
                                                     kSharedBuffCauser, definition, kCharacterBuffStart, 8);
    ASSERT_TRUE(event);
    // A reference to the live queue, so the AddDamage further down shows through it: adding at run
    // time is held at the limit just like reading.
    const auto& ticks = static_cast<TickEventCumulativeDamageBuff&>(*event).queue;
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks.front().at("Fire"), INT32_MAX);
    EXPECT_EQ(ticks.back().at("Ice"), INT32_MIN);
    static_cast<TickEventCumulativeDamageBuff&>(*event).AddDamage({{{"Fire", 1000}}});
    EXPECT_EQ(ticks.front().at("Fire"), INT32_MAX);
}

TEST_F(BuffFixture, StackableEventRemovesItsBuffWhenTimeIsUp) {
    auto definition = MakeDefinition(10);
    auto buff = MakeBuff(definition, carrier, 120, kCharacterBuffStart);
    Entity::AddBuff(carrier, kSharedBuffCauser, buff);
    auto& event = static_cast<TickEventStackableBuff&>(*static_cast<CharacterBuffWithEvent&>(*buff).event);
    // Each run takes 50 ms off the 120: 70, then 20, with the buff still carried.
    for (uint32_t want : {70u, 20u}) {
        event.due = event.due + TIME::FromMilliseconds(50);
        event.DoTickAction();
        EXPECT_EQ(event.remaining, want);
        EXPECT_TRUE(Entity::GetBuff(carrier, kSharedBuffCauser, 10));
    }
    // The 20 ms left are less than one run, so this one finishes the event and takes the buff off
    // the carrier. The local buff keeps the event alive for the check that follows.
    event.DoTickAction();
    EXPECT_TRUE(event.IsFinished());
    EXPECT_FALSE(Entity::GetBuff(carrier, kSharedBuffCauser, 10));
}

// The buff's timed entries as the tick ability's damage is asked for them.
struct TimedDamageRecorder final : QuietCharacterHosts {
    struct Fired {
        uint16_t index;
        int run;
    };
    void FireBuffAbilityDamage(const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                               uint64_t abilityId, uint16_t index, TIME) override {
        EXPECT_EQ(abilityId, 10u);
        EXPECT_TRUE(caster && target);
        fired.push_back({index, run});
    }
    std::vector<Fired> fired;
    // Set by the test before each tick, so that every recorded entry carries the number of the run
    // that fired it.
    int run = 0;
};

// A 1000 ms buff with entries at 0, 100 and 1000 ms, counted down 50 ms a run: each entry fires
// exactly once, on the run whose part of the duration reaches its offset (0 on the first), and
// the run that ends the time removes the buff.
TEST_F(BuffFixture, EveryTimedEntryFiresOnceAsTheDurationRunsOut) {
    TimedDamageRecorder recorder;
    // Declared after the recorder and therefore destroyed before it, so the host registration does
    // not outlive the object it refers to.
    ScopedHost<CombatHost> host{recorder};
    auto definition = MakeDefinition(10);
    definition->duration = 1000;
    definition->abilityId = 10;
    // Each entry is an offset in milliseconds and a damage index.
    definition->timedDamage = {{0, 0}, {100, 1}, {1000, 2}};
    SharedPointer<Entity> caster{MakeCharacter(BUFFCAUSER_NPC, 2)};
    auto buff = MakeBuff(definition, carrier, 1000, kCharacterBuffStart, 1, caster);
    Entity::AddBuff(carrier, Entity::GetCauserKey(caster, *definition), buff);
    auto& event = static_cast<TickEventStackableBuff&>(*static_cast<CharacterBuffWithEvent&>(*buff).event);
    // The limit of 100 runs ends the loop even if the event never finishes; the check for 20 then
    // reports it.
    while (!event.IsFinished() && recorder.run < 100) {
        ++recorder.run;
        event.due = At(50 * recorder.run);
        event.DoTickAction();
    }
    EXPECT_EQ(recorder.run, 20) << "1000 ms in 50 ms runs";
    ASSERT_EQ(recorder.fired.size(), 3u);
    // Run n covers the time up to 50 × n ms: offset 0 belongs to run 1, 100 to run 2 and 1000 to
    // run 20, which must still fire its entry although it also removes the buff.
    const std::vector<std::pair<uint16_t, int>> want{{0, 1}, {1, 2}, {2, 20}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(recorder.fired[i].index, want[i].first);
        EXPECT_EQ(recorder.fired[i].run, want[i].second) << "entry " << want[i].first;
    }
    EXPECT_FALSE(Entity::GetBuff(carrier, Entity::GetCauserKey(caster, *definition), 10));
}

// A cumulative buff deals one queued tick per run and goes with its queue; one left with an empty
// queue goes at its next run.
TEST_F(BuffFixture, ACumulativeBuffGoesWhenItsQueueIsEmpty) {
    auto definition = MakeDefinition(10);
    for (const size_t ticks : {size_t(0), size_t(2)}) {
        // The plain pointers are for access only: buff owns the holder and the holder owns the
        // event. As buff lives to the end of the pass, the event can still be read after the map
        // has let go of it.
        auto* holder = new CharacterBuffWithEvent(definition, {}, false);
        SharedPointer<CharacterBuff> buff(holder);
        auto* event = new TickEventCumulativeDamageBuff(500, carrier, {}, kSharedBuffCauser, definition, kCharacterBuffStart);
        holder->event.Reset(event);
        event->AddDamage(std::list<TickEventCumulativeDamageBuff::TickDamage>(ticks, {{"Fire", 4}}));
        Entity::AddBuff(carrier, kSharedBuffCauser, buff);
        // An empty queue still needs one run to be noticed, hence at least 1. With two ticks the
        // buff is present before run 2 and gone after it.
        for (size_t run = 1; run <= std::max<size_t>(ticks, 1); ++run) {
            EXPECT_TRUE(Entity::GetBuff(carrier, kSharedBuffCauser, 10)) << ticks << " ticks, run " << run;
            event->due = At(int64_t(500 * run));
            event->DoTickAction();
        }
        EXPECT_TRUE(event->IsFinished()) << ticks << " ticks";
        EXPECT_TRUE(event->queue.empty());
        EXPECT_FALSE(Entity::GetBuff(carrier, kSharedBuffCauser, 10)) << ticks << " ticks";
    }
}

// Saved after one of its three ticks and read back 5 s later, a cumulative buff lasts its two
// queued ticks from the reading and has used none of them.
TEST_F(BuffFixture, ACumulativeBuffReadBackLaterLastsItsQueuedTicks) {
    auto definition = MakeDefinition(10);
    TickEventCumulativeDamageBuff event(500, carrier, {}, kSharedBuffCauser, definition, kCharacterBuffStart);
    event.AddDamage({{{"Fire", 3}}, {{"Fire", 3}}, {{"Fire", 3}}});
    event.due = At(500);
    // Takes the first tick off the queue although no buff on the carrier holds this event. Two
    // ticks of 500 ms remain, 1000 in all.
    event.DoTickAction();
    EXPECT_EQ(event.GetRemainingTime(At(500)), 1000u);
    EXPECT_EQ(event.GetElapsedTime(At(500)), 500u);
    std::vector<uint8_t> bytes(event.GetSerializedSize());
    ASSERT_EQ(event.Serialize(Network::Buffer_t(bytes), At(500)).remaining, 0u);
    Network::CBuffer_t span(bytes);
    const TIME later = At(5500);
    auto back = TickEventBuffBase::DeserializeEvent(span, 500, EBuffStackMode::KeepDuration, carrier, {},
                                                    kSharedBuffCauser, definition, later, 8);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetRemainingTime(later), 1000u);
    // The record keeps the queue but no start, so the count begins afresh at the reading: the 500
    // ms used before saving are not counted again.
    EXPECT_EQ(back->GetElapsedTime(later), 0u);
    EXPECT_EQ(back->GetRemainingTime(later + TIME::FromMilliseconds(400)), 600u);
    EXPECT_EQ(back->GetElapsedTime(later + TIME::FromMilliseconds(400)), 400u);
}

// Evictions run as jobs on the worker pool.
struct BuffRegistryFixture : BuffFixture {
    // A fatal failure in SetUp skips the test body, so no test here waits for jobs that have no
    // worker to run them.
    void SetUp() override { ASSERT_TRUE(JobManager::Start(1)); }
    // TearDown runs before the fixture's members are destroyed, so the pool is stopped while the
    // carrier still exists.
    void TearDown() override { JobManager::Stop(); }
};

// Polls for up to 500 × 10 ms, about 5 s, and asks once more at the end so that the last sleep
// counts too. The condition should take any lock inside itself: one held by the caller would stay
// held through the sleeps and block the job being waited for.
template <class Condition> bool WaitFor(Condition condition) {
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// The carriers of a limited buff are listed by causer key and share id. The third carrier exceeds
// the limit of 2, so the first one drops off the list and loses its buff through a job.
TEST_F(BuffRegistryFixture, MaxTargetsEvictsTheOldestCarrier) {
    auto definition = MakeDefinition(10);
    definition->maxTargets = 2;
    definition->maxTargetsShareId = "Mark";
    auto second = MakeCharacter(BUFFCAUSER_NPC, 2);
    auto third = MakeCharacter(BUFFCAUSER_NPC, 3);
    std::vector<SharedPointer<Entity>> carriers{carrier, SharedPointer<Entity>(second), SharedPointer<Entity>(third)};
    for (const auto& target : carriers) {
        // Released at the end of each pass, so the test holds one carrier's lock at a time.
        LOCK lock(target->GetMutex());
        Entity::AddBuff(target, kSharedBuffCauser, MakeBuff(definition, target, 0, kCharacterBuffStart));
    }
    // Adding it again to a carrier already listed changes nothing.
    {
        LOCK lock(third->GetMutex());
        Entity::AddBuff(carriers[2], kSharedBuffCauser, MakeBuff(definition, carriers[2], 0, kCharacterBuffStart));
    }
    // Needs no waiting: the list is already cut to 2, whether or not the job has removed the first
    // carrier's buff yet.
    EXPECT_EQ(Entity::GetBuffRegistryCount(kSharedBuffCauser, "Mark"), 2u);
    EXPECT_TRUE(WaitFor([&] {
        LOCK lock(carrier->GetMutex());
        return !Entity::GetBuff(carrier, kSharedBuffCauser, 10);
    }));
    LOCK lock(second->GetMutex());
    EXPECT_TRUE(Entity::GetBuff(carriers[1], kSharedBuffCauser, 10));
    // Given up before the third carrier is locked, so the two locks are never held together.
    lock.Unlock();
    // Removing the buff forgets its carrier.
    {
        LOCK thirdLock(third->GetMutex());
        Entity::RemoveBuff(carriers[2], kSharedBuffCauser, 10);
    }
    EXPECT_EQ(Entity::GetBuffRegistryCount(kSharedBuffCauser, "Mark"), 1u);
}

// The modifier takes 100 percent off incoming damage and pays for it from the stored 30. A hit of
// 20 is absorbed whole and leaves 10; a hit of 50 loses those 10 and 40 gets through. The store is
// then empty, and the flag makes a job remove the buff.
TEST_F(BuffRegistryFixture, AbsorbingBuffGoesWhenItsStoreIsUsedUp) {
    auto shield = MakeDefinition(10);
    shield->removeIfStoredValueIsZero = true;
    shield->modifiers = {{"DamageIn", {modifierDeferred | modifierPercent, -100}}};
    auto buff = MakeBuff(shield, carrier, 0, kCharacterBuffStart);
    buff->AddStoredValue(30, 1);
    const std::string key = "DamageIn";
    {
        // The block ends the lock before the wait below, so that the job can get at the carrier.
        LOCK lock(carrier->GetMutex());
        Entity::AddBuff(carrier, kSharedBuffCauser, buff);
        EXPECT_EQ(Entity::ModifyValueBuff(carrier, {}, key, 20, kCharacterBuffStart), 0.0);
        EXPECT_EQ(Entity::ModifyValueBuff(carrier, {}, key, 50, kCharacterBuffStart), 40.0); // the last 10 absorbed
    }
    EXPECT_TRUE(WaitFor([&] {
        LOCK lock(carrier->GetMutex());
        return !Entity::GetBuff(carrier, kSharedBuffCauser, 10);
    }));
    EXPECT_TRUE(static_cast<CharacterBuffWithEvent&>(*buff).event->IsFinished());
}

} // namespace
