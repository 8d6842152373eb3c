#include "net/NetworkPeer.h"

#include "net/NetworkPacket.h"

// Out of line: the held packets need the complete packet class to be released.
NetworkPeer::NetworkPeer() = default;
NetworkPeer::~NetworkPeer() = default;
