/*
 * Creates players and reads or changes their state directly, so that tests can set up a situation
 * without playing through it. MakeTestPlayer is the base of the other makers, which add login
 * state, vitals or a place on a terrain. Locking differs by helper: some take the player's lock
 * themselves, some assert that the caller already holds it, and the position, terrain and chunk
 * setters do neither. The inventory helpers at the end also drain the send queues, which needs a
 * player with a connection.
 */
#include "tests/world/players/support/TestPlayers.h"

#include <utility>

#include "core/Mutex.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/NetworkPacket.h"
#include "terrain/TerrainHandle.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"

SharedPointer<Player_t> MakeTestPlayer(uint64_t characterId, SharedPointer<PlayerNetworkData_t> connection) {
    SharedPointer<Player_t> player(new Player_t(std::move(connection)));
    player->characterId = characterId;
    return player;
}

void SetTestPosition(Player_t& player, VECTOR3<double> position) { player.SetPosition(position); }

void SetTestTerrain(Player_t& player, const SharedPointer<Terrain>& terrain) { player.positionRecord->terrain = terrain; }

void SetTestChunk(Player_t& player, VECTOR2<int64_t> chunk) {
    player.positionRecord->currentChunkKey = {chunk.x, chunk.y};
}

SharedPointer<Player_t> PlayerInWorld(uint64_t characterId, const TestVitals_t& vitals,
                                      SharedPointer<PlayerNetworkData_t> connection) {
    SharedPointer<Player_t> player = MakeTestPlayer(characterId, std::move(connection));
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    player->experienceRecord->level = 1; // bare at level 1, the stats give maximum health 1000
    PlayerVitals_t& v = *player->vitals;
    // Values are copied as given, with no clamping. Fields left out of `vitals` are 0, so a test
    // that names only the maxima gets a player with health 0.
    v.maxHealth = vitals.maxHealth, v.maxMana = vitals.maxMana, v.maxFood = vitals.maxFood;
    v.maxBreath = vitals.maxBreath;
    v.health = vitals.health, v.mana = vitals.mana, v.food = vitals.food, v.breath = vitals.breath;
    return player;
}

SharedPointer<Player_t> LivingPlayerAt(uint64_t id, const SharedPointer<Terrain>& terrain, VECTOR3<double> at) {
    SharedPointer<Player_t> p = MakeTestPlayer(id, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    p->positionRecord->terrain = terrain;
    p->SetPosition(at);
    p->loginState = ELoginState::InWorld;
    LOCK lock(p->GetMutex());
    // With no maximum, the first hit that lands clamps health to nothing and the player dies.
    p->vitals->maxHealth = 100;
    p->vitals->health = 100;
    return p;
}

// Only the terrain and the chunk key change. The player's position stays as it was, so a test that
// depends on coordinates has to set them as well.
void StandPlayerIn(Player_t& player, const SharedPointer<Terrain>& terrain, VECTOR2<int64_t> chunk) {
    player.loginState = ELoginState::InWorld;
    SetTestTerrain(player, terrain);
    SetTestChunk(player, chunk);
}

// Keeps the phases already there: adding {2, 3} to {1} leaves {1, 2, 3}, where SetPhases would
// leave {2, 3}.
void AddPhases(Player_t& player, const PhaseSet_t& phases) {
    LOCK lock(player.GetMutex());
    player.questState->phases.insert(phases.begin(), phases.end());
}

void SetPhases(Player_t& player, const PhaseSet_t& phases) {
    LOCK lock(player.GetMutex());
    player.questState->phases = phases;
}

void AddTestModelInteraction(Player_t& player, const ModelInteraction_t& interaction) {
    player.GetMutex().AssertHeld();
    player.terrainState.modelInteractions.insert(interaction);
}

void CacheTestTerrain(Player_t& player, const SpaceLocationKey& location, const SharedPointer<Terrain>& terrain) {
    player.GetMutex().AssertHeld();
    // A terrain already cached for this location is replaced.
    player.movement.terrainCache[location] = terrain;
}

uint32_t TestChunkRequestsInWork(const Player_t& player) {
    player.GetMutex().AssertHeld();
    return player.terrainState.chunkRequestsInWork;
}

void SetTestInteractionObject(Player_t& player, uint64_t id, uint32_t kind) {
    player.GetMutex().AssertHeld();
    player.SetInteractionObject(id, kind);
}

void SetTestVehicle(Player_t& player, uint64_t vehicleId) {
    player.GetMutex().AssertHeld();
    player.positionRecord->vehicleId = vehicleId;
}

// Returns a copy made under the lock, so the caller can use it after the lock is released.
std::vector<uint8_t> TestClientSettings(Player_t& player) {
    LOCK lock(player.GetMutex());
    return player.save.clientSettings;
}

void NameTestPlayer(Player_t& player, const std::string& name, uint64_t speciesId, int32_t rank) {
    {
        LOCK lock(player.GetMutex());
        player.nameRecord->name = name;
        player.speciesRecord->speciesId = speciesId;
    }
    player.accountRank = rank;
}

// Works in two passes: the first takes every player out of its party and invitation, the second
// empties the send queues, so packets queued during the first pass are dropped too. Each player
// needs a connection for the second pass.
void ReleaseSocial(const std::vector<SharedPointer<Player_t>>& players) {
    for (const SharedPointer<Player_t>& p : players) {
        LOCK lock(p->GetMutex());
        // The list holds its own references, so both parties stay alive through the loop. A party
        // shared by several players comes up once for each of them, and the later rounds find its
        // member list already empty.
        for (const SharedPointer<Party>& party : {p->social.party, p->social.invitation}) {
            if (!party)
                continue;
            Party::Unregister(party->partyId);
            // The party's lock is taken while the player's lock is held, in that order.
            LOCK stripe(party->GetMutex());
            party->members.clear();
        }
        p->social = {};
    }
    for (const SharedPointer<Player_t>& p : players)
        InventoryTest::TakeSent(*p);
}

std::string TestPlayerName(Player_t& player) {
    LOCK lock(player.GetMutex());
    return player.nameRecord->name;
}

void SetTestLevel(Player_t& player, uint8_t level) {
    LOCK lock(player.GetMutex());
    player.experienceRecord->level = level;
}

namespace InventoryTest {

// Index q of the result holds the packets of send queue q in their queued order. The packets are
// shared, not copied, so they outlive the clearing of the queues.
std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> TakeSent(Player_t& player) {
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> sent;
    {
        LOCK lock(player.connection->sendLock);
        for (int q = 0; q < kSendQueueCount; ++q)
            for (const auto& entry : player.connection->sendQueues[q])
                sent[q].push_back(entry->packet);
    }
    ClearSendQueues(player);
    return sent;
}

// The check uses up what it looks at: TakeSent has emptied all queues before the first is tested,
// so a second call returns true unless something was sent in between.
bool NothingSent(Player_t& player) {
    for (const auto& queue : TakeSent(player))
        if (!queue.empty())
            return false;
    return true;
}

// The level is written before the inventory is initialized, under the same lock.
void SetUpInventory(Player_t& player, uint8_t level) {
    LOCK lock(player.GetMutex());
    player.experienceRecord->level = level;
    player.InitializeInventory(true);
}

// The indices are not checked. The result refers to the live stack, so assigning to it changes the
// inventory directly.
InventoryItem_t& Slot(Player_t& player, uint8_t bag, uint16_t slot) {
    return player.inventory->bags[bag].slots[slot];
}

// Overwrites whatever the slots held with a stack of count 1. `itemId` should be defined
// beforehand, since each stack takes its definition from ItemManager.
void FillBags(Player_t& player, uint64_t itemId) {
    for (auto& bag : player.inventory->bags)
        for (auto& stack : bag.slots)
            stack = InventoryItem_t(itemId, {}, 0, 1, ItemManager::GetItem(itemId));
}

} // namespace InventoryTest
