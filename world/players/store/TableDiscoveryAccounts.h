#pragma once
// LAN discovery's DiscoveryAccounts (net/connections/DiscoveryAccounts.h) on the world's
// account table.
#include "net/connections/DiscoveryAccounts.h"
#include "database/tables/AttachedTables.h"

namespace Database {

/// DiscoveryAccounts on the attached tables (one read transaction a call); without them every
/// account reads as unknown. Safe for concurrent use.
class TableDiscoveryAccounts final : public DiscoveryAccounts, public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    void GetAccountInfo(std::string_view name, uint64_t& characterCount, uint64_t& flags) override;
};

} // namespace Database
