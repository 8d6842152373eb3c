#pragma once
// The behaviours the effect kinds install in their types: "Damage" (a timed series of entries
// dealt to every character inside, or split among them), "DamageOnce" (the entries reached so far
// to the first character inside, then the effect ends), "Wind" (pushes gliding players) and the
// built-in exit (a player's vehicle leaves a space object's interior). Both damage kinds fire the
// conditional ability damage of an entry depending on whether it hit anybody.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"

class AbilityDamage;
class Buff;
class CharacterBase;

/// A conditional damage of an entry: an ability damage part, fired when nobody (0) or somebody
/// (1) was hit by the entry.
struct TerrainEffectType::ConditionalDamage_t {
    static constexpr int32_t kNoTargetHit = 0;
    static constexpr int32_t kAnyTargetHit = 1;
    std::shared_ptr<AbilityDamage> part;
    int32_t condition = kNoTargetHit;
};

/// One entry of a damage table.
struct TerrainEffectType::DamageEntry_t {
    int64_t amount = 0;
    std::string damageType;
    int32_t attitude = 2; // 0 friendly, 1 hostile, 2 anybody
    SharedPointer<const Buff> buff;
    SharedPointer<const Buff> selfBuff;
    int32_t buffStacks = 1;
    int32_t selfBuffStacks = 1;
    bool split = false;
    bool instantKill = false;
    uint64_t index = 0; // reading order in the table
    std::vector<ConditionalDamage_t> conditionals;
};

namespace TerrainEffectKinds {

using Table_t = std::shared_ptr<const TerrainEffectType::DamageTable_t>;

/// The per-effect state of "Damage", under the effect's lock.
struct DamageStorage final : TerrainEffectType::Storage_t {
    struct Present_t {
        WeakPointer<CharacterBase> character;
        TIME expiry;
    };
    int64_t elapsed = 0; // ticks after the start at the previous tick
    std::set<const TerrainEffectType::DamageEntry_t*> hitEntries;
    std::map<const void*, Present_t> present;
};

/// The per-effect state of "DamageOnce"; claimed is also written by compare-and-swap.
struct DamageOnceStorage final : TerrainEffectType::Storage_t {
    int64_t elapsed = 0;
    std::atomic<bool> claimed{false};
};

/// Installs the handler, storage factory and tick of "Damage" into `type`, sharing `table`.
void InstallDamage(TerrainEffectType& type, Table_t table);
/// The same for "DamageOnce" with its EndAfterLastDamage flag.
void InstallDamageOnce(TerrainEffectType& type, Table_t table, bool endAfterLastDamage);

/// "Wind": a player with a hang glider in use takes the effect's direction as its wind, with
/// strength 10; others are not touched. Leaves the caller's lock as it found it (held).
void WindEffectHandler(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character,
                       TIME previous, TIME current, Lockable& lock);
/// The exit type: a player in a live vehicle without pending exit points is handed the exit
/// points of the opening, when the ship's ownership admits the player (a ship's interior) or on
/// any other terrain. Releases the caller's lock.
void ExitEffectHandler(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character,
                       TIME previous, TIME current, Lockable& lock);

} // namespace TerrainEffectKinds
