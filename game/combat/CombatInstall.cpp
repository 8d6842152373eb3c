/*
 * Creates the combat subsystem's objects and registers each in the host set under the interface
 * that callers ask for. One CharacterCombat object answers for eight of those interfaces, so they
 * share its state, while the other hosts get an object each. The one-argument form only picks the
 * areas object and hands over to the other.
 */
#include "game/combat/CombatInstall.h"

#include <memory>
#include <utility>

#include "core/HostSet.h"
#include "damage/CharacterDamageVariables.h"
#include "damage/DamageRules.h"
#include "game/combat/CastSummons.h"
#include "game/combat/CharacterCombat.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/EffectDamage.h"
#include "game/combat/ItemChannel.h"
#include "game/combat/Loot.h"
#include "game/combat/NpcCombatAreas.h"
#include "game/combat/NpcCombatPass.h"
#include "game/combat/NpcAbilityHooks.h"
#include "terrain/TerrainRecords.h"

void InstallCombat(HostSet& hosts, std::shared_ptr<NpcCombatAreasHost> areas) {
    const std::shared_ptr<CharacterCombat> combat =
        hosts.Install<CombatHost, CombatStateHost, PlayerCastCompletionHost, AbilityDamageHost, DamageCharacterHost,
                      CollectedChangeHost, VehicleRiderCastHost, DamageResolutionHost>(
            std::make_shared<CharacterCombat>());
    // WorldCombatSurroundings stores a plain reference to this Characters() object and does not
    // own it. The CharacterCombat therefore has to exist first and stay alive as long as the
    // surroundings are used.
    hosts.Install<CombatSurroundings>(std::make_shared<WorldCombatSurroundings>(combat->Characters()));
    hosts.Install<TerrainEffectDamageHost>(std::make_shared<TerrainEffectDamage>());
    hosts.Install<AbilitySpawnHost>(std::make_shared<CastSummons>());
    hosts.Install<AbilityDamageVariableHost>(std::make_shared<CharacterDamageVariables>());
    hosts.Install<DamageRulesHost>(std::make_shared<DamageRules>());
    hosts.Install<ItemChannelHost>(std::make_shared<ItemChannels>());
    hosts.Install<NpcCombatPassHost>(std::make_shared<NpcCombatPass>());
    hosts.Install<NpcCombatAreasHost>(std::move(areas));
    hosts.Install<NpcAbilityHooksHost>(std::make_shared<NpcAbilityHooks>());
    hosts.Install<ShipLootHost>(std::make_shared<ShipLootTables>());
}

void InstallCombat(HostSet& hosts) { InstallCombat(hosts, std::make_shared<EffectCombatAreas>()); }
