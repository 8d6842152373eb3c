#include "world/players/Chat.h"

#include <cstring>

// Stand-in (subsystem 7): until chat message routing is built: players can be online, but no chat
// packet reaches them yet, so a system message is dropped.
namespace Chat {

void SendSystemMessageToAll(const std::string&) {}

std::string EscapeMessageParameter(const std::string& value) {
    static constexpr char kSpecial[] = "%=?|<>";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const char* found = c == '\0' ? nullptr : std::strchr(kSpecial, c);
        if (!found) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        out.push_back(char('0' + (found - kSpecial)));
    }
    return out;
}

} // namespace Chat
