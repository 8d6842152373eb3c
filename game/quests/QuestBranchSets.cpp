/*
 * Reads decision branches and hub names from quest elements, walking every attribute so that
 * repeated ones all count; the sets drop duplicates.
 */
#include "game/quests/QuestBranchSets.h"

#include <cstring>

#include <pugixml.hpp>

std::set<uint16_t> ReadDecisionBranchSet(const pugi::xml_node& element, const std::set<uint16_t>& known, bool* named) {
    std::set<uint16_t> branches;
    for (pugi::xml_attribute a : element.attributes())
        if (std::strcmp(a.name(), "DecisionBranchID") == 0)
            branches.insert(uint16_t(a.as_uint()));
    for (pugi::xml_node child : element.children("decisionBranch"))
        for (pugi::xml_attribute a : child.attributes())
            if (std::strcmp(a.name(), "ID") == 0)
                branches.insert(uint16_t(a.as_uint()));
    // Filtering precedes the empty test, so naming just unknown ids counts as naming none: with
    // known {1, 2}, a lone id 7 gives {1, 2}.
    if (named && !*named)
        std::erase_if(branches, [&known](uint16_t id) { return !known.contains(id); });
    if (branches.empty()) {
        if (named) {
            *named = false;
            branches = known;
        }
        if (branches.empty())
            branches.insert(0);
    }
    // Never empty: branch 0 stands in when neither the element nor the known set supplies one.
    return branches;
}

void ReadHubNames(const pugi::xml_node& element, std::set<std::string>& hubs) {
    if (std::strcmp(element.name(), "startHub") == 0) {
        hubs.insert(std::string());
    } else if (std::strcmp(element.name(), "hub") == 0) {
        for (pugi::xml_attribute a : element.attributes())
            if (std::strcmp(a.name(), "Name") == 0)
                hubs.insert(a.value());
    }
}
