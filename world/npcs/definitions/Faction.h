#pragma once
// Factions of "data/factions.xml": the sides characters belong to. Filled once on the start-up
// thread and read-only afterwards (any thread, no lock); factions live until the process ends
// (or a test clears them).
#include <cstdint>
#include <string>

/// One faction.
struct Faction_t {
    uint64_t ID = 0; // at most 4294967295
    std::string name;
};

/// Fills the faction table from `dataFolder` + "factions.xml" (the first faction of an id wins;
/// id 0 is dropped). False when the file cannot be opened or parsed. Logs nothing.
bool LoadFactions(const std::string& dataFolder = "data/");
/// The faction of `id`; null when there is none.
const Faction_t* GetFaction(uint64_t id);
/// The id faction compares use for faction `id` (`comparableId`); false when there is none.
bool FindComparableFaction(uint64_t id, uint64_t& comparableId);
/// 0 (friendly) for the same faction, 2 (hostile) for different ones. The characters' values
/// are not used.
int32_t GetFactionAttitude(const Faction_t& first, uint64_t firstValue, const Faction_t& second, uint64_t secondValue);
/// Forgets every faction (tests).
void ClearFactions();
