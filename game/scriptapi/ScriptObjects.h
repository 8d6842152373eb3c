#pragma once
// The wrappers of game objects that only the script API makes (the scripting runtime below holds
// those it can name itself: abilities, buffs, species, positions, variables, characters and
// encounters). Each is made for one call's object list and never changed afterwards.
#include <cstdint>

#include "core/SharedPointer.h"
#include "scripting/LuaContext.h"

class NetworkPacketLua;

namespace Lua {

/// A script packet made by CreatePacket (kind 28), not sent until it is attached to a character.
class NetworkPacketObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 28;
    explicit NetworkPacketObject(SharedPointer<NetworkPacketLua> packet);
    ~NetworkPacketObject() override;

    const SharedPointer<NetworkPacketLua> packet;
};

} // namespace Lua
