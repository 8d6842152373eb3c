#pragma once
// The set-up the universe's vehicle tests share: the core hosts once per suite, an empty vehicle
// registry with the vehicle types a test gives, player 7 who drives and the ships it owns; at the end the queued
// jobs, what the player was sent, the universe, the vehicles and their types are dropped.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/JobManager.h"
#include "game/quests/QuestInstall.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/SpaceShipPlayers.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"

class VehicleUniverseTest : public ::testing::Test {
protected:
    static inline CoreTestHosts* core = nullptr;
    static void SetUpTestSuite() { core = new CoreTestHosts; }
    static void TearDownTestSuite() {
        delete core;
        core = nullptr;
    }
    /// `vehiclesXml` becomes the vehicle types; `folderPrefix` names the test's data folder.
    VehicleUniverseTest(const char* folderPrefix, const char* vehiclesXml) : data(folderPrefix) {
        TestLogFolder();
        Vehicle::ResetRegistryForTests();
        data.Put("vehicles.xml", vehiclesXml);
        EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
    }
    // Runs while the derived test's hosts are still installed.
    void TearDown() override {
        JobManager::Stop(); // drops the queued position jobs and notices, which hold the player
        ClearSendQueues(*PlayerAsPeer(player));
        Universe::ResetForTests();
        Vehicle::ResetRegistryForTests();
        VehicleType::ClearForTests();
    }

    TempFolder data;
    // A rider's steps ask the quests what the step touched.
    SubsystemHosts<InstallQuests> quests;
    // Every step brings the driver's own ships along their courses.
    SpaceShipPlayers ownShips;
    ScopedHost<PlayerShipsHost> ownShipsHost{ownShips};
    SharedPointer<Player_t> player = PlayerInWorld(7, {});
};
