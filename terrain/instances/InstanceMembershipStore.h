#pragma once
// Who holds which dungeon run until when: the membership records a portal reads and writes while
// it chooses the run a player enters, all inside one write transaction of the store.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Vector.h"

/// The place a dungeon run belongs to: the terrain's location key, the dungeon's origin cell and
/// its name.
struct DungeonPlace_t {
    SpaceLocationKey location{};
    VECTOR3<int64_t> origin{0, 0, 0};
    std::string name;
};

/// One membership record: the player holds run `instanceId` of `place` until `expiry` (seconds
/// since 1970-01-01 UTC); `flag` set means entering through this record needs level 50.
struct InstanceMembership_t {
    uint64_t instanceId = 0;
    uint64_t playerId = 0;
    DungeonPlace_t place;
    int64_t expiry = 0;
    uint8_t flag = 0;
};

/// The membership records in the store. Installed by the composition root; safe for concurrent
/// use (each transaction belongs to the thread that began it).
class InstanceMembershipStore {
public:
    /// One write transaction: what it inserts its own lookups see at once. Ends without writing
    /// anything unless committed. The caller takes no party or player lock while it is open.
    class Transaction_t {
    public:
        virtual ~Transaction_t() = default;
        /// The player's records of `place` with flag 0 that have not expired at `now`: (instance
        /// id, expiry), in the store's order.
        virtual std::vector<std::pair<uint64_t, int64_t>> GetActiveInstanceIDs(uint64_t playerId,
                                                                              const DungeonPlace_t& place,
                                                                              int64_t now) = 0;
        /// The player's records of `place` of any flag that have not expired at `now`: (flag,
        /// expiry, instance id), in the store's order.
        virtual std::vector<std::tuple<uint8_t, int64_t, uint64_t>> GetActiveInstances(uint64_t playerId,
                                                                                      const DungeonPlace_t& place,
                                                                                      int64_t now) = 0;
        /// Sets the expiry of the player's records of the run; nothing when there are none.
        virtual void SetInstanceExpiry(uint64_t instanceId, uint64_t playerId, int64_t expiry) = 0;
        /// Adds a record; false when the store could not take it.
        virtual bool Insert(const InstanceMembership_t& record) = 0;
        /// Writes everything; false when the commit failed (logged by the store).
        virtual bool Commit() = 0;
    };
    virtual ~InstanceMembershipStore() = default;
    /// A new write transaction; null when the store is not open.
    virtual std::unique_ptr<Transaction_t> BeginWrite() = 0;
};
