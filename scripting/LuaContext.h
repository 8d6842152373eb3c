#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "scripting/LuaVariable.h"

struct lua_State;
class Ability;
class Buff;
class Species;
class Talent;
class NetworkPeer;
class CharacterBase;
class SpaceShip;

/// The context of one call from game code into a script: the call time, the call's random
/// sequence, the game objects handed to the script (seen there as handles 1, 2, ...), the
/// call-local named variables, the object locks the call took and the actions queued under
/// them, and the after-actions run once the call has committed.
///
/// Lives on the calling thread's stack for exactly one call and is never shared between
/// threads. Lock order: ascending lock level (0 terrain chunk stripes, 1 characters,
/// 2 spaceships, 3 and above other locks); a lock wanted out of that order is only tried, and
/// when the try fails every lock of the call is given up and taken again in order.
class LuaContext {
public:
    /// The key of one object lock. Ordered by k1, k2, k3 (signed), then b, then a.
    struct LockKey_t {
        uint64_t a = 0;
        uint64_t b = 0;
        int64_t k1 = 0;
        int64_t k2 = 0;
        int64_t k3 = 0;

        /// The key of a character: its kind (player 0, NPC 1, vehicle 2) and its id.
        static LockKey_t ForCharacter(int64_t kind, uint64_t id) { return LockKey_t{0, id, kind, 0, 0}; }
        bool operator<(const LockKey_t& o) const;
        bool operator==(const LockKey_t&) const = default;
    };

    /// One object lock known to the call. Without a lock of its own it stands for an object the
    /// caller already holds: never locked, released or committed by the context.
    struct LockEntry_t {
        std::vector<std::function<void()>> actions; // run in the order queued
        int64_t useCount = 0;
        MutexBase* mutex = nullptr;
        std::unique_ptr<LOCK> lock;
    };

    /// The base of every game object handed to a script. The type code is fixed per wrapper class.
    class Object_t {
    public:
        explicit Object_t(int32_t typeCode) : typeCode(typeCode) {}
        Object_t(const Object_t&) = delete;
        Object_t& operator=(const Object_t&) = delete;
        virtual ~Object_t() = default;
        /// An existing handle for the same thing in `context`, or 0. `handle` is the handle this
        /// object would get.
        virtual uint64_t FindExisting(uint64_t handle, LuaContext& context);

        const int32_t typeCode;
    };

    /// A script variable handed to the script: one handle per variable and call.
    class LuaVariableObject final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 15;
        explicit LuaVariableObject(SharedPointer<LuaVariable> variable);
        ~LuaVariableObject() override;
        uint64_t FindExisting(uint64_t handle, LuaContext& context) override;

        SharedPointer<LuaVariable> variable;
    };

    /// A universe position handed to a script: a position relative to the space object its key
    /// names, in that object's own frame, or an absolute one in free space (kFreeSpaceKey).
    /// Every position gets a handle of its own.
    class UniversePositionObject final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 10;
        UniversePositionObject(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position)
            : Object_t(kTypeCode), key(key), position(position) {}

        SpaceLocationKey key;
        UniversePositionHighPrecision_t position;
    };

    /// A buff definition handed to a script ("GetBuff").
    class BuffObject final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 4;
        explicit BuffObject(SharedPointer<const Buff> buff);
        ~BuffObject() override;

        SharedPointer<const Buff> buff;
    };

    /// A spaceship handed to a script (GetPlayerSpaceship, the calls about a ship).
    class SpaceShipObject final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 1;
        explicit SpaceShipObject(SharedPointer<SpaceShip> ship);
        ~SpaceShipObject() override;

        const SharedPointer<SpaceShip> ship;
    };

    /// An ability definition handed to a script ("GetAbility", the calls about an ability).
    class AbilityObject final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 0;
        explicit AbilityObject(SharedPointer<const Ability> ability);
        ~AbilityObject() override;

        SharedPointer<const Ability> ability;
    };

    /// A talent definition handed to a script (the calls about a talent).
    class TalentObject final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 3;
        explicit TalentObject(SharedPointer<const Talent> talent);
        ~TalentObject() override;

        SharedPointer<const Talent> talent;
    };

    /// Three numbers a script gets before they are known: an after-action of its call fills them
    /// in, and whatever reads them after that action sees the values.
    class DeferredDouble3Object final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 8;
        DeferredDouble3Object() : Object_t(kTypeCode) {}

        double value[3] = {0, 0, 0};
    };

    /// A species handed to a script ("GetSpecies").
    class SpeciesObject final : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 16;
        explicit SpeciesObject(SharedPointer<const Species> species);
        ~SpeciesObject() override;

        SharedPointer<const Species> species;
    };

    /// A terrain handed to a script. The terrain classes lie above the scripting layer, so the
    /// wrapper that holds one is the template below, made where the terrain is known.
    class TerrainObject : public Object_t {
    public:
        static constexpr int32_t kTypeCode = 2;
        explicit TerrainObject(uint64_t instanceId = ~uint64_t(0)) : Object_t(kTypeCode), instanceId(instanceId) {}
        /// a - b as the terrain measures it (a planet takes x the shorter way round).
        virtual VECTOR3<double> GetDifference(const VECTOR3<double>& a, const VECTOR3<double>& b) const = 0;

        /// The terrain instance the terrain was taken in; all ones for the open world.
        const uint64_t instanceId;
    };
    /// The wrapper of a `Terrain` (T), whose GetPositionDifference(a, b) gives b - a.
    template <class T> class TerrainObjectOf final : public TerrainObject {
    public:
        explicit TerrainObjectOf(SharedPointer<T> t, uint64_t instanceId = ~uint64_t(0))
            : TerrainObject(instanceId), terrain(std::move(t)) {}
        VECTOR3<double> GetDifference(const VECTOR3<double>& a, const VECTOR3<double>& b) const override {
            return terrain->GetPositionDifference(b, a);
        }

        SharedPointer<T> terrain;
    };

    /// A context for one call. Seed 0 behaves as seed 1.
    LuaContext(uint64_t seed, TIME callTime, uint64_t owner);
    /// Runs nothing: actions not run yet are dropped; every lock still held is released. What
    /// the call stored is charged again as it now is (the call may have grown it through its
    /// handle); a value that no longer fits its plugin's memory limit leaves the store.
    ~LuaContext();
    LuaContext(const LuaContext&) = delete;
    LuaContext& operator=(const LuaContext&) = delete;

    /// Adds an object (or finds the handle it already has) and returns its handle.
    uint64_t AddObject(const SharedPointer<Object_t>& object);
    /// Wraps a character for the script (`Lua::CharacterObject`) and adds it: a new handle each
    /// time. A peer that is no player character gives a wrapper that names no character.
    uint64_t AddCharacterObject(const SharedPointer<CharacterBase>& character);
    uint64_t AddCharacterObject(const SharedPointer<NetworkPeer>& character);
    /// Wraps a variable (`LuaVariableObject`) and adds it; the same variable keeps one handle.
    uint64_t AddVariable(const SharedPointer<LuaVariable>& variable);
    /// The object of a handle; empty for 0 and handles beyond the list.
    SharedPointer<Object_t> GetObject(uint64_t handle) const;
    /// The object of a handle as the script passes it (a light userdata's value).
    SharedPointer<Object_t> GetObject(const void* handle) const { return GetObject(uint64_t(uintptr_t(handle))); }
    /// The variable of a variable handle; empty when the handle names no variable.
    SharedPointer<LuaVariable> GetVariable(const void* handle) const;

    /// Queues an action run once the whole call has committed.
    void AddAfterAction(std::function<void()> action);
    /// Queues an action under an object lock known to the call; false when there is no entry
    /// with its own lock at that level and key.
    bool AddLockedAction(int32_t level, const LockKey_t& key, std::function<void()> action);

    /// Holds the object for the call: waits in ascending level order, only tries out of order
    /// (and then relocks everything in order when the try fails). Always true.
    bool Lock(int32_t level, const LockKey_t& key, MutexBase& mutex);
    /// Registers an object the caller holds locked itself: never locked or released here.
    void RegisterHeld(int32_t level, const LockKey_t& key);
    /// Runs the entry's actions, releases its lock and drops one use; false when there is no
    /// entry with its own lock at exactly that level and key.
    bool Unlock(int32_t level, const LockKey_t& key);
    /// Runs the queued actions and releases the locks of every entry from `level` upward.
    bool CommitFrom(int32_t level);
    /// Runs the queued actions and releases the locks of every entry, level by level.
    bool Commit() { return CommitFrom(INT32_MIN); }
    /// Runs the after-actions in the order they were queued and forgets them.
    void RunAfterActions();
    /// Moves the after-actions, unrun, to the end of `pending`.
    void HandOverAfterActions(std::vector<std::function<void()>>& pending);

    /// Calls the function under the `arguments` values on top of the stack in protected mode.
    /// On failure logs "Lua error calling function "name": text" to the error log, pops the
    /// error and returns false; on success the `results` values are on the stack.
    static bool ProtectedCall(lua_State* state, const std::string& name, int arguments, int results);
    /// Logs "Lua error calling function "name": text" for the error on top of the stack and pops it.
    static void LogCallError(lua_State* state, const std::string& name);

    /// The error value on top of the stack as text: a string as it is, a number converted, any
    /// other value named by its type. A text longer than kMaxErrorText bytes is cut there and
    /// ends in "...", so that a script cannot write megabytes into the log per call.
    static std::string ErrorText(lua_State* state);
    static constexpr size_t kMaxErrorText = 4096;

    /// How long one script run (a call into a script, or a script file's top-level code) may go
    /// on before it is stopped with the script error "script stopped after running N ms": an
    /// endless loop must not hold a worker thread for good. kDefaultRunLimitMs unless set (the
    /// server sets it from its configuration).
    static void SetRunLimit(TIME limit);
    static TIME GetRunLimit();
    static constexpr int64_t kDefaultRunLimitMs = 2000;
    /// Makes `state` check the running script against its deadline every few thousand
    /// instructions. Library code that runs long without running instructions checks for
    /// itself (CheckRunLimit).
    static void InstallRunLimit(lua_State* state);
    /// Raises the run-limit error, as the instruction check does, when the script run of this
    /// thread is past its deadline; returns otherwise. For library code that can run long
    /// inside one call (the pattern searches); its frames must hold nothing to destroy.
    static void CheckRunLimit(lua_State* state);
    /// The deadline of the script run of its scope on this thread; a nested run keeps the outer
    /// deadline when that one comes first.
    class RunLimitScope {
    public:
        explicit RunLimitScope(lua_State* state);
        ~RunLimitScope();
        RunLimitScope(const RunLimitScope&) = delete;
        RunLimitScope& operator=(const RunLimitScope&) = delete;
        /// Whether the run limit stopped a script on this thread since the scope began.
        bool Stopped() const;

    private:
        lua_State* state_;
        TIME previous_;
        uint64_t stopsBefore_;
    };

    /// The context of the script call running on this thread; null outside calls.
    static LuaContext* GetCurrent();
    /// Makes a context current for its scope and restores the previous one afterwards.
    class CurrentScope {
    public:
        explicit CurrentScope(LuaContext& context);
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        LuaContext* previous_;
    };

    /// Named variables (call-local, or in the server-wide store when `stored`): the key is the
    /// upper 32 bits of the name's plugin (this call's owner unless the name says "plugin::"),
    /// ":" and the name. A stored name gives a fresh copy (stored = true), a call-local one the
    /// variable itself. Every operation takes the store's lock.
    std::pair<SharedPointer<LuaVariable>, bool> FindNamedVariable(const std::string& name);
    /// Puts `value` under the name; false when the other reach holds the name, when a stored
    /// value is no stored variable, or when `expected` is given and the current value does not
    /// equal it (a compare-and-set). A stored value counts against the memory limit of the
    /// storing plugin (LuaPlugin::GetMemoryLimit, for all it keeps in the store together): false,
    /// and an ERROR line once per plugin, when it would pass it.
    bool SetNamedVariable(const std::string& name, bool stored, const SharedPointer<LuaVariable>& value,
                          const LuaVariable* expected = nullptr);
    /// Removes the name when it exists and (with `expected`) its value equals `expected`.
    bool DeleteNamedVariable(const std::string& name, const LuaVariable* expected = nullptr);

    /// Pushes a new script table with the numbers under the keys 1..n.
    static void PushUInt32Array(lua_State* state, std::span<const uint32_t> numbers);
    static void PushDoubleArray(lua_State* state, std::span<const double> numbers);
    /// Every value of the table at `index` in traversal order; values that are not numbers count 0.
    static std::vector<double> ReadArray(lua_State* state, int index);

    /// One step of the call's random sequence (xorshift); returns the new state.
    uint64_t NextRandom();

    /// The universe time (seconds) at the call time; worked out on first use.
    double GetUniverseTime();

    TIME callTime;
    uint64_t owner = 0;
    std::map<std::string, SharedPointer<LuaVariable>> NamedVariables;

    /// The lock entries, for inspection.
    const std::map<int32_t, std::map<LockKey_t, LockEntry_t>>& Locks() const { return locks_; }

private:
    bool RelockAll();
    std::string NamedVariableKey(const std::string& name) const;

    std::map<const LuaVariable*, uint64_t> variableHandles_;
    // What this call put into the server-wide store (key, variable), charged again at its end.
    std::vector<std::pair<std::string, const LuaVariable*>> storedByThisCall_;
    std::map<int32_t, std::map<LockKey_t, LockEntry_t>> locks_;
    std::vector<SharedPointer<Object_t>> objects_;
    std::vector<std::function<void()>> afterActions_;
    uint64_t random_;
    double universeTime_ = -1; // not worked out yet
};

namespace Lua {

/// A character handed to a script (type code 22): a player, an NPC or a vehicle. Holds the
/// character alive for the call; takes no lock (functions lock it through the context).
class CharacterObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 22;
    /// An empty pointer gives a wrapper that names no character (every function refuses it).
    explicit CharacterObject(SharedPointer<CharacterBase> character);
    ~CharacterObject() override;

    const SharedPointer<CharacterBase> character;
};

/// A dungeon encounter handed to a script (type code 19): the terrain instance of the run, whose
/// type lies above the scripting layer, and the encounter's index in it. Its script functions
/// come with the script API.
class EncounterObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 19;
    EncounterObject(std::any instance, uint64_t index);
    ~EncounterObject() override;

    std::any instance; // the instance's handle
    uint64_t index = 0;
};

/// A scenario run handed to a script (type code 23): the terrain instance and its terrain (empty
/// when not loaded), whose types lie above the scripting layer. Its script functions come with
/// the script API.
class ScenarioInfoObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 23;
    ScenarioInfoObject(std::any instance, std::any terrain);
    ~ScenarioInfoObject() override;

    std::any instance; // the instance's handle
    std::any terrain;  // the terrain's handle; empty when it is not loaded
};

/// A quest handed to a script (type code 29): the quest id (all ones: no quest) and a flag byte.
class QuestIDObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 29;
    QuestIDObject(uint64_t questId, uint64_t sourceId, uint8_t flags)
        : Object_t(kTypeCode), questId(questId), sourceId(sourceId), flags(flags) {}

    const uint64_t questId;
    const uint64_t sourceId;
    const uint8_t flags;
};

} // namespace Lua
