/*
 * Tests the buff loader by feeding small XML definitions to RulesData_f and then reading back what
 * the static lookups of Buff return by id, by name or by trigger event. The first tests cover
 * attributes, skipped definitions, child elements and the two ways damage is spread over ticks.
 * RecordedEvent then stands in for a running buff, so that the calls a definition makes on its
 * instance can be compared as plain text and numbers. The lookups are global, so a test keeps its
 * RulesData_f alive while it asks for buffs. Log output is checked through a LogWatch created
 * before the load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/rules/RulesTestSupport.h"

namespace {

// Returns the definition with id 1, so the element passed in has to use that id. A failed load is
// recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that returns a value;
// the caller has to test the pointer before using it.
SharedPointer<const Buff> LoadOne(RulesData_f& data, const std::string& element) {
    EXPECT_TRUE(data.LoadBuffs(element));
    return Buff::GetBuff(1);
}

TEST(BuffLoader, AttributesAndTheirDerivedFlags) {
    struct Case {
        const char* what;
        const char* element;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*check)(const Buff&);
    };
    const Case cases[] = {
        {"defaults of a default buff", R"(<buff ID="1" Name="A" Type="Default"/>)",
         [](const Buff& b) {
             // Apart from the flags, three defaults matter elsewhere: one stack at most, no upper
             // limit on the stored value, and a new stack that resets the duration. The cast
             // proves that Type chose the class.
             return b.duration == 0 && b.durationPlayer == 0 && b.maxStacks == 1 && b.distinctCausers &&
                    b.allowImmunity && b.persistsOnLogout && b.persistsOnServerTransfer && b.removeOnQuestAbort &&
                    !b.persistsThroughDeath && std::isinf(b.maxStoredValue) &&
                    b.onAddStack == EBuffStackMode::ResetDuration && !b.stacksDecrease &&
                    dynamic_cast<const DefaultBuff*>(&b) != nullptr;
         }},
        {"player duration falls back to the duration", R"(<buff ID="1" Name="A" Type="Default" Duration="5000"/>)",
         [](const Buff& b) { return b.duration == 5000 && b.durationPlayer == 5000; }},
        {"combat limit wins over death and logout",
         R"(<buff ID="1" Name="A" Type="Default" LimitToCombat="1" PersistsThroughDeath="1" PersistsOnLogout="1"/>)",
         [](const Buff& b) {
             // LimitToCombat also turns on limitToDungeon and overrides the two persistence
             // attributes that the element sets to 1. Both save modes end up 0.
             return b.limitToCombat && b.limitToDungeon && !b.persistsThroughDeath && !b.persistsOnLogout &&
                    !b.persistsOnServerTransfer && b.databaseSaveMode == 0 && b.handOverSaveMode == 0;
         }},
        {"a target cap is never saved", R"(<buff ID="1" Name="A" Type="Default" MaxTargets="3" PersistsOnLogout="y"/>)",
         [](const Buff& b) { return b.maxTargets == 3 && !b.persistsOnLogout && !b.persistsOnServerTransfer; }},
        {"hexadecimal id and the later of a repeated attribute",
         R"(<buff ID="1" Name="A" Type="Default" Duration="10" Duration="0x20"/>)",
         [](const Buff& b) { return b.duration == 32; }},
        {"stackable reads its own attributes",
         R"(<buff ID="1" Name="A" Type="Stackable" MaxStacks="4" OnAddStack="IncreaseDuration"/>)",
         [](const Buff& b) {
             // The element has no StacksDecrease, so the flag comes from the IncreaseDuration
             // mode. The next case shows the reverse: with KeepDuration an explicit
             // StacksDecrease="1" is dropped.
             return b.maxStacks == 4 && b.onAddStack == EBuffStackMode::IncreaseDuration && b.stacksDecrease;
         }},
        {"stacks decrease only with increasing duration",
         R"(<buff ID="1" Name="A" Type="Stackable" MaxStacks="4" OnAddStack="KeepDuration" StacksDecrease="1"/>)",
         [](const Buff& b) { return b.onAddStack == EBuffStackMode::KeepDuration && !b.stacksDecrease; }},
        {"cumulative damage ignores what the file says of stacks and death",
         R"(<buff ID="1" Name="A" Type="CumulativeDamage" TimeBetweenTicks="500" PersistsThroughDeath="1"
                 TimePassesWhenOffline="1" PersistsOnLogout="0" AllowImmunity="1"/>)",
         [](const Buff& b) {
             // For this kind the class decides: PersistsOnLogout="0" still reads back as true,
             // PersistsThroughDeath="1" as false, and AllowImmunity="1" does not make the buff
             // subject to immunity.
             return b.tickIntervalMs == 500 && b.maxStacks == 1 && !b.persistsThroughDeath && b.persistsOnLogout &&
                    !b.timePassesWhenOffline && !b.IsSubjectToImmunity();
         }},
    };
    for (const Case& c : cases) {
        // Each case needs its own data, because all elements use id 1 and name A, and the first
        // definition of an id wins.
        RulesData_f data;
        SharedPointer<const Buff> buff = LoadOne(data, c.element);
        ASSERT_TRUE(buff) << c.what;
        EXPECT_TRUE(c.check(*buff)) << c.what;
    }
}

TEST(BuffLoader, DefinitionsWithoutKindIdOrNameAreSkipped) {
    RulesData_f data;
    // A refused definition does not fail the load, which still returns true. Refused here are the
    // type StackableDamage, a missing type, a stack limit of 0, cumulative damage without a tick
    // interval, id 0 and a missing name.
    ASSERT_TRUE(data.LoadBuffs(R"(
        <buff ID="1" Name="A" Type="StackableDamage"/>
        <buff ID="2" Name="B"/>
        <buff ID="3" Name="C" Type="Stackable" MaxStacks="0"/>
        <buff ID="4" Name="D" Type="CumulativeDamage"/>
        <buff ID="0" Name="E" Type="Default"/>
        <buff ID="6" Type="Default"/>
        <buff ID="7" Name="G" Type="Default"/>
        <buff ID="7" Name="H" Type="Default" Duration="9"/>
        <buff ID="8" Name="G" Type="Default"/>)"));
    for (uint64_t id : {1, 2, 3, 4, 6})
        EXPECT_FALSE(Buff::GetBuff(id)) << id;
    // The element with id 0 is not reachable by its name either, so a refused definition enters
    // neither index.
    EXPECT_FALSE(Buff::GetBuffByName("E"));
    // The first definition of an id and of a name wins; the later one is reached by the other key.
    EXPECT_EQ(Buff::GetBuff(7)->name, "G");
    EXPECT_EQ(Buff::GetBuffByName("H")->duration, 9u);
    EXPECT_EQ(Buff::GetBuffByName("G")->id, 7u);
    EXPECT_EQ(Buff::GetBuff(8)->name, "G");
    EXPECT_EQ(Buff::GetBuffIdByName("G"), 7u);
    // An unknown name gives 0. That cannot be mistaken for a real buff, because a definition with
    // id 0 is refused.
    EXPECT_EQ(Buff::GetBuffIdByName("nobody"), 0u);
    EXPECT_FALSE(Buff::GetBuff(0));
}

TEST(BuffLoader, ChildElements) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(R"(
        <buff ID="2" Name="Mark" Type="Default" ConflictID="stance"/>
        <buff ID="1" Name="Guard" Type="Stackable" MaxStacks="3" ConflictID="stance">
          <modifier Name="Stun" Value="1"/>
          <modifier Name="Stun" Value="7"/>
          <modifier Name="Armor" Value="12.5" IsPercent="1" IsStackable="t" LimitToStoredValue="y" LimitToCauser="1"/>
          <modifier Value="3"/>
          <removeTrigger Name="Character.Hit" TriggerMask="ff" Probability="1.5"/>
          <removeTrigger Name="Character.Hit" Stacks="1"/>
          <trigger Name="Character.Healed" Stacks="2" TriggerMask="0x10">
            <requiresBuff ID="2" Stacks="3" RemoveStacks="All"/>
            <requiresBuff ID="2" BuffAbilityID="FromTrigger"/>
            <requiresBuff ID="0"/>
          </trigger>
          <trigger Name="Character.Healed" Stacks="5"/>
          <trigger Name="Character.Hit" Stacks="0"/>
          <damageOnHit Amount="{Input:GetDamage()} * 0.5" Probability="1.5" Target="Attacker" Type="Fire"/>
          <damageOnHeal MinAmount="2" Probability="-2"/>
          <damageOnHit MinAmount="1" MaxAmount="{Other}"/>
          <damageOnHeal MinAmount="1" MaxAmount="3" Probability="-2"/>
          <ai><keepDistanceFromAllies Amount="4"/><stayNearAllies Distance="6"/><moveToNpc ID="9"/>
              <keepDistanceToNpc ID="5" Amount="3"/><keepDistanceToNpc ID="5" Amount="8"/>
              <keepDistanceToNpc ID="6" Amount="-1"/><doNotAttack/></ai>
        </buff>)"));
    SharedPointer<const Buff> guard = Buff::GetBuff(1);
    ASSERT_TRUE(guard);
    // Four modifier elements leave two entries: the second Stun loses to the first, whose amount 1
    // stays instead of 7, and the one without a name is dropped.
    EXPECT_EQ(guard->modifiers.size(), 2u);
    EXPECT_EQ(guard->modifiers.at("Stun").amount, 1.0f);
    // The four yes/no attributes, written as 1, t, y and 1, are combined into this single value.
    EXPECT_EQ(guard->modifiers.at("Armor").operation, 0x71);
    EXPECT_EQ(guard->modifiers.at("Armor").amount, 12.5f);
    ASSERT_EQ(guard->removalTriggers.size(), 1u);
    const BuffRemovalTrigger_t& removal = guard->removalTriggers.at("Character.Hit");
    // The mask is read as hexadecimal with or without a prefix: "ff" gives 255 here, and "0x10"
    // gives 16 for the trigger below.
    EXPECT_EQ(removal.mask, 0xFFu);
    EXPECT_EQ(removal.probability, 1.5); // not clamped
    // The first trigger has no Stacks and so gets the largest 64-bit value. The second one for the
    // same event, with Stacks="1", is ignored and does not change it.
    EXPECT_EQ(removal.stacks, ~uint64_t(0));

    // Triggers are found by event name and not through the buff, so each entry points back to its
    // definition. Of the two Character.Healed triggers the first is kept, with 2 stacks and not 5.
    // The Character.Hit trigger with Stacks="0" is not registered, so that list stays empty.
    const auto& triggers = Buff::GetTriggers("Character.Healed");
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].stacks, 2u);
    EXPECT_EQ(triggers[0].mask, 0x10u);
    EXPECT_EQ(triggers[0].definition, guard);
    // The requirement with id 0 is dropped, but two requirements may name the same buff, here 2,
    // and both are kept.
    ASSERT_EQ(triggers[0].requirements.size(), 2u);
    // "All" is stored as the largest 32-bit value.
    EXPECT_EQ(triggers[0].requirements[0].consumeStacks, 0xFFFFFFFFu);
    EXPECT_EQ(triggers[0].requirements[0].minStacks, 3u);
    // BuffAbilityID="FromTrigger" sets two flags: the source is checked, and it is taken from the
    // trigger.
    EXPECT_TRUE(triggers[0].requirements[1].checkSource && triggers[0].requirements[1].fromTrigger);
    EXPECT_TRUE(Buff::GetTriggers("Character.Hit").empty());

    // Hits and heals share one list in file order, told apart by onHeal. Two of the four elements
    // are dropped: the one with only MinAmount, and the one whose MaxAmount names the unknown
    // input {Other}.
    ASSERT_EQ(guard->damageOnHit.size(), 2u);
    // Unlike the removal trigger above, the probability is clamped to the range 0 to 1: 1.5
    // becomes 1, and -2 on the heal entry becomes 0.
    EXPECT_EQ(guard->damageOnHit[0].probability, 1.0);
    EXPECT_EQ(guard->damageOnHit[0].targetAttacker, 1u);
    EXPECT_EQ(guard->damageOnHit[0].damageType, "Fire");
    Buff::Context_t context;
    // The formula reads its input from the context: 40 * 0.5 = 20. Evaluating it also sets
    // inputUsed, which shows that the result depended on the incoming damage.
    context.inputDamage = 40.0;
    EXPECT_EQ(guard->damageOnHit[0].maxAmount->Evaluate(&context), 20.0);
    EXPECT_EQ(context.inputUsed, 1);
    EXPECT_EQ(guard->damageOnHit[1].probability, 0.0);
    EXPECT_EQ(guard->damageOnHit[1].onHeal, 1);
    EXPECT_FALSE(guard->IsSubjectToImmunity());

    // Both ally hints write the same field, with the sign giving the direction: keeping away would
    // be 4, staying near is -6. The later element wins.
    EXPECT_EQ(guard->aiHints.allyDistance, -6.0);
    EXPECT_EQ(guard->aiHints.moveToNpcs, std::set<uint64_t>{9});
    // The first distance for NPC 5 stays at 3, the later 8 is ignored, and the negative distance
    // for NPC 6 is dropped.
    EXPECT_EQ(guard->aiHints.keepDistanceToNpcs, (std::map<uint64_t, double>{{5, 3.0}}));
    EXPECT_TRUE(guard->doNotAttack);
    EXPECT_FALSE(guard->doNotHeal);

    // Buffs with the same ConflictID get the same set, which includes their own id. Mark is read
    // before Guard and still lists 1, so a later member has to be added to the sets of earlier
    // ones.
    EXPECT_EQ(guard->conflictSet, (std::set<uint64_t>{1, 2}));
    EXPECT_EQ(Buff::GetBuff(2)->conflictSet, (std::set<uint64_t>{1, 2}));
    EXPECT_TRUE(Buff::GetBuff(2)->IsSubjectToImmunity());
}

TEST(BuffLoader, DamageExBecomesTheTickAbilityAndItsSchedule) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(R"(
        <buff ID="5" Name="Burn" Type="Stackable" MaxStacks="2" Duration="4000">
          <damageEx TickMs="500" Ticks="2-1"><damage Type="Single" Attitude="Hostile" Amount="4" Buff="Scorch"/></damageEx>
          <damageEx TickMs="1000" Ticks="0-2">
            <damage Type="Chain" Amount="1"/><damage Type="Surrounding" Radius="3"/><damage Type="Self"/>
          </damageEx>
          <damageEx><damage Type="Single"/></damageEx>
        </buff>
        <buff ID="6" Name="Scorch" Type="Default"/>)"));
    SharedPointer<const Buff> burn = Buff::GetBuff(5);
    ASSERT_TRUE(burn && burn->tickAbility);
    EXPECT_EQ(burn->abilityId, 5u);
    const Ability& tick = *burn->tickAbility;
    EXPECT_EQ(tick.source, 1u);
    EXPECT_EQ(tick.id, 5u);
    EXPECT_EQ(tick.name, "");
    EXPECT_EQ(tick.castingMovementSpeed, 1.0);
    // The first damageEx gives one entry, the second gives two, since Chain yields nothing, and
    // the third gives one although it has neither TickMs nor Ticks.
    ASSERT_EQ(tick.damage.size(), 4u); // the chain builds nothing
    for (size_t i = 0; i < tick.damage.size(); ++i) {
        // The back pointer must lead to the ability the buff holds, not to a temporary one used
        // while loading. The index must equal the position in the list, because the schedule
        // refers to entries by number.
        EXPECT_EQ(tick.damage[i]->ability, &tick);
        EXPECT_EQ(tick.damage[i]->index, i);
    }
    // The entries may name a buff defined later in the file.
    EXPECT_EQ(tick.damage[0]->buff.Lock(), Buff::GetBuff(6));
    std::vector<std::pair<uint32_t, uint16_t>> schedule;
    // An offset is (tick + 1) * TickMs. The reversed range "2-1" yields just its first tick, (2 +
    // 1) * 500 = 1500, while "0-2" with 1000 yields 1000, 2000 and 3000 for entries 1 and 2. Entry
    // 3 has no ticks and never appears. The list follows the elements and is not sorted by time,
    // as 1500 comes before 1000.
    for (const BuffTimedDamage_t& entry : burn->timedDamage)
        schedule.emplace_back(entry.offsetMs, entry.damageIndex);
    EXPECT_EQ(schedule, (std::vector<std::pair<uint32_t, uint16_t>>{
                            {1500, 0}, {1000, 1}, {1000, 2}, {2000, 1}, {2000, 2}, {3000, 1}, {3000, 2}}));
    EXPECT_FALSE(Buff::GetBuff(6)->tickAbility);
}

TEST(BuffLoader, CumulativeDamageAddsPerTickShares) {
    RulesData_f data;
    // Has to exist before the load, since the messages are written while the buffs are read.
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(data.LoadBuffs(R"(
        <buff ID="1" Name="Bleed" Type="CumulativeDamage" TimeBetweenTicks="1000">
          <damage Type="Cut" Amount="{Input:GetDamage()} * 0.3" Ticks="0-2"/>
          <damage Type="Cut" Amount="1e12" Ticks="4"/>
          <damage Type="Cut" Amount="{Nope}" Ticks="1"/>
          <damage Type="Cut" Amount="1" Ticks="0-4000000000"/>
        </buff>)"));
    // A bad formula or an overlong range costs only its own damage line. The load succeeds and the
    // other two lines stay in force.
    EXPECT_EQ(log.Lines(), "[ERROR]: Invalid formula for damage amount in ability \"Bleed\".\n"
                           "[WARNING]: Buff \"Bleed\": Ticks range 0-4000000000 is longer than 10000 ticks and is "
                           "ignored.\n");
    // The share per tick is a method of the derived class, hence the cast. The raw pointer
    // outlives the temporary it is taken from and relies on the loaded rules still holding the
    // definition.
    const auto* bleed = dynamic_cast<const CumulativeDamageBuff*>(Buff::GetBuff(1).get());
    ASSERT_NE(bleed, nullptr);
    BuffTickDamage_t ticks = bleed->GetTickDamage(100.0);
    std::vector<std::map<std::string, int32_t>> got(ticks.begin(), ticks.end());
    using Tick = std::map<std::string, int32_t>;
    // With an input of 100, ticks 0 to 2 each get the full 100 * 0.3 = 30; the amount is not
    // divided among them. Tick 3 has no damage but keeps an empty place, so that position still
    // means time. At tick 4, 1e12 is cut to the largest 32-bit value.
    EXPECT_EQ(got, (std::vector<Tick>{{{"Cut", 30}}, {{"Cut", 30}}, {{"Cut", 30}}, {}, {{"Cut", INT32_MAX}}}));
    BuffTickDamage_t nan = bleed->GetTickDamage(std::numeric_limits<double>::quiet_NaN());
    // Not-a-number becomes 0 and the entry remains, so it never reaches the integer conversion as
    // it is.
    EXPECT_EQ(nan.front().at("Cut"), 0);
}

// Records what a definition asks of the instance it starts or feeds.
struct RecordedEvent final : BuffEventAccess {
    void StartCountdown(uint32_t durationMs, EBuffStackMode mode) override {
        // The mode is written as a number: the cases below expect 1 for ResetDuration and 0 for
        // KeepDuration.
        started = "countdown " + std::to_string(durationMs) + " mode " + std::to_string(int(mode));
    }
    void StartCumulativeTicks(uint32_t intervalMs) override { started = "ticks " + std::to_string(intervalMs); }
    bool AddPendingTicks(const BuffTickDamage_t& ticks) override {
        // Reduces a tick to the amount of its first damage type, or 0 for an empty tick. That is
        // enough here because Bleed deals a single type.
        for (const auto& tick : ticks)
            pending.push_back(tick.empty() ? 0 : tick.begin()->second);
        return true;
    }
    std::string started;
    std::vector<int32_t> pending;
};

TEST(BuffLoader, EachKindStartsAndFeedsItsOwnEvent) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(R"(
        <buff ID="1" Name="Haste" Type="Default" Duration="3000" DurationPlayer="1500"/>
        <buff ID="2" Name="Rage" Type="Stackable" MaxStacks="5" OnAddStack="KeepDuration" Duration="800"/>
        <buff ID="3" Name="Bleed" Type="CumulativeDamage" TimeBetweenTicks="250">
          <damage Type="Cut" Amount="{Input:GetDamage()} / 2" Ticks="0-1"/>
        </buff>)"));
    struct Case {
        uint64_t id;
        bool attackable;
        double stored;
        const char* started;
        std::vector<int32_t> pending;
    };
    // An attackable target gets the player duration, 1500 instead of 3000. Rage gives none, so its
    // 800 serves for both. Bleed turns -10 into -10 / 2 = -5 on each of ticks 0 and 1.
    const Case cases[] = {
        {1, false, 9.0, "countdown 3000 mode 1", {}},
        {1, true, 9.0, "countdown 1500 mode 1", {}},
        {2, true, 9.0, "countdown 800 mode 0", {}},
        {3, true, -10.0, "ticks 250", {-5, -5}}, // signed: the amount, not its absolute value
    };
    for (const Case& c : cases) {
        RecordedEvent event;
        Buff::GetBuff(c.id)->ScheduleTick(event, c.attackable, c.stored);
        EXPECT_EQ(event.started, c.started) << c.id;
        EXPECT_EQ(event.pending, c.pending) << c.id;
    }
    RecordedEvent fed;
    // Both buffs feed the same event, so anything added by Haste would show up in the list. Only
    // Bleed contributes, 40 / 2 = 20 on two ticks.
    Buff::GetBuff(1)->AddToStoredValue(fed, 40.0);
    Buff::GetBuff(3)->AddToStoredValue(fed, 40.0);
    EXPECT_EQ(fed.pending, (std::vector<int32_t>{20, 20}));
}

// "CasterOnly" marks a strike-back trigger that answers its buff's caster alone; it is off
// unless set, also in the sample file, where only the bleeding wound's trigger has it.
TEST(BuffLoader, CasterOnlyStrikeBack) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(R"(
      <buff ID="1" Type="Default" Name="A"><damageOnHit Amount="1" CasterOnly="1"/><damageOnHeal Amount="1" CasterOnly="yes"/>
        <damageOnHit Amount="1" CasterOnly="0"/><damageOnHit Amount="1"/></buff>)"));
    const SharedPointer<const Buff> a = Buff::GetBuff(1);
    ASSERT_TRUE(a);
    std::vector<int> casterOnly;
    for (const Buff::DamageOnHit_t& trigger : a->damageOnHit)
        casterOnly.push_back(trigger.casterOnly);
    // "1" and "yes" both switch the flag on, for hits and heals alike; "0" and a missing attribute
    // leave it off.
    EXPECT_EQ(casterOnly, (std::vector<int>{1, 1, 0, 0}));

    // From here on the real data folder of the source tree is read, so changing Bleeding or Thorns
    // there can break this test.
    ASSERT_TRUE(Buff::Initialize(std::string(TESSAROTH_SOURCE_DIR) + "/data/"));
    const SharedPointer<const Buff> bleeding = Buff::GetBuffByName("Bleeding");
    ASSERT_TRUE(bleeding);
    ASSERT_EQ(bleeding->damageOnHit.size(), 1u);
    EXPECT_EQ(bleeding->damageOnHit[0].casterOnly, 1u);
    EXPECT_EQ(bleeding->damageOnHit[0].onHeal, 0u);
    const SharedPointer<const Buff> thorns = Buff::GetBuffByName("Thorns");
    ASSERT_TRUE(thorns);
    ASSERT_EQ(thorns->damageOnHit.size(), 1u);
    EXPECT_EQ(thorns->damageOnHit[0].casterOnly, 0u);
}

TEST(BuffLoader, MissingOrBrokenFileIsAnError) {
    // The cast is needed because the element type of the list cannot be deduced from a bare
    // nullptr next to a string literal. Null stands for a file that is never put in place, the
    // other text for XML that breaks off.
    for (const char* text : {static_cast<const char*>(nullptr), "<buffs><buff"}) {
        RulesData_f data;
        if (text)
            data.data.Put("buffs.xml", text);
        LogWatch log(LOGFILE_STARTUP);
        EXPECT_FALSE(Buff::Initialize(data.Folder()));
        // A missing file and a broken one give the same message, and it goes to the startup log,
        // not to the initialization log that problems inside definitions use.
        EXPECT_EQ(log.Lines(), "[ERROR]: Could not load buffs. The file data/buffs.xml may be missing, could not be "
                               "accessed, or is invalid.\n");
    }
}

} // namespace
