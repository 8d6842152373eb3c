#pragma once
// What the player code needs of the subsystems that own a player's ships, generated quests,
// live friend lists and experience, and of the links between game servers: one host each
// (core/Host.h), installed by the composition root (server/Wiring.cpp) before any player
// exists; tests install fakes with ScopedHost. Each implementation is safe for concurrent use.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "records/Characters.h"
#include "records/Friends.h"
#include "world/characters/AtomicPlayerActionPart.h"
#include "world/players/PlayerRecords.h"

class AtomicSpaceShip;
class Entity;
class PlayerShip;
class GeneratedQuest;
class Lockable;
class Player_t;

/// One ship of a character as a hand-over carries it.
struct HandOverShip_t {
    uint64_t homeRowId = 0;      // its "spaceships.db" row id on the home server (ship id - 2^32)
    std::string name;
    uint64_t shipType = 0;
    std::vector<uint8_t> items;  // the ship item blob
};

/// A player's ships, as hand-overs and atomic player actions reach them.
class PlayerShipsHost {
public:
    virtual ~PlayerShipsHost() = default;
    /// The ships of `player`, its main ship first, each read under its ship stripe lock. Called
    /// under the player's lock.
    virtual std::vector<HandOverShip_t> ShipsOf(Player_t& player) = 0;
    /// The spawn point inside a ship of `shipType` (the one character creation uses); empty
    /// when no ship type has that id.
    virtual std::optional<VECTOR3<double>> SpawnPointOf(uint64_t shipType) = 0;
    /// `player` has left for another server: each of its ships gets its away flag set and
    /// leaves its sector, under the ship's stripe lock. Called under the player's lock.
    virtual void SendShipsAway(Player_t& player) = 0;
    /// The loaded ship with this id, without loading it; empty when it is not loaded.
    virtual SharedPointer<AtomicSpaceShip> FindLoadedSpaceShip(uint64_t shipId) = 0;
    /// The same ship as the entity buffs name as their causer; empty when it is not loaded.
    virtual SharedPointer<Entity> FindLoadedSpaceShipEntity(uint64_t shipId) = 0;
    /// The ship a character entering the world stands in, loaded from the store when needed;
    /// empty when there is none. May be called under the player's lock (it comes before the
    /// ship registry's).
    virtual SharedPointer<PlayerShip> LoadSpaceShip(uint64_t shipId) = 0;
    /// Writes the loaded ships of the character and of its secondary group (all ones for none).
    /// Called without the player's lock.
    virtual void SaveSpaceShipsOf(uint64_t characterId, uint64_t groupId) = 0;
    /// Brings `player`'s ships other than `except` (may be empty) along their courses to universe
    /// time `universeTime`: a ship under way leaves, a ship whose course ended settles at its end,
    /// and the player follows the ship it stands in out of the universe and back in. Called under
    /// the player's lock; takes each ship's stripe lock (player before ship).
    virtual void UpdatePlayerShips(const SharedPointer<Player_t>& player, double universeTime,
                                   const SharedPointer<PlayerShip>& except) = 0;
};

/// A player's generated and accepted quests, as hand-overs and atomic player actions reach them.
class PlayerQuestsHost {
public:
    virtual ~PlayerQuestsHost() = default;
    /// The generated quests `player` holds that the server's generated-quest table still has,
    /// by key, read under the table's shared lock. Called under the player's lock.
    virtual std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t& player) = 0;
    /// The server table's copy of the generated quest of `player`'s accepted quest `key` when
    /// the key's source is the player's current quest source; empty otherwise.
    virtual SharedPointer<const GeneratedQuest> TableQuestOf(Player_t& player, const QuestID_t& key) = 0;
    /// Reads one generated quest in its stored form of format `version` from the front of `in`
    /// (the form delimits itself). Returns the span behind it, or `in` unchanged with `quest`
    /// empty when it cannot be read.
    virtual Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t version,
                                                  SharedPointer<const GeneratedQuest>& quest) = 0;
    /// Registers a received generated quest in the server's table and in `player`'s local
    /// quest map under `key`. Called under the player's lock.
    virtual void RegisterGeneratedQuest(Player_t& player, uint64_t key, const SharedPointer<const GeneratedQuest>& quest) = 0;
    /// The generated quest of a quest key of the player, or null.
    virtual const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>& player, const QuestID_t& key) = 0;
    /// Ends the player's accepted quest (erased or marked ended, phases switched back).
    virtual void RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                     uint64_t sourceId) = 0;
};

/// What the refresh of a player's quests (Player_t::UpdateQuestPhases) asks of the quest
/// definitions and the quest runtime.
class QuestRefreshHost {
public:
    virtual ~QuestRefreshHost() = default;
    /// The generated quest of `generatedId` in the server's quest registry, or null.
    virtual const GeneratedQuest* FindGeneratedQuest(uint64_t generatedId) = 0;
    /// The quest ids `quest` references, in its order.
    virtual std::vector<uint64_t> ReferencedQuests(const GeneratedQuest& quest) = 0;
    /// The quest ids that depend on `questId` in the quest dependency index: its first list, then
    /// its second; read under the index's shared lock.
    virtual std::vector<uint64_t> DependentQuests(uint64_t questId) = 0;
    /// Sends `player` the progress of its generated quest `quest` of source `sourceId`
    /// (`flag` as the caller gives it). Under the player's lock.
    virtual void SendQuestProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                   uint64_t sourceId, bool flag) = 0;
    /// Re-evaluates every accepted quest of `player` without adding progress, then tests every
    /// generated quest (this server's, or the visitor's own copy) for availability. Under the
    /// player's lock.
    virtual void ReevaluateQuests(const SharedPointer<Player_t>& player) = 0;
};

/// A player's live friend and ignore lists.
class PlayerFriendsHost {
public:
    virtual ~PlayerFriendsHost() = default;
    /// The entries of `player`'s friend list (`ignored` false) or its ignore list. Called under
    /// the player's lock.
    virtual Database::FriendEntries_t ListOf(Player_t& player, bool ignored) = 0;
    /// Gives a visitor's live lists the entries it brought (the friend refresh at spawn takes
    /// them over). Called under the player's lock.
    virtual void ReceiveLists(Player_t& player, Database::FriendEntries_t friends, Database::FriendEntries_t ignored) = 0;
};

/// A player's experience and level-ups.
class PlayerExperienceHost {
public:
    virtual ~PlayerExperienceHost() = default;
    /// False while no experience can be granted at all: a part that grants some is then refused
    /// before its batch changes anything.
    virtual bool CanGrantExperience() const = 0;
    /// Grants experience with its level-ups (the player's lock is held in `lock`) and fills
    /// `undo` with what restores the level, experience and the abilities a level-up changed.
    /// False when the amount cannot be added.
    virtual bool AddExperience(const SharedPointer<Player_t>& player, uint32_t amount, Lockable& lock,
                               AtomicPlayerActionPart::PlayerAction& undo) = 0;
    /// Grants the experience of a kill of character `killedId`, which the player is told as the
    /// gain's source (the player's lock is held in `lock`; it may be let go).
    virtual void AddKillExperience(const SharedPointer<Player_t>& player, uint64_t killedId, uint32_t amount,
                                   Lockable& lock) {
        (void)killedId;
        AtomicPlayerActionPart::PlayerAction undo;
        AddExperience(player, amount, lock, undo);
    }
};

/// What the player needs of the links to other game servers.
class PlayerLinkHost {
public:
    virtual ~PlayerLinkHost() = default;
    /// `player` (of this server) leaves: the server he is handed over to, if any, is told to
    /// drop him. Called under the player's lock.
    virtual void LeaveOtherServer(const Player_t& player) = 0;
    /// Tells the server that sent a batch of atomic player actions for `player` that it was
    /// refused or failed: that server is told to drop the player (type 101 on the link).
    virtual void ReportFailedBatch(const SharedPointer<Player_t>& player) = 0;
};

/// What the players ask of the universe for a character that arrives without a place: a start
/// planet, found as character creation finds one. Installed by the composition root; safe from
/// any thread (the search may generate sectors).
class StartPlanetHost {
public:
    virtual ~StartPlanetHost() = default;
    /// The sector and object index of a start planet of the planet-type ids of a playable
    /// species' habitat; none when the first start sectors hold none.
    virtual std::optional<Database::StartPlace_t> FindStartPlanet(const std::unordered_set<uint64_t>& planetTypeIds) = 0;
};
