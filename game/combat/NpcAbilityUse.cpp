#include "game/combat/NpcAbilityUse.h"

#include "net/NetworkPacket.h"
#include "world/npcs/Npc.h"

void NpcAbilityUse::WriteInitialCooldowns(NPC_t&) {}

NpcAbilityChoice_t NpcAbilityUse::ChooseAbility(const SharedPointer<NPC_t>&, NpcAbilityTick_t&) { return {}; }

NpcAbilityBooking_t NpcAbilityUse::BeginBooking(const NPC_t&) { return {}; }

void NpcAbilityUse::Book(const NPC_t&, NpcAbilityBooking_t&, NpcAbilityChoice_t&, bool, bool) {}

void NpcAbilityUse::CancelCastOnHold(NPC_t&, NpcAbilityBooking_t&, std::vector<SharedPointer<NetworkPacket>>&) {}

void NpcAbilityUse::WriteBack(NPC_t&, const NpcAbilityBooking_t&) {}

void NpcAbilityUse::FinishTick(const SharedPointer<NPC_t>&, const NpcAbilityChoice_t&, const SharedPointer<CharacterBase>&,
                               const SharedPointer<CharacterBase>&, bool, TIME, std::vector<SharedPointer<NetworkPacket>>&) {}
