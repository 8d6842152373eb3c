#pragma once
#include <string>

namespace Chat {

/// Sends `text` (a message key for the client) as a system chat message to every online player.
void SendSystemMessageToAll(const std::string& text);

} // namespace Chat
