#pragma once
// What an atomic player action batch needs of a spaceship, apart from the batch itself, so that
// the spaceships implement it without seeing the players.
#include <cstdint>
#include <string>
#include <vector>

/// A spaceship as a batch changes it. Implemented by the spaceships.
class AtomicSpaceShip {
public:
    virtual ~AtomicSpaceShip() = default;
    virtual uint64_t GetId() const = 0;
    /// Owner kind (0 a player) and owner id.
    virtual uint8_t GetOwnerKind() const = 0;
    virtual uint64_t GetOwnerId() const = 0;
    /// The ship's item containers in their saved form, and back.
    virtual std::vector<uint8_t> SerializeItems() const = 0;
    virtual void DeserializeItems(const std::vector<uint8_t>& bytes) = 0;
    virtual std::string GetName() const = 0;
    virtual void SetName(const std::string& name) = 0;
};
