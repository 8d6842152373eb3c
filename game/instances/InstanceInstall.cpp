#include "game/instances/InstanceInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "core/Time.h"
#include "game/instances/InstanceUpkeep.h"
#include "game/instances/NoTerrainInstances.h"

void InstallInstances(HostSet& hosts) {
    hosts.Install<TerrainInstanceHost, InstancePlayersHost, EncounterInstanceHost, NpcInstanceHost, NpcEncounterCreditHost,
                  NpcTickInstanceHost, PartyInstanceHost, TerrainEffectTypeHost, InstanceUpkeepHost>(
        std::make_shared<NoTerrainInstances>());
    hosts.Install<NpcTickInstancePassHost>(std::make_shared<InstanceUpkeepPass>(&WallClockSeconds));
}
