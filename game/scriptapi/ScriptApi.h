#pragma once
// The game objects' side of script calls: what the lower layers hand the calling worker's script
// plugins (NPC events, encounter hooks, spawn hooks, value handlers, the scripts of abilities of
// characters, professions, ships and NPC rules) and how the
// characters, encounters and terrains they name are wrapped for the scripts. One object serves
// all of them; InstallScriptApi (game/scriptapi/ScriptApiInstall.h) installs it.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "game/combat/NpcAbilityHooks.h"
#include "terrain/TerrainHosts.h"
#include "terrain/objects/EncounterHooks.h"
#include "world/characters/AbilityCastHosts.h"
#include "universe/ShipAbilityScripts.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/players/PlayerProfessionAbility.h"
#include "world/players/PlayerValues.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// Safe for concurrent use from any thread: every call runs on the calling worker's own plugins.
class ScriptApi final : public NpcScriptHost,
                        public EncounterScriptHost,
                        public SpawnScriptHost,
                        public PlayerValueScriptHost,
                        public AbilityScriptHost,
                        public ProfessionAbilityScriptHost,
                        public ShipAbilityScriptHost,
                        public NpcAbilityScriptHost {
public:
    // --- NPCs: their script events and saved script values ---
    void CallNpcEvent(const SharedPointer<NPC_t>& npc, const char* eventName, std::span<const uint64_t> seeds) override;
    bool IsStoredValue(std::span<const uint8_t> bytes) override;

    // --- dungeon encounters ---
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference, uint64_t defaultPlugin) override;
    bool HasPlugin(uint64_t id) override;
    void CallCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                               const EncounterInstanceHost::Character_t& character,
                               const SharedPointer<TerrainInstance>& instance, uint64_t index,
                               const std::vector<EncounterInstanceHost::Character_t>& characters,
                               const SharedPointer<Terrain>& terrain, Actions_t& actions) override;
    bool CallEncounterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                               const SharedPointer<TerrainInstance>& instance, uint64_t index,
                               Actions_t& actions) override;
    bool AskCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                              const EncounterInstanceHost::Character_t& character,
                              const SharedPointer<TerrainInstance>& instance, uint64_t index,
                              const std::vector<EncounterInstanceHost::Character_t>& characters,
                              const std::vector<EncounterInstanceHost::Character_t>& roster,
                              Actions_t& actions) override;

    // --- the NPCs an ability spawns ---
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference,
                                                       uint64_t defaultPluginId) const override;
    /// The ability, its caster and the new NPC; the chunk's stripe, held by the spawn, is known
    /// to the context as held and is let go once the queued changes have committed, before the
    /// after-actions run (they may spawn more and take other stripes).
    bool CallSpawnHook(uint64_t pluginId, const std::string& function, uint64_t seed, TIME callTime,
                       const SharedPointer<const Ability>& ability, const SharedPointer<Character_t>& caster,
                       const SharedPointer<ChunkNpc>& npc, const SharedPointer<Terrain>& terrain,
                       TerrainRecords::ChunkContainer_t& chunk, TerrainRecords::LockSlot_t& chunkLock) override;

    // --- value handlers of stats, item modifiers and talent events ---
    /// The entity and the other character (both held by the computation), then the item with a
    /// copy of its stack and the base (an item modifier), or the percentage and the base (a stat
    /// entry); the script answers a number and whether it is a percentage.
    /// The changes it queues commit at once; its after-actions go to `pending` when given.
    bool CallValueScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                         const SharedPointer<Entity>& entity, const SharedPointer<Entity>& other, double percentage,
                         double base, const Item* item, const InventoryItem_t* stack,
                         std::vector<std::function<void()>>* pending, ValueScriptResult_t& result) override;
    /// The entity, the other character (or nil), the talent, its rank and the value.
    void CallTalentScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                          const SharedPointer<Entity>& entity, const SharedPointer<Entity>& other,
                          const SharedPointer<const Talent>& talent, uint8_t rank, double value,
                          std::vector<std::function<void()>>* pending) override;

    // --- abilities: "onUse" tests and uses, profession and ship abilities, NPC rules ---
    /// The ability, the caster and the target (always a handle, naming nothing without one).
    bool CallAbilityScript(const std::string& function, uint64_t defaultPluginId, uint64_t seed, TIME time,
                           const Ability& ability, const SharedPointer<CharacterBase>& caster,
                           const SharedPointer<CharacterBase>& target) override;
    /// The ability, the player and the slot as the table {bag, slot}.
    bool CallHandler(uint64_t defaultPluginId, const std::string& reference, uint64_t seed, TIME time,
                     const SharedPointer<const Ability>& ability, const SharedPointer<Player_t>& player, uint8_t bag,
                     uint16_t slot) override;
    /// The ability, the caster ship and the target ship (always a handle).
    bool CallShipAbilityScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                               const Ability& ability, const SharedPointer<SpaceShip>& caster,
                               const SharedPointer<SpaceShip>& target) override;
    /// The NPC (held by the caller); the script's answer as a whole number, 0 when it fails.
    uint32_t GetRulePhase(const std::string& handler, uint64_t seed, TIME now, const NPC_t& npc) override;
    /// The rule's ability and the NPC (held by the caller).
    bool PassesRuleScript(const std::string& function, uint64_t defaultPlugin, uint64_t seed, TIME now,
                          const NPC_t& npc, const SharedPointer<const Ability>& ability) override;
    /// Every "Func" of the ability with the ability, the NPC and the aim; answers are not used.
    void CallAbilityScripts(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                            const SharedPointer<CharacterBase>& aim, uint64_t seed, TIME now) override;
};
