#pragma once
// Placed models of a terrain: their descriptions as the chunk keeps them, what a block lookup
// hands out for them, the saved state of generated ones, and the extra data records of their
// raw bytes. The description's copies and destruction live in terrain/, so holding one needs
// no item definition.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "formulas/ModelVariationSlot.h"
#include "items/InventoryItem.h"
#include "items/PlayerInventory.h"
#include "terrain/ChunkObjects.h"
#include "terrain/ModelLootHost.h"
#include "terrain/TerrainRecords.h"
#include "terrain/VoxelModel.h"

struct Matrix4x4f;
struct TerrainPacket_t;

class Terrain;

/// Extra data of a placed model, one record of its raw data bytes. Held by SharedPointer.
class AdditionalModelData_t {
public:
    static constexpr uint32_t kTypeText = 0;
    static constexpr uint32_t kTypeLoot = 1;

    explicit AdditionalModelData_t(uint32_t type) : type(type) {}
    virtual ~AdditionalModelData_t() = default;
    /// Bytes that Serialize writes.
    virtual uint64_t GetSerializedSize() const = 0;
    /// Writes the record's body; false when `out` is too small (nothing written then).
    virtual bool Serialize(std::span<uint8_t> out) const = 0;
    /// Reads the record's body from exactly the bytes of `body`.
    virtual void Deserialize(std::span<const uint8_t> body) = 0;
    /// Whether the character may take loot from the record; only loot records answer yes.
    virtual bool MayBeLootedBy(uint64_t /*characterId*/) const { return false; }

    uint32_t type;
};

/// A text record (signs, notes): its kind byte and text, read from the body; the body itself is
/// kept and written back unchanged.
class AdditionalModelDataText_t final : public AdditionalModelData_t {
public:
    AdditionalModelDataText_t() : AdditionalModelData_t(kTypeText) {}
    uint64_t GetSerializedSize() const override { return body.size(); }
    bool Serialize(std::span<uint8_t> out) const override;
    /// The kind is the first byte; the text runs to the first zero byte, or to the end of a body
    /// that has none.
    void Deserialize(std::span<const uint8_t> body) override;

    uint8_t kind = 0;
    std::string text;
    std::vector<uint8_t> body;
};

/// A loot record (chests, loot models): what each character may take alone, what a loot group
/// shares, the named values of each character, the groups' settings and who loots in which
/// group.
class AdditionalModelDataLoot_t final : public AdditionalModelData_t {
public:
    /// A stack of a group's loot and the character it is assigned to (kAnyLooter: unassigned).
    struct GroupEntry_t {
        InventoryItem_t stack;
        uint64_t owner = 0;
    };
    static constexpr uint64_t kAnyLooter = UINT64_MAX;
    /// A group's settings; `looters` is not stored but rebuilt from the looter groups on reading.
    struct GroupSettings_t {
        std::set<uint64_t> looters;
        uint8_t mode = 0;
        uint8_t setting = 0;
        uint64_t distributor = 0;
    };

    AdditionalModelDataLoot_t() : AdditionalModelData_t(kTypeLoot) {}
    uint64_t GetSerializedSize() const override;
    bool Serialize(std::span<uint8_t> out) const override;
    /// Reads the five counts, then as many entries of each part as the bytes hold: a count is
    /// never trusted beyond the bytes left, a short body ends the reading. Stacks get their item
    /// definitions.
    void Deserialize(std::span<const uint8_t> body) override;
    bool MayBeLootedBy(uint64_t characterId) const override { return HasLootFor(characterId); }
    /// Whether the character loots in a group here and has personal loot, its group's loot or
    /// named values left.
    bool HasLootFor(uint64_t characterId) const;
    /// Opens the record for the player (ModelLootHost::ShowModelLoot: what fits goes into its
    /// bags, slots into `itemKeys`, the rest becomes its loot window `windowId`), then drops the
    /// personal, named-value and group entries left empty. `terrain`, `position` (with the
    /// model's index) and `instanceId` say where the model is: the window's lines take from it
    /// there. The caller holds the model record, parsed for this call so that no copy of the
    /// model shares the record.
    void GetLoot(std::set<InventoryPosition_t>& itemKeys, const SharedPointer<Player_t>& player,
                 const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& position, uint64_t instanceId,
                 uint32_t windowId);
    /// The take action of the character's personal stack `index` in the loot model at `position`:
    /// unless the terrain is gone, the model no longer there or the player on another terrain,
    /// runs the item action on that stack under the player's lock inside
    /// Terrain::ChangeModelState, and every copy of the model ends with the same data bytes.
    static LootTakeAction_t TakePersonalItem(const SharedPointer<Terrain>& terrain,
                                             const TerrainModelPosition_t& position, uint64_t instanceId,
                                             size_t index);
    /// The same for stack `index` of loot group `group`.
    static LootTakeAction_t TakeGroupItem(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& position,
                                          uint64_t instanceId, uint64_t group, size_t index);

    std::map<uint64_t, std::vector<InventoryItem_t>> personalLoot;
    std::map<uint64_t, std::vector<GroupEntry_t>> groupLoot;
    std::map<uint64_t, std::unordered_map<std::string, uint64_t>> namedValues;
    std::map<uint64_t, GroupSettings_t> groupSettings;
    std::map<uint64_t, uint64_t> looterGroups;
};

/// A placed model.
struct TerrainRecords::ModelDesc_t {
    ModelDesc_t();
    /// Copies `rawData` twice (now and as generated), sets bit 18 of `state` exactly when it
    /// is not empty, and rebuilds `additionalModelData` from it.
    ModelDesc_t(SharedPointer<VoxelModel_t> model, SharedPointer<const Item> item, uint64_t state,
                uint32_t placementSource, const std::vector<uint8_t>& rawData);
    /// The same, with the quest information of a quest model.
    ModelDesc_t(SharedPointer<VoxelModel_t> model, SharedPointer<const Item> item, uint64_t state,
                QuestInfo_t quests,
                uint32_t placementSource, const std::vector<uint8_t>& rawData);
    ModelDesc_t(const ModelDesc_t&);
    ModelDesc_t(ModelDesc_t&&) noexcept;
    ModelDesc_t& operator=(const ModelDesc_t&);
    ModelDesc_t& operator=(ModelDesc_t&&) noexcept;
    ~ModelDesc_t();

    static constexpr uint64_t kStateStorageLocked = 1ull << 17;
    static constexpr uint64_t kStateHasRawData = 1ull << 18;
    static constexpr uint64_t kStateModified = 1ull << 34;
    static constexpr uint32_t kSourceOwn = 0;       // placed in play or read from the chunk file
    static constexpr uint32_t kSourceGenerated = 1; // placed with the generated terrain
    static constexpr uint32_t kSourceBigChunk = 2;  // from the big chunk's model records

    /// False when bit 17 is set and `allowLocked` is false, when quest information is held,
    /// or when any stored stack (in `items` or `itemLists`) has a count.
    bool IsStorageEmpty(bool allowLocked) const;
    /// Whether the model differs from the generated terrain, so that clients must be sent it.
    bool IsModified() const;
    /// Rebuilds `additionalModelData` from `rawData`: records of a type byte (0 text, 1 loot,
    /// anything else ends the reading), an 8-byte big-endian length and the body.
    void ParseAdditionalModelData();
    /// Replaces `rawData`; sets bit 18 of `state` exactly when it is not empty.
    void SetRawData(std::vector<uint8_t> bytes);
    /// Rebuilds `rawData` from `additionalModelData`, each record as its type byte, its body
    /// length (8 bytes, big-endian) and its body; bit 18 of `state` follows as SetRawData says.
    void RebuildRawData();
    /// Whether a generated model changed (state, raw data or stored items) so that the
    /// chunk file must keep a model-state record for it.
    bool DiffersFromGenerated() const;
    /// The stored items: item count (8), list count (8), the items of `items` (id 8, data
    /// length 8, data, flags 2, count 2), then each keyed list (key 8, item count 8, items).
    std::vector<uint8_t> SerializeAdditionalData() const;
    /// Rebuilds `items` and `itemLists` from SerializeAdditionalData's bytes; files of version 5
    /// and below hold only `items`, stacks one after another without counts. Each stack gets
    /// its item definition; a stack of count 0 keeps no id, one of id 0 no count. Reading ends
    /// where a count or field does not fit the bytes that remain; false then.
    bool ParseAdditionalData(std::span<const uint8_t> bytes, uint32_t fileVersion);
    /// Takes the saved state of this placed model from a chunk file of `fileVersion`: its state
    /// word but for the orientation (bits 0 and 1, the placement's); its stored items
    /// (ParseAdditionalData: as far as they are whole); its raw data, from which the records of
    /// `additionalModelData` are rebuilt.
    void ApplyStoredState(const ModelStateOverride_t& stored, uint32_t fileVersion);
    /// The stacks the character sees in the model: with bit 17 its own list (a copy of the
    /// template `generatedItems` on first sight), otherwise the shared list, filled from the
    /// template when empty and grown with empty stacks to the model item's storage slot count.
    std::vector<InventoryItem_t>& GetLootFor(uint64_t characterId);

    /// The model's extent in cells for its orientation (x and z exchanged when state bit 0 is
    /// set), plus state bit 37 in x and bit 38 in z; zero without a voxel model.
    VECTOR3<int64_t> GetFootprint() const;

    /// The views of a model's variations: as placed, with its active flag inverted (its
    /// second collision state), and as a quest shows it.
    static constexpr size_t kViewPlaced = 0;
    static constexpr size_t kViewToggled = 1;
    static constexpr size_t kViewQuest = 2;

    SharedPointer<VoxelModel_t> model;
    SharedPointer<const Item> item;
    uint64_t state = 0;
    /// Per view, set by the variation update: the variation value and whether none of the
    /// selected variations forbids harvesting.
    std::array<ModelVariationValue, 3> variations{};
    std::array<bool, 3> harvestable{true, true, true};
    std::optional<std::map<uint64_t, std::vector<InventoryItem_t>>> itemLists;
    std::vector<WeakPointer<ChunkNpc>> spawnedNpcs; // the temporary NPCs of its item
    uint32_t reserved = 0;
    /// Milliseconds left before the world tick switches an activated model off (0: not running).
    uint32_t deactivationTimer = 0;
    std::vector<InventoryItem_t> items;
    std::vector<InventoryItem_t> generatedItems;
    std::vector<SharedPointer<AdditionalModelData_t>> additionalModelData;
    uint32_t placementSource = kSourceOwn;
    uint64_t generatedState = 0;
    std::vector<uint8_t> rawData;
    std::vector<uint8_t> generatedRawData;
    std::optional<QuestInfo_t> questInfo;
    /// A collision box of the model: `first` holds the larger corner, `second` the smaller, in
    /// world units from the model's origin; an empty name marks a plain solid box.
    struct CollisionBox_t {
        std::string name;
        VECTOR3<float> first;
        VECTOR3<float> second;
        bool disabled = false;
        friend bool operator==(const CollisionBox_t&, const CollisionBox_t&) = default;
    };
    /// Per view (0 as placed, 1 with the active flag inverted, 2 in the quest view): the boxes of
    /// the model, and whether they decide its collision (without them it fills its cells).
    /// The variation update sets them.
    std::array<std::vector<CollisionBox_t>, 3> collisionBoxes;
    std::array<bool, 3> customCollision{};
};

/// What a block lookup hands out for a model that covers a cell.
struct TerrainRecords::ModelInfo_t {
    TerrainModelPosition_t position{};
    ModelIndexEntry_t entry;
    ModelDesc_t desc;
    /// Negative when this record brings no collision for the cell.
    // Always 0: nothing defines a model's collision per cell, so every cell of a model collides.
    int32_t cellReference = 0;
};

/// The saved state of a generated model, as the chunk file keeps it.
struct TerrainRecords::ModelStateOverride_t {
    std::vector<uint8_t> rawData;
    std::vector<uint8_t> extraData;
    uint64_t state = 0;
};

namespace TerrainRecords {

// --- placed models ---
/// The model's quest map, or one shared empty map that never changes.
const QuestInfo_t& GetModelQuestInfoOrEmpty(const ModelDesc_t& model);
/// A model's extent in cells from its half-extents in world units: ceil(4 e) per axis, x and
/// z exchanged for a quarter-turned model.
Cell_t GetModelCellBox(const VECTOR3<double>& extents, bool quarterTurned);
/// From the model's mesh space to the placed model's space (world units from the anchor
/// cell's low corner): minus the pivot, the quarter turns, then the placement offset.
Matrix4x4f GetModelTransform(const ModelDesc_t& desc);
/// The toggle of a model: a model item that changes its random state by activation steps
/// bits 22-31 on modulo its state count (no change for 0); any other model flips bit 2.
void ToggleModel(ModelDesc_t& model);
/// The payload of type 72.
TerrainPacket_t BuildModelInteraction(const TerrainModelPosition_t& position, const ModelInteractor_t& character,
                                      uint64_t spot, bool occupies);

} // namespace TerrainRecords
