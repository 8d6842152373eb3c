#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Faction.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"

/// A non-player character.
// Stand-in (subsystem 21): until NPCs are built: the registry and the fields that the dialog
// request reads; creation, the entity side and the rest of the NPC arrive with its subsystem.
class NPC_t {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);

    explicit NPC_t(uint64_t id);
    ~NPC_t();
    NPC_t(const NPC_t&) = delete;
    NPC_t& operator=(const NPC_t&) = delete;

    /// Sets the NPC id counter (atomic exchange); start-up hands it the value of "server.info".
    static void SetIdCounter(uint64_t value);
    /// The counter's current value, as "server.info" stores it.
    static uint64_t GetIdCounter();

    /// The registered NPC of that id; empty when none is.
    static SharedPointer<NPC_t> GetNPC(uint64_t id);
    /// Files the NPC under its id. An NPC already filed under that id stays; false then.
    static bool Register(const SharedPointer<NPC_t>& npc);
    /// Removes the entry of the NPC's id (nothing when absent).
    static void Unregister(const NPC_t& npc);

    /// The NPC's lock: entry (id & 127) of the NPC lock stripes.
    // Stand-in (subsystem 21): until NPCs are entities: no NPC is attached to an entity, whose lock
    // it would share.
    SharedMutex& GetMutex() const;

    const uint64_t id;
    SharedPointer<AI_Base> AI;              // its AI definition; may be empty
    uint64_t terrainInstanceId = kNone;     // kNone outside terrain instances
    uint64_t encounterIndex = kNone;        // its encounter in the instance; kNone: none
};
