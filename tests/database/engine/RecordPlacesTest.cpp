#include "database/engine/RecordPlaces.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Database::RecordPlaces;

// Every place must agree with a plain map kept beside it, whatever the order of the calls.
void ExpectSamePlaces(const RecordPlaces& places, const std::map<uint64_t, uint64_t>& want, uint64_t largestAsked) {
    EXPECT_EQ(places.Size(), want.size());
    EXPECT_EQ(places.GetLargestId(), want.empty() ? 0 : want.rbegin()->first);
    for (uint64_t rowId = 0; rowId <= largestAsked; ++rowId) {
        uint64_t offset = 0;
        auto it = want.find(rowId);
        ASSERT_EQ(places.Find(rowId, offset), it != want.end()) << rowId;
        if (it != want.end()) {
            EXPECT_EQ(offset, it->second) << rowId;
        }
    }
}

TEST(RecordPlaces, AgreesWithAMapThroughAppendsHolesRefillsAndInsertsBelow) {
    RecordPlaces places;
    std::map<uint64_t, uint64_t> want;
    auto set = [&](uint64_t rowId, uint64_t offset) {
        places.Set(rowId, offset);
        want[rowId] = offset;
    };
    auto erase = [&](uint64_t rowId) {
        places.Erase(rowId);
        want.erase(rowId);
    };
    for (uint64_t rowId = 10; rowId <= 40; rowId += 2)
        set(rowId, rowId * 100);
    ExpectSamePlaces(places, want, 50);

    erase(40);  // the largest goes: the next largest is reported
    erase(12);
    erase(13);  // never filed: nothing changes
    set(12, 7);  // a hole refilled
    set(11, 5);  // below the filed ids, never filed before
    set(20, 9);  // moved
    ExpectSamePlaces(places, want, 50);

    // More than half become holes: they are squeezed out, the rest stays findable.
    for (uint64_t rowId = 14; rowId <= 36; rowId += 2)
        erase(rowId);
    ExpectSamePlaces(places, want, 50);
    set(30, 1);
    set(41, 2);
    ExpectSamePlaces(places, want, 50);

    places.Clear();
    want.clear();
    ExpectSamePlaces(places, want, 60);
}

}  // namespace
