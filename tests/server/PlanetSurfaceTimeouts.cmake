# Read by ctest after the discovered tests of server_tests: the black boxes on a planet's surface.
# Those that start from the world their setup test lays out once per run
# (tests/support/PreparedSurfaceWorld.h) run after it; they only wait for it (DEPENDS, not a
# required fixture), so that when it fails or is not run they still run and generate the planet
# themselves. The setup test and the others generate a planet's first big chunks under the
# sanitizers (some of them twice, with a restart between), which on a loaded machine takes
# longer than a black box's usual limit.
set(prepared_world_setup "PreparedSurfaceWorld.TheFixedStartPlanetIsLaidOutWhereTheSurfaceBlackBoxesLand")
set(prepared_world_tests
    "PlanetContentBlackBox.ACreativePlayerFliesDownOntoTheGeneratedGround"
    "SurfaceWorldTickBlackBox.LeavesOfATreeWhoseTrunkIsDugOutDecay"
    "QuestHubBlackBox.TheQuestNpcOfTheNearestHubOffersItsQuestAndStandsThereAgainAfterARestart"
    "InstancePortalBlackBox.APortalLeadsIntoItsDungeonsRunWithFollowersAndBackIntoItAfterARestart"
    "InstancePortalBlackBox.APlayerStandingInTheHallsFireIsShownItAndBurntAndTheFireComesBack"
    "TourBlackBox.ANewSettlerCraftsLandsLootsAHopperPullsTheVaultsGuardAndHandsInAHubsQuest")
set(planet_surface_tests
    ${prepared_world_setup}
    ${prepared_world_tests}
    "PlanetContentBlackBox.TheChunksOfTheStartPlanetCarryItsContentTheSameAfterARestart")
set_tests_properties(${planet_surface_tests} PROPERTIES TIMEOUT 900)
set_tests_properties(${prepared_world_tests} PROPERTIES DEPENDS ${prepared_world_setup})
# A server generating a planet keeps more than a core busy: two of CTest's slots and one of its
# cores (tests/CMakeLists.txt). The setup, which generates the most, and the portal restart, the
# longest, take two cores: no other test that keeps a core busy runs beside them.
# (CTest adds each RESOURCE_GROUPS it is given to a test's groups: each test is given one.)
set(two_core_tests ${prepared_world_setup}
    "InstancePortalBlackBox.APortalLeadsIntoItsDungeonsRunWithFollowersAndBackIntoItAfterARestart")
# The boxes that start from the prepared world and then mostly wait (for beams' casts, a fire
# that burns out and comes back, leaves that decay, a hub's NPC) keep less than a core busy on
# average (on two cores alone: quest hub 59 CPU-s in 65 s, leaves 23 in 36, hall's fire 88 in
# 97, creative landing 27 in 27): they take one slot and no core, as the other black
# boxes do, so that they start right after the setup and unit programs (niced) run beside them
# on what their servers leave idle. Held to a core each, they ran two at a time with nothing
# beside them for three minutes at the end of the run.
set(waiting_tests
    "PlanetContentBlackBox.ACreativePlayerFliesDownOntoTheGeneratedGround"
    "SurfaceWorldTickBlackBox.LeavesOfATreeWhoseTrunkIsDugOutDecay"
    "QuestHubBlackBox.TheQuestNpcOfTheNearestHubOffersItsQuestAndStandsThereAgainAfterARestart"
    "InstancePortalBlackBox.APlayerStandingInTheHallsFireIsShownItAndBurntAndTheFireComesBack")
set(one_core_tests ${planet_surface_tests})
list(REMOVE_ITEM one_core_tests ${two_core_tests} ${waiting_tests})
set(generating_tests ${planet_surface_tests})
list(REMOVE_ITEM generating_tests ${waiting_tests})
set_tests_properties(${generating_tests} PROPERTIES PROCESSORS 2)
set_tests_properties(${one_core_tests} PROPERTIES RESOURCE_GROUPS cores:1)
set_tests_properties(${two_core_tests} PROPERTIES RESOURCE_GROUPS cores:2)
# CTest starts the costliest tests first, and a test of two slots only when two are free: left at
# the cost of the one-slot tests, these would start only once those are done, and their minutes
# would be the run's last. Their costs (seconds on two cores) put them first, the setup before
# all, since six of them wait for it, and the portal restart next, while the setup has left both
# cores free. The ship fight keeps no core busy but lasts long: it starts early too, beside them.
# The tour, the longest of the rest and the busiest (135 CPU-s in 88 s alone), starts as soon as
# the portal restart leaves a core, before the unit programs: started at the cost of the other
# prepared boxes, it came last and ran alone for two minutes.
set_tests_properties(${prepared_world_tests} PROPERTIES COST 50)
set_tests_properties("TourBlackBox.ANewSettlerCraftsLandsLootsAHopperPullsTheVaultsGuardAndHandsInAHubsQuest" PROPERTIES COST 84)
set_tests_properties(${prepared_world_setup} PROPERTIES COST 1000)
set_tests_properties("InstancePortalBlackBox.APortalLeadsIntoItsDungeonsRunWithFollowersAndBackIntoItAfterARestart"
                     PROPERTIES COST 85)
set_tests_properties("ShipCombatBlackBox.APilotFliesAtARaiderFightsItAndTakesItsSalvage" PROPERTIES COST 90)
set_tests_properties("PlanetContentBlackBox.TheChunksOfTheStartPlanetCarryItsContentTheSameAfterARestart"
                     PROPERTIES COST 80)
set_tests_properties("InstancePortalBlackBox.APlayerStandingInTheHallsFireIsShownItAndBurntAndTheFireComesBack"
                     PROPERTIES COST 45)
