/*
 * Implements the player object: its creation and end, the queue of jobs run for it, its combat
 * figures, its ability and item searches, and the accessors that hand its records to code knowing
 * the class by name alone. Work enters through AddPlayerJob, waits in jobs_ and is run by a runner
 * job; a queue that is full ends in a disconnect instead. The combat figures are computed on
 * demand from the vitals, the equipment and the player's own level. Much of the shared state is
 * guarded by the player's stripe lock, which several functions assert rather than take. Sending to
 * party and surroundings needs a party lock and a terrain lock as well, so the order of taking and
 * releasing locks matters there.
 */
#include "world/players/Player.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/GlobalObjects.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/TickEvent.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/RuleDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "terrain/Terrain.h"
#include "terrain/VoxelModel.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/OnlineAccounts.h"
#include "world/players/Party.h"
#include "world/players/PlayerConversation.h"
#include "world/players/PlayerIgnoreList.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerJobs.h"
#include "world/players/PlayerServices.h"

namespace {

// Numbers the players in order of construction. The number, not the character id, selects a
// player's lock stripe; being atomic, the counter gives concurrent constructions different
// numbers.
std::atomic<uint64_t> g_lockIndexCounter{0};
// Counts the living players whose homeId is not kNone. The constructor adds and the destructor
// subtracts under the same test of homeId, so the count stays right as long as homeId is the same
// at both ends.
std::atomic<uint64_t> g_takenOverPlayers{0};

} // namespace

// A fresh record already counts as old: its positionTime lies 1000000000 units of TIME before the
// construction, not at it.
PlayerPosition_t::PlayerPosition_t() : positionTime(TIME::Now() - TIME(1000000000)) {}
PlayerPosition_t::~PlayerPosition_t() = default;
PlayerPosition_t::PlayerPosition_t(const PlayerPosition_t&) = default;
PlayerPosition_t& PlayerPosition_t::operator=(const PlayerPosition_t&) = default;

PlayerBuffs_t::PlayerBuffs_t(const Entity* owner_) : owner(owner_) {}
PlayerBuffs_t::PlayerBuffs_t(const PlayerBuffs_t&) = default;
PlayerBuffs_t& PlayerBuffs_t::operator=(const PlayerBuffs_t&) = default;

// When the record goes together with its player, this runs after the body of ~Player_t but before
// the base destructors, so the Entity part of the owner still exists to be named. A record with a
// null owner unregisters nothing.
PlayerBuffs_t::~PlayerBuffs_t() {
    if (owner)
        Entity::UnregisterAllBuffs(*owner, buffs);
}

// The deletion every player handle uses (world/players/PlayerHandle.h).
template <> void detail::DeleteShared<Player_t>(Player_t* player) noexcept { delete player; }

// Lets code that has no more than a declaration of Player_t lock the player. Players can share a
// stripe, so holding this lock may also keep out work on unrelated players.
SharedMutex& PlayerMutex(const Player_t& player) { return player.GetMutex(); }

// The records one at a time (world/players/PlayerRecordAccess.h).
const PlayerQuestState_t& QuestStateOf(const Player_t& player) { return *player.questState; }
// Unlike GetAccountName and its neighbours further down, these record accessors do not assert the
// player's lock. They return references into the player itself, so a reference must not be kept
// beyond the player's life.
PlayerQuestState_t& QuestStateOf(Player_t& player) { return *player.questState; }
const PlayerProgress_t& ProgressOf(const Player_t& player) { return player.progress; }
PlayerProgress_t& ProgressOf(Player_t& player) { return player.progress; }
const PlayerSocial_t& SocialOf(const Player_t& player) { return player.social; }
PlayerSocial_t& SocialOf(Player_t& player) { return player.social; }
const PlayerMovement_t& MovementOf(const Player_t& player) { return player.movement; }
PlayerMovement_t& MovementOf(Player_t& player) { return player.movement; }
const PlayerInventory_t& InventoryOf(const Player_t& player) { return *player.inventory; }
PlayerInventory_t& InventoryOf(Player_t& player) { return *player.inventory; }
const PlayerAbilityState_t& AbilityStateOf(const Player_t& player) { return *player.abilityState; }
PlayerAbilityState_t& AbilityStateOf(Player_t& player) { return *player.abilityState; }
const PlayerProfessionState_t& ProfessionStateOf(const Player_t& player) { return *player.professionState; }
PlayerProfessionState_t& ProfessionStateOf(Player_t& player) { return *player.professionState; }
const Database::CharacterKey_t& CharacterKeyOf(const Player_t& player) { return player.characterKey; }
const PlayerCombat_t& CombatOf(const Player_t& player) { return player.combat; }
PlayerCombat_t& CombatOf(Player_t& player) { return player.combat; }
const PlayerAccount_t& AccountOf(const Player_t& player) { return player.account; }
PlayerAccount_t& AccountOf(Player_t& player) { return player.account; }
const PlayerServerLinks_t& LinksOf(const Player_t& player) { return player.links; }
PlayerServerLinks_t& LinksOf(Player_t& player) { return player.links; }
const PlayerTerrainState_t& TerrainStateOf(const Player_t& player) { return player.terrainState; }
PlayerTerrainState_t& TerrainStateOf(Player_t& player) { return player.terrainState; }
const PlayerPosition_t& PositionOf(const Player_t& player) { return *player.positionRecord; }
PlayerPosition_t& PositionOf(Player_t& player) { return *player.positionRecord; }
const PlayerVitals_t& VitalsOf(const Player_t& player) { return *player.vitals; }
PlayerVitals_t& VitalsOf(Player_t& player) { return *player.vitals; }
const PlayerExperience_t& ExperienceOf(const Player_t& player) { return *player.experienceRecord; }
PlayerExperience_t& ExperienceOf(Player_t& player) { return *player.experienceRecord; }
const PlayerSpeciesRecord_t& SpeciesOf(const Player_t& player) { return *player.speciesRecord; }
PlayerSpeciesRecord_t& SpeciesOf(Player_t& player) { return *player.speciesRecord; }
const PlayerNameRecord_t& NameRecordOf(const Player_t& player) { return *player.nameRecord; }
PlayerNameRecord_t& NameRecordOf(Player_t& player) { return *player.nameRecord; }

SharedPointer<NetworkPeer> PlayerAsPeer(const SharedPointer<Player_t>& player) {
    return SharedPointer<NetworkPeer>(player);
}
const NetworkPeer& PlayerAsPeer(const Player_t& player) { return player; }
NetworkPeer& PlayerAsPeer(Player_t& player) { return player; }
SharedPointer<Player_t> PeerAsPlayer(const SharedPointer<NetworkPeer>& peer) { return SharedPointer<Player_t>(peer); }
SharedPointer<CharacterBase> PlayerAsCharacter(const SharedPointer<Player_t>& player) {
    return SharedPointer<CharacterBase>(player);
}
const CharacterBase& PlayerAsCharacter(const Player_t& player) { return player; }
CharacterBase& PlayerAsCharacter(Player_t& player) { return player; }
// The handle can be empty: SendAtomicPlayerAction below meets that case for a player that is being
// destroyed, so test the result before using it.
SharedPointer<Player_t> HandleOf(Player_t& player) { return player.SharedFromThis(); }
// Null for a character that is not a player, because a failed dynamic_cast on a pointer yields
// null instead of throwing.
const Player_t* CharacterAsPlayer(const CharacterBase& character) { return dynamic_cast<const Player_t*>(&character); }
SharedPointer<Player_t> CharacterAsPlayer(const SharedPointer<CharacterBase>& character) {
    return SharedPointer<Player_t>(character);
}

// The records as the concern headers hand them to code that knows the class only by name
// (PlayerAccount.h, PlayerSaveState.h, PlayerScriptMessages.h, PlayerConversation.h).
std::string GetAccountName(const Player_t& player) {
    // The lock is needed just for the copy. The name is returned by value, so the caller may go on
    // using it after letting the lock go.
    player.GetMutex().AssertHeld();
    return player.account.accountName;
}

void SetClientSettings(Player_t& player, std::vector<uint8_t> settings) {
    player.GetMutex().AssertHeld();
    player.save.clientSettings = std::move(settings);
}

PlayerScriptMessages_t& GetScriptMessages(Player_t& player) { return player.scriptMessages; }

uint64_t GetNpcPartner(const Player_t& player) {
    player.GetMutex().AssertHeld();
    return player.npcPartnerId;
}

// With npcId equal to kNone this is true for a player who talks to nobody, since kNone is also the
// stored value for "no partner".
bool TalksToNpc(const Player_t& player, uint64_t npcId) {
    player.GetMutex().AssertHeld();
    return player.npcPartnerId == npcId;
}

// Clears the partner only if it is still the one named. If NPC 7 lets go after the player has
// turned to NPC 9, the conversation with 9 stays; StopTalking clears whichever partner is set.
void ForgetNpcPartner(Player_t& player, uint64_t npcId) {
    player.GetMutex().AssertHeld();
    if (player.npcPartnerId == npcId)
        player.npcPartnerId = Player_t::kNone;
}

void TalkToNpc(Player_t& player, uint64_t npcId) {
    player.GetMutex().AssertHeld();
    player.npcPartnerId = npcId;
}

void StopTalking(Player_t& player) {
    player.GetMutex().AssertHeld();
    player.npcPartnerId = Player_t::kNone;
}

// Members are initialised in the order the class declares them, whatever the order written here,
// so lockIndex_ must be declared before lock_, which is bound with it. fetch_add returns the value
// before the addition, so the first player gets index 0; the cast to 32 bits lets the index wrap
// after 2^32 constructions.
Player_t::Player_t(SharedPointer<PlayerNetworkData_t> connection_, uint64_t homeId_, uint64_t linkNumber_,
                   const SharedPointer<Player_t>& hostPlayer_)
    : Character_t({}, {}, {}, 1.0), connection(std::move(connection_)), homeId(homeId_), linkNumber(linkNumber_),
      hostPlayer(hostPlayer_), buffs(this),
      lockIndex_(uint32_t(g_lockIndexCounter.fetch_add(1))), lock_(GetMutex(lockIndex_)),
      jobs_(new PlayerJobQueue) {
    questState->questSourceId = linkNumber;
    if (homeId != kNone)
        g_takenOverPlayers.fetch_add(1);
}

Player_t::~Player_t() {
    if (homeId != kNone)
        g_takenOverPlayers.fetch_sub(1);
}

// A plain pointer that owns nothing, and null for a player without a connection of its own;
// DisconnectFlooding handles both cases.
PlayerNetworkData_t* Player_t::GetNetworkData() const {
    return connection.get();
}

// The state is loaded once so that both comparisons judge the same value; another thread may
// change it between two loads.
bool Player_t::IsRemovedFromWorld() const {
    const ELoginState state = loginState.load();
    return state == ELoginState::LeavingWorld || state == ELoginState::Gone;
}

// Queues a job for this player and sees to it that something will run it. The queue answers in one
// step whether it refused the job, took it and needs a runner, or took it with nothing more to do.
// Accepting a job does not touch the player's lock, so a thread can queue work for a player that
// is busy.
void Player_t::AddPlayerJob(const SharedPointer<QueueJob>& job) {
    if (!job)
        return;
    // A received packet holds its wire bytes until it has run: they count against the queue too.
    const auto* packet = dynamic_cast<const NetworkPacket*>(job.get());
    // Two limits apply, the number of jobs and the bytes they hold. A job that is not a
    // NetworkPacket adds 0 bytes and so weighs on the first limit alone.
    const PlayerJobQueue::EAdded added =
        jobs_->Add(job, packet ? packet->GetReceivedBytesMade() : 0, kMaxQueuedPlayerJobs, kMaxQueuedPlayerJobBytes);
    if (added == PlayerJobQueue::EAdded::Full) {
        DisconnectFlooding();
        return;
    }
    // A runner is scheduled just for the add that asks for one; scheduling one for each add would
    // put several runners on the same queue. The runner is given the queue, not the player.
    if (added == PlayerJobQueue::EAdded::NeedsRunner)
        JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new CharacterQueueJob(jobs_)));
}

void Player_t::RunPlayerJobs() {
    jobs_->Run();
}

// Refusing the job alone would lose a client request silently and leave the client going on;
// the connection is failed instead, which the I/O thread turns into the disconnect (and, for a
// player without a connection of its own, the player is disconnected here).
void Player_t::DisconnectFlooding() {
    // This gates the whole function, not just the log line: a call that is not due returns before
    // the disconnect too, so a burst of refused jobs does not repeat the work for each of them.
    if (!floodLog_.Due("flooding"))
        return;
    // The account name is the player's, under its lock; queueing never waits for the player, so
    // the lock is only tried, and a player busy elsewhere is logged without its account name.
    std::string accountName;
    {
        LOCK tried(GetMutex(), 0);
        if (tried.IsHeld())
            accountName = account.accountName;
    }
    // Shifting right by 20 turns bytes into whole MiB, rounded down: 8388608 bytes print as 8.
    Log(LOGFILE_ERROR, LOG_WARNING, "Player ", characterId, " (account \"", accountName, "\") has more than ",
        kMaxQueuedPlayerJobs, " jobs or ", kMaxQueuedPlayerJobBytes >> 20, " MiB waiting; disconnecting.");
    // With a connection, the player's lock is not needed: marking the record Failed is enough, and
    // waking the I/O set makes its thread look at the record soon instead of at its next event.
    // The set is held weakly, so it may be gone already, and then there is nothing to wake.
    if (PlayerNetworkData_t* record = connection.get()) {
        record->connectionState = EConnectionState::Failed;
        if (SharedPointer<NetworkIOThreadSet> set = record->ioSet.Lock())
            set->Wake();
        return;
    }
    LOCK lock(GetMutex());
    Disconnect(lock);
}

void Player_t::DropPlayerJobs() {
    jobs_->Drop();
}

size_t Player_t::GetPlayerJobCount() const {
    return jobs_->Count();
}

// Maps a key to one of a fixed array of locks. The key is cut to 32 bits first, and different keys
// may land on the same lock, so code that locks two players must allow for both being the same
// mutex.
SharedMutex& Player_t::GetMutex(uint64_t key) {
    return GlobalLocks::players[GlobalLocks::PlayerLockIndex(uint32_t(key))];
}

// Uses the same lock array as GetMutex but a different index function, so one key can lead to a
// different lock here.
SharedMutex& Player_t::GetInventoryMutex(uint64_t key) {
    return GlobalLocks::players[GlobalLocks::PlayerInventoryLockIndex(uint32_t(key))];
}

// Copies the account's identity and nothing else; play time, rank and login state are left to the
// caller, as HandOverPeer shows. It takes no lock itself: the caller must hold those of both
// players.
void Player_t::CopyAccountFields(const Player_t& other) {
    account.accountName = other.account.accountName;
    account.accountId = other.account.accountId;
    account.loginServerAccountId = other.account.loginServerAccountId;
}

uint64_t Player_t::GetTakenOverPlayerCount() { return g_takenOverPlayers.load(); }

// --- entity and character slots --------------------------------------------------------------------

uint8_t Player_t::GetLevel(const Entity* observer) const {
    // The level shown depends on who looks. An observer controlled by another entity is judged as
    // its controller, and the test against the observer itself stops endless recursion for one
    // that controls itself. Within a terrain instance a player sees others at its own level: a
    // level 12 player seen by a level 40 player answers 40. Otherwise, and with no observer, the
    // player's own level counts.
    if (observer) {
        const Entity* controller = const_cast<Entity*>(observer)->GetControllingEntity();
        if (controller && controller != observer)
            return GetLevel(controller);
        if (GetTerrainInstanceID() != kNone && observer->GetEntityType() == BUFFCAUSER_PLAYER)
            return observer->GetLevel(nullptr);
    }
    return GetOwnLevel(observer);
}

SharedPointer<Terrain> Player_t::GetTerrain() const { return positionRecord->terrain; }

SharedPointer<VoxelModel_t> Player_t::GetModel() const {
    SharedPointer<const Species> species = Species::GetSpecies(GetSpeciesID());
    return species ? species->GetModel() : SharedPointer<VoxelModel_t>();
}

CharacterContext_t Player_t::GetCharacterContext() const {
    CharacterContext_t context;
    MakeCharacterContext(context, false);
    return context;
}

VECTOR3<double> Player_t::GetRotation() const {
    const VECTOR3<float>& r = positionRecord->rotation;
    return {double(r.x), double(r.y), double(r.z)};
}

// Rotation is kept in single precision, so a value read back may differ slightly from the one set:
// 0.1 returns as about 0.1000000015. Compare with a tolerance, not for equality.
void Player_t::SetRotation(const VECTOR3<double>& rotation) {
    positionRecord->rotation = {float(rotation.x), float(rotation.y), float(rotation.z)};
}

VECTOR3<int64_t> Player_t::GetBlockSize() const {
    return GetQuarterBlockSize(GetExtents());
}

namespace {

// The weapon of a stack, or null when the slot holds none.
const ItemWeapon* WeaponIn(const InventoryItem_t& stack) {
    const Item* item = stack.item.get();
    const auto* weapon = item && item->GetType() == Item::TypeWeapon ? dynamic_cast<const ItemWeapon*>(item) : nullptr;
    // A weapon without a weaponType counts as no weapon. The callers rely on this and dereference
    // weaponType on a non-null result without testing it.
    return weapon && weapon->weaponType ? weapon : nullptr;
}

// Stands for "no model in use". Comparisons take the position as a whole, so a single coordinate
// of -1 does not mean none.
constexpr TerrainModelPosition_t kNoModelPosition{-1, -1, -1, -1};

} // namespace

// Asked without an ability (no ability counts as an off-hand one); damage resolution asks with
// the hit's ability through the form below.
double Player_t::GetDamageMultiplier() const { return GetDamageMultiplier(kNone); }

// Computes a base factor g from the main stat and Willpower, then decides whether the equipped
// weapons earn all of it or three quarters. The player's own level is used, so the result does not
// change with the observer.
double Player_t::GetDamageMultiplier(uint64_t abilityId) const {
    const uint8_t level = GetOwnLevel(nullptr);
    const double mainStat = double(vitals->mainStat);
    // The divisor grows by 1.5 percent per step and by five steps per level, and the fraction is
    // cut off. At level 1 the exponent is 4, 1.015^4 is about 1.0614, and the divisor is 106.
    const double scale = std::trunc(100.0 * std::pow(1.015, double(5 * int(level) - 1)));
    // Half the main stat over the divisor is added to 1. At level 1 with a main stat of 212 and no
    // Willpower this is 106 / 106 + 1, so g is 2.
    const double g = (1.0 + GetWillpowerPercentage()) * (mainStat * 0.5 / scale + 1.0);
    const ItemWeapon* main = WeaponIn(inventory->GetEquipment(PlayerInventory_t::kMainHandSlot));
    if (main && main->weaponType->hand != ItemWeapon::WeaponType_t::HandEither)
        return g;
    // A main weapon of the HandEither kind earns the full factor only together with an off-hand
    // weapon: either one of the same type name, or one of another type that lists the ability
    // among its offhandAbilities.
    if (main) {
        if (const ItemWeapon* off = WeaponIn(inventory->GetEquipment(PlayerInventory_t::kOffHandSlot))) {
            if (off->weaponType->name == main->weaponType->name)
                return g;
            for (const auto& entry : off->weaponType->offhandAbilities)
                if (entry->abilityId == abilityId)
                    return g;
        }
    }
    // Reached without a main weapon, with a HandEither weapon and no off-hand weapon, and with a
    // mixed pair whose off-hand does not list the ability. A g of 2 becomes 1.5.
    return g * 0.75;
}

// Willpower works both ways with the same fraction: 0.1 multiplies the damage dealt by 1.1 in
// GetDamageMultiplier and the damage taken by 0.9 here.
double Player_t::GetDamageTakenMultiplier() const { return 1.0 - GetWillpowerPercentage(); }

namespace {
// A stat the player has no entry for rates 0, so the percentage functions need no case of their
// own for it.
uint32_t RatingOf(const PlayerVitals_t& vitals, const std::string& stat) {
    auto found = vitals.stats.find(stat);
    return found == vitals.stats.end() ? 0 : found->second;
}
} // namespace

double Player_t::GetCriticalHitChance() const {
    static const std::string kStat = "CriticalHit";
    return GetStatPercentage(kStat, RatingOf(*vitals, kStat));
}

// A stat without a row in the rating table is computed with 0.0 for both of its parameters. The
// leading :: is required: inside the class the plain name finds this member, which hides the free
// function.
double Player_t::GetStatPercentage(const std::string& stat, uint32_t rating) const {
    const std::pair<double, double>* row = ItemManager::GetStatRating(stat);
    return ::GetStatPercentage(row ? row->first : 0.0, row ? row->second : 0.0, GetOwnLevel(nullptr), rating);
}

double Player_t::GetWillpowerPercentage() const {
    static const std::string kStat = "Willpower";
    return GetStatPercentage(kStat, RatingOf(*vitals, kStat));
}

double Player_t::GetHasteFactor() const {
    static const std::string kStat = "Haste";
    const std::pair<double, double>* row = ItemManager::GetStatRating(kStat);
    return HasteFactorForRating(row ? row->first : 0.0, row ? row->second : 0.0, GetOwnLevel(nullptr),
                                RatingOf(*vitals, kStat));
}

// Zero maximum health gives 0.0 instead of a division by zero. Both values are converted before
// dividing, as an integer division would turn 30 of 120 into 0 instead of 0.25.
double Player_t::GetHealthFraction() const {
    const PlayerVitals_t& v = *vitals;
    return v.maxHealth == 0 ? 0.0 : double(v.health) / double(v.maxHealth);
}

// Prefers the character whose address is stored in combat.combatTarget and otherwise takes the
// first entry of the threat map, whatever its threat. Addresses are compared but not dereferenced,
// since the character behind one may be gone. The result is empty when nobody is on the map, or
// when the chosen one has no live handle among the combat partners.
SharedPointer<CharacterBase> Player_t::GetCombatTarget() const {
    if (threat.empty())
        return {};
    auto entry = threat.end();
    for (auto it = threat.begin(); it != threat.end(); ++it)
        if (reinterpret_cast<uint64_t>(it->first) == combat.combatTarget) {
            entry = it;
            break;
        }
    if (entry == threat.end())
        entry = threat.begin();
    // The threat map keys by identity; the live handle of that character is its combat partner.
    auto partner = combatPartners.find(entry->first);
    return partner == combatPartners.end() ? SharedPointer<CharacterBase>() : partner->second.Lock();
}

// Keeps the target while it is still on the threat map and otherwise resets it to 0. It picks no
// successor; GetCombatTarget then falls back to the first entry.
void Player_t::UpdateCombatTarget() {
    for (const auto& [key, entry] : threat)
        if (reinterpret_cast<uint64_t>(key) == combat.combatTarget)
            return;
    combat.combatTarget = 0;
}

// One field different from -1 is enough, so a block set without a model index still counts through
// its coordinates.
bool Player_t::HasInteractionBlock() const {
    const TerrainModelPosition_t& b = positionRecord->interactionBlock;
    return b.x != -1 || b.z != -1 || b.y != -1 || b.index != -1;
}

VECTOR3<int64_t> Player_t::GetInteractionBlockPosition() const {
    const TerrainModelPosition_t& b = positionRecord->interactionBlock;
    return {b.x, int64_t(b.y), b.z};
}

bool Player_t::SetInteractionBlock(const VECTOR3<int64_t>& position, uint32_t type) {
    // TerrainModelPosition_t lists z before y, unlike VECTOR3, and its y is 32 bits wide, hence
    // the reordering and the cast. The index -1 says that a block is meant and no particular
    // model.
    SetInteractionBlock(TerrainModelPosition_t{position.x, position.z, int32_t(position.y), -1}, type);
    return true;
}

void Player_t::SetInteractionBlock(const TerrainModelPosition_t& block, uint32_t type) {
    positionRecord->interactionBlock = block;
    positionRecord->interactionKind = type;
}

void Player_t::ClearInteraction() {
    positionRecord->interactionBlock = TerrainModelPosition_t{-1, -1, -1, -1};
    positionRecord->interactionKind = 0;
}

// Block and object interactions share interactionKind, so setting one replaces the kind that
// belonged to the other.
void Player_t::SetInteractionObject(uint64_t id, uint32_t kind) {
    positionRecord->interactionObjectId = id;
    positionRecord->interactionKind = kind;
}

// Adds up what the species, the weapon type and the learned talents of that type contribute to the
// named attribute. With 2 from the species, 1 from the weapon type and 1 from a talent the answer
// is 4; without a weapon type it is the species' 2 alone.
uint64_t Player_t::GetAttribute(const std::string& name) const {
    uint64_t sum = Species::GetAttribute(GetSpeciesID(), name);
    const ItemWeapon::WeaponType_t* type = GetWeaponType();
    if (!type)
        return sum;
    if (auto limit = type->followerLimits.find(name); limit != type->followerLimits.end())
        sum += limit->second;
    const auto& ranks = abilityState->TalentRanksOf(type->name);
    for (const SharedPointer<const Talent>& talent : type->talents) {
        if (!talent)
            continue;
        auto rank = ranks.find(talent->GetId());
        if (rank == ranks.end())
            continue;
        // The limits are looked up for the exact rank and not summed over lower ones: a talent at
        // rank 3 contributes its rank 3 entry, or nothing if there is none.
        auto limits = talent->rankFollowerLimits.find(rank->second);
        if (limits == talent->rankFollowerLimits.end())
            continue;
        if (auto limit = limits->second.find(name); limit != limits->second.end())
            sum += limit->second;
    }
    return sum;
}

// --- abilities, equipment and items ------------------------------------------------------------------

bool Player_t::HasAbility(const Ability& ability, std::string& weaponType, bool& fromOffHand) const {
    // Asks the possible sources in turn: species, professions, weapons, then any worn equipment.
    // The flag is reset first because only the off-hand case sets it. weaponType is written just
    // when a weapon grants the ability and otherwise keeps what the caller put in.
    fromOffHand = false;
    const uint64_t id = ability.id;
    const PlayerAbilityState_t& abilities = *abilityState;
    const uint8_t level = GetOwnLevel(nullptr);
    for (const SpeciesAbility_t& entry : Species::GetPlayableAbilities(GetSpeciesID()))
        if (entry.abilityId == id && entry.minLevel <= level &&
            (entry.alwaysKnown || abilities.learnedAbilities.contains(id)))
            return true;
    const auto& skills = professionState->professions;
    for (const ProfessionAbilityRequirement_t& entry : Profession::GetGranting(ability.name)) {
        auto skill = skills.find(entry.professionId);
        // A profession the player does not have counts as skill 0, so an entry that requires 0 is
        // met by every player.
        if ((skill == skills.end() ? 0 : skill->second.skill) >= entry.requiredSkill)
            return true;
    }
    const PlayerInventory_t& bags = *inventory;
    if (const ItemWeapon* main = WeaponIn(bags.GetEquipment(PlayerInventory_t::kMainHandSlot))) {
        const std::string& mainName = main->weaponType->name;
        auto level = abilities.weaponLevels.find(mainName);
        // A weapon type without a stored level counts as level 1. The name `level` here is the map
        // lookup and hides the character level declared above.
        const uint32_t weaponLevel = level == abilities.weaponLevels.end() ? 1 : level->second;
        const auto& choices = abilities.TalentRanksOf(mainName);
        auto grants = [&](const ItemWeapon::WeaponType_t& type) {
            for (const auto& entry : type.abilities)
                if (entry->abilityId == id && entry->IsLearned(weaponLevel, choices, abilities.learnedAbilities))
                    return true;
            return false;
        };
        if (grants(*main->weaponType)) {
            weaponType = mainName;
            return true;
        }
        const ItemWeapon* off = WeaponIn(bags.GetEquipment(PlayerInventory_t::kOffHandSlot));
        // An off-hand weapon of the same type is passed over, since the main hand has already
        // given its answer. Off-hand weapons are considered only when the main hand holds a
        // weapon.
        if (off && off->weaponType->name != mainName && grants(*off->weaponType)) {
            weaponType = off->weaponType->name;
            fromOffHand = true;
            return true;
        }
    }
    // Equipment lists its abilities by name, not by id. The cast gives null both for an empty slot
    // and for an item that is not equipment, so neither needs a test of its own.
    for (uint16_t slot = 0; slot < PlayerInventory_t::kEquipmentSlots; ++slot)
        if (const auto* equipment = dynamic_cast<const ItemEquipment*>(bags.GetEquipment(slot).item.get()))
            if (equipment->abilities.contains(ability.name))
                return true;
    return false;
}

bool Player_t::HasAbility(const Ability& ability, std::string& weaponType) const {
    bool fromOffHand = false;
    return HasAbility(ability, weaponType, fromOffHand);
}

const ItemWeapon::WeaponType_t* Player_t::GetWeaponType(uint16_t slot) const {
    const ItemWeapon* weapon = WeaponIn(inventory->GetEquipment(slot));
    return weapon ? weapon->weaponType : nullptr;
}

uint64_t Player_t::CountItems(const ItemFilter& filter, uint64_t wanted, ItemReservations& reserved, uint32_t flags,
                              uint64_t key, std::span<const InventoryPosition_t> extra,
                              std::span<const InventoryPosition_t> excluded) const {
    const PlayerInventory_t& bags = *inventory;
    uint64_t result = 0;
    // True once the count is complete.
    auto visit = [&](InventoryPosition_t position, const InventoryItem_t& stack) {
        // Testing this before anything else means that a `wanted` of 0 ends the search at the
        // first stack without reserving anything.
        if (result >= wanted)
            return true;
        if (!filter(stack) || std::find(excluded.begin(), excluded.end(), position) != excluded.end())
            return false;
        // Reservations are kept per position and per key, so that several demands can share one
        // stack without counting the same items twice. What all keys have taken from the position
        // so far is no longer available.
        std::map<uint64_t, uint16_t>& entry = reserved[position];
        uint64_t taken = 0;
        for (const auto& [other, count] : entry)
            taken += count;
        // The comparison keeps the unsigned subtraction from wrapping: with 12 reserved out of a
        // stack of 10, nothing is available rather than a huge number.
        const uint64_t available = stack.count > taken ? stack.count - taken : 0;
        // Takes no more than is free, than is still needed, or than the 16-bit reservation can
        // hold. From a stack of 10 with 4 reserved and 8 wanted it takes 6, and the search goes on
        // for the other 2.
        const uint16_t n = uint16_t(std::min({available, wanted - result, uint64_t(0xFFFF)}));
        entry.try_emplace(key, n);
        result += n;
        return result >= wanted;
    };
    if (flags & SearchBags)
        for (uint8_t bag : PlayerInventory_t::kSearchOrder)
            for (uint16_t slot = 0; slot < bags.bags[bag].slotCount && slot < PlayerInventory_t::kSlotsPerCarriedBag;
                 ++slot)
                if (visit({bag, slot}, bags.bags[bag].slots[slot]))
                    return result;
    if (flags & SearchEquipment)
        for (uint16_t slot = 0; slot < PlayerInventory_t::kEquipmentSlots; ++slot)
            if (visit({PlayerInventory_t::kEquipmentBag, slot}, bags.GetEquipment(slot)))
                return result;
    // Extra positions come from the caller, so the bag number is checked before the lookup, and a
    // position without a slot is skipped.
    for (const InventoryPosition_t& position : extra)
        if (position.x < 8)
            if (const InventoryItem_t* stack = bags.GetSlot(position.x, position.y))
                if (visit(position, *stack))
                    return result;
    return result;
}

// Counts as if nothing were reserved: the reservations start empty and are thrown away on return.
// The result stops at `wanted`, so it tells whether there are enough, not how many there are in
// total.
uint64_t Player_t::CountItemsWithFlags(const ItemFilter& filter, uint64_t wanted, uint32_t flags,
                                       std::span<const InventoryPosition_t> excluded) const {
    ItemReservations reserved;
    return CountItems(filter, wanted, reserved, flags, 0, {}, excluded);
}

void Player_t::ReleaseUsedModels() {
    const SharedPointer<Terrain>& terrain = positionRecord->terrain;
    // The registration must be removed while the position is still known, because the terrain
    // finds it by that position; only then may the field be reset. The second position is merely
    // forgotten, with no call to the terrain.
    if (terrain && !(movement.usedModelPosition == kNoModelPosition)) {
        terrain->RemovePlayerFromPositionMap(movement.usedModelPosition, this, GetTerrainInstanceID());
        movement.usedModelPosition = kNoModelPosition;
    }
    movement.secondModelPosition = kNoModelPosition;
}

// Removes the combat-limited buffs that were caused by current opponents, then empties the
// opponent lists. The order matters: the lists are what ties a buff to its opponent, so clearing
// them first would leave those buffs in place.
void Player_t::DropCombatBuffs() {
    // The characters of the threat map are known by identity only; they match a buff through
    // its live caster. A combat partner matches through the shared bookkeeping of its handle.
    std::set<const CharacterBase*> threatCharacters;
    for (const auto& [character, entry] : threat)
        threatCharacters.insert(character);
    std::set<const void*> partners;
    for (const auto& [character, handle] : combatPartners)
        if (!handle.Expired())
            partners.insert(handle.OwnerKey());
    // The buffs are gathered first and removed afterwards, because removing one while walking the
    // maps could invalidate the iterators.
    std::vector<std::pair<BuffCauserKey_t, uint64_t>> dropped;
    for (const auto& [causer, ofCauser] : buffs->buffs)
        for (const auto& [id, buff] : ofCauser) {
            if (!buff || !buff->definition || !buff->definition->limitToCombat)
                continue;
            bool caused = partners.contains(buff->caster.OwnerKey());
            if (!caused)
                if (SharedPointer<Entity> caster = buff->caster.Lock())
                    caused = threatCharacters.contains(dynamic_cast<const CharacterBase*>(caster.get()));
            if (caused)
                dropped.emplace_back(causer, id);
        }
    // Removal needs a shared handle to this player, which is made only if there is something to
    // remove. If none can be had the removal is skipped, but the lists below are still cleared.
    if (const SharedPointer<Entity> self = dropped.empty() ? SharedPointer<Entity>() : SharedPointer<Entity>(SharedFromThis())) {
        for (const auto& [causer, id] : dropped)
            Entity::RemoveBuff(self, causer, id);
    }
    threat.clear();
    combatPartners.clear();
    // The threat map is empty at this point, so this resets the combat target to 0.
    UpdateCombatTarget();
}

// The player itself, its party, then the viewers of the chunk of its position; each once.
void Player_t::SendNetworkPacketsToPartyAndNearby(const SharedPointer<Player_t>& player,
                                                  const SharedPointer<NetworkPacket>& packet, int queue,
                                                  Lockable& playerLock) {
    if (!player)
        return;
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), queue);
    player->GetMutex().AssertHeld();
    // Collects those who have been served, so that the terrain leaves them out: a party member
    // standing nearby gets the packet once, from the party loop.
    Terrain::ViewerExclusion_t served{WeakPointer<Player_t>(player).OwnerKey()};
    if (const SharedPointer<Party> party = player->social.party) {
        // A player's lock comes before its party's stripe.
        LOCK partyLock(party->GetMutex());
        // A member who is offline has an empty player handle and is skipped, as is the player
        // itself, which was served first.
        for (const auto& [id, member] : party->members) {
            if (!member.player || id == player->characterId)
                continue;
            NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(member.player), queue);
            served.insert(WeakPointer<Player_t>(member.player).OwnerKey());
        }
    }
    // The terrain handle, the position and the instance id are copied while the player's lock is
    // held, since each may change once it is released below. The copied handle keeps the terrain
    // alive during the send.
    const SharedPointer<Terrain> terrain = player->positionRecord->terrain;
    if (!terrain)
        return;
    const VECTOR3<double> position = player->GetPosition();
    const uint64_t instanceId = player->GetTerrainInstanceID();
    // A chunk's viewers are reached under its entity stripe, which stands before a player's
    // lock in the terrain's lock order: the player's lock is let go meanwhile.
    playerLock.Unlock();
    const Terrain::ChunkKey_t key = terrain->GetChunkKey(position.x, position.z);
    terrain->SendPacketsToChunkPlayers({key.x * 2, key.y * 2}, instanceId, {&packet, 1}, queue, served);
    // The caller gets its lock back as it gave it, but other threads may have changed the player
    // meanwhile. Whatever the caller read before this call must be read again.
    playerLock.Relock();
}

// Only players are stored elsewhere.
bool PlayerEntities::IsStoredElsewhere(const Entity& entity) {
    const auto* player = dynamic_cast<const Player_t*>(&entity);
    return player && player->homeId != Player_t::kNone;
}

// Called under the player's lock by the buff code for a player stored elsewhere.
void PlayerEntities::AppendBuffUpdatePart(const Entity& entity, TIME time, const BuffCauserKey_t& key,
                                          uint64_t buffId, const SharedPointer<CharacterBuff>& buff,
                                          AtomicPlayerActionParts& parts) {
    // The part numbers the causer in the player's own causer table, which the lock guards.
    auto& player = const_cast<Player_t&>(static_cast<const Player_t&>(entity)); // only players are stored elsewhere
    parts.push_back(std::make_unique<PlayerActionUpdateBuff>(player, key, buffId, buff, time));
}

void PlayerEntities::SendAtomicPlayerAction(const Entity& entity, AtomicPlayerActionParts& parts) {
    const auto& player = static_cast<const Player_t&>(entity);
    // Either way the caller's parts are used up: moved to the sender, or cleared after the log
    // entry. The leading :: selects the free function, as the plain name would find this member.
    if (SharedPointer<Player_t> self = player.SharedFromThis()) {
        ::SendAtomicPlayerAction(self, std::move(parts));
        return;
    }
    // Only a player being destroyed has no handle left; what it would send cannot reach home.
    Log(LOGFILE_ERROR, LOG_WARNING,
        "Player " + std::to_string(player.characterId) + " is being released; " + std::to_string(parts.size()) +
            " change(s) of its stored state were not sent to its home server.");
    parts.clear();
}

void PlayerEntities::SendToPartyAndNearby(const SharedPointer<Entity>& entity,
                                          const SharedPointer<NetworkPacket>& packet, Lockable& lock) {
    // Buff and combat reports about a player travel on the queue of party and surroundings.
    constexpr int kPartyAndNearbyQueue = 1;
    SharedPointer<Player_t> player(entity);
    // The conversion leaves the handle empty when it yields no player, and then nothing is sent
    // and the lock is not touched.
    if (player)
        Player_t::SendNetworkPacketsToPartyAndNearby(player, packet, kPartyAndNearbyQueue, lock);
}

// Peers must go on being created as Player_t here, because HandOverPeer casts a peer back without
// a check.
SharedPointer<NetworkPeer> PlayerPeers::CreatePeer(SharedPointer<PlayerNetworkData_t> record) {
    return SharedPointer<NetworkPeer>(new Player_t(std::move(record)));
}

SharedPointer<NetworkPeer> PlayerPeers::HandOverPeer(NetworkPeer& leaving, SharedPointer<PlayerNetworkData_t> record,
                                                     uint32_t lockTimeoutMs) {
    Player_t& old = static_cast<Player_t&>(leaving); // every peer is made by CreatePeer
    SharedPointer<Player_t> fresh(new Player_t(std::move(record)));
    {
        // The fresh object is nobody else's yet; its lock is taken beside the old one's (they
        // may share a stripe) because the account record is guarded by it. The timed form is a
        // multi-lock over a list, which the analysis does not follow: what it holds is asserted.
        MULTILOCK guard({&old.GetMutex(), &fresh->GetMutex()}, lockTimeoutMs);
        // On a timeout nothing has been changed yet: the old player keeps its account data and its
        // claim, the fresh object is dropped, and the caller must deal with the empty handle.
        if (!guard.IsHeld())
            return {};
        old.GetMutex().AssertHeld();
        fresh->GetMutex().AssertHeld();
        // The account fields have to be copied before the claim is passed on, because Pass is
        // given the fresh player's account name.
        fresh->CopyAccountFields(old);
        fresh->account.playTimePerCharacter = old.account.playTimePerCharacter;
        // The account stays logged in: its claim goes with it, so that no second login takes it.
        OnlineAccounts::Pass(fresh->account.accountName, old, fresh);
    }
    // Set only after the account data and the claim have moved, so a hand-over that fails does not
    // get as far as marking the fresh player as logged in.
    fresh->loginState = ELoginState::AccountLoggedIn;
    // The rank is read with load() because an atomic cannot be assigned from another atomic.
    fresh->accountRank = old.accountRank.load();
    return SharedPointer<NetworkPeer>(fresh);
}
