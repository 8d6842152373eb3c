#pragma once
// The game objects' side of script calls: what the lower layers hand the calling worker's script
// plugins (NPC events, encounter hooks, spawn hooks, value handlers, ability scripts) and how the
// characters, encounters and terrains they name are wrapped for the scripts. One object serves
// all of them; InstallScriptApi (game/scriptapi/ScriptApiInstall.h) installs it.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "terrain/TerrainHosts.h"
#include "terrain/objects/EncounterHooks.h"
#include "world/characters/AbilityCastHosts.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/players/PlayerValues.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// Safe for concurrent use from any thread: every call runs on the calling worker's own plugins.
class ScriptApi final : public NpcScriptHost,
                        public EncounterScriptHost,
                        public SpawnScriptHost,
                        public PlayerValueScriptHost,
                        public AbilityScriptHost {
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

    // --- the NPCs an ability spawns ---
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference,
                                                       uint64_t defaultPluginId) const override;
    // Stand-in (subsystem 27): no script call yet hands a plugin function an ability with its caster, the spawned NPC and its chunk under the chunk's entity stripe, so an ability's spawn hook calls nothing (the NPC is spawned all the same); waits for the script API's wrappers of abilities and chunks.
    bool CallSpawnHook(uint64_t, const std::string&, uint64_t, TIME, const SharedPointer<const Ability>&,
                       const SharedPointer<Character_t>&, const SharedPointer<ChunkNpc>&, const SharedPointer<Terrain>&,
                       TerrainRecords::ChunkContainer_t&, TerrainRecords::LockSlot_t&) override {
        return false;
    }

    // --- value handlers of stats, item modifiers and talent events ---
    // Stand-in (subsystem 9): no plugin call yet hands a value handler the entity, the other character, the percentage, the base and an item with its stack (items are not wrapped for scripts) and reads a number and a flag back, so the script handlers of "data/stats.xml" entries, item modifiers and talent events are not called: each counts as a plugin the thread lacks and adds nothing (their factors and procs still apply); waits for the script calls of value handlers.
    bool CallValueScript(const std::string&, uint64_t, uint64_t, TIME, const SharedPointer<Entity>&,
                         const SharedPointer<Entity>&, double, double, const Item*, const InventoryItem_t*,
                         std::vector<std::function<void()>>*, ValueScriptResult_t&) override {
        return false;
    }

    // --- abilities ---
    // Stand-in (subsystem 9): the plugins' calls take one or two characters; none yet hands a script an ability with its caster and target and reads its flag back, so an ability's "onUse" test and use functions are not called and count as not found: an ability with a "TestFunc" is refused at its start (reply 3), one with a "Func" and no cast time as well; waits for the script calls of abilities.
    bool CallAbilityScript(const std::string&, uint64_t, uint64_t, TIME, const Ability&,
                           const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&) override {
        return false;
    }
};
