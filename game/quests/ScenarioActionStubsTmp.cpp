/*
 * Gives scenario action kinds and the objective's event handlers inert bodies. Starting an action
 * answers Retry, progress and ticks yield a value-initialised ScenarioProgress_t, and interaction
 * handlers and queries answer false. The arrival hooks change neither the newcomer nor the
 * collected updates. No body takes or releases the lock it is handed, and none writes to an
 * action's state bytes.
 */
#include "game/quests/ScenarioObjective.h"
using S = QuestObjectiveScenario;
using R = ScenarioProgress_t;
using E = S::EStart;
// Expands to two unnamed parameters, the run and its lock, so a signature that uses it has one
// parameter more than it seems to.
#define ARGS const SharedPointer<TerrainInstance>&, Lockable&
// Retry leaves the state vector as it came in, so no start time is recorded for a later arrival to
// measure against.
template <uint32_t K> E S::ActionPlayerBuff<K>::Start(ARGS, std::vector<uint8_t>&) const { return E::Retry; }
template <uint32_t K> void S::ActionPlayerBuff<K>::PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&, std::span<const uint8_t>, ScenarioBuffUpdates_t&) const {}
template <uint32_t K> E S::ActionNpcBuff<K>::Start(ARGS, std::vector<uint8_t>&) const { return E::Retry; }
template <uint32_t K> void S::ActionNpcBuff<K>::NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&, std::span<const uint8_t>, ScenarioBuffUpdates_t&) const {}
// The template bodies above are visible in this source file alone, so each Kind used elsewhere
// needs an explicit instantiation here. A Kind without one compiles at its point of use but fails
// to link.
template class S::ActionPlayerBuff<8>;
template class S::ActionPlayerBuff<10>;
template class S::ActionNpcBuff<9>;
template class S::ActionNpcBuff<12>;
R S::PlayerActionInteractModel::GetProgress(std::span<const uint8_t>) const { return {}; }
R S::PlayerActionInteractModel::DoTick(ARGS, ScenarioActionState_t&) const { return {}; }
E S::PlayerActionInteractModel::Start(ARGS, std::vector<uint8_t>&) const { return E::Retry; }
bool S::PlayerActionInteractModel::ModelInteractedWith(ScenarioActionState_t&, const VECTOR3<int64_t>&, uint32_t, const std::string&) const { return false; }
// The two reference parameters keep whatever the caller put in them, so a caller has to initialise
// them before asking.
bool S::PlayerActionInteractModel::CanInteractWithModel(std::span<const uint8_t>, const VECTOR3<int64_t>&, uint32_t, uint64_t&, const std::string&, bool&) const { return false; }
R S::PlayerActionAttack::GetProgress(std::span<const uint8_t>) const { return {}; }
R S::PlayerActionAttack::DoTick(ARGS, ScenarioActionState_t&) const { return {}; }
E S::PlayerActionAttack::Start(ARGS, std::vector<uint8_t>&) const { return E::Retry; }
void S::PlayerActionAttack::NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&, std::span<const uint8_t>, ScenarioBuffUpdates_t&) const {}
R S::PlayerActionInteractNpc::GetProgress(std::span<const uint8_t>) const { return {}; }
R S::PlayerActionInteractNpc::DoTick(ARGS, ScenarioActionState_t&) const { return {}; }
E S::PlayerActionInteractNpc::Start(ARGS, std::vector<uint8_t>&) const { return E::Retry; }
void S::PlayerActionInteractNpc::NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&, std::span<const uint8_t>, ScenarioBuffUpdates_t&) const {}
bool S::PlayerActionInteractNpc::NpcInteractedWith(ScenarioActionState_t&, uint64_t, NPC_t&, const std::string&, const ScenarioContext_t&) const { return false; }
bool S::PlayerActionInteractNpc::CanInteractWithNpc(std::span<const uint8_t>, const NPC_t&, uint64_t&, const std::string&) const { return false; }
// Null means that there is no change for the id, so a caller has to test the pointer before using
// it.
const QuestNpcChange_t* S::PlayerActionInteractNpc::FindChange(uint64_t) const { return nullptr; }
R S::PlayerActionReachLocation::GetProgress(std::span<const uint8_t>) const { return {}; }
R S::PlayerActionReachLocation::DoTick(ARGS, ScenarioActionState_t&) const { return {}; }
E S::PlayerActionReachLocation::Start(ARGS, std::vector<uint8_t>&) const { return E::Retry; }
bool S::ScenarioCompleted(const ResizeableBuffer&) const { return false; }
bool S::NpcInteractedWith(const ResizeableBuffer&, QuestNpcEvent_t&) const { return false; }
// The ability id is cleared although the answer is false, so a caller never reads a stale id. The
// model query below leaves its ability pointer untouched instead.
bool S::CanInteractWithNpc(const Network::CBuffer_t&, const SharedPointer<Player_t>&, const QuestID_t&, const NPC_t&, uint64_t& a) const { a = 0; return false; }
bool S::ModelInteractedWith(const ResizeableBuffer&, QuestModelUse_t&) const { return false; }
bool S::CanInteractWithModel(const Network::CBuffer_t&, const QuestModelUse_t&, SharedPointer<const Ability>&, bool&) const { return false; }
bool S::ForwardNpcInteraction(const ScenarioContext_t&, NPC_t&, const std::string&) const { return false; }
bool S::ForwardCanInteractWithNpc(const ScenarioContext_t&, const NPC_t&, uint64_t&, const std::string&) const { return false; }
bool S::ForwardModelInteraction(const ScenarioContext_t&, const VECTOR3<int64_t>&, uint32_t, const std::string&) const { return false; }
bool S::ForwardCanInteractWithModel(const ScenarioContext_t&, const VECTOR3<int64_t>&, uint32_t, uint64_t&, const std::string&, bool&) const { return false; }
