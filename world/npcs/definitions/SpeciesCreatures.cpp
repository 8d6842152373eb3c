/*
 * Answers a big chunk's creature questions by looking up the species or terrain object afresh on
 * each call and holding no state of its own. An unknown species id gives an empty answer, not an
 * error.
 */
#include "world/npcs/definitions/SpeciesCreatures.h"

#include <cmath>

#include "terrain/VoxelModel.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "world/npcs/definitions/Species.h"

std::optional<BigChunkCreatureHost::Creature_t> SpeciesCreatures::FindCreature(uint64_t speciesId) const {
    const SharedPointer<const Species> species = Species::GetSpecies(speciesId);
    if (!species)
        return std::nullopt;
    // A species without a loadable model counts as no creature, just like an unknown id, because
    // the size below comes from the model.
    const SharedPointer<VoxelModel_t> model = species->GetModel();
    if (!model)
        return std::nullopt;
    // Rounds up, so the size never falls short of the model: an extent of 0.3 gives 1.2 and so 2
    // quarters.
    auto quarters = [](double extent) { return int64_t(std::ceil(4.0 * extent)); };
    return Creature_t{{quarters(model->Extents.x), quarters(model->Extents.y), quarters(model->Extents.z)},
                      species->GetSpawnFlags(), species->aiID, uint8_t(species->GetAttitude() & 3)};
}

ModelVariationValue SpeciesCreatures::GetRandomModelVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const {
    const SharedPointer<const Species> species = Species::GetSpecies(speciesId);
    // The leading :: is needed: this method hides the free function of the same name. An unknown
    // species draws nothing from `rng`.
    return species ? ::GetRandomModelVariation(*species, rng) : ModelVariationValue{};
}

bool SpeciesCreatures::FindObjectSpawns(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                                        const std::string& firstName, const std::string& secondName,
                                        std::vector<TerrainObjectSpawnDefinition_t>& out) const {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, record.objectId);
    if (!object)
        return false;
    constexpr bool kWithQuestOnly = false;
    for (TerrainObjectSpawnDefinition_t& d : object->FindSpawnDefinitions(record, firstName, secondName, kWithQuestOnly))
        out.push_back(std::move(d));
    // True means the object was found, even when it added no spawns; earlier contents of `out`
    // stay.
    return true;
}
