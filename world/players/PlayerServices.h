#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "items/QuestStateHost.h"
#include "net/connections/DiscoveryPlayers.h"
#include "records/Characters.h"

class Player_t;

/// One item every new character starts with: the record character creation stores.
using PlayerStartItem_t = Database::StartItem_t;

/// Takes over the transfer id counter read from "server.info", loads the items every new
/// character starts with ("player_start_items.xml" in `dataFolder`, which ends with '/'), then
/// the player stats. Items load after the item definitions. A file that cannot be read or
/// parsed leaves the list empty and an entry that cannot be read, names no item, exceeds the
/// item's stack size or bears a bag number of 8 or more is left out; each is logged at ERROR. The stats
/// load in every case. Called once by start-up.
void LoadPlayerStartItems(uint64_t transferIdCounter, const std::string& dataFolder = "data/");

/// The start items in file order; filled once at start-up, read-only afterwards.
const std::vector<PlayerStartItem_t>& GetPlayerStartItems();

/// Character creation's start items: the list LoadPlayerStartItems read. Safe from any thread
/// once start-up loaded it.
class PlayerStartItems final : public Database::StartItemsHost {
public:
    std::vector<Database::StartItem_t> StartItems() override { return GetPlayerStartItems(); }
};

/// LAN discovery's question whether a character plays here: the online registry by key. Safe
/// from any thread (takes the registry's shared lock).
class OnlineCharacterKeys final : public DiscoveryPlayers {
public:
    bool IsPlayerKeyInWorld(const std::array<uint64_t, 8>& playerKey) override;
};

/// What the quest items ask of a player's quests: the state byte of an accepted quest. Called
/// under the player's lock.
class PlayerAcceptedQuests final : public QuestStateHost {
public:
    /// True when `player` holds the accepted quest (quest id, source id); `state` then gets
    /// the low byte of its state.
    bool FindQuestState(const Player_t& player, uint64_t questId, uint64_t sourceId, uint32_t& state) override;
};

/// Loads the player stat rules ("stats.xml" in `dataFolder`).
void LoadPlayerStats(const std::string& dataFolder = "data/");

/// Sets the transfer id counter (atomic exchange), so that saving writes back the stored value.
void SetTransferIdCounter(uint64_t value);

/// The transfer id counter's current value (advanced once per player handed to another server).
uint64_t GetTransferIdCounter();

/// The transfer id of a player handed to another server now; the counter advances by one.
uint64_t TakeTransferId();

/// Saves every online player from a copy of the online-player map; part of saving the world.
void SaveOnlinePlayers();
