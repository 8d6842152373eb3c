/*
 * Declares the table-backed store through which the social code reads and changes markers, friends
 * and parties. Loads fill an object that the caller owns, and changes report success by their
 * result where they have one. Party ids come from CreateParty and are then used for loading,
 * settings and dissolving.
 */
#pragma once
// The social code's SocialStore (world/players/SocialStore.h) on the world's tables.
#include "world/players/SocialStore.h"
#include "database/tables/AttachedTables.h"

namespace Database {

/// SocialStore on the attached tables; without them nothing is read or written.
/// Safe for concurrent use.
class TableSocialStore final : public SocialStore, public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    void LoadMarkers(const SpaceLocationKey& planet, uint64_t characterId, Markers_t& markers) override;
    // Resets the entry's row id at the start, so pass an entry whose old id is no longer needed.
    bool AddMarker(const SpaceLocationKey& planet, uint64_t characterId, MarkerEntry_t& marker) override;
    uint64_t CountMarkers(uint64_t characterId) override;
    bool UpdateMarkers(uint64_t characterId, const PlanetMarkers_t& markers) override;
    bool EraseMarker(uint64_t characterId, uint64_t rowId) override;
    std::vector<std::pair<uint64_t, uint64_t>> RemoveTeleporterMarkers(const SpaceLocationKey& planet,
                                                                       const VECTOR3<int64_t>& blockPosition) override;
    void LoadFavoritePlanets(uint64_t characterId, FavoritePlanets_t& planets) override;
    std::vector<SpaceLocationKey> ExploredPlanets(uint64_t characterId) override;

    std::optional<FoundPlayer_t> FindPlayer(std::string_view name) override;
    // False when no tables are attached, as opposed to an empty list.
    bool LoadFriends(FriendList_t& list) override;
    bool StoreFriendChange(uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note,
                           EFriendOperation operation) override;

    uint64_t CreateParty(ELootMethod lootMethod, EItemQuality lootQuality) override;
    // Not a pure read: a party with fewer than `minMembers` members is deleted from the tables.
    bool LoadParty(PartyData_t& party, size_t minMembers) override;
    void DissolveParty(uint64_t partyId) override;
    void ClearPlayerParty(uint64_t characterId) override;
    void SavePartySettings(uint64_t partyId, ELootMethod lootMethod, EItemQuality lootQuality) override;
};

} // namespace Database
