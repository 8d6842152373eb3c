#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Vector.h"

namespace pugi {
class xml_node;
}

/// Copies every attribute of `element` into `map` (name to unchanged text) unless the map
/// already holds that name. An empty handle changes nothing.
void ReadAttributeMap(pugi::xml_node element, std::unordered_map<std::string, std::string>& map);

/// A boolean attribute of a data file: true when the text begins with '1', 't', 'T', 'y' or 'Y'.
bool ReadLoaderBool(std::string_view text);

/// An unsigned attribute of a data file: leading white space skipped, "0x" selects hexadecimal,
/// else decimal; 0 when no digits follow, the largest value when it does not fit. Locale-free.
uint64_t ReadLoaderUnsigned(std::string_view text);

/// When `element` is a "followerLimit" element, sets limits["Name"] to its "Count" (unsigned,
/// default 1; a later element of a name overwrites); any other element changes nothing.
void ParseFollowerLimit(pugi::xml_node element, std::map<std::string, uint64_t>& limits);

/// Stand-in (subsystem 12): until planet generation is built: the biome base keeps only its layer
/// record here, which its loader constructs; the rest of the biome comes with that subsystem.
struct BiomeBase_t {
    /// One material of a layer: the block value it places and its share of the layer.
    struct WeightedMaterial_t {
        uint32_t block = 0; ///< a terrain block value
        double probability = 0.0;
    };

    /// One entry of a biome's layer list.
    struct Layer_t {
        /// Takes over `materials` and normalises their probabilities to absolute values that add
        /// up to 1; all equal shares when the sum is 0, not-a-number or infinite. Note the order:
        /// `maxThicknessVariation` is passed fifth and stored eleventh.
        Layer_t(std::vector<WeightedMaterial_t>&& materials, uint16_t minThickness, int16_t minThicknessAtOffset,
                uint16_t maxThickness, int16_t maxThicknessAtOffset, uint16_t maxThicknessVariation,
                int16_t offsetMin, int16_t offsetMax, uint32_t gradientMin, uint32_t gradientMax,
                uint32_t dropOffMin, uint32_t dropOffMax, bool enableFading, uint16_t priority);

        std::vector<WeightedMaterial_t> materials;
        uint16_t minThickness;
        int16_t minThicknessAtOffset;
        uint16_t maxThickness;
        int16_t maxThicknessAtOffset;
        int16_t offsetMin;
        int16_t offsetMax;
        uint32_t gradientMin;
        uint32_t gradientMax;
        uint32_t dropOffMin;
        uint32_t dropOffMax;
        uint16_t maxThicknessVariation;
        bool enableFading;
        uint16_t priority;
    };
};
