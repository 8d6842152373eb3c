/*
 * Drives the Damage, DamageOnce and Wind kinds through the callbacks of their loaded type, with a
 * recording host in place of the damage rules. An effect is read from an XML snippet, placed with
 * a start of 5000 ms and stepped in two ways: characterHandler for a character present during a
 * window, and tick for the passing of time. The handler calls come before the tick that settles an
 * entry, since the tick works out split shares and conditionals from what those calls left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "game/instances/TerrainEffectKinds.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "items/Item.h"
#include "rules/AbilityDamage.h"
#include "rules/Buff.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/characters/TerrainEffectDamage.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr int64_t kMs = 10000;
// Start of the placed effects on the absolute clock. It is not 0, so code that took absolute time
// for age would see 5150 ms where a test means 150.
constexpr int64_t kStartMs = 5000;

// Records what the kinds deal. A target in `refused` does not qualify; otherwise the qualifying
// callback decides, as the damage rules would ask it.
struct RecordingDamage final : TerrainEffectDamageHost {
    struct Dealt_t {
        const CharacterBase* target;
        double amount;
        // Place of the entry in the effect's damage table, counted from 0 after Times lists are
        // spread out.
        uint16_t index;
    };
    std::vector<Dealt_t> dealt;
    std::vector<uint64_t> conditionals; // part numbers, in firing order
    std::set<const CharacterBase*> refused;
    bool ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target, const TerrainEffectDamageAmount_t& d,
                                        const Qualifies_t& qualifies) override {
        // `refused` is looked at first, so the kind's callback is not asked about such a target.
        // An empty callback counts as qualifying.
        if (refused.contains(target.get()) || (qualifies && !qualifies(target)))
            return false;
        dealt.push_back({target.get(), d.amount, d.index});
        return true;
    }
    void ApplyTerrainEffectDamage(uint64_t, uint64_t, const VECTOR3<double>&, const VECTOR3<double>&,
                                  const SharedPointer<CharacterBase>&, const AbilityDamage& part, TIME) override {
        conditionals.push_back(part.index);
    }
};

class TerrainEffectKinds_f : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Buff::Initialize(std::string(TESSAROTH_SOURCE_DIR) + "/data/")); }

    // Loads one element through the real loader and places it at the origin with the size and
    // direction of its type. `placed` keeps the ids of one test apart: 700, then 701.
    SharedPointer<TerrainEffect> Place(const std::string& element) {
        auto types = TerrainEffectTypeLoader::ReadText("<terrainEffects>" + element + "</terrainEffects>");
        EXPECT_EQ(types.size(), 1u) << element;
        SharedPointer<const TerrainEffectType> type(types.at(0));
        return SharedPointer<TerrainEffect>(new TerrainEffect(700 + placed++, type, {0, 0, 0}, type->size,
                                                              type->direction, {}, {}, TIME(kStartMs * kMs),
                                                              TerrainRecords::kOpenWorld, {}, {}));
    }
    SharedPointer<CharacterBase> Character(uint64_t id) {
        return SharedPointer<CharacterBase>(new TestCharacter(BUFFCAUSER_NPC, id));
    }
    // One run of the type's handler for `character` over [previousMs, currentMs) after the start.
    static void Handle(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character,
                       int64_t previousMs, int64_t currentMs) {
        // The handler expects the character's mutex to be held and gets the LOCK itself. Both
        // times are offsets from the effect's start, so kStartMs is not added here.
        LOCK held(character->GetMutex());
        effect.type->characterHandler(effect, terrain, character, TIME(previousMs * kMs), TIME(currentMs * kMs), held);
    }
    static void Tick(TerrainEffect& effect, int64_t afterStartMs) {
        // Unlike the handler, tick takes absolute time: an argument of 150 is passed on as 5150
        // ms.
        effect.type->tick(effect, TIME((kStartMs + afterStartMs) * kMs));
    }
    std::vector<double> AmountsTo(const CharacterBase* target) const {
        std::vector<double> out;
        for (const auto& d : damage.dealt)
            if (d.target == target)
                out.push_back(d.amount);
        return out;
    }

    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(false);
    Terrain& terrain = *terrainHandle;
    RecordingDamage damage;
    // Declared after `damage` and so destroyed before it; the host is never left installed without
    // its recorder.
    ScopedHost<TerrainEffectDamageHost> installed{damage};
    uint64_t placed = 0;
};

TEST_F(TerrainEffectKinds_f, DamageDealsTheEntriesOfEachWindowInTimeAndReadingOrder) {
    // Spread out, the table holds amount 1 at 0, 500 and 1000 ms (entries 0 to 2), amount 2 at 500
    // (entry 3) and amount 3 at 500 (entry 4). The window [400, 900) catches entries 1, 3 and 4.
    auto effect = Place(R"(<effect ID="1" Type="Damage"><damage Amount="1" Times="0,500,1000"/>
        <damage Amount="2" Time="500"/><damage Amount="3" Times="500"/></effect>)");
    auto a = Character(1);
    Handle(*effect, terrain, a, 400, 900);
    EXPECT_EQ(AmountsTo(a.get()), (std::vector<double>{1, 2, 3})) << "the 500-ms entries only, in reading order";
    ASSERT_EQ(damage.dealt.size(), 3u);
    EXPECT_EQ(damage.dealt[1].index, 3u) << "entries count in reading order";
    Handle(*effect, terrain, a, 900, 1000);
    EXPECT_EQ(damage.dealt.size(), 3u) << "the window excludes its end";
    Handle(*effect, terrain, a, 1000, 900);
    // [-50, 100) contains the entry at 0 ms, yet nothing is dealt, because the window begins
    // before the effect does.
    Handle(*effect, terrain, a, -50, 100);
    EXPECT_EQ(damage.dealt.size(), 3u) << "a backward window or one before the start deals nothing";
    // The entry at 1000 ms was left out while 1000 was the end of a window and is dealt now that
    // it is the beginning. Adjoining windows thus deal an entry once.
    Handle(*effect, terrain, a, 1000, 1001);
    EXPECT_EQ(AmountsTo(a.get()).back(), 1);
}

TEST_F(TerrainEffectKinds_f, SplitEntriesShareAmongThosePresentAndConditionalsFollowTheHits) {
    // Entries: 0 split 90 with a NoTargetHit (part 3) and an AnyTargetHit (part 4) conditional;
    // 1000 plain 5 with the same pair (parts 5, 6); 2000 plain 5 with the pair (parts 7, 8).
    const std::string conditionals = R"(<conditionalDamage Condition="NoTargetHit" Type="Single" Amount="1"/>
        <conditionalDamage Condition="AnyTargetHit" Type="Single" Amount="1"/>)";
    auto effect = Place(R"(<effect ID="2" Type="Damage"><damage Amount="90" SplitDamage="1">)" + conditionals +
                        R"(</damage><damage Amount="5" Times="1000,2000">)" + conditionals + "</damage></effect>");
    auto a = Character(1), b = Character(2), c = Character(3);
    damage.refused.insert(c.get()); // present, but the rules would not damage it
    for (const auto& who : {a, b, c})
        Handle(*effect, terrain, who, 0, 50);
    EXPECT_TRUE(damage.dealt.empty()) << "a split entry waits for the tick";
    Tick(*effect, 150);
    EXPECT_TRUE(damage.dealt.empty()) << "entries are settled 200 ms after their time";
    // 250 is past 0 + 200, so the entry is settled. The refused c does not count towards the
    // shares: 90 / 2 = 45, where three sharers would get 30.
    Tick(*effect, 250);
    EXPECT_EQ(AmountsTo(a.get()), (std::vector<double>{45}));
    EXPECT_EQ(AmountsTo(b.get()), (std::vector<double>{45}));
    EXPECT_EQ(damage.conditionals, (std::vector<uint64_t>{4})) << "somebody was hit";

    Handle(*effect, terrain, a, 950, 1050); // the 1000-ms entry hits a
    // 1250 is past 1000 + 200, and a was hit, so AnyTargetHit part 6 fires. At 2250 the entry of
    // 2000 ms has no hit, and NoTargetHit part 7 fires.
    Tick(*effect, 1250);
    Tick(*effect, 2250); // nobody stood in it at 2000
    EXPECT_EQ(damage.conditionals, (std::vector<uint64_t>{4, 6, 7}));

    // Nobody present at a split entry: its NoTargetHit conditional.
    auto empty = Place(R"(<effect ID="3" Type="Damage"><damage Amount="90" SplitDamage="1">)" + conditionals +
                       "</damage></effect>");
    damage.conditionals.clear();
    Tick(*empty, 300);
    EXPECT_EQ(damage.conditionals, (std::vector<uint64_t>{1}));
}

TEST_F(TerrainEffectKinds_f, DamageOnceGoesToTheFirstCharacterAndEndsAfterItsLastEntry) {
    auto effect = Place(R"(<effect ID="4" Type="DamageOnce"><damage Amount="7" Times="0,300">
        <conditionalDamage Condition="AnyTargetHit" Type="Single" Amount="1"/></damage></effect>)");
    auto a = Character(1), b = Character(2);
    // Neither 0 nor 300 lies in [400, 450), yet both are dealt: unlike Damage, this kind catches
    // up on entries that passed before the first character came.
    Handle(*effect, terrain, a, 400, 450);
    Handle(*effect, terrain, b, 400, 450);
    EXPECT_EQ(AmountsTo(a.get()), (std::vector<double>{7, 7})) << "every entry reached so far";
    EXPECT_TRUE(AmountsTo(b.get()).empty()) << "the second character is refused";
    EXPECT_TRUE(effect->IsFinished());
    // One AnyTargetHit for each of the two entries, fired by the handler without a tick.
    EXPECT_EQ(damage.conditionals.size(), 2u);
    damage.conditionals.clear();
    Tick(*effect, 1000);
    EXPECT_TRUE(damage.conditionals.empty()) << "a claimed effect's tick does nothing";

    // Nobody enters: each entry's NoTargetHit 200 ms after its time, then the end.
    auto lonely = Place(R"(<effect ID="5" Type="DamageOnce"><damage Times="0,300">
        <conditionalDamage Type="Single" Amount="1"/></damage></effect>)");
    // Entry 0 is settled from 200 ms on and entry 1 from 500, so 250 fires part 2 alone. The
    // conditional names no Condition; NoTargetHit is the default.
    Tick(*lonely, 250);
    EXPECT_EQ(damage.conditionals, (std::vector<uint64_t>{2})) << "parts are numbered after the two entries";
    EXPECT_FALSE(lonely->IsFinished());
    Tick(*lonely, 600);
    EXPECT_EQ(damage.conditionals, (std::vector<uint64_t>{2, 3}));
    EXPECT_TRUE(lonely->IsFinished());
}

TEST_F(TerrainEffectKinds_f, WindPushesAGliderAndNotAWalker) {
    auto wind = Place(R"(<effect ID="6" Type="Wind"><direction>1,5,0</direction></effect>)");
    SharedPointer<Player_t> glider = PlayerInWorld(9101, {});
    SharedPointer<Player_t> walker = PlayerInWorld(9102, {});
    {
        // This scope closes before the loop below, which takes the same mutex again.
        LOCK held(PlayerMutex(*glider));
        MovementOf(*glider).itemsInUse.push_back({SharedPointer<const Item>(new ItemHangGlider), {}, {}, 0});
    }
    for (const SharedPointer<Player_t>& p : {glider, walker}) {
        LOCK held(PlayerMutex(*p));
        wind->type->characterHandler(*wind, terrain, PlayerAsCharacter(p), TIME(0), TIME(kMs), held);
        EXPECT_TRUE(held.IsHeld()) << "the caller's lock is left as it was";
    }
    {
        LOCK g(PlayerMutex(*glider));
        // The type's direction arrives as it was written, without being normalised.
        EXPECT_EQ(MovementOf(*glider).glideTarget, (VECTOR3<double>{1, 5, 0}));
        EXPECT_EQ(MovementOf(*glider).glideValue, 10.0);
    }
    {
        LOCK w(PlayerMutex(*walker));
        // The walker's glideValue is still NaN. It needs isnan, since NaN compares unequal even to
        // itself.
        EXPECT_TRUE(std::isnan(MovementOf(*walker).glideValue));
    }
    // An NPC is never pushed (and does not crash the handler).
    auto npc = Character(3);
    // Nothing is compared afterwards: the handler has to accept a character that is not a player
    // and return.
    Handle(*wind, terrain, npc, 0, 1);
}

} // namespace
