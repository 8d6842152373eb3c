/*
 * Turns player state and caller values into packets, which are returned without being sent. Most
 * builders leave the header ids at their defaults; the currency and character description packets
 * take them from GetPlayerAddressedIds, and the first movement packet sets its own. Both movement
 * builders share MakePlayerMovementPacket, and the talent ranks builder fills a packet made by
 * CreateTalentPointsPacket. Building a universe position or an ordinary movement packet for a
 * player also advances a sequence counter, so those calls are not plain reads.
 */
#include "world/players/PlayerPackets.h"

#include <array>

#include "terrain/TerrainGeometry.h"
#include "items/Item.h"
#include "net/PlayerNetworkData.h"
#include "world/players/Player.h"

namespace {

// Bits of the state-flags byte of a character description.
constexpr uint8_t kInfoGameMasterRank = 0x02;
constexpr uint8_t kInfoNameFlag = 0x04;
constexpr uint8_t kInfoInAtomicChange = 0x08;

// The equipment slots a character description lists, in its order (the tools in 11 and 12 are
// left out).
constexpr std::array<uint16_t, 11> kDescribedEquipment{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 6};

// The movement and universe-position packets that describe the player (not its vehicle).
constexpr uint8_t kUniversePositionOfPlayer = 128;

SharedPointer<NetworkPeer> PeerOf(const SharedPointer<Player_t>& player) { return SharedPointer<NetworkPeer>(player); }

// One substitute among these nine records is enough. A further record that can have a substitute
// must be added here, or its changes will not show in the description's state byte.
bool InAtomicChange(const Player_t& p) REQUIRES_SHARED(p.GetMutex()) {
    return p.nameRecord.HasSubstitute() || p.speciesRecord.HasSubstitute() || p.positionRecord.HasSubstitute() ||
           p.vitals.HasSubstitute() || p.experienceRecord.HasSubstitute() || p.buffs.HasSubstitute() ||
           p.questState.HasSubstitute() || p.abilityState.HasSubstitute() || p.professionState.HasSubstitute();
}

} // namespace

// Without a player or connection the default ids come back and no packet id is requested. Each
// other call asks the connection for its next id, so call it once for each packet built.
PacketIds_t GetPlayerAddressedIds(Player_t* player) {
    PacketIds_t ids;
    if (!player || !player->connection)
        return ids;
    ids.packetId = player->connection->GetNextPacketId();
    ids.playerId = player->homeId;
    return ids;
}

SharedPointer<NetworkPacketCurrency> CreateCurrencyPacket(const SharedPointer<Player_t>& player, uint64_t amount,
                                                          const std::string& currencyName) {
    SharedPointer<NetworkPacketCurrency> packet(
        new NetworkPacketCurrency(GetPlayerAddressedIds(player.get()), PeerOf(player), NetworkPacketCurrency::kType));
    packet->amount = amount;
    packet->text = currencyName;
    return packet;
}

SharedPointer<NetworkPacketPlayerUniversePositionSend> CreatePlayerUniversePositionPacket(
    const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
    const UniversePositionHighPrecision_t& position, const VECTOR3<float>& vector, bool describesPlayer,
    const VECTOR3<double>& localPosition, uint32_t* sequence) {
    SharedPointer<NetworkPacketPlayerUniversePositionSend> packet(new NetworkPacketPlayerUniversePositionSend(
        PacketIds_t{}, PeerOf(player), NetworkPacketPlayerUniversePositionSend::kType));
    packet->sector = location.x;
    packet->value64 = location.y;
    packet->position = position;
    packet->velocity = vector;
    // The counter is raised before it is copied: a sequence at 7 becomes 8 and the packet carries
    // 8. A given `sequence` takes precedence and leaves the player's own counter alone; with
    // neither a sequence nor a player the number is 0.
    packet->counter = sequence ? ++*sequence : player ? ++player->movement.movementSequence : 0;
    packet->flags = describesPlayer ? kUniversePositionOfPlayer : 0;
    packet->vector = localPosition;
    return packet;
}

namespace {

// The one filling of a type-80 header: where the player is, and how it moves.
SharedPointer<NetworkPacketPlayerMovement> MakePlayerMovementPacket(const SharedPointer<Player_t>& player,
                                                                    PacketIds_t ids, int32_t replyId,
                                                                    const SpaceLocationKey& location,
                                                                    const VECTOR3<float>& vector, uint32_t sequence,
                                                                    uint32_t capacity) {
    // The position comes from the player's record, while location and vector are passed in because
    // the two callers take them from different places. The player is dereferenced, so an empty
    // handle must not get this far.
    SharedPointer<NetworkPacketPlayerMovement> packet(new NetworkPacketPlayerMovement(
        ids, PeerOf(player), NetworkPacketPlayerMovement::kType, capacity, replyId));
    packet->sector = location.x;
    packet->characterId = location.y; // the wire's second field is the location index
    packet->position = player->positionRecord->position;
    packet->velocity = vector;
    packet->value32 = sequence;
    return packet;
}

} // namespace

SharedPointer<NetworkPacketPlayerMovement> CreatePlayerMovementPacket(const SharedPointer<Player_t>& player,
                                                                      float valueA, float valueB, uint8_t flags,
                                                                      const VECTOR3<float>& secondVector,
                                                                      uint64_t reference, uint32_t capacity) {
    SharedPointer<NetworkPacketPlayerMovement> packet;
    if (player) {
        // The record's rotation goes into the packet's `velocity` field here, and the reply id is
        // -1 because no request is being answered.
        const PlayerPosition_t& where = *player->positionRecord;
        packet = MakePlayerMovementPacket(player, PacketIds_t{}, -1, where.spaceLocation, where.rotation,
                                          ++player->movement.movementSequence, capacity);
    } else {
        // Without a player there is no record to read, so location, position, velocity and
        // sequence keep what the constructor gave them; the caller's values below are still filled
        // in.
        packet = SharedPointer<NetworkPacketPlayerMovement>(
            new NetworkPacketPlayerMovement(PacketIds_t{}, {}, NetworkPacketPlayerMovement::kType, capacity));
    }
    packet->angles = {valueA, valueB};
    packet->flags = flags;
    packet->rotation = secondVector;
    packet->value64 = reference;
    return packet;
}

SharedPointer<NetworkPacketPlayerMovement> CreateFirstMovementPacket(const SharedPointer<Player_t>& player,
                                                                     const Terrain& terrain, int32_t requestId) {
    // The location comes from `terrain` rather than from the position record, and the `velocity`
    // field takes the movement delta where an ordinary movement packet has the rotation. The last
    // two zeros passed below are the sequence and the element capacity. The handle must not be
    // empty.
    const PlayerPosition_t& where = *player->positionRecord;
    SharedPointer<NetworkPacketPlayerMovement> packet =
        MakePlayerMovementPacket(player, PacketIds_t{-1, player->GetRecipientId()}, requestId, TerrainGeometry::LocationOf(terrain),
                                 where.movementDelta, 0, 0);
    // An ordinary movement packet carries the caller's `reference` in this field.
    packet->value64 = where.terrainInstanceId;
    return packet;
}

SharedPointer<NetworkPacketQuestProgress> CreateQuestProgressPacket(const SharedPointer<Player_t>& player,
                                                                    uint64_t questId, uint64_t sourceId,
                                                                    uint64_t status, const std::vector<uint8_t>& progress) {
    SharedPointer<NetworkPacketQuestProgress> packet(
        new NetworkPacketQuestProgress(PacketIds_t{}, PeerOf(player), NetworkPacketQuestProgress::kType));
    packet->questId = questId;
    packet->sourceId = sourceId;
    packet->value = status;
    packet->progress = progress;
    return packet;
}

SharedPointer<NetworkPacketRecipeLearned> CreateRecipeLearnedPacket(const SharedPointer<Player_t>& player,
                                                                    uint64_t learnerId, uint32_t capacity) {
    SharedPointer<NetworkPacketRecipeLearned> packet(new NetworkPacketRecipeLearned(
        PacketIds_t{}, PeerOf(player), NetworkPacketRecipeLearned::kType, capacity));
    packet->headerValue = learnerId;
    return packet;
}

SharedPointer<NetworkPacketWeaponAbilities> CreateWeaponAbilitiesPacket(const SharedPointer<Player_t>& player,
                                                                        uint32_t capacity) {
    return SharedPointer<NetworkPacketWeaponAbilities>(new NetworkPacketWeaponAbilities(
        PacketIds_t{}, PeerOf(player), NetworkPacketWeaponAbilities::kType, capacity));
}

SharedPointer<NetworkPacketTalentPoints> CreateTalentPointsPacket(const SharedPointer<Player_t>& player,
                                                                  uint64_t weaponTypeId, uint64_t characterId,
                                                                  uint32_t capacity) {
    SharedPointer<NetworkPacketTalentPoints> packet(new NetworkPacketTalentPoints(
        PacketIds_t{}, PeerOf(player), NetworkPacketTalentPoints::kType, capacity));
    // The order matters: weapon type first, then character. Both are uint64_t, so swapping them
    // would still compile.
    packet->headerValues = {weaponTypeId, characterId};
    return packet;
}

SharedPointer<NetworkPacketTalentPoints> CreateTalentRanksPacket(const SharedPointer<Player_t>& player,
                                                                 uint64_t weaponTypeIndex,
                                                                 const std::map<uint64_t, uint8_t>& ranks) {
    // The capacity equals the number of ranks, so every entry has room: ranks {5: 2, 9: 1} ask for
    // two elements and add {5, 2}, then {9, 1}. An empty map leaves just the header values. The
    // player is dereferenced for its character id and must not be empty.
    SharedPointer<NetworkPacketTalentPoints> packet =
        CreateTalentPointsPacket(player, weaponTypeIndex, player->characterId, uint32_t(ranks.size()));
    for (const auto& [id, rank] : ranks) {
        // AddElement takes the element from these fields, so both are set before it in every turn.
        packet->talentId = id;
        packet->points = rank;
        packet->AddElement();
    }
    return packet;
}

SharedPointer<NetworkPacketAbilityCooldown> CreateAbilityCooldownPacket(const SharedPointer<Player_t>& player,
                                                                        uint32_t capacity) {
    return SharedPointer<NetworkPacketAbilityCooldown>(new NetworkPacketAbilityCooldown(
        PacketIds_t{}, PeerOf(player), NetworkPacketAbilityCooldown::kType, capacity));
}

namespace {

// The fields of the character information that describe `p`.
void FillPlayerInfo(NetworkPacketPlayerInfo& packet, const Player_t& p) REQUIRES_SHARED(p.GetMutex()) {
    const PlayerPosition_t& where = *p.positionRecord;
    // A player without a terrain is described at the free-space key, which also keeps an empty
    // terrain pointer from being dereferenced.
    const SpaceLocationKey location = where.terrain ? TerrainGeometry::LocationOf(*where.terrain) : kFreeSpaceLocationKey;
    const PlayerVitals_t& v = *p.vitals;
    packet.sector = location.x;
    packet.ids = {location.y, p.characterId, p.social.secondaryGroup ? p.social.secondaryGroup->id : Player_t::kNone};
    packet.values32 = {v.health, v.maxHealth, v.mana, v.maxMana};
    packet.values16 = {uint16_t(v.food), uint16_t(v.breath), uint16_t(v.maxBreath)};
    packet.name = p.nameRecord->name;
    packet.text = p.nameRecord.GetPrimary().name;
    packet.values64 = {p.speciesRecord->speciesId, p.speciesRecord->speciesValue};
    // Each condition adds its own bit: a game master's rank with a change under way and no name
    // flag gives 0x02 | 0x08 = 0x0A.
    uint8_t state = 0;
    if (Network::IsGameMasterRank(p.accountRank.load()))
        state |= kInfoGameMasterRank;
    if (p.nameRecord->flag)
        state |= kInfoNameFlag;
    if (InAtomicChange(p))
        state |= kInfoInAtomicChange;
    packet.bytes = {p.GetOwnLevel(nullptr), state, uint8_t(p.gameMode)};
    // Packet index and equipment slot part ways from index 6 on: items[6] holds slot 7, items[9]
    // slot 10 and items[10] slot 6.
    for (size_t i = 0; i < kDescribedEquipment.size(); ++i) {
        const InventoryItem_t& stack = p.inventory->GetEquipment(kDescribedEquipment[i]);
        packet.items[i] = {stack.id, stack.flags, stack.data};
    }
    const ItemWeapon::WeaponType_t* weapon = p.GetWeaponType();
    // Choices are listed only for the weapon type found above and only while the player is
    // InWorld; otherwise, or when nothing is stored under that weapon's name, no entries are
    // added.
    if (weapon && p.loginState.load() == ELoginState::InWorld) {
        const auto& ranks = p.abilityState->talentPoints;
        if (auto choices = ranks.find(weapon->name); choices != ranks.end())
            for (const auto& [id, option] : choices->second)
                packet.trailing.push_back({id, option});
    }
    packet.moreValues = p.speciesRecord->modelVariation;
    packet.model = where.interactionBlock;
    packet.flag = uint8_t(where.interactionKind);
    packet.value = where.terrainInstanceId;
}

} // namespace

// An empty handle still yields a packet, with default ids and its description fields as
// constructed.
SharedPointer<NetworkPacketPlayerInfo> CreatePlayerInfoPacket(const SharedPointer<Player_t>& player) {
    SharedPointer<NetworkPacketPlayerInfo> packet(new NetworkPacketPlayerInfo(
        GetPlayerAddressedIds(player.get()), PeerOf(player), NetworkPacketPlayerInfo::kType));
    if (player)
        FillPlayerInfo(*packet, *player);
    return packet;
}
