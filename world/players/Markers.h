#pragma once
// The players' map markers and favourite planets: the process-wide marker cache (each
// character's markers by location, read from "marker.db" once per location and process), the
// village teleporters a player has activated, and the favourite-planet entries of a player
// (Player_t::progress.favoritePlanets, which the character save writes).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "records/ClientText.h"
#include "records/Markers.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainHosts.h"

class Player_t;

/// The marker operations. Stateless apart from the marker cache, which its own lock guards
/// (taken after a player's lock and a party's stripe, and never held while either is taken).
/// Operations on a player take or expect its lock as each says.
class MarkerManager {
public:
    /// Longest marker text and favourite-planet name kept, in bytes.
    static constexpr size_t kMaxTextBytes = Database::kMaxFavoritePlanetTextBytes;
    /// Most markers a character keeps on one location, teleporters included.
    static constexpr size_t kMaxMarkersPerLocation = 200;
    /// Most markers a character keeps in all, teleporters included: a player adds no marker past it.
    static constexpr uint64_t kMaxMarkersPerCharacter = 1000;
    /// Most planets a character marks as favourites.
    static constexpr size_t kMaxFavoritePlanets = 500;

    /// Favourite-planet flags.
    static constexpr uint8_t kFlagMarkers = 1, kFlagFavorite = 2, kFlagExplored = 4;

    /// Reads the character's markers of `location` into the cache on first use and marks the
    /// player's markers open. Under the player's lock.
    static void OpenLocation(Player_t& player, const SpaceLocationKey& location);
    /// The player enters `location`: its activated teleporters there are recorded on the player
    /// and shared with its party. Under the player's lock.
    static void EnterLocation(Player_t& player, const SpaceLocationKey& location);
    /// Sends the player every marker of `location` (markers form 0, queue 2). Under the player's lock.
    static void SendLocation(const SharedPointer<Player_t>& player, const SpaceLocationKey& location);
    /// Adds a player marker (kind 0): stored, cached, flag 1 on the location's favourite entry,
    /// and sent back (form 1). Refused silently for a text that is not valid client text or is
    /// longer than kMaxTextBytes, past kMaxMarkersPerLocation and past kMaxMarkersPerCharacter
    /// stored markers. Under the player's lock.
    static void AddMarker(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                          const VECTOR3<double>& position, const std::string& text);
    /// Renames a marker of any kind (same text rules), sends it back and writes the changed
    /// texts. Under the player's lock.
    static void RenameMarker(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                             uint64_t markerId, const std::string& text);
    /// Deletes a player marker (kind 0 only), sends its removal (form 2) and clears flag 1 when
    /// it was the location's last. Under the player's lock.
    static void DeleteMarker(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                             uint64_t markerId);
    /// Records a village teleporter the player activated: once per teleporter a kind-1 marker
    /// is stored, cached, shared with the party and sent (form 1). Under the player's lock.
    static void AddTeleporter(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                              const VECTOR3<double>& position, const std::string& text,
                              const VECTOR3<int64_t>& teleporterPosition, uint64_t valueA, uint64_t valueB,
                              float valueC);
    /// A village teleporter model is gone: every character's marker of it goes from the table
    /// and the cache, online players are told (form 2) and their parties drop it. Takes no
    /// player lock while it holds the marker lock; a busy player's party step is queued.
    static void RemoveTeleporter(const SpaceLocationKey& location, const VECTOR3<int64_t>& teleporterPosition);
    /// The character's teleporter marker (kind 1) `markerId` at `location` in the cache; none
    /// when it has no such marker.
    static std::optional<Database::MarkerEntry_t> FindTeleporter(uint64_t characterId, const SpaceLocationKey& location,
                                                                 uint64_t markerId);
    /// The kind-1 markers of the character in the cache, with their locations.
    static std::vector<std::pair<SpaceLocationKey, Database::MarkerEntry_t>> TeleportersOf(uint64_t characterId);

    /// Fills the player's favourite planets from the store and its exploration records, and
    /// sends each entry once per login in its login kind. Under the player's lock.
    static void LoadFavoritePlanets(const SharedPointer<Player_t>& player);
    /// Sets (or renames) a favourite planet and sends it back (kind 0). Refused silently for a
    /// name that is not valid client text or is longer than kMaxTextBytes, and for a new
    /// favourite past kMaxFavoritePlanets. Takes the player's lock.
    static void SetFavoritePlanet(const SharedPointer<Player_t>& player, const SpaceLocationKey& location,
                                  const std::string& name);
    /// Takes the favourite mark and name off a location and sends the removal (kind 1). Takes
    /// the player's lock.
    static void UnsetFavoritePlanet(const SharedPointer<Player_t>& player, const SpaceLocationKey& location);
    /// The login kind of favourite flags (flags 1 to 7; 0 for none).
    static uint8_t LoginKindOf(uint8_t flags);

    /// Forgets the whole cache (tests, and a world that closes).
    static void ClearCache();
};

/// The terrain world's side of the markers: a removed village teleporter model.
class PlayerTeleporterMarkers final : public TeleporterMarkerHost {
public:
    void RemoveTeleporter(const SpaceLocationKey& location, uint64_t ownerId,
                          const TerrainRecords::Cell_t& cell) override;
};
