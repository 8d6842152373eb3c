// The interaction spots of placed models: which character uses which spot of a model, and the
// announcement of a spot's state to the viewers of the model's chunk.
#include "core/ByteWriter.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "items/ItemHandle.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainPresence.h"

// The definitions below name the terrain's records as its members do.
namespace TerrainPresence {
using TerrainRecords::ModelInteractor_t;
} // namespace TerrainPresence

namespace {

// Keeps a list of spots for a model, found by position and instance, and records who holds which.
// ClaimInteractionSpot takes a spot through StartInteractingWithModel and tells nobody;
// BeginModelInteraction announces it afterwards. StopInteractingWithModel frees the spot and, when
// asked, queues a job for the announcement. Both announcements go through SendModelInteraction,
// which looks at the spot again instead of relying on what was true when it was requested. The
// lists are guarded by interactionMutex.
constexpr uint8_t kInteractionNpcFlag = 1;
constexpr uint8_t kInteractionOccupiesFlag = 2;

bool HeldBy(const Terrain::InteractionSpot_t& spot, const Terrain::ModelInteractor_t& character) {
    return spot.occupant.key == character.key && spot.Occupied();
}

} // namespace

// Answers the index of the first free spot, or -1 when it gives none. With spot 0 taken and 1 and
// 2 free it answers 1.
int64_t Terrain::StartInteractingWithModel(const TerrainModelPosition_t& position, const ModelInteractor_t& character,
                                           uint64_t spotCount, const SharedPointer<const Item>& item,
                                           uint64_t instanceId) {
    // A count beyond what a spot index can name on the wire is not a count any model offers.
    if (spotCount > 256 || !character.key)
        return -1;
    // Declared before the guard and so destroyed after it: the items of dropped spots are let go
    // without holding interactionMutex.
    std::vector<InteractionSpot_t> dropped; // released after the lock
    LOCK guard(interactionMutex);
    std::vector<InteractionSpot_t>& spots = interactionSpots[GetPositionMapKey(position, instanceId)];
    // If a list of 4 spots is now to have 2, spots 2 and 3 are moved out along with their
    // occupants. The resize below also extends a short list with empty spots.
    if (spots.size() > spotCount)
        dropped.assign(std::make_move_iterator(spots.begin() + int64_t(spotCount)), std::make_move_iterator(spots.end()));
    spots.resize(spotCount);
    if (spotCount == 0)
        return -1;
    // A character holds one spot of a model at most. The whole list is checked first, since a free
    // spot may stand before the one it holds.
    for (const InteractionSpot_t& spot : spots)
        if (HeldBy(spot, character))
            return -1;
    for (size_t i = 0; i < spots.size(); ++i)
        if (!spots[i].Occupied()) {
            spots[i].occupant = character;
            spots[i].item = item;
            return int64_t(i);
        }
    return -1;
}

SharedPointer<const Item> Terrain::StopInteractingWithModel(const TerrainModelPosition_t& position,
                                                            const ModelInteractor_t& character, uint64_t spot,
                                                            bool notify, uint64_t instanceId) {
    SharedPointer<const Item> item;
    {
        LOCK guard(interactionMutex);
        std::vector<InteractionSpot_t>& spots = interactionSpots[GetPositionMapKey(position, instanceId)];
        // The index is checked before it is used, and the holder next, so a late or mistaken call
        // cannot free a spot that now belongs to another.
        if (spot >= spots.size() || !HeldBy(spots[spot], character))
            return {};
        spots[spot].occupant = {};
        item = spots[spot].item;
    }
    // The announcement runs as a job, outside the lock above, because SendModelInteraction takes
    // interactionMutex itself. The job holds a strong pointer so that the terrain exists until
    // then.
    if (notify)
        AddTerrainJob(SharedPointer<QueueJob>(new QueueJobLambda([terrain = self.Lock(), position, character, spot,
                                                                  instanceId] {
            if (terrain)
                terrain->SendModelInteraction(position, character, spot, instanceId);
        })),
                      EQueuePriority::TimeCritical);
    return item;
}

SharedPointer<const Item> TerrainPresence::StopInteractingWithModel(const SharedPointer<Terrain>& terrain,
                                                                    const TerrainModelPosition_t& position,
                                                                    const SharedPointer<Player_t>& player,
                                                                    uint32_t interactionType, bool notify,
                                                                    uint64_t instanceId) {
    if (!terrain || !player)
        return {};
    // The weak pointer supplies the key and the life test, so holding a spot does not keep the
    // player alive.
    const WeakPointer<Player_t> weak(player);
    const ModelInteractor_t character{weak.OwnerKey(), [weak] { return !weak.Expired(); },
                                      Host<TerrainPlayerHost>::Get().GetPlayerId(*player), false};
    // The value of interactionType is used as the index of the spot.
    return terrain->StopInteractingWithModel(position, character, interactionType, notify, instanceId);
}

namespace {

// Needs a non-null player, which its callers check. A claim and its release must yield the same
// key, or HeldBy would not match them.
Terrain::ModelInteractor_t InteractorOf(const SharedPointer<Player_t>& player) {
    const WeakPointer<Player_t> weak(player);
    return {weak.OwnerKey(), [weak] { return !weak.Expired(); }, Host<TerrainPlayerHost>::Get().GetPlayerId(*player),
            false};
}

} // namespace

int64_t TerrainPresence::ClaimInteractionSpot(const SharedPointer<Terrain>& terrain,
                                              const TerrainModelPosition_t& position,
                                              const SharedPointer<Player_t>& player, uint64_t spotCount,
                                              const SharedPointer<const Item>& item, uint64_t instanceId) {
    if (!terrain || !player)
        return -1;
    return terrain->StartInteractingWithModel(position, InteractorOf(player), spotCount, item, instanceId);
}

// Passing on the -1 of a failed claim sends nothing: as a uint64_t it lies past the end of the
// list.
void TerrainPresence::BeginModelInteraction(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& position,
                                            const SharedPointer<Player_t>& player, uint64_t spot,
                                            uint64_t instanceId) {
    if (!terrain || !player)
        return;
    // SendModelInteraction tells the viewers whether the player still holds the spot; a spot
    // already given back is not announced as taken.
    terrain->SendModelInteraction(position, InteractorOf(player), spot, instanceId);
}

TerrainPacket_t TerrainRecords::BuildModelInteraction(const TerrainModelPosition_t& position,
                                                      const ModelInteractor_t& character, uint64_t spot, bool occupies) {
    TerrainPacket_t packet;
    packet.type = ETerrainPacket::CharacterInteractModel;
    Network::ByteWriter out(packet.payload);
    // The flags add up: an NPC that holds the spot gives 3, a player that has left it gives 0.
    out.Put(uint8_t((character.npc ? kInteractionNpcFlag : 0) | (occupies ? kInteractionOccupiesFlag : 0)));
    out.Put(uint8_t(spot & 0xFF)).Put(character.id);
    out.Put(position.x).Put(position.index).Put(position.y).Put(position.z);
    return packet;
}

void Terrain::SendModelInteraction(const TerrainModelPosition_t& position, const ModelInteractor_t& character,
                                   uint64_t spot, uint64_t instanceId) {
    bool occupies = false;
    {
        LOCK guard(interactionMutex);
        std::vector<InteractionSpot_t>& spots = interactionSpots[GetPositionMapKey(position, instanceId)];
        if (spot >= spots.size())
            return;
        occupies = HeldBy(spots[spot], character);
    }
    const TerrainPacket_t packet = BuildModelInteraction(position, character, spot, occupies);
    // The slot keeps the chunk's lock until the method ends, which the loop over the receivers
    // needs.
    LockSlot_t lock;
    ChunkContainer_t* chunk = GetChunkAtCell(position.x, position.z,
                                             {.lock = EChunkLock::EntityShared, .lockSlot = &lock, .instanceId = instanceId});
    if (!chunk)
        return;
    for (const auto& [key, weak] : chunk->characterReceivers) {
        TerrainPacket_t copy = packet;
        Host<TerrainPlayerHost>::Get().Send(weak, std::move(copy), kInteractionQueue);
    }
}

bool Terrain::AnyInteractionSpotTaken(const TerrainModelPosition_t& position, uint64_t instanceId) {
    // The caller must hold interactionMutex already, so that it can act on the answer before a
    // spot changes hands.
    interactionMutex.AssertHeld();
    auto found = interactionSpots.find(GetPositionMapKey(position, instanceId));
    if (found == interactionSpots.end())
        return false;
    for (const InteractionSpot_t& spot : found->second)
        if (spot.Occupied())
            return true;
    return false;
}
