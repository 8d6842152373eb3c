#include "game/scriptapi/ScriptFunctions.h"

#include <any>
#include <cstdint>
#include <optional>
#include <string>

#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/TickEventLua.h"
#include "net/packets/MovementPackets.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "universe/Universe.h"
#include "world/players/Chat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerNames.h"

namespace {
namespace time_fns {

// The added time starts this long after the call, so that the players hear of it first.
constexpr uint64_t kAddedTimeLeadMs = 250;
// The encounter tick's step, which the elapsed time counts in.
constexpr double kEncounterTickMs = 50;

int GetTimeBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<Lua::EncounterObject> encounter = f.Handle<Lua::EncounterObject>(1);
    if (!encounter)
        return f.Fail();
    const auto* held = std::any_cast<SharedPointer<TerrainInstance>>(&encounter->instance);
    if (!held || !*held)
        return f.Fail();
    const SharedPointer<TerrainInstance>& instance = *held;
    const LuaContext::LockKey_t key{0, instance->id, 0, 0, 0};
    if (!f.Lock(kLockLevelInstance, key, TerrainInstance::GetMutex(instance->id)) ||
        encounter->index >= instance->encounters.size())
        return f.Fail();
    const TerrainInstance::EncounterData_t& record = instance->encounters[encounter->index];
    const uint64_t elapsed = record.IsEngaged() ? record.elapsedMs : 0;
    f.PushNumber(double(uint32_t(elapsed)));
    f.PushNumber(kEncounterTickMs);
    return 2;
}

// Moves everyone's universe time, so a plugin may add at most Universe::kMaxAddedSeconds at once
// (beyond it, seconds x 1000 would also soon leave 64 bits): more is refused, not capped.
int AddTimeBody(ScriptFrame& f) {
    if (f.Count() < 1 || f.Count() > 2 || !f.IsNumber(1) || (f.Count() == 2 && !f.IsNumber(2)))
        return f.Fail();
    const int64_t seconds = *f.Integer(1);
    if (seconds < 1 || double(seconds) > Universe::kMaxAddedSeconds)
        return f.Fail();
    const int64_t durationMs = f.Count() == 2 ? *f.Integer(2) : 0;
    if (durationMs < 0)
        return f.Fail();
    SharedPointer<NetworkPacketAddUniverseTime> packet(
        new NetworkPacketAddUniverseTime(PacketIds_t{}, {}, NetworkPacketAddUniverseTime::kType));
    uint64_t start = 0, amount = 0, duration = 0;
    if (!Universe::MakeAddedTime(double(seconds), kAddedTimeLeadMs, uint64_t(durationMs), start, amount, duration))
        return f.Fail();
    Universe::AddUniverseTime(start, amount, duration);
    packet->values = {amount, start, duration};
    const SharedPointer<NetworkPacket> shared(packet);
    for (const SharedPointer<Player_t>& player : GetNamedPlayers())
        NetworkPacket::Send(shared, PlayerAsPeer(player), Chat::kChatQueue);
    return f.PushBoolean(true);
}

// Each plugin holds at most TickEventLua::kMaxLivePerPlugin events, and nothing cancels an event
// of count -1 but a failing or missing function: beyond the cap the call is refused.
int DoInIntervalBody(ScriptFrame& f) {
    if (f.Count() != 3 || !f.IsNumber(1) || !f.IsNumber(2) || !f.IsText(3))
        return f.Fail();
    const int32_t interval = *f.Integer32(1);
    const int32_t count = *f.Integer32(2);
    if (interval <= 0 || (count != -1 && count <= 0))
        return f.Fail();
    std::optional<std::string> function = f.Text(3);
    if (!function)
        return f.Fail();
    SharedPointer<TickEventLua> event = TickEventLua::Make(count, interval, std::move(*function), f.Context().owner);
    if (!event)
        return f.Fail();
    // Without the fast scheduler (during the plugins' start-up) the event is dropped; the call
    // still succeeds.
    const TIME now = f.Context().callTime;
    TickEventScheduler::AddTickEventDelayed(SharedPointer<TickEvent>(event), SCHEDULER_FAST, &now, 0);
    return f.PushBoolean(true);
}

} // namespace time_fns
} // namespace

int Lua::GetTime(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, time_fns::GetTimeBody); }
int Lua::AddTime(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, time_fns::AddTimeBody); }
int Lua::DoInInterval(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, time_fns::DoInIntervalBody); }
