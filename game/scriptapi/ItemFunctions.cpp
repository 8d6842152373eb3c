/*
 * Implements the script functions that read item stacks, roll loot, query loot eligibility and
 * profession skill, and take terrain effects or combat objects away. Each Lua entry point hands a
 * body to ScriptFrame::Run with the failure result its script gets; the body checks its arguments,
 * then pushes results or gives up. GetItem, GetContainedOre and GetLoot make item handles through
 * PushItem, and the getters take such a handle back through OnlyItem without going to the
 * inventory again. Bodies that read a character's state lock it first and leave the release to the
 * call's context.
 */
#include "game/scriptapi/ScriptFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Random.h"
#include "core/TickEvent.h"
#include "game/scriptapi/ItemObjects.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/ScriptOptions.h"
#include "items/BlockTables.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/PlayerInventory.h"
#include "items/Professions.h"
#include "terrain/TerrainEffect.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"

// Item handles are snapshots: reading one needs no lock. The player is read under its level-1
// lock through the call's context.

namespace {
namespace item_fns {

// Both limits are inclusive: bag 7 and slot 31 can still be read, bag 8 or slot 32 fails.
constexpr uint8_t kLastCarriedBag = 7;
constexpr uint16_t kLastSlot = 31;

// The handle copies the stack, so callers may pass a local or a reference into an inventory.
int PushItem(ScriptFrame& f, const SharedPointer<const Item>& item, const InventoryItem_t& stack) {
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::InventoryItemObject(item, stack)));
}

// The one item handle argument of a getter; empty for anything else.
SharedPointer<Lua::InventoryItemObject> OnlyItem(ScriptFrame& f) {
    if (f.Count() != 1)
        return {};
    SharedPointer<Lua::InventoryItemObject> item = f.Handle<Lua::InventoryItemObject>(1);
    // A handle without a definition counts as no handle, so callers that test the handle may
    // dereference its item unchecked.
    return item && item->item ? item : SharedPointer<Lua::InventoryItemObject>();
}


int GetItemBody(ScriptFrame& f) {
    if (f.Count() != 2 || !f.IsTable(2))
        return f.Fail();
    const std::vector<double> place = *f.Array(2);
    SharedPointer<Player_t> player = f.Player(1);
    // The size test must pass before place[0] and place[1] are read, and the lock must be held
    // before the inventory is.
    if (place.size() != 2 || !player || !f.LockCharacter(PlayerAsCharacter(*player)))
        return f.Fail();
    PlayerMutex(*player).AssertHeld(); // held by the call's context until it commits
    const uint8_t bag = uint8_t(SaturateToUInt32(place[0]));
    const uint16_t slot = uint16_t(SaturateToUInt32(place[1]));
    if (bag > kLastCarriedBag || slot > kLastSlot)
        return f.Fail();
    // This points into the live inventory, so the lock has to last until PushItem has copied the
    // stack.
    const InventoryItem_t* stack = InventoryOf(*player).GetSlot(bag, slot);
    if (!stack || stack->count == 0 || !stack->item)
        return f.Fail();
    return PushItem(f, stack->item, *stack);
}

int GetContainedOreBody(ScriptFrame& f) {
    SharedPointer<Lua::InventoryItemObject> handle = OnlyItem(f);
    const auto* block = handle ? dynamic_cast<const ItemBlockSolid*>(handle->item.get()) : nullptr;
    if (!block || !block->canContainOre)
        return f.Fail();
    // The low 8 bits of the flags number the ore and 0 means none: flags 0x0102 give ore 2, flags
    // 0x0100 fail.
    const uint32_t ore = handle->stack.flags & 0xFF;
    const ItemOre* oreItem = ore ? GetOreItem(ore) : nullptr;
    SharedPointer<const Item> definition = oreItem ? ItemManager::GetItem(oreItem->id) : SharedPointer<const Item>();
    if (!definition)
        return f.Fail();
    // The result is a newly built stack; the count and flags of the block's own stack do not carry
    // over.
    return PushItem(f, definition, InventoryItem_t(definition->id, {}, 0, 1, definition));
}

int GetLootBody(ScriptFrame& f) {
    if (f.Count() != 3 || !f.IsText(1) || !f.IsNumber(2) || !f.IsNumber(3))
        return f.Fail();
    std::optional<std::string> name = f.Text(1);
    if (!name)
        return f.Fail();
    SharedPointer<const LootTable> table = LootTable::GetLootTable(*name);
    if (!table)
        return f.Fail();
    const uint32_t level = SaturateToUInt32(*f.Number(2));
    const uint16_t factor = uint16_t(SaturateToUInt64(*f.Number(3)));
    if (factor == 0)
        return f.Fail();
    // Each call seeds its own generator with the next random number of the call's context.
    XOrShift_RNG_64 rng(f.Context().NextRandom());
    InventoryItem_t stack;
    SharedPointer<const Item> item;
    bool personal = false;
    auto noFlags = [](const Item&, XOrShift_RNG_64&) -> uint16_t { return 0; };
    // The one level given serves as both level arguments. A roll that yields no item or an empty
    // stack fails like an unknown table.
    if (!table->GenerateLoot(rng, {{factor, 1.0}}, stack, item, level, level, noFlags, personal) || !item ||
        stack.count == 0)
        return f.Fail();
    return PushItem(f, item, stack);
}

// Only a corpse keeps loot for players; a player or a vehicle never has any.
int IsEligibleForLootBody(ScriptFrame& f) {
    if (f.Count() != 2 || !f.IsHandle(1) || !f.IsHandle(2))
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    SharedPointer<Player_t> player = f.Player(2);
    if (!character || !player || !f.LockCharacter(*character))
        return f.Fail();
    const NPC_t* npc = dynamic_cast<const NPC_t*>(character.get());
    // A character of another kind is a valid question with the answer false, unlike bad arguments
    // or a failed lock, which return nothing.
    if (!npc)
        return f.PushBoolean(false);
    npc->GetMutex().AssertHeld(); // held by the call's context until it commits
    // Only the player's ID is needed here, so just the NPC is locked.
    return f.PushBoolean(npc->HasLootFor(PlayerAsCharacter(*player).GetID()));
}

int GetProfessionSkillBody(ScriptFrame& f) {
    if (f.Count() != 2 || !f.IsText(2))
        return f.Fail();
    SharedPointer<Player_t> player = f.Player(1);
    std::optional<std::string> text = f.Text(2);
    if (!player || !text)
        return f.Fail();
    const uint64_t id = Lua::LeadingUnsigned(*text);
    // An unknown profession fails, while a known one the player has no entry for gives level 0
    // below.
    if (!f.LockCharacter(PlayerAsCharacter(*player)) || !GetProfession(id))
        return f.Fail();
    const auto& professions = ProfessionStateOf(*player).professions;
    auto found = professions.find(id);
    const uint32_t level = found == professions.end() ? 0 : (found->second.level & 0xFF);
    f.PushNumber(level);
    // The second result grows by 50 per level: level 0 gives 100, level 10 gives 600. The highest
    // level, 255, gives 12850, so the 16-bit cast loses nothing.
    f.PushNumber(double(uint16_t((level + 2) * 50)));
    return 2;
}

// Ends a terrain effect (its terrain takes it away later), also one already ended; or takes a
// character's combat object away, at once or after a delay.
int RemoveBody(ScriptFrame& f) {
    if (f.Count() < 1 || f.Count() > 2 || (f.Count() == 2 && !f.IsNumber(2)) || !f.IsHandle(1))
        return 0;
    // An effect handle is finished here whatever the second argument says; the delay counts only
    // for combat objects.
    if (SharedPointer<Lua::TerrainEffectObject> effect = f.Handle<Lua::TerrainEffectObject>(1)) {
        if (effect->effect)
            effect->effect->Finish();
        return 0;
    }
    SharedPointer<Lua::CombatObjectObject> object = f.Handle<Lua::CombatObjectObject>(1);
    if (!object || !object->character || !f.LockCharacter(*object->character))
        return 0;
    auto placements = object->character->combatObjects.find(object->name);
    if (placements == object->character->combatObjects.end())
        return 0;
    // The placement leaves the character's list now, under its lock, even when a delay puts off
    // the Undo.
    placements->second.erase(object->placement);
    // A delay is taken as milliseconds up to 2^31 - 1, the longest interval a tick event has.
    uint64_t delay = 0;
    if (f.Count() == 2) {
        const double given = f.Number(2).value_or(0);
        // NaN needs its own test because it compares false with 0. Capping before the cast keeps
        // huge values in range: -5 gives 0, 2.7 gives 2, 1e12 gives 2147483647.
        delay = std::isnan(given) || given <= 0 ? 0 : uint64_t(std::min(given, double(INT32_MAX)));
    }
    // Copied because the tick event can run after this call and its handle are gone.
    CombatPlacement_t records = object->records;
    const uint64_t placement = object->placement;
    // Undo runs right here only without a delay and once the call's changes are committed. If the
    // commit fails, a delay of 0 becomes an interval of 1 in the event below.
    if (delay == 0 && f.CommitFrom(0)) {
        CombatObjects::Undo(records, placement);
        return 0;
    }
    SharedPointer<TickEvent> undo(new TickEventLambda(
        1, EFirstRun::AfterInterval, int32_t(std::max<uint64_t>(delay, 1)),
        [records = std::move(records), placement](TickEventLambda&, TIME) {
            CombatObjects::Undo(records, placement);
            return true;
        }));
    // The scheduler is given the time of the call, not a fresh clock reading.
    const TIME at = f.Context().callTime;
    TickEventScheduler::AddTickEventDelayed(undo, SCHEDULER_SLOW, &at, 0);
    return 0;
}

} // namespace item_fns
} // namespace

// GetItem and GetLoot answer a failure with nil; the other functions here return no value at all.
int Lua::GetItem(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, item_fns::GetItemBody); }

int Lua::GetItemType(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        SharedPointer<Lua::InventoryItemObject> item = item_fns::OnlyItem(f);
        // A missing handle and a type without a name both end as an empty view, so one test covers
        // both failures.
        const std::string_view name = item ? Item::GetTypeName(item->item->GetType()) : std::string_view();
        return name.empty() ? f.Fail() : f.PushText(name);
    });
}

int Lua::GetQuality(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        SharedPointer<Lua::InventoryItemObject> item = item_fns::OnlyItem(f);
        // Quality comes from the definition and this stack's flags together, so two stacks of one
        // item can differ.
        const std::string_view name =
            item ? Item::GetQualityName(item->item->GetQuality(item->stack.flags)) : std::string_view();
        return name.empty() ? f.Fail() : f.PushText(name);
    });
}

int Lua::GetItemLevel(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        SharedPointer<Lua::InventoryItemObject> item = item_fns::OnlyItem(f);
        return item ? f.PushNumber(item->item->GetItemLevel(item->stack.flags)) : f.Fail();
    });
}

int Lua::GetItemCount(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        SharedPointer<Lua::InventoryItemObject> item = item_fns::OnlyItem(f);
        // This is the count when the handle was made; later inventory changes do not show.
        return item ? f.PushNumber(item->stack.count) : f.Fail();
    });
}

int Lua::GetMinLevel(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) {
        SharedPointer<Lua::InventoryItemObject> item = item_fns::OnlyItem(f);
        return item ? f.PushNumber(item->item->GetMinLevel(item->stack)) : f.Fail();
    });
}

int Lua::GetContainedOre(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, item_fns::GetContainedOreBody); }
int Lua::GetLoot(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, item_fns::GetLootBody); }
int Lua::IsEligibleForLoot(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, item_fns::IsEligibleForLootBody); }
int Lua::Remove(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, item_fns::RemoveBody); }
int Lua::GetProfessionSkill(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, item_fns::GetProfessionSkillBody);
}
