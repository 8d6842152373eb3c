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

// Stand-in (subsystem 23): no quest definitions or generated quests exist yet, so an NPC links, rumours and recommends no quest and its own quest entries are sent as stored; waits for the quest definitions.
class NoNpcQuestDefinitions final : public NpcQuestDefinitionHost {
public:
    std::vector<uint64_t> GetLinkedQuests(uint64_t, uint16_t, uint16_t) override { return {}; }
    std::optional<uint64_t> GetDefinitionId(uint64_t) override { return std::nullopt; }
    const NpcQuestDefinition_t* GetDefinition(uint64_t) override { return nullptr; }
    std::vector<NpcPlacedQuest_t> GetPlacedQuestsNear(const Terrain&, VECTOR2<int64_t>) override { return {}; }
};

// Stand-in (subsystem 24): players keep the accepted quests of their record, but not yet the local quest source id that keys this server's quests among them, nothing records a finished quest, and no quest's objective or completion change exists, so an NPC finds no accepted or completed quest, shows every quest entry to everyone and no quest changes its look; waits for the quest runtime.
class NoNpcQuestProgress final : public NpcQuestProgressHost {
public:
    std::optional<NpcAcceptedQuest_t> FindAcceptedQuest(Player_t&, uint64_t) override { return std::nullopt; }
    bool HasCompletedQuest(Player_t&, uint64_t) override { return false; }
    bool HasCompletedAnyQuest(Player_t&, const std::set<uint64_t>&) override { return false; }
    void SendQuestProgress(const SharedPointer<Player_t>&, uint64_t) override {}
    void ApplyObjectiveChange(const SharedPointer<NPC_t>&, const SharedPointer<Player_t>&, uint64_t, uint16_t,
                              const NpcAcceptedQuest_t&) override {}
    void ApplyCompletionChange(const SharedPointer<NPC_t>&, const SharedPointer<Player_t>&, uint64_t) override {}
};

// Stand-in (subsystem 26): dungeons and their encounter hooks are defined, but no terrain instance runs one yet, so no encounter NPC takes its group scaling from one and no instance hears of an NPC's evade or removal; waits for the terrain instances and their encounter records.
class NoNpcInstances final : public NpcInstanceHost {
public:
    std::optional<double> GetEncounterScaling(uint64_t) override { return std::nullopt; }
    void NpcEvaded(uint64_t, uint64_t, uint64_t) override {}
    void NpcRemoved(uint64_t, uint64_t, uint64_t) override {}
    bool IsEncounterRunning(uint64_t) override { return false; }
};
