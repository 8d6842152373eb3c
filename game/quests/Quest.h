#pragma once
// One quest definition of "data/quests.xml" and the process-wide quest registry: definitions,
// generated quests, unique reservations, the unique-quest map and the quest links.
//
// Locks of the registry, taken in this order where several are held: the quest-link lock, the
// generated-quest lock, the unique-map lock (and the store's save lock before all three).
// Definitions are written only on the start-up thread before any other thread reads quests,
// and are read without a lock afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "game/quests/QuestHub.h"

class BiomeIdentifier;
class GeneratedQuest;
class QuestStart;
class QuestObjective;
class QuestEnd;
class QuestReward;
class Player_t;
struct QuestID_t;
struct QuestModifierPhasingChange_t;
struct QuestNpcPhasingChange_t;
struct QuestProgressView_t;
namespace pugi {
class xml_node;
}

/// Hashes a quest id with 64-bit FNV-1a over its eight bytes (the unique-quest map's hash).
struct QuestIdHash {
    size_t operator()(uint64_t id) const noexcept;
};

/// Quest id -> generated id of its unique instance.
using UniqueQuestMap_t = std::unordered_map<uint64_t, uint64_t, QuestIdHash>;

/// A quest definition; read-only once start-up is done, shared through SharedPointer.
class Quest {
public:
    static constexpr uint64_t kNoId = ~uint64_t(0);

    struct RequiredQuest_t {
        bool optional = false;
        bool allowSeparateGeneration = false;
        std::set<uint16_t> decisionBranches;
    };
    struct Exclusion_t {
        uint8_t kind = 0;
        uint16_t value = 0;
        uint64_t questId = 0;
    };
    /// A follow-up event: (1, 0) the start, (4, n) objective n, (2, n) end n, (8192, n) entity n,
    /// or the pair a communicator start names.
    using FollowUpKey_t = std::pair<uint16_t, uint16_t>;

    Quest();
    ~Quest();
    Quest(const Quest&) = delete;
    Quest& operator=(const Quest&) = delete;

    uint64_t id = kNoId;
    uint64_t themeId = kNoId;
    double generationPriority = 1.0;
    double maxRumorDistanceSquared4 = 4000000.0; // 4·d², d = 1000
    uint8_t minPlanetLevel = 1;
    uint8_t maxPlanetLevel = 255;
    bool unique = false;
    bool completeWithoutAccepting = false;
    bool hasEncounterObjective = false;
    bool followUpWithRumor = false;
    bool unlinkedCommunicator = false;
    bool canBeAborted = true;
    /// Starts by biome (null: starts without a biome); owned.
    std::unordered_map<const BiomeIdentifier*, std::vector<std::unique_ptr<QuestStart>>> startsByBiome;
    /// Filed from the parse-order list, which owns them.
    std::vector<QuestObjective*> objectives;
    std::vector<QuestObjective*> entities;
    std::vector<std::unique_ptr<QuestObjective>> parseOrder;
    std::vector<std::unique_ptr<QuestEnd>> ends;
    std::vector<std::unique_ptr<QuestReward>> rewards;
    /// A quest item handed out when one of its objectives becomes active (unless `flag`).
    struct ItemGrant_t {
        uint64_t itemId = 0;
        std::set<uint16_t> objectives;
        bool flag = false;
    };
    std::vector<ItemGrant_t> itemGrants;
    /// The entry of `itemId` in `itemGrants`, added in id order when new ("giveItem",
    /// "InteractionItem"). Start-up thread.
    ItemGrant_t& FindOrAddItemGrant(uint64_t itemId);
    /// The quests completing this one completes too.
    std::set<uint64_t> alsoCompletes;
    /// "decisionBranch" links: branch -> the branches its "Next" names.
    std::map<uint16_t, std::set<uint16_t>> decisionBranchEdges;
    /// Every decision branch the objectives use, with those the links name.
    std::set<uint16_t> allBranches;
    /// Every branch of the decision-branch graph.
    std::set<uint16_t> branchNodes;
    /// The decision branches the ends close.
    std::set<uint16_t> endBranches;
    /// Branch -> the branches whose "decisionBranch" names it as "Next".
    std::map<uint16_t, std::set<uint16_t>> branchPredecessors;
    /// Branch -> the other branches the same predecessor names as "Next".
    std::map<uint16_t, std::set<uint16_t>> branchAlternatives;
    /// End branch -> the phase the quest moves to when completed with it.
    std::map<uint16_t, uint16_t> endPhaseTransitions;
    double distanceBetweenQuestsSquared4 = 1048576.0; // 4·d², d = 512
    /// How many instances of the quest one generation makes when its phases ask for several
    /// (CheckGenerationFlags), and the links between them: instance `from` to instance `to`
    /// (0 is the first), in the phase-link map or, `marked`, in the marked one.
    struct InstanceLink_t {
        uint16_t from = 0, to = 0;
        bool marked = false;
    };
    uint32_t instanceCount = 1;
    std::vector<InstanceLink_t> instanceLinks;
    std::vector<QuestNpcPhasingChange_t> npcPhasingChanges;
    std::vector<QuestModifierPhasingChange_t> modifierPhasingChanges;
    std::map<uint64_t, RequiredQuest_t> requiredQuests;
    std::unordered_set<uint64_t> requiredFactions;
    /// Whether a player of `factionId` may take the quest: no faction is required, or that one is.
    bool CheckFaction(uint64_t factionId) const {
        return requiredFactions.empty() || requiredFactions.contains(factionId);
    }
    /// The quest's "hub" descriptions.
    PossibleQuestHubs_t hubs;
    std::vector<Exclusion_t> exclusions;
    std::vector<uint64_t> followUpQuests;
    std::set<uint64_t> dependentQuests;
    std::set<uint64_t> generateWith;
    double experienceFactor = 1.0;
    double currencyFactor = 1.0;
    std::unordered_set<std::string> rumorTypes;
    std::set<uint64_t> questGroup;
    bool debug = false;
    bool removed = false;
    std::map<FollowUpKey_t, std::vector<uint64_t>> followUpTable;

    /// Phase numbering: the id the next new phase gets; phase -> branch -> the phase leaving it
    /// on that branch leads to; branch -> objective index (0xFFFF: the end), descending -> the
    /// phase the branch is in when that index's transition starts.
    uint64_t nextPhaseId = 1;
    std::map<uint64_t, std::map<uint16_t, uint64_t>> phaseTransitions;
    using ObjectivePhases_t = std::map<uint16_t, std::map<uint16_t, uint64_t, std::greater<uint16_t>>>;
    ObjectivePhases_t objectivePhases;

    /// True when any start, end or objective must be placed into terrain.
    bool RequiresGeneration() const;
    /// True when an objective moves the player to another phase or an end branch does.
    bool CheckGenerationFlags() const;
    /// (true, phase) when completing with `branch` moves the player to a phase, else (false, 0).
    std::pair<bool, uint16_t> GetEndPhaseTransition(uint16_t branch) const;
    /// The first end branch, ascending, that the view has chosen; 0 when none is.
    uint16_t GetChosenEndBranch(const QuestProgressView_t& view) const;

    /// The value of the entry of `perBranch` (branch -> objective index -> value, indexes
    /// descending) for the greatest index not above `objectiveIndex`; a branch without an
    /// entry takes its smallest predecessor's. `fallback` when none applies.
    template <class Value>
    Value FindObjectiveValue(const Value& fallback,
                             const std::map<uint16_t, std::map<uint16_t, Value, std::greater<uint16_t>>>& perBranch,
                             uint16_t branch, uint16_t objectiveIndex) const {
        std::set<uint16_t> seen; // a cycle of predecessors ends the walk
        for (;;) {
            const auto entry = perBranch.find(branch);
            if (entry != perBranch.end()) {
                const auto at = entry->second.lower_bound(objectiveIndex);
                return at == entry->second.end() ? fallback : at->second;
            }
            const auto predecessors = branchPredecessors.find(branch);
            if (predecessors == branchPredecessors.end() || predecessors->second.empty() ||
                !seen.insert(branch).second)
                return fallback;
            branch = *predecessors->second.begin();
        }
    }
    /// FindObjectiveValue on the quest `quest` holds; `fallback` without one.
    template <class Value>
    static Value FindObjectiveValueOf(const SharedPointer<const Quest>& quest, const Value& fallback,
                                      const std::map<uint16_t, std::map<uint16_t, Value, std::greater<uint16_t>>>& perBranch,
                                      uint16_t branch, uint16_t objectiveIndex) {
        return quest ? quest->FindObjectiveValue(fallback, perBranch, branch, objectiveIndex) : fallback;
    }

    /// The phase of the player the view describes at objective `objectiveIndex`; an index at or
    /// beyond the objectives stands for the end (the view's active branch then decides).
    static uint64_t GetPhase(const QuestProgressView_t& view, uint16_t objectiveIndex);
    /// The phase of `objectiveIndex` within decision branch `branch`, after the transition that
    /// leaves it on that branch when there is one.
    uint64_t GetPhaseForObjective(uint16_t branch, uint16_t objectiveIndex) const;
    /// The first of the quest's branches, ascending, that the view has chosen; 0 when none is.
    uint16_t GetActiveDecisionBranch(const QuestProgressView_t& view) const;

    /// Where each objective's progress bytes begin in `progress`: the sum of the sizes before
    /// it, each asked with the bytes from its own offset; a size larger than the bytes left is
    /// not added.
    std::vector<uint64_t> ProgressOffsets(const std::vector<uint8_t>& progress) const;
    /// Fits progress bytes of another size (an older definition, a hand-over) to the
    /// objectives: a part cut short is completed from the objective's initial bytes, bytes
    /// behind the last objective are dropped. True when the bytes changed.
    bool FitProgress(std::vector<uint8_t>& progress) const;
    /// The bytes of a quest just accepted: every objective's initial progress, in list order.
    std::vector<uint8_t> InitialProgress() const;
    /// The object assignment of a start in a quest hub: whether a description of `hubs` that
    /// fits the hub can give the hub's objects their roles so that an object listed in `names`
    /// under its role carries one of the `required` entity names. Draws are seeded with 0 for
    /// every description; a description whose search exceeds its budget is not used (logged
    /// once per `questId`).
    static bool AssignObjectsToCounter(const PossibleQuestHubs_t& hubs, const QuestHubObjects_t& hub,
                                       const HubEntityNames_t& names, const std::set<std::string>& required,
                                       uint64_t questId);
    /// Evaluates the objectives of `quest` in list order over `progress` with one map of
    /// counted items; offsets come from each objective's size. Branch counts are built for the
    /// first `limit` objectives (all ones: every one). Under the player's lock.
    static QuestProgressView_t EvaluateProgress(const Player_t& player, const SharedPointer<const Quest>& quest,
                                                const QuestID_t& key, const std::vector<uint8_t>& progress,
                                                uint64_t limit = ~uint64_t(0));
    /// True when the quest is not unique or nobody generated or reserved it (generated-quest
    /// lock, shared).
    bool IsUniqueQuestAvailable() const;
    /// Calls `f` for every start, in the order of the biome entries, then list order.
    void ForEachStart(const std::function<void(const QuestStart&)>& f) const;

    // --- the registry ---

    /// Start-up: reads "quests.dat", loads "data/quests.xml", resolves the references between
    /// the definitions, generates the unique quests that need no terrain and checks the stored
    /// generated quests. A "quests.dat" cut short is kept as "quests.dat.corrupt" and goes on
    /// from its whole records (said on standard error and in the start-up log), and the quest
    /// file is loaded all the same; the generated quests then count as not loaded
    /// (AreGeneratedQuestsLoaded), since those behind the damage may be missing. False when the
    /// store cannot be opened or the quest file cannot be loaded (logged). Start-up thread, once.
    static bool Initialize();
    /// Reads one quest element into a definition and files it; false when the element is
    /// rejected (with one line in the initialization log).
    static bool ParseQuest(const pugi::xml_node& element);
    /// The id of theme `name`: a new name gets the number of themes known before it; the empty
    /// name all ones. Start-up thread.
    static uint64_t GetThemeId(const std::string& name);

    /// The definition with `questId`, or empty. No lock.
    static SharedPointer<Quest> GetQuest(uint64_t questId);
    /// The generated quest with `generatedId`, or null; looked up under the generated-quest
    /// lock (shared). Records are never removed, so the pointer stays valid; the pre-quests of
    /// a unique quest are replaced by unique generation under the exclusive lock, so a reader
    /// that walks a record's lists holds the lock shared meanwhile.
    static const GeneratedQuest* GetGeneratedQuest(uint64_t generatedId);
    /// A snapshot of the unique-quest map that sees every change made before the call; never
    /// changes while held. Takes the unique-map lock.
    static SharedPointer<const UniqueQuestMap_t> GetGeneratedQuests();
    /// The copy-on-write update: applies `change` (may be empty) at once when nobody holds a
    /// snapshot, else queues it; with `applyPending`, a held map is first replaced by a copy so
    /// that everything queued can be applied. The caller holds the unique-map lock.
    static void UpdateUniqueQuestMap(std::function<void(UniqueQuestMap_t&)> change, bool applyPending);
    /// The change that inserts (questId, generatedId) unless questId is a key already.
    static std::function<void(UniqueQuestMap_t&)> InsertUnique(uint64_t questId, uint64_t generatedId);
    /// The generated ids of the unique follow-ups that `events` (0x1 start, 0x4 objective,
    /// 0x2 end, 0x2000 entity) of generated quest `generatedId` start, for part `part`.
    static std::vector<uint64_t> GetUniqueFollowUpQuests(uint64_t generatedId, uint32_t events, uint16_t part);
    /// The first object id the next registered quest will own: (number of generated quests) << 10.
    static uint64_t GetNextObjectIdBase();
    /// Whether Initialize read the generated quests, so that a missing one is really gone.
    static bool AreGeneratedQuestsLoaded();

    /// Registers `quest` in `transaction`: gives it the next generated id and its object ids
    /// (keys not in `objectIds` get (id << 10) + k), enters its entities in the area indexes,
    /// files it and, for a unique definition, its unique-map entry. Null when the transaction
    /// has a conflict. Takes the generated-quest lock, then the unique-map lock.
    static const GeneratedQuest* AddQuest(class AddQuestTransaction& transaction, GeneratedQuest&& quest,
                                          const std::set<uint64_t>& objectKeys, std::map<uint64_t, uint64_t>& objectIds);

    /// Appends the generated quests not stored yet to the world's "quests.dat"; nothing while a
    /// registration batch is open. Failures end the save quietly; the next save goes on.
    static void SaveGeneratedQuests();

    /// Instantiates the unique quests that need no terrain and whose required quests exist,
    /// and rebuilds the unique quests' pre-quests. Takes the generated-quest lock.
    static void GenerateUniqueQuests();
    /// The background search for places of the unique quests that need terrain: loads planet
    /// terrain where such a quest could start. Ends when a pass leaves nothing blocked, when a
    /// pass changes no reservation, or when the server stops.
    static void DoAutomaticQuestGeneration();
};

/// A batch of generated-quest registrations: reserves the batch's unique quests (`conflict`
/// when one is taken already) and keeps "quests.dat" from being written while it is open.
/// Lives on the generator's thread.
class AddQuestTransaction {
public:
    explicit AddQuestTransaction(const std::vector<SharedPointer<Quest>>& quests);
    ~AddQuestTransaction();
    AddQuestTransaction(const AddQuestTransaction&) = delete;
    AddQuestTransaction& operator=(const AddQuestTransaction&) = delete;

    bool conflict = false;
    std::map<uint64_t, const GeneratedQuest*> added;
};
