/*
 * Runs crafting as the player's current cast, from the request to the last item. StartCrafting
 * checks the request, shows the cast bar, stores a TickEventCraft in the combat record and
 * schedules it; each run of that event then makes one craft through CraftingHost and renews or
 * ends the bar. The combat record's current cast is the shared state: it must be empty for a
 * crafting to start, and Cancel empties it again. The player's lock guards it, but is not held
 * while the host is asked about the station or told to craft.
 */
#include "world/players/PlayerCrafting.h"

#include <algorithm>

#include "core/Host.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainHandle.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"

namespace {
constexpr int kCraftErrorQueue = 2;
constexpr int kCraftCastQueue = 0;
constexpr uint8_t kCraftCastKind = 2;
constexpr uint64_t kCraftNoTarget = ~uint64_t(0);
} // namespace

// Both numbers are fitted to signed 32 bits: a request for 3000000000 runs becomes 2147483647
// instead of a negative count, and a craft time of 0 becomes 1. The first run comes after one
// interval, so the first item also takes its craft time.
TickEventCraft::TickEventCraft(uint32_t runs, uint32_t craftTimeMs, const SharedPointer<Player_t>& player,
                               const CraftingRecipe_t& recipe, bool flag, CraftingMaterialSlots slots)
    : TickEvent(int32_t(std::min(runs, PlayerCrafting::kMaxRuns)), EFirstRun::AfterInterval,
                int32_t(std::clamp<uint32_t>(craftTimeMs, 1, PlayerCrafting::kMaxRuns))),
      player_(player),
      recipe_(recipe),
      flag_(flag),
      slots_(std::move(slots)) {}

void TickEventCraft::Cancel() {
    if (const SharedPointer<Player_t> player = player_.Lock()) {
        LOCK lock(PlayerMutex(*player));
        // Cleared only if it is still this crafting; another cast may have taken its place and
        // must stay.
        if (CombatOf(*player).currentCast.get() == this)
            CombatOf(*player).currentCast = {};
    }
    // With the player forgotten, a run that still comes finds nobody and finishes without
    // crafting.
    player_ = {};
}

void TickEventCraft::DoTickAction() {
    // The strong pointer keeps the player alive for the whole run; the event itself holds only a
    // weak one.
    const SharedPointer<Player_t> player = player_.Lock();
    if (!player) {
        Finish();
        return;
    }
    // Called without the player's lock, since Craft takes it itself. A failed craft does not
    // return here: it finishes the event and goes on, so that the client's cast bar is ended too.
    if (!Host<CraftingHost>::Get().Craft(player, recipe_, flag_, slots_))
        Finish();
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    // The client's cast bar: a new one for the next item, or its end after the last.
    if (IsFinished() || remainingRuns == 0)
        NetworkPacket::Send(SharedPointer<NetworkPacket>(
                                new NetworkPacketAbortCast(GetPlayerAddressedIds(player.get()), peer, ~uint32_t(0), 0)),
                            peer, kCraftCastQueue);
    else
        NetworkPacket::Send(
            SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
                GetPlayerAddressedIds(player.get()), peer, ~uint32_t(0), recipe_.id, recipe_.craftTimeMs, 0,
                PlayerAsPeer(*player).GetPlayerId(), kCraftNoTarget, kCraftCastKind)),
            peer, kCraftCastQueue);
}

void PlayerCrafting::StartCrafting(const SharedPointer<Player_t>& player, uint64_t recipeId, uint32_t repeat,
                                   bool flag, const CraftingMaterialSlots& slots) {
    CraftingHost& host = Host<CraftingHost>::Get();
    CraftingRecipe_t recipe;
    if (!host.FindRecipe(recipeId, recipe))
        return;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position;
    uint64_t instance = 0;
    {
        // Copies the place under the lock and lets go, because the station check must run with no
        // player lock held.
        LOCK lock(PlayerMutex(*player));
        terrain = PositionOf(*player).terrain;
        position = PositionOf(*player).position;
        instance = PositionOf(*player).terrainInstanceId;
    }
    // Only remembered for now. The answer is reported after the material check, so a player who
    // lacks both gets the error for the materials.
    const bool atStation = terrain && host.CanCraftRecipeAt(terrain, position, instance, recipe);

    // Held to the end, so that no other cast can slip in between the check for a running cast and
    // the storing of this one.
    LOCK lock(PlayerMutex(*player));
    if (PlayerAsCharacter(*player).IsDead())
        return;
    PlayerProfessionState_t& professions = ProfessionStateOf(*player);
    if (recipe.needsLearning && !professions.learnedRecipes.contains(recipe.id))
        return;
    // Looked up, not inserted: a request must not give the player a profession it never learned.
    const auto profession = professions.professions.find(recipe.professionId);
    // A profession the player lacks counts as skill 0, so a recipe that requires 0 is still open
    // to them.
    const uint32_t skill = profession == professions.professions.end() ? 0 : profession->second.skill;
    if (skill < recipe.requiredSkill)
        return;
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    if (!host.HasEnoughCraftingMaterial(*player, recipe, flag, slots))
        return SendErrorCode(peer, kMaterialsMissing, kCraftErrorQueue);
    if (!atStation)
        return SendErrorCode(peer, kStationMissing, kCraftErrorQueue);
    if (CombatOf(*player).currentCast)
        return;
    // Sent before the event is scheduled, so this first cast bar goes out ahead of the packets the
    // runs send on the same queue.
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
                            GetPlayerAddressedIds(player.get()), peer, ~uint32_t(0), recipe.id, recipe.craftTimeMs, 0,
                            PlayerAsPeer(*player).GetPlayerId(), kCraftNoTarget, kCraftCastKind)),
                        peer, kCraftCastQueue);
    SharedPointer<TickEvent> craft(new TickEventCraft(repeat, recipe.craftTimeMs, player, recipe, flag, slots));
    // Stored before scheduling, as Cancel compares the current cast with the event and has to find
    // it there.
    CombatOf(*player).currentCast = craft;
    const TIME now = TIME::Now();
    TickEventScheduler::AddTickEventDelayed(craft, SCHEDULER_FAST, &now, 0);
}
