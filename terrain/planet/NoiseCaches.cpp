#include "terrain/planet/NoiseCaches.h"

#include <atomic>

// Stand-in (subsystem 12): until planet terrain generation is built: no noise cache is made and no
// biome is loaded; the generated-quest counter is kept so that saving writes it back.
namespace {
std::atomic<uint64_t> g_generatedQuestCounter{0};
}

bool NoiseCaches::InitializeCaveNoise(uint64_t generatedQuestCounter) {
    g_generatedQuestCounter.exchange(generatedQuestCounter);
    return true;
}
void NoiseCaches::Initialize() {}
uint64_t NoiseCaches::GetGeneratedQuestCounter() { return g_generatedQuestCounter.load(); }
bool BiomeLoader::Initialize() { return true; }
