#include "world/npcs/ai/NpcInstall.h"

#include <memory>

#include "core/HostSet.h"
#include "world/npcs/NpcDealings.h"
#include "world/npcs/NpcHosts.h"
#include "world/npcs/NpcVendors.h"
#include "world/npcs/ai/NpcAiTicks.h"
#include "world/npcs/definitions/DefinitionHosts.h"

void InstallNpcs(HostSet& hosts) {
    hosts.Install<ChunkNpcHost, NpcHost, NpcObserverHost, NpcCauserHost, NpcQuestInteractionHost, NpcChunkMoveHost>(
        std::make_shared<WorldNpcs>());
    hosts.Install<NpcTickHost>(std::make_shared<NpcAiTicks>());
    hosts.Install<VendorHost>(std::make_shared<WorldVendors>());
    hosts.Install<NpcDealingsHost>(std::make_shared<WorldNpcDealings>());
    // What the item loader reads of the species and the loot tables.
    hosts.Install<SpawnVariationHost>(std::make_shared<SpeciesSpawnVariations>());
    hosts.Install<LootListHost>(std::make_shared<LootListReader>());
    // The loot models structure generation places roll the loot tables.
    hosts.Install<StructureLootHost>(std::make_shared<StructureLootTables>());
}
