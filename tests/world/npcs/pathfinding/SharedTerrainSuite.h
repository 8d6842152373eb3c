#pragma once
// A test suite whose tests share one fixture terrain, its chunk of cells 0 to 127 generated once
// for the suite in folder `Folder`.
#include <gtest/gtest.h>

#include "tests/terrain/support/TestTerrains.h"

namespace PathTest {

template <const char* Folder>
class SharedTerrainSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new TestGround(Folder);
        shared->Load(0, 0);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    static inline TestGround* shared = nullptr;
    TestGround& terrain = *shared;
};

} // namespace PathTest
