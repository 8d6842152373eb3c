#pragma once
// Players for the tests and benchmarks that need "a player" and look at it only through its
// handle, its peer or its character: made and set up here, where the class is complete, so that
// their sources need not include Player.h.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "net/PlayerNetworkData.h"
#include "world/players/PlayerHandle.h"

class NetworkPacket;
class Terrain;
struct InventoryItem_t;
struct ModelInteraction_t;

/// A fresh player on `connection` (none: what it is sent ends at the recipient), bound to
/// character `characterId` (all ones: none), not logged in.
SharedPointer<Player_t> MakeTestPlayer(uint64_t characterId = ~uint64_t(0),
                                       SharedPointer<PlayerNetworkData_t> connection = {});

/// Moves the player to `position` on its terrain.
void SetTestPosition(Player_t& player, VECTOR3<double> position);
/// Puts the player on `terrain` (empty: on none).
void SetTestTerrain(Player_t& player, const SharedPointer<Terrain>& terrain);
/// Makes the chunk of key `chunk` the one the player stands in.
void SetTestChunk(Player_t& player, VECTOR2<int64_t> chunk);

/// Vitals as a test gives them: the maxima and the current values.
struct TestVitals_t {
    uint32_t maxHealth = 0, maxMana = 0, maxFood = 0, maxBreath = 0;
    uint32_t health = 0, mana = 0, food = 0, breath = 0;
};

/// A player in this server's world as character `characterId`, at level 1 with `vitals`. Its
/// connection keeps what the player is sent until a test takes it; a benchmark passes none, so
/// that sending ends at the recipient.
SharedPointer<Player_t> PlayerInWorld(
    uint64_t characterId, const TestVitals_t& vitals,
    SharedPointer<PlayerNetworkData_t> connection = SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));

/// A living player (health 100) in the world as character `id`, at `at` on `terrain`, on a
/// connection that keeps what it is sent.
SharedPointer<Player_t> LivingPlayerAt(uint64_t id, const SharedPointer<Terrain>& terrain, VECTOR3<double> at);

/// Puts `player` in the world on `terrain`, standing in the chunk of key `chunk`.
void StandPlayerIn(Player_t& player, const SharedPointer<Terrain>& terrain, VECTOR2<int64_t> chunk);

/// Adds `phases` to the player's phase set. Takes the player's lock.
void AddPhases(Player_t& player, const PhaseSet_t& phases);
/// Makes `phases` the player's phase set. Takes the player's lock.
void SetPhases(Player_t& player, const PhaseSet_t& phases);

/// Records that the player interacted with the model of `interaction`. The caller holds the
/// player's lock.
void AddTestModelInteraction(Player_t& player, const ModelInteraction_t& interaction);

/// Keeps `terrain` in the player's terrain cache for `location`. The caller holds the player's
/// lock.
void CacheTestTerrain(Player_t& player, const SpaceLocationKey& location, const SharedPointer<Terrain>& terrain);
/// The player's chunk requests in work. The caller holds the player's lock.
uint32_t TestChunkRequestsInWork(const Player_t& player);

/// Makes object `id` the one the player interacts with, as interaction `kind`. The caller holds
/// the player's lock.
void SetTestInteractionObject(Player_t& player, uint64_t id, uint32_t kind);
/// Makes `vehicleId` the vehicle the player sits in. The caller holds the player's lock.
void SetTestVehicle(Player_t& player, uint64_t vehicleId);

/// The client's settings block the player's character keeps. Takes the player's lock.
std::vector<uint8_t> TestClientSettings(Player_t& player);

/// Gives `player` its name, its species and the account rank. Takes the player's lock.
void NameTestPlayer(Player_t& player, const std::string& name, uint64_t speciesId, int32_t rank);
/// The name of the player's character. Takes the player's lock.
std::string TestPlayerName(Player_t& player);
/// Sets the player's own level. Takes the player's lock.
void SetTestLevel(Player_t& player, uint8_t level);

/// Unregisters and empties the parties and invitations of `players`, clears their social
/// records and takes what they were sent.
void ReleaseSocial(const std::vector<SharedPointer<Player_t>>& players);

namespace InventoryTest {

/// Every packet each send queue of the player's connection holds, taken off the queues.
std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> TakeSent(Player_t& player);

/// True when no send queue of the player's connection holds a packet (every queue is emptied).
bool NothingSent(Player_t& player);

/// Sets the player's level and its bags up (their slot counts, no stored stacks). Takes the
/// player's lock.
void SetUpInventory(Player_t& player, uint8_t level);

/// The stack at (bag, slot) of the player's inventory, which must exist.
InventoryItem_t& Slot(Player_t& player, uint8_t bag, uint16_t slot);

/// Every slot of every bag of the player taken by one `itemId`: nothing more fits. The caller
/// holds the player's lock.
void FillBags(Player_t& player, uint64_t itemId);

} // namespace InventoryTest
