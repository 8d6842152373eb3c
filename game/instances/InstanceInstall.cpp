#include "game/instances/InstanceInstall.h"

#include <memory>

#include "core/Host.h"
#include "core/HostSet.h"
#include "core/Time.h"
#include "game/instances/EncounterRuntime.h"
#include "game/instances/InstanceUpkeep.h"
#include "game/instances/NoEncounterAchievements.h"
#include "game/instances/NoTerrainInstances.h"

void InstallInstances(HostSet& hosts) {
    hosts.Install<TerrainInstanceHost, InstancePlayersHost, PartyInstanceHost, TerrainEffectTypeHost, InstanceUpkeepHost>(
        std::make_shared<NoTerrainInstances>());
    hosts.Install<EncounterRuntimeHost, EncounterInstanceHost, NpcInstanceHost, NpcEncounterCreditHost,
                  NpcTickInstanceHost>(std::make_shared<EncounterRuntime>(
        [](uint64_t id) { return Host<InstanceUpkeepHost>::Get().GetInstance(id); },
        [](const TerrainInstance&) { return SharedPointer<Terrain>(); }, EncounterJobs_t{}));
    hosts.Install<EncounterAchievementHost>(std::make_shared<NoEncounterAchievements>());
    hosts.Install<NpcTickInstancePassHost>(std::make_shared<InstanceUpkeepPass>(&WallClockSeconds));
}
