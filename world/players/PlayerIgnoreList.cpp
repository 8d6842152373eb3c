#include "world/players/PlayerIgnoreList.h"

#include <memory>
#include <utility>
#include <vector>

#include "net/NetworkPeer.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerServerLinks.h"

namespace {

// The character a friend or ignore list belongs to, as the list functions of the store see it.
class IgnoreListOwner final : public Database::FriendListCharacter {
public:
    explicit IgnoreListOwner(const SharedPointer<Player_t>& player)
        : player_(player), characterId_(PlayerAsPeer(*player).GetPlayerId()), local_(!StoredElsewhere(*player)) {}

    uint64_t GetCharacterId() const override { return characterId_; }
    bool IsLocal() const override { return local_; }

    // A visiting character's list changes (and the renames it sees) go home as friend actions.
    void SendFriendActions(std::vector<Database::FriendAction_t> actions) override {
        SharedPointer<Player_t> player = player_.Lock();
        if (!player || actions.empty())
            return;
        AtomicPlayerActionParts parts;
        for (Database::FriendAction_t& action : actions)
            parts.push_back(std::make_unique<PlayerActionFriend>(
                action.key, std::move(action.name), std::move(action.note),
                PlayerActionFriend::EOperation(uint8_t(action.operation))));
        SendAtomicPlayerAction(player, std::move(parts));
    }

private:
    WeakPointer<Player_t> player_;
    uint64_t characterId_;
    bool local_;
};

} // namespace

SharedPointer<Database::FriendListCharacter> MakeFriendListOwner(const SharedPointer<Player_t>& player) {
    return SharedPointer<Database::FriendListCharacter>(new IgnoreListOwner(player));
}

PlayerIgnoreList_t::PlayerIgnoreList_t(const SharedPointer<Player_t>& player) : owner(MakeFriendListOwner(player)) {
    list.character = owner;
}
