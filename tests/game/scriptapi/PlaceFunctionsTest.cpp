/*
 * Exercises the script functions that deal with places: reading and setting positions and
 * rotations, queueing movement, teleporting, finding spawn points, cover and paths, and using
 * models. Tests run Lua text through Call, or through Show where a result may be a table, and then
 * read the player or NPC record under its mutex to see what really changed. PlaceFunctions binds
 * the names the scripts use and supplies the spawn search host. ModelFunctions builds on it with
 * model items, and its Use helper has to run before a script can find or end an interaction.
 * Script positions are in units of two blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptObjectExtensions.h"
#include "items/ItemHandle.h"
#include "scripting/LuaObjectExtensions.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPresence.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/terrain/OneCellModel.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "game/scriptapi/SpaceObjects.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "tests/game/scriptapi/ScriptWorld.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerRecordAccess.h"

// Positions, rotations, movement, spawn points, cover and paths as scripts reach them, on the
// flat terrain of the script world (solid up to height 20, liquid up to 22).

namespace {

class PlaceFunctions : public ScriptWorld_f {
protected:
    void SetUp() override {
        ScriptWorld_f::SetUp();
        NameCharacter("npc", npc);
        NameCharacter("me", Self());
        Name("land", SharedPointer<LuaContext::Object_t>(new LuaContext::TerrainObjectOf<Terrain>(terrain, kOpen)));
        Name("here",
             SharedPointer<LuaContext::Object_t>(new Lua::SpaceObjectIDObject(TerrainGeometry::LocationOf(*terrain))));
    }
    // Writes the position straight into the player's record, without any movement, so a test can
    // start from an exact place.
    void Place(const VECTOR3<double>& at) {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        PositionOf(*player).position = at;
    }
    /// The results of a call as text: tables as {x,y,z}, nothing as "".
    std::string Show(const std::string& call) {
        // The call is the last argument of show, so all of its results are passed on, and
        // select('#') counts nils too, which the length operator would not do reliably. This keeps
        // a call that returns nil ("nil") apart from one that returns nothing ("").
        std::string out = Call("local function show(...) local out = {} for i = 1, select('#', ...) do "
                               "local v = select(i, ...) if type(v) == 'table' then v = '{' .. table.concat(v, ',') "
                               ".. '}' end out[#out + 1] = tostring(v) end return table.concat(out, ' ') end "
                               "return show(" + call + ")");
        // Call prints a string in quotes; the first and last character are cut off to leave the
        // bare text.
        return out.size() >= 2 ? out.substr(1, out.size() - 2) : out;
    }
    // Returns a copy of the queue taken under the lock, so a test can inspect it while later calls
    // add more steps.
    std::deque<ForcedMovement> Forced() {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        return MovementOf(*player).terrainMovement.forcedMovements;
    }

    // Declared before the host that refers to it, so it is destroyed after that host.
    Physics::PhysicsSpawnPointTest ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
};

TEST_F(PlaceFunctions, ReadsGiveAVectorEvenForBadArguments) {
    {
        LOCK lock(npc->GetMutex());
        npc->SetRotation({0, 0, 0}, 0);
    }
    // Three kinds of failure are told apart: position and view reads fall back to a zero vector,
    // Length returns nothing, and GetUniversePosition returns nil. An argument too many, as in
    // GetPosition(me, me), counts as a bad call even though the first one is valid.
    struct Case {
        const char* call;
        const char* want;
    } cases[] = {
        {"GetPosition(land)", "{0,0,0}"},
        {"GetPosition(me, me)", "{0,0,0}"},
        {"GetViewVector(7)", "{0,0,0}"},
        {"GetViewVectorHorizontal()", "{0,0,0}"},
        {"GetPosition(me)", "{11,0,10}"},
        {"Length({3, 4, 0})", "5"},
        {"Length({3, 4})", ""},
        {"Length(me)", ""},
        {"GetUniversePosition(npc)", "nil"},
        {"SetPosition(me, land, {1, 2, 3})", "false"},
        {"AddMovement(me, {1, 0, 0})", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(c.call), c.want) << c.call;
    // With no rotation the view points along +z.
    EXPECT_EQ(Call("local v = GetViewVector(npc) return v[1] == 0 and v[2] == 0 and v[3] == 1"), "true");
    // The horizontal view ignores the pitch.
    {
        LOCK lock(npc->GetMutex());
        // A quarter turn about y points the view along +x. With the pitch of 0.3 left out, the
        // horizontal vector keeps its full length of 1, where merely dropping y would leave about
        // 0.955.
        npc->SetRotation({0.3, std::numbers::pi / 2, 0}, 0);
    }
    EXPECT_EQ(Call("local v = GetViewVectorHorizontal(npc) "
                   "return math.abs(v[1] - 1) < 1e-6 and v[2] == 0 and math.abs(v[3]) < 1e-6"),
              "true");
}

TEST_F(PlaceFunctions, SetRotationHoldsAnNpcsTurnAndRefusesShortTables) {
    // The third argument is the time for which the NPC keeps the given facing; it is stored
    // unchanged as 1000.
    EXPECT_EQ(Call("return SetRotation(npc, {0, 1.5, 0}, 1000)"), "");
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->movement.FacingOverrideTime, 1000u);
        EXPECT_DOUBLE_EQ(npc->GetRotation().y, 1.5);
    }
    // The refusals look different to a script: a short table gives nil, while a NaN or an unusable
    // time returns nothing, just as a successful call does. The rotation is therefore read back
    // afterwards.
    EXPECT_EQ(Call("return SetRotation(npc, {0, 2})"), "nil") << "fewer than three values";
    EXPECT_EQ(Call("return SetRotation(npc, {0, 0/0, 0})"), "") << "no NaN rotation";
    EXPECT_EQ(Call("return SetRotation(npc, {0, 2, 0}, 'soon')"), "");
    {
        LOCK lock(npc->GetMutex());
        EXPECT_DOUBLE_EQ(npc->GetRotation().y, 1.5) << "none of the three turned it";
    }
    // For a player the call works without a time.
    EXPECT_EQ(Call("return SetRotation(me, {0, 0.5, 0})"), "");
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    EXPECT_DOUBLE_EQ(PlayerAsCharacter(*player).GetRotation().y, 0.5);
}

TEST_F(PlaceFunctions, SetMovementQueuesForcedStepsForPlayersOnly) {
    // Starting at the origin makes the expected target and heading simple: the way to {0, 0, 10}
    // runs along +z.
    Place({0, 0, 0});
    EXPECT_EQ(Call("return SetMovement(me, {0, 0, 10})"), "true");
    std::deque<ForcedMovement> steps = Forced();
    // A plan has a turn and a move for each point. The player already faces the right way, so the
    // turn has a count of 0 and just the move is queued, with 64 updates when no duration is
    // given.
    ASSERT_EQ(steps.size(), 1u) << "the turn of no steps is passed over";
    EXPECT_EQ(steps[0].endTime, 64u);
    EXPECT_EQ(steps[0].mode, 9);
    EXPECT_EQ(steps[0].target, (VECTOR3<double>{0, 0, 10}));

    // An NPC, a table of two values, the place where the player already stands, an object without
    // a position and a missing target.
    for (const char* refused : {"SetMovement(npc, {0, 0, 10})", "SetMovement(me, {0, 10})",
                                "SetMovement(me, {0, 0, 0})", "SetMovement(me, land)", "SetMovement(me)"})
        EXPECT_EQ(Call(std::string("return ") + refused), "false") << refused;
    EXPECT_EQ(Forced().size(), 1u) << "nothing more queued";

    // A script that plans in a loop fills the queue only so far.
    EXPECT_EQ(Call("local n = 0 for i = 1, 1000 do if SetMovement(me, {3, 0, 3}) then n = n + 1 end end return n"),
              "127");
    EXPECT_EQ(Forced().size(), 255u);
}

TEST_F(PlaceFunctions, MoveToEffectMarksTheEffectTypeAnNpcSeeks) {
    SharedPointer<TerrainEffectType> type(new TerrainEffectType);
    type->id = 55;
    Name("zone", SharedPointer<LuaContext::Object_t>(
                     new Lua::TerrainEffectTypeObject(55, std::any(SharedPointer<const TerrainEffectType>(type)))));
    // The answer is false although the call worked, so success shows in the NPC's id set and not
    // in the result.
    EXPECT_EQ(Call("return MoveToEffect(npc, zone)"), "false");
    {
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->combat.IdSetA.count(55), 1u);
    }
    // Lua evaluates the three calls from left to right. The cancel takes 55 out, and neither the
    // player nor the wrong kind of object puts it back, which leaves the set empty.
    EXPECT_EQ(Call("return CancelMoveToEffect(npc, zone), MoveToEffect(me, zone), MoveToEffect(npc, land)"),
              "false false false");
    LOCK lock(npc->GetMutex());
    EXPECT_TRUE(npc->combat.IdSetA.empty());
}

TEST_F(PlaceFunctions, StartTeleportAnswersWithTheRefusal) {
    // The number 1 is not accepted in place of true. Bad arguments give an empty reason, while a
    // refusal by the state of the player carries a word, as the instance case below shows.
    EXPECT_EQ(Call("return StartTeleport(me, here, {12, 30, 12}, 1)"), "false ''") << "no boolean";
    EXPECT_EQ(Call("return StartTeleport(npc, here, {12, 30, 12}, true)"), "false ''");
    {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        PositionOf(*player).terrainInstanceId = 9;
    }
    EXPECT_EQ(Call("return StartTeleport(me, here, {12, 30, 12}, true)"), "false 'InInstance'");
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    // Puts the player back into the open world, where the fixture placed it.
    PositionOf(*player).terrainInstanceId = kOpen;
}

TEST_F(PlaceFunctions, SizesAndPhases) {
    // The player is 4 blocks high, which is 2 units. Something without a body gives zeros instead
    // of nil, unlike GetPhases.
    EXPECT_EQ(Call("local s = GetSizeInBlocks(me) return s[1], s[2], s[3]"), "1 4 1");
    EXPECT_EQ(Call("local s = GetSizeInBlocks(land) return s[1], s[2], s[3]"), "0 0 0");
    EXPECT_EQ(Call("return type(GetPhases(me)), GetPhases(land)"), "'userdata' nil");
}

TEST_F(PlaceFunctions, SpawnpointSearchesTheTerrainAndRefusesBadShapes) {
    // Every refusal returns nothing at all, so a script that assigns the results gets nil for both
    // position and rotation.
    EXPECT_EQ(Call("return GetSpawnpoint(land, 'NPC', {12, 30, 12}, {1, 2})"), "");
    EXPECT_EQ(Call("return GetSpawnpoint(land, 'NPC', me, {1, 2, 1})"), "");
    EXPECT_EQ(Call("return GetSpawnpoint(land, 'NPC', {12, 30, 12}, {1e12, 2, 1})"), "") << "a box beyond any body";
    // Above the liquid: the place found stands on it, with a rotation about y only.
    EXPECT_EQ(Call("local p, r = GetSpawnpoint(land, 'Player', {12, 30, 12}, {1, 4, 1}, GetPhases(me)) "
                   "return type(p), #p, p[2] >= 20, r[1], r[3]"),
              "'table' 3 true 0 0");
}

TEST_F(PlaceFunctions, EncounterSpawnpointsPickFromTheirGroup) {
    auto definition = std::make_shared<TerrainInstance::Encounter_t>(0, "Den");
    // Corner and size are in blocks, the result in units of two blocks. The place is the middle of
    // the area: x = (10 + 2 / 2) / 2 = 5.5, y = 4 / 2 = 2 and z = (20 + 2 / 2) / 2 = 10.5.
    definition->spawns["Gate"] = {{.facing = 9, .size = {2, 0, 2}, .corner = {10, 4, 20}},
                                  {.facing = 0, .size = {0, 0, 0}, .corner = {0, 0, 0}}};
    SharedPointer<TerrainInstance> instance(new TerrainInstance);
    instance->id = 43;
    instance->encounters.emplace_back(43, definition);
    Name("den", SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject(std::any(instance), 0)));
    EXPECT_EQ(Call("local p, r = GetSpawnpoint(den, 'Gate', 0) return p[1], p[2], p[3], r[2] == math.pi"),
              "5.5 2 10.5 true")
        << "code 9 faces like code 5";
    // The index may be a numeric string. The second point has no size, so its corner is the place
    // itself, and facing 0 gives a quarter turn.
    EXPECT_EQ(Call("local p, r = GetSpawnpoint(den, 'Gate', '1') return p[1], r[2] == math.pi / 2"), "0 true");
    // An index past the end, a negative one, an unknown group and an index that is no number
    // return nothing; none of them falls back to a random point.
    for (const char* none : {"GetSpawnpoint(den, 'Gate', 2)", "GetSpawnpoint(den, 'Gate', -1)",
                             "GetSpawnpoint(den, 'Hall')", "GetSpawnpoint(den, 'Gate', 'x')"})
        EXPECT_EQ(Call(std::string("return ") + none), "") << none;
    // The choice is random, so 32 draws are made. If both points are equally likely, the chance of
    // missing one of them is 2 / 2^32.
    EXPECT_EQ(Call("local seen = {} for i = 1, 32 do seen[GetSpawnpoint(den, 'Gate')[1]] = true end "
                   "return seen[0], seen[5.5]"),
              "true true")
        << "without an index either point";
}

// The height of the head decides. A player of 2 units standing at y = 19 has its head at 21, above
// the ground that ends at 20 but still in the liquid that ends at 22, so the answer depends on
// whether liquid counts as cover. At y = 30 both are below.
TEST_F(PlaceFunctions, SomethingAboveLooksForCoverOverTheHead) {
    struct Case {
        double y;
        const char* call;
        const char* want;
    } cases[] = {
        {0, "SomethingAbove(me)", "true"},                        // inside the ground
        {30, "SomethingAbove(me)", "false"},                      // in the open
        {19, "SomethingAbove(me, 'Opaque')", "false"},            // head above the ground, in the liquid
        {19, "SomethingAbove(me)", "true"},                       // the liquid counts by default
        {30, "SomethingAbove(me, 'Opaque', 1000, 'All')", "false"}, // 32 x 32 columns
        {0, "SomethingAbove(me, 'Opaque', 0)", "true"},
        {0, "SomethingAbove(land)", "nil"},
    };
    for (const Case& c : cases) {
        // The player is moved anew for each case, since the height is what the cases vary.
        Place({11, c.y, 10});
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call << " at " << c.y;
    }
}

TEST_F(PlaceFunctions, ShortestPathLeadsAcrossTheGroundAndMovesAPlayer) {
    // On the surface of the liquid, with open space around.
    Place({11, 22, 10});
    EXPECT_EQ(Call("return GetShortestPath(me, {11, 22, 210})"), "nil") << "farther than any search";
    EXPECT_EQ(Call("return GetShortestPath(me, {11, 22})"), "nil");
    // The straight line is already sqrt(4 * 4 + 4 * 4), about 5.66, so a path that gets there must
    // be longer than 5. Length accepts the path object as well as a plain table.
    EXPECT_EQ(Call("local p = GetShortestPath(me, {15, 22, 14}) return type(p), Length(p) > 5"), "'userdata' true");
    // The path goes straight into SetMovement as its list of points, with 2 as the duration.
    EXPECT_EQ(Call("return SetMovement(me, GetShortestPath(me, {15, 22, 14}), 2)"), "true");
    std::deque<ForcedMovement> steps = Forced();
    ASSERT_FALSE(steps.empty());
    // The path may end anywhere within a block of the target, which is 0.5 units.
    EXPECT_NEAR(steps.back().target.x, 15, 0.5);
    EXPECT_NEAR(steps.back().target.z, 14, 0.5);
}

TEST_F(PlaceFunctions, InteractedModelIsNoneWithoutAnInteraction) {
    // Both results are present as nil, for a player without an interaction and for an object that
    // is no character.
    EXPECT_EQ(Call("return GetInteractedModel(me)"), "nil nil");
    EXPECT_EQ(Call("return GetInteractedModel(land)"), "nil nil");
    EXPECT_EQ(Call("return EndModelInteraction(me)"), "");
}

// A bench whose interaction names an end handler of the calling plugin, and a stool whose does not.
class ModelFunctions : public PlaceFunctions {
protected:
    // The model file is stored before the items that name it are loaded. The four items share it
    // and differ in their end handler: one that exists, none, a global that is never defined, and
    // one in another plugin.
    void SetUp() override {
        PlaceFunctions::SetUp();
        const std::vector<uint8_t> modelFile = OneCellModelFile();
        items.Put("seat.model", std::string(modelFile.begin(), modelFile.end()));
        items.Load(R"(<modelInteraction Type="Bench" EndLua="world::LeftBench"/>
                      <modelInteraction Type="Stool"/>
                      <modelInteraction Type="Crate" EndLua="world::NotAFunction"/>
                      <modelInteraction Type="Altar" EndLua="elsewhere::LeftBench"/>
                      <item Name="Bench" ID="865" Type="model"><fileName>seat.model</fileName><modelType>Bench</modelType><numInteractionSpots>1</numInteractionSpots></item>
                      <item Name="Stool" ID="866" Type="model"><fileName>seat.model</fileName><modelType>Stool</modelType><numInteractionSpots>1</numInteractionSpots></item>
                      <item Name="Crate" ID="867" Type="model"><fileName>seat.model</fileName><modelType>Crate</modelType><numInteractionSpots>1</numInteractionSpots></item>
                      <item Name="Altar" ID="868" Type="model"><fileName>seat.model</fileName><modelType>Altar</modelType><numInteractionSpots>1</numInteractionSpots></item>)");
        Lua::InstallObjectExtensions(&ScriptApiObjectExtensions());
        // The handler appends to a global, so a second call would show as a second word and no
        // call leaves it nil.
        ASSERT_EQ(Call("function LeftBench(who) left = (left or '') .. GetCharacterType(who) .. ' ' end"), "");
    }
    void TearDown() override {
        // The extensions were installed for this fixture alone and are taken out before the base
        // fixture is torn down.
        Lua::InstallObjectExtensions(nullptr);
        PlaceFunctions::TearDown();
    }
    // Places the model in the open world next to the player and has the player use it.
    TerrainModelPosition_t Use(uint64_t itemId, TerrainModelPosition_t where) {
        TerrainRecords::QuestInfo_t none;
        // EXPECT is used here because ASSERT needs a function that returns nothing.
        EXPECT_TRUE(TerrainEdits::SetModel(*terrain, where, OneCellModel(), ItemManager::GetItem(itemId), 0, itemId,
                                           true, {}, kOpen, false, none)
                        .first);
        // The model has one interaction spot, so a successful claim gives spot 0.
        const int64_t spot =
            TerrainPresence::ClaimInteractionSpot(terrain, where, player, 1, ItemManager::GetItem(itemId), kOpen);
        EXPECT_EQ(spot, 0);
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        // An interaction is recorded on two sides: the terrain holds the claim on the spot, and
        // the player holds the block and the spot number. Both are needed, as a player whose block
        // has no claimed spot cannot end the interaction.
        PositionOf(*player).interactionBlock = where;
        PositionOf(*player).interactionKind = uint32_t(spot);
        return where;
    }
    bool Interacting() {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        return PlayerAsCharacter(*player).HasInteractionBlock();
    }

    ItemDataFixture items;
};

TEST_F(ModelFunctions, TheModelInUseIsReadAndItsEndRunsTheEndHandler) {
    Use(865, {22, 20, 46, 256});
    EXPECT_EQ(Call("local item, at = GetInteractedModel(me) return GetModelType(item), type(at)"), "'Bench' 'userdata'");
    EXPECT_EQ(Call("local a = GetInteractedModel(me) local b = GetInteractedModel(me) return a ~= b"), "true")
        << "a new handle on every call";
    EXPECT_EQ(Call("EndModelInteraction(me) return left"), "'Player '") << "the handler got the same character";
    EXPECT_FALSE(Interacting());
    // The spot is free again, and ending again calls nothing.
    EXPECT_EQ(TerrainPresence::ClaimInteractionSpot(terrain, {22, 20, 46, 256}, player, 1, ItemManager::GetItem(865), kOpen),
              0);
    // The global left survives between calls, so a handler that ran again would have made it
    // 'Player Player '.
    EXPECT_EQ(Call("EndModelInteraction(me) return left, GetInteractedModel(me)"), "'Player ' nil nil");
}

TEST_F(ModelFunctions, AModelWithoutEndHandlerIsLeftQuietly) {
    // No end handler, a global that is no function, a plugin this thread does not have.
    for (uint64_t itemId : {866, 867, 868}) {
        // The id gives each model its own cell: 866, 867 and 868 go to x = 24, 25 and 26.
        Use(itemId, {int64_t(itemId) - 842, 20, 46, 256});
        EXPECT_EQ(Call("EndModelInteraction(me) return left"), "nil") << itemId;
        EXPECT_FALSE(Interacting()) << itemId;
    }
    // An ordinary cell where the player says it interacts gives no model.
    {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        // Just the player's side is set, with no model and no claim in the terrain.
        PositionOf(*player).interactionBlock = {26, 20, 10, -1};
    }
    EXPECT_EQ(Call("return GetInteractedModel(me)"), "nil nil");
    EXPECT_EQ(Call("EndModelInteraction(me) return left"), "nil") << "it holds no spot there";
    EXPECT_TRUE(Interacting()) << "and keeps its interaction";
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    // The script call left the interaction in place, so it is cleared by hand before the fixture
    // is torn down.
    PlayerAsCharacter(*player).ClearInteraction();
}

} // namespace
