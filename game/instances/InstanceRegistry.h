#pragma once
// The process-wide registry of terrain instances (TerrainInstance's registry operations are
// defined beside it): what start-up, the composition root and tests set on it, the instance
// folders, and the ordered jobs of an encounter.
#include <cstdint>
#include <functional>
#include <string>

#include "core/JobManager.h"
#include "core/SharedPointer.h"
#include "terrain/instances/TerrainInstance.h"

class Terrain;

namespace InstanceRegistry {

/// The instance folders live in "<world folder>instance/"; the folder is resolved to its
/// canonical path once, here (start-up, or a test's set-up). Until it is called the server's
/// world folder is used.
void UseWorldFolder(const std::string& worldFolder);

/// The folder of run `id`, "<canonical world folder>/instance/<decimal id>/", made when missing.
/// Empty, with one ERROR line per cause, when the world folder cannot be resolved or "instance"
/// or the run's folder is a symbolic link or no folder: such a run keeps no file.
std::string PrepareFolder(uint64_t id);
/// Deletes the folder of run `id` and the run's folder in every terrain's save folder (its
/// chunk files), each with everything in it, never following a link: a folder that is a link
/// loses only the link. From then on no terrain writes a file of the run.
void DeleteFolder(uint64_t id);

/// The save of SaveAll at the wall clock `nowSeconds` (seconds since 1970-01-01 UTC): every
/// run's state file, the removal of expired runs, and the rows and folders of runs that expired
/// unregistered.
void SaveAllAt(int64_t nowSeconds);
/// Forgets every registered run without saving (a test's clean slate).
void Clear();
/// How many runs are registered.
size_t Count();

/// How a run applies an encounter's conditional terrain (terrain effects, model states, block
/// areas) for `context`; set by the composition root. `terrain` is empty when the run's terrain
/// is not loaded, and then nothing is to change. The run's stripe is not held.
using ConditionalTerrain_t =
    std::function<void(const SharedPointer<Terrain>& terrain, const SharedPointer<TerrainInstance>& instance,
                       const TerrainInstance::Encounter_t& encounter,
                       const TerrainInstance::Encounter_t::ConditionFormulaContext_t& context)>;
void SetConditionalTerrain(ConditionalTerrain_t apply);
/// How a new dungeon run finds its terrain by its location (the universe's own lookup unless set;
/// a test's set-up sets its own, an empty function restores it). Never loads a terrain.
using TerrainLookup_t = std::function<SharedPointer<Terrain>(const SpaceLocationKey& location)>;
void SetTerrainLookup(TerrainLookup_t lookup);
/// The loaded terrain of `location` by that lookup; empty when it is not loaded.
SharedPointer<Terrain> FindTerrain(const SpaceLocationKey& location);
/// The terrain conditions of every encounter of the run by name (the first of a name wins), as
/// the encounter `index` sees them (its `active` false). Under the run's stripe.
TerrainInstance::Encounter_t::ConditionFormulaContext_t MakeConditionContext(const TerrainInstance& instance,
                                                                             uint64_t index);

/// A job of one encounter: called with the run's stripe held in `stripe` (it may release and
/// take it again, and must hold it when it returns) and the encounter's record.
using EncounterJob_t = std::function<void(const SharedPointer<TerrainInstance>& instance,
                                          TerrainInstance::EncounterData_t& encounter, LOCK& stripe)>;
/// Queues `job` for encounter `index` of `instance` with the encounter's next ticket; the caller
/// holds the run's stripe. The job runs on a worker at `priority` once every earlier job of that
/// encounter ran (out of turn it queues itself again); an index out of range ends it unrun. A job
/// that throws is logged at ERROR and its ticket still counts, so the next one runs.
void QueueEncounterJob(const SharedPointer<TerrainInstance>& instance, uint64_t index, EncounterJob_t job,
                       EQueuePriority priority = EQueuePriority::TimeCritical);

} // namespace InstanceRegistry
