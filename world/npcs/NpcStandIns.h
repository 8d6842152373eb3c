#pragma once
// What start-up installs for the NPC hosts of the character rules and the item loader until the
// NPCs are built.
#include "items/ItemDefinitions.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/Entity.h"

// Stand-in (subsystem 21): the NPCs and their factions are not built; no faction is known (every faction compare answers friendly), no NPC is removed and packets about NPCs reach nobody.
class NoNpcs final : public NpcHost, public NpcObserverHost {
public:
    bool FindFaction(uint64_t, uint64_t&) override { return false; }
    void RemoveNpcFromWorld(uint64_t) override {}
    void SendToNpcObservers(const SharedPointer<Entity>&, const SharedPointer<NetworkPacket>&, Lockable&) override {}
};

class Player_t;

// Stand-in (subsystem 21): the NPCs are not built; a request for an NPC's information (type 35) is answered with nothing.
class NpcInformation {
public:
    /// Sends `requester` the information of NPC `npcId`.
    static void Send(const SharedPointer<Player_t>&, uint64_t) {}
};

// Stand-in (subsystem 21): the species and their models are not built; no NPC spawn of a model item gets a model variation, every spawn keeps 0.
class NoSpawnVariations final : public SpawnVariationHost {
public:
    bool ComputeSpawnVariation(uint64_t speciesId, pugi::xml_node spawn, std::array<uint64_t, 4>& out) override;
};

// Stand-in (subsystem 21): the reader of loot lists and the loot tables it names are not built; the item storage of every model item keeps an empty loot list.
class NoLootLists final : public LootListHost {
public:
    std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node element) override;
};
