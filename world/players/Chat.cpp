#include "world/players/Chat.h"

// Least implementation until the players subsystem is built: nobody can be online, so there is
// nobody to tell.
namespace Chat {

void SendSystemMessageToAll(const std::string&) {}

} // namespace Chat
