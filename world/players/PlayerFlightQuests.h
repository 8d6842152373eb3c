#pragma once
// Where a player's open quests lie on a space object it flies to: the places its ship prefers
// to arrive above.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"

class Player_t;

/// The quest places on `target`, in the player's quest key order: for each of this server's
/// quests the player holds open (states 0, 4, 6 and 7), the centre (corner + size / 2 per axis,
/// in cells) of the first entity of its generated quest (PlayerQuestsHost) at `target`. When
/// `preferredQuest` is one of them, its place alone. Under the player's lock.
std::vector<VECTOR3<int64_t>> QuestPlacesOn(const SharedPointer<Player_t>& player, const SpaceLocationKey& target,
                                            uint64_t preferredQuest);
