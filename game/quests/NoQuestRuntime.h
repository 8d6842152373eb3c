#pragma once
// What the server answers for the quest definitions and the quest runtime until they are built:
// one object serves every host the lower layers declare for the quests. InstallQuests
// (game/quests/QuestInstall.h) installs it.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "physics/BlockShapes.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHosts.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// Safe for concurrent use from any thread.
class NoQuestRuntime final : public PlayerQuestsHost,
                             public QuestAreaHost {
public:
    // --- a player's generated and accepted quests ---
    // Stand-in (subsystem 24): the hand-over of generated quests is not built; a player holds no generated quests of its own, and a received generated quest is not taken over (a hand-over or quest part carrying one is refused).
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t&) override {
        return {};
    }
    SharedPointer<const GeneratedQuest> TableQuestOf(Player_t&, const QuestID_t&) override { return {}; }
    Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t, SharedPointer<const GeneratedQuest>& quest) override {
        quest.Release();
        return in;
    }
    void RegisterGeneratedQuest(Player_t&, uint64_t, const SharedPointer<const GeneratedQuest>&) override {}
    /// This server's quests from the registry, another server's from the copy the player's record
    /// keeps; none for the player's own (source all ones), which it holds none of yet. Under the
    /// player's lock.
    const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>& player, const QuestID_t& key) override;
    /// Erases the record of this server's or the linked server's quest (this server's switches its
    /// phases back to the first), marks another source's ended (state 3). Under the player's lock.
    void RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                             uint64_t sourceId) override;

    // --- the characters' quest areas: the entities of the registered generated quests ---
    bool FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) override;
};
