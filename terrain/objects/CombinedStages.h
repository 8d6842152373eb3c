#pragma once
// The stages and limits that steer which parts a combined object (or a dungeon) may add and how
// often, as read from their definitions. Built on the loading thread and read-only afterwards.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace pugi {
class xml_node;
}

struct Limit_t {
    enum EType : int32_t { All = 0, Path = 1 };
    uint64_t Min = 0, Max = 0;
    int32_t Type = All;
    std::unordered_set<uint64_t> objectIds;
};

struct Stage_t {
    struct Object_t {
        std::vector<uint64_t> limits; ///< indices into the stage's limits
        double Frequency = 1.0;
    };
    std::map<uint64_t, std::string> transitions; ///< object ID -> target stage
    std::map<uint64_t, Object_t> objects;
    std::vector<Limit_t> limits;
};

/// The stage settings of a combined object or a dungeon.
struct StageSettings_t {
    std::map<std::string, Stage_t> stages;
    std::map<uint64_t, std::vector<uint64_t>> globalLimitIndex; ///< object ID -> indices into globalLimits
    std::vector<Limit_t> globalLimits;
};

/// Reads a definition's child "stage" or "limit" into `settings`; other elements change nothing.
void ReadStageSettingsElement(const pugi::xml_node& element, StageSettings_t& settings);
