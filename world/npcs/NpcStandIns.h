#pragma once
// Hosts of the NPC side for test environments without live NPCs (the server installs WorldNpcs,
// world/npcs/NpcHosts.h), and the stand-ins of what the NPCs reach of subsystems not built yet.
#include "world/characters/CharacterBase.h"
#include "world/characters/Entity.h"
#include "world/npcs/Npc.h"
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

class Player_t;

// Stand-in (subsystem 21): NPCs live in the registry, but their info packet (type 35, with its buffs, queued packets and the per-player changes of type 78) is not filled from them yet; a request for an NPC's information is answered with nothing until the NPC info packets are built.
class NpcInformation {
public:
    /// Sends `requester` the information of NPC `npcId`.
    static void Send(const SharedPointer<Player_t>&, uint64_t) {}
};

// Stand-in (subsystem 26): no terrain instance exists yet, so no encounter NPC takes its group scaling from one; waits for the terrain instances and their encounters.
class NoNpcInstances final : public NpcInstanceHost {
public:
    std::optional<double> GetEncounterScaling(uint64_t) override { return std::nullopt; }
    void NpcEvaded(uint64_t, uint64_t, uint64_t) override {}
    void NpcRemoved(uint64_t, uint64_t, uint64_t) override {}
};
