/*
 * Builds and reads the shared quest tables: definitions filed once, generated instances, link and
 * area indexes, and a map from unique quest id to generated id. A new instance goes through a
 * transaction that reserves unique quests, then through filing, which numbers it, indexes its
 * areas and enters a unique quest in the map. Readers of that map hold shared snapshots, so
 * changes either wait in a queue or go into a fresh copy. The generated-quest lock is taken before
 * the unique lock, and the signal lock is innermost.
 */
#include "game/quests/QuestRegistry.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "game/quests/QuestParts.h"

// 64-bit FNV-1a over the id's eight bytes in memory order: each byte is xored in before the
// multiplication, so ids that differ only in their low bits still spread out.
size_t QuestIdHash::operator()(uint64_t id) const noexcept {
    uint64_t hash = 14695981039346656037ull;
    unsigned char bytes[8];
    std::memcpy(bytes, &id, sizeof bytes);
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return size_t(hash);
}

namespace QuestRegistry {

Tables_t& Tables() {
    // Allocated once and never freed, so no static destructor can pull the tables from under a
    // thread still running at exit. The map pointer is set here because the snapshot code
    // dereferences it without a null check.
    static Tables_t* tables = [] {
        auto* t = new Tables_t;
        LOCK lock(t->uniqueLock);
        t->uniqueMap = SharedPointer<UniqueQuestMap_t>(new UniqueQuestMap_t);
        return t;
    }();
    return *tables;
}

void ResetForTests() {
    Tables_t& t = Tables();
    t.definitions.clear();
    t.themes.clear();
    t.biomeQuests.clear();
    {
        LOCK save(t.saveLock);
        t.storeEnd = {};
    }
    MULTILOCK both(t.linkLock, t.generatedLock);
    t.links.clear();
    t.generated.clear();
    t.reservations.clear();
    t.openTransactions = 0;
    t.coarse.clear();
    t.fine.clear();
    t.generatedLoaded = false;
    LOCK unique(t.uniqueLock);
    // A new map instead of clearing the old one: a snapshot someone still holds keeps its
    // contents.
    t.uniqueMap = SharedPointer<UniqueQuestMap_t>(new UniqueQuestMap_t);
    t.pendingUniqueChanges.clear();
}

bool FileDefinition(SharedPointer<Quest> definition) {
    const uint64_t id = definition->id;
    return Tables().definitions.try_emplace(id, std::move(definition)).second;
}

void IndexAreas(Tables_t& tables, const Quest& definition, const GeneratedQuest& quest) {
    if (definition.rumorTypes.empty())
        return;
    // Flag 0x1 wins: an entity with both 0x1 and 0x4 goes into the coarse index only. The fine
    // index also needs a valid objective index, checked before the list is read.
    for (const GeneratedQuest::QuestObjective_t& e : quest.entities) {
        if (e.flags & 0x1) {
            const VECTOR2<int64_t> cell = AreaCellOfEntity(e.position, e.size, kCoarseAreaCell);
            tables.coarse[e.sector][e.spaceObject][cell].push_back(
                {quest.generatedId, e.size.x, e.size.z, e.position.x, e.position.z});
        } else if ((e.flags & 0x4) && e.objective < definition.objectives.size() &&
                   (definition.objectives[size_t(e.objective)]->flags & QuestObjective::kProgressWhileInArea)) {
            const VECTOR2<int64_t> cell = AreaCellOfEntity(e.position, e.size, kFineAreaCell);
            tables.fine[e.sector][e.spaceObject][cell].push_back(
                {uint16_t(e.objective), quest.generatedId, e.size, e.position});
        }
    }
}

bool QuestIdOf(uint64_t generatedId, uint64_t& questId) {
    Tables_t& t = Tables();
    SHAREDLOCK lock(t.generatedLock);
    const auto found = t.generated.find(generatedId);
    if (found == t.generated.end())
        return false;
    questId = found->second.questId;
    return true;
}

// Stores the address of `quest`, so pass the filed copy in the generated table, not a temporary.
// AddQuest does not call this; links are registered separately, under the link lock.
void RegisterLinks(Tables_t& tables, const GeneratedQuest& quest) {
    for (uint64_t preQuest : quest.preQuests)
        tables.links[preQuest].followers.push_back(&quest);
    for (const GeneratedQuestLink& link : quest.links)
        tables.links[link.generatedId].linkers.push_back(&quest);
}

void ReserveUnique(Tables_t& tables, uint64_t questId, uint64_t generatedId) {
    tables.reservations.insert(questId);
    {
        LOCK unique(tables.uniqueLock);
        Quest::UpdateUniqueQuestMap(Quest::InsertUnique(questId, generatedId), false);
    }
    SignalReservationChange();
}

namespace {
// The reservation signal: a leaf lock, taken alone or innermost.
std::mutex g_signalLock;
std::condition_variable g_signalled;
uint64_t g_signals = 0; // guarded by g_signalLock
} // namespace

// The count rises under the lock before the wake-up, so a thread about to wait either sees the new
// count or is already waiting and gets notified.
void SignalReservationChange() {
    {
        std::lock_guard<std::mutex> held(g_signalLock);
        ++g_signals;
    }
    g_signalled.notify_all();
}

uint64_t WaitForReservationSignal(uint64_t signalsSeen, uint32_t mostMs) {
    std::unique_lock<std::mutex> held(g_signalLock);
    // The condition compares counts, so a signal sent between reading the count and calling this
    // returns at once, and a spurious wake-up goes on waiting. After a timeout the returned count
    // equals `signalsSeen`.
    g_signalled.wait_for(held, std::chrono::milliseconds(mostMs), [signalsSeen] { return g_signals != signalsSeen; });
    return g_signals;
}

uint64_t ReservationSignals() {
    std::lock_guard<std::mutex> held(g_signalLock);
    return g_signals;
}

} // namespace QuestRegistry

using QuestRegistry::Tables;
using QuestRegistry::Tables_t;

// --- the definition ------------------------------------------------------------------------------

Quest::Quest() = default;
Quest::~Quest() = default;

bool Quest::RequiresGeneration() const {
    for (const auto& [biome, starts] : startsByBiome)
        for (const auto& start : starts)
            if (start->RequiresGeneration())
                return true;
    for (const auto& objective : parseOrder)
        if (objective->RequiresGeneration())
            return true;
    for (const auto& end : ends)
        if (end->RequiresGeneration())
            return true;
    return false;
}

// A unique quest stops being available at its reservation, which can precede the filing of its
// instance. Quests that are not unique skip the lock.
bool Quest::IsUniqueQuestAvailable() const {
    if (!unique)
        return true;
    Tables_t& t = Tables();
    SHAREDLOCK lock(t.generatedLock);
    return !t.reservations.contains(id);
}

void Quest::ForEachStart(const std::function<void(const QuestStart&)>& f) const {
    for (const auto& [biome, starts] : startsByBiome)
        for (const auto& start : starts)
            f(*start);
}

// --- lookups ---------------------------------------------------------------------------------------

SharedPointer<Quest> Quest::GetQuest(uint64_t questId) {
    const auto& definitions = Tables().definitions;
    const auto found = definitions.find(questId);
    return found == definitions.end() ? SharedPointer<Quest>() : found->second;
}

// The pointer outlives the lock because map nodes never move and entries are erased only by
// ResetForTests.
const GeneratedQuest* Quest::GetGeneratedQuest(uint64_t generatedId) {
    Tables_t& t = Tables();
    SHAREDLOCK lock(t.generatedLock);
    const auto found = t.generated.find(generatedId);
    return found == t.generated.end() ? nullptr : &found->second;
}

bool Quest::AreGeneratedQuestsLoaded() {
    Tables_t& t = Tables();
    SHAREDLOCK lock(t.generatedLock);
    return t.generatedLoaded;
}

// Matches the numbering in AddQuest: with 5 quests filed the next base is 5 * 1024 = 5120. It
// holds only until another quest is filed.
uint64_t Quest::GetNextObjectIdBase() {
    Tables_t& t = Tables();
    SHAREDLOCK lock(t.generatedLock);
    return uint64_t(t.generated.size()) << 10;
}

// --- the unique-quest map ------------------------------------------------------------------------

std::function<void(UniqueQuestMap_t&)> Quest::InsertUnique(uint64_t questId, uint64_t generatedId) {
    // try_emplace keeps the first generated id entered for a quest; a later insert for the same
    // quest changes nothing.
    return [questId, generatedId](UniqueQuestMap_t& map) { map.try_emplace(questId, generatedId); };
}

// Copy on write. A count of 1 means no snapshot is out, so the map is edited in place, queued
// changes first to keep their order. If a snapshot is out, `applyPending` clones the map when
// there is something to apply; without it the change is queued, sparing a copy per registration.
// The caller holds the unique lock.
void Quest::UpdateUniqueQuestMap(std::function<void(UniqueQuestMap_t&)> change, bool applyPending) {
    Tables_t& t = Tables();
    t.uniqueLock.AssertHeld();
    if (applyPending && t.uniqueMap.GetStrongCount() >= 2 && (!t.pendingUniqueChanges.empty() || change))
        t.uniqueMap = SharedPointer<UniqueQuestMap_t>(new UniqueQuestMap_t(*t.uniqueMap));
    if (t.uniqueMap.GetStrongCount() == 1) {
        for (const auto& pending : t.pendingUniqueChanges)
            pending(*t.uniqueMap);
        t.pendingUniqueChanges.clear();
        if (change)
            change(*t.uniqueMap);
    } else if (change) {
        t.pendingUniqueChanges.push_back(std::move(change));
    }
}

SharedPointer<const UniqueQuestMap_t> Quest::GetGeneratedQuests() {
    Tables_t& t = Tables();
    LOCK lock(t.uniqueLock);
    // Applies queued changes before handing out the map, so the snapshot includes each
    // registration made so far. With nothing queued, callers share one map without a copy.
    UpdateUniqueQuestMap({}, true);
    return SharedPointer<const UniqueQuestMap_t>(t.uniqueMap);
}

// Returns generated ids, in the order of the table below rather than of the bits. For example,
// events 0x5 with part 2 looks up {1, 0}, then {4, 2}. Follow-ups without an entry in the unique
// map are skipped, and an unknown quest gives an empty list.
std::vector<uint64_t> Quest::GetUniqueFollowUpQuests(uint64_t generatedId, uint32_t events, uint16_t part) {
    std::vector<uint64_t> result;
    uint64_t questId = 0;
    if (!QuestRegistry::QuestIdOf(generatedId, questId))
        return result;
    const SharedPointer<Quest> definition = GetQuest(questId);
    if (!definition)
        return result;
    const std::pair<uint32_t, FollowUpKey_t> order[] = {
        {0x1, {1, 0}}, {0x4, {4, part}}, {0x2, {2, part}}, {0x2000, {8192, part}}};
    for (const auto& [bit, key] : order) {
        if (!(events & bit))
            continue;
        const auto entry = definition->followUpTable.find(key);
        if (entry == definition->followUpTable.end())
            continue;
        const SharedPointer<const UniqueQuestMap_t> snapshot = GetGeneratedQuests();
        for (uint64_t followUp : entry->second)
            if (const auto found = snapshot->find(followUp); found != snapshot->end())
                result.push_back(found->second);
    }
    return result;
}

// --- registration --------------------------------------------------------------------------------

AddQuestTransaction::AddQuestTransaction(const std::vector<SharedPointer<Quest>>& quests) {
    Tables_t& t = Tables();
    LOCK lock(t.generatedLock);
    // Counted even on a conflict, since the destructor always counts down.
    ++t.openTransactions;
    // Checks the whole list before reserving anything, so a conflict leaves no partial
    // reservation. A null quest counts as a conflict too.
    for (const SharedPointer<Quest>& quest : quests)
        if (!quest || (quest->unique && t.reservations.contains(quest->id)))
            conflict = true;
    if (conflict)
        return;
    bool reserved = false;
    for (const SharedPointer<Quest>& quest : quests)
        if (quest->unique)
            reserved = t.reservations.insert(quest->id).second || reserved;
    if (reserved)
        QuestRegistry::SignalReservationChange();
}

// Closes the count only; the reservations made by the constructor stay in place.
AddQuestTransaction::~AddQuestTransaction() {
    Tables_t& t = Tables();
    LOCK lock(t.generatedLock);
    --t.openTransactions;
}

const GeneratedQuest* Quest::AddQuest(AddQuestTransaction& transaction, GeneratedQuest&& quest,
                                      const std::set<uint64_t>& objectKeys, std::map<uint64_t, uint64_t>& objectIds) {
    return QuestRegistry::AddQuest(transaction, std::move(quest), objectKeys, objectIds, {});
}

const GeneratedQuest* QuestRegistry::AddQuest(AddQuestTransaction& transaction, GeneratedQuest&& quest,
                                              const std::set<uint64_t>& objectKeys, std::map<uint64_t, uint64_t>& objectIds,
                                              const std::function<void(GeneratedQuest&)>& beforeFiling) {
    if (transaction.conflict)
        return nullptr;
    Tables_t& t = Tables();
    LOCK lock(t.generatedLock);
    // Ids run from 0 without gaps, so the table's size is the next free id. This relies on entries
    // never being erased singly.
    const uint64_t g = t.generated.size();
    quest.generatedId = g;
    quest.objectIds.clear();
    uint64_t k = 0;
    for (uint64_t key : objectKeys) {
        // Quest 3 numbers its objects from 3072, so its second key gets 3073. A key already in
        // `objectIds` keeps its earlier id, yet `k` still advances, so the position in the set
        // alone decides each new id.
        const auto [entry, fresh] = objectIds.try_emplace(key, (g << 10) + k);
        quest.objectIds.push_back(entry->second);
        ++k;
    }
    if (beforeFiling)
        beforeFiling(quest);
    const SharedPointer<Quest> definition = Quest::GetQuest(quest.questId);
    const GeneratedQuest& filed = t.generated.emplace(g, std::move(quest)).first->second;
    // Indexed after filing: the records are built from the filed copy, which never moves.
    if (definition)
        QuestRegistry::IndexAreas(t, *definition, filed);
    if (definition && definition->unique) {
        LOCK unique(t.uniqueLock);
        // Only queues the entry if a snapshot is out; the next GetGeneratedQuests brings it in.
        Quest::UpdateUniqueQuestMap(Quest::InsertUnique(definition->id, g), false);
    }
    transaction.added.emplace(g, &filed);
    return &filed;
}
