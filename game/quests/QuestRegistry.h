#pragma once
// The process-wide tables of the quest registry, shared by the registry's own sources (store,
// registration, start-up, generation, area lookups). Nothing outside game/quests includes it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/ThreadSafety.h"
#include "core/Vector.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestAreas.h"
#include "quests/GeneratedQuest.h"

namespace QuestRegistry {
/// Quest::AddQuest with `beforeFiling` called on the quest once it has its generated and object
/// ids, before it is filed (under the generated-quest lock; it must take no lock).
const GeneratedQuest* AddQuest(class AddQuestTransaction& transaction, GeneratedQuest&& quest,
                               const std::set<uint64_t>& objectKeys, std::map<uint64_t, uint64_t>& objectIds,
                               const std::function<void(GeneratedQuest&)>& beforeFiling);

/// Area index: sector, then space object index, then the cell's corner (x, z), each cell's
/// records in registration order.
template <class Record>
using AreaIndex_t = std::map<VECTOR3<int64_t>, std::map<uint64_t, std::map<VECTOR2<int64_t>, std::vector<Record>>>>;

/// The generated quests that follow (list it among their pre-quests) or link to one quest.
struct QuestLinks_t {
    std::vector<const GeneratedQuest*> followers;
    std::vector<const GeneratedQuest*> linkers;
};

/// Where the counted records of "quests.dat" end, as the last load or save left the file.
struct StoreEnd_t {
    uint64_t count = 0;
    uint64_t end = 0; // bytes, from the start of the file
    bool known = false;
};

struct Tables_t {
    /// Written by the start-up thread only, read without a lock afterwards.
    std::unordered_map<uint64_t, SharedPointer<Quest>> definitions;
    /// Theme name -> theme id, numbered in the order the quest file first names them.
    /// Start-up thread, like the definitions.
    std::unordered_map<std::string, uint64_t> themes;
    /// Per biome, the quests that may start there: (those with a start that names NPCs, those
    /// with a start whose NPC list is empty). Start-up thread; quest generation reads them.
    std::unordered_map<const BiomeIdentifier*, std::pair<std::vector<SharedPointer<Quest>>, std::vector<SharedPointer<Quest>>>>
        biomeQuests;

    SharedMutex linkLock;
    std::map<uint64_t, QuestLinks_t> links GUARDED_BY(linkLock);

    SharedMutex generatedLock;
    std::map<uint64_t, GeneratedQuest> generated GUARDED_BY(generatedLock);
    std::unordered_set<uint64_t> reservations GUARDED_BY(generatedLock);
    uint64_t openTransactions GUARDED_BY(generatedLock) = 0;
    AreaIndex_t<CoarseAreaRecord_t> coarse GUARDED_BY(generatedLock);
    AreaIndex_t<FineAreaRecord_t> fine GUARDED_BY(generatedLock);
    bool generatedLoaded GUARDED_BY(generatedLock) = false;

    MUTEX uniqueLock;
    SharedPointer<UniqueQuestMap_t> uniqueMap GUARDED_BY(uniqueLock);
    std::vector<std::function<void(UniqueQuestMap_t&)>> pendingUniqueChanges GUARDED_BY(uniqueLock);

    /// Taken for a whole save, before the generated-quest lock: one save writes at a time.
    MUTEX saveLock;
    StoreEnd_t storeEnd GUARDED_BY(saveLock);
};

Tables_t& Tables();

/// Empties every table, as at process start. Tests only: nothing may use quests meanwhile.
void ResetForTests();

/// Files `definition` under its id unless the id is taken (the first one stays). Start-up only.
bool FileDefinition(SharedPointer<Quest> definition);

/// Enters the entities of `quest` in the area indexes by the rule of registration (coarse for
/// flag 0x1, fine for flag 0x4 when its objective takes progress in its area), when
/// `definition` has a rumour type.
void IndexAreas(Tables_t& tables, const Quest& definition, const GeneratedQuest& quest) REQUIRES(tables.generatedLock);

/// The quest id of generated quest `generatedId` (generated-quest lock, shared); false when
/// there is no such generated quest.
bool QuestIdOf(uint64_t generatedId, uint64_t& questId);

/// Registers `quest` as a follower of its pre-quests and a linker of the quests it links to.
void RegisterLinks(Tables_t& tables, const GeneratedQuest& quest) REQUIRES(tables.linkLock);

/// The unique reservation and unique-map entry of a generated instance of `definition`.
void ReserveUnique(Tables_t& tables, uint64_t questId, uint64_t generatedId) REQUIRES(tables.generatedLock);

/// Wakes whoever waits for the unique reservations to change; called after each new one.
void SignalReservationChange();
/// Waits until a reservation is signalled after `signalsSeen` (ReservationSignals) or
/// `mostMs` milliseconds pass; returns the signal count.
uint64_t WaitForReservationSignal(uint64_t signalsSeen, uint32_t mostMs);
/// How many reservation changes were signalled so far.
uint64_t ReservationSignals();

} // namespace QuestRegistry
