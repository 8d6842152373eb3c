// Builds the noise caches into the folder named on the command line (ending in '/'), once per
// build, for the servers that the black-box tests start: the caches come from fixed seeds, so
// one build serves every server, which would otherwise spend a minute building them at start.
#include <cstdio>
#include <string>

#include "terrain/planet/NoiseCaches.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CACHE_FOLDER/\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    NoiseCaches::LoadOrBuildDistanceNoise(folder);
    NoiseCaches::LoadOrBuildRiverNoise(folder);
    NoiseCaches::LoadOrBuildBlockNoise(folder);
    NoiseCaches::LoadOrBuildCaveNoise(folder);
    return 0;
}
