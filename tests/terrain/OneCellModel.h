#pragma once
// The smallest model of the edit and loot tests: one cell, as a voxel model and as its file.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/VoxelModel.h"
#include "tests/support/WireBytes.h"

/// A model file of version 4 without parts whose half extents are a quarter unit: one cell.
inline std::vector<uint8_t> OneCellModelFile() {
    Wire w;
    w.Text("3dmodexp").U32(4).U32(0).U32(0).U32(0);
    for (int i = 0; i < 6; ++i)
        w.U64(0);
    for (int i = 0; i < 3; ++i)
        w.F64(0.25);
    return w.bytes;
}

/// The voxel model that file loads into.
inline SharedPointer<VoxelModel_t> OneCellModel() {
    SharedPointer<VoxelModel_t> model(new VoxelModel_t);
    model->Extents = {0.25, 0.25, 0.25};
    return model;
}
