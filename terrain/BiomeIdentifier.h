#pragma once
#include <string>

/// Matches a biome by its name. The biome table (terrain/planet/BiomeTable.h) holds one per
/// biome name for the life of the process; records elsewhere refer to biomes by these.
class BiomeIdentifier {
public:
    explicit BiomeIdentifier(std::string name) : name_(std::move(name)) {}
    virtual ~BiomeIdentifier() = default;
    const std::string& GetName() const { return name_; }

private:
    std::string name_;
};
