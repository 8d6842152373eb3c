#include "world/players/Chat.h"

// Stand-in (subsystem 7): until chat message routing is built: players can be online, but no chat
// packet reaches them yet, so a system message is dropped.
namespace Chat {

void SendSystemMessageToAll(const std::string&) {}

} // namespace Chat
