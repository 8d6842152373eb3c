/*
 * Creates the objects behind the instance interfaces and registers each under all the interfaces
 * it serves. Callers that reach an object through different interfaces therefore share one object
 * and its state.
 */
#include "game/instances/InstanceInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "core/Time.h"
#include "game/instances/EncounterRuntime.h"
#include "game/instances/InstanceRuntime.h"
#include "game/instances/InstanceUpkeep.h"
#include "game/instances/NpcAbilityEffects.h"
#include "game/instances/EncounterAchievements.h"
#include "game/instances/TerrainEffectRuntime.h"
#include "game/instances/ScenarioTick.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceObject.h"

void InstallInstances(HostSet& hosts) {
    hosts.Install<TerrainInstanceHost, InstancePlayersHost, PartyInstanceHost, InstanceUpkeepHost>(
        std::make_shared<InstanceRuntime>());
    // The two lookups are passed in as functions, so the runtime itself names neither the registry
    // nor the universe. The empty EncounterJobs_t sets no replacement, which leaves every job at
    // its default.
    hosts.Install<EncounterRuntimeHost, EncounterInstanceHost, NpcInstanceHost, NpcEncounterCreditHost,
                  NpcTickInstanceHost, EncounterRespawnHost>(std::make_shared<EncounterRuntime>(
        [](uint64_t id) { return TerrainInstance::GetInstance(id); },
        [](const TerrainInstance& run) { return SpaceObjectWithTerrain::GetTerrainOfLocation(run.location); },
        EncounterJobs_t{}));
    hosts.Install<EncounterAchievementHost>(std::make_shared<EncounterAchievements>());
    hosts.Install<NpcAbilityEffectsHost>(std::make_shared<NpcAbilityEffects>());
    hosts.Install<TerrainEffectTypeHost, TerrainEffectRunHost, TerrainEffectTypeLookupHost>(std::make_shared<TerrainEffectRuntime>());
    hosts.Install<ScenarioScriptHost>(std::make_shared<ScenarioServerHandler>());
    // Hands over the clock function itself, not a reading, so the time is not frozen at
    // installation.
    hosts.Install<NpcTickInstancePassHost>(std::make_shared<InstanceUpkeepPass>(&WallClockSeconds));
}
