#include "world/players/Player.h"

void Player_t::RestoreState(bool, std::span<const uint8_t>)
{
}
