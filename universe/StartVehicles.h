#pragma once
// The vehicles a new character finds parked in its starter ship.
#include <cstdint>
#include <string>
#include <unordered_map>

class DatabaseWriteTransaction;
class SpaceShipType;

/// What character creation asks of the vehicles. The composition root installs it before any
/// creation runs; safe for concurrent use.
class StartVehiclesHost {
public:
    virtual ~StartVehiclesHost() = default;
    /// Writes, inside the creation's `transaction`, one vehicle row for each of `startVehicles`
    /// (ship element name -> vehicle type id) whose type exists, which character `characterId`
    /// does not own yet, and whose element of `shipType` is an opening; the vehicle stands there
    /// in ship `shipId`. Others are left out without a word.
    virtual void CreateStartVehicles(DatabaseWriteTransaction& transaction,
                                     const std::unordered_map<std::string, uint64_t>& startVehicles,
                                     const SpaceShipType& shipType, uint64_t characterId, uint64_t shipId) = 0;
};

// Stand-in (subsystem 17): the vehicle rows are not built; a new character gets no start vehicle until the vehicles write their own rows.
class NoStartVehicles final : public StartVehiclesHost {
public:
    void CreateStartVehicles(DatabaseWriteTransaction&, const std::unordered_map<std::string, uint64_t>&,
                             const SpaceShipType&, uint64_t, uint64_t) override {}
};
