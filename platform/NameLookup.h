#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Socket.h"

// Host names and service entries of the system's resolver. Lookups block the calling thread.
namespace platform {

/// The IPv4 address of `name` with `port`: a dotted IPv4 address as it stands, otherwise the
/// first IPv4 address the resolver gives for the host name. Empty when neither works.
std::optional<SocketAddress_t> ResolveIPv4(std::string_view name, uint16_t port);

/// The TCP port of the system's service entry `service` ("mail"), or `fallback` without one.
uint16_t ServiceTcpPort(const char* service, uint16_t fallback);

/// The machine's host name. False when the system cannot give it.
bool LocalHostName(std::string& name);

} // namespace platform
