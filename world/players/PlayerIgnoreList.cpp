#include "world/players/PlayerIgnoreList.h"

#include <memory>
#include <utility>
#include <vector>

#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"

namespace {

// The character an ignore list belongs to, as the list functions of the store see it.
class IgnoreListOwner final : public Database::FriendListCharacter {
public:
    explicit IgnoreListOwner(const SharedPointer<Player_t>& player)
        : player_(player), characterId_(player->characterId), local_(player->homeId == Player_t::kNone) {}

    uint64_t GetCharacterId() const override { return characterId_; }
    bool IsLocal() const override { return local_; }

    // Renames a visiting character sees go home as update actions of the ignore list.
    void SendFriendActions(std::vector<Database::FriendAction_t> actions) override {
        SharedPointer<Player_t> player = player_.Lock();
        if (!player || actions.empty())
            return;
        AtomicPlayerActionParts parts;
        for (Database::FriendAction_t& action : actions)
            parts.push_back(std::make_unique<PlayerActionFriend>(
                action.key, std::move(action.name), std::move(action.note),
                PlayerActionFriend::EOperation(uint8_t(action.operation))));
        Player_t::SendAtomicPlayerAction(player, std::move(parts));
    }

private:
    WeakPointer<Player_t> player_;
    uint64_t characterId_;
    bool local_;
};

} // namespace

PlayerIgnoreList_t::PlayerIgnoreList_t(const SharedPointer<Player_t>& player)
    : owner(new IgnoreListOwner(player)) {
    list.character = owner;
}
