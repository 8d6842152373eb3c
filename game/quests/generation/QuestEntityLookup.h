#pragma once
// What the quest-part generators look up about the entities they place: a species or a model
// item, the box its model takes (each extent x 4, rounded up) and a random look for an NPC. The
// default answers from the species and item registries and the model files; tests hand a small
// table of their own. Read-only; any thread.
#include <array>
#include <cstdint>

#include "core/Vector.h"

class XOrShift_RNG_64;

/// Whether an entity and its model were found.
enum class EQuestEntityFound : uint8_t { Found = 0, NoEntity = 1, NoModel = 2 };

/// An entity's model as generation places it.
struct QuestEntityModel_t {
    EQuestEntityFound found = EQuestEntityFound::NoEntity;
    VECTOR3<int64_t> box{0, 0, 0}; ///< half-block units
    bool hasVariationSlots = false; ///< species only: it has slots a random look can fill
};

class QuestEntityLookup_t {
public:
    virtual ~QuestEntityLookup_t() = default;
    /// The species of `id` and its model.
    virtual QuestEntityModel_t Species(uint64_t id) const = 0;
    /// The item of `id` when it is a model item (type 6), with its model; NoEntity otherwise.
    virtual QuestEntityModel_t ModelItem(uint64_t id) const = 0;
    /// Whether the item of `id` exists (any type).
    virtual bool ItemExists(uint64_t id) const = 0;
    /// A random look of the species (value words high, low); zeros without species.
    virtual std::array<uint64_t, 2> RandomVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const = 0;
};

/// The registries' answers (Species, ItemManager, VoxelModel_t files).
const QuestEntityLookup_t& DefaultQuestEntityLookup();

/// The box of a model with half-extents `extents` (world units): each extent x 4, rounded up.
VECTOR3<int64_t> QuestModelBox(const VECTOR3<double>& extents);
