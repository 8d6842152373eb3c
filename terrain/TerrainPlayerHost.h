#pragma once
// What the terrain world needs of a player: its lock, id, place, phases and quests, and a way to
// send it packets. The player layer sits above the terrain and implements this host
// (world/players/PlayerTerrainHost.h); server/Wiring.cpp installs it before any terrain exists.
// Tests install the real implementation or a fake with ScopedHost.
//
// The terrain never owns a strong player handle of its own making: the player object's type is
// not known here, so players are handed in by the caller and held as weak references.
// Every operation is safe for concurrent calls; those that read player state say which lock the
// caller holds.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "core/Time.h"
#include "terrain/TerrainRecords.h"

class TerrainEffect;

class Terrain;

class NetworkPacket;
class SharedMutex;

/// The packets the terrain builds itself, by their wire type. The player layer wraps the payload
/// into the packet class of that type and sends it.
enum class ETerrainPacket : int32_t {
    ChunkAnswerEnd = 8,
    UpdateBlock = 19,           // multi: one element
    EditedBlocks = 28,
    UpdateModel = 31,
    CharacterInteractModel = 72,
    UpdateBlockTemporary = 114, // multi: one element
    ChunkLoadingProgress = 124,
};

/// A packet the terrain built: its type and its payload (for a multi packet, its header and
/// elements, with the element count beside them).
struct TerrainPacket_t {
    ETerrainPacket type = ETerrainPacket::EditedBlocks;
    std::vector<uint8_t> payload;
    uint32_t elementCount = 0; // multi packets only
};

/// One thing a viewer is shown at its place (a character position element).
struct CharacterPositionElement_t {
    uint64_t id = 0;
    VECTOR3<double> position{};
    VECTOR3<float> movement{};
    VECTOR3<float> orientation{};
    uint16_t flags = 0;
};

/// Flags of the position elements of a chunk's content (0x800: part of a new viewer's content).
namespace ChunkContentFlags {
inline constexpr uint16_t kFlyingNpc = 0x0C02;
inline constexpr uint16_t kNpc = 0x0C03;
inline constexpr uint16_t kVehicleInAir = 0x0C04;
inline constexpr uint16_t kVehicle = 0x0C05;
inline constexpr uint16_t kDroppedItem = 0x0C07;
} // namespace ChunkContentFlags

/// Codes of the character events the terrain sends.
namespace TerrainEventCode {
inline constexpr uint8_t kNpcsLeftView = 1;
inline constexpr uint8_t kVehicleLeftView = 9;
inline constexpr uint8_t kDroppedItemLeftView = 13;
inline constexpr uint8_t kEffectsLeftView = 19;
} // namespace TerrainEventCode

/// Whether two phase sets share a phase (a character sees what shares one with its own).
inline bool PhaseSetsMeet(const TerrainRecords::PhaseSet_t& a, const TerrainRecords::PhaseSet_t& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j)
            return true;
        *i < *j ? ++i : ++j;
    }
    return false;
}

/// What a viewer holds of a quest: the objective it stands at and its current-objective marker.
struct ViewerQuest_t {
    uint16_t currentObjective = 0;
    uint8_t currentObjectiveMarker = 0;
};

/// The objective graph of a quest definition, as the per-viewer model word walks it.
struct QuestObjectiveGraph_t {
    /// Per objective, the objective indices it lists.
    std::vector<std::vector<uint16_t>> objectiveLists;
    /// Objective index -> its successors.
    std::map<uint16_t, std::vector<uint16_t>> successors;
};

/// The players as the terrain world reaches them.
class TerrainPlayerHost {
public:
    virtual ~TerrainPlayerHost() = default;

    /// The player's own lock.
    virtual SharedMutex& GetMutex(const Player_t& player) const = 0;
    /// The player's character id.
    virtual uint64_t GetPlayerId(const Player_t& player) const = 0;

    // --- under the player's lock ---
    /// In the world, or out of it while its hunger and regeneration go on (it is entering).
    virtual bool IsInWorldOrEntering(const Player_t& player) const = 0;
    /// The terrain the player is on (compared by address only); null when none.
    virtual const Terrain* GetCurrentTerrain(const Player_t& player) const = 0;
    /// The terrain instance the player is in (TerrainRecords::kOpenWorld outside instances).
    virtual uint64_t GetInstanceId(const Player_t& player) const = 0;
    /// The terrain the player stands on, the key of its chunk ((-1, -1): none) and its instance.
    virtual void GetPlace(const Player_t& player, SharedPointer<Terrain>& terrain, TerrainRecords::ChunkKey_t& chunk,
                          uint64_t& instanceId) const = 0;
    /// A copy of the player's phase set.
    virtual TerrainRecords::PhaseSet_t GetPhases(const Player_t& player) const = 0;
    /// Adds one phase to the player's phase set.
    virtual void AddPhase(Player_t& player, int64_t phase) = 0;
    /// Whether the player interacted with the model whose origin cell is `cell` on the terrain
    /// of `location`.
    virtual bool HasInteractedWithModel(const Player_t& player, const SpaceLocationKey& location,
                                        const TerrainRecords::Cell_t& cell) const = 0;
    /// The player's accepted quest of that id under its current quest source; none when it holds
    /// no such quest.
    virtual std::optional<ViewerQuest_t> GetAcceptedQuest(const Player_t& player, uint64_t questId) const = 0;
    /// A chunk answer is writing the record of a model with quest entries for the player: the
    /// player learns the progress of the quests it has not accepted that the entries name for
    /// all to see, and the model's quest state is settled for it at once.
    virtual void SeesQuestModel(const Player_t& player, const SpaceLocationKey& location,
                                const TerrainModelPosition_t& position, const TerrainRecords::ModelDesc_t& model) {
        (void)player, (void)location, (void)position, (void)model;
    }
    /// Tells the markers that the player is on the terrain of that location and owner.
    virtual void EnterTerrain(Player_t& player, const SpaceLocationKey& location, uint64_t ownerId) = 0;

    // --- area queries and terrain effects, under the player's lock ---
    /// The player's position on its terrain, in world units.
    virtual VECTOR3<double> GetPosition(const Player_t& player) const = 0;
    /// The player's half extents in world units at `time`, scaled as its values and buffs say.
    virtual VECTOR3<double> GetScaledExtents(const SharedPointer<Player_t>& player, TIME time) const = 0;
    /// Enters an effect the player was shown into its map of shown effects (replacing an entry
    /// of the same id): the effect's handler data and the time it was shown, not yet seen.
    virtual void RecordShownEffect(Player_t& player, uint64_t effectId, uint64_t handlerData, TIME now) = 0;
    /// Adds the effect to the terrain effects the player tracks (once per effect id).
    virtual void TrackTerrainEffect(Player_t& player, const SharedPointer<TerrainEffect>& effect) = 0;

    // --- without the player's lock ---
    /// Appends strong handles of the players that still exist to `out`, in the order given.
    virtual void LockPlayers(std::span<const WeakPointer<Player_t>> players,
                             std::vector<SharedPointer<Player_t>>& out) const = 0;
    /// The objective graph of a quest definition; none when no quest has that id.
    virtual std::optional<QuestObjectiveGraph_t> GetQuestGraph(uint64_t questId) const = 0;

    /// Queues a packet the terrain built on the player's send queue `queue`. A player that is
    /// gone or removed from the world gets nothing. May be called under the player's lock.
    virtual void Send(const WeakPointer<Player_t>& player, TerrainPacket_t&& packet, int queue) = 0;
    /// Runs `work` with a strong handle of the player, when it still exists.
    virtual void WithLivePlayer(const WeakPointer<Player_t>& player,
                                FunctionRef<void(const SharedPointer<Player_t>&)> work) = 0;
    /// Queues the positions of `elements` (type 34) for the terrain of `location` and the
    /// instance: as many packets as the 16-bit element count needs, in order.
    virtual void SendPositions(const WeakPointer<Player_t>& player, const SpaceLocationKey& location,
                               uint64_t instanceId, std::span<const CharacterPositionElement_t> elements,
                               int queue) = 0;
    /// Queues a character event (type 43) with the ids as its elements, as many packets as needed.
    virtual void SendCharacterEvent(const WeakPointer<Player_t>& player, uint8_t code, std::span<const uint64_t> ids,
                                    int queue) = 0;
    /// Queues one packet of game code (the same packet may go to many players).
    virtual void SendPacket(const WeakPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet,
                            int queue) = 0;
};
