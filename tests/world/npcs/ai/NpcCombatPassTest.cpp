// A fighting NPC's think step with the real combat pass: it chases its target along the combat
// position search, ends the fight with a target that ran too far and evades,
// ends combat with everyone when no player is left in its chunk, gives up a target it cannot
// reach, keeps still while stunned, calls its neighbours into the fight, and moves where its
// buffs send it: away from allies, to an NPC, or out of an NPC's reach.
#include <gtest/gtest.h>

#include <optional>

#include "core/Mutex.h"
#include "game/combat/CombatInstall.h"
#include "net/NetworkPeer.h"
#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "tests/support/Eventually.h"
#include "tests/support/NoPlayerShips.h"
#include "world/players/AtomicSpaceShip.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/NpcCombatAreas.h"
#include "game/combat/NpcCombatPass.h"
#include "game/combat/NpcCombatPosition.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/pathfinding/NpcPathJob.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/PlayerPeers.h"

namespace {

using Vec = VECTOR3<double>;
using CombatJob_t = Pathfinding::NpcGetShortestPathJob<NpcCombatKey_t>;
constexpr double kFloor = 20.0; // the test terrain is solid below

// A bite the NPC must stand close to use.
constexpr const char* kBite = R"(<abilities>
  <ability ID="31" Name="Bite" Cooldown="1000" GlobalCooldown="0" Range="2"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="5"/></damage></ability>
  <ability ID="32" Name="Kick" Cooldown="3000" GlobalCooldown="0" Range="3"><target Type="Hostile"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="1" InterruptCast="1"/></damage></ability>
  <ability ID="33" Name="Firestorm" CastTime="10000" Interruptable="1" Range="10"><target Type="Hostile"/><ai Interrupt="1"/>
    <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="1"/></damage></ability>
</abilities>)";

// Gives the tests one NPC with a bite, and keeps the path jobs it files in `jobs` instead of
// running them, so a test decides when a search delivers its path. The combat pass runs against
// the installed combat subsystems, so a bite also lands through a job of its own and tests must
// wait for its effect.
class NpcCombatPass_f : public NpcAiTick_f {
protected:
    // The base SetUp runs first because it provides the terrain and the NPC used here. The
    // abilities must be loaded before AbilityLoader::GetAbility looks up 31, and `biter` must be
    // set before MakeBiter hands it to the NPC.
    void SetUp() override {
        NpcAiTick_f::SetUp();
        RouteTerrainJobs(*terrain, [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); });
        rulesFolder.Put("abilities.xml", kBite);
        ASSERT_TRUE(AbilityLoader::Initialize(rulesFolder.Dir().string() + "/"));
        SharedPointer<AI_Base> ai(new AI_Base);
        ai->id = 40;
        NpcAbility_t bite;
        bite.ability = AbilityLoader::GetAbility(31);
        bite.cooldownID = 31;
        bite.priority = 1;
        ai->npcAbilities.push_back(bite);
        // The NPCs given to MakeBiter share this one AI object, so a test that changes a field of
        // `biter` changes it for those NPCs too, even after MakeBiter has run.
        biter = ai;
        MakeBiter(npc);
    }
    /// A hostile NPC that bites, on the ground at (10, 10).
    void MakeBiter(const SharedPointer<NPC_t>& n) {
        // Takes the NPC's lock itself, so call it without holding that lock.
        LOCK lock(n->GetMutex());
        n->AI = biter;
        n->Extents = {0.25, 0.5, 0.25};
        n->Position = n->movement.HomePosition = {10, kFloor, 10}; // on the ground, not in it
        // The old attitude bits are cleared before 2 is set, since a plain OR would mix the new
        // attitude with whatever was there. The other visible flags stay as they are.
        n->VisibleFlags = (n->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
    }
    /// The NPC and the player fight each other.
    void Engage(const SharedPointer<Player_t>& player) {
        // Phases are shared before the fight starts, so a phase difference cannot be the reason a
        // test sees the fight end. Both characters are then locked together, because entering
        // combat writes to the threat lists on both sides.
        ShareNpcPhases(*player, *npc);
        const SharedPointer<CharacterBase> a(npc), b(PlayerAsCharacter(player));
        MULTILOCK both(a->GetMutex(), b->GetMutex());
        CharacterBase::EnterCombatWith(a, b);
    }
    /// One tick whose move is carried out, then the path jobs it filed are run.
    void TickAndMove(uint64_t tick, const std::vector<SharedPointer<Player_t>>& present) {
        // Here `finish` is what carries out the move of the tick, and it may be empty, hence the
        // check before the call.
        NpcTickEntry_t entry = Tick(npc, tick, present);
        if (entry.finish)
            entry.finish();
        // The list is swapped for an empty one before the loop. A job that files another one while
        // it runs then appends to the fresh `jobs`, where the next tick finds it, and does not
        // invalidate the vector being walked.
        for (const SharedPointer<QueueJob>& job : std::exchange(jobs, {}))
            job->DoJob();
    }
    // Measures on the ground plane and ignores height: from (10, 20, 10) to (18, 20, 10) it gives
    // 8. It takes the NPC's lock itself.
    double DistanceTo(const SharedPointer<Player_t>& player) {
        const Vec at = PlayerAsCharacter(*player).GetPosition();
        LOCK lock(npc->GetMutex());
        const Vec d = at - npc->Position;
        return std::sqrt(d.x * d.x + d.z * d.z);
    }

    // The NPCs let go of their AI, abilities and buffs while the base fixture still stands, and
    // before AbilityLoader::ClearAll empties the loaded definitions these refer to. The threat
    // lists of the players are emptied after the base TearDown, each under that player's lock.
    void TearDown() override {
        for (const SharedPointer<NPC_t>& n : made) {
            LOCK lock(n->GetMutex());
            n->AI = {};
            n->combat.DropAbilities();
            n->combat.ChosenAbility = {};
            n->GetBuffs().clear();
        }
        NpcAiTick_f::TearDown();
        for (const SharedPointer<Player_t>& p : players) {
            LOCK lock(PlayerAsCharacter(*p).GetMutex());
            PlayerAsCharacter(*p).threat.clear();
        }
        AbilityLoader::ClearAll();
    }

    SharedPointer<AI_Base> biter;
    SubsystemHosts<InstallCombat> combatHosts; // the real combat pass among them
    PlayerEntities entities;                    // what the hits tell reaches the players near them
    // Refers to `entities`, so it must stay declared after it: members are destroyed in reverse
    // order, which removes the host before the object it points to.
    ScopedHost<PlayerEntityHost> entityHost{entities};
    TempFolder rulesFolder{"tessaroth-npc-combat-pass-"};
    // Path jobs in the order they were filed, filled by the callback set in SetUp. Nothing runs
    // them unless a test calls DoJob, so their number tells how many searches a tick asked for.
    std::vector<SharedPointer<QueueJob>> jobs;
};

TEST_F(NpcCombatPass_f, AFightingNpcClosesInOnItsTargetThroughACombatPositionSearch) {
    // The player starts 8 units away on x, well past the bite's range of 2, so the first tick
    // cannot bite and has to look for a place to stand.
    const SharedPointer<Player_t> player = Player(501, {18, kFloor, 10});
    Engage(player);
    NpcTickEntry_t first = Tick(npc, 1, {player});
    ASSERT_EQ(jobs.size(), 1u) << "out of reach: it asks for a combat position";
    // The cast to a reference throws std::bad_cast if the job is of another kind, so this line
    // also checks that the tick filed a combat position search and not some other path job.
    const auto& request = dynamic_cast<CombatJob_t&>(*jobs.front()).GetRequest();
    EXPECT_EQ(request.goal, (Vec{18, kFloor, 10})) << "the search aims at the target";
    EXPECT_EQ(request.extraNodes, 64u);
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->combat.TargetID, 501u);
        EXPECT_EQ(npc->combat.WasInCombat, 1);
        EXPECT_EQ(npc->movement.PathRequestPending, 1);
        EXPECT_EQ(npc->movement.PathCredit, 50) << "spent on the request, then earned by the tick";
        EXPECT_TRUE(npc->threat.count(&PlayerAsCharacter(*player))) << "still fighting";
    }
    // Runs the search by hand. Until this call the request is still pending; afterwards the path
    // it found is on the NPC and can be checked.
    jobs.front()->DoJob();
    jobs.clear();
    {
        LOCK lock(npc->GetMutex());
        ASSERT_FALSE(npc->movement.Path.empty()) << "a standing place was found";
        const Vec end = npc->movement.Path.back();
        // The 2.0 is the Range of the bite and the 0.25 equals the NPC's extent on x and z. A path
        // ending at x = 16 passes, since 18 - 16 = 2 is at most 2.25.
        EXPECT_LE(std::hypot(end.x - 18, end.z - 10), 0.25 + 2.0) << "within the bite's range of the target";
        EXPECT_NE(npc->movement.PathTarget, (VECTOR3<int64_t>{-1, -1, -1})) << "its cell is claimed";
    }
    // Starts at tick 2 because tick 1 was spent above. The upper bound keeps an NPC that never
    // arrives from looping forever: the loop runs out and the distance check after it fails.
    for (uint64_t tick = 2; tick < 80 && DistanceTo(player) > 2.25; ++tick)
        TickAndMove(tick, {player});
    EXPECT_LE(DistanceTo(player), 2.0 + 0.25) << "it stands within its bite's reach of the player";
    // Locks the player on each call, so it can be polled while the bite's job works on the same
    // player. Do not call it with the NPC's lock held.
    auto hurt = [&] {
        LOCK lock(PlayerAsCharacter(*player).GetMutex());
        return PlayerAsCharacter(*player).GetHealthFraction() < 1.0;
    };
    for (uint64_t tick = 80; tick < 100 && !hurt(); ++tick) {
        TickAndMove(tick, {player});
        // The result is ignored on purpose: a tick need not bite, and then the wait simply runs
        // out and the next tick tries again. The check after the loop decides the test.
        Eventually(hurt); // the bite lands in a job of its own
    }
    EXPECT_TRUE(hurt()) << "and bites it";
    LOCK lock(npc->GetMutex());
    EXPECT_TRUE(npc->threat.count(&PlayerAsCharacter(*player))) << "still fighting it";
}

TEST_F(NpcCombatPass_f, ATargetBeyondFortyUnitsEndsTheFightAndTheNpcEvades) {
    {
        LOCK lock(npc->GetMutex());
        // Position and home are the same point, so the distance from home cannot end this fight.
        // What is left is the distance to the target: 30 units on x and 30 on z, and the root of
        // 1800 is about 42.4, just past 40.
        npc->Position = {31, kFloor, 31};
        npc->movement.HomePosition = {31, kFloor, 31};
    }
    const SharedPointer<Player_t> player = Player(502, {1, kFloor, 1}); // 42.4 units away, same chunk
    Engage(player);
    Tick(npc, 1, {player});
    {
        LOCK lock(npc->GetMutex());
        EXPECT_TRUE(npc->threat.empty()) << "the far target was dropped";
        EXPECT_EQ(npc->life.Countdown, 300) << "and the NPC evaded";
        EXPECT_EQ(npc->combat.WasInCombat, 0) << "an evade ends its fight for good";
    }
    LOCK lock(PlayerAsCharacter(*player).GetMutex());
    EXPECT_FALSE(PlayerAsCharacter(*player).threat.count(npc.get())) << "on both sides";
}

// A player handed over to another game server plays there: this server's NPC that fought it
// lets it go on its next tick, as it would a player who left the world, and the player no longer
// stands on the terrain here.
TEST_F(NpcCombatPass_f, APlayerHandedOverToAnotherServerIsNoLongerFought) {
    const SharedPointer<Player_t> player = Player(503, {12, kFloor, 10});
    Engage(player);
    {
        LOCK lock(PlayerAsCharacter(*player).GetMutex());
        // The login state changes before LeftForOtherServer is called, so that call finds a player
        // who is already marked as handed over.
        PlayerAsPeer(*player).loginState.exchange(ELoginState::HandedOver);
    }
    NoPlayerShips noShips;
    ScopedHost<PlayerShipsHost> shipsHost{noShips};
    struct Sectors final : PlayerUniverseHost {
        SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey&) override { return {}; }
        uint64_t GetUniverseTimeMs() const override { return 0; }
        void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
        void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
        void RemovePlayer(const SharedPointer<Player_t>& p) override { removed.push_back(p.get()); }
        std::vector<const Player_t*> removed;
    } sectors;
    ScopedHost<PlayerUniverseHost> sectorsHost{sectors};
    PlayerTransferLinks links;
    links.LeftForOtherServer(PlayerAsPeer(player), 77, "127.0.0.1", 4242, false);
    {
        LOCK lock(PlayerAsCharacter(*player).GetMutex());
        EXPECT_FALSE(PlayerAsCharacter(*player).IsInWorld());
        EXPECT_FALSE(PlayerAsCharacter(*player).GetTerrain()) << "it left the terrain here";
    }
    EXPECT_EQ(sectors.removed, std::vector<const Player_t*>{player.get()}) << "and the sectors";
    // The player is still listed as present on purpose. An empty list would end the fight for lack
    // of players in the chunk, and the test would no longer show that the hand-over is what ends
    // it.
    Tick(npc, 1, {player});
    {
        LOCK lock(npc->GetMutex());
        EXPECT_FALSE(npc->threat.count(&PlayerAsCharacter(*player))) << "the NPC let it go";
    }
    LOCK lock(PlayerAsCharacter(*player).GetMutex());
    EXPECT_FALSE(PlayerAsCharacter(*player).threat.count(npc.get())) << "on both sides";
}

TEST_F(NpcCombatPass_f, AnNpcLuredBeyondItsLeashDropsAllAndEvades) {
    struct Case {
        const char* name;
        Vec npcAt;
        bool playerPresent;
        bool keeps;
    };
    uint64_t id = 600;
    for (const Case& c : std::initializer_list<Case>{
             {"near home", {12, kFloor, 10}, true, true},
             {"beyond leash + 35 from home", {10, kFloor, 10 + 40.5}, true, false},
             {"no player left in its chunk", {12, kFloor, 10}, false, false},
         }) {
        // A new player for each case, one unit from the NPC, so the distance to the target is
        // never what ends the fight. What varies is the distance from home (2 units or 40.5) and
        // whether a player is present.
        const SharedPointer<Player_t> player = Player(++id, c.npcAt + Vec{1, 0, 0});
        {
            LOCK lock(npc->GetMutex());
            // Ends whatever fight the previous case left, under the NPC's lock, before this case
            // sets its own position and home and starts a new fight.
            NPC_t::ClearOnEvade(npc);
            npc->Position = c.npcAt;
            npc->movement.HomePosition = {10, kFloor, 10};
        }
        Engage(player);
        Tick(npc, 1, c.playerPresent ? std::vector{player} : std::vector<SharedPointer<Player_t>>{});
        if (c.keeps) { // its bite lands in a job of its own: let it land before the next case starts
            // The wait comes before the NPC's lock is taken below, so the test does not hold that
            // lock while the bite's job is still to run.
            EXPECT_TRUE(Eventually([&] {
                LOCK lock(PlayerAsCharacter(*player).GetMutex());
                return PlayerAsCharacter(*player).GetHealthFraction() < 1.0;
            })) << c.name;
        }
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(!npc->threat.empty(), c.keeps) << c.name;
        npc->threat.clear();
    }
}

// Brings the NPC down to the health at which its fight ends while the pass has let go of its
// lock to look around it.
class BeatenWhileUnlocked final : public NpcCombatAreasHost {
public:
    // Called by the pass in the middle of a tick, which makes it the place to change the NPC
    // between two of the pass's steps. It reports no contacts, so no area around the NPC gives it
    // a reason to move.
    std::vector<NpcCombatContact_t> GetContacts(const SharedPointer<NPC_t>& npc, const NpcTickSnapshot_t&,
                                                TIME) override {
        LOCK lock(npc->GetMutex());
        // Exactly the `healToEndCombatAt` of the test that uses this class, so the test also
        // covers the boundary: health equal to the limit already counts as beaten.
        npc->HealthFraction = 0.5;
        return {};
    }
};

TEST_F(NpcCombatPass_f, AnNpcBeatenWhileThePassLooksAroundNeitherMovesNorStrikes) {
    // Set after SetUp gave `biter` to the NPC. It still takes effect because the NPC points to
    // this same AI object.
    biter->healToEndCombatAt = 0.5;
    const SharedPointer<Player_t> player = Player(506, {13, kFloor, 10}); // within reach of a bite
    Engage(player);
    BeatenWhileUnlocked beating;
    // Puts `beating` in place as the source of contacts for the tick below. It is declared after
    // `beating`, so it is destroyed first and never refers to a dead object.
    ScopedHost<NpcCombatAreasHost> areas{beating};
    Tick(npc, 1, {player});
    EXPECT_TRUE(jobs.empty()) << "no combat position asked for";
    LOCK lock(npc->GetMutex());
    EXPECT_EQ(npc->combat.WasInCombat, 0) << "its fight never started: the tick ended it as beaten";
    EXPECT_TRUE(npc->combat.AbilityCooldowns.empty()) << "no initial cooldown, no bite";
}

TEST_F(NpcCombatPass_f, AnNpcWhoseEveryFoeIsUnreachableGivesUpTheFight) {
    const SharedPointer<Player_t> player = Player(503, {14, kFloor, 10});
    Engage(player);
    // The first tick makes the player the target. The failed searches are set only after that, so
    // they stand for failures to reach this target.
    Tick(npc, 1, {player});
    {
        LOCK lock(npc->GetMutex());
        ASSERT_EQ(npc->combat.TargetID, 503u);
        // No path job is run in this test, so no search result can change the count between here
        // and the second tick, which reads the 3 and gives up.
        npc->movement.FailedPathSearches = 3; // more than the patience of 2
    }
    Tick(npc, 2, {player});
    LOCK lock(npc->GetMutex());
    EXPECT_EQ(npc->movement.FailedPathSearches, 0u);
    EXPECT_TRUE(npc->threat.empty()) << "its only foe was unreachable: it gave up and dropped all";
    EXPECT_EQ(npc->life.Countdown, 300) << "and evaded (which lets it be a target again)";
    EXPECT_EQ(npc->Despawning, 0);
}

TEST_F(NpcCombatPass_f, PathCreditSaturatesAtItsCap) {
    // One unit away is within reach of the bite, so the NPC has no need to file a search, which
    // would spend credit and hide whether the cap holds.
    const SharedPointer<Player_t> player = Player(504, {11, kFloor, 10});
    Engage(player);
    {
        LOCK lock(npc->GetMutex());
        // Ten below the cap, so 999999990. A tick that earns 50 would bring it to 1000000040 if
        // the sum were not held at 1000000000.
        npc->movement.PathCredit = 1000000000 - 10;
    }
    Tick(npc, 1, {player});
    LOCK lock(npc->GetMutex());
    EXPECT_EQ(npc->movement.PathCredit, 1000000000) << "no wrap past the cap";
}

TEST_F(NpcCombatPass_f, AFightCallsHostileNeighboursWithinFourUnitsOnItsFirstTick) {
    struct Case {
        const char* name;
        uint64_t id;
        Vec offset;
        uint64_t attitude; // toward everyone
        bool joins;
    };
    // Each refusal has a single cause: the second neighbour is hostile but 6 units away, beyond
    // the limit of 4, and the third is only 2 units away but friendly.
    const std::vector<Case> cases{
        {"hostile, 3 units away", 0x6201, {3, 0, 0}, 2, true},
        {"hostile, 6 units away", 0x6202, {0, 0, 6}, 2, false},
        {"friendly, 2 units away", 0x6203, {-2, 0, 0}, 0, false},
    };
    std::vector<SharedPointer<NPC_t>> near;
    for (const Case& c : cases) {
        SharedPointer<NPC_t> other = Make(c.id);
        LOCK lock(other->GetMutex());
        // The neighbours get no AI and are never ticked here, so a threat entry found on one of
        // them comes from the NPC's call and not from its own thinking.
        other->AI = {};
        other->Position = other->movement.HomePosition = Vec{10, kFloor, 10} + c.offset;
        other->VisibleFlags = (other->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | c.attitude;
        near.push_back(other);
    }
    {
        LOCK lock(npc->GetMutex());
        npc->Flags |= 0x4000000; // calls for help outside terrain instances too
    }
    const SharedPointer<Player_t> player = Player(505, {12, kFloor, 10});
    // The neighbours share phases with the player as well, so one that stays out does so because
    // of its distance or attitude.
    for (const SharedPointer<NPC_t>& other : near)
        ShareNpcPhases(*player, *other);
    Engage(player);
    Tick(npc, 1, {player}); // the tick its combat starts
    for (size_t i = 0; i < cases.size(); ++i) {
        LOCK lock(near[i]->GetMutex());
        // `near` was filled in the order of `cases`, so the same index picks a neighbour and what
        // is expected of it.
        EXPECT_EQ(near[i]->threat.count(&PlayerAsCharacter(*player)) != 0, cases[i].joins) << cases[i].name;
        near[i]->threat.clear();
    }
}

TEST_F(NpcCombatPass_f, BuffsSendAnNpcAwayFromAlliesToOneNpcOrOutOfAnothersReach) {
    struct Case {
        const char* name;
        double allyDistance;      // keep away from allies (> 0) or stay near them (< 0)
        uint64_t moveToSpecies;   // 0: none
        double keepDistance;      // from species 77; 0: none
        Vec offset;               // of the other NPC
        uint64_t attitude;        // the other NPC's, toward everyone
        bool fights;              // the other NPC is on the threat list
        bool searches;            // the NPC, within its bite's reach of its target, still moves
        std::optional<Vec> goal;  // where the search aims, when it does not aim at the target
    };
    // The NPC stands at (10, 20, 10), so the target is 1.5 units away and already within the
    // bite's range of 2. Without a buff rule there is no reason to move, so a search in a case is
    // due to the buff.
    const Vec targetAt{11.5, kFloor, 10};
    // The cases come in pairs around each limit: an ally at 2 or 5 units against a distance of 4,
    // and an NPC at 2 or 4 units against a kept distance of 3. The walk-to pair differs in whether
    // the other NPC is on the threat list. Its goal is that NPC's own position, z = 10 - 6 = 4.
    const std::vector<Case> cases{
        {"no rule: it bites where it stands", 0, 0, 0, {-2, 0, 0}, 0, false, false, {}},
        {"an ally within the keep-away distance", 4, 0, 0, {-2, 0, 0}, 0, false, true, {}},
        {"an ally beyond the keep-away distance", 4, 0, 0, {-5, 0, 0}, 0, false, false, {}},
        {"stay near allies keeps nobody away", -4, 0, 0, {-2, 0, 0}, 0, false, false, {}},
        {"an NPC of the species to walk to", 0, 77, 0, {0, 0, -6}, 2, true, true, Vec{10, kFloor, 4}},
        {"walk-to species not on the threat list", 0, 77, 0, {0, 0, -6}, 2, false, false, {}},
        {"inside the kept distance of a fighting NPC", 0, 0, 3, {0, 0, -2}, 2, true, true, {}},
        {"beyond the kept distance", 0, 0, 3, {0, 0, -4}, 2, true, false, {}},
    };
    uint64_t id = 0x6300;
    for (const Case& c : cases) {
        const SharedPointer<Player_t> target = Player(id, targetAt);
        const SharedPointer<NPC_t> fighter = Make(++id);
        MakeBiter(fighter);
        SharedPointer<NPC_t> other = Make(++id);
        {
            LOCK lock(other->GetMutex());
            other->AI = {};
            other->SpeciesID.Set(77);
            other->Position = other->movement.HomePosition = Vec{10, kFloor, 10} + c.offset;
            other->VisibleFlags = (other->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | c.attitude;
        }
        ShareNpcPhases(*target, *other);
        ShareNpcPhases(*target, *fighter);
        const SharedPointer<CharacterBase> me(fighter), them(other), player(PlayerAsCharacter(target));
        {
            // Fighter and player are locked here, fighter and other NPC in the next block. Each
            // pair is taken together and released before the next one.
            MULTILOCK both(me->GetMutex(), player->GetMutex());
            CharacterBase::EnterCombatWith(me, player);
        }
        {
            MULTILOCK both(me->GetMutex(), them->GetMutex());
            if (c.fights)
                CharacterBase::InsertThreatEntry(*fighter, them);
            for (auto& [key, entry] : fighter->threat)
                entry.threat = key == player.get() ? 100 : 0; // the player stays the target
            SharedPointer<Buff> definition = MakeDefinition(60);
            definition->aiHints.allyDistance = c.allyDistance;
            if (c.moveToSpecies)
                definition->aiHints.moveToNpcs.insert(c.moveToSpecies);
            // Added only for a positive distance, so that the cases with 0 carry no rule for
            // species 77 at all, rather than a rule with distance 0.
            if (c.keepDistance > 0)
                definition->aiHints.keepDistanceToNpcs[77] = c.keepDistance;
            fighter->GetBuffs().clear();
            Entity::AddBuff(SharedPointer<Entity>(fighter), kSharedBuffCauser,
                            MakeBuff(definition, SharedPointer<Entity>(fighter), 60000, TIME(5000)));
            // Clears what could hide a search: a path still to be walked, a request still pending,
            // too little credit to pay for a new one, or leftover motion.
            fighter->movement.Path.clear();
            fighter->movement.PathRequestPending = 0;
            fighter->movement.PathCredit = 1000;
            fighter->movement.MovementState.velocity = {0, 0, 0};
        }
        // Drops jobs filed before this point, so the count below belongs to this one tick.
        jobs.clear();
        Tick(fighter, 1, {target}, {}, {other});
        EXPECT_EQ(jobs.size(), c.searches ? 1u : 0u) << c.name;
        // EXPECT_EQ does not stop the test when it fails, so the size is checked again before
        // front(), which is undefined on an empty vector.
        if (c.searches && jobs.size() == 1) {
            const auto& request = dynamic_cast<CombatJob_t&>(*jobs.front()).GetRequest();
            EXPECT_EQ(request.goal, c.goal.value_or(targetAt)) << c.name;
        }
        jobs.clear();
        MULTILOCK both(me->GetMutex(), them->GetMutex());
        // The buff changes where the NPC goes, not whom it fights.
        EXPECT_EQ(fighter->combat.TargetID, player->GetID()) << c.name;
        fighter->GetBuffs().clear();
        fighter->threat.clear();
        other->threat.clear();
        // Both NPCs are parked about 42 units from (10, 10), so they are far from the NPCs of the
        // next case and do not count as its allies or foes.
        fighter->Position = fighter->movement.HomePosition = other->Position = other->movement.HomePosition =
            Vec{40, kFloor, 40};
    }
}

TEST_F(NpcCombatPass_f, AFoesCastNearItsEndDrawsAnInterrupt) {
    struct Case {
        const char* name;
        int32_t remainingMs;
        bool kicks;
    };
    // The limit is inclusive: with 5000 ms left the kick comes, with 5001 it does not. The 50 ms
    // case shows there is no lower bound that would spare a cast about to finish.
    const std::vector<Case> cases{
        {"5000 ms left", 5000, true},
        {"5001 ms left: too early", 5001, false},
        {"about to end", 50, true},
    };
    uint64_t id = 0x6400;
    for (const Case& c : cases) {
        const SharedPointer<Player_t> target = Player(id, {11.5, kFloor, 10});
        const SharedPointer<NPC_t> fighter = Make(++id);
        MakeBiter(fighter);
        const SharedPointer<NPC_t> caster = Make(++id);
        ShareNpcPhases(*target, *fighter);
        ShareNpcPhases(*target, *caster);
        const SharedPointer<CharacterBase> me(fighter), foe(caster), player(PlayerAsCharacter(target));
        {
            MULTILOCK both(me->GetMutex(), player->GetMutex());
            CharacterBase::EnterCombatWith(me, player);
        }
        {
            MULTILOCK both(me->GetMutex(), foe->GetMutex());
            // This fighter gets an AI of its own holding a copy of the bite plus the kick. Adding
            // the kick to the shared `biter` would give it to the other biters and add one more
            // with each case.
            SharedPointer<AI_Base> ai(new AI_Base);
            NpcAbility_t kick;
            kick.ability = AbilityLoader::GetAbility(32);
            kick.cooldownID = 32;
            kick.priority = 5;
            kick.interruptOnly = true;
            ai->npcAbilities = biter->npcAbilities;
            ai->npcAbilities.push_back(kick);
            fighter->AI = ai;
            caster->AI = {};
            caster->Position = caster->movement.HomePosition = {10, kFloor, 8.5};
            caster->VisibleFlags = (caster->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2;
            // The cast is written straight into the caster's state and the caster is not ticked,
            // so the remaining time the fighter sees is exactly the one from the table.
            caster->combat.CastAbility = AbilityLoader::GetAbility(33);
            caster->combat.CastAbilityID = 33;
            caster->combat.CastTime = 10000;
            caster->combat.CastRemaining = c.remainingMs;
            CharacterBase::InsertThreatEntry(*fighter, foe);
            // The player stays the main target while the caster is just another entry on the
            // threat list. The kick therefore shows that the NPC watches the casts of foes other
            // than its target.
            for (auto& [key, entry] : fighter->threat)
                entry.threat = key == player.get() ? 100 : 0;
        }
        Tick(fighter, 1, {target}, {}, {caster});
        MULTILOCK both(me->GetMutex(), foe->GetMutex());
        // A cooldown entry under 32, the kick's `cooldownID`, is the sign that the kick was used.
        // It can be read right after the tick, without waiting for a hit to land.
        EXPECT_EQ(fighter->combat.AbilityCooldowns.count(32) != 0, c.kicks) << c.name;
        fighter->threat.clear();
        fighter->Position = fighter->movement.HomePosition = caster->Position = caster->movement.HomePosition =
            Vec{40, kFloor, 40};
    }
}

} // namespace

// The areas its allies' and its fighters' buffs spread around them (a keep-away area once
// settled, a stay-near area at once) move a fighting NPC that is friendly to their carrier, even
// while its target stands within its bite's reach.
TEST_F(NpcCombatPass_f, TheBuffAreasOfAlliesAndFightersMoveAnNpcFriendlyToTheirCarrier) {
    struct Case {
        const char* name;
        double allyDistance; // the carrier's buff: keep allies away (> 0) or near (< 0)
        int64_t ageMs;       // how long the buff has run at the tick
        std::optional<Vec> offset; // of the carrier from the NPC; none: the buff is on the target player
        uint64_t attitude;   // the carrier's, toward everyone
        bool fights;         // the carrier is on the NPC's threat list
        bool searches;
    };
    const Vec targetAt{11.5, kFloor, 10};
    // Here the buff sits on somebody else and not on the moving NPC. The first two cases differ
    // only in age, 3000 ms against 1000 ms. With a distance of 4, a carrier 2 units away has the
    // NPC inside its area, while one 5 or 6 units away does not, which matters in opposite ways
    // for keep-away and stay-near.
    const std::vector<Case> cases{
        {"an ally's settled keep-away area around the NPC", 4, 3000, Vec{-2, 0, 0}, 0, false, true},
        {"an ally's keep-away area not settled yet", 4, 1000, Vec{-2, 0, 0}, 0, false, false},
        {"an ally's keep-away area that does not reach the NPC", 4, 3000, Vec{-5, 0, 0}, 0, false, false},
        {"an ally's stay-near area the NPC stands in", -4, 0, Vec{-2, 0, 0}, 0, false, false},
        {"an ally's stay-near area the NPC stands outside", -4, 0, Vec{-6, 0, 0}, 0, false, true},
        {"a friendly fighter's settled keep-away area", 4, 3000, Vec{-2, 0, 0}, 0, true, true},
        {"a buff without a distance spreads no area", 0, 3000, Vec{-2, 0, 0}, 0, false, false},
        {"the hostile target's keep-away area asks nothing of it", 4, 3000, {}, 0, false, false},
    };
    constexpr TIME kTickTime(5000); // the time Tick runs at
    uint64_t id = 0x6500;
    for (const Case& c : cases) {
        const SharedPointer<Player_t> target = Player(id, targetAt);
        const SharedPointer<NPC_t> fighter = Make(++id);
        MakeBiter(fighter);
        const SharedPointer<NPC_t> carrier = Make(++id);
        {
            LOCK lock(carrier->GetMutex());
            carrier->AI = {};
            carrier->Extents = {0.25, 0.5, 0.25};
            carrier->Position = carrier->movement.HomePosition =
                Vec{10, kFloor, 10} + c.offset.value_or(Vec{-20, 0, 0});
            carrier->VisibleFlags = (carrier->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | c.attitude;
        }
        {
            // Chooses who bears the buff. The rest of the case is the same for both, so the last
            // row tests the bearer's hostility and not a different setup.
            const SharedPointer<Entity> bearer = c.offset ? SharedPointer<Entity>(carrier)
                                                          : SharedPointer<Entity>(PlayerAsCharacter(target));
            LOCK lock(bearer->GetMutex());
            SharedPointer<Buff> definition = MakeDefinition(61);
            definition->aiHints.allyDistance = c.allyDistance;
            // The start time is moved back by the age, at 10000 ticks to the millisecond: 3000 ms
            // becomes 30000000 ticks before the tick's time. The buff is thus already old when
            // added, and the test need not wait.
            Entity::AddBuff(bearer, kSharedBuffCauser,
                            MakeBuff(definition, bearer, 60000, TIME(kTickTime.ticks - c.ageMs * 10000)));
        }
        ShareNpcPhases(*target, *carrier);
        ShareNpcPhases(*target, *fighter);
        const SharedPointer<CharacterBase> me(fighter), them(carrier), player(PlayerAsCharacter(target));
        {
            MULTILOCK both(me->GetMutex(), player->GetMutex());
            CharacterBase::EnterCombatWith(me, player);
        }
        {
            MULTILOCK both(me->GetMutex(), them->GetMutex());
            if (c.fights)
                CharacterBase::InsertThreatEntry(*fighter, them);
            for (auto& [key, entry] : fighter->threat)
                entry.threat = key == player.get() ? 100 : 0; // the player stays the target
            // As in the test of the NPC's own buffs, old movement and missing credit must not be
            // what keeps a search from being filed.
            fighter->movement.Path.clear();
            fighter->movement.PathRequestPending = 0;
            fighter->movement.PathCredit = 1000;
            fighter->movement.MovementState.velocity = {0, 0, 0};
        }
        jobs.clear();
        Tick(fighter, 1, {target}, {}, {carrier});
        EXPECT_EQ(jobs.size(), c.searches ? 1u : 0u) << c.name;
        jobs.clear();
        MULTILOCK both(me->GetMutex(), them->GetMutex());
        EXPECT_EQ(fighter->combat.TargetID, player->GetID()) << c.name;
        carrier->GetBuffs().clear();
        fighter->threat.clear();
        carrier->threat.clear();
        // The player's buffs are cleared too, since in one case the target is the bearer. This
        // needs the player's lock on top of the two already held.
        LOCK theirs(player->GetMutex());
        player->GetBuffs().clear();
        fighter->Position = fighter->movement.HomePosition = carrier->Position = carrier->movement.HomePosition =
            Vec{40, kFloor, 40};
    }
}
