// The end of a player's interaction with a placed model.
#include "terrain/Terrain.h"

// Stand-in (subsystem 11): the model interactions are not built: ending one runs no change
// function and tells nobody; waits for the model state changes and their announcement.
void Terrain::StopInteractingWithModel(const SharedPointer<Terrain>&, const TerrainModelPosition_t&,
                                       const SharedPointer<Player_t>&, uint32_t, bool, uint64_t) {}
