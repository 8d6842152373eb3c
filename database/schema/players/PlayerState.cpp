#include "database/schema/players/PlayerState.h"

#include "world/players/Player.h"

namespace Database {

std::vector<uint8_t> SerializePlayerState(Player_t&, bool)
{
    return {};
}

} // namespace Database
