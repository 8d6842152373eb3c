#pragma once
// The packets the player code builds for the game client: currency, the player's movement and
// universe position, quest progress, learned recipes, weapon ability choices, talent points,
// the description of a character and ability cooldowns. Each builder makes the packet with its
// header ids and fields; multi packets get room for `capacity` elements, which the caller adds
// through the packet's element fields and AddElement.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/QuestPackets.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

class Terrain;

/// The header ids of a packet addressed to `player`: the next packet id of its connection and
/// its home id as recipient id (all ones for a direct connection, which leaves it out). All
/// ones for both without a player or connection.
PacketIds_t GetPlayerAddressedIds(Player_t* player);

/// Type 75: a currency's new amount; addressed to `player` (may be empty).
SharedPointer<NetworkPacketCurrency> CreateCurrencyPacket(const SharedPointer<Player_t>& player, uint64_t amount,
                                                          const std::string& currencyName);

/// Type 82: a universe position relative to `location`; advances the player's movement
/// sequence, or `*sequence` when given (a piloted ship's own, under the ship's lock).
/// `describesPlayer` false: the packet describes the vehicle the player rides. Under the
/// player's lock.
SharedPointer<NetworkPacketPlayerUniversePositionSend> CreatePlayerUniversePositionPacket(
    const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
    const UniversePositionHighPrecision_t& position, const VECTOR3<float>& vector, bool describesPlayer,
    const VECTOR3<double>& localPosition, uint32_t* sequence = nullptr) REQUIRES(PlayerMutex(*player));

/// Type 80: the player's location, position and rotation with the caller's values; advances
/// the player's movement sequence. Under the player's lock.
SharedPointer<NetworkPacketPlayerMovement> CreatePlayerMovementPacket(const SharedPointer<Player_t>& player,
                                                                      float valueA, float valueB, uint8_t flags,
                                                                      const VECTOR3<float>& secondVector,
                                                                      uint64_t reference, uint32_t capacity)
    REQUIRES(PlayerMutex(*player));

/// Type 80 of the character login, answering `requestId`: the place the player was given on
/// `terrain` (the terrain's location, the player's position and velocity) and its terrain
/// instance; no values, flags or elements, and sequence 0 (the movement sequence does not
/// advance). Addressed to the player's home server. Under the player's lock.
SharedPointer<NetworkPacketPlayerMovement> CreateFirstMovementPacket(const SharedPointer<Player_t>& player,
                                                                     const Terrain& terrain, int32_t requestId)
    REQUIRES(PlayerMutex(*player));

/// Type 51: the progress bytes of one accepted quest.
SharedPointer<NetworkPacketQuestProgress> CreateQuestProgressPacket(const SharedPointer<Player_t>& player,
                                                                    uint64_t questId, uint64_t sourceId,
                                                                    uint64_t status, const std::vector<uint8_t>& progress);

/// Type 62: recipes learned by `learnerId`, one element per recipe id.
SharedPointer<NetworkPacketRecipeLearned> CreateRecipeLearnedPacket(const SharedPointer<Player_t>& player,
                                                                    uint64_t learnerId, uint32_t capacity);

/// Type 69: weapon ability choices {slot, ability id, flag}.
SharedPointer<NetworkPacketWeaponAbilities> CreateWeaponAbilitiesPacket(const SharedPointer<Player_t>& player,
                                                                        uint32_t capacity);

/// Type 83: the talents of one weapon type of a character, one element {talent id, points} each.
SharedPointer<NetworkPacketTalentPoints> CreateTalentPointsPacket(const SharedPointer<Player_t>& player,
                                                                  uint64_t weaponTypeId, uint64_t characterId,
                                                                  uint32_t capacity);

/// Type 83 of `player`'s character with one element per entry of `ranks` (talent id, rank; in
/// ascending talent id) of the weapon type at `weaponTypeIndex`.
SharedPointer<NetworkPacketTalentPoints> CreateTalentRanksPacket(const SharedPointer<Player_t>& player,
                                                                 uint64_t weaponTypeIndex,
                                                                 const std::map<uint64_t, uint8_t>& ranks);

/// Type 86: cooldowns {object id, remaining ms, duration ms, kind}.
SharedPointer<NetworkPacketAbilityCooldown> CreateAbilityCooldownPacket(const SharedPointer<Player_t>& player,
                                                                        uint32_t capacity);

/// Type 30: the description of the player's character as clients see it; addressed to the
/// player. Under the player's lock.
SharedPointer<NetworkPacketPlayerInfo> CreatePlayerInfoPacket(const SharedPointer<Player_t>& player)
    REQUIRES_SHARED(PlayerMutex(*player));
