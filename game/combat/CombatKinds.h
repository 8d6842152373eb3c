#pragma once
// The numbers the combat rules share: kinds of characters and of damage sources.
#include <cstdint>

namespace CombatKinds {
/// CharacterBase::GetCharacterType.
inline constexpr uint32_t kNpc = 0;
inline constexpr uint32_t kPlayer = 1;
inline constexpr uint32_t kVehicle = 2;
/// The low four bits of a damage call's source word.
inline constexpr uint8_t kSourceAbility = 4;
inline constexpr uint8_t kSourceBuff = 5;
inline constexpr uint8_t kSourceBuffAbility = 0xa;
/// No character, party or id.
inline constexpr uint64_t kNoId = ~uint64_t(0);
} // namespace CombatKinds
