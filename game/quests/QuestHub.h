#pragma once
// What a quest part asks of a quest hub: the hub's objects and their kinds, the possible hub
// descriptions of a quest part with the roles ("counters") its objects must fill, and the
// state that records which roles hub objects play for which quests. Descriptions are read-only
// after loading; a hub state belongs to the big-chunk generation that works on it (no lock).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

/// A hub object: its id and its kind (false NPC, true model).
using HubObjectKey_t = std::pair<uint64_t, bool>;
/// The pair of names of a role.
using HubRoleNames_t = std::pair<std::string, std::string>;
/// Role names -> hub object -> the entity names the object carries under that role.
using HubEntityNames_t = std::map<HubRoleNames_t, std::map<HubObjectKey_t, std::set<std::string>>>;

/// The objects of one quest hub as quest parts read them.
struct QuestHubObjects_t {
    struct SubObject_t {
        uint64_t key = 0;
        std::map<HubObjectKey_t, uint64_t> objects; // object -> type key
    };
    uint64_t firstKey = 0;
    uint64_t secondKey = 0;
    std::map<HubObjectKey_t, uint64_t> objects; // the hub's own objects -> type key
    std::vector<SubObject_t> subObjects;
    HubEntityNames_t npcNames;
    HubEntityNames_t modelNames;

    /// The hub's own objects counted by type key.
    std::map<uint64_t, uint64_t> CountByType() const;
};

/// What a hub must already hold: the sum of its entries' counts within [minimum, maximum].
struct HubContentRequirement_t {
    struct Count_t {
        uint64_t typeKey = 0;      // 0: every type
        uint64_t subObjectKey = 0; // for kind 1
        int32_t kind = 0;          // 0 the hub's own objects, 1 one sub-object's, 2 all sub-objects'
    };
    uint64_t maximum = ~uint64_t(0);
    uint64_t minimum = 0;
    std::vector<Count_t> entries;
};

/// One role hub objects are assigned to.
struct HubObjectRole_t {
    HubRoleNames_t names;
    uint64_t maximum = 0;
    uint64_t needed = 0;
    std::vector<uint64_t> typeKeys; // empty: every type key among the hub's own objects
    bool named = false;             // competes with the roles of other quests
};

/// What one hub object plays for the quests generated into its hub: per phase (a quest id; all
/// ones: every phase) the pair of texts it shows, and the generated ids that use it. A new
/// record holds the every-phase entry with two empty texts.
struct QuestHubPhaseTexts_t {
    static constexpr uint64_t kEveryPhase = ~uint64_t(0);
    QuestHubPhaseTexts_t() : roles{{kEveryPhase, HubRoleNames_t{}}} {}

    std::map<uint64_t, HubRoleNames_t> roles; // phase -> texts
    std::set<uint64_t> registeredIds;         // not empty: the object is fixed

    bool IsFixed() const { return !registeredIds.empty(); }
    /// Not fixed, and no texts or only the every-phase entry.
    bool IsFree() const;
    friend bool operator==(const QuestHubPhaseTexts_t&, const QuestHubPhaseTexts_t&) = default;
};
using HubObjectState_t = QuestHubPhaseTexts_t;

/// Binds `texts` to each phase of `phases` that has no entry yet, after removing the every-phase
/// entry (a set holding all ones thus puts the pair back under it). Takes the set over.
void AssignPhaseTexts(std::map<uint64_t, HubRoleNames_t>& map, const HubRoleNames_t& texts, std::set<uint64_t> phases);
using QuestHubState_t = std::map<HubObjectKey_t, HubObjectState_t>;

/// One possible quest hub of a quest or of a start placed in a quest terrain object.
struct PossibleQuestHubDesc_t {
    bool anyHub = false;
    std::string name;
    std::set<std::pair<uint64_t, uint64_t>> hubKeys; // 0 matches any value; empty: every hub
    std::vector<HubContentRequirement_t> requirements;
    std::vector<HubObjectRole_t> roles;

    /// Whether the hub's keys are accepted.
    bool MatchesHub(const QuestHubObjects_t& hub) const;
    /// Whether every requirement holds for the hub's objects.
    bool CheckRequirements(const QuestHubObjects_t& hub) const;
    /// Assigns the roles to the hub's objects (free ones first) and records them in `state`
    /// for `questId`. False when the roles cannot be filled, when a named role would move an
    /// object that is fixed or plays another quest's role, or when the search gives up; the
    /// roles recorded before the answer stay in `state` (the caller works on a copy).
    /// `hubCounts`: the hub's own objects by type key.
    bool ModifyHubState(const QuestHubObjects_t& hub, uint64_t questId, QuestHubState_t& state,
                        const std::map<uint64_t, uint64_t>& hubCounts) const;
};
using PossibleQuestHubs_t = std::vector<PossibleQuestHubDesc_t>;

/// The hub state part of a start placed in a quest terrain object: its first description
/// that fits the hub decides; true without change when none fits.
bool ModifyHubStateForStart(const PossibleQuestHubs_t& hubs, const QuestHubObjects_t& hub, uint64_t questId,
                            QuestHubState_t& state);
/// ModifyHubStateForStart on a copy of `state` that replaces it only when the answer is true.
bool ModifyHubStateIfPossible(const PossibleQuestHubs_t& hubs, const QuestHubObjects_t& hub, uint64_t questId,
                              QuestHubState_t& state);
