#include "game/instances/InstanceInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "game/instances/NoTerrainInstances.h"

void InstallInstances(HostSet& hosts) {
    hosts.Install<TerrainInstanceHost, InstancePlayersHost, EncounterInstanceHost, NpcInstanceHost, NpcEncounterCreditHost,
                  NpcTickInstanceHost, PartyInstanceHost, TerrainEffectTypeHost>(std::make_shared<NoTerrainInstances>());
}
