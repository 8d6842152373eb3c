#pragma once
// The players' generated quests: which generated quest a quest key of a player stands for, the
// quests a player carries to another server and takes over from one, ending an accepted quest,
// and the characters' quest areas. InstallQuests (game/quests/QuestInstall.h) installs it.
#include <cstdint>
#include <utility>
#include <vector>

#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHosts.h"

/// Safe for concurrent use from any thread.
class PlayerGeneratedQuests final : public PlayerQuestsHost,
                                    public QuestAreaHost {
public:
    // --- a player's generated and accepted quests ---
    /// The player's own generated quests (those it took over from another server) whose
    /// generated quest still exists, by key. Under the player's lock.
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t& player) override;
    /// A copy of this server's generated quest of `key` when the key's source is the player's
    /// current quest source and the table has it; empty otherwise. Under the player's lock.
    SharedPointer<const GeneratedQuest> TableQuestOf(Player_t& player, const QuestID_t& key) override;
    /// Reads a generated quest in its travelling form (no object ids) of format 2 to 4; any
    /// other format, or a body cut short, leaves `quest` empty and `in` as it was.
    Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t version,
                                          SharedPointer<const GeneratedQuest>& quest) override;
    /// Keeps a received generated quest in the player's own quests under `key` (a key already
    /// held keeps its quest). It is not filed in this server's table: its id counts in the
    /// sending server's numbering, where it would stand for another quest of this one. Under the
    /// player's lock.
    void RegisterGeneratedQuest(Player_t& player, uint64_t key, const SharedPointer<const GeneratedQuest>& quest) override;
    /// This server's quests from the registry; the player's own (source all ones) from its own
    /// quests; another server's, and an own quest it does not hold, from the copy the accepted
    /// quest keeps. Under the player's lock.
    const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>& player, const QuestID_t& key) override;
    /// Erases the record of this server's or the linked server's quest (this server's switches its
    /// phases back to the first), marks another source's ended (state 3). Under the player's lock.
    void RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                             uint64_t sourceId) override;

    // --- the characters' quest areas: the entities of the registered generated quests ---
    bool FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) override;
};
