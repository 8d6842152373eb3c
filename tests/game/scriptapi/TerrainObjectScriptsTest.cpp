// Script-driven terrain objects: the nine functions their scripts call, the five questions put
// to the scripts with their fallbacks, the sandbox, and one state per object.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Random.h"
#include "game/scriptapi/TerrainObjectScripts.h"
#include "items/ItemDefinitions.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

namespace {

using V = VECTOR3<int64_t>;
using Box = TerrainObject::AABB_t;
constexpr uint64_t kSeed = 0x1234567890ABCDEFull;
// -513 is the complement of 512, so every bit is set except bit 9. Boxes added by a script and the
// fallback placement box both carry this mask.
constexpr uint64_t kScriptMask = uint64_t(-513);

/// Heights of 10 x 10 columns from (0, 0): 9, but 3, 7, 5 along row z 0 and 0x8005 at (3, 4).
struct ScriptGround final : HeightMap {
    ScriptGround() : HeightMap(0, 0, 10, 10) {}
    // The three uneven columns give minimum and maximum different answers, 3 and 7 over x 0 to 2.
    // The value 0x8005 has bit 15 set above a height of 5, so a caller that forgets to clear that
    // bit reads 32773.
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        if (z == 0 && x < 3) return uint16_t(x == 0 ? 3 : x == 1 ? 7 : 5);
        return x == 3 && z == 4 ? 0x8005 : 9;
    }
};

/// What a script function left: the value of its global Result, read back by TryGenerate as
/// (value, kind) with kind 1 boolean, 2 string (the value its length), 3 number.
constexpr const char* kReadBack = R"(
local function encode(v)
  local t = type(v)
  if t == "boolean" then return v and 1 or 0, 1, 0, 0, 0, 0 end
  if t == "string" then return #v, 2, 0, 0, 0, 0 end
  if t == "number" then return v, 3, 0, 0, 0, 0 end
  return 0, 0, 0, 0, 0, 0
end
function TryGenerate(pos, params)
  if not Done then Result = Run() end
  return encode(Result)
end
function Generate(pos, size, params) Result = Run(); Done = true end
function GetAABBs(pos, size, params) Result = Run(); Done = true end
function GetConnections(pos, size, params) Result = Run(); Done = true end
)";

/// The error log's lines since the watch began.
struct ErrorLines {
    // Taken at construction, so the watch has to be created before the calls whose messages it
    // should catch; earlier lines in the shared log are skipped.
    size_t start = TestErrorLogText().size();
    std::string Lines() const { return TestErrorLogText().substr(start); }
};

/// The sample items' storages read no loot here.
struct NoLoot final : LootListHost {
    std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node) override { return nullptr; }
};

// Holds what a script object needs around it: the item definitions, a loot host, a folder for
// script files, a ground and the script host. Each host's object is declared before the scope that
// refers to it, so it is destroyed after that scope.
struct ObjectScripts : ::testing::Test {
    // The members are built before this body runs, so the loot host is already in place when the
    // item definitions are read.
    ObjectScripts() {
        (void)TestLogFolder();
        // Clears definitions that an earlier test may have left before reading the sample data.
        ItemManager::Reset();
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    }
    // Runs before the members are destroyed, so the items go while the loot host is still in
    // place.
    ~ObjectScripts() override { ItemManager::Reset(); }

    // Every script gets a file name of its own through the counter, so two objects in one test
    // never share a file. The object id is fixed at 100, which the records are checked against.
    std::unique_ptr<TerrainObjectLua> Object(const std::string& script, std::vector<double> parameters = {}) {
        const std::string name = "object" + std::to_string(files++) + ".lua";
        folder.Put(name, script);
        return std::make_unique<TerrainObjectLua>(100, folder.Path(name), std::move(parameters), 8, true);
    }
    /// The record TryGenerate appends (or none), with the script's answer.
    std::pair<bool, std::vector<TerrainObjectGenerateInfo>> Try(const TerrainObjectLua& object,
                                                                 const V& position = {0, 0, 0}) {
        // The answer and the records are returned separately because they can disagree: an object
        // may decline and still leave a record.
        std::vector<TerrainObjectGenerateInfo> out;
        TerrainObject::TryGenerateArgs_t args;
        args.heights = &ground;
        args.position = position;
        args.seed = kSeed;
        const bool placed = object.TryGenerate(args, out);
        return {placed, out};
    }

    NoLoot noLoot;
    ScopedHost<LootListHost> lootHost{noLoot};
    TempFolder folder;
    int files = 0;
    ScriptGround ground;
    TerrainObjectScripts scripts;
    ScopedHost<TerrainObjectScriptHost> host{scripts};
};

TEST_F(ObjectScripts, TheNineFunctionsWithGoodAndBadArguments) {
    // An engine seeded like the object's own, so r1 and r2 are the first two draws a script will
    // see. Expected random values are computed from them instead of being written down.
    std::mt19937_64 draws = CreateSeededRandomEngine(kSeed);
    const uint64_t r1 = draws(), r2 = draws();
    // The script function in which the call under test runs: TryGenerate, Generate, GetAABBs or
    // GetConnections. Cells, boxes and connections can each be added in just one of them, so the
    // same call may succeed in one slot and answer false in another.
    enum ESlot { T, G, B, C };
    // The numbers must match the kinds that encode returns in kReadBack.
    enum EKind { Bool = 1, Text = 2, Number = 3 };
    struct Outputs {
        const TerrainRecords::FullChunk_t& chunk;
        const std::vector<Box>& boxes;
        const std::vector<ConnectionPoint_t>& connections;
        // The coordinates are narrowed to 8 bits, so a caller has to pass cells inside the chunk;
        // -1 would turn into 255.
        uint32_t Cell(int64_t x, int64_t y, int64_t z) const {
            return chunk.cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
        }
    };
    struct Case {
        ESlot slot;
        const char* call;
        EKind kind;
        int64_t value;
        // Empty for rows whose returned value says enough; the loop tests it before calling.
        std::function<void(const Outputs&)> check = {};
    };
    // A missing or unusable range answers with the upper 32 bits of the draw. A valid range takes
    // a remainder instead, and over 0 to 4294967295 that remainder is the lower 32 bits.
    const int64_t high = int64_t(r1 >> 32), low = int64_t(uint32_t(r1));
    // Ranges include both ends and their bounds may be swapped: GetRandom(5, 2) spans 5 - 2 + 1 =
    // 4 values, hence 2 + r1 % 4. Height ranges may not be swapped: GetMinHeight(2, 0, 0, 0)
    // visits no column and keeps its start value 65535, while a range reaching column 10, outside
    // the ground, answers 0. Numeric strings count as numbers and fractions are cut off.
    const std::vector<Case> cases = {
        {T, "GetHeight(3, 4)", Number, 5}, // bit 15 cleared
        {T, "GetHeight('3', '4')", Number, 5},
        {T, "GetHeight(3.9, 4.99)", Number, 5},
        {T, "GetHeight(3, 4, 5)", Number, 0},
        {T, "GetHeight(3)", Number, 0},
        {T, "GetHeight(0/0, 4)", Number, 0},
        {T, "GetHeight(math.huge, 4)", Number, 0},
        {T, "GetHeight('x', 4)", Number, 0},
        {T, "GetHeight({}, 4)", Number, 0},
        {T, "GetHeight(-1, 4)", Number, 0},
        {T, "GetMaxHeight(0, 0, 2, 0)", Number, 7},
        {T, "GetMinHeight(0, 0, 2, 0)", Number, 3},
        {T, "GetMinHeight(2, 0, 0, 0)", Number, 65535},
        {T, "GetMinHeight(0, 0, 10, 0)", Number, 0},
        {T, "GetMaxHeight(0, 0, 2)", Number, 0},
        {T, "GetMaxHeight(0, 0, 2^70, 0)", Number, 0},
        {T, "GetBiome(1, 2)", Text, 0},
        {T, "GetBiome()", Text, 0},
        {T, "GetRandom(1)", Number, 0},
        {T, "GetRandom(1000)", Number, int64_t(r1 % 1000)},
        {T, "GetRandom(5, 2)", Number, int64_t(2 + r1 % 4)},
        {T, "GetRandom(7, 7)", Number, 7},
        {T, "GetRandom()", Number, high},
        {T, "GetRandom(0)", Number, high},
        {T, "GetRandom(-1)", Number, high},
        {T, "GetRandom(0/0)", Number, high},
        {T, "GetRandom(2^32)", Number, high},
        {T, "GetRandom(1, 2, 3)", Number, high},
        {T, "GetRandom(0, 4294967295)", Number, low},
        {T, "GetRandom(4294967295, 0)", Number, low},
        {T, "GetRandom(1) + GetRandom()", Number, int64_t(r2 >> 32)}, // the first draw still advances
        {T, "SetBlock(1, 2, 3, 'block', 1)", Bool, 0},                 // no cells outside Generate
        {T, "AddAABB(0, 0, 0, 1, 1, 1)", Bool, 0},
        {T, "AddConnection(0, 0, 0, 1, 1, 1, 'top', 'a')", Bool, 0},
        {G, "SetBlock(1, 2, 3, 'block', 1)", Bool, 1,
         [](const Outputs& o) { EXPECT_EQ(o.Cell(1, 2, 3), 0x30000001u); }},
        {G, "SetBlock(0, -1, 0, 'block', 1)", Bool, 1, [](const Outputs& o) { EXPECT_EQ(o.Cell(0, 0, 0), 0u); }},
        {G, "SetBlock(128, 0, 0, 'block', 1)", Bool, 0},
        {G, "SetBlock(1, 2, 3, 'stone', 1)", Bool, 0},
        {G, "SetBlock(1, 2, 3, 'block', 3)", Bool, 0, [](const Outputs& o) { EXPECT_EQ(o.Cell(1, 2, 3), 0u); }},
        {G, "SetBlock(1, 2, 3, 'block', 999999)", Bool, 0},
        {G, "SetBlock(1, 2, 3, 'block', 2^70)", Bool, 0},
        {G, "SetBlock(1, 2, 3, 'block', -1)", Bool, 0},
        {G, "SetBlock(1, 2, 3, 'block')", Bool, 0},
        {G, "SetBlock(1, 0/0, 3, 'block', 1)", Bool, 0},
        {G, "SetBlocks(-5, 0, 0, 200, 0, 0, 'block', 1)", Bool, 1,
         [](const Outputs& o) {
             // The range from -5 to 200 is clipped to the chunk's cells 0 to 127 and still answers
             // true. The two cells checked afterwards show that the row did not spill over along y
             // or z.
             for (int64_t x = 0; x < 128; ++x) EXPECT_EQ(o.Cell(x, 0, 0), 0x30000001u) << x;
             EXPECT_EQ(o.Cell(0, 1, 0), 0u);
             EXPECT_EQ(o.Cell(0, 0, 1), 0u);
         }},
        {G, "SetBlocks(5, 0, 0, 1, 0, 0, 'block', 1)", Bool, 1},
        {G, "SetBlocks(0, 0, 0, 1, 1, 1, 'block')", Bool, 0},
        {G, "SetBlocks(0, 0, 0, 1, 1, 1, 'block', 3)", Bool, 0},
        {B, "AddAABB(1, 2, 3, 4, 2, 3)", Bool, 1,
         [](const Outputs& o) { EXPECT_EQ(o.boxes, (std::vector<Box>{{{1, 2, 3}, {4, 1, 1}, 1, kScriptMask}})); }},
        {B, "AddAABB(5, 0, 0, 4, 0, 0)", Bool, 0, [](const Outputs& o) { EXPECT_TRUE(o.boxes.empty()); }},
        {B, "AddAABB(0, 0, 0, 0, -3, 0)", Bool, 1,
         [](const Outputs& o) { EXPECT_EQ(o.boxes, (std::vector<Box>{{{0, 0, 0}, {1, -2, 1}, 1, kScriptMask}})); }},
        {B, "AddAABB(-2^62 * 1.9, 0, 0, 2^62 * 1.9, 0, 0)", Bool, 0}, // the extent overflows
        {B, "AddAABB(1, 2, 3)", Bool, 0},
        {C, "AddConnection(0, 0, 0, 2, 3, 1, 'top', 'door')", Bool, 1,
         [](const Outputs& o) {
             // Both corners belong to the connection, so 0 to 2, 0 to 3 and 0 to 1 give the size
             // 3, 4, 2.
             ASSERT_EQ(o.connections.size(), 1u);
             EXPECT_EQ(o.connections[0].name, "door");
             EXPECT_EQ(o.connections[0].size, (V{3, 4, 2}));
             EXPECT_EQ(o.connections[0].position, (V{0, 0, 0}));
             EXPECT_EQ(o.connections[0].top, 0);
             EXPECT_EQ(o.connections[0].direction, 2);
         }},
        {C, "AddConnection(0, 0, 0, 2, 3, 1, 'up', 'door')", Bool, 0},
        {C, "AddConnection(0, 0, 0, 2, 3, 1, 2, 'door')", Bool, 0},
        {C, "AddConnection(4, 5, 6, 4, 5, 6, 'front', 7)", Bool, 1,
         [](const Outputs& o) {
             // The name was passed as the number 7 and arrives as text; a side passed as a number,
             // as in the row before, is refused.
             ASSERT_EQ(o.connections.size(), 1u);
             EXPECT_EQ(o.connections[0].name, "7");
             EXPECT_EQ(o.connections[0].direction, 5);
             EXPECT_EQ(o.connections[0].top, 5);
         }},
        {C, "AddConnection(0, 0, 0, 2, -1, 1, 'top', 'door')", Bool, 0},
    };
    // Watches over the whole loop, so one logged error in any row fails the test at its end.
    ErrorLines errors;
    for (const Case& c : cases) {
        // Each row gets a fresh object and with it a fresh Lua state, so neither Done nor the
        // random draws carry over from the row before.
        auto object = Object(std::string("function Run() return ") + c.call + " end\n" + kReadBack);
        // make_unique zeroes the chunk, so a cell that was not written reads 0 in the checks.
        auto chunk = std::make_unique<TerrainRecords::FullChunk_t>();
        std::vector<Box> boxes;
        std::vector<ConnectionPoint_t> connections;
        TerrainObjectGenerateInfo placed;
        placed.instanceWord = kSeed;
        static const ChunkHeightMap::Offset_t offset{};
        static const std::vector<const BiomeBase_t*> biomes;
        const ChunkHeightMap columns(0, nullptr, nullptr, offset, biomes);
        // At most one of these three runs. It calls Run inside the slot's own function and leaves
        // Result and Done in the object's state for the read-back.
        if (c.slot == G) object->Generate(*chunk, columns, {0, 0, 0}, {1, 1, 1}, kSeed, 0, nullptr, "");
        if (c.slot == B) boxes = object->GetAABBs({0, 0, 0}, {1, 1, 1}, kSeed);
        if (c.slot == C) connections = object->GetConnections(nullptr, placed, &ground, nullptr);
        // For slot T this is the call under test; for the others Done is set and it just encodes
        // the stored Result. SetBlock(128, 0, 0, 'block', 1) in Generate stores false, which comes
        // back as value 0 and kind 1.
        const auto [placedAny, records] = Try(*object);
        // encode returns sizes of 0, so the object counts as not placed, but its record is still
        // appended and carries the answer. The assertion guards the indexing below.
        ASSERT_EQ(records.size(), 1u) << c.call;
        EXPECT_EQ(records[0].position.y, c.kind) << c.call;
        EXPECT_EQ(records[0].position.x, c.value) << c.call;
        if (c.check) c.check(Outputs{*chunk, boxes, connections});
    }
    EXPECT_EQ(errors.Lines(), "") << "bad arguments are answered, never raised";
}

TEST_F(ObjectScripts, QuestionsAndTheirFallbacks) {
    // Without functions: no placement, the placement box, no no-spawn box unless asked for all.
    auto none = Object("x = 1");
    EXPECT_EQ(Try(*none), (std::pair<bool, std::vector<TerrainObjectGenerateInfo>>{false, {}}));
    // With no GetAABBs in the script, the position and size passed in become the single box.
    EXPECT_EQ(none->GetAABBs({1, 2, 3}, {4, 5, 6}, 0), (std::vector<Box>{{{1, 2, 3}, {4, 5, 6}, 1, kScriptMask}}));
    TerrainObjectGenerateInfo placed;
    placed.position = {1, 2, 3};
    placed.size = {4, 5, 6};
    EXPECT_TRUE(none->GetNoSpawnAABBs(placed, false).empty());
    EXPECT_TRUE(none->GetNoSpawnAABBs(placed, true).empty()) << "no GetAABBs either: still no default box";
    EXPECT_TRUE(none->GetConnections(nullptr, placed, nullptr, nullptr).empty());

    // The answers and the arguments the functions get.
    auto some = Object(R"(
function TryGenerate(pos, params)
  if pos[1] == 1 then return 10, 20, 30, 0, 0, 0 end
  return pos[1], pos[2], pos[3], params[1], params[2], #params
end
function GetAABBs(pos, size, params) AddAABB(pos[1], pos[2], pos[3], pos[1] + size[1] - 1, pos[2], pos[3]) end
function GetConnections(pos, size, params) AddConnection(0, 0, 0, 0, 0, 0, 'left', tostring(GetHeight(1, 0))) end
)",
                       {3, 4.7});
    // The script returns 5, 6, 7 and then 3, 4.7 and the parameter count 2, so this one call
    // covers the position, the parameters and the conversion to whole cells.
    auto [placedTrue, records] = Try(*some, {5, 6, 7});
    EXPECT_TRUE(placedTrue);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].position, (V{5, 6, 7}));
    EXPECT_EQ(records[0].size, (V{3, 4, 2})) << "4.7 truncated";
    EXPECT_EQ(records[0].objectId, 100u);
    EXPECT_EQ(records[0].instanceWord, kSeed);
    // pos[1] == 1 takes the branch with three zero sizes.
    auto [placedEmpty, empty] = Try(*some, {1, 0, 0});
    EXPECT_FALSE(placedEmpty) << "no size: not placed";
    ASSERT_EQ(empty.size(), 1u) << "the record stays";
    EXPECT_EQ(empty[0].position, (V{10, 20, 30}));
    std::vector<TerrainObjectGenerateInfo> out;
    TerrainObject::TryGenerateArgs_t args;
    // A single open connection is enough to make the object decline. Unlike the zero-size case no
    // record is left, which the empty list below tells apart.
    const std::vector<OpenConnection_t> open(1);
    args.openConnections = &open;
    EXPECT_FALSE(some->TryGenerate(args, out));
    EXPECT_TRUE(out.empty());
    // The script's far corner is 2 + 3 - 1 = 4, and counting both ends from 2 to 4 gives back the
    // width 3.
    EXPECT_EQ(some->GetAABBs({2, 2, 2}, {3, 1, 1}, 0), (std::vector<Box>{{{2, 2, 2}, {3, 1, 1}, 1, kScriptMask}}));
    // The script has no function for no-spawn boxes, so with the flag set its GetAABBs is asked
    // with the record's placement: x from 1 to 4, hence a width of 4.
    EXPECT_EQ(some->GetNoSpawnAABBs(placed, true), (std::vector<Box>{{{1, 2, 3}, {4, 1, 1}, 1, kScriptMask}}))
        << "the object's boxes keep spawns out";
    EXPECT_TRUE(some->GetNoSpawnAABBs(placed, false).empty());
    // The ground's height at column (1, 0) is 7, and the script uses it as the connection's name.
    const auto connections = some->GetConnections(nullptr, placed, &ground, nullptr);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].name, "7") << "GetConnections sees the height map";

    // A failing GetAABBs is logged and answers the placement box.
    auto failing = Object("function GetAABBs() AddAABB(0, 0, 0, 5, 5, 5); error('no boxes today') end");
    ErrorLines errors;
    const auto boxes = failing->GetAABBs({1, 2, 3}, {4, 5, 6}, 0);
    // Looks at the last box because the script adds one of its own before it fails; the check does
    // not depend on what becomes of that one.
    EXPECT_EQ(boxes.back(), (Box{{1, 2, 3}, {4, 5, 6}, 1, kScriptMask}));
    EXPECT_NE(errors.Lines().find("Lua error calling function \"GetAABBs\": "), std::string::npos) << errors.Lines();
    EXPECT_NE(errors.Lines().find("no boxes today"), std::string::npos);
}

TEST_F(ObjectScripts, ScriptsThatBreakTheSandboxFailAlone) {
    // Both limits are static and outlive the test, so they are kept here and put back at the end.
    // The checks in between are EXPECTs, which do not return; an ASSERT failing there would leave
    // the low limits to later tests.
    const TIME runLimit = LuaContext::GetRunLimit();
    const size_t memoryLimit = LuaPlugin::GetMemoryLimit();
    // 100 * 10000 ticks make 100 ms, so a tick is 100 ns. The low limit keeps the endless loops
    // from holding up the run.
    LuaContext::SetRunLimit(TIME(100 * 10000)); // 100 ms
    // 8 MiB: the allocation case adds strings of a little over 1 MiB each and so hits the limit
    // within a few rounds.
    LuaPlugin::SetMemoryLimit(size_t(8) << 20);
    // What is tried, the Lua statements that try it, and a piece of text the error log must then
    // contain.
    struct Case {
        const char* what;
        const char* body;
        const char* logged;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"an endless loop", "while true do end", "script stopped"},
             {"an endless loop that catches errors", "while true do pcall(function() while true do end end) end",
              "script stopped"},
             {"endless allocation", "local t = {} while true do t[#t + 1] = string.rep('x', 2^20) .. #t end",
              "not enough memory"},
             {"dofile", "dofile('/etc/passwd')", "dofile"},
             {"loadfile", "loadfile('/etc/passwd')", "loadfile"},
             {"string.dump", "string.dump(TryGenerate)", "dump"},
             {"binary chunks", "assert(load('\\27Lua\\82\\0'))", "binary"},
             {"a failing globals lookup",
              "setmetatable(_G, {__index = function(t, k) error('no global ' .. k) end}) local x = Undefined",
              "no global Undefined"},
         }) {
        // The body is followed by a return that would place the object, so an answer of false
        // shows that the body was stopped and not merely harmless.
        auto bad = Object(std::string("function TryGenerate() ") + c.body + " return 1, 1, 1, 1, 1, 1 end");
        // Made while the bad object exists and run after it has failed, to show that the failure
        // stays within one state.
        auto good = Object("function TryGenerate() return 1, 1, 1, 1, 1, 1 end");
        ErrorLines errors;
        EXPECT_FALSE(Try(*bad).first) << c.what;
        EXPECT_NE(errors.Lines().find("Lua error calling function \"TryGenerate\""), std::string::npos) << c.what;
        EXPECT_NE(errors.Lines().find(c.logged), std::string::npos) << c.what << ": " << errors.Lines();
        // Asks the same object again after its failure. Its script defines no GetAABBs, so exactly
        // the one placement box is expected, even where the script has put a failing lookup on its
        // globals.
        EXPECT_EQ(bad->GetAABBs({0, 0, 0}, {1, 1, 1}, 0).size(), 1u) << c.what << ": the fallback answers";
        EXPECT_TRUE(Try(*good).first) << c.what << ": other objects go on";
    }
    // A script file in binary form is never run; its object has no functions and says nothing.
    ErrorLines errors;
    // The length of 12 is needed because the bytes contain zeros; without it the string would end
    // at the first one. The source text after them would define TryGenerate if the loader skipped
    // the binary start.
    auto binary = Object(std::string("\x1bLua\x52\x00\x01\x04\x08\x04\x08\x00", 12) + "function TryGenerate() end");
    EXPECT_FALSE(Try(*binary).first);
    // The parameter list is never closed, so this one fails in the parser and not by its form.
    auto broken = Object("function TryGenerate( return 1 end");
    EXPECT_FALSE(Try(*broken).first);
    EXPECT_EQ(errors.Lines(), "") << "a script that does not load is passed over silently";
    LuaContext::SetRunLimit(runLimit);
    LuaPlugin::SetMemoryLimit(memoryLimit);
}

TEST_F(ObjectScripts, EachCloneKeepsItsOwnState) {
    // Calls is a global of the script, so the x of each record counts the calls made in that
    // state.
    auto original = Object("Calls = 0\nfunction TryGenerate() Calls = Calls + 1 return Calls, 0, 0, 1, 1, 1 end");
    EXPECT_EQ(Try(*original).second[0].position.x, 1);
    EXPECT_EQ(Try(*original).second[0].position.x, 2);
    // Cloned after two calls: the clone starts again at 1, and the original goes on to 3
    // afterwards, so neither the count nor the state is shared.
    std::unique_ptr<TerrainObject> clone(original->Clone());
    EXPECT_EQ(Try(static_cast<const TerrainObjectLua&>(*clone)).second[0].position.x, 1) << "a fresh state";
    EXPECT_EQ(Try(*original).second[0].position.x, 3);
}

// The sample script answers every question and reaches each of the nine functions, silently.
TEST_F(ObjectScripts, TheSampleRingOfStones) {
    const TerrainObjectLua ring(100, std::string(TESSAROTH_SOURCE_DIR) + "/data/terrainobjects/standing_stones.lua",
                                {2, 8}, 16, true);
    ErrorLines errors;
    // The box starts 2 cells before the asked place and is 5 wide, so it covers columns 4 to 8
    // both ways, all of height 9.
    auto [placed, records] = Try(ring, {6, 0, 6});
    ASSERT_TRUE(placed);
    EXPECT_EQ(records[0].position, (V{4, 9, 4}));
    EXPECT_EQ(records[0].size, (V{5, 5, 5}));
    // The same shift gives columns 1 to 5 here, which take in column (3, 4) with its height of 5
    // among the 9s.
    EXPECT_FALSE(Try(ring, {3, 0, 3}).first) << "uneven ground";

    auto chunk = std::make_unique<TerrainRecords::FullChunk_t>();
    static const ChunkHeightMap::Offset_t offset{};
    static const std::vector<const BiomeBase_t*> biomes;
    // Uses the placement from the record, so the cells checked below belong to the same ring as
    // the boxes and the connection.
    ring.Generate(*chunk, ChunkHeightMap(0, nullptr, nullptr, offset, biomes), records[0].position, records[0].size,
                  kSeed, 0, nullptr, "");
    const auto cell = [&](int64_t x, int64_t y, int64_t z) {
        return chunk->cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    };
    // Column (6, 6) is the middle of the box from 4 to 8, and the first stone stands 2 cells from
    // it along x.
    EXPECT_EQ(cell(6, 10, 6), 0x30000001u) << "the altar";
    EXPECT_EQ(cell(8, 9, 6), 0x30000001u) << "the first stone";
    EXPECT_EQ(cell(8, 11, 6), 0x30000001u) << "at least two cells high";
    EXPECT_EQ(ring.GetAABBs(records[0].position, records[0].size, kSeed),
              (std::vector<Box>{{{4, 9, 4}, {5, 5, 5}, 1, kScriptMask}}));
    // Unlike the scripts above, this one yields a no-spawn box even without the flag: the middle
    // column from y 9 to 11, much smaller than the object's own box.
    EXPECT_EQ(ring.GetNoSpawnAABBs(records[0], false), (std::vector<Box>{{{6, 9, 6}, {1, 3, 1}, 1, kScriptMask}}));
    const auto connections = ring.GetConnections(nullptr, records[0], &ground, nullptr);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].name, "Entrance");
    // The middle of the box's side at its lowest z, one cell above the ground height of 9.
    EXPECT_EQ(connections[0].position, (V{6, 10, 4}));
    EXPECT_EQ(errors.Lines(), "");
}

} // namespace
