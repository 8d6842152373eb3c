#pragma once
// A quest placed into the world and its big-endian body encoding: the form "quests.dat" stores
// (with object ids), and the smaller forms a player's quest copy, the quest description packet
// and a player's hand-over carry (each with its own entity mask, without object ids).
#include <array>
#include <cstdint>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/Vector.h"

namespace Network {
class BoundedReader;
/// Three u32, big-endian, each written only when it still fits.
Buffer_t WriteU32TripleBE(Buffer_t b, uint32_t x, uint32_t y, uint32_t z);
} // namespace Network

/// A reference from one generated quest to another, with the kind and part its definition gives.
struct GeneratedQuestLink {
    uint8_t kind = 0;
    uint16_t part = 0;
    uint64_t generatedId = 0;

    friend bool operator==(const GeneratedQuestLink&, const GeneratedQuestLink&) = default;
};

/// A quest placed into the world. Held by value in the quest registry, which never removes or
/// moves one; after registration only the registry changes its lists, under its own locks.
/// A copy made from bytes (a player's accepted quest) belongs to its holder.
class GeneratedQuest {
public:
    /// One thing the generator placed for the quest (an area, a spawn, an object).
    struct QuestObjective_t {
        /// Flag bits the encoding reads: the optional pairs are present.
        static constexpr uint64_t kExtensionFlag = 0x80000;
        static constexpr uint64_t kAnchorFlag = 0x40000;
        /// Bytes of the fixed part and of each optional part.
        static constexpr uint64_t kBaseSize = 100;
        static constexpr uint64_t kExtensionSize = 16;
        static constexpr uint64_t kAnchorSize = 24;

        uint64_t objective = 0; // the definition's objective (or part) index
        VECTOR3<int64_t> sector{};
        uint64_t spaceObject = 0;
        uint64_t value = 0;
        VECTOR3<int64_t> position{-1, -1, -1}; // minimum corner, in cells
        VECTOR3<uint32_t> size{};
        uint64_t data = 0;
        uint64_t flags = 0;
        std::array<uint64_t, 2> extension{}; // meaningful with kExtensionFlag
        std::array<uint64_t, 3> anchor{};    // meaningful with kAnchorFlag

        /// 100, 116, 124 or 140 bytes, by the two optional flags.
        uint64_t GetSerializedSize() const;
        friend bool operator==(const QuestObjective_t&, const QuestObjective_t&) = default;
    };
    using Entity = QuestObjective_t;

    /// The quest id of a generated quest that names no usable quest.
    static constexpr uint64_t kNoQuest = ~uint64_t{0};
    /// The format version every writer uses.
    static constexpr uint32_t kFormatVersion = 4;
    /// The entity mask that selects every entity.
    static constexpr uint32_t kAllEntities = 0xFFFF;
    /// Bytes of a body without entities or list elements: ids, level, the entity, pre-quest and
    /// link counts.
    static constexpr uint64_t kShortHead = 48;
    /// The same in the full form (with the object-id count too).
    static constexpr uint64_t kFullHead = 56;
    /// Bytes of one link in the body.
    static constexpr uint64_t kLinkSize = 11;

    GeneratedQuest() = default;
    GeneratedQuest(const GeneratedQuest&) = default;
    GeneratedQuest(GeneratedQuest&&) = default;
    GeneratedQuest& operator=(const GeneratedQuest&) = default;
    GeneratedQuest& operator=(GeneratedQuest&&) = default;
    virtual ~GeneratedQuest() = default;

    uint64_t generatedId = 0;
    uint64_t questId = 0;
    uint64_t level = 0;
    std::vector<uint64_t> preQuests;
    std::vector<GeneratedQuestLink> links;
    std::vector<QuestObjective_t> entities;
    std::vector<uint64_t> objectIds;

    /// Whether `mask` picks `entity`: only its low 16 bits count; all ones picks every entity,
    /// 0 none, another value those whose flags share a bit with it.
    static bool Selects(uint32_t mask, const QuestObjective_t& entity);

    /// Bytes Serialize writes with `mask`, with object ids when `full`.
    uint64_t GetSerializedSize(uint32_t mask, bool full) const;
    /// Writes the body: ids, level, counts, the selected entities, pre-quests, object ids (when
    /// `full`) and links. Values that do not fit are left out; size the span first.
    Network::Buffer_t Serialize(Network::Buffer_t b, uint32_t mask, bool full) const;

    /// Reads a body of format `version` into `quest` (0: nothing; 1: the two ids, the rest of
    /// the span skipped; 2: no object ids or links; 3: object ids when `full`; 4 and later: then
    /// links). Counts are bounded by the bytes that remain before anything is reserved; reading
    /// stops at the first value that is not there whole, leaving the rest of the record as it
    /// was (entities already counted stay, at their defaults). Returns the span behind what it
    /// read; `in` fails at the damage, so its owner can tell and say where.
    static void Deserialize(GeneratedQuest& quest, Network::BoundedReader& in, uint32_t version, bool full);
    /// The same over a plain span; returns the span behind what was read.
    static Network::CBuffer_t Deserialize(GeneratedQuest& quest, Network::CBuffer_t in, uint32_t version, bool full);

    /// The form without object ids that the quest's travelling copies use (a player action's
    /// copy, the description packet).
    virtual uint64_t GetSerializedSize(uint16_t mask) const { return GetSerializedSize(uint32_t(mask), false); }
    virtual Network::Buffer_t Serialize(Network::Buffer_t b, uint16_t mask) const {
        return Serialize(b, uint32_t(mask), false);
    }
};

/// Writes one entity: the 100-byte fixed part (flags before data), then the extension pair and
/// the anchor triple when their flags are set. Values that do not fit are left out.
Network::Buffer_t WriteQuestEntity(Network::Buffer_t b, const GeneratedQuest::QuestObjective_t& entity);
/// Reads the fixed part of one entity, value by value; the caller reads the optional parts by
/// the flags read. False (the reader failed) at the first value that is not there whole.
bool ReadQuestEntity(Network::BoundedReader& in, GeneratedQuest::QuestObjective_t& entity);
/// A u64 count, then that many links (generated id u64, part u16, kind u8). A count the bytes
/// that remain cannot hold fails the reader before anything is reserved, and no link is read.
bool ReadQuestPartKeyList(Network::BoundedReader& in, std::vector<GeneratedQuestLink>& links);
