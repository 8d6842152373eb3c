#pragma once
// The character information other clients see of a character (type 30).
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"

class NetworkPacket;

/// The packets that describe character `characterId` to a client, the information first: the
/// live player's while it is in the world (with `extras` its buff list and the packets attached
/// to it and not yet delivered after it, Entity::AttachNetworkPacket), the stored character's
/// while it is not online, and otherwise a character event 20 for the id. Takes the described
/// player's lock.
std::vector<SharedPointer<NetworkPacket>> GetCharacterInfo(uint64_t characterId, bool extras);
