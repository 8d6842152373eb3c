/*
 * Raises a named script event for an NPC from a queued job, so the plugins run apart from the code
 * that raised it.
 */
#include "world/npcs/NpcScriptEvents.h"

#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Random.h"
#include "world/npcs/Npc.h"

namespace {
// More plugins than this share the last seed; a server runs a handful.
constexpr size_t kNpcEventSeeds = 64;
} // namespace

void QueueNpcScriptEvent(const SharedPointer<NPC_t>& npc, const char* eventName) {
    // The job holds its own reference to the NPC but only the pointer to the name, so the name
    // must outlive the job, as a string constant does.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([npc, eventName] {
                              XOrShift_RNG_64 rng(uint64_t(TIME::Now().ticks));
                              std::vector<uint64_t> seeds(kNpcEventSeeds);
                              for (uint64_t& seed : seeds)
                                  seed = rng.Next();
                              Host<NpcScriptHost>::Get().CallNpcEvent(npc, eventName, seeds);
                          })));
}
