// The player as the terrain world sees it: the terrain lookups of a chunk request, the model
// interactions, and the player host of the terrain.
#include "world/players/PlayerTerrainHost.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/BoundedReader.h"
#include "core/Host.h"
#include "quests/PlayerQuestState.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/TerrainPackets.h"
#include "net/packets/UniversePackets.h"
#include "terrain/TerrainPresence.h"
#include "world/players/Markers.h"
#include "terrain/BigChunk.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainModel.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerJobs.h"
#include "world/players/PlayerHosts.h"
#include "world/players/QuestModelInteractionHost.h"

// Connects a player to the terrain world in both directions: it answers the terrain's questions
// about a player from the position record, quest state and terrain state, and turns the terrain's
// answers into network packets. Chunk loading runs in steps: chunk requests are noted per player,
// a report picks the keys to measure, and a low-priority job sums their progress and sends it.
// Host methods that read or change guarded player state mostly assert the player's lock, which the
// caller must hold. Those that take a weak pointer first turn it into a strong one and drop the
// work when the player is gone.
bool Player_t::HasInteractedWithModel(const SpaceLocationKey& location, const VECTOR3<int64_t>& anchor) const {
    return terrainState.modelInteractions.count(ModelInteraction_t{anchor, location}) != 0;
}

// Swaps one phase for another in the player's set at once, and lets the terrain follow in a job of
// the player.
void Player_t::ChangePhase(const SharedPointer<Player_t>& player, uint64_t removed, uint64_t added, uint32_t delayMs) {
    std::set<uint64_t>& phases = player->questState->phases;
    // A phase the player does not hold cannot be traded, so nothing is added either. With phases
    // {1, 5}, removing 1 and adding 7 gives {5, 7}; removing 2 and adding 7 leaves {1, 5}. If the
    // added phase is already held, the set simply ends up one smaller.
    if (removed == added || !phases.count(removed))
        return;
    phases.erase(removed);
    phases.insert(added);
    // The ids and the delay are captured by value because the job can run after this call has
    // returned.
    player->AddPlayerJob(SharedPointer<QueueJob>(new PlayerJobLambda(
        player, [removed, added, delayMs](const SharedPointer<Player_t>& self) {
            TerrainPresence::ChangePlayerPhase(self, removed, added, delayMs);
        })));
}

// Keeps the set of chunks the client still waits for. Nothing is recorded until ReportChunkLoading
// has switched the player to requested chunks, which happens at the first report that finds no
// loading in progress.
void Player_t::NoteChunkRequest(const VECTOR2<int64_t>& key, bool release, size_t maxKept) {
    if (!terrainState.useRequestedChunks)
        return;
    // A release is honoured even when the set is full; only new keys are turned away at maxKept,
    // so the set cannot grow past that bound through this method.
    if (release)
        terrainState.requestedChunks.erase(key);
    else if (terrainState.requestedChunks.size() < maxKept)
        terrainState.requestedChunks.insert(key);
}

// Returns the keys of the 3 by 3 block of chunks around a position, the player's own chunk in the
// middle. They stand in for requested chunks until the player has finished loading once.
std::vector<VECTOR2<int64_t>> Player_t::GetChunksAround(const Terrain& terrain, const VECTOR3<double>& position) {
    constexpr int64_t kChunkCells = 128;
    // Cells are half a unit wide, hence the factor 2, and the position's z becomes the cell's y.
    // Floor rather than a plain cast keeps negative places in the right cell: x = -0.3 gives -0.6
    // and so cell -1, where truncation would give 0.
    const VECTOR2<int64_t> cell = terrain.WrapCell2D(int64_t(std::floor(2 * position.x)), int64_t(std::floor(2 * position.z)));
    std::vector<VECTOR2<int64_t>> keys;
    keys.reserve(9);
    // One step of 128 cells is 64 units. From cell x = 140 the three columns are looked up at
    // cells 12, 140 and 268.
    for (int64_t dx = -kChunkCells; dx <= kChunkCells; dx += kChunkCells)
        for (int64_t dz = -kChunkCells; dz <= kChunkCells; dz += kChunkCells)
            keys.push_back(terrain.GetChunkKeyOfCell(cell.x + dx, cell.y + dz));
    return keys;
}

// Decides whether the player needs a progress message and for which chunks. In the first loading
// phase it measures the chunks around the player, later only those the client asked for.
void Player_t::ReportChunkLoading(const SharedPointer<Player_t>& player) {
    PlayerTerrainState_t& state = player->terrainState;
    // Once requested chunks are in use, an empty set means nothing is awaited. Before that the set
    // is empty by design, so the flag has to be tested too.
    if (state.requestedChunks.empty() && state.useRequestedChunks)
        return;
    // Loading is over: leftover requests are forgotten, and from here on NoteChunkRequest starts
    // to record.
    if (player->movement.loadingCount == 0) {
        state.requestedChunks.clear();
        state.useRequestedChunks = true;
        return;
    }
    // A strong copy, so that the terrain outlives the queued job even if the player moves to
    // another one meanwhile.
    SharedPointer<Terrain> terrain = player->positionRecord->terrain;
    if (!terrain)
        return;
    // The keys are copied out now, since the requested set may change before the job runs.
    std::vector<VECTOR2<int64_t>> keys =
        state.useRequestedChunks ? std::vector<VECTOR2<int64_t>>(state.requestedChunks.begin(), state.requestedChunks.end())
                                 : GetChunksAround(*terrain, player->GetPosition());
    JobManager::AddNewJob(EQueuePriority::Low,
                          SharedPointer<QueueJob>(new QueueJobLambda([terrain, player, keys = std::move(keys)] {
                              SendChunkLoadingProgress(terrain, player, keys);
                          })));
}

// Sends the sum of the progress of the given chunks, not their average. Chunks of one big chunk
// share its progress: six keys in a big chunk at 0.5 and three in one at 1.0 give 6.0.
void Player_t::SendChunkLoadingProgress(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player,
                                        std::span<const VECTOR2<int64_t>> keys) {
    if (!terrain || !player)
        return;
    // Remembers each big chunk's progress for this call, so its record is looked up under the
    // mutex once and all keys inside it count with the same value.
    std::map<VECTOR2<int64_t>, float> measured; // by big-chunk key
    float sum = 0.0f;
    for (const VECTOR2<int64_t>& key : keys) {
        const VECTOR2<int64_t> bigChunk = terrain->GetBigChunkKey(key);
        auto known = measured.find(bigChunk);
        if (known == measured.end()) {
            float progress = 0.0f;
            {
                // The mutex covers only the lookup of one big chunk and is released before the
                // next, so a long key list does not hold it throughout.
                LOCK guard(terrain->bigChunksMutex);
                auto record = terrain->bigChunks.find(bigChunk);
                // A big chunk without a record counts as 0, as one whose generation has made no
                // progress.
                if (record != terrain->bigChunks.end() && record->second)
                    progress = record->second->generationProgress.load();
            }
            known = measured.emplace(bigChunk, progress).first;
        }
        sum += known->second;
    }
    SharedPointer<NetworkPacketChunkLoadingProgress> packet(
        new NetworkPacketChunkLoadingProgress(GetPlayerAddressedIds(player.get()), player,
                                              NetworkPacketChunkLoadingProgress::kType));
    packet->progress = sum;
    NetworkPacket::Send(packet, player, kChunkLoadingProgressQueue);
}

SharedMutex& PlayerTerrainHost::GetMutex(const Player_t& player) const { return player.GetMutex(); }

uint64_t PlayerTerrainHost::GetPlayerId(const Player_t& player) const { return player.characterId; }

bool PlayerTerrainHost::IsInWorldOrEntering(const Player_t& player) const {
    return player.IsInWorld() || player.loginState.load() == ELoginState::OutOfWorldTicking;
}

// The raw pointer carries no ownership: it is good only while the player's record, or another
// holder, keeps the terrain.
const Terrain* PlayerTerrainHost::GetCurrentTerrain(const Player_t& player) const {
    return player.positionRecord->terrain.get();
}

uint64_t PlayerTerrainHost::GetInstanceId(const Player_t& player) const { return player.GetTerrainInstanceID(); }

void PlayerTerrainHost::GetPlace(const Player_t& player, SharedPointer<Terrain>& terrain, Terrain::ChunkKey_t& chunk,
                                 uint64_t& instanceId) const {
    // Unlike GetCurrentTerrain, this hands out a strong pointer, so the caller keeps the terrain
    // alive even after the player leaves it.
    terrain = player.positionRecord->terrain;
    chunk = {player.positionRecord->currentChunkKey[0], player.positionRecord->currentChunkKey[1]};
    instanceId = player.GetTerrainInstanceID();
}

Terrain::PhaseSet_t PlayerTerrainHost::GetPhases(const Player_t& player) const {
    player.GetMutex().AssertHeld();
    return player.GetPhases();
}

// Only the player's set changes here; in contrast to ChangePhase, no terrain job is queued. A
// phase already held has no effect.
void PlayerTerrainHost::AddPhase(Player_t& player, int64_t phase) {
    player.GetMutex().AssertHeld();
    player.questState->phases.insert(uint64_t(phase));
}

VECTOR3<double> PlayerTerrainHost::GetScaledExtents(const SharedPointer<Player_t>& player, TIME time) const {
    player->GetMutex().AssertHeld();
    return CharacterBase::GetScaledExtents(player, time);
}

VECTOR3<double> PlayerTerrainHost::GetPosition(const Player_t& player) const {
    player.GetMutex().AssertHeld();
    return player.GetPosition();
}

// A second showing of the same effect id overwrites the first, so the stored time is that of the
// latest showing.
void PlayerTerrainHost::RecordShownEffect(Player_t& player, uint64_t effectId, uint64_t handlerData, TIME now) {
    player.GetMutex().AssertHeld();
    player.terrainState.shownTerrainEffects[effectId] = ShownTerrainEffect_t{handlerData, now, false};
}

// An effect id already tracked keeps its first entry, because emplace does not replace; an empty
// pointer is ignored.
void PlayerTerrainHost::TrackTerrainEffect(Player_t& player, const SharedPointer<TerrainEffect>& effect) {
    player.GetMutex().AssertHeld();
    if (effect)
        player.terrainState.trackedTerrainEffects.emplace(effect->id, effect);
}

bool PlayerTerrainHost::HasInteractedWithModel(const Player_t& player, const SpaceLocationKey& location,
                                               const Terrain::Cell_t& cell) const {
    player.GetMutex().AssertHeld();
    return player.HasInteractedWithModel(location, cell);
}

// The quest is searched by its id together with the player's current quest source, so one accepted
// from a different source does not count and the answer is empty.
std::optional<ViewerQuest_t> PlayerTerrainHost::GetAcceptedQuest(const Player_t& player, uint64_t questId) const {
    player.GetMutex().AssertHeld();
    const PlayerQuestState_t& quests = *player.questState;
    const AcceptedQuest_t* held = quests.FindAcceptedQuest({questId, quests.GetQuestSourceId()});
    if (!held)
        return {};
    // What a model shows by a held quest is decided once the quest is done: the state byte is
    // the marker (1, completed) and the decision branch it was completed with the objective index
    // the branch graph is searched for.
    return ViewerQuest_t{held->GetDecisionBranch(), held->GetState()};
}

// The markers of a location are keyed by the location alone: every terrain there shares them.
void PlayerTerrainHost::EnterTerrain(Player_t& player, const SpaceLocationKey& location, uint64_t) {
    MarkerManager::EnterLocation(player, location);
}

// Handles a quest model coming into the player's view: first it sends the progress of quests the
// model shows that the player has not accepted, then it passes the model on as an interaction.
void PlayerTerrainHost::SeesQuestModel(const Player_t& viewer, const SpaceLocationKey& location,
                                       const TerrainModelPosition_t& position,
                                       const TerrainRecords::ModelDesc_t& model) {
    viewer.GetMutex().AssertHeld();
    if (!model.questInfo || model.questInfo->empty())
        return;
    Player_t& player = const_cast<Player_t&>(viewer); // the chunk answer holds the viewer's lock
    player.GetMutex().AssertHeld();
    const SharedPointer<Player_t> handle = HandleOf(player);
    QuestRefreshHost& quests = Host<QuestRefreshHost>::Get();
    const uint64_t source = player.questState->GetQuestSourceId();
    for (const auto& [questId, objectives] : *model.questInfo) {
        // Bit 0 of an objective's value marks it as shown, and one such objective is enough:
        // values 2 and 4 show nothing, 2 and 3 do.
        const bool shown = std::any_of(objectives.begin(), objectives.end(),
                                       [](const auto& entry) { return (entry.second.value & 1) != 0; });
        if (!shown || player.questState->FindAcceptedQuest({questId, source}))
            continue;
        // A quest id with no generated quest is passed over without stopping the loop.
        if (const GeneratedQuest* quest = quests.FindGeneratedQuest(questId))
            quests.SendQuestProgress(handle, *quest, source, false);
    }
    TerrainRecords::ModelInfo_t info;
    info.position = position;
    info.desc = model;
    Host<QuestModelInteractionHost>::Get().QuestModelInteraction(player, location, info, TIME::Now(), true);
}

std::optional<QuestObjectiveGraph_t> PlayerTerrainHost::GetQuestGraph(uint64_t questId) const {
    return Host<QuestObjectiveGraphHost>::Get().GetQuestGraph(questId);
}

// Appends the players still alive to what `out` already holds. Expired ones are skipped, so
// positions in `out` do not match positions in `players`.
void PlayerTerrainHost::LockPlayers(std::span<const WeakPointer<Player_t>> players,
                                    std::vector<SharedPointer<Player_t>>& out) const {
    out.reserve(out.size() + players.size());
    for (const WeakPointer<Player_t>& weak : players)
        if (SharedPointer<Player_t> player = weak.Lock())
            out.push_back(std::move(player));
}

// Builds the network packet for a terrain answer, taking over its payload. The result is empty for
// a type without a case here and for the payloads the checks below reject.
SharedPointer<NetworkPacket> PlayerTerrainHost::MakePacket(TerrainPacket_t&& packet) {
    switch (packet.type) {
    case ETerrainPacket::EditedBlocks: {
        SharedPointer<NetworkPacketEditedBlocks> made(
            new NetworkPacketEditedBlocks(PacketIds_t{}, {}, NetworkPacketEditedBlocks::kType));
        made->payload = std::move(packet.payload);
        return made;
    }
    case ETerrainPacket::ChunkAnswerEnd: {
        SharedPointer<NetworkPacketGetChunk> made(new NetworkPacketGetChunk(PacketIds_t{}, {}, NetworkPacketGetChunk::kType));
        // The fields must be read in exactly the order the terrain wrote them, since the payload
        // carries no names.
        Network::BoundedReader in(packet.payload);
        in(made->chunkX)(made->chunkZ)(made->sector.x)(made->sector.y)(made->sector.z)(made->objectIndex);
        return made;
    }
    case ETerrainPacket::ChunkLoadingProgress: {
        SharedPointer<NetworkPacketChunkLoadingProgress> made(
            new NetworkPacketChunkLoadingProgress(PacketIds_t{}, {}, NetworkPacketChunkLoadingProgress::kType));
        Network::BoundedReader in(packet.payload);
        in(made->progress);
        return made;
    }
    case ETerrainPacket::UpdateBlock:
    case ETerrainPacket::UpdateBlockTemporary: {
        constexpr uint64_t kHeader = 32, kElement = 28;
        // The size must match the element count exactly: 3 elements need 32 + 3 * 28 = 116 bytes.
        // The count is widened to 64 bits first so that the product cannot wrap and pass the check
        // by accident.
        if (packet.payload.size() != kHeader + kElement * uint64_t(packet.elementCount))
            return {};
        // Both block updates share one packet class; the type passed on keeps them apart.
        SharedPointer<NetworkPacketUpdateBlockSend> made(
            new NetworkPacketUpdateBlockSend(PacketIds_t{}, {}, int32_t(packet.type), packet.elementCount));
        Network::BoundedReader in(packet.payload);
        in(made->origin.x)(made->origin.y)(made->origin.z)(made->terrainId);
        for (uint32_t i = 0; i < packet.elementCount && in.Ok(); ++i) {
            // Each element is read into the packet's own fields, and AddElement then adds it to
            // the packet before the next read overwrites them.
            in(made->blockPosition.x)(made->blockPosition.y)(made->blockPosition.z)(made->blockValue);
            made->AddElement();
        }
        return made;
    }
    case ETerrainPacket::UpdateModel: {
        SharedPointer<NetworkPacketUpdateModelSend> made(
            new NetworkPacketUpdateModelSend(PacketIds_t{}, {}, NetworkPacketUpdateModelSend::kType));
        made->payload = std::move(packet.payload);
        return made;
    }
    case ETerrainPacket::CharacterInteractModel: {
        SharedPointer<NetworkPacketCharacterInteractModel> made(
            new NetworkPacketCharacterInteractModel(PacketIds_t{}, {}, NetworkPacketCharacterInteractModel::kType));
        Network::BoundedReader in(packet.payload);
        in(made->codes[0])(made->codes[1])(made->characterId)(made->model.x)(made->model.index)(made->model.y)(made->model.z);
        // A payload too short for all fields yields an empty pointer instead of a half-filled
        // packet.
        return in.Ok() ? made : SharedPointer<NetworkPacketCharacterInteractModel>{};
    }
    }
    return {};
}

void PlayerTerrainHost::Send(const WeakPointer<Player_t>& player, TerrainPacket_t&& packet, int queue) {
    SharedPointer<Player_t> recipient = player.Lock();
    // Tested before MakePacket, so no payload is decoded for a player who is gone.
    if (!recipient)
        return;
    NetworkPacket::Send(MakePacket(std::move(packet)), recipient, queue);
}

void PlayerTerrainHost::SendPacket(const WeakPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet,
                                   int queue) {
    if (SharedPointer<Player_t> recipient = player.Lock())
        NetworkPacket::Send(packet, recipient, queue);
}

// The strong pointer lives until `work` returns, so the player cannot be destroyed during it. No
// lock of the player is taken here.
void PlayerTerrainHost::WithLivePlayer(const WeakPointer<Player_t>& player,
                                       FunctionRef<void(const SharedPointer<Player_t>&)> work) {
    if (SharedPointer<Player_t> live = player.Lock())
        work(live);
}

// A packet's element count is 16 bits wide: a longer list goes out in several packets rather
// than with a count that wrapped.
std::vector<SharedPointer<NetworkPacketCharacterPositionEx>>
PlayerTerrainHost::MakePositionPackets(const SharedPointer<Player_t>& recipient, const SpaceLocationKey& location,
                                       uint64_t instanceId, std::span<const CharacterPositionElement_t> elements) {
    constexpr size_t kMaxElements = UINT16_MAX;
    std::vector<SharedPointer<NetworkPacketCharacterPositionEx>> packets;
    size_t at = 0;
    // The body runs at least once, so an empty list still gives one packet with no elements. A
    // list of 70000 becomes packets of 65535 and 4465.
    do {
        const size_t count = std::min(kMaxElements, elements.size() - at);
        SharedPointer<NetworkPacketCharacterPositionEx> packet(new NetworkPacketCharacterPositionEx(
            recipient, location.x, location.y, instanceId, uint16_t(count)));
        for (const CharacterPositionElement_t& element : elements.subspan(at, count)) {
            NetworkPacketCharacterPositionEx::Element_t& e = packet->element;
            // The packet reuses one element as scratch space; clearing it keeps values of the
            // previous character out of the next.
            e = {};
            e.characterId = element.id;
            e.position = element.position;
            // The names differ on the two sides: the element's movement is sent as rotation, and
            // its orientation as movementDelta.
            e.rotation = element.movement;
            e.movementFlags = element.flags;
            e.movementDelta = element.orientation;
            packet->AddElement();
        }
        packets.push_back(std::move(packet));
        at += count;
    } while (at < elements.size());
    return packets;
}

void PlayerTerrainHost::SendPositions(const WeakPointer<Player_t>& player, const SpaceLocationKey& location,
                                      uint64_t instanceId, std::span<const CharacterPositionElement_t> elements,
                                      int queue) {
    SharedPointer<Player_t> recipient = player.Lock();
    if (!recipient)
        return;
    for (const auto& packet : MakePositionPackets(recipient, location, instanceId, elements))
        NetworkPacket::Send(packet, recipient, queue);
}

void PlayerTerrainHost::SendCharacterEvent(const WeakPointer<Player_t>& player, uint8_t code,
                                           std::span<const uint64_t> ids, int queue) {
    SharedPointer<Player_t> recipient = player.Lock();
    if (!recipient)
        return;
    constexpr size_t kMaxElements = UINT16_MAX;
    // Splits the ids like MakePositionPackets does, but with no ids nothing is sent at all. 131071
    // ids go out as 65535, 65535 and 1, each packet with the same event code.
    for (size_t at = 0; at < ids.size(); at += kMaxElements) {
        const size_t count = std::min(kMaxElements, ids.size() - at);
        SharedPointer<NetworkPacketCharacterEvent> packet(
            new NetworkPacketCharacterEvent(PacketIds_t{}, recipient, NetworkPacketCharacterEvent::kType, uint32_t(count)));
        packet->eventCode = code;
        for (uint64_t id : ids.subspan(at, count)) {
            packet->value = id;
            packet->AddElement();
        }
        NetworkPacket::Send(packet, recipient, queue);
    }
}
