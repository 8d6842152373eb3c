#include "game/scriptapi/ScriptFunctions.h"

#include <cstdint>
#include <vector>

#include "game/scriptapi/ItemObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "items/ItemHandle.h"
#include "items/PlayerInventory.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

// A batch changes the bags at once under the player's lock held through the call's context and
// remembers each slot's first content, so that it can be rolled back, announced and sent to the
// server that stores the player as one atomic action. The bags are saved by the player's own
// saving, never here.

namespace {
namespace batch_fns {

// Received stacks are announced in this bag code, as other stacks a player receives.
constexpr uint8_t kReceivedBag = 105;

using Batch = Lua::InventoryChangesObject;

SharedPointer<Player_t> PlayerOf(const Batch& batch) { return SharedPointer<Player_t>(batch.player); }

// Sends the changed slots to the server that stores the player, when another one does. Under the
// player's lock.
void SendToHomeServer(const SharedPointer<Player_t>& player, const Batch& batch) {
    player->GetMutex().AssertHeld();
    if (player->homeId == Player_t::kNone)
        return;
    AtomicPlayerActionParts parts;
    player->MakeSetItemActions(parts, batch.changed);
    SendAtomicPlayerAction(player, std::move(parts));
}

// The changed slots' contents now, then each received stack. Holds no script lock.
void Announce(const SharedPointer<Player_t>& player, const Batch& batch) {
    Player_t::SendInventoryUpdate(player, batch.changed, true);
    for (const InventoryItem_t& stack : batch.received)
        Player_t::SendItemPacket(player, stack, kReceivedBag, 0);
}

void Publish(const SharedPointer<Batch>& batch) {
    SharedPointer<Player_t> player = PlayerOf(*batch);
    {
        LOCK hold(player->GetMutex());
        SendToHomeServer(player, *batch);
    }
    Announce(player, *batch);
}

// The batch argument with its player locked; empty when either is wrong.
SharedPointer<Batch> LockedBatch(ScriptFrame& f, int index) {
    SharedPointer<Batch> batch = f.Handle<Batch>(index);
    if (!batch || !PlayerOf(*batch) || !f.LockCharacter(*batch->player))
        return {};
    return batch;
}

int StartBody(ScriptFrame& f) {
    if (f.Count() < 1 || f.Count() > 2 || (f.Count() == 2 && !f.IsBoolean(2)))
        return f.Fail();
    SharedPointer<Player_t> player = f.Player(1);
    if (!player || !f.LockCharacter(PlayerAsCharacter(*player)))
        return f.Fail();
    const bool keep = f.Count() == 1 || *f.Boolean(2);
    SharedPointer<Batch> batch(new Batch(PlayerAsCharacter(player)));
    if (keep) {
        f.After([batch] { Publish(batch); });
    } else {
        // Runs while the player's lock is still held, just before the call releases it: what
        // CommitInventoryChanges has not emptied by then goes back.
        f.QueueUnderCharacter(*batch->player, [batch, player]() {
            player->GetMutex().AssertHeld();
            player->ApplyInventoryChanges(batch->originals);
        });
    }
    return f.PushObject(SharedPointer<LuaContext::Object_t>(batch));
}

int StoreBody(ScriptFrame& f) {
    if (f.Count() < 2 || f.Count() > 3 || (f.Count() == 3 && !f.IsBoolean(3)))
        return f.Fail();
    SharedPointer<Lua::InventoryItemObject> item = f.Handle<Lua::InventoryItemObject>(2);
    if (!item)
        return f.Fail();
    SharedPointer<Batch> batch = LockedBatch(f, 1);
    if (!batch)
        return f.Fail();
    const bool announce = f.Count() == 3 && *f.Boolean(3);
    InventoryItem_t copy = item->stack;
    const uint16_t before = copy.count;
    const SharedPointer<Player_t> player = PlayerOf(*batch);
    player->GetMutex().AssertHeld(); // held by the call's context until it commits
    player->PlaceItemInInventory(copy, batch->changed, &batch->originals);
    const uint16_t placed = uint16_t(before - copy.count);
    if (announce)
        batch->received.push_back(InventoryItem_t(item->stack.id, item->stack.data, item->stack.flags, placed, item->item));
    return f.PushBoolean(copy.count == 0);
}

int RemoveBody(ScriptFrame& f) {
    if (f.Count() < 2 || !f.IsTable(2))
        return f.Fail();
    const std::vector<double> place = *f.Array(2);
    if (place.size() < 2)
        return f.Fail();
    const uint8_t bag = uint8_t(SaturateToUInt32(place[0]));
    const uint16_t slot = uint16_t(SaturateToUInt32(place[1]));
    const int32_t count = f.Count() >= 3 && f.IsNumber(3) ? *f.Integer32(3) : -1;
    SharedPointer<Batch> batch = LockedBatch(f, 1);
    if (!batch)
        return f.Fail();
    const SharedPointer<Player_t> player = PlayerOf(*batch);
    player->GetMutex().AssertHeld(); // held by the call's context until it commits
    InventoryItem_t taken = player->TakeItemFromSlot(bag, slot, count, batch->changed, &batch->originals);
    if (taken.count == 0 || !taken.item)
        return f.Fail();
    SharedPointer<const Item> definition = taken.item;
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::InventoryItemObject(definition, taken)));
}

int CommitBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<Batch> batch = LockedBatch(f, 1);
    if (!batch)
        return f.Fail();
    SharedPointer<Player_t> player = PlayerOf(*batch);
    SendToHomeServer(player, *batch);
    batch->originals.clear();
    f.After([batch, player] { Announce(player, *batch); });
    return f.Fail(); // false, whatever happened
}

int UndoBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    if (SharedPointer<Batch> batch = LockedBatch(f, 1)) {
        // A copy: the batch keeps its originals (a kept batch can still be rolled back again).
        Player_t::InventoryOriginals originals = batch->originals;
        const SharedPointer<Player_t> player = PlayerOf(*batch);
        player->GetMutex().AssertHeld(); // held by the call's context until it commits
        player->ApplyInventoryChanges(originals);
    }
    return f.Fail();
}

} // namespace batch_fns
} // namespace

int Lua::StartInventoryChanges(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, batch_fns::StartBody); }
int Lua::StoreItem(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, batch_fns::StoreBody); }
int Lua::RemoveItem(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, batch_fns::RemoveBody); }
int Lua::CommitInventoryChanges(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, batch_fns::CommitBody); }
int Lua::UndoInventoryChanges(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, batch_fns::UndoBody); }
