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
    /// in ship `shipId`. Others are left out without a word. When the rows cannot be written
    /// none is, and an error is logged; the character is created without them.
    virtual void CreateStartVehicles(DatabaseWriteTransaction& transaction,
                                     const std::unordered_map<std::string, uint64_t>& startVehicles,
                                     const SpaceShipType& shipType, uint64_t characterId, uint64_t shipId) = 0;
};

/// The start vehicles as rows of the vehicle table (VehicleStoreHost). The owned types are read
/// from the owner's rows inside the caller's transaction, which may hold the database lock
/// already: no vehicle lock is taken. Keeps no state.
class StartVehicles final : public StartVehiclesHost {
public:
    void CreateStartVehicles(DatabaseWriteTransaction& transaction,
                             const std::unordered_map<std::string, uint64_t>& startVehicles,
                             const SpaceShipType& shipType, uint64_t characterId, uint64_t shipId) override;
};
