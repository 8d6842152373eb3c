#pragma once
// The script hooks of a dungeon's encounters: what runs when an encounter starts, ends, is
// asked whether it is completed and is updated for its players and allied NPCs. Hooks run on
// the calling thread with the thread's own script plugins; the scripts act through queued
// actions that run after all calls of one hook run.
#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/instances/TerrainInstance.h"

class Terrain;
class TerrainInstance;

/// What the hooks read of a dungeon run's terrain instance. Installed by the composition root;
/// called from any worker thread.
class EncounterInstanceHost {
public:
    /// A character as the scripts receive it: a player's network peer handle, else the
    /// character's own handle.
    using Character_t = std::any;
    struct Participants_t {
        std::vector<Character_t> players;    ///< in character-ID order
        std::vector<Character_t> alliedNpcs; ///< in character-ID order
    };
    virtual ~EncounterInstanceHost() = default;
    /// The number of the instance's encounter records; 0 for a null instance.
    virtual uint64_t GetEncounterCount(const SharedPointer<TerrainInstance>& instance) = 0;
    /// Copies of the instance's players and allied NPCs, taken under the instance's lock stripe.
    virtual Participants_t CopyParticipants(const SharedPointer<TerrainInstance>& instance) = 0;
};

/// What the hooks ask of the calling thread's script plugins. Installed by the composition root.
class EncounterScriptHost {
public:
    using Actions_t = std::vector<std::function<void()>>;
    virtual ~EncounterScriptHost() = default;
    /// "plugin::function" or a function alone (of `defaultPlugin`) as (plugin id, function).
    virtual std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference,
                                                               uint64_t defaultPlugin) = 0;
    /// Whether the calling thread's plugin set holds the plugin `id`.
    virtual bool HasPlugin(uint64_t id) = 0;
    /// Calls `function` of plugin `plugin` for one character; the script's actions go to `actions`.
    virtual void CallCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                                       const EncounterInstanceHost::Character_t& character,
                                       const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                       const std::vector<EncounterInstanceHost::Character_t>& characters,
                                       const SharedPointer<Terrain>& terrain, Actions_t& actions) = 0;
    /// Asks `function` of plugin `plugin` about one character of the encounter, with the
    /// encounter's characters and its roster NPCs still alive; the script's flag result (false
    /// when missing or failed). The script's actions go to `actions`.
    virtual bool AskCharacterFunction(uint64_t /*plugin*/, const std::string& /*function*/, uint64_t /*seed*/,
                                      TIME /*time*/, const EncounterInstanceHost::Character_t& /*character*/,
                                      const SharedPointer<TerrainInstance>& /*instance*/, uint64_t /*index*/,
                                      const std::vector<EncounterInstanceHost::Character_t>& /*characters*/,
                                      const std::vector<EncounterInstanceHost::Character_t>& /*roster*/,
                                      Actions_t& /*actions*/) {
        return false;
    }
    /// Calls `function` with the encounter alone; the script's flag result (false when missing).
    virtual bool CallEncounterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                                       const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                       Actions_t& actions) = 0;
};

/// The most actions one hook run applies; the rest are dropped with a WARNING.
constexpr size_t kMaxEncounterActions = 4096;

/// The update hook: for each player (updatePlayer), each allied NPC (updateAlliedNpc), then once
/// (update), each with the next seed from `seedState`; then the queued actions. An empty name
/// calls nothing; a null instance or an index not below its encounter count does nothing.
void RunEncounterUpdateScripts(const std::string& updatePlayer, const std::string& updateAlliedNpc,
                               const std::string& update, uint64_t dungeonId,
                               const SharedPointer<TerrainInstance>& instance, const SharedPointer<Terrain>& terrain,
                               uint64_t encounterIndex, TIME time, uint64_t seedState);
/// The start and the end hook: calls `name` once, then the queued actions.
void RunEncounterScript(const std::string& name, uint64_t dungeonId, const SharedPointer<TerrainInstance>& instance,
                        const SharedPointer<Terrain>& terrain, uint64_t encounterIndex, TIME time, uint64_t seedState);
/// The check-completed hook: the script's result after its actions ran; false when it does not run.
bool RunEncounterCheckScript(const std::string& name, uint64_t dungeonId, const SharedPointer<TerrainInstance>& instance,
                             const SharedPointer<Terrain>& terrain, uint64_t encounterIndex, TIME time,
                             uint64_t seedState);

/// The hooks for the given function names (by hook element, as the dungeon reader collects them)
/// of dungeon `dungeonId`: update when any update name was given, the others when theirs was.
/// Each run seeds from the performance counter.
EncounterHooks_t MakeEncounterHooks(const std::string (&functions)[6], const bool (&given)[6], uint64_t dungeonId);
