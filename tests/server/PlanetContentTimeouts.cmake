# Read by ctest after the discovered tests of server_tests: the planet-content black boxes
# generate a new planet's first big chunks under the sanitizers (one of them twice, with a
# restart between), which on a loaded machine takes longer than a black box's usual limit.
set_tests_properties("PlanetContentBlackBox.TheChunksOfTheStartPlanetCarryItsContentTheSameAfterARestart"
                     "PlanetContentBlackBox.ACreativePlayerFliesDownOntoTheGeneratedGround" PROPERTIES TIMEOUT 1500)
