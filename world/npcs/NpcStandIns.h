#pragma once
// Hosts of the NPC side for test environments without live NPCs (the server installs WorldNpcs,
// world/npcs/NpcHosts.h), and the stand-ins of what the NPCs reach of subsystems not built yet.
#include "world/characters/CharacterBase.h"
#include "world/characters/Entity.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcInteraction.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/npcs/definitions/Faction.h"
#include "world/players/NpcCauserHost.h"

// No live NPCs: faction compares use the loaded factions, no NPC is removed or found, and packets
// about NPCs reach nobody. Test environments install it.
class NoNpcs final : public NpcHost, public NpcObserverHost, public NpcCauserHost {
public:
    SharedPointer<Entity> FindNpc(uint64_t) override { return {}; }
    bool FindFaction(uint64_t factionId, uint64_t& comparableId) override {
        return FindComparableFaction(factionId, comparableId);
    }
    void RemoveNpcFromWorld(uint64_t) override {}
    void SendToNpcObservers(const SharedPointer<Entity>&, const SharedPointer<NetworkPacket>&, Lockable&) override {}
};
