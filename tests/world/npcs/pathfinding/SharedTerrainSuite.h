#pragma once
// A test suite whose tests share one fixture terrain, its chunk of cells 0 to 127 generated once
// for the suite in folder `Folder`.
#include <gtest/gtest.h>

#include "tests/physics/TestTerrain.h"

namespace PathTest {

template <const char* Folder>
class SharedTerrainSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new PhysicsTestTerrain(Folder);
        shared->Load(0, 0);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    static inline PhysicsTestTerrain* shared = nullptr;
    PhysicsTestTerrain& terrain = *shared;
};

} // namespace PathTest
