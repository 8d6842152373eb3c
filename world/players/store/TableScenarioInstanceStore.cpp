/*
 * Decides which run of a scenario a character enters, and later erases or expires the character's
 * records of it. ChooseRun looks up the runs of the character and its group, picks one or takes a
 * new id, and writes the character's row, all in one write transaction. The result is handed out
 * only after the commit succeeded.
 */
#include "world/players/store/TableScenarioInstanceStore.h"

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Instances.h"
#include "database/tables/WorldTables.h"

namespace Database {

namespace {

// Members of a rank above this never lend their run (the walk's first bound).
constexpr uint8_t kLendingRankBound = 2;

InstancePlace_t PlaceOf(const ScenarioPlace_t& place) {
    return {place.location.x, place.location.y, place.origin, place.name};
}

// The character's unexpired run of the place with the smallest id, as of `now`.
std::optional<ActiveInstanceId_t> SmallestRun(WorldTables_t& tables, DatabaseTransaction& transaction,
                                              uint64_t characterId, const InstancePlace_t& place, int64_t now) {
    // The lookups compare against this request's own second, so that every member is judged alike.
    thread_local int64_t t_now = 0;
    // The lambda below captures nothing, as it has to convert to a plain function; it can still
    // read `t_now` because that has thread storage. The value is set anew on each call, so no
    // earlier request's second is used.
    t_now = now;
    std::optional<ActiveInstanceId_t> smallest;
    // Taking the smallest id makes the pick independent of the order in which rows come back: runs
    // 12, 7 and 9 give 7.
    for (const ActiveInstanceId_t& run :
         GetActiveInstanceIDs(tables, transaction, characterId, place, [] { return t_now; }))
        if (!smallest || run.first < smallest->first)
            smallest = run;
    return smallest;
}

} // namespace

std::optional<ScenarioInstanceStore::Choice_t>
TableScenarioInstanceStore::ChooseRun(uint64_t characterId, std::span<const Member_t> members,
                                      const ScenarioPlace_t& scenario, int64_t now, FunctionRef<uint64_t()> newId) {
    WorldTables_t* open = Tables();
    if (open == nullptr || !open->instances)
        return std::nullopt;
    const InstancePlace_t place = PlaceOf(scenario);
    DatabaseWriteTransaction transaction;
    // Looked up even when a group decides, because it also tells below whether the character
    // already has a row for the chosen run.
    const std::optional<ActiveInstanceId_t> own = SmallestRun(*open, transaction, characterId, place, now);
    std::optional<ActiveInstanceId_t> chosen = own;
    if (!members.empty()) {
        // In a group the character's own run counts only through its entry in `members`, under the
        // same rank rule as the others. If no member lends a run, a new one is made.
        chosen.reset();
        uint8_t bound = kLendingRankBound;
        for (const Member_t& member : members) {
            // The bound drops to the rank of each lender found, so the lowest rank with a run
            // wins, and among equals the last one listed. With ranks 2, 1, 2, 1, all having runs,
            // the first two are taken in turn, the third is skipped (2 > 1) and the fourth is the
            // final choice.
            if (member.rank > bound)
                continue;
            const std::optional<ActiveInstanceId_t> run =
                member.characterId == characterId ? own
                                                  : SmallestRun(*open, transaction, member.characterId, place, now);
            if (run) {
                chosen = run;
                bound = member.rank;
            }
        }
    }
    Choice_t choice;
    if (!chosen) {
        // `newId` is called only here, so joining an existing run uses up no id.
        choice = {newId(), now + kNewRunSeconds, true};
    } else {
        // A borrowed run keeps the lender's expiry instead of starting a fresh period. `inserted`
        // is false only when the chosen run is the character's own from the lookup above, whose
        // row is then updated.
        choice = {chosen->first, chosen->second, !(own && own->first == chosen->first)};
    }
    if (choice.inserted)
        open->instances->Insert(transaction, {choice.instanceId, characterId, place.sector, place.objectIndex,
                                              place.entrance, place.name, choice.expiry, uint8_t{0}});
    else
        SetInstanceExpiry(*open, transaction, choice.instanceId, characterId, choice.expiry);
    if (!transaction.Commit())
        return std::nullopt;
    return choice;
}

void TableScenarioInstanceStore::EraseRecords(uint64_t instanceId, uint64_t characterId) {
    WorldTables_t* open = Tables();
    if (open == nullptr || !open->instances)
        return;
    DatabaseWriteTransaction transaction;
    open->instances->EraseRows<Columns::Instances::InstanceId, Columns::Instances::CharacterId>(transaction, instanceId,
                                                                                             characterId);
    transaction.Commit();
}

// Expires the character's active runs of the place and returns their ids. Unlike ChooseRun it
// passes no clock, so the lookup uses its default one.
std::vector<uint64_t> TableScenarioInstanceStore::ExpireRecords(uint64_t characterId, const ScenarioPlace_t& scenario) {
    std::vector<uint64_t> expired;
    WorldTables_t* open = Tables();
    if (open == nullptr)
        return expired;
    const InstancePlace_t place = PlaceOf(scenario);
    DatabaseWriteTransaction transaction;
    for (const ActiveInstance_t& run : GetActiveInstances(*open, transaction, characterId, place)) {
        // Element 2 of the tuple is the instance id; the runs are expired in the same transaction
        // that listed them.
        ExpireInstance(*open, transaction, std::get<2>(run), characterId);
        expired.push_back(std::get<2>(run));
    }
    transaction.Commit();
    return expired;
}

} // namespace Database
