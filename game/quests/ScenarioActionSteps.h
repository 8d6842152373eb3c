#pragma once
// Steps the scenario action kinds share: the run's named NPCs, its spawn points, the players a
// packet goes to, the once-per-run log of a missing target, and the fields of their state bytes.
// Private to this folder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteWriter.h"
#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"
#include "quests/ScenarioInfo.h"

class NPC_t;
class NetworkPacket;
class Player_t;
class TerrainInstance;

namespace ScenarioActionSteps {

/// The live NPCs registered under `name` in ascending id; none when the name has no entry.
/// Under the run's stripe.
std::optional<std::vector<SharedPointer<NPC_t>>> LiveNpcs(const TerrainInstance& instance, std::string_view name);
/// The players of the run that still exist, in ascending id. Under the run's stripe.
std::vector<SharedPointer<Player_t>> LivePlayers(const TerrainInstance& instance);
/// Sends `packet` to every player of `players` on `queue`.
void SendToPlayers(const std::vector<SharedPointer<Player_t>>& players, const SharedPointer<NetworkPacket>& packet,
                   int queue);

/// What a spawn point lookup found.
struct SpawnLookup_t {
    bool hasInfo = false; ///< the registry holds the run's scenario
    std::optional<ScenarioSpawnpoint_t> point;
};
/// The spawn point (`key`, `index`) of the run's scenario (its name is the registry key).
SpawnLookup_t FindSpawnpoint(const TerrainInstance& instance, const ScenarioSpawnKey_t& key, uint64_t index);

/// Logs at WARNING, once per run, action and cause, that a scenario action names something that
/// does not exist (`what` "NPC", "buff", ...); the action then ends as for a missing target.
void LogMissing(const TerrainInstance& instance, uint64_t actionId, std::string_view what, std::string_view name);

/// The scenario clock of the run. Under the run's stripe.
uint64_t Clock(const TerrainInstance& instance);

/// How many model loads and state changes change-model actions queued that have not run yet
/// (diagnostics and tests).
size_t ScenarioPendingModelJobs();

// --- state bytes ---------------------------------------------------------------------------
// An action's state is big-endian, each field at a fixed offset. A state too short for a field
// reads it as 0 (the action has not recorded it yet); a write that does not fit is left out.

/// The state from `offset` on; failed when the offset lies behind its end.
inline Network::CBuffer_t StateAt(std::span<const uint8_t> state, size_t offset) {
    if (offset > state.size())
        return Network::CBuffer_t().Fail();
    return Network::CBuffer_t(state.data() + offset, state.size() - offset);
}
template <class T> T ReadState(std::span<const uint8_t> state, size_t offset) {
    T value = 0;
    Network::Read(StateAt(state, offset), value);
    return value;
}
inline uint64_t ReadU64(std::span<const uint8_t> state, size_t offset) { return ReadState<uint64_t>(state, offset); }
inline uint16_t ReadU16(std::span<const uint8_t> state, size_t offset) { return ReadState<uint16_t>(state, offset); }
inline uint8_t ReadU8(std::span<const uint8_t> state, size_t offset) { return ReadState<uint8_t>(state, offset); }

/// Writes `value` at `offset` when it fits inside the state; answers whether it did.
template <class T> bool WriteState(std::vector<uint8_t>& state, size_t offset, T value) {
    if (offset > state.size())
        return false;
    const Network::Buffer_t at(state.data() + offset, state.size() - offset);
    return Network::Write(at, value).remaining != at.remaining;
}
inline bool WriteU64(std::vector<uint8_t>& state, size_t offset, uint64_t value) { return WriteState(state, offset, value); }
inline bool WriteU16(std::vector<uint8_t>& state, size_t offset, uint16_t value) { return WriteState(state, offset, value); }
inline bool WriteU8(std::vector<uint8_t>& state, size_t offset, uint8_t value) { return WriteState(state, offset, value); }
inline void AppendU64(std::vector<uint8_t>& state, uint64_t value) { Network::ByteWriter(state).Put(value); }

} // namespace ScenarioActionSteps
