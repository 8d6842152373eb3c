#pragma once
// The packet types of the game protocol, one row each. Whatever the server decides by type
// number (the received class and the priority it runs under, whether it passes before login,
// which account ranks the second listener admits, whether its header carries a player id) is
// read from this table, so that a type number is written once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/JobManager.h"

namespace Network {

/// Whether a received packet of the type passes while nobody is logged in on the connection.
enum class EBeforeLogin : uint8_t {
    Refused,
    Passes,
    ServerLinkOnly, // only on an authenticated link of another game server
};

/// When the header of a packet of the type carries a player id that the sender did not give.
enum class EPlayerIdRule : uint8_t {
    WhileLinked, // while link connections exist
    Always,
    NotForLinks, // never for the sake of link connections
};

/// A set of account ranks: bit n stands for rank n (ranks are 0 to 14).
using RankSet_t = uint16_t;
template <class... Ranks> constexpr RankSet_t RankSet(Ranks... ranks) {
    return RankSet_t(((RankSet_t(1) << ranks) | ... | 0));
}
constexpr bool InRankSet(RankSet_t set, int64_t rank) { return rank >= 0 && rank < 16 && ((set >> rank) & 1); }
/// Ranks 2 and 4 (bits 1 to 3 of the account flags) are the game-master ranks.
inline constexpr RankSet_t kGameMasterRanks = RankSet(2, 4);
constexpr bool IsGameMasterRank(int64_t rank) { return InRankSet(kGameMasterRanks, rank); }

// The table, in type order. ROW: type, its name (Network::ReceivedType::<name>, for code that
// tells apart the types one class is received as), received class, priority of the received
// packet, before login, ranks whose packets the second listener admits once an account is logged
// in, player id in the header. The received class is expanded only by the packet factory
// (net/packets); a type without a ROW is received as NetworkPacketUnknown, which reads nothing
// and is ignored. Which handler each received row has is listed by tests/handlers
// (PacketHandlerTableTest); a row whose class has no handler installed is logged at DEBUG when
// it arrives.
// SENT: a type and the class sent under it; the class takes its kType from here
// (Network::SentTypeOf). A class sent under two types has one name per type
// (NetworkPacketWrongSalt); classes whose sender picks the type among several
// (NetworkPacketObjectID, NetworkPacketQuestID, NetworkPacketUpdateBlockSend) have no entry.
#define TESSAROTH_PACKET_TYPES(ROW, SENT)                                                                     \
    ROW(0, LoginUserPW, NetworkPacketLoginUserPW, Normal, Passes, kGameMasterRanks, WhileLinked)               \
    ROW(1, LoginUserPWUpdate, NetworkPacketLoginUserPWUpdate, Normal, Passes, kGameMasterRanks, WhileLinked)   \
    SENT(2, NetworkPacketWrongSaltHashMismatch)                                                                \
    SENT(3, NetworkPacketWrongSaltOtherSalt)                                                                   \
    ROW(4, LoginOtherServer, NetworkPacketLoginOtherServer, Remote, Refused, kGameMasterRanks, WhileLinked)    \
    ROW(6, NoClass6, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, Always)                             \
    SENT(6, NetworkPacketGenerateObject)                                                                       \
    ROW(7, NoClass7, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, Always)                             \
    SENT(7, NetworkPacketGenerateCave)                                                                         \
    ROW(8, RequestChunk, NetworkPacketGetChunk, Background, Refused, kGameMasterRanks, WhileLinked)            \
    SENT(8, NetworkPacketGetChunk)                                                                             \
    ROW(9, PlayerPositionReceive, NetworkPacketPlayerPositionReceive, TimeCritical, Refused, kGameMasterRanks, WhileLinked) \
    ROW(11, LoginGameServerToken, NetworkPacketLoginGameServerToken, Remote, Passes, kGameMasterRanks, WhileLinked) \
    ROW(13, ErrorCode, NetworkPacketErrorCode, Normal, Refused, kGameMasterRanks, WhileLinked)                 \
    SENT(13, NetworkPacketErrorCode)                                                                           \
    SENT(15, NetworkPacketWorldInfo)                                                                           \
    ROW(16, EnterWorld, NetworkPacketEnterWorld, Normal, Refused, kGameMasterRanks, WhileLinked)               \
    SENT(17, NetworkPacketPlayerSelection)                                                                     \
    ROW(18, CreateCharacter, NetworkPacketCreateCharacter, Normal, Refused, kGameMasterRanks, WhileLinked)     \
    ROW(19, UpdateBlockReceive, NetworkPacketUpdateBlockReceive, Low, Refused, kGameMasterRanks, WhileLinked)  \
    SENT(20, NetworkPacketItem)                                                                                \
    ROW(21, ChatMessage, NetworkPacketChatMessage, Normal, Refused, kGameMasterRanks, WhileLinked)             \
    SENT(21, NetworkPacketChatMessage)                                                                         \
    ROW(23, UseItem, NetworkPacketItemPosition, TimeCritical, Refused, kGameMasterRanks, WhileLinked)          \
    SENT(23, NetworkPacketUseItemInfo)                                                                         \
    SENT(24, NetworkPacketDamage)                                                                              \
    ROW(25, EventReceive, NetworkPacketEventReceive, TimeCritical, Refused, kGameMasterRanks, WhileLinked)     \
    SENT(25, NetworkPacketEventSend)                                                                           \
    ROW(28, NoClass28, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, Always)                           \
    SENT(28, NetworkPacketEditedBlocks)                                                                        \
    ROW(29, PartyChange, NetworkPacketPartyChange, Normal, Refused, kGameMasterRanks, WhileLinked)             \
    SENT(29, NetworkPacketPartyChange)                                                                         \
    ROW(30, CharacterInformation, NetworkPacketObjectID, Normal, Refused, kGameMasterRanks, WhileLinked)       \
    SENT(30, NetworkPacketPlayerInfo)                                                                          \
    ROW(31, UpdateModelReceive, NetworkPacketUpdateModelReceive, Low, Refused, kGameMasterRanks, WhileLinked)  \
    SENT(31, NetworkPacketUpdateModelSend)                                                                     \
    ROW(32, MoveItem, NetworkPacketMoveItem, TimeCritical, Refused, kGameMasterRanks, WhileLinked)             \
    SENT(34, NetworkPacketCharacterPositionEx)                                                                 \
    ROW(35, NpcInformation, NetworkPacketObjectID, Normal, Refused, kGameMasterRanks, WhileLinked)             \
    SENT(35, NetworkPacketNPCInfo)                                                                             \
    ROW(36, UseAbility, NetworkPacketUseAbility, TimeCritical, Refused, kGameMasterRanks, WhileLinked)         \
    ROW(37, Interact, NetworkPacketInteract, TimeCritical, Refused, kGameMasterRanks, WhileLinked)             \
    ROW(38, FlyToSpaceObject, NetworkPacketFlyToSpaceObject, Normal, Refused, kGameMasterRanks, WhileLinked)   \
    ROW(39, BeamTo, NetworkPacketBeamTo, TimeCritical, Refused, kGameMasterRanks, WhileLinked)                 \
    SENT(40, NetworkPacketBeginCast)                                                                           \
    SENT(41, NetworkPacketWaitListPosition)                                                                    \
    SENT(42, NetworkPacketExperience)                                                                          \
    ROW(43, CharacterEvent, NetworkPacketCharacterEvent, Normal, Refused, kGameMasterRanks, WhileLinked)       \
    SENT(43, NetworkPacketCharacterEvent)                                                                      \
    ROW(44, StartCrafting, NetworkPacketStartCrafting, TimeCritical, Refused, kGameMasterRanks, WhileLinked)   \
    SENT(45, NetworkPacketSpaceShip)                                                                           \
    ROW(47, DropItem, NetworkPacketItemPosition, TimeCritical, Refused, kGameMasterRanks, WhileLinked)     \
    SENT(48, NetworkPacketPlayerList)                                                                          \
    ROW(49, QuestInformation, NetworkPacketQuestID, Normal, Refused, kGameMasterRanks, WhileLinked)            \
    SENT(49, NetworkPacketQuestInfo)                                                                           \
    ROW(50, AcceptQuest, NetworkPacketQuestID, Normal, Refused, kGameMasterRanks, WhileLinked)                 \
    SENT(51, NetworkPacketQuestProgress)                                                                       \
    ROW(52, CompleteQuest, NetworkPacketCompleteQuest, Normal, Refused, kGameMasterRanks, WhileLinked)         \
    ROW(53, ReleaseChunk, NetworkPacketGetChunk, Background, Refused, kGameMasterRanks, WhileLinked)           \
    ROW(60, NoClass60, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, NotForLinks)                      \
    SENT(61, NetworkPacketProfessionSkill)                                                                     \
    SENT(62, NetworkPacketRecipeLearned)                                                                       \
    ROW(64, NoClass64, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, NotForLinks)                      \
    ROW(65, PlanetType, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, Always)                          \
    SENT(65, NetworkPacketPlanetType)                                                                          \
    ROW(66, SectorVersion, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, Always)                       \
    SENT(66, NetworkPacketSectorVersion)                                                                       \
    ROW(67, SectorVersionInfo, NetworkPacketUnknown, Low, Refused, kGameMasterRanks, Always)                   \
    SENT(67, NetworkPacketSectorVersionInfo)                                                                   \
    SENT(68, NetworkPacketWeaponExperience)                                                                    \
    ROW(69, WeaponAbilities, NetworkPacketWeaponAbilities, Normal, Refused, kGameMasterRanks, WhileLinked)     \
    SENT(69, NetworkPacketWeaponAbilities)                                                                     \
    ROW(70, DestroyItem, NetworkPacketItemPosition, TimeCritical, Refused, kGameMasterRanks, WhileLinked)     \
    ROW(71, Markers, NetworkPacketMarkers, Normal, Refused, kGameMasterRanks, WhileLinked)                     \
    SENT(71, NetworkPacketMarkers)                                                                             \
    ROW(72, InteractModel, NetworkPacketInteractModel, TimeCritical, Refused, kGameMasterRanks, WhileLinked)   \
    SENT(72, NetworkPacketCharacterInteractModel)                                                              \
    ROW(73, AbortQuest, NetworkPacketQuestID, Normal, Refused, kGameMasterRanks, WhileLinked)                  \
    ROW(74, QuestQuery, NetworkPacketQuestID, Normal, Refused, kGameMasterRanks, WhileLinked)                  \
    SENT(75, NetworkPacketCurrency)                                                                            \
    SENT(76, NetworkPacketBuff)                                                                                \
    ROW(77, Lua, NetworkPacketLua, Normal, Refused, kGameMasterRanks, WhileLinked)                             \
    SENT(77, NetworkPacketLua)                                                                                 \
    SENT(78, NetworkPacketNPCInfoChange)                                                                       \
    ROW(79, VehicleInformation, NetworkPacketObjectID, Normal, Refused, kGameMasterRanks, WhileLinked)         \
    SENT(79, NetworkPacketVehicleInfo)                                                                         \
    SENT(80, NetworkPacketPlayerMovement)                                                                      \
    SENT(81, NetworkPacketCharacterUniversePositionEx)                                                         \
    ROW(82, PlayerUniversePositionReceive, NetworkPacketPlayerUniversePositionReceive, TimeCritical, Refused, kGameMasterRanks, WhileLinked) \
    SENT(82, NetworkPacketPlayerUniversePositionSend)                                                          \
    ROW(83, TalentPoints, NetworkPacketTalentPoints, Normal, Refused, kGameMasterRanks, WhileLinked)           \
    SENT(83, NetworkPacketTalentPoints)                                                                        \
    SENT(84, NetworkPacketAchievementProgress)                                                                 \
    SENT(85, NetworkPacketAddUniverseTime)                                                                     \
    SENT(86, NetworkPacketAbilityCooldown)                                                                     \
    ROW(87, FavoritePlanets, NetworkPacketFavoritePlanets, Normal, Refused, kGameMasterRanks, WhileLinked)     \
    SENT(87, NetworkPacketFavoritePlanets)                                                                     \
    ROW(88, LearnProfession, NetworkPacketObjectID, Normal, Refused, kGameMasterRanks, WhileLinked)            \
    ROW(89, ProfessionSkill, NetworkPacketObjectID, Normal, Refused, kGameMasterRanks, WhileLinked)            \
    ROW(90, LearnRecipe, NetworkPacketObjectID, Normal, Refused, kGameMasterRanks, WhileLinked)                \
    SENT(91, NetworkPacketDamageAnimation)                                                                     \
    ROW(92, RepairItem, NetworkPacketItemPosition, TimeCritical, Refused, kGameMasterRanks, WhileLinked)       \
    ROW(93, ItemAction93, NetworkPacketItemPosition, TimeCritical, Refused, kGameMasterRanks, WhileLinked)     \
    ROW(94, SeenTerrainEffect, NetworkPacketSeenTerrainEffect, Low, Refused, kGameMasterRanks, WhileLinked)    \
    SENT(94, NetworkPacketTerrainEffectInfo)                                                                   \
    ROW(95, StartScenario, NetworkPacketStartScenario, Low, Refused, kGameMasterRanks, WhileLinked)            \
    SENT(95, NetworkPacketScenarioProgress)                                                                    \
    ROW(96, RefreshModelQuestView, NetworkPacketInteractModel, TimeCritical, Refused, kGameMasterRanks, WhileLinked) \
    SENT(97, NetworkPacketTerrainEffectMovingDamage)                                                           \
    ROW(98, AcceptQuestAgain, NetworkPacketQuestID, Normal, Refused, kGameMasterRanks, WhileLinked)            \
    SENT(99, NetworkPacketDungeonInfo)                                                                         \
    ROW(100, AddTemporaryPlayer, NetworkPacketAddTemporaryPlayer, Remote, ServerLinkOnly, kGameMasterRanks, WhileLinked) \
    SENT(100, NetworkPacketAddTemporaryPlayer)                                                                 \
    SENT(100, NetworkPacketAddTemporaryPlayerResponse)                                                         \
    ROW(101, GameServerLinkDrop, NetworkPacketObjectID, Normal, Passes, kGameMasterRanks, WhileLinked)         \
    ROW(110, SocialServerLoginCharacter, NetworkPacketSocialServerLoginCharacter, Low, Refused, kGameMasterRanks, WhileLinked) \
    ROW(111, AIDialog, NetworkPacketAIDialog, Normal, Refused, kGameMasterRanks, WhileLinked)                  \
    SENT(111, NetworkPacketSocialServerLogoutCharacter)                                                        \
    ROW(112, ShareQuest, NetworkPacketQuestID, Normal, Refused, kGameMasterRanks, WhileLinked)                 \
    SENT(112, NetworkPacketShareQuest)                                                                         \
    SENT(113, NetworkPacketAbilityLearned)                                                                     \
    SENT(115, NetworkPacketAtomicPlayerActionSend)                                                             \
    SENT(116, NetworkPacketGeneratedPoIDataDungeon)                                                            \
    SENT(120, NetworkPacketGeneratedPoIDataVillage)                                                            \
    ROW(121, Settings, NetworkPacketSettings, Normal, Refused, kGameMasterRanks, WhileLinked)                  \
    SENT(123, NetworkPacketAbortCast)                                                                          \
    SENT(124, NetworkPacketChunkLoadingProgress)                                                               \
    ROW(125, AddFriend, NetworkPacketAddFriendByName, Low, Refused, kGameMasterRanks, WhileLinked)             \
    SENT(125, NetworkPacketFriendData)                                                                         \
    ROW(126, AddIgnore, NetworkPacketAddFriendByName, Low, Refused, kGameMasterRanks, WhileLinked)             \
    ROW(127, RemoveFriend, NetworkPacketEditFriend, Low, Refused, kGameMasterRanks, WhileLinked)               \
    ROW(128, RemoveIgnore, NetworkPacketEditFriend, Low, Refused, kGameMasterRanks, WhileLinked)               \
    ROW(129, FriendNote, NetworkPacketEditFriend, Low, Refused, kGameMasterRanks, WhileLinked)                 \
    ROW(130, IgnoreNote, NetworkPacketEditFriend, Low, Refused, kGameMasterRanks, WhileLinked)

#define TESSAROTH_PACKET_TYPE_NONE(...)

/// The type each SENT entry gives its class: `static constexpr int32_t kType =
/// Network::SentTypeOf::NetworkPacketItem;`. A class named twice does not compile.
namespace SentTypeOf {
#define TESSAROTH_PACKET_TYPE_SENT(number, sentClass) inline constexpr int32_t sentClass = number;
TESSAROTH_PACKET_TYPES(TESSAROTH_PACKET_TYPE_NONE, TESSAROTH_PACKET_TYPE_SENT)
#undef TESSAROTH_PACKET_TYPE_SENT
} // namespace SentTypeOf

/// The number of each received row by its name: `Network::ReceivedType::AcceptQuest`.
namespace ReceivedType {
#define TESSAROTH_PACKET_TYPE_NAMED(number, name, ...) inline constexpr int32_t name = number;
TESSAROTH_PACKET_TYPES(TESSAROTH_PACKET_TYPE_NAMED, TESSAROTH_PACKET_TYPE_NONE)
#undef TESSAROTH_PACKET_TYPE_NAMED
} // namespace ReceivedType

// The messages of the links to the login server, the relay server and other game servers that
// the table of player packets does not hold. LINK: type and its name (Network::LinkType::<name>).
#define TESSAROTH_LINK_PACKET_TYPES(LINK)                                                                     \
    LINK(56, SocialServerLoginID)                                                                             \
    LINK(63, GameServerLoginInfo)                                                                             \
    LINK(64, GameServerLoginEx)                                                                               \
    LINK(104, ServerInfoOnline)                                                                               \
    LINK(105, ServerInfoOnlineUpdate)                                                                         \
    LINK(115, AtomicPlayerAction)                                                                             \
    LINK(117, RelayClientMessage)                                                                             \
    LINK(118, RelayDiscovery)                                                                                 \
    LINK(119, RelayServerInfo)                                                                                \
    LINK(122, CheckGameServerTokenForOtherServer)                                                             \
    LINK(124, CheckGameServerAddress)

namespace LinkType {
#define TESSAROTH_LINK_PACKET_TYPE(number, name) inline constexpr int32_t name = number;
TESSAROTH_LINK_PACKET_TYPES(TESSAROTH_LINK_PACKET_TYPE)
#undef TESSAROTH_LINK_PACKET_TYPE
} // namespace LinkType

/// What the table says of one type (its received class is known only to the packet factory).
struct PacketType_t {
    int32_t type = -1;
    EQueuePriority priority = EQueuePriority::Low;
    EBeforeLogin beforeLogin = EBeforeLogin::Refused;
    RankSet_t secondListenerRanks = kGameMasterRanks;
    EPlayerIdRule playerId = EPlayerIdRule::WhileLinked;
};

namespace PacketTypeDetail {
inline constexpr PacketType_t kRows[] = {
#define TESSAROTH_PACKET_TYPE_ROW(number, name, receivedClass, priority_, beforeLogin_, ranks, playerId_)                \
    PacketType_t{number, EQueuePriority::priority_, EBeforeLogin::beforeLogin_, ranks, EPlayerIdRule::playerId_},
    TESSAROTH_PACKET_TYPES(TESSAROTH_PACKET_TYPE_ROW, TESSAROTH_PACKET_TYPE_NONE)
#undef TESSAROTH_PACKET_TYPE_ROW
};

// A class that is sent and received is sent under a type it is also received as: the names of
// the received classes beside the sent entries, compared at compile time.
struct NamedType_t {
    int32_t type;
    std::string_view name;
};
inline constexpr NamedType_t kReceivedClasses[] = {
#define TESSAROTH_PACKET_TYPE_RECEIVED(number, name, receivedClass, ...) NamedType_t{number, #receivedClass},
    TESSAROTH_PACKET_TYPES(TESSAROTH_PACKET_TYPE_RECEIVED, TESSAROTH_PACKET_TYPE_NONE)
#undef TESSAROTH_PACKET_TYPE_RECEIVED
};
inline constexpr NamedType_t kSentClasses[] = {
#define TESSAROTH_PACKET_TYPE_SENT(number, sentClass) NamedType_t{number, #sentClass},
    TESSAROTH_PACKET_TYPES(TESSAROTH_PACKET_TYPE_NONE, TESSAROTH_PACKET_TYPE_SENT)
#undef TESSAROTH_PACKET_TYPE_SENT
};
constexpr bool SentUnderAReceivedType() {
    for (const NamedType_t& sent : kSentClasses) {
        bool received = false, sameType = false;
        for (const NamedType_t& row : kReceivedClasses)
            if (row.name == sent.name) {
                received = true;
                sameType = sameType || row.type == sent.type;
            }
        if (received && !sameType)
            return false;
    }
    return true;
}
static_assert(SentUnderAReceivedType(), "a class is sent under a type it is not received as");

constexpr int32_t OnlyTypeReceivedAs(std::string_view receivedClass) {
    int32_t found = -1;
    for (const NamedType_t& row : kReceivedClasses)
        if (row.name == receivedClass) {
            if (found != -1)
                throw "the class is received under several types";
            found = row.type;
        }
    if (found == -1)
        throw "the class is received under no type";
    return found;
}

constexpr int32_t MaxType() {
    int32_t max = 0;
    for (const PacketType_t& row : kRows)
        max = row.type > max ? row.type : max;
    return max;
}

// Row index per type number, -1 for a type without a row; fails to compile on a type written
// twice or below 0.
constexpr auto BuildIndex() {
    std::array<int16_t, size_t(MaxType()) + 1> index{};
    index.fill(-1);
    for (size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].type < 0 || index[size_t(kRows[i].type)] != -1)
            throw "a packet type below 0 or in two rows";
        index[size_t(kRows[i].type)] = int16_t(i);
    }
    return index;
}
inline constexpr auto kIndex = BuildIndex();
} // namespace PacketTypeDetail

/// The one type whose row receives `receivedClass`, for a class that must tell that type apart
/// from others (`header.type == Network::ReceivedTypeOf("NetworkPacketCompleteQuest")`). Does not
/// compile for a class received under no type or several.
consteval int32_t ReceivedTypeOf(std::string_view receivedClass) {
    return PacketTypeDetail::OnlyTypeReceivedAs(receivedClass);
}

/// What holds for a type without a row (any other number, negative ones included): received as
/// NetworkPacketUnknown with priority 2, refused before login, the defaults of PacketType_t.
inline constexpr PacketType_t kUnlistedPacketType{};

/// The row of `type`, or kUnlistedPacketType.
constexpr const PacketType_t& GetPacketType(int32_t type) {
    using namespace PacketTypeDetail;
    if (type < 0 || size_t(type) >= kIndex.size() || kIndex[size_t(type)] < 0)
        return kUnlistedPacketType;
    return kRows[size_t(kIndex[size_t(type)])];
}

} // namespace Network
