#pragma once
// The quest tables as the final step of a big chunk reads and changes them: the definitions it
// chooses among, the registration of a generated chain in one transaction, and the saves. The
// quest definitions live above the terrain (game/quests); they reach the step through this host
// (core/Host.h), which the composition root (server/Wiring.cpp) installs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quests/GeneratedQuest.h"

/// One start of a quest definition as the hubs see it: its start type and reference.
struct PlanetQuestStart_t {
    uint8_t type = 0;
    uint64_t reference = 0;
    /// True for a start of the NPC kinds without an NPC list: only such a start makes an
    /// open-world hub.
    bool npcListEmpty = false;
    /// The spawn footprint of the start's NPC in cells (width, height, depth).
    std::array<uint16_t, 3> footprint{1, 1, 1};
    /// The spawn names the start must stand at in a hub's structures (the structure starts).
    std::vector<std::string> entityNames{};
    /// The hub NPCs a start that drops the quest's item from them needs at least.
    uint16_t requiredSlots = 0;
    /// Of a start that follows an earlier quest: that quest, and the number of its objective,
    /// end or entity the start follows.
    uint64_t previousQuest = 0;
    uint16_t elementIndex = 0;
};

/// What a point-of-interest hub holds, as a quest's starts test whether they can use it.
struct PlanetQuestHubObjects_t {
    /// An object of the hub: its index in its list and the list (0 the first, 1 the extra one).
    using Object_t = std::pair<uint64_t, uint8_t>;
    /// By the pair of names of a group of places, each object's spawn names there.
    using Names_t = std::map<std::pair<std::string, std::string>, std::map<Object_t, std::set<std::string>>>;
    /// The terrain object id of the hub (its point of interest's or its standalone object's).
    uint64_t objectId = 0;
    /// Each object of the hub with its terrain object id.
    std::map<Object_t, uint64_t> objects;
    /// The spawn names of the objects' NPC places and of their model places.
    Names_t npcNames, modelNames;
};

/// What one object of a hub plays for the quests generated there: per phase (the key a quest
/// gives its roles; all ones: every phase) the pair of texts it shows (the names of the spawn
/// group it stands for), and the ids that fix it. A new record holds the every-phase entry with
/// two empty texts: the object's own group.
struct PlanetQuestHubObjectRoles_t {
    static constexpr uint64_t kEveryPhase = ~uint64_t(0);
    std::map<uint64_t, std::pair<std::string, std::string>> roles{{kEveryPhase, {}}};
    std::set<uint64_t> registeredIds;
    friend bool operator==(const PlanetQuestHubObjectRoles_t&, const PlanetQuestHubObjectRoles_t&) = default;
};
/// The roles of a hub's objects, by object (its index in its list and the list).
using PlanetQuestHubRoles_t = std::map<PlanetQuestHubObjects_t::Object_t, PlanetQuestHubObjectRoles_t>;
/// A quest a definition refers to beyond its chain lists, with the kind and part of the
/// reference (kind 0: the quest itself, 1: its ending with decision branch `part`, 2: its
/// objective `part`), and the generated quest that answers it outside the chain, if any.
struct PlanetQuestLink_t {
    uint64_t questId = 0;
    uint8_t kind = 0;
    uint16_t part = 0;
    /// GeneratedQuest::kNoQuest when no generated quest of `questId` exists yet.
    uint64_t generatedId = GeneratedQuest::kNoQuest;
    friend bool operator==(const PlanetQuestLink_t&, const PlanetQuestLink_t&) = default;
};

/// What the final step reads of one quest definition.
struct PlanetQuestDefinition_t {
    uint64_t id = 0;
    uint64_t theme = ~uint64_t(0); ///< all ones: none
    double priority = 0;
    uint8_t minPlanetLevel = 0, maxPlanetLevel = 255;
    bool unique = false;
    bool dungeonEncounter = false;
    bool removed = false;
    bool requiresGeneration = false;
    /// Generated after this one (a hard edge from it).
    std::vector<uint64_t> followUps;
    /// Definitions generated before this one (a hard edge to it).
    std::vector<uint64_t> prerequisites;
    /// Prerequisites generated on their own, by their generated quest: each must exist, and the
    /// quest is filed as following it (GeneratedQuest::kNoQuest: not generated yet, which no
    /// generated quest answers).
    std::vector<uint64_t> generatedPrerequisites;
    /// The highest phase of the quest's objectives and ends (0: a quest of one phase).
    uint16_t lastPhase = 0;
    /// The quests it refers to with a kind and part; each becomes a link of the generated quest.
    std::vector<PlanetQuestLink_t> links;
    /// Linked quests that only order the choice (a soft edge from this one).
    std::vector<uint64_t> orderedLinks;
    /// Linked quests generated with this one, without an edge.
    std::vector<uint64_t> otherLinks;
    /// Starts by biome key.
    std::map<uint64_t, std::vector<PlanetQuestStart_t>> starts;
};

/// A link from a quest of a chain to another quest of the same chain: that quest's index in the
/// chain, and the link's kind and part.
struct PlanetQuestChainLink_t {
    size_t index = 0;
    uint8_t kind = 0;
    uint16_t part = 0;
    friend bool operator==(const PlanetQuestChainLink_t&, const PlanetQuestChainLink_t&) = default;
};

/// One quest of a chain to register, in chain order.
struct PlanetQuestRegistration_t {
    GeneratedQuest quest;
    /// The earlier quests of the chain this one follows (their indexes in the chain): each one's
    /// generated id joins this quest's pre-quests once it is filed.
    std::vector<size_t> chainPreQuests;
    /// The quests of the chain this one links to, completed once the whole chain is filed.
    std::vector<PlanetQuestChainLink_t> chainLinks;
    /// The generated-id base and phase ids of the quest.
    std::set<uint64_t> objectKeys;
    /// Called with the quest once it has its generated id, before it is filed: what depends on
    /// the id (the words of entities bound to hub objects) is written here.
    std::function<void(GeneratedQuest&)> beforeFiling;
};

class PlanetQuestTables {
public:
    virtual ~PlanetQuestTables() = default;
    /// The quests that may start at a point-of-interest hub on ground of biome key `biomeKey`
    /// (the planet biome's index + 1), ascending.
    virtual std::vector<uint64_t> GetQuestsForHub(uint64_t biomeKey) = 0;
    /// The quests that may start at an open-world spot of that biome, ascending.
    virtual std::vector<uint64_t> GetOpenWorldQuests(uint64_t biomeKey) = 0;
    /// The definition with `questId`, or none.
    virtual std::optional<PlanetQuestDefinition_t> GetQuest(uint64_t questId) = 0;
    /// Whether one of the starts quest `questId` has in biome `biomeKey` can use the objects of
    /// a point-of-interest hub (their roles filled, the start's spawn names among them). The
    /// tables that know no starts of their own accept every hub.
    virtual bool AcceptsHub(uint64_t questId, uint64_t biomeKey, const PlanetQuestHubObjects_t& hub) {
        (void)questId;
        (void)biomeKey;
        (void)hub;
        return true;
    }
    /// Whether start `start` (its index among the starts quest `questId` has in biome `biomeKey`)
    /// can use `hub` as its roles stand in `roles`: false when it cannot (then `roles` may hold
    /// part of the change; the caller restores its copy); true otherwise, with the roles the
    /// start gives the hub's objects under phase `phase` written into `roles`. The tables that
    /// know no starts of their own accept every hub unchanged.
    virtual bool ModifyHubState(uint64_t questId, uint64_t biomeKey, size_t start, uint64_t phase,
                                const PlanetQuestHubObjects_t& hub, PlanetQuestHubRoles_t& roles) {
        (void)questId;
        (void)biomeKey;
        (void)start;
        (void)phase;
        (void)hub;
        (void)roles;
        return true;
    }
    /// True when the definition is not Unique or no generated quest of it exists.
    virtual bool IsUniqueQuestAvailable(uint64_t questId) = 0;
    /// Whether the generated quest `generatedId` exists.
    virtual bool HasGeneratedQuest(uint64_t generatedId) = 0;
    /// The generated quest `generatedId` (its ids and entities), or none.
    virtual std::optional<GeneratedQuest> GetGeneratedQuest(uint64_t generatedId) {
        (void)generatedId;
        return std::nullopt;
    }
    /// The first object id the next registered quest will own.
    virtual uint64_t GetNextObjectIdBase() = 0;
    /// Registers the chain in one transaction, in order; the generated ids in the same order, or
    /// none (nothing registered) when the transaction refuses the chain. Each quest is filed with
    /// the generated ids of its chain pre-quests; then, under the quest-link lock, the chain's
    /// links are completed and every quest is entered as a follower of its pre-quests and a
    /// linker of the quests it links to.
    virtual std::optional<std::vector<uint64_t>> RegisterChain(std::vector<PlanetQuestRegistration_t>& chain) = 0;
    virtual void GenerateUniqueQuests() = 0;
    virtual void SaveGeneratedQuests() = 0;
};
