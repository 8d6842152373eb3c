// A profession ability used on an item slot (the move request's mode 'o'): the refusals in their
// order, the cast with its cooldowns and its end, the instant cast, and handlers that refuse.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "items/Professions.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "rules/Ability.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerProfessionAbility.h"

namespace {

// The ability ids have to match those in the XML that the fixture writes. The last constant is the
// profession that the grants name.
constexpr uint64_t kWhittling = 70, kNotching = 71, kCarving = 72, kGrantingProfession = 1;
using Queues = std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>;

/// Answers each handler call from a list of answers (true once it runs out) and records the calls.
struct ScriptedHandlers final : ProfessionAbilityScriptHost {
    // Writes each call down as reference@plugin:bag/slot, for example "Mark@0:7/2", before it
    // looks for an answer, so refused calls are recorded too.
    bool CallHandler(uint64_t plugin, const std::string& reference, uint64_t, TIME, const SharedPointer<const Ability>&,
                     const SharedPointer<Player_t>&, uint8_t bag, uint16_t slot) override {
        calls.push_back(reference + "@" + std::to_string(plugin) + ":" + std::to_string(bag) + "/" + std::to_string(slot));
        // Tests that script nothing therefore get handlers that agree to everything.
        if (answers.empty())
            return true;
        // Copied into a plain bool before the erase. The front of a vector of bool is a proxy into
        // the vector's storage, and after the erase it would read the next answer.
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<bool> answers;
    std::vector<std::string> calls;
};

// Loads three abilities that differ in cast time, cooldown and permissions, and a player who just
// meets the skill they need. Each test then calls UseOnItem without holding the mutex and judges
// the outcome by the packets sent, the running cast and the cooldown table.
class ProfessionAbility : public ::testing::Test {
protected:
    ProfessionAbility() {
        AbilityLoader::ClearAll();
        // Whittling has a cast time and is barred in combat; Notching is instant and allowed in a
        // vehicle; Carving is instant with two script handlers. Attributes left out take the
        // loader's defaults, and the refusal tests show that Whittling is barred in a vehicle that
        // way.
        folder.Put("abilities.xml", R"(<abilities>
          <professionAbility ID="70" Name="Whittling" CastTime="1000" Cooldown="5000" AllowUseInCombat="false"/>
          <professionAbility ID="71" Name="Notching" Cooldown="2000" AllowUseInVehicle="true"/>
          <professionAbility ID="72" Name="Carving"><lua Func="Mark"/><lua Func="Tools::Cut"/></professionAbility>
        </abilities>)");
        EXPECT_TRUE(AbilityLoader::Initialize(folder.Dir().string() + "/"));
        // Each ability is granted by the same profession from skill 5 on, which is the skill set
        // below. Skill 4 is thus the highest that is refused.
        for (const char* name : {"Whittling", "Notching", "Carving"})
            Profession::DefineGrant(name, {kGrantingProfession, 5});
        player = PlayerInWorld(7, {1000, 1500, 4000, 100, 500, 100, 1000, 100});
        SetSkill(5);
    }
    // Clears the combat state first, because a cast left in it was made with a pointer to the
    // player and could keep both alive. The grants and abilities are process-wide and are reset
    // for the next test. The handler host is still installed at this point, as members go only
    // after this body.
    ~ProfessionAbility() override NO_THREAD_SAFETY_ANALYSIS {
        {
            LOCK lock(player->GetMutex());
            player->combatPartners.clear();
            player->combat = {};
        }
        InventoryTest::TakeSent(*player);
        Profession::ResetGrants();
        AbilityLoader::ClearAll();
    }
    // Replaces the whole entry, so the rank goes back to 0 along with the new skill.
    void SetSkill(uint16_t skill) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        player->professionState->professions[kGrantingProfession] = {skill, 0};
    }
    // Works on queues that were already taken, so one batch of packets can be checked for errors
    // and for cast bars. The caller names the queue; the refusals arrive in queue 3.
    std::vector<uint32_t> Errors(const Queues& sent, int queue) {
        std::vector<uint32_t> out;
        for (auto* e : SentOf<NetworkPacketErrorCode>(sent[queue]))
            out.push_back(e->errorCode);
        return out;
    }
    // Hands out a shared pointer, so a test can go on using the cast after the mutex is released
    // and after the player has dropped it.
    SharedPointer<TickEvent> CurrentCast() NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        return player->combat.currentCast;
    }
    // Tells only whether an entry exists, not whether it is still running: a cooldown given back
    // keeps its entry. Kind 1 is keyed by ability id, and {0, 0} is the global group.
    bool HasCooldown(uint32_t kind, uint64_t id) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        return player->combat.cooldowns.contains({kind, id});
    }

    TempFolder folder{"tessaroth-profession-ability-"};
    ScriptedHandlers handlers;
    // Declared after the handlers it refers to, so it is removed before they are destroyed.
    ScopedHost<ProfessionAbilityScriptHost> handlerHost{handlers};
    SharedPointer<Player_t> player;
};

// Two of the cases break two rules at once, and the single error code shows which check comes
// first: death (800) before combat (1200), and missing skill (704) before the vehicle (703). An
// unknown ability and a running craft are refused without any error.
TEST_F(ProfessionAbility, RefusalsComeInTheirOrder) {
    SharedPointer<Player_t> other = PlayerInWorld(8, {1000, 1500, 4000, 100, 500, 100, 1000, 100});
    struct Case {
        const char* what;
        uint64_t ability;
        std::function<void(Player_t&)> set;
        std::vector<uint32_t> errors;
    };
    const std::vector<Case> cases = {
        {"no such ability", 99, nullptr, {}},
        {"dead, and in combat", kWhittling,
         [&](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
             p.vitals->health = 0;
             p.combatPartners[other.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(other));
         },
         {800}},
        {"in combat", kWhittling,
         [&](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
             p.combatPartners[other.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(other));
         },
         {1200}},
        {"skill 4 below the grant's 5, in a vehicle", kWhittling,
         [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
             p.professionState->professions[kGrantingProfession].skill = 4;
             SetTestInteractionObject(p, 3, 1);
         },
         {704}},
        {"in a vehicle", kWhittling, [](Player_t& p) NO_THREAD_SAFETY_ANALYSIS { SetTestInteractionObject(p, 3, 1); }, {703}},
        {"crafting runs", kNotching,
         [&](Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
             // Notching has no cast time, and still a craft that is under way holds it back.
             p.combat.currentCast =
                 SharedPointer<TickEvent>(new TickEventCraft(1, 1000, player, CraftingRecipe_t{}, true, {}));
         },
         {}},
    };
    // Each case starts from a state in which the use would succeed, so nothing but its own change
    // can cause the refusal. The change is made inside the locked block, so these functions must
    // not take the mutex themselves.
    for (const Case& c : cases) {
        {
            LOCK lock(player->GetMutex());
            player->vitals->health = 1000;
            player->combatPartners.clear();
            player->combat = {};
            player->professionState->professions[kGrantingProfession] = {5, 0};
            SetTestInteractionObject(*player, Player_t::kNone, 0);
            if (c.set)
                c.set(*player);
        }
        // Anything sent during the setup is dropped, so the codes below belong to this one use.
        InventoryTest::TakeSent(*player);
        PlayerProfessionAbility::UseOnItem(player, c.ability, 7, 2);
        const Queues sent = InventoryTest::TakeSent(*player);
        EXPECT_EQ(Errors(sent, 3), c.errors) << c.what;
        EXPECT_TRUE(SentOf<NetworkPacketBeginCast>(sent[0]).empty()) << c.what;
        // A refusal must come before the cooldowns start; the combat state was emptied above, so
        // an entry could only be from this use.
        EXPECT_FALSE(HasCooldown(1, c.ability)) << c.what;
    }
    // A vehicle that the ability allows.
    {
        // Also removes the craft that the last case left as the running cast, which would hold the
        // ability back here too.
        LOCK lock(player->GetMutex());
        player->combat = {};
        SetTestInteractionObject(*player, 3, 1);
    }
    PlayerProfessionAbility::UseOnItem(player, kNotching, 7, 2);
    EXPECT_TRUE(HasCooldown(1, kNotching));
}

TEST_F(ProfessionAbility, ACastStartsTheCooldownsAndItsEndClosesTheBar) {
    // Whittling's cast time of 1000 becomes the interval of the tick event. Both cooldowns are
    // there as soon as the cast begins, not when it ends.
    PlayerProfessionAbility::UseOnItem(player, kWhittling, 7, 2);
    const SharedPointer<TickEvent> cast = CurrentCast();
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->GetType(), TICKEVENT_CAST_PROFESSION_ABILITY);
    EXPECT_EQ(cast->interval, 1000);
    EXPECT_TRUE(HasCooldown(1, kWhittling));
    EXPECT_TRUE(HasCooldown(0, 0)) << "the global cooldown group";
    // A second use while it runs: the running profession cast holds it back.
    PlayerProfessionAbility::UseOnItem(player, kNotching, 7, 2);
    EXPECT_EQ(CurrentCast(), cast);
    EXPECT_FALSE(HasCooldown(1, kNotching));

    InventoryTest::TakeSent(*player);
    // Runs the end of the cast directly instead of waiting for the second to pass.
    cast->DoTickAction();
    const Queues sent = InventoryTest::TakeSent(*player);
    const auto ends = SentOf<NetworkPacketAbortCast>(sent[0]);
    ASSERT_EQ(ends.size(), 1u);
    // The closing packet names no particular cast: its id has all bits set, and reason 0 marks an
    // ordinary end.
    EXPECT_EQ(ends[0]->castId, ~uint32_t(0));
    EXPECT_EQ(ends[0]->reason, 0);
    EXPECT_FALSE(CurrentCast());
    cast->Finish();
}

TEST_F(ProfessionAbility, AnInstantCastShowsItsBarAtOnce) {
    // Without a cast time the use still sends a begin packet, with duration 0, and starts the
    // cooldown, but it leaves no tick event on the player.
    PlayerProfessionAbility::UseOnItem(player, kNotching, 7, 2);
    const Queues sent = InventoryTest::TakeSent(*player);
    const auto casts = SentOf<NetworkPacketBeginCast>(sent[0]);
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_EQ(casts[0]->abilityId, kNotching);
    EXPECT_EQ(casts[0]->duration, 0u);
    EXPECT_FALSE(CurrentCast()) << "an instant cast is no running cast";
    EXPECT_TRUE(HasCooldown(1, kNotching));
}

TEST_F(ProfessionAbility, HandlersThatRefuseStopTheUseOrGiveTheCooldownsBack) {
    // The first handler refuses: the second runs all the same, and nothing starts.
    handlers.answers = {false, true};
    PlayerProfessionAbility::UseOnItem(player, kCarving, 7, 2);
    // The plugin is the upper 32 bits of the ability id, still in place. For id 72 that is 0, so
    // the first call reads "Mark@0:7/2". The reference goes through whole, including the "Tools::"
    // in front.
    const std::string plugin = std::to_string(kCarving & ~uint64_t(0xFFFFFFFF));
    EXPECT_EQ(handlers.calls, (std::vector<std::string>{"Mark@" + plugin + ":7/2", "Tools::Cut@" + plugin + ":7/2"}));
    EXPECT_FALSE(HasCooldown(1, kCarving));

    // Both pass at the request, one refuses at the instant cast: the cooldowns are as before.
    handlers.calls.clear();
    // The first two answers serve the request, the other two the instant cast, so the refusal
    // comes from the second handler after the cooldowns have started.
    handlers.answers = {true, true, true, false};
    PlayerProfessionAbility::UseOnItem(player, kCarving, 7, 2);
    EXPECT_EQ(handlers.calls.size(), 4u);
    {
        LOCK lock(player->GetMutex());
        auto own = player->combat.cooldowns.find({1, kCarving});
        // The entry stays in the table, so HasCooldown could not show the difference. What counts
        // is that its first charge is ready now and not two or more seconds ahead.
        ASSERT_NE(own, player->combat.cooldowns.end());
        EXPECT_LE(own->second.cooldown.charges.front().readyAt, TIME::Now()) << "its charge given back";
    }
    EXPECT_TRUE(SentOf<NetworkPacketBeginCast>(InventoryTest::TakeSent(*player)[0]).empty());
}

} // namespace
