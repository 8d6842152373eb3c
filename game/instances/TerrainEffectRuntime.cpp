/*
 * Runs terrain effects on characters, ticks them with the NPCs and builds and sends their packets.
 * ApplyToPlayer and ActOn both lead into ApplyTerrainEffectToCharacter, which may come back with
 * the caller's lock released, so both take the lock again before they return. The NPC tick enters
 * at FinishTick, which passes each gathered effect once to TickTerrainEffect to be advanced, ended
 * and announced. Effects are run on spans counted in ticks from their own start, whereas the tick
 * functions take the absolute time. Runs on several threads share an effect's scriptFailed flag
 * through load and exchange, and its removed flag under the effect's mutex.
 */
#include "game/instances/TerrainEffectRuntime.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainViewers.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/DamageRulesHost.h"
#include "world/players/PlayerHandle.h"

namespace {

// A tick is 100 ns, so 10,000 make a millisecond and the 50 ms NPC tick below is 500,000 ticks.
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kNpcTickTicks = 50 * kTicksPerMs;
// All bits set stands for "no id", because 0 could not be told apart from a real value in the info
// packet.
constexpr uint64_t kNone = ~uint64_t(0);
// Removal notices go with the other chunk news.
constexpr int kRemovalQueue = 0;
constexpr int kMovingDamageQueue = 0;

// The calling thread's generator for script seeds.
XOrShift_RNG_64& ThreadRandom() {
    // One generator per thread, so drawing a seed needs no lock.
    thread_local XOrShift_RNG_64 random;
    return random;
}

// The type's script handler; true when it returned true. A handler that is missing or fails is
// logged (by the script layer, once here) and not called again for this effect.
bool RunScriptHandler(TerrainEffect& effect, const SharedPointer<CharacterBase>& character, TIME previous,
                      TIME current) {
    const TerrainEffectType& type = *effect.type;
    // Clearing the low 32 bits of the type id gives the plugin's id: 0x0000000500000007 is looked
    // up as 0x0000000500000000.
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(type.id & ~uint64_t(0xFFFFFFFF));
    // The flag is read again here because a run on another thread may have set it after the
    // caller's check.
    if (!plugin || effect.scriptFailed.load())
        return false;
    // Stays false unless the result reader below runs, so a call that yields no result counts as a
    // refusal.
    bool agreed = false;
    const bool ran = plugin->Call(
        type.luaHandler, ThreadRandom().Next(), TIME::Now(), 1,
        [&](LuaContext& context) {
            // The character travels as a handle registered in this call's context. The two times
            // are whole milliseconds after the effect's start: the division is done on integers
            // before the conversion to double, so 19,999 ticks arrive as 1.
            return std::vector<LuaArgument_t>{LuaArgument_t::Handle(0), LuaArgument_t::Handle(0),
                                              LuaArgument_t::Handle(context.AddCharacterObject(character)),
                                              LuaArgument_t::Number(double(previous.ticks / kTicksPerMs)),
                                              LuaArgument_t::Number(double(current.ticks / kTicksPerMs))};
        },
        [&](lua_State* state) { agreed = ReadLuaFlag(state, -1); });
    // The exchange lets just one of several concurrently failing runs see the old false value,
    // which keeps the warning to one per effect.
    if (!ran && !effect.scriptFailed.exchange(true))
        Log(LOGFILE_ERROR, LOG_WARNING,
            "Terrain effect " + std::to_string(effect.id) + ": its script handler \"" + type.luaHandler +
                "\" is missing or failed; it is not called again for this effect.");
    return ran && agreed;
}

} // namespace

SharedPointer<NetworkPacketTerrainEffectInfo> CreateTerrainEffectInfoPacket(const TerrainEffect& effect, TIME now) {
    SharedPointer<NetworkPacketTerrainEffectInfo> packet(
        new NetworkPacketTerrainEffectInfo(PacketIds_t{}, {}, NetworkPacketTerrainEffectInfo::kType));
    // The zones are copied out first, and the packet is then filled from that copy.
    const std::vector<VECTOR3<double>> zones = effect.GetZonePositions();
    packet->instanceId = effect.instanceId;
    packet->vectors = {effect.position, effect.direction, effect.size};
    // An effect without a type sends all bits set for both type id and duration. A duration of -1
    // converts to the same value, so a receiver sees the two alike. The age is in milliseconds:
    // 25,000,000 ticks after the start give 2500.
    packet->values = {effect.id, effect.type ? effect.type->id : kNone, effect.reference,
                      uint64_t((now.ticks - effect.start.ticks) / kTicksPerMs),
                      effect.type ? uint64_t(effect.type->duration) : kNone};
    for (const TerrainEffect::ModelRecord_t& model : effect.models)
        packet->cells.push_back({model.cell, model.values});
    for (const VECTOR3<double>& zone : zones)
        packet->zones.push_back({zone});
    return packet;
}

// The caller's lock guards the character; it is let go before any effect work.
void ApplyTerrainEffectToCharacter(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character,
                                   TIME previous, TIME current, Lockable& lock) {
    if (!effect.type || !character)
        return;
    // Callers may arrive with the lock released. Position and extents have to be read under it, so
    // it is taken here if needed.
    if (!lock.IsHeld())
        lock.Relock();
    const VECTOR3<double> position = character->GetPosition();
    const VECTOR3<double> extents = CharacterBase::GetScaledExtents(character, TIME::Now());
    lock.Unlock();
    // Zones are moved up to `current` before the area test, which would otherwise judge the
    // character against outdated zone positions.
    effect.UpdateMovingDamageZones(terrain, current);
    if (!effect.IsInArea(terrain, position, extents, previous, current, 0))
        return;
    const TerrainEffectType& type = *effect.type;
    // Once scriptFailed is set this block is skipped, and later runs go straight on to the kind's
    // handler.
    if (!type.luaHandler.empty() && !effect.scriptFailed.load()) {
        if (!RunScriptHandler(effect, character, previous, current))
            return;
        // A kind's handler is therefore entered with the lock held after a script agreed, but
        // released when no script ran. Each handler has to cope with both states.
        lock.Relock();
    }
    if (type.characterHandler)
        type.characterHandler(effect, terrain, character, previous, current, lock);
}

void TickTerrainEffect(Terrain& terrain, TerrainEffect& effect, TIME now) {
    // DoTick comes before the checks below, so an effect that it finishes is announced in this
    // same tick. An effect without a type gets DoTick and nothing more.
    effect.DoTick(terrain, now);
    if (!effect.type)
        return;
    if (effect.type->tick)
        effect.type->tick(effect, now);
    // An owner that no longer exists does not end the effect here; only a living pointer whose
    // character is out of combat or dead does.
    if (effect.type->despawnAfterCombat)
        if (const SharedPointer<CharacterBase> owner = effect.owner.Lock()) {
            LOCK guard(owner->GetMutex());
            if (!owner->IsInCombat() || owner->IsDead())
                effect.Finish();
        }
    bool announce = false;
    {
        // Testing and setting `removed` under one lock makes the announcement happen once. The
        // packet is built and sent after the lock is released, so no sending is done while the
        // effect is locked.
        LOCK guard(effect.GetMutex());
        if (effect.IsFinished() && !effect.removed) {
            effect.removed = true;
            announce = true;
        }
    }
    if (announce) {
        SharedPointer<NetworkPacketCharacterEvent> packet(new NetworkPacketCharacterEvent(
            PacketIds_t{}, {}, NetworkPacketCharacterEvent::kType, 1));
        packet->eventCode = TerrainEventCode::kEffectsLeftView;
        packet->value = effect.id;
        packet->AddElement();
        TerrainViewers::SendToNearbyPlayers(terrain, effect.position, effect.instanceId,
                                            SharedPointer<NetworkPacket>(packet), kRemovalQueue, {});
    }
}

std::optional<VECTOR3<double>> TerrainEffectRuntime::GetCharacterPosition(const WeakPointer<CharacterBase>& character) {
    const SharedPointer<CharacterBase> strong = character.Lock();
    // An expired character gives no position, which callers can tell apart from a character
    // standing at the origin.
    if (!strong)
        return std::nullopt;
    LOCK guard(strong->GetMutex());
    return strong->GetPosition();
}

bool TerrainEffectRuntime::AttackSees(const SharedPointer<Terrain>& terrain, const TerrainEffect& effect,
                                      const VECTOR3<double>& at, const VECTOR3<double>& extents,
                                      bool) {
    // Without an owner there is nobody whose sight could be blocked, so the attack counts as
    // seeing its target.
    const SharedPointer<CharacterBase> owner = effect.owner.Lock();
    if (!owner)
        return true;
    const TIME now = TIME::Now();
    VECTOR3<double> ownerExtents;
    PhaseSet_t phases;
    {
        // Extents and phases are copied under the owner's lock, which ends before the line of
        // sight is worked out. The ray starts at the effect's position, not at the owner's, but
        // uses the owner's size and phases.
        LOCK guard(owner->GetMutex());
        ownerExtents = CharacterBase::GetScaledExtents(owner, now);
        phases = owner->GetPhases();
    }
    return Host<DamageRulesHost>::Get().HasLineOfSight(terrain, owner, {}, at, extents, effect.position, ownerExtents,
                                                       now, phases, effect.instanceId);
}

void TerrainEffectRuntime::SendMovingDamage(Terrain& terrain, const TerrainEffect& effect, uint64_t zone,
                                            uint64_t firstMs, std::span<const VECTOR3<double>> positions) {
    SharedPointer<NetworkPacketTerrainEffectMovingDamage> packet(new NetworkPacketTerrainEffectMovingDamage(
        PacketIds_t{}, {}, NetworkPacketTerrainEffectMovingDamage::kType, uint32_t(positions.size())));
    packet->headerValues = {effect.id, firstMs, zone};
    // `point` is a slot that is filled and then appended by AddElement, so the assignment has to
    // come first for each position.
    for (const VECTOR3<double>& p : positions) {
        packet->point = p;
        packet->AddElement();
    }
    TerrainViewers::SendToNearbyPlayers(terrain, effect.position, effect.instanceId,
                                        SharedPointer<NetworkPacket>(packet), kMovingDamageQueue, {});
}

void TerrainEffectRuntime::SendInfo(const TerrainEffect& effect, std::span<const WeakPointer<Player_t>> players,
                                    TIME now, int queue) {
    // One packet is built and shared by all recipients, so it must not be changed once the first
    // send has been made.
    const SharedPointer<NetworkPacket> packet(CreateTerrainEffectInfoPacket(effect, now));
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    for (const WeakPointer<Player_t>& player : players)
        host.SendPacket(player, packet, queue);
}

void TerrainEffectRuntime::ApplyToPlayer(TerrainEffect& effect, const SharedPointer<Terrain>& terrain,
                                         const SharedPointer<Player_t>& player, TIME from, TIME to,
                                         Lockable& playerLock) {
    if (!terrain || !player)
        return;
    ApplyTerrainEffectToCharacter(effect, *terrain, PlayerAsCharacter(player), from, to, playerLock);
    // The run may end with the lock released, for example when the player is outside the area, but
    // the caller goes on using the player under it.
    if (!playerLock.IsHeld())
        playerLock.Relock();
}

// PlaceSpawnObject: game/instances/EffectSpawnObjects.cpp.

bool TerrainEffectRuntime::HasType(uint64_t typeId) { return bool(TerrainEffectType::GetType(typeId)); }

SharedPointer<TerrainEffect> TerrainEffectRuntime::MakeTerrainEffect(uint64_t typeId, const Placement_t& placement) {
    SharedPointer<const TerrainEffectType> type = TerrainEffectType::GetType(typeId);
    if (!type)
        return {};
    VECTOR3<double> direction = placement.direction;
    if (placement.typeDirectionTurns) {
        // The type's direction turned by quarter turns about the vertical axis.
        direction = type->direction;
        // Each turn maps (x, y, z) to (z, y, -x): (1, 0, 0) becomes (0, 0, -1), then (-1, 0, 0).
        // Four turns restore the start, so only the low two bits count and 5 turns equal 1. A
        // vertical direction is unchanged.
        for (uint32_t i = 0; i < (*placement.typeDirectionTurns & 3); ++i)
            direction = {direction.z, direction.y, -direction.x};
    }
    return SharedPointer<TerrainEffect>(new TerrainEffect(placement.effectId, type, placement.centre, placement.size,
                                                          direction, PhaseSet_t{}, {}, placement.start, kNone, {}, {}));
}

SharedPointer<LuaContext::Object_t> TerrainEffectRuntime::FindTerrainEffectType(uint64_t id) {
    SharedPointer<const TerrainEffectType> type = TerrainEffectType::GetType(id);
    return type ? SharedPointer<LuaContext::Object_t>(new Lua::TerrainEffectTypeObject(id, std::any(type)))
                : SharedPointer<LuaContext::Object_t>();
}

bool TerrainEffectRuntime::IsInArea(const Terrain& terrain, const TerrainEffect& effect, const VECTOR3<double>& position,
                                    const VECTOR3<double>& extents, TIME now, bool overTick) {
    // With the effect started at 1000 ms and `now` at 1200 ms, the span tested is 200 to 250 ms
    // when overTick is set, and 150 to 200 ms otherwise.
    const TIME current(now.ticks - effect.start.ticks);
    const TIME previous = overTick ? current : TIME(current.ticks - kNpcTickTicks);
    return effect.IsInArea(terrain, position, extents, previous,
                           overTick ? TIME(current.ticks + kNpcTickTicks) : current, 0);
}

void TerrainEffectRuntime::ActOn(Terrain& terrain, TerrainEffect& effect, const SharedPointer<Entity>& target,
                                 TIME now, Lockable& held) {
    // The conversion gives an empty pointer for an entity that is not a character, and `held` is
    // then left untouched.
    const SharedPointer<CharacterBase> character(target);
    if (!character)
        return;
    const TIME previous(now.ticks - effect.start.ticks);
    ApplyTerrainEffectToCharacter(effect, terrain, character, previous, TIME(previous.ticks + kNpcTickTicks), held);
    if (!held.IsHeld())
        held.Relock();
}

void TerrainEffectTickPass::FinishTick(Terrain& terrain, const NpcTickSnapshot_t& snapshot, TIME now, uint64_t) {
    // An effect can be listed by several chunks of the snapshot. Ids already seen are skipped,
    // since a second tick in the same pass would advance it twice.
    std::set<uint64_t> done;
    for (const auto& [key, chunk] : snapshot.chunks)
        for (const SharedPointer<TerrainEffect>& effect : chunk.effects)
            if (effect && done.insert(effect->id).second)
                TickTerrainEffect(terrain, *effect, now);
}
