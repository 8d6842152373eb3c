#pragma once
// Atomic player actions: the changes of a visiting player's stored state that the server
// hosting him sends to his home server, one part per change and one batch per game event, and
// the home server's handler that applies a batch all or nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "items/PlayerInventory.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "world/characters/AtomicPlayerActionPart.h"
#include "world/players/AtomicSpaceShip.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerRecords.h"

class CharacterBuff;
class GeneratedQuest;

/// Type codes of the part kinds.
enum class EAtomicPlayerAction : uint8_t {
    AddExperience = 0,
    SetItem = 1,
    AddAchievementProgress = 2,
    SetQuestProgress = 3,
    ChangeWeaponAbility = 4,
    SetTalentPoints = 5,
    SetProfessionSkill = 6,
    SetCurrencyAmount = 7,
    AddLearnedRecipe = 8,
    AddLearnedAbility = 9,
    UpdateSpaceship = 10,
    UpdateBuff = 11,
    Friend = 12,
};
inline constexpr uint8_t kLastAtomicPlayerAction = 12;

/// A new, empty part of the kind `type`; null above 12.
std::unique_ptr<AtomicPlayerActionPart> CreateAtomicPlayerActionPart(uint8_t type);

/// A player stored on another server has its changed slots written there too.
void SendChangedSlotsHome(const SharedPointer<Player_t>& player, const PlayerInventory_t::ChangedSlots& changed)
    REQUIRES(PlayerMutex(*player));

// --- the part kinds --------------------------------------------------------------------------

class PlayerActionAddExperience final : public AtomicPlayerActionPart {
public:
    PlayerActionAddExperience() = default;
    explicit PlayerActionAddExperience(uint32_t amount_) : amount(amount_) {}
    uint64_t GetSize() const override { return 4; }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    bool Check(const SharedPointer<Player_t>& player) const override REQUIRES(PlayerMutex(*player));
    bool Do(const SharedPointer<Player_t>& player) override; // takes the player's lock itself, nested in the batch's
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::AddExperience); }

    uint32_t amount = 0;
};

/// One inventory slot and the stack it must hold.
class PlayerActionSetItem final : public AtomicPlayerActionPart {
public:
    PlayerActionSetItem() = default;
    PlayerActionSetItem(uint8_t bag_, uint16_t slot_, InventoryItem_t stack_)
        : bag(bag_), slot(slot_), stack(std::move(stack_)) {}
    uint64_t GetSize() const override { return 23 + stack.data.size(); }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    /// The stack's item exists and the count is within its stack maximum (an empty stack passes).
    bool Check(const SharedPointer<Player_t>& player) const override REQUIRES(PlayerMutex(*player));
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::SetItem); }

    uint8_t bag = 0;
    uint16_t slot = 0;
    InventoryItem_t stack;
};

class PlayerActionAddAchievementProgress final : public AtomicPlayerActionPart {
public:
    PlayerActionAddAchievementProgress() = default;
    PlayerActionAddAchievementProgress(uint64_t achievementId_, uint64_t value_, AchievementProgress_t::Groups groups_)
        : achievementId(achievementId_), value(value_), groups(std::move(groups_)) {}
    uint64_t GetSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    bool Check(const SharedPointer<Player_t>&) const override { return true; }
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::AddAchievementProgress); }

    uint64_t achievementId = 0;
    uint64_t value = 0;
    AchievementProgress_t::Groups groups;
};

class PlayerActionSetQuestProgress final : public AtomicPlayerActionPart {
public:
    /// Format version of the generated quest the sender writes.
    static constexpr uint32_t kGeneratedQuestVersion = 4;
    /// The parts of a generated quest that travel (`GeneratedQuest::Serialize` mask).
    static constexpr uint16_t kGeneratedQuestMask = 15;

    PlayerActionSetQuestProgress() = default;
    /// `quest` may be null; otherwise its bytes are the version, then the quest.
    PlayerActionSetQuestProgress(QuestID_t key_, uint64_t state_, std::vector<uint8_t> progress_,
                                 const GeneratedQuest* quest);
    uint64_t GetSize() const override { return 40 + progress.size() + generatedQuestBytes.size(); }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    bool Check(const SharedPointer<Player_t>&) const override { return true; }
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::SetQuestProgress); }

    QuestID_t key; // both halves -1 until read
    uint64_t state = 0;
    std::vector<uint8_t> progress;
    std::vector<uint8_t> generatedQuestBytes;
};

class PlayerActionChangeWeaponAbility final : public AtomicPlayerActionPart {
public:
    PlayerActionChangeWeaponAbility() = default;
    PlayerActionChangeWeaponAbility(std::string firstSetName_, std::string secondSetName_, uint64_t abilityId_,
                                    bool flag_, uint8_t slot_)
        : firstSetName(std::move(firstSetName_)), secondSetName(std::move(secondSetName_)),
          abilityId(abilityId_), flag(flag_), slot(slot_) {}
    uint64_t GetSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    bool Check(const SharedPointer<Player_t>&) const override { return true; }
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::ChangeWeaponAbility); }

    std::string firstSetName;
    std::string secondSetName;
    uint64_t abilityId = 0;
    bool flag = false;
    uint8_t slot = 0;
};

class PlayerActionSetTalentPoints final : public AtomicPlayerActionPart {
public:
    PlayerActionSetTalentPoints() = default;
    PlayerActionSetTalentPoints(std::string tree_, std::map<uint64_t, uint8_t> talents_)
        : tree(std::move(tree_)), talents(std::move(talents_)) {}
    uint64_t GetSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    /// The points add up to no more than the player's weapon level of the tree minus 9.
    bool Check(const SharedPointer<Player_t>& player) const override REQUIRES(PlayerMutex(*player));
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::SetTalentPoints); }

    std::string tree; // the weapon type
    std::map<uint64_t, uint8_t> talents;
};

class PlayerActionSetProfessionSkill final : public AtomicPlayerActionPart {
public:
    PlayerActionSetProfessionSkill() = default;
    PlayerActionSetProfessionSkill(uint64_t professionId_, uint16_t skill_, uint16_t level_)
        : professionId(professionId_), skill(skill_), level(level_) {}
    uint64_t GetSize() const override { return 12; }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    /// The skill is within the cap of the rank the part gives.
    bool Check(const SharedPointer<Player_t>&) const override;
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::SetProfessionSkill); }

    uint64_t professionId = 0;
    uint16_t skill = 0;
    uint16_t level = 0;
};

class PlayerActionSetCurrencyAmount final : public AtomicPlayerActionPart {
public:
    PlayerActionSetCurrencyAmount() = default;
    PlayerActionSetCurrencyAmount(std::string currency_, uint64_t amount_)
        : currency(std::move(currency_)), amount(amount_) {}
    uint64_t GetSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    bool Check(const SharedPointer<Player_t>&) const override { return true; }
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::SetCurrencyAmount); }

    std::string currency;
    uint64_t amount = 0;
};

/// Kinds 8 and 9: an id inserted into one of the player's learned sets.
template <EAtomicPlayerAction Kind> class PlayerActionAddLearned final : public AtomicPlayerActionPart {
public:
    PlayerActionAddLearned() = default;
    explicit PlayerActionAddLearned(uint64_t id_) : id(id_) {}
    uint64_t GetSize() const override { return 8; }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override { return Network::WriteU64(b, id); }
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    bool Check(const SharedPointer<Player_t>&) const override { return true; }
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(Kind); }

    uint64_t id = 0;
};
using PlayerActionAddLearnedRecipe = PlayerActionAddLearned<EAtomicPlayerAction::AddLearnedRecipe>;
using PlayerActionAddLearnedAbility = PlayerActionAddLearned<EAtomicPlayerAction::AddLearnedAbility>;

class PlayerActionUpdateSpaceship final : public AtomicPlayerActionPart {
public:
    /// Added to the ship key by the sender.
    static constexpr uint64_t kShipKeyOffset = uint64_t(1) << 32;

    PlayerActionUpdateSpaceship() = default;
    PlayerActionUpdateSpaceship(uint64_t shipKey, std::string name_, std::vector<uint8_t> items_)
        : shipId(shipKey + kShipKeyOffset), name(std::move(name_)), items(std::move(items_)) {}
    uint64_t GetSize() const override { return 17 + name.size() + items.size(); }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    bool Check(const SharedPointer<Player_t>&) const override { return true; }
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::UpdateSpaceship); }

    uint64_t shipId = 0;
    std::string name;
    std::vector<uint8_t> items; // the ship's item containers in the ship's own format
};

class PlayerActionUpdateBuff final : public AtomicPlayerActionPart {
public:
    /// Causer kinds of the wire beside the entity kinds.
    static constexpr uint8_t kCauserByIndex = 253;
    static constexpr uint8_t kCauserSelf = 254;

    PlayerActionUpdateBuff() = default;
    /// The part of `buff` (empty: its removal) under `causer` on `player`, who plays here and is
    /// stored elsewhere. A causer other than the player gets an index in the player's table.
    /// Expects the player's lock.
    PlayerActionUpdateBuff(Player_t& player, const BuffCauserKey_t& causer, uint64_t buffId,
                           const SharedPointer<CharacterBuff>& buff, TIME time);
    uint64_t GetSize() const override { return 25 + state.size(); }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    /// The buff id names a buff definition.
    bool Check(const SharedPointer<Player_t>& player) const override REQUIRES(PlayerMutex(*player));
    bool Do(const SharedPointer<Player_t>& player) override REQUIRES(PlayerMutex(*player));
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::UpdateBuff); }

    uint8_t causerKind = 0;
    uint64_t causerValue = 0;
    uint64_t buffId = 0;
    std::vector<uint8_t> state; // the buff's saved form; empty: the buff is removed
};

class PlayerActionFriend final : public AtomicPlayerActionPart {
public:
    enum EOperation : uint8_t {
        AddFriend = 0,
        AddIgnored = 1,
        EditFriend = 2,
        EditIgnored = 3,
        RemoveFriend = 4,
        RemoveIgnored = 5,
    };

    PlayerActionFriend() = default;
    PlayerActionFriend(const CharacterKey_t& key_, std::string name_, std::string note_, EOperation operation_)
        : key(key_), name(std::move(name_)), note(std::move(note_)), operation(operation_) {}
    uint64_t GetSize() const override { return 67 + name.size() + note.size(); }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override;
    /// The operation is known and the player has the list it needs.
    bool Check(const SharedPointer<Player_t>& player) const override REQUIRES(PlayerMutex(*player));
    bool Do(const SharedPointer<Player_t>& player) override; // takes the player's lock itself, nested in the batch's
    uint8_t GetType() const override { return uint8_t(EAtomicPlayerAction::Friend); }
    bool IsFinal() const override { return true; }

    CharacterKey_t key{};
    std::string name;
    std::string note;
    uint8_t operation = 0;
};

// --- what the parts need of subsystems built later ---------------------------------------------
// (a spaceship as a batch changes it: AtomicSpaceShip, world/players/AtomicSpaceShip.h)

/// A quest copy as accepted quests and hand-overs carry it: the u32 format version 4, then the
/// travelling parts of `quest`.
std::vector<uint8_t> WriteGeneratedQuestCopy(const GeneratedQuest& quest);
/// The generated quest a quest copy holds (a u32 format version, then the quest); empty when
/// it cannot be read (PlayerQuestsHost::ReadGeneratedQuest).
SharedPointer<const GeneratedQuest> ReadGeneratedQuestCopy(const std::vector<uint8_t>& bytes);

// --- the batch ------------------------------------------------------------------------------

/// A batch of parts as it arrives (the payload of a type-115 packet): every part is its type
/// byte followed by its fields. Lives on the stack of the thread that applies it.
struct ReceivedAtomicPlayerActions_t {
    /// Reads the parts of `payload`; a type byte above 12 or a part cut short marks the batch
    /// malformed (the parts read before it are kept, but the batch is refused).
    explicit ReceivedAtomicPlayerActions_t(std::span<const uint8_t> payload);
    ~ReceivedAtomicPlayerActions_t();
    ReceivedAtomicPlayerActions_t(const ReceivedAtomicPlayerActions_t&) = delete;
    ReceivedAtomicPlayerActions_t& operator=(const ReceivedAtomicPlayerActions_t&) = delete;

    AtomicPlayerActionParts parts;
    bool malformed = false;
    // The ship the batch changes, locked on its stripe until the batch is applied or failed.
    SharedPointer<AtomicSpaceShip> heldShip;
    std::unique_ptr<LOCK> shipLock;
};

/// Applies a received batch to `player`: refused as a whole when the batch is malformed or a
/// part fails its check; otherwise the parts run in order (the final ones last), and when one
/// fails the ones done are undone in reverse order, the player is flagged and disconnected and
/// no deferred action runs. A refused or failed batch is reported (PlayerLinkHost).
/// Nothing changes for a player flagged before or not linked. Takes the player's lock, and
/// under it the stripe of the one spaceship a batch may change. True when the batch was applied.
bool ApplyAtomicPlayerActionBatch(ReceivedAtomicPlayerActions_t& batch, const SharedPointer<Player_t>& player);

/// The links' entry: a batch `payload` that an authenticated link of another game server sent
/// for `player` (which must be a `Player_t`), queued in the player's ordered job queue and
/// applied there as ApplyAtomicPlayerActionBatch does; `answer`, when given, then hears whether
/// it was applied (it is not called when the job never runs).
void ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>& player, std::span<const uint8_t> payload,
                              std::function<void(bool applied)> answer = {});

/// How long a batch sent for a handed-over player waits for its home server's answer before it
/// stops counting as pending.
inline constexpr int32_t kAtomicBatchAnswerTimeoutMs = 30000;

/// The home server answered the batch sent for `player` under packet id `batchId`: code 0
/// applied, any other code refused (logged; the home server drops the player then). The batch
/// stops counting in `pendingAtomicActions`; an answer to a batch not awaited changes nothing.
/// True when the batch was awaited.
bool AtomicPlayerActionBatchAnswered(const SharedPointer<Player_t>& player, int32_t batchId, uint32_t code);

/// A batch to send (header type 115): the parts, each after its type byte.
class NetworkPacketAtomicPlayerActionSend final : public NetworkSinglePacketSendOnly {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAtomicPlayerActionSend;

    NetworkPacketAtomicPlayerActionSend(PacketIds_t ids, SharedPointer<NetworkPeer> player);

    uint64_t GetPayloadSize() override;
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override;

    AtomicPlayerActionParts parts;
};

/// Sends `parts` to the server that stores `player` (recipient id: his home id) on send queue 2
/// and counts the batch in `pendingAtomicActions` until that server answers it (AtomicPlayerActionBatchAnswered) or
/// kAtomicBatchAnswerTimeoutMs pass. `parts` is empty afterwards. Callers build parts only for
/// a player stored elsewhere: an empty list sends nothing, and so does a list for a player this
/// server stores (`homeId` -1, logged at WARNING once per kind of first part), since only a
/// link carries batches.
void SendAtomicPlayerAction(const SharedPointer<Player_t>& player, AtomicPlayerActionParts&& parts);

/// Collects the parts of one operation and sends them when it ends (when the player is stored
/// elsewhere and there are any). Lives on the stack of the operation's thread.
class AtomicPlayerActionBatch_t {
public:
    explicit AtomicPlayerActionBatch_t(SharedPointer<Player_t> player);
    ~AtomicPlayerActionBatch_t();
    AtomicPlayerActionBatch_t(const AtomicPlayerActionBatch_t&) = delete;
    AtomicPlayerActionBatch_t& operator=(const AtomicPlayerActionBatch_t&) = delete;

    AtomicPlayerActionParts parts;

private:
    SharedPointer<Player_t> player_;
};
