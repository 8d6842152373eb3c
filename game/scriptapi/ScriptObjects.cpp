/*
 * Takes over the caller's reference to a packet and tags the wrapper with its kind code.
 */
#include "game/scriptapi/ScriptObjects.h"

#include "net/packets/SocialPackets.h"

Lua::NetworkPacketObject::NetworkPacketObject(SharedPointer<NetworkPacketLua> p)
    : Object_t(kTypeCode), packet(std::move(p)) {}

Lua::NetworkPacketObject::~NetworkPacketObject() = default;
