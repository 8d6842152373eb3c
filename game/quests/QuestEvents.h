#pragma once
// Named game events as the quests hear them: the event objectives of a player's accepted quests
// count them. The script API's event function calls this; so may any game code that raises a
// named event for a player.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"

class AtomicPlayerActionPart;
class Player_t;
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;

namespace QuestEvents {

/// Offers the event `name` (with its key, value, string value and amount) to every objective of
/// the player's accepted quests; the progress of each quest that counted it is stored, sent and,
/// for a player stored elsewhere, appended to `parts`. True when any objective counted it. Under
/// the player's lock.
bool EventTriggered(const SharedPointer<Player_t>& player, const std::string& name, std::string_view key, double value,
                    const std::string& text, uint64_t amount, AtomicPlayerActionParts& parts);

} // namespace QuestEvents
