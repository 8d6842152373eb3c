/*
 * Keeps the factions read from XML in one process-wide table keyed by id, and answers lookups and
 * attitude questions from it. LoadFactions has to run before the lookups find anything, and
 * pointers handed out by GetFaction end with ClearFactions.
 */
#include "world/npcs/definitions/Faction.h"

#include <memory>
#include <unordered_map>

#include <pugixml.hpp>

namespace {

// Written on the start-up thread only; read-only afterwards.
std::unordered_map<uint64_t, std::unique_ptr<Faction_t>>& FactionTable() {
    static std::unordered_map<uint64_t, std::unique_ptr<Faction_t>> factions;
    return factions;
}

} // namespace

bool LoadFactions(const std::string& dataFolder) {
    pugi::xml_document document;
    if (!document.load_file((dataFolder + "factions.xml").c_str()))
        return false;
    auto& factions = FactionTable();
    for (pugi::xml_node element : document.child("factions").children()) {
        if (element.type() != pugi::node_element)
            continue;
        // A 32-bit id: larger numbers saturate.
        const uint64_t id = element.attribute("ID").as_uint();
        // A missing ID reads as 0 and is dropped. Because of the saturation, 4294967296 and
        // 5000000000 both become 4294967295, and the first one read is kept.
        if (id == 0 || factions.count(id))
            continue;
        factions.emplace(id, std::make_unique<Faction_t>(Faction_t{id, element.attribute("Name").value()}));
    }
    return true;
}

const Faction_t* GetFaction(uint64_t id) {
    const auto& factions = FactionTable();
    auto found = factions.find(id);
    return found == factions.end() ? nullptr : found->second.get();
}

bool FindComparableFaction(uint64_t id, uint64_t& comparableId) {
    const Faction_t* faction = GetFaction(id);
    if (!faction)
        return false;
    // Each known faction compares as itself; `comparableId` is left untouched on failure.
    comparableId = faction->ID;
    return true;
}

int32_t GetFactionAttitude(const Faction_t& first, uint64_t, const Faction_t& second, uint64_t) {
    return first.ID == second.ID ? 0 : 2;
}

void ClearFactions() { FactionTable().clear(); }
