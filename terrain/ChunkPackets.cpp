// The payloads of the chunk answer (the edited blocks of a chunk and the closing echo) and the
// per-viewer model state word that every model record carries.
#include <algorithm>
#include <deque>
#include <set>
#include <tuple>

#include "core/ByteWriter.h"
#include "core/Host.h"
#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainSection.h"

namespace {

// Turns one phase copy of a chunk into an edited-blocks packet for one viewer, and builds the
// short closing packet that repeats the chunk's key and owner location. The main builder runs in
// two passes: the first gathers and sizes what is to be sent, the second writes it, each list
// behind its count. Model words are derived on the way from the stored state and from what the
// player host knows of the viewer. The current-objective marker splits the quests: those with it
// set can raise the quest bit, the others send their text entries.
constexpr uint64_t kWordLoot = 1ull << 32;
constexpr uint64_t kWordOriginKind2 = 1ull << 20;
constexpr uint64_t kWordChangeFlag = 1ull << 35;
constexpr uint64_t kWordQuestHit = 1ull << 19;
constexpr uint64_t kWordInteracted = 1ull << 2;
// Bits 2, 5, 7 and 8 start the walk from one of the graph's lists, bits 9 and 10 from the
// objective itself. An entry with none of these bits gives no hit.
constexpr uint16_t kFlagsObjectiveLists = 0x1a4;
constexpr uint16_t kFlagsObjectiveItself = 0x200 | 0x400;

// The index goes between x and y. This order is part of the packet layout, for models and state
// overrides alike.
void WriteModelPositionForChunk(Network::ByteWriter& out, const TerrainModelPosition_t& p) {
    out.Put(p.x).Put(p.index).Put(p.y).Put(p.z);
}

/// The quest's objective graph walked from the entry's start set: a hit when the viewer's current
/// objective is among the indices without successors. Each index is visited once, so a cyclic
/// successor map ends.
bool QuestEntryHits(const QuestObjectiveGraph_t& graph, uint16_t objective, uint16_t flags, uint16_t current) {
    std::deque<uint16_t> open;
    // The list wins when both kinds of flag are set. An objective beyond the lists falls through
    // to the second test instead of ending the walk.
    if ((flags & kFlagsObjectiveLists) && objective < graph.objectiveLists.size())
        open.assign(graph.objectiveLists[objective].begin(), graph.objectiveLists[objective].end());
    else if (flags & kFlagsObjectiveItself)
        open.push_back(objective);
    else
        return false;
    std::set<uint16_t> visited;
    while (!open.empty()) {
        const uint16_t index = open.front();
        open.pop_front();
        if (!visited.insert(index).second)
            continue;
        auto next = graph.successors.find(index);
        // Only an index without successors is compared with the viewer's objective. With 1 leading
        // to 2 and 3, and 3 leading to 4, a walk from 1 hits for a current objective of 2 or 4,
        // but not for 3.
        if (next == graph.successors.end() || next->second.empty()) {
            if (index == current)
                return true;
            continue;
        }
        open.insert(open.end(), next->second.begin(), next->second.end());
    }
    return false;
}

/// Whether the viewer holds the quest with its current-objective marker set: its text entries
/// are not sent then.
bool ViewerStandsInQuest(const TerrainPlayerHost& host, const Player_t& viewer, uint64_t questId) {
    const std::optional<ViewerQuest_t> held = host.GetAcceptedQuest(viewer, questId);
    return held && held->currentObjectiveMarker == 1;
}

/// The quest text entries of a model that go to the viewer, as (quest id, objective, info).
using SentQuestEntry_t = std::tuple<uint64_t, uint16_t, const TerrainQuestSpawnInfo::NpcQuestInfo_t*>;
// The entries point into `quests`, which has to outlive them unchanged.
std::vector<SentQuestEntry_t> QuestEntriesForViewer(const TerrainPlayerHost& host, const Player_t& viewer,
                                                    const Terrain::QuestInfo_t& quests) {
    std::vector<SentQuestEntry_t> entries;
    for (const auto& [questId, objectives] : quests) {
        if (ViewerStandsInQuest(host, viewer, questId))
            continue;
        for (const auto& [objective, info] : objectives)
            entries.emplace_back(questId, objective, &info);
    }
    return entries;
}

} // namespace

void Terrain::WriteOwnerLocation(Network::ByteWriter& out) const {
    out.Put(ownerLocation.x.x).Put(ownerLocation.x.y).Put(ownerLocation.x.z).Put(ownerLocation.y);
}

uint64_t Terrain::GetModelStateForPlayer(const ModelDesc_t& model, const TerrainModelPosition_t& position,
                                         const Player_t& viewer, bool changeFlag) const {
    const TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    // The stored bits are the starting point. Loot, origin, quest and interaction bits are only
    // added, so one already stored stays set even when its test fails here.
    uint64_t word = model.state;
    const uint64_t viewerId = host.GetPlayerId(viewer);
    for (const SharedPointer<AdditionalModelData_t>& data : model.additionalModelData)
        if (data && data->type == AdditionalModelData_t::kTypeLoot && data->MayBeLootedBy(viewerId)) {
            word |= kWordLoot;
            break;
        }
    if (model.placementSource == ModelDesc_t::kSourceBigChunk)
        word |= kWordOriginKind2;
    // This bit is decided by the argument alone: a stored one is cleared when `changeFlag` is
    // false.
    word = changeFlag ? word | kWordChangeFlag : word & ~kWordChangeFlag;
    if (model.questInfo)
        for (const auto& [questId, objectives] : *model.questInfo) {
            // Ends the loop after the first hit, since the inner break leaves only the objectives
            // of one quest. It also skips the whole search when the stored state already carries
            // the bit.
            if (word & kWordQuestHit)
                break;
            const std::optional<ViewerQuest_t> held = host.GetAcceptedQuest(viewer, questId);
            if (!held || held->currentObjectiveMarker != 1)
                continue;
            const std::optional<QuestObjectiveGraph_t> graph = host.GetQuestGraph(questId);
            if (!graph)
                continue;
            for (const auto& [objective, info] : objectives)
                if (QuestEntryHits(*graph, objective, info.value, held->currentObjective)) {
                    word |= kWordQuestHit;
                    break;
                }
        }
    // The test reads the stored state, not the word built above. For an unmodified model the host
    // is not asked.
    if ((model.state & ModelDesc_t::kStateModified) &&
        host.HasInteractedWithModel(viewer, ownerLocation, {position.x, position.y, position.z}))
        word |= kWordInteracted;
    return word;
}

TerrainPacket_t Terrain::BuildEditedBlocks(const ChunkKey_t& key, const PhaseChunkContainer_t& copy,
                                           const Player_t& viewer) const {
    const TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    // The cell entries of each section in cell order, so that equal chunks give equal bytes.
    std::array<std::vector<std::pair<LocalCell_t, uint32_t>>, kSectionCount> cells;
    // This sum only feeds the reserve below and does not limit what is written. A section with 3
    // changes and 2 model cells adds 3 * 10 + 2 * 7 = 44.
    uint64_t size = 48 + 264;
    for (int32_t i = 0; i < kSectionCount; ++i) {
        const Section_t& section = copy.sections[size_t(i)];
        size += 10 * uint64_t(section.allChanges.size());
        for (const auto& [cell, entry] : section.modelIndexAll)
            cells[size_t(i)].emplace_back(cell, entry.anchor);
        std::sort(cells[size_t(i)].begin(), cells[size_t(i)].end());
        size += 7 * uint64_t(cells[size_t(i)].size());
    }
    // Holds pointers into `copy`, as do its quest entries, so the copy must not change until the
    // packet is written. The models are gathered first because their number precedes them in the
    // payload.
    struct SentModel_t {
        const TerrainModelPosition_t* position;
        const ModelDesc_t* model;
        std::vector<SentQuestEntry_t> quests;
    };
    std::vector<SentModel_t> models;
    for (const auto& [position, model] : copy.modelsSnapshot) {
        // Filtering here keeps the written count equal to the number of records, as the second
        // pass runs over the gathered list.
        if (!model.IsModified())
            continue;
        SentModel_t sent{&position, &model, {}};
        if (model.questInfo)
            sent.quests = QuestEntriesForViewer(host, viewer, *model.questInfo);
        size += 48;
        if (!model.rawData.empty())
            size += 8 + model.rawData.size();
        for (const SentQuestEntry_t& entry : sent.quests)
            size += 13 + std::get<2>(entry)->text.size();
        models.push_back(std::move(sent));
    }
    for (const auto& [position, stored] : copy.modelStateOverrides)
        size += 32 + (stored.rawData.empty() ? 0 : 8 + stored.rawData.size());

    TerrainPacket_t packet{ETerrainPacket::EditedBlocks, {}, 0};
    packet.payload.reserve(size);
    Network::ByteWriter out(packet.payload);
    out.Put(key.x).Put(key.y);
    WriteOwnerLocation(out);
    for (int32_t i = 0; i < kSectionCount; ++i) {
        const Section_t& section = copy.sections[size_t(i)];
        out.Put(uint32_t(section.allChanges.size()));
        for (const BlockChange_t& change : section.allChanges)
            out.Put(change.value)
                .Put(change.x)
                .Put(change.y)
                .Put(change.z)
                .Put(change.sizeX)
                .Put(change.sizeY)
                .Put(change.sizeZ);
        out.Put(uint32_t(cells[size_t(i)].size()));
        for (const auto& [cell, anchor] : cells[size_t(i)])
            out.Put(cell.x).Put(cell.y).Put(cell.z).Put(anchor);
    }
    out.Put(uint32_t(models.size()));
    for (const SentModel_t& sent : models) {
        // Tests the model's own quest info, not the filtered entries, so the host is told of the
        // model even when none of its texts go to this viewer.
        if (sent.model->questInfo && !sent.model->questInfo->empty())
            Host<TerrainPlayerHost>::Get().SeesQuestModel(viewer, ownerLocation, *sent.position, *sent.model);
        WriteModelPositionForChunk(out, *sent.position);
        out.Put(uint64_t(sent.model->item ? sent.model->item->id : 0));
        // With false passed here, the change bit is clear in each of these model words.
        out.Put(GetModelStateForPlayer(*sent.model, *sent.position, viewer, false));
        // An empty rawData writes nothing, not even a zero length, so the quest count then follows
        // the state word directly.
        if (!sent.model->rawData.empty())
            out.ByteVector(sent.model->rawData);
        // This count takes 64 bits, while those of sections, models and overrides take 32.
        out.Put(uint64_t(sent.quests.size()));
        for (const auto& [questId, objective, info] : sent.quests)
            out.Put(questId).Put(objective).Put(info->value).Text(info->text);
    }
    out.Put(uint32_t(copy.modelStateOverrides.size()));
    for (const auto& [position, stored] : copy.modelStateOverrides) {
        WriteModelPositionForChunk(out, position);
        // An override sends its stored word with at most the interaction bit added. Loot, origin
        // and quest bits are not derived, the change bit is not cleared, and no item id or quest
        // entries follow.
        uint64_t word = stored.state;
        if ((stored.state & ModelDesc_t::kStateModified) &&
            host.HasInteractedWithModel(viewer, ownerLocation, {position.x, position.y, position.z}))
            word |= kWordInteracted;
        out.Put(word);
        if (!stored.rawData.empty())
            out.ByteVector(stored.rawData);
    }
    return packet;
}

// Opens with the same fields in the same order as the edited blocks, the key and then the owner
// location, and carries nothing else.
TerrainPacket_t Terrain::BuildChunkAnswerEnd(const ChunkKey_t& key) const {
    TerrainPacket_t packet{ETerrainPacket::ChunkAnswerEnd, {}, 0};
    packet.payload.reserve(48);
    Network::ByteWriter out(packet.payload);
    out.Put(key.x).Put(key.y);
    WriteOwnerLocation(out);
    return packet;
}
