/*
 * Keeps a process-wide cache of map markers by character and location, edits the favourite-planet
 * entries held on the player, and sends the results to the client. OpenLocation fills the cache
 * from the store, and the operations that send, add, rename or delete a player's markers call it
 * first. Adding and deleting write the store before the cache, so a refused write leaves the
 * cached markers as they were; renaming changes the cache first. The marker lock covers short
 * blocks of map access: store calls, packets and party steps run after it is released, usually on
 * copies taken under it.
 */
#include "world/players/Markers.h"

#include <algorithm>
#include <map>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/packets/SocialPackets.h"
#include "records/ClientText.h"
#include "terrain/TerrainRecords.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Party.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"
#include "world/players/PlayerSocial.h"
#include "world/players/SocialStore.h"

namespace {

// Each character's markers, location by location; a location is read from the table once.
MUTEX g_markersMutex;
// The presence of a location key records that the location was opened, even when its marker map is
// empty. A location without markers is therefore not read again on each visit.
std::map<uint64_t, Database::PlanetMarkers_t> g_markers GUARDED_BY(g_markersMutex);

constexpr int kMarkerQueue = 2;
// A renamed marker goes out as kFormAdded too, under the row id it already had.
constexpr uint8_t kFormList = 0, kFormAdded = 1, kFormRemoved = 2;
// LoadFavoritePlanets sends other kinds through the same packet, taken from LoginKindOf.
constexpr uint8_t kFavoriteSet = 0, kFavoriteRemoved = 1;

// One rule for marker texts and favourite names, so a change of the limit here affects both.
bool AcceptedText(const std::string& text) { return Database::IsAcceptablePlayerText(text, MarkerManager::kMaxTextBytes); }

// Serves the full list as well as a single added or renamed marker; the form tells them apart. The
// location is sent once for all entries.
void SendMarkers(const SharedPointer<Player_t>& player, uint8_t form, const SpaceLocationKey& location,
                 const std::vector<Database::MarkerEntry_t>& markers) {
    SharedPointer<NetworkPacketMarkers> packet(new NetworkPacketMarkers(PacketIds_t{}, {}, NetworkPacketMarkers::kType));
    packet->operation = form;
    std::vector<NetworkPacketMarkers::Marker_t> wire;
    // The row id is the marker's identity on the wire, the same key the cache uses. value9 and
    // blockPosition stay on the server.
    for (const Database::MarkerEntry_t& m : markers)
        wire.push_back({m.kind, m.rowId, m.position, m.text, {m.value7, m.value8}});
    packet->body = NetworkPacketMarkers::MakeListBody(location.x, location.y, wire);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), PlayerAsPeer(player), kMarkerQueue);
}

void SendRemoved(const SharedPointer<Player_t>& player, const SpaceLocationKey& location, uint64_t markerId) {
    SharedPointer<NetworkPacketMarkers> packet(new NetworkPacketMarkers(PacketIds_t{}, {}, NetworkPacketMarkers::kType));
    packet->operation = kFormRemoved;
    // The location is flattened to four unsigned numbers, sector first and index last. A negative
    // coordinate wraps modulo 2^64: -1 goes out as 18446744073709551615.
    packet->body = NetworkPacketMarkers::MakeRemovedBody(
        {uint64_t(location.x.x), uint64_t(location.x.y), uint64_t(location.x.z), location.y}, {markerId});
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), PlayerAsPeer(player), kMarkerQueue);
}

// `kind` is either one of the two change kinds above or a login kind; the name is empty for a
// removal.
void SendFavorite(const SharedPointer<Player_t>& player, uint8_t kind, const SpaceLocationKey& location,
                  const std::string& name) {
    SharedPointer<NetworkPacketFavoritePlanets> packet(
        new NetworkPacketFavoritePlanets(PacketIds_t{}, {}, NetworkPacketFavoritePlanets::kType));
    packet->operation = kind;
    packet->sector = location.x;
    packet->spaceObjectIndex = location.y;
    packet->name = name;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), PlayerAsPeer(player), kMarkerQueue);
}

// A copy of the character's markers at `location` (empty when none are cached).
Database::Markers_t CachedMarkers(uint64_t characterId, const SpaceLocationKey& location) {
    // Returning a copy lets callers loop over the markers with the lock released. EnterLocation
    // needs that, since it takes a party's stripe inside its loop and the stripe comes before the
    // marker lock.
    LOCK guard(g_markersMutex);
    auto character = g_markers.find(characterId);
    if (character == g_markers.end())
        return {};
    auto at = character->second.find(location);
    return at == character->second.end() ? Database::Markers_t{} : at->second;
}

// Shares a teleporter with the player's party, when it has one. Under the player's lock.
void ShareWithParty(Player_t& player, const SpaceLocationKey& location, const Database::MarkerEntry_t& marker) {
    PlayerMutex(player).AssertHeld();
    // The local pointer keeps the party alive for as long as its stripe is locked below.
    const SharedPointer<Party> party = SocialOf(player).party;
    if (!party)
        return;
    LOCK stripe(party->GetMutex());
    // The shared teleporter is filed under the member's slot, so a player the party does not list
    // as a member shares nothing.
    auto member = party->members.find(PlayerAsPeer(player).GetPlayerId());
    if (member != party->members.end())
        party->AddSharedTeleporter(location, marker, member->second.slot);
}

// The party step of a removed teleporter for one player.
void DropFromParty(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                   const VECTOR3<int64_t>& position) {
    // The player's lock guards the party pointer, and the stripe is taken after it. Both routes in
    // RemoveTeleporter, direct and queued, arrive here with that lock held.
    PlayerMutex(*player).AssertHeld();
    if (const SharedPointer<Party> party = SocialOf(*player).party) {
        LOCK stripe(party->GetMutex());
        party->RemoveSharedTeleporter(location, position);
    }
}

// An entry without flags leaves the player's favourites, unless a stored row still has flags of
// its own: the save must write the cleared flags there, or the entry would come back at the
// next start.
void DropIfEmpty(Database::FavoritePlanets_t& favorites, const SpaceLocationKey& location) {
    // With flags 0, an entry with rowId 0 is erased and one with rowId 17 stays. Erasing
    // invalidates references to the entry, so callers must be done with theirs.
    auto entry = favorites.find(location);
    if (entry != favorites.end() && entry->second.flags == 0 && entry->second.rowId == 0)
        favorites.erase(entry);
}

// An entry alone does not make a favourite: the same map holds locations that are merely explored
// or have markers.
bool IsFavorite(const Database::FavoritePlanets_t& favorites, const SpaceLocationKey& location) {
    auto entry = favorites.find(location);
    return entry != favorites.end() && (entry->second.flags & MarkerManager::kFlagFavorite) != 0;
}

// Walks the whole map, because its size would also count explored and marked locations against the
// favourite limit.
size_t FavoriteCount(const Database::FavoritePlanets_t& favorites) {
    return size_t(std::count_if(favorites.begin(), favorites.end(), [](const auto& entry) {
        return (entry.second.flags & MarkerManager::kFlagFavorite) != 0;
    }));
}

} // namespace

// Later calls for the same location find the key present and skip the store, so operations can
// call this each time at little cost.
void MarkerManager::OpenLocation(Player_t& player, const SpaceLocationKey& location) {
    PlayerMutex(player).AssertHeld();
    const uint64_t characterId = PlayerAsPeer(player).GetPlayerId();
    bool created = false;
    {
        LOCK guard(g_markersMutex);
        // emplace leaves an existing location untouched and reports false; true means this call
        // put the empty map there and has to load it.
        created = g_markers[characterId].emplace(location, Database::Markers_t{}).second;
    }
    if (created) {
        // Read outside the marker lock (the database lock comes last), then merged: a marker
        // added meanwhile keeps its entry.
        Database::Markers_t stored;
        Host<SocialStore>::Get().LoadMarkers(location, characterId, stored);
        LOCK guard(g_markersMutex);
        // map::merge moves over just the row ids that are not cached yet; on a duplicate id the
        // cached marker wins over the stored one.
        g_markers[characterId][location].merge(stored);
    }
    SocialOf(player).markersOpened = true;
}

// This refills the player's activated set from markers stored in earlier sessions. AddTeleporter
// relies on that set to recognise a teleporter the character already has.
void MarkerManager::EnterLocation(Player_t& player, const SpaceLocationKey& location) {
    PlayerMutex(player).AssertHeld();
    OpenLocation(player, location);
    for (const auto& [id, marker] : CachedMarkers(PlayerAsPeer(player).GetPlayerId(), location)) {
        if (marker.kind != Database::kTeleporterMarker)
            continue;
        // The set ignores a pair it already holds, so entering the same location again adds no
        // second entry.
        SocialOf(player).activatedTeleporters.insert({location, marker.blockPosition});
        ShareWithParty(player, location, marker);
    }
}

void MarkerManager::SendLocation(const SharedPointer<Player_t>& player, const SpaceLocationKey& location) {
    OpenLocation(*player, location);
    std::vector<Database::MarkerEntry_t> markers;
    for (auto& [id, marker] : CachedMarkers(PlayerAsPeer(*player).GetPlayerId(), location))
        markers.push_back(marker);
    // Sent even when there are no markers, in which case the client gets an empty list.
    SendMarkers(player, kFormList, location, markers);
}

void MarkerManager::AddMarker(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                              const VECTOR3<double>& position, const std::string& text) {
    PlayerMutex(*player).AssertHeld();
    OpenLocation(*player, location);
    // Teleporter markers count here as well: with 150 of them at a location, 50 player markers
    // still fit. The cached check comes before the store is asked for the character's total.
    if (!AcceptedText(text) || CachedMarkers(PlayerAsPeer(*player).GetPlayerId(), location).size() >= kMaxMarkersPerLocation)
        return;
    SocialStore& store = Host<SocialStore>::Get();
    if (store.CountMarkers(PlayerAsPeer(*player).GetPlayerId()) >= kMaxMarkersPerCharacter)
        return;
    Database::MarkerEntry_t marker;
    marker.text = text;
    marker.position = position;
    marker.kind = Database::kPlayerMarker;
    // The store's insert supplies the row id, which is the cache key and the id sent to the
    // client, so it has to succeed before the two steps below.
    if (!store.AddMarker(location, PlayerAsPeer(*player).GetPlayerId(), marker))
        return;
    {
        LOCK guard(g_markersMutex);
        g_markers[PlayerAsPeer(*player).GetPlayerId()][location][marker.rowId] = marker;
    }
    // Creates the favourite entry when the location has none. The flag joins those already set: an
    // explored favourite goes from 6 to 7.
    ProgressOf(*player).favoritePlanets[location].flags |= kFlagMarkers;
    SendMarkers(player, kFormAdded, location, {marker});
}

void MarkerManager::RenameMarker(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                                 uint64_t markerId, const std::string& text) {
    // Also checks that the player's lock is held, and ensures the location is cached before the
    // lookup below.
    OpenLocation(*player, location);
    if (!AcceptedText(text))
        return;
    Database::MarkerEntry_t renamed;
    Database::PlanetMarkers_t all;
    {
        LOCK guard(g_markersMutex);
        Database::PlanetMarkers_t& mine = g_markers[PlayerAsPeer(*player).GetPlayerId()];
        auto found = mine[location].find(markerId);
        if (found == mine[location].end())
            return;
        found->second.text = text;
        renamed = found->second;
        // The copy spans all the character's cached locations, not just this one, so that the
        // store can write the texts after the marker lock is released.
        all = mine;
    }
    SendMarkers(player, kFormAdded, location, {renamed});
    Host<SocialStore>::Get().UpdateMarkers(PlayerAsPeer(*player).GetPlayerId(), all);
}

void MarkerManager::DeleteMarker(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                                 uint64_t markerId) {
    PlayerMutex(*player).AssertHeld();
    OpenLocation(*player, location);
    {
        LOCK guard(g_markersMutex);
        Database::Markers_t& markers = g_markers[PlayerAsPeer(*player).GetPlayerId()][location];
        auto found = markers.find(markerId);
        // Teleporter markers are refused here: they leave through RemoveTeleporter, when the model
        // itself is gone.
        if (found == markers.end() || found->second.kind != Database::kPlayerMarker)
            return;
    }
    // Runs between two lock blocks so the marker lock is not held during the store call. If the
    // row is not erased, the cached marker stays and the client hears nothing.
    if (!Host<SocialStore>::Get().EraseMarker(PlayerAsPeer(*player).GetPlayerId(), markerId))
        return;
    bool lastPlayerMarker = true;
    {
        LOCK guard(g_markersMutex);
        // Looked up afresh, because the map may have changed while the lock was released; nothing
        // found in the first block may be reused.
        Database::Markers_t& markers = g_markers[PlayerAsPeer(*player).GetPlayerId()][location];
        markers.erase(markerId);
        // Teleporters do not keep the flag alive: a location left with two teleporters and no
        // player marker loses flag 1.
        for (const auto& [id, marker] : markers)
            if (marker.kind == Database::kPlayerMarker)
                lastPlayerMarker = false;
    }
    SendRemoved(player, location, markerId);
    if (!lastPlayerMarker)
        return;
    auto& favorites = ProgressOf(*player).favoritePlanets;
    auto entry = favorites.find(location);
    if (entry == favorites.end())
        return;
    // Clears that one bit: flags 3 become 2 and the entry stays a favourite, while flags 1 become
    // 0 and the entry may go.
    entry->second.flags &= uint8_t(~kFlagMarkers);
    DropIfEmpty(favorites, location);
}

void MarkerManager::AddTeleporter(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                                  const VECTOR3<double>& position, const std::string& text,
                                  const VECTOR3<int64_t>& teleporterPosition, uint64_t valueA, uint64_t valueB,
                                  float valueC) {
    PlayerMutex(*player).AssertHeld();
    OpenLocation(*player, location);
    if (!AcceptedText(text) || CachedMarkers(PlayerAsPeer(*player).GetPlayerId(), location).size() >= kMaxMarkersPerLocation)
        return;
    // The insert is both test and record, so a second activation of the same teleporter ends here.
    // It follows the text and limit checks, so a refusal there does not mark the teleporter as
    // activated.
    if (!SocialOf(*player).activatedTeleporters.insert({location, teleporterPosition}).second)
        return;
    Database::MarkerEntry_t marker;
    marker.text = text;
    marker.position = position;
    marker.kind = Database::kTeleporterMarker;
    marker.blockPosition = teleporterPosition;
    marker.value7 = valueA;
    marker.value8 = valueB;
    marker.value9 = valueC;
    if (!Host<SocialStore>::Get().AddMarker(location, PlayerAsPeer(*player).GetPlayerId(), marker))
        return;
    {
        LOCK guard(g_markersMutex);
        g_markers[PlayerAsPeer(*player).GetPlayerId()][location][marker.rowId] = marker;
    }
    ShareWithParty(*player, location, marker);
    SendMarkers(player, kFormAdded, location, {marker});
}

void MarkerManager::RemoveTeleporter(const SpaceLocationKey& location, const VECTOR3<int64_t>& teleporterPosition) {
    // The store answers with a character and marker id for each erased row, which drives the cache
    // cleanup; offline characters are covered too.
    const auto erased = Host<SocialStore>::Get().RemoveTeleporterMarkers(location, teleporterPosition);
    std::vector<std::pair<SharedPointer<Player_t>, uint64_t>> told;
    {
        LOCK guard(g_markersMutex);
        for (const auto& [characterId, markerId] : erased) {
            auto character = g_markers.find(characterId);
            if (character == g_markers.end())
                continue;
            auto at = character->second.find(location);
            // Erasing comes before the online check, so a cached marker goes even when its
            // character is offline. Characters without this marker in the cache are not told.
            if (at == character->second.end() || !at->second.erase(markerId))
                continue;
            if (SharedPointer<Player_t> player = OnlinePlayers::GetPlayer(characterId))
                told.push_back({std::move(player), markerId});
        }
    }
    for (const auto& [toldPlayer, markerId] : told) {
        // A named copy for the job's lambda to capture; it keeps the player alive until the job
        // has run.
        const SharedPointer<Player_t> player = toldPlayer;
        SendRemoved(player, location, markerId);
        // The caller may hold locks a player's lock must not wait behind: a busy player's party
        // step runs as a job.
        LOCK playerLock(PlayerMutex(*player), 0);
        // The timeout of 0 makes the attempt give up at once instead of waiting; the job below
        // waits for the lock instead.
        if (playerLock.IsHeld()) {
            DropFromParty(player, location, teleporterPosition);
            continue;
        }
        JobManager::AddNewJob(EQueuePriority::Normal,
                              SharedPointer<QueueJob>(new QueueJobLambda([player, location, teleporterPosition] {
                                  LOCK later(PlayerMutex(*player));
                                  DropFromParty(player, location, teleporterPosition);
                              })));
    }
}

// Sees just the locations opened since the cache was last cleared, and loads nothing itself.
std::vector<std::pair<SpaceLocationKey, Database::MarkerEntry_t>> MarkerManager::TeleportersOf(uint64_t characterId) {
    std::vector<std::pair<SpaceLocationKey, Database::MarkerEntry_t>> out;
    LOCK guard(g_markersMutex);
    auto character = g_markers.find(characterId);
    if (character == g_markers.end())
        return out;
    for (const auto& [location, markers] : character->second)
        for (const auto& [id, marker] : markers)
            if (marker.kind == Database::kTeleporterMarker)
                out.push_back({location, marker});
    return out;
}

// The kind check matters because player markers share the same id space: the id of a player's own
// marker yields none.
std::optional<Database::MarkerEntry_t> MarkerManager::FindTeleporter(uint64_t characterId,
                                                                     const SpaceLocationKey& location,
                                                                     uint64_t markerId) {
    const Database::Markers_t markers = CachedMarkers(characterId, location);
    const auto found = markers.find(markerId);
    if (found == markers.end() || found->second.kind != Database::kTeleporterMarker)
        return std::nullopt;
    return found->second;
}

uint8_t MarkerManager::LoginKindOf(uint8_t flags) {
    // Flags 1 to 7 → the kinds the client knows for each combination.
    static constexpr uint8_t kKinds[8] = {0, 2, 0, 4, 8, 6, 5, 7};
    // The mask keeps the index within the table. Favourite plus explored is 2 + 4 = 6 and gives
    // kind 5. Flags 0 and 2 both give 0, so a caller has to leave out entries without flags
    // beforehand.
    return kKinds[flags & 7];
}

void MarkerManager::LoadFavoritePlanets(const SharedPointer<Player_t>& player) {
    PlayerMutex(*player).AssertHeld();
    // Read before the flag is set, so the first call of a login sends the entries and later calls
    // stop after the loading step.
    const bool sentBefore = SocialOf(*player).favoritesLoaded;
    SocialOf(*player).favoritesLoaded = true;
    Database::FavoritePlanets_t& favorites = ProgressOf(*player).favoritePlanets;
    // An already filled map is kept, so reading the store cannot overwrite changes made on the
    // player.
    if (favorites.empty()) {
        SocialStore& store = Host<SocialStore>::Get();
        store.LoadFavoritePlanets(PlayerAsPeer(*player).GetPlayerId(), favorites);
        // Exploration adds its flag to entries just loaded and creates entries for explored
        // planets that had none.
        for (const SpaceLocationKey& explored : store.ExploredPlanets(PlayerAsPeer(*player).GetPlayerId()))
            favorites[explored].flags |= kFlagExplored;
    }
    if (sentBefore)
        return;
    for (const auto& [location, entry] : favorites)
        if (entry.flags != 0)
            SendFavorite(player, LoginKindOf(entry.flags), location, entry.text);
}

void MarkerManager::SetFavoritePlanet(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                                      const std::string& name) {
    // Takes the lock itself, unlike the marker operations that expect the caller to hold it.
    LOCK guard(PlayerMutex(*player));
    if (!SocialOf(*player).favoritesLoaded || !AcceptedText(name))
        return;
    auto& favorites = ProgressOf(*player).favoritePlanets;
    // The limit applies to new favourites alone: with 500 set, renaming one of them still passes
    // and a 501st is refused.
    if (!IsFavorite(favorites, location) && FavoriteCount(favorites) >= kMaxFavoritePlanets)
        return;
    Database::FavoritePlanet_t& entry = favorites[location];
    entry.flags |= kFlagFavorite;
    entry.text = name;
    SendFavorite(player, kFavoriteSet, location, name);
}

void MarkerManager::UnsetFavoritePlanet(const SharedPointer<Player_t>& player, const SpaceLocationKey& location) {
    LOCK guard(PlayerMutex(*player));
    if (!SocialOf(*player).favoritesLoaded)
        return;
    auto& favorites = ProgressOf(*player).favoritePlanets;
    // Creates an entry when the location has none; DropIfEmpty at the end takes such an entry out
    // again. The removal is sent in that case too.
    Database::FavoritePlanet_t& entry = favorites[location];
    entry.flags &= uint8_t(~kFlagFavorite);
    entry.text.clear();
    SendFavorite(player, kFavoriteRemoved, location, "");
    // Must come last, since it can erase the entry that `entry` refers to.
    DropIfEmpty(favorites, location);
}

void MarkerManager::ClearCache() {
    LOCK guard(g_markersMutex);
    // Opened locations are forgotten with their markers, so the next OpenLocation reads them from
    // the store again.
    g_markers.clear();
}

// The owner id is ignored because the markers of all characters at that cell go.
void PlayerTeleporterMarkers::RemoveTeleporter(const SpaceLocationKey& location, uint64_t,
                                               const TerrainRecords::Cell_t& cell) {
    MarkerManager::RemoveTeleporter(location, cell);
}
