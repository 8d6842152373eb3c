/*
 * Drives ability use by real player objects from the request through the timed cast to its hits,
 * summons and channels, and checks the packets, cooldowns and mana that come out. The fixture
 * loads small buff and ability tables from XML, puts a caster, a friend and a foe online and
 * installs recording fakes for damage, scripts and summons. A test calls Use, which sends the
 * request and drains the caster's queues, then picks up the caster's current cast and completes it
 * by calling its tick action directly, so casts take no real time. Tests of actual damage and of
 * channels install the server's combat rules on top of the fakes and give both fighters a terrain.
 * Player state is read and changed under the player's mutex, and whatever ties players to each
 * other has to be dropped before the fixture goes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/Host.h"
#include "core/ServerState.h"
#include "game/combat/AbilityHits.h"
#include "game/combat/CombatInstall.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/Eventually.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/characters/AbilityCastHosts.h"
#include "world/characters/CastCompletionHost.h"
#include "world/players/NpcCauserHost.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerMovingCasts.h"

namespace {

using T = ETargetOfAbilityTargetType;

// These values must equal the ID attributes in the fixture's abilities.xml. They count up from
// kBolt, so kMend is 101 and kBlessing 117; a name inserted in the middle shifts those after it
// away from their XML rows.
enum : uint64_t { kBolt = 100, kMend, kWard, kRite, kRevive, kMark, kEmpower, kPray, kSiphon, kFlicker, kIdle, kBuzz, kStroll, kDrift,
               kDrain, kVolley, kBeckon, kBlessing };
// Comes back as the reply id of the refusals that answer the cast and as the cast id in the cast
// bar packets, so a distinctive number shows that it was carried through.
constexpr uint32_t kCastId = 4711;
constexpr uint64_t kCasterId = 21, kFriendId = 22, kFoeId = 23;

// Records what a completed cast deals and summons and lets the test decide the scripts' answers.
struct CastFakes final : AbilityDamageHost, AbilityScriptHost, NpcCauserHost, AbilitySpawnHost {
    // The caster is kept as a bare pointer for comparing identity; the record does not keep the
    // player alive.
    struct Summoning {
        const Character_t* caster;
        uint64_t abilityId;
    };
    std::vector<Summoning> summonings;
    // Creates no NPC. The answer is the number of spawn entries, so to the completing cast the
    // summons look successful.
    size_t SpawnAbilityNpcs(const SharedPointer<Character_t>& caster, const SharedPointer<const Ability>& ability, TIME,
                            XOrShift_RNG_64&) override {
        summonings.push_back({caster.get(), ability->id});
        return ability->spawns.size();
    }
    struct Hit {
        uint64_t targetId;
        uint16_t index;
    };
    std::vector<Hit> hits;
    bool scriptsPass = true;
    std::vector<std::string> scripts;
    // Notes who was hit and by which damage entry, but takes no health. A test that keeps this
    // fake counts hits; one that needs health to fall installs the combat rules instead.
    void ApplyAbilityDamage(const SharedPointer<CharacterBase>& target, const SharedPointer<CharacterBase>&,
                            const SharedPointer<const Ability>&, uint16_t index, TIME, bool) override {
        hits.push_back({target->GetID(), index});
    }
    // Records nothing, so under the fakes a channelled entry leaves no trace in the hits.
    uint32_t StartChanneledDamage(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&,
                                  const SharedPointer<const Ability>&, uint16_t, TIME, uint32_t, bool,
                                  ValueRequestState_t&) override {
        return 0;
    }
    // The name is noted before the answer is given, so a vetoed call is on record too.
    bool CallAbilityScript(const std::string& function, uint64_t, uint64_t, TIME, const Ability&,
                           const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&) override {
        scripts.push_back(function);
        return scriptsPass;
    }
    SharedPointer<Entity> FindNpc(uint64_t) override { return {}; }
};

// Fixture for the requests and completions. The members below are initialised before the
// constructor body runs, so the folder exists and the hosts are installed by the time the tables
// are loaded and the players made.
class AbilityUse : public ::testing::Test {
protected:
    AbilityUse() {
        // Each buff serves one question: Hush silences, Zeal satisfies the buff that Empower
        // requires, and Quiver adds two charges. All last a minute, far longer than a test, so
        // none runs out halfway.
        folder.Put("buffs.xml", R"(<buffs>
            <buff ID="1" Name="Hush" Type="Default" Duration="60000"><modifier Name="Silence" Value="1"/></buff>
            <buff ID="2" Name="Zeal" Type="Default" Duration="60000"/>
            <buff ID="3" Name="Quiver" Type="Default" Duration="60000"><modifier Name="Abilities:GetCharges" Value="2"/></buff>
          </buffs>)");
        // The rows are shaped for their tests. Bolt is the plain timed and paid hit, Mend has a
        // health window, and Flicker, Idle and Buzz have channel timings too small to start.
        // Stroll pairs an entry that may go on while moving with one that may not, and Blessing
        // mixes instant, channelled and talent-only entries. Changing an amount, time or order
        // here changes the numbers expected further down.
        folder.Put("abilities.xml", R"(<abilities>
            <ability ID="100" Name="Bolt" CastTime="1000" Mana="10" Cooldown="3000"><target Type="Hostile"/>
              <damage><damage Type="Single" Attitude="Hostile" Time="Instant" DamageType="Fire" Amount="5"/></damage></ability>
            <ability ID="101" Name="Mend" Cooldown="2000"><target Type="Friendly" MinHealth="0.25" MaxHealth="0.75"/></ability>
            <ability ID="102" Name="Ward"><target Type="Self"/></ability>
            <ability ID="103" Name="Rite" AllowUseInCombat="0" AllowUseInInstance="0"><target Type="Friendly"/></ability>
            <ability ID="104" Name="Revive"><target Type="Friendly" Dead="1"/></ability>
            <ability ID="105" Name="Mark"><target Type="Position"/></ability>
            <ability ID="106" Name="Empower"><target Type="Friendly"/><requiresBuff Name="Self:Zeal" Stacks="1"/></ability>
            <ability ID="107" Name="Pray" AllowClientPrediction="1"><target Type="Self"/><lua Func="Plugin::Pray"/></ability>
            <ability ID="108" Name="Siphon" CastTime="500"><target Type="Hostile"/>
              <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="2500" NumTicks="5" DamageType="Fire" Amount="5"/></damage></ability>
            <ability ID="117" Name="Blessing" CastTime="1000" Mana="30"><target Type="Hostile"/><damage>
              <damage Type="Single" Attitude="Hostile" Time="Instant" DamageType="Fire" Amount="3"/>
              <damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="1000" NumTicks="2" DamageType="Fire" Amount="5"/>
              <damage Type="Single" Attitude="Hostile" Time="Instant" TalentOnly="1" DamageType="Fire" Amount="7"/></damage></ability>
            <ability ID="109" Name="Flicker" CastTime="500"><target Type="Hostile"/>
              <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="1" NumTicks="1" DamageType="Fire" Amount="5"/></damage></ability>
            <ability ID="110" Name="Idle" CastTime="500"><target Type="Hostile"/>
              <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="2500" NumTicks="0" DamageType="Fire" Amount="5"/></damage></ability>
            <ability ID="111" Name="Buzz" CastTime="500"><target Type="Hostile"/>
              <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="3" NumTicks="5" DamageType="Fire" Amount="5"/></damage></ability>
            <ability ID="113" Name="Drift" AllowClientPrediction="1"><target Type="Hostile"/>
              <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="1000" NumTicks="2" DamageType="Fire" Amount="5"/></damage></ability>
            <ability ID="112" Name="Stroll" CastTime="500"><target Type="Hostile"/>
              <damage><damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="2000" NumTicks="2" AllowChannelingWhileMoving="1" DamageType="Fire" Amount="5"/>
                      <damage Type="Single" Attitude="Hostile" Time="Channeled" Duration="3000" NumTicks="3" DamageType="Fire" Amount="5"/></damage></ability>
            <ability ID="114" Name="Drain" CastTime="1000" Mana="1000000"><target Type="Hostile"/></ability>
            <ability ID="115" Name="Volley" CastTime="500" Charges="2" Cooldown="5000"><target Type="Hostile"/></ability>
            <ability ID="116" Name="Beckon" CastTime="500"><target Type="Self"/><spawn NpcID="5" Count="2"/></ability>
          </abilities>)");
        // No stat rating table: without its row a player's critical chance is 0, and the hits
        // the tests weigh against each other cannot come out doubled by a roll.
        ItemManager::Reset();
        // The buff and ability tables are reached through static functions and outlive a single
        // test, so both are emptied before they are filled again.
        Buff::ClearAll();
        AbilityLoader::ClearAll();
        // EXPECT and not ASSERT, because googletest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(Buff::Initialize(folder.Dir().string() + "/"));
        EXPECT_TRUE(AbilityLoader::Initialize(folder.Dir().string() + "/"));

        // The caster starts with full health and 100 mana, enough for Bolt's 10. The other two
        // stand at 500 of 1000, which is 0.5 and so inside Mend's window of 0.25 to 0.75.
        caster = PlayerInWorld(kCasterId, {.maxHealth = 1000, .maxMana = 100, .health = 1000, .mana = 100});
        friendly = PlayerInWorld(kFriendId, {.maxHealth = 1000, .health = 500});
        foe = PlayerInWorld(kFoeId, {.maxHealth = 1000, .health = 500});
        {
            LOCK lock(foe->GetMutex());
            foe->speciesRecord->speciesValue = 7; // another faction: hostile
        }
        // Use names its target by id and passes no pointer, so the players are registered as
        // online first; the destructor takes them out again.
        for (const auto& p : {caster, friendly, foe})
            OnlinePlayers::AddOnlinePlayer(p);
        Learn(true);
    }
    // Breaks what would keep the players alive after the test: their registration, the packets
    // still queued for them, their buffs, and the casts and channels in the combat state. It does
    // not touch threat, combat partners or terrain; a test that sets those clears them itself
    // before it ends.
    ~AbilityUse() override {
        for (const auto& p : {caster, friendly, foe}) {
            OnlinePlayers::RemoveOnlinePlayer(*p);
            InventoryTest::TakeSent(*p);
            LOCK lock(p->GetMutex());
            p->GetBuffs().clear(); // the test's buffs hold their caster
            p->combat = {};
        }
        AbilityLoader::ClearAll();
        Buff::ClearAll();
        ItemManager::Reset();
    }
    // The caster wears (or takes off) a ring that names every ability of the test.
    void Learn(bool wear) {
        // The inventory is set up anew on each call, so the result does not depend on what the
        // slot held before. With the slot empty the caster knows none of the test's abilities and
        // a use is refused with 704.
        LOCK lock(caster->GetMutex());
        caster->InitializeInventory(true);
        InventoryItem_t& slot = caster->inventory->bags[PlayerInventory_t::kEquipmentBag].slots[0];
        if (!wear) {
            slot = InventoryItem_t{};
            return;
        }
        // Static because the ring keeps a pointer to it, and the item definition can outlive this
        // call.
        static const ItemArmor::ArmorType_t jewelry{"Jewelry", "Strength", 1.0, {}, true, true};
        auto* ring = new ItemArmor;
        ring->armorType = &jewelry;
        ring->slot = ItemArmor::SlotFinger;
        // Abilities are granted by their XML Name, not by ID. A new row in abilities.xml needs its
        // name here as well, or using it ends in 704 before the later checks are reached.
        ring->abilities = {"Bolt", "Mend", "Ward", "Rite", "Revive", "Mark", "Empower", "Pray",
                           "Siphon", "Flicker", "Idle", "Buzz", "Stroll", "Drift", "Drain", "Volley", "Beckon", "Blessing"};
        slot = InventoryTest::Stack(InventoryTest::Define(900, ring), 1);
    }
    // The player is both the bearer and the causer of the buff. That makes the player hold a buff
    // that holds the player, a cycle that lasts until the buffs are cleared.
    void AddBuff(const SharedPointer<Player_t>& player, const char* name) {
        LOCK lock(player->GetMutex());
        const SharedPointer<Entity> self(player);
        Entity::AddBuffFromCaster(self, self, MakeBuff(Buff::GetBuffByName(name), self, 60000, TIME::Now(), 1, self));
    }

    // What the caster was sent: error code and reply id on queue 3, abort reasons on queue 0.
    struct Replies {
        // Empty when no error code was sent, which is how a test sees that a request was not
        // refused with a code. If several were sent, the last one stays.
        std::optional<std::pair<uint32_t, int32_t>> error;
        std::vector<uint8_t> aborts;
        // Counts begin-cast packets of either kind, cast bar or channel bar, since the flags are
        // not looked at.
        size_t beginCasts = 0;
    };
    // Sends the request and collects the answers in one go. Draining the queues here means that
    // whatever a test takes from the caster afterwards was sent later, for instance by the
    // completion of the cast.
    Replies Use(uint64_t ability, T type, uint64_t target) {
        PlayerAbilityUse::TargetOfAbility(caster, target, type, ability, kCastId, true);
        Replies replies;
        const auto sent = InventoryTest::TakeSent(*caster);
        for (const auto& packet : sent[3])
            if (auto* error = dynamic_cast<NetworkPacketErrorCode*>(packet.get()))
                replies.error = std::make_pair(error->errorCode, error->header.replyId);
        for (const auto& packet : sent[0]) {
            if (auto* abort = dynamic_cast<NetworkPacketAbortCast*>(packet.get()))
                replies.aborts.push_back(abort->reason);
            // The comparison gives 0 or 1, so other packet types add nothing.
            replies.beginCasts += dynamic_cast<NetworkPacketBeginCast*>(packet.get()) != nullptr;
        }
        return replies;
    }
    // Looks for the ability's own cooldown, kept under {1, ability}; the global one sits under {0,
    // 0}. Even Ward, which has no Cooldown attribute, gets an entry when it starts. The entry
    // merely has to exist: after a script's veto it is still there with its charge ready again, so
    // this answers whether a use got as far as the cooldowns, not whether it succeeded.
    bool Started(uint64_t ability) {
        LOCK lock(caster->GetMutex());
        return caster->combat.cooldowns.contains({1, ability});
    }

    // Being in the base class, the folder outlives the members of derived fixtures, which build
    // their terrain inside it.
    TempFolder folder{"tessaroth-ability-use-"};
    SharedPointer<Player_t> caster, friendly, foe;
    // Declared before the three hosts that refer to it. Members are destroyed in reverse order, so
    // the hosts are uninstalled while the fakes still exist.
    CastFakes fakes;
    ScopedHost<AbilityDamageHost> damageHost{fakes};
    ScopedHost<AbilityScriptHost> scriptHost{fakes};
    ScopedHost<AbilitySpawnHost> spawnHost{fakes};
};

// Runs one request per row and compares the code and the reply id. Refusals for the caster's own
// state (800, 1200, 1202) carry reply id -1, the 70x codes carry the cast id. Where a row breaks
// two rules, its code shows which check comes first.
TEST_F(AbilityUse, EachCheckInItsOrderWithItsCodeAndReplyId) {
    struct Case {
        const char* what;
        // May be empty, for rows that need nothing beyond the fresh state.
        std::function<void()> arrange;
        uint64_t ability;
        T type;
        uint64_t target;
        // In a row with code 0 the reply id is not compared.
        uint32_t code; // 0: the use starts
        int32_t replyId;
    };
    // Builds a change to be made later. It has to run after the row's reset, which would undo it
    // if it were made while the table is built. Player and change are captured by value because
    // the returned function outlives this call's parameters.
    auto set = [](const SharedPointer<Player_t>& p, auto change) {
        return [p, change] {
            LOCK lock(p->GetMutex());
            change(*p);
        };
    };
    const int32_t cast = int32_t(kCastId);
    // In the row with the dead caster, Revive is aimed at a living friend, which alone gives 707;
    // getting 800 proves that the caster is checked first. Mend's bounds are inclusive: with 1000
    // maximum health, 250 and 750 start, 249 and 751 give 702. Combat is faked by a single threat
    // entry with a null key, which the next reset removes. Bolt costs 10, so 9 mana is one too
    // few.
    const std::vector<Case> cases{
        {"no such target", {}, kMend, T::TargetPlayer, 999, 700, cast},
        {"no target for a targeted ability", {}, kMend, T::TargetNone, 0, 700, cast},
        {"caster dead (before the dead target)", set(caster, [](Player_t& p) { p.vitals->health = 0; }), kRevive,
         T::TargetPlayer, kFriendId, 800, -1},
        {"in combat", set(caster, [](Player_t& p) { p.threat[nullptr]; }), kRite, T::TargetPlayer, kFriendId, 1200, -1},
        {"in an instance", set(caster, [](Player_t& p) { p.positionRecord->terrainInstanceId = 5; }), kRite,
         T::TargetPlayer, kFriendId, 1202, -1},
        {"target dead", set(friendly, [](Player_t& p) { p.vitals->health = 0; }), kMend, T::TargetPlayer, kFriendId,
         701, cast},
        {"target alive for a revive", {}, kRevive, T::TargetPlayer, kFriendId, 707, cast},
        {"target in another instance", set(friendly, [](Player_t& p) { p.positionRecord->terrainInstanceId = 5; }),
         kMend, T::TargetPlayer, kFriendId, 700, cast},
        {"ability not known", [&] { Learn(false); }, kMend, T::TargetPlayer, kFriendId, 704, cast},
        {"a friendly ability at a foe", {}, kMend, T::TargetPlayer, kFoeId, 702, cast},
        {"a hostile ability at a friend", {}, kBolt, T::TargetPlayer, kFriendId, 702, cast},
        {"a position ability at a friend", {}, kMark, T::TargetPlayer, kFriendId, 702, cast},
        {"health below the minimum", set(friendly, [](Player_t& p) { p.vitals->health = 249; }), kMend,
         T::TargetPlayer, kFriendId, 702, cast},
        {"health at the minimum", set(friendly, [](Player_t& p) { p.vitals->health = 250; }), kMend, T::TargetPlayer,
         kFriendId, 0, 0},
        {"health at the maximum", set(friendly, [](Player_t& p) { p.vitals->health = 750; }), kMend, T::TargetPlayer,
         kFriendId, 0, 0},
        {"health above the maximum", set(friendly, [](Player_t& p) { p.vitals->health = 751; }), kMend,
         T::TargetPlayer, kFriendId, 702, cast},
        {"in a vehicle", set(caster, [](Player_t& p) { p.SetInteractionObject(3, 1); }), kMend, T::TargetPlayer,
         kFriendId, 703, cast},
        {"a required buff missing", {}, kEmpower, T::TargetPlayer, kFriendId, 703, cast},
        {"the required buff held", [&] { AddBuff(caster, "Zeal"); }, kEmpower, T::TargetPlayer, kFriendId, 0, 0},
        {"mana short", set(caster, [](Player_t& p) { p.vitals->mana = 9; }), kBolt, T::TargetPlayer, kFoeId, 705, cast},
        {"silenced", [&] { AddBuff(caster, "Hush"); }, kMend, T::TargetPlayer, kFriendId, 706, cast},
        {"a self ability without a target", {}, kWard, T::TargetNone, 0, 0, 0},
        {"a hostile ability at a foe", {}, kBolt, T::TargetPlayer, kFoeId, 0, 0},
    };
    for (const Case& c : cases) {
        // Every row starts from a fresh state: alive, out of combat, in the open world.
        for (const auto& p : {caster, friendly, foe}) {
            LOCK lock(p->GetMutex());
            p->vitals->health = p == caster ? 1000 : 500;
            p->vitals->mana = 100;
            p->threat.clear();
            // kNone stands for the open world; any row that puts a player into instance 5 would
            // otherwise make later rows fail with 1202 or 700.
            p->positionRecord->terrainInstanceId = Player_t::kNone;
            p->SetInteractionObject(Player_t::kNone, 0);
            p->GetBuffs().clear();
            // Drops the cooldowns as well. Mend starts in two neighbouring rows, at 250 and at 750
            // health, and its 2000 ms cooldown from the first would get in the way of the second.
            p->combat = {};
        }
        // Puts the ring back on after the row that took it off.
        Learn(true);
        if (c.arrange)
            c.arrange();
        const Replies replies = Use(c.ability, c.type, c.target);
        if (c.code == 0) {
            EXPECT_FALSE(replies.error) << c.what;
            EXPECT_TRUE(Started(c.ability)) << c.what;
            continue;
        }
        // Fatal, because the next lines read the optional and must not do so when it is empty.
        ASSERT_TRUE(replies.error) << c.what;
        EXPECT_EQ(replies.error->first, c.code) << c.what;
        EXPECT_EQ(replies.error->second, c.replyId) << c.what;
        // A refusal sends its error code and, on the other queue, exactly one abort. The client's
        // cast is thus closed whichever check failed.
        EXPECT_EQ(replies.aborts, std::vector<uint8_t>{kCastRefused}) << c.what << ": the reply guard";
        EXPECT_FALSE(Started(c.ability)) << c.what << ": the cooldowns are left alone";
    }
}

// Needs no fixture, as the rule depends on nothing but its two arguments. Codes 0, 1 and 2 each
// refuse both target types, six refusals in all, while the same Position type passes with code 3.
TEST(AbilityUseRules, PositionAndUntypedAbilitiesAreRefusedForTheThreeAttitudes) {
    using A = Ability::ETargetType;
    for (uint32_t attitude : {0u, 1u, 2u})
        for (A type : {A::Position, A::NotGiven})
            EXPECT_FALSE(PlayerAbilityUse::AttitudeAdmitsTargetType(attitude, type)) << attitude;
    EXPECT_TRUE(PlayerAbilityUse::AttitudeAdmitsTargetType(0, A::Self));
    EXPECT_TRUE(PlayerAbilityUse::AttitudeAdmitsTargetType(1, A::Hostile));
    EXPECT_TRUE(PlayerAbilityUse::AttitudeAdmitsTargetType(3, A::Position)) << "other codes admit every type";
}

// Completes Bolt once normally and then twice under conditions that arise during the cast, to show
// that silence and mana are checked again when the cast falls due.
TEST_F(AbilityUse, ATimedCastCompletesOrIsCancelledBySilenceOrMana) {
    const Replies started = Use(kBolt, T::TargetPlayer, kFoeId);
    ASSERT_FALSE(started.error);
    EXPECT_TRUE(started.aborts.empty());
    // Returns its own handle, taken under the lock. It keeps the cast alive for the test after
    // completion has removed it from the caster.
    auto current = [&] {
        LOCK lock(caster->GetMutex());
        return caster->combat.currentCast;
    };
    SharedPointer<TickEvent> cast = current();
    ASSERT_TRUE(cast);
    // The interval is Bolt's CastTime in milliseconds. No scheduler runs in this test, so nothing
    // but the explicit call below completes the cast.
    EXPECT_EQ(cast->interval, 1000);
    cast->DoTickAction();
    EXPECT_FALSE(current());
    ASSERT_EQ(fakes.hits.size(), 1u) << "the instant entry is dealt";
    EXPECT_EQ(fakes.hits[0].targetId, kFoeId);
    {
        LOCK lock(caster->GetMutex());
        // 100 mana at the start less Bolt's 10. The charge is made on completion of the cast.
        EXPECT_EQ(caster->vitals->mana, 90u);
    }
    auto aborts = [&] {
        std::vector<uint8_t> reasons;
        const auto sent = InventoryTest::TakeSent(*caster);
        for (const auto& packet : sent[0])
            if (auto* abort = dynamic_cast<NetworkPacketAbortCast*>(packet.get()))
                reasons.push_back(abort->reason);
        return reasons;
    };
    EXPECT_EQ(aborts(), std::vector<uint8_t>{kCastEnded});

    // Silenced or out of mana when it falls due: reasons 1 and 2, nothing dealt.
    for (const bool silence : {true, false}) {
        {
            // Without this reset Bolt's 3000 ms cooldown would stop the next use, and the second
            // pass would still carry Hush from the first and report silence instead of mana.
            LOCK lock(caster->GetMutex());
            caster->combat = {};
            caster->GetBuffs().clear();
            caster->vitals->mana = 100;
        }
        ASSERT_FALSE(Use(kBolt, T::TargetPlayer, kFoeId).error);
        cast = current();
        ASSERT_TRUE(cast);
        // The obstacle is placed after the request has been accepted. Placed before it, the
        // request itself would be refused with 706 or 705 and no cast would exist to complete.
        if (silence)
            AddBuff(caster, "Hush");
        else {
            LOCK lock(caster->GetMutex());
            caster->vitals->mana = 5;
        }
        cast->DoTickAction();
        EXPECT_EQ(aborts(), std::vector<uint8_t>{silence ? kCastSilenced : kCastNoMana});
        EXPECT_FALSE(current());
    }
    // Still the one hit of the first completion; neither of the cancelled casts dealt anything.
    EXPECT_EQ(fakes.hits.size(), 1u);
}

// The cost of "Mana" 1000000: b^(level - 1) with b the 32-bit float 1.1 (1.100000023841858), in
// double precision and truncated; the double 1.1 would give 2593742 at level 11.
TEST_F(AbilityUse, TheManaCostGrowsWithTheCastersLevelByTheFloatFactor) {
    struct Case {
        uint8_t level;
        uint32_t cost;
    };
    for (const Case& c : std::initializer_list<Case>{{1, 1000000}, {11, 2593743}}) {
        {
            LOCK lock(caster->GetMutex());
            // Clears the previous level's cast and global cooldown, so the second use can start at
            // once.
            caster->combat = {};
            caster->experienceRecord->level = c.level;
            caster->vitals->maxMana = 5000000;
            // Must cover the dearer cast: 3000000 less 2593743 leaves 406257 at level 11, and
            // 2000000 is left at level 1. The maximum is raised along with it, since the fixture
            // gives just 100.
            caster->vitals->mana = 3000000;
        }
        ASSERT_FALSE(Use(kDrain, T::TargetPlayer, kFoeId).error) << int(c.level);
        SharedPointer<TickEvent> cast;
        {
            LOCK lock(caster->GetMutex());
            cast = caster->combat.currentCast;
        }
        ASSERT_TRUE(cast);
        cast->DoTickAction();
        LOCK lock(caster->GetMutex());
        EXPECT_EQ(caster->vitals->mana, 3000000u - c.cost) << "level " << int(c.level);
    }
}

// A free completion (an interaction's) is neither silenced nor charged, and never ends the cast
// bar with reason 0; a paid one is silenced.
TEST_F(AbilityUse, ASilencedCasterCompletesOnlyAFreeCast) {
    AddBuff(caster, "Hush");
    // Empties the queues so that nothing sent for the buff is mixed up with the packets of the
    // cast.
    InventoryTest::TakeSent(*caster);
    struct Case {
        bool free;
        std::vector<uint8_t> aborts;
        size_t hits;
    };
    for (const Case& c : std::initializer_list<Case>{{false, {kCastSilenced}, 0}, {true, {}, 1}}) {
        fakes.hits.clear();
        // The cast is built by hand because a silenced caster could not get one through a request,
        // which is refused with 706. The last argument is the one that varies: whether the cast is
        // free.
        const SharedPointer<TickEventCastAbility> cast(new TickEventCastAbility(
            1000, PlayerAsCharacter(foe), caster, AbilityLoader::GetAbility(kBolt), kCastId, c.free));
        {
            LOCK lock(caster->GetMutex());
            // Made the current cast, as a request would have done. A cast that is not current
            // stays quiet about silence, which would hide the abort the paid row expects.
            caster->combat.currentCast = SharedPointer<TickEvent>(cast);
            caster->vitals->mana = 100;
        }
        cast->DoTickAction();
        std::vector<uint8_t> aborts;
        const auto sent = InventoryTest::TakeSent(*caster);
        for (const auto& packet : sent[0])
            if (auto* abort = dynamic_cast<NetworkPacketAbortCast*>(packet.get()))
                aborts.push_back(abort->reason);
        EXPECT_EQ(aborts, c.aborts) << (c.free ? "free" : "paid");
        EXPECT_EQ(fakes.hits.size(), c.hits) << (c.free ? "free" : "paid");
        LOCK lock(caster->GetMutex());
        // For different reasons: the paid cast is stopped by the silence before it is charged, the
        // free one completes but costs nothing.
        EXPECT_EQ(caster->vitals->mana, 100u) << "neither pays";
        EXPECT_EQ(cast->completed, c.free);
        EXPECT_FALSE(caster->combat.currentCast);
    }
}

// A cast that a newer one replaced as the current cast tells the caster of too little mana, but
// not of silence (that bar is the newer cast's), and leaves the newer cast in place.
TEST_F(AbilityUse, AReplacedCastTellsOfTooLittleManaButNotOfSilence) {
    // Serves as an identity to compare with; its function is empty and it is never run.
    const SharedPointer<TickEvent> newer(new TickEventLambda(1, EFirstRun::AfterInterval, 1000, {}));
    struct Case {
        bool silenced;
        std::vector<uint8_t> aborts;
    };
    for (const Case& c : std::initializer_list<Case>{{true, {}}, {false, {kCastNoMana}}}) {
        if (c.silenced)
            AddBuff(caster, "Hush");
        {
            LOCK lock(caster->GetMutex());
            if (!c.silenced)
                caster->GetBuffs().clear();
            // Mana is short in both rows, Bolt needing 10. That the silenced row sends nothing
            // therefore also shows that silence is checked before mana; the other way round it
            // would report kCastNoMana.
            caster->vitals->mana = 5;
            caster->combat.currentCast = newer;
        }
        InventoryTest::TakeSent(*caster);
        // Never entered as the caster's current cast, which puts it in the position of one that
        // has been replaced.
        const SharedPointer<TickEventCastAbility> cast(new TickEventCastAbility(
            1000, PlayerAsCharacter(foe), caster, AbilityLoader::GetAbility(kBolt), kCastId, false));
        cast->DoTickAction();
        std::vector<uint8_t> aborts;
        const auto sent = InventoryTest::TakeSent(*caster);
        for (const auto& packet : sent[0])
            if (auto* abort = dynamic_cast<NetworkPacketAbortCast*>(packet.get()))
                aborts.push_back(abort->reason);
        EXPECT_EQ(aborts, c.aborts) << (c.silenced ? "silenced" : "out of mana");
        LOCK lock(caster->GetMutex());
        EXPECT_EQ(caster->combat.currentCast, newer);
    }
    EXPECT_TRUE(fakes.hits.empty());
}

// The charges of the ability's cooldown are counted again when the cast completes: a buff gained
// while casting adds its charges, ready at once.
TEST_F(AbilityUse, ACompletedCastRecountsItsCharges) {
    // Volley has two charges of its own and Quiver adds two, so the count goes from 2 to 4. The
    // buff arrives between the start and the completion, so a count made at the start alone would
    // stay at 2.
    ASSERT_FALSE(Use(kVolley, T::TargetPlayer, kFoeId).error);
    auto charges = [&] {
        LOCK lock(caster->GetMutex());
        // The lambda returns a copy, so the charges can be examined after the lock is released and
        // are not altered by a later recount.
        return caster->combat.cooldowns.at({1, kVolley}).cooldown.charges;
    };
    ASSERT_EQ(charges().size(), 2u);
    AddBuff(caster, "Quiver");
    SharedPointer<TickEvent> cast;
    {
        LOCK lock(caster->GetMutex());
        cast = caster->combat.currentCast;
    }
    ASSERT_TRUE(cast);
    cast->DoTickAction();
    const auto after = charges();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_LE(after[0].readyAt, TIME::Now()) << "a new charge is ready at once";
}

// The summons of a completed cast go to the spawn host once per cast, with the caster; a cast
// without spawn entries asks for none.
TEST_F(AbilityUse, ACompletedCastSummonsItsSpawnEntriesOnce) {
    for (const uint64_t ability : {kBeckon, kBolt}) {
        {
            LOCK lock(caster->GetMutex());
            // The first ability's use leaves a global cooldown, which would hold up the second.
            caster->combat = {};
        }
        ASSERT_FALSE(Use(ability, ability == kBeckon ? T::TargetNone : T::TargetPlayer, ability == kBeckon ? 0 : kFoeId)
                         .error);
        SharedPointer<TickEvent> cast;
        {
            LOCK lock(caster->GetMutex());
            cast = caster->combat.currentCast;
        }
        ASSERT_TRUE(cast);
        cast->DoTickAction();
    }
    // Counted after both casts. Beckon's entry asks for two NPCs and still makes one call, and
    // Bolt, having no entry, makes none.
    ASSERT_EQ(fakes.summonings.size(), 1u);
    EXPECT_EQ(fakes.summonings[0].abilityId, kBeckon);
    // Compares addresses, so it has to be this very player seen as a character, not just one with
    // the same id.
    EXPECT_EQ(fakes.summonings[0].caster, &PlayerAsCharacter(*caster));
}

// The veto comes after the request has passed its checks, so it shows as an abort without an error
// code. The use that follows straight away starts without waiting, which it could not do if the
// veto had left a cooldown running.
TEST_F(AbilityUse, AnInstantAbilityVetoedByItsScriptRollsBack) {
    fakes.scriptsPass = false;
    const Replies vetoed = Use(kPray, T::TargetNone, 0);
    EXPECT_FALSE(vetoed.error);
    EXPECT_EQ(vetoed.aborts, std::vector<uint8_t>{kCastRefused});
    // Checked before the second use, which calls the script again.
    EXPECT_EQ(fakes.scripts, std::vector<std::string>{"Plugin::Pray"});
    {
        LOCK lock(caster->GetMutex());
        EXPECT_FALSE(caster->combat.currentCast);
        // The cooldown entry remains after the rollback; it is the charge that has become ready
        // again.
        const auto& own = caster->combat.cooldowns.at({1, kPray});
        EXPECT_LE(own.cooldown.charges[0].readyAt, TIME::Now()) << "the ability's cooldown is rolled back";
    }
    fakes.scriptsPass = true;
    const Replies passed = Use(kPray, T::TargetNone, 0);
    EXPECT_TRUE(passed.aborts.empty());
    EXPECT_EQ(passed.beginCasts, 0u) << "instant with client prediction: the client shows it itself";
}

// A use that comes slightly too early is held and retried by the server. This needs a running
// scheduler, which the other tests here do without. The checks are all non-fatal, so the
// schedulers are destroyed at the end even when one fails.
TEST_F(AbilityUse, ANearlyReadyUseIsRepeatedOnce) {
    ServerState::stopFlag.store(0);
    TickEventScheduler::CreateSchedulers([] {});
    {
        LOCK lock(caster->GetMutex());
        const TIME soon = TIME::Now() + TIME::FromMilliseconds(100);
        // Written by hand to leave Ward with a single charge that is ready 100 ms from now, close
        // enough for the request to be queued and not refused.
        caster->combat.cooldowns[{1, kWard}] = {TIME::Now(), {{{soon, 100}}}};
    }
    const Replies queued = Use(kWard, T::TargetNone, 0);
    EXPECT_FALSE(queued.error);
    EXPECT_TRUE(queued.aborts.empty()) << "queued: the guard stays silent";
    // Comes while the first request is still waiting for the charge.
    const Replies again = Use(kWard, T::TargetNone, 0);
    EXPECT_EQ(again.aborts, std::vector<uint8_t>{kCastRefused}) << "a second request is not queued";
    // The retry runs on a scheduler thread, so the result is polled, with the lock taken anew at
    // each look. An empty queue alone would not show that the retry started Ward; the global
    // cooldown of 1000 ms does.
    EXPECT_TRUE(Eventually([&] {
        LOCK lock(caster->GetMutex());
        return caster->combat.abilityQueued == 0 &&
               caster->combat.cooldowns.at({0, 0}).cooldown.charges[0].durationMs == 1000;
    })) << "the retry ran and started the global cooldown";
    // Ends the threads before the fixture takes the caster apart.
    TickEventScheduler::DestroySchedulers();
}

// The completed cast through the combat rules as the server installs them: the hostile bolt at a
// player of another faction hurts it, both enter combat, the target sees the record; once the
// target is dead the next use is refused.
TEST_F(AbilityUse, ACompletedCastHurtsItsTargetThroughTheDamageCore) {
    // Takes the place of the fake damage host until the test body ends, so from here on Bolt
    // really costs the foe health.
    SubsystemHosts<InstallCombat> combat;
    // Both stand on one terrain, as a hit needs.
    const SharedPointer<Terrain> terrain = TestGround(folder.Path("ground") + "/").Handle();
    for (const auto& p : {caster, foe}) {
        LOCK lock(p->GetMutex());
        SetTestTerrain(*p, terrain);
    }
    auto castOnce = [&] {
        {
            LOCK lock(caster->GetMutex());
            caster->combat = {}; // no cooldown or cast left from the last use
        }
        const Replies started = Use(kBolt, T::TargetPlayer, kFoeId);
        EXPECT_FALSE(started.error);
        SharedPointer<TickEvent> cast;
        {
            LOCK lock(caster->GetMutex());
            cast = caster->combat.currentCast;
        }
        // A fatal assertion inside a lambda leaves the lambda only; the test goes on with its next
        // line.
        ASSERT_TRUE(cast);
        cast->DoTickAction();
    };
    castOnce();
    uint32_t health = 0;
    {
        // Takes both mutexes together, since the two threat lists belong to different players and
        // should be seen at one moment.
        MULTILOCK both(caster->GetMutex(), foe->GetMutex());
        health = foe->vitals->health;
        EXPECT_TRUE(caster->threat.contains(foe.get()));
        EXPECT_TRUE(foe->threat.contains(caster.get()));
    }
    // The foe began at 500 and Bolt is small, so it must be hurt but alive; the second half of the
    // test needs it alive.
    EXPECT_LT(health, 500u);
    EXPECT_GT(health, 0u);
    // The target hears its first opponent (700) on queue 0 and sees the hit's record.
    const auto sent = InventoryTest::TakeSent(*foe);
    // The combat event is looked for on queue 0 alone, the damage record on any queue. The record
    // must name Bolt and the foe, and its amount must equal the health actually lost.
    bool entered = false, recorded = false;
    for (const auto& packet : sent[0])
        if (auto* event = dynamic_cast<NetworkPacketEventSend*>(packet.get()))
            entered = entered || event->eventId == NetworkPacketEventSend::kEnterCombat;
    for (const auto& packets : sent)
        for (const auto& packet : packets)
            if (auto* damage = dynamic_cast<NetworkPacketDamage*>(packet.get()))
                recorded = recorded || (damage->element.sourceId == kBolt && damage->element.targetId == kFoeId &&
                                        damage->element.amount == int64_t(500 - health));
    EXPECT_TRUE(entered);
    EXPECT_TRUE(recorded);

    {
        LOCK lock(foe->GetMutex());
        // Bolt deals more than the one point left, so this checks that health stops at 0 and does
        // not wrap round below it.
        foe->vitals->health = 1;
    }
    castOnce();
    {
        LOCK lock(foe->GetMutex());
        EXPECT_EQ(foe->vitals->health, 0u) << "the last point went";
    }
    {
        LOCK lock(caster->GetMutex());
        // With the cooldowns gone, the dead target is the one thing left to refuse the next use.
        caster->combat = {};
    }
    // If no error came, the substitute pair yields 0, and the comparison fails without reading an
    // empty optional.
    EXPECT_EQ(Use(kBolt, T::TargetPlayer, kFoeId).error.value_or(std::pair{0u, 0}).first, 701u)
        << "no use at a dead target";
    // The fight left both players in each other's threat and partner lists and on a shared
    // terrain, none of which the fixture's destructor clears.
    MULTILOCK both(caster->GetMutex(), foe->GetMutex());
    for (const auto& p : {caster, foe}) {
        p->threat.clear();
        p->combatPartners.clear();
        SetTestTerrain(*p, {});
    }
}

// The weapon in the caster's main hand adds its modifiers to the hit once, and still does when the
// hit leaves out the caster's own stats (a script's hit with a level offset); through the combat
// rules as the server installs them.
TEST_F(AbilityUse, TheWieldedWeaponCountsOnceAndStaysWhenTheHitIgnoresTheCastersStats) {
    SubsystemHosts<InstallCombat> combat;
    const SharedPointer<Terrain> terrain = TestGround(folder.Path("ground") + "/").Handle();
    for (const auto& p : {caster, foe}) {
        LOCK lock(p->GetMutex());
        SetTestTerrain(*p, terrain);
    }
    // Static for the same reason as the ring's armour type: each weapon keeps a pointer to it.
    static const ItemWeapon::WeaponType_t staves = [] {
        ItemWeapon::WeaponType_t type;
        type.name = "Staff";
        type.hand = 2;
        return type;
    }();
    // Puts a staff into the main hand, replacing the one before. The plain and the keen staff
    // differ in nothing but the modifier and have their own item ids, so any difference in damage
    // comes from the modifier.
    auto wield = [&](uint64_t id, bool keen) {
        auto* weapon = new ItemWeapon;
        weapon->weaponType = &staves;
        if (keen) {
            ItemEquipable::Modifier_t plus100;
            plus100.value = 100.0f;
            weapon->modifiers["DamageOut:Hit"] = plus100;
        }
        LOCK lock(caster->GetMutex());
        caster->inventory->bags[PlayerInventory_t::kEquipmentBag].slots[PlayerInventory_t::kMainHandSlot] =
            InventoryTest::Stack(InventoryTest::Define(id, weapon), 1);
    };
    const SharedPointer<const Ability> bolt = AbilityLoader::GetAbility(kBolt);
    ASSERT_TRUE(bolt);
    // Deals entry 0 of Bolt directly, without a cast, so neither mana nor cooldowns play a part.
    // Health is refilled first, and the loss is returned signed so that two results can be
    // subtracted.
    auto damage = [&](bool ignoreStats) {
        {
            LOCK lock(foe->GetMutex());
            foe->vitals->health = 1000;
        }
        AbilityHitOptions_t options;
        options.ignoreStats = ignoreStats;
        // The offset accompanies the ignored stats, as in the script's hit described above.
        options.levelOffset = ignoreStats ? 1 : 0;
        EXPECT_TRUE(AbilityHits::ApplyAbilityDamage(foe, caster, bolt, 0, {}, TIME::Now(), options));
        LOCK lock(foe->GetMutex());
        return 1000 - int64_t(foe->vitals->health);
    };
    for (bool ignoreStats : {false, true}) {
        wield(950, false);
        const int64_t plain = damage(ignoreStats);
        wield(951, true);
        const int64_t keen = damage(ignoreStats);
        EXPECT_GT(plain, 0) << ignoreStats;
        // The modifier is worth 100. Counted twice it would make a difference near 200, and left
        // out it would make none; the tolerance of 1 leaves room for rounding.
        EXPECT_NEAR(double(keen - plain), 100.0, 1.0) << (ignoreStats ? "ignoring the stats" : "with the stats");
    }
    InventoryTest::TakeSent(*foe);
    MULTILOCK both(caster->GetMutex(), foe->GetMutex());
    for (const auto& p : {caster, foe}) {
        p->threat.clear();
        p->combatPartners.clear();
        SetTestTerrain(*p, {});
    }
}

// A completed cast's channelled entries through the combat rules as the server installs them.
class AbilityChannels : public AbilityUse {
protected:
    // Runs after the base fixture has made the players and after the members below have installed
    // the combat rules and built the terrain.
    AbilityChannels() {
        for (const auto& p : {caster, foe}) {
            LOCK lock(p->GetMutex());
            SetTestTerrain(*p, terrain);
        }
    }
    // Runs before the base destructor and while the combat rules are still installed. The channels
    // themselves go afterwards, when the base class resets the combat state.
    ~AbilityChannels() override {
        MULTILOCK both(caster->GetMutex(), foe->GetMutex());
        for (const auto& p : {caster, foe}) {
            p->threat.clear();
            p->combatPartners.clear();
            SetTestTerrain(*p, {});
        }
    }
    // Uses `ability` at the foe with fresh cooldowns (running channels stay) and completes the cast.
    void CastAtFoe(uint64_t ability) {
        {
            LOCK lock(caster->GetMutex());
            // Clears the cooldowns alone. Resetting the whole combat state would also drop the
            // running channels, which several tests want to keep across casts.
            caster->combat.cooldowns.clear();
            caster->vitals->mana = 100;
        }
        // Use drains the queues here, taking the opening of the cast bar with it. What a test
        // finds after this method was sent on completion of the cast.
        const Replies started = Use(ability, T::TargetPlayer, kFoeId);
        ASSERT_FALSE(started.error);
        SharedPointer<TickEvent> cast;
        {
            LOCK lock(caster->GetMutex());
            cast = caster->combat.currentCast;
        }
        // Holds for an instant ability like Drift too: it also leaves a current cast to be
        // completed. A failure here ends this method but not the calling test.
        ASSERT_TRUE(cast);
        cast->DoTickAction();
    }
    // A copy of the list. Its handles keep the channels alive after they have been removed from
    // the caster, so a test can end one and still inspect it.
    std::vector<SharedPointer<TickEvent>> Channels() {
        LOCK lock(caster->GetMutex());
        return caster->combat.channelledTicks;
    }
    // What the scheduler does with a channel until it ends: its runs while any are left and it is
    // not finished, then its end.
    static void RunOut(const SharedPointer<TickEvent>& channel) {
        while (channel->remainingRuns != 0 && !channel->IsFinished()) {
            // The run is counted before the action, and a negative count is left as it is, so such
            // a channel would go on until it is finished.
            if (channel->remainingRuns > 0)
                --channel->remainingRuns;
            channel->due = TIME::Now();
            channel->DoTickAction();
        }
        // Ending is a step of its own: it takes the channel off the caster's list and, if it was
        // the last one, closes the channel bar.
        channel->Cancel();
    }
    struct Abort {
        uint32_t castId;
        uint8_t reason;
    };
    // Drains the queue as it reads. Tests therefore also call it just to discard earlier packets,
    // and a second call reports only what was sent since the first.
    std::vector<Abort> Aborts() {
        std::vector<Abort> out;
        const auto sent = InventoryTest::TakeSent(*caster);
        for (const auto& packet : sent[0])
            if (auto* abort = dynamic_cast<NetworkPacketAbortCast*>(packet.get()))
                out.push_back({abort->castId, abort->reason});
        return out;
    }
    uint32_t FoeHealth() {
        LOCK lock(foe->GetMutex());
        return foe->vitals->health;
    }

    SubsystemHosts<InstallCombat> combat;
    SharedPointer<Terrain> terrain = TestGround(folder.Path("ground") + "/").Handle();
};

// The spacing is the duration divided by the number of ticks in whole milliseconds: 2500 by 5
// gives 500, 3 by 5 gives 0 and so no channel. A count of 0 has to be caught before that division.
TEST_F(AbilityChannels, AChannelStartsOnlyWithMoreThanOneMillisecondAndTicksAtLeastOneMillisecondApart) {
    struct Case {
        const char* what;
        uint64_t ability;
        int32_t ticks, intervalMs; // 0 ticks: no channel
    };
    for (const Case& c : std::initializer_list<Case>{{"2500 ms in 5 ticks", kSiphon, 5, 500},
                                                     {"1 ms", kFlicker, 0, 0},
                                                     {"0 ticks", kIdle, 0, 0},
                                                     {"5 ticks in 3 ms: 0 ms apart", kBuzz, 0, 0}}) {
        {
            LOCK lock(caster->GetMutex());
            caster->combat = {};
        }
        InventoryTest::TakeSent(*caster);
        CastAtFoe(c.ability);
        // Holds the completion's packets alone. It must stay in scope while the begins are in use,
        // because they point into its packets.
        const auto sent = InventoryTest::TakeSent(*caster);
        std::vector<uint8_t> aborts;
        std::vector<const NetworkPacketBeginCast*> begins;
        for (const auto& packet : sent[0]) {
            if (auto* abort = dynamic_cast<NetworkPacketAbortCast*>(packet.get()))
                aborts.push_back(abort->reason);
            if (auto* begin = dynamic_cast<NetworkPacketBeginCast*>(packet.get()))
                begins.push_back(begin);
        }
        const auto channels = Channels();
        if (c.ticks == 0) {
            EXPECT_TRUE(channels.empty()) << c.what;
            EXPECT_TRUE(begins.empty()) << c.what;
            // Either bar must be closed or replaced. Without a channel the cast bar gets its
            // ordinary end; with one, a new bar begins and no abort is sent.
            EXPECT_EQ(aborts, std::vector<uint8_t>{kCastEnded}) << c.what << ": the cast bar ends";
            continue;
        }
        ASSERT_EQ(channels.size(), 1u) << c.what;
        EXPECT_EQ(channels[0]->GetType(), TICKEVENT_CHANNEL);
        EXPECT_EQ(channels[0]->remainingRuns, c.ticks) << c.what;
        EXPECT_EQ(channels[0]->interval, c.intervalMs) << c.what;
        EXPECT_FALSE(channels[0]->noFirstDelay) << c.what << ": the first tick one interval after completion";
        EXPECT_TRUE(aborts.empty()) << c.what << ": the channel bar replaces the cast bar";
        ASSERT_EQ(begins.size(), 1u) << c.what;
        EXPECT_EQ(begins[0]->castId, kCastId);
        EXPECT_EQ(begins[0]->abilityId, c.ability);
        // Ticks times interval, here 5 times 500 or 2500 ms.
        EXPECT_EQ(begins[0]->duration, uint32_t(c.ticks * c.intervalMs));
        EXPECT_LE(begins[0]->elapsed, begins[0]->duration);
        EXPECT_EQ(begins[0]->castFlags, NetworkPacketBeginCast::kChannel) << "a player target";
        EXPECT_EQ(begins[0]->targetId, kFoeId);
        // Takes the channel down by hand, so it does not run on into the next row.
        channels[0]->Finish();
        channels[0]->Cancel();
    }
}

// Steps through the ticks by hand instead of using RunOut, so that health and packets can be
// checked between the last tick and the end.
TEST_F(AbilityChannels, EachTickHitsTheTargetAndTheLastEndClosesTheChannelBarOnce) {
    CastAtFoe(kSiphon);
    Aborts();
    const auto channels = Channels();
    ASSERT_EQ(channels.size(), 1u);
    const uint32_t before = FoeHealth();
    uint32_t last = before;
    for (int tick = 0; tick < 5; ++tick) {
        --channels[0]->remainingRuns;
        channels[0]->due = TIME::Now();
        channels[0]->DoTickAction();
        const uint32_t now = FoeHealth();
        EXPECT_LT(now, last) << "tick " << tick << " hits";
        last = now;
    }
    // Having no runs left is not the same as being finished. The flag stays unset after five good
    // ticks, and the bar closes in the cancel below.
    EXPECT_FALSE(channels[0]->IsFinished());
    EXPECT_TRUE(Aborts().empty()) << "the ticks themselves close nothing";
    channels[0]->Cancel();
    const auto ended = Aborts();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, kCastEnded);
    EXPECT_EQ(ended[0].castId, kCastId);
    EXPECT_TRUE(Channels().empty());
    // By now the channel is no longer in the caster's list.
    channels[0]->Cancel();
    EXPECT_TRUE(Aborts().empty()) << "a second end sends nothing";
}

TEST_F(AbilityChannels, OnlyTheLastOfSeveralChannelsToEndTellsTheClient) {
    CastAtFoe(kStroll); // two channelled entries
    Aborts();
    const auto channels = Channels();
    ASSERT_EQ(channels.size(), 2u);
    // Ends the later entry first, to show that what matters is being the last one running, not the
    // position in the list.
    RunOut(channels[1]);
    EXPECT_TRUE(Aborts().empty()) << "another channel still runs";
    EXPECT_EQ(Channels().size(), 1u);
    RunOut(channels[0]);
    EXPECT_EQ(Aborts().size(), 1u);
    EXPECT_TRUE(Channels().empty());
}

// The tick that finds its target out of reach finishes the channel itself, leaving 4 of the 5 runs
// unused. The client is still told just once, at the cancel.
TEST_F(AbilityChannels, AChannelEndsWhenItsTickAppliesNothing) {
    CastAtFoe(kSiphon);
    const auto channels = Channels();
    ASSERT_EQ(channels.size(), 1u);
    {
        LOCK lock(foe->GetMutex());
        SetTestTerrain(*foe, {}); // a target out of the world cannot be hit
    }
    --channels[0]->remainingRuns;
    channels[0]->due = TIME::Now();
    channels[0]->DoTickAction();
    EXPECT_TRUE(channels[0]->IsFinished());
    EXPECT_EQ(channels[0]->remainingRuns, 4);
    Aborts();
    channels[0]->Cancel();
    EXPECT_EQ(Aborts().size(), 1u);
}

TEST_F(AbilityChannels, MovingEndsOnlyTheChannelsThatDoNotAllowItAndTheirEndClosesTheBar) {
    CastAtFoe(kStroll);
    Aborts();
    const auto channels = Channels();
    ASSERT_EQ(channels.size(), 2u);
    // Reports a step of one unit along x without changing the stored position. The caster's lock
    // is held throughout the call.
    auto step = [&] {
        LOCK lock(caster->GetMutex());
        const VECTOR3<double> from = caster->positionRecord->position;
        PlayerMovingCasts::InterruptCasts(caster, from, from + VECTOR3<double>{1, 0, 0}, TIME::Now());
    };
    step();
    // Stroll's two entries differ in AllowChannelingWhileMoving. The test accepts either order in
    // the list and finds out which is which from the finished flag.
    EXPECT_TRUE(channels[0]->IsFinished() != channels[1]->IsFinished()) << "exactly the standing channel ends";
    const auto& standing = channels[0]->IsFinished() ? channels[0] : channels[1];
    const auto& walking = channels[0]->IsFinished() ? channels[1] : channels[0];
    standing->Cancel();
    // The walking channel still needs the bar, so the end of the standing one is not announced.
    EXPECT_TRUE(Aborts().empty());
    EXPECT_EQ(Channels(), std::vector<SharedPointer<TickEvent>>{walking});
    RunOut(walking);
    EXPECT_EQ(Aborts().size(), 1u);
}

TEST_F(AbilityChannels, ANewCastFinishesTheChannelsWhichThenEndSilently) {
    CastAtFoe(kSiphon);
    const auto channels = Channels();
    ASSERT_EQ(channels.size(), 1u);
    {
        LOCK lock(caster->GetMutex());
        // Lets Bolt start despite the global cooldown from Siphon, while the channel stays in
        // place.
        caster->combat.cooldowns.clear();
    }
    ASSERT_FALSE(Use(kBolt, T::TargetPlayer, kFoeId).error);
    EXPECT_TRUE(channels[0]->IsFinished());
    // The request itself empties the list, before the channel's own end has run. That end then
    // finds its channel no longer listed and sends no abort, which would otherwise close Bolt's
    // bar.
    EXPECT_TRUE(Channels().empty());
    channels[0]->Cancel();
    EXPECT_TRUE(Aborts().empty()) << "the new cast owns the bar now";
}

// Siphon has a cast time and Drift has none but allows client prediction. Both get their channel;
// the difference lies solely in whether the server shows the caster a bar.
TEST_F(AbilityChannels, TheCasterSeesTheChannelBarUnlessItsClientPredictedAnInstantCast) {
    struct Case {
        const char* what;
        uint64_t ability;
        size_t channelBars; // begin-casts with the channel flag the caster gets
    };
    for (const Case& c : std::initializer_list<Case>{{"a timed cast", kSiphon, 1}, {"an instant predicted cast", kDrift, 0}}) {
        {
            LOCK lock(caster->GetMutex());
            caster->combat = {};
        }
        CastAtFoe(c.ability);
        size_t bars = 0;
        const auto sent = InventoryTest::TakeSent(*caster);
        // Tests the channel bit by itself, so begin-casts without it are not counted.
        for (const auto& packet : sent[0])
            if (auto* begin = dynamic_cast<NetworkPacketBeginCast*>(packet.get()))
                bars += (begin->castFlags & NetworkPacketBeginCast::kChannel) != 0;
        EXPECT_EQ(bars, c.channelBars) << c.what;
        const auto channels = Channels();
        EXPECT_EQ(channels.size(), 1u) << c.what << ": the channel runs all the same";
        for (const auto& channel : channels) {
            channel->Finish();
            channel->Cancel();
        }
    }
}

// Unlike silence or missing mana, being replaced does not stop a completion. The older cast still
// starts its channel, but it sends no abort and leaves the current cast as it is.
TEST_F(AbilityChannels, ACastReplacedAsTheCurrentCastStillStartsItsChannelAndLeavesTheNewerCastAlone) {
    const Replies started = Use(kSiphon, T::TargetPlayer, kFoeId);
    ASSERT_FALSE(started.error);
    const SharedPointer<TickEvent> newer(new TickEventLambda(1, EFirstRun::AfterInterval, 1000, {}));
    SharedPointer<TickEvent> cast;
    {
        LOCK lock(caster->GetMutex());
        cast = caster->combat.currentCast;
        // Swaps the cast out after taking a handle to it, which keeps it alive to be completed.
        caster->combat.currentCast = newer;
    }
    ASSERT_TRUE(cast);
    cast->DoTickAction();
    EXPECT_EQ(Channels().size(), 1u);
    EXPECT_TRUE(Aborts().empty());
    LOCK lock(caster->GetMutex());
    EXPECT_EQ(caster->combat.currentCast, newer);
    // Marks the channel as finished while the lock is still held; the list itself is emptied by
    // the fixture's destructor.
    for (const auto& channel : caster->combat.channelledTicks)
        channel->Finish();
}

// A quest interaction completes as a free cast of its ability from the player at the NPC (here a
// character like any other): its instant entry hits, its talent-only entry does not, its channel
// starts and its bar is always shown to the caster, which pays nothing and gets no reason-0 end.
TEST_F(AbilityChannels, AnInteractionCompletesAsAFreeCastOfItsAbility) {
    InventoryTest::TakeSent(*caster);
    InventoryTest::TakeSent(*foe);
    // The records of the blessing's hits the foe sees.
    auto hits = [&] {
        size_t n = 0;
        for (const auto& queue : InventoryTest::TakeSent(*foe))
            for (const auto& packet : queue)
                if (auto* damage = dynamic_cast<NetworkPacketDamage*>(packet.get()))
                    n += damage->element.sourceId == kBlessing && damage->element.targetId == kFoeId;
        return n;
    };
    const uint32_t before = FoeHealth();
    Host<PlayerCastCompletionHost>::Get().CompleteCast(PlayerAsCharacter(caster), PlayerAsCharacter(foe),
                                                       AbilityLoader::GetAbility(kBlessing));
    EXPECT_LT(FoeHealth(), before);
    // Blessing has three entries. A second hit here would mean that the talent-only entry was
    // dealt as well, or that the channel ticked without waiting for its interval.
    EXPECT_EQ(hits(), 1u) << "the instant entry alone, at once";
    const auto sent = InventoryTest::TakeSent(*caster);
    std::vector<const NetworkPacketBeginCast*> bars;
    for (const auto& packet : sent[0]) {
        EXPECT_FALSE(dynamic_cast<NetworkPacketAbortCast*>(packet.get())) << "a free cast ends no cast bar";
        if (auto* begin = dynamic_cast<NetworkPacketBeginCast*>(packet.get()))
            bars.push_back(begin);
    }
    ASSERT_EQ(bars.size(), 1u);
    // No request lies behind this cast, so its bar cannot carry a client's cast id and has all
    // bits set instead.
    EXPECT_EQ(bars[0]->castId, ~uint32_t(0)) << "no cast slot";
    EXPECT_EQ(bars[0]->duration, 1000u);
    const auto channels = Channels();
    ASSERT_EQ(channels.size(), 1u);
    {
        LOCK lock(caster->GetMutex());
        // Blessing costs 30, so a paid completion would have left 70.
        EXPECT_EQ(caster->vitals->mana, 100u);
    }
    RunOut(channels[0]);
    EXPECT_EQ(hits(), 2u) << "the channel's two ticks";
}

} // namespace
