// A social store that keeps teleporter markers in memory only, for the handler tests that
// register one; everything else it is asked answers "nothing stored".
#pragma once

#include "records/Markers.h"
#include "world/players/SocialStore.h"

namespace HandlerTest {

// Each added marker gets the next row id.
struct MemoryMarkerStore final : SocialStore {
    uint64_t nextRow = 1;
    void LoadMarkers(const SpaceLocationKey&, uint64_t, Database::Markers_t&) override {}
    bool AddMarker(const SpaceLocationKey&, uint64_t, Database::MarkerEntry_t& marker) override {
        marker.rowId = nextRow++;
        return true;
    }
    uint64_t CountMarkers(uint64_t) override { return 0; }
    bool UpdateMarkers(uint64_t, const Database::PlanetMarkers_t&) override { return true; }
    bool EraseMarker(uint64_t, uint64_t) override { return false; }
    std::vector<std::pair<uint64_t, uint64_t>> RemoveTeleporterMarkers(const SpaceLocationKey&,
                                                                       const VECTOR3<int64_t>&) override {
        return {};
    }
    void LoadFavoritePlanets(uint64_t, Database::FavoritePlanets_t&) override {}
    std::vector<SpaceLocationKey> ExploredPlanets(uint64_t) override { return {}; }
    std::optional<Database::FoundPlayer_t> FindPlayer(std::string_view) override { return std::nullopt; }
    bool LoadFriends(Database::FriendList_t&) override { return false; }
    bool StoreFriendChange(uint64_t, const Database::CharacterKey_t&, std::string_view, std::string_view,
                           Database::EFriendOperation) override {
        return false;
    }
    uint64_t CreateParty(ELootMethod, EItemQuality) override { return 0; }
    bool LoadParty(Database::PartyData_t&, size_t) override { return false; }
    void DissolveParty(uint64_t) override {}
    void ClearPlayerParty(uint64_t) override {}
    void SavePartySettings(uint64_t, ELootMethod, EItemQuality) override {}
};

} // namespace HandlerTest
