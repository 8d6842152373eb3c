#pragma once
// The world's tables as the store's hosts reach them: the hosts are installed before the
// database phase opens the tables, which start-up then attaches (server/Wiring.cpp
// AttachWorldTables) and the shutdown detaches before they close.
#include <atomic>

namespace Database {

class WorldTables_t;

/// The tables a store host works on; none until attached. Safe to read from any thread; attach
/// and detach only while no thread calls the host (start-up, shutdown, a test's set-up).
class AttachedTables {
public:
    AttachedTables() = default;
    explicit AttachedTables(WorldTables_t& tables) : tables(&tables) {}

    /// Attaches the open `tables` (nullptr detaches); they must outlive the attachment.
    void AttachTables(WorldTables_t* open) { tables.store(open, std::memory_order_release); }

protected:
    /// The attached tables, or nullptr.
    WorldTables_t* Tables() const { return tables.load(std::memory_order_acquire); }

private:
    std::atomic<WorldTables_t*> tables{nullptr};
};

} // namespace Database
