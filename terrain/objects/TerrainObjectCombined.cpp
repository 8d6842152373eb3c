// Combined objects: the part maps of the combined base, the attempts of a combined object, and
// the four hooks through which its stages and limits steer the search.
#include <algorithm>
#include <set>

#include "core/Random.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/Terrain.h"

namespace {

using PartList_t = TerrainObjectCombinedBase::PartList_t;

// Connections sharing a category keep the order they have in the definition, duplicates included.
std::map<std::string, std::vector<ObjectConnection_t>> GroupByFromCategory(const CombinedDefinition_t& definition) {
    std::map<std::string, std::vector<ObjectConnection_t>> result;
    for (const ObjectConnection_t& connection : definition.objectConnections)
        result[connection.fromCategory].push_back(connection);
    return result;
}

// A part is entered under each category it has connections for, so one part can appear in several
// lists, and a part listed at two positions is entered twice.
std::map<std::string, PartList_t> GroupByCategory(const CombinedDefinition_t& definition) {
    std::map<std::string, PartList_t> result;
    for (const auto& [position, parts] : definition.partsByPosition)
        for (const auto& part : parts)
            for (const auto& [category, names] : part->connections)
                result[category].push_back(part);
    return result;
}

// If two parts share an ID, the one met last in the order of partsByPosition wins.
std::map<uint64_t, TerrainObjectCombinedBase::Part_t> IndexByID(const CombinedDefinition_t& definition) {
    std::map<uint64_t, TerrainObjectCombinedBase::Part_t> result;
    for (const auto& [position, parts] : definition.partsByPosition)
        for (const auto& part : parts)
            result[part->ID] = part;
    return result;
}

using Data_t = CombinedConnectionData_t;
using StageOfPart_t = TerrainObjectCombined::StageOfPart_t;

/// Parts of `objectIds` on the chain from `key` towards the start part; within one stage
/// instance when `within` is given (the walk stops at the first part outside it).
uint64_t CountOnChain(const Data_t& data, uint64_t key, const std::unordered_set<uint64_t>& objectIds,
                      const StageOfPart_t* within) {
    // The part at `key` counts too, and an unknown key gives 0. For a chain of objects 7, 9, 7 and
    // the set {7} the result is 2.
    uint64_t count = 0;
    for (auto it = data.parts.find(key); it != data.parts.end();) {
        const CombinedPartNode_t& node = it->second;
        if (within && (node.stage != within->stage || node.stageInstance != within->instance))
            break;
        if (objectIds.count(node.objectID))
            ++count;
        // The start part is its own parent. This test ends the walk there; without it the loop
        // would never finish.
        if (node.parentKey == it->first)
            break;
        it = data.parts.find(node.parentKey);
    }
    return count;
}

// Absent stages, instances and objects count as 0. The lookups use find so that asking does not
// create entries, which would disturb the instance numbering in GetStageOfNewPart.
uint64_t SumOfStageCounts(const Data_t& data, const StageOfPart_t& stage, const std::unordered_set<uint64_t>& objectIds) {
    const auto s = data.stageCounts.find(stage.stage);
    if (s == data.stageCounts.end())
        return 0;
    const auto instance = s->second.find(stage.instance);
    if (instance == s->second.end())
        return 0;
    uint64_t sum = 0;
    for (uint64_t id : objectIds)
        if (const auto count = instance->second.find(id); count != instance->second.end())
            sum += count->second;
    return sum;
}

// Totals over the whole combined object, across all stages and branches.
uint64_t SumOfObjectCounts(const Data_t& data, const std::unordered_set<uint64_t>& objectIds) {
    uint64_t sum = 0;
    for (uint64_t id : objectIds)
        if (const auto count = data.objectCounts.find(id); count != data.objectCounts.end())
            sum += count->second;
    return sum;
}

StageOfPart_t StageOf(const CombinedPartNode_t& node) { return {node.stage, node.stageInstance}; }

/// Whether every part of the parent's stage instance on its chain has all its groups served: the
/// parent itself lacks one child less (the one being attached).
bool StageInstanceFinished(const Data_t& data, uint64_t parentKey, uint64_t groupCount) {
    // The parent must exist, since it is dereferenced unchecked; CanConnect has looked it up
    // before calling.
    const auto parent = data.parts.find(parentKey);
    const StageOfPart_t stage = StageOf(parent->second);
    for (auto it = parent; it != data.parts.end();) {
        const CombinedPartNode_t& node = it->second;
        if (node.stage != stage.stage || node.stageInstance != stage.instance)
            break;
        const int64_t children = int64_t(node.children.size());
        // The parent's own groupCount is only written by the step function when a child is
        // attached, so the caller's value is used for it. With 3 groups, 2 attached children are
        // enough, because the third is the one being tried. The signed cast keeps a group count of
        // 0 from wrapping when 1 is taken off.
        if (it == parent ? children < int64_t(groupCount) - 1 : children < int64_t(node.groupCount))
            return false;
        if (node.parentKey == it->first)
            break;
        it = data.parts.find(node.parentKey);
    }
    return true;
}

// Both ends are inclusive.
bool InRange(uint64_t count, const Limit_t& limit) { return count >= limit.Min && count <= limit.Max; }

} // namespace

// The three maps are built from the member, because definitionIn has already been moved from.
// Members initialise in declaration order, so the class must declare `definition` ahead of the
// maps.
TerrainObjectCombinedBase::TerrainObjectCombinedBase(uint64_t id, CombinedDefinition_t definitionIn)
    : TerrainObject(id), definition(std::move(definitionIn)), byFromCategory(GroupByFromCategory(definition)),
      byCategory(GroupByCategory(definition)), byID(IndexByID(definition)) {}

// --- the hooks ---

StageOfPart_t TerrainObjectCombined::GetStageOfNewPart(const GenerateConnectionData_t& data, uint64_t parentKey,
                                                       uint64_t objectID) {
    // An unknown parent yields a nameless stage.
    const auto parent = data.parts.find(parentKey);
    if (parent == data.parts.end())
        return {"", 0};
    if (data.settings) {
        const auto stage = data.settings->stages.find(parent->second.stage);
        if (stage != data.settings->stages.end()) {
            // A transition is looked up by the new object's ID in the parent's stage. Without one
            // the new part simply joins the parent's stage instance.
            const auto transition = stage->second.transitions.find(objectID);
            if (transition != stage->second.transitions.end()) {
                const auto target = data.stageCounts.find(transition->second);
                // The new instance number is the count of live instances: if 0 and 1 exist, the
                // part opens 2, and the first instance of a stage is 0. This holds only while the
                // numbers have no gaps, so steps must be undone in reverse order. A transition
                // back to the same stage name also opens a new instance.
                return {transition->second, target == data.stageCounts.end() ? 0 : uint64_t(target->second.size())};
            }
        }
    }
    return StageOf(parent->second);
}

// Records one attached part in every count and in the part tree, and returns the function that
// takes exactly this step back. The search can thus try a part and retreat without copying the
// data.
CombinedSearchHooks_t::Undo_t TerrainObjectCombined::GenerateConnectionStepFunction(GenerateConnectionData_t& data,
                                                                                    uint64_t parentKey,
                                                                                    uint64_t newKey, uint64_t objectID,
                                                                                    uint64_t groupCount) {
    data.objectCounts[objectID] += 1;
    // Equal keys mark the start part, which opens instance 0 of "Start". The stage has to be
    // settled before stageCounts is touched below: once the new instance is entered, the count of
    // instances would be one too high.
    const StageOfPart_t stage =
        parentKey == newKey ? StageOfPart_t{"Start", 0} : GetStageOfNewPart(data, parentKey, objectID);
    std::optional<uint64_t> rememberedGroupCount;
    if (parentKey != newKey) {
        if (const auto parent = data.parts.find(parentKey); parent != data.parts.end()) {
            // The parent's earlier group count is kept for the undo, because each attached child
            // overwrites it.
            rememberedGroupCount = parent->second.groupCount;
            parent->second.groupCount = groupCount;
            parent->second.children.insert(newKey);
        }
    }
    data.stageCounts[stage.stage][stage.instance][objectID] += 1;
    // The new part's own group count stays 0 until a child is attached to it.
    data.parts[newKey] = CombinedPartNode_t{objectID, parentKey, 0, stage.stage, stage.instance, {}};
    return [rememberedGroupCount](GenerateConnectionData_t& d, uint64_t parent, uint64_t key, uint64_t id, uint64_t) {
        // A missing node means the step is already undone, so a repeated call changes nothing.
        const auto node = d.parts.find(key);
        if (node == d.parts.end())
            return;
        // The stage is read from the node rather than asked of GetStageOfNewPart, which would now
        // count the instance this step opened and name the next one.
        const auto s = d.stageCounts.find(node->second.stage);
        if (s != d.stageCounts.end()) {
            const auto instance = s->second.find(node->second.stageInstance);
            if (instance != s->second.end()) {
                const auto count = instance->second.find(node->second.objectID);
                // Counts that fall to 0 are removed, so the maps return to the shape they had
                // before the step.
                if (count != instance->second.end() && --count->second == 0)
                    instance->second.erase(count);
                // An empty instance must go as well, since GetStageOfNewPart numbers new instances
                // by the size of this map.
                if (instance->second.empty())
                    s->second.erase(instance);
            }
            if (s->second.empty())
                d.stageCounts.erase(s);
        }
        if (const auto count = d.objectCounts.find(id); count != d.objectCounts.end() && --count->second == 0)
            d.objectCounts.erase(count);
        // The node is erased only after its stage and object have been read through the iterator.
        d.parts.erase(node);
        // Only a step with a recorded parent remembered a group count; the start part has no other
        // node to restore.
        if (rememberedGroupCount)
            if (const auto p = d.parts.find(parent); p != d.parts.end()) {
                p->second.children.erase(key);
                p->second.groupCount = *rememberedGroupCount;
            }
    };
}

// Decides whether an object may be attached, without changing the data. It tests three things in
// turn: the minimums of the stage instance being left, the maximums of the stage being entered,
// and the global maximums.
bool TerrainObjectCombined::CanConnect(const GenerateConnectionData_t& data, uint64_t parentKey, uint64_t objectID,
                                       uint64_t groupCount) {
    const auto parent = data.parts.find(parentKey);
    if (parent == data.parts.end() || data.settings == nullptr)
        return false;
    const auto& stages = data.settings->stages;
    const auto parentStage = stages.find(parent->second.stage);
    const StageOfPart_t next = GetStageOfNewPart(data, parentKey, objectID);
    const auto nextStage = stages.find(next.stage);
    // Both stages must be described in the settings; a part in an undescribed stage can neither
    // take children nor be attached.
    if (parentStage == stages.end() || nextStage == stages.end())
        return false;

    const StageOfPart_t own = StageOf(parent->second);
    // The comparison covers the instance as well, so opening a second instance of the same stage
    // also counts as leaving.
    if (!(next == own)) {
        // Leaving the parent's stage instance on this chain: its minimums must be met.
        std::optional<bool> finished;
        bool skipAll = false;
        for (const Limit_t& limit : parentStage->second.limits) {
            if (limit.Min == 0)
                continue;
            if (limit.Type == Limit_t::Path) {
                // The new part belongs to another instance, so it cannot help meet this minimum;
                // the chain up to the parent has to suffice.
                if (CountOnChain(data, parentKey, limit.objectIds, &own) < limit.Min)
                    return false;
            } else if (limit.Type == Limit_t::All && !skipAll) {
                if (!finished)
                    finished = StageInstanceFinished(data, parentKey, groupCount);
                // While groups on this chain are still unserved, the instance can gain more parts,
                // so its totals are not judged yet. Path minimums further down the list are still
                // tested.
                if (!*finished) {
                    skipAll = true;
                    continue;
                }
                if (SumOfStageCounts(data, own, limit.objectIds) < limit.Min)
                    return false;
            }
        }
    }

    // Only the limits listed for this object in the entered stage apply. An object without an
    // entry is not held back by stage maximums.
    if (const auto listed = nextStage->second.objects.find(objectID); listed != nextStage->second.objects.end())
        for (uint64_t index : listed->second.limits) {
            // Indexes past the end of the limit list are ignored, here and in the global checks.
            if (index >= nextStage->second.limits.size())
                continue;
            const Limit_t& limit = nextStage->second.limits[index];
            uint64_t count = 0;
            if (limit.Type == Limit_t::All)
                count = SumOfStageCounts(data, next, limit.objectIds);
            else if (limit.Type == Limit_t::Path)
                count = CountOnChain(data, parentKey, limit.objectIds, &next);
            // The count excludes the part being attached, so reaching Max already refuses it: with
            // Max 3, a count of 2 passes and a count of 3 does not.
            if (count >= limit.Max)
                return false;
        }

    if (const auto listed = data.settings->globalLimitIndex.find(objectID); listed != data.settings->globalLimitIndex.end())
        for (uint64_t index : listed->second) {
            if (index >= data.settings->globalLimits.size())
                continue;
            const Limit_t& limit = data.settings->globalLimits[index];
            // A global Path limit walks through all stages down to the start part, hence no
            // `within`; other types use the totals of the whole object.
            const uint64_t count = limit.Type == Limit_t::Path ? CountOnChain(data, parentKey, limit.objectIds, nullptr)
                                                               : SumOfObjectCounts(data, limit.objectIds);
            if (count >= limit.Max)
                return false;
        }
    return true;
}

// Steers the random choice towards parts while minimums are open. The first unmet minimum decides:
// two unmet ones still give 5, not 10 or 25. Global limits come first, then those of the parent's
// stage instance, and last the object's frequency.
double TerrainObjectCombined::GetConnectionWeight(const GenerateConnectionData_t& data, uint64_t parentKey,
                                                  uint64_t objectID) {
    constexpr double kUnmetMinimum = 5.0;
    const auto parent = data.parts.find(parentKey);
    // Without a known parent or settings the weight is neutral, whereas CanConnect refuses in the
    // same case.
    if (parent == data.parts.end() || data.settings == nullptr)
        return 1.0;
    const StageSettings_t& settings = *data.settings;
    if (const auto listed = settings.globalLimitIndex.find(objectID); listed != settings.globalLimitIndex.end())
        for (uint64_t index : listed->second) {
            if (index >= settings.globalLimits.size())
                continue;
            const Limit_t& limit = settings.globalLimits[index];
            if (limit.Min == 0)
                continue;
            if (limit.Type == Limit_t::All && SumOfObjectCounts(data, limit.objectIds) < limit.Min)
                return kUnmetMinimum;
            if (limit.Type == Limit_t::Path && CountOnChain(data, parentKey, limit.objectIds, nullptr) < limit.Min)
                return kUnmetMinimum;
        }
    const auto stage = settings.stages.find(parent->second.stage);
    if (stage == settings.stages.end())
        return 1.0;
    const StageOfPart_t own = StageOf(parent->second);
    for (const Limit_t& limit : stage->second.limits) {
        if (limit.Min == 0)
            continue;
        if (limit.Type == Limit_t::Path && CountOnChain(data, parentKey, limit.objectIds, &own) < limit.Min)
            return kUnmetMinimum;
        if (limit.Type == Limit_t::All && SumOfStageCounts(data, own, limit.objectIds) < limit.Min)
            return kUnmetMinimum;
    }
    const auto listed = stage->second.objects.find(objectID);
    // An object the parent's stage does not list weighs 1, the same as one with Frequency 1.
    return listed == stage->second.objects.end() ? 1.0 : listed->second.Frequency;
}

// Tests the finished state against minimums and maximums. With a part key only the Path limits
// along that part's chain are judged; without one the whole object is, including totals of type
// All.
bool TerrainObjectCombined::IsConnectionComplete(const GenerateConnectionData_t& data, std::optional<uint64_t> partKey) {
    if (data.settings == nullptr)
        return false;
    const StageSettings_t& settings = *data.settings;
    std::vector<uint64_t> chainEnds;
    std::set<std::pair<std::string, uint64_t>> instances;
    std::unordered_set<uint64_t> chain;
    if (partKey) {
        if (!data.parts.count(*partKey))
            return false;
        chainEnds.push_back(*partKey);
        // Collects the parts and the stage instances between the given part and the start part.
        for (auto it = data.parts.find(*partKey); it != data.parts.end();) {
            chain.insert(it->first);
            instances.insert({it->second.stage, it->second.stageInstance});
            if (it->second.parentKey == it->first)
                break;
            it = data.parts.find(it->second.parentKey);
        }
    } else {
        for (const auto& [key, node] : data.parts) {
            // A part without children ends a chain, and every such end is checked against the
            // global Path limits further down.
            if (node.children.empty())
                chainEnds.push_back(key);
            instances.insert({node.stage, node.stageInstance});
        }
    }

    for (const auto& [stageName, instance] : instances) {
        const auto stage = settings.stages.find(stageName);
        // One stage without settings is enough to make the object incomplete.
        if (stage == settings.stages.end())
            return false;
        const StageOfPart_t here{stageName, instance};
        std::vector<uint64_t> stageEnds;
        for (const auto& [key, node] : data.parts) {
            if (node.stage != stageName || node.stageInstance != instance)
                continue;
            if (partKey && !chain.count(key))
                continue;
            // A part is an end of its stage instance if none of its children belong to the same
            // instance. In a chain A, B, C with A and B in one stage and C in the next, B ends the
            // first and C the second. Counting from the ends covers the full path through the
            // instance.
            bool end = true;
            for (uint64_t child : node.children)
                if (const auto c = data.parts.find(child);
                    c != data.parts.end() && c->second.stage == stageName && c->second.stageInstance == instance)
                    end = false;
            if (end)
                stageEnds.push_back(key);
        }
        for (const Limit_t& limit : stage->second.limits) {
            // Totals include parts on other branches, so they are not held against a single chain.
            if (limit.Type == Limit_t::All && !partKey && !InRange(SumOfStageCounts(data, here, limit.objectIds), limit))
                return false;
            if (limit.Type == Limit_t::Path)
                for (uint64_t end : stageEnds)
                    if (!InRange(CountOnChain(data, end, limit.objectIds, &here), limit))
                        return false;
        }
    }

    // A limit may be listed under several objects; the set makes sure it is checked once. Limits
    // no object refers to are not checked.
    std::set<uint64_t> globalIndexes;
    for (const auto& [id, indexes] : settings.globalLimitIndex)
        globalIndexes.insert(indexes.begin(), indexes.end());
    for (uint64_t index : globalIndexes) {
        if (index >= settings.globalLimits.size())
            continue;
        const Limit_t& limit = settings.globalLimits[index];
        if (limit.Type == Limit_t::All && !partKey && !InRange(SumOfObjectCounts(data, limit.objectIds), limit))
            return false;
        if (limit.Type == Limit_t::Path)
            for (uint64_t end : chainEnds)
                if (!InRange(CountOnChain(data, end, limit.objectIds, nullptr), limit))
                    return false;
    }
    return true;
}

// The hooks capture nothing and hold no state. The stage settings reach them through
// data.settings, which must be set before the first step: without it CanConnect and
// IsConnectionComplete both answer false.
CombinedSearchHooks_t TerrainObjectCombined::MakeHooks() {
    CombinedSearchHooks_t hooks;
    // The step function already has the hook's signature; the other three are wrapped because they
    // take the data as const.
    hooks.step = &GenerateConnectionStepFunction;
    hooks.canAttach = [](Data_t& data, uint64_t parent, uint64_t id, uint64_t groups) {
        return CanConnect(data, parent, id, groups);
    };
    hooks.isComplete = [](Data_t& data, std::optional<uint64_t> key) { return IsConnectionComplete(data, key); };
    hooks.weight = [](Data_t& data, uint64_t parent, uint64_t id) { return GetConnectionWeight(data, parent, id); };
    return hooks;
}

// --- the combined object ---

bool TerrainObjectCombined::TryPlaceStartPart(const TryGenerateArgs_t& args, const TerrainObject& start,
                                              bool checkBiome, uint16_t startBiome, std::mt19937_64& random,
                                              PlacementGrid_t* grid,
                                              std::vector<TerrainObjectGenerateInfo>& placed) const {
    // Objects are gathered here first, so `placed` is only overwritten once all of them have
    // passed.
    std::vector<TerrainObjectGenerateInfo> fresh;
    // A start part has nothing to attach to. A type that needs an open connection, such as
    // TerrainObjectConnection, refuses the empty list.
    const std::vector<OpenConnection_t> none;
    TryGenerateArgs_t startArgs = args;
    // Each try draws a new seed from the shared engine, so picking the same start part again can
    // give a different result.
    startArgs.seed = uint64_t(random());
    startArgs.grid = grid;
    startArgs.openConnections = &none;
    startArgs.attemptHint = nullptr;
    uint64_t chosen = 0, offset = 0;
    // Local targets keep the start part from writing through the caller's pointers.
    startArgs.chosenConnection = &chosen;
    startArgs.attachmentOffset = &offset;
    if (!start.TryGenerate(startArgs, fresh))
        return false;
    for (const TerrainObjectGenerateInfo& object : fresh) {
        const TerrainObject* type = args.types ? args.types->Find(object.objectId) : nullptr;
        if (type == nullptr)
            return false;
        if (object.position.z < 0 ||
            (args.terrain && !args.terrain->IsValidColumn(object.position.x, object.position.z + object.size.z)))
            return false;
        if (args.heights == nullptr || !args.heights->ContainsArea(object.position.x, object.position.z, object.size.x,
                                                                   object.size.z))
            return false;
        // With placement checks off, only collisions and biomes are skipped; the tests above still
        // apply.
        if (!args.checkPlacement)
            continue;
        for (const AABB_t& box : type->GetAABBs(object.position, object.size, object.instanceWord)) {
            if (grid && grid->Intersects(box.position, box.size, box.collisionMask, {}))
                return false;
            // Every column under the collision box must have the biome of the requested position,
            // or the start is refused.
            if (checkBiome && args.biomes)
                for (int64_t x = box.position.x; x < box.position.x + box.size.x; ++x)
                    for (int64_t z = box.position.z; z < box.position.z + box.size.z; ++z)
                        if (args.biomes->GetBiome(x, z) != startBiome)
                            return false;
        }
    }
    placed = std::move(fresh);
    return true;
}

// Picks a start part, places it, and lets ExpandPart grow the rest from it, beginning again with
// new data and a new grid layer until an attempt succeeds. The caller's result is only touched on
// success.
bool TerrainObjectCombined::TryGenerate(const TryGenerateArgs_t& args,
                                        std::vector<TerrainObjectGenerateInfo>& result) const {
    // A start that cannot be placed costs 1 unit and an expanded one 32, so a call makes at most
    // 512 failed placements or 16 expansions, or a mixture of them.
    constexpr uint64_t kAttemptUnits = 512, kExpandedAttemptUnits = 32;
    if (args.types == nullptr || args.heights == nullptr || args.terrain == nullptr)
        return false;
    const uint16_t startBiome = args.biomes ? args.biomes->GetBiome(args.position.x, args.position.z) : 0;
    std::mt19937_64 random = CreateSeededRandomEngine(args.seed);
    const auto starts = ByPosition().find("start");
    if (starts == ByPosition().end() || starts->second.empty())
        return false;
    std::vector<std::pair<const TerrainObject*, Part_t>> candidates;
    // Parts whose type is unknown are dropped here, so the pick below needs no null check.
    for (const Part_t& part : starts->second)
        if (const TerrainObject* type = args.types->Find(part->ID))
            candidates.emplace_back(type, part);
    if (candidates.empty())
        return false;

    CombinedSearch_t search;
    search.base = this;
    search.terrain = args.terrain;
    search.types = args.types;
    search.insideHeights = args.heights;
    search.outsideHeights = args.heights;
    search.biomes = args.biomes;
    // The attempts share one engine, so each continues the random sequence where the previous one
    // stopped.
    search.random = &random;
    search.checkPlacement = args.checkPlacement;
    search.hooks = MakeHooks();

    uint64_t units = kAttemptUnits;
    for (size_t attempt = 0;; ++attempt) {
        size_t pick = 0;
        if (args.mode != 0) {
            // In the modes other than 0 each candidate is tried once in order, and the units do
            // not end the loop.
            if (attempt >= candidates.size())
                return false;
            pick = attempt;
        } else {
            if (units == 0)
                return false;
            pick = size_t(UniformIntInRange(random, 0, candidates.size() - 1));
        }
        const auto& [start, part] = candidates[pick];
        std::vector<TerrainObjectGenerateInfo> startObjects;
        if (!TryPlaceStartPart(args, *start, part->CheckBiome, startBiome, random, args.grid, startObjects)) {
            if (units > 0)
                --units;
            continue;
        }
        // The cost is capped at what is left, so with 10 units remaining one last expansion still
        // runs and leaves 0.
        units -= std::min(units, kExpandedAttemptUnits);
        // The search budget and the connection data start over for each attempt; nothing of a
        // failed one carries on.
        uint64_t budget = kSearchBudget;
        GenerateConnectionData_t data;
        data.settings = &stages;
        // The call below passes 0 as both parent and own key, which marks the start part. Its undo
        // is discarded, since the data ends with the attempt.
        uint64_t counter = 0;
        (void)GenerateConnectionStepFunction(data, 0, 0, part->ID, 0);
        // The attempt's grid is dropped afterwards: a layer over the caller's grid answers as a
        // copy of it would, without copying its entries.
        PlacementGrid_t grid = args.checkPlacement && args.grid
                                   ? PlacementGrid_t::LayerOver(*args.grid)
                                   : PlacementGrid_t::Fresh(*args.terrain, {args.heights->originX, args.heights->originZ});
        std::vector<TerrainObjectGenerateInfo> out;
        if (ExpandPart(search, false, part, startObjects, grid, out, budget, 0, counter, data, false)) {
            // The start part's objects go in first; GetPartBounds relies on the front record of
            // the list it is given.
            result.insert(result.end(), startObjects.begin(), startObjects.end());
            result.insert(result.end(), out.begin(), out.end());
            return true;
        }
    }
}

// Filters and draws as TryGenerate does in mode 0, so for the same seed and types this is the
// start part picked by its first attempt. Later attempts may settle on another.
TerrainObject::GenerationInfo_t TerrainObjectCombined::GetGenerationInfo(const TerrainObjectGenerator& types,
                                                                         uint64_t seed) const {
    std::vector<const TerrainObject*> starts;
    if (const auto list = ByPosition().find("start"); list != ByPosition().end())
        for (const Part_t& part : list->second)
            if (const TerrainObject* type = types.Find(part->ID))
                starts.push_back(type);
    if (starts.empty())
        return {0, false};
    std::mt19937_64 random = CreateSeededRandomEngine(seed);
    const TerrainObject* chosen = starts[size_t(UniformIntInRange(random, 0, starts.size() - 1))];
    return chosen->GetGenerationInfo(types, seed);
}

// Asks the type of the first record for its bounds and falls back to the middle of that record's
// box. The division drops halves: position 10 with size 5 gives 12.
TerrainObject::PartBounds_t TerrainObjectCombined::GetPartBounds(const TerrainObjectGenerator& types,
                                                                 std::span<const TerrainObjectGenerateInfo> placed) const {
    if (placed.empty())
        return {};
    const TerrainObject* first = types.Find(placed.front().objectId);
    if (first == nullptr)
        return {};
    const PartBounds_t own = first->GetPartBounds(types, placed.first(1));
    if (own.valid)
        return own;
    const TerrainObjectGenerateInfo& o = placed.front();
    return {o.position.x + o.size.x / 2, o.position.y + o.size.y / 2, o.position.z + o.size.z / 2, true};
}
