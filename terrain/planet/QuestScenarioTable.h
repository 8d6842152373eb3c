#pragma once
// The program-wide table of named entries that the quest scenario actions read. Planet
// generation fills it when a big chunk's quests are placed; the quest runtime reads it. Reached
// through this host (core/Host.h), which the composition root (server/Wiring.cpp) installs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>


/// The scenario actions' name-keyed table; safe for concurrent use from any thread.
class QuestScenarioTable {
public:
    virtual ~QuestScenarioTable() = default;
    /// Enters every (name, value) of `entries`, replacing a value already kept under the name.
    /// Takes the table's lock exclusively and waits for it without limit.
    virtual void RegisterEntries(const std::map<std::string, uint64_t>& entries) = 0;
    /// The value kept under `name`, or none. Takes the table's lock shared.
    virtual std::optional<uint64_t> FindEntry(const std::string& name) = 0;
};
