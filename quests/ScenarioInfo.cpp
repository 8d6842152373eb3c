// The scenario spawn points and their process-wide registry.
#include "quests/ScenarioInfo.h"

#include <algorithm>
#include <numbers>
#include <utility>

#include "core/Mutex.h"
#include "core/ThreadSafety.h"

double ScenarioSpawnpoint_t::Yaw() const { return double(rotation & 3) * std::numbers::pi / 2.0; }

std::optional<ScenarioSpawnpoint_t> ScenarioInfo_t::FindSpawnpoint(const ScenarioSpawnKey_t& key,
                                                                  uint64_t index) const {
    const auto found = spawnpoints.find(key);
    if (found == spawnpoints.end())
        return std::nullopt;
    const std::vector<ScenarioSpawnpoint_t>& points = found->second;
    const auto at = std::lower_bound(points.begin(), points.end(), index,
                                     [](const ScenarioSpawnpoint_t& point, uint64_t i) { return point.index < i; });
    if (at == points.end() || at->index != index)
        return std::nullopt;
    return *at;
}

namespace {

SharedMutex g_lock;
std::map<std::string, ScenarioInfo_t, std::less<>> g_infos GUARDED_BY(g_lock);

} // namespace

namespace ScenarioInfoRegistry {

bool Insert(const std::string& key, ScenarioInfo_t info) {
    // A generator may hand points in any order; lookups bisect by index.
    for (auto& [spawnKey, points] : info.spawnpoints)
        std::stable_sort(points.begin(), points.end(),
                         [](const ScenarioSpawnpoint_t& a, const ScenarioSpawnpoint_t& b) { return a.index < b.index; });
    LOCK hold(g_lock);
    return g_infos.try_emplace(key, std::move(info)).second;
}

void Merge(const std::string& key, ScenarioInfo_t info) {
    for (auto& [spawnKey, points] : info.spawnpoints)
        std::stable_sort(points.begin(), points.end(),
                         [](const ScenarioSpawnpoint_t& a, const ScenarioSpawnpoint_t& b) { return a.index < b.index; });
    LOCK hold(g_lock);
    ScenarioInfo_t& entry = g_infos[key];
    for (auto& [spawnKey, points] : info.spawnpoints)
        entry.spawnpoints.try_emplace(spawnKey, std::move(points));
    for (auto& [name, models] : info.models)
        entry.models.try_emplace(name, std::move(models));
}

bool Contains(const std::string& key) {
    SHAREDLOCK hold(g_lock);
    return g_infos.find(key) != g_infos.end();
}

std::optional<ScenarioSpawnpoint_t> FindSpawnpoint(const std::string& key, const ScenarioSpawnKey_t& spawnKey,
                                                   uint64_t index) {
    SHAREDLOCK hold(g_lock);
    const auto found = g_infos.find(key);
    if (found == g_infos.end())
        return std::nullopt;
    return found->second.FindSpawnpoint(spawnKey, index);
}

std::optional<std::vector<ScenarioSpawnpoint_t>> GetSpawnpoints(const std::string& key,
                                                                const ScenarioSpawnKey_t& spawnKey) {
    SHAREDLOCK hold(g_lock);
    const auto found = g_infos.find(key);
    if (found == g_infos.end())
        return std::nullopt;
    const auto points = found->second.spawnpoints.find(spawnKey);
    if (points == found->second.spawnpoints.end())
        return std::nullopt;
    return points->second;
}

std::optional<std::map<std::string, std::vector<ScenarioModel_t>>> GetModels(const std::string& key) {
    SHAREDLOCK hold(g_lock);
    const auto found = g_infos.find(key);
    if (found == g_infos.end())
        return std::nullopt;
    return found->second.models;
}

} // namespace ScenarioInfoRegistry
