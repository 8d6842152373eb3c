/*
 * Brings the quest tables up at start-up: stored generated quests are read first, then the XML
 * definitions, and only then are the two matched. In between, three passes link the definitions.
 * Pass A writes the reverse links that pass B walks to form groups and their order, and pass C
 * moves starts into the follow-up tables of earlier quests. The passes share state through the
 * definitions themselves, so their order matters. A damaged store is copied and cut back without
 * stopping the start-up, while an unreadable quest file stops it.
 */
#include "game/quests/QuestStartup.h"

#include <cstdio>
#include <deque>

#include <pugixml.hpp>

#include "core/File.h"
#include "core/Log.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestStore.h"
#include "terrain/TerrainFiles.h"

using QuestRegistry::Tables;
using QuestRegistry::Tables_t;

namespace {

// A definition that exists and is not removed.
SharedPointer<Quest> LiveQuest(uint64_t id) {
    SharedPointer<Quest> quest = Quest::GetQuest(id);
    return quest && !quest->removed ? quest : SharedPointer<Quest>();
}

// Pass A: who follows, who is generated with whom, who refers to whom.
void ReverseReferences() {
    for (const auto& [id, definition] : Tables().definitions) {
        Quest* const q = definition.get();
        if (q->removed)
            continue;
        // A requirement that allows separate generation makes no follow-up here; pass C links such
        // quests through the follow-up table instead.
        for (const auto& [required, how] : q->requiredQuests)
            if (!how.allowSeparateGeneration)
                if (SharedPointer<Quest> p = Quest::GetQuest(required))
                    p->followUpQuests.push_back(q->id);
        // Makes the relation mutual, so that pass B finds the same group from whichever side it
        // starts.
        for (uint64_t with : q->generateWith)
            if (SharedPointer<Quest> x = Quest::GetQuest(with))
                x->generateWith.insert(q->id);
        auto addDependent = [q](uint64_t r) {
            if (SharedPointer<Quest> referred = Quest::GetQuest(r))
                referred->dependentQuests.insert(q->id);
        };
        q->ForEachStart([&](const QuestStart& start) {
            std::set<uint64_t> referred;
            start.GetReferencedQuests(referred);
            for (uint64_t r : referred) {
                // A start that refers to a required, separately generated quest makes no
                // dependent, because that quest need not be generated together with this one. A
                // reference to a quest that is not required at all still does, and objectives and
                // ends below count without this exception.
                const auto required = q->requiredQuests.find(r);
                if (required == q->requiredQuests.end() || !required->second.allowSeparateGeneration)
                    addDependent(r);
            }
        });
        for (const auto& objective : q->objectives) {
            std::set<uint64_t> referred;
            objective->GetReferencedQuests(referred);
            for (uint64_t r : referred)
                addDependent(r);
        }
        for (const auto& end : q->ends) {
            std::set<uint64_t> referred;
            end->GetReferencedQuests(referred);
            for (uint64_t r : referred)
                addDependent(r);
        }
    }
}

// Pass B for one group root `h`: the group by breadth-first search, then the requirement order.
void BuildQuestGroup(Quest& h) {
    DecisionBranchGraph<uint64_t> graph;
    // The root begins in the queue and the graph but not in its own questGroup; it joins when a
    // neighbour's link leads back to it. A quest without links therefore keeps an empty group.
    std::deque<Quest*> queue{&h};
    std::vector<SharedPointer<Quest>> members;
    AddVertex(graph, h.id);
    // Edges run from the earlier quest to the later one. If quest 5 requires 3 and is followed by
    // 9, visiting 5 adds 3 -> 5 and 5 -> 9. Exclusions and joint generation put quests in one
    // group but set no order.
    enum class EEdge { QuestToR, RToQuest, None };
    while (!queue.empty()) {
        Quest& q = *queue.front();
        queue.pop_front();
        auto visit = [&](uint64_t r, EEdge edge) {
            SharedPointer<Quest> member = LiveQuest(r);
            if (!member)
                return;
            // Only the first insertion queues a quest, which ends the search even when links form
            // a loop. The edge below is added for known members too, or links between quests
            // already found would be lost.
            if (h.questGroup.insert(r).second) {
                queue.push_back(member.get());
                members.push_back(member);
            }
            AddVertex(graph, r);
            if (edge == EEdge::QuestToR)
                AddEdge(graph, q.id, r);
            else if (edge == EEdge::RToQuest)
                AddEdge(graph, r, q.id);
        };
        // Copies: visiting adds to h's group, which may be one of these very sets' owner.
        for (uint64_t r : std::vector<uint64_t>(q.followUpQuests))
            visit(r, EEdge::QuestToR);
        std::vector<uint64_t> required;
        for (const auto& [r, how] : q.requiredQuests)
            required.push_back(r);
        for (uint64_t r : required)
            visit(r, EEdge::RToQuest);
        for (uint64_t r : std::vector<uint64_t>(q.dependentQuests.begin(), q.dependentQuests.end()))
            visit(r, EEdge::QuestToR);
        std::vector<uint64_t> excluded;
        for (const Quest::Exclusion_t& exclusion : q.exclusions)
            excluded.push_back(exclusion.questId);
        for (uint64_t r : excluded)
            visit(r, EEdge::None);
        for (uint64_t r : std::vector<uint64_t>(q.generateWith.begin(), q.generateWith.end()))
            visit(r, EEdge::None);
    }
    // A copy, because the root can be among the members and its own set would then be assigned to
    // itself. The filled set also marks each member as grouped, so BuildQuestGroups starts no
    // second group from it.
    const std::set<uint64_t> group = h.questGroup;
    for (const SharedPointer<Quest>& member : members)
        member->questGroup = group;
    // Distance requirements come after the search, when the group and all its link edges are
    // complete. They are the ones that yield: a requirement that contradicts the links is dropped,
    // and among requirements those added earlier win.
    for (const SharedPointer<Quest>& member : members) {
        Quest& r = *member;
        std::vector<const QuestDistanceRequirements_t*> lists;
        r.ForEachStart([&](const QuestStart& start) { lists.push_back(&start.distances); });
        for (const QuestObjective* objective : r.objectives)
            lists.push_back(&objective->distances);
        for (const auto& end : r.ends)
            lists.push_back(&end->distances);
        for (const QuestNpcPhasingChange_t& change : r.npcPhasingChanges)
            lists.push_back(&change.distances);
        for (const QuestDistanceRequirements_t* list : lists)
            AddRequirementEdges(r, graph, h, *list);
    }
}

// Pass B: every definition not removed belongs to one group.
void BuildQuestGroups() {
    for (const auto& [id, h] : Tables().definitions)
        if (!h->removed && h->questGroup.empty())
            BuildQuestGroup(*h);
}

// Pass C for one definition: starts that wait for an event of a separately generated earlier
// quest become entries of that quest's follow-up table; the quest is started by the communicator.
void TakeStartsFromEarlierQuests(Quest& q) {
    bool hasCommunicator = false, linked = false, moved = false;
    for (auto& [biome, starts] : q.startsByBiome) {
        // The loop header does not advance the iterator: each branch either steps on or takes the
        // iterator that erase returns.
        for (auto it = starts.begin(); it != starts.end();) {
            QuestStart& start = **it;
            const uint32_t type = start.GetType();
            if (type == QUESTSTART_COMMUNICATOR) {
                hasCommunicator = true;
                if (const auto* communicator = dynamic_cast<const QuestStartCommunicator*>(&start))
                    for (const QuestStartCommunicator::Entry_t& entry : communicator->entries)
                        if (SharedPointer<Quest> p = Quest::GetQuest(entry.questId)) {
                            // The start itself stays; the earlier quest only learns which of its
                            // events concerns this one. One entry that names an existing quest is
                            // enough to count the communicator as linked.
                            p->followUpTable[{entry.kind, entry.part}].push_back(q.id);
                            linked = true;
                        }
                ++it;
                continue;
            }
            const auto* fromPreQuest = dynamic_cast<const QuestStartFromPreQuest*>(&start);
            const bool preQuestKind = type >= QUESTSTART_FROM_PRE_QUEST_START && type <= QUESTSTART_FROM_PRE_QUEST_ENTITY;
            // Without a successful cast this is the end iterator, so the test below keeps the
            // start and fromPreQuest is never null after it.
            const auto required = fromPreQuest ? q.requiredQuests.find(fromPreQuest->preQuestId) : q.requiredQuests.end();
            if (!preQuestKind || required == q.requiredQuests.end() || !required->second.allowSeparateGeneration) {
                ++it;
                continue;
            }
            if (SharedPointer<Quest> p = Quest::GetQuest(fromPreQuest->preQuestId)) {
                const uint16_t n = fromPreQuest->number;
                // The key pairs an event kind with a part number and must agree with the kind and
                // part of communicator entries, which index the same table. A start waiting for
                // objective 2 is filed under {4, 2}; one waiting for the earlier quest's start
                // always uses part 0.
                const Quest::FollowUpKey_t key = type == QUESTSTART_FROM_PRE_QUEST_START       ? Quest::FollowUpKey_t{1, 0}
                                                 : type == QUESTSTART_FROM_PRE_QUEST_OBJECTIVE ? Quest::FollowUpKey_t{4, n}
                                                 : type == QUESTSTART_FROM_PRE_QUEST_END       ? Quest::FollowUpKey_t{2, n}
                                                                                               : Quest::FollowUpKey_t{8192, n};
                p->followUpTable[key].push_back(q.id);
            }
            // This destroys the start, so nothing may be read through start or fromPreQuest
            // afterwards.
            it = starts.erase(it);
            moved = true;
        }
    }
    // Added only after the loops, since the list under the null biome may be one of those just
    // walked and growing it would invalidate the iterator.
    if (moved && !hasCommunicator) {
        q.startsByBiome[nullptr].push_back(std::make_unique<QuestStartCommunicator>());
        q.unlinkedCommunicator = false;
    } else {
        q.unlinkedCommunicator = hasCommunicator && !linked;
    }
}

} // namespace

void AddRequirementEdges(const Quest& r, DecisionBranchGraph<uint64_t>& graph, const Quest& root,
                         const QuestDistanceRequirements_t& requirements) {
    for (const QuestDistanceRequirement_t& requirement : requirements) {
        // Skips types above Phasing, requirements on the quest itself and those that name no
        // quest; none of them can order two quests.
        if (uint32_t(requirement.type) > uint32_t(EQuestDistanceType::Phasing) || requirement.questId == r.id ||
            requirement.questId == Quest::kNoId)
            continue;
        if (!root.questGroup.contains(requirement.questId))
            continue;
        SharedPointer<Quest> d = Quest::GetQuest(requirement.questId);
        if (!d)
            continue;
        // The edge is tried on a copy so that a refused one leaves the graph untouched. With 3 ->
        // 5 present, a requirement of quest 3 on quest 5 would add 5 -> 3, close the loop and be
        // dropped.
        DecisionBranchGraph<uint64_t> trial = CopyGraph(graph);
        AddEdge(trial, d->id, r.id);
        if (!HasNoDecisionBranchCycle(trial))
            continue; // the other quest would wait for this one: the requirement is dropped
        AddEdge(graph, d->id, r.id);
        d->dependentQuests.insert(r.id);
    }
}

void ResolveQuestReferences() {
    // Pass B needs the reverse links of all definitions, and pass C must come last because it
    // erases starts whose references and distances the first two read.
    ReverseReferences();
    BuildQuestGroups();
    for (const auto& [id, q] : Tables().definitions)
        TakeStartsFromEarlierQuests(*q);
}

void CheckGeneratedQuests() {
    Tables_t& t = Tables();
    LOCK lock(t.generatedLock);
    // With no definition loaded at all every stored quest would look vanished, and the store's
    // start-up check would then erase the players' copies of them: keep them unchecked instead.
    if (t.definitions.empty()) {
        if (!t.generated.empty())
            Log(LOGFILE_STARTUP, LOG_WARNING, "No quest definitions are loaded: the ", t.generated.size(),
                " stored generated quests are kept unchecked.");
        t.generatedLoaded = true;
        return;
    }
    for (auto& [id, quest] : t.generated) {
        const SharedPointer<Quest> definition = Quest::GetQuest(quest.questId);
        // A removed definition that still requires generation keeps its stored quests usable.
        if (!definition || (definition->removed && !definition->RequiresGeneration())) {
            quest.questId = GeneratedQuest::kNoQuest; // unusable; the file keeps the record
            continue;
        }
        if (definition->unique)
            QuestRegistry::ReserveUnique(t, definition->id, quest.generatedId);
        QuestRegistry::IndexAreas(t, *definition, quest);
    }
    t.generatedLoaded = true;
}

namespace {

// A store that stopped the load at damage: a copy keeps it as it was, the file goes on from the
// whole records that were read, and the operator is told on the console as in the start-up log.
// The quests are loaded all the same: one damaged byte must not turn every quest off.
void KeepDamagedStore(const std::string& path, const std::string& failure) {
    // The copy comes first because cutting back discards the damaged tail. If it fails, the chain
    // below never reaches the cut and the file stays untouched. The cut relies on the store end
    // that the load has just recorded.
    const std::string copy = TerrainFiles::KeepDamagedCopy(path);
    uint64_t whole = 0;
    std::string text = path + " is damaged (" + failure + "): ";
    if (copy.empty())
        text += "no copy of it could be kept, so it is left as it is and stores no generated quest this run";
    else if (!CutBackToWholeRecords(path, whole))
        text += "it is kept as " + copy + ", but could not be cut back to its whole records, so it stores no "
                "generated quest this run";
    else
        text += LogText("it is kept as ", copy, ", the store goes on with the ", whole,
                        " whole record(s) before the damage");
    text += ", and the quests of data/quests.xml are loaded.";
    Log(LOGFILE_STARTUP, LOG_ERROR, text);
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

bool InitializeQuests(const std::string& storePath, const std::string& questFile, const QuestElementParser_t& parse) {
    File_t store;
    const platform::FileOpenOptions readAlone{.read = true, .lock = platform::FileLock::Exclusive};
    const uint32_t opened = store.Open(storePath, readAlone);
    bool storeWhole = true;
    if (opened == 0) {
        std::string failure;
        storeWhole = LoadGeneratedQuests(store, failure);
        // The handle holds the file exclusively, so it must be released before the damaged store
        // is copied and reopened for writing.
        store.Close();
        if (!storeWhole)
            KeepDamagedStore(storePath, failure);
    } else if (opened != platform::SystemError::FileNotFound && opened != platform::SystemError::PathNotFound) {
        // Only a missing file or folder means a new world. Any other error stops here, or an
        // existing world would run as if it had no stored quests.
        Log(LOGFILE_STARTUP, LOG_ERROR, "Could not open quests.dat (error ", opened, ").");
        return false;
    }
    store.Close();

    pugi::xml_document document;
    if (!document.load_file(questFile.c_str())) {
        Log(LOGFILE_STARTUP, LOG_ERROR,
            "Could not load quests. The file data/quests.xml may be missing, could not be accessed, or is invalid.");
        return false;
    }
    // The parser's result is ignored, so a rejected element does not keep the following ones from
    // loading.
    for (pugi::xml_node element : document.first_child().children())
        parse(element);
    // Runs once all elements are read, because a quest may name one that stands later in the file.
    ResolveQuestReferences();
    Quest::GenerateUniqueQuests();
    CheckGeneratedQuests();
    if (!storeWhole) {
        // Records behind the damage may be missing, not gone: nothing may be cleaned up for them.
        Tables_t& t = Tables();
        LOCK lock(t.generatedLock);
        // Must follow CheckGeneratedQuests, which sets the flag to true on both of its paths.
        t.generatedLoaded = false;
    }
    return true;
}

// The quest file is found relative to the working directory, the store through the world folder
// setting.
bool Quest::Initialize() {
    return InitializeQuests(QuestStorePath(), "data/quests.xml", [](const pugi::xml_node& element) {
        return Quest::ParseQuest(element);
    });
}
