// What damage entries and value modifiers leave behind: the terrain effect of an area, and the
// deferred buff changes of talents and buffs.
#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "core/Mutex.h"
#include "damage/AbilityDamageEvaluation.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "rules/Talent.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainEffect.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterBuff.h"

// Builds the terrain effect for an area entry, or returns an empty pointer for single-target
// entries and beams. Surrounding areas get an outer and an inner size and no direction; the
// remaining areas get one size, a direction and an angle. The caster is held weakly, so the effect
// does not keep it alive; without a caster the open world's instance is used.
SharedPointer<TerrainEffectAttack> AbilityDamageEvaluation::CreateTerrainEffect(
    const AbilityDamage& entry, uint64_t id, const SharedPointer<CharacterBase>& caster,
    const VECTOR3<double>& position, const VECTOR3<double>& orientation, TIME start, TIME now) {
    const auto* area = dynamic_cast<const AbilityDamageMultiTarget*>(&entry);
    if (!area || entry.type == AbilityDamage::EType::Beam)
        return {};
    const double r = entry.GetBaseRadius();
    const bool lineOfSight = !area->ignoreCollision;
    const uint64_t instanceId = caster ? caster->GetTerrainInstanceID() : TerrainRecords::kOpenWorld;
    if (entry.type == AbilityDamage::EType::Surrounding) {
        const auto& s = static_cast<const AbilityDamageSurrounding&>(entry);
        // An area that may be channelled while moving reaches a little beyond its radius and
        // counts a thinner shell as its inside.
        const bool moving = GetChannelingMovementSpeed(entry, SharedPointer<Entity>(caster), now) != 0.0;
        const double extra = moving ? 2.0 : 0.0;
        const double margin = moving ? std::min(r * 0.25, 2.0) : 0.0;
        // Sizes are diameters. With r = 10 while moving, the margin is min(2.5, 2) = 2, giving
        // size 22 and inner 18; with r = 4 the margin is 1, giving 10 and 7. When not moving, both
        // equal 2r.
        const double size = 2.0 * r + extra, inner = 2.0 * r - margin;
        return SharedPointer<TerrainEffectAttack>(new TerrainEffectAttack(
            id, position, {size, size, size}, {inner, inner, inner}, {0.0, 0.0, 0.0}, {},
            WeakPointer<CharacterBase>(caster), start, instanceId, 0.0, s.minRadius, lineOfSight, s.cylindrical,
            area->aiHints));
    }
    // The static cast relies on each area type that is neither beam nor surrounding being a cone;
    // a new area type needs its own branch before this point.
    const auto& c = static_cast<const AbilityDamageCone&>(entry);
    const double size = 2.0 * r;
    // Only the yaw counts, so the direction stays level: yaw 0 points along +z, a quarter turn
    // along +x.
    const VECTOR3<double> direction{std::sin(orientation.y), 0.0, std::cos(orientation.y)};
    return SharedPointer<TerrainEffectAttack>(new TerrainEffectAttack(
        id, position, {size, size, size}, {size, size, size}, direction, {}, WeakPointer<CharacterBase>(caster), start,
        instanceId, c.angle, -1.0, lineOfSight, false, area->aiHints));
}

std::function<void()> AbilityDamageEvaluation::ToFunction(const ModifyValueTalentBuffDesc_t& record,
                                                          const SharedPointer<CharacterBase>& character) {
    // Both captures are copies, so the buff definition and the character stay alive until the
    // deferred call runs, however late that is.
    return [record, character] {
        if (!record.buff || !character)
            return;
        const SharedPointer<Entity> entity(character);
        const Buff& definition = *record.buff;
        SharedPointer<NetworkPacketBuff> packet;
        {
            // The stack change and the packet describing it are made under one hold of the
            // entity's mutex, so the packet matches the state just written.
            LOCK lock(entity->GetMutex());
            const TIME now = TIME::Now();
            const BuffCauserKey_t key = Entity::GetCauserKey(entity, definition);
            const std::pair<uint64_t, uint64_t> noCauser{~uint64_t(0), ~uint64_t(0)};
            AtomicPlayerActionParts parts;
            // A non-zero count removes that many stacks; zero means add one, either to the buff
            // already present or by scheduling a new one. The character acts as its own causer in
            // both cases.
            if (record.count != 0) {
                Entity::RemoveBuffStacks(entity, key, definition.id, record.count, now);
                packet = Entity::CreateBuffUpdate(entity, key, definition.id, now, parts);
            } else {
                SharedPointer<CharacterBuff> buff = Entity::FindBuff(entity, entity, record.buff);
                if (buff) {
                    buff->AddStack(now, 0, noCauser);
                } else {
                    buff = ScheduleBuffTick(record.buff, entity, entity, now, 0.0, 0.0, 0, noCauser,
                                            entity->GetLevel(nullptr));
                    Entity::AddBuff(entity, key, buff);
                }
                if (buff)
                    packet = CharacterBuff::CreateBuffPacket(buff, now, key, *entity, parts);
            }
            if (character->GetCharacterType() == 1 && !parts.empty())
                Host<PlayerEntityHost>::Get().SendAtomicPlayerAction(*entity, parts);
        }
        // Observers are notified after the block above has released the mutex.
        if (packet)
            Entity::SendNetworkPacketToObservers(SharedPointer<NetworkPacket>(packet), entity);
    };
}
