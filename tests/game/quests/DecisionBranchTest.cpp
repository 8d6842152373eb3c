// Decision branches: the components of a branch graph in Tarjan's order (also for graphs far
// deeper than a thread's stack allows recursion), the cycle test, and the readers of branch
// sets and hub names.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "game/quests/DecisionBranchGraph.h"
#include "game/quests/QuestBranchSets.h"

namespace {

// Flattens the node pointers of each component into plain IDs. Both the order of the components
// and the order inside each one are kept, because the expectations compare order as well as
// membership.
template <class Id>
std::vector<std::vector<Id>> Components(DecisionBranchGraph<Id>& graph) {
    std::vector<std::vector<Id>> ids;
    for (const auto& component : FindStronglyConnectedComponents(graph)) {
        std::vector<Id>& out = ids.emplace_back();
        for (const auto* node : component)
            out.push_back(node->ID);
    }
    return ids;
}

// Adds the vertices before the edges, since AddEdge does not create a missing end: the case with
// an edge to 9 still expects the single component {1}. Edges are stored as pointers to vertices of
// the same graph, so the result must reach the caller by move or elision. A member-wise copy would
// point into the old graph, which is why the chain test copies with CopyGraph.
DecisionBranchGraph<uint16_t> Graph(std::vector<uint16_t> vertices, std::vector<std::pair<uint16_t, uint16_t>> edges) {
    DecisionBranchGraph<uint16_t> g;
    for (uint16_t v : vertices)
        AddVertex(g, v);
    for (auto [from, to] : edges)
        AddEdge(g, from, to);
    return g;
}

TEST(DecisionBranchGraph, ComponentsInTheOrderTheirRootsFinish) {
    using C = std::vector<std::vector<uint16_t>>;
    struct Case {
        const char* what;
        DecisionBranchGraph<uint16_t> graph;
        C components;
        // What the cycle test should return. A self-loop passes because its vertex still forms a
        // component of one; the failing cases each hold a component of two or more.
        bool passes;
    };
    // In the fourth case the edges run 4, 1, 2, 3 and back to 1. Vertex 1 is the root of the ring,
    // so 3, 2, 1 are popped when it finishes, and 4 forms its own component afterwards.
    Case cases[] = {
        {"empty", Graph({}, {}), C{}, true},
        {"chain", Graph({1, 2, 3}, {{1, 2}, {2, 3}}), C{{3}, {2}, {1}}, true},
        {"two-cycle", Graph({1, 2}, {{1, 2}, {2, 1}}), C{{2, 1}}, false},
        {"cycle reached from a fourth", Graph({1, 2, 3, 4}, {{4, 1}, {1, 2}, {2, 3}, {3, 1}}), C{{3, 2, 1}, {4}}, false},
        {"self-loop", Graph({0}, {{0, 0}}), C{{0}}, true},
        {"edge to an unknown vertex", Graph({1}, {{1, 9}}), C{{1}}, true},
    };
    for (Case& c : cases) {
        EXPECT_EQ(Components(c.graph), c.components) << c.what;
        EXPECT_EQ(HasNoDecisionBranchCycle(c.graph), c.passes) << c.what;
    }
    DecisionBranchGraph<uint16_t> twice = Graph({1, 2}, {{1, 2}});
    EXPECT_FALSE(AddEdge(twice, uint16_t(1), uint16_t(2)));
    EXPECT_EQ(twice.at(2).PredecessorCount, 1u) << "an edge counts once";
    // Adding a vertex again must not replace its node, or the predecessor count of 1 would fall
    // back to 0.
    AddVertex(twice, uint16_t(2));
    EXPECT_EQ(twice.at(2).PredecessorCount, 1u) << "an existing vertex stays as it is";
}

TEST(DecisionBranchGraph, AChainFarDeeperThanAStackNeedsNoRecursion) {
    // A recursive search would need a frame per vertex: far more than a thread's stack holds.
    constexpr uint64_t kLength = 200000;
    DecisionBranchGraph<uint64_t> chain;
    for (uint64_t i = 0; i < kLength; ++i)
        AddVertex(chain, i);
    for (uint64_t i = 0; i + 1 < kLength; ++i)
        AddEdge(chain, i, i + 1);
    // The closing edge turns the chain into one ring, so the search must go through all 200000
    // vertices before its first component is complete.
    AddEdge(chain, kLength - 1, uint64_t(0));
    const auto components = FindStronglyConnectedComponents(chain);
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].size(), kLength);
    EXPECT_EQ(components[0].front()->ID, kLength - 1) << "popped from the top of the stack first";

    DecisionBranchGraph<uint64_t> copy = CopyGraph(chain);
    AddVertex(copy, kLength);
    EXPECT_FALSE(HasNoDecisionBranchCycle(copy));
    EXPECT_EQ(copy.at(1).Successors.count(&copy.at(2)), 1u) << "the copy's edges point into the copy";
}

// Reads the set from the first element of a small document. The pointer named may be null, which
// selects the plain form; otherwise it is both input and output.
std::set<uint16_t> Read(const char* xml, const std::set<uint16_t>& known, bool* named) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml));
    return ReadDecisionBranchSet(doc.first_child(), known, named);
}

TEST(DecisionBranchSets, ThePlainRestrictedAndFallbackForms) {
    using S = std::set<uint16_t>;
    const S known{0, 2};
    // Without a flag the known set does not restrict anything: 3 and 5 are returned though only 0
    // and 2 are known.
    EXPECT_EQ(Read("<objective DecisionBranchID='3'><decisionBranch ID='5'/></objective>", known, nullptr), (S{3, 5}));
    EXPECT_EQ(Read("<objective/>", known, nullptr), (S{0}));
    // IDs are cut to 16 bits, so 65537 becomes 1. Hex is accepted, and both attributes of the same
    // name are read.
    EXPECT_EQ(Read("<objective DecisionBranchID='65537' DecisionBranchID='0x10'/>", {}, nullptr), (S{1, 16}));
    struct Case {
        const char* xml;
        // With false, IDs outside the known set are dropped, and an empty result falls back to the
        // known set, or to {0} if that is empty too. With true, the unknown ID 7 is kept; when no
        // ID is given the same fallback applies and the flag is cleared.
        bool namedIn;
        S known;
        S want;
        bool namedOut;
    };
    for (const Case& c : {Case{"<end DecisionBranchID='2'/>", false, known, S{2}, false},
                          Case{"<end DecisionBranchID='7'/>", false, known, S{0, 2}, false},
                          Case{"<end/>", false, known, S{0, 2}, false},
                          Case{"<end DecisionBranchID='7'/>", false, S{}, S{0}, false},
                          Case{"<o DecisionBranchID='7'/>", true, known, S{7}, true},
                          Case{"<o/>", true, known, S{0, 2}, false},
                          Case{"<o/>", true, S{}, S{0}, false}}) {
        bool named = c.namedIn;
        EXPECT_EQ(Read(c.xml, c.known, &named), c.want) << c.xml;
        EXPECT_EQ(named, c.namedOut) << c.xml;
    }
}

TEST(DecisionBranchSets, HubNames) {
    pugi::xml_document doc;
    // A startHub contributes the empty name whatever its Name says, a hub contributes each of its
    // Name attributes, and other elements add nothing.
    ASSERT_TRUE(doc.load_string("<x><startHub Name='ignored'/><hub Name='north' Name='south'/><other Name='no'/></x>"));
    std::set<std::string> hubs;
    for (pugi::xml_node child : doc.first_child().children())
        ReadHubNames(child, hubs);
    EXPECT_EQ(hubs, (std::set<std::string>{"", "north", "south"}));
}

} // namespace
