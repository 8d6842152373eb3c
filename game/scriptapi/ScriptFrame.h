#pragma once
// What every game script function shares: finding the call's context, reading arguments and the
// game objects their handles name, locking those objects through the context, queueing changes and
// after-actions, handing objects back as handles and reporting bad input by one rule.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"
#include "scripting/LuaContext.h"

struct lua_State;
class CharacterBase;
class Player_t;
class NPC_t;
class Vehicle;
class TerrainInstance;
class SpaceShip;
namespace Lua { class EncounterObject; class ScenarioInfoObject; }

/// What a script function gives back when its input is bad, a game object is missing or a lock
/// cannot be held. Never a script error.
enum class EScriptFailure : uint8_t {
    Nil,              // one nil
    Nothing,          // no value at all
    False,            // the boolean false
    Zero,             // the number 0
    ZeroVector,       // the table {0, 0, 0}
    NilAndZeroVector, // nil, then {0, 0, 0}
    FalseAndText,     // false, then the empty text
    TwoNils,          // nil, nil
};

/// The lock levels of script calls, lowest first; a lock at or below a held level is only tried.
enum EScriptLockLevel : int32_t {
    kLockLevelChunk = 0,     // taken by some callers before the script runs, never by a function
    kLockLevelCharacter = 1, // players, NPCs, vehicles
    kLockLevelSpace = 2,     // spaceships and other space objects
    kLockLevelInstance = 3,  // terrain instances (encounters, scenarios)
};

/// Integer conversions of script numbers: truncation toward zero, saturating at the type's
/// bounds; NaN gives 0. (A plain cast of NaN, infinity or an out-of-range double is undefined.)
int64_t SaturateToInt64(double value);
int32_t SaturateToInt32(double value);
uint64_t SaturateToUInt64(double value);
uint32_t SaturateToUInt32(double value);

/// One running script function: its stack, its call's context and its failure result. Made on
/// the stack of the function by ScriptFrame::Run; used by that thread only. Game objects read
/// through it are kept alive by the frame's own copies while the function works.
class ScriptFrame {
public:
    /// Runs `body` as the script function of `state`: outside a script call (no current context)
    /// the failure result is pushed without running it. The body pushes its results through the
    /// frame and returns their count (or frame.Fail()). Memory that results take from the
    /// plugin's script state counts against its cap: when the cap refuses a push, the frame is
    /// torn down and the script gets the memory error. An exception the body throws is logged
    /// and gives the failure result.
    static int Run(lua_State* state, EScriptFailure failure, int (*body)(ScriptFrame&));

    ScriptFrame(lua_State* state, EScriptFailure failure, LuaContext* context);
    ScriptFrame(const ScriptFrame&) = delete;
    ScriptFrame& operator=(const ScriptFrame&) = delete;

    lua_State* State() const { return state_; }
    /// The context of the running call; never null inside a body.
    LuaContext& Context() const { return *context_; }
    /// The number of arguments the script passed.
    int Count() const { return count_; }

    /// Drops whatever the body pushed, pushes the failure result and returns its count.
    int Fail();

    // --- arguments (1-based stack indexes; an index past the count reads as missing) ---

    /// Whether the argument is a light userdata (the only form of a handle).
    bool IsHandle(int index) const;
    /// The wrapper the handle names; empty for a missing argument, any other type, 0 or a handle
    /// past the context's object list.
    SharedPointer<LuaContext::Object_t> Object(int index) const;
    /// The wrapper when it is of class W (checked by its kind); empty otherwise.
    template <class W> SharedPointer<W> Handle(int index) const {
        SharedPointer<LuaContext::Object_t> object = Object(index);
        if (!object || object->typeCode != W::kTypeCode) {
            NoteWrong(index, KindWords(W::kTypeCode));
            return {};
        }
        return SharedPointer<W>(object);
    }
    /// The character of a character handle (kind 22); empty for anything else.
    SharedPointer<CharacterBase> Character(int index) const;
    /// The same, only when the character is a player / an NPC / a vehicle.
    SharedPointer<Player_t> Player(int index) const;
    SharedPointer<NPC_t> Npc(int index) const;
    SharedPointer<Vehicle> VehicleArg(int index) const;

    bool IsNumber(int index) const;  // a number, or a text the runtime converts to one
    bool IsText(int index) const;    // a text or a number
    bool IsBoolean(int index) const; // the boolean tag only
    bool IsTable(int index) const;
    std::optional<double> Number(int index) const;
    /// The number truncated toward zero and saturated (NaN 0).
    std::optional<int64_t> Integer(int index) const;
    std::optional<int32_t> Integer32(int index) const;
    /// A count or amount the script must not give negative: empty for a negative number (a bad
    /// argument); else the number truncated, saturated at `cap`.
    std::optional<uint64_t> Unsigned(int index, uint64_t cap = UINT64_MAX) const;
    /// The text, or a number converted to its text by the script runtime (which costs script
    /// memory: a refused conversion raises the memory error when the body ends).
    std::optional<std::string> Text(int index);
    std::optional<bool> Boolean(int index) const;
    /// Every value of the table at `index` as numbers (LuaContext::ReadArray); empty when the
    /// argument is no table.
    std::optional<std::vector<double>> Array(int index) const;
    /// A vector table: exactly three values (x, y, z); empty for any other count or no table.
    std::optional<VECTOR3<double>> Vector(int index) const;

    // --- locks, queued changes, after-actions ---

    /// The lock key of a character: 0, its id, t, 0, 0 with t = 1 for an NPC, 2 for a vehicle,
    /// 0 for a player. No lock taken (the id and type never change).
    static LuaContext::LockKey_t CharacterKey(const CharacterBase& character);
    /// Holds the character (level 1) until the context commits; a lock at or below a held level
    /// is tried, and a failed try commits, releases and relocks everything in order. False only
    /// for an aborted context: treat the argument as bad.
    bool LockCharacter(const CharacterBase& character);
    /// Any other object at its level, with its key and mutex (see LuaContext::Lock).
    bool Lock(int32_t level, const LuaContext::LockKey_t& key, MutexBase& mutex);
    /// Holds the terrain instance of `id` (level 3, its stripe) until the context commits.
    bool LockInstance(uint64_t id);
    static LuaContext::LockKey_t InstanceKey(uint64_t id) { return LuaContext::LockKey_t{0, id, 0, 0, 0}; }
    /// Holds the spaceship (level 2, its stripe) until the context commits.
    bool LockShip(const SpaceShip& ship);
    /// The lock key of a space object or ship: 0, its index, then its sector coordinates.
    static LuaContext::LockKey_t SpaceObjectKey(const SpaceLocationKey& location) {
        return LuaContext::LockKey_t{0, location.y, location.x.x, location.x.y, location.x.z};
    }
    /// The terrain instance an encounter handle names; empty when it holds none.
    static SharedPointer<TerrainInstance> InstanceOf(const Lua::EncounterObject& encounter);
    static SharedPointer<TerrainInstance> InstanceOf(const Lua::ScenarioInfoObject& scenario);
    /// Queues a change under the character's lock (taken before): it runs when the context
    /// commits, in queue order, while the lock is still held. False when it is not held.
    bool QueueUnderCharacter(const CharacterBase& character, std::function<void()> change);
    /// The same for any lock entry taken with Lock.
    bool Queue(int32_t level, const LuaContext::LockKey_t& key, std::function<void()> change);
    /// Work that runs only after the whole call committed successfully.
    void After(std::function<void()> action);
    /// Runs every queued change and releases every lock from `level` upward (a function that
    /// waits for other work, or creates objects that take locks, does this first).
    bool CommitFrom(int32_t level);

    // --- results (each returns the number of values pushed) ---

    /// Adds the wrapper to the context's object list (or finds the handle it has) and pushes
    /// the handle as a light userdata.
    int PushObject(const SharedPointer<LuaContext::Object_t>& object);
    /// Wraps the character (kind 22) and pushes its new handle; nil for an empty pointer.
    int PushCharacter(const SharedPointer<CharacterBase>& character);
    int PushNil();
    int PushBoolean(bool value);
    int PushNumber(double value);
    /// Texts and tables take script memory and count against the plugin's cap.
    int PushText(std::string_view text);
    int PushDoubleArray(std::span<const double> values);
    /// A vector table {x, y, z}.
    int PushVector(const VECTOR3<double>& value);
    int PushUInt32Array(std::span<const uint32_t> values);

    /// Whether a push or a conversion met the memory cap (the body should stop; Run raises the
    /// memory error once the frame is gone).
    bool MemoryRefused() const { return memoryRefused_; }

    /// What a handle of kind `typeCode` is called in the log ("a character handle").
    static std::string KindWords(int32_t typeCode);

private:
    // Why the call is failing, for the log: the last argument read found wrong and still not read
    // rightly since, or the last other reason (a lock, a throw), whichever came later; with no
    // argument read at all the count was refused.
    struct Note_t {
        int index;          // 0: about no argument
        uint64_t order;     // when it was noted
        std::string reason; // the words after "argument N "
    };
    void NoteRead(int index, bool right, const char* wanted) const;
    void NoteWrong(int index, const std::string& wanted) const;
    template <class Kind>
    SharedPointer<Kind> CharacterOfKind(int index, const char* wanted) const;
    void NoteOther(std::string reason) const;
    std::string Given(int index) const;
    std::string FailureReason() const;

    // Runs `step` protected with `data` (and a copy of the value at `valueIndex`, when not 0) as its
    // arguments; its one result stays on the stack. False when it raised: the error is kept.
    bool Protected(int (*step)(lua_State*), void* data, int valueIndex = 0);

    lua_State* state_;
    LuaContext* context_;
    EScriptFailure failure_;
    int count_;
    bool memoryRefused_ = false;
    mutable bool readAny_ = false;
    mutable uint64_t notes_ = 0;
    mutable std::vector<Note_t> wrong_;
};
