#pragma once
// What the party, friend and marker code needs of the store (world/players/store), which sits
// above it and implements this interface. server/Wiring.cpp installs the store (core/Host.h);
// tests install the real store on their own tables, or one with no tables, with ScopedHost.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/StoredEnums.h"
#include "core/Vector.h"
#include "records/CharacterKey.h"
#include "records/Friends.h"
#include "records/Markers.h"
#include "records/Parties.h"

/// The social rows of the world: map markers, favourite planets, friend and ignore entries and
/// parties. Each call runs in a transaction of its own and takes the database lock last, so a
/// caller may hold a player's lock, a party's stripe or the party creation lock around it; never
/// the marker or friends lock. While no tables are open nothing is read or written: loads leave
/// their output as it is, writes return false (or 0, or nothing found).
/// Safe for concurrent use.
class SocialStore {
public:
    virtual ~SocialStore() = default;

    // Map markers and favourite planets.
    /// Adds the character's stored markers on `planet` to `markers` (an entry of a row id already
    /// there is overwritten from its row).
    virtual void LoadMarkers(const SpaceLocationKey& planet, uint64_t characterId, Database::Markers_t& markers) = 0;
    /// Stores `marker` as a marker of the character on `planet` and sets its row id. False, with
    /// the row id 0, when nothing was stored (a text the store refuses, a failed commit).
    virtual bool AddMarker(const SpaceLocationKey& planet, uint64_t characterId, Database::MarkerEntry_t& marker) = 0;
    /// The number of markers the character has stored, on every planet.
    virtual uint64_t CountMarkers(uint64_t characterId) = 0;
    /// Writes the texts of the character's markers that differ from their rows. False when the
    /// commit failed.
    virtual bool UpdateMarkers(uint64_t characterId, const Database::PlanetMarkers_t& markers) = 0;
    /// Erases the character's player marker (kind 0) `rowId`. False, erasing nothing, for any
    /// other row or a failed commit.
    virtual bool EraseMarker(uint64_t characterId, uint64_t rowId) = 0;
    /// Erases every character's marker of the teleporter at `blockPosition` on `planet` and
    /// returns (character id, row id) of each.
    virtual std::vector<std::pair<uint64_t, uint64_t>> RemoveTeleporterMarkers(const SpaceLocationKey& planet,
                                                                               const VECTOR3<int64_t>& blockPosition) = 0;
    /// Adds the character's stored favourite planets to `planets`; an entry already there stays.
    virtual void LoadFavoritePlanets(uint64_t characterId, Database::FavoritePlanets_t& planets) = 0;
    /// The planets of which the character has explored chunks stored.
    virtual std::vector<SpaceLocationKey> ExploredPlanets(uint64_t characterId) = 0;

    // Friend and ignore lists.
    /// The character named `name` (letter case and outer white space ignored); empty while no
    /// tables are open.
    virtual std::optional<Database::FoundPlayer_t> FindPlayer(std::string_view name) = 0;
    /// Fills and refreshes a spawning character's friend list. False, leaving it as it is, while
    /// no tables are open.
    virtual bool LoadFriends(Database::FriendList_t& list) = 0;
    /// Stores one change of the friend or ignore list of local character `ownerId` (the name and
    /// note are not read for a removal). False when nothing was stored.
    virtual bool StoreFriendChange(uint64_t ownerId, const Database::CharacterKey_t& key, std::string_view name,
                                   std::string_view note, Database::EFriendOperation operation) = 0;

    // Parties.
    /// Stores a new party with these loot settings and returns its id; 0 when none was stored.
    virtual uint64_t CreateParty(ELootMethod lootMethod, EItemQuality lootQuality) = 0;
    /// Fills `party` (whose partyId is set) from the store. A party without a row, or with fewer
    /// than `minMembers` members, is dissolved in the same transaction and false returned.
    virtual bool LoadParty(Database::PartyData_t& party, size_t minMembers) = 0;
    /// Dissolves a stored party: its members lose their party id, its row goes.
    virtual void DissolveParty(uint64_t partyId) = 0;
    /// Clears the stored party id of a character.
    virtual void ClearPlayerParty(uint64_t characterId) = 0;
    /// Writes a party's loot settings into its row.
    virtual void SavePartySettings(uint64_t partyId, ELootMethod lootMethod, EItemQuality lootQuality) = 0;
};
