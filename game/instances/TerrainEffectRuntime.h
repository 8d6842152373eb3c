#pragma once
// Terrain effects at run time, above the world: the per-character run (area, script handler, the
// kind's handler), the NPC tick's effect pass, the two packets, and the effects that structures
// and connection pieces place by type id. One object answers every host the lower layers declare
// for the effects; InstallInstances installs it.
#include <cstdint>
#include <memory>
#include <span>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainEffect.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "terrain/objects/TerrainEffectTypeHost.h"

class CharacterBase;
class Entity;
class NetworkPacketTerrainEffectInfo;

/// The information packet (type 94) of `effect` as of `now`, with no recipient. Takes the
/// effect's lock shared.
SharedPointer<NetworkPacketTerrainEffectInfo> CreateTerrainEffectInfoPacket(const TerrainEffect& effect, TIME now);

/// Runs `effect` on one character for the span from `previous` to `current` (after the effect's
/// start): reads the character's place under the caller's lock `lock`, releases it, advances the
/// zones, tests the area, runs the type's script handler (which ends the run unless it returns
/// true; one that fails is not called again for this effect) and then the kind's handler. The
/// lock is held again on return only when the script handler returned true.
void ApplyTerrainEffectToCharacter(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character,
                                   TIME previous, TIME current, Lockable& lock);

/// One effect's share of the NPC tick: DoTick, the type's tick, the end of an effect whose owner
/// left combat or died (types with "DespawnAfterCombat"), and the announcement of a finished
/// effect to the players who see it (character event 19), once.
void TickTerrainEffect(Terrain& terrain, TerrainEffect& effect, TIME now);

/// Safe for concurrent calls from any thread.
class TerrainEffectRuntime final : public TerrainEffectRunHost,
                                   public TerrainEffectTypeHost,
                                   public TerrainEffectTypeLookupHost {
public:
    // --- the effects' own needs ---
    std::optional<VECTOR3<double>> GetCharacterPosition(const WeakPointer<CharacterBase>& character) override;
    void SendMovingDamage(Terrain& terrain, const TerrainEffect& effect, uint64_t zone, uint64_t firstMs,
                          std::span<const VECTOR3<double>> positions) override;
    void SendInfo(const TerrainEffect& effect, std::span<const WeakPointer<Player_t>> players, TIME now,
                  int queue) override;
    void ApplyToPlayer(TerrainEffect& effect, const SharedPointer<Terrain>& terrain,
                       const SharedPointer<Player_t>& player, TIME from, TIME to, Lockable& playerLock) override;
    void PlaceSpawnObject(Terrain& terrain, TerrainEffect& effect, size_t index, TIME now) override;
    /// The damage rules' line of sight from the attack's centre, seen by its owner.
    bool AttackSees(const SharedPointer<Terrain>& terrain, const TerrainEffect& attack, const VECTOR3<double>& at,
                    const VECTOR3<double>& extents, bool lockChunks) override;

    // --- the effects that structures and connection pieces place ---
    bool HasType(uint64_t typeId) override;
    SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t typeId, const Placement_t& placement) override;

    // --- the types as scripts reach them ("GetEffect") ---
    SharedPointer<LuaContext::Object_t> FindTerrainEffectType(uint64_t id) override;

    // --- an NPC in an effect (EncounterRuntime answers the NPC tick through these) ---
    /// Whether the NPC's box touches the effect over the tick from `now` on (or at `now`).
    static bool IsInArea(const Terrain& terrain, const TerrainEffect& effect, const VECTOR3<double>& position,
                         const VECTOR3<double>& extents, TIME now, bool overTick);
    /// Runs the effect on the NPC for the tick from `now` on; `held` is its lock, held on entry,
    /// let go inside and held again on return.
    static void ActOn(Terrain& terrain, TerrainEffect& effect, const SharedPointer<Entity>& target, TIME now,
                      Lockable& held);
};

/// The NPC tick's effect pass: every effect of the gathered chunks (each once) gets
/// TickTerrainEffect on the tick thread.
class TerrainEffectTickPass final : public NpcTickPassHost {
public:
    void FinishTick(Terrain& terrain, const NpcTickSnapshot_t& snapshot, TIME now, uint64_t tickNumber) override;
};
