// A character's way into the world and back into the store: world entry, the save that also
// retires a player who has left, the inventory set-up and the rested experience granted at load.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "net/packets/CharacterInfoPackets.h"
#include "rules/Buff.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainViewers.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerQuestEvents.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerSocial.h"
#include "world/players/PlayerStore.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/SocialStore.h"

namespace {

// Serialises world entries, so that one character is never loaded twice at once. A lock of its
// own, not the party creation lock: the party load inside takes a party's stripe lock, which
// must come before the creation lock.
MUTEX g_worldEntryMutex;

constexpr uint64_t kShipIdBase = uint64_t(1) << 32;
constexpr uint64_t kNoCauser = ~uint64_t{0};
// The character event that tells a retired player's onlookers it is gone, and its queue.
constexpr uint8_t kEventCharacterGone = 2;
constexpr int kCharacterGoneQueue = 3;

// The faction of a playable species, which attitudes compare, and its buffs: each one its
// definition names, at the player's own level, caused by the player itself.
void ApplySpeciesBuffs(const SharedPointer<Player_t>& self) REQUIRES(self->GetMutex()) {
    self->speciesRecord->speciesValue = self->GetFactionId();
    SharedPointer<const Species> species = Species::GetSpecies(self->speciesRecord->speciesId);
    if (!species || species->IsNpcSpecies())
        return;
    std::vector<uint64_t> ids(species->buffs.begin(), species->buffs.end());
    std::sort(ids.begin(), ids.end());
    const SharedPointer<Entity> entity(self);
    const TIME now = TIME::Now();
    const uint8_t level = self->GetOwnLevel(nullptr);
    for (const uint64_t id : ids) {
        const SharedPointer<const Buff> definition = Buff::GetBuff(id);
        if (!definition)
            continue;
        SharedPointer<CharacterBuff> buff =
            ScheduleBuffTick(definition, entity, entity, now, 0.0, 1.0, 0, {kNoCauser, kNoCauser}, level);
        Entity::AddBuff(entity, Entity::GetCauserKey(entity, *definition), buff);
    }
}

// The experience a level needs.
double ExperienceForLevel(uint32_t level) { return std::floor(std::pow(1.1, double(level) - 1.0) * 10000.0); }

// Runs `work` with the caller's guard, which holds `mutex`, let go, and takes it again after.
template <class F> void WithoutHeldLock(LOCK& held, SharedMutex& mutex, F&& work) REQUIRES(mutex) {
    UNLOCKED out(held, mutex);
    work();
}

} // namespace

uint64_t Player_t::GetFactionId() const {
    return Species::GetPlayableFactionId(speciesRecord->speciesId).value_or(kNoFaction);
}

uint32_t Player_t::EnterWorld(const SharedPointer<Player_t>& self, LOCK& callerLock, uint64_t characterId_,
                              const CharacterKey_t& key, bool byKey) {
    PlayerStore& store = Host<PlayerStore>::Get();
    for (bool savedOnce = false;;) {
        LOCK entry(g_worldEntryMutex);
        SharedPointer<Player_t> online =
            byKey ? OnlinePlayers::GetPlayerByKey(key) : OnlinePlayers::GetPlayer(characterId_);
        if (online) {
            entry.Unlock();
            // The other player object is looked at and saved without this one's lock: the save
            // of a leaving player waits for chunk locks, which the NPC tick holds while it waits
            // for player locks, and two players may share a stripe.
            enum class EOnline { Busy, Playing, Leaving, LetGo } seen = EOnline::Busy;
            bool kept = false;
            self->GetMutex().AssertHeld(); // in `callerLock`
            WithoutHeldLock(callerLock, self->GetMutex(), [&] {
                {
                    LOCK onlineLock(online->GetMutex(), 10);
                    if (onlineLock)
                        seen = online->save.retired        ? EOnline::LetGo
                               : online->IsRemovedFromWorld() ? EOnline::Leaving
                                                              : EOnline::Playing;
                }
                // A character that has left is let go by its next save. The save tick shares the
                // slow scheduler with the terrains' world ticks, which on a loaded server hold it
                // back for minutes: the entry runs that save itself and enters once it let go.
                if (seen == EOnline::Leaving && !savedOnce) {
                    savedOnce = true;
                    kept = Player_t::Save(online);
                } else if (seen == EOnline::Leaving) {
                    kept = true;
                }
            });
            if (self->loginState.load() != ELoginState::AccountLoggedIn)
                return kEnterNotAtSelection;
            if (seen == EOnline::Busy || seen == EOnline::Playing)
                return kEnterAlreadyOnline;
            if (kept)
                return kEnterStillLeaving;
            // Let go, by this save or by one running elsewhere that has not reached the registry
            // yet: its entry is stale and gives way (only to a player that left for good).
            if (seen == EOnline::LetGo)
                OnlinePlayers::RemoveOnlinePlayer(*online);
            continue;
        }
        if (byKey)
            self->characterKey = key;
        else
            self->characterId = characterId_;
        self->gameMode = ServerSettings::GameMode();
        if (!store.LoadPlayer(self, !byKey)) {
            self->characterId = kNone;
            return kEnterLoadFailed;
        }
        if (!OnlinePlayers::AddOnlinePlayerIfAbsent(self)) {
            self->characterId = kNone;
            return kEnterAlreadyOnline;
        }
        break;
    }

    LOCK lock(self->GetMutex());
    self->InitializeInventory(false);
    // The play clock runs from world entry on, nested with the despawns and spawns that follow.
    if (self->presence.playClockCount++ == 0)
        self->presence.playClockStart = TIME::Now();
    PlayerPosition_t& position = *self->positionRecord;
    if (position.spaceLocation.y < kShipIdBase)
        position.locationKind = 2;
    if (position.locationKind == 1)
        position.ship = Host<PlayerShipsHost>::Get().LoadSpaceShip(position.spaceLocation.y);

    // The character's stored vehicles enter the world (once per process: a later login finds them).
    Host<PlayerVehicleHost>::Get().LoadVehiclesOfPlayer(self->characterId);

    StartTicks(self);
    ApplySpeciesBuffs(self);
    Host<PlayerQuestEventHost>::Get().MarkCompletedQuests(*self);
    PlayerVitals_t& vitals = *self->vitals;
    const double growth = std::pow(double(1.1f), double(self->experienceRecord->level) - 1.0);
    vitals.maxMana = uint32_t(std::trunc(1500.0 * growth));
    vitals.maxFood = 4000;
    // The stats give maximum health and breath; the stored health and breath stay as they were,
    // within those maximums (the recalculation keeps health within it, but raises breath by the
    // growth of its maximum).
    const uint32_t storedBreath = vitals.breath;
    RecalculateStats(self);
    vitals.breath = std::min(storedBreath, vitals.maxBreath);
    vitals.mana = std::min(vitals.mana, vitals.maxMana);
    vitals.food = std::min(vitals.food, vitals.maxFood);
    ELoginState expected = ELoginState::AccountLoggedIn;
    self->loginState.compare_exchange_strong(expected, ELoginState::OutOfWorldTicking);
    return kEnterEntered;
}

void Player_t::ApplyRestedExperience(uint32_t storedRested, uint64_t storedTime, uint64_t nowSeconds) {
    PlayerExperience_t& record = *experienceRecord;
    record.restedExperience = storedRested;
    if (storedTime >= nowSeconds)
        return;
    const uint32_t level = record.level;
    const double d = ExperienceForLevel(level);
    if (d <= 0)
        return;
    const double gap = d - std::min(double(record.experience), d);
    const bool furtherLevels = level + 1 < 50;

    // The stored amount in levels, counted from the current experience.
    double r = storedRested;
    double f = 0;
    if (r <= gap) {
        f = r / d;
    } else {
        f = gap / d;
        r -= gap;
        for (uint32_t l = level; furtherLevels && l < 49; ++l) {
            const double next = ExperienceForLevel(l + 1);
            if (r > next) {
                r -= next;
                f += 1;
            } else {
                f += r / next;
                break;
            }
        }
    }
    double m = std::max(0.0, std::min(f + double(nowSeconds - storedTime) * 0.125 / 86400.0, 0.75));

    // Back into experience points.
    if (gap / d >= m) {
        record.restedExperience = uint32_t(std::floor(d * m));
        return;
    }
    double rested = gap;
    m -= gap / d;
    for (uint32_t l = level; furtherLevels && l < 49; ++l) {
        const double next = ExperienceForLevel(l + 1);
        if (m <= 1) {
            rested += std::floor(next * m);
            break;
        }
        rested += next;
        m -= 1;
    }
    record.restedExperience = uint32_t(rested);
}

bool Player_t::Save(const SharedPointer<Player_t>& player) {
    if (!player)
        return false;
    bool keep = false;
    bool loaded = false;
    uint64_t shipOwner = kNone, shipGroup = kNone;
    std::vector<SharedPointer<Terrain>> heldTerrains;
    std::optional<VECTOR3<double>> leftPlace; // where a retired player stood on its terrain
    uint64_t leftInstance = kNone;
    bool declineInvitation = false;
    bool leaveWritten = false; // the state the player left with is committed
    {
        LOCK lock(player->GetMutex());
        // A player let go is written no more: its character may be back in the world by now,
        // in another player object whose saves this one's stale state would overwrite.
        if (player->save.retired)
            return false;
        loaded = player->characterId != kNone;
        if (loaded) {
            shipOwner = player->characterId;
            if (SharedPointer<SecondaryGroup_t> group = player->social.secondaryGroup)
                shipGroup = group->id;
            const bool leftForGood = player->IsRemovedFromWorld() && player->pendingAtomicActions.load() == 0;
            if (SharedPointer<Party> party = player->social.party) {
                LOCK partyLock(party->GetMutex());
                // A relogged character's entry holds its new player object: only this one goes offline.
                if (leftForGood) {
                    auto member = party->members.find(player->characterId);
                    if (member != party->members.end() && member->second.player.get() == player.get())
                        party->SetMemberOffline(player->characterId);
                }
                Host<SocialStore>::Get().SavePartySettings(party->partyId, party->lootMethod, party->lootQuality);
            }
            declineInvitation = leftForGood && player->social.invitation;
            player->AccumulatePlayTime();
            const EPlayerSave saved = Host<PlayerStore>::Get().SavePlayer(*player);
            if (saved == EPlayerSave::Saved) {
                player->save.saveFailureLog.Clear();
                leaveWritten = player->IsRemovedFromWorld() && !player->leaveSaved.load();
            } else if (player->save.saveFailureLog.Due("save failed")) {
                // A failing disk fails every save of every player every few seconds: each player's
                // failure is logged once, and again only after one of its saves went through.
                Log(LOGFILE_ERROR, LOG_ERROR,
                    "Character " + std::to_string(player->characterId) + " (\"" + player->nameRecord->name +
                        "\") could not be saved: " +
                        (saved == EPlayerSave::NoRow ? "its row is missing" : "the commit failed") +
                        "; its stored state is the previous save's until a save succeeds.");
            }
            // A carried player that has left is reported gone to the server that stores it, and
            // the vehicle it rides is written with it. A player that the link to another server
            // still holds stays until the link lets it go. A player whose save failed stays in the
            // registry too, and its save is tried again on the next save tick and at the stop:
            // dropped now, its progress since the last save would be lost.
            if (leftForGood && player->homeId != kNone)
                ReportLeftToHomeServer(player);
            keep = !leftForGood || saved != EPlayerSave::Saved || !CheckOtherServerLink(player);
            player->SaveRiddenVehicle(!keep);
            player->save.retired = !keep;
            if (!keep) {
                // A player that leaves for good lets go of the terrain it stood on and those it
                // kept loaded, with the chunks it held there.
                if (player->positionRecord->terrain) {
                    leftPlace = player->GetPosition();
                    leftInstance = player->GetTerrainInstanceID();
                    heldTerrains.push_back(std::move(player->positionRecord->terrain));
                }
                for (auto& [location, terrain] : player->movement.terrainCache)
                    if (terrain)
                        heldTerrains.push_back(std::move(terrain));
                player->movement.terrainCache.clear();
                // Nobody is shown the player any more; a packet naming it would keep it alive.
                player->ClearAttachedPackets();
            }
        }
    }
    // An invitation left unanswered ends with the invited player's stay in the world: else a
    // party of its creator alone would stay registered.
    if (declineInvitation)
        Party::DeclineInvitation(player);
    // The players who saw the retired player are told it is gone (character event 2); its own
    // terrain is the first one held.
    if (leftPlace && !heldTerrains.empty())
        TerrainViewers::SendToNearbyPlayers(*heldTerrains.front(),
            *leftPlace, leftInstance, NetworkPacketCharacterEvent::Single(kEventCharacterGone, player->characterId),
            kCharacterGoneQueue, player);
    for (const SharedPointer<Terrain>& terrain : heldTerrains)
        TerrainPresence::RemovePlayer(terrain, player);
    if (!keep && loaded) {
        // The cells of the sectors it watched from its ship would hold the player, and through
        // it its connection and its ship, until the server stops.
        Host<PlayerUniverseHost>::Get().RemovePlayer(player);
        OnlinePlayers::RemoveOnlinePlayer(*player);
    }
    // A logout is answered once what the player left with is stored (and, unless something
    // still holds the player, once its character may enter again): a stop or a crash after the
    // answer loses none of it.
    if (leaveWritten) {
        player->leaveSaved.store(true);
        WakePlayerConnection(*player);
    }
    // The ships are written after the player's lock is let go: their stripes and the registry
    // need not wait for it.
    if (shipOwner != kNone)
        Host<PlayerShipsHost>::Get().SaveSpaceShipsOf(shipOwner, shipGroup);
    return keep;
}

void SaveOnlinePlayers() {
    for (const auto& [characterId, player] : OnlinePlayers::GetOnlinePlayers())
        Player_t::Save(player);
}
