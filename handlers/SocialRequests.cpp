#include "handlers/SocialRequests.h"

#include <optional>
#include <string>

#include "core/BoundedReader.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPeer.h"
#include "net/PacketTypes.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "universe/Universe.h"
#include "world/characters/CharacterBase.h"
#include "world/players/Friends.h"
#include "world/players/Markers.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr uint8_t kRename = 0, kAdd = 1, kDelete = 2, kList = 7;
constexpr uint8_t kSetFavorite = 0, kUnsetFavorite = 1;

SpaceLocationKey ReadLocation(Network::BoundedReader& read) {
    SpaceLocationKey location{};
    read(location.x.x)(location.x.y)(location.x.z)(location.y);
    return location;
}

// A marker text: a 64-bit length and that many bytes, or with a negative length the bytes up to
// a zero byte; empty when it does not fit in what remains.
std::optional<std::string> ReadMarkerText(Network::BoundedReader& read) {
    int64_t length = 0;
    if (!read.Value(length, "a text length"))
        return std::nullopt;
    std::string text;
    if (length < 0) {
        if (!read.Text(text))
            return std::nullopt;
        return text;
    }
    std::span<const uint8_t> bytes;
    if (!read.Bytes(uint64_t(length), bytes, "a text"))
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// The markers request: each operation reads its fields within the payload, and a request that
// does not hold them all, or names a location where no space object is, is dropped unanswered
// (the marker cache and the table would otherwise keep an entry for every made-up location).
void Markers(NetworkPacketMarkers& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player || RelayedToOtherServer(packet))
        return;
    const uint8_t operation = packet.operation;
    if (operation != kRename && operation != kAdd && operation != kDelete && operation != kList)
        return;
    Network::BoundedReader read(packet.body);
    const SpaceLocationKey location = ReadLocation(read);
    if (!read.Ok() || !Universe::NamesSpaceObject(location))
        return;
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    switch (operation) {
    case kRename: {
        uint64_t markerId = 0;
        read(markerId);
        const std::optional<std::string> text = ReadMarkerText(read);
        if (text)
            MarkerManager::RenameMarker(player, location, markerId, *text);
        break;
    }
    case kAdd: {
        VECTOR3<double> position{};
        read(position.x)(position.y)(position.z);
        const std::optional<std::string> text = ReadMarkerText(read);
        if (text)
            MarkerManager::AddMarker(player, location, position, *text);
        break;
    }
    case kDelete: {
        uint64_t markerId = 0;
        if (read.Value(markerId, "a marker id"))
            MarkerManager::DeleteMarker(player, location, markerId);
        break;
    }
    default: MarkerManager::SendLocation(player, location); break;
    }
}

void FavoritePlanets(NetworkPacketFavoritePlanets& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player || RelayedToOtherServer(packet))
        return;
    const SpaceLocationKey location{packet.sector, packet.spaceObjectIndex};
    // A favourite names a space object (of a sector in memory, as the player's own surroundings
    // are): an entry for a made-up location would be kept and saved.
    if (packet.operation == kSetFavorite && !Universe::NamesSpaceObject(location))
        return;
    if (packet.operation == kSetFavorite)
        MarkerManager::SetFavoritePlanet(player, location, packet.name);
    else if (packet.operation == kUnsetFavorite)
        MarkerManager::UnsetFavoritePlanet(player, location);
}

// The ignore list answers only a player in the world or entering it.
bool MayEditIgnores(const Player_t& player) {
    return PlayerAsCharacter(player).IsInWorld() || PlayerAsPeer(player).loginState.load() == ELoginState::OutOfWorldTicking;
}

void AddByName(NetworkPacketAddFriendByName& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player || RelayedToOtherServer(packet))
        return;
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    if (packet.header.type == Network::ReceivedType::AddFriend)
        AddToSocialListByName(*player, packet.name, false);
    else if (packet.header.type == Network::ReceivedType::AddIgnore && MayEditIgnores(*player))
        AddToSocialListByName(*player, packet.name, true);
}

void EditFriend(NetworkPacketEditFriend& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player || RelayedToOtherServer(packet))
        return;
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    FriendList* friends = GetFriendList(*player);
    IgnoreList* ignores = MayEditIgnores(*player) ? GetIgnoreList(*player) : nullptr;
    const CharacterKey_t& key = packet.values;
    switch (packet.header.type) {
    case Network::ReceivedType::RemoveFriend:
        if (friends)
            friends->Remove(key);
        break;
    case Network::ReceivedType::RemoveIgnore:
        if (ignores)
            ignores->Remove(key);
        break;
    case Network::ReceivedType::FriendNote:
        if (friends)
            friends->SetNote(key, packet.text);
        break;
    case Network::ReceivedType::IgnoreNote:
        if (ignores)
            ignores->SetNote(key, packet.text);
        break;
    default: break;
    }
}

} // namespace

void RegisterSocialRequestHandlers() {
    PacketHandler<NetworkPacketMarkers>::handle = Markers;
    PacketHandler<NetworkPacketFavoritePlanets>::handle = FavoritePlanets;
    PacketHandler<NetworkPacketAddFriendByName>::handle = AddByName;
    PacketHandler<NetworkPacketEditFriend>::handle = EditFriend;
}
