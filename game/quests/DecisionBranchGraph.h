#pragma once
// A directed graph of ids and its strongly connected components (Tarjan), generic over the id:
// 16-bit decision branches of one quest, 64-bit quest ids of a quest group at start-up.
// Not thread-safe; a graph belongs to the thread that builds it.
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

template <class Id>
struct DecisionBranchNode_t {
    Id ID{};
    uint64_t PredecessorCount = 0;
    /// Ordered by the vertex record's address, as the vertices this one has an edge to.
    std::set<DecisionBranchNode_t*> Successors;
};

/// Vertex records stay at their place for the graph's life, so a pointer names a vertex.
template <class Id>
using DecisionBranchGraph = std::map<Id, DecisionBranchNode_t<Id>>;

/// Inserts vertex `id` unless it exists (an existing one stays as it is).
template <class Id>
void AddVertex(DecisionBranchGraph<Id>& graph, Id id) {
    graph.try_emplace(id, DecisionBranchNode_t<Id>{id, 0, {}});
}

/// Adds the edge `from` -> `to` when both vertices exist and the edge is new; returns whether
/// it was added (the end's predecessor count then grows by one).
template <class Id>
bool AddEdge(DecisionBranchGraph<Id>& graph, Id from, Id to) {
    auto f = graph.find(from);
    auto t = graph.find(to);
    if (f == graph.end() || t == graph.end() || !f->second.Successors.insert(&t->second).second)
        return false;
    ++t->second.PredecessorCount;
    return true;
}

/// A deep copy: the successor sets point into the copy.
template <class Id>
DecisionBranchGraph<Id> CopyGraph(const DecisionBranchGraph<Id>& graph) {
    DecisionBranchGraph<Id> copy;
    for (const auto& [id, node] : graph)
        copy.try_emplace(id, DecisionBranchNode_t<Id>{id, node.PredecessorCount, {}});
    for (const auto& [id, node] : graph)
        for (const DecisionBranchNode_t<Id>* to : node.Successors)
            copy.at(id).Successors.insert(&copy.at(to->ID));
    return copy;
}

/// The strongly connected components, each a list of vertices, in the order Tarjan's
/// algorithm emits them (a component when its root finishes; roots in ascending id, successors
/// in their set's order). Runs on an explicit stack, so a long chain cannot exhaust the
/// thread's stack.
template <class Id>
std::vector<std::vector<DecisionBranchNode_t<Id>*>> FindStronglyConnectedComponents(DecisionBranchGraph<Id>& graph) {
    using Node = DecisionBranchNode_t<Id>;
    struct Book_t {
        uint64_t Index = 0;
        uint64_t LowLink = 0;
        bool OnStack = false;
    };
    struct Frame_t {
        Node* v;
        typename std::set<Node*>::iterator next; // the successor to look at next
    };
    std::vector<std::vector<Node*>> result;
    std::unordered_map<Node*, Book_t> book;
    std::vector<Node*> stack;
    std::vector<Frame_t> calls;
    uint64_t counter = 0;

    auto enter = [&](Node* v) {
        book[v] = {counter, counter, true};
        ++counter;
        stack.push_back(v);
        calls.push_back({v, v->Successors.begin()});
    };
    for (auto& [id, root] : graph) {
        if (book.contains(&root))
            continue;
        enter(&root);
        while (!calls.empty()) {
            Frame_t& frame = calls.back();
            Node* v = frame.v;
            if (frame.next != v->Successors.end()) {
                Node* w = *frame.next;
                ++frame.next;
                auto seen = book.find(w);
                if (seen == book.end())
                    enter(w); // `frame` may dangle from here on
                else if (seen->second.OnStack)
                    book[v].LowLink = std::min(book[v].LowLink, seen->second.Index);
                continue;
            }
            // v is finished: emit its component when it is a root, then hand its low link up.
            const Book_t done = book[v];
            if (done.LowLink == done.Index) {
                std::vector<Node*>& component = result.emplace_back();
                Node* popped = nullptr;
                do {
                    popped = stack.back();
                    stack.pop_back();
                    book[popped].OnStack = false;
                    component.push_back(popped);
                } while (popped != v);
            }
            calls.pop_back();
            if (!calls.empty()) {
                Book_t& parent = book[calls.back().v];
                parent.LowLink = std::min(parent.LowLink, done.LowLink);
            }
        }
    }
    return result;
}

/// True when every strongly connected component has exactly one vertex (also for no vertex).
template <class Id>
bool HasNoDecisionBranchCycle(DecisionBranchGraph<Id>& graph) {
    for (const auto& component : FindStronglyConnectedComponents(graph))
        if (component.size() != 1)
            return false;
    return true;
}
