#include "game/instances/InstanceInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "core/Time.h"
#include "game/instances/InstanceRuntime.h"
#include "game/instances/InstanceUpkeep.h"
#include "game/instances/NoTerrainInstances.h"
#include "game/instances/ScenarioActions.h"

void InstallInstances(HostSet& hosts) {
    hosts.Install<TerrainInstanceHost, InstancePlayersHost, PartyInstanceHost, InstanceUpkeepHost>(
        std::make_shared<InstanceRuntime>());
    hosts.Install<EncounterInstanceHost, NpcInstanceHost, NpcEncounterCreditHost, NpcTickInstanceHost,
                  TerrainEffectTypeHost>(std::make_shared<NoTerrainInstances>());
    hosts.Install<ScenarioActionsHost>(std::make_shared<NoScenarioActions>());
    hosts.Install<NpcTickInstancePassHost>(std::make_shared<InstanceUpkeepPass>(&WallClockSeconds));
}
