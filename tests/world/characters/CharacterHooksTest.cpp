#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "net/packets/MovementPackets.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/characters/QuietHosts.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

constexpr TIME kHooksStart = TIME::FromMilliseconds(7000000);

// --- quest areas ---------------------------------------------------------------------------------

// The areas of the generated quests the tests know, by (quest id, area index).
std::map<std::pair<uint64_t, uint16_t>, QuestArea_t> gQuestAreas;

bool FindTestQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) {
    auto found = gQuestAreas.find({generatedId, index});
    if (found == gQuestAreas.end())
        return false;
    area = found->second;
    return true;
}

struct TestQuestAreas final : QuietCharacterHosts {
    bool FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) override {
        return FindTestQuestArea(generatedId, index, area);
    }
};

struct QuestAreaFixture : ::testing::Test {
    void SetUp() override { npc->terrain = terrain; }
    void TearDown() override { gQuestAreas.clear(); }
    TestQuestAreas areas;
    ScopedHost<QuestAreaHost> installAreas{areas};
    bool Inside() { return CharacterBase::IsInsideQuestAreas(SharedPointer<CharacterBase>(npc), kHooksStart); }

    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    const SpaceLocationKey here = kFlatTerrainLocation;
    SharedPointer<TestCharacter> npc = MakeCharacter(BUFFCAUSER_NPC, 3);
};

TEST_F(QuestAreaFixture, UnboundCharacterIsAlwaysInside) {
    npc->terrain.Reset();
    EXPECT_TRUE(Inside());
}

TEST_F(QuestAreaFixture, BoundCharacterWithoutTerrainIsOutside) {
    gQuestAreas[{9, 0}] = {here, {0, 0, 0}, {100, 100, 100}};
    npc->questAreas[9] = {{0, 0, 0}};
    npc->terrain.Reset();
    EXPECT_FALSE(Inside());
}

// The area: origin (10, 20, 30) half-block cells, size (4, 6, 8), margins l = 2, m = 1. The
// character's extents give it a height of 4 cells (y-extent 1.0 × 4).
TEST_F(QuestAreaFixture, AreaBoundsWithMargins) {
    gQuestAreas[{9, 0}] = {here, {10, 20, 30}, {4, 6, 8}};
    npc->questAreas[9] = {{0, 2, 1}};
    struct Case {
        VECTOR3<double> position; // world units; cells are twice these, truncated toward zero
        bool inside;
    };
    const Case cases[] = {
        {{5.0, 10.0, 15.0}, true},    // the origin
        {{4.0, 10.0, 15.0}, true},    // dx = -2 = -l
        {{3.5, 10.0, 15.0}, false},   // dx = -3
        {{7.5, 10.0, 15.0}, true},    // dx = 5 < l + SX = 6
        {{8.0, 10.0, 15.0}, false},   // dx = 6
        {{5.0, 7.5, 15.0}, true},     // dy = -5: dy + H = -1 = -m
        {{5.0, 7.0, 15.0}, false},    // dy = -6: dy + H = -2
        {{5.0, 13.0, 15.0}, true},    // dy = 6 < m + SY = 7
        {{5.0, 13.5, 15.0}, false},   // dy = 7
        {{5.0, 10.0, 14.0}, true},    // dz = -2
        {{5.0, 10.0, 19.5}, true},    // dz = 9 < l + SZ = 10
        {{5.0, 10.0, 20.0}, false},   // dz = 10
        {{4.24, 10.0, 15.0}, true},   // 8.48 cells truncate to 8: dx = -2
    };
    for (const Case& c : cases) {
        npc->position = c.position;
        EXPECT_EQ(Inside(), c.inside) << c.position.x << ", " << c.position.y << ", " << c.position.z;
    }
}

TEST_F(QuestAreaFixture, CellsTruncateTowardZeroNotDown) {
    // Origin -1: a character at x = -0.4 (cell -0.8 → 0) lies 1 cell right of it.
    gQuestAreas[{9, 0}] = {here, {-1, 0, 0}, {1, 100, 100}};
    npc->questAreas[9] = {{0, 0, 0}};
    npc->position = {-0.4, 1.0, 1.0};
    EXPECT_FALSE(Inside()); // dx = 1, not below SX = 1
    npc->position = {-0.6, 1.0, 1.0};
    EXPECT_TRUE(Inside()); // cell -1.2 → -1: dx = 0
}

TEST_F(QuestAreaFixture, OnlyKnownAreasOfThisTerrainCount) {
    npc->position = {5.0, 10.0, 15.0};
    gQuestAreas[{9, 0}] = {{{1, 2, 3}, 5}, {10, 20, 30}, {4, 6, 8}}; // another space object
    gQuestAreas[{11, 1}] = {here, {10, 20, 30}, {4, 6, 8}};
    npc->questAreas[7] = {{0, 0, 0}};          // an unknown quest
    npc->questAreas[9] = {{0, 0, 0}, {3, 0, 0}}; // another terrain; an index beyond its list
    EXPECT_FALSE(Inside());
    npc->questAreas[11] = {{1, 0, 0}};
    EXPECT_TRUE(Inside());
}

// --- buff damage ---------------------------------------------------------------------------------

using DealtDamage = std::tuple<uint64_t, uint64_t, double, uint64_t, std::string, uint64_t>;
std::vector<DealtDamage> gDealt;
// (ability id, damage index, due ms since kHooksStart) of every timed entry fired.
std::vector<std::tuple<uint64_t, uint16_t, int64_t>> gFired;

void RecordBuffDamage(const BuffDamage_t& d) {
    gDealt.emplace_back(d.target->GetID(), d.causer ? d.causer->GetID() : ~uint64_t(0), d.amount, d.flags,
                        std::string(d.damageType), d.buff->id);
}

void RecordFiredEntry(const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                      uint64_t abilityId, uint16_t damageIndex, TIME due);

// Buff damage is recorded; timed damage entries are recorded once a test arms them.
struct RecordingCombat final : QuietCharacterHosts {
    bool ApplyBuffDamage(const BuffDamage_t& damage) override {
        RecordBuffDamage(damage);
        return true;
    }
    void FireBuffAbilityDamage(const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                               uint64_t abilityId, uint16_t damageIndex, TIME due) override {
        if (recordFired)
            RecordFiredEntry(caster, target, abilityId, damageIndex, due);
    }
    bool recordFired = false;
};

struct BuffDamageFixture : ::testing::Test {
    void SetUp() override {
        npc->terrain = terrain;
        player->terrain = terrain;
        definition->distinctCausers = true;
    }
    void TearDown() override {
        gDealt.clear();
        gFired.clear();
    }
    RecordingCombat combat;
    ScopedHost<CombatHost> installCombat{combat};
    // A damage-over-time buff of `definition` from `caster` on the NPC with the given ticks.
    SharedPointer<TickEventCumulativeDamageBuff> AddDamageBuff(const SharedPointer<Entity>& caster,
                                                              std::list<TickEventCumulativeDamageBuff::TickDamage> ticks) {
        BuffCauserKey_t key = Entity::GetCauserKey(caster, *definition);
        SharedPointer<TickEventCumulativeDamageBuff> event(
            new TickEventCumulativeDamageBuff(500, carrier, caster, key, definition, kHooksStart));
        event->AddDamage(ticks);
        auto* buff = new CharacterBuffWithEvent(definition, caster, false);
        SharedPointer<CharacterBuff> shared(buff);
        buff->event = event;
        Entity::AddBuff(carrier, key, shared);
        return event;
    }

    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    SharedPointer<TestCharacter> npc = MakeCharacter(BUFFCAUSER_NPC, 3);
    SharedPointer<TestCharacter> player = MakeCharacter(BUFFCAUSER_PLAYER, 7);
    SharedPointer<Entity> carrier{npc};
    SharedPointer<Buff> definition = MakeDefinition(40);
};

TEST_F(BuffDamageFixture, TickDealsOneQueueElementPerRunInKeyOrderThenRemovesTheBuff) {
    auto event = AddDamageBuff(SharedPointer<Entity>(player), {{{"Fire", 10}, {"Cold", 3}}, {{"Fire", 5}}});
    event->DoTickAction();
    EXPECT_EQ(gDealt, (std::vector<DealtDamage>{{3, 7, 3.0, 0x100, "Cold", 40}, {3, 7, 10.0, 0x100, "Fire", 40}}));
    EXPECT_TRUE(Entity::HasBuff(carrier, definition));
    gDealt.clear();
    event->DoTickAction();
    EXPECT_EQ(gDealt, (std::vector<DealtDamage>{{3, 7, 5.0, 0x100, "Fire", 40}}));
    EXPECT_FALSE(Entity::HasBuff(carrier, definition));
    EXPECT_TRUE(event->IsFinished());
    gDealt.clear();
    event->DoTickAction();
    EXPECT_TRUE(gDealt.empty());
}

TEST_F(BuffDamageFixture, RemovedBuffOrForeignCasterDealsNothing) {
    auto event = AddDamageBuff(SharedPointer<Entity>(player), {{{"Fire", 10}}, {{"Fire", 5}}});
    Entity::RemoveBuff(carrier, {BUFFCAUSER_PLAYER, 7}, 40);
    event->DoTickAction();
    EXPECT_TRUE(gDealt.empty());

    // A caster that is no character (a space object) makes the tick deal nothing, but the
    // queue still runs down.
    SharedPointer<Entity> station(new TestSpaceObject(8));
    auto foreign = AddDamageBuff(station, {{{"Fire", 10}}});
    foreign->DoTickAction();
    EXPECT_TRUE(gDealt.empty());
    EXPECT_FALSE(Entity::HasBuff(carrier, definition));
}

TEST_F(BuffDamageFixture, ApplyBuffDamageAdmission) {
    SharedPointer<CharacterBase> target(npc), causer(player);
    Entity::AddBuffFromCaster(carrier, SharedPointer<Entity>(player),
                              MakeBuff(definition, carrier, 0, kHooksStart, 1, SharedPointer<Entity>(player)));
    // Whether the buff is still carried is the damage core's test (under the lock of everyone
    // involved); here only the target itself is admitted.
    EXPECT_TRUE(CharacterBase::ApplyBuffDamage(target, {}, 4.0, ~uint64_t(0), "Fire", definition, false));
    EXPECT_TRUE(CharacterBase::ApplyBuffDamage(target, causer, 6.0, 0x100, "Fire", definition, true));
    EXPECT_EQ(gDealt, (std::vector<DealtDamage>{{3, ~uint64_t(0), 4.0, ~uint64_t(0), "Fire", 40},
                                                {3, 7, 6.0, 0x100, "Fire", 40}}));
    gDealt.clear();
    npc->dead = true;
    EXPECT_FALSE(CharacterBase::ApplyBuffDamage(target, causer, 6.0, 0x100, "Fire", definition, true));
    npc->dead = false;
    npc->terrain.Reset();
    EXPECT_FALSE(CharacterBase::ApplyBuffDamage(target, causer, 6.0, 0x100, "Fire", definition, true));
    EXPECT_FALSE(CharacterBase::ApplyBuffDamage({}, causer, 6.0, 0x100, "Fire", definition, true));
    EXPECT_TRUE(gDealt.empty());
}

void RecordFiredEntry(const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                      uint64_t abilityId, uint16_t damageIndex, TIME due) {
    EXPECT_EQ(caster->GetID(), 7u);
    EXPECT_EQ(target->GetID(), 3u);
    gFired.emplace_back(abilityId, damageIndex, (due - kHooksStart).ticks / 10000);
}

TEST_F(BuffDamageFixture, TimedEntriesFireOnceWhenTheDurationPassesThem) {
    combat.recordFired = true;
    definition->duration = 200;
    definition->durationPlayer = 100; // not used: the NPC carrier is not attackable
    definition->abilityId = 55;
    definition->timedDamage = {{0, 1}, {100, 2}, {101, 3}, {200, 4}, {250, 5}};
    SharedPointer<Entity> caster(player);
    SharedPointer<TickEventStackableBuff> event(new TickEventStackableBuff(
        carrier, caster, Entity::GetCauserKey(caster, *definition), definition, 200, EBuffStackMode::KeepDuration,
        kHooksStart));
    auto* buff = new CharacterBuffWithEvent(definition, caster, false);
    SharedPointer<CharacterBuff> shared(buff);
    buff->event = event;
    Entity::AddBuffFromCaster(carrier, caster, shared);
    std::vector<std::vector<uint16_t>> perRun;
    for (int run = 1; run <= 5; ++run) {
        event->due = kHooksStart + TIME::FromMilliseconds(50 * run);
        event->DoTickAction();
        std::vector<uint16_t> fired;
        for (const auto& [ability, index, dueMs] : gFired) {
            EXPECT_EQ(ability, 55u);
            EXPECT_EQ(dueMs, 50 * run);
            fired.push_back(index);
        }
        perRun.push_back(fired);
        gFired.clear();
    }
    // Runs cover (0, 50] with offset 0, (50, 100], (100, 150], (150, 200]; the fifth finds the
    // buff finished. An offset beyond the duration never fires.
    EXPECT_EQ(perRun, (std::vector<std::vector<uint16_t>>{{1}, {2}, {3}, {4}, {}}));
    EXPECT_FALSE(Entity::HasBuff(carrier, definition));
}

// --- player hooks --------------------------------------------------------------------------------

TEST(PlayerHooks, AchievementEventsReachPlayersOnly) {
    auto player = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    auto npc = MakeCharacter(BUFFCAUSER_NPC, 2);
    Character_t::RaiseAchievementEvent(*player, "HitByAbility:Fireball");
    Character_t::RaiseDefeatNpcAchievementEvent(*player, 18446744073709551615u);
    Character_t::RaiseAchievementEvent(*npc, "HitByAbility:Fireball");
    Character_t::RaiseDefeatNpcAchievementEvent(*npc, 12);
    EXPECT_EQ(player->achievementEvents,
              (std::vector<std::string>{"HitByAbility:Fireball", "DefeatNPC:18446744073709551615"}));
    EXPECT_TRUE(npc->achievementEvents.empty());
    EXPECT_EQ(npc->GetHasteFactor(), 1.0);
}

TEST(PlayerHooks, HasteFactorFromTheHasteStat) {
    // Rating 0 gives the stat's base: the factor is 1 - base.
    EXPECT_DOUBLE_EQ(HasteFactorForRating(0.0, 0.5, 20, 0), 1.0);
    EXPECT_DOUBLE_EQ(HasteFactorForRating(0.1, 0.5, 20, 0), 0.9);
    // Level 1: d = trunc(1.015^24 × 100) = 142; rating 142 gives x = 1.2^-9.
    EXPECT_DOUBLE_EQ(HasteFactorForRating(0.0, 0.5, 1, 142), 1.0 - (1.0 - std::pow(1.2, -9.0)) * 0.5);
}

// --- position packets ----------------------------------------------------------------------------

TEST(PositionPacket, MoveDirectionOrFacingAngle) {
    struct Case {
        VECTOR3<float> direction;
        uint16_t flags;
        VECTOR3<float> sentDirection;
        uint16_t sentFlags;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, 0x0003, {1.5f, 0.0f, 0.0f}, 0x0403},      // standing: the facing angle
        {{-0.0f, 0.0f, -0.0f}, 0x0000, {1.5f, 0.0f, 0.0f}, 0x0400},    // negative zero is zero
        {{0.0f, 0.0f, 1e-9f}, 0x0003, {0.0f, 0.0f, 1e-9f}, 0x0003},    // any movement: unchanged
        {{0.5f, -1.0f, 0.0f}, 0x0400, {0.5f, -1.0f, 0.0f}, 0x0400},
    };
    NetworkPacketCharacterPositionEx packet({}, {0, 0, 0}, 1, ~uint64_t(0), 1);
    for (const Case& c : cases) {
        packet.element.direction = {9.0f, 9.0f, 9.0f};
        CharacterBase::SetMoveDirection(packet, c.direction, 1.5f, c.flags);
        EXPECT_EQ(packet.element.direction, c.sentDirection);
        EXPECT_EQ(packet.element.movementFlags, c.sentFlags);
    }
}

} // namespace
