// The spawn requests a scenario makes of a quest hub for quest generation.
#include <set>
#include <tuple>

#include "core/RandomChoice.h"
#include "game/quests/ScenarioObjective.h"

namespace ScenarioSpawnRequests {

// An empty hub list lets the scenario go to any hub; otherwise the name has to match an entry
// exactly.
bool ServesHub(const std::set<std::string>& hubNames, const std::string& hubName) {
    return hubNames.empty() || hubNames.contains(hubName);
}

// Integer division rounds the extra half down: 1 gives 1, 4 gives 6, 5 gives 7.
uint64_t MaximumOf(uint64_t count) { return count + count / 2; }

/// The one walk of the NPC and model spawns: a definition's entries are its one alternative.
template <class Def, class Fill>
bool Collect(const std::vector<Def>& definitions, const ScenarioHubSpawnGroups_t& groups, std::mt19937_64& engine,
             std::vector<ScenarioSpawnRequest_t>& out, Fill fill) {
    // Every definition has to be satisfied. The first one that can't be ends the walk with false,
    // while requests appended for earlier definitions stay in `out`, so the list is complete only
    // when the result is true.
    for (const Def& definition : definitions) {
        std::vector<const std::vector<typename Def::Entry_t>*> alternatives;
        // A definition without entries gets no alternative and so fails the whole call, even with
        // a count of 0.
        if (!definition.entries.empty())
            alternatives.push_back(&definition.entries);
        bool served = false;
        while (!alternatives.empty() && !served) {
            const auto* alternative = GetRandomElementFromVector(alternatives, engine);
            ScenarioSpawnRequest_t request;
            // Holds addresses of the hub's positions, since one position becomes several
            // candidates when more than one entry or spawn type leads to its group.
            std::set<const ScenarioSpawnPosition_t*> distinct;
            for (const auto& entry : *alternative)
                for (const ScenarioSpawnType_t& type : entry.spawnTypes) {
                    // A type the hub doesn't offer adds nothing, but the definition's other types
                    // can still reach the count.
                    const auto named = groups.find(type.type);
                    if (named == groups.end())
                        continue;
                    for (const auto& group : named->second)
                        for (const ScenarioSpawnPosition_t& position : group) {
                            ScenarioSpawnCandidate_t candidate{1.0, position};
                            fill(definition, entry, candidate.record);
                            // Has to come after `fill`: the model variant resets the whole record
                            // and would wipe the kind.
                            candidate.record.kind = uint8_t(type.all);
                            request.candidates.push_back(std::move(candidate));
                            distinct.insert(&position);
                        }
                }
            // Places are counted, not candidates. With a count of 3, two entries that both reach
            // the same two positions give four candidates but only two places, so the definition
            // is not served.
            if (distinct.size() >= definition.count) {
                request.needed = definition.count;
                request.maximum = MaximumOf(definition.count);
                request.name = definition.name;
                out.push_back(std::move(request));
                served = true;
            }
        }
        if (!served)
            return false;
    }
    return true;
}

/// A position relative to the hub origin with its box: what copies are compared by.
using RelativeKey_t = std::tuple<int64_t, int64_t, int64_t, uint32_t, uint32_t, uint32_t>;

// The horizontal plane is x and z, so z travels in the `y` of the 2D vectors, while the height
// stays absolute. Without an offset function, origin (100, 200) and position (110, 64, 190) give
// (10, 64, -10).
RelativeKey_t RelativeTo(const VECTOR2<int64_t>& origin, const ScenarioSpawnPosition_t& p, const ScenarioOffset2D_t& offset) {
    const VECTOR2<int64_t> d = offset ? offset(origin, {p.position.x, p.position.z})
                                      : VECTOR2<int64_t>{p.position.x - origin.x, p.position.z - origin.y};
    // The box is part of the key, so two spawns at the same point with different sizes count as
    // different places.
    return {d.x, p.position.y, d.y, p.size.x, p.size.y, p.size.z};
}

} // namespace ScenarioSpawnRequests

bool QuestObjectiveScenario::CollectNpcSpawnRequests(const ScenarioHubSpawnGroups_t& groups, const std::string& hubName,
                                                     std::mt19937_64& engine,
                                                     std::vector<ScenarioSpawnRequest_t>& out) const {
    if (!ScenarioSpawnRequests::ServesHub(hubNames, hubName))
        return false;
    return ScenarioSpawnRequests::Collect(
        npcSpawns, groups, engine, out,
        [](const ScenarioNpcSpawnDef_t& definition, const ScenarioNpcDesc_t& entry, ScenarioSpawnPosition_t& record) {
            record.entityId = entry.speciesId;
            record.aiId = entry.aiId;
            record.faction = entry.factionId;
            record.levelOffset = entry.levelOffset;
            record.variation = {entry.variation.first.high, entry.variation.first.low, entry.variation.second.high,
                                entry.variation.second.low};
            record.useHubAi = entry.useHubAI;
            // The flag word belongs to the definition, so all its entries share it; the other
            // settings come from the single entry.
            record.objectValue = definition.npcFlags;
        });
}

bool QuestObjectiveScenario::CollectModelSpawnRequests(const ScenarioHubSpawnGroups_t& groups, const std::string& hubName,
                                                       std::mt19937_64& engine,
                                                       std::vector<ScenarioSpawnRequest_t>& out) const {
    if (!ScenarioSpawnRequests::ServesHub(hubNames, hubName))
        return false;
    return ScenarioSpawnRequests::Collect(
        modelSpawns, groups, engine, out,
        [](const ScenarioModelSpawnDef_t&, const ScenarioModelDesc_t& entry, ScenarioSpawnPosition_t& record) {
            // Keeps only the place and its box. Any AI, faction, level or variation the hub
            // position carried goes back to its default before the model is set.
            record = ScenarioSpawnPosition_t{record.position, record.size};
            record.entityId = entry.modelId;
        });
}

// Builds each copy request from two sources: the spawns already placed in the named parts, and the
// hub's own positions. With `excludeListed` the parts offer no candidates and only rule places
// out. Nothing is random here, so equal input gives equal requests.
bool QuestObjectiveScenario::CollectNpcCopyRequests(const VECTOR2<int64_t>& hubOrigin, const ScenarioHubSpawnGroups_t& groups,
                                                    const std::string& hubName, const ScenarioPartSpawnLookup_t& parts,
                                                    const ScenarioOffset2D_t& offset,
                                                    std::vector<ScenarioSpawnRequest_t>& out) const {
    using ScenarioSpawnRequests::RelativeKey_t;
    if (!ScenarioSpawnRequests::ServesHub(hubNames, hubName))
        return false;
    for (const ScenarioCopyDef_t& definition : npcCopies) {
        // `excluded` and `taken` compare by relative key because a part's spawns and the hub's
        // positions are separate objects; `chosen` sees hub positions only, so their addresses are
        // enough.
        std::set<RelativeKey_t> excluded, taken;
        std::set<std::string> listed;
        std::set<const ScenarioSpawnPosition_t*> chosen;
        uint64_t direct = 0;
        ScenarioSpawnRequest_t request;
        for (const ScenarioCopySource_t& source : definition.sources) {
            for (const QuestReuse_t& reuse : source.reuses) {
                // Without a lookup function, or for a part that was not generated, the source
                // simply contributes no spawns; its type names below still count.
                const std::vector<ScenarioSpawnPosition_t>* spawns = parts ? parts(reuse) : nullptr;
                if (!spawns)
                    continue;
                for (const ScenarioSpawnPosition_t& spawn : *spawns) {
                    const RelativeKey_t key = ScenarioSpawnRequests::RelativeTo(hubOrigin, spawn, offset);
                    if (definition.excludeListed) {
                        excluded.insert(key);
                        continue;
                    }
                    ScenarioSpawnCandidate_t candidate{1.0, spawn};
                    candidate.record.position = {std::get<0>(key), std::get<1>(key), std::get<2>(key)};
                    request.candidates.push_back(std::move(candidate));
                    ++direct;
                    taken.insert(key);
                }
            }
            listed.insert(source.spawnTypes.begin(), source.spawnTypes.end());
        }
        request.needed = definition.count;
        // A count of 0 needs nothing and has no upper limit, so such a request is made even when
        // it ends up with no candidates.
        request.maximum = definition.count == 0 ? ~uint64_t(0) : ScenarioSpawnRequests::MaximumOf(definition.count);
        // Runs after all sources are read, because both the listed names and the places to skip
        // must be complete before a hub position is judged.
        for (const auto& [name, named] : groups) {
            if (definition.excludeListed == listed.contains(name))
                continue; // excluding: the names not listed; else: the listed names
            const std::set<RelativeKey_t>& skip = definition.excludeListed ? excluded : taken;
            for (const auto& group : named)
                for (const ScenarioSpawnPosition_t& position : group)
                    if (!skip.contains(ScenarioSpawnRequests::RelativeTo(hubOrigin, position, offset)) &&
                        chosen.insert(&position).second)
                        request.candidates.push_back({1.0, position});
        }
        // With a count of 4, two part spawns and three hub positions, one of them already taken,
        // make 2 + 2 = 4 and pass; one fewer fails the whole call.
        if (direct + chosen.size() < request.needed)
            return false;
        request.name = definition.name;
        out.push_back(std::move(request));
    }
    return true;
}
