#include "game/scriptapi/ScriptFunctions.h"

#include <algorithm>
#include <optional>

#include "game/scriptapi/ScriptFrame.h"
#include "world/npcs/Npc.h"

// Both change the NPC at once under the call's lock on it; the NPC tick carries the change out
// (the lifetime running out, the flight) on its next ticks.

namespace {

constexpr uint32_t kTickMs = 50;

int DespawnBody(ScriptFrame& f) {
    if (f.Count() < 1)
        return f.Fail();
    SharedPointer<NPC_t> npc = f.Npc(1);
    if (!npc || !f.LockCharacter(*npc))
        return f.Fail();
    npc->GetMutex().AssertHeld(); // held by the call's context until it commits
    if (f.Count() >= 2 && f.IsNumber(2)) {
        // The low 32 bits, unsigned: a negative delay is a very long one, cut to the lifetime.
        const uint32_t delayMs = uint32_t(uint64_t(*f.Integer(2)));
        const uint32_t ticks = std::min(std::max<uint32_t>(delayMs / kTickMs, 1), npc->life.Lifetime);
        npc->life.TickCounter = int32_t(std::min<uint32_t>(npc->life.Lifetime - ticks, INT32_MAX));
    }
    npc->Flags |= NPC_t::FlagBits::limitedLifetime;
    return f.PushBoolean(false);
}

int FleeBody(ScriptFrame& f) {
    if (f.Count() != 2 || !f.IsNumber(2))
        return f.Fail();
    SharedPointer<NPC_t> npc = f.Npc(1);
    if (!npc || !f.LockCharacter(*npc))
        return f.Fail();
    npc->GetMutex().AssertHeld(); // held by the call's context until it commits
    const uint32_t durationMs = uint32_t(uint64_t(*f.Integer(2)));
    if (!npc->IsInCombat())
        return f.PushBoolean(false);
    npc->combat.FleeTime = durationMs;
    return f.PushBoolean(true);
}

} // namespace

int Lua::Despawn(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, DespawnBody); }
int Lua::Flee(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, FleeBody); }
