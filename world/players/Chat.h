#pragma once
#include <string>

namespace Chat {

/// Sends `text` (a message key for the client) as a system chat message to every online player.
void SendSystemMessageToAll(const std::string& text);

/// `value` made safe as a parameter of a message key: "%" becomes "%0" first, then "=", "?",
/// "|", "<" and ">" become "%1" to "%5".
std::string EscapeMessageParameter(const std::string& value);

} // namespace Chat
