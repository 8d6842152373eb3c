# Read by ctest after the discovered tests of server_tests: the black boxes on a planet's surface
# generate a new planet's first big chunks under the sanitizers (some of them twice, with a
# restart between), which on a loaded machine takes longer than a black box's usual limit.
set(planet_surface_tests
    "PlanetContentBlackBox.TheChunksOfTheStartPlanetCarryItsContentTheSameAfterARestart"
    "PlanetContentBlackBox.ACreativePlayerFliesDownOntoTheGeneratedGround"
    "SurfaceWorldTickBlackBox.LeavesOfATreeWhoseTrunkIsDugOutDecay"
    "InstancePortalBlackBox.APortalLeadsIntoItsDungeonsRunWithFollowersAndBackIntoItAfterARestart"
    "QuestHubBlackBox.TheQuestNpcOfTheNearestHubOffersItsQuestAndStandsThereAgainAfterARestart"
    "InstancePortalBlackBox.APlayerStandingInTheHallsFireIsShownItAndBurntAndTheFireComesBack")
set_tests_properties(${planet_surface_tests} PROPERTIES TIMEOUT 900)
# A server generating a planet keeps its cores busy: two of CTest's slots (tests/CMakeLists.txt).
set_tests_properties(${planet_surface_tests} "ShipCombatBlackBox.APilotFliesAtARaiderFightsItAndTakesItsSalvage"
                     PROPERTIES PROCESSORS 2)
