#pragma once

/// The terrain-object definitions that one thread generates with.
class TerrainObjectMap {};

class TerrainObjectGenerator {
public:
    /// Fills `destination`: a copy of `source`, or, with a null source, the definitions read from
    /// "data/terrainobjects.xml" and "data/terrainobjects/". Returns `destination`.
    static TerrainObjectMap& Load(TerrainObjectMap& destination, const TerrainObjectMap* source);
};
