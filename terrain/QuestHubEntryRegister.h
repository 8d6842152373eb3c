#pragma once
// The entries one quest hub offers, collected while a big chunk's quests are placed: repeated
// mentions of one entry merge, and the hub remembers its main entry. A big chunk's quest hubs
// are registers (terrain/planet/BigChunkQuestRecords.h); the register takes no lock of its own.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

class QuestHubEntryRegister {
public:
    struct Value_t {
        uint16_t flags = 0;
        std::string name;
        friend bool operator==(const Value_t&, const Value_t&) = default;
    };
    struct Main_t {
        uint64_t id = 0;
        uint16_t flags = 0;
        uint16_t index = 0;
        std::string name;
        friend bool operator==(const Main_t&, const Main_t&) = default;
    };

    /// Files entry (`id`, `index`): a new one as given; a known one gains the flags, and its name
    /// only while it has none. With `isMain` the entry as given becomes the main entry.
    void Add(uint64_t id, uint16_t flags, uint16_t index, const std::string& name, bool isMain) {
        if (isMain)
            main = {id, flags, index, name};
        auto [entry, added] = entries.try_emplace({id, index}, Value_t{flags, name});
        if (added)
            return;
        entry->second.flags |= flags;
        if (entry->second.name.empty())
            entry->second.name = name;
    }

    /// By id, then index.
    std::map<std::pair<uint64_t, uint16_t>, Value_t> entries;
    Main_t main;
};
