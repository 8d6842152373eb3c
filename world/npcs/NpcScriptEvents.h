#pragma once
// The script events an NPC raises when it is made or loaded, and the script values saved with
// it. The script runtime lies above the NPCs: it is reached through NpcScriptHost, which the
// composition root installs.
#include <cstdint>
#include <span>

#include "core/SharedPointer.h"

class NPC_t;

inline constexpr const char* kScriptEventCreateNpc = "CreateNPC";
inline constexpr const char* kScriptEventLoadNpc = "LoadNPC";

/// What NPCs need of the script runtime. Safe for concurrent calls.
class NpcScriptHost {
public:
    virtual ~NpcScriptHost() = default;
    /// Calls the global function `eventName` of every script plugin of the calling worker, in
    /// plugin order, with the NPC; plugin i gets seeds[i] (more plugins than seeds: the last
    /// one again). Called from a job, with no lock held.
    virtual void CallNpcEvent(const SharedPointer<NPC_t>& npc, const char* eventName,
                              std::span<const uint64_t> seeds) = 0;
    /// Whether `bytes` (a type byte and its payload) is exactly one stored script value.
    virtual bool IsStoredValue(std::span<const uint8_t> bytes) = 0;
};

/// Queues a job (priority 1) that raises `eventName` for the NPC: one generator seeded by the
/// time gives each plugin its seed.
void QueueNpcScriptEvent(const SharedPointer<NPC_t>& npc, const char* eventName);
