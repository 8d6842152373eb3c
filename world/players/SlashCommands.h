#pragma once
// The slash commands of the chat: a line that begins with "/" and names no channel. The
// commands are tested in a fixed order, each by its word as a prefix of what follows the slash;
// a line that matches none, or a command of a rank the sender does not have, is dropped without
// a reply. Administrator commands (rank 4) run only for a sender who plays on this server.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "world/players/Chat.h"

class NetworkPacket;
class NetworkPacketChatMessage;
class Party;
class Player_t;

namespace Chat {

/// A slash-command line as the routing hands it on: the received packet, its text, the sender,
/// the sender's lock (held) and the sender as it was read under that lock.
struct SlashLine_t {
    NetworkPacketChatMessage& packet;
    std::string_view line;
    const SharedPointer<Player_t>& sender;
    LOCK& senderLock;
    const Speaker_t& speaker;
};

/// Runs the command `line` names, or nothing. The sender's lock may be released on the way.
void RunSlashCommand(const SlashLine_t& line);

/// The costlier lines of the flood budget: the universe channel and the player list, which visit
/// every online player.
bool IsCostlyLine(std::string_view line);

/// The longest player list the "who" command sends.
inline constexpr size_t kMaxListedPlayers = 100;

} // namespace Chat

/// Stops the server: kind 0 stop, 1 restart, 2 stop for a pending update (the first two also
/// switch the automatic update off). Any thread.
void RequestServerShutdown(int32_t kind);

/// What the slash commands ask of the owners of parties, friend lists, ships and quests.
/// Installed by the composition root (server/Wiring.cpp); safe from any thread.
class ChatCommandHost {
public:
    virtual ~ChatCommandHost() = default;
    /// `inviter` invites `invitee` into its party (the two players' locks are not held).
    virtual void InviteToParty(const SharedPointer<Player_t>& inviter, const SharedPointer<Player_t>& invitee) = 0;
    /// `player` leaves `party` (the player's lock is not held).
    virtual void LeaveParty(const SharedPointer<Party>& party, const SharedPointer<Player_t>& player) = 0;
    /// Adds the stored character `name` to `player`'s friend list or (with `ignore`) its ignore
    /// list. Under the player's lock.
    virtual void AddByName(const SharedPointer<Player_t>& player, const std::string& name, bool ignore) = 0;
    /// Renames the ship `player` stands in when the player owns it. Under the player's lock,
    /// which `senderLock` holds and the call may release.
    virtual void RenameSpaceShip(const SharedPointer<Player_t>& player, const std::string& name,
                                 Lockable& senderLock) = 0;
    /// Aborts (`accept` false) or accepts quest `questId` for `player`. Under the player's lock,
    /// which `senderLock` holds and the call may release.
    virtual void ChangeQuest(const SharedPointer<Player_t>& player, uint64_t questId, bool accept,
                             Lockable& senderLock) = 0;
};

/// The ship half of "/renameSpaceship". Implemented by the spaceships; installed by the
/// composition root; safe from any thread.
class ShipRenameHost {
public:
    virtual ~ShipRenameHost() = default;
    /// Renames the ship `player` is aboard when the player owns it. False when the name is
    /// refused (too long, not UTF-8, control characters); true otherwise, also when there is no
    /// own ship to rename. Under the player's lock, which `senderLock` holds and the call may
    /// release.
    virtual bool RenameOwnShip(const SharedPointer<Player_t>& player, const std::string& name, Lockable& senderLock) = 0;
};

/// The owners the slash commands reach: parties and the friend and ignore lists.
class PlayerChatCommandOwners final : public ChatCommandHost {
public:
    void InviteToParty(const SharedPointer<Player_t>& inviter, const SharedPointer<Player_t>& invitee) override;
    void LeaveParty(const SharedPointer<Party>& party, const SharedPointer<Player_t>& player) override;
    void AddByName(const SharedPointer<Player_t>& player, const std::string& name, bool ignore) override;
    /// Renames the player's own ship through the spaceships (ShipRenameHost); a refused name
    /// gets the command's error.
    void RenameSpaceShip(const SharedPointer<Player_t>& player, const std::string& name, Lockable& senderLock) override;
    /// The player's own generated quest (source all ones), aborted by force or accepted
    /// (QuestRequestHost).
    void ChangeQuest(const SharedPointer<Player_t>& player, uint64_t questId, bool accept, Lockable& senderLock) override;
};

/// The character event that describes an online player to the clients around it, which the
/// administrators' game-mode command sends after a change. Installed by the composition root;
/// safe from any thread.
class CharacterEventHost {
public:
    virtual ~CharacterEventHost() = default;
    /// The character-event packet describing `player`, read under its lock (held); empty when
    /// none is built.
    virtual SharedPointer<NetworkPacket> CreateCharacterEvent(const SharedPointer<Player_t>& player) = 0;
};

/// The universe time as the administrators' time command moves it on. Installed by the
/// composition root; safe from any thread.
class UniverseTimeHost {
public:
    virtual ~UniverseTimeHost() = default;
    /// Adds `seconds` to the universe time, `leadMs` from now on, blended in over `durationMs`;
    /// `values` gets what the players are sent (the amount in ms, the start, the duration). False,
    /// changing nothing, when the seconds cannot be added.
    virtual bool AddUniverseTime(uint64_t seconds, uint64_t leadMs, uint64_t durationMs,
                                 std::array<uint64_t, 3>& values) = 0;
};
