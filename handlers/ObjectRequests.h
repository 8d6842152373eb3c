#pragma once
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"

class NetworkPacket;
class NetworkPacketObjectID;
class Player_t;

// The requests that carry one object id (`NetworkPacketObjectID`): information about a
// character (type 30), an NPC (35) or a vehicle (79), learning a profession (88), a profession's
// state (89), learning a recipe (90), and the end of a player's visit on another game server
// (101). All but 101 are passed on to the other server while the sender plays there.

/// What the object requests call of the subsystems that own the objects, installed by them at
/// start-up before the workers run; read-only afterwards. A request whose service is missing
/// answers nothing.
// Least implementation until character information, NPCs, vehicles, professions, the player
// name registry and the universe's players are built: nothing is installed yet.
struct ObjectRequestServices {
    /// The packets that describe character `characterId` (online: as an online requester sees it).
    static inline std::vector<SharedPointer<NetworkPacket>> (*getCharacterInfo)(uint64_t characterId,
                                                                                bool online) = nullptr;
    /// Runs `player`'s quest-phase update when one is pending, and clears the pending mark. Under
    /// the player's lock.
    static inline void (*updatePendingQuestPhases)(const SharedPointer<Player_t>& player) = nullptr;
    /// Sends `requester` the information of NPC `npcId`.
    static inline void (*sendNpcInfo)(const SharedPointer<Player_t>& requester, uint64_t npcId) = nullptr;
    /// Sends `requester` the information of vehicle `vehicleId`, naming the request `requestId`.
    static inline void (*sendVehicleInfo)(const SharedPointer<Player_t>& requester, uint64_t vehicleId,
                                          int32_t requestId) = nullptr;
    static inline void (*learnProfession)(const SharedPointer<Player_t>& player, uint64_t professionId) = nullptr;
    static inline void (*sendProfessionSkill)(const SharedPointer<Player_t>& player, uint64_t professionId) = nullptr;
    static inline void (*learnRecipe)(const SharedPointer<Player_t>& player, uint64_t recipeId) = nullptr;
    /// Takes a player who leaves out of the chat name registry. Under the player's lock.
    static inline void (*unregisterPlayerName)(Player_t& player) = nullptr;
    /// Takes a player who leaves out of every sector. Under the player's lock.
    static inline void (*removeFromUniverse)(const SharedPointer<Player_t>& player) = nullptr;
};

/// The handler of every object request.
void HandleObjectRequest(NetworkPacketObjectID& packet);

/// Installs HandleObjectRequest.
void RegisterObjectRequestHandlers();
