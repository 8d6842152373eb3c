#include "scripting/LuaContext.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>

#include <lua.hpp>

#include "core/Log.h"
#include "core/ThreadWatch.h"
#include "net/NetworkPeer.h"
#include "scripting/LuaPluginManager.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"

namespace {
thread_local LuaContext* tCurrentContext = nullptr;
} // namespace

bool LuaContext::LockKey_t::operator<(const LockKey_t& o) const {
    return std::tie(k1, k2, k3, b, a) < std::tie(o.k1, o.k2, o.k3, o.b, o.a);
}

uint64_t LuaContext::Object_t::FindExisting(uint64_t, LuaContext&) { return 0; }

LuaContext::LuaVariableObject::LuaVariableObject(SharedPointer<LuaVariable> v)
    : Object_t(kTypeCode), variable(std::move(v)) {}

LuaContext::LuaVariableObject::~LuaVariableObject() = default;

uint64_t LuaContext::LuaVariableObject::FindExisting(uint64_t handle, LuaContext& context) {
    auto [at, added] = context.variableHandles_.emplace(variable.get(), handle);
    return added ? 0 : at->second;
}

LuaContext::SpaceShipObject::SpaceShipObject(SharedPointer<SpaceShip> s) : Object_t(kTypeCode), ship(std::move(s)) {}

LuaContext::SpaceShipObject::~SpaceShipObject() = default;

Lua::CharacterObject::CharacterObject(SharedPointer<CharacterBase> c) : Object_t(kTypeCode), character(std::move(c)) {}

Lua::CharacterObject::~CharacterObject() = default;

Lua::EncounterObject::EncounterObject(std::any i, uint64_t n) : Object_t(kTypeCode), instance(std::move(i)), index(n) {}

Lua::EncounterObject::~EncounterObject() = default;

Lua::ScenarioInfoObject::ScenarioInfoObject(std::any i, std::any t)
    : Object_t(kTypeCode), instance(std::move(i)), terrain(std::move(t)) {}

Lua::ScenarioInfoObject::~ScenarioInfoObject() = default;

LuaContext::LuaContext(uint64_t seed, TIME time, uint64_t ownerId)
    : callTime(time), owner(ownerId), random_(seed != 0 ? seed : 1) {}


double LuaContext::GetUniverseTime() {
    // Read once per call: every position a call converts uses the same moment.
    if (universeTime_ < 0)
        universeTime_ = Universe::GetUniverseTimeAt(callTime);
    return universeTime_;
}

uint64_t LuaContext::AddObject(const SharedPointer<Object_t>& object) {
    uint64_t handle = objects_.size() + 1;
    if (uint64_t existing = object->FindExisting(handle, *this))
        return existing;
    objects_.push_back(object);
    return handle;
}

uint64_t LuaContext::AddCharacterObject(const SharedPointer<CharacterBase>& character) {
    return AddObject(SharedPointer<Object_t>(new Lua::CharacterObject(character)));
}

uint64_t LuaContext::AddCharacterObject(const SharedPointer<NetworkPeer>& character) {
    return AddCharacterObject(PlayerAsCharacter(PeerAsPlayer(character)));
}

uint64_t LuaContext::AddVariable(const SharedPointer<LuaVariable>& variable) {
    return AddObject(SharedPointer<Object_t>(new LuaVariableObject(variable)));
}

SharedPointer<LuaContext::Object_t> LuaContext::GetObject(uint64_t handle) const {
    if (handle == 0 || handle > objects_.size())
        return {};
    return objects_[handle - 1];
}

SharedPointer<LuaVariable> LuaContext::GetVariable(const void* handle) const {
    SharedPointer<Object_t> object = GetObject(handle);
    if (!object || object->typeCode != LuaVariableObject::kTypeCode)
        return {};
    return static_cast<LuaVariableObject&>(*object).variable;
}

void LuaContext::AddAfterAction(std::function<void()> action) { afterActions_.push_back(std::move(action)); }

bool LuaContext::AddLockedAction(int32_t level, const LockKey_t& key, std::function<void()> action) {
    auto atLevel = locks_.find(level);
    if (atLevel == locks_.end())
        return false;
    auto entry = atLevel->second.find(key);
    if (entry == atLevel->second.end() || !entry->second.lock)
        return false;
    entry->second.actions.push_back(std::move(action));
    return true;
}

// The script locks live in a table and are held across calls (from a script's lock call to its
// unlock or commit); the thread-safety analysis cannot follow them, so the functions that take
// and release them are exempt.
bool LuaContext::Lock(int32_t level, const LockKey_t& key, MutexBase& mutex) NO_THREAD_SAFETY_ANALYSIS {
    if (!locks_.empty() && locks_.rbegin()->first >= level) {
        // Out of the ascending order: only try, so that two calls can never wait for each other.
        auto [at, added] = locks_[level].try_emplace(key);
        LockEntry_t& entry = at->second;
        if (added) {
            entry.useCount = 1;
            entry.mutex = &mutex;
            entry.lock = std::make_unique<LOCK>(mutex, 0);
        } else if (!entry.lock) {
            return true; // the caller holds it
        } else {
            if (!entry.lock->IsHeld())
                entry.lock->Relock(0);
            ++entry.useCount;
        }
        if (entry.lock->IsHeld())
            return true;
        return RelockAll();
    }
    LockEntry_t& entry = locks_[level][key];
    entry.useCount = 1;
    entry.mutex = &mutex;
    entry.lock = std::make_unique<LOCK>(mutex, kLockInfinite);
    return true;
}

void LuaContext::RegisterHeld(int32_t level, const LockKey_t& key) {
    auto [at, added] = locks_[level].try_emplace(key);
    if (added)
        at->second.useCount = 1;
}

namespace {
void RunActions(LuaContext::LockEntry_t& entry) {
    std::vector<std::function<void()>> actions = std::move(entry.actions);
    entry.actions.clear();
    for (auto& action : actions)
        action();
}
} // namespace

// Exempt: releases a lock of the table, which a script's earlier call took.
bool LuaContext::Unlock(int32_t level, const LockKey_t& key) NO_THREAD_SAFETY_ANALYSIS {
    auto atLevel = locks_.find(level);
    if (atLevel == locks_.end())
        return false;
    auto found = atLevel->second.find(key);
    if (found == atLevel->second.end() || !found->second.lock)
        return false;
    LockEntry_t& entry = found->second;
    RunActions(entry);
    entry.lock->Unlock();
    if (--entry.useCount <= 0) {
        atLevel->second.erase(found);
        if (atLevel->second.empty())
            locks_.erase(atLevel);
    }
    return true;
}

// Exempt: releases the table's locks, which earlier calls took.
bool LuaContext::CommitFrom(int32_t level) NO_THREAD_SAFETY_ANALYSIS {
    for (auto atLevel = locks_.lower_bound(level); atLevel != locks_.end(); ++atLevel) {
        for (auto& [key, entry] : atLevel->second) {
            if (!entry.lock)
                continue;
            RunActions(entry);
            entry.lock->Unlock();
        }
    }
    return true;
}

// Exempt: takes again the table's locks, held on after the call returns.
bool LuaContext::RelockAll() NO_THREAD_SAFETY_ANALYSIS {
    Commit();
    std::vector<LockEntry_t*> entries;
    for (auto& [level, keyed] : locks_) {
        entries.clear();
        for (auto& [key, entry] : keyed)
            if (entry.lock)
                entries.push_back(&entry);
        std::sort(entries.begin(), entries.end(), [](const LockEntry_t* x, const LockEntry_t* y) {
            return std::less<const MutexBase*>()(x->mutex, y->mutex);
        });
        for (LockEntry_t* entry : entries)
            if (!entry->lock->IsHeld())
                entry->lock->Relock(kLockInfinite);
    }
    return true;
}

void LuaContext::RunAfterActions() {
    std::vector<std::function<void()>> actions = std::move(afterActions_);
    afterActions_.clear();
    for (auto& action : actions)
        action();
}

void LuaContext::HandOverAfterActions(std::vector<std::function<void()>>& pending) {
    for (auto& action : afterActions_)
        pending.push_back(std::move(action));
    afterActions_.clear();
}

uint64_t LuaContext::NextRandom() {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    return random_;
}

bool LuaContext::ProtectedCall(lua_State* L, const std::string& name, int arguments, int results) {
    RunLimitScope limit(L);
    if (lua_pcallk(L, arguments, results, 0, 0, nullptr) == LUA_OK)
        return true;
    LogCallError(L, name);
    return false;
}

void LuaContext::LogCallError(lua_State* L, const std::string& name) {
    Log(LOGFILE_ERROR, LOG_ERROR, "Lua error calling function \"" + name + "\": " + ErrorText(L));
    lua_pop(L, 1);
}

std::string LuaContext::ErrorText(lua_State* L) {
    int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
    size_t length = 0;
    const char* text = type == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    if (!text) {
        // A number is formatted here rather than converted in place: converting allocates,
        // and an allocation failure outside a protected call would end the process.
        char digits[64];
        int n = std::snprintf(digits, sizeof digits, LUA_NUMBER_FMT, lua_tonumberx(L, -1, nullptr));
        return std::string(digits, size_t(std::clamp(n, 0, int(sizeof digits) - 1)));
    }
    if (length <= kMaxErrorText)
        return std::string(text, length);
    size_t cut = kMaxErrorText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return std::string(text, cut) + "...";
}

// --- run limit -----------------------------------------------------------------------------

namespace {

constexpr int kRunLimitCheckInstructions = 4096;
std::atomic<int64_t> g_runLimitTicks{LuaContext::kDefaultRunLimitMs * 10'000LL};
thread_local TIME tDeadline{0};         // 0: no script runs on this thread
thread_local uint64_t tRunLimitStops = 0; // scripts the limit stopped on this thread

bool PastDeadline() { return tDeadline.ticks != 0 && TIME::Now().ticks > tDeadline.ticks; }

void RunLimitHook(lua_State* L, lua_Debug*);

[[noreturn]] void StopRun(lua_State* L) {
    // From now on every instruction fails, so a script that catches the error with pcall fails
    // again at its next step, up to the outermost level.
    lua_sethook(L, RunLimitHook, LUA_MASKCOUNT, 1);
    ++tRunLimitStops;
    lua_pushfstring(L, "script stopped after running %d ms", int(g_runLimitTicks.load() / 10000));
    lua_error(L);
    std::abort(); // lua_error does not return
}

void RunLimitHook(lua_State* L, lua_Debug*) {
    if (PastDeadline())
        StopRun(L);
}

} // namespace

void LuaContext::CheckRunLimit(lua_State* L) {
    if (PastDeadline())
        StopRun(L);
}

void LuaContext::SetRunLimit(TIME limit) { g_runLimitTicks.store(limit.ticks); }
TIME LuaContext::GetRunLimit() { return TIME(g_runLimitTicks.load()); }

void LuaContext::InstallRunLimit(lua_State* L) { lua_sethook(L, RunLimitHook, LUA_MASKCOUNT, kRunLimitCheckInstructions); }

LuaContext::RunLimitScope::RunLimitScope(lua_State* L) : state_(L), previous_(tDeadline), stopsBefore_(tRunLimitStops) {
    TIME deadline = TIME::Now() + GetRunLimit();
    if (previous_.ticks == 0 || deadline.ticks < previous_.ticks)
        tDeadline = deadline;
    // The shutdown learns when this call should have ended: a thread far past it is stuck in
    // what the hook cannot stop, and is not waited for.
    ThreadWatch::SetCallDeadline(tDeadline);
    InstallRunLimit(state_);
}

LuaContext::RunLimitScope::~RunLimitScope() {
    tDeadline = previous_;
    ThreadWatch::SetCallDeadline(previous_);
    InstallRunLimit(state_);
}

bool LuaContext::RunLimitScope::Stopped() const { return tRunLimitStops != stopsBefore_; }

LuaContext* LuaContext::GetCurrent() { return tCurrentContext; }

LuaContext::CurrentScope::CurrentScope(LuaContext& context) : previous_(tCurrentContext) { tCurrentContext = &context; }

LuaContext::CurrentScope::~CurrentScope() { tCurrentContext = previous_; }

// --- named variables -----------------------------------------------------------------------

namespace {

// A stored variable's share of the heap: the object with its control block, and what its text,
// keys and elements take. Walked with its own stack: stored containers may nest deeply.
uint64_t StoredBytes(const LuaVariableStored& root) {
    constexpr uint64_t kPerVariable = 64; // object, control block and the pointer that holds it
    constexpr uint64_t kPerMapEntry = 48; // the map node around key and element
    uint64_t bytes = 0;
    std::vector<const LuaVariableStored*> pending{&root};
    while (!pending.empty()) {
        const LuaVariableStored* v = pending.back();
        pending.pop_back();
        bytes += kPerVariable;
        if (auto* text = dynamic_cast<const LuaVariableString*>(v)) {
            bytes += text->value.capacity();
        } else if (auto* map = dynamic_cast<const LuaContainerMapStored*>(v)) {
            for (const auto& [key, element] : map->elements) {
                bytes += kPerMapEntry + key.capacity();
                if (element)
                    pending.push_back(element.get());
            }
        } else if (auto* vector = dynamic_cast<const LuaContainerVectorStored*>(v)) {
            bytes += vector->elements.capacity() * sizeof(SharedPointer<LuaVariableStored>);
            for (const auto& element : vector->elements)
                if (element)
                    pending.push_back(element.get());
        }
    }
    return bytes;
}

struct StoredEntry_t {
    SharedPointer<LuaVariableStored> value;
    uint64_t chargedTo = 0; // the plugin (upper 32 bits of its id) whose limit the entry counts against
    uint64_t charged = 0;   // bytes
};

// The server-wide store of named variables: in memory only, empty at every start. What a plugin
// keeps here counts against its memory limit, as its interpreter states do each on their own:
// a client that can make a handler store a value must not fill the process.
struct StoredVariables {
    MUTEX lock;
    std::map<std::string, StoredEntry_t> table GUARDED_BY(lock);
    std::map<uint64_t, uint64_t> bytesOf GUARDED_BY(lock); // by plugin
    std::set<uint64_t> logged GUARDED_BY(lock);            // plugins whose limit was logged
};

StoredVariables& Store() {
    static StoredVariables store;
    return store;
}

void Uncharge(StoredVariables& store, const StoredEntry_t& entry) REQUIRES(store.lock) {
    auto at = store.bytesOf.find(entry.chargedTo);
    if (at == store.bytesOf.end())
        return;
    at->second -= std::min(at->second, entry.charged);
    if (at->second == 0)
        store.bytesOf.erase(at);
}

// Once per plugin and process, as its other limits.
void LogStoreLimitOnce(StoredVariables& store, uint64_t plugin, const std::string& key) REQUIRES(store.lock) {
    if (!store.logged.insert(plugin).second)
        return;
    std::string name = LuaPluginManager::GetPluginName(plugin << 32);
    Log(LOGFILE_ERROR, LOG_ERROR,
        "Plugin \"" + (name.empty() ? std::to_string(plugin) : name) + "\" reached its memory limit of " +
            std::to_string(LuaPlugin::GetMemoryLimit() >> 20) + " MiB with its stored variables at \"" + key +
            "\"; it was not stored, and further refusals of this plugin are not logged.");
}

} // namespace

// Members go in reverse order after this: the locks are released after the objects they guard
// are dropped.
LuaContext::~LuaContext() {
    // The call may have grown what it stored through its handle: its charge is taken again, and
    // a value that no longer fits the plugin's limit leaves the store.
    if (storedByThisCall_.empty())
        return;
    StoredVariables& store = Store();
    LOCK guard(store.lock);
    for (const auto& [key, variable] : storedByThisCall_) {
        auto found = store.table.find(key);
        if (found == store.table.end() || found->second.value.get() != variable)
            continue;
        StoredEntry_t& entry = found->second;
        Uncharge(store, entry);
        entry.charged = StoredBytes(*entry.value) + key.size();
        uint64_t& total = store.bytesOf[entry.chargedTo];
        if (total + entry.charged > LuaPlugin::GetMemoryLimit()) {
            if (total == 0)
                store.bytesOf.erase(entry.chargedTo);
            LogStoreLimitOnce(store, entry.chargedTo, key);
            store.table.erase(found);
            continue;
        }
        total += entry.charged;
    }
}

std::string LuaContext::NamedVariableKey(const std::string& name) const {
    auto [plugin, part] = LuaPluginManager::ParseFunctionName(name, owner);
    return std::to_string(plugin >> 32) + ":" + part;
}

std::pair<SharedPointer<LuaVariable>, bool> LuaContext::FindNamedVariable(const std::string& name) {
    StoredVariables& store = Store();
    LOCK guard(store.lock);
    std::string key = NamedVariableKey(name);
    if (auto found = store.table.find(key); found != store.table.end())
        return {found->second.value->Clone(), true};
    if (auto found = NamedVariables.find(key); found != NamedVariables.end())
        return {found->second, false};
    return {};
}

bool LuaContext::SetNamedVariable(const std::string& name, bool stored, const SharedPointer<LuaVariable>& value,
                                  const LuaVariable* expected) {
    if (!value)
        return false;
    StoredVariables& store = Store();
    LOCK guard(store.lock);
    std::string key = NamedVariableKey(name);
    SharedPointer<LuaVariableStored> storable(value);
    // Enters `storable` under the key in place of `replaced` (may be null) when the storing
    // plugin's stored variables still fit its limit with it.
    auto put = [&](StoredEntry_t* replaced) REQUIRES(store.lock) {
        StoredEntry_t entry{storable, owner >> 32, StoredBytes(*storable) + key.size()};
        const uint64_t before = store.bytesOf.contains(entry.chargedTo) ? store.bytesOf[entry.chargedTo] : 0;
        const uint64_t freed = replaced && replaced->chargedTo == entry.chargedTo ? replaced->charged : 0;
        if (before - std::min(before, freed) + entry.charged > LuaPlugin::GetMemoryLimit()) {
            LogStoreLimitOnce(store, entry.chargedTo, key);
            return false;
        }
        if (replaced) {
            Uncharge(store, *replaced);
            *replaced = entry;
        } else {
            store.table.emplace(key, entry);
        }
        store.bytesOf[entry.chargedTo] += entry.charged;
        storedByThisCall_.emplace_back(key, storable.get());
        return true;
    };
    if (auto found = store.table.find(key); found != store.table.end()) {
        if (!stored || !storable || (expected && !found->second.value->Equals(*expected)))
            return false;
        return put(&found->second);
    }
    if (auto found = NamedVariables.find(key); found != NamedVariables.end()) {
        if (stored || (expected && !found->second->Equals(*expected)))
            return false;
        found->second = value;
        return true;
    }
    if (!stored) {
        NamedVariables.emplace(key, value);
        return true;
    }
    if (!storable)
        return false;
    return put(nullptr);
}

bool LuaContext::DeleteNamedVariable(const std::string& name, const LuaVariable* expected) {
    StoredVariables& store = Store();
    LOCK guard(store.lock);
    std::string key = NamedVariableKey(name);
    if (auto found = store.table.find(key); found != store.table.end()) {
        if (expected && !found->second.value->Equals(*expected))
            return false;
        Uncharge(store, found->second);
        store.table.erase(found);
        return true;
    }
    auto found = NamedVariables.find(key);
    if (found == NamedVariables.end())
        return false;
    if (expected && !found->second->Equals(*expected))
        return false;
    NamedVariables.erase(found);
    return true;
}

// --- tables --------------------------------------------------------------------------------

void LuaContext::PushUInt32Array(lua_State* L, std::span<const uint32_t> numbers) {
    lua_createtable(L, int(numbers.size()), 0);
    for (size_t i = 0; i < numbers.size(); ++i) {
        lua_pushnumber(L, double(numbers[i]));
        lua_rawseti(L, -2, int(i + 1));
    }
}

void LuaContext::PushDoubleArray(lua_State* L, std::span<const double> numbers) {
    lua_createtable(L, int(numbers.size()), 0);
    for (size_t i = 0; i < numbers.size(); ++i) {
        lua_pushnumber(L, numbers[i]);
        lua_rawseti(L, -2, int(i + 1));
    }
}

std::vector<double> LuaContext::ReadArray(lua_State* L, int index) {
    std::vector<double> values;
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        int isNumber = 0;
        double x = lua_tonumberx(L, -1, &isNumber);
        values.push_back(isNumber ? x : 0);
        lua_pop(L, 1);
    }
    return values;
}
