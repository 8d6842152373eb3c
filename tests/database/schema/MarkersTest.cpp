// Map markers as the marker code uses them: loading a planet's markers, adding one, renaming,
// removing one a player set, and removing a teleporter's markers from every player.
#include "database/schema/Markers.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Database::MarkerEntry_t;
using Database::Markers_t;
using MarkerPairs = std::vector<std::pair<uint64_t, uint64_t>>;
const SpaceLocationKey kPlanet{{-2, 5, 0}, 4};
const SpaceLocationKey kOtherPlanet{{-2, 5, 0}, 5};
const VECTOR3<int64_t> kGate{640, 33, -128};

MarkerEntry_t Marker(std::string text, uint8_t kind = Database::kPlayerMarker, VECTOR3<int64_t> block = {}) {
    MarkerEntry_t marker;
    marker.text = std::move(text);
    marker.position = {1.5, -2.25, 1e9};
    marker.kind = kind;
    marker.blockPosition = block;
    marker.value7 = 0x1122334455667788;
    marker.value8 = 9;
    marker.value9 = std::bit_cast<float>(uint32_t{0x7FC01234});  // a NaN: its bits are carried
    return marker;
}

class Markers : public FreshWorld {
protected:
    uint64_t Add(const SpaceLocationKey& planet, uint64_t characterId, MarkerEntry_t marker) {
        EXPECT_TRUE(Database::AddMarker(tables, planet, characterId, marker));
        return marker.rowId;
    }
    Markers_t Load(const SpaceLocationKey& planet, uint64_t characterId) {
        Markers_t markers;
        Database::LoadMarkers(tables, planet, characterId, markers);
        return markers;
    }
    const std::string& StoredText(uint64_t rowId) {
        return std::get<Database::Columns::Marker::Text>(tables.marker->GetRows().at(rowId).columns);
    }
};

// Every column comes back, the 32-bit value bit for bit; only the character's markers of that
// planet are loaded, and entries already in the map for other rows stay.
TEST_F(Markers, AddedMarkersLoadWithEveryColumn) {
    const uint64_t a = Add(kPlanet, 7, Marker("camp"));
    const uint64_t b = Add(kPlanet, 7, Marker("", Database::kTeleporterMarker, kGate));
    Add(kOtherPlanet, 7, Marker("elsewhere"));
    Add(kPlanet, 8, Marker("not mine"));
    Restart();
    Markers_t markers;
    markers[999] = Marker("kept");
    Database::LoadMarkers(tables, kPlanet, 7, markers);
    ASSERT_EQ(markers.size(), 3u);
    MarkerEntry_t want = Marker("camp");
    want.rowId = a;
    EXPECT_EQ(std::bit_cast<uint32_t>(markers.at(a).value9), 0x7FC01234u);
    want.value9 = markers.at(a).value9 = 0;  // a NaN never equals itself
    EXPECT_EQ(markers.at(a), want);
    EXPECT_EQ(markers.at(b).kind, Database::kTeleporterMarker);
    EXPECT_EQ(markers.at(b).blockPosition, kGate);
    EXPECT_EQ(markers.at(999).text, "kept");
}

// Texts that are not valid client text never reach a row: the add is refused, a rename keeps
// the stored text.
TEST_F(Markers, InvalidTextsAreRefused) {
    for (const std::string& text : {std::string("a\xFF"), std::string("a\0b", 3), std::string("\xC0\x80")}) {
        MarkerEntry_t marker = Marker(text);
        marker.rowId = 55;
        EXPECT_FALSE(Database::AddMarker(tables, kPlanet, 7, marker));
        EXPECT_EQ(marker.rowId, 0u);
    }
    EXPECT_TRUE(tables.marker->GetRows().empty());

    const uint64_t id = Add(kPlanet, 7, Marker("old"));
    Markers_t markers = Load(kPlanet, 7);
    markers.at(id).text = "bad\xFE";
    EXPECT_TRUE(Database::UpdateMarkers(tables, 7, {{kPlanet, markers}}));
    EXPECT_EQ(StoredText(id), "old");
}

// Only changed texts are written: a moved marker keeps its stored position; markers whose row
// is gone, or that name another character's row, are skipped.
TEST_F(Markers, UpdateWritesChangedTextsOnly) {
    const uint64_t renamed = Add(kPlanet, 7, Marker("one"));
    const uint64_t moved = Add(kPlanet, 7, Marker("two"));
    const uint64_t gone = Add(kPlanet, 7, Marker("three"));
    const uint64_t foreign = Add(kPlanet, 8, Marker("eight's"));
    Database::PlanetMarkers_t lists;
    lists[kPlanet] = Load(kPlanet, 7);
    ASSERT_TRUE(Database::EraseMarker(tables, 7, gone));
    lists[kPlanet].at(renamed).text = "uno";
    lists[kPlanet].at(moved).position = {0, 0, 0};
    lists[kPlanet].at(gone).text = "tres";
    MarkerEntry_t stray = Marker("stolen");
    stray.rowId = foreign;
    lists[kOtherPlanet][foreign] = stray;
    EXPECT_TRUE(Database::UpdateMarkers(tables, 7, lists));
    Restart();
    EXPECT_EQ(StoredText(renamed), "uno");
    EXPECT_EQ(std::get<Database::Columns::Marker::Position>(tables.marker->GetRows().at(moved).columns),
              Marker("").position);
    EXPECT_FALSE(tables.marker->GetRows().contains(gone));
    EXPECT_EQ(StoredText(foreign), "eight's");
}

// A single removal takes only a marker the character set itself.
TEST_F(Markers, SingleRemovalTakesOnlyTheCharactersOwnPlayerMarker) {
    const uint64_t own = Add(kPlanet, 7, Marker("mine"));
    const uint64_t gate = Add(kPlanet, 7, Marker("", Database::kTeleporterMarker, kGate));
    const uint64_t other = Add(kPlanet, 8, Marker("theirs"));
    struct Case {
        uint64_t characterId, rowId;
        bool erased;
    };
    for (const Case& c : std::initializer_list<Case>{{7, gate, false}, {7, other, false}, {7, 12345, false}, {7, own, true}, {7, own, false}}) {
        const bool existed = tables.marker->GetRows().contains(c.rowId);
        EXPECT_EQ(Database::EraseMarker(tables, c.characterId, c.rowId), c.erased) << c.rowId;
        EXPECT_EQ(tables.marker->GetRows().contains(c.rowId), existed && !c.erased) << c.rowId;
    }
    Restart();
    EXPECT_FALSE(tables.marker->GetRows().contains(own));
    EXPECT_TRUE(tables.marker->GetRows().contains(gate));
    EXPECT_TRUE(tables.marker->GetRows().contains(other));
}

// A teleporter's markers go for every player; player markers at the same block, and other
// teleporters' markers, stay.
TEST_F(Markers, TeleporterMarkersAreRemovedForEveryPlayer) {
    const uint64_t seven = Add(kPlanet, 7, Marker("", Database::kTeleporterMarker, kGate));
    const uint64_t eight = Add(kPlanet, 8, Marker("", Database::kTeleporterMarker, kGate));
    const uint64_t playerAtGate = Add(kPlanet, 7, Marker("here", Database::kPlayerMarker, kGate));
    const uint64_t otherGate = Add(kPlanet, 7, Marker("", Database::kTeleporterMarker, {0, 0, 1}));
    const uint64_t otherPlanet = Add(kOtherPlanet, 8, Marker("", Database::kTeleporterMarker, kGate));
    EXPECT_EQ(Database::RemoveTeleporterMarkers(tables, kPlanet.x, kPlanet.y, kGate), (MarkerPairs{{7, seven}, {8, eight}}));
    EXPECT_TRUE(Database::EraseTeleporterMarkers(tables, kPlanet.x, kPlanet.y, kGate).empty());
    Restart();
    for (uint64_t id : {playerAtGate, otherGate, otherPlanet})
        EXPECT_TRUE(tables.marker->GetRows().contains(id)) << id;
    EXPECT_EQ(tables.marker->GetRows().size(), 3u);
}

}  // namespace
