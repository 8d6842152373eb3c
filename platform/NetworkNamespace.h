#pragma once
#include <string>

namespace platform {

/// Moves the calling thread (only it) into the named network namespace made by
/// `ip netns add NAME`; sockets it makes afterwards live there. False when the namespace does
/// not exist or the process may not enter it. For tests that need a network of their own.
bool JoinNetworkNamespace(const std::string& name);

} // namespace platform
