// The scripts of script-driven terrain objects. Everything that touches a script's state runs
// inside a protected call, so that a script error, a memory error or the run limit fails that
// one call; the nine functions the scripts call never raise an error for bad arguments.
#include "game/scriptapi/TerrainObjectScripts.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "core/Random.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/TerrainGeneration.h"

/// What the script's calls into the server work on during one question of its object; one per
/// question, current on the asking thread while the question runs.
struct TerrainObjectLua::CallContext_t {
    Terrain* terrain = nullptr;                                  ///< TryGenerate, GetConnections
    // Borrowed, like the other pointers here, and null in questions that do not supply it. The
    // script functions test for null and answer with 0 or false.
    const HeightMap* heights = nullptr;                          ///< TryGenerate, GetConnections
    std::vector<TerrainObject::AABB_t>* boxes = nullptr;         ///< GetAABBs, GetNoSpawnAABBs
    std::vector<ConnectionPoint_t>* connections = nullptr;       ///< GetConnections
    TerrainRecords::FullChunk_t* cells = nullptr;                ///< Generate
    // Held by value, so every question starts its own stream and the draws of one question cannot
    // shift those of another.
    std::mt19937_64 random;                                      ///< seeded from the question's seed
    uint32_t flags = 0;                                          ///< Generate's flag word
};

namespace {

using ScriptContext_t = TerrainObjectLua::CallContext_t;

// Lua hands a C function nothing but the state, so the functions find the current question here.
// Being per thread, it lets different threads run different scripts at once. Null outside a
// question.
thread_local ScriptContext_t* tObjectScriptContext = nullptr;

// Makes a context current for one block and puts back whatever was current before, so a question
// asked inside another returns the outer one to its place. The context must outlive the scope.
class ObjectScriptContextScope {
public:
    explicit ObjectScriptContextScope(ScriptContext_t& context) : previous_(tObjectScriptContext) {
        tObjectScriptContext = &context;
    }
    ~ObjectScriptContextScope() { tObjectScriptContext = previous_; }
    ObjectScriptContextScope(const ObjectScriptContextScope&) = delete;
    ObjectScriptContextScope& operator=(const ObjectScriptContextScope&) = delete;

private:
    ScriptContext_t* previous_;
};

// As 64 bits, -513 is every bit set except bit 9 (512).
constexpr uint64_t kScriptBoxMask = uint64_t(-513);
// Added to a block id to form the cell value: id 5 gives 0x30000005. As the base is not 0, id 0
// still gives a nonzero value, which leaves 0 free to mean "no block".
constexpr uint32_t kScriptBlockBase = 0x30000000;

// --- arguments ---------------------------------------------------------------------------
// None of these raises a Lua error or holds an object with a destructor across a Lua call.

bool ObjectScriptNumber(lua_State* L, int index, double& out) {
    // Numeric strings count as numbers, as elsewhere in Lua: "12" gives 12, while "abc" fails
    // through isNumber. The stack value itself is not converted.
    const int type = lua_type(L, index);
    if (type != LUA_TNUMBER && type != LUA_TSTRING)
        return false;
    int isNumber = 0;
    out = lua_tonumberx(L, index, &isNumber);
    return isNumber != 0;
}

// A number truncated to an integer of type T; false for NaN, infinities and values outside T.
template <class T>
bool ObjectScriptInteger(lua_State* L, int index, T& out) {
    // Everything passes through a double, so whole numbers beyond 2^53 may arrive rounded.
    double value = 0;
    if (!ObjectScriptNumber(L, index, value) || !std::isfinite(value))
        return false;
    // Truncation goes toward zero and comes before the range test: 3.9 becomes 3, and -0.7 becomes
    // 0, which even an unsigned T accepts, while -1 is refused there.
    value = std::trunc(value);
    constexpr double lowest = double(std::numeric_limits<T>::min());
    constexpr double beyond = double(std::numeric_limits<T>::max()) + 1.0; // exact powers of two
    // Converting an out-of-range double to an integer is undefined, so the test must come before
    // the cast. The upper bound is exclusive because the largest int64_t has no exact double: it
    // rounds to 2^63, which must fail. For uint32_t, 4294967295 passes and 4294967296 does not.
    if (value < lowest || value >= beyond)
        return false;
    out = T(value);
    return true;
}

// Reads count consecutive arguments into out, which needs room for all of them. On failure the
// entries before the bad one are already overwritten, so out is only meaningful after true.
bool ObjectScriptIntegers(lua_State* L, int first, int count, int64_t* out) {
    for (int i = 0; i < count; ++i)
        if (!ObjectScriptInteger(L, first + i, out[i]))
            return false;
    return true;
}

bool ObjectScriptTextOrNumber(lua_State* L, int index) {
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// Whether the argument is the string `text` (a number never is).
bool ObjectScriptTextIs(lua_State* L, int index, std::string_view text) {
    // The type is tested first because lua_tolstring turns a number into a string in place, which
    // allocates and may raise.
    if (lua_type(L, index) != LUA_TSTRING)
        return false;
    size_t length = 0;
    const char* value = lua_tolstring(L, index, &length);
    // Comparing with the length makes a string with an embedded zero byte differ from its prefix.
    return value != nullptr && std::string_view(value, length) == text;
}

// x2 - x1 + 1 without overflow; false when it overflows.
bool ObjectScriptExtent(int64_t low, int64_t high, int64_t& extent) {
    // Both ends belong to the extent: 2 to 5 gives 4, and 5 to 5 gives 1. Reversed ends are no
    // failure here: 5 to 2 gives -2, so a caller that needs a positive size must test the sign
    // itself.
    int64_t difference = 0;
    return !__builtin_sub_overflow(high, low, &difference) && !__builtin_add_overflow(difference, int64_t(1), &extent);
}

// The block value of a solid block item, or 0.
uint32_t ObjectScriptBlockValue(uint64_t itemId) {
    const SharedPointer<const Item> item = ItemManager::GetItem(itemId);
    // The type test must precede the cast below, which is unchecked. An empty pointer and an item
    // of another type both end as 0, which the callers report to the script as false.
    if (!item || item->GetType() != Item::TypeBlock)
        return 0;
    const auto& block = static_cast<const ItemBlock&>(*item);
    if (block.blockKind != ItemBlock::kKindSolid)
        return 0;
    return kScriptBlockBase + block.blockId;
}

// The casts keep just the low 8 bits, so 300 would become 44 and -1 would become 255. Callers must
// bring each coordinate into 0 to 127 first.
TerrainRecords::LocalCell_t ObjectScriptCell(int64_t x, int64_t y, int64_t z) {
    return {uint8_t(x), uint8_t(y), uint8_t(z)};
}

// --- the nine functions -----------------------------------------------------------------

int ObjectScriptGetHeight(lua_State* L) {
    double result = 0;
    int64_t xz[2];
    const ScriptContext_t* context = tObjectScriptContext;
    // Needs exactly two arguments. The cell is tested against the map before it is read; whatever
    // fails along the chain leaves the answer at 0.
    if (lua_gettop(L) == 2 && ObjectScriptIntegers(L, 1, 2, xz) && context != nullptr && context->heights != nullptr &&
        context->heights->ContainsCell(xz[0], xz[1]))
        result = double(context->heights->GetHeight(xz[0], xz[1]) & 0x7FFF);
    lua_pushnumber(L, result);
    return 1;
}

// Shared body of the minimum and maximum queries. Both corners are inclusive.
int ObjectScriptHeightOverArea(lua_State* L, bool highest) {
    double result = 0;
    int64_t a[4]; // x1, z1, x2, z2
    const ScriptContext_t* context = tObjectScriptContext;
    if (lua_gettop(L) == 4 && ObjectScriptIntegers(L, 1, 4, a) && context != nullptr && context->heights != nullptr) {
        const HeightMap& map = *context->heights;
        // The area must lie wholly inside the map; it is not clipped, and one that sticks out
        // answers 0. With originX 0 and width 128, x2 = 127 passes and x2 = 128 does not.
        if (a[0] >= map.originX && a[2] < map.originX + map.width && a[1] >= map.originZ &&
            a[3] < map.originZ + map.depth) {
            // Start values that the first cell replaces or equals, since a masked height is at
            // most 32767. If x1 > x2 or z1 > z2 no cell is visited and the start value itself is
            // the answer: 0 for the maximum, 65535 for the minimum.
            uint32_t value = highest ? 0 : 65535;
            for (int64_t x = a[0]; x <= a[2]; ++x)
                for (int64_t z = a[1]; z <= a[3]; ++z) {
                    const uint32_t h = map.GetHeight(x, z) & 0x7FFF;
                    value = highest ? std::max(value, h) : std::min(value, h);
                }
            result = double(value);
        }
    }
    lua_pushnumber(L, result);
    return 1;
}

int ObjectScriptGetMinHeight(lua_State* L) { return ObjectScriptHeightOverArea(L, false); }
int ObjectScriptGetMaxHeight(lua_State* L) { return ObjectScriptHeightOverArea(L, true); }

int ObjectScriptGetBiome(lua_State* L) {
    lua_pushliteral(L, "");
    return 1;
}

int ObjectScriptGetRandom(lua_State* L) {
    ScriptContext_t* context = tObjectScriptContext;
    // Drawn before the arguments are looked at, so each call moves the stream on by one draw,
    // whatever it was passed. Moving this into the branches would change what later calls return
    // for the same seed.
    const uint64_t r = context != nullptr ? context->random() : 0;
    // The answer without a bound, and also for arguments that do not convert or a count other than
    // one or two.
    uint32_t result = uint32_t(r >> 32);
    uint32_t a = 0, b = 0;
    const int count = lua_gettop(L);
    // One bound gives 0 to a - 1: r = 23 with a = 10 answers 3.
    if (count == 1 && ObjectScriptInteger(L, 1, a)) {
        // No remainder of a division by zero: n = 0 answers as a call without a bound.
        if (a != 0)
            result = uint32_t(r % a);
    } else if (count == 2 && ObjectScriptInteger(L, 1, a) && ObjectScriptInteger(L, 2, b)) {
        // Two bounds are inclusive and may come in either order. For 8 and 3, lo is 3 and range is
        // 6, so r = 23 gives 3 + 23 % 6 = 8.
        const uint32_t lo = std::min(a, b), hi = std::max(a, b);
        const uint32_t range = hi - lo + 1u;
        // The whole 32-bit range wraps the count to 0: every low half of r is then in range.
        result = range == 0 ? lo + uint32_t(r) : lo + uint32_t(r % range);
    }
    lua_pushnumber(L, double(result));
    return 1;
}

int ObjectScriptSetBlock(lua_State* L) {
    bool written = false;
    ScriptContext_t* context = tObjectScriptContext;
    int64_t c[3];
    uint64_t itemId = 0;
    // Arguments beyond the fifth are ignored. The cell must lie inside the chunk, except that y
    // may also be -1; this range is what makes the narrowing to a local cell valid.
    if (lua_gettop(L) >= 5 && ObjectScriptIntegers(L, 1, 3, c) && ObjectScriptTextOrNumber(L, 4) &&
        context != nullptr && context->cells != nullptr && ObjectScriptTextIs(L, 4, "block") &&
        ObjectScriptInteger(L, 5, itemId) && c[0] >= 0 && c[0] <= 127 && c[2] >= 0 && c[2] <= 127 && c[1] >= -1 &&
        c[1] <= 127) {
        if (const uint32_t value = ObjectScriptBlockValue(itemId)) {
            TerrainRecords::FullChunk_t& chunk = *context->cells;
            // At y = -1 no cell is written, but models are still removed from the bottom layer:
            // (4, -1, 9) clears them at (4, 0, 9) and returns true.
            if (c[1] >= 0)
                chunk.cells[TerrainRecords::FullChunk_t::IndexOf(ObjectScriptCell(c[0], c[1], c[2]))] = value;
            chunk.RemoveModelsAt(ObjectScriptCell(c[0], std::max<int64_t>(c[1], 0), c[2]), false);
            written = true;
        }
    }
    lua_pushboolean(L, written);
    return 1;
}

int ObjectScriptSetBlocks(lua_State* L) {
    bool valid = false;
    ScriptContext_t* context = tObjectScriptContext;
    int64_t b[6]; // x1, y1, z1, x2, y2, z2
    uint64_t itemId = 0;
    if (lua_gettop(L) >= 8 && ObjectScriptIntegers(L, 1, 6, b) && ObjectScriptTextOrNumber(L, 7) &&
        context != nullptr && context->cells != nullptr && ObjectScriptTextIs(L, 7, "block") &&
        ObjectScriptInteger(L, 8, itemId)) {
        if (const uint32_t value = ObjectScriptBlockValue(itemId)) {
            TerrainRecords::FullChunk_t& chunk = *context->cells;
            // Unlike the single-block call, the box is clipped to the chunk: x from -5 to 200
            // becomes 0 to 127. Clipping happens in 64 bits, before any coordinate is narrowed. A
            // box wholly outside on an axis leaves low above high, and that loop does not run.
            const int64_t x1 = std::max<int64_t>(b[0], 0), x2 = std::min<int64_t>(b[3], 127);
            const int64_t y1 = std::max<int64_t>(b[1], 0), y2 = std::min<int64_t>(b[4], 127);
            const int64_t z1 = std::max<int64_t>(b[2], 0), z2 = std::min<int64_t>(b[5], 127);
            for (int64_t x = x1; x <= x2; ++x)
                for (int64_t z = z1; z <= z2; ++z) {
                    // A box that begins below the chunk clears the models of the bottom layer in
                    // every column it covers, even when its top is below 0 too and no block is
                    // written.
                    if (b[1] < 0)
                        chunk.RemoveModelsAt(ObjectScriptCell(x, 0, z), false);
                    for (int64_t y = y1; y <= y2; ++y) {
                        chunk.cells[TerrainRecords::FullChunk_t::IndexOf(ObjectScriptCell(x, y, z))] = value;
                        chunk.RemoveModelsAt(ObjectScriptCell(x, y, z), false);
                    }
                }
            // True means that the arguments and the item were accepted, not that a cell changed: a
            // box wholly outside the chunk also gets here.
            valid = true;
        }
    }
    lua_pushboolean(L, valid);
    return 1;
}

int ObjectScriptAddAABB(lua_State* L) {
    bool added = false;
    ScriptContext_t* context = tObjectScriptContext;
    int64_t b[6];
    VECTOR3<int64_t> size{0, 0, 0};
    if (lua_gettop(L) >= 6 && ObjectScriptIntegers(L, 1, 6, b) && context != nullptr && context->boxes != nullptr &&
        ObjectScriptExtent(b[0], b[3], size.x) && ObjectScriptExtent(b[1], b[4], size.y) &&
        ObjectScriptExtent(b[2], b[5], size.z) && size.x > 0) {
        // A C++ exception must not travel through the interpreter's frames, so it is caught here
        // and becomes a false result for the script.
        try {
            context->boxes->push_back({{b[0], b[1], b[2]}, size, 1, kScriptBoxMask});
            added = true;
        } catch (...) {
            // Out of memory: the box is not added.
        }
    }
    lua_pushboolean(L, added);
    return 1;
}

// The block-face names, their index the side code.
constexpr std::string_view kObjectScriptSides[] = {"right", "left", "top", "bottom", "back", "front"};

int ObjectScriptAddConnection(lua_State* L) {
    bool added = false;
    ScriptContext_t* context = tObjectScriptContext;
    int64_t b[6];
    VECTOR3<int64_t> size{0, 0, 0};
    int32_t side = -1;
    if (lua_gettop(L) >= 8 && ObjectScriptIntegers(L, 1, 6, b) && ObjectScriptTextOrNumber(L, 7) &&
        ObjectScriptTextOrNumber(L, 8) && context != nullptr && context->connections != nullptr &&
        ObjectScriptExtent(b[0], b[3], size.x) && ObjectScriptExtent(b[1], b[4], size.y) &&
        ObjectScriptExtent(b[2], b[5], size.z) && size.x > 0 && size.y > 0 && size.z > 0) {
        // The index found becomes the direction, so the order of the names matters: "top" gives 2.
        // A number passed as the side gets this far but matches no name, which leaves side at -1.
        for (size_t i = 0; i < std::size(kObjectScriptSides); ++i)
            if (ObjectScriptTextIs(L, 7, kObjectScriptSides[i]))
                side = int32_t(i);
    }
    if (side >= 0) {
        size_t length = 0;
        // Argument 8 was checked to be a string or a number, so name is not null. The conversion
        // stays ahead of the ConnectionPoint_t because a raised Lua error may jump past C++
        // destructors.
        const char* name = lua_tolstring(L, 8, &length); // a number becomes its text (may raise: nothing held yet)
        try {
            ConnectionPoint_t point;
            point.name.assign(name, length);
            point.size = size;
            point.position = {b[0], b[1], b[2]};
            point.top = b[1];
            point.direction = side;
            context->connections->push_back(std::move(point));
            added = true;
        } catch (...) {
            // Out of memory: the connection is not added.
        }
    }
    lua_pushboolean(L, added);
    return 1;
}

// A new script function needs its entry here to become visible. The names are plain C strings
// because lua_setglobal needs a terminating zero.
constexpr std::pair<const char*, lua_CFunction> kObjectScriptFunctions[] = {
    {"GetHeight", ObjectScriptGetHeight},   {"GetMinHeight", ObjectScriptGetMinHeight},
    {"GetMaxHeight", ObjectScriptGetMaxHeight}, {"GetBiome", ObjectScriptGetBiome},
    {"GetRandom", ObjectScriptGetRandom},   {"SetBlock", ObjectScriptSetBlock},
    {"SetBlocks", ObjectScriptSetBlocks},   {"AddAABB", ObjectScriptAddAABB},
    {"AddConnection", ObjectScriptAddConnection}};

// Has the signature of a Lua C function so that it can run under lua_pcallk: setting globals
// allocates and may raise.
int RegisterObjectScriptFunctions(lua_State* L) {
    for (const auto& [name, function] : kObjectScriptFunctions) {
        lua_pushcfunction(L, function);
        lua_setglobal(L, name);
    }
    return 0;
}

// --- calls into the script --------------------------------------------------------------

// One call of a script function: its name, arguments and integer results. Read inside the
// protected call, which holds nothing with a destructor.
struct ObjectScriptCall_t {
    // Serves both as the global to look up and as the label given to the protected call.
    const char* name = nullptr;
    // Borrowed from the object and read without a null test, so it must be set before the call.
    const std::vector<double>* parameters = nullptr;
    VECTOR3<int64_t> position{0, 0, 0}, size{0, 0, 0};
    bool withSize = true;
    bool withAll = false;
    bool all = false;
    int results = 0; // at most 6
    int64_t out[6] = {};
    // Tells a missing function from one that ran, since both end without a Lua error.
    bool found = false;
};

// Leaves one new table {x, y, z} on the stack, with indices from 1. Coordinates become doubles, so
// they are exact up to 2^53.
void PushObjectScriptVector(lua_State* L, const VECTOR3<int64_t>& v) {
    lua_createtable(L, 3, 0);
    const int64_t values[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i) {
        lua_pushnumber(L, double(values[i]));
        lua_rawseti(L, -2, i + 1);
    }
}

// Runs inside the protected call, with the address of the call record as its only argument. The
// script receives position, then size and the flag if asked for, and the parameter table last:
// TryGenerate gets (position, parameters), GetNoSpawnAABBs gets (position, size, all, parameters).
int RunObjectScriptFunction(lua_State* L) {
    auto& call = *static_cast<ObjectScriptCall_t*>(lua_touserdata(L, 1));
    // Emptying the stack puts the function at index 1, and so the results at 1 to call.results,
    // where the loop at the end reads them.
    lua_settop(L, 0);
    lua_getglobal(L, call.name); // protected: a metatable on the globals may raise
    if (!lua_isfunction(L, -1))
        return 0;
    // Set before the function runs, so it stays true if the script then fails; Call therefore
    // tests the protected call's outcome as well.
    call.found = true;
    int arguments = 1;
    PushObjectScriptVector(L, call.position);
    if (call.withSize) {
        PushObjectScriptVector(L, call.size);
        ++arguments;
    }
    if (call.withAll) {
        lua_pushboolean(L, call.all);
        ++arguments;
    }
    lua_createtable(L, int(call.parameters->size()), 0);
    for (size_t i = 0; i < call.parameters->size(); ++i) {
        lua_pushnumber(L, (*call.parameters)[i]);
        lua_rawseti(L, -2, int(i + 1));
    }
    ++arguments;
    // Lua pads missing results with nil and drops extra ones, so exactly call.results values
    // follow. A nil or any other value that does not convert is stored as 0.
    lua_callk(L, arguments, call.results, 0, nullptr);
    for (int i = call.results; i >= 1; --i)
        if (!ObjectScriptInteger(L, i, call.out[i - 1]))
            call.out[i - 1] = 0;
    return 0;
}

// One object's script with its interpreter state. Each question fills a context on its own stack,
// builds a call record with Make and hands both to Call. An interpreter state must not be used by
// two threads at once and nothing here locks it, so one instance answers one question at a time.
class LuaTerrainObjectScript final : public TerrainObjectScript {
public:
    explicit LuaTerrainObjectScript(const TerrainObjectLua& object)
        : object_(object), sandbox_("the terrain object \"" + object.scriptPath + "\"") {
        lua_State* L = sandbox_.Get();
        if (L == nullptr)
            return;
        // Must come before the script file runs, because code at the top level of the script may
        // already call these functions.
        lua_pushcfunction(L, RegisterObjectScriptFunctions);
        if (lua_pcallk(L, 0, 0, 0, 0, nullptr) != LUA_OK)
            lua_pop(L, 1);
        // The script's own code runs once; what it fails at is not reported.
        ScriptContext_t context;
        // While the file loads there is no map, chunk or list, so the functions answer 0 or false.
        // Random draws do work, and the fixed seed makes them the same at each load.
        context.random = CreateSeededRandomEngine(0);
        ObjectScriptContextScope current(context);
        sandbox_.RunFile(object.scriptPath);
    }

    bool TryGenerate(const TerrainObject::TryGenerateArgs_t& args,
                     std::vector<TerrainObjectGenerateInfo>& result) override {
        ScriptContext_t context;
        context.terrain = args.terrain;
        context.heights = args.heights;
        context.random = CreateSeededRandomEngine(args.seed);
        ObjectScriptCall_t call = Make("TryGenerate", args.position, {});
        // The size is what this question asks for, so the script is not given one. Its six results
        // are the position and then the size.
        call.withSize = false;
        call.results = 6;
        if (!Call(context, call))
            return false;
        TerrainObjectGenerateInfo& record = result.emplace_back();
        // Keeping the seed in the record lets GetNoSpawnAABBs and GetConnections restart the same
        // stream, so a script that draws in the same order sees the same numbers again.
        record.instanceWord = args.seed;
        record.objectId = object_.ID;
        record.position = {call.out[0], call.out[1], call.out[2]};
        record.size = {call.out[3], call.out[4], call.out[5]};
        // A script that returns nothing yields six zeros and therefore false. The record has been
        // appended by then in either case.
        return call.out[3] != 0 || call.out[4] != 0 || call.out[5] != 0;
    }

    void Generate(TerrainRecords::FullChunk_t& chunk, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                  uint64_t seed, uint32_t flags) override {
        ScriptContext_t context;
        context.cells = &chunk;
        context.flags = flags;
        context.random = CreateSeededRandomEngine(seed);
        ObjectScriptCall_t call = Make("Generate", position, size);
        Call(context, call);
    }

    std::vector<TerrainObject::AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                                uint64_t seed) override {
        std::vector<TerrainObject::AABB_t> boxes;
        ScriptContext_t context;
        context.boxes = &boxes;
        context.random = CreateSeededRandomEngine(seed);
        ObjectScriptCall_t call = Make("GetAABBs", position, size);
        // Without a usable answer the whole placement becomes one box. A script that runs and adds
        // no box keeps its empty list, and boxes added before an error stay beside the default
        // one.
        if (!Call(context, call))
            boxes.push_back({position, size, 1, kScriptBoxMask});
        return boxes;
    }

    std::vector<TerrainObject::AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement,
                                                       bool enabled) override {
        std::vector<TerrainObject::AABB_t> boxes;
        ScriptContext_t context;
        context.boxes = &boxes;
        context.random = CreateSeededRandomEngine(placement.instanceWord);
        ObjectScriptCall_t call = Make("GetNoSpawnAABBs", placement.position, placement.size);
        call.withAll = true;
        call.all = enabled;
        // Without boxes of their own, the object's boxes keep spawns out; never a default box.
        if (!Call(context, call) && enabled) {
            // Asked in the same context, so its boxes join the same list and its draws go on from
            // where the first call stopped. If GetNoSpawnAABBs does not exist, nothing was drawn
            // and the stream is still at its start.
            ObjectScriptCall_t boxesCall = Make("GetAABBs", placement.position, placement.size);
            Call(context, boxesCall);
        }
        return boxes;
    }

    std::vector<ConnectionPoint_t> GetConnections(Terrain* terrain, const TerrainObjectGenerateInfo& placed,
                                                  const HeightMap* heights) override {
        std::vector<ConnectionPoint_t> connections;
        ScriptContext_t context;
        context.terrain = terrain;
        context.heights = heights;
        context.connections = &connections;
        context.random = CreateSeededRandomEngine(placed.instanceWord);
        ObjectScriptCall_t call = Make("GetConnections", placed.position, placed.size);
        Call(context, call);
        return connections;
    }

private:
    ObjectScriptCall_t Make(const char* name, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size) const {
        ObjectScriptCall_t call;
        call.name = name;
        // Points into the object, so the record must not outlive it; it is used up within one
        // question.
        call.parameters = &object_.parameters;
        call.position = position;
        call.size = size;
        return call;
    }

    // True when the script has the function and it ran without error (a failure is logged).
    bool Call(ScriptContext_t& context, ObjectScriptCall_t& call) {
        // Without a state every question takes its failure path, the same as for a script that
        // lacks the function.
        lua_State* L = sandbox_.Get();
        if (L == nullptr)
            return false;
        ObjectScriptContextScope current(context);
        const int top = lua_gettop(L);
        // Neither push allocates: a C function without upvalues and a light userdata are plain
        // values. So nothing here can raise before the protected call begins.
        lua_pushcfunction(L, RunObjectScriptFunction);
        lua_pushlightuserdata(L, &call);
        const bool ran = LuaContext::ProtectedCall(L, call.name, 1, 0);
        // Restores the stack whatever the call left behind, so that repeated failures cannot make
        // it grow.
        lua_settop(L, top);
        return ran && call.found;
    }

    // A reference, not a copy: the object must outlive this script, since each question reads its
    // parameters.
    const TerrainObjectLua& object_;
    LuaSandboxState sandbox_;
};

} // namespace

// Gives back a script object even when the file failed to run; the failure shows later, as
// questions that find no function. The caller must keep the object alive for as long as the
// result.
std::unique_ptr<TerrainObjectScript> TerrainObjectScripts::Open(const TerrainObjectLua& object) {
    return std::make_unique<LuaTerrainObjectScript>(object);
}
