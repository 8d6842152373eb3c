#include "rules/Buff.h"

#include <unordered_map>

namespace {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

// Filled once at start-up by the loader and read-only afterwards, so lookups take no lock.
struct BuffTables {
    std::unordered_map<uint64_t, SharedPointer<const Buff>> byId;
    std::unordered_map<std::string, SharedPointer<const Buff>, StringHash, std::equal_to<>> byName;
    std::unordered_map<std::string, std::vector<Buff::Trigger_t>, StringHash, std::equal_to<>> triggers;
};

BuffTables& Tables() {
    static BuffTables tables;
    return tables;
}

} // namespace

// Stand-in (subsystem 19): until the buff loader is built: nothing is read, so every lookup
// answers "not found" and no event has triggers.
bool Buff::Initialize() { return true; }

SharedPointer<const Buff> Buff::GetBuff(uint64_t id) {
    auto& byId = Tables().byId;
    auto found = byId.find(id);
    return found == byId.end() ? SharedPointer<const Buff>() : found->second;
}

SharedPointer<const Buff> Buff::GetBuffByName(std::string_view name) {
    auto& byName = Tables().byName;
    auto found = byName.find(name);
    return found == byName.end() ? SharedPointer<const Buff>() : found->second;
}

const std::vector<Buff::Trigger_t>& Buff::GetTriggers(std::string_view eventName) {
    static const std::vector<Trigger_t> none;
    auto& triggers = Tables().triggers;
    auto found = triggers.find(eventName);
    return found == triggers.end() ? none : found->second;
}

void Buff::Register(const SharedPointer<const Buff>& definition) {
    if (!definition)
        return;
    Tables().byId[definition->id] = definition;
    Tables().byName[definition->name] = definition;
}

void Buff::AddTrigger(const std::string& eventName, Trigger_t trigger) {
    Tables().triggers[eventName].push_back(std::move(trigger));
}

void Buff::ClearAll() {
    Tables() = BuffTables();
}
