#pragma once
// What a LAN discovery answer tells of an account comes from the account store, above the
// network layer: server/Wiring.cpp installs it (core/Host.h).
#include <cstdint>
#include <string_view>

/// The account facts a discovery answer carries. Safe to call from the discovery thread.
class DiscoveryAccounts {
public:
    virtual ~DiscoveryAccounts() = default;
    /// The character count and flags of account `name` (rank 4 for an administrator); both 0 for
    /// an unknown account or while no tables are open.
    virtual void GetAccountInfo(std::string_view name, uint64_t& characterCount, uint64_t& flags) = 0;
};
