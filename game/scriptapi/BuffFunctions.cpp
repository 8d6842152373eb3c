#include "game/scriptapi/ScriptFunctions.h"

#include <cmath>
#include <optional>
#include <utility>

#include "game/scriptapi/ScriptFrame.h"
#include "net/packets/CombatPackets.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerServerLinks.h"

// A script changes a character's buffs at once, under the character locks of its call; only the
// announcement (the buff packet to the observers, and a player's own state change) waits until
// the call has committed, so that a call that fails sends nothing about it.

namespace {

constexpr std::pair<uint64_t, uint64_t> kNoQuest{~uint64_t(0), ~uint64_t(0)};

// The characters and the buff one call names, resolved and locked.
struct BuffCall_t {
    SharedPointer<CharacterBase> target;
    SharedPointer<CharacterBase> causer;
    SharedPointer<const Buff> buff;
    std::pair<uint64_t, uint64_t> quest = kNoQuest;

    BuffCauserKey_t Key() const { return Entity::GetCauserKey(SharedPointer<Entity>(causer), *buff); }
};

SharedPointer<const Buff> BuffAt(const ScriptFrame& f, int index) {
    SharedPointer<LuaContext::BuffObject> object = f.Handle<LuaContext::BuffObject>(index);
    return object ? object->buff : SharedPointer<const Buff>();
}

// The quest id an optional argument names; the empty one for anything but a quest handle.
std::pair<uint64_t, uint64_t> QuestAt(const ScriptFrame& f, int index) {
    if (index > f.Count())
        return kNoQuest;
    SharedPointer<Lua::QuestIDObject> object = f.Handle<Lua::QuestIDObject>(index);
    return object ? std::pair{object->questId, object->sourceId} : kNoQuest;
}

// (target, buff): the one character is both target and causer.
std::optional<BuffCall_t> ShortForm(ScriptFrame& f) {
    BuffCall_t call;
    call.target = f.Character(1);
    call.buff = BuffAt(f, 2);
    if (!call.target || !call.buff || !f.LockCharacter(*call.target))
        return std::nullopt;
    call.causer = call.target;
    return call;
}

// (target, causer, buff): the causer is locked before the target.
std::optional<BuffCall_t> LongForm(ScriptFrame& f) {
    BuffCall_t call;
    call.target = f.Character(1);
    call.causer = f.Character(2);
    call.buff = BuffAt(f, 3);
    if (!call.target || !call.causer || !call.buff || !f.LockCharacter(*call.causer) || !f.LockCharacter(*call.target))
        return std::nullopt;
    return call;
}

// The form the argument count picks: `shortCount` arguments for the short one, one more for the long.
std::optional<BuffCall_t> ExactForm(ScriptFrame& f, int shortCount) {
    if (f.Count() == shortCount)
        return ShortForm(f);
    if (f.Count() == shortCount + 1)
        return LongForm(f);
    return std::nullopt;
}

// After the commit: the buff's new state (or its removal) to the target's observers, and to a
// player target its own state change. `removed` names the definition of a buff taken off.
void QueueBuffNotice(ScriptFrame& f, const BuffCall_t& call, const SharedPointer<CharacterBuff>& instance,
                     bool removed) {
    const TIME time = f.Context().callTime;
    f.After([target = call.target, causer = call.causer, buff = call.buff, instance, removed, time]() {
        const SharedPointer<Entity> entity(target);
        SharedPointer<NetworkPacketBuff> packet;
        {
            LOCK lock(target->GetMutex());
            AtomicPlayerActionParts parts;
            if (removed) {
                packet = Entity::CreateBuffNetworkPacket(entity, SharedPointer<Entity>(causer), buff, time, parts);
            } else {
                const BuffCauserKey_t key = Entity::GetCauserKey(SharedPointer<Entity>(causer), *instance->definition);
                packet = CharacterBuff::CreateBuffPacket(instance, time, key, *target, parts);
            }
            // Only a player stored on another server has a home to tell.
            if (SharedPointer<Player_t> player = CharacterAsPlayer(target);
                player && StoredElsewhere(*player) && !parts.empty())
                SendAtomicPlayerAction(player, std::move(parts));
        }
        if (packet)
            Entity::SendNetworkPacketToObservers(SharedPointer<NetworkPacket>(packet), entity);
    });
}

int AddBuffStackBody(ScriptFrame& f) {
    if (f.Count() < 2 || !f.IsHandle(1) || !f.IsHandle(2))
        return f.Fail();
    std::optional<BuffCall_t> call;
    if (BuffAt(f, 2)) {
        call = ShortForm(f);
        if (call)
            call->quest = QuestAt(f, 3);
    }
    if (!call && f.Count() >= 3) {
        call = LongForm(f);
        if (call)
            call->quest = QuestAt(f, 4);
    }
    if (!call)
        return f.Fail();
    const TIME time = f.Context().callTime;
    const SharedPointer<Entity> target(call->target);
    const BuffCauserKey_t key = call->Key();
    SharedPointer<CharacterBuff> instance = Entity::GetBuff(target, key, call->buff->id);
    if (instance) {
        instance->AddStack(time, 0, call->quest);
    } else {
        // A script may put any buff on any character: immunity is not asked.
        const uint8_t level = call->causer->GetLevel(call->target.get());
        instance = ScheduleBuffTick(call->buff, target, SharedPointer<Entity>(call->causer), time, 0.0, 0.0, 0,
                                    call->quest, level);
        if (instance)
            Entity::AddBuff(target, key, instance);
    }
    if (!instance)
        return f.PushBoolean(false);
    QueueBuffNotice(f, *call, instance, false);
    return f.PushBoolean(true);
}

// Whether buff damage from `causer` is recorded at the causer's level: a player's, or that of an
// NPC a player controls directly.
bool CountsAtCauserLevel(const CharacterBase& causer) {
    if (causer.GetCharacterType() == 1)
        return true;
    const auto* npc = dynamic_cast<const NPC_t*>(&causer);
    return npc && npc->Master && npc->Master->GetCharacterType() == 1;
}

int AddBuffDamageBody(ScriptFrame& f) {
    if (f.Count() < 3)
        return f.Fail();
    // The amount is read before any handle: a bad amount changes nothing.
    const std::optional<double> amount = f.Number(f.Count());
    if (!amount || std::isnan(*amount))
        return f.Fail();
    std::optional<BuffCall_t> call = ExactForm(f, 3);
    if (!call)
        return f.Fail();
    const TIME time = f.Context().callTime;
    const SharedPointer<Entity> target(call->target);
    const uint8_t causerLevel = call->causer->GetLevel(call->target.get());
    const double factor = std::pow(call->causer->GetLevelScalingBase(), double(causerLevel) - 1.0);
    const uint8_t level = *amount >= 0 && CountsAtCauserLevel(*call->causer) ? causerLevel
                                                                               : call->target->GetOwnLevel(nullptr);
    const BuffCauserKey_t key = call->Key();
    SharedPointer<CharacterBuff> instance = Entity::GetBuff(target, key, call->buff->id);
    if (instance) {
        AddToBuffStoredValue(*call->buff, *amount, level, *instance, factor);
    } else {
        instance = ScheduleBuffTick(call->buff, target, SharedPointer<Entity>(call->causer), time, *amount, factor, 0,
                                    kNoQuest, level);
        if (instance)
            Entity::AddBuff(target, key, instance);
    }
    if (instance)
        QueueBuffNotice(f, *call, instance, false);
    return f.PushBoolean(true);
}

int RemoveBuffBody(ScriptFrame& f) {
    std::optional<BuffCall_t> call = ExactForm(f, 2);
    if (!call)
        return f.Fail();
    const SharedPointer<Entity> target(call->target);
    const BuffCauserKey_t key = call->Key();
    if (!Entity::GetBuff(target, key, call->buff->id))
        return f.PushBoolean(false);
    Entity::RemoveBuff(target, key, call->buff->id);
    QueueBuffNotice(f, *call, {}, true);
    return f.PushBoolean(true);
}

int GetBuffStacksBody(ScriptFrame& f) {
    std::optional<BuffCall_t> call = ExactForm(f, 2);
    if (!call)
        return f.Fail();
    const SharedPointer<CharacterBuff> instance =
        Entity::GetBuff(SharedPointer<Entity>(call->target), call->Key(), call->buff->id);
    return f.PushNumber(instance ? double(instance->GetStacks(f.Context().callTime)) : 0.0);
}

} // namespace

int Lua::AddBuffStack(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, AddBuffStackBody); }
int Lua::AddBuffDamage(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, AddBuffDamageBody); }
int Lua::RemoveBuff(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, RemoveBuffBody); }
int Lua::GetBuffStacks(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, GetBuffStacksBody); }
