#pragma once
// Enumerations of game objects that the world's tables store. They live here, below every
// subsystem, so that the table store and the party, item, spaceship and vehicle code share one
// type each; the owning classes name them under their own scope (Party::ERank is EPartyRank).
// In memory a value holds 32 bits; a table column stores its low byte (the Stored... types).
#include <cstdint>

#include "core/NetworkBuffer.h"

/// A character's rank in its party.
enum class EPartyRank : uint32_t { Leader = 0, Assistant = 1, Member = 2 };

/// How a party shares loot: offered to the group, or every drop personal (a new party's choice).
enum class ELootMethod : uint32_t { Group = 0, Personal = 1 };

/// Quality of an item; a party's loot threshold is one of these.
enum class EItemQuality : uint32_t { Trash = 0, Default = 1, Common = 2, Rare = 3, Epic = 4, Legendary = 5, Quest = 6 };

/// Who owns a spaceship; ships of non-player characters are never stored.
enum class ESpaceShipOwnerType : uint32_t { Player = 0, Npc = 1, Group = 2 };

/// Where a stored spaceship is: at a space object, on a course, or in free space.
enum class ESpaceShipState : uint32_t { AtSpaceObject = 0, OnCourse = 1, FreeSpace = 2 };

/// Where a vehicle is: near a space object, on a terrain, or in free space.
enum class EVehicleState : uint32_t { NearSpaceObject = 0, OnTerrain = 1, FreeSpace = 2 };

/// The column types of these enumerations: one byte each in a stored row.
using StoredPartyRank = Network::EnumWrapper<uint8_t, EPartyRank>;
using StoredLootMethod = Network::EnumWrapper<uint8_t, ELootMethod>;
using StoredItemQuality = Network::EnumWrapper<uint8_t, EItemQuality>;
using StoredSpaceShipOwnerType = Network::EnumWrapper<uint8_t, ESpaceShipOwnerType>;
using StoredSpaceShipState = Network::EnumWrapper<uint8_t, ESpaceShipState>;
using StoredVehicleState = Network::EnumWrapper<uint8_t, EVehicleState>;
