#pragma once
// The nearest entry a table defines for an id, found by walking a graph of ids outwards from it:
// how quest hubs resolve a quest or category id to the nearest id a table knows. Reads its
// arguments only; safe on any thread.
#include <cstdint>
#include <deque>
#include <map>
#include <set>

/// The value of the first id of `table` met walking `graph` breadth first from `start` (the start
/// itself first; at each level the successors in ascending order, in the order their predecessors
/// were taken), or an empty value. An id met again is not walked again, so the search ends on a
/// graph with cycles too.
template <class Value>
const Value& BreadthFirstFind(const std::map<uint64_t, Value>& table, uint64_t start,
                              const std::map<uint64_t, std::set<uint64_t>>& graph) {
    static const Value kNothing{};
    std::deque<uint64_t> queue{start};
    std::set<uint64_t> examined;
    while (!queue.empty()) {
        const uint64_t id = queue.front();
        queue.pop_front();
        if (!examined.insert(id).second)
            continue;
        if (const auto found = table.find(id); found != table.end())
            return found->second;
        if (const auto next = graph.find(id); next != graph.end())
            queue.insert(queue.end(), next->second.begin(), next->second.end());
    }
    return kNothing;
}
