#pragma once
// What a quest item asks of the quest definitions and the quest runtime: which objectives of a
// generated quest take the item, and what using it means to one objective. The quest runtime
// implements it; the composition root installs it. Called under the player's lock.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/SharedPointer.h"

class Ability;
class Player_t;
class Terrain;
struct QuestID_t;

class QuestItemUseHost {
public:
    /// What an objective makes of the use.
    enum class EItemUsed : int32_t {
        Done = 0,         ///< the objective is complete now
        NotHere = 1,      ///< the use does not count at the player's place
        CastFirst = 2,    ///< a cast comes first; the use counts when it completes
        AlreadyDone = 3,  ///< the item means nothing (more) to the objective
    };
    struct Answer_t {
        EItemUsed answer = EItemUsed::AlreadyDone;
        SharedPointer<const Ability> ability; ///< the cast's ability (CastFirst; may be empty)
        bool consume = false;                 ///< the used item is taken (Done, CastFirst)
    };

    virtual ~QuestItemUseHost() = default;
    /// The objective indices that the quest-item entry of item `itemId` names in the definition
    /// of generated quest `generatedId`; none when the quest, its definition or the entry is
    /// missing.
    virtual std::optional<std::vector<uint16_t>> QuestItemObjectives(uint64_t generatedId, uint64_t itemId) = 0;
    /// Objective `objective` of the player's accepted quest `key` is told that its item was used
    /// in `terrain`; `askAbility` false once the cast has completed.
    virtual Answer_t ItemUsed(Player_t& player, const QuestID_t& key, uint16_t objective,
                              const SharedPointer<Terrain>& terrain, bool askAbility) = 0;
};
