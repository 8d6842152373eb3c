// Placing a model into a section while it is generated (the fixed content of ship and station
// interiors, structures and plants of planets).
#include "items/ItemHandle.h"
#include "terrain/BlockData.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"

namespace {

// Flags in the top bits of an index entry's anchor, above the packed offset. An entry with the
// column flag is not looked up as a model below.
constexpr uint32_t kGeneratedColumnAnchor = 0x80000000u;
constexpr uint32_t kGeneratedProtectedAnchor = 0x10000000u;
constexpr uint32_t kGeneratedOverlapAnchor = 0x20000000u;

}  // namespace

// Works in two passes: the first checks each footprint cell that lies in the buffer's section and
// refuses before anything is changed, the second writes the index entries and the model. A false
// result therefore leaves the buffer as it was.
bool Terrain::PlaceGeneratedModels(FullChunk_t& buffer, const TerrainModelPosition_t& anchor,
                                   const SharedPointer<VoxelModel_t>& model, const SharedPointer<const Item>& item,
                                   uint64_t state, const std::vector<uint8_t>& data,
                                   const std::vector<InventoryItem_t>& templateStacks, bool mayCoverProtected,
                                   bool protect, bool coverProtected, bool plantsMayOverlap) const {
    if (!model || !item)
        return false;
    ModelDesc_t desc(model, item, state, ModelDesc_t::kSourceGenerated, data);
    // The template stacks are set first so that a stored state is applied on top of them.
    desc.items.clear();
    desc.generatedItems = templateStacks;
    const auto* saved = buffer.storedModelStates;
    auto found = saved ? saved->find(anchor) : decltype(saved->end()){};
    // The saved record keeps everything but the orientation, which the generator decides: the
    // state, the stored items and the raw data.
    if (saved && found != saved->end())
        desc.ApplyStoredState(found->second, buffer.storedModelStatesVersion);

    const VECTOR3<int64_t> footprint = desc.GetFootprint();
    std::vector<LocalCell_t> inside;
    std::vector<Cell_t> offsets;
    for (int64_t i = 0; i < footprint.x; ++i)
        for (int64_t j = 0; j < footprint.y; ++j)
            for (int64_t k = 0; k < footprint.z; ++k) {
                const Cell_t cell{anchor.x + i, int64_t(anchor.y) + j, anchor.z + k};
                const SectionKey_t section = GetSectionKey(cell);
                // A model crossing a section border leaves only the cells of this section here;
                // their offsets still count from the anchor.
                if (!section.valid || section.x != buffer.origin.x || section.y != buffer.origin.y ||
                    section.z != buffer.origin.z)
                    continue;
                const LocalCell_t local = TerrainRecords::LocalCellOf(WrapCell(cell));
                auto [begin, end] = buffer.modelIndex.equal_range(local);
                for (auto it = begin; it != end; ++it) {
                    const ModelIndexEntry_t& entry = it->second;
                    // A model already in the cell blocks the new one unless its state marks it
                    // replaceable. An entry whose model is not in the buffer does not block by
                    // this test.
                    if (!(entry.anchor & kGeneratedColumnAnchor)) {
                        auto other = buffer.models.find(GetModelPositionOfCell(entry.anchor, entry.modelIndexByte, cell));
                        if (other != buffer.models.end() && !(other->second.state & FullChunk_t::kReplaceableModelState))
                            return false;
                    }
                    if ((entry.anchor & kGeneratedProtectedAnchor) && !mayCoverProtected && !coverProtected)
                        return false;
                }
                inside.push_back(local);
                offsets.push_back({i, j, k});
            }
    if (inside.empty())
        return false;

    for (size_t n = 0; n < inside.size(); ++n) {
        const LocalCell_t local = inside[n];
        // A replaceable newcomer removes nothing and is indexed beside what is there.
        if (buffer.modelIndex.count(local) != 0 && !(desc.state & FullChunk_t::kReplaceableModelState))
            buffer.RemoveModelsAt(local, mayCoverProtected);
        // Offset (2, 1, 3) packs to 0x020103. y and z must stay below 256 and x below 4096, or
        // they would run into each other or into the flags.
        uint32_t reference = uint32_t((offsets[n].x << 16) | (offsets[n].y << 8) | offsets[n].z);
        if (protect)
            reference |= kGeneratedProtectedAnchor;
        if (plantsMayOverlap)
            reference |= kGeneratedOverlapAnchor;
        buffer.modelIndex.emplace(local, ModelIndexEntry_t{reference, 1, uint8_t(anchor.index)});
    }
    // Comes last because the loop above still reads desc.state, and desc is moved away here.
    buffer.models.insert_or_assign(anchor, std::move(desc));
    return true;
}
