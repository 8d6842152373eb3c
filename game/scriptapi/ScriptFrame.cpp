/*
 * Carries one call of a game script function from Lua into C++ and back. Run builds a frame on the
 * C++ stack, lets the body read arguments, take locks and push results through it, and destroys it
 * before it raises a Lua error. The argument readers note in wrong_ why an argument did not fit;
 * Fail turns the latest note into a log line and pushes the chosen failure result. Pushes that
 * allocate script memory go through Protected, and once one is refused, memoryRefused_ turns later
 * pushes into no-ops until Run raises the kept error.
 */
#include "game/scriptapi/ScriptFrame.h"

#include <any>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "core/Log.h"
#include "game/scriptapi/ScriptFunctionTable.h"
#include "scripting/LuaGameFunctions.h"
#include "terrain/instances/TerrainInstance.h"
#include "universe/SpaceShip.h"
#include "universe/Vehicle.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"

namespace {

// Clamps while the value is still a double, so the final cast only sees values that fit. For
// int32_t, 3e9 gives 2147483647 and -7.9 gives -7. For an unsigned T, -0.5 truncates to -0.0,
// which is not below kLow, and casts to 0.
template <class T> T Saturate(double value) {
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    // The bounds as doubles: the lower one is exact, the upper one is 2^bits (one past the top).
    constexpr double kLow = double(std::numeric_limits<T>::min());
    // For 32-bit types the sum is exact, 2147483648.0 for int32_t. For 64-bit types the largest
    // value already rounds up to 2^63 or 2^64 as a double and adding 1 changes nothing, so the
    // test against this bound has to be >=.
    constexpr double kHighExclusive = double(std::numeric_limits<T>::max()) + 1.0;
    if (t < kLow)
        return std::numeric_limits<T>::min();
    if (t >= kHighExclusive)
        return std::numeric_limits<T>::max();
    return T(t);
}

// Steps run protected, so that the memory cap refusing an allocation unwinds only Lua's own frame.
struct TextData_t {
    std::string_view text;
};
// Argument 1 points to a struct in the C++ frame of the caller, which outlives the protected call.
// An error may jump straight out of a step, so a step holds plain pointers and nothing that needs
// a destructor. Lua copies the bytes, and the explicit length keeps embedded zeros.
int PushTextStep(lua_State* L) {
    const auto* data = static_cast<const TextData_t*>(lua_touserdata(L, 1));
    lua_pushlstring(L, data->text.data(), data->text.size());
    return 1;
}

struct DoubleArray_t {
    std::span<const double> values;
};
int PushDoubleArrayStep(lua_State* L) {
    const auto* data = static_cast<const DoubleArray_t*>(lua_touserdata(L, 1));
    LuaContext::PushDoubleArray(L, data->values);
    return 1;
}

struct UIntArray_t {
    std::span<const uint32_t> values;
};
int PushUIntArrayStep(lua_State* L) {
    const auto* data = static_cast<const UIntArray_t*>(lua_touserdata(L, 1));
    LuaContext::PushUInt32Array(L, data->values);
    return 1;
}

// The value (pushed as the second argument) converted to text in place: the conversion of a number
// makes a new string.
int ToTextStep(lua_State* L) {
    // Slot 2 is the copy Protected pushed, so the script's own argument stays a number.
    // lua_tolstring replaces the slot's number with its string, and being on top, that slot is the
    // step's result.
    lua_tolstring(L, 2, nullptr);
    return 1;
}

constexpr double kZeroVector[3] = {0, 0, 0};

} // namespace

int64_t SaturateToInt64(double value) { return Saturate<int64_t>(value); }
int32_t SaturateToInt32(double value) { return Saturate<int32_t>(value); }
uint64_t SaturateToUInt64(double value) { return Saturate<uint64_t>(value); }
uint32_t SaturateToUInt32(double value) { return Saturate<uint32_t>(value); }

// count_ is the stack height at this moment, so a frame has to be made before anything is pushed
// on top of the arguments.
ScriptFrame::ScriptFrame(lua_State* state, EScriptFailure failure, LuaContext* context)
    : state_(state), context_(context), failure_(failure), count_(lua_gettop(state)) {}

int ScriptFrame::Run(lua_State* L, EScriptFailure failure, int (*body)(ScriptFrame&)) {
    const int base = lua_gettop(L);
    int results = 0;
    bool raise = false;
    {
        // A call outside a script call (a plugin's top-level code at load time) has no context.
        ScriptFrame frame(L, failure, LuaContext::GetCurrent());
        // Without a context Fail still pushes the failure result but logs nothing, since there is
        // no owner to name.
        if (!frame.context_) {
            results = frame.Fail();
        } else {
            try {
                results = body(frame);
            } catch (const std::exception& e) {
                // Logged before Fail runs, because the reason noted next refers the reader to the
                // preceding log line.
                LogThrown(e.what(), typeid(e));
                frame.NoteOther("it failed inside (the line logged before this one says how)");
                results = frame.Fail();
            } catch (...) {
                LogThrown("unknown exception", typeid(void));
                frame.NoteOther("it failed inside (the line logged before this one says how)");
                results = frame.Fail();
            }
        }
        // Copied out because the frame ends with this block. lua_error may leave by a jump that
        // runs no destructors, so the frame and the object references it holds must be destroyed
        // first.
        raise = frame.memoryRefused_;
    }
    if (raise) {
        // The memory error sits just above the arguments; nothing of the frame is alive any more.
        lua_settop(L, base + 1);
        return lua_error(L);
    }
    return results;
}

// Success leaves one value on top of the stack. `valueIndex` must be a positive index: it is used
// after two pushes, which would shift the meaning of a negative one. Any error the step raises
// counts as a memory refusal, so a step must not raise for other reasons.
bool ScriptFrame::Protected(int (*step)(lua_State*), void* data, int valueIndex) {
    if (memoryRefused_)
        return false;
    lua_pushcfunction(state_, step);
    lua_pushlightuserdata(state_, data);
    if (valueIndex != 0)
        lua_pushvalue(state_, valueIndex);
    if (lua_pcall(state_, valueIndex != 0 ? 2 : 1, 1, 0) == LUA_OK)
        return true;
    // Keep the error for Run, right above the arguments; the body's pushes are dropped.
    memoryRefused_ = true;
    // With two arguments and one result already pushed, the error arrives in slot 4, moves to slot
    // 3, and the result above it is cut off. Run relies on finding it at that place.
    lua_insert(state_, count_ + 1);
    lua_settop(state_, count_ + 1);
    return false;
}

namespace {

// A script that calls a function wrongly gets its failure result and goes on; the operator hears
// of it once per plugin and call site (its file and line), however often the line runs. The
// plugin is part of the key since two plugins' code loaded from texts can share a chunk name.
void ReportFailedCall(lua_State* L, uint64_t plugin, int count, const std::string& reason) {
    lua_Debug running{};
    if (lua_getstack(L, 0, &running) == 0 || lua_getinfo(L, "f", &running) == 0)
        return;
    // lua_getinfo with "f" pushed the running function; it is read, then popped, so the arguments
    // below stay where the loop further down expects them.
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    const Lua::GameFunction_t* row = FindGameScriptFunction(function);
    if (row == nullptr)
        return;
    std::string site = "an unknown place";
    lua_Debug caller{};
    // Level 1 is the caller. currentline is -1 when no line is known, as for a C function, and the
    // site then stays "an unknown place".
    if (lua_getstack(L, 1, &caller) != 0 && lua_getinfo(L, "Sl", &caller) != 0 && caller.currentline >= 0) {
        // A chunk loaded from a file has a source such as "@dir/a.lua", which gives "dir/a.lua";
        // any other chunk gets Lua's shortened description.
        const char* source = caller.source[0] == '@' ? caller.source + 1 : caller.short_src;
        site = std::string(source) + ":" + std::to_string(caller.currentline);
    }
    static std::mutex lock;
    static std::set<std::string> reported;
    {
        // The lock covers only the set, which calls on several threads share; the message is built
        // and logged after it is released. The reason is not part of the key, so a second kind of
        // failure of the same function on the same line stays unlogged.
        std::lock_guard guard(lock);
        if (!reported.insert(std::to_string(plugin) + " " + site + " " + row->name).second)
            return;
    }
    std::string kinds;
    // Reads the script's own arguments from slots 1 to count, for example "handle, number, text".
    // Fail has cut the stack back to them by now.
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            kinds += ", ";
        const int type = lua_type(L, i);
        kinds += type == LUA_TLIGHTUSERDATA ? "handle" : type == LUA_TSTRING ? "text" : lua_typename(L, type);
    }
    Log(LOGFILE_ERROR, LOG_WARNING, WrongScriptCallText(*row, site, kinds, reason));
}

} // namespace

// The numbers have to agree with the kTypeCode values of the wrapper classes. A code without words
// of its own falls to the default: 12 gives "a handle of kind 12".
std::string ScriptFrame::KindWords(int32_t typeCode) {
    switch (typeCode) {
    case 0: return "an ability handle";
    case 1: return "a spaceship handle";
    case 2: return "a terrain handle";
    case 3: return "a talent handle";
    case 4: return "a buff handle";
    case 5: return "an effect handle";
    case 6: return "a terrain effect type handle";
    case 7: return "a block position handle";
    case 8: return "a deferred position handle";
    case 9: return "an item definition handle";
    case 10: return "a universe position handle";
    case 15: return "a variable handle";
    case 16: return "a species handle";
    case 17: return "a space object handle";
    case 18: return "a space object id handle";
    case 19: return "an encounter handle";
    case 20: return "a path handle";
    case 21: return "a phase handle";
    case 22: return "a character handle";
    case 23: return "a scenario handle";
    case 24: return "a combat object handle";
    case 25: return "a combat handle";
    case 26: return "an item handle";
    case 27: return "an inventory changes handle";
    case 28: return "a packet handle";
    case 29: return "a quest handle";
    default: return "a handle of kind " + std::to_string(typeCode);
    }
}

// What the script passed at `index`, in the words of the log.
std::string ScriptFrame::Given(int index) const {
    switch (lua_type(state_, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return "a boolean";
    case LUA_TNUMBER: return "a number";
    case LUA_TSTRING: return "a text";
    case LUA_TTABLE: {
        const std::vector<double> values = LuaContext::ReadArray(state_, index);
        return "a table of " + std::to_string(values.size()) + (values.size() == 1 ? " number" : " numbers");
    }
    case LUA_TLIGHTUSERDATA: break;
    default: return lua_typename(state_, lua_type(state_, index));
    }
    // From here on an empty result is a signal, not a description: the handle leads to no object,
    // or to a wrapper without a character. NoteWrong words that case differently.
    SharedPointer<LuaContext::Object_t> object = context_->GetObject(lua_touserdata(state_, index));
    if (!object)
        return {};
    // This test makes the static_cast below valid; only character wrappers pass it.
    if (object->typeCode != Lua::CharacterObject::kTypeCode)
        return KindWords(object->typeCode);
    const SharedPointer<CharacterBase>& character = static_cast<const Lua::CharacterObject&>(*object).character;
    if (!character)
        return {};
    if (CharacterAsPlayer(character))
        return "the character handle of a player";
    if (SharedPointer<NPC_t>(character))
        return "the character handle of an NPC";
    if (SharedPointer<Vehicle>(character))
        return "the character handle of a vehicle";
    return KindWords(object->typeCode);
}

// Called by each type test with its outcome. If a function accepts a number or a table as argument
// 2, IsNumber(2) notes a failure for a table and IsTable(2) then removes it, so a later failure is
// not blamed on argument 2.
void ScriptFrame::NoteRead(int index, bool right, const char* wanted) const {
    readAny_ = true;
    if (!right) {
        NoteWrong(index, wanted);
        return;
    }
    // Read rightly after all (another form of the same argument): what was noted of it is void.
    std::erase_if(wrong_, [index](const Note_t& note) { return note.index == index; });
}

// Keeps one note per argument: the new one replaces the old and takes a fresh order number, which
// makes it the latest. It is const, like the readers that call it, so the notes are mutable
// members.
void ScriptFrame::NoteWrong(int index, const std::string& wanted) const {
    readAny_ = true;
    std::string reason;
    if (index < 1 || index > count_) {
        reason = "is missing (it got " + std::to_string(count_) + ")";
    } else {
        const std::string given = Given(index);
        // A handle whose object is not there (any more) is no wrong call of the function.
        reason = given.empty() ? "is a handle whose game object is gone (a handle lasts for the script call that got it)"
                               : "is " + given + ", where it reads " + wanted;
    }
    std::erase_if(wrong_, [index](const Note_t& note) { return note.index == index; });
    wrong_.push_back(Note_t{index, ++notes_, std::move(reason)});
}

// Index 0 stands for no argument. Such a note is not removed by a later successful read, since a
// read can only succeed for an index from 1 up.
void ScriptFrame::NoteOther(std::string reason) const {
    std::erase_if(wrong_, [](const Note_t& note) { return note.index == 0; });
    wrong_.push_back(Note_t{0, ++notes_, std::move(reason)});
}

// The note with the highest order wins. If argument 1 was noted first and a lock failed
// afterwards, the lock is reported.
std::string ScriptFrame::FailureReason() const {
    const Note_t* last = nullptr;
    for (const Note_t& note : wrong_)
        if (last == nullptr || note.order > last->order)
            last = &note;
    if (last == nullptr) {
        // No argument was read at all, so the body must have turned the call down before looking
        // at one, as a check of Count() does.
        if (!readAny_)
            return "its answer to a wrong call: it does not take " + std::to_string(count_) +
                   (count_ == 1 ? " argument" : " arguments");
        return "its answer when an argument's value or the game's state refuses the call (each argument is of a kind it takes)";
    }
    if (last->index == 0)
        return "not a wrong call: " + last->reason;
    const std::string argument = "argument " + std::to_string(last->index) + " ";
    // rfind with position 0 is a starts-with test, here for the words NoteWrong writes about a
    // handle without an object.
    if (last->reason.rfind("is a handle whose game object is gone", 0) == 0)
        return "not a wrong call: " + argument + last->reason;
    return "its answer to a wrong call: " + argument + last->reason;
}

// Ends a body early; the returned count is what the body should return in turn. After a memory
// refusal it must leave the stack alone, because the kept error lies right above the arguments.
int ScriptFrame::Fail() {
    if (memoryRefused_)
        return 0;
    // Drops results pushed before the failure, so that the values returned are exactly the failure
    // result.
    lua_settop(state_, count_);
    if (context_ != nullptr)
        ReportFailedCall(state_, context_->owner, count_, FailureReason());
    switch (failure_) {
    case EScriptFailure::Nil:
        return PushNil();
    case EScriptFailure::Nothing:
        return 0;
    case EScriptFailure::False:
        return PushBoolean(false);
    case EScriptFailure::Zero:
        return PushNumber(0);
    case EScriptFailure::ZeroVector:
        return PushDoubleArray(kZeroVector);
    case EScriptFailure::NilAndZeroVector:
        PushNil();
        // If memory is refused here, the sum comes out as 1 although the nil is gone from the
        // stack. That does no harm: Run then raises the error and ignores the count.
        return 1 + PushDoubleArray(kZeroVector);
    case EScriptFailure::FalseAndText:
        PushBoolean(false);
        return 1 + PushText({});
    case EScriptFailure::TwoNils:
        PushNil();
        return 1 + PushNil();
    }
    return 0;
}

bool ScriptFrame::IsHandle(int index) const {
    const bool right = index >= 1 && index <= count_ && lua_type(state_, index) == LUA_TLIGHTUSERDATA;
    NoteRead(index, right, "a handle");
    return right;
}

SharedPointer<LuaContext::Object_t> ScriptFrame::Object(int index) const {
    if (!IsHandle(index))
        return {};
    SharedPointer<LuaContext::Object_t> object = context_->GetObject(lua_touserdata(state_, index));
    // IsHandle has just cleared the notes of this argument because its type is right, so a handle
    // that leads nowhere has to be noted anew.
    if (!object)
        NoteWrong(index, "a handle");
    return object;
}

SharedPointer<CharacterBase> ScriptFrame::Character(int index) const {
    SharedPointer<Lua::CharacterObject> object = Handle<Lua::CharacterObject>(index);
    // The wrapper exists but its character pointer is empty. Given returns an empty text for it,
    // so the log says the object is gone.
    if (object && !object->character)
        NoteWrong(index, KindWords(Lua::CharacterObject::kTypeCode));
    return object ? object->character : SharedPointer<CharacterBase>();
}

// A character handle of one kind: a handle of another kind is a wrong argument, named as `wanted`.
template <class Kind>
SharedPointer<Kind> ScriptFrame::CharacterOfKind(int index, const char* wanted) const {
    SharedPointer<CharacterBase> character = Character(index);
    SharedPointer<Kind> kind(character);
    // An empty `character` was already noted by Character, with the more exact reason; only a live
    // character of another kind is noted here.
    if (character && !kind)
        NoteWrong(index, wanted);
    return kind;
}

// CharacterOfKind for a player, whose class this file does not see: the conversion is the handle's.
SharedPointer<Player_t> ScriptFrame::Player(int index) const {
    SharedPointer<CharacterBase> character = Character(index);
    SharedPointer<Player_t> player = CharacterAsPlayer(character);
    if (character && !player)
        NoteWrong(index, "the character handle of a player");
    return player;
}

SharedPointer<NPC_t> ScriptFrame::Npc(int index) const {
    return CharacterOfKind<NPC_t>(index, "the character handle of an NPC");
}

SharedPointer<Vehicle> ScriptFrame::VehicleArg(int index) const {
    return CharacterOfKind<Vehicle>(index, "the character handle of a vehicle");
}

bool ScriptFrame::IsNumber(int index) const {
    bool right = false;
    if (index >= 1 && index <= count_) {
        const int type = lua_type(state_, index);
        int converted = 0;
        // The comma expression runs the conversion first and then tests its flag: the text "12"
        // passes, "12a" does not. lua_tonumberx leaves the argument itself a text.
        right = type == LUA_TNUMBER || (type == LUA_TSTRING && (lua_tonumberx(state_, index, &converted), converted != 0));
    }
    NoteRead(index, right, "a number");
    return right;
}

bool ScriptFrame::IsText(int index) const {
    bool right = false;
    if (index >= 1 && index <= count_) {
        const int type = lua_type(state_, index);
        right = type == LUA_TSTRING || type == LUA_TNUMBER;
    }
    NoteRead(index, right, "a text");
    return right;
}

bool ScriptFrame::IsBoolean(int index) const {
    const bool right = index >= 1 && index <= count_ && lua_type(state_, index) == LUA_TBOOLEAN;
    NoteRead(index, right, "a boolean");
    return right;
}

bool ScriptFrame::IsTable(int index) const {
    const bool right = index >= 1 && index <= count_ && lua_type(state_, index) == LUA_TTABLE;
    NoteRead(index, right, "a table");
    return right;
}

std::optional<double> ScriptFrame::Number(int index) const {
    if (!IsNumber(index))
        return std::nullopt;
    // No conversion flag is needed, as IsNumber has already established that the value converts.
    return lua_tonumberx(state_, index, nullptr);
}

std::optional<int64_t> ScriptFrame::Integer(int index) const {
    std::optional<double> number = Number(index);
    return number ? std::optional<int64_t>(SaturateToInt64(*number)) : std::nullopt;
}

std::optional<int32_t> ScriptFrame::Integer32(int index) const {
    std::optional<double> number = Number(index);
    return number ? std::optional<int32_t>(SaturateToInt32(*number)) : std::nullopt;
}

std::optional<uint64_t> ScriptFrame::Unsigned(int index, uint64_t cap) const {
    std::optional<double> number = Number(index);
    // Tested before truncation, so -0.5 is refused rather than read as 0. NaN compares false with
    // everything and needs its own test; here it is refused, while Integer reads it as 0. With a
    // cap of 10, 3.9 gives 3 and infinity gives 10.
    if (!number || *number < 0 || std::isnan(*number)) {
        if (number)
            NoteWrong(index, "a number from 0 up");
        return std::nullopt;
    }
    const uint64_t value = SaturateToUInt64(*number);
    return value < cap ? value : cap;
}

std::optional<std::string> ScriptFrame::Text(int index) {
    if (!IsText(index))
        return std::nullopt;
    size_t length = 0;
    // A value that is already a string is read without allocating, so it needs no protected call.
    // Only a number takes the path below.
    if (lua_type(state_, index) == LUA_TSTRING) {
        const char* text = lua_tolstring(state_, index, &length);
        return std::string(text, length);
    }
    if (!Protected(ToTextStep, nullptr, index))
        return std::nullopt;
    // The step returned its second argument, the converted copy.
    const char* text = lua_tolstring(state_, -1, &length);
    // Copied before the pop, because once the string is off the stack the collector may free it.
    std::string result(text, length);
    lua_pop(state_, 1);
    return result;
}

std::optional<bool> ScriptFrame::Boolean(int index) const {
    if (!IsBoolean(index))
        return std::nullopt;
    return lua_toboolean(state_, index) != 0;
}

std::optional<std::vector<double>> ScriptFrame::Array(int index) const {
    if (!IsTable(index))
        return std::nullopt;
    return LuaContext::ReadArray(state_, index);
}

std::optional<VECTOR3<double>> ScriptFrame::Vector(int index) const {
    if (!IsTable(index))
        return std::nullopt;
    const std::vector<double> values = LuaContext::ReadArray(state_, index);
    // IsTable has accepted the argument, so the wrong size is noted separately: {1, 2} is logged
    // as "a table of 2 numbers, where it reads a vector, a table of three numbers".
    if (values.size() != 3) {
        NoteWrong(index, "a vector, a table of three numbers");
        return std::nullopt;
    }
    return VECTOR3<double>{values[0], values[1], values[2]};
}

LuaContext::LockKey_t ScriptFrame::CharacterKey(const CharacterBase& character) {
    return Lua::CharacterLockKey(character);
}

bool ScriptFrame::LockCharacter(const CharacterBase& character) {
    return Lock(kLockLevelCharacter, CharacterKey(character), character.GetMutex());
}

// All the locking helpers of the frame end here, so a failed lock is noted in one place. The note
// has index 0, and the log therefore calls it "not a wrong call". The caller still has to act on
// false, usually with Fail.
bool ScriptFrame::Lock(int32_t level, const LuaContext::LockKey_t& key, MutexBase& mutex) {
    const bool held = context_->Lock(level, key, mutex);
    if (!held)
        NoteOther("a lock it needs could not be held, so the call was given up");
    return held;
}

bool ScriptFrame::LockInstance(uint64_t id) {
    return Lock(kLockLevelInstance, InstanceKey(id), TerrainInstance::GetMutex(id));
}

bool ScriptFrame::LockShip(const SpaceShip& ship) {
    return Lock(kLockLevelSpace, SpaceObjectKey(ship.GetLocationKey()), ship.GetMutex());
}

// The pointer form of any_cast gives null instead of throwing when the any is empty or holds
// another type. The type must match exactly: only a SharedPointer<TerrainInstance> is found. The
// returned copy keeps the instance alive for the caller.
SharedPointer<TerrainInstance> ScriptFrame::InstanceOf(const Lua::EncounterObject& encounter) {
    const auto* instance = std::any_cast<SharedPointer<TerrainInstance>>(&encounter.instance);
    return instance ? *instance : SharedPointer<TerrainInstance>();
}

SharedPointer<TerrainInstance> ScriptFrame::InstanceOf(const Lua::ScenarioInfoObject& scenario) {
    const auto* instance = std::any_cast<SharedPointer<TerrainInstance>>(&scenario.instance);
    return instance ? *instance : SharedPointer<TerrainInstance>();
}

bool ScriptFrame::QueueUnderCharacter(const CharacterBase& character, std::function<void()> change) {
    // Level and key are the ones LockCharacter uses, which ties the change to that lock entry.
    // Both build the key with CharacterKey and must go on doing so.
    return context_->AddLockedAction(kLockLevelCharacter, CharacterKey(character), std::move(change));
}

bool ScriptFrame::Queue(int32_t level, const LuaContext::LockKey_t& key, std::function<void()> change) {
    return context_->AddLockedAction(level, key, std::move(change));
}

void ScriptFrame::After(std::function<void()> action) { context_->AddAfterAction(std::move(action)); }

bool ScriptFrame::CommitFrom(int32_t level) { return context_->CommitFrom(level); }

int ScriptFrame::PushObject(const SharedPointer<LuaContext::Object_t>& object) {
    if (memoryRefused_)
        return 0;
    if (!object)
        return PushNil();
    const uint64_t handle = context_->AddObject(object);
    // The handle is a number carried in a pointer's form and is never dereferenced; Object hands
    // it back to the context to find the wrapper. A light userdata takes no script memory, so the
    // push needs no protection.
    lua_pushlightuserdata(state_, reinterpret_cast<void*>(uintptr_t(handle)));
    return 1;
}

int ScriptFrame::PushCharacter(const SharedPointer<CharacterBase>& character) {
    if (!character)
        return PushNil();
    return PushObject(SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(character)));
}

// Nil, booleans and numbers are stored in the stack slot itself and cannot meet the memory cap, so
// these pushes run unprotected. They do not grow the stack either: Lua guarantees a C function 20
// free slots, and a body that pushes more must call lua_checkstack first.
int ScriptFrame::PushNil() {
    if (memoryRefused_)
        return 0;
    lua_pushnil(state_);
    return 1;
}

int ScriptFrame::PushBoolean(bool value) {
    if (memoryRefused_)
        return 0;
    lua_pushboolean(state_, value ? 1 : 0);
    return 1;
}

int ScriptFrame::PushNumber(double value) {
    if (memoryRefused_)
        return 0;
    lua_pushnumber(state_, value);
    return 1;
}

// `text` only has to stay valid during this call. A return of 0 means the cap refused the string;
// the body can go on to its return, since Run discards its count.
int ScriptFrame::PushText(std::string_view text) {
    TextData_t data{text};
    return Protected(PushTextStep, &data) ? 1 : 0;
}

int ScriptFrame::PushDoubleArray(std::span<const double> values) {
    DoubleArray_t data{values};
    return Protected(PushDoubleArrayStep, &data) ? 1 : 0;
}

int ScriptFrame::PushVector(const VECTOR3<double>& value) {
    // A local array is enough, because the table is filled before PushDoubleArray returns.
    const double values[3] = {value.x, value.y, value.z};
    return PushDoubleArray(values);
}

int ScriptFrame::PushUInt32Array(std::span<const uint32_t> values) {
    UIntArray_t data{values};
    return Protected(PushUIntArrayStep, &data) ? 1 : 0;
}
