/*
 * Checks whether a player may use a placed model for an objective and records the use as progress,
 * a quest item and a queued script call. CanInteractWithModel answers without changing the
 * progress, and ModelInteractedWith tests again before it writes. The counter at the front of the
 * progress limits how many models are taken, but collect kinds report their progress from the
 * items in the bags. When one use reaches several objectives, the shared handled flag limits the
 * item check, the activation and the script to the first that accepts it.
 */
#include "game/quests/ModelObjectives.h"

#include <algorithm>

#include "core/Random.h"
#include "core/Time.h"
#include "game/quests/QuestItems.h"
#include "items/InventoryItem.h"
#include "rules/Ability.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

namespace {

uint16_t ReadModelCount(const Network::CBuffer_t& progress) {
    uint16_t n = 0;
    Network::ReadU16(progress, n);
    return n;
}

VECTOR3<int64_t> ReadEntry(const Network::CBuffer_t& progress, uint64_t i) {
    uint64_t x = 0, y = 0, z = 0;
    Network::CBuffer_t at = progress;
    // Entry 2 starts at byte 2 + 2 * 24 = 50. If the progress is shorter than that, an empty
    // buffer is read instead of skipping past the end.
    at = at.remaining >= 2 + i * kQuestModelEntrySize ? at.Skip(2 + i * kQuestModelEntrySize) : Network::CBuffer_t();
    Network::ReadU64(Network::ReadU64(Network::ReadU64(at, x), y), z);
    return {int64_t(x), int64_t(y), int64_t(z)};
}

// The plugin a handler name without a plugin name belongs to: the quest's id with its low 32
// bits cleared.
constexpr uint64_t QuestPlugin(uint64_t questId) { return questId & ~uint64_t(0xFFFFFFFF); }

// The entries a combined part's counter names, as far as the bytes there hold them.
uint64_t StoredEntries(const Network::CBuffer_t& progress) {
    // With 60 bytes there is room for (60 - 2) / 24 = 2 entries, so a counter of 5 yields 2. The
    // test for 2 bytes keeps the unsigned subtraction from wrapping.
    const uint64_t room = progress.remaining >= 2 ? (progress.remaining - 2) / kQuestModelEntrySize : 0;
    return std::min<uint64_t>(ReadModelCount(progress), room);
}

} // namespace

template <class Base>
uint64_t QuestObjectiveModelKind<Base>::GetProgressSize(const Network::CBuffer_t* progress) const {
    // An ordinary objective has its full size from the start: a count of 3 takes 3 * 24 + 2 = 74
    // bytes, however many models are used.
    if (!(this->flags & ObjectiveCombinedPart))
        return uint64_t(count) * kQuestModelEntrySize + 2;
    if (!progress)
        return 2;
    return StoredEntries(*progress) * kQuestModelEntrySize + 2;
}

template <class Base>
QuestObjectiveProgress_t QuestObjectiveModelKind<Base>::GetProgress(const Player_t& player, const QuestID_t& quest,
                                                                   const Network::CBuffer_t& progress,
                                                                   const std::vector<QuestObjectiveProgress_t>&,
                                                                   QuestItemReservations_t& reserved) const {
    // Interact kinds report the counter. It is capped at count except in a combined part, which
    // may record more uses than that.
    if (itemId == 0)
        return {(this->flags & ObjectiveCombinedPart) ? ReadModelCount(progress) : std::min(ReadModelCount(progress), count),
                count};
    // The bags are read below, so the caller must hold the player's mutex.
    player.GetMutex().AssertHeld();
    const uint64_t wanted = itemId;
    const auto objective = uint16_t(this->index);
    const auto test = [wanted, &quest, objective](const InventoryItem_t& s) {
        return s.id == wanted && IsQuestItemOfObjective(s, quest, objective);
    };
    const uint64_t held = player.CountItems(test, count, reserved, Player_t::SearchBags, this->index, {}, {});
    // Capped before narrowing, since 65536 items would otherwise become 0.
    return {uint16_t(std::min<uint64_t>(held, 0xFFFF)), count};
}

template <class Base>
uint16_t QuestObjectiveModelKind<Base>::GetMissingItemCount(const QuestID_t& quest, uint16_t held,
                                                            const InventoryItem_t& stack) const {
    // A combined part has no upper limit of its own, so it answers with the largest value whatever
    // the stack is.
    if (this->flags & ObjectiveCombinedPart)
        return 0xFFFF;
    if (!IsQuestItemOfObjective(stack, quest, uint16_t(this->index)))
        return 0;
    // The inner minimum prevents a negative result: with count 5, holding 2 leaves 3 missing and
    // holding 7 leaves 0.
    return uint16_t(count - std::min(held, count));
}

template <class Base>
void QuestObjectiveModelKind<Base>::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU16(progress, 0);
}

template <class Base>
bool QuestObjectiveModelKind<Base>::HasUsed(const Network::CBuffer_t& progress, const VECTOR3<int64_t>& position) const {
    // Activating objectives store no positions. Searching their zero entries would wrongly match a
    // model at 0, 0, 0.
    if (activate)
        return false;
    // The counter alone is not trusted as a bound: it is limited to the stored bytes in a combined
    // part and to count elsewhere.
    const uint64_t n = (this->flags & ObjectiveCombinedPart) ? StoredEntries(progress)
                                                              : std::min(ReadModelCount(progress), count);
    for (uint64_t i = 0; i < n; ++i)
        if (ReadEntry(progress, i) == position)
            return true;
    return false;
}

template <class Base>
bool QuestObjectiveModelKind<Base>::CanInteractWithModel(const Network::CBuffer_t& progress, const QuestModelUse_t& use,
                                                         SharedPointer<const Ability>& castAbility,
                                                         bool& alreadyUsed) const {
    castAbility = ability;
    if (use.interactionType != interactionType)
        return false;
    if (activate && (use.modelState & kQuestModelActivated))
        return false;
    if (HasUsed(progress, use.position)) {
        // Only ever set to true here, so the caller must start it as false.
        alreadyUsed = true;
        return false;
    }
    // The counter decides here, not the bags, so a collect objective offers no further models once
    // count of them were used.
    if (ReadModelCount(progress) >= count && !(this->flags & ObjectiveCombinedPart))
        return false;
    return HasItemFromObjectiveIndex(use.player, use.quest, itemObjective);
}

template <class Base>
bool QuestObjectiveModelKind<Base>::ModelInteractedWith(const QuestObjective::ResizeableBuffer& progress,
                                                        QuestModelUse_t& use) const {
    if (use.interactionType != interactionType || !progress.bytes)
        return false;
    const bool combined = (this->flags & ObjectiveCombinedPart) != 0;
    const uint16_t n = ReadModelCount(progress.Readable());
    // The test for 0xFFFF keeps n + 1 from wrapping to 0, which matters for combined parts because
    // count does not stop them.
    if ((n >= count && !combined) || n == 0xFFFF || HasUsed(progress.Readable(), use.position))
        return false;
    const bool first = !use.handled;
    if (first) {
        // Tested only for the first objective. It sets the activated bit itself, and a later
        // objective would otherwise refuse the same use.
        if (activate && (use.modelState & kQuestModelActivated))
            return false;
        std::set<InventoryPosition_t> slots;
        std::map<InventoryPosition_t, InventoryItem_t> originals;
        // Comes after the other tests because it can take the item, which must not happen for a
        // refused use. Without the caller's change records, local ones stand in and are dropped.
        if (!CheckHasItemFromObjectiveIndex(use.player, use.slots ? *use.slots : slots,
                                            use.originals ? *use.originals : originals, use.quest, itemObjective,
                                            consumeItem))
            return false;
        if (activate)
            use.modelState |= kQuestModelActivatedBits;
    }
    // A combined part's list holds only what it recorded: room for the entry is made first. An
    // activating part records no position, but its size follows its counter all the same, so
    // its entry stays zero.
    const uint64_t entryAt = progress.offset + 2 + uint64_t(n) * kQuestModelEntrySize;
    // With offset 10 and n = 2 the entry goes in at 10 + 2 + 48 = 60, and the bytes behind it move
    // back by 24.
    if (combined && entryAt <= progress.bytes->size())
        progress.bytes->insert(progress.bytes->begin() + std::ptrdiff_t(entryAt), kQuestModelEntrySize, uint8_t(0));
    // The writable view is taken after the insertion, which can move the stored bytes.
    Network::Buffer_t out = Network::WriteU16(progress.Writable(), uint16_t(n + 1));
    // The buffer already stands behind the counter, so only the n earlier entries are skipped.
    // Negative coordinates survive the unsigned storage, because ReadEntry casts them back.
    if (const uint64_t skip = uint64_t(n) * kQuestModelEntrySize; !activate && out.remaining >= skip) {
        out = Network::Buffer_t(out.cursor + skip, out.remaining - skip);
        Network::WriteU64(Network::WriteU64(Network::WriteU64(out, uint64_t(use.position.x)), uint64_t(use.position.y)),
                          uint64_t(use.position.z));
    }
    // Not tied to the first objective: each collect objective that accepts the use adds its own
    // item.
    if (itemId != 0 && use.handOut)
        use.handOut->push_back(MakeObjectiveQuestItem(itemId, use.quest, uint16_t(this->index)));
    // The values are captured by copy because the call runs later, when the use may be gone.
    if (first && !script.empty() && use.deferred)
        use.deferred->push_back([player = use.player, reference = script, plugin = QuestPlugin(this->questId),
                                 position = use.position, instance = use.instanceId, used = uint16_t(n + 1),
                                 quest = use.quest.questId] {
            XOrShift_RNG_64 rng;
            const auto [id, function] = LuaPluginManager::ParseFunctionName(reference, plugin);
            LuaPlugin* owner = LuaPluginManager::ForThisThread().FindPlugin(id);
            // If the plugin is not found, the script call is dropped and the recorded progress
            // stays.
            if (!owner)
                return;
            owner->Call(function, rng.Next(), TIME::Now(), 0, [&](LuaContext& context) {
                // Scripts receive these by position, so their order must be kept. An instance id
                // of all ones is passed as handle 0.
                return std::vector<LuaArgument_t>{
                    LuaArgument_t::Handle(context.AddCharacterObject(PlayerAsPeer(player))),
                    LuaArgument_t::Number(double(position.x)),
                    LuaArgument_t::Number(double(position.y)),
                    LuaArgument_t::Number(double(position.z)),
                    instance == ~uint64_t(0) ? LuaArgument_t::Handle(0) : LuaArgument_t::Number(double(instance)),
                    LuaArgument_t::Number(double(used)),
                    LuaArgument_t::Number(double(quest))};
            });
        });
    // Set only on success, so an objective that refuses the use leaves the first place to the next
    // one.
    use.handled = true;
    return true;
}

// The template members are defined in this file, so a further base class needs an instantiation
// here and its extern declaration in the header.
template class QuestObjectiveModelKind<QuestObjective>;
template class QuestObjectiveModelKind<QuestObjectiveGenerateTerrainObject>;
