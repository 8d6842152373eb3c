/*
 * Connects the damage rules to the running world by forwarding each question or message to the
 * terrain, the online registry, the scheduler or the terrain's viewers. Nothing is cached here:
 * the one member is a reference to the character view, so each query sees the world as it is at
 * that moment. Players and NPCs are both handed back as plain characters.
 */
#include "game/combat/CombatSurroundings.h"

#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "net/NetworkPacket.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainViewers.h"
#include "world/npcs/Npc.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PlayerHandle.h"

namespace {
// Packets about the surroundings of a player go to its party and surroundings queue.
constexpr int kSurroundingsQueue = 1;
} // namespace

void WorldCombatSurroundings::CollectCharactersInRadius(Terrain& terrain, const VECTOR3<double>& position,
                                                        double radius, uint64_t instanceId,
                                                        std::vector<SharedPointer<CharacterBase>>& characters) {
    std::vector<TerrainArea::AreaCharacter_t> found;
    TerrainArea::GetPlayersAndNPCsInRadius(terrain, position, radius, {}, &found, nullptr, instanceId);
    // An area record names an NPC or holds a weak handle to a player. A record whose handle no
    // longer yields a character is skipped. Results are appended, so entries already in the vector
    // stay.
    for (const TerrainArea::AreaCharacter_t& character : found) {
        if (character.npc) {
            if (SharedPointer<NPC_t> npc(character.npc); npc)
                characters.emplace_back(npc);
        } else if (SharedPointer<Player_t> player = character.player.Lock()) {
            characters.emplace_back(PlayerAsCharacter(player));
        }
    }
}

SharedPointer<CharacterBase> WorldCombatSurroundings::GetOnlinePlayer(uint64_t characterId) {
    return PlayerAsCharacter(OnlinePlayers::GetPlayer(characterId));
}

void WorldCombatSurroundings::FileTimedDamage(const SharedPointer<TickEvent>& event, TIME at) {
    TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_FAST, &at, 0);
}

void WorldCombatSurroundings::SendToNearbyPlayers(Terrain& terrain, const VECTOR3<double>& position,
                                                  uint64_t instanceId, const SharedPointer<NetworkPacket>& packet) {
    TerrainViewers::SendToNearbyPlayers(terrain, position, instanceId, packet, kSurroundingsQueue, {});
}
