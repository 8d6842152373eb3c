/*
 * Resolves the variation names of an element against the slots of the registered species, so a
 * call made before the species are loaded finds nothing and yields zeros.
 */
#include "world/npcs/definitions/ModelVariationReader.h"

#include <pugixml.hpp>

#include "world/npcs/definitions/Species.h"

std::pair<ModelVariationValue, ModelVariationValue> ReadModelVariation(const pugi::xml_node& element,
                                                                       uint64_t speciesId) {
    const SharedPointer<const Species> species = Species::GetSpecies(speciesId);
    if (!species)
        return {};
    return ResolveModelVariation(ReadVariationNames(element), species->modelVariations);
}
