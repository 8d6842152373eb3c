// The chunk file (".chunk": what play changed in a chunk) and its NPC side file (".npcs").
// Both are flat big-endian sequences without padding; their readers never throw and read as far
// as the bytes go.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "core/File.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/NetworkBuffer.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "platform/FileSystem.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainFiles.h"
#include "terrain/TerrainSaving.h"
#include "core/Host.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"

namespace {

constexpr char kChunkMagic[8] = {'c', 'h', 'u', 'n', 'k', 's', 'a', 'v'};
constexpr uint32_t kBodyFlag = 1;
constexpr size_t kChangeRecordSize = 10;
constexpr size_t kIndexEntrySize = 7;
constexpr size_t kModelRecordMinimum = 40;      // position, item id, state
constexpr size_t kModelStateRecordMinimum = 32; // position, state
constexpr size_t kQuestGroupMinimum = 22;       // quest id, item count, objective, value, text length
constexpr size_t kQuestItemSize = 20;
constexpr size_t kStoredItemMinimum = 20;       // id, data length, flags, count
/// Files up to this version store a model's items one after another, without counts or lists.
constexpr uint32_t kOldStoredItemsVersion = 5;


/// The chunk file's compound fields, appended through the core writer.
struct Writer : Network::ByteWriter {
    explicit Writer(std::vector<uint8_t>& out) : ByteWriter(out) {}
    void Position(const TerrainModelPosition_t& p) {
        Put(uint64_t(p.x));
        Put(uint32_t(p.index));
        Put(uint32_t(p.y));
        Put(uint64_t(p.z));
    }
    /// The count and the records, written into room taken once: a large chunk holds hundreds of
    /// thousands of records, and a save writes them all.
    void Changes(const std::vector<Terrain::BlockChange_t>& list) {
        uint8_t* p = Room(4 + 10 * list.size()).cursor;
        auto put32 = [&p](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                *p++ = uint8_t(v >> shift);
        };
        put32(uint32_t(list.size()));
        for (const Terrain::BlockChange_t& c : list) {
            put32(c.value);
            for (uint8_t b : {c.x, c.y, c.z, c.sizeX, c.sizeY, c.sizeZ})
                *p++ = b;
        }
    }
    void Item(const InventoryItem_t& item) {
        Put(item.id);
        Put(uint64_t(item.data.size()));
        Bytes(item.data.data(), item.data.size());
        Put(item.flags);
        Put(item.count);
    }
};

/// The chunk file's compound fields, read through the core reader. The first field that the
/// remaining bytes cannot hold fails the reader, and from then on every field reads as 0 (byte
/// lists as empty) and no further record is read: a cut file never passes for a whole one.
struct ChunkFileReader : Network::BoundedReader {
    explicit ChunkFileReader(std::span<const uint8_t> bytes) : BoundedReader(bytes) {}

    template <class U>
    U Get() {
        U value = 0;
        Value(value, "a field");
        return value;
    }
    /// `n` bytes when that many remain (empty and failed otherwise).
    std::vector<uint8_t> ByteList(uint64_t n) {
        std::span<const uint8_t> view;
        if (!Bytes(n, view, "a byte list"))
            return {};
        return {view.begin(), view.end()};
    }
    TerrainModelPosition_t Position() {
        TerrainModelPosition_t p;
        p.x = int64_t(Get<uint64_t>());
        p.index = int32_t(Get<uint32_t>());
        p.y = int32_t(Get<uint32_t>());
        p.z = int64_t(Get<uint64_t>());
        return p;
    }
    Terrain::BlockChange_t Change() {
        Terrain::BlockChange_t c;
        c.value = Get<uint32_t>();
        c.x = Get<uint8_t>(), c.y = Get<uint8_t>(), c.z = Get<uint8_t>();
        c.sizeX = Get<uint8_t>(), c.sizeY = Get<uint8_t>(), c.sizeZ = Get<uint8_t>();
        return c;
    }
    /// Calls `read` up to `count` times while at least `minimum` bytes remain; a count that the
    /// bytes cannot hold fails the reader. The loop is bounded by the bytes, not the count, and
    /// the records read before the bytes ran out are kept.
    template <class F>
    void Records(uint64_t count, size_t minimum, F&& read) {
        for (uint64_t i = 0; i < count; ++i) {
            if (!Has(minimum)) {
                Fail("a record runs past the end");
                return;
            }
            read();
        }
    }
};

bool SameItems(const std::vector<InventoryItem_t>& a, const std::vector<InventoryItem_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const InventoryItem_t& x, const InventoryItem_t& y) {
        return x.id == y.id && x.count == y.count && x.flags == y.flags && x.data == y.data;
    });
}

// The runs whose files are gone (TerrainSaving::ForgetRunFiles).
MUTEX g_forgottenRunsLock;
std::set<uint64_t> g_forgottenRuns GUARDED_BY(g_forgottenRunsLock);

} // namespace

// --- model descriptions ---

void Terrain::ModelDesc_t::SetRawData(std::vector<uint8_t> bytes) {
    rawData = std::move(bytes);
    if (rawData.empty())
        state &= ~kStateHasRawData;
    else
        state |= kStateHasRawData;
}

bool Terrain::ModelDesc_t::DiffersFromGenerated() const {
    if (state != generatedState || rawData != generatedRawData)
        return true;
    if (!items.empty() && !SameItems(items, generatedItems))
        return true;
    if (itemLists)
        for (const auto& [key, list] : *itemLists)
            if (!SameItems(list, generatedItems))
                return true;
    return false;
}

std::vector<uint8_t> Terrain::ModelDesc_t::SerializeAdditionalData() const {
    std::vector<uint8_t> out;
    Writer w{out};
    w.Put(uint64_t(items.size()));
    w.Put(uint64_t(itemLists ? itemLists->size() : 0));
    for (const InventoryItem_t& item : items)
        w.Item(item);
    if (itemLists)
        for (const auto& [key, list] : *itemLists) {
            w.Put(key);
            w.Put(uint64_t(list.size()));
            for (const InventoryItem_t& item : list)
                w.Item(item);
        }
    return out;
}

bool Terrain::ModelDesc_t::ParseAdditionalData(std::span<const uint8_t> bytes, uint32_t fileVersion) {
    items.clear();
    itemLists.reset();
    if (bytes.empty())
        return true;
    ChunkFileReader r{bytes};
    auto readItem = [&](std::vector<InventoryItem_t>& into) {
        InventoryItem_t item;
        const uint64_t id = r.Get<uint64_t>();
        item.data = r.ByteList(r.Get<uint64_t>());
        item.flags = r.Get<uint16_t>();
        const uint16_t count = r.Get<uint16_t>();
        // An empty slot is written as id 0 or count 0; either half alone means nothing.
        item.id = count != 0 ? id : 0;
        item.count = id != 0 ? count : 0;
        item.item = ItemManager::GetItem(item.id);
        into.push_back(std::move(item));
    };
    if (fileVersion <= kOldStoredItemsVersion) {
        while (r.Has(kStoredItemMinimum))
            readItem(items);
        return r.Ok();
    }
    const uint64_t itemCount = r.Get<uint64_t>();
    const uint64_t listCount = r.Get<uint64_t>();
    r.Records(itemCount, kStoredItemMinimum, [&] { readItem(items); });
    if (listCount != 0)
        itemLists.emplace();
    r.Records(listCount, 16, [&] {
        const uint64_t key = r.Get<uint64_t>();
        std::vector<InventoryItem_t>& list = (*itemLists)[key];
        r.Records(r.Get<uint64_t>(), kStoredItemMinimum, [&] { readItem(list); });
    });
    return r.Ok();
}

void Terrain::ModelDesc_t::ApplyStoredState(const ModelStateOverride_t& stored, uint32_t fileVersion) {
    state = (stored.state & ~uint64_t(3)) | (state & 3);
    ParseAdditionalData(stored.extraData, fileVersion);
    SetRawData(stored.rawData);
    ParseAdditionalModelData();
}

// --- names ---

ModelItem_t ItemTableModelItems::FindModelItem(uint64_t itemId) const {
    ModelItem_t found;
    found.item = ItemManager::GetItem(itemId);
    if (found.item && found.item->GetType() == Item::TypeModel) {
        const std::string& file = static_cast<const ItemModel&>(*found.item).fileName;
        if (!file.empty())
            found.model = VoxelModel_t::Load(file);
    }
    return found;
}
std::string Terrain::GetSaveFolder(uint64_t instanceId) const {
    if (instanceId == kOpenWorld)
        return saveFolder;
    return saveFolder + "instance/" + std::to_string(instanceId) + "/";
}

std::string TerrainRecords::GetChunkFileName(const ChunkKey_t& key) {
    return "x_" + std::to_string(key.x / 64) + "_z_" + std::to_string(key.y / 64) + ".chunk";
}

std::string TerrainRecords::GetBigChunkFileName(const ChunkKey_t& bigKey) {
    return "x_" + std::to_string(bigKey.x / 512) + "_z_" + std::to_string(bigKey.y / 512) + ".bigchunk";
}

// --- runs ---

void TerrainSaving::ForgetRunFiles(uint64_t instanceId) {
    if (instanceId == TerrainRecords::kOpenWorld)
        return;
    LOCK guard(g_forgottenRunsLock);
    g_forgottenRuns.insert(instanceId);
}

bool TerrainSaving::IsRunForgotten(uint64_t instanceId) {
    LOCK guard(g_forgottenRunsLock);
    return g_forgottenRuns.contains(instanceId);
}

// --- writing ---

std::vector<uint8_t> Terrain::EncodeChunkFile(ChunkContainer_t& chunk) {
    auto savedState = [](const ModelDesc_t& m) { return m.placementSource != ModelDesc_t::kSourceOwn && m.DiffersFromGenerated(); };
    bool body = !chunk.models.empty();
    for (const BaseSlice_t& slice : chunk.baseSlices)
        body = body || !slice.changes.empty() || !slice.modelIndex.empty();
    for (const auto& [index, copy] : chunk.phaseCopies) {
        if (body)
            break;
        body = !copy.modelStateOverrides.empty() ||
               std::any_of(copy.sections.begin(), copy.sections.end(),
                           [](const Section_t& s) { return !s.phaseOnlyChanges.empty(); }) ||
               std::any_of(copy.models.begin(), copy.models.end(), [&](const auto& m) { return savedState(m.second); });
    }
    NormalizeChunkChanges(chunk);

    std::vector<uint8_t> out;
    if (body) {
        // The room of the records taken at once: a large chunk's file is a megabyte or more,
        // which growing by doubling would copy, and take from the system, several times over.
        size_t bytes = 64;
        for (const BaseSlice_t& slice : chunk.baseSlices)
            bytes += 8 + kChangeRecordSize * slice.changes.size() + kIndexEntrySize * slice.modelIndex.size();
        bytes += 64 * chunk.models.size();
        for (const auto& [index, copy] : chunk.phaseCopies)
            for (const Section_t& section : copy.sections)
                bytes += 4 + kChangeRecordSize * section.phaseOnlyChanges.size();
        out.reserve(bytes);
    }
    Writer w{out};
    w.Bytes(kChunkMagic, sizeof(kChunkMagic));
    w.Put(kChunkFileVersion);
    w.Put(chunk.lastWorldTick);
    w.Put(uint32_t(body ? kBodyFlag : 0));
    if (!body)
        return out;

    for (const BaseSlice_t& slice : chunk.baseSlices) {
        w.Changes(slice.changes);
        w.Put(uint32_t(slice.modelIndex.size()));
        for (const auto& [cell, entry] : slice.modelIndex) {
            for (uint8_t b : {cell.x, cell.y, cell.z})
                w.Put(b);
            w.Put(entry.anchor);
        }
    }

    w.Put(uint32_t(chunk.models.size()));
    for (const auto& [position, model] : chunk.models) {
        const std::vector<uint8_t> extra = model.SerializeAdditionalData();
        uint64_t groups = 0;
        if (model.questInfo)
            for (const auto& [quest, objectives] : *model.questInfo)
                groups += objectives.size();
        w.Position(position);
        w.Put(uint64_t(model.item ? model.item->id : 0));
        w.Put(model.state);
        w.Put(uint64_t(extra.size()));
        w.Put(uint64_t(model.rawData.size()));
        w.Put(groups);
        w.Bytes(extra.data(), extra.size());
        w.Bytes(model.rawData.data(), model.rawData.size());
        if (!model.questInfo)
            continue;
        for (const auto& [quest, objectives] : *model.questInfo)
            for (const auto& [objective, info] : objectives) {
                // The length field has 16 bits: a longer text keeps its first 65535 bytes.
                const size_t textLength = std::min<size_t>(info.text.size(), 0xFFFF);
                w.Put(quest);
                w.Put(uint64_t(info.items.size()));
                w.Put(objective);
                w.Put(info.value);
                w.Put(uint16_t(textLength));
                w.Bytes(info.text.data(), textLength);
                for (const auto& [key, item] : info.items) {
                    w.Put(key);
                    w.Put(item.id);
                    w.Put(item.count);
                    w.Put(item.flags);
                }
            }
    }

    for (const auto& [index, copy] : chunk.phaseCopies) {
        for (const Section_t& section : copy.sections)
            w.Changes(section.phaseOnlyChanges);
        const auto stateCount = std::count_if(copy.models.begin(), copy.models.end(),
                                              [&](const auto& m) { return savedState(m.second); });
        w.Put(uint32_t(stateCount));
        for (const auto& [position, model] : copy.models) {
            if (!savedState(model))
                continue;
            const std::vector<uint8_t> extra = model.SerializeAdditionalData();
            w.Position(position);
            w.Put(model.state);
            w.Put(uint64_t(extra.size()));
            w.Put(uint64_t(model.rawData.size()));
            w.Bytes(extra.data(), extra.size());
            w.Bytes(model.rawData.data(), model.rawData.size());
        }
    }
    return out;
}

// The lock rules of these sit on their definitions: where they are declared the chunk's type
// is not complete, so the analysis cannot name its stripe there.
bool Terrain::SaveChunk(ChunkContainer_t& chunk) REQUIRES_SHARED(chunk.GetEntityMutex()) {
    ChunkSave_t save;
    EncodeChunkSave(chunk, save);
    return WriteChunkSave(save);
}

namespace {

// Everything of a save but the chunk file: the paths, the NPC side file, the vehicles and the
// encoding's place in the terrain's save order.
void EncodeSaveRecords(Terrain& terrain, Terrain::ChunkContainer_t& chunk, Terrain::ChunkSave_t& save)
    REQUIRES_SHARED(chunk.GetEntityMutex()) {
    save.folder = terrain.GetSaveFolder(chunk.instanceId);
    save.path = save.folder + TerrainRecords::GetChunkFileName(chunk.key);
    save.instanceId = chunk.instanceId;
    if (chunk.npcDataPresent) {
        save.npcFile = true;
        save.npcEncoded = terrain.EncodeNpcSideFile(chunk, save.npcBytes);
        for (const auto& [owner, weak] : chunk.vehicles)
            if (SharedPointer<ChunkVehicle> vehicle = weak.Lock())
                save.vehicles.push_back(std::move(vehicle));
    }
    // Numbered under the chunk's stripes, so that the numbers of one chunk's encodings follow
    // the changes they hold.
    LOCK guard(terrain.chunkFileOrdersMutex);
    save.sequence = ++terrain.chunkSaveSequence;
    std::unique_ptr<TerrainRecords::ChunkFileOrder_t>& order = terrain.chunkFileOrders[save.path];
    if (!order)
        order = std::make_unique<TerrainRecords::ChunkFileOrder_t>();
    ++order->pending;
    save.order = order.get();
}

using ChangeList_t = std::vector<Terrain::BlockChange_t>;

// Whether an encoded chunk file carries a body (bit 0 of the flags word after the magic,
// the version and the tick seed).
bool ChunkFileHasBody(const std::vector<uint8_t>& bytes) {
    constexpr size_t kFlagsAt = sizeof(kChunkMagic) + 4 + 8;
    return bytes.size() < kFlagsAt + 4 || (bytes[kFlagsAt + 3] & kBodyFlag) != 0;
}

bool PathExists(const std::string& path) {
    platform::FileStatus status;
    return platform::GetFileStatus(path, status) == platform::SystemError::Success;
}

// The change records from which a chunk file is encoded outside the chunk's stripes.
constexpr size_t kChangesWorthDetaching = 16384;

bool SameChanges(const ChangeList_t& a, const ChangeList_t& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Terrain::BlockChange_t& x, const Terrain::BlockChange_t& y) {
        return x.value == y.value && x.x == y.x && x.y == y.y && x.z == y.z && x.sizeX == y.sizeX &&
               x.sizeY == y.sizeY && x.sizeZ == y.sizeZ;
    });
}

// Calls `visit(chunkList, otherList)` for each change list of two chunks with the same phase
// copies, in one order; false when their phase copies differ.
template <class Visit>
bool ForEachChangeListPair(Terrain::ChunkContainer_t& a, Terrain::ChunkContainer_t& b, Visit&& visit) {
    if (a.phaseCopies.size() != b.phaseCopies.size())
        return false;
    for (size_t i = 0; i < a.baseSlices.size(); ++i)
        visit(a.baseSlices[i].changes, b.baseSlices[i].changes);
    for (auto ia = a.phaseCopies.begin(), ib = b.phaseCopies.begin(); ia != a.phaseCopies.end(); ++ia, ++ib) {
        if (ia->first != ib->first)
            return false;
        for (size_t i = 0; i < ia->second.sections.size(); ++i) {
            visit(ia->second.sections[i].phaseOnlyChanges, ib->second.sections[i].phaseOnlyChanges);
            visit(ia->second.sections[i].allChanges, ib->second.sections[i].allChanges);
        }
    }
    return true;
}

} // namespace

struct TerrainSaving::DetachedChunkFile_t {
    // The copy is a chunk of its own, outside the terrain's map, with stripes of its own.
    SharedMutex entity, block;
    Terrain::ChunkContainer_t chunk{entity, block};
};

namespace {

// Calls `visit(list)` for each change list of the chunk, in one order.
template <class Chunk, class Visit>
void ForEachChangeList(Chunk& chunk, Visit&& visit) {
    for (auto& slice : chunk.baseSlices)
        visit(slice.changes);
    for (auto& [index, phase] : chunk.phaseCopies)
        for (auto& section : phase.sections) {
            visit(section.phaseOnlyChanges);
            visit(section.allChanges);
        }
}

} // namespace

std::optional<TerrainSaving::DetachedChunkSizes_t> TerrainSaving::MeasureDetachedChunkFile(
    const TerrainRecords::ChunkContainer_t& chunk) {
    if (chunk.state.load() != Terrain::ChunkContainer_t::kStateComplete)
        return std::nullopt;
    size_t changes = 0;
    ForEachChangeList(chunk, [&](const ChangeList_t& list) { changes += list.size(); });
    if (changes < kChangesWorthDetaching)
        return std::nullopt;
    DetachedChunkSizes_t sizes;
    ForEachChangeList(chunk, [&](const ChangeList_t& list) { sizes.lists.push_back(list.size()); });
    for (const auto& [index, phase] : chunk.phaseCopies)
        sizes.phaseCopies.push_back(index);
    return sizes;
}

TerrainSaving::DetachedChunkFile TerrainSaving::PrepareDetachedChunkFile(const DetachedChunkSizes_t& sizes) {
    DetachedChunkFile file(new DetachedChunkFile_t);
    for (uint64_t index : sizes.phaseCopies)
        file->chunk.phaseCopies.try_emplace(index);
    size_t i = 0;
    ForEachChangeList(file->chunk, [&](ChangeList_t& list) {
        if (i >= sizes.lists.size())
            return;
        // Written, not only reserved: the pages are the system's to give now, not under the
        // stripes. Cleared again, the room stays, and a copy of no more records goes into it.
        list.resize(sizes.lists[i++]);
        list.clear();
    });
    return file;
}

void TerrainSaving::DetachedChunkFileDelete_t::operator()(DetachedChunkFile_t* file) const { delete file; }

TerrainSaving::DetachedChunkFile TerrainSaving::EncodeChunkSaveDetached(Terrain& terrain,
                                                                        TerrainRecords::ChunkContainer_t& chunk,
                                                                        TerrainRecords::ChunkSave_t& save,
                                                                        DetachedChunkFile room)
    REQUIRES_SHARED(chunk.GetEntityMutex()) {
    if (chunk.state.load() != Terrain::ChunkContainer_t::kStateComplete)
        return nullptr;
    // A chunk of few changes is encoded in less time than a copy of it takes to make.
    size_t changes = 0;
    for (const Terrain::BaseSlice_t& slice : chunk.baseSlices)
        changes += slice.changes.size();
    for (const auto& [index, phase] : chunk.phaseCopies)
        for (const Terrain::Section_t& section : phase.sections)
            changes += section.phaseOnlyChanges.size() + section.allChanges.size();
    if (changes < kChangesWorthDetaching) {
        terrain.EncodeChunkSave(chunk, save);
        return nullptr;
    }
    DetachedChunkFile file = room ? std::move(room) : DetachedChunkFile(new DetachedChunkFile_t);
    Terrain::ChunkContainer_t& copy = file->chunk;
    // Room made for phase copies the chunk no longer has goes.
    std::erase_if(copy.phaseCopies, [&](const auto& entry) { return !chunk.phaseCopies.contains(entry.first); });
    copy.key = chunk.key;
    copy.instanceId = chunk.instanceId;
    copy.lastWorldTick = chunk.lastWorldTick;
    copy.lastWorldTickSet = chunk.lastWorldTickSet;
    copy.normalizedChanges = chunk.normalizedChanges;
    copy.models = chunk.models;
    for (size_t i = 0; i < chunk.baseSlices.size(); ++i) {
        copy.baseSlices[i].changes = chunk.baseSlices[i].changes;
        copy.baseSlices[i].modelIndex = chunk.baseSlices[i].modelIndex;
    }
    for (const auto& [index, phase] : chunk.phaseCopies) {
        Terrain::PhaseChunkContainer_t& to = copy.phaseCopies.try_emplace(index).first->second;
        to.models = phase.models;
        to.modelStateOverrides = phase.modelStateOverrides;
        for (size_t i = 0; i < phase.sections.size(); ++i) {
            to.sections[i].phaseOnlyChanges = phase.sections[i].phaseOnlyChanges;
            to.sections[i].allChanges = phase.sections[i].allChanges;
        }
    }
    EncodeSaveRecords(terrain, chunk, save);
    return file;
}

void TerrainSaving::FinishDetachedChunkFile(Terrain& terrain, const TerrainRecords::ChunkMapKey_t& key,
                                            DetachedChunkFile_t& file, TerrainRecords::ChunkSave_t& save) {
    Terrain::ChunkContainer_t& copy = file.chunk;
    // The lists as copied, to recognise them in the chunk afterwards (an edit changes them).
    SharedMutex asCopiedEntity, asCopiedBlock;
    Terrain::ChunkContainer_t asCopied(asCopiedEntity, asCopiedBlock);
    for (const auto& [index, phase] : copy.phaseCopies)
        asCopied.phaseCopies.try_emplace(index);
    ForEachChangeListPair(asCopied, copy, [](ChangeList_t& to, const ChangeList_t& from) { to = from; });
    const uint64_t normalizedBefore = copy.normalizedChanges;
    {
        LOCK block(copy.GetBlockMutex());
        save.chunkBytes = terrain.EncodeChunkFile(copy);
    }
    if (copy.normalizedChanges == normalizedBefore)
        return; // the lists were in their normal form already
    const uint32_t stripe = TerrainRecords::GetChunkStripe(key.x);
    LOCK load(terrain.chunkLoadMutexes[stripe]);
    LOCK block(terrain.chunkBlockMutexes[stripe]);
    Terrain::ChunkContainer_t* chunk = nullptr;
    {
        SHAREDLOCK guard(terrain.chunksLock);
        auto it = terrain.chunks.find(key);
        if (it != terrain.chunks.end())
            chunk = &it->second;
    }
    if (!chunk || chunk->state.load() != Terrain::ChunkContainer_t::kStateComplete)
        return;
    bool unchanged = true;
    if (!ForEachChangeListPair(*chunk, asCopied,
                               [&](const ChangeList_t& now, const ChangeList_t& then) { unchanged = unchanged && SameChanges(now, then); }) ||
        !unchanged)
        return;
    ForEachChangeListPair(*chunk, copy, [](ChangeList_t& to, ChangeList_t& from) { to.swap(from); });
    chunk->normalizedChanges = copy.normalizedChanges;
}

void Terrain::EncodeChunkSave(ChunkContainer_t& chunk, ChunkSave_t& save) REQUIRES_SHARED(chunk.GetEntityMutex()) {
    if (chunk.state.load() != ChunkContainer_t::kStateComplete)
        return;
    save.chunkBytes = EncodeChunkFile(chunk);
    EncodeSaveRecords(*this, chunk, save);
}

bool Terrain::WriteChunkSave(ChunkSave_t& save) {
    return TerrainSaving::WriteChunkSaves(*this, std::span<ChunkSave_t>(&save, 1))[0];
}

std::vector<bool> TerrainSaving::WriteChunkSaves(Terrain& terrain, std::span<TerrainRecords::ChunkSave_t> saves) {
    using TerrainRecords::ChunkSave_t;
    std::vector<bool> ok(saves.size(), true);
    // One batch for all: its files are written and synced by a few threads, each closed after
    // its sync, so that each folder reaches the device once per save.
    std::vector<MutexBase*> writing;
    for (ChunkSave_t& save : saves)
        if (save.order)
            writing.push_back(&save.order->writing);
    {
        // Each file's writer holds its write order through the sync: another writer of the
        // same file must not write its spare before this one took its place.
        MULTILOCK held(writing);
        TerrainFiles::BackupWriteBatch batch;
        // Per save: its place in the batch answer for the chunk file and the side file.
        constexpr size_t kNone = ~size_t(0);
        std::vector<std::pair<size_t, size_t>> written(saves.size(), {kNone, kNone});
        for (size_t i = 0; i < saves.size(); ++i) {
            ChunkSave_t& save = saves[i];
            if (!save.order)
                continue;
            save.order->writing.AssertHeld();
            // A newer encoding of this chunk reached the file first: these bytes would undo it.
            if (save.sequence <= save.order->written)
                continue;
            // A run that is gone keeps no file.
            if (save.instanceId != TerrainRecords::kOpenWorld && IsRunForgotten(save.instanceId))
                continue;
            // A record that could not be encoded fails the side file as a whole: the previous one stays.
            const bool sideFile = save.npcFile && save.npcEncoded;
            if (save.npcFile && !sideFile)
                ok[i] = false;
            bool chunkFile = true;
            if (save.instanceId != TerrainRecords::kOpenWorld) {
                // An unchanged chunk of a run needs no chunk file, as long as no earlier file of
                // it would outlive its changes.
                chunkFile = ChunkFileHasBody(save.chunkBytes) || PathExists(save.path) ||
                            PathExists(save.path + ".backup");
                if (!chunkFile && !sideFile)
                    continue;
                for (size_t slash = save.folder.find('/'); slash != std::string::npos;
                     slash = save.folder.find('/', slash + 1))
                    if (slash > 0)
                        MakeDirectory(save.folder.substr(0, slash)); // an existing folder is fine
            }
            if (chunkFile)
                written[i].first = batch.Write(save.path, save.chunkBytes);
            if (sideFile)
                written[i].second = batch.Write(save.path + ".npcs", save.npcBytes);
        }
        // A failed write is logged with its cause where it happens.
        const std::vector<uint32_t> errors = batch.Finish();
        for (size_t i = 0; i < saves.size(); ++i) {
            ChunkSave_t& save = saves[i];
            if (!save.order)
                continue;
            for (size_t at : {written[i].first, written[i].second})
                if (at != kNone && errors[at] != 0)
                    ok[i] = false;
            // A failed write leaves the file as it was, and the chunk its state in memory: an
            // older encoding still waiting must not go over it either.
            save.order->writing.AssertHeld();
            save.order->written = std::max(save.order->written, save.sequence);
        }
    }
    for (ChunkSave_t& save : saves) {
        if (!save.order)
            continue;
        {
            LOCK guard(terrain.chunkFileOrdersMutex);
            if (--save.order->pending == 0)
                terrain.chunkFileOrders.erase(save.path);
        }
        save.order = nullptr;
        for (const SharedPointer<ChunkVehicle>& vehicle : save.vehicles)
            vehicle->SaveToDatabase();
    }
    return ok;
}

bool Terrain::EncodeNpcSideFile(ChunkContainer_t& chunk, std::vector<uint8_t>& out)
    REQUIRES_SHARED(chunk.GetEntityMutex()) {
    const SideFileRecords_t& kept = chunk.sideRecords;
    std::vector<uint8_t> records;
    bool ok = true;
    std::array<uint32_t, 3> counts{};
    size_t unstored = 0; // objects of kinds whose records follow kept ones
    // By id, so that an unchanged chunk writes the same file.
    std::vector<const SharedPointer<ChunkNpc>*> npcs;
    for (const auto& [id, npc] : chunk.npcs)
        if (npc && !(npc->GetNpcId() & ChunkNpc::kTemporaryIdBit))
            npcs.push_back(&npc);
    std::sort(npcs.begin(), npcs.end(), [](auto* a, auto* b) { return (*a)->GetNpcId() < (*b)->GetNpcId(); });
    for (const SharedPointer<ChunkNpc>* entry : npcs) {
        const SharedPointer<ChunkNpc>& npc = *entry;
        LOCK guard(npc->GetMutex());
        if (!npc->IsInWorld())
            continue;
        if (kept.firstKind <= SideFileRecords_t::kKindNpc) {
            ++unstored;
            continue;
        }
        ok = npc->WriteSideFileRecord(records) && ok;
        ++counts[0];
    }
    for (const SharedPointer<ChunkDroppedItem>& item : chunk.droppedItems) {
        if (!item)
            continue;
        if (kept.firstKind <= SideFileRecords_t::kKindItem) {
            ++unstored;
            continue;
        }
        LOCK guard(item->GetMutex());
        ok = item->WriteSideFileRecord(records) && ok;
        ++counts[1];
    }
    for (const auto& [owner, weak] : chunk.vehicles) {
        SharedPointer<ChunkVehicle> vehicle = weak.Lock();
        if (!vehicle)
            continue;
        LOCK guard(vehicle->GetMutex());
        const uint64_t id = vehicle->GetVehicleId();
        if (id < ChunkVehicle::kFirstStoredId || id >= ChunkVehicle::kEndStoredId)
            continue;
        if (kept.firstKind <= SideFileRecords_t::kKindVehicle) {
            ++unstored;
            continue;
        }
        ok = vehicle->WriteSideFileRecord(records) && ok;
        ++counts[2];
    }
    if (unstored != 0)
        Log(LOGFILE_ERROR, LOG_WARNING,
            std::to_string(unstored) + " NPCs, item stacks or vehicles of the chunk " + TerrainRecords::GetChunkFileName(chunk.key) +
                " are not stored: records before them in its NPC file have no reader.");

    // Records kept from the file go back after the written ones, under their file's version.
    const uint32_t version = kept.firstKind == SideFileRecords_t::kNothingKept ? kSideFileVersion : kept.version;
    if (kept.firstKind <= SideFileRecords_t::kKindNpc)
        counts[0] = kept.npcCount;
    if (kept.firstKind <= SideFileRecords_t::kKindItem)
        counts[1] = kept.itemCount;
    if (kept.firstKind <= SideFileRecords_t::kKindVehicle)
        counts[2] = kept.vehicleCount;
    out.clear();
    Writer w{out};
    w.Put(version);
    w.Put(counts[0]);
    if (version >= 5)
        w.Put(counts[1]);
    if (version >= 8)
        w.Put(counts[2]);
    w.Bytes(records.data(), records.size());
    if (kept.firstKind != SideFileRecords_t::kNothingKept)
        w.Bytes(kept.bytes.data(), kept.bytes.size());
    return ok;
}

// --- reading ---

bool Terrain::ParseChunkFile(ChunkContainer_t& chunk, std::span<const uint8_t> bytes) {
    ChunkFileReader r{bytes};
    chunk.fileVersion = 0;
    uint32_t version = 0;
    if (r.Has(12) && std::memcmp(bytes.data(), kChunkMagic, sizeof(kChunkMagic)) == 0) {
        r.Skip(sizeof(kChunkMagic), "the magic");
        version = r.Get<uint32_t>();
        chunk.fileVersion = version;
    }
    if (version >= 2) {
        if (!r.Has(12))
            return false; // a header cut short
        chunk.lastWorldTick = r.Get<uint64_t>();
        chunk.lastWorldTickSet = true;
        if (!(r.Get<uint32_t>() & kBodyFlag))
            return true;
    }

    // Slice list: a file that ends before a slice's count simply has no further changes.
    for (int32_t i = 0; i < kSectionCount; ++i) {
        if (!r.Has(4))
            return r.Ok();
        BaseSlice_t& slice = chunk.baseSlices[size_t(i)];
        r.Records(r.Get<uint32_t>(), kChangeRecordSize, [&] {
            const BlockChange_t change = r.Change();
            slice.changes.push_back(change);
            for (auto& [index, copy] : chunk.phaseCopies)
                copy.sections[size_t(i)].allChanges.push_back(change);
        });
        if (!r.Has(4))
            continue;
        r.Records(r.Get<uint32_t>(), kIndexEntrySize, [&] {
            const LocalCell_t cell{r.Get<uint8_t>(), r.Get<uint8_t>(), r.Get<uint8_t>()};
            const ModelIndexEntry_t entry{r.Get<uint32_t>(), 0, 0};
            slice.modelIndex.emplace(cell, entry);
            for (auto& [index, copy] : chunk.phaseCopies) {
                copy.sections[size_t(i)].modelIndex.emplace(cell, entry);
                copy.sections[size_t(i)].modelIndexAll.emplace(cell, entry);
            }
        });
    }

    // Model list: records first, then the models of those whose item places one.
    struct ModelRecord {
        TerrainModelPosition_t position;
        uint64_t itemId = 0;
        uint64_t state = 0;
        std::vector<uint8_t> extra;
        std::vector<uint8_t> raw;
        std::optional<QuestInfo_t> quests;
    };
    std::vector<ModelRecord> records;
    if (r.Has(4)) {
        r.Records(r.Get<uint32_t>(), kModelRecordMinimum, [&] {
            ModelRecord& m = records.emplace_back();
            m.position = r.Position();
            m.itemId = r.Get<uint64_t>();
            m.state = r.Get<uint64_t>();
            const uint64_t extraLength = version >= 3 ? r.Get<uint64_t>() : 0;
            const uint64_t rawLength = version >= 4 ? r.Get<uint64_t>() : 0;
            const uint64_t groups = version >= 5 ? r.Get<uint64_t>() : 0;
            m.extra = r.ByteList(extraLength);
            m.raw = r.ByteList(rawLength);
            r.Records(groups, kQuestGroupMinimum, [&] {
                const uint64_t quest = r.Get<uint64_t>();
                const uint64_t itemCount = r.Get<uint64_t>();
                const uint16_t objective = r.Get<uint16_t>();
                const uint16_t value = r.Get<uint16_t>();
                const uint16_t textLength = r.Get<uint16_t>();
                const std::vector<uint8_t> text = r.ByteList(textLength);
                if (!m.quests)
                    m.quests.emplace();
                TerrainQuestSpawnInfo::NpcQuestInfo_t& info = (*m.quests)[quest][objective];
                info.key = objective;
                info.value = value;
                info.text.assign(text.begin(), text.end());
                r.Records(itemCount, kQuestItemSize, [&] {
                    const uint64_t key = r.Get<uint64_t>();
                    InventoryItem_t item;
                    item.id = r.Get<uint64_t>();
                    item.count = r.Get<uint16_t>();
                    item.flags = r.Get<uint16_t>();
                    info.items.emplace_back(key, std::move(item));
                });
            });
        });
    }
    for (ModelRecord& m : records) {
        const ModelItemHost& modelItems = Host<ModelItemHost>::Get();
        ModelItem_t found = modelItems.FindModelItem(m.itemId);
        if (!found.item || found.item->GetType() != Item::TypeModel)
            continue; // the item is gone from the game data, or places no model
        if (m.quests)
            for (auto& [quest, objectives] : *m.quests)
                for (auto& [objective, info] : objectives)
                    for (auto& [key, item] : info.items)
                        if (ModelItem_t questItem = modelItems.FindModelItem(item.id); questItem.item)
                            item.item = questItem.item;
        ModelDesc_t desc(found.model, found.item, m.state, ModelDesc_t::kSourceOwn, m.raw);
        desc.questInfo = std::move(m.quests);
        desc.ParseAdditionalData(m.extra, version);
        chunk.models.emplace(m.position, desc);
        for (auto& [index, copy] : chunk.phaseCopies) {
            copy.models.emplace(m.position, desc);
            copy.modelsSnapshot.emplace(m.position, desc);
        }
    }

    // Phase list: block k belongs to the phase copy with the k-th lowest index.
    for (auto& entry : chunk.phaseCopies) {
        PhaseChunkContainer_t& copy = entry.second;
        for (Section_t& section : copy.sections) {
            if (!r.Has(4))
                break;
            r.Records(r.Get<uint32_t>(), kChangeRecordSize, [&] {
                const BlockChange_t change = r.Change();
                section.allChanges.push_back(change);
                section.phaseOnlyChanges.push_back(change);
            });
        }
        if (version < 1 || !r.Has(4))
            continue;
        r.Records(r.Get<uint32_t>(), kModelStateRecordMinimum, [&] {
            const TerrainModelPosition_t position = r.Position();
            ModelStateOverride_t record;
            record.state = r.Get<uint64_t>();
            const uint64_t extraLength = version >= 3 ? r.Get<uint64_t>() : 0;
            const uint64_t rawLength = version >= 4 ? r.Get<uint64_t>() : 0;
            record.extraData = r.ByteList(extraLength);
            record.rawData = r.ByteList(rawLength);
            copy.modelStateOverrides.emplace(position, std::move(record));
        });
    }
    return r.Ok();
}

bool Terrain::LoadNpcSideFile(ChunkContainer_t& chunk, const std::string& chunkPath) {
    const std::string path = chunkPath + ".npcs";
    std::vector<uint8_t> bytes;
    if (!TerrainFiles::ReadWithBackup(path, bytes, 16384))
        return false;
    const SharedPointer<Terrain> terrain = self.Lock();
    LOCK block(chunk.GetBlockMutex());
    LOCK entity(chunk.GetEntityMutex());
    ChunkFileReader r{bytes};
    uint32_t version = kSideFileVersion;
    std::array<uint32_t, 3> counts{};
    if (!bytes.empty() && !r.Has(8))
        r.Fail("a header cut short");
    if (r.Has(8)) {
        version = r.Get<uint32_t>();
        counts[0] = r.Get<uint32_t>();
        if (version >= 5)
            counts[1] = r.Get<uint32_t>();
        if (version >= 8)
            counts[2] = r.Get<uint32_t>();
    }

    // Records carry no length of their own: from the first kind that no owner reads on, the
    // rest of the file can only be kept as it is. An older file's records are all kept, so
    // that they go back under their own version.
    using Kinds = SideFileRecords_t;
    ChunkNpcHost& npcs = Host<ChunkNpcHost>::Get();
    ChunkItemStackHost& itemStacks = Host<ChunkItemStackHost>::Get();
    ChunkVehicleHost& vehicles = Host<ChunkVehicleHost>::Get();
    const std::array<bool, 3> readable{npcs.HasNpcs(), itemStacks.ReadsSideFileRecords(), vehicles.ReadsSideFileRecords()};
    uint8_t firstKept = Kinds::kNothingKept;
    for (uint8_t kind = Kinds::kKindNpc; kind <= Kinds::kKindVehicle && firstKept == Kinds::kNothingKept; ++kind)
        if (counts[kind] != 0 && (!readable[kind] || !terrain))
            firstKept = kind;
    if (firstKept != Kinds::kNothingKept && version != kSideFileVersion)
        firstKept = Kinds::kKindNpc;

    for (uint8_t kind = Kinds::kKindNpc; kind < firstKept && kind <= Kinds::kKindVehicle && r.Ok(); ++kind)
        for (uint32_t i = 0; i < counts[kind]; ++i) {
            // Each record takes at least a byte: the loop ends with the bytes, whatever the count.
            Network::CBuffer_t rest = r.Rest();
            const uint64_t before = rest.remaining;
            if (before == 0) {
                r.Fail("a record runs past the end");
                break;
            }
            if (kind == Kinds::kKindNpc) {
                if (SharedPointer<ChunkNpc> npc = npcs.ReadNpc(terrain, chunk, rest, version, chunk.instanceId))
                    chunk.npcs[npc->GetNpcId()] = npc;
            } else if (kind == Kinds::kKindItem) {
                if (SharedPointer<ChunkDroppedItem> item =
                        itemStacks.ReadDroppedItem(terrain, chunk, rest, chunk.instanceId))
                    chunk.droppedItems.push_back(item);
            } else if (SharedPointer<ChunkVehicle> vehicle = vehicles.ReadVehicle(terrain, rest, chunk.instanceId)) {
                WeakPointer<ChunkVehicle> weak(vehicle);
                chunk.vehicles.emplace(weak.OwnerKey(), weak);
            }
            if (rest.remaining >= before) {
                r.Fail("a record reads as nothing"); // so the next record cannot be found
                break;
            }
            r.SkipTo(rest);
        }

    SideFileRecords_t kept;
    kept.version = version;
    if (firstKept != Kinds::kNothingKept && r.Ok()) {
        kept.firstKind = firstKept;
        kept.npcCount = firstKept <= Kinds::kKindNpc ? counts[0] : 0;
        kept.itemCount = firstKept <= Kinds::kKindItem ? counts[1] : 0;
        kept.vehicleCount = counts[2];
        const Network::CBuffer_t rest = r.Rest();
        kept.bytes.assign(rest.cursor, rest.cursor + rest.remaining);
        // Every record takes at least one byte: more records than bytes is a damaged file. Its
        // records are kept as they are; their owners' readers bound what they take.
        if (uint64_t(kept.npcCount) + kept.itemCount + kept.vehicleCount > kept.bytes.size())
            r.Fail("more records than bytes");
    }
    if (!r.Ok())
        TerrainFiles::ReportDamaged("The NPC file", path, "what could be read of it is used");
    chunk.sideRecords = std::move(kept);
    chunk.npcDataPresent = 1;
    return true;
}
